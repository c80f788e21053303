// The chats pane's group chats: room arrivals, the room list and members, invitations, and the
// search models that list recent chats, contacts and groups together.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <gloox/jid.h>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/XMPP/xmppUserJid.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/NotificationActions.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/Chat/ChatMain.h"
#include "Windows/Chat/ChatsHub.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/Chat/chat_widget/ChatWidget.h"
#include "Windows/Chat/chat_widget/groupchat/GroupRoomCalls.h"
#include "Windows/Chat/chat_widget/groupchat/ManageGroupChatsWindow.h"
#include "Windows/Chat/chat_widget/groupchat/NewGroupWindows.h"
#include "Windows/Chat/group_chats/ChatListView.h"
#include "Windows/Chat/group_chats/GroupChatListModel.h"
#include "Windows/Chat/group_chats/GroupRoomWidget.h"
#include "Windows/Chat/group_chats/ManageGroupChatsList.h"
#include "Windows/Chat/group_chats/MergedRecentAndContactsTree.h"
#include "Windows/Chat/recent_chats/RecentChatListModel.h"
#include "Windows/Chat/recent_chats/RecentChatListView.h"
#include "Windows/Chat/recent_chats/RecentChatSortFilterModel.h"
#include "Windows/main/CoverWidget.h"
#include "Windows/main/NotificationUIService.h"
#include "Windows/main/ZumiMainWindow.h"

namespace {

// The client's own language tables translate the pane's texts (Qt's translator holds none).
QString ChatPaneGroupsText(const char* text, const char* comment = "") { return QString::fromStdString(::tr(text, comment)); }

// Invitation notifications on screen at once, and how long one stays (lifetime + 2 s).
constexpr size_t kMaxInvitations = 5;
// In seconds; the same value goes out as the notification's expiration and is the base of the
// pane's own removal timer below.
constexpr int kInvitationLifetimeS = 300;
// 300 * 1000 + 2000 = 302000 ms: the pane's timer comes two seconds after the notification's own
// expiration, so it clears what is left instead of racing with it.
constexpr int kInvitationRemoveMs = kInvitationLifetimeS * 1000 + 2000;

uint32_t GroupInviteTag() {
    // 32-bit FNV-1a of "groupchat_invite", low 28 bits.
    uint32_t hash = 2166136261u;
    for (const char c : std::string("groupchat_invite")) {
        // The cast keeps the byte in 0..255 whether the platform's char is signed or not; a
        // sign-extended value would change the upper bits of the hash.
        hash ^= static_cast<uint8_t>(c);
        // Relies on unsigned arithmetic wrapping modulo 2^32; a signed or wider type would give
        // another tag.
        hash *= 16777619u;
    }
    // Clearing the top four bits keeps the result at or below 268435455, so the later cast to int
    // for the notification's header id stays positive.
    return hash & 0x0FFFFFFFu;
}

// The mute settings, the stored group names and the message archive are all asked with this bare
// name, not with the full room address.
std::string GroupRoomNameOf(const UIDBare& room) { return GetAccountNameWithoutChatSuffix(UID(room)); }

}  // namespace

// Fills the group-chat fields of the environment and leaves the others as it finds them. Each
// function looks its service up when it is called, so the environment may be built before the
// services exist.
void SetGroupChatDefaults(ChatPaneEnvironment& env) {
    env.groupMuted = [](const std::string& roomName) {
        return ZumiConfigUser::Instance().IsGroupChatNotificationMuted(roomName);
    };
    // Without a service the result is an empty id, which p_OnReceiveGroupChatInvite takes as
    // "nothing was shown" and does not queue.
    env.addNotification = [](notificationUIItemInfo_t info) {
        auto service = NotificationUIService::Instance();
        return service ? service->AddNotificationUI(std::move(info)) : std::string();
    };
    env.removeNotification = [](const std::string& id) {
        if (auto service = NotificationUIService::Instance()) service->RemoveNotificationUI(id);
    };
    // The context object bounds the timer: Qt drops the call when that object is destroyed first,
    // and runs it on that object's thread.
    env.singleShot = [](int ms, QObject* context, std::function<void()> fire) {
        QTimer::singleShot(ms, context, std::move(fire));
    };
    // An empty result means that no name is stored or that a service is not running; the
    // invitation then falls back on the group list's name.
    env.storedGroupName = [](const std::string& roomName) {
        if (!MessageArchiveService::Instance()) return std::string();
        auto database = DatabaseService::Instance();
        return database ? database->GetGroupChatName(roomName) : std::string();
    };
    // The account name alone does not say whether it is the user's own, so it is completed with
    // the default user domain for that test.
    env.userDisplayName = [](const std::string& account) {
        return GetUserDisplayName(account, IsMyUID(UIDBare(account, GetDefaultUserDomain())), {});
    };
    // Prefers the main window that holds the pane and falls back on the current one, for a pane
    // that sits in another top-level window. A null result makes EnsureSearchModels do nothing
    // until a later call.
    env.contactsList = [](QWidget* pane) -> QAbstractItemModel* {
        auto* window = dynamic_cast<ZumiMainWindow*>(pane->window());
        if (!window) window = ZumiMainWindow::Current();
        return window ? window->ContactsList() : nullptr;
    };
    // Read at each call, so a changed limit counts from the next question on without rebuilding
    // the environment.
    env.maxRooms = [] { return static_cast<int>(ZumiRuntimeSettings::Instance().maxMucSubGroupChatCount.load()); };
}

