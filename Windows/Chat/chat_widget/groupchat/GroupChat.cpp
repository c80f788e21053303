/*
 * Runs the chat window of one group room: header, message list, input bar and a side panel with
 * the room's menu and members. Hub events for other rooms are dropped, and the rest go to the
 * conversation object, the message model, the actions object or the member list. The state
 * Loading, Member or FormerMember, together with the user's own affiliation, decides which
 * controls are usable, so a change of either must end in p_UpdateUIControls. Requests to the room
 * service go through the optional functions of GroupRoomCalls, and a request whose function is not
 * set does nothing. Construction order matters: the form comes first, then the models and the
 * conversation, then the actions that hold pointers to them.
 */
#include "Windows/Chat/chat_widget/groupchat/GroupChat.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <utility>

#include <gloox/jid.h>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/Chat/ChatInputBox.h"
#include "Windows/Chat/ChatInputBoxBar.h"
#include "Windows/Chat/ChatInputPreview.h"
#include "Windows/Chat/ChatsHub.h"
#include "Windows/Chat/MUCChatMemberListModel.h"
#include "Windows/Chat/chat_display/ChatDisplayBox.h"
#include "Windows/Chat/chat_display/PinnedChatProxyModel.h"
#include "Windows/Chat/chat_widget/ChatArchivedRows.h"
#include "Windows/Chat/chat_widget/ChatFileSharePolicy.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/Chat/chat_widget/ChatTextHelpers.h"
#include "Windows/Chat/chat_widget/ConversationActions.h"
#include "Windows/Chat/shared_content/ChatSharedContentView.h"
#include "Windows/Chat/chat_widget/InfoSectionActionItem.h"
#include "Windows/Chat/chat_widget/MentionList.h"
#include "Windows/Chat/chat_widget/PinnedMessagesBanner.h"
#include "Windows/Chat/chat_widget/groupchat/GroupChatParticipantDialogs.h"
#include "Windows/Chat/chat_widget/groupchat/GroupRoomCalls.h"
#include "Windows/Chat/chat_widget/groupchat/MUCMemberList.h"
#include "Windows/Chat/chat_widget/groupchat/NewGroupWindows.h"
#include "Windows/Chat/chat_widget/groupchat/RoomConversation.h"
#include "Windows/QtGUI/ZumiMessageBox.h"
#include "Windows/main/CoverWidget.h"

namespace {

// The chats pane's "chats synchronised" notice (GUI thread).
bool gGroupChatsSynced = false;

QString GroupTr(const char* key, const char* comment = "") { return QString::fromStdString(::tr(key, comment)); }

bool GroupIsDefaultDomain(const std::string& server) {
    return QString::fromStdString(server).compare(QString::fromStdString(GetDefaultUserDomain()), Qt::CaseInsensitive) ==
           0;
}

// A group name as the editor holds it: at most kMaxGroupNameLength UTF-16 units, and a cut
// never keeps the first half of a letter outside the Basic Multilingual Plane (it would go out
// as a replacement character).
QString GroupNameCut(const QString& name) {
    QString cut = name.left(GroupChat::kMaxGroupNameLength);
    // A letter outside the Basic Multilingual Plane takes two units, the high one first. If the
    // cut falls between them, the result is one unit shorter than the maximum.
    if (!cut.isEmpty() && cut.back().isHighSurrogate()) cut.chop(1);
    return cut;
}

QPushButton* GroupIconButton(QWidget* parent, const char* name, const char* icon, int iconSize) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setIcon(QIcon(icon));
    b->setIconSize(QSize(iconSize, iconSize));
    b->setFlat(true);
    return b;
}

}  // namespace

// Puts this class in front of the factory already registered: a group chat with a non-null id is
// built here, and other chats go to the earlier create function, or yield null if there was none.
// The synced flag is recorded from this call on, so a notice emitted before it is not seen.
void GroupChat::RegisterFactory() {
    ChatWidgetFactory factory = ChatWidgetFactory::Get();
    // The capture copies the earlier function before the assignment replaces it; calling
    // factory.create from inside would make the function call itself.
    factory.create = [other = factory.create](const ChatItemId_t& chat, QWidget* parent) -> ChatWidget* {
        if (chat.type == ChatTypeGroup && !chat.uid.IsNull()) return new GroupChat(UIDBare(chat.uid), parent);
        return other ? other(chat, parent) : nullptr;
    };
    ChatWidgetFactory::Set(std::move(factory));
    QObject::connect(&ChatsHub::Instance(), &ChatsHub::ChatsSynced, qApp, [](bool s) { gGroupChatsSynced = s; });
}

// The flag is shared by the group windows of the process, so setting it here affects them
// together.
void GroupChat::SetChatsSyncedForTesting(bool synced) { gGroupChatsSynced = synced; }

