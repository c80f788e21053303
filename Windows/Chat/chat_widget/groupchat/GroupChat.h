#pragma once
// The conversation of one group chat room: the common conversation frame (messages, history
// pages, sending through the room), the room's three states (loading, member, former member),
// the header with the group's name, and the side panel with the info menu, the name editor
// and the member list; inviting by dropping contacts, leaving and deleting the group.
#include <QDateTime>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/zumiMessageArchiveService/ArchivedContent.h"
#include "Windows/Chat/ChatTypes.h"
#include "Windows/Chat/chat_display/ChatMarkers.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_widget/ChatSendImpl.h"
#include "Windows/Chat/chat_widget/ChatWidget.h"
#include "Windows/Chat/chat_widget/ChatResultList.h"
#include "Windows/Chat/group_chats/GroupRoomWidget.h"

class ChatDisplayBox;
class ChatSharedContentViewer;
class ConversationActions;
class ChatInputBoxBar;
class ChatInputPreview;
class CMUCMemberListSortFilterModel;
class MUCChatMemberListModel;
class MUCMemeberListView;
class PinnedChatProxyModel;
class PinnedMessagesBanner;
class RoomConversation;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QStackedWidget;



class GroupChat : public ChatWidget, public ChatSendImpl, public GroupRoomWidget {
    Q_OBJECT
public:
    enum GroupChatUIState { Loading = 0, Member = 1, FormerMember = 2 };
    static constexpr int kHistoryPage = 30;
    static constexpr int kMaxGroupNameLength = 100;

    explicit GroupChat(const UIDBare& room, QWidget* parent = nullptr);
    ~GroupChat() override;

    // Registers the group kind with the chats pane's widget factory.
    static void RegisterFactory();
    static void SetChatsSyncedForTesting(bool synced);

    // ChatWidget
    void SetXMPPConnected(bool connected) override;
    void OnChatsSynced() override;
    ChatItemId_t GetChatId() const override { return {UID(m_room), ChatTypeGroup}; }

    // GroupRoomWidget: the pane hands over the room's shared member list and its join and leave
    // lines; messages, pins, markers and reactions this window takes from the hub itself.
    void SetMemberListModel(MUCChatMemberListModel* model) override;
    void AppendMemberJoinedMessage(const std::string& account) override { AddUserJoinedMessage(account); }
    void AppendMemberLeftMessage(const std::string& account) override { AddUserLeftMessage(account); }
    void SetGroupChatInfo(const uiGroupChatInfo_t& info);
    void SetGroupChatUIState(GroupChatUIState state);
    void RefreshHistory();
    void UpdateHeaderName();

    void AddSystemMessage(const std::string& text);
    void ReceiveMessage(const UIDBare& sender, const std::string& text, const std::string& msgId,
                        const QDateTime& time, const XMPP::ChatMessageMarkup* styling);
    void ReceiveImage(const UIDBare& sender, const std::string& url, const std::string& msgId, const QDateTime& time);
    void ReceiveFileMessage(const UIDBare& sender, const FileMessageData& file, const std::string& msgId,
                            const QDateTime& time);
    void AddUserJoinedMessage(const std::string& account);
    void AddUserLeftMessage(const std::string& account);

    // ChatSendImpl
    void scrollToBottom() override;
    void SendText(const std::string& text, const XMPP::ChatMessageMarkup& markup) override;
    void ResendText(const QModelIndex& index, const std::string& text, std::string messageId) override;
    ChatMessageListModel* GetMessageModel() override { return m_model; }
    std::string NewMessageId() override;
    std::vector<UIDBare> GetMemberIds() override;

    // What tests and the chats pane read.
    GroupChatUIState UIState() const { return m_uiState; }
    const std::string& RoomName() const { return m_roomName; }
    MUCChatMemberListModel* MemberModel() const { return m_memberModel; }
    QStringList InfoMenuTexts() const;
    QWidget* InfoMenuRow(const QString& text) const;
    QLineEdit* NameEditor() const { return m_nameEdit; }
    QPushButton* AddParticipantButton() const { return m_btnAddParticipant; }
    QPushButton* CallButton() const { return m_callButton; }
    QPushButton* EditNameButton() const { return m_btnEditName; }
    QPushButton* TitleButton() const { return m_labGroupName; }
    QLabel* ParticipantCountLabel() const { return m_labParticipantCount; }
    QLabel* ParticipantHeaderLabel() const { return m_labParticipant; }
    MUCMemeberListView* MemberList() const { return m_memberList; }
    ChatInputBoxBar* InputBar() const { return m_inputBar; }
    ChatDisplayBox* DisplayBox() const { return m_view; }
    QStackedWidget* RightPane() const { return m_rightPane; }
    int HistoryRequestId() const;
    ConversationActions* Actions() const { return m_actions; }

