/*
 * Samples the running call or meeting period by period on a sequential queue, and passes the
 * result to the performance model, the call-quality commands and the log. The source hooks bind
 * the sampler to the live services, and each step of the chain submits the next one until a sample
 * reports that there is nothing left to sample. Within a sample the order matters: network and
 * bridge figures first, then each user's audio and video, then the queued peer records and the own
 * figures. The snapshot lives on between samples and is worked on by the chain alone, while the
 * peer records, the running flag and the file request come from other threads and have a mutex
 * each.
 */
#include "ApplicationLayer/AutoPerformance/APSystem.h"

#include <gloox/jid.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>

#include "ApplicationLayer/AutoPerformance/APDirectoryHooks.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiPeerCallMedia.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "MediaService/Audio/zumiAudioService.h"
#include "Network/WebRTC/ZumiEchoStats.h"
#include "Network/WebRTC/ZumiStabilityTestService.h"
#include "Network/WebRTC/ZumiTransportWebRTC.h"
#include "Network/WebRTC/ZumiTransportWebRTCEcho.h"
#include "Network/WebRTC/ZumiWebRTCStats.h"
#include "Network/ZumiTurnService.h"
#include "Platform/Clock.h"
#include "Platform/Files.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/zumiSystemInfo.h"

namespace {
// A figure as its field holds it: non-finite reads 0, the rest is clamped into the range.
template <class T>
T Fit(double value) {
    // Casting a double that the target type cannot hold is undefined, so the test and the clamp
    // come before the cast. Fit<uint16_t>(100000) gives 65535, Fit<uint16_t>(-3) gives 0, and
    // 29.97 is cut to 29. Infinity gives 0, not the maximum.
    if (!std::isfinite(value)) return T(0);
    const double lo = static_cast<double>(std::numeric_limits<T>::lowest());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    return static_cast<T>(std::clamp(value, lo, hi));
}
double Finite(double value) { return std::isfinite(value) ? value : 0.0; }
// Adds without leaving the field's range.
void AddKbps(int& field, int64_t value) {
    // The sum is formed in 64 bits, since adding two large ints could overflow before the clamp
    // sees the result.
    field = static_cast<int>(std::clamp<int64_t>(int64_t(field) + value, std::numeric_limits<int>::min(),
                                                 std::numeric_limits<int>::max()));
}

constexpr size_t kMaxClientText = 64;
// At most kMaxClientText bytes, never ending inside a UTF-8 character.
std::string ClientText(const std::string& text) {
    if (text.size() <= kMaxClientText) return text;
    // text[cut] is the first byte left out. While it is a continuation byte (binary 10xxxxxx) the
    // cut moves back, so a three-byte character at bytes 63 to 65 moves it from 64 to 63 and is
    // dropped whole.
    size_t cut = kMaxClientText;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

// An identifier without a jid has no resource to show and falls back to its general text form.
std::string UserWithResource(const UID& uid) { return uid.jid() ? uid.user_with_resource() : uid.ToString(); }

int64_t Unit(const ZumiNetStats::ZumiPeerStats& stats, int unit) { return internal::PeerStatsGet(stats, unit); }
}  // namespace

// The shortest text that reads back as the same number, in plain notation wherever that is no
// longer than the exponent form: 30 fps is "30", never "3e+01" (which "%.1g" would give, and which
// the log's address scrubber then takes for the start of an identifier).
std::string APNumberText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The shortest form of a double needs at most 24 characters, so the buffer cannot run out and
    // the error code of to_chars is not looked at. to_chars writes no terminator; the end pointer
    // gives the length.
    char buffer[64];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// ---- Sources of the program ----

APSampleSources APSampleSources::Defaults() {
    // Each hook looks its service up when it is called and not when the set is built, so one set
    // stays usable while services start and stop. A missing service reads as false, an empty list
    // or no value.
    APSampleSources s;
    s.conferenceConnected = [] {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        return conference && conference->IsEndpointConnected();
    };
    s.conferenceRunning = [] { return static_cast<bool>(ZumiService<ZumiJitsiMeetService>::Instance()); };
    s.mediaManagerRunning = [] { return static_cast<bool>(ZumiService<ZumiMediaManager>::Instance()); };
    s.meetingUsers = [] {
        std::vector<UID> users;
        if (auto meeting = ZumiService<ZumiMeeting>::Instance())
            for (const auto& user : meeting->GetMeetingUsers()) users.push_back(user->GetUid());
        std::sort(users.begin(), users.end());
        return users;
    };
    s.meetingUserKnown = [](const UID& uid) {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        return meeting && meeting->GetMeetingUser(uid) != nullptr;
    };
    s.conferenceStats = []() -> std::shared_ptr<ZumiWebRTCStats> {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        if (!conference) return nullptr;
        auto endpoint = conference->GetEndpoint();
        return endpoint ? endpoint->GetStats(true) : nullptr;
    };
    s.isBridgeParticipant = [](const UID& uid) {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        return conference && conference->HasUser(uid);
    };
    s.trackFeed = [](const std::string& trackId, unsigned char* feed, FeedType_t* type) {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        return conference && conference->GetSourceFeedInfo(std::string(), trackId, feed, type);
    };
    s.connection = [](const UID& uid) {
        // The two halves are filled independently: a network connection may exist without a call
        // transport, and then only the description is set while the statistics stay null.
        Connection c;
        if (auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(ZumiNetworkManager::GetUserConnection(uid))) {
            c.present = true;
            c.description = connection->GetDescription();
        }
        if (const ZumiAutoRef<ZumiTransportWebRTC> transport = ZumiPeerCallTransport(uid)) {
            c.stats = transport->GetStats(true);
            c.connected = transport->GetStatus() == kConnectionStatusConnected;
        }
        return c;
    };
    s.displayName = [](const UID& uid) {
        // The conference's name for the user comes first. Without one the account name stands in,
        // and an identifier without a jid gives an empty name.
        if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) {
            const std::string name = conference->GetDisplayName(uid);
            if (!name.empty()) return name;
        }
        return uid.jid() ? uid.account_name() : std::string();
    };
    s.processCpu = [] { return CpuLoadPercent.load(); };
    s.networkCondition = [] { return ZumiStabilityTestService::Instance().LastNetworkCondition(); };
    s.echo = []() -> std::optional<EchoStatsRecord> { return ZumiTransportWebRTCEcho::Instance().Statistics(); };
    s.clientInfo = [](const UID& uid) { return ZumiNetworkManager::GetUserClientInfo(uid); };
    s.participantStats = [](const UID& uid) -> std::shared_ptr<ZumiWebRTCStats> {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        return conference ? conference->GetUserWebRTCStats(uid) : nullptr;
    };
    s.participantReport = [](const UID& uid) -> std::optional<ZumiJitsiEndpointStats> {
        // Both the conference service and a registered hook are needed; when either is absent the
        // user counts as having sent no report.
        if (!ZumiService<ZumiJitsiMeetService>::Instance()) return std::nullopt;
        const auto report = ZumiConferenceBridgeHooks::Get().participantReport;
        return report ? report(uid) : std::nullopt;
    };
    s.networkSection = [](APSystemSnapshot& snapshot) {
        snapshot.turnServerText = ZumiTurnService::GetFirstTurnServer();
        const ZumiNetworkProxySettings proxy = ZumiNetworkManager::GetWebProxy();
        // Without a proxy host the text stays empty rather than becoming a lone colon and port.
        snapshot.xmppProxy = proxy.host.empty() ? std::string() : proxy.host + ":" + std::to_string(proxy.port);
        snapshot.directoryAddress = APDirectoryHooks::Address();
    };
    s.networkRates = [](int& send, int& receive) { ZumiNetworkManager::CurrentTotalRates(send, receive); };
    s.post = [](CallQualityCommand* command) { CallQuality::Queue(command); };
    s.meetingRoomText = []() -> std::string {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        if (!meeting || !meeting->IsInMeeting()) return "not in a meeting\r\n";
        std::string text = APPrintf("Room: %s\r\n", meeting->GetCurrentMeetingId().c_str()) + "Participants:\r\n";
        int n = 0;
        for (const auto& user : meeting->GetMeetingUsers())
            text += APPrintf("[%d] %s (%s)\r\n", ++n, UserWithResource(user->GetUid()).c_str(),
                             user->GetState() == ZumiMeetingTypes::MEETING_RUNNING ? "MEETING_PARTICIPANT"
                                                                                   : "MEETING_NONE");
        return text;
    };
    // The own identifier doubles as the sign of a connection: as long as it is null, the client
    // counts as not connected.
    s.xmppConnected = [] { return !UID::myself().IsNull(); };
    return s;
}

