#include "ApplicationLayer/XMPP/Operations/xmppMeshJingle.h"

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <gloox/error.h>

#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiPeerCallMedia.h"
#include "ApplicationLayer/Meeting/ZumiMeetingChat.h"
#include "ApplicationLayer/Mesh/Jingle/ZumiMeshJingleCall.h"
#include "ApplicationLayer/Mesh/Jingle/ZumiMeshRemoteFeed.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Mesh/ZumiMeshUser.h"
#include "ApplicationLayer/UID/zumiEquipmentResource.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "ApplicationLayer/XMPP/Jingle/JingleHandlerSlot.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "Network/WebRTC/ZumiTransportWebRTC.h"
#include "Network/ZumiConnectionInterface.h"
#include "Network/ZumiTransportInterface.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"

namespace XMPP {
namespace {

namespace J = XMPP::Jingle;

// One call's actions, to its peer, through whatever Processor runs now. `peer` is the address
// the call is signalled to (the peer's own, or its occupant address in a room); `own` names this
// side as the session's initiator (null: this client's own address).
class MeshJingleSender : public ZumiMeshJingleSender {
public:
    explicit MeshJingleSender(UID peer, UID own = UID()) : peer_(std::move(peer)), own_(std::move(own)) {}
    void SendJingleSessionInitiate(const UID& remote, const std::string& sid, J::PluginList p) override {
        if (auto pr = CurrentProcessor())
            pr->SendJingleSessionInitiate(remote, own_.IsNull() ? UID::myself() : own_, sid, std::move(p));
    }
    void SendJingleSessionAccept(const std::string& sid, J::PluginList p) override {
        if (auto pr = CurrentProcessor()) pr->SendJingleSessionAccept(peer_, sid, std::move(p));
    }
    void SendJingleSourceAdd(const std::string& sid, J::PluginList p) override {
        if (auto pr = CurrentProcessor()) pr->SendJingleSourceAdd(peer_, sid, std::move(p));
    }
    void SendJingleSourceRemove(const std::string& sid, J::PluginList p) override {
        if (auto pr = CurrentProcessor()) pr->SendJingleSourceRemove(peer_, sid, std::move(p));
    }
    void SendJingleContentModify(const std::string& sid, std::unique_ptr<J::Content> c) override {
        if (auto pr = CurrentProcessor()) pr->SendJingleContentModify(peer_, sid, std::move(c));
    }
    void SendJingleTransportInfo(const std::string& sid, std::unique_ptr<J::Plugin> p) override {
        if (auto pr = CurrentProcessor()) pr->SendJingleTransportInfo(peer_, sid, std::move(p));
    }
    void SendJingleSessionTerminate(const std::string& sid, J::Session::Reason::Condition reason) override {
        if (auto pr = CurrentProcessor()) pr->SendJingleSessionTerminate(peer_, sid, reason);
    }
    void SendJingleContentAdd(const std::string& sid, J::PluginList p) override {
        if (auto pr = CurrentProcessor()) pr->SendJingleContentAdd(peer_, sid, std::move(p));
    }
    void SendJingleContentAccept(const std::string& sid, J::PluginList p) override {
        if (auto pr = CurrentProcessor()) pr->SendJingleContentAccept(peer_, sid, std::move(p));
    }
    void SendJingleContentReject(const std::string& sid, J::PluginList p, J::Session::Reason::Condition reason) override {
        if (auto pr = CurrentProcessor()) pr->SendJingleContentReject(peer_, sid, std::move(p), reason);
    }
    void DiscardJingleSession(const std::string& sid) override {
        if (auto pr = CurrentProcessor()) pr->DiscardJingleSession(peer_, sid);
    }

private:
    const UID peer_;
    const UID own_;
};

// The connection's statuses reach the peer's call object.
class MeshJingleConnectionObserver : public ZumiConnectionObserverInterface {
public:
    explicit MeshJingleConnectionObserver(UID peer) : peer_(std::move(peer)) {}
    void OnConnectionStatusChange(connection_status_enum status, ConnectionCloseReason reason) override {
        auto mesh = ZumiMesh::Instance();
        if (auto user = mesh ? mesh->GetUser(peer_) : nullptr) user->OnConnectionStatusChange(int(status), int(reason));
    }

private:
    const UID peer_;
};

// The mesh's one rule for who may ring (the user's own other clients never do), the same for
// Jingle as for call requests and packs.
bool MeshJingleCallAllowed(const gloox::JID& jid) {
    auto mesh = ZumiMesh::Instance();
    return mesh && jid && mesh->IsAllowedCaller(UID(jid));
}

// Conference focus and rooms run their own sessions, never a peer call.
bool MeshJingleFromConference(const gloox::JID& from) {
    const std::string domain = from.server();
    const std::string focusUser = GetFocusUser();
    return (!focusUser.empty() && from.username() == focusUser) || domain.find("conference") != std::string::npos ||
           domain.find("breakout") != std::string::npos;
}

// The participant behind a session's address: an occupant of the meeting chat room speaks for
// the account the room wrote as its real address (the room relays what occupants send each
// other); any other address speaks for itself.
UID MeshJingleOccupant(const gloox::JID& from) {
    auto chat = ZumiService<ZumiMeetingChat>::Instance();
    if (const UID occupant = chat ? chat->GetOccupantUid(from) : UID(); !occupant.IsNull()) return occupant;
    return ZumiJitsiMeetService::ParticipantBehindOccupant(from);
}

// Whether `from` is an occupant of the joined conference room (not of the meeting chat's):
// this side then answers from its own address in that room.
bool MeshJingleConferenceOccupant(const gloox::JID& from) {
    return !ZumiJitsiMeetService::ParticipantBehindOccupant(from).IsNull();
}

// Peer connections inside a conference are switched off (the account's "disableP2PWebRTC" or
// "-disable_p2p_jitsi", or a client that only uses the media server): the conference service
// then starts none, and one that a participant offers is not taken either, so the user's media
// stay on the bridge as the switch promises.
bool ConferenceP2POff(const gloox::JID& from) {
    const auto& settings = ZumiRuntimeSettings::Instance();
    return (settings.disableP2PWebRTC || settings.onlyUseMediaServer) && MeshJingleConferenceOccupant(from);
}

class MeshJingleLinks : public J::PeerSessionHandler {
public:
    struct Link {
        UID remote;  // where the call's actions go (the peer, or its occupant address)
        ZumiAutoRef<ZumiTransportInterface> transport;
        ZumiTransportWebRTC* webrtc = nullptr;
        std::unique_ptr<MeshJingleSender> sender;
        std::shared_ptr<ZumiMeshJingleCall> call;
        std::shared_ptr<MeshJingleConnectionObserver> observer;
        // Opened by the peer's session-initiate, which the call's queue reads a moment later:
        // until then the call holds no offer, yet the peer's call is under way on this link.
        bool openedByOffer = false;
    };

