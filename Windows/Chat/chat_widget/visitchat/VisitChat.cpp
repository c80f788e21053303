/*
 * Runs the chat window of one visit room and connects its widgets, message model and action set to
 * a RoomConversation, which is handed history, received rows and sends. The constructor builds the
 * form first, then the model, conversation, pins and actions, since each step uses objects made
 * before it. Archive and upload results come in as signals of the window and reach the
 * conversation or model through its slots. SetGroupChatUIState moves the window between loading,
 * member and no longer member; the input, the menu and the placeholder follow that state. Two
 * flags, one for a leave by the user and one for an ended visit, decide which notice is written
 * and whether joining again is offered.
 */
#include "Windows/Chat/chat_widget/visitchat/VisitChat.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <utility>

#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/Chat/ChatInputBox.h"
#include "Windows/Chat/ChatInputBoxBar.h"
#include "Windows/Chat/ChatInputPreview.h"
#include "Windows/Chat/ChatsHub.h"
#include "Windows/Chat/chat_widget/ChatFileSharePolicy.h"
#include "Windows/Chat/MUCChatMemberListModel.h"
#include "Windows/Chat/chat_display/ChatDisplayBox.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_display/PinnedChatProxyModel.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/Chat/chat_widget/ChatTextHelpers.h"
#include "Windows/Chat/chat_widget/ConversationActions.h"
#include "Windows/Chat/chat_widget/InfoSectionActionItem.h"
#include "Windows/Chat/chat_widget/PinnedMessagesBanner.h"
#include "Windows/Chat/chat_widget/groupchat/GroupRoomCalls.h"
#include "Windows/Chat/chat_widget/groupchat/MUCMemberList.h"
#include "Windows/Chat/chat_widget/groupchat/RoomConversation.h"
#include "Windows/Chat/shared_content/ChatSharedContentView.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/SvgPixmap.h"

namespace {

// Calls the global tr explicitly, because inside a QObject class the unqualified name would find
// QObject::tr instead. The comment argument tells apart equal texts used in different places.
QString VisitTr(const char* key, const char* comment = "") { return QString::fromStdString(::tr(key, comment)); }

// "You joined the chat." and "You left the chat.": the room's own line with the user named.
std::string YouDid(const char* key, const char* comment) {
    // The name is put in by hand: "%1% joined the chat." has the marker at position 0, and
    // replacing its 3 characters with "You" gives "You joined the chat." A translation without the
    // marker is returned unchanged.
    std::string text = ::tr(key, comment);
    if (const size_t at = text.find("%1%"); at != std::string::npos) text.replace(at, 3, ::tr("You", "Reference to local user"));
    return text;
}

// Qt matches style sheet selectors on dynamic properties when a widget is polished, so after
// setProperty a rule such as #labWarning[theme="darkBlue"] takes effect once the widget has been
// unpolished and polished again.
void Repolish(QWidget* w) {
    w->style()->unpolish(w);
    w->style()->polish(w);
}

}  // namespace

void VisitChat::RegisterFactory() {
    // Works on a copy of the registered factory, so whatever else it holds is kept when it is set
    // again with a new create function.
    ChatWidgetFactory factory = ChatWidgetFactory::Get();
    // The previous create function is captured before it is overwritten, which chains the
    // factories: this one takes visit chats with a non-null id and passes the rest on. Without a
    // previous function the result is null.
    factory.create = [other = factory.create](const ChatItemId_t& chat, QWidget* parent) -> ChatWidget* {
        if (chat.type == ChatTypeVisit && !chat.uid.IsNull()) return new VisitChat(UIDBare(chat.uid), parent);
        return other ? other(chat, parent) : nullptr;
    };
    ChatWidgetFactory::Set(std::move(factory));
}