// ---- Life ----

APSystem::APSystem() : queue_(std::make_shared<zmt::dispatch::sequential_queue>("APSystem")) {
    model_ = std::make_shared<APModel>();
    ZUMI_ASSERT(model_ != nullptr && "mAPModel != 0");
    apiView_ = std::make_shared<APModelAPIView>();
    apiView_->SetModel(model_);
    audioLoss_ = std::make_shared<APAudioLoss>();
    audioLoss_->SetChangeHandler(&APAudioLoss::OnSystemUpdate);
    audioLoss_->SetModel(model_);
    controller_ = std::make_shared<APModelSystemController>();
    controller_->SetModel(model_);
}

// The model is shared and may outlive the sampler through another owner, so both views are taken
// out of it before they are destroyed.
APSystem::~APSystem() {
    ZumiNetworkManager::RemovePeerStatsObserver("APSystem");
    if (model_) {
        model_->RemoveView(apiView_.get());
        model_->RemoveView(audioLoss_.get());
    }
}

// The observer goes first so that no new peer records arrive, and then the queue that would merge
// them is stopped.
void APSystem::OnStop() {
    ZumiNetworkManager::RemovePeerStatsObserver("APSystem");
    queue_->stop();
}

// May be called again at any time. The service and its observer are set up once, and each further
// call only asks for the chain, which restarts it after a sample has ended it.
void ZumiStartAPSystem() {
    if (!APSystem::Instance()) {
        APSystem::StartService();
        auto sampler = APSystem::Instance();
        if (!sampler) return;
        // The services the sampler reads stop it before they stop themselves.
        if (auto audio = ZumiService<ZumiAudioService>::Instance()) sampler->AddDependentService(audio);
        if (auto media = ZumiService<ZumiMediaConnectionManager>::Instance()) sampler->AddDependentService(media);
        if (auto manager = ZumiService<ZumiMediaManager>::Instance()) sampler->AddDependentService(manager);
        // The observer holds a weak pointer, so the network layer does not keep the sampler alive,
        // and a record that arrives after its end is dropped.
        std::weak_ptr<APSystem> weak = sampler;
        ZumiNetworkManager::AddPeerStatsObserver("APSystem", [weak](ZumiNetUID id, const ZumiNetStats::ZumiPeerStats& s) {
            if (auto system = weak.lock()) system->OnPeerStats(UID::FromId(id), s);
        });
    }
    if (auto sampler = APSystem::Instance()) sampler->StartSample();
}

// ---- Pacing ----

bool APSystem::IsSampling() {
    std::lock_guard<std::mutex> g(samplingLock_);
    return sampling_;
}

// The flag is tested and set under one lock, so two simultaneous callers cannot start two chains,
// which would sample twice per period.
void APSystem::StartSample() {
    {
        std::lock_guard<std::mutex> g(samplingLock_);
        if (sampling_) return;
        sampling_ = true;
    }
    p_Dispatch(std::chrono::milliseconds(0));
}

// The task holds only a weak pointer, so a delayed step does not prolong the sampler's life.
// shared_from_this needs an owning shared_ptr, which rules out a call from the constructor.
void APSystem::p_Dispatch(std::chrono::milliseconds delay) {
    std::weak_ptr<APSystem> weak = std::static_pointer_cast<APSystem>(shared_from_this());
    auto task = [weak] {
        if (auto self = weak.lock()) self->p_RunChainStep();
    };
    zmt::dispatch::mouth mouth(*queue_, "SamplePerformanceData");
    if (delay.count() == 0)
        mouth.submit(std::move(task));
    else
        mouth.after(delay).submit(std::move(task));
}

// The next step is submitted after this one has ended, so steps of one chain do not overlap and
// the period counts from the end of the work: with a period of 1000 ms, a sample that takes 40 ms
// is repeated after about 1040 ms.
void APSystem::p_RunChainStep() {
    bool again = true;
    try {
        // If the sample throws, again keeps its true and the chain goes on with the next period.
        again = SamplePerformanceData();
    } catch (const std::exception& e) {
        // One bad sample (a figure no field could hold) costs that sample only.
        zumiLog((ZumiFormat("APSystem::SamplePerformanceData: sample dropped: %1%") % e.what()).str(), 1);
    }
    // Clearing the flag is what lets a later StartSample begin a new chain; without it the sampler
    // would stay silent for good.
    if (!again) {
        std::lock_guard<std::mutex> g(samplingLock_);
        sampling_ = false;
        return;
    }
    p_Dispatch(std::chrono::milliseconds(samplePeriodMs_));
}

// ---- Peer statistics ----

