#include "ApplicationLayer/Mesh/Jingle/ZumiMeshJingleCall.h"

#include <json/json.h>
#include <sys/random.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSdp.h"
#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSourceChanges.h"
#include "ApplicationLayer/XMPP/Jingle/JingleP2P.h"
#include "ApplicationLayer/XMPP/Jingle/JingleTransports.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace J = XMPP::Jingle;
using Reason = J::Session::Reason;

namespace {

std::string MeshCallMessage(const char* type, const zrtc::SessionDescriptionInterface& d) {
    std::string sdp;
    d.ToString(&sdp);
    Json::Value v;
    v["type"] = type;
    v["sdp"] = sdp;
    return Json::StyledWriter().write(v);
}

void MeshCallSetRoles(zrtc::SessionDescriptionInterface& d, zrtc::ConnectionRole from, zrtc::ConnectionRole to) {
    if (!d.description()) return;
    for (auto& info : d.description()->transport_infos)
        if (info.description.connection_role == from) info.description.connection_role = to;
}

std::string MeshCallRandomId() {
    uint32_t value = 0;
    while (getrandom(&value, sizeof value, 0) != ssize_t(sizeof value)) {
    }
    return std::to_string(value);
}

}  // namespace

class ZumiMeshJingleCall::Handler_ : public ZumiTransportWebrtcNegotiationHandlerInterface {
public:
    explicit Handler_(std::weak_ptr<ZumiMeshJingleCall> call) : call_(std::move(call)) {}

    void HandleSdp(SDP_TYPE type, const std::string& sdp) override {
        if (auto call = call_.lock())
            call->Post([weak = call_, type, sdp] {
                if (auto c = weak.lock()) c->p_HandleSdp(type, sdp);
            });
    }

    void HandleIceCandidate(const std::string& message, bool privateAddress, const std::string& protocol) override {
        if (privateAddress && protocol == "tcp") return;
        Json::Value v;
        if (!Json::Reader().parse(message, v) || !v.isObject()) {
            zumiLog("[Zumi Mesh] HandleIceCandidate parse ice candidate fail " + message, 0);
            return;
        }
        const std::string mid = v.get("sdpMid", "").asString();
        const int index = v.get("sdpMLineIndex", 0).asInt();
        zrtc::SdpParseError error;
        auto candidate = zrtc::CreateIceCandidate(mid, index, v.get("candidate", "").asString(), &error);
        if (!candidate) return;
        J::PluginList transport;
        transport.push_back(std::make_unique<J::ICEUDP>(std::string(), std::string(),
                                                        J::ICEUDP::CandidateList{CandidateToJingle(*candidate)}));
        auto content = std::make_unique<J::Content>(mid, std::move(transport), J::Content::CInitiator,
                                                    J::Content::SBoth);
        content->setBundle(true);
        if (auto call = call_.lock()) {
            // Held through a shared box: the posted task must be copyable, the content is not.
            auto box = std::make_shared<std::unique_ptr<J::Content>>(std::move(content));
            call->Post([weak = call_, box] {
                if (auto c = weak.lock()) c->p_HandleCandidate(std::move(*box));
            });
        }
    }

    void OnProcessOfferAnswerComplete() override {
        if (auto call = call_.lock())
            call->Post([weak = call_] {
                if (auto c = weak.lock()) c->negotiation_.ApplyQueuedSourceAddRemove();
            });
    }

private:
    std::weak_ptr<ZumiMeshJingleCall> call_;
};

std::shared_ptr<ZumiMeshJingleCall> ZumiMeshJingleCall::Create(Env env) {
    std::shared_ptr<ZumiMeshJingleCall> call(new ZumiMeshJingleCall(std::move(env)));
    call->handler_ = std::make_shared<Handler_>(call);
    return call;
}

ZumiMeshJingleCall::ZumiMeshJingleCall(Env env)
    : env_(std::move(env)),
      negotiation_({[this](const std::string& message) {
                        if (!env_.transport) return false;
                        // The other side's change waits while this side's connection has an
                        // offer of its own under way or due: that offer is answered here, on
                        // this side, so it ends by itself and the change follows. Taken in the
                        // middle, the media stack gives the other side's new sections to this
                        // side's own tracks that were never offered.
                        if (!env_.transport->IsNegotiationIdle()) {
                            zumiLog("[Zumi Mesh] remote source change waits for this side's own offer", 2);
                            return false;
                        }
                        return env_.transport->OnRecvNegotiation(message);
                    },
                    [this] {
                        const std::string sid = SessionId();
                        if (!sid.empty() && env_.sender) env_.sender->SendJingleSessionTerminate(sid, Reason::AlternativeSession);
                        p_SetSessionId(std::string());
                        std::lock_guard g(lock_);
                        localDescription_.reset();
                    },
                    [this](const std::string& why) { p_Refuse(why); }}) {}

