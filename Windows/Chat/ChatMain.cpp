/*
 * Builds the chats page and drives it: a left column of chat lists with a search box, beside one
 * conversation widget at a time. Core events arrive through ChatsHub, pass the pane's own signals
 * and end in slots that update rows in recentModel_, sound alerts and draw attention. A chat opens
 * through the list: SelectChat marks a row, the selection change opens the chat a turn of the
 * event loop later, and p_SetActiveChatWidget swaps the widgets. docked_ keeps the conversation
 * widgets by chat key for reuse, active_ is the one shown, and env_ supplies clocks, sounds and
 * calls to the core.
 */
#include "Windows/Chat/chat_widget/incallchat/InCallChat.h"
#include "Windows/Chat/ChatMain.h"
#include "Windows/Chat/ChatEventVisitor.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QMovie>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QStyleHints>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>
#include <gloox/jid.h>

#include <algorithm>
#include <climits>
#include <list>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "Platform/Clock.h"
#include "Platform/Idle.h"
#include "Platform/SystemInfo.h"
#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiLog.h"
#include "UIAbstraction/zumiUI.h"
#include "Tools/Events/ZumiCallbackEvent.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUIAlerts.h"
#include "UIAbstraction/zumiUIStatics.h"
#include "Windows/Chat/ChatsHub.h"
#include "Windows/Chat/group_chats/ChatListView.h"
#include "Windows/Chat/group_chats/GroupChatListModel.h"
#include "Windows/Chat/group_chats/MergedRecentAndContactsTree.h"
#include "Windows/Chat/MUCChatMemberListModel.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/Chat/recent_chats/RecentChatListModel.h"
#include "Windows/Chat/recent_chats/RecentChatListView.h"
#include "Windows/Chat/recent_chats/RecentChatSortFilterModel.h"
#include "Windows/Chat/chat_widget/ChatWidget.h"
#include "Windows/Chat/chat_widget/groupchat/NewGroupSelectParticipants.h"
#include "Windows/Chat/chat_widget/singlechat/SingleChat.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/ScreenPlacement.h"
#include "Windows/login/Welcome/WelcomeEvents.h"
#include "Windows/login/Welcome/WelcomeStateMachine.h"
#include "Windows/main/SidebarItemType.h"
#include "Windows/main/ZumiMainWindow.h"
#include "Windows/main/ZumiShortcuts.h"
#include "Windows/main/ZumiSystemTray.h"

namespace {

// The client's own language tables translate the pane's texts (Qt's translator holds none).
QString ChatPaneText(const char* text, const char* comment = "") { return QString::fromStdString(::tr(text, comment)); }

// Fills a header with a button, a loading cell and a centred title. It returns the title label and
// hands the animation label back through anim, which must point to a valid pointer. The button has
// to be a child of header already or it is moved there by the layout.
QLabel* ChatMainHeaderRow(QWidget* header, QPushButton* button, QLabel** anim, const QString& title,
                          const char* animName, const char* labelName) {
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(button);
    row->addStretch();
    // The loading label sits in its own cell of fixed width. p_ShowLoading hides the label, not
    // the cell, so the title does not jump sideways when the animation comes and goes.
    auto* loading = new QWidget(header);
    loading->setFixedWidth(30);
    auto* loadingLayout = new QHBoxLayout(loading);
    loadingLayout->setContentsMargins(0, 0, 0, 0);
    *anim = new QLabel(loading);
    (*anim)->setObjectName(animName);
    (*anim)->setMinimumWidth(30);
    loadingLayout->addWidget(*anim, 0, Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(loading);
    auto* label = new QLabel(title, header);
    label->setObjectName(labelName);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet("font-size: 11pt; font-weight: bold");
    row->addWidget(label);
    // Balances the 30 pixels of the loading cell on the other side of the title. With equal
    // stretches beyond both, the title stays in the middle of the room to the right of the button.
    row->addSpacing(30);
    row->addStretch();
    return label;
}

// Makes the button without giving it a place: the caller adds it to a layout, by way of
// ChatMainHeaderRow or directly. The parent owns it.
QPushButton* ChatMainFlatButton(QWidget* parent, const char* name, const char* icon) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setIcon(QIcon(icon));
    button->setFlat(true);
    return button;
}

// Tells whether the widget or one of its ancestors is a T. The walk starts with the widget itself,
// and a null widget gives false, so the result of childAt can be passed in unchecked. A subclass
// of T counts too.
template <class T>
bool ChatMainIsOrInside(QWidget* widget) {
    for (; widget; widget = widget->parentWidget())
        if (qobject_cast<T*>(widget)) return true;
    return false;
}

}  // namespace

// Creates the widgets and stores plain pointers to them; Qt's parent and child tree owns them. It
// must run once, before other code touches ui_. The texts set here are first values:
// RetranslateTexts replaces the labels' and the search box's, and p_OnBtnShowBy those of the three
// actions.
void Ui_ChatMain::setupUi(QWidget* pane) {
    actionShowGroups = new QAction(QObject::tr("Groups"), pane);
    actionShowGroups->setObjectName("actionShowGroups");
    actionShowGroups->setToolTip(QObject::tr("Show Groups"));
    actionShowArchivedChats = new QAction(QObject::tr("Archived chats"), pane);
    actionShowArchivedChats->setObjectName("actionShowArchivedChats");
    actionShowArchivedChats->setToolTip(QObject::tr("Show Archived Chats"));
    actionManageGroupChats = new QAction(QObject::tr("Manage Group Chats"), pane);
    actionManageGroupChats->setObjectName("actionManageGroupChats");
    actionManageGroupChats->setToolTip(QObject::tr("Manage Group Chats"));

    horizontalLayout = new QHBoxLayout(pane);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    horizontalLayout->setSpacing(0);
    splitter = new QSplitter(Qt::Horizontal, pane);
    splitter->setObjectName("splitter");
    splitter->setHandleWidth(0);
    // Neither half can be dragged down to nothing, so the minimum widths of the two columns hold.
    // Without this a drag could hide the lists or the conversation.
    splitter->setChildrenCollapsible(false);
    splitter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    horizontalLayout->addWidget(splitter);

    leftColumn = new QWidget(splitter);
    leftColumn->setObjectName("leftColumn");
    leftColumn->setMinimumWidth(260);
    // The selector names this one widget. A rule without it would give the border to the child
    // widgets as well. The right margin of 1 set on the layout below keeps the children off that
    // one-pixel line.
    leftColumn->setStyleSheet("#leftColumn { border-right: 1px solid #E3E3E3; background: transparent; }");
    verticalLayout = new QVBoxLayout(leftColumn);
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 1, 0);

    chatHeader = new QWidget(leftColumn);
    chatHeader->setObjectName("chatHeader");
    chatHeader->setFixedHeight(49);
    auto* headerRow = new QHBoxLayout(chatHeader);
    headerRow->setContentsMargins(0, 0, 0, 0);
    allChatsHeader = new QWidget(chatHeader);
    allChatsHeader->setObjectName("allChatsHeader");
    btnShowBy = ChatMainFlatButton(allChatsHeader, "btnShowBy", ":/images/images/menu.svg");
    labChatsHeader = ChatMainHeaderRow(allChatsHeader, btnShowBy, &labLoadingAllChatsAnim, QObject::tr("Chats"),
                                       "labLoadingAllChatsAnim", "labChatsHeader");
    archivedHeader = new QWidget(chatHeader);
    archivedHeader->setObjectName("archivedHeader");
    btnBackArchivedChats = ChatMainFlatButton(archivedHeader, "btnBackArchivedChats", ":/images/images/back.svg");
    btnBackArchivedChats->setMaximumWidth(30);
    btnBackArchivedChats->setCursor(Qt::PointingHandCursor);
    labArchivedHeader = ChatMainHeaderRow(archivedHeader, btnBackArchivedChats, &labLoadingArchChatsAnim,
                                          QObject::tr("Archived Chats"), "labLoadingArchChatsAnim",
                                          "labArchivedHeader");
    groupHeader = new QWidget(chatHeader);
    groupHeader->setObjectName("groupHeader");
    btnBackGroup = ChatMainFlatButton(groupHeader, "btnBackGroup", ":/images/images/back.svg");
    btnBackGroup->setMaximumWidth(30);
    btnBackGroup->setCursor(Qt::PointingHandCursor);
    labGroupHeader = ChatMainHeaderRow(groupHeader, btnBackGroup, &labLoadingGroupsAnim, QObject::tr("Groups"),
                                       "labLoadingGroupsAnim", "labGroupHeader");
    btnNewChat = ChatMainFlatButton(chatHeader, "btnNewChat", ":/images/images/new_chat@3x.png");
    // The three headers share one place with equal stretch. SetViewMode shows exactly one of them,
    // which then takes the whole width left of the new-chat button.
    headerRow->addWidget(allChatsHeader, 1);
    headerRow->addWidget(archivedHeader, 1);
    headerRow->addWidget(groupHeader, 1);
    headerRow->addWidget(btnNewChat);
    verticalLayout->addWidget(chatHeader);

    chatSearchBar = new QWidget(leftColumn);
    chatSearchBar->setObjectName("chatSearchBar");
    chatSearchBar->setFixedHeight(40);
    auto* searchRow = new QHBoxLayout(chatSearchBar);
    auto* searchInputContainer = new QWidget(chatSearchBar);
    searchInputContainer->setObjectName("searchInputContainer");
    searchInputContainer->setStyleSheet(
        "#searchInputContainer { background: #FFFFFF; border: 1px solid #F3F3F3; border-radius: 10px; }");
    auto* inputRow = new QHBoxLayout(searchInputContainer);
    inputRow->setContentsMargins(8, 0, 3, 0);
    inputRow->setSpacing(3);
    auto* searchIcon = new QLabel(searchInputContainer);
    searchIcon->setObjectName("searchIcon");
    searchIcon->setPixmap(QPixmap(":/images/images/Search@3x.png"));
    searchIcon->setScaledContents(true);
    searchIcon->setMaximumSize(12, 13);
    inputRow->addWidget(searchIcon);
    searchChatInput = new QLineEdit(searchInputContainer);
    searchChatInput->setObjectName("searchChatInput");
    searchChatInput->setPlaceholderText(QObject::tr("Search..."));
    searchChatInput->setMaxLength(200);
    searchChatInput->setStyleSheet("background: transparent; border: none;");
    inputRow->addWidget(searchChatInput);
    searchRow->addWidget(searchInputContainer);
    verticalLayout->addWidget(chatSearchBar);

    // The three lists below are stacked in the same column and take turns: recent chats first,
    // groups and the merged search tree hidden until SetViewMode or the search shows them. A list
    // added here has to be shown and hidden in both of those methods.
    listRecentChat = new RecentChatListView(leftColumn);
    listRecentChat->setObjectName("listRecentChat");
    listRecentChat->setMinimumWidth(100);
    listRecentChat->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listRecentChat->setFrameShape(QFrame::NoFrame);
    verticalLayout->addWidget(listRecentChat);
    listGroups = new ChatListView(leftColumn);
    listGroups->setObjectName("listGroups");
    listGroups->setFrameShape(QFrame::NoFrame);
    listGroups->hide();
    verticalLayout->addWidget(listGroups);
    listAllChat = new MergedRecentAndContactsTreeView(leftColumn);
    listAllChat->setObjectName("listAllChat");
    listAllChat->setFrameShape(QFrame::NoFrame);
    listAllChat->hide();
    verticalLayout->addWidget(listAllChat);
    labNoMatchFound = new QLabel(QObject::tr("No matching chat"), leftColumn);
    labNoMatchFound->setObjectName("labNoMatchFound");
    labNoMatchFound->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    labNoMatchFound->setWordWrap(true);
    labNoMatchFound->setMargin(12);
    labNoMatchFound->hide();
    verticalLayout->addWidget(labNoMatchFound);

    auto* searchContactSection = new QWidget(leftColumn);
    searchContactSection->setObjectName("searchContactSection");
    auto* sectionLayout = new QVBoxLayout(searchContactSection);
    panelSearchNotFound = new QWidget(searchContactSection);
    panelSearchNotFound->setObjectName("panelSearchNotFound");
    auto* panelLayout = new QVBoxLayout(panelSearchNotFound);
    labSearchString = new QLabel(panelSearchNotFound);
    labSearchString->setObjectName("labSearchString");
    // With Qt's automatic text format a string that looks like markup would be rendered as rich
    // text. Plain text shows its characters as they are.
    labSearchString->setTextFormat(Qt::PlainText);
    labSearchString->setAlignment(Qt::AlignCenter);
    labSearchString->setWordWrap(true);
    labSearchString->setTextInteractionFlags(Qt::NoTextInteraction);
    panelLayout->addWidget(labSearchString);
    labNotInContacts = new QLabel(QObject::tr("is not in your Contacts"), panelSearchNotFound);
    labNotInContacts->setObjectName("labNotInContacts");
    labNotInContacts->setAlignment(Qt::AlignCenter);
    labNotInContacts->setWordWrap(true);
    labNotInContacts->setTextInteractionFlags(Qt::NoTextInteraction);
    panelLayout->addWidget(labNotInContacts);
    btnFindPerson = new QPushButton(QObject::tr("Find this Person"), panelSearchNotFound);
    btnFindPerson->setObjectName("btnFindPerson");
    QFont findFont = btnFindPerson->font();
    findFont.setBold(true);
    btnFindPerson->setFont(findFont);
    // A widget's own style sheet wins over its ancestors' where they conflict. The panel's sheet
    // below gives shape, padding and a green fallback, while these rules replace the colours once
    // the theme property is lightBlue or darkBlue. With another theme value the green stays.
    btnFindPerson->setStyleSheet(
        "QPushButton[theme=\"lightBlue\"] { background: #155197; color: white; }"
        "QPushButton[theme=\"lightBlue\"]:hover { background: #2477BD; }"
        "QPushButton[theme=\"lightBlue\"]:pressed { background: #DDE8F4; }"
        "QPushButton[theme=\"darkBlue\"] { background: #2477BD; color: white; }"
        "QPushButton[theme=\"darkBlue\"]:hover { background: #155197; }"
        "QPushButton[theme=\"darkBlue\"]:pressed { background: #DDE8F4; }"
        "QPushButton:disabled { background: #AAAAAA; }");
    panelLayout->addWidget(btnFindPerson, 0, Qt::AlignHCenter);
    panelSearchNotFound->setStyleSheet(
        "QPushButton { background: #70953C; color: white; font-weight: bold; border: none; border-radius: 8px; "
        "padding: 6px 20px; }"
        "QPushButton:hover { background: #84AD47; } QPushButton:disabled { background: #CCCCCC; }");
    panelSearchNotFound->hide();
    sectionLayout->addWidget(panelSearchNotFound);
    verticalLayout->addWidget(searchContactSection);

    chatWidgetParent = new QWidget(splitter);
    chatWidgetParent->setObjectName("chatWidgetParent");
    chatWidgetParent->setMinimumWidth(100);
    chatWidgetParentLayout = new QHBoxLayout(chatWidgetParent);
    chatWidgetParentLayout->setContentsMargins(0, 0, 0, 0);
    // Both widgets were made as children of the splitter; adding them again fixes their order. The
    // left column must be index 0 and the conversation side index 1, as setSizes and
    // setStretchFactor address them by position.
    splitter->addWidget(leftColumn);
    splitter->addWidget(chatWidgetParent);
    pane->setStyleSheet("ChatMain { background: #FBFBFB; } ChatMain[theme=\"darkBlue\"] { background: #303030; }");
}

