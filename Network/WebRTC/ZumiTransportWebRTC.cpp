/*
 * Carries one peer's data and media over a WebRTC peer connection. The media stack calls in on its
 * signaling thread through Observer and ChannelObserver; much of that work is posted to the
 * network's connecting queue with p_Post. Offers and answers pass through the negotiation handler,
 * guarded by negotiationMutex_: a mark lets one exchange run at a time, and negotiationId_ tells
 * late steps that theirs is over. An offer of ours waits in localPendingOffer_ and is applied only
 * once its answer comes. A connection found closed by p_ComputeStatus is reset there and, where
 * reconnection is on, made again.
 */
#include "Network/WebRTC/ZumiTransportWebRTC.h"

#include <algorithm>
#include <cctype>
#include <random>

#include "Network/WebRTC/ZumiRTCStatsService.h"
#include "Network/WebRTC/ZumiTransportSettings.h"
#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "Network/ZumiConnectionContext.h"
#include "Network/ZumiNetwork.h"
#include <json/json.h>
#include "Platform/Json.h"
#include "Platform/WebRTC/Jsep.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/ZumiRegex.h"
#include "Tools/Text/zumiStringUtils.h"
#include "Tools/URL/zumiProxyRules.h"
#include "Tools/dispatch/scheduler.h"

namespace {

// Numbers the transports of the process from 0. The number stands for the transport in the log, in
// the event reports and in the statistics service, so it stays the same when the transport
// replaces its peer connection.
std::atomic<int32_t> g_transportWebrtcIndex{0};
// Transports alive in the process; each release says how many are left, so a call's end
// shows whether its transport went with it.
std::atomic<int32_t> g_transportWebrtcLive{0};

using TransportRef = ZumiAutoRef<ZumiTransportWebRTC>;

// One random device per thread, so callers on different threads share no generator and need no
// lock.
uint32_t transportWebrtcRandom() {
    static thread_local std::random_device device;
    return device();
}

// Ten characters, each picked by the draw modulo 62: a draw of 10 gives 'A', a draw of 62 wraps to
// '0'. The source of the draws is passed in, so a fixed one gives a fixed id.
std::string transportWebrtcStreamId(const std::function<uint32_t()>& random) {
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string id;
    for (int i = 0; i < 10; ++i) id += alphabet[random() % 62];
    return id;
}

const char* transportWebrtcStateName(zrtc::DataChannelInterface::DataState state) {
    switch (state) {
        case zrtc::DataChannelInterface::kConnecting: return "connecting";
        case zrtc::DataChannelInterface::kOpen: return "open";
        case zrtc::DataChannelInterface::kClosing: return "closing";
        case zrtc::DataChannelInterface::kClosed: return "closed";
    }
    // Reached for a value outside the enumeration, which is logged as closed; the three name
    // functions below give an empty text there instead.
    return "closed";
}

const char* transportWebrtcIceStateName(zrtc::PeerConnectionInterface::IceConnectionState state) {
    using P = zrtc::PeerConnectionInterface;
    switch (state) {
        case P::kIceConnectionNew: return "new";
        case P::kIceConnectionChecking: return "checking";
        case P::kIceConnectionConnected: return "connected";
        case P::kIceConnectionCompleted: return "completed";
        case P::kIceConnectionFailed: return "failed";
        case P::kIceConnectionDisconnected: return "disconnected";
        case P::kIceConnectionClosed: return "closed";
    }
    return "";
}

const char* transportWebrtcSignalingStateName(zrtc::PeerConnectionInterface::SignalingState state) {
    using P = zrtc::PeerConnectionInterface;
    switch (state) {
        case P::kStable: return "stable";
        case P::kHaveLocalOffer: return "have-local-offer";
        case P::kHaveLocalPrAnswer: return "have-local-pranswer";
        case P::kHaveRemoteOffer: return "have-remote-offer";
        case P::kHaveRemotePrAnswer: return "have-remote-pranswer";
        case P::kClosed: return "closed";
    }
    return "";
}

const char* transportWebrtcGatheringStateName(zrtc::PeerConnectionInterface::IceGatheringState state) {
    using P = zrtc::PeerConnectionInterface;
    switch (state) {
        case P::kIceGatheringNew: return "new";
        case P::kIceGatheringGathering: return "gathering";
        case P::kIceGatheringComplete: return "complete";
    }
    return "";
}

}  // namespace

// Binds a transport to the connecting queue of its network. The queue is held weakly, so waiting
// closures do not keep it alive, and a task for a queue that has gone is dropped. Without a
// network or a queue, post and postAfter stay unset, and p_Post and p_PostAfter then drop what
// they are given.
ZumiTransportWebRTCEnv ZumiTransportWebRTCEnv::ForNetwork(ZumiNetwork* network) {
    ZumiTransportWebRTCEnv env;
    std::weak_ptr<zmt::dispatch::sequential_queue> queue;
    if (network && network->GetConnectingQueue()) queue = network->GetConnectingQueue();
    if (!queue.expired()) {
        env.post = [queue](Task task) {
            if (auto q = queue.lock()) q->submit(std::move(task));
        };
        env.postAfter = [queue](uint32_t delayMs, Task task) {
            if (auto q = queue.lock()) q->after(std::chrono::milliseconds(delayMs)).submit(std::move(task));
        };
    }
    env.nowMs = [] { return ZumiNetNowMs(); };
    env.screenShareBandwidthScale = [] {
        // Copied out first, so that the test and the call use the same function even when the
        // setting is replaced in between. With no function set the result is empty.
        const auto read = ZumiTransportSettings::Get().screenShareBandwidthScale;
        return read ? read() : std::optional<float>();
    };
    env.random32 = [] { return transportWebrtcRandom(); };
    env.createPeerConnection = [](const zrtc::PeerConnectionInterface::RTCConfiguration& config,
                                  zrtc::PeerConnectionObserver* observer)
        -> zrtc::scoped_refptr<zrtc::PeerConnectionInterface> {
        // A null result stands for both failures, a factory that is not there yet and a connection
        // the library refuses to make. p_CreatePeerConnection tests for it and reports false to
        // its callers.
        if (!g_peerConnectionFactory) {
            zumiLog("Trying to get peer connection factory", 0);
            return {};
        }
        auto result = g_peerConnectionFactory->CreatePeerConnectionOrError(config,
                                                                           zrtc::PeerConnectionDependencies(observer));
        if (!result.ok()) {
            zumiLog((ZumiFormat("ZumiTransportWebRTC failed to create peer connection %1%") % result.error().message())
                        .str(),
                    0);
            return {};
        }
        return result.value();
    };
    return env;
}

