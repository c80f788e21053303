/*
 * Turns incoming chat events and address book changes into signals of ChatsHub, and runs the
 * history synchronisation with the archive. Messages, markers and reactions are converted to the
 * hub's records and emitted at once. A synchronisation first reserves an entry with a fresh token
 * under lock_, then asks the archive outside the lock, and finally stores the request id if the
 * entry still carries that token. Answers are matched by the same token, so a replaced request
 * cannot disturb its successor. OnStop ends this: it sets stopped_, after which no new
 * synchronisation begins.
 */
#include "Windows/Chat/ChatWindowManager.h"

#include <QTimeZone>
#include <set>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/Chat/ChatEventVisitor.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/main/ZumiSystemTray.h"

namespace {

// Guards the pointer only. Get hands out its own reference, so an archive in use stays alive when
// Set replaces it meanwhile.
std::mutex gChatHistorySyncLock;
std::shared_ptr<ChatHistorySync> gChatHistorySync;

// The record's fields are taken as UTC, with no shift.
QDateTime ChatManagerTimeOf(const XMPP::TimeRecord& t) {
    const QDate date(t.year, t.month, t.day);
    const QTime time(t.hour, t.minute, t.second, t.milliseconds);
    return QDateTime(date, time, Qt::UTC);
}

// The marker's or reaction's one-to-one chat: the peer; sender and receiver by direction.
struct ChatManagerSides {
    ChatItemId_t chat;
    UIDBare sender;
    UIDBare receiver;
};
// With sentByMe the sender is our own account and the receiver the peer; otherwise the two swap.
// The chat is keyed by the peer in both cases, so both directions land in the same conversation.
ChatManagerSides ChatManagerSidesOf(const UID& peer, bool sentByMe) {
    ChatManagerSides sides;
    const UIDBare bare = peer.IsNull() ? UIDBare() : UIDBare(peer);
    const UIDBare me = GetMyUIDBare();
    sides.chat = ChatItemId_t{UID(bare), kChatTypeSingle};
    sides.sender = sentByMe ? me : bare;
    sides.receiver = sentByMe ? bare : me;
    return sides;
}

// The type is not fixed as it is for a one-to-one chat: GetGroupChatRoomKind decides it per room,
// and it is part of the chat's key.
ChatItemId_t ChatManagerRoomChat(const UID& room) {
    const UIDBare bare = room.IsNull() ? UIDBare() : UIDBare(room);
    return ChatItemId_t{UID(bare), static_cast<ChatType>(GetGroupChatRoomKind(room))};
}

// The occupant is an account name without a domain, so the default user domain is added; an empty
// name stays an empty id.
UIDBare ChatManagerOccupant(const std::string& occupant) {
    if (occupant.empty()) return UIDBare();
    return UIDBare(occupant, GetDefaultUserDomain());
}

}  // namespace

QDateTime ChatMessageTime(const std::string& delayStamp, const XMPP::TimeRecord& received) {
    if (!delayStamp.empty()) {
        // ISODateWithMs reads the stamp with or without fractional seconds and keeps its
        // offset ("Z", "+02:00"); the instant is then given in UTC.
        const QDateTime stamp = QDateTime::fromString(QString::fromStdString(delayStamp), Qt::ISODateWithMs);
        // A stamp without an offset is parsed as local time and refused here, since its instant
        // would depend on this computer's time zone. "12:00:00+02:00" passes and becomes 10:00
        // UTC.
        if (stamp.isValid() && stamp.timeSpec() != Qt::LocalTime) return stamp.toUTC();
        zumiLog((ZumiFormat("ChatMessageTime: unreadable delay stamp \"%1%\", using the reception time") % delayStamp)
                    .str(),
                1);
    }
    return ChatManagerTimeOf(received);
}

void ChatHistorySync::Set(std::shared_ptr<ChatHistorySync> sync) {
    std::lock_guard<std::mutex> g(gChatHistorySyncLock);
    gChatHistorySync = std::move(sync);
}

