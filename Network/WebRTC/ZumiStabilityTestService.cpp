/*
 * Measures how well a TURN relay carries traffic by joining two peer connections in this process
 * and sending short numbered messages from one to the other. Start creates both connections, and
 * the offer, answer and relayed candidates pass between them directly, with no signalling server.
 * Once the data channel reaches the receiving side, RunCycle repeats every half second, sending a
 * message and, about every 20 seconds, turning the finished records into a loss, delay and MOS
 * level in history_. WebRTC callbacks arrive on other threads, so they post to one sequential
 * queue, whose closures run under lock_. The number run_ marks every start, so that callbacks of
 * an ended run are dropped. Summarize turns the history into a verdict and must be read while the
 * test runs.
 */
#include "Network/WebRTC/ZumiStabilityTestService.h"

#include <json/json.h>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <cmath>
#include <ctime>
#include <random>

#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "Network/ZumiTurnService.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"

namespace {

// One message goes out per cycle, so a 20 second evaluation covers about 40 messages and one lost
// message is about 2.5 percent.
constexpr uint32_t kCycleMs = 500;
// StabilityVerdict and Summarize add a literal 20 seconds per history entry, so a change here has
// to be made there as well.
constexpr uint32_t kEvaluationMs = 20000;
// Serves both as the deadline for a receipt and as the age at which a record is evaluated. Since
// the two match, a record that has been evaluated can no longer be marked as received.
constexpr uint32_t kReceiveLimitMs = 1000;
constexpr const char* kFirewallText = "Unable to perform stability test, firewall might be blocking connection.";
// How long a relayed candidate may trail the end of gathering before the relay counts as unreachable.
constexpr int kLateCandidateGraceMs = 3000;

// The clock counts units of 100 ns, so 10,000,000 of them make one second; the fraction is
// dropped.
int64_t StabilityUtcSeconds() { return static_cast<int64_t>(zplat::UnixTime100ns() / 10000000ULL); }

// Formats in UTC without a zone suffix: 0 gives "1970-01-01T00:00:00". gmtime_r fills the local
// tm, so concurrent callers share no buffer.
std::string StabilityIsoSeconds(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

// One generator per thread, seeded on that thread's first call, so no lock is needed.
uint32_t StabilityRandom() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return engine();
}

// Both connections answer with the same options.
zrtc::PeerConnectionInterface::RTCOfferAnswerOptions StabilityOptions() {
    zrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
    // In WebRTC -1 means "undefined" for this option, so video is not asked for, while the 1 below
    // asks for one audio section.
    options.offer_to_receive_video = -1;
    options.offer_to_receive_audio = 1;
    options.voice_activity_detection = true;
    options.ice_restart = false;
    options.use_rtp_mux = true;
    return options;
}

// Copies by writing the SDP text and reading it back. The type is passed separately because the
// text does not contain it. The result is null when the text does not parse, so callers test it
// before use.
std::unique_ptr<zrtc::SessionDescriptionInterface> StabilityCloneSdp(const zrtc::SessionDescriptionInterface& desc) {
    std::string text;
    desc.ToString(&text);
    zrtc::SdpParseError error;
    return zrtc::CreateSessionDescription(desc.type(), text, &error);
}

// Adapts WebRTC's observer interface to two std::functions. They run on the thread that WebRTC
// calls from, so the functions given here post to the service queue instead of touching its state.
class ZumiCreateSessionDescriptionObserver : public zrtc::CreateSessionDescriptionObserver {
public:
    using Success = std::function<void(std::unique_ptr<zrtc::SessionDescriptionInterface>)>;
    using Failure = std::function<void(zrtc::RTCError)>;
    ZumiCreateSessionDescriptionObserver(Success s, Failure f) : success_(std::move(s)), failure_(std::move(f)) {}
    void OnSuccess(zrtc::SessionDescriptionInterface* desc) override {
        // WebRTC hands over ownership of the raw pointer; wrapping it first frees the description
        // even when no success function was given.
        std::unique_ptr<zrtc::SessionDescriptionInterface> owned(desc);
        if (success_) success_(std::move(owned));
    }
    void OnFailure(zrtc::RTCError error) override {
        if (failure_) failure_(std::move(error));
    }

private:
    Success success_;
    Failure failure_;
};

class ZumiSetSessionDescriptionObserver : public zrtc::SetSessionDescriptionObserver {
public:
    using Success = std::function<void()>;
    using Failure = std::function<void(zrtc::RTCError)>;
    ZumiSetSessionDescriptionObserver(Success s, Failure f) : success_(std::move(s)), failure_(std::move(f)) {}
    void OnSuccess() override {
        if (success_) success_();
    }
    void OnFailure(zrtc::RTCError error) override {
        if (failure_) failure_(std::move(error));
    }

private:
    Success success_;
    Failure failure_;
};

// Builds the observer for one SetLocalDescription or SetRemoteDescription call. failureFormat
// needs one %1% for the error message. setsError decides whether a failure also becomes the error
// text that Summarize shows or is merely logged, and run ties that error to its own test. `then`
// runs on the callback's thread, so callers pass a function that posts.
zrtc::scoped_refptr<ZumiSetSessionDescriptionObserver> MakeStabilitySetObserver(std::string successLine, std::string failureFormat, bool setsError,
                                                 uint32_t run, std::function<void()> then = {}) {
    return zrtc::make_ref_counted<ZumiSetSessionDescriptionObserver>(
        [successLine, then] {
            zumiLog(successLine, 2);
            if (then) then();
        },
        [failureFormat, setsError, run](zrtc::RTCError error) {
            const std::string message = (ZumiFormat(failureFormat) % error.message()).str();
            zumiLog(message, 0);
            if (setsError) ZumiStabilityTestService::Instance().SetErrorText(error.message(), run);
        });
}

// The statistics of one side: relay candidates in use and the transport's byte counts.
class StabilityTestStatsCollectorCallback : public zrtc::RTCStatsCollectorCallback {
public:
    explicit StabilityTestStatsCollectorCallback(bool sender) : sender_(sender) {}
    // Builds one text per report, with entries such as "IP:PORT udp wifi" joined by commas.
    // Candidates without a relay protocol, such as host candidates, are skipped.
    void OnStatsDelivered(const zrtc::scoped_refptr<const zrtc::RTCStatsReport>& report) override {
        std::string summary;
        for (const auto* c : report->GetStatsOfType<zrtc::RTCLocalIceCandidateStats>()) {
            // The adapter's type is left empty where the platform does not tell it: the
            // candidate is still named.
            if (!c->relayProtocol || !c->ip || !c->port) continue;
            if (!summary.empty()) summary += ",";
            summary += *c->ip + ":" + std::to_string(*c->port) + " " + *c->relayProtocol + " " +
                       c->networkType.value_or(std::string());
        }
        auto& service = ZumiStabilityTestService::Instance();
        const bool sender = sender_;
        // An empty summary is not posted, so the text from an earlier report stays in place.
        if (!summary.empty()) service.Post([sender, summary] {
            ZumiStabilityTestService::Instance().OnStatsCandidates(sender, summary);
        });
        for (const auto* t : report->GetStatsOfType<zrtc::RTCTransportStats>()) {
            const uint64_t sent = t->bytesSent.value_or(0), received = t->bytesReceived.value_or(0);
            service.Post([sender, sent, received] {
                ZumiStabilityTestService::Instance().OnStatsBytes(sender, sent, received);
            });
        }
    }

private:
    const bool sender_;
};

// Made before the service, as the service's requests refer to them for its whole life.
zrtc::scoped_refptr<StabilityTestStatsCollectorCallback>& SenderStats() {
    // The reference is held through a pointer that is never freed, so the callback still exists
    // when a late report arrives during process exit.
    static auto* cb = new zrtc::scoped_refptr<StabilityTestStatsCollectorCallback>(
        zrtc::make_ref_counted<StabilityTestStatsCollectorCallback>(true));
    return *cb;
}
zrtc::scoped_refptr<StabilityTestStatsCollectorCallback>& ReceiverStats() {
    static auto* cb = new zrtc::scoped_refptr<StabilityTestStatsCollectorCallback>(
        zrtc::make_ref_counted<StabilityTestStatsCollectorCallback>(false));
    return *cb;
}

}  // namespace