    // Accounts invited (in order) from dropped data; empty without the right or for other data.
    std::vector<std::string> AccountsToInvite(const QMimeData* data) const;

public slots:
    void autoFocus() override;

signals:
    void SendImageMessage(std::string imgUrl, std::string msgId);
    void UploadMessageImageFailed(std::string msgId);
    void SendFileMessage(std::string fileUrl, std::string fileName, std::string fileType, qint64 fileSize,
                         std::string msgId);
    void UploadMessageFileFailed(std::string msgId);
    void FetchMsgArchiveResultCallback(int requestId, resultChatMessageList_t msgList);
    void FetchMsgArchiveErrorCallback(int requestId, std::string errMessage);
    void UpdateChatMarker(chatMarker_t chatMarker);
    void UpdateReactions(reactions_t reactions);
    void OnActionArchiveGroup();
    void OnActionUnarchiveGroup();
    void OnDeleteGroup();
    void UpdateUIControls() override;

public slots:
    void p_InviteUsers(std::vector<std::string> usernames);
    void p_OnBtnStartAddParticipant();
    void p_callBtnClicked();
    void p_OnActionLeaveGroup();
    void p_OnActionDeleteGroup();
    void p_GroupNameEditingDone();
    void p_GroupNameEditingCancel();
    void p_UpdateUIControls();

private slots:
    void p_OnClickGroupNameHeader();
    void p_OnBtnShowInfo();
    void p_OnBtnEditGroupName();
    void p_UpdateParticipantCount();
    void p_OnScrollbarValueChange(int value);
    void p_FetchMsgArchiveResultCallbackSlot(int requestId, resultChatMessageList_t records);
    void p_FetchMsgArchiveErrorCallbackSlot(int requestId, std::string errMessage);
    void p_InsertHistoryMessages(const resultChatMessageList_t& records);
    void p_SendImageMessage(std::string imgUrl, std::string msgId);
    void p_SendFileMessage(std::string fileUrl, std::string fileName, std::string fileType, qint64 fileSize,
                           std::string msgId);
    void p_UploadMessageFailed(std::string msgId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void OnImageUploaded(const std::string& url, const std::string& messageId) override;
    void OnImageUploadFailed(const std::string& messageId) override;
    void OnFileUploaded(const std::string& url, const std::string& fileName, const std::string& fileType,
                        int64_t fileSize, const std::string& messageId) override;
    void OnFileUploadFailed(const std::string& messageId) override;

private:
    void p_BuildForm();
    void p_MountActions();
    void p_ConnectHub();
    void p_RebuildInfoMenu();
    void p_ShowGroupInfo();
    void p_LoadFormerMembers();
    void p_ShowBox(const QString& title, const QString& text, const QString& cancelText, const QString& actionText,
                   std::function<void()> action);
    int p_OwnAffiliation() const;

    UIDBare m_room;
    std::string m_roomName;
    std::string m_idPrefix;
    unsigned m_idCounter = 0;
    GroupChatUIState m_uiState = Loading;
    bool m_named = false;
    std::string m_groupName;
    bool m_connected = false;
    bool m_reloadPending = true;
    std::unique_ptr<RoomConversation> m_conversation;

    ChatMessageListModel* m_model = nullptr;
    PinnedChatProxyModel* m_pinnedModel = nullptr;
    PinnedMessagesBanner* m_banner = nullptr;
    MUCChatMemberListModel* m_memberModel = nullptr;
    MUCChatMemberListModel* m_ownMembers = nullptr;  // until the pane gives the room's model
    CMUCMemberListSortFilterModel* m_memberProxy = nullptr;

    ConversationActions* m_actions = nullptr;
    QStackedWidget* m_headerStack = nullptr;
    ChatSharedContentViewer* m_sharedViewer = nullptr;
    std::vector<std::pair<QWidget*, int>> m_sharedRows;
    QLabel* m_labGroupIcon = nullptr;
    QPushButton* m_labGroupName = nullptr;
    QPushButton* m_btnAddParticipant = nullptr;
    QPushButton* m_callButton = nullptr;
    QPushButton* m_btnShowInfo = nullptr;
    QSplitter* m_splitter = nullptr;
    QWidget* m_leftPane = nullptr;
    ChatDisplayBox* m_view = nullptr;
    ChatInputPreview* m_preview = nullptr;
    ChatInputBoxBar* m_inputBar = nullptr;
    QStackedWidget* m_rightPane = nullptr;
    QWidget* m_groupInfoSection = nullptr;
    QWidget* m_menuSection = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QPushButton* m_btnStopEditName = nullptr;
    QPushButton* m_btnEditName = nullptr;
    QLabel* m_labParticipant = nullptr;
    QLabel* m_labParticipantCount = nullptr;
    MUCMemeberListView* m_memberList = nullptr;
};
