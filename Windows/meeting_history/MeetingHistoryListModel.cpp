/*
 * Keeps the call list as flat rows in a container that is ordered by position and also unique by
 * the first record's id, and filters those rows for the search. SetRecords rebuilds the rows from
 * a reading and then feeds liveRecords back through AddRecord, which merges them into the new
 * rows. A row travels to views and proxy as a shared pointer in the display value, and
 * MeetingHistoryGroupOf takes it out again. Code that edits a group in place must keep its first
 * record's id, because the unique index is sorted by it.
 */
#include "Windows/meeting_history/MeetingHistoryListModel.h"

#include <algorithm>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/MeetingHistory/ZumiMeetingRecord.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"

std::shared_ptr<ZumiMeetingRecord> MeetingHistoryRecordGroup::GetFirstRecord() const {
    return records.empty() ? nullptr : records.front();
}

uint64_t MeetingHistoryRecordGroup::Key() const {
    const auto first = GetFirstRecord();
    // An empty group gives 0, the same key as a first record whose id is 0.
    return first ? static_cast<uint64_t>(first->GetId()) : 0;
}

meetingHistoryRecordGroupPtr_t MeetingHistoryGroupOf(const QModelIndex& index) {
    if (!index.isValid()) return nullptr;
    // Works for indexes of the list and of the proxy, as the proxy passes the display value on. A
    // value of another type gives null.
    const QVariant value = index.data(Qt::DisplayRole);
    return value.canConvert<meetingHistoryRecordGroupPtr_t>() ? value.value<meetingHistoryRecordGroupPtr_t>() : nullptr;
}

CMeetingHistoryListModel::CMeetingHistoryListModel(QObject* parent) : QAbstractItemModel(parent) {
    qRegisterMetaType<meetingHistoryRecordGroupPtr_t>("meetingHistoryRecordGroupPtr_t");
    // The static runs the registration once per process, since Qt refuses a second converter for
    // the same pair of types. A null or empty group reads as empty text.
    static const bool converts = QMetaType::registerConverter<meetingHistoryRecordGroupPtr_t, QString>(
        [](const meetingHistoryRecordGroupPtr_t& group) {
            const auto first = group ? group->GetFirstRecord() : nullptr;
            return first ? QString::fromStdString(first->GetTitle()) : QString();
        });
    (void)converts;
}

int CMeetingHistoryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}
int CMeetingHistoryListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }
QModelIndex CMeetingHistoryListModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || column != 0 || row >= rowCount()) return QModelIndex();
    return createIndex(row, column);
}
QModelIndex CMeetingHistoryListModel::parent(const QModelIndex&) const { return QModelIndex(); }

// The group goes out as the display value (read as text it is the row's title) and under the
// user role; the other roles have values of their own types, which a group is not.
QVariant CMeetingHistoryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return QVariant();
    if (role != Qt::DisplayRole && role != Qt::UserRole) return QVariant();
    // The variant shares the group with the model instead of copying its records, so a reader also
    // sees later changes to it.
    return QVariant::fromValue(rows[static_cast<size_t>(index.row())]);
}

bool CMeetingHistoryListModel::removeRows(int row, int count, const QModelIndex& parent) {
    // With 5 rows, row 3 and count 2 end at row 4 and pass; count 3 would end at row 5, and the
    // whole request is refused.
    if (parent.isValid() || count <= 0 || row < 0 || row >= rowCount() || row + count - 1 >= rowCount()) return false;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    // The records leave liveRecords too, or the next SetRecords would bring the removed rows back.
    // This has to precede the erase, as it reads the groups.
    for (int i = row; i < row + count; ++i)
        for (const auto& record : rows[static_cast<size_t>(i)]->records) std::erase(liveRecords, record);
    rows.erase(rows.begin() + row, rows.begin() + row + count);
    endRemoveRows();
    return true;
}

bool CMeetingHistoryListModel::PushFront(Rows& target, const meetingHistoryRecordGroupPtr_t& group) {
    // The second value is false when a row of that key exists; the group is not inserted then.
    return target.push_front(group).second;
}

void CMeetingHistoryListModel::SetRecords(const std::vector<std::shared_ptr<ZumiMeetingRecord>>& records) {
    if (records.empty()) return;
    if (!rows.empty()) {
        beginRemoveRows(QModelIndex(), 0, rowCount() - 1);
        rows.clear();
        endRemoveRows();
    }
    // The rows are gathered aside because beginInsertRows needs their final count before the model
    // changes.
    Rows fresh;
    // Walks from oldest to newest, putting each new row at the front. Given B3, A2, A1 with A and
    // B as group keys, A1 makes a row, A2 joins it and B3 goes in front, leaving B3 above the pair
    // A1, A2. Skipped records do not separate their neighbours.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const auto& record = *it;
        if (!record || record->GetTitle().empty()) continue;
        if (!fresh.empty() && fresh[0]->GetFirstRecord()->GetGroupMeetingId() == record->GetGroupMeetingId()) {
            fresh[0]->records.push_back(record);  // the key (first record) stays
            continue;
        }
        auto group = std::make_shared<MeetingHistoryRecordGroup>();
        group->records.push_back(record);
        PushFront(fresh, group);
    }
    if (!fresh.empty()) {
        beginInsertRows(QModelIndex(), 0, static_cast<int>(fresh.size()) - 1);
        // The old rows are gone by now, so the swap sets the complete list in one step between the
        // two announcements.
        rows.swap(fresh);
        endInsertRows();
    }
    // Records that came as they happened stay: the reading may have been done before their
    // newest events were written. They come after it, in the order they came.
    const std::vector<std::shared_ptr<ZumiMeetingRecord>> live = liveRecords;
    // The walk uses a copy because AddRecord can append to liveRecords. These records are in it
    // already, so its order stays.
    for (const auto& record : live) AddRecord(record);
}

