/*
 * Keeps the recent chats as a flat Qt item model and fills it from the message archive and
 * database. A reload reads the chats on a pool thread and merges them into the rows on the Qt
 * thread, while live changes look up one row by its key, change its item and announce it with
 * dataChanged. Views receive the item itself as a shared pointer, so most updates work on a copy
 * and swap it in. Bursts for one chat are gathered into one queued pass. Preview text and display
 * names are built by free functions at the end.
 */
#include "Windows/Chat/recent_chats/RecentChatListModel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QThreadPool>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/random_access_index.hpp>
#include <boost/multi_index_container.hpp>
#include <algorithm>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <set>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "Tools/Text/TextEscape.h"
#include "Tools/Debug/zumiLog.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/main/ZumiMainWindow.h"

namespace {

std::mutex& RecentChatHooksLock() {
    static std::mutex lock;
    return lock;
}
// Built on first use, so the hooks can be set or read whatever the order in which other statics
// are initialised.
RecentChatPaneHooks& RecentChatHooksStore() {
    static RecentChatPaneHooks hooks;
    return hooks;
}

// The free functions here have no tr() of their own. The context string is what translations are
// looked up under, so changing it would lose the translated texts.
QString RecentChatTr(const char* text, const char* comment) {
    return QCoreApplication::translate("RecentChatListModel", text, comment);
}

// Must give the same pair, in the same order, as RowKey does for a stored row: p_Row searches the
// hashed index with it. The type is part of the key, so one id under two types makes two rows.
std::pair<int, uint64_t> RecentChatKeyOf(const ChatItemId_t& key) { return {key.type, key.uid.id()}; }

// An empty string stands for "no account": callers test for it before comparing with the own name
// or asking the address book.
std::string RecentChatAccountName(const UID& uid) {
    if (uid.IsNull() || !uid.jid()) return std::string();
    return uid.account_name();
}
std::string RecentChatServer(const UID& uid) {
    if (uid.IsNull() || !uid.jid()) return std::string();
    return uid.server();
}

// The name the archive knows a chat by: the contact's account name, or the room name.
std::string RecentChatArchiveName(const recentChatItemInfo_t& item) {
    return item.type == ChatTypeSingle ? RecentChatAccountName(item.uid) : GetAccountNameWithoutChatSuffix(item.uid);
}

bool RecentChatIsRoom(int type) { return type == ChatTypeGroup || type == ChatTypeVisit; }

// Turns a stored entry, which holds a bare name and a group flag, into a row item. A group entry
// "team" becomes the uid "team_chat" in the conference domain; calls to the database later strip
// that suffix again. Only the uid and the type are set here, the rest comes from
// RecentChatRefresh.
recentChatItemInfoPtr_t RecentChatItemFromEntry(const DatabaseService::RecentChat& entry) {
    auto item = std::make_shared<recentChatItemInfo_t>();
    if (entry.IsGroupChat) {
        item->uid = UID(entry.Jid + "_chat", GetDefaultConferenceDomain());
        // The kind of room is worked out from the uid, so the uid has to be set first.
        item->type = static_cast<ChatType>(GetGroupChatRoomKind(item->uid));
    } else {
        item->uid = UID(entry.Jid, GetDefaultUserDomain());
        item->type = ChatTypeSingle;
    }
    return item;
}

// The newest message of a chat, if any.
std::optional<ResultChatMessage> RecentChatNewestMessage(DatabaseService& db, const recentChatItemInfo_t& item) {
    // One message at most is asked for, converted to the form BuildLastMessagePreview takes. A
    // chat without messages, and a type that is neither single nor room, such as the in-call chat,
    // gives nullopt.
    if (item.type == ChatTypeSingle) {
        std::list<DatabaseService::SingleChatMessage> list;
        db.GetSingleChatMessages(list, RecentChatAccountName(item.uid), 1, 0);
        if (!list.empty()) return MessageArchiveService::ConvertSingleChatMessage(list.front());
    } else if (RecentChatIsRoom(item.type)) {
        std::list<DatabaseService::GroupChatMessage> list;
        db.GetGroupChatMessages(list, GetAccountNameWithoutChatSuffix(item.uid), 1, 0);
        if (!list.empty()) return MessageArchiveService::ConvertGroupChatMessage(list.front());
    }
    return std::nullopt;
}

// Whether anything a row shows or is sorted and filtered by differs (the key aside).
bool RecentChatItemDiffers(const recentChatItemInfo_t& a, const recentChatItemInfo_t& b) {
    // Decides whether a reload announces RecentChatItemRole for a row. A field added to the item
    // and shown in the row has to be compared here too; otherwise a reload that changes only that
    // field swaps the item without telling the views.
    return a.lastMessageTime != b.lastMessageTime || a.unreadCount != b.unreadCount ||
           a.unreadMentionCount != b.unreadMentionCount || a.lastUnreadTime != b.lastUnreadTime ||
           a.latestText != b.latestText || a.newPriorityCount != b.newPriorityCount || a.muted != b.muted ||
           a.hasContactRequest != b.hasContactRequest || a.isArchived != b.isArchived;
}

}  // namespace

