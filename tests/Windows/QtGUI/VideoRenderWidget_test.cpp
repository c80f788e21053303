// The video canvas: proportions kept with exactly black bars, the placeholder, overlays,
// and a frame already sized for the canvas drawn without scaling it again.
#include <QImage>
#include <QScopeGuard>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "ApplicationLayer/Config/Local/zumiInstallSettings.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "Platform/Clock.h"
#include "QtGUITestSupport.h"
#include "Windows/QtGUI/VideoRenderWidget.h"

namespace {

using VideoRenderCanvas = QtGUIFixture;

// Writes a solid ARGB frame through the back buffer and swaps, as a producer does.
void PutFrame(VideoRenderWidget& canvas, int w, int h, QRgb colour, QSize picture = QSize()) {
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, colour);
    ZumiQtVideoBufferInterface* buffer = canvas.GetVideoBuffer();
    ZumiQtImageBufferInterface* back = buffer->GetBackBuffer();
    ASSERT_TRUE(back->SetFrameScaled({reinterpret_cast<const uint8_t*>(pixels.data())}, {w * 4}, w, h, kFrameARGB, 0,
                                     picture));
    buffer->ReleaseBuffer(back);
    buffer->SwapBuffer(back);
}

// Scaling may round a channel by one.
bool NearColour(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 && std::abs(qBlue(a) - qBlue(b)) <= 2;
}

int CountRows(const QImage& image, QRgb colour, bool wholeRow) {
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
        int hits = 0;
        for (int x = 0; x < image.width(); ++x) hits += NearColour(image.pixel(x, y), colour);
        rows += wholeRow ? hits == image.width() : hits > 0;
    }
    return rows;
}

TEST_F(VideoRenderCanvas, LetterboxAndPillarboxBarsAreExactlyBlack) {
    const QRgb picture = qRgb(40, 160, 90);
    const struct {
        QSize widget;
        QSize frame;
        int blackColumnsLeft;  // pillarbox
        int blackRowsTop;      // letterbox
        int wholeBlackRows;
    } cases[] = {
        {{800, 300}, {640, 480}, 200, 0, 0},     // dw = 400, o = 200
        {{400, 400}, {1280, 720}, 0, 87, 175},   // dh = 225, o = 87: 87 rows above, 88 below
        {{400, 300}, {640, 479}, 0, 0, 0},       // within 0.01 of the widget: no bars
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame.width());
        VideoRenderWidget* canvas = nullptr;
        OnQt([&] {
            canvas = new VideoRenderWidget;
            canvas->SetBorderColor("");
            canvas->resize(c.widget);
            canvas->show();
            PutFrame(*canvas, c.frame.width(), c.frame.height(), picture);
        });
        // The swap was posted before this closure, so it has run.
        OnQt([&] {
            const QImage image = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(image.size(), c.widget);
            const QRgb black = qRgb(0, 0, 0);
            EXPECT_EQ(CountRows(image, black, true), c.wholeBlackRows);
            if (c.blackRowsTop) {
                for (int y = 0; y < c.blackRowsTop; ++y)
                    for (int x = 0; x < image.width(); ++x) ASSERT_EQ(image.pixel(x, y), black) << x << "," << y;
                EXPECT_TRUE(NearColour(image.pixel(200, c.blackRowsTop), picture));
                EXPECT_TRUE(NearColour(image.pixel(200, c.blackRowsTop + 224), picture));
                EXPECT_EQ(image.pixel(200, c.blackRowsTop + 225), black);
            }
            if (c.blackColumnsLeft) {
                for (int y = 0; y < image.height(); ++y) {
                    ASSERT_EQ(image.pixel(c.blackColumnsLeft - 1, y), black);
                    ASSERT_TRUE(NearColour(image.pixel(c.blackColumnsLeft, y), picture));
                    ASSERT_TRUE(NearColour(image.pixel(c.blackColumnsLeft + 399, y), picture));
                    ASSERT_EQ(image.pixel(c.blackColumnsLeft + 400, y), black);
                    ASSERT_EQ(image.pixel(0, y), black);
                    ASSERT_EQ(image.pixel(image.width() - 1, y), black);
                }
            }
            if (!c.blackRowsTop && !c.blackColumnsLeft) {
                EXPECT_EQ(CountRows(image, picture, true), image.height());
            }
            EXPECT_EQ(canvas->VideoSize(), c.frame);
            delete canvas;
        });
    }
}

