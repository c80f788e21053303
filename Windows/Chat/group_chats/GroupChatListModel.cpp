/*
 * Keeps group chats as a flat, one-column Qt item model in which each row is a shared record
 * holding a room's flags, name and member model. A room is looked up by its id and then turned
 * into a row number, because callers speak of rooms while Qt speaks of rows. Setters change the
 * record in place and announce its row afterwards. Members stored for rooms the user has not
 * joined are read by a background task, and the result is queued back to the application's thread,
 * where a generation number decides whether it still applies. One model can also be registered as
 * the pane's, which the static search for a usable room consults.
 */
#include "Windows/Chat/group_chats/GroupChatListModel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/random_access_index.hpp>
#include <boost/multi_index_container.hpp>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"

namespace {

// The key under which stored info and members are asked for. ApplyStoredMembers looks results up
// by the same string that UpdateActiveGroupList sent out, so both must build it here. A null room
// gives an empty name.
std::string GroupRoomName(const UIDBare& room) { return room.IsNull() ? std::string() : GetAccountNameWithoutChatSuffix(UID(room)); }

}  // namespace

// The record owns its member model, which has no QObject parent. Records are shared, so the last
// holder may be a QVariant in a view rather than the list; deleteLater puts the deletion off until
// control is back in the event loop, after any slot still using the model.
groupChatItemInfo_t::~groupChatItemInfo_t() {
    if (members) members->deleteLater();
}

int GroupChatItemInfoMetaTypeId() {
    // The static initializer runs once however many models are built. Qt refuses a second
    // converter for the same pair of types, hence the check inside as well.
    static const int id = [] {
        const int registered = qRegisterMetaType<groupChatItemInfoPtr_t>("groupChatItemInfoPtr_t");
        // A room's record reads as its title where a view asks the display role for text.
        if (!QMetaType::hasRegisteredConverterFunction<groupChatItemInfoPtr_t, QString>())
            QMetaType::registerConverter<groupChatItemInfoPtr_t, QString>([](const groupChatItemInfoPtr_t& g) {
                return g ? QString::fromStdString(GetGroupChatDisplayName(*g)) : QString();
            });
        return registered;
    }();
    return id;
}

// A room that is not persistent is titled by its members and its stored name is ignored; a
// persistent one shows its name, or the translated "Unnamed Group Chat" when that is empty.
std::string GetGroupChatDisplayName(const groupChatItemInfo_t& record) {
    if (!record.persistent) {
        if (record.members) return record.members->GetDefaultTitle();
        return QCoreApplication::translate("MUCChatMemberListModel", "Empty Group Chat", "empty group chat title")
            .toStdString();
    }
    if (!record.name.empty()) return record.name;
    return QCoreApplication::translate("MUCChatMemberListModel", "Unnamed Group Chat", "unnamed group chat title")
        .toStdString();
}

GroupChatListEnvironment GroupChatListEnvironment::Defaults() {
    GroupChatListEnvironment env;
    env.storedInfo = [](const std::string& roomName, uiGroupChatInfo_t& info) {
        // False leaves info untouched, and AddGroupChat then keeps the new record's default flags
        // and name.
        if (!MessageArchiveService::Instance()) return false;
        auto database = DatabaseService::Instance();
        if (!database) return false;
        info.persistent = database->GetGroupChatPersistent(roomName);
        info.roomName = database->GetGroupChatName(roomName);
        return true;
    };
    env.storedMembers = [](const std::vector<std::string>& roomNames) {
        std::map<std::string, std::vector<std::string>> stored;
        auto archive = MessageArchiveService::Instance();
        if (!archive) return stored;
        auto book = CAddressBookModel::Instance();
        const std::string domain = GetDefaultUserDomain();
        for (const std::string& roomName : roomNames) {
            // Creates the entry even when the archive has no members for the room. The difference
            // matters later: an empty entry clears the room's participants, while a missing one,
            // as when there is no archive, leaves them alone.
            std::vector<std::string>& accounts = stored[roomName];
            for (const std::string& account : archive->GetAllChatRoomMembers(roomName)) {
                accounts.push_back(account);
                // The address book learns members it does not know, for their names.
                if (book && !book->IsContact(account, domain, false))
                    book->ResolveContact(account, domain, [](bool) {});
            }
        }
        return stored;
    };
    env.background = [](std::function<void()> task) { QThreadPool::globalInstance()->start(std::move(task)); };
    return env;
}

