/*
 * Turns what the XMPP core delivers into signals on ChatsHub, calls on the running
 * ChatWindowManager and calls to the clinic dashboard's hooks. RegisterChatEventRouting ties it
 * together: it installs the factory that makes the visitor for one-to-one events and fills the
 * hook tables for rooms and the session. No state is kept here between events; the hub, the
 * manager and the hooks are looked up again for each one. A hub signal goes out only after Ready
 * has agreed to its name, and a missing manager means its part of the event is dropped. Dashboard
 * notifications are posted to the Qt thread, while hub signals and manager calls are made from
 * whichever thread runs the handler.
 */
#include "Windows/Chat/ChatEventVisitor.h"

#include <gloox/jid.h>

#include "ApplicationLayer/AddressBook/CreateAddressBook.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/XMPP/Operations/xmppWorker.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "ApplicationLayer/XMPP/xmppUserJid.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/TextEscape.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/Chat/ChatArchiveHistorySync.h"
#include "Windows/Chat/ChatWindowManager.h"
#include "Windows/Chat/recent_chats/RecentChatUnreadCounts.h"
#include "Windows/QtGUI/QtGUIThread.h"

namespace {

constexpr char kChatVisitorTaskName[] = "XMPPEventVisitor::operator ()";

// The clinic hook when registered; else says once that the dashboard is absent.
template <class F, class... A>
void ChatVisitorCallClinic(const F& hook, const char* what, A&&... args) {
    // An empty hook must not be called, so it is tested right before the call. The callers fetch
    // the hook inside the task they post, so one registered after the event but before the task
    // runs is still called.
    if (ZumiHookPresent(static_cast<bool>(hook), std::string("clinic dashboard: ") + what))
        hook(std::forward<A>(args)...);
}

std::string ChatVisitorAccountOf(const UIDBase& uid) {
    // A missing address gives an empty account name. The bare form leaves out the resource, so two
    // devices of one account give the same name.
    if (uid.IsNull() || !uid.jid()) return std::string();
    return AccountNameFromJid(uid.jid()->bare());
}

// The running manager; none means no chats pane (the pane runs it): the event is dropped,
// logged once per kind by the hub.
std::shared_ptr<ChatWindowManager> ChatVisitorManager(const char* kind) {
    auto manager = ChatWindowManager::Instance();
    // Ready is called for its log line alone and its answer is ignored. The null manager still
    // goes back, so each caller has to test it.
    if (!manager) ChatsHub::Instance().Ready(kind);
    return manager;
}

// Work after the event: the global sequential queue, then (for the dashboard) the Qt thread.
void ChatVisitorAfterEvent(std::function<void()> task) {
    // The task runs later, when the event passed to the handler may be gone, so it has to own
    // whatever it uses; the tasks given here capture nothing.
    zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), kChatVisitorTaskName).submit(std::move(task));
}

}  // namespace

XMPP::MessageExtensionStylingData StylingOf(const XMPP::ReceivedReferences& references) {
    XMPP::MessageExtensionStylingData styling;
    // The begin and end offsets are copied unchanged and refer to the body as it was received, so
    // the body has to travel with the styling unaltered, as the callers here do.
    for (const XMPP::ReceivedMention& m : references.mentions) styling.mentions.push_back({m.jid, m.begin, m.end});
    // Filled by position: swapping two members of the same type in the reply struct would still
    // compile and would put, say, the preview where the thumbnail belongs.
    for (const XMPP::ReceivedReply& r : references.replies)
        styling.replies.push_back({r.id, r.to, r.originalSenderName, r.originalMessageType, r.originalMessagePreview,
                                   r.originalMessageThumbnail});
    return styling;
}

FileMessageData FileDataOf(const XMPP::ReceivedFile& file) {
    FileMessageData data;
    // The received fields are named as in an HTML link: href is the address and download is the
    // file's name, not a second address.
    data.url = file.href;
    data.fileName = file.download;
    data.fileType = file.type;
    data.fileSize = file.size;
    return data;
}

// ---- Events ----

