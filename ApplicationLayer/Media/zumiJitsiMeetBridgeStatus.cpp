/*
 * Keeps one record per participant and derives two flags from it, which the environment stores and
 * passes on. Channel openings, bridge reports and endpoint messages change the records, and a
 * repeating check recomputes the flags as timestamps age. Changes of the channel flag are stored
 * at once but announced singly only after stabilization, which is declared once per opening.
 * Delayed tasks cannot be cancelled here, so each one checks on arrival whether it still applies.
 */
#include "ApplicationLayer/Media/zumiJitsiMeetBridgeStatus.h"

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

ZumiJitsiBridgeStatus::Record& ZumiJitsiBridgeStatus::RecordOf(const UID& uid) {
    auto it = records_.find(uid);
    if (it == records_.end()) {
        // The creation time gives a participant not yet heard from a full activity window before
        // it can count as disconnected.
        it = records_.emplace(uid, Record{}).first;
        it->second.createdSeconds = env_.NowSeconds();
    }
    return it->second;
}

// A timestamp from the future is not recent: a clock set back must not keep anyone alive.
bool ZumiJitsiBridgeStatus::Recent(int64_t seconds, int64_t now) const {
    const int64_t age = now - seconds;
    // The upper bound is exclusive: at now = 20000 a stamp of 10001 is recent (age 9999), one of
    // 10000 is not.
    return age >= 0 && age < kActivityWindowSeconds;
}

bool ZumiJitsiBridgeStatus::IsBridgeChannelActive(const UID& uid) const {
    auto it = records_.find(uid);
    return it != records_.end() && it->second.bridgeChannelActive;
}

bool ZumiJitsiBridgeStatus::IsMarkedInactiveByBridge(const UID& uid) const {
    auto it = records_.find(uid);
    return it != records_.end() && it->second.markedInactiveByBridge;
}

void ZumiJitsiBridgeStatus::ParticipantsChanged() {
    for (const UID& uid : env_.Participants()) RecordOf(uid);
}

void ZumiJitsiBridgeStatus::ParticipantLeft(const UID& uid) {
    // The environment's participant list must already omit this user: without a record it reads as
    // inactive and would hold stabilization back.
    records_.erase(uid);
    // The one left unheard may have been the one that held the channel back.
    if (!stabilized_) CheckStabilized();
}

void ZumiJitsiBridgeStatus::Reset() {
    records_.clear();
    channelConnected_ = false;
    connectedSinceMs_ = 0;
    stabilized_ = false;
    periodicRunning_ = false;
    // Makes ticks already scheduled return without touching periodicRunning_, which may by then
    // belong to a newer chain.
    ++chain_;
}

void ZumiJitsiBridgeStatus::ChannelOpened() {
    if (channelConnected_) return;
    channelConnected_ = true;
    connectedSinceMs_ = env_.NowMs();
    UpdateAll();
    env_.After(kStabilizeAfter, [this] { FiveSecondRule(); });
    // After a close and reopen within one interval the old tick is still pending and carries on,
    // so a second chain would double the checks.
    if (!periodicRunning_) {
        periodicRunning_ = true;
        const uint64_t chain = chain_;
        env_.After(kCheckEvery, [this, chain] { PeriodicCheck(chain); });
    }
}

void ZumiJitsiBridgeStatus::ChannelClosed() {
    if (!channelConnected_) return;
    channelConnected_ = false;
    connectedSinceMs_ = 0;
    // Cleared first: the changes the close makes are not announced one by one.
    stabilized_ = false;
    // With the channel closed, silence proves nothing: unmarked participants go back to connected,
    // and everyone's channel flag drops.
    UpdateAll();
}

void ZumiJitsiBridgeStatus::UpdateAll() {
    for (const UID& uid : env_.Participants()) Update(uid);
}

