/*
 * Hover, press and current choice are kept as three separate indices into one emoji list, with -1
 * meaning none, and painting combines them. The owner can preset the current one through
 * SetCurrentReaction, which emits nothing, and learns of a user's choice through reactionSelected.
 */
#pragma once
// The popup row of seven reaction emoji for one message; closes on a choice, Escape or a
// press anywhere outside it.
#include <QRectF>
#include <QStringList>
#include <QWidget>
#include <vector>

class ReactionSelectorWidget : public QWidget {
    Q_OBJECT
public:
    explicit ReactionSelectorWidget(QWidget* parent = nullptr);
    ~ReactionSelectorWidget() override;

    void SetCurrentReaction(const QString& reaction);
    int CurrentIndex() const { return m_current; }
    int HoveredIndex() const { return m_hovered; }
    const QStringList& Emojis() const { return m_emojis; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int HoverMargin() const;
    std::vector<QRectF> CellRects() const;
    int IndexAt(const QPointF& point) const;

signals:
    // Also emitted when the emoji chosen is already the current one; CurrentIndex has the new
    // value by then.
    void reactionSelected(QString emoji);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList m_emojis;
    int m_hovered = -1;
    int m_pressed = -1;
    int m_current = -1;
    double m_verticalPadding = 2.0;
    double m_spacing = 8.0;
    // Enlarges the hovered emoji's font and also feeds HoverMargin and sizeHint, so changing it
    // resizes the popup.
    double m_hoverScale = 1.3;
    double m_cornerRadius = 10.0;
    double m_emojiSize = 32.0;
};