// The callbacks of one peer connection, signaling thread. Detached, it passes nothing on;
// detaching waits for a callback in progress.
class ZumiTransportWebRTC::Observer : public zrtc::PeerConnectionObserver {
public:
    explicit Observer(ZumiTransportWebRTC* t) : t_(t) {}
    void Detach() {
        std::lock_guard lock(lock_);
        t_ = nullptr;
    }
    void OnSignalingChange(zrtc::PeerConnectionInterface::SignalingState state) override {
        std::lock_guard lock(lock_);
        if (!t_) return;
        t_->p_Report("onsignalingstatechange", ZumiRTCStatsService::SignalingStateText(static_cast<int>(state)));
        if (auto ctx = t_->GetContext())
            zumiLog((ZumiFormat("WebrtcConnection::OnSignalingChange %1% new_signal_state: %2%") %
                     std::to_string(ctx->GetUID()) % transportWebrtcSignalingStateName(state))
                        .str(),
                    2);
        t_->p_ComputeStatus();
    }
    void OnDataChannel(zrtc::scoped_refptr<zrtc::DataChannelInterface> channel) override {
        std::lock_guard lock(lock_);
        if (t_) t_->p_OnDataChannel(std::move(channel));
    }
    void OnIceConnectionChange(zrtc::PeerConnectionInterface::IceConnectionState state) override {
        std::lock_guard lock(lock_);
        if (!t_) return;
        t_->p_Report("oniceconnectionstatechange", ZumiRTCStatsService::IceConnectionStateText(static_cast<int>(state)));
        // The event is reported at once but handled on the connecting queue. The state may be out
        // of date when the task runs, which is why p_OnIceConnectionChange asks the current peer
        // connection again before it closes anything.
        t_->p_Post([t = t_, state] { t->p_OnIceConnectionChange(state); });
    }
    void OnRenegotiationNeeded() override {
        std::lock_guard lock(lock_);
        if (t_) t_->OnRenegotiationNeeded();
    }
    void OnAddStream(zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) override {
        std::lock_guard lock(lock_);
        if (t_) t_->p_OnAddStream(std::move(stream));
    }
    void OnRemoveStream(zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) override {
        std::lock_guard lock(lock_);
        if (t_) t_->p_OnRemoveStream(std::move(stream));
    }
    // A track that joins a stream the observer already knows.
    void OnAddTrack(zrtc::scoped_refptr<zrtc::RtpReceiverInterface>,
                    const std::vector<zrtc::scoped_refptr<zrtc::MediaStreamInterface>>& streams) override {
        std::lock_guard lock(lock_);
        if (!t_) return;
        zumiLog("ZumiTransportWebRTC::WebrtcObserver::OnAddTrack()", 2);
        for (const auto& stream : streams) t_->p_OnStreamTracksChanged(stream);
    }
    // A track that left its streams: the library no longer names them, so every stream still
    // held is reported changed (a report of an unchanged stream changes nothing). Without it
    // the observer would keep what it made for the track (a video receiver in its feed) while
    // the stream's other tracks go on; a stream left empty is reported removed after this.
    void OnRemoveTrack(zrtc::scoped_refptr<zrtc::RtpReceiverInterface>) override {
        std::lock_guard lock(lock_);
        if (!t_) return;
        zumiLog("ZumiTransportWebRTC::WebrtcObserver::OnRemoveTrack()", 2);
        std::vector<zrtc::scoped_refptr<zrtc::MediaStreamInterface>> held;
        {
            // Copied under the stream lock and reported after it is left, so that
            // p_OnStreamTracksChanged runs with streamMutex_ free.
            std::lock_guard streams(t_->streamMutex_);
            held = t_->remoteStreams_;
        }
        for (const auto& stream : held) t_->p_OnStreamTracksChanged(stream);
    }
    void OnConnectionChange(zrtc::PeerConnectionInterface::PeerConnectionState state) override {
        std::lock_guard lock(lock_);
        if (!t_) return;
        t_->p_Report("onconnectionstatechange", ZumiRTCStatsService::ConnectionStateText(static_cast<int>(state)));
        t_->p_ComputeStatus();
    }
    void OnIceGatheringChange(zrtc::PeerConnectionInterface::IceGatheringState state) override {
        std::lock_guard lock(lock_);
        if (!t_) return;
        t_->p_Report("onicegatheringstatechange", ZumiRTCStatsService::IceGatheringStateText(static_cast<int>(state)));
        {
            std::string peer;
            if (auto ctx = t_->GetContext()) peer = std::to_string(ctx->GetUID());
            zumiLog((ZumiFormat("WebrtcConnection::OnIceGatheringChange %1% new_ice_gathering_state: %2%") % peer %
                     transportWebrtcGatheringStateName(state))
                        .str(),
                    2);
        }
        t_->p_ComputeStatus();
        // Posted like the candidates themselves: the queue is serial, so the handler hears of the
        // end of gathering after the candidates that were posted before it.
        if (state == zrtc::PeerConnectionInterface::kIceGatheringComplete)
            t_->p_Post([t = t_] {
                if (auto h = t->negotiationHandler()) h->OnIceGatheringComplete();
            });
    }
    // Turns a local candidate into the JSON text the other side reads in AddRemoteIceCandidate.
    // All of it is done inside the callback, since the candidate belongs to the library and may be
    // gone afterwards; the posted task carries copies only. Without a negotiation handler the
    // candidate goes nowhere and is not reported either.
    void OnIceCandidate(const zrtc::IceCandidateInterface* candidate) override {
        std::lock_guard lock(lock_);
        if (!t_) return;
        auto handler = t_->negotiationHandler();
        std::string line;
        if (!handler || !candidate) return;
        if (!candidate->ToString(&line)) {
            zumiLog("WebrtcConnection::OnIceCandidate. Failed to serialize candidate", 0);
            return;
        }
        t_->p_ReportValue("onicecandidate",
                          ZumiRTCStatsService::CandidateValue(line, candidate->sdp_mid(), candidate->sdp_mline_index()));
        Json::Value json;
        json["sdpMid"] = candidate->sdp_mid();
        json["sdpMLineIndex"] = candidate->sdp_mline_index();
        json["candidate"] = line;
        std::string sessionId;
        {
            // The session id and version are read together under one lock, so a candidate cannot
            // carry the id of one description and the version of another. Both are set before the
            // description is applied, in p_ProcessAnswer and p_OnCreateAnswerSuccess, so a
            // candidate gathered right afterwards names the session it belongs to.
            std::lock_guard lock(t_->negotiationMutex_);
            sessionId = t_->localSessionId_;
            json["sessionid"] = sessionId;
            json["sessionVersion"] = t_->localSessionVersion_;
        }
        const bool isPrivate = zrtc::IPIsPrivate(candidate->candidate().address);
        // The handlers hold back TCP candidates on private addresses by the protocol's name;
        // libnice writes the transport in capitals ("TCP"), which SDP reads without regard to case.
        std::string protocol = candidate->candidate().protocol;
        std::transform(protocol.begin(), protocol.end(), protocol.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::string text = Json::FastWriter().write(json);
        t_->p_Post([t = t_, text, isPrivate, protocol, sessionId] {
            // Asked for again, because the handler may have been released or replaced between the
            // callback and this task.
            auto h = t->negotiationHandler();
            if (!h) return;
            zumiLog((ZumiFormat("WebrtcConnection::OnIceCandidate. sessionid:%1% ice candidate:%2%") % sessionId % text)
                        .str(),
                    2);
            h->HandleIceCandidate(text, isPrivate, protocol);
        });
    }

private:
    // Recursive because a callback can come back to Detach on its own thread: OnConnectionChange
    // calls p_ComputeStatus, which on a closed connection calls p_ResetPerConnection, and that
    // detaches this very observer. A plain mutex would lock up there.
    std::recursive_mutex lock_;
    ZumiTransportWebRTC* t_;
};

// Passes the callbacks of one data channel to the transport. It registers itself on construction
// and holds a reference to the channel, so the pointer it hands to p_OnDataChannelStateChange
// stays valid during the call. t_ is a bare pointer: the transport has to call Detach before it
// goes, as its destructor does.
class ZumiTransportWebRTC::ChannelObserver : public zrtc::DataChannelObserver {
public:
    ChannelObserver(ZumiTransportWebRTC* t, zrtc::scoped_refptr<zrtc::DataChannelInterface> channel)
        : t_(t), channel_(std::move(channel)) {
        channel_->RegisterObserver(this);
    }
    ~ChannelObserver() override { channel_->UnregisterObserver(); }
    // Also while a copy of the entry still holds it: waits for a call in progress.
    void Detach() { channel_->UnregisterObserver(); }
    void OnStateChange() override { t_->p_OnDataChannelStateChange(channel_.get()); }
    // The buffer is the library's here and is copied, because p_OnMessage keeps it for a task that
    // runs after this call has returned. The owned variant below moves its buffer and saves the
    // copy.
    void OnMessage(const zrtc::DataBuffer& buffer) override { t_->p_OnMessage(zrtc::DataBuffer(buffer)); }
    void OnMessageOwned(zrtc::DataBuffer&& buffer) override { t_->p_OnMessage(std::move(buffer)); }

private:
    ZumiTransportWebRTC* t_;
    zrtc::scoped_refptr<zrtc::DataChannelInterface> channel_;
};

namespace {
// Turns the library's create callback into two closures, one for success and one for failure. The
// library holds the observer by reference count until it has answered; the closures capture a
// reference to the transport, so the transport lives at least as long.
class TransportWebrtcCreateObserver : public zrtc::CreateSessionDescriptionObserver {
public:
    TransportWebrtcCreateObserver(std::string type, std::function<void(std::unique_ptr<zrtc::SessionDescriptionInterface>)> ok,
                                  std::function<void()> failed)
        : type_(std::move(type)), ok_(std::move(ok)), failed_(std::move(failed)) {}
    void OnSuccess(zrtc::SessionDescriptionInterface* desc) override {
        // The library gives the description away as a bare pointer; owned from the first line, it
        // is freed on every way out. It may be null, which the log line allows for and the
        // closures test.
        std::unique_ptr<zrtc::SessionDescriptionInterface> owned(desc);
        zumiLog((ZumiFormat("Create session description success. type:%1% session_id:%2% session_version:%3%") %
                 type_ % (owned ? owned->session_id() : "") % (owned ? owned->session_version() : ""))
                    .str(),
                2);
        ok_(std::move(owned));
    }
    void OnFailure(zrtc::RTCError error) override {
        zumiLog((ZumiFormat("Create %1% session description fail. reason:%2%") % type_ % error.message()).str(), 1);
        failed_();
    }

private:
    std::string type_;
    std::function<void(std::unique_ptr<zrtc::SessionDescriptionInterface>)> ok_;
    std::function<void()> failed_;
};
}  // namespace

ZumiTransportWebRTC::ZumiTransportWebRTC(ZumiNetwork* network)
    : ZumiTransportWebRTC(network, ZumiTransportWebRTCEnv::ForNetwork(network)) {}

// The environment may come from the caller. random32 and nowMs get their defaults when unset.
// post, postAfter and createPeerConnection may stay empty: tasks are then dropped, and
// p_CreatePeerConnection returns false.
ZumiTransportWebRTC::ZumiTransportWebRTC(ZumiNetwork* network, ZumiTransportWebRTCEnv env)
    : network_(network),
      env_(std::move(env)),
      connectionIndex_(g_transportWebrtcIndex.fetch_add(1)),
      observer_(std::make_unique<Observer>(this)) {
    // The handle is shared with the delayed tasks and may outlive the transport. The destructor
    // sets its pointer to null, and from that a task of p_PostAfter learns that there is nothing
    // left to run on.
    weakHandle_->transport = this;
    g_transportWebrtcLive.fetch_add(1);
    if (!env_.random32) env_.random32 = [] { return transportWebrtcRandom(); };
    if (!env_.nowMs) env_.nowMs = [] { return ZumiNetNowMs(); };
    // Only after random32 has its default, because the id is drawn from it.
    streamId_ = transportWebrtcStreamId(env_.random32);
    if (!env_.createPeerConnection) zumiLog("Failed to get peer connection factory for ZumiTransportWebRTC", 0);
}

ZumiTransportWebRTC::~ZumiTransportWebRTC() {
    {
        // First of all: a delayed task that falls due during the destruction must find null here
        // and give up, instead of taking a reference to an object that is already going.
        std::lock_guard g(weakHandle_->lock);
        weakHandle_->transport = nullptr;
    }
    // Released without Disconnect, callbacks may still be under way on the signaling thread:
    // the observers are cut off first (each waits for a call in progress), and what they
    // would post finds the object gone (p_Post).
    p_DetachObserver();
    std::vector<ChannelEntry> channels;
    {
        std::lock_guard lock(channelMutex_);
        channels.swap(dataChannels_);
    }
    // Outside channelMutex_. Detach waits for a callback in progress, and that callback may itself
    // be waiting for channelMutex_ in p_TellChannelState; with the lock held here, neither would
    // go on.
    for (auto& entry : channels) entry.observer->Detach();
    channels.clear();
    zrtc::scoped_refptr<zrtc::PeerConnectionInterface> pc;
    {
        std::lock_guard lock(pcMutex_);
        pc = std::move(peerConnection_);
        peerConnection_ = nullptr;
    }
    if (pc) pc->Close();
    const int32_t left = g_transportWebrtcLive.fetch_sub(1) - 1;
    zumiLog((ZumiFormat("ZumiTransportWebRTC %1% released, %2% left") % connectionIndex_ % left).str(), 2);
}

void ZumiTransportWebRTC::p_DetachObserver() {
    if (observer_) observer_->Detach();
}

// Gives out a counted copy, so callers use the handler without holding negotiationMutex_, and it
// lives through the call even when ReleaseNegotiationHandler runs meanwhile.
std::shared_ptr<ZumiTransportWebrtcNegotiationHandlerInterface> ZumiTransportWebRTC::negotiationHandler() {
    std::lock_guard lock(negotiationMutex_);
    return negotiationHandler_;
}

// Puts a task on the connecting queue together with a strong reference to this transport. That is
// why posted closures may capture a bare this or t: the object lives until the task has run. Once
// the last reference is gone TryAddRef fails and the task is dropped, as it is when there is no
// queue.
void ZumiTransportWebRTC::p_Post(std::function<void()> task) {
    if (!env_.post || !TryAddRef()) return;
    TransportRef self = TransportRef::Adopt(this);
    env_.post([self, task = std::move(task)] { task(); });
}

// Runs a task after a delay if the transport still exists by then. While it waits the closure
// holds only the weak handle; the strong reference is taken when the delay has passed, so the task
// may use a bare this just as with p_Post.
void ZumiTransportWebRTC::p_PostAfter(uint32_t delayMs, std::function<void()> task) {
    if (!env_.postAfter) return;
    // A strong hold here kept a call's transport up to 41 s past the call's end (the offer's
    // check), and with it its peer connection.
    env_.postAfter(delayMs, [weak = weakHandle_, task = std::move(task)] {
        TransportRef self;
        {
            // Holds off the destructor between the test for null and TryAddRef. The lock is left
            // before the task runs: self may turn out to be the last reference, and releasing it
            // runs the destructor, which takes this same lock.
            std::lock_guard g(weak->lock);
            if (!weak->transport || !weak->transport->TryAddRef()) return;
            self = TransportRef::Adopt(weak->transport);
        }
        task();
    });
}

void ZumiTransportWebRTC::p_Report(const std::string& event, const std::string& text) {
    p_ReportValue(event, text.empty() ? Json::Value() : Json::Value(text));
}

// Sends an event to env_.report where one is set, and otherwise to the statistics service. For
// env_.report the value becomes text: a string goes as it is, null as an empty text, and other
// JSON on a single line, since an empty indentation makes the writer leave out line breaks.
void ZumiTransportWebRTC::p_ReportValue(const std::string& event, const Json::Value& value) {
    if (env_.report) {
        std::string detail;
        if (value.isString()) {
            detail = value.asString();
        } else if (!value.isNull()) {
            Json::StreamWriterBuilder compact;
            compact["indentation"] = "";
            detail = Json::writeString(compact, value);
        }
        env_.report(connectionIndex_, event, detail);
        return;
    }
    ZumiRTCStatsService::SendEntry(connectionIndex_, event, value);
}

// The flags are cleared before the task is posted, so the attempt does not give up on what an
// earlier Disconnect left behind. A refused identity is forgotten here too: an explicit Connect
// tries that peer again, which a reconnection would not.
void ZumiTransportWebRTC::Connect() {
    disconnecting_ = false;
    identityRefused_ = false;
    p_Post([this] { p_ConnectOnQueue(); });
}

// The side that initiates makes the connection and the first offer; the other only notes that it
// waits, and its peer connection is made when an offer comes, in p_ProcessOffer. Nothing happens
// while the transport is connecting or connected already.
void ZumiTransportWebRTC::p_ConnectOnQueue() {
    const auto status = GetStatus();
    if (status == kConnectionStatusConnecting || status == kConnectionStatusConnected) return;
    if (!isInitiator_) {
        waitingInitiator_ = true;
        p_ComputeStatus();
        return;
    }
    const uint32_t id = p_AcquireCreateOfferMark();
    // An exchange is under way or an offer of ours is pending, so the attempt goes to the
    // reconnection timer. With no failed attempts counted its delay is 0.
    if (id == 0) {
        p_ScheduleReconnect();
        return;
    }
    if (!p_CreatePeerConnection()) {
        // The mark must go back when no offer follows, or p_AcquireCreateOfferMark would refuse
        // later offers for as long as it is held.
        p_ReleaseCreateOfferMark(id);
        p_ComputeStatus();
        return;
    }
    p_Report("createOffer");
    p_CreateOffer(id, true);
    p_ComputeStatus();
}

// The flags change at once on the calling thread, the closing is done on the queue. Steps already
// queued therefore see disconnecting_ and stop, and a reconnection that was scheduled gives up
// when it falls due.
void ZumiTransportWebRTC::Disconnect() {
    negotiatedOnce_ = false;
    reconnectAttempts_ = 0;
    disconnecting_ = true;
    {
        std::lock_guard lock(negotiationMutex_);
        // Moving the id on makes the callbacks of an exchange still under way fail p_IsCurrent, so
        // a late answer or description is not recorded after the disconnect. The marks are cleared
        // along with it, because those late steps will no longer release them.
        ++negotiationId_;
        creatingOffer_ = false;
        processingOfferAnswer_ = false;
    }
    p_Post([this] { p_ClosePeerConnection(); });
}

bool ZumiTransportWebRTC::HasPeerConnection() {
    std::lock_guard lock(pcMutex_);
    return bool(peerConnection_);
}

// Makes sure there is a usable peer connection; true when one exists already or was made. A new
// one gets its servers and proxy, an observer and a statistics callback of its own, then the
// defined data channels and, if asked for, the media sections. A closed one still held in
// peerConnection_ does not count and is replaced.
bool ZumiTransportWebRTC::p_CreatePeerConnection() {
    {
        std::lock_guard lock(pcMutex_);
        if (peerConnection_ &&
            peerConnection_->peer_connection_state() != zrtc::PeerConnectionInterface::PeerConnectionState::kClosed)
            return true;
    }
    if (!env_.createPeerConnection) {
        zumiLog("Trying to get peer connection factory", 0);
        return false;
    }
    zrtc::PeerConnectionInterface::RTCConfiguration config;
    // With kRelay the connection uses only candidates that go through a TURN server; with kAll
    // direct ones count as well.
    config.type = forceRelay_ ? zrtc::PeerConnectionInterface::kRelay : zrtc::PeerConnectionInterface::kAll;
    config.continual_gathering_policy = zrtc::PeerConnectionInterface::GATHER_CONTINUALLY;
    // A call's peer that sent nothing for 20 s reads disconnected (the media stack's own default
    // is shorter and would cut calls through a brief network stall).
    config.ice_connection_receiving_timeout = kIceReceivingTimeoutMs;
    config.loopback_only = loopbackOnly_;
    const auto iceServers = ZumiTurnService::GetIceServers(network_ && network_->ForceTURNForAllWebRTC());
    config.servers = BuildIceServers(iceServers);
    if (network_) config.http_proxy = BuildProxyUri(network_->GetProxySettings(), iceServers);
    // A new peer connection gets an observer of its own: the replaced one's late callbacks
    // reach nothing.
    if (observer_) {
        observer_->Detach();
        // Kept instead of deleted: the old peer connection was given a bare pointer to this
        // observer and may still call it while something holds a reference to that connection.
        // Detached, the observer swallows such calls.
        detachedObservers_.push_back(std::move(observer_));
    }
    observer_ = std::make_unique<Observer>(this);
    auto pc = env_.createPeerConnection(config, observer_.get());
    if (!pc) return false;
    {
        std::lock_guard lock(statsMutex_);
        // A new callback with each connection, so that the getters do not show the figures of the
        // replaced connection as those of this one. DeliveredCount on it tells them whether a
        // report has come.
        statsCallback_ = zrtc::make_ref_counted<ZumiRTCStatsCollectorCallback>();
        statsCallback_->SetStatsIndex(connectionIndex_);
    }
    if (!env_.report) ZumiRTCStatsService::CreatePeerConnection(connectionIndex_, config);
    {
        std::lock_guard lock(pcMutex_);
        peerConnection_ = pc;
    }
    std::map<std::string, zrtc::DataChannelInit> definitions;
    {
        std::lock_guard lock(channelMutex_);
        // Copied, so that the library is not called with channelMutex_ held and p_AddChannel below
        // can take that lock itself.
        definitions = dataChannelDefinitions_;
    }
    for (const auto& [label, init] : definitions) {
        // The channels are made before the first offer is created, so that the offer already has a
        // data section. A channel that cannot be made is logged and passed over; the others and
        // the connection itself go on.
        auto created = pc->CreateDataChannelOrError(label, &init);
        if (!created.ok()) {
            zumiLog((ZumiFormat("WebrtcConnection failed to create dataChannel channel. %1%") % label).str(), 0);
            zumiLog("ZumiTransportWebRTC: data channel " + label + " not created: " + created.error().message(), 1);
            continue;
        }
        p_AddChannel(created.value(), true);
    }
    // One audio and one video section, in this order and both under streamId_, so the first offer
    // has room for local media that joins later. A section that cannot be added is logged and does
    // not fail the connection.
    if (mediaSectionsUpFront_) {
        zrtc::RtpTransceiverInit init;
        init.direction = zrtc::RtpTransceiverDirection::kSendRecv;
        init.stream_ids = {streamId_};
        for (auto kind : {zrtc::MEDIA_TYPE_AUDIO, zrtc::MEDIA_TYPE_VIDEO})
            if (!pc->AddTransceiver(kind, init).ok())
                zumiLog("ZumiTransportWebRTC: no sending section made up front", 0);
    }
    p_ComputeStatus();
    return true;
}

// Clears what belonged to a peer connection that is gone, on the queue or on the signaling thread.
// The observer is detached before negotiationMutex_ is taken: Detach waits for a callback in
// progress, and OnIceCandidate takes that same mutex, so the other order could lock both up.
void ZumiTransportWebRTC::p_ResetPerConnection() {
    p_DetachObserver();
    std::vector<ChannelEntry> channels;
    {
        std::lock_guard lock(channelMutex_);
        channels.swap(dataChannels_);
    }
    // The old connection's channels may still tell their closing; a copy of an entry may
    // outlive this list.
    for (auto& entry : channels) entry.observer->Detach();
    // Tracks are the connecting queue's; this may run on the signaling thread.
    p_Post([this, pc = p_Pc()] { p_ResetTracks(pc); });
    p_ClearRemoteStreams();
    // The negotiation belongs to the closed peer connection: its marks go with it, and
    // its late steps find the id changed.
    std::lock_guard lock(negotiationMutex_);
    localPendingOffer_.clear();
    localPendingOfferSessionId_.clear();
    deferredOffer_.clear();
    appliedLocalDescription_ = false;
    localSessionId_.clear();
    localSessionVersion_.clear();
    negotiatedSessionId_.clear();
    remoteSessionId_.clear();
    // Remembered, so that p_AcquireProcessOfferLock can refuse a late offer from the remote peer
    // connection that went with ours. If no remote key was known, the one remembered before stays.
    if (!remoteTransportKey_.empty()) replacedRemoteTransportKey_ = remoteTransportKey_;
    remoteTransportKey_.clear();
    remoteDescriptionApplied_ = false;
    renegotiationPending_ = false;
    offerAgain_ = false;
    // The id moves only when there is an exchange to cut off. Its callbacks then fail p_IsCurrent
    // and leave alone the marks cleared here, which a new exchange may hold by then.
    if (creatingOffer_ || processingOfferAnswer_) ++negotiationId_;
    creatingOffer_ = false;
    processingOfferAnswer_ = false;
}

void ZumiTransportWebRTC::p_ClosePeerConnection() {
    zrtc::scoped_refptr<zrtc::PeerConnectionInterface> pc;
    {
        std::lock_guard lock(pcMutex_);
        pc = peerConnection_;
        // Cleared before Close on purpose. The closed callback runs p_ComputeStatus, which then
        // finds no connection and so schedules no reconnection. The timed checks close a
        // connection that is still in peerConnection_, and there the reconnection is wanted.
        peerConnection_ = nullptr;
    }
    if (!pc) return;
    pc->Close();
    p_ResetPerConnection();
    p_ComputeStatus();
    // An ended call drops the packs that still wait for a channel. A connection that closes by
    // itself goes through p_ComputeStatus, which leaves them in place, and they go out when a
    // reliable channel of the next connection opens.
    std::lock_guard lock(pendingMutex_);
    pendingSends_.clear();
}

// Works out the transport's status from the state of the peer connection and passes it to
// p_SetStatus. It is called from the connecting queue and from the signaling thread. It is more
// than a query: a connected state sets the back-off to 0, and a closed one resets what belonged to
// the connection and may start a reconnection. Without a peer connection the status is 1.
void ZumiTransportWebRTC::p_ComputeStatus() {
    using State = zrtc::PeerConnectionInterface::PeerConnectionState;
    zrtc::scoped_refptr<zrtc::PeerConnectionInterface> pc;
    {
        std::lock_guard lock(pcMutex_);
        pc = peerConnection_;
    }
    connection_status_enum result = connection_status_enum(1);
    bool reconnect = false;
    if (pc) {
        const State state = pc->peer_connection_state();
        zumiLog((ZumiFormat("compute connection state %1% %2% isInitiator:%3% waitingInitiator:%4%") %
                 static_cast<const void*>(this) % int(state) % isInitiator_.load() % waitingInitiator_.load())
                    .str(),
                2);
        switch (state) {
            // A new connection reads connecting only when something is under way: on the
            // initiating side once an offer has been asked for (lastOfferTime_ is not 0), on the
            // other side while it waits for the initiator and has not been through an exchange
            // yet.
            case State::kNew:
                if (isInitiator_)
                    result = lastOfferTime_ != 0 ? kConnectionStatusConnecting : connection_status_enum(1);
                else
                    result = (waitingInitiator_ && !negotiatedOnce_) ? kConnectionStatusConnecting
                                                                     : connection_status_enum(1);
                break;
            // Disconnected and failed still read connecting: the connection may recover, and if it
            // does not, the ICE failure or a timed check closes it, which leads to the closed case
            // below.
            case State::kConnecting:
            case State::kDisconnected:
            case State::kFailed: result = kConnectionStatusConnecting; break;
            case State::kConnected:
                result = kConnectionStatusConnected;
                reconnectAttempts_ = 0;
                break;
            // The closed connection stays in peerConnection_; p_CreatePeerConnection sees its
            // state and puts a new one in its place. A peer whose identity was refused is not
            // tried again.
            case State::kClosed:
                p_ResetPerConnection();
                reconnect = reconnectOnClose_ && !identityRefused_;
                result = kConnectionStatusDisconnected;
                break;
            default: result = kConnectionStatusNew; break;
        }
    }
    p_SetStatus(result);
    // Only once the status has left 100: the attempt, which may run at once on the queue,
    // gives up while it reads connected.
    if (reconnect) p_ScheduleReconnect();
}

// Runs on the connecting queue. Tells the handler how the ICE connection fares, closes a
// connection that has failed, and has the status worked out anew at the end.
void ZumiTransportWebRTC::p_OnIceConnectionChange(zrtc::PeerConnectionInterface::IceConnectionState state) {
    using P = zrtc::PeerConnectionInterface;
    std::string information;
    {
        std::lock_guard lock(statsMutex_);
        // The remote candidates as the last statistics report names them, for the handler and the
        // log. Before the first report the text stays empty.
        if (statsCallback_ && statsCallback_->DeliveredCount() > 0)
            if (auto record = statsCallback_->GetStats()) information = record->GetRemoteIceCandidatesString();
    }
    auto pc = p_Pc();
    auto handler = negotiationHandler();
    // Connected is told once per spell: checking, connected, completed gives one call, and after a
    // disconnected in between, the next connected is told again.
    if (state != P::kIceConnectionConnected && state != P::kIceConnectionCompleted) iceReportedConnected_ = false;
    // Only while the current peer connection still reads failed: a late report of a replaced
    // one, or one that recovered meanwhile, must not close it.
    if (state == P::kIceConnectionFailed && pc && pc->ice_connection_state() == P::kIceConnectionFailed) {
        zumiLog("ZumiTransportWebRTC::OnIceConnectionChange() new_state = kIceConnectionFailed " + information, 0);
        if (handler) handler->OnIceConnectionFailed(information);
        // A peer that is not who its description says is not tried again: every new attempt
        // meets the same certificate.
        if (const std::string refused = pc->refused_peer_identity(); !refused.empty()) {
            identityRefused_ = true;
            if (handler) handler->OnPeerIdentityRefused(refused);
        }
        // A dead peer: the closed state resets and reconnects at once instead of waiting
        // for the 20 s or 41 s check.
        pc->Close();
    } else if (state == P::kIceConnectionConnected || state == P::kIceConnectionCompleted) {
        // A connection whose checks all end at once goes from checking to completed without
        // reading connected: it is connected all the same, and told so once.
        if (handler && !iceReportedConnected_) handler->OnIceConnectionConnected(information);
        iceReportedConnected_ = true;
    } else if (state == P::kIceConnectionDisconnected) {
        if (handler) handler->OnIceConnectionDisconnected();
    }
    std::string peer;
    if (auto ctx = GetContext()) peer = std::to_string(ctx->GetUID());
    zumiLog((ZumiFormat("WebrtcConnection::OnIceConnectionChange %1% new_ice_conn_state: %2%") % peer %
             transportWebrtcIceStateName(state))
                .str(),
            2);
    p_ComputeStatus();
}

// Records a status and tells it, first to the observers, then to the owner. A status equal to the
// present one ends here, so p_ComputeStatus can be called as often as one likes without repeating
// a report.
void ZumiTransportWebRTC::p_SetStatus(connection_status_enum status) {
    std::set<std::shared_ptr<ZumiConnectionObserverInterface>> observers;
    {
        // The comparison, the change and the calls to the observers share one lock. Two threads
        // that compute the status at the same moment therefore tell their changes in the order in
        // which they were set. The owner is told after the lock is left.
        std::lock_guard lock(observerMutex_);
        if (GetStatus() == status) return;
        SetStatus(status);
        observers = statusObservers_;
        for (const auto& o : observers) o->OnTransportConnectionStatusChange(this, status);
    }
    ZumiAutoRef<ZumiConnectionInterface> owner = ZumiAutoRef<ZumiConnectionInterface>::Adopt(GetOwner());
    if (owner) owner->TransportConnectionStatusChange(this, status);
    // A change asked for while the transport was not connected could not be offered then and is
    // offered now. With nothing pending p_RenegotiationOffer returns at once.
    if (status == kConnectionStatusConnected) p_Post([this] { p_RenegotiationOffer(); });
}

// The observers form a set, so adding one twice has no further effect. It hears of later changes;
// the present status is not told on adding.
void ZumiTransportWebRTC::AddObserver(const std::shared_ptr<ZumiConnectionObserverInterface>& observer) {
    std::lock_guard lock(observerMutex_);
    statusObservers_.insert(observer);
}

void ZumiTransportWebRTC::RemoveObserver(const std::shared_ptr<ZumiConnectionObserverInterface>& observer) {
    std::lock_guard lock(observerMutex_);
    statusObservers_.erase(observer);
}

// Plans one attempt at a time: the exchange on reconnectScheduled_ lets the first caller through,
// and further calls do nothing until that attempt has begun.
void ZumiTransportWebRTC::p_ScheduleReconnect() {
    if (disconnecting_ || reconnectScheduled_.exchange(true)) return;
    const uint32_t r = env_.random32();
    // The wait grows with the attempts made, times a random factor from 1 to 2, so that two sides
    // that lost each other do not keep trying in step. No attempt yet gives 0 ms, one gives 2000
    // to 4000 ms, three give 6000 to 12000 ms.
    const auto delay = static_cast<uint32_t>((r / 4294967295.0 + 1.0) * reconnectAttempts_.load() * 2000.0);
    p_PostAfter(delay, [this] { p_ReconnectAttempt(); });
}

// Makes a new connection and an offer on it, whichever side initiated the call, as isInitiator_ is
// not asked. The conditions are tested again because the wait may have been long: the transport
// may have been disconnected, or connected by an offer of the other side.
void ZumiTransportWebRTC::p_ReconnectAttempt() {
    // Cleared before anything else, so that the attempt can schedule its successor.
    if (!reconnectScheduled_.exchange(false)) return;
    const auto status = GetStatus();
    if (disconnecting_ || identityRefused_ || status == kConnectionStatusConnecting ||
        status == kConnectionStatusConnected)
        return;
    const uint32_t id = p_AcquireCreateOfferMark();
    if (id == 0) {
        p_ScheduleReconnect();
        return;
    }
    if (!p_CreatePeerConnection()) {
        // No peer connection: the mark goes back and the next attempt follows the back-off.
        p_ReleaseCreateOfferMark(id);
        ++reconnectAttempts_;
        p_ScheduleReconnect();
        return;
    }
    // Counted when the attempt starts, since its outcome is known much later; p_ComputeStatus sets
    // the count back to 0 once connected.
    ++reconnectAttempts_;
    p_Report("createOffer");
    // Passes false for onConnect, so the 41 s check of a first offer is not set up; the 20 s check
    // below watches this attempt instead.
    p_CreateOffer(id, false);
    p_ComputeStatus();
    p_StartReconnectCheck();
}

// Gives an attempt 20 s to connect, with one such check waiting at a time. If the transport is not
// connected by then, the connection is closed while still in peerConnection_: p_ComputeStatus sees
// the closed state, resets it and schedules the next attempt.
void ZumiTransportWebRTC::p_StartReconnectCheck() {
    if (disconnecting_ || reconnectCheckPending_.exchange(true)) return;
    p_PostAfter(20000, [this] {
        reconnectCheckPending_ = false;
        if (disconnecting_ || GetStatus() == kConnectionStatusConnected) return;
        zrtc::scoped_refptr<zrtc::PeerConnectionInterface> pc;
        {
            std::lock_guard lock(pcMutex_);
            pc = peerConnection_;
        }
        if (pc) pc->Close();
    });
}

// Claims the right to create an offer and returns the id of the new exchange, or 0 when an offer
// is being created, an exchange is under way or an offer of ours still waits for its answer.
// Whoever gets an id must see to it that the mark is released on each way out.
uint32_t ZumiTransportWebRTC::p_AcquireCreateOfferMark() {
    std::lock_guard lock(negotiationMutex_);
    if (creatingOffer_ || processingOfferAnswer_ || !localPendingOffer_.empty()) return 0;
    // 0 means refused, so a counter that wraps around to it moves on to 1.
    if (++negotiationId_ == 0) ++negotiationId_;
    creatingOffer_ = true;
    return negotiationId_;
}

// Does nothing for an outdated id: a late failure of an old offer must not free the mark that a
// newer one holds.
void ZumiTransportWebRTC::p_ReleaseCreateOfferMark(uint32_t id) {
    std::lock_guard lock(negotiationMutex_);
    if (id == negotiationId_) creatingOffer_ = false;
}

// Asks the media stack for an offer under a mark already acquired. The callbacks come on the
// signaling thread; success is handed to p_OnCreateOfferSuccess on the queue, failure gives the
// mark back. onConnect adds the check of a first offer, renegotiation makes a failed offer count
// as still to be made. Without a peer connection the mark is returned at once.
void ZumiTransportWebRTC::p_CreateOffer(uint32_t id, bool onConnect, bool renegotiation) {
    zrtc::scoped_refptr<zrtc::PeerConnectionInterface> pc;
    {
        std::lock_guard lock(pcMutex_);
        pc = peerConnection_;
    }
    if (!pc) {
        p_ReleaseCreateOfferMark(id);
        return;
    }
    TransportRef self(this);
    auto observer = zrtc::make_ref_counted<TransportWebrtcCreateObserver>(
        "offer",
        [self, id, onConnect](std::unique_ptr<zrtc::SessionDescriptionInterface> offer) {
            ZumiTransportWebRTC* t = self.get();
            if (t->disconnecting_) {
                t->p_ReleaseCreateOfferMark(id);
            } else {
                std::string sdp;
                if (offer) offer->ToString(&sdp);
                const std::string sessionId = offer ? offer->session_id() : std::string();
                t->p_Post([t, id, sdp, sessionId] { t->p_OnCreateOfferSuccess(id, sdp, sessionId); });
            }
            if (onConnect) {
                // Closes a first connection that has come to nothing. An offer asked for 41 s ago
                // and followed by no other gives more than 40000 and the connection is closed; if
                // another was asked for 10 s after it, the difference is about 31000 and the newer
                // offer keeps its time.
                t->p_PostAfter(41000, [t] {
                    zrtc::scoped_refptr<zrtc::PeerConnectionInterface> pc;
                    {
                        std::lock_guard lock(t->pcMutex_);
                        pc = t->peerConnection_;
                    }
                    const uint32_t since = t->env_.nowMs() - t->lastOfferTime_;
                    if (pc && t->lastOfferTime_ != 0 && since > 40000 && t->GetStatus() != kConnectionStatusConnected)
                        pc->Close();
                });
            }
        },
        [self, id, renegotiation] {
            ZumiTransportWebRTC* t = self.get();
            bool current;
            {
                std::lock_guard lock(t->negotiationMutex_);
                current = id == t->negotiationId_;
            }
            // The exchange was cut off by a disconnect, a reset or a newer exchange; its mark is
            // no longer ours to release.
            if (!current) return;
            if (renegotiation)
                zumiLog("[ZumiTransportWebRTC] failed to generate new offer, reset renegotiation state", 1);
            t->p_Report("createOfferOnFailure");
            t->p_ReleaseCreateOfferMark(id);
            // The change that asked for the offer is still to be told: the next chance offers again.
            if (renegotiation) t->renegotiationPending_ = true;
            // An offer of the other side that came while ours was being created was kept; with
            // ours failed it can be answered now.
            t->p_Post([t] { t->p_RetryDeferredOffer(); });
        });
    zrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
    // Asks for sections that receive audio and video even when there is no local track to send.
    options.offer_to_receive_audio = 1;
    options.offer_to_receive_video = 1;
    // Set when the offer is asked for, not when it is ready: p_ComputeStatus reads the initiating
    // side as connecting from here on, and the 41 s check measures from this moment.
    lastOfferTime_ = env_.nowMs();
    // What the connection asked for until now goes into this offer; what it still lacks
    // after the exchange it asks for again once stable. Kept, a request from before the
    // first offer (its channels and sections being made) would make a second offer of the
    // same sections as soon as the call is up.
    if (mediaSectionsUpFront_) renegotiationPending_ = false;
    // Whatever an offer gave way with goes into this one.
    offerAgain_ = false;
    pc->CreateOffer(observer.get(), options);
}

// Edits the finished offer, makes it the pending one and gives it to the handler to send. The
// offer is not applied to the peer connection here; p_ProcessAnswer does that when the answer
// comes. Until then it can be withdrawn without any rollback, which p_DropLocalOffer and
// p_AcquireProcessOfferLock rely on.
void ZumiTransportWebRTC::p_OnCreateOfferSuccess(uint32_t id, std::string sdp, std::string sessionId) {
    if (!HasPeerConnection()) {
        p_ReleaseCreateOfferMark(id);
        return;
    }
    std::shared_ptr<ZumiTransportWebrtcNegotiationHandlerInterface> handler;
    {
        std::lock_guard lock(negotiationMutex_);
        if (id != negotiationId_) {
            zumiLog((ZumiFormat("[ZumiTransportWebRTC] Discarding offer, negotiation id changed %1% current id: %2% "
                                "offer id: %3% ") %
                     connectionIndex_ % negotiationId_ % id)
                        .str(),
                    1);
            return;
        }
    }
    zrtc::SdpParseError parseError;
    // The offer came here as text and is read back to be edited. One that cannot be read still
    // goes out as it was created.
    if (auto offer = zrtc::CreateSessionDescription(zrtc::SdpType::kOffer, sdp, &parseError)) {
        MungeLocalDescription(offer.get());
        offer->ToString(&sdp);
    } else {
        zumiLog("[ZumiTransportWebRTC] the created offer does not read back, sent unedited: " + parseError.description,
                0);
    }
    {
        std::lock_guard lock(negotiationMutex_);
        // Compared a second time, because the lock was left for the editing and a disconnect or
        // reset may have moved the id meanwhile.
        if (id != negotiationId_) return;
        // The offer becomes pending and the creating mark is cleared under the same lock. Between
        // two separate steps p_AcquireCreateOfferMark would see neither and let a second offer
        // start.
        localPendingOffer_ = sdp;
        localPendingOfferSessionId_ = sessionId;
        creatingOffer_ = false;
        handler = negotiationHandler_;
    }
    p_ReportValue("createOfferOnSuccess", ZumiRTCStatsService::DescriptionValue("offer", sdp));
    if (handler) handler->HandleSdp(ZumiTransportWebrtcNegotiationHandlerInterface::kOffer, sdp);
    // An offer of the other side that was kept while ours was being created can now be weighed
    // against ours.
    p_RetryDeferredOffer();
}

void ZumiTransportWebRTC::p_RetryDeferredOffer() {
    std::string deferred;
    {
        std::lock_guard lock(negotiationMutex_);
        // Taken out of its place before the retry, so that p_RecvNegotiation can keep it again if
        // the transport is still busy. The true passed along marks it as the older one, which must
        // not push out an offer that arrived meanwhile.
        deferred.swap(deferredOffer_);
    }
    if (!deferred.empty()) p_RecvNegotiation(deferred, true);
}

void ZumiTransportWebRTC::SetNegotiationHandler(std::shared_ptr<ZumiTransportWebrtcNegotiationHandlerInterface> h) {
    std::lock_guard lock(negotiationMutex_);
    negotiationHandler_ = std::move(h);
}

void ZumiTransportWebRTC::ReleaseNegotiationHandler(
    const std::shared_ptr<ZumiTransportWebrtcNegotiationHandlerInterface>& h) {
    std::lock_guard lock(negotiationMutex_);
    // Released only by the handler that is still set: an owner that goes late does not take away
    // the handler of its successor.
    if (negotiationHandler_ == h) negotiationHandler_.reset();
}

// Only notes the channel; it is made with the next peer connection and with the ones after that.
// The same label given again replaces the earlier definition.
void ZumiTransportWebRTC::AddDataChannel(const std::string& label, const zrtc::DataChannelInit& init) {
    std::lock_guard lock(channelMutex_);
    dataChannelDefinitions_[label] = init;
}

// Later peer connections are made without data channels; the channels of the present one stay.
void ZumiTransportWebRTC::ForgoDataChannels() {
    std::lock_guard lock(channelMutex_);
    dataChannelDefinitions_.clear();
}

// Opens a channel on the present peer connection, on the connecting queue. It is not added to the
// definitions, so a connection made later comes without it, and with no connection the call has no
// effect.
void ZumiTransportWebRTC::OpenDataChannel(const std::string& label, const zrtc::DataChannelInit& init) {
    p_Post([this, label, init] {
        auto pc = p_Pc();
        if (!pc) return;
        auto created = pc->CreateDataChannelOrError(label, &init);
        if (!created.ok()) {
            zumiLog("ZumiTransportWebRTC: data channel " + label + " not opened: " + created.error().message(), 1);
            return;
        }
        zumiLog("ZumiTransportWebRTC: data channel " + label + " opened", 2);
        p_AddChannel(created.value(), true);
    });
}

void ZumiTransportWebRTC::AddDataChannelObserver(
    const std::shared_ptr<ZumiTransportWebrtcDataChannelObserverInterface>& observer) {
    std::lock_guard lock(channelMutex_);
    dataChannelObservers_.insert(observer);
}

void ZumiTransportWebRTC::Dispatch(std::function<void()> task) { p_Post(std::move(task)); }

// Puts a header of six bytes before the data: the code in two bytes and the total length, header
// included, in four, both with the high byte first. Code 0x0102 with three bytes of data gives 01
// 02 00 00 00 09 and then the three bytes. p_DeliverMessage reads it back.
std::string ZumiTransportWebRTC::Frame(uint16_t code, const uint8_t* data, int length) {
    std::string framed(size_t(length) + 6, '\0');
    const uint32_t total = uint32_t(length) + 6;
    framed[0] = char(code >> 8);
    framed[1] = char(code & 0xFF);
    framed[2] = char(total >> 24);
    framed[3] = char((total >> 16) & 0xFF);
    framed[4] = char((total >> 8) & 0xFF);
    framed[5] = char(total & 0xFF);
    if (length > 0) std::copy(data, data + length, framed.begin() + 6);
    return framed;
}

// Format 0 sends the bytes as they are, another format frames them under that number. The result
// counts the bytes queued with their header, so 10 bytes framed return 16; bad arguments or a
// transport without channels return 0.
int ZumiTransportWebRTC::Send(const uint8_t* data, int length, const ZumiSendDescriptor& descriptor) {
    if (length < 0 || (length > 0 && !data)) return 0;
    std::string message = descriptor.dataFormat == 0 ? std::string(reinterpret_cast<const char*>(data), size_t(length))
                                                     : Frame(uint16_t(descriptor.dataFormat), data, length);
    return p_QueueMessage(std::move(message), true, descriptor);
}

int ZumiTransportWebRTC::SendRaw(const uint8_t* data, int length, bool binary, const ZumiSendDescriptor& descriptor) {
    if (length < 0 || (length > 0 && !data)) return 0;
    return p_QueueMessage(std::string(reinterpret_cast<const char*>(data), size_t(length)), binary, descriptor);
}

// Copies nothing back and waits for nothing: a result above 0 says that the message was queued,
// not that it was sent. The channel is chosen later on the queue, where an unreliable message may
// still be dropped.
int ZumiTransportWebRTC::p_QueueMessage(std::string message, bool binary, const ZumiSendDescriptor& descriptor) {
    {
        std::lock_guard lock(channelMutex_);
        if (dataChannels_.empty()) return 0;
    }
    const int size = int(message.size());
    p_Post([this, buffer = zrtc::DataBuffer(std::move(message), binary), descriptor]() mutable {
        p_SendOnQueue(std::move(buffer), descriptor);
    });
    return size;
}

// Picks the channel for a message by its descriptor. Bit 0 of the flags asks for reliable
// delivery; then an open reliable channel is returned or none. Otherwise the first channel is the
// fallback and later ones that fit better replace it, so among several that fit the last one wins.
zrtc::DataChannelInterface* ZumiTransportWebRTC::p_ChooseChannel(const std::vector<ChannelEntry>& channels,
                                                                  const ZumiSendDescriptor& descriptor) {
    const bool wantReliable = (descriptor.flags & 1) != 0;
    const bool highClass = descriptor.sendClass == 0 || descriptor.sendClass == 1;
    zrtc::DataChannelInterface* chosen = nullptr;
    for (size_t i = 0; i < channels.size(); ++i) {
        const ChannelEntry& entry = channels[i];
        auto* c = entry.channel.get();
        const bool open = c->state() == zrtc::DataChannelInterface::kOpen;
        if (wantReliable) {
            // Reliable data only ever goes on an open reliable channel, and stays on the one
            // it used while that is open: the other side's channels are announced later, and
            // messages on two streams may pass each other.
            if (open && entry.reliable) {
                if (c == reliableChannel_) return c;
                chosen = c;
            }
            continue;
        }
        // wantReliable is false here, so an open unreliable channel fits, and for send classes 0
        // and 1 an open high-priority one too, reliable or not. With an open reliable channel
        // first and an open unreliable one second, the second is chosen. The first is taken in
        // whatever state it is; if it is not open, transportWebrtcSendOn refuses it.
        if (i == 0 || (open && (entry.reliable == wantReliable ||
                                (highClass && entry.priority == zrtc::Priority::kHigh))))
            chosen = c;
    }
    // Reliable messages stay on this channel while it is open. With no open reliable channel it
    // becomes null, and the next search starts afresh.
    if (wantReliable) reliableChannel_ = chosen;
    return chosen;
}

namespace {
// The buffer is handed to the channel (left as it was when the channel is not open).
bool transportWebrtcSendOn(zrtc::DataChannelInterface* channel, zrtc::DataBuffer& buffer) {
    if (!channel || channel->state() != zrtc::DataChannelInterface::kOpen) return false;
    // Read before the buffer is moved away, for the log line below. A send that fails on an open
    // channel still returns true: the message is dropped, not kept for another try, as its buffer
    // is already gone.
    const size_t size = buffer.size();
    if (!channel->SendOwned(std::move(buffer)))
        zumiLog((ZumiFormat("ZumiTransportWebRTC: send of %1% bytes on %2% failed, dropped") % size %
                 channel->label())
                    .str(),
                1);
    return true;
}
}  // namespace

// Reads the channel's fixed properties once, so that choosing a channel for a message needs only
// its state. The observer gets its reference before the last line moves the channel into the
// entry.
ZumiTransportWebRTC::ChannelEntry ZumiTransportWebRTC::p_MakeChannelEntry(
    zrtc::scoped_refptr<zrtc::DataChannelInterface> channel) {
    ChannelEntry entry;
    entry.reliable = channel->reliable();
    entry.priority = channel->priority();
    entry.observer = std::make_shared<ChannelObserver>(this, channel);
    entry.channel = std::move(channel);
    return entry;
}

// A copy whose references keep the channels alive, so that sending goes on without channelMutex_.
std::vector<ZumiTransportWebRTC::ChannelEntry> ZumiTransportWebRTC::p_Channels() {
    std::lock_guard lock(channelMutex_);
    return dataChannels_;
}

// Kept reliable data goes out first, in order, as far as an open channel takes it: a pack
// sent while the channel opens must not overtake the ones that waited for it. Connecting
// queue only, as every other send.
void ZumiTransportWebRTC::p_FlushPendingSends() { p_FlushPendingSends(p_Channels()); }

void ZumiTransportWebRTC::p_FlushPendingSends(const std::vector<ChannelEntry>& channels) {
    std::lock_guard lock(pendingMutex_);
    while (!pendingSends_.empty()) {
        PendingSend& p = pendingSends_.front();
        // Stops at the first pack that no channel takes, and does not look for a later one that
        // might go: that would change the order. The buffer is untouched in that case and stays at
        // the front.
        if (!transportWebrtcSendOn(p_ChooseChannel(channels, p.descriptor), p.buffer)) return;
        pendingSends_.pop_front();
    }
}

// Sends one message or keeps it. A reliable one waits in pendingSends_ until an open reliable
// channel exists, behind those already waiting; an unreliable one that finds its channel not open
// is dropped, since late it would be of little use.
void ZumiTransportWebRTC::p_SendOnQueue(zrtc::DataBuffer buffer, const ZumiSendDescriptor& descriptor) {
    const bool wantReliable = (descriptor.flags & 1) != 0;
    // One look at the channels serves the kept packs and this one.
    const std::vector<ChannelEntry> channels = p_Channels();
    if (wantReliable) {
        p_FlushPendingSends(channels);
        std::lock_guard lock(pendingMutex_);
        if (!pendingSends_.empty()) {
            // Still waiting for a channel: behind the kept ones.
            if (pendingSends_.size() < kMaxPendingSends) pendingSends_.push_back({std::move(buffer), descriptor});
            return;
        }
    }
    if (transportWebrtcSendOn(p_ChooseChannel(channels, descriptor), buffer) || !wantReliable) return;
    std::lock_guard lock(pendingMutex_);
    // The buffer still has its content, because transportWebrtcSendOn leaves it alone when the
    // channel is not open. With kMaxPendingSends packs waiting the new one is dropped and the
    // older ones stay.
    if (pendingSends_.size() < kMaxPendingSends) pendingSends_.push_back({std::move(buffer), descriptor});
}

size_t ZumiTransportWebRTC::PendingSendCount() {
    std::lock_guard lock(pendingMutex_);
    return pendingSends_.size();
}

void ZumiTransportWebRTC::p_OnMessage(zrtc::DataBuffer&& buffer) {
    // Handed to the serial queue, so messages are delivered in the order in which they were posted
    // and the signaling side is not held up by what the receivers do.
    p_Post([this, held = std::move(buffer)] { p_DeliverMessage(held); });
}

void ZumiTransportWebRTC::p_DeliverMessage(const zrtc::DataBuffer& buffer) {
    // Observers and the owner run outside the channel lock: they may send at once.
    std::set<std::shared_ptr<ZumiTransportWebrtcDataChannelObserverInterface>> observers;
    {
        std::lock_guard lock(channelMutex_);
        observers = dataChannelObservers_;
    }
    for (const auto& o : observers) o->OnMessage(buffer);
    ZumiAutoRef<ZumiConnectionInterface> owner = ZumiAutoRef<ZumiConnectionInterface>::Adopt(GetOwner());
    if (!owner) return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data.data());
    const size_t size = buffer.data.size();
    if (size > 6) {
        const uint16_t code = uint16_t(bytes[0] << 8 | bytes[1]);
        const uint32_t total = uint32_t(bytes[2]) << 24 | uint32_t(bytes[3]) << 16 | uint32_t(bytes[4]) << 8 | bytes[5];
        // A message counts as framed only if its length field equals its real size and the code is
        // one of the two known ones. Nine bytes with kFramePack and a length of 9 give the owner
        // three bytes and that code; anything else reaches it whole, with code 0. The data channel
        // observers get the message with its header in either case.
        if (total == size && (code == kFramePack || code == kFrameProtobuf)) {
            owner->OnReceiveData(this, bytes + 6, int(size - 6), code);
            return;
        }
    }
    owner->OnReceiveData(this, bytes, int(size), 0);
}

