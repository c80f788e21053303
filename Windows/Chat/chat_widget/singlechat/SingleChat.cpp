/*
 * Runs the conversation window with one peer: builds the form, loads stored and archived history,
 * shows what the hub reports and sends text, pictures and files. Windows of the same peer share
 * one message model, and the one marked primary writes history, received messages, markers and
 * reactions into it. Hub and address book events are filtered by peer and handled on the GUI
 * thread. A history answer counts only under the request id now awaited. A sent message stays
 * pending until an acknowledgement, a receipt or the delivery timeout settles its row.
 */
#include "Windows/Chat/chat_widget/singlechat/SingleChat.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <utility>

#include <gloox/jid.h>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/AddressBook/CAddressBookControllerGUI.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Startup/ZumiUiSupport.h"
#include "Windows/Chat/ContactStatusIcon.h"
#include "Windows/DialingWindow/PlaceVideoCall.h"
#include "Windows/QtGUI/QtText.h"
#include "Windows/QtGUI/SvgPixmap.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Operations/xmppWorker.h"
#include "ApplicationLayer/XMPP/Session/EquipmentResource.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiMessageBox.h"
#include "Windows/Chat/ChatInputBox.h"
#include "Windows/Chat/ChatsHub.h"
#include "Windows/Chat/ChatInputBoxBar.h"
#include "Windows/Chat/ChatInputPreview.h"
#include "Windows/Chat/chat_display/ChatDisplayBox.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_display/PinnedChatProxyModel.h"
#include "Windows/Chat/chat_widget/ChatArchivedRows.h"
#include "Windows/Chat/chat_widget/ChatFileSharePolicy.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/Chat/chat_widget/ChatTextHelpers.h"
#include "Windows/Chat/chat_widget/ChatTimers.h"
#include "Windows/Chat/chat_widget/ContactRequestWidget.h"
#include "Windows/Chat/chat_widget/ConversationActions.h"
#include "Windows/Chat/chat_widget/InfoSectionActionItem.h"
#include "Windows/Chat/shared_content/ChatSharedContentView.h"
#include "UIAbstraction/NotificationActions.h"
#include "UIAbstraction/NotificationUI.h"
#include "Windows/Chat/chat_widget/PinnedMessagesBanner.h"
#include "Windows/Chat/chat_widget/PriorityMessageAlertBar.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/QtGUI/ZumiMessageBox.h"

