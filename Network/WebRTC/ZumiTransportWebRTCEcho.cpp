/*
 * Tests the TURN path inside one process: a sending and a receiving peer connection exchange
 * offer, answer and relay candidates by direct calls, so the media leave through a TURN server and
 * come back. Connect queues Start, which builds both connections and makes the offer; WebRTC
 * callbacks then post their results to one sequential queue. Tasks on that queue run under lock_,
 * which the getters take as well. Each Start raises run_, and tasks carry the number they were
 * made under so that late ones can be told apart and dropped. Once both sides have a relay
 * candidate, statistics are requested every second, and the first sender sample with a relay path
 * reports the transport as connected to its owner.
 */
#include "Network/WebRTC/ZumiTransportWebRTCEcho.h"

#include <json/json.h>

#include <future>
#include <random>

#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "Network/ZumiTurnService.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"

namespace {

using PC = zrtc::PeerConnectionInterface;

// Used for the offer and the answer. Asking to receive both kinds puts an audio and a video
// section into the offer even when no local track was handed in, so candidates are gathered and
// the path can be tested without media.
zrtc::PeerConnectionInterface::RTCOfferAnswerOptions EchoOptions() {
    PC::RTCOfferAnswerOptions options;
    options.offer_to_receive_audio = 1;
    options.offer_to_receive_video = 1;
    return options;
}

// The echo test measures the path, it must not fill it: each of its two connections
// sends at most this much, every stream together.
constexpr int kEchoMaxBitrateBps = 800000;

// Sets only the upper bound and leaves the other bitrate settings to WebRTC. A refusal is logged
// and the test goes on without the limit.
void LimitEchoBitrate(PC* connection) {
    PC::BitrateSettings bitrate;
    bitrate.max_bitrate_bps = kEchoMaxBitrateBps;
    const zrtc::RTCError result = connection->SetBitrate(bitrate);
    if (!result.ok())
        zumiLog((ZumiFormat("ZumiTransportWebRTCEcho bitrate limit not set %1%") % result.message()).str(), 1);
}

// Copies a description by writing it out as SDP and parsing it again. A copy is needed for each
// Set...Description call because the connection takes ownership of what it is given. The result is
// null if the text does not parse.
std::unique_ptr<zrtc::SessionDescriptionInterface> EchoCloneSdp(const zrtc::SessionDescriptionInterface& desc) {
    std::string text;
    desc.ToString(&text);
    zrtc::SdpParseError error;
    return zrtc::CreateSessionDescription(desc.type(), text, &error);
}

// Hands a created offer or answer to a function. The failure text is a format string and needs one
// %1% for the error message; after a failure the function is not called, so the negotiation ends
// there.
class EchoServiceCreateSessionDescriptionObserver : public zrtc::CreateSessionDescriptionObserver {
public:
    EchoServiceCreateSessionDescriptionObserver(std::function<void(std::shared_ptr<zrtc::SessionDescriptionInterface>)> ok, std::string failure)
        : ok_(std::move(ok)), failure_(std::move(failure)) {}
    void OnSuccess(zrtc::SessionDescriptionInterface* desc) override {
        // OnSuccess passes ownership of the raw pointer, so it is taken at once. It is a
        // shared_ptr because the tasks that capture it are stored in std::function, which requires
        // copyable captures.
        std::shared_ptr<zrtc::SessionDescriptionInterface> held(desc);
        if (ok_) ok_(held);
    }
    void OnFailure(zrtc::RTCError error) override {
        zumiLog((ZumiFormat(failure_) % error.message()).str(), 0);
    }

private:
    std::function<void(std::shared_ptr<zrtc::SessionDescriptionInterface>)> ok_;
    std::string failure_;
};

// Logs the outcome of setting a description. The success text is logged as it stands, while the
// failure text is a format string with one %1%. The optional function runs after success only,
// inside the WebRTC callback, so callers post from it to reach the queue.
class EchoServiceSetSessionDescriptionObserver : public zrtc::SetSessionDescriptionObserver {
public:
    EchoServiceSetSessionDescriptionObserver(std::string success, std::string failure, std::function<void()> then = {})
        : success_(std::move(success)), failure_(std::move(failure)), then_(std::move(then)) {}
    void OnSuccess() override {
        zumiLog(success_, 2);
        if (then_) then_();
    }
    void OnFailure(zrtc::RTCError error) override { zumiLog((ZumiFormat(failure_) % error.message()).str(), 0); }

private:
    std::string success_, failure_;
    std::function<void()> then_;
};

// Makes an identifier of n letters, each picked by a remainder from 0 to 51. The generator is
// seeded once per thread, so calls on different threads share no state. With n of 0 the result is
// empty.
std::string EchoRandomLetters(size_t n) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    thread_local std::mt19937 engine{std::random_device{}()};
    std::string out;
    for (size_t i = 0; i < n; ++i) out += kLetters[engine() % 52];
    return out;
}

}  // namespace