// The group chat part of the environment (ChatMainGroups.cpp).
void SetGroupChatDefaults(ChatPaneEnvironment& env);

// Fills the pane's links to clocks, sounds, the desktop and the core with the real ones. The pane
// calls the entries set here without asking whether they are empty, unlike findPerson, so an
// environment put in place of this one has to fill them too.
ChatPaneEnvironment ChatPaneEnvironment::Defaults() {
    ChatPaneEnvironment env;
    // Two clocks serve different ends. This one measures spacing, such as that of sounds and
    // double clicks, and as a 32-bit count of milliseconds it wraps after about 49.7 days, so
    // ticks are to be subtracted, not compared by size. nowMs is the synchronized wall clock, in
    // the same terms as the UTC expiry times of priority messages.
    env.tick = [] { return zplat::MonotonicMs32(); };
    env.idleMs = [] { return zplat::IdleMs(); };
    env.nowMs = [] { return static_cast<int64_t>(XMPP::GetSynchronizedTimeMs()); };
    env.playAlert = [](int type) { zumiUI::PlayAlert(type, -1); };
    env.flash = [](QWidget* pane) { QApplication::alert(pane, 0); };
    env.balloon = [](const UIDBare& user) {
        auto tray = ZumiSystemTray::Instance();
        if (!tray) return;
        const std::string account = user.account_name();
        tray->ShowChatBalloon(account, GetUserDisplayName(account, user.IsSameUser(UID::myself()), {}));
    };
    // Reads the contact's new priority messages from the database and reduces them to id, alert
    // interval and expiry time. Without a database the result is empty, which the caller treats
    // the same as a contact with no open priority messages.
    env.openPriorityMessages = [](const UIDBare& user) {
        std::vector<ChatAlerts::PriorityAlerts::Open> open;
        auto database = DatabaseService::Instance();
        if (!database) return open;
        std::list<DatabaseService::SingleChatMessage> messages;
        database->GetNewPriorityMessages(messages, user.account_name(), false);
        for (const auto& message : messages) {
            // The priority data may be absent from a message, and the next lines reach through it,
            // so such a message is passed over.
            if (!message.Priority) continue;
            open.push_back({message.SenderMessageId, message.Priority->AlertInterval,
                            message.Priority->AlertExpireUTCTime});
        }
        return open;
    };
    env.mayBringToFront = [] {
        // While a welcome state machine exists, the user has to be signed in before the window may
        // come forward. With no state machine at all the question does not arise and the meeting
        // check decides alone.
        if (WelcomeStateMachine::Instance() && !WelcomeMachineSignedIn()) return false;
        // A remote observer's meeting windows hold the screen: a chat never comes over them.
        const auto meeting = ZumiService<ZumiMeeting>::Instance();
        return !(meeting && meeting->GetMeetingMode() == 2);
    };
    env.setCurrentChat = [](const std::string& chat, bool isGroup) { XMPP::SetCurrentChat(chat, isGroup); };
    env.setCurrentChatVisible = [](bool visible) { XMPP::SetCurrentChatVisible(visible); };
    SetGroupChatDefaults(env);
    return env;
}