// A picture too narrow (or too flat) for one column (or row) of the canvas leaves the canvas
// all black: it paints opaquely, so a canvas left unpainted would keep whatever was there.
TEST_F(VideoRenderCanvas, APictureThinnerThanOnePixelOfTheCanvasLeavesItBlack) {
    const QRgb picture = qRgb(40, 160, 90), stale = qRgb(250, 0, 0);
    const struct {
        QSize frame;
        bool drawn;
    } cases[] = {
        {{2, 1000}, false},  // dw = trunc(300 * 0.002) = 0
        {{1000, 2}, false},  // dh = trunc(800 / 500) = 1: one row of picture between the bars
        {{640, 480}, true},  // control: an ordinary picture with bars
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame.width());
        VideoRenderWidget* canvas = nullptr;
        OnQt([&] {
            canvas = new VideoRenderWidget;
            canvas->SetBorderColor("");
            canvas->resize(800, 300);
            canvas->show();
            PutFrame(*canvas, c.frame.width(), c.frame.height(), picture);
        });
        OnQt([&] {
            QImage image(800, 300, QImage::Format_RGB32);
            image.fill(stale);
            canvas->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
            EXPECT_EQ(CountRows(image, stale, false), 0);
            EXPECT_TRUE(NearColour(image.pixel(0, 0), qRgb(0, 0, 0)));
            if (c.drawn) EXPECT_TRUE(NearColour(image.pixel(400, 150), picture));
            delete canvas;
        });
    }
}

TEST_F(VideoRenderCanvas, AFramePresizedForTheCanvasIsDrawnWithoutScalingAgain) {
    OnQt([&] {
        VideoRenderWidget canvas;
        canvas.resize(400, 300);
        canvas.show();
        auto buffer = GetOrCreateVideoBuffer(&canvas);
        const QSize picture = buffer->PictureSizeFor(QSize(1280, 720));
        EXPECT_EQ(picture, QSize(400, 225) * canvas.devicePixelRatioF());
        PutFrame(canvas, 1280, 720, qRgb(200, 10, 10), picture);
        QCoreApplication::processEvents();
        (void)canvas.grab();
        EXPECT_EQ(canvas.CacheScaleCount(), 0);
        EXPECT_EQ(canvas.VideoSize(), QSize(1280, 720)) << "the frame's own size sets the proportions";
        EXPECT_FLOAT_EQ(canvas.AspectRatio(), 1280.0f / 720.0f);
        PutFrame(canvas, 1280, 720, qRgb(200, 10, 10));
        QCoreApplication::processEvents();
        (void)canvas.grab();
        EXPECT_EQ(canvas.CacheScaleCount(), 1) << "a frame at its own size is scaled while painting";
    });
}

// A picture four times its frame's size (a zoomed share): painted in part, that part shows
// the frame's quarters where they belong; scaled only where painted, no cache of the whole is
// built. The control: without it, the whole picture is scaled into the cache.
TEST_F(VideoRenderCanvas, APictureLargerThanItsFrameIsScaledOnlyWherePaintedWhenAskedTo) {
    const QRgb quarters[4] = {qRgb(220, 30, 30), qRgb(30, 200, 30), qRgb(30, 30, 220), qRgb(240, 240, 240)};
    for (const bool partOnly : {true, false}) {
        SCOPED_TRACE(partOnly ? "painted part only" : "whole picture cached");
        OnQt([&] {
            VideoRenderWidget canvas;
            canvas.SetBorderColor("");
            canvas.SetScalesPaintedPartOnly(partOnly);
            canvas.resize(1600, 1200);
            canvas.show();
            const int w = 400, h = 300;
            std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) pixels[size_t(y) * w + x] = quarters[(x >= w / 2) + 2 * (y >= h / 2)];
            ZumiQtVideoBufferInterface* buffer = canvas.GetVideoBuffer();
            ZumiQtImageBufferInterface* back = buffer->GetBackBuffer();
            ASSERT_TRUE(back->SetFrameScaled({reinterpret_cast<const uint8_t*>(pixels.data())}, {w * 4}, w, h,
                                             kFrameARGB, 0, QSize()));
            buffer->ReleaseBuffer(back);
            buffer->SwapBuffer(back);
            QCoreApplication::processEvents();
            // The middle 200 x 200 of the canvas, where the four quarters meet.
            const QImage part = canvas.grab(QRect(700, 500, 200, 200)).toImage().convertToFormat(QImage::Format_RGB32);
            const qreal dpr = part.devicePixelRatio();
            for (int q = 0; q < 4; ++q) {
                const QPoint at(int(((q % 2) ? 150 : 50) * dpr), int(((q / 2) ? 150 : 50) * dpr));
                EXPECT_TRUE(NearColour(part.pixel(at), quarters[q])) << q << " " << std::hex << part.pixel(at);
            }
            EXPECT_EQ(canvas.CacheScaleCount(), partOnly ? 0 : 1);
        });
    }
}

