// Keeping the database in step with the server's archive. A chat's sync record names the time
// range the database holds completely. A history page is read from the database where the
// record covers it; otherwise the archive is asked for the page, its results are stored as they
// arrive and, when the page ends, the record is extended. The record in the database is only
// ever replaced by one that still covers what it covered (or more), so an error, a new stream
// or a crash in the middle of a request never forgets what was synchronised.
#include <gloox/jid.h>

#include <algorithm>
#include <limits>
#include <random>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Clinic/ClinicRecords.h"
#include "ApplicationLayer/Startup/ZumiConnectionStats.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Rooms/RoomRequests.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "ApplicationLayer/zumiMessageArchiveService/ArchiveIds.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/zumiTimeConvert.h"
#include "Tools/dispatch/dispatch.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "UIAbstraction/zumiUIStatus.h"

namespace {

constexpr int64_t kSyncNoUpper = std::numeric_limits<int64_t>::max();
constexpr int64_t kSyncWaitingRoomAgeMs = 3600000;
// A room's record older than this is not joined by its recent-messages request.
constexpr int64_t kSyncRoomRecordAgeMs = 604800000;
constexpr int32_t kSyncServerIdMessage = 0;
constexpr int32_t kSyncServerIdMarker = 3;
constexpr int32_t kSyncServerIdReactions = 4;
constexpr int32_t kSyncMarkerPage = 200;
constexpr int32_t kSyncRecentPage = 500;
// Orders one older page takes below the stored rows: more than any page holds.
constexpr int64_t kSyncPageOrderSpan = int64_t{1} << 20;
constexpr const char* kSyncNotConnected = "XMPP Server is not connected";

std::mutex& SyncSenderLock() {
    static std::mutex lock;
    return lock;
}
MessageArchiveService::Sender& SyncSender() {
    static MessageArchiveService::Sender sender;
    return sender;
}
MessageArchiveService::SessionCalls& SyncCalls() {
    static MessageArchiveService::SessionCalls calls;
    return calls;
}
MessageArchiveService::SessionCalls SyncSessionCalls() {
    std::lock_guard<std::mutex> lock(SyncSenderLock());
    return SyncCalls();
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

// Hands the results over once the address book knows their senders: the unknown ones are
// looked up and the hand-over waits for the answers (at most the address book's patience), off
// the calling thread, which may be the one that receives those answers. Without anyone to look
// up, at once on the calling thread.
void SyncHandOverKnown(std::list<ResultChatMessage> results, std::function<void(std::list<ResultChatMessage>)> hand) {
    auto lookups = std::make_shared<CAddressBookRequestSet>();
    const auto model = CAddressBookModel::Instance();
    if (model) {
        const std::string own = zdb::ChatKey(UID::myself().account_name());
        const std::string domain = GetDefaultUserDomain();
        std::set<std::string> asked;
        for (const auto& r : results) {
            const std::string& user = r.IsGroupChat ? r.SenderZumiId : r.ZumiId;
            // An occupant the room named only by its nick is nobody to look up.
            if (user.empty() || user.find_first_of("@/") != std::string::npos || zdb::ChatKey(user) == own) continue;
            if (asked.insert(zdb::ChatKey(user)).second) model->AddRequest(*lookups, user, domain);
        }
    }
    if (lookups->empty()) {
        hand(std::move(results));
        return;
    }
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "MessageArchiveService::HandOver")
        .submit([model, lookups, hand = std::move(hand), results = std::move(results)]() mutable {
            model->WaitForAllRequests(*lookups);
            hand(std::move(results));
        });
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

// A one-to-one peer (user id) may be listed: the session's contact check, or the check is off.
bool SyncContactAllowed(const std::string& peer) {
    if (ZumiRuntimeSettings::Instance().disable1To1ChatSecurity) return true;
    const auto check = SyncSessionCalls().contactAllowed;
    return check && check(SyncPeerAddress(peer));
}

// Rooms are kept under their name; callers may name one by its address.
std::string SyncRoomName(const std::string& room) {
    if (room.find('@') == std::string::npos) return zdb::ChatKey(room);
    return zdb::ChatKey(GroupChatRoomName(gloox::JID(room).username()));
}
std::string SyncRoomAddress(const std::string& roomName) { return zdb::ChatKey(GroupChatRoomJid(roomName)); }

bool SyncCovers(const DatabaseService::MessageSyncRecord& record, int64_t t) {
    return record.OldestTimestamp <= t && t <= record.NewestTimestamp;
}

// Server pages one request may run; the runtime setting rules, a nonsense value does not.
int32_t SyncPageLimit() {
    const int32_t pages = ZumiRuntimeSettings::Instance().maxResultSetsPerSync;
    return pages > 0 ? pages : MessageArchiveService::kMaxServerPages;
}
int32_t SyncMessagesPerSet() {
    const int32_t messages = ZumiRuntimeSettings::Instance().maxMessagesPerResultSet;
    return messages > 0 ? std::min(messages, MessageArchiveService::kMaxStandalone) : 50;
}

DatabaseService::SingleChatMessage SyncSingleRecord(const XMPP::MsgArchiveMessageResult& result, int64_t t,
                                                    int32_t direction, const std::string& senderId) {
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
    record.Markable = result.hasMarker() && result.markerName() == "markable";
    if (result.hasPriority()) {
        record.Priority = std::make_shared<DatabaseService::SingleChatMessagePriority>();
        record.Priority->AlertInterval = result.alertInterval();
        record.Priority->AlertExpireUTCTime = static_cast<int64_t>(IsoTimeToMilliseconds(result.priorityExpiry()) / 1000);
    }
    if (!result.waitingRoomCallId().empty()) {
        record.WaitingRoom = std::make_shared<DatabaseService::SingleChatMessageWaitingRoom>();
        record.WaitingRoom->CallId = result.waitingRoomCallId();
        record.WaitingRoom->ExpireUTCTime = static_cast<int64_t>(IsoTimeToMilliseconds(result.waitingRoomExpiry()) / 1000);
    }
    return record;
}

DatabaseService::GroupChatMessage SyncGroupRecord(const XMPP::ArchivedRoomMessage& message, const std::string& room,
                                                  int64_t t) {
    const auto& result = message.result;
    DatabaseService::GroupChatMessage record;
    record.SenderMessageId = result.messageId().empty() ? message.stanzaId : result.messageId();
    record.RoomName = room;
    record.XHTML = result.htmlBody();
    record.Body = result.body();
    record.UTCTime = t;
    record.SenderZumiId = message.sender;
    record.Direction = IsOwnAccount(message.sender) ? 0 : 1;
    record.Markable = result.hasMarker() && result.markerName() == "markable";
    return record;
}

// Where a standalone page ends: before the archive id of the oldest message of the page before,
// which the archive pages by exactly; a time alone is included, so that a message of that very
// time is not lost (a repeat is the caller's to drop).
void SyncStandaloneEnd(XMPP::ArchiveQueryRecord& query, int64_t beforeMs, const std::string& beforeArchiveId) {
    if (!beforeArchiveId.empty())
        query.beforePosition = beforeArchiveId;
    else if (beforeMs != 0)
        query.before = IsoTimeToString(static_cast<uint64_t>(beforeMs));
}

}  // namespace

struct MessageArchiveService::SyncState {
    int32_t requestId = 0;
    std::string chatId;  // the peer's user id
    std::string roomId;  // the room's name
    bool recent = false;       // the newest messages of every chat
    bool markersOnly = false;  // a room's markers, stored, nothing handed over
    bool chatOnly = false;     // a room's messages without markers and reactions
    bool standalone = false;   // one page handed over, nothing stored
    SyncResults onResults;
    SyncDone onDone;
    SyncError onError;
    int64_t beforeMs = 0;  // 0: from the newest
    // The stored order of the row the page goes on from, at beforeMs (0: older times only).
    int64_t beforeOrder = 0;
    int32_t maxRecords = kPageSize;
    int32_t pageSize = kPageSize;  // asked of the server per page
    std::string messageType;       // of a standalone request
    int32_t pages = 0;             // server pages completed
    std::string queryId;
    bool serverComplete = false;
    bool localOnly = false;
    // The range this request has seen so far, joined to what the database covered where it met
    // it; null before the first page.
    std::unique_ptr<DatabaseService::MessageSyncRecord> covered;
    // The record as it was, while this request's range does not meet it yet.
    std::unique_ptr<DatabaseService::MessageSyncRecord> old;
    bool oldMerged = false;
    bool bounded = false;  // the page in flight had a lower time bound
    struct Page {
        std::string oldestId, newestId;
        int64_t oldestMs = 0, newestMs = 0;
        int32_t count = 0;
        // A page older than what is stored: its new rows take the orders from here up, in the
        // archive's order, all below every stored row (0: a page from the newest, whose rows
        // go above them). Messages of one second stand in the archive's order across pages.
        int64_t orderBase = 0;
        int32_t limit = 0;    // results the query asked for
        int32_t dropped = 0;  // results beyond them
    } page;
    // The stored order of the row for the page's result just noted (0: the next above all).
    int64_t PageOrder() const { return page.orderBase != 0 ? page.orderBase + page.count : 0; }
    // Results handed over as they came (standalone and recent requests), oldest first.
    std::list<ResultChatMessage> collected;
    // Chat-list changes made while the sync lock was held, told after it is released.
    std::vector<std::pair<std::string, bool>> listed;