// The statistics of one side; the sample is made here and folded in on the queue.
class EchoServiceStatsCollectorCallback : public zrtc::RTCStatsCollectorCallback {
public:
    explicit EchoServiceStatsCollectorCallback(bool sender) : sender_(sender) {}
    void OnStatsDelivered(const zrtc::scoped_refptr<const zrtc::RTCStatsReport>& report) override {
        if (!report) return;
        // The numbers are taken out of the report here, and the task carries them by value, so it
        // does not have to keep the report alive.
        const EchoStatsSample sample = ExtractEchoSample(*report, sender_);
        ZumiTransportWebRTCEcho::Instance().PostTask(
            [sample] { ZumiTransportWebRTCEcho::Instance().OnSample(sample); });
    }

private:
    const bool sender_;
};

// Receives the events of one connection on WebRTC's side. Events that change the test's state are
// posted to the queue and not handled here, since the state is guarded by lock_; the others are
// only logged. The run number is fixed at construction, which lets a handler recognise an event
// that was queued before a restart.
class EchoServiceObserver : public zrtc::PeerConnectionObserver {
public:
    EchoServiceObserver(bool sender, uint64_t run) : sender_(sender), run_(run) {}
    bool IsSender() const { return sender_; }

    void OnSignalingChange(PC::SignalingState state) override {
        zumiLog((ZumiFormat("ZumiTransportWebRTCEcho::OnSignalingChange: Sender %1% state: %2%") % sender_ %
                 static_cast<int>(state))
                    .str(),
                2);
    }
    void OnDataChannel(zrtc::scoped_refptr<zrtc::DataChannelInterface>) override {
        zumiLog((ZumiFormat("ZumiTransportWebRTCEcho::OnDataChannel: Sender %1%") % sender_).str(), 2);
    }
    void OnRenegotiationNeeded() override {
        zumiLog((ZumiFormat("ZumiTransportWebRTCEcho::OnRenegotiationNeeded: Sender %1%") % sender_).str(), 2);
        ZumiTransportWebRTCEcho::Instance().PostTask(
            [run = run_] { ZumiTransportWebRTCEcho::Instance().OnRenegotiationNeeded(run); });
    }
    void OnIceConnectionChange(PC::IceConnectionState state) override {
        zumiLog((ZumiFormat(sender_ ? "ZumiTransportWebRTCEcho::OnIceConnectionChange: Sender %1%"
                                    : "ZumiTransportWebRTCEcho::OnIceConnectionChange: Receiver %1%") %
                 static_cast<int>(state))
                    .str(),
                2);
        ZumiTransportWebRTCEcho::Instance().PostTask(
            [run = run_, state] { ZumiTransportWebRTCEcho::Instance().OnIceState(run, state); });
    }
    void OnIceGatheringChange(PC::IceGatheringState state) override {
        zumiLog((ZumiFormat("ZumiTransportWebRTCEcho::OnIceGatheringChange: %1%") % static_cast<int>(state)).str(), 2);
        // Only the sender's end of gathering starts the check for a blocked relay, so the warning
        // is not logged once per side.
        if (sender_ && state == PC::kIceGatheringComplete)
            ZumiTransportWebRTCEcho::Instance().PostTask(
                [run = run_] { ZumiTransportWebRTCEcho::Instance().OnSenderGatheringComplete(run); });
    }
    void OnIceCandidate(const zrtc::IceCandidateInterface* candidate) override {
        std::string line;
        // The candidate pointer is valid only during this callback while the task runs later, so
        // the candidate is turned into text and its three parts are copied into the task.
        if (!candidate || !candidate->ToString(&line)) {
            zumiLog("ZumiTransportWebRTCEcho::OnIceCandidate. Failed to serialize candidate", 0);
            return;
        }
        Json::Value object;
        object["sdpMid"] = candidate->sdp_mid();
        object["sdpMLineIndex"] = candidate->sdp_mline_index();
        object["candidate"] = line;
        const bool sender = sender_;
        ZumiTransportWebRTCEcho::Instance().PostTask([run = run_, sender, object] {
            ZumiTransportWebRTCEcho::Instance().OnCandidate(run, sender, object["sdpMid"].asString(),
                                                            object["sdpMLineIndex"].asInt(),
                                                            object["candidate"].asString());
        });
    }
    void OnAddStream(zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) override {
        zumiLog((ZumiFormat("ZumiTransportWebRTCEcho::OnAddStream Sender: %1%") % sender_).str(), 2);
        // The observer's address serves as the mark of the run here, in place of the number:
        // OnStream compares it with the current observers and does not dereference it.
        EchoServiceObserver* self = this;
        ZumiTransportWebRTCEcho::Instance().PostTask(
            [self, stream] { ZumiTransportWebRTCEcho::Instance().OnStream(self, stream); });
    }
    void OnRemoveStream(zrtc::scoped_refptr<zrtc::MediaStreamInterface>) override {
        zumiLog("ZumiTransportWebRTCEcho::OnRemoveStream", 2);
    }
    void OnAddTrack(zrtc::scoped_refptr<zrtc::RtpReceiverInterface>,
                    const std::vector<zrtc::scoped_refptr<zrtc::MediaStreamInterface>>&) override {
        zumiLog((ZumiFormat("ZumiTransportWebRTCEcho::OnAddTrack Sender: %1%") % sender_).str(), 2);
    }

private:
    const bool sender_;
    const uint64_t run_;
};

