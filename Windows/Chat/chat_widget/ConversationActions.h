#pragma once
// What the user can do with the messages of one conversation, mounted by its window: the
// per-message menu (Reply, Pin, Unpin), pinning through the server's PubSub node, the pinned
// messages view, the reaction picker and the reaction details popup, and the shared-content
// side panel paged from the archive. The window hands over its widgets and the few sends
// that differ between a one-to-one chat and a room. GUI thread only.
//
//   ConversationActions::Widgets w;  // the window's display box, models, header, side panel
//   auto* actions = new ConversationActions(w, ConversationActions::SingleChatSends(peer, model), window);
#include <QModelIndex>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "Windows/Chat/chat_display/ChatMarkers.h"
#include "Windows/Chat/chat_widget/ChatResultList.h"
#include "Windows/Chat/shared_content/ChatSharedContentModel.h"

class ChatDisplayBox;
class ChatInputBoxBar;
class ChatMessageListModel;
class ChatSharedContentViewer;
class PinnedChatProxyModel;
class PinnedMessagesBanner;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QWidget;

class ConversationActions : public QObject {
    Q_OBJECT
public:
    // The window's parts the actions work on; a null member leaves its part of the work out.
    struct Widgets {
        QWidget* host = nullptr;  // parent of menus and popups; its screen rectangle bounds them
        ChatDisplayBox* displayBox = nullptr;
        ChatMessageListModel* model = nullptr;
        PinnedChatProxyModel* pinnedModel = nullptr;
        PinnedMessagesBanner* banner = nullptr;
        ChatInputBoxBar* inputBar = nullptr;
        QStackedWidget* headerStack = nullptr;  // page 0 the default header, page 1 the pinned one
        QLabel* pinnedHeaderLabel = nullptr;
        QPushButton* backFromPinned = nullptr;
        QPushButton* callButton = nullptr;
        // Further buttons hidden in the pinned view (a room's participant button).
        std::vector<QWidget*> hiddenInPinnedView;
        // Whether the window offers calls at all; the call-buttons setting is checked as well.
        std::function<bool()> callsOffered;
        // Runs after the default view is back (a room recomputes its participant button).
        std::function<void()> afterDefaultView;
        // The side panel: a stack holding the info page and the shared-content viewer.
        QStackedWidget* rightPane = nullptr;
        QSplitter* splitter = nullptr;
        ChatSharedContentViewer* sharedContentViewer = nullptr;
    };

    // What differs between the kinds of conversation.
    struct Sends {
        // The pin node's conversation: the peer's account name, or with isGroup the room's name.
        std::string pinChat;
        bool isGroup = false;
        // The user's complete reaction set on the message msgId (an empty list takes it back).
        std::function<void(const std::string& msgId, const std::vector<std::string>& reactions)> sendReactions;
        // One archive page of a kind ("img", "a", "reference") going on from the message with
        // the archive id beforeArchiveId, else from beforeMs (0: the newest); the request id, 0
        // when no request was made.
        std::function<int32_t(int64_t beforeMs, const std::string& beforeArchiveId, int32_t count,
                              const std::string& type, MessageArchiveService::SyncResults onResults,
                              MessageArchiveService::SyncError onError)>
            fetchSharedPage;
        // The line logged for each shared-content page that arrives, with %1% the conversation
        // (pinChat) and %2% the number of records; empty: none.
        std::string sharedPageLog;
    };

    // A one-to-one chat's sends: pins on the peer's node, reactions to the peer applied to
    // the shared model at once, pages of the peer's archive.
    static Sends SingleChatSends(const UIDBare& peer, ChatMessageListModel* model);
    // A room's sends (group and visit chats): pins on the room's node, reactions through the
    // room, pages of the room's archive.
    static Sends RoomSends(const std::string& roomName);

    ConversationActions(const Widgets& widgets, Sends sends, QObject* parent);
    ~ConversationActions() override;

