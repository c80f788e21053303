#pragma once
// The participant's name on a translucent pill at the top of a video, with an optional star
// for the meeting host. Clicks and moves pass through to the video below.
#include <QRect>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;

class VideoTitleWidget : public QWidget {
public:
    explicit VideoTitleWidget(QWidget* parent);
    ~VideoTitleWidget() override;

    // Starts again from the normal style sheet each time, so repeated calls agree.
    void SetLargeStyle(bool large);
    bool IsLargeStyle() const { return m_largeStyle != 0; }

    // The owning window's handles: the full name, the shown labels and the elision cache.
    void SetFullText(const QString& text) { m_fullText = text; }
    const QString& FullText() const { return m_fullText; }
    QLabel* NameLabel() const { return m_nameLabel; }
    QLabel* StarLabel() const { return m_starLabel; }
    void ClearCachedText() { m_cachedText.clear(); }
    QRect PillRect() const { return m_pillRect; }

    static QString NormalStyleSheet();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void p_ApplyAlignment();

    QString m_cachedText;
    QString m_fullText;
    bool m_starShown = false;
    QLabel* m_nameLabel;
    QLabel* m_starLabel;
    QHBoxLayout* m_layout;
    QRect m_pillRect;
    int m_largeStyle = 0;
};