// Observer of one side. Callbacks arrive on the signalling thread; they only copy and post.
class StabilityTestObserver : public zrtc::PeerConnectionObserver, public zrtc::DataChannelObserver {
public:
    // The run number is fixed at construction, so whatever this observer posts later is still
    // recognised as belonging to the run that created it.
    StabilityTestObserver(bool sender, uint32_t run) : sender_(sender), run_(run) {}

    void OnSignalingChange(zrtc::PeerConnectionInterface::SignalingState) override {}
    void OnDataChannel(zrtc::scoped_refptr<zrtc::DataChannelInterface> channel) override {
        const bool sender = sender_;
        ZumiStabilityTestService::Instance().PostForRun(run_, [sender, channel] {
            ZumiStabilityTestService::Instance().OnObserverDataChannel(sender, channel);
        });
    }
    void OnIceConnectionChange(zrtc::PeerConnectionInterface::IceConnectionState state) override {
        zumiLog((ZumiFormat(sender_ ? "ZumiStabilityTestService::OnIceConnectionChange: Sender %1%"
                                    : "ZumiStabilityTestService::OnIceConnectionChange: Receiver %1%") %
                 static_cast<int>(state))
                    .str(),
                2);
        ZumiStabilityTestService::Instance().PostForRun(
            run_, [state] { ZumiStabilityTestService::Instance().OnObserverIceConnectionChange(state); });
    }
    void OnIceGatheringChange(zrtc::PeerConnectionInterface::IceGatheringState state) override {
        zumiLog((ZumiFormat("ZumiStabilityTestService::OnIceGatheringChange: %1%") % static_cast<int>(state)).str(), 2);
        // Only the sending side reports the end of gathering; the check it triggers looks at the
        // relay candidates of both sides.
        if (sender_ && state == zrtc::PeerConnectionInterface::kIceGatheringComplete)
            ZumiStabilityTestService::Instance().PostForRun(
                run_, [] { ZumiStabilityTestService::Instance().OnObserverGatheringComplete(); });
    }
    void OnIceCandidate(const zrtc::IceCandidateInterface* candidate) override {
        std::string line;
        if (!candidate->ToString(&line)) {
            zumiLog("WebrtcConnection::OnIceCandidate. Failed to serialize candidate", 0);
            return;
        }
        // The candidate is borrowed for the length of this call, so its mid, index and text cross
        // to the queue as values, and OnObserverIceCandidate builds a new candidate from them.
        Json::Value object;
        object["sdpMid"] = candidate->sdp_mid();
        object["sdpMLineIndex"] = candidate->sdp_mline_index();
        object["candidate"] = line;
        const bool sender = sender_;
        ZumiStabilityTestService::Instance().PostForRun(run_, [sender, object] {
            ZumiStabilityTestService::Instance().OnObserverIceCandidate(
                sender, object.get("sdpMid", "").asString(), object.get("sdpMLineIndex", 0).asInt(),
                object.get("candidate", "").asString());
        });
    }

