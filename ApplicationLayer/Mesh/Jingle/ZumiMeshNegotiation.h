#pragma once
// The remote side's description of a peer call and the one offer/answer cycle that may run on
// the peer's connection at a time. Source changes that arrive while a cycle runs wait, in
// order, and all that waited go to the connection as one renegotiation when it ends. The
// queue's length is the sender's choice: past kMaxQueuedSourceChanges the session is reset.
// A change whose texts cannot stand in SDP is dropped; one that takes the description past
// its bounds (sections, bytes) ends the session. Nothing of either reaches the connection.
// Not locked: the call runs all of it on its call queue.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gloox/tag.h>

#include "ApplicationLayer/XMPP/Jingle/JingleSession.h"
#include "Network/WebRTC/ZumiSdpConversions.h"

inline constexpr size_t kMaxQueuedSourceChanges = 32;

class ZumiMeshNegotiation {
public:
    struct Hooks {
        // Hands a negotiation message ({"type": "offer", "sdp"}) to the peer's connection;
        // false when it refuses or there is none.
        std::function<bool(const std::string& message)> handOver;
        // Ends the session with alternative-session and starts the connection over.
        std::function<void()> resetForAlternativeSession;
        // The remote side's changes would take its description past its bounds (`why`): the
        // session and the call end.
        std::function<void(const std::string& why)> refuseSession;
    };
    explicit ZumiMeshNegotiation(Hooks hooks);

    enum SourceResult { kNegotiated, kQueued, kDropped, kReset };
    // A received source-add or source-remove of the call's session: negotiated at once when no
    // cycle runs and none waits, else queued behind those.
    SourceResult OnRemoteSourceChange(XMPP::Jingle::Action action, const gloox::Tag& jingle);
    // Hands `description` over; on success it becomes the remote description and a cycle runs.
    bool Negotiate(const ZumiSdpPtr& description, const std::string& label);
    // The connection finished a cycle: what changed or waited goes over, as one cycle.
    void ApplyQueuedSourceAddRemove();
    // Forgets the descriptions, the queue and the flags (a new session follows); the audio
    // codec preference is opus again.
    void Reset();
    // The audio codec the connection should prefer towards the peer: RED (`prefer`) or opus.
    // A change hands the remote description over again with that codec first in its audio
    // sections. Before there is a remote description nothing is recorded: the next rating
    // asks again. `peer` names the peer in the log. True when the preference changed.
    bool SetPreferAudioRed(bool prefer, const std::string& peer);
    bool PreferAudioRed() const { return audioRed_; }
    // A conference's codec switch (the preference is the conference's, set on every call):
    // the remote description goes over again with that codec first; while a cycle runs, or
    // when the connection refuses it, it goes over at the end of the cycle.
    void ReapplyWithAudioCodec(bool red);

    void SetRemoteDescription(ZumiSdpPtr d) { remote_ = std::move(d); }
    void SetAppliedRemoteDescription(ZumiSdpPtr d) { applied_ = std::move(d); }
    const ZumiSdpPtr& RemoteDescription() const { return remote_; }
    const ZumiSdpPtr& AppliedRemoteDescription() const { return applied_; }
    void SetOfferAnswerInProgress(bool on) { inProgress_ = on; }
    bool OfferAnswerInProgress() const { return inProgress_; }
    void SetRemoteDescriptionChanged(bool on) { remoteChanged_ = on; }
    bool RemoteDescriptionChanged() const { return remoteChanged_; }
    void SetPlanB(bool on) { planB_ = on; }
    size_t QueuedCount() const { return pending_.size(); }

private:
    struct PendingSourceChange {
        XMPP::Jingle::Action action;
        std::shared_ptr<gloox::Tag> jingle;
    };
    // The description as the connection gets it (unified plan for a plan-B peer).
    ZumiSdpPtr ForConnection(const ZumiSdpPtr& description) const;
    bool HandOver(const ZumiSdpPtr& description);
    // False (and the session refused) when `description` passes its bounds.
    bool WithinBounds(const ZumiSdpPtr& description);
    bool Queue(XMPP::Jingle::Action action, const gloox::Tag& jingle);
    void ReapplyRemoteDescription();

    Hooks hooks_;
    ZumiSdpPtr remote_, applied_;
    bool inProgress_ = false;
    bool remoteChanged_ = false;
    bool planB_ = false;
    bool audioRed_ = false;
    std::vector<PendingSourceChange> pending_;
};
