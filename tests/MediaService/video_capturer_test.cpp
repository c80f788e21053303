// Samples into a WebRTC track: the pool of ten buffers, still screens marked unchanged,
// bottom-up pictures read upright, planar samples gathered, frame ids.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "MediaService/zumiWebRTCVideoCapturer.h"

namespace {

struct KeepingSink : zrtc::VideoSinkInterface<zrtc::VideoFrame> {
    std::vector<zrtc::VideoFrame> frames;
    bool keep = true;
    void OnFrame(const zrtc::VideoFrame& f) override {
        if (keep)
            frames.push_back(f);
        else
            last = std::make_unique<zrtc::VideoFrame>(f.video_frame_buffer(), 0), lastRect = f.update_rect(),
            lastId = f.id(), ++count;
    }
    std::unique_ptr<zrtc::VideoFrame> last;
    std::optional<zrtc::VideoFrame::UpdateRect> lastRect;
    uint16_t lastId = 0;
    int count = 0;
};

// An RGB24 picture of w x h, every byte `value`, rows of the format's stride.
struct Picture {
    std::vector<uint8_t> bytes;
    ZumiVideoSample sample;
    Picture(int w, int h, uint8_t value, EColorFormat cs = RGB24) {
        const int stride = ZumiVideoFormat::ComputeStrides(w, cs)[0];
        bytes.assign(static_cast<size_t>(stride) * h, value);
        sample.VideoFormat()->Width = w;
        sample.VideoFormat()->Height = h;
        sample.VideoFormat()->ColorSpace = cs;
        sample.SetPlane(bytes.data(), static_cast<int32_t>(bytes.size()), stride);
    }
};

TEST(VideoCapturer, TheEleventhFrameInFlightIsDroppedUntilOneComesBack) {
    auto capturer = zrtc::make_ref_counted<ZumiWebRTCVideoCapturer>(false);
    KeepingSink sink;
    capturer->AddOrUpdateSink(&sink, {});
    Picture p(8, 8, 100);
    for (int i = 0; i < 13; ++i) capturer->PushSample(p.sample);
    EXPECT_EQ(sink.frames.size(), 10u);
    EXPECT_EQ(capturer->Pool()->ExhaustedCount(), 3);
    sink.frames.erase(sink.frames.begin());  // the encoder lets one go
    capturer->PushSample(p.sample);
    EXPECT_EQ(sink.frames.size(), 10u) << "the freed buffer carries the next frame";
    EXPECT_EQ(sink.frames.back().id(), 10) << "ids count delivered frames";
    capturer->RemoveSink(&sink);
}

TEST(VideoCapturer, AStillScreenIsMarkedUnchangedACameraNever) {
    for (bool screen : {true, false}) {
        auto capturer = zrtc::make_ref_counted<ZumiWebRTCVideoCapturer>(screen);
        KeepingSink sink;
        sink.keep = false;
        capturer->AddOrUpdateSink(&sink, {});
        Picture a(16, 8, 50), b(16, 8, 50), c(16, 8, 51), bigger(32, 8, 51), again(32, 8, 51);
        capturer->PushSample(a.sample);
        EXPECT_FALSE(sink.lastRect) << "the first frame of a capturer";
        capturer->PushSample(b.sample);
        EXPECT_EQ(sink.lastRect.has_value(), screen);
        if (screen) {
            EXPECT_TRUE(sink.lastRect->IsEmpty());
        }
        capturer->PushSample(c.sample);
        EXPECT_FALSE(sink.lastRect) << "a changed picture";
        capturer->PushSample(bigger.sample);
        EXPECT_FALSE(sink.lastRect) << "a new size";
        capturer->PushSample(again.sample);
        EXPECT_EQ(sink.lastRect.has_value(), screen) << "the new size became the reference";
        capturer->RemoveSink(&sink);
    }
}

TEST(VideoCapturer, BottomUpPicturesArriveUprightAndPlanarOnesGathered) {
    auto capturer = zrtc::make_ref_counted<ZumiWebRTCVideoCapturer>(true);
    KeepingSink sink;
    capturer->AddOrUpdateSink(&sink, {});
    // Stored bottom row first: memory's first row is black, the last white, so the picture's
    // top is white.
    Picture p(4, 2, 0);
    std::memset(p.bytes.data() + 12, 255, 12);
    p.sample.BottomUp = true;
    capturer->PushSample(p.sample);
    ASSERT_EQ(sink.frames.size(), 1u);
    auto i420 = sink.frames[0].video_frame_buffer()->ToI420();
    EXPECT_GT(i420->DataY()[0], 200) << "row 0 is the picture's top";
    EXPECT_LT(i420->DataY()[i420->StrideY()], 40);

    // I420 planes in three buffers of their own, with padded strides.
    std::vector<uint8_t> y(8 * 4, 10), u(4 * 2, 20), v(4 * 2, 30);
    ZumiVideoSample planar;
    planar.VideoFormat()->Width = 6;
    planar.VideoFormat()->Height = 4;
    planar.VideoFormat()->ColorSpace = IYUV;
    planar.SetPlanes({{y.data(), 32, 8}, {u.data(), 8, 4}, {v.data(), 8, 4}});
    capturer->PushSample(planar);
    ASSERT_EQ(sink.frames.size(), 2u);
    auto out = sink.frames[1].video_frame_buffer()->ToI420();
    EXPECT_EQ(out->StrideY(), 6);
    EXPECT_EQ(out->DataU(), out->DataY() + 24) << "back to back";
    EXPECT_EQ(out->DataV(), out->DataU() + 6);
    EXPECT_EQ(out->DataY()[23], 10);
    EXPECT_EQ(out->DataU()[5], 20);
    EXPECT_EQ(out->DataV()[5], 30);
    capturer->RemoveSink(&sink);
}

// Planes their producer keeps are taken where they are, held by the frame until the encoder
// lets it go; lent planes, and planes set again after the keeper, are copied.
TEST(VideoCapturer, KeptPlanesAreTakenWhereTheyAreAndLentOnesCopied) {
    auto capturer = zrtc::make_ref_counted<ZumiWebRTCVideoCapturer>(false);
    KeepingSink sink;
    capturer->AddOrUpdateSink(&sink, {});
    struct Case {
        const char* name;
        bool keeper, setAgain, bottomUp;
    } cases[] = {
        {"kept", true, false, false},
        {"kept, bottom row first", true, false, true},
        {"lent", false, false, false},
        {"planes set again after the keeper", true, true, false},
    };
    for (const auto& c : cases) {
        sink.frames.clear();
        // 6 x 4, rows of 8: luma rows 10, 11, 12, 13; chroma 20 and 30.
        std::vector<uint8_t> y(8 * 4), u(4 * 2, 20), v(4 * 2, 30);
        for (int r = 0; r < 4; ++r) std::memset(y.data() + r * 8, 10 + r, 8);
        auto keeper = std::make_shared<int>(0);
        ZumiVideoSample planar;
        planar.VideoFormat()->Width = 6;
        planar.VideoFormat()->Height = 4;
        planar.VideoFormat()->ColorSpace = IYUV;
        planar.BottomUp = c.bottomUp;
        planar.SetPlanes({{y.data(), 32, 8}, {u.data(), 8, 4}, {v.data(), 8, 4}});
        if (c.keeper) planar.PlanesKeeper = keeper;
        if (c.setAgain) planar.SetPlanes({{y.data(), 32, 8}, {u.data(), 8, 4}, {v.data(), 8, 4}});
        capturer->PushSample(planar);
        ASSERT_EQ(sink.frames.size(), 1u) << c.name;
        planar.SetPlanes({});
        auto out = sink.frames[0].video_frame_buffer()->ToI420();
        const bool taken = c.keeper && !c.setAgain;
        EXPECT_EQ(out->DataY() >= y.data() && out->DataY() < y.data() + y.size(), taken) << c.name;
        EXPECT_EQ(keeper.use_count() > 1, taken) << c.name << ": the frame holds the keeper";
        EXPECT_EQ(out->DataY()[0], c.bottomUp ? 13 : 10) << c.name << ": row 0 is the picture's top";
        EXPECT_EQ(out->DataY()[out->StrideY()], c.bottomUp ? 12 : 11) << c.name;
        EXPECT_EQ(out->DataU()[0], 20) << c.name;
        EXPECT_EQ(out->DataV()[0], 30) << c.name;
        sink.frames.clear();
        out = nullptr;
        EXPECT_EQ(keeper.use_count(), 1) << c.name << ": let go with the frame";
    }
    capturer->RemoveSink(&sink);
}

TEST(VideoCapturer, FrameIdsCountUpAndTinyPicturesFit) {
    auto capturer = zrtc::make_ref_counted<ZumiWebRTCVideoCapturer>(false);
    KeepingSink sink;
    capturer->AddOrUpdateSink(&sink, {});
    Picture tiny(1, 1, 128, BGRA);
    for (int i = 0; i < 3; ++i) capturer->PushSample(tiny.sample);
    ASSERT_EQ(sink.frames.size(), 3u);
    for (uint16_t i = 0; i < 3; ++i) EXPECT_EQ(sink.frames[i].id(), i);
    auto i420 = sink.frames[0].video_frame_buffer()->ToI420();
    EXPECT_EQ(i420->width(), 1);
    EXPECT_EQ(i420->DataV(), i420->DataU() + 1) << "a 1 x 1 picture has room for its three planes";
    capturer->RemoveSink(&sink);
}

}  // namespace

