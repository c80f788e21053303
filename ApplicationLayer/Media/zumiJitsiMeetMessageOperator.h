#pragma once
// What crosses the bridge channel: the bridge's events (dominant speaker, last-N, forwarded
// sources, sender constraints, connectivity, source maps) and the endpoints' messages it
// relays (pings, statistics, protobuf envelopes), read and written as JSON objects keyed by
// "colibriClass". The operator also keeps what those events leave behind (the last-N set,
// the dominant speaker and its history, the participants' statistics) and the receive
// constraints the client asks the bridge for.
//
// Everything runs on the conference service's queue. What the operator needs of the
// conference (nicks, the channel, the windows, the scheduler) comes through its host, so it
// can be driven alone.
#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"

namespace gloox {
class Tag;
}

// A participant's video feed, as the windows and the layout name it.
struct U_Feed_ID_type {
    UID uid;
    unsigned char feedId = 0;
    bool operator<(const U_Feed_ID_type& o) const {
        if (uid != o.uid) return uid < o.uid;
        return feedId < o.feedId;
    }
    bool operator==(const U_Feed_ID_type& o) const { return uid == o.uid && feedId == o.feedId; }
};

// A wish for one feed or for all: at most this height (0 or less: no video). The second field
// is carried but never read.
struct VideoConstraints {
    int32_t maxHeight = -1;
    int32_t extra = 0;
};

// What the client asks the bridge to send.
struct ReceiverVideoConstraints {
    struct Height {
        int32_t maxHeight = -1;
        uint32_t since = 0;  // milliseconds of the tick clock when it went above 0; 0 when not timed
    };
    std::unordered_set<std::string> onStageEndpoints;
    std::unordered_set<std::string> onStageSources;
    int32_t lastN = -1;
    std::unordered_set<std::string> selectedSources;
    VideoConstraints defaultConstraints;
    std::unordered_map<std::string, Height> constraints;
    std::unordered_map<std::string, Height> endpointConstraints;
};

// One participant's connection figures, as the last statistics said.
struct ZumiJitsiEndpointStats {
    int32_t rtt = 0;
    int32_t uploadLoss = 0;
    int32_t downloadLoss = 0;
    int32_t uploadBitrate = 0;
    int32_t downloadBitrate = 0;
    std::string serverRegion;
    std::optional<uint32_t> availableIncoming;
    std::optional<uint32_t> availableOutgoing;
    std::optional<double> cpuLoad;
    uint64_t timestamp = 0;
    int32_t networkCondition = 0;
    std::optional<bool> useProxy;
    // When it was received (the local figures: made); the sender's own timestamp may be anything.
    std::chrono::steady_clock::time_point received{};

    // Received less than 30 s before `now`.
    bool IsFresh(std::chrono::steady_clock::time_point now) const {
        return received != std::chrono::steady_clock::time_point{} && now - received < std::chrono::seconds(30);
    }
};

// Packet counters of one statistics pass, and the loss they give against the pass before.
struct ZumiJitsiLossCounters {
    uint32_t received = 0, lost = 0, sent = 0, remoteLost = 0;
};
struct ZumiJitsiLoss {
    int32_t download = 0;  // percent
    int32_t upload = 0;    // percent
};
// The loss since `previous`; counters that went backwards (a new transport) count as none.
// Upload loss, which divides by the packets sent alone, is held to 0..100.
ZumiJitsiLoss ComputeJitsiLoss(const ZumiJitsiLossCounters& previous, const ZumiJitsiLossCounters& now);

class ZumiJitsiMeetMessageOperator {
public:
    // What the conference gives the operator; all calls come on the service queue.
    class Host {
    public:
        virtual ~Host() = default;
        virtual UID UidFromNick(const std::string& nick) = 0;
        virtual std::string NickOf(const UID& uid) = 0;
        virtual UID LocalUid() = 0;
        // The feed's conference source name; empty when unknown.
        virtual std::string SourceNameOf(const U_Feed_ID_type& feed) = 0;
        // One text on the channel; false when it has no way to go.
        virtual bool SendToBridge(const std::string& text) = 0;
        virtual bool IsConnectedToBridge(const UID& uid) = 0;
        // Tells the participant's main window its status (the window's side is the host's).
        virtual void WindowStatus(const UID& uid, bool connected, bool dominant, bool inLastN) = 0;
        // Runs `work` on the service queue after `delay`.
        virtual void After(std::chrono::milliseconds delay, std::function<void()> work) = 0;
        virtual uint32_t NowMs() = 0;
        virtual int64_t NowSeconds() = 0;
        virtual void Connectivity(const UID& /*uid*/, bool /*active*/) {}
        virtual void EndpointActivity(const UID& /*uid*/) {}
        virtual void Protobuf(const UID& /*uid*/, const std::string& /*bytes*/) {}
        virtual void SourceMap(const Json::Value& /*mappedSources*/, bool /*audio*/) {}
        // The sources the bridge forwards to this client, each time it says.
        virtual void ForwardedSources(const std::set<std::string>& /*sources*/) {}
        // The bridge asks that a local video source be sent at most this high; an empty
        // source name means the main camera.
        virtual void SenderMaxHeight(unsigned char /*feedId*/, int32_t /*height*/) {}
        // Whether the participant's presence names its sources; one that names none is asked
        // for by its endpoint too, as the conference's browser clients ask for such senders.
        virtual bool NamesItsSources(const UID& /*uid*/) { return true; }
        // What the client asks of a participant's video changed: his windows' status texts
        // are checked again now rather than at the next periodic check.
        virtual void RefreshWindowText(const UID& /*uid*/) {}
    };

