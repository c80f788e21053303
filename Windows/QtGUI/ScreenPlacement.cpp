/*
 * Computes where windows go and applies the result through Qt. FitRectToScreens, the MonitorLayout
 * constructor taking rectangles and AspectRatioConstraint work on plain values, while the
 * functions around them read QScreen or act on a widget. Two rectangle conventions meet here:
 * QRect has inclusive right and bottom edges, ScreenRect exclusive ones, and ToScreenRect
 * converts. Monitor enumeration moves itself to the Qt thread when called from another; the widget
 * functions do not.
 */
#include "Windows/QtGUI/ScreenPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <limits>

#include "Windows/QtGUI/QtGUIThread.h"

namespace {
int IndexOfScreenAt(const QPoint& point, const std::vector<ScreenArea>& screens) {
    for (size_t i = 0; i < screens.size(); ++i)
        if (screens[i].geometry.contains(point)) return static_cast<int>(i);
    return -1;
}

// Without a primary screen the index is -1, which FitRectToScreens answers by returning the
// rectangle unchanged if no probe hits.
std::vector<ScreenArea> ApplicationScreens(int* primaryIndex) {
    std::vector<ScreenArea> areas;
    const QList<QScreen*> screens = QGuiApplication::screens();
    *primaryIndex = static_cast<int>(screens.indexOf(QGuiApplication::primaryScreen()));
    for (QScreen* screen : screens) areas.push_back({screen->geometry(), screen->availableGeometry()});
    return areas;
}

// Built from width and height because QRect::right() is one less than the exclusive edge.
ScreenRect ToScreenRect(const QRect& r) { return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }

bool IsEmpty(const ScreenRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// Sizes derived at the unlimited maximum of a very wide proportion are beyond an int:
// they saturate rather than wrap.
int RoundF(float x) {
    const float rounded = std::trunc(x + 0.5f);
    // Written as a negated test so that NaN lands here too, since casting it to int is undefined.
    if (!(rounded > static_cast<float>(std::numeric_limits<int>::min()))) return std::numeric_limits<int>::min();
    // The int maximum rounds up to 2147483648 as a float, so equality must saturate as well.
    if (rounded >= static_cast<float>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(rounded);
}
}  // namespace

QRect FitRectToScreens(const QRect& rect, const std::vector<ScreenArea>& screens, int primaryIndex) {
    const QPoint centre(rect.left() + rect.width() / 2, rect.top() + rect.height() / 2);
    int index = -1;
    // The centre decides first; the corners serve a window whose centre lies off every screen
    // while a part of it still shows.
    for (const QPoint& probe : {centre, rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()}) {
        index = IndexOfScreenAt(probe, screens);
        if (index >= 0) break;
    }
    if (index < 0) index = primaryIndex;
    if (index < 0 || index >= static_cast<int>(screens.size())) return rect;
    const QRect area = screens[index].available;
    QRect r = rect;
    // Shrinking comes before moving, so the shifts have room to succeed. On a work area of 0 to
    // 1919, a rectangle 400 wide at 1800 ends at 2199, moves by -280 and starts at 1520. Left and
    // top are corrected last.
    if (area.width() < r.width()) r.setRight(r.left() + area.width() - 1);
    if (area.height() < r.height()) r.setBottom(r.top() + area.height() - 1);
    if (r.right() > area.right()) r.translate(area.right() - r.right(), 0);
    if (r.bottom() > area.bottom()) r.translate(0, area.bottom() - r.bottom());
    if (r.left() < area.left()) r.translate(area.left() - r.left(), 0);
    if (r.top() < area.top()) r.translate(0, area.top() - r.top());
    return r;
}

QRect FitRectToScreen(const QRect& rect) {
    int primary = -1;
    const std::vector<ScreenArea> screens = ApplicationScreens(&primary);
    return FitRectToScreens(rect, screens, primary);
}

void EnsureWidgetOnScreen(QWidget* widget) {
    if (!widget || widget->isMaximized()) return;
    const QRect fitted = FitRectToScreen(widget->geometry());
    if (fitted != widget->geometry()) widget->setGeometry(fitted);
}

QRect CenteredRect(const QSize& size, const QRect& area) {
    return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, area);
}

void CenterWidgetOnScreenOf(QWidget* widget, QWidget* other) {
    if (!widget || !other) return;
    QScreen* screen = other->screen();
    if (!screen) return;
    widget->setGeometry(CenteredRect(widget->size(), screen->availableGeometry()));
}

void ForceForegroundWindow(QWidget* widget) {
    if (!widget) return;
    QWidget* window = widget->window();
    window->raise();
    window->activateWindow();
    // A window that has not been created natively has no handle yet, so the request is skipped.
    if (QWindow* native = window->windowHandle()) native->requestActivate();
}

bool StartSystemMove(QWidget* widget) {
    QWindow* native = widget ? widget->window()->windowHandle() : nullptr;
    // False means no move was started: there is no widget, no native window, or the platform does
    // not support it.
    return native && native->startSystemMove();
}

bool StartSystemResize(QWidget* widget, Qt::Edges edges) {
    QWindow* native = widget ? widget->window()->windowHandle() : nullptr;
    return native && native->startSystemResize(edges);
}

MonitorLayout::MonitorLayout() : MonitorLayout(EnumerateMonitors()) {}

MonitorLayout::MonitorLayout(const std::vector<ScreenRect>& rects) {
    for (const ScreenRect& m : rects) {
        // An empty rectangle gives way to the next one and does not stretch the union, yet it
        // still gets an entry, so entries keep the order and count of the input.
        if (IsEmpty(unionRect)) {
            unionRect = m;
        } else if (!IsEmpty(m)) {
            unionRect = {std::min(unionRect.left, m.left), std::min(unionRect.top, m.top),
                         std::max(unionRect.right, m.right), std::max(unionRect.bottom, m.bottom)};
        }
        monitors.push_back({m, ScreenRect{}, false});
    }
    if (monitors.empty()) return;
    // Done before the size check below, so the first monitor is selected even without a picture.
    monitors.front().selected = true;
    const int width = unionRect.right - unionRect.left;
    const int height = unionRect.bottom - unionRect.top;
    // Zero-sized monitors give no picture rather than an infinite scale.
    if (width <= 0 || height <= 0) return;
    // The tighter side sets one scale for both axes. Two 1920 x 1080 monitors side by side take
    // 500 / 3840, about 0.13, and come out 140 high; a single one of 2560 x 1440 takes 200 / 1440
    // and spans 20 to 375 across.
    const float s = std::min(200.0f / static_cast<float>(height), 500.0f / static_cast<float>(width));
    for (MonitorEntry& e : monitors) {
        ScreenRect& t = e.thumbnail;
        t.left = static_cast<int>(std::trunc(static_cast<float>(e.monitor.left - unionRect.left) * s)) + 20;
        t.top = static_cast<int>(std::trunc(static_cast<float>(e.monitor.top - unionRect.top) * s)) + 20;
        // The thumbnail's left already holds the margin, so it is not added again.
        t.right = static_cast<int>(
            std::trunc(static_cast<float>(e.monitor.right - e.monitor.left) * s + static_cast<float>(t.left)));
        t.bottom = static_cast<int>(
            std::trunc(static_cast<float>(e.monitor.bottom - e.monitor.top) * s + static_cast<float>(t.top)));
    }
}

std::vector<ScreenRect> EnumerateMonitors() {
    std::vector<ScreenRect> rects;
    auto collect = [&rects] {
        for (QScreen* screen : QGuiApplication::screens()) rects.push_back(ToScreenRect(screen->geometry()));
    };
    if (IsInQtThread())
        collect();
    else
        QtGUIThread::SendEvent(collect);
    return rects;
}

ScreenRect GetVirtualDesktopRect() { return MonitorLayout().unionRect; }

// Works in three steps: the limits are brought onto the ratio, the size is clamped to them, and
// then one dimension is derived from the other. The dragged edge decides which dimension leads and
// which sides move.
QRect AspectRatioConstraint::AdjustRect(const QRect& rect, int edge, const QSize& minimum,
                                        const QSize& maximum) const {
    // A ratio of zero or less, or an infinite one, has no sizes to derive; leaving the
    // rectangle is the only sane answer.
    if (!enabled || !std::isfinite(ratio) || !(ratio > 0.0f)) return rect;
    const float r = ratio;
    int left = rect.left(), top = rect.top(), right = rect.right(), bottom = rect.bottom();
    int w = right - left + 1, h = bottom - top + 1;

    int minW, minH;
    // Finds the smallest size on the ratio that covers both minimums. At a ratio of 2, 300 x 200
    // becomes 400 x 200 and 500 x 200 becomes 500 x 250.
    if (RoundF(static_cast<float>(minimum.height()) * r) > minimum.width()) {
        minW = RoundF(static_cast<float>(minimum.height()) * r);
        minH = minimum.height();
    } else {
        minW = minimum.width();
        minH = std::max(minimum.height(), RoundF(static_cast<float>(minimum.width()) / r));
    }
    int maxW, maxH;
    // The mirror case, the largest size on the ratio inside both maximums: at a ratio of 2, 1000 x
    // 400 becomes 800 x 400 and 600 x 400 becomes 600 x 300.
    if (RoundF(static_cast<float>(maximum.height()) * r) < maximum.width()) {
        maxW = RoundF(static_cast<float>(maximum.height()) * r);
        maxH = maximum.height();
    } else {
        maxW = maximum.width();
        maxH = std::min(maximum.height(), RoundF(static_cast<float>(maximum.width()) / r));
    }

    const int oldW = w, oldH = h;
    if (minW > 0 && w < minW) w = minW;
    if (minH > 0 && h < minH) h = minH;
    if (maxW > 0 && w > maxW) w = maxW;
    if (maxH > 0 && h > maxH) h = maxH;
    if (w != oldW || h != oldH) {
        // The clamped size is taken up on the dragged side, so the opposite edge stays where it
        // was.
        if (edge == kTop || edge == kTopLeft || edge == kTopRight)
            top = bottom - h + 1;
        else
            bottom = top + h - 1;
        if (edge == kLeft || edge == kTopLeft || edge == kBottomLeft)
            left = right - w + 1;
        else
            right = left + w - 1;
    }

    w = right - left + 1;
    h = bottom - top + 1;
    const int wFromH = RoundF(static_cast<float>(h) * r);
    const int hFromW = RoundF(static_cast<float>(w) / r);
    // When the height derived from the width would fall under the minimum, the corner cases below
    // let the height lead instead.
    const bool tooLow = minH > 0 && hFromW < minH;
    switch (edge) {
        case kLeft:
        // A side edge lets the width lead and the top stay: at a ratio of 2, a width of 600 sets a
        // height of 300.
        case kRight: bottom = top + hFromW - 1; break;
        case kTop:
        case kBottom:
            if (minW > 0 && wFromH < minW)
                left = right - wFromH + 1;
            else
                right = left + wFromH - 1;
            break;
        // Each corner case moves only sides that meet at the dragged corner, so the opposite
        // corner stays fixed.
        case kTopLeft:
            if (tooLow)
                left = right - wFromH + 1;
            else
                top = bottom - hFromW + 1;
            break;
        case kTopRight:
            if (tooLow)
                right = left + wFromH - 1;
            else
                top = bottom - hFromW + 1;
            break;
        case kBottomLeft:
            if (tooLow)
                left = right - wFromH + 1;
            else
                bottom = top + hFromW - 1;
            break;
        // The bottom right corner, and also any edge value not listed above.
        default:
            if (tooLow)
                right = left + wFromH - 1;
            else
                bottom = top + hFromW - 1;
            break;
    }
    return QRect(QPoint(left, top), QPoint(right, bottom));
}
