/*
 * Holds the rows of one conversation in display order and turns messages into rows. A message
 * passes p_Accept, which updates the row it repeats, refuses it or puts it into a plan;
 * p_FlushPlan then inserts the plan with its day separators, run flags and marker lines, so that
 * views see finished rows. One container, m_rows, serves lookups by position, key, message id and
 * second, while flashes, reactions and pins sit in maps keyed by message id. During a batch,
 * changes to existing rows are only recorded and are announced by the flush. The typing row is
 * kept apart from this path: new rows go in front of it when it stands last.
 */
#include "Windows/Chat/chat_display/ChatMessageListModel.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <algorithm>
#include <chrono>
#include <limits>

#include "Tools/Debug/zumiLog.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"

namespace {

// A null row answers false, so callers may pass p_RowAt of a place before the first or behind the
// last row. System notices are message rows but stay out of runs, and so end the run above them.
bool ChatModelRunKind(const ChatItemData* row) {
    if (!row) return false;
    const int type = row->Type();
    return IsMessageItemType(type) && type != kChatItemSystem;
}

// The order of the two times does not matter. The limit is one millisecond short of two minutes:
// messages 119999 ms apart still join, at 120000 ms a new run begins.
bool ChatModelWithinTwoMinutes(const QDateTime& a, const QDateTime& b) {
    return std::llabs(a.msecsTo(b)) <= 119999;
}

// Two neighbouring rows belong to one run of a sender.
bool ChatModelJoins(const ChatItemData* earlier, const ChatItemData* later) {
    if (!ChatModelRunKind(earlier) || !ChatModelRunKind(later)) return false;
    const auto* a = static_cast<const ChatMessageData*>(dynamic_cast<const ChatMessageData*>(earlier));
    const auto* b = static_cast<const ChatMessageData*>(dynamic_cast<const ChatMessageData*>(later));
    // A priority message on either side keeps the two apart, so it stands as a run of its own even
    // amid other messages of its sender.
    return a && b && a->sender.id() == b->sender.id() && !a->bPriority && !b->bPriority &&
           ChatModelWithinTwoMinutes(a->time, b->time);
}

// A null identity on either side answers false: while the user's own identity is unknown, rows are
// built as remote ones and p_SetDeliveryState leaves them alone. A differing id can still be the
// user's own, through IsSameUser.
bool ChatModelIsOwn(const UIDBare& sender) {
    const UIDBare self = GetMyUIDBare();
    return !self.IsNull() && !sender.IsNull() && (sender.id() == self.id() || sender.IsSameUser(self));
}

// Cuts the milliseconds off, so it compares buckets and not distances: 10:00:00.100 and
// 10:00:00.900 share a second, 10:00:00.999 and 10:00:01.000 do not.
qint64 ChatModelSecond(const QDateTime& time) { return time.toMSecsSinceEpoch() / 1000; }

// The local day of a time. Each conversion to local time has the C library look at the zone
// afresh (a file status call, and the zone's rules on each change), and a flood asks for the
// days of thousands of times a second, nearly all of one day: the last day's bounds answer
// those. They are taken afresh after a second, so a change of the machine's zone shows soon.
QDate ChatModelLocalDate(const QDateTime& time) {
    // A time already in local form carries its date, so neither the kept day nor a zone conversion
    // is needed.
    if (time.timeSpec() == Qt::LocalTime) return time.date();
    struct known_day {
        QDate day;
        qint64 from = 0, to = 0;  // UTC milliseconds, [from, to)
        std::chrono::steady_clock::time_point taken;
    };
    // Each thread keeps its own day, so the lookup needs no lock.
    thread_local known_day known;
    const qint64 ms = time.toMSecsSinceEpoch();
    const auto now = std::chrono::steady_clock::now();
    if (known.day.isValid() && ms >= known.from && ms < known.to && now - known.taken < std::chrono::seconds(1))
        return known.day;
    const QDate day = time.toLocalTime().date();
    // Both bounds are calendar midnights, not one midnight plus 86400000 ms, so a day of 23 or 25
    // hours at a clock change gets its real length. The upper bound belongs to the next day.
    const qint64 from = QDateTime(day, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
    const qint64 to = QDateTime(day.addDays(1), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
    // A zone whose day does not hold the time it came from (no midnight that day) is not kept.
    if (from <= ms && ms < to) known = {day, from, to, now};
    return day;
}

}  // namespace

// A message accepted for insertion, waiting for its batch to be placed.
struct ChatMessageListModel::PlannedRow {
    // The gap is a row number in the model as it stood when the message was accepted: the row goes
    // in front of the row with that number. Several planned rows may share a gap, and p_FlushPlan
    // adds the shift that earlier insertions cause. A pending row joins m_pendingAcks once it is
    // placed.
    std::shared_ptr<ChatMessageData> row;
    int gap = 0;
    size_t sequence = 0;
    bool pending = false;
};

ChatMessageListModel::ChatMessageListModel(QObject* parent) : QAbstractItemModel(parent) {
    // The types must be known to Qt's meta system before a signal carries them through a queued
    // connection; the role list of dataChanged is such an argument.
    RegisterChatItemMetaTypes();
    qRegisterMetaType<QVector<int>>("QVector<int>");
    qRegisterMetaType<pinnedMessage>("pinnedMessage");
    m_clock = [] { return GetSynchronizedUtcNow(); };
    // The timer is set up here but not started: UpdateRemoteChatState starts it when someone
    // composes, and p_OnChatStateTimer stops it when nobody does any more.
    m_chatStateTimer.setInterval(1000);
    connect(&m_chatStateTimer, &QTimer::timeout, this, [this] { p_OnChatStateTimer(); });
    p_ResetMarkers();
}

ChatMessageListModel::~ChatMessageListModel() = default;

// Makes an index for the numbers given without looking whether the row exists. The index holds no
// row pointer, so data and setData look the row up again by number through p_RowAt.
QModelIndex ChatMessageListModel::index(int row, int column, const QModelIndex& /*parent*/) const {
    return createIndex(row, column);
}

QModelIndex ChatMessageListModel::parent(const QModelIndex& /*child*/) const { return QModelIndex(); }

int ChatMessageListModel::rowCount(const QModelIndex& parent) const {
    // A list: valid parents have no children (the model tester asks).
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ChatMessageListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

// Null for a row outside the model is part of the contract: the run, marker and typing code asks
// for the row before the first and behind the last without checking. The shared pointer keeps the
// row alive for the caller even if the model drops it meanwhile.
std::shared_ptr<ChatItemData> ChatMessageListModel::p_RowAt(int row) const {
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) return nullptr;
    return m_rows.get<ChatRowsIndex::ByPosition>()[static_cast<size_t>(row)];
}

QVariant ChatMessageListModel::data(const QModelIndex& index, int role) const {
    if (index.row() < 0 || index.column() < 0 || !index.model()) return QVariant();
    const auto row = p_RowAt(index.row());
    if (!row) return QVariant();
    const int type = row->Type();
    // Stays null for separators and the typing row, so the roles that need a message id can test
    // this one pointer.
    const auto* message = IsMessageItemType(type) ? dynamic_cast<const ChatMessageData*>(row.get()) : nullptr;
    switch (role) {
        case kChatRoleKind:
            return QVariant::fromValue(static_cast<ChatItemType>(type));
        // The variant holds a pointer to the row's concrete class, and a reader must ask for
        // exactly that type, since a QVariant does not convert a shared pointer to its base by
        // itself. A new row kind needs a case here or its readers get an empty variant.
        case kChatRoleRow:
            switch (type) {
                case kChatItemOwnText: return QVariant::fromValue(std::static_pointer_cast<MessageFromSelfData>(row));
                case kChatItemRemoteText: return QVariant::fromValue(std::static_pointer_cast<MessageFromRemoteData>(row));
                case kChatItemSystem: return QVariant::fromValue(std::static_pointer_cast<SystemMessageData>(row));
                case kChatItemOwnImage: return QVariant::fromValue(std::static_pointer_cast<ImageMessageFromSelfData>(row));
                case kChatItemRemoteImage:
                    return QVariant::fromValue(std::static_pointer_cast<ImageMessageFromRemoteData>(row));
                case kChatItemOwnFile: return QVariant::fromValue(std::static_pointer_cast<FileMessageFromSelfData>(row));
                case kChatItemRemoteFile:
                    return QVariant::fromValue(std::static_pointer_cast<FileMessageFromRemoteData>(row));
                case kChatItemDate: return QVariant::fromValue(std::static_pointer_cast<MessageDateData>(row));
                case kChatItemTyping: return QVariant::fromValue(std::static_pointer_cast<ChatStateData>(row));
                default: return QVariant();
            }
        // Gives the common base pointer, for readers that handle text, images, files and notices
        // alike.
        case kChatRoleMessage:
            if (type == kChatItemDate || type == kChatItemTyping) return QVariant();
            return QVariant::fromValue(std::dynamic_pointer_cast<ChatMessageData>(row));
        // A message without an id has no place in the map and reads 0.0, the same as one that is
        // not flashing.
        case kChatRoleFlash: {
            if (!message || message->msgId.empty()) return 0.0;
            const auto found = m_flashLevels.find(message->msgId);
            return found == m_flashLevels.end() ? 0.0 : found->second;
        }
        // The sum over all emoji: counts of 3 and 2 give 5. A message with no entry gives an empty
        // variant instead of 0, so a reader can tell the two apart.
        case kChatRoleReactions: {
            if (!message) return QVariant();
            const auto found = m_reactions.find(message->msgId);
            if (found == m_reactions.end()) return QVariant();
            int total = 0;
            for (const auto& [emoji, count] : found->second.counts) total += count;
            return total;
        }
        case kChatRolePinned: {
            if (!message || message->msgId.empty()) return false;
            const auto found = m_pins.find(message->msgId);
            if (found == m_pins.end()) return false;
            // Another sender's message under the same id is not the pinned one.
            const std::string& pinSender = found->second.msgSender;
            // The sender is compared only when both sides name one; a pin without a sender, or a
            // row whose sender has no jid, is matched by the message id alone.
            return pinSender.empty() || !message->sender.jid() || message->sender.account_name() == pinSender;
        }
        default:
            return QVariant();
    }
}

// The flash level is the only thing written through this road; other roles go to the base class.
// False comes back for separators, the typing row and messages without an id, which have no key to
// store a level under.
bool ChatMessageListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (index.row() < 0 || index.column() < 0 || !index.model()) return false;
    if (role != kChatRoleFlash) return QAbstractItemModel::setData(index, value, role);
    const auto row = p_RowAt(index.row());
    if (!row || !IsMessageItemType(row->Type())) return false;
    const auto* message = dynamic_cast<const ChatMessageData*>(row.get());
    if (!message || message->msgId.empty()) return false;
    // Stored under the message id and not the row number, so the level stays with its message when
    // rows are inserted above it during the fade.
    m_flashLevels[message->msgId] = value.toDouble();
    // The role is named so that a listener can tell a step of the flash from a change to the row's
    // content, which is announced with an empty role list, meaning that anything may have changed.
    emit dataChanged(index, index, {kChatRoleFlash});
    return true;
}

bool ChatMessageListModel::removeRows(int row, int count, const QModelIndex& /*parent*/) {
    const int rows = rowCount();
    // A range that reaches past the end is refused whole, not shortened. With 5 rows, row 3 and
    // count 2 ends at row 4 and passes; count 3 would end at row 5 and removes nothing.
    if (count <= 0 || row < 0 || row >= rows || row + count - 1 >= rows) return false;
    p_RemoveRange(row, row + count - 1);
    return true;
}

// Both ends are included and must already be valid rows. The ids are gathered before the rows are
// erased, because afterwards there is nothing left to read them from.
void ChatMessageListModel::p_RemoveRange(int first, int last) {
    std::vector<std::string> ids;
    auto& byPosition = m_rows.get<ChatRowsIndex::ByPosition>();
    for (int i = first; i <= last; ++i) {
        const auto& row = byPosition[static_cast<size_t>(i)];
        if (IsMessageItemType(row->Type()) && !row->key.id.empty()) ids.push_back(row->key.id);
    }
    beginRemoveRows(QModelIndex(), first, last);
    byPosition.erase(byPosition.begin() + first, byPosition.begin() + last + 1);
    endRemoveRows();
    // Per-message state lives only as long as a loaded row shows it.
    const auto& byId = m_rows.get<ChatRowsIndex::ById>();
    for (const auto& id : ids) {
        // Two senders may use the same message id. While a row of the other one is still loaded,
        // the flash level and reactions under that id must stay.
        if (byId.count(id) > 0) continue;
        m_flashLevels.erase(id);
        m_reactions.erase(id);
    }
}

// ---- Placement ----

bool ChatMessageListModel::p_FindInsertPosition(int lo, int hi, int& position, const QDateTime& time,
                                                int64_t order) const {
    // Works out the local day once and hands it on, so the search and its nested calls do not
    // convert the same time again at each separator.
    return p_FindInsertPosition(lo, hi, position, time, ChatModelLocalDate(time), order);
}

// A binary search over rows lo to hi. It writes the row to insert before into position and returns
// whether it met a message of exactly this time. When lo is above hi, position keeps the caller's
// value. With messages at 10:00, 10:05, 10:05 and 10:10, a live one at 10:05 (order 0) moves past
// rows 1 and 2, stops at row 3 and gets position 3.
bool ChatMessageListModel::p_FindInsertPosition(int lo, int hi, int& position, const QDateTime& time,
                                                const QDate& day, int64_t order) const {
    const auto& byPosition = m_rows.get<ChatRowsIndex::ByPosition>();
    bool sameTime = false;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const ChatItemData* row = byPosition[static_cast<size_t>(mid)].get();
        const int type = row->Type();
        if (IsMessageItemType(type)) {
            const auto& message = static_cast<const ChatMessageData&>(*row);
            // Messages of one time (the archive stamps whole seconds) stand in their stored
            // order; one without it (live) comes after those already shown, as it arrived.
            if (time < message.time ||
                (time == message.time && order != 0 && (message.order == 0 || order < message.order))) {
                // An equal time with a smaller order also counts as met. Between two messages of
                // the same time with orders 5 and 9, order 7 goes behind the first and takes the
                // place of the second.
                sameTime = sameTime || time == message.time;
                position = mid;
                hi = mid - 1;
            } else if (time == message.time) {
                sameTime = true;
                position = mid + 1;
                lo = mid + 1;
            } else {
                position = mid + 1;
                lo = mid + 1;
            }
        } else if (type == kChatItemDate) {
            // Only a separator of a later day pushes the message up. One of the same day sends it
            // down, so that the message lands under the heading of its day.
            if (ChatModelLocalDate(static_cast<const MessageDateData&>(*row).time) > day) {
                position = mid;
                hi = mid - 1;
            } else {
                position = mid + 1;
                lo = mid + 1;
            }
        } else if (type == kChatItemTyping) {
            // The typing row has no time to compare with, so it cannot say which half to drop. The
            // part behind it wins only if it holds a message of the same time; otherwise the part
            // before it decides. With a message at 10:00 in row 0 and the typing row in row 1, a
            // message of 10:05 gets position 1, in front of the typing row.
            int after = mid + 1;
            if (p_FindInsertPosition(mid + 1, hi, after, time, day, order)) {
                position = after;
                return true;
            }
            int before = mid;
            const bool found = p_FindInsertPosition(lo, mid - 1, before, time, day, order);
            position = before;
            return found || sameTime;
        } else {
            // A row of no kind handled above gives no direction, so the search ends with the
            // position found so far.
            return sameTime;
        }
    }
    return sameTime;
}