    // Sizes beyond which a received array or name is not taken: a bridge that sends more is
    // broken or hostile, and keeping it would only cost memory and time.
    static constexpr size_t kMaxArray = 1000;
    static constexpr size_t kMaxName = 1024;

    explicit ZumiJitsiMeetMessageOperator(Host& host);

    // ---- Received ----
    void p_OnMessage(const std::string& text);
    uint64_t ReceivedCount() const { return received_; }

    // ---- Sent ----
    void SendPingRequest();
    void SendPingResponse(int32_t id, const std::string& endpoint);
    // To the participants' endpoints (all when empty).
    void SendProtobufMessage(const std::string& data, const std::vector<UID>& recipients, const std::string& type);
    void p_BroadcastStats(Json::Value stats);
    enum BridgeVideoType { kCamera = 0, kDesktop = 1, kDesktopHighFps = 2, kNone = 4 };
    void SendSourceVideoTypeMessage(const std::string& sourceName, int type);
    // True when a new text went out.
    bool SendReceiverVideoConstraints(const ReceiverVideoConstraints& state);
    // The channel opened (the constraints go out again) or closed (the last text is forgotten).
    void OnChannelConnected();
    void OnChannelClosed() { lastConstraints_.clear(); }

    // ---- Last-N and the dominant speaker ----
    void p_UpdateLastNEndpoints(const std::vector<UID>& uids);
    void p_SetDominantSpeaker(const UID& uid);
    // A participant was added: names reported before it joined may now be known.
    void p_remapLastNNicks();
    void p_SetWindowJitsiStatus(const UID& uid, bool dominant, bool inLastN);
    bool IsInLastN(const UID& uid) const;
    UID DominantSpeaker() const { return dominant_; }
    std::vector<UID> LastN() const { return lastN_; }
    std::set<std::string> PendingLastNNicks() const { return pendingLastN_; }
    std::string PendingDominantNick() const { return pendingDominant_; }
    std::set<std::string> ForwardedSources() const { return forwarded_; }
    // Who was dominant when (whole seconds), newest last; at most kSpeakerHistory entries.
    static constexpr size_t kSpeakerHistory = 10;
    std::vector<std::pair<UID, int64_t>> SpeakerHistory() const;
    // A window for the participant was made: it learns the participant's status.
    void OnWindowMade(const UID& uid) { p_SetWindowJitsiStatus(uid, uid == dominant_, IsInLastN(uid)); }

    // ---- Statistics ----
    void UpdateParticipantStats(const UID& uid, const Json::Value& stats);
    void SetLocalStats(const UID& uid, const ZumiJitsiEndpointStats& stats);
    // From any thread: the performance sampler reads them on its own queue.
    std::optional<ZumiJitsiEndpointStats> GetParticipantStats(const UID& uid) const;
    void ClearParticipantStats();
    // One local pass: the loss since the last pass, stored as the next pass's base.
    ZumiJitsiLoss TakeLoss(const ZumiJitsiLossCounters& now);
    void ResetLossCounters() { previousCounters_ = {}; }