TEST_F(VideoRenderCanvas, WithoutVideoThePlaceholderOrGreyShowsAndNoSizeIsReported) {
    OnQt([&] {
        // Without the welcome picture (the deployment hides the logo over video).
        ZumiRuntimeSettings::Instance().videoLogo = true;
        VideoRenderWidget canvas;
        ZumiRuntimeSettings::Instance().videoLogo = false;
        canvas.SetBorderColor("");
        canvas.resize(120, 90);
        int sizes = 0;
        QObject::connect(&canvas, &VideoRenderWidget::VideoSizeChanged, [&] { ++sizes; });
        const QImage grey = canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(grey.pixel(60, 45), qRgb(127, 127, 127));
        EXPECT_EQ(sizes, 0);
        QImage placeholder(40, 30, QImage::Format_RGB32);
        placeholder.fill(qRgb(10, 20, 200));
        canvas.SetPlaceholderImage(placeholder);
        EXPECT_TRUE(NearColour(canvas.grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(60, 45), qRgb(10, 20, 200)));
    });
}

TEST_F(VideoRenderCanvas, OverlaysAnchorAtTheirEdgesAndABoxOfZeroIsThePictureSize) {
    OnQt([&] {
        VideoRenderWidget canvas;
        canvas.SetBorderColor("");
        canvas.SetPlaceholderImage(QImage());  // the grey face around the mark
        canvas.resize(100, 80);
        QImage mark(10, 6, QImage::Format_ARGB32);
        mark.fill(qRgba(0, 0, 0, 0));
        canvas.SetOverlay("watermark", 1, 1, mark, QColor(255, 0, 0), -14, -10, 0, 0);
        const QImage image = canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
        int red = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) red += image.pixel(x, y) == qRgb(255, 0, 0);
        EXPECT_EQ(red, 60) << "background exactly the picture's size";
        EXPECT_EQ(image.pixel(86, 70), qRgb(255, 0, 0));
        EXPECT_EQ(image.pixel(95, 75), qRgb(255, 0, 0));
        EXPECT_EQ(image.pixel(96, 76), qRgb(127, 127, 127));
        // Under a bar of 20 rows the bottom-anchored box sits above the bar.
        canvas.SetBottomInset(20);
        const QImage lifted = canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(lifted.pixel(86, 50), qRgb(255, 0, 0));
        EXPECT_EQ(lifted.pixel(95, 55), qRgb(255, 0, 0));
        EXPECT_EQ(lifted.pixel(95, 75), qRgb(127, 127, 127));
        EXPECT_EQ(canvas.RemoveOverlay("watermark"), 1);
        EXPECT_EQ(canvas.RemoveOverlay("watermark"), 0);
    });
}