    // A channel that opens after the last ICE change still completes the connection.
    void OnStateChange() override {
        ZumiStabilityTestService::Instance().PostForRun(
            run_, [] { ZumiStabilityTestService::Instance().OnObserverChannelState(); });
    }
    void OnMessage(const zrtc::DataBuffer& buffer) override {
        const bool sender = sender_;
        std::string bytes = buffer.data;
        ZumiStabilityTestService::Instance().PostForRun(run_, [sender, bytes] {
            ZumiStabilityTestService::Instance().OnObserverMessage(sender, bytes);
        });
    }
    bool IsOkToCallOnTheNetworkThread() override { return false; }

private:
    const bool sender_;
    const uint32_t run_;
};

// Turns loss and delay into a rating r and then into a MOS from 1 to 4.5. Jitter counts twice,
// plus a fixed 10 ms. The two penalty formulas meet at 160 ms, where both give 4. Example: no
// loss, 50 ms delay and 5 ms jitter give latency 70, penalty 1.75, r 91.45 and a MOS of about
// 4.37. With 5 percent loss r falls to 78.95 and the MOS to about 3.98.
double StabilityMos(double lossPercent, double roundTripMs, double jitterMs) {
    const double latency = roundTripMs + 2 * jitterMs + 10;
    const double penalty = latency < 160 ? latency / 40 : (latency - 120) / 10;
    const double r = 93.2 - penalty - 2.5 * lossPercent;
    if (r < 0) return 1;
    if (r >= 100) return 4.5;
    return 1 + 0.035 * r + 0.000007 * r * (r - 60) * (100 - r);
}

// Lower numbers are better, from 1 for the best to 5 for the worst, and each bound belongs to the
// better level. The two examples at StabilityMos, 4.37 and 3.98, give levels 1 and 2.
NetworkCondition StabilityLevelOfMos(double mos) {
    if (mos >= 4.35) return 1;
    if (mos >= 3.9) return 2;
    if (mos >= 2.9) return 3;
    if (mos >= 1.9) return 4;
    return 5;
}

// Evaluates the records that are at least a second old and removes them from the list; younger
// ones stay for the next call. The "round trip" is the time from making the record to its arrival
// at the other connection, as no reply is sent. Example: arrivals after 40 and 60 ms and one loss
// give an average of 50, a jitter of 10 and a loss of 33.3 percent. When no record is old enough,
// level stays unset.
StabilityEvaluation StabilityEvaluate(std::list<TestMessageRecord>& records, uint32_t now) {
    StabilityEvaluation e;
    uint64_t roundTripSum = 0;
    // Ticks wrap every 49 days: "old enough" is an elapsed time, not a comparison of ticks.
    auto oldEnough = [now](const TestMessageRecord& r) { return now - r.sentTick >= kReceiveLimitMs; };
    for (const auto& r : records) {
        // Records are in sending order, so the first one that is too young ends the scan. The
        // unsigned subtraction holds across the wrap: sent at 0xFFFFFF00 and now 0x300 gives 1024
        // ms.
        if (!oldEnough(r)) break;
        ++e.sent;
        if (r.receivedTick == 0) {
            ++e.lost;
        } else {
            ++e.acked;
            roundTripSum += r.receivedTick - r.sentTick;
        }
    }
    e.averageRoundTrip = e.acked ? static_cast<uint32_t>(roundTripSum / e.acked) : 0;
    uint64_t deviationSum = 0;
    // A second pass is needed because a deviation can be taken only once the average is known. It
    // uses the same `now`, so it removes exactly the records counted above.
    while (!records.empty() && oldEnough(records.front())) {
        const auto& r = records.front();
        if (r.receivedTick != 0) {
            // The tick difference is widened to a signed type before the average is subtracted,
            // since an arrival faster than average gives a negative value.
            const int64_t d = static_cast<int64_t>(r.receivedTick - r.sentTick) - e.averageRoundTrip;
            deviationSum += static_cast<uint64_t>(d < 0 ? -d : d);
        }
        records.pop_front();
    }
    e.jitter = e.acked ? static_cast<uint32_t>(deviationSum / e.acked) : 0;
    if (e.sent > 0) {
        e.lossRate = e.lost * 100.0 / e.sent;
        e.mos = StabilityMos(e.lossRate, e.averageRoundTrip, e.jitter);
        e.level = StabilityLevelOfMos(e.mos);
    }
    return e;
}

// Chooses the sentence from the share of time spent at each level, with 20 seconds per history
// entry. Without entries the error text comes first; failing that, 40 seconds, the length of two
// evaluations, separates a failed test from one that was too short.
std::string StabilityVerdict(const std::vector<NetworkCondition>& history, int64_t elapsedSeconds,
                             const std::string& errorText) {
    // Indexed by level, so slot 0 stays unused. A value outside 1 to 5 would count towards the
    // total time but towards no level.
    int32_t valid = 0, seconds[6] = {};
    for (NetworkCondition c : history) {
        valid += 20;
        if (c >= 1 && c <= 5) seconds[c] += 20;
    }
    if (valid == 0) {
        if (!errorText.empty()) return errorText;
        return elapsedSeconds >= 40 ? "Test failed." : "Test duration too short.";
    }
    // The share of time at level 4 or 5. One such entry in 40 is 20 of 800 seconds, or 0.025, and
    // gives "Unstable"; one in 41 is about 0.0244 and gives "Temporary". It takes 200 entries
    // before a single one falls within the 0.005 limit.
    const double share = static_cast<double>(seconds[4] + seconds[5]) / valid;
    if (share <= 0.005) {
        // With fewer than 101 entries, a share above 0.99 means that every entry is at level 1.
        // History 1, 1, 2 fails here with 0.67 but passes the next test with 1.0, so it reads
        // "Good".
        if (static_cast<double>(seconds[1]) / valid > 0.99) return "Excellent network condition.";
        if (static_cast<double>(seconds[1] + seconds[2]) / valid > 0.99) return "Good network condition.";
        return "Fair network condition.";
    }
    if (share < 0.025) return "Temporary network glitches are affecting your call.";
    return "Unstable network condition are affecting your call.";
}