// The refresh with the services looked up once by the caller.
static void RecentChatRefresh(recentChatItemInfoPtr_t& item, const std::shared_ptr<MessageArchiveService>& archive,
                              const std::shared_ptr<DatabaseService>& db);

// The lock serialises setters only; GetRecentChatPaneHooks hands out a reference without taking
// it.
void SetRecentChatPaneHooks(RecentChatPaneHooks hooks) {
    std::lock_guard<std::mutex> guard(RecentChatHooksLock());
    RecentChatHooksStore() = std::move(hooks);
}
const RecentChatPaneHooks& GetRecentChatPaneHooks() {
    // Set once by the pane on the Qt thread before any reader; read on the Qt thread.
    return RecentChatHooksStore();
}

// Two views of the same rows: the random access index gives the row numbers Qt works with, and the
// hashed unique index finds a row by its key without a scan. Being unique, the second one refuses
// a row whose key is already there, so callers check p_Row before they insert.
struct RecentChatListModel::Rows {
    // A row's key kept next to its item, so the unique index never reads through the pointer.
    struct Row {
        uint64_t key = 0;  // type in the top byte is not enough: both fields are kept
        int type = 0;
        recentChatItemInfoPtr_t item;
    };
    struct RowKey {
        using result_type = std::pair<int, uint64_t>;
        result_type operator()(const Row& row) const { return {row.type, row.key}; }
    };
    struct RowKeyHash {
        // Mixes the type into the hash of the id, so the same id under two types normally lands in
        // different places. A collision costs time only, as the index still compares the whole
        // pair.
        size_t operator()(const std::pair<int, uint64_t>& k) const noexcept {
            return std::hash<uint64_t>()(k.second) ^ (static_cast<size_t>(k.first) * 0x9E3779B97F4A7C15ull);
        }
    };
    using Container = boost::multi_index_container<
        Row,
        boost::multi_index::indexed_by<
            boost::multi_index::random_access<>,
            boost::multi_index::hashed_unique<RowKey, RowKeyHash>>>;
    Container rows;
};

// Registered by name so that queued signals and slots can carry these two types as arguments.
RecentChatListModel::RecentChatListModel(QObject* parent) : QAbstractItemModel(parent), rows(std::make_unique<Rows>()) {
    qRegisterMetaType<ChatItemId_t>("ChatItemId_t");
    qRegisterMetaType<recentChatItemInfoPtr_t>("recentChatItemInfoPtr_t");
}

// Defined here and not in the class, because the owned Rows is a complete type only after its
// definition above.
RecentChatListModel::~RecentChatListModel() = default;

QModelIndex RecentChatListModel::index(int row, int column, const QModelIndex& parent) const {
    // A flat list: rows have no children (else views see an endless tree).
    if (parent.isValid()) return QModelIndex();
    return createIndex(row, column);
}
// Rows are top level, so the parent is the invalid index, in step with index() and rowCount(),
// which give nothing below a valid parent.
QModelIndex RecentChatListModel::parent(const QModelIndex&) const { return QModelIndex(); }
int RecentChatListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows->rows.size());
}
int RecentChatListModel::columnCount(const QModelIndex&) const { return 1; }

QVariant RecentChatListModel::data(const QModelIndex& index, int role) const {
    // An index kept by a caller may be older than a removal, so its row is checked against the
    // present count before the container is read.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return QVariant();
    const recentChatItemInfoPtr_t& item = rows->rows[static_cast<size_t>(index.row())].item;
    if (role == Qt::DisplayRole) return QString::fromStdString(GetRecentChatDisplayName(*item));
    if (role != RecentChatItemRole) return QVariant();
    // Hands out the shared item, not a copy of its fields. Whoever holds the pointer keeps that
    // item alive and unchanged when p_Replace puts another in the row; only the archived flag is
    // written in place.
    return QVariant::fromValue(item);
}

// Removes a range only if it lies wholly within the rows. With 5 rows, row 3 and count 2 removes
// rows 3 and 4, while row 3 and count 3 is refused and nothing changes. The archive is not
// touched.
bool RecentChatListModel::removeRows(int row, int count, const QModelIndex& parent) {
    if (count <= 0 || row < 0 || row >= rowCount() || row + count - 1 >= rowCount()) return false;
    beginRemoveRows(parent, row, row + count - 1);
    auto first = rows->rows.begin() + row;
    rows->rows.erase(first, first + count);
    endRemoveRows();
    return true;
}

