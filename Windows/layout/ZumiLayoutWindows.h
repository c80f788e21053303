#pragma once
// What the layout manager needs to know about the video windows of a call and the screens
// they are on. The window side is an interface so that the manager does not depend on the
// video window classes; the call's window service implements it.
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>
#include <string>
#include <vector>

class QWidget;

// One video window as the window side reports it; the manager adds the geometry.
struct LayoutWindowEntry {
    int id = -1;
    QWidget* window = nullptr;  // top-level, not owned
    QString title;
    bool isLocal = false;  // the user's own camera
    bool isAux = false;    // an extra camera, not the participant's main one
    QMargins margins;      // between the window's rectangle and its video content
};

class ZumiLayoutWindowSource {
public:
    virtual ~ZumiLayoutWindowSource() = default;
    // Every video window, in the window registry's order.
    virtual std::vector<LayoutWindowEntry> VideoWindows() = 0;
    // Pixel size of the video a window shows; empty while it is not known.
    virtual std::optional<QSize> VideoSize(int id) = 0;
    // The name under which the window is known to the web API's window rules; empty for none.
    virtual std::string WindowName(int id) { (void)id; return {}; }
    // Takes a window out of (or into) the merged meeting view.
    virtual void SetMerged(int id, bool merged) { (void)id; (void)merged; }
    // Whether the window's size was once given from a real video size, and the marking of it.
    virtual bool IsSizeInitialised(int id) { (void)id; return false; }
    virtual void MarkSizeInitialised(int id, int width, int height) { (void)id; (void)width; (void)height; }
    // Current size of the window's video area; the window's own size less its margins when empty.
    virtual std::optional<QSize> VideoAreaSize(int id) { (void)id; return std::nullopt; }
};

// A screen: its full geometry and the part not taken by panels.
struct LayoutScreen {
    QRect geometry;
    QRect available;
};