// Splits "12:AbC" into 12 and "AbC". A result with sequence 0 means that the text did not parse,
// which is why real sequences start at 1. Adjacent colons count as one separator, so "12::AbC"
// reads the same.
std::pair<uint32_t, std::string> ParseTestMessage(const std::string& text) {
    std::vector<std::string> fields;
    boost::split(fields, text, boost::is_any_of(":"), boost::token_compress_on);
    // At most ten digits are let through, so together with the digit check below std::stoull can
    // neither throw nor overflow.
    if (fields.size() != 2 || fields[0].empty() || fields[0].size() > 10) return {0, {}};
    for (char c : fields[0])
        if (c < '0' || c > '9') return {0, {}};
    const unsigned long long n = std::stoull(fields[0]);
    // Ten digits can still exceed 32 bits: 4294967295 is accepted, 4294967296 is refused.
    if (n > 0xFFFFFFFFULL) return {0, {}};
    return {static_cast<uint32_t>(n), fields[1]};
}

// The payload holds letters alone, because a colon in it would give ParseTestMessage a third field
// and the message would be dropped.
std::string MakeTestPayload() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // The remainder runs from 0 to 384, so the length lies between 128 and 512.
    const size_t length = StabilityRandom() % 385 + 128;
    std::string payload;
    payload.reserve(length);
    for (size_t i = 0; i < length; ++i) payload += kLetters[StabilityRandom() % 52];
    return payload;
}

ZumiStabilityTestService& ZumiStabilityTestService::Instance() {
    // The statistics callbacks first: they are made before the service and outlive it.
    SenderStats();
    ReceiverStats();
    // Never destroyed: WebRTC callbacks of a closing run may still post while the process exits.
    static auto* service = new ZumiStabilityTestService();
    return *service;
}

ZumiStabilityTestService::ZumiStabilityTestService()
    : queue_(std::make_shared<zmt::dispatch::internal::sequential_queue>("stability_test")) {}

// The closure runs later on the queue with lock_ held, so the Start, Stop and OnObserver methods
// reached this way take no lock themselves. The caller does not wait for it.
void ZumiStabilityTestService::Post(std::function<void()> closure) {
    queue_->submit([this, closure = std::move(closure)] {
        std::lock_guard g(lock_);
        closure();
    });
}

// The run is compared when the closure executes, not when it is posted. If a callback of run 3 is
// still queued while a stop and a start make run_ 4, it is dropped instead of reaching the new
// connections.
void ZumiStabilityTestService::PostForRun(uint32_t run, std::function<void()> closure) {
    Post([this, run, closure = std::move(closure)] {
        if (running_ && run == run_) closure();
    });
}

// Works like Post with a delay of one cycle. It does not check the run; RunCycle itself checks
// whether a test is running.
void ZumiStabilityTestService::ScheduleCycle(std::function<void()> closure) {
    queue_->after(std::chrono::milliseconds(kCycleMs)).submit([this, closure = std::move(closure)] {
        std::lock_guard g(lock_);
        closure();
    });
}

void ZumiStabilityTestService::StartTest() {
    Post([this] { Start(); });
}
void ZumiStabilityTestService::StopTest() {
    Post([this] { Stop(); });
}
void ZumiStabilityTestService::SetEnabled(bool enabled) {
    Post([this, enabled] {
        enabled_ = enabled;
        if (!enabled) CloseConnections();
    });
}
void ZumiStabilityTestService::SetNetwork(ZumiNetwork* network) {
    Post([this, network] { network_ = network; });
}

// Takes effect at the next Start, which copies the flag into the configuration; connections that
// already exist keep theirs.
void ZumiStabilityTestService::SetLoopbackOnly(bool on) {
    std::lock_guard g(lock_);
    loopbackOnly_ = on;
}

bool ZumiStabilityTestService::IsEnabled() {
    std::lock_guard g(lock_);
    return enabled_;
}

// Unlike StopTest, this closes the connections on the caller's thread, so they are closed when it
// returns. The history and counters are left as they are.
void ZumiStabilityTestService::ShutDown() {
    std::lock_guard g(lock_);
    zumiLog("ZumiStabilityTestService ShutDown", 2);
    CloseConnections();
    zumiLog("ZumiStabilityTestService ShutDown Complete", 2);
}

void ZumiStabilityTestService::SetErrorText(const std::string& text, uint32_t run) {
    // Posted, not set under the lock here: the failure callbacks run on the signalling
    // thread, which closing a connection (on the queue, under the lock) waits for.
    // A failure of a run that a stop has ended and a new start replaced (closing its
    // connection fails what it still had under way) is not the new run's error.
    Post([this, text, run] {
        if (run == run_) errorText_ = text;
    });
}

