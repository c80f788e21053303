#pragma once
// The performance model: the latest once-a-second sample of the call or meeting, and the
// texts and JSON that the statistics window, the local API and the statistics file show of it.
// Snapshots are plain values; formatting works on a copy and reads no shared state but the
// account-name flag and the own identifier.
#include <json/value.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "Network/zumiFeedType.h"
#include "Tools/DesignPatterns/MVC.h"

class ZumiWebRTCStats;

enum MediaFlow : int {
    kMediaFlowNone = 0,
    kMediaFlowP2PLegacy = 1,
    kMediaFlowJitsiVideobridge = 2,
    kMediaFlowP2PWebRTC = 3,
};

std::string MediaFlowName(int flow);
// The name alone when account names are hidden, else "name (account)".
std::string APDisplayName(const std::string& displayName, const std::string& accountName);
// printf-style into a 512-character buffer, cut there (at the last whole character).
std::string APPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct APSsrcStats {
    uint32_t ssrc = 0;
    int width = 0, height = 0;
    double fps = 0;
    std::string codec;
    int mediaFlow = kMediaFlowNone;
    double mediaKbps = 0, resentKbps = 0;
    std::string Text() const;
};

struct APInboundFeed {
    APSsrcStats stream;
    int feedId = 0;
    int feedType = 0;
    double recvKbps = 0;
    std::string Text() const;
};

struct APOutboundFeed {
    int feedId = 0;
    int feedType = 0;
    std::map<uint32_t, APSsrcStats> ssrcs;
    std::string Text() const;
};

// One transport of a user as the sample met it: kind 0 a peer connection, 1 the bridge.
struct APStatsSource {
    std::shared_ptr<ZumiWebRTCStats> stats;
    int kind = 0;
    bool connected = false;
};

struct APUserPerformance {
    std::string displayName, version, os;
    int delayEstimate = 0, playoutBuffer = 0;
    uint16_t jitterBuffer = 0;
    double audioLoss = 0, audioDiscard = 0, expandRate = 0, preemptiveRate = 0, accelerateRate = 0;
    int sampleRate = 0;
    int audioReceived = 0, audioSent = 0;
    double videoReceived = 0, videoSent = 0, appShareReceived = 0, appShareSent = 0;
    int p2pRoundTrip = -1;
    std::string localConnectionType, remoteConnectionType, proxyText;
    uint64_t bytesReceived = 0, bytesSent = 0;
    int cpu = 0, measuredUpload = 0, measuredDownload = 0;
    uint32_t bridgeRoundTrip = 0;
    int bridgeUploadLoss = 0, bridgeDownloadLoss = 0, bridgeUpload = 0, bridgeDownload = 0;
    std::string bridgeRegion;
    int networkCondition = 0;
    std::map<int32_t, APInboundFeed> inboundFeeds;
    std::map<uint8_t, APOutboundFeed> outboundFeeds;
    int inboundMediaFlow = kMediaFlowNone, outboundMediaFlow = kMediaFlowNone;
    // The transport the most media came over; empty when none.
    std::shared_ptr<ZumiWebRTCStats> transportStats;
    int transportKind = 0;
    bool transportConnected = false;

    // Figures the sampler and the call-quality commands use.
    std::optional<double> reportedAudioLoss;
    int availableIncoming = 0, availableOutgoing = 0;
    int localAvailableOutgoing = 0, localAvailableIncoming = 0;
    int participantJitter = 0, framesDropped = 0;

    // The first inbound feed of the main camera, in key order.
    bool GetMainCameraFeed(APSsrcStats* out) const;
};

struct APSystemSnapshot {
    // Network section.
    std::string publicAddress, region;
    int publicPort = 0;
    std::string privateAddress;
    int privatePort = 0;
    std::string vpnAddress;
    int vpnPort = 0;
    std::string directoryAddress, directoryHost;
    std::string relayStatusText, relayServerText, turnStatusText, turnServerText, spareText;
    std::string xmppConnectionType, xmppProxy;
    uint32_t xmppLastReceiveTime = 0;
    int uploadCapacity = 0, downloadCapacity = 0;

    // Bridge figures (kbps) and losses (fractions).
    int bridgeUpload = 0, bridgeDownload = 0;
    int bridgeUploadAudio = 0, bridgeUploadVideo = 0, bridgeDownloadAudio = 0, bridgeDownloadVideo = 0;
    double bridgeUploadLoss = 0, bridgeDownloadLoss = 0;
    uint32_t previousDownloadLost = 0, previousDownloadReceived = 0;
    uint32_t previousUploadLost = 0, previousUploadSent = 0;
    std::optional<double> conferenceReportedAudioLoss;
    int echoSent = 0, echoReceived = 0;
    int networkSent = 0, networkReceived = 0;
    int totalSent = 0, totalReceived = 0;

    std::map<UID, std::vector<APStatsSource>> userStats;
    std::map<UID, APUserPerformance> users;

    Json::Value GetStatsJson() const;
    Json::Value GetUserJson(const UID& uid) const;
    std::string GetUserText(const UID& uid, bool detailed) const;
    std::string GetOutboundVideoText() const;
    std::string GetSimulcastText() const;
};

// The user's state in the current meeting by name; empty outside it. The program's own
// reader goes to the meeting service; tests may replace it.
struct APNames {
    static std::string MeetingStateName(const UID& uid);
};

class APModelChangeSystemUpdate : public DesignPatterns::MVC::CChange {
public:
    // Views hear of the change synchronously and copy what they keep, so the change refers to
    // the snapshot it reports rather than carrying a copy of its own (a copy each second).
    explicit APModelChangeSystemUpdate(const APSystemSnapshot& s) : snapshot(s) {}
    APModelChangeSystemUpdate(APSystemSnapshot&&) = delete;
    const char* GetName() const override { return "APModelChangeSystemUpdate"; }
    const APSystemSnapshot& snapshot;
};

class APModel : public DesignPatterns::MVC::CModel {
public:
    ~APModel() override = default;
    // A copy of the current snapshot, taken under the lock.
    APSystemSnapshot Snapshot() const {
        std::lock_guard<std::recursive_mutex> g(mutex);
        return snapshot;
    }

    mutable std::recursive_mutex mutex;
    APSystemSnapshot snapshot;
};
