/*
 * Room and participant records live in two maps, and a parallel tree of standard items points at
 * them by raw address. The core's calls reach the observer, which posts each one as a closure; on
 * the Qt thread it changes the records and then the rows. Address-book status and microphone marks
 * are written into the same records and announced through UpdateParticipant. A participant needs a
 * record before it can be put in a room, and a row's addresses are zeroed and the row removed
 * before its record is freed. Views and the sort proxy read records back from an index as copies.
 */
#include "Windows/BreakoutRooms/BreakoutRoomsTreeModel.h"

#include "Windows/BreakoutRooms/BreakoutRoomsCommon.h"

#include <algorithm>
#include <cctype>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include <gloox/jid.h>

#include "ApplicationLayer/UID/UID.h"
#include "Tools/Debug/zumiLog.h"
#include "UIAbstraction/zumiUI.h"
#include "UIAbstraction/zumiUIVideoWindows.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/meeting/VideoFeedWindow.h"
#include "Windows/address_book/AddressbookModelObserver.h"

using namespace breakout;

namespace {
// Three-way comparison byte by byte; when one text is the start of the other, the shorter comes
// first, so "Room" against "room 2" gives -1.
int NoCaseCompare(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // The cast matters for UTF-8 text: a negative char passed to tolower is undefined
        // behaviour.
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The address travels as a plain integer, so the record types need no Qt metatype. A null pointer
// becomes 0, which readers take as "no record".
QVariant RowAddress(const void* p) { return QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(p)); }

// Nothing checks T against the role, so the caller must pair them correctly. A role never set on
// the row yields an invalid QVariant, whose value is 0, and so a null pointer.
template <class T>
T* RowAddressOf(const QModelIndex& index, int role) {
    return reinterpret_cast<T*>(index.data(role).value<quintptr>());
}

// The participant's microphone-off mark as its video window shows it from the conference's
// presences (the same road later changes take); false without a window.
bool MicMarkOf(const std::string& jid) {
    const UID uid = UidOfJid(jid);
    if (uid.IsNull()) return false;
    const auto find = zumiUI::VideoWindowNeighbours::Get().findVideoWindow;
    // An unset lookup function counts as "not found", and a window of another kind ends as null in
    // the cast; either way the mark is false.
    const int id = find ? find(uid, 0) : -1;
    auto* window = id == -1 ? nullptr : dynamic_cast<CVideoFeedWindow*>(zumiUI::GetVideoWindow(id));
    return window && window->IsAudioMuted();
}
}  // namespace

// A main room named "Zoo" sorts before "alpha". Two names differing only in case are equivalent
// here, so this order suits sorting rows but cannot tell rooms apart; the maps do that by JID.
bool roomInfo_t::operator<(const roomInfo_t& other) const {
    if (isMainRoom != other.isMainRoom) return isMainRoom;
    return NoCaseCompare(name, other.name) < 0;
}

bool BreakoutRoomsTreeModel::ParticipantKeyLess::operator()(const std::pair<std::string, std::string>& a,
                                                            const std::pair<std::string, std::string>& b) const {
    if (a.first != b.first) {
        const int c = NoCaseCompare(a.first, b.first);
        // Rooms differing only in case still need a strict order.
        return c != 0 ? c < 0 : a.first < b.first;
    }
    // The exact comparison breaks ties here too. "Ann@x" and "ann@x" stay two keys, the capital
    // first by byte value; without it the map would take them for one participant.
    const int c = NoCaseCompare(a.second, b.second);
    return c != 0 ? c < 0 : a.second < b.second;
}

// ---- The core's observer ----

BreakoutRoomsActivityObserver::BreakoutRoomsActivityObserver(BreakoutRoomsTreeModel* model, Poster post)
    : model_(model), post_(post ? std::move(post) : Poster([](std::function<void()> fn) {
          // Stands in when no poster is given, since calling an empty std::function would throw.
          QtGUIThread::PostEvent(std::move(fn));
      })) {}

