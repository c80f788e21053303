/*
 * Stores chat traffic in the local database and serves it back as result records. Sent and
 * received messages, markers and reactions become database rows; a sent one-to-one row is also
 * remembered by chat key and stanza id until the server acknowledges it. One-to-one messages that
 * fail to store wait in memory, in order, and go in before any newer one. Requests to list a chat
 * can be queued, and the chat-list calls empty that queue before they read or change the list.
 * Several locks guard the shared state, and a method that needs two takes them in a fixed order or
 * one after the other.
 */
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"

#include <gloox/jid.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ApplicationLayer/AddressBook/CAddressBookChanges.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Operations/xmppEventVisitor.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "ApplicationLayer/zumiMessageArchiveService/ArchiveIds.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/zumiTimeConvert.h"
#include "Tools/dispatch/dispatch.h"

namespace {

using zdb::ChatKey;

// A function-local static is built on first use, so the lock exists even when another static
// object asks for the time during start-up.
std::mutex& ArchiveClockLock() {
    static std::mutex lock;
    return lock;
}
// Access only under ArchiveClockLock. An empty function means that the system time is used.
std::function<int64_t()>& ArchiveClock() {
    static std::function<int64_t()> clock;
    return clock;
}

// Callers test the result and give up with an empty answer when it is null, so the log line here
// is the trace of a skipped operation. The shared pointer they keep holds the database object
// alive until their call ends.
std::shared_ptr<DatabaseService> ArchiveDatabase(const char* operation) {
    auto database = DatabaseService::Instance();
    if (!database)
        zumiLog((ZumiFormat("MessageArchiveService fail - Database service is null [%1%]") %
                 (std::string("MessageArchiveService::") + operation))
                    .str(),
                0);
    return database;
}

// The match is exact and case-sensitive. An empty or unknown subject counts as an ordinary chat
// message, so a new kind of control message has to be added here or it is stored as chat.
int32_t KindOfSubject(const std::string& subject) {
    if (subject == "systemmessage") return DatabaseService::System;
    if (subject == "presencequery" || subject == "presencereply" || subject == "updateneeded")
        return DatabaseService::Other;
    return DatabaseService::Chat;
}

// The user id of a session address; empty when it has none.
std::string ArchiveUserId(const UID& uid) {
    // Two tests: the pointer may be null, and gloox reports an address that did not parse as
    // false.
    const auto jid = uid.jid();
    return jid && *jid ? JidToUserId(*jid) : std::string();
}

// The result is in ChatKey form, so whatever is compared with it must go through ChatKey too. It
// is empty while the own address is unknown, and callers must rule that out before comparing.
std::string OwnBare() {
    const auto self = UID::myself().jid();
    return self ? ChatKey(self->bare()) : std::string();
}

// A session time record in ms; 0 for none or one that does not convert.
int64_t ArchiveRecordMs(const XMPP::TimeRecord& time) {
    // The 0 returned for an unusable time is not stored as it is: StoredReceivedTime turns it into
    // the current time.
    try {
        return static_cast<int64_t>(SystemTimeToMilliseconds(&time));
    } catch (const std::out_of_range&) {
        return 0;
    }
}

// The room name of a room address (its node up to "_chat").
std::string ArchiveRoomName(const UID& room) {
    // An empty name tells the marker and reaction methods that the row cannot be tied to a room,
    // and they then store nothing.
    const auto jid = room.jid();
    return jid ? GroupChatRoomName(jid->username()) : std::string();
}

}  // namespace

// Follows the user's own presence in the address book: when the user is present again, the
// chat on screen is marked displayed. One per process; it outlives the services it serves.
class CMesssageArchiveAddressBookView : public DesignPatterns::MVC::CView<CAddressBookModel> {
public:
    CMesssageArchiveAddressBookView() { SetChangeHandler(&CMesssageArchiveAddressBookView::OnStatus); }

private:
    // Both names are compared as chat keys, and an empty own name matches nothing, so a change of
    // some other contact ends here.
    void OnStatus(const CAddressBookChangeStatus* change) {
        const std::string own = UID::myself().account_name();
        if (own.empty() || ChatKey(own) != ChatKey(change->accountName)) return;
        // Only a weak pointer goes into the queued job. A service that is destroyed before the job
        // runs is then skipped, not kept alive by it.
        std::weak_ptr<MessageArchiveService> weak = MessageArchiveService::Instance();
        if (weak.expired()) return;
        // The model tells its views under its own lock: the database and the session are
        // reached from a worker instead.
        const int32_t status = change->status;
        // The status is copied into the job because the change object belongs to the caller and
        // may be gone by the time the worker runs.
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "MessageArchiveService::OnOwnStatusChanged")
            .submit([weak, status] {
                if (const auto archive = weak.lock()) archive->OnOwnStatusChanged(status);
            });
    }
};

// The static view is built with the first service only, but each later service points it at the
// model that is current then.
MessageArchiveService::MessageArchiveService() {
    // Stopping the database first stops the archive.
    if (auto database = DatabaseService::Instance()) AddDependentService(database);
    static const auto view = std::make_shared<CMesssageArchiveAddressBookView>();
    if (const auto model = CAddressBookModel::Instance()) view->SetModel(model);
}

// The order matters: the queued chats and held messages need the open database, so they are
// written before the sync state is cleared. heldLock is released before syncLock is taken, so the
// two are not nested here.
void MessageArchiveService::OnStop() {
    // The chats queued for the recent list are written while the database is still open, and
    // the messages held back get a last try.
    p_StoreQueuedRecentChats();
    {
        std::lock_guard<std::mutex> guard(heldLock);
        // The database is asked for only when something is held, so a stop with nothing left to
        // store logs no missing database.
        const auto database = held.empty() ? nullptr : ArchiveDatabase("OnStop");
        if (!held.empty() && !(database && p_StoreHeld(*database)))
            zumiLog((ZumiFormat("MessageArchiveService: %1% messages held back could not be stored") % held.size()).str(),
                    0);
    }
    // Nothing is called back once the service stops.
    std::lock_guard<std::recursive_mutex> guard(syncLock);
    // The retry job reads this flag under the same lock, so a retry that starts later returns
    // without storing or scheduling again.
    stopped = true;
    pendingSyncs.clear();
    outstandingQueries.clear();
    pendingDeletions.clear();
}