std::shared_ptr<ChatHistorySync> ChatHistorySync::Get() {
    std::lock_guard<std::mutex> g(gChatHistorySyncLock);
    return gChatHistorySync;
}

// ---- CChatAddressBookView ----

CChatAddressBookView::CChatAddressBookView(ChatWindowManager* manager) : manager_(manager) {
    SetChangeHandler(&CChatAddressBookView::OnStatus);
    SetChangeHandler(&CChatAddressBookView::OnAddContact);
    SetChangeHandler(&CChatAddressBookView::OnModifyContact);
    SetChangeHandler(&CChatAddressBookView::OnReload);
    SetChangeHandler(&CChatAddressBookView::OnResetStatus);
    SetChangeHandler(&CChatAddressBookView::OnAddSubRequest);
    SetChangeHandler(&CChatAddressBookView::OnReplySubRequest);
}

void CChatAddressBookView::OnStatus(const CAddressBookChangeStatus* change) {
    ChatsHub& hub = ChatsHub::Instance();
    // Handlers and Receive methods ask Ready with the signal's name first; when it refuses, the
    // event is dropped, not queued.
    if (hub.Ready("statusChanged"))
        emit hub.statusChanged(UIDBare(change->accountName, change->server), change->status);
}

void CChatAddressBookView::OnAddContact(const CAddressBookChangeAddContact* change) {
    // The name is looked up through GetContactName rather than taken from the change; a modified
    // contact goes the same way.
    manager_->UpdateDisplayname(UIDBare(change->accountName, change->server), GetContactName(change->accountName));
}

void CChatAddressBookView::OnModifyContact(const CAddressBookChangeModifyContact* change) {
    manager_->UpdateDisplayname(UIDBare(change->accountName, change->server), GetContactName(change->accountName));
}

void CChatAddressBookView::OnReload(const CAddressBookChangeReload*) {
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("updateAllStatusAndDisplayname")) emit hub.updateAllStatusAndDisplayname();
}

void CChatAddressBookView::OnResetStatus(const CAddressBookChangeResetStatus*) {
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("clearAllStatus")) emit hub.clearAllStatus();
}

void CChatAddressBookView::OnAddSubRequest(const CAddressBookChangeAddSubRequest* change) {
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("OnReceiveAddContactRequest"))
        emit hub.OnReceiveAddContactRequest(UIDBare(change->accountName, change->server), change->message);
}

// Answers to contact requests are taken and cause no signal.
void CChatAddressBookView::OnReplySubRequest(const CAddressBookChangeReplySubRequest*) {}

// ---- ChatWindowManager ----

ChatWindowManager::ChatWindowManager(SingleChatDirectory* directory) : directory_(directory) {
    if (const auto gui = QtGUI::Instance()) AddDependentService(gui);
    view_ = std::make_shared<CChatAddressBookView>(this);
    if (const auto model = CAddressBookModel::Instance()) view_->SetModel(model);
}

ChatWindowManager::~ChatWindowManager() {
    // The model holds its views strongly: the view must not outlive the manager it points to.
    if (view_) view_->DetachModel();
}

// Needs a manager already held by a shared_ptr, so it cannot be used from the constructor. Archive
// callbacks capture this weak pointer: they neither keep the manager alive nor reach a destroyed
// one.
std::weak_ptr<ChatWindowManager> ChatWindowManager::Weak() {
    return std::static_pointer_cast<ChatWindowManager>(shared_from_this());
}

void ChatWindowManager::OnStop() {
    std::vector<int32_t> cancel;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        // Set in the same locked section that collects the ids. A synchronisation still asking the
        // archive sees the flag when it comes back to store its id, and cancels that request
        // itself.
        stopped_ = true;
        // An id of 0 marks a request whose id is not known yet, so there is nothing to cancel
        // here.
        if (recent_.id) cancel.push_back(recent_.id);
        recent_ = Pending{};
        // The group entries stay in their tables. A late answer may still erase its own, but with
        // stopped_ set it no longer reloads the recent list.
        for (const auto& [room, pending] : groupMessageSyncs_)
            if (pending.id) cancel.push_back(pending.id);
        for (const auto& [room, pending] : groupMarkerSyncs_)
            if (pending.id) cancel.push_back(pending.id);
    }
    // The archive may call back while cancelling: never under our lock.
    if (const auto sync = ChatHistorySync::Get())
        for (const int32_t id : cancel) sync->CancelRequest(id);
    if (view_) view_->DetachModel();
}

