#pragma once
// The handlers the session gives every room it makes, made with its client:
// - XmppMUCRoomHandler: occupant presences, room messages, errors, information, occupant
//   items and MUC subscription facts, turned into events of the session's queue and facts of
//   the group chat rooms;
// - XmppMUCRoomConfigHandler: affiliation lists, configuration forms and the results of owner
//   and admin requests (the user's own quit among them);
// - ZumiMUCInvitationHandler: invitations, read by the session's catch-all message handler;
// - XmppMucSubRoomResultHandler: the MUC subscription support and the list of the user's
//   subscribed rooms, which starts the room list.
// All run on the receive thread with the session mutex held.
#include <gloox/message.h>
#include <gloox/mucroom.h>
#include <json/value.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "ApplicationLayer/XMPP/MucSub/Manager.h"
#include "ApplicationLayer/XMPP/Rooms/MucRoom.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"

namespace XMPP {

class State;

class XmppMUCRoomHandler : public MucRoomHandler {
public:
    static constexpr std::chrono::milliseconds kDepartureDelay{1000};
    // The meeting chat's room is re-joined after "remote-server-not-found" at most this many
    // times in a row, the first after kRejoinFirstDelay and each next after twice the delay
    // before; a successful join starts the count again.
    static constexpr int kRejoinAttempts = 3;
    static constexpr std::chrono::milliseconds kRejoinFirstDelay{2000};

    explicit XmppMUCRoomHandler(State& session);
    ~XmppMUCRoomHandler() override;

    void handleMUCParticipantPresence(MucRoom& room, const gloox::MUCRoomParticipant& participant,
                                      const gloox::Presence& presence) override;
    void handleMUCMessage(MucRoom& room, const gloox::Message& message, bool privateMessage) override;
    bool handleMUCRoomCreation(MucRoom& room) override;
    void handleMUCSubject(MucRoom& room, const std::string& nick, const std::string& subject) override;
    void handleMUCInviteDecline(MucRoom& room, const gloox::JID& invitee, const std::string& reason) override;
    void handleMUCError(MucRoom& room, gloox::StanzaError error) override;
    void handleMUCInfo(MucRoom& room, int features, const std::string& name, const gloox::DataForm* info, bool success,
                       const std::string& id) override;
    void handleMUCItems(MucRoom& room, const gloox::Disco::ItemList& items) override;
    void handleMUCSubscribers(MucRoom& room, const std::list<MucSub::Subscribe>& subscribers) override;
    void handleMUCSubscribe(MucRoom& room, const MucSub::Subscribe& subscription) override;
    void handleMUCAffiliation(MucRoom& room, const gloox::JID& user, gloox::MUCRoomAffiliation affiliation,
                              gloox::MUCRoomRole role) override;

    // The occupants present in a room (the user excluded), by room node.
    std::set<std::string> Participants(const std::string& roomNode) const;
    void ClearParticipants(const std::string& roomNode);
    void ClearPendingDepartures(const std::string& roomNode);
    // The real bare address behind an occupant nick of a room, as the room's presences and
    // subscriber list told it; empty when unknown.
    std::string RealJidOfNick(const std::string& roomNode, const std::string& nick) const;
    // The same for a meeting room, with the occupant's resource.
    std::string MeetingOccupantJid(const std::string& roomNode, const std::string& nick) const;

private:
    void handleGroupChatRoomPresence(MucRoom& room, const gloox::MUCRoomParticipant& participant,
                                     const gloox::Presence& presence);
    void handleGroupChatRoomMessage(MucRoom& room, const gloox::Message& message);
    void handleMeetingChatMessage(MucRoom& room, const gloox::Message& message);
    void HandleTranscription(MucRoom& room, const std::string& nick, const Json::Value& parsed);
    void RejoinMeetingChat(const std::string& roomWithNick);
    void AddParticipant(const std::string& roomNode, const std::string& user);
    bool RemoveParticipant(const std::string& roomNode, const std::string& user);
    bool TakePendingDeparture(const std::string& roomNode, const std::string& user);
    // The last occupant other than the user has left `roomNode`: a temporary room that the user
    // moderates is quit. `left` is the departure's record.
    void QuitIfEmptyTemporaryRoom(const std::string& roomNode, const GroupChatRoomRecvPresence& left);

