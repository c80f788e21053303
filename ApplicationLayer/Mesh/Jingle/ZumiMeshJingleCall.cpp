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
#include "Platform/Json.h"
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
        std::string unreadable;
        auto candidate = zrtc::CandidateFromMessage(message, &unreadable);
        if (!candidate) {
            if (!unreadable.empty())
                zumiLog("[Zumi Mesh] HandleIceCandidate parse ice candidate fail " + message.substr(0, 512) + " " +
                            unreadable,
                        0);
            return;
        }
        const std::string mid = candidate->sdp_mid();
        J::PluginList transport;
        transport.push_back(std::make_unique<J::ICEUDP>(std::string(), std::string(),
                                                        J::ICEUDP::CandidateList{CandidateToJingle(*candidate)}));
        auto content = std::make_unique<J::Content>(mid, std::move(transport), J::Content::CInitiator,
                                                    J::Content::SBoth);
        content->setBundle(true);
        std::string line;
        candidate->ToString(&line);
        if (auto call = call_.lock()) {
            // Held through a shared box: the posted task must be copyable, the content is not.
            auto box = std::make_shared<std::unique_ptr<J::Content>>(std::move(content));
            call->Post([weak = call_, box, line] {
                auto c = weak.lock();
                if (!c) return;
                zumiLog("[Zumi Mesh] local ice candidate: " + line, 2);
                c->p_HandleCandidate(std::move(*box));
            });
        }
    }

    void OnPeerIdentityRefused(const std::string& why) override {
        if (auto call = call_.lock())
            call->Post([weak = call_, why] {
                auto c = weak.lock();
                if (!c) return;
                c->p_EndSession("the peer does not prove its identity: " + why, Reason::SecurityError);
                if (c->env_.onIdentityRefused) c->env_.onIdentityRefused(why);
            });
    }

    void OnProcessOfferAnswerComplete() override {
        if (auto call = call_.lock())
            call->Post([weak = call_] {
                auto c = weak.lock();
                if (!c) return;
                c->negotiation_.ApplyQueuedSourceAddRemove();
                c->p_ServeWaitingContentAdd();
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
                        return env_.transport->OnRecvNegotiationOrRefuse(message);
                    },
                    [this] {
                        const std::string sid = SessionId();
                        if (!sid.empty() && env_.sender) env_.sender->SendJingleSessionTerminate(sid, Reason::AlternativeSession);
                        p_SetSessionId(std::string());
                        p_ForgetContentChanges();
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
bool ZumiMeshJingleCall::HasPendingContentAdd() const {
    std::lock_guard g(lock_);
    return addOffer_ != nullptr;
}

void ZumiMeshJingleCall::p_SetSessionId(const std::string& sid) {
    std::lock_guard g(lock_);
    sessionId_ = sid;
}

ZumiPeerJingleView ZumiMeshJingleCall::p_View() const {
    std::lock_guard g(lock_);
    return {sessionId_, initiator_, lastEndedP2PSessionId_, heldOffer_ ? heldOffer_->sid() : std::string(),
            replacedSessionId_};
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
            // Dropped by the transport as well: kept pending there, it would stand in the way
            // of every exchange after this one. What it held is asked for again once the
            // running cycle has brought the connection back to stable.
            if (env_.transport) env_.transport->AbandonLocalOffer(sdp);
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
        if (offer && env_.transport) env_.transport->AbandonLocalOffer(sdp);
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
        std::string p2p;
        {
            std::lock_guard g(lock_);
            sessionId_ = sid;
            initiator_ = true;
            localDescription_ = d;
            if (p2pSessionId_.empty()) p2pSessionId_ = MeshCallRandomId();
            p2p = p2pSessionId_;
        }
        if (!replaced.empty() && replaced != sid) p_KeepReplaced(replaced);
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
    if (offer) {
        p_OfferWithinSession(d, sdp, local);
        return;
    }
    // An answer within the session: to the other side's content-add it goes back as
    // content-accept; answers to its source changes stay on this side.
    std::vector<ZumiJingleContentRef> taken;
    taken.swap(takenContents_);
    if (taken.empty()) return;
    std::vector<std::string> accepted;
    std::vector<ZumiJingleContentRef> refused;
    for (const auto& ref : taken) {
        const zrtc::ContentInfo* c = d->description() ? d->description()->GetContentByName(ref.name) : nullptr;
        if (c && !c->rejected)
            accepted.push_back(ref.name);
        else
            refused.push_back(ref);
    }
    auto creatorOf = [&taken](const std::string& name) {
        for (const auto& ref : taken)
            if (ref.name == name) return ref.creator;
        return J::Content::CInitiator;
    };
    if (!accepted.empty()) {
        {
            std::lock_guard g(lock_);
            localDescription_ = d;
        }
        zumiLog("[Zumi Mesh] accepting the content-add of the remote side", 2);
        env_.sender->SendJingleContentAccept(
            sid, JingleContentsNamed(*d, IsInitiator() ? JingleRole::kInitiator : JingleRole::kResponder, accepted,
                                     creatorOf));
    }
    // A section the media stack answered refused (no codec of ours, say): XEP-0167 refuses
    // it with failed-application.
    if (!refused.empty()) p_RejectContents(sid, refused, Reason::FailedApplication);
}

void ZumiMeshJingleCall::p_OfferWithinSession(const ZumiSdpPtr& d, const std::string& sdp, const ZumiSdpPtr& local) {
    const std::string sid = SessionId();
    // Both sides add at once: the initiator's content-add goes first. The responder's own
    // offer is withdrawn and asked for again after the other's is in.
    if (!waitingContentAdds_.empty() && !IsInitiator()) {
        zumiLog("[Zumi Mesh] the remote side's content-add goes first, own offer withdrawn", 2);
        p_WithdrawOffer(sdp);
        return;
    }
    const auto names = NewContentNames(*d, local.get());
    if (names.empty()) {
        // The sections are the ones the other side has: nothing that would need its answer.
        // But a track that left a section (a share that ended) or came onto one again changes
        // the sources the other side expects there: it learns that by source-remove and
        // source-add, and renegotiates from its side, so its track ends or starts.
        p_TellSourceChanges(d, local);
        zumiLog("[Zumi Mesh] generated offer adds no content, withdrawn", 2);
        p_WithdrawOffer(sdp);
        return;
    }
    const bool initiator = IsInitiator();
    {
        std::lock_guard g(lock_);
        addOffer_ = d;
        addOfferSdp_ = sdp;
        addPending_ = names;
        addAccepted_.clear();
    }
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : " ") + n;
    // The bound for its answer is set before the content-add leaves, so that it is in place
    // whenever the answer (or its absence) can be seen.
    if (env_.postAfter)
        env_.postAfter(env_.contentAddAnswerMs, [weak = weak_from_this(), sdp] {
            if (auto self = weak.lock()) self->p_ContentAddUnanswered(sdp);
        });
    zumiLog("[Zumi Mesh] sending content-add for " + list, 2);
    env_.sender->SendJingleContentAdd(
        sid, JingleContentsNamed(*d, initiator ? JingleRole::kInitiator : JingleRole::kResponder, names,
                                 [initiator](const std::string&) {
                                     return initiator ? J::Content::CInitiator : J::Content::CResponder;
                                 }));
    // The responder's content-adds that waited meet this one: refused, they come again.
    std::vector<std::shared_ptr<J::Session::Jingle>> waiting;
    waiting.swap(waitingContentAdds_);
    for (const auto& w : waiting) p_RejectContents(w->sid(), JingleContentRefs(w->plugins()), Reason::Busy);
}

void ZumiMeshJingleCall::p_TellSourceChanges(const ZumiSdpPtr& d, const ZumiSdpPtr& local) {
    if (!local || !env_.sender) return;
    const std::string sid = SessionId();
    J::PluginList removed = SourceChangesToJingle(local, d, IsInitiator());
    J::PluginList added = SourceChangesToJingle(d, local, IsInitiator());
    if (removed.empty() && added.empty()) return;
    {
        std::lock_guard g(lock_);
        localDescription_ = d;
    }
    if (!removed.empty()) {
        zumiLog("[Zumi Mesh] sending source-remove", 2);
        env_.sender->SendJingleSourceRemove(sid, std::move(removed));
    }
    if (!added.empty()) {
        zumiLog("[Zumi Mesh] sending source-add", 2);
        env_.sender->SendJingleSourceAdd(sid, std::move(added));
    }
}

void ZumiMeshJingleCall::p_WithdrawOffer(const std::string& sdp) {
    if (env_.transport) env_.transport->AbandonLocalOffer(sdp);
    // What the other side changed while the offer was pending waited for it; no cycle ends
    // now to hand it over, so it goes here.
    if (!negotiation_.OfferAnswerInProgress()) negotiation_.ApplyQueuedSourceAddRemove();
    p_ServeWaitingContentAdd();
}

void ZumiMeshJingleCall::p_ForgetContentChanges() {
    std::lock_guard g(lock_);
    addOffer_.reset();
    addOfferSdp_.clear();
    addPending_.clear();
    addAccepted_.clear();
    takenContents_.clear();
    waitingContentAdds_.clear();
}

void ZumiMeshJingleCall::p_RejectContents(const std::string& sid, const std::vector<ZumiJingleContentRef>& contents,
                                          Reason::Condition reason) {
    if (!env_.sender || contents.empty()) return;
    J::PluginList list;
    for (const auto& ref : contents)
        list.push_back(std::make_unique<J::Content>(ref.name, J::PluginList{}, ref.creator, J::Content::SBoth));
    env_.sender->SendJingleContentReject(sid, std::move(list), reason);
}

void ZumiMeshJingleCall::p_ContentAdd(const std::shared_ptr<J::Session::Jingle>& jingle) {
    const auto refs = JingleContentRefs(jingle->plugins());
    if (refs.empty()) {
        zumiLog("[Zumi Mesh] content-add without contents ignored", 1);
        return;
    }
    if (!negotiation_.RemoteDescription() || !env_.transport) {
        p_RejectContents(jingle->sid(), refs, Reason::FailedApplication);
        return;
    }
    if (HasPendingContentAdd()) {
        if (IsInitiator()) {
            zumiLog("[Zumi Mesh] content-add of the remote side meets our own, refused", 1);
            p_RejectContents(jingle->sid(), refs, Reason::Busy);
            return;
        }
        std::string own;
        {
            std::lock_guard g(lock_);
            own = addOfferSdp_;
            addOffer_.reset();
            addOfferSdp_.clear();
            addPending_.clear();
            addAccepted_.clear();
        }
        zumiLog("[Zumi Mesh] content-add of the remote side meets our own, ours withdrawn", 1);
        if (env_.transport) env_.transport->AbandonLocalOffer(own);
    }
    constexpr size_t kMaxWaitingContentAdds = 4;
    if (waitingContentAdds_.size() >= kMaxWaitingContentAdds) {
        p_RejectContents(jingle->sid(), refs, Reason::Busy);
        return;
    }
    waitingContentAdds_.push_back(jingle);
    p_ServeWaitingContentAdd();
}

void ZumiMeshJingleCall::p_ServeWaitingContentAdd() {
    if (waitingContentAdds_.empty() || !takenContents_.empty() || HasPendingContentAdd() || HasStoredSessionInit())
        return;
    if (!env_.transport || negotiation_.OfferAnswerInProgress() || !env_.transport->IsNegotiationIdle()) return;
    auto next = waitingContentAdds_.front();
    waitingContentAdds_.erase(waitingContentAdds_.begin());
    if (next->sid() != SessionId()) return p_ServeWaitingContentAdd();
    p_TakeContentAdd(*next);
}

void ZumiMeshJingleCall::p_TakeContentAdd(const J::Session::Jingle& jingle) {
    const auto refs = JingleContentRefs(jingle.plugins());
    std::string error;
    const JingleRole peer = IsInitiator() ? JingleRole::kResponder : JingleRole::kInitiator;
    ZumiSdpPtr offer = DescriptionWithJingleContents(negotiation_.RemoteDescription(), jingle.plugins(), peer,
                                                     zrtc::SdpType::kOffer, &error);
    if (!offer) {
        zumiLog("[Zumi Mesh] content-add refused: " + error, 1);
        p_RejectContents(jingle.sid(), refs, Reason::FailedApplication);
        return;
    }
    sources_.Add(jingle.plugins());
    takenContents_ = refs;
    if (!negotiation_.Negotiate(offer, "content-add")) {
        takenContents_.clear();
        zumiLog("[Zumi Mesh] content-add refused: the connection did not take it", 1);
        p_RejectContents(jingle.sid(), refs, Reason::FailedApplication);
    }
}

void ZumiMeshJingleCall::p_ContentAccept(const J::Session::Jingle& jingle) {
    bool decided = false;
    {
        std::lock_guard g(lock_);
        if (!addOffer_) {
            zumiLog("[Zumi Mesh] content-accept without a content-add of ours ignored", 1);
            return;
        }
        for (const auto& plugin : jingle.plugins()) {
            if (!plugin || plugin->pluginType() != J::Content::kType) continue;
            const auto& name = static_cast<const J::Content&>(*plugin).name();
            auto it = std::find(addPending_.begin(), addPending_.end(), name);
            if (it == addPending_.end()) continue;
            addPending_.erase(it);
            if (auto copy = plugin->clone()) addAccepted_.push_back(std::move(copy));
        }
        decided = addPending_.empty();
    }
    // Every content answered: the answer is built and applied (in p_ContentRefused, which
    // also takes the case where some of them were refused).
    if (decided) p_ContentRefused({}, std::string());
}

void ZumiMeshJingleCall::p_ContentRefused(const std::vector<std::string>& names, const std::string& why) {
    ZumiSdpPtr offer;
    std::string offerSdp;
    J::PluginList accepted;
    {
        std::lock_guard g(lock_);
        if (!addOffer_) return;
        for (const auto& name : names) std::erase(addPending_, name);
        if (names.empty() && !why.empty()) addPending_.clear();  // the whole content-add refused
        if (!addPending_.empty()) return;                        // more answers to come
        offer = std::move(addOffer_);
        offerSdp = std::move(addOfferSdp_);
        addOffer_.reset();
        addOfferSdp_.clear();
        accepted.swap(addAccepted_);
    }
    if (!why.empty()) zumiLog("[Zumi Mesh] the remote side refused our content-add (" + why + "); the call goes on with what it has", 1);
    if (accepted.empty()) {
        p_WithdrawOffer(offerSdp);
        return;
    }
    // The other side's answer is its description with what it accepted; what it refused
    // stays out of the session.
    std::string error;
    const auto peerRole = IsInitiator() ? zrtc::ConnectionRole::ACTIVE : zrtc::ConnectionRole::PASSIVE;
    const JingleRole peer = IsInitiator() ? JingleRole::kResponder : JingleRole::kInitiator;
    ZumiSdpPtr answer =
        AnswerWithAcceptedContents(negotiation_.RemoteDescription(), accepted, peer, *offer, peerRole, &error);
    if (!answer) {
        zumiLog("[Zumi Mesh] content-accept does not answer our offer: " + error, 0);
        p_WithdrawOffer(offerSdp);
        return;
    }
    {
        std::lock_guard g(lock_);
        localDescription_ = offer;
    }
    sources_.Add(accepted);
    negotiation_.SetRemoteDescription(answer);
    negotiation_.SetAppliedRemoteDescription(answer);
    zumiLog("[Zumi Mesh] applying the remote side's answer to our content-add", 2);
    if (!env_.transport || !env_.transport->OnRecvNegotiation(MeshCallMessage("answer", *answer))) {
        zumiLog("[Zumi Mesh] the transport did not take the answer to our content-add", 0);
        if (env_.transport) env_.transport->AbandonLocalOffer(offerSdp);
    }
}

void ZumiMeshJingleCall::p_ContentAddUnanswered(const std::string& sdp) {
    std::string names;
    {
        std::lock_guard g(lock_);
        // Answered (or replaced by a later one) meanwhile: nothing to give up.
        if (!addOffer_ || addOfferSdp_ != sdp) return;
        for (const auto& n : addPending_) names += (names.empty() ? "" : " ") + n;
    }
    zumiLog((ZumiFormat("[Zumi Mesh] no answer to our content-add of %1% within %2% ms; giving those contents up") %
             names % env_.contentAddAnswerMs)
                .str(),
            1);
    p_ContentRefused({}, "no answer");
}

void ZumiMeshJingleCall::OnActionError(J::Action action, const std::string& sid) {
    if (action != J::ContentAdd) return;
    Post([weak = weak_from_this(), sid] {
        auto self = weak.lock();
        if (!self || sid != self->SessionId()) return;
        self->p_ContentRefused({}, "error answer");
    });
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
            case J::ContentAdd: self->p_ContentAdd(copy); break;
            case J::ContentAccept: self->p_ContentAccept(*copy); break;
            case J::ContentReject: {
                std::vector<std::string> names;
                for (const auto& ref : JingleContentRefs(copy->plugins())) names.push_back(ref.name);
                const auto* reason = copy->findPlugin<Reason>();
                self->p_ContentRefused(names, "content-reject" + std::string(reason ? "" : ", no reason"));
                break;
            }
            case J::SourceAdd:
            case J::SourceRemove:
                if (copy->action() == J::SourceAdd) {
                    std::vector<std::string> videoSources;
                    if (self->sources_.Add(copy->plugins(), &videoSources))
                        for (const std::string& name : videoSources) self->p_RequestSourceMaxHeight(copy->sid(), name);
                } else
                    self->sources_.Remove(copy->plugins());
                self->negotiation_.OnRemoteSourceChange(copy->action(), *tag);
                break;
            case J::ContentModify: self->p_ContentModify(*tag); break;
            default: zumiLog("[Zumi Mesh] jingle session action not handled " + J::ActionName(copy->action()), 2);
        }
    });
}