int XMPPEventVisitor::operator()(const XMPP::NewStreamEvent&) {
    ChatVisitorAfterEvent([] {
        // The database is open by now: the recent chats are brought in, with or without rooms.
        if (const auto manager = ChatWindowManager::Instance()) manager->OnStreamReady();
        // The signal comes after OnStreamReady has returned, but does not depend on it: with no
        // manager running, Ready alone decides whether it is emitted.
        ChatsHub& hub = ChatsHub::Instance();
        if (hub.Ready("OnNewXMPPStream")) emit hub.OnNewXMPPStream();
    });
    return 0;
}

int XMPPEventVisitor::operator()(const XMPP::DisconnectionEvent& e) {
    // The base class handles the event first, on this thread; the dashboard hears of it later,
    // from the task queued below.
    XMPP::XMPPEventVisitorInterface::operator()(e);
    ChatVisitorAfterEvent([] {
        // Two hops: the queue puts this behind work submitted for earlier events, and the post
        // then moves it to the Qt thread. The event is not captured, so the hook learns only that
        // the connection ended.
        QtGUIThread::PostEvent([] { ChatVisitorCallClinic(ChatClinicHooks::Get().disconnected, "disconnected"); });
    });
    return 0;
}

int XMPPEventVisitor::operator()(const XMPP::ConnectionEvent& e) {
    XMPP::XMPPEventVisitorInterface::operator()(e);
    ChatVisitorAfterEvent([] {
        // Takes the same two hops as a disconnection, so a drop and the reconnection after it are
        // queued in the order they came.
        QtGUIThread::PostEvent([] { ChatVisitorCallClinic(ChatClinicHooks::Get().connected, "connected"); });
    });
    return 0;
}

int XMPPEventVisitor::operator()(const XMPP::PresenceRecv&) {
    // Presence goes no further than the log from here; neither the hub nor the manager is told.
    zumiLog("PresenceRecv", 2);
    return 0;
}

int XMPPEventVisitor::operator()(const XMPP::MessageEventRecv& e) {
    // A null sender becomes an empty UIDBare instead of being converted, so receivers of the
    // signal must expect a sender that names nobody.
    const UIDBare sender = e.sender.IsNull() ? UIDBare() : UIDBare(e.sender);
    zumiLog((ZumiFormat("MessageEventRecv: from |%1%| id %2% type %3%") % sender % e.messageId %
             static_cast<int>(e.kind))
                .str(),
            2);
    ChatsHub& hub = ChatsHub::Instance();
    // The kind crosses as its number, so renumbering the enum changes what the receivers see.
    if (hub.Ready("messageeventReceived")) emit hub.messageeventReceived(sender, e.messageId, static_cast<int>(e.kind));
    return 0;
}

int XMPPEventVisitor::operator()(const XMPP::ChatStateRecv& e) {
    ChatsHub& hub = ChatsHub::Instance();
    // When the hub is not ready the state is dropped; nothing here keeps it for later.
    if (hub.Ready("chatStateReceived"))
        emit hub.chatStateReceived(e.sender.IsNull() ? UIDBare() : UIDBare(e.sender), e.state);
    return 0;
}

// ---- Hooks ----