void APSystem::OnPeerStats(const UID& peer, const ZumiNetStats::ZumiPeerStats& stats) {
    // Runs on the notifier's thread and therefore only queues the record. The snapshot is left to
    // p_DrainPeerStats, which merges the records on the sampling queue.
    std::lock_guard<std::mutex> g(peerStatsLock_);
    // Only the newest record of a peer matters to the next sample.
    for (auto it = peerStats_.begin(); it != peerStats_.end(); ++it)
        if (it->first == peer) {
            peerStats_.erase(it);
            break;
        }
    // With the older record removed, the peer appears once and at the back. The front is thus the
    // record that has waited longest, and it is the first to go when the queue is over its limit.
    peerStats_.emplace_back(peer, stats);
    while (peerStats_.size() > kMaxQueuedPeerStats) peerStats_.pop_front();
}

size_t APSystem::QueuedPeerStats() {
    std::lock_guard<std::mutex> g(peerStatsLock_);
    return peerStats_.size();
}

// The units arrive as 64-bit values from the peer and are brought into 8 or 16 bits by clamping,
// not by cutting off high bits: 300 in an 8-bit unit reads 255 rather than 44, and -5 reads 0.
APSystem::PeerFigures APSystem::ReadPeerFigures(const ZumiNetStats::ZumiPeerStats& stats) {
    const auto u8 = [&](int unit) { return static_cast<int>(std::clamp<int64_t>(Unit(stats, unit), 0, 255)); };
    const auto u16 = [&](int unit) { return static_cast<int>(std::clamp<int64_t>(Unit(stats, unit), 0, 65535)); };
    PeerFigures f;
    f.cpu = u8(0);
    f.upload = u16(1);
    f.download = u16(2);
    f.kind = u8(7);
    f.tunnel = u8(8);
    f.relay = u8(9);
    f.proxy = u8(10);
    f.availableIncoming = u16(11);
    f.availableOutgoing = u16(12);
    f.condition = u8(13);
    return f;
}

// A negative round trip is raised to 0 first, because -1 converted to the unsigned field would
// read 4294967295.
void APSystem::p_CopyBridgeFigures(const ZumiJitsiEndpointStats& report, APUserPerformance& r) {
    r.bridgeRoundTrip = static_cast<uint32_t>(std::max(0, report.rtt));
    r.bridgeUploadLoss = report.uploadLoss;
    r.bridgeDownloadLoss = report.downloadLoss;
    r.bridgeUpload = report.uploadBitrate;
    r.bridgeDownload = report.downloadBitrate;
}

// The lock is held only while one record is taken out, so OnPeerStats on another thread does not
// wait while records are merged and commands are posted. Records that arrive meanwhile are handled
// in the same loop.
void APSystem::p_DrainPeerStats(const APSampleSources& src) {
    const UID self = UID::myself();
    for (;;) {
        std::pair<UID, ZumiNetStats::ZumiPeerStats> entry;
        {
            std::lock_guard<std::mutex> g(peerStatsLock_);
            if (peerStats_.empty()) break;
            entry = std::move(peerStats_.front());
            peerStats_.pop_front();
        }
        auto it = snapshot_.users.find(entry.first);
        // A record whose user is not in the snapshot is dropped. The sampler therefore drains the
        // queue after it has created the records of the users present and removed those who left.
        if (it == snapshot_.users.end()) continue;
        const PeerFigures f = ReadPeerFigures(entry.second);
        APUserPerformance& r = it->second;
        r.cpu = f.cpu;
        r.measuredUpload = f.upload;
        r.measuredDownload = f.download;
        const bool peer = entry.first != self;
        // The own available bandwidth was already taken from the bridge's estimate in
        // p_SampleUser, so the own peer record must not overwrite it.
        if (peer) {
            r.availableIncoming = f.availableIncoming;
            r.availableOutgoing = f.availableOutgoing;
        }
        if (f.proxy != 0) r.proxyText = "(using proxy)";
        r.networkCondition = f.condition;
        if (!peer) continue;
        // For kind 10 the relay value is tested before the tunnel: relay 3 with tunnel 1 reads
        // "Relay UDP", relay 0 with tunnel 1 "Relay HTTPS", and both 0 "Relay HTTP". A kind
        // without a case leaves the previous text standing.
        switch (f.kind) {
            case 3: r.remoteConnectionType.clear(); break;
            case 10:
                r.remoteConnectionType = f.relay == 3 ? "Relay UDP" : f.tunnel != 0 ? "Relay HTTPS" : "Relay HTTP";
                break;
            case 12: r.remoteConnectionType = "WebRTC"; break;
            default: break;
        }
        // Besides the fresh peer figures, the command repeats the bridge figures and the jitter
        // that p_SampleUser left in the record.
        auto* command = new CallQualityCommands::StatDataPacket();
        command->peer = entry.first;
        command->remoteCpu = r.cpu;
        command->upKbps = r.measuredUpload;
        command->downKbps = r.measuredDownload;
        command->availableIncoming = r.availableIncoming;
        command->availableOutgoing = r.availableOutgoing;
        command->roundTrip = Fit<int>(r.bridgeRoundTrip);
        command->uploadBitrate = r.bridgeUpload;
        command->downloadBitrate = r.bridgeDownload;
        command->audioJitter = r.participantJitter;
        p_Post(src, command);
    }
}

// Takes the command over: it goes to the hook or is deleted here, so a caller must not touch the
// pointer afterwards.
void APSystem::p_Post(const APSampleSources& src, CallQualityCommand* command) {
    if (src.post)
        src.post(command);
    else
        delete command;
}

// ---- One sample ----

double APSystem::LossSince(uint32_t lost, uint32_t other, uint32_t previousLost, uint32_t previousOther) {
    // The arguments are running totals. With 30 lost after 10 and 1980 received after 1000, the
    // result is 20 / (980 + 20) = 0.02. If either total has not grown, because nothing was lost,
    // nothing flowed or a new connection started counting afresh, the result is 0. The test also
    // keeps the unsigned subtractions from wrapping and the divisor above zero.
    if (lost <= previousLost || other <= previousOther) return 0.0;
    const double dLost = lost - previousLost;
    const double dOther = other - previousOther;
    return dLost / (dOther + dLost);
}

