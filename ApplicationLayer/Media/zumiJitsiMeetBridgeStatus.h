#pragma once
// Each conference participant's two liveness flags as the bridge channel shows them: whether
// its media reaches the bridge (connected to the video bridge) and whether its endpoint
// messages reach us (active on the bridge channel), and when the channel counts as
// stabilized: once every other participant was heard from, or 5 s after it opened.
//
// Everything runs on the conference service's queue. The participants, the clock, the
// scheduler and the notifications come through the environment, so the rules are tested in
// milliseconds without a conference.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "ApplicationLayer/UID/UID.h"

class ZumiJitsiBridgeStatus {
public:
    class Environment {
    public:
        virtual ~Environment() = default;
        // The conference's participants (the local user among them), in UID order.
        virtual std::vector<UID> Participants() = 0;
        virtual UID LocalUid() = 0;
        virtual bool ConnectedToVideoBridge(const UID& uid) = 0;
        // Stores the flag and tells the observers when it changed.
        virtual void SetConnectedToVideoBridge(const UID& uid, bool connected) = 0;
        virtual void BridgeChannelActiveChanged(const UID& uid, bool active) = 0;
        // Every change of the flag, announced or not (before stabilization too), for those
        // who ask the flag rather than wait for the announcement.
        virtual void StoreBridgeChannelActive(const UID& /*uid*/, bool /*active*/) {}
        virtual void Stabilized() = 0;
        // Whole seconds since 1970, and the millisecond tick.
        virtual int64_t NowSeconds() = 0;
        virtual uint32_t NowMs() = 0;
        // Runs `work` on the queue after `delay`, while this object lives.
        virtual void After(std::chrono::milliseconds delay, std::function<void()> work) = 0;
    };

    // A timestamp counts as recent for this long (seconds, not milliseconds).
    static constexpr int64_t kActivityWindowSeconds = 10000;
    static constexpr std::chrono::milliseconds kStabilizeAfter{5000};
    static constexpr uint32_t kStabilizeMinMs = 4900;
    static constexpr std::chrono::milliseconds kCheckEvery{2000};

    explicit ZumiJitsiBridgeStatus(Environment& env) : env_(env) {}

    void ChannelOpened();
    void ChannelClosed();
    // The bridge's connectivity event for a participant.
    void Connectivity(const UID& uid, bool active);
    // An endpoint message a participant sent.
    void EndpointMessage(const UID& uid);
    // New participants start their activity window now.
    void ParticipantsChanged();
    void ParticipantLeft(const UID& uid);
    // The conference is left: nothing of it is kept.
    void Reset();

    bool IsStabilized() const { return stabilized_; }
    bool IsBridgeChannelActive(const UID& uid) const;
    bool IsMarkedInactiveByBridge(const UID& uid) const;

private:
    struct Record {
        int64_t createdSeconds = 0;
        int64_t lastEndpointMessageSeconds = 0;
        bool bridgeChannelActive = false;
        bool markedInactiveByBridge = false;
    };
    Record& RecordOf(const UID& uid);
    bool Recent(int64_t seconds, int64_t now) const;
    void UpdateAll();
    void Update(const UID& uid);
    void CheckStabilized();
    void FiveSecondRule();
    void PeriodicCheck(uint64_t chain);

    Environment& env_;
    std::map<UID, Record> records_;
    bool channelConnected_ = false;
    uint32_t connectedSinceMs_ = 0;
    bool stabilized_ = false;
    bool periodicRunning_ = false;
    // A reset ends the running check's chain: its next tick finds another number.
    uint64_t chain_ = 0;
};