GroupChat::GroupChat(const UIDBare& room, QWidget* parent)
    : ChatWidget(parent),
      m_room(room),
      m_roomName(GetAccountNameWithoutChatSuffix(UID(room))),
      m_idPrefix(GenerateRandomLetters()) {
    setObjectName("GroupChat");
    // Qt needs these types registered by name to copy them into a queued signal, which is how a
    // signal emitted on another thread reaches this window.
    qRegisterMetaType<resultChatMessageList_t>("resultChatMessageList_t");
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<chatMarker_t>("chatMarker_t");
    qRegisterMetaType<reactions_t>("reactions_t");
    p_BuildForm();

    SetInputPreview(m_preview);
    // Giving focus to the window as a whole puts the cursor into the input box.
    setFocusProxy(m_inputBar->inputbox);
    m_model = new ChatMessageListModel(this);
    m_view->setModel(m_model);
    m_conversation = std::make_unique<RoomConversation>(
        m_room, m_roomName, ChatTypeGroup,
        RoomConversation::Texts{"GroupChat", "GroupChat chat loading history for room %1%",
                                "[Group chat] Got chat history for room: %1% %2%"});
    // Archive answers take a round trip: the callback emits a signal of this window, the connected
    // slot runs on the window's thread, and that slot hands the page back to the conversation
    // through OnPage or OnPageError. Touching the model straight from the callback would tie it to
    // the thread the answer arrives on.
    m_conversation->Attach(
        m_model, m_view,
        {this, [this](int32_t id, const resultChatMessageList_t& page) { emit FetchMsgArchiveResultCallback(id, page); },
         [this](int32_t id, const std::string& error) { emit FetchMsgArchiveErrorCallback(id, error); }});
    // The gate reads the flag when it is asked, so a sync that finishes after the window was built
    // still counts.
    m_conversation->SetSyncedGate([] { return gGroupChatsSynced; });
    m_pinnedModel = new PinnedChatProxyModel(this);
    m_pinnedModel->setSourceChatModel(m_model);
    // Pins and their messages come on different roads, in either order: the banner's count is
    // logged whenever it changes.
    const auto logPins = [this] {
        zumiLog((ZumiFormat("Group chat %1%: %2% pinned messages shown") % m_roomName % m_pinnedModel->rowCount()).str(),
                2);
    };
    connect(m_pinnedModel, &QAbstractItemModel::rowsInserted, this, logPins);
    connect(m_pinnedModel, &QAbstractItemModel::rowsRemoved, this, logPins);
    connect(m_pinnedModel, &QAbstractItemModel::modelReset, this, logPins);
    m_banner = new PinnedMessagesBanner(m_leftPane);
    m_banner->SetModel(m_pinnedModel);
    // The cast relies on p_BuildForm giving the left pane a QVBoxLayout. Position 0 places the
    // banner above the message list.
    static_cast<QVBoxLayout*>(m_leftPane->layout())->insertWidget(0, m_banner);
    m_inputBar->SetChatSendInterface(this);
    // Comes after the models, the banner and the conversation exist, because it copies their
    // pointers and calls into the conversation.
    p_MountActions();

    ChatInputBox* box = m_inputBar->inputbox;
    connect(m_preview, &ChatInputPreview::OnHide, m_inputBar, [bar = m_inputBar] { bar->ClearReplyMessage(); });
    // A growing input box shrinks the message list. Someone reading the newest message is kept at
    // the bottom, while someone who has scrolled up stays where they are.
    connect(box, &ChatInputBox::heightUpdated, this, [this] {
        const QScrollBar* bar = m_view->verticalScrollBar();
        if (bar->value() == bar->maximum()) m_view->scrollToBottom();
    });
    connect(box, &ChatInputBox::OnInsertFromMimeData, this,
            [this](const QMimeData* data) { AddPreviewsFromMimeData(this, data); });
    // Upload results arrive as calls to the On...Uploaded and On...Failed methods further down,
    // which just emit these signals. The connections bring the work to the window's thread before
    // the conversation or the model is touched.
    connect(this, &GroupChat::SendImageMessage, this, &GroupChat::p_SendImageMessage);
    connect(this, &GroupChat::UploadMessageImageFailed, this, &GroupChat::p_UploadMessageFailed);
    connect(this, &GroupChat::SendFileMessage, this, &GroupChat::p_SendFileMessage);
    connect(this, &GroupChat::UploadMessageFileFailed, this, &GroupChat::p_UploadMessageFailed);
    connect(this, &GroupChat::FetchMsgArchiveResultCallback, this, &GroupChat::p_FetchMsgArchiveResultCallbackSlot);
    connect(this, &GroupChat::FetchMsgArchiveErrorCallback, this, &GroupChat::p_FetchMsgArchiveErrorCallbackSlot);
    connect(this, &GroupChat::UpdateChatMarker, this, [this](chatMarker_t marker) { m_model->ApplyChatMarkers(marker); });
    connect(this, &GroupChat::UpdateReactions, this,
            [this](reactions_t reactions) { m_model->ApplyReactions(reactions); });
    connect(this, &GroupChat::UpdateUIControls, this, &GroupChat::p_UpdateUIControls);
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, &GroupChat::p_OnScrollbarValueChange);

    connect(m_labGroupName, &QPushButton::clicked, this, &GroupChat::p_OnClickGroupNameHeader);
    connect(m_btnStopEditName, &QPushButton::pressed, this, &GroupChat::p_GroupNameEditingCancel);
    connect(m_btnEditName, &QPushButton::pressed, this, &GroupChat::p_OnBtnEditGroupName);
    connect(m_btnShowInfo, &QPushButton::clicked, this, &GroupChat::p_OnBtnShowInfo);
    connect(m_btnAddParticipant, &QPushButton::clicked, this, &GroupChat::p_OnBtnStartAddParticipant);
    connect(m_callButton, &QPushButton::clicked, this, &GroupChat::p_callBtnClicked);

    // The room's members as the room service reports them, until the pane gives its model.
    m_ownMembers = new MUCChatMemberListModel(m_room, this);
    // The window starts with a model of its own that the hub's occupant events fill. This must
    // precede the state set at the end of the constructor, since the controls and the list of
    // former members read the member model.
    SetMemberListModel(m_ownMembers);
    p_ShowGroupInfo();
    m_btnStopEditName->hide();
    m_nameEdit->installEventFilter(this);
    // In a right-to-left layout Qt mirrors a plain AlignRight to the left edge; AlignAbsolute
    // switches that mirroring off.
    if (layoutDirection() == Qt::RightToLeft) m_nameEdit->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
    p_ConnectHub();
    setAcceptDrops(true);

    // A room the service already lists is one the user belongs to.
    auto& rooms = XMPP::XmppGroupChatRoom::Instance();
    // With the room list at hand, the subscription decides between Member and FormerMember.
    // Without it the window stays in Loading until SetXMPPConnected or a room list from the hub
    // settles the question.
    if (rooms.RoomListReceived())
        SetGroupChatUIState(rooms.IsSubscribed(GroupChatRoomJid(m_roomName)) ? Member : FormerMember);
    else
        SetGroupChatUIState(Loading);
}

// Called in the body, while the members and this class's overrides are still in place; by the time
// the base destructor runs, both are gone.
GroupChat::~GroupChat() { DetachUploads(); }