// Returning false ends the chain, which happens when the own identifier is null or no media
// manager runs. The hooks are fetched once, so the whole sample works with the same set.
bool APSystem::SamplePerformanceData() {
    const APSampleSources src = APSampleSources::Get();
    const bool inConference = src.conferenceConnected && src.conferenceConnected();
    const UID self = UID::myself();
    if (self.IsNull()) {
        zumiLog("APSystem::SamplePerformanceData() UID::myself() is NULL.", 1);
        return false;
    }
    // The rates are added up during the sample and must start at zero. All records are reset
    // before the first user's turn, since outside a conference other users add to the own record;
    // a reset in the own turn would wipe what users ordered earlier had added.
    for (auto& [uid, r] : snapshot_.users) {
        r.audioReceived = r.audioSent = 0;
        r.videoReceived = r.videoSent = 0.0;
        r.p2pRoundTrip = -1;
        for (auto& [n, feed] : r.outboundFeeds) feed.ssrcs.clear();
    }
    p_SampleNetworkInfo(src);
    // Without a media manager the sample ends here: nothing is published, and the model keeps the
    // snapshot it had.
    if (!src.mediaManagerRunning || !src.mediaManagerRunning()) return false;

    // The transports and bridge rates are gathered afresh. p_SampleStatisticsJitsi must run before
    // the users' turns, which read the transport lists, the bridge totals and the conference
    // statistics it fills in.
    snapshot_.userStats.clear();
    snapshot_.bridgeUpload = snapshot_.bridgeDownload = 0;
    snapshot_.bridgeUploadAudio = snapshot_.bridgeUploadVideo = 0;
    snapshot_.bridgeDownloadAudio = snapshot_.bridgeDownloadVideo = 0;
    sampleText_.clear();
    p_SampleStatisticsJitsi(src);

    const std::vector<UID> users = src.meetingUsers ? src.meetingUsers() : std::vector<UID>();
    // The set puts the users in order and drops duplicates; a second turn for one user would
    // append the same transport again and count its rates twice.
    std::set<UID> ordered(users.begin(), users.end());
    for (const UID& uid : ordered) p_SampleUser(src, uid, inConference);

    // Records of users who left are removed, and erase supplies the next iterator because the old
    // one is no longer valid. Without the hook nobody counts as known and all records go.
    for (auto it = snapshot_.users.begin(); it != snapshot_.users.end();) {
        if (!src.meetingUserKnown || !src.meetingUserKnown(it->first))
            it = snapshot_.users.erase(it);
        else
            ++it;
    }
    p_DrainPeerStats(src);
    p_SendLocal(src);

    // The total covers the network layer, the echo connection and the bridge: 40, 0 and 800 kbps
    // make 840. The last two are added in 64 bits before AddKbps clamps the sum.
    snapshot_.totalSent = snapshot_.networkSent;
    AddKbps(snapshot_.totalSent, int64_t(snapshot_.echoSent) + snapshot_.bridgeUpload);
    snapshot_.totalReceived = snapshot_.networkReceived;
    AddKbps(snapshot_.totalReceived, int64_t(snapshot_.echoReceived) + snapshot_.bridgeDownload);
    sampleText_ += "sent:" + std::to_string(snapshot_.totalSent) + "kbps," + "recv:" +
                   std::to_string(snapshot_.totalReceived) + "kbps";
    // The views run inside this call, on this thread, so snapshot_ stays unchanged for as long as
    // they refer to it.
    controller_->Update(snapshot_);

    const uint32_t now = zplat::MonotonicMs32();
    // The unsigned difference survives the wrap of the 32-bit clock: a last time of 4294967000 and
    // a present time of 100 are 396 ms apart. loggedOnce_ lets the first sample through whatever
    // the clock reads.
    if (!loggedOnce_ || now - lastLogTime_ > kLogPeriodMs) {
        loggedOnce_ = true;
        lastLogTime_ = now;
        zumiLog((ZumiFormat("APSystem::SamplePerformanceData: %1%") % sampleText_).str(), 2);
    }
    return true;
}

// The neutral texts are written first and the hook runs over them, so a section the hook does not
// fill reads as not connected instead of showing an older sample's state.
void APSystem::p_SampleNetworkInfo(const APSampleSources& src) {
    APSystemSnapshot& s = snapshot_;
    s.relayStatusText = "relay not connected";
    s.relayServerText.clear();
    s.turnStatusText = "TURN not connected";
    s.spareText.clear();
    s.xmppConnectionType = "HTTP";
    s.xmppLastReceiveTime = 0;
    s.uploadCapacity = s.downloadCapacity = 0;
    // The service region the client was placed in at start-up (empty until it is known), and
    // the client's public address as the region service saw it: the network layer here
    // learns no address of its own.
    s.region = ZumiRuntimeSettings::Instance().GetRegion();
    s.publicAddress = ZumiRuntimeSettings::Instance().GetRegionIp();
    if (src.networkSection) src.networkSection(s);
    // Copied after the hook has run, because the hook is what fills in the directory address.
    s.directoryHost = s.directoryAddress;
    int send = 0, receive = 0;
    if (src.networkRates) src.networkRates(send, receive);
    // The shift divides by 1024, so a rate of 2048000 reads 2000.
    s.networkSent = send >> 10;
    s.networkReceived = receive >> 10;
}

