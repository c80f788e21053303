#pragma once
// The Jingle signalling of one peer call. The WebRTC transport produces offers, answers and
// candidates but does no signalling of its own: this object is its negotiation handler and
// carries them as Jingle actions (the first offer as session-initiate, the answer to it as
// session-accept, candidates as transport-info), and applies the remote side's actions to the
// transport. The first exchange carries all a call needs (the transport makes its audio and
// video sections up front, and its data channel): tracks that come later go on those
// sections with no exchange at all. A later offer of this side's transport goes to the other
// side only for what it adds (content-add, answered with content-accept or content-reject);
// one that adds nothing is withdrawn. Only the other side answers this side's offers; when it
// refuses (or cannot take a content-add), the call goes on with what it has.
//
// Both sides placing the call at once send crossing session-initiates: the side the glare
// favours keeps its own session and holds the other's offer until the other side answers or
// refuses its own; refused as unreadable, it takes the held offer instead. With neither
// readable, the favoured side offers again. Either way both settle on one session at once.
//
// Everything that reads or writes the call's signalling state runs through `post` (the call
// queue, one task at a time); the transport's callbacks only copy and post.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/Mesh/Jingle/ZumiMeshContentChanges.h"
#include "ApplicationLayer/Mesh/Jingle/ZumiMeshJingleRules.h"
#include "ApplicationLayer/Mesh/Jingle/ZumiMeshNegotiation.h"
#include "ApplicationLayer/Mesh/Jingle/ZumiMeshRemoteSources.h"
#include "ApplicationLayer/Mesh/ZumiMeshTypes.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Jingle/JingleContent.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSession.h"
#include "Network/WebRTC/ZumiTransportWebRTC.h"

// The Jingle operations a call sends through (the XMPP side queues them and returns at once).
class ZumiMeshJingleSender {
public:
    virtual ~ZumiMeshJingleSender() = default;
    virtual void SendJingleSessionInitiate(const UID& remote, const std::string& sid, XMPP::Jingle::PluginList) = 0;
    virtual void SendJingleSessionAccept(const std::string& sid, XMPP::Jingle::PluginList) = 0;
    virtual void SendJingleSourceAdd(const std::string& sid, XMPP::Jingle::PluginList) = 0;
    virtual void SendJingleSourceRemove(const std::string& sid, XMPP::Jingle::PluginList) = 0;
    virtual void SendJingleContentModify(const std::string& sid, std::unique_ptr<XMPP::Jingle::Content>) = 0;
    virtual void SendJingleTransportInfo(const std::string& sid, std::unique_ptr<XMPP::Jingle::Plugin>) = 0;
    virtual void SendJingleSessionTerminate(const std::string& sid, XMPP::Jingle::Session::Reason::Condition) = 0;
    // XEP-0166 content-add, and the answers to a received one.
    virtual void SendJingleContentAdd(const std::string& sid, XMPP::Jingle::PluginList) = 0;
    virtual void SendJingleContentAccept(const std::string& sid, XMPP::Jingle::PluginList) = 0;
    // The contents refused (name and creator only) and the reason.
    virtual void SendJingleContentReject(const std::string& sid, XMPP::Jingle::PluginList,
                                         XMPP::Jingle::Session::Reason::Condition) = 0;
    // Forgets a session that is refused or replaced without a word to the peer.
    virtual void DiscardJingleSession(const std::string& sid) {}
};

class ZumiMeshJingleCall : public std::enable_shared_from_this<ZumiMeshJingleCall> {
public:
    // The candidates a session's transport-info may give the connection; the rest are refused.
    static constexpr size_t kMaxSessionCandidates = 256;
    // The height asked of each video source the other side adds.
    static constexpr int32_t kAskedSourceHeight = 2100;

