#include "process/Screenshot.h"

// Qt first: Xlib's macros (Status, Bool) would break its headers.
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <set>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "process/TypeKeys.h"

namespace zumiproc {

QImage GrabScreen(const std::string& display, int x, int y, int w, int h) {
    Display* dpy = zumiproc::OpenTestDisplay(display);
    if (!dpy) return {};
    const Window root = DefaultRootWindow(dpy);
    XWindowAttributes a;
    XGetWindowAttributes(dpy, root, &a);
    if (w <= 0 || h <= 0) {
        x = y = 0;
        w = a.width;
        h = a.height;
    }
    // A window may reach past the screen's edge, and the server refuses to read a rectangle
    // that does: what lies on the screen is read into its place, the rest stays black.
    const int left = std::max(x, 0), top = std::max(y, 0);
    const int right = std::min(x + w, a.width), bottom = std::min(y + h, a.height);
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::black);
    XImage* shot = right > left && bottom > top
                       ? XGetImage(dpy, root, left, top, static_cast<unsigned>(right - left),
                                   static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap)
                       : nullptr;
    if (shot) {
        for (int row = 0; row < bottom - top; ++row)
            for (int col = 0; col < right - left; ++col) {
                const unsigned long p = XGetPixel(shot, col, row);
                image.setPixel(left - x + col, top - y + row,
                               qRgb(int((p & shot->red_mask) >> 16), int((p & shot->green_mask) >> 8),
                                    int(p & shot->blue_mask)));
            }
        XDestroyImage(shot);
    } else {
        image = QImage();
    }
    XCloseDisplay(dpy);
    return image;
}

bool KeepPicture(const QImage& picture, const std::string& name) {
    const char* folder = std::getenv("TEST_ARTEFACT_DIR");
    if (!folder || !*folder) return true;
    return picture.save(QString::fromLocal8Bit(folder) + "/" + QString::fromStdString(name), "PNG");
}

ScreenPicture KeepScreenshot(const std::string& display, const std::string& name) {
    ScreenPicture picture;
    const QImage image = GrabScreen(display);
    if (image.isNull()) return picture;
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
    picture.width = image.width();
    picture.height = image.height();
    picture.distinctColours = static_cast<int>(colours.size());
    KeepPicture(image, name);
    return picture;
}

}  // namespace zumiproc