namespace {

// Guards the source below, which can be replaced on one thread while another asks it.
// SingleChatSynced calls the source with this lock held, and std::mutex is not recursive, so a
// source must never call SetChatsSyncedSource itself.
std::mutex gSingleChatSyncedLock;
std::function<bool()> gSingleChatSynced;

// The peer's shared model and its open windows; GUI thread only.
std::map<UIDBare, std::weak_ptr<ChatMessageListModel>>& SingleChatModels() {
    // Weak entries: the windows own the model through their shared pointers, so it dies with its
    // last owner. An expired entry stays in the map, and the next window of that peer fills it
    // again.
    static std::map<UIDBare, std::weak_ptr<ChatMessageListModel>> models;
    return models;
}
std::multimap<UIDBare, SingleChat*>& SingleChatWindows() {
    // A multimap, because one peer can have several windows at once. The pointers are not owned:
    // the constructor adds the window and the destructor takes out exactly its own entry.
    static std::multimap<UIDBare, SingleChat*> windows;
    return windows;
}

// With no source set the answer is false, and p_LoadHistory then stops after the rows stored in
// the local database and sends no archive request.
bool SingleChatSynced() {
    std::lock_guard<std::mutex> g(gSingleChatSyncedLock);
    return gSingleChatSynced ? gSingleChatSynced() : false;
}

// Takes milliseconds, the unit of the UTCTime fields of messages, markers and reactions. The
// expiry of a priority alert is kept in seconds, so its callers multiply it by 1000 first.
QDateTime SingleChatUtc(int64_t ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

// The address book's changes of one peer, handed to its window on the GUI thread (queued:
// the model publishes from any thread).
class SingleChatBookView : public DesignPatterns::MVC::CView<CAddressBookModel> {
public:
    // Registers the handlers but attaches no model yet. The owner fills the callbacks below first
    // and calls SetModel last, so no change can meet a half-prepared view. A callback left empty
    // simply switches its kind of change off.
    SingleChatBookView(SingleChat* window, std::string account, std::string server)
        : m_window(window), m_account(std::move(account)), m_server(std::move(server)) {
        SetChangeHandler(&SingleChatBookView::OnStatus);
        SetChangeHandler(&SingleChatBookView::OnReload);
        SetChangeHandler(&SingleChatBookView::OnAdd);
        SetChangeHandler(&SingleChatBookView::OnAddLocal);
        SetChangeHandler(&SingleChatBookView::OnRemove);
        SetChangeHandler(&SingleChatBookView::OnRemoveLocal);
    }
    std::function<void(int status)> status;
    std::function<void()> reload, added, removed;

private:
    // The callbacks use the window without checking it, so they must not run once it is gone. The
    // work is therefore queued to the window's own thread and the guarded pointer is tested again
    // just before it runs. The work holds copies of the callback and its values, not the view.
    void Post(std::function<void()> work) {
        QPointer<SingleChat> window(m_window);
        QMetaObject::invokeMethod(
            m_window, [window, work = std::move(work)] {
                if (window) work();
            },
            Qt::QueuedConnection);
    }
    // Account names are compared as exact byte strings, and the server with them: another
    // domain's user of the same name is someone else.
    bool Mine(const CAddressBookContactChange* c) const {
        // A change that names no server means the default user domain. For a window on account
        // "anna" at that domain, the changes {anna, ""} and {anna, default domain} both match,
        // while {anna, other domain} and {Anna, ""} do not.
        return c->accountName == m_account && (c->server.empty() ? GetDefaultUserDomain() : c->server) == m_server;
    }
    // The status number is copied out of the change here, because the queued work runs after this
    // handler has returned and must not use the change's pointer.
    void OnStatus(const CAddressBookChangeStatus* c) {
        if (Mine(c) && status) Post([f = status, s = c->status] { f(s); });
    }
    // A reload is about the whole address book and is not compared with the peer, so each open
    // window reads its name and status again.
    void OnReload(const CAddressBookChangeReload*) {
        if (reload) Post(reload);
    }
    void OnAdd(const CAddressBookChangeAddContact* c) {
        if (Mine(c) && added) Post(added);
    }
    // An entry added locally has the same effect on the window as one added by the other route:
    // both end in the added callback. The two removal handlers below are paired in the same way.
    void OnAddLocal(const CAddressBookChangeAddContactLocal* c) {
        if (Mine(c) && added) Post(added);
    }
    void OnRemove(const CAddressBookChangeRemoveContact* c) {
        if (Mine(c) && removed) Post(removed);
    }
    void OnRemoveLocal(const CAddressBookChangeRemoveContactLocal* c) {
        if (Mine(c) && removed) Post(removed);
    }

    SingleChat* m_window;
    std::string m_account, m_server;
};

// Request notifications of peers that had no window, by bare address; the peer's first window
// to raise the request takes its place.
std::map<UIDBare, std::string>& SingleChatWindowlessRequests() {
    // The value is the notification id returned when the notice was posted, needed later to take
    // it off the screen. NotifyWindowlessRequest keeps at most one per requester.
    static std::map<UIDBare, std::string> ids;
    return ids;
}

// 32-bit FNV-1a over the bytes of the text.
uint32_t SingleChatFnv1a(const std::string& text) {
    // The bytes are read as unsigned char, so a byte of a UTF-8 name above 0x7F is not
    // sign-extended, and the multiplication wraps modulo 2^32 as unsigned arithmetic does. For
    // example, the text "a" gives 0xE40C292C.
    uint32_t hash = 2166136261u;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace

// Replaces the earlier source completely. An empty function is accepted and makes SingleChatSynced
// answer false.
void SingleChat::SetChatsSyncedSource(std::function<bool()> source) {
    std::lock_guard<std::mutex> g(gSingleChatSyncedLock);
    gSingleChatSynced = std::move(source);
}

// Installs this window type by wrapping the hooks already in place: each new function keeps the
// previous one and hands on what it does not handle itself. The application object must already
// exist, since it is the context of the ChatsSynced connection made here.
void SingleChat::RegisterFactory() {
    ChatWidgetFactory factory = ChatWidgetFactory::Get();
    // The other kinds stay with whoever registered them before.
    factory.create = [other = factory.create](const ChatItemId_t& chat, QWidget* parent) -> ChatWidget* {
        // A single chat with a null user is not created here but passed to the earlier factory. If
        // there was none either, the result is a null pointer, which the caller has to expect.
        if (chat.type == ChatTypeSingle && !chat.uid.IsNull()) return new SingleChat(UIDBare(chat.uid), parent);
        return other ? other(chat, parent) : nullptr;
    };
    ChatWidgetFactory::Set(std::move(factory));
    // The pane's "chats synchronised" notice, kept here for windows it does not hold.
    static std::atomic<bool> synced{false};
    // The flag is atomic because the source set below may be read on another thread than the one
    // that receives the notice. It keeps the last value announced, so a window opened long after
    // the notice still learns of it.
    QObject::connect(&ChatsHub::Instance(), &ChatsHub::ChatsSynced, qApp, [](bool s) { synced = s; });
    SetChatsSyncedSource([] { return synced.load(); });
    // A click on a contact-request notification opens the requester's chat in the pane.
    NotificationActionHooks actionHooks = NotificationActionHooks::Get();
    actionHooks.run = [other = actionHooks.run](const Json::Value& action, const std::string& notificationId) {
        const std::string url = action.get("url", "").asString();
        const std::string prefix = "chat/user/";
        // The prefix is tested at position 0 only, and something must follow it.
        // "chat/user/anna@host" gives the address "anna@host"; a bare "chat/user/" goes to the
        // previous handler. An address that yields no user ends here and is not passed on.
        if (action.get("action", "").asString() == "goto_ui" && url.rfind(prefix, 0) == 0 &&
            url.size() > prefix.size()) {
            const UIDBare user = UIDBareFromAddress(url.substr(prefix.size()));
            if (user.IsNull()) return;
            // The chat is opened from an event on the Qt thread, whatever thread ran the action.
            // The manager is looked up inside the event, so one that has gone by then is simply
            // skipped.
            QtGUIThread::PostEvent([user] {
                if (const auto manager = ChatWindowManager::Instance()) manager->StartChat(user);
            });
            return;
        }
        if (other) other(action, notificationId);
    };
    NotificationActionHooks::Set(std::move(actionHooks));
    // A request of a peer without a window still reaches the user; once per application object,
    // whose thread (the Qt thread, not the caller's) the watch must live on.
    QtGUIThread::PostEvent([] {
        // The named child of the application object serves as the mark that the watch exists.
        // Without this test a second registration would connect again, and one request would be
        // notified twice.
        if (!qApp || qApp->findChild<QObject*>("singleChatRequestWatch", Qt::FindDirectChildrenOnly)) return;
        auto* watch = new QObject(qApp);
        watch->setObjectName("singleChatRequestWatch");
        // The watch object is the context of the connection, so the connection ends when the
        // application object deletes its children.
        QObject::connect(&ChatsHub::Instance(), &ChatsHub::OnReceiveAddContactRequest, watch,
                         [](UIDBare requester, std::string message) { NotifyWindowlessRequest(requester, message); });
    });
    LoginCollaborators hooks = LoginCollaborators::Get();
    // The cache is the GUI thread's; the sign-out runs elsewhere.
    hooks.clearChatModels = [] { QtGUIThread::PostEvent([] { SingleChat::ClearAccountState(); }); };
    LoginCollaborators::Set(std::move(hooks));
}

QWidget* SingleChat::TopBar() const { return m_headerStack; }

// Open windows keep the model they already hold, as the map has only weak pointers. A window
// opened afterwards for the same peer no longer finds that model and starts with a new one.
void SingleChat::ClearAccountState() {
    SingleChatModels().clear();
    SingleChatWindowlessRequests().clear();
}

// Builds the form first, then the shared model, then the actions, and connects the event sources
// last, because their handlers use all of these. The window does not become primary here:
// showEvent decides that, so a window never shown leaves the shared rows to the others.
SingleChat::SingleChat(const UIDBare& peer, QWidget* parent)
    : ChatWidget(parent), m_peer(peer), m_accountName(peer.account_name()), m_idPrefix(GenerateRandomLetters()) {
    setObjectName("SingleChat");
    // These types travel as arguments of signals that may be queued between threads. Qt copies
    // such arguments by their registered type, and without the registration it refuses the queued
    // call and only prints a warning.
    qRegisterMetaType<resultChatMessageList_t>("resultChatMessageList_t");
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<chatMarker_t>("chatMarker_t");
    qRegisterMetaType<reactions_t>("reactions_t");
    qRegisterMetaType<ChatItemId_t>("ChatItemId_t");
    // From here on NotifyWindowlessRequest finds the peer and posts nothing, since this window
    // takes up its requests itself.
    SingleChatWindows().emplace(m_peer, this);

    // Form.
    auto* main = new QVBoxLayout(this);
    main->setObjectName("verticalLayout_4");
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    // A host that shows the conversation beside a video offers this button to fold it away.
    m_btnHideChat = new QPushButton(this);
    m_btnHideChat->setObjectName("btnHideChat");
    m_btnHideChat->setIcon(QIcon(":/images/images/video_window/hide_chat.svg"));
    m_btnHideChat->setStyleSheet("#btnHideChat{background-color:#3F3F3F; border:none;}");
    m_btnHideChat->setToolTip(QString::fromStdString(::tr("Hide chat", "")));
    m_btnHideChat->hide();
    connect(m_btnHideChat, &QPushButton::clicked, this, [this] {
        // The host supplies the callback together with showing the button; without one the click
        // does nothing.
        if (m_hideChat) m_hideChat();
    });
    main->addWidget(m_btnHideChat);
    // The header: page 0 the contact's, page 1 the pinned view's.
    m_headerStack = new QStackedWidget(this);
    m_headerStack->setObjectName("headerStack");
    auto* topbar = new QWidget(m_headerStack);
    topbar->setObjectName("defaultHeaderWidget");
    auto* top = new QHBoxLayout(topbar);
    top->setContentsMargins(9, 2, 8, 0);
    m_presenceIcon = new QLabel(topbar);
    m_presenceIcon->setObjectName("labPresenceIcon");
    auto* names = new QVBoxLayout();
    m_contactLabel = new QLabel(topbar);
    m_contactLabel->setObjectName("contact");
    m_contactLabel->setTextFormat(Qt::PlainText);
    m_contactLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The title is cut to the width left to it; a long one never widens the window.
    m_contactLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_emailLabel = new QLabel(topbar);
    m_emailLabel->setObjectName("labEmail");
    m_emailLabel->setTextFormat(Qt::PlainText);
    m_emailLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(m_contactLabel);
    names->addWidget(m_emailLabel);
    m_addButton = new QPushButton(QString::fromStdString(::tr("Add", "")), topbar);
    m_addButton->setObjectName("addbutton");
    m_addButton->hide();
    m_callButton = new QPushButton(topbar);
    m_callButton->setObjectName("callbutton");
    m_callButton->setFixedSize(34, 30);
    m_callButton->setStyleSheet("#callbutton{border-image: url(:/images/images/video.svg);}");
    m_callButton->setToolTip(QString::fromStdString(::tr("Make Video Call", "")));
    m_callButton->setAccessibleName(m_callButton->toolTip());
    m_callButton->hide();  // shown with the chat view while the call mesh runs
    connect(m_callButton, &QPushButton::clicked, this, [this] {
        zumiLog((ZumiFormat("Single chat: call button calls %1%") % m_peer.ToString()).str(), 2);
        ReportUiClick("button_call_from_chat", p_PeerAddress());
        PlaceVideoCall(UID(m_peer));
    });
    m_showInfoButton = new QPushButton(topbar);
    m_showInfoButton->setObjectName("btnShowInfo");
    m_showInfoButton->setCheckable(true);
    m_showInfoButton->setFixedSize(34, 30);
    m_showInfoButton->setStyleSheet("#btnShowInfo{border-image: url(:/images/images/info.svg);}"
                                    "#btnShowInfo:checked{background-color: #e7fdc8;}");
    m_showInfoButton->setToolTip(QString::fromStdString(::tr("Chat Options Menu", "")));
    m_showInfoButton->setAccessibleName(
        QString::fromStdString(::tr("Chat Options Menu", "[Screen reader] Chat Options Menu")));
    top->addWidget(m_presenceIcon);
    top->addLayout(names, 1);
    top->addWidget(m_addButton);
    top->addWidget(m_callButton);
    top->addWidget(m_showInfoButton);
    QPushButton* backFromPinned = nullptr;
    QLabel* pinnedHeaderLabel = nullptr;
    // Creates page 1 of the header and fills the two pointers passed by reference. Both are handed
    // to ConversationActions further down. The order of the two addWidget calls that follow fixes
    // the page numbers.
    QWidget* pinnedHeader = ConversationActions::MakePinnedHeader(m_headerStack, backFromPinned, pinnedHeaderLabel);
    m_headerStack->addWidget(topbar);
    m_headerStack->addWidget(pinnedHeader);
    m_headerStack->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    main->addWidget(m_headerStack);

    m_priorityBar = new PriorityMessageAlertBar(this);
    m_priorityBar->setObjectName("priorityMessageAlertBar");
    m_priorityBar->setMinimumHeight(32);
    connect(m_priorityBar, &PriorityMessageAlertBar::OnBtnAcknowledge, this,
            &SingleChat::p_OnBtnAcknowledgePriorityMessages);
    main->addWidget(m_priorityBar);
    // Starts with the bar hidden and the count at 0. Later changes go through the same method, so
    // the count, the bar's text and its visibility agree.
    p_SetPriorityBar(0);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName("splitter");
    auto* leftPane = new QWidget(splitter);
    leftPane->setObjectName("leftPane");
    auto* left = new QVBoxLayout(leftPane);
    left->setObjectName("verticalLayout_3");
    left->setContentsMargins(0, 0, 0, 0);
    m_view = new ChatDisplayBox(leftPane);
    m_view->setObjectName("displaybox");
    m_preview = new ChatInputPreview(leftPane);
    m_preview->setObjectName("previewWidget");
    m_preview->setFixedHeight(100);
    m_inputBar = new ChatInputBoxBar(leftPane);
    m_inputBar->setObjectName("chatInputBoxBar");
    left->addWidget(m_view, 1);
    left->addWidget(m_preview);
    left->addWidget(m_inputBar);
    m_rightPane = new QStackedWidget(splitter);
    m_rightPane->setObjectName("rightPane");
    splitter->addWidget(leftPane);
    splitter->addWidget(m_rightPane);
    // Dragging the handle cannot fold a side away: the conversation keeps at least 250 pixels and
    // the side panel 200 while it is shown.
    splitter->setChildrenCollapsible(false);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    leftPane->setMinimumWidth(250);
    m_rightPane->setMinimumWidth(200);
    // The side panel: the info page with the shared-content rows, and the browser itself.
    m_infoSection = new QWidget(m_rightPane);
    m_infoSection->setObjectName("infoSection");
    auto* info = new QVBoxLayout(m_infoSection);
    info->setContentsMargins(0, 0, 0, 0);
    info->setSpacing(0);
    // Each text serves twice, as the key of the translation and as the end of the object name, for
    // example "infoActionMedia". Changing a text here therefore changes both.
    const std::pair<const char*, ChatSharedContentFilterModel::FilterMode> rows[] = {
        {"Media", ChatSharedContentFilterModel::Media},
        {"Files", ChatSharedContentFilterModel::Files},
        {"Links", ChatSharedContentFilterModel::Links}};
    auto infoRow = [&](const QString& text, InfoSectionActionItem::Mode mode, const QString& name) {
        // The line goes above a row when something is already in the layout, so none stands above
        // the first. The five rows built here, Media, Files, Links, Copy All Messages and Delete,
        // get four lines between them.
        if (info->count() > 0) {
            auto* line = new QWidget(m_infoSection);
            line->setFixedHeight(1);
            line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            line->setStyleSheet("border-top: 1px solid #d0d0d0; margin: 0;");
            info->addWidget(line);
        }
        auto* item = new InfoSectionActionItem(text, mode, m_infoSection);
        item->setObjectName(name);
        item->setMinimumHeight(40);
        info->addWidget(item);
        return item;
    };
    std::vector<std::pair<InfoSectionActionItem*, ChatSharedContentFilterModel::FilterMode>> sharedRows;
    // The clicks of these rows need m_actions, which does not exist yet. The rows are kept with
    // their filter mode and connected once it has been made.
    for (const auto& [text, mode] : rows)
        sharedRows.emplace_back(infoRow(QString::fromStdString(::tr(text, "")), InfoSectionActionItem::Arrow,
                                        QString("infoAction") + text),
                                mode);
    auto* copyAll = infoRow(QString::fromStdString(::tr("Copy All Messages", "")), InfoSectionActionItem::Normal,
                            "infoActionCopyAll");
    copyAll->setToolTip(QString::fromStdString(
        ::tr("Copy All Messages to Clipboard", "single chat - copy all messages to clipboard")));
    connect(copyAll, &InfoSectionActionItem::clicked, this, &SingleChat::p_OnCopyMsgToClipboard);
    auto* clearHistory =
        infoRow(QString::fromStdString(::tr("Delete", "")), InfoSectionActionItem::Normal, "infoActionDelete");
    clearHistory->setStyleSheet("color: red;");
    connect(clearHistory, &InfoSectionActionItem::clicked, this, &SingleChat::p_OnActionClearHistory);
    info->addStretch(1);
    m_sharedViewer = new ChatSharedContentViewer(m_rightPane);
    m_sharedViewer->setObjectName("sharedContentViewer");
    m_rightPane->addWidget(m_infoSection);
    m_rightPane->addWidget(m_sharedViewer);
    // The panel stays closed until the info button opens it, which p_OnBtnShowInfo does by
    // switching its visibility.
    m_rightPane->hide();
    main->addWidget(splitter, 1);

    SetInputPreview(m_preview);
    // Focusing the conversation (the pane does when it opens one) puts the keys in its input box.
    setFocusProxy(m_inputBar->inputbox);

    // The peer's model, shared with its other windows.
    auto& cached = SingleChatModels()[m_peer];
    m_model = cached.lock();
    if (!m_model) {
        m_model = std::make_shared<ChatMessageListModel>();
        cached = m_model;
    }
    // Each window has its own pinned view over the shared model. The banner showing it is inserted
    // at index 0 of the left pane, above the message view that was added before it.
    m_pinnedModel = new PinnedChatProxyModel(this);
    m_pinnedModel->setSourceChatModel(m_model.get());
    m_banner = new PinnedMessagesBanner(leftPane);
    m_banner->SetModel(m_pinnedModel);
    left->insertWidget(0, m_banner);
    m_view->setModel(m_model.get());

    m_inputBar->SetChatSendInterface(this);

    ConversationActions::Widgets parts;
    parts.host = this;
    parts.displayBox = m_view;
    parts.model = m_model.get();
    parts.pinnedModel = m_pinnedModel;
    parts.banner = m_banner;
    parts.inputBar = m_inputBar;
    parts.headerStack = m_headerStack;
    parts.pinnedHeaderLabel = pinnedHeaderLabel;
    parts.backFromPinned = backFromPinned;
    parts.callButton = m_callButton;
    // Passed as a function and not as a value, so that it can be asked again later: the mesh may
    // start or stop while the window is open.
    parts.callsOffered = [] { return ZumiService<ZumiMesh>::Instance() != nullptr; };
    parts.rightPane = m_rightPane;
    parts.splitter = splitter;
    parts.sharedContentViewer = m_sharedViewer;
    m_actions = new ConversationActions(parts, ConversationActions::SingleChatSends(m_peer, m_model.get()), this);
    m_callButton->setVisible(parts.callsOffered() && bool(ZumiRuntimeSettings::Instance().callButtonVisible));
    for (const auto& [item, mode] : sharedRows)
        connect(item, &InfoSectionActionItem::clicked, m_actions,
                [actions = m_actions, mode = mode] { actions->p_OnActionSharedContent(mode); });

    // Writes to both name labels and sets the Add button, so it must follow their creation.
    SetDisplayName(GetUserDisplayName(m_peer, IsMyUID(m_peer), std::string()));
    int status = 0;
    // Without an address book the status stays 0. For someone who is no contact the account name
    // is shown under the title; SetDisplayName clears that line once the peer is one.
    if (const auto book = CAddressBookModel::Instance()) {
        status = static_cast<int>(book->GetStatus(m_accountName, m_peer.server()));
        if (!book->IsContact(m_accountName, m_peer.server(), false))
            m_emailLabel->setText(QString::fromStdString(m_accountName));
    }

    ChatInputBox* box = m_inputBar->inputbox;
    connect(box, &ChatInputBox::OnFocusIn, this, &SingleChat::OnInputFocusIn);
    connect(box, &ChatInputBox::OnFocusOut, this, &SingleChat::OnInputFocusOut);
    connect(box, &ChatInputBox::keyPressed, this, &SingleChat::inputKeyPressed);
    // A taller input box takes its height from the message view. A reader at the end is kept at
    // the end, while one who has scrolled up is not moved.
    connect(box, &ChatInputBox::heightUpdated, this, [this] {
        if (p_ViewAtEnd()) m_view->scrollToBottom();
    });
    connect(box, &ChatInputBox::OnInsertFromMimeData, this,
            [this](const QMimeData* data) { AddPreviewsFromMimeData(this, data); });
    connect(m_showInfoButton, &QPushButton::clicked, this, &SingleChat::p_OnBtnShowInfo);
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, &SingleChat::p_OnScrollbarValueChange);
    // Closing the preview also drops the reply being prepared. Otherwise the next message would
    // still be sent as an answer to a message no longer shown above the box.
    connect(m_preview, &ChatInputPreview::OnHide, m_inputBar, [bar = m_inputBar] { bar->ClearReplyMessage(); });

    // The window connects its own signals to its own slots so that uploads and archive answers
    // reported on another thread can just emit. Qt sees that the receiver lives on the GUI thread
    // and queues the call there, where the model and the widgets may be changed.
    connect(this, &SingleChat::SendImageMessage, this, &SingleChat::p_SendImageMessage);
    connect(this, &SingleChat::UploadMessageImageFailed, this, &SingleChat::p_UploadMessageImageFailed);
    connect(this, &SingleChat::SendFileMessage, this, &SingleChat::p_SendFileMessage);
    connect(this, &SingleChat::UploadMessageFileFailed, this, &SingleChat::p_UploadMessageFileFailed);
    connect(this, &SingleChat::FetchMsgArchiveResultCallback, this, &SingleChat::p_FetchMsgArchiveResultCallbackSlot);
    connect(this, &SingleChat::FetchMsgArchiveErrorCallback, this, &SingleChat::p_FetchMsgArchiveErrorCallbackSlot);
    connect(this, &SingleChat::UpdateRemoteChatState, this, &SingleChat::p_UpdateRemoteChatState);
    connect(this, &SingleChat::UpdateChatMarker, this, &SingleChat::p_UpdateChatMarker);
    connect(this, &SingleChat::UpdateReactions, this, &SingleChat::p_UpdateReactions);
    connect(this, &SingleChat::ClearHistoryFinished, this, &SingleChat::p_ClearHistoryFinished);
    connect(this, &SingleChat::OnReceiveAddContactRequest, this, &SingleChat::p_OnReceiveAddContactRequest);
    connect(m_addButton, &QPushButton::clicked, this, &SingleChat::addcontactClicked);

    // The status was read before the address book was connected and is applied after it. A change
    // published in between is queued, so it runs after SetStatus below and wins with the newer
    // value.
    p_ConnectHub();
    p_ConnectAddressBook();
    SetStatus(status);
    // The maximum keeps the first size from going negative when the window is narrower than 150
    // pixels, as it may be before its first layout.
    splitter->setSizes({std::max(0, width() - 150), 150});
    setAcceptDrops(true);
    QTimer::singleShot(0, this, &SingleChat::p_ElideTitle);
}

void SingleChat::p_ConnectHub() {
    // The core's events for this peer, from the hub the UI event visitor feeds; emitted on
    // core threads, they arrive queued on this window's thread.
    ChatsHub& hub = ChatsHub::Instance();
    // The hub sends each message to all windows, so the peer is compared first. The styling
    // pointer leads to this handler's own parameter and is valid during the call only; it is null
    // when there are no mentions, replies or references, which makes the row plain text.
    connect(&hub, &ChatsHub::messageReceived, this,
            [this](UIDBare user, std::string text, std::string msgId, QDateTime time, bool carbon, bool priority,
                   int alertInterval, QDateTime alertExpiry, XMPP::MessageExtensionStylingData styling) {
                if (user != m_peer) return;
                PriorityInfo info;
                info.bPriority = priority;
                info.alertInterval = alertInterval;
                info.alertExpireTime = alertExpiry;
                const bool styled = !styling.mentions.empty() || !styling.replies.empty() ||
                                    !styling.dataReferences.empty();
                ReceiveMessage(text, msgId, time, carbon, info, styled ? &styling : nullptr);
            });
    connect(&hub, &ChatsHub::imageReceived, this,
            [this](UIDBare user, std::string url, std::string msgId, QDateTime time, bool carbon) {
                if (user == m_peer) ReceiveImage(url, msgId, time, carbon);
            });
    connect(&hub, &ChatsHub::fileReceived, this,
            [this](UIDBare user, FileMessageData file, std::string msgId, QDateTime time, bool carbon) {
                if (user == m_peer) ReceiveFile(file, msgId, time, carbon);
            });
    connect(&hub, &ChatsHub::systemmessageReceived, this, [this](UIDBare user, std::string text, std::string msgId) {
        if (user == m_peer) ReceiveSystemMessage(text, msgId);
    });
    connect(&hub, &ChatsHub::chatStateReceived, this, [this](UIDBare user, XMPP::ChatState state) {
        if (user == m_peer) emit UpdateRemoteChatState(static_cast<int>(state));
    });
    connect(&hub, &ChatsHub::messageeventReceived, this, [this](UIDBare user, std::string msgId, int kind) {
        if (user != m_peer) return;
        // The peer's own report that the message reached (or was shown on) its client.
        if (kind == XMPP::kEventDelivered || kind == XMPP::kEventDisplayed) OnMessageDelivered(msgId);
        // The server took it (stream management): it is sent, whether or not the peer's
        // client ever reports back; many clients send no receipts at all.
        if (kind == XMPP::kEventServerAck) OnMessageAcknowledged(msgId);
    });
    connect(&hub, &ChatsHub::chatMarkerReceived, this, [this](chatMarker_t marker) {
        // Takes both directions: the peer's marker on a message of ours, and our own marker on a
        // message of the peer, as when we read the chat on another device.
        if (marker.from == m_peer || marker.messageSender == m_peer) emit UpdateChatMarker(marker);
    });
    // The peer's pins: one window applies them to the shared model.
    connect(&hub, &ChatsHub::OnReceivePinnedMessages, this, [this](XMPP::PinnedMessagesRecv pins) {
        if (UIDBare(pins.peer) == m_peer && p_AppliesPins()) SetPinnedMessages(pins.pins);
    });
    connect(&hub, &ChatsHub::OnReceivePublishedPinnedMessage, this, [this](XMPP::PublishedPinnedMessageRecv pin) {
        if (UIDBare(pin.peer) == m_peer && p_AppliesPins()) AddOrUpdatePinnedMessage(pin.pin);
    });
    connect(&hub, &ChatsHub::OnReceiveRetractedPinnedMessage, this, [this](XMPP::RetractedPinnedMessageRecv pin) {
        if (UIDBare(pin.peer) == m_peer && p_AppliesPins()) m_model->RemovePinnedMessage(pin.pinId);
    });
    connect(&hub, &ChatsHub::OnReceiveAddContactRequest, this, [this](UIDBare requester, std::string message) {
        if (requester == m_peer) emit OnReceiveAddContactRequest(message);
    });
    connect(&hub, &ChatsHub::reactionsReceived, this, [this](reactions_t reactions) {
        // A reaction of the peer belongs here by its sender. One of our own could be from any
        // conversation, since its sender is always us, so it is taken only if the shared model
        // holds the message it refers to.
        if (reactions.from == m_peer || (reactions.from == GetMyUIDBare() && m_model->IndexOfMessage(reactions.msgId).isValid()))
            emit UpdateReactions(reactions);
    });
    connect(&hub, &ChatsHub::statusChanged, this, [this](UIDBare user, int status) {
        if (user == m_peer) SetStatus(status);
    });
    // Carries no user: the status falls to 0 in each open window, and with it goes any sign that
    // the peer is typing.
    connect(&hub, &ChatsHub::clearAllStatus, this, [this] { SetStatus(0); });
    // The model has the new name by now: the title takes it by the rule of every title (a
    // nameless user of a web session shows the placeholder, not an empty header).
    connect(&hub, &ChatsHub::displaynameChanged, this, [this](UIDBare user, std::string) {
        if (user == m_peer) p_RefreshTitle();
    });
}

// Ends everything that could still call into the window, then leaves the list of windows before
// passing on the primary role. The timers, the address book view and the request notification go
// last.
SingleChat::~SingleChat() {
    // Uploads still running must find no row and no widget from here on.
    DetachUploads();
    // The peer was told that we are writing. Without this closing state its client could go on
    // showing that after the window has gone.
    if (m_composingSent) {
        m_composingSent = false;
        p_SendChatState(XMPP::kChatInactive);
    }
    if (m_historyRequestId != 0)
        if (const auto archive = MessageArchiveService::Instance()) archive->CancelRequest(m_historyRequestId);
    auto& windows = SingleChatWindows();
    // All windows of the peer have the same key, so erasing by key would remove the others too.
    // The loop looks for the entry with this window's pointer and removes that one.
    for (auto it = windows.lower_bound(m_peer); it != windows.upper_bound(m_peer); ++it) {
        if (it->second != this) continue;
        windows.erase(it);
        break;
    }
    // Passes the primary role to another window of the peer, which would otherwise ignore received
    // messages until some window is shown again. This window's entry is already erased, so the
    // search cannot return it.
    if (m_primary) {
        const auto next = windows.find(m_peer);
        if (next != windows.end()) next->second->m_primary = true;
    }
    m_typingTimer.reset();
    m_priorityTimer.reset();
    m_deliveryTimers.clear();
    // Stops further address book changes from reaching the view. Work queued earlier is stopped by
    // the pointer test in Post.
    if (m_bookView) m_bookView->DetachModel();
    p_RemoveRequestNotification();
}

// ---- Contact requests and the address book ----

int SingleChat::ContactRequestHeaderId(const UIDBare& requester) {
    // The mask keeps the low 28 bits, so the value always fits an int and is never negative:
    // 0xE40C292C would become 0x040C292C. The same address gives the same number each time, and
    // the text in front keeps it apart from a hash of the bare address.
    return static_cast<int>(SingleChatFnv1a("contact_request/" + BareAddressOf(requester)) & 0x0FFFFFFFu);
}

// The callbacks may use this window directly because the view runs them through Post. The model is
// attached after all of them are set; with no address book at this moment the view stays without
// one and reports nothing.
void SingleChat::p_ConnectAddressBook() {
    auto view = std::make_shared<SingleChatBookView>(this, m_accountName, m_peer.server());
    view->status = [this](int status) { SetStatus(status); };
    // A reload names no contact and carries no status, so both the title and the status are read
    // from the book again.
    view->reload = [this] {
        p_RefreshTitle();
        if (const auto book = CAddressBookModel::Instance())
            SetStatus(static_cast<int>(book->GetStatus(m_accountName, m_peer.server())));
    };
    // The peer can become a contact by another way than this window's request bar, for instance on
    // another device, so the bar and the Add button are taken away here as well.
    view->added = [this] {
        p_RefreshTitle();
        m_addButton->hide();
        p_HideContactRequestWidget();
    };
    view->removed = [this] {
        p_RefreshTitle();
        m_addButton->show();
    };
    if (const auto book = CAddressBookModel::Instance()) view->SetModel(book);
    m_bookView = view;
}

void SingleChat::p_RefreshTitle() { SetDisplayName(GetUserDisplayName(m_peer, IsMyUID(m_peer), std::string())); }

// Runs each time the window is shown, so a request still held by the book comes back after the
// window was hidden. The key is account and server together, and the request takes the same signal
// as one that has just arrived.
void SingleChat::p_RaisePendingRequest() {
    const auto book = CAddressBookModel::Instance();
    if (!book) return;
    const auto requests = book->GetSubscriptionRequests();
    const auto found = requests.find({m_accountName, m_peer.server()});
    if (found != requests.end()) emit OnReceiveAddContactRequest(found->second);
}

// Used for peers with and without a window. The result is the id by which the notification is
// removed later; NotifyWindowlessRequest does not store an empty one.
std::string SingleChat::p_PostRequestNotification(const UIDBare& requester, const std::string& message) {
    notificationUIItemInfo_t info;
    info.headerId = ContactRequestHeaderId(requester);
    const std::string title = GetUserDisplayName(requester, false, std::string());
    info.title = ::tr("Contact Request", "");
    // The notification client and the popup show this as text, never as markup.
    info.text = (ZumiFormat(::tr("%1% has sent you a contact request with message: %2%", "")) % title % message).str();
    // The text before the address must stay equal to the prefix that the action hook in
    // RegisterFactory looks for, or a click on the notification will not open the chat.
    info.clickActions->actions.push_back(std::make_shared<CNotificationGoToUIAction>("chat/user/" + BareAddressOf(requester)));
    info.duration = 5;
    info.expiration = 300;
    info.silent = true;
    info.showCloseButton = true;
    return zumiUI::AddNotificationUI(std::move(info));
}

// Runs on the Qt thread through the watch object, as the maps it uses need. A requester with an
// open window is left to that window, so the user is not told twice.
void SingleChat::NotifyWindowlessRequest(const UIDBare& requester, const std::string& message) {
    if (requester.IsNull()) return;
    if (SingleChatWindows().count(requester)) return;  // the window answers it
    auto& held = SingleChatWindowlessRequests();
    // A repeated request replaces the notification before it. The old id is erased before the new
    // one is posted, so if posting yields no id, no outdated one stays behind.
    if (const auto previous = held.find(requester); previous != held.end()) {
        zumiUI::RemoveNotificationUI(previous->second);
        held.erase(previous);
    }
    const std::string id = p_PostRequestNotification(requester, message);
    if (!id.empty()) held[requester] = id;
    zumiLog("Single chat: contact request of " + BareAddressOf(requester) + " without a window, notified", 2);
}

// Can be called at any time: with no notification out it does nothing, and clearing the id makes a
// second call harmless.
void SingleChat::p_RemoveRequestNotification() {
    if (m_requestNotificationId.empty()) return;
    zumiUI::RemoveNotificationUI(m_requestNotificationId);
    m_requestNotificationId.clear();
}

// Shows the request in a bar that is made once and used again, so a repeated request changes the
// text and does not stack bars. A notification is posted as well only while the window is hidden.
void SingleChat::p_OnReceiveAddContactRequest(std::string message) {
    if (m_requestBar) {
        m_requestBar->show();
    } else {
        m_requestBar = new ContactRequestWidget(UID(m_peer), this);
        connect(m_requestBar, &ContactRequestWidget::OnAccepted, this, [this] {
            m_addButton->hide();
            p_HideContactRequestWidget();
        });
        // Declining and marking as spam share this path. Both hide the bar and take the peer out
        // of the recent chats, in the archive, through the hub if it is ready for that signal, and
        // through this window's own signal.
        auto refused = [this] {
            p_HideContactRequestWidget();
            // Out of the recent-chat lists; this window stays open.
            if (const auto archive = MessageArchiveService::Instance()) archive->RemoveRecentChat(m_accountName);
            ChatsHub& hub = ChatsHub::Instance();
            if (hub.Ready("CloseRecentChat")) emit hub.CloseRecentChat(GetChatId());
            emit RecentChatRemoved(GetChatId());
        };
        connect(m_requestBar, &ContactRequestWidget::OnDeclined, this, refused);
        connect(m_requestBar, &ContactRequestWidget::OnMarkedAsSpam, this, refused);
        // The main layout holds the hide button at 0, the header at 1 and the priority bar at 2.
        // Inserting at 2 puts the request bar right under the header and moves the priority bar
        // down.
        if (auto* box = qobject_cast<QVBoxLayout*>(layout())) box->insertWidget(2, m_requestBar);
        m_requestBar->show();
    }
    m_requestBar->SetMessage(QString::fromStdString(message));
    p_RemoveRequestNotification();
    // The one shown before the peer had a window is this request's too.
    auto& windowless = SingleChatWindowlessRequests();
    // Reached when the peer asked before this window was opened. The earlier notification is
    // removed and its id forgotten, so that one request never stands on the screen twice.
    if (const auto held = windowless.find(m_peer); held != windowless.end()) {
        zumiUI::RemoveNotificationUI(held->second);
        windowless.erase(held);
    }
    if (isVisible()) return;
    m_requestNotificationId = p_PostRequestNotification(m_peer, message);
}

void SingleChat::p_HideContactRequestWidget() {
    if (m_requestBar) m_requestBar->hide();
}

// The address can be missing, in which case the result is an empty text and not an error. It is
// used for the click reports.
std::string SingleChat::p_PeerAddress() const {
    const auto jid = m_peer.jid();
    return jid ? jid->bare() : std::string();
}

// The button goes before anything else happens, so a second click cannot add the contact twice.
// Where editing is disabled the user gets a message and the address book is not touched.
void SingleChat::addcontactClicked() {
    m_addButton->hide();
    ReportUiClick("button_add_from_chat", p_PeerAddress());
    if (ZumiRuntimeSettings::Instance().disableAddressBookEdit) {
        ShowMessageBox(nullptr, ::tr("Address book editing is disabled. Please contact your administrator for support", ""),
                       "Error", 1);
        return;
    }
    if (const auto controller = CAddressBookControllerGUI::Instance())
        controller->AddContact(m_accountName, m_peer.server(), ::tr("New Contacts", ""), "");
}

// ---- Pins ----

bool SingleChat::p_AppliesPins() const {
    // The pins live in the shared model while each window hears of them, so just one may apply
    // them. All windows look up the same entry of the map, and the one found there answers true.
    // This choice is separate from the primary role, so pins are applied even before a window is
    // shown.
    const auto first = SingleChatWindows().find(m_peer);
    return first != SingleChatWindows().end() && first->second == this;
}

void SingleChat::SetPinnedMessages(const std::vector<XMPP::PinnedMessage>& records) {
    m_actions->SetPinnedMessages(records);
    zumiLog((ZumiFormat("Single chat: %1% pinned messages shown") % m_pinnedModel->rowCount()).str(), 2);
}

void SingleChat::AddOrUpdatePinnedMessage(const XMPP::PinnedMessage& record) {
    m_actions->AddOrUpdatePinnedMessage(record);
    zumiLog((ZumiFormat("Single chat: %1% pinned messages shown") % m_pinnedModel->rowCount()).str(), 2);
}

// ---- Connection and header ----

void SingleChat::SetXMPPConnected(bool connected) {
    if (connected) {
        // Done when the connection comes back, not on a repeated notice. The time read here,
        // before the reload starts, tells p_FetchMsgArchiveResultCallbackSlot how far the local
        // rows reached, so it can judge whether they join up with the first page.
        if (!m_wasConnected) {
            zumiLog((ZumiFormat("Resync chat for user %1%") % m_peer.ToString()).str(), 2);
            if (const auto archive = MessageArchiveService::Instance())
                m_newestSyncTime = SingleChatUtc(archive->GetNewestMessageSyncTimestamp(m_accountName));
        }
        if (isVisible())
            RefreshHistory();
        else
            m_reloadPending = true;
    } else {
        SetStatus(0);
        m_reloadPending = true;
    }
    m_inputBar->inputbox->SetConnected(connected);
    m_wasConnected = connected;
}

// Before this notice p_LoadHistory stopped at the locally stored rows. The reload now goes on to
// ask the archive as well.
void SingleChat::OnChatsSynced() {
    if (isVisible())
        RefreshHistory();
    else
        m_reloadPending = true;
}

// Chooses the title, then the tip and the second line, and at the end cuts the title and decides
// on the Add button. The full title stays in m_title, because the label may show a shortened one.
void SingleChat::SetDisplayName(const std::string& name) {
    const auto book = CAddressBookModel::Instance();
    const std::string server = m_peer.server();
    // A name equal to the account name, in any letter case, means that no real name is known. For
    // an account "x7k2" named "X7K2" the title becomes "User", provided the address book has a
    // user type for it; without one the account name stays.
    if (book && QString::fromStdString(name).compare(QString::fromStdString(m_accountName), Qt::CaseInsensitive) == 0 &&
        book->HasUserType(m_accountName, server))
        m_title = ::tr("User", "");
    else
        m_title = name;
    m_contactLabel->setText(QString::fromStdString(m_title));
    if (book && book->IsContact(m_accountName, server, false)) {
        m_emailLabel->clear();
        // The contact's name as it is spelled: a tip reads a text that looks like markup as such.
        m_contactLabel->setToolTip(zumiqt::PlainToolTip(QString::fromStdString(m_title)));
    } else {
        m_contactLabel->setToolTip(QString::fromStdString(m_accountName));
    }
    p_ElideTitle();
    p_UpdateAddButton();
}

void SingleChat::p_UpdateAddButton() {
    // "Add" offers a user the address book has an entry for (met in a chat, a room, a search)
    // but who is no contact yet; a contact the service provisions is not the user's to add.
    const auto book = CAddressBookModel::Instance();
    const std::string server = m_peer.server();
    const ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
    // The two IsContact calls differ in their last argument, and both are needed: the peer must
    // not count as a contact, yet must have an entry in the wider sense. All conditions have to
    // hold, so without an address book the button stays hidden.
    const bool offered = book && !settings.disableAddressBookEdit && settings.addressBookEditable &&
                         !book->IsContact(m_accountName, server, false) && !book->HasUserType(m_accountName, server) &&
                         book->IsContact(m_accountName, server, true);
    m_addButton->setVisible(offered);
}

void SingleChat::p_ElideTitle() {
    // A window not laid out yet has no width to cut to; it cuts once it is shown.
    if (!isVisible()) {
        m_contactLabel->setText(QString::fromStdString(m_title));
        return;
    }
    // What the header's buttons leave of the window's width, whether they show or not, so the
    // title keeps its place when one of them comes or goes.
    const int available =
        width() - m_showInfoButton->width() - m_callButton->width() - m_addButton->width();
    // Cuts from m_title and not from the label's present text, so a wider window brings back what
    // was cut. With 400 pixels, two buttons of 34 and an Add button of 75, the title gets 257. A
    // window narrower than its buttons gives 0, not a negative width.
    m_contactLabel->setText(m_contactLabel->fontMetrics().elidedText(QString::fromStdString(m_title), Qt::ElideRight,
                                                                     std::max(0, available)));
}

void SingleChat::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // After the layout has given the header's buttons their new widths.
    QTimer::singleShot(0, this, &SingleChat::p_ElideTitle);
}

// Also called from the constructor and on disconnection. With status 0 the peer can send no
// further chat state, so any typing sign is removed from the model here.
void SingleChat::SetStatus(int status) {
    m_status = status;
    m_presenceIcon->setProperty("status", status);
    m_presenceIcon->setPixmap(LoadSvgPixmap(ContactStatusIconPath(status), QSize(16, 16), devicePixelRatioF()));
    if (status == 0 && m_model) m_model->ClearRemoteChatState(m_accountName);
}

// Chooses the primary window first, then loads what was put off, then raises a pending request.
// The order matters: RefreshHistory does nothing in a window that is not primary.
void SingleChat::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A title set while hidden was left whole.
    QTimer::singleShot(0, this, &SingleChat::p_ElideTitle);
    // The role is free until some window of the peer is shown, and the first one shown takes it. A
    // second window finds it taken and only displays the shared rows, so each received message is
    // added once.
    if (!m_primary) {
        bool anyPrimary = false;
        auto& windows = SingleChatWindows();
        for (auto it = windows.lower_bound(m_peer); it != windows.upper_bound(m_peer); ++it)
            anyPrimary = anyPrimary || it->second->m_primary;
        if (!anyPrimary) m_primary = true;
    }
    if (m_reloadPending) {
        m_reloadPending = false;
        RefreshHistory();
    }
    // Opening the chat raises a request the address book holds for the peer.
    p_RaisePendingRequest();
    // A further window starts with the rows the primary has loaded and makes no load of its own,
    // so nothing else would bring it to the newest message.
    if (!m_primary && m_model->rowCount() > 0) scrollToBottom();
}