// The random letters become part of each message id made by NewMessageId, so that two windows,
// which both count from their own counter, are unlikely to produce the same id.
VisitChat::VisitChat(const UIDBare& room, QWidget* parent)
    : ChatWidget(parent),
      m_room(room),
      m_roomName(GetAccountNameWithoutChatSuffix(UID(room))),
      m_idPrefix(GenerateRandomLetters()) {
    setObjectName("VisitChat");
    // Signals with these argument types can be delivered through the event queue, and Qt has to
    // know a type by its registered name to copy it there. Registration therefore comes before the
    // connects further down.
    qRegisterMetaType<resultChatMessageList_t>("resultChatMessageList_t");
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<chatMarker_t>("chatMarker_t");
    qRegisterMetaType<reactions_t>("reactions_t");
    // Has to come first: the code below uses the labels, panes, view and input bar that it
    // creates.
    p_BuildForm();
    m_labWarning->setText(VisitTr("Messages can be seen by all participants in this visit."));
    const QString theme = QString::fromStdString(UIThemeName());
    for (QWidget* themed : {m_visitInfoSection, static_cast<QWidget*>(m_labWarning)}) {
        themed->setProperty("theme", theme);
        Repolish(themed);
    }

    SetInputPreview(m_preview);
    setFocusProxy(m_inputBar->inputbox);
    m_model = new ChatMessageListModel(this);
    m_view->setModel(m_model);
    m_conversation = std::make_unique<RoomConversation>(
        m_room, m_roomName, ChatTypeVisit,
        RoomConversation::Texts{"VisitChat", "VisitChat chat loading history for room %1%",
                                "[Visit chat] Got chat history for room: %1% %2%"});
    // The conversation reports a page or an error by emitting signals of this window. With Qt's
    // automatic connections the slots then run in the window's thread, even if the answer came in
    // another one.
    m_conversation->Attach(
        m_model, m_view,
        {this, [this](int32_t id, const resultChatMessageList_t& page) { emit FetchMsgArchiveResultCallback(id, page); },
         [this](int32_t id, const std::string& error) { emit FetchMsgArchiveErrorCallback(id, error); }});
    m_pinnedModel = new PinnedChatProxyModel(this);
    m_pinnedModel->setSourceChatModel(m_model);
    m_banner = new PinnedMessagesBanner(m_leftPane);
    m_banner->SetModel(m_pinnedModel);
    // The banner goes in at index 0, above the warning row that p_BuildForm put first. The cast
    // relies on the left pane having a QVBoxLayout, which p_BuildForm gives it.
    static_cast<QVBoxLayout*>(m_leftPane->layout())->insertWidget(0, m_banner);

    // Neither pane can be dragged down to nothing, and with stretch factors 1 and 0 the extra
    // width of a growing window goes to the conversation, while the right pane keeps its size.
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setCollapsible(1, false);
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 0);
    m_leftPane->setMinimumWidth(250);
    m_rightPane->hide();

    m_inputBar->SetChatSendInterface(this);
    // Needs the pinned model, the banner and the conversation from above, and must come before the
    // first SetGroupChatUIState below: that builds the info menu, whose rows are connected to
    // m_actions.
    p_MountActions();
    ChatInputBox* box = m_inputBar->inputbox;
    // Closing the preview also drops the reply it stood for, so that the next message is not sent
    // as an answer to something no longer displayed.
    connect(m_preview, &ChatInputPreview::OnHide, m_inputBar, [bar = m_inputBar] { bar->ClearReplyMessage(); });
    // When the input box changes height, the message view changes too. A view that stood at its
    // end is scrolled there again; a reader who has scrolled up keeps the position.
    connect(box, &ChatInputBox::heightUpdated, this, [this] {
        const QScrollBar* bar = m_view->verticalScrollBar();
        if (bar->value() == bar->maximum()) m_view->scrollToBottom();
    });
    connect(box, &ChatInputBox::OnInsertFromMimeData, this,
            [this](const QMimeData* data) { AddPreviewsFromMimeData(this, data); });
    connect(this, &VisitChat::SendImageMessage, this, &VisitChat::p_SendImageMessage);
    // Image and file failures share one slot, since both just mark the row of the message id as
    // failed.
    connect(this, &VisitChat::UploadMessageImageFailed, this, &VisitChat::p_UploadMessageFailed);
    connect(this, &VisitChat::SendFileMessage, this, &VisitChat::p_SendFileMessage);
    connect(this, &VisitChat::UploadMessageFileFailed, this, &VisitChat::p_UploadMessageFailed);
    connect(this, &VisitChat::FetchMsgArchiveResultCallback, this, &VisitChat::p_FetchMsgArchiveResultCallbackSlot);
    connect(this, &VisitChat::FetchMsgArchiveErrorCallback, this, &VisitChat::p_FetchMsgArchiveErrorCallbackSlot);
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, &VisitChat::p_OnScrollbarValueChange);
    connect(m_btnShowInfo, &QPushButton::clicked, this, &VisitChat::p_OnBtnShowInfo);

    p_ShowInfoPage();
    p_UpdateTitle();

    m_retryTimer = new QTimer(this);
    // A repeating timer: once started, it calls p_TryToSubscribe at each interval until something
    // stops it.
    m_retryTimer->setSingleShot(false);
    m_retryTimer->setInterval(kRetryMs);
    connect(m_retryTimer, &QTimer::timeout, this, &VisitChat::p_TryToSubscribe);
    // Comes last because it reads the menu section, the input bar and the actions, all of which
    // must exist by now. The window starts disabled until a membership state is set.
    SetGroupChatUIState(Loading);
}

