#pragma once
// The conversation of a clinic visit's room ("<...>_visit"), where the clinic's staff and the
// visit's patient write to each other: the room conversation's messages, history, pins,
// reactions and shared content as in a group chat, with the visit's own header, the states
// loading / member / no longer a member, the "Chat for this visit has ended." notice, an info
// panel without renaming, inviting or deleting, and the subscription to the room, tried again
// every five seconds until the membership comes. Made by the chats pane for rooms of kind 4,
// which feeds it through GroupRoomWidget. GUI thread only.
#include <QDateTime>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "Windows/Chat/ChatTypes.h"
#include "Windows/Chat/chat_display/ChatMarkers.h"
#include "Windows/Chat/chat_widget/ChatResultList.h"
#include "Windows/Chat/chat_widget/ChatSendImpl.h"
#include "Windows/Chat/chat_widget/ChatWidget.h"
#include "Windows/Chat/group_chats/GroupRoomWidget.h"

class ChatDisplayBox;
class ChatInputBoxBar;
class ChatInputPreview;
class ChatMessageListModel;
class ChatSharedContentViewer;
class CMUCMemberListSortFilterModel;
class ConversationActions;
class MUCChatMemberListModel;
class MUCMemeberListView;
class PinnedChatProxyModel;
class PinnedMessagesBanner;
class QLabel;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTimer;
class RoomConversation;

class VisitChat : public ChatWidget, public ChatSendImpl, public GroupRoomWidget {
    Q_OBJECT
public:
    enum UIState { Loading = 0, Member = 1, NoLongerMember = 2 };
    static constexpr int kRetryMs = 5000;

    explicit VisitChat(const UIDBare& room, QWidget* parent = nullptr);
    ~VisitChat() override;

    // Registers the visit kind with the chats pane's widget factory.
    static void RegisterFactory();

    // ChatWidget
    void SetXMPPConnected(bool connected) override;
    void OnChatsSynced() override;
    ChatItemId_t GetChatId() const override { return {UID(m_room), ChatTypeVisit}; }

    // GroupRoomWidget: everything of the room comes from the chats pane.
    bool IsVisitChat() const override { return true; }
    void SetMemberListModel(MUCChatMemberListModel* model) override;
    void SetRoomName(const uiGroupChatInfo_t& info) override { SetGroupChatInfo(info); }
    void SetActiveState(int state) override { SetGroupChatUIState(state); }
    void AppendReceivedMessage(const UIDBare& sender, const std::string& text, const std::string& msgId,
                               const QDateTime& time) override;
    void AppendReceivedStyledMessage(const UIDBare& sender, const std::string& text, const std::string& msgId,
                                     const QDateTime& time, const XMPP::ChatMessageMarkup& styling) override;
    void AppendReceivedImage(const UIDBare& sender, const std::string& url, const std::string& msgId,
                             const QDateTime& time) override;
    void AppendReceivedFile(const UIDBare& sender, const FileMessageData& file, const std::string& msgId,
                            const QDateTime& time) override;
    void AppendMemberJoinedMessage(const std::string& account) override;
    void AppendMemberLeftMessage(const std::string& account) override;
    void SetPinnedMessages(const XMPP::GroupChatRoomRecvPinnedMessages& pins) override;
    void AddPinnedMessage(const XMPP::GroupChatRoomRecvPublishedPinnedMessage& pin) override;
    void RemovePinnedMessage(const std::string& pinId) override;
    // The pane's markers, reactions and room changes (its signals of these names elsewhere).
    void UpdateChatMarker(const chatMarker_t& marker) override { p_UpdateChatMarker(marker); }
    void UpdateReactions(const reactions_t& reactions) override { p_UpdateReactions(reactions); }
    void UpdateUIControls() override { p_UpdateUIControls(); }

    void SetGroupChatInfo(const uiGroupChatInfo_t& info);
    void SetGroupChatUIState(int state);
    void AddSystemMessage(const std::string& text);
    void RefreshHistory();

    // ChatSendImpl
    void scrollToBottom() override;
    void SendText(const std::string& text, const XMPP::ChatMessageMarkup& markup) override;
    void ResendText(const QModelIndex& index, const std::string& text, std::string messageId) override;
    ChatMessageListModel* GetMessageModel() override { return m_model; }
    std::string NewMessageId() override;
    std::vector<UIDBare> GetMemberIds() override;
    bool CanSendPriorityMessage() override { return false; }

