// Breakout rooms: the component's layouts turned into notifications, the locally built main
// room, the room names and numbers.
#include "ApplicationLayer/Meeting/ZumiBreakoutRooms.h"

#include <gloox/jid.h>

#include <cctype>

#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/zumiUINotifications.h"

namespace {

// Gives an empty string for a UID that carries no JID. Participants are keyed by this text, so
// code that inserts one must refuse the empty key, as p_OnUserJoin and
// p_GetInitialBreakoutRoomsUpdate do.
std::string BreakoutFullJid(const UID& uid) {
    const auto jid = uid.jid();
    return jid ? jid->full() : std::string();
}

}  // namespace

// ---- The conference observer ----

void ZumiMeetingUserActivityObserver::OnUserJoin(const std::unordered_set<UIDBase>& users) {
    // After Detach the pointer is null and a late conference event ends here; the other handlers
    // test it the same way.
    if (!service_) return;
    for (const UIDBase& uid : users) service_->p_OnUserJoin(UID(uid));
}

void ZumiMeetingUserActivityObserver::OnUserLeft(const UID& uid) {
    if (service_) service_->p_OnUserLeft(uid);
}

// The affiliations, the old role and the text are dropped: p_OnUserRoleChanged compares the new
// role with the one stored in the layout instead.
void ZumiMeetingUserActivityObserver::OnUserAffiliationRoleChanged(const UID& uid, int32_t, int32_t, int32_t newRole,
                                                                   int32_t, const std::string&) {
    if (service_) service_->p_OnUserRoleChanged(uid, newRole);
}

void ZumiMeetingUserActivityObserver::OnUserDisplayNickChanged(const UID& uid, const std::string& nick) {
    if (service_) service_->p_OnUserDisplayNickChanged(uid, nick);
}

// ---- The service ----

ZumiBreakoutRooms::ZumiBreakoutRooms() : queue_(std::make_shared<zmt::dispatch::sequential_queue>("breakout_rooms")) {}

// The conference observer holds a plain pointer to this service but is itself shared, so it can
// outlive the service. Clearing the pointer keeps a later event from reaching a destroyed object.
ZumiBreakoutRooms::~ZumiBreakoutRooms() {
    if (conferenceObserver_) conferenceObserver_->Detach();
}

void ZumiBreakoutRooms::Init() {
    zumiLog("BreakoutRooms:: Init", 2);
    std::shared_ptr<ZumiMeetingUserActivityObserver> observer;
    {
        std::lock_guard g(roomsLock_);
        // The same localized prefix builds room names in GetNextRoomName and finds the numbers in
        // announced names, so Init has to run before either is used.
        roomNamePrefix_ = tr("Breakout room", "[breakout_room_prefix] Breakout room name prefix");
        // Repeated runs reuse one observer object; observerRegistrations_ counts how often it was
        // handed to the conference, so that OnStop can undo each time.
        if (!conferenceObserver_) conferenceObserver_ = std::make_shared<ZumiMeetingUserActivityObserver>(this);
        observer = conferenceObserver_;
    }
    // The conference is called with roomsLock_ released. Its events take that lock through the
    // observer, so holding it across the call could leave two threads waiting for each other.
    if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) {
        conference->AddObserver(observer);
        std::lock_guard g(roomsLock_);
        ++observerRegistrations_;
    }
}

void ZumiBreakoutRooms::OnStop() {
    std::shared_ptr<ZumiMeetingUserActivityObserver> observer;
    int registrations = 0;
    {
        std::lock_guard g(roomsLock_);
        observer = conferenceObserver_;
        registrations = observerRegistrations_;
        // The count is taken and zeroed in one locked step, so a second stop removes nothing.
        // After three runs of Init, registrations is 3 and the observer is removed three times.
        observerRegistrations_ = 0;
    }
    // Init registers once per discovery; once all are gone the conference calls it no more.
    if (observer)
        if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance())
            for (int i = 0; i < registrations; ++i) conference->RemoveObserver(observer.get());
    if (observer) observer->Detach();
    if (hooksRegistered_) {
        // The hooks are one shared record that also carries entries set elsewhere, such as
        // moveToRoom. Only the entries from RegisterMeetingHooks are cleared in a copy, which is
        // then put back; a new hook added there needs its reset here.
        XMPP::MeetingHooks hooks = XMPP::MeetingHooks::Get();
        hooks.breakoutRoomsUpdate = nullptr;
        hooks.breakoutRoomsFound = nullptr;
        hooks.isBreakoutModerator = nullptr;
        hooks.breakoutRoomDisplayName = nullptr;
        hooks.breakoutMainRoomJid = nullptr;
        hooks.breakoutRoomParticipants = nullptr;
        hooks.showBreakoutRoomsNotification = nullptr;
        XMPP::MeetingHooks::Set(hooks);
        hooksRegistered_ = false;
    }
    queue_->stop();
}

