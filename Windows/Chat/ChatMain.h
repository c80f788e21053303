#pragma once
// The chats page of the main window: the recent-chat list (or the archived list, or the
// search results) on the left, the open conversation on the right. Every other part of the
// program reaches the chat UI through its signals: emitted on core threads they reach the
// slots queued on the Qt thread, with copies of their arguments.
#include <QDateTime>
#include <QModelIndex>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "ApplicationLayer/XMPP/Session/xmppOutgoingChat.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "Windows/Chat/ChatAlerts.h"
#include "Windows/Chat/ChatWindowManager.h"
#include "Windows/Chat/chat_display/ChatItemData.h"
#include "Windows/Chat/recent_chats/RecentChatTypes.h"
#include "Windows/main/MainWindowCollaborators.h"
#include "UIAbstraction/NotificationUI.h"

class ChatWidget;
class InCallChat;
class ManageGroupChatsWindow;
class GroupChatLimitWarningWindow;
class QAction;
class QHBoxLayout;
class QItemSelection;
class QLabel;
class QLineEdit;
class QListView;
class QMovie;
class QPushButton;
class QSplitter;
class QTreeView;
class QVBoxLayout;
class CRecentChatSortFilterModel;
class RecentChatListModel;
class RecentChatListView;
class ChatListView;
class CChatListSortFilterModel;
class GroupChatListModel;
class GroupRoomWidget;
class MergedListModelsIntoTreeModel;
class MergedRecentAndContactsTreeView;
class ZumiCallbackEventSource;

// The pane's children by the names the rest of the UI and the tests look them up with.
struct Ui_ChatMain {
    QAction* actionShowGroups = nullptr;
    QAction* actionShowArchivedChats = nullptr;
    QAction* actionManageGroupChats = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QSplitter* splitter = nullptr;
    QWidget* leftColumn = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* chatHeader = nullptr;
    QWidget* allChatsHeader = nullptr;
    QPushButton* btnShowBy = nullptr;
    QLabel* labLoadingAllChatsAnim = nullptr;
    QLabel* labChatsHeader = nullptr;
    QWidget* archivedHeader = nullptr;
    QPushButton* btnBackArchivedChats = nullptr;
    QLabel* labLoadingArchChatsAnim = nullptr;
    QLabel* labArchivedHeader = nullptr;
    QWidget* groupHeader = nullptr;
    QPushButton* btnBackGroup = nullptr;
    QLabel* labLoadingGroupsAnim = nullptr;
    QLabel* labGroupHeader = nullptr;
    QPushButton* btnNewChat = nullptr;
    QWidget* chatSearchBar = nullptr;
    QLineEdit* searchChatInput = nullptr;
    RecentChatListView* listRecentChat = nullptr;
    ChatListView* listGroups = nullptr;
    MergedRecentAndContactsTreeView* listAllChat = nullptr;
    QLabel* labNoMatchFound = nullptr;
    QWidget* panelSearchNotFound = nullptr;
    QLabel* labSearchString = nullptr;
    QLabel* labNotInContacts = nullptr;
    QPushButton* btnFindPerson = nullptr;
    QWidget* chatWidgetParent = nullptr;
    QHBoxLayout* chatWidgetParentLayout = nullptr;

    void setupUi(QWidget* pane);
};