// Waits for the present event to finish. If a button of the window is held down at that moment,
// the focus stays with it, so that the press can end as a click.
void SingleChat::autoFocus() {
    QTimer::singleShot(0, this, [this] {
        if (auto* button = qobject_cast<QAbstractButton*>(window()->focusWidget()); button && button->isDown())
            return;
        m_inputBar->inputbox->setFocus();
    });
}

void SingleChat::p_OnBtnShowInfo() {
    if (m_rightPane->isVisible()) {
        m_rightPane->hide();
        return;
    }
    // Opened again, the panel starts from its menu, not from the list it last browsed.
    m_rightPane->setCurrentWidget(m_infoSection);
    m_rightPane->show();
}

void SingleChat::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void SingleChat::dragMoveEvent(QDragMoveEvent* event) {
    // The action is set to move in place of the proposed one, which is why plain accept() follows:
    // acceptProposedAction() would put the proposed action back.
    if (event->mimeData()->hasUrls()) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
}

void SingleChat::dropEvent(QDropEvent* event) {
    // Nothing is sent by a drop. The data becomes entries in the input preview, and the user sends
    // them from there.
    if (event->mimeData()) AddPreviewsFromMimeData(this, event->mimeData());
}

// A view with too few rows to scroll has value and maximum both at 0 and so counts as being at the
// end.
bool SingleChat::p_ViewAtEnd() const {
    const QScrollBar* bar = m_view->verticalScrollBar();
    return bar->value() == bar->maximum();
}