void BreakoutRoomsActivityObserver::p_Post(std::function<void(BreakoutRoomsTreeModel&)> fn) {
    // The closure holds its own QPointer instead of this, so it does not depend on the observer
    // still existing when it runs. The pointer is tested at that moment, not when the call is
    // posted.
    QPointer<BreakoutRoomsTreeModel> model = model_;
    post_([model, fn = std::move(fn)] {
        if (model) fn(*model);
    });
}

void BreakoutRoomsActivityObserver::OnAddRoom(const std::string& roomJid, const std::string& name, bool isMainRoom) {
    p_Post([roomJid, name, isMainRoom](BreakoutRoomsTreeModel& m) { m.AddRoom(roomJid, name, isMainRoom); });
}

void BreakoutRoomsActivityObserver::OnRemoveRoom(const std::string& roomJid) {
    p_Post([roomJid](BreakoutRoomsTreeModel& m) { m.RemoveRoom(roomJid); });
}

void BreakoutRoomsActivityObserver::OnAddParticipantToRoom(const std::string& participantJid,
                                                           const std::string& displayName,
                                                           const BreakoutRoomsParticipantInfo_t& participant,
                                                           const std::string& role, const std::string& roomJid) {
    p_Post([participantJid, displayName, uid = participant.uid, role, roomJid](BreakoutRoomsTreeModel& m) {
        // Without this test an unknown room would leave a participant record that belongs to no
        // room and has no row.
        if (!m.rooms.count(roomJid)) return;
        // The record has to come first: AddParticipantToRoom does nothing for a participant it
        // cannot find.
        m.AddParticipantInfo(participantJid, displayName, uid, role);
        m.AddParticipantToRoom(participantJid, roomJid);
    });
}

void BreakoutRoomsActivityObserver::OnRemoveParticipantFromRoom(const std::string& participantJid,
                                                                const std::string& roomJid) {
    p_Post([participantJid, roomJid](BreakoutRoomsTreeModel& m) {
        if (!m.rooms.count(roomJid)) return;
        m.RemoveParticipantFromRoom(participantJid, roomJid);
        m.RemoveParticipantInfo(participantJid);
    });
}

void BreakoutRoomsActivityObserver::OnUpdateParticipant(const std::string& participantJid,
                                                        const std::string& displayName,
                                                        const BreakoutRoomsParticipantInfo_t& participant,
                                                        const std::string& role, const std::string& /*roomJid*/) {
    p_Post([participantJid, displayName, uid = participant.uid, role](BreakoutRoomsTreeModel& m) {
        // Updates never create a participant. The record is changed in place, so the address its
        // row carries stays valid; room, microphone mark and status are left as they are.
        auto it = m.participants.find(participantJid);
        if (it == m.participants.end()) return;
        it->second->jid = participantJid;
        it->second->displayNick = displayName;
        it->second->uid = uid;
        it->second->role = role;
        m.UpdateParticipant(participantJid);
    });
}

void BreakoutRoomsActivityObserver::OnClearEverything() {
    p_Post([](BreakoutRoomsTreeModel& m) { m.ClearEverything(); });
}

// ---- The model ----

BreakoutRoomsTreeModel::BreakoutRoomsTreeModel() : QStandardItemModel(nullptr) {
    setColumnCount(1);
    addressBookObserver = GetAddressbookModelObserver();
    // A queued connection stores a copy of the argument in an event, which Qt can do only for a
    // registered type. The queueing makes the slot run in the model's own thread.
    qRegisterMetaType<CAddressBookChangeStatus>("CAddressBookChangeStatus");
    if (addressBookObserver)
        connect(addressBookObserver.get(), &AddressbookModelObserver::OnHandleUpdateStatus, this,
                &BreakoutRoomsTreeModel::p_OnHandleUpdateStatus, Qt::QueuedConnection);
    RegisterCoreObserver();
}

BreakoutRoomsTreeModel::~BreakoutRoomsTreeModel() {
    // Closures posted before this point may still run later; they find the QPointer empty and do
    // nothing.
    if (activityObserver)
        if (auto service = ZumiService<ZumiBreakoutRooms>::Instance()) service->RemoveObserver(activityObserver.get());
}