bool ChatMessageListModel::p_GapOf(const QDateTime& time, int& gap) const {
    const int rows = rowCount();
    gap = kAtEnd;
    // Without rows there is nothing to search: the gap stays kAtEnd and p_GapAfterSearch settles
    // it.
    if (rows > 0) p_FindInsertPosition(0, rows - 1, gap, time);
    return p_GapAfterSearch(gap);
}

// Turns a gap at or past the end into a real row number and steps over a typing row at the end.
// With 5 rows of which row 4 is the typing row, gap 5 becomes 4; without a typing row it stays 5.
bool ChatMessageListModel::p_GapAfterSearch(int& gap) const {
    const int rows = rowCount();
    if (gap >= rows) {
        gap = rows;
        const auto last = p_RowAt(rows - 1);
        if (last && last->Type() == kChatItemTyping) gap = rows - 1;
    }
    return true;
}

// Looks the row up in the key index and projects the hit onto the position index, so no walk over
// the rows is needed. The number holds only until the next insertion or removal; -1 means the key
// is not loaded.
int ChatMessageListModel::p_RowOfKey(const ItemKey& key) const {
    const auto& byKey = m_rows.get<ChatRowsIndex::ByKey>();
    const auto found = byKey.find(key);
    if (found == byKey.end()) return -1;
    const auto& byPosition = m_rows.get<ChatRowsIndex::ByPosition>();
    return static_cast<int>(m_rows.project<ChatRowsIndex::ByPosition>(found) - byPosition.begin());
}

