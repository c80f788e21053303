#pragma once
// A button bar floating over a video: shown while the mouse moves over the video, hidden
// 3 s after it stopped or at once when it leaves (unless pinned). Its parent is the video
// canvas, whose mouse signals drive it; the owning form paints and fills it.
#include <QTimer>
#include <QWidget>

class QMouseEvent;

class VideoToolbarWidget : public QWidget {
    Q_OBJECT
public:
    explicit VideoToolbarWidget(QWidget* parent = nullptr);
    ~VideoToolbarWidget() override;

    void SetPinned(bool pinned);
    bool IsPinned() const { return m_pinned; }
    // Cleared by the owning window to keep the bar hidden.
    void SetAllowedToShow(bool allowed) { m_allowedToShow = allowed; }
    bool IsAllowedToShow() const { return m_allowedToShow; }
    void SetAutoHide(bool on) { m_autoHide = on; }
    bool AutoHide() const { return m_autoHide; }
    bool MouseInside() const { return m_mouseInside; }
    // While another control over the video is in use (the pan-tilt-zoom pad), the bar stays;
    // released, it hides again 3 s later unless the mouse moves.
    void HoldVisible(bool hold);
    static constexpr int kHideMs = 3000;
    QTimer& HideTimer() { return m_hideTimer; }

signals:
    void OnToolBarHidden();
    void OnToolBarShown();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private slots:
    void p_OnParentMouseEnter();
    void p_OnParentMouseLeave();
    void p_OnParentMouseMove(QMouseEvent* event);
    void p_OnHideTimer();

private:
    bool m_autoHide = true;
    bool m_mouseInside = false;
    QTimer m_hideTimer;
    bool m_pinned = false;
    bool m_allowedToShow = true;
};