    void Listed(const std::string& chat) {
        const std::pair<std::string, bool> entry(chat, false);
        if (std::find(listed.begin(), listed.end(), entry) == listed.end()) listed.push_back(entry);
    }
    std::string Key() const { return !roomId.empty() ? roomId : !chatId.empty() ? chatId : "recent chats"; }
    // The newest time the archive is asked for: a page going on from a row asks that row's
    // time again, for the rows of that time stored before it (their copies are stored again
    // in their places and read from the database after the row).
    int64_t ArchiveEnd() const { return beforeOrder != 0 ? beforeMs : beforeMs - 1; }
    bool Room() const { return !roomId.empty(); }
    // The archive answers a page with at most the results its query asked for; a server
    // sending more would grow the results handed over, the rows stored and the page's orders
    // without bound. What comes beyond is dropped, logged once per page.
    bool Admit(const std::string& queryId) {
        if (page.count < page.limit) return true;
        if (page.dropped++ == 0)
            zumiLog((ZumiFormat("MessageArchiveService (%1%)[%2%]: dropping results beyond the page of %3%") %
                     requestId % queryId % page.limit)
                        .str(),
                    1);
        return false;
    }
    void Note(int64_t t, const std::string& archiveId) {
        // The page's range, oldest first as the archive sends it.
        if (page.count == 0) {
            page.oldestMs = t;
            page.oldestId = archiveId;
        }
        page.newestMs = t;
        page.newestId = archiveId;
        ++page.count;
    }
    // A page from the newest continues from the record covering its start; any other record is
    // kept aside until the range reaches it.
    void TakeRecord(DatabaseService& database) {
        auto record = database.GetMessageSyncRecords(Key());
        if (!record) return;
        if (beforeMs != 0 && (SyncCovers(*record, beforeMs) || (record->IsComplete && beforeMs < record->OldestTimestamp)))
            covered = std::move(record);
        else
            old = std::move(record);
    }
};

void MessageArchiveService::SetSender(Sender sender) {
    std::lock_guard<std::mutex> lock(SyncSenderLock());
    SyncSender() = std::move(sender);
}

void MessageArchiveService::SetSessionCalls(SessionCalls calls) {
    std::lock_guard<std::mutex> lock(SyncSenderLock());
    SyncCalls() = std::move(calls);
}

size_t MessageArchiveService::PendingSyncCount() {
    std::lock_guard<std::recursive_mutex> guard(syncLock);
    return pendingSyncs.size();
}

int64_t MessageArchiveService::GetNewestMessageSyncTimestamp(const std::string& chatId) {
    const auto database = SyncDatabase("GetNewestMessageSyncTimestamp");
    if (!database) return 0;
    const auto record = database->GetMessageSyncRecords(zdb::ChatKey(ChatIdToUserId(chatId)));
    return record ? record->NewestTimestamp : 0;
}

// ---- Requests ----

int32_t MessageArchiveService::p_File(const std::shared_ptr<SyncState>& state) {
    std::lock_guard<std::recursive_mutex> guard(syncLock);
    if (stopped) return 0;
    state->requestId = ++lastRequestId;
    pendingSyncs[state->requestId] = state;
    return state->requestId;
}

int32_t MessageArchiveService::GetSyncSingleChatMessagesBeforeTimestamp(const std::string& chatId,
                                                                       SyncResults onResults, SyncError onError,
                                                                       int64_t beforeMs, int64_t beforeOrder) {
    const auto database = SyncDatabase("GetSyncSingleChatMessagesBeforeTimestamp");
    if (!database) return 0;
    auto state = std::make_shared<SyncState>();
    state->chatId = zdb::ChatKey(ChatIdToUserId(chatId));
    state->onResults = std::move(onResults);
    state->onError = std::move(onError);
    state->beforeMs = beforeMs;
    state->beforeOrder = beforeOrder;
    state->TakeRecord(*database);
    const int32_t id = p_File(state);
    if (id) p_Post(id, "GetSyncSingleChatMessagesBeforeTimestamp");
    return id;
}

int32_t MessageArchiveService::GetSyncMUCChatMessagesBeforeTimestamp(const std::string& roomId, int32_t,
                                                                    SyncResults onResults, SyncError onError,
                                                                    int64_t beforeMs, int64_t beforeOrder) {
    const auto database = SyncDatabase("GetSyncMUCChatMessagesBeforeTimestamp");
    if (!database) return 0;
    auto state = std::make_shared<SyncState>();
    state->roomId = SyncRoomName(roomId);
    state->onResults = std::move(onResults);
    state->onError = std::move(onError);
    state->beforeMs = beforeMs;
    state->beforeOrder = beforeOrder;
    state->TakeRecord(*database);
    const int32_t id = p_File(state);
    if (id) p_Post(id, "GetSyncMUCChatMessagesBeforeTimestamp");
    return id;
}

int32_t MessageArchiveService::GetSyncRecentMessages(SyncDone onDone, SyncError onError) {
    if (!SyncDatabase("GetSyncRecentMessages")) return 0;
    StampConnectionMilestone(ConnectionMilestone::OneToOneChatSync);
    auto state = std::make_shared<SyncState>();
    state->recent = true;
    state->maxRecords = 0;
    state->pageSize = kSyncRecentPage;
    state->onDone = std::move(onDone);
    state->onError = std::move(onError);
    const int32_t id = p_File(state);
    if (id) p_Post(id, "GetSyncRecentMessages");
    return id;
}

int32_t MessageArchiveService::GetSyncRecentMUCChatMessages(const std::string& roomId, SyncDone onDone,
                                                           SyncError onError) {
    const auto database = SyncDatabase("GetSyncRecentMUCChatMessages");
    if (!database) return 0;
    auto state = std::make_shared<SyncState>();
    state->roomId = SyncRoomName(roomId);
    state->chatOnly = true;
    state->pageSize = SyncMessagesPerSet();
    // The page limit is the server's or the command line's to set, to any number: the product
    // is bounded, not wrapped round to a count below zero (which ended the catch-up after its
    // first page).
    state->maxRecords = static_cast<int32_t>(std::min<int64_t>(
        int64_t{state->pageSize} * SyncPageLimit(), std::numeric_limits<int32_t>::max()));
    state->onDone = std::move(onDone);
    state->onError = std::move(onError);
    // A record of the last seven days is joined once the new messages reach it; an older one
    // is replaced by the range this request brings (it stays in the database until then).
    if (auto record = database->GetMessageSyncRecords(state->roomId))
        if (static_cast<uint64_t>(record->NewestTimestamp) >= static_cast<uint64_t>(NowMs() - kSyncRoomRecordAgeMs))
            state->old = std::move(record);
    const int32_t id = p_File(state);
    if (id) p_Post(id, "GetSyncRecentMUCChatMessages");
    return id;
}

int32_t MessageArchiveService::GetSyncMUCChatMarkers(const std::string& roomId, SyncResults onResults,
                                                    SyncError onError) {
    auto state = std::make_shared<SyncState>();
    state->roomId = SyncRoomName(roomId);
    state->markersOnly = true;
    state->maxRecords = state->pageSize = kSyncMarkerPage;
    state->onResults = std::move(onResults);
    state->onError = std::move(onError);
    const int32_t id = p_File(state);
    if (id) p_Post(id, "GetSyncMUCChatMarkers");
    return id;
}

int32_t MessageArchiveService::GetStandaloneSingleChatMessagesBeforeTimestamp(const std::string& chatId, int32_t count,
                                                                             int64_t beforeMs,
                                                                             const std::string& beforeArchiveId,
                                                                             const std::string& type,
                                                                             SyncResults onResults, SyncError onError) {
    if (static_cast<uint32_t>(count) > static_cast<uint32_t>(kMaxStandalone)) return -1;
    if (!SyncDatabase("GetStandaloneSingleChatMessagesBeforeTimestamp")) return 0;
    auto state = std::make_shared<SyncState>();
    state->chatId = zdb::ChatKey(ChatIdToUserId(chatId));
    state->standalone = true;
    state->maxRecords = state->pageSize = count;
    state->beforeMs = beforeMs;
    state->messageType = type;
    state->onResults = std::move(onResults);
    state->onError = std::move(onError);
    XMPP::ArchiveChatContentReq query;
    query.queryId = SyncQueryId();
    query.address = SyncPeerAddress(state->chatId);
    query.maximum = count;
    state->page.limit = XMPP::ChatContentQueryMaximum(query.address, count);
    query.textFilter = type;
    SyncStandaloneEnd(query, beforeMs, beforeArchiveId);
    std::unique_lock<std::recursive_mutex> guard(syncLock);
    const int32_t id = p_File(state);
    if (!id) return 0;
    state->queryId = query.queryId;
    outstandingQueries.emplace(query.queryId, state);
    if (!SyncSend(std::move(query))) {
        p_End(id);
        guard.unlock();
        if (state->onError) state->onError(id, kSyncNotConnected);
    }
    return id;
}

int32_t MessageArchiveService::GetStandaloneMUCChatMessagesBeforeTimestamp(const std::string& roomId, int32_t nMax,
                                                                          int64_t beforeMs,
                                                                          const std::string& beforeArchiveId,
                                                                          const std::string& type,
                                                                          SyncResults onResults, SyncError onError) {
    ZUMI_ASSERT_MSG(nMax >= 0 && nMax < 1000, "guard against crazy requests");
    if (!SyncDatabase("GetStandaloneMUCChatMessagesBeforeTimestamp")) return 0;
    auto state = std::make_shared<SyncState>();
    state->roomId = SyncRoomName(roomId);
    state->standalone = true;
    // The wire never carries a page beyond the bound, whatever was asked.
    state->maxRecords = state->pageSize = std::clamp(nMax, 0, kMaxStandalone);
    state->beforeMs = beforeMs;
    state->messageType = type;
    state->onResults = std::move(onResults);
    state->onError = std::move(onError);
    XMPP::ArchiveMUCMessageReq query;
    query.queryId = SyncQueryId();
    query.address = SyncRoomAddress(state->roomId);
    query.maximum = state->pageSize;
    state->page.limit = query.maximum;
    query.textFilter = type;
    SyncStandaloneEnd(query, beforeMs, beforeArchiveId);
    std::unique_lock<std::recursive_mutex> guard(syncLock);
    const int32_t id = p_File(state);
    if (!id) return 0;
    state->queryId = query.queryId;
    outstandingQueries.emplace(query.queryId, state);
    if (!SyncSend(XMPP::RoomReq{std::move(query)})) {
        p_End(id);
        guard.unlock();
        if (state->onError) state->onError(id, kSyncNotConnected);
    }
    return id;
}

void MessageArchiveService::p_Post(int32_t requestId, const char* operation) {
    std::weak_ptr<MessageArchiveService> weak = Instance();
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), std::string("MessageArchiveService::") + operation)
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

