/*
 * Holds the platforms and their visits as a two-level tree and tells views about each change. A
 * platform index has a null internal pointer, while a visit index points to the entry of its
 * platform; index, parent, rowCount and data all tell the levels apart by that. Each visit entry
 * sits both in a row vector and in a map by id, and the two must change together.
 * SetPlatformVisits merges a fetched list into this state, and the acknowledge and presence
 * setters change entries in place and emit dataChanged.
 */
#include "Windows/clinic/ClinicVisitListModel.h"

#include <algorithm>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"

namespace {

// Returns a reference, so the fallback has to be static. A visit without a member compares as the
// empty id.
const std::string& MemberId(const zumiClinicVisitWindows_t& entry) {
    static const std::string none;
    return entry.visit && entry.visit->member ? entry.visit->member->zumiid : none;
}

}  // namespace

// An empty lookup falls back to the address book; passing a function replaces it.
CClinicVisitListModel::CClinicVisitListModel(PresenceLookup presence)
    : presence_(presence ? std::move(presence) : PresenceLookup(&CClinicVisitListModel::AddressBookPresence)) {
    qRegisterMetaType<clinicVisitPtr_t>("clinicVisitPtr_t");
    qRegisterMetaType<clinicPlatformPtr_t>("clinicPlatformPtr_t");
    // A view that reads the display role as text gets the patient's or the platform's name.
    static const bool converters = [] {
        QMetaType::registerConverter<clinicVisitPtr_t, QString>([](const clinicVisitPtr_t& entry) {
            return entry && entry->visit && entry->visit->member ? QString::fromStdString(entry->visit->member->full_name)
                                                                 : QString();
        });
        QMetaType::registerConverter<clinicPlatformPtr_t, QString>([](const clinicPlatformPtr_t& entry) {
            return entry && entry->platform ? QString::fromStdString(entry->platform->title) : QString();
        });
        return true;
    }();
    (void)converters;
}

int CClinicVisitListModel::AddressBookPresence(const std::string& zumiid) {
    const auto book = CAddressBookModel::Instance();
    // 0 also stands for an account that could not be looked up.
    if (!book || zumiid.empty()) return 0;
    return static_cast<int>(book->GetStatus(zumiid, GetDefaultUserDomain(), std::string()));
}

int CClinicVisitListModel::PlatformRow(const std::string& platformIdentifier) const {
    // The position in platforms_ is the row, so this linear search gives the current row even
    // after removals; -1 means not found.
    for (size_t i = 0; i < platforms_.size(); ++i)
        if (platforms_[i]->platform && platforms_[i]->platform->name == platformIdentifier) return static_cast<int>(i);
    return -1;
}

QModelIndex CClinicVisitListModel::index(int row, int column, const QModelIndex& parent) const {
    if (!parent.isValid()) {
        if (row < 0 || row >= static_cast<int>(platforms_.size())) return {};
        return createIndex(row, column, nullptr);
    }
    // A parent with an internal pointer is itself a visit, and visits have no children.
    if (parent.internalPointer() || parent.row() < 0 || parent.row() >= static_cast<int>(platforms_.size())) return {};
    zumiClinicPlatformWindows_t* platform = platforms_[parent.row()].get();
    if (row < 0 || row >= static_cast<int>(platform->visits.size())) return {};
    // The raw pointer is what parent() and data() work from, so an entry must keep its address for
    // as long as its visit indexes are in use.
    return createIndex(row, column, platform);
}

QModelIndex CClinicVisitListModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || !child.internalPointer()) return {};
    const auto* platform = static_cast<const zumiClinicPlatformWindows_t*>(child.internalPointer());
    // Found again by its identifier: the row the entry had when the index was made may be stale.
    const int row = platform->platform ? PlatformRow(platform->platform->name) : -1;
    // The pointer is compared too, so an index made for an earlier entry of the same name gets no
    // parent from the present one.
    if (row < 0 || platforms_[row].get() != platform) return {};
    return createIndex(row, 0, nullptr);
}

int CClinicVisitListModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(platforms_.size());
    if (parent.internalPointer() || parent.row() < 0 || parent.row() >= static_cast<int>(platforms_.size())) return 0;
    return static_cast<int>(platforms_[parent.row()]->visits.size());
}

