// Keeping the database in step with the server's archive. A chat's sync record names the time
// range the database holds completely. A history page is read from the database where the
// record covers it; otherwise the archive is asked for the page, its results are stored as they
// arrive and, when the page ends, the record is extended. The record in the database is only
// ever replaced by one that still covers what it covered (or more), so an error, a new stream
// or a crash in the middle of a request never forgets what was synchronised.
#include <gloox/jid.h>

#include <limits>
#include <random>

#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/zumiMessageArchiveService/ArchiveIds.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/zumiTimeConvert.h"
#include "Tools/dispatch/dispatch.h"

namespace {

constexpr int64_t kSyncNoUpper = std::numeric_limits<int64_t>::max();
constexpr int64_t kSyncWaitingRoomAgeMs = 3600000;
constexpr int32_t kSyncServerIdMessage = 0;

std::mutex& SyncSenderLock() {
    static std::mutex lock;
    return lock;
}
MessageArchiveService::Sender& SyncSender() {
    static MessageArchiveService::Sender sender;
    return sender;
}

bool SyncSend(XMPP::Request request) {
    MessageArchiveService::Sender sender;
    {
        std::lock_guard<std::mutex> lock(SyncSenderLock());
        sender = SyncSender();
    }
    return sender && sender(std::move(request));
}

// Query ids go out in the IQ and come back in every result: a peer who could guess one could
// slip forged history into the chat, so they are random.
std::string SyncQueryId() {
    static std::mutex lock;
    static std::random_device device;
    std::lock_guard<std::mutex> guard(lock);
    static const char* digits = "0123456789abcdef";
    std::string id = "mam-";
    for (int i = 0; i < 4; ++i) {
        uint32_t word = device();
        for (int j = 0; j < 8; ++j, word >>= 4) id += digits[word & 0xF];
    }
    return id;
}

std::shared_ptr<DatabaseService> SyncDatabase(const char* operation) {
    auto database = DatabaseService::Instance();
    if (!database)
        zumiLog((ZumiFormat("MessageArchiveService fail - Database service is null [%1%]") %
                 (std::string("MessageArchiveService::") + operation))
                    .str(),
                0);
    return database;
}

std::string SyncOwnBare() {
    const auto self = UID::myself().jid();
    return self ? zdb::ChatKey(self->bare()) : std::string();
}

// The peer's address in the own archive: the user id as an escaped node at the user domain.
std::string SyncPeerAddress(const std::string& userId) {
    if (userId.find('@') != std::string::npos) return zdb::ChatKey(userId);
    return zdb::ChatKey(gloox::JID::escapeNode(userId) + "@" + gloox::JID(CurrentXmppDomain()).server());
}

bool SyncCovers(const DatabaseService::MessageSyncRecord& record, int64_t t) {
    return record.OldestTimestamp <= t && t <= record.NewestTimestamp;
}

}  // namespace

struct MessageArchiveService::SyncState {
    int32_t requestId = 0;
    std::string chatId;  // the peer's user id
    SyncResults onResults;
    SyncError onError;
    int64_t beforeMs = 0;  // 0: from the newest
    int32_t pages = 0;     // server pages completed
    std::string queryId;
    bool serverComplete = false;
    bool localOnly = false;
    // The range this request has seen so far, joined to what the database covered where it met
    // it; null before the first page.
    std::unique_ptr<DatabaseService::MessageSyncRecord> covered;
    // The record as it was, while this request's range does not meet it yet.
    std::unique_ptr<DatabaseService::MessageSyncRecord> old;
    bool bounded = false;  // the page in flight had a lower time bound
    struct Page {
        std::string oldestId, newestId;
        int64_t oldestMs = 0, newestMs = 0;
        int32_t count = 0;
    } page;
};

void MessageArchiveService::SetSender(Sender sender) {
    std::lock_guard<std::mutex> lock(SyncSenderLock());
    SyncSender() = std::move(sender);
}

size_t MessageArchiveService::PendingSyncCount() {
    std::lock_guard<std::recursive_mutex> guard(syncLock);
    return pendingSyncs.size();
}

int64_t MessageArchiveService::GetNewestMessageSyncTimestamp(const std::string& chatId) {
    const auto database = SyncDatabase("GetNewestMessageSyncTimestamp");
    if (!database) return 0;
    const auto record = database->GetMessageSyncRecords(zdb::ChatKey(chatId));
    return record ? record->NewestTimestamp : 0;
}

