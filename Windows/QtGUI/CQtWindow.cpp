/*
 * Lets frameless-style windows be dragged and resized by the mouse, with their edges snapping to
 * screens and to other windows. A drag runs through press, move and release handlers: once it
 * passes the drag threshold, the snapper records the starting frame and the touching windows, then
 * computes a new position for each mouse move until the release clears that state. Snapping
 * compares lists of edge lines and takes the nearest pair within a limit. Resizing works apart
 * from this, through thin strips and a grip that either hand over to the window system or pass
 * each proposed rectangle through a filter. The lists of windows come from the QtGUI service's
 * registry.
 */
#include "Windows/QtGUI/CQtWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QSizeGrip>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "Tools/Debug/zumiLog.h"

namespace {
// In pixels and inclusive: edges 20 apart still snap, 21 apart do not.
constexpr int kSnapLimit = 20;

// The ends may come in either order, and touching ranges count as overlapping: 0 to 10 and 10 to
// 20 give true.
bool OverlapClosed(int a1, int a2, int b1, int b2) {
    return std::min(a1, a2) <= std::max(b1, b2) && std::min(b1, b2) <= std::max(a1, a2);
}
}  // namespace

// --- edges ------------------------------------------------------------------------------

void SnapEdges::Add(const QRect& r) {
    // Far coordinates are exclusive.
    vertical.emplace_back(r.left(), r.top(), r.left(), r.bottom() + 1);
    // QRect::right() is left + width - 1. For left 0 and width 100 it is 99, so the line lies at
    // 100, exactly where a window placed flush to the right begins.
    vertical.emplace_back(r.right() + 1, r.top(), r.right() + 1, r.bottom() + 1);
    // The order in both lists is relied on: OnSizing picks left or right, and top or bottom, by
    // index 0 or 1.
    horizontal.emplace_back(r.left(), r.top(), r.right() + 1, r.top());
    horizontal.emplace_back(r.left(), r.bottom() + 1, r.right() + 1, r.bottom() + 1);
}

// Finds the closest pair of vertical edges whose y ranges meet. The offset is target minus moving,
// so adding it to the moving rectangle closes the gap.
std::optional<SnapMatch> FindVerticalEdgeSnap(const SnapEdges& moving, const SnapEdges& targets, int limit) {
    std::optional<SnapMatch> match;
    for (const QLine& a : moving.vertical) {
        for (const QLine& b : targets.vertical) {
            const int distance = std::abs(a.x1() - b.x1());
            if (OverlapClosed(a.y1(), a.y2(), b.y1(), b.y2()) && distance <= limit) {
                match = SnapMatch{b, b.x1() - a.x1()};
                // Narrowing the limit makes later pairs compete with the best so far. An equal
                // distance still passes, so of distances 12, 5 and 5 the last one wins.
                limit = distance;
            }
        }
    }
    return match;
}

// The same search turned by a quarter: distance in y, overlap in x.
std::optional<SnapMatch> FindHorizontalEdgeSnap(const SnapEdges& moving, const SnapEdges& targets, int limit) {
    std::optional<SnapMatch> match;
    for (const QLine& a : moving.horizontal) {
        for (const QLine& b : targets.horizontal) {
            const int distance = std::abs(a.y1() - b.y1());
            if (OverlapClosed(a.x1(), a.x2(), b.x1(), b.x2()) && distance <= limit) {
                match = SnapMatch{b, b.y1() - a.y1()};
                limit = distance;
            }
        }
    }
    return match;
}

// Chooses the axis needing the smaller shift, with x winning a tie: offsets of -6 in x and 4 in y
// give the horizontal edge and false. The other axis is left to the caller, which searches again
// from the snapped position.
std::optional<SnapResult> FindSnap(const SnapEdges& moving, const SnapEdges& targets) {
    const auto x = FindVerticalEdgeSnap(moving, targets, kSnapLimit);
    const auto y = FindHorizontalEdgeSnap(moving, targets, kSnapLimit);
    if (x && y) {
        if (std::abs(y->offset) < std::abs(x->offset)) return SnapResult{*y, false};
        return SnapResult{*x, true};
    }
    if (x) return SnapResult{*x, true};
    if (y) return SnapResult{*y, false};
    return std::nullopt;
}

// --- snapper ----------------------------------------------------------------------------