// Replaces the time source of the whole process, not of one service. Passing an empty function
// brings the system time back.
void MessageArchiveService::SetClock(std::function<int64_t()> nowMs) {
    std::lock_guard<std::mutex> lock(ArchiveClockLock());
    ArchiveClock() = std::move(nowMs);
}

// The clock is copied under the lock and called after the lock is released. A slow clock therefore
// blocks nobody, and one that itself calls SetClock does not deadlock.
int64_t MessageArchiveService::NowMs() {
    std::function<int64_t()> clock;
    {
        std::lock_guard<std::mutex> lock(ArchiveClockLock());
        clock = ArchiveClock();
    }
    return clock ? clock() : NowMilliseconds(0);
}

// Bounds the time a sender claims. Zero or less becomes the current time, a past time is kept, and
// a time too far ahead is cut to now plus kFutureSkewMs, so that a wrong clock elsewhere cannot
// pin a message to the end of the history. With now at 1000000 and a stamp of 900000, the result
// is 900000; a stamp of -5 gives 1000000.
int64_t MessageArchiveService::StoredReceivedTime(int64_t timeMs) {
    const int64_t now = NowMs();
    if (timeMs <= 0) return now;
    return std::min(timeMs, now + kFutureSkewMs);
}

// The caller passes the lock that belongs to the map. The chat key must be made with ChatKey,
// because SetChatMessageAcked looks entries up in that form.
void MessageArchiveService::p_Remember(std::recursive_mutex& lock, Pending& pending, const std::string& chatKey,
                                       const std::string& stanzaId, int64_t localId) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    pending[chatKey].emplace(stanzaId, localId);
}

// The three maps are locked one after the other, so the sum is not a snapshot of a single moment
// when other threads are storing or acknowledging.
size_t MessageArchiveService::PendingCount() {
    size_t count = 0;
    for (auto [lock, pending] : {std::pair{&pendingMessagesLock, &pendingMessages},
                                 std::pair{&pendingMarkersLock, &pendingMarkers},
                                 std::pair{&pendingReactionsLock, &pendingReactions}}) {
        std::lock_guard<std::recursive_mutex> guard(*lock);
        for (const auto& [chat, entries] : *pending) count += entries.size();
    }
    return count;
}

// ---- One-to-one ----

bool MessageArchiveService::ArchiveMessage(const XMPP::MessageRecv& message) {
    // True means that the message is in the database. False covers both a message that was refused
    // here and one that p_StoreSingle holds back for a later try, so it does not mean that the
    // message is lost.
    if (message.type != XMPP::kMessageChat || message.body.empty()) return false;
    const auto database = ArchiveDatabase("ArchiveMessage");
    if (!database) return false;
    if (message.carbon) {
        // Only a copy the own account relayed counts as sent by the user: its inner sender is
        // the user's own address.
        const auto sender = message.sender.jid();
        // The test for an empty own address is needed: without it, an empty sender address would
        // equal an unknown own address and the copy would be accepted.
        if (!sender || OwnBare().empty() || ChatKey(sender->bare()) != OwnBare()) {
            zumiLog("MessageArchiveService::ArchiveMessage: a copy not sent by the own account is not stored", 1);
            return false;
        }
    }
    const std::string peer = ArchiveUserId(message.peer);
    if (peer.empty()) return false;
    // One time value feeds the row, its seconds field and the recent list, so they agree. For
    // example, 1700000123456 ms is stored as is and as 1700000123 s.
    const int64_t t = StoredReceivedTime(ArchiveRecordMs(message.time));
    DatabaseService::SingleChatMessage record;
    // A received message has already passed through the server, so it never waits for an
    // acknowledgement.
    record.ServerAcked = true;
    record.XHTML = ArchiveMarkup(message.content);
    record.Body = message.body;
    record.Thread = message.thread;
    record.MessageOrder = MessageOrderFrom(message.messageId);
    // Direction 0 is a message the user sent and 1 one the user received. A carbon that got past
    // the check above was sent by the user from another session.
    record.Direction = message.carbon ? 0 : 1;
    record.UTCTimeSeconds = t / 1000;
    record.UTCTime = t;
    record.Type = KindOfSubject(message.subject);
    record.SenderMessageId = message.messageId;
    record.Markable = message.markable;
    // The pointer stays null when the message has no priority, and readers take null as none. The
    // expiry arrives in milliseconds and is kept in whole seconds: 1700000060999 becomes
    // 1700000060.
    if (message.priority.present) {
        record.Priority = std::make_shared<DatabaseService::SingleChatMessagePriority>();
        record.Priority->AlertInterval = message.priority.alertIntervalSec;
        record.Priority->AlertExpireUTCTime = message.priority.expiryMs / 1000;
    }
    if (!message.waitingRoom.callUuid.empty()) {
        record.WaitingRoom = std::make_shared<DatabaseService::SingleChatMessageWaitingRoom>();
        record.WaitingRoom->CallId = message.waitingRoom.callUuid;
        record.WaitingRoom->ExpireUTCTime = message.waitingRoom.expiryMs / 1000;
    }
    // The last value marks a message that this session sent and that awaits an acknowledgement. It
    // is false even for a carbon, whose row is already acknowledged.
    return p_StoreSingle(*database, {peer, std::move(record), static_cast<uint64_t>(t), false});
}

namespace {
// Separate from heldLock, so that the notice can be set while messages are being stored.
std::mutex& StoreFailureNoticeLock() {
    static std::mutex lock;
    return lock;
}
std::function<void()>& StoreFailureNotice() {
    static std::function<void()> notice;
    return notice;
}
}  // namespace

// The notice runs on the thread that failed to store, with heldLock held. It must therefore not
// store a message or acknowledge one on that thread, since heldLock is not recursive; handing the
// work to another thread avoids this. An empty function turns the notice off.
void MessageArchiveService::SetStoreFailureNotice(std::function<void()> notice) {
    std::lock_guard<std::mutex> g(StoreFailureNoticeLock());
    StoreFailureNotice() = std::move(notice);
}