void ChatWindowManager::ReceiveMessage(const UIDBare& sender, const std::string& messageId, const std::string& body,
                                       const std::string& delayStamp, const XMPP::TimeRecord& received, int kind,
                                       bool priority, int alertInterval, int64_t alertExpirySec,
                                       const XMPP::MessageExtensionStylingData& styling) {
    if (gApplicationQuitting) return;
    const QDateTime time = ChatMessageTime(delayStamp, received);
    // Kind 1 shows a balloon and never reaches the chats.
    if (kind == 1) {
        // The tray is a widget: only the Qt thread touches it.
        const std::string account = sender.account_name();
        QtGUIThread::PostEvent([account] {
            if (const auto tray = ZumiSystemTray::Instance()) tray->ShowOnlineBalloon(account);
        });
        return;
    }
    // The expiry comes in seconds and Qt counts milliseconds: 90 becomes 90000.
    const QDateTime expiry = QDateTime::fromMSecsSinceEpoch(alertExpirySec * 1000, Qt::UTC);
    ChatsHub& hub = ChatsHub::Instance();
    // Kinds 0 and 5 share one signal and differ only in the flag kind == 5. Kind 2 becomes a
    // system message without time or styling, and other values are ignored.
    if (kind == 0 || kind == 5) {
        if (hub.Ready("messageReceived"))
            emit hub.messageReceived(sender, body, messageId, time, kind == 5, priority, alertInterval, expiry,
                                     styling);
    } else if (kind == 2) {
        if (hub.Ready("systemmessageReceived")) emit hub.systemmessageReceived(sender, body, messageId);
    }
}

void ChatWindowManager::ReceiveChatMarker(const XMPP::ChatMarkerRecv& marker) {
    if (marker.thread == "waitingRoom") return;
    // The carbon flag serves as the direction: when set, our own account is the sender and the
    // peer the receiver.
    const ChatManagerSides sides = ChatManagerSidesOf(marker.peer, marker.carbon);
    chatMarker_t out;
    out.from = sides.sender;
    out.messageSender = sides.receiver;
    out.msgId = marker.markedId;
    out.marker = marker.marker;
    out.time = ChatManagerTimeOf(marker.time);
    out.chat = sides.chat;
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("chatMarkerReceived")) emit hub.chatMarkerReceived(out);
}

void ChatWindowManager::ReceiveGroupChatMarker(const XMPP::GroupChatRoomRecvChatMarker& marker) {
    // messageSender keeps its default here, since only the occupant who set the marker is filled
    // in.
    chatMarker_t out;
    out.from = ChatManagerOccupant(marker.occupant);
    out.msgId = marker.markedId;
    out.marker = marker.marker;
    out.time = ChatManagerTimeOf(marker.time);
    out.chat = ChatManagerRoomChat(marker.room);
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("onGroupChatMarkerReceived")) emit hub.onGroupChatMarkerReceived(out);
}

// Follows the same path as a one-to-one marker, including the waiting room test, with the list of
// emojis in place of the marker.
void ChatWindowManager::ReceiveReactions(const XMPP::ReactionsRecv& reactions) {
    if (reactions.thread == "waitingRoom") return;
    const ChatManagerSides sides = ChatManagerSidesOf(reactions.peer, reactions.carbon);
    reactions_t out;
    out.from = sides.sender;
    out.receiver = sides.receiver;
    out.msgId = reactions.reactedId;
    out.emojis = reactions.reactions;
    out.time = ChatManagerTimeOf(reactions.time);
    out.chat = sides.chat;
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("reactionsReceived")) emit hub.reactionsReceived(out);
}