// The order matters. Widgets and models come first, then the pane's own signals, then the hub,
// since a slot may run as soon as the hub is connected and uses the models and timers unchecked.
// The archive reload comes near the end, when its results have somewhere to go.
ChatMain::ChatMain(QWidget* parent) : QWidget(parent), ui_(new Ui_ChatMain), env_(ChatPaneHooks::Get().environment) {
    ui_->setupUi(this);
    setWindowTitle("Chats");

    // Single shot: p_checkPriorityAlert sets the timer for the next due moment each time it learns
    // of one, so nothing polls while no priority message is open.
    priorityTimer_ = new QTimer(this);
    priorityTimer_->setSingleShot(true);
    connect(priorityTimer_, &QTimer::timeout, this, &ChatMain::p_checkPriorityAlert);

    recentModel_ = new RecentChatListModel(this);
    recentProxy_ = new CRecentChatSortFilterModel(this);
    recentProxy_->setDynamicSortFilter(true);
    recentProxy_->setSourceModel(recentModel_);
    // The one call to sort is what makes the dynamic sorting take effect. A proxy that was never
    // sorted keeps the order of its source, whatever setDynamicSortFilter says.
    recentProxy_->sort(0, Qt::AscendingOrder);
    ui_->listRecentChat->setModel(recentProxy_);
    groupModel_ = new GroupChatListModel(this);
    GroupChatListModel::SetPaneModel(groupModel_);
    CChatListSortFilterModel::SetPaneRecentModel(recentModel_);
    // The rows' close button; an in-call or visit chat's row goes with its close.
    RecentChatPaneHooks rowHooks;
    // The row hooks are held outside the pane and may be called after it is gone. The guarded
    // pointer turns null then, and the hooks do nothing or report zero.
    QPointer<ChatMain> self(this);
    rowHooks.closeChat = [self](const ChatItemId_t& chat) {
        if (self) self->CloseChatRow(chat);
    };
    rowHooks.inCallUnreadCount = [self] {
        const InCallChat* chat = self ? self->FindInCallChat() : nullptr;
        return chat ? chat->UnreadCount() : 0;
    };
    // The in-call chat is live while the user is in a meeting that has no chat room of its own.
    rowHooks.inCallActive = [] {
        const auto services = InCallChatServices::Get();
        const bool inMeeting = services.isInMeeting && services.isInMeeting();
        return inMeeting && !(services.meetingChatJid && !services.meetingChatJid().empty());
    };
    SetRecentChatPaneHooks(std::move(rowHooks));
    // Rows reloaded from the archive bring their priority messages along, and their rooms are
    // among the group chats (the server's room list marks the ones the user is in).
    connect(recentModel_, &RecentChatListModel::recentChatsReloaded, this, [this] {
        // RowChats returns a copy of the keys, and the loop needs one: RefreshPriorityAlerts can
        // reach p_checkPriorityAlert, which creates rows in the same model while this loop runs.
        for (const ChatItemId_t& chat : RowChats()) {
            RefreshPriorityAlerts(chat);
            if (chat.type == ChatTypeGroup || chat.type == ChatTypeVisit) groupModel_->AddGroupChat(UIDBare(chat.uid));
        }
        // Completes what p_ChatsSynced put off. If a further reload is still pending the flag
        // stays set and the next reload's end decides, so the first row is picked from the final
        // list.
        if (selectFirstAfterReload_ && !recentModel_->ReloadPending()) {
            selectFirstAfterReload_ = false;
            SelectFirstRecentRow();
        }
    });

    ui_->splitter->setSizes({300, std::max(0, width() - 300)});
    // When the window is resized the extra width goes to the conversation; the left column keeps
    // its size.
    ui_->splitter->setStretchFactor(0, 0);
    ui_->splitter->setStretchFactor(1, 1);

    ChatsHub::RegisterMetaTypes();
    // A queued connection stores its arguments by registered type name, and Qt drops the call with
    // a warning if it does not know the type. These signals cross from core threads to the Qt
    // thread, so their types are registered before the connections are used.
    qRegisterMetaType<XMPP::ChatMessageMarkup>("XMPP::ChatMessageMarkup");
    qRegisterMetaType<ChatType>("ChatType");
    qRegisterMetaType<uint64_t>("uint64_t");

    // The connections below are automatic ones: an emit on the Qt thread runs the slot before it
    // returns, while an emit on another thread queues it. Code that emits these signals must not
    // count on the slot having run.
    connect(this, &ChatMain::SetForegroundSignal, this, &ChatMain::setForeground);
    connect(this, &ChatMain::ShowRecentChatList, this, [this] { SetViewMode(0); });
    connect(this, &ChatMain::OnNewXMPPStream, this, &ChatMain::p_OnNewXMPPStream);
    connect(this, &ChatMain::chatStart, this, &ChatMain::p_oneToOneChatStart);
    connect(this, &ChatMain::messageReceived, this, &ChatMain::p_onReceiveMessage);
    connect(this, &ChatMain::imageReceived, this, &ChatMain::p_onReceiveImage);
    connect(this, &ChatMain::fileReceived, this, &ChatMain::p_onReceiveFile);
    connect(this, &ChatMain::systemmessageReceived, this, &ChatMain::p_onReceiveSystemMessage);
    connect(this, &ChatMain::messageeventReceived, this, &ChatMain::p_onReceiveMessageEvent);
    connect(this, &ChatMain::ReloadRecentChatList, this, &ChatMain::p_ReloadRecentChatList);
    connect(this, &ChatMain::CreateRecentChat, this, [this](ChatItemId_t chat) { recentModel_->CreateRecentChat(chat); });
    connect(this, &ChatMain::UpdateRecentChat, this, &ChatMain::p_UpdateRecentChat);
    connect(this, &ChatMain::UpdateRecentChatIsArchivedSignal, this, &ChatMain::p_UpdateRecentChatIsArchived);
    connect(this, &ChatMain::SetRecentChatSelected, this,
            [this](ChatItemId_t chat) { SelectChat(UIDBare(chat.uid), chat.type); });
    connect(this, &ChatMain::UpdateRecentChatUnreadCountSignal, this, &ChatMain::p_UpdateRecentChatUnreadCount);
    connect(this, &ChatMain::CloseConfirmed, this, &ChatMain::p_CloseConfirmed);
    connect(this, &ChatMain::ResyncSingleChatSignal, this, &ChatMain::p_ResyncSingleChat);

    // The selection model belongs to the view and was made by setModel above. Giving the view
    // another model later would bring a new selection model without this connection, and rows
    // would no longer open their chats.
    if (auto* selection = ui_->listRecentChat->selectionModel())
        connect(selection, &QItemSelectionModel::selectionChanged, this, &ChatMain::p_recentChatSelectionChange);
    // A chat the user opens from the list (a press on its row, or Return) takes the keyboard in
    // its compose box, also when it was open already (the selection then does not change). The
    // list swallows the release, so the press is the click. The arrow keys only move the
    // selection: the keyboard stays in the list for the next one.
    connect(ui_->listRecentChat, &QAbstractItemView::pressed, this, [this] { TypeIntoOpenedChat("the list"); });
    connect(ui_->listRecentChat, &QAbstractItemView::activated, this, [this] { TypeIntoOpenedChat("the list"); });
    connect(ui_->searchChatInput, &QLineEdit::textChanged, this, &ChatMain::p_SearchChatListTextChanged);
    SetViewMode(0);
    connect(ui_->btnNewChat, &QPushButton::clicked, this, &ChatMain::p_OnBtnStartNewChat);
    connect(ui_->btnShowBy, &QPushButton::clicked, this, &ChatMain::p_OnBtnShowBy);
    connect(ui_->actionShowArchivedChats, &QAction::triggered, this, [this] { SetViewMode(2); });
    connect(ui_->actionShowGroups, &QAction::triggered, this, [this] { SetViewMode(1); });
    connect(ui_->btnBackGroup, &QPushButton::clicked, this, [this] { SetViewMode(0); });
    connect(ui_->btnBackArchivedChats, &QPushButton::clicked, this, [this] { SetViewMode(0); });
    // The typed text as it stands, spaces and all: the dialog searches for what the user sees.
    connect(ui_->btnFindPerson, &QPushButton::clicked, this,
            [this] { ShowAddContactWindow(ui_->searchChatInput->text()); });
    InstallAVSetupShortcut(this);

    // Each arrival restarts this timer, so a burst gives its memory back once, a second after the
    // last message. Arrivals at 0, 600 and 1200 ms lead to one release at 2200 ms.
    arrivalsSettled_.setInterval(1000);
    arrivalsSettled_.setSingleShot(true);
    connect(&arrivalsSettled_, &QTimer::timeout, this, [] { zplat::ReleaseFreedMemory(); });
    // Started by a plain click on the window (see HandleInput) and stopped by the next press. The
    // short wait lets the widget that was clicked handle the release first.
    clickFocusTimer_.setInterval(10);
    clickFocusTimer_.setSingleShot(true);
    connect(&clickFocusTimer_, &QTimer::timeout, this, [this] {
        QWidget* window = this->window();
        // If the window's keyboard is in a text box already it stays there. Otherwise
        // UpdateCurrentChat moves it to the open conversation, provided that the window is still
        // active and the page shown.
        if (qobject_cast<QTextEdit*>(window->focusWidget())) return;
        if (!window->isActiveWindow() || window->isMinimized() || !isVisible()) return;
        UpdateCurrentChat();
    });

    // One movie feeds the three header labels, so they run in step and p_ShowLoading starts and
    // stops them together.
    loading_ = new QMovie(":/loading/images/loading/loading.gif", QByteArray(), this);
    for (QLabel* label : {ui_->labLoadingAllChatsAnim, ui_->labLoadingArchChatsAnim, ui_->labLoadingGroupsAnim})
        label->setMovie(loading_);
    connect(this, &ChatMain::ShowLoading, this, &ChatMain::p_ShowLoading);
    connect(this, &ChatMain::ChatsSynced, this, &ChatMain::p_ChatsSynced);
    p_ShowLoading(false);

    // In a right-to-left layout Qt mirrors AlignRight to the left edge. AlignAbsolute switches the
    // mirroring off, so the text really stands on the right.
    if (layoutDirection() == Qt::RightToLeft) ui_->searchChatInput->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
    // The style sheets pick the pane's background and the find button's colours by theme.
    const QString theme = QString::fromStdString(UIThemeName());
    // Style rules that test a dynamic property are not evaluated again when the property changes.
    // Taking the style off and putting it on again makes the theme rules apply to widgets that
    // were styled before.
    for (QWidget* themed : std::initializer_list<QWidget*>{this, ui_->btnFindPerson}) {
        themed->setProperty("theme", theme);
        themed->style()->unpolish(themed);
        themed->style()->polish(themed);
    }
    RetranslateTexts();
    ConnectHub();
    ConnectGroupHub();
    // The core's chat callbacks reach the hub through the manager while the pane lives; the
    // address book's changes through its view.
    ZumiService<ChatWindowManager>::StartService(static_cast<SingleChatDirectory*>(this));
    // A history that cannot be written (a full disk) is the user's to hear of: the messages
    // stay shown and wait in memory. On the Qt thread, so no archive or network thread waits
    // for the answer.
    MessageArchiveService::SetStoreFailureNotice([] {
        zumiUI::PostToUI([] {
            zplat::MessageBox(zplat::kBoxIconWarning | zplat::kBoxForeground,
                              "Your chat history cannot be saved: the disk is full. New messages still show and are "
                              "saved once there is room again, as long as Zumi stays open.",
                              "Zumi");
        });
    });
    if (const auto manager = ChatWindowManager::Instance())
        if (const auto& view = manager->AddressBookView())
            if (const auto book = CAddressBookModel::Instance()) view->SetModel(book);
    // A pane made after the stream came up has missed its reload.
    if (MessageArchiveService::Instance()) {
        p_ReloadRecentChatList();
        if (const auto manager = ChatWindowManager::Instance()) manager->OnStreamReady();
    }
    // The window's activation and input (the window may change when the pane is re-parented).
    qApp->installEventFilter(this);
}

// Takes the pane out of the places that could still call it: the hub, the mute events, the
// meeting's state callbacks and the chat window manager. This has to happen while the members are
// alive. The child widgets and models go afterwards, in the base class destructor.
ChatMain::~ChatMain() {
    // Nothing from the core reaches a pane that is going.
    ChatsHub::Instance().DetachPane(this);
    if (muteEvents_) muteEvents_->Unsubscribe(this);
    // A negative number means that no meeting callback was registered, as UpdateInCallRow
    // registers it with the first use of the in-call row. The remover is optional, so it is tested
    // before the call.
    if (inCallRowWatch_ >= 0)
        if (const auto remove = InCallChatServices::Get().removeMeetingStateCallback) remove(inCallRowWatch_);
    if (const auto manager = ChatWindowManager::Instance()) manager->StopService();
    // This frees the struct of pointers alone. The widgets it points to are children of the pane
    // and are still there until the QWidget destructor deletes them.
    delete ui_;
}

// Puts the client's own translations in place of the texts from setupUi. The width of the left
// column depends on the header texts, but it is worked out elsewhere, in
// p_CalculateLeftColumnWidth, which runs with each change of view.
void ChatMain::RetranslateTexts() {
    ui_->btnNewChat->setToolTip(ChatPaneText("Start New Chat", "start new chat"));
    ui_->labChatsHeader->setText(ChatPaneText("Chats"));
    ui_->labGroupHeader->setText(ChatPaneText("Groups"));
    ui_->labArchivedHeader->setText(ChatPaneText("Archived Chats", "Archived Chats header of chats tab"));
    ui_->labNoMatchFound->setText(ChatPaneText("No matching chat", "No matching chat result message of chat search"));
    ui_->labNotInContacts->setText(ChatPaneText("is not in your Contacts", "Not in your contacts result message of search"));
    ui_->btnFindPerson->setText(ChatPaneText("Find this Person"));
    ui_->searchChatInput->setPlaceholderText(ChatPaneText("Search..."));
}