// Runs under heldLock, from p_StoreSingle and p_StoreHeld. False means that the row was not
// written and the caller has to keep the message; nothing else has been changed in that case.
bool MessageArchiveService::p_InsertSingle(DatabaseService& database, const HeldMessage& message) {
    int64_t id = 0;
    if (!database.InsertSingleChatMessage(message.peer, message.record, id)) return false;
    // Waiting-room messages are stored but do not put their chat on the recent list.
    if (message.record.Thread != "waitingRoom") database.AddRecentChat(message.peer, message.timeMs, false, false);
    // The row id exists only after the insert, so a held message is remembered here when it
    // finally gets stored. One that was acknowledged while it was held has nothing left to wait
    // for.
    if (message.sent && !message.record.ServerAcked)
        p_Remember(pendingMessagesLock, pendingMessages, ChatKey(message.peer), message.record.SenderMessageId, id);
    return true;
}

// Stops at the first message that fails and leaves it in front. With three held and the second
// failing, the first is removed, the other two stay and the result is false. An empty list gives
// true.
bool MessageArchiveService::p_StoreHeld(DatabaseService& database) {
    // Under heldLock. In the order they came, so that the history keeps its order.
    while (!held.empty() && p_InsertSingle(database, held.front())) {
        held.erase(held.begin());
        if (held.empty()) zumiLog("MessageArchiveService: the messages held back are stored", 1);
    }
    return held.empty();
}

// Each call posts one delayed job, and that job posts the next one while messages remain. Calling
// this while a chain is already running would start a second chain, which is why p_StoreSingle
// does so only for the first held message.
void MessageArchiveService::p_ScheduleHeldRetry() {
    // Without a new message to carry them, the held ones are tried again every few seconds
    // until they are stored or the service stops.
    std::weak_ptr<MessageArchiveService> weak = Instance();
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "MessageArchiveService::RetryHeld")
        .after(std::chrono::seconds(kHeldRetrySeconds))
        .submit([weak] {
            const auto archive = weak.lock();
            if (!archive) return;
            {
                // syncLock is released again before heldLock is taken below, so this job does not
                // hold both at once.
                std::lock_guard<std::recursive_mutex> sync(archive->syncLock);
                if (archive->stopped) return;
            }
            const auto database = ArchiveDatabase("RetryHeld");
            std::lock_guard<std::mutex> guard(archive->heldLock);
            // Once the list is empty the chain ends here. The next failed store finds an empty
            // list and starts a new one.
            if (database && archive->p_StoreHeld(*database)) return;
            // Reached with an empty list when there is no database but another store has emptied
            // the list meanwhile; no further retry is needed then.
            if (!archive->held.empty()) archive->p_ScheduleHeldRetry();
        });
}

// heldLock is kept for the whole call, so two threads cannot interleave their messages between the
// held ones.
bool MessageArchiveService::p_StoreSingle(DatabaseService& database, HeldMessage message) {
    std::lock_guard<std::mutex> guard(heldLock);
    // The new message is tried only after the held ones are all in. If one of them still fails,
    // the new message joins the end of the list even though it might have been stored, because
    // storing it now would put it before older ones.
    if (p_StoreHeld(database) && p_InsertSingle(database, message)) return true;
    // A full disk (or another write failure) must not lose what the user was shown: the message
    // waits in memory for the next store that succeeds. Bounded, so a disk that never frees
    // space cannot take the memory as well.
    if (held.size() >= kMaxHeldMessages) {
        zumiLog("MessageArchiveService: too many messages held back, the oldest is dropped", 1);
        held.erase(held.begin());
    }
    held.push_back(std::move(message));
    zumiLog((ZumiFormat("MessageArchiveService: a message could not be stored, %1% held back") % held.size()).str(), 1);
    // True only when the list has just gone from empty to one. A second failure makes the size 2
    // and adds neither another retry chain nor another notice, so the user is told once per run of
    // failures.
    if (held.size() == 1) {
        p_ScheduleHeldRetry();
        // The notice is copied and its own lock released before the call, so the notice may
        // replace itself through SetStoreFailureNotice.
        std::function<void()> notice;
        {
            std::lock_guard<std::mutex> g(StoreFailureNoticeLock());
            notice = StoreFailureNotice();
        }
        if (notice) notice();
    }
    return false;
}


// The sending side: the row carries the local time, is not acknowledged yet, and is remembered
// under its message id so that SetChatMessageAcked can find it.
void MessageArchiveService::ArchiveMessage(const XMPP::ChatReq& request) {
    const auto database = ArchiveDatabase("ArchiveMessage");
    if (!database) return;
    const std::string peer = ArchiveUserId(request.to);
    if (peer.empty()) return;
    const int64_t t = NowMs();
    DatabaseService::SingleChatMessage record;
    record.XHTML = ArchiveMarkup(request.parts);
    record.Body = request.body;
    record.Thread = request.thread;
    record.MessageOrder = MessageOrderFrom(request.messageId);
    record.Direction = 0;
    record.ServerAcked = false;
    record.UTCTimeSeconds = t / 1000;
    record.UTCTime = t;
    record.Type = KindOfSubject(request.subject);
    record.SenderMessageId = request.messageId;
    record.Markable = request.markable != 0;
    if (request.priority) {
        record.Priority = std::make_shared<DatabaseService::SingleChatMessagePriority>();
        record.Priority->AlertInterval = request.alertIntervalSec;
        // The expiry comes as ISO text here, not as a number as in a received message; both end up
        // in whole seconds.
        record.Priority->AlertExpireUTCTime = static_cast<int64_t>(IsoTimeToMilliseconds(request.expiry) / 1000);
    }
    // The result can be ignored, as a message that fails to store stays in the held list and is
    // tried again.
    p_StoreSingle(*database, {peer, std::move(record), static_cast<uint64_t>(t), true});
}