// Each named video source the other side adds is asked for at most kAskedSourceHeight rows,
// one content-modify per source, as the other side's sender expects to hear of it.
void ZumiMeshJingleCall::p_RequestSourceMaxHeight(const std::string& sid, const std::string& sourceName) {
    if (!env_.sender) return;
    J::PluginList plugins;
    plugins.push_back(std::make_unique<J::JitsiVideoSourceHeight>(sourceName, kAskedSourceHeight));
    env_.sender->SendJingleContentModify(sid, std::make_unique<J::Content>("video", std::move(plugins),
                                                                           J::Content::CInitiator, J::Content::SBoth,
                                                                           "session"));
}

// A content-modify of the session (acknowledged already): the video this side sends pauses as
// its `senders` say, and starts again when a later one says so (a pause of its own making
// only: the call's sending is otherwise the media manager's); it keeps to the height the
// other side asked for.
void ZumiMeshJingleCall::p_ContentModify(const gloox::Tag& jingle) {
    const ZumiContentModifyAsk ask = ReadContentModify(jingle, p_View().initiator);
    zumiLog((ZumiFormat("[Zumi Mesh] content-modify: video %1%, at most %2% rows") %
             (!ask.sendVideo ? "as it was" : *ask.sendVideo ? "sent" : "paused") %
             (ask.maxHeight ? std::to_string(*ask.maxHeight) : std::string("any")))
                .str(),
            2);
    if (!env_.transport) return;
    if (ask.maxHeight) env_.transport->SetVideoSendersMaxHeight(*ask.maxHeight);
    if (ask.sendVideo && *ask.sendVideo == videoPausedByPeer_) {
        videoPausedByPeer_ = !*ask.sendVideo;
        env_.transport->SetVideoSending(*ask.sendVideo);
    }
}

