/*
 * Joins the video bridge's channel to the conference service and the rest of the client. The host
 * base owns a message operator for traffic to the bridge and a status tracker for the
 * participants' connections, and passes incoming events to them or to the conference.
 * RegisterBridgeHooks comes first: it publishes the entry points and builds the protobuf route
 * that BridgeChannelUp puts in its slot and BridgeChannelDown takes out. The startStats hook
 * begins a pass that repeats every three seconds until the endpoint is no longer connected. The
 * conference is looked up anew for each use and may be absent.
 */
#include "ApplicationLayer/Media/zumiJitsiMeetBridgeHost.h"

#include <json/json.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <set>

#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Mesh/ZumiMeetingUserUIService.h"
#include "ApplicationLayer/Network/ZumiHookSlot.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "Network/WebRTC/ZumiStabilityTestService.h"
#include "Network/WebRTC/ZumiWebRTCStats.h"
#include "Network/ZumiProtoBufTransport.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/zumiSystemInfo.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/zumiUIVideoWindows.h"

namespace {

// Callers keep the returned shared pointer while they work, so the service can't be destroyed
// under them. The result may be null, and each caller tests it.
std::shared_ptr<ZumiJitsiMeetService> Conference() { return ZumiService<ZumiJitsiMeetService>::Instance(); }

// The protobuf transport's way into the conference: envelopes go out as endpoint messages,
// posted to the service queue in the order they come.
class BridgeProtobufRoute : public ZumiProtoBufConference {
public:
    // The operator is borrowed from the host, which owns it, so it has to outlive this route and
    // any work posted through it.
    explicit BridgeProtobufRoute(std::function<void(std::function<void()>)> post, ZumiJitsiMeetMessageOperator* op)
        : post_(std::move(post)), operator_(op) {}
    bool IsUserEndpointActive(ZumiNetUID uid) override {
        auto conference = Conference();
        return conference && conference->HasUser(UID(UIDBase(uid)));
    }
    void SendEndpointMessage(const std::string& text, const std::vector<ZumiNetUID>& recipients,
                             const std::string& payloadType) override {
        // The recipients are converted before posting, and the work captures copies of the text,
        // the list and the type: the caller's references may be gone by the time the queue runs
        // it.
        std::vector<UID> uids;
        for (ZumiNetUID r : recipients) uids.emplace_back(UIDBase(r));
        // A local copy of the pointer keeps `this` out of the posted work, so the route itself may
        // be released before that work runs.
        auto* op = operator_;
        post_([op, text, uids, payloadType] { op->SendProtobufMessage(text, uids, payloadType); });
    }

private:
    std::function<void(std::function<void()>)> post_;
    ZumiJitsiMeetMessageOperator* operator_;
};

// The participants' bridge status as the conference service keeps and announces it.
class BridgeStatusEnvironment : public ZumiJitsiBridgeStatus::Environment {
public:
    // Holds a plain reference to the host that owns it; storing it is all that happens here, as
    // the host is still under construction at that moment.
    explicit BridgeStatusEnvironment(ZumiJitsiBridgeHostBase& host) : host_(host) {}
    // The ids come from a set, so no participant appears twice. Without a conference the list is
    // empty.
    std::vector<UID> Participants() override {
        auto conference = Conference();
        if (!conference) return {};
        const std::set<UID> ids = conference->GetUserIds();
        return {ids.begin(), ids.end()};
    }
    UID LocalUid() override { return host_.LocalUid(); }
    bool ConnectedToVideoBridge(const UID& uid) override {
        auto conference = Conference();
        return conference && conference->IsUserConnectedToVideoBridge(uid);
    }
    void SetConnectedToVideoBridge(const UID& uid, bool connected) override {
        if (auto conference = Conference()) conference->p_SetUserBridgeConnectivity(uid, connected);
    }
    // Logs the change and tells the observers but stores nothing; StoreBridgeChannelActive is the
    // separate call that records the state in the conference.
    void BridgeChannelActiveChanged(const UID& uid, bool active) override {
        zumiLog((ZumiFormat("[Jitsi Meet] bridge channel of uid=%1% active: %2%") % uid.ToString() % active).str(), 2);
        if (auto conference = Conference())
            conference->RaiseObservers([&](JitsiMeetObserverInterface& o) { o.OnJitsiBridgeConnectionChanged(uid, active); });
    }
    void StoreBridgeChannelActive(const UID& uid, bool active) override {
        if (auto conference = Conference()) conference->p_SetUserBridgeChannelActive(uid, active);
    }
    void Stabilized() override {
        if (auto conference = Conference())
            conference->RaiseObservers([](JitsiMeetObserverInterface& o) { o.OnJitsiBridgeConnectionStabilized(); });
    }
    // Both clocks are taken from the host, so the tracker and the host measure by the same time.
    int64_t NowSeconds() override { return host_.NowSeconds(); }
    uint32_t NowMs() override { return host_.NowMs(); }
    void After(std::chrono::milliseconds delay, std::function<void()> work) override {
        host_.After(delay, std::move(work));
    }

private:
    ZumiJitsiBridgeHostBase& host_;
};

}  // namespace