// Must run once per pane: the connections are not unique ones, so a second run would handle each
// event twice, with double sounds and double unread counts.
void ChatMain::ConnectHub() {
    ChatsHub& hub = ChatsHub::Instance();
    // Emitted on core threads, these reach the pane's signals queued on the Qt thread, and from
    // there the slots.
    connect(&hub, &ChatsHub::SetForeground, this, &ChatMain::SetForegroundSignal);
    connect(&hub, &ChatsHub::ShowRecentChatList, this, &ChatMain::ShowRecentChatList);
    connect(&hub, &ChatsHub::OnNewXMPPStream, this, &ChatMain::OnNewXMPPStream);
    connect(&hub, &ChatsHub::chatStart, this, &ChatMain::chatStart);
    connect(&hub, &ChatsHub::incallChatStart, this, [this](bool setActive) {
        // Read before UpdateInCallRow makes the chat's own row; after that the count could not be
        // zero and the first chat of an empty list would not be opened.
        const bool hadRows = recentModel_->rowCount() > 0;
        InCallChat* chat = EnsureInCallChat();
        UpdateInCallRow({}, {});
        // The meeting's chat button may be pressed while the main window shows another page.
        showMain();
        if (setActive || !hadRows) {
            // SelectChat marks the row, and the opening that follows from it comes a turn later
            // and is skipped while the search box has the keyboard. Setting the widget directly
            // shows the meeting chat at once in both cases.
            SelectChat(UIDBare(InCallChat::ChatId().uid), ChatTypeInCall);
            p_SetActiveChatWidget(chat);
        }
    });
    // The arrival is noted first, which settles unread counts, sound and row, and then the widget
    // gets the message. Both steps use the one docked in-call widget. Plain text, images and files
    // carry no mentions, so they pass an empty list.
    connect(&hub, &ChatsHub::incallChatReceived, this, [this](std::string from, std::string text, std::string id) {
        NoteInCallChatArrival(from, text, {});
        EnsureInCallChat()->ReceiveMessage(from, text, id);
    });
    connect(&hub, &ChatsHub::incallChatReceivedWithStyling, this,
            [this](std::string from, std::string text, std::string id, XMPP::MessageExtensionStylingData styling) {
                NoteInCallChatArrival(from, text, styling.mentions);
                EnsureInCallChat()->ReceiveStyledMessage(from, text, id, styling);
            });
    connect(&hub, &ChatsHub::incallImageReceived, this, [this](std::string from, std::string url, std::string id) {
        NoteInCallChatArrival(from, ::tr("Image", "chat image"), {});
        EnsureInCallChat()->ReceiveImageMessage(from, url, id);
    });
    connect(&hub, &ChatsHub::incallFileReceived, this, [this](std::string from, FileMessageData file, std::string id) {
        NoteInCallChatArrival(from, "File", {});
        EnsureInCallChat()->ReceiveFileMessage(from, file, id);
    });
    connect(&hub, &ChatsHub::messageReceived, this, &ChatMain::messageReceived);
    connect(&hub, &ChatsHub::imageReceived, this, &ChatMain::imageReceived);
    connect(&hub, &ChatsHub::fileReceived, this, &ChatMain::fileReceived);
    connect(&hub, &ChatsHub::systemmessageReceived, this, &ChatMain::systemmessageReceived);
    connect(&hub, &ChatsHub::messageeventReceived, this, &ChatMain::messageeventReceived);
    connect(&hub, &ChatsHub::ReloadRecentChatList, this, &ChatMain::ReloadRecentChatList);
    connect(&hub, &ChatsHub::CreateRecentChat, this, &ChatMain::CreateRecentChat);
    connect(&hub, &ChatsHub::UpdateRecentChat, this, &ChatMain::UpdateRecentChat);
    // Goes to the model alone. CloseChatRow, which serves the row's close button, also deletes
    // in-call and visit rows and hides the pane once no row is left.
    connect(&hub, &ChatsHub::CloseRecentChat, this, [this](ChatItemId_t chat) { recentModel_->CloseRecentChat(chat); });
    connect(&hub, &ChatsHub::UpdateRecentChatLastMessage, this, &ChatMain::p_UpdateRecentChatLastMessage);
    connect(&hub, &ChatsHub::UpdateRecentChatIsArchived, this, &ChatMain::UpdateRecentChatIsArchivedSignal);
    connect(&hub, &ChatsHub::SetRecentChatSelected, this, &ChatMain::SetRecentChatSelected);
    connect(&hub, &ChatsHub::UpdateRecentChatUnreadCount, this, &ChatMain::UpdateRecentChatUnreadCountSignal);
    connect(&hub, &ChatsHub::UpdateRecentChatUnreadMentionCount, this,
            &ChatMain::p_UpdateRecentChatUnreadMentionCount);
    connect(&hub, &ChatsHub::CloseConfirmed, this, &ChatMain::CloseConfirmed);
    connect(&hub, &ChatsHub::ShowLoading, this, &ChatMain::ShowLoading);
    connect(&hub, &ChatsHub::ChatsSynced, this, &ChatMain::ChatsSynced);
    connect(&hub, &ChatsHub::ResyncSingleChat, this, &ChatMain::ResyncSingleChatSignal);
    // A contact's presence or name shows in its row; a marker or reaction may acknowledge a
    // priority message and changes the row's preview.
    connect(&hub, &ChatsHub::statusChanged, this, [this](UIDBare user, int status) {
        recentModel_->UpdateRecentChat(SingleKey(user));
        // The meeting chat's participants show their presence too.
        if (InCallChat* chat = FindInCallChat()) chat->Members()->SetMemberStatus(user, status);
    });
    connect(&hub, &ChatsHub::displaynameChanged, this,
            [this](UIDBare user, std::string) { recentModel_->UpdateRecentChat(SingleKey(user)); });
    connect(&hub, &ChatsHub::chatMarkerReceived, this, [this](chatMarker_t marker) {
        RefreshPriorityAlerts(marker.chat);
        recentModel_->UpdateRecentChat(marker.chat);
    });
    connect(&hub, &ChatsHub::reactionsReceived, this, [this](reactions_t reactions) {
        RefreshPriorityAlerts(reactions.chat);
        recentModel_->UpdateRecentChat(reactions.chat);
    });
    // The meeting's video cluster hears of unread counts through the hub. Relayed at once: the
    // hub belongs to whichever thread reached it first, often a core thread with no Qt event loop,
    // where a queued relay would wait forever (an event kept per arrival); the hub's listeners
    // get the relayed signal by their own threads' rules.
    connect(this, &ChatMain::OnSetUnreadCount, &hub, &ChatsHub::OnSetUnreadCount, Qt::DirectConnection);
    connect(this, &ChatMain::OnIncrementUnreadCount, &hub, &ChatsHub::OnIncrementUnreadCount, Qt::DirectConnection);
    // The pane is attached once its connections stand. The destructor undoes this with DetachPane.
    hub.AttachPane(this);
}

// Collects the one-to-one widgets of a contact, including those that are docked but hidden.
// Widgets that do not implement the interface are left out. The pointers are borrowed: the widgets
// stay owned by the pane, so they should be used at once and not kept.
std::vector<SingleChatLeadHolder*> ChatMain::OpenSingleChats(const UIDBare& contact) {
    std::vector<SingleChatLeadHolder*> open;
    for (const auto& [chat, widget] : docked_)
        if (chat.type == ChatTypeSingle && UIDBare(chat.uid) == contact)
            if (auto* holder = dynamic_cast<SingleChatLeadHolder*>(widget)) open.push_back(holder);
    return open;
}

// ---- IChatsPage ----

void ChatMain::UpdateRecentChatUnreadCount(const std::string& account, bool isGroup, int count, uint64_t time) {
    // The methods of this section call the slots directly, with no queue in between. They touch
    // widgets and models, so the caller has to be on the Qt thread; other threads go through the
    // hub's signals.
    p_UpdateRecentChatUnreadCount(account, isGroup, count, time);
}

void ChatMain::ResyncSingleChat(const std::string& bareChat) {
    // Splits at the first '@': with it at index 3, the account is characters 0 to 2 and the domain
    // starts at 4. A text without '@' is not a usable address and is ignored without notice.
    const size_t at = bareChat.find('@');
    if (at == std::string::npos) return;
    p_ResyncSingleChat(UIDBare(bareChat.substr(0, at), bareChat.substr(at + 1)));
}

void ChatMain::UpdateRecentChatIsArchived(const std::string& chatId, bool isGroup, bool archived) {
    p_UpdateRecentChatIsArchived(chatId, isGroup, archived);
}

void ChatMain::StartChat(const std::string& bareJid, bool setActive) {
    const size_t at = bareJid.find('@');
    if (at == std::string::npos) return;
    p_oneToOneChatStart(UIDBare(bareJid.substr(0, at), bareJid.substr(at + 1)), setActive);
}

void ChatMain::SetForeground() { setForeground(); }

// A warning raised while the main window was hidden (at sign-in) waits for it to show.
void ChatMain::ShowGroupChatLimitWarning() { p_GroupChatLimitWarning(true, {}, true); }

// ---- Keys ----

ChatItemId_t ChatMain::SingleKey(const UIDBare& user) const { return {UID(user), ChatTypeSingle}; }

// Builds the key under which rows and widgets are found. A person's name gets the user domain. A
// room's gets the conference domain, and the room's kind supplies the type. The suffix is added
// blindly: "team" becomes "team_chat", but "team_chat" would become "team_chat_chat", so the
// caller must know which form it holds. The archive update passes the short form, the unread count
// the full one.
ChatItemId_t ChatMain::KeyFromName(const std::string& zumiid, bool isGroupChat, bool addRoomSuffix) const {
    if (!isGroupChat) return {UID(zumiid, GetDefaultUserDomain()), ChatTypeSingle};
    const UID room(addRoomSuffix ? zumiid + "_chat" : zumiid, GetDefaultConferenceDomain());
    return {room, static_cast<ChatType>(GetGroupChatRoomKind(room))};
}

bool ChatMain::HasRow(const ChatItemId_t& chat) const { return recentModel_->GetRecentChatItem(chat) != nullptr; }

// Walks the source model, not the sorted proxy, so rows hidden by the search or by the archive
// filter are included. The result is a copy and stays valid when the model changes.
std::vector<ChatItemId_t> ChatMain::RowChats() const {
    std::vector<ChatItemId_t> chats;
    for (int row = 0; row < recentModel_->rowCount(); ++row)
        if (const auto item = recentModel_->index(row, 0).data(RecentChatItemRole).value<recentChatItemInfoPtr_t>())
            chats.push_back(item->Key());
    return chats;
}

// In-call and visit chats lose their row altogether, others are closed through the model alone.
// recentChatClosed comes last, as it counts the rows that remain. The conversation widget in
// docked_ is not touched here.
void ChatMain::CloseChatRow(const ChatItemId_t& chat) {
    recentModel_->CloseRecentChat(chat);
    if (chat.type == ChatTypeInCall || chat.type == ChatTypeVisit) recentModel_->DeleteRecentChat(chat);
    recentChatClosed(UIDBare(chat.uid));
}

// ---- Arrivals ----

bool ChatMain::ReadingChat(const ChatItemId_t& chat) const {
    return active_ && active_->GetChatId() == chat && p_IsChatUIActive();
}

// Handles an arrival in three stages: collect the facts, let PlanSingleChatArrival decide, then
// carry out the steps. The decision depends on the facts alone, so whatever is to influence sound,
// flash, selection or unread count has to be added to them.
void ChatMain::NoteSingleChatArrival(const UIDBare& user, bool carbon, bool priority, uint64_t timeMs) {
    // The sound throttle measures the spacing of arrivals, not how long the row updates take.
    const uint32_t arrivedAt = env_.tick();
    const ChatItemId_t chat = SingleKey(user);
    ChatAlerts::ArrivalFacts facts;
    facts.carbon = carbon;
    facts.priority = priority;
    facts.timeMs = timeMs;
    // These three facts describe the state before the message. They must be read before
    // BringToFront, which may show the pane, and before CreateRecentChat, which adds the row;
    // otherwise the list would not look empty and the chat would not look new.
    facts.listHadRows = recentModel_->rowCount() > 0;
    facts.paneVisible = isVisible();
    facts.chatHadRow = HasRow(chat);
    // The window may come forward before the rest is decided, as it changes what is active.
    if (!carbon) BringToFront();
    facts.chatIsActive = active_ && active_->GetChatId() == chat;
    facts.chatUIActive = p_IsChatUIActive();
    facts.windowInFront = QApplication::activeWindow() == window();
    // Asking the desktop for the idle time is only needed when the chat is in front.
    facts.idleMs = facts.chatIsActive && facts.chatUIActive ? env_.idleMs() : zplat::kIdleUnknown;
    const ChatAlerts::ArrivalSteps steps = ChatAlerts::PlanSingleChatArrival(facts);
    // The row has to exist before SelectChat looks it up and before the unread count is raised on
    // it.
    recentModel_->CreateRecentChat(chat);
    if (steps.prioritySound) PlayChatAlert(true, arrivedAt);
    if (steps.ordinarySound) PlayChatAlert(false, arrivedAt);
    if (steps.flash) env_.flash(this);
    if (steps.select) SelectChat(user);
    if (steps.balloon) env_.balloon(user);
    recentModel_->UpdateRecentChatSoon(chat);
    arrivalsSettled_.start();
    if (steps.countUnread) {
        recentModel_->IncrementUnreadCount(chat, static_cast<int64_t>(timeMs));
        emit OnIncrementUnreadCount(user);
    }
}

