#pragma once
// Which received Jingle actions a peer call acts on, and how its end causes and Jingle reasons
// map to each other. The peer of an action is the sender of its IQ, never what the element
// says of itself: an `initiator` that names someone else ends that session, every
// session-initiate passes the contact check, and an action of a session other than the call's
// own is dropped.
#include <functional>
#include <optional>
#include <string>

#include "ApplicationLayer/Mesh/ZumiMeshTypes.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSession.h"

// What the call peer holds when an action arrives.
struct ZumiPeerJingleView {
    std::string sessionId;  // the call's Jingle session id; empty: none
    bool initiator = false;  // this side sent the session-initiate of that session
    std::string lastEndedP2PSessionId;
    // The peer's crossing session-initiate this side holds while its own offer waits for the
    // peer's answer; empty: none.
    std::string heldSessionId;
    // The call's own session a new connection replaced, its new offer not yet taken; empty: none.
    std::string replacedSessionId;
};

struct ZumiPeerJingleVerdict {
    enum Kind { kHandle, kDrop, kTerminate };
    Kind kind = kDrop;
    // kTerminate: the reason to end the received session with.
    XMPP::Jingle::Session::Reason::Condition reason = XMPP::Jingle::Session::Reason::InvalidCondition;
    // kHandle of a session-initiate that won the glare: the call's own session is ended
    // (alternative-session) and the received one taken.
    bool giveUpOwnSession = false;
    // kHandle of a session-initiate that lost the glare: the call's own session goes on, and
    // the received offer is held (not answered) until the peer answers the own one; the peer
    // may yet be unable to read it, and then this side takes the held offer instead.
    bool keepOwnSession = false;
    // session-initiate: the caller's peer-to-peer session id (the sid without one) and whether
    // bit 0 of its flags is set (glare decided by the users' ids).
    std::string p2pSessionId;
    bool byIdentity = false;
    std::string why;  // for the log, without the element's content
};

// `iqFrom`: the full address the IQ came from; `peer`: the call peer it was routed to.
// `callAllowed`: the contact check for calls. `impolite`: asked only in glare, whether this
// side yields its own session (by identity, or by comparing the received session id).
ZumiPeerJingleVerdict DecidePeerJingle(const gloox::JID& iqFrom, const UID& peer,
                                       const XMPP::Jingle::Session::Jingle& jingle, const ZumiPeerJingleView& view,
                                       const std::function<bool(const UID&)>& callAllowed,
                                       const std::function<bool(bool byIdentity, const std::string& sid)>& impolite);

// The reason a session-terminate carries for a call that ends with `cause`.
XMPP::Jingle::Session::Reason::Condition JingleReasonForEndCause(ZumiMeshCallTypes::CallEndCause_t cause);
// The end cause of a received session-terminate; END_CAUSE_NONE for alternative-session (the
// call goes on in a new session).
ZumiMeshCallTypes::CallEndCause_t EndCauseForJingleReason(XMPP::Jingle::Session::Reason::Condition reason);

// What a received content-modify asks of the call's video: whether this side sends it (the
// content's `senders`, as XEP-0166 reads it: "both", the side named, or "none"), and the
// greatest height the other side wants of it (the conference library's `max-frame-height`).
// Each is empty when the element does not say; audio contents are left as they are.
struct ZumiContentModifyAsk {
    std::optional<bool> sendVideo;
    std::optional<int> maxHeight;
};
ZumiContentModifyAsk ReadContentModify(const gloox::Tag& jingle, bool initiator);