int CClinicVisitListModel::columnCount(const QModelIndex&) const { return 1; }

QVariant CClinicVisitListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.model() != this) return {};
    // The row's record under the display, edit and user roles; nothing under the roles whose
    // values views read as fonts, colours, sizes or tips.
    if (role != Qt::DisplayRole && role != Qt::EditRole && role < Qt::UserRole) return {};
    if (!index.internalPointer()) {
        if (index.row() < 0 || index.row() >= static_cast<int>(platforms_.size())) return {};
        // The variant carries the shared pointer, not a copy of the record, so a reader sees later
        // changes to the flags of the same entry.
        return QVariant::fromValue(platforms_[index.row()]);
    }
    const auto* platform = static_cast<const zumiClinicPlatformWindows_t*>(index.internalPointer());
    if (index.row() < 0 || index.row() >= static_cast<int>(platform->visits.size())) return {};
    return QVariant::fromValue(platform->visits[index.row()]);
}

// A range that reaches past the end is refused as a whole, before any signal is sent. The last row
// given to beginRemoveRows is inclusive: row 2 and count 3 remove rows 2 to 4.
bool CClinicVisitListModel::removeRows(int row, int count, const QModelIndex& parent) {
    if (count <= 0 || row < 0) return false;
    if (!parent.isValid()) {
        if (row + count > static_cast<int>(platforms_.size())) return false;
        beginRemoveRows({}, row, row + count - 1);
        // The map keys are read from the entries, so they must be erased before the vector lets
        // the entries go. The fetch time of a removed platform is kept.
        for (int i = row; i < row + count; ++i)
            if (platforms_[i]->platform) platformById_.erase(platforms_[i]->platform->name);
        platforms_.erase(platforms_.begin() + row, platforms_.begin() + row + count);
        endRemoveRows();
        return true;
    }
    if (parent.internalPointer() || parent.row() >= static_cast<int>(platforms_.size())) return false;
    zumiClinicPlatformWindows_t& platform = *platforms_[parent.row()];
    if (row + count > static_cast<int>(platform.visits.size())) return false;
    beginRemoveRows(parent, row, row + count - 1);
    for (int i = row; i < row + count; ++i)
        if (platform.visits[i]->visit) platform.visitById.erase(platform.visits[i]->visit->id);
    platform.visits.erase(platform.visits.begin() + row, platform.visits.begin() + row + count);
    endRemoveRows();
    return true;
}

QModelIndex CClinicVisitListModel::VisitIndex(int platformRow, int visitRow) const {
    // Does no range check: callers pass rows they have just found. The pointer must be the same
    // one that index() stores, or the two would make unequal indexes for one row.
    return createIndex(visitRow, 0, platforms_[platformRow].get());
}