// Detaches while the object is still a whole VisitChat. After this body its members are destroyed,
// and the overrides that receive upload results are gone with it.
VisitChat::~VisitChat() { DetachUploads(); }

// Creates and arranges the widgets without connecting anything; the constructor does that
// afterwards. From top to bottom there are a fixed header, a one-pixel line and the splitter with
// the conversation and the side pane. The object names matter, because the style sheets select by
// them.
void VisitChat::p_BuildForm() {
    auto* main = new QVBoxLayout(this);
    main->setObjectName("verticalLayout_2");
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName("visitChatHeader");
    header->setFixedHeight(48);
    auto* top = new QHBoxLayout(header);
    top->setObjectName("horizontalLayout_2");
    top->setContentsMargins(9, 0, 8, 0);
    // A stack, since the header has two pages: the visit's title made here, and the header for
    // pinned messages that p_MountActions adds.
    m_headerStack = new QStackedWidget(header);
    m_headerStack->setObjectName("headerStack");
    auto* defaultHeader = new QWidget(m_headerStack);
    defaultHeader->setObjectName("defaultHeaderWidget");
    auto* title = new QHBoxLayout(defaultHeader);
    title->setObjectName("horizontalLayout_4");
    title->setContentsMargins(0, 0, 0, 0);
    m_labVisitIcon = new QLabel(defaultHeader);
    m_labVisitIcon->setObjectName("labVisitIcon");
    // The title is a flat button rather than a label, which gives it the hover underline and the
    // pointing hand. It also means that its text follows the mnemonic rules for ampersands;
    // p_UpdateTitle deals with that.
    m_labVisitName = new QPushButton(VisitTr("Visit Name"), defaultHeader);
    m_labVisitName->setObjectName("labVisitName");
    m_labVisitName->setFlat(true);
    m_labVisitName->setMinimumHeight(46);
    m_labVisitName->setCursor(Qt::PointingHandCursor);
    m_labVisitName->setStyleSheet(
        "#labVisitName\n{\ntext-align: left;\nborder:none;\nfont-size: 11pt;\n}\n\n#labVisitName:hover\n{\n"
        "text-decoration:underline;\n}");
    title->addWidget(m_labVisitIcon);
    title->addWidget(m_labVisitName);
    title->addSpacerItem(new QSpacerItem(169, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_headerStack->addWidget(defaultHeader);
    m_btnShowInfo = new QPushButton(header);
    m_btnShowInfo->setObjectName("btnShowInfo");
    m_btnShowInfo->setCheckable(true);
    m_btnShowInfo->setChecked(false);
    m_btnShowInfo->setMaximumSize(34, 30);
    m_btnShowInfo->setStyleSheet(
        "#btnShowInfo { border-image: url(:/images/images/info.svg); }\n#btnShowInfo:hover { background: #D8D8D8; }");
    top->addWidget(m_headerStack, 1);
    top->addWidget(m_btnShowInfo);
    main->addWidget(header);

    auto* line = new QLabel(this);
    line->setObjectName("separatorLine");
    line->setFixedHeight(1);
    line->setStyleSheet("background-color: #E1E3E2;");
    main->addWidget(line);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName("splitter");
    m_splitter->setHandleWidth(1);
    m_splitter->setStyleSheet("QSplitter::handle { background: transparent; border-right: 1px solid #E3E3E3; }");
    m_leftPane = new QWidget(m_splitter);
    m_leftPane->setObjectName("leftPane");
    auto* left = new QVBoxLayout(m_leftPane);
    left->setObjectName("verticalLayout");
    left->setContentsMargins(0, 0, 0, 0);
    auto* warningRow = new QHBoxLayout();
    warningRow->setObjectName("horizontalLayout_3");
    m_labWarning = new QLabel(m_leftPane);
    m_labWarning->setObjectName("labWarning");
    m_labWarning->setWordWrap(true);
    // The second rule depends on the theme property that the constructor sets, after which it
    // polishes the label again.
    m_labWarning->setStyleSheet(
        "#labWarning { background: #eff1f8; border-radius: 5px; padding: 6px; margin: 6px; }\n"
        "#labWarning[theme=\"darkBlue\"] { background: #808080; }");
    warningRow->addWidget(m_labWarning);
    m_view = new ChatDisplayBox(m_leftPane);
    m_view->setObjectName("displaybox");
    m_view->setStyleSheet("background: transparent;");
    m_preview = new ChatInputPreview(m_leftPane);
    m_preview->setObjectName("previewWidget");
    m_preview->setFixedHeight(100);
    m_preview->setStyleSheet("#previewWidget { background: #EBEDEE; }");
    m_inputBar = new ChatInputBoxBar(m_leftPane);
    m_inputBar->setObjectName("chatInputBoxBar");
    m_inputBar->setMinimumHeight(40);
    left->addLayout(warningRow);
    // The stretch of 1 gives the message view all the spare height; the preview and the input bar
    // take just what they need.
    left->addWidget(m_view, 1);
    left->addWidget(m_preview);
    left->addWidget(m_inputBar);

    // Holds two pages, the visit's information with the participants and the viewer for shared
    // content. p_OnBtnShowInfo selects the first when it opens the pane.
    m_rightPane = new QStackedWidget(m_splitter);
    m_rightPane->setObjectName("rightPane");
    m_visitInfoSection = new QWidget(m_rightPane);
    m_visitInfoSection->setObjectName("visitInfoSection");
    auto* info = new QVBoxLayout(m_visitInfoSection);
    info->setObjectName("verticalLayout_5");
    info->setContentsMargins(0, 0, 0, 0);
    info->setSpacing(0);
    m_menuSection = new QWidget(m_visitInfoSection);
    m_menuSection->setObjectName("menuSection");
    m_menuSection->setStyleSheet("QLabel { font-size: 10pt; }");
    auto* groupSection = new QWidget(m_visitInfoSection);
    groupSection->setObjectName("groupSection");
    auto* group = new QVBoxLayout(groupSection);
    group->setObjectName("verticalLayout_4");
    group->setContentsMargins(0, 0, 0, 0);
    auto* participantHeader = new QWidget(groupSection);
    participantHeader->setObjectName("participantHeader");
    auto* participantRow = new QHBoxLayout(participantHeader);
    participantRow->setObjectName("horizontalLayout");
    participantRow->setContentsMargins(6, 0, 3, 0);
    m_labParticipant = new QLabel(VisitTr("Participants "), participantHeader);
    m_labParticipant->setObjectName("labParticipant");
    m_labParticipantCount = new QLabel("(0)", participantHeader);
    m_labParticipantCount->setObjectName("labParticipantCount");
    participantRow->addWidget(m_labParticipant);
    participantRow->addWidget(m_labParticipantCount);
    participantRow->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_memberList = new MUCMemeberListView(groupSection);
    m_memberList->setObjectName("memberList");
    m_memberList->setFrameShape(QFrame::NoFrame);
    m_memberList->setStyleSheet("background: transparent;");
    group->addWidget(participantHeader);
    group->addWidget(m_memberList, 1);
    info->addWidget(m_menuSection);
    info->addWidget(groupSection, 1);
    m_rightPane->addWidget(m_visitInfoSection);
    m_sharedViewer = new ChatSharedContentViewer(m_rightPane);
    m_sharedViewer->setObjectName("sharedContentViewer");
    m_rightPane->addWidget(m_sharedViewer);

    // This order fixes the splitter indexes that the constructor relies on: 0 is the conversation,
    // 1 the side pane.
    m_splitter->addWidget(m_leftPane);
    m_splitter->addWidget(m_rightPane);
    main->addWidget(m_splitter, 1);
}

void VisitChat::p_MountActions() {
    QPushButton* backFromPinned = nullptr;
    QLabel* pinnedHeaderLabel = nullptr;
    // MakePinnedHeader fills in the two pointers handed to it, so this call has to precede their
    // use in the parts below.
    m_headerStack->addWidget(ConversationActions::MakePinnedHeader(m_headerStack, backFromPinned, pinnedHeaderLabel));
    ConversationActions::Widgets parts;
    parts.host = this;
    parts.displayBox = m_view;
    parts.model = m_model;
    parts.pinnedModel = m_pinnedModel;
    parts.banner = m_banner;
    parts.inputBar = m_inputBar;
    parts.headerStack = m_headerStack;
    parts.pinnedHeaderLabel = pinnedHeaderLabel;
    parts.backFromPinned = backFromPinned;
    // A visit chat has no call button.
    parts.callsOffered = [] { return false; };
    parts.rightPane = m_rightPane;
    parts.splitter = m_splitter;
    parts.sharedContentViewer = m_sharedViewer;
    // The action set is a Qt child of the window and gets plain pointers to the widgets and models
    // gathered above, so a new part must be created before this line.
    m_actions = new ConversationActions(parts, ConversationActions::RoomSends(m_roomName), this);
    // What the room brings while the window is open joins the shared-content lists at once,
    // not only when the panel next asks the archive.
    m_conversation->SetSharedItemsSink(
        [actions = m_actions](const std::vector<ChatSharedContentItem>& items) { actions->PrependSharedItems(items); });
}

// ---- Connection, membership and controls ----

void VisitChat::SetXMPPConnected(bool connected) {
    // Connecting does not by itself make the window usable: the input stays disabled until
    // SetGroupChatUIState is called with Member. A hidden window does not load at once but notes
    // that a reload is due, and showEvent carries it out.
    m_connected = connected;
    if (connected) {
        m_conversation->NoteConnected();
        p_UpdateUIControls();
        if (isVisible())
            RefreshHistory();
        else
            m_reloadPending = true;
    } else {
        // Loading disables the input through p_UpdateUIControls. What arrives during the break may
        // be missing here, so a reload is marked as due as well.
        SetGroupChatUIState(Loading);
        m_inputBar->inputbox->SetConnected(false);
        m_reloadPending = true;
    }
}

void VisitChat::OnChatsSynced() {
    // The same rule as on connecting: a visible window reloads now, a hidden one when it is next
    // shown.
    if (isVisible())
        RefreshHistory();
    else
        m_reloadPending = true;
}

void VisitChat::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_reloadPending) {
        // Cleared before the reload, so that showing the window again later does not load once
        // more unless a new reason has come up.
        m_reloadPending = false;
        RefreshHistory();
    }
}