// Creates and arranges the widgets without connecting any of them; the constructor does that
// afterwards. Parents and layouts own the widgets, so the member pointers are plain. Some object
// names are also selectors in the style sheets set here, such as #labGroupName and #callbutton, so
// renaming one of these means changing its style sheet too.
void GroupChat::p_BuildForm() {
    auto* main = new QVBoxLayout(this);
    main->setObjectName("verticalLayout_3");
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    auto* header = new QWidget(this);
    header->setObjectName("defaultHeaderWidget");
    header->setFixedHeight(48);
    auto* top = new QHBoxLayout(header);
    top->setObjectName("horizontalLayout_2");
    top->setContentsMargins(9, 0, 8, 0);
    m_labGroupIcon = new QLabel(header);
    m_labGroupIcon->setObjectName("labGroupIcon");
    m_labGroupName = new QPushButton(QString::fromStdString(::tr("Group Name", "")), header);
    m_labGroupName->setObjectName("labGroupName");
    m_labGroupName->setMinimumHeight(46);
    m_labGroupName->setCursor(Qt::PointingHandCursor);
    m_labGroupName->setStyleSheet(
        "#labGroupName\n{\ntext-align: left;\nborder:none;\nfont-size: 11pt;\n}\n\n#labGroupName:hover\n{\n"
        "text-decoration:underline;\n}");
    m_btnAddParticipant = GroupIconButton(header, "btnAddParticipant", ":/images/images/add_participant@3x.png", 18);
    m_btnAddParticipant->setToolTip(GroupTr("Add Participants"));
    m_callButton = new QPushButton(header);
    m_callButton->setObjectName("callbutton");
    m_callButton->setFixedSize(34, 30);
    m_callButton->setStyleSheet("#callbutton{border-image: url(:/images/images/video.svg);}");
    m_callButton->hide();  // shown with the chat view while the call mesh runs
    m_btnShowInfo = new QPushButton(header);
    m_btnShowInfo->setObjectName("btnShowInfo");
    m_btnShowInfo->setCheckable(true);
    // Starts checked because the constructor opens the side panel through p_ShowGroupInfo.
    m_btnShowInfo->setChecked(true);
    m_btnShowInfo->setFixedSize(34, 30);
    top->addWidget(m_labGroupIcon);
    top->addWidget(m_labGroupName, 1);
    top->addWidget(m_btnAddParticipant);
    top->addWidget(m_callButton);
    top->addWidget(m_btnShowInfo);
    m_headerStack = new QStackedWidget(this);
    m_headerStack->setObjectName("headerStack");
    m_headerStack->addWidget(header);
    main->addWidget(m_headerStack);
    auto* line = new QLabel(this);
    line->setObjectName("separatorLine");
    line->setFixedHeight(1);
    line->setStyleSheet("background-color: #E1E3E2;");
    main->addWidget(line);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName("splitter");
    m_splitter->setHandleWidth(1);
    m_leftPane = new QWidget(m_splitter);
    m_leftPane->setObjectName("leftPane");
    auto* left = new QVBoxLayout(m_leftPane);
    left->setObjectName("verticalLayout");
    left->setContentsMargins(0, 0, 0, 0);
    m_view = new ChatDisplayBox(m_leftPane);
    m_view->setObjectName("displaybox");
    m_preview = new ChatInputPreview(m_leftPane);
    m_preview->setObjectName("previewWidget");
    m_preview->setFixedHeight(100);
    m_inputBar = new ChatInputBoxBar(m_leftPane);
    m_inputBar->setObjectName("chatInputBoxBar");
    m_inputBar->setMinimumHeight(40);
    left->addWidget(m_view, 1);
    left->addWidget(m_preview);
    left->addWidget(m_inputBar);

    m_rightPane = new QStackedWidget(m_splitter);
    m_rightPane->setObjectName("rightPane");
    m_groupInfoSection = new QWidget(m_rightPane);
    m_groupInfoSection->setObjectName("groupInfoSection");
    auto* info = new QVBoxLayout(m_groupInfoSection);
    info->setObjectName("verticalLayout_5");
    info->setContentsMargins(0, 0, 0, 0);
    info->setSpacing(0);
    m_menuSection = new QWidget(m_groupInfoSection);
    m_menuSection->setObjectName("menuSection");
    m_menuSection->setStyleSheet("QLabel { font-size: 10pt; }");
    auto* groupSection = new QWidget(m_groupInfoSection);
    groupSection->setObjectName("groupSection");
    auto* group = new QVBoxLayout(groupSection);
    group->setObjectName("verticalLayout_2");
    group->setContentsMargins(0, 0, 0, 0);
    auto* nameSection = new QWidget(groupSection);
    nameSection->setObjectName("groupNameSection");
    nameSection->setMinimumHeight(41);
    auto* nameRow = new QHBoxLayout(nameSection);
    nameRow->setObjectName("horizontalLayout_4");
    nameRow->setContentsMargins(6, 0, 3, 0);
    m_nameEdit = new QLineEdit(nameSection);
    m_nameEdit->setObjectName("groupNameLineEdit");
    m_nameEdit->setMinimumHeight(38);
    m_nameEdit->setPlaceholderText(GroupTr("Group Name"));
    m_nameEdit->setMaxLength(kMaxGroupNameLength);
    m_nameEdit->setStyleSheet("QLineEdit\n{\nborder:none;\nbackground: transparent;\n}");
    m_btnStopEditName = GroupIconButton(nameSection, "btnStopEditingGroupName", ":/images/images/close@3x.png", 12);
    m_btnStopEditName->setMaximumSize(18, 18);
    m_btnEditName = GroupIconButton(nameSection, "btnEditGroupName", ":/images/images/edit@3x.png", 12);
    m_btnEditName->setMaximumSize(18, 18);
    nameRow->addWidget(m_nameEdit, 1);
    nameRow->addWidget(m_btnStopEditName);
    nameRow->addWidget(m_btnEditName);
    auto* participantHeader = new QWidget(groupSection);
    participantHeader->setObjectName("participantHeader");
    auto* participantRow = new QHBoxLayout(participantHeader);
    participantRow->setObjectName("horizontalLayout");
    participantRow->setContentsMargins(6, 0, 3, 0);
    m_labParticipant = new QLabel(GroupTr("Participants "), participantHeader);
    m_labParticipant->setObjectName("labParticipant");
    m_labParticipantCount = new QLabel("(0)", participantHeader);
    m_labParticipantCount->setObjectName("labParticipantCount");
    participantRow->addWidget(m_labParticipant);
    participantRow->addWidget(m_labParticipantCount);
    participantRow->addStretch(1);
    m_memberList = new MUCMemeberListView(groupSection);
    m_memberList->setObjectName("memberList");
    m_memberList->setFrameShape(QFrame::NoFrame);
    group->addWidget(nameSection);
    group->addWidget(participantHeader);
    group->addWidget(m_memberList, 1);
    info->addWidget(m_menuSection);
    info->addWidget(groupSection, 1);
    m_rightPane->addWidget(m_groupInfoSection);
    m_sharedViewer = new ChatSharedContentViewer(m_rightPane);
    m_sharedViewer->setObjectName("sharedContentViewer");
    m_rightPane->addWidget(m_sharedViewer);

    m_splitter->addWidget(m_leftPane);
    m_splitter->addWidget(m_rightPane);
    // Keeps a dragged handle from folding a pane away completely. With stretch factors 1 and 0,
    // extra window width goes to the chat and the side panel keeps its size.
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 0);
    m_leftPane->setMinimumWidth(250);
    main->addWidget(m_splitter, 1);
}

