/*
 * Decides what a peer call does with a received Jingle action, and translates between call end
 * causes, Jingle reasons and content-modify requests. DecidePeerJingle is a chain of early
 * returns: sender and sid are checked first, session-initiate is settled on its own, the held and
 * replaced sessions get their exceptions, and whatever remains must name the call's own session.
 * No state is kept here: the caller passes a snapshot in the view and gets a verdict to carry out,
 * so the order of the checks decides the outcome.
 */
#include "ApplicationLayer/Mesh/Jingle/ZumiMeshJingleRules.h"

#include "ApplicationLayer/XMPP/Jingle/JingleP2P.h"

#include <gloox/tag.h>

namespace J = XMPP::Jingle;
using Reason = J::Session::Reason;

namespace {

ZumiPeerJingleVerdict MeshJingleVerdict(ZumiPeerJingleVerdict::Kind kind, std::string why,
                                        Reason::Condition reason = Reason::InvalidCondition) {
    ZumiPeerJingleVerdict v;
    v.kind = kind;
    v.reason = reason;
    v.why = std::move(why);
    return v;
}

}  // namespace

ZumiPeerJingleVerdict DecidePeerJingle(const gloox::JID& iqFrom, const UID& peer, const J::Session::Jingle& jingle,
                                       const ZumiPeerJingleView& view,
                                       const std::function<bool(const UID&)>& callAllowed,
                                       const std::function<bool(bool byIdentity, const std::string& sid)>& impolite) {
    using V = ZumiPeerJingleVerdict;
    const auto peerJid = peer.jid();
    // The resource test is not covered by the comparison: if the peer's address had no resource
    // either, two equal bare addresses would pass it.
    if (!peerJid || iqFrom.full() != peerJid->full() || iqFrom.resource().empty())
        return MeshJingleVerdict(V::kDrop, "sender is not the call's peer");
    if (jingle.sid().empty()) return MeshJingleVerdict(V::kDrop, "no session id");

    if (jingle.action() == J::SessionInitiate) {
        // Every session-initiate rings, so every one passes the contact check.
        if (!callAllowed || !callAllowed(UID(iqFrom))) return MeshJingleVerdict(V::kDrop, "caller not allowed");
        if (jingle.initiator() && jingle.initiator().full() != iqFrom.full())
            return MeshJingleVerdict(V::kTerminate, "initiator is not the sender", Reason::SecurityError);
        // Without the plugin the sid stands in for the peer-to-peer id, so the ended-session check
        // below still has a value to compare.
        std::string p2p = jingle.sid();
        bool byIdentity = false;
        if (const auto* s = jingle.findPlugin<J::ZumiP2PSessionIq>()) {
            p2p = s->id();
            byIdentity = (s->flags() & 1) != 0;
        }
        // An empty stored id means no session has ended yet; without that test, a plugin carrying
        // an empty id would match it.
        if (!view.lastEndedP2PSessionId.empty() && p2p == view.lastEndedP2PSessionId)
            return MeshJingleVerdict(V::kTerminate, "session already ended", Reason::Cancel);
        V v = MeshJingleVerdict(V::kHandle, "session-initiate");
        v.p2pSessionId = p2p;
        v.byIdentity = byIdentity;
        // Glare needs an own session that this side started and a different sid. An initiate that
        // repeats the call's own sid, or that arrives while this side is the responder, skips this
        // block and is handled with neither flag set.
        if (!view.sessionId.empty() && view.sessionId != jingle.sid() && view.initiator) {
            // True from the callback keeps this side's session. With no callback the own session
            // is the one given up.
            if (impolite && impolite(byIdentity, jingle.sid())) {
                v.keepOwnSession = true;
                v.reason = Reason::AlternativeSession;
                v.why = "glare: own session kept";
                return v;
            }
            v.giveUpOwnSession = true;
            v.why = "glare: own session given up";
        }
        return v;
    }

    // The held crossing offer's session: its end, and the candidates for it should it be taken.
    if (!view.heldSessionId.empty() && jingle.sid() == view.heldSessionId &&
        (jingle.action() == J::SessionTerminate || jingle.action() == J::TransportInfo))
        return MeshJingleVerdict(V::kHandle, J::ActionName(jingle.action()) + " of the held session");
    // The peer may end the session a reconnection just replaced before the new offer reaches
    // it: that end is the call's.
    if (!view.replacedSessionId.empty() && jingle.sid() == view.replacedSessionId &&
        jingle.sid() != view.sessionId && jingle.action() == J::SessionTerminate)
        return MeshJingleVerdict(V::kHandle, "session-terminate of the replaced session");
    // Every other action belongs to the call's own session or to none.
    if (view.sessionId.empty() || jingle.sid() != view.sessionId)
        return MeshJingleVerdict(V::kDrop, "foreign session " + J::ActionName(jingle.action()));
    // Only the side that sent the offer can be answered, so the responder drops an accept even
    // when the sid is right.
    if (jingle.action() == J::SessionAccept && !view.initiator)
        return MeshJingleVerdict(V::kDrop, "session-accept of a session this side did not start");
    return MeshJingleVerdict(V::kHandle, J::ActionName(jingle.action()));
}