void ZumiTransportWebRTC::p_OnDataChannel(zrtc::scoped_refptr<zrtc::DataChannelInterface> channel) {
    zumiLog((ZumiFormat("ZumiTransportWebRTC::OnDataChannel: %1%->%2%") % channel->label() %
             transportWebrtcStateName(channel->state()))
                .str(),
            2);
    // A channel the other side opened can arrive open already (the bridge's own channel comes
    // so); the line above tells its state.
    p_AddChannel(std::move(channel), false);
}

// Enters a channel, our own or one the other side opened. The entry is made from a copy of the
// reference, so the pointer passed on at the end is still held by the parameter. The lock is left
// before that call, since p_TellChannelState takes it itself.
void ZumiTransportWebRTC::p_AddChannel(zrtc::scoped_refptr<zrtc::DataChannelInterface> channel, bool logChange) {
    ChannelEntry entry = p_MakeChannelEntry(channel);
    {
        std::lock_guard lock(channelMutex_);
        dataChannels_.push_back(std::move(entry));
    }
    // A change the channel made before it was entered here reached no one (or was dropped as
    // a stranger's): no other change follows an open, so it is told now.
    p_TellChannelState(channel.get(), logChange);
}

void ZumiTransportWebRTC::p_OnDataChannelStateChange(zrtc::DataChannelInterface* channel) {
    p_TellChannelState(channel, true);
}