// The range check relies on Loading being the lowest and NoLongerMember the highest state value;
// anything outside is ignored and the old state stays. Setting the same state twice runs its case
// again.
void VisitChat::SetGroupChatUIState(int state) {
    if (state < Loading || state > NoLongerMember) return;
    // Stored before the switch, because p_UpdateUIControls and the menu it builds read the member,
    // not the argument.
    m_uiState = state;
    const char* icon = ":images/images/statusVisitInactive.svg";
    switch (state) {
        case Loading:
            p_UpdateUIControls();
            m_inputBar->inputbox->setPlaceholderText(VisitTr("Loading..."));
            break;
        case Member:
            // Set means that the user left and is now back, so the retries end and the joined line
            // is written. The flag is cleared afterwards, which keeps a repeated Member from
            // adding a second line. On a first entry it is not set and no line appears.
            if (*m_leftByUser) {
                m_retryTimer->stop();
                AddSystemMessage(YouDid("%1% joined the chat.", "group chat user join message"));
            }
            *m_leftByUser = false;
            m_labParticipant->setText(VisitTr("Participants ", "participants header of participants list"));
            p_UpdateUIControls();
            m_inputBar->inputbox->setPlaceholderText(VisitTr("Type your messages here"));
            icon = ":images/images/statusVisit.svg";
            // Focus is taken just when the window is the one in use, so a membership arriving in
            // the background does not move it.
            if (isVisible() && window()->isActiveWindow()) autoFocus();
            break;
        case NoLongerMember:
            if (m_memberModel) m_memberModel->SetParticipants({});
            // Membership lost without the user's own leave counts as the end of the visit. The
            // notice also sets m_visitEnded, so a second call adds no second line. This must come
            // before p_UpdateUIControls below, because the menu leaves out "Join Group" for an
            // ended visit.
            if (!*m_leftByUser && !m_visitEnded) {
                m_retryTimer->stop();
                p_AddVisitEndedNotice();
            }
            // Called directly so that the count is also right when no member model was ever set;
            // it then reads "(0)".
            p_UpdateParticipantCount();
            p_UpdateUIControls();
            m_inputBar->inputbox->setPlaceholderText(VisitTr("You are no longer in this chat group"));
            break;
    }
    // Reached from each of the three states: Member has chosen the active icon, the other two keep
    // the inactive one. The device pixel ratio is passed so that the icon is drawn for the
    // screen's scaling.
    m_labVisitIcon->setPixmap(LoadSvgPixmap(icon, QSize(24, 24), devicePixelRatioF()));
}