// Wires the pane to the hub, the search lists and the global hooks. The form and groupModel_ must
// exist by now, because the slots use them unchecked. It must run once per pane: the connections
// are not unique, so a second run would handle each arrival twice.
void ChatMain::ConnectGroupHub() {
    ChatsHub& hub = ChatsHub::Instance();
    // A queued connection copies its arguments through Qt's type registry and finds them by name,
    // so both types are registered before the connections that carry them.
    qRegisterMetaType<XMPP::GroupChatRoomOccupant>("XMPP::GroupChatRoomOccupant");
    qRegisterMetaType<XMPP::OccupantChange>("XMPP::OccupantChange");
    connect(&hub, &ChatsHub::groupChatStart, this, &ChatMain::p_groupChatStart);
    connect(&hub, &ChatsHub::visitChatStart, this, &ChatMain::p_visitChatStart);
    connect(&hub, &ChatsHub::groupChatReceived, this, &ChatMain::p_onReceiveGroupMessage);
    connect(&hub, &ChatsHub::groupChatReceivedWithStyling, this, &ChatMain::p_onReceiveGroupMessageWithStyling);
    connect(&hub, &ChatsHub::onReceiveGroupImage, this, &ChatMain::p_onReceiveGroupImage);
    connect(&hub, &ChatsHub::onReceiveGroupFile, this, &ChatMain::p_onReceiveGroupFile);
    connect(&hub, &ChatsHub::OnLeaveGroupChat, this, &ChatMain::p_OnLeaveGroupChat);
    connect(&hub, &ChatsHub::updateGroupChatInfo, this, &ChatMain::p_updateGroupChatInfo);
    connect(&hub, &ChatsHub::updateGroupChatList, this, &ChatMain::p_updateGroupChatList);
    connect(&hub, &ChatsHub::GroupChatNotificationsMuteChange, this, &ChatMain::p_GroupChatNotificationsMuteChange);
    connect(&hub, &ChatsHub::onGroupChatMarkerReceived, this, &ChatMain::p_OnReceiveGroupChatMarker);
    connect(&hub, &ChatsHub::onGroupReactionsReceived, this, &ChatMain::p_OnReceiveGroupReactions);
    connect(&hub, &ChatsHub::updateOccupant, this, &ChatMain::p_UpdateOccupant);
    connect(&hub, &ChatsHub::onOccupantsComplete, this, &ChatMain::p_OnOccupantsComplete);
    connect(&hub, &ChatsHub::ResyncGroupChat, this, &ChatMain::p_ResyncGroupChat);
    connect(&hub, &ChatsHub::OnReceiveGroupChatInvite, this, &ChatMain::p_OnReceiveGroupChatInvite);
    connect(&hub, &ChatsHub::GroupChatLimitWarning, this,
            [this](bool hardLimit, std::function<void()> manage, bool justShow) {
                p_GroupChatLimitWarning(hardLimit, std::move(manage), justShow);
            });
    connect(&hub, &ChatsHub::ShowManageGroupChats, this,
            [this](std::function<void()> callback) { OpenManageGroupChats(std::move(callback)); });
    connect(&hub, &ChatsHub::OnReceiveGroupPinnedMessages, this, &ChatMain::p_OnReceiveGroupPinnedMessages);
    connect(&hub, &ChatsHub::OnReceiveGroupPublishedPinnedMessage, this,
            &ChatMain::p_OnReceiveGroupPublishedPinnedMessage);
    connect(&hub, &ChatsHub::OnReceiveGroupRetractedPinnedMessage, this,
            &ChatMain::p_OnReceiveGroupRetractedPinnedMessage);
    // Presence and names of members follow the address book.
    connect(&hub, &ChatsHub::statusChanged, this,
            [this](UIDBare user, int status) { groupModel_->UpdateMemberStatus(user, status); });
    // The name carried by the signal is dropped: the model is told whose name changed, not the new
    // text.
    connect(&hub, &ChatsHub::displaynameChanged, this,
            [this](UIDBare user, std::string) { groupModel_->UpdateMemberName(user); });
    connect(&hub, &ChatsHub::updateAllStatusAndDisplayname, this, [this] { groupModel_->RefreshAllMembers(); });
    connect(&hub, &ChatsHub::clearAllStatus, this, [this] { groupModel_->ClearAllPresence(); });
    connect(ui_->listGroups, &ChatListView::OnContactSelected, this, &ChatMain::p_OnSearchChatListContactSelected);
    connect(ui_->listGroups, &ChatListView::OnGroupSelected, this, &ChatMain::p_OnSearchChatListGroupSelected);
    connect(ui_->listAllChat, &MergedRecentAndContactsTreeView::OnContactSelected, this,
            &ChatMain::p_OnSearchChatListContactSelected);
    connect(ui_->listAllChat, &MergedRecentAndContactsTreeView::OnGroupSelected, this,
            &ChatMain::p_OnSearchChatListGroupSelected);
    connect(ui_->listAllChat, &MergedRecentAndContactsTreeView::OnRecentChatSelected, this,
            &ChatMain::p_OnSearchChatListRecentChatSelected);
    // The recent rows of rooms take the group list's names and states.
    RecentChatPaneHooks rowHooks = GetRecentChatPaneHooks();
    // The hooks set below are global and can outlive this pane. The guarded pointer turns null
    // with it, and the hooks then answer with an empty name or "not active" instead of reaching
    // into a destroyed object.
    QPointer<ChatMain> self(this);
    rowHooks.roomDisplayName = [self](const UID& room) {
        return self ? self->GetRoomDisplayName(UIDBare(room)) : std::string();
    };
    rowHooks.roomActive = [self](const UID& room) { return self && self->groupModel_->IsGroupActive(UIDBare(room)); };
    // The current hooks were copied, two fields changed and the whole put back, so what others
    // have set in the remaining fields survives.
    SetRecentChatPaneHooks(std::move(rowHooks));
    // A manage row's Delete takes the room out of the pane before the server's room list changes.
    ManageGroupChatsHooks manageHooks = ManageGroupChatsHooks::Get();
    // The same DeleteChat serves a room widget's own delete, so both ways remove the row, the
    // conversation and the group together.
    manageHooks.deleteChat = [self](const ChatItemId_t& chat) {
        if (self) self->DeleteChat(chat);
    };
    ManageGroupChatsHooks::Set(std::move(manageHooks));
    // A room muted or unmuted in the settings refreshes its row (the event may fire on any
    // thread; the hub's signal reaches the pane queued).
    muteEvents_ = ZumiConfigUser::Instance().EventSource();
    // The callback captures nothing and only emits through the hub, so it touches no member of the
    // pane on the thread that fires the event. The pane's address is passed as the subscriber.
    if (muteEvents_)
        muteEvents_->Subscribe(0, this, [](ZumiCallbackEvent* event) {
            // The source carries other events of the user's settings too; the cast gives null for
            // those and they are ignored.
            auto* changed = dynamic_cast<ZumiConfigUser::GroupChatMuteChangedEvent*>(event);
            if (!changed) return;
            ChatsHub& hub = ChatsHub::Instance();
            // The event names the room without its domain, so the default conference domain is
            // added to get the UID that the rows are found by.
            if (hub.Ready("GroupChatNotificationsMuteChange"))
                emit hub.GroupChatNotificationsMuteChange(UIDBare(changed->name, GetDefaultConferenceDomain()),
                                                          changed->muted);
        });
    ui_->actionManageGroupChats->setEnabled(true);
    // Closing the window from the menu lets waiting rooms in again where there is room now.
    connect(ui_->actionManageGroupChats, &QAction::triggered, this, [this] {
        OpenManageGroupChats([] {
            // The hook is looked up when the window closes, not when the menu is used, and may be
            // unset.
            if (const auto attach = GroupRoomCalls::Get().attachPendingRooms) attach();
        });
    });
}