// The message already has a row from its first sending, so none is added. A stream reset forgets
// which messages await an acknowledgement, and this puts the row back among them. A message that
// is still held has no row and gives 0; p_InsertSingle remembers it once it is stored.
void MessageArchiveService::ArchiveResent(const XMPP::ChatReq& request) {
    const auto database = ArchiveDatabase("ArchiveMessage");
    if (!database) return;
    const std::string peer = ArchiveUserId(request.to);
    const int64_t id = database->FindSingleChatMessageId(peer, 0, request.messageId);
    if (id != 0) p_Remember(pendingMessagesLock, pendingMessages, ChatKey(peer), request.messageId, id);
}

// Records a marker the user sent. Unlike a message, a marker that cannot be stored is not held for
// another try, and its later acknowledgement finds nothing to update.
void MessageArchiveService::ArchiveMarker(const UID& peer, const std::string& marker, const std::string& stanzaId,
                                          const std::string& markedId, const std::string& thread) {
    const auto database = ArchiveDatabase("ArchiveMarker");
    if (!database) return;
    DatabaseService::SingleChatMarker record;
    record.MessageOrder = MessageOrderFrom(stanzaId);
    record.Direction = 0;
    record.UTCTime = NowMs();
    record.Marker = marker;
    record.Thread = thread;
    record.ServerAcked = false;
    record.MarkMessageId = markedId;
    record.ZumiId = ArchiveUserId(peer);
    record.SenderMessageId = stanzaId;
    // Without a user id there is no chat to file the marker under, and nothing must be remembered
    // under an empty key.
    if (record.ZumiId.empty()) return;
    int64_t id = 0;
    if (database->InsertChatMarker(record, id))
        p_Remember(pendingMarkersLock, pendingMarkers, ChatKey(record.ZumiId), stanzaId, id);
}

// Works as ArchiveMarker does, with its own map of pending rows. The whole list of reactions goes
// into one row, so a single acknowledgement covers it.
void MessageArchiveService::ArchiveReactions(const UID& peer, const std::vector<std::string>& reactions,
                                             const std::string& stanzaId, const std::string& reactedId,
                                             const std::string& thread) {
    const auto database = ArchiveDatabase("ArchiveReactions");
    if (!database) return;
    DatabaseService::SingleReactions record;
    record.MessageOrder = MessageOrderFrom(stanzaId);
    record.Direction = 0;
    record.UTCTime = NowMs();
    record.Thread = thread;
    record.ServerAcked = false;
    record.ReactedMessageId = reactedId;
    record.Reactions = reactions;
    record.ZumiId = ArchiveUserId(peer);
    record.SenderMessageId = stanzaId;
    if (record.ZumiId.empty()) return;
    int64_t id = 0;
    if (database->InsertReactions(record, id))
        p_Remember(pendingReactionsLock, pendingReactions, ChatKey(record.ZumiId), stanzaId, id);
}

// Received markers arrive already acknowledged, so the row id is not remembered. A "markable"
// element only announces that a message may be marked and reports nothing about one, so it is
// skipped.
void MessageArchiveService::ArchiveReceivedMarker(const XMPP::ChatMarkerRecv& marker, const std::string& stanzaId) {
    if (marker.marker == "markable") return;
    const auto database = ArchiveDatabase("ArchiveMessage");
    if (!database) return;
    DatabaseService::SingleChatMarker record;
    record.SenderMessageId = stanzaId;
    record.Thread = marker.thread;
    // The order comes from the id of the marked message, whereas ArchiveMarker takes it from the
    // marker's own stanza id.
    record.MessageOrder = MessageOrderFrom(marker.markedId);
    record.UTCTime = StoredReceivedTime(ArchiveRecordMs(marker.time));
    record.MarkMessageId = marker.markedId;
    record.ServerAcked = true;
    record.Marker = marker.marker;
    record.ZumiId = ArchiveUserId(marker.peer);
    // A carbon is a marker that the user sent from another session, so it is filed as sent.
    record.Direction = marker.carbon ? 0 : 1;
    if (record.ZumiId.empty()) return;
    int64_t id = 0;
    database->InsertChatMarker(record, id);
}

void MessageArchiveService::ArchiveReceivedReactions(const XMPP::ReactionsRecv& reactions,
                                                     const std::string& stanzaId) {
    const auto database = ArchiveDatabase("ArchiveMessage");
    if (!database) return;
    DatabaseService::SingleReactions record;
    record.SenderMessageId = stanzaId;
    record.Thread = reactions.thread;
    // As with received markers, the order follows the message reacted to and not the stanza that
    // carried the reactions.
    record.MessageOrder = MessageOrderFrom(reactions.reactedId);
    record.UTCTime = StoredReceivedTime(ArchiveRecordMs(reactions.time));
    record.ReactedMessageId = reactions.reactedId;
    record.Reactions = reactions.reactions;
    record.ServerAcked = true;
    record.ZumiId = ArchiveUserId(reactions.peer);
    record.Direction = reactions.carbon ? 0 : 1;
    if (record.ZumiId.empty()) return;
    int64_t id = 0;
    database->InsertReactions(record, id);
}

// ---- Rooms ----