    State& session_;
    mutable std::recursive_mutex lock_;
    std::map<std::string, std::set<std::string>> participants_;
    std::map<std::string, std::set<std::string>> pendingDepartures_;
    std::map<std::string, std::map<std::string, std::string>> nicks_;  // room node -> nick -> real bare JID
    std::map<std::string, std::map<std::string, std::string>> meetingOccupants_;  // room node -> nick -> real JID
    std::map<std::string, gloox::MUCRoomRole> ownRoles_;  // room node -> the user's role there while present
    std::string rejoinRoom_;  // bare
    int rejoinAttempts_ = 0;
    bool rejoinPending_ = false;
    // The delayed departures hold it weakly: they do nothing once the handler is gone.
    std::shared_ptr<XmppMUCRoomHandler*> self_;
};

class XmppMUCRoomConfigHandler : public MucRoomConfigHandler {
public:
    explicit XmppMUCRoomConfigHandler(State& session) : session_(session) {}

    void handleMUCConfigList(MucRoom& room, const gloox::MUCListItemList& items, gloox::MUCOperation operation) override;
    void handleMUCConfigForm(MucRoom& room, const gloox::DataForm& form) override;
    void handleMUCConfigResult(MucRoom& room, bool success, int operation, const std::string& id) override;
    void handleMUCRequest(MucRoom& room, const gloox::DataForm& form) override;
    void handleMUCConfigurationChanged(MucRoom& room) override;

private:
    State& session_;
};

class ZumiMUCInvitationHandler {
public:
    // Invitations older than this are ignored when they come from the archive.
    static constexpr uint64_t kArchivedInvitationMaxAgeS = 259200;

    explicit ZumiMUCInvitationHandler(State& session) : session_(session) {}

    // A message carrying an invitation (from a room's bare JID on the conference service);
    // true when it was one (handled or ignored).
    bool HandleMessage(const gloox::Message& message, bool fromArchive, uint64_t archiveDelayMs);
    // The invitation `user` holds, from `room`; an archived one with the archive's time.
    bool HandleInvitation(const gloox::JID& room, const gloox::MUCRoom::MUCUser& user, bool fromArchive,
                          uint64_t archiveDelayMs);

private:
    void handleGroupChatRoomInvitation(const gloox::JID& room, const gloox::JID& inviter);
    State& session_;
};

class XmppMucSubRoomResultHandler : public MucSub::ResultHandler {
public:
    XmppMucSubRoomResultHandler(State& session, MucSub::Manager& manager) : session_(session), manager_(manager) {}
    ~XmppMucSubRoomResultHandler() override;

    void handleMucSubSupport(bool supported, bool enabled, bool usable) override;
    void handleMucSubSubscriptions(const std::string& id, const gloox::JID& from,
                                   const std::list<MucSub::Subscribe>& subscriptions,
                                   const gloox::Error* error) override;
    void LoadKnownGroupChats();
    // Stores the last support answer in the account's database once that is open (the answer
    // of a first sign-in comes before the database's key); the session calls it on opening.
    void StoreMucSubEnabled();

private:
    State& session_;
    MucSub::Manager& manager_;
    std::set<std::string> knownGroupChats_;
    std::optional<bool> mucSubUsable_;  // session mutex
};

class RoomHandlers {
public:
    RoomHandlers(State& session, MucSub::Manager& manager)
        : room(session), config(session), invitations(session), mucSubResult(session, manager) {}
    XmppMUCRoomHandler room;
    XmppMUCRoomConfigHandler config;
    ZumiMUCInvitationHandler invitations;
    XmppMucSubRoomResultHandler mucSubResult;
};

// Unsubscribes from every listed room (the "-remove_muc_sub" switch).
void RemoveAllMucSubSubscriptions(State& session, const std::vector<std::pair<std::string, bool>>& rooms);

}  // namespace XMPP