// Collects the window's widgets, models and callbacks into one structure for ConversationActions,
// which handles pins, shared content and the switch between the normal and the pinned view.
// MakePinnedHeader hands back its button and label through the two pointers, so it has to run
// before they are copied into the structure.
void GroupChat::p_MountActions() {
    QPushButton* backFromPinned = nullptr;
    QLabel* pinnedHeaderLabel = nullptr;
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
    parts.callButton = m_callButton;
    // Asked afresh at each call, so the answer follows the call mesh coming or going.
    parts.callsOffered = [] { return ZumiService<ZumiMesh>::Instance() != nullptr; };
    parts.hiddenInPinnedView = {m_btnAddParticipant};
    // Returning from the pinned view must not simply show the add button again, as it depends on
    // state and affiliation; p_UpdateUIControls works that out anew.
    parts.afterDefaultView = [this] { p_UpdateUIControls(); };
    parts.rightPane = m_rightPane;
    parts.splitter = m_splitter;
    parts.sharedContentViewer = m_sharedViewer;
    ConversationActions::Sends sends = ConversationActions::RoomSends(m_roomName);
    sends.sharedPageLog = "[Group chat] Got shared content history for room: %1% %2%";
    m_actions = new ConversationActions(parts, std::move(sends), this);
    // What the room brings while the window is open joins the shared-content lists at once,
    // not only when the panel next asks the archive.
    m_conversation->SetSharedItemsSink(
        [actions = m_actions](const std::vector<ChatSharedContentItem>& items) { actions->PrependSharedItems(items); });
    // The button needs both the running call mesh and the setting that permits it.
    m_callButton->setVisible(parts.callsOffered() && bool(ZumiRuntimeSettings::Instance().callButtonVisible));
}

void GroupChat::p_ConnectHub() {
    // The room's events, from the hub the UI event visitor feeds (queued onto this thread).
    ChatsHub& hub = ChatsHub::Instance();
    // The hub is one object for the whole program and reports the events of many rooms, so the
    // handlers compare the room first. Without that test a message would appear in the other open
    // group windows too.
    connect(&hub, &ChatsHub::groupChatReceived, this,
            [this](UIDBare room, UIDBare user, std::string text, std::string msgId, QDateTime time) {
                if (room == m_room) ReceiveMessage(user, text, msgId, time, nullptr);
            });
    // The styling pointer refers to the handler's own parameter and is valid just for the duration
    // of this call.
    connect(&hub, &ChatsHub::groupChatReceivedWithStyling, this,
            [this](UIDBare room, UIDBare user, std::string text, std::string msgId, QDateTime time,
                   XMPP::MessageExtensionStylingData styling) {
                if (room == m_room) ReceiveMessage(user, text, msgId, time, &styling);
            });
    connect(&hub, &ChatsHub::onReceiveGroupImage, this,
            [this](UIDBare room, UIDBare user, std::string url, std::string msgId, QDateTime time) {
                if (room == m_room) ReceiveImage(user, url, msgId, time);
            });
    connect(&hub, &ChatsHub::onReceiveGroupFile, this,
            [this](UIDBare room, UIDBare user, FileMessageData file, std::string msgId, QDateTime time) {
                if (room == m_room) ReceiveFileMessage(user, file, msgId, time);
            });
    connect(&hub, &ChatsHub::onGroupChatMarkerReceived, this, [this](chatMarker_t marker) {
        if (UIDBare(marker.chat.uid) == m_room) emit UpdateChatMarker(marker);
    });
    connect(&hub, &ChatsHub::onGroupReactionsReceived, this, [this](reactions_t reactions) {
        if (UIDBare(reactions.chat.uid) == m_room) emit UpdateReactions(reactions);
    });
    // This event carries a whole set of pins, while the two that follow concern one pin at a time:
    // an added or changed one goes through the actions object, a retracted one is removed from the
    // model by its pin id.
    connect(&hub, &ChatsHub::OnReceiveGroupPinnedMessages, this, [this](XMPP::GroupChatRoomRecvPinnedMessages pins) {
        if (UIDBare(pins.room) == m_room) m_actions->SetPinnedMessages(pins.pins);
    });
    connect(&hub, &ChatsHub::OnReceiveGroupPublishedPinnedMessage, this,
            [this](XMPP::GroupChatRoomRecvPublishedPinnedMessage pin) {
                if (UIDBare(pin.room) == m_room) m_actions->AddOrUpdatePinnedMessage(pin.pin);
            });
    connect(&hub, &ChatsHub::OnReceiveGroupRetractedPinnedMessage, this,
            [this](XMPP::GroupChatRoomRecvRetractedPinnedMessage pin) {
                if (UIDBare(pin.room) == m_room) m_model->RemovePinnedMessage(pin.pinId);
            });
    connect(&hub, &ChatsHub::updateGroupChatInfo, this, [this](UIDBare room, uiGroupChatInfo_t info) {
        if (room == m_room) SetGroupChatInfo(info);
    });
    // The set names the rooms the user belongs to, so absence from it means FormerMember. While
    // disconnected the list is ignored and the window stays in Loading.
    connect(&hub, &ChatsHub::updateGroupChatList, this, [this](std::set<UIDBare> rooms, bool) {
        if (m_connected) SetGroupChatUIState(rooms.count(m_room) ? Member : FormerMember);
    });
    // The state test also stops an echo: p_OnActionLeaveGroup sets FormerMember and then emits
    // this same signal, which comes back here and finds nothing left to do.
    connect(&hub, &ChatsHub::OnLeaveGroupChat, this, [this](UIDBare room) {
        if (room == m_room && m_uiState != FormerMember) SetGroupChatUIState(FormerMember);
    });
    // Fills the window's own member model only. Once SetMemberListModel has brought in another
    // model, these events leave it alone, and a former member's list stays as archived. The change
    // may concern the user's own affiliation, hence the refresh of the controls.
    connect(&hub, &ChatsHub::updateOccupant, this,
            [this](std::string, UIDBare room, XMPP::GroupChatRoomOccupant occupant, XMPP::OccupantChange change) {
                if (room != m_room || m_memberModel != m_ownMembers || m_uiState == FormerMember) return;
                const UIDBare user = RoomConversation::MemberUid(occupant.user);
                if (change == XMPP::OccupantChange::Remove) {
                    m_ownMembers->RemoveMember(user);
                } else {
                    // Used for changes other than removal as well, so the member is added before
                    // role, affiliation and invitation are set on it.
                    m_ownMembers->AddMember(user);
                    m_ownMembers->SetMemberRoleAffiliation(user, static_cast<int>(occupant.role),
                                                           static_cast<int>(occupant.affiliation));
                    m_ownMembers->SetMemberOccupantFlag(user, occupant.invited);
                }
                p_UpdateUIControls();
            });
}

// ---- Connection, state and controls ----