// Does nothing while disabled or already running. Once running_ is set, a creation failure below
// returns with it still set: Summarize reports errorText_ only for a running test, and Stop then
// closes whatever had been created.
void ZumiStabilityTestService::Start() {
    if (!enabled_ || running_) return;
    startTime_ = StabilityUtcSeconds();
    auto factory = g_peerConnectionFactory;
    if (!factory) {
        zumiLog("ZumiStabilityTestService::Start Failed to create peer connection factory for connection", 0);
        return;
    }
    zrtc::PeerConnectionInterface::RTCConfiguration config;
    for (const auto& server : ZumiTurnService::GetIceServers(true)) {
        // STUN servers are left out because only relayed candidates are passed on, and those come
        // from TURN.
        if (server.type == "stun" || server.UriHost().empty()) continue;
        zrtc::PeerConnectionInterface::IceServer ice;
        // Gives, for example, "turn:HOST:3478?transport=udp"; the query part is added only when a
        // transport is set.
        std::string url = server.type + ":" + server.UriHost() + ":" + std::to_string(server.port);
        if (!server.transport.empty()) url += "?transport=" + server.transport;
        ice.urls.push_back(url);
        ice.username = server.username;
        ice.password = server.password;
        config.servers.push_back(ice);
    }
    config.ice_connection_receiving_timeout = 30000;
    config.loopback_only = loopbackOnly_;
    zumiLog("ZumiStabilityTestService Started", 2);
    running_ = true;
    // The number is raised before the observers are made, as they keep it for their whole life.
    const uint32_t run = ++run_;
    senderObserver_ = std::make_unique<StabilityTestObserver>(true, run);
    receiverObserver_ = std::make_unique<StabilityTestObserver>(false, run);

    // The connection keeps a plain pointer to its observer, so the observer has to outlive it;
    // CloseConnections releases them in that order.
    auto sender = factory->CreatePeerConnectionOrError(config, zrtc::PeerConnectionDependencies(senderObserver_.get()));
    if (!sender.ok()) {
        zumiLog((ZumiFormat("ZumiStabilityTestService create sender peerconnection failed %1%") %
                 sender.error().message())
                    .str(),
                0);
        errorText_ = sender.error().message();
        return;
    }
    senderConnection_ = sender.MoveValue();
    zrtc::DataChannelInit init;
    // Unordered and without retransmission, a lost message stays lost and holds up no later one.
    // With either turned on, loss would show up as delay instead.
    init.ordered = false;
    init.maxRetransmits = 0;
    // The channel is announced in-band, so the receiving side gets its end through OnDataChannel,
    // which is what starts the cycle.
    init.negotiated = false;
    init.id = -1;
    // The channel is created before CreateOffer so that the offer contains a data section.
    auto channel = senderConnection_->CreateDataChannelOrError("TestChannel", &init);
    if (!channel.ok()) {
        zumiLog((ZumiFormat("ZumiStabilityTestService create data channel failed %1%") % channel.error().message()).str(),
                0);
        errorText_ = channel.error().message();
        return;
    }
    senderChannel_ = channel.MoveValue();
    senderChannel_->RegisterObserver(senderObserver_.get());
    auto receiver =
        factory->CreatePeerConnectionOrError(config, zrtc::PeerConnectionDependencies(receiverObserver_.get()));
    if (!receiver.ok()) {
        zumiLog((ZumiFormat("ZumiStabilityTestService create receiver peerconnection failed %1%") %
                 receiver.error().message())
                    .str(),
                0);
        errorText_ = receiver.error().message();
        return;
    }
    receiverConnection_ = receiver.MoveValue();
    auto observer = zrtc::make_ref_counted<ZumiCreateSessionDescriptionObserver>(
        [this, run](std::unique_ptr<zrtc::SessionDescriptionInterface> offer) {
            // std::function needs a copyable closure, which a unique_ptr capture would prevent, so
            // the offer travels in a shared_ptr and is cloned on the queue to give OnOfferCreated
            // sole ownership.
            std::shared_ptr<zrtc::SessionDescriptionInterface> held(std::move(offer));
            PostForRun(run, [this, held]() mutable {
                OnOfferCreated(std::unique_ptr<zrtc::SessionDescriptionInterface>(StabilityCloneSdp(*held)));
            });
        },
        [this, run](zrtc::RTCError error) {
            zumiLog((ZumiFormat("ZumiStabilityTestService sender create session description failed %1%") %
                     error.message())
                        .str(),
                    0);
            SetErrorText(error.message(), run);
        });
    senderConnection_->CreateOffer(observer.get(), StabilityOptions());
}

// Applies one offer to both sides, as the sender's local and the receiver's remote description,
// then asks the receiver for an answer. The answer comes back through OnAnswerCreated.
void ZumiStabilityTestService::OnOfferCreated(std::unique_ptr<zrtc::SessionDescriptionInterface> offer) {
    if (!running_ || !offer || !senderConnection_ || !receiverConnection_) return;
    zumiLog((ZumiFormat("ZumiStabilityTestService sender created offer, sdp ver %1%") % offer->session_version()).str(),
            2);
    // The copy has to be made first, because SetLocalDescription takes ownership of the original.
    auto copy = StabilityCloneSdp(*offer);
    auto setLocal = MakeStabilitySetObserver("ZumiStabilityTestService sender set local description success",
                                    "ZumiStabilityTestService sender set local description failure %1%", true, run_);
    senderConnection_->SetLocalDescription(setLocal.get(), offer.release());
    auto setRemote = MakeStabilitySetObserver("ZumiStabilityTestService receiver set remote description success",
                                     "ZumiStabilityTestService receiver set remote descriptor failure %1%", false, run_,
                                     [this, run = run_] { PostForRun(run, [this] { AddWaitingCandidates(false); }); });
    if (copy) receiverConnection_->SetRemoteDescription(setRemote.get(), copy.release());
    auto create = zrtc::make_ref_counted<ZumiCreateSessionDescriptionObserver>(
        [this, run = run_](std::unique_ptr<zrtc::SessionDescriptionInterface> answer) {
            std::shared_ptr<zrtc::SessionDescriptionInterface> held(std::move(answer));
            PostForRun(run, [this, held] { OnAnswerCreated(StabilityCloneSdp(*held)); });
        },
        [run = run_](zrtc::RTCError error) {
            zumiLog((ZumiFormat("ZumiStabilityTestService receiver create answer failed %1%") % error.message()).str(),
                    0);
            ZumiStabilityTestService::Instance().SetErrorText(error.message(), run);
        });
    // Called without waiting for the remote description's callback, so it relies on the connection
    // handling its requests in the order they were made.
    receiverConnection_->CreateAnswer(create.get(), StabilityOptions());
}