InCallChat* ChatMain::EnsureInCallChat() {
    // The one in-call chat: made on its start or on the first meeting message, then kept.
    const ChatItemId_t id = InCallChat::ChatId();
    // The cast is not checked, so whatever is docked under this key has to be an InCallChat.
    // FindInCallChat relies on the same rule.
    if (auto it = docked_.find(id); it != docked_.end()) return static_cast<InCallChat*>(it->second);
    auto* chat = new InCallChat(ui_->chatWidgetParent);
    chat->hide();
    docked_[id] = chat;
    // p_OnNewXMPPStream informs the widgets docked at that moment. One made later has to be told
    // here, or it would not know that the stream is up.
    chat->SetXMPPConnected(xmppConnected_);
    return chat;
}

InCallChat* ChatMain::FindInCallChat() const {
    const auto it = docked_.find(InCallChat::ChatId());
    return it == docked_.end() ? nullptr : static_cast<InCallChat*>(it->second);
}

void ChatMain::UpdateInCallRow(const std::string& from, const std::string& preview) {
    // The in-call chat's row in the recent list: made when the chat starts, and with each
    // message its preview ("Me" or the sender's name, then what came).
    const ChatItemId_t id = InCallChat::ChatId();
    recentModel_->CreateRecentChat(id);
    // The row's icon follows the meeting from its first start on: each change of a
    // participant's state refreshes it on the Qt thread.
    if (const auto add = InCallChatServices::Get().addMeetingStateCallback; add && inCallRowWatch_ < 0) {
        QPointer<RecentChatListModel> model(recentModel_);
        // The callback may come on another thread, so it posts the update to the application
        // object. It holds a guarded pointer to the model, not to the pane, and tests it on the Qt
        // thread, where the model would be deleted. The number returned by add keeps a second
        // registration away and lets the destructor remove this one.
        inCallRowWatch_ = add([model](const UIDBare&, int) {
            QCoreApplication* app = QCoreApplication::instance();
            if (!app) return;
            QMetaObject::invokeMethod(
                app, [model] { if (model) model->UpdateRecentChat(InCallChat::ChatId()); }, Qt::QueuedConnection);
        });
    }
    recentModel_->UpdateRecentChat(id);
    // An empty sender means that the chat was just started: the row is made and refreshed, but its
    // preview stays. With a sender the preview reads, for instance, "Me: hello" for the user's own
    // message.
    if (from.empty()) return;
    const UIDBare sender(from, GetDefaultUserDomain());
    const bool mine = sender.IsSameUser(UID::myself());
    const std::string who = mine ? ::tr("Me", "Me") : GetUserDisplayName(sender, false, from);
    recentModel_->UpdateRecentChatLastMessage(id, who + ": " + preview, 0);
}

void ChatMain::NoteInCallChatArrival(const std::string& from, const std::string& preview,
                                     const std::vector<XMPP::ChatMessageMarkup::Mention>& mentions) {
    // The sound throttle measures the spacing of arrivals, not how long the row updates take.
    const uint32_t arrivedAt = env_.tick();
    const ChatItemId_t id = InCallChat::ChatId();
    // The state before the message: whether the list had rows, and below it whether the chats were
    // in front and shown. Later steps change these answers, and the selection at the end and the
    // unread count depend on the earlier ones.
    const bool hadRows = recentModel_->rowCount() > 0;
    InCallChat* chat = EnsureInCallChat();
    // Whether the user has the chats in front, before the window is brought forward.
    const bool windowActive = p_IsChatUIActive();
    const bool paneVisible = isVisible();
    // The meeting's own window is where the user is. This desktop cannot restore a window
    // beneath the one in use without raising it, so a meeting message draws attention only to
    // a main window that is up already, never restoring it over the meeting.
    if (window()->isVisible() && !window()->isMinimized()) BringToFront();
    // Meeting participants go by their account names on the service's own domain; the name is
    // compared as an address (the room may spell it in other letter case), as the row's "Me" is.
    const bool mine = !from.empty() && UIDBare(from, GetDefaultUserDomain()).IsSameUser(UID::myself());
    const bool inFront = windowActive && active_ == chat;
    // The row first: the first message of a meeting may already mention the user.
    recentModel_->CreateRecentChat(id);
    // The user's own messages and those that arrive in the open chat of an active window count as
    // read. For the rest the widget keeps the message count, while mentions are counted on the row
    // in the model.
    if (!mine && !inFront) {
        chat->AddUnread();
        const UIDBare self = GetMyUIDBare();
        // One mention of the user counts once, however many the message holds.
        for (const auto& mention : mentions) {
            // A mention may be a bare account name or a full address. A name without '@' gets the
            // default user domain, an address is parsed, and both are then compared by id with the
            // user's own. If the user's id is not known yet, nothing counts as a mention.
            const UIDBare mentioned = mention.jid.find('@') == std::string::npos
                                          ? UIDBare(mention.jid, GetDefaultUserDomain())
                                          : UIDBare(gloox::JID(mention.jid));
            if (!self.IsNull() && mentioned.id() == self.id()) {
                recentModel_->IncrementUnreadMentionCount(id);
                break;
            }
        }
    }
    UpdateInCallRow(from, preview);
    if (!mine) {
        // The sound is left out only if the chat is in front and the user was active in the last
        // 20 seconds. In front with 5 seconds idle is silent, in front with 30 seconds idle
        // sounds, and a chat that is not in front sounds too, as far as the throttle allows. The
        // idle time is not queried unless the chat is in front.
        if (!(inFront && env_.idleMs() < 20000)) PlayChatAlert(false, arrivedAt);
        if (QApplication::activeWindow() != window()) env_.flash(this);
    }
    // When this is the first row, or the page was not visible, the meeting chat becomes the
    // selected one, so that it is what the user finds on coming to the page.
    if (!hadRows || !paneVisible) SelectChat(UIDBare(id.uid), ChatTypeInCall);
}

// The throttle returns the sound to play, or 0 for none. It is the same throttle that
// p_checkPriorityAlert passes on, so repeated priority alerts and arrivals are weighed against
// each other.
void ChatMain::PlayChatAlert(bool priority, uint32_t tick) {
    if (const int sound = throttle_.Take(priority, tick)) env_.playAlert(sound);
}

void ChatMain::BringToFront() {
    if (!env_.mayBringToFront()) return;
    QWidget* top = window();
    // A hidden page leads to showing the whole window, but not while the application is locked.
    // The minimized state is then removed as a single bit, so a window that was maximized before
    // comes back maximized.
    if (!isVisible() && !gAppLocked.load()) top->show();
    if (top->isMinimized()) top->setWindowState(top->windowState() & ~Qt::WindowMinimized);
    // Up behind the window in use: the desktop is asked to draw attention, the focus stays.
    if (!top->isActiveWindow()) QApplication::alert(top, 0);
}

void ChatMain::ShowAddContactWindow(const QString& text) {
    if (!ZumiPresentOrLogOnce(static_cast<bool>(env_.findPerson), "Chats page: find-people dialog")) return;
    QWidget* dialog = env_.findPerson(this, text);
    if (!dialog) return;
    // Centres the dialog over the window, 50 pixels below its top. For a window at x 100 and 1000
    // wide, a dialog of 400 goes to 100 + 500 - 200 = 400. Near a screen edge the result may lie
    // outside, which EnsureWidgetOnScreen corrects.
    const QRect over = window()->geometry();
    dialog->move(over.left() + over.width() / 2 - dialog->width() / 2, over.top() + 50);
    EnsureWidgetOnScreen(dialog);
}

// Deals with the row, the sound and the priority alerts; the message text is not used here. The
// priority refresh comes after the arrival was noted, so the chat's row exists by the time an
// alert concerns it.
void ChatMain::p_onReceiveMessage(UIDBare userUID, std::string, std::string, QDateTime timestamp, bool carbonMessage,
                                  bool bPriority, int, QDateTime, XMPP::ChatMessageMarkup) {
    zumiLog((ZumiFormat("ChatTab::onReceiveMessage from: %1%") % userUID).str(), 2);
    NoteSingleChatArrival(userUID, carbonMessage, bPriority, static_cast<uint64_t>(timestamp.toMSecsSinceEpoch()));
    if (bPriority) RefreshPriorityAlerts(SingleKey(userUID));
}

void ChatMain::p_onReceiveImage(UIDBare userUID, std::string, std::string, QDateTime timestamp, bool carbonMessage) {
    zumiLog((ZumiFormat("ChatTab::onReceiveImage from: %1%") % userUID).str(), 2);
    NoteSingleChatArrival(userUID, carbonMessage, false, static_cast<uint64_t>(timestamp.toMSecsSinceEpoch()));
}

void ChatMain::p_onReceiveFile(UIDBare userUID, FileMessageData, std::string, QDateTime timestamp,
                               bool carbonMessage) {
    zumiLog((ZumiFormat("ChatTab::onReceiveFile from: %1%") % userUID).str(), 2);
    NoteSingleChatArrival(userUID, carbonMessage, false, static_cast<uint64_t>(timestamp.toMSecsSinceEpoch()));
}

void ChatMain::p_onReceiveSystemMessage(UIDBare userUID, std::string, std::string) {
    zumiLog((ZumiFormat("ChatTab::onReceiveSystemMessage from: %1%") % userUID).str(), 2);
    // System messages bring no time of their own, so 0 is passed. They count as neither a carbon
    // copy nor a priority message.
    NoteSingleChatArrival(userUID, false, false, 0);
}

void ChatMain::p_onReceiveMessageEvent(UIDBare userUID, std::string, int message_event) {
    if (message_event != 64) return;
    RefreshPriorityAlerts(SingleKey(userUID));
    recentModel_->UpdateRecentChat(SingleKey(userUID));
}

// Starts a one-to-one chat, with or without bringing it to the user. A quiet start adds the row
// and selects it only if the list was empty before, which is why the rows are counted first.
void ChatMain::p_oneToOneChatStart(UIDBare uidBare, bool setactive) {
    const bool hadRows = recentModel_->rowCount() > 0;
    recentModel_->CreateRecentChat(SingleKey(uidBare));
    if (setactive) {
        // Back to the view of all chats first: SelectChat finds the row through the filtered
        // proxy, and the filter of another view could leave it out.
        SetViewMode(0);
        showMain();
        SelectChat(uidBare);
        // The contacts page, a notification, the search or a link opened it for the user to write.
        TypeIntoOpenedChat("a start");
    } else if (!hadRows) {
        SelectChat(uidBare);
    }
}

// Moves the keyboard to the open conversation once it is there. The text in from is read a turn
// later through the bare pointer, so it must outlive the call; the callers pass string literals.
void ChatMain::TypeIntoOpenedChat(const char* from) {
    // After the selection's own turn (queued before this one), which opens the chat.
    QTimer::singleShot(0, this, [this, from] {
        if (!active_ || !active_->isVisible()) return;
        active_->setFocus(Qt::OtherFocusReason);
        QWidget* focus = window()->focusWidget();
        zumiLog(std::string("Chats page: chat opened from ") + from + ", keyboard in " +
                    (focus ? focus->metaObject()->className() : "nothing"),
                2);
    });
}

// ---- Priority alerts ----

