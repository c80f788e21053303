#pragma once
// The conversation with one contact: its header, the shared message model of the peer, the
// history pages from the local and the server archive, sending with delivery tracking, the
// typing notices both ways, priority-message alerts and clearing the history. All windows of
// one peer share the model; one of them, the primary, loads history and applies what arrives.
#include <QDateTime>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "ApplicationLayer/XMPP/Session/xmppRequests.h"
#include "ApplicationLayer/zumiMessageArchiveService/ArchivedContent.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_display/ChatMarkers.h"
#include "Windows/Chat/chat_widget/ChatResultList.h"
#include "Windows/Chat/chat_widget/ChatSendImpl.h"
#include "Windows/Chat/ChatWindowManager.h"
#include "Windows/Chat/chat_widget/ChatWidget.h"

namespace DesignPatterns::MVC {
class CViewBase;
}
class ChatInputBoxBar;
class ChatSharedContentViewer;
class ContactRequestWidget;
class ConversationActions;
class ChatInputPreview;
class ChatMessageListModel;
class PinnedChatProxyModel;
class PinnedMessagesBanner;
class PriorityMessageAlertBar;
class QLabel;
class ChatDisplayBox;
class QPushButton;
class QStackedWidget;


class SingleChat : public ChatWidget, public ChatSendImpl, public SingleChatLeadHolder {
    Q_OBJECT
public:
    static constexpr int kHistoryPage = 30;
    static constexpr int kDeliveryTimeoutMs = 60000;
    static constexpr int kTypingTimeoutMs = 10000;
    // A peer may name any expiry: the alert timer waits at most a day before looking again.
    static constexpr int64_t kMaxPriorityWaitSeconds = 24 * 3600;

    explicit SingleChat(const UIDBare& peer, QWidget* parent = nullptr);
    ~SingleChat() override;

    // Whether the archive synchronisation of the chat list has finished (the chats pane's
    // flag); false while nothing answers.
    static void SetChatsSyncedSource(std::function<bool()> source);
    // Registers the factory of one-to-one windows with the chats pane.
    static void RegisterFactory();
    // Forgets what the windows keep of the signed-in account (sign-out): the shared models and
    // the request notifications of peers without a window, whose ids mean nothing to the next
    // session's notifications.
    static void ClearAccountState();

    void SetXMPPConnected(bool connected) override;
    void OnChatsSynced() override;
    ChatItemId_t GetChatId() const override { return {UID(m_peer), ChatTypeSingle}; }

    void RefreshHistory();
    void SetDisplayName(const std::string& name);
    void SetStatus(int status);
    // A message of the peer (or, with carbon, the user's own from another client).
    void ReceiveMessage(const std::string& text, const std::string& msgId, const QDateTime& time, bool carbon,
                        const PriorityInfo& priority, const XMPP::ChatMessageMarkup* styling);
    void ReceiveSystemMessage(const std::string& text, const std::string& msgId);
    void ReceiveFile(const FileMessageData& file, const std::string& msgId, const QDateTime& time, bool carbon);
    void ReceiveImage(const std::string& url, const std::string& msgId, const QDateTime& time, bool carbon);
    // The peer's message event confirmed delivery of one of ours.
    void OnMessageDelivered(const std::string& msgId);
    // The own server acknowledged the message (stream management): it is sent.
    void OnMessageAcknowledged(const std::string& msgId);
    void p_AddMessageRow(const UIDBare& sender, const std::string& text, const std::string& msgId,
                         const QDateTime& time, int status, bool priority, int alertInterval,
                         const QDateTime& alertExpiry, const XMPP::ChatMessageMarkup* styling);

    // ChatSendImpl
    void scrollToBottom() override;
    bool CanSendPriorityMessage() override;
    void SendText(const std::string& text, const XMPP::ChatMessageMarkup& markup) override;
    void ResendText(const QModelIndex& index, const std::string& text, std::string messageId) override;
    void ResendPriorityText(const QModelIndex& index, const std::string& text, std::string messageId,
                            int alertInterval, QDateTime alertExpiry) override;
    ChatMessageListModel* GetMessageModel() override { return m_model.get(); }
    std::string NewMessageId() override;
    std::vector<UIDBare> GetMemberIds() override { return {m_peer}; }

    // The primary window of the peer loads history and applies what arrives.
    bool HasSingleChatLead() const override { return m_primary; }
    void SetSingleChatLead(bool lead) override { m_primary = lead; }