// The same message without an id gets a new key on each call, so the key lookup cannot recognise
// it when it comes twice. That is left to the comparison of sender, second and content in
// p_FindDuplicate and in the plan.
ItemKey ChatMessageListModel::p_MessageKey(const UIDBare& sender, const std::string& msgId) {
    if (!msgId.empty()) return ItemKey{sender, msgId};
    // A message may come without an id: each such row gets a key of its own. A control
    // character cannot occur in an XML attribute, so no id a sender writes meets these.
    return ItemKey{sender, "\x01" + std::to_string(++m_localKeys)};
}

// For separators and the typing row, which have no sender and no message id: the null sender with
// a random id keeps them apart from each other and from the messages.
ItemKey ChatMessageListModel::p_NewItemKey() const {
    static boost::uuids::random_generator generator;
    return ItemKey{UIDBare(), boost::uuids::to_string(generator())};
}

std::shared_ptr<ChatItemData> ChatMessageListModel::p_FindDuplicate(const UIDBare& sender,
                                                                    const MessageContent* content,
                                                                    const std::string& msgId,
                                                                    const QDateTime& time) const {
    if (!content) return nullptr;
    // The same content in the same second from the same sender, with equal ids or one
    // missing: a message seen through two roads (archive and live).
    const auto& bySecond = m_rows.get<ChatRowsIndex::BySecond>();
    const uint64_t senderId = sender.id();
    const qint64 second = ChatModelSecond(time);
    const auto first = [&](auto from, auto to) -> std::shared_ptr<ChatItemData> {
        for (auto it = from; it != to; ++it)
            if (IsSameContent(**it, *content)) return *it;
        return nullptr;
    };
    // The search from this second up to the start of the next covers rows with and without an id,
    // since the incoming message has none that could contradict theirs.
    if (msgId.empty()) {
        // Any id of that second: the ids sort within it, so the second is one stretch.
        return first(bySecond.lower_bound(ChatRowsIndex::SecondKey{true, senderId, second, {}}),
                     bySecond.lower_bound(ChatRowsIndex::SecondKey{true, senderId, second + 1, {}}));
    }
    // With an id, a row of the same id comes first, then rows that have none. A row with another
    // id is not considered: the same text sent twice in one second under ids "a" and "b" stays two
    // messages.
    const auto same = bySecond.equal_range(ChatRowsIndex::SecondKey{true, senderId, second, msgId});
    if (auto found = first(same.first, same.second)) return found;
    const auto idless = bySecond.equal_range(ChatRowsIndex::SecondKey{true, senderId, second, {}});
    return first(idless.first, idless.second);
}

