/*
 * Converts between logical and physical pixels by first finding the screen a rectangle belongs to
 * and then scaling about that screen's origin. Origins themselves are not scaled, so only
 * distances from them change. Physical rectangles are matched to screens through PhysicalGeometry,
 * and logical ones through Qt's lookup of their top left point. Where no screen is found, scales
 * fall back to the primary screen's or 1.0 and rectangles are returned unchanged.
 */
#include "Windows/AppShare/dpi_scale.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cmath>

#include "Platform/DesktopWindows.h"
#include "Platform/Screen.h"

namespace {

float ScaleOfScreen(const QScreen* screen) {
    if (!screen) return 1.0f;
    const float scale = static_cast<float>(screen->devicePixelRatio());
    // PhysicalToLogical divides by this value, so zero, negative and non-finite ratios must not
    // get out.
    return std::isfinite(scale) && scale > 0.0f ? scale : 1.0f;
}

// The screen whose physical rectangle shares the most with `physical`; for an empty or
// off-screen rectangle the one nearest its centre; null without screens.
QScreen* DpiScreenOfPhysical(const QRect& physical) {
    QScreen* best = nullptr;
    qint64 bestArea = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect common = PhysicalGeometry(*screen).intersected(physical);
        const qint64 area = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        // Strictly greater, so on equal areas the earlier screen in Qt's list stays, and a screen
        // without overlap is not taken here.
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    if (best) return best;
    const QPoint centre = physical.center();
    qint64 nearest = -1;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect g = PhysicalGeometry(*screen);
        // The distance is 0 while the centre lies within the screen's span on that axis; with a
        // right edge at 1919, a centre at 2019 gives 100. The squares need 64 bits, as 50000
        // squared no longer fits an int.
        const qint64 dx = centre.x() < g.left() ? g.left() - centre.x() : centre.x() > g.right() ? centre.x() - g.right() : 0;
        const qint64 dy = centre.y() < g.top() ? g.top() - centre.y() : centre.y() > g.bottom() ? centre.y() - g.bottom() : 0;
        const qint64 d = dx * dx + dy * dy;
        if (nearest < 0 || d < nearest) {
            best = screen;
            nearest = d;
        }
    }
    return best;
}

}  // namespace

QRect PhysicalGeometry(const QScreen& screen) {
    const QRect g = screen.geometry();
    const double r = screen.devicePixelRatio();
    // A 1280x720 logical screen at ratio 1.5 gives 1920x1080.
    return QRect(g.topLeft(), QSize(int(std::lround(g.width() * r)), int(std::lround(g.height() * r))));
}

float GetSystemDpiScale() {
    return ScaleOfScreen(QGuiApplication::primaryScreen());
}

float GetMonitorDpiScale(const ZumiAppshareRect& physical) {
    QScreen* screen = DpiScreenOfPhysical(QRect(physical.left, physical.top, physical.Width(), physical.Height()));
    return screen ? ScaleOfScreen(screen) : GetSystemDpiScale();
}

float GetWindowDpiScale(uint64_t window) {
    if (window == 0) return GetSystemDpiScale();
    if (QWidget* own = QWidget::find(static_cast<WId>(window))) return ScaleOfScreen(own->screen());
    zplat::DesktopWindow w;
    if (!zplat::FindDesktopWindow(window, w)) return GetSystemDpiScale();
    return GetMonitorDpiScale({w.x, w.y, w.x + w.width, w.y + w.height});
}

float GetDesktopScaleRatio() {
    uint16_t width = 0, height = 0;
    // A width of 0 counts as unknown. Otherwise an X desktop 3840 wide over screens that span 1920
    // gives 2.0.
    if (!zplat::VirtualScreenSize(width, height) || width == 0) return 1.0f;
    QRect all;
    for (QScreen* screen : QGuiApplication::screens()) all = all.united(PhysicalGeometry(*screen));
    if (all.width() <= 0) return 1.0f;
    const float ratio = static_cast<float>(width) / static_cast<float>(all.width());
    return ratio == 0.0f ? 1.0f : ratio;
}

QRect PhysicalToLogical(const QRect& physical) {
    QScreen* screen = DpiScreenOfPhysical(physical);
    if (!screen) return physical;
    const float s = ScaleOfScreen(screen);
    if (s == 1.0f) return physical;
    const QPoint o = screen->geometry().topLeft();
    const auto scaled = [s](int v) { return int(std::trunc(static_cast<float>(v) / s)); };
    // On a screen with origin 1920 and scale 1.5, a left edge of 2220 is 300 from the origin and
    // becomes 1920 + 200 = 2120.
    const int left = o.x() + scaled(physical.left() - o.x());
    const int top = o.y() + scaled(physical.top() - o.y());
    return QRect(left, top, scaled(physical.width()), scaled(physical.height()));
}

QRectF LogicalToPhysical(const QRectF& logical) {
    // The screen under the top left corner sets the scale for the whole rectangle, even where it
    // reaches onto another screen. Fractions are kept, and callers choose how to cut them.
    QScreen* screen = QGuiApplication::screenAt(QPoint(int(std::round(logical.x())), int(std::round(logical.y()))));
    if (!screen) return logical;
    const double r = screen->devicePixelRatio();
    const QPoint g = screen->geometry().topLeft();
    return QRectF((logical.x() - g.x()) * r + g.x(), (logical.y() - g.y()) * r + g.y(), logical.width() * r,
                  logical.height() * r);
}

int PhysicalPixels(int logical, float scale) {
    return int(std::trunc(static_cast<float>(logical) * scale));
}

// Leaves out untouched when it returns false. For an area at left 100 with width 200, x = 199 maps
// to 299 and x = 200 is refused.
bool SharedAreaPoint(const QRect& area, int32_t x, int32_t y, QPoint& out) {
    if (x < 0 || y < 0 || area.isEmpty()) return false;
    // Compared with the area's size before adding: the peer's value added to the area's
    // origin could overflow and come out as a point far to the left or above.
    if (x >= area.width() || y >= area.height()) return false;
    out = QPoint(area.left() + x, area.top() + y);
    return true;
}