void ChatWindowManager::ReceiveGroupReactions(const XMPP::GroupChatRoomRecvReactions& reactions) {
    reactions_t out;
    out.from = ChatManagerOccupant(reactions.occupant);
    out.msgId = reactions.reactedId;
    out.emojis = reactions.reactions;
    out.time = ChatManagerTimeOf(reactions.time);
    out.chat = ChatManagerRoomChat(reactions.room);
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("onGroupReactionsReceived")) emit hub.onGroupReactionsReceived(out);
}

void ChatWindowManager::UpdateGroupChatList(const std::vector<GroupChatListEntry>& rooms, bool initialList) {
    // The set merges a room that is listed twice, while toSync keeps the order of the list.
    std::set<UIDBare> ids;
    std::vector<UIDBare> toSync;
    for (const GroupChatListEntry& entry : rooms) {
        ids.insert(entry.room);
        if (entry.sync) toSync.push_back(entry.room);
    }
    ChatsHub& hub = ChatsHub::Instance();
    // The list goes out before the synchronisation starts, so it precedes the ResyncGroupChat
    // signals of its rooms.
    if (hub.Ready("updateGroupChatList")) emit hub.updateGroupChatList(ids, initialList);
    if (!toSync.empty()) SyncGroupChats(toSync);
    bool recentStarted;
    {
        // The lock covers just the read: SyncRecentMessages calls the archive and must not be
        // entered with it held.
        std::lock_guard<std::recursive_mutex> g(lock_);
        recentStarted = recentSyncStarted_;
    }
    // The stream's own start began it already; a list that comes again does not restart it.
    if (initialList && !recentStarted) SyncRecentMessages();
}

// Unlike a repeated room list, a ready stream restarts the synchronisation even if one is running;
// the earlier request is then cancelled.
void ChatWindowManager::OnStreamReady() { SyncRecentMessages(); }