ZumiTransportWebRTCEcho& ZumiTransportWebRTCEcho::Instance() {
    // Never destroyed: the network's shutdown stops it (StopNow), and late callbacks of the
    // media engine may still post to it while the process exits.
    static auto* echo = new ZumiTransportWebRTCEcho();
    return *echo;
}

ZumiTransportWebRTCEcho::ZumiTransportWebRTCEcho()
    : queue_(std::make_shared<zmt::dispatch::internal::sequential_queue>("echo_service")),
      senderStats_(zrtc::make_ref_counted<EchoServiceStatsCollectorCallback>(true)),
      receiverStats_(zrtc::make_ref_counted<EchoServiceStatsCollectorCallback>(false)) {
    // The instance lives for the whole run: the connection that adds it takes its own
    // references and never drops the last one.
    AddRef();
}

ZumiTransportWebRTCEcho::~ZumiTransportWebRTCEcho() = default;

// Runs the task on the sequential queue with lock_ held. Start, Stop and the On... handlers rely
// on this and take no lock themselves, so they must be reached through a task or by a caller that
// already holds lock_.
void ZumiTransportWebRTCEcho::PostTask(std::function<void()> task) {
    queue_->submit([this, task = std::move(task)] {
        std::lock_guard g(lock_);
        task();
    });
}

// Same contract as PostTask, one second later. Stop does not cancel the task, so it has to check
// for itself whether its run is still the current one.
void ZumiTransportWebRTCEcho::PostTaskAfterOneSecond(std::function<void()> task) {
    queue_->after(std::chrono::milliseconds(1000)).submit([this, task = std::move(task)] {
        std::lock_guard g(lock_);
        task();
    });
}

void ZumiTransportWebRTCEcho::Connect() {
    zumiLog("ZumiTransportWebRTCEcho::Connect", 2);
    PostTask([this] { Start(); });
}

void ZumiTransportWebRTCEcho::Disconnect() {
    zumiLog("ZumiTransportWebRTCEcho::Disconnect", 2);
    PostTask([this] { Stop(); });
}

