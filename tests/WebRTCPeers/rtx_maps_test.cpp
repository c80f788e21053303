// A connection's retransmission sender keeps our maps while webrtcbin, on a thread of its own,
// keeps setting its own (it does in each description it applies): the media passing through
// the sender must not stop, whether the other side listed a retransmission codec or none, and
// once webrtcbin is done the sender retransmits under the other side's number, or not at all.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/WebRTC/Gst/GstRtxMaps.h"

namespace {

using namespace std::chrono_literals;

constexpr guint kSsrc = 1234, kRtxSsrc = 5678;
constexpr int kPayload = 96;

// What reaches the far end of the sender: each packet's payload type, SSRC and number.
struct Received {
    struct Packet {
        int pt;
        guint32 ssrc;
        guint16 seq;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Packet> packets;

    template <typename Pred>
    bool WaitFor(std::chrono::milliseconds bound, Pred pred) {
        std::unique_lock g(lock);
        return changed.wait_for(g, bound, [&] { return pred(packets); });
    }
};

void OnHandoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
    auto* received = static_cast<Received*>(data);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    if (map.size >= 12) {
        const guint8* b = map.data;
        std::lock_guard g(received->lock);
        received->packets.push_back({b[1] & 0x7f, (guint32(b[8]) << 24) | (guint32(b[9]) << 16) | (guint32(b[10]) << 8) | b[11],
                                     guint16((b[2] << 8) | b[3])});
        received->changed.notify_all();
    }
    gst_buffer_unmap(buffer, &map);
}

GstBuffer* RtpPacket(guint16 seq) {
    guint8 p[12 + 20] = {0x80, kPayload, guint8(seq >> 8), guint8(seq), 0, 0, guint8(seq >> 8), guint8(seq),
                         guint8(kSsrc >> 24), guint8(kSsrc >> 16), guint8(kSsrc >> 8), guint8(kSsrc)};
    for (size_t i = 12; i < sizeof p; ++i) p[i] = guint8(i);
    GstBuffer* buffer = gst_buffer_new_memdup(p, sizeof p);
    GST_BUFFER_PTS(buffer) = seq * 33 * GST_MSECOND;
    return buffer;
}

GstStructure* Map(const char* name, const std::vector<std::pair<guint, guint>>& entries) {
    GstStructure* s = gst_structure_new_empty(name);
    for (const auto& [from, to] : entries) gst_structure_set(s, std::to_string(from).c_str(), G_TYPE_UINT, to, nullptr);
    return s;
}

struct RtxCase {
    const char* name;
    std::vector<std::pair<guint, guint>> theirs;  // their retransmission type for each sent type
    int retransmittedAs;                          // -1: nothing is retransmitted
};

class RtxMaps : public ::testing::TestWithParam<RtxCase> {};

TEST_P(RtxMaps, MediaKeepsFlowingWhileWebrtcbinSetsItsOwnMapsAndOursHaveTheLastWord) {
    const RtxCase& c = GetParam();
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=src format=time caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=96,"
        "ssrc=(uint)1234 ! rtprtxsend name=rtx ! fakesink name=sink sync=false async=false signal-handoffs=true",
        &error);
    ASSERT_TRUE(pipeline) << (error ? error->message : "");
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* rtx = gst_bin_get_by_name(GST_BIN(pipeline), "rtx");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    Received received;
    g_signal_connect(sink, "handoff", G_CALLBACK(OnHandoff), &received);

    auto maps = std::make_shared<zrtc::GstPcRtxMaps>();
    maps->Replace(Map("application/x-rtp-ssrc-map", {{kSsrc, kRtxSsrc}}), Map("application/x-rtp-pt-map", c.theirs));
    zrtc::GstPcApplyRtxMaps(pipeline, maps);
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    // The stream's first packet, before webrtcbin sets anything: the sender fixes the stream's
    // retransmission SSRC at it, from the map it has then, and keeps it (webrtcbin sets its maps
    // as a description is applied, the first before media flows; a setting of its own between
    // our probe and the sender's look at the first packet would fix its SSRC for good).
    auto pass = [&](guint16 seq) {
        GstBuffer* packet = RtpPacket(seq);
        GstFlowReturn flow = GST_FLOW_OK;
        g_signal_emit_by_name(src, "push-buffer", packet, &flow);
        gst_buffer_unref(packet);
        return received.WaitFor(20s, [&](const auto& p) {
            for (auto it = p.rbegin(); it != p.rend(); ++it)
                if (it->ssrc == kSsrc && it->seq == seq) return true;
            return false;
        });
    };
    ASSERT_TRUE(pass(0));