int XMPPEventVisitor::MessageRecvHook(const XMPP::MessageRecv& message, XMPP::MessageClass messageClass) {
    // The class is judged before the content: a waiting-room message leaves by the first branch
    // whatever it holds, and the others reach the switch. Every path returns 0, so the result does
    // not tell a delivered message from a dropped one.
    const int kind = static_cast<int>(messageClass);
    if (messageClass == XMPP::kClassWaitingRoom) {
        // Clinic dashboard only, never a conversation.
        const ChatClinicHooks clinic = ChatClinicHooks::Get();
        // A signedIn hook that was never registered counts as not signed in, and the message is
        // dropped before it is copied for the Qt thread.
        if (!clinic.signedIn || !clinic.signedIn()) return 0;
        const std::string account = ChatVisitorAccountOf(message.peer);
        // The account and the whole message are captured by copy, because the reference given to
        // this handler need not outlive the call.
        QtGUIThread::PostEvent([account, message] {
            ChatVisitorCallClinic(ChatClinicHooks::Get().waitingRoomMessage, "waiting room", account, message);
        });
        return 0;
    }
    const UIDBare sender = message.peer.IsNull() ? UIDBare() : UIDBare(message.peer);
    // The core's record is already dated (delay or reception): there is no separate stamp.
    const std::string stamp;
    // The numbers are positions in the content variant: 1 is ReceivedImage, 2 is ReceivedFile and
    // 3 is ReceivedReferences. Adding an alternative before these shifts them, and the std::get
    // calls by type would then throw std::bad_variant_access. HandleGroupChatRoomRecvMessage
    // relies on the same positions.
    switch (message.content.index()) {
        case 0:  // plain text
        case 3: {  // styled text
            const auto manager = ChatVisitorManager("messageReceived");
            if (!manager) return 0;
            // Plain text gets empty styling, so both kinds of text go through one call to the
            // manager.
            const XMPP::MessageExtensionStylingData styling =
                message.content.index() == 3 ? StylingOf(std::get<XMPP::ReceivedReferences>(message.content))
                                             : XMPP::MessageExtensionStylingData();
            // Text of any class other than waiting room arrives here, and kind lets the manager
            // tell the classes apart. The expiry comes in milliseconds and is passed on in
            // seconds: 90000 becomes 90.
            manager->ReceiveMessage(sender, message.messageId, message.body, stamp, message.time, kind,
                                    message.priority.present, message.priority.alertIntervalSec,
                                    message.priority.expiryMs / 1000, styling);
            return 0;
        }
        case 1:
        case 2: {
            // Images and files of other kinds (service and system notices) are dropped.
            if (messageClass != XMPP::kClassChat && messageClass != XMPP::kClassOwn) return 0;
            // Once the application is quitting, a picture or file is dropped before the hub is
            // touched.
            if (gApplicationQuitting) return 0;
            // After the test above the class is either a chat message or the user's own, so this
            // one flag tells receivers which side sent it.
            const bool carbon = messageClass == XMPP::kClassOwn;
            const QDateTime time = ChatMessageTime(stamp, message.time);
            ChatsHub& hub = ChatsHub::Instance();
            if (message.content.index() == 1) {
                if (hub.Ready("imageReceived"))
                    emit hub.imageReceived(sender, std::get<XMPP::ReceivedImage>(message.content).src,
                                           message.messageId, time, carbon);
            } else if (hub.Ready("fileReceived")) {
                emit hub.fileReceived(sender, FileDataOf(std::get<XMPP::ReceivedFile>(message.content)),
                                      message.messageId, time, carbon);
            }
            return 0;
        }
        // Also catches a variant left without a value, whose index is std::variant_npos.
        default:
            return 0;
    }
}

int XMPPEventVisitor::ReceiveMarker(const XMPP::ChatMarkerRecv& marker) {
    // The manager gets every marker, waiting room or not. Its absence does not end the handler, so
    // the dashboard can still be told when no chats pane runs.
    if (const auto manager = ChatVisitorManager("chatMarkerReceived")) manager->ReceiveChatMarker(marker);
    // The user's own marker in a waiting room acknowledges the visit on the dashboard.
    if (marker.thread != "waitingRoom") return 0;
    const std::string partner = ChatVisitorAccountOf(marker.peer);
    if (!marker.carbon) {
        // The patient's marker says what she read, not that the visit was seen to.
        zumiLog("XMPP: waiting-room marker from " + partner + " left alone, not the user's own", 2);
        return 0;
    }
    // Two separate lookups: signedIn is asked now, on this thread, while the acknowledging hook is
    // fetched again when the posted task runs.
    const ChatClinicHooks clinic = ChatClinicHooks::Get();
    if (!clinic.signedIn || !clinic.signedIn()) return 0;
    zumiLog("XMPP: the user's waiting-room marker to " + partner + " acknowledges the visits", 2);
    QtGUIThread::PostEvent([partner] {
        ChatVisitorCallClinic(ChatClinicHooks::Get().waitingRoomAcknowledged, "waiting room acknowledged", partner);
    });
    return 0;
}

int XMPPEventVisitor::ReactionsRecvHook(const XMPP::ReactionsRecv& reactions) {
    if (const auto manager = ChatVisitorManager("reactionsReceived")) manager->ReceiveReactions(reactions);
    return 0;
}