// Blocks until the queue has reached and finished the stop. It must not be called from a task of
// this queue: that task holds lock_ and the queue while it waits, so the stop could not run.
// Unlike Disconnect, it reports no status change when no test is running.
void ZumiTransportWebRTCEcho::StopNow() {
    std::promise<void> done;
    auto future = done.get_future();
    // Capturing the local promise by reference works because the function does not return before
    // the task has set it.
    PostTask([this, &done] {
        if (started_) Stop();
        done.set_value();
    });
    future.wait();
}

// Start copies the value into the connection configuration, so a change during a running test
// takes effect at the next Start.
void ZumiTransportWebRTCEcho::SetLoopbackOnly(bool on) {
    std::lock_guard g(lock_);
    loopbackOnly_ = on;
}

void ZumiTransportWebRTCEcho::Start() {
    // A second Connect during a test changes nothing; Stop has to run before a new test can begin.
    if (started_) return;
    auto factory = g_peerConnectionFactory;
    if (!factory) {
        zumiLog("ZumiTransportWebRTCEcho::Start Failed to create peer connection factory for connection", 0);
        return;
    }
    turnServers_.clear();
    PC::RTCConfiguration config;
    for (const auto& server : ZumiTurnService::GetIceServers(true)) {
        // The connections are limited to relay candidates below, and a STUN server cannot supply
        // those, so only servers that can relay are passed on.
        if (server.type == "stun" || server.UriHost().empty()) continue;
        // For type turn, host h, port 3478 and transport tcp this gives turn:h:3478?transport=tcp.
        // Without a transport the query part is left off.
        std::string url = server.type + ":" + server.UriHost() + ":" + std::to_string(server.port);
        if (!server.transport.empty()) url += "?transport=" + server.transport;
        PC::IceServer ice;
        ice.urls = {url};
        ice.username = server.username;
        ice.password = server.password;
        config.servers.push_back(ice);
        turnServers_ += url + ";";
    }
    // Restricts gathering to relay candidates. Without it the two connections, being in the same
    // process, could find a direct local path and the TURN servers would go untested.
    config.type = PC::kRelay;
    config.ice_connection_receiving_timeout = 30000;
    config.loopback_only = loopbackOnly_;
    zumiLog((ZumiFormat("ZumiTransportWebRTCEcho Started, TURN Servers: %1%") % turnServers_).str(), 2);
    started_ = true;
    // Raised before the observers are built, because they store the number at construction and
    // their events are compared with it.
    ++run_;
    // A connection keeps only a raw pointer to its observer, so the observers must outlive it.
    // They are therefore replaced here, after Stop has closed and released the earlier
    // connections, and not in Stop itself.
    senderObserver_ = std::make_unique<EchoServiceObserver>(true, run_);
    receiverObserver_ = std::make_unique<EchoServiceObserver>(false, run_);
    auto sender = factory->CreatePeerConnectionOrError(config, zrtc::PeerConnectionDependencies(senderObserver_.get()));
    if (!sender.ok()) {
        zumiLog((ZumiFormat("ZumiTransportWebRTCEcho create sender peerconnection failed %1%") % sender.error().message())
                    .str(),
                0);
        return;
    }
    sender_ = sender.MoveValue();
    LimitEchoBitrate(sender_.get());
    auto receiver =
        factory->CreatePeerConnectionOrError(config, zrtc::PeerConnectionDependencies(receiverObserver_.get()));
    if (!receiver.ok()) {
        zumiLog((ZumiFormat("ZumiTransportWebRTCEcho create receiver peerconnection failed %1%") %
                 receiver.error().message())
                    .str(),
                0);
        return;
    }
    receiver_ = receiver.MoveValue();
    LimitEchoBitrate(receiver_.get());
    // Tracks the media pipeline handed in before the test ran are sent now: it hands each in
    // only once.
    SendLocalVideo();
    SendLocalAudio();
    CreateOffer();
}

