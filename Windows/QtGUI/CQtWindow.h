#pragma once
// Base of the top-level windows the core addresses by window id: registration, interface
// queries, dragging by the body and magnetic snapping of windows of one snap group.
#include <QLine>
#include <QMainWindow>
#include <QPoint>
#include <QRect>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <typeindex>
#include <vector>

#include "UIAbstraction/IUIQueryInterface.h"
#include "Windows/QtGUI/QtGUI.h"

class QSizeGrip;
class CQtWindow;
class CQtWindowSnapper;

// --- snapping ---------------------------------------------------------------------------

struct SnapEdges {
    std::vector<QLine> horizontal;
    std::vector<QLine> vertical;
    void Add(const QRect& rect);
};

struct SnapMatch {
    QLine edge;
    int offset = 0;
};

std::optional<SnapMatch> FindVerticalEdgeSnap(const SnapEdges& moving, const SnapEdges& targets, int limit);
std::optional<SnapMatch> FindHorizontalEdgeSnap(const SnapEdges& moving, const SnapEdges& targets, int limit);
struct SnapResult {
    SnapMatch match;
    bool xSnap;  // matched a vertical target edge
};
std::optional<SnapResult> FindSnap(const SnapEdges& moving, const SnapEdges& targets);

// Works in Qt's logical coordinates, so no device-pixel conversion is needed.
class CQtWindowSnapper {
public:
    explicit CQtWindowSnapper(CQtWindow* owner) : m_owner(owner) {}

    void OnEnterSizeMove(const std::vector<CQtWindow*>& windows, QPoint cursor);
    // The owner's new frame rectangle for the cursor; moves the other members of a group it leads.
    QRect OnMoving(const std::vector<CQtWindow*>& windows, QPoint cursor);
    // Edge code: 1 left, 2 right, 3 top, 4 top-left, 5 top-right, 6 bottom, 7 bottom-left, 8 bottom-right.
    QRect OnSizing(const std::vector<CQtWindow*>& windows, const QRect& proposed, int edge);
    void OnExitSizeMove();

    bool IsGroupLeader() const { return m_groupLeader; }
    const std::map<CQtWindow*, QRect>& Group() const { return m_group; }

private:
    void p_AddScreenEdges(SnapEdges& edges) const;
    void p_CollectGroup(const std::vector<CQtWindow*>& windows);

    CQtWindow* m_owner;
    QPoint m_startCursor;
    double m_startX = 0, m_startY = 0, m_startWidth = 0, m_startHeight = 0;
    std::map<CQtWindow*, QRect> m_group;
    bool m_groupLeader = false;
};

// --- the window base --------------------------------------------------------------------

// Registered with the running QtGUI service for its whole life; without a service it keeps
// window id 0.
class CQtWindow : public QMainWindow, public IUIQueryInterface, public IQtWindowActions {
    Q_OBJECT
public:
    explicit CQtWindow(QWidget* parent = nullptr);
    ~CQtWindow() override;

    void BringToFront() override;
    void CloseModalChildren() override;
    // The window was put on top of the others, or taken off, by someone other than its own
    // controls (the core, a saved layout): a window with a pin shows the new state.
    virtual void TopMostChanged(bool /*topMost*/) {}

    int WindowId() const { return m_windowId; }
    bool SnappingEnabled() const { return m_snappingEnabled; }
    int SnapGroup() const { return m_snapGroup; }
    CQtWindowSnapper* Snapper() const { return m_snapper.get(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // Hands the move to the window system; returns whether it took it.
    virtual bool p_BeginSystemMove();

    bool m_snappingEnabled = false;
    int m_snapGroup = 0;

private:
    int m_windowId = 0;
    bool m_pressed = false;
    bool m_dragging = false;
    bool m_snapMoving = false;  // our own move loop runs (snapping windows)
    QPoint m_pressPosition;
    std::unique_ptr<CQtWindowSnapper> m_snapper;
};

// Invisible edge strips and a size grip that let a frameless window be resized.
class CQtResizeControls : public QObject {
    Q_OBJECT
public:
    explicit CQtResizeControls(QWidget* target);
    void UpdateGeometry();
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Edge code of a drag: 1 left, 2 right, 3 top, 4 top-left, 5 top-right, 6 bottom,
    // 7 bottom-left, 8 bottom-right. Given the window's proposed frame, returns the frame to use.
    using SizingFilter = std::function<QRect(const QRect& proposed, int edge)>;
    // With a filter the strips and the grip size the window themselves, so that every step
    // passes through it (the window system's own sizing loop could not be constrained).
    void SetSizingFilter(SizingFilter filter);

    QWidget* TopStrip() const { return m_top; }
    QWidget* LeftStrip() const { return m_left; }
    QWidget* RightStrip() const { return m_right; }
    QWidget* BottomStrip() const { return m_bottom; }
    QSizeGrip* Grip() const { return m_grip; }

private:
    QWidget* m_top;
    QWidget* m_left;
    QWidget* m_right;
    QWidget* m_bottom;
    QWidget* m_target;
    QSizeGrip* m_grip;
    SizingFilter m_sizingFilter;
    int m_sizingEdge = 0;  // 0 while no drag of ours runs
    QRect m_sizingStart;
    QPoint m_sizingCursor;
};

// Registered window bases, ascending window id; empty while no service runs.
std::vector<CQtWindow*> RegisteredWindows();
// Registered windows whose window is visible, ascending window id.
std::vector<CQtWindow*> VisibleWindows();
// Detaches and deletes later every window-modal child below the object.
void CloseModalChildren(QObject* object);