// Tells the observers of a channel that has opened or closed, at most once per state. It is called
// by the channel's callback and by p_AddChannel, which may both bring the same open: the first
// sets told, and the second finds the state no further on and returns.
void ZumiTransportWebRTC::p_TellChannelState(zrtc::DataChannelInterface* channel, bool logChange) {
    // Read before the lock is taken: the channel reads its state under a lock of its own.
    const auto state = channel->state();
    std::set<std::shared_ptr<ZumiTransportWebrtcDataChannelObserverInterface>> observers;
    {
        std::lock_guard lock(channelMutex_);
        auto it = std::find_if(dataChannels_.begin(), dataChannels_.end(),
                               [channel](const ChannelEntry& entry) { return entry.channel.get() == channel; });
        // A channel not (or no longer) entered; or a change told already, by the catch-up of
        // its entry or by the callback that raced it. States only move forward.
        if (it == dataChannels_.end() || state <= it->told) return;
        it->told = state;
        observers = dataChannelObservers_;
    }
    const std::string label = channel->label();
    if (logChange) {
        std::string peer;
        if (auto ctx = GetContext()) peer = std::to_string(ctx->GetUID());
        zumiLog((ZumiFormat("ZumiTransportWebRTC::OnDataChannelStateChange: %1% %2% -> %3%") % peer % label %
                 transportWebrtcStateName(state))
                    .str(),
                2);
    }
    if (state == zrtc::DataChannelInterface::kOpen) {
        // Posted before the observers hear of the opening. What they send in response is posted
        // behind it, so the packs that waited for the channel leave first.
        p_Post([this] { p_FlushPendingSends(); });
        for (const auto& o : observers) o->OnDataChannelConnected(label);
    } else if (state == zrtc::DataChannelInterface::kClosed) {
        for (const auto& o : observers) o->OnDataChannelDisconnected(label);
    }
}

