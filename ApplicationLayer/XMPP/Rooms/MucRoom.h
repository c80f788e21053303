#pragma once
// One multi-user chat room (XEP-0045) of the session, with its MUC subscription.
//
// gloox's own room class keeps its session, owner and admin helpers and handler slots private;
// this one is written on the public interface: the room's presences come through a presence
// handler on the room JID (or, while subscribed, through the subscription companion, which
// then holds that registration), its messages through the session's catch-all handler
// (HandleMessage), and every IQ it sends carries an id of its own and is answered only from
// the room's bare JID. "Self" is the presence with status 110, never a guess.
//
//   XMPP::MucRoom room(client, mucSub, gloox::JID("team_chat@conference.example.com"), &handler, &config,
//                      [](const std::string& id, bool ok) { /* a stored callback */ });
//   room.setNick("alice");
//   room.join(gloox::Presence::Available, id);         // reflected presence with id -> complete(id, true)
//   room.getInfo(id);                                  // -> handleMUCInfo(…, success, id)
//
// Everything runs under the session's client lock (sender thread for requests, receive
// thread for answers). The room must not outlive the client or the subscription manager.
#include <gloox/disco.h>
#include <gloox/discohandler.h>
#include <gloox/gloox.h>
#include <gloox/iqhandler.h>
#include <gloox/jid.h>
#include <gloox/mucroomconfighandler.h>
#include <gloox/mucroomhandler.h>
#include <gloox/presence.h>
#include <gloox/presencehandler.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/MucSub/RoomSubscription.h"
#include "ApplicationLayer/XMPP/Rooms/PresenceExtensions.h"

namespace gloox {
class ClientBase;
class DataForm;
class Message;
class StanzaExtension;
}  // namespace gloox