// ---- The step ----

void MessageArchiveService::p_BeginChatSync(int32_t requestId) {
    const auto database = SyncDatabase("p_BeginChatSync");
    if (!database) return;
    std::unique_lock<std::recursive_mutex> guard(syncLock);
    const auto it = pendingSyncs.find(requestId);
    if (it == pendingSyncs.end()) return;
    const auto state = it->second;
    const std::string key = state->Key();
    const auto fail = [&](const std::string& error) {
        p_End(requestId);
        guard.unlock();
        if (state->onError) state->onError(requestId, error);
    };
    if (state->markersOnly) {
        if (state->roomId.empty()) {
            p_End(requestId);
            zumiLog((ZumiFormat("MessageArchiveService (%1%): Marker only request for recent chats not supported") %
                     requestId)
                        .str(),
                    0);
            return;
        }
        XMPP::ChatMarkerQueryReq query{SyncQueryId(), SyncRoomAddress(state->roomId), {}, state->maxRecords};
        state->page = {};
        state->page.limit = state->maxRecords;
        state->queryId = query.queryId;
        outstandingQueries[query.queryId] = state;
        if (!SyncSend(std::move(query))) fail(kSyncNotConnected);
        return;
    }
    if (state->recent) {
        // One page of the newest messages of every chat, then the answer.
        if (state->pages > 0 || state->localOnly) {
            p_Deliver(guard, state);
            return;
        }
        XMPP::ArchiveChatContentReq query;
        query.queryId = SyncQueryId();
        query.maximum = state->pageSize;
        query.chatsOnly = true;
        query.latest = true;
        state->page = {};
        state->page.limit = XMPP::ChatContentQueryMaximum(query.address, query.maximum);
        state->queryId = query.queryId;
        outstandingQueries[query.queryId] = state;
        if (!SyncSend(std::move(query))) fail(kSyncNotConnected);
        return;
    }
    const int64_t upper = state->beforeMs == 0 ? kSyncNoUpper : state->beforeMs;
    const auto& covered = state->covered;
    const bool complete = covered && covered->IsComplete;
    // Read what the database holds completely below the page's start.
    const bool lastPage = state->serverComplete || state->pages > SyncPageLimit();
    if (covered || state->localOnly || lastPage) {
        const int64_t lower = complete || state->localOnly || !covered ? 0 : covered->OldestTimestamp;
        std::list<DatabaseService::ChatMessageVariant> rows;
        if (state->Room())
            database->GetGroupChatMessages(rows, state->roomId, state->maxRecords, lower, upper, state->beforeOrder);
        else
            database->GetSingleChatMessages(rows, state->chatId, state->maxRecords, lower, upper, state->beforeOrder);
        const bool finished = state->localOnly || complete || state->serverComplete ||
                              static_cast<int32_t>(rows.size()) >= state->maxRecords ||
                              state->pages > SyncPageLimit();
        if (finished) {
            p_End(requestId);
            guard.unlock();
            std::list<ResultChatMessage> results;
            int64_t smallest = 0;
            ConvertChatMessages(rows, results, &smallest);
            SyncHandOverKnown(std::move(results), [self = Instance(), state, requestId, key,
                                                   smallest](std::list<ResultChatMessage> results) {
                const bool any = !results.empty();
                if (state->onDone) {
                    state->onDone(requestId, std::move(results), state->oldMerged ? 0 : static_cast<uint64_t>(smallest));
                    // The room's catch-up has stored what the server counted as unread: the
                    // counts of every chat are asked again, as after the catch-up of the chats.
                    if (const auto unread = SyncSessionCalls().requestUnreadCounts) unread();
                } else if (state->onResults)
                    state->onResults(requestId, std::move(results));
                if (state->Room())
                    if (const auto roomSynced = SyncSessionCalls().roomSynced) roomSynced(state->roomId);
                if (self && any && self->p_ShouldMarkDisplayed(key, 200)) self->MarkChatIdDisplayed(key, state->Room());
            });
            return;
        }
    }
    // The next page from the archive: older than what this request covers, else than the start.
    XMPP::ArchiveQueryRecord query;
    query.queryId = SyncQueryId();
    query.address = state->Room() ? SyncRoomAddress(state->roomId) : SyncPeerAddress(state->chatId);
    query.maximum = state->pageSize;
    if (covered && !covered->OldestMessageId.empty())
        query.beforePosition = covered->OldestMessageId;
    else if (covered)
        query.before = IsoTimeToString(static_cast<uint64_t>(covered->OldestTimestamp));
    else if (state->beforeMs != 0)
        query.before = IsoTimeToString(static_cast<uint64_t>(state->ArchiveEnd()));
    // From the newest: no further back than where the old record ends (its newest message is
    // asked again so that the page meets it).
    state->bounded = state->beforeMs == 0 && state->old && state->old->NewestTimestamp != 0;
    if (state->bounded) query.after = IsoTimeToString(static_cast<uint64_t>(state->old->NewestTimestamp));
    state->page = {};
    state->page.limit = !state->Room()     ? XMPP::ChatContentQueryMaximum(query.address, query.maximum)
                         : state->chatOnly ? query.maximum
                                           : XMPP::RoomContentQueryMaximum(query.maximum);
    if (!query.before.empty() || !query.beforePosition.empty())
        state->page.orderBase = std::min<int64_t>(database->LowestArrivalOrder(state->Room()), 1) - kSyncPageOrderSpan;
    state->queryId = query.queryId;
    outstandingQueries[query.queryId] = state;
    XMPP::Request request;
    if (!state->Room())
        request = XMPP::ArchiveChatContentReq{query};
    else if (state->chatOnly)
        request = XMPP::RoomReq{XMPP::ArchiveMUCMessageReq{query}};
    else
        request = XMPP::RoomReq{XMPP::ArchiveMUCChatContentReq{query}};
    if (!SyncSend(std::move(request))) fail(kSyncNotConnected);
}