// Chooses the row class from the content and from who sent it, fills what is special to that
// class, then the fields shared by all. Null means the content cannot be shown, and p_Accept then
// adds nothing. Run flags and marker lines depend on the neighbours and are set only when
// p_FlushPlan places the row.
std::shared_ptr<ChatMessageData> ChatMessageListModel::p_BuildRow(const UIDBare& sender,
                                                                  const MessageContent* content,
                                                                  const std::string& msgId, const QDateTime& time,
                                                                  int deliveryState, const PriorityInfo& priority,
                                                                  bool isSystem, const ItemKey& key) const {
    if (!content) return nullptr;
    const bool own = ChatModelIsOwn(sender);
    std::shared_ptr<ChatMessageData> row;
    if (isSystem) {
        auto system = std::make_shared<SystemMessageData>(key);
        const std::string* text = nullptr;
        if (const auto* plain = std::get_if<TextContent>(content)) text = &plain->text;
        if (const auto* styled = std::get_if<StyledTextContent>(content)) text = &styled->text;
        // A notice can show only text, so an image or a file marked as a system message is refused
        // here.
        if (!text) return nullptr;
        // A notice's line is plain text (as one added while the chat is open): markup made
        // for it would show as its own characters.
        system->text = *text;
        row = system;
    } else if (const auto* plain = std::get_if<TextContent>(content)) {
        // The lambda is generic because own and remote rows are different classes with the same
        // text fields; row takes the base pointer only after the derived fields are filled.
        auto fill = [&](auto made) {
            made->body = plain->text;
            made->html = ConvertToHtml(plain->text, {}, true, false);
            row = made;
        };
        own ? fill(std::make_shared<MessageFromSelfData>(key)) : fill(std::make_shared<MessageFromRemoteData>(key));
    } else if (const auto* styled = std::get_if<StyledTextContent>(content)) {
        auto fill = [&](auto made) {
            made->body = styled->text;
            made->mentions = styled->styling.mentions;
            made->replies = styled->styling.replies;
            made->html = ConvertToHtml(styled->text, styled->styling.mentions, true, false);
            row = made;
        };
        own ? fill(std::make_shared<MessageFromSelfData>(key)) : fill(std::make_shared<MessageFromRemoteData>(key));
    } else if (const auto* image = std::get_if<ImageContent>(content)) {
        if (own) {
            auto made = std::make_shared<ImageMessageFromSelfData>(key);
            // An own image with a local path is shown from that path and gets no url; the url is
            // used only when the path is empty. Own files below follow the same rule, while remote
            // rows take the url.
            if (!image->localPath.empty())
                made->sourcePath = image->localPath;
            else
                made->url = image->url;
            row = made;
        } else {
            auto made = std::make_shared<ImageMessageFromRemoteData>(key);
            made->url = image->url;
            row = made;
        }
    } else if (const auto* file = std::get_if<FileContent>(content)) {
        auto fill = [&](auto made) {
            made->fileName = file->file.fileName;
            made->fileType = file->file.fileType;
            made->fileSize = file->file.fileSize;
            made->contentState = file->file.contentState;
            row = made;
        };
        if (own) {
            auto made = std::make_shared<FileMessageFromSelfData>(key);
            if (!file->localPath.empty())
                made->sourcePath = file->localPath;
            else
                made->url = file->file.url;
            fill(made);
        } else {
            auto made = std::make_shared<FileMessageFromRemoteData>(key);
            made->url = file->file.url;
            fill(made);
        }
    } else {
        return nullptr;
    }
    // Remote rows keep their default delivery state, as the value passed in speaks only of
    // messages the user sent.
    if (own) {
        row->deliveryState = deliveryState;
        row->messageStyle.roundSide = 1;
    }
    row->messageStyle.messageType = priority.bPriority ? 1 : 0;
    row->messageStyle.styleExtra = 0;
    row->sender = sender;
    row->time = time;
    row->msgId = msgId;
    row->bPriority = priority.bPriority;
    row->alertInterval = priority.alertInterval;
    row->alertExpireTime = priority.alertExpireTime;
    return row;
}

