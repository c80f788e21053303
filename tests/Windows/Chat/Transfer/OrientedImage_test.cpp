// Pictures come out upright for every EXIF orientation, and pictures too large to decode
// are refused from their header alone.
#include "Windows/Chat/OrientedImage.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QColor>
#include <fstream>
#include <string>
#include <vector>

#include "ChatTransferTestSupport.h"
#include "support/LogCapture.h"
#include "support/TestFolders.h"

namespace {

// A 2 x 3 grid of 16-pixel cells: red, green / white, white / blue, yellow.
QImage GridImage() {
    QImage image(32, 48, QImage::Format_RGB32);
    const QColor cells[3][2] = {{Qt::red, Qt::green}, {Qt::white, Qt::white}, {Qt::blue, Qt::yellow}};
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 32; ++x) image.setPixelColor(x, y, cells[y / 16][x / 16]);
    return image;
}

// The APP1 segment of a big-endian EXIF block holding only Orientation. Written by hand: Qt's
// JPEG writer turns the pixels for QImageWriter::setTransformation instead of writing the tag.
QByteArray ExifSegment(int orientation) {
    const unsigned char payload[] = {
        'E', 'x', 'i', 'f', 0, 0,                     // identifier
        'M', 'M', 0, 0x2A, 0, 0, 0, 8,                // TIFF header, first IFD at 8
        0, 1,                                         // one entry
        0x01, 0x12, 0, 3, 0, 0, 0, 1,                 // Orientation, SHORT, count 1
        0, static_cast<unsigned char>(orientation), 0, 0,
        0, 0, 0, 0,                                   // no next IFD
    };
    QByteArray segment("\xFF\xE1", 2);
    const int length = static_cast<int>(sizeof payload) + 2;
    segment.append(static_cast<char>(length >> 8)).append(static_cast<char>(length & 0xFF));
    segment.append(reinterpret_cast<const char*>(payload), sizeof payload);
    return segment;
}

// The grid as a JPEG whose EXIF says orientation (none for 0).
QByteArray OrientedJpeg(int orientation) {
    QByteArray jpeg = chat_test::EncodeImage(GridImage(), "jpeg", 100);
    if (orientation > 0) jpeg.insert(2, ExifSegment(orientation));  // right after SOI
    return jpeg;
}

std::string Nearest(const QColor& c) {
    const std::pair<const char*, QColor> names[] = {
        {"red", Qt::red}, {"green", Qt::green}, {"blue", Qt::blue}, {"yellow", Qt::yellow}, {"white", Qt::white}};
    const char* best = "?";
    int bestDistance = 1 << 30;
    for (const auto& [name, colour] : names) {
        const int d = (c.red() - colour.red()) * (c.red() - colour.red()) +
                      (c.green() - colour.green()) * (c.green() - colour.green()) +
                      (c.blue() - colour.blue()) * (c.blue() - colour.blue());
        if (d < bestDistance) {
            bestDistance = d;
            best = name;
        }
    }
    return best;
}

// Colours of the four corner cells: top left, top right, bottom left, bottom right.
std::vector<std::string> Corners(const QImage& image) {
    const int w = image.width(), h = image.height();
    return {Nearest(image.pixelColor(8, 8)), Nearest(image.pixelColor(w - 8, 8)), Nearest(image.pixelColor(8, h - 8)),
            Nearest(image.pixelColor(w - 8, h - 8))};
}

struct OrientationRow {
    int orientation;
    QSize size;
    std::vector<std::string> corners;
};

// What the EXIF definition shows for each value, derived from where the stored first row
// and first column go (not from any library's table).
const OrientationRow kOrientationRows[] = {
    {1, {32, 48}, {"red", "green", "blue", "yellow"}},
    {2, {32, 48}, {"green", "red", "yellow", "blue"}},
    {3, {32, 48}, {"yellow", "blue", "green", "red"}},
    {4, {32, 48}, {"blue", "yellow", "red", "green"}},
    {5, {48, 32}, {"red", "blue", "green", "yellow"}},
    {6, {48, 32}, {"blue", "red", "yellow", "green"}},
    {7, {48, 32}, {"yellow", "green", "blue", "red"}},
    {8, {48, 32}, {"green", "yellow", "red", "blue"}},
};