void MessageArchiveService::p_Deliver(std::unique_lock<std::recursive_mutex>& guard,
                                      const std::shared_ptr<SyncState>& state) {
    p_End(state->requestId);
    auto listed = std::move(state->listed);
    guard.unlock();
    for (const auto& [chat, isRoom] : listed) p_NotifyChatList(chat, isRoom, false);
    std::list<ResultChatMessage> results(state->collected.rbegin(), state->collected.rend());
    state->collected.clear();
    auto hand = [state](std::list<ResultChatMessage> results) {
        const auto calls = SyncSessionCalls();
        if (state->onDone) {
            state->onDone(state->requestId, std::move(results), 0);
            if (calls.requestUnreadCounts) calls.requestUnreadCounts();
        } else if (state->onResults) {
            state->onResults(state->requestId, std::move(results));
        }
        if (state->recent && calls.recentSynced) calls.recentSynced();
    };
    SyncHandOverKnown(std::move(results), std::move(hand));
}

// ---- Results ----

void MessageArchiveService::NoteArchiveResult(const std::string& queryId, const XMPP::MsgArchiveMessageResult& result) {
    const auto database = SyncDatabase("OnReceiveArchiveChatMessage");
    if (!database) return;
    // The contact check asks the session, whose lock may be held by a thread waiting for the
    // sync lock: it is made before that lock is taken.
    std::optional<bool> allowed;
    if (!result.body().empty()) {
        bool recent = false;
        {
            std::lock_guard<std::recursive_mutex> guard(syncLock);
            const auto it = outstandingQueries.find(queryId);
            if (it == outstandingQueries.end()) return;
            recent = it->second->recent;
        }
        if (recent || result.thread() == "waitingRoom") {
            const gloox::JID from(result.from());
            const bool outgoing = zdb::ChatKey(from.bare()) == SyncOwnBare();
            allowed = SyncContactAllowed(zdb::ChatKey(JidToUserId(outgoing ? gloox::JID(result.to()) : from)));
        }
    }
    std::unique_lock<std::recursive_mutex> guard(syncLock);
    const auto it = outstandingQueries.find(queryId);
    if (it == outstandingQueries.end()) return;
    const auto state = it->second;
    if (state->Room()) return;  // a room's archive answers through the room
    if (!state->Admit(queryId)) return;
    const int64_t t = StoredReceivedTime(IsoTimeToMilliseconds(result.delayStamp()));
    state->Note(t, result.archiveId());
    p_StoreArchived(*database, *state, result, t, allowed.value_or(false));
    // A recent-messages request tells its chats once, when it ends.
    if (state->recent) return;
    auto listed = std::move(state->listed);
    state->listed.clear();
    guard.unlock();
    for (const auto& [chat, isRoom] : listed) p_NotifyChatList(chat, isRoom, false);
}