// Decides a message before anything changes: a duplicate updates the row it repeats, a
// refused or unknown one leaves no trace, an accepted one joins the plan.
bool ChatMessageListModel::p_Accept(const UIDBare& sender, const MessageContent* content, const std::string& msgId,
                                    const QDateTime& time, int deliveryState, const PriorityInfo& priority,
                                    bool isSystem, int gap, std::shared_ptr<ChatItemData>& result, int64_t order) {
    // Cleared first, so that a refusal without a matching row leaves the caller with null and not
    // with a row from an earlier call. On return, false with a row means that row was repeated;
    // true means a new row was planned.
    result.reset();
    const bool append = gap == kAtEnd;
    const ItemKey key = p_MessageKey(sender, msgId);
    const auto& byKey = m_rows.get<ChatRowsIndex::ByKey>();
    // A known key ends the matter either way. The row is updated only if content and time agree as
    // well; the same id with other content is refused and leaves the loaded row as it was. An
    // append does not update, it is just refused.
    if (const auto found = byKey.find(key); found != byKey.end()) {
        if (!append && content && IsSameContent(**found, *content) && IsCloseInTime(**found, time)) {
            p_SetDeliveryState(std::dynamic_pointer_cast<ChatMessageData>(*found), deliveryState);
            result = *found;
        }
        return false;
    }
    // Against the rows planned before in the same batch.
    if (const auto same = m_planKeys.find(key); same != m_planKeys.end()) {
        const auto& planned = m_plan[same->second];
        if (append || !content || !IsSameContent(*planned.row, *content) || !IsCloseInTime(*planned.row, time))
            return false;
        // The state is set directly and without a signal: this row is still only in the plan, and
        // no view knows it.
        if (ChatModelIsOwn(planned.row->sender)) planned.row->deliveryState = deliveryState;
        result = planned.row;
        return false;
    }
    if (!append && content) {
        const auto range = m_planSeconds.equal_range({sender.id(), ChatModelSecond(time)});
        for (auto it = range.first; it != range.second; ++it) {
            const auto& planned = m_plan[it->second];
            // Equal ids were already caught by the key above, so what remains here are pairs in
            // which at least one side has no id. Two different ids in the same second pass as two
            // messages.
            if ((msgId.empty() || planned.row->msgId.empty()) && IsSameContent(*planned.row, *content)) {
                if (ChatModelIsOwn(planned.row->sender)) planned.row->deliveryState = deliveryState;
                result = planned.row;
                return false;
            }
        }
    }
    int position = kAtEnd;
    if (!append && rowCount() > 0) p_FindInsertPosition(0, rowCount() - 1, position, time, order);
    if (!append) {
        if (auto duplicate = p_FindDuplicate(sender, content, msgId, time)) {
            p_SetDeliveryState(std::dynamic_pointer_cast<ChatMessageData>(duplicate), deliveryState);
            result = duplicate;
            return false;
        }
    }
    // Built only after every duplicate check has passed, so repeats do not pay for the HTML
    // conversion of their text.
    auto row = p_BuildRow(sender, content, msgId, time, deliveryState, priority, isSystem, key);
    if (!row) {
        zumiLog("unknown message content type", 0);
        return false;
    }
    row->order = order;
    // Nothing is inserted while a plan grows, so all gaps of a batch count rows of the same
    // unchanged model and can be compared in the sort. An append ignores the time and goes behind
    // everything but the typing row.
    if (!append) {
        gap = position;
        p_GapAfterSearch(gap);
    } else {
        gap = rowCount();
        if (const auto last = p_RowAt(gap - 1); last && last->Type() == kChatItemTyping) --gap;
    }
    PlannedRow planned;
    planned.row = row;
    planned.gap = gap;
    planned.sequence = m_plan.size();
    planned.pending = priority.bPriority && ChatModelIsOwn(sender) && !priority.keepOutOfPending;
    // Both lookups store the index the row is about to get, so they must be filled before
    // push_back makes the plan longer.
    m_planKeys.emplace(key, m_plan.size());
    m_planSeconds.emplace(std::make_pair(sender.id(), ChatModelSecond(time)), m_plan.size());
    m_plan.push_back(std::move(planned));
    result = row;
    return true;
}

void ChatMessageListModel::p_InsertRowsAt(int position, const std::vector<std::shared_ptr<ChatItemData>>& rows,
                                          const std::function<void()>& beforeAnnounced) {
    // Qt does not allow an insertion whose last row lies before its first, which an empty list
    // would produce.
    if (rows.empty()) return;
    auto& byPosition = m_rows.get<ChatRowsIndex::ByPosition>();
    beginInsertRows(QModelIndex(), position, position + static_cast<int>(rows.size()) - 1);
    byPosition.insert(byPosition.begin() + position, rows.begin(), rows.end());
    // A view lays the new rows out as soon as they are announced: they must show their
    // final look by then.
    if (beforeAnnounced) beforeAnnounced();
    endInsertRows();
}

// The run flags of the rows first..last from their neighbours, and the flags the rows around
// them lose or gain; those neighbours go into changed.
void ChatMessageListModel::p_SetRunFlags(int first, int last, std::set<int>& changed) {
    // A row opens a run if it does not join the one above and closes it if it does not join the
    // one below. For one sender at 10:00, 10:01 and 10:04, the first row opens, the second closes,
    // and the third, three minutes later, does both.
    for (int i = first; i <= last; ++i) {
        const auto row = p_RowAt(i);
        auto* message = IsMessageItemType(row->Type()) ? dynamic_cast<ChatMessageData*>(row.get()) : nullptr;
        if (!message) continue;
        const bool opens = !ChatModelJoins(p_RowAt(i - 1).get(), row.get());
        const bool closes = !ChatModelJoins(row.get(), p_RowAt(i + 1).get());
        message->showName = message->messageStyle.firstInGroup = opens;
        message->showTime = message->messageStyle.lastInGroup = closes;
    }
    // The row above the new ones can change only at its lower edge, so its opening flag is left
    // alone. It is listed as changed even if the flag comes out the same.
    if (const auto before = p_RowAt(first - 1); ChatModelRunKind(before.get())) {
        auto* message = dynamic_cast<ChatMessageData*>(before.get());
        const bool closes = !ChatModelJoins(before.get(), p_RowAt(first).get());
        message->showTime = message->messageStyle.lastInGroup = closes;
        changed.insert(first - 1);
    }
    // The mirror case: the row below can change only at its upper edge. Its number stays right
    // through the flush, since later blocks go in further down.
    if (const auto after = p_RowAt(last + 1); ChatModelRunKind(after.get())) {
        auto* message = dynamic_cast<ChatMessageData*>(after.get());
        const bool opens = !ChatModelJoins(p_RowAt(last).get(), after.get());
        message->showName = message->messageStyle.firstInGroup = opens;
        changed.insert(last + 1);
    }
}

// The marker lines of the rows first..last; a row whose line changed goes into changed.
void ChatMessageListModel::p_SetMarkers(int first, int last, std::set<int>* changed) {
    // Callers pass the row above their block, which is -1 for a block at the very top.
    for (int i = std::max(first, 0); i <= last; ++i) {
        const auto row = p_RowAt(i);
        auto* message = row && IsMessageItemType(row->Type()) ? dynamic_cast<ChatMessageData*>(row.get()) : nullptr;
        if (!message) continue;
        // Reads showTime, so the run flags of these rows must be set before this runs.
        const bool visible = p_ComputeMarkerVisible(message->sender, message->msgId, message->deliveryState,
                                                    message->showTime, message->bPriority, i);
        if (changed && visible != message->markerVisible) changed->insert(i);
        message->markerVisible = visible;
    }
}