    struct Env {
        UID peer;                   // the call's peer (full address)
        ZumiMeshJingleSender* sender = nullptr;
        ZumiTransportWebRTC* transport = nullptr;  // kept by the caller for the call's life
        std::function<void(std::function<void()>)> post;
        // The same queue after a delay; empty: this side's content-add waits for its answer
        // however long the other side takes.
        std::function<void(uint32_t delayMs, std::function<void()>)> postAfter;
        // How long the other side has to answer a content-add of this side; unanswered by
        // then, the contents are given up (the offer dropped unapplied, the call goes on) so
        // the next addition is not held behind it for good.
        uint32_t contentAddAnswerMs = 30000;
        // How long the peer's crossing offer is held while this side's own one waits for the
        // peer's answer or refusal (which comes within a round trip).
        uint32_t heldOfferMs = 10000;
        std::function<bool(const UID&)> callAllowed;  // the contact check for calls
        // A session-initiate waits for the local user (the call rings).
        std::function<void()> onRinging;
        // The callee's session-accept of this side's call, before it is applied: false when
        // another client of the same user answered first (the answer is then not taken).
        std::function<bool()> onAnswered;
        // The remote side ended the session with this cause.
        std::function<void(ZumiMeshCallTypes::CallEndCause_t)> onRemoteEnd;
        // This side ended the session: the remote side went past a bound (`why`).
        std::function<void(const std::string& why)> onRefused;
        // This side ended the session: the peer did not prove its identity (`why`); the call
        // ends, as every new attempt would meet the same peer.
        std::function<void(const std::string& why)> onIdentityRefused;
    };
    static std::shared_ptr<ZumiMeshJingleCall> Create(Env env);
    ~ZumiMeshJingleCall();

    // The transport's negotiation handler for this call.
    std::shared_ptr<ZumiTransportWebrtcNegotiationHandlerInterface> Handler();

    // A received Jingle action; `from` is the full address of the IQ's sender.
    void OnJingle(const gloox::JID& from, const XMPP::Jingle::Session::Jingle& jingle);
    // The local user accepted: a waiting session-initiate goes to the transport.
    void Accept();
    // This side ends the call: session-terminate with the reason of the cause.
    void End(ZumiMeshCallTypes::CallEndCause_t cause);
    // The call's connection starts over (the stream its session was signalled on is gone):
    // the session, the descriptions and the waiting source changes are forgotten without a
    // word to the peer; an accepted call stays accepted, so the next offer is answered. A
    // received offer still waiting for the user is kept: nothing was negotiated on it.
    void Reset();
    // The audio codec this side's connection should prefer towards the peer, RED (`prefer`)
    // or opus, as the call's audio loss asks (any thread): a change renegotiates the
    // connection with that codec first. Without a negotiated session it is not kept.
    void SetPreferAudioRedCodec(bool prefer);
    // The other side answered an action of this side with an error (any thread).
    void OnActionError(XMPP::Jingle::Action action, const std::string& sid);

    // ---- Reading (any thread) ----
    std::string SessionId() const;
    bool IsInitiator() const;
    bool HasStoredSessionInit() const;
    // A content-add of this side waits for the other side's answer.
    bool HasPendingContentAdd() const;
    const ZumiMeshRemoteSources& RemoteSources() const { return sources_; }

private:
    class Handler_;
    explicit ZumiMeshJingleCall(Env env);

