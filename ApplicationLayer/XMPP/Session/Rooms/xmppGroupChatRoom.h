#pragma once
// The signed-in user's group chat rooms: the rooms the server lists as subscribed, the rooms
// this client attached and the accepted invitations waiting for a free place; joining the
// displayed room and leaving it after; the occupants of each room from its affiliation lists,
// presences and subscription facts; and the limit on the number of rooms.
//
// One instance for the process (Instance()). The session attaches itself when it is made and
// detaches when it goes; until then every operation logs "service not running". Any thread
// may call; every operation takes the service's recursive lock and only queues work for the
// session's sender thread.
//
// The chat UI and the message archive are reached through GroupChatHooks; while a hook is
// empty the service does without (an unknown archive quits no room).
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gloox/gloox.h>
#include <gloox/jid.h>

#include "ApplicationLayer/XMPP/Extensions/MessageArchive.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "ApplicationLayer/XMPP/Session/xmppOutgoingChat.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"

namespace gloox {
class Message;
}

namespace XMPP {

class State;

struct GroupChatRoomOccupant {
    std::string user;  // bare address
    int32_t status = 200;
    gloox::MUCRoomAffiliation affiliation = gloox::AffiliationInvalid;
    gloox::MUCRoomRole role = gloox::RoleInvalid;
    bool subscribed = false;
    bool invited = false;
};

enum class OccupantChange : int { Existing = 0, New = 1, Remove = 2, Update = 3, None = 4 };

// One affiliation list (or one subscription or affiliation fact) of a room.
struct RoomAffiliationList {
    struct Item {
        std::string user;  // bare address
        gloox::MUCRoomAffiliation affiliation = gloox::AffiliationInvalid;
        gloox::MUCRoomRole role = gloox::RoleInvalid;
        bool hasSubscription = false;
    };
    std::string roomName;
    std::string room;  // bare address
    bool complete = false;
    bool unsubscribed = false;
    gloox::MUCRoomAffiliation listAffiliation = gloox::AffiliationInvalid;
    std::vector<Item> items;
};

// One message of a room's archive that answered a query of ours.
struct ArchivedRoomMessage {
    explicit ArchivedRoomMessage(const MsgArchiveMessageResult& r) : result(r) {}
    std::string queryId;
    std::string room;      // bare address
    std::string roomName;  // without "_chat"
    // The sender's account name as the room's archive gives its real address; the occupant
    // address (room/nick) when the archive names none.
    std::string sender;
    bool senderUnverified = false;
    std::string stanzaId;  // the room archive's id of the message
    uint64_t timeMs = 0;   // the archive's time, else the arrival
    const MsgArchiveMessageResult& result;
};

struct GroupChatHooks : RegisteredHooks<GroupChatHooks> {
    // ---- Chat UI ----
    std::function<void(const std::vector<std::pair<std::string, bool>>& rooms, bool full)> updateGroupChatList;
    std::function<void(const std::string& roomName, const std::string& inviter, bool hardLimit)> limitWarning;
    std::function<void(const std::string& roomName, const std::string& room, const GroupChatRoomOccupant&,
                       OccupantChange)>
        updateOccupant;
    std::function<void(const std::string& roomName, const std::string& room)> occupantsComplete;
    // ---- Message archive ----
    // The newest stored message of a room, in ms; none when the room has no stored message.
    std::function<std::optional<uint64_t>(const std::string& roomName)> newestMessageMs;
    // The group chats stored locally.
    std::function<std::set<std::string>()> knownGroupChats;
    std::function<void(const std::string& roomName, uint64_t timeMs)> addRecentChatIfAbsent;
    // The user has left the room: its archive's synchronisation record goes (a later return
    // synchronises afresh).
    std::function<void(const std::string& roomName)> forgetRoomSync;
    // An occupant (by account name) came into the room at the time given, in ms.
    std::function<void(const std::string& roomName, const std::string& account, uint64_t timeMs)> engageParticipant;
    // Whether the stored information says the room outlives its last occupant; none while no
    // archive runs or nothing of the room is stored.
    std::function<std::optional<bool>(const std::string& roomName)> roomPersistent;
    // The room's information arrived: its display name and whether the server keeps it.
    std::function<void(const std::string& roomName, const std::string& name, bool persistent)> storeRoomInfo;
    // Live and offline room traffic as the room relays it (the user's own included), with the
    // stanza it came in and the stanza id its sender gave it; on the receive thread.
    std::function<void(const GroupChatRoomRecvMessage&, const gloox::Message&)> archiveRoomMessage;
    std::function<void(const GroupChatRoomRecvChatMarker&, const std::string& stanzaId)> archiveRoomMarker;
    std::function<void(const GroupChatRoomRecvReactions&, const std::string& stanzaId)> archiveRoomReactions;
    // The results of a room archive query, then the end of its page (on the receive thread).
    std::function<void(const ArchivedRoomMessage&)> archivedRoomMessage;
    std::function<void(const std::string& queryId, const std::string& room, const ArchivePageEnd&)> roomArchivePageEnd;
    // ---- Local programs ----
    // A room attached ("group_chat_started") or quit ("group_chat_left"), by its address.
    std::function<void(const std::string& notification, const std::string& room)> notifyLocalPrograms;