// Runs one full negotiation: the sender's offer is set on both connections, then the receiver's
// answer is set on both. Start calls it first, and OnRenegotiationNeeded calls it again when
// WebRTC asks, for example after a track was added during the test.
void ZumiTransportWebRTCEcho::CreateOffer() {
    if (!sender_ || !receiver_) return;
    // An offer or answer of an earlier run belongs to connections that are closed: given to
    // this run's, it would set a description neither of them made.
    const uint64_t run = run_;
    auto observer = zrtc::make_ref_counted<EchoServiceCreateSessionDescriptionObserver>(
        [this, run](std::shared_ptr<zrtc::SessionDescriptionInterface> offer) {
            PostTask([this, run, offer] {
                // Checked again because Stop, or Stop and a new Start, may have run between the
                // request and this task.
                if (!started_ || run != run_ || !sender_ || !receiver_) return;
                std::string sdp;
                offer->ToString(&sdp);
                zumiLog((ZumiFormat("ZumiTransportWebRTCEcho sender created offer, sdp %1%") % sdp).str(), 2);
                // Two copies, since the sender and the receiver each take ownership of the one
                // they are given.
                auto clone = EchoCloneSdp(*offer);
                auto own = EchoCloneSdp(*offer);
                sender_->SetLocalDescription(
                    zrtc::make_ref_counted<EchoServiceSetSessionDescriptionObserver>("ZumiTransportWebRTCEcho sender set local description success",
                                                        "ZumiTransportWebRTCEcho sender set local description failure %1%")
                        .get(),
                    own.release());
                receiver_->SetRemoteDescription(
                    zrtc::make_ref_counted<EchoServiceSetSessionDescriptionObserver>(
                        "ZumiTransportWebRTCEcho receiver set remote description success",
                        "ZumiTransportWebRTCEcho receiver set remote descriptor failure %1%",
                        [this, run] {
                            // The sender's candidates that came too early for the receiver are
                            // offered again now that it has its remote description. The flag true
                            // marks them as gathered by the sender, which routes them to the
                            // receiver.
                            PostTask([this, run] {
                                if (run != run_) return;
                                for (auto& w : waitingForReceiver_) OnCandidate(run, true, w.mid, w.index, w.line);
                                waitingForReceiver_.clear();
                            });
                        })
                        .get(),
                    clone.release());
                // The answer is requested without waiting for the callbacks above: a connection
                // carries out its description calls in the order they were made, so the offer is
                // in place before the answer is created.
                auto answerObserver = zrtc::make_ref_counted<EchoServiceCreateSessionDescriptionObserver>(
                    [this, run](std::shared_ptr<zrtc::SessionDescriptionInterface> answer) {
                        PostTask([this, run, answer] {
                            if (!started_ || run != run_ || !sender_ || !receiver_) return;
                            zumiLog((ZumiFormat("ZumiTransportWebRTCEcho receiver created answer, sdp ver %1%") %
                                     answer->session_version())
                                        .str(),
                                    2);
                            receiver_->SetLocalDescription(
                                zrtc::make_ref_counted<EchoServiceSetSessionDescriptionObserver>(
                                    "ZumiTransportWebRTCEcho receiver set local description success",
                                    "ZumiTransportWebRTCEcho receiver set local description failed %1%")
                                    .get(),
                                EchoCloneSdp(*answer).release());
                            sender_->SetRemoteDescription(
                                zrtc::make_ref_counted<EchoServiceSetSessionDescriptionObserver>(
                                    "ZumiTransportWebRTCEcho sender set remote description success",
                                    "ZumiTransportWebRTCEcho sender set remote descriptor failure %1%",
                                    [this, run] {
                                        PostTask([this, run] {
                                            if (run != run_) return;
                                            // The mirror case: these candidates were gathered by
                                            // the receiver, so the flag is false and they go to
                                            // the sender.
                                            for (auto& w : waitingForSender_) OnCandidate(run, false, w.mid, w.index, w.line);
                                            waitingForSender_.clear();
                                        });
                                    })
                                    .get(),
                                EchoCloneSdp(*answer).release());
                        });
                    },
                    "ZumiTransportWebRTCEcho receiver create answer failed %1%");
                receiver_->CreateAnswer(answerObserver.get(), EchoOptions());
            });
        },
        "ZumiTransportWebRTCEcho sender create session description failed %1%");
    sender_->CreateOffer(observer.get(), EchoOptions());
}

void ZumiTransportWebRTCEcho::OnRenegotiationNeeded(uint64_t run) {
    if (started_ && run == run_) CreateOffer();
}