// Finds the key in the hashed index, projects the hit onto the random access index and takes its
// distance from the start as the row number, or -1 if the chat has no row. The number holds only
// until the next insertion or removal, so work that is queued keeps the key and not the row.
int RecentChatListModel::p_Row(const ChatItemId_t& key) const {
    auto& byKey = rows->rows.get<1>();
    auto found = byKey.find(RecentChatKeyOf(key));
    if (found == byKey.end()) return -1;
    return static_cast<int>(rows->rows.project<0>(found) - rows->rows.begin());
}

// Swaps the item of a row without announcing it; p_Store and p_StoreAnnouncedSoon do that. The row
// is copied with its key and type, so the replacement cannot collide in the unique index and keeps
// its place. The new item must therefore belong to the same chat.
void RecentChatListModel::p_Replace(int row, recentChatItemInfoPtr_t item) {
    auto at = rows->rows.begin() + row;
    Rows::Row replacement = *at;
    replacement.item = std::move(item);
    rows->rows.replace(at, replacement);
}

void RecentChatListModel::p_Store(int row, recentChatItemInfoPtr_t item) {
    p_Replace(row, std::move(item));
    // Announced now: a change waiting to be announced needs no announcement of its own.
    if (!announceSoon.empty())
        std::erase_if(announceSoon, [this, row](const ChatItemId_t& key) { return p_Row(key) == row; });
    const QModelIndex changed = index(row, 0);
    // The empty role list tells views that any role may have changed.
    emit dataChanged(changed, changed, {});
}

// Collects keys in the given list and runs the given method once for each of them in the next pass
// of the event loop. Three calls for chat A and one for B before that pass leave {A, B} in the
// list: one queued call, two runs of the method. The list is a member pointer, so refreshes and
// announcements wait separately.
void RecentChatListModel::p_OncePerPass(std::vector<ChatItemId_t> RecentChatListModel::*pending,
                                        const ChatItemId_t& key, void (RecentChatListModel::*each)(const ChatItemId_t&)) {
    std::vector<ChatItemId_t>& list = this->*pending;
    if (std::find(list.begin(), list.end(), key) != list.end()) return;
    list.push_back(key);
    // Only the key that makes the list non-empty posts the call; later ones ride along with it.
    if (list.size() > 1) return;
    QMetaObject::invokeMethod(
        this,
        [this, pending, each] {
            // The list is emptied before the first call, so a key added while the loop runs is not
            // lost: it starts a new list and posts a new pass. It also keeps the loop clear of
            // changes to the member.
            for (const ChatItemId_t& waiting : std::exchange(this->*pending, {})) (this->*each)(waiting);
        },
        Qt::QueuedConnection);
}

// Stores the new item at once, so data() and the totals are up to date, but leaves dataChanged to
// the next pass. Used for changes that come in bursts.
void RecentChatListModel::p_StoreAnnouncedSoon(int row, recentChatItemInfoPtr_t item) {
    // Copied before the item is moved away in the next statement.
    const ChatItemId_t key = item->Key();
    p_Replace(row, std::move(item));
    p_OncePerPass(&RecentChatListModel::announceSoon, key, &RecentChatListModel::p_Announce);
}

void RecentChatListModel::p_Announce(const ChatItemId_t& key) {
    // Looked up again, because rows may have been removed or shifted since the announcement was
    // queued.
    const int row = p_Row(key);
    if (row < 0) return;
    const QModelIndex changed = index(row, 0);
    emit dataChanged(changed, changed, {});
}

// For the Qt thread only, because of the in-call count. The reload on the pool thread calls
// RecentChatRefresh directly instead. The item is changed in place, so callers pass one that is
// new or a copy of the row's.
void RecentChatListModel::RefreshItemFromArchive(recentChatItemInfoPtr_t& item) {
    // The meeting chat's count is its own, kept in memory by the pane's in-call chat (read here,
    // on the Qt thread, where that chat lives): no archive holds it.
    if (item && item->type == ChatTypeInCall)
        if (const auto& count = GetRecentChatPaneHooks().inCallUnreadCount) item->unreadCount = count();
    RecentChatRefresh(item, MessageArchiveService::Instance(), DatabaseService::Instance());
}