// Places the planned rows: one insertion per run of new rows, ascending, each announced
// before it exists and with its final flags; then the changed neighbours at their final rows.
void ChatMessageListModel::p_FlushPlan() {
    // Takes the plan over and clears both lookups with it: they hold indexes into m_plan, which
    // would point at nothing or at wrong rows once the plan is emptied.
    std::vector<PlannedRow> plan;
    plan.swap(m_plan);
    m_planKeys.clear();
    m_planSeconds.clear();
    // Groups the plan by gap so that each group becomes one insertion. Within a gap the rows go by
    // time and then by stored order; the sort is stable, so rows equal in all three keep the order
    // in which they were accepted.
    std::stable_sort(plan.begin(), plan.end(), [](const PlannedRow& a, const PlannedRow& b) {
        if (a.gap != b.gap) return a.gap < b.gap;
        if (a.row->time != b.row->time) return a.row->time < b.row->time;
        return a.row->order < b.row->order;
    });

    struct Block {
        int start = 0;
        int size = 0;
    };
    std::vector<Block> blocks;
    std::set<int> changed;
    // Counts the rows inserted so far, separators included. For gaps 2 and 5 where the first run
    // has 3 rows, that run fills rows 2 to 4, offset becomes 3, and the second run starts at row
    // 8.
    int offset = 0;
    for (size_t i = 0; i < plan.size();) {
        const int gap = plan[i].gap;
        // The day before the run: the previous message or separator, past the typing row.
        QDate previousDay;
        for (int j = gap + offset - 1; j >= 0; --j) {
            const auto row = p_RowAt(j);
            const int type = row->Type();
            if (type == kChatItemTyping) continue;
            if (type == kChatItemDate)
                previousDay = ChatModelLocalDate(static_cast<const MessageDateData&>(*row).time);
            else if (IsMessageItemType(type))
                previousDay = ChatModelLocalDate(static_cast<const ChatMessageData&>(*row).time);
            break;
        }
        std::vector<std::shared_ptr<ChatItemData>> run;
        for (; i < plan.size() && plan[i].gap == gap; ++i) {
            const QDate day = ChatModelLocalDate(plan[i].row->time);
            // No valid previous day means that nothing dated stands above, so the first message of
            // a conversation gets a separator too. If the row above is of Monday and the run holds
            // one message of Monday and two of Tuesday, one separator goes in, before the first
            // Tuesday message.
            if (!previousDay.isValid() || previousDay != day) {
                auto separator = std::make_shared<MessageDateData>(p_NewItemKey());
                separator->time = QDateTime(day, QTime(0, 0), Qt::LocalTime);
                run.push_back(separator);
                previousDay = day;
            }
            run.push_back(plan[i].row);
            if (plan[i].pending) m_pendingAcks.insert(plan[i].row);
        }
        const int position = gap + offset;
        const int last = position + static_cast<int>(run.size()) - 1;
        // The flags come first because the marker lines depend on them. The markers start one row
        // above the block, as that row may just have stopped or started showing its time.
        p_InsertRowsAt(position, run, [&] {
            p_SetRunFlags(position, last, changed);
            p_SetMarkers(position - 1, last, nullptr);
        });
        blocks.push_back({position, static_cast<int>(run.size())});
        offset += static_cast<int>(run.size());
    }
    // A marker may name a row of a later block, placed after the earlier blocks were told:
    // their lines are checked again now that every row has its final place.
    if (blocks.size() > 1)
        for (const auto& block : blocks) p_SetMarkers(block.start - 1, block.start + block.size - 1, &changed);
    // Rows changed while the batch was planned, at their final rows.
    std::vector<std::shared_ptr<ChatItemData>> recorded;
    // Recorded as rows and not as numbers, because the insertions above have moved them. A row no
    // longer in the model yields -1 and is left out.
    recorded.swap(m_batchChanged);
    for (const auto& row : recorded)
        if (const int position = p_RowOfKey(row->key); position >= 0) changed.insert(position);
    p_EmitRunsChanged(changed);
}

void ChatMessageListModel::p_EmitRunsChanged(const std::set<int>& rows) {
    const int count = rowCount();
    // Joins neighbouring numbers into one signal: rows 3, 4, 5 and 9 are announced as 3 to 5 and 9
    // to 9. It relies on the set being sorted. A stretch that reaches outside the model is dropped
    // whole.
    for (auto it = rows.begin(); it != rows.end();) {
        const int first = *it;
        int last = first;
        for (++it; it != rows.end() && *it == last + 1; ++it) last = *it;
        if (first < 0 || last >= count) continue;
        emit dataChanged(index(first, 0), index(last, 0), {});
    }
}

// Takes the size of an image once it is known. An index of another model is refused first, since
// only its row number is used and could hit an unrelated row here. Sizes of zero or less are
// refused as well.
bool ChatMessageListModel::SetImageSize(const QModelIndex& index, int width, int height) {
    if (index.model() != this || width <= 0 || height <= 0) return false;
    auto* image = dynamic_cast<ImageMessageData*>(p_RowAt(index.row()).get());
    if (!image) return false;
    // The same size again counts as success but sends no signal, so repeated reports do not make
    // views lay the row out anew.
    if (image->width == width && image->height == height) return true;
    image->width = width;
    image->height = height;
    p_EmitRowChanged(index.row());
    return true;
}

// State and path change together under one signal. As with image sizes, true without a signal
// means that nothing differed, and false means the index is not a file row of this model.
bool ChatMessageListModel::SetFileState(const QModelIndex& index, int contentState, const std::string& localPath) {
    if (index.model() != this) return false;
    auto* file = dynamic_cast<FileMessageData*>(p_RowAt(index.row()).get());
    if (!file) return false;
    if (file->contentState == contentState && file->localPath == localPath) return true;
    file->contentState = contentState;
    file->localPath = localPath;
    p_EmitRowChanged(index.row());
    return true;
}

void ChatMessageListModel::p_EmitRowChanged(int row) {
    if (row < 0 || row >= rowCount()) return;
    // Row numbers taken during a batch would be stale after the flush, so the row itself is kept
    // and p_FlushPlan finds its final place.
    if (m_batch) {
        m_batchChanged.push_back(p_RowAt(row));
        return;
    }
    emit dataChanged(index(row, 0), index(row, 0), {});
}