void MessageArchiveService::ArchiveGroupMessage(const XMPP::GroupChatRoomRecvMessage& message,
                                                const std::string& markup, bool markable) {
    // Messages without text are not stored. A room message that fails to store is not held in
    // memory as a one-to-one message is.
    if (message.body.empty()) return;
    const auto database = ArchiveDatabase("ArchiveMessage");
    if (!database) return;
    const std::string room = ChatKey(message.room);
    const std::string sender = message.sender;
    const int64_t t = StoredReceivedTime(ArchiveRecordMs(message.time));
    DatabaseService::GroupChatMessage record;
    record.SenderMessageId = message.messageId;
    record.RoomName = room;
    record.XHTML = markup;
    record.Body = message.body;
    record.UTCTime = t;
    record.SenderZumiId = sender;
    // The user's own messages come back from the room like those of others, so the direction is
    // decided by the sender and not by how the message arrived.
    record.Direction = IsOwnAccount(sender) ? 0 : 1;
    record.Markable = markable;
    // The room sends its history again on every join: a copy within the window is no new message.
    int64_t id = 0;
    // A copy that is already stored lends its row id and leaves the recent list alone, so joining
    // a room again does not move it up the list. Only a new row lists the room.
    if (const auto stored = database->GetGroupChatMessage(room, sender, message.messageId, message.body, t)) {
        id = stored->MessageId;
    } else if (database->InsertGroupChatMessage(record, id)) {
        database->AddRecentChat(room, static_cast<uint64_t>(t), true, false);
    } else {
        // No row exists, so there is no id to tie the room's message id to.
        return;
    }
    // The room's id of the message finds this copy when the room's archive hands it over again,
    // whatever time the archive gives it.
    if (!message.stanzaId.empty()) database->InsertServerMessageID(message.stanzaId, id, 0);
    // A sender whose identity is not verified does not become a participant, and so does not
    // appear in GetAllChatRoomMembers through this message.
    if (!message.senderUnverified) EngageGroupChatParticipant(room, sender, static_cast<uint64_t>(t));
}

// The occupant decides the direction, since the user's own markers return through the room too.
// The row is not tracked for an acknowledgement.
void MessageArchiveService::ArchiveGroupMarker(const XMPP::GroupChatRoomRecvChatMarker& marker,
                                               const std::string& stanzaId) {
    if (marker.marker == "markable") return;
    const auto database = ArchiveDatabase("ArchiveMessage");
    if (!database) return;
    DatabaseService::GroupChatMarker record;
    record.SenderMessageId = stanzaId;
    record.UTCTime = StoredReceivedTime(ArchiveRecordMs(marker.time));
    record.MarkMessageId = marker.markedId;
    record.ZumiId = marker.occupant;
    record.RoomName = ArchiveRoomName(marker.room);
    record.Marker = marker.marker;
    record.Direction = IsOwnAccount(marker.occupant) ? 0 : 1;
    if (record.RoomName.empty()) return;
    int64_t id = 0;
    database->InsertChatMarker(record, id);
    // Uses the bounded time of the row, so a marker with a stamp far in the future cannot give its
    // sender a later activity time than the stored one.
    EngageGroupChatParticipant(record.RoomName, record.ZumiId, static_cast<uint64_t>(record.UTCTime));
}

// The room counterpart of ArchiveReceivedReactions: the same bounded time, but filed by room and
// occupant, with the occupant also noted as a participant.
void MessageArchiveService::ArchiveGroupReactions(const XMPP::GroupChatRoomRecvReactions& reactions,
                                                  const std::string& stanzaId) {
    const auto database = ArchiveDatabase("ArchiveMessage");
    if (!database) return;
    DatabaseService::GroupReactions record;
    record.SenderMessageId = stanzaId;
    record.UTCTime = StoredReceivedTime(ArchiveRecordMs(reactions.time));
    record.ReactedMessageId = reactions.reactedId;
    record.ZumiId = reactions.occupant;
    record.RoomName = ArchiveRoomName(reactions.room);
    record.Reactions = reactions.reactions;
    record.Direction = IsOwnAccount(reactions.occupant) ? 0 : 1;
    if (record.RoomName.empty()) return;
    int64_t id = 0;
    database->InsertReactions(record, id);
    EngageGroupChatParticipant(record.RoomName, record.ZumiId, static_cast<uint64_t>(record.UTCTime));
}

// ---- Acknowledgements ----

void MessageArchiveService::SetChatMessageAcked(const std::string& chatId, const std::string& stanzaId) {
    const auto database = ArchiveDatabase("SetChatMessageAcked");
    if (!database) return;
    // The chat id is reduced to the form that p_Remember was given as key; any other spelling
    // would find no entry.
    const std::string key = ChatKey(ChatIdToUserId(chatId));
    // Looks an entry up and removes it in one locked step, so an acknowledgement that arrives
    // twice updates the database once. An unknown chat or stanza gives no value, which is normal
    // here because the same id is tried against each of the three maps.
    const auto take = [&](std::recursive_mutex& lock, Pending& pending) -> std::optional<int64_t> {
        std::lock_guard<std::recursive_mutex> guard(lock);
        const auto chat = pending.find(key);
        if (chat == pending.end()) return std::nullopt;
        const auto entry = chat->second.find(stanzaId);
        if (entry == chat->second.end()) return std::nullopt;
        const int64_t id = entry->second;
        chat->second.erase(entry);
        return id;
    };
    {
        // The lambda takes this lock again on the same thread, which works only because the mutex
        // is recursive. The outer hold makes the lookup and the database update one step for other
        // users of the marker map.
        std::lock_guard<std::recursive_mutex> guard(pendingMarkersLock);
        if (const auto id = take(pendingMarkersLock, pendingMarkers)) database->SetChatMarkerAcked(key, *id);
    }
    if (const auto id = take(pendingMessagesLock, pendingMessages)) {
        database->SetChatMessageAcked(key, *id);
    } else {
        // Acknowledged while it waits to be stored (a full disk): it is stored as delivered.
        std::lock_guard<std::mutex> guard(heldLock);
        // No row exists yet, so only the copy in memory is changed. p_InsertSingle later writes it
        // as acknowledged and does not add it to the pending messages.
        for (auto& message : held)
            if (message.sent && message.record.SenderMessageId == stanzaId && ChatKey(message.peer) == key)
                message.record.ServerAcked = true;
    }
    if (const auto id = take(pendingReactionsLock, pendingReactions)) database->SetReactionsAcked(key, *id);
}

// Called when the session gets a new stream. Rows stay in the database as not acknowledged; only
// the memory of what awaits an answer is dropped, and ArchiveResent restores it for a message that
// is sent again.
void MessageArchiveService::OnStreamReset() {
    // The old stream's queries and deletions will never be answered.
    p_FailAll("XMPP stream reset");
    {
        std::lock_guard<std::recursive_mutex> guard(pendingMessagesLock);
        pendingMessages.clear();
    }
    std::lock_guard<std::recursive_mutex> guard(pendingMarkersLock);
    pendingMarkers.clear();
}

