#include "Windows/QtGUI/ZumiQtVideoBuffer.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "QtGUITestSupport.h"
#include "Windows/QtGUI/CQtWindow.h"

namespace {
// 2x2 ARGB picture: red, green / blue, white (bytes blue, green, red, alpha).
std::vector<uint8_t> Argb2x2() {
    return {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
}

QRgb Px(ZumiQtImageBufferInterface& b, int x, int y) { return b.GetImage().pixel(x, y) & 0xFFFFFF; }

TEST(QtSoftwareBuffer, ArgbFlipAndMirror) {
    const std::vector<uint8_t> argb = Argb2x2();
    struct Case { int flags; QRgb topLeft, topRight, bottomLeft, bottomRight; } cases[] = {
        {0, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF},
        {kFrameFlipVertical, 0x0000FF, 0xFFFFFF, 0xFF0000, 0x00FF00},
        {kFrameMirror, 0x00FF00, 0xFF0000, 0xFFFFFF, 0x0000FF},
        {kFrameFlipVertical | kFrameMirror, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000},  // 180 degrees
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        QtSoftwareBuffer buffer;
        ASSERT_TRUE(buffer.SetFrame({argb.data()}, {8}, 2, 2, kFrameARGB, c.flags));
        EXPECT_EQ(Px(buffer, 0, 0), c.topLeft);
        EXPECT_EQ(Px(buffer, 1, 0), c.topRight);
        EXPECT_EQ(Px(buffer, 0, 1), c.bottomLeft);
        EXPECT_EQ(Px(buffer, 1, 1), c.bottomRight);
    }
}

TEST(QtSoftwareBuffer, Rgb24WithPaddedStrideAndMirror) {
    // 3x2, stride 12 (3 padding bytes), bytes blue, green, red.
    std::vector<uint8_t> rgb(24, 0xEE);
    auto put = [&](int x, int y, QRgb c) {
        uint8_t* p = &rgb[y * 12 + x * 3];
        p[0] = qBlue(c); p[1] = qGreen(c); p[2] = qRed(c);
    };
    put(0, 0, 0x102030); put(1, 0, 0x405060); put(2, 0, 0x708090);
    put(0, 1, 0xA0B0C0); put(1, 1, 0xD0E0F0); put(2, 1, 0x010203);
    QtSoftwareBuffer buffer;
    ASSERT_TRUE(buffer.SetFrame({rgb.data()}, {12}, 3, 2, kFrameRGB24, 0));
    EXPECT_EQ(Px(buffer, 0, 0), 0x102030u);
    EXPECT_EQ(Px(buffer, 2, 1), 0x010203u);
    ASSERT_TRUE(buffer.SetFrame({rgb.data()}, {12}, 3, 2, kFrameRGB24, kFrameMirror));
    EXPECT_EQ(Px(buffer, 0, 0), 0x708090u);
    EXPECT_EQ(Px(buffer, 2, 1), 0xA0B0C0u);
}

TEST(QtSoftwareBuffer, YuvFormatsAtOddSizes) {
    struct Case { int format; int width, height; } cases[] = {
        {kFrameI420, 4, 2}, {kFrameI420, 3, 3}, {kFrameI420, 1, 1}, {kFrameI444, 3, 3}, {kFrameI444, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.width << "x" << c.height);
        const int cw = c.format == kFrameI420 ? (c.width + 1) / 2 : c.width;
        const int ch = c.format == kFrameI420 ? (c.height + 1) / 2 : c.height;
        // Left column black, everything else white (limited range: 16 and 235), grey chroma.
        std::vector<uint8_t> y(c.width * c.height, 235), u(cw * ch, 128), v(cw * ch, 128);
        for (int row = 0; row < c.height; ++row) y[row * c.width] = 16;
        QtSoftwareBuffer buffer;
        ASSERT_TRUE(buffer.SetFrame({y.data(), u.data(), v.data()}, {c.width, cw, cw}, c.width, c.height, c.format,
                                    kFrameMirror));
        EXPECT_EQ(buffer.GetSize(), QSize(c.width, c.height));
        // Mirrored: the black column is now on the right.
        EXPECT_LE(qRed(buffer.GetImage().pixel(c.width - 1, 0)), 2);
        if (c.width > 1) {
            EXPECT_GE(qRed(buffer.GetImage().pixel(0, c.height - 1)), 253);
        }
    }
}

// Feeds drawn scaled by one thread share the thread's pictures on the way, each keeping only its
// own picture of the drawn size: made smaller as I420 when drawn at about half the frame's width
// or less, or at exactly three quarters (a mirrored one, the self view, drawn at half the
// frame's width or less mirrored at the drawn size into a second such picture), any other
// through ARGB of the frame's size. Both ways give the same picture, upright, flipped or
// mirrored.
TEST(QtSoftwareBuffer, ScaledFeedsOfOneThreadShareItsPicturesOnTheWay) {
    constexpr int w = 640, h = 360;
    // Left half black, right half white (limited range), grey chroma.
    std::vector<uint8_t> y(w * h, 235), u(w / 2 * h / 2, 128), v(w / 2 * h / 2, 128);
    for (int row = 0; row < h; ++row) std::memset(y.data() + row * w, 16, w / 2);
    // Top quarter of the rows mid grey, to tell up from down.
    for (int row = 0; row < h / 4; ++row) std::memset(y.data() + row * w, 128, w);
    struct Case {
        const char* name;
        int flags;
        QSize drawn;
        size_t scratch;  // what the thread keeps for it
        bool mirrored, flipped;
    } cases[] = {
        {"smaller", 0, QSize(320, 180), 320 * 180 * 3 / 2, false, false},
        {"smaller, flipped", kFrameFlipVertical, QSize(320, 180), 320 * 180 * 3 / 2, false, true},
        {"smaller, mirrored", kFrameMirror, QSize(320, 180), 2 * 320 * 180 * 3 / 2, true, false},
        {"smaller, mirrored and flipped", kFrameMirror | kFrameFlipVertical, QSize(320, 180), 2 * 320 * 180 * 3 / 2,
         true, true},
        {"a little over half", 0, QSize(352, 198), size_t(w) * h * 4, false, false},
        {"a little smaller", 0, QSize(560, 315), size_t(w) * h * 4, false, false},
        {"a little smaller, flipped", kFrameFlipVertical, QSize(560, 315), size_t(w) * h * 4, false, true},
        {"three quarters", 0, QSize(480, 270), 480 * 270 * 3 / 2, false, false},
        {"three quarters, flipped", kFrameFlipVertical, QSize(480, 270), 480 * 270 * 3 / 2, false, true},
        {"a little under half", 0, QSize(304, 171), 304 * 171 + 2 * 152 * 86, false, false},
        {"a little smaller, mirrored", kFrameMirror, QSize(480, 270), size_t(w) * h * 4, true, false},
        {"larger, mirrored", kFrameMirror, QSize(960, 540), size_t(w) * h * 4, true, false},
        {"larger", 0, QSize(960, 540), size_t(w) * h * 4, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A thread of its own, whose pictures start empty.
        std::thread([&] {
            std::vector<std::unique_ptr<QtSoftwareBuffer>> feeds;
            for (int i = 0; i < 6; ++i) {
                feeds.push_back(std::make_unique<QtSoftwareBuffer>());
                ASSERT_TRUE(feeds.back()->SetFrameScaled({y.data(), u.data(), v.data()}, {w, w / 2, w / 2}, w, h,
                                                         kFrameI420, c.flags, c.drawn));
            }
            EXPECT_EQ(QtSoftwareBuffer::ConversionBytesOfThisThread(), c.scratch);
            const int W = c.drawn.width(), H = c.drawn.height();
            for (const auto& feed : feeds) {
                ASSERT_EQ(feed->GetSize(), c.drawn);
                EXPECT_EQ(feed->GetSourceSize(), QSize(w, h));
                const QImage& image = feed->GetImage();
                const int left = qRed(image.pixel(W / 20, H / 2)), right = qRed(image.pixel(W - W / 20, H / 2));
                EXPECT_LE(c.mirrored ? right : left, 5) << "black on the frame's left";
                EXPECT_GE(c.mirrored ? left : right, 250) << "white on the frame's right";
                const int x = c.mirrored ? W / 20 : W - W / 20;  // on the white half
                const int top = qRed(image.pixel(x, H / 20)), bottom = qRed(image.pixel(x, H - H / 20));
                const int grey = c.flipped ? bottom : top, white = c.flipped ? top : bottom;
                EXPECT_GT(grey, 100) << "grey on the frame's top";
                EXPECT_LT(grey, 160);
                EXPECT_GE(white, 250);
            }
        }).join();
    }
}

TEST(QtSoftwareBuffer, RejectsWhatItCannotConvert) {
    const std::vector<uint8_t> argb = Argb2x2();
    QtSoftwareBuffer buffer;
    EXPECT_FALSE(buffer.SetFrame({argb.data()}, {8}, 2, 2, 4, 0));   // unknown format
    EXPECT_FALSE(buffer.SetFrame({argb.data()}, {8}, 2, 2, -1, 0));
    EXPECT_FALSE(buffer.SetFrame({argb.data()}, {8}, 0, 2, kFrameARGB, 0));
    EXPECT_FALSE(buffer.SetFrame({argb.data()}, {8}, 2, -2, kFrameARGB, 0));
    EXPECT_FALSE(buffer.SetFrame({argb.data()}, {4}, 2, 2, kFrameARGB, 0));  // stride shorter than a row
    EXPECT_FALSE(buffer.SetFrame({argb.data()}, {8}, 2, 2, kFrameI420, 0));  // planes missing
    EXPECT_FALSE(buffer.SetFrame({nullptr}, {8}, 2, 2, kFrameARGB, 0));
    // A width whose row length does not fit in an int, drawn small: the row it claims is far
    // longer than the stride given, whatever a 32-bit product of the two says.
    EXPECT_FALSE(buffer.SetFrameScaled({argb.data()}, {8}, 1 << 29, 1, kFrameARGB, 0, QSize(2, 1)));
    EXPECT_FALSE(buffer.SetFrameScaled({argb.data()}, {8}, 715827883, 1, kFrameRGB24, 0, QSize(2, 1)));
    EXPECT_EQ(buffer.GetSize(), QSize(0, 0));

    ASSERT_TRUE(buffer.SetFrame({argb.data()}, {8}, 2, 2, kFrameARGB, 0));
    ASSERT_TRUE(buffer.SetFrame({argb.data()}, {8}, 1, 2, kFrameARGB, 0));  // size change replaces the image
    EXPECT_EQ(buffer.GetSize(), QSize(1, 2));
    buffer.Clear();
    EXPECT_EQ(buffer.GetSize(), QSize(0, 0));
}

// A player that counts refreshes.
class CountingPlayer : public QtVideoPlayer {
public:
    int refreshes = 0;
    void Refresh() override { ++refreshes; }
    bool IsVisible() override { return true; }
};

using VideoBufferTest = QtGUIFixture;

TEST_F(VideoBufferTest, SwapRunsOnGuiThreadAndRefreshes) {
    CountingPlayer player;
    auto* video = player.GetVideoBuffer();
    ASSERT_EQ(GetOrCreateVideoBuffer(&player).get(), video);
    const std::vector<uint8_t> argb = Argb2x2();

    ZumiQtImageBufferInterface* back = video->GetBackBuffer();
    EXPECT_TRUE(back->IsLocked());
    ASSERT_TRUE(back->SetFrame({argb.data()}, {8}, 2, 2, kFrameARGB, 0));
    video->ReleaseBuffer(back);
    EXPECT_FALSE(back->IsLocked());
    HoldQtThread();
    video->SwapBuffer(back);
    video->SwapBuffer(back);  // the second request is overtaken and changes nothing
    EXPECT_EQ(player.refreshes, 0);
    ReleaseQtThread();
    EXPECT_EQ(player.refreshes, 2);

    ZumiQtImageBufferInterface* front = video->GetFrontBuffer();
    EXPECT_EQ(front, back);
    EXPECT_EQ(front->GetSize(), QSize(2, 2));
    video->ReleaseBuffer(front);

    video->Clear();
    front = video->GetFrontBuffer();
    EXPECT_EQ(front->GetSize(), QSize(0, 0));
    video->ReleaseBuffer(front);
}

TEST_F(VideoBufferTest, SwapPostedBeforePlayerDiesRunsSafely) {
    std::shared_ptr<ZumiQtVideoBuffer> held;
    HoldQtThread();
    {
        CountingPlayer player;
        held = GetOrCreateVideoBuffer(&player);
        ZumiQtImageBufferInterface* back = held->GetBackBuffer();
        held->ReleaseBuffer(back);
        held->SwapBuffer(back);
    }
    std::weak_ptr<ZumiQtVideoBuffer> weak = held;
    held.reset();  // only the posted swap keeps the buffer now
    EXPECT_FALSE(weak.expired());
    ReleaseQtThread();
    EXPECT_TRUE(weak.expired());
}

// A window answering interface queries for its video player.
class VideoWindow : public CQtWindow, public QtVideoPlayer {
public:
    void* QueryInterface(const std::type_index& type) override {
        return type == std::type_index(typeid(IUIVideoPlayer)) ? static_cast<IUIVideoPlayer*>(this) : nullptr;
    }
    void Refresh() override {}
    bool IsVisible() override { return true; }
};

TEST_F(VideoBufferTest, WindowBufferFoundByWindowId) {
    OnQt([] {
        int id;
        {
            VideoWindow window;
            id = window.WindowId();
            EXPECT_GE(id, 1234);
            EXPECT_EQ(GetWindowVideoPlayer(id), static_cast<IUIVideoPlayer*>(&window));
            EXPECT_EQ(GetWindowVideoBuffer(id).get(), window.GetVideoBuffer());
            EXPECT_EQ(GetWindowVideoBuffer(99), nullptr);
        }
        EXPECT_EQ(GetWindowVideoBuffer(id), nullptr);  // a frame after the window died is dropped
    });
    QtGUI::Instance()->StopService();
    EXPECT_EQ(GetWindowVideoBuffer(1234), nullptr);  // no service runs
}
}  // namespace
