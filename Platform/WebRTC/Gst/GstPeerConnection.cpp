// Peer connections over GStreamer's webrtcbin. webrtcbin only ever sees SDP text; its
// signals and promise replies arrive on its own threads and are posted to the signaling
// thread, where every observer is called, once. The layer serialises the offer/answer
// steps of a connection and checks their states itself, since webrtcbin 1.22 aborts the
// process on some sequences it does not expect.
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <dlfcn.h>
#include <nice/agent.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "Platform/WebRTC/AnswerSections.h"
#include "Platform/WebRTC/Gst/GstClockHold.h"
#include "Platform/WebRTC/Gst/GstMedia.h"
#include "Platform/WebRTC/Gst/GstPcStreamingThreads.h"
#include "Platform/WebRTC/Gst/GstRtxMaps.h"
#include "Platform/WebRTC/Gst/GstStats.h"
#include "Platform/WebRTC/Logging.h"
#include "Platform/WebRTC/PeerConnection.h"

namespace zrtc {

const char* DataChannelInterface::DataStateString(DataState state) {
    switch (state) {
        case kConnecting: return "connecting";
        case kOpen: return "open";
        case kClosing: return "closing";
        case kClosed: return "closed";
    }
    return "";
}

namespace {

void GstPcLogFunction(GstDebugCategory* category, GstDebugLevel level, const gchar* file, const gchar* function,
                      gint line, GObject* object, GstDebugMessage* message, gpointer) {
    if (level > GST_LEVEL_WARNING) return;
    const char* text = gst_debug_message_get(message);
    Log(level == GST_LEVEL_ERROR ? LS_ERROR : LS_WARNING,
        std::string(gst_debug_category_get_name(category)) + ": " + (text ? text : ""));
}

void GstPcGLibLog(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    const LoggingSeverity severity = (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) ? LS_ERROR
                                     : (level & G_LOG_LEVEL_WARNING)                      ? LS_WARNING
                                                                                          : LS_VERBOSE;
    Log(severity, std::string(domain ? domain : "glib") + ": " + (message ? message : ""));
}

// The SSRCs the applied remote description announces, read by the streaming threads.
struct GstPcRemoteSsrcs {
    std::mutex lock;
    std::set<uint32_t> ssrcs;
    std::optional<std::set<uint32_t>> offered;  // those of a remote offer not answered yet
    bool byMid = false;  // the remote side names its streams' sections in the packets
    // Each payload type of the applied remote description and its section's index, -1 for a
    // type two sections share; those of a remote offer wait for the answer as its SSRCs do.
    std::map<int, int> payloads;
    std::optional<std::map<int, int>> offeredPayloads;
    // Streams of SSRCs the description does not announce, placed by their payload type.
    std::map<uint32_t, int> placed;
    // The section that announces each SSRC, in the applied remote description and in a
    // remote offer not answered yet (whose sections keep their places in the answer).
    std::map<uint32_t, int> announced;
    std::optional<std::map<uint32_t, int>> offeredAnnounced;
    // Receive pads whose section had no transceiver yet when they appeared, with that section.
    std::vector<std::pair<GstPad*, int>> waiting;
    // The video sections of the applied remote description (or of a remote offer not answered
    // yet), and its audio and video sections whose codecs ask for lost packets again (NACK
    // feedback).
    std::set<int> videoSections, nackSections;
    ~GstPcRemoteSsrcs() {
        for (auto& [pad, section] : waiting) gst_object_unref(pad);
    }
    // The section an SSRC's stream belongs to: where it was placed by its payload type, or
    // where the remote description announces it.
    std::optional<int> SectionOf(uint32_t ssrc) {
        std::lock_guard g(lock);
        if (auto it = placed.find(ssrc); it != placed.end()) return it->second;
        if (auto it = announced.find(ssrc); it != announced.end()) return it->second;
        if (offeredAnnounced)
            if (auto it = offeredAnnounced->find(ssrc); it != offeredAnnounced->end()) return it->second;
        return std::nullopt;
    }
};

// The buffer a probe sees, or the first of its list.
GstBuffer* GstPcProbeBuffer(GstPadProbeInfo* info) {
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) return GST_PAD_PROBE_INFO_BUFFER(info);
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    return list && gst_buffer_list_length(list) > 0 ? gst_buffer_list_get(list, 0) : nullptr;
}

// A transport's RTP output is linked to the RTP sessions only once one of its sections
// receives, and a stream of an SSRC the applied remote description does not announce gets
// no receiver. Media the peer sends before this side has applied the description that
// carries it (a peer that starts sending on an answer of its own, as over Jingle, or the
// answerer's first packets) meets an unlinked pad either way, and the not-linked flow stops
// the transport's source task: nothing of that transport, data channels included, arrives
// again. Such packets are dropped here until the pad is linked and the SSRC is announced;
// the stream then starts with the first packet after. A remote side whose packets carry
// their section's mid is placed by that instead, and not filtered.
//
// Announcing sources is optional over Jingle, and a peer that announces none still sends:
// its stream goes to the one section whose payload types hold the packet's, when that
// section announces no source of its own. It is placed
// here, and the receive side reads the placement when the stream's pad appears (webrtcbin
// itself would give a stream it was not told of to the first section, audio). A packet
// whose type two sections share, or none, is still dropped.
GstPadProbeReturn GstPcDropUnplacedRtp(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    if (!gst_pad_is_linked(pad)) return GST_PAD_PROBE_DROP;
    GstBuffer* buffer = GstPcProbeBuffer(info);
    if (!buffer) return GST_PAD_PROBE_OK;
    uint8_t head[12];
    if (gst_buffer_extract(buffer, 0, head, sizeof head) != sizeof head || (head[0] >> 6) != 2)
        return GST_PAD_PROBE_OK;
    // RTCP multiplexed on the same pad (payload types 64-95 with the marker bit): left alone,
    // but for a sender report, whose sender is a stream (see GstPcDropUntilLinked).
    if (head[1] >= 192 && head[1] <= 223 && head[1] != 200) return GST_PAD_PROBE_OK;
    const int at = head[1] == 200 ? 4 : 8;
    const uint32_t ssrc =
        (uint32_t(head[at]) << 24) | (uint32_t(head[at + 1]) << 16) | (uint32_t(head[at + 2]) << 8) | head[at + 3];
    auto& known = **static_cast<std::shared_ptr<GstPcRemoteSsrcs>*>(data);
    std::lock_guard g(known.lock);
    if (known.byMid || known.ssrcs.count(ssrc) || known.placed.count(ssrc)) return GST_PAD_PROBE_OK;
    if (head[1] == 200) return GST_PAD_PROBE_DROP;
    const auto section = known.payloads.find(head[1] & 0x7f);
    if (section == known.payloads.end() || section->second < 0) return GST_PAD_PROBE_DROP;
    known.placed.emplace(ssrc, section->second);
    return GST_PAD_PROBE_OK;
}

// RTCP has the same unlinked pad before anything receives, and it must wait for the RTP
// output as well: webrtcbin links a transport's RTCP to the RTP bin before its RTP, and the
// RTP bin listens for new streams only once the RTP side is linked. A sender report that
// gets in between (the peer already sends) makes the session's SSRC demuxer create that
// SSRC's pads with nobody listening; they stay unlinked for good, and every RTP packet of
// the stream then meets them.
//
// A sender report of a stream the applied remote description does not announce yet is
// dropped too, as its RTP is: webrtcbin ties an SSRC to a section when it first hears of it,
// and one first heard of by RTCP (a bridge reports a new participant's stream at once, its
// source-add comes later) is tied to none. The stream's RTP, let through once the description
// is applied, then gets a section of its own, which no track reads: that participant stayed
// silent, its track added and playing nothing.
struct GstPcRtcpGate {
    GstPad* rtp;  // the receive bin's RTP pad, which outlives the RTCP pad's probe
    std::shared_ptr<GstPcRemoteSsrcs> known;
};

// Whether a compound RTCP packet carries transport or payload feedback (a NACK, a key frame
// request: types 205 and 206).
bool GstPcRtcpHasFeedback(GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return false;
    bool found = false;
    for (gsize at = 0; at + 4 <= map.size && !found;) {
        const uint8_t* p = map.data + at;
        if ((p[0] >> 6) != 2) break;
        found = p[1] == 205 || p[1] == 206;
        at += (gsize((p[2] << 8) | p[3]) + 1) * 4;
    }
    gst_buffer_unmap(buffer, &map);
    return found;
}

GstPadProbeReturn GstPcDropUntilLinked(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* gate = static_cast<GstPcRtcpGate*>(data);
    if (!gst_pad_is_linked(pad)) return GST_PAD_PROBE_DROP;
    GstBuffer* buffer = GstPcProbeBuffer(info);
    if (!buffer) return GST_PAD_PROBE_OK;
    uint8_t head[8];
    if (gst_buffer_extract(buffer, 0, head, sizeof head) != sizeof head || (head[0] >> 6) != 2) return GST_PAD_PROBE_OK;
    if (!gst_pad_is_linked(gate->rtp)) {
        // Feedback passes all the same: from a peer that sends nothing it is all this side
        // hears of its own streams (the NACKs, the key frame requests). Plain reports wait,
        // as the rest does, and so does a packet whose sender is one of the peer's media
        // streams (a bridge reports under the SSRCs it forwards): its pads made now would
        // stay unlinked, and the stream's video never reached its window.
        if (head[1] == 200 || !GstPcRtcpHasFeedback(buffer)) return GST_PAD_PROBE_DROP;
        const uint32_t sender = (uint32_t(head[4]) << 24) | (uint32_t(head[5]) << 16) | (uint32_t(head[6]) << 8) | head[7];
        std::lock_guard g(gate->known->lock);
        const bool stream = gate->known->ssrcs.count(sender) || gate->known->announced.count(sender) ||
                            (gate->known->offered && gate->known->offered->count(sender));
        return stream ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    }
    // Only a compound packet that opens with a sender report (type 200) names a stream's SSRC
    // as its sender; receiver reports and feedback come from the peer's own SSRCs and pass.
    if (head[1] != 200) return GST_PAD_PROBE_OK;
    const uint32_t ssrc = (uint32_t(head[4]) << 24) | (uint32_t(head[5]) << 16) | (uint32_t(head[6]) << 8) | head[7];
    std::lock_guard g(gate->known->lock);
    return gate->known->byMid || gate->known->ssrcs.count(ssrc) || gate->known->placed.count(ssrc)
               ? GST_PAD_PROBE_OK
               : GST_PAD_PROBE_DROP;
}

void GstPcOnElementAdded(GstBin*, GstElement* element, gpointer data) {
    if (g_strcmp0(G_OBJECT_TYPE_NAME(element), "TransportReceiveBin") != 0) return;
    const auto types = GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);
    GstPad* rtp = gst_element_get_static_pad(element, "rtp_src");
    if (!rtp) return;
    gst_pad_add_probe(rtp, types, GstPcDropUnplacedRtp,
                      new std::shared_ptr<GstPcRemoteSsrcs>(*static_cast<std::shared_ptr<GstPcRemoteSsrcs>*>(data)),
                      [](gpointer d) { delete static_cast<std::shared_ptr<GstPcRemoteSsrcs>*>(d); });
    if (GstPad* rtcp = gst_element_get_static_pad(element, "rtcp_src")) {
        // Both pads belong to the receive bin, so the RTP pad outlives the RTCP pad's probe.
        gst_pad_add_probe(rtcp, types, GstPcDropUntilLinked,
                          new GstPcRtcpGate{rtp, *static_cast<std::shared_ptr<GstPcRemoteSsrcs>*>(data)},
                          [](gpointer d) { delete static_cast<GstPcRtcpGate*>(d); });
        gst_object_unref(rtcp);
    }
    gst_object_unref(rtp);
}

const gchar* GstPcFactoryName(GstObject* object);

// Lost video packets are asked for again (NACK) on every video section whose other side
// offers that feedback, also for a stream the remote description does not name and that was
// placed by its payload type: webrtcbin decides per jitter buffer from the transceiver it
// finds for the stream's SSRC, and finds none for such a stream (nor, bundled, any but the
// first section's). This handler runs after webrtcbin's own and has the last word for video, and
// for voice of a known section.
void GstPcOnNewJitterBuffer(GstElement*, GstElement* jitterbuffer, guint, guint ssrc, gpointer data) {
    auto& known = **static_cast<std::shared_ptr<GstPcRemoteSsrcs>*>(data);
    const auto section = known.SectionOf(ssrc);
    bool video = false, nack = false;
    {
        std::lock_guard g(known.lock);
        if (section) {
            video = known.videoSections.count(*section) > 0;
            nack = known.nackSections.count(*section) > 0;
        } else if (!known.videoSections.empty() &&
                   std::includes(known.nackSections.begin(), known.nackSections.end(), known.videoSections.begin(),
                                 known.videoSections.end())) {
            // A stream of no known section (its packets name their section by mid): every
            // video section asks for retransmission, and an audio stream's NACKs go unanswered.
            video = nack = true;
        }
    }
    if (!video) {
        // Voice is asked for again only where its section offers that feedback. webrtcbin
        // gives every stream of a bundle the setting it finds for the stream's transceiver, and
        // in a bridge meeting a received voice was asking the bridge again for its packets
        // (over 200 requests in a minute) though no section of its offered NACK for voice:
        // requests nobody answers, while the wait for them only holds back the in-band copy
        // and concealment that rebuild a lost voice packet.
        if (section) g_object_set(jitterbuffer, "do-retransmission", nack ? TRUE : FALSE, nullptr);
        return;
    }
    g_object_set(jitterbuffer, "do-retransmission", nack ? TRUE : FALSE, nullptr);
    // A packet is asked for again only once a later one shows it missing, never on a guess of
    // when the next should come: a shared window sends a frame only when it changes, and a
    // packet asked for before it was sent was given up and then dropped as too late when it
    // came with the next change, which left the picture stuck until a key frame.
    if (nack) g_object_set(jitterbuffer, "rtx-next-seqnum", FALSE, nullptr);
}

// The loss the far side's receiver reports give for each of our voices, from the RTP
// session's streaming thread to the signaling thread: per SSRC of ours, the most any block
// since the last look said (RTCP's fraction, 0 to 255). Blocks on other SSRCs are not kept.
struct GstPcLossReports {
    std::mutex lock;
    std::set<guint> ours;
    std::map<guint, guint> newest;
};

void GstPcOnReceivingRtcp(GObject*, GstBuffer* buffer, gpointer data) {
    auto& reports = **static_cast<std::shared_ptr<GstPcLossReports>*>(data);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    if (!buffer || !gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp)) return;
    GstRTCPPacket packet;
    for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
         more = gst_rtcp_packet_move_to_next(&packet)) {
        const GstRTCPType type = gst_rtcp_packet_get_type(&packet);
        if (type != GST_RTCP_TYPE_SR && type != GST_RTCP_TYPE_RR) continue;
        const guint blocks = gst_rtcp_packet_get_rb_count(&packet);
        for (guint i = 0; i < blocks; ++i) {
            guint32 ssrc = 0, highest = 0, jitter = 0, lsr = 0, dlsr = 0;
            guint8 fraction = 0;
            gint32 lost = 0;
            gst_rtcp_packet_get_rb(&packet, i, &ssrc, &fraction, &lost, &highest, &jitter, &lsr, &dlsr);
            std::lock_guard g(reports.lock);
            if (!reports.ours.count(ssrc)) continue;
            auto [at, fresh] = reports.newest.emplace(ssrc, fraction);
            if (!fresh) at->second = std::max<guint>(at->second, fraction);
        }
    }
    gst_rtcp_buffer_unmap(&rtcp);
}

// How long each received voice's jitter buffer waits for a packet that is late, following
// the path as a browser's jitter buffer does. The configured latency is kept on a calm path:
// a call wants to stay under 150 ms mouth to ear. A packet that came after the buffer had
// given it up (it counts it late and drops it: a hole in the voice, a broken picture) says
// the wait was too short, and so does a measured jitter that the wait does not cover four
// times over: the wait then grows, by half at a time, up to kMaxMs. After ten seconds without
// a late packet it shrinks again by 10 ms a second, back to what the jitter asks for and
// never below the configured latency.
class GstPcReceiveLatency {
public:
    static constexpr guint kMaxMs = 250;
    static constexpr guint kStepDownMs = 10;
    static constexpr int64_t kCalmUs = 10 * G_USEC_PER_SEC;

    explicit GstPcReceiveLatency(std::shared_ptr<GstPcRemoteSsrcs> known) : known_(std::move(known)) {}
    ~GstPcReceiveLatency() {
        for (auto& s : streams_) g_weak_ref_clear(&s->buffer);
    }
    void SetBase(guint ms) {
        std::lock_guard g(lock_);
        base_ = std::min(ms, kMaxMs);
    }
    // On the thread rtpbin makes the jitter buffer on.
    void Adopt(GstElement* jitterbuffer, guint ssrc) {
        auto s = std::make_unique<Stream>();
        g_weak_ref_init(&s->buffer, jitterbuffer);
        s->ssrc = ssrc;
        guint latency = 0;
        g_object_get(jitterbuffer, "latency", &latency, nullptr);
        std::lock_guard g(lock_);
        s->latency = latency;
        s->calmSinceUs = g_get_monotonic_time();
        s->loweredUs = s->calmSinceUs;
        streams_.push_back(std::move(s));
    }
    // Reads each buffer's counts and sets its wait; any thread.
    void Follow() {
        std::lock_guard g(lock_);
        const int64_t now = g_get_monotonic_time();
        for (auto it = streams_.begin(); it != streams_.end();) {
            Stream& s = **it;
            auto* buffer = static_cast<GstElement*>(g_weak_ref_get(&s.buffer));
            // Voice only: a picture's packets come in bursts a frame at a time, which reads as
            // jitter the path does not have, and a longer wait there holds a picture that lost
            // a packet for longer. What the stream carries is known once its section is (a
            // stream the description does not name is placed once its first packet came).
            if (buffer && !s.audio) {
                const std::optional<int> section = known_->SectionOf(s.ssrc);
                bool video = false;
                if (section) {
                    std::lock_guard k(known_->lock);
                    video = known_->videoSections.count(*section) > 0;
                }
                s.audio = section && !video;
                if (!section) {
                    gst_object_unref(buffer);
                    ++it;
                    continue;
                }
                if (!s.audio) {
                    gst_object_unref(buffer);
                    buffer = nullptr;
                }
            }
            if (!buffer) {
                g_weak_ref_clear(&s.buffer);
                it = streams_.erase(it);
                continue;
            }
            GstStructure* stats = nullptr;
            g_object_get(buffer, "stats", &stats, nullptr);
            guint64 late = s.late, jitterNs = 0;
            if (stats) {
                gst_structure_get_uint64(stats, "num-late", &late);
                gst_structure_get_uint64(stats, "avg-jitter", &jitterNs);
                gst_structure_free(stats);
            }
            const guint fromJitter =
                std::clamp<guint>(static_cast<guint>(std::min<guint64>(4 * (jitterNs / GST_MSECOND), kMaxMs)), base_, kMaxMs);
            guint want = s.latency;
            if (late > s.late) {
                want = std::min(kMaxMs, std::max(s.latency + s.latency / 2, s.latency + 20));
                s.calmSinceUs = now;
            }
            if (fromJitter > want) {
                want = fromJitter;
                s.calmSinceUs = now;
            }
            if (want == s.latency && now - s.calmSinceUs >= kCalmUs && now - s.loweredUs >= G_USEC_PER_SEC &&
                s.latency > fromJitter) {
                want = std::max(fromJitter, s.latency > kStepDownMs ? s.latency - kStepDownMs : 0);
                s.loweredUs = now;
            }
            s.late = late;
            if (want != s.latency) {
                if (want > s.latency) s.loweredUs = now;
                Notice(2, "received stream " + std::to_string(s.ssrc) + " waits " + std::to_string(want) +
                              " ms for late packets (was " + std::to_string(s.latency) + ", " + std::to_string(late) +
                              " late so far, jitter " + std::to_string(jitterNs / GST_MSECOND) + " ms)");
                s.latency = want;
                g_object_set(buffer, "latency", want, nullptr);
            }
            gst_object_unref(buffer);
            ++it;
        }
    }

private:
    struct Stream {
        GWeakRef buffer;
        guint ssrc = 0;
        bool audio = false;
        guint latency = 0;
        guint64 late = 0;
        int64_t calmSinceUs = 0, loweredUs = 0;
    };
    const std::shared_ptr<GstPcRemoteSsrcs> known_;
    std::mutex lock_;
    guint base_ = 50;
    std::vector<std::unique_ptr<Stream>> streams_;
};

void GstPcOnNewJitterBufferLatency(GstElement*, GstElement* jitterbuffer, guint, guint ssrc, gpointer data) {
    (*static_cast<std::shared_ptr<GstPcReceiveLatency>*>(data))->Adopt(jitterbuffer, ssrc);
}

// The simulated lossy wire (SetReceiveWireLoss): RTP dropped where it enters the RTP session,
// before the jitter buffer, so that what is lost can be asked for again. RTCP multiplexed on
// the same pad passes.
bool GstPcWireDrops(GstBuffer* buffer, double loss) {
    uint8_t head[2];
    if (gst_buffer_extract(buffer, 0, head, sizeof head) != sizeof head) return false;
    if (head[1] >= 192 && head[1] <= 223) return false;
    return g_random_double() < loss;
}

GstPadProbeReturn GstPcWireLoss(GstPad*, GstPadProbeInfo* info, gpointer) {
    const double loss = gstmedia::ReceiveWireLoss();
    if (loss <= 0) return GST_PAD_PROBE_OK;
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER)
        return GstPcWireDrops(GST_PAD_PROBE_INFO_BUFFER(info), loss) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    for (guint i = gst_buffer_list_length(list); i > 0; --i)
        if (GstPcWireDrops(gst_buffer_list_get(list, i - 1), loss)) gst_buffer_list_remove(list, i - 1, 1);
    GST_PAD_PROBE_INFO_DATA(info) = list;
    return GST_PAD_PROBE_OK;
}

void GstPcOnRtpBinPad(GstElement*, GstPad* pad, gpointer) {
    gchar* name = gst_pad_get_name(pad);
    if (name && g_str_has_prefix(name, "recv_rtp_sink_"))
        gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          GstPcWireLoss, nullptr, nullptr);
    g_free(name);
}

// A buffer pushed on a src pad nobody has linked returns not-linked, and on the receive
// path that flow travels back up through the RTP sessions, the decryption and the
// transport's queue to its source, whose task then stops for good: nothing of that
// transport, data channels included, arrives again. The receive path grows pads while
// packets flow (one per new SSRC in the session's SSRC demuxer, one per payload type in the
// payload demuxer, the RTP bin's and webrtcbin's ghost pads over those), each linked by a
// pad-added handler on the same streaming thread, so a packet meets an unlinked pad where a
// handler declined it: when both sides start sending at once, a stream can appear in the
// session before the description that places it has been applied. Every src pad inside
// webrtcbin, and webrtcbin's own, therefore drops what it cannot pass on instead of stopping
// the flow; a stream that is linked later starts with its next packet. The cost is one
// linked check per packet per pad.
struct GstPcUnlinkedDrop {
    std::atomic<bool> logged{false};
};

GstPadProbeReturn GstPcDropWhileUnlinked(GstPad* pad, GstPadProbeInfo*, gpointer data) {
    if (gst_pad_is_linked(pad)) return GST_PAD_PROBE_OK;
    auto* drop = static_cast<GstPcUnlinkedDrop*>(data);
    if (!drop->logged.exchange(true)) {
        gchar* name = gst_object_get_path_string(GST_OBJECT(pad));
        Log(LS_WARNING, std::string("dropping packets on the unlinked pad ") + (name ? name : "?"));
        g_free(name);
    }
    return GST_PAD_PROBE_DROP;
}

