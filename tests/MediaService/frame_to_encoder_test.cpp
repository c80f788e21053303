// A frame to be sent goes to the VP8 encoder without a copy: the buffer over its planes must
// describe their layout (padded rows, odd sizes) so that the peer decodes the picture that
// was sent, hold the frame exactly as long as the encoder needs it, and refuse a picture
// stored upwards, which the sender copies instead.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/WebRTC/Gst/GstSampleBuffer.h"
#include "Platform/WebRTC/RefCount.h"

namespace {

constexpr uint8_t kLeft = 200, kRight = 50, kPadding = 255;

// Left half bright, right half dark, mid-grey chroma; the bytes past each row's picture
// are white, so that a reader taking the wrong stride sees them.
class EncoderTestFrame : public zrtc::I420BufferInterface {
public:
    EncoderTestFrame(int w, int h, int padY, int padC, bool upwards, std::atomic<int>* alive)
        : w_(w), h_(h), sy_(w + padY), sc_((w + 1) / 2 + padC), upwards_(upwards), alive_(alive) {
        const int ch = (h + 1) / 2;
        y_.assign(static_cast<size_t>(sy_) * h, kPadding);
        u_.assign(static_cast<size_t>(sc_) * ch, kPadding);
        v_.assign(static_cast<size_t>(sc_) * ch, kPadding);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) y_[static_cast<size_t>(r) * sy_ + c] = c < w / 2 ? kLeft : kRight;
        for (int r = 0; r < ch; ++r)
            for (int c = 0; c < (w + 1) / 2; ++c) u_[static_cast<size_t>(r) * sc_ + c] = v_[static_cast<size_t>(r) * sc_ + c] = 128;
        ++*alive_;
    }
    int width() const override { return w_; }
    int height() const override { return h_; }
    const uint8_t* DataY() const override { return Start(y_, sy_); }
    const uint8_t* DataU() const override { return Start(u_, sc_); }
    const uint8_t* DataV() const override { return Start(v_, sc_); }
    int StrideY() const override { return upwards_ ? -sy_ : sy_; }
    int StrideU() const override { return upwards_ ? -sc_ : sc_; }
    int StrideV() const override { return upwards_ ? -sc_ : sc_; }

protected:
    ~EncoderTestFrame() override { --*alive_; }

private:
    const uint8_t* Start(const std::vector<uint8_t>& plane, int stride) const {
        return upwards_ ? plane.data() + plane.size() - stride : plane.data();
    }
    int w_, h_, sy_, sc_;
    bool upwards_;
    std::atomic<int>* alive_;
    std::vector<uint8_t> y_, u_, v_;
};

struct WrapCase {
    const char* name;
    int width, height, padY, padC;
};

class FrameToEncoderTest : public ::testing::TestWithParam<WrapCase> {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_P(FrameToEncoderTest, ThePeerDecodesThePictureAndTheEncoderLetsTheFrameGo) {
    const WrapCase& c = GetParam();
    std::atomic<int> alive{0};
    zrtc::scoped_refptr<zrtc::I420BufferInterface> frame(
        new zrtc::RefCountedObject<EncoderTestFrame>(c.width, c.height, c.padY, c.padC, false, &alive));
    GstBuffer* buffer = zrtc::gstmedia::WrapI420Frame(frame);
    ASSERT_NE(buffer, nullptr);
    frame = nullptr;
    EXPECT_EQ(alive.load(), 1) << "the buffer holds the frame";

    const std::string caps = "video/x-raw,format=I420,width=" + std::to_string(c.width) +
                             ",height=" + std::to_string(c.height) + ",framerate=30/1";
    GstElement* pipeline = gst_parse_launch(("appsrc name=src format=time caps=" + caps +
                                             " ! vp8enc deadline=1 ! vp8dec ! video/x-raw,format=I420 ! "
                                             "appsink name=sink sync=false")
                                                .c_str(),
                                            nullptr);
    ASSERT_NE(pipeline, nullptr);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GST_BUFFER_PTS(buffer) = 0;
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 30;
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), buffer), GST_FLOW_OK);  // takes the buffer
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 30 * GST_SECOND);
    ASSERT_NE(sample, nullptr) << "nothing decoded";

    GstVideoInfo info;
    ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(sample)));
    EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&info), c.width);
    EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&info), c.height);
    GstVideoFrame decoded;
    ASSERT_TRUE(gst_video_frame_map(&decoded, &info, gst_sample_get_buffer(sample), GST_MAP_READ));
    const auto* luma = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&decoded, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&decoded, 0);
    // Away from the edge between the halves, which the codec blurs.
    int wrong = 0;
    for (int r = 0; r < c.height; ++r)
        for (int col = 0; col < c.width; ++col) {
            if (std::abs(col - c.width / 2) < 6) continue;
            const int want = col < c.width / 2 ? kLeft : kRight;
            wrong += std::abs(int(luma[r * stride + col]) - want) > 24;
        }
    gst_video_frame_unmap(&decoded);
    EXPECT_EQ(wrong, 0) << "pixels far from the picture sent";
    gst_sample_unref(sample);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    EXPECT_EQ(alive.load(), 0) << "the encoder still holds the frame";
}

INSTANTIATE_TEST_SUITE_P(Layouts, FrameToEncoderTest,
                         ::testing::Values(WrapCase{"tight", 64, 48, 0, 0}, WrapCase{"padded", 64, 48, 32, 16},
                                           WrapCase{"odd", 63, 47, 9, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameToEncoder, APictureStoredUpwardsIsNotWrapped) {
    gst_init(nullptr, nullptr);
    std::atomic<int> alive{0};
    {
        zrtc::scoped_refptr<zrtc::I420BufferInterface> frame(
            new zrtc::RefCountedObject<EncoderTestFrame>(32, 16, 0, 0, true, &alive));
        EXPECT_EQ(zrtc::gstmedia::WrapI420Frame(frame), nullptr);
        EXPECT_EQ(zrtc::gstmedia::WrapI420Frame(nullptr), nullptr);
    }
    EXPECT_EQ(alive.load(), 0) << "a refused frame is not kept";
}

}  // namespace