static void RecentChatRefresh(recentChatItemInfoPtr_t& item, const std::shared_ptr<MessageArchiveService>& archive,
                              const std::shared_ptr<DatabaseService>& db) {
    // Without the services the item stays as it was, so a row keeps its last known state.
    if (!archive || !db || !item) return;
    std::optional<ResultChatMessage> newest;
    switch (item->type) {
    case ChatTypeSingle: {
        const std::string name = RecentChatAccountName(item->uid);
        newest = RecentChatNewestMessage(*db, *item);
        std::list<DatabaseService::SingleChatMessage> priority;
        // The result is used only for its size, the number shown as the priority count.
        db->GetNewPriorityMessages(priority, name, false);
        item->newPriorityCount = static_cast<int>(priority.size());
        bool request = false;
        if (auto book = CAddressBookModel::Instance())
            request = book->GetSubscriptionRequests().count({name, RecentChatServer(item->uid)}) != 0;
        item->hasContactRequest = request;
        break;
    }
    case ChatTypeGroup:
    case ChatTypeVisit:
        newest = RecentChatNewestMessage(*db, *item);
        item->muted = ZumiConfigUser::Instance().IsGroupChatNotificationMuted(GetAccountNameWithoutChatSuffix(item->uid));
        break;
    default:
        break;
    }
    // Values that do not apply to the type are reset, since the item is often a copy of an older
    // one. The unread and mention counts and the archived flag are not touched by this function.
    if (item->type != ChatTypeSingle) {
        item->newPriorityCount = 0;
        item->hasContactRequest = false;
    }
    if (!RecentChatIsRoom(item->type)) item->muted = false;

    const std::string keptText = item->latestText;
    const int64_t keptTime = item->lastMessageTime;
    if (newest) {
        item->latestText = BuildLastMessagePreview(*newest);
        // The time only moves forward: with 2000 on the item, an archived message of 1500 leaves
        // 2000 in place and one of 2500 replaces it.
        if (newest->UTCTime > item->lastMessageTime) item->lastMessageTime = newest->UTCTime;
    } else if (item->type != ChatTypeInCall) {
        item->latestText.clear();
    }
    // When the archive has no message for the chat, a preview already on the item is put back, so
    // a row showing "hello" does not go blank on a refresh.
    if ((!keptText.empty() && item->latestText.empty()) || keptTime > item->lastMessageTime) {
        item->latestText = keptText;
        item->lastMessageTime = keptTime;
    }
}

// Runs on a pool thread, so it touches no member of the model and returns fresh items that nothing
// else holds yet. The keys are distinct, which p_ApplyReload relies on when it announces the
// number of rows it inserts.
std::vector<recentChatItemInfoPtr_t> RecentChatListModel::LoadRecentChatsFromArchive() {
    std::vector<recentChatItemInfoPtr_t> loaded;
    auto archive = MessageArchiveService::Instance();
    auto db = DatabaseService::Instance();
    if (!archive || !db) return loaded;
    const UID self = UID::myself();
    const std::string own = RecentChatAccountName(self);
    std::set<std::pair<int, uint64_t>> seen;
    auto take = [&](const DatabaseService::RecentChat& entry, bool hidden) {
        // The own account is left out as a single chat, compared by ChatKey and not by the raw
        // text. A room of the same name is kept.
        if (!own.empty() && zdb::ChatKey(entry.Jid) == zdb::ChatKey(own) && !entry.IsGroupChat) return;
        if (entry.Jid.empty()) return;
        recentChatItemInfoPtr_t item = RecentChatItemFromEntry(entry);
        // A chat in both lists is listed once, as the recent list has it.
        if (!seen.insert(RecentChatKeyOf(item->Key())).second) return;
        if (hidden) item->isArchived = !archive->IsInRecentChats(entry.Jid);
        RecentChatRefresh(item, archive, db);
        loaded.push_back(std::move(item));
    };
    // The recent list goes first: for a chat found in both, the first entry taken wins.
    for (const auto& entry : archive->GetRecentChats()) take(entry, false);
    for (const auto& entry : archive->GetHiddenChats()) take(entry, true);
    return loaded;
}

void RecentChatListModel::ReloadRecentChatList() {
    if (!MessageArchiveService::Instance()) {
        zumiLog("RecentChatListModel::ReloadRecentChatList Error. Trying to load recent chat when message archive "
                "service is not initialized.",
                0);
        return;
    }
    // Each reload takes the next number, and only the newest may change the rows. If reloads 1 and
    // 2 overlap, the result of 1 is dropped whenever it arrives, as the counter already stands at
    // 2.
    const uint64_t generation = ++reloadGeneration;
    QPointer<RecentChatListModel> self(this);
    // Two reads per chat: never on the Qt thread.
    QThreadPool::globalInstance()->start([self, generation] {
        std::vector<recentChatItemInfoPtr_t> loaded = LoadRecentChatsFromArchive();
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;  // quitting
        // Posted to the application and not to the model, which may be destroyed while the archive
        // is being read. The pointer is tested only in the posted call, on the application's
        // thread.
        QMetaObject::invokeMethod(
            app,
            [self, generation, loaded = std::move(loaded)]() mutable {
                if (!self || generation != self->reloadGeneration) return;
                // Set before the rows change, so slots run by the signals of p_ApplyReload already
                // see this reload as applied.
                self->appliedGeneration = generation;
                self->p_ApplyReload(std::move(loaded));
            },
            Qt::QueuedConnection);
    });
}