uint64_t ZumiTransportWebRTCEcho::CurrentRun() {
    std::lock_guard g(lock_);
    return run_;
}

// Passes a candidate to the opposite connection; the flag names the side that gathered it. It is
// called for new candidates and again for those that had to wait. Text that does not parse yields
// null and is dropped.
void ZumiTransportWebRTCEcho::OnCandidate(uint64_t run, bool sender, std::string mid, int index, std::string line) {
    // A relay candidate of a closed connection would count as this run's path.
    if (!started_ || run != run_) return;
    zrtc::SdpParseError error;
    auto candidate = zrtc::CreateIceCandidate(mid, index, line, &error);
    // Only relayed candidates cross, so the media take the path through a TURN server.
    if (!candidate || candidate->candidate().type != "relay") return;
    // The line is recorded even if the candidate has to wait below, because OnIceState and the
    // check after gathering ask only whether a side obtained a relay at all. With several
    // candidates the last one is kept.
    auto& target = sender ? receiver_ : sender_;
    (sender ? senderRelay_ : receiverRelay_) = line;
    // Before the other side has its remote description the candidate has nowhere to go: it
    // waits for the description.
    if (!target || !target->AddIceCandidate(candidate.get()))
        (sender ? waitingForReceiver_ : waitingForSender_).push_back({mid, index, line});
}

// Both connections report here and share one connected_ flag, so a loss on either side clears it.
// A later change to a state outside the loss list can set it again, provided both sides have a
// relay line.
void ZumiTransportWebRTCEcho::OnIceState(uint64_t run, PC::IceConnectionState state) {
    if (!started_ || run != run_) return;
    if (state == PC::kIceConnectionFailed || state == PC::kIceConnectionDisconnected ||
        state == PC::kIceConnectionClosed || static_cast<int>(state) == 7) {
        if (connected_) {
            zumiLog("ZumiTransportWebRTCEcho::OnIceConnectionChange: disconnected", 2);
            connected_ = false;
        }
        return;
    }
    if (!senderRelay_.empty() && !receiverRelay_.empty() && !connected_) {
        zumiLog("ZumiTransportWebRTCEcho::OnIceConnectionChange: connected", 2);
        connected_ = true;
        // After a reconnect this call usually finds statsPending_ set by the loop that is still
        // running and returns, so no second loop starts.
        RequestStats();
    }
}

// Decides whether to warn that no relay could be reached. A relay line from either side is enough
// to keep the warning back, both now and at the second look three seconds later.
void ZumiTransportWebRTCEcho::OnSenderGatheringComplete(uint64_t run) {
    if (!started_ || run != run_ || !senderRelay_.empty() || !receiverRelay_.empty()) return;
    // The end of gathering can reach this queue before the last (relayed) candidates do: the
    // relay counts as unreachable only when none came a moment later.
    queue_->after(std::chrono::milliseconds(3000)).submit([this, run] {
        std::lock_guard g(lock_);
        if (started_ && run == run_ && senderRelay_.empty() && receiverRelay_.empty())
            zumiLog("ZumiTransportWebRTCEcho::OnIceGatheringChange: Unable to perform stability test, firewall might be "
                    "blocking connection.",
                    0);
    });
}

// The first track is kept until Stop, and further ones are ignored. Sending is tried at once and
// does nothing if no test is running.
void ZumiTransportWebRTCEcho::AddTrack(zrtc::scoped_refptr<zrtc::VideoTrackInterface> track) {
    PostTask([this, track] {
        if (localVideo_ || !track) return;
        localVideo_ = track;
        zumiLog((ZumiFormat("ZumiTransportWebRTCEcho::AddTrack Video:%1%") % track->id()).str(), 2);
        SendLocalVideo();
    });
}

void ZumiTransportWebRTCEcho::AddTrack(zrtc::scoped_refptr<zrtc::AudioTrackInterface> track) {
    PostTask([this, track] {
        if (localAudio_ || !track) return;
        localAudio_ = track;
        zumiLog((ZumiFormat("ZumiTransportWebRTCEcho::AddTrack Audio:%1%") % track->id()).str(), 2);
        SendLocalAudio();
    });
}