// What the pane reads and calls outside itself; tests put recording ones in their place.
struct ChatPaneEnvironment {
    std::function<uint32_t()> tick;    // 32-bit millisecond tick (zplat::MonotonicMs32)
    std::function<uint32_t()> idleMs;  // user's idle time (zplat::IdleMs)
    std::function<int64_t()> nowMs;    // synchronised UTC time (XMPP::GetSynchronizedTimeMs)
    std::function<void(int type)> playAlert;
    std::function<void(QWidget* pane)> flash;
    // The tray's balloon for a chat message from the account.
    std::function<void(const UIDBare& user)> balloon;
    // The contact's unacknowledged priority messages (the archive's view).
    std::function<std::vector<ChatAlerts::PriorityAlerts::Open>(const UIDBare& user)> openPriorityMessages;
    // True while windows may come forward (signed in, no meeting that forbids it).
    std::function<bool()> mayBringToFront;
    std::function<void(const std::string& chat, bool isGroup)> setCurrentChat;
    std::function<void(bool visible)> setCurrentChatVisible;
    // The find-people dialog over the pane's window with the text in its search field (the
    // contacts pages own it); returns the dialog, null when none opened.
    std::function<QWidget*(QWidget* pane, const QString& text)> findPerson;
    // Group chats: whether a room (by room name) is muted; the desktop notifications; a
    // single-shot timer bound to a context object; the stored name of a room; the display name
    // of an account; the main window's flat contacts list (null without one).
    std::function<bool(const std::string& roomName)> groupMuted;
    std::function<std::string(notificationUIItemInfo_t info)> addNotification;
    std::function<void(const std::string& id)> removeNotification;
    std::function<void(int ms, QObject* context, std::function<void()> fire)> singleShot;
    std::function<std::string(const std::string& roomName)> storedGroupName;
    std::function<std::string(const std::string& account)> userDisplayName;
    std::function<QAbstractItemModel*(QWidget* pane)> contactsList;
    // The room limit ("maxMucSubGroupChatCount").
    std::function<int()> maxRooms;

    static ChatPaneEnvironment Defaults();
};

struct ChatPaneHooks : RegisteredHooks<ChatPaneHooks> {
    ChatPaneEnvironment environment = ChatPaneEnvironment::Defaults();

    ZUMI_SLOTS(ChatPaneHooks, environment)
};

class ChatMain : public QWidget, public IChatsPage, private SingleChatDirectory {
    Q_OBJECT

public:
    explicit ChatMain(QWidget* parent = nullptr);
    ~ChatMain() override;

    Ui_ChatMain* Form() const { return ui_; }
    RecentChatListModel* RecentModel() const { return recentModel_; }
    CRecentChatSortFilterModel* RecentProxy() const { return recentProxy_; }
    GroupChatListModel* GroupModel() const { return groupModel_; }
    CChatListSortFilterModel* ContactsSearchProxy() const { return contactsSearch_; }
    CChatListSortFilterModel* GroupsSearchProxy() const { return groupsSearch_; }
    MergedListModelsIntoTreeModel* MergedTree() const { return mergedTree_; }
    const std::deque<std::string>& InvitationQueue() const { return invitations_; }

    // Group chats.
    void NoteGroupChatArrival(const UIDBare& room, const UIDBare& author, uint64_t timeMs,
                              const XMPP::ChatMessageMarkup& styling = {});
    // Creates the search proxies and the merged tree once the main window's contacts list exists.
    void EnsureSearchModels();
    std::string GetRoomDisplayName(const UIDBare& room) const;
    void OpenManageGroupChats(std::function<void()> callback);
    // A deleted chat leaves the pane at once: its recent row, its conversation (a room's is
    // destroyed) and its group row.
    void DeleteChat(const ChatItemId_t& chat);
    // An archived chat leaves the recent list for the archived one; an open room's conversation
    // is destroyed (the archived list opens it again).
    void ArchiveChat(const ChatItemId_t& chat);
    // The open "Manage Group Chats" window; null when none is open.
    ManageGroupChatsWindow* ManageWindow() const;
    GroupChatLimitWarningWindow* LimitWarningWindow() const;
    // The main window's flat contacts list; null without one.
    QAbstractItemModel* ContactsModel();

    // IChatsPage (the main window's calls; Qt thread).
    void UpdateRecentChatUnreadCount(const std::string& account, bool isGroup, int count, uint64_t time) override;
    void ResyncSingleChat(const std::string& bareChat) override;
    void UpdateRecentChatIsArchived(const std::string& chatId, bool isGroup, bool archived) override;
    void StartChat(const std::string& bareJid, bool setActive) override;
    void SetForeground() override;
    void ShowGroupChatLimitWarning() override;