Reason::Condition JingleReasonForEndCause(ZumiMeshCallTypes::CallEndCause_t cause) {
    using T = ZumiMeshCallTypes;
    // This mapping and the one below are not inverses: END_CAUSE_REMOTE_REJECTED goes out as
    // Cancel, while a received Cancel reads as END_CAUSE_REMOTE_CANCEL. An ordinary hangup falls
    // to Success, which the receiving side's default turns into END_CAUSE_REMOTE_HANGUP.
    switch (cause) {
        case T::END_CAUSE_LOCAL_REJECTED: return Reason::Decline;
        case T::END_CAUSE_LOCAL_MISSED:
        case T::END_CAUSE_REMOTE_MISSED: return Reason::Timeout;
        case T::END_CAUSE_LOCAL_CANCEL:
        case T::END_CAUSE_REMOTE_HANGUP:
        case T::END_CAUSE_REMOTE_CANCEL:
        case T::END_CAUSE_REMOTE_REJECTED: return Reason::Cancel;
        case T::END_CAUSE_CONNECT_FAILED: return Reason::ConnectivityError;
        default: return Reason::Success;
    }
}

ZumiMeshCallTypes::CallEndCause_t EndCauseForJingleReason(Reason::Condition reason) {
    using T = ZumiMeshCallTypes;
    switch (reason) {
        case Reason::AlternativeSession: return T::END_CAUSE_NONE;
        case Reason::Cancel: return T::END_CAUSE_REMOTE_CANCEL;
        case Reason::Decline: return T::END_CAUSE_REMOTE_REJECTED;
        case Reason::Timeout: return T::END_CAUSE_REMOTE_MISSED;
        // The peer found this side not to be who it said: the connection could not be made.
        case Reason::SecurityError: return T::END_CAUSE_CONNECT_FAILED;
        default: return T::END_CAUSE_REMOTE_HANGUP;
    }
}

ZumiContentModifyAsk ReadContentModify(const gloox::Tag& jingle, bool initiator) {
    ZumiContentModifyAsk ask;
    for (const gloox::Tag* content : jingle.findChildren("content")) {
        if (content->findAttribute("name") != "video") continue;
        const std::string senders = content->findAttribute("senders");
        // A missing or unknown value leaves sendVideo as it was. When one side is named, the
        // comparison tells whether it is this one: "responder" with initiator false gives false ==
        // false, so this side sends.
        if (senders == "both")
            ask.sendVideo = true;
        else if (senders == "none")
            ask.sendVideo = false;
        else if (senders == "initiator" || senders == "responder")
            ask.sendVideo = (senders == "initiator") == initiator;
        if (const gloox::Tag* height = content->findChild("max-frame-height", "xmlns", "http://jitsi.org/jitmeet/video")) {
            const std::string text = height->cdata();
            int value = 0;
            // At most five digits keeps the value within 99999, so std::stoi can neither throw nor
            // overflow. "720" gives 720, while "0", "-1" and "720p" set nothing.
            bool digits = !text.empty() && text.size() <= 5;
            for (const char c : text) digits = digits && c >= '0' && c <= '9';
            if (digits) value = std::stoi(text);
            if (digits && value > 0) ask.maxHeight = value;
        }
    }
    return ask;
}