    // What tests and the chats pane read.
    int UIState() const { return m_uiState; }
    bool VisitEnded() const { return m_visitEnded; }
    bool Retrying() const;
    const std::string& RoomName() const { return m_roomName; }
    QStringList InfoMenuTexts() const;
    QWidget* InfoMenuRow(const QString& text) const;
    QPushButton* TitleButton() const { return m_labVisitName; }
    QLabel* ParticipantCountLabel() const { return m_labParticipantCount; }
    ChatInputBoxBar* InputBar() const { return m_inputBar; }
    QStackedWidget* RightPane() const { return m_rightPane; }
    int HistoryRequestId() const;

public slots:
    void autoFocus() override;
    void p_TryToSubscribe();
    void p_OnActionLeaveGroup();
    void p_OnActionJoinGroup();

signals:
    void SendImageMessage(std::string imgUrl, std::string msgId);
    void UploadMessageImageFailed(std::string msgId);
    void SendFileMessage(std::string fileUrl, std::string fileName, std::string fileType, qint64 fileSize,
                         std::string msgId);
    void UploadMessageFileFailed(std::string msgId);
    void FetchMsgArchiveResultCallback(int requestId, resultChatMessageList_t msgList);
    void FetchMsgArchiveErrorCallback(int requestId, std::string errMessage);
    // Declared for the pane's connections by name; a visit chat is never archived or deleted.
    void OnActionArchiveGroup();
    void OnActionUnarchiveGroup();
    void OnDeleteGroup();

private slots:
    void p_SendImageMessage(std::string imgUrl, std::string msgId);
    void p_UploadMessageFailed(std::string msgId);
    void p_SendFileMessage(std::string fileUrl, std::string fileName, std::string fileType, qint64 fileSize,
                           std::string msgId);
    void p_OnScrollbarValueChange(int value);
    void p_FetchMsgArchiveResultCallbackSlot(int requestId, resultChatMessageList_t records);
    void p_FetchMsgArchiveErrorCallbackSlot(int requestId, std::string errMessage);
    void p_UpdateParticipantCount();
    void p_OnBtnShowInfo();
    void p_UpdateUIControls();
    void p_UpdateChatMarker(chatMarker_t marker);
    void p_UpdateReactions(reactions_t reactions);
    void p_BuildInfoMenu();

protected:
    void showEvent(QShowEvent* event) override;
    void OnImageUploaded(const std::string& url, const std::string& messageId) override;
    void OnImageUploadFailed(const std::string& messageId) override;
    void OnFileUploaded(const std::string& url, const std::string& fileName, const std::string& fileType,
                        int64_t fileSize, const std::string& messageId) override;
    void OnFileUploadFailed(const std::string& messageId) override;

private:
    void p_BuildForm();
    void p_MountActions();
    void p_ShowInfoPage();
    void p_AddVisitEndedNotice();
    void p_UpdateTitle();

    UIDBare m_room;
    std::string m_roomName;
    std::string m_idPrefix;
    unsigned m_idCounter = 0;
    uiGroupChatInfo_t m_roomInfo;
    int m_uiState = Loading;
    bool m_visitEnded = false;
    bool m_connected = false;
    bool m_reloadPending = true;
    // Shared with the subscription's answer, which may come after the widget is gone.
    std::shared_ptr<bool> m_leftByUser = std::make_shared<bool>(false);
    QTimer* m_retryTimer = nullptr;
    std::unique_ptr<RoomConversation> m_conversation;

    ChatMessageListModel* m_model = nullptr;
    PinnedChatProxyModel* m_pinnedModel = nullptr;
    PinnedMessagesBanner* m_banner = nullptr;
    MUCChatMemberListModel* m_memberModel = nullptr;
    CMUCMemberListSortFilterModel* m_memberProxy = nullptr;
    ConversationActions* m_actions = nullptr;

    QStackedWidget* m_headerStack = nullptr;
    QLabel* m_labVisitIcon = nullptr;
    QPushButton* m_labVisitName = nullptr;
    QPushButton* m_btnShowInfo = nullptr;
    QLabel* m_labWarning = nullptr;
    QSplitter* m_splitter = nullptr;
    QWidget* m_leftPane = nullptr;
    ChatDisplayBox* m_view = nullptr;
    ChatInputPreview* m_preview = nullptr;
    ChatInputBoxBar* m_inputBar = nullptr;
    QStackedWidget* m_rightPane = nullptr;
    QWidget* m_visitInfoSection = nullptr;
    QWidget* m_menuSection = nullptr;
    QLabel* m_labParticipant = nullptr;
    QLabel* m_labParticipantCount = nullptr;
    MUCMemeberListView* m_memberList = nullptr;
    ChatSharedContentViewer* m_sharedViewer = nullptr;
};