void GstPcGuardSrcPad(GstElement*, GstPad* pad, gpointer) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      GstPcDropWhileUnlinked, new GstPcUnlinkedDrop,
                      [](gpointer d) { delete static_cast<GstPcUnlinkedDrop*>(d); });
}

void GstPcGuardElement(GstElement* element) {
    g_signal_connect(element, "pad-added", G_CALLBACK(GstPcGuardSrcPad), nullptr);
    GstIterator* pads = gst_element_iterate_src_pads(element);
    gst_iterator_foreach(
        pads,
        [](const GValue* value, gpointer) { GstPcGuardSrcPad(nullptr, GST_PAD(g_value_get_object(value)), nullptr); },
        nullptr);
    gst_iterator_free(pads);
}

void GstPcOnDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) { GstPcGuardElement(element); }

// Guards webrtcbin, what it already holds, and everything added inside it later.
void GstPcGuardUnlinkedPads(GstElement* webrtc) {
    g_signal_connect(webrtc, "deep-element-added", G_CALLBACK(GstPcOnDeepElementAdded), nullptr);
    GstPcGuardElement(webrtc);
    GstIterator* children = gst_bin_iterate_recurse(GST_BIN(webrtc));
    gst_iterator_foreach(
        children, [](const GValue* value, gpointer) { GstPcGuardElement(GST_ELEMENT(g_value_get_object(value))); },
        nullptr);
    gst_iterator_free(children);
}

// A data channel's sending thread waits inside the SCTP encoder while the transport's send
// buffer is full, retrying until the encoder's pad is flushing; towards a peer that has
// gone, room never comes. GStreamer 1.22's encoder sets that flag on a flush or when the pad
// is released, not when it stops, while stopping takes the pad's stream lock, which the
// waiting thread holds: closing would wait for good. A flush from the encoder's output
// releases the waiting threads first (what is still unsent is dropped, as stopping does).
// The name of the factory an object was made by ("sctpenc"); null for what is not an element
// or has no factory.
const gchar* GstPcFactoryName(GstObject* object) {
    GstElementFactory* factory =
        object && GST_IS_ELEMENT(object) ? gst_element_get_factory(GST_ELEMENT(object)) : nullptr;
    return factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
}

// fn on each element inside the connection's webrtcbin made by the named factory.
void GstPcForEachMadeBy(GstElement* webrtc, const char* factory, void (*fn)(GstElement*)) {
    struct Match {
        const char* factory;
        void (*fn)(GstElement*);
    } match{factory, fn};
    GstIterator* children = gst_bin_iterate_recurse(GST_BIN(webrtc));
    gst_iterator_foreach(
        children,
        [](const GValue* value, gpointer data) {
            auto* m = static_cast<Match*>(data);
            GstElement* element = GST_ELEMENT(g_value_get_object(value));
            if (g_strcmp0(GstPcFactoryName(GST_OBJECT(element)), m->factory) == 0) m->fn(element);
        },
        &match);
    gst_iterator_free(children);
}

// webrtcbin ties a received stream to its section by the SSRCs the remote description
// announced, and forgets an SSRC once its sender times out (an RTP session's inactivity
// check). A remote that pauses for some seconds and then goes on with the same SSRC (a
// participant in a direct call beside the conference, whose bridge streams stop meanwhile,
// comes back to the bridge as a third joins) then gets a stream webrtcbin finds in no
// section: it is given to the first, the audio one, whose receive pad takes that stream's
// video caps. The next answer (the third's source-add) refuses the audio section and is not
// applied, and the endpoint to the bridge is lost (the client left the room and joined it
// again). The SSRC stays announced until a description removes it, so its section is kept
// through the pause: webrtcbin's own sender-timeout and timeout handlers on its RTP bin are
// blocked (the RTP session still ages the source as before).
void GstPcKeepPausedStreamsSections(GstElement* webrtc) {
    GstPcForEachMadeBy(webrtc, "rtpbin", [](GstElement* rtpbin) {
        GstObject* owner = gst_object_get_parent(GST_OBJECT(rtpbin));
        if (!owner) return;
        for (const char* name : {"on-sender-timeout", "on-timeout"})
            if (const guint id = g_signal_lookup(name, G_OBJECT_TYPE(rtpbin)))
                g_signal_handlers_block_matched(rtpbin, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA), id, 0,
                                                nullptr, nullptr, owner);
        gst_object_unref(owner);
    });
}

void GstPcReleaseDataSenders(GstElement* webrtc) {
    GstPcForEachMadeBy(webrtc, "sctpenc", [](GstElement* encoder) {
        if (GstPad* src = gst_element_get_static_pad(encoder, "src")) {
            gst_pad_send_event(src, gst_event_new_flush_start());
            gst_object_unref(src);
        }
    });
}

// GStreamer 1.22's SCTP decoder removes its streams' pads as it stops, before it stops taking
// packets, and the encoder beside it may have closed their shared association already: a
// message that arrives then finds no pad for its stream and no association to make one on,
// and the decoder aborts the process on an assertion. Packets into each decoder are dropped
// from here on, and the one it may be working on is waited for (it holds the pad's stream
// lock throughout), so nothing reaches a decoder while the pipeline stops.
void GstPcStopDataIntake(GstElement* webrtc) {
    GstPcForEachMadeBy(webrtc, "sctpdec", [](GstElement* decoder) {
        GstPad* sink = gst_element_get_static_pad(decoder, "sink");
        if (!sink) return;
        gst_pad_add_probe(
            sink, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
        GST_PAD_STREAM_LOCK(sink);
        GST_PAD_STREAM_UNLOCK(sink);
        gst_object_unref(sink);
    });
}

bool GstPcInit() {
    static const bool ok = [] {
        PrepareProcessForMediaStack();
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            Notice(0, std::string("GStreamer does not start: ") + (error ? error->message : "unknown error"));
            if (error) g_error_free(error);
            return false;
        }
        // GStreamer's and libnice's own messages go to the log sinks, not to stderr; a
        // developer who sets GST_DEBUG also gets GStreamer's own output, every level of it
        // (to GST_DEBUG_FILE when set).
        if (!g_getenv("GST_DEBUG")) gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_add_log_function(GstPcLogFunction, nullptr, nullptr);
        if (!g_getenv("GST_DEBUG")) gst_debug_set_default_threshold(GST_LEVEL_WARNING);
        g_log_set_handler("libnice", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), GstPcGLibLog,
                          nullptr);
        GstElementFactory* factory = gst_element_factory_find("webrtcbin");
        if (!factory) {
            Notice(0, "GStreamer has no webrtcbin element");
            return false;
        }
        gst_object_unref(factory);
        return true;
    }();
    return ok;
}

// Posts to a thread, or runs at once when called there.
void GstPcRunOn(Thread* thread, AnyInvocable task) {
    if (thread->IsCurrent())
        task();
    else
        thread->PostTask(std::move(task));
}

// ---------------------------------------------------------------------------------------
// The peer's identity

// webrtcbin 1.22 takes any DTLS certificate the peer shows; the layer compares it with the
// fingerprint of the applied remote description once DTLS is up. Until then nothing passes:
// channel events wait here, channels refuse to send and media buffers wait at the element's
// pads (held, not dropped, so a first key frame is not lost). A peer that fails the check
// never gets through.
class GstPeerGate {
public:
    enum State { kPending, kVerified, kRefused };

    ~GstPeerGate() {
        for (auto& [pad, id] : pads_) gst_object_unref(pad);
    }

    State state() const { return state_->load(); }
    bool Verified() const { return state_->load() == kVerified; }

    // Signaling thread: runs the task now once verified, later when verified, never when refused.
    void Run(std::function<void()> task) {
        switch (state_->load()) {
            case kVerified: task(); return;
            case kRefused: return;
            case kPending: held_.push_back(std::move(task)); return;
        }
    }
    // Signaling thread.
    void Open() {
        if (state_->exchange(kVerified) != kPending) return;
        std::vector<std::pair<GstPad*, gulong>> pads;
        {
            std::lock_guard g(padLock_);
            pads.swap(pads_);
        }
        for (auto& [pad, id] : pads) {
            gst_pad_remove_probe(pad, id);
            gst_object_unref(pad);
        }
        auto held = std::move(held_);
        held_.clear();
        for (auto& task : held) task();
    }
    // The held media stays blocked until the pipeline stops, which flushes it.
    void Refuse() {
        *state_ = kRefused;
        held_.clear();
    }

    // Media buffers through a pad of webrtcbin only once the peer is verified (any thread).
    static void Hold(GstPad* pad, const std::shared_ptr<GstPeerGate>& gate) {
        if (gate->Verified()) return;
        const gulong id = gst_pad_add_probe(
            pad,
            static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER |
                                         GST_PAD_PROBE_TYPE_BUFFER_LIST),
            Probe, new std::shared_ptr<std::atomic<State>>(gate->state_),
            [](gpointer d) { delete static_cast<std::shared_ptr<std::atomic<State>>*>(d); });
        if (!id) return;
        std::lock_guard g(gate->padLock_);
        gate->pads_.emplace_back(GST_PAD(gst_object_ref(pad)), id);
    }

private:
    static GstPadProbeReturn Probe(GstPad*, GstPadProbeInfo*, gpointer data) {
        switch ((*static_cast<std::shared_ptr<std::atomic<State>>*>(data))->load()) {
            case kVerified: return GST_PAD_PROBE_PASS;  // opened meanwhile: Open removes the probe
            case kRefused: return GST_PAD_PROBE_DROP;
            case kPending: break;
        }
        return GST_PAD_PROBE_OK;  // blocks until Open removes the probe
    }

    // The probes hold the state, not the gate, which holds their pads.
    std::shared_ptr<std::atomic<State>> state_ = std::make_shared<std::atomic<State>>(kPending);
    std::vector<std::function<void()>> held_;  // signaling thread
    std::mutex padLock_;
    std::vector<std::pair<GstPad*, gulong>> pads_;
};

// The certificate's digest as SDP writes it ("AB:01:..."), or empty when the PEM does not
// read or the algorithm is unknown.
std::string GstPcCertificateDigest(const std::string& pem, const std::string& algorithm) {
    std::string name;
    for (char c : algorithm)
        if (c != '-') name += char(std::tolower(static_cast<unsigned char>(c)));
    const EVP_MD* md = EVP_get_digestbyname(name.c_str());
    if (!md) return {};
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return {};
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const bool ok = X509_digest(cert, md, digest, &size) == 1;
    X509_free(cert);
    if (!ok) return {};
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        if (i) out += ':';
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// The sections of a remote description that need a fingerprint and have none.
std::string GstPcMissingFingerprint(const SessionDescription& desc) {
    for (auto& c : desc.contents)
        if (!c.rejected && !desc.EffectiveTransport(c.name).identity_fingerprint) return c.name.empty() ? "?" : c.name;
    return {};
}

// ---------------------------------------------------------------------------------------
// The data link

// webrtcbin draws each data transport's SCTP association id at random (0 to 65534), and the
// SCTP elements look their association up by that id in one table for the whole process. Two
// connections that draw the same id meet on one association: the second is refused it as
// already in use, or both feed it, and one data link dies. Each connection's SCTP elements
// get an id of ours instead, one no live association of ours holds. The id is held until
// both elements that took it are gone, since each keeps its association until then.
class GstPcAssociationLease {
public:
    // Null only when every id is held.
    static std::shared_ptr<GstPcAssociationLease> Take() {
        std::lock_guard g(Lock());
        static guint next = 0;
        for (guint tries = 0; tries <= kLast; ++tries) {
            const guint id = next;
            next = next == kLast ? 0 : next + 1;
            if (Held().insert(id).second) return std::shared_ptr<GstPcAssociationLease>(new GstPcAssociationLease(id));
        }
        return nullptr;
    }
    ~GstPcAssociationLease() {
        std::lock_guard g(Lock());
        Held().erase(id_);
    }
    guint id() const { return id_; }

private:
    // The association's own id property stops there.
    static constexpr guint kLast = G_MAXUINT16;
    explicit GstPcAssociationLease(guint id) : id_(id) {}
    // Never destroyed: a pipeline whose stop outlasted its bound lets go of its ids whenever
    // it ends, also while the process runs its exit handlers.
    static std::mutex& Lock() {
        static auto* lock = new std::mutex;
        return *lock;
    }
    static std::set<guint>& Held() {
        static auto* held = new std::set<guint>;
        return *held;
    }
    const guint id_;
};

// One connection's SCTP association as its data channels see it. webrtcbin keeps its channels
// open when the association fails (its encoder posts an error nobody reads) or ends, so
// messages sent then vanish: a link that died reads so here, and its channels read closed.
class GstPcDataLink : public std::enable_shared_from_this<GstPcDataLink> {
public:
    // Any thread: an element was added inside the connection's webrtcbin, still in NULL (the
    // SCTP elements read their id on their way to PAUSED).
    void Adopt(GstElement* element) {
        const gchar* name = GstPcFactoryName(GST_OBJECT(element));
        const bool encoder = g_strcmp0(name, "sctpenc") == 0;
        if (!encoder && g_strcmp0(name, "sctpdec") != 0) return;
        std::shared_ptr<GstPcAssociationLease> lease;
        {
            std::lock_guard g(lock_);
            // The encoder and decoder of one transport are added one after the other, and the
            // first one's hold keeps the lease while the second is added.
            lease = lease_.lock();
            if (!lease) {
                lease = GstPcAssociationLease::Take();
                lease_ = lease;
            }
        }
        if (!lease) {
            NoticeOnce(0, "sctp-association-ids", "every SCTP association id is in use; the media stack draws its own");
            return;
        }
        g_object_set(element, "sctp-association-id", lease->id(), nullptr);
        g_object_weak_ref(
            G_OBJECT(element),
            [](gpointer data, GObject*) { delete static_cast<std::shared_ptr<GstPcAssociationLease>*>(data); },
            new std::shared_ptr<GstPcAssociationLease>(std::move(lease)));
        if (encoder)
            g_signal_connect_data(
                element, "sctp-association-established", G_CALLBACK(OnEstablished), new Holder(shared_from_this()),
                [](gpointer data, GClosure*) { delete static_cast<Holder*>(data); }, G_CONNECT_DEFAULT);
    }

    // Any thread: an SCTP element failed; told once, and the channels close.
    void Fail(const std::string& why) {
        if (closing_.load() || dead_.exchange(true)) return;
        Notice(1, "the data link died: " + why);
        std::vector<std::function<void()>> tell;
        {
            std::lock_guard g(lock_);
            for (auto& [alive, fn] : listeners_)
                if (!alive.expired()) tell.push_back(fn);
            listeners_.clear();
        }
        for (auto& fn : tell) fn();
    }

    // The connection closes: the association ends with it and nothing died.
    void Closing() { closing_ = true; }
    bool Dead() const { return dead_.load(); }

    // fn runs once when the link dies, unless alive has expired by then; at once when it
    // is dead already.
    void Listen(std::weak_ptr<void> alive, std::function<void()> fn) {
        {
            std::lock_guard g(lock_);
            if (!dead_.load()) {
                std::erase_if(listeners_, [](auto& l) { return l.first.expired(); });
                listeners_.emplace_back(std::move(alive), std::move(fn));
                return;
            }
        }
        fn();
    }

    // The element posted an error on the bus (streaming thread): logged once per connection
    // and element; an SCTP element's error ends the link.
    void OnError(GstMessage* message) {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        gchar* path = GST_MESSAGE_SRC(message) ? gst_object_get_path_string(GST_MESSAGE_SRC(message)) : nullptr;
        const std::string source = path ? path : "?";
        std::string text = source + ": " + (error ? error->message : "unknown error");
        if (debug) text += std::string(" (") + debug + ")";
        g_free(path);
        g_free(debug);
        if (error) g_error_free(error);
        bool first = false;
        {
            std::lock_guard g(lock_);
            first = logged_.insert(source).second;
        }
        const gchar* name = GstPcFactoryName(GST_MESSAGE_SRC(message));
        if (g_strcmp0(name, "sctpenc") == 0 || g_strcmp0(name, "sctpdec") == 0) {
            Fail(text);
        } else if (first && !closing_.load()) {
            Notice(1, "pipeline error: " + text);
        }
    }

private:
    using Holder = std::shared_ptr<GstPcDataLink>;
    // The association ends (the peer shut it down, or it failed) once it was up.
    static void OnEstablished(GstElement*, gboolean established, gpointer data) {
        auto& link = **static_cast<Holder*>(data);
        if (established) {
            link.established_ = true;
            return;
        }
        if (link.established_.load()) link.Fail("the SCTP association ended");
    }

    std::mutex lock_;
    std::weak_ptr<GstPcAssociationLease> lease_;
    std::vector<std::pair<std::weak_ptr<void>, std::function<void()>>> listeners_;
    std::set<std::string> logged_;  // sources whose error was told
    std::atomic<bool> dead_{false}, closing_{false}, established_{false};
};

// ---------------------------------------------------------------------------------------
// Data channels

// What a GStreamer callback holds of its object: the object while it lives, null once it is gone.
template <class T>
struct SignalingGuard {
    std::recursive_mutex lock;
    T* self = nullptr;
};

// Runs fn on the object's signaling thread with a reference held (after delay, when one is
// given), unless the object is gone by then. Through the thread's anchor: the object may
// outlive the media stack's threads (held by the application after the engine ended), and
// GStreamer's threads still report to it then.
template <class T, class F>
void DeliverOnSignaling(const std::shared_ptr<SignalingGuard<T>>& guard, F&& fn, TimeDelta delay = TimeDelta(0)) {
    std::shared_ptr<ThreadAnchor> signaling;
    {
        std::lock_guard g(guard->lock);
        if (!guard->self) return;
        signaling = guard->self->signalingAnchor_;
    }
    if (!signaling) return;
    auto task = [guard, fn = std::forward<F>(fn)]() mutable {
        scoped_refptr<T> self;
        {
            std::lock_guard g(guard->lock);
            if (!guard->self) return;
            self = guard->self;
        }
        fn(*self);
    };
    if (delay > TimeDelta(0)) {
        signaling->PostDelayedTask(std::move(task), delay);
    } else {
        signaling->PostTask(std::move(task));
    }
}

class GstDataChannel final : public DataChannelInterface {
public:
    GstDataChannel(GstWebRTCDataChannel* channel, std::shared_ptr<ThreadAnchor> signaling,
                   std::shared_ptr<GstPeerGate> gate, std::shared_ptr<GstPcDataLink> link)
        : channel_(channel), signalingAnchor_(std::move(signaling)), gate_(std::move(gate)), link_(std::move(link)) {
        guard_ = std::make_shared<Guard>();
        guard_->self = this;
        link_->Listen(guard_, [weak = std::weak_ptr<Guard>(guard_)] {
            if (auto guard = weak.lock()) Deliver(guard, [](GstDataChannel& self) { self.CheckState(); });
        });
        Connect("notify::ready-state", G_CALLBACK(OnReadyState));
        Connect("on-message-string", G_CALLBACK(OnMessageString));
        Connect("on-message-data", G_CALLBACK(OnMessageData));
        Connect("on-error", G_CALLBACK(OnErrorSignal));
        Connect("notify::buffered-amount", G_CALLBACK(OnBufferedAmount));
        // Open only once the peer is verified: a channel the peer announced may read open
        // already, and is told open when the check has passed.
        if (gate_->Verified()) {
            state_ = ReadState();
        } else {
            Deliver(guard_, [](GstDataChannel& self) { self.CheckState(); });
        }
    }

    // The handlers connected by the constructor may hand the object to the signaling thread
    // before it returns (a channel opening on a streaming thread): the reference that thread
    // takes and drops must not be the last, or the object is deleted while still being built.
    static scoped_refptr<DataChannelInterface> Create(GstWebRTCDataChannel* channel,
                                                      std::shared_ptr<ThreadAnchor> signaling,
                                                      std::shared_ptr<GstPeerGate> gate,
                                                      std::shared_ptr<GstPcDataLink> link) {
        auto* made = new GstDataChannel(channel, std::move(signaling), std::move(gate), std::move(link));
        scoped_refptr<DataChannelInterface> held(made);
        made->Release();
        return held;
    }

    void AddRef() const override { count_.fetch_add(1); }
    RefCountReleaseStatus Release() const override {
        std::unique_lock g(guard_->lock);
        if (count_.fetch_sub(1) != 1) return RefCountReleaseStatus::kOtherRefsRemained;
        guard_->self = nullptr;
        g.unlock();
        delete this;
        return RefCountReleaseStatus::kDroppedLastRef;
    }

    // What arrived before the first observer is handed to it first, on the signaling thread
    // as every message is.
    void RegisterObserver(DataChannelObserver* observer) override {
        bool held = false;
        {
            std::lock_guard g(guard_->lock);
            observer_ = observer;
            observed_ = observed_ || observer;
            held = observer && !held_.empty();
        }
        if (held) Deliver(guard_, [](GstDataChannel& self) { self.DeliverHeld(); });
    }
    // Waits for a call of the observer in progress: once this returns, the observer may go.
    void UnregisterObserver() override {
        std::lock_guard call(callLock_);
        std::lock_guard g(guard_->lock);
        observer_ = nullptr;
    }
    std::string label() const override { return StringProperty("label"); }
    bool reliable() const override { return ordered() && !maxRetransmitsOpt() && MaxLifetime() < 0; }
    bool ordered() const override {
        gboolean v = TRUE;
        g_object_get(channel_, "ordered", &v, nullptr);
        return v;
    }
    std::optional<int> maxRetransmitsOpt() const override {
        gint v = -1;
        g_object_get(channel_, "max-retransmits", &v, nullptr);
        return v < 0 ? std::nullopt : std::optional<int>(v);
    }
    std::string protocol() const override { return StringProperty("protocol"); }
    bool negotiated() const override {
        gboolean v = FALSE;
        g_object_get(channel_, "negotiated", &v, nullptr);
        return v;
    }
    int id() const override {
        gint v = -1;
        g_object_get(channel_, "id", &v, nullptr);
        return v;
    }
    Priority priority() const override {
        GstWebRTCPriorityType v = GST_WEBRTC_PRIORITY_TYPE_LOW;
        g_object_get(channel_, "priority", &v, nullptr);
        switch (v) {
            case GST_WEBRTC_PRIORITY_TYPE_VERY_LOW: return Priority::kVeryLow;
            case GST_WEBRTC_PRIORITY_TYPE_MEDIUM: return Priority::kMedium;
            case GST_WEBRTC_PRIORITY_TYPE_HIGH: return Priority::kHigh;
            default: return Priority::kLow;
        }
    }
    DataState state() const override {
        std::lock_guard g(guard_->lock);
        return state_;
    }
    uint64_t buffered_amount() const override {
        guint64 v = 0;
        g_object_get(channel_, "buffered-amount", &v, nullptr);
        return v;
    }

    bool Send(const DataBuffer& buffer) override { return SendOwned(DataBuffer(buffer)); }

    bool SendOwned(DataBuffer&& buffer) override {
        if (!gate_->Verified() || ReadState() != kOpen) return false;
        if (!buffer.binary && std::memchr(buffer.data.data(), 0, buffer.data.size())) return false;  // no C string
        const size_t size = buffer.size();
        {
            std::lock_guard g(guard_->lock);
            unsent_ += size;
        }
        GError* error = nullptr;
        gboolean ok = FALSE;
        if (buffer.binary) {
            // webrtcbin wraps the bytes in its buffer as they are: they move into the GBytes.
            auto* owned = new std::string(std::move(buffer.data));
            GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                       [](gpointer d) { delete static_cast<std::string*>(d); }, owned);
            ok = gst_webrtc_data_channel_send_data_full(channel_, bytes, &error);
            g_bytes_unref(bytes);
        } else {
            ok = gst_webrtc_data_channel_send_string_full(channel_, buffer.data.c_str(), &error);
        }
        if (error) {
            Notice(1, std::string("data channel send refused: ") + error->message);
            g_error_free(error);
        }
        if (!ok) {
            std::lock_guard g(guard_->lock);
            unsent_ -= std::min<uint64_t>(unsent_, size);
        }
        return ok;
    }

    // The peer confirms a close by closing its own direction of the stream, and the channel
    // reads closing until then. A peer that never confirms, or a confirmation the media stack
    // loses (seen on a heavily loaded machine), must not hold it there for good: kCloseBound
    // after Close it reads closed, whatever webrtcbin still says.
    void Close() override {
        gst_webrtc_data_channel_close(channel_);
        DeliverOnSignaling(
            guard_,
            [](GstDataChannel& self) {
                if (self.ReadState() == kClosed) return;
                self.closeExpired_ = true;
                Notice(1, "the peer did not confirm a data channel's close in time; it reads closed");
                Deliver(self.guard_, [](GstDataChannel& channel) { channel.CheckState(); });
            },
            kCloseBound);
    }

private:
    using Guard = SignalingGuard<GstDataChannel>;
    template <class T, class F>
    friend void DeliverOnSignaling(const std::shared_ptr<SignalingGuard<T>>& guard, F&& fn, TimeDelta delay);

    static constexpr TimeDelta kCloseBound = std::chrono::seconds(10);

    ~GstDataChannel() override {
        for (gulong id : handlers_) g_signal_handler_disconnect(channel_, id);
        gst_object_unref(channel_);
    }

    // Each handler owns its own reference to the guard, freed with the handler.
    void Connect(const char* signal, GCallback callback) {
        handlers_.push_back(g_signal_connect_data(
            channel_, signal, callback, new std::shared_ptr<Guard>(guard_),
            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Guard>*>(data); }, G_CONNECT_DEFAULT));
    }

    std::string StringProperty(const char* name) const {
        gchar* v = nullptr;
        g_object_get(channel_, name, &v, nullptr);
        std::string out = v ? v : "";
        g_free(v);
        return out;
    }
    gint MaxLifetime() const {
        gint v = -1;
        g_object_get(channel_, "max-packet-lifetime", &v, nullptr);
        return v;
    }
    // A channel whose link died, or whose close was not confirmed in time, reads closed,
    // whatever webrtcbin still says.
    DataState ReadState() const {
        if (link_->Dead() || closeExpired_.load()) return kClosed;
        GstWebRTCDataChannelState v = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
        g_object_get(channel_, "ready-state", &v, nullptr);
        switch (v) {
            case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN: return kOpen;
            case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING: return kClosing;
            case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED: return kClosed;
            default: return kConnecting;
        }
    }

    // On the signaling thread, and only once the peer is verified (held until then).
    template <class F>
    static void Deliver(const std::shared_ptr<Guard>& guard, F&& fn) {
        DeliverOnSignaling(guard, [guard, fn = std::forward<F>(fn)](GstDataChannel& self) mutable {
            auto gate = self.gate_;
            gate->Run([guard, fn = std::move(fn)]() mutable {
                scoped_refptr<GstDataChannel> held;
                {
                    std::lock_guard g(guard->lock);
                    if (!guard->self) return;
                    held = guard->self;
                }
                fn(*held);
            });
        });
    }

    void CheckState() {
        const DataState now = ReadState();
        std::lock_guard call(callLock_);
        DataChannelObserver* observer = nullptr;
        {
            std::lock_guard g(guard_->lock);
            if (now == state_) return;
            state_ = now;
            observer = observer_;
        }
        if (observer) observer->OnStateChange();
    }

    static void OnReadyState(GObject*, GParamSpec*, gpointer data) {
        auto guard = *static_cast<std::shared_ptr<Guard>*>(data);
        Deliver(guard, [](GstDataChannel& self) { self.CheckState(); });
    }

    static void OnMessageString(GstWebRTCDataChannel*, const gchar* text, gpointer data) {
        auto guard = *static_cast<std::shared_ptr<Guard>*>(data);
        Deliver(guard, [message = std::string(text ? text : "")](GstDataChannel& self) mutable {
            self.Message(DataBuffer(std::move(message), false));
        });
    }

    static void OnMessageData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
        auto guard = *static_cast<std::shared_ptr<Guard>*>(data);
        gsize size = 0;
        const void* p = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
        Deliver(guard, [message = std::string(static_cast<const char*>(p), p ? size : 0)](GstDataChannel& self) mutable {
            self.Message(DataBuffer(std::move(message), true));
        });
    }

    // webrtcbin tells changes of the amount, not always each one: what left the buffer is
    // what Send put in less what is still there, so the amounts told add up exactly.
    static void OnBufferedAmount(GObject*, GParamSpec*, gpointer data) {
        auto guard = *static_cast<std::shared_ptr<Guard>*>(data);
        Deliver(guard, [](GstDataChannel& self) {
            const uint64_t amount = self.buffered_amount();
            std::lock_guard call(self.callLock_);
            DataChannelObserver* observer = nullptr;
            uint64_t sent = 0;
            {
                std::lock_guard g(self.guard_->lock);
                if (amount < self.unsent_) {
                    sent = self.unsent_ - amount;
                    self.unsent_ = amount;
                }
                observer = self.observer_;
            }
            if (sent && observer) observer->OnBufferedAmountChange(sent);
        });
    }

    static void OnErrorSignal(GstWebRTCDataChannel*, GError* error, gpointer) {
        Notice(1, std::string("data channel error: ") + (error ? error->message : "unknown"));
    }

    // A channel can carry messages before its maker has registered an observer: one made on a
    // connection whose association is up opens at once, and the other side may greet it then
    // (a bridge sends its hello), while the maker's call is still returning on its own
    // thread. Those messages wait for the first observer, and later ones queue behind them.
    void Message(DataBuffer&& buffer) {
        std::lock_guard call(callLock_);
        DataChannelObserver* observer = nullptr;
        bool overflow = false;
        {
            std::lock_guard g(guard_->lock);
            if (observed_ && held_.empty()) {
                observer = observer_;
            } else if (held_.size() < kHeldMessages) {
                held_.push_back(std::move(buffer));
            } else {
                overflow = true;
            }
        }
        if (overflow) NoticeOnce(1, "data-channel-held", "a data channel's messages wait for an observer; the rest are dropped");
        if (observer) {
            observer->OnMessageOwned(std::move(buffer));
            return;
        }
        DeliverHeld();
    }

    // On the signaling thread: the held messages, in order, while an observer is there.
    void DeliverHeld() {
        std::lock_guard call(callLock_);
        for (;;) {
            DataChannelObserver* observer = nullptr;
            std::optional<DataBuffer> next;
            {
                std::lock_guard g(guard_->lock);
                if (!observer_ || held_.empty()) return;
                observer = observer_;
                next.emplace(std::move(held_.front()));
                held_.pop_front();
            }
            observer->OnMessageOwned(std::move(*next));
        }
    }

    GstWebRTCDataChannel* channel_;
    std::shared_ptr<ThreadAnchor> signalingAnchor_;
    std::shared_ptr<GstPeerGate> gate_;
    std::shared_ptr<GstPcDataLink> link_;
    std::shared_ptr<Guard> guard_;
    std::vector<gulong> handlers_;
    // Held while the observer is called (signaling thread), so unregistering waits for it.
    std::recursive_mutex callLock_;
    DataChannelObserver* observer_ = nullptr;
    bool observed_ = false;  // an observer was registered once
    static constexpr size_t kHeldMessages = 256;
    std::deque<DataBuffer> held_;  // received before the first observer, or queued behind those
    DataState state_ = kConnecting;
    std::atomic<bool> closeExpired_{false};  // closed here without the peer's confirmation
    uint64_t unsent_ = 0;  // given to Send and not yet told as sent
    // One reference of the object's own until Create hands it over (see Create).
    mutable std::atomic<int> count_{1};
};