// Only own messages that are loaded take a state; a null pointer, a remote row or one already
// removed is ignored. The marker line is worked out again before the signal because it depends on
// the delivery state, and a view that reads the row on the signal must find both up to date.
void ChatMessageListModel::p_SetDeliveryState(const std::shared_ptr<ChatMessageData>& row, int deliveryState) {
    if (!row || !ChatModelIsOwn(row->sender)) return;
    const int position = p_RowOfKey(row->key);
    if (position < 0) return;
    row->deliveryState = deliveryState;
    row->markerVisible = p_ComputeMarkerVisible(row->sender, row->msgId, deliveryState, row->showTime,
                                                row->bPriority, position);
    p_EmitRowChanged(position);
}

// ---- Public message operations ----

std::shared_ptr<ChatItemData> ChatMessageListModel::InsertOrUpdateMessage(const UIDBare& sender,
                                                                          const MessageContent* content,
                                                                          const std::string& msgId,
                                                                          const QDateTime& time, int deliveryState,
                                                                          const PriorityInfo& priority, bool isSystem) {
    // Returns the new row, the row this message repeats, or null if it was refused. The -1 asks
    // p_Accept to find the place by time. Inside a batch a new row stays in the plan until the
    // batch is flushed.
    std::shared_ptr<ChatItemData> result;
    const bool added = p_Accept(sender, content, msgId, time, deliveryState, priority, isSystem, -1, result);
    if (added && !m_batch) p_FlushPlan();
    return result;
}

void ChatMessageListModel::InsertMessages(const std::vector<MessageEntry>& entries) {
    // All entries are judged against the same rows and against each other, then placed in one
    // flush, so a page of history costs one insertion per gap and not one per message.
    m_batch = true;
    for (const auto& entry : entries) {
        std::shared_ptr<ChatItemData> ignored;
        p_Accept(entry.sender, entry.content.get(), entry.msgId, entry.time, entry.deliveryState, entry.priority,
                 entry.isSystem, -1, ignored, entry.order);
    }
    m_batch = false;
    p_FlushPlan();
}

std::shared_ptr<ChatItemData> ChatMessageListModel::AppendMessage(const UIDBare& sender,
                                                                  const MessageContent* content,
                                                                  const std::string& msgId, const QDateTime& time,
                                                                  const PriorityInfo& priority) {
    // For a message being sent: it starts in the sending state and goes to the end whatever its
    // time says. Only a key already in use refuses it, and then null is returned; equal content in
    // the same second does not, so the user can send the same text twice.
    std::shared_ptr<ChatItemData> result;
    m_batch = true;
    const bool added = p_Accept(sender, content, msgId, time, kDeliverySending, priority, false, kAtEnd, result);
    m_batch = false;
    p_FlushPlan();
    return added ? result : nullptr;
}

void ChatMessageListModel::AddSystemMessage(const UIDBare& sender, const std::string& text, const QDateTime& time,
                                            const std::string& msgId, const messageStyle_t& style) {
    const ItemKey key = p_MessageKey(sender, msgId);
    // A notice whose key is loaded is left as it is. One without an id gets a fresh key and so
    // passes this check each time.
    if (m_rows.get<ChatRowsIndex::ByKey>().count(key) > 0) return;
    auto row = std::make_shared<SystemMessageData>(key);
    row->text = text;
    row->time = time;
    row->sender = sender;
    row->msgId = msgId;
    row->messageStyle = style;
    // Behind every message but before the typing row, which stays the one and last of its kind.
    int position = rowCount();
    if (const auto last = p_RowAt(position - 1); last && last->Type() == kChatItemTyping) --position;
    // Goes in directly and not through the plan: the notice gets no day separator, and its style
    // is the one the caller gave.
    p_InsertRowsAt(position, {row});
}

bool ChatMessageListModel::HasMessage(const UIDBare& sender, const MessageContent* content, const std::string& msgId,
                                      const QDateTime& time) const {
    // A row without an id is stored under a made-up key, so it cannot be asked for here. Otherwise
    // id, content and time must all agree; a reused id with other content answers false.
    if (msgId.empty() || !content) return false;
    const auto& byKey = m_rows.get<ChatRowsIndex::ByKey>();
    const auto found = byKey.find(ItemKey{sender, msgId});
    return found != byKey.end() && IsSameContent(**found, *content) && IsCloseInTime(**found, time);
}

void ChatMessageListModel::UpdateMessageStatus(int deliveryState, const std::string& msgId) {
    const UIDBare self = GetMyUIDBare();
    // The key includes the user's own identity, so a remote message that carries the same id is
    // not touched.
    const int position = p_RowOfKey(ItemKey{self, msgId});
    if (position < 0) return;
    p_SetDeliveryState(std::dynamic_pointer_cast<ChatMessageData>(p_RowAt(position)), deliveryState);
}

// ---- Typing row ----

void ChatMessageListModel::SetClockForTesting(std::function<QDateTime()> clock) {
    // An empty function restores the default clock, so m_clock can be called without a check.
    m_clock = clock ? std::move(clock) : std::function<QDateTime()>([] { return GetSynchronizedUtcNow(); });
}

void ChatMessageListModel::UpdateRemoteChatState(const std::string& user, const int& state) {
    // A running timer is not started again, because that would begin its interval anew and
    // frequent reports could hold the check off.
    if (state == 2 && !m_chatStateTimer.isActive()) m_chatStateTimer.start();
    const int rows = rowCount();
    if (const auto last = p_RowAt(rows - 1); last && last->Type() == kChatItemTyping) {
        // One row serves all users, with an entry for each. Every report renews the time, so the
        // 30 seconds after which composing lapses count from the latest one.
        static_cast<ChatStateData&>(*last).states[user] = ChatStateEntry{state, m_clock()};
        p_EmitRowChanged(rows - 1);
        return;
    }
    auto row = std::make_shared<ChatStateData>(p_NewItemKey());
    row->states[user] = ChatStateEntry{state, m_clock()};
    p_InsertRowsAt(rows, {row});
}