int32_t MessageArchiveService::GetSyncSingleChatMessagesBeforeTimestamp(const std::string& chatId,
                                                                       SyncResults onResults, SyncError onError,
                                                                       int64_t beforeMs) {
    const auto database = SyncDatabase("GetSyncSingleChatMessagesBeforeTimestamp");
    if (!database) return 0;
    auto state = std::make_shared<SyncState>();
    state->chatId = zdb::ChatKey(ChatIdToUserId(chatId));
    state->onResults = std::move(onResults);
    state->onError = std::move(onError);
    state->beforeMs = beforeMs;
    // A record covering the start of the page is where this request's range continues; any
    // other is kept until the range reaches it.
    if (auto record = database->GetMessageSyncRecords(state->chatId)) {
        if (beforeMs != 0 && (SyncCovers(*record, beforeMs) || (record->IsComplete && beforeMs < record->OldestTimestamp)))
            state->covered = std::move(record);
        else
            state->old = std::move(record);
    }
    int32_t id = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(syncLock);
        if (stopped) return 0;
        id = ++lastRequestId;
        state->requestId = id;
        pendingSyncs[id] = state;
    }
    p_Post(id);
    return id;
}

void MessageArchiveService::p_Post(int32_t requestId) {
    std::weak_ptr<MessageArchiveService> weak = Instance();
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "MessageArchiveService::GetSyncSingleChatMessagesBeforeTimestamp")
        .submit([weak, requestId] {
            if (const auto self = weak.lock()) self->p_BeginChatSync(requestId);
        });
}

std::shared_ptr<MessageArchiveService::SyncState> MessageArchiveService::p_End(int32_t requestId) {
    std::lock_guard<std::recursive_mutex> guard(syncLock);
    const auto it = pendingSyncs.find(requestId);
    if (it == pendingSyncs.end()) return nullptr;
    auto state = it->second;
    pendingSyncs.erase(it);
    if (!state->queryId.empty()) outstandingQueries.erase(state->queryId);
    return state;
}

void MessageArchiveService::CancelRequest(int32_t requestId) { p_End(requestId); }

void MessageArchiveService::p_BeginChatSync(int32_t requestId) {
    const auto database = SyncDatabase("p_BeginChatSync");
    if (!database) return;
    std::unique_lock<std::recursive_mutex> guard(syncLock);
    const auto it = pendingSyncs.find(requestId);
    if (it == pendingSyncs.end()) return;
    const auto state = it->second;
    const int64_t upper = state->beforeMs == 0 ? kSyncNoUpper : state->beforeMs;
    const auto& covered = state->covered;
    const bool complete = covered && covered->IsComplete;
    // Read what the database holds completely below the page's start.
    const bool lastPage = state->serverComplete || state->pages > kMaxServerPages;
    if (covered || state->localOnly || lastPage) {
        const int64_t lower = complete || state->localOnly || !covered ? 0 : covered->OldestTimestamp;
        std::list<DatabaseService::ChatMessageVariant> rows;
        database->GetSingleChatMessages(rows, state->chatId, kPageSize, lower, upper);
        const bool finished = state->localOnly || complete || state->serverComplete ||
                              static_cast<int32_t>(rows.size()) >= kPageSize || state->pages > kMaxServerPages;
        if (finished) {
            p_End(requestId);
            guard.unlock();
            std::list<ResultChatMessage> results;
            ConvertChatMessages(rows, results);
            if (state->onResults) state->onResults(requestId, std::move(results));
            return;
        }
    }
    // The next page from the archive: older than what this request covers, else than the start.
    XMPP::ArchiveChatContentReq query;
    query.queryId = SyncQueryId();
    query.address = SyncPeerAddress(state->chatId);
    query.maximum = kPageSize;
    if (covered && !covered->OldestMessageId.empty())
        query.beforePosition = covered->OldestMessageId;
    else if (covered)
        query.before = IsoTimeToString(static_cast<uint64_t>(covered->OldestTimestamp));
    else if (state->beforeMs != 0)
        query.before = IsoTimeToString(static_cast<uint64_t>(state->beforeMs - 1));
    // From the newest: no further back than where the old record ends (its newest message is
    // asked again so that the page meets it).
    state->bounded = state->beforeMs == 0 && state->old && state->old->NewestTimestamp != 0;
    if (state->bounded) query.after = IsoTimeToString(static_cast<uint64_t>(state->old->NewestTimestamp));
    state->page = {};
    state->queryId = query.queryId;
    outstandingQueries[query.queryId] = state;
    if (!SyncSend(std::move(query))) {
        p_End(requestId);
        if (state->onError) state->onError(requestId, "XMPP Server is not connected");
    }
}