void MessageArchiveService::p_StoreArchived(DatabaseService& database, SyncState& state,
                                            const XMPP::MsgArchiveMessageResult& result, int64_t t, bool allowed) {
    const gloox::JID from(result.from());
    const gloox::JID to(result.to());
    const bool outgoing = zdb::ChatKey(from.bare()) == SyncOwnBare();
    const std::string peer = zdb::ChatKey(JidToUserId(outgoing ? to : from));
    if (peer.empty() || (!state.recent && peer != state.chatId)) return;  // the archive answered for another chat
    const int32_t direction = outgoing ? 0 : 1;
    // A message without its sender's id is known by its archive id.
    const std::string senderId = result.messageId().empty() ? result.archiveId() : result.messageId();
    if (!result.body().empty()) {
        if (result.subject() == "systemmessage" && result.thread() == "waitingRoom") {
            const int64_t age = NowMs() - t;
            if (age < 0 || age > kSyncWaitingRoomAgeMs) return;
        }
        auto record = SyncSingleRecord(result, t, direction, senderId);
        record.ArrivalOrder = state.PageOrder();
        if (state.standalone) {
            state.collected.push_back(ConvertSingleChatMessage(record));
            state.collected.back().ArchiveId = result.archiveId();
            return;
        }
        int64_t id = database.FindSingleChatMessageCopy(peer, direction, senderId, record.Body, record.UTCTime);
        const bool fresh = id == 0;
        if (!fresh) {
            // The live copy: acknowledged by the archive holding it.
            database.SetChatMessageAcked(peer, id);
        } else if (!database.InsertSingleChatMessage(peer, record, id)) {
            return;
        }
        if (!result.archiveId().empty()) database.InsertServerMessageID(result.archiveId(), id, kSyncServerIdMessage);
        if (state.recent) {
            // The chat lists follow what the archive holds, unless the user hid the chat since.
            if (fresh) {
                const auto hidden = database.GetHiddenChat(peer);
                const auto listed = database.GetRecentChat(peer);
                if (hidden.Time == 0 && listed.Time == 0) {
                    if (p_AddRecentIfAllowed(peer, t, allowed)) {
                        // Old private chats become hidden chats while the database converts them.
                        if (database.UpgradeHiddenPrivate())
                            database.RemoveRecentChat(peer);
                        else
                            state.Listed(peer);
                    }
                } else if (hidden.Time == 0 || hidden.Time < static_cast<uint64_t>(t)) {
                    if (p_AddRecentIfAllowed(peer, t, allowed)) state.Listed(peer);
                }
            }
            auto handed = record;
            handed.MessageId = id;
            handed.ZumiId = peer;
            state.collected.push_back(ConvertSingleChatMessage(handed));
            return;
        }
        if (!fresh) return;
        if (record.Thread == "waitingRoom") {
            if (p_AddRecentIfAllowed(peer, t, allowed)) state.Listed(peer);
        } else if (database.GetRecentChat(peer).Time < static_cast<uint64_t>(t) && database.GetHiddenChat(peer).Time == 0) {
            database.AddRecentChat(peer, static_cast<uint64_t>(t), false, false);
        }
        return;
    }
    if (state.standalone) return;
    if (result.hasMarker() && result.markerName() != "markable") {
        DatabaseService::SingleChatMarker marker;
        marker.SenderMessageId = senderId;
        marker.Thread = result.thread();
        marker.MessageOrder = MessageOrderFrom(result.markerId());
        marker.UTCTime = t;
        marker.MarkMessageId = result.markerId();
        marker.ServerAcked = true;
        marker.Marker = result.markerName();
        marker.ZumiId = peer;
        marker.Direction = direction;
        int64_t id = 0;
        if (const auto stored = database.GetSingleChatMarker(peer, marker.Thread, marker.MarkMessageId, t, marker.Marker)) {
            id = stored->MessageId;
            database.SetChatMarkerAcked(peer, id);
        } else if (!database.InsertChatMarker(marker, id)) {
            return;
        }
        if (!result.archiveId().empty()) database.InsertServerMessageID(result.archiveId(), id, kSyncServerIdMarker);
        return;
    }
    if (result.hasReactions()) {
        DatabaseService::SingleReactions reactions;
        reactions.SenderMessageId = senderId;
        reactions.Thread = result.thread();
        reactions.MessageOrder = MessageOrderFrom(result.reactionsId());
        reactions.UTCTime = t;
        reactions.ReactedMessageId = result.reactionsId();
        reactions.Reactions = result.reactions();
        reactions.ServerAcked = true;
        reactions.ZumiId = peer;
        reactions.Direction = direction;
        int64_t id = 0;
        if (const auto stored =
                database.GetSingleReactions(peer, reactions.Thread, reactions.ReactedMessageId, t, reactions.Reactions)) {
            id = stored->MessageId;
            database.SetReactionsAcked(peer, id);
        } else if (!database.InsertReactions(reactions, id)) {
            return;
        }
        if (!result.archiveId().empty()) database.InsertServerMessageID(result.archiveId(), id, kSyncServerIdReactions);
    }
}

void MessageArchiveService::OnArchivedRoomMessage(const XMPP::ArchivedRoomMessage& message) {
    const auto database = SyncDatabase("OnReceiveArchiveChatMessage");
    if (!database) return;
    std::lock_guard<std::recursive_mutex> guard(syncLock);
    const auto it = outstandingQueries.find(message.queryId);
    if (it == outstandingQueries.end()) return;
    const auto state = it->second;
    // Only the room that was asked answers for it.
    if (!state->Room() || SyncRoomName(message.roomName) != state->roomId) return;
    if (!state->Admit(message.queryId)) return;
    const int64_t t = StoredReceivedTime(static_cast<int64_t>(message.timeMs));
    state->Note(t, message.stanzaId);
    p_StoreArchivedRoom(*database, *state, message, t);
}