    // The pinned header page (back button and count label) a window puts on its header stack.
    static QWidget* MakePinnedHeader(QWidget* parent, QPushButton*& backButton, QLabel*& countLabel);

    // The conversation model's index of an index of the shown model (the pinned view's too).
    static QModelIndex MapToSourceIndex(const QModelIndex& index);
    // The per-message menu as it would open; null for a row without a message id. The
    // caller owns it.
    QMenu* CreateMessageMenu(const QModelIndex& index);

    // The server's pins of the conversation, and one published pin.
    void SetPinnedMessages(const std::vector<XMPP::PinnedMessage>& records);
    void AddOrUpdatePinnedMessage(const XMPP::PinnedMessage& record);
    static pinnedMessage PinFromRecord(const XMPP::PinnedMessage& record);

    // Moves a popup rectangle, without resizing it, inside bounds: left then right, top then
    // bottom, so a popup larger than bounds meets its right and bottom edges.
    static QRect PlaceInside(QRect popup, const QRect& bounds);

    // An archive page as shared-content items, each put into the model of its own kind;
    // items already held are skipped.
    static void RouteSharedContentPage(const resultChatMessageList_t& records, ChatSharedContentModel* media,
                                       ChatSharedContentModel* files, ChatSharedContentModel* links);

    // Items shared while the chat runs, at the top of their lists.
    void PrependSharedItems(const std::vector<ChatSharedContentItem>& items);

    ChatSharedContentModel* MediaModel() const { return m_media; }
    ChatSharedContentModel* FilesModel() const { return m_files; }
    ChatSharedContentModel* LinksModel() const { return m_links; }
    int SharedContentRequestId() const { return m_sharedRequestId; }
    bool PinnedViewShown() const { return m_pinnedView; }
    // The reaction details popup while it is open.
    QWidget* DetailsPopup() const { return m_details; }
    QWidget* ReactionSelector() const { return m_selector; }

public slots:
    void p_MoreOptionsForMessage(const QModelIndex& index);
    void p_PinMessage(const QModelIndex& sourceIndex);
    void p_UnpinMessage(const QModelIndex& sourceIndex);
    void p_ShowPinnedMessagesView();
    void p_ShowDefaultChatView();
    void p_UpdatePinnedHeaderLabel();
    void p_OnReactionSelectorRequested(const QModelIndex& index, const QPoint& globalPos);
    void p_OnReactionsDetailsRequested(const QModelIndex& index, const QPoint& globalPos);
    void p_SendReactions(const QModelIndex& index, const std::vector<std::string>& reactions);
    // A removal from the details popup: only the signed-in user's own reaction.
    void p_RemoveOwnReaction(const UIDBare& uid, const QString& emoji, const std::string& msgId);
    void p_OnActionSharedContent(ChatSharedContentFilterModel::FilterMode mode);
    void p_FetchSharedContentResultCallbackSlot(int requestId, resultChatMessageList_t records);
    void p_FetchSharedContentErrorCallbackSlot(int requestId, std::string errMessage);

signals:
    void FetchSharedContentResultCallback(int requestId, resultChatMessageList_t singleMsgList);
    void FetchSharedContentErrorCallback(int requestId, std::string errMessage);

private:
    void p_FetchSharedPage(const ChatSharedContentPageStart& start, int count, int viewMode);
    void p_NotifyFetchFinished();
    std::vector<std::string> p_OwnReactions(const QModelIndex& sourceIndex) const;

    Widgets m_w;
    Sends m_sends;
    ChatSharedContentModel* m_media = nullptr;
    ChatSharedContentModel* m_files = nullptr;
    ChatSharedContentModel* m_links = nullptr;
    int m_sharedRequestId = 0;
    bool m_panelWired = false;
    QPointer<QWidget> m_previousPage;
    bool m_rightPaneWasHidden = false;
    bool m_pinnedView = false;
    QPointer<QWidget> m_details;
    QPointer<QWidget> m_selector;
};