// The tracker is built from *statusEnvironment_, so the class has to declare the environment
// before the tracker: members are initialised in order of declaration, not in the order written
// here.
ZumiJitsiBridgeHostBase::ZumiJitsiBridgeHostBase()
    : operator_(std::make_unique<ZumiJitsiMeetMessageOperator>(*this)),
      statusEnvironment_(std::make_unique<BridgeStatusEnvironment>(*this)),
      status_(std::make_unique<ZumiJitsiBridgeStatus>(*statusEnvironment_)) {}

ZumiJitsiBridgeHostBase::~ZumiJitsiBridgeHostBase() = default;

// Without a conference the answer is a null UID, so callers have to check for one before they use
// it.
UID ZumiJitsiBridgeHostBase::UidFromNick(const std::string& nick) {
    auto conference = Conference();
    return conference ? conference->GetUserIdByNick(nick) : UID();
}

std::string ZumiJitsiBridgeHostBase::NickOf(const UID& uid) {
    auto conference = Conference();
    return conference ? conference->GetEndpointNick(uid) : std::string();
}

UID ZumiJitsiBridgeHostBase::LocalUid() { return UID::myself(); }

std::string ZumiJitsiBridgeHostBase::SourceNameOf(const U_Feed_ID_type& feed) {
    auto conference = Conference();
    if (!conference) return {};
    std::string name = conference->GetUserFeedSourceName(feed.uid, feed.feedId);
    if (!name.empty()) return name;
    // A participant whose presence named no sources sends under the conference's own form of
    // the name: its nick, "-v" and the feed id.
    const std::string nick = conference->GetUserNick(feed.uid);
    // Nick "ab12" with feed 1 gives "ab12-v1". Without a nick the result is empty, since a bare
    // "-v1" would belong to nobody.
    return nick.empty() ? std::string() : nick + "-v" + std::to_string(feed.feedId);
}

// Feed 0's name stands for the participant's whole announcement. Without a conference the answer
// is true, unlike the other queries here, which answer with empty or false.
bool ZumiJitsiBridgeHostBase::NamesItsSources(const UID& uid) {
    auto conference = Conference();
    return !conference || !conference->GetUserFeedSourceName(uid, 0).empty();
}

bool ZumiJitsiBridgeHostBase::IsConnectedToBridge(const UID& uid) {
    auto conference = Conference();
    return conference && conference->IsUserConnectedToVideoBridge(uid);
}

// Can be called from any state of the windows: the lookup is left to the queued work, and a
// participant without a window for feed 0 is passed over.
void ZumiJitsiBridgeHostBase::WindowStatus(const UID& uid, bool connected, bool dominant, bool inLastN) {
    // The sequential queue keeps the updates in the order they were posted, so the last reported
    // status is the one the window ends up with. On a concurrent queue an older one could
    // overwrite it.
    zmt::dispatch::global_sequential_queue()->submit([uid, connected, dominant, inLastN] {
        auto windows = ZumiVideoWindowService::Instance();
        if (!windows) return;
        const int window = windows->FindVideoWindow(uid, 0);
        if (window < 0) return;
        zumiLog((ZumiFormat("[Jitsi Meet] window %1% of %2% outlined %3%") % window % uid.ToString() % dominant).str(), 2);
        zumiUI::SetWindowJitsiStatus(window, connected, dominant, inLastN);
    });
}