// Merges the loaded chats into the rows: a known key has its item replaced in its place, an
// unknown one is collected and appended. Rows missing from the loaded list stay, as nothing is
// removed here.
void RecentChatListModel::p_ApplyReload(std::vector<recentChatItemInfoPtr_t> loaded) {
    std::vector<recentChatItemInfoPtr_t> added;
    for (recentChatItemInfoPtr_t& item : loaded) {
        const int row = p_Row(item->Key());
        if (row < 0) {
            added.push_back(item);
            continue;
        }
        // A copy of the pointer, not a reference: it keeps the old item alive for the comparisons
        // after the merge.
        const recentChatItemInfoPtr_t current = rows->rows[static_cast<size_t>(row)].item;
        // A live message may have reached the row while the archive was being read. The row's
        // preview and time then win, so the reload does not take the chat back to an older
        // message.
        if ((!current->latestText.empty() && item->latestText.empty()) ||
            current->lastMessageTime > item->lastMessageTime) {
            item->latestText = current->latestText;
            item->lastMessageTime = current->lastMessageTime;
        }
        // Each role whose value moved is announced: the archived flag, the priority count,
        // mute and request state are shown and filtered on as much as the preview is.
        QList<int> roles;
        if (RecentChatItemDiffers(*item, *current)) roles.push_back(RecentChatItemRole);
        if (GetRecentChatDisplayName(*item) != GetRecentChatDisplayName(*current)) roles.push_back(Qt::DisplayRole);
        auto at = rows->rows.begin() + row;
        Rows::Row replacement = *at;
        replacement.item = item;
        rows->rows.replace(at, replacement);
        // An unchanged row gets its new item without a signal, which spares the views rebuilding
        // it.
        if (!roles.isEmpty()) emit dataChanged(index(row, 0), index(row, 0), roles);
    }
    if (!added.empty()) {
        // The new rows go in as one block at the end: with 10 rows and 3 new chats, rows 10 to 12
        // are announced. The range has to match the number of rows pushed.
        const int first = rowCount();
        beginInsertRows(QModelIndex(), first, first + static_cast<int>(added.size()) - 1);
        for (recentChatItemInfoPtr_t& item : added)
            rows->rows.push_back(Rows::Row{item->uid.id(), item->type, item});
        endInsertRows();
    }
    p_ResolveUnknownSenders(loaded);
    UpdateTotalUnreadCount();
    emit recentChatsReloaded();
}

// Asks the address book to look up the people behind single chats whom it does not know as
// contacts. The callback is empty: nothing here waits for the answer.
void RecentChatListModel::p_ResolveUnknownSenders(const std::vector<recentChatItemInfoPtr_t>& items) {
    auto book = CAddressBookModel::Instance();
    if (!book) return;
    for (const recentChatItemInfoPtr_t& item : items) {
        if (item->type != ChatTypeSingle) continue;
        const std::string name = RecentChatAccountName(item->uid);
        const std::string server = RecentChatServer(item->uid);
        // Without a directory (signed out) the address book answers at once.
        if (!name.empty() && !book->IsContact(name, server, true)) book->ResolveContact(name, server, [](bool) {});
    }
}

// Adds a row for a chat without writing to the archive. Returns false, changing nothing, if the
// chat already has a row, the uid is null or it is the own account.
bool RecentChatListModel::AddListedChat(const ChatItemId_t& key) {
    if (p_Row(key) >= 0 || key.uid.IsNull()) return false;
    // The own account has no row, as the reload leaves it out.
    const std::string own = RecentChatAccountName(UID::myself());
    if (key.type == ChatTypeSingle && !own.empty() && zdb::ChatKey(RecentChatAccountName(key.uid)) == zdb::ChatKey(own))
        return false;
    auto item = std::make_shared<recentChatItemInfo_t>();
    item->uid = key.uid;
    item->type = key.type;
    // The item is filled before it is inserted, so views see a complete row at once and need no
    // second announcement.
    RefreshItemFromArchive(item);
    const int at = rowCount();
    beginInsertRows(QModelIndex(), at, at);
    rows->rows.push_back(Rows::Row{key.uid.id(), key.type, item});
    endInsertRows();
    p_ResolveUnknownSenders({item});
    UpdateTotalUnreadCount();
    return true;
}