int XMPPEventVisitor::PinnedMessagesRecvHook(const XMPP::PinnedMessagesRecv& pins) {
    // Logged before the hub is asked, so the arrival shows in the log even when the signal is not
    // emitted. The two pin handlers below do the same.
    zumiLog((ZumiFormat("XMPP: %1% pinned messages in the chat with %2%") % pins.pins.size() %
             pins.peer.account_name())
                .str(),
            2);
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("OnReceivePinnedMessages")) emit hub.OnReceivePinnedMessages(pins);
    return 0;
}

int XMPPEventVisitor::PublishedPinnedMessageRecvHook(const XMPP::PublishedPinnedMessageRecv& pin) {
    zumiLog((ZumiFormat("XMPP: message %1% pinned by %2% in the chat with %3%") % pin.pin.messageId % pin.pin.pinnedBy %
             pin.peer.account_name())
                .str(),
            2);
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("OnReceivePublishedPinnedMessage")) emit hub.OnReceivePublishedPinnedMessage(pin);
    return 0;
}

int XMPPEventVisitor::RetractedPinnedMessageRecvHook(const XMPP::RetractedPinnedMessageRecv& pin) {
    // A retraction is logged by its pinId, whereas a publication is logged by the id of the pinned
    // message.
    zumiLog((ZumiFormat("XMPP: message %1% unpinned in the chat with %2%") % pin.pinId % pin.peer.account_name()).str(),
            2);
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("OnReceiveRetractedPinnedMessage")) emit hub.OnReceiveRetractedPinnedMessage(pin);
    return 0;
}

// ---- Room hand-offs ----

namespace GroupChatRoomUI {

UIDBare RoomUID(const std::string& roomName) {
    // An empty name, or one whose address gloox cannot parse, gives an empty UIDBare. No error is
    // reported, so whoever receives the result must cope with a UID that names no room.
    if (roomName.empty()) return UIDBare();
    const gloox::JID jid(GroupChatRoomJid(roomName));
    if (!jid) return UIDBare();
    return UIDBare(jid);
}

void HandleEvent(const XMPP::GroupChatRoomRecvEvent& event) {
    // Of all room events only an accepted invitation reaches the hub; the others end with this log
    // line.
    if (event.kind != XMPP::XmppGroupChatRoom::kEventInvitationAccepted) {
        zumiLog((ZumiFormat("GroupChatRoomUI: room %1% event %2% (%3%)") % event.room % event.kind % event.text).str(),
                2);
        return;
    }
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("OnReceiveGroupChatInvite"))
        emit hub.OnReceiveGroupChatInvite(RoomUID(event.room), event.room, event.text);
}

void HandleInfo(const XMPP::GroupChatRoomInfo& info) {
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("updateGroupChatInfo"))
        emit hub.updateGroupChatInfo(RoomUID(info.room), uiGroupChatInfo_t{info.persistent, info.title});
}

// A room names a sender by its address node, escaped (an e-mail account's "@" is "\\40"
// there), followed by "@" and the server for another domain's account.
static UIDBare RoomSenderUid(const std::string& sender) {
    // The search has to come before the unescaping. In an escaped node a raw "@" can only be the
    // one before a server, but once unescaped an e-mail account would look like an address on
    // another domain.
    if (sender.find('@') != std::string::npos) return UIDBare(gloox::JID(sender));
    // The node a\40b becomes the account "a@b" on the default user domain.
    return UIDBare(UnescapeJidNode(sender), GetDefaultUserDomain());
}