void GroupChat::SetXMPPConnected(bool connected) {
    // Stored before the state is set, because p_LoadFormerMembers reads it to decide whether names
    // can be fetched.
    m_connected = connected;
    if (connected) {
        m_conversation->NoteConnected();
        auto& rooms = XMPP::XmppGroupChatRoom::Instance();
        // Without a received list the state is left as it was and just the controls are refreshed;
        // the hub's room list decides later.
        if (rooms.RoomListReceived())
            SetGroupChatUIState(rooms.IsSubscribed(GroupChatRoomJid(m_roomName)) ? Member : FormerMember);
        else
            p_UpdateUIControls();
        // A hidden window does not load at once. It notes the need, and showEvent makes up for it,
        // so a reconnect does not make all hidden rooms ask the archive together.
        if (isVisible())
            RefreshHistory();
        else
            m_reloadPending = true;
    } else {
        // Going offline returns the window to Loading, which disables the input bar, and marks the
        // history as due for a reload, since messages may pass while the connection is down.
        SetGroupChatUIState(Loading);
        m_inputBar->inputbox->SetConnected(false);
        m_reloadPending = true;
    }
}

void GroupChat::OnChatsSynced() {
    if (isVisible())
        RefreshHistory();
    else
        m_reloadPending = true;
}

void GroupChat::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_reloadPending) {
        // Cleared before the refresh, so a new request for a reload made meanwhile is not wiped
        // out.
        m_reloadPending = false;
        RefreshHistory();
    }
}

// The new state is stored first because p_UpdateUIControls and the menu it rebuilds read
// m_uiState, not the parameter. The inactive icon is the default, and Member alone replaces it.
void GroupChat::SetGroupChatUIState(GroupChatUIState state) {
    m_uiState = state;
    const char* icon = ":/images/images/statusGroupInactive.svg";
    switch (state) {
        case Loading:
            p_UpdateUIControls();
            m_inputBar->inputbox->setPlaceholderText(GroupTr("Loading..."));
            break;
        case Member:
            m_labParticipant->setText(GroupTr("Participants") + " ");
            p_UpdateUIControls();
            m_inputBar->inputbox->setPlaceholderText(GroupTr("Type your messages here"));
            icon = ":/images/images/statusGroup.svg";
            // Focus is taken only in a visible, active window, so a room that finishes loading in
            // the background does not pull the cursor away from where the user is typing.
            if (isVisible() && window()->isActiveWindow()) autoFocus();
            break;
        case FormerMember:
            p_LoadFormerMembers();
            m_labParticipant->setText(
                GroupTr("Former Participants ", "former participants header of participants list"));
            p_UpdateUIControls();
            m_inputBar->inputbox->setPlaceholderText(GroupTr("You are no longer in this chat group"));
            break;
    }
    m_labGroupIcon->setPixmap(QIcon(icon).pixmap(24, 24));
}

// Replaces the member list with the archived one, as a room the user has left sends no more
// occupants. Without the archive function or a member model the list stays unchanged.
void GroupChat::p_LoadFormerMembers() {
    const auto archived = GroupRoomCalls::Get().archivedMembers;
    if (!archived || !m_memberModel) return;
    std::vector<UIDBare> members;
    const auto book = CAddressBookModel::Instance();
    for (const std::string& account : archived(m_roomName)) {
        const UIDBare user = RoomConversation::MemberUid(account);
        members.push_back(user);
        // Former members who are not contacts get their names fetched.
        if (book && !book->IsContact(user.account_name(), user.server(), true) && m_connected)
            book->ResolveContact(user.account_name(), user.server(), [](bool) {});
    }
    m_memberModel->SetParticipants(members);
}

// Yields 0 without a member model, which the checks in this class treat as neither owner nor
// admin.
int GroupChat::p_OwnAffiliation() const { return m_memberModel ? m_memberModel->GetMyAffiliation() : 0; }

// Derives the controls from the state and the user's affiliation. As a Member with affiliation 4
// the user can add participants, but the name field is disabled; with 3 both are available; in
// Loading or FormerMember neither is, whatever the affiliation.
void GroupChat::p_UpdateUIControls() {
    const int own = p_OwnAffiliation();
    const bool active = m_uiState == Member;
    const bool owner = own == 3;
    const bool admin = own == 3 || own == 4;
    m_nameEdit->setEnabled(active && owner);
    // Runs when the name may not be edited, so a half-typed name is replaced by the real one. An
    // owner's typing survives, which matters because this method also runs on occupant events.
    if (!(active && owner)) p_GroupNameEditingCancel();
    m_btnEditName->setVisible(active && owner);
    m_btnAddParticipant->setVisible(active && admin);
    m_inputBar->setEnabled(active);
    p_RebuildInfoMenu();
}

// Builds the rows again on every call, so their connections are made here and not once in the
// constructor. Notifications and the three content rows appear in every state, the archive row
// once the state is known, Leave for members, Delete Group for a member who is the owner, and
// Delete for former members.
void GroupChat::p_RebuildInfoMenu() {
    InfoMenuBuilder menu(m_menuSection);
    auto* notifications = menu.Row(GroupTr("Notifications"), InfoSectionActionItem::CheckBox);
    // The row shows the opposite of the stored setting: muted is an unchecked box. The box is set
    // before the connection is made, so filling the menu does not write the setting back.
    notifications->GetCheckBox()->setChecked(!ZumiConfigUser::Instance().IsGroupChatNotificationMuted(m_roomName));
    connect(notifications, &InfoSectionActionItem::toggled, this,
            [this](bool on) { ZumiConfigUser::Instance().SetGroupChatNotificationMuted(m_roomName, !on); });
    for (const auto& [text, mode] : {std::pair{"Media", ChatSharedContentFilterModel::Media},
                                     std::pair{"Files", ChatSharedContentFilterModel::Files},
                                     std::pair{"Links", ChatSharedContentFilterModel::Links}}) {
        auto* item = menu.Row(GroupTr(text), InfoSectionActionItem::Arrow);
        // The mode is captured under a name of its own because a lambda in C++17 cannot capture a
        // structured binding directly.
        connect(item, &InfoSectionActionItem::clicked, m_actions,
                [actions = m_actions, mode = mode] { actions->p_OnActionSharedContent(mode); });
    }
    const auto isHidden = GroupRoomCalls::Get().isHidden;
    if (m_uiState == Member || m_uiState == FormerMember) {
        const bool hidden = isHidden && isHidden(m_roomName);
        auto* archive = menu.Row(hidden ? GroupTr("Unarchive") : GroupTr("Archive"), InfoSectionActionItem::Normal);
        connect(archive, &InfoSectionActionItem::clicked, this, [this] {
            // Asked again at the click, as the group may have been archived or restored since the
            // row's text was chosen.
            const auto again = GroupRoomCalls::Get().isHidden;
            if (again && again(m_roomName))
                emit OnActionUnarchiveGroup();
            else
                emit OnActionArchiveGroup();
        });
    }
    if (m_uiState == Member) {
        auto* leave = menu.Row(GroupTr("Leave Group"), InfoSectionActionItem::Normal, "color: red;");
        connect(leave, &InfoSectionActionItem::clicked, this, &GroupChat::p_OnActionLeaveGroup);
        if (p_OwnAffiliation() == 3) {
            auto* del = menu.Row(GroupTr("Delete Group"), InfoSectionActionItem::Normal, "color: red;");
            connect(del, &InfoSectionActionItem::clicked, this, &GroupChat::p_OnActionDeleteGroup);
        }
    }
    if (m_uiState == FormerMember) {
        auto* del = menu.Row(GroupTr("Delete"), InfoSectionActionItem::Normal, "color: red;");
        // For someone who has left, this emits OnDeleteGroup directly: no confirmation is shown
        // here and the room service is not asked to destroy the room.
        connect(del, &InfoSectionActionItem::clicked, this, &GroupChat::OnDeleteGroup);
    }
    menu.Finish();
}