void SingleChat::scrollToBottom() { m_view->ScrollToBottomSoon(); }

void SingleChat::p_OnScrollbarValueChange(int value) {
    // An empty model also puts the bar at 0, for example when RefreshHistory clears it. That is
    // not the user reaching the top, and RefreshHistory starts its own load.
    if (value != 0 || m_model->rowCount() == 0) return;
    // Reaching the top while a page is loading must not be lost: a page that adds nothing
    // above (the newest page, say) leaves the bar at 0, and no further change would come.
    if (m_historyRequestId != 0)
        m_topReachedWhileLoading = true;
    else
        p_LoadHistory();
}

// ---- History ----

void SingleChat::RefreshHistory() {
    // Clearing empties the shared model for all windows of the peer, so only the primary may do
    // it. The running request is cancelled and its id set to 0 before loading, because
    // p_LoadHistory returns at once while an id is set.
    if (!m_primary) return;
    m_model->Clear();
    m_topReachedWhileLoading = false;
    if (m_historyRequestId != 0) {
        if (const auto archive = MessageArchiveService::Instance()) archive->CancelRequest(m_historyRequestId);
        m_historyRequestId = 0;
    }
    p_LoadHistory();
}

// Loads one page at a time. An empty model is first filled from the local database and then asks
// the archive for the newest page; a model with rows asks for the page before its oldest row.
void SingleChat::p_LoadHistory() {
    if (m_historyRequestId != 0) return;
    const bool synced = SingleChatSynced();
    zumiLog((ZumiFormat("Single chat loading history for user %1%") % m_peer.ToString()).str(), 2);
    // The next page goes on from the oldest message shown: its time, and its stored order for
    // the messages of the same time stored before it.
    int64_t before = 0, beforeOrder = 0;
    // Suppose two messages have the time 5000 and the stored orders 8 and 9, and a page ended with
    // the later one. Time alone would skip the other or repeat this one; the pair 5000 and 9 lets
    // the next page begin with order 8.
    if (const auto oldest = m_model->FirstMessage()) {
        before = oldest->time.toMSecsSinceEpoch();
        beforeOrder = oldest->order;
    } else {
        // Shows stored rows at once, so the chat is not blank while the archive answers. The two
        // cursor values stay 0 although rows now exist, and the request below therefore asks for
        // the newest page, not for one older than these rows.
        if (const auto db = DatabaseService::Instance()) {
            std::list<DatabaseService::SingleChatMessage> stored;
            db->GetSingleChatMessages(stored, m_accountName, kHistoryPage, 0);
            std::list<ResultChatMessage> converted;
            MessageArchiveService::ConvertSingleChatMessages(stored, converted);
            p_InsertHistoryMessages(resultChatMessageList_t(converted.begin(), converted.end()));
        }
        // No request is out after this return, so no loading sign is shown and the id stays 0.
        // OnChatsSynced starts the load again once the chats are synchronised.
        if (!synced) return;
    }
    const auto archive = MessageArchiveService::Instance();
    if (!archive) {
        zumiLog("MessageArchiveService not ready when ui shown", 0);
    } else {
        QPointer<SingleChat> self(this);
        // The callbacks run on the archive's threads: they only post, and the window's own
        // signals bring the answer to its slots on the GUI thread.
        m_historyRequestId = archive->GetSyncSingleChatMessagesBeforeTimestamp(
            m_accountName,
            [self](int32_t requestId, std::list<ResultChatMessage> results) {
                QMetaObject::invokeMethod(
                    qApp,
                    [self, requestId, list = resultChatMessageList_t(results.begin(), results.end())] {
                        if (self) emit self->FetchMsgArchiveResultCallback(requestId, list);
                    },
                    Qt::QueuedConnection);
            },
            [self](int32_t requestId, const std::string& error) {
                QMetaObject::invokeMethod(
                    qApp,
                    [self, requestId, error] {
                        if (self) emit self->FetchMsgArchiveErrorCallback(requestId, error);
                    },
                    Qt::QueuedConnection);
            },
            before, beforeOrder);
        // Stays on until one of the two callback slots turns it off.
        m_view->ShowHistoryLoading(true);
    }
    // Remembers which request asked for the newest page, because its answer needs the check for a
    // gap against the rows already shown. Later pages continue from the oldest row and need none.
    if (before == 0) m_firstPageRequestId = m_historyRequestId;
    // The callback given here does nothing: the pins come in through the hub's signals, where
    // p_AppliesPins picks the window that applies them.
    if (const auto processor = XMPP::CurrentProcessor())
        processor->GetAllPinnedMessages(m_accountName, false, [](bool, const std::string) {}, 20);
}