// The kept statistics are let go first, so that a sample without a conference does not work with
// those of an earlier one. p_SampleUser and p_SendLocal test the pointer for that case.
void APSystem::p_SampleStatisticsJitsi(const APSampleSources& src) {
    conferenceStats_.reset();
    APSystemSnapshot& s = snapshot_;
    const auto stats = src.conferenceStats ? src.conferenceStats() : nullptr;
    if (!stats) return;
    conferenceStats_ = stats;
    // Asked for on the command line when the bridge's figures themselves are in doubt.
    if (ZumiRuntimeSettings::Instance().rtcstatsVerbose)
        zumiLog((ZumiFormat("APSystem::SampleStatisticsJitsi: %1%") % stats->ToString()).str(), 2);
    uint32_t downLost = 0, downReceived = 0, upLost = 0, upSent = 0;
    {
        // One lock spans all the reads, so the rates and the packet totals belong to the same
        // state of the statistics.
        std::lock_guard<std::recursive_mutex> g(stats->Lock());
        const int aSent = stats->GetAudioSentKbps(), vSent = stats->GetVideoSentKbps();
        const int aRecv = stats->GetAudioReceivedKbps(), vRecv = stats->GetVideoReceivedKbps();
        AddKbps(s.bridgeUpload, int64_t(aSent) + vSent);
        AddKbps(s.bridgeDownload, int64_t(aRecv) + vRecv);
        AddKbps(s.bridgeUploadAudio, aSent);
        AddKbps(s.bridgeUploadVideo, vSent);
        AddKbps(s.bridgeDownloadAudio, aRecv);
        AddKbps(s.bridgeDownloadVideo, vRecv);
        // An absent report stays absent and is not turned into 0, because APAudioLoss treats the
        // two differently. Only a reported value that is not finite becomes 0.
        s.conferenceReportedAudioLoss = stats->audioSendTotals.remoteLossFraction;
        if (s.conferenceReportedAudioLoss) s.conferenceReportedAudioLoss = Finite(*s.conferenceReportedAudioLoss);
        downLost = static_cast<uint32_t>(stats->audioRecvTotals.packetsLost + stats->videoRecvTotals.packetsLost);
        downReceived =
            static_cast<uint32_t>(stats->audioRecvTotals.packetsReceived + stats->videoRecvTotals.packetsReceived);
        upLost = stats->audioSendTotals.remotePacketsLost + stats->videoSendTotals.remotePacketsLost;
        upSent = stats->audioSendTotals.packetsSent + stats->videoSendTotals.packetsSent;
    }
    // Both losses must be worked out before the previous totals are overwritten below; afterwards
    // the differences would be zero.
    s.bridgeDownloadLoss = LossSince(downLost, downReceived, s.previousDownloadLost, s.previousDownloadReceived);
    s.bridgeUploadLoss = LossSince(upLost, upSent, s.previousUploadLost, s.previousUploadSent);
    s.previousDownloadLost = downLost;
    s.previousDownloadReceived = downReceived;
    s.previousUploadLost = upLost;
    s.previousUploadSent = upSent;
    const UID self = UID::myself();
    // Kind 1 marks the bridge. The conference's own statistics are filed under the own identifier,
    // which is how the own turn in p_SampleAudio and p_SampleVideo finds them.
    s.userStats[self] = {APStatsSource{stats, 1, true}};
    // Each participant's own streams as the bridge forwards them.
    if (src.participantStats && src.isBridgeParticipant && src.meetingUsers)
        for (const UID& uid : src.meetingUsers()) {
            // The own entry is already there, and a user listed twice keeps the first entry. A
            // peer connection of the same participant is appended later in p_SampleUser, after the
            // bridge entry.
            if (uid == self || !src.isBridgeParticipant(uid) || s.userStats.count(uid)) continue;
            if (auto mine = src.participantStats(uid)) s.userStats[uid] = {APStatsSource{mine, 1, true}};
        }

    auto* command = new CallQualityCommands::JitsiPerformanceData();
    command->upload = static_cast<float>(s.bridgeUpload);
    command->download = static_cast<float>(s.bridgeDownload);
    command->audioUpload = static_cast<float>(s.bridgeUploadAudio);
    command->audioDownload = static_cast<float>(s.bridgeDownloadAudio);
    command->videoUpload = static_cast<float>(s.bridgeUploadVideo);
    command->videoDownload = static_cast<float>(s.bridgeDownloadVideo);
    p_Post(src, command);
}