// Two views of the same records: the random access index gives row order, the hashed one finds a
// room by id and refuses duplicates. Elements must be non-null, and groupId must not change while
// a record is in the list, since the hash is computed from it. Other fields can be changed through
// the pointer without telling the container.
struct GroupChatListModel::Rows {
    struct RowKey {
        using result_type = uint64_t;
        uint64_t operator()(const groupChatItemInfoPtr_t& g) const { return g->groupId.id(); }
    };
    boost::multi_index_container<groupChatItemInfoPtr_t,
                                 boost::multi_index::indexed_by<boost::multi_index::random_access<>,
                                                                boost::multi_index::hashed_unique<RowKey>>>
        list;
};

GroupChatListModel::GroupChatListModel(QObject* parent)
    : GroupChatListModel(GroupChatListHooks::Get().environment, parent) {}

GroupChatListModel::GroupChatListModel(GroupChatListEnvironment environment, QObject* parent)
    : QAbstractItemModel(parent), env_(std::move(environment)), rows_(std::make_unique<Rows>()) {
    GroupChatItemInfoMetaTypeId();
}

// Defined here because destroying the unique_ptr needs the complete Rows type.
GroupChatListModel::~GroupChatListModel() = default;

QModelIndex GroupChatListModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || column != 0 || row >= rowCount()) return QModelIndex();
    return createIndex(row, column);
}
QModelIndex GroupChatListModel::parent(const QModelIndex&) const { return QModelIndex(); }
int GroupChatListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_->list.size());
}
int GroupChatListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant GroupChatListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return QVariant();
    // Hands out the shared record itself, not a copy, so a holder sees later changes and keeps the
    // record alive after its row is removed.
    return QVariant::fromValue(rows_->list[static_cast<size_t>(index.row())]);
}

bool GroupChatListModel::removeRows(int row, int count, const QModelIndex& parent) {
    // The last row is row + count - 1. With 5 rows, row 3 and count 2 end at 4 and pass; count 3
    // ends at 5 and is refused with nothing removed.
    if (parent.isValid() || count <= 0 || row < 0 || row >= rowCount() || row + count - 1 >= rowCount()) return false;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    rows_->list.erase(rows_->list.begin() + row, rows_->list.begin() + row + count);
    endRemoveRows();
    return true;
}

int GroupChatListModel::RowOf(const UIDBare& room) const {
    auto& byId = rows_->list.get<1>();
    auto found = byId.find(room.id());
    if (found == byId.end()) return -1;
    // project turns the hash iterator into one on the random access index, whose distance from
    // begin is the row number. The result holds until rows are next removed, so it is looked up
    // afresh on each call.
    return static_cast<int>(rows_->list.project<0>(found) - rows_->list.begin());
}

groupChatItemInfoPtr_t GroupChatListModel::GetGroup(const UIDBare& room) const {
    const int row = RowOf(room);
    return row < 0 ? nullptr : rows_->list[static_cast<size_t>(row)];
}

void GroupChatListModel::RowChanged(int row) {
    // The empty role list tells views that all roles may have changed. A negative row, as RowOf
    // gives for an unknown room, is ignored.
    if (row >= 0) emit dataChanged(index(row, 0), index(row, 0), {});
}

// Both places that insert rows get their records here, so code below can use members of a listed
// record without a null check.
groupChatItemInfoPtr_t GroupChatListModel::MakeRecord(const UIDBare& room) const {
    auto record = std::make_shared<groupChatItemInfo_t>();
    record->groupId = room;
    record->members = new MUCChatMemberListModel(room);
    return record;
}

void GroupChatListModel::AddGroupChat(const UIDBare& room) {
    if (RowOf(room) >= 0) return;
    auto record = MakeRecord(room);
    uiGroupChatInfo_t stored;
    if (env_.storedInfo && env_.storedInfo(GroupRoomName(room), stored)) {
        record->persistent = stored.persistent;
        record->name = stored.roomName;
    }
    // New rooms go at the end, leaving existing row numbers as they are; any other order is left
    // to a proxy.
    const int n = rowCount();
    beginInsertRows(QModelIndex(), n, n);
    rows_->list.push_back(std::move(record));
    endInsertRows();
}

int GroupChatListModel::RemoveGroup(const UIDBare& room) {
    const int row = RowOf(room);
    if (row < 0) return 0;
    removeRows(row, 1);
    return 1;
}