// For a chat without a row, appends an empty one and has UpdateRecentChat fill and announce it.
// For a listed chat the row stays, and only the archive is told that the chat is recent.
void RecentChatListModel::CreateRecentChat(const ChatItemId_t& key) {
    const int row = p_Row(key);
    if (row < 0) {
        auto item = std::make_shared<recentChatItemInfo_t>();
        item->uid = key.uid;
        item->type = key.type;
        const int at = rowCount();
        beginInsertRows(QModelIndex(), at, at);
        rows->rows.push_back(Rows::Row{key.uid.id(), key.type, item});
        endInsertRows();
        UpdateRecentChat(key);
        return;
    }
    auto archive = MessageArchiveService::Instance();
    if (!archive) return;
    const recentChatItemInfoPtr_t item = rows->rows[static_cast<size_t>(row)].item;
    // Only single chats and rooms have a place in the archive's recent list.
    if (item->type != ChatTypeSingle && !RecentChatIsRoom(item->type)) return;
    const std::string name = RecentChatArchiveName(*item);
    // Stored on the archive's worker: a flood from one contact calls here for every message,
    // and each write is a committed transaction. Back among the recent chats, the row is no
    // longer archived (the archive sends no word of it); that answer comes back queued.
    QPointer<RecentChatListModel> self(this);
    archive->AddRecentChatQueued(name, static_cast<uint64_t>(item->lastMessageTime), RecentChatIsRoom(item->type),
                                 [self, key](bool listed) {
                                     QCoreApplication* app = QCoreApplication::instance();
                                     if (!listed || !app) return;
                                     QMetaObject::invokeMethod(
                                         app,
                                         [self, key] {
                                             // The row is looked up again by key, since the model
                                             // or the chat may be gone by the time the answer
                                             // arrives.
                                             if (self && self->IsRecentChatArchived(key))
                                                 self->UpdateRecentChatIsArchived(key, false);
                                         },
                                         Qt::QueuedConnection);
                                 });
}

// Refreshes a copy and stores it, so an item already given out by data() does not change under its
// holder. An unknown key is ignored, as in the other updates below.
void RecentChatListModel::UpdateRecentChat(const ChatItemId_t& key) {
    const int row = p_Row(key);
    if (row < 0) return;
    auto item = std::make_shared<recentChatItemInfo_t>(*rows->rows[static_cast<size_t>(row)].item);
    RefreshItemFromArchive(item);
    p_Store(row, std::move(item));
    UpdateTotalUnreadCount();
}

// Several calls for one chat in the same pass cost one read of the archive.
void RecentChatListModel::UpdateRecentChatSoon(const ChatItemId_t& key) {
    p_OncePerPass(&RecentChatListModel::refreshSoon, key, &RecentChatListModel::UpdateRecentChat);
}

void RecentChatListModel::UpdateRecentChatLastMessage(const ChatItemId_t& key, const std::string& text,
                                                      int64_t timeMs) {
    const int row = p_Row(key);
    if (row < 0) return;
    const recentChatItemInfoPtr_t& current = rows->rows[static_cast<size_t>(row)].item;
    // The preview is the chat's newest message: an older one that comes later (a synchronised
    // page lists its messages newest first, a live message may have come before it) is not it.
    if (timeMs != 0 && timeMs < current->lastMessageTime) return;
    auto item = std::make_shared<recentChatItemInfo_t>(*current);
    item->latestText = text;
    // A time of 0 means "now". With 2000 on the row, 1500 was dropped above, while 2000 or later
    // is taken.
    item->lastMessageTime = timeMs != 0 ? timeMs : MessageArchiveService::NowMs();
    p_Store(row, std::move(item));
    UpdateTotalUnreadCount();
}

