#pragma once
// The floating "Share" button: while the user is in a running meeting it rides on the top edge
// of another program's active window (or the topmost shareable one), and a click shares that
// window through the share menu's own gate. Its handle drags it sideways along that edge.
#include <QPoint>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>

class QPushButton;
class QSocketNotifier;
namespace zplat {
class DesktopWindowChanges;
}

class AppShareButton : public QWidget {
    Q_OBJECT
public:
    explicit AppShareButton(QWidget* parent = nullptr);
    ~AppShareButton() override;

    static AppShareButton* Instance();
    uint64_t TrackedWindow() const { return m_tracked; }
    QPushButton* ShareButton() const { return m_btnShare; }
    QPushButton* MoveButton() const { return m_btnMove; }
    bool Active() const { return m_active; }
    // How many times it has looked for its window since it was made.
    int Checks() const { return m_checks; }
    void UpdatePosition();
    void MoveClamped(int x, int y);

signals:
    void Activate();
    void Deactivate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void p_Activate();
    void p_Deactivate();
    void p_OnShareButtonClicked();
    void p_CheckForegroundWindow();
    void p_DesktopChanged();
    // The window the button belongs on now; 0 when none qualifies.
    uint64_t p_FindTarget();
    bool p_Frame(uint64_t window, QRect& frame);

    QPushButton* m_btnMove;
    QPushButton* m_btnShare;
    // The desktop's window changes, read when the X server sends them; without them (no X
    // server of our own to ask) the button looks on a clock.
    std::unique_ptr<zplat::DesktopWindowChanges> m_changes;
    std::unique_ptr<QSocketNotifier> m_changed;
    QTimer m_poll;
    // A burst of changes (a window dragged, a program mapping its windows) is looked at once.
    QTimer m_settle;
    bool m_active = false;
    int m_checks = 0;
    uint64_t m_tracked = 0;
    QRect m_trackedFrame;
    bool m_dragging = false;
    QPoint m_pressCursor, m_pressPosition, m_anchor, m_dragOffset;
};

namespace AppShare {
// Any thread: each posts its work to the Qt thread.
void CreateShareButton();
void StartShareButton();
void StopShareButton();
void DestroyShareButton();
// Whether the button may run in this process at all; it may unless switched off here.
void SetShareButtonAllowed(bool allowed);
}  // namespace AppShare