// Conversations and recent rows are keyed by UID and type together: a visit's room looked up as a
// plain group would not be found. The cast relies on the room kinds having the same numbers as the
// ChatType values.
ChatItemId_t ChatMain::RoomKey(const UIDBare& room) const {
    return {UID(room), static_cast<ChatType>(GetGroupChatRoomKind(UID(room)))};
}

// Null covers two cases: no conversation is docked for the room, or the docked widget is of
// another class. Callers take both as "no open conversation to update" and still refresh the row.
GroupRoomWidget* ChatMain::FindRoomWidget(const UIDBare& room) const {
    auto it = docked_.find(RoomKey(room));
    return it == docked_.end() ? nullptr : dynamic_cast<GroupRoomWidget*>(it->second);
}

// Creates and docks the room's conversation, or does nothing when one is docked already. The room
// should be in groupModel_ first, since the name and member list are taken from there at the end.
void ChatMain::EnsureRoomWidget(const ChatItemId_t& chat) {
    if (docked_.count(chat)) return;
    auto create = ChatWidgetFactory::Get().create;
    // Without a factory the pane goes on with the row alone; the message is logged once, not at
    // each arrival.
    if (!ZumiPresentOrLogOnce(bool(create), "ChatWidget")) return;
    ChatWidget* widget = create(chat, ui_->chatWidgetParent);
    if (!widget) return;
    // Starts hidden so that making a conversation does not cover the one on screen.
    widget->hide();
    // Filed under the id that the widget itself reports, because the delete and archive slots read
    // that id back from the widget to find this entry.
    docked_[widget->GetChatId()] = widget;
    // The widget did not exist when the connection last changed, so it is given the current state
    // here.
    widget->SetXMPPConnected(xmppConnected_);
    // Room widgets come from a factory, so their class is unknown here: connect by name.
    if (widget->metaObject()->indexOfSignal("OnDeleteGroup()") >= 0)
        connect(widget, SIGNAL(OnDeleteGroup()), this, SLOT(p_OnRoomWidgetDeleted()));
    // A connect by name to a signal that the class lacks fails at run time with a warning; asking
    // the meta object first lets widgets without these actions pass quietly.
    if (widget->metaObject()->indexOfSignal("OnActionArchiveGroup()") >= 0)
        connect(widget, SIGNAL(OnActionArchiveGroup()), this, SLOT(p_OnWidgetArchived()));
    if (widget->metaObject()->indexOfSignal("OnActionUnarchiveGroup()") >= 0)
        connect(widget, SIGNAL(OnActionUnarchiveGroup()), this, SLOT(p_OnWidgetUnarchived()));
    if (auto* room = dynamic_cast<GroupRoomWidget*>(widget)) {
        // The conversation shares the group list's member model, so joins, leaves and presence
        // that reach groupModel_ show in it without further calls.
        room->SetMemberListModel(groupModel_->GetMemberListModel(UIDBare(chat.uid)));
        room->SetRoomName(groupModel_->GetGroupName(UIDBare(chat.uid)));
    }
}

// ---- Opening rooms ----

void ChatMain::p_groupChatStart(UIDBare room, bool setactive) {
    // Read before the row is created, or it would be true each time. With an empty list the first
    // background arrival gives false and opens the room; for the next one the list has a row, so
    // it returns early and the user's selection stays.
    const bool hadRows = recentModel_->rowCount() > 0;
    const ChatItemId_t chat{UID(room), ChatTypeGroup};
    // Must precede EnsureRoomWidget, which asks the model for this room's members and name.
    groupModel_->AddGroupChat(room);
    recentModel_->CreateRecentChat(chat);
    if (setactive) {
        SetViewMode(0);
        showMain();
    } else if (hadRows) {
        // A background arrival stops here with the room listed but no conversation made, so
        // FindRoomWidget may still return null for the caller afterwards.
        return;
    }
    EnsureRoomWidget(chat);
    SelectChat(room, ChatTypeGroup);
    // The keyboard moves only for a start that asked to be active; a message arriving must not
    // take it from what the user is typing.
    if (setactive) TypeIntoOpenedChat("a start");
}

void ChatMain::p_visitChatStart(UIDBare room, bool setactive) {
    // Taken before CreateRecentChat for the same reason as in p_groupChatStart: the new row would
    // hide that the list was empty.
    const bool hadRows = recentModel_->rowCount() > 0;
    // The visit type makes a key of its own, so this row and conversation are apart from a group
    // chat with the same UID.
    const ChatItemId_t chat{UID(room), ChatTypeVisit};
    groupModel_->AddGroupChat(room);
    recentModel_->CreateRecentChat(chat);
    if (setactive)
        showMain();
    else if (hadRows)
        return;
    EnsureRoomWidget(chat);
    SelectChat(room, ChatTypeVisit);
}

