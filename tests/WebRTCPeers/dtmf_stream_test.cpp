// The touch-tone sender on a bare pair of pads: each voice packet pushed through is replaced by
// a telephone event while a tone plays, and the tone's length follows the stream's own time.
#include <gtest/gtest.h>

#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/WebRTC/Gst/GstDtmf.h"

namespace {

struct Sent {
    bool event = false;
    bool end = false;
    int duration = 0;
};

std::mutex gSentLock;
std::vector<Sent> gSent;

GstFlowReturn Collect(GstPad*, GstObject*, GstBuffer* buffer) {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    Sent s;
    if (gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
        s.event = gst_rtp_buffer_get_payload_type(&rtp) == 101;
        if (s.event && gst_rtp_buffer_get_payload_len(&rtp) >= 4) {
            const auto* p = static_cast<const uint8_t*>(gst_rtp_buffer_get_payload(&rtp));
            s.end = (p[1] & 0x80) != 0;
            s.duration = (p[2] << 8) | p[3];
        }
        gst_rtp_buffer_unmap(&rtp);
    }
    gst_buffer_unref(buffer);
    std::lock_guard g(gSentLock);
    gSent.push_back(s);
    return GST_FLOW_OK;
}

GstBuffer* VoicePacket(uint16_t seq, uint32_t ts) {
    GstBuffer* b = gst_rtp_buffer_new_allocate(20, 0, 0);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(b, GST_MAP_WRITE, &rtp);
    gst_rtp_buffer_set_payload_type(&rtp, 111);
    gst_rtp_buffer_set_ssrc(&rtp, 1234);
    gst_rtp_buffer_set_seq(&rtp, seq);
    gst_rtp_buffer_set_timestamp(&rtp, ts);
    gst_rtp_buffer_unmap(&rtp);
    return b;
}

// A voice packet stamped out of the stream's run (one left behind from before the tone began,
// or after a jump of the capture's clock) counts as one frame of the tone: the tone still lasts
// the 200 ms asked (1600 at 8 kHz, plus at most a frame), and never ends at once with the
// longest duration the field holds.
TEST(DtmfStream, AStrayTimestampCountsAsOneFrameOfTheTone) {
    gst_init(nullptr, nullptr);
    struct Case {
        const char* name;
        int64_t stray;  // the second tone packet's stamp, from the first's, in 48 kHz units
    } const cases[] = {
        {"in the stream's run", 960},
        {"from before the tone began", -3 * 960},
        {"ten seconds ahead", 480000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard g(gSentLock);
            gSent.clear();
        }
        GstPad* src = gst_pad_new("src", GST_PAD_SRC);
        GstPad* sink = gst_pad_new("sink", GST_PAD_SINK);
        gst_pad_set_chain_function(sink, Collect);
        ASSERT_EQ(gst_pad_link(src, sink), GST_PAD_LINK_OK);
        gst_pad_set_active(sink, TRUE);
        gst_pad_set_active(src, TRUE);
        gst_pad_push_event(src, gst_event_new_stream_start("dtmf"));
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        gst_pad_push_event(src, gst_event_new_segment(&segment));
        auto sender = zrtc::make_ref_counted<zrtc::gstmedia::GstDtmfSender>();
        sender->Attach(src);
        sender->SetNegotiated(101, 8000, 1234);
        sender->SetSending(true);
        ASSERT_TRUE(sender->InsertDtmf("5", 200, 50));
        uint32_t ts = 90000;
        uint16_t seq = 1;
        bool strayed = false;
        int ends = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ends < 3 && std::chrono::steady_clock::now() < deadline) {
            size_t events = 0;
            {
                std::lock_guard g(gSentLock);
                ends = 0;
                for (const Sent& s : gSent) {
                    events += s.event;
                    ends += s.end;
                }
            }
            uint32_t stamp = ts;
            if (events == 1 && !strayed) {
                // The packet after the tone's first one.
                stamp = static_cast<uint32_t>(static_cast<int64_t>(ts - 960) + c.stray);
                strayed = true;
            }
            gst_pad_push(src, VoicePacket(seq++, stamp));
            ts += 960;
            // Until the tone's thread has taken the tone, the voice goes as it is.
            if (events == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sender->Detach();
        gst_pad_set_active(src, FALSE);
        gst_pad_set_active(sink, FALSE);
        gst_object_unref(src);
        gst_object_unref(sink);
        std::vector<Sent> sent;
        {
            std::lock_guard g(gSentLock);
            sent = gSent;
        }
        int last = -1;
        for (const Sent& s : sent)
            if (s.event && s.end) last = s.duration;
        ASSERT_EQ(ends, 3) << sent.size() << " packets";
        EXPECT_GE(last, 1600);
        EXPECT_LE(last, 1600 + 2 * 160);
    }
}

}  // namespace
