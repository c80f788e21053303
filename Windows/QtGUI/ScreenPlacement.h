#pragma once
// Keeping windows on their screens: fitting rectangles into a screen's work area,
// centring, the monitor layout picture and aspect-ratio sizing. The rules are pure
// functions over screen geometries; the Qt wrappers feed them QScreen's values.
#include <QRect>
#include <QWidget>
#include <vector>

// One screen: its full geometry (for hit tests) and its available work area.
struct ScreenArea {
    QRect geometry;
    QRect available;
};

// Pure: fits rect into the work area of the screen under its centre (else under a corner,
// else the primary screen). Inclusive QRect coordinates.
QRect FitRectToScreens(const QRect& rect, const std::vector<ScreenArea>& screens, int primaryIndex);
// The same over the application's screens (Qt thread).
QRect FitRectToScreen(const QRect& rect);
// Moves and shrinks a non-maximised widget into its screen (Qt thread).
void EnsureWidgetOnScreen(QWidget* widget);
// Pure: rect of the given size centred in area.
QRect CenteredRect(const QSize& size, const QRect& area);
// Centres widget on the work area of other's screen (Qt thread).
void CenterWidgetOnScreenOf(QWidget* widget, QWidget* other);
// Raises the widget's window and asks the window system to activate it (Qt thread).
void ForceForegroundWindow(QWidget* widget);
// Native move and size loops of frameless windows, started from a press on the widget.
bool StartSystemMove(QWidget* widget);
bool StartSystemResize(QWidget* widget, Qt::Edges edges);

// Rectangle with exclusive right and bottom, as monitor rectangles are given.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const ScreenRect&) const = default;
};

struct MonitorEntry {
    ScreenRect monitor;
    ScreenRect thumbnail;
    bool selected = false;
};

// The monitors scaled into a 500 by 200 picture with a 20-pixel margin on the left and top.
class MonitorLayout {
public:
    // The application's screens (any thread: asks the Qt thread when called elsewhere).
    MonitorLayout();
    // Pure: from monitor rectangles in enumeration order.
    explicit MonitorLayout(const std::vector<ScreenRect>& monitors);

    ScreenRect unionRect;
    std::vector<MonitorEntry> monitors;
};

// The union of all monitors (any thread). Empty when no UI runs.
ScreenRect GetVirtualDesktopRect();
// The monitor rectangles of the application's screens (any thread); empty when no UI runs.
std::vector<ScreenRect> EnumerateMonitors();

// Keeps a width/height ratio while a window's frame is dragged.
struct AspectRatioConstraint {
    // The frame edge being dragged.
    enum Edge { kLeft = 1, kRight = 2, kTop = 3, kTopLeft = 4, kTopRight = 5, kBottom = 6, kBottomLeft = 7,
                kBottomRight = 8 };

    bool enabled = false;
    float ratio = 0.0f;  // width divided by height

    // rect is inclusive; a limit of 0 or less is no limit.
    QRect AdjustRect(const QRect& rect, int edge, const QSize& minimum, const QSize& maximum) const;
};
