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
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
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
#include "Windows/QtGUI/ZumiMessageBox.h"
#include "Windows/main/CoverWidget.h"

namespace {

// The chats pane's "chats synchronised" notice (GUI thread).
bool gGroupChatsSynced = false;

QString GroupTr(const char* key, const char* comment = "") { return QString::fromStdString(::tr(key, comment)); }

QDateTime GroupChatUtc(int64_t ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

bool GroupIsDefaultDomain(const std::string& server) {
    return QString::fromStdString(server).compare(QString::fromStdString(GetDefaultUserDomain()), Qt::CaseInsensitive) ==
           0;
}

// A member named by the archive or a room event: an account name on the default domain or a
// bare address.
UIDBare GroupMemberUid(const std::string& accountOrJid) {
    if (accountOrJid.find('@') != std::string::npos) return UIDBare(gloox::JID(accountOrJid));
    return UIDBare(accountOrJid, GetDefaultUserDomain());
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

void GroupChat::RegisterFactory() {
    ChatWidgetFactory factory = ChatWidgetFactory::Get();
    factory.create = [other = factory.create](const ChatItemId_t& chat, QWidget* parent) -> ChatWidget* {
        if (chat.type == ChatTypeGroup && !chat.uid.IsNull()) return new GroupChat(UIDBare(chat.uid), parent);
        return other ? other(chat, parent) : nullptr;
    };
    ChatWidgetFactory::Set(std::move(factory));
    QObject::connect(&ChatsHub::Instance(), &ChatsHub::ChatsSynced, qApp, [](bool s) { gGroupChatsSynced = s; });
}

void GroupChat::SetChatsSyncedForTesting(bool synced) { gGroupChatsSynced = synced; }

GroupChat::GroupChat(const UIDBare& room, QWidget* parent)
    : ChatWidget(parent),
      m_room(room),
      m_roomName(GetAccountNameWithoutChatSuffix(UID(room))),
      m_idPrefix(GenerateRandomLetters()) {
    setObjectName("GroupChat");
    qRegisterMetaType<resultChatMessageList_t>("resultChatMessageList_t");
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<chatMarker_t>("chatMarker_t");
    qRegisterMetaType<reactions_t>("reactions_t");
    p_BuildForm();

    SetInputPreview(m_preview);
    setFocusProxy(m_inputBar->inputbox);
    m_model = new ChatMessageListModel(this);
    m_view->setModel(m_model);
    m_pinnedModel = new PinnedChatProxyModel(this);
    m_pinnedModel->setSourceChatModel(m_model);
    m_banner = new PinnedMessagesBanner(m_leftPane);
    m_banner->SetModel(m_pinnedModel);
    static_cast<QVBoxLayout*>(m_leftPane->layout())->insertWidget(0, m_banner);
    m_inputBar->SetChatSendInterface(this);
    p_MountActions();

    ChatInputBox* box = m_inputBar->inputbox;
    connect(m_preview, &ChatInputPreview::OnHide, m_inputBar, [bar = m_inputBar] { bar->ClearReplyMessage(); });
    connect(box, &ChatInputBox::heightUpdated, this, [this] {
        const QScrollBar* bar = m_view->verticalScrollBar();
        if (bar->value() == bar->maximum()) m_view->scrollToBottom();
    });
    connect(box, &ChatInputBox::OnInsertFromMimeData, this,
            [this](const QMimeData* data) { AddPreviewsFromMimeData(this, data); });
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
    SetMemberListModel(m_ownMembers);
    p_ShowGroupInfo();
    m_btnStopEditName->hide();
    m_nameEdit->installEventFilter(this);
    if (layoutDirection() == Qt::RightToLeft) m_nameEdit->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
    p_ConnectHub();
    setAcceptDrops(true);

    // A room the service already lists is one the user belongs to.
    auto& rooms = XMPP::XmppGroupChatRoom::Instance();
    if (rooms.RoomListReceived())
        SetGroupChatUIState(rooms.IsSubscribed(GroupChatRoomJid(m_roomName)) ? Member : FormerMember);
    else
        SetGroupChatUIState(Loading);
}

GroupChat::~GroupChat() {
    DetachUploads();
    if (m_historyRequestId != 0)
        if (const auto archive = MessageArchiveService::Instance()) archive->CancelRequest(m_historyRequestId);
}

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
    // Calls start through the mesh service's call hook, which this build does not have yet.
    m_callButton->hide();
    m_btnShowInfo = new QPushButton(header);
    m_btnShowInfo->setObjectName("btnShowInfo");
    m_btnShowInfo->setCheckable(true);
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
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 0);
    m_leftPane->setMinimumWidth(250);
    main->addWidget(m_splitter, 1);
}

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
    // Calls start through the mesh service's call hook, which this build does not have yet.
    parts.callsOffered = [] { return false; };
    parts.hiddenInPinnedView = {m_btnAddParticipant};
    parts.afterDefaultView = [this] { p_UpdateUIControls(); };
    parts.rightPane = m_rightPane;
    parts.splitter = m_splitter;
    parts.sharedContentViewer = m_sharedViewer;
    ConversationActions::Sends sends;
    sends.pinChat = m_roomName;
    sends.isGroup = true;
    sends.sendReactions = [room = m_roomName](const std::string& msgId, const std::vector<std::string>& reactions) {
        // The room relays the set back; the row follows the relayed one.
        if (const auto send = GroupRoomCalls::Get().sendReactions) send(room, reactions, msgId);
    };
    sends.fetchSharedPage = [room = m_roomName](int64_t beforeMs, const std::string& beforeArchiveId, int32_t count,
                                                const std::string& type, MessageArchiveService::SyncResults onResults,
                                                MessageArchiveService::SyncError onError) -> int32_t {
        const auto archive = MessageArchiveService::Instance();
        if (!archive) return 0;
        return archive->GetStandaloneMUCChatMessagesBeforeTimestamp(room, count, beforeMs, beforeArchiveId, type,
                                                                    std::move(onResults), std::move(onError));
    };
    m_actions = new ConversationActions(parts, std::move(sends), this);
}