// ---- Chat lists ----

void MessageArchiveService::AddRecentChat(const std::string& chatId, uint64_t timeMs, bool isRoom) {
    // Requests queued earlier are written first, so the calls take effect in the order in which
    // they were made.
    p_StoreQueuedRecentChats();
    p_AddRecentChat(chatId, timeMs, isRoom);
}

// Does not touch the queue itself, which lets p_StoreQueuedRecentChats use it for each chat it has
// taken.
void MessageArchiveService::p_AddRecentChat(const std::string& chatId, uint64_t timeMs, bool isRoom) {
    const auto database = ArchiveDatabase("AddRecentChat");
    if (!database) return;
    // With the batch, as the messages' own entries are: the chats pane asks for this with each
    // message it shows, and a commit of its own (a sync of the file) each time held the
    // database from the session, which stores every message as it arrives, for most of a flood.
    // Only a room's entry can come back from the archived ones for the local programs: a
    // one-to-one chat's entry, the common case, costs no extra read.
    const bool wasHidden = isRoom && [&] {
        const DatabaseService::RecentChat hidden = database->GetHiddenChat(chatId);
        return hidden.Jid == chatId && hidden.IsGroupChat;
    }();
    database->AddRecentChat(chatId, timeMs, isRoom, false);
    p_NotifyChatList(chatId, isRoom, false);
    if (wasHidden) NotifyLocalPrograms("group_chat_unarchived", chatId);
}

// Does nothing when no receiver is set. The receiver gets the full room address, not the bare chat
// id.
void MessageArchiveService::NotifyLocalPrograms(const std::string& notification, const std::string& chatId) {
    if (const auto notify = ArchiveLocalProgramNotices::Get().notify) notify(notification, GroupChatRoomJid(chatId));
}

// Returns at once and leaves the write to a worker, or to whichever chat-list call empties the
// queue first. The callback, if there is one, runs on that thread, so callers must not count on
// their own.
void MessageArchiveService::AddRecentChatQueued(const std::string& chatId, uint64_t timeMs, bool isRoom,
                                                RecentChatStored done) {
    {
        std::lock_guard<std::mutex> lock(queuedRecentLock);
        queuedRecent.push_back(QueuedRecentChat{chatId, timeMs, isRoom, std::move(done)});
        // A flood asks with every message it shows: one wake of the worker takes all that
        // were queued before it runs, so only the first of them since the list was last
        // taken posts one.
        if (queuedRecent.size() > 1) return;
        ++recentChatWakes;
    }
    std::weak_ptr<MessageArchiveService> weak = Instance();
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "MessageArchiveService::AddRecentChatQueued")
        .submit([weak] {
            // The queue may already be empty when this runs, because another call took the
            // entries; the job then does nothing.
            if (const auto self = weak.lock()) self->p_StoreQueuedRecentChats();
        });
}

// storingRecentLock makes a second caller wait until entries already taken are written, so a read
// that follows sees them. It is recursive because a callback may call a chat-list method, which
// comes back here on the same thread.
void MessageArchiveService::p_StoreQueuedRecentChats() {
    std::lock_guard<std::recursive_mutex> storing(storingRecentLock);
    std::vector<QueuedRecentChat> taken;
    {
        std::lock_guard<std::mutex> lock(queuedRecentLock);
        // The queue is swapped out under its own short lock, so new requests can be queued while
        // the database is written.
        taken.swap(queuedRecent);
    }
    // A flood queues one entry per message of the same chat: each chat is stored once, at the
    // newest time asked for, and every caller then hears whether it is listed.
    std::map<std::pair<std::string, bool>, size_t> firstOf;
    std::vector<size_t> order;
    for (size_t i = 0; i < taken.size(); ++i) {
        // Queued as (a, 100), (b, 50), (a, 300), the chats give the order a, b: a is written once
        // at 300 and b at 50, and the three callbacks still run. The room flag is part of the key,
        // so the same id asked for as room and as one-to-one chat is written twice.
        const auto [at, added] = firstOf.try_emplace({taken[i].chatId, taken[i].isRoom}, i);
        if (added)
            order.push_back(i);
        else
            taken[at->second].timeMs = std::max(taken[at->second].timeMs, taken[i].timeMs);
    }
    for (size_t first : order) p_AddRecentChat(taken[first].chatId, taken[first].timeMs, taken[first].isRoom);
    // Remembers the answer per chat, so many callbacks for one chat cost one read. It is filled
    // after the writes, so the answer includes them.
    std::map<std::string, bool> listed;
    for (QueuedRecentChat& chat : taken) {
        if (!chat.done) continue;
        auto known = listed.find(chat.chatId);
        if (known == listed.end()) {
            const auto database = ArchiveDatabase("AddRecentChatQueued");
            // Without a database the callback is told false, as for a chat that is not listed.
            known = listed.emplace(chat.chatId, database && !database->GetRecentChat(chat.chatId).Jid.empty()).first;
        }
        chat.done(known->second);
    }
}

// A room that the user archived counts as known, so this does not bring it back; only a room that
// is neither hidden nor listed is added, at the current time.
void MessageArchiveService::AddRecentGroupChatIfNew(const std::string& roomId) {
    if (!ArchiveDatabase("AddRecentGroupChatIfNew")) return;
    if (GetHiddenChat(roomId).Jid.empty() && !IsInRecentChats(roomId))
        AddRecentChat(roomId, static_cast<uint64_t>(NowMs()), true);
}

void MessageArchiveService::RemoveRecentChat(const std::string& chatId) {
    // A request still in the queue would otherwise be written after the removal and put the chat
    // back.
    p_StoreQueuedRecentChats();
    const auto database = ArchiveDatabase("RemoveRecentChat");
    if (!database) return;
    // Read before the removal, as the entry is what tells whether the chat is a room. A chat that
    // is not listed gives an empty entry.
    const auto listed = database->GetRecentChat(chatId);
    database->RemoveRecentChat(chatId);
    p_NotifyChatList(chatId, listed.IsGroupChat, true);
    if (listed.IsGroupChat) NotifyLocalPrograms("group_chat_archived", chatId);
}