// May be called again: the observer is created once and kept, so a call made when no service
// exists yet can be followed by a later one that succeeds.
void BreakoutRoomsTreeModel::RegisterCoreObserver() {
    if (!activityObserver) activityObserver = std::make_shared<BreakoutRoomsActivityObserver>(this);
    auto service = ZumiService<ZumiBreakoutRooms>::Instance();
    if (!service) {
        zumiLog("BreakoutRoomsTreeModel::RegisterCoreObserver no breakout-rooms service", 2);
        return;
    }
    // Observing starts before the initial state is requested, so a change between the two calls is
    // not lost. A room reported twice is harmless, because AddRoom looks for an existing record
    // and row.
    service->AddObserver(activityObserver);
    service->p_GetInitialBreakoutRoomsUpdate(activityObserver);
}

// Full means with the resource, which is how participants are keyed. The result is empty when
// there is no local user or it has no JID.
std::string BreakoutRoomsTreeModel::OwnFullJid() {
    const UID self = UID::myself();
    if (self.IsNull()) return {};
    const auto jid = self.jid();
    return jid ? jid->full() : std::string();
}

void BreakoutRoomsTreeModel::AddRoom(const std::string& jid, const std::string& name, bool isMainRoom) {
    auto room = rooms.find(jid);
    // Record and row are checked separately, so whichever is missing is added. A room already
    // known keeps its name and main-room flag.
    if (room == rooms.end()) {
        auto info = std::make_shared<roomInfo_t>();
        info->jid = jid;
        info->name = name;
        info->isMainRoom = isMainRoom;
        room = rooms.emplace(jid, info).first;
        // Observers are called right here, before the row is appended: one that looks at the tree
        // finds the new count but not yet the new row.
        p_NotifyCountObservers(static_cast<int>(rooms.size()), true);
    }
    if (!roomItems.count(jid)) {
        auto* item = new QStandardItem();
        item->setData(static_cast<int>(BreakoutRoomsItemType::Room), ItemTypeRole);
        item->setData(RowAddress(room->second.get()), RoomInfoRole);
        item->setData(RowAddress(this), ModelRole);
        item->setEditable(false);
        item->setDragEnabled(false);
        item->setDropEnabled(false);
        roomItems[jid] = std::make_shared<roomModelItem_t>(roomModelItem_t{item});
        // The roles are set before the row joins the tree, because a sorting proxy may compare it
        // as soon as the insertion is announced.
        appendRow(item);
    }
}

void BreakoutRoomsTreeModel::RemoveRoom(const std::string& jid) {
    auto room = rooms.find(jid);
    if (room == rooms.end()) return;
    // A copy, because RemoveParticipantFromRoom erases from the room's own set and would
    // invalidate the iterator of a loop over it.
    const std::set<std::string> members = room->second->participants;
    for (const std::string& participant : members) {
        RemoveParticipantFromRoom(participant, jid);
        RemoveParticipantInfo(participant);
    }
    auto item = roomItems.find(jid);
    if (item != roomItems.end()) {
        if (item->second && item->second->item) {
            QStandardItem* row = item->second->item;
            row->setData(RowAddress(nullptr), RoomInfoRole);
            row->setData(RowAddress(nullptr), ModelRole);
            // Removing the row deletes its item, so the pointer kept in roomItems dangles from
            // here until the entry is erased just below.
            removeRow(row->row());
        }
        roomItems.erase(item);
    }
    // The record is freed last, when no row carries its address any more; observers then get the
    // count without this room.
    rooms.erase(jid);
    p_NotifyCountObservers(static_cast<int>(rooms.size()), false);
}