void ZumiMeshJingleCall::p_SessionInitiate(const J::Session::Jingle& jingle, const ZumiPeerJingleVerdict& verdict) {
    // Read before anything of our own goes: a crossing offer that cannot be taken leaves the
    // own session as it was, or neither side would have one.
    std::string error;
    ZumiSdpPtr d = JingleToSessionDescription("offer", jingle, JingleRole::kInitiator, &error);
    if (!d) {
        zumiLog("[Zumi Mesh] session init refused: " + error, 0);
        if (env_.sender) env_.sender->SendJingleSessionTerminate(jingle.sid(), Reason::FailedApplication);
        // Crossing offers: the peer learns from this that its offer cannot be taken, and takes
        // this side's instead (which it holds), whichever of the two the glare favoured.
        if (verdict.giveUpOwnSession || verdict.keepOwnSession) {
            crossingUnreadable_ = true;
            crossingKeptOwn_ = verdict.keepOwnSession;
        }
        return;
    }
    if (verdict.keepOwnSession) {
        // Answered only once it is known that the peer cannot take this side's offer: until
        // then its session stays open and its candidates are kept for it.
        if (heldOffer_ && heldOffer_->sid() != jingle.sid()) p_EndHeldOffer(Reason::AlternativeSession);
        heldOffer_.reset(static_cast<J::Session::Jingle*>(jingle.clone()));
        heldVerdict_ = verdict;
        heldVerdict_.keepOwnSession = false;
        heldCandidates_.clear();
        crossingKeptOwn_ = true;
        zumiLog("[Zumi Mesh] glare: own session kept, the peer's offer " + jingle.sid() +
                    " held until the peer answers ours",
                2);
        // Held for a bounded time: a peer that neither answers nor ends its offer (it kept its
        // own as well) has its offer ended, as the glare's rule asks, and the call's retries
        // take over.
        if (env_.postAfter)
            env_.postAfter(env_.heldOfferMs, [weak = weak_from_this(), sid = jingle.sid()] {
                auto self = weak.lock();
                if (!self || !self->heldOffer_ || self->heldOffer_->sid() != sid) return;
                zumiLog("[Zumi Mesh] glare: the peer's held offer " + sid + " ended, ours was never answered", 1);
                self->p_EndHeldOffer(Reason::AlternativeSession);
            });
        return;
    }
    if (verdict.giveUpOwnSession) {
        const std::string own = SessionId();
        zumiLog("[Zumi Mesh] giving up initiator, terminating existing jingle session: " + own, 2);
        if (env_.sender) env_.sender->SendJingleSessionTerminate(own, Reason::AlternativeSession);
        negotiation_.Reset();
        p_ForgetContentChanges();
        std::lock_guard g(lock_);
        localDescription_.reset();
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
            p_ForgetContentChanges();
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
    p_KeepReplaced(std::string());
    // The peer's session is the call's now: an offer of its own it sent before is over.
    if (heldOffer_ && heldOffer_->sid() != jingle.sid()) p_EndHeldOffer(Reason::AlternativeSession);
    p_ForgetCrossing();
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

void ZumiMeshJingleCall::p_TakeHeldOffer() {
    auto held = std::move(heldOffer_);
    auto candidates = std::move(heldCandidates_);
    const ZumiPeerJingleVerdict verdict = heldVerdict_;
    heldOffer_.reset();
    heldCandidates_.clear();
    zumiLog("[Zumi Mesh] glare: the peer could not take our offer, its offer " + held->sid() + " is taken", 2);
    // The own session is over on both sides already: nothing more is said of it.
    p_ForgetOwnSession();
    p_SessionInitiate(*held, verdict);
    for (const auto& c : candidates) p_TransportInfo(*c);
}

void ZumiMeshJingleCall::p_ForgetOwnSession() {
    p_ForgetContentChanges();
    negotiation_.Reset();
    std::lock_guard g(lock_);
    sessionId_.clear();
    localDescription_.reset();
}

void ZumiMeshJingleCall::p_EndHeldOffer(Reason::Condition reason) {
    if (!heldOffer_) return;
    const std::string sid = heldOffer_->sid();
    heldOffer_.reset();
    heldCandidates_.clear();
    if (env_.sender) env_.sender->SendJingleSessionTerminate(sid, reason);
}

void ZumiMeshJingleCall::p_ForgetCrossing() {
    heldOffer_.reset();
    heldCandidates_.clear();
    crossingUnreadable_ = false;
    crossingKeptOwn_ = false;
}

void ZumiMeshJingleCall::p_KeepReplaced(const std::string& sid) {
    std::string previous;
    {
        std::lock_guard g(lock_);
        previous.swap(replacedSessionId_);
        replacedSessionId_ = sid;
    }
    if (!previous.empty() && previous != sid && env_.sender) env_.sender->DiscardJingleSession(previous);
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
    // Only the first of the callee's clients to answer is connected: a later one never gets
    // its connection up (and never shows its user a call that is taken away again).
    if (env_.onAnswered && !env_.onAnswered()) {
        zumiLog("[Zumi Mesh] session accept of " + env_.peer.ToString() + " not taken: answered elsewhere first", 2);
        return;
    }
    MeshCallSetRoles(*d, zrtc::ConnectionRole::ACTPASS, zrtc::ConnectionRole::ACTIVE);
    // The peer took this side's offer: its own crossing one, held, is not wanted now, nor is
    // the session the offer replaced.
    p_KeepReplaced(std::string());
    p_EndHeldOffer(Reason::AlternativeSession);
    p_ForgetCrossing();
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
    if (heldOffer_ && jingle.sid() == heldOffer_->sid()) {
        // Bounded as a session's candidates are: a few dozen messages at most.
        constexpr size_t kMaxHeldCandidateMessages = 64;
        if (heldCandidates_.size() < kMaxHeldCandidateMessages)
            heldCandidates_.emplace_back(static_cast<J::Session::Jingle*>(jingle.clone()));
        return;
    }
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
    const auto condition = reason ? reason->condition() : Reason::InvalidCondition;
    if (heldOffer_ && jingle.sid() == heldOffer_->sid()) {
        // The peer gave its crossing offer up for ours.
        heldOffer_.reset();
        heldCandidates_.clear();
        return;
    }
    if (jingle.sid() != SessionId() && jingle.sid() == p_View().replacedSessionId) {
        // Gone from the session table with its terminate.
        {
            std::lock_guard g(lock_);
            replacedSessionId_.clear();
        }
        const auto replacedCause = EndCauseForJingleReason(condition);
        if (replacedCause == ZumiMeshCallTypes::END_CAUSE_NONE) return;  // the peer moved on to a session of its own
        // The peer ended the call before this side's new connection reached it: the new offer
        // goes with the call's end, which tells the peer of it.
        zumiLog("[Zumi Mesh] the peer ended the session " + jingle.sid() +
                    " that a new connection replaced: the call is over",
                1);
        if (env_.onRemoteEnd) env_.onRemoteEnd(replacedCause);
        return;
    }
    const bool ownCrossing = jingle.sid() == SessionId() && IsInitiator();
    if (ownCrossing && heldOffer_ &&
        (condition == Reason::FailedApplication || condition == Reason::AlternativeSession)) {
        p_TakeHeldOffer();
        return;
    }
    if (ownCrossing && crossingUnreadable_ && condition == Reason::FailedApplication) {
        // Neither crossing offer could be read: the side the glare favoured offers again on a
        // new connection, the other waits for that offer. The call goes on.
        const bool offerAgain = crossingKeptOwn_;
        p_ForgetCrossing();
        p_ForgetOwnSession();
        zumiLog(std::string("[Zumi Mesh] glare: neither crossing offer could be read; ") +
                    (offerAgain ? "this side offers again" : "the peer offers again"),
                1);
        if (offerAgain && env_.transport) {
            env_.transport->Disconnect();
            env_.transport->Connect();
        }
        return;
    }
    const auto cause = EndCauseForJingleReason(condition);
    if (cause == ZumiMeshCallTypes::END_CAUSE_NONE) {
        // The other side took a session of its own: this one is over, the call goes on.
        p_ForgetOwnSession();
        return;
    }
    p_ForgetContentChanges();
    {
        std::lock_guard g(lock_);
        ended_ = true;
        lastEndedP2PSessionId_ = p2pSessionId_;
        sessionId_.clear();
        storedSessionInit_.clear();
        localDescription_.reset();
    }
    p_KeepReplaced(std::string());
    p_EndHeldOffer(JingleReasonForEndCause(cause));
    p_ForgetCrossing();
    negotiation_.Reset();
    sources_.Clear();
    if (env_.onRemoteEnd) env_.onRemoteEnd(cause);
}

void ZumiMeshJingleCall::p_Refuse(const std::string& why) {
    p_EndSession("the peer's description would hold " + why, Reason::FailedApplication);
    if (env_.onRefused) env_.onRefused(why);
}

void ZumiMeshJingleCall::p_EndSession(const std::string& why, Reason::Condition reason) {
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
    zumiLog("[Zumi Mesh] ending session " + sid + ": " + why, 0);
    if (!sid.empty() && env_.sender) env_.sender->SendJingleSessionTerminate(sid, reason);
    p_KeepReplaced(std::string());
    p_EndHeldOffer(reason);
    p_ForgetCrossing();
    p_ForgetContentChanges();
    negotiation_.Reset();
    sources_.Clear();
}

void ZumiMeshJingleCall::Reset() {
    Post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        std::string sid;
        {
            std::lock_guard g(self->lock_);
            // An offer that waits for the user has reached nothing yet: it is answered as it is.
            if (!self->storedSessionInit_.empty()) return;
            sid = self->sessionId_;
            self->sessionId_.clear();
            self->localDescription_.reset();
        }
        self->videoPausedByPeer_ = false;
        zumiLog("[Zumi Mesh] the call's negotiation starts over, session " + (sid.empty() ? std::string("none") : sid) +
                    " forgotten",
                2);
        self->p_ForgetContentChanges();
        if (!sid.empty()) self->p_KeepReplaced(sid);
        if (self->heldOffer_ && self->env_.sender) self->env_.sender->DiscardJingleSession(self->heldOffer_->sid());
        self->p_ForgetCrossing();
        self->negotiation_.Reset();
        self->sources_.Clear();
    });
}

void ZumiMeshJingleCall::SetPreferAudioRedCodec(bool prefer) {
    Post([weak = weak_from_this(), prefer] {
        auto self = weak.lock();
        if (!self) return;
        const UID& peer = self->env_.peer;
        self->negotiation_.SetPreferAudioRed(prefer, peer.jid() ? peer.user_with_resource() : peer.ToString());
    });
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
        self->p_ForgetContentChanges();
        if (!sid.empty() && self->env_.sender)
            self->env_.sender->SendJingleSessionTerminate(sid, JingleReasonForEndCause(cause));
        self->p_KeepReplaced(std::string());
        self->p_EndHeldOffer(JingleReasonForEndCause(cause));
        self->p_ForgetCrossing();
        self->negotiation_.Reset();
        self->sources_.Clear();
    });
}