// ---------------------------------------------------------------------------------------
// Peer connections

class GstPeerConnection final : public PeerConnectionInterface, private gstmedia::TransceiverHost {
public:
    GstPeerConnection(Thread* signaling, PeerConnectionObserver* observer, scoped_refptr<AudioState> audio)
        : signaling_(signaling),
          signalingAnchor_(signaling ? signaling->Anchor() : nullptr),
          observer_(observer),
          audio_(std::move(audio)) {
        guard_ = std::make_shared<Guard>();
        guard_->self = this;
    }

    RTCError Start(const RTCConfiguration& config);

    void AddRef() const override { count_.fetch_add(1); }
    RefCountReleaseStatus Release() const override {
        std::unique_lock g(guard_->lock);
        if (count_.fetch_sub(1) != 1) return RefCountReleaseStatus::kOtherRefsRemained;
        guard_->self = nullptr;
        g.unlock();
        delete this;
        return RefCountReleaseStatus::kDroppedLastRef;
    }

    void CreateOffer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) override {
        auto op = std::make_shared<Op>(Op::kCreateOffer);
        op->create = observer;
        op->options = options;
        Enqueue(op);
    }
    void CreateAnswer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) override {
        auto op = std::make_shared<Op>(Op::kCreateAnswer);
        op->create = observer;
        op->options = options;
        Enqueue(op);
    }
    void SetLocalDescription(SetSessionDescriptionObserver* observer, SessionDescriptionInterface* desc) override {
        auto op = std::make_shared<Op>(Op::kSetLocal);
        op->set = observer;
        op->desc.reset(desc);
        Enqueue(op);
    }
    void SetRemoteDescription(SetSessionDescriptionObserver* observer, SessionDescriptionInterface* desc) override {
        auto op = std::make_shared<Op>(Op::kSetRemote);
        op->set = observer;
        op->desc.reset(desc);
        Enqueue(op);
    }

    bool AddIceCandidate(const IceCandidateInterface* candidate) override;
    RTCErrorOr<scoped_refptr<DataChannelInterface>> CreateDataChannelOrError(const std::string& label,
                                                                            const DataChannelInit* config) override;

    SignalingState signaling_state() override { return signalingState_.load(); }
    // Read from the ICE transports when asked (any thread), unless the layer ended or refused it.
    IceConnectionState ice_connection_state() override;
    PeerConnectionState peer_connection_state() override { return connectionState_.load(); }
    std::string refused_peer_identity() const override {
        std::lock_guard g(refusedLock_);
        return refusedIdentity_;
    }
    IceGatheringState ice_gathering_state() override { return gatheringState_.load(); }
    // The current description, valid until the next one is applied: read it on the signaling
    // thread, where it is replaced (only one is kept, so a peer's candidates and changes
    // cannot pile copies up) and where candidates are added to it.
    const SessionDescriptionInterface* local_description() const override { return localView_.load(); }
    const SessionDescriptionInterface* remote_description() const override { return remoteView_.load(); }
    void Close() override {
        signaling_->BlockingCall([this] { CloseOnSignaling(); });
    }
    void GetStats(RTCStatsCollectorCallback* callback) override;
    // Signaling thread: one report from the layer's counters and what webrtcbin knew.
    void DeliverStats(const scoped_refptr<RTCStatsCollectorCallback>& callback, const gststats::Facts& facts);

    RTCErrorOr<scoped_refptr<RtpSenderInterface>> AddTrack(scoped_refptr<MediaStreamTrackInterface> track,
                                                           const std::vector<std::string>& streamIds) override;
    RTCErrorOr<scoped_refptr<RtpTransceiverInterface>> AddTransceiver(scoped_refptr<MediaStreamTrackInterface> track,
                                                                      const RtpTransceiverInit& init) override;
    RTCErrorOr<scoped_refptr<RtpTransceiverInterface>> AddTransceiver(MediaType mediaType,
                                                                      const RtpTransceiverInit& init) override;
    RTCError RemoveTrackOrError(scoped_refptr<RtpSenderInterface> sender) override;
    std::vector<scoped_refptr<RtpTransceiverInterface>> GetTransceivers() const override;
    std::vector<scoped_refptr<RtpSenderInterface>> GetSenders() const override;
    std::vector<scoped_refptr<RtpReceiverInterface>> GetReceivers() const override;
    RTCError SetBitrate(const BitrateSettings& bitrate) override;

private:
    // Hands each sender its share of the connection's ceiling (signaling thread).
    void ShareBitrateCeiling();
    // How the configured TURN servers are reached ("udp", "tcp", "tls").
    std::set<std::string> relayProtocols_;
    // Every local candidate gathered, under descriptionLock_.
    std::vector<JsepIceCandidate> gatheredLocal_;
    using Guard = SignalingGuard<GstPeerConnection>;
    using Transceiver = gstmedia::GstRtpTransceiver;

    // TransceiverHost
    GstElement* Pipeline() override { return pipeline_; }
    GstElement* WebRtcBin() override { return webrtc_; }
    AudioState* Audio() override { return audio_.get(); }
    void TransceiverChanged() override {
        changes_.fetch_add(1);
        scoped_refptr<GstPeerConnection> self(this);
        signaling_->PostTask([self] {
            self->CheckNegotiationNeeded();
            // A new sender takes its share, and the others give theirs up for it.
            if (self->maxBitrate_.load() > 0) self->ShareBitrateCeiling();
        });
    }
    void SenderRateChanged() override {
        if (maxBitrate_.load() <= 0) return;
        scoped_refptr<GstPeerConnection> self(this);
        signaling_->PostTask([self] { self->ShareBitrateCeiling(); });
    }

    // Wrappers for every webrtcbin transceiver, also those a remote offer made (any thread).
    std::vector<scoped_refptr<Transceiver>> SyncTransceivers();
    scoped_refptr<Transceiver> FindTransceiver(GstWebRTCRTPTransceiver* gst);
    RTCErrorOr<scoped_refptr<Transceiver>> AddTransceiverOnSignaling(scoped_refptr<MediaStreamTrackInterface> track,
                                                                    MediaType type, const RtpTransceiverInit& init);
    // Our track ids and stream ids in a description webrtcbin made.
    void NameLocalStreams(SessionDescription* desc);
    // A section whose track was removed names none of its sources: webrtcbin still offers
    // (and answers) it as it was negotiated, sources and all.
    void DescribeUnsentSections(SessionDescription* desc);
    // Touch tones: webrtcbin names only the voice codec its send chain gives, so the audio
    // sections that send get the telephone event (an offer at 8 kHz, an answer what the offer had).
    void AddTelephoneEvents(SessionDescription* desc, bool offer);
    static void AddRetransmissionCodecs(SessionDescription* desc);
    void StopRefusedSections();
    void ApplyLocalMedia();
    void ApplyRetransmission();
    void ApplyRemoteMedia();
    void UpdateCurrentDirections();
    static void OnPadAdded(GstElement*, GstPad* pad, gpointer data);
    std::optional<int> PlacedSection(GstPad* pad);
    // Links the receive pads that waited for their section's transceiver (signaling thread).
    void LinkWaitingReceivePads();
    scoped_refptr<Transceiver> FindTransceiverAt(int mline);
    template <class T, class F>
    friend void DeliverOnSignaling(const std::shared_ptr<SignalingGuard<T>>& guard, F&& fn, TimeDelta delay);

    struct Op {
        enum Kind { kCreateOffer, kCreateAnswer, kSetLocal, kSetRemote } kind;
        explicit Op(Kind k) : kind(k) {}
        scoped_refptr<CreateSessionDescriptionObserver> create;
        scoped_refptr<SetSessionDescriptionObserver> set;
        std::unique_ptr<SessionDescriptionInterface> desc;
        RTCOfferAnswerOptions options;
        bool done = false;
    };

    // What a promise replied, copied off GStreamer's thread.
    struct Reply {
        bool ok = false;
        std::string sdp;
        std::string error;
    };

    ~GstPeerConnection() override {
        if (!closed_) CloseOnSignaling(false);
        for (auto& [transport, ids] : dtlsWatched_) {
            for (gulong id : ids) g_signal_handler_disconnect(transport, id);
            g_object_unref(transport);
        }
        GstPcUnrefHoldingClockThread(pipeline_);
    }

    template <class F>
    static void Deliver(const std::shared_ptr<Guard>& guard, F&& fn) {
        DeliverOnSignaling(guard, std::forward<F>(fn));
    }

    void Enqueue(std::shared_ptr<Op> op) {
        scoped_refptr<GstPeerConnection> self(this);
        GstPcRunOn(signaling_, [self, op] {
            if (self->closed_) {
                self->Fail(*op, RTCError(RTCErrorType::INVALID_STATE, "the connection is closed"));
                return;
            }
            self->ops_.push_back(op);
            self->Pump();
        });
    }

    void Pump() {
        while (!busy_ && !ops_.empty() && !closed_) {
            auto op = ops_.front();
            ops_.pop_front();
            busy_ = true;
            inflight_ = op;
            RTCError refused = StartOp(op);
            if (!refused.ok()) {
                busy_ = false;
                inflight_.reset();
                Fail(*op, refused);
            }
        }
    }

    void Fail(Op& op, const RTCError& error) {
        if (op.done) return;
        op.done = true;
        if (op.create) op.create->OnFailure(error);
        if (op.set) op.set->OnFailure(error);
    }

    // Each handler owns its own reference to the guard, freed with the handler.
    void ConnectGuarded(const char* signal, GCallback callback) {
        handlers_.push_back(g_signal_connect_data(
            webrtc_, signal, callback, new std::shared_ptr<Guard>(guard_),
            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Guard>*>(data); }, G_CONNECT_DEFAULT));
    }
    RTCError StartOp(const std::shared_ptr<Op>& op);
    void Complete(const std::shared_ptr<Op>& op, const Reply& reply);
    void SetSignalingState(SignalingState state);
    void CheckNegotiationNeeded();
    bool NegotiationNeeded() const;
    void KeepOwnTransceiversFromAnswer();
    void RestoreKeptTransceivers();
    void SitOutStaleSectionNumbers();
    void RestoreSatOut();
    void MakeOffer(const std::shared_ptr<Op>& op);
    void OfferChannelArrived();
    void CloseOnSignaling(bool notify = true);
    void StopPipeline();
    // Replaces an applied description (signaling thread).
    void Publish(bool local, std::unique_ptr<SessionDescriptionInterface> desc);
    void OnConnectionState(PeerConnectionState state);
    // The peer's liveness, judged by what reaches us while ICE reads connected (signaling thread).
    void ScheduleLivenessCheck();
    void ScheduleLatencyCheck();
    void FollowReportedLoss();
    void CheckLiveness();
    void TellIceAndConnection(IceConnectionState ice, PeerConnectionState connection);
    // Compares the certificates of the connected DTLS transports with the remote description.
    void VerifyPeer();
    void RefusePeer(const std::string& reason);
    void WatchDtls(GObject* transport);
    static void OnDtlsNotify(GObject*, GParamSpec*, gpointer data);
    void Emit(const char* signal, const std::shared_ptr<Op>& op, GstWebRTCSessionDescription* desc);

    static void OnPromise(GstPromise* promise, gpointer data);
    static void OnIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data);
    static void OnStateNotify(GObject* object, GParamSpec* property, gpointer data);
    static void OnDataChannelSignal(GstElement*, GObject* channel, gpointer data);
    static void OnNewTransceiver(GstElement*, GstWebRTCRTPTransceiver* transceiver, gpointer data);

    Thread* signaling_;
    // For GStreamer's threads, which may report after the signaling thread has gone.
    std::shared_ptr<ThreadAnchor> signalingAnchor_;
    PeerConnectionObserver* observer_;
    std::shared_ptr<Guard> guard_;
    std::vector<gulong> handlers_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    mutable std::atomic<int> count_{0};
    scoped_refptr<AudioState> audio_;
    mutable std::mutex mediaLock_;  // the wrappers: pads appear on streaming threads
    std::vector<scoped_refptr<Transceiver>> transceivers_;
    bool mediaClosed_ = false;
    std::map<std::string, scoped_refptr<MediaStreamInterface>> remoteStreams_;  // signaling thread
    gststats::WireBytes wireBytes_;

    // Signaling thread only.
    std::deque<std::shared_ptr<Op>> ops_;
    std::shared_ptr<Op> inflight_;
    bool busy_ = false;
    std::atomic<bool> closed_{false};  // also read by AddIceCandidate, from any thread
    std::atomic<int> offeredVp8Payload_{-1};  // the last remote offer's VP8 payload type
    std::atomic<int> offeredVp9Payload_{-1};  // its VP9 payload type
    std::atomic<bool> offeredVp9First_{false};  // whether it prefers VP9
    // Transceivers kept out of the answer being made, with the codec preferences they had.
    std::vector<std::pair<scoped_refptr<Transceiver>, GstCaps*>> keptFromAnswer_;
    // Signaling thread only. The media ids of the sections of the last description webrtcbin
    // made, applied or not (its next offer starts from that one; empty for a section other
    // than audio or video), and which of those sections are data channel ones.
    std::vector<std::string> lastMadeMids_;
    std::vector<bool> lastMadeData_;
    // The transceivers left out of the offer being made, with the directions they had.
    std::vector<std::pair<GstWebRTCRTPTransceiver*, GstWebRTCRTPTransceiverDirection>> satOut_;
    bool peerChannel_ = false;  // webrtcbin was given a data channel of the other side's
    // An offer held until webrtcbin holds a data channel (see StartOp).
    std::shared_ptr<Op> offerAwaitsChannel_;
    bool pipelineAbandoned_ = false;  // its stop did not end in time (signaling thread)
    bool dataChannels_ = false;
    bool negotiationFired_ = false;
    // The changes of transceivers and senders, counted where they are made (any thread), and
    // how many there were when the last offer was begun: a change the offer a request was
    // answered with cannot have carried asks for an exchange again (see CheckNegotiationNeeded).
    std::atomic<uint64_t> changes_{0};
    // What the whole connection may send, in bit/s (0: no ceiling).
    std::atomic<int> maxBitrate_{0};
    uint64_t offeredChanges_ = 0;
    bool offeredSinceFired_ = false;
    // Written on the signaling thread under the lock; AddIceCandidate reads the remote one
    // from any thread under it.
    std::unique_ptr<SessionDescriptionInterface> local_, remote_;
    std::atomic<const SessionDescriptionInterface*> localView_{nullptr}, remoteView_{nullptr};
    std::mutex descriptionLock_;
    // The remote candidates given to webrtcbin (their SDP text), under the description lock:
    // a copy is ignored, and past the bound the rest are refused (told once).
    std::set<std::string> remoteCandidates_;
    bool remoteCandidatesRefused_ = false;
    // The peer's identity: what passes before it is verified waits at the gate.
    std::shared_ptr<GstPeerGate> gate_ = std::make_shared<GstPeerGate>();
    std::shared_ptr<GstPcDataLink> dataLink_ = std::make_shared<GstPcDataLink>();
    std::shared_ptr<GstPcRtxMaps> rtxMaps_ = std::make_shared<GstPcRtxMaps>();
    std::shared_ptr<gstmedia::GstPcSectionNames> sectionNames_ = std::make_shared<gstmedia::GstPcSectionNames>();
    std::shared_ptr<gstmedia::GstPcSectionNames> SectionNames() override { return sectionNames_; }
    std::shared_ptr<GstPcRemoteSsrcs> remoteSsrcs_ = std::make_shared<GstPcRemoteSsrcs>();
    std::shared_ptr<GstPcReceiveLatency> receiveLatency_ = std::make_shared<GstPcReceiveLatency>(remoteSsrcs_);
    std::shared_ptr<gststats::JitterBuffers> jitterBuffers_ = std::make_shared<gststats::JitterBuffers>();
    bool latencyScheduled_ = false;  // signaling thread
    // The far side's report blocks on our voices, and the RTP sessions watched for them
    // (signaling thread).
    std::shared_ptr<GstPcLossReports> lossReports_ = std::make_shared<GstPcLossReports>();
    std::set<guint> lossSessions_;
    PeerConnectionState rawConnectionState_ = PeerConnectionState::kNew;  // as webrtcbin tells it
    std::vector<std::pair<GObject*, std::vector<gulong>>> dtlsWatched_;  // signaling thread

    // A peer that was sending media and fell silent reads disconnected until it is heard
    // again (failed comes from libnice's answered keepalives, see Start). Signaling thread.
    enum class Silence { kNone, kDisconnected };
    Silence silence_ = Silence::kNone;
    int64_t receivingTimeoutUs_ = 0;
    IceConnectionState rawIceState_ = kIceConnectionNew;  // as webrtcbin tells it
    int64_t connectedSinceUs_ = 0;                         // ICE came up (monotonic), 0 while down
    bool livenessScheduled_ = false;

    std::atomic<SignalingState> signalingState_{kStable};
    std::atomic<IceConnectionState> iceState_{kIceConnectionNew};
    std::atomic<PeerConnectionState> connectionState_{PeerConnectionState::kNew};
    mutable std::mutex refusedLock_;
    std::string refusedIdentity_;  // why the peer's identity was refused; empty: it was not
    std::atomic<IceGatheringState> gatheringState_{kIceGatheringNew};
};

