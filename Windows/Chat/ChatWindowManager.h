#pragma once
// The bridge between the core's chat events and the chats pane: core threads call this
// service, which turns each event into an emission on the chats hub (the pane's signal table).
// It also follows the address book for the pane (CChatAddressBookView), drives the
// synchronisation of room histories and of the recent one-to-one messages with the archive,
// and offers the one-to-one windows their history lead.
//
// The pane starts it (ZumiService<ChatWindowManager>::StartService(directory)) and stops it.
#include <QDateTime>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/AddressBook/CAddressBookChanges.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "ApplicationLayer/zumiMessageArchiveService/ArchivedContent.h"
#include "Tools/Service/ZumiService.h"
#include "Windows/Chat/ChatTypes.h"
#include "Windows/Chat/ChatsHub.h"

// A received message's time in UTC: the delay stamp (ISO 8601, with or without milliseconds,
// its offset honoured) when it parses, else the reception time.
QDateTime ChatMessageTime(const std::string& delayStamp, const XMPP::TimeRecord& received);

// The archive's synchronising requests as the manager uses them. Each request answers through
// exactly one of its callbacks, on any thread (possibly inside the call), unless cancelled; a
// request id is never 0.
class ChatHistorySync {
public:
    using Messages = std::list<ResultChatMessage>;
    using Done = std::function<void(int32_t result, Messages messages, int64_t extra)>;
    using Failed = std::function<void(int32_t result, const std::string& error)>;
    virtual ~ChatHistorySync() = default;
    virtual int32_t GetSyncRecentMessages(Done onDone, Failed onFailed) = 0;
    virtual int32_t GetSyncRecentMUCChatMessages(const std::string& roomName, Done onDone, Failed onFailed) = 0;
    virtual int32_t GetSyncMUCChatMarkers(const std::string& roomName, Done onDone, Failed onFailed) = 0;
    virtual void CancelRequest(int32_t requestId) = 0;

    // The running archive's requests (empty while none runs: synchronisation is skipped).
    static void Set(std::shared_ptr<ChatHistorySync> sync);
    static std::shared_ptr<ChatHistorySync> Get();
};

// A one-to-one conversation window's share of the history lead (Qt thread).
class SingleChatLeadHolder {
public:
    virtual bool HasSingleChatLead() const = 0;
    virtual void SetSingleChatLead(bool lead) = 0;

protected:
    ~SingleChatLeadHolder() = default;
};

// The pane's open one-to-one windows of a contact, in its order (Qt thread).
class SingleChatDirectory {
public:
    virtual std::vector<SingleChatLeadHolder*> OpenSingleChats(const UIDBare& contact) = 0;

protected:
    ~SingleChatDirectory() = default;
};

class ChatWindowManager;

// The address book's changes that the chats pane follows.
class CChatAddressBookView : public DesignPatterns::MVC::CView<CAddressBookModel> {
public:
    explicit CChatAddressBookView(ChatWindowManager* manager);

private:
    void OnStatus(const CAddressBookChangeStatus* change);
    void OnAddContact(const CAddressBookChangeAddContact* change);
    void OnModifyContact(const CAddressBookChangeModifyContact* change);
    void OnReload(const CAddressBookChangeReload* change);
    void OnResetStatus(const CAddressBookChangeResetStatus* change);
    void OnAddSubRequest(const CAddressBookChangeAddSubRequest* change);
    void OnReplySubRequest(const CAddressBookChangeReplySubRequest* change);

    ChatWindowManager* manager_;
};

class ChatWindowManager : public ZumiService<ChatWindowManager> {
    friend class ZumiService<ChatWindowManager>;

public:
    ~ChatWindowManager() override;