// Takes one archive page. The first page is compared with the rows from the database before it
// goes in; after that the priority count is renewed and a waiting request for the next page is
// made.
void SingleChat::p_FetchMsgArchiveResultCallbackSlot(int requestId, resultChatMessageList_t records) {
    // Only the request out now may change the rows: a page of a cancelled or older request
    // would insert rows the refresh just removed.
    if (requestId == 0 || requestId != m_historyRequestId) return;
    // The newest record stands first and the oldest last. The local rows may stay if the last
    // synchronisation reached the page's newest time and the newest row is later still. Otherwise
    // messages may be missing between them and the page, and rows up to the page's oldest time are
    // removed, so that older pages follow without a gap.
    if (requestId == m_firstPageRequestId && !records.empty()) {
        const int64_t first = records.front().UTCTime;
        if (const auto newest = m_model->LastMessage()) {
            const bool covered = m_newestSyncTime.isValid() && m_newestSyncTime.toMSecsSinceEpoch() >= first &&
                                 newest->time.toMSecsSinceEpoch() > first;
            if (!covered) m_model->RemoveMessagesUpTo(SingleChatUtc(records.back().UTCTime));
        }
        m_newestSyncTime = SingleChatUtc(first);
    }
    // Must be 0 before the end of this method, or the p_LoadHistory call there would take this
    // finished request for a running one and return.
    m_historyRequestId = 0;
    const bool firstPage = requestId == m_firstPageRequestId;
    p_InsertHistoryMessages(records);
    zumiLog((ZumiFormat("Single chat: history page of %1% messages shown for %2%") % records.size() % m_peer.ToString())
                .str(),
            2);
    p_UpdatePriorityMessageList();
    m_view->ShowHistoryLoading(false);
    // The top reached while this page loaded asked for the page before it: that request is
    // made now. An empty older page is the end of the history; the first page is the newest
    // one, and older messages may still follow it.
    if (std::exchange(m_topReachedWhileLoading, false) && (firstPage || !records.empty())) p_LoadHistory();
}