void BreakoutRoomsTreeModel::AddParticipantInfo(const std::string& jid, const std::string& displayNick,
                                                const std::string& uid, const std::string& role) {
    // A known participant keeps the record it has. Replacing it would free the object whose
    // address its row carries; new names and roles come through OnUpdateParticipant.
    if (participants.count(jid)) return;
    auto info = std::make_shared<participantInfo_t>();
    info->jid = jid;
    info->displayNick = displayNick;
    info->uid = uid;
    info->role = role;
    // Only the starting value; later changes arrive through SetParticipantAudioMuted or when the
    // local user enters the room.
    info->audioMuted = MicMarkOf(jid);
    // Without an address book to ask, a participant shows as offline until its presence comes.
    info->status = 0;
    if (addressBookObserver)
        if (auto book = addressBookObserver->AddressBookModel()) {
            const UID user = UidOfJid(jid);
            if (!user.IsNull()) info->status = static_cast<int32_t>(book->GetStatus(user.account_name(), user.server()));
        }
    participants[jid] = info;
}

void BreakoutRoomsTreeModel::AddParticipantToRoom(const std::string& participantJid, const std::string& roomJid) {
    auto participant = participants.find(participantJid);
    auto room = rooms.find(roomJid);
    // A repeated addition to the same room stops here, so it makes no second row.
    if (participant == participants.end() || room == rooms.end() || participant->second->roomJid == roomJid) return;
    auto roomItem = roomItems.find(roomJid);
    // The last check before anything changes: a refused move leaves the participant in the old
    // room with its row intact.
    if (roomItem == roomItems.end() || !roomItem->second || !roomItem->second->item) return;
    // A participant has one row: an addition to another room moves it.
    if (!participant->second->roomJid.empty()) {
        auto old = rooms.find(participant->second->roomJid);
        if (old != rooms.end()) old->second->participants.erase(participantJid);
        p_RemoveParticipantRow(participant->second->roomJid, participantJid);
    }
    // Must follow the removal above, which finds the old row by the old room JID.
    participant->second->roomJid = roomJid;
    room->second->participants.insert(participantJid);

    auto* item = new QStandardItem();
    item->setData(static_cast<int>(BreakoutRoomsItemType::Participant), ItemTypeRole);
    item->setData(RowAddress(participant->second.get()), ParticipantInfoRole);
    item->setData(RowAddress(this), ModelRole);
    item->setEditable(false);
    item->setDropEnabled(false);
    const auto key = std::make_pair(roomJid, participantJid);
    if (!participantItems.count(key))
        participantItems[key] = std::make_shared<participantModelItem_t>(participantModelItem_t{item});
    else
        participantItems[key]->item = item;

    // Compares full JIDs, so the same account under another resource does not count. MicMarkOf
    // gives false for a participant without a video window, so marks taken earlier are read again.
    if (participantJid == OwnFullJid()) {
        // Entering a room refreshes the mute marks of everyone already there.
        for (const std::string& other : room->second->participants) {
            if (other == participantJid) continue;
            auto it = participants.find(other);
            if (it == participants.end()) continue;
            it->second->audioMuted = MicMarkOf(other);
            UpdateParticipant(other);
        }
    }
    // From here the room's item owns the new one. The early returns all lie before its creation,
    // so none of them leaks it.
    roomItem->second->item->appendRow(item);
}

// Handles only the row and its map entry. The callers keep the room's participant set and the
// participant's roomJid in step.
void BreakoutRoomsTreeModel::p_RemoveParticipantRow(const std::string& roomJid, const std::string& participantJid) {
    auto it = participantItems.find(std::make_pair(roomJid, participantJid));
    if (it == participantItems.end()) return;
    if (it->second && it->second->item) {
        QStandardItem* row = it->second->item;
        row->setData(RowAddress(nullptr), ParticipantInfoRole);
        row->setData(RowAddress(nullptr), ModelRole);
        // A top-level item has no parent item and is removed through the model itself. Either call
        // deletes the item, so the map entry must go too.
        if (QStandardItem* parent = row->parent())
            parent->removeRow(row->row());
        else
            removeRow(row->row());
    }
    participantItems.erase(it);
}