    void RetranslateTexts();
    void SetViewMode(int mode);
    int ViewMode() const { return viewMode_; }
    void SelectChat(const UIDBare& id, ChatType type = ChatTypeSingle);
    void NoteSingleChatArrival(const UIDBare& user, bool carbon, bool priority, uint64_t timeMs);
    // A meeting chat message from `from` (an account name): the in-call row and its counts, the
    // sound, the flash and the window, as for a one-to-one arrival.
    void NoteInCallChatArrival(const std::string& from, const std::string& preview,
                               const std::vector<XMPP::ChatMessageMarkup::Mention>& mentions);
    InCallChat* EnsureInCallChat();
    // The in-call chat once made; null before.
    InCallChat* FindInCallChat() const;
    void UpdateInCallRow(const std::string& from, const std::string& preview);
    // The user reads the in-call chat: its unread and mention counts go.
    void ClearInCallUnread();
    // tick: when the message arrived (zplat::MonotonicMs32).
    void PlayChatAlert(bool priority, uint32_t tick);
    void BringToFront();
    // The find-people dialog for a text that matches no contact, placed 50 px below the top
    // of the pane's window and centred on it.
    void ShowAddContactWindow(const QString& text);
    void RefreshPriorityAlerts(const ChatItemId_t& chat);
    const ChatAlerts::PriorityAlerts& PriorityTable() const { return priority_; }
    QTimer* PriorityTimer() const { return priorityTimer_; }
    bool ChatsSyncedFlag() const { return chatsSynced_; }
    bool XmppConnected() const { return xmppConnected_; }

signals:
    void SetForegroundSignal();
    void ShowRecentChatList();
    void OnNewXMPPStream();
    void chatStart(UIDBare userUID, bool setActive);
    void messageReceived(UIDBare userUID, std::string message, std::string msgId, QDateTime timestamp,
                         bool carbonMessage, bool bPriority, int alertInterval, QDateTime alertExpireUTCTime,
                         XMPP::ChatMessageMarkup stylingData = {});
    void imageReceived(UIDBare userUID, std::string imgUrl, std::string msgId, QDateTime timestamp,
                       bool carbonMessage);
    void fileReceived(UIDBare userUID, FileMessageData fileData, std::string msgId, QDateTime timestamp,
                      bool carbonMessage);
    void systemmessageReceived(UIDBare userUID, std::string message, std::string msgId);
    void messageeventReceived(UIDBare userUID, std::string messageId, int message_event);
    void ReloadRecentChatList();
    void CreateRecentChat(ChatItemId_t chatId);
    void UpdateRecentChat(ChatItemId_t chatId);
    void UpdateRecentChatIsArchivedSignal(std::string zumiid, bool isGroupChat, bool isArchived);
    void SetRecentChatSelected(ChatItemId_t chatId);
    void UpdateRecentChatUnreadCountSignal(std::string zumiid, bool isGroupChat, int count, uint64_t timestamp);
    void CloseConfirmed();
    void ShowLoading(bool bShow);
    void ChatsSynced(bool synced);
    void ResyncSingleChatSignal(UIDBare chatId);
    void OnSetUnreadCount(UIDBare chatId, int count);
    void OnIncrementUnreadCount(UIDBare chatId);

public slots:
    void p_onReceiveMessage(UIDBare userUID, std::string message, std::string msgId, QDateTime timestamp,
                            bool carbonMessage, bool bPriority, int alertInterval, QDateTime alertExpireTime,
                            XMPP::ChatMessageMarkup stylingData);
    void p_onReceiveImage(UIDBare userUID, std::string imgUrl, std::string msgId, QDateTime timestamp,
                          bool carbonMessage);
    void p_onReceiveFile(UIDBare userUID, FileMessageData fileData, std::string msgId, QDateTime timestamp,
                         bool carbonMessage);
    void p_onReceiveSystemMessage(UIDBare userUID, std::string message, std::string msgId);
    void p_onReceiveMessageEvent(UIDBare userUID, std::string messageId, int message_event);
    void p_oneToOneChatStart(UIDBare uidBare, bool setactive = true);
    void p_OnNewXMPPStream();
    void p_ShowLoading(bool bShow);
    void p_ChatsSynced(bool synced);
    void p_ResyncSingleChat(UIDBare chatId);
    void p_UpdateRecentChat(ChatItemId_t chatId);
    void p_UpdateRecentChatIsArchived(std::string zumiid, bool isGroupChat, bool isArchived);
    void p_UpdateRecentChatUnreadCount(std::string zumiid, bool isGroupChat, int count, uint64_t timestamp);
    void p_UpdateRecentChatLastMessage(ChatItemId_t chatId, ResultChatMessage msg);
    void p_UpdateRecentChatUnreadMentionCount(std::string zumiid, int count);
    void p_ReloadRecentChatList();
    void p_checkPriorityAlert();
    void p_CloseConfirmed();
    void p_SearchChatListTextChanged(const QString& text);
    void p_OnBtnShowBy();
    void p_OnBtnStartNewChat();
    void p_recentChatSelectionChange();
    void recentChatSelected(UIDBare chatId, ChatType chatType);
    void recentChatClosed(UIDBare chatId);
    void p_SetActiveChatWidget(ChatWidget* pWidget);
    ChatWidget* p_GetActiveChatWidget() const { return active_; }
    bool p_IsChatUIActive() const;
    bool p_IsChatUIVisible() const;
    void p_SetReadingChat(UIDBare chatId, ChatType chatType);
    void p_ClearReadingChat();
    void p_CalculateLeftColumnWidth();
    void showMain();
    void setForeground();
    void p_Cleanup();