void ChatMessageListModel::p_OnChatStateTimer() {
    const int rows = rowCount();
    const auto last = p_RowAt(rows - 1);
    // The typing row was removed or no longer stands last, so there is nothing to watch; the next
    // composing report starts the timer again.
    if (!last || last->Type() != kChatItemTyping) {
        m_chatStateTimer.stop();
        return;
    }
    const QDateTime now = m_clock();
    bool composing = false;
    bool changed = false;
    for (auto& [user, entry] : static_cast<ChatStateData&>(*last).states) {
        if (entry.state != 2) continue;
        // Set even for an entry that lapses in this very pass, so the timer runs one more tick,
        // finds nobody composing and stops then. An entry exactly 30000 ms old still holds; the
        // first tick beyond that turns state 2 into 1.
        composing = true;
        if (entry.time.msecsTo(now) > 30000) {
            entry.state = 1;
            entry.time = now;
            changed = true;
        }
    }
    if (changed) p_EmitRowChanged(rows - 1);
    if (!composing) m_chatStateTimer.stop();
}

void ChatMessageListModel::ClearRemoteChatState(const std::string& user) {
    const int rows = rowCount();
    const auto last = p_RowAt(rows - 1);
    if (!last || last->Type() != kChatItemTyping) return;
    // With a user only that entry goes, and the row stays even if it was the last one. An empty
    // name removes the whole row.
    if (!user.empty()) {
        static_cast<ChatStateData&>(*last).states.erase(user);
        p_EmitRowChanged(rows - 1);
        return;
    }
    p_RemoveRange(rows - 1, rows - 1);
}

// ---- Removal and queries ----

void ChatMessageListModel::RemoveMessagesUpTo(const QDateTime& time) {
    // Counts from the top and removes the stretch in one go, so views get a single removal. A
    // message of exactly the given time is counted, the first later one ends the count, and so
    // does the separator of that time's day.
    int count = 0;
    const int rows = rowCount();
    for (; count < rows; ++count) {
        const auto row = p_RowAt(count);
        const int type = row->Type();
        if (IsMessageItemType(type)) {
            const auto* message = dynamic_cast<const ChatMessageData*>(row.get());
            if (message && message->time > time) break;
        } else if (type == kChatItemDate) {
            if (static_cast<const MessageDateData&>(*row).time.date() == time.date()) break;
        }
    }
    if (count > 0) p_RemoveRange(0, count - 1);
}

void ChatMessageListModel::Clear() {
    // Skipped for an empty model, as Qt does not accept a removal from row 0 to row -1. The maps
    // are cleared even then, because they may hold entries for messages without a loaded row.
    if (rowCount() > 0) {
        beginRemoveRows(QModelIndex(), 0, rowCount() - 1);
        m_rows.clear();
        endRemoveRows();
    }
    m_flashLevels.clear();
    m_pendingAcks.clear();
    m_reactions.clear();
    p_ResetMarkers();
}

std::string ChatMessageListModel::GetSelectionText(const chatContentSelection_t& selection) const {
    const int rows = rowCount();
    if (rows == 0) return std::string();
    // An invalid index counts as row 0, and a row beyond the end as the last one, which can happen
    // if rows were removed after the selection was made.
    auto rowOf = [rows](const QModelIndex& index) {
        return std::clamp(index.isValid() ? index.row() : 0, 0, rows - 1);
    };
    int startRow = rowOf(selection.startIndex);
    int endRow = rowOf(selection.endIndex);
    int startPos = selection.startPos;
    int endPos = selection.endPos;
    // For a selection dragged upwards the positions must change places along with the rows. From
    // row 5, position 3, up to row 2, position 7, the text runs from position 7 of row 2, through
    // rows 3 and 4, to position 3 of row 5.
    if (startRow > endRow) {
        std::swap(startRow, endRow);
        std::swap(startPos, endPos);
    }
    if (startRow == endRow) return p_RowAt(startRow)->GetSelectedText(startPos, endPos);
    // What the view highlights: the first row from its position, whole rows between, the
    // last row up to its position.
    std::string text = p_RowAt(startRow)->GetSelectedText(startPos, std::numeric_limits<int>::max());
    for (int i = startRow + 1; i < endRow; ++i) text += "\n" + p_RowAt(i)->GetCopyText();
    text += "\n" + p_RowAt(endRow)->GetSelectedText(0, endPos);
    return text;
}

// Skips separators, so the result may lie below row 0; null means that no message is loaded.
// LastMessage does the same from the end, where it passes over the typing row.
std::shared_ptr<ChatMessageData> ChatMessageListModel::FirstMessage() const {
    for (const auto& row : m_rows.get<ChatRowsIndex::ByPosition>())
        if (IsMessageItemType(row->Type())) return std::dynamic_pointer_cast<ChatMessageData>(row);
    return nullptr;
}

std::shared_ptr<ChatMessageData> ChatMessageListModel::LastMessage() const {
    const auto& byPosition = m_rows.get<ChatRowsIndex::ByPosition>();
    for (auto it = byPosition.rbegin(); it != byPosition.rend(); ++it)
        if (IsMessageItemType((*it)->Type())) return std::dynamic_pointer_cast<ChatMessageData>(*it);
    return nullptr;
}

std::shared_ptr<ChatMessageData> ChatMessageListModel::MessageAt(int row) const {
    // Null both for a row outside the model and for one that is not a message, such as a
    // separator.
    return std::dynamic_pointer_cast<ChatMessageData>(p_RowAt(row));
}

// Searches by id alone, which does not tell apart two senders who use the same id. Callers that
// know the sender should use the overload below, which matches the full key.
QModelIndex ChatMessageListModel::IndexOfMessage(const std::string& msgId) const {
    const auto& byId = m_rows.get<ChatRowsIndex::ById>();
    const auto found = byId.find(msgId);
    if (found == byId.end()) return QModelIndex();
    const auto& byPosition = m_rows.get<ChatRowsIndex::ByPosition>();
    return index(static_cast<int>(m_rows.project<ChatRowsIndex::ByPosition>(found) - byPosition.begin()), 0);
}

QModelIndex ChatMessageListModel::IndexOfMessage(const UIDBare& sender, const std::string& msgId) const {
    // Without a sender the full key cannot be formed, so the search falls back to the id alone.
    if (sender.IsNull()) return IndexOfMessage(msgId);
    const int row = p_RowOfKey(ItemKey{sender, msgId});
    return row < 0 ? QModelIndex() : index(row, 0);
}
