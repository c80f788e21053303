/*
 * Loads pictures from a file or from bytes through one shared reading step that checks format and
 * size before decoding and turns the result upright. Bytes are held to a short list of formats,
 * while files may be of any format Qt can read. A refusal or failure comes back as a null picture.
 * ReadExifOrientation and ApplyExifOrientation deal with the orientation separately, for pictures
 * not loaded through here: applied to a loaded picture they would turn it a second time.
 */
#include "Windows/Chat/OrientedImage.h"

#include <QBuffer>
#include <QImageIOHandler>
#include <QImageReader>
#include <QString>
#include <QTransform>
#include <mutex>

#include "Tools/Debug/zumiLog.h"

namespace {

// Compares exactly, so the name must already be in lower case.
bool OrientedImageAllowedFormat(const QByteArray& format) {
    return format == "png" || format == "jpeg" || format == "jpg" || format == "gif" || format == "webp" ||
           format == "bmp";
}

// Measures first, decodes only what fits.
QImage OrientedImageRead(QImageReader& reader, bool outsideBytes, QByteArray* format, const ImageDecodeLimits& limits) {
    reader.setAutoTransform(true);
    // Qt's own cap (128 MB) would refuse pictures within the limits below; they are the rule.
    reader.setAllocationLimit(256);
    const QByteArray found = reader.format().toLower();
    // Written before any refusal, so a caller learns the format even when the picture comes back
    // null; it is empty when the format was not recognised.
    if (format) *format = found;
    if (found.isEmpty()) return QImage();
    if (outsideBytes && !OrientedImageAllowedFormat(found)) {
        zumiLog("Picture refused: format " + found.toStdString() + " is not taken from outside", 1);
        return QImage();
    }
    // Read from the header without decoding; an unknown size is refused too. A picture of
    // 8000x5000 has exactly 40,000,000 pixels and passes, 8000x5001 does not. At four bytes a
    // pixel that is 160 million bytes, within the allocation limit set above. The product is taken
    // in 64 bits because larger limits could let it overflow an int.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > limits.maxSide || size.height() > limits.maxSide ||
        static_cast<int64_t>(size.width()) * size.height() > limits.maxPixels) {
        zumiLog("Picture refused before decoding: " + std::to_string(size.width()) + "x" +
                    std::to_string(size.height()) + " is beyond the limits",
                1);
        return QImage();
    }
    QImage image;
    if (!reader.read(&image)) return QImage();
    return image;
}

short OrientedImageExifFromTransformation(QImageIOHandler::Transformations t) {
    // The cast is there because the argument is a flag set; combined turns such as Rotate180 have
    // enum values of their own, so a plain switch covers them. No transformation falls to the
    // default, 0.
    switch (static_cast<int>(t)) {
        case QImageIOHandler::TransformationMirror: return 2;
        case QImageIOHandler::TransformationRotate180: return 3;
        case QImageIOHandler::TransformationFlip: return 4;
        case QImageIOHandler::TransformationFlipAndRotate90: return 5;
        case QImageIOHandler::TransformationRotate90: return 6;
        case QImageIOHandler::TransformationMirrorAndRotate90: return 7;
        case QImageIOHandler::TransformationRotate270: return 8;
        default: return 0;
    }
}

// Maps stored pixels to display pixels. QTransform applies the last call first: "rotate,
// then scale" mirrors before it turns.
QTransform OrientedImageTransform(short orientation, bool* any) {
    // For case 5 the point (3, 1) is first flipped to (3, -1) and then turned to (1, 3), which
    // swaps x and y.
    QTransform t;
    *any = true;
    switch (orientation) {
        case 2: t.scale(-1, 1); break;
        case 3: t.rotate(180); break;
        case 4: t.scale(1, -1); break;
        // 5 is the transpose (stored rows become display columns, left to right).
        case 5: t.rotate(90).scale(1, -1); break;
        // Takes (x, y) to (-y, x), so the top stored row becomes the right-hand column. Negative
        // coordinates do no harm, as transformed() shifts the result back to the origin.
        case 6: t.rotate(90); break;
        // 7 is the transverse (the transpose turned half way round).
        case 7: t.rotate(-90).scale(1, -1); break;
        case 8: t.rotate(-90); break;
        // Covers 0 and 1 as well; the callers then return the picture as it is.
        default: *any = false; break;
    }
    return t;
}

}  // namespace

namespace {
std::mutex gOrientedReadLock;
std::function<void(const std::string&)> gOrientedReadObserver;
}  // namespace

void SetOrientedImageFileReadObserverForTesting(std::function<void(const std::string& path)> observer) {
    std::lock_guard<std::mutex> g(gOrientedReadLock);
    gOrientedReadObserver = std::move(observer);
}

QImage LoadOrientedImage(const std::string& path, QByteArray* format, const ImageDecodeLimits& limits) {
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard<std::mutex> g(gOrientedReadLock);
        // Copied under the lock and called outside it, so an observer may load pictures or replace
        // itself without a deadlock.
        observer = gOrientedReadObserver;
    }
    // Called before the file is opened, so a path that cannot be read is reported too.
    if (observer) observer(path);
    QImageReader reader(QString::fromStdString(path));
    return OrientedImageRead(reader, false, format, limits);
}

QImage LoadOrientedImageFromData(const QByteArray& data, QByteArray* format, const ImageDecodeLimits& limits) {
    QBuffer buffer;
    // Must precede open(), since QBuffer ignores setData while it is open. The buffer is declared
    // before the reader so that it outlives it.
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) return QImage();
    QImageReader reader(&buffer);
    return OrientedImageRead(reader, true, format, limits);
}

QPixmap LoadOrientedPixmap(const std::string& path) { return QPixmap::fromImage(LoadOrientedImage(path)); }

QPixmap LoadOrientedPixmapFromData(const uchar* data, int length) {
    // A negative length would make QByteArray look for a terminating zero instead of using the
    // length.
    if (!data || length <= 0) return QPixmap();
    return QPixmap::fromImage(
        LoadOrientedImageFromData(QByteArray(reinterpret_cast<const char*>(data), length)));
}

// Reads the stored orientation without decoding the pixels.
short ReadExifOrientation(const std::string& path) {
    QImageReader reader(QString::fromStdString(path));
    if (!reader.canRead()) return 0;
    return OrientedImageExifFromTransformation(reader.transformation());
}

QImage ApplyExifOrientation(const QImage& image, short orientation) {
    bool any = false;
    const QTransform t = OrientedImageTransform(orientation, &any);
    // Quarter turns and mirrors move whole pixels, so the fast mode loses nothing.
    return any ? image.transformed(t, Qt::FastTransformation) : image;
}

QPixmap ApplyExifOrientation(const QPixmap& pixmap, short orientation) {
    bool any = false;
    const QTransform t = OrientedImageTransform(orientation, &any);
    return any ? pixmap.transformed(t, Qt::FastTransformation) : pixmap;
}

// Accepts any letter case, and both JPEG names share one extension, so a picture does not get two
// cache names.
std::string CacheExtensionForFormat(const QByteArray& format) {
    const QByteArray f = format.toLower();
    if (f == "jpeg" || f == "jpg") return "jpg";
    if (f == "png" || f == "gif" || f == "webp" || f == "bmp") return f.toStdString();
    return {};
}