// Works in three steps: update kept visits, append new ones, remove vanished ones. With rows A, B
// and a fetched list C, B, it replaces B in place, appends C to give A, B, C, then removes A and
// ends with B, C.
void CClinicVisitListModel::SetPlatformVisits(const std::shared_ptr<Clinic::Platform>& platform,
                                              const std::vector<std::shared_ptr<Clinic::Visit>>& visits,
                                              const std::set<std::string>& unacknowledgedIds, int64_t fetchTime) {
    if (!platform) return;
    const std::string& key = platform->name;
    // Recorded before the visits are looked at, so a fetch that brings no visits still counts as a
    // fetch.
    fetchTimes_[key] = fetchTime;

    clinicPlatformPtr_t entry;
    if (auto found = platformById_.find(key); found != platformById_.end()) {
        // The entry is reused because existing visit indexes hold its address; a new one would cut
        // them off from their platform.
        entry = found->second;
        // The newest record of the platform (a sign-in again may bring a new title).
        entry->platform = platform;
    } else {
        entry = std::make_shared<zumiClinicPlatformWindows_t>();
        entry->platform = platform;
        const int n = static_cast<int>(platforms_.size());
        // The platform row is announced while still empty, and its visits follow as a separate
        // insertion under it.
        beginInsertRows({}, n, n);
        platforms_.push_back(entry);
        platformById_[key] = entry;
        endInsertRows();
    }
    const int platformRow = PlatformRow(key);
    const QModelIndex parentIndex = index(platformRow, 0);

    // One entry per visit id: the per-platform index holds one, so a repeated id of the same
    // list is dropped after its first occurrence rather than making a row the index cannot find.
    std::vector<clinicVisitPtr_t> incoming;
    // Serves twice: insert reports a repeated id here, and the removal step below treats a stored
    // visit whose id is absent as gone.
    std::set<std::string> ids;
    for (const auto& visit : visits) {
        if (!visit || !ids.insert(visit->id).second) continue;
        auto fresh = std::make_shared<zumiClinicVisitWindows_t>();
        fresh->visit = visit;
        // The conditional yields a temporary string, which this reference keeps alive until the
        // end of the loop pass.
        const std::string& member = visit->member ? visit->member->zumiid : std::string();
        // The set holds member ids, not visit ids: one listed member makes all of that member's
        // visits arrive as unacknowledged.
        fresh->acknowledged = unacknowledgedIds.count(member) == 0;
        fresh->presence = presence_ ? presence_(member) : 0;
        incoming.push_back(std::move(fresh));
    }

    // An empty platform needs no merging, so all visits go in as one insertion. An empty range
    // must not be announced, hence the return before it.
    if (entry->visits.empty()) {
        if (incoming.empty()) return;
        beginInsertRows(parentIndex, 0, static_cast<int>(incoming.size()) - 1);
        for (auto& fresh : incoming) {
            entry->visitById[fresh->visit->id] = fresh;
            entry->visits.push_back(fresh);
        }
        endInsertRows();
        return;
    }

    // Spares a search through the vector for each kept visit. The rows stay right during the loop
    // below, which replaces entries but moves none, and each id is looked up once, before its old
    // entry is replaced.
    std::map<const zumiClinicVisitWindows_t*, int> rowOf;
    for (size_t i = 0; i < entry->visits.size(); ++i) rowOf[entry->visits[i].get()] = static_cast<int>(i);
    std::vector<clinicVisitPtr_t> queued;
    for (auto& fresh : incoming) {
        auto found = entry->visitById.find(fresh->visit->id);
        if (found == entry->visitById.end()) {
            queued.push_back(fresh);
            continue;
        }
        // Acknowledged on either side wins: an entry already seen stays seen even if the fetch
        // lists its member, and an unseen one becomes seen when the member is no longer listed.
        fresh->acknowledged = fresh->acknowledged || found->second->acknowledged;
        const int row = rowOf[found->second.get()];
        // Vector and map both take the new entry before the signal, since a view may read the
        // model from inside it.
        entry->visits[row] = fresh;
        found->second = fresh;
        const QModelIndex changed = VisitIndex(platformRow, row);
        emit dataChanged(changed, changed, {});
    }
    // Appending before removing means a complete change of visits does not leave the platform
    // empty in between, which a view could take as a reason to hide it.
    if (!queued.empty()) {
        const int m = static_cast<int>(entry->visits.size());
        beginInsertRows(parentIndex, m, m + static_cast<int>(queued.size()) - 1);
        for (auto& fresh : queued) {
            entry->visitById[fresh->visit->id] = fresh;
            entry->visits.push_back(fresh);
        }
        endInsertRows();
    }
    // Collected first, because erasing while walking the vector would invalidate the loop.
    std::vector<clinicVisitPtr_t> gone;
    for (const auto& old : entry->visits)
        if (!ids.count(old->visit->id)) gone.push_back(old);
    for (const auto& old : gone) {
        // The row is searched afresh each time, as every removal shifts the rows after it.
        // Vanished visits need not be neighbours, so they go one by one.
        const int row = static_cast<int>(std::find(entry->visits.begin(), entry->visits.end(), old) - entry->visits.begin());
        beginRemoveRows(parentIndex, row, row);
        entry->visitById.erase(old->visit->id);
        entry->visits.erase(entry->visits.begin() + row);
        endRemoveRows();
    }
}