void HandleGroupChatRoomRecvMessage(const XMPP::GroupChatRoomRecvMessage& message) {
    ChatsHub& hub = ChatsHub::Instance();
    const UIDBare room = RoomUID(message.room);
    // An unverified sender is an occupant address (room/nick): it names no account, so the
    // message shows without one rather than under an account the nick might imitate.
    const UIDBare sender = message.senderUnverified || message.sender.empty()
                               ? UIDBare()
                               : RoomSenderUid(message.sender);
    const QDateTime time = ChatMessageTime(std::string(), message.time);
    // Unlike one-to-one messages, each kind of room content has its own hub signal, text included,
    // and the manager is not involved. The numbers are the variant positions used in
    // MessageRecvHook.
    switch (message.content.index()) {
        case 0:
            if (hub.Ready("groupChatReceived"))
                emit hub.groupChatReceived(room, sender, message.body, message.messageId, time);
            break;
        case 3:
            if (hub.Ready("groupChatReceivedWithStyling"))
                emit hub.groupChatReceivedWithStyling(room, sender, message.body, message.messageId, time,
                                                      StylingOf(std::get<XMPP::ReceivedReferences>(message.content)));
            break;
        case 1:
            if (hub.Ready("onReceiveGroupImage"))
                emit hub.onReceiveGroupImage(room, sender, std::get<XMPP::ReceivedImage>(message.content).src,
                                             message.messageId, time);
            break;
        case 2:
            if (hub.Ready("onReceiveGroupFile"))
                emit hub.onReceiveGroupFile(room, sender, FileDataOf(std::get<XMPP::ReceivedFile>(message.content)),
                                            message.messageId, time);
            break;
        default:
            break;
    }
}

void ReportChatRoomList(const std::vector<std::pair<std::string, bool>>& rooms, bool initialList) {
    std::vector<GroupChatListEntry> entries;
    entries.reserve(rooms.size());
    // No room is filtered out: one whose name gives no valid address stays in the list with an
    // empty UID, so the entries match the rooms one for one and in the same order.
    for (const auto& [roomName, sync] : rooms) entries.push_back(GroupChatListEntry{RoomUID(roomName), sync});
    if (const auto manager = ChatVisitorManager("updateGroupChatList"))
        manager->UpdateGroupChatList(entries, initialList);
}

void HandleGroupChatLimitWarning(const std::string&, const std::string&, bool hardLimit) {
    // The two strings are ignored; what the manager is told depends on hardLimit alone.
    const auto manager = ChatVisitorManager("GroupChatLimitWarning");
    if (!manager) return;
    // Captures nothing: it acts on the room service as it is when the user chooses.
    manager->GroupChatLimitWarning(hardLimit, [] {
        XMPP::XmppGroupChatRoom& rooms = XMPP::XmppGroupChatRoom::Instance();
        // Nothing changes in the room service until the manager runs this function. The setting is
        // switched on first, then the rooms already waiting are attached.
        rooms.SetAutoAttachPendingRooms(true);
        rooms.AttachPendingRooms();
    });
}

void UpdateOccupant(const std::string& roomName, const std::string& room, const XMPP::GroupChatRoomOccupant& occupant,
                    XMPP::OccupantChange change) {
    // The full room address is preferred; when it is empty or malformed the JID is invalid, and
    // the UID is built from roomName instead.
    const gloox::JID jid(room);
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("updateOccupant"))
        emit hub.updateOccupant(roomName, jid ? UIDBare(jid) : RoomUID(roomName), occupant, change);
}

void OccupantsComplete(const std::string& roomName, const std::string& room) {
    const gloox::JID jid(room);
    ChatsHub& hub = ChatsHub::Instance();
    // The UID is chosen exactly as in UpdateOccupant. The two must stay alike, or the end of the
    // list would name a different room than its occupants did.
    if (hub.Ready("onOccupantsComplete"))
        emit hub.onOccupantsComplete(roomName, jid ? UIDBare(jid) : RoomUID(roomName));
}

}  // namespace GroupChatRoomUI