ZumiMeshJingleCall::~ZumiMeshJingleCall() = default;

std::shared_ptr<ZumiTransportWebrtcNegotiationHandlerInterface> ZumiMeshJingleCall::Handler() { return handler_; }

void ZumiMeshJingleCall::Post(std::function<void()> task) {
    if (env_.post) env_.post(std::move(task));
}

std::string ZumiMeshJingleCall::SessionId() const {
    std::lock_guard g(lock_);
    return sessionId_;
}
bool ZumiMeshJingleCall::IsInitiator() const {
    std::lock_guard g(lock_);
    return initiator_;
}
bool ZumiMeshJingleCall::HasStoredSessionInit() const {
    std::lock_guard g(lock_);
    return !storedSessionInit_.empty();
}

void ZumiMeshJingleCall::p_SetSessionId(const std::string& sid) {
    std::lock_guard g(lock_);
    sessionId_ = sid;
}

ZumiPeerJingleView ZumiMeshJingleCall::p_View() const {
    std::lock_guard g(lock_);
    return {sessionId_, initiator_, lastEndedP2PSessionId_};
}

void ZumiMeshJingleCall::p_HandleSdp(int type, const std::string& sdp) {
    const bool offer = type == ZumiTransportWebrtcNegotiationHandlerInterface::kOffer;
    const char* typeText = offer ? "offer" : "answer";
    zrtc::SdpParseError error;
    ZumiSdpPtr d(zrtc::CreateSessionDescription(offer ? zrtc::SdpType::kOffer : zrtc::SdpType::kAnswer, sdp, &error));
    if (!d) {
        zumiLog("[Zumi Mesh] Error parsing sdp", 0);
        return;
    }
    if (offer) {
        if (negotiation_.OfferAnswerInProgress()) {
            zumiLog("[Zumi Mesh] discarding generated offer during a offer answer cycle " +
                        SummarizeSessionDescription(d.get()),
                    1);
            return;
        }
        if (!env_.transport || !env_.transport->IsLocalPendingOffer(sdp)) {
            zumiLog("[Zumi Mesh] discarding generated offer. offer was discarded at webrtc transport (most likely "
                    "due to being polite peer). " +
                        SummarizeSessionDescription(d.get()),
                    1);
            return;
        }
    }
    if (ended_) {
        zumiLog("[Zumi Mesh] ignoring generated sdp because call state ended", 1);
        return;
    }
    zumiLog((ZumiFormat("[Zumi Mesh] generated sdp %1% %2%") % typeText % SummarizeSessionDescription(d.get())).str(), 2);
    std::string sid = SessionId();
    ZumiSdpPtr local;
    {
        std::lock_guard g(lock_);
        local = localDescription_;
    }
    if (sid.empty() || (local && local->session_id() != d->session_id())) {
        if (!offer) {
            zumiLog((ZumiFormat("[Zumi Mesh] generated sdp %1% but session id does not match existing id:%2%") % type %
                     sid)
                        .str(),
                    0);
            return;
        }
        if (!env_.transport || !env_.sender) return;
        const std::string replaced = SessionId();
        sid = d->session_id();
        if (!replaced.empty() && replaced != sid) env_.sender->DiscardJingleSession(replaced);
        std::string p2p;
        {
            std::lock_guard g(lock_);
            sessionId_ = sid;
            initiator_ = true;
            localDescription_ = d;
            if (p2pSessionId_.empty()) p2pSessionId_ = MeshCallRandomId();
            p2p = p2pSessionId_;
        }
        auto contents = SessionDescriptionToJingle(*d, JingleRole::kInitiator);
        contents.push_back(std::make_unique<J::ZumiP2PSessionIq>(p2p, 1));
        env_.sender->SendJingleSessionInitiate(env_.peer, sid, std::move(contents));
        return;
    }
    if (HasStoredSessionInit()) {
        if (offer || !accepted_) {
            zumiLog("[Zumi Mesh] discarding generated sdp and using remote side's session init offer", 1);
            return;
        }
        // The transport held back the accepted session-init (it crossed an offer of its own
        // being made) and has answered it since: that answer is the session-accept.
        zumiLog("[Zumi Mesh] the held-back session init was answered, sending it as session accept", 2);
        std::lock_guard g(lock_);
        storedSessionInit_.clear();
    }
    if (!env_.sender) return;
    if (!local) {
        {
            std::lock_guard g(lock_);
            localDescription_ = d;
        }
        env_.sender->SendJingleSessionAccept(sid, SessionDescriptionToJingle(*d, JingleRole::kResponder));
        return;
    }
    const bool initiator = IsInitiator();
    auto removed = SourceChangesToJingle(local, d, initiator);
    if (!removed.empty()) env_.sender->SendJingleSourceRemove(sid, std::move(removed));
    auto added = SourceChangesToJingle(d, local, initiator);
    if (!added.empty()) {
        env_.sender->SendJingleSourceAdd(sid, std::move(added));
        env_.sender->SendJingleContentModify(
            sid, std::make_unique<J::Content>("video", J::PluginList{},
                                              initiator ? J::Content::CInitiator : J::Content::CResponder,
                                              J::Content::SBoth, "session"));
    }
    {
        std::lock_guard g(lock_);
        localDescription_ = d;
    }
    if (!offer) return;
    // This side's own offer is answered here, from the remote side's last description.
    const ZumiSdpPtr applied = negotiation_.AppliedRemoteDescription();
    if (!env_.transport || !negotiation_.RemoteDescription() || !applied) {
        zumiLog("[Zumi Mesh] generated offer sdp but no remote description: " + sid, 0);
        return;
    }
    ZumiSdpPtr answer = EnsureUnifiedPlanMLinesMatchOffer(CloneSessionDescription(applied.get()), d.get());
    if (!answer) {
        zumiLog("[Zumi Mesh] Reseting endpoint because m-lines failed to match", 2);
        negotiation_.Reset();
        if (env_.sender) env_.sender->SendJingleSessionTerminate(sid, Reason::AlternativeSession);
        p_SetSessionId(std::string());
        std::lock_guard g(lock_);
        localDescription_.reset();
        return;
    }
    negotiation_.SetRemoteDescription(answer);
    negotiation_.SetAppliedRemoteDescription(answer);
    auto copy = CloneSessionDescription(answer.get());
    if (!copy) return;
    negotiation_.SetOfferAnswerInProgress(true);
    MeshCallSetRoles(*copy, zrtc::ConnectionRole::ACTPASS, zrtc::ConnectionRole::PASSIVE);
    if (!env_.transport->OnRecvNegotiation(MeshCallMessage("answer", *copy)))
        zumiLog("[Zumi Mesh] Unable to apply remote description answer for generated offer", 0);
}