void VisitChat::p_AddVisitEndedNotice() {
    // The callers test this flag first, which limits the notice to one. No method here resets it,
    // so after it is set neither a retry nor the join row comes back.
    m_visitEnded = true;
    AddSystemMessage(::tr("Chat for this visit has ended.", ""));
}

bool VisitChat::Retrying() const { return m_retryTimer->isActive(); }

// Typing is possible for a member alone. The menu is rebuilt along with it, because its leave and
// join rows depend on the same state.
void VisitChat::p_UpdateUIControls() {
    const bool member = m_uiState == Member;
    m_inputBar->inputbox->setEnabled(member);
    m_inputBar->setEnabled(member);
    p_BuildInfoMenu();
}

// Builds the rows anew from the current state. The conditions are read just here, so a changed
// setting or subscription shows in the menu after the next rebuild.
void VisitChat::p_BuildInfoMenu() {
    InfoMenuBuilder menu(m_menuSection);
    auto* notifications = menu.Row(VisitTr("Notifications"), InfoSectionActionItem::CheckBox);
    // The box says the opposite of the stored value: checked means not muted. It is set before the
    // signal is connected, so filling it in does not write the setting back.
    notifications->GetCheckBox()->setChecked(!ZumiConfigUser::Instance().IsGroupChatNotificationMuted(m_roomName));
    connect(notifications, &InfoSectionActionItem::toggled, this,
            [this](bool on) { ZumiConfigUser::Instance().SetGroupChatNotificationMuted(m_roomName, !on); });
    for (const auto& [text, mode] : {std::pair{"Media", ChatSharedContentFilterModel::Media},
                                     std::pair{"Files", ChatSharedContentFilterModel::Files},
                                     std::pair{"Links", ChatSharedContentFilterModel::Links}}) {
        auto* item = menu.Row(VisitTr(text), InfoSectionActionItem::Arrow);
        // The mode is captured with an initializer, because C++17 does not let a lambda capture a
        // structured binding by its plain name.
        connect(item, &InfoSectionActionItem::clicked, m_actions,
                [actions = m_actions, mode = mode] { actions->p_OnActionSharedContent(mode); });
    }
    const bool maySend = !ZumiRuntimeSettings::Instance().disableChatSend.load();
    // Nobody leaves the chat of the visit call he is in.
    if (m_uiState == Member && maySend && !XMPP::IsVisitChatOfCurrentMeeting(m_roomName)) {
        auto* leave = menu.Row(VisitTr("Leave Group"), InfoSectionActionItem::Normal, "color: red;");
        connect(leave, &InfoSectionActionItem::clicked, this, &VisitChat::p_OnActionLeaveGroup);
    }
    auto& rooms = XMPP::XmppGroupChatRoom::Instance();
    // As long as the room list has not been received, the room counts as not available, so a user
    // who has left can be offered the join row even then. With the list in and the room
    // subscribed, the row is left out.
    const bool available = rooms.RoomListReceived() && rooms.IsSubscribed(GroupChatRoomJid(m_roomName));
    if (m_uiState == NoLongerMember && maySend && !available && !m_visitEnded) {
        auto* join = menu.Row(VisitTr("Join Group"), InfoSectionActionItem::Normal, "color: #70a636;");
        connect(join, &InfoSectionActionItem::clicked, this, &VisitChat::p_OnActionJoinGroup);
    }
    menu.Finish();
}