void ZumiBreakoutRooms::AddObserver(const std::shared_ptr<BreakoutRoomsObserverInterface>& observer) {
    std::lock_guard g(observersLock_);
    // Stored weakly: registration does not keep an observer alive, so its owner has to. An
    // observer added twice is told twice.
    observers_.push_back(observer);
}

void ZumiBreakoutRooms::RemoveObserver(const BreakoutRoomsObserverInterface* observer) {
    std::lock_guard g(observersLock_);
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
        // An expired entry locks to null and is passed over. One call takes out one registration,
        // so an observer added twice needs two removals.
        auto live = it->lock();
        if (live && live.get() == observer) {
            observers_.erase(it);
            return;
        }
    }
}

// The list is copied under observersLock_, and callbacks run after that lock is released, on
// shared pointers that keep the observers alive for the round. A callback may therefore add or
// remove observers; the change counts from the next notification on.
std::vector<std::shared_ptr<BreakoutRoomsObserverInterface>> ZumiBreakoutRooms::p_LiveObservers() {
    std::vector<std::weak_ptr<BreakoutRoomsObserverInterface>> copy;
    {
        std::lock_guard g(observersLock_);
        copy = observers_;
    }
    std::vector<std::shared_ptr<BreakoutRoomsObserverInterface>> out;
    for (const auto& weak : copy)
        if (auto o = weak.lock()) out.push_back(std::move(o));
    return out;
}