void ZumiMeshJingleCall::p_HandleCandidate(std::unique_ptr<J::Content> content) {
    const std::string sid = SessionId();
    if (sid.empty() || !env_.sender) return;  // before the session exists nothing is sent
    env_.sender->SendJingleTransportInfo(sid, std::move(content));
}

void ZumiMeshJingleCall::OnJingle(const gloox::JID& from, const J::Session::Jingle& jingle) {
    std::shared_ptr<J::Session::Jingle> copy(static_cast<J::Session::Jingle*>(jingle.clone()));
    std::shared_ptr<gloox::Tag> tag(jingle.embeddedTag() ? jingle.embeddedTag()->clone() : jingle.tag());
    if (!copy || !tag) return;
    Post([weak = weak_from_this(), from, copy, tag] {
        auto self = weak.lock();
        if (!self) return;
        auto* transport = self->env_.transport;
        const auto verdict = DecidePeerJingle(
            from, self->env_.peer, *copy, self->p_View(), self->env_.callAllowed,
            [transport](bool byIdentity, const std::string& sid) {
                if (!transport) return false;
                return byIdentity ? transport->IsImpolitePeerByIdentity() : transport->IsImpolitePeerBySessionId(sid);
            });
        if (verdict.kind == ZumiPeerJingleVerdict::kDrop) {
            zumiLog("[Zumi Mesh] jingle action dropped: " + verdict.why, 1);
            // A session-initiate made its session: refused, it goes with it.
            if (copy->action() == J::SessionInitiate && self->env_.sender)
                self->env_.sender->DiscardJingleSession(copy->sid());
            return;
        }
        if (verdict.kind == ZumiPeerJingleVerdict::kTerminate) {
            zumiLog("[Zumi Mesh] jingle session refused: " + verdict.why, 1);
            if (self->env_.sender) self->env_.sender->SendJingleSessionTerminate(copy->sid(), verdict.reason);
            return;
        }
        switch (copy->action()) {
            case J::SessionInitiate: self->p_SessionInitiate(*copy, verdict); break;
            case J::SessionAccept: self->p_SessionAccept(*copy); break;
            case J::TransportInfo: self->p_TransportInfo(*copy); break;
            case J::SessionTerminate: self->p_SessionTerminate(*copy); break;
            case J::SourceAdd:
            case J::SourceRemove:
                if (copy->action() == J::SourceAdd)
                    self->sources_.Add(copy->plugins());
                else
                    self->sources_.Remove(copy->plugins());
                self->negotiation_.OnRemoteSourceChange(copy->action(), *tag);
                break;
            default: zumiLog("[Zumi Mesh] jingle session action not handled " + J::ActionName(copy->action()), 2);
        }
    });
}