// A peer in an RTP session sends RTCP at least every 7.5 s (5 s, randomised by half either
// way) besides its media: a peer that sent media and is not heard for longer is gone for now.
constexpr int kGstPcReceivingTimeoutMs = 10000;

std::string GstPcUrlEscape(const std::string& s) {
    gchar* e = g_uri_escape_string(s.c_str(), nullptr, FALSE);
    std::string out = e ? e : "";
    g_free(e);
    return out;
}

RTCError GstPeerConnection::Start(const RTCConfiguration& config) {
    pipeline_ = gst_pipeline_new(nullptr);
    webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline_ || !webrtc_) return RTCError(RTCErrorType::INTERNAL_ERROR, "webrtcbin cannot be made");
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    // Nobody reads this pipeline's bus: its messages are dropped (freed) as they come, and a chain
    // added while playing (a new track, a received stream) gets the pipeline's latency
    // worked out again, which the RTP sessions need to time what they send. Errors are told,
    // and an SCTP element's ends the data link. Each streaming task gets a thread that ends
    // when the task stops.
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* message, gpointer link) -> GstBusSyncReply {
            GstPcAdoptStreamingTask(message);
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
                (*static_cast<std::shared_ptr<GstPcDataLink>*>(link))->OnError(message);
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_LATENCY && GST_MESSAGE_SRC(message)) {
                GstObject* top = gst_object_get_parent(GST_MESSAGE_SRC(message));
                while (top && GST_OBJECT_PARENT(top)) {
                    GstObject* up = gst_object_get_parent(top);
                    gst_object_unref(top);
                    top = up;
                }
                if (top && GST_IS_BIN(top))
                    gst_element_call_async(
                        GST_ELEMENT(top), [](GstElement* e, gpointer) { gst_bin_recalculate_latency(GST_BIN(e)); },
                        nullptr, nullptr);
                if (top) gst_object_unref(top);
            }
            // A message dropped here is the handler's to free; each holds its source, and one
            // left over keeps the whole pipeline (ICE agent, threads, sockets) alive for good.
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        new std::shared_ptr<GstPcDataLink>(dataLink_),
        [](gpointer link) { delete static_cast<std::shared_ptr<GstPcDataLink>*>(link); });
    gst_object_unref(bus);

    g_object_set(webrtc_, "bundle-policy",
                 config.bundle_policy == kBundlePolicyBalanced   ? GST_WEBRTC_BUNDLE_POLICY_BALANCED
                 : config.bundle_policy == kBundlePolicyMaxCompat ? GST_WEBRTC_BUNDLE_POLICY_MAX_COMPAT
                                                                  : GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE,
                 nullptr);
    if (config.type == kRelay)
        g_object_set(webrtc_, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
    else if (config.type != kAll)
        NoticeOnce(1, "ice-transport-type", "only all or relay candidates can be chosen; using all");
    bool stunSet = false;
    for (auto& server : config.servers) {
        for (auto& url : server.urls) {
            const bool stun = url.rfind("stun:", 0) == 0;
            const bool turn = url.rfind("turn:", 0) == 0;
            const bool turns = url.rfind("turns:", 0) == 0;
            if (stun) {
                if (stunSet) {
                    Notice(1, "only one STUN server is used; ignored " + url);
                    continue;
                }
                g_object_set(webrtc_, "stun-server", ("stun://" + url.substr(5)).c_str(), nullptr);
                stunSet = true;
            } else if (turn || turns) {
                const std::string rest = url.substr(turn ? 5 : 6);
                const std::string uri = std::string(turn ? "turn://" : "turns://") + GstPcUrlEscape(server.username) +
                                        ":" + GstPcUrlEscape(server.password) + "@" + rest;
                gboolean added = FALSE;
                g_signal_emit_by_name(webrtc_, "add-turn-server", uri.c_str(), &added);
                if (added)
                    relayProtocols_.insert(turns ? "tls"
                                                 : rest.find("transport=tcp") != std::string::npos ? "tcp"
                                                                                                   : "udp");
                // The address only: the credentials never reach the log.
                if (!added) Notice(1, "TURN server refused: " + rest);
            } else {
                Notice(1, "ICE server of unknown scheme ignored");
            }
        }
    }
    if (!config.http_proxy.empty()) g_object_set(webrtc_, "http-proxy", config.http_proxy.c_str(), nullptr);
    g_object_set(webrtc_, "latency", static_cast<guint>(std::max(0, config.receive_latency_ms)), nullptr);
    receiveLatency_->SetBase(static_cast<guint>(std::max(0, config.receive_latency_ms)));
    {
        const int receiving = config.ice_connection_receiving_timeout.value_or(kGstPcReceivingTimeoutMs);
        if (receiving <= 0) return RTCError(RTCErrorType::INVALID_RANGE, "the ICE receiving timeout must be positive");
        receivingTimeoutUs_ = int64_t(receiving) * 1000;
    }
    if (config.continual_gathering_policy == GATHER_CONTINUALLY)
        NoticeOnce(2, "continual-gathering", "continual gathering has no equivalent here; gathering once");
    if (config.ice_candidate_pool_size > 0)
        NoticeOnce(2, "candidate-pool", "an ICE candidate pool has no equivalent here");
    if (config.ice_check_min_interval) NoticeOnce(2, "check-interval", "the ICE check interval has no equivalent here");
    if (config.disable_ipv6) NoticeOnce(2, "disable-ipv6", "switching IPv6 off has no equivalent here");
    if (config.rtcp_mux_policy != kRtcpMuxPolicyRequire)
        NoticeOnce(2, "rtcp-mux", "RTCP is always multiplexed here");
    if (config.sdp_semantics != SdpSemantics::kUnifiedPlan)
        NoticeOnce(1, "plan-b", "only unified plan is negotiated; plan B descriptions are converted by the caller");

    GObject* ice = nullptr;
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    NiceAgent* agent = nullptr;
    if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
        g_object_get(ice, "agent", &agent, nullptr);
    if (ice) g_object_unref(ice);
    if (!agent) return RTCError(RTCErrorType::INTERNAL_ERROR, "webrtcbin has no ICE agent");
    // webrtcbin makes its agent without consent checks, which can only be chosen as it is
    // made: a peer that vanished without a goodbye would read connected for ever. Keepalives
    // that must be answered do the same: libnice sends one every 25 s and fails the
    // connection when neither its answer nor anything else came meanwhile. Measured here, a
    // vanished peer reads failed 50 to 60 s after it went (a browser's consent runs out at
    // 30 s); a live one always answers, however quiet.
    g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
    // libnice asks the local network's routers for a port mapping (UPnP: SSDP searches to
    // 239.255.255.250:1900) for every agent it gathers for. A call needs none: its STUN and
    // TURN servers find the addresses outside, and the searches only tell the local network
    // that a call is starting. Off before anything is gathered (gathering reads it).
    g_object_set(agent, "upnp", FALSE, nullptr);
    if (config.loopback_only) {
        // libnice gathers nothing on lo by itself; with an address given it uses only that.
        // libnice as webrtcbin loaded it (we do not link it ourselves).
        void* nice = dlopen("libnice.so.10", RTLD_NOW | RTLD_NOLOAD);
        auto addLocal = nice ? reinterpret_cast<gboolean (*)(NiceAgent*, NiceAddress*)>(
                                   dlsym(nice, "nice_agent_add_local_address"))
                             : nullptr;
        auto fromString = nice ? reinterpret_cast<gboolean (*)(NiceAddress*, const gchar*)>(
                                     dlsym(nice, "nice_address_set_from_string"))
                               : nullptr;
        NiceAddress address;
        std::memset(&address, 0, sizeof address);
        const bool added = addLocal && fromString && fromString(&address, "127.0.0.1") && addLocal(agent, &address);
        if (nice) dlclose(nice);
        if (!added) {
            g_object_unref(agent);
            return RTCError(RTCErrorType::INTERNAL_ERROR, "libnice does not take the loopback address");
        }
    }
    g_object_unref(agent);

    wireBytes_.Watch(webrtc_);
    GstPcGuardUnlinkedPads(webrtc_);
    GstPcKeepPausedStreamsSections(webrtc_);
    g_signal_connect_data(
        webrtc_, "deep-element-added",
        G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer link) {
            (*static_cast<std::shared_ptr<GstPcDataLink>*>(link))->Adopt(element);
        }),
        new std::shared_ptr<GstPcDataLink>(dataLink_),
        [](gpointer link, GClosure*) { delete static_cast<std::shared_ptr<GstPcDataLink>*>(link); }, G_CONNECT_DEFAULT);
    g_signal_connect_data(
        webrtc_, "element-added", G_CALLBACK(GstPcOnElementAdded), new std::shared_ptr<GstPcRemoteSsrcs>(remoteSsrcs_),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<GstPcRemoteSsrcs>*>(data); },
        G_CONNECT_DEFAULT);
    g_signal_connect_data(
        webrtc_, "deep-element-added", G_CALLBACK(GstPcOnRtxSenderAdded), new std::shared_ptr<GstPcRtxMaps>(rtxMaps_),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<GstPcRtxMaps>*>(data); }, G_CONNECT_DEFAULT);
    if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin")) {
        g_signal_connect_data(
            rtpbin, "new-jitterbuffer", G_CALLBACK(GstPcOnNewJitterBuffer),
            new std::shared_ptr<GstPcRemoteSsrcs>(remoteSsrcs_),
            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<GstPcRemoteSsrcs>*>(data); },
            G_CONNECT_DEFAULT);
        g_signal_connect_data(
            rtpbin, "new-jitterbuffer", G_CALLBACK(GstPcOnNewJitterBufferLatency),
            new std::shared_ptr<GstPcReceiveLatency>(receiveLatency_),
            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<GstPcReceiveLatency>*>(data); },
            G_CONNECT_DEFAULT);
        g_signal_connect_data(
            rtpbin, "new-jitterbuffer",
            G_CALLBACK(+[](GstElement*, GstElement* jitterbuffer, guint, guint ssrc, gpointer data) {
                (*static_cast<std::shared_ptr<gststats::JitterBuffers>*>(data))->Adopt(jitterbuffer, ssrc);
            }),
            new std::shared_ptr<gststats::JitterBuffers>(jitterBuffers_),
            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<gststats::JitterBuffers>*>(data); },
            G_CONNECT_DEFAULT);
        g_signal_connect(rtpbin, "pad-added", G_CALLBACK(GstPcOnRtpBinPad), nullptr);
        gst_object_unref(rtpbin);
    } else {
        Notice(1, "webrtcbin has no RTP bin by its usual name: lost video is not asked for again");
    }
    ConnectGuarded("on-ice-candidate", G_CALLBACK(OnIceCandidate));
    ConnectGuarded("notify::ice-connection-state", G_CALLBACK(OnStateNotify));
    ConnectGuarded("notify::ice-gathering-state", G_CALLBACK(OnStateNotify));
    ConnectGuarded("notify::connection-state", G_CALLBACK(OnStateNotify));
    ConnectGuarded("on-data-channel", G_CALLBACK(OnDataChannelSignal));
    ConnectGuarded("on-new-transceiver", G_CALLBACK(OnNewTransceiver));
    ConnectGuarded("pad-added", G_CALLBACK(OnPadAdded));
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return RTCError(RTCErrorType::INTERNAL_ERROR, "webrtcbin does not start");
    return RTCError::OK();
}

// How long an offer waits for the data channel of a peer that announced one (it opens once
// SCTP is up, which on a loaded machine may take seconds after ICE connects).
constexpr int64_t kGstPcChannelWaitUs = 20 * 1000 * 1000;

// A remote offer numbers VP8 with a payload type of its own choosing (a video bridge's 100,
// say). webrtcbin answers a section only when its codec preferences meet the offer's caps,
// payload type included: without this the section is refused, on a transport of its own
// outside the bundle, and webrtcbin then refuses its own answer for that transport's
// fingerprint. The video sections take the offer's number before the answer is made.
int GstPcFollowOfferVideoPayloads(GstElement* webrtc, int* vp9Payload, bool* vp9First) {
    *vp9Payload = -1;
    *vp9First = false;
    GstWebRTCSessionDescription* remote = nullptr;
    g_object_get(webrtc, "remote-description", &remote, nullptr);
    if (!remote) return -1;
    // Per media id, the offer's VP8 and VP9 numbers (-1: not offered) and whether VP9 comes
    // first (the answer keeps the offer's preference); the first section's for a section
    // webrtcbin has no media id for.
    struct Offered {
        int vp8 = -1, vp9 = -1;
        bool vp9First = false;
    };
    std::map<std::string, Offered> byMid;
    int first = -1;
    Offered firstPair;
    for (guint m = 0; m < gst_sdp_message_medias_len(remote->sdp); ++m) {
        const GstSDPMedia* media = gst_sdp_message_get_media(remote->sdp, m);
        if (g_strcmp0(gst_sdp_media_get_media(media), "video") != 0) continue;
        const char* mid = gst_sdp_media_get_attribute_val(media, "mid");
        Offered found;
        for (guint f = 0; f < gst_sdp_media_formats_len(media); ++f) {
            const int format = std::atoi(gst_sdp_media_get_format(media, f));
            GstCaps* caps = gst_sdp_media_get_caps_from_media(media, format);
            if (!caps) continue;
            const char* name = gst_structure_get_string(gst_caps_get_structure(caps, 0), "encoding-name");
            const bool vp8 = name && g_ascii_strcasecmp(name, "VP8") == 0;
            const bool vp9 = name && g_ascii_strcasecmp(name, "VP9") == 0;
            gst_caps_unref(caps);
            if (vp8 && found.vp8 < 0) found.vp8 = format;
            if (vp9 && found.vp9 < 0) {
                found.vp9 = format;
                found.vp9First = found.vp8 < 0;
            }
        }
        if (found.vp8 < 0 && found.vp9 < 0) continue;
        if (mid) byMid[mid] = found;
        if (firstPair.vp8 < 0 && firstPair.vp9 < 0) firstPair = found;
        if (first < 0) first = found.vp8;
    }
    gst_webrtc_session_description_free(remote);
    if (firstPair.vp8 < 0 && firstPair.vp9 < 0) return -1;
    *vp9Payload = firstPair.vp9;
    *vp9First = firstPair.vp9First;
    GArray* list = nullptr;
    g_signal_emit_by_name(webrtc, "get-transceivers", &list);
    for (guint i = 0; list && i < list->len; ++i) {
        auto* t = g_array_index(list, GstWebRTCRTPTransceiver*, i);
        GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
        gchar* tmid = nullptr;
        g_object_get(t, "kind", &kind, "mid", &tmid, nullptr);
        const auto found = tmid ? byMid.find(tmid) : byMid.end();
        const Offered offered = found != byMid.end() ? found->second : firstPair;
        g_free(tmid);
        if (kind != GST_WEBRTC_KIND_VIDEO) continue;
        const int vp8Number = offered.vp8 >= 0 ? offered.vp8 : gstmedia::kVp8Payload;
        const int vp9Number = offered.vp9 >= 0 ? offered.vp9 : gstmedia::kVp9Payload;
        if (vp8Number == gstmedia::kVp8Payload && vp9Number == gstmedia::kVp9Payload && !offered.vp9First) continue;
        GstCaps* c =
            gst_caps_from_string(gstmedia::VideoCodecPrefs(vp8Number, vp9Number, offered.vp9First).c_str());
        g_object_set(t, "codec-preferences", c, nullptr);
        gst_caps_unref(c);
    }
    if (list) g_array_unref(list);
    return first;
}

void GstPeerConnection::MakeOffer(const std::shared_ptr<Op>& op) {
    offeredChanges_ = changes_.load();
    // offer_to_receive_*: receive-only sections of our own codecs.
    auto addRecv = [this](int count, const char* caps, const char* media) {
        int have = 0;
        GArray* transceivers = nullptr;
        g_signal_emit_by_name(webrtc_, "get-transceivers", &transceivers);
        if (transceivers) {
            for (guint i = 0; i < transceivers->len; ++i) {
                auto* t = g_array_index(transceivers, GstWebRTCRTPTransceiver*, i);
                GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
                g_object_get(t, "kind", &kind, nullptr);
                if ((kind == GST_WEBRTC_KIND_AUDIO) == (std::strcmp(media, "audio") == 0) &&
                    kind != GST_WEBRTC_KIND_UNKNOWN)
                    ++have;
            }
            g_array_unref(transceivers);
        }
        for (; have < count; ++have) {
            GstCaps* c = gst_caps_from_string(caps);
            GstWebRTCRTPTransceiver* t = nullptr;
            g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, c, &t);
            gst_caps_unref(c);
            if (t) gst_object_unref(t);
        }
    };
    addRecv(op->options.offer_to_receive_audio,
            "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,encoding-params=(string)2,"
            "payload=111",
            "audio");
    addRecv(op->options.offer_to_receive_video, gstmedia::VideoCodecPrefs(gstmedia::kVp8Payload).c_str(), "video");
    if (op->options.ice_restart) NoticeOnce(2, "ice-restart", "ICE restart has no equivalent here");
    SitOutStaleSectionNumbers();
    Emit("create-offer", op, nullptr);
}

void GstPeerConnection::OfferChannelArrived() {
    peerChannel_ = true;
    if (auto op = std::exchange(offerAwaitsChannel_, nullptr); op && op == inflight_ && !op->done && !closed_) {
        MakeOffer(op);
        return;
    }
    CheckNegotiationNeeded();
}

RTCError GstPeerConnection::StartOp(const std::shared_ptr<Op>& op) {
    const SignalingState state = signalingState_.load();
    switch (op->kind) {
        case Op::kCreateOffer: {
            if (state != kStable) return RTCError(RTCErrorType::INVALID_STATE, "an offer is made only in the stable state");
            // webrtcbin 1.22 lays a data channel section out in an offer only while it holds a
            // data channel. After an answer to a peer that offered one, before the peer's
            // channel has opened (a video bridge opens it once SCTP is up), an offer would leave
            // that section out, and webrtcbin aborts the program on the first section after it
            // (its number no longer where it lands). The offer waits for the channel, bounded.
            const bool dataSection = std::count(lastMadeData_.begin(), lastMadeData_.end(), true) > 0;
            if (dataSection && !dataChannels_ && !peerChannel_) {
                offerAwaitsChannel_ = op;
                Notice(1, "the offer waits for the data channel the other side announced");
                DeliverOnSignaling(
                    guard_,
                    [op](GstPeerConnection& self) {
                        if (self.offerAwaitsChannel_ != op || self.inflight_ != op) return;
                        self.offerAwaitsChannel_.reset();
                        self.busy_ = false;
                        self.inflight_.reset();
                        // Asked again once the channel comes, or at the next change.
                        self.negotiationFired_ = false;
                        self.Fail(*op, RTCError(RTCErrorType::INVALID_STATE,
                                                "the data channel the other side announced has not opened: no "
                                                "offer can keep its section"));
                        self.Pump();
                    },
                    TimeDelta(kGstPcChannelWaitUs));
                return RTCError::OK();
            }
            MakeOffer(op);
            return RTCError::OK();
        }
        case Op::kCreateAnswer:
            if (state != kHaveRemoteOffer)
                return RTCError(RTCErrorType::INVALID_STATE, "an answer is made only for a remote offer");
            // Sections webrtcbin makes while answering take the offer's number too.
            {
                int vp9 = -1;
                bool vp9First = false;
                offeredVp8Payload_ = GstPcFollowOfferVideoPayloads(webrtc_, &vp9, &vp9First);
                offeredVp9Payload_ = vp9;
                offeredVp9First_ = vp9First;
            }
            KeepOwnTransceiversFromAnswer();
            Emit("create-answer", op, nullptr);
            return RTCError::OK();
        case Op::kSetLocal:
        case Op::kSetRemote: {
            if (!op->desc || !op->desc->description())
                return RTCError(RTCErrorType::INVALID_PARAMETER, "no session description");
            const SdpType type = op->desc->GetType();
            const bool local = op->kind == Op::kSetLocal;
            if (type == SdpType::kRollback || type == SdpType::kPrAnswer)
                return RTCError(RTCErrorType::UNSUPPORTED_OPERATION, "rollback and provisional answers are not supported");
            const bool offerOk = local ? (state == kStable || state == kHaveLocalOffer)
                                       : (state == kStable || state == kHaveRemoteOffer);
            const bool answerOk = local ? state == kHaveRemoteOffer : state == kHaveLocalOffer;
            if (type == SdpType::kOffer ? !offerOk : !answerOk)
                return RTCError(RTCErrorType::INVALID_STATE, std::string("a ") + SdpTypeToString(type) +
                                                                 " cannot be applied in this state");
            // Without a fingerprint the peer's certificate could not be checked.
            if (!local) {
                const std::string missing = GstPcMissingFingerprint(*op->desc->description());
                if (!missing.empty())
                    return RTCError(RTCErrorType::INVALID_PARAMETER,
                                    "the remote description has no DTLS fingerprint (section " + missing + ")");
            }
            std::string text;
            op->desc->ToString(&text);
            GstSDPMessage* sdp = nullptr;
            if (gst_sdp_message_new_from_text(text.c_str(), &sdp) != GST_SDP_OK || !sdp)
                return RTCError(RTCErrorType::SYNTAX_ERROR, "the description does not read as SDP");
            GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(
                type == SdpType::kOffer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
            Emit(local ? "set-local-description" : "set-remote-description", op, desc);
            gst_webrtc_session_description_free(desc);
            return RTCError::OK();
        }
    }
    return RTCError(RTCErrorType::INTERNAL_ERROR);
}

struct GstPcPromiseData {
    std::shared_ptr<void> guard;  // the connection's guard
    std::shared_ptr<void> op;
    int kind;
    // webrtcbin works on the step until it lets go of the promise, answered or not.
    std::shared_ptr<GstPcRtxMaps> rtxMaps;
    // A description's step renames sections until webrtcbin answers it (null: another step).
    std::shared_ptr<gstmedia::GstPcSectionNames> names;
    void NamesSettled() {
        if (names) names->Rewriting(false);
        names.reset();
    }
    ~GstPcPromiseData() {
        NamesSettled();
        rtxMaps->WebrtcbinWorking(false);
    }
};

void GstPeerConnection::Emit(const char* signal, const std::shared_ptr<Op>& op, GstWebRTCSessionDescription* desc) {
    rtxMaps_->WebrtcbinWorking(true);
    auto* data = new GstPcPromiseData{guard_, op, op->kind, rtxMaps_, nullptr};
    if (op->kind == Op::kSetLocal || op->kind == Op::kSetRemote) {
        sectionNames_->Rewriting(true);
        data->names = sectionNames_;
    }
    GstPromise* promise = gst_promise_new_with_change_func(
        OnPromise, data, [](gpointer d) { delete static_cast<GstPcPromiseData*>(d); });
    if (desc)
        g_signal_emit_by_name(webrtc_, signal, desc, promise);
    else
        g_signal_emit_by_name(webrtc_, signal, nullptr, promise);
    gst_promise_unref(promise);
}

void GstPeerConnection::OnPromise(GstPromise* promise, gpointer user) {
    auto* data = static_cast<GstPcPromiseData*>(user);
    // Answered at the end of the step, after its last renaming: the sections' names are read
    // live again from here, before the step's completion is told on the signaling thread.
    data->NamesSettled();
    Reply reply;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        const GstStructure* s = gst_promise_get_reply(promise);
        GError* error = nullptr;
        if (s && gst_structure_has_field(s, "error")) {
            gst_structure_get(s, "error", G_TYPE_ERROR, &error, nullptr);
            reply.error = error ? error->message : "refused";
            if (error) g_error_free(error);
        } else if (data->kind == Op::kCreateOffer || data->kind == Op::kCreateAnswer) {
            GstWebRTCSessionDescription* desc = nullptr;
            const char* field = data->kind == Op::kCreateOffer ? "offer" : "answer";
            if (s) gst_structure_get(s, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
            if (desc) {
                gchar* text = gst_sdp_message_as_text(desc->sdp);
                reply.sdp = text ? text : "";
                g_free(text);
                gst_webrtc_session_description_free(desc);
                reply.ok = true;
            } else {
                reply.error = "no description was made";
            }
        } else {
            reply.ok = true;
        }
    } else {
        reply.error = "the step was interrupted";
    }
    auto guard = std::static_pointer_cast<Guard>(data->guard);
    auto op = std::static_pointer_cast<Op>(data->op);
    Deliver(guard, [op, reply](GstPeerConnection& self) { self.Complete(op, reply); });
}

void GstPeerConnection::Complete(const std::shared_ptr<Op>& op, const Reply& reply) {
    if (op->kind == Op::kCreateAnswer && reply.ok) {
        // Named, as webrtcbin then refuses its own answer for the offer's fingerprint there.
        std::string mids;
        for (const std::string& mid : GstPcRefusedSections(reply.sdp)) mids += " " + mid;
        if (!mids.empty()) Notice(1, "the answer refuses the remote offer's section(s)" + mids);
    }
    if (op->kind == Op::kCreateAnswer) RestoreKeptTransceivers();
    if (op->kind == Op::kCreateOffer) RestoreSatOut();
    if ((op->kind == Op::kCreateOffer || op->kind == Op::kCreateAnswer) && reply.ok) {
        // Made, it is webrtcbin's last description whether or not it is ever applied.
        lastMadeMids_.clear();
        lastMadeData_.clear();
        std::istringstream lines(reply.sdp);
        std::string line;
        bool media = false;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("m=", 0) == 0) {
                media = line.rfind("m=audio", 0) == 0 || line.rfind("m=video", 0) == 0;
                lastMadeData_.push_back(line.rfind("m=application", 0) == 0);
                lastMadeMids_.emplace_back();
            } else if (media && line.rfind("a=mid:", 0) == 0) {
                lastMadeMids_.back() = line.substr(6);
            }
        }
    }
    if (op != inflight_) return;  // failed by Close already
    busy_ = false;
    inflight_.reset();
    if (op->done || closed_) {
        Pump();
        return;
    }
    if (!reply.ok) {
        Fail(*op, RTCError(RTCErrorType::OPERATION_ERROR_WITH_DATA, reply.error));
        Pump();
        return;
    }
    switch (op->kind) {
        case Op::kCreateOffer:
        case Op::kCreateAnswer: {
            SdpParseError error;
            auto desc = CreateSessionDescription(op->kind == Op::kCreateOffer ? SdpType::kOffer : SdpType::kAnswer,
                                                 reply.sdp, &error);
            if (desc && desc->description()) NameLocalStreams(desc->description());
            if (desc && desc->description()) DescribeUnsentSections(desc->description());
            if (desc && desc->description()) AddTelephoneEvents(desc->description(), op->kind == Op::kCreateOffer);
            if (desc && desc->description() && op->kind == Op::kCreateOffer) AddRetransmissionCodecs(desc->description());
            if (desc && op->kind == Op::kCreateOffer) offeredSinceFired_ = true;
            op->done = true;
            if (!desc)
                op->create->OnFailure(RTCError(RTCErrorType::INTERNAL_ERROR, "unreadable description: " + error.line));
            else
                op->create->OnSuccess(desc.release());
            break;
        }
        case Op::kSetLocal:
        case Op::kSetRemote: {
            const bool local = op->kind == Op::kSetLocal;
            const bool offer = op->desc->GetType() == SdpType::kOffer;
            Publish(local, std::move(op->desc));
            SetSignalingState(offer ? (local ? kHaveLocalOffer : kHaveRemoteOffer) : kStable);
            SyncTransceivers();
            if (!offer) {
                UpdateCurrentDirections();
                StopRefusedSections();
            }
            // Also after a remote answer: webrtcbin gives a first offer's sections their
            // media ids only then.
            // Retransmission first: a sender fixes a stream's retransmission SSRC when the
            // stream's caps (which the applied media sets) first reach it.
            ApplyRetransmission();
            ApplyLocalMedia();
            // webrtcbin makes the sections of a remote offer its transceivers only when it
            // answers: their remote tracks are known once the answer is applied.
            if (!local || !offer) ApplyRemoteMedia();
            if (!offer) LinkWaitingReceivePads();
            op->done = true;
            op->set->OnSuccess();
            break;
        }
    }
    CheckNegotiationNeeded();
    Pump();
}