void CQtWindowSnapper::p_AddScreenEdges(SnapEdges& edges) const {
    // The available geometry leaves out areas such as a taskbar, so windows snap to the usable
    // border of each screen.
    for (QScreen* screen : QGuiApplication::screens()) edges.Add(screen->availableGeometry());
}

// Grows the group outward from the owner: a window joins when it touches any member, so a chain of
// neighbours is collected as a whole. The owner is always in it, which is why a size above 1 means
// that there are neighbours.
void CQtWindowSnapper::p_CollectGroup(const std::vector<CQtWindow*>& windows) {
    m_group.clear();
    m_group[m_owner] = m_owner->frameGeometry();
    std::vector<CQtWindow*> candidates = windows;
    bool added = true;
    while (added) {
        added = false;
        for (const auto& [member, geometry] : m_group) {
            for (auto it = candidates.begin(); it != candidates.end(); ++it) {
                CQtWindow* c = *it;
                if (c == m_owner || !c->SnappingEnabled() || !c->isVisible() || c->isMinimized() ||
                    c->SnapGroup() != m_owner->SnapGroup())
                    continue;
                const QRect g = c->frameGeometry();
                // An overlapping window is not a neighbour of this member, though it may still
                // join through another one.
                if (g.intersects(geometry)) continue;
                // Touching means no overlap now but an overlap after a shift of one pixel along
                // one axis. A frame covering x 0 to 99 touches one starting at 100, not one
                // starting at 101; meeting only at a corner does not count.
                if (g.intersects(geometry.translated(-1, 0)) || g.intersects(geometry.translated(1, 0)) ||
                    g.intersects(geometry.translated(0, -1)) || g.intersects(geometry.translated(0, 1))) {
                    m_group[c] = g;
                    // Erasing invalidates the iterator, so both loops are left at once and the
                    // scan restarts. Each restart has one candidate fewer, so the search ends.
                    candidates.erase(it);
                    added = true;
                    break;
                }
            }
            if (added) break;  // rescan from the first member
        }
    }
}

// Records the frame and cursor that every later move is measured from, and decides whether the
// drag carries the whole group.
void CQtWindowSnapper::OnEnterSizeMove(const std::vector<CQtWindow*>& windows, QPoint cursor) {
    const QRect frame = m_owner->frameGeometry();
    m_startX = frame.x();
    m_startY = frame.y();
    m_startWidth = frame.width();
    m_startHeight = frame.height();
    m_startCursor = cursor;
    p_CollectGroup(windows);
    m_groupLeader = false;
    if (m_group.size() > 1) {
        QRect bounds;
        for (const auto& [w, g] : m_group) bounds = bounds.united(g);
        // Larger than any squared distance for offsets below about 300,000 pixels, so the first
        // member examined replaces it.
        double best = 1e11;
        CQtWindow* leader = nullptr;
        // The leader is the member nearest the top left corner of the group's bounds. With two
        // windows at the same height, at x 0 and 400, dragging the left one moves both, while
        // dragging the right one pulls it away alone.
        for (const auto& [w, g] : m_group) {
            const double dx = g.left() - bounds.left(), dy = g.top() - bounds.top();
            const double d = dx * dx + dy * dy;
            if (d < best) {
                best = d;
                leader = w;
            }
        }
        m_groupLeader = leader == m_owner;
    }
    // The other members are raised first so that the dragged window ends on top.
    for (const auto& [w, g] : m_group)
        if (w != m_owner) w->raise();
    m_owner->raise();
}

// Drops the window pointers, so none are kept from one drag to the next.
void CQtWindowSnapper::OnExitSizeMove() {
    m_group.clear();
    m_groupLeader = false;
}

