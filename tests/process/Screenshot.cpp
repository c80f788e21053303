#include "process/Screenshot.h"

// Qt first: Xlib's macros (Status, Bool) would break its headers.
#include <QString>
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
    if (w <= 0 || h <= 0) {
        XWindowAttributes a;
        XGetWindowAttributes(dpy, root, &a);
        x = y = 0;
        w = a.width;
        h = a.height;
    }
    QImage image;
    if (XImage* shot = XGetImage(dpy, root, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap)) {
        image = QImage(w, h, QImage::Format_RGB32);
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col) {
                const unsigned long p = XGetPixel(shot, col, row);
                image.setPixel(col, row, qRgb(int((p & shot->red_mask) >> 16), int((p & shot->green_mask) >> 8),
                                              int(p & shot->blue_mask)));
            }
        XDestroyImage(shot);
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