// With the prefix "Breakout room" the pattern is "Breakout room #", 15 characters long. "Breakout
// room #12" matches at 0, reading starts at index 15, and value goes 1, then 12. The pattern may
// stand anywhere in the name, and text after the digits is ignored.
std::optional<int> ZumiBreakoutRooms::RoomNumberIn(const std::string& name, const std::string& prefix) {
    const std::string pattern = prefix + " #";
    const size_t at = name.find(pattern);
    if (at == std::string::npos) return std::nullopt;
    size_t i = at + pattern.size();
    long value = 0;
    size_t digits = 0;
    // Nine digits at most keep the value within a 32-bit int: the largest result is 999999999, and
    // further digits are left unread. The cast is needed because isdigit is undefined for negative
    // char values.
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) && digits < 9) {
        value = value * 10 + (name[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return int(value);
}

// Like the other p_Send methods, it expects the caller to hold roomsLock_. That mutex is
// recursive, so an observer may query this service from inside its callback on the same thread.
void ZumiBreakoutRooms::p_SendAddRoom(const std::string& jid, const std::string& name, bool isMainRoom) {
    zumiLog("BreakoutRooms:: p_SendAddRoom", 2);
    // A number that GetNextRoomName reserved comes back here once the room is announced; the set
    // takes the duplicate without effect. Names without the pattern, such as the local main room's
    // empty one, reserve nothing.
    if (const auto number = RoomNumberIn(name, roomNamePrefix_)) usedRoomNumbers_.insert(*number);
    for (const auto& o : p_LiveObservers()) {
        zumiLog((ZumiFormat("BreakoutRooms:: ZumiBreakoutRooms, calling OnAddRoom, jid=%1%, name=%2%, isMainRoom=%3%") %
                 jid % name % isMainRoom)
                    .str(),
                2);
        o->OnAddRoom(jid, name, isMainRoom);
    }
}

void ZumiBreakoutRooms::p_SendRemoveRoom(const std::string& jid) {
    zumiLog("BreakoutRooms:: p_SendRemoveRoom", 2);
    // The name is looked up in rooms_, so this has to run while rooms_ still holds the layout with
    // the removed room; otherwise its number would stay reserved.
    auto it = rooms_.find(jid);
    if (it != rooms_.end())
        if (const auto number = RoomNumberIn(it->second->name, roomNamePrefix_)) usedRoomNumbers_.erase(*number);
    for (const auto& o : p_LiveObservers()) {
        zumiLog((ZumiFormat("BreakoutRooms:: ZumiBreakoutRooms, calling OnRemoveRoom, jid=%1%") % jid).str(), 2);
        o->OnRemoveRoom(jid);
    }
}

void ZumiBreakoutRooms::p_SendAddParticipantToRoom(const std::string& participantJid, const std::string& displayName,
                                                   const BreakoutRoomsParticipantInfo_t& record,
                                                   const std::string& role, const std::string& roomJid) {
    // Besides telling the observers, an addition ends a pending move when the participant is the
    // local user, may complete a clinic move, and raises the participant count. The callers
    // therefore send it only for someone new to the room, and p_SendUpdateParticipant for someone
    // already there.
    zumiLog("BreakoutRooms:: p_SendAddParticipantToRoom", 2);
    // Compared as the XMPP library reads addresses (account and domain without regard to
    // case): the component's text may spell them otherwise, and the move would never end.
    if (gloox::JID(participantJid).full() == BreakoutFullJid(UID::myself())) moving_ = false;
    for (const auto& o : p_LiveObservers()) {
        zumiLog((ZumiFormat("BreakoutRooms:: ZumiBreakoutRooms, calling OnAddParticipantToRoom, pJid=%1%, "
                            "displayName=%2%, role=%3%, roomJid=%4%") %
                 participantJid % displayName % role % roomJid)
                    .str(),
                2);
        o->OnAddParticipantToRoom(participantJid, displayName, record, role, roomJid);
    }
    // A clinic visit's patient moved into the conference room: the clinic's move is done (off
    // this lock; the room is read when the task runs).
    if (const auto complete = XMPP::MeetingHooks::Get().completeMoveRequest) {
        // Hook and account are copied into the task, which then needs nothing from this service.
        // If the account is empty or no conference room is current when it runs, the move is not
        // reported as complete.
        const std::string account = UID(gloox::JID(participantJid)).account_name();
        zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "breakout rooms clinic move")
            .submit([complete, account] {
                auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
                const std::string room = conference ? conference->GetMeetingJid() : std::string();
                if (!account.empty() && !room.empty()) complete(account, room);
            });
    }
    ++participantCount_;
}

void ZumiBreakoutRooms::p_SendRemoveParticipantFromRoom(const std::string& participantJid,
                                                        const std::string& roomJid) {
    zumiLog("BreakoutRooms:: p_SendRemoveParticipantFromRoom", 2);
    for (const auto& o : p_LiveObservers()) {
        zumiLog((ZumiFormat("BreakoutRooms:: ZumiBreakoutRooms, calling OnRemoveParticipantFromRoom, pJid=%1%, "
                            "roomJid=%2%") %
                 participantJid % roomJid)
                    .str(),
                2);
        o->OnRemoveParticipantFromRoom(participantJid, roomJid);
    }
    --participantCount_;
}

// Changes neither the count nor moving_: a participant who merely stays in a room is no sign that
// a move has ended.
void ZumiBreakoutRooms::p_SendUpdateParticipant(const std::string& participantJid, const std::string& displayName,
                                                const BreakoutRoomsParticipantInfo_t& record, const std::string& role,
                                                const std::string& roomJid) {
    zumiLog("BreakoutRooms:: p_SendUpdateParticipant", 2);
    for (const auto& o : p_LiveObservers()) {
        zumiLog((ZumiFormat("BreakoutRooms:: ZumiBreakoutRooms, calling OnUpdateParticipant, pJid=%1%, "
                            "displayName=%2%, role=%3%, roomJid=%4%") %
                 participantJid % displayName % role % roomJid)
                    .str(),
                2);
        o->OnUpdateParticipant(participantJid, displayName, record, role, roomJid);
    }
}

void ZumiBreakoutRooms::p_SendClearEverything() {
    zumiLog("BreakoutRooms:: p_SendClearEverything", 2);
    for (const auto& o : p_LiveObservers()) {
        zumiLog("BreakoutRooms:: ZumiBreakoutRooms, calling OnClearEverything", 2);
        o->OnClearEverything();
    }
}

// Compares the new layout with the stored one and sends the differences. Participant removals come
// before additions, so someone moving between two rooms that both persist is first removed from
// the old room and then added to the new one, and is not shown in both.
void ZumiBreakoutRooms::UpdateBreakoutRoomsState(const BreakoutRoomsMap& rooms) {
    // Asked before roomsLock_ is taken, as in the conference event handlers below, so that no
    // conference call is made from here under this lock.
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    const std::string current = conference ? conference->GetMeetingJid() : std::string();
    std::lock_guard g(roomsLock_);
    if (current.empty() || rooms.count(current) == 0) {
        // The component sends every moderator's update to whoever it concerns; one for a
        // conference this client is not in (or while in none) changes nothing here.
        zumiLog("BreakoutRooms:: update ignored: it names no room of the current conference", 2);
        return;
    }
    // Set only for an accepted layout; a locally built main room leaves it false. ZumiMeeting
    // reads it to decide whether an ad hoc meeting stays open once the others have left its
    // conference room.
    breakoutStateReceived_ = true;
    // The copy keeps the loops independent of rooms_, which an observer calling back on this
    // thread could change. It copies the map but shares the room records.
    const BreakoutRoomsMap old = rooms_;
    for (const auto& [jid, room] : old)
        if (rooms.count(jid) == 0) p_SendRemoveRoom(jid);
    // Rooms missing from the new layout were handled by the loop before and are skipped here; this
    // pass covers participants gone from rooms that remain.
    for (const auto& [jid, room] : old) {
        auto now = rooms.find(jid);
        if (now == rooms.end()) continue;
        for (const auto& [pjid, participant] : room->participants)
            if (now->second->participants.count(pjid) == 0) p_SendRemoveParticipantFromRoom(pjid, jid);
    }
    for (const auto& [jid, room] : rooms) {
        auto was = old.find(jid);
        // A room new to the layout is announced before its participants, so observers know the
        // room by the time someone is added to it. This also covers the first layout after Reset,
        // when old is empty.
        if (was == old.end()) {
            p_SendAddRoom(jid, room->name, room->isMainRoom);
            for (const auto& [pjid, p] : room->participants)
                p_SendAddParticipantToRoom(pjid, p->displayName, *p, p->role, jid);
            continue;
        }
        // Participants are matched by key within the same room. Those found before get an update
        // whether or not anything about them changed, so observers must accept updates that repeat
        // known values.
        for (const auto& [pjid, p] : room->participants) {
            auto before = was->second->participants.find(pjid);
            if (before == was->second->participants.end())
                p_SendAddParticipantToRoom(pjid, p->displayName, *p, p->role, jid);
            else
                p_SendUpdateParticipant(pjid, p->displayName, *p, p->role, jid);
        }
    }
    // Stored last: p_SendRemoveRoom needs the old names, and an observer that queries during the
    // round still sees the old layout.
    rooms_ = rooms;
}

// Forgets the layout without single removals; observers get one OnClearEverything instead. It is
// sent after the state is emptied, so a query from that callback finds no rooms. Conference and
// hook registrations stay, and the next join can build a main room again.
void ZumiBreakoutRooms::Reset() {
    std::lock_guard g(roomsLock_);
    breakoutStateReceived_ = false;
    moving_ = false;
    rooms_.clear();
    usedRoomNumbers_.clear();
    participantCount_ = 0;
    p_SendClearEverything();
}

// While set, ZumiMeeting keeps an ad hoc meeting open and tells the conference so when it switches
// rooms. It is cleared when the local user is added to a room, by Reset, or by a call with false.
void ZumiBreakoutRooms::SetMoving(bool moving) {
    std::lock_guard g(roomsLock_);
    moving_ = moving;
}

// Tells whether joins and leaves may edit the layout directly: it must consist of exactly one
// room, and that a main room. With more rooms, the component's layouts alone decide who sits
// where. Call it with roomsLock_ held; the result is the stored record, so changes to it change
// the layout.
std::shared_ptr<BreakoutRoomsRoomInfo_t> ZumiBreakoutRooms::p_OnlyLocalMainRoom() {
    if (rooms_.size() != 1 || !rooms_.begin()->second->isMainRoom) return nullptr;
    return rooms_.begin()->second;
}

void ZumiBreakoutRooms::p_OnUserJoin(const UID& uid) {
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    if (!conference) return;
    const std::string displayName = conference->GetDisplayName(uid);
    const std::string nick = conference->GetUserNick(uid);
    const int32_t role = conference->GetUserRole(uid);
    const std::string roomJid = conference->GetMeetingJid();
    const std::string full = BreakoutFullJid(uid);
    std::lock_guard g(roomsLock_);
    // The first join with no layout yet creates the main room, provided the conference has a room
    // address. Its name stays empty because GetRoomName supplies a localized title for main rooms.
    if (rooms_.empty() && !roomJid.empty()) {
        auto room = std::make_shared<BreakoutRoomsRoomInfo_t>();
        room->isMainRoom = true;
        room->jid = roomJid;
        rooms_[roomJid] = room;
        p_SendAddRoom(roomJid, "", true);
    }
    auto main = p_OnlyLocalMainRoom();
    // Joins can repeat, and p_GetInitialBreakoutRoomsUpdate may have listed this participant
    // already; a second addition would also count them twice.
    if (!main || full.empty() || main->participants.count(full)) return;
    auto record = std::make_shared<BreakoutRoomsParticipantInfo_t>();
    record->jid = full;
    record->displayName = displayName;
    record->role = zumi::constants::MeetingRoleText(role);
    // This is the participant's address within the room, for example "room@host/ann" for the nick
    // "ann"; the map key is the full JID instead.
    record->uid = main->jid + "/" + nick;
    main->participants[full] = record;
    p_SendAddParticipantToRoom(full, displayName, *record, record->role, main->jid);
}

void ZumiBreakoutRooms::p_OnUserLeft(const UID& uid) {
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    const std::string roomJid = conference ? conference->GetMeetingJid() : std::string();
    const std::string full = BreakoutFullJid(uid);
    std::lock_guard g(roomsLock_);
    auto main = p_OnlyLocalMainRoom();
    // The erase doubles as the membership test: zero means the participant was not listed, and
    // then no removal is sent and the count stays as it is.
    if (!main || main->participants.erase(full) == 0) return;
    p_SendRemoveParticipantFromRoom(full, roomJid);
}

void ZumiBreakoutRooms::p_OnUserRoleChanged(const UID& uid, int32_t newRole) {
    // These two values are not written over the stored role, so the last real role stays in the
    // layout.
    if (newRole == ZUMI_ROLE_NONE || newRole == ZUMI_ROLE_INVALID) return;
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    const std::string roomJid = conference ? conference->GetMeetingJid() : std::string();
    const std::string full = BreakoutFullJid(uid);
    const std::string& text = zumi::constants::MeetingRoleText(newRole);
    std::lock_guard g(roomsLock_);
    // Unlike joins and leaves, role and name changes also apply to a layout with several rooms,
    // though only in the conference room joined now. An unchanged text ends the method before
    // observers are told.
    auto room = rooms_.find(roomJid);
    if (room == rooms_.end()) return;
    auto p = room->second->participants.find(full);
    if (p == room->second->participants.end() || p->second->role == text) return;
    p->second->role = text;
    p_SendUpdateParticipant(full, p->second->displayName, *p->second, text, roomJid);
}

void ZumiBreakoutRooms::p_OnUserDisplayNickChanged(const UID& uid, const std::string& name) {
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    const std::string roomJid = conference ? conference->GetMeetingJid() : std::string();
    const std::string full = BreakoutFullJid(uid);
    std::lock_guard g(roomsLock_);
    auto room = rooms_.find(roomJid);
    if (room == rooms_.end()) return;
    auto p = room->second->participants.find(full);
    if (p == room->second->participants.end() || p->second->displayName == name) return;
    p->second->displayName = name;
    p_SendUpdateParticipant(full, name, *p->second, p->second->role, roomJid);
}

// Gives a newly interested observer the whole current layout as additions. If there is none, a
// main room is first built from the conference's present participants. Only the observer passed in
// is told; it is not registered here, which takes AddObserver.
void ZumiBreakoutRooms::p_GetInitialBreakoutRoomsUpdate(const std::shared_ptr<BreakoutRoomsObserverInterface>& observer) {
    zumiLog("BreakoutRooms:: p_GetInitialBreakoutRoomsUpdate", 2);
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    auto candidate = std::make_shared<BreakoutRoomsRoomInfo_t>();
    candidate->isMainRoom = true;
    if (conference) {
        candidate->jid = conference->GetMeetingJid();
        for (const UID& uid : conference->GetUserIds()) {
            auto record = std::make_shared<BreakoutRoomsParticipantInfo_t>();
            record->jid = BreakoutFullJid(uid);
            record->displayName = conference->GetDisplayName(uid);
            record->role = zumi::constants::MeetingRoleText(conference->GetUserRole(uid));
            record->uid = candidate->jid + "/" + conference->GetUserNick(uid);
            if (!record->jid.empty()) candidate->participants[record->jid] = record;
        }
    }
    std::lock_guard g(roomsLock_);
    // The candidate was gathered without the lock, so a layout may have arrived meanwhile; that
    // one wins and the candidate is dropped. Without a current meeting the address is empty and
    // nothing is stored.
    if (rooms_.empty() && !candidate->jid.empty()) rooms_[candidate->jid] = candidate;
    // A null observer is allowed: the call then only fills an empty layout.
    if (!observer) return;
    // Replayed under roomsLock_, so no other thread can change the layout between two callbacks
    // and leave the observer with a mixture.
    for (const auto& [jid, room] : rooms_) {
        zumiLog((ZumiFormat("BreakoutRooms:: ZumiBreakoutRooms(InitialUpdate), calling OnAddRoom, roomJid=%1%, "
                            "isMainRoom=%2%") %
                 jid % room->isMainRoom)
                    .str(),
                2);
        observer->OnAddRoom(jid, room->name, room->isMainRoom);
        for (const auto& [pjid, p] : room->participants) {
            zumiLog((ZumiFormat("BreakoutRooms:: ZumiBreakoutRooms(InitialUpdate), calling OnAddParticipantToRoom, "
                                "pJid=%1%, uid=%2%, role=%3%, roomJid=%4%") %
                     pjid % p->uid % p->role % jid)
                        .str(),
                    2);
            observer->OnAddParticipantToRoom(pjid, p->displayName, *p, p->role, jid);
        }
    }
}

// ---- Queries ----

std::string ZumiBreakoutRooms::GetMainRoomJid() {
    std::lock_guard g(roomsLock_);
    for (const auto& [jid, room] : rooms_)
        if (room->isMainRoom) return jid;
    return {};
}

std::string ZumiBreakoutRooms::GetRoomName(const std::string& roomJid) {
    std::lock_guard g(roomsLock_);
    auto it = rooms_.find(roomJid);
    if (it == rooms_.end()) return {};
    // Main rooms get the localized title whatever name they carry; an unknown room gives an empty
    // string.
    if (it->second->isMainRoom) return tr("Main Room", "main room header in breakout rooms participant list");
    return it->second->name;
}

std::vector<std::string> ZumiBreakoutRooms::GetRoomParticipants(const std::string& roomJid) {
    std::lock_guard g(roomsLock_);
    std::vector<std::string> out;
    auto it = rooms_.find(roomJid);
    if (it == rooms_.end()) return out;
    for (const auto& [jid, p] : it->second->participants) out.push_back(jid);
    return out;
}

bool ZumiBreakoutRooms::HasRoom(const std::string& roomJid) {
    std::lock_guard g(roomsLock_);
    return rooms_.count(roomJid) > 0;
}

// Searches all rooms, since a moderator may sit in another room than the local user. The address
// must equal the record's jid exactly as text, resource included.
bool ZumiBreakoutRooms::IsUserModerator(const std::string& jid) {
    std::lock_guard g(roomsLock_);
    for (const auto& [roomJid, room] : rooms_)
        for (const auto& [pjid, p] : room->participants)
            if (p->jid == jid && p->role == zumi::constants::kParticipantRoleNames[2]) return true;
    return false;
}

bool ZumiBreakoutRooms::IsMoving() {
    std::lock_guard g(roomsLock_);
    return moving_;
}

bool ZumiBreakoutRooms::HasBreakoutStateReceived() {
    std::lock_guard g(roomsLock_);
    return breakoutStateReceived_;
}

int ZumiBreakoutRooms::GetParticipantCount() {
    std::lock_guard g(roomsLock_);
    return participantCount_;
}

std::string ZumiBreakoutRooms::GetNextRoomName() {
    std::lock_guard g(roomsLock_);
    // Takes one more than the highest number in use, so gaps are not refilled: with 1 and 3 taken
    // the result is 4, with none taken 1.
    const int next = usedRoomNumbers_.empty() ? 1 : *usedRoomNumbers_.rbegin() + 1;
    // Without this, two calls made before the component announces the first room would return the
    // same name. The number becomes free again when a room carrying it is removed, or on Reset.
    usedRoomNumbers_.insert(next);
    return roomNamePrefix_ + " #" + std::to_string(next);
}

void ZumiBreakoutRooms::RegisterMeetingHooks() {
    // The hooks outlive this call in a shared record, so they hold the service weakly; a strong
    // pointer would keep it alive for as long as they are set. Once it is gone, the queries answer
    // false or empty.
    std::weak_ptr<ZumiBreakoutRooms> weak = std::static_pointer_cast<ZumiBreakoutRooms>(shared_from_this());
    XMPP::MeetingHooks hooks = XMPP::MeetingHooks::Get();
    hooks.breakoutRoomsFound = [weak] {
        if (auto self = weak.lock()) self->Init();
    };
    hooks.breakoutRoomsUpdate = [weak](const BreakoutRoomsMap& rooms) {
        // The layout is copied into a task, so the thread that read it does not wait for
        // roomsLock_ or the observers. One sequential queue keeps layouts in order, which matters
        // because each is compared with the one before. The service is looked up again as the task
        // runs, since it may have ended by then.
        zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "breakout rooms update").submit([weak, rooms] {
            if (auto self = weak.lock()) self->UpdateBreakoutRoomsState(rooms);
        });
    };
    hooks.isBreakoutModerator = [weak](const std::string& jid) {
        auto self = weak.lock();
        return self && self->IsUserModerator(jid);
    };
    hooks.breakoutRoomDisplayName = [weak](const std::string& room) {
        auto self = weak.lock();
        return self ? self->GetRoomName(room) : std::string();
    };
    hooks.breakoutMainRoomJid = [weak] {
        auto self = weak.lock();
        return self ? self->GetMainRoomJid() : std::string();
    };
    hooks.breakoutRoomParticipants = [weak](const std::string& room) {
        auto self = weak.lock();
        return self ? self->GetRoomParticipants(room) : std::vector<std::string>();
    };
    // The user learns which room a move took them to.
    hooks.showBreakoutRoomsNotification = [](const std::string& roomName) {
        zumiUI::ShowBreakoutRoomsNotification(roomName);
    };
    XMPP::MeetingHooks::Set(hooks);
    hooksRegistered_ = true;
}

// Hooks are registered after the service has started, because they need the running instance; if
// there is none, the shared hooks stay untouched. The conference is not observed yet: that waits
// for the breakoutRoomsFound hook to run Init.
void ZumiStartBreakoutRooms() {
    ZumiService<ZumiBreakoutRooms>::StartService();
    if (auto service = ZumiService<ZumiBreakoutRooms>::Instance()) service->RegisterMeetingHooks();
}