// The mirror of OnOfferCreated: the copy becomes the receiver's local description and the original
// the sender's remote one. When the latter is applied, the candidates that waited for the sender
// are added.
void ZumiStabilityTestService::OnAnswerCreated(std::unique_ptr<zrtc::SessionDescriptionInterface> answer) {
    if (!running_ || !answer || !senderConnection_ || !receiverConnection_) return;
    auto copy = StabilityCloneSdp(*answer);
    zumiLog((ZumiFormat("ZumiStabilityTestService receiver created answer, sdp ver %1%") % answer->session_version())
                .str(),
            2);
    auto setLocal = MakeStabilitySetObserver("ZumiStabilityTestService receiver set local description success",
                                    "ZumiStabilityTestService receiver set local description failed %1%", true, run_);
    if (copy) receiverConnection_->SetLocalDescription(setLocal.get(), copy.release());
    auto setRemote = MakeStabilitySetObserver("ZumiStabilityTestService sender set remote descriptor success",
                                     "ZumiStabilityTestService sender set remote descriptor failure %1%", true, run_,
                                     [this, run = run_] { PostForRun(run, [this] { AddWaitingCandidates(true); }); });
    senderConnection_->SetRemoteDescription(setRemote.get(), answer.release());
}

// Carries a candidate of one side to the other: the sender's goes to the receiver and the reverse.
// The text of a relayed candidate is kept even if it has to wait, since
// OnObserverGatheringComplete takes an empty text as "no relay found".
void ZumiStabilityTestService::OnObserverIceCandidate(bool sender, std::string sdpMid, int sdpMLineIndex,
                                                      std::string line) {
    zrtc::SdpParseError error;
    auto candidate = zrtc::CreateIceCandidate(sdpMid, sdpMLineIndex, line, &error);
    if (!candidate || !running_) return;
    // Only relayed candidates cross: the test must measure the path through a TURN server.
    if (candidate->candidate().type != "relay") return;
    // A candidate that comes before the other side has applied its remote description has
    // no section to go to yet: it waits for that description rather than being lost.
    auto& target = sender ? receiverConnection_ : senderConnection_;
    (sender ? senderRelayCandidate_ : receiverRelayCandidate_) = line;
    if (!target || !target->AddIceCandidate(candidate.get()))
        (sender ? waitingForReceiver_ : waitingForSender_).push_back({sdpMid, sdpMLineIndex, line});
}

// Runs once the target has applied its remote description. Each waiting candidate gets one
// attempt, and the list is emptied whatever the outcome.
void ZumiStabilityTestService::AddWaitingCandidates(bool toSender) {
    if (!running_) return;
    auto& target = toSender ? senderConnection_ : receiverConnection_;
    auto& waiting = toSender ? waitingForSender_ : waitingForReceiver_;
    if (!target) return;
    for (const auto& w : waiting) {
        zrtc::SdpParseError error;
        if (auto candidate = zrtc::CreateIceCandidate(w.mid, w.index, w.line, &error))
            target->AddIceCandidate(candidate.get());
    }
    waiting.clear();
}

void ZumiStabilityTestService::OnObserverGatheringComplete() {
    // One relayed candidate from either side is enough to show that a relay was reached.
    if (!running_ || !senderRelayCandidate_.empty() || !receiverRelayCandidate_.empty()) return;
    // The connection can report its gathering complete before its last candidates (the relayed
    // ones come last) have reached this queue: only a relay still missing a moment later means
    // the relay cannot be reached.
    queue_->after(std::chrono::milliseconds(kLateCandidateGraceMs)).submit([this, run = run_] {
        std::lock_guard g(lock_);
        // Three seconds later the test may have been stopped or replaced, so the state, the run
        // and both candidates are checked again. This task does not go through Post and therefore
        // takes the lock itself.
        if (running_ && run == run_ && senderRelayCandidate_.empty() && receiverRelayCandidate_.empty()) {
            zumiLog(std::string("ZumiStabilityTestService::OnIceGatheringChange: ") + kFirewallText, 0);
            errorText_ = kFirewallText;
        }
    });
}

// Repeats the connection check with the last known ICE state, as a channel event brings none of
// its own.
void ZumiStabilityTestService::OnObserverChannelState() {
    if (running_) OnObserverIceConnectionChange(lastIceState_);
}

// Connected means that both channel ends are open and the ICE state is not a bad one. Both sides
// report here, so lastIceState_ holds the latest report from either.
void ZumiStabilityTestService::OnObserverIceConnectionChange(zrtc::PeerConnectionInterface::IceConnectionState state) {
    if (!running_) return;
    lastIceState_ = state;
    using PC = zrtc::PeerConnectionInterface;
    // Tests for the bad states rather than the good ones, so the initial "new" state and
    // "checking" do not block a connection whose channels are open.
    const bool healthy =
        state != PC::kIceConnectionFailed && state != PC::kIceConnectionDisconnected && state != PC::kIceConnectionClosed;
    if (senderChannel_ && receiverChannel_ && senderChannel_->state() == zrtc::DataChannelInterface::kOpen &&
        receiverChannel_->state() == zrtc::DataChannelInterface::kOpen && healthy) {
        zumiLog("ZumiStabilityTestService::OnIceConnectionChange: connected", 2);
        connected_ = true;
    } else if (connected_) {
        zumiLog("ZumiStabilityTestService::OnIceConnectionChange: disconnected", 2);
        connected_ = false;
    }
}