    std::shared_ptr<Link> Find(const UID& peer) {
        std::lock_guard g(lock_);
        auto it = links_.find(peer);
        return it == links_.end() ? nullptr : it->second;
    }

    // `remote` and `own`: the call's addresses when it runs between occupants of a room (null:
    // the peer's own and this client's). An outgoing call takes those its caller gave.
    std::shared_ptr<Link> Open(const UID& peer, bool initiator, UID remote = UID(), UID own = UID()) {
        if (initiator && remote.IsNull()) {
            auto mesh = ZumiMesh::Instance();
            if (auto user = mesh ? mesh->GetUser(peer) : nullptr) {
                remote = user->GetCallResourceUid();
                own = user->GetCallOwnResourceUid();
            }
        }
        if (remote.IsNull()) remote = peer;
        std::unique_lock g(lock_);
        auto it = links_.find(peer);
        if (it != links_.end()) {
            if (!initiator) return it->second;
            // The peer's offer came first and waits here, or is on its way to the call's
            // queue (both sides placed the call at once): it is taken, as the crossing offers
            // would settle it, rather than left on a link nothing answers while a new one
            // starts on the same connection.
            const auto& waitingCall = it->second->call;
            if (!waitingCall->IsInitiator() && (it->second->openedByOffer || waitingCall->HasStoredSessionInit())) {
                auto waiting = it->second;
                const bool stored = waitingCall->HasStoredSessionInit();
                g.unlock();
                zumiLog("[Zumi Mesh] the call of " + peer.ToString() + " takes the offer that came first" +
                            (stored ? "" : " (not read yet)"),
                        2);
                waiting->call->Accept();
                return waiting;
            }
            // A new outgoing attempt starts on a fresh connection.
            auto old = it->second;
            links_.erase(it);
            g.unlock();
            Retire(peer, old, ZumiMeshCallTypes::END_CAUSE_NONE);
            g.lock();
        }
        auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(ZumiNetworkManager::FindOrCreateUserConnection(peer));
        if (!connection) {
            zumiLog("[Zumi Mesh] no connection for the call of " + peer.ToString(), 0);
            return nullptr;
        }
        auto link = std::make_shared<Link>();
        link->transport = ZumiAutoRef<ZumiTransportInterface>::Adopt(connection->FindTransport(kZumiTransportWebRTC));
        link->webrtc = dynamic_cast<ZumiTransportWebRTC*>(link->transport.get());
        if (!link->webrtc) {
            zumiLog("[Zumi Mesh] no WebRTC transport for the call of " + peer.ToString(), 0);
            return nullptr;
        }
        // A participant that is not one of our clients (a browser's conference library) reads
        // nothing on our data channels and refuses the data section they would add to its call.
        if (const auto jid = peer.jid(); !EquipmentResource::IsKnown(jid ? jid->resource() : std::string())) {
            zumiLog("[Zumi Mesh] the call with " + peer.ToString() + " carries no data channel, not a client of ours", 2);
            link->webrtc->ForgoDataChannels();
        }
        link->remote = remote;
        link->sender = std::make_unique<MeshJingleSender>(remote, own);
        ZumiMeshJingleCall::Env env;
        env.peer = remote;
        env.sender = link->sender.get();
        env.transport = link->webrtc;
        std::weak_ptr<zmt::dispatch::sequential_queue> weak = queue_;
        env.post = [weak](std::function<void()> task) {
            if (auto q = weak.lock()) q->submit(std::move(task));
        };
        env.postAfter = [weak](uint32_t delayMs, std::function<void()> task) {
            if (auto q = weak.lock())
                zmt::dispatch::mouth(*q, "meshJingleCall").after(std::chrono::milliseconds(delayMs)).submit(std::move(task));
        };
        env.callAllowed = [peer, remote](const UID& sender) {
            const auto jid = sender.jid();
            if (!jid) return false;
            // An occupant address stands for the peer only while the room says it is the peer.
            if (sender == remote && remote != peer) {
                const UID real = MeshJingleOccupant(*jid);
                return real == peer && real.jid() && MeshJingleCallAllowed(*real.jid());
            }
            return MeshJingleCallAllowed(*jid);
        };
        env.onRinging = [peer] {
            auto mesh = ZumiMesh::Instance();
            if (auto user = mesh ? mesh->CreateUser(peer) : nullptr) user->OnSignalledOffer();
        };
        env.onAnswered = [peer] {
            auto mesh = ZumiMesh::Instance();
            return !mesh || mesh->OnCallAnswered(peer);
        };
        env.onRemoteEnd = [peer](ZumiMeshCallTypes::CallEndCause_t cause) {
            auto mesh = ZumiMesh::Instance();
            if (auto user = mesh ? mesh->GetUser(peer) : nullptr) user->OnSignalledEnd(cause);
        };
        env.onRefused = [peer](const std::string&) {
            auto mesh = ZumiMesh::Instance();
            if (auto user = mesh ? mesh->GetUser(peer) : nullptr) user->OnSignalledError(ZumiMeshCallTypes::ERROR_CALL_REFUSED);
        };
        env.onIdentityRefused = [peer](const std::string&) {
            auto mesh = ZumiMesh::Instance();
            if (auto user = mesh ? mesh->GetUser(peer) : nullptr)
                user->OnSignalledEnd(ZumiMeshCallTypes::END_CAUSE_CONNECT_FAILED);
        };
        link->call = ZumiMeshJingleCall::Create(std::move(env));
        link->observer = std::make_shared<MeshJingleConnectionObserver>(peer);
        link->openedByOffer = !initiator;
        links_[peer] = link;
        g.unlock();

        link->webrtc->SetNegotiationHandler(link->call->Handler());
        link->webrtc->SetInitiator(initiator);
        // The first exchange carries audio, video and the data channel, so that a standard
        // peer, which answers offers only, never has to take one after the call is up.
        link->webrtc->SetMediaSectionsUpFront(true);
        ZumiNetworkManager::AddUserConnectionObserver(peer, link->observer);
        // The caller placed the call: an offer of the callee's own (after a reset) is answered at once.
        if (initiator) link->call->Accept();
        zumiLog((ZumiFormat("[Zumi Mesh] call link to %1% opened, initiator %2%") % peer.ToString() % initiator).str(), 2);
        if (remote != peer)
            zumiLog((ZumiFormat("[Zumi Mesh] the call with %1% runs between the room addresses %2% and %3%") %
                     peer.ToString() % remote.ToString() % (own.IsNull() ? std::string("?") : own.ToString()))
                        .str(),
                    2);
        connection->Connect();
        return link;
    }