// ---- Arrivals ----

void ChatMain::NoteGroupChatArrival(const UIDBare& room, const UIDBare& author, uint64_t timeMs,
                                    const XMPP::ChatMessageMarkup& styling) {
    // Read first, so the alert is timed from the arrival and not from after the window has been
    // raised.
    const uint32_t arrivedAt = env_.tick();
    const ChatItemId_t chat = RoomKey(room);
    // Sampled before BringToFront, which may make the pane visible; the selection further down
    // needs to know how it was when the message came.
    const bool paneVisible = isVisible();
    const bool muted = env_.groupMuted && env_.groupMuted(GroupRoomNameOf(room));
    // Muting holds back the window here and the sound below. The flash, the unread count and the
    // mention count do not depend on it.
    if (!muted) BringToFront();
    const bool activeIsRoom = active_ && active_->GetChatId() == chat;
    // Reading needs the room open, the chat UI active and input within the last 20 seconds: 19999
    // ms idle still counts, 20000 ms does not. It decides about the sound only; the unread count
    // below ignores idle time.
    const bool reading = activeIsRoom && p_IsChatUIActive() && env_.idleMs() < 20000;
    const bool own = IsMyUID(author);
    if (!own) {
        if (!reading && !muted) PlayChatAlert(false, arrivedAt);
        // Qt reports no active window while another program has the focus, so this also flashes
        // when the user is outside the client.
        if (QApplication::activeWindow() != window()) env_.flash(this);
    }
    if (recentModel_->rowCount() == 0 || !paneVisible) SelectChat(room, chat.type);
    recentModel_->UpdateRecentChat(chat);
    // A time of 0 comes from an invalid timestamp. Such a message and the user's own refresh the
    // row but count as nothing unread.
    if (timeMs == 0 || own) return;
    // Example: with the room open and active but the user idle for 30 s, the sound has played
    // above, yet the count stays as it is because the message is already in view.
    if (p_IsChatUIActive() && activeIsRoom) return;
    recentModel_->IncrementUnreadCount(chat, static_cast<int64_t>(timeMs));
    const UIDBare self = GetMyUIDBare();
    // One mention of the user counts once, however many the message holds.
    for (const auto& mention : styling.mentions) {
        // A mention may hold a full address or just an account name. A name without "@" gets the
        // default user domain, so that both forms give comparable ids.
        const UIDBare mentioned = mention.jid.find('@') == std::string::npos
                                      ? UIDBare(mention.jid, GetDefaultUserDomain())
                                      : UIDBare(gloox::JID(mention.jid));
        // Compares ids, not texts, so the way the address was written does not matter. While the
        // user's own UID is null no mention matches.
        if (!self.IsNull() && mentioned.id() == self.id()) {
            recentModel_->IncrementUnreadMentionCount(chat);
            break;
        }
    }
}

void ChatMain::p_onReceiveGroupMessage(UIDBare groupUID, UIDBare userUID, std::string message, std::string msgId,
                                       QDateTime timestamp) {
    // The room kind picks the start call, as each of the two creates its row and widget under its
    // own type.
    const ChatItemId_t chat = RoomKey(groupUID);
    if (chat.type == ChatTypeVisit)
        p_visitChatStart(groupUID, false);
    else
        p_groupChatStart(groupUID, false);
    // An invalid timestamp becomes 0, which keeps the message out of the unread count instead of
    // counting it with a meaningless time.
    NoteGroupChatArrival(groupUID, userUID, timestamp.isValid() ? static_cast<uint64_t>(timestamp.toMSecsSinceEpoch()) : 0);
    // Looked up after the start call, which may just have created the widget. A room that has a
    // row but was not opened has none, and the text is then not appended here.
    if (auto* room = FindRoomWidget(groupUID)) room->AppendReceivedMessage(userUID, message, msgId, timestamp);
}

void ChatMain::p_onReceiveGroupMessageWithStyling(UIDBare groupUID, UIDBare userUID, std::string message,
                                                  std::string msgId, QDateTime timestamp,
                                                  XMPP::ChatMessageMarkup stylingData) {
    const ChatItemId_t chat = RoomKey(groupUID);
    if (chat.type == ChatTypeVisit)
        p_visitChatStart(groupUID, false);
    else
        p_groupChatStart(groupUID, false);
    // The markup is used twice: here for its mentions, and below in full for drawing the message.
    NoteGroupChatArrival(groupUID, userUID,
                         timestamp.isValid() ? static_cast<uint64_t>(timestamp.toMSecsSinceEpoch()) : 0, stylingData);
    if (auto* room = FindRoomWidget(groupUID))
        room->AppendReceivedStyledMessage(userUID, message, msgId, timestamp, stylingData);
}

void ChatMain::p_onReceiveGroupImage(UIDBare groupUID, UIDBare userUID, std::string imgUrl, std::string msgId,
                                     QDateTime timestamp) {
    const ChatItemId_t chat = RoomKey(groupUID);
    if (chat.type == ChatTypeVisit)
        p_visitChatStart(groupUID, false);
    else
        p_groupChatStart(groupUID, false);
    NoteGroupChatArrival(groupUID, userUID, timestamp.isValid() ? static_cast<uint64_t>(timestamp.toMSecsSinceEpoch()) : 0);
    // An image without an address still went through the arrival above, with its row, sound and
    // count; there is just nothing to append to the conversation.
    if (imgUrl.empty()) return;
    if (auto* room = FindRoomWidget(groupUID)) room->AppendReceivedImage(userUID, imgUrl, msgId, timestamp);
}