void GstPeerConnection::SetSignalingState(SignalingState state) {
    if (signalingState_.exchange(state) == state) return;
    if (state == kStable) negotiationFired_ = false;
    observer_->OnSignalingChange(state);
}

bool GstPeerConnection::NegotiationNeeded() const {
    const SessionDescription* local = local_ ? local_->description() : nullptr;
    const SessionDescription* remote = remote_ ? remote_->description() : nullptr;
    std::vector<scoped_refptr<Transceiver>> transceivers;
    {
        std::lock_guard g(mediaLock_);
        transceivers = transceivers_;
    }
    for (auto& t : transceivers) {
        const auto mid = t->mid();
        const ContentInfo* content = (mid && local) ? local->GetContentByName(*mid) : nullptr;
        if (!content || !content->media_description()) {
            // Not negotiated yet: needed unless it was stopped before it ever was.
            if (!t->stopped()) return true;
            continue;
        }
        const MediaContentDescription& m = *content->media_description();
        if (content->rejected) continue;
        const RtpTransceiverDirection want = t->OfferedDirection();
        if (local_->GetType() == SdpType::kOffer) {
            if (m.direction != want) return true;
        } else if (remote) {
            // As an answerer: what we would answer now against what we answered.
            const ContentInfo* rc = remote->GetContentByName(*mid);
            if (rc && rc->media_description()) {
                const bool send = RtpTransceiverDirectionHasSend(want) && rc->media_description()->is_receiving();
                const bool recv = RtpTransceiverDirectionHasRecv(want) && rc->media_description()->is_sending();
                if (send != m.is_sending() || recv != m.is_receiving()) return true;
            }
        }
        // A removed track's sources are withdrawn (see DescribeUnsentSections), and a track
        // put there again names them anew.
        if (m.is_sending()) {
            const bool asksToSend = RtpTransceiverDirectionHasSend(t->direction());
            const bool hasTrack = static_cast<bool>(t->send()->track());
            if (!asksToSend && !hasTrack && !m.streams.empty()) return true;
            if (asksToSend && hasTrack && m.streams.empty()) return true;
        }
        // A sender's stream ids are written into the description: a change is negotiated.
        if (t->send()->track() && !m.streams.empty()) {
            const auto ids = t->send()->stream_ids();
            if (!ids.empty() && m.streams.front().stream_ids != ids) return true;
        }
    }
    if (!dataChannels_) return false;
    if (!local) return true;
    for (auto& c : local->contents)
        if (c.media_description() && c.media_description()->type == MEDIA_TYPE_DATA && !c.rejected) return false;
    return true;
}

// A section of a remote offer that no transceiver has yet goes, in webrtcbin 1.22, to the
// first transceiver whose codecs meet the offer's, and once the answer is applied to the
// first one of its kind without a section: to a track's transceiver made by AddTransceiver
// whose own offer is still to be applied, as well as to one AddTrack made. The standard
// gives such a section only to the latter. Where the other side sends and receives, the
// track goes out there all the same (two sides offering at once settle so); where it only
// sends, the track's transceiver is answered receiving only, and webrtcbin never lets that
// section send later: the track is encoded and never goes out. This happens when the other
// side's offer crosses ours (a conference's focus announcing a new participant's camera, sent
// to us only, while our offer for a shared screen is out, which then loses).
// So while the answer to an offer with such a section is made, the codec preferences of a
// track's transceiver of its kind made by AddTransceiver that has no section yet refuse every
// feedback the offer may ask for; they still meet its send chain. webrtcbin then makes a
// receiving transceiver of its own for the section, at the section's index, where it also
// finds it when the answer is applied, and the track gets a section of its own in our next
// offer. An offer asking for none of that feedback (webrtcbin always asks for transport-cc, a
// video bridge for PLI) still gives the track's transceiver away, as before.
void GstPeerConnection::KeepOwnTransceiversFromAnswer() {
    RestoreKeptTransceivers();
    const auto transceivers = SyncTransceivers();
    // The kinds of the offer's new sections that the other side only sends on, or not at all.
    std::set<std::string> sendOnly;
    GstWebRTCSessionDescription* remote = nullptr;
    g_object_get(webrtc_, "remote-description", &remote, nullptr);
    if (!remote) return;
    for (guint m = 0; m < gst_sdp_message_medias_len(remote->sdp); ++m) {
        const GstSDPMedia* media = gst_sdp_message_get_media(remote->sdp, m);
        const char* kind = gst_sdp_media_get_media(media);
        if (g_strcmp0(kind, "audio") != 0 && g_strcmp0(kind, "video") != 0) continue;
        bool receives = true;
        for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
            const char* key = gst_sdp_media_get_attribute(media, a)->key;
            if (g_strcmp0(key, "sendonly") == 0 || g_strcmp0(key, "inactive") == 0) receives = false;
        }
        if (receives) continue;
        const char* mid = gst_sdp_media_get_attribute_val(media, "mid");
        const bool known = mid && std::any_of(transceivers.begin(), transceivers.end(),
                                              [&](const auto& t) { return t->mid() == std::string(mid); });
        if (!known) sendOnly.insert(kind);
    }
    gst_webrtc_session_description_free(remote);
    for (auto& t : transceivers) {
        if (!t->AddedAsTransceiver() || t->stopped() || t->mid() || t->mline() >= 0 || !t->send()->HasChain()) continue;
        if (!sendOnly.count(t->media_type() == MEDIA_TYPE_AUDIO ? "audio" : "video")) continue;
        GstCaps* own = nullptr;
        g_object_get(t->gst(), "codec-preferences", &own, nullptr);
        // Without preferences of its own nothing here is known to meet its chain.
        if (!own) continue;
        GstCaps* kept = gst_caps_copy(own);
        for (guint i = 0; i < gst_caps_get_size(kept); ++i)
            gst_structure_set(gst_caps_get_structure(kept, i), "rtcp-fb-nack", G_TYPE_BOOLEAN, FALSE, "rtcp-fb-nack-pli",
                              G_TYPE_BOOLEAN, FALSE, "rtcp-fb-ccm-fir", G_TYPE_BOOLEAN, FALSE, "rtcp-fb-transport-cc",
                              G_TYPE_BOOLEAN, FALSE, "rtcp-fb-goog-remb", G_TYPE_BOOLEAN, FALSE, nullptr);
        g_object_set(t->gst(), "codec-preferences", kept, nullptr);
        gst_caps_unref(kept);
        keptFromAnswer_.emplace_back(t, own);
    }
    if (!keptFromAnswer_.empty())
        Notice(2, std::to_string(keptFromAnswer_.size()) +
                      " track transceiver(s) without a section kept off the remote offer's sections it only sends on");
}

void GstPeerConnection::SitOutStaleSectionNumbers() {
    RestoreSatOut();
    // webrtcbin numbers a transceiver it makes for a remote offer's new section at once; when
    // the section then goes to another transceiver (an answer made and then not applied, and
    // the next one's section taken by the first holder of that number), it keeps the number
    // without ever getting the section's media id. Its next offer lays out the sections of its
    // last description first, then the other transceivers after them, and aborts the program
    // on one whose number is not where it lands (gstwebrtcbin.c, sdp_media_from_transceiver).
    // Such a transceiver carries nothing: no track is put on one without a media id, and no
    // packet arrives for a section it never got. Made "none" for this offer, webrtcbin passes
    // over it; it gets its direction back as soon as the offer is made.
    const auto transceivers = SyncTransceivers();
    std::set<std::string> mids;
    for (const auto& t : transceivers)
        if (auto mid = t->mid()) mids.insert(*mid);
    // The sections of the last description that certainly come first again: those whose
    // media id a transceiver holds, and the data channel's while webrtcbin holds a channel
    // (the offer waits for one otherwise). Only a number below their count cannot be where
    // such a transceiver lands; one above may be, and is left as it is.
    size_t held = 0;
    for (size_t i = 0; i < lastMadeMids_.size(); ++i) {
        const std::string& mid = lastMadeMids_[i];
        held += lastMadeData_[i] ? (dataChannels_ || peerChannel_) : !mid.empty() && mids.count(mid);
    }
    for (const auto& t : transceivers) {
        const int m = t->mline();
        if (t->stopped() || t->mid() || m < 0 || static_cast<size_t>(m) >= held) continue;
        // A number whose section another transceiver holds; one whose section's media id no
        // transceiver holds may be this one's own, from an offer of its that was not applied.
        if (lastMadeMids_[m].empty() || !mids.count(lastMadeMids_[m])) continue;
        GstWebRTCRTPTransceiverDirection direction = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE;
        g_object_get(t->gst(), "direction", &direction, nullptr);
        if (direction == GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE) continue;
        g_object_set(t->gst(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE, nullptr);
        satOut_.emplace_back(GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(t->gst())), direction);
    }
    if (!satOut_.empty())
        Notice(1, std::to_string(satOut_.size()) +
                      " transceiver(s) left with the number of a section another holds kept out of the offer");
}

void GstPeerConnection::RestoreSatOut() {
    for (auto& [t, direction] : satOut_) {
        g_object_set(t, "direction", direction, nullptr);
        gst_object_unref(t);
    }
    satOut_.clear();
}

void GstPeerConnection::RestoreKeptTransceivers() {
    for (auto& [t, own] : keptFromAnswer_) {
        g_object_set(t->gst(), "codec-preferences", own, nullptr);
        gst_caps_unref(own);
    }
    keptFromAnswer_.clear();
}

void GstPeerConnection::CheckNegotiationNeeded() {
    if (closed_ || signalingState_.load() != kStable || busy_ || !ops_.empty()) return;
    // The request was answered with an offer, and the connection is still stable: that offer
    // is not applied yet, or never will be (a call that tells the other side of a source
    // change by other means withdraws it, and the exchange asked for never comes). A change
    // the offer cannot have carried (a track put on a section of its own) asks again, or it
    // would never be negotiated: its sources never named, its packets never taken.
    if (negotiationFired_ && offeredSinceFired_ && changes_.load() != offeredChanges_) negotiationFired_ = false;
    if (negotiationFired_ || !NegotiationNeeded()) return;
    negotiationFired_ = true;
    offeredSinceFired_ = false;
    observer_->OnRenegotiationNeeded();
}

namespace {
// How long closing waits for the pipeline to stop before it goes on without it.
constexpr auto kGstPcStopBound = std::chrono::seconds(10);
}  // namespace

// Stopping waits for every streaming thread of the pipeline to leave its element, inside
// GStreamer, and one stuck there (an SCTP association that lost its peer has been seen to
// leave one) would hold the signaling thread, and with it every peer connection's close and
// the user's hang-up, for good. The stop runs on a thread of its own, and the wait for it is
// bounded: past the bound the pipeline is left to stop whenever it can, holding a reference
// of its own, and the connection closes without it. The streaming threads still running then
// reach the senders and receivers (their probes and sample callbacks): the stop holds the
// transceivers until it ends.
void GstPeerConnection::StopPipeline() {
    if (!pipeline_ || pipelineAbandoned_) return;
    if (webrtc_) GstPcReleaseDataSenders(webrtc_);
    struct Stop {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
    };
    auto stop = std::make_shared<Stop>();
    GstElement* pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
    std::vector<scoped_refptr<Transceiver>> held;
    {
        std::lock_guard g(mediaLock_);
        held = transceivers_;
    }
    GstElement* webrtc = webrtc_ ? GST_ELEMENT(gst_object_ref(webrtc_)) : nullptr;
    std::thread stopper([stop, pipeline, webrtc, held = std::move(held)]() mutable {
        // Here, within the bound: the packet a decoder works on may take its time.
        if (webrtc) {
            GstPcStopDataIntake(webrtc);
            gst_object_unref(webrtc);
        }
        gst_element_set_state(pipeline, GST_STATE_NULL);
        held.clear();
        GstPcUnrefHoldingClockThread(pipeline);
        {
            std::lock_guard g(stop->lock);
            stop->finished = true;
        }
        stop->done.notify_all();
    });
    bool finished;
    {
        std::unique_lock g(stop->lock);
        finished = stop->done.wait_for(g, kGstPcStopBound, [&] { return stop->finished; });
    }
    // A stop in time is joined: its thread ran the elements' stop (DTLS's included) and has
    // ended, thread-local state and all, before closing returns.
    if (finished) {
        stopper.join();
        return;
    }
    stopper.detach();
    pipelineAbandoned_ = true;
    Notice(0, "the pipeline did not stop within " + std::to_string(kGstPcStopBound.count()) +
                  " s: a streaming thread is stuck in it; the connection closes without waiting for it");
}

void GstPeerConnection::CloseOnSignaling(bool notify) {
    if (closed_) return;
    closed_ = true;
    RestoreKeptTransceivers();
    RestoreSatOut();
    offerAwaitsChannel_.reset();
    const RTCError error(RTCErrorType::INVALID_STATE, "the connection was closed");
    // The step webrtcbin works on may never be answered once it stops: failed here, and a
    // late reply finds it done.
    std::deque<std::shared_ptr<Op>> pending;
    if (inflight_) pending.push_back(std::move(inflight_));
    for (auto& op : ops_) pending.push_back(op);
    ops_.clear();
    busy_ = false;
    for (auto& op : pending) Fail(*op, error);
    dataLink_->Closing();
    StopPipeline();
    for (gulong id : handlers_) g_signal_handler_disconnect(webrtc_, id);
    handlers_.clear();
    // The streaming threads have stopped: the chains let go of tracks and the mixer.
    std::vector<scoped_refptr<Transceiver>> transceivers;
    {
        std::lock_guard g(mediaLock_);
        transceivers.swap(transceivers_);
        mediaClosed_ = true;
    }
    for (auto& t : transceivers) t->Detach();
    remoteStreams_.clear();
    iceState_ = kIceConnectionClosed;
    connectionState_ = PeerConnectionState::kClosed;
    if (signalingState_.exchange(kClosed) != kClosed && notify) observer_->OnSignalingChange(kClosed);
}

struct GstPcStatsRequest {
    std::shared_ptr<void> guard;  // the connection's guard
    scoped_refptr<RTCStatsCollectorCallback> callback;
};

void GstPeerConnection::Publish(bool local, std::unique_ptr<SessionDescriptionInterface> desc) {
    std::lock_guard g(descriptionLock_);
    auto& slot = local ? local_ : remote_;
    {
        // A remote offer's new streams get their receivers only with our answer: they are
        // let through once it is applied, what the offer dropped is dropped at once.
        std::lock_guard known(remoteSsrcs_->lock);
        const bool offer = desc && desc->GetType() == SdpType::kOffer;
        if (!local) {
            std::set<uint32_t> ssrcs;
            std::map<uint32_t, int> announced;
            std::map<int, int> payloads;
            std::set<int> videoSections, nackSections;
            bool byMid = false;
            if (desc && desc->description()) {
                const auto& contents = desc->description()->contents;
                for (size_t i = 0; i < contents.size(); ++i)
                    if (const auto* m = contents[i].media_description()) {
                        if (m->type == MEDIA_TYPE_VIDEO && !contents[i].rejected)
                            videoSections.insert(static_cast<int>(i));
                        if ((m->type == MEDIA_TYPE_VIDEO || m->type == MEDIA_TYPE_AUDIO) && !contents[i].rejected)
                            for (const auto& codec : m->codecs)
                                if (codec.HasFeedbackParam(FeedbackParam{"nack", ""}))
                                    nackSections.insert(static_cast<int>(i));
                        for (const auto& stream : m->streams) ssrcs.insert(stream.ssrcs.begin(), stream.ssrcs.end());
                        if (!contents[i].rejected)
                            for (const auto& stream : m->streams)
                                for (uint32_t ssrc : stream.ssrcs) announced.emplace(ssrc, static_cast<int>(i));
                        for (const auto& e : m->rtp_header_extensions)
                            byMid = byMid || e.uri == "urn:ietf:params:rtp-hdrext:sdes:mid";
                        if (contents[i].rejected) continue;
                        // No stream of the other side's belongs to a section it only receives
                        // on (a bridge's section for our own camera): a stream it has not
                        // announced yet (a new participant's, whose source-add waits behind an
                        // exchange under way) is not placed there, nor does that section make a
                        // type ambiguous. webrtcbin would tie such a stream to the first section
                        // (our audio) and then read the stream's caps as that section's: its
                        // next answer refused the section, with the other side's fingerprint
                        // copied into it, the answer was not applied and the connection ended.
                        if (!m->is_sending()) continue;
                        // A section that announces its sources names every stream it takes (a
                        // bridge announces a new participant's a little after its packets): its
                        // payload types place nothing, and still make a shared type ambiguous.
                        bool announces = false;
                        for (const auto& stream : m->streams) announces = announces || !stream.ssrcs.empty();
                        const int section = announces ? -1 : static_cast<int>(i);
                        for (const auto& codec : m->codecs) {
                            auto [at, added] = payloads.emplace(codec.id, section);
                            if (!added && at->second != section) at->second = -1;
                        }
                    }
            }
            remoteSsrcs_->byMid = byMid;
            remoteSsrcs_->videoSections = std::move(videoSections);
            remoteSsrcs_->nackSections = std::move(nackSections);
            // A stream placed under the last description is placed again by its next packet.
            remoteSsrcs_->placed.clear();
            if (offer) {
                std::set<uint32_t> kept;
                for (uint32_t ssrc : remoteSsrcs_->ssrcs)
                    if (ssrcs.count(ssrc)) kept.insert(ssrc);
                remoteSsrcs_->ssrcs = std::move(kept);
                remoteSsrcs_->offered = std::move(ssrcs);
                std::map<int, int> keptPayloads;
                for (const auto& [type, section] : remoteSsrcs_->payloads)
                    if (auto it = payloads.find(type); it != payloads.end() && it->second == section)
                        keptPayloads.emplace(type, section);
                remoteSsrcs_->payloads = std::move(keptPayloads);
                remoteSsrcs_->offeredPayloads = std::move(payloads);
                remoteSsrcs_->offeredAnnounced = std::move(announced);
            } else {
                remoteSsrcs_->ssrcs = std::move(ssrcs);
                remoteSsrcs_->offered.reset();
                remoteSsrcs_->payloads = std::move(payloads);
                remoteSsrcs_->offeredPayloads.reset();
                remoteSsrcs_->announced = std::move(announced);
                remoteSsrcs_->offeredAnnounced.reset();
            }
        } else if (!offer && remoteSsrcs_->offered) {
            remoteSsrcs_->ssrcs = std::move(*remoteSsrcs_->offered);
            remoteSsrcs_->offered.reset();
            if (remoteSsrcs_->offeredPayloads) remoteSsrcs_->payloads = std::move(*remoteSsrcs_->offeredPayloads);
            remoteSsrcs_->offeredPayloads.reset();
            if (remoteSsrcs_->offeredAnnounced) remoteSsrcs_->announced = std::move(*remoteSsrcs_->offeredAnnounced);
            remoteSsrcs_->offeredAnnounced.reset();
        }
    }
    std::unique_ptr<SessionDescriptionInterface> replaced = std::move(slot);
    slot = std::move(desc);
    (local ? localView_ : remoteView_) = slot.get();
}

