/*
 * Checks that an SVG file becomes a pixmap of the right pixel size and colours, and that a bad
 * file still gives a usable, empty one. The fixture writes a small icon to a temporary directory,
 * and its tests render from there by path. Recolouring and size rounding are also tested directly,
 * without a file.
 */
#include "Windows/QtGUI/SvgPixmap.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "QtTestApplication.h"

namespace {
// Left half: a path without fill (black by default); right half: a circle in blue.
const char kIcon[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 20 10\" width=\"20\" height=\"10\">"
    "<g><path d=\"M0 0 H10 V10 H0 Z\"/></g>"
    "<path d=\"M0 0 H20\" fill=\"none\" stroke=\"none\"/>"
    "<circle cx=\"15\" cy=\"5\" r=\"5\" fill=\"#0000ff\"/></svg>";

class SvgPixmapTest : public QtTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath("icon.svg").toStdString();
        QFile f(QString::fromStdString(path_));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // No close is needed here: the QFile closes when SetUp returns, which flushes the icon to
        // disk before a test reads it.
        f.write(kIcon);
    }
    // Deletes the directory and its files when the fixture is destroyed, so path_ is valid only
    // during its own test.
    QTemporaryDir dir_;
    std::string path_;
};

TEST_F(SvgPixmapTest, RendersAtDevicePixelRatio) {
    // Pixel sizes are rounded to whole pixels: 18 * 1.25 = 22.5 gives 23. Going back, 23 / 1.25 =
    // 18.4, which is why the size check below rounds with toSize().
    struct Case { QSize size; double ratio; QSize pixels; } cases[] = {
        {{16, 16}, 1.0, {16, 16}}, {{16, 16}, 2.0, {32, 32}}, {{18, 18}, 1.25, {23, 23}}, {{20, 10}, 1.5, {30, 15}},
    };
    for (const Case& c : cases) {
        QPixmap pixmap = LoadSvgPixmap(path_, c.size, c.ratio);
        EXPECT_EQ(pixmap.size(), c.pixels);
        EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), c.ratio);
        EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), c.size);
    }
    // Ratio 0 takes the application's.
    EXPECT_DOUBLE_EQ(LoadSvgPixmap(path_, {8, 8}, 0).devicePixelRatio(), qApp->devicePixelRatio());
}

TEST_F(SvgPixmapTest, DrawsTheIconAndRecoloursOnlyPaths) {
    // The 20 x 10 view box is drawn at twice its size, so the circle has its centre at (30, 10)
    // and a radius of 10. The corner pixel (39, 0) lies outside it and must stay transparent.
    const QImage plain = LoadSvgPixmap(path_, {40, 20}, 1).toImage();
    EXPECT_EQ(plain.pixelColor(5, 10), QColor(Qt::black));
    EXPECT_EQ(plain.pixelColor(30, 10), QColor(Qt::blue));
    EXPECT_EQ(plain.pixelColor(39, 0).alpha(), 0);

    const QImage red = RenderSvgToPixmap(path_, "#ff0000", {40, 20}, 1).toImage();
    EXPECT_EQ(red.pixelColor(5, 10), QColor(Qt::red));   // nested path without fill gets the colour
    EXPECT_EQ(red.pixelColor(30, 10), QColor(Qt::blue));  // the circle keeps its own
}

TEST(SvgRecolour, NoneStaysNoneOthersGetTheColour) {
    const QByteArray out = RecolourSvg(
        "<svg><path fill=\"none\"/><path fill=\"#123\"/><rect fill=\"#123\"/></svg>", "path", "fill", "white");
    EXPECT_TRUE(out.contains("<path fill=\"none\"/>")) << out.constData();
    EXPECT_TRUE(out.contains("<path fill=\"white\"/>")) << out.constData();
    EXPECT_TRUE(out.contains("<rect fill=\"#123\"/>")) << out.constData();
    // Markup that cannot be parsed gives an empty array, not a partly recoloured document.
    EXPECT_TRUE(RecolourSvg("<svg><path", "path", "fill", "red").isEmpty());
}

TEST_F(SvgPixmapTest, MissingOrBrokenFileGivesTransparentPixmap) {
    QFile broken(dir_.filePath("broken.svg"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<svg><path");
    // This object lives until the test ends, so without the close the bytes could still be
    // buffered when the renderer opens the file.
    broken.close();
    for (const std::string& p : {dir_.filePath("missing.svg").toStdString(), broken.fileName().toStdString()}) {
        const QImage image = RenderSvgToPixmap(p, "red", {10, 10}, 1).toImage();
        // Stops the test on a wrong size, since the loop below reads pixels at fixed coordinates.
        ASSERT_EQ(image.size(), QSize(10, 10));
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) ASSERT_EQ(image.pixelColor(x, y).alpha(), 0);
    }
}

// Halves go outward on both sides of zero: 4.5 becomes 5 and -4.5 becomes -5.
TEST(SvgScaleSize, RoundsHalfAwayFromZero) {
    EXPECT_EQ(ScaleSize({18, 18}, 1.25), QSize(23, 23));
    EXPECT_EQ(ScaleSize({10, 3}, 1.5), QSize(15, 5));
    EXPECT_EQ(ScaleSize({-3, 3}, 1.5), QSize(-5, 5));
}
}  // namespace