void ZumiStabilityTestService::OnObserverDataChannel(bool sender,
                                                     zrtc::scoped_refptr<zrtc::DataChannelInterface> channel) {
    if (!running_) return;
    zumiLog(sender ? "ZumiStabilityTestService::OnDataChannel Sender" : "ZumiStabilityTestService::OnDataChannel Receiver",
            2);
    if (receiverChannel_) receiverChannel_->UnregisterObserver();
    receiverChannel_ = channel;
    if (receiverChannel_ && receiverObserver_) receiverChannel_->RegisterObserver(receiverObserver_.get());
    // The channel may already be open when the observer is registered, in which case no state
    // change would follow, so the state is checked here.
    OnObserverChannelState();
    RunCycle();
}

void ZumiStabilityTestService::OnObserverMessage(bool sender, std::string bytes) {
    if (!running_) return;
    const auto [sequence, payload] = ParseTestMessage(bytes);
    // 0 is the parser's mark for text that is not a test message.
    if (sequence == 0) return;
    if (sender) {
        zumiLog("ZumiStabilityTestService::OnMessageSender", 1);
        return;
    }
    // The whole message is counted, number and colon included, just as SendTestMessage counts it.
    probeBytesReceived_ += bytes.size();
    StabilityMarkReceived(records_, sequence, zplat::MonotonicMs32());
}

// Marks the record with this sequence as received at `now` and tells whether it did so. An
// unknown, already evaluated or late message changes nothing.
bool StabilityMarkReceived(std::list<TestMessageRecord>& records, uint32_t sequence, uint32_t now) {
    for (auto& r : records) {
        // Sequences rise along the list, so a larger one means that the wanted record is no longer
        // there.
        if (r.sequence > sequence) return false;
        if (r.sequence != sequence) continue;
        // An arrival after 999 ms counts; one after 1000 ms is refused and the record stays lost.
        if (now - r.sentTick >= kReceiveLimitMs) return false;
        // 0 means "not received": a receipt at the tick's zero reads one later.
        r.receivedTick = now == 0 ? 1 : now;
        return true;
    }
    return false;
}

void ZumiStabilityTestService::OnStatsCandidates(bool sender, std::string summary) {
    (sender ? senderCandidates_ : receiverCandidates_) = std::move(summary);
}

// The values replace the old ones instead of being added, because the transport statistics count
// from the start of the connection.
void ZumiStabilityTestService::OnStatsBytes(bool sender, uint64_t bytesSent, uint64_t bytesReceived) {
    if (sender) {
        senderBytesSent_ = bytesSent;
        senderBytesReceived_ = bytesReceived;
    } else {
        receiverBytesSent_ = bytesSent;
        receiverBytesReceived_ = bytesReceived;
    }
}

void ZumiStabilityTestService::RunCycle() {
    // cycleScheduled_ keeps a single chain of cycles going. If a stop and a start happen within
    // the 500 ms delay, the pending cycle carries on for the new run, and a data channel arriving
    // meanwhile does not start a second chain.
    if (!running_ || cycleScheduled_) return;
    PeriodicStats();
    SendTestMessage();
    cycleScheduled_ = true;
    ScheduleCycle([this] {
        cycleScheduled_ = false;
        RunCycle();
    });
}

void ZumiStabilityTestService::SendTestMessage() {
    // Nothing is recorded while disconnected or while the previous send is still queued, so such
    // gaps do not count as loss.
    if (!receiverChannel_ || !connected_ || sendInProgress_) return;
    sendInProgress_ = true;
    TestMessageRecord record;
    record.sequence = nextSequence_;
    record.payload = MakeTestPayload();
    // Taken before the send is queued, so any wait in the queue is part of the measured delay.
    record.sentTick = zplat::MonotonicMs32();
    auto channel = senderChannel_;
    const std::string message = std::to_string(record.sequence) + ":" + record.payload;
    // The send is a separate task so that Send runs without lock_ held, and the captured channel
    // reference keeps the object alive if a stop clears senderChannel_ meanwhile. The queue is
    // sequential, so the record below is in the list before the message leaves.
    queue_->submit([this, channel, message] {
        const bool sent = channel && channel->Send(zrtc::DataBuffer(message, false));
        std::lock_guard g(lock_);
        if (sent) probeBytesSent_ += message.size();
        sendInProgress_ = false;
    });
    // Recorded whatever the outcome of the send: a message that could not be sent gets no receipt
    // and counts as lost.
    records_.push_back(std::move(record));
    ++nextSequence_;
}

void ZumiStabilityTestService::PeriodicStats() {
    const uint32_t now = zplat::MonotonicMs32();
    // 0 means that no period has begun, so the first cycle just sets its start and the first
    // evaluation follows more than 20 seconds later.
    if (lastEvaluationTick_ == 0) lastEvaluationTick_ = now;
    if (now - lastEvaluationTick_ <= kEvaluationMs) return;
    lastEvaluationTick_ = now;
    // A period in which nothing was sent adds no history entry, so time without a connection is
    // missing from the valid duration.
    if (records_.empty()) return;
    const StabilityEvaluation e = StabilityEvaluate(records_, now);
    // The level is unset when every record was younger than a second; the statistics are still
    // requested.
    if (e.level) {
        zumiLog((ZumiFormat("ZumiStabilityTestService::PeriodicStats: Sent:%1%, Acked:%2%, LossRate:%3% Percent, Avg "
                            "RTT:%4%ms, Jitter:%5%ms, MOS: %6%") %
                 e.sent % e.acked % e.lossRate % e.averageRoundTrip % e.jitter % e.mos)
                    .str(),
                2);
        history_.push_back(*e.level);
    }
    RequestStats();
}

