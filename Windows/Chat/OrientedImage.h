#pragma once
// Pictures loaded upright: photos often keep their pixels as the camera took them and name
// their display orientation in the EXIF tag Orientation (1 to 8). The QImage forms serve
// every thread; the QPixmap forms are for the Qt thread only.
//
// A picture is measured before it is decoded: more than 16384 pixels on a side or more
// than 40 megapixels is refused (a null image), so a small file cannot claim gigabytes.
#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <cstdint>
#include <functional>
#include <string>

struct ImageDecodeLimits {
    int maxSide = 16384;
    int64_t maxPixels = 40000000;
};

// format, when given, receives the decoded format in lower case ("png", "jpeg", ...).
QImage LoadOrientedImage(const std::string& path, QByteArray* format = nullptr,
                         const ImageDecodeLimits& limits = ImageDecodeLimits());
// Tests: told of every picture file read, on the reading thread; null removes it.
void SetOrientedImageFileReadObserverForTesting(std::function<void(const std::string& path)> observer);
// Bytes from outside: only PNG, JPEG, GIF, WebP and BMP are decoded.
QImage LoadOrientedImageFromData(const QByteArray& data, QByteArray* format = nullptr,
                                 const ImageDecodeLimits& limits = ImageDecodeLimits());

QPixmap LoadOrientedPixmap(const std::string& path);
QPixmap LoadOrientedPixmapFromData(const uchar* data, int length);

// The Orientation value stored in the file, 0 when there is none (or it says 1) or the file
// cannot be read.
short ReadExifOrientation(const std::string& path);
// The picture turned as orientation says; other values give it unchanged.
QImage ApplyExifOrientation(const QImage& image, short orientation);
QPixmap ApplyExifOrientation(const QPixmap& pixmap, short orientation);

// The extension a cache file of this decoded format gets ("jpeg" gives "jpg"); empty for a
// format the cache does not keep.
std::string CacheExtensionForFormat(const QByteArray& format);