void ChatMain::RefreshPriorityAlerts(const ChatItemId_t& chat) {
    if (!MessageArchiveService::Instance()) return;
    // For rooms and in-call chats the list stays empty and is still handed to Refresh, so these
    // chats have no open priority messages there. Without an archive service nothing is refreshed
    // at all.
    std::vector<ChatAlerts::PriorityAlerts::Open> open;
    if (chat.type == ChatTypeSingle) open = env_.openPriorityMessages(UIDBare(chat.uid));
    // The key is the chat's type and id. p_checkPriorityAlert turns this pair back into a chat
    // key, so both places have to keep the same order.
    priority_.Refresh({chat.type, chat.uid.id()}, open);
    p_checkPriorityAlert();
}

// Asks the tracker which chats are due and which have expired, alerts for the first, refreshes the
// rows of the second and sets the timer for the next check. It runs from the timer and after each
// refresh, so it must cope with having nothing to do.
void ChatMain::p_checkPriorityAlert() {
    const ChatAlerts::PriorityAlerts::Pass pass = priority_.Check(env_.nowMs(), env_.tick(), throttle_);
    for (const auto& key : pass.alert) {
        BringToFront();
        env_.flash(this);
        recentModel_->CreateRecentChat({UID::FromId(key.second), static_cast<ChatType>(key.first)});
        env_.playAlert(ChatAlerts::kPrioritySound);
    }
    // p_UpdateRecentChat comes back to this method through RefreshPriorityAlerts. That inner call
    // works on a pass of its own, and this loop goes on over its local copy.
    for (const auto& key : pass.expired) p_UpdateRecentChat({UID::FromId(key.second), static_cast<ChatType>(key.first)});
    if (pass.nextInMs) {
        priorityTimer_->stop();
        // The wait is cut to what the timer's int can hold, about 24.8 days. A longer wait ends in
        // an early check, which finds nothing due and sets the timer again.
        priorityTimer_->start(static_cast<int>(std::min<int64_t>(*pass.nextInMs, INT32_MAX)));
    }
}

// ---- Rows ----

void ChatMain::p_UpdateRecentChat(ChatItemId_t chatId) {
    recentModel_->UpdateRecentChat(chatId);
    RefreshPriorityAlerts(chatId);
}

void ChatMain::p_UpdateRecentChatIsArchived(std::string zumiid, bool isGroupChat, bool isArchived) {
    const ChatItemId_t chat = KeyFromName(zumiid, isGroupChat, true);
    // A room listed after the rows were read (one of the sign-in's room list that came after the
    // reload): its row comes now, as the next reload would bring it, which may be long in coming.
    // One-to-one chats get theirs from the arrival or the synchronisation that lists them.
    if (isGroupChat && !isArchived && recentModel_->AddListedChat(chat)) return;
    recentModel_->UpdateRecentChatIsArchived(chat, isArchived);
}

void ChatMain::p_UpdateRecentChatUnreadCount(std::string zumiid, bool isGroupChat, int count, uint64_t timestamp) {
    const ChatItemId_t chat = KeyFromName(zumiid, isGroupChat, false);
    recentModel_->UpdateRecentChatUnreadCount(chat, count, static_cast<int64_t>(timestamp));
    emit OnSetUnreadCount(UIDBare(chat.uid), count);
}

void ChatMain::p_UpdateRecentChatLastMessage(ChatItemId_t chatId, ResultChatMessage msg) {
    recentModel_->UpdateRecentChatLastMessage(chatId, BuildLastMessagePreview(msg), msg.UTCTime);
    RefreshPriorityAlerts(chatId);
}

void ChatMain::p_UpdateRecentChatUnreadMentionCount(std::string zumiid, int count) {
    const UID room(zumiid, GetDefaultConferenceDomain());
    recentModel_->UpdateRecentChatUnreadMentionCount({room, static_cast<ChatType>(GetGroupChatRoomKind(room))}, count);
}

void ChatMain::p_ReloadRecentChatList() {
    // With chat sending disabled the list is not read from the archive, so no reload signal
    // follows from here either.
    if (ZumiRuntimeSettings::Instance().disableChatSend.load()) return;
    // The priority messages of each row follow when the rows arrive (recentChatsReloaded).
    recentModel_->ReloadRecentChatList();
}

void ChatMain::p_ResyncSingleChat(UIDBare chatId) {
    // Without a conversation widget the archive alone catches up; a widget opened later loads
    // its history from there.
    const ChatItemId_t chat = SingleKey(chatId);
    // An open conversation reloads what the server has (a hidden one when it is shown next).
    if (const auto it = docked_.find(chat); it != docked_.end()) {
        it->second->OnChatsSynced();
        return;
    }
    auto archive = MessageArchiveService::Instance();
    if (!archive) return;
    // What the archive brought may acknowledge or add waiting-room messages: the clinic
    // dashboard counts again, on the Qt thread (the answer comes on the archive's).
    archive->GetSyncSingleChatMessagesBeforeTimestamp(
        chatId.account_name(),
        [](int32_t, std::list<ResultChatMessage>) {
            QMetaObject::invokeMethod(qApp, [] {
                if (const auto resynced = ChatClinicHooks::Get().singleChatResynced) resynced();
            });
        },
        [](int32_t, const std::string&) {}, 0);
}

// ---- Opening and selection ----

void ChatMain::SelectChat(const UIDBare& id, ChatType type) {
    // Marks the row and no more: the chat opens when the selection change is handled in a later
    // turn, so active_ is still the former conversation on return. If the row is selected already
    // there is no change and nothing opens again.
    const QModelIndex index = recentProxy_->FindChatIndex({UID(id), type});
    ui_->listRecentChat->setCurrentIndex(index);
    ui_->listRecentChat->scrollTo(index, QAbstractItemView::PositionAtTop);
    // While a group search shows rows, the same chat is marked there too, so both lists agree on
    // the selection.
    if (groupsSearch_ && groupsSearch_->rowCount() > 0 && ui_->listGroups->selectionModel())
        ui_->listGroups->selectionModel()->select(FindGroupChatRow(groupsSearch_, id),
                                                  QItemSelectionModel::ClearAndSelect);
}

void ChatMain::p_recentChatSelectionChange() {
    // Put off by one turn, so that a change made of several steps, such as clearing and then
    // selecting, is judged by its outcome. The selection is therefore read inside the lambda and
    // not taken from the signal.
    QTimer::singleShot(0, this, [this] {
        // While the user types a search, the filter and clearSelection change the selection
        // without the user choosing a chat. Without this test the open conversation would be
        // closed or replaced in the middle of typing.
        if (ui_->searchChatInput->hasFocus()) return;
        auto* selection = ui_->listRecentChat->selectionModel();
        const QModelIndexList selected = selection ? selection->selectedIndexes() : QModelIndexList();
        if (selected.isEmpty()) {
            p_SetActiveChatWidget(nullptr);
            return;
        }
        const QModelIndex index = selected.first();
        if (index.isValid()) {
            if (const auto item = index.data(RecentChatItemRole).value<recentChatItemInfoPtr_t>()) {
                recentChatSelected(UIDBare(item->uid), item->type);
                if (p_IsChatUIActive()) p_SetReadingChat(UIDBare(item->uid), item->type);
            }
        }
        ui_->listRecentChat->scrollTo(index);
        // Opening a chat ends the search. If the box held text, clearing it runs
        // p_SearchChatListTextChanged with an empty text, which brings the plain list back.
        ui_->searchChatInput->clear();
    });
}

void ChatMain::recentChatSelected(UIDBare chatId, ChatType chatType) {
    if (chatType < ChatTypeSingle || chatType > ChatTypeVisit) {
        zumiLog("unknown chat id type", 0);
        return;
    }
    // This key serves the archive question below and nothing else. The in-call chat asks with an
    // empty one-to-one key, while OpenChat gets the chat's real type.
    const ChatItemId_t chat =
        chatType == ChatTypeInCall ? ChatItemId_t{UID(), ChatTypeSingle} : ChatItemId_t{UID(chatId), chatType};
    OpenChat({UID(chatId), chatType});
    // Switches to the view that lists the opened chat: the archived chats if its row is archived,
    // the view of all chats otherwise. SetViewMode also brings back the search text kept for that
    // view.
    SetViewMode(recentModel_->IsRecentChatArchived(chat) ? 2 : 0);
}

void ChatMain::OpenChat(const ChatItemId_t& chat) {
    // A room's widget comes with the room's member list and name.
    if (chat.type == ChatTypeGroup || chat.type == ChatTypeVisit) {
        groupModel_->AddGroupChat(UIDBare(chat.uid));
        EnsureRoomWidget(chat);
    }
    // A conversation once made is reused, with its contents and scroll state, as widgets stay
    // docked when they are hidden. For rooms EnsureRoomWidget has had its chance to dock one just
    // before, so the factory is reached if there is still none.
    if (auto it = docked_.find(chat); it != docked_.end()) {
        p_SetActiveChatWidget(it->second);
        return;
    }
    auto create = ChatWidgetFactory::Get().create;
    if (!ZumiPresentOrLogOnce(bool(create), "ChatWidget")) return;
    ChatWidget* widget = create(chat, ui_->chatWidgetParent);
    if (!widget) return;
    widget->hide();
    // Docked under the key that the widget reports, not the one asked for. A widget from the
    // factory has to report the requested key, or the next opening would not find it and would
    // make a second one.
    docked_[widget->GetChatId()] = widget;
    widget->SetXMPPConnected(xmppConnected_);
    // The factory's class is unknown here: connect by name.
    if (widget->metaObject()->indexOfSignal("OnActionArchiveChat()") >= 0)
        connect(widget, SIGNAL(OnActionArchiveChat()), this, SLOT(p_OnWidgetArchived()));
    // Asking for the signal first keeps Qt from printing a connect warning for widget classes that
    // do not have it.
    if (widget->metaObject()->indexOfSignal("OnActionUnArchiveChat()") >= 0)
        connect(widget, SIGNAL(OnActionUnArchiveChat()), this, SLOT(p_OnWidgetUnarchived()));
    p_SetActiveChatWidget(widget);
}

// The row has to be gone from the model before this is called, because the count decides. With no
// row left the page hides, and hideEvent then tells the core that no chat is visible.
void ChatMain::recentChatClosed(UIDBare) {
    if (recentModel_->rowCount() == 0) hide();
}

void ChatMain::p_SetActiveChatWidget(ChatWidget* pWidget) {
    // Choosing the open conversation again changes nothing, not even the keyboard. That is why
    // TypeIntoOpenedChat exists for a press on the row of a chat that is open already.
    if (pWidget == active_) return;
    // Read before the old conversation goes: hiding it moves its keyboard along the window.
    const bool keysInList = window()->focusWidget() == ui_->listRecentChat;
    if (active_) {
        // The old widget leaves the layout and is hidden, but remains a child of the conversation
        // side and stays in docked_. Two widgets in the layout would otherwise share the space.
        ui_->chatWidgetParentLayout->removeWidget(active_);
        active_->hide();
    }
    active_ = pWidget;
    if (active_) {
        ui_->chatWidgetParentLayout->addWidget(active_);
        active_->show();
        // The arrow keys in the list open each row they reach; the next arrow must still move.
        UpdateCurrentChat(!keysInList);
        return;
    }
    // With no conversation the core is told that no chat is current. The call about visibility is
    // made only if the core still takes one to be visible.
    env_.setCurrentChat({}, false);
    if (currentChatVisible_) {
        env_.setCurrentChatVisible(false);
        currentChatVisible_ = false;
    }
}