std::optional<std::pair<double, double>> ZumiTransportWebRTC::GetBandwidthAverages() {
    // The report already held: the statistics tick must not ask the engine for a new one.
    const std::shared_ptr<ZumiWebRTCStats> stats = GetStats(false);
    // No peer connection, or no report so far. The pair below holds the incoming estimate first,
    // then the outgoing one.
    if (!stats) return std::nullopt;
    return std::make_pair(stats->GetAvailableIncomingBitrate(), stats->GetAvailableOutgoingBitrate());
}

// Returns the last report at hand without waiting. With refresh it also asks for a new one, which
// arrives later and is seen by a later call.
std::shared_ptr<ZumiWebRTCStats> ZumiTransportWebRTC::GetStats(bool refresh) {
    if (!HasPeerConnection()) return {};
    std::shared_ptr<ZumiWebRTCStats> result;
    {
        std::lock_guard lock(statsMutex_);
        if (statsCallback_) result = statsCallback_->GetStats();
        const uint32_t now = env_.nowMs();
        // At most one request in 500 ms, the first one regardless of the time. The unsigned
        // difference stays right when the millisecond counter wraps: from 4294967000 to 100 it
        // gives 396.
        if (refresh && (!statsRequested_ || uint32_t(now - lastStatsRequestTime_) > 500)) {
            statsRequested_ = true;
            lastStatsRequestTime_ = now;
            p_Post([this] {
                zrtc::scoped_refptr<zrtc::PeerConnectionInterface> pc;
                zrtc::scoped_refptr<ZumiRTCStatsCollectorCallback> callback;
                {
                    std::lock_guard lock(pcMutex_);
                    pc = peerConnection_;
                }
                {
                    std::lock_guard lock(statsMutex_);
                    callback = statsCallback_;
                }
                if (pc && callback) pc->GetStats(callback.get());
            });
        }
    }
    return result;
}

namespace {
std::shared_ptr<ZumiWebRTCStats> transportWebrtcRecord(std::recursive_mutex& m,
                                                       const zrtc::scoped_refptr<ZumiRTCStatsCollectorCallback>& cb) {
    // The callback is passed by reference and read under this lock, because p_CreatePeerConnection
    // replaces it under the same one. Before the first delivered report the result is empty, and
    // the getters below answer 0 or plain "WebRTC".
    std::lock_guard lock(m);
    if (!cb || cb->DeliveredCount() == 0) return {};
    return cb->GetStats();
}
}  // namespace

int ZumiTransportWebRTC::GetBytesSent() {
    auto s = transportWebrtcRecord(statsMutex_, statsCallback_);
    return s ? int(uint32_t(s->GetTotalSentBytes())) : 0;
}

int ZumiTransportWebRTC::GetBytesReceived() {
    auto s = transportWebrtcRecord(statsMutex_, statsCallback_);
    return s ? int(uint32_t(s->GetTotalReceivedBytes())) : 0;
}

// Audio and video together, turned from kilobits into bytes per second: 1024 / 8 is 128, so 100
// kbit/s gives 12800.
int ZumiTransportWebRTC::GetSendRate() {
    auto s = transportWebrtcRecord(statsMutex_, statsCallback_);
    return s ? (s->GetAudioSentKbps() + s->GetVideoSentKbps()) * 128 : 0;
}

int ZumiTransportWebRTC::GetReceiveRate() {
    auto s = transportWebrtcRecord(statsMutex_, statsCallback_);
    return s ? (s->GetAudioReceivedKbps() + s->GetVideoReceivedKbps()) * 128 : 0;
}

std::string ZumiTransportWebRTC::GetDescription() {
    auto s = transportWebrtcRecord(statsMutex_, statsCallback_);
    if (!s) return "WebRTC";
    std::string local = s->GetLocalIceCandidateIP() + ":" + std::to_string(s->GetLocalIceCandidatePort()) + " " +
                        s->GetLocalIceCandidateProtocol() + " " + s->GetLocalIceCandidateType();
    const std::string relay = s->GetLocalIceCandidateRelayProtocol();
    if (!relay.empty()) local += "(" + relay + ")";
    std::string remote = s->GetRemoteIceCandidateIP() + ":" + std::to_string(s->GetRemoteIceCandidatePort()) + " " +
                         s->GetRemoteIceCandidateProtocol() + " " + s->GetRemoteIceCandidateType();
    // The digits of the remote part are masked, those of the port too: port 3478 reads as four
    // asterisks. The candidate type and protocol remain readable.
    for (char& c : remote)
        if (c >= '0' && c <= '9') c = '*';
    return "WebRTC local " + local + " remote " + remote;
}

// Turns the service's list into what the media stack takes, one URL per server. Entries that
// cannot be used are left out, so the result may be shorter than the list or empty.
std::vector<zrtc::PeerConnectionInterface::IceServer> ZumiTransportWebRTC::BuildIceServers(
    const std::vector<ZumiIceServer>& servers) {
    std::vector<zrtc::PeerConnectionInterface::IceServer> out;
    for (const auto& s : servers) {
        // A relay needs both a user name and a password, and without them it is passed over; a
        // STUN server needs neither.
        if (s.type != "stun" && (s.username.empty() || s.password.empty())) continue;
        const std::string host = s.UriHost();
        if (host.empty()) {
            zumiLog((ZumiFormat("WebrtcConnection: ICE server of type %1% with an unusable host ignored") % s.type).str(),
                    1);
            continue;
        }
        // Type turn with port 3478 and transport udp gives turn:HOST:3478?transport=udp.
        std::string url = s.type + ":" + host + ":" + std::to_string(s.port);
        // Only TURN URIs take a transport (RFC 7065); a STUN URI with one is not one (RFC 7064).
        if (!s.transport.empty() && (s.type == "turn" || s.type == "turns")) url += "?transport=" + s.transport;
        zrtc::PeerConnectionInterface::IceServer server;
        server.urls = {url};
        server.username = s.username;
        server.password = s.password;
        zumiLog((ZumiFormat("WebrtcConnection Add turnServer %1% username: %2%") % url %
                 (s.username.empty() ? std::string() : zumiLogPseudonymize(s.username)))
                    .str(),
                2);
        out.push_back(std::move(server));
    }
    return out;
}