void ChatMain::p_onReceiveGroupFile(UIDBare groupUID, UIDBare userUID, FileMessageData fileMessageData,
                                    std::string msgId, QDateTime timestamp) {
    const ChatItemId_t chat = RoomKey(groupUID);
    if (chat.type == ChatTypeVisit)
        p_visitChatStart(groupUID, false);
    else
        p_groupChatStart(groupUID, false);
    NoteGroupChatArrival(groupUID, userUID, timestamp.isValid() ? static_cast<uint64_t>(timestamp.toMSecsSinceEpoch()) : 0);
    // The file follows the order of the other arrivals: start, note, then append if the
    // conversation is open.
    if (auto* room = FindRoomWidget(groupUID)) room->AppendReceivedFile(userUID, fileMessageData, msgId, timestamp);
}

// ---- Room list, info and members ----

void ChatMain::p_ResyncGroupChat(UIDBare roomUID) {
    // A visit's chat keeps what it shows: its history follows the visit, not the room list.
    const ChatItemId_t chat = RoomKey(roomUID);
    if (chat.type != ChatTypeGroup) return;
    // A room without a docked conversation needs no reload here.
    if (const auto it = docked_.find(chat); it != docked_.end()) it->second->OnChatsSynced();
}

// Runs both for the hub's signal and when p_UpdateOccupant sees the user leave. The row and the
// conversation stay; the room is just marked as left.
void ChatMain::p_OnLeaveGroupChat(UIDBare groupUID) {
    groupModel_->SetJoined(groupUID, false);
    groupModel_->SetActive(groupUID, false);
    if (auto* room = FindRoomWidget(groupUID))
        room->SetActiveState(GroupRoomWidget::kStateNotMember);
    // After the model calls, because the row asks the group list through the roomActive hook and
    // would otherwise read the old state.
    recentModel_->UpdateRecentChat(RoomKey(groupUID));
    // The guarded pointer is null once the manage window is gone.
    if (manageWindow_) emit manageWindow_->refresh();
}

void ChatMain::p_updateGroupChatInfo(UIDBare groupUID, uiGroupChatInfo_t info) {
    // The model comes first: the recent row takes its name from it through the roomDisplayName
    // hook when it is refreshed below.
    groupModel_->SetGroupChatInfo(groupUID, info);
    if (auto* room = FindRoomWidget(groupUID)) room->SetRoomName(info);
    recentModel_->UpdateRecentChat(RoomKey(groupUID));
}

void ChatMain::p_updateGroupChatList(std::set<UIDBare> groupChatIdList, bool initialList) {
    // Only an initial list may take membership away from open conversations; later lists skip this
    // pass, so a room that is absent from them keeps its state here.
    if (initialList) {
        std::set<uint64_t> listed;
        for (const UIDBare& room : groupChatIdList) listed.insert(room.id());
        for (const auto& [chat, widget] : docked_) {
            if (chat.type != ChatTypeGroup && chat.type != ChatTypeVisit) continue;
            // A visit room not listed yet is still loading: the subscription may be on its way.
            const int notListed = chat.type == ChatTypeVisit ? 0 : GroupRoomWidget::kStateNotMember;
            // Example: groups A and B and visit V are docked and the list holds only A. A becomes
            // a member, B a non-member, and V gets 0.
            if (auto* room = dynamic_cast<GroupRoomWidget*>(widget))
                room->SetActiveState(listed.count(chat.uid.id()) ? GroupRoomWidget::kStateMember : notListed);
        }
    }
    // The model takes the whole set before the rooms are marked one by one, so each row refreshed
    // in the loop reads the new list.
    groupModel_->UpdateActiveGroupList(groupChatIdList);
    for (const UIDBare& room : groupChatIdList) {
        groupModel_->SetActive(room, true);
        recentModel_->UpdateRecentChat(RoomKey(room));
    }
    if (manageWindow_) emit manageWindow_->refresh();
}

void ChatMain::p_GroupChatNotificationsMuteChange(UIDBare groupUID, bool) {
    recentModel_->UpdateRecentChat(RoomKey(groupUID));
}

void ChatMain::p_OnReceiveGroupChatMarker(chatMarker_t marker) {
    const UIDBare room(marker.chat.uid);
    if (auto* widget = FindRoomWidget(room)) widget->UpdateChatMarker(marker);
    // The row is refreshed even when no conversation is open, since the list shows rooms that have
    // no widget.
    recentModel_->UpdateRecentChat(RoomKey(room));
}

void ChatMain::p_OnReceiveGroupReactions(reactions_t reactions) {
    const UIDBare room(reactions.chat.uid);
    if (auto* widget = FindRoomWidget(room)) widget->UpdateReactions(reactions);
    recentModel_->UpdateRecentChat(RoomKey(room));
}