    // webrtcbin's thread: step after step the connection asks of it, each setting maps of its
    // own a few times, as it does from a description that lists a retransmission codec of
    // ours, with a retransmission SSRC it drew.
    std::atomic<bool> done{false};
    std::thread webrtcbin([&] {
        GstStructure* ssrcs = Map("application/x-rtp-ssrc-map", {{kSsrc, 999}});
        GstStructure* payloads = Map("application/x-rtp-pt-map", {{kPayload, 97}});
        while (!done) {
            maps->WebrtcbinWorking(true);
            for (int i = 0; i < 50; ++i) g_object_set(rtx, "ssrc-map", ssrcs, "payload-type-map", payloads, nullptr);
            maps->WebrtcbinWorking(false);
        }
        gst_structure_free(ssrcs);
        gst_structure_free(payloads);
    });
    constexpr int kPackets = 1500;
    bool flowing = true;
    int passed = 0;
    for (guint16 seq = 1; seq < kPackets && flowing; ++seq) {
        flowing = pass(seq);
        passed += flowing;
    }
    done = true;
    webrtcbin.join();
    // A sender stuck for good holds the streaming thread: the pipeline cannot be taken down.
    ASSERT_TRUE(flowing) << "the media stopped after " << passed << " packets";

    // webrtcbin is done: the next packet puts our maps back, and a lost packet asked for
    // again comes under their retransmission type and our announced SSRC, or not at all.
    const guint16 last = kPackets;
    GstBuffer* packet = RtpPacket(last);
    GstFlowReturn flow = GST_FLOW_OK;
    g_signal_emit_by_name(src, "push-buffer", packet, &flow);
    gst_buffer_unref(packet);
    ASSERT_TRUE(received.WaitFor(20s, [&](const auto& p) { return !p.empty() && p.back().seq == last; }));
    GstPad* rtxSrc = gst_element_get_static_pad(rtx, "src");
    EXPECT_TRUE(gst_pad_send_event(rtxSrc, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM,
                                                                  gst_structure_new("GstRTPRetransmissionRequest", "seqnum",
                                                                                    G_TYPE_UINT, guint(last), "ssrc",
                                                                                    G_TYPE_UINT, kSsrc, nullptr))));
    gst_object_unref(rtxSrc);
    if (c.retransmittedAs >= 0) {
        EXPECT_TRUE(received.WaitFor(20s, [&](const auto& p) {
            for (const auto& one : p)
                if (one.ssrc == kRtxSsrc && one.pt == c.retransmittedAs) return true;
            return false;
        }));
    } else {
        // The request reached the sender, and nothing went out for it (its history keeps no
        // packet to send again): a packet after it passes, and nothing but the media came.
        guint requests = 0;
        g_object_get(rtx, "num-rtx-requests", &requests, nullptr);
        EXPECT_EQ(requests, 1u);
        packet = RtpPacket(last + 1);
        g_signal_emit_by_name(src, "push-buffer", packet, &flow);
        gst_buffer_unref(packet);
        EXPECT_TRUE(received.WaitFor(20s, [&](const auto& p) { return p.back().seq == last + 1; }));
        guint sent = 0;
        g_object_get(rtx, "num-rtx-packets", &sent, nullptr);
        EXPECT_EQ(sent, 0u);
        std::lock_guard g(received.lock);
        for (const auto& one : received.packets) EXPECT_EQ(one.ssrc, kSsrc) << one.pt << " " << one.seq;
    }

    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(rtx);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}

INSTANTIATE_TEST_SUITE_P(TheirRetransmissionCodec, RtxMaps,
                         ::testing::Values(RtxCase{"None", {}, -1}, RtxCase{"OneForTheSentType", {{kPayload, 99}}, 99}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