    // State that tests and the chats pane read.
    bool IsPrimary() const { return m_primary; }
    const std::set<std::string>& PendingMessageIds() const { return m_pendingIds; }
    int HistoryRequestId() const { return m_historyRequestId; }
    int PriorityAlertCount() const { return m_priorityCount; }
    bool PriorityAlertVisible() const;
    // Milliseconds the priority timer was last started with; -1 when it is stopped.
    int64_t PriorityTimerMs() const { return m_priorityTimer ? m_priorityTimerMs : -1; }
    bool ComposingSent() const { return m_composingSent; }
    ChatDisplayBox* DisplayBox() const { return m_view; }
    ChatInputBoxBar* InputBar() const { return m_inputBar; }
    PinnedMessagesBanner* Banner() const { return m_banner; }
    const std::string& Title() const { return m_title; }
    // The conversation's action set (menu, pins, reactions, shared content).
    ConversationActions* Actions() const { return m_actions; }
    ContactRequestWidget* RequestBar() const { return m_requestBar; }
    const std::string& RequestNotificationId() const { return m_requestNotificationId; }
    QWidget* InfoSection() const { return m_infoSection; }
    ChatSharedContentViewer* SharedContentViewer() const { return m_sharedViewer; }
    QStackedWidget* RightPane() const { return m_rightPane; }
    QPushButton* AddButton() const { return m_addButton; }
    QPushButton* CallButton() const { return m_callButton; }
    // For a host that shows the chat beside a video: its hide button (hidden until the host
    // shows it) runs the callback; the header is the host's to hide.
    void SetHideChatCallback(std::function<void()> callback) { m_hideChat = std::move(callback); }
    QPushButton* BtnHideChat() const { return m_btnHideChat; }
    QWidget* TopBar() const;
    // The server's pins of the peer's node, and one pin published on it.
    void SetPinnedMessages(const std::vector<XMPP::PinnedMessage>& records);
    void AddOrUpdatePinnedMessage(const XMPP::PinnedMessage& record);
    // The notification header id of a peer's contact request: the peer is hashed in, so one
    // person's request never replaces another's.
    static int ContactRequestHeaderId(const UIDBare& requester);
    // A contact request of a peer with no window: a desktop notification of its own, at most
    // one per peer, which the peer's first window to raise the request replaces.
    static void NotifyWindowlessRequest(const UIDBare& requester, const std::string& message);
    // Clears the history once the archive has deleted it (the confirmation's action).
    void ClearHistoryConfirmed();

public slots:
    void autoFocus() override;

signals:
    void SendImageMessage(std::string imgUrl, std::string msgId);
    void UploadMessageImageFailed(std::string msgId);
    void SendFileMessage(std::string fileUrl, std::string fileName, std::string fileType, qint64 fileSize,
                         std::string msgId);
    void UploadMessageFileFailed(std::string msgId);
    void FetchMsgArchiveResultCallback(int requestId, resultChatMessageList_t singleMsgList);
    void FetchMsgArchiveErrorCallback(int requestId, std::string errMessage);
    void UpdateRemoteChatState(int chatState);
    void UpdateChatMarker(chatMarker_t chatMarker);
    void UpdateReactions(reactions_t reactions);
    void OnActionArchiveChat();
    void OnActionUnArchiveChat();
    void OnInputFocusIn();
    void OnInputFocusOut();
    // For the chats pane: the recent-chat row of this chat changed, or the chat left the list.
    void UpdateRecentChat(ChatItemId_t chat);
    void RecentChatRemoved(ChatItemId_t chat);
    void ClearHistoryFinished(bool ok, std::string error);
    // The peer's pending contact request (its message), from the chats pane or the hub.
    void OnReceiveAddContactRequest(std::string message);

public slots:
    void p_OnReceiveAddContactRequest(std::string message);
    void p_HideContactRequestWidget();
    void addcontactClicked();

private slots:
    void inputKeyPressed();
    void p_OnScrollbarValueChange(int value);
    void p_OnBtnShowInfo();
    void p_FetchMsgArchiveResultCallbackSlot(int requestId, resultChatMessageList_t singleMsgList);
    void p_FetchMsgArchiveErrorCallbackSlot(int requestId, std::string errMessage);
    void p_InsertHistoryMessages(const resultChatMessageList_t& singleMsgList);
    void p_OnActionClearHistory();
    void p_OnCopyMsgToClipboard();
    void p_SendImageMessage(std::string imgUrl, std::string msgId);
    void p_UploadMessageImageFailed(std::string msgId);
    void p_SendFileMessage(std::string fileUrl, std::string fileName, std::string fileType, qint64 fileSize,
                           std::string msgId);
    void p_UploadMessageFileFailed(std::string msgId);
    void p_InputKeyPressedTimeout();
    void p_UpdateRemoteChatState(int chatState);
    void p_UpdateChatMarker(chatMarker_t marker);
    void p_UpdateReactions(reactions_t reactions);
    void p_MessageDeliveredFailed(std::string msgId);
    void p_MessageDeliveryTimeout(std::string msgId);
    void p_OnBtnAcknowledgePriorityMessages();
    void p_CheckPriorityMessageExpire();
    void p_UpdatePriorityMessageList();
    void p_ClearHistoryFinished(bool ok, std::string error);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void OnImageUploaded(const std::string& url, const std::string& messageId) override;
    void OnImageUploadFailed(const std::string& messageId) override;
    void OnFileUploaded(const std::string& url, const std::string& fileName, const std::string& fileType,
                        int64_t fileSize, const std::string& messageId) override;
    void OnFileUploadFailed(const std::string& messageId) override;

private:
    // The peer's address as the click statistics name it ("bob@example.com").
    std::string p_PeerAddress() const;
    void p_ConnectHub();
    void p_ConnectAddressBook();
    void p_RefreshTitle();
    // "Add" shows for an address-book entry that is no contact yet, while editing is allowed.
    void p_UpdateAddButton();
    // The title, cut on the right to what the header's buttons leave of the width.
    void p_ElideTitle();
    // The pending request of the peer in the address book, raised as the bar.
    void p_RaisePendingRequest();
    void p_RemoveRequestNotification();
    static std::string p_PostRequestNotification(const UIDBare& requester, const std::string& message);
    // This window applies the peer's pins to the shared model (the first of the peer's windows).
    bool p_AppliesPins() const;
    void p_LoadHistory();
    void p_SendChatState(XMPP::ChatState state);
    void p_StartDeliveryTimer(const std::string& msgId);
    void p_AwaitDelivery(const std::string& msgId, bool handedOver);
    void p_SetPriorityBar(int count);
    // The text's links at the top of this window's links list.
    void p_ShareLinks(const std::string& text, const QDateTime& time);
    chatMarker_t p_MarkerOf(const ResultChatMarker& stored) const;
    bool p_ViewAtEnd() const;
    std::string p_Account() const { return m_accountName; }