void MessageArchiveService::NoteArchiveResult(const std::string& queryId, const XMPP::MsgArchiveMessageResult& result) {
    const auto database = SyncDatabase("OnReceiveArchiveChatMessage");
    if (!database) return;
    std::lock_guard<std::recursive_mutex> guard(syncLock);
    const auto it = outstandingQueries.find(queryId);
    if (it == outstandingQueries.end()) return;
    const auto state = it->second;
    const int64_t t = StoredReceivedTime(IsoTimeToMilliseconds(result.delayStamp()));
    // The page's range, oldest first as the archive sends it.
    if (state->page.count == 0) {
        state->page.oldestMs = t;
        state->page.oldestId = result.archiveId();
    }
    state->page.newestMs = t;
    state->page.newestId = result.archiveId();
    ++state->page.count;
    if (result.body().empty()) return;
    const gloox::JID from(result.from());
    const gloox::JID to(result.to());
    const bool outgoing = zdb::ChatKey(from.bare()) == SyncOwnBare();
    const std::string peer = zdb::ChatKey(JidToUserId(outgoing ? to : from));
    if (peer != state->chatId) return;  // the archive answered for another chat
    if (result.subject() == "systemmessage" && result.thread() == "waitingRoom") {
        const int64_t age = NowMs() - t;
        if (age < 0 || age > kSyncWaitingRoomAgeMs) return;
    }
    const int32_t direction = outgoing ? 0 : 1;
    // A message without its sender's id is known by its archive id.
    const std::string senderId = result.messageId().empty() ? result.archiveId() : result.messageId();
    int64_t id = database->FindSingleChatMessageId(peer, direction, senderId);
    if (id != 0) {
        // The live copy: acknowledged by the archive holding it.
        database->SetChatMessageAcked(peer, id);
    } else {
        DatabaseService::SingleChatMessage record;
        record.ServerAcked = true;
        record.Body = result.body();
        record.XHTML = result.htmlBody();
        record.Thread = result.thread();
        record.MessageOrder = MessageOrderFrom(senderId);
        record.Direction = direction;
        record.UTCTimeSeconds = t / 1000;
        record.UTCTime = t;
        record.Type = result.subject() == "systemmessage" ? DatabaseService::System : DatabaseService::Chat;
        record.SenderMessageId = senderId;
        if (result.hasPriority()) {
            record.Priority = std::make_shared<DatabaseService::SingleChatMessagePriority>();
            record.Priority->AlertInterval = result.alertInterval();
            record.Priority->AlertExpireUTCTime =
                static_cast<int64_t>(IsoTimeToMilliseconds(result.priorityExpiry()) / 1000);
        }
        if (!database->InsertSingleChatMessage(peer, record, id)) return;
        if (record.Thread != "waitingRoom" && database->GetRecentChat(peer).Time < static_cast<uint64_t>(t) &&
            database->GetHiddenChat(peer).Time == 0)
            database->AddRecentChat(peer, static_cast<uint64_t>(t), false, false);
    }
    if (!result.archiveId().empty()) database->InsertServerMessageID(result.archiveId(), id, kSyncServerIdMessage);
}