void BreakoutRoomsTreeModel::RemoveParticipantFromRoom(const std::string& participantJid, const std::string& roomJid) {
    auto participant = participants.find(participantJid);
    auto room = rooms.find(roomJid);
    // Acts only on the room the participant is recorded under: with roomJid "B", a call for "A"
    // changes nothing here. After a removal the record stays, with an empty roomJid, and can be
    // placed again.
    if (participant == participants.end() || room == rooms.end() || participant->second->roomJid != roomJid) return;
    if (!roomItems.count(roomJid)) return;
    participant->second->roomJid.clear();
    room->second->participants.erase(participantJid);
    p_RemoveParticipantRow(roomJid, participantJid);
}

void BreakoutRoomsTreeModel::RemoveParticipantInfo(const std::string& participantJid) {
    auto participant = participants.find(participantJid);
    if (participant == participants.end()) return;
    const std::string roomJid = participant->second->roomJid;
    // After RemoveParticipantFromRoom the room is empty and this block is skipped. Otherwise the
    // row has to go now, since erasing the record below would leave it pointing at freed memory.
    if (!roomJid.empty()) {
        auto room = rooms.find(roomJid);
        if (room != rooms.end()) {
            room->second->participants.erase(participantJid);
            p_RemoveParticipantRow(roomJid, participantJid);
        }
    }
    participants.erase(participant);
}

// Records are written directly, not through the item's setData, so views learn of a change only
// from this signal. A participant in no room has no row and nothing is emitted.
void BreakoutRoomsTreeModel::UpdateParticipant(const std::string& participantJid) {
    auto participant = participants.find(participantJid);
    if (participant == participants.end() || participant->second->roomJid.empty()) return;
    auto it = participantItems.find(std::make_pair(participant->second->roomJid, participantJid));
    if (it == participantItems.end() || !it->second || !it->second->item) return;
    const QModelIndex index = it->second->item->index();
    // The empty role list tells views that any role may have changed.
    emit dataChanged(index, index, {});
}

void BreakoutRoomsTreeModel::ClearEverything() {
    // Readers still holding an index (an open row editor, a painter) must find no record, and
    // the rows must be gone before the records they point at are freed.
    for (auto& [key, item] : participantItems)
        if (item && item->item) {
            item->item->setData(RowAddress(nullptr), ParticipantInfoRole);
            item->item->setData(RowAddress(nullptr), ModelRole);
        }
    for (auto& [key, item] : roomItems)
        if (item && item->item) {
            item->item->setData(RowAddress(nullptr), RoomInfoRole);
            item->item->setData(RowAddress(nullptr), ModelRole);
        }
    clear();
    // clear() also sets the column count to zero, so the constructor's single column is restored.
    setColumnCount(1);
    participantItems.clear();
    roomItems.clear();
    participants.clear();
    rooms.clear();
    // Sent after the maps are emptied, so an observer looking back at the model sees no rooms. It
    // is sent even if there were none before.
    p_NotifyCountObservers(0, false);
}

void BreakoutRoomsTreeModel::SetParticipantAudioMuted(const std::string& fullJid, bool muted) {
    auto it = participants.find(fullJid);
    if (it == participants.end()) return;
    it->second->audioMuted = muted;
    UpdateParticipant(fullJid);
}

// The weak pointer does not keep the observer alive. The current count is not reported on
// registration, and an observer added twice is called twice per change.
void BreakoutRoomsTreeModel::AddCountObserver(const std::weak_ptr<BreakoutRoomsCountObserverInterface>& observer) {
    std::lock_guard g(countObserversLock);
    countObservers.push_back(observer);
}

void BreakoutRoomsTreeModel::RemoveCountObserver(const BreakoutRoomsCountObserverInterface* observer) {
    std::lock_guard g(countObserversLock);
    for (auto it = countObservers.begin(); it != countObservers.end(); ++it) {
        auto live = it->lock();
        // Removes one registration per call. An entry whose observer is already destroyed cannot
        // match and stays in the list; notification passes over it.
        if (live && live.get() == observer) {
            countObservers.erase(it);
            return;
        }
    }
}