// Returns the owner's new frame and leaves placing it to the caller, but moves the other group
// members itself. Positions come from the start of the drag plus the cursor's travel, so snap
// offsets do not add up from move to move and a window comes loose once the cursor has gone far
// enough.
QRect CQtWindowSnapper::OnMoving(const std::vector<CQtWindow*>& windows, QPoint cursor) {
    const QPoint delta = cursor - m_startCursor;
    double x = m_startX + delta.x(), y = m_startY + delta.y();
    const double width = m_startWidth, height = m_startHeight;
    SnapEdges targets;
    p_AddScreenEdges(targets);

    std::map<CQtWindow*, QRect> moved;
    // Walks the windows passed in, not the stored group, so a member that has since left that list
    // is not touched through its old pointer.
    for (CQtWindow* w : windows) {
        const auto it = m_group.find(w);
        if (it != m_group.end()) moved[w] = it->second.translated(delta);
    }

    if (m_groupLeader) {
        // Uniting the rectangles removes inner seams: two windows of equal height side by side
        // become one rectangle, and only its outline can snap. It reads moved afresh on each call,
        // so the second search sees the first shift.
        auto groupEdges = [&moved] {
            QRegion region;
            for (const auto& [w, r] : moved) region += r;
            SnapEdges edges;
            for (const QRect& r : region) edges.Add(r);
            return edges;
        };
        // Group members travel along and would always match themselves, so they are no targets.
        for (CQtWindow* w : windows)
            if (w != m_owner && w->SnappingEnabled() && !moved.count(w)) targets.Add(w->frameGeometry());
        if (const auto snap = FindSnap(groupEdges(), targets)) {
            const QLine& e = snap->match.edge;
            if (snap->xSnap) {
                x += snap->match.offset;
                for (auto& [w, r] : moved) r.translate(snap->match.offset, 0);
                // The search on the other axis is capped by the length of the edge just snapped
                // to: an edge 8 pixels long allows a second shift of at most 8.
                const int limit = std::min(kSnapLimit, std::abs(e.y2() - e.y1()));
                if (const auto second = FindHorizontalEdgeSnap(groupEdges(), targets, limit)) {
                    // The owner takes this shift through y, which is returned; its entry in moved
                    // is not used for placing it, so the loop leaves it out.
                    y += second->offset;
                    for (auto& [w, r] : moved)
                        if (w != m_owner) r.translate(0, second->offset);
                }
            } else {
                y += snap->match.offset;
                for (auto& [w, r] : moved) r.translate(0, snap->match.offset);
                const int limit = std::min(kSnapLimit, std::abs(e.x2() - e.x1()));
                if (const auto second = FindVerticalEdgeSnap(groupEdges(), targets, limit)) {
                    x += second->offset;
                    for (auto& [w, r] : moved)
                        if (w != m_owner) r.translate(second->offset, 0);
                }
            }
        }
        for (const auto& [w, r] : moved)
            if (w != m_owner) w->move(r.topLeft());
    } else {
        // Here the window moves alone, so its former neighbours are targets too and it can snap
        // back to them.
        for (CQtWindow* w : windows)
            if (w != m_owner && w->SnappingEnabled()) targets.Add(w->frameGeometry());
        auto ownEdges = [&] {
            SnapEdges edges;
            edges.Add(QRectF(x, y, width, height).toRect());
            return edges;
        };
        // Puts whichever side is closer onto X. With x 95 and width 200, X 100 moves the left side
        // there, while X 300 moves the right side there; both give x 100.
        auto snapX = [&](int X) { x = std::abs(x + width - X) > std::abs(x - X) ? X : X - width; };
        auto snapY = [&](int Y) { y = std::abs(y + height - Y) > std::abs(y - Y) ? Y : Y - height; };
        if (const auto snap = FindSnap(ownEdges(), targets)) {
            const QLine& e = snap->match.edge;
            if (snap->xSnap) {
                snapX(e.x1());
                const int top = std::min(e.y1(), e.y2()), bottom = std::max(e.y1(), e.y2());
                // The limit is the length along which the window and the snapped edge run side by
                // side. For an edge from 100 to 500 and a window from 490 to 790 that is 10, so a
                // slight contact allows only a small second shift.
                const int limit = std::min(
                    kSnapLimit, std::abs(std::max(top, int(y)) - std::min(bottom, int(y + height))));
                if (const auto second = FindHorizontalEdgeSnap(ownEdges(), targets, limit))
                    snapY(second->edge.y1());
            } else {
                snapY(e.y1());
                const int left = std::min(e.x1(), e.x2()), right = std::max(e.x1(), e.x2());
                const int limit = std::min(
                    kSnapLimit, std::abs(std::max(left, int(x)) - std::min(right, int(x + width) + 1)));
                if (const auto second = FindVerticalEdgeSnap(ownEdges(), targets, limit))
                    snapX(second->edge.x1());
            }
        }
    }
    const int left = int(x), top = int(y);
    // The corner constructor of QRect takes inclusive corners, hence the -1: left 100 and width
    // 300 end at 399.
    return QRect(QPoint(left, top), QPoint(int(width) + left - 1, int(height) + top - 1));
}

