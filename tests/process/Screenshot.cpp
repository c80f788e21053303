#include "process/Screenshot.h"

// Qt first: Xlib's macros (Status, Bool) would break its headers.
#include <QImage>
#include <QString>
#include <cstdlib>
#include <set>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zumiproc {

ScreenPicture KeepScreenshot(const std::string& display, const std::string& name) {
    ScreenPicture picture;
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return picture;
    const Window root = DefaultRootWindow(dpy);
    XWindowAttributes a;
    XGetWindowAttributes(dpy, root, &a);
    XImage* shot = XGetImage(dpy, root, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                             ZPixmap);
    if (shot) {
        QImage image(a.width, a.height, QImage::Format_RGB32);
        std::set<QRgb> colours;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const unsigned long p = XGetPixel(shot, x, y);
                const QRgb rgb = qRgb(int((p & shot->red_mask) >> 16), int((p & shot->green_mask) >> 8),
                                      int(p & shot->blue_mask));
                image.setPixel(x, y, rgb);
                colours.insert(rgb);
            }
        XDestroyImage(shot);
        picture.width = a.width;
        picture.height = a.height;
        picture.distinctColours = static_cast<int>(colours.size());
        if (const char* folder = std::getenv("TEST_ARTEFACT_DIR"); folder && *folder)
            image.save(QString::fromLocal8Bit(folder) + "/" + QString::fromStdString(name), "PNG");
    }
    XCloseDisplay(dpy);
    return picture;
}

}  // namespace zumiproc
