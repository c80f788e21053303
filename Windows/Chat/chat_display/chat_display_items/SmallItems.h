/*
 * Declares the badge for reactions, the badge for a pinned message and the notice row, together
 * with the map type that feeds the reactions. Each badge is driven by one setter that also decides
 * its visibility, and reports clicks through a signal with a global position.
 */
#pragma once
// The reactions pill and pin marker laid over a bubble, and the system notice row.
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QTextBrowser>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"

using ReactionsByUser = std::map<UIDBare, std::vector<std::string>>;

class ReactionsBubbleWidget : public QWidget {
    Q_OBJECT
public:
    explicit ReactionsBubbleWidget(QWidget* parent = nullptr);
    void setReactions(const ReactionsByUser& reactionsByUser);
    QSize sizeHint() const override;
    int Total() const { return m_total; }
    const QList<QString>& Emojis() const { return m_emojis; }
    // An emoji without a chip counts as 0.
    int Count(const QString& emoji) const { return m_counts.value(emoji, 0); }

signals:
    void clicked(QPoint globalPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Chip order, highest count first; m_counts holds the number for each entry, so setReactions
    // fills both together.
    QList<QString> m_emojis;
    QHash<QString, int> m_counts;
    // Sum of all the counts, not the number of chips; 0 means that nothing is painted and the size
    // hint is empty.
    int m_total = 0;
    bool m_hovered = false;
    bool m_pressed = false;
};

class PinnedBubbleWidget : public QWidget {
    Q_OBJECT
public:
    explicit PinnedBubbleWidget(QWidget* parent = nullptr);
    void setPinned(bool pinned);
    bool isPinned() const { return m_pinned; }
    QSize sizeHint() const override;

signals:
    void clicked(QPoint globalPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_pinned = false;
    bool m_hovered = false;
    bool m_pressed = false;
    QPixmap m_icon;
};

class ChatBubbleTextBrowser;

class SystemMessage : public QWidget {
    Q_OBJECT
public:
    explicit SystemMessage(QWidget* parent = nullptr);
    void setText(const std::string& text);
    // Static, so that a row can be measured before any widget exists for it.
    static QSize sizeHintForText(const std::string& text, const QRect& rowRect);

    ChatBubbleTextBrowser* message = nullptr;

private:
    // The last text given to the browser, compared to skip setting the same words again.
    std::string m_text;
    bool m_textSet = false;
};