// An error of an earlier or cancelled request is ignored. For the current one the rows stay as
// they are and the id becomes free, so scrolling to the top again makes a new attempt.
void SingleChat::p_FetchMsgArchiveErrorCallbackSlot(int requestId, std::string) {
    if (requestId != m_historyRequestId) return;
    m_historyRequestId = 0;
    m_topReachedWhileLoading = false;
    m_view->ShowHistoryLoading(false);
}

// Direction 1 means that the peer set the marker. The marked message is then ours, so sender and
// setter are always opposite sides: for any other direction the setter is us and the message is
// the peer's.
chatMarker_t SingleChat::p_MarkerOf(const ResultChatMarker& stored) const {
    chatMarker_t marker;
    const UIDBare me = GetMyUIDBare();
    marker.from = stored.Direction == 1 ? m_peer : me;
    marker.messageSender = stored.Direction == 1 ? me : m_peer;
    marker.msgId = stored.MarkMessageId;
    marker.marker = stored.Marker;
    marker.time = SingleChatUtc(stored.UTCTime);
    return marker;
}

// Turns the page into model rows, inserts them, and then applies markers and reactions, which
// refer to messages by id and so need the rows to be there. An empty page changes nothing.
void SingleChat::p_InsertHistoryMessages(const resultChatMessageList_t& records) {
    if (records.empty()) return;
    const UIDBare me = GetMyUIDBare();
    std::vector<MessageEntry> entries;
    entries.reserve(records.size());
    for (const auto& r : records) {
        MessageEntry e;
        e.sender = r.Direction == 1 ? m_peer : me;
        e.content = ArchivedRowContent(r);
        e.msgId = r.SenderMessageId;
        e.time = SingleChatUtc(r.UTCTime);
        e.order = r.ArrivalOrder;
        // A stored row has no delivery timer in this window, so it is given a final state:
        // delivered if the server took it, failed if not. It is never shown as still sending.
        e.deliveryState = r.ServerAcked ? kDeliveryDelivered : kDeliveryFailed;
        e.isSystem = r.IsSystemMessage;
        if (r.Priority) {
            e.priority.bPriority = true;
            e.priority.alertInterval = r.Priority->AlertInterval;
            // The alert's expiry is stored in seconds and the row needs milliseconds: 1700000000
            // becomes 1700000000000. An alert already acknowledged is marked so that it does not
            // count as pending again.
            e.priority.alertExpireTime = SingleChatUtc(r.Priority->AlertExpireUTCTime * 1000);
            e.priority.keepOutOfPending = r.Priority->Acknowledged;
        }
        entries.push_back(std::move(e));
    }
    const int64_t since = records.back().UTCTime;
    // Read before the insertion, because afterwards the first message would be the page's own
    // oldest and the range would shrink to nothing. For a page from 1000 to 4000 above a row at
    // 5000, the reactions from 1000 to 5000 are fetched; in an empty model the range has no upper
    // end.
    const auto oldest = m_model->FirstMessage();
    const int64_t until = oldest ? oldest->time.toMSecsSinceEpoch() : std::numeric_limits<int64_t>::max();
    m_model->InsertMessages(entries);
    if (const auto archive = MessageArchiveService::Instance()) {
        const auto displayed = archive->GetLastDisplayedChatMarker(m_accountName);
        // An empty message id means that the archive holds no such marker, so there is nothing to
        // apply.
        if (!displayed.MarkMessageId.empty()) m_model->ApplyChatMarkers(p_MarkerOf(displayed));
        for (const auto& stored : archive->GetSingleReactionsBetweenTimestamp(m_accountName, since, until)) {
            reactions_t reactions;
            reactions.from = stored.Direction == 1 ? m_peer : me;
            reactions.msgId = stored.ReactedMessageId;
            reactions.emojis = stored.Reactions;
            reactions.time = SingleChatUtc(stored.UTCTime);
            m_model->ApplyReactions(reactions);
        }
        const auto acknowledged = archive->GetLastAcknowledgedChatMarker(m_accountName);
        if (!acknowledged.MarkMessageId.empty()) m_model->ApplyChatMarkers(p_MarkerOf(acknowledged));
    }
    // The view keeps the first visible message in place as the page's rows go in above it.
}

void SingleChat::p_UpdateChatMarker(chatMarker_t marker) {
    // Each window of the peer gets the marker, but the model is shared, so the primary applies it
    // once for all. The same holds for reactions below.
    if (!m_primary) return;
    m_model->ApplyChatMarkers(marker);
    p_UpdatePriorityMessageList();
}

void SingleChat::p_UpdateReactions(reactions_t reactions) {
    if (!m_primary) return;
    m_model->ApplyReactions(reactions);
    p_UpdatePriorityMessageList();
}

// ---- Priority messages and clearing ----

bool SingleChat::PriorityAlertVisible() const { return !m_priorityBar->isHidden(); }

void SingleChat::p_SetPriorityBar(int count) {
    m_priorityCount = count;
    m_priorityBar->setVisible(count > 0);
    m_priorityBar->SetMessageCount(count);
}

