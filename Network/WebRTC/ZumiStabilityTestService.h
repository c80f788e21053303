#pragma once
// The network stability test: two peer connections of this process that may pair only
// through TURN relay candidates, so every probe between them leaves the machine, crosses a
// relay and comes back. Probes every 500 ms on the data channel "TestChannel" give loss,
// round trip and jitter; every 20 s they become one network condition level.
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/WebRTC/PeerConnection.h"

namespace zmt::dispatch::internal {
class sequential_queue;
}
class ZumiNetwork;

// 0 Unknown, 1 Excellent .. 5 Bad, 6 Pending.
using NetworkCondition = int32_t;

// One probe sent and not yet evaluated.
struct TestMessageRecord {
    uint32_t sequence = 0;
    std::string payload;
    uint32_t sentTick = 0;
    uint32_t receivedTick = 0;  // 0: not received in time
};

struct StabilitySummary {
    bool valid = false;
    int32_t validSeconds = 0;
    int32_t excellentSeconds = 0, goodSeconds = 0, fairSeconds = 0, poorSeconds = 0, badSeconds = 0;
    uint64_t bytesReceived = 0;
    uint64_t bytesSent = 0;
    std::string startTime;  // 2024-05-01T09:30:00
    std::string senderCandidates;
    std::string receiverCandidates;
    std::string verdict;
    std::string errorText;
};

// What one evaluation found; a level only when something was old enough to judge.
struct StabilityEvaluation {
    uint32_t sent = 0, acked = 0, lost = 0;
    uint32_t averageRoundTrip = 0, jitter = 0;
    double lossRate = 0;
    double mos = 0;
    std::optional<NetworkCondition> level;
};

// The simplified E-model: loss in per cent, round trip and jitter in ms.
double StabilityMos(double lossPercent, double roundTripMs, double jitterMs);
NetworkCondition StabilityLevelOfMos(double mos);
// Judges and removes the records older than one second at `now` (the rest wait).
StabilityEvaluation StabilityEvaluate(std::list<TestMessageRecord>& records, uint32_t now);
// The verdict of a run from its levels, the seconds since its start and its error text.
std::string StabilityVerdict(const std::vector<NetworkCondition>& history, int64_t elapsedSeconds,
                             const std::string& errorText);
// Marks the probe `sequence` received at `now` when it came back within one second; false
// when there is no such probe or it came too late (it then counts as lost).
bool StabilityMarkReceived(std::list<TestMessageRecord>& records, uint32_t sequence, uint32_t now);
// "<sequence>:<payload>"; sequence 0 for anything else.
std::pair<uint32_t, std::string> ParseTestMessage(const std::string& text);
// 128 to 512 letters.
std::string MakeTestPayload();

class StabilityTestObserver;

class ZumiStabilityTestService {
public:
    static ZumiStabilityTestService& Instance();

    void StartTest();
    void StopTest();
    void SetEnabled(bool enabled);
    void SetNetwork(ZumiNetwork* network);
    void ShutDown();

    NetworkCondition LastNetworkCondition();
    static std::string ConditionName(NetworkCondition condition);
    // Callers that also read `IsEnabled` for the same report hold `Lock()` around both.
    StabilitySummary Summarize();
    bool IsEnabled();
    std::recursive_mutex& Lock() { return lock_; }
    // Candidates on 127.0.0.1 only, for machines whose only interface is the loopback one;
    // read by the next run.
    void SetLoopbackOnly(bool on);

    // Runs the closure on the service queue holding the service lock.
    void Post(std::function<void()> closure);
    void ScheduleCycle(std::function<void()> closure);
    // The same for what one run's connections report: dropped unless that run is still the
    // current one. A run stopped and started again at once must not take the closed run's
    // late offer, candidates or channel for its own.
    void PostForRun(uint32_t run, std::function<void()> closure);

    // From the observers and statistics callbacks (signalling thread), posted.
    void OnObserverIceCandidate(bool sender, std::string sdpMid, int sdpMLineIndex, std::string line);
    void OnObserverGatheringComplete();
    void OnObserverIceConnectionChange(zrtc::PeerConnectionInterface::IceConnectionState state);
    void OnObserverChannelState();
    void OnObserverDataChannel(bool sender, zrtc::scoped_refptr<zrtc::DataChannelInterface> channel);
    void OnObserverMessage(bool sender, std::string bytes);
    void OnStatsCandidates(bool sender, std::string summary);
    void OnStatsBytes(bool sender, uint64_t bytesSent, uint64_t bytesReceived);
    // `run`: the run whose connection failed.
    void SetErrorText(const std::string& text, uint32_t run);

private:
    ZumiStabilityTestService();
    void Start();
    void Stop();
    void CloseConnections();
    void OnOfferCreated(std::unique_ptr<zrtc::SessionDescriptionInterface> offer);
    void OnAnswerCreated(std::unique_ptr<zrtc::SessionDescriptionInterface> answer);
    void RunCycle();
    void SendTestMessage();
    void PeriodicStats();
    void RequestStats();
    void AddWaitingCandidates(bool toSender);

    zrtc::scoped_refptr<zrtc::PeerConnectionInterface> senderConnection_, receiverConnection_;
    zrtc::scoped_refptr<zrtc::DataChannelInterface> senderChannel_, receiverChannel_;
    std::unique_ptr<StabilityTestObserver> senderObserver_, receiverObserver_;
    std::string senderRelayCandidate_, receiverRelayCandidate_;
    std::string senderCandidates_, receiverCandidates_;
    uint64_t senderBytesReceived_ = 0, senderBytesSent_ = 0, receiverBytesReceived_ = 0, receiverBytesSent_ = 0;
    std::recursive_mutex lock_;
    bool running_ = false;
    uint32_t run_ = 0;  // the number of the current or last run
    bool enabled_ = false;
    bool connected_ = false;
    std::string errorText_;
    std::optional<int64_t> startTime_;  // UTC seconds since 1970
    uint32_t nextSequence_ = 1;
    std::list<TestMessageRecord> records_;
    uint32_t lastEvaluationTick_ = 0;
    std::vector<NetworkCondition> history_;
    std::shared_ptr<zmt::dispatch::internal::sequential_queue> queue_;
    bool cycleScheduled_ = false;
    ZumiNetwork* network_ = nullptr;
    bool sendInProgress_ = false;
    bool loopbackOnly_ = false;
    zrtc::PeerConnectionInterface::IceConnectionState lastIceState_ = zrtc::PeerConnectionInterface::kIceConnectionNew;
    struct WaitingCandidate {
        std::string mid;
        int index;
        std::string line;
    };
    std::vector<WaitingCandidate> waitingForSender_, waitingForReceiver_;
    uint64_t probeBytesSent_ = 0, probeBytesReceived_ = 0;
};