// Takes the rooms the user is in: known ones are marked joined, unknown ones are appended as
// joined and active. A known room missing from the set keeps its joined flag; ClearJoinedFlags or
// SetJoined is what resets it.
void GroupChatListModel::UpdateActiveGroupList(const std::set<UIDBare>& activeRooms) {
    loaded = true;
    std::set<uint64_t> active;
    for (const UIDBare& room : activeRooms) active.insert(room.id());
    std::vector<groupChatItemInfoPtr_t> fresh;
    std::set<uint64_t> freshIds;
    for (const UIDBare& room : activeRooms) {
        // Repeats are dropped by id because the list would refuse a second record with the same
        // id, after beginInsertRows had already announced a row for it.
        if (RowOf(room) >= 0 || !freshIds.insert(room.id()).second) continue;
        auto record = MakeRecord(room);
        record->joined = record->active = true;
        fresh.push_back(std::move(record));
    }
    // Rooms the user is not in show the members stored for them; the archive is read off the
    // Qt thread, once for all of them.
    std::vector<std::string> unjoined;
    for (const auto& record : rows_->list) {
        if (active.count(record->groupId.id())) record->joined = true;
        if (!record->joined) unjoined.push_back(GroupRoomName(record->groupId));
    }
    if (!unjoined.empty() && env_.storedMembers) {
        // Marks this load as the newest. If a second list arrives before the first load returns,
        // the loads carry 1 and 2, and ApplyStoredMembers drops the result of 1.
        const uint64_t generation = ++loadGeneration_;
        auto load = env_.storedMembers;
        // The model may be destroyed while the task runs. The task only carries the pointer along;
        // it is tested in the queued call, on the application's thread.
        QPointer<GroupChatListModel> self(this);
        auto task = [self, generation, load, unjoined] {
            auto stored = load(unjoined);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, generation, stored = std::move(stored)] {
                    if (self) self->ApplyStoredMembers(generation, stored);
                },
                Qt::QueuedConnection);
        };
        // Balanced by the decrement in ApplyStoredMembers, which outdated loads reach too. Without
        // a background runner the task runs right here, yet its result still arrives later through
        // the event queue.
        ++pendingLoads_;
        if (env_.background)
            env_.background(std::move(task));
        else
            task();
    }
    // Announced before the new rows go in, so the range covers just the rows that existed. With 4
    // rows and 2 fresh ones, this reports 0 to 3 and the insertion below 4 to 5.
    if (!rows_->list.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {});
    if (!fresh.empty()) {
        const int n = rowCount();
        beginInsertRows(QModelIndex(), n, n + static_cast<int>(fresh.size()) - 1);
        for (auto& record : fresh) rows_->list.push_back(std::move(record));
        endInsertRows();
    }
}

void GroupChatListModel::ApplyStoredMembers(uint64_t generation,
                                            const std::map<std::string, std::vector<std::string>>& stored) {
    --pendingLoads_;
    // A newer list has its own load on the way.
    if (generation != loadGeneration_) return;
    const std::string domain = GetDefaultUserDomain();
    // Walks the current rows instead of remembered ones, as rooms may have come or gone during the
    // load.
    for (int row = 0; row < rowCount(); ++row) {
        const auto& record = rows_->list[static_cast<size_t>(row)];
        // Tested again at this point because the user may have joined since the load began; the
        // members of a joined room must not be replaced by the stored ones.
        if (record->joined) continue;
        auto found = stored.find(GroupRoomName(record->groupId));
        if (found == stored.end()) continue;
        std::vector<UIDBare> users;
        for (const std::string& account : found->second) users.emplace_back(account, domain);
        record->members->SetParticipants(users);
        RowChanged(row);
    }
}

void GroupChatListModel::SetGroupChatInfo(const UIDBare& room, const uiGroupChatInfo_t& info) {
    const int row = RowOf(room);
    if (row < 0) return;
    auto& record = rows_->list[static_cast<size_t>(row)];
    record->persistent = info.persistent;
    record->name = info.roomName;
    RowChanged(row);
}

uiGroupChatInfo_t GroupChatListModel::GetGroupName(const UIDBare& room) const {
    const auto record = GetGroup(room);
    // An unknown room gives a default-constructed info, the same as a known room with those
    // values; GetGroup tells the two apart.
    return record ? uiGroupChatInfo_t{record->persistent, record->name} : uiGroupChatInfo_t{};
}

// The pointer stays owned by the record and lives as long as that does, so it should not be kept
// past the room's removal. Null for an unknown room.
MUCChatMemberListModel* GroupChatListModel::GetMemberListModel(const UIDBare& room) const {
    const auto record = GetGroup(room);
    return record ? record->members : nullptr;
}

void GroupChatListModel::SetJoined(const UIDBare& room, bool joined) {
    const int row = RowOf(room);
    if (row < 0) return;
    rows_->list[static_cast<size_t>(row)]->joined = joined;
    RowChanged(row);
}

