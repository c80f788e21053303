#pragma once
// The part of a room's conversation window that group and visit chats share: history pages
// (the local store first, then the server archive, page by page as the user scrolls up, with
// the markers and reactions of each page), received rows, and the system rows. The window owns
// the model and the view and hands them over; it keeps its own form, states and menus. GUI
// thread only.
#include <QDateTime>
#include <QPointer>
#include <QModelIndex>
#include <functional>
#include <vector>
#include <string>

#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Session/xmppOutgoingChat.h"
#include "ApplicationLayer/zumiMessageArchiveService/ArchivedContent.h"
#include "Windows/Chat/ChatTypes.h"
#include "Windows/Chat/chat_display/ChatItemData.h"
#include "Windows/Chat/chat_widget/ChatResultList.h"

class ChatDisplayBox;
struct ChatSharedContentItem;
class ChatMessageListModel;
class MUCChatMemberListModel;
class QObject;

class RoomConversation {
public:
    static constexpr int kHistoryPage = 30;

    struct Texts {
        // The window's name in its log lines ("GroupChat", "VisitChat").
        std::string kind;
        // "%1%" is the room's name; the page line adds the page's size as "%2%".
        std::string loadingHistory;
        std::string gotHistory;
    };
    // How a page of the archive reaches the window: on the GUI thread, through the window's
    // own signals, so a page for a window already gone is dropped.
    struct Delivery {
        QPointer<QObject> window;
        std::function<void(int32_t requestId, const resultChatMessageList_t& records)> page;
        std::function<void(int32_t requestId, const std::string& error)> error;
    };

    RoomConversation(const UIDBare& room, std::string roomName, ChatType type, Texts texts);
    ~RoomConversation();
    RoomConversation(const RoomConversation&) = delete;
    RoomConversation& operator=(const RoomConversation&) = delete;

    void Attach(ChatMessageListModel* model, ChatDisplayBox* view, Delivery delivery);
    void SetMembers(MUCChatMemberListModel* members) { members_ = members; }
    // Whether the server's pages wait for the chats' synchronisation once the local page of an
    // empty conversation is shown (a group chat's do; a visit chat's are always asked for).
    void SetSyncedGate(std::function<bool()> synced) { synced_ = std::move(synced); }
    // Where the pictures, files and links of the rows received while the window is open go
    // (the window's shared-content lists), newest first; none: they are not listed.
    void SetSharedItemsSink(std::function<void(const std::vector<ChatSharedContentItem>& items)> sink) {
        shareItems_ = std::move(sink);
    }

    // ---- History ----
    // The newest time the archive has synchronised for the room (on each connection).
    void NoteConnected();
    // Empties the rows and loads the newest page again.
    void Refresh();
    // The scroll bar moved: at the top the page before the oldest row is asked for.
    void OnScrolled(int value);
    void LoadHistory();
    void OnPage(int32_t requestId, const resultChatMessageList_t& records);
    void OnPageError(int32_t requestId);
    void InsertHistory(const resultChatMessageList_t& records);
    int HistoryRequestId() const { return historyRequestId_; }

    // ---- Rows ----
    void AddSystemMessage(const std::string& text);
    void AddUserJoined(const std::string& account);
    void AddUserLeft(const std::string& account);
    void ReceiveMessage(const UIDBare& sender, const std::string& text, const std::string& msgId,
                        const QDateTime& time, const XMPP::ChatMessageMarkup* styling);
    void ReceiveImage(const UIDBare& sender, const std::string& url, const std::string& msgId, const QDateTime& time);
    void ReceiveFile(const UIDBare& sender, const FileMessageData& file, const std::string& msgId,
                     const QDateTime& time);

    // ---- Sending: the room echoes each message back, and its row comes with the echo ----
    void SendText(const std::string& text, const std::string& msgId, const XMPP::ChatMessageMarkup& markup);
    // The failed row goes; the text goes out again under a new id.
    void ResendText(const QModelIndex& row, const std::string& text);
    void SendImage(const std::string& url, const std::string& msgId);
    void SendFile(const std::string& url, const std::string& name, const std::string& type, int64_t size,
                  const std::string& msgId);

    // The room's members, each once, in id order.
    static std::vector<UIDBare> MemberIdsOf(MUCChatMemberListModel* members);

    // A member named by the archive or a room event: an account on the default domain or a
    // bare address.
    static UIDBare MemberUid(const std::string& accountOrJid);

private:
    ChatItemId_t ChatId() const { return {UID(room_), type_}; }

    UIDBare room_;
    std::string roomName_;
    ChatType type_;
    Texts texts_;
    ChatMessageListModel* model_ = nullptr;
    ChatDisplayBox* view_ = nullptr;
    MUCChatMemberListModel* members_ = nullptr;
    Delivery delivery_;
    std::function<bool()> synced_;
    std::function<void(const std::vector<ChatSharedContentItem>& items)> shareItems_;
    int historyRequestId_ = 0;
    int firstPageRequestId_ = 0;
    // The top was reached while a page was on its way: the next page is asked for once it is in.
    bool topReachedWhileLoading_ = false;
    QDateTime newestSyncTime_;
};

class QString;
class QWidget;
// A room window's question over a cover laid on its window (leave, delete): the box is
// deleted on close and the cover goes with it; action runs when its button is clicked. An
// empty cancelText leaves the cancel button out; without an action the other button only
// closes the box.
void ShowRoomConfirmation(QWidget* host, const char* objectName, const QString& title, const QString& text,
                          const QString& cancelText, const QString& actionText, std::function<void()> action);
