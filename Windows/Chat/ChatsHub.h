#pragma once
// The chats pane's signal table, on an object that lives as long as the process. Core threads
// (the XMPP worker, the archive's callbacks, the address book's publishers) never hold the
// pane: they emit here, and the pane connects each signal to its slot of the same meaning when
// it is built (an emission from another thread then runs the slot queued on the Qt thread, with
// copies of the arguments). While no pane is attached an emission reaches nobody; the emitters
// ask Ready() first, which logs one line per kind of dropped event.
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "ApplicationLayer/XMPP/Session/xmppOutgoingChat.h"
#include "ApplicationLayer/zumiMessageArchiveService/ArchivedContent.h"
#include "Windows/Chat/ChatTypes.h"
#include "Windows/Chat/chat_display/ChatItemData.h"
#include "Windows/Chat/chat_display/ChatMarkers.h"

namespace XMPP {
// The styling of a received message (mentions, replies, data references).
using MessageExtensionStylingData = ChatMessageMarkup;
}  // namespace XMPP

class ChatsHub : public QObject {
    Q_OBJECT

public:
    // The one hub; made on first use and never destroyed (emitters may outlive main()).
    static ChatsHub& Instance();

    // The pane that connects the signals. Attach registers the meta types once; Detach (the
    // pane's destructor calls it first; its destruction does too) removes every connection
    // from the hub to the pane, so nothing reaches a pane that is going.
    void AttachPane(QObject* pane);
    void DetachPane(QObject* pane);
    bool HasPane() const { return paneAttached_.load(std::memory_order_acquire); }
    // True with a pane; otherwise false, logging once per kind "ChatsHub: no chats pane, <kind>
    // dropped".
    bool Ready(const char* kind);

    // The types of the table, registered by name for queued delivery.
    static void RegisterMetaTypes();

signals:
    void SetForeground();
    void ShowRecentChatList();
    void OnNewXMPPStream();
    void chatStart(UIDBare userUID, bool setActive);
    void messageReceived(UIDBare userUID, std::string message, std::string msgId, QDateTime timestamp,
                         bool carbonMessage, bool bPriority, int alertInterval, QDateTime alertExpireUTCTime,
                         XMPP::MessageExtensionStylingData stylingData = XMPP::MessageExtensionStylingData());
    void imageReceived(UIDBare userUID, std::string imgUrl, std::string msgId, QDateTime timestamp,
                       bool carbonMessage);
    void fileReceived(UIDBare userUID, FileMessageData fileData, std::string msgId, QDateTime timestamp,
                      bool carbonMessage);
    void chatStateReceived(UIDBare userUID, XMPP::ChatState state);
    void chatMarkerReceived(chatMarker_t chatMarker);
    void reactionsReceived(reactions_t reactions);
    void systemmessageReceived(UIDBare userUID, std::string message, std::string msgId);
    void messageeventReceived(UIDBare userUID, std::string messageId, int message_event);
    void incallChatStart(bool setActive);
    void incallChatReceived(std::string zumiId, std::string msg, std::string messageId);
    void incallChatReceivedWithStyling(std::string zumiid, std::string msg, std::string messageId,
                                       XMPP::MessageExtensionStylingData stylingData);
    void incallImageReceived(std::string zumiId, std::string imageUrl, std::string messageId);
    void incallFileReceived(std::string zumiId, FileMessageData fileData, std::string messageId);
    void statusChanged(UIDBare userUID, int status);
    void displaynameChanged(UIDBare userUID, std::string displayname);
    void clearAllStatus();
    void updateAllStatusAndDisplayname();
    void OnLeaveGroupChat(UIDBare groupUID);
    void groupChatStart(UIDBare groupUID, bool setActive);
    void visitChatStart(UIDBare groupUID, bool setActive);
    void groupChatReceived(UIDBare groupUID, UIDBare userUID, std::string message, std::string msgId,
                           QDateTime timestamp);
    void groupChatReceivedWithStyling(UIDBare groupUID, UIDBare userUID, std::string message, std::string msgId,
                                      QDateTime timestamp, XMPP::MessageExtensionStylingData stylingData);
    void onReceiveGroupImage(UIDBare groupUID, UIDBare userUID, std::string url, std::string msgId,
                             QDateTime timestamp);
    void onReceiveGroupFile(UIDBare groupUID, UIDBare userUID, FileMessageData fileData, std::string msgId,
                            QDateTime timestamp);
    void updateGroupChatInfo(UIDBare groupUID, uiGroupChatInfo_t info);
    void updateGroupChatList(std::set<UIDBare> groupChatIdList, bool initialList);
    void GroupChatNotificationsMuteChange(UIDBare groupChatId, bool bMuted);
    void onGroupChatMarkerReceived(chatMarker_t chatMarker);
    void onGroupReactionsReceived(reactions_t reactions);
    void updateOccupant(std::string roomName, UIDBare roomUID, XMPP::GroupChatRoomOccupant occupant,
                        XMPP::OccupantChange reason);
    void onOccupantsComplete(std::string roomName, UIDBare roomUID);
    void ReloadRecentChatList();
    void CreateRecentChat(ChatItemId_t chatId);
    void UpdateRecentChat(ChatItemId_t chatId);
    void UpdateRecentChatLastMessage(ChatItemId_t chatId, ResultChatMessage message);
    void UpdateRecentChatIsArchived(std::string zumiid, bool isGroupChat, bool isArchived);
    void SetRecentChatSelected(ChatItemId_t chatId);
    void UpdateRecentChatUnreadCount(std::string zumiid, bool isGroupChat, int count, uint64_t timestamp);
    void UpdateRecentChatUnreadMentionCount(std::string zumiid, int count);
    void CloseConfirmed();
    // Keyed by the bare address: two domains may each have an account of the same name.
    void OnReceiveAddContactRequest(UIDBare requester, std::string message);
    // A conversation leaves the recent-chat lists (its window may stay open).
    void CloseRecentChat(ChatItemId_t chatId);
    void OnReceiveGroupChatInvite(UIDBare groupUID, std::string roomName, std::string inviteFrom);
    void ShowLoading(bool bShow);
    void ChatsSynced(bool synced);
    void ResyncSingleChat(UIDBare chatId);
    void ResyncGroupChat(UIDBare roomUID);
    void ShowManageGroupChats(std::function<void()> callback);
    void GroupChatLimitWarning(bool hardLimit, std::function<void()> manageCallback = std::function<void()>(),
                               bool justShow = false);
    void OnSetUnreadCount(UIDBare chatId, int count);
    void OnIncrementUnreadCount(UIDBare chatId);
    void OnReceivePinnedMessages(XMPP::PinnedMessagesRecv pins);
    void OnReceivePublishedPinnedMessage(XMPP::PublishedPinnedMessageRecv pin);
    void OnReceiveRetractedPinnedMessage(XMPP::RetractedPinnedMessageRecv pin);
    void OnReceiveGroupPinnedMessages(XMPP::GroupChatRoomRecvPinnedMessages pins);
    void OnReceiveGroupPublishedPinnedMessage(XMPP::GroupChatRoomRecvPublishedPinnedMessage pin);
    void OnReceiveGroupRetractedPinnedMessage(XMPP::GroupChatRoomRecvRetractedPinnedMessage pin);

private:
    ChatsHub();

    mutable std::mutex lock_;
    QObject* pane_ = nullptr;  // under lock_; compared only, never dereferenced here
    std::atomic<bool> paneAttached_{false};
    std::set<std::string> droppedKinds_;  // under lock_
};