void CMeetingHistoryListModel::AddRecord(const std::shared_ptr<ZumiMeetingRecord>& record) {
    if (!record || record->GetTitle().empty()) return;
    // Compared by pointer, so repeated events for one object add it once.
    if (std::find(liveRecords.begin(), liveRecords.end(), record) == liveRecords.end()) liveRecords.push_back(record);
    const std::string key = record->GetGroupMeetingId();
    const int64_t id = record->GetId();
    // Looks first for a row that already holds the record. An id of 0 identifies nothing, so such
    // a record is matched by pointer only.
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& group = rows[i];
        // The record itself, or the copy of it read from the database: the live one takes
        // the copy's place, so that its later events show.
        auto found = std::find_if(group->records.begin(), group->records.end(),
                                  [&](const auto& r) { return r == record || (id != 0 && r->GetId() == id); });
        if (found == group->records.end()) continue;
        *found = record;
        const QModelIndex at = index(static_cast<int>(i), 0);
        // Its participants changed: it leaves its group (never the group's first record,
        // whose key the group carries).
        if (group->records.size() == 1 || group->GetFirstRecord()->GetGroupMeetingId() == key ||
            found == group->records.begin()) {
            emit dataChanged(at, at);
            return;
        }
        // The group has at least two records here and loses one behind the first, so the row stays
        // and its key is unchanged. The record then continues below like a new one.
        group->records.erase(found);
        emit dataChanged(at, at);
        break;
    }
    // Only the top row may take the record, which keeps a row to consecutive calls: with B on top
    // and A below, another A gets a row of its own.
    if (!rows.empty() && rows[0]->GetFirstRecord()->GetGroupMeetingId() == key) {
        rows[0]->records.push_back(record);
        emit dataChanged(index(0, 0), index(0, 0));
        return;
    }
    auto group = std::make_shared<MeetingHistoryRecordGroup>();
    group->records.push_back(record);
    // A row of that key is there already (a record the history store gave no row id, as an
    // earlier one): the record is dropped, and no row is announced that never comes.
    if (rows.get<ByKey>().count(group->Key()) != 0) return;
    beginInsertRows(QModelIndex(), 0, 0);
    PushFront(rows, group);
    endInsertRows();
}

CMeetingHistorySortFilterModel::CMeetingHistorySortFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {}

void CMeetingHistorySortFilterModel::SetFilterText(const std::string& text) {
    filterText = text;
    invalidateFilter();
}

bool CMeetingHistorySortFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (!sourceModel()) return false;
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    const auto group = MeetingHistoryGroupOf(index);
    if (!group || !group->GetFirstRecord()) return false;
    const QString filter = QString::fromStdString(filterText);
    // An empty filter is contained in any text, so it passes each row whose first record has a
    // participant of kind 0 or 1.
    auto contains = [&filter](const std::string& text) {
        return QString::fromStdString(text).contains(filter, Qt::CaseInsensitive);
    };
    const UID self = UID::myself();
    // Only the first record's participants are searched, even when the row holds more records.
    // Kind 0 matches by id or display name, kind 1 by id alone, and other kinds do not match.
    for (const auto& [id, entry] : group->GetFirstRecord()->GetAllParticipants()) {
        if (entry.first == 0) {
            if (contains(id)) return true;
            // Both ids go through UIDBare before they are compared; with a null own id no
            // participant counts as oneself.
            const bool isSelf = !self.IsNull() && UIDBare(id, GetDefaultUserDomain()) == UIDBare(self);
            if (contains(GetUserDisplayName(id, isSelf, ""))) return true;
        } else if (entry.first == 1) {
            if (contains(id)) return true;
        }
    }
    return false;
}

bool CMeetingHistorySortFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // Source positions decide, so an ascending sort keeps the order of the list model.
    return left.row() < right.row();
}

QModelIndex CMeetingHistorySortFilterModel::FindRecordIndex(uint64_t recordId) const {
    // Walks the proxy's own rows, so a row hidden by the filter is not found and the result is an
    // index of the proxy, not of the list. Each record of a group is compared, not only the one
    // that gives the key.
    for (int i = 0; i < rowCount(); ++i) {
        const QModelIndex proxyIndex = index(i, 0);
        const auto group = MeetingHistoryGroupOf(proxyIndex);
        if (!group) continue;
        for (const auto& record : group->records)
            if (record && static_cast<uint64_t>(record->GetId()) == recordId) return proxyIndex;
    }
    return QModelIndex();
}