QStringList GroupChat::InfoMenuTexts() const { return InfoMenuBuilder::Texts(m_menuSection); }

QWidget* GroupChat::InfoMenuRow(const QString& text) const { return InfoMenuBuilder::RowOf(m_menuSection, text); }

void GroupChat::p_ShowGroupInfo() {
    m_rightPane->setCurrentWidget(m_groupInfoSection);
    // At a width of 800 this asks for 650 and 150; the minimum width set next then keeps the panel
    // from going below 200. The max() stops a narrow window from producing a negative size.
    m_splitter->setSizes({std::max(0, width() - 150), 150});
    m_rightPane->setMinimumWidth(200);
    m_rightPane->show();
}

// Hides the panel whichever page it shows, and opens it on the group page, even if shared content
// was the last one seen.
void GroupChat::p_OnBtnShowInfo() {
    if (m_rightPane->isVisible()) {
        m_rightPane->hide();
        return;
    }
    m_rightPane->setCurrentWidget(m_groupInfoSection);
    m_rightPane->show();
}

// Unlike the info button, this closes the panel only when the group page is showing; from the
// shared content it switches to that page. The focus then starts editing the name, or does nothing
// where the field is disabled.
void GroupChat::p_OnClickGroupNameHeader() {
    if (m_rightPane->isVisible() && m_rightPane->currentWidget() == m_groupInfoSection) {
        m_rightPane->hide();
        return;
    }
    p_ShowGroupInfo();
    m_nameEdit->setFocus();
}

// Focus is what starts an edit: the FocusIn case of eventFilter swaps the edit button for the stop
// button.
void GroupChat::p_OnBtnEditGroupName() { m_nameEdit->setFocus(); }

// Waits for the event loop, so a click in progress can settle first. If a button of the window is
// still held down it keeps the focus. The timer is bound to this window and is dropped if the
// window goes.
void GroupChat::autoFocus() {
    QTimer::singleShot(0, this, [this] {
        if (auto* button = qobject_cast<QAbstractButton*>(window()->focusWidget()); button && button->isDown()) return;
        m_inputBar->inputbox->setFocus();
    });
}

// ---- Name ----

void GroupChat::SetGroupChatInfo(const uiGroupChatInfo_t& info) {
    // A name counts only for a persistent room. One that is not persistent but reports "Team" is
    // treated as unnamed, and its title is made from the members.
    m_named = info.persistent && !info.roomName.empty();
    m_groupName = m_named ? info.roomName : std::string();
    // While the field has focus its text belongs to the user, so an update from the room does not
    // overwrite what is being typed.
    if (!m_nameEdit->hasFocus()) m_nameEdit->setText(QString::fromStdString(m_groupName));
    UpdateHeaderName();
}

// A named group shows its name, an unnamed one the title the member model suggests, or nothing
// without a model. "R&D" is set as "R&&D", which the button displays as "R&D".
void GroupChat::UpdateHeaderName() {
    std::string title = m_groupName;
    if (!m_named) title = m_memberModel ? m_memberModel->GetDefaultTitle() : std::string();
    // The title is a button: an ampersand of the name is shown, not taken as a mnemonic.
    m_labGroupName->setText(QString::fromStdString(title).replace('&', QStringLiteral("&&")));
}

// Watches the name field to start, finish or abandon an edit. It returns false on every path, so
// the field still handles its own keys and focus changes.
bool GroupChat::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_nameEdit) return false;
    switch (event->type()) {
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Return && key != Qt::Key_Enter) break;
            if (!m_nameEdit->text().trimmed().isEmpty())
                p_GroupNameEditingDone();
            else
                p_GroupNameEditingCancel();
            // The edit button is shown before it is given the focus, because a hidden widget
            // cannot take it right away.
            m_btnEditName->show();
            m_btnStopEditName->hide();
            m_btnEditName->setFocus();
            break;
        }
        case QEvent::FocusIn:
            m_btnEditName->hide();
            m_btnStopEditName->show();
            break;
        case QEvent::FocusOut:
            // A press on the stop button moves the focus before its pressed signal arrives, so
            // this case runs first. Without the test for that button, the name being abandoned
            // would be submitted here. Blank text also counts as giving up.
            if (focusWidget() == m_btnStopEditName || m_nameEdit->text().trimmed().isEmpty())
                p_GroupNameEditingCancel();
            else
                p_GroupNameEditingDone();
            // An enabled field means the user may edit the name, so this keeps the button hidden
            // from people who lost that right meanwhile.
            m_btnEditName->setVisible(m_nameEdit->isEnabled());
            m_btnStopEditName->hide();
            break;
        default:
            break;
    }
    return false;
}

void GroupChat::p_GroupNameEditingDone() {
    // The editor holds at most the longest name; a name set any other way is cut the same.
    const QString typed = GroupNameCut(m_nameEdit->text().trimmed());
    const std::string name = typed.toStdString();
    // A name given by another client may be longer than the editor holds: shown cut and left
    // as it is, it is not a new name (sending it would cut the room's name for everyone).
    const bool asShown = m_named && typed == GroupNameCut(QString::fromStdString(m_groupName)
                                                              .left(kMaxGroupNameLength)
                                                              .trimmed());
    // With the group named "Team", typing "Team" again changes nothing and typing "Crew" asks for
    // a rename. The name is compared after trimming, so added outer spaces are no change either.
    const bool change = (!name.empty() && name != m_groupName && !asShown) || (name.empty() && m_named);
    if (!change) return;
    // Only the request goes out here. m_groupName and the header stay as they are until
    // SetGroupChatInfo brings the new name.
    if (const auto rename = GroupRoomCalls::Get().rename) rename(m_roomName, name);
}

// Puts back the last name the room reported, or empties the field for an unnamed group; nothing is
// sent.
void GroupChat::p_GroupNameEditingCancel() { m_nameEdit->setText(QString::fromStdString(m_named ? m_groupName : "")); }

