#pragma once
// The chat beside the running meeting: the meeting's running participants with their roles,
// the rows the meeting chat delivers, and the send side shared with the other conversations.
// The chats pane keeps one, made on the first start or the first meeting message. Qt thread,
// except the meeting's observers, which only emit this widget's signals.
#include <QModelIndex>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "Windows/Chat/chat_display/ChatItemData.h"
#include "Windows/Chat/chat_widget/ChatSendImpl.h"
#include "Windows/Chat/chat_widget/ChatWidget.h"

class ChatDisplayBox;
class ChatInputBoxBar;
class ChatInputPreview;
class ChatMessageListModel;
class CMUCMemberListSortFilterModel;
class MUCChatMemberListModel;
class MUCMemeberListView;
class QLabel;
class QMenu;
class QPushButton;

// The meeting as the in-call chat sees it. States: 3 running, 5 ended. Affiliations in the
// meeting's order (0 none, 1 outcast, 2 member, 3 admin, 4 owner), roles 0 to 3.
struct InCallChatServices : RegisteredHooks<InCallChatServices> {
    struct User {
        UIDBare user;
        int state = 0;
        int affiliation = 0;
        int role = 0;
    };
    std::function<int(std::function<void(const UIDBare&, int state)>)> addMeetingStateCallback;
    std::function<void(int)> removeMeetingStateCallback;
    std::function<int(std::function<void(const UIDBare&, int affiliation, int role)>)> addRoleCallback;
    std::function<void(int)> removeRoleCallback;
    std::function<std::vector<User>()> users;
    std::function<bool()> isInMeeting;
    std::function<std::string()> meetingChatJid;
    std::function<bool()> isInRoom;
    // The running meeting's address, empty outside a meeting.
    std::function<std::string()> currentMeetingId;
    std::function<void(const std::string& text, const std::string& msgId, const XMPP::ChatMessageMarkup& markup)>
        sendMessage;
    std::function<void(const std::string& url, const std::string& msgId)> sendImage;
    std::function<void(const std::string& url, const std::string& name, const std::string& type, int64_t size,
                       const std::string& msgId)>
        sendFile;

    ZUMI_SLOTS(InCallChatServices, addMeetingStateCallback, removeMeetingStateCallback, addRoleCallback,
               removeRoleCallback, users, isInMeeting, meetingChatJid, isInRoom, currentMeetingId, sendMessage,
               sendImage, sendFile)
};

class InCallChat : public ChatWidget, public ChatSendImpl {
    Q_OBJECT
public:
    static constexpr const char* kAccount = "in_call_room";
    static ChatItemId_t ChatId();
    // The member list's affiliation for the meeting's, and its role.
    static int ConvertAffiliation(int meetingAffiliation);
    static int ConvertRole(int meetingRole);

    explicit InCallChat(QWidget* parent = nullptr);
    ~InCallChat() override;

    // ChatWidget
    void SetXMPPConnected(bool connected) override;
    void OnChatsSynced() override {}
    // Messages from the others that came while the user was not reading this chat; the chats
    // pane counts them and clears the count when the user reads it.
    int UnreadCount() const { return m_unread; }
    void AddUnread() { ++m_unread; }
    void ClearUnread() { m_unread = 0; }
    ChatItemId_t GetChatId() const override { return ChatId(); }

    // What the meeting chat delivers (the sender's account name).
    void ReceiveMessage(const std::string& from, const std::string& text, const std::string& msgId);
    void ReceiveStyledMessage(const std::string& from, const std::string& text, const std::string& msgId,
                              const XMPP::ChatMessageMarkup& styling);
    void ReceiveImageMessage(const std::string& from, const std::string& imageUrl, const std::string& msgId);
    void ReceiveFileMessage(const std::string& from, const FileMessageData& file, const std::string& msgId);

    // ChatSendImpl
    void scrollToBottom() override;
    void SendText(const std::string& text, const XMPP::ChatMessageMarkup& markup) override;
    void ResendText(const QModelIndex&, const std::string&, std::string) override {}
    ChatMessageListModel* GetMessageModel() override { return m_model; }
    std::string NewMessageId() override;
    std::vector<UIDBare> GetMemberIds() override;
    // Pictures and files of the meeting's chat are addressed to the meeting.
    std::string UploadRoomAddress() override;

    MUCChatMemberListModel* Members() const { return m_memberModel; }
    QLabel* ParticipantCount() const { return labParticipantCount; }
    ChatInputBoxBar* InputBar() const { return m_inputBar; }
    bool IsMeetingActive() const { return m_meetingActive; }
    // The menu of a message row: Reply only (a meeting's chat has no pins and no reactions);
    // none for a row without a message id, such as a date row. The menu deletes itself when
    // it hides.
    QMenu* CreateMessageMenu(const QModelIndex& index);

public slots:
    void autoFocus() override;

signals:
    void OnUserJoin(UIDBare zumiId);
    void OnUserLeave(UIDBare zumiId);
    void OnMeetingStarted();
    void OnMeetingEnded();
    void OnUserAffiliationRoleChanged(UIDBare uid, int affiliation, int role);

private slots:
    void p_OnUserJoin(UIDBare zumiId);
    void p_OnUserLeave(UIDBare zumiId);
    void p_OnMeetingEnded();
    void p_OnMeetingStarted();
    void p_OnUserAffiliationRoleChanged(UIDBare uid, int affiliation, int role);
    void p_UpdateParticipantCount();
    void p_MoreOptionsForMessage(const QModelIndex& index);

protected:
    // Files and pictures dropped on the chat become preview entries; other data is refused.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void OnImageUploaded(const std::string& url, const std::string& messageId) override;
    void OnImageUploadFailed(const std::string& messageId) override;
    void OnFileUploaded(const std::string& url, const std::string& fileName, const std::string& fileType,
                        int64_t fileSize, const std::string& messageId) override;
    void OnFileUploadFailed(const std::string& messageId) override;

private:
    void p_BuildForm();
    void p_AddRow(const std::string& from, const MessageContent& content, const std::string& msgId);
    void p_UpdateInputEnabled();
    void p_UpdateDelegateParticipants();

    QLabel* labGroupIcon = nullptr;
    QPushButton* labInCallChatTitle = nullptr;
    ChatDisplayBox* m_view = nullptr;
    ChatInputPreview* m_preview = nullptr;
    ChatInputBoxBar* m_inputBar = nullptr;
    QLabel* labParticipant = nullptr;
    QLabel* labParticipantCount = nullptr;
    MUCMemeberListView* m_memberList = nullptr;
    ChatMessageListModel* m_model = nullptr;
    MUCChatMemberListModel* m_memberModel = nullptr;
    CMUCMemberListSortFilterModel* m_memberProxy = nullptr;
    bool m_meetingActive = false;
    int m_stateObserver = -1;
    int m_roleObserver = -1;
    std::string m_idSuffix;
    int m_counter = 0;
    int m_unread = 0;
};

// The in-call chat for the chats pane's factory (chat type 3).
void RegisterInCallChatFactory();