// Needs no OnEnterSizeMove, as it works from the proposed frame alone. The edge codes are 1 left,
// 2 right, 3 top, 6 bottom, and for corners 4 top left, 5 top right, 7 bottom left, 8 bottom
// right.
QRect CQtWindowSnapper::OnSizing(const std::vector<CQtWindow*>& windows, const QRect& proposed, int edge) {
    SnapEdges targets;
    p_AddScreenEdges(targets);
    for (CQtWindow* w : windows)
        if (w != m_owner && w->SnappingEnabled()) targets.Add(w->frameGeometry());
    double x = proposed.left(), y = proposed.top();
    double width = proposed.width(), height = proposed.height();

    // Offers only the edges being dragged, so a side that stands still cannot attract the window.
    // Code 8 gives the bottom and the right edge.
    auto movingEdges = [&](int code) {
        const QRect r = QRectF(x, y, width, height).toRect();
        SnapEdges all;
        all.Add(r);  // vertical: left, right; horizontal: top, bottom
        SnapEdges edges;
        if (code == 6 || code == 7 || code == 8) edges.horizontal.push_back(all.horizontal[1]);
        if (code == 3 || code == 4 || code == 5) edges.horizontal.push_back(all.horizontal[0]);
        if (code == 1 || code == 4 || code == 7) edges.vertical.push_back(all.vertical[0]);
        if (code == 2 || code == 5 || code == 8) edges.vertical.push_back(all.vertical[1]);
        return edges;
    };
    // Moves the closer side to X and keeps the opposite one in place: x 95, width 200 and X 100
    // become x 100 and width 195, still ending at 295. The width must change before x, because it
    // is computed from the old x.
    auto snapX = [&](int X) {
        if (std::abs(x + width - X) > std::abs(x - X)) {
            width -= X - x;
            x = X;
        } else {
            width = X - x;
        }
    };
    auto snapY = [&](int Y) {
        if (std::abs(y + height - Y) > std::abs(y - Y)) {
            height -= Y - y;
            y = Y;
        } else {
            height = Y - y;
        }
    };
    if (const auto snap = FindSnap(movingEdges(edge), targets)) {
        if (snap->xSnap) {
            snapX(snap->match.edge.x1());
            // Reduces a corner to its vertical part, as x is settled: 4 becomes 3 and 7 becomes 6.
            // A plain left or right code stays, and then yields no horizontal edge to search with.
            const int vertical = (edge == 4 || edge == 5) ? 3 : (edge == 7 || edge == 8) ? 6 : edge;
            if (const auto second = FindHorizontalEdgeSnap(movingEdges(vertical), targets, kSnapLimit))
                snapY(second->edge.y1());
        } else {
            snapY(snap->match.edge.y1());
            // The counterpart for x: 4 and 7 leave the left edge, 5 and 8 the right.
            const int horizontal = (edge == 4 || edge == 7) ? 1 : (edge == 5 || edge == 8) ? 2 : edge;
            if (const auto second = FindVerticalEdgeSnap(movingEdges(horizontal), targets, kSnapLimit))
                snapX(second->edge.x1());
        }
    }
    const int left = int(x), top = int(y);
    return QRect(QPoint(left, top), QPoint(int(width) + left - 1, int(height) + top - 1));
}

// --- window -----------------------------------------------------------------------------

CQtWindow::CQtWindow(QWidget* parent) : QMainWindow(parent) {
    if (auto service = QtGUI::Instance())
        m_windowId = service->RegisterWindow(this, winId());  // the registry records the native window
    else
        zumiLog("CQtWindow: no Qt thread service, window not registered", 1);
    m_snapper = std::make_unique<CQtWindowSnapper>(this);
}

// An id of 0 means that there is no registration to undo. The service is looked up again because
// it may have stopped since the window was made.
CQtWindow::~CQtWindow() {
    if (m_windowId != 0)
        if (auto service = QtGUI::Instance()) service->UnregisterWindow(m_windowId);
    m_snapper.reset();
}

void CQtWindow::BringToFront() {
    raise();
    activateWindow();
}

// The leading :: selects the free function; without it the name would find this method.
void CQtWindow::CloseModalChildren() { ::CloseModalChildren(this); }

// Only prepares a drag. The grab keeps mouse moves coming when the cursor leaves the window, and
// is skipped when another widget already holds the mouse.
void CQtWindow::mousePressEvent(QMouseEvent* event) {
    QMainWindow::mousePressEvent(event);
    m_pressed = true;
    m_pressPosition = event->position().toPoint();
    if (!QWidget::mouseGrabber()) grabMouse();
}