void ChatMain::p_UpdateOccupant(std::string, UIDBare roomUID, XMPP::GroupChatRoomOccupant occupant,
                                XMPP::OccupantChange reason) {
    // The occupant's user is first read as an address; text that does not parse as one is taken as
    // an account name in the default user domain.
    const gloox::JID jid(occupant.user);
    const UIDBare member = jid ? UIDBare(jid) : UIDBare(occupant.user, GetDefaultUserDomain());
    const bool me = IsMyUID(member);
    // Handled as a number: 0 and 1 add the member, 1 also with a joined line; 2 removes; 3 updates
    // role, affiliation and invited flag only. Larger values change no member and just refresh the
    // row.
    const int why = static_cast<int>(reason);
    // The joined and left lines wait for the address book to know the member; the answer may come
    // on another thread and late, so the room's widget is looked up again on the Qt thread.
    QPointer<ChatMain> self(this);
    // Captures by value, because the answer can come long after this slot has returned and its
    // arguments are gone.
    auto line = [self, roomUID, member](bool joined) {
        auto book = CAddressBookModel::Instance();
        if (!book) return;
        const std::string account = member.account_name();
        // The result flag is ignored: the line is written whether or not the contact was found.
        book->ResolveContact(account, member.server(), [self, roomUID, account, joined](bool) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, roomUID, account, joined] {
                    // Tested on the Qt thread, right before use, since the pane or the window
                    // manager may have gone between the request and the answer.
                    if (!self || !ChatWindowManager::Instance()) return;
                    if (auto* room = self->FindRoomWidget(roomUID))
                        joined ? room->AppendMemberJoinedMessage(account) : room->AppendMemberLeftMessage(account);
                },
                Qt::QueuedConnection);
        });
    };
    if (why == 2) {
        if (me) {
            // The user's own leaving changes the state of the whole room and writes no left line.
            p_OnLeaveGroupChat(roomUID);
        } else if (groupModel_->HasMember(roomUID, member)) {
            line(false);
            // Reached for known members only, so a leave reported twice gives one line and one
            // removal.
            groupModel_->RemoveMemberFromGroup(roomUID, member);
        }
    } else if (why <= 3) {
        if (why <= 1) {
            if (me) groupModel_->SetJoined(roomUID, true);
            // The test keeps repeated reports from adding the member or the joined line twice: a
            // second report with reason 1 only updates the role below.
            if (!groupModel_->HasMember(roomUID, member)) {
                groupModel_->AddMemberToGroup(roomUID, member);
                if (why == 1) line(true);
            }
        }
        // Also applied to members already in the list, which is how a changed role reaches them.
        groupModel_->SetMemberRoleAffiliation(roomUID, member, static_cast<int>(occupant.role),
                                              static_cast<int>(occupant.affiliation));
        if (auto* members = groupModel_->GetMemberListModel(roomUID))
            members->SetMemberOccupantFlag(member, occupant.invited);
        // The user's own presence is not enough: the room must also be active in the group list
        // before the conversation is switched to the member state.
        if (me && groupModel_->IsGroupActive(roomUID))
            if (auto* room = FindRoomWidget(roomUID)) room->SetActiveState(GroupRoomWidget::kStateMember);
    }
    recentModel_->UpdateRecentChat(RoomKey(roomUID));
    // Last, so the controls are refreshed after the model has the user's new role and membership.
    if (me)
        if (auto* room = FindRoomWidget(roomUID)) room->UpdateUIControls();
}

void ChatMain::p_OnOccupantsComplete(std::string, UIDBare) {}

// ---- Invitations, limits, manage window ----

void ChatMain::p_OnReceiveGroupChatInvite(UIDBare groupUID, std::string, std::string inviteFrom) {
    // The inviter's address node is escaped (XEP-0106): its account name is the unescaped node.
    const std::string inviterAccount = AccountNameFromJid(inviteFrom);
    const std::string inviter = env_.userDisplayName ? env_.userDisplayName(inviterAccount) : inviterAccount;
    // The stored name is preferred; a room that is not stored yet falls back on the group list,
    // which can itself give an empty name.
    std::string roomName = env_.storedGroupName ? env_.storedGroupName(GroupRoomNameOf(groupUID)) : std::string();
    if (roomName.empty()) roomName = GetRoomDisplayName(groupUID);
    notificationUIItemInfo_t info;
    info.headerId = static_cast<int>(GroupInviteTag());
    info.title = ChatPaneGroupsText("Group Chat Invitation").toStdString();
    // Both names are the inviter's to choose: a banner shows what fits. The language tables hold
    // the text with its "%1%" placeholders, filled in one pass after the translation (a name
    // that reads "%2%" stays as it is).
    info.text = BoundNotificationText((ZumiFormat(::tr("%1% has added you to the %2% group", "")) % inviter % roomName).str());
    // The click target names the room, so the notification needs no pointer to this pane.
    info.clickActions->actions.push_back(
        std::make_shared<CNotificationGoToUIAction>("chat/group/" + groupUID.account_name()));
    info.duration = 5;
    info.expiration = kInvitationLifetimeS;
    info.showCloseButton = true;
    info.silent = true;
    const std::string id = env_.addNotification ? env_.addNotification(std::move(info)) : std::string();
    // Nothing was shown, so there is nothing to count against the limit or to take away later.
    if (id.empty()) return;
    invitations_.push_back(id);
    // Example: a sixth invitation makes the queue 6 long, over the limit of 5, so the oldest id is
    // dropped and its notification removed.
    while (invitations_.size() > kMaxInvitations) {
        const std::string oldest = invitations_.front();
        invitations_.pop_front();
        if (env_.removeNotification) env_.removeNotification(oldest);
    }
    QPointer<ChatMain> self(this);
    env_.singleShot(kInvitationRemoveMs, this, [self, id] {
        if (!self) return;
        auto it = std::find(self->invitations_.begin(), self->invitations_.end(), id);
        // The limit above may have dropped this id already; its timer still fires and must then do
        // nothing.
        if (it == self->invitations_.end()) return;
        self->invitations_.erase(it);
        if (self->env_.removeNotification) self->env_.removeNotification(id);
    });
}

// Creates or updates the warning, then shows it if the main window is visible. A warning asked for
// while the window is hidden is made but stays unshown; a later call with justShow set shows that
// one and creates nothing.
void ChatMain::p_GroupChatLimitWarning(bool hardLimit, std::function<void()> manageCallback, bool justShow) {
    if (!justShow) {
        if (limitWarning_) {
            // The open window is reused and takes the new limit state, but it keeps the callback
            // it was created with.
            limitWarning_->SetLimitReached(hardLimit);
        } else {
            QWidget* cover = CreateCoverWidget(window());
            auto* warning = new GroupChatLimitWarningWindow(hardLimit, cover, std::move(manageCallback));
            limitWarning_ = warning;
            warning->setWindowModality(Qt::WindowModal);
            // The cover can be destroyed before the warning reports its closing, hence the guarded
            // pointer.
            QPointer<QWidget> covering(cover);
            // The cover owns the window: deleting it ends the warning also when the manage
            // window's report closes it without a close event.
            connect(warning, &GroupChatLimitWarningWindow::onClose, this, [covering] {
                if (covering) covering->deleteLater();
            });
        }
    }
    // Never over a hidden main window: the main window's show asks again.
    if (window()->isVisible() && limitWarning_) {
        limitWarning_->show();
        limitWarning_->activateWindow();
    }
}