void ZumiJitsiBridgeHostBase::RefreshWindowText(const UID& uid) {
    // The service keeps one pending refresh per participant: a burst of changes costs one check.
    if (auto ui = ZumiMeetingUserUIService::Instance()) ui->UpdateVideoWindowText(uid);
}

// 32 bits of milliseconds last about 49.7 days before they wrap, so times from here should be
// compared by unsigned difference, not by which is larger.
uint32_t ZumiJitsiBridgeHostBase::NowMs() { return zplat::MonotonicMs32(); }

// Wall clock time, which can jump when the system clock is set. It also goes out as the timestamp
// of the statistics.
int64_t ZumiJitsiBridgeHostBase::NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

void ZumiJitsiBridgeHostBase::Connectivity(const UID& uid, bool active) { status_->Connectivity(uid, active); }

void ZumiJitsiBridgeHostBase::EndpointActivity(const UID& uid) { status_->EndpointMessage(uid); }

// The length is passed along because the bytes are binary and may contain zeros. The pointer
// refers to the caller's string and is good only for the duration of this call.
void ZumiJitsiBridgeHostBase::Protobuf(const UID& uid, const std::string& bytes) {
    ZumiNetworkManager::OnRecvBridgeProtobuf(uid.id(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                             static_cast<int>(bytes.size()));
}

// Ignored without an endpoint. The request is logged only when the conference answers true to the
// new height.
void ZumiJitsiBridgeHostBase::SenderMaxHeight(unsigned char feedId, int32_t height) {
    if (!Endpoint()) return;
    auto conference = Conference();
    if (!conference || !conference->SetBroadcastVideoMaxHeight(feedId, height)) return;
    zumiLog((ZumiFormat("[Jitsi Meet] the bridge asks for feed %1% at most %2% high") % int(feedId) % height).str(), 2);
}

// Must run before BridgeChannelUp, which leaves the slot alone as long as no route exists. The
// hooks hold plain pointers to this host and its operator, so they must not be called once the
// host is gone.
void ZumiJitsiBridgeHostBase::RegisterBridgeHooks() {
    ZumiConferenceBridgeHooks hooks;
    auto* op = operator_.get();
    // Moves the work to the host's queue, so it runs later and in the queue's context.
    hooks.run = [this, op](ZumiConferenceBridgeHooks::Work work) {
        RunOnQueue([op, work = std::move(work)] { work(*op); });
    };
    // Runs the work at once on the calling thread, so it suits callers that are already where the
    // operator may be used. The two report hooks below call the operator directly in the same way.
    hooks.now = [op](ZumiConferenceBridgeHooks::Work work) { work(*op); };
    hooks.speakerHistory = [op] { return op->SpeakerHistory(); };
    hooks.participantReport = [op](const UID& uid) { return op->GetParticipantStats(uid); };
    hooks.startStats = [this] {
        // Keeps it to a single loop: each pass schedules the next, so a second start would double
        // the messages for as long as the connection lasts.
        if (statsRunning_) return;
        statsRunning_ = true;
        BroadcastStats();
    };
    ZumiConferenceBridgeHooks::Set(std::move(hooks));
    // The route gets RunOnQueue as its way of posting, so protobuf messages share the queue with
    // the work of the run hook.
    protobufRoute_ = std::make_shared<BridgeProtobufRoute>(
        [this](std::function<void()> work) { RunOnQueue(std::move(work)); }, op);
}

void ZumiJitsiBridgeHostBase::BridgeChannelUp() {
    // While the slot is filled the rest of the client knows it is in a bridge conference.
    if (protobufRoute_) ZumiHookSlot<ZumiProtoBufConference>::Set(protobufRoute_);
    // The slot and this flag are set before the tracker hears of the channel, so whatever it sets
    // off already finds the conference marked as connected.
    if (auto conference = Conference()) conference->p_SetBridgeChannelConnected(true);
    status_->ChannelOpened();
}

void ZumiJitsiBridgeHostBase::BridgeChannelDown() {
    // Clears the slot only while it still holds this host's own route. A route that another owner
    // has put there since stays in place.
    if (ZumiHookSlot<ZumiProtoBufConference>::Get() == protobufRoute_) ZumiHookSlot<ZumiProtoBufConference>::Set(nullptr);
    if (auto conference = Conference()) conference->p_SetBridgeChannelConnected(false);
    status_->ChannelClosed();
}

// The channel is taken down first, so the slot and the connected flag are cleared before the
// operator and the tracker forget their state.
void ZumiJitsiBridgeHostBase::BridgeConferenceReset() {
    BridgeChannelDown();
    operator_->ResetConference();
    status_->Reset();
    if (auto conference = Conference()) conference->p_ClearForwardedSources();
}

void ZumiJitsiBridgeHostBase::ForwardedSources(const std::set<std::string>& sources) {
    if (auto conference = Conference()) conference->p_NoteForwardedSources(sources);
}

// The tracker is told even without a conference. This has to be called before the conference drops
// the participant, as the source names are looked up through his record.
void ZumiJitsiBridgeHostBase::BridgeParticipantLeft(const UID& uid) {
    status_->ParticipantLeft(uid);
    auto conference = Conference();
    if (!conference) return;
    // Read while the record is still there: the names go with it.
    std::vector<std::string> names;
    // Feed 0 is put in by hand so that a participant with no listed feeds still yields a name,
    // such as "ab12-v0". The set keeps feed 0 from counting twice when the table lists it as well.
    std::set<unsigned char> feeds = {0};
    for (const auto& feed : conference->GetUserFeedTable(uid)) feeds.insert(feed.feedId);
    for (unsigned char feed : feeds) {
        const std::string name = SourceNameOf(U_Feed_ID_type{uid, feed});
        if (!name.empty()) names.push_back(name);
    }
    operator_->p_RemoveUserVideoConstraints(uid, names);
}

// The tracker and the operator's last-N nicks are brought up to date first; then the video
// constraints are applied again for each current participant. Without a conference only the first
// two steps happen.
void ZumiJitsiBridgeHostBase::BridgeParticipantsChanged() {
    status_->ParticipantsChanged();
    operator_->p_remapLastNNicks();
    auto conference = Conference();
    if (!conference) return;
    for (const UID& uid : conference->GetUserIds()) operator_->p_ReapplyVideoConstraintsForUser(uid);
}

// One pass of the statistics loop: gathers the bridge connection's figures, sends them to the
// others, stores the same figures for the local user and schedules itself again.
void ZumiJitsiBridgeHostBase::BroadcastStats() {
    auto endpoint = Endpoint();
    // The loop ends here once the endpoint is missing or not connected. Clearing statsRunning_
    // lets the startStats hook begin a new loop later, and the loss counters are reset so that a
    // new connection isn't measured against the old one's totals.
    if (!endpoint || endpoint->GetStatus() != kConnectionStatusConnected) {
        statsRunning_ = false;
        operator_->ResetLossCounters();
        return;
    }
    // Asks for fresh figures each pass; the pass takes the last that came.
    if (auto stats = endpoint->GetStats(true)) {
        // While the local media go to the bridge, the own statistics record tells the peers
        // what the bridge's connection has available (kbps, held in 16 bits).
        if (auto conference = Conference(); conference && conference->IsBroadcasting()) {
            // Clamped before the cast, because converting a double outside the target's range is
            // undefined: 80000 becomes 65535 and a negative value becomes 0.
            const auto kbps = [](double v) {
                return static_cast<uint16_t>(std::clamp(v, 0.0, double(std::numeric_limits<uint16_t>::max())));
            };
            ZumiNetworkManager::SetConferenceBandwidth(
                std::pair{kbps(stats->GetAvailableIncomingBitrate()), kbps(stats->GetAvailableOutgoingBitrate())});
        }
        const auto [recv, send] = stats->GetVideoTotals();
        Json::Value v(Json::objectValue);
        v["jvbRTT"] = stats->GetCurrentRoundTripTime();
        v["networkCondition"] = static_cast<int>(ZumiStabilityTestService::Instance().LastNetworkCondition());
        const int32_t audioDown = stats->GetAudioReceivedKbps(), audioUp = stats->GetAudioSentKbps();
        const int32_t videoDown = stats->GetVideoReceivedKbps(), videoUp = stats->GetVideoSentKbps();
        // The totals are the sums of the parts sent below them: 40 kbps of audio and 1500 of video
        // arriving give a download of 1540.
        v["bitrate"]["download"] = audioDown + videoDown;
        v["bitrate"]["upload"] = audioUp + videoUp;
        v["bitrate"]["audio"]["download"] = audioDown;
        v["bitrate"]["audio"]["upload"] = audioUp;
        v["bitrate"]["video"]["download"] = videoDown;
        v["bitrate"]["video"]["upload"] = videoUp;
        v["bitrate"]["availableIncoming"] = stats->GetAvailableIncomingBitrate();
        v["bitrate"]["availableOutgoing"] = stats->GetAvailableOutgoingBitrate();
        // The machine's load as the once-a-second poller last measured it: the others see
        // whether a participant's trouble is his computer rather than his network.
        const int cpu = std::clamp(CpuLoadPercent.load(), 0, 100);
        // The load is read once and clamped to 0 to 100, so the cast to unsigned can't turn a
        // negative reading into a huge number, and the message and the own record agree.
        v["cpuLoad"] = Json::UInt(cpu);
        v["timestamp"] = Json::UInt64(NowSeconds());
        v["useProxy"] = !ZumiNetworkManager::GetWebProxy().host.empty();
        // The key is left out when the region is unknown, so receivers see it missing rather than
        // empty.
        const std::string region = BridgeRegion();
        if (!region.empty()) v["serverRegion"] = region;
        // The packet counts as the connection reports them now; working out the loss is left to
        // the operator.
        ZumiJitsiLossCounters now;
        now.received = static_cast<uint32_t>(recv.packetsReceived);
        now.lost = recv.packetsLost;
        now.sent = send.packetsSent;
        now.remoteLost = send.remotePacketsLost;
        // Taken once per pass and used twice, for the message and for the own record, so both show
        // the same loss.
        const ZumiJitsiLoss loss = operator_->TakeLoss(now);
        v["packetLoss"]["download"] = loss.download;
        v["packetLoss"]["upload"] = loss.upload;
        operator_->p_BroadcastStats(v);
        // The local user gets a record of the same kind as an endpoint's, filled with the figures
        // just sent, so what is shown for him matches what the others receive.
        ZumiJitsiEndpointStats own;
        own.rtt = v["jvbRTT"].asInt();
        own.uploadLoss = loss.upload;
        own.downloadLoss = loss.download;
        own.uploadBitrate = audioUp + videoUp;
        own.downloadBitrate = audioDown + videoDown;
        own.timestamp = static_cast<uint64_t>(NowSeconds());
        // Negative estimates are raised to 0 first, as converting a negative double to an unsigned
        // type is undefined.
        own.availableIncoming = static_cast<uint32_t>(std::max(0.0, stats->GetAvailableIncomingBitrate()));
        own.availableOutgoing = static_cast<uint32_t>(std::max(0.0, stats->GetAvailableOutgoingBitrate()));
        own.useProxy = v["useProxy"].asBool();
        own.cpuLoad = double(cpu);
        // Taken from the steady clock, so the record's age stays right when the system time is
        // changed; the timestamp above is wall clock time for comparison between machines.
        own.received = zplat::SteadyNow();
        operator_->SetLocalStats(UID::myself(), own);
        // What arrives from the bridge, stream by stream: media that arrive yet never play
        // show here as packets with no frame decoded or no audio energy.
        if (auto report = stats->GetLatestReport()) {
            // All streams are gathered into one log line, and nothing is logged when there are
            // none. Figures a stream lacks print as 0 or "?", so an energy of 0.000 on a video
            // stream only means that it has no such figure.
            std::string line;
            for (const auto* in : report->GetStatsOfType<zrtc::RTCInboundRtpStreamStats>())
                line += (ZumiFormat(" %1% %2% packets %3% bytes %4% decoded %5% energy %6$.3f;") % in->ssrc.value_or(0) %
                         in->kind.value_or("?") % in->packetsReceived.value_or(0) % in->bytesReceived.value_or(0) %
                         in->framesDecoded.value_or(0) % in->totalAudioEnergy.value_or(0))
                            .str();
            if (!line.empty()) zumiLog("[Jitsi Meet] inbound from the bridge:" + line, 2);
        }
    }
    // Reached also when no statistics were available, so one empty answer doesn't end the loop.
    // The three seconds count from the end of this pass, and the host has to be alive when the
    // next one runs.
    AfterOnQueue(std::chrono::seconds(3), [this] { BroadcastStats(); });
}