void GstPeerConnection::OnConnectionState(PeerConnectionState state) {
    rawConnectionState_ = state;
    // A silent peer keeps the state the silence gave, until it is heard again.
    if (silence_ == Silence::kDisconnected && state == PeerConnectionState::kConnected) return;
    // Connected is told only once the peer has shown the certificate it announced.
    if (state == PeerConnectionState::kConnected && !gate_->Verified()) {
        VerifyPeer();
        return;
    }
    if (connectionState_.exchange(state) != state) observer_->OnConnectionChange(state);
}

void GstPeerConnection::TellIceAndConnection(IceConnectionState ice, PeerConnectionState connection) {
    if (iceState_.exchange(ice) != ice) observer_->OnIceConnectionChange(ice);
    if (connectionState_.exchange(connection) != connection) observer_->OnConnectionChange(connection);
}

void GstPeerConnection::ScheduleLivenessCheck() {
    if (livenessScheduled_ || closed_) return;
    livenessScheduled_ = true;
    // A fifth of the timeout, so a silence is seen soon after it passes it.
    const int64_t period = std::clamp<int64_t>(receivingTimeoutUs_ / 5, 20000, 1000000);
    DeliverOnSignaling(
        guard_,
        [](GstPeerConnection& self) {
            self.livenessScheduled_ = false;
            self.CheckLiveness();
        },
        TimeDelta(period));
}

// The jitter buffers' waits follow the path (GstPcReceiveLatency) for as long as the
// connection lives, four times a second.
void GstPeerConnection::ScheduleLatencyCheck() {
    if (latencyScheduled_ || closed_) return;
    latencyScheduled_ = true;
    DeliverOnSignaling(
        guard_,
        [](GstPeerConnection& self) {
            self.latencyScheduled_ = false;
            if (self.closed_) return;
            self.receiveLatency_->Follow();
            self.FollowReportedLoss();
            self.ScheduleLatencyCheck();
        },
        TimeDelta(250000));
}

// Each receiver report block the far side sends on one of our voices goes to its sender. The
// blocks are read off the RTCP as it comes in: the RTP session keeps only the last block each
// far source sent, and a report on our video that comes after the one on our voice in the same
// packet takes its place.
void GstPeerConnection::FollowReportedLoss() {
    std::vector<scoped_refptr<Transceiver>> transceivers;
    {
        std::lock_guard g(mediaLock_);
        transceivers = transceivers_;
    }
    std::map<guint, scoped_refptr<Transceiver>> voices;
    for (auto& t : transceivers)
        if (t->media_type() == MEDIA_TYPE_AUDIO && t->send()->HasChain()) voices[t->send()->Stats().ssrc] = t;
    std::map<guint, guint> reported;
    {
        std::lock_guard g(lossReports_->lock);
        lossReports_->ours.clear();
        for (const auto& v : voices) lossReports_->ours.insert(v.first);
        reported.swap(lossReports_->newest);
    }
    for (const auto& [ssrc, fraction] : reported)
        if (auto v = voices.find(ssrc); v != voices.end()) v->second->send()->FollowReportedLoss(fraction);
    // Bundled, everything is session 0; unbundled, a session per section. Each is watched
    // once it exists.
    GstElement* rtpbin = webrtc_ ? gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin") : nullptr;
    if (!rtpbin) return;
    for (guint id = 0; id < 16; ++id) {
        if (lossSessions_.count(id)) continue;
        GObject* session = nullptr;
        g_signal_emit_by_name(rtpbin, "get-internal-session", id, &session);
        if (!session) continue;
        lossSessions_.insert(id);
        g_signal_connect_data(
            session, "on-receiving-rtcp", G_CALLBACK(GstPcOnReceivingRtcp),
            new std::shared_ptr<GstPcLossReports>(lossReports_),
            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<GstPcLossReports>*>(data); },
            G_CONNECT_DEFAULT);
        g_object_unref(session);
    }
    gst_object_unref(rtpbin);
}

// Only a silence that began while media came in tells: a connection nobody sends media on
// carries nothing but SCTP heartbeats, about 30 s apart, when it carries data channels at all.
void GstPeerConnection::CheckLiveness() {
    if (closed_ || gate_->state() == GstPeerGate::kRefused) return;
    // Looked at only while ICE reads up; it starts again when ICE comes up again.
    if (!connectedSinceUs_) return;
    const int64_t now = g_get_monotonic_time();
    const int64_t heard = std::max(wireBytes_.LastReceivedUs(), connectedSinceUs_);
    const int64_t media = wireBytes_.LastMediaReceivedUs();
    const int64_t quiet = now - heard;
    const bool wasSending = media > 0 && heard - media < receivingTimeoutUs_;
    if (quiet >= receivingTimeoutUs_ && wasSending && silence_ == Silence::kNone) {
        silence_ = Silence::kDisconnected;
        Notice(1, "nothing came from the peer for " + std::to_string(quiet / 1000) + " ms: disconnected");
        TellIceAndConnection(kIceConnectionDisconnected, PeerConnectionState::kDisconnected);
    } else if (quiet < receivingTimeoutUs_ && silence_ == Silence::kDisconnected) {
        silence_ = Silence::kNone;
        Notice(1, "the peer is heard again");
        // Connected is told only for a verified peer, as when it first connected.
        const PeerConnectionState back =
            rawConnectionState_ == PeerConnectionState::kConnected && !gate_->Verified()
                ? PeerConnectionState::kConnecting
                : rawConnectionState_;
        TellIceAndConnection(rawIceState_, back);
    }
    ScheduleLivenessCheck();
}

void GstPeerConnection::WatchDtls(GObject* transport) {
    for (auto& [watched, ids] : dtlsWatched_)
        if (watched == transport) return;
    std::vector<gulong> ids;
    for (const char* signal : {"notify::state", "notify::remote-certificate"})
        ids.push_back(g_signal_connect_data(
            transport, signal, G_CALLBACK(OnDtlsNotify), new std::shared_ptr<Guard>(guard_),
            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Guard>*>(data); }, G_CONNECT_DEFAULT));
    dtlsWatched_.emplace_back(G_OBJECT(g_object_ref(transport)), std::move(ids));
}

void GstPeerConnection::OnDtlsNotify(GObject*, GParamSpec*, gpointer data) {
    auto guard = *static_cast<std::shared_ptr<Guard>*>(data);
    Deliver(guard, [](GstPeerConnection& self) {
        if (!self.closed_ && self.gate_->state() != GstPeerGate::kRefused) self.VerifyPeer();
    });
}

// Every DTLS transport of the connection, each referenced once: the data channels' and each
// transceiver's (one with bundling).
static std::vector<GObject*> GstPcDtlsTransports(GstElement* webrtc) {
    std::vector<GObject*> transports;
    auto add = [&](GObject* transport) {
        if (!transport) return;
        if (std::find(transports.begin(), transports.end(), transport) == transports.end())
            transports.push_back(transport);
        else
            g_object_unref(transport);
    };
    GObject* sctp = nullptr;
    g_object_get(webrtc, "sctp-transport", &sctp, nullptr);
    if (sctp) {
        GObject* dtls = nullptr;
        g_object_get(sctp, "transport", &dtls, nullptr);
        add(dtls);
        g_object_unref(sctp);
    }
    GArray* list = nullptr;
    g_signal_emit_by_name(webrtc, "get-transceivers", &list);
    if (list) {
        for (guint i = 0; i < list->len; ++i) {
            auto* t = g_array_index(list, GstWebRTCRTPTransceiver*, i);
            for (const char* end : {"sender", "receiver"}) {
                GObject* side = nullptr;
                g_object_get(t, end, &side, nullptr);
                if (!side) continue;
                GObject* dtls = nullptr;
                g_object_get(side, "transport", &dtls, nullptr);
                add(dtls);
                g_object_unref(side);
            }
        }
        g_array_unref(list);
    }
    return transports;
}

// The connection's ICE state from its ICE transports, as the W3C API collates them. webrtcbin
// 1.22 counts only its transceivers' transports, so a connection that carries data alone reads
// "new" there for good. None without a transport.
static std::optional<PeerConnectionInterface::IceConnectionState> GstPcIceStateOfTransports(GstElement* webrtc) {
    using P = PeerConnectionInterface;
    std::vector<P::IceConnectionState> states;
    for (GObject* dtls : GstPcDtlsTransports(webrtc)) {
        GObject* ice = nullptr;
        g_object_get(dtls, "transport", &ice, nullptr);
        if (ice) {
            GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
            g_object_get(ice, "state", &state, nullptr);
            states.push_back(static_cast<P::IceConnectionState>(state));
            g_object_unref(ice);
        }
        g_object_unref(dtls);
    }
    if (states.empty()) return std::nullopt;
    auto any = [&](std::initializer_list<P::IceConnectionState> of) {
        return std::any_of(states.begin(), states.end(),
                           [&](P::IceConnectionState s) { return std::find(of.begin(), of.end(), s) != of.end(); });
    };
    auto all = [&](std::initializer_list<P::IceConnectionState> of) {
        return std::all_of(states.begin(), states.end(),
                           [&](P::IceConnectionState s) { return std::find(of.begin(), of.end(), s) != of.end(); });
    };
    if (any({P::kIceConnectionFailed})) return P::kIceConnectionFailed;
    if (any({P::kIceConnectionDisconnected})) return P::kIceConnectionDisconnected;
    if (all({P::kIceConnectionNew, P::kIceConnectionClosed})) return P::kIceConnectionNew;
    if (any({P::kIceConnectionNew, P::kIceConnectionChecking})) return P::kIceConnectionChecking;
    if (all({P::kIceConnectionCompleted, P::kIceConnectionClosed})) return P::kIceConnectionCompleted;
    return P::kIceConnectionConnected;
}

PeerConnectionInterface::IceConnectionState GstPeerConnection::ice_connection_state() {
    // What the layer decided stands: closed, a refused peer (failed), a silent one.
    const IceConnectionState told = iceState_.load();
    if (closed_ || told == kIceConnectionClosed || told == kIceConnectionFailed ||
        told == kIceConnectionDisconnected)
        return told;
    return GstPcIceStateOfTransports(webrtc_).value_or(told);
}

void GstPeerConnection::VerifyPeer() {
    if (closed_ || gate_->state() == GstPeerGate::kRefused) return;
    std::vector<GObject*> transports = GstPcDtlsTransports(webrtc_);
    // Only transports that connected carry anything; each is checked as it connects.
    std::vector<std::string> certificates;
    bool waiting = false;
    for (GObject* transport : transports) {
        WatchDtls(transport);
        GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
        g_object_get(transport, "state", &state, nullptr);
        if (state == GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED) {
            gchar* pem = nullptr;
            g_object_get(transport, "remote-certificate", &pem, nullptr);
            if (pem && *pem)
                certificates.emplace_back(pem);
            else
                waiting = true;  // told by notify::remote-certificate
            g_free(pem);
        }
        g_object_unref(transport);
    }
    if (certificates.empty() || waiting) return;
    const SessionDescription* remote = remote_ ? remote_->description() : nullptr;
    if (!remote) return RefusePeer("no remote description is applied");
    const std::string missing = GstPcMissingFingerprint(*remote);
    if (!missing.empty()) return RefusePeer("the remote description has no fingerprint for section " + missing);
    for (auto& c : remote->contents) {
        if (c.rejected) continue;
        const SSLFingerprint fingerprint = *remote->EffectiveTransport(c.name).identity_fingerprint;
        for (auto& pem : certificates) {
            const std::string digest = GstPcCertificateDigest(pem, fingerprint.algorithm);
            if (digest.empty())
                return RefusePeer("the certificate cannot be hashed with " + fingerprint.algorithm);
            if (g_ascii_strcasecmp(digest.c_str(), fingerprint.digest.c_str()) != 0)
                return RefusePeer("the certificate's " + fingerprint.algorithm + " digest " + digest +
                                  " is not the fingerprint " + fingerprint.digest + " of section " + c.name);
        }
    }
    if (gate_->Verified()) return;
    Notice(2, "the peer's DTLS certificate matches the fingerprint of its description");
    gate_->Open();
    if (rawConnectionState_ == PeerConnectionState::kConnected &&
        connectionState_.exchange(PeerConnectionState::kConnected) != PeerConnectionState::kConnected)
        observer_->OnConnectionChange(PeerConnectionState::kConnected);
}

// Through the failure path of an ICE failure: both states read failed, nothing more passes,
// and the owner closes the connection.
void GstPeerConnection::RefusePeer(const std::string& reason) {
    if (gate_->state() == GstPeerGate::kRefused) return;
    gate_->Refuse();
    {
        std::lock_guard g(refusedLock_);
        refusedIdentity_ = reason;
    }
    Notice(0, "the peer does not prove its identity, the connection is refused: " + reason);
    // Stopped, the pipeline flushes the media held at the gate and sends nothing more.
    StopPipeline();
    if (iceState_.exchange(kIceConnectionFailed) != kIceConnectionFailed)
        observer_->OnIceConnectionChange(kIceConnectionFailed);
    if (connectionState_.exchange(PeerConnectionState::kFailed) != PeerConnectionState::kFailed)
        observer_->OnConnectionChange(PeerConnectionState::kFailed);
}

void GstPeerConnection::GetStats(RTCStatsCollectorCallback* callback) {
    scoped_refptr<RTCStatsCollectorCallback> keep(callback);
    scoped_refptr<GstPeerConnection> self(this);
    GstPcRunOn(signaling_, [self, keep] {
        if (self->closed_ || !self->webrtc_) {
            self->DeliverStats(keep, {});
            return;
        }
        // The streams' figures come from the RTP sessions at one look each. webrtcbin's own
        // report (answered on its thread, the report built back on ours) is asked for only
        // while libnice names no selected pair, for the pair it may know: before the
        // connection, when there are few streams.
        if (gststats::SelectedPairFromIce(self->webrtc_)) {
            if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(self->webrtc_), "rtpbin")) {
                std::vector<GstStructure*> sessions;
                // Bundled, everything is session 0; unbundled, a session per section.
                for (guint id = 0; id < 16; ++id) {
                    GObject* session = nullptr;
                    g_signal_emit_by_name(rtpbin, "get-internal-session", id, &session);
                    if (!session) continue;
                    GstStructure* stats = nullptr;
                    g_object_get(session, "stats", &stats, nullptr);
                    if (stats) sessions.push_back(stats);
                    g_object_unref(session);
                }
                gst_object_unref(rtpbin);
                const gststats::Facts facts = gststats::ReadSessionFacts(
                    std::vector<const GstStructure*>(sessions.begin(), sessions.end()), self->jitterBuffers_.get());
                for (GstStructure* stats : sessions) gst_structure_free(stats);
                // Told later, as webrtcbin's answer is: never inside the caller's own call.
                self->signaling_->PostTask([self, keep, facts] { self->DeliverStats(keep, facts); });
                return;
            }
        }
        // webrtcbin answers on its own thread; the report is built back on ours.
        auto* request = new GstPcStatsRequest{self->guard_, keep};
        GstPromise* promise = gst_promise_new_with_change_func(
            [](GstPromise* p, gpointer user) {
                auto* r = static_cast<GstPcStatsRequest*>(user);
                gststats::Facts facts;
                if (gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED) facts = gststats::ReadFacts(gst_promise_get_reply(p));
                auto guard = std::static_pointer_cast<Guard>(r->guard);
                auto callback = r->callback;
                Deliver(guard, [callback, facts](GstPeerConnection& pc) { pc.DeliverStats(callback, facts); });
            },
            request, [](gpointer d) { delete static_cast<GstPcStatsRequest*>(d); });
        g_signal_emit_by_name(self->webrtc_, "get-stats", nullptr, promise);
        gst_promise_unref(promise);
    });
}

void GstPeerConnection::DeliverStats(const scoped_refptr<RTCStatsCollectorCallback>& callback,
                                     const gststats::Facts& facts) {
    const int64_t now = g_get_real_time();
    auto report = RTCStatsReport::Create(now);
    // Candidate ids by address and port, to name the selected pair's ends.
    std::map<std::pair<std::string, int>, std::string> localIds, remoteIds;
    auto candidateStats = [&](bool local, const std::string& id, const std::string& address, int port,
                              const std::string& protocol, const std::string& type) {
        std::unique_ptr<RTCIceCandidateStats> s;
        if (local)
            s = std::make_unique<RTCLocalIceCandidateStats>(id, now);
        else
            s = std::make_unique<RTCRemoteIceCandidateStats>(id, now);
        s->transportId = "T01";
        s->ip = address;
        s->address = address;
        s->port = port;
        s->protocol = protocol;
        s->candidateType = type;
        return s;
    };
    auto addCandidateList = [&](const std::vector<JsepIceCandidate>& list, bool local) {
            for (auto& c : list) {
                const Candidate& cand = c.candidate();
                const std::string id = std::string(local ? "I" : "R") + cand.foundation + "_" + cand.address + "_" +
                                       std::to_string(cand.port) + "_" + cand.protocol;
                auto s = candidateStats(local, id, cand.address, cand.port, cand.protocol, cand.type);
                s->priority = static_cast<int32_t>(cand.priority);
                // The way to the relay is known only when every TURN server is reached the same way.
                if (local && cand.type == "relay" && relayProtocols_.size() == 1) s->relayProtocol = *relayProtocols_.begin();
                if (!cand.related_address.empty()) s->relatedAddress = cand.related_address;
                if (cand.related_port >= 0) s->relatedPort = cand.related_port;
                if (report->AddStats(std::move(s))) (local ? localIds : remoteIds)[{cand.address, cand.port}] = id;
            }
    };
    auto addCandidates = [&](const SessionDescriptionInterface* d, bool local) {
        if (!d) return;
        for (size_t i = 0; i < d->number_of_mediasections(); ++i) addCandidateList(d->candidates(i), local);
    };
    addCandidates(local_.get(), true);
    {
        std::lock_guard g(descriptionLock_);
        addCandidateList(gatheredLocal_, true);
    }
    {
        std::lock_guard g(descriptionLock_);
        addCandidates(remote_.get(), false);
    }
    auto transport = std::make_unique<RTCTransportStats>("T01", now);
    transport->bytesSent = wireBytes_.Sent();
    transport->bytesReceived = wireBytes_.Received();

    // The far end's receiver reports give the path's round-trip time: libnice keeps its own
    // connectivity-check times to itself.
    std::optional<double> rtt;
    for (const auto& [ssrc, f] : facts.remoteInbound)
        if (f.roundTripTime && *f.roundTripTime > 0) rtt = std::max(rtt.value_or(0.0), *f.roundTripTime);
    auto selectedPair = gststats::SelectedPairFromIce(webrtc_);
    if (!selectedPair) selectedPair = facts.selectedPair;
    if (selectedPair) {
        // An end that was never signalled was learned from the checks themselves.
        auto end = [&](const gststats::Endpoint& e, bool local) {
            auto& ids = local ? localIds : remoteIds;
            if (auto it = ids.find({e.address, e.port}); it != ids.end()) return it->second;
            const std::string id = std::string(local ? "I" : "R") + "prflx_" + e.address + "_" + std::to_string(e.port);
            report->AddStats(
                candidateStats(local, id, e.address, e.port, e.protocol, e.type.empty() ? std::string("prflx") : e.type));
            return id;
        };
        // A pair ICE selected has succeeded its checks and is the one nominated, until the
        // connection fails or closes.
        const IceConnectionState ice = iceState_.load();
        const bool selected = ice != kIceConnectionFailed && ice != kIceConnectionClosed;
        auto pair = std::make_unique<RTCIceCandidatePairStats>("CP01", now);
        pair->transportId = "T01";
        pair->localCandidateId = end(selectedPair->first, true);
        pair->remoteCandidateId = end(selectedPair->second, false);
        pair->state = selected ? "succeeded" : "in-progress";
        pair->nominated = selected;
        pair->bytesSent = wireBytes_.Sent();
        pair->bytesReceived = wireBytes_.Received();
        if (rtt) pair->currentRoundTripTime = *rtt;
        transport->selectedCandidatePairId = "CP01";
        report->AddStats(std::move(pair));
    }
    report->AddStats(std::move(transport));

    // The codec of each section is the first the answer kept (webrtcbin names codecs of
    // bundled streams wrongly).
    std::map<std::string, std::string> codecIds;  // by mid
    {
        std::lock_guard g(descriptionLock_);
        const SessionDescriptionInterface* answer = nullptr;
        for (const SessionDescriptionInterface* d : {local_.get(), remote_.get()})
            if (d && d->GetType() != SdpType::kOffer && d->description()) answer = d;
        if (answer)
            for (const ContentInfo& c : answer->description()->contents) {
                const MediaContentDescription* m = c.media_description();
                if (c.rejected || !m || m->codecs.empty() || m->codecs[0].name.empty()) continue;
                const Codec& codec = m->codecs[0];
                const std::string id = "C" + c.name + "_" + std::to_string(codec.id);
                auto stats = std::make_unique<RTCCodecStats>(id, now);
                stats->payloadType = static_cast<uint32_t>(codec.id);
                stats->clockRate = static_cast<uint32_t>(codec.clockrate);
                if (codec.channels > 0) stats->channels = static_cast<uint32_t>(codec.channels);
                stats->mimeType = std::string(m->type == MEDIA_TYPE_AUDIO ? "audio/" : "video/") + codec.name;
                stats->transportId = "T01";
                if (report->AddStats(std::move(stats))) codecIds[c.name] = id;
            }
    }

    // RTP streams from the layer's own counters, keyed by SSRC, their kinds from the
    // transceivers (the media stack mislabels bundled streams).
    std::vector<scoped_refptr<Transceiver>> transceivers;
    {
        std::lock_guard g(mediaLock_);
        transceivers = transceivers_;
    }
    for (auto& t : transceivers) {
        const bool audio = t->media_type() == MEDIA_TYPE_AUDIO;
        const char* kind = audio ? "audio" : "video";
        const auto mid = t->mid();
        if (t->send()->HasChain()) {
            const auto st = t->send()->Stats();
            const std::string outId = std::string("OT") + (audio ? "A" : "V") + std::to_string(st.ssrc);
            auto out = std::make_unique<RTCOutboundRtpStreamStats>(outId, now);
            out->ssrc = st.ssrc;
            out->kind = kind;
            out->transportId = "T01";
            if (mid) out->mid = *mid;
            if (auto c = mid ? codecIds.find(*mid) : codecIds.end(); c != codecIds.end()) out->codecId = c->second;
            out->packetsSent = st.rtp.packets;
            out->bytesSent = st.rtp.bytes;
            if (st.targetBitrate) out->targetBitrate = *st.targetBitrate;
            if (!audio) {
                out->framesEncoded = st.framesEncoded;
                // Every frame the encoder takes leaves in packets: there is no send queue
                // that drops whole frames behind it.
                out->framesSent = st.framesEncoded;
                if (st.width) out->frameWidth = st.width;
                if (st.height) out->frameHeight = st.height;
            }
            if (auto track = t->send()->track()) {
                const std::string sourceId = std::string("S") + (audio ? "A" : "V") + t->send()->id();
                std::unique_ptr<RTCMediaSourceStats> source;
                if (audio)
                    source = std::make_unique<RTCAudioSourceStats>(sourceId, now);
                else
                    source = std::make_unique<RTCVideoSourceStats>(sourceId, now);
                source->trackIdentifier = track->id();
                source->kind = kind;
                if (report->AddStats(std::move(source))) out->mediaSourceId = sourceId;
            }
            if (auto f = facts.remoteInbound.find(st.ssrc); f != facts.remoteInbound.end()) {
                auto remote = std::make_unique<RTCRemoteInboundRtpStreamStats>(
                    std::string("RI") + (audio ? "A" : "V") + std::to_string(st.ssrc), now);
                remote->ssrc = st.ssrc;
                remote->kind = kind;
                remote->transportId = "T01";
                remote->localId = outId;
                remote->packetsLost = f->second.packetsLost;
                remote->fractionLost = f->second.fractionLost;
                remote->roundTripTime = f->second.roundTripTime;
                report->AddStats(std::move(remote));
            }
            report->AddStats(std::move(out));
        }
        const auto rt = t->recv()->Stats();
        for (auto& [ssrc, count] : rt.rtp) {
            auto in = std::make_unique<RTCInboundRtpStreamStats>(
                std::string("IT") + (audio ? "A" : "V") + std::to_string(ssrc), now);
            in->ssrc = ssrc;
            in->kind = kind;
            in->transportId = "T01";
            if (mid) in->mid = *mid;
            if (auto c = mid ? codecIds.find(*mid) : codecIds.end(); c != codecIds.end()) in->codecId = c->second;
            if (auto track = t->recv()->track()) in->trackIdentifier = track->id();
            in->packetsReceived = static_cast<uint32_t>(count.packets);
            in->bytesReceived = count.bytes;
            if (auto f = facts.inbound.find(ssrc); f != facts.inbound.end()) {
                in->packetsLost = f->second.packetsLost;
                in->packetsDiscarded = f->second.packetsDiscarded;
                in->jitter = f->second.jitter;
            }
            // What was decoded belongs to the stream received last.
            if (ssrc == rt.lastSsrc) {
                if (audio) {
                    in->totalSamplesReceived = rt.samplesReceived;
                    in->audioLevel = rt.audioLevel;
                    in->totalAudioEnergy = rt.totalAudioEnergy;
                    in->totalSamplesDuration = rt.totalSamplesDuration;
                    in->concealedSamples = rt.concealedSamples;
                    in->concealmentEvents = rt.concealmentEvents;
                } else {
                    in->framesDecoded = rt.framesDecoded;
                    in->framesReceived = rt.framesReceived;
                    in->framesDropped = rt.framesDropped;
                    in->framesPerSecond = rt.framesPerSecond;
                    if (rt.width) in->frameWidth = rt.width;
                    if (rt.height) in->frameHeight = rt.height;
                }
            }
            report->AddStats(std::move(in));
        }
    }
    callback->OnStatsDelivered(scoped_refptr<const RTCStatsReport>(report.get()));
}