// Emptying the queue first lets the caller see chats whose listing is still queued. An empty list
// can also mean that there is no database.
std::list<DatabaseService::RecentChat> MessageArchiveService::GetRecentChats() {
    p_StoreQueuedRecentChats();
    const auto database = ArchiveDatabase("GetRecentChats");
    return database ? database->GetRecentChats() : std::list<DatabaseService::RecentChat>();
}

bool MessageArchiveService::IsInRecentChats(const std::string& chatId) {
    p_StoreQueuedRecentChats();
    const auto database = ArchiveDatabase("IsInRecentChats");
    return database && !database->GetRecentChat(chatId).Jid.empty();
}

bool MessageArchiveService::IsGroupChatInRecentChats(const std::string& chatId) {
    p_StoreQueuedRecentChats();
    const auto database = ArchiveDatabase("IsGroupChatInRecentChats");
    if (!database) return false;
    const auto listed = database->GetRecentChat(chatId);
    // Both parts are needed: the id shows that an entry was found, the flag that it belongs to a
    // room.
    return !listed.Jid.empty() && listed.IsGroupChat;
}

std::list<DatabaseService::RecentChat> MessageArchiveService::GetHiddenChats() {
    p_StoreQueuedRecentChats();
    const auto database = ArchiveDatabase("GetHiddenChats");
    return database ? database->GetHiddenChats() : std::list<DatabaseService::RecentChat>();
}

// An entry with an empty Jid means not hidden; AddRecentGroupChatIfNew relies on this.
DatabaseService::RecentChat MessageArchiveService::GetHiddenChat(const std::string& chatId) {
    p_StoreQueuedRecentChats();
    const auto database = ArchiveDatabase("GetHiddenChat");
    return database ? database->GetHiddenChat(chatId) : DatabaseService::RecentChat();
}

// Returns those who have been noted as active in the room, without the user. Names are compared as
// chat keys but returned in their stored spelling.
std::set<std::string> MessageArchiveService::GetAllChatRoomMembers(const std::string& roomId) {
    std::set<std::string> members;
    const auto database = ArchiveDatabase("GetAllChatRoomMembers");
    if (!database) return members;
    std::list<DatabaseService::EngagedGroupChatParticipant> engaged;
    database->GetEngagedGroupChatParticipants(engaged, roomId);
    const std::string self = ChatKey(UID::myself().account_name());
    for (const auto& p : engaged)
        if (ChatKey(p.ZumiId) != self) members.insert(p.ZumiId);
    return members;
}

void MessageArchiveService::EngageGroupChatParticipant(const std::string& roomId, const std::string& participant,
                                                       uint64_t timeMs) {
    const auto database = ArchiveDatabase("EngageGroupChatParticipant");
    if (!database) return;
    database->EngageGroupChatParticipant(roomId, participant, static_cast<int64_t>(timeMs));
}

// Without a database the answer is no value rather than false, so that callers can tell unknown
// from not persistent.
std::optional<bool> MessageArchiveService::GetGroupChatPersistent(const std::string& roomId) {
    const auto database = ArchiveDatabase("GetGroupChatPersistent");
    return database ? database->FindGroupChatPersistent(roomId) : std::nullopt;
}

void MessageArchiveService::SetGroupChatInfo(const std::string& roomId, const std::string& name, bool persistent) {
    const auto database = ArchiveDatabase("SetGroupChatInfo");
    if (database) database->SetGroupChatInfo(roomId, name, persistent);
}

// ---- Reads ----

ResultChatMarker MessageArchiveService::GetLastAcknowledgedChatMarker(const std::string& peer) {
    const auto database = ArchiveDatabase("GetLastAcknowledgedChatMarker");
    return database ? ConvertChatMarker(database->GetLastAcknowledgedChatMarker(peer, false, false))
                    : ResultChatMarker();
}

ResultChatMarker MessageArchiveService::GetLastDisplayedChatMarker(const std::string& peer) {
    const auto database = ArchiveDatabase("GetLastDisplayedChatMarker");
    return database ? ConvertChatMarker(database->GetLastDisplayedChatMarker(peer, false)) : ResultChatMarker();
}

namespace {
// Copies the rows out of their shared pointers, so the caller's list is independent of what the
// database handed over. Each pointer must be non-null, as it is dereferenced without a test.
template <class T>
std::list<T> ArchiveValues(const std::list<std::shared_ptr<T>>& rows) {
    std::list<T> values;
    for (const auto& row : rows) values.push_back(*row);
    return values;
}
}  // namespace

std::list<DatabaseService::GroupChatMarker> MessageArchiveService::GetGroupChatMarkerBetweenTimestamp(
    const std::string& room, int64_t from, int64_t to) {
    const auto database = ArchiveDatabase("GetGroupChatMarkerBetweenTimestamp");
    if (!database) return {};
    return ArchiveValues(database->GetGroupChatMarkerBetweenTimestamp(room, from, to));
}

std::list<DatabaseService::GroupReactions> MessageArchiveService::GetGroupReactionsBetweenTimestamp(
    const std::string& room, int64_t from, int64_t to) {
    const auto database = ArchiveDatabase("GetGroupReactionsBetweenTimestamp");
    if (!database) return {};
    return ArchiveValues(database->GetGroupReactionsBetweenTimestamp(room, from, to));
}

std::list<DatabaseService::SingleReactions> MessageArchiveService::GetSingleReactionsBetweenTimestamp(
    const std::string& peer, int64_t from, int64_t to) {
    const auto database = ArchiveDatabase("GetSingleReactionsBetweenTimestamp");
    if (!database) return {};
    return ArchiveValues(database->GetSingleReactionsBetweenTimestamp(peer, from, to));
}

// Asks for a single row and takes its time. No value means that no message was found or that there
// is no database, which keeps 0 from passing as a real time.
std::optional<uint64_t> MessageArchiveService::NewestGroupChatMessageMs(const std::string& roomId) {
    const auto database = ArchiveDatabase("GetGroupChatMessages");
    if (!database) return std::nullopt;
    std::list<DatabaseService::GroupChatMessage> newest;
    database->GetGroupChatMessages(newest, roomId, 1, 0);
    if (newest.empty()) return std::nullopt;
    return static_cast<uint64_t>(newest.front().UTCTime);
}