void APSystem::p_SampleUser(const APSampleSources& src, const UID& uid, bool inConference) {
    // Creates the record on the user's first sample. References into a std::map stay valid while
    // other records are added, so r can be passed on to the audio and video steps.
    APUserPerformance& r = snapshot_.users[uid];
    const UID self = UID::myself();
    const bool echo = uid != self && uid.IsEchoDemo();
    if (src.displayName) r.displayName = src.displayName(uid);
    if (uid == self) {
        r.cpu = src.processCpu ? std::clamp(src.processCpu(), 0, 100) : 0;
        r.availableIncoming = 0;
        // Without a conference there is no estimate to read, and the figure goes to 0 rather than
        // keeping its last value.
        r.availableOutgoing = conferenceStats_ ? Fit<int>(conferenceStats_->GetAvailableOutgoingBitrate()) : 0;
        r.networkCondition = src.networkCondition ? src.networkCondition() : 0;
        if (conferenceStats_) {
            r.bytesReceived = conferenceStats_->GetTotalReceivedBytes();
            r.bytesSent = conferenceStats_->GetTotalSentBytes();
            // The own record mirrors the bridge traffic.
            // The bridge's figures as this client last sent them to the others.
            if (const auto own = src.participantReport ? src.participantReport(uid) : std::nullopt)
                p_CopyBridgeFigures(*own, r);
            // The directions are crossed: with 64 kbps of audio coming down from the bridge and 40
            // going up, the own record reads 64 sent and 40 received. The calls outside a
            // conference fill it the same way in p_SampleAudio and p_SampleVideo.
            AddKbps(r.audioSent, snapshot_.bridgeDownloadAudio);
            AddKbps(r.audioReceived, snapshot_.bridgeUploadAudio);
            r.videoSent += snapshot_.bridgeDownloadVideo;
            r.videoReceived += snapshot_.bridgeUploadVideo;
        }
    } else if (echo) {
        if (auto echo = src.echo ? src.echo() : std::nullopt) {
            // The echo rates also go into the snapshot itself, from where SamplePerformanceData
            // adds them to the totals.
            snapshot_.echoSent = Fit<int>(echo->sendKbps);
            snapshot_.echoReceived = Fit<int>(echo->receiveKbps);
            r.p2pRoundTrip = echo->videoRoundTripMs;
            r.videoSent = echo->videoSendKbps;
            r.videoReceived = echo->videoReceiveKbps;
            r.bytesSent = echo->transportBytesSentTotal;
            r.bytesReceived = echo->transportBytesReceivedTotal;
        }
    } else {
        // Zeroed here and filled in again by p_SampleVideo only if one of the user's transports
        // carries media.
        r.localAvailableOutgoing = r.localAvailableIncoming = 0;
        // What the bridge forwards of the participant: its streams' own counts (the transport's
        // byte totals are the whole bridge's, not the participant's).
        if (const auto it = snapshot_.userStats.find(uid); it != snapshot_.userStats.end())
            for (const APStatsSource& e : it->second) {
                if (e.kind != 1) continue;
                // The statistics can change on another thread, so the counts are read under their
                // own lock, and the audio and video byte totals that are added belong together.
                std::lock_guard<std::recursive_mutex> g(e.stats->Lock());
                r.framesDropped = Fit<int>(double(e.stats->GetVideoFramesDropped()));
                r.participantJitter = e.stats->GetAudioJitterMs();
                r.bytesReceived = e.stats->audioRecvTotals.totalBytesReceived + e.stats->videoRecvTotals.totalBytesReceived;
                r.bytesSent = 0;
            }
        // A participant's own report of its connection, while it is recent: older figures
        // no longer tell how the participant fares.
        const auto report = src.participantReport ? src.participantReport(uid) : std::nullopt;
        if (report && report->IsFresh(zplat::SteadyNow())) {
            p_CopyBridgeFigures(*report, r);
            r.bridgeRegion = report->serverRegion;
            if (report->cpuLoad) r.cpu = std::clamp(Fit<int>(*report->cpuLoad), 0, 100);
            // Each optional figure replaces the record's value only if the report carries it; a
            // report without one leaves the earlier value standing.
            if (report->availableIncoming) r.availableIncoming = Fit<int>(double(*report->availableIncoming));
            if (report->availableOutgoing) r.availableOutgoing = Fit<int>(double(*report->availableOutgoing));
            if (report->useProxy) r.proxyText = *report->useProxy ? "(using proxy)" : "";
            r.networkCondition = report->networkCondition;
        }
    }
    if (src.connection) {
        const APSampleSources::Connection c = src.connection(uid);
        if (c.present) r.localConnectionType = c.description;
        // Appended after any bridge entry and before the audio and video steps. They walk the list
        // in this order, and where two transports give the same figure the later one, the peer
        // connection, wins.
        if (c.stats) snapshot_.userStats[uid].push_back(APStatsSource{c.stats, 0, c.connected});
    }
    // The client's own words about itself (its answer to the software-version query): shown
    // as far as a line of the summary goes.
    if (const auto info = src.clientInfo ? src.clientInfo(uid) : std::nullopt) {
        r.os = ClientText(info->os);
        r.version = ClientText(info->name) + " " + ClientText(info->version);
    } else {
        r.os = "unknown";
        r.version.clear();
    }
    // Inbound feeds are rebuilt from nothing in each sample, so a feed that stopped disappears.
    // Outbound feeds stay in the record, with their layers emptied at the start of the sample.
    r.inboundFeeds.clear();
    // Sets the starting point for the outbound flow: the bridge for a participant in the
    // conference, otherwise none unless it was the legacy flow. p_SampleVideo then raises none to
    // the WebRTC peer flow if a peer connection sends video.
    if (inConference && src.isBridgeParticipant && src.isBridgeParticipant(uid))
        r.outboundMediaFlow = kMediaFlowJitsiVideobridge;
    else
        r.outboundMediaFlow = r.outboundMediaFlow == kMediaFlowP2PLegacy ? kMediaFlowP2PLegacy : kMediaFlowNone;

    p_SampleAudio(src, uid, r, inConference, echo);
    p_SampleVideo(src, uid, r, inConference);

    APSsrcStats camera;
    // Must follow p_SampleVideo, which fills the inbound feeds searched here. Without a main
    // camera feed the size, frame rate and codec below are reported as 0 and empty.
    const bool hasCamera = r.GetMainCameraFeed(&camera);
    // The own figures do not go out here; p_SendLocal reports them in a command of their own.
    if (uid != self) {
        auto* command = new CallQualityCommands::UserPerformanceData();
        command->peer = uid;
        command->audioLoss = Finite(r.audioLoss);
        command->jitterBufferMs = r.jitterBuffer;
        command->audioKbps = Fit<uint16_t>(r.audioReceived);
        command->audioDelay = r.delayEstimate;
        command->videoKbps = Fit<int>(static_cast<float>(Finite(r.videoReceived)));
        command->videoDelay = r.p2pRoundTrip;
        command->videoFps = hasCamera ? Fit<int>(camera.fps) : 0;
        command->width = hasCamera ? camera.width : 0;
        command->height = hasCamera ? camera.height : 0;
        command->codecText = hasCamera ? camera.codec : std::string();
        command->localAvailableIncoming = r.localAvailableIncoming;
        command->videoFramesDropped = r.framesDropped;
        command->score = r.networkCondition;
        p_Post(src, command);
    }
    // Written straight onto the sample's text: a line for every user every second.
    std::string& t = sampleText_;
    const auto number = [&t](long long value) {
        // The longest 64-bit number has 20 characters with its sign, so 24 are enough. The length
        // comes from the returned pointer, as no terminator is written.
        char digits[24];
        t.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    };
    t += "uid:";
    t += UserWithResource(uid);
    t += "->cpu:";
    number(r.cpu);
    t += "%,rtt:";
    number(r.p2pRoundTrip);
    t += "ms,videoSent:";
    number(Fit<int>(r.videoSent));
    t += "kbps,videoRecv:";
    number(Fit<int>(r.videoReceived));
    t += "kbps,";
    if (hasCamera) {
        t += "frame rate:";
        t += APNumberText(camera.fps);
        t += "fps,";
    }
    t += "audio delay:";
    number(r.delayEstimate);
    t += "ms,audioSent:";
    number(r.audioSent);
    t += "kbps,audioRecv:";
    number(r.audioReceived);
    t += "kbps,audio loss:";
    // The loss is a fraction, and the percentage is cut, not rounded: 0.057 is logged as 5%.
    number(Fit<int>(r.audioLoss * 100));
    t += "%\r\n";
}

void APSystem::p_SampleAudio(const APSampleSources& src, const UID& uid, APUserPerformance& r, bool inConference,
                             bool echo) {
    const UID self = UID::myself();
    if (echo) {
        if (auto echo = src.echo ? src.echo() : std::nullopt) {
            // A loss that is negative or not finite is recorded as 0.
            r.audioLoss = std::max(0.0, Finite(echo->audioLoss));
            r.delayEstimate = echo->audioRoundTripMs;
            r.audioSent = Fit<uint16_t>(echo->audioSendKbps);
            r.audioReceived = Fit<uint16_t>(echo->audioReceiveKbps);
        }
        r.sampleRate = 0;
        r.jitterBuffer = 0;
        // An echo call has no far side that reports loss. The empty value keeps the user's window
        // in APAudioLoss empty, so no codec choice is made for it.
        r.reportedAudioLoss.reset();
        return;
    }
    double loss = 0, jitter = 0;
    std::optional<double> reported;
    int rtt = 0;
    bool any = false;
    auto ownIt = snapshot_.users.find(self);
    // operator[] gives a user without transports an empty list, and the figures below then stay at
    // 0. Over several transports the rates add up, while loss, round trip and jitter are those of
    // the last one.
    for (const APStatsSource& e : snapshot_.userStats[uid]) {
        any = true;
        std::lock_guard<std::recursive_mutex> g(e.stats->Lock());
        loss = Finite(e.stats->GetAudioFractionLost());
        reported = e.stats->audioSendTotals.remoteLossFraction;
        if (reported) reported = Finite(*reported);
        rtt = Fit<int>(e.stats->audioSendTotals.roundTripTimeMS);
        jitter = Finite(e.stats->audioRecvTotals.jitter);
        if (uid != self) {
            AddKbps(r.audioReceived, e.stats->GetAudioReceivedKbps());
            AddKbps(r.audioSent, e.stats->GetAudioSentKbps());
            // Outside a conference the own record is filled from the other users' turns, as there
            // is no bridge to read it from. It is skipped while no own record exists.
            if (!inConference && ownIt != snapshot_.users.end() && &ownIt->second != &r) {
                APUserPerformance& own = ownIt->second;
                AddKbps(own.audioSent, r.audioReceived);
                AddKbps(own.audioReceived, r.audioSent);
                // The two losses are crossed like the rates: what the far side reports about our
                // audio becomes the own loss, and what we measure on its audio becomes the own
                // reported loss.
                if (reported) own.audioLoss = *reported;
                own.reportedAudioLoss = loss;
                own.sampleRate = 48;
                own.delayEstimate = rtt / 2;
                own.jitterBuffer = Fit<uint16_t>(jitter * 1000);
            }
        }
    }
    // Not a measured rate: 48 stands whenever there is at least one transport, and 0 tells that
    // there is none.
    const int sampleRate = any ? 48 : 0;
    if (uid == self) {
        // In a conference the own losses are the bridge figures that p_SampleStatisticsJitsi
        // worked out over all media, upload as the loss and download as the reported loss. Outside
        // one, the values written in the other users' turns are left alone.
        if (inConference) {
            r.sampleRate = sampleRate;
            r.audioLoss = snapshot_.bridgeUploadLoss;
            r.reportedAudioLoss = snapshot_.bridgeDownloadLoss;
            r.delayEstimate = rtt / 2;
            r.jitterBuffer = Fit<uint16_t>(jitter * 1000);
        }
        return;
    }
    r.sampleRate = sampleRate;
    r.audioLoss = loss;
    // Half the round trip serves as the one-way delay, so 80 ms reads 40. The jitter is scaled by
    // 1000 and cut: 0.0125 reads 12.
    r.delayEstimate = rtt / 2;
    r.jitterBuffer = Fit<uint16_t>(jitter * 1000);
    r.reportedAudioLoss = reported;
}