namespace {
std::string transportWebrtcPercent(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because bytes from 0x80 up would otherwise be negative, both for isalnum and as an
    // index into the digits. A ':' becomes %3A and an '@' becomes %40, so neither in a name or
    // password can be taken for a separator of the URI.
    for (unsigned char ch : text) {
        if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += char(ch);
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}
}  // namespace

std::string ZumiTransportWebRTC::BuildProxyUri(const ZumiNetworkProxySettings& proxy) {
    // No proxy host gives an empty URI, which leaves the connection without a proxy.
    if (proxy.host.empty()) return {};
    std::string uri = "http://";
    if (!proxy.username.empty())
        uri += transportWebrtcPercent(proxy.username) + ":" + transportWebrtcPercent(proxy.password) + "@";
    return uri + proxy.host + ":" + std::to_string(proxy.port);
}

std::string ZumiTransportWebRTC::BuildProxyUri(const ZumiNetworkProxySettings& proxy,
                                               const std::vector<ZumiIceServer>& servers) {
    // The media stack has one proxy for all its relays: it is left out only when none of them
    // is to be reached through it.
    if (!proxy.bypass.empty()) {
        // Two TURN servers of which one is bypassed keep the proxy for both. STUN servers do not
        // count here, and a list without TURN servers keeps the proxy as well, which is what
        // anyRelay is for.
        bool anyRelay = false, allBypassed = true;
        for (const ZumiIceServer& s : servers) {
            if (s.type != "turn" && s.type != "turns") continue;
            anyRelay = true;
            if (!BypassMatches(proxy.bypass, AsciiLower(s.host), s.port)) allBypassed = false;
        }
        if (anyRelay && allBypassed) {
            zumiLog("WebrtcConnection: every TURN server is in the proxy's bypass list; no proxy for them", 2);
            return {};
        }
    }
    return BuildProxyUri(proxy);
}

std::map<std::string, zrtc::DataChannelInit> ZumiTransportWebRTC::DataChannelDefinitions() {
    std::lock_guard lock(channelMutex_);
    return dataChannelDefinitions_;
}

// ---- Negotiation ----

namespace {

// The counterpart of TransportWebrtcCreateObserver for applying a description. The session id and
// version serve the log lines only; what happens next is in the two closures.
class TransportWebrtcSetObserver : public zrtc::SetSessionDescriptionObserver {
public:
    TransportWebrtcSetObserver(std::string sessionId, std::string version, std::function<void()> ok,
                               std::function<void()> failed)
        : sessionId_(std::move(sessionId)), version_(std::move(version)), ok_(std::move(ok)), failed_(std::move(failed)) {}
    void OnSuccess() override {
        zumiLog((ZumiFormat("Set session description success. session_id:%1% session_version:%2%") % sessionId_ %
                 version_)
                    .str(),
                2);
        ok_();
    }
    void OnFailure(zrtc::RTCError error) override {
        zumiLog((ZumiFormat("Set session description fail. session_id:%1% session_version:%2% reason:%3%") %
                 sessionId_ % version_ % error.message())
                    .str(),
                1);
        failed_();
    }

private:
    std::string sessionId_, version_;
    std::function<void()> ok_, failed_;
};

}  // namespace

// Returns a counted reference, so the connection stays alive for the caller even if
// peerConnection_ is replaced meanwhile. Steps that run later compare it with the connection they
// began on.
zrtc::scoped_refptr<zrtc::PeerConnectionInterface> ZumiTransportWebRTC::p_Pc() {
    std::lock_guard lock(pcMutex_);
    return peerConnection_;
}

// Says whether the exchange that got this id is still the one under way. The id moves on with a
// disconnect, with the reset of a connection in the middle of an exchange, and whenever a new
// offer or answer is taken up.
bool ZumiTransportWebRTC::p_IsCurrent(uint32_t id) {
    std::lock_guard lock(negotiationMutex_);
    return id == negotiationId_;
}

bool ZumiTransportWebRTC::HasNegotiationMark() {
    std::lock_guard lock(negotiationMutex_);
    return creatingOffer_ || processingOfferAnswer_;
}

// Stricter than p_MayOfferNow: besides no exchange and no pending offer, there must be no offer
// kept for later and no change still waiting to be offered.
bool ZumiTransportWebRTC::IsNegotiationIdle() {
    std::lock_guard lock(negotiationMutex_);
    return !creatingOffer_ && !processingOfferAnswer_ && localPendingOffer_.empty() && deferredOffer_.empty() &&
           !renegotiationPending_ && !offerAgain_;
}

// Asks the condition of p_AcquireCreateOfferMark without taking the mark, so the answer can be
// outdated by the time it is used.
bool ZumiTransportWebRTC::p_MayOfferNow() {
    std::lock_guard lock(negotiationMutex_);
    return !creatingOffer_ && !processingOfferAnswer_ && localPendingOffer_.empty();
}

bool ZumiTransportWebRTC::IsLocalPendingOffer(const std::string& sdp) {
    std::lock_guard lock(negotiationMutex_);
    return !localPendingOffer_.empty() && localPendingOffer_ == sdp;
}

bool ZumiTransportWebRTC::AbandonLocalOffer(const std::string& sdp) { return p_DropLocalOffer(sdp, false); }

bool ZumiTransportWebRTC::PostponeLocalOffer(const std::string& sdp) { return p_DropLocalOffer(sdp, true); }

// Withdraws our pending offer, with again set so that it is made anew later. The caller names the
// offer by its text: if it has been answered, replaced or dropped in the meantime the texts differ
// and the result is false.
bool ZumiTransportWebRTC::p_DropLocalOffer(const std::string& sdp, bool again) {
    {
        std::lock_guard lock(negotiationMutex_);
        if (localPendingOffer_.empty() || localPendingOffer_ != sdp) return false;
        // Never applied: the peer connection is still where it was before the offer.
        localPendingOffer_.clear();
        localPendingOfferSessionId_.clear();
        if (again) offerAgain_ = true;
    }
    zumiLog((ZumiFormat(again ? "[ZumiTransportWebRTC] %1% local offer put off, made again after the exchange under way"
                              : "[ZumiTransportWebRTC] %1% local offer withdrawn, nothing of it applied") %
             connectionIndex_)
                .str(),
            2);
    // With our offer out of the way, an offer of the other side that was kept can be answered.
    p_Post([this] { p_RetryDeferredOffer(); });
    // Put off just as the exchange it gave way to ended, no end of an exchange makes it again:
    // asked for as the media stack asks, after a moment (a signalling that keeps refusing
    // then gets an offer twice a second, not a loop).
    if (again)
        p_PostAfter(500, [this] {
            // If an exchange ended within the 500 ms and made the offer again, p_CreateOffer has
            // cleared offerAgain_ and nothing more is done.
            if (offerAgain_ && p_MayOfferNow()) p_RenegotiationOffer();
        });
    return true;
}

// Decides between two crossing offers by their session ids: true means that ours stands and the
// received one is discarded. The ids are compared as texts, so "9" ranks above "10"; that does no
// harm, since both sides compare the same two texts and come to opposite results. Equal ids give
// false here.
bool ZumiTransportWebRTC::IsImpolitePeerBySessionId(const std::string& r) {
    std::lock_guard lock(negotiationMutex_);
    if (localPendingOffer_.empty()) return false;
    const std::string& s = localPendingOfferSessionId_;
    if (s < r) return false;
    if (r < s) {
        zumiLog((ZumiFormat("[webrtc] Acting as Impolite peer as received an offer which has lower session id. "
                            "discarding offer. current offer session id: %1%. recv session id: %2%") %
                 s % r)
                    .str(),
                1);
        return true;
    }
    zumiLog("[webrtc] received an offer with same last offer session id. Both side should recreate peer connection "
            "object again to resolve this.",
            0);
    return false;
}

// Decides crossing offers by user id: with own id 7 and peer id 5 ours stands, and on the other
// side 5 against 7 gives way. Once a local description has been applied the result is true without
// looking at the ids. p_AcquireProcessOfferLock calls this with negotiationMutex_ held, so that
// mutex has to stay recursive.
bool ZumiTransportWebRTC::IsImpolitePeer() {
    std::lock_guard lock(negotiationMutex_);
    if (localPendingOffer_.empty()) return false;
    if (appliedLocalDescription_) return true;
    const uint64_t l = ZumiNetOwnUID();
    uint64_t p = 0;
    if (auto ctx = GetContext()) p = ctx->GetUID();
    if (l > p) {
        zumiLog((ZumiFormat("[webrtc] Acting as Impolite peer as received an offer which has lower insignia id. "
                            "discarding offer. current offer session id: %1%. recv session id: %2%") %
                 l % p)
                    .str(),
                1);
        return true;
    }
    if (l == p) zumiLog("[webrtc] unable to decide impolite peer", 0);
    return false;
}

// The same question without a pending offer: it needs a peer connection, impoliteMark_ settles it
// in advance, and otherwise the larger user id is the impolite one.
bool ZumiTransportWebRTC::IsImpolitePeerByIdentity() {
    if (!HasPeerConnection()) return false;
    if (impoliteMark_) return true;
    const uint64_t local = ZumiNetOwnUID();
    uint64_t remote = 0;
    if (auto ctx = GetContext()) remote = ctx->GetUID();
    if (remote < local) return true;
    if (remote == local) zumiLog("[webrtc] unable to decide impolite peer", 0);
    return false;
}

// Decides whether a received offer is taken up; returns the id of the new exchange, or 0. In
// order: an offer from a remote connection already replaced is refused; one that comes during an
// exchange is kept or refused; one that crosses our pending offer is weighed against it. An offer
// that passes takes the processing mark and drops our pending offer, all under one lock.
uint32_t ZumiTransportWebRTC::p_AcquireProcessOfferLock(const std::string& offerSessionId,
                                                        const std::string& offerSdp, const std::string& message,
                                                        bool retried, bool keep) {
    std::lock_guard lock(negotiationMutex_);
    const std::string key = TransportKey(offerSdp);
    if (!key.empty() && key == replacedRemoteTransportKey_ && key != remoteTransportKey_) {
        // A late offer of the other side's peer connection that ours has replaced: answered
        // here, its old peer connection would get an answer it cannot follow. Our own new
        // offer reaches the other side instead.
        zumiLog("[ZumiTransportWebRTC] refusing an offer of the peer connection we replaced ours for", 1);
        return 0;
    }
    if (processingOfferAnswer_ || creatingOffer_) {
        std::string peer;
        if (auto ctx = GetContext()) peer = std::to_string(ctx->GetUID());
        zumiLog((ZumiFormat("[ZumiTransportWebRTC] %1% In middle of processing offer / answer") % peer).str(), 0);
        if (!keep) {
            zumiLog("[ZumiTransportWebRTC] offer refused, not kept: its sender hands it over again", 1);
            return 0;
        }
        // Kept while the mark is still seen under this lock: whoever ends the offer or the
        // exchange releases the mark under it too and retries afterwards. Kept after the lock
        // was left, the offer could miss a retry that ran in between and wait for good.
        // A kept offer on its retry, kept again, leaves alone one that came meanwhile: that
        // one is the other side's newer offer, and answering the older in its place would
        // leave the newer pending on the other side for good, blocking every later offer.
        if (!retried || deferredOffer_.empty()) deferredOffer_ = message;
        return 0;
    }
    // An offer of a new peer connection of the other side wins over ours, which was made
    // for the peer connection it replaced.
    const bool fromNewPeerConnection = !key.empty() && !remoteTransportKey_.empty() && key != remoteTransportKey_;
    if (!localPendingOffer_.empty() && !fromNewPeerConnection && !yieldToNextOffer_) {
        // Equal user ids would make both sides answer, and after a first exchange both
        // would refuse: the session ids decide there.
        uint64_t p = 0;
        if (auto ctx = GetContext()) p = ctx->GetUID();
        // After a first exchange, or when the user ids are equal, the session ids decide;
        // otherwise the user ids do. Both sides have to arrive at the same rule, or both would
        // answer or both refuse.
        const bool bySession = appliedLocalDescription_ || ZumiNetOwnUID() == p;
        if (bySession && offerSessionId == localPendingOfferSessionId_) {
            // Equal session ids (the media stack may number both sides alike): the texts
            // differ in their ICE credentials and fingerprints, so they decide alike on both.
            IsImpolitePeerBySessionId(offerSessionId);
            // The larger text stands. Each side compares its own offer with the other's, so of two
            // different texts exactly one gives way.
            if (localPendingOffer_ > offerSdp) return 0;
        } else if (bySession ? IsImpolitePeerBySessionId(offerSessionId) : IsImpolitePeer()) {
            return 0;
        }
    }
    // Serves for one offer: the next crossing is weighed in the usual way again.
    yieldToNextOffer_ = false;
    if (!retried && !deferredOffer_.empty()) {
        // Kept from before this one came: the other side has offered since, so the kept one
        // is stale. Answered after this one, it would take our remote description back.
        zumiLog("[ZumiTransportWebRTC] a kept offer gives way to the newer one of the same side", 2);
        deferredOffer_.clear();
    }
    const bool dropped = !localPendingOffer_.empty();
    if (dropped) {
        localPendingOffer_.clear();
        localPendingOfferSessionId_.clear();
        // Our dropped offer has to be made again after this exchange. Two flags, because
        // p_ProcessOffer clears renegotiationPending_ when the media sections are made up front,
        // while offerAgain_ lasts until the next offer of ours.
        renegotiationPending_ = true;
        offerAgain_ = true;
    }
    if (++negotiationId_ == 0) ++negotiationId_;
    processingOfferAnswer_ = true;
    zumiLog((ZumiFormat("[ZumiTransportWebRTC] p_AcquireProcessOfferLock negotiation id: %1% dropped pending offer: %2%") %
             negotiationId_ % (dropped ? 1 : 0))
                .str(),
            2);
    return negotiationId_;
}

// False does not always mean that the message is lost: an offer that comes in the middle of an
// exchange is kept and taken up when that one ends.
bool ZumiTransportWebRTC::OnRecvNegotiation(const std::string& text) { return p_RecvNegotiation(text, false); }

// For callers that still hold the message and can hand it over again: a busy transport refuses the
// offer and keeps no copy, so the same offer is not handled twice.
bool ZumiTransportWebRTC::OnRecvNegotiationOrRefuse(const std::string& text) {
    return p_RecvNegotiation(text, false, false);
}

// Reads a message from the other side and takes it up if it is an offer or an answer that fits the
// present state. The decision and the mark are made here on the calling thread, the processing
// follows on the queue. True means that an exchange was started.
bool ZumiTransportWebRTC::p_RecvNegotiation(const std::string& text, bool retried, bool keep) {
    zrtc::NegotiationMessage message = zrtc::ReadNegotiationMessage(text);
    using Fault = zrtc::NegotiationMessage::Fault;
    switch (message.fault) {
        case Fault::None: break;
        case Fault::NotJson:
            zumiLog((ZumiFormat("WebrtcConnection::OnRecvNegotiation failed to parse SDP %1%, error %2%") %
                     text.substr(0, 512) % message.detail)
                        .str(),
                    0);
            return false;
        case Fault::NotAnObject:
            zumiLog((ZumiFormat("WebrtcConnection::invalid SDP %1%") % text).str(), 0);
            return false;
        case Fault::NoSdp:
            zumiLog("Can't parse received session description message.", 0);
            return false;
        case Fault::UnreadableSdp:
            zumiLog("Can't parse received session description message. SdpParseError: " + message.detail, 0);
            return false;
    }
    const std::string& sdp = message.sdp;
    // Shared instead of unique, because the tasks are std::function objects and their captures
    // must be copyable.
    std::shared_ptr<zrtc::SessionDescriptionInterface> desc = std::move(message.description);
    switch (desc->GetType()) {
        case zrtc::SdpType::kOffer: {
            // Crossing an offer still being created, or an exchange under way: it is weighed
            // again once ours exists or the exchange has ended. Dropped, it would never be
            // answered and its sender's offer would stay pending for good, blocking every
            // later offer of that side.
            const uint32_t id = p_AcquireProcessOfferLock(desc->session_id(), sdp, text, retried, keep);
            if (id == 0) return false;
            p_Post([this, id, desc] { p_ProcessOffer(id, desc); });
            return true;
        }
        case zrtc::SdpType::kPrAnswer:
            zumiLog("[ZumiTransportWebRTC] does not support SDP PR answer currently.", 1);
            return false;
        case zrtc::SdpType::kRollback:
            zumiLog("[ZumiTransportWebRTC] does not support SDP Rollback currently.", 1);
            return false;
        case zrtc::SdpType::kAnswer: {
            uint32_t id;
            {
                std::lock_guard lock(negotiationMutex_);
                // An answer counts only while an offer of ours is pending and nothing else is
                // under way; a second copy of an answer finds the mark set or the offer gone.
                if (processingOfferAnswer_ || creatingOffer_ || localPendingOffer_.empty()) return false;
                const std::string answered = AnsweredOffer(sdp);
                // An answer that names its offer must name the pending one. One without the mark
                // line is accepted, since it cannot be checked this way.
                if (!answered.empty() && answered != OfferIdentity(localPendingOffer_)) {
                    zumiLog("[ZumiTransportWebRTC] ignoring an answer to an offer that is no longer pending", 1);
                    return false;
                }
                if (++negotiationId_ == 0) ++negotiationId_;
                // localPendingOffer_ stays as it is for now: p_ProcessAnswer reads the offer from
                // there to apply it.
                processingOfferAnswer_ = true;
                id = negotiationId_;
            }
            p_Post([this, id, desc] { p_ProcessAnswer(id, desc); });
            return true;
        }
    }
    return false;
}

void ZumiTransportWebRTC::p_ReleaseProcessingMark(uint32_t id) {
    std::lock_guard lock(negotiationMutex_);
    if (id == negotiationId_) processingOfferAnswer_ = false;
}

// A failed exchange: the mark goes back, the completion runs, and the peer connection is
// closed (the media stack keeps the half-applied state and would refuse the next offer);
// reconnection takes over.
void ZumiTransportWebRTC::p_FailExchange(uint32_t id, zrtc::PeerConnectionInterface* usedPc) {
    // A failure reported late must not end the exchange that has followed or close its connection.
    if (!p_IsCurrent(id)) return;
    auto pc = p_Pc();
    p_ReleaseProcessingMark(id);
    p_Complete();
    // Compared by pointer: if the connection the exchange ran on has been replaced, the new one is
    // left open. The handler and the tracks have been served by now, so they hear the end of the
    // exchange before the closing changes the status.
    if (pc && pc.get() == usedPc) pc->Close();
}

// Runs at the end of an exchange, whether it succeeded or failed, after the processing mark has
// been released.
void ZumiTransportWebRTC::p_Complete() {
    if (auto handler = negotiationHandler()) handler->OnProcessOfferAnswerComplete();
    // Local media joins a peer connection only after its first exchange, and a track that
    // came while this one was under way once it has ended.
    p_AttachPendingTracks();
    p_AttachTracksAwaitingExchange();
    p_ReportTracksOnReceiveOnlySections();
    negotiatedOnce_ = true;
    // Posted, so it comes after the caller's own p_RenegotiationOffer. If that starts an offer,
    // the kept one is kept again and weighed once ours exists.
    p_Post([this] { p_RetryDeferredOffer(); });
}

namespace {
constexpr char kTransportWebrtcAnswerTo[] = "a=x-zumi-answer-to:";

// The rest of the first line that starts with prefix.
std::string transportWebrtcLineValue(const std::string& sdp, const std::string& prefix) {
    // The prefix must stand at the start of the text or right after a line break, so the same
    // letters in the middle of a line do not match. The value ends before the next CR or LF, or at
    // the end of the text.
    size_t start = prefix.size();
    if (sdp.compare(0, prefix.size(), prefix) != 0) {
        const size_t at = sdp.find("\n" + prefix);
        if (at == std::string::npos) return {};
        start += at + 1;
    }
    return sdp.substr(start, sdp.find_first_of("\r\n", start) - start);
}
}  // namespace

// Names the peer connection that a description comes from, by its first ICE user fragment and its
// first DTLS fingerprint, for example "a1B2 sha-256 AA:BB". A key that differs from the recorded
// one is read as a new peer connection; an empty key, with both lines missing, is not compared.
std::string ZumiTransportWebRTC::TransportKey(const std::string& sdp) {
    const std::string ufrag = transportWebrtcLineValue(sdp, "a=ice-ufrag:"),
                      fingerprint = transportWebrtcLineValue(sdp, "a=fingerprint:");
    return ufrag.empty() && fingerprint.empty() ? std::string() : ufrag + " " + fingerprint;
}

std::string ZumiTransportWebRTC::OfferIdentity(const std::string& sdp) {
    // Session id and version of the origin line, then the transport key.
    std::string origin = transportWebrtcLineValue(sdp, "o=");
    std::string idAndVersion;
    const size_t first = origin.find(' ');
    if (first != std::string::npos) {
        const size_t second = origin.find(' ', first + 1);
        const size_t third = second == std::string::npos ? second : origin.find(' ', second + 1);
        // The origin line holds a name, the session id and the version before the rest. For "-
        // 4611 2 IN" the spaces are at 1, 6 and 8, so six characters from position 2 give "4611
        // 2".
        idAndVersion = origin.substr(first + 1, third == std::string::npos ? std::string::npos : third - first - 1);
    }
    const std::string key = TransportKey(sdp);
    return idAndVersion.empty() && key.empty() ? std::string() : idAndVersion + " " + key;
}

// The answer as sent names the offer it answers: after a Disconnect and Connect the other
// side's answer to the stale offer reaches us while the new one is pending, and both carry
// only the answering side's own credentials. A session-level line, which the media stacks
// ignore.
std::string ZumiTransportWebRTC::MarkAnswer(const std::string& answerSdp, const std::string& offerSdp) {
    const std::string identity = OfferIdentity(offerSdp);
    // An offer without origin, fragment and fingerprint cannot be named, and the answer goes out
    // unmarked.
    if (identity.empty()) return answerSdp;
    const std::string line = std::string(kTransportWebrtcAnswerTo) + identity + "\r\n";
    const size_t media = answerSdp.find("\nm=");
    if (media == std::string::npos) return answerSdp + line;
    // The mark goes before the first media section, which makes it a session-level line; the
    // position after the line break keeps the lines whole. An answer without media sections gets
    // it at the end.
    return answerSdp.substr(0, media + 1) + line + answerSdp.substr(media + 1);
}

std::string ZumiTransportWebRTC::AnsweredOffer(const std::string& answerSdp) {
    return transportWebrtcLineValue(answerSdp, kTransportWebrtcAnswerTo);
}

// True when the offer's transport key differs from the one recorded at the last completed
// exchange. Before a first exchange nothing is recorded, and the offer is answered on the
// connection that exists.
bool ZumiTransportWebRTC::p_OfferNeedsNewPeerConnection(const std::string& offerSdp) {
    if (!p_Pc()) return false;
    std::lock_guard lock(negotiationMutex_);
    const std::string key = TransportKey(offerSdp);
    return !key.empty() && !remoteTransportKey_.empty() && key != remoteTransportKey_;
}

// The other side made a new peer connection (its offer brings new ICE credentials and a new
// DTLS certificate). The media stack restarts neither ICE nor DTLS in place: answered on the
// old peer connection, both ends report connected while no data channel reaches the other.
// Ours goes, quietly (no reconnection of our own), and the offer is answered on a new one.
void ZumiTransportWebRTC::p_DropPeerConnectionForOffer() {
    zumiLog("[ZumiTransportWebRTC] the offer comes from a new peer connection of the other side: ours is replaced "
            "before answering",
            1);
    zrtc::scoped_refptr<zrtc::PeerConnectionInterface> old;
    {
        std::lock_guard lock(pcMutex_);
        // Taken out before it is closed. The closed callback then finds no connection in
        // p_ComputeStatus, so it neither schedules a reconnection nor runs p_ResetPerConnection,
        // which would clear the mark of the exchange that is answering this offer.
        old = std::move(peerConnection_);
        peerConnection_ = nullptr;
    }
    std::vector<ChannelEntry> channels;
    {
        std::lock_guard lock(channelMutex_);
        channels.swap(dataChannels_);
    }
    for (auto& entry : channels) entry.observer->Detach();
    {
        // The exchange under way keeps its mark: only what belonged to the old connection goes.
        std::lock_guard lock(negotiationMutex_);
        localPendingOffer_.clear();
        localPendingOfferSessionId_.clear();
        appliedLocalDescription_ = false;
        localSessionId_.clear();
        localSessionVersion_.clear();
        negotiatedSessionId_.clear();
        remoteSessionId_.clear();
        // From now on a late offer of the remote connection we have just left is recognised and
        // refused.
        replacedRemoteTransportKey_ = remoteTransportKey_;
        remoteTransportKey_.clear();
        remoteDescriptionApplied_ = false;
    }
    // The tracks go to the new peer connection after its first exchange.
    p_ResetTracks(old);
    p_ClearRemoteStreams();
    // Closed last, after the channels are detached and the tracks and streams taken off it.
    if (old) old->Close();
}

// Answers an offer in steps that follow one another through callbacks: apply it as the remote
// description, create an answer, edit it on the queue, apply that as the local description, then
// send it. The id is compared again along the way, and a failing step ends in p_FailExchange with
// the connection the exchange began on.
void ZumiTransportWebRTC::p_ProcessOffer(uint32_t id, std::shared_ptr<zrtc::SessionDescriptionInterface> offer) {
    if (!p_IsCurrent(id)) return;
    const std::string offerSessionId = offer->session_id();
    std::string offerSdp;
    offer->ToString(&offerSdp);
    if (p_OfferNeedsNewPeerConnection(offerSdp)) p_DropPeerConnectionForOffer();
    // No connection, no answer: the mark goes back and the exchange is completed, so that a kept
    // offer or a waiting handler is not stuck behind it.
    if (!p_CreatePeerConnection()) {
        p_ReleaseProcessingMark(id);
        p_Complete();
        return;
    }
    auto pc = p_Pc();
    pc->ClearStatsCache();
    p_ReportValue("setRemoteDescription", ZumiRTCStatsService::DescriptionValue("offer", offerSdp));
    // As for an offer of ours: the answer covers what was asked for, and what it cannot
    // (a section the other side did not offer) is asked for again once stable.
    if (mediaSectionsUpFront_) renegotiationPending_ = false;
    TransportRef self(this);
    // The steps go on with the connection they began on. Fetched anew from peerConnection_ in a
    // later callback, it could be another one that never saw this offer.
    zrtc::scoped_refptr<zrtc::PeerConnectionInterface> usedPc = pc;
    auto onRemoteSet = [self, id, usedPc, offerSessionId, offerSdp] {
        ZumiTransportWebRTC* t = self.get();
        t->p_Report("setRemoteDescriptionOnSuccess");
        t->p_Report("createAnswer");
        auto answerObserver = zrtc::make_ref_counted<TransportWebrtcCreateObserver>(
            "answer",
            [self, id, usedPc, offerSessionId, offerSdp](std::unique_ptr<zrtc::SessionDescriptionInterface> answer) {
                ZumiTransportWebRTC* t = self.get();
                // An outdated answer is simply let go, because the mark belongs to another
                // exchange by now. A success without a description counts as a failure.
                if (!answer || !t->p_IsCurrent(id)) {
                    if (!answer) t->p_Post([t, id, usedPc] { t->p_FailExchange(id, usedPc.get()); });
                    return;
                }
                // Edited on the connecting queue, where the tracks and their records change.
                std::shared_ptr<zrtc::SessionDescriptionInterface> held(std::move(answer));
                t->p_Post([t, id, usedPc, held, offerSessionId, offerSdp] {
                    t->p_OnCreateAnswerSuccess(id, usedPc, held, offerSessionId, offerSdp);
                });
            },
            [self, id, usedPc] {
                ZumiTransportWebRTC* t = self.get();
                t->p_Report("createAnswerOnFailure");
                t->p_Post([t, id, usedPc] { t->p_FailExchange(id, usedPc.get()); });
            });
        zrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
        options.offer_to_receive_audio = 1;
        options.offer_to_receive_video = 1;
        usedPc->CreateAnswer(answerObserver.get(), options);
    };
    auto setRemote = zrtc::make_ref_counted<TransportWebrtcSetObserver>(
        offerSessionId, offer->session_version(), onRemoteSet, [self, id, usedPc] {
            ZumiTransportWebRTC* t = self.get();
            t->p_Report("setRemoteDescriptionOnFailure");
            t->p_Post([t, id, usedPc] { t->p_FailExchange(id, usedPc.get()); });
        });
    // The library takes ownership of the bare pointer, so it gets a clone; the offer itself is
    // shared by the closures.
    pc->SetRemoteDescription(setRemote.get(), offer->Clone().release());
    p_ComputeStatus();
}

// Continues p_ProcessOffer on the connecting queue: edits the answer, applies it locally and, once
// that is confirmed, records the session and hands the answer to the handler. The answer is sent
// only after it has been applied, so the other side does not get one that failed here.
void ZumiTransportWebRTC::p_OnCreateAnswerSuccess(uint32_t id, zrtc::scoped_refptr<zrtc::PeerConnectionInterface> usedPc,
                                                  std::shared_ptr<zrtc::SessionDescriptionInterface> answer,
                                                  const std::string& offerSessionId, const std::string& offerSdp) {
    if (!p_IsCurrent(id)) return;
    MungeLocalDescription(answer.get());
    ZumiTransportWebRTC* t = this;
    TransportRef self(this);
    std::string answerSdp;
    answer->ToString(&answerSdp);
    const std::string sid = answer->session_id(), version = answer->session_version();
    {
        // The media stack gathers candidates as soon as the answer is set, and may
        // tell them before it confirms the set: they must already carry the
        // answer's session. Sent without one, the other side keeps them past a
        // reset and applies them to its next peer connection, where they lead
        // nowhere and stand in for the candidates that count.
        std::lock_guard lock(negotiationMutex_);
        // Only for the current exchange: after a reset the recorded session must stay empty or
        // belong to the next one.
        if (id == negotiationId_) {
            localSessionId_ = sid;
            localSessionVersion_ = version;
        }
    }
    p_ReportValue("createAnswerOnSuccess", ZumiRTCStatsService::DescriptionValue("answer", answerSdp));
    p_ReportValue("setLocalDescription", ZumiRTCStatsService::DescriptionValue("answer", answerSdp));
    auto setLocal = zrtc::make_ref_counted<TransportWebrtcSetObserver>(
        sid, version,
        [t, self, id, usedPc, answerSdp, sid, version, offerSessionId, offerSdp] {
            t->p_Report("setLocalDescriptionOnSuccess");
            t->p_Post([t, id, usedPc, answerSdp, sid, version, offerSessionId, offerSdp] {
                if (!t->p_IsCurrent(id)) return;
                {
                    std::lock_guard lock(t->negotiationMutex_);
                    // Both ends record the session id of the offer as the negotiated one;
                    // p_ProcessAnswer does the same on the other side. The remote id is that of
                    // the other side's own description, which here is the offer too. Candidates
                    // are accepted under either.
                    t->negotiatedSessionId_ = offerSessionId;
                    t->remoteSessionId_ = offerSessionId;
                    t->remoteTransportKey_ = TransportKey(offerSdp);
                    t->appliedLocalDescription_ = true;
                    t->localSessionId_ = sid;
                    t->localSessionVersion_ = version;
                    t->localPendingOffer_.clear();
                    t->localPendingOfferSessionId_.clear();
                }
                // The remote candidates that waited for this session go in now, after its ids have
                // been recorded, since those ids decide which of them belong.
                t->p_ApplyStoredRemoteCandidates();
                usedPc->ClearStatsCache();
                // Released before the answer is handed over, so that an offer which follows it
                // quickly is not taken for one in the middle of an exchange.
                t->p_ReleaseProcessingMark(id);
                if (auto handler = t->negotiationHandler())
                    handler->HandleSdp(ZumiTransportWebrtcNegotiationHandlerInterface::kAnswer,
                                       MarkAnswer(answerSdp, offerSdp));
                t->p_Complete();
                t->p_RenegotiationOffer();
            });
        },
        [t, self, id, usedPc] {
            t->p_Report("setLocalDescriptionOnFailure");
            t->p_Post([t, id, usedPc] { t->p_FailExchange(id, usedPc.get()); });
        });
    usedPc->SetLocalDescription(setLocal.get(), answer->Clone().release());
}

// Completes an exchange that we offered. Our offer is applied as the local description only now,
// then the answer as the remote one. If the offer was withdrawn in the meantime there is nothing
// to answer, and the exchange ends without touching the connection.
void ZumiTransportWebRTC::p_ProcessAnswer(uint32_t id, std::shared_ptr<zrtc::SessionDescriptionInterface> answer) {
    if (!p_IsCurrent(id)) return;
    auto pc = p_Pc();
    std::string offerSdp;
    {
        std::lock_guard lock(negotiationMutex_);
        offerSdp = localPendingOffer_;
    }
    if (!pc || offerSdp.empty()) {
        if (pc) zumiLog("[webrtc] ignoring answer sdp since there is no pending offer session description. ", 0);
        p_ReleaseProcessingMark(id);
        p_Complete();
        return;
    }
    zrtc::SdpParseError error;
    std::unique_ptr<zrtc::SessionDescriptionInterface> offer =
        zrtc::CreateSessionDescription(zrtc::SdpType::kOffer, offerSdp, &error);
    if (!offer) {
        p_FailExchange(id, pc.get());
        return;
    }
    const std::string offerSessionId = offer->session_id(), version = offer->session_version();
    const std::string answerSessionId = answer->session_id();
    std::string answerSdp;
    answer->ToString(&answerSdp);
    const std::string answerKey = TransportKey(answerSdp);
    bool fromNewPeerConnection;
    {
        std::lock_guard lock(negotiationMutex_);
        // With no key recorded, as in the first exchange, the answer is taken as it is.
        fromNewPeerConnection = !remoteTransportKey_.empty() && !answerKey.empty() && answerKey != remoteTransportKey_;
    }
    if (fromNewPeerConnection) {
        // Our offer was answered by a new peer connection of the other side: ours cannot
        // follow it (see p_DropPeerConnectionForOffer). It is closed and reconnection offers
        // from a new one.
        zumiLog("[ZumiTransportWebRTC] the answer comes from a new peer connection of the other side: ours is closed",
                1);
        p_FailExchange(id, pc.get());
        return;
    }
    {
        std::lock_guard lock(negotiationMutex_);
        // The offer stops being pending before it is applied, so it can no longer be withdrawn
        // from here on. The session is recorded at the same time, for the candidates that
        // gathering may bring as soon as the description is set.
        localPendingOffer_.clear();
        localPendingOfferSessionId_.clear();
        appliedLocalDescription_ = true;
        localSessionId_ = offerSessionId;
        localSessionVersion_ = version;
    }
    p_ReportValue("setLocalDescription", ZumiRTCStatsService::DescriptionValue("offer", offerSdp));
    TransportRef self(this);
    zrtc::scoped_refptr<zrtc::PeerConnectionInterface> usedPc = pc;
    auto setLocal = zrtc::make_ref_counted<TransportWebrtcSetObserver>(
        offerSessionId, version,
        [self, id, usedPc, answer, answerSdp, offerSessionId, answerSessionId, version, answerKey] {
            ZumiTransportWebRTC* t = self.get();
            t->p_Report("setLocalDescriptionOnSuccess");
            t->p_ReportValue("setRemoteDescription", ZumiRTCStatsService::DescriptionValue("answer", answerSdp));
            // Nested in the success of the first step, because the media stack accepts an answer
            // only after the offer it belongs to has been set.
            auto setRemote = zrtc::make_ref_counted<TransportWebrtcSetObserver>(
                offerSessionId, version,
                [t, self, id, offerSessionId, answerSessionId, answerKey] {
                    t->p_Report("setRemoteDescriptionOnSuccess");
                    t->p_Post([t, id, offerSessionId, answerSessionId, answerKey] {
                        if (!t->p_IsCurrent(id)) return;
                        {
                            std::lock_guard lock(t->negotiationMutex_);
                            t->negotiatedSessionId_ = offerSessionId;
                            t->remoteSessionId_ = answerSessionId;
                            t->remoteTransportKey_ = answerKey;
                        }
                        t->p_ReapplyPendingVideoParameters();
                        // The mark stays held during these 100 ms, so an offer that arrives
                        // meanwhile is kept or refused and not mixed into this exchange. The id is
                        // compared again afterwards, since a disconnect may have come in between.
                        t->p_PostAfter(100, [t, id] {
                            if (!t->p_IsCurrent(id)) return;
                            t->p_ApplyStoredRemoteCandidates();
                            t->p_ReleaseProcessingMark(id);
                            t->p_Complete();
                            t->p_RenegotiationOffer();
                        });
                    });
                },
                [t, self, id, usedPc] {
                    t->p_Report("setRemoteDescriptionOnFailure");
                    t->p_Post([t, id, usedPc] { t->p_FailExchange(id, usedPc.get()); });
                });
            usedPc->SetRemoteDescription(setRemote.get(), answer->Clone().release());
        },
        [self, id, usedPc] {
            ZumiTransportWebRTC* t = self.get();
            t->p_Report("setLocalDescriptionOnFailure");
            t->p_Post([t, id, usedPc] { t->p_FailExchange(id, usedPc.get()); });
        });
    // The offer was parsed for this call alone, so it is given to the library without a clone; its
    // id and version were read above.
    pc->SetLocalDescription(setLocal.get(), offer.release());
}

// Notes that the connection has something new to tell. When the transport is disconnected or its
// status is 1, the note is enough: the next connection makes an offer anyway.
void ZumiTransportWebRTC::OnRenegotiationNeeded() {
    p_Report("onnegotiationneeded");
    {
        std::string peer;
        if (auto ctx = GetContext()) peer = std::to_string(ctx->GetUID());
        zumiLog((ZumiFormat("WebrtcConnection::OnRenegotiationNeeded %1%") % peer).str(), 2);
    }
    const auto status = GetStatus();
    renegotiationPending_ = true;
    if (status == kConnectionStatusDisconnected || status == connection_status_enum(1)) return;
    // Several changes within 500 ms usually end in one offer: the first timer makes it and clears
    // the flag, and the later ones find nothing to do. While still connecting the timer has no
    // effect; the flag stays, and p_SetStatus offers once connected.
    p_PostAfter(500, [this] { p_RenegotiationOffer(); });
}

// Makes the offer for changes that are waiting, on a connected transport only. When the mark is
// not free the flags stay set, and the end of the exchange under way calls this again.
void ZumiTransportWebRTC::p_RenegotiationOffer() {
    if (!(renegotiationPending_ || offerAgain_) || GetStatus() != kConnectionStatusConnected) return;
    const uint32_t id = p_AcquireCreateOfferMark();
    if (id == 0) return;
    // Cleared before the offer is created: a change that is reported from now on sets the flag
    // again and gets an offer of its own.
    renegotiationPending_ = false;
    offerAgain_ = false;
    zumiLog((ZumiFormat("[ZumiTransportWebRTC] generating new offer %1% %2%") % connectionIndex_ % id).str(), 2);
    p_CreateOffer(id, false, true);
}

// Takes a candidate of the other side, with the id of the session it was gathered for. It is
// applied at once if that session is the present one, and otherwise stored until an exchange
// completes. An unreadable or empty candidate is logged and dropped.
void ZumiTransportWebRTC::AddRemoteIceCandidate(const std::string& sessionId, const std::string& candidateJson) {
    std::string unreadable;
    auto candidate = zrtc::CandidateFromMessage(candidateJson, &unreadable);
    if (!candidate) {
        if (!unreadable.empty())
            zumiLog("WebrtcConnection::AddRemoteIceCandidate: not a candidate object " + unreadable, 0);
        else
            zumiLog("WebrtcConnection apply null ice candidate", 2);
        return;
    }
    std::shared_ptr<zrtc::JsepIceCandidate> held(std::move(candidate));
    p_Post([this, sessionId, held] {
        const bool hasPc = p_Pc() != nullptr;
        bool now;
        {
            std::lock_guard lock(negotiationMutex_);
            // The answer's session id belongs to the exchange as much as the offer's. Without a
            // peer connection (the call rings, the offer waits) the candidate waits for the
            // answer, which flushes it.
            now = hasPc &&
                  ((!sessionId.empty() && (sessionId == negotiatedSessionId_ || sessionId == remoteSessionId_)) ||
                   (remoteDescriptionApplied_ && sessionId.empty()));
            // The test and the storing share one lock, so the flush in
            // p_ApplyStoredRemoteCandidates cannot fall between them and leave the candidate
            // behind.
            if (!now) {
                p_StoreRemoteCandidate(sessionId, *held);
                return;
            }
        }
        p_ApplyCandidate(*held);
    });
}

// Keeps a candidate under its session id; the caller holds negotiationMutex_. One that is stored
// already for the same session and section is not stored twice.
void ZumiTransportWebRTC::p_StoreRemoteCandidate(const std::string& sessionId, const zrtc::JsepIceCandidate& held) {
    const auto range = storedRemoteCandidates_.equal_range(sessionId);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.sdp_mid() == held.sdp_mid() && it->second.candidate() == held.candidate()) return;
    std::string line;
    held.ToString(&line);
    // The store is bounded, since the sessions the candidates wait for may never come about. Those
    // beyond the limit are dropped, and the log tells of it once until the store is next emptied.
    if (storedRemoteCandidates_.size() >= kMaxStoredRemoteCandidates) {
        if (!storedRemoteCandidatesRefused_)
            zumiLog((ZumiFormat("WebrtcConnection %1% more than %2% candidates wait for their session, the rest are "
                                "refused (first refused: %3% session id %4%)") %
                     static_cast<const void*>(this) % kMaxStoredRemoteCandidates % line % sessionId)
                        .str(),
                    0);
        storedRemoteCandidatesRefused_ = true;
        return;
    }
    zumiLog((ZumiFormat("WebrtcConnection %1% storing ice candidate %2% session id %3%") % static_cast<const void*>(this) %
             line % negotiatedSessionId_)
                .str(),
            2);
    storedRemoteCandidates_.emplace(sessionId, held);
}