void ChatWindowManager::SyncGroupChats(const std::vector<UIDBare>& rooms) {
    const auto sync = ChatHistorySync::Get();
    if (!sync) return;
    // Every room is reserved before the archive is asked for any, so an answer that comes
    // inside a call empties its entry only, and the table empties once: after the last room.
    struct Ask {
        UIDBare room;
        uint64_t messagesToken;
        uint64_t markersToken;
    };
    std::vector<Ask> asks;
    std::vector<int32_t> cancel;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (stopped_) return;
        for (const UIDBare& room : rooms) {
            // Braced initialisers run from left to right: with nextToken_ at 7 the messages get 7,
            // the markers 8, and the next room starts at 9. Messages and markers are separate
            // requests and finish independently.
            Ask ask{room, nextToken_++, nextToken_++};
            Pending& messages = groupMessageSyncs_[room];
            // The room may still have a request running. Its id is kept for cancelling and its
            // token is overwritten, so whatever it still answers no longer matches.
            if (messages.id) cancel.push_back(messages.id);
            messages = Pending{ask.messagesToken, 0};
            Pending& markers = groupMarkerSyncs_[room];
            if (markers.id) cancel.push_back(markers.id);
            markers = Pending{ask.markersToken, 0};
            asks.push_back(ask);
        }
    }
    // The new tokens are already in place, so an answer that arrives from inside the cancel is
    // recognised as stale.
    for (const int32_t id : cancel) sync->CancelRequest(id);
    const std::weak_ptr<ChatWindowManager> weak = Weak();
    ChatsHub& hub = ChatsHub::Instance();
    for (const Ask& ask : asks) {
        // The archive is asked by the room's name without its chat suffix; OnRecentMessagesSynced
        // goes the other way and appends it.
        const std::string roomName = GetAccountNameWithoutChatSuffix(UID(ask.room));
        // Success and failure end in the same call. A failed room must also give up its entry, or
        // the table would never become empty.
        auto markersDone = [weak, room = ask.room, token = ask.markersToken] {
            if (const auto self = weak.lock()) self->OnGroupChatMarkersSynced(room, token);
        };
        const int32_t markersId = sync->GetSyncMUCChatMarkers(
            roomName, [markersDone](int32_t, ChatHistorySync::Messages, int64_t) { markersDone(); },
            [markersDone](int32_t, const std::string&) { markersDone(); });
        // The messages themselves are not used here: the answer only counts the room as finished,
        // and the recent list is reloaded after the last one.
        auto messagesDone = [weak, room = ask.room, token = ask.messagesToken] {
            if (const auto self = weak.lock()) self->OnGroupChatSynced(room, token);
        };
        const int32_t messagesId = sync->GetSyncRecentMUCChatMessages(
            roomName, [messagesDone](int32_t, ChatHistorySync::Messages, int64_t) { messagesDone(); },
            [messagesDone](int32_t, const std::string&) { messagesDone(); });
        bool cancelAfterStop = false;
        {
            std::lock_guard<std::recursive_mutex> g(lock_);
            // An entry already answered (or replaced) keeps its state; only our reservation
            // learns its id.
            auto markers = groupMarkerSyncs_.find(ask.room);
            // If this call reserved 8 and a later one has put 12 into the entry, the ids must not
            // mix: the older id would make a later cancel hit the wrong request.
            if (markers != groupMarkerSyncs_.end() && markers->second.token == ask.markersToken)
                markers->second.id = markersId;
            auto messages = groupMessageSyncs_.find(ask.room);
            if (messages != groupMessageSyncs_.end() && messages->second.token == ask.messagesToken)
                messages->second.id = messagesId;
            // Read under the lock that stores the ids. Either OnStop came later and finds them in
            // the tables, or it came first and the flag is seen here; no request slips between the
            // two.
            cancelAfterStop = stopped_;
        }
        if (cancelAfterStop) {
            // Stopped while asking: the stop did not know these ids yet.
            if (markersId) sync->CancelRequest(markersId);
            if (messagesId) sync->CancelRequest(messagesId);
            // The remaining rooms are not asked any more.
            return;
        }
        // Sent once both requests are made, without waiting for their answers.
        if (hub.Ready("ResyncGroupChat")) emit hub.ResyncGroupChat(ask.room);
    }
}

void ChatWindowManager::SyncRecentMessages() {
    const auto sync = ChatHistorySync::Get();
    if (!sync) return;
    uint64_t token;
    int32_t previous;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (stopped_) return;
        // Only the latest request counts. The old id is taken out under the lock and cancelled
        // after it, when recent_ already holds the new token.
        previous = recent_.id;
        token = nextToken_++;
        // Reserved before the archive is asked, because the answer may come inside that call and
        // must find its token.
        recent_ = Pending{token, 0};
        // From here on an initial room list no longer starts this synchronisation itself.
        recentSyncStarted_ = true;
    }
    if (previous) sync->CancelRequest(previous);
    zumiLog("ChatWindowManager: One To One Chat Sync", 2);
    const std::weak_ptr<ChatWindowManager> weak = Weak();
    const int32_t id = sync->GetSyncRecentMessages(
        [weak, token](int32_t, ChatHistorySync::Messages messages, int64_t) {
            if (const auto self = weak.lock()) self->OnRecentMessagesSynced(token, messages);
        },
        [weak, token](int32_t, const std::string&) {
            if (const auto self = weak.lock()) self->OnRecentMessagesSyncFailed(token);
        });
    bool cancelAfterStop = false;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        // If another call has reserved recent_ meanwhile, its entry keeps its own id and this one
        // is not stored.
        if (recent_.token == token) recent_.id = id;
        // The same handover with OnStop as in SyncGroupChats: the flag is read in the section that
        // stores the id.
        cancelAfterStop = stopped_;
    }
    if (cancelAfterStop && id) sync->CancelRequest(id);
}