// Sets the unread count as of a read time and adds the incoming messages stored after it. With
// count 0, read time 1000, incoming messages at 1200 and 1500 and an own one at 1300, the row ends
// with 2 unread and lastUnreadTime 1500.
void RecentChatListModel::UpdateRecentChatUnreadCount(const ChatItemId_t& key, int count, int64_t readTimeMs) {
    const int row = p_Row(key);
    if (row < 0) return;
    auto item = std::make_shared<recentChatItemInfo_t>(*rows->rows[static_cast<size_t>(row)].item);
    // A read time of 0 means read up to the last message known to the row.
    if (readTimeMs == 0) readTimeMs = item->lastMessageTime;
    item->unreadCount = count;
    item->lastUnreadTime = readTimeMs;
    // The incoming messages after the read time, in one ranged query (strictly later: "from"
    // is inclusive). Own messages in between do not count.
    if (auto db = DatabaseService::Instance(); db && (item->type == ChatTypeSingle || RecentChatIsRoom(item->type))) {
        std::list<DatabaseService::ChatMessageVariant> later;
        // The largest time is kept as it is, since adding 1 would overflow a signed integer. The
        // check in the loop then drops a message at that very time.
        const int64_t from = readTimeMs < std::numeric_limits<int64_t>::max() ? readTimeMs + 1 : readTimeMs;
        const int64_t before = std::numeric_limits<int64_t>::max();
        const int32_t limit = std::numeric_limits<int32_t>::max();
        if (item->type == ChatTypeSingle)
            db->GetSingleChatMessages(later, RecentChatAccountName(item->uid), limit, from, before);
        else
            db->GetGroupChatMessages(later, GetAccountNameWithoutChatSuffix(item->uid), limit, from, before);
        int incoming = 0;
        int64_t newest = 0;
        for (const auto& message : later) {
            std::visit(
                [&](const auto& m) {
                    // Direction 1 marks an incoming message. The same lambda serves single and
                    // group messages, as both have these fields.
                    if (m.Direction != 1 || m.UTCTime <= readTimeMs) return;
                    ++incoming;
                    newest = std::max<int64_t>(newest, m.UTCTime);
                },
                message);
        }
        if (incoming > 0) {
            item->unreadCount += incoming;
            item->lastUnreadTime = newest;
        }
    }
    p_Store(row, std::move(item));
    UpdateTotalUnreadCount();
}

void RecentChatListModel::IncrementUnreadCount(const ChatItemId_t& key, int64_t timeMs) {
    const int row = p_Row(key);
    if (row < 0) return;
    const recentChatItemInfoPtr_t& current = rows->rows[static_cast<size_t>(row)].item;
    // Messages up to lastUnreadTime are already accounted for. If UpdateRecentChatUnreadCount
    // counted the one at 1500 from the archive, its live notice with the same time adds nothing.
    if (timeMs <= current->lastUnreadTime) return;
    auto item = std::make_shared<recentChatItemInfo_t>(*current);
    item->unreadCount += 1;
    item->lastUnreadTime = timeMs;
    // In a flood the count rises with each message, but the row is announced once per pass.
    p_StoreAnnouncedSoon(row, std::move(item));
    UpdateTotalUnreadCount();
}

// The total is not updated, because it sums unread counts only.
void RecentChatListModel::UpdateRecentChatUnreadMentionCount(const ChatItemId_t& key, int count) {
    const int row = p_Row(key);
    if (row < 0) return;
    auto item = std::make_shared<recentChatItemInfo_t>(*rows->rows[static_cast<size_t>(row)].item);
    item->unreadMentionCount = count;
    p_Store(row, std::move(item));
}

void RecentChatListModel::IncrementUnreadMentionCount(const ChatItemId_t& key) {
    const int row = p_Row(key);
    if (row < 0) return;
    auto item = std::make_shared<recentChatItemInfo_t>(*rows->rows[static_cast<size_t>(row)].item);
    item->unreadMentionCount += 1;
    p_Store(row, std::move(item));
}

void RecentChatListModel::UpdateRecentChatIsArchived(const ChatItemId_t& key, bool archived) {
    const int row = p_Row(key);
    if (row < 0) return;
    // The archive repeats "listed" for every message it stores: only a change is announced, as
    // each announcement rebuilds the row's widget.
    bool& flag = rows->rows[static_cast<size_t>(row)].item->isArchived;
    if (flag == archived) return;
    // Written into the shared item itself, so pointers given out earlier see the new flag too.
    flag = archived;
    emit dataChanged(index(row, 0), index(row, 0), {});
}

bool RecentChatListModel::IsRecentChatArchived(const ChatItemId_t& key) const {
    const int row = p_Row(key);
    return row >= 0 && rows->rows[static_cast<size_t>(row)].item->isArchived;
}

recentChatItemInfoPtr_t RecentChatListModel::GetRecentChatItem(const ChatItemId_t& key) const {
    const int row = p_Row(key);
    return row < 0 ? recentChatItemInfoPtr_t() : rows->rows[static_cast<size_t>(row)].item;
}

// A chat whose type lies between ChatTypeSingle and ChatTypeVisit keeps its row, and its archived
// flag follows the archive; other types lose the row. The test goes by the numeric order of the
// enum, so the place of a new type there decides how it is closed.
void RecentChatListModel::CloseRecentChat(const ChatItemId_t& key) {
    const int row = p_Row(key);
    if (row >= 0) {
        const recentChatItemInfoPtr_t current = rows->rows[static_cast<size_t>(row)].item;
        const int type = current->type;
        if (type >= ChatTypeSingle && type <= ChatTypeVisit) {
            auto item = std::make_shared<recentChatItemInfo_t>(*current);
            if (type != ChatTypeInCall) {
                if (auto archive = MessageArchiveService::Instance()) {
                    const std::string name = RecentChatArchiveName(*current);
                    archive->RemoveRecentChat(name);
                    // The archive sends no word of the move: the row follows what it now holds.
                    item->isArchived = !archive->IsInRecentChats(name);
                }
            }
            // The refresh leaves isArchived alone, so the flag set above survives it.
            RefreshItemFromArchive(item);
            p_Store(row, std::move(item));
        } else {
            beginRemoveRows(QModelIndex(), row, row);
            rows->rows.erase(rows->rows.begin() + row);
            endRemoveRows();
            return;
        }
    }
    UpdateTotalUnreadCount();
}