void RegisterChatEventRouting() {
    // The hub is not made here: a Qt object made on this thread before the GUI thread makes
    // its application would make this thread Qt's main one, whose loop (there is none) is the
    // one the X event reader wakes. It is made on first use, once the GUI runs.
    RegisterChatHistorySyncFromArchive();
    RegisterRecentChatUnreadCounts();
    // The visitor is handed a weak pointer, which does not keep the processor alive.
    XMPP::xmppWorker::SetVisitorFactory([](std::weak_ptr<XMPP::Processor> processor) {
        return std::unique_ptr<XMPP::XMPPEventVisitorInterface>(new XMPPEventVisitor(std::move(processor)));
    });
    // Works on a copy of the table, so entries filled in elsewhere survive being written back. A
    // change made to the table between this Get and the Set below would be overwritten; the same
    // holds for the two tables after it.
    XMPP::VisitorServices services = XMPP::VisitorServices::Get();
    services.roomEvent = GroupChatRoomUI::HandleEvent;
    services.roomInfo = GroupChatRoomUI::HandleInfo;
    services.roomMessage = GroupChatRoomUI::HandleGroupChatRoomRecvMessage;
    // Room markers and reactions go straight to the manager, as their one-to-one counterparts do,
    // while pins go out as hub signals.
    services.roomMarker = [](const XMPP::GroupChatRoomRecvChatMarker& marker) {
        if (const auto manager = ChatVisitorManager("onGroupChatMarkerReceived"))
            manager->ReceiveGroupChatMarker(marker);
    };
    services.roomReactions = [](const XMPP::GroupChatRoomRecvReactions& reactions) {
        if (const auto manager = ChatVisitorManager("onGroupReactionsReceived"))
            manager->ReceiveGroupReactions(reactions);
    };
    // A room's pins: the whole list on joining, then each one published or retracted. The chats
    // page and the room's own window pick them up on the GUI thread.
    services.roomPins = [](const XMPP::GroupChatRoomRecvPinnedMessages& pins) {
        ChatsHub& hub = ChatsHub::Instance();
        if (hub.Ready("OnReceiveGroupPinnedMessages")) emit hub.OnReceiveGroupPinnedMessages(pins);
    };
    services.roomPinPublished = [](const XMPP::GroupChatRoomRecvPublishedPinnedMessage& pin) {
        ChatsHub& hub = ChatsHub::Instance();
        if (hub.Ready("OnReceiveGroupPublishedPinnedMessage")) emit hub.OnReceiveGroupPublishedPinnedMessage(pin);
    };
    services.roomPinRetracted = [](const XMPP::GroupChatRoomRecvRetractedPinnedMessage& pin) {
        ChatsHub& hub = ChatsHub::Instance();
        if (hub.Ready("OnReceiveGroupRetractedPinnedMessage")) emit hub.OnReceiveGroupRetractedPinnedMessage(pin);
    };
    // Puts the room handlers in force together; until this call they exist only in the local copy.
    XMPP::VisitorServices::Set(std::move(services));
    XMPP::GroupChatHooks rooms = XMPP::GroupChatHooks::Get();
    rooms.updateGroupChatList = GroupChatRoomUI::ReportChatRoomList;
    rooms.limitWarning = GroupChatRoomUI::HandleGroupChatLimitWarning;
    rooms.updateOccupant = GroupChatRoomUI::UpdateOccupant;
    rooms.occupantsComplete = GroupChatRoomUI::OccupantsComplete;
    XMPP::GroupChatHooks::Set(std::move(rooms));
    XMPP::SessionHooks session = XMPP::SessionHooks::Get();
    session.chatsSynced = [](bool synced) {
        ChatsHub& hub = ChatsHub::Instance();
        if (hub.Ready("ChatsSynced")) emit hub.ChatsSynced(synced);
    };
    session.showLoading = [](bool show) {
        ChatsHub& hub = ChatsHub::Instance();
        if (hub.Ready("ShowLoading")) emit hub.ShowLoading(show);
    };
    // The in-call chat sent one-to-one (a call or meeting without a room); the session lets
    // through only the call's peer and the meeting's participants.
    session.inCallChat = [](const std::string&, const XMPP::MessageRecv& message) {
        // Asks for the manager directly rather than through ChatVisitorManager, so without one the
        // message is dropped with no log entry. The first argument is unused; the sender is taken
        // from the message.
        if (const auto manager = ChatWindowManager::Instance())
            manager->ReceiveInCallContent(message.sender, message.body, message.messageId, message.content);
    };
    XMPP::SessionHooks::Set(std::move(session));
    SetChatAddressBookAttach([](const std::shared_ptr<CAddressBookModel>& model) {
        // The model is set only if both the manager and its address book view exist at this
        // moment; otherwise it is not kept here for a view made later.
        if (const auto manager = ChatWindowManager::Instance())
            if (const auto& view = manager->AddressBookView()) view->SetModel(model);
    });
}