// Counts the waiting messages anew from the database each time, so it can be called after any
// event that may have changed them. It then sets one timer for the earliest expiry, which calls it
// again; with nothing waiting no timer runs.
void SingleChat::p_UpdatePriorityMessageList() {
    std::list<DatabaseService::SingleChatMessage> waiting;
    if (MessageArchiveService::Instance())
        if (const auto db = DatabaseService::Instance()) db->GetNewPriorityMessages(waiting, m_accountName, false);
    p_SetPriorityBar(static_cast<int>(waiting.size()));
    m_priorityTimer.reset();
    m_priorityTimerMs = -1;
    if (waiting.empty()) return;
    int64_t earliest = 0;
    for (const auto& m : waiting) {
        const int64_t expiry = m.Priority ? m.Priority->AlertExpireUTCTime : 0;
        // Zero stands for "none found yet" as well as for a message without an expiry. With 0, 500
        // and 300 the value goes 0, 500, 300; with 500 and then 0 it stays 500, as the zero is not
        // taken for an early expiry.
        if (earliest == 0 || (expiry != 0 && expiry < earliest)) earliest = expiry;
    }
    const int64_t now = static_cast<int64_t>(XMPP::GetSynchronizedTimeMs() / 1000);
    // Seconds first, clamped, then milliseconds: a far expiry would overflow an int.
    const int64_t waitSeconds = std::clamp<int64_t>(earliest - now, 1, kMaxPriorityWaitSeconds);
    m_priorityTimerMs = waitSeconds * 1000;
    QPointer<SingleChat> self(this);
    m_priorityTimer = ChatTimers::Current()->Start(static_cast<int>(m_priorityTimerMs), [self] {
        if (self) self->p_CheckPriorityMessageExpire();
    });
    emit UpdateRecentChat(GetChatId());
}

void SingleChat::p_CheckPriorityMessageExpire() { p_UpdatePriorityMessageList(); }

void SingleChat::p_OnBtnAcknowledgePriorityMessages() {
    // Only tells the archive; the bar is not changed here. It is counted again when a marker, a
    // reaction, a priority message or a history page comes in, or when the timer runs out.
    if (const auto archive = MessageArchiveService::Instance()) archive->AcknowledgePriorityMessages(m_accountName);
}

void SingleChat::p_OnActionClearHistory() {
    // The dialog opens after the click has been fully handled. It is opened without blocking and
    // deletes itself when closed, so the answer comes through buttonClicked and not as a return
    // value.
    QTimer::singleShot(0, this, [this] {
        auto* box = new QtFramelessMessageBox(this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
        box->setWindowTitle(QString::fromStdString(::tr("Clear chat history", "delete chat history dialog title")));
        box->setObjectName("clearHistoryConfirmation");
        // The peer chose the name: it is shown as written, never as markup.
        box->setTextFormat(Qt::PlainText);
        box->setText(QString::fromStdString((ZumiFormat(
             ::tr("Clear chat history for %1%? This action cannot be reversed.", "delete chat history alert dialog")) %
         m_title)
            .str()));
        auto* cancel = box->addButton(QString::fromStdString(::tr("Cancel", "")), QMessageBox::NoRole);
        cancel->setObjectName("btnCancel");
        box->setEscapeButton(cancel);
        auto* caution = box->addButton(QString::fromStdString(::tr("Delete", "")), QMessageBox::YesRole);
        caution->setObjectName("btnCaution");
        connect(box, &QMessageBox::buttonClicked, this, [this, caution](QAbstractButton* clicked) {
            // Nothing is deleted unless the Delete button itself was clicked. Cancel and the
            // Escape key, which stands for Cancel, just close the box.
            if (clicked == caution) ClearHistoryConfirmed();
        });
        box->open();
    });
}

// Copies the rows now in the model, top to bottom, so older messages not yet loaded are left out.
// Message and date rows give their own text; a row of another kind leaves an empty line.
void SingleChat::p_OnCopyMsgToClipboard() {
    std::string text;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex index = m_model->index(row, 0);
        if (const auto message = index.data(kChatRoleMessage).value<std::shared_ptr<ChatMessageData>>())
            text += message->GetCopyText();
        else if (const auto date = index.data(kChatRoleRow).value<std::shared_ptr<MessageDateData>>())
            text += date->GetCopyText();
        text += "\n";
    }
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(text));
}

// Both results come back through ClearHistoryFinished, also when there is no archive, so one slot
// deals with all outcomes. The archive's answers are posted to the GUI thread first and dropped if
// the window has gone.
void SingleChat::ClearHistoryConfirmed() {
    const auto archive = MessageArchiveService::Instance();
    if (!archive) {
        emit ClearHistoryFinished(false, "no archive");
        return;
    }
    QPointer<SingleChat> self(this);
    auto answer = [self](bool ok, std::string error) {
        QMetaObject::invokeMethod(
            qApp, [self, ok, error] {
                if (self) emit self->ClearHistoryFinished(ok, error);
            },
            Qt::QueuedConnection);
    };
    // The rows go only once the archive has deleted the chat: a refusal keeps them.
    archive->DeleteSingleChatMessages(
        m_accountName, [answer](const std::string&) { answer(true, std::string()); },
        [answer](const std::string&, const std::string& error) { answer(false, error); });
}