    // ---- Receive constraints ----
    void VideoConstraintsSet(const VideoConstraints& c);
    void VideoConstraintsSet(const U_Feed_ID_type& feed, const VideoConstraints& c);
    void VideoConstraintsRemove(const U_Feed_ID_type& feed);
    void VideoConstraintsAddOnstageSources(const std::set<U_Feed_ID_type>& feeds);
    void VideoConstraintsRemoveOnstageSources(const std::set<U_Feed_ID_type>& feeds);
    void p_ReapplyVideoConstraintsForUser(const UID& uid);
    void p_RemoveUserVideoConstraints(const UID& uid, const std::vector<std::string>& sourceNames);
    // Leaving the conference: what belonged to its participants goes.
    void ResetConference();
    const ReceiverVideoConstraints& Constraints() const { return state_; }
    uint32_t Dirty() const { return dirty_; }
    // After the channel opened and the state went out.
    void ClearDirty() { dirty_ = 0; }

private:
    using Handler = void (ZumiJitsiMeetMessageOperator::*)(const Json::Value&, const std::string&);
    void OnDominantSpeaker(const Json::Value& root, const std::string& text);
    void OnLastN(const Json::Value& root, const std::string& text);
    void OnForwardedSources(const Json::Value& root, const std::string& text);
    void OnSenderVideoConstraints(const Json::Value& root, const std::string& text);
    void OnSenderSourceConstraints(const Json::Value& root, const std::string& text);
    void OnConnectivity(const Json::Value& root, const std::string& text);
    void OnEndpointStats(const Json::Value& root, const std::string& text);
    void OnEndpointMessage(const Json::Value& root, const std::string& text);
    void OnAudioSourcesMap(const Json::Value& root, const std::string& text);
    void OnVideoSourcesMap(const Json::Value& root, const std::string& text);
    void OnSourceMap(const Json::Value& root, const std::string& text, bool audio);
    void OnProtobuf(const UID& from, const Json::Value& root);
    void p_SetForwardedSources(const std::set<std::string>& sources);
    bool Send(const Json::Value& message);

    void p_ApplyFeedVideoConstraint(const U_Feed_ID_type& feed, const VideoConstraints& c);
    void p_UpdateEndpointMaxHeight(const std::string& nick);
    void p_AddOnstageSources(const std::set<U_Feed_ID_type>& feeds);
    void p_DebounceSendReceiverVideoConstraints();

    Host& host_;
    std::unordered_map<std::string, Handler> handlers_;
    int32_t pingId_ = 0;
    std::string lastConstraints_;
    uint64_t received_ = 0;

    std::vector<UID> lastN_;  // sorted
    std::set<std::string> pendingLastN_;
    UID dominant_;
    std::string pendingDominant_;
    std::set<std::string> forwarded_;
    mutable std::mutex historyLock_;
    std::vector<std::pair<UID, int64_t>> history_;  // oldest first, one entry per UID

    mutable std::mutex statsLock_;
    std::map<UID, ZumiJitsiEndpointStats> stats_;
    ZumiJitsiLossCounters previousCounters_;

    ReceiverVideoConstraints state_;
    uint32_t dirty_ = 0;
    std::map<U_Feed_ID_type, VideoConstraints> feedConstraints_;
    std::set<U_Feed_ID_type> onStageFeeds_;
    bool sendPending_ = false;
};

// The operator of the running conference, reached from the window service and the protobuf
// transport; `run` puts the work on the service queue. Empty while no conference side is up.
struct ZumiConferenceBridgeHooks : RegisteredHooks<ZumiConferenceBridgeHooks> {
    using Work = std::function<void(ZumiJitsiMeetMessageOperator&)>;
    std::function<void(Work)> run;
    // For callers already on the service queue: the work runs at once.
    std::function<void(Work)> now;
    // The endpoint connected: the 3-second statistics loop starts unless it runs.
    std::function<void()> startStats;
    // Who was the dominant speaker when, newest (the current one) last; from any thread.
    std::function<std::vector<std::pair<UID, int64_t>>()> speakerHistory;
    // The last figures a participant reported (the local user's: the last ones sent); from any
    // thread.
    std::function<std::optional<ZumiJitsiEndpointStats>(const UID&)> participantReport;

    ZUMI_SLOTS(ZumiConferenceBridgeHooks, run, now, startStats, speakerHistory, participantReport)
};

// The fabricated source-add for SSRCs the bridge mapped and the client has never seen: one
// "jingle" element with a content of the media, one source per SSRC (the retransmission SSRC
// first, with its FID group, for video). Each source takes the next value of `counter`.
struct ZumiBridgeMappedSource {
    std::string source, owner, ssrc, rtx;
};
// One element of a source map: "source", "owner", "ssrc" and "rtx" as texts (a number as its
// decimal text; anything else, or a missing member, empty), each cut to kMaxName bytes where a
// character ends.
ZumiBridgeMappedSource ReadBridgeMappedSource(const Json::Value& element);
// Null when an SSRC is not a 32-bit decimal number.
std::unique_ptr<gloox::Tag> FabricateJitsiSourceAdd(const std::vector<ZumiBridgeMappedSource>& sources, bool audio,
                                                    int32_t& counter);