void ChatMain::UpdateCurrentChat(bool giveKeyboard) {
    // Nothing is reported from a minimized window or a hidden page, since the user cannot be
    // reading there. showEvent calls this method again when the page comes back.
    if (window()->isMinimized() || !isVisible()) return;
    // Visit chats do not take this branch: for them, as for no conversation at all, the core hears
    // an empty name and not visible. The in-call chat is reported as visible under an empty name,
    // and its unread counts are cleared here because the pane keeps them itself.
    if (active_ && active_->GetChatId().type != ChatTypeVisit) {
        const ChatItemId_t chat = active_->GetChatId();
        if (giveKeyboard) active_->autoFocus();
        const bool room = chat.type == ChatTypeGroup;
        // Rooms go by their room name ("team" of "team_chat@conference...").
        env_.setCurrentChat(chat.type == ChatTypeInCall ? std::string()
                            : room                      ? GetAccountNameWithoutChatSuffix(chat.uid)
                                                        : chat.uid.account_name(),
                            room);
        env_.setCurrentChatVisible(true);
        currentChatVisible_ = true;
        if (chat.type == ChatTypeInCall) ClearInCallUnread();
        recentModel_->UpdateRecentChat(chat);
        return;
    }
    env_.setCurrentChat({}, false);
    env_.setCurrentChatVisible(false);
    currentChatVisible_ = false;
}

bool ChatMain::p_IsChatUIActive() const {
    const QWidget* top = window();
    return top->isActiveWindow() && !top->isMinimized() && isVisible();
}

bool ChatMain::p_IsChatUIVisible() const { return !window()->isMinimized() && isVisible(); }

// Tells the core that the user is reading this chat now. HandleInput calls it for keys and for
// clicks in the conversation, so unlike UpdateCurrentChat it leaves the keyboard where it is.
// Types outside the known range are ignored, and an in-call chat counts only while its widget
// exists.
void ChatMain::p_SetReadingChat(UIDBare chatId, ChatType chatType) {
    if (!MessageArchiveService::Instance()) return;
    if (chatType < ChatTypeSingle || chatType > ChatTypeVisit) return;
    const ChatItemId_t chat{UID(chatId), chatType};
    if (chatType == ChatTypeInCall) {
        if (!docked_.count(chat)) return;
        env_.setCurrentChat({}, false);
    } else {
        env_.setCurrentChat(chatType == ChatTypeSingle ? chatId.account_name() : GetAccountNameWithoutChatSuffix(UID(chatId)),
                            chatType != ChatTypeSingle);
    }
    env_.setCurrentChatVisible(true);
    currentChatVisible_ = true;
    if (chatType == ChatTypeInCall) ClearInCallUnread();
    recentModel_->UpdateRecentChat(chat);
}

void ChatMain::ClearInCallUnread() {
    // The two counts live in different places: unread messages in the widget, which may not exist,
    // and unread mentions on the row. Both have to be cleared together, or the row would keep a
    // mark for a chat that was read.
    if (InCallChat* chat = FindInCallChat()) chat->ClearUnread();
    recentModel_->UpdateRecentChatUnreadMentionCount(InCallChat::ChatId(), 0);
}

void ChatMain::p_ClearReadingChat() {
    // Called for each activation or minimizing event that ends the reading, so the flag keeps
    // repeated calls from the core. The name of the current chat is left as it is; the next key or
    // click in the conversation makes it visible again.
    if (!currentChatVisible_) return;
    env_.setCurrentChatVisible(false);
    currentChatVisible_ = false;
}

// ---- View modes and search ----

void ChatMain::SetViewMode(int mode) {
    // Mode 0 lists all chats, 1 the groups, 2 the archived chats. The mode is used as an index
    // unchecked, so no other value may be passed. It must be stored before the search box is
    // filled below, because the box's signal files the text under viewMode_.
    viewMode_ = mode;
    // A copy, as setting the search box below runs p_SearchChatListTextChanged, which writes to
    // this same entry.
    const QString text = searchTexts_[mode];
    ui_->labNoMatchFound->hide();
    ui_->allChatsHeader->setVisible(mode == 0);
    ui_->groupHeader->setVisible(mode == 1);
    ui_->archivedHeader->setVisible(mode == 2);
    if (mode == 0) {
        // The merged tree shows in place of the recent list only if this view has a search text
        // and the tree was built. Otherwise the recent list serves, filtered by the same text.
        const bool merged = !text.isEmpty() && mergedTree_;
        ui_->listRecentChat->setVisible(!merged);
        ui_->listGroups->hide();
        ui_->listAllChat->setVisible(merged);
        if (contactsSearch_) contactsSearch_->SetSearchText(text);
        if (groupsSearch_) {
            groupsSearch_->SetSearchText(text);
            // Rooms with a recent-chat row are listed under "Recent Chats" already.
            groupsSearch_->SetHideRecentChats(true);
        }
    } else {
        ui_->listRecentChat->setVisible(mode == 2);
        ui_->listGroups->setVisible(mode == 1);
        ui_->listAllChat->hide();
        EnsureSearchModels();
        if (groupsSearch_) {
            if (mode == 1) {
                groupsSearch_->SetShowKinds(1);
                groupsSearch_->SetSearchText(text);
            }
            groupsSearch_->SetHideRecentChats(false);
        }
    }
    // showArchived is a plain field, so the proxy does not notice a change and has to be told to
    // filter again. Doing so only on a real change spares a full pass over the rows.
    if (recentProxy_->showArchived != (mode == 2)) {
        recentProxy_->showArchived = mode == 2;
        recentProxy_->invalidate();
    }
    // The recent list is hidden in the groups view, so its filter is emptied there and the group
    // search text does not carry over to it.
    recentProxy_->SetFilterText(mode == 1 ? QString() : text);
    if (ui_->searchChatInput->text() != text) ui_->searchChatInput->setText(text);
    if (mode != 0) QTimer::singleShot(0, this, [this] { CheckGroupsEmptyResult(); });
    p_CalculateLeftColumnWidth();
}

void ChatMain::p_SearchChatListTextChanged(const QString& text) {
    // Spaces around the text do not count: " ann " searches for "ann", and a box with nothing but
    // spaces is the same as an empty one.
    const QString trimmed = text.trimmed();
    const bool wasEmpty = searchTexts_[viewMode_].isEmpty();
    searchText_ = trimmed;
    searchTexts_[viewMode_] = trimmed;
    // The first character of a search remembers the current chat, so that its row can be marked
    // again when the search ends. Later characters leave the remembered chat alone, as the filter
    // may have moved the current row by then. wasEmpty therefore has to be read before the new
    // text is stored.
    if (!trimmed.isEmpty() && wasEmpty) {
        savedRecentChat_.reset();
        const QModelIndex current = ui_->listRecentChat->currentIndex();
        if (const auto item = current.data(RecentChatItemRole).value<recentChatItemInfoPtr_t>())
            savedRecentChat_ = ChatItemId_t{item->uid, item->type};
        // This also triggers the selection slot, but the search box has the keyboard while the
        // user types, so the open conversation stays.
        ui_->listRecentChat->clearSelection();
    }
    if (viewMode_ == 1) {
        ui_->listRecentChat->hide();
        ui_->listGroups->show();
        ui_->listAllChat->hide();
        ui_->labNoMatchFound->hide();
        ui_->panelSearchNotFound->hide();
        if (!trimmed.isEmpty()) EnsureSearchModels();
        if (groupsSearch_) groupsSearch_->SetSearchText(trimmed);
        if (!trimmed.isEmpty()) QTimer::singleShot(0, this, [this] { CheckGroupsEmptyResult(); });
        return;
    }
    if (viewMode_ == 2) {
        // The archived view filters its own list in place; the other panels and the merged tree
        // take no part in it.
        recentProxy_->SetFilterText(trimmed);
        return;
    }
    if (!trimmed.isEmpty()) {
        ui_->listRecentChat->hide();
        ui_->listGroups->hide();
        ui_->labNoMatchFound->hide();
        ui_->panelSearchNotFound->hide();
        EnsureSearchModels();
        // Without the contacts list (no main window yet) the recent list filters itself.
        ui_->listAllChat->setVisible(mergedTree_ != nullptr);
        ui_->listRecentChat->setVisible(mergedTree_ == nullptr);
        if (contactsSearch_) contactsSearch_->SetSearchText(trimmed);
        if (groupsSearch_) groupsSearch_->SetSearchText(trimmed);
        recentProxy_->SetFilterText(trimmed);
        // The check for an empty result runs a turn later, after the models have taken in the
        // filter texts set here.
        QTimer::singleShot(0, this, [this] { CheckMergedEmptyResult(); });
        return;
    }
    ui_->listRecentChat->show();
    ui_->listGroups->hide();
    ui_->listAllChat->hide();
    ui_->listAllChat->scrollToTop();
    ui_->labNoMatchFound->hide();
    ui_->panelSearchNotFound->hide();
    recentProxy_->SetFilterText(QString());
    ui_->listGroups->scrollToTop();
    // The row of the chat that was current before the search is marked again, unless another
    // conversation was opened meanwhile: while the filter hid that row the list moved its
    // current row to a neighbour, which must not stay marked beside the open conversation.
    if (savedRecentChat_) {
        const ChatItemId_t chat = *savedRecentChat_;
        const QModelIndex index = recentProxy_->FindChatIndex(chat);
        // With no conversation open the old row may be marked again, and likewise if the open one
        // is the remembered chat. If another was opened during the search, marking the old row
        // would lead the selection slot to open the wrong chat.
        const bool stillOpen = !active_ || active_->GetChatId() == chat;
        if (index.isValid() && stillOpen) ui_->listRecentChat->setCurrentIndex(index);
    }
}

void ChatMain::p_OnBtnShowBy() {
    // A new menu is made for each press and deletes itself on closing. The actions belong to the
    // pane, so they survive the menu, and their texts are translated here as RetranslateTexts
    // leaves them out. popup returns at once and does not wait for a choice.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(qApp->styleSheet());
    ui_->actionShowGroups->setText(ChatPaneText("Groups"));
    ui_->actionShowArchivedChats->setText(ChatPaneText("Archived Chats", "Archived Chats header of chats tab"));
    ui_->actionManageGroupChats->setText(ChatPaneText("Manage Group Chats"));
    menu->addAction(ui_->actionShowGroups);
    menu->addAction(ui_->actionShowArchivedChats);
    menu->addSeparator();
    menu->addAction(ui_->actionManageGroupChats);
    QPoint at(0, ui_->btnShowBy->height());
    // In a right-to-left layout the menu's right edge lines up with the button's. A button 30 wide
    // and a menu 180 wide give x = -150.
    if (layoutDirection() == Qt::RightToLeft) at.setX(ui_->btnShowBy->width() - menu->sizeHint().width());
    menu->popup(ui_->btnShowBy->mapToGlobal(at));
}

void ChatMain::p_OnBtnStartNewChat() { newGroupSelectParticipantsWindow(this); }

// Fits the left column to the title of the current view, with 150 pixels for the button, the
// loading cell and the rest. A title of 80 gives a minimum of 230 and a width of 300, one of 200
// gives 350 for both. The sizes are set on each call, so a width the user dragged does not outlast
// a change of view.
void ChatMain::p_CalculateLeftColumnWidth() {
    QLabel* label = viewMode_ == 1 ? ui_->labGroupHeader : viewMode_ == 2 ? ui_->labArchivedHeader : ui_->labChatsHeader;
    const int width = QFontMetrics(ui_->labChatsHeader->font()).horizontalAdvance(label->text());
    label->setMinimumWidth(width);
    ui_->leftColumn->setMinimumWidth(width + 150);
    const int left = std::max(300, width + 150);
    ui_->splitter->setSizes({left, std::max(0, ui_->splitter->width() - left)});
}

// ---- Stream, loading, sync ----

