#include "process/Screenshot.h"

// Qt first: Xlib's macros (Status, Bool) would break its headers.
#include <QString>
#include <QSysInfo>
#include <algorithm>
#include <cstdlib>
#include <vector>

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
        // The test servers' 24-bit screens come as 32-bit pixels in the host's byte order, the
        // layout of Format_RGB32: those rows are copied whole. Pixel by pixel, unoptimised and
        // with every access checked, a screen took a second of a core, and the tests grab
        // screens in their waits.
        const bool sameLayout = shot->bits_per_pixel == 32 && shot->red_mask == 0xff0000 &&
                                shot->green_mask == 0xff00 && shot->blue_mask == 0xff &&
                                shot->byte_order == (QSysInfo::ByteOrder == QSysInfo::LittleEndian ? LSBFirst : MSBFirst);
        for (int row = 0; row < bottom - top; ++row) {
            if (sameLayout) {
                const auto* from = reinterpret_cast<const quint32*>(shot->data + static_cast<long>(row) * shot->bytes_per_line);
                auto* to = reinterpret_cast<QRgb*>(image.scanLine(top - y + row)) + (left - x);
                for (int col = 0; col < right - left; ++col) to[col] = 0xff000000u | (from[col] & 0xffffffu);
                continue;
            }
            for (int col = 0; col < right - left; ++col) {
                const unsigned long p = XGetPixel(shot, col, row);
                image.setPixel(left - x + col, top - y + row,
                               qRgb(int((p & shot->red_mask) >> 16), int((p & shot->green_mask) >> 8),
                                    int(p & shot->blue_mask)));
            }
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
    // One bit for each of the 2^24 colours (2 MB): a set of a million pixels took seconds of a
    // core in the tests' unoptimised, checked build.
    std::vector<quint64> seen((1u << 24) / 64, 0);
    int distinct = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const quint32 colour = line[x] & 0xffffffu;
            quint64& word = seen[colour >> 6];
            const quint64 bit = quint64(1) << (colour & 63u);
            if (!(word & bit)) {
                word |= bit;
                ++distinct;
            }
        }
    }
    picture.width = image.width();
    picture.height = image.height();
    picture.distinctColours = distinct;
    KeepPicture(image, name);
    return picture;
}

QColor MeanColour(const QImage& picture) {
    if (picture.isNull() || picture.width() == 0 || picture.height() == 0) return {};
    long long sum[3] = {0, 0, 0};
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            sum[0] += c.red(), sum[1] += c.green(), sum[2] += c.blue();
        }
    const long long n = static_cast<long long>(picture.width()) * picture.height();
    return QColor(int(sum[0] / n), int(sum[1] / n), int(sum[2] / n));
}

int PixelsNear(const QImage& picture, const QColor& colour) {
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
                std::abs(c.blue() - colour.blue()) < 40)
                ++n;
        }
    return n;
}

}  // namespace zumiproc