void APSystem::p_SampleVideo(const APSampleSources& src, const UID& uid, APUserPerformance& r, bool inConference) {
    const UID self = UID::myself();
    const std::vector<APStatsSource>& list = snapshot_.userStats[uid];
    // The conference is asked first, then the track's own label is parsed. If neither knows the
    // track, it is filed under feed 0.
    const auto resolve = [&src](const std::string& trackId, unsigned char* feed, FeedType_t* type) {
        if (src.trackFeed && src.trackFeed(trackId, feed, type)) return;
        if (!ZumiJitsiMeetService::ParseTrackLabel(trackId, feed, type)) {
            *feed = 0;
        }
    };
    for (const APStatsSource& e : list) {
        // The flow is the same for all tracks of a transport, so it is settled once and stamped on
        // each layer and feed below.
        const int flow = e.kind == 0 ? kMediaFlowP2PWebRTC : kMediaFlowJitsiVideobridge;
        // The tracks are copied under the digest's lock and looked up after it is let go: the
        // lookup asks the conference, which takes its own lock, and the conference's queue
        // reads this digest while it holds that lock (its statistics broadcast). Asked with
        // the digest's lock held, each side would wait for the other for ever.
        std::map<std::string, VideoSendTrackStats> sent;
        std::map<std::string, VideoRecvTrackStats> received;
        {
            std::lock_guard<std::recursive_mutex> g(e.stats->Lock());
            sent = e.stats->videoSendStats;
            received = e.stats->videoRecvStats;
        }
        for (const auto& [id, track] : sent) {
            unsigned char feedId = 0;
            FeedType_t type = FeedType_t(5);
            resolve(track.trackInfo.trackId, &feedId, &type);
            // Feeds are keyed by their number and layers by ssrc, so the layers of one feed sent
            // over two transports come together in one entry.
            APOutboundFeed& feed = r.outboundFeeds[feedId];
            feed.feedId = feedId;
            feed.feedType = type;
            for (const auto& [ssrc, layer] : track.layers) {
                APSsrcStats& st = feed.ssrcs[ssrc];
                st.ssrc = ssrc;
                st.codec = layer.codec;
                st.width = Fit<int>(layer.frameWidth);
                st.height = Fit<int>(layer.frameHeight);
                st.fps = Finite(layer.framesPerSecond);
                st.mediaKbps = layer.sentKbps;
                st.resentKbps = layer.retransmitKbps;
                st.mediaFlow = flow;
            }
            // Only an undecided flow is raised: a bridge participant who also has a peer
            // connection keeps the bridge, and the legacy flow stays as it is.
            if (e.kind == 0 && r.outboundMediaFlow == kMediaFlowNone) r.outboundMediaFlow = kMediaFlowP2PWebRTC;
        }
        for (const auto& [id, track] : received) {
            unsigned char feedId = 0;
            FeedType_t type = kFeedTypeMainCamera;
            resolve(track.trackInfo.trackId, &feedId, &type);
            // Of several received layers the one with the most frames stands for the track: 1200
            // frames win over 900. On a tie the lower ssrc stays, since the map is walked in
            // order.
            const VideoLayerStats* best = nullptr;
            for (const auto& [ssrc, layer] : track.layers)
                if (!best || layer.framesReceived > best->framesReceived) best = &layer;
            // Until a frame size is known the track makes no feed, so no camera picture of 0 by 0
            // is reported.
            if (!best || best->frameWidth == 0 || best->frameHeight == 0) continue;
            APInboundFeed in;
            in.feedId = feedId;
            in.feedType = type;
            in.recvKbps = best->receivedKbps;
            in.stream.codec = best->codec;
            in.stream.width = Fit<int>(best->frameWidth);
            in.stream.height = Fit<int>(best->frameHeight);
            in.stream.fps = Finite(best->framesPerSecond);
            in.stream.mediaFlow = flow;
            // Assigned and not merged: if two transports receive the same feed, the later one
            // replaces the earlier.
            r.inboundFeeds[feedId] = in;
        }
    }
    // The own video rates were already set from the bridge totals in p_SampleUser or are added in
    // the other users' turns, so the own transports must not be counted here again.
    if (uid == self) return;
    auto ownIt = snapshot_.users.find(self);
    const APStatsSource* chosen = nullptr;
    int64_t best = 0;
    for (const APStatsSource& e : list) {
        const int vRecv = e.stats->GetVideoReceivedKbps();
        r.videoReceived += vRecv;
        // Only a peer connection supplies the sent rate and the round trip. For a user met through
        // the bridge alone they keep the values from the start of the sample, 0 and -1.
        if (e.kind == 0) {
            r.videoSent += e.stats->GetVideoSentKbps();
            r.p2pRoundTrip = e.stats->GetCurrentRoundTripTime();
        }
        if (!inConference && ownIt != snapshot_.users.end()) {
            ownIt->second.videoSent += r.videoReceived;
            ownIt->second.videoReceived += r.videoSent;
        }
        const int64_t total = int64_t(e.stats->GetAudioReceivedKbps()) + vRecv;
        // best starts at 0 and the comparison is strict, so an idle transport is not chosen and a
        // tie keeps the earlier one. With 40 audio and 600 video a transport counts 640 and beats
        // one with 64 audio alone.
        if (total > best) {
            best = total;
            chosen = &e;
        }
    }
    if (chosen) {
        // The record shares ownership of the statistics, so they outlive the transport lists,
        // which the next sample clears.
        r.transportStats = chosen->stats;
        r.transportKind = chosen->kind;
        r.transportConnected = chosen->connected;
        r.localAvailableIncoming = Fit<int>(chosen->stats->GetAvailableIncomingBitrate());
        r.localAvailableOutgoing = Fit<int>(chosen->stats->GetAvailableOutgoingBitrate());
        r.inboundMediaFlow = chosen->kind == 0 ? kMediaFlowP2PWebRTC : kMediaFlowJitsiVideobridge;
    } else {
        r.transportStats.reset();
    }
}

