#include "ApplicationLayer/Mesh/Jingle/ZumiMeshNegotiation.h"

#include <json/json.h>

#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSourceChanges.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace J = XMPP::Jingle;

ZumiMeshNegotiation::ZumiMeshNegotiation(Hooks hooks) : hooks_(std::move(hooks)) {}

ZumiSdpPtr ZumiMeshNegotiation::ForConnection(const ZumiSdpPtr& description) const {
    return planB_ ? ConvertToUnifiedPlan(description, applied_) : description;
}

bool ZumiMeshNegotiation::WithinBounds(const ZumiSdpPtr& description) {
    std::string why;
    if (!description || DescriptionWithinBounds(*description, &why)) return true;
    zumiLog("[Zumi Mesh] the remote description would hold " + why + ": the session is refused", 0);
    Reset();
    if (hooks_.refuseSession) hooks_.refuseSession(why);
    return false;
}

bool ZumiMeshNegotiation::HandOver(const ZumiSdpPtr& description) {
    if (!description || !hooks_.handOver) return false;
    auto copy = CloneSessionDescription(description.get());
    if (!copy || !copy->description()) return false;
    // The last look before the connection: every text of it fits its line, its size its bounds.
    std::string why;
    if (!DescriptionWithinBounds(*copy, &why)) {
        zumiLog("[Zumi Mesh] description not handed over: " + why, 0);
        return false;
    }
    // The remote side's description goes over as an offer: this side answers it, keeping the
    // DTLS roles the session set up. The connection answers with the role opposite to the
    // offer's and reuses it in its own next offer: handed over as actpass, the initiator (the
    // passive side since the callee answered active) would answer active, and its next offer
    // would then meet the peer's active role, fail, and drop the connection. A remote side
    // that offered actpass took the passive role when this side answered.
    for (auto& info : copy->description()->transport_infos)
        if (info.description.connection_role == zrtc::ConnectionRole::ACTPASS)
            info.description.connection_role = zrtc::ConnectionRole::PASSIVE;
    std::string sdp;
    if (!copy->ToString(&sdp)) return false;
    Json::Value message;
    message["type"] = "offer";
    message["sdp"] = sdp;
    return hooks_.handOver(Json::StyledWriter().write(message));
}

bool ZumiMeshNegotiation::Negotiate(const ZumiSdpPtr& description, const std::string& label) {
    const ZumiSdpPtr handed = ForConnection(description);
    if (!HandOver(handed)) return false;
    zumiLog("[Zumi Mesh] negotiate sdp " + label, 2);
    inProgress_ = true;
    remote_ = description;
    applied_ = handed;
    return true;
}

bool ZumiMeshNegotiation::Queue(J::Action action, const gloox::Tag& jingle) {
    if (pending_.size() >= kMaxQueuedSourceChanges) {
        zumiLog((ZumiFormat("[Zumi Mesh] more than %1% source changes waiting, resetting the session") %
                 kMaxQueuedSourceChanges)
                    .str(),
                0);
        Reset();
        if (hooks_.resetForAlternativeSession) hooks_.resetForAlternativeSession();
        return false;
    }
    pending_.push_back({action, std::shared_ptr<gloox::Tag>(jingle.clone())});
    zumiLog((ZumiFormat("[Zumi Mesh] queued source add/remove size %1%") % pending_.size()).str(), 2);
    return true;
}