void MessageArchiveService::p_StoreArchivedRoom(DatabaseService& database, SyncState& state,
                                                const XMPP::ArchivedRoomMessage& message, int64_t t) {
    const auto& result = message.result;
    const std::string& room = state.roomId;
    const std::string& sender = message.sender;
    const bool own = zdb::ChatKey(sender) == zdb::ChatKey(UID::myself().account_name());
    if (!result.body().empty()) {
        auto record = SyncGroupRecord(message, room, t);
        record.ArrivalOrder = state.PageOrder();
        if (state.standalone) {
            state.collected.push_back(ConvertGroupChatMessage(record));
            state.collected.back().ArchiveId = message.stanzaId;
            return;
        }
        if (!message.senderUnverified) EngageGroupChatParticipant(room, sender, static_cast<uint64_t>(t));
        // The live copy is known by the room's id of the message, whatever time it arrived at;
        // a copy without one by its content near the archive's time.
        int64_t id = database.FindServerMessageID(message.stanzaId, kSyncServerIdMessage);
        if (id != 0) {
            const auto stored = database.GetGroupChatMessage(id);
            if (!stored || zdb::ChatKey(stored->RoomName) != room) id = 0;
        }
        if (id == 0)
            if (const auto stored = database.GetGroupChatMessage(room, sender, record.SenderMessageId, record.Body, t))
                id = stored->MessageId;
        if (id == 0) {
            if (!database.InsertGroupChatMessage(record, id)) return;
            database.AddRecentChat(room, static_cast<uint64_t>(t), true, false);
        }
        if (!message.stanzaId.empty()) database.InsertServerMessageID(message.stanzaId, id, kSyncServerIdMessage);
        return;
    }
    if (state.standalone) return;
    if (result.hasMarker() && result.markerName() != "markable") {
        DatabaseService::GroupChatMarker marker;
        marker.SenderMessageId = result.messageId().empty() ? message.stanzaId : result.messageId();
        marker.UTCTime = t;
        marker.MarkMessageId = result.markerId();
        marker.ZumiId = sender;
        marker.RoomName = room;
        marker.Marker = result.markerName();
        marker.Direction = own ? 0 : 1;
        int64_t id = 0;
        const auto stored = database.GetGroupChatMarker(room, sender, marker.MarkMessageId, t, marker.Marker);
        // A stored marker is this one unless it is already another archive entry.
        if (stored) {
            const std::string mapped = database.GetLocalMessageServerMessageID(stored->MessageId, kSyncServerIdMarker);
            if (mapped.empty() || mapped == message.stanzaId) id = stored->MessageId;
        }
        if (id == 0 && !database.InsertChatMarker(marker, id)) return;
        if (!message.stanzaId.empty()) database.InsertServerMessageID(message.stanzaId, id, kSyncServerIdMarker);
        if (!message.senderUnverified) EngageGroupChatParticipant(room, sender, static_cast<uint64_t>(t));
        return;
    }
    if (result.hasReactions()) {
        DatabaseService::GroupReactions reactions;
        reactions.SenderMessageId = result.messageId().empty() ? message.stanzaId : result.messageId();
        reactions.UTCTime = t;
        reactions.ReactedMessageId = result.reactionsId();
        reactions.ZumiId = sender;
        reactions.RoomName = room;
        reactions.Reactions = result.reactions();
        reactions.Direction = own ? 0 : 1;
        int64_t id = 0;
        const auto stored = database.GetGroupReactions(room, sender, reactions.ReactedMessageId, t, reactions.Reactions);
        if (stored) {
            const std::string mapped = database.GetLocalMessageServerMessageID(stored->MessageId, kSyncServerIdReactions);
            if (mapped.empty() || mapped == message.stanzaId) id = stored->MessageId;
        }
        if (id == 0 && !database.InsertReactions(reactions, id)) return;
        if (!message.stanzaId.empty()) database.InsertServerMessageID(message.stanzaId, id, kSyncServerIdReactions);
        if (!message.senderUnverified) EngageGroupChatParticipant(room, sender, static_cast<uint64_t>(t));
    }
}

// ---- Ends of page ----