    void p_groupChatStart(UIDBare room, bool setactive = true);
    void p_visitChatStart(UIDBare room, bool setactive = true);
    void p_onReceiveGroupMessage(UIDBare groupUID, UIDBare userUID, std::string message, std::string msgId,
                                 QDateTime timestamp);
    void p_onReceiveGroupMessageWithStyling(UIDBare groupUID, UIDBare userUID, std::string message,
                                            std::string msgId, QDateTime timestamp,
                                            XMPP::ChatMessageMarkup stylingData);
    void p_onReceiveGroupImage(UIDBare groupUID, UIDBare userUID, std::string imgUrl, std::string msgId,
                               QDateTime timestamp);
    void p_onReceiveGroupFile(UIDBare groupUID, UIDBare userUID, FileMessageData fileMessageData, std::string msgId,
                              QDateTime timestamp);
    void p_OnLeaveGroupChat(UIDBare groupUID);
    // A room widget's own "Delete Group": the sender is the widget.
    void p_OnRoomWidgetDeleted();
    // A conversation's own "Archive" and "Unarchive": the sender is the widget.
    void p_OnWidgetArchived();
    void p_OnWidgetUnarchived();
    void p_updateGroupChatInfo(UIDBare groupUID, uiGroupChatInfo_t info);
    void p_updateGroupChatList(std::set<UIDBare> groupChatIdList, bool initialList);
    void p_GroupChatNotificationsMuteChange(UIDBare groupUID, bool bMuted);
    void p_OnReceiveGroupChatMarker(chatMarker_t marker);
    void p_OnReceiveGroupReactions(reactions_t reactions);
    void p_UpdateOccupant(std::string roomName, UIDBare roomUID, XMPP::GroupChatRoomOccupant occupant,
                          XMPP::OccupantChange reason);
    void p_OnOccupantsComplete(std::string roomName, UIDBare roomUID);
    // A room's history was asked for again (a new room list): its open conversation reloads.
    void p_ResyncGroupChat(UIDBare roomUID);
    void p_OnReceiveGroupChatInvite(UIDBare groupUID, std::string roomName, std::string inviteFrom);
    void p_GroupChatLimitWarning(bool hardLimit, std::function<void()> manageCallback = {}, bool justShow = false);
    bool p_ShouldShowManageGroupChatsWindow() const;
    void p_OnReceiveGroupPinnedMessages(XMPP::GroupChatRoomRecvPinnedMessages pins);
    void p_OnReceiveGroupPublishedPinnedMessage(XMPP::GroupChatRoomRecvPublishedPinnedMessage pin);
    void p_OnReceiveGroupRetractedPinnedMessage(XMPP::GroupChatRoomRecvRetractedPinnedMessage pin);
    void p_OnSearchChatListContactSelected(UIDBare userUID);
    void p_OnSearchChatListGroupSelected(UIDBare groupUID);
    void p_OnSearchChatListRecentChatSelected(UIDBare chatId, ChatType chatType);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // SingleChatDirectory: the one-to-one conversation widgets of a contact.
    std::vector<SingleChatLeadHolder*> OpenSingleChats(const UIDBare& contact) override;
    void ConnectHub();
    void ConnectGroupHub();
    ChatItemId_t RoomKey(const UIDBare& room) const;
    GroupRoomWidget* FindRoomWidget(const UIDBare& room) const;
    void EnsureRoomWidget(const ChatItemId_t& chat);
    void CheckGroupsEmptyResult();
    void CheckMergedEmptyResult();
    void OpenChat(const ChatItemId_t& chat);
    void SelectFirstRecentRow();
    // Tells the XMPP layer which chat the user sees and, with giveKeyboard, puts the keyboard
    // into it.
    void UpdateCurrentChat(bool giveKeyboard = true);
    // The active conversation takes the keyboard once the opening under way is done; `from`
    // names the opening in the log.
    void TypeIntoOpenedChat(const char* from);
    void HandleInput(QEvent* event);
    void ShowCloseNotice(ChatAlerts::CloseNotice notice);
    bool ReadingChat(const ChatItemId_t& chat) const;
    ChatItemId_t SingleKey(const UIDBare& user) const;
    bool HasRow(const ChatItemId_t& chat) const;
    std::vector<ChatItemId_t> RowChats() const;
    void CloseChatRow(const ChatItemId_t& chat);
    ChatItemId_t KeyFromName(const std::string& zumiid, bool isGroupChat, bool addRoomSuffix) const;