// Empties the store at the end of an exchange. Candidates without a session id or with one of the
// two ids of this exchange are applied; the rest belong to other sessions and are discarded. From
// here on a candidate without a session id is applied as it arrives.
void ZumiTransportWebRTC::p_ApplyStoredRemoteCandidates() {
    std::vector<zrtc::JsepIceCandidate> apply;
    {
        std::lock_guard lock(negotiationMutex_);
        remoteDescriptionApplied_ = true;
        for (const auto& [sid, c] : storedRemoteCandidates_)
            if (sid.empty() || sid == negotiatedSessionId_ || sid == remoteSessionId_) apply.push_back(c);
        storedRemoteCandidates_.clear();
        storedRemoteCandidatesRefused_ = false;
    }
    // After the lock is left, so that the library is not called while negotiationMutex_ is held.
    for (const auto& c : apply) p_ApplyCandidate(c);
}

// Gives one candidate to the present peer connection and reports the outcome. A candidate that is
// refused does not fail the exchange: the others may still lead to a connection. Without a peer
// connection it is dropped.
void ZumiTransportWebRTC::p_ApplyCandidate(const zrtc::JsepIceCandidate& candidate) {
    auto pc = p_Pc();
    if (!pc) return;
    std::string line;
    candidate.ToString(&line);
    p_ReportValue("addIceCandidate",
                  ZumiRTCStatsService::CandidateValue(line, candidate.sdp_mid(), candidate.sdp_mline_index()));
    if (pc->AddIceCandidate(&candidate)) {
        p_Report("addIceCandidateOnSuccess");
        std::string negotiated;
        {
            std::lock_guard lock(negotiationMutex_);
            negotiated = negotiatedSessionId_;
        }
        zumiLog((ZumiFormat("WebrtcConnection successfully apply the received candidate %1%. ICE candidate %2%  "
                            "session id: %3%") %
                 static_cast<const void*>(this) % line % negotiated)
                    .str(),
                2);
    } else {
        p_Report("addIceCandidateOnFailure");
        zumiLog("WebrtcConnection Failed to apply the received candidate. ICE candidate " + line, 0);
    }
}