ZumiMeshNegotiation::SourceResult ZumiMeshNegotiation::OnRemoteSourceChange(J::Action action,
                                                                            const gloox::Tag& jingle) {
    if ((action != J::SourceAdd && action != J::SourceRemove) || !remote_) return kDropped;
    // Read before anything waits: an element the conversion refuses never enters the queue.
    bool overflow = false;
    const auto changes = ParseJingleSourceChanges(&jingle, action == J::SourceAdd, &overflow);
    if (overflow) {
        zumiLog("[Zumi Mesh] source change refused: over the source bound", 0);
        return kDropped;
    }
    if (action == J::SourceAdd)
        if (auto bad = SourceChangesUnfitForSdp(changes)) {
            zumiLog("[Zumi Mesh] source change refused: " + *bad, 0);
            return kDropped;
        }
    if (!inProgress_ && pending_.empty()) {
        auto copy = CloneSessionDescription(remote_.get());
        const bool applied = copy && (action == J::SourceAdd ? SdpAddSource(&jingle, copy) : SdpRemoveSource(&jingle, copy));
        if (applied && !WithinBounds(copy)) return kReset;
        if (applied && Negotiate(copy, J::ActionName(action))) return kNegotiated;
    }
    return Queue(action, jingle) ? kQueued : kReset;
}

void ZumiMeshNegotiation::ReapplyRemoteDescription() {
    auto copy = CloneSessionDescription(remote_.get());
    if (!copy) return;
    const char* codec = audioRed_ ? "red" : "opus";
    PreferAudioCodec(copy, codec);
    const ZumiSdpPtr handed = ConvertToUnifiedPlan(copy, applied_);
    // A plan-B conversion takes its sections from the applied description, codec order
    // included: the preference goes on what the connection gets as well.
    PreferAudioCodec(handed, codec);
    if (!HandOver(handed)) return;
    zumiLog("[Zumi Mesh] applying remote description changed", 2);
    inProgress_ = true;
    remote_ = copy;
    applied_ = handed;
    remoteChanged_ = false;
}

void ZumiMeshNegotiation::ReapplyWithAudioCodec(bool red) {
    // Kept here, not only on the remote description: the re-application a running cycle
    // defers takes the codec from this preference, and the sections the connection holds take
    // their codec order from what it was handed, not from the remote description.
    audioRed_ = red;
    if (!remote_) return;
    if (inProgress_) {
        remoteChanged_ = true;  // goes over at the end of the running cycle
        return;
    }
    ReapplyRemoteDescription();
    if (!inProgress_) remoteChanged_ = true;  // refused: tried again at the next cycle's end
}

void ZumiMeshNegotiation::ApplyQueuedSourceAddRemove() {
    inProgress_ = false;
    if (!remote_) return;
    if (remoteChanged_) {
        ReapplyRemoteDescription();
        return;
    }
    if (pending_.empty()) return;
    auto working = CloneSessionDescription(remote_.get());
    if (!working) return;
    for (const auto& change : pending_) {
        if (change.action == J::SourceAdd)
            SdpAddSource(change.jingle.get(), working);
        else if (change.action == J::SourceRemove)
            SdpRemoveSource(change.jingle.get(), working);
    }
    if (!WithinBounds(working)) return;
    const ZumiSdpPtr handed = ForConnection(working);
    if (!HandOver(handed)) return;  // all of it is tried again at the end of the next cycle
    zumiLog((ZumiFormat("[Zumi Mesh] applying queued source add/remove %1%") % pending_.size()).str(), 2);
    inProgress_ = true;
    remote_ = working;
    applied_ = handed;
    pending_.clear();
}

bool ZumiMeshNegotiation::SetPreferAudioRed(bool prefer, const std::string& peer) {
    if (!remote_ || prefer == audioRed_) return false;
    audioRed_ = prefer;
    zumiLog((ZumiFormat(prefer ? "[ZumiMeshUser] %1% switching to audio red codec"
                               : "[ZumiMeshUser] %1% switching to audio opus codec") %
             peer)
                .str(),
            2);
    // Refused (a cycle runs): the preference stays and goes over with the next re-apply.
    ReapplyRemoteDescription();
    return true;
}

void ZumiMeshNegotiation::Reset() {
    remote_.reset();
    applied_.reset();
    pending_.clear();
    inProgress_ = false;
    remoteChanged_ = false;
    audioRed_ = false;
}