// ---- Members ----

void GroupChat::SetMemberListModel(MUCChatMemberListModel* model) {
    if (!model) return;  // the pane knows no list for this room yet: keep the window's own
    // Stored first, since the header title and the own affiliation are read from m_memberModel.
    m_memberModel = model;
    m_conversation->SetMembers(model);
    // The sorting proxy is created once and outlives a change of model. The connections are made
    // to the proxy, not to the source, so a later call with another model needs no reconnecting
    // and does not double them.
    if (!m_memberProxy) {
        m_memberProxy = new CMUCMemberListSortFilterModel(this);
        // An unnamed group takes its title from its members, so a changed member can change the
        // title; a given name does not depend on them.
        connect(m_memberProxy, &QAbstractItemModel::dataChanged, this, [this] {
            if (!m_named) UpdateHeaderName();
        });
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            connect(m_memberProxy, signal, this, [this] {
                if (!m_named) UpdateHeaderName();
                p_UpdateParticipantCount();
            });
        connect(m_memberProxy, &QAbstractItemModel::modelReset, this, &GroupChat::p_UpdateParticipantCount);
    }
    m_inputBar->inputbox->SetMentionMemberModel(model);
    m_memberProxy->setDynamicSortFilter(true);
    m_memberProxy->setSourceModel(model);
    m_memberProxy->sort(0, Qt::AscendingOrder);
    m_memberList->setModel(m_memberProxy);
    UpdateHeaderName();
    p_UpdateParticipantCount();
}

// Counts the rows of the proxy, so the number agrees with what the list shows.
void GroupChat::p_UpdateParticipantCount() {
    m_labParticipantCount->setText(QString("(%1)").arg(m_memberProxy ? m_memberProxy->rowCount() : 0));
}

std::vector<UIDBare> GroupChat::GetMemberIds() { return RoomConversation::MemberIdsOf(m_memberModel); }

// ---- Inviting ----

void GroupChat::p_InviteUsers(std::vector<std::string> usernames) {
    // A copy of the function is tested once and then used for the whole list, with one invitation
    // per name.
    const auto invite = GroupRoomCalls::Get().invite;
    if (!invite) return;
    for (const std::string& name : usernames) invite(m_roomName, name);
}

void GroupChat::p_OnBtnStartAddParticipant() {
    // After the click that asked for it has finished.
    QTimer::singleShot(0, this, [this] {
        // The cover is the picker's parent, so deleting it on onClose takes the picker along;
        // neither needs to be kept in a member.
        QWidget* cover = CreateCoverWidget(window());
        auto* picker = new GroupChatAddParticipantWindow(GetMemberIds(), cover);
        picker->setWindowModality(Qt::WindowModal);
        connect(picker, &GroupChatAddParticipantWindow::OnInviteUsers, this, &GroupChat::p_InviteUsers);
        connect(picker, &GroupSmallWindow::onClose, cover, &QObject::deleteLater);
        picker->show();
        picker->activateWindow();
    });
}

void GroupChat::p_callBtnClicked() {
    QTimer::singleShot(0, this, [this] {
        QWidget* cover = CreateCoverWidget(window());
        auto* picker = new GroupChatSelectCallParticipants(m_memberModel, cover);
        connect(picker, &GroupSmallWindow::onClose, cover, &QObject::deleteLater);
        // The job captures the list of users and not the window, so it can go on after the window
        // is closed. Its signal connection still ends with the window.
        connect(picker, &GroupChatSelectCallParticipants::callMembersListDone, this, [](std::vector<UIDBare> users) {
            // One call per chosen member, one after the other, off the GUI thread.
            zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "GroupChat::p_callBtnClicked")
                .submit([users = std::move(users)] {
                    // Looked up inside the job, because the mesh may have stopped between the
                    // choice and the run; without it no call is made. The pointer then holds the
                    // service for the whole loop.
                    auto mesh = ZumiService<ZumiMesh>::Instance();
                    if (!mesh) return;
                    for (const UIDBare& user : users) {
                        zumiLog((ZumiFormat("[Group chat] calling chosen member %1%") % user.ToString()).str(), 2);
                        mesh->CallUser(UID(user));
                    }
                });
        });
        picker->show();
        picker->activateWindow();
    });
}

// Turns dragged contacts into accounts to invite. The result is empty without data, outside the
// Member state, or when the own affiliation is neither 3 nor 4, so the callers need no check of
// their own.
std::vector<std::string> GroupChat::AccountsToInvite(const QMimeData* data) const {
    std::vector<std::string> accounts;
    const int own = p_OwnAffiliation();
    if (!data || m_uiState != Member || (own != 3 && own != 4)) return accounts;
    // A single dragged contact also carries its group. This case must therefore come before the
    // group case and return, or dropping one person would invite the whole group.
    if (data->hasFormat("zumi/contacts_uid") && data->hasFormat("zumi/contacts_group")) {
        // Invitations name an account on the default domain: a contact of another domain
        // would invite someone else of the same name, so it invites nobody.
        const std::string jid = QString::fromUtf8(data->data("zumi/contacts_uid")).trimmed().toStdString();
        const gloox::JID address(jid);
        if (!address.username().empty() && GroupIsDefaultDomain(address.server())) accounts.push_back(address.username());
        return accounts;
    }
    if (data->hasFormat("zumi/contacts_group")) {
        const std::string group = QString::fromUtf8(data->data("zumi/contacts_group")).toStdString();
        std::vector<std::pair<std::string, std::string>> members;
        if (const auto book = CAddressBookModel::Instance()) book->GetGroupMembers(group, members);
        // Members of other domains are left out one by one, so a mixed group still invites those
        // on the default domain.
        for (const auto& [account, server] : members)
            if (GroupIsDefaultDomain(server)) accounts.push_back(account);
    }
    return accounts;
}

// A drag-enter event is also a drag-move event in Qt, so both use the same test for acceptable
// data.
void GroupChat::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void GroupChat::dragMoveEvent(QDragMoveEvent* event) {
    const QMimeData* data = event->mimeData();
    // Looks at the kind of data only, not at the user's rights; those are checked on the drop,
    // which then invites nobody.
    if ((data->hasFormat("zumi/contacts") && data->hasFormat("zumi/contacts_uid")) ||
        data->hasFormat("zumi/contacts_group") || data->hasUrls()) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
}

void GroupChat::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    if (!data) return;
    // Group data leads to invitations and ends there, even if the list comes out empty, so dropped
    // contacts do not turn into attachments. Other data, such as files, becomes previews above the
    // input.
    if (data->hasFormat("zumi/contacts_group")) {
        p_InviteUsers(AccountsToInvite(data));
        return;
    }
    AddPreviewsFromMimeData(this, data);
}