void APSystem::p_SendLocal(const APSampleSources& src) {
    const UID self = UID::myself();
    if (self.IsNull()) {
        zumiLog("APSystem::SendCallQualityDataLocal() UID::myself() is NULL.", 1);
        return;
    }
    const auto it = snapshot_.users.find(self);
    // Without an own record nothing is posted, and a pending request for the statistics file waits
    // for a later sample.
    if (it == snapshot_.users.end()) return;
    const APUserPerformance& r = it->second;
    APSsrcStats camera;
    const bool hasCamera = r.GetMainCameraFeed(&camera);
    auto* command = new CallQualityCommands::LocalUserPerformanceData();
    command->roundTrip = 0;
    command->upKbps = static_cast<float>(snapshot_.totalSent);
    command->downKbps = static_cast<float>(snapshot_.totalReceived);
    command->cpu = r.cpu;
    command->audioKbps = r.audioSent;
    command->videoKbps = Fit<int>(static_cast<float>(Finite(r.videoSent)));
    command->audioPlayout = r.playoutBuffer;
    command->sentFps = hasCamera ? Fit<int>(camera.fps) : 0;
    command->width = hasCamera ? camera.width : 0;
    command->height = hasCamera ? camera.height : 0;
    command->capturedFps = 0;
    command->videoTarget = 0;
    // A 16-bit figure in the call report: an estimate above 65535 kbps (a fast LAN) reads as the
    // most it can say, never as its low bits (100000 kbps would read 34464).
    command->availableOutgoing = conferenceStats_ ? Fit<uint16_t>(conferenceStats_->GetAvailableOutgoingBitrate()) : 0;
    command->webrtcRoundTrip = Fit<int>(r.bridgeRoundTrip);
    command->score = r.networkCondition;
    command->uploadBitrate = snapshot_.bridgeUpload;
    command->downloadBitrate = snapshot_.bridgeDownload;
    p_Post(src, command);
    // The flag is read under the lock but the file is written outside it, so a caller of
    // RequestNetworkStats does not wait for the disk.
    bool requested;
    {
        std::lock_guard<std::mutex> g(requestLock_);
        requested = requested_;
    }
    if (requested) p_WriteNetworkStats(src);
}

// Only notes the path; the file is written on the sampling queue by the next sample that reaches
// p_SendLocal. A second request before that replaces the first, and an empty path withdraws it.
void APSystem::RequestNetworkStats(const std::string& path) {
    std::lock_guard<std::mutex> g(requestLock_);
    requestedPath_ = path;
    requested_ = !path.empty();
}

void APSystem::p_WriteNetworkStats(const APSampleSources& src) {
    std::string path;
    {
        // The request is taken and cleared in one step before the file is opened. A path that
        // cannot be opened is therefore not tried again with every sample, and a request made
        // during the writing stays for the next one.
        std::lock_guard<std::mutex> g(requestLock_);
        path = requestedPath_;
        requested_ = false;
        requestedPath_.clear();
    }
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return;
    const APSystemSnapshot& s = snapshot_;
    const bool xmpp = src.xmppConnected && src.xmppConnected();
    std::string t = "Network Stats:\r\n";
    t += APPrintf("public: %s:%d\r\n", s.publicAddress.c_str(), s.publicPort);
    t += APPrintf("private: %s:%d\r\n", s.privateAddress.c_str(), s.privatePort);
    t += APPrintf("vpn: %s:%d\r\n\r\n", s.vpnAddress.c_str(), s.vpnPort);
    // The address is shown only while the own identifier is known and the hook has supplied one;
    // otherwise the line reads "Not connected".
    t += APPrintf("directory: %s\r\n", xmpp && !s.directoryAddress.empty() ? s.directoryAddress.c_str() : "Not connected");
    t += APPrintf("%s\r\n", s.relayStatusText.c_str());
    t += APPrintf("%s %s\r\n", s.turnStatusText.c_str(), s.spareText.c_str());
    t += APPrintf("xmpp is%s connected\r\n\r\n", xmpp ? "" : " not");
    t += APPrintf("upload capacity: %d kbps\r\n", s.uploadCapacity);
    t += APPrintf("download capacity: %d kbps\r\n\r\n", s.downloadCapacity);
    t += "Address Table\r\n";
    t += APPrintf("directory -> %d %s (%s) %s\r\n", static_cast<int>(s.xmppLastReceiveTime), s.directoryHost.c_str(),
                  s.xmppConnectionType.c_str(), s.xmppProxy.c_str());
    t += APPrintf("relay -> %s\r\n", s.relayServerText.c_str());
    t += APPrintf("turn -> %s\r\n", s.turnServerText.c_str());
    const UID self = UID::myself();
    if (xmpp && self.jid()) t += APPrintf("xmpp -> %s", self.jid()->server().c_str());
    t += "\r\n\r\nMeeting Mode\r\n";
    // The room text and the users' texts are appended directly, because APPrintf would cut them at
    // its 512-character limit.
    t += src.meetingRoomText ? src.meetingRoomText() : std::string("not in a meeting\r\n");
    t += "\r\nUsers:\r\n";
    // Without the hook all records are listed here, unlike the clean-up in SamplePerformanceData,
    // which then drops them all.
    for (const auto& [uid, record] : s.users)
        if (!src.meetingUserKnown || src.meetingUserKnown(uid)) t += s.GetUserText(uid, true) + "\r\n";
    std::fwrite(t.data(), 1, t.size(), file);
    std::fclose(file);
}