// On failure the rows stay and a message tells the user. On success the waiting priority messages
// are acknowledged, the peer leaves the recent chats and the shared model is emptied, which also
// empties the peer's other windows.
void SingleChat::p_ClearHistoryFinished(bool ok, std::string error) {
    if (!ok) {
        zumiLog("Clearing the chat history failed: " + error, 1);
        auto* box = new QtFramelessMessageBox(this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setObjectName("clearHistoryFailed");
        box->setText(QString::fromStdString(::tr("The chat history could not be cleared.", "clear chat history failed")));
        box->open();
        return;
    }
    if (const auto archive = MessageArchiveService::Instance()) {
        archive->AcknowledgePriorityMessages(m_accountName);
        archive->RemoveRecentChat(m_accountName);
    }
    m_model->Clear();
    p_SetPriorityBar(0);
    m_priorityTimer.reset();
    m_priorityTimerMs = -1;
    emit RecentChatRemoved(GetChatId());
}

// ---- Sending ----

std::string SingleChat::NewMessageId() { return "sc" + m_idPrefix + std::to_string(m_idCounter++); }

// The answer is yes as soon as one of the peer's resources has the capability. No address book or
// no resource means no.
bool SingleChat::CanSendPriorityMessage() {
    if (ZumiRuntimeSettings::Instance().disablePriorityMessages) return false;
    const auto book = CAddressBookModel::Instance();
    if (!book) return false;
    std::vector<std::string> resources;
    book->GetResources(resources, m_accountName, m_peer.server(), true);
    for (const auto& resource : resources) {
        const EquipmentRecord record = EquipmentResource::Parse(resource);
        // Bit 6 of the record's fourth 32-bit word (little-endian): the priority capability.
        if (record.kind() != EquipmentRecord::kKindNotParsed && (record.bytes[12] & 0x40) != 0) return true;
    }
    return false;
}

void SingleChat::p_SendChatState(XMPP::ChatState state) {
    // With no session running the state is dropped. It tells of the present moment only, so
    // nothing is kept for later.
    if (const auto processor = XMPP::CurrentProcessor()) processor->SendChatState(m_peer, state);
}

void SingleChat::p_StartDeliveryTimer(const std::string& msgId) {
    QPointer<SingleChat> self(this);
    // The timers are held by message id, and a message sent again under its old id replaces the
    // earlier timer. Removing the entry is how the confirmation methods stop it.
    m_deliveryTimers[msgId] = ChatTimers::Current()->Start(kDeliveryTimeoutMs, [self, msgId] {
        if (self) self->p_MessageDeliveryTimeout(msgId);
    });
}

// Call it after the row is in the model, because the failure path changes that row's state at
// once.
void SingleChat::p_AwaitDelivery(const std::string& msgId, bool handedOver) {
    if (handedOver) {
        p_StartDeliveryTimer(msgId);
        return;
    }
    // Nothing will ever confirm a message no session took: fail it now, not after the timeout.
    zumiLog("Single chat: no session to send message " + msgId + ", failed", 1);
    p_MessageDeliveredFailed(msgId);
}

// Hands the message to the session, adds its row as sending and starts waiting for a confirmation.
// The hub's confirmations arrive queued on this thread, so they are handled after the row and the
// timer exist.
void SingleChat::SendText(const std::string& text, const XMPP::ChatMessageMarkup& markup) {
    const std::string id = NewMessageId();
    m_pendingIds.insert(id);
    ChatInputBox* box = m_inputBar->inputbox;
    const bool priority = box->m_messageMode == 1;
    XMPP::SendChatRecord record;
    record.to = m_peer;
    record.body = text;
    record.messageId = id;
    record.priority = priority;
    record.markup = markup;
    const bool handedOver =
        XMPP::WithWorker([&record](XMPP::xmppWorker& worker) { worker.SendChatMessage(record); });
    const bool styled = !markup.mentions.empty() || !markup.replies.empty() || !markup.dataReferences.empty();
    // Our own row gets no alert interval and an expiry at time 0, meaning none. ResendPriorityText
    // relies on this when it reads the values back from the row.
    p_AddMessageRow(GetMyUIDBare(), text, id, GetSynchronizedUtcNow(), kDeliverySending, priority, 0,
                    QDateTime::fromMSecsSinceEpoch(0, Qt::UTC), styled ? &markup : nullptr);
    p_AwaitDelivery(id, handedOver);
    scrollToBottom();
    // Sending ends the composing state. The timer is dropped as well, or it would later report us
    // as inactive although the active state has just been sent.
    m_typingTimer.reset();
    m_composingSent = false;
    p_SendChatState(XMPP::kChatActive);
    // The priority mode holds for one message. The box goes back to normal mode, so that the next
    // message is not sent as a priority one by mistake.
    if (priority) {
        m_inputBar->btnBackToNormalMessaging->hide();
        m_inputBar->btnOptions->show();
        box->m_messageMode = 0;
        box->UpdateInputState();
        box->setFocus();
    }
}

void SingleChat::ResendText(const QModelIndex& index, const std::string& text, std::string msgId) {
    // The failed row is taken out and a new one added with the present time, under the same
    // message id, so a late confirmation still finds it. The retry goes out as plain text.
    m_model->removeRow(index.row());
    m_pendingIds.insert(msgId);
    p_AddMessageRow(GetMyUIDBare(), text, msgId, GetSynchronizedUtcNow(), kDeliverySending, false, 0, QDateTime(),
                    nullptr);
    p_AwaitDelivery(msgId, XMPP::WithWorker([&](XMPP::xmppWorker& worker) {
                        worker.SendChat(m_peer, text, msgId, {}, {});
                    }));
}

void SingleChat::ResendPriorityText(const QModelIndex& index, const std::string& text, std::string msgId,
                                    int alertInterval, QDateTime alertExpiry) {
    m_model->removeRow(index.row());
    m_pendingIds.insert(msgId);
    p_AddMessageRow(GetMyUIDBare(), text, msgId, GetSynchronizedUtcNow(), kDeliverySending, true, alertInterval,
                    alertExpiry, nullptr);
    // A priority message sent again stays one. Its row keeps the interval and expiry it was
    // given, none for a text of ours, so the send fills in the defaults again from now.
    XMPP::SendChatRecord record;
    record.to = m_peer;
    record.body = text;
    record.messageId = msgId;
    record.priority = true;
    record.alertInterval = alertInterval;
    // An invalid date and one at time 0 both give 0, so no expiry is sent. A negative number must
    // not reach the cast, which would turn it into a huge unsigned value.
    const qint64 expiry = alertExpiry.isValid() ? alertExpiry.toSecsSinceEpoch() : 0;
    record.expiry = expiry > 0 ? static_cast<uint64_t>(expiry) : 0;
    p_AwaitDelivery(msgId,
                    XMPP::WithWorker([&record](XMPP::xmppWorker& worker) { worker.SendChatMessage(record); }));
}

void SingleChat::OnImageUploaded(const std::string& url, const std::string& messageId) {
    // Only emits, as do the three reports after it. If the upload ends on another thread, the
    // connection made in the constructor carries the result to the window's thread.
    emit SendImageMessage(url, messageId);
}
void SingleChat::OnImageUploadFailed(const std::string& messageId) { emit UploadMessageImageFailed(messageId); }
void SingleChat::OnFileUploaded(const std::string& url, const std::string& fileName, const std::string& fileType,
                                int64_t fileSize, const std::string& messageId) {
    emit SendFileMessage(url, fileName, fileType, fileSize, messageId);
}
void SingleChat::OnFileUploadFailed(const std::string& messageId) { emit UploadMessageFileFailed(messageId); }

// Runs once the picture has an address. It adds no message row, only the entry in the shared media
// list, and from here the message waits for confirmation like a text.
void SingleChat::p_SendImageMessage(std::string imgUrl, std::string msgId) {
    m_pendingIds.insert(msgId);
    const auto processor = XMPP::CurrentProcessor();
    if (processor) processor->SendImage(m_peer, {}, {}, imgUrl, {}, msgId);
    m_actions->PrependSharedItems({makeMediaItem(imgUrl, GetSynchronizedUtcNow())});
    p_AwaitDelivery(msgId, processor != nullptr);
}

void SingleChat::p_SendFileMessage(std::string fileUrl, std::string fileName, std::string fileType, qint64 fileSize,
                                   std::string msgId) {
    m_pendingIds.insert(msgId);
    // The session takes a 32-bit size. A file of 3000000000 bytes is therefore announced as
    // 2147483647, and a negative size as 0, while the shared file list keeps the full number.
    const int32_t size = static_cast<int32_t>(std::clamp<qint64>(fileSize, 0, std::numeric_limits<int32_t>::max()));
    const auto processor = XMPP::CurrentProcessor();
    if (processor) processor->SendFile(m_peer, {}, {}, fileUrl, fileName, fileType, size, msgId);
    m_actions->PrependSharedItems({makeFileItem(fileUrl, fileName, fileType, fileSize, GetSynchronizedUtcNow())});
    p_AwaitDelivery(msgId, processor != nullptr);
}

void SingleChat::p_UploadMessageImageFailed(std::string msgId) {
    // The upload failed before anything was sent, so no delivery timer has been started and the
    // row can be marked as failed directly.
    m_pendingIds.erase(msgId);
    m_model->UpdateMessageStatus(kDeliveryFailed, msgId);
}

void SingleChat::p_UploadMessageFileFailed(std::string msgId) {
    m_pendingIds.erase(msgId);
    m_model->UpdateMessageStatus(kDeliveryFailed, msgId);
}

void SingleChat::p_MessageDeliveryTimeout(std::string msgId) {
    m_deliveryTimers.erase(msgId);
    // The id is pending only while no answer has come. If it is already gone, the message was
    // settled before, and its row must not be changed to failed.
    if (m_pendingIds.erase(msgId) == 0) return;
    m_model->UpdateMessageStatus(kDeliveryFailed, msgId);
    zumiLog("Single chat: message " + msgId + " not confirmed in time, failed", 1);
}

void SingleChat::p_MessageDeliveredFailed(std::string msgId) {
    m_pendingIds.erase(msgId);
    m_deliveryTimers.erase(msgId);
    m_model->UpdateMessageStatus(kDeliveryFailed, msgId);
}

void SingleChat::OnMessageAcknowledged(const std::string& msgId) {
    // Also after the delivery timeout: a message the server took late was sent all the same.
    m_pendingIds.erase(msgId);
    m_deliveryTimers.erase(msgId);
    // The pending id and the timer belong to the window that sent the message, so they are cleared
    // in any window. The row lies in the shared model and is updated by the primary alone.
    if (!m_primary) return;
    m_model->UpdateMessageStatus(kDeliveryDelivered, msgId);
    zumiLog("Single chat: message " + msgId + " taken by the server", 2);
}

// Ends the waiting in the same way as the server's acknowledgement and sets the same state.
// Whichever of the two comes first settles the message, and the other one changes nothing more.
void SingleChat::OnMessageDelivered(const std::string& msgId) {
    m_pendingIds.erase(msgId);
    m_deliveryTimers.erase(msgId);
    if (!m_primary) return;
    m_model->UpdateMessageStatus(kDeliveryDelivered, msgId);
    zumiLog("Single chat: message " + msgId + " delivered", 2);
}

// ---- Chat states ----

void SingleChat::inputKeyPressed() {
    if (!m_composingSent) {
        m_composingSent = true;
        p_SendChatState(XMPP::kChatComposing);
    }
    if (!m_typingTimer) {
        QPointer<SingleChat> self(this);
        m_typingTimer = ChatTimers::Current()->Start(kTypingTimeoutMs, [self] {
            if (self) self->p_InputKeyPressedTimeout();
        });
    }
}

void SingleChat::p_InputKeyPressedTimeout() {
    // The timer and the flag are cleared together, so that the next key press begins a new round
    // with both a report and a timer.
    m_typingTimer.reset();
    m_composingSent = false;
    p_SendChatState(XMPP::kChatInactive);
}

void SingleChat::p_UpdateRemoteChatState(int chatState) {
    // Read before the model changes, since a typing row added or removed moves the end of the
    // view. All windows of the peer scroll, not just the primary, because they show the same rows.
    const bool atEnd = p_ViewAtEnd();
    if (m_primary) {
        m_model->UpdateRemoteChatState(m_accountName, chatState);
        zumiLog("Single chat: peer's chat state " + std::to_string(chatState), 2);
    }
    if (atEnd) scrollToBottom();
}

// ---- Received messages ----

void SingleChat::p_AddMessageRow(const UIDBare& sender, const std::string& text, const std::string& msgId,
                                 const QDateTime& time, int status, bool priority, int alertInterval,
                                 const QDateTime& alertExpiry, const XMPP::ChatMessageMarkup* styling) {
    // An empty text gives neither a row nor links, whether it was sent or received.
    if (text.empty()) return;
    p_ShareLinks(text, time);
    MessageContent content;
    // A null pointer means a plain row. The styling is copied into the content, as the caller's
    // object may last no longer than the call.
    if (styling)
        content = StyledTextContent{text, *styling};
    else
        content = TextContent{text};
    PriorityInfo info;
    info.bPriority = priority;
    info.alertInterval = alertInterval;
    info.alertExpireTime = alertExpiry;
    m_model->InsertOrUpdateMessage(sender, &content, msgId, time, status, info, false);
}

void SingleChat::p_ShareLinks(const std::string& text, const QDateTime& time) {
    const QList<ChatSharedContentItem> links = makeLinkItems(text, time);
    // A text without links leaves the shared lists untouched.
    if (!links.isEmpty()) m_actions->PrependSharedItems({links.begin(), links.end()});
}

void SingleChat::ReceiveMessage(const std::string& text, const std::string& msgId, const QDateTime& time, bool carbon,
                                const PriorityInfo& priority, const XMPP::ChatMessageMarkup* styling) {
    // Each window keeps its own shared-content lists; only the primary one adds the row.
    if (!m_primary) {
        p_ShareLinks(text, time);
        return;
    }
    // A carbon is a message we sent from another client, so its row is ours and not the peer's. It
    // is given the delivered state at once, and no timer waits for it.
    p_AddMessageRow(carbon ? GetMyUIDBare() : m_peer, text, msgId, time, kDeliveryDelivered, priority.bPriority,
                    priority.alertInterval, priority.alertExpireTime, styling);
    zumiLog("Single chat: received message " + msgId + " shown", 2);
    if (priority.bPriority) p_UpdatePriorityMessageList();
    // A message has arrived, so the peer is no longer composing it: the active state replaces the
    // typing sign.
    p_UpdateRemoteChatState(static_cast<int>(XMPP::kChatActive));
}

void SingleChat::ReceiveSystemMessage(const std::string& text, const std::string& msgId) {
    if (!m_primary) return;
    // A system message that comes again under the same id replaces the earlier row and moves to
    // the present time, so the notice never appears twice.
    const QModelIndex existing = m_model->IndexOfMessage(m_peer, msgId);
    if (existing.isValid()) m_model->removeRow(existing.row());
    m_model->AddSystemMessage(m_peer, text, GetSynchronizedUtcNow(), msgId, messageStyle_t{});
}

void SingleChat::ReceiveFile(const FileMessageData& file, const std::string& msgId, const QDateTime& time,
                             bool carbon) {
    // Comes before the primary test on purpose of order: the shared-content lists belong to each
    // window, while the message row below goes into the shared model and may be added once only.
    m_actions->PrependSharedItems({makeFileItem(file.url, file.fileName, file.fileType, file.fileSize, time)});
    if (!m_primary) return;
    FileContent content;
    content.file = file;
    const MessageContent variant(content);
    m_model->InsertOrUpdateMessage(carbon ? GetMyUIDBare() : m_peer, &variant, msgId, time, kDeliveryDelivered,
                                   PriorityInfo{}, false);
    p_UpdateRemoteChatState(static_cast<int>(XMPP::kChatActive));
}

void SingleChat::ReceiveImage(const std::string& url, const std::string& msgId, const QDateTime& time, bool carbon) {
    // The picture enters this window's media list even if the window is not primary and leaves the
    // message row to another one.
    m_actions->PrependSharedItems({makeMediaItem(url, time)});
    if (!m_primary) return;
    ImageContent content;
    content.url = url;
    const MessageContent variant(content);
    m_model->InsertOrUpdateMessage(carbon ? GetMyUIDBare() : m_peer, &variant, msgId, time, kDeliveryDelivered,
                                   PriorityInfo{}, false);
    p_UpdateRemoteChatState(static_cast<int>(XMPP::kChatActive));
}