void MessageArchiveService::OnArchivePageEnd(const std::string& queryId, const XMPP::ArchivePageEnd& end) {
    const auto database = SyncDatabase("OnRequestArchiveChatMessageComplete");
    if (!database) return;
    std::unique_lock<std::recursive_mutex> guard(syncLock);
    const auto it = outstandingQueries.find(queryId);
    if (it == outstandingQueries.end()) {
        zumiLog((ZumiFormat(end.failed ? "Received request archive message but result is no longer required %1%"
                                       : "Received archive chat message completed but result is no longer required %1%") %
                 queryId)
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
            if (state->markersOnly) {
                // Nothing to store; the caller still hears that the request ended.
                state->collected.clear();
                p_Deliver(guard, state);
                return;
            }
            if (state->standalone) {
                p_Deliver(guard, state);
                return;
            }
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
        if (state->Room())
            if (const auto roomSynced = SyncSessionCalls().roomSynced) roomSynced(state->roomId);
        // A failed recent sync has ended as well: the session stops waiting for it (the chats
        // pane's loading animation ends) and the next connection synchronises again.
        if (state->recent)
            if (const auto recentSynced = SyncSessionCalls().recentSynced) recentSynced();
        return;
    }
    ++state->pages;
    if (state->standalone || state->markersOnly) {
        // Markers went to the database; a standalone page goes to the caller.
        if (state->markersOnly) state->collected.clear();
        p_Deliver(guard, state);
        return;
    }
    if (state->recent) {
        guard.unlock();
        p_BeginChatSync(state->requestId);
        return;
    }
    auto& covered = state->covered;
    const bool hasRange = !state->page.oldestId.empty() && state->page.newestMs != 0 && state->page.oldestMs != 0;
    if (hasRange) {
        if (!covered) {
            covered = std::make_unique<DatabaseService::MessageSyncRecord>();
            covered->NewestTimestamp = state->beforeMs == 0 ? state->page.newestMs
                                                            : std::max(state->page.newestMs, state->ArchiveEnd());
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
        state->oldMerged = true;
    } else if (end.complete && !state->bounded) {
        if (!covered) covered = std::make_unique<DatabaseService::MessageSyncRecord>();
        covered->IsComplete = true;
        covered->OldestTimestamp = 0;
        covered->OldestMessageId.clear();
        if (covered->NewestTimestamp == 0)
            covered->NewestTimestamp = state->beforeMs == 0 ? NowMs() : state->ArchiveEnd();
    }
    // Written only while it covers all the old record did.
    if (covered && !old) database->InsertOrUpdateMessageSyncRecord(state->Key(), *covered);
    // A page that brought nothing and did not end the archive would be asked again for ever.
    state->serverComplete = end.complete || !hasRange;
    guard.unlock();
    p_BeginChatSync(state->requestId);
}

void MessageArchiveService::OnConnectionLost() { p_FailAll(kSyncNotConnected); }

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
    for (const auto& [address, deletion] : deletions) deletion.Fail(error);
}

// ---- Chat lists ----

bool MessageArchiveService::p_AddRecentIfAllowed(const std::string& peer, int64_t t, bool allowed) {
    const auto database = SyncDatabase("AddRecentChat");
    if (!database) return false;
    std::lock_guard<std::recursive_mutex> guard(syncLock);
    if (!allowed) {
        // An unknown sender waits for the roster, which may know it.
        if (!rosterDownloaded) {
            auto& newest = waitingForRoster[peer];
            newest = std::max(newest, t);
        }
        return false;
    }
    database->AddRecentChat(peer, static_cast<uint64_t>(t), false, false);
    return true;
}

void MessageArchiveService::SetRosterDownloaded(bool downloaded) {
    if (!SyncDatabase("SetRosterDownloaded")) return;
    std::unordered_map<std::string, int64_t> waiting;
    {
        std::lock_guard<std::recursive_mutex> guard(syncLock);
        rosterDownloaded = downloaded;
        if (!downloaded) return;
        waiting.swap(waitingForRoster);
    }
    for (const auto& [peer, t] : waiting)
        if (SyncContactAllowed(peer)) AddRecentChat(peer, static_cast<uint64_t>(t), false);
}

int32_t MessageArchiveService::AddChatListListener(ChatListListener listener) {
    std::lock_guard<std::mutex> guard(listenersLock);
    listeners[++lastListenerId] = std::move(listener);
    return lastListenerId;
}

void MessageArchiveService::RemoveChatListListener(int32_t id) {
    std::lock_guard<std::mutex> guard(listenersLock);
    listeners.erase(id);
}

void MessageArchiveService::p_NotifyChatList(const std::string& chatId, bool isRoom, bool archived) {
    std::vector<ChatListListener> told;
    {
        std::lock_guard<std::mutex> guard(listenersLock);
        for (const auto& [id, listener] : listeners) told.push_back(listener);
    }
    for (const auto& listener : told)
        if (listener) listener(chatId, isRoom, archived);
    zumiUI::SetChatArchived(isRoom, chatId, !archived);
}

// ---- Deletion ----

void MessageArchiveService::Deletion::Done() const {
    for (const Waiter& waiter : waiters)
        if (waiter.onDone) waiter.onDone(waiter.chatId);
}

void MessageArchiveService::Deletion::Fail(const std::string& error) const {
    for (const Waiter& waiter : waiters)
        if (waiter.onError) waiter.onError(waiter.chatId, error);
}

void MessageArchiveService::p_Delete(const std::string& address, const std::string& chatId, bool room,
                                     DeleteDone onDone, DeleteError onError, XMPP::Request request) {
    {
        std::lock_guard<std::recursive_mutex> guard(syncLock);
        if (stopped) return;
        const auto pending = pendingDeletions.find(address);
        if (pending != pendingDeletions.end()) {
            // Already on its way: this caller hears the same answer.
            pending->second.waiters.push_back({chatId, std::move(onDone), std::move(onError)});
            return;
        }
        Deletion& deletion = pendingDeletions[address];
        deletion.chatId = chatId;
        deletion.room = room;
        deletion.waiters.push_back({chatId, std::move(onDone), std::move(onError)});
    }
    if (!SyncSend(std::move(request))) {
        Deletion deletion;
        {
            std::lock_guard<std::recursive_mutex> guard(syncLock);
            const auto it = pendingDeletions.find(address);
            if (it == pendingDeletions.end()) return;
            deletion = std::move(it->second);
            pendingDeletions.erase(it);
        }
        deletion.Fail("XMPP Server is not connected");
    }
}

void MessageArchiveService::DeleteSingleChatMessages(const std::string& chatId, DeleteDone onDone,
                                                     DeleteError onError) {
    if (!SyncDatabase("DeleteSingleChatMessages")) return;
    const std::string address = SyncPeerAddress(zdb::ChatKey(ChatIdToUserId(chatId)));
    p_Delete(address, chatId, false, std::move(onDone), std::move(onError), XMPP::ArchiveDeleteReq{address});
}

void MessageArchiveService::DeleteMUCMessages(const std::string& roomAddress, const std::string& roomId,
                                              DeleteDone onDone, DeleteError onError) {
    if (!SyncDatabase("DeleteMUCMessages")) return;
    const std::string address = zdb::ChatKey(gloox::JID(roomAddress).bare());
    p_Delete(address, roomId, true, std::move(onDone), std::move(onError), XMPP::ArchiveDeleteMUCReq{address});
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
        deletion.Fail("The server did not delete the chat");
        return;
    }
    if (const auto database = SyncDatabase(deletion.room ? "DeleteMUCMessages" : "DeleteSingleChatMessages")) {
        if (deletion.room)
            database->DeleteGroupChatMessages(deletion.chatId);
        else
            database->DeleteSingleChatMessages5(ChatIdToUserId(deletion.chatId));
    }
    deletion.Done();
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

MessageArchiveService::RoomMarkerSender& RoomMarkerSenderSlot() {
    static MessageArchiveService::RoomMarkerSender sender;
    return sender;
}

bool SendRoomMarker(const std::string& roomName, const std::string& marker, const std::string& markedId) {
    MessageArchiveService::RoomMarkerSender sender;
    {
        std::lock_guard<std::mutex> lock(MarkerSenderLock());
        sender = RoomMarkerSenderSlot();
    }
    return sender && sender(roomName, marker, markedId);
}

MessageArchiveService::AcknowledgementReporter& AcknowledgementReporterSlot() {
    static MessageArchiveService::AcknowledgementReporter reporter;
    return reporter;
}

void ReportAcknowledgement(const std::string& kind, const std::string& senderMessageId) {
    MessageArchiveService::AcknowledgementReporter reporter;
    {
        std::lock_guard<std::mutex> lock(MarkerSenderLock());
        reporter = AcknowledgementReporterSlot();
    }
    if (reporter) reporter(kind, senderMessageId);
}

}  // namespace

void MessageArchiveService::SetAcknowledgementReporter(AcknowledgementReporter reporter) {
    std::lock_guard<std::mutex> lock(MarkerSenderLock());
    AcknowledgementReporterSlot() = std::move(reporter);
}

void MessageArchiveService::SetRoomMarkerSender(RoomMarkerSender sender) {
    std::lock_guard<std::mutex> lock(MarkerSenderLock());
    RoomMarkerSenderSlot() = std::move(sender);
}

void MessageArchiveService::SetMarkerSender(MarkerSender sender) {
    std::lock_guard<std::mutex> lock(MarkerSenderLock());
    MarkerSenderSlot() = std::move(sender);
}

void MessageArchiveService::AcknowledgePriorityMessages(const std::string& peer) {
    const auto database = SyncDatabase("AcknowledgePriorityMessages");
    if (!database) return;
    const std::string user = ChatIdToUserId(peer);
    std::list<DatabaseService::SingleChatMessage> fresh;
    // Only an acknowledgement the server took counts: one lost on the way is sent again.
    database->GetNewPriorityMessages(fresh, user, true);
    zumiLog((ZumiFormat("Acknowledge Priority Messages for %1%: found %2%") % user % fresh.size()).str(), 2);
    // Newest first: its marker acknowledges everything before it.
    for (const auto& message : fresh) {
        if (message.Direction != 1) continue;
        SendMarker(user, "acknowledged", message.SenderMessageId, message.Thread);
        return;
    }
}

void MessageArchiveService::AcknowledgeClinicPriorityMessages() {
    const auto database = SyncDatabase("AcknowledgeClinicPriorityMessages");
    if (!database) return;
    std::list<DatabaseService::SingleChatMessage> fresh;
    database->GetWaitingRoomNewPriorityMessages(fresh);
    zumiLog((ZumiFormat("Acknowledge Waiting Room Priority Messages: found %1%") % fresh.size()).str(), 2);
    // Newest first: one marker per patient covers that patient's older messages.
    std::set<std::string> done;
    for (const auto& message : fresh) {
        if (done.insert(zdb::ChatKey(message.ZumiId)).second)
            SendMarker(message.ZumiId, "acknowledged", message.SenderMessageId, "waitingRoom");
        ReportAcknowledgement("ack", message.SenderMessageId);
    }
}