    ZUMI_SLOTS(GroupChatHooks, updateGroupChatList, limitWarning, updateOccupant, occupantsComplete,
               newestMessageMs, knownGroupChats, addRecentChatIfAbsent, forgetRoomSync, engageParticipant, roomPersistent, storeRoomInfo,
               archiveRoomMessage,
               archiveRoomMarker, archiveRoomReactions, archivedRoomMessage, roomArchivePageEnd,
               notifyLocalPrograms)
};

class XmppGroupChatRoom {
public:
    static constexpr int kDefaultMaxRooms = 48;
    static constexpr uint64_t kListRequestIntervalMs = 5000;
    // Event kinds of GroupChatRoomRecvEvent.
    static constexpr uint32_t kEventCreated = 3;
    static constexpr uint32_t kEventInvitationAccepted = 5;

    static XmppGroupChatRoom& Instance();

    // The session the operations queue on (null: not running).
    void Attach(State* session);
    void Detach(State* session);
    bool Running() const;

    // ---- Room list ----
    void DoHandleChatRoomList(const std::vector<std::pair<std::string, bool>>& rooms, bool full);
    void DoHandleChatRoom(const std::string& roomName);
    void MucSubRoomsSynced();

    // ---- Attaching ----
    void AttachToRoom(const std::string& roomName);
    void AcceptRoomInvitation(const std::string& roomName, const std::string& inviter);
    void SubscribeToRoom(const std::string& roomName, std::function<void(const std::string&, bool)> callback);
    void AttachPendingRooms();
    std::string CreatePersistentRoom(const std::string& displayName);

    // ---- Room operations ----
    void SetRoomConfig(const std::string& roomName, const std::string& displayName);
    // The invitee is a bare address ("account@server"): a contact of another domain is
    // invited there. A plain account name stands for the own domain's account.
    void InviteToRoom(const std::string& roomName, const std::string& invitee);
    void RemoveFromRoom(const std::string& roomName, const std::string& accountName);
    void SetAffiliation(const std::string& roomName, const std::string& accountName,
                        gloox::MUCRoomAffiliation affiliation);
    void DestroyRoom(const std::string& roomName);
    void QuitRoom(const std::string& roomName);
    void LeaveAllRooms();
    void ResetRoomState();

    // ---- Display ----
    void OnDisplayRoom(const std::string& roomName);
    void OnRoomNotDisplayed(const std::string& roomName);

    // ---- Sending ----
    void SendMessage(const std::string& roomName, const std::string& body, const std::string& messageId,
                     const ChatMessageMarkup& markup = {});
    void SendImage(const std::string& roomName, const std::string& imageLink, const std::string& alt,
                   const std::string& messageId);
    void SendFile(const std::string& roomName, const std::string& fileLink, const std::string& fileName,
                  const std::string& fileType, int32_t fileSize, const std::string& messageId);
    void SendChatMarker(const std::string& roomName, const std::string& markerType, const std::string& markedId,
                        const std::string& subject);
    void SendReactions(const std::string& roomName, std::vector<std::string> reactions, const std::string& messageId,
                       const std::string& subject);

