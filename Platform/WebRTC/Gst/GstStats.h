#pragma once
// What webrtcbin's own statistics add to the layer's counters: loss and jitter of the
// streams received, the far end's receiver reports, the selected candidate pair. webrtcbin
// 1.22 mislabels kinds, codecs and candidate types, so only SSRCs, addresses and ports are
// taken from it; the layer's own knowledge fills the rest.
#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zrtc::gststats {

struct InboundFacts {
    // Never arrived (what RTCP reports: expected less received), and arrived but too late to
    // be played (the jitter buffer had given it up): apart, as a browser's statistics keep them.
    std::optional<int32_t> packetsLost;
    std::optional<uint64_t> packetsDiscarded;
    std::optional<double> jitter;  // seconds
};

struct RemoteInboundFacts {
    std::optional<int32_t> packetsLost;
    std::optional<double> fractionLost, roundTripTime;  // seconds
};

struct Endpoint {
    std::string address, protocol, type;  // type empty when unknown
    int32_t port = 0;
};

struct Facts {
    std::map<uint32_t, InboundFacts> inbound;              // by SSRC
    std::map<uint32_t, RemoteInboundFacts> remoteInbound;  // by the SSRC we send
    std::optional<std::pair<Endpoint, Endpoint>> selectedPair;  // local, remote
};

// Reads a get-stats reply. Loss counts that RTCP gives as negative (duplicates) read as 0.
Facts ReadFacts(const GstStructure* reply);

// The received streams' jitter buffers by SSRC, as the RTP bin makes them (any thread): what
// each gave up as late. Held weakly; a buffer gone reads as unknown.
class JitterBuffers {
public:
    ~JitterBuffers();
    void Adopt(GstElement* jitterbuffer, guint ssrc);
    std::optional<uint64_t> Late(guint ssrc);

private:
    struct Entry {
        guint ssrc = 0;
        GWeakRef buffer;
    };
    std::mutex lock_;
    std::vector<std::unique_ptr<Entry>> entries_;
};

// The same facts read from the RTP sessions' own "stats" (each session's sources, one look
// each), with the jitter buffers' late counts: webrtcbin's report rebuilds a session's whole
// list of sources once for every pad, which with the thirty-odd streams of a meeting cost
// several times what the streams' own figures do. No pair: libnice's is read apart.
Facts ReadSessionFacts(const std::vector<const GstStructure*>& sessionStats, JitterBuffers* late);

// libnice's selected pair (local, remote) with the candidates' real types, when ICE has
// chosen one; webrtcbin reports a pair only for transports that carry RTP.
std::optional<std::pair<Endpoint, Endpoint>> SelectedPairFromIce(GstElement* webrtc);

// Bytes crossing the ICE transport both ways, counted at libnice's elements as webrtcbin
// adds them, so nothing sent before the first statistics request is missed, and the time the
// last one came in: all that reaches the application (media, RTCP, DTLS, SCTP), libnice
// keeping its STUN to itself. Safe from any thread.
class WireBytes {
public:
    // Once, before the connection starts.
    void Watch(GstElement* webrtc);
    uint64_t Sent() const { return counters_->sent.load(); }
    uint64_t Received() const { return counters_->received.load(); }
    // When the last packet, and the last RTP or RTCP packet, came in (g_get_monotonic_time);
    // 0 before the first.
    int64_t LastReceivedUs() const { return counters_->lastReceivedUs.load(); }
    int64_t LastMediaReceivedUs() const { return counters_->lastMediaUs.load(); }

    struct Counters {
        std::atomic<uint64_t> sent{0}, received{0};
        std::atomic<int64_t> lastReceivedUs{0}, lastMediaUs{0};
    };

private:
    std::shared_ptr<Counters> counters_ = std::make_shared<Counters>();
};

}  // namespace zrtc::gststats