void ZumiMeshJingleCall::p_SessionInitiate(const J::Session::Jingle& jingle, const ZumiPeerJingleVerdict& verdict) {
    if (verdict.giveUpOwnSession) {
        const std::string own = SessionId();
        zumiLog("[Zumi Mesh] giving up initiator, terminating existing jingle session: " + own, 2);
        if (env_.sender) env_.sender->SendJingleSessionTerminate(own, Reason::AlternativeSession);
        negotiation_.Reset();
        std::lock_guard g(lock_);
        localDescription_.reset();
    }
    std::string error;
    ZumiSdpPtr d = JingleToSessionDescription("offer", jingle, JingleRole::kInitiator, &error);
    if (!d) {
        zumiLog("[Zumi Mesh] session init refused: " + error, 0);
        if (env_.sender) env_.sender->SendJingleSessionTerminate(jingle.sid(), Reason::FailedApplication);
        return;
    }
    std::string replaced;
    {
        std::lock_guard g(lock_);
        // A new session (the caller's new connection, mid-call) is answered by a new
        // connection here too: what this side described for the old one is no longer its
        // description, and kept, it would make the new answer look foreign and never go out
        // as the session-accept.
        if (sessionId_ != jingle.sid()) {
            localDescription_.reset();
            replaced = sessionId_;
        }
        sessionId_ = jingle.sid();
        initiator_ = false;
        p2pSessionId_ = verdict.p2pSessionId;
        storedSessionInit_ = MeshCallMessage("offer", *d);
        ended_ = false;
    }
    // The session this one replaces is over; kept, the peer's stale sessions would fill its
    // share of the session table.
    if (!replaced.empty() && env_.sender) env_.sender->DiscardJingleSession(replaced);
    negotiation_.SetRemoteDescription(d);
    negotiation_.SetAppliedRemoteDescription(d);
    sources_.Add(jingle.plugins());
    if (accepted_) {
        p_CommitStoredSessionInit();
        return;
    }
    zumiLog("[Zumi Mesh] Storing session init. Waiting for call accept / auto accept by user", 2);
    if (env_.onRinging) env_.onRinging();
}

void ZumiMeshJingleCall::p_CommitStoredSessionInit() {
    std::string message;
    {
        std::lock_guard g(lock_);
        message = storedSessionInit_;
    }
    if (message.empty() || !env_.transport) return;
    // The session is the other side's now (the glare, if any, was decided on the session):
    // an offer of our own under way must not make the connection refuse it. Refused, the
    // offer would be dropped, and ours thrown away here as well, until the unconnected
    // connection is closed some 40 s later.
    env_.transport->YieldToNextRemoteOffer();
    if (env_.transport->OnRecvNegotiation(message)) {
        std::lock_guard g(lock_);
        storedSessionInit_.clear();
        negotiation_.SetOfferAnswerInProgress(true);
        return;
    }
    zumiLog("[Zumi Mesh] failed to commit session-init", 0);
}

void ZumiMeshJingleCall::Accept() {
    Post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->accepted_ = true;
        self->p_CommitStoredSessionInit();
    });
}

void ZumiMeshJingleCall::p_SessionAccept(const J::Session::Jingle& jingle) {
    std::string error;
    ZumiSdpPtr d = JingleToSessionDescription("answer", jingle, JingleRole::kResponder, &error);
    if (!d) {
        zumiLog("[Zumi Mesh] session accept refused: " + error, 0);
        return;
    }
    MeshCallSetRoles(*d, zrtc::ConnectionRole::ACTPASS, zrtc::ConnectionRole::ACTIVE);
    sources_.Add(jingle.plugins());
    {
        std::lock_guard g(lock_);
        storedSessionInit_.clear();
    }
    negotiation_.SetRemoteDescription(d);
    negotiation_.SetAppliedRemoteDescription(d);
    if (env_.transport && !env_.transport->OnRecvNegotiation(MeshCallMessage("answer", *d)))
        zumiLog("[Zumi Mesh] Failed to commit session-accept", 0);
}