// Gives an invalid index when either the platform or the visit is unknown. The map finds the
// entry, and its place in the vector gives the row.
QModelIndex CClinicVisitListModel::IndexOfVisit(const std::string& platformIdentifier, const std::string& visitId) const {
    const int platformRow = PlatformRow(platformIdentifier);
    if (platformRow < 0) return {};
    const auto& entry = *platforms_[platformRow];
    auto found = entry.visitById.find(visitId);
    if (found == entry.visitById.end()) return {};
    const auto row = std::find(entry.visits.begin(), entry.visits.end(), found->second) - entry.visits.begin();
    if (row >= static_cast<long>(entry.visits.size())) return {};
    return VisitIndex(platformRow, static_cast<int>(row));
}

void CClinicVisitListModel::ForMemberVisits(const std::function<bool(zumiClinicVisitWindows_t&)>& f,
                                            const std::string* zumiid) {
    for (size_t p = 0; p < platforms_.size(); ++p) {
        auto& visits = platforms_[p]->visits;
        for (size_t v = 0; v < visits.size(); ++v) {
            // A null zumiid means all visits, whereas an empty string selects those without a
            // member.
            if (zumiid && MemberId(*visits[v]) != *zumiid) continue;
            // f changes the entry itself, so its result only decides whether the row is announced.
            if (!f(*visits[v])) continue;
            const QModelIndex changed = VisitIndex(static_cast<int>(p), static_cast<int>(v));
            emit dataChanged(changed, changed, {});
        }
    }
}

void CClinicVisitListModel::SetMemberVisitsAcknowledged(const std::string& zumiid) {
    // The assignment yields true, so rows that were already acknowledged are announced as well.
    ForMemberVisits([](zumiClinicVisitWindows_t& e) { return e.acknowledged = true; }, &zumiid);
}

void CClinicVisitListModel::SetVisitAcknowledged(const std::string& platformIdentifier, const std::string& visitId) {
    const QModelIndex found = IndexOfVisit(platformIdentifier, visitId);
    if (!found.isValid()) return;
    auto& entry = *static_cast<zumiClinicPlatformWindows_t*>(found.internalPointer())->visits[found.row()];
    if (entry.acknowledged) return;
    entry.acknowledged = true;
    emit dataChanged(found, found, {});
}

void CClinicVisitListModel::SetAllVisitsAcknowledged() {
    ForMemberVisits(
        [](zumiClinicVisitWindows_t& e) {
            // Returning false for entries already seen keeps views from refreshing rows that did
            // not change.
            if (e.acknowledged) return false;
            return e.acknowledged = true;
        },
        nullptr);
}

void CClinicVisitListModel::ClearMemberVisitsAcknowledged(const std::string& zumiid) {
    ForMemberVisits(
        [](zumiClinicVisitWindows_t& e) {
            // This is the way back to unseen; a fetch cannot do it for an entry already
            // acknowledged.
            if (!e.acknowledged) return false;
            e.acknowledged = false;
            return true;
        },
        &zumiid);
}

void CClinicVisitListModel::SetMemberPresence(const std::string& zumiid, int presence) {
    ForMemberVisits(
        [presence](zumiClinicVisitWindows_t& e) {
            e.presence = presence;
            return true;
        },
        &zumiid);
}

int CClinicVisitListModel::VisitCount() const {
    int count = 0;
    for (const auto& platform : platforms_) count += static_cast<int>(platform->visits.size());
    return count;
}

int CClinicVisitListModel::UnacknowledgedVisitCount() const {
    int count = 0;
    for (const auto& platform : platforms_)
        for (const auto& visit : platform->visits) count += visit->acknowledged ? 0 : 1;
    return count;
}

bool CClinicVisitListModel::HasMemberVisit(const std::string& zumiid) const {
    for (const auto& platform : platforms_)
        for (const auto& visit : platform->visits)
            if (MemberId(*visit) == zumiid) return true;
    return false;
}

int64_t CClinicVisitListModel::FetchTime(const std::string& platformIdentifier) const {
    auto found = fetchTimes_.find(platformIdentifier);
    // 0 means no fetch has been recorded for this platform.
    return found == fetchTimes_.end() ? 0 : found->second;
}