void ChatMain::p_OnNewXMPPStream() {
    // Noted before the early return, since widgets made later take their connection state from
    // this flag.
    xmppConnected_ = true;
    if (gApplicationQuitting || ZumiNetworkManager::IsLoggingOut()) return;
    // Alerts of the former stream are dropped. They are built again from the archive once the
    // reload below ends, when recentChatsReloaded refreshes the rows one by one.
    priorityTimer_->stop();
    priority_.Clear();
    // The new stream joins the rooms again: none counts as joined until it is.
    if (groupModel_) {
        groupModel_->loaded = false;
        groupModel_->ClearJoinedFlags();
    }
    p_ReloadRecentChatList();
    for (auto& [chat, widget] : docked_) widget->SetXMPPConnected(true);
    // Contact requests still waiting for an answer get their rows and their bars back.
    if (const auto book = CAddressBookModel::Instance())
        for (const auto& [key, message] : book->GetSubscriptionRequests()) {
            const ChatItemId_t chat = SingleKey(UIDBare(key.first, key.second));
            recentModel_->UpdateRecentChat(chat);
            if (const auto it = docked_.find(chat); it != docked_.end())
                if (auto* single = qobject_cast<SingleChat*>(it->second)) emit single->OnReceiveAddContactRequest(message);
        }
}

void ChatMain::p_ShowLoading(bool bShow) {
    for (QLabel* label : {ui_->labLoadingAllChatsAnim, ui_->labLoadingArchChatsAnim, ui_->labLoadingGroupsAnim})
        label->setVisible(bShow);
    // Hiding the labels would not be enough: a running movie keeps decoding frames whether or not
    // a label shows them.
    if (bShow)
        loading_->start();
    else
        loading_->stop();
}

void ChatMain::p_ChatsSynced(bool synced) {
    // Conversations reload only if the chats were synced. The first row is selected in either
    // case, so the page does not stay empty when the value is false.
    chatsSynced_ = synced;
    if (synced)
        for (auto& [chat, widget] : docked_) widget->OnChatsSynced();
    // The rows the synchronisation stored are read off this thread: until they are in, the
    // first row may be any chat but the newest.
    if (recentModel_->ReloadPending()) {
        selectFirstAfterReload_ = true;
        return;
    }
    SelectFirstRecentRow();
}

void ChatMain::SelectFirstRecentRow() {
    // The first row, passing over rooms that hold no message yet (the rooms of the sign-in's
    // room list, listed whether their rows came before the synchronisation ended or after):
    // opening one joins it, and there is nothing in it to show.
    QAbstractItemModel* model = ui_->listRecentChat->model();
    // Goes through the list's own model, the sorted and filtered proxy, so the first row is the
    // one the user sees on top. If the list holds nothing but empty rooms, nothing is selected.
    for (int row = 0; model && row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        const auto item = index.data(RecentChatItemRole).value<recentChatItemInfoPtr_t>();
        const bool room = item && (item->type == ChatTypeGroup || item->type == ChatTypeVisit);
        // Both signs have to agree: a room with time 0 and no text is passed over, while one that
        // has a text is taken even without a time. One-to-one and in-call rows are taken as they
        // come.
        if (room && item->lastMessageTime == 0 && item->latestText.empty()) continue;
        ui_->listRecentChat->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
        break;
    }
}

// ---- Main window ----

void ChatMain::showMain() {
    if (WelcomeStateMachine::Instance() && !WelcomeMachineSignedIn()) return;
    if (auto* main = ZumiMainWindow::Current()) emit main->SetSelected(SidebarItemType::Chats);
    // If one of the application's windows is active, the user is working here and the window may
    // take the keyboard. Otherwise it appears without activation, so it does not interrupt typing
    // in another program.
    if (QApplication::activeWindow()) {
        setForeground();
        return;
    }
    QWidget* top = window();
    top->setWindowState(top->windowState() & ~Qt::WindowMinimized);
    // Set for this one show and taken back right after it, so that later shows of the window
    // activate it as usual.
    top->setAttribute(Qt::WA_ShowWithoutActivating, true);
    top->show();
    top->setAttribute(Qt::WA_ShowWithoutActivating, false);
}

// Raises the window and takes the keyboard, unlike BringToFront, which leaves the focus alone.
// Before sign-in the sidebar selection is still changed, so the chats page is the one chosen once
// the window appears, but the window is not raised.
void ChatMain::setForeground() {
    if (auto* main = ZumiMainWindow::Current()) emit main->SetSelected(SidebarItemType::Chats);
    if (WelcomeStateMachine::Instance() && !WelcomeMachineSignedIn()) return;
    QWidget* top = window();
    top->raise();
    top->show();
    top->setWindowState(top->windowState() & ~Qt::WindowMinimized);
    top->activateWindow();
}

// ---- Show, hide, close ----

void ChatMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A confirmation holds for one closing. Once the page is shown again the next close asks anew.
    closeConfirmed_ = false;
    const ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
    // Disabled sending hides both buttons. With chat merely not enabled the menu stays and only
    // the new-chat button goes. The buttons are not shown again here when a setting changes back.
    if (settings.disableChatSend.load()) {
        ui_->btnNewChat->hide();
        ui_->btnShowBy->hide();
    } else if (!settings.chatEnabled.load()) {
        ui_->btnNewChat->hide();
    }
    UpdateCurrentChat();
}

void ChatMain::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Called whatever currentChatVisible_ says, so the core surely knows that nothing is visible
    // after a hide.
    env_.setCurrentChatVisible(false);
    currentChatVisible_ = false;
}

// Closing may take two passes. If a notice is due, the event is refused and the box opens a turn
// later, outside the close event. A Yes there sets closeConfirmed_ and closes again, and that pass
// brings no counts. Accepting hides the page and does not destroy it.
void ChatMain::closeEvent(QCloseEvent* event) {
    std::vector<ChatAlerts::RowCounts> counts;
    // Counted over the source model, so unread messages in archived or filtered rows hold up the
    // closing as well.
    if (!closeConfirmed_)
        for (int row = 0; row < recentModel_->rowCount(); ++row)
            if (const auto item = recentModel_->index(row, 0).data(RecentChatItemRole).value<recentChatItemInfoPtr_t>())
                counts.push_back({item->unreadCount, item->newPriorityCount});
    const ChatAlerts::CloseNotice notice = ChatAlerts::NoticeForClose(closeConfirmed_, counts);
    if (notice == ChatAlerts::CloseNotice::None) {
        p_Cleanup();
        hide();
        event->accept();
        return;
    }
    event->ignore();
    QTimer::singleShot(0, this, [this, notice] { ShowCloseNotice(notice); });
}

void ChatMain::ShowCloseNotice(ChatAlerts::CloseNotice notice) {
    auto* box = new QMessageBox(this);
    box->setObjectName(notice == ChatAlerts::CloseNotice::Priority ? "closePriorityNotice" : "closeUnreadNotice");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(ChatPaneText("Close confirmation"));
    if (notice == ChatAlerts::CloseNotice::Priority) {
        // With unacknowledged priority messages there is an Ok button and no way to go on: the box
        // closes, the page stays, and the next attempt to close is judged afresh.
        box->setText(ChatPaneText("There are unacknowledged priority messages\n Please acknowledge before closing."));
        box->setStandardButtons(QMessageBox::Ok);
    } else {
        box->setText(ChatPaneText("There are unread messages\n Are you sure you want to close the window?"));
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        connect(box, &QMessageBox::finished, this, [this](int result) {
            if (result == QMessageBox::Yes) emit CloseConfirmed();
        });
    }
    // Opens window-modal and returns at once; the answer comes through the finished signal.
    // Dismissing the box without a button does not give Yes, so the page stays open.
    box->open();
}

void ChatMain::p_CloseConfirmed() {
    closeConfirmed_ = true;
    close();
}

void ChatMain::p_Cleanup() { zumiLog("ChatMain::p_Cleanup", 2); }

// ---- Input on the window ----

bool ChatMain::eventFilter(QObject* watched, QEvent* event) {
    // The filter sits on the application, so it sees the events of all its objects and has to stay
    // cheap. It reacts to two of them, the top-level widget and its native window, and passes the
    // rest on. Both are looked up anew for each event, because the pane can move to another
    // window.
    QWidget* top = window();
    if (watched == top) {
        const QEvent::Type type = event->type();
        // Reading ends when the window loses activation, and when it is found minimized on either
        // kind of change. Gaining activation does nothing here; the next key or click marks the
        // chat as read.
        if ((type == QEvent::ActivationChange && !top->isActiveWindow()) ||
            ((type == QEvent::ActivationChange || type == QEvent::WindowStateChange) && top->isMinimized()))
            p_ClearReadingChat();
    }
    // Mouse and keys reach the native window before any widget, once per input.
    if (top->windowHandle() && watched == top->windowHandle()) HandleInput(event);
    return QWidget::eventFilter(watched, event);
}

// Watches the input to mark the open chat as read and to send the keyboard to it after a plain
// click. Press, release and double click share pressPos_, suppressClickFocus_ and
// clickFocusTimer_: the press records, the release decides, and the timer acts.
void ChatMain::HandleInput(QEvent* event) {
    if (!isVisible()) return;
    QWidget* top = window();
    switch (event->type()) {
        case QEvent::KeyPress:
            if (active_) p_SetReadingChat(UIDBare(active_->GetChatId().uid), active_->GetChatId().type);
            break;
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) break;
            // A new press cancels the focus change still waiting from the click before, so the
            // keyboard does not move in the middle of a double click or a drag.
            clickFocusTimer_.stop();
            pressPos_ = top->mapFromGlobal(mouse->globalPosition().toPoint());
            QWidget* under = childAt(mapFrom(top, pressPos_));
            // Only a press in the conversation half marks the chat as read. One in the left column
            // may be about to open another chat, and then the selection slot does the marking.
            if (active_ && under && (under == ui_->chatWidgetParent || ui_->chatWidgetParent->isAncestorOf(under)))
                p_SetReadingChat(UIDBare(active_->GetChatId().uid), active_->GetChatId().type);
            const uint32_t interval = static_cast<uint32_t>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
            // A press soon after a double click belongs to the same burst, and its release must
            // not move the keyboard. With the last double click at tick 4800 and an interval of
            // 400, a press at 5000 is 200 later and counts. doubleClickSeen_ keeps the unset time
            // from being compared.
            if (doubleClickSeen_ && env_.tick() - lastDoubleClick_ < interval) suppressClickFocus_ = true;
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) break;
            // The mark is good for one release and is used up here, so the following plain click
            // works normally.
            if (suppressClickFocus_) {
                suppressClickFocus_ = false;
                break;
            }
            const QPoint at = top->mapFromGlobal(mouse->globalPosition().toPoint());
            QWidget* focus = top->focusWidget();
            if (ChatMainIsOrInside<QLineEdit>(top->childAt(at))) break;
            if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QPushButton*>(focus)) break;
            // Compared for equality, so a focused widget with exactly this policy keeps the
            // keyboard, while one with another policy, such as WheelFocus, passes this test.
            if (focus && focus->focusPolicy() == Qt::StrongFocus) break;
            // A release far from the press ends a drag, such as a text selection, and is no click.
            // With a drag distance of 10, a press at (100, 100) and a release at (108, 105) are 13
            // apart, so the keyboard stays.
            if ((at - pressPos_).manhattanLength() >= QApplication::startDragDistance()) break;
            clickFocusTimer_.start();
            break;
        }
        case QEvent::MouseButtonDblClick:
            lastDoubleClick_ = env_.tick();
            doubleClickSeen_ = true;
            suppressClickFocus_ = true;
            break;
        default: break;
    }
}