void ChatWindowManager::OnRecentMessagesSynced(uint64_t token, const ChatHistorySync::Messages& messages) {
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (recent_.token != token) return;  // a replaced request's late answer
        // Cleared before any signal goes out, and the signals are sent without the lock, so a slot
        // may call back into the manager and start a new request.
        recent_ = Pending{};
    }
    zumiLog("ChatWindowManager: One To One Sync Done", 2);
    ChatsHub& hub = ChatsHub::Instance();
    // One test covers the reload and the updates below. The reload goes first, then one update per
    // message in the order the archive gave them.
    if (!hub.Ready("ReloadRecentChatList")) return;
    emit hub.ReloadRecentChatList();
    for (const ResultChatMessage& message : messages) {
        ChatItemId_t chat;
        // A group message carries the bare room name: "team" becomes "team_chat" at the conference
        // domain. Otherwise ZumiId names the peer at the user domain. Both are reduced to bare
        // ids, matching the keys the other signals use.
        if (message.IsGroupChat == 1) {
            const UID room(message.RoomName + "_chat", GetDefaultConferenceDomain());
            chat = ChatItemId_t{UID(UIDBare(room)), static_cast<ChatType>(GetGroupChatRoomKind(room))};
        } else {
            chat = ChatItemId_t{UID(UIDBare(message.ZumiId, GetDefaultUserDomain())), kChatTypeSingle};
        }
        emit hub.UpdateRecentChatLastMessage(chat, message);
    }
}

// Ends the request as a success does, except that there are no messages to pass on.
void ChatWindowManager::OnRecentMessagesSyncFailed(uint64_t token) {
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (recent_.token != token) return;
        recent_ = Pending{};
    }
    zumiLog("ChatWindowManager: One To One Sync Done (failed)", 2);
    // The chats already stored are still listed.
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("ReloadRecentChatList")) emit hub.ReloadRecentChatList();
}

void ChatWindowManager::OnGroupChatSynced(const UIDBare& room, uint64_t token) {
    bool emptied = false;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        auto it = groupMessageSyncs_.find(room);
        // The entry is gone or belongs to a newer request, which will report for itself.
        if (it == groupMessageSyncs_.end() || it->second.token != token) return;
        groupMessageSyncs_.erase(it);
        // Decided in the same locked section as the erase, so only the answer that removes the
        // last entry sees an empty table. With three rooms the first two answers leave 2 and 1
        // entries and stay silent; the third leaves 0 and reloads the list once.
        emptied = groupMessageSyncs_.empty() && !stopped_;
    }
    ChatsHub& hub = ChatsHub::Instance();
    if (emptied && hub.Ready("ReloadRecentChatList")) emit hub.ReloadRecentChatList();
}

// Markers only release their entry: no signal follows, and the reload of the recent list does not
// wait for them.
void ChatWindowManager::OnGroupChatMarkersSynced(const UIDBare& room, uint64_t token) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = groupMarkerSyncs_.find(room);
    if (it != groupMarkerSyncs_.end() && it->second.token == token) groupMarkerSyncs_.erase(it);
}

void ChatWindowManager::UpdateDisplayname(const UIDBare& contact, const std::string& displayName) {
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("displaynameChanged")) emit hub.displaynameChanged(contact, displayName);
}

void ChatWindowManager::StartChat(const UIDBare& contact) {
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("chatStart")) emit hub.chatStart(contact, true);
}

void ChatWindowManager::StartInCallChat() {
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("incallChatStart")) emit hub.incallChatStart(true);
}

void ChatWindowManager::ReceiveInCallChat(const UID& sender, const std::string& text, const std::string& messageId) {
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("incallChatReceived")) emit hub.incallChatReceived(sender.account_name(), text, messageId);
}

void ChatWindowManager::ReceiveInCallChatWithStyling(const UID& sender, const std::string& text,
                                                     const std::string& messageId,
                                                     const XMPP::ChatMessageMarkup& styling) {
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("incallChatReceivedWithStyling"))
        emit hub.incallChatReceivedWithStyling(sender.account_name(), text, messageId, styling);
}