    UIDBare m_peer;
    std::string m_accountName;
    std::string m_title;
    std::string m_idPrefix;
    int m_idCounter = 0;
    int m_status = 200;
    std::set<std::string> m_pendingIds;
    int m_historyRequestId = 0;
    int m_firstPageRequestId = 0;
    // The top was reached while a page was on its way: the next page is asked for once it is in.
    bool m_topReachedWhileLoading = false;
    bool m_primary = false;
    std::shared_ptr<ChatMessageListModel> m_model;
    PinnedChatProxyModel* m_pinnedModel = nullptr;
    bool m_composingSent = false;
    std::shared_ptr<void> m_typingTimer;
    std::shared_ptr<void> m_priorityTimer;
    int64_t m_priorityTimerMs = -1;
    std::map<std::string, std::shared_ptr<void>> m_deliveryTimers;
    QDateTime m_newestSyncTime;
    bool m_wasConnected = false;
    bool m_reloadPending = true;
    int m_priorityCount = 0;

    QLabel* m_presenceIcon = nullptr;
    QLabel* m_contactLabel = nullptr;
    QLabel* m_emailLabel = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_callButton = nullptr;
    QPushButton* m_showInfoButton = nullptr;
    QPushButton* m_btnHideChat = nullptr;
    std::function<void()> m_hideChat;
    PriorityMessageAlertBar* m_priorityBar = nullptr;
    ChatDisplayBox* m_view = nullptr;
    ChatInputPreview* m_preview = nullptr;
    ChatInputBoxBar* m_inputBar = nullptr;
    PinnedMessagesBanner* m_banner = nullptr;
    QStackedWidget* m_rightPane = nullptr;
    QStackedWidget* m_headerStack = nullptr;
    QWidget* m_infoSection = nullptr;
    ChatSharedContentViewer* m_sharedViewer = nullptr;
    ConversationActions* m_actions = nullptr;
    ContactRequestWidget* m_requestBar = nullptr;
    std::string m_requestNotificationId;
    std::shared_ptr<DesignPatterns::MVC::CViewBase> m_bookView;
};