// Removes the row first and then has the archive delete the chat's messages. An in-call or new
// message chat loses only its row.
void RecentChatListModel::DeleteRecentChat(const ChatItemId_t& key) {
    const int row = p_Row(key);
    if (row >= 0) {
        // Holds the item beyond the erase, as its type and uid are still needed to delete the
        // messages.
        const recentChatItemInfoPtr_t item = rows->rows[static_cast<size_t>(row)].item;
        beginRemoveRows(QModelIndex(), row, row);
        rows->rows.erase(rows->rows.begin() + row);
        endRemoveRows();
        if (auto archive = MessageArchiveService::Instance()) {
            if (item->type == ChatTypeSingle)
                archive->DeleteSingleChatMessages(RecentChatAccountName(item->uid), nullptr, nullptr);
            else if (RecentChatIsRoom(item->type))
                archive->DeleteMUCMessages(GroupChatRoomJid(GetAccountNameWithoutChatSuffix(item->uid)),
                                           GetAccountNameWithoutChatSuffix(item->uid), nullptr, nullptr);
        }
    }
    UpdateTotalUnreadCount();
}

int RecentChatListModel::TotalUnreadCount() const {
    // Summed in 64 bits and capped: two rows of 2,000,000,000 give 2,147,483,647 and not a
    // negative number. Archived rows count as well.
    int64_t total = 0;
    for (const Rows::Row& row : rows->rows) total += row.item->unreadCount;
    return static_cast<int>(std::min<int64_t>(total, std::numeric_limits<int>::max()));
}

void RecentChatListModel::UpdateTotalUnreadCount() {
    // Without a main window there is nowhere to show the count, and the rows do not depend on it.
    ZumiMainWindow* window = ZumiMainWindow::Current();
    if (!window) return;
    emit window->SetSideBarNotificationCount(SidebarItemType::Chats, TotalUnreadCount());
    window->ShowSidebarItem(SidebarItemType::Chats);
}

// Builds the preview as an optional sender prefix followed by the text or a word for the
// attachment. An own image gives "Me: Image" before translation, and an incoming single message
// "hi" stays "hi". Line breaks in the body are kept.
std::string BuildLastMessagePreview(const ResultChatMessage& message) {
    std::string prefix;
    const std::string me = RecentChatTr("Me", "Me").toStdString() + ": ";
    // In a room the own messages are recognised by the sender's name, in a single chat by the
    // direction. A room sender without a known name gets no prefix.
    if (message.IsGroupChat == 1) {
        const std::string own = RecentChatAccountName(UID::myself());
        // A room names its senders by their escaped address node ("\\40" for an e-mail
        // account's "@"); the account names here are not escaped.
        const std::string sender = UnescapeJidNode(message.SenderZumiId);
        if (!own.empty() && zdb::ChatKey(sender) == zdb::ChatKey(own)) {
            prefix = me;
        } else if (!sender.empty()) {
            const std::string name = GetContactName(sender);
            if (!name.empty()) prefix = name + ": ";
        }
    } else if (message.Direction != 1) {
        prefix = me;
    }
    if (std::holds_alternative<ArchivedFile>(message.Content))
        return prefix + RecentChatTr("File", "chat file").toStdString();
    if (std::holds_alternative<ArchivedImage>(message.Content))
        return prefix + RecentChatTr("Image", "chat image").toStdString();
    return prefix + message.Body;
}

// The name is worked out on every call and not stored in the item, so p_ApplyReload compares it
// separately from the fields.
std::string GetRecentChatDisplayName(const recentChatItemInfo_t& item) {
    switch (item.type) {
    case ChatTypeNewMessage:
        return RecentChatTr("New message", "").toStdString();
    case ChatTypeSingle:
        return GetUserDisplayName(RecentChatAccountName(item.uid), IsMyUID(item.uid), "");
    case ChatTypeGroup:
    case ChatTypeVisit:
        // Room names come from the pane through its hook; until that is set, a room has an empty
        // name.
        if (const auto& name = GetRecentChatPaneHooks().roomDisplayName) return name(item.uid);
        return std::string();
    case ChatTypeInCall:
        return RecentChatTr("In Call Chat", "").toStdString();
    default:
        return std::string();
    }
}
