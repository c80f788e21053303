#pragma once
// The digest of one peer connection's statistics reports: per-track send and receive
// figures, per-connection totals over the live tracks, the selected candidate pair and a
// short history of the bandwidth estimates. One recursive lock guards everything; readers
// get values or copies.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/circular_buffer.hpp>

#include "Platform/WebRTC/Stats.h"

struct TrackInfo {
    std::string streamId;
    int64_t mediaSourceTime = 0;
    std::string trackId;
    bool ended = false;
    std::string kind;
};

struct RtpRecvStats {
    std::string statsId;
    uint64_t packetsReceived = 0;
    uint64_t totalBytesReceived = 0;
    uint32_t packetsLost = 0;
    double fractionLost = 0;
    uint64_t lastPacketsReceived = 0;
    uint64_t lastPacketsLost = 0;
    double jitter = 0;  // seconds
    uint64_t reportTime = 0;
    int32_t receivedKbps = 0;
    uint64_t lastRateTime = 0;
    uint64_t lastClockTime = 0;
    uint64_t lastBytes = 0;
};

struct ConcealmentSample {
    uint64_t concealedSamples = 0;
    uint64_t totalSamplesReceived = 0;
};

struct AudioRecvData : RtpRecvStats {
    double audioLevel = 0;
    double totalAudioEnergy = 0;
    double echoReturnLoss = 0;
    double echoReturnLossEnhancement = 0;
    boost::circular_buffer<ConcealmentSample> concealmentSamples{6};  // newest first
    double audioConcealmentRate = 0;
    uint64_t totalSamplesReceived = 0;
    double totalSamplesDuration = 0;
    uint64_t concealedSamples = 0;
    uint64_t concealmentEvents = 0;
};

struct AudioRecvStats : AudioRecvData {
    TrackInfo trackInfo;
};

struct VideoRecvStats : RtpRecvStats {
    int32_t framesReceived = 0;
    uint32_t framesDecoded = 0;
    uint32_t framesDropped = 0;
    double framesPerSecond = 0;
};

struct VideoLayerStats : VideoRecvStats {
    uint32_t frameWidth = 0;
    uint32_t frameHeight = 0;
    std::string codec;
};

struct VideoRecvTrackStats : VideoRecvStats {
    TrackInfo trackInfo;
    std::unordered_map<uint32_t, VideoLayerStats> layers;
};

struct RtpSendStats {
    std::string statsId;
    uint64_t reportTime = 0;
    uint32_t packetsSent = 0;
    uint64_t totalBytesSent = 0;
    uint32_t framesEncoded = 0;
    double targetBitrate = 0;
    uint32_t roundTripTimeMS = 0;
    uint32_t remotePacketsLost = 0;
    uint64_t retransmittedPackets = 0;
    uint64_t retransmittedBytes = 0;
    std::optional<double> remoteLossFraction;
    int32_t sentKbps = 0;
    int32_t retransmitKbps = 0;
    uint64_t lastRateTime = 0;
    uint64_t lastClockTime = 0;
    uint64_t lastBytes = 0;
    uint64_t lastRetransmittedBytes = 0;
    std::deque<uint64_t> sentSamples;  // oldest first, at most 5
    std::deque<uint64_t> lostSamples;
};

struct AudioSendStats : RtpSendStats {
    TrackInfo trackInfo;
};

struct VideoSendStats : RtpSendStats {
    uint32_t framesSent = 0;
    double framesPerSecond = 0;
};

struct VideoLayerSendStats : VideoSendStats {
    uint32_t frameWidth = 0;
    uint32_t frameHeight = 0;
    std::string codec;
};

struct VideoSendTrackStats : VideoSendStats {
    TrackInfo trackInfo;
    std::unordered_map<uint32_t, VideoLayerSendStats> layers;
};

// Keeps the last five (packets sent, remote packets lost) samples of a send stream and the
// share of packets the far end lost over them; cleared until more than 100 packets were sent.
void UpdateRemoteLossFraction(RtpSendStats& s, uint64_t sent, uint64_t lost);

// One report's objects by type, each list in report order. Audio and video media sources
// share one type text and are told apart by their class.
struct ZumiStatsReportLists {
    std::vector<const zrtc::RTCInboundRtpStreamStats*> inbound;
    std::vector<const zrtc::RTCOutboundRtpStreamStats*> outbound;
    std::vector<const zrtc::RTCRemoteInboundRtpStreamStats*> remoteInbound;
    std::vector<const zrtc::RTCAudioSourceStats*> audioSources;
    std::vector<const zrtc::RTCVideoSourceStats*> videoSources;
    std::vector<const zrtc::RTCIceCandidatePairStats*> pairs;
    std::vector<const zrtc::RTCLocalIceCandidateStats*> localCandidates;
    std::vector<const zrtc::RTCRemoteIceCandidateStats*> remoteCandidates;
    std::vector<const zrtc::RTCTransportStats*> transports;
    std::vector<const zrtc::RTCCodecStats*> codecs;
    std::vector<const zrtc::RTCMediaStreamStats*> streams;
    static ZumiStatsReportLists From(const zrtc::RTCStatsReport& report);
};