    Ui_ChatMain* ui_ = nullptr;
    ChatPaneEnvironment env_;
    RecentChatListModel* recentModel_ = nullptr;
    CRecentChatSortFilterModel* recentProxy_ = nullptr;
    bool xmppConnected_ = false;
    std::map<ChatItemId_t, ChatWidget*> docked_;
    // The meeting's state observer that keeps the in-call row's icon current (-1: none yet).
    int inCallRowWatch_ = -1;
    ChatWidget* active_ = nullptr;
    bool currentChatVisible_ = false;
    ChatAlerts::Throttle throttle_;
    ChatAlerts::PriorityAlerts priority_;
    QTimer* priorityTimer_ = nullptr;
    bool closeConfirmed_ = false;
    bool suppressClickFocus_ = false;
    uint32_t lastDoubleClick_ = 0;
    bool doubleClickSeen_ = false;
    QTimer clickFocusTimer_;
    // A second without arrivals after a burst of them: what the burst freed goes back.
    QTimer arrivalsSettled_;
    QPoint pressPos_;
    int viewMode_ = 0;
    std::map<int, QString> searchTexts_;
    QString searchText_;
    // The chat whose row was current when a search began. Kept by its identity: the search
    // filters the recent list, so an index into it would not outlive the search.
    std::optional<ChatItemId_t> savedRecentChat_;
    QMovie* loading_ = nullptr;
    bool chatsSynced_ = false;
    // The synchronisation ended while the rows it stored were still being read: the first
    // row is selected once they are in.
    bool selectFirstAfterReload_ = false;
    GroupChatListModel* groupModel_ = nullptr;
    CChatListSortFilterModel* contactsSearch_ = nullptr;
    CChatListSortFilterModel* groupsSearch_ = nullptr;
    MergedListModelsIntoTreeModel* mergedTree_ = nullptr;
    QPointer<ManageGroupChatsWindow> manageWindow_;
    QPointer<GroupChatLimitWarningWindow> limitWarning_;
    std::deque<std::string> invitations_;  // ids of the invitation notifications, oldest first
    std::shared_ptr<ZumiCallbackEventSource> muteEvents_;  // the per-user settings' events
};
