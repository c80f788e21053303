// The settings pages' camera preview: the newest frame at its own proportions with black bars
// exactly where they belong, black before any frame, after a clear and while blanked, and a
// size signal on the first paint of each new frame size.
#include <QImage>
#include <QSignalSpy>
#include <cstdlib>
#include <vector>

#include "../QtGUI/QtGUITestSupport.h"
#include "Windows/avsetup/AVSetupVideoWidget.h"

namespace {

using AVSetupPreview = QtGUIFixture;

// A solid frame through the back buffer and a swap, as the core's preview writes one.
void PutPreviewFrame(AVSetupVideoWidget& preview, int w, int h, QRgb colour) {
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, colour);
    ZumiQtVideoBufferInterface* buffer = preview.GetVideoBuffer();
    ZumiQtImageBufferInterface* back = buffer->GetBackBuffer();
    ASSERT_TRUE(back->SetFrame({reinterpret_cast<const uint8_t*>(pixels.data())}, {w * 4}, w, h, kFrameARGB, 0));
    buffer->ReleaseBuffer(back);
    buffer->SwapBuffer(back);
}

bool PreviewNear(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 && std::abs(qBlue(a) - qBlue(b)) <= 2;
}

QImage PreviewPicture(AVSetupVideoWidget& preview) {
    return preview.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Every pixel of the inclusive rectangle is black (or, with `frame`, the frame's colour).
::testing::AssertionResult PreviewFilled(const QImage& image, QRect r, QRgb colour) {
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (!PreviewNear(image.pixel(x, y), colour))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << std::hex << image.pixel(x, y);
    return ::testing::AssertionSuccess();
}

TEST_F(AVSetupPreview, FrameKeepsItsProportionsWithBlackBars) {
    const QRgb picture = qRgb(40, 160, 90);
    const QRgb black = qRgb(0, 0, 0);
    const struct {
        QSize widget, frame;
        QRect frameArea;             // inclusive corners
        std::vector<QRect> bars;     // inclusive corners
    } cases[] = {
        {{320, 240}, {640, 480}, QRect(QPoint(0, 0), QPoint(319, 239)), {}},
        {{400, 240}, {640, 480}, QRect(QPoint(40, 0), QPoint(359, 239)),
         {QRect(QPoint(0, 0), QPoint(39, 239)), QRect(QPoint(360, 0), QPoint(399, 239))}},
        {{320, 300}, {320, 240}, QRect(QPoint(0, 30), QPoint(319, 269)),
         {QRect(QPoint(0, 0), QPoint(319, 29)), QRect(QPoint(0, 270), QPoint(319, 299))}},
        {{300, 300}, {1280, 720}, QRect(QPoint(0, 66), QPoint(299, 233)),
         {QRect(QPoint(0, 0), QPoint(299, 65)), QRect(QPoint(0, 234), QPoint(299, 299))}},
        // Aspects within 0.01 of each other: the whole widget, slightly stretched.
        {{400, 226}, {1280, 720}, QRect(QPoint(0, 0), QPoint(399, 225)), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.frame.width()) + "x" + std::to_string(c.frame.height()) + " in " +
                     std::to_string(c.widget.width()) + "x" + std::to_string(c.widget.height()));
        AVSetupVideoWidget* preview = nullptr;
        OnQt([&] {
            preview = new AVSetupVideoWidget;
            preview->resize(c.widget);
            PutPreviewFrame(*preview, c.frame.width(), c.frame.height(), picture);
        });
        OnQt([&] {  // the swap posted before this closure has run
            const QImage image = PreviewPicture(*preview);
            ASSERT_EQ(image.size(), c.widget);
            EXPECT_TRUE(PreviewFilled(image, c.frameArea, picture));
            for (const QRect& bar : c.bars) EXPECT_TRUE(PreviewFilled(image, bar, black));
            EXPECT_EQ(preview->LastFrameSize(), c.frame);
            delete preview;
        });
    }
}

TEST_F(AVSetupPreview, BlackWithoutFrameAfterClearAndWhileBlankedAndSizeSignalOncePerNewSize) {
    const QRgb picture = qRgb(200, 30, 30);
    const QRgb black = qRgb(0, 0, 0);
    AVSetupVideoWidget* preview = nullptr;
    std::unique_ptr<QSignalSpy> sizes;
    const QRect whole(0, 0, 320, 240);
    OnQt([&] {
        preview = new AVSetupVideoWidget;
        EXPECT_EQ(preview->objectName(), "AVSetupVideoWidget");
        EXPECT_EQ(preview->windowTitle(), "Form");
        preview->resize(320, 240);
        sizes = std::make_unique<QSignalSpy>(preview, &AVSetupVideoWidget::VideoSizeChanged);
        EXPECT_TRUE(PreviewFilled(PreviewPicture(*preview), whole, black)) << "before any frame";
        EXPECT_EQ(sizes->count(), 0);
        PutPreviewFrame(*preview, 640, 480, picture);
    });
    OnQt([&] {
        EXPECT_TRUE(PreviewFilled(PreviewPicture(*preview), whole, picture));
        PreviewPicture(*preview);  // the same size again: no second signal
        ASSERT_EQ(sizes->count(), 1);
        EXPECT_EQ(sizes->at(0).at(0).toSize(), QSize(640, 480));

        // Blanked: black whatever the buffer holds, and no frame size read.
        preview->blanked = true;
        preview->GetVideoBuffer()->Clear();
        PutPreviewFrame(*preview, 1280, 720, picture);
    });
    OnQt([&] {
        EXPECT_TRUE(PreviewFilled(PreviewPicture(*preview), whole, black)) << "blanked";
        EXPECT_EQ(preview->LastFrameSize(), QSize(640, 480));
        EXPECT_EQ(sizes->count(), 1);
        preview->blanked = false;
        PreviewPicture(*preview);
        ASSERT_EQ(sizes->count(), 2);
        EXPECT_EQ(sizes->at(1).at(0).toSize(), QSize(1280, 720));

        // A cleared buffer paints black, and the next frame is announced again.
        preview->GetVideoBuffer()->Clear();
        EXPECT_TRUE(PreviewFilled(PreviewPicture(*preview), whole, black)) << "after a clear";
        EXPECT_EQ(preview->LastFrameSize(), QSize(0, 0));
        PutPreviewFrame(*preview, 1280, 720, picture);
    });
    OnQt([&] {
        PreviewPicture(*preview);
        EXPECT_EQ(sizes->count(), 3);
        sizes.reset();
        delete preview;
    });
}

}  // namespace