std::string ToString(const RtpRecvStats& s);
std::string ToString(const RtpSendStats& s);
std::string ToString(const TrackInfo& s);
std::string ToString(const AudioRecvData& s);
std::string ToString(const AudioSendStats& s);
std::string ToString(const AudioRecvStats& s);
std::string ToString(const VideoRecvStats& s);
std::string ToString(const VideoSendStats& s);
std::string ToString(const VideoLayerSendStats& s);
std::string ToString(const VideoLayerStats& s);
std::string ToString(const VideoSendTrackStats& s);
std::string ToString(const VideoRecvTrackStats& s);

class ZumiWebRTCStats {
public:
    ZumiWebRTCStats() = default;
    ZumiWebRTCStats(const ZumiWebRTCStats& other) { *this = other; }
    // Copies everything but the lock, holding the source's lock throughout.
    ZumiWebRTCStats& operator=(const ZumiWebRTCStats& other);

    uint64_t GetTotalReceivedBytes() const;
    uint64_t GetTotalSentBytes() const;
    int32_t GetCurrentRoundTripTime() const;
    int32_t GetAudioReceivedKbps() const;
    int32_t GetAudioSentKbps() const;
    int32_t GetVideoReceivedKbps() const;
    int32_t GetVideoSentKbps() const;
    double GetAudioFractionLost() const;
    int32_t GetAudioJitterMs() const;
    double GetAudioConcealmentRate() const;
    uint32_t GetVideoFramesDropped() const;
    double GetAvailableIncomingBitrate() const;
    double GetAvailableOutgoingBitrate() const;
    std::string GetLocalIceCandidateIP() const;
    int32_t GetLocalIceCandidatePort() const;
    std::string GetLocalIceCandidateProtocol() const;
    std::string GetLocalIceCandidateType() const;
    std::string GetLocalIceCandidateRelayProtocol() const;
    std::string GetRemoteIceCandidateIP() const;
    int32_t GetRemoteIceCandidatePort() const;
    std::string GetRemoteIceCandidateProtocol() const;
    std::string GetRemoteIceCandidateType() const;
    std::string GetRemoteIceCandidatesString() const;
    std::map<std::string, VideoSendTrackStats> GetVideoSendTrackStats() const;
    std::pair<VideoRecvStats, VideoSendStats> GetVideoTotals() const;
    zrtc::scoped_refptr<const zrtc::RTCStatsReport> GetLatestReport() const;

    std::string ToString() const;
    // Drops the tracks not in the set or ended, then recomputes the four totals.
    void KeepTracks(const std::set<std::string>& tracks);
    // Folds one report into the digest, wholly under the lock: readers see the state before
    // or after it, never half of it.
    void ProcessReportStats(const ZumiStatsReportLists& report);

    // Milliseconds of a steady clock, or of `clock` when set (tests drive time by hand).
    uint64_t NowMs() const;
    std::function<uint64_t()> clock;

    // The parser writes the members below under this lock. It is taken last: whoever holds it
    // reads or writes the members (and logs) and asks no other part of the program anything,
    // for the conference's queue reads the digest while it holds the conference's lock.
    std::recursive_mutex& Lock() const { return lock_; }

    zrtc::scoped_refptr<const zrtc::RTCStatsReport> latestReport;
    uint64_t totalReceivedBytes = 0;
    uint64_t totalSentBytes = 0;
    std::set<std::string> localIceCandidateSet;
    std::string localIceCandidatesString;
    std::set<std::string> remoteIceCandidateSet;
    std::string remoteIceCandidatesString;
    std::string localIceCandidateIP;
    int32_t localIceCandidatePort = 0;
    std::string localIceCandidateProtocol, localIceCandidateType, localIceCandidateRelayProtocol;
    std::string remoteIceCandidateIP;
    int32_t remoteIceCandidatePort = 0;
    std::string remoteIceCandidateProtocol, remoteIceCandidateType;
    int32_t currentRoundTripTime = 0;
    boost::circular_buffer<int32_t> availableIncomingBitrateCircBuffer{5};  // newest first
    boost::circular_buffer<int32_t> availableOutgoingBitrateCircBuffer{5};
    AudioRecvData audioRecvTotals;
    RtpSendStats audioSendTotals;
    VideoRecvStats videoRecvTotals;
    VideoSendStats videoSendTotals;
    std::map<std::string, AudioSendStats> audioSendStats;
    std::map<std::string, AudioRecvStats> audioRecvStats;
    std::map<std::string, VideoSendTrackStats> videoSendStats;
    std::map<std::string, VideoRecvTrackStats> videoRecvStats;

private:
    mutable std::recursive_mutex lock_;
};


// Receives each statistics request's report for its connection: keeps it as the latest,
// hands one to the statistics stream at most every ten seconds, and folds it into the digest.
class ZumiRTCStatsCollectorCallback : public zrtc::RTCStatsCollectorCallback {
public:
    ZumiRTCStatsCollectorCallback() : stats_(std::make_shared<ZumiWebRTCStats>()) {}
    void OnStatsDelivered(const zrtc::scoped_refptr<const zrtc::RTCStatsReport>& report) override;
    std::shared_ptr<ZumiWebRTCStats> GetStats() const { return stats_; }
    void SetStatsIndex(int index) { statsIndex_ = index; }
    int GetStatsIndex() const { return statsIndex_; }
    int DeliveredCount() const { return delivered_; }

private:
    std::shared_ptr<ZumiWebRTCStats> stats_;
    std::atomic<int> statsIndex_{0};
    std::atomic<int> delivered_{0};
    // Written under the digest's lock.
    uint32_t lastUploadTick_ = 0;
    bool uploadedOnce_ = false;
};