// ---- Conversions ----

ResultChatMessage MessageArchiveService::ConvertSingleChatMessage(const DatabaseService::SingleChatMessage& stored) {
    // Not a plain copy: reading a received message with a live waiting-room invitation also
    // reports that invitation to the session's visitor services.
    ResultChatMessage r;
    r.IsGroupChat = 0;
    r.IsWaitingRoom = stored.Thread == "waitingRoom";
    r.IsSystemMessage = stored.Type == DatabaseService::System;
    r.Body = stored.Body;
    r.Direction = stored.Direction;
    r.MessageId = stored.MessageId;
    r.Content = ParseArchivedContent(stored.XHTML, &r.ContentError);
    r.ServerAcked = stored.ServerAcked;
    r.UTCTimeSeconds = stored.UTCTimeSeconds;
    r.UTCTime = stored.UTCTime;
    r.ArrivalOrder = stored.ArrivalOrder;
    r.SenderMessageId = stored.SenderMessageId;
    r.ZumiId = stored.ZumiId;
    // The result gets its own priority object, so changing it does not change the stored record.
    // Null stays null.
    if (stored.Priority)
        r.Priority = std::make_shared<ResultChatMessagePriority>(ResultChatMessagePriority{
            stored.Priority->AlertInterval, stored.Priority->AlertExpireUTCTime, stored.Priority->Acknowledged});
    if (stored.WaitingRoom) {
        r.WaitingRoom = std::make_shared<ResultChatMessageWaitingRoom>(
            ResultChatMessageWaitingRoom{stored.WaitingRoom->CallId, stored.WaitingRoom->ExpireUTCTime});
        const uint64_t expiry = static_cast<uint64_t>(stored.WaitingRoom->ExpireUTCTime);
        // The expiry is in seconds and 0 means that it never ends. With an expiry of 1700000000, a
        // clock of 1699999999500 ms counts as 1699999999 s and the call is live; at 1700000000000
        // ms it is over, as the comparison is strict.
        const bool live = expiry == 0 || expiry > static_cast<uint64_t>(NowMs() / 1000);
        if (live && stored.Direction == 1)
            if (const auto tag = XMPP::VisitorServices::Get().waitingRoomTag)
                tag(stored.ZumiId, stored.WaitingRoom->CallId, stored.WaitingRoom->ExpireUTCTime * 1000);
    }
    // An image is offered twice, inside Content and in the two plain fields, which stay empty for
    // other content.
    if (const auto* image = std::get_if<ArchivedImage>(&r.Content)) {
        r.ImageSrc = image->src;
        r.ImageAlt = image->alt;
    }
    return r;
}

ResultChatMessage MessageArchiveService::ConvertGroupChatMessage(const DatabaseService::GroupChatMessage& stored) {
    ResultChatMessage r;
    r.IsGroupChat = 1;
    r.Body = stored.Body;
    r.Direction = stored.Direction;
    r.MessageId = stored.MessageId;
    r.Content = ParseArchivedContent(stored.XHTML, &r.ContentError);
    r.UTCTime = stored.UTCTime;
    r.ArrivalOrder = stored.ArrivalOrder;
    r.SenderMessageId = stored.SenderMessageId;
    r.RoomName = stored.RoomName;
    r.SenderZumiId = stored.SenderZumiId;
    // Room rows have no acknowledgement of their own to read, so the result is set as delivered.
    r.ServerAcked = true;
    if (const auto* image = std::get_if<ArchivedImage>(&r.Content)) {
        r.ImageSrc = image->src;
        r.ImageAlt = image->alt;
    }
    return r;
}

// Appends in the stored order and does not clear the output list, so results of several reads can
// be gathered in one.
void MessageArchiveService::ConvertSingleChatMessages(const std::list<DatabaseService::SingleChatMessage>& stored,
                                                      std::list<ResultChatMessage>& out) {
    for (const auto& m : stored) out.push_back(ConvertSingleChatMessage(m));
}

void MessageArchiveService::ConvertGroupChatMessages(const std::list<DatabaseService::GroupChatMessage>& stored,
                                                     std::list<ResultChatMessage>& out) {
    for (const auto& m : stored) out.push_back(ConvertGroupChatMessage(m));
}

// Converts a mixed list and, when smallestTime is given, lowers it to the earliest time seen. The
// value passed in takes part, with 0 meaning none yet: starting from 0, the times 500, 300 and 400
// leave 300. A caller can so carry it over several lists, but has to set it before the first.
void MessageArchiveService::ConvertChatMessages(const std::list<DatabaseService::ChatMessageVariant>& stored,
                                                std::list<ResultChatMessage>& out, int64_t* smallestTime) {
    for (const auto& v : stored) {
        out.push_back(std::holds_alternative<DatabaseService::SingleChatMessage>(v)
                          ? ConvertSingleChatMessage(std::get<DatabaseService::SingleChatMessage>(v))
                          : ConvertGroupChatMessage(std::get<DatabaseService::GroupChatMessage>(v)));
        if (smallestTime && (*smallestTime == 0 || static_cast<uint64_t>(out.back().UTCTime) <
                                                       static_cast<uint64_t>(*smallestTime)))
            *smallestTime = out.back().UTCTime;
    }
}

ResultChatMarker MessageArchiveService::ConvertChatMarker(const DatabaseService::SingleChatMarker& stored) {
    ResultChatMarker r;
    r.MessageId = stored.MessageId;
    r.Direction = stored.Direction;
    r.UTCTime = stored.UTCTime;
    r.MessageOrder = stored.MessageOrder;
    r.Thread = stored.Thread;
    r.MarkMessageId = stored.MarkMessageId;
    r.ZumiId = stored.ZumiId;
    r.Marker = stored.Marker;
    r.ServerAcked = stored.ServerAcked;
    return r;
}