// Called both when a track arrives and from Start, so the order of the two does not matter. A set
// videoSender_ means the track is already being sent, which keeps it from being added twice.
void ZumiTransportWebRTCEcho::SendLocalVideo() {
    // Without a running test the track waits for the next Start.
    auto factory = g_peerConnectionFactory;
    if (!localVideo_ || videoSender_ || !sender_ || !factory) return;
    localStream_ = factory->CreateLocalMediaStream(EchoRandomLetters(16));
    auto added = sender_->AddTrack(localVideo_, {localStream_->id()});
    if (!added.ok()) return;
    zumiLog((ZumiFormat("ZumiTransportWebRTCEcho::AddTrack %1% success") % localVideo_->id()).str(), 2);
    videoSender_ = added.MoveValue();
}

void ZumiTransportWebRTCEcho::SendLocalAudio() {
    if (!localAudio_ || audioSender_ || !sender_) return;
    // The track's own id serves as its stream id, so audio and video travel in separate streams
    // and OnStream can run once for each.
    auto added = sender_->AddTrack(localAudio_, {localAudio_->id()});
    if (!added.ok()) return;
    zumiLog((ZumiFormat("ZumiTransportWebRTCEcho::AddTrack %1% success") % localAudio_->id()).str(), 2);
    audioSender_ = added.MoveValue();
}

// Held weakly, so registering does not keep an observer alive. Tracks are announced only when they
// arrive; an observer added later is not told of earlier ones.
void ZumiTransportWebRTCEcho::AddObserver(std::weak_ptr<ZumiEchoTrackObserver> observer) {
    std::lock_guard g(lock_);
    observers_.push_back(std::move(observer));
}

// Announces the received tracks to the observers, on the queue and with lock_ held. The peer id is
// 0 when there is no context.
void ZumiTransportWebRTCEcho::OnStream(EchoServiceObserver* observer,
                                       zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) {
    // An observer of an earlier run reports nothing.
    if (!started_ || !stream || (observer != senderObserver_.get() && observer != receiverObserver_.get())) return;
    receivedStream_ = stream;
    ZumiNetUID peer = 0;
    if (auto context = GetContext()) peer = context->GetUID();
    const auto observers = observers_;
    // Tested before the loop and not inside it: every video track of the first stream that has one
    // is announced, and video in later streams is passed over until Stop. Audio is handled the
    // same way.
    if (!receivedVideo_)
        for (const auto& track : stream->GetVideoTracks()) {
            receivedVideo_ = track;
            for (const auto& weak : observers)
                if (auto o = weak.lock()) o->OnVideoTrackAdded(peer, track);
        }
    if (!receivedAudio_)
        for (const auto& track : stream->GetAudioTracks()) {
            receivedAudio_ = track;
            for (const auto& weak : observers)
                if (auto o = weak.lock()) o->OnAudioTrackAdded(peer, track);
        }
}

// Asks both connections for a report and schedules itself again, one second apart. statsPending_
// is set for that whole second and admits a single loop at a time. The loop also goes on while
// connected_ is false, and ends when started_ is false.
void ZumiTransportWebRTCEcho::RequestStats() {
    if (!started_ || statsPending_) return;
    statsPending_ = true;
    if (sender_) sender_->GetStats(senderStats_.get());
    if (receiver_) receiver_->GetStats(receiverStats_.get());
    // The loop of an earlier run ends here: with the next run's own loop it would ask twice
    // a second.
    PostTaskAfterOneSecond([this, run = run_] {
        if (run != run_) return;
        // Cleared before the next call, which would otherwise return at its own guard and end the
        // loop.
        statsPending_ = false;
        RequestStats();
    });
}