void ZumiMeshJingleCall::p_TransportInfo(const J::Session::Jingle& jingle) {
    if (!negotiation_.RemoteDescription() || !env_.transport) return;
    const ZumiSdpPtr applied = negotiation_.AppliedRemoteDescription();
    std::string firstMid;
    if (applied && applied->description() && !applied->description()->contents.empty())
        firstMid = applied->description()->contents.front().name;
    auto candidates = JingleTransportCandidates(jingle);
    // A session's candidates are bounded: a peer gathers a few dozen, and every one given to
    // the connection costs ICE checks and memory for the session's life.
    if (candidatesSession_ != jingle.sid()) {
        candidatesSession_ = jingle.sid();
        sessionCandidates_ = 0;
    }
    const size_t room = kMaxSessionCandidates - std::min(sessionCandidates_, kMaxSessionCandidates);
    if (candidates.size() > room) {
        if (sessionCandidates_ <= kMaxSessionCandidates)
            zumiLog((ZumiFormat("[Zumi Mesh] session %1% gave more than %2% candidates, the rest are refused") %
                     jingle.sid() % kMaxSessionCandidates)
                        .str(),
                    0);
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(room), candidates.end());
        sessionCandidates_ = kMaxSessionCandidates + 1;
    } else {
        sessionCandidates_ += candidates.size();
    }
    for (const auto& c : candidates) {
        std::string line;
        c.ToString(&line);
        Json::Value v;
        // All media share the first section's transport.
        v["sdpMid"] = firstMid.empty() ? c.sdp_mid() : firstMid;
        v["sdpMLineIndex"] = firstMid.empty() ? c.sdp_mline_index() : 0;
        v["candidate"] = line;
        env_.transport->AddRemoteIceCandidate(jingle.sid(), Json::FastWriter().write(v));
    }
}

void ZumiMeshJingleCall::p_SessionTerminate(const J::Session::Jingle& jingle) {
    const auto* reason = jingle.findPlugin<Reason>();
    const auto cause = EndCauseForJingleReason(reason ? reason->condition() : Reason::InvalidCondition);
    if (cause == ZumiMeshCallTypes::END_CAUSE_NONE) {
        // The other side took a session of its own: this one is over, the call goes on.
        negotiation_.Reset();
        std::lock_guard g(lock_);
        sessionId_.clear();
        localDescription_.reset();
        return;
    }
    {
        std::lock_guard g(lock_);
        ended_ = true;
        lastEndedP2PSessionId_ = p2pSessionId_;
        sessionId_.clear();
        storedSessionInit_.clear();
        localDescription_.reset();
    }
    negotiation_.Reset();
    sources_.Clear();
    if (env_.onRemoteEnd) env_.onRemoteEnd(cause);
}

void ZumiMeshJingleCall::p_Refuse(const std::string& why) {
    std::string sid;
    {
        std::lock_guard g(lock_);
        sid = sessionId_;
        ended_ = true;
        lastEndedP2PSessionId_ = p2pSessionId_;
        sessionId_.clear();
        storedSessionInit_.clear();
        localDescription_.reset();
    }
    zumiLog("[Zumi Mesh] ending session " + sid + ": the peer's description would hold " + why, 0);
    if (!sid.empty() && env_.sender) env_.sender->SendJingleSessionTerminate(sid, Reason::FailedApplication);
    negotiation_.Reset();
    sources_.Clear();
    if (env_.onRefused) env_.onRefused(why);
}

void ZumiMeshJingleCall::End(ZumiMeshCallTypes::CallEndCause_t cause) {
    Post([weak = weak_from_this(), cause] {
        auto self = weak.lock();
        if (!self) return;
        std::string sid;
        {
            std::lock_guard g(self->lock_);
            sid = self->sessionId_;
            self->ended_ = true;
            self->lastEndedP2PSessionId_ = self->p2pSessionId_;
            self->sessionId_.clear();
            self->storedSessionInit_.clear();
            self->localDescription_.reset();
        }
        if (!sid.empty() && self->env_.sender)
            self->env_.sender->SendJingleSessionTerminate(sid, JingleReasonForEndCause(cause));
        self->negotiation_.Reset();
        self->sources_.Clear();
    });
}