    // ---- Membership and limits ----
    void RequestAffiliationLists(const gloox::JID& room);
    void ReceivedAffiliationList(const RoomAffiliationList& list);
    void HandleAffiliationList(const RoomAffiliationList& list);
    // A room presence of an occupant (the event worker's default).
    void HandlePresence(const GroupChatRoomRecvPresence& presence, int32_t status);
    void QuitExcessRooms();
    void ExcludeRoomFromAutomaticDeletion(const std::string& room);
    void MarkRoomQuit(const std::string& room);
    // The quit request ran for a group chat room.
    void ForgetRoom(const std::string& room);
    // The result of a quit (affiliation none) for a room being quit: true when it was one.
    bool QuitResult(const std::string& room, bool success);

    void SetAutoAttachPendingRooms(bool on);
    // "-fix_muc_sub": the room is subscribed to once one of its member, admin or owner lists
    // names the user.
    void SubscribeIfMember(const std::string& room);
    // Once the full room list is in and holds more rooms than the account may keep, the
    // hard-limit warning, once. The room list asks; so does the session once the account's own
    // parameters (its limit among them) are applied, which may come after the list.
    void CheckRoomLimit();

    // ---- Reading (tests and the chat UI) ----
    std::set<std::string> SubscribedRooms() const;
    std::list<std::string> PendingRooms() const;
    std::set<std::string> NewlyAttachedRooms() const;
    std::set<std::string> RoomsBeingQuit() const;
    bool IsSubscribed(const std::string& room) const;
    bool RoomListReceived() const { return roomListReceived_; }
    std::optional<GroupChatRoomOccupant> Occupant(const std::string& room, const std::string& user) const;
    int MaxRooms() const;
    size_t RoomCount() const;
    // The room count has come within min(5, 10 %) of the maximum.
    bool IsNearGroupChatLimit() const;

private:
    struct RoomRecord {
        std::string roomName;
        bool occupantsComplete = false;
        uint64_t lastAffiliationUpdate = 0;
        std::map<std::string, GroupChatRoomOccupant> occupants;
    };
    struct AffiliationRequest {
        RoomAffiliationList list;
        uint64_t lastRequest = 0;
        std::set<int> received;
    };

    // Logs "not running" for `operation` and returns false when no session is attached.
    bool CheckRunning(const char* operation) const;
    // Tells the connected local program of a room attached or quit; never under the lock.
    static void NotifyLocalPrograms(const std::string& notification, const std::string& room);
    // The address of a subscribed room to show or stop showing; "" (logged) for any other. lock_ held.
    std::string DisplayableRoom(const std::string& roomName) const;
    RoomRecord& GetRoomRecord(const std::string& roomName, const std::string& room);
    void HandleOccupantInternal(RoomRecord& record, const std::string& room, const std::string& occupant,
                                int32_t status, gloox::MUCRoomAffiliation affiliation, gloox::MUCRoomRole role,
                                int subscriptionChange);
    bool AtLimit() const;
    bool NearLimit() const;
    std::string SignedInUser() const;

    mutable std::recursive_mutex lock_;
    State* session_ = nullptr;
    std::set<std::string> subscribedRooms_;
    std::set<std::string> newlyAttachedRooms_;
    std::list<std::string> pendingRooms_;
    std::set<std::string> excludedFromDeletion_;
    std::set<std::string> roomsBeingQuit_;
    std::map<std::string, RoomRecord> records_;
    std::map<std::string, AffiliationRequest> affiliationRequests_;
    std::atomic<bool> roomListReceived_{false};
    std::atomic<bool> allMemberListsComplete_{false};
    std::string rememberedDisplayedRoom_;
    // The group chat on screen (subscribed or not yet): a room list that holds it joins it.
    std::string displayedRoom_;
    bool autoAttachPendingRooms_ = true;
    bool limitWarningShown_ = false;
    bool excessCheckStarted_ = false;
    std::set<std::string> subscribeIfMember_;
};

}  // namespace XMPP