// The canvas as it starts: the welcome picture unless the deployment hides the logo, and the
// watermark in the lower right corner when the install or the command line asks for it.
TEST_F(VideoRenderCanvas, TheWelcomePictureAndTheWatermarkFollowTheirSettings) {
    const struct {
        bool hideLogo, installMark, switchMark;
        bool welcome, mark;
    } cases[] = {
        {false, false, false, true, false},
        {true, false, false, false, false},
        {false, true, false, true, true},
        {true, false, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hideLogo) + std::to_string(c.installMark) + std::to_string(c.switchMark));
        OnQt([&] {
            ZumiRuntimeSettings::Instance().videoLogo = c.hideLogo;
            GetInstallSettings().watermark = c.installMark;
            ZumiCommandLine().watermark = c.switchMark;
            VideoRenderWidget canvas;
            ZumiRuntimeSettings::Instance().videoLogo = false;
            GetInstallSettings().watermark = ZumiCommandLine().watermark = false;
            canvas.SetBorderColor("");
            canvas.resize(480, 270);
            const QImage image = canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
            // The welcome picture: the logo's blue square left of the centre on a dark face.
            int brand = 0;
            for (int y = 100; y < 170; ++y)
                for (int x = 120; x < 240; ++x) {
                    const QRgb p = image.pixel(x, y);
                    brand += qBlue(p) > 200 && qRed(p) < 60 && qGreen(p) > 80 && qGreen(p) < 140;
                }
            EXPECT_EQ(brand > 500, c.welcome) << brand;
            EXPECT_EQ(image.pixel(20, 20), c.welcome ? qRgb(0x20, 0x20, 0x20) : qRgb(127, 127, 127));
            // The mark: its blue square 4 pixels inside the corner, nothing of it beyond.
            const QImage mark(":/images/images/video_window/watermark.png");
            ASSERT_FALSE(mark.isNull());
            const QRect at(480 - 4 - mark.width(), 270 - 4 - mark.height(), mark.width(), mark.height());
            int blue = 0, outside = 0;
            for (int y = 200; y < 270; ++y)
                for (int x = 360; x < 480; ++x) {
                    const QRgb p = image.pixel(x, y);
                    const bool bluish = qBlue(p) > qRed(p) + 40;
                    (at.contains(x, y) ? blue : outside) += bluish;
                }
            EXPECT_EQ(blue > 40, c.mark) << blue;
            EXPECT_EQ(outside, 0);
            EXPECT_EQ(canvas.RemoveOverlay("watermark"), c.mark ? 1 : 0);
        });
    }
}

// A gallery's tiles hold one welcome picture between them, and a tile whose video shows keeps
// no picture of a fade that has ended; while its placeholder shows, the scaled one stays. The
// fade runs on a clock of the test's own, so each paint falls where the case says, the fade's
// very end included.
TEST_F(VideoRenderCanvas, TilesShareTheWelcomePictureAndKeepNothingOfAnEndedFade) {
    OnQt([&] {
        ZumiRuntimeSettings::Instance().videoLogo = false;
        VideoRenderWidget first, second;
        ASSERT_FALSE(first.PlaceholderImage().isNull());
        EXPECT_EQ(first.PlaceholderImage().constBits(), second.PlaceholderImage().constBits());

        auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
        zplat::SetSteadyClockForTesting([&now] { return now; });
        const auto restore = qScopeGuard([] { zplat::SetSteadyClockForTesting(nullptr); });
        VideoRenderWidget canvas;
        canvas.SetBorderColor("");
        canvas.resize(160, 90);
        const qsizetype tile = 160 * 90 * 4;
        (void)canvas.grab();
        PutFrame(canvas, 160, 90, qRgb(200, 30, 30), QSize(160, 90));
        QCoreApplication::processEvents();
        (void)canvas.grab();
        // Muted: the placeholder fades in over the last picture, which is held until the fade
        // ends, and stays, scaled. A paint at the fade's very end ends it.
        for (const int endsAtMs : {500, 501}) {
            SCOPED_TRACE(endsAtMs);
            canvas.ShowPlaceholder(true);
            (void)canvas.grab();
            const qsizetype fading = canvas.KeptPictureBytes();
            ASSERT_GT(fading, tile);
            now += std::chrono::milliseconds(250);
            (void)canvas.grab();
            EXPECT_EQ(canvas.KeptPictureBytes(), fading) << "the fade's first picture went before its end";
            now += std::chrono::milliseconds(endsAtMs - 250);
            (void)canvas.grab();
            EXPECT_EQ(canvas.KeptPictureBytes(), fading - tile);
            // Unmuted: the video fades in over the placeholder; once it has, nothing else is kept.
            canvas.ShowPlaceholder(false);
            (void)canvas.grab();
            EXPECT_GT(canvas.KeptPictureBytes(), 0);
            now += std::chrono::milliseconds(endsAtMs);
            (void)canvas.grab();
            EXPECT_EQ(canvas.KeptPictureBytes(), 0);
            const QImage shown = canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
            EXPECT_TRUE(NearColour(shown.pixel(80, 45), qRgb(200, 30, 30)));
        }
    });
}

}  // namespace