    void Post(std::function<void()> task);
    void p_HandleSdp(int type, const std::string& sdp);
    void p_HandleCandidate(std::unique_ptr<XMPP::Jingle::Content> content);
    void p_SessionInitiate(const XMPP::Jingle::Session::Jingle& jingle, const ZumiPeerJingleVerdict& verdict);
    void p_SessionAccept(const XMPP::Jingle::Session::Jingle& jingle);
    void p_TransportInfo(const XMPP::Jingle::Session::Jingle& jingle);
    void p_SessionTerminate(const XMPP::Jingle::Session::Jingle& jingle);
    void p_ContentModify(const gloox::Tag& jingle);
    void p_RequestSourceMaxHeight(const std::string& sid, const std::string& sourceName);
    bool videoPausedByPeer_ = false;  // a content-modify paused the video this side sends
    // This side's offer within the session: content-add for what it adds, else withdrawn.
    void p_OfferWithinSession(const ZumiSdpPtr& offer, const std::string& sdp, const ZumiSdpPtr& known);
    void p_ContentAdd(const std::shared_ptr<XMPP::Jingle::Session::Jingle>& jingle);
    void p_TakeContentAdd(const XMPP::Jingle::Session::Jingle& jingle);
    void p_ContentAccept(const XMPP::Jingle::Session::Jingle& jingle);
    // The answer to this side's content-add of `sdp` did not come in time.
    void p_ContentAddUnanswered(const std::string& sdp);
    // The other side refused contents of this side's content-add (all of them: `names` empty).
    void p_ContentRefused(const std::vector<std::string>& names, const std::string& why);
    void p_RejectContents(const std::string& sid, const std::vector<ZumiJingleContentRef>& contents,
                          XMPP::Jingle::Session::Reason::Condition reason);
    // Drops this side's pending offer unapplied; what waited for the transport may go on.
    void p_WithdrawOffer(const std::string& sdp);
    void p_TellSourceChanges(const ZumiSdpPtr& offer, const ZumiSdpPtr& known);
    // A received content-add that waited for the transport, once it is free.
    void p_ServeWaitingContentAdd();
    void p_ForgetContentChanges();
    void p_CommitStoredSessionInit();
    // The peer could not read this side's crossing offer: its held one is taken instead.
    void p_TakeHeldOffer();
    // The call's session is over, the call goes on: its negotiation starts afresh.
    void p_ForgetOwnSession();
    // Forgets the held crossing offer and what was noted of the crossing (the call queue's).
    void p_ForgetCrossing();
    // An own session a new connection of this call replaced stays known to the session table
    // until the peer has taken the new one (or the call ends): the peer's session-terminate of
    // it may be on its way, and it ends the call. `sid` empty lets the last one go.
    void p_KeepReplaced(const std::string& sid);
    // Ends the held crossing offer's session with `reason` (none held: nothing).
    void p_EndHeldOffer(XMPP::Jingle::Session::Reason::Condition reason);
    void p_Refuse(const std::string& why);
    // Ends the session with `reason` and forgets it; the call is over on this side.
    void p_EndSession(const std::string& why, XMPP::Jingle::Session::Reason::Condition reason);
    void p_SetSessionId(const std::string& sid);
    ZumiPeerJingleView p_View() const;

    Env env_;
    std::shared_ptr<Handler_> handler_;
    ZumiMeshNegotiation negotiation_;
    ZumiMeshRemoteSources sources_;

    mutable std::recursive_mutex lock_;  // guards what is read from other threads
    std::string sessionId_;
    bool initiator_ = false;
    std::string p2pSessionId_;
    std::string lastEndedP2PSessionId_;
    std::string replacedSessionId_;  // see p_KeepReplaced
    std::string storedSessionInit_;  // a negotiation message waiting for acceptance
    bool accepted_ = false;
    bool ended_ = false;
    ZumiSdpPtr localDescription_;  // the last description of ours the other side got

    // This side's content-add: the offer it came from, its text (the transport's pending
    // offer), and the contents not yet answered.
    ZumiSdpPtr addOffer_;
    std::string addOfferSdp_;
    std::vector<std::string> addPending_;
    XMPP::Jingle::PluginList addAccepted_;  // the accepted contents as the other side wrote them
    // The other side's content-add handed to the transport, answered by its next answer.
    std::vector<ZumiJingleContentRef> takenContents_;
    // Received content-adds waiting for the transport (the call queue's only).
    std::vector<std::shared_ptr<XMPP::Jingle::Session::Jingle>> waitingContentAdds_;
    // Crossing offers (the call queue's own): the peer's session-initiate held while this
    // side's own offer waits for the peer's answer, and the candidates the peer sent for it.
    std::shared_ptr<XMPP::Jingle::Session::Jingle> heldOffer_;
    ZumiPeerJingleVerdict heldVerdict_;
    std::vector<std::shared_ptr<XMPP::Jingle::Session::Jingle>> heldCandidates_;
    // The peer's crossing offer could not be read, so this side's own was the only one left;
    // and whether this side's own session was the one the glare kept.
    bool crossingUnreadable_ = false;
    bool crossingKeptOwn_ = false;
    // The call queue's own: the session whose candidates are counted, and how many it gave.
    std::string candidatesSession_;
    size_t sessionCandidates_ = 0;
};