void ZumiJitsiBridgeStatus::Update(const UID& uid) {
    Record& r = RecordOf(uid);
    const int64_t now = env_.NowSeconds();
    // While the bridge says the participant's media is gone, only an endpoint message of the
    // participant (or the bridge itself) brings it back.
    if (!r.markedInactiveByBridge) {
        const bool computed =
            !channelConnected_ || Recent(r.createdSeconds, now) || Recent(r.lastEndpointMessageSeconds, now);
        const bool was = env_.ConnectedToVideoBridge(uid);
        if (computed != was) {
            if (was)
                zumiLog("[Jitsi Meet] user marked as disconnected from video bridge (timestamp): uid=" + uid.ToString(),
                        2);
            env_.SetConnectedToVideoBridge(uid, computed);
        }
    }
    // Zero means never heard from; unlike the connected flag, a recent creation time does not help
    // here.
    const bool active = channelConnected_ && r.lastEndpointMessageSeconds != 0 && Recent(r.lastEndpointMessageSeconds, now);
    if (active != r.bridgeChannelActive) {
        if (r.bridgeChannelActive)
            zumiLog("[Jitsi Meet] user marked as disconnected from bridge channel: uid=" + uid.ToString(), 2);
        r.bridgeChannelActive = active;
        env_.StoreBridgeChannelActive(uid, active);
        if (stabilized_) env_.BridgeChannelActiveChanged(uid, active);
    }
}

void ZumiJitsiBridgeStatus::Connectivity(const UID& uid, bool active) {
    Record& r = RecordOf(uid);
    const bool was = env_.ConnectedToVideoBridge(uid);
    // Set even when the flag itself doesn't change, so that Update leaves a reported loss alone.
    r.markedInactiveByBridge = !active;
    if (was != active) {
        zumiLog((ZumiFormat("[Jitsi Meet] the bridge reports uid=%1% %2% the video bridge") % uid.ToString() %
                 (active ? "connected to" : "disconnected from"))
                    .str(),
                2);
        env_.SetConnectedToVideoBridge(uid, active);
    }
}

void ZumiJitsiBridgeStatus::EndpointMessage(const UID& uid) {
    Record& r = RecordOf(uid);
    const bool wasMarked = r.markedInactiveByBridge;
    r.lastEndpointMessageSeconds = env_.NowSeconds();
    r.markedInactiveByBridge = false;
    if (wasMarked && !env_.ConnectedToVideoBridge(uid)) {
        zumiLog("[Jitsi Meet] user heard from again, connected to video bridge: uid=" + uid.ToString(), 2);
        env_.SetConnectedToVideoBridge(uid, true);
    }
    // Must come before the stabilization check, which reads the channel flag set here.
    Update(uid);
    if (!stabilized_) CheckStabilized();
}

void ZumiJitsiBridgeStatus::CheckStabilized() {
    const UID me = env_.LocalUid();
    for (const UID& uid : env_.Participants())
        if (uid != me && !IsBridgeChannelActive(uid)) return;
    // Reached with no other participant too, so the last other one leaving stabilizes an open
    // channel.
    if (stabilized_ || !channelConnected_) return;
    stabilized_ = true;
    zumiLog("[Jitsi Meet] Bridge channel stabilized, received at least one endpoint message from everybody.", 2);
    env_.Stabilized();
}

void ZumiJitsiBridgeStatus::FiveSecondRule() {
    // After a quick close and reopen the first opening's task finds too little time since the
    // new one; the new opening's own task does the work.
    if (!channelConnected_ || connectedSinceMs_ == 0 || stabilized_) return;
    // Opened at 1000 and reopened at 4000, the first task runs near 6000 and sees 2000 ms; the
    // second, near 9000, sees 5000 and passes. The minimum below 5000 tolerates a slightly early
    // timer.
    if (env_.NowMs() - connectedSinceMs_ < kStabilizeMinMs) return;
    stabilized_ = true;
    zumiLog("[Jitsi Meet] Bridge channel stabilized due to timelapsed 5 sec", 2);
    env_.Stabilized();
}

void ZumiJitsiBridgeStatus::PeriodicCheck(uint64_t chain) {
    if (chain != chain_) return;
    if (!channelConnected_) {
        // The chain ends here, and clearing the flag lets the next opening start another.
        periodicRunning_ = false;
        return;
    }
    UpdateAll();
    env_.After(kCheckEvery, [this, chain] { PeriodicCheck(chain); });
}