// Folds one side's sample into the record and, on the first usable sender sample, reports the
// connection. Without an owner the sample is dropped.
void ZumiTransportWebRTCEcho::OnSample(const EchoStatsSample& sample) {
    auto owner = ZumiAutoRef<ZumiConnectionInterface>::Adopt(GetOwner());
    if (!owner) return;
    // A report asked for before Stop and delivered after it belongs to the test that ended:
    // folded in, it would refill the record Stop emptied and make the next test's first
    // sample a rate over the pause instead of its baseline.
    if (!started_) return;
    stats_.Apply(sample, zplat::MonotonicMs32());
    // An empty description_ means the connection was not yet reported, so the owner is told once
    // per run; Stop empties it again. A relay path of udp gives Transport Echo (udp).
    if (sample.sender && description_.empty() && !sample.relayPath.empty()) {
        description_ = "Transport Echo (" + sample.relayPath + ")";
        SetStatus(kConnectionStatusConnected);
        owner->TransportConnectionStatusChange(this, kConnectionStatusConnected);
    }
}

// Reports the disconnect first, even when no test was running, and then returns the state to what
// Start expects.
void ZumiTransportWebRTCEcho::Stop() {
    zumiLog("ZumiTransportWebRTCEcho Stopping", 2);
    SetStatus(kConnectionStatusDisconnected);
    if (auto owner = ZumiAutoRef<ZumiConnectionInterface>::Adopt(GetOwner()))
        owner->TransportConnectionStatusChange(this, kConnectionStatusDisconnected);
    if (started_) {
        // Closed explicitly, because dropping the reference would not end a connection that
        // something else still holds.
        if (sender_) sender_->Close();
        if (receiver_) receiver_->Close();
        sender_ = nullptr;
        receiver_ = nullptr;
        // run_ stays the same until the next Start, so in the meantime this flag is what makes
        // late tasks of the ended run return.
        started_ = false;
        connected_ = false;
        localStream_ = nullptr;
        audioSender_ = nullptr;
        videoSender_ = nullptr;
        localVideo_ = nullptr;
        localAudio_ = nullptr;
        receivedStream_ = nullptr;
        receivedVideo_ = nullptr;
        receivedAudio_ = nullptr;
        senderRelay_.clear();
        receiverRelay_.clear();
        // The waiting candidates belong to the closed connections and would be of no use to the
        // next pair.
        waitingForSender_.clear();
        waitingForReceiver_.clear();
        description_.clear();
        stats_ = EchoStatsRecord{};
        // The delayed task of this run may still be queued; with the flag left set, the next run
        // could not start its own loop.
        statsPending_ = false;
    }
    zumiLog("ZumiTransportWebRTCEcho Stopped", 2);
}

// Empty until the first sender sample with a relay path, and again after Stop.
std::string ZumiTransportWebRTCEcho::GetDescription() {
    std::lock_guard g(lock_);
    return description_;
}
// The total is passed on as a 32-bit pattern: 3000000000 bytes come back as -1294967296, and
// reading that as unsigned restores the count.
int ZumiTransportWebRTCEcho::GetBytesSent() {
    std::lock_guard g(lock_);
    return static_cast<int>(static_cast<uint32_t>(stats_.transportBytesSentTotal));
}
int ZumiTransportWebRTCEcho::GetBytesReceived() {
    std::lock_guard g(lock_);
    return static_cast<int>(static_cast<uint32_t>(stats_.transportBytesReceivedTotal));
}
// Converts kilobits, counted as 1024 bits, to whole bytes per second: 800 gives 102400.
int ZumiTransportWebRTCEcho::GetSendRate() {
    std::lock_guard g(lock_);
    return static_cast<int>(stats_.sendKbps * 1024 / 8);
}
int ZumiTransportWebRTCEcho::GetReceiveRate() {
    std::lock_guard g(lock_);
    return static_cast<int>(stats_.receiveKbps * 1024 / 8);
}
// Reflects the ICE state and the relay lines, so it can be true before the owner is told, which
// waits for a statistics sample.
bool ZumiTransportWebRTCEcho::IsConnected() {
    std::lock_guard g(lock_);
    return connected_;
}
// Each address is followed by a semicolon. Stop leaves the list in place, so it can still be read
// after the test until the next Start rebuilds it.
std::string ZumiTransportWebRTCEcho::GetTurnServers() {
    std::lock_guard g(lock_);
    return turnServers_;
}
// Returns a copy made under the lock, so the caller sees figures from one moment even while new
// samples arrive.
EchoStatsRecord ZumiTransportWebRTCEcho::Statistics() {
    std::lock_guard g(lock_);
    return stats_;
}