bool GstPeerConnection::AddIceCandidate(const IceCandidateInterface* candidate) {
    if (!candidate) return false;
    const std::string text = candidate->candidate().ToString();
    int index = -1;
    {
        std::lock_guard g(descriptionLock_);
        if (!remote_ || !remote_->description()) return false;
        const auto& contents = remote_->description()->contents;
        const std::string mid = candidate->sdp_mid();
        for (size_t i = 0; i < contents.size(); ++i)
            if (!mid.empty() && contents[i].name == mid) index = static_cast<int>(i);
        if (mid.empty() && candidate->sdp_mline_index() >= 0 &&
            candidate->sdp_mline_index() < static_cast<int>(contents.size()))
            index = candidate->sdp_mline_index();
        if (index < 0 || closed_) return false;
        // Sent again (or once per bundled section) it is the same candidate: ICE has it.
        if (remoteCandidates_.count(text)) return true;
        if (remoteCandidates_.size() >= kMaxRemoteCandidates) {
            if (!remoteCandidatesRefused_)
                Notice(0, "the peer gave more than " + std::to_string(kMaxRemoteCandidates) +
                              " remote candidates: the rest are refused");
            remoteCandidatesRefused_ = true;
            return false;
        }
        remoteCandidates_.insert(text);
    }
    // Kept in the applied description (for the statistics) on the signaling thread, which
    // owns it.
    auto copy = std::make_shared<JsepIceCandidate>(candidate->sdp_mid(), candidate->sdp_mline_index(),
                                                   candidate->candidate());
    scoped_refptr<GstPeerConnection> self(this);
    signaling_->PostTask([self, copy] {
        std::lock_guard g(self->descriptionLock_);
        if (self->remote_) self->remote_->AddCandidate(copy.get());
    });
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(index), text.c_str());
    return true;
}

RTCErrorOr<scoped_refptr<DataChannelInterface>> GstPeerConnection::CreateDataChannelOrError(
    const std::string& label, const DataChannelInit* config) {
    return signaling_->BlockingCall([&]() -> RTCErrorOr<scoped_refptr<DataChannelInterface>> {
        if (closed_) return RTCError(RTCErrorType::INVALID_STATE, "the connection is closed");
        DataChannelInit init = config ? *config : DataChannelInit();
        if (init.maxRetransmits && init.maxRetransmitTime)
            return RTCError(RTCErrorType::INVALID_PARAMETER, "retransmits and lifetime are exclusive");
        if (init.negotiated) {
            if (init.id < 0 || init.id > 65534)
                return RTCError(RTCErrorType::INVALID_RANGE, "a negotiated channel needs a stream id up to 65534");
            // Once the data transport exists, webrtcbin 1.22 checks the id against a
            // channel limit it never fills in (0): any other id fails an assertion there.
            GObject* sctp = nullptr;
            g_object_get(webrtc_, "sctp-transport", &sctp, nullptr);
            guint maxChannels = 65534;
            if (sctp) {
                g_object_get(sctp, "max-channels", &maxChannels, nullptr);
                g_object_unref(sctp);
            }
            if (static_cast<guint>(init.id) > maxChannels)
                return RTCError(RTCErrorType::UNSUPPORTED_OPERATION,
                                "negotiated channels other than id 0 are made before the first exchange here");
        }
        GstStructure* opts = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, init.ordered ? TRUE : FALSE,
                                               "protocol", G_TYPE_STRING, init.protocol.c_str(), "negotiated",
                                               G_TYPE_BOOLEAN, init.negotiated ? TRUE : FALSE, nullptr);
        if (init.maxRetransmits) gst_structure_set(opts, "max-retransmits", G_TYPE_INT, *init.maxRetransmits, nullptr);
        if (init.maxRetransmitTime)
            gst_structure_set(opts, "max-packet-lifetime", G_TYPE_INT, *init.maxRetransmitTime, nullptr);
        // The id is the transport's choice unless the channel is negotiated by the caller.
        if (init.negotiated && init.id >= 0) gst_structure_set(opts, "id", G_TYPE_INT, init.id, nullptr);
        if (init.priority)
            gst_structure_set(opts, "priority", GST_TYPE_WEBRTC_PRIORITY_TYPE,
                              static_cast<GstWebRTCPriorityType>(static_cast<int>(*init.priority) + 1), nullptr);
        GstWebRTCDataChannel* channel = nullptr;
        g_signal_emit_by_name(webrtc_, "create-data-channel", label.c_str(), opts, &channel);
        gst_structure_free(opts);
        if (!channel) return RTCError(RTCErrorType::INTERNAL_ERROR, "webrtcbin made no data channel");
        dataChannels_ = true;
        if (auto op = std::exchange(offerAwaitsChannel_, nullptr); op && op == inflight_ && !op->done) MakeOffer(op);
        scoped_refptr<DataChannelInterface> wrapped =
            GstDataChannel::Create(channel, signalingAnchor_, gate_, dataLink_);
        // Told after this call returns, as the caller expects.
        scoped_refptr<GstPeerConnection> self(this);
        signaling_->PostTask([self] { self->CheckNegotiationNeeded(); });
        return wrapped;
    });
}

void GstPeerConnection::OnIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    auto guard = *static_cast<std::shared_ptr<Guard>*>(data);
    Deliver(guard, [mline, text = std::string(candidate ? candidate : "")](GstPeerConnection& self) {
        if (self.closed_ || text.empty()) return;
        Candidate parsed;
        SdpParseError error;
        if (!ParseCandidate(text, &parsed, &error)) {
            Notice(1, "unreadable local candidate: " + text);
            return;
        }
        std::string mid;
        if (self.local_ && self.local_->description() && mline < self.local_->description()->contents.size())
            mid = self.local_->description()->contents[mline].name;
        JsepIceCandidate ice(mid, static_cast<int>(mline), parsed);
        {
            std::lock_guard g(self.descriptionLock_);
            if (self.local_) self.local_->AddCandidate(&ice);
            // A later local description (a renegotiation) starts without them; the ICE agent
            // keeps using them, and the statistics keep naming them.
            self.gatheredLocal_.push_back(ice);
        }
        self.observer_->OnIceCandidate(&ice);
    });
}

void GstPeerConnection::OnStateNotify(GObject* object, GParamSpec* property, gpointer data) {
    auto guard = *static_cast<std::shared_ptr<Guard>*>(data);
    const std::string name = g_param_spec_get_name(property);
    gint value = 0;
    g_object_get(object, name.c_str(), &value, nullptr);
    Deliver(guard, [name, value](GstPeerConnection& self) {
        // A refused peer stays failed whatever webrtcbin tells as it stops.
        if (self.closed_ || self.gate_->state() == GstPeerGate::kRefused) return;
        if (name == "ice-connection-state") {
            const auto state = static_cast<IceConnectionState>(value);
            self.rawIceState_ = state;
            const bool up = state == kIceConnectionConnected || state == kIceConnectionCompleted;
            if (up) {
                if (!self.connectedSinceUs_) self.connectedSinceUs_ = g_get_monotonic_time();
                self.ScheduleLivenessCheck();
                self.ScheduleLatencyCheck();
                if (self.silence_ == Silence::kDisconnected) return;  // until the peer is heard again
            } else {
                self.connectedSinceUs_ = 0;
                self.silence_ = Silence::kNone;
            }
            if (self.iceState_.exchange(state) != state) self.observer_->OnIceConnectionChange(state);
        } else if (name == "ice-gathering-state") {
            const auto state = static_cast<IceGatheringState>(value);
            if (self.gatheringState_.exchange(state) != state) self.observer_->OnIceGatheringChange(state);
        } else if (name == "connection-state") {
            self.OnConnectionState(static_cast<PeerConnectionState>(value));
        }
    });
}

void GstPeerConnection::OnDataChannelSignal(GstElement*, GObject* channel, gpointer data) {
    auto guard = *static_cast<std::shared_ptr<Guard>*>(data);
    // The wrapper connects its handlers at once, before messages can arrive.
    std::shared_ptr<ThreadAnchor> signaling;
    std::shared_ptr<GstPeerGate> gate;
    std::shared_ptr<GstPcDataLink> link;
    {
        std::lock_guard g(guard->lock);
        if (!guard->self) return;
        signaling = guard->self->signalingAnchor_;
        gate = guard->self->gate_;
        link = guard->self->dataLink_;
    }
    scoped_refptr<DataChannelInterface> wrapped = GstDataChannel::Create(
        GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel)), signaling, std::move(gate), std::move(link));
    Deliver(guard, [wrapped](GstPeerConnection& self) {
        if (self.closed_) return;
        self.observer_->OnDataChannel(wrapped);
        self.OfferChannelArrived();
    });
}

// Every video section offers and answers NACK and a retransmission codec (webrtcbin's
// do-nack: the rtcp-fb nack lines, an rtx codec for each video codec, its RTX sender and
// receiver); an answer keeps them only where the offer has them.
void GstPcAskForLostVideo(GstWebRTCRTPTransceiver* transceiver) {
    GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
    g_object_get(transceiver, "kind", &kind, nullptr);
    if (kind != GST_WEBRTC_KIND_VIDEO) return;
    gboolean nack = FALSE;
    g_object_get(transceiver, "do-nack", &nack, nullptr);
    if (!nack) g_object_set(transceiver, "do-nack", TRUE, nullptr);
}

void GstPeerConnection::OnNewTransceiver(GstElement*, GstWebRTCRTPTransceiver* transceiver, gpointer data) {
    GstPcAskForLostVideo(transceiver);
    // Sections a remote offer creates get our codecs too: without them webrtcbin cannot
    // make the next offer itself.
    GstCaps* current = nullptr;
    g_object_get(transceiver, "codec-preferences", &current, nullptr);
    if (current) {
        gst_caps_unref(current);
        return;
    }
    GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
    g_object_get(transceiver, "kind", &kind, nullptr);
    if (kind != GST_WEBRTC_KIND_AUDIO && kind != GST_WEBRTC_KIND_VIDEO) return;
    int offered = -1, offeredVp9 = -1;
    bool vp9First = false;
    if (data) {
        auto guard = *static_cast<std::shared_ptr<Guard>*>(data);
        std::lock_guard g(guard->lock);
        if (guard->self) {
            offered = guard->self->offeredVp8Payload_;
            offeredVp9 = guard->self->offeredVp9Payload_;
            vp9First = guard->self->offeredVp9First_;
        }
    }
    // A section of a remote offer is answered with the codec the offer prefers, under its number.
    GstCaps* c = gst_caps_from_string(
        kind == GST_WEBRTC_KIND_VIDEO && (offered >= 0 || offeredVp9 >= 0)
            ? gstmedia::VideoCodecPrefs(offered >= 0 ? offered : gstmedia::kVp8Payload,
                                        offeredVp9 >= 0 ? offeredVp9 : gstmedia::kVp9Payload, vp9First)
                  .c_str()
            : gstmedia::PreferredCodecCaps(kind == GST_WEBRTC_KIND_AUDIO ? MEDIA_TYPE_AUDIO : MEDIA_TYPE_VIDEO).c_str());
    g_object_set(transceiver, "codec-preferences", c, nullptr);
    gst_caps_unref(c);
}

// ---------------------------------------------------------------------------------------
// Media

std::vector<scoped_refptr<GstPeerConnection::Transceiver>> GstPeerConnection::SyncTransceivers() {
    GArray* list = nullptr;
    g_signal_emit_by_name(webrtc_, "get-transceivers", &list);
    std::lock_guard g(mediaLock_);
    if (list) {
        for (guint i = 0; i < list->len; ++i) {
            auto* t = g_array_index(list, GstWebRTCRTPTransceiver*, i);
            GstPcAskForLostVideo(t);
            bool known = false;
            for (auto& w : transceivers_) known = known || w->gst() == t;
            if (known || mediaClosed_) continue;
            GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
            g_object_get(t, "kind", &kind, nullptr);
            if (kind == GST_WEBRTC_KIND_UNKNOWN) continue;
            transceivers_.push_back(scoped_refptr<Transceiver>(new Transceiver(
                this, t, kind == GST_WEBRTC_KIND_AUDIO ? MEDIA_TYPE_AUDIO : MEDIA_TYPE_VIDEO, std::vector<std::string>())));
            transceivers_.back()->MarkMadeByMediaStack();
        }
        g_array_unref(list);
    }
    return transceivers_;
}

scoped_refptr<GstPeerConnection::Transceiver> GstPeerConnection::FindTransceiver(GstWebRTCRTPTransceiver* gst) {
    {
        std::lock_guard g(mediaLock_);
        for (auto& t : transceivers_)
            if (t->gst() == gst) return t;
    }
    for (auto& t : SyncTransceivers())
        if (t->gst() == gst) return t;
    return nullptr;
}

scoped_refptr<GstPeerConnection::Transceiver> GstPeerConnection::FindTransceiverAt(int mline) {
    {
        std::lock_guard g(mediaLock_);
        for (auto& t : transceivers_)
            if (t->mline() == mline) return t;
    }
    for (auto& t : SyncTransceivers())
        if (t->mline() == mline) return t;
    return nullptr;
}

RTCErrorOr<scoped_refptr<GstPeerConnection::Transceiver>> GstPeerConnection::AddTransceiverOnSignaling(
    scoped_refptr<MediaStreamTrackInterface> track, MediaType type, const RtpTransceiverInit& init) {
    if (closed_) return RTCError(RTCErrorType::INVALID_STATE, "the connection is closed");
    if (type != MEDIA_TYPE_AUDIO && type != MEDIA_TYPE_VIDEO)
        return RTCError(RTCErrorType::INVALID_PARAMETER, "only audio and video are sent");
    if (init.direction == RtpTransceiverDirection::kStopped)
        return RTCError(RTCErrorType::INVALID_PARAMETER, "a transceiver cannot start stopped");
    for (auto& e : init.send_encodings)
        if (e.ssrc) return RTCError(RTCErrorType::UNSUPPORTED_PARAMETER, "the SSRC of an encoding is not set this way");
    SyncTransceivers();
    scoped_refptr<Transceiver> wrapper;
    if (track) {
        wrapper = Transceiver::CreateSending(this, type, track, init);
        if (!wrapper) return RTCError(RTCErrorType::INTERNAL_ERROR, "no send chain for the track");
    } else {
        GstCaps* caps = gst_caps_from_string(gstmedia::PreferredCodecCaps(type).c_str());
        GstWebRTCRTPTransceiver* made = nullptr;
        g_signal_emit_by_name(webrtc_, "add-transceiver", gstmedia::ToGstDirection(init.direction), caps, &made);
        gst_caps_unref(caps);
        if (!made) return RTCError(RTCErrorType::INTERNAL_ERROR, "webrtcbin made no transceiver");
        wrapper = scoped_refptr<Transceiver>(new Transceiver(this, made, type, init.stream_ids));
        gst_object_unref(made);
        wrapper->DescribeSenderWithoutTrack();
    }
    {
        std::lock_guard g(mediaLock_);
        transceivers_.push_back(wrapper);
    }
    TransceiverChanged();
    return wrapper;
}

RTCErrorOr<scoped_refptr<RtpTransceiverInterface>> GstPeerConnection::AddTransceiver(
    scoped_refptr<MediaStreamTrackInterface> track, const RtpTransceiverInit& init) {
    if (!track) return RTCError(RTCErrorType::INVALID_PARAMETER, "no track");
    const MediaType type = track->kind() == MediaStreamTrackInterface::kAudioKind ? MEDIA_TYPE_AUDIO : MEDIA_TYPE_VIDEO;
    return signaling_->BlockingCall([&]() -> RTCErrorOr<scoped_refptr<RtpTransceiverInterface>> {
        auto made = AddTransceiverOnSignaling(track, type, init);
        if (!made.ok()) return made.error();
        made.value()->MarkAddedAsTransceiver();
        return scoped_refptr<RtpTransceiverInterface>(made.MoveValue());
    });
}

RTCErrorOr<scoped_refptr<RtpTransceiverInterface>> GstPeerConnection::AddTransceiver(MediaType mediaType,
                                                                                    const RtpTransceiverInit& init) {
    return signaling_->BlockingCall([&]() -> RTCErrorOr<scoped_refptr<RtpTransceiverInterface>> {
        auto made = AddTransceiverOnSignaling(nullptr, mediaType, init);
        if (!made.ok()) return made.error();
        return scoped_refptr<RtpTransceiverInterface>(made.MoveValue());
    });
}

RTCErrorOr<scoped_refptr<RtpSenderInterface>> GstPeerConnection::AddTrack(scoped_refptr<MediaStreamTrackInterface> track,
                                                                          const std::vector<std::string>& streamIds) {
    if (!track) return RTCError(RTCErrorType::INVALID_PARAMETER, "no track");
    const MediaType type = track->kind() == MediaStreamTrackInterface::kAudioKind ? MEDIA_TYPE_AUDIO : MEDIA_TYPE_VIDEO;
    return signaling_->BlockingCall([&]() -> RTCErrorOr<scoped_refptr<RtpSenderInterface>> {
        if (closed_) return RTCError(RTCErrorType::INVALID_STATE, "the connection is closed");
        for (auto& t : SyncTransceivers())
            if (t->send()->track() == track) return RTCError(RTCErrorType::INVALID_PARAMETER, "the track is sent already");
        // A negotiated section of the kind that sends and has no track is taken first. One
        // negotiated without sending is not: webrtcbin 1.22 cannot turn it to sending.
        for (auto& t : SyncTransceivers()) {
            if (t->media_type() != type || t->stopped() || t->send()->track() || t->send()->HasChain() || !t->mid())
                continue;
            const auto current = t->current_direction();
            if (current && !RtpTransceiverDirectionHasSend(*current)) continue;
            t->send()->SetStreams(streamIds);
            if (!t->send()->SetTrack(track.get())) continue;
            const auto d = t->direction();
            if (!RtpTransceiverDirectionHasSend(d))
                t->SetDirectionWithError(d == RtpTransceiverDirection::kRecvOnly ? RtpTransceiverDirection::kSendRecv
                                                                                 : RtpTransceiverDirection::kSendOnly);
            TransceiverChanged();
            return scoped_refptr<RtpSenderInterface>(t->send());
        }
        RtpTransceiverInit init;
        init.stream_ids = streamIds;
        auto made = AddTransceiverOnSignaling(track, type, init);
        if (!made.ok()) return made.error();
        return scoped_refptr<RtpSenderInterface>(made.value()->send());
    });
}

RTCError GstPeerConnection::RemoveTrackOrError(scoped_refptr<RtpSenderInterface> sender) {
    if (!sender) return RTCError(RTCErrorType::INVALID_PARAMETER, "no sender");
    return signaling_->BlockingCall([&]() -> RTCError {
        if (closed_) return RTCError(RTCErrorType::INVALID_STATE, "the connection is closed");
        scoped_refptr<Transceiver> owner;
        {
            std::lock_guard g(mediaLock_);
            for (auto& t : transceivers_)
                if (t->send() == sender.get()) owner = t;
        }
        if (!owner) return RTCError(RTCErrorType::INVALID_PARAMETER, "the sender is not of this connection");
        if (!sender->track()) return RTCError::OK();
        sender->SetTrack(nullptr);
        const auto d = owner->direction();
        if (d == RtpTransceiverDirection::kSendRecv)
            owner->SetDirectionWithError(RtpTransceiverDirection::kRecvOnly);
        else if (d == RtpTransceiverDirection::kSendOnly)
            owner->SetDirectionWithError(RtpTransceiverDirection::kInactive);
        TransceiverChanged();
        return RTCError::OK();
    });
}

std::vector<scoped_refptr<RtpTransceiverInterface>> GstPeerConnection::GetTransceivers() const {
    std::lock_guard g(mediaLock_);
    return {transceivers_.begin(), transceivers_.end()};
}

std::vector<scoped_refptr<RtpSenderInterface>> GstPeerConnection::GetSenders() const {
    std::lock_guard g(mediaLock_);
    std::vector<scoped_refptr<RtpSenderInterface>> out;
    for (auto& t : transceivers_) out.push_back(t->sender());
    return out;
}

RTCError GstPeerConnection::SetBitrate(const BitrateSettings& bitrate) {
    if (bitrate.min_bitrate_bps && *bitrate.min_bitrate_bps < 0)
        return RTCError(RTCErrorType::INVALID_RANGE, "a minimum bit rate cannot be negative");
    if (bitrate.min_bitrate_bps && bitrate.max_bitrate_bps && *bitrate.max_bitrate_bps > 0 &&
        *bitrate.min_bitrate_bps > *bitrate.max_bitrate_bps)
        return RTCError(RTCErrorType::INVALID_RANGE, "the minimum bit rate is above the maximum");
    const int ceiling = bitrate.max_bitrate_bps ? std::max(0, *bitrate.max_bitrate_bps) : 0;
    return signaling_->BlockingCall([&]() -> RTCError {
        if (closed_) return RTCError(RTCErrorType::INVALID_STATE, "the connection is closed");
        maxBitrate_.store(ceiling);
        ShareBitrateCeiling();
        return RTCError::OK();
    });
}