void CQtWindow::mouseMoveEvent(QMouseEvent* event) {
    QMainWindow::mouseMoveEvent(event);
    if (!m_pressed || isFullScreen()) return;
    if (m_snapMoving) {
        move(m_snapper->OnMoving(VisibleWindows(), event->globalPosition().toPoint()).topLeft());
        return;
    }
    // Small movements below the platform's drag distance stay a click. After a handover to the
    // window system m_dragging is already set, so further moves are ignored until the release.
    if (m_dragging ||
        (event->position().toPoint() - m_pressPosition).manhattanLength() < QApplication::startDragDistance())
        return;
    m_dragging = true;
    if (m_snappingEnabled) {
        // The window system's move loop cannot be snapped, so snapping windows move themselves.
        const QPoint cursor = event->globalPosition().toPoint() - (event->position().toPoint() - m_pressPosition);
        // The start cursor is rebuilt as the point of the press, not the current one. If the mouse
        // went 12 pixels before the threshold was passed, the first OnMoving call sees a delta of
        // 12 and the window catches up.
        m_snapper->OnEnterSizeMove(RegisteredWindows(), cursor);
        m_snapMoving = true;
        move(m_snapper->OnMoving(VisibleWindows(), event->globalPosition().toPoint()).topLeft());
        return;
    }
    // The window system needs the pointer for its own move loop, so the grab is given up first.
    if (QWidget::mouseGrabber() == this) releaseMouse();
    p_BeginSystemMove();
}

void CQtWindow::mouseReleaseEvent(QMouseEvent* event) {
    QMainWindow::mouseReleaseEvent(event);
    if (m_snapMoving) {
        m_snapper->OnExitSizeMove();
        m_snapMoving = false;
    }
    m_pressed = false;
    m_dragging = false;
    if (QWidget::mouseGrabber() == this) releaseMouse();
}

// False when there is no native window yet or the platform does not support a move started by the
// application.
bool CQtWindow::p_BeginSystemMove() {
    QWindow* handle = windowHandle();
    return handle && handle->startSystemMove();
}

// --- resize controls --------------------------------------------------------------------

CQtResizeControls::CQtResizeControls(QWidget* target) : QObject(target), m_target(target) {
    m_grip = new QSizeGrip(target);
    // Each strip is an invisible child of the target that shows a resize cursor; its mouse events
    // arrive in eventFilter.
    auto strip = [this, target](Qt::CursorShape cursor) {
        auto* w = new QWidget(target);
        w->setCursor(cursor);
        w->installEventFilter(this);
        w->setStyleSheet("QWidget { background: transparent; }");
        return w;
    };
    m_top = strip(Qt::SizeVerCursor);
    m_left = strip(Qt::SizeHorCursor);
    m_right = strip(Qt::SizeHorCursor);
    m_bottom = strip(Qt::SizeVerCursor);
    m_grip->move(0, 0);
    m_grip->resize(12, 12);
    if (UIThemeName() == "darkBlue")
        m_grip->setStyleSheet(
            "QSizeGrip { background: transparent; image: url(:addressbook/images/buttons/resize.png); "
            "width: 16px; height: 16px; }");
}

// Places the controls from the target's present size, so it has to run again after that size
// changes. For 300 by 200 and a grip 12 wide, the bottom strip covers x 0 to 287 and leaves the
// corner to the grip, which moves to the left in right-to-left layouts.
void CQtResizeControls::UpdateGeometry() {
    const int W = m_target->width(), H = m_target->height();
    const int gw = m_grip->width(), gh = m_grip->height();
    m_top->setGeometry(0, 0, W, 4);
    m_bottom->setGeometry(0, H - 4, W - gw, 4);
    m_right->setGeometry(W - 4, 4, 4, H - 8);
    m_left->setGeometry(0, 4, 4, H - 8);
    if (m_target->layoutDirection() == Qt::RightToLeft)
        m_grip->move(3, H - gh - 3);
    else
        m_grip->move(W - gw - 3, H - gh - 3);
}

// With a filter set, eventFilter does the resizing itself and must also see the grip's events,
// which QSizeGrip otherwise handles alone. An empty filter returns the strips to the system
// resize.
void CQtResizeControls::SetSizingFilter(SizingFilter filter) {
    m_sizingFilter = std::move(filter);
    if (m_sizingFilter) m_grip->installEventFilter(this);
}