QStringList VisitChat::InfoMenuTexts() const { return InfoMenuBuilder::Texts(m_menuSection); }

QWidget* VisitChat::InfoMenuRow(const QString& text) const { return InfoMenuBuilder::RowOf(m_menuSection, text); }

void VisitChat::p_ShowInfoPage() {
    // isVisible is false for a page inside a hidden pane. In the constructor, where the pane has
    // just been hidden, the rest therefore runs and prepares the page and the sizes while the pane
    // itself stays closed.
    if (m_visitInfoSection->isVisible()) return;
    m_rightPane->setCurrentWidget(m_visitInfoSection);
    // The maximum keeps the first size from going negative: a window 100 wide gives 0 rather than
    // -50, one 800 wide gives 650 and 150.
    m_splitter->setSizes({std::max(0, width() - 150), 150});
    m_rightPane->setMinimumWidth(200);
    m_visitInfoSection->show();
}

void VisitChat::p_OnBtnShowInfo() {
    // Goes by whether the pane is visible, not by the button's checked state. Opening it returns
    // to the information page, even if shared content was displayed last.
    if (m_rightPane->isVisible()) {
        m_rightPane->hide();
        return;
    }
    m_rightPane->setCurrentWidget(m_visitInfoSection);
    m_rightPane->show();
}

void VisitChat::autoFocus() {
    // Waits for the next turn of the event loop, so that the current event is finished first. As
    // the window is the timer's context, the call is dropped if the window is destroyed before
    // that.
    QTimer::singleShot(0, this, [this] {
        // A button being pressed keeps the focus: taking it away before the release would cancel
        // the click.
        if (auto* button = qobject_cast<QAbstractButton*>(window()->focusWidget()); button && button->isDown()) return;
        m_inputBar->inputbox->setFocus();
    });
}

// ---- Subscription and leaving ----