void GroupChat::p_ConnectHub() {
    // The room's events, from the hub the UI event visitor feeds (queued onto this thread).
    ChatsHub& hub = ChatsHub::Instance();
    connect(&hub, &ChatsHub::groupChatReceived, this,
            [this](UIDBare room, UIDBare user, std::string text, std::string msgId, QDateTime time) {
                if (room == m_room) ReceiveMessage(user, text, msgId, time, nullptr);
            });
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
    connect(&hub, &ChatsHub::updateGroupChatList, this, [this](std::set<UIDBare> rooms, bool) {
        if (m_connected) SetGroupChatUIState(rooms.count(m_room) ? Member : FormerMember);
    });
    connect(&hub, &ChatsHub::OnLeaveGroupChat, this, [this](UIDBare room) {
        if (room == m_room && m_uiState != FormerMember) SetGroupChatUIState(FormerMember);
    });
    connect(&hub, &ChatsHub::updateOccupant, this,
            [this](std::string, UIDBare room, XMPP::GroupChatRoomOccupant occupant, XMPP::OccupantChange change) {
                if (room != m_room || m_memberModel != m_ownMembers || m_uiState == FormerMember) return;
                const UIDBare user = GroupMemberUid(occupant.user);
                if (change == XMPP::OccupantChange::Remove) {
                    m_ownMembers->RemoveMember(user);
                } else {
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
    m_connected = connected;
    if (connected) {
        if (const auto archive = MessageArchiveService::Instance())
            m_newestSyncTime = GroupChatUtc(archive->GetNewestMessageSyncTimestamp(m_roomName));
        auto& rooms = XMPP::XmppGroupChatRoom::Instance();
        if (rooms.RoomListReceived())
            SetGroupChatUIState(rooms.IsSubscribed(GroupChatRoomJid(m_roomName)) ? Member : FormerMember);
        else
            p_UpdateUIControls();
        if (isVisible())
            RefreshHistory();
        else
            m_reloadPending = true;
    } else {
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
        m_reloadPending = false;
        RefreshHistory();
    }
}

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

void GroupChat::p_LoadFormerMembers() {
    const auto archived = GroupRoomCalls::Get().archivedMembers;
    if (!archived || !m_memberModel) return;
    std::vector<UIDBare> members;
    const auto book = CAddressBookModel::Instance();
    for (const std::string& account : archived(m_roomName)) {
        const UIDBare user = GroupMemberUid(account);
        members.push_back(user);
        // Former members who are not contacts get their names fetched.
        if (book && !book->IsContact(user.account_name(), user.server(), true) && m_connected)
            book->ResolveContact(user.account_name(), user.server(), [](bool) {});
    }
    m_memberModel->SetParticipants(members);
}

int GroupChat::p_OwnAffiliation() const { return m_memberModel ? m_memberModel->GetMyAffiliation() : 0; }

void GroupChat::p_UpdateUIControls() {
    const int own = p_OwnAffiliation();
    const bool active = m_uiState == Member;
    const bool owner = own == 3;
    const bool admin = own == 3 || own == 4;
    m_nameEdit->setEnabled(active && owner);
    if (!(active && owner)) p_GroupNameEditingCancel();
    m_btnEditName->setVisible(active && owner);
    m_btnAddParticipant->setVisible(active && admin);
    m_inputBar->setEnabled(active);
    p_RebuildInfoMenu();
}

void GroupChat::p_RebuildInfoMenu() {
    auto* layout = qobject_cast<QVBoxLayout*>(m_menuSection->layout());
    if (!layout) {
        layout = new QVBoxLayout(m_menuSection);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    } else {
        m_menuSection->setUpdatesEnabled(false);
        while (QLayoutItem* item = layout->takeAt(0)) {
            if (QWidget* w = item->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        m_menuSection->setUpdatesEnabled(true);
    }
    auto separator = [&] {
        auto* line = new QWidget(m_menuSection);
        line->setFixedHeight(1);
        line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        line->setStyleSheet("border-top: 1px solid #d0d0d0; margin: 0;");
        layout->addWidget(line);
    };
    auto row = [&](const QString& text, InfoSectionActionItem::Mode mode, const char* style = nullptr) {
        auto* item = new InfoSectionActionItem(text, mode, m_menuSection);
        item->setObjectName("infoMenuRow");
        if (style) item->setStyleSheet(style);
        layout->addWidget(item);
        separator();
        return item;
    };
    auto* notifications = row(GroupTr("Notifications"), InfoSectionActionItem::CheckBox);
    notifications->GetCheckBox()->setChecked(!ZumiConfigUser::Instance().IsGroupChatNotificationMuted(m_roomName));
    connect(notifications, &InfoSectionActionItem::toggled, this,
            [this](bool on) { ZumiConfigUser::Instance().SetGroupChatNotificationMuted(m_roomName, !on); });
    for (const auto& [text, mode] : {std::pair{"Media", ChatSharedContentFilterModel::Media},
                                     std::pair{"Files", ChatSharedContentFilterModel::Files},
                                     std::pair{"Links", ChatSharedContentFilterModel::Links}}) {
        auto* item = row(GroupTr(text), InfoSectionActionItem::Arrow);
        connect(item, &InfoSectionActionItem::clicked, m_actions,
                [actions = m_actions, mode = mode] { actions->p_OnActionSharedContent(mode); });
    }
    const auto isHidden = GroupRoomCalls::Get().isHidden;
    if (m_uiState == Member || m_uiState == FormerMember) {
        const bool hidden = isHidden && isHidden(m_roomName);
        auto* archive = row(hidden ? GroupTr("Unarchive") : GroupTr("Archive"), InfoSectionActionItem::Normal);
        connect(archive, &InfoSectionActionItem::clicked, this, [this] {
            const auto again = GroupRoomCalls::Get().isHidden;
            if (again && again(m_roomName))
                emit OnActionUnarchiveGroup();
            else
                emit OnActionArchiveGroup();
        });
    }
    if (m_uiState == Member) {
        auto* leave = row(GroupTr("Leave Group"), InfoSectionActionItem::Normal, "color: red;");
        connect(leave, &InfoSectionActionItem::clicked, this, &GroupChat::p_OnActionLeaveGroup);
        if (p_OwnAffiliation() == 3) {
            auto* del = row(GroupTr("Delete Group"), InfoSectionActionItem::Normal, "color: red;");
            connect(del, &InfoSectionActionItem::clicked, this, &GroupChat::p_OnActionDeleteGroup);
        }
    }
    if (m_uiState == FormerMember) {
        auto* del = row(GroupTr("Delete"), InfoSectionActionItem::Normal, "color: red;");
        connect(del, &InfoSectionActionItem::clicked, this, &GroupChat::OnDeleteGroup);
    }
    layout->addSpacerItem(new QSpacerItem(0, 24, QSizePolicy::Minimum, QSizePolicy::Fixed));
    separator();
}

QStringList GroupChat::InfoMenuTexts() const {
    QStringList texts;
    if (!m_menuSection->layout()) return texts;
    for (int i = 0; i < m_menuSection->layout()->count(); ++i)
        if (auto* item = qobject_cast<InfoSectionActionItem*>(m_menuSection->layout()->itemAt(i)->widget()))
            if (QLabel* label = item->findChild<QLabel*>()) texts << label->text();
    return texts;
}

QWidget* GroupChat::InfoMenuRow(const QString& text) const {
    if (!m_menuSection->layout()) return nullptr;
    for (int i = 0; i < m_menuSection->layout()->count(); ++i)
        if (auto* item = qobject_cast<InfoSectionActionItem*>(m_menuSection->layout()->itemAt(i)->widget()))
            if (QLabel* label = item->findChild<QLabel*>(); label && label->text() == text) return item;
    return nullptr;
}

void GroupChat::p_ShowGroupInfo() {
    m_rightPane->setCurrentWidget(m_groupInfoSection);
    m_splitter->setSizes({std::max(0, width() - 150), 150});
    m_rightPane->setMinimumWidth(200);
    m_rightPane->show();
}

void GroupChat::p_OnBtnShowInfo() {
    if (m_rightPane->isVisible()) {
        m_rightPane->hide();
        return;
    }
    m_rightPane->setCurrentWidget(m_groupInfoSection);
    m_rightPane->show();
}

void GroupChat::p_OnClickGroupNameHeader() {
    if (m_rightPane->isVisible() && m_rightPane->currentWidget() == m_groupInfoSection) {
        m_rightPane->hide();
        return;
    }
    p_ShowGroupInfo();
    m_nameEdit->setFocus();
}

void GroupChat::p_OnBtnEditGroupName() { m_nameEdit->setFocus(); }

void GroupChat::autoFocus() {
    QTimer::singleShot(0, this, [this] {
        if (auto* button = qobject_cast<QAbstractButton*>(window()->focusWidget()); button && button->isDown()) return;
        m_inputBar->inputbox->setFocus();
    });
}

// ---- Name ----

void GroupChat::SetGroupChatInfo(const uiGroupChatInfo_t& info) {
    m_named = info.persistent && !info.roomName.empty();
    m_groupName = m_named ? info.roomName : std::string();
    if (!m_nameEdit->hasFocus()) m_nameEdit->setText(QString::fromStdString(m_groupName));
    UpdateHeaderName();
}

void GroupChat::UpdateHeaderName() {
    std::string title = m_groupName;
    if (!m_named) title = m_memberModel ? m_memberModel->GetDefaultTitle() : std::string();
    m_labGroupName->setText(QString::fromStdString(title));
}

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
            if (focusWidget() == m_btnStopEditName || m_nameEdit->text().trimmed().isEmpty())
                p_GroupNameEditingCancel();
            else
                p_GroupNameEditingDone();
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
    const std::string name = m_nameEdit->text().trimmed().left(kMaxGroupNameLength).toStdString();
    const bool change = (!name.empty() && name != m_groupName) || (name.empty() && m_named);
    if (!change) return;
    if (const auto rename = GroupRoomCalls::Get().rename) rename(m_roomName, name);
}

void GroupChat::p_GroupNameEditingCancel() { m_nameEdit->setText(QString::fromStdString(m_named ? m_groupName : "")); }

// ---- Members ----

void GroupChat::SetMemberListModel(MUCChatMemberListModel* model) {
    if (!model) return;  // the pane knows no list for this room yet: keep the window's own
    m_memberModel = model;
    if (!m_memberProxy) {
        m_memberProxy = new CMUCMemberListSortFilterModel(this);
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

void GroupChat::p_UpdateParticipantCount() {
    m_labParticipantCount->setText(QString("(%1)").arg(m_memberProxy ? m_memberProxy->rowCount() : 0));
}

std::vector<UIDBare> GroupChat::GetMemberIds() {
    std::vector<UIDBare> ids = m_memberModel ? m_memberModel->GetMemberIds() : std::vector<UIDBare>();
    std::sort(ids.begin(), ids.end(), [](const UIDBare& a, const UIDBare& b) { return a.id() < b.id(); });
    ids.erase(std::unique(ids.begin(), ids.end(), [](const UIDBare& a, const UIDBare& b) { return a.id() == b.id(); }),
              ids.end());
    return ids;
}

// ---- Inviting ----

void GroupChat::p_InviteUsers(std::vector<std::string> usernames) {
    const auto invite = GroupRoomCalls::Get().invite;
    if (!invite) return;
    for (const std::string& name : usernames) invite(m_roomName, name);
}

void GroupChat::p_OnBtnStartAddParticipant() {
    // After the click that asked for it has finished.
    QTimer::singleShot(0, this, [this] {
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
        connect(picker, &GroupChatSelectCallParticipants::callMembersListDone, this, [](std::vector<UIDBare> users) {
            // Calls start through the mesh service, which this build does not have.
            zumiLog((ZumiFormat("[Group chat] No call service for %1% chosen members") % users.size()).str(), 2);
        });
        picker->show();
        picker->activateWindow();
    });
}

std::vector<std::string> GroupChat::AccountsToInvite(const QMimeData* data) const {
    std::vector<std::string> accounts;
    const int own = p_OwnAffiliation();
    if (!data || m_uiState != Member || (own != 3 && own != 4)) return accounts;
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
        for (const auto& [account, server] : members)
            if (GroupIsDefaultDomain(server)) accounts.push_back(account);
    }
    return accounts;
}

void GroupChat::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void GroupChat::dragMoveEvent(QDragMoveEvent* event) {
    const QMimeData* data = event->mimeData();
    if ((data->hasFormat("zumi/contacts") && data->hasFormat("zumi/contacts_uid")) ||
        data->hasFormat("zumi/contacts_group") || data->hasUrls()) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
}

void GroupChat::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    if (!data) return;
    if (data->hasFormat("zumi/contacts_group")) {
        p_InviteUsers(AccountsToInvite(data));
        return;
    }
    AddPreviewsFromMimeData(this, data);
}

// ---- Leaving and deleting ----

void GroupChat::p_ShowBox(const QString& title, const QString& text, const QString& cancelText,
                          const QString& actionText, std::function<void()> action) {
    QWidget* cover = CreateCoverWidget(window());
    auto* box = new QtFramelessMessageBox(cover);
    box->setObjectName("groupChatConfirmation");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    box->setStyleSheet(styleSheet());
    box->setWindowTitle(title);
    box->setText(text);
    QPushButton* cancel = nullptr;
    if (!cancelText.isEmpty()) {
        cancel = box->addButton(cancelText, QMessageBox::NoRole);
        cancel->setObjectName("btnCancel");
        box->setEscapeButton(cancel);
    }
    QPushButton* caution = nullptr;
    if (!actionText.isEmpty()) {
        caution = box->addButton(actionText, QMessageBox::YesRole);
        caution->setObjectName(action ? "btnCaution" : "btnCancel");
    }
    connect(box, &QMessageBox::buttonClicked, this, [caution, action](QAbstractButton* clicked) {
        if (clicked == caution && action) action();
    });
    connect(box, &QDialog::finished, cover, &QObject::deleteLater);
    box->open();
}

void GroupChat::p_OnActionLeaveGroup() {
    QTimer::singleShot(0, this, [this] {
        p_ShowBox(GroupTr("Leave Group"),
                  GroupTr("You will stop receiving new messages from this group.\nAre you sure you want to leave?",
                          "leave group message"),
                  GroupTr("Cancel"), GroupTr("Leave"), [this] {
                      if (m_memberModel && m_memberModel->IsSoleOwner()) {
                          QTimer::singleShot(0, this, [this] {
                              p_ShowBox(GroupTr("Transfer Ownership", "leave group assign group owner prompt title"),
                                        GroupTr("Please assign a group owner before leaving the group.",
                                                "leave group assign group owner prompt"),
                                        QString(), GroupTr("OK"), nullptr);
                          });
                          return;
                      }
                      if (const auto quit = GroupRoomCalls::Get().quit) quit(m_roomName);
                      SetGroupChatUIState(FormerMember);
                      emit ChatsHub::Instance().OnLeaveGroupChat(m_room);
                  });
    });
}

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

void GroupChat::RefreshHistory() {
    m_model->Clear();
    m_topReachedWhileLoading = false;
    if (m_historyRequestId != 0) {
        if (const auto archive = MessageArchiveService::Instance()) archive->CancelRequest(m_historyRequestId);
        m_historyRequestId = 0;
    }
    p_LoadHistory();
    scrollToBottom();
}

void GroupChat::p_OnScrollbarValueChange(int value) {
    if (value != 0 || m_model->rowCount() == 0) return;
    // Reaching the top while a page is loading must not be lost: a page that adds nothing
    // above (the newest page, say) leaves the bar at 0, and no further change would come.
    if (m_historyRequestId != 0)
        m_topReachedWhileLoading = true;
    else
        p_LoadHistory();
}

void GroupChat::p_LoadHistory() {
    if (m_historyRequestId != 0) return;
    const bool synced = gGroupChatsSynced;
    zumiLog((ZumiFormat("GroupChat chat loading history for room %1%") % m_roomName).str(), 2);
    // The next page goes on from the oldest message shown: its time, and its stored order for
    // the messages of the same time stored before it.
    int64_t before = 0, beforeOrder = 0;
    if (const auto oldest = m_model->FirstMessage()) {
        before = oldest->time.toMSecsSinceEpoch();
        beforeOrder = oldest->order;
    } else {
        if (const auto db = DatabaseService::Instance()) {
            std::list<DatabaseService::GroupChatMessage> stored;
            db->GetGroupChatMessages(stored, m_roomName, kHistoryPage, 0);
            std::list<ResultChatMessage> converted;
            MessageArchiveService::ConvertGroupChatMessages(stored, converted);
            p_InsertHistoryMessages(resultChatMessageList_t(converted.begin(), converted.end()));
        }
        if (!synced) return;
    }
    if (const auto archive = MessageArchiveService::Instance()) {
        QPointer<GroupChat> self(this);
        m_historyRequestId = archive->GetSyncMUCChatMessagesBeforeTimestamp(
            m_roomName, kHistoryPage,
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
        if (m_historyRequestId != 0) m_view->ShowHistoryLoading(true);
    }
    if (before == 0) m_firstPageRequestId = m_historyRequestId;
    if (const auto processor = XMPP::CurrentProcessor())
        processor->GetAllPinnedMessages(m_roomName, true, [](bool, const std::string) {}, 20);
}

void GroupChat::p_FetchMsgArchiveResultCallbackSlot(int requestId, resultChatMessageList_t records) {
    zumiLog((ZumiFormat("[Group chat] Got chat history for room: %1% %2%") % m_roomName % records.size()).str(), 2);
    // A page of a cancelled or older request would bring back rows a refresh removed.
    if (requestId == 0 || requestId != m_historyRequestId) return;
    if (requestId == m_firstPageRequestId && !records.empty()) {
        const int64_t first = records.front().UTCTime;
        if (const auto newest = m_model->LastMessage()) {
            const bool covered = m_newestSyncTime.isValid() && m_newestSyncTime.toMSecsSinceEpoch() >= first &&
                                 newest->time.toMSecsSinceEpoch() > first;
            if (!covered) m_model->RemoveMessagesUpTo(GroupChatUtc(first));
        }
        m_newestSyncTime = GroupChatUtc(first);
    }
    m_historyRequestId = 0;
    const bool firstPage = requestId == m_firstPageRequestId;
    p_InsertHistoryMessages(records);
    m_view->ShowHistoryLoading(false);
    // The top reached while this page loaded asked for the page before it: that request is
    // made now. An empty older page is the end of the history; the first page is the newest
    // one, and older messages may still follow it.
    if (std::exchange(m_topReachedWhileLoading, false) && (firstPage || !records.empty())) p_LoadHistory();
}

void GroupChat::p_FetchMsgArchiveErrorCallbackSlot(int requestId, std::string) {
    if (requestId != m_historyRequestId) return;
    m_historyRequestId = 0;
    m_topReachedWhileLoading = false;
    m_view->ShowHistoryLoading(false);
}

void GroupChat::p_InsertHistoryMessages(const resultChatMessageList_t& records) {
    if (records.empty()) return;
    const UIDBare me = GetMyUIDBare();
    std::vector<MessageEntry> entries;
    entries.reserve(records.size());
    for (const auto& r : records) {
        MessageEntry e;
        e.sender = r.Direction == 1 ? GroupMemberUid(r.SenderZumiId) : me;
        if (e.sender.IsNull()) e.sender = GroupMemberUid(r.SenderZumiId);
        e.content = ArchivedRowContent(r);
        e.msgId = r.SenderMessageId;
        e.time = GroupChatUtc(r.UTCTime);
        e.order = r.ArrivalOrder;
        e.deliveryState = r.ServerAcked ? kDeliveryDelivered : kDeliveryFailed;
        e.isSystem = r.IsSystemMessage;
        entries.push_back(std::move(e));
    }
    const int64_t since = std::min(records.front().UTCTime, records.back().UTCTime);
    const auto oldest = m_model->FirstMessage();
    const int64_t until = oldest ? oldest->time.toMSecsSinceEpoch() : std::numeric_limits<int64_t>::max();
    m_model->InsertMessages(entries);
    if (const auto archive = MessageArchiveService::Instance()) {
        const ChatItemId_t chat = GetChatId();
        for (const auto& stored : archive->GetGroupChatMarkerBetweenTimestamp(m_roomName, since, until)) {
            chatMarker_t marker;
            marker.from = GroupMemberUid(stored.ZumiId);
            marker.msgId = stored.MarkMessageId;
            marker.marker = stored.Marker;
            marker.time = GroupChatUtc(stored.UTCTime);
            marker.chat = chat;
            m_model->ApplyChatMarkers(marker);
        }
        for (const auto& stored : archive->GetGroupReactionsBetweenTimestamp(m_roomName, since, until)) {
            reactions_t reactions;
            reactions.from = GroupMemberUid(stored.ZumiId);
            reactions.msgId = stored.ReactedMessageId;
            reactions.emojis = stored.Reactions;
            reactions.time = GroupChatUtc(stored.UTCTime);
            reactions.chat = chat;
            m_model->ApplyReactions(reactions);
        }
    }
    // The view keeps the first visible message in place as the page's rows go in above it.
}

// ---- Receiving ----

void GroupChat::AddSystemMessage(const std::string& text) {
    m_model->AddSystemMessage(GetMyUIDBare(), text, GetCurrentUtcTime(), GenerateRandomLetters(), messageStyle_t{});
}

void GroupChat::ReceiveMessage(const UIDBare& sender, const std::string& text, const std::string& msgId,
                               const QDateTime& time, const XMPP::ChatMessageMarkup* styling) {
    if (text.empty()) return;
    MessageContent content;
    if (styling)
        content = StyledTextContent{text, *styling};
    else
        content = TextContent{text};
    // The sender wrote each mention with the label he sees; the room shows the local names.
    if (styling && !styling->mentions.empty() && m_memberModel) {
        try {
            std::vector<XMPP::ReceivedMention> received;
            for (const auto& m : styling->mentions) received.push_back({m.jid, m.begin, m.end});
            MUCChatMemberListModel* members = m_memberModel;
            const MentionDisplayText shown = ResolveMentionsForDisplay(
                [members](const UIDBare& user) { return members->GetMember(user); }, text, received);
            StyledTextContent styled{shown.text, *styling};
            styled.styling.mentions.clear();
            for (const auto& m : shown.mentions) styled.styling.mentions.push_back({m.jid, m.begin, m.end});
            content = std::move(styled);
        } catch (const std::exception&) {
            zumiLog((ZumiFormat("GroupChat %1%: Error in received mention message") % m_roomName).str(), 1);
        }
    }
    m_model->InsertOrUpdateMessage(sender, &content, msgId, time, kDeliveryDelivered, PriorityInfo{}, false);
}

void GroupChat::ReceiveImage(const UIDBare& sender, const std::string& url, const std::string& msgId,
                             const QDateTime& time) {
    if (url.empty()) return;
    ImageContent image;
    image.url = url;
    const MessageContent content(image);
    m_model->InsertOrUpdateMessage(sender, &content, msgId, time, kDeliveryDelivered, PriorityInfo{}, false);
}

void GroupChat::ReceiveFileMessage(const UIDBare& sender, const FileMessageData& file, const std::string& msgId,
                                   const QDateTime& time) {
    if (file.url.empty()) return;
    FileContent f;
    f.file = file;
    const MessageContent content(f);
    m_model->InsertOrUpdateMessage(sender, &content, msgId, time, kDeliveryDelivered, PriorityInfo{}, false);
}

void GroupChat::AddUserJoinedMessage(const std::string& account) {
    AddSystemMessage((ZumiFormat(::tr("%1% joined the chat.", "group chat user join message")) %
                      GetUserDisplayName(account, false, std::string()))
                         .str());
}

void GroupChat::AddUserLeftMessage(const std::string& account) {
    AddSystemMessage((ZumiFormat(::tr("%1% left the chat.", "group chat user left message")) %
                      GetUserDisplayName(account, false, std::string()))
                         .str());
}

// ---- Sending ----

std::string GroupChat::NewMessageId() { return "gc" + m_idPrefix + std::to_string(m_idCounter++); }

void GroupChat::scrollToBottom() { m_view->ScrollToBottomSoon(); }

void GroupChat::SendText(const std::string& text, const XMPP::ChatMessageMarkup& markup) {
    // The room echoes the message back; its row comes with the echo.
    if (const auto send = GroupRoomCalls::Get().sendMessage) send(m_roomName, text, NewMessageId(), markup);
    scrollToBottom();
}

void GroupChat::ResendText(const QModelIndex& index, const std::string& text, std::string) {
    m_model->removeRow(index.row());
    if (const auto send = GroupRoomCalls::Get().sendMessage) send(m_roomName, text, std::string(), {});
}

void GroupChat::OnImageUploaded(const std::string& url, const std::string& messageId) {
    emit SendImageMessage(url, messageId);
}
void GroupChat::OnImageUploadFailed(const std::string& messageId) { emit UploadMessageImageFailed(messageId); }
void GroupChat::OnFileUploaded(const std::string& url, const std::string& fileName, const std::string& fileType,
                               int64_t fileSize, const std::string& messageId) {
    emit SendFileMessage(url, fileName, fileType, fileSize, messageId);
}
void GroupChat::OnFileUploadFailed(const std::string& messageId) { emit UploadMessageFileFailed(messageId); }

void GroupChat::p_SendImageMessage(std::string imgUrl, std::string msgId) {
    if (const auto send = GroupRoomCalls::Get().sendImage) send(m_roomName, imgUrl, msgId);
}

void GroupChat::p_SendFileMessage(std::string fileUrl, std::string fileName, std::string fileType, qint64 fileSize,
                                  std::string msgId) {
    const int size = static_cast<int>(std::clamp<qint64>(fileSize, 0, std::numeric_limits<int>::max()));
    if (const auto send = GroupRoomCalls::Get().sendFile) send(m_roomName, fileUrl, fileName, fileType, size, msgId);
}

void GroupChat::p_UploadMessageFailed(std::string msgId) { m_model->UpdateMessageStatus(kDeliveryFailed, msgId); }