void GstPeerConnection::ShareBitrateCeiling() {
    const int ceiling = maxBitrate_.load();
    std::vector<scoped_refptr<Transceiver>> transceivers;
    {
        std::lock_guard g(mediaLock_);
        transceivers = transceivers_;
    }
    // Voice is small and what a call needs most: the audio senders keep their own rates (up
    // to the ceiling), the video senders share the rest evenly, never below a floor that
    // still moves a picture.
    constexpr int kVideoFloorBps = 30000;
    int audio = 0, videos = 0;
    for (const auto& t : transceivers) {
        if (t->stopped() || !t->send()->track()) continue;
        if (t->media_type() == MEDIA_TYPE_AUDIO)
            audio += t->send()->WantedBitrate();
        else
            ++videos;
    }
    const int videoShare = videos > 0 ? std::max(kVideoFloorBps, (ceiling - audio) / videos) : 0;
    for (const auto& t : transceivers) {
        if (ceiling <= 0)
            t->send()->SetBitrateCeiling(0);
        else
            t->send()->SetBitrateCeiling(t->media_type() == MEDIA_TYPE_AUDIO ? ceiling : videoShare);
    }
}

std::vector<scoped_refptr<RtpReceiverInterface>> GstPeerConnection::GetReceivers() const {
    std::lock_guard g(mediaLock_);
    std::vector<scoped_refptr<RtpReceiverInterface>> out;
    for (auto& t : transceivers_) out.push_back(t->receiver());
    return out;
}

void GstPeerConnection::AddTelephoneEvents(SessionDescription* desc, bool offer) {
    const SessionDescription* remote = !offer && remote_ ? remote_->description() : nullptr;
    if (!offer && !remote) return;
    auto isEvent = [](const Codec& c) { return g_ascii_strcasecmp(c.name.c_str(), "telephone-event") == 0; };
    for (auto& content : desc->contents) {
        MediaContentDescription* m = content.media_description();
        if (content.rejected || !m || m->type != MEDIA_TYPE_AUDIO || !m->is_sending() || m->codecs.empty()) continue;
        if (std::any_of(m->codecs.begin(), m->codecs.end(), isEvent)) continue;
        if (offer) {
            int id = gstmedia::kTelephoneEventPayload;
            while (std::any_of(m->codecs.begin(), m->codecs.end(), [&](const Codec& c) { return c.id == id; })) --id;
            Codec event;
            event.id = id;
            event.name = "telephone-event";
            event.clockrate = 8000;
            event.params[""] = "0-15";
            m->codecs.push_back(event);
            continue;
        }
        const ContentInfo* theirs = remote->GetContentByName(content.name);
        const MediaContentDescription* r = theirs && !theirs->rejected ? theirs->media_description() : nullptr;
        if (!r) continue;
        for (const Codec& c : r->codecs)
            if (isEvent(c) &&
                std::none_of(m->codecs.begin(), m->codecs.end(), [&](const Codec& o) { return o.id == c.id; })) {
                Codec event = c;
                event.feedback_params.clear();
                m->codecs.push_back(event);
            }
    }
}

// webrtcbin offers a retransmission codec for a section's first video codec only: a section
// that prefers VP9 would lose retransmission when the other side picks VP8, and the other way
// round. Each of our video codecs gets its own in the offer (the answer keeps the one of the
// codec answered), and the NACK feedback with it.
void GstPeerConnection::AddRetransmissionCodecs(SessionDescription* desc) {
    const FeedbackParam nack{"nack", ""};
    for (auto& content : desc->contents) {
        MediaContentDescription* m = content.media_description();
        if (content.rejected || !m || m->type != MEDIA_TYPE_VIDEO) continue;
        auto isRtx = [](const Codec& c) { return g_ascii_strcasecmp(c.name.c_str(), "rtx") == 0; };
        // Only where webrtcbin offers retransmission at all.
        if (std::none_of(m->codecs.begin(), m->codecs.end(), isRtx)) continue;
        std::vector<Codec> added;
        for (auto& c : m->codecs) {
            if (!gstmedia::IsOurCodec(MEDIA_TYPE_VIDEO, c.name)) continue;
            const std::string apt = std::to_string(c.id);
            const bool covered = std::any_of(m->codecs.begin(), m->codecs.end(), [&](const Codec& r) {
                auto a = r.params.find("apt");
                return isRtx(r) && a != r.params.end() && a->second == apt;
            });
            if (covered) continue;
            auto used = [&](int id) {
                auto same = [id](const Codec& o) { return o.id == id; };
                return std::any_of(m->codecs.begin(), m->codecs.end(), same) ||
                       std::any_of(added.begin(), added.end(), same);
            };
            int id = 96;
            while (id < 128 && used(id)) ++id;
            if (id >= 128) break;
            if (!c.HasFeedbackParam(nack)) c.feedback_params.push_back(nack);
            Codec rtx;
            rtx.id = id;
            rtx.name = "rtx";
            rtx.clockrate = 90000;
            rtx.params["apt"] = apt;
            added.push_back(rtx);
        }
        m->codecs.insert(m->codecs.end(), added.begin(), added.end());
    }
}

void GstPeerConnection::NameLocalStreams(SessionDescription* desc) {
    std::vector<scoped_refptr<Transceiver>> transceivers;
    {
        std::lock_guard g(mediaLock_);
        transceivers = transceivers_;
    }
    for (auto& content : desc->contents) {
        MediaContentDescription* m = content.media_description();
        if (!m) continue;
        for (auto& stream : m->streams)
            for (auto& t : transceivers) {
                auto* sender = t->send();
                if (!stream.has_ssrc(sender->ssrc())) continue;
                if (auto track = sender->track()) stream.id = track->id();
                const auto ids = sender->stream_ids();
                if (!ids.empty()) stream.stream_ids = ids;
            }
    }
}

void GstPeerConnection::DescribeUnsentSections(SessionDescription* desc) {
    std::vector<scoped_refptr<Transceiver>> transceivers;
    {
        std::lock_guard g(mediaLock_);
        transceivers = transceivers_;
    }
    for (auto& t : transceivers) {
        const auto mid = t->mid();
        if (!mid) continue;
        ContentInfo* content = nullptr;
        for (auto& c : desc->contents)
            if (c.name == *mid) content = &c;
        MediaContentDescription* m = content && !content->rejected ? content->media_description() : nullptr;
        if (!m || !m->is_sending() || RtpTransceiverDirectionHasSend(t->direction()) || t->send()->track()) continue;
        // The direction stays as webrtcbin wrote it: 1.22 refuses an exchange that changes a
        // negotiated section's direction ("transceiver direction changes are not
        // implemented"). Nothing goes out on it (the sender's valve is shut), and with no
        // source named the other side expects nothing either. A track muted by direction
        // keeps its sources, so that its packets are taken again at once when it sends.
        m->streams.clear();
        m->simulcast.send_layers.clear();
    }
}

void GstPeerConnection::ApplyRetransmission() {
    const SessionDescription* local = local_ ? local_->description() : nullptr;
    const SessionDescription* remote = remote_ ? remote_->description() : nullptr;
    if (!local) return;
    GstStructure* ssrcs = gst_structure_new_empty("application/x-rtp-ssrc-map");
    GstStructure* payloads = gst_structure_new_empty("application/x-rtp-pt-map");
    for (const auto& content : local->contents) {
        const MediaContentDescription* m = content.media_description();
        if (!m || content.rejected || m->type != MEDIA_TYPE_VIDEO) continue;
        for (const auto& stream : m->streams)
            for (const auto& group : stream.ssrc_groups)
                if (group.semantics == "FID" && group.ssrcs.size() == 2)
                    gst_structure_set(ssrcs, std::to_string(group.ssrcs[0]).c_str(), G_TYPE_UINT, group.ssrcs[1],
                                      nullptr);
        // Retransmissions go under the other side's numbers, as the media does; only where it
        // lists a retransmission codec for the sent one.
        const ContentInfo* rc = remote ? remote->GetContentByName(content.name) : nullptr;
        const MediaContentDescription* theirs = rc && !rc->rejected ? rc->media_description() : nullptr;
        if (!theirs) continue;
        for (const auto& c : theirs->codecs) {
            if (g_ascii_strcasecmp(c.name.c_str(), "rtx") != 0) continue;
            auto apt = c.params.find("apt");
            if (apt == c.params.end() || apt->second.empty() ||
                apt->second.find_first_not_of("0123456789") != std::string::npos || apt->second.size() > 3)
                continue;
            gst_structure_set(payloads, apt->second.c_str(), G_TYPE_UINT, static_cast<guint>(c.id), nullptr);
        }
    }
    rtxMaps_->Replace(ssrcs, payloads);
    GstPcApplyRtxMaps(webrtc_, rtxMaps_);
}

void GstPeerConnection::ApplyLocalMedia() {
    const SessionDescription* local = local_ ? local_->description() : nullptr;
    if (!local) return;
    std::vector<scoped_refptr<Transceiver>> transceivers;
    {
        std::lock_guard g(mediaLock_);
        transceivers = transceivers_;
    }
    for (auto& t : transceivers) {
        const auto mid = t->mid();
        const ContentInfo* content = mid ? local->GetContentByName(*mid) : nullptr;
        // A first offer's sections have no media id in webrtcbin yet: their index tells.
        const int mline = t->mline();
        if (!content && !mid && mline >= 0 && mline < static_cast<int>(local->contents.size()))
            content = &local->contents[mline];
        if (!content || !content->media_description() || content->rejected) continue;
        const MediaContentDescription& m = *content->media_description();
        // The SSRC and payload type of the applied description go on the wire, also when
        // the caller edited them.
        uint32_t ssrc = 0;
        if (!m.streams.empty()) ssrc = m.streams.front().first_ssrc();
        // The codec sent is the first of ours the section lists that the remote one (when
        // applied) also has, under the local section's payload type.
        const MediaContentDescription* theirs = nullptr;
        if (const SessionDescription* remote = remote_ ? remote_->description() : nullptr) {
            const ContentInfo* rc = remote->GetContentByName(content->name);
            if (rc && !rc->rejected) theirs = rc->media_description();
        }
        // Static payload types may come without an rtpmap line.
        auto nameOf = [](const auto& c) -> std::string {
            if (!c.name.empty()) return c.name;
            return c.id == 0 ? "PCMU" : c.id == 8 ? "PCMA" : "";
        };
        // The number is the one the other side gave the codec: it decodes by its own numbers.
        // When it answered an offer of ours it may have kept its own (a video bridge keeps the
        // number it offered first), and a packet under ours would reach no decoder there.
        int payload = -1;
        std::string codec;
        for (auto& c : m.codecs) {
            if (!gstmedia::IsOurCodec(t->media_type(), nameOf(c))) continue;
            int theirNumber = -1;
            if (theirs)
                for (auto& r : theirs->codecs)
                    if (theirNumber < 0 && g_ascii_strcasecmp(nameOf(r).c_str(), nameOf(c).c_str()) == 0)
                        theirNumber = r.id;
            if (theirs && theirNumber < 0) continue;
            payload = theirs ? theirNumber : c.id;
            codec = nameOf(c);
            break;
        }
        if (ssrc && payload >= 0) t->send()->ApplyNegotiated(ssrc, payload, codec);
        if (t->media_type() == MEDIA_TYPE_AUDIO) {
            // Touch tones go as the telephone event both sides list, under the other side's
            // number; one at the voice codec's clock rate first, as browsers pick it.
            int eventPayload = -1, eventRate = 0;
            int codecRate = 0;
            for (auto& c : m.codecs)
                if (g_ascii_strcasecmp(nameOf(c).c_str(), codec.c_str()) == 0) codecRate = c.clockrate;
            if (theirs)
                for (auto& c : m.codecs) {
                    if (g_ascii_strcasecmp(c.name.c_str(), "telephone-event") != 0) continue;
                    for (auto& r : theirs->codecs) {
                        if (g_ascii_strcasecmp(r.name.c_str(), "telephone-event") != 0 || r.clockrate != c.clockrate)
                            continue;
                        if (eventPayload < 0 || (r.clockrate == codecRate && eventRate != codecRate)) {
                            eventPayload = r.id;
                            eventRate = r.clockrate;
                        }
                    }
                }
            t->send()->ApplyTelephoneEvent(eventPayload, eventRate);
        }
    }
}

void GstPeerConnection::StopRefusedSections() {
    const SessionDescription* answer = local_ && local_->GetType() != SdpType::kOffer ? local_->description()
                                       : remote_                                    ? remote_->description()
                                                                                    : nullptr;
    if (!answer) return;
    std::vector<scoped_refptr<Transceiver>> transceivers;
    {
        std::lock_guard g(mediaLock_);
        transceivers = transceivers_;
    }
    for (auto& t : transceivers) {
        if (!t->MadeByMediaStack() || t->stopped()) continue;
        const int mline = t->mline();
        const auto mid = t->mid();
        const ContentInfo* content = mid ? answer->GetContentByName(*mid) : nullptr;
        if (!content && mline >= 0 && mline < static_cast<int>(answer->contents.size()))
            content = &answer->contents[mline];
        // A section the exchange refused (a remote one with no codec in common, say): its
        // transceiver is done with. Left as it is, webrtcbin would offer it again as a new
        // section of its own.
        if (!content || content->rejected) t->StopStandard();
    }
}

void GstPeerConnection::UpdateCurrentDirections() {
    const SessionDescription* local = local_ ? local_->description() : nullptr;
    if (!local || !local_ || !remote_) return;
    const bool localAnswer = local_->GetType() != SdpType::kOffer;
    const SessionDescription* answer = localAnswer ? local : remote_->description();
    if (!answer) return;
    std::vector<scoped_refptr<Transceiver>> transceivers;
    {
        std::lock_guard g(mediaLock_);
        transceivers = transceivers_;
    }
    for (auto& t : transceivers) {
        const auto mid = t->mid();
        const ContentInfo* content = mid ? answer->GetContentByName(*mid) : nullptr;
        if (!content || !content->media_description()) continue;
        RtpTransceiverDirection d = content->rejected ? RtpTransceiverDirection::kInactive
                                                      : content->media_description()->direction;
        if (!localAnswer) {
            // The remote answer's direction seen from here.
            const bool send = RtpTransceiverDirectionHasRecv(d), recv = RtpTransceiverDirectionHasSend(d);
            d = send && recv ? RtpTransceiverDirection::kSendRecv
                : send       ? RtpTransceiverDirection::kSendOnly
                : recv       ? RtpTransceiverDirection::kRecvOnly
                             : RtpTransceiverDirection::kInactive;
        }
        t->SetCurrentDirection(d);
    }
}

void GstPeerConnection::ApplyRemoteMedia() {
    const SessionDescription* remote = remote_ ? remote_->description() : nullptr;
    if (!remote) return;
    std::vector<scoped_refptr<Transceiver>> transceivers;
    {
        std::lock_guard g(mediaLock_);
        transceivers = transceivers_;
    }
    std::vector<scoped_refptr<MediaStreamInterface>> addedStreams, removedStreams;
    std::vector<std::pair<scoped_refptr<Transceiver>, std::vector<scoped_refptr<MediaStreamInterface>>>> addedTracks;
    std::vector<scoped_refptr<RtpReceiverInterface>> removedTracks;
    auto detach = [&](Transceiver& t) {
        auto* receiver = t.recv();
        auto track = receiver->track();
        if (!track) return;
        for (auto& stream : receiver->streams()) {
            if (track->kind() == MediaStreamTrackInterface::kAudioKind)
                stream->RemoveTrack(scoped_refptr<AudioTrackInterface>(static_cast<AudioTrackInterface*>(track.get())));
            else
                stream->RemoveTrack(scoped_refptr<VideoTrackInterface>(static_cast<VideoTrackInterface*>(track.get())));
            if (stream->GetAudioTracks().empty() && stream->GetVideoTracks().empty()) {
                remoteStreams_.erase(stream->id());
                removedStreams.push_back(stream);
            }
        }
        receiver->ClearRemoteTrack();
        removedTracks.push_back(scoped_refptr<RtpReceiverInterface>(receiver));
    };
    for (auto& t : transceivers) {
        const auto mid = t->mid();
        const ContentInfo* content = mid ? remote->GetContentByName(*mid) : nullptr;
        if (!content || !content->media_description()) continue;
        const MediaContentDescription& m = *content->media_description();
        if (content->rejected || !m.is_sending() || t->stopped()) {
            detach(*t);
            continue;
        }
        // Streams by the remote msid; a section without one belongs to the default stream.
        std::vector<std::string> ids;
        std::string trackId;
        if (!m.streams.empty()) {
            ids = m.streams.front().stream_ids;
            trackId = m.streams.front().id;
        }
        if (ids.empty()) ids.push_back("default");
        if (trackId.empty()) trackId = std::string("default") + (t->media_type() == MEDIA_TYPE_AUDIO ? "a" : "v") + *mid;
        auto current = t->recv()->track();
        if (current && current->id() == trackId && t->recv()->stream_ids() == ids) continue;
        if (current) detach(*t);
        std::vector<scoped_refptr<MediaStreamInterface>> streams;
        for (auto& id : ids) {
            auto& stream = remoteStreams_[id];
            if (!stream) {
                stream = CreateMediaStream(id);
                addedStreams.push_back(stream);
            }
            streams.push_back(stream);
        }
        t->recv()->SetRemoteTrack(trackId, streams);
        auto track = t->recv()->track();
        for (auto& stream : streams) {
            if (t->media_type() == MEDIA_TYPE_AUDIO)
                stream->AddTrack(scoped_refptr<AudioTrackInterface>(static_cast<AudioTrackInterface*>(track.get())));
            else
                stream->AddTrack(scoped_refptr<VideoTrackInterface>(static_cast<VideoTrackInterface*>(track.get())));
        }
        addedTracks.emplace_back(t, streams);
    }
    // A stream that lost one track and got another stays.
    for (auto it = removedStreams.begin(); it != removedStreams.end();)
        it = remoteStreams_.count((*it)->id()) ? removedStreams.erase(it) : it + 1;
    for (auto& r : removedTracks) observer_->OnRemoveTrack(r);
    for (auto& s : removedStreams) observer_->OnRemoveStream(s);
    for (auto& s : addedStreams) observer_->OnAddStream(s);
    for (auto& [t, streams] : addedTracks) {
        observer_->OnAddTrack(t->receiver(), streams);
        observer_->OnTrack(scoped_refptr<RtpTransceiverInterface>(t.get()));
    }
}

// webrtcbin's receive pad stands over the RTP bin's pad of one SSRC and payload type; a
// stream placed by its payload type, or announced by a section of the remote description,
// goes to that section's transceiver, not webrtcbin's.
std::optional<int> GstPeerConnection::PlacedSection(GstPad* pad) {
    if (!GST_IS_GHOST_PAD(pad)) return std::nullopt;
    GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(pad));
    if (!target) return std::nullopt;
    gchar* name = gst_pad_get_name(target);
    gst_object_unref(target);
    guint session = 0, ssrc = 0, payload = 0;
    const bool parsed = name && sscanf(name, "recv_rtp_src_%u_%u_%u", &session, &ssrc, &payload) == 3;
    g_free(name);
    return parsed ? remoteSsrcs_->SectionOf(ssrc) : std::nullopt;
}

void GstPeerConnection::LinkWaitingReceivePads() {
    std::vector<std::pair<GstPad*, int>> waiting;
    {
        std::lock_guard g(remoteSsrcs_->lock);
        waiting.swap(remoteSsrcs_->waiting);
    }
    std::vector<std::pair<GstPad*, int>> still;
    for (auto& [pad, section] : waiting) {
        if (auto t = FindTransceiverAt(section)) {
            t->LinkReceive(pad);
            gst_object_unref(pad);
        } else {
            still.emplace_back(pad, section);
        }
    }
    if (still.empty()) return;
    std::lock_guard g(remoteSsrcs_->lock);
    remoteSsrcs_->waiting.insert(remoteSsrcs_->waiting.end(), still.begin(), still.end());
}

void GstPeerConnection::OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto guard = *static_cast<std::shared_ptr<Guard>*>(data);
    // The guard's lock, not a reference, keeps the connection: a last release here would
    // stop the pipeline from one of its own streaming threads.
    std::lock_guard g(guard->lock);
    if (!guard->self) return;
    // Media both ways waits for the peer's certificate check.
    GstPeerGate::Hold(pad, guard->self->gate_);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    scoped_refptr<Transceiver> t;
    if (auto section = guard->self->PlacedSection(pad)) {
        // webrtcbin ties a received SSRC to the section of the remote description that
        // announces it only when it has no entry for that SSRC yet. The RTP session makes an
        // entry tied to no section for every SSRC it hears of, and forgets one on a goodbye
        // or a time-out, so a bridge's stream heard of again before the offer that announces
        // it anew was applied stays tied to none, and webrtcbin gives it to the first
        // section, audio, where the picture never plays (a participant who came back, or
        // whose sources the bridge announced again). The description's word decides here;
        // a section whose transceiver is not made yet (a remote offer's, before the answer)
        // gets the stream once it is.
        t = guard->self->FindTransceiverAt(*section);
        if (!t) {
            {
                std::lock_guard known(guard->self->remoteSsrcs_->lock);
                guard->self->remoteSsrcs_->waiting.emplace_back(GST_PAD(gst_object_ref(pad)), *section);
            }
            Notice(2, "a received stream waits for the transceiver of section " + std::to_string(*section));
            return;
        }
    } else {
        GstWebRTCRTPTransceiver* gst = nullptr;
        g_object_get(pad, "transceiver", &gst, nullptr);
        if (!gst) return;
        t = guard->self->FindTransceiver(gst);
        gst_object_unref(gst);
    }
    // Decoded on this streaming thread, straight to the receiver's track.
    if (t) t->LinkReceive(pad);
}

class GstPeerConnectionFactory final : public PeerConnectionFactoryInterface {
public:
    GstPeerConnectionFactory(Thread* network, Thread* worker, Thread* signaling, scoped_refptr<AudioState> audio,
                             scoped_refptr<AudioDeviceModule> adm)
        : network_(network), worker_(worker), signaling_(signaling), audio_(std::move(audio)), adm_(std::move(adm)) {
        if (!audio_) audio_ = AudioState::Create(AudioState::Config());
        if (adm_) {
            adm_->SetAudioProcessing(scoped_refptr<AudioProcessing>(audio_->audio_processing()));
            // Without a sound server the module stays silent and calls go on without audio.
            adm_->Init();
            adm_->RegisterAudioCallback(audio_->audio_transport());
        }
    }
    scoped_refptr<AudioState> audio_state() const override { return audio_; }
    scoped_refptr<AudioDeviceModule> audio_device_module() const override { return adm_; }

    RTCErrorOr<scoped_refptr<PeerConnectionInterface>> CreatePeerConnectionOrError(
        const PeerConnectionInterface::RTCConfiguration& configuration,
        PeerConnectionDependencies dependencies) override {
        if (!dependencies.observer) return RTCError(RTCErrorType::INVALID_PARAMETER, "no observer");
        scoped_refptr<GstPeerConnection> pc(new GstPeerConnection(signaling_, dependencies.observer, audio_));
        RTCError error = pc->Start(configuration);
        if (!error.ok()) return error;
        return scoped_refptr<PeerConnectionInterface>(pc);
    }

    void AddRef() const override { count_.fetch_add(1); }
    RefCountReleaseStatus Release() const override {
        if (count_.fetch_sub(1) == 1) {
            delete this;
            return RefCountReleaseStatus::kDroppedLastRef;
        }
        return RefCountReleaseStatus::kOtherRefsRemained;
    }

private:
    ~GstPeerConnectionFactory() override {
        if (adm_) adm_->RegisterAudioCallback(nullptr);
    }
    Thread* network_;
    Thread* worker_;
    Thread* signaling_;
    scoped_refptr<AudioState> audio_;
    scoped_refptr<AudioDeviceModule> adm_;
    mutable std::atomic<int> count_{0};
};

}  // namespace

void PrepareProcessForMediaStack() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(Thread* networkThread, Thread* workerThread,
                                                                          Thread* signalingThread,
                                                                          scoped_refptr<AudioState> audioState,
                                                                          scoped_refptr<AudioDeviceModule> adm) {
    if (!signalingThread || !GstPcInit()) return nullptr;
    return scoped_refptr<PeerConnectionFactoryInterface>(new GstPeerConnectionFactory(
        networkThread, workerThread, signalingThread, std::move(audioState), std::move(adm)));
}

}  // namespace zrtc