// The reports arrive later on another thread and reach the counters through Post.
void ZumiStabilityTestService::RequestStats() {
    if (senderConnection_) senderConnection_->GetStats(SenderStats().get());
    if (receiverConnection_) receiverConnection_->GetStats(ReceiverStats().get());
}

// Takes down one run, the sending side first. The history, counters and error text are kept;
// clearing them is up to Stop.
void ZumiStabilityTestService::CloseConnections() {
    if (!running_) return;
    if (senderChannel_) {
        // Here % feeds values to the formatter, so the 0 fills %2% and is not a divisor.
        zumiLog((ZumiFormat("ZumiStabilityTestService::SenderDataChannel: bytes sent:%1% bytes received:%2%") %
                 probeBytesSent_ % 0)
                    .str(),
                2);
        // The observer is detached before closing, so the close does not call back into it.
        senderChannel_->UnregisterObserver();
        senderChannel_->Close();
        senderChannel_ = nullptr;
    }
    if (senderConnection_) {
        senderConnection_->Close();
        senderConnection_ = nullptr;
    }
    if (receiverChannel_) {
        zumiLog((ZumiFormat("ZumiStabilityTestService::ReceiverDataChannel: bytes sent:%1% bytes received:%2%") %
                 0 % probeBytesReceived_)
                    .str(),
                2);
        receiverChannel_->UnregisterObserver();
        receiverChannel_->Close();
        receiverChannel_ = nullptr;
    }
    if (receiverConnection_) {
        receiverConnection_->Close();
        receiverConnection_ = nullptr;
    }
    // Released after the channels and connections, which hold plain pointers to them.
    senderObserver_.reset();
    receiverObserver_.reset();
    lastIceState_ = zrtc::PeerConnectionInterface::kIceConnectionNew;
    waitingForSender_.clear();
    waitingForReceiver_.clear();
    // From here PostForRun drops callbacks of this run that are still queued.
    running_ = false;
    connected_ = false;
}

void ZumiStabilityTestService::Stop() {
    if (!enabled_) return;
    zumiLog("ZumiStabilityTestService Stopping", 2);
    CloseConnections();
    zumiLog("ZumiStabilityTestService Stopped", 2);
    // Starts at 1 again because 0 marks an unreadable message. The resets come after
    // CloseConnections, which still logs the byte counts.
    nextSequence_ = 1;
    records_.clear();
    lastEvaluationTick_ = 0;
    senderBytesReceived_ = senderBytesSent_ = receiverBytesReceived_ = receiverBytesSent_ = 0;
    history_.clear();
    probeBytesSent_ = probeBytesReceived_ = 0;
    senderRelayCandidate_.clear();
    receiverRelayCandidate_.clear();
    senderCandidates_.clear();
    receiverCandidates_.clear();
    errorText_.clear();
}

// Returns 0 when not connected, 6 when connected but not yet evaluated, and otherwise the latest
// level from 1 to 5. ConditionName gives the matching words.
NetworkCondition ZumiStabilityTestService::LastNetworkCondition() {
    std::lock_guard g(lock_);
    if (!connected_) return 0;
    if (history_.empty()) return 6;
    return history_.back();
}

std::string ZumiStabilityTestService::ConditionName(NetworkCondition condition) {
    switch (condition) {
        case 1: return "Excellent";
        case 2: return "Good";
        case 3: return "Fair";
        case 4: return "Poor";
        case 5: return "Bad";
        case 6: return "Pending";
        default: return "Unknown";
    }
}

StabilitySummary ZumiStabilityTestService::Summarize() {
    std::lock_guard g(lock_);
    StabilitySummary s;
    // Without a running, enabled test the result keeps its defaults and `valid` is not set, so a
    // caller has to ask before stopping the test.
    if (!running_ || !enabled_) return s;
    s.valid = true;
    s.senderCandidates = senderCandidates_;
    s.receiverCandidates = receiverCandidates_;
    s.errorText = errorText_;
    if (startTime_) s.startTime = StabilityIsoSeconds(*startTime_);
    // Adds up both ends, so a message that arrives is counted as sent on one side and as received
    // on the other.
    s.bytesReceived = senderBytesReceived_ + receiverBytesReceived_;
    s.bytesSent = senderBytesSent_ + receiverBytesSent_;
    for (NetworkCondition c : history_) {
        // History 1, 1, 2 gives 60 valid seconds, 40 of them excellent and 20 good.
        s.validSeconds += 20;
        switch (c) {
            case 1: s.excellentSeconds += 20; break;
            case 2: s.goodSeconds += 20; break;
            case 3: s.fairSeconds += 20; break;
            case 4: s.poorSeconds += 20; break;
            case 5: s.badSeconds += 20; break;
            default: break;
        }
    }
    const int64_t elapsed = startTime_ ? StabilityUtcSeconds() - *startTime_ : 0;
    s.verdict = StabilityVerdict(history_, elapsed, errorText_);
    // The details are added only once an evaluation exists. Sizes are whole KB rounded down, so
    // 2047 bytes read as 1KB.
    if (s.validSeconds > 0)
        s.verdict += "Valid Test Duration:" + std::to_string(s.validSeconds) + "s, " + "Sent:" +
                     std::to_string(s.bytesSent / 1024) + "KB, " + "Received:" + std::to_string(s.bytesReceived / 1024) +
                     "KB, " + "Sender:" + s.senderCandidates + ", " + "Receiver:" + s.receiverCandidates;
    zumiLog((ZumiFormat("ZumiStabilityTestService::Summarize %1%") % s.verdict).str(), 2);
    return s;
}