void GroupChatListModel::SetActive(const UIDBare& room, bool active) {
    const int row = RowOf(room);
    if (row < 0) return;
    rows_->list[static_cast<size_t>(row)]->active = active;
    RowChanged(row);
}

bool GroupChatListModel::IsGroupActive(const UIDBare& room) const {
    const auto record = GetGroup(room);
    return record && record->active;
}

void GroupChatListModel::ClearJoinedFlags() {
    if (rows_->list.empty()) return;
    for (const auto& record : rows_->list) record->joined = false;
    emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {});
}

bool GroupChatListModel::HasMember(const UIDBare& room, const UIDBare& user) const {
    const auto record = GetGroup(room);
    return record && record->members->IsMember(user);
}

void GroupChatListModel::AddMemberToGroup(const UIDBare& room, const UIDBare& user) {
    const int row = RowOf(room);
    if (row < 0) return;
    rows_->list[static_cast<size_t>(row)]->members->AddMember(user);
    // The room's own row is announced too, since the title of a room that is not persistent is
    // made from its members.
    RowChanged(row);
}

void GroupChatListModel::RemoveMemberFromGroup(const UIDBare& room, const UIDBare& user) {
    const int row = RowOf(room);
    if (row < 0) return;
    rows_->list[static_cast<size_t>(row)]->members->RemoveMember(user);
    RowChanged(row);
}

void GroupChatListModel::SetMemberRoleAffiliation(const UIDBare& room, const UIDBare& user, int role,
                                                  int affiliation) {
    const int row = RowOf(room);
    if (row < 0) return;
    rows_->list[static_cast<size_t>(row)]->members->SetMemberRoleAffiliation(user, role, affiliation);
    RowChanged(row);
}

// Passed to every room's member model, as one user can be in several rooms. This model's own rows
// are not announced here.
void GroupChatListModel::UpdateMemberStatus(const UIDBare& user, int status) {
    for (const auto& record : rows_->list) record->members->SetMemberStatus(user, status);
}

void GroupChatListModel::UpdateMemberName(const UIDBare& user) {
    for (const auto& record : rows_->list) record->members->UpdateMemberNames(user);
}

void GroupChatListModel::RefreshAllMembers() {
    for (const auto& record : rows_->list) record->members->RefreshAllMembers();
}

void GroupChatListModel::ClearAllPresence() {
    for (const auto& record : rows_->list) record->members->ClearPresence();
}

// Finds the room whose members are exactly the given users plus the current user; a room with one
// person more or fewer does not match. Asked for B and C by A, it looks for {A, B, C}. Null when
// nothing matches.
groupChatItemInfoPtr_t GroupChatListModel::FindGroupByParticipants(const std::vector<UIDBare>& participants) const {
    // Sets, so participants that already name the user still match their room.
    std::set<uint64_t> wanted;
    for (const UIDBare& user : participants) wanted.insert(user.id());
    const UIDBare self = GetMyUIDBare();
    if (!self.IsNull()) wanted.insert(self.id());
    groupChatItemInfoPtr_t best;
    for (const auto& record : rows_->list) {
        // Among several matches the lowest id wins, so the answer does not depend on row order. If
        // rooms 7 and 4 both match, 4 replaces 7; a room 9 after that is skipped before its
        // members are compared.
        if (best && best->groupId.id() < record->groupId.id()) continue;
        // A clinic visit's room is the visit's own, never a group the user meant to start.
        if (GetGroupChatRoomKind(UID(record->groupId)) == ChatTypeVisit) continue;
        std::set<uint64_t> ids;
        for (const UIDBare& user : record->members->GetMemberIds()) ids.insert(user.id());
        if (ids == wanted) best = record;
    }
    return best;
}

namespace {
// A QPointer, so it turns null by itself when the pane's model is destroyed; the model is not
// owned here.
QPointer<GroupChatListModel>& PaneGroupModel() {
    static QPointer<GroupChatListModel> model;
    return model;
}
}  // namespace

void GroupChatListModel::SetPaneModel(GroupChatListModel* model) { PaneGroupModel() = model; }
GroupChatListModel* GroupChatListModel::PaneModel() { return PaneGroupModel(); }

// Gives a null UID when there is no pane model, when no room has exactly these members, or when
// the room found is not active. Callers must test for null before using the result.
UIDBare GroupChatListModel::FindAvailableGroupByMembers(const std::vector<UIDBare>& participants) {
    const GroupChatListModel* model = PaneModel();
    if (!model) return UIDBare();
    const groupChatItemInfoPtr_t room = model->FindGroupByParticipants(participants);
    if (!room || !model->IsGroupActive(room->groupId)) return UIDBare();
    return room->groupId;
}