    // What the call queue holds now has run (at most 2 s).
    void Flush() {
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        queue_->submit([done] { done->set_value(); });
        future.wait_for(std::chrono::seconds(2));
    }

    void End(const UID& peer, int cause) {
        std::shared_ptr<Link> link;
        {
            std::lock_guard g(lock_);
            auto it = links_.find(peer);
            if (it == links_.end()) return;
            link = it->second;
            links_.erase(it);
        }
        Retire(peer, link, ZumiMeshCallTypes::CallEndCause_t(cause));
    }

    // ---- Received actions (the session's receive thread) ----
    void handleSessionAction(J::Action action, const std::shared_ptr<J::Session>& session,
                             const J::Session::Jingle& jingle) override {
        if (!session) return;
        // The peer is whom the IQ came from, never what the element says of itself: an
        // occupant of the meeting chat room is the participant the room names behind it.
        const gloox::JID from = session->remote();
        const UID occupant = MeshJingleOccupant(from);
        const UID peer = occupant.IsNull() ? UID(from) : occupant;
        if (peer.IsNull()) return;
        const auto peerJid = peer.jid();
        if (occupant.IsNull() && MeshJingleFromConference(from)) {
            zumiLog("Rejecting jingle since user is not pariticpant or we are not in the MUC room anymore " +
                        peer.ToString(),
                    2);
            if (action == J::SessionInitiate)
                if (auto pr = CurrentProcessor()) pr->SendJingleSessionTerminate(peer, jingle.sid(), J::Session::Reason::Decline);
            return;
        }
        if (ZumiRuntimeSettings::Instance().enableP2PLegacy || ConferenceP2POff(from)) return;
        // The answer to a call this side placed through a room (its accept, or its decline)
        // comes from the occupant the call went to, who need not be a contact.
        const auto placed = action == J::SessionInitiate || occupant.IsNull() ? nullptr : Find(peer);
        const bool answersOurs = placed && placed->remote == UID(from);
        if ((action == J::SessionInitiate || session->state() != J::Session::Active) && !answersOurs &&
            !(peerJid && MeshJingleCallAllowed(*peerJid))) {
            zumiLog("Contact Security: Ignore P2P Jingle session from " + peer.ToString(), 1);
            return;
        }
        // A call placed through the conference's room and ended before it was up: declined. One
        // that was up and is hung up (both ends hang up as a third joins the room) is no decline:
        // the two are called again once they are alone.
        if (answersOurs && action == J::SessionTerminate && !session->accepted() && MeshJingleConferenceOccupant(from))
            if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->DirectCallDeclined(from.full());
        auto link = Find(peer);
        if (!link && action == J::SessionInitiate) {
            // Refused before anything is made for it: the call's own rules, with no session yet.
            const UID remote(from);
            const auto verdict = DecidePeerJingle(from, remote, jingle, {}, [](const UID&) { return true; }, nullptr);
            if (verdict.kind == ZumiPeerJingleVerdict::kTerminate) {
                zumiLog("[Zumi Mesh] jingle session refused: " + verdict.why, 1);
                if (auto pr = CurrentProcessor()) pr->SendJingleSessionTerminate(remote, jingle.sid(), verdict.reason);
                return;
            }
            if (verdict.kind == ZumiPeerJingleVerdict::kDrop) {
                if (auto pr = CurrentProcessor()) pr->DiscardJingleSession(remote, jingle.sid());
                return;
            }
            // Answered from this side's own address in the room the offer came through.
            UID own;
            if (!occupant.IsNull() && MeshJingleConferenceOccupant(from)) {
                if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance())
                    own = UID(gloox::JID(conference->GetMyOccupantJid()));
            } else if (!occupant.IsNull()) {
                if (auto chat = ZumiService<ZumiMeetingChat>::Instance()) own = UID(gloox::JID(chat->GetRoomWithNick()));
            }
            link = Open(peer, false, remote, own);
            if (!occupant.IsNull())
                if (auto mesh = ZumiMesh::Instance()) mesh->CreateUser(peer)->SetCallResources(remote, own);
        }
        if (!link) {
            NoteActionWithoutTransport(action, peer);
            return;
        }
        link->call->OnJingle(from, jingle);
    }
    void handleSessionActionError(J::Action action, const std::shared_ptr<J::Session>& session,
                                  const gloox::Error* error) override {
        if (!error || !session) return;
        const UID occupant = MeshJingleOccupant(session->remote());
        const UID peer = occupant.IsNull() ? UID(session->remote()) : occupant;
        zumiLog((ZumiFormat("[Zumi Mesh] Jingle error %1% %2% %3%") % int(action) % error->text() % peer.ToString())
                    .str(),
                0);
        // Only an answer to the call's current session speaks for the call; an old session's
        // late error says nothing about this one.
        auto link = Find(peer);
        if (!link || link->call->SessionId() != session->sid()) return;
        // A peer that cannot take a content-add answers it with an error: the call goes on
        // without the content.
        link->call->OnActionError(action, session->sid());
        if (error->error() != gloox::StanzaErrorServiceUnavailable) return;
        auto mesh = ZumiMesh::Instance();
        if (auto user = mesh ? mesh->GetUser(peer) : nullptr) user->OnSignalledError(ZumiMeshCallTypes::ERROR_USER_OFFLINE);
    }
    void handleIncomingSession(const std::shared_ptr<J::Session>&) override {}
    // A session-initiate is admitted only from whom may call this user (or a conference, which
    // is declined on the session); a stranger's, or the user's own other client's, is refused
    // before anything is kept of it.
    bool admitSession(const gloox::JID& from, const J::Session::Jingle&) override {
        const UID occupant = MeshJingleOccupant(from);
        if (occupant.IsNull() && MeshJingleFromConference(from)) return true;
        if (ConferenceP2POff(from)) {
            zumiLog("[Zumi Mesh] peer connections in the conference are off: the session of " + occupant.ToString() +
                        " is not taken",
                    1);
            return false;
        }
        if (ZumiRuntimeSettings::Instance().enableP2PLegacy) return false;
        if (occupant.IsNull() ? MeshJingleCallAllowed(from) : (occupant.jid() && MeshJingleCallAllowed(*occupant.jid())))
            return true;
        zumiLog("Contact Security: Ignore P2P Jingle session from " + UID(from).ToString(), 1);
        return false;
    }

private:
    // An action for a call this side holds no WebRTC transport for is dropped. A peer whose
    // client announced WebRTC calls sent it for a call it believes under way: this side's end
    // and the peer's next action crossed (or the transport could not be made), which the
    // analytics count.
    static void NoteActionWithoutTransport(J::Action action, const UID& peer) {
        auto mesh = ZumiMesh::Instance();
        auto user = mesh ? mesh->GetUser(peer) : nullptr;
        const auto features = user ? user->KnownClientFeatures() : std::nullopt;
        if (!features) return;
        std::string listed;
        for (const std::string& feature : *features) listed += (listed.empty() ? "" : ", ") + feature;
        zumiLog((ZumiFormat("[Zumi Mesh] receive jingle action %1% but webrtc transport not found for %2% features: %3%") %
                 int(action) % peer.ToString() % ("[" + std::to_string(features->size()) + "] " + listed))
                    .str(),
                0);
        if (!features->count(zumi::constants::kNsP2pWebrtc)) return;
        if (auto env = mesh->Env())
            env->SendAnalyticsEvent(zumi::constants::kEventWebrtcP2pRaceCondition, {{"remote", peer.user_with_resource()}});
    }