TEST(OrientedImageTest, EveryExifOrientationLoadsUpright) {
    zumi_test::TempFolder folder("zumi-oriented");
    const QImage stored = LoadOrientedImageFromData(OrientedJpeg(0));
    ASSERT_FALSE(stored.isNull());
    for (const OrientationRow& row : kOrientationRows) {
        SCOPED_TRACE(row.orientation);
        const QByteArray jpeg = OrientedJpeg(row.orientation);
        const std::string path = folder.path() + "/o" + std::to_string(row.orientation) + ".jpg";
        std::ofstream(path, std::ios::binary).write(jpeg.constData(), jpeg.size());

        EXPECT_EQ(row.orientation == 1 ? 0 : row.orientation, ReadExifOrientation(path));
        for (const QImage& image : {LoadOrientedImage(path), LoadOrientedImageFromData(jpeg)}) {
            EXPECT_EQ(row.size, image.size());
            EXPECT_EQ(row.corners, Corners(image));
        }
        // The same turn applied by hand to the stored pixels.
        const QImage turned = ApplyExifOrientation(stored, static_cast<short>(row.orientation));
        EXPECT_EQ(row.size, turned.size());
        EXPECT_EQ(row.corners, Corners(turned));
    }
}

TEST(OrientedImageTest, UnreadableInputGivesANullPicture) {
    zumi_test::TempFolder folder("zumi-oriented");
    const std::string path = folder.path() + "/not.jpg";
    std::ofstream(path) << "not a picture";
    EXPECT_TRUE(LoadOrientedImage(path).isNull());
    EXPECT_EQ(0, ReadExifOrientation(path));
    EXPECT_TRUE(LoadOrientedImage(folder.path() + "/missing.png").isNull());
    EXPECT_TRUE(LoadOrientedImageFromData(QByteArray("GIF89a")).isNull());
    // Formats the chat does not take from outside are not decoded at all.
    const QByteArray svg("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>");
    EXPECT_TRUE(LoadOrientedImageFromData(svg).isNull());
    const QByteArray xpm = chat_test::EncodeImage(GridImage(), "xpm");
    ASSERT_FALSE(xpm.isEmpty());
    EXPECT_TRUE(LoadOrientedImageFromData(xpm).isNull());
    QByteArray format;
    EXPECT_FALSE(LoadOrientedImageFromData(chat_test::EncodeImage(GridImage(), "bmp"), &format).isNull());
    EXPECT_EQ("bmp", format);
}

void AppendChunk(std::string& png, const char* type, const std::string& data) {
    auto be32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<char>((v >> s) & 0xFF));
    };
    be32(static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A valid all-black grey PNG of any size: tiny on disk, width x height bytes once decoded.
std::string BlackPng(uint32_t width, uint32_t height) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    for (uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<char>((v >> s) & 0xFF));
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
    AppendChunk(png, "IHDR", ihdr);
    z_stream z{};
    deflateInit(&z, Z_BEST_SPEED);
    std::string compressed;
    std::vector<unsigned char> row(width + 1, 0), out(1 << 16);
    for (uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = last ? nullptr : row.data();
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        int result = Z_OK;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
        } while (last ? result == Z_OK : z.avail_out == 0);
    }
    deflateEnd(&z);
    AppendChunk(png, "IDAT", compressed);
    AppendChunk(png, "IEND", "");
    return png;
}

TEST(OrientedImageTest, PicturesBeyondTheLimitsAreRefusedBeforeDecoding) {
    struct Row {
        uint32_t width, height;
        bool decoded;
    } rows[] = {
        {20000000, 1, false},  // a side far beyond 16384
        {16385, 2, false},
        {6400, 6400, false},   // 40.96 megapixels
        {16384, 2, true},
        {6000, 6000, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        zumi_test::LogCapture log;
        const QImage image = LoadOrientedImageFromData(QByteArray::fromStdString(BlackPng(row.width, row.height)));
        EXPECT_EQ(row.decoded, !image.isNull());
        EXPECT_EQ(!row.decoded, log.Has("refused before decoding"));
    }
}

}  // namespace