void VisitChat::p_TryToSubscribe() {
    // Does nothing without a subscribe function or a room name. A positive answer is not yet
    // membership; that arrives through SetGroupChatUIState. Until then the timer repeats the
    // request.
    const auto subscribe = GroupRoomCalls::Get().subscribe;
    if (!subscribe || m_roomName.empty()) return;
    // The answer may come after the window is closed, so the callback holds a guarded pointer
    // instead of this. It posts to qApp, which outlives the window, and tests the pointer there,
    // in the GUI thread.
    QPointer<VisitChat> self(this);
    subscribe(m_roomName, [self](const std::string&, bool ok) {
        // The answer comes on the XMPP side.
        QMetaObject::invokeMethod(
            qApp,
            [self, ok] {
                if (!self) return;
                if (ok) {
                    // Tried again until the membership comes (or the visit ends). An answer
                    // to a try made before either of them came is late: it starts nothing.
                    if (self->m_uiState != Member && !self->m_visitEnded) self->m_retryTimer->start();
                    return;
                }
                // The room's information was not there: the room is gone.
                self->m_retryTimer->stop();
                // The notice is written if the visit was not yet known to have ended. The controls
                // are updated after it, which removes the join row from the menu.
                if (!self->m_visitEnded) self->p_AddVisitEndedNotice();
                self->p_UpdateUIControls();
            },
            Qt::QueuedConnection);
    });
}

// Starts the first try by hand; positive answers then keep the timer going. The joined line is not
// written here but when Member is set.
void VisitChat::p_OnActionJoinGroup() { p_TryToSubscribe(); }

void VisitChat::p_OnActionLeaveGroup() {
    // Deferred, so that the clicked menu row has finished its signal before the confirmation
    // opens.
    QTimer::singleShot(0, this, [this] {
        ShowRoomConfirmation(
            this, "visitChatConfirmation", VisitTr("Leave Group"),
            VisitTr("You will stop receiving new messages from this group.\nAre you sure you want to leave?",
                    "leave group message"),
            VisitTr("Cancel"), VisitTr("Leave"), [this] {
                *m_leftByUser = true;
                // The leave flag is already set at this point, and has to be: the loss of
                // membership that follows would otherwise be taken for the end of the visit, which
                // writes the wrong notice and rules out joining again.
                if (const auto quit = GroupRoomCalls::Get().quit) quit(m_roomName);
                emit ChatsHub::Instance().OnLeaveGroupChat(m_room);
                AddSystemMessage(YouDid("%1% left the chat.", "group chat user left message"));
            });
    });
}

// ---- Name and members ----

void VisitChat::SetGroupChatInfo(const uiGroupChatInfo_t& info) {
    m_roomInfo = info;
    p_UpdateTitle();
}

void VisitChat::p_UpdateTitle() {
    std::string title;
    // The room's own name counts if the room is persistent and the name is not empty. Otherwise
    // the title comes from the members, and without a member model it is empty.
    if (m_roomInfo.persistent && !m_roomInfo.roomName.empty())
        title = m_roomInfo.roomName;
    else if (m_memberModel)
        title = m_memberModel->GetDefaultTitle();
    // The title is a button: an ampersand of the name is shown, not taken as a mnemonic.
    m_labVisitName->setText(QString::fromStdString(title).replace('&', QStringLiteral("&&")));
}

// Can be called again with another model: the proxy and its connections are made once, and then
// just the source is exchanged. A null model is ignored and the previous one stays.
void VisitChat::SetMemberListModel(MUCChatMemberListModel* model) {
    if (!model) return;
    m_memberModel = model;
    m_conversation->SetMembers(model);
    if (!m_memberProxy) {
        m_memberProxy = new CMUCMemberListSortFilterModel(this);
        // These two signals have the same signature and fit in one list; modelReset has another
        // and is connected separately. Listening to the proxy means that the number shown is that
        // of the rows left after filtering.
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            connect(m_memberProxy, signal, this, &VisitChat::p_UpdateParticipantCount);
        connect(m_memberProxy, &QAbstractItemModel::modelReset, this, &VisitChat::p_UpdateParticipantCount);
    }
    m_inputBar->inputbox->SetMentionMemberModel(model);
    m_memberProxy->setDynamicSortFilter(true);
    m_memberProxy->setSourceModel(model);
    m_memberProxy->sort(0, Qt::AscendingOrder);
    m_memberList->setModel(m_memberProxy);
    p_UpdateParticipantCount();
}

void VisitChat::p_UpdateParticipantCount() {
    m_labParticipantCount->setText(QString("(%1)").arg(m_memberProxy ? m_memberProxy->rowCount() : 0));
}

std::vector<UIDBare> VisitChat::GetMemberIds() { return RoomConversation::MemberIdsOf(m_memberModel); }

// ---- History and received rows ----

void VisitChat::RefreshHistory() { m_conversation->Refresh(); }
int VisitChat::HistoryRequestId() const { return m_conversation->HistoryRequestId(); }
void VisitChat::p_OnScrollbarValueChange(int value) { m_conversation->OnScrolled(value); }
void VisitChat::p_FetchMsgArchiveResultCallbackSlot(int requestId, resultChatMessageList_t records) {
    m_conversation->OnPage(requestId, records);
}
// The error text is dropped here; the conversation gets the request id alone.
void VisitChat::p_FetchMsgArchiveErrorCallbackSlot(int requestId, std::string) { m_conversation->OnPageError(requestId); }