// ---- Leaving and deleting ----

void GroupChat::p_ShowBox(const QString& title, const QString& text, const QString& cancelText,
                          const QString& actionText, std::function<void()> action) {
    ShowRoomConfirmation(this, "groupChatConfirmation", title, text, cancelText, actionText, std::move(action));
}

void GroupChat::p_OnActionLeaveGroup() {
    // The box opens after the click on the menu row has been handled, and the pending call is
    // dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this] {
        p_ShowBox(GroupTr("Leave Group"),
                  GroupTr("You will stop receiving new messages from this group.\nAre you sure you want to leave?",
                          "leave group message"),
                  GroupTr("Cancel"), GroupTr("Leave"), [this] {
                      // Checked on confirmation and not when the menu is built, since ownership
                      // may change while the box is open. A sole owner stays in the room and is
                      // told to assign another owner.
                      if (m_memberModel && m_memberModel->IsSoleOwner()) {
                          // The second box waits until the first has finished its own action. It
                          // has no cancel text and no action, so it merely informs.
                          QTimer::singleShot(0, this, [this] {
                              p_ShowBox(GroupTr("Transfer Ownership", "leave group assign group owner prompt title"),
                                        GroupTr("Please assign a group owner before leaving the group.",
                                                "leave group assign group owner prompt"),
                                        QString(), GroupTr("OK"), nullptr);
                          });
                          return;
                      }
                      if (const auto quit = GroupRoomCalls::Get().quit) quit(m_roomName);
                      // The state changes without waiting for the service. It is set before the
                      // hub is told, so this window's own handler for that signal sees
                      // FormerMember and does nothing.
                      SetGroupChatUIState(FormerMember);
                      emit ChatsHub::Instance().OnLeaveGroupChat(m_room);
                  });
    });
}

// After confirmation the service is asked to destroy the room, and OnDeleteGroup is emitted even
// if no such function is set. The state is not changed here.
void GroupChat::p_OnActionDeleteGroup() {
    QTimer::singleShot(0, this, [this] {
        p_ShowBox(GroupTr("Delete Group"),
                  GroupTr("Are you sure you want to delete this group? All the chat history will be removed",
                          "delete group prompt"),
                  GroupTr("Cancel"), GroupTr("Delete Group"), [this] {
                      if (const auto destroy = GroupRoomCalls::Get().destroy) destroy(m_roomName);
                      emit OnDeleteGroup();
                  });
    });
}

// ---- History ----

void GroupChat::RefreshHistory() { m_conversation->Refresh(); }

void GroupChat::p_OnScrollbarValueChange(int value) { m_conversation->OnScrolled(value); }

// Second half of the archive round trip begun in Attach. The request id goes along unchanged, so
// the conversation can tell which request the page answers; the error slot passes on the id and
// drops the text.
void GroupChat::p_FetchMsgArchiveResultCallbackSlot(int requestId, resultChatMessageList_t records) {
    m_conversation->OnPage(requestId, records);
}

void GroupChat::p_FetchMsgArchiveErrorCallbackSlot(int requestId, std::string) { m_conversation->OnPageError(requestId); }

void GroupChat::p_InsertHistoryMessages(const resultChatMessageList_t& records) { m_conversation->InsertHistory(records); }

int GroupChat::HistoryRequestId() const { return m_conversation->HistoryRequestId(); }

// ---- Receiving ----

void GroupChat::AddSystemMessage(const std::string& text) { m_conversation->AddSystemMessage(text); }

// A null styling pointer stands for a message that came without markup, as the plain hub event
// passes it.
void GroupChat::ReceiveMessage(const UIDBare& sender, const std::string& text, const std::string& msgId,
                               const QDateTime& time, const XMPP::ChatMessageMarkup* styling) {
    m_conversation->ReceiveMessage(sender, text, msgId, time, styling);
}

void GroupChat::ReceiveImage(const UIDBare& sender, const std::string& url, const std::string& msgId,
                             const QDateTime& time) {
    m_conversation->ReceiveImage(sender, url, msgId, time);
}

void GroupChat::ReceiveFileMessage(const UIDBare& sender, const FileMessageData& file, const std::string& msgId,
                                   const QDateTime& time) {
    m_conversation->ReceiveFile(sender, file, msgId, time);
}

void GroupChat::AddUserJoinedMessage(const std::string& account) { m_conversation->AddUserJoined(account); }

void GroupChat::AddUserLeftMessage(const std::string& account) { m_conversation->AddUserLeft(account); }

// ---- Sending ----

std::string GroupChat::NewMessageId() { return "gc" + m_idPrefix + std::to_string(m_idCounter++); }

void GroupChat::scrollToBottom() { m_view->ScrollToBottomSoon(); }

// The id joins "gc", the window's random prefix and a running number: with prefix "abc" and the
// counter at 4 it is "gcabc4", and the next is "gcabc5". The scroll comes after the send, so one's
// own message comes into view even if the list was scrolled up.
void GroupChat::SendText(const std::string& text, const XMPP::ChatMessageMarkup& markup) {
    m_conversation->SendText(text, NewMessageId(), markup);
    scrollToBottom();
}

// Works on the existing row, so no new id is made here and the list does not scroll. The last
// argument of the interface is not used.
void GroupChat::ResendText(const QModelIndex& index, const std::string& text, std::string) {
    m_conversation->ResendText(index, text);
}

// Runs wherever the upload reports back, so it touches neither the model nor the conversation and
// leaves that to the connected slot. The message id ties the result to the row it belongs to.
void GroupChat::OnImageUploaded(const std::string& url, const std::string& messageId) {
    emit SendImageMessage(url, messageId);
}
void GroupChat::OnImageUploadFailed(const std::string& messageId) { emit UploadMessageImageFailed(messageId); }
void GroupChat::OnFileUploaded(const std::string& url, const std::string& fileName, const std::string& fileType,
                               int64_t fileSize, const std::string& messageId) {
    emit SendFileMessage(url, fileName, fileType, fileSize, messageId);
}
void GroupChat::OnFileUploadFailed(const std::string& messageId) { emit UploadMessageFileFailed(messageId); }

void GroupChat::p_SendImageMessage(std::string imgUrl, std::string msgId) { m_conversation->SendImage(imgUrl, msgId); }

void GroupChat::p_SendFileMessage(std::string fileUrl, std::string fileName, std::string fileType, qint64 fileSize,
                                  std::string msgId) {
    m_conversation->SendFile(fileUrl, fileName, fileType, fileSize, msgId);
}

// Serves failed images and failed files alike: the id is enough to find the message and mark it as
// not delivered.
void GroupChat::p_UploadMessageFailed(std::string msgId) { m_model->UpdateMessageStatus(kDeliveryFailed, msgId); }