void MessageArchiveService::OnArchivePageEnd(const std::string& queryId, const XMPP::ArchivePageEnd& end) {
    const auto database = SyncDatabase("OnRequestArchiveChatMessageComplete");
    if (!database) return;
    std::unique_lock<std::recursive_mutex> guard(syncLock);
    const auto it = outstandingQueries.find(queryId);
    if (it == outstandingQueries.end()) {
        zumiLog((ZumiFormat("Received archive chat message completed but result is no longer required %1%") % queryId)
                    .str(),
                1);
        return;
    }
    const auto state = it->second;
    outstandingQueries.erase(it);
    state->queryId.clear();
    if (end.failed) {
        if (end.forbidden) {
            // No longer allowed to read the chat: what the database holds is the answer.
            zumiLog((ZumiFormat("MessageArchiveService (%1%)[%2%]: Received auth failure for MAM request... probably "
                                "no longer in chat") %
                     state->requestId % queryId)
                        .str(),
                    1);
            state->localOnly = true;
            guard.unlock();
            p_BeginChatSync(state->requestId);
            return;
        }
        zumiLog((ZumiFormat("MessageArchiveService (%1%)[%2%]: Received error for MAM request") % state->requestId %
                 queryId)
                    .str(),
                1);
        if (!p_End(state->requestId)) return;
        guard.unlock();
        if (state->onError) state->onError(state->requestId, end.error);
        return;
    }
    ++state->pages;
    auto& covered = state->covered;
    const bool hasRange = !state->page.oldestId.empty() && state->page.newestMs != 0 && state->page.oldestMs != 0;
    if (hasRange) {
        if (!covered) {
            covered = std::make_unique<DatabaseService::MessageSyncRecord>();
            covered->NewestTimestamp = state->beforeMs == 0 ? state->page.newestMs
                                                            : std::max(state->page.newestMs, state->beforeMs - 1);
            covered->NewestMessageId = state->page.newestId;
        }
        covered->OldestTimestamp = state->page.oldestMs;
        covered->OldestMessageId = state->page.oldestId;
    }
    // The page reached the old range (or nothing older than its bound is left): one range.
    auto& old = state->old;
    if (old && ((covered && old->NewestTimestamp >= covered->OldestTimestamp) || (end.complete && state->bounded))) {
        if (!covered) covered = std::make_unique<DatabaseService::MessageSyncRecord>(*old);
        covered->OldestTimestamp = old->OldestTimestamp;
        covered->OldestMessageId = old->OldestMessageId;
        covered->IsComplete = old->IsComplete;
        old.reset();
    } else if (end.complete && !state->bounded) {
        if (!covered) covered = std::make_unique<DatabaseService::MessageSyncRecord>();
        covered->IsComplete = true;
        covered->OldestTimestamp = 0;
        covered->OldestMessageId.clear();
        if (covered->NewestTimestamp == 0)
            covered->NewestTimestamp = state->beforeMs == 0 ? NowMs() : state->beforeMs - 1;
    }
    // Written only while it covers all the old record did.
    if (covered && !old) database->InsertOrUpdateMessageSyncRecord(state->chatId, *covered);
    // A page that brought nothing and did not end the archive would be asked again for ever.
    state->serverComplete = end.complete || !hasRange;
    guard.unlock();
    p_BeginChatSync(state->requestId);
}

void MessageArchiveService::p_FailAll(const std::string& error) {
    std::map<int32_t, std::shared_ptr<SyncState>> ended;
    std::map<std::string, Deletion> deletions;
    {
        std::lock_guard<std::recursive_mutex> guard(syncLock);
        ended.swap(pendingSyncs);
        outstandingQueries.clear();
        deletions.swap(pendingDeletions);
    }
    for (const auto& [id, state] : ended)
        if (state->onError) state->onError(id, error);
    for (const auto& [address, deletion] : deletions)
        if (deletion.onError) deletion.onError(deletion.chatId, error);
}

// ---- Deletion ----

void MessageArchiveService::DeleteSingleChatMessages(const std::string& chatId, DeleteDone onDone,
                                                     DeleteError onError) {
    if (!SyncDatabase("DeleteSingleChatMessages")) return;
    const std::string address = SyncPeerAddress(zdb::ChatKey(ChatIdToUserId(chatId)));
    {
        std::lock_guard<std::recursive_mutex> guard(syncLock);
        if (stopped || pendingDeletions.count(address)) return;  // the first caller hears the answer
        pendingDeletions[address] = Deletion{chatId, false, std::move(onDone), onError};
    }
    if (!SyncSend(XMPP::ArchiveDeleteReq{address})) {
        {
            std::lock_guard<std::recursive_mutex> guard(syncLock);
            pendingDeletions.erase(address);
        }
        if (onError) onError(chatId, "XMPP Server is not connected");
    }
}