void MessageArchiveService::AcknowledgeClinicPriorityMessages(const std::string& peer) {
    const auto database = SyncDatabase("AcknowledgeClinicPriorityMessages");
    if (!database) return;
    const std::string user = ChatIdToUserId(peer);
    std::list<DatabaseService::SingleChatMessage> fresh;
    database->GetWaitingRoomNewPriorityMessages(fresh, user);
    zumiLog((ZumiFormat("Acknowledge Clinic Priority Messages for %1%: %2% found") % user % fresh.size()).str(), 2);
    if (fresh.empty()) return;
    SendMarker(user, "acknowledged", fresh.front().SenderMessageId, fresh.front().Thread);
    ReportAcknowledgement("ackSingle", fresh.front().SenderMessageId);
}

std::vector<MessageArchiveService::ClinicPriorityMessage> MessageArchiveService::GetClinicNewPriorityMessages() {
    std::vector<ClinicPriorityMessage> out;
    const auto database = SyncDatabase("GetClinicNewPriorityMessages");
    if (!database) return out;
    std::list<DatabaseService::SingleChatMessage> fresh;
    database->GetWaitingRoomNewPriorityMessages(fresh);
    for (const auto& message : fresh)
        out.push_back({message.ZumiId, message.SenderMessageId, message.Priority ? message.Priority->AlertInterval : 0,
                       message.Priority ? message.Priority->AlertExpireUTCTime : 0});
    return out;
}

std::vector<MessageArchiveService::ClinicPriorityMessage> MessageArchiveService::GetClinicUnacknowledgedMessages() {
    std::vector<ClinicPriorityMessage> out;
    const auto database = SyncDatabase("GetClinicUnacknowledgedMessages");
    if (!database) return out;
    std::list<DatabaseService::SingleChatMessage> unacknowledged;
    database->GetWaitingRoomUnAcknowledgedMessages(unacknowledged);
    for (const auto& message : unacknowledged) out.push_back({message.ZumiId, message.SenderMessageId});
    return out;
}

void MessageArchiveService::AcknowledgeClinicPriorityMessagesNotInDashboard(
    const std::string& platform, const std::vector<ClinicPriorityMessage>& messages,
    const std::set<std::string>& dashboardPeers) {
    zumiLog((ZumiFormat("Acknowledge Clinic Priority Messages: passed in %1%") % messages.size()).str(), 2);
    std::vector<std::shared_ptr<Clinic::Platform>> platforms;
    {
        ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
        std::lock_guard<std::mutex> g(rs.listsLock);
        platforms = rs.clinicPlatforms;
    }
    for (const auto& message : messages) {
        // Every message passed in is reported, acknowledged here or not.
        struct Report {
            const std::string& id;
            ~Report() { ReportAcknowledgement("ackNotInDashboard", id); }
        } report{message.senderMessageId};
        const std::string& peer = message.peer;
        if (peer.empty() || peer.find('@') != std::string::npos || dashboardPeers.count(peer)) continue;
        std::string found;
        for (const auto& p : platforms)
            if (p && peer.compare(0, p->name.size() + 1, p->name + "+") == 0) {
                found = p->name;
                break;
            }
        if (found == platform) SendMarker(peer, "acknowledged", message.senderMessageId, "waitingRoom");
    }
}

bool MessageArchiveService::p_ShouldMarkDisplayed(const std::string& chatId, int32_t status) {
    // A window that closes with the program was not read.
    if (chatId.empty() || gApplicationQuitting.load()) return false;
    if (status == 200) {
        // The user's own status; without an address book to ask, the user is taken as present.
        const auto ownStatus = SyncSessionCalls().ownStatus;
        if (ownStatus) status = ownStatus();
    }
    if (status != 1 && status != 4 && status != 7 && status != 200) return false;
    std::lock_guard<std::recursive_mutex> guard(visibleLock);
    return zdb::ChatKey(visibleChat) == zdb::ChatKey(chatId);
}

void MessageArchiveService::SetChatIdVisible(const std::string& chatId, bool isRoom) {
    {
        std::lock_guard<std::recursive_mutex> guard(visibleLock);
        zumiLog(chatId.empty() ? std::string("MessageArchiveService::SetChatIdVisible(): No chat visible.")
                               : (ZumiFormat("MessageArchiveService::SetChatIdVisible(): Setting chatId to %1%") % chatId)
                                     .str(),
                2);
        visibleChat = chatId;
        visibleIsRoom = isRoom;
    }
    if (p_ShouldMarkDisplayed(chatId, 200)) MarkChatIdDisplayed(chatId, isRoom);
}

void MessageArchiveService::OnOwnStatusChanged(int32_t status) {
    std::string chat;
    bool isRoom = false;
    {
        std::lock_guard<std::recursive_mutex> guard(visibleLock);
        chat = visibleChat;
        isRoom = visibleIsRoom;
    }
    if (p_ShouldMarkDisplayed(chat, status)) MarkChatIdDisplayed(chat, isRoom);
}

void MessageArchiveService::MarkChatIdDisplayed(const std::string& chatId, bool isRoom) {
    const auto database = SyncDatabase("MarkChatIdDisplayed");
    if (!database) return;
    {
        // Only what is on screen is read: a chat out of sight is never marked displayed.
        std::lock_guard<std::recursive_mutex> guard(visibleLock);
        if (zdb::ChatKey(visibleChat) != zdb::ChatKey(chatId)) return;
    }
    int64_t t = NowMs();
    const std::string address =
        isRoom ? GroupChatRoomJid(SyncRoomName(chatId))
               : gloox::JID::escapeNode(ChatIdToUserId(chatId)) + "@" + GetDefaultUserDomain();
    zumiLog((ZumiFormat("MarkChatIdDisplayed(): default timestamp for %1% is %2%") % address % t).str(), 2);
    const auto logNewest = [&] {
        zumiLog((ZumiFormat("MarkChatIdDisplayed(): timestamp from last received message for %1% is %2%") % address % t)
                    .str(),
                2);
    };
    // The one-to-one chat comes first whatever the flag says; the flag only names the address.
    const std::string user = ChatIdToUserId(chatId);
    if (const auto newest = database->GetLastRecvSingleChatMessage(user)) {
        t = newest->UTCTime;
        logNewest();
        const auto last = database->GetLastDisplayedChatMarker(user, true);
        const bool marked = last.MessageId != 0 && last.MarkMessageId == newest->SenderMessageId;
        if (newest->Markable && !newest->SenderMessageId.empty() && !marked)
            SendMarker(user, "displayed", newest->SenderMessageId, newest->Thread);
    } else if (const auto newestInRoom = database->GetLastRecvGroupChatMessage(SyncRoomName(chatId))) {
        t = newestInRoom->UTCTime;
        logNewest();
        // The room reflects the marker back; stored then, it stops a second one.
        const auto last = database->GetLastDisplayedGroupChatMarker(SyncRoomName(chatId));
        const bool marked = last.MessageId != 0 && last.MarkMessageId == newestInRoom->SenderMessageId;
        if (newestInRoom->Markable && !newestInRoom->SenderMessageId.empty() && !marked)
            SendRoomMarker(SyncRoomName(chatId), "displayed", newestInRoom->SenderMessageId);
    }
    // Read up to its newest received message, marker or not: the badge counts only what comes
    // after it.
    zumiUI::SetChatUnread(0, static_cast<uint64_t>(t), isRoom, UID(gloox::JID(address)));
}