    void Retire(const UID& peer, const std::shared_ptr<Link>& link, ZumiMeshCallTypes::CallEndCause_t cause) {
        if (!link) return;
        ZumiNetworkManager::RemoveUserConnectionObserver(peer, link->observer);
        if (cause != ZumiMeshCallTypes::END_CAUSE_NONE) link->call->End(cause);
        // After the end ran on the call queue: the transport and the sender stay until then.
        // The connection may carry the peer's next link by then, whose handler stays.
        queue_->submit([link] { link->webrtc->ReleaseNegotiationHandler(link->call->Handler()); });
    }

    std::shared_ptr<zmt::dispatch::sequential_queue> queue_ =
        std::make_shared<zmt::dispatch::sequential_queue>("zumi_mesh_jingle");
    std::mutex lock_;
    std::map<UID, std::shared_ptr<Link>> links_;
};

std::shared_ptr<MeshJingleLinks>& MeshJingleTable() {
    // Never destroyed: a late call of another static's end finds it still there.
    static auto* table = new std::shared_ptr<MeshJingleLinks>(std::make_shared<MeshJingleLinks>());
    return *table;
}

}  // namespace

void RegisterMeshJingle() {
    J::PeerSessionHandler::Set(MeshJingleTable());
    // The conference names a participant's sources; a direct call with him finds their tracks
    // in what his side of the call announced.
    ZumiSetPeerCallSourceNameLookup([](const UID& peer, const std::string& sourceName) {
        auto link = MeshJingleTable()->Find(peer);
        return link && link->call ? link->call->RemoteSources().GetTrackIdBySourceName(sourceName) : std::string();
    });
    // Whether his side of the call announced a remote track, and under which source name.
    ZumiSetPeerCallMsidLookup([](const UID& peer, const std::string& streamId,
                                 const std::string& trackId) -> std::optional<std::string> {
        auto link = MeshJingleTable()->Find(peer);
        if (!link || !link->call) return std::string();
        return link->call->RemoteSources().VideoTrackSource(streamId, trackId);
    });
    // A remote track's feed: the sources the peer announced, and what the conference he is in
    // knows of his feeds.
    ZumiSetPeerCallRemoteFeedLookup([](const UID& peer, const std::string& streamId, const std::string& trackId)
                                        -> std::optional<ZumiMeshWebrtcStreamObserver::FeedInfo> {
        auto link = MeshJingleTable()->Find(peer);
        if (!link || !link->call) return std::nullopt;
        return ZumiMeshRemoteFeed(link->call->RemoteSources(), peer, streamId, trackId);
    });
}


void MeshJingleOpen(const UID& peer, bool initiator) { MeshJingleTable()->Open(peer, initiator); }

void MeshJingleAccept(const UID& peer) {
    if (auto link = MeshJingleTable()->Find(peer)) link->call->Accept();
}

void MeshJingleEnd(const UID& peer, int endCause) { MeshJingleTable()->End(peer, endCause); }

void MeshJingleReset(const UID& peer) {
    auto link = MeshJingleTable()->Find(peer);
    if (!link || !link->webrtc) return;
    // Forgotten first, on the call queue: the offer the reconnect makes opens a new session.
    link->call->Reset();
    link->webrtc->Disconnect();
    link->webrtc->Connect();
}

void MeshJinglePreferAudioRed(const UID& peer, bool prefer) {
    if (auto link = MeshJingleTable()->Find(peer); link && link->call) link->call->SetPreferAudioRedCodec(prefer);
}

void MeshJingleFlush() { MeshJingleTable()->Flush(); }

int MeshJingleTransportStatus(const UID& peer) {
    auto link = MeshJingleTable()->Find(peer);
    return link && link->webrtc ? int(link->webrtc->GetStatus()) : 0;
}

}  // namespace XMPP