void MessageArchiveService::DeleteMUCMessages(const std::string& roomAddress, const std::string& roomId,
                                              DeleteDone onDone, DeleteError onError) {
    if (!SyncDatabase("DeleteMUCMessages")) return;
    const std::string address = zdb::ChatKey(gloox::JID(roomAddress).bare());
    {
        std::lock_guard<std::recursive_mutex> guard(syncLock);
        if (stopped || pendingDeletions.count(address)) return;
        pendingDeletions[address] = Deletion{roomId, true, std::move(onDone), onError};
    }
    if (!SyncSend(XMPP::ArchiveDeleteMUCReq{address})) {
        {
            std::lock_guard<std::recursive_mutex> guard(syncLock);
            pendingDeletions.erase(address);
        }
        if (onError) onError(roomId, "XMPP Server is not connected");
    }
}

void MessageArchiveService::OnChatDeleted(const std::string& peer, bool deleted) {
    Deletion deletion;
    {
        std::lock_guard<std::recursive_mutex> guard(syncLock);
        const auto it = pendingDeletions.find(zdb::ChatKey(peer));
        if (it == pendingDeletions.end()) return;
        deletion = std::move(it->second);
        pendingDeletions.erase(it);
    }
    if (!deleted) {
        if (deletion.onError) deletion.onError(deletion.chatId, "The server did not delete the chat");
        return;
    }
    if (const auto database = SyncDatabase(deletion.room ? "DeleteMUCMessages" : "DeleteSingleChatMessages")) {
        if (deletion.room)
            database->DeleteGroupChatMessages(deletion.chatId);
        else
            database->DeleteSingleChatMessages5(ChatIdToUserId(deletion.chatId));
    }
    if (deletion.onDone) deletion.onDone(deletion.chatId);
}

// ---- Markers ----

namespace {

std::mutex& MarkerSenderLock() {
    static std::mutex lock;
    return lock;
}
MessageArchiveService::MarkerSender& MarkerSenderSlot() {
    static MessageArchiveService::MarkerSender sender;
    return sender;
}

bool SendMarker(const std::string& peer, const std::string& marker, const std::string& markedId,
                const std::string& thread) {
    MessageArchiveService::MarkerSender sender;
    {
        std::lock_guard<std::mutex> lock(MarkerSenderLock());
        sender = MarkerSenderSlot();
    }
    return sender && sender(peer, marker, markedId, thread);
}

}  // namespace

void MessageArchiveService::SetMarkerSender(MarkerSender sender) {
    std::lock_guard<std::mutex> lock(MarkerSenderLock());
    MarkerSenderSlot() = std::move(sender);
}

void MessageArchiveService::AcknowledgePriorityMessages(const std::string& peer) {
    const auto database = SyncDatabase("AcknowledgePriorityMessages");
    if (!database) return;
    const std::string user = ChatIdToUserId(peer);
    std::list<DatabaseService::SingleChatMessage> fresh;
    database->GetNewPriorityMessages(fresh, user, false);
    // Newest first: its marker acknowledges everything before it.
    for (const auto& message : fresh) {
        if (message.Direction != 1) continue;
        SendMarker(user, "acknowledged", message.SenderMessageId, message.Thread);
        return;
    }
}

void MessageArchiveService::SetChatIdVisible(const std::string& chatId, bool isRoom) {
    {
        std::lock_guard<std::recursive_mutex> guard(visibleLock);
        visibleChat = chatId;
        visibleIsRoom = isRoom;
    }
    if (!chatId.empty()) MarkChatIdDisplayed(chatId, isRoom);
}

void MessageArchiveService::MarkChatIdDisplayed(const std::string& chatId, bool isRoom) {
    if (isRoom) return;  // rooms are marked by the room's own reading state
    const auto database = SyncDatabase("MarkChatIdDisplayed");
    if (!database) return;
    {
        std::lock_guard<std::recursive_mutex> guard(visibleLock);
        if (zdb::ChatKey(visibleChat) != zdb::ChatKey(chatId)) return;
    }
    const std::string user = ChatIdToUserId(chatId);
    const auto newest = database->GetLastRecvSingleChatMessage(user);
    if (!newest || !newest->Markable || newest->SenderMessageId.empty()) return;
    const auto last = database->GetLastDisplayedChatMarker(user, true);
    if (last.MessageId != 0 && last.MarkMessageId == newest->SenderMessageId) return;
    SendMarker(user, "displayed", newest->SenderMessageId, newest->Thread);
}