namespace XMPP {

namespace MucSub {
class Manager;
}

class MucRoom;
class ExtensionRegistry;

// What a room reads of its stanzas: gloox's user element, our admin and owner queries and the
// user element's status codes.
void RegisterRoomExtensions(ExtensionRegistry& registry);

// The room handler's slots.
class MucRoomHandler {
public:
    virtual ~MucRoomHandler() = default;
    virtual void handleMUCParticipantPresence(MucRoom& room, const gloox::MUCRoomParticipant& participant,
                                              const gloox::Presence& presence) = 0;
    virtual void handleMUCMessage(MucRoom& room, const gloox::Message& message, bool privateMessage) = 0;
    // True accepts the new room as an instant room (the default configuration).
    virtual bool handleMUCRoomCreation(MucRoom& room) = 0;
    virtual void handleMUCSubject(MucRoom& room, const std::string& nick, const std::string& subject) = 0;
    virtual void handleMUCInviteDecline(MucRoom& room, const gloox::JID& invitee, const std::string& reason) = 0;
    virtual void handleMUCError(MucRoom& room, gloox::StanzaError error) = 0;
    // features: gloox's MUCRoomFlag bits, plus kAllowSubscription.
    virtual void handleMUCInfo(MucRoom& room, int features, const std::string& name, const gloox::DataForm* info,
                               bool success, const std::string& id) = 0;
    virtual void handleMUCItems(MucRoom& room, const gloox::Disco::ItemList& items) = 0;
    virtual void handleMUCSubscribers(MucRoom& room, const std::list<MucSub::Subscribe>& subscribers) = 0;
    virtual void handleMUCSubscribe(MucRoom& room, const MucSub::Subscribe& subscription) = 0;
    virtual void handleMUCAffiliation(MucRoom& room, const gloox::JID& user, gloox::MUCRoomAffiliation affiliation,
                                      gloox::MUCRoomRole role) = 0;
};

// The room configuration handler's slots. Operations are gloox's MUCOperation numbers, with
// MucSub::Operation::Subscribe (29) for a failed subscribe.
class MucRoomConfigHandler {
public:
    virtual ~MucRoomConfigHandler() = default;
    virtual void handleMUCConfigList(MucRoom& room, const gloox::MUCListItemList& items, gloox::MUCOperation operation) = 0;
    virtual void handleMUCConfigForm(MucRoom& room, const gloox::DataForm& form) = 0;
    virtual void handleMUCConfigResult(MucRoom& room, bool success, int operation, const std::string& id) = 0;
    virtual void handleMUCRequest(MucRoom& room, const gloox::DataForm& form) = 0;
    virtual void handleMUCConfigurationChanged(MucRoom& room) = 0;
};

class MucRoom : public gloox::PresenceHandler,
                public gloox::IqHandler,
                public gloox::DiscoHandler,
                public MucSub::RoomSubscriptionHandler {
public:
    // The room allows MUC subscription (its features list "urn:xmpp:mucsub:0").
    static constexpr int kAllowSubscription = 1 << 28;
    // Completes a stored callback by the id of its stanza.
    using Complete = std::function<void(const std::string& id, bool success)>;

    MucRoom(gloox::ClientBase& client, MucSub::Manager& mucSub, const gloox::JID& room, MucRoomHandler* handler,
            MucRoomConfigHandler* config, Complete complete);
    ~MucRoom() override;
    MucRoom(const MucRoom&) = delete;
    MucRoom& operator=(const MucRoom&) = delete;

    const gloox::JID& jid() const { return room_; }  // bare
    std::string name() const { return room_.username(); }
    std::string service() const { return room_.server(); }
    const std::string& nick() const { return nick_; }
    void setNick(const std::string& nick) { nick_ = nick; }
    bool joined() const { return joined_; }
    bool subscribed() const { return subscription_.subscribed(); }
    gloox::ClientBase& client() const { return client_; }

    // ---- Presence ----
    // Enters the room (presence with the MUC element, then the room's presence extensions, to
    // room/nick; id may be empty). Only the available kinds (available, chat, away, dnd, xa)
    // join.
    void join(gloox::Presence::PresenceType type, const std::string& id, const std::string& status = {},
              int priority = 0);
    // What every later join carries after the MUC element, in order.
    void setPresenceExtensions(PresenceExtensions extensions) { presenceExtensions_ = std::move(extensions); }
    // A presence of `type` (empty status, priority 0) with `extensions` to any room address;
    // false (nothing sent) for the error and invalid kinds.
    static bool SendPresence(gloox::ClientBase& client, const gloox::JID& to, gloox::Presence::PresenceType type,
                             const PresenceExtensions& extensions);
    // Unavailable presence when joined.
    void leave(const std::string& status = {});

    // ---- Queries (each returns the IQ's id; empty id: a fresh one) ----
    std::string getInfo(const std::string& id = {});
    std::string requestItems();
    std::string setAffiliation(const gloox::JID& user, gloox::MUCRoomAffiliation affiliation,
                               const std::string& reason, const std::string& id = {});
    // Sends nothing without a nick or for the invalid affiliation.
    std::string setAffiliationOfNick(const std::string& nick, gloox::MUCRoomAffiliation affiliation);
    // Sends nothing without a nick or for the invalid role.
    std::string setRole(const std::string& nick, gloox::MUCRoomRole role, const std::string& reason = {});
    // RequestBanList, RequestMemberList, RequestOwnerList or RequestAdminList.
    std::string requestList(gloox::MUCOperation operation);
    std::string requestConfig();
    std::string setConfig(std::shared_ptr<const gloox::DataForm> form, const std::string& id = {});
    std::string destroy();

    // ---- Messages ----
    // A mediated invitation (the room forwards it) and a decline.
    void invite(const gloox::JID& invitee, const std::string& reason);
    void decline(const gloox::JID& inviter, const std::string& reason);
    void setSubject(const std::string& subject);
    // A groupchat message to the room (when joined or subscribed); returns its id.
    std::string sendChat(const std::string& body, const std::string& id);
    // The same with a subject and `extensions` in order (freed unsent when the room takes no
    // message); "" when nothing was sent.
    std::string sendGroupChat(const std::string& body, const std::string& subject, const std::string& id,
                              std::vector<std::unique_ptr<gloox::StanzaExtension>> extensions);

    // ---- MUC subscription ----
    std::string subscribe(const std::string& nick, const std::string& jid);
    std::string unsubscribe(const std::string& jid);
    std::string requestSubscribers();
    void setSubscribed(bool subscribed);
    // A subscription event message from the room's bare JID: true when it was one (and read).
    bool HandleEventMessage(const gloox::Message& message);

    // ---- Inbound ----
    // A message from the room or one of its occupants (the session's catch-all hands it over):
    // groupchat, error and (from the room's bare JID) decline messages. False: not the room's.
    bool HandleMessage(const gloox::Message& message);
    void handlePresence(const gloox::Presence& presence) override;
    bool handleIq(const gloox::IQ&) override { return false; }
    void handleIqID(const gloox::IQ& iq, int context) override;
    void handleDiscoInfo(const gloox::JID& from, const gloox::Disco::Info& info, int context) override;
    void handleDiscoItems(const gloox::JID& from, const gloox::Disco::Items& items, int context) override;
    void handleDiscoError(const gloox::JID& from, const gloox::Error* error, int context) override;

    // ---- The subscription companion's reports ----
    void handleMUCPresence(const gloox::JID& room, const gloox::Presence& presence) override;
    void handleMUCSubscribers(const gloox::JID& room, const std::list<MucSub::Subscribe>& subscribers) override;
    void handleMUCSubscribe(const gloox::JID& room, const MucSub::Subscribe& subscription, bool) override;
    void handleMUCAffiliation(const gloox::JID& room, const gloox::JID& jid, gloox::MUCRoomAffiliation affiliation,
                              gloox::MUCRoomRole role) override;
    void handleMUCConfigResult(const gloox::JID& room, bool success, MucSub::Operation operation,
                               const std::string& id) override;
    void handleMUCConfigChanged(const gloox::JID& room) override;
    void handleMUCEventMessage(const gloox::JID& room, MucSub::Event kind, const gloox::Tag& message) override;
    // An occupant's groupchat message (or an error) delivered in a messages event: read as
    // HandleMessage reads a live one.
    void handleMUCRoomMessage(const gloox::JID& room, const gloox::Message& message) override;

private:
    std::string SendIq(gloox::IQ::IqType type, gloox::StanzaExtension* payload, int context, const std::string& id);
    void OnPresence(const gloox::Presence& presence);
    // The presence registration is ours while joined and not subscribed (the companion holds it
    // while subscribed).
    void SyncPresenceRegistration();
    void AcceptInstantRoom();
    void CompleteId(const std::string& id, bool success);

    gloox::ClientBase& client_;
    const gloox::JID room_;
    MucRoomHandler* handler_;
    MucRoomConfigHandler* config_;
    Complete complete_;
    MucSub::RoomSubscription subscription_;
    std::string nick_;
    PresenceExtensions presenceExtensions_;
    bool joined_ = false;
    // Our own leaves whose reflection (our unavailable presence, status 110) has not come back
    // yet. A chat shown and hidden again quickly sends a join and a leave before the room has
    // answered the leave before them: that answer is about an earlier visit, not the one now.
    int leavesUnanswered_ = 0;
    bool presenceRegistered_ = false;
    int nextDiscoContext_ = 0;
    std::map<int, std::string> discoInfoIds_;  // disco context -> the id the caller gave
};

}  // namespace XMPP
