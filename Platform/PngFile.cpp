/*
 * Copies the caller's rows into a QImage, encodes that into a QSaveFile and commits the file only
 * after the encoder has succeeded.
 */
#include "Platform/PngFile.h"

#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <cstddef>

namespace zplat {

bool WritePngFile(const std::string& path, const uint8_t* bgr, int width, int height, int stride) {
    if (!bgr || width <= 0 || height <= 0) return false;
    QImage image(width, height, QImage::Format_BGR888);
    if (image.isNull()) return false;
    // Goes row by row because QImage pads its lines to four bytes: at width 5, 15 bytes are copied
    // into a 16-byte line.
    for (int y = 0; y < height; ++y)
        std::copy_n(bgr + static_cast<std::ptrdiff_t>(y) * stride, static_cast<size_t>(width) * 3, image.scanLine(y));
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) return false;
    QImageWriter writer(&file, "png");
    // Qt's PNG writer turns quality 0 into zlib's level 9.
    writer.setQuality(0);
    if (!writer.write(image)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace zplat