void BreakoutRoomsTreeModel::p_NotifyCountObservers(int count, bool added) {
    std::vector<std::weak_ptr<BreakoutRoomsCountObserverInterface>> copy;
    {
        std::lock_guard g(countObserversLock);
        // Calling from a copy, outside the lock, lets an observer add or remove registrations
        // without disturbing the loop. One removed during the round may still get this call, and
        // the locked pointer keeps it alive meanwhile.
        copy = countObservers;
    }
    for (const auto& weak : copy)
        if (auto observer = weak.lock()) observer->OnRoomsCountChanged(count, added);
}

void BreakoutRoomsTreeModel::p_OnHandleUpdateStatus(const CAddressBookChangeStatus& change) {
    const UIDBare user(change.accountName, change.server);
    const auto bare = user.jid();
    if (!bare) return;
    const std::string text = bare->full();
    for (auto& [jid, info] : participants) {
        const gloox::JID parsed(jid);
        // The change names an account without a resource, while participants are keyed by full
        // JID, so the map cannot be searched by key: "ann@host/phone" is compared as "ann@host".
        if (!parsed || parsed.bare() != text) continue;
        info->status = change.status;
        UpdateParticipant(jid);
        return;
    }
}

// Also works with an index of the sort proxy, which passes data() on to the source. Null for an
// invalid index or a row whose addresses were zeroed.
BreakoutRoomsTreeModel* BreakoutRoomsTreeModel::GetModelFromIndex(const QModelIndex& index) {
    if (!index.isValid()) return nullptr;
    return RowAddressOf<BreakoutRoomsTreeModel>(index, ModelRole);
}

bool BreakoutRoomsTreeModel::GetParticipantInfoFromIndex(const QModelIndex& index, participantInfo_t& out) {
    if (!index.isValid()) return false;
    const auto* info = RowAddressOf<participantInfo_t>(index, ParticipantInfoRole);
    if (!info) return false;
    // The caller gets a copy, which stays usable after the participant leaves. On failure, as for
    // a room's row, out is left untouched.
    out = *info;
    return true;
}

bool BreakoutRoomsTreeModel::GetRoomInfoFromIndex(const QModelIndex& index, roomInfo_t& out) {
    if (!index.isValid()) return false;
    const auto* info = RowAddressOf<roomInfo_t>(index, RoomInfoRole);
    if (!info) return false;
    // The copy includes the room's whole participant set, not only its name and flag.
    out = *info;
    return true;
}

// ---- The proxy ----

bool BreakoutRoomsSortFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QAbstractItemModel* source = sourceModel();
    // Every existing row passes; a filter text or pattern set on the proxy has no effect, because
    // the base class's test is not called.
    return source && source->index(sourceRow, 0, sourceParent).isValid();
}

bool BreakoutRoomsSortFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    if (!sourceModel()) return false;
    const int leftType = left.data(ItemTypeRole).toInt();
    const int rightType = right.data(ItemTypeRole).toInt();
    // Rooms (4) come before participants (5) if the two kinds are ever compared.
    if (leftType != rightType) return leftType < rightType;
    if (leftType == BreakoutRoomsItemType::Room) {
        roomInfo_t a, b;
        // A row with zeroed addresses gives false in both directions, so it counts as equal to its
        // neighbour instead of being read through a null pointer.
        if (!BreakoutRoomsTreeModel::GetRoomInfoFromIndex(left, a) ||
            !BreakoutRoomsTreeModel::GetRoomInfoFromIndex(right, b))
            return false;
        return a < b;
    }
    if (leftType == BreakoutRoomsItemType::Participant) {
        participantInfo_t a, b;
        if (!BreakoutRoomsTreeModel::GetParticipantInfoFromIndex(left, a) ||
            !BreakoutRoomsTreeModel::GetParticipantInfoFromIndex(right, b))
            return false;
        // "bob" comes before "Carl", where a plain byte comparison would put the capital first.
        // Equal nicknames are left as equivalent; the JID does not break the tie.
        return NoCaseCompare(a.displayNick, b.displayNick) < 0;
    }
    return false;
}