GroupChatLimitWarningWindow* ChatMain::LimitWarningWindow() const { return limitWarning_.data(); }

// True from eleven below the limit upwards: with a limit of 48 that is from 37 active rooms on.
// Rooms that are listed but not active do not count.
bool ChatMain::p_ShouldShowManageGroupChatsWindow() const {
    int active = 0;
    for (int row = 0; row < groupModel_->rowCount(); ++row)
        if (const auto record = groupModel_->index(row, 0).data().value<groupChatItemInfoPtr_t>())
            if (record->active) ++active;
    // 48 stands in when the environment has no source for the limit.
    const int limit = env_.maxRooms ? env_.maxRooms() : 48;
    return active >= limit - 11;
}

void ChatMain::OpenManageGroupChats(std::function<void()> callback) {
    // One manage window at a time: a new request closes the open one before manageWindow_ is
    // pointed at its successor.
    if (manageWindow_) manageWindow_->close();
    QWidget* cover = CreateCoverWidget(window());
    // Parented to the cover so that both go together; without a cover the main window takes its
    // place.
    auto* manage = new ManageGroupChatsWindow(groupModel_, recentModel_, cover ? cover : window());
    manageWindow_ = manage;
    manage->setWindowModality(Qt::WindowModal);
    QPointer<QWidget> covering(cover);
    // The callback runs before the cover is released. The release is deferred, because the signal
    // comes from a window the cover owns, and deleting it at once would destroy the sender during
    // its own signal.
    connect(manage, &ManageGroupChatsWindow::onClose, this, [covering, callback = std::move(callback)] {
        if (callback) callback();
        if (covering) covering->deleteLater();
    });
    manage->show();
    manage->activateWindow();
}

ManageGroupChatsWindow* ChatMain::ManageWindow() const { return manageWindow_.data(); }

void ChatMain::p_OnRoomWidgetDeleted() {
    // sender() is set only while a signal is being delivered, so these slots do nothing when
    // called directly.
    if (auto* widget = dynamic_cast<ChatWidget*>(sender())) DeleteChat(widget->GetChatId());
}

void ChatMain::p_OnWidgetArchived() {
    if (auto* widget = dynamic_cast<ChatWidget*>(sender())) ArchiveChat(widget->GetChatId());
}

void ChatMain::p_OnWidgetUnarchived() {
    // Back among the recent chats (the archive is told; the row follows its answer).
    if (auto* widget = dynamic_cast<ChatWidget*>(sender())) recentModel_->CreateRecentChat(widget->GetChatId());
}

void ChatMain::ArchiveChat(const ChatItemId_t& chat) {
    // One-to-one chats and rooms are archived; the meeting's and a visit's chats are never
    // offered it (their rows only close).
    if (chat.type != ChatTypeSingle && chat.type != ChatTypeGroup) return;
    // The row goes first, then the conversation, and the search lists are filtered again at the
    // end, when the row no longer hides the chat from them.
    recentModel_->CloseRecentChat(chat);
    if (auto it = docked_.find(chat); it != docked_.end()) {
        // Cleared before the widget is released, so that active_ does not keep pointing at a
        // destroyed conversation.
        if (it->second == active_) p_SetActiveChatWidget(nullptr);
        if (chat.type == ChatTypeGroup) {
            // Its own menu asked: it goes once that click is done.
            it->second->deleteLater();
            // Erased at once although the widget lives on until the event loop: a lookup in
            // between must not find it. A one-to-one conversation skips this and stays docked.
            docked_.erase(it);
        }
    }
    recentChatClosed(UIDBare(chat.uid));
    // The search lists leave out chats with a recent row: they list this one again.
    const QString text = searchTexts_[viewMode_];
    // Setting the text again makes the filter run anew. Both proxies are null until
    // EnsureSearchModels has made them.
    if (contactsSearch_) contactsSearch_->SetSearchText(text);
    if (groupsSearch_) groupsSearch_->SetSearchText(text);
}

void ChatMain::DeleteChat(const ChatItemId_t& chat) {
    recentModel_->DeleteRecentChat(chat);
    if (auto it = docked_.find(chat); it != docked_.end()) {
        // The active conversation is dropped first, as in ArchiveChat, for one-to-one chats too,
        // even though their widget stays docked.
        if (it->second == active_) p_SetActiveChatWidget(nullptr);
        if (chat.type == ChatTypeGroup || chat.type == ChatTypeVisit) {
            // Deferred because the request can come from this widget's own menu, whose signal is
            // still being delivered.
            it->second->deleteLater();
            docked_.erase(it);
        }
    }
    groupModel_->RemoveGroup(UIDBare(chat.uid));
}

QAbstractItemModel* ChatMain::ContactsModel() { return env_.contactsList ? env_.contactsList(this) : nullptr; }

std::string ChatMain::GetRoomDisplayName(const UIDBare& room) const {
    // A room that the group list does not know gives an empty name, not its address.
    const auto record = groupModel_->GetGroup(room);
    return record ? GetGroupChatDisplayName(*record) : std::string();
}

// ---- Pins ----

void ChatMain::p_OnReceiveGroupPinnedMessages(XMPP::GroupChatRoomRecvPinnedMessages pins) {
    const UIDBare room(pins.room);
    // The whole set goes to an open conversation; the two slots below handle a single pin added or
    // taken away.
    if (auto* widget = FindRoomWidget(room)) widget->SetPinnedMessages(pins);
    recentModel_->UpdateRecentChat(RoomKey(room));
}

void ChatMain::p_OnReceiveGroupPublishedPinnedMessage(XMPP::GroupChatRoomRecvPublishedPinnedMessage pin) {
    const UIDBare room(pin.room);
    if (auto* widget = FindRoomWidget(room)) widget->AddPinnedMessage(pin);
    recentModel_->UpdateRecentChat(RoomKey(room));
}