void ChatWindowManager::ReceiveInCallImage(const UID& sender, const std::string& imageUrl,
                                           const std::string& messageId) {
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("incallImageReceived")) emit hub.incallImageReceived(sender.account_name(), imageUrl, messageId);
}

void ChatWindowManager::ReceiveInCallFile(const UID& sender, const FileMessageData& file,
                                          const std::string& messageId) {
    // Only these four fields are passed on; anything else in the caller's record stays behind at
    // its default.
    FileMessageData copy;
    copy.fileName = file.fileName;
    copy.url = file.url;
    copy.fileSize = file.fileSize;
    copy.fileType = file.fileType;
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("incallFileReceived")) emit hub.incallFileReceived(sender.account_name(), copy, messageId);
}

void ChatWindowManager::ReceiveInCallContent(const UID& sender, const std::string& body, const std::string& messageId,
                                             const XMPP::ReceivedContent& content) {
    // Picks the signal by the kind of content. For an image or a file the body is not passed on.
    if (const auto* image = std::get_if<XMPP::ReceivedImage>(&content)) {
        ReceiveInCallImage(sender, image->src, messageId);
    } else if (const auto* file = std::get_if<XMPP::ReceivedFile>(&content)) {
        // FileDataOf turns the received form into the record that the file signal carries.
        ReceiveInCallFile(sender, FileDataOf(*file), messageId);
    } else if (const auto* references = std::get_if<XMPP::ReceivedReferences>(&content);
               references && (!references->mentions.empty() || !references->replies.empty())) {
        // References count only if they hold a mention or a reply. A reply without mentions takes
        // this path; with both lists empty the message goes out as plain text.
        ReceiveInCallChatWithStyling(sender, body, messageId, StylingOf(*references));
    } else {
        ReceiveInCallChat(sender, body, messageId);
    }
}

void ChatWindowManager::UpdateRecentChat(const ChatItemId_t& chat) {
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("UpdateRecentChat")) emit hub.UpdateRecentChat(chat);
}

// The callback is moved into the signal. If the hub is not ready, it is dropped without being
// called.
void ChatWindowManager::GroupChatLimitWarning(bool hardLimit, std::function<void()> manageCallback) {
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("GroupChatLimitWarning")) emit hub.GroupChatLimitWarning(hardLimit, std::move(manageCallback), false);
}

// Answers false without a directory, and also when the contact has no open chat.
bool ChatWindowManager::HasSingleChatLead(const UIDBare& contact) {
    if (!directory_) return false;
    for (SingleChatLeadHolder* chat : directory_->OpenSingleChats(contact))
        if (chat && chat->HasSingleChatLead()) return true;
    return false;
}

// The lead goes to the first other open chat in the directory's order. The closing one is skipped
// because it may still be listed, and its own flag is not changed here. With no other chat open,
// nothing happens.
void ChatWindowManager::PassSingleChatLead(const UIDBare& contact, SingleChatLeadHolder* closing) {
    if (!directory_) return;
    for (SingleChatLeadHolder* chat : directory_->OpenSingleChats(contact)) {
        if (!chat || chat == closing) continue;
        chat->SetSingleChatLead(true);
        return;
    }
}

// A copy made under the lock, so the caller can walk it while answers change the table. A room
// that is reserved but not yet given a request id appears with 0.
std::map<UIDBare, int32_t> ChatWindowManager::PendingGroupMessageSyncs() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    std::map<UIDBare, int32_t> out;
    for (const auto& [room, pending] : groupMessageSyncs_) out[room] = pending.id;
    return out;
}

std::map<UIDBare, int32_t> ChatWindowManager::PendingGroupMarkerSyncs() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    std::map<UIDBare, int32_t> out;
    for (const auto& [room, pending] : groupMarkerSyncs_) out[room] = pending.id;
    return out;
}

// Also 0 between the reservation and the archive's return, so 0 does not prove that nothing is
// under way.
int32_t ChatWindowManager::PendingRecentMessagesRequest() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return recent_.id;
}
