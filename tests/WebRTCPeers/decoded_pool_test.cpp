// The pool a received stream's decoder takes its pictures from: it gives back what a burst
// needed, reuses its buffers while frames come one at a time, and a real VP8 decoder takes it.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <vector>

#include "Platform/WebRTC/Gst/GstDecodedPool.h"

namespace {

using namespace zrtc::gstmedia;

GstBufferPool* ActivePool(int width, int height) {
    GstBufferPool* pool = NewDecodedPool();
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, width, height);
    GstCaps* caps = gst_video_info_to_caps(&info);
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, static_cast<guint>(info.size), 0, 0);
    gst_caps_unref(caps);
    EXPECT_TRUE(gst_buffer_pool_set_config(pool, config));
    EXPECT_TRUE(gst_buffer_pool_set_active(pool, TRUE));
    return pool;
}

GstBuffer* Acquire(GstBufferPool* pool) {
    GstBuffer* buffer = nullptr;
    EXPECT_EQ(gst_buffer_pool_acquire_buffer(pool, &buffer, nullptr), GST_FLOW_OK);
    return buffer;
}

TEST(DecodedPool, ABurstIsGivenBackAndFramesOneAtATimeReuseTheirBuffers) {
    gst_init(nullptr, nullptr);
    GstBufferPool* pool = ActivePool(640, 360);
    // Frames one at a time, each decoded while the one before is still converted.
    GstBuffer* shown = Acquire(pool);
    for (int i = 0; i < 30; ++i) {
        GstBuffer* next = Acquire(pool);
        gst_buffer_unref(shown);
        shown = next;
    }
    EXPECT_EQ(DecodedPoolBuffersMade(pool), 2u);
    // A burst: seven held at once, then all returned; one stays free, the rest are freed, so
    // the next burst makes them again.
    std::vector<GstBuffer*> burst = {shown};
    for (int i = 0; i < 6; ++i) burst.push_back(Acquire(pool));
    EXPECT_EQ(DecodedPoolBuffersMade(pool), 7u);
    for (GstBuffer* b : burst) gst_buffer_unref(b);
    burst.clear();
    for (int i = 0; i < 7; ++i) burst.push_back(Acquire(pool));
    EXPECT_EQ(DecodedPoolBuffersMade(pool), 13u);
    for (GstBuffer* b : burst) gst_buffer_unref(b);
    EXPECT_TRUE(gst_buffer_pool_set_active(pool, FALSE));
    gst_object_unref(pool);
}

// The decoder's pictures come from the pool where it is offered, from the decoder's own
// pool where it is not.
TEST(DecodedPool, TheVp8DecoderTakesItsPicturesFromTheOfferedPool) {
    gst_init(nullptr, nullptr);
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered);
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(
            "videotestsrc num-buffers=5 ! video/x-raw,format=I420,width=320,height=180 ! vp8enc deadline=1 ! vp8dec ! "
            "appsink name=sink sync=false caps=video/x-raw,format=I420",
            &error);
        ASSERT_TRUE(pipeline) << (error ? error->message : "");
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        if (offered) OfferDecodedPool(sink);
        ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 30 * GST_SECOND);
        ASSERT_TRUE(sample);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        ASSERT_TRUE(buffer && buffer->pool);
        EXPECT_EQ(IsDecodedPool(buffer->pool), offered);
        gst_sample_unref(sample);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
    }
}

}  // namespace