// Screens come as BGR rows, and from the X server as BGRx rows: both are left out when still.
TEST(VideoCapturer, ASkippingCapturerLeavesOutAStillScreensRepeatsButOneASecond) {
    for (EColorFormat cs : {RGB24, BGRA}) {
        SCOPED_TRACE(cs);
        auto capturer = zrtc::make_ref_counted<ZumiWebRTCVideoCapturer>(true);
        capturer->SetSkipUnchanged(true);
        int64_t now = 5000;
        capturer->clockMs = [&] { return now; };
        KeepingSink sink;
        sink.keep = false;
        capturer->AddOrUpdateSink(&sink, {});
        Picture still(16, 8, 50, cs), changed(16, 8, 90, cs);
        struct Step {
            int64_t at;
            Picture* picture;
            int delivered;  // frames the track has seen afterwards
        };
        const Step steps[] = {
            {5000, &still, 1},   {5100, &still, 1},   {5999, &still, 1}, {6000, &still, 2},
            {6500, &still, 2},   {6600, &changed, 3}, {6700, &changed, 3}, {7600, &changed, 4},
        };
        for (const Step& s : steps) {
            now = s.at;
            capturer->PushSample(s.picture->sample);
            EXPECT_EQ(sink.count, s.delivered) << "at " << s.at;
        }
        EXPECT_EQ(capturer->Pool()->ExhaustedCount(), 0) << "a skipped frame gives its buffer back";
        capturer->RemoveSink(&sink);
    }
}