    // ---- Core-facing (any thread) ----
    // A one-to-one text (kind: the core's message class). Emits messageReceived (kinds 0 and
    // 5, carbon for 5) or systemmessageReceived (kind 2); kind 1 shows the online balloon.
    void ReceiveMessage(const UIDBare& sender, const std::string& messageId, const std::string& body,
                        const std::string& delayStamp, const XMPP::TimeRecord& received, int kind, bool priority,
                        int alertInterval, int64_t alertExpirySec,
                        const XMPP::MessageExtensionStylingData& styling);
    void ReceiveChatMarker(const XMPP::ChatMarkerRecv& marker);
    void ReceiveGroupChatMarker(const XMPP::GroupChatRoomRecvChatMarker& marker);
    void ReceiveReactions(const XMPP::ReactionsRecv& reactions);
    void ReceiveGroupReactions(const XMPP::GroupChatRoomRecvReactions& reactions);
    // Emits updateGroupChatList, then synchronises the rooms that ask for it and, for an
    // initial list while no recent-messages synchronisation was ever started, the recent
    // one-to-one messages.
    void UpdateGroupChatList(const std::vector<GroupChatListEntry>& rooms, bool initialList);
    // The signed-in account's stream is up with its database open (a new stream, or a pane
    // made after it came): the recent one-to-one messages are synchronised now, whether or not
    // the server ever sends a room list.
    void OnStreamReady();
    void UpdateDisplayname(const UIDBare& contact, const std::string& displayName);
    void StartChat(const UIDBare& contact);
    void StartInCallChat();
    // The meeting chat's deliveries, from the XMPP threads: copies of the payload go to the
    // chats pane's in-call chat.
    void ReceiveInCallChat(const UID& sender, const std::string& text, const std::string& messageId);
    void ReceiveInCallChatWithStyling(const UID& sender, const std::string& text, const std::string& messageId,
                                      const XMPP::ChatMessageMarkup& styling);
    void ReceiveInCallImage(const UID& sender, const std::string& imageUrl, const std::string& messageId);
    void ReceiveInCallFile(const UID& sender, const FileMessageData& file, const std::string& messageId);
    // A received meeting-chat message by its rich part: a picture, a file, mentions or plain text.
    void ReceiveInCallContent(const UID& sender, const std::string& body, const std::string& messageId,
                              const XMPP::ReceivedContent& content);
    void UpdateRecentChat(const ChatItemId_t& chat);
    void GroupChatLimitWarning(bool hardLimit, std::function<void()> manageCallback);

    // ---- One-to-one windows (Qt thread) ----
    bool HasSingleChatLead(const UIDBare& contact);
    void PassSingleChatLead(const UIDBare& contact, SingleChatLeadHolder* closing);

    const std::shared_ptr<CChatAddressBookView>& AddressBookView() const { return view_; }

    // Pending requests (tests): room -> request id of each table.
    std::map<UIDBare, int32_t> PendingGroupMessageSyncs();
    std::map<UIDBare, int32_t> PendingGroupMarkerSyncs();
    int32_t PendingRecentMessagesRequest();

private:
    explicit ChatWindowManager(SingleChatDirectory* directory);
    void OnStop() override;

    // A table entry: the request id once known (0 while the call runs) and the reservation
    // that made it, so a stale answer never removes a newer request's entry.
    struct Pending {
        uint64_t token = 0;
        int32_t id = 0;
    };
    using Table = std::map<UIDBare, Pending>;

    // Reserves the room's entries (returning the ids they replace) and, outside the lock,
    // cancels those and asks the archive.
    void SyncGroupChats(const std::vector<UIDBare>& rooms);
    void SyncRecentMessages();
    void OnGroupChatSynced(const UIDBare& room, uint64_t token);
    void OnGroupChatMarkersSynced(const UIDBare& room, uint64_t token);
    void OnRecentMessagesSynced(uint64_t token, const ChatHistorySync::Messages& messages);
    void OnRecentMessagesSyncFailed(uint64_t token);
    std::weak_ptr<ChatWindowManager> Weak();

    std::shared_ptr<CChatAddressBookView> view_;
    SingleChatDirectory* directory_;
    std::recursive_mutex lock_;
    Pending recent_;
    Table groupMessageSyncs_;
    Table groupMarkerSyncs_;
    uint64_t nextToken_ = 1;
    bool recentSyncStarted_ = false;
    bool stopped_ = false;
};