namespace {
// The frame after the cursor moved by delta while the edge given is dragged.
QRect ResizeControlsDraggedRect(QRect start, int edge, QPoint delta) {
    // A corner code matches one line for x and one for y. The setters keep the opposite side: a
    // frame from 100 to 399 dragged by 10 at its left edge becomes 110 to 399.
    if (edge == 1 || edge == 4 || edge == 7) start.setLeft(start.left() + delta.x());
    if (edge == 2 || edge == 5 || edge == 8) start.setRight(start.right() + delta.x());
    if (edge == 3 || edge == 4 || edge == 5) start.setTop(start.top() + delta.y());
    if (edge == 6 || edge == 7 || edge == 8) start.setBottom(start.bottom() + delta.y());
    return start;
}
}  // namespace

// Works in two ways: with a sizing filter it tracks the drag from press to release, without one a
// press on a strip starts the window system's resize. Returning true keeps the event from the
// watched control, so the grip does not resize as well.
bool CQtResizeControls::eventFilter(QObject* watched, QEvent* event) {
    if (m_sizingFilter) {
        QWidget* window = m_target->window();
        auto mouse = [event] { return static_cast<QMouseEvent*>(event); };
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                int edge = 0;
                if (watched == m_top) edge = 3;
                else if (watched == m_left) edge = 1;
                else if (watched == m_right) edge = 2;
                else if (watched == m_bottom) edge = 6;
                else if (watched == m_grip) edge = m_target->layoutDirection() == Qt::RightToLeft ? 7 : 8;
                if (!edge || mouse()->button() != Qt::LeftButton) break;
                // A nonzero edge marks a running drag. The starting frame and cursor are kept so
                // that each move is computed from them, and the filter's corrections do not pile
                // up.
                m_sizingEdge = edge;
                m_sizingStart = window->geometry();
                m_sizingCursor = mouse()->globalPosition().toPoint();
                return true;
            }
            case QEvent::MouseMove:
                if (!m_sizingEdge) break;
                window->setGeometry(m_sizingFilter(
                    ResizeControlsDraggedRect(m_sizingStart, m_sizingEdge,
                                              mouse()->globalPosition().toPoint() - m_sizingCursor),
                    m_sizingEdge));
                return true;
            case QEvent::MouseButtonRelease:
                if (!m_sizingEdge) break;
                m_sizingEdge = 0;
                return true;
            default:
                break;
        }
    }
    if (event->type() == QEvent::MouseButtonPress) {
        // Stays empty for the grip, whose press then goes on to its own handling.
        Qt::Edges edge;
        if (watched == m_top) edge = Qt::TopEdge;
        else if (watched == m_left) edge = Qt::LeftEdge;
        else if (watched == m_right) edge = Qt::RightEdge;
        else if (watched == m_bottom) edge = Qt::BottomEdge;
        if (edge) {
            if (QWindow* handle = m_target->window()->windowHandle()) handle->startSystemResize(edge);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Empty while the service is not running. Registered widgets of other types are skipped by the
// cast.
std::vector<CQtWindow*> RegisteredWindows() {
    std::vector<CQtWindow*> result;
    if (auto service = QtGUI::Instance())
        for (QWidget* w : service->GetWindows())
            if (auto* window = dynamic_cast<CQtWindow*>(w)) result.push_back(window);
    return result;
}

std::vector<CQtWindow*> VisibleWindows() {
    std::vector<CQtWindow*> result;
    for (CQtWindow* w : RegisteredWindows())
        if (w->isVisible()) result.push_back(w);
    return result;
}

// Searches the tree below the object for modal widgets and windows and schedules their deletion.
// It does not descend into a modal child, whose own children go with it.
void CloseModalChildren(QObject* object) {
    // A copy, because detaching a child changes the parent's list during the loop.
    const QObjectList children = object->children();
    for (QObject* child : children) {
        bool modal = false;
        if (child->isWidgetType())
            modal = static_cast<QWidget*>(child)->windowModality() != Qt::NonModal;
        else if (auto* window = qobject_cast<QWindow*>(child))
            modal = window->isModal();
        if (modal) {
            // The cast matters: QWidget has its own setParent, which is not virtual, so a call
            // through QObject would bypass it. Once detached, the child is no longer deleted
            // together with its former parent, only by deleteLater.
            if (child->isWidgetType())
                static_cast<QWidget*>(child)->setParent(nullptr);
            else
                child->setParent(nullptr);
            child->deleteLater();
        } else {
            CloseModalChildren(child);
        }
    }
}