void ChatMain::p_OnReceiveGroupRetractedPinnedMessage(XMPP::GroupChatRoomRecvRetractedPinnedMessage pin) {
    const UIDBare room(pin.room);
    // The id alone is enough to take a pin away.
    if (auto* widget = FindRoomWidget(room)) widget->RemovePinnedMessage(pin.pinId);
    recentModel_->UpdateRecentChat(RoomKey(room));
}

// ---- Search ----

void ChatMain::EnsureSearchModels() {
    // contactsSearch_ doubles as the "done" mark. It is set only after a contacts list was found,
    // so a call that came too early leaves no trace and the next one tries again.
    if (contactsSearch_) return;
    QAbstractItemModel* contacts = env_.contactsList ? env_.contactsList(this) : nullptr;
    if (!contacts) return;
    contactsSearch_ = new CChatListSortFilterModel(this);
    contactsSearch_->setDynamicSortFilter(true);
    groupsSearch_ = new CChatListSortFilterModel(this);
    groupsSearch_->setDynamicSortFilter(true);
    mergedTree_ = new MergedListModelsIntoTreeModel(this);
    // The tree takes the recent list's proxy, not the bare model, so its recent section follows
    // that list's filter and order.
    mergedTree_->AddSourceModel(ChatPaneGroupsText("Recent Chats", "Recent Chats search list header").toStdString(), recentProxy_);
    mergedTree_->AddSourceModel(ChatPaneGroupsText("Contacts").toStdString(), contactsSearch_);
    mergedTree_->AddSourceModel(ChatPaneGroupsText("Groups").toStdString(), groupsSearch_);
    contactsSearch_->setSourceModel(contacts);
    contactsSearch_->SetShowKinds(2);
    // A contact with a recent row is already listed under the recent chats, so it is left out here
    // to avoid showing it twice.
    contactsSearch_->SetHideRecentChats(true);
    contactsSearch_->sort(0, Qt::AscendingOrder);
    groupsSearch_->setSourceModel(groupModel_);
    groupsSearch_->SetShowKinds(1);
    groupsSearch_->SetGroupSortByActivity(true, true);
    // Gives the groups' proxy the recent rows that its settings refer to, before the hiding of
    // recent chats is switched on.
    groupsSearch_->SetRecentChatListModel(recentModel_);
    groupsSearch_->SetHideRecentChats(true);
    groupsSearch_->sort(0, Qt::AscendingOrder);
    // The views get their models last, after the proxies are sorted and filtered, so they do not
    // follow each step of the setup.
    ui_->listGroups->setModel(groupsSearch_);
    ui_->listAllChat->setModel(mergedTree_);
}

void ChatMain::CheckGroupsEmptyResult() {
    // An empty search text is not a failed search. This check only switches to the "no match"
    // label; showing the list again is left to other code.
    if (searchText_.isEmpty() || !groupsSearch_ || groupsSearch_->rowCount() > 0) return;
    ui_->listGroups->hide();
    ui_->labNoMatchFound->show();
}

void ChatMain::CheckMergedEmptyResult() {
    // rowCount() without a parent counts the top-level sections, not the matches, so the check
    // relies on the tree having no section for a source without rows.
    if (searchText_.isEmpty() || !mergedTree_ || mergedTree_->rowCount() > 0) return;
    ui_->listAllChat->hide();
    ui_->labNoMatchFound->show();
    // Shows what stands in the input field, not the searchText_ that was tested above.
    ui_->labSearchString->setText(ui_->searchChatInput->text());
    ui_->panelSearchNotFound->show();
}

void ChatMain::p_OnSearchChatListContactSelected(UIDBare userUID) {
    zumiLog((ZumiFormat("Search Chat List Contact Selected: %1%") % userUID.account_name()).str(), 2);
    // The chat is recorded with the synchronised time now, before it opens, so it ranks as just
    // used; the last argument says that it is not a group.
    if (auto archive = MessageArchiveService::Instance())
        archive->AddRecentChat(userUID.account_name(), static_cast<uint64_t>(env_.nowMs()), false);
    // Even a delay of 0 goes through the event loop, so the list finishes handling the click
    // before the chat opens.
    const int delay = ui_->searchChatInput->text().isEmpty() ? 0 : 300;
    // The UID is copied into the timer, and the pane as context cancels it if the pane is
    // destroyed first.
    QTimer::singleShot(delay, this, [this, userUID] { p_oneToOneChatStart(userUID, true); });
}

void ChatMain::p_OnSearchChatListGroupSelected(UIDBare groupUID) {
    zumiLog((ZumiFormat("Search Chat List Group Selected: %1%") % groupUID.account_name()).str(), 2);
    if (auto archive = MessageArchiveService::Instance())
        archive->AddRecentChat(GroupRoomNameOf(groupUID), static_cast<uint64_t>(env_.nowMs()), true);
    const int delay = ui_->searchChatInput->text().isEmpty() ? 0 : 300;
    QTimer::singleShot(delay, this, [this, groupUID] {
        // The kind is looked up when the timer fires, so it matches the key the start call uses.
        const ChatItemId_t chat = RoomKey(groupUID);
        if (chat.type == ChatTypeVisit)
            p_visitChatStart(groupUID, true);
        else
            p_groupChatStart(groupUID, true);
        // After the start call, which creates the row that this signal asks to select.
        emit SetRecentChatSelected(chat);
    });
}

void ChatMain::p_OnSearchChatListRecentChatSelected(UIDBare chatId, ChatType chatType) {
    // Read before the timer clears the field. No archive entry is made here, as a chat picked from
    // this section has its recent row already.
    const int delay = ui_->searchChatInput->text().isEmpty() ? 0 : 300;
    QTimer::singleShot(delay, this, [this, chatId, chatType] {
        // Cleared before selecting: the search text filters the recent list, and the row has to be
        // findable in the full list.
        ui_->searchChatInput->clear();
        SelectChat(chatId, chatType);
        // Called outright, so opening the conversation does not depend on the selection having
        // changed.
        recentChatSelected(chatId, chatType);
        TypeIntoOpenedChat("the search");
    });
}
