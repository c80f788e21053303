#pragma once
// The performance sampler of a signed-in session: once a second, 1000 ms after the previous
// sample ended, on its queue "APSystem", it builds a snapshot of the call or meeting from the
// transports' statistics, the peers' statistics records and the bridge's figures, posts the
// performance commands to the call-quality service and hands the snapshot to the model.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/AutoPerformance/APModel.h"
#include "ApplicationLayer/AutoPerformance/APModelViews.h"
#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/Media/zumiJitsiMeetMessageOperator.h"
#include "Network/ConnectContextInterface.h"
#include "Network/WebRTC/ZumiEchoStats.h"
#include "Network/ZumiNetStats.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "Tools/Service/ZumiService.h"
#include "Tools/dispatch/dispatch.h"

// A figure of the sample text (a frame rate): the shortest text that reads back as the same
// number, plain where the exponent form is no shorter; "inf", "-inf" and "nan" otherwise.
std::string APNumberText(double value);

// Where a sample's figures come from and where its commands go. The program's table reads the
// running services; tests set their own.
struct APSampleSources : RegisteredHooks<APSampleSources> {
    struct Connection {
        bool present = false;
        std::string description;
        std::shared_ptr<ZumiWebRTCStats> stats;  // the connection's WebRTC transport, refreshed
        bool connected = false;
    };
    std::function<bool()> conferenceConnected;
    std::function<bool()> mediaManagerRunning;
    std::function<std::vector<UID>()> meetingUsers;
    std::function<bool(const UID&)> meetingUserKnown;
    // The bridge transport's latest statistics (refreshed); empty without a conference.
    std::function<std::shared_ptr<ZumiWebRTCStats>()> conferenceStats;
    std::function<bool()> conferenceRunning;
    std::function<bool(const UID&)> isBridgeParticipant;
    // The conference's feed of a sent or received track, by the track's id; false when the
    // conference does not know the track. It takes the conference's lock: never asked with a
    // statistics digest's lock held.
    std::function<bool(const std::string& trackId, unsigned char* feed, FeedType_t* type)> trackFeed;
    std::function<Connection(const UID&)> connection;
    std::function<std::string(const UID&)> displayName;
    std::function<int()> processCpu;
    std::function<int()> networkCondition;
    // The echo test's figures while its peer is in the meeting.
    std::function<std::optional<EchoStatsRecord>()> echo;
    // The last figures a conference participant reported over the bridge (the local user's:
    // the last ones sent); none outside a conference.
    std::function<std::optional<ZumiJitsiEndpointStats>(const UID&)> participantReport;
    // What a user's client told of itself; none when it told nothing.
    std::function<std::optional<ClientInfo>(const UID&)> clientInfo;
    // The bridge's statistics kept to one conference participant's streams; none outside a
    // conference.
    std::function<std::shared_ptr<ZumiWebRTCStats>(const UID&)> participantStats;
    // The network section of the snapshot and the network layer's rates (bits per second).
    std::function<void(APSystemSnapshot&)> networkSection;
    std::function<void(int& send, int& receive)> networkRates;
    // Takes the command (the call-quality service runs or deletes it).
    std::function<void(CallQualityCommand*)> post;
    // The meeting's client-information and stream knowledge used for texts.
    std::function<std::string()> meetingRoomText;  // the network file's meeting part
    std::function<bool()> xmppConnected;

    static APSampleSources Defaults();

    ZUMI_SLOTS(APSampleSources, conferenceConnected, mediaManagerRunning, meetingUsers, meetingUserKnown,
               conferenceStats, conferenceRunning, isBridgeParticipant, trackFeed, connection, displayName,
               processCpu, networkCondition, echo, participantReport, clientInfo, participantStats, networkSection, networkRates, post, meetingRoomText,
               xmppConnected)
};

class APSystem : public ZumiService<APSystem> {
    friend class ZumiService<APSystem>;

public:
    ~APSystem() override;

    // Starts the once-a-second chain unless one runs.
    void StartSample();
    // The statistics file is written after the local command of a later sample; an empty
    // path withdraws the request.
    void RequestNetworkStats(const std::string& path);
    // The peers' statistics records (any thread): queued for the next sample, the newest per
    // peer, at most kMaxQueuedPeerStats in all.
    void OnPeerStats(const UID& peer, const ZumiNetStats::ZumiPeerStats& stats);

    std::shared_ptr<APModel> GetModel() const { return model_; }
    std::shared_ptr<APModelAPIView> GetAPIView() const { return apiView_; }
    std::shared_ptr<APAudioLoss> GetAudioLossView() const { return audioLoss_; }
    bool IsSampling();
    size_t QueuedPeerStats();

    // One sample, on the caller's thread (the chain runs it on the queue). False: the chain
    // ends (no own user, or no media manager).
    bool SamplePerformanceData();

    static constexpr int kSamplePeriodMs = 1000;
    static constexpr size_t kMaxQueuedPeerStats = 64;
    static constexpr uint32_t kLogPeriodMs = 30000;

    // The figures of a peer's statistics record, clamped into their fields (tests read it).
    struct PeerFigures {
        int cpu = 0, upload = 0, download = 0, kind = 0, tunnel = 0, relay = 0, proxy = 0;
        int availableIncoming = 0, availableOutgoing = 0, condition = 0;
    };
    static PeerFigures ReadPeerFigures(const ZumiNetStats::ZumiPeerStats& stats);
    // Lost share of the packets since the previous counters; 0 unless both counters grew.
    static double LossSince(uint32_t lost, uint32_t other, uint32_t previousLost, uint32_t previousOther);

protected:
    void OnStop() override;

private:
    APSystem();
    void p_Dispatch(std::chrono::milliseconds delay);
    void p_RunChainStep();
    void p_SampleNetworkInfo(const APSampleSources& src);
    void p_SampleStatisticsJitsi(const APSampleSources& src);
    void p_SampleUser(const APSampleSources& src, const UID& uid, bool inConference);
    void p_SampleAudio(const APSampleSources& src, const UID& uid, APUserPerformance& record, bool inConference,
                       bool echo);
    void p_SampleVideo(const APSampleSources& src, const UID& uid, APUserPerformance& record, bool inConference);
    void p_DrainPeerStats(const APSampleSources& src);
    void p_SendLocal(const APSampleSources& src);
    void p_WriteNetworkStats(const APSampleSources& src);
    static void p_CopyBridgeFigures(const ZumiJitsiEndpointStats& report, APUserPerformance& r);
    void p_Post(const APSampleSources& src, CallQualityCommand* command);

    const int samplePeriodMs_ = kSamplePeriodMs;
    std::shared_ptr<APModel> model_;
    std::shared_ptr<APModelSystemController> controller_;
    std::shared_ptr<APModelAPIView> apiView_;
    std::shared_ptr<APAudioLoss> audioLoss_;
    std::shared_ptr<ZumiWebRTCStats> conferenceStats_;
    APSystemSnapshot snapshot_;  // the sampler's thread only
    std::string sampleText_;
    uint32_t lastLogTime_ = 0;
    bool loggedOnce_ = false;

    std::mutex peerStatsLock_;
    std::deque<std::pair<UID, ZumiNetStats::ZumiPeerStats>> peerStats_;
    std::mutex requestLock_;
    bool requested_ = false;
    std::string requestedPath_;
    std::mutex samplingLock_;
    bool sampling_ = false;
    std::shared_ptr<zmt::dispatch::sequential_queue> queue_;
};

// The session start's row: starts the sampler and its chain.
void ZumiStartAPSystem();