void VisitChat::AddSystemMessage(const std::string& text) { m_conversation->AddSystemMessage(text); }

void VisitChat::AppendReceivedMessage(const UIDBare& sender, const std::string& text, const std::string& msgId,
                                      const QDateTime& time) {
    // The null pointer stands for a message without styling; the styled variant below passes the
    // address of its argument instead.
    m_conversation->ReceiveMessage(sender, text, msgId, time, nullptr);
}

void VisitChat::AppendReceivedStyledMessage(const UIDBare& sender, const std::string& text, const std::string& msgId,
                                            const QDateTime& time, const XMPP::ChatMessageMarkup& styling) {
    m_conversation->ReceiveMessage(sender, text, msgId, time, &styling);
}

void VisitChat::AppendReceivedImage(const UIDBare& sender, const std::string& url, const std::string& msgId,
                                    const QDateTime& time) {
    m_conversation->ReceiveImage(sender, url, msgId, time);
}

void VisitChat::AppendReceivedFile(const UIDBare& sender, const FileMessageData& file, const std::string& msgId,
                                   const QDateTime& time) {
    m_conversation->ReceiveFile(sender, file, msgId, time);
}

void VisitChat::AppendMemberJoinedMessage(const std::string& account) { m_conversation->AddUserJoined(account); }
void VisitChat::AppendMemberLeftMessage(const std::string& account) { m_conversation->AddUserLeft(account); }

void VisitChat::SetPinnedMessages(const XMPP::GroupChatRoomRecvPinnedMessages& pins) {
    m_actions->SetPinnedMessages(pins.pins);
}
void VisitChat::AddPinnedMessage(const XMPP::GroupChatRoomRecvPublishedPinnedMessage& pin) {
    m_actions->AddOrUpdatePinnedMessage(pin.pin);
}
// Removal goes straight to the model by pin id, whereas setting and adding pins go through the
// action set.
void VisitChat::RemovePinnedMessage(const std::string& pinId) { m_model->RemovePinnedMessage(pinId); }

void VisitChat::p_UpdateChatMarker(chatMarker_t marker) { m_model->ApplyChatMarkers(marker); }
void VisitChat::p_UpdateReactions(reactions_t reactions) { m_model->ApplyReactions(reactions); }

// ---- Sending ----

std::string VisitChat::NewMessageId() { return "gc" + m_idPrefix + std::to_string(m_idCounter++); }

void VisitChat::scrollToBottom() { m_view->ScrollToBottomSoon(); }

// NewMessageId joins "gc", the window's prefix and a counter: with the prefix "abc", the first two
// ids from a counter at 0 are "gcabc0" and "gcabc1". The view scrolls after the send, so that the
// new row is taken into account.
void VisitChat::SendText(const std::string& text, const XMPP::ChatMessageMarkup& markup) {
    m_conversation->SendText(text, NewMessageId(), markup);
    scrollToBottom();
}

// The message id argument is not used: the row to send again is identified by its index.
void VisitChat::ResendText(const QModelIndex& index, const std::string& text, std::string) {
    m_conversation->ResendText(index, text);
}

// The upload results are passed on as signals instead of being handled here, so the sending runs
// in the window's thread wherever the upload finished. The slots take their strings by value for
// the same reason.
void VisitChat::OnImageUploaded(const std::string& url, const std::string& messageId) {
    emit SendImageMessage(url, messageId);
}
void VisitChat::OnImageUploadFailed(const std::string& messageId) { emit UploadMessageImageFailed(messageId); }
void VisitChat::OnFileUploaded(const std::string& url, const std::string& fileName, const std::string& fileType,
                               int64_t fileSize, const std::string& messageId) {
    emit SendFileMessage(url, fileName, fileType, fileSize, messageId);
}
void VisitChat::OnFileUploadFailed(const std::string& messageId) { emit UploadMessageFileFailed(messageId); }

void VisitChat::p_SendImageMessage(std::string imgUrl, std::string msgId) { m_conversation->SendImage(imgUrl, msgId); }

void VisitChat::p_SendFileMessage(std::string fileUrl, std::string fileName, std::string fileType, qint64 fileSize,
                                  std::string msgId) {
    m_conversation->SendFile(fileUrl, fileName, fileType, fileSize, msgId);
}

// Finds the row by its message id, the one that was given to the upload, and marks it as failed;
// nothing is sent to the room.
void VisitChat::p_UploadMessageFailed(std::string msgId) { m_model->UpdateMessageStatus(kDeliveryFailed, msgId); }
