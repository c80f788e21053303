/*
 * Keeps track of the signed-in account's group chats and carries out joining, leaving, sending and
 * membership changes. Server news enters through DoHandleChatRoomList, ReceivedAffiliationList and
 * HandlePresence, which update room sets and occupant records under one recursive lock and tell
 * the application through GroupChatHooks. Outgoing calls go to RoomOperations, and joins and
 * leaves of the displayed room are queued for the session's sender thread. Attach must come first,
 * since room operations do nothing without a session. Rooms appear both as plain names and as
 * addresses, which GroupChatRoomJid makes from the names.
 */
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"

#include <algorithm>
#include <cmath>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/XMPP/Extensions/MucQueries.h"
#include "ApplicationLayer/XMPP/Extensions/UnreadCountDebounce.h"
#include "ApplicationLayer/XMPP/Rooms/RoomTable.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppRoomOperations.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionSettings.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiClock.h"

namespace XMPP {

namespace {

// On the sender thread: the room a join or leave acts on, or none (with the reason logged)
// while disconnected, while the server shuts down, or when the room is gone.
MucRoom* RoomToVisit(State* session, const std::string& room, const std::string& roomName, const std::string& where,
                     const std::string& action) {
    // Tested when the queued request runs, because the connection can drop between queuing and
    // running.
    if (!session->IsConnected()) {
        zumiLog(where + ": disconnected - don't " + action, 2);
        return nullptr;
    }
    if (session->ServerShuttingDown()) {
        zumiLog(where + ": server shutdown - don't " + action, 2);
        return nullptr;
    }
    RoomTable* rooms = session->Rooms();
    MucRoom* r = rooms ? rooms->Find(room) : nullptr;
    if (!r) zumiLog((ZumiFormat("%1%: chat room %2% not found") % where % roomName).str(), 0);
    return r;
}

bool GroupChatDisabled() { return ZumiRuntimeSettings::Instance().disableGroupChat; }

std::string MemberJid(const std::string& accountName) {
    // An account name may hold characters that a node cannot: an "@" is escaped to "\40", so it is
    // not taken for the start of the domain.
    return gloox::JID::escapeNode(accountName) + "@" + XmppDomain();
}

// An address as given ("account@server"), else the own domain's account of that name. Empty
// for an address that names no user.
std::string InviteeJid(const std::string& invitee) {
    if (invitee.find('@') == std::string::npos) return MemberJid(invitee);
    const gloox::JID jid(invitee);
    // An invitation is for the person, not a device: "ann@host/phone" becomes "ann@host".
    return jid && !jid.username().empty() ? jid.bare() : std::string();
}

const char* ChangeWord(OccupantChange change) {
    switch (change) {
        case OccupantChange::Existing: return "exisiting";
        case OccupantChange::New: return "new";
        case OccupantChange::Remove: return "remove";
        case OccupantChange::Update: return "update";
        default: return "none";
    }
}

}  // namespace

XmppGroupChatRoom& XmppGroupChatRoom::Instance() {
    // Created on first use and kept until the program ends, so the callbacks below that capture
    // `this` do not outlive it while the program runs.
    static XmppGroupChatRoom instance;
    return instance;
}

void XmppGroupChatRoom::Attach(State* session) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // The pointer is borrowed and never deleted here, so Detach has to be called before the
    // session goes away.
    session_ = session;
}

void XmppGroupChatRoom::Detach(State* session) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // A late Detach from an earlier session leaves a newer one in place.
    if (session_ == session) session_ = nullptr;
}

bool XmppGroupChatRoom::Running() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return session_ != nullptr;
}

// Takes no lock itself: the caller holds lock_ across this test and its use of session_, or the
// session could be detached in between.
bool XmppGroupChatRoom::CheckRunning(const char* operation) const {
    if (session_) return true;
    zumiLog((ZumiFormat("XmppGroupChatRoom::%1%(): service not running, aborting.") % operation).str(), 1);
    return false;
}

int XmppGroupChatRoom::MaxRooms() const {
    const int max = ZumiRuntimeSettings::Instance().maxMucSubGroupChatCount;
    // A setting of zero or less means the default, not "no rooms".
    return max > 0 ? max : kDefaultMaxRooms;
}

size_t XmppGroupChatRoom::RoomCount() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Rooms just attached count before the server has listed them, so several quick attachments
    // cannot slip past the limit. Callers may already hold the lock, which is why it is recursive.
    return subscribedRooms_.size() + newlyAttachedRooms_.size();
}

bool XmppGroupChatRoom::AtLimit() const { return RoomCount() >= static_cast<size_t>(MaxRooms()); }

bool XmppGroupChatRoom::IsNearGroupChatLimit() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return NearLimit();
}

bool XmppGroupChatRoom::NearLimit() const {
    const int max = MaxRooms();
    // The margin is a tenth of the limit, rounded, but at most 5. A limit of 30 gives 3 and warns
    // from 27 rooms; a limit of 100 gives 5 and warns from 95.
    const int margin = std::min(5, static_cast<int>(std::lround(max * 0.1)));
    return static_cast<int>(RoomCount()) >= max - margin;
}

// Reads session_ without locking, so lock_ must be held. The result is "" without a session, and a
// bare address otherwise, the form used as key for occupants.
std::string XmppGroupChatRoom::SignedInUser() const { return session_ ? session_->SelfJid().bare() : std::string(); }

// ---- Room list ----

void XmppGroupChatRoom::DoHandleChatRoom(const std::string& roomName) { DoHandleChatRoomList({{roomName, true}}, false); }

// With `full` set the list is the whole truth, and recorded rooms missing from it are treated as
// left. Otherwise it only adds rooms.
void XmppGroupChatRoom::DoHandleChatRoomList(const std::vector<std::pair<std::string, bool>>& rooms, bool full) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!CheckRunning("DoHandleChatRoomList")) return;
    for (const auto& [roomName, sync] : rooms) {
        // subscribedRooms_ holds addresses, while pendingRooms_ and newlyAttachedRooms_ hold plain
        // names; a lookup with the wrong form finds nothing. The sets are updated for the whole
        // list before the requests and hooks below run.
        subscribedRooms_.insert(GroupChatRoomJid(roomName));
        pendingRooms_.remove(roomName);
        newlyAttachedRooms_.erase(roomName);
    }
    std::map<std::string, std::string> leftover;
    if (full) {
        // Has to be set before OnDisplayRoom is called below, which otherwise only remembers the
        // room.
        roomListReceived_ = true;
        // Starts as every recorded room; the loop below strikes out those the server listed, and
        // what remains has been left.
        for (const auto& [room, record] : records_) leftover[room] = record.roomName;
    }
    const auto hooks = GroupChatHooks::Get();
    bool showsDisplayed = false;
    for (const auto& [roomName, sync] : rooms) {
        const std::string room = GroupChatRoomJid(roomName);
        leftover.erase(room);
        RoomOperations::MUCSetSubscribed(*session_, room);
        RoomOperations::MUCGetInfo(*session_, room, nullptr);
        // A visit chat gets its unread count requested and is not put among the recent chats;
        // other rooms are added there if absent.
        if (IsVisitChatRoom(roomName))
            SendUnreadCountRequestDebounced(UnreadCount::PEER, room);
        else if (hooks.addRecentChatIfAbsent)
            hooks.addRecentChatIfAbsent(roomName, session_->SynchronizedTimeMs());
        showsDisplayed = showsDisplayed || (!displayedRoom_.empty() && roomName == displayedRoom_);
    }
    // The open chat is entered once listed; after the requests above, so that its room object
    // is marked subscribed when the join runs.
    if (showsDisplayed) {
        const std::string shown = displayedRoom_;
        if (rememberedDisplayedRoom_ == shown) rememberedDisplayedRoom_.clear();  // joined here
        // If the full list is still to come, this call stores the name in rememberedDisplayedRoom_
        // again, and MucSubRoomsSynced joins later.
        OnDisplayRoom(shown);
    }
    if (full) {
        // After the requests above, on the sender thread.
        session_->PushRequest(FunctionReq{[] { XmppGroupChatRoom::Instance().MucSubRoomsSynced(); }, "MucSubRoomsSynced"});
        const std::string self = SignedInUser();
        // Subscription change 1 with affiliation none for the user's own entry removes the room
        // and its record. That erases from records_, which is why the loop runs over the separate
        // copy.
        for (const auto& [room, roomName] : leftover)
            HandleOccupantInternal(GetRoomRecord(roomName, room), room, self, 200, gloox::AffiliationNone,
                                   gloox::RoleNone, 1);
    }
    zumiLog((ZumiFormat("XmppGroupChatRoom::DoHandleChatRoomList: subscribed rooms count=%1%") % subscribedRooms_.size())
                .str(),
            2);
    if (hooks.updateGroupChatList) hooks.updateGroupChatList(rooms, full);
    if (full) CheckRoomLimit();
}

void XmppGroupChatRoom::CheckRoomLimit() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Before the full list the count is only partial, so no verdict is given. The warning comes
    // strictly above the limit and once per account, until ResetRoomState clears the flag.
    if (!session_ || !roomListReceived_ || limitWarningShown_ || RoomCount() <= static_cast<size_t>(MaxRooms())) return;
    if (const auto hooks = GroupChatHooks::Get(); hooks.limitWarning) hooks.limitWarning({}, {}, true);
    limitWarningShown_ = true;
}

void XmppGroupChatRoom::MucSubRoomsSynced() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!CheckRunning("MucSubRoomsSynced")) return;
    if (rememberedDisplayedRoom_.empty()) return;
    // Copied and cleared before the call, since OnDisplayRoom may set the remembered name itself.
    const std::string room = rememberedDisplayedRoom_;
    rememberedDisplayedRoom_.clear();
    OnDisplayRoom(room);
}

// ---- Attaching ----

void XmppGroupChatRoom::AttachToRoom(const std::string& roomName) {
    if (GroupChatDisabled()) return;
    const std::string room = GroupChatRoomJid(roomName);
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (!CheckRunning("AttachToRoom")) return;
        zumiLog((ZumiFormat("XmppGroupChatRoom::AttachToRoom(): Excluding %1% from QuitExcessRooms() because it is "
                            "newly attached") %
                 roomName)
                    .str(),
                2);
        // This set takes the address and the next one the name. The exclusion holds until
        // ResetRoomState, so QuitExcessRooms does not pick a room the user has just chosen.
        excludedFromDeletion_.insert(room);
        newlyAttachedRooms_.insert(roomName);
        // The node of the user's own address serves as nickname, the same one OnDisplayRoom joins
        // with.
        RoomOperations::MUCSubscribe(*session_, room, gloox::JID(SignedInUser()).username(), {});
    }
    // Outside the lock: a local program that reads slowly holds back no room operation.
    NotifyLocalPrograms("group_chat_started", room);
}

void XmppGroupChatRoom::NotifyLocalPrograms(const std::string& notification, const std::string& room) {
    if (const auto notify = GroupChatHooks::Get().notifyLocalPrograms) notify(notification, room);
}

void XmppGroupChatRoom::AcceptRoomInvitation(const std::string& roomName, const std::string& inviter) {
    if (GroupChatDisabled() || roomName.empty()) return;
    State* session = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (!session_) return;
        // An invitation to a room the user already has, by subscription or by the application's
        // own list, is ignored without asking the server.
        if (subscribedRooms_.count(GroupChatRoomJid(roomName))) return;
        const auto hooks = GroupChatHooks::Get();
        if (hooks.knownGroupChats && hooks.knownGroupChats().count(roomName)) return;
        session = session_;
    }
    const std::string room = GroupChatRoomJid(roomName);
    // The server is asked first, so an invitation to a room that no longer exists never becomes
    // pending.
    RoomOperations::MUCGetInfo(*session, room, [this, roomName, inviter](const std::string&, bool ok) {
        if (!ok) {
            zumiLog((ZumiFormat("XmppGroupChatRoom::AcceptRoomInvitation(): Could not get info for %1%... probably "
                                "doesn't exist") %
                     roomName)
                        .str(),
                    2);
            return;
        }
        std::lock_guard<std::recursive_mutex> g(lock_);
        // The answer comes later, so the session is tested again.
        if (!session_) return;
        // A repeated invitation ends here: the name is pending once and the warning is not shown
        // again.
        if (std::find(pendingRooms_.begin(), pendingRooms_.end(), roomName) != pendingRooms_.end()) return;
        pendingRooms_.push_back(roomName);
        const auto hooks = GroupChatHooks::Get();
        // The last argument tells a reached limit (true) from a close one (false). Visit chats
        // give no warning, though they count like other rooms.
        if (!IsVisitChatRoom(roomName) && hooks.limitWarning) {
            if (AtLimit())
                hooks.limitWarning(roomName, inviter, true);
            else if (NearLimit())
                hooks.limitWarning(roomName, inviter, false);
        }
        // With a limit of 30, the room is attached when 29 are counted. At 30 it stays pending,
        // without an event, until AttachPendingRooms finds a free place.
        if (RoomCount() < static_cast<size_t>(MaxRooms())) {
            AttachToRoom(roomName);
            session_->Events().Push(GroupChatRoomRecvEvent{roomName, inviter, kEventInvitationAccepted});
        }
    });
}

void XmppGroupChatRoom::SubscribeToRoom(const std::string& roomName,
                                        std::function<void(const std::string&, bool)> callback) {
    // On these early returns, and without a session, the callback is not called; a caller must not
    // wait for it.
    if (GroupChatDisabled() || roomName.empty()) return;
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!CheckRunning("SubscribeToRoom")) return;
    RoomOperations::MUCGetInfo(*session_, GroupChatRoomJid(roomName),
                               [this, roomName, callback = std::move(callback)](const std::string&, bool ok) {
                                   // Attached only after the server has confirmed the room; the
                                   // callback hears of success and failure alike.
                                   if (ok) {
                                       AttachToRoom(roomName);
                                       if (const auto add = GroupChatHooks::Get().addRecentChatIfAbsent)
                                           add(roomName, session_ ? session_->SynchronizedTimeMs() : 0);
                                   } else {
                                       zumiLog((ZumiFormat("XmppGroupChatRoom::SubscribeToRoom(): get info failed for "
                                                           "room id=%1% ") %
                                                roomName)
                                                   .str(),
                                               2);
                                   }
                                   if (callback) callback(roomName, ok);
                               });
}

void XmppGroupChatRoom::AttachPendingRooms() {
    std::vector<std::string> names;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        // Signed on purpose: with 32 rooms and a limit of 30 the result is -2, and the loop stops
        // before the first name. Unsigned arithmetic would give a huge number of free places.
        const long free = static_cast<long>(MaxRooms()) - static_cast<long>(subscribedRooms_.size());
        for (const std::string& name : pendingRooms_) {
            if (static_cast<long>(names.size()) >= free) break;
            // Oldest invitation first. Names stay in pendingRooms_ until DoHandleChatRoomList sees
            // the room listed.
            names.push_back(name);
        }
    }
    for (const std::string& name : names) AttachToRoom(name);
}

std::string XmppGroupChatRoom::CreatePersistentRoom(const std::string& displayName) {
    if (GroupChatDisabled()) return {};
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!CheckRunning("CreatePersistentRoom")) return {};
    const std::string roomName = NewMessageId();  // a version-4 UUID, lower-case
    // Both steps run under one hold of the lock, so no other thread's room operation comes between
    // attaching the room and naming it.
    AttachToRoom(roomName);
    SetRoomConfig(roomName, displayName);
    return roomName;
}

// ---- Room operations ----

void XmppGroupChatRoom::SetRoomConfig(const std::string& roomName, const std::string& displayName) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!CheckRunning("SetRoomConfig")) return;
    // The configuration of a visit chat is not the user's to change; the call is logged and
    // dropped.
    if (IsVisitChatRoom(roomName)) {
        zumiLog("XmppGroupChatRoom: Changing in visit chat room config is not allowed.", 0);
        return;
    }
    RoomOperations::MUCConfigureGroupChat(*session_, GroupChatRoomJid(roomName), displayName);
}

void XmppGroupChatRoom::InviteToRoom(const std::string& roomName, const std::string& invitee) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!CheckRunning("InviteToRoom")) return;
    const std::string jid = InviteeJid(invitee);
    if (jid.empty()) {
        // Reached for an address without a node, such as "@host"; nothing is sent.
        zumiLog((ZumiFormat("XmppGroupChatRoom: %1% names nobody to invite") % invitee).str(), 0);
        return;
    }
    RoomOperations::MUCInvite(*session_, jid, GroupChatRoomJid(roomName), {});
}

void XmppGroupChatRoom::RemoveFromRoom(const std::string& roomName, const std::string& accountName) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!CheckRunning("RemoveFromRoom")) return;
    // Address and nickname both come from the account name, since members join with the node of
    // their address as nickname.
    RoomOperations::MUCRemove(*session_, MemberJid(accountName), gloox::JID::escapeNode(accountName),
                              GroupChatRoomJid(roomName));
}

void XmppGroupChatRoom::SetAffiliation(const std::string& roomName, const std::string& accountName,
                                       gloox::MUCRoomAffiliation affiliation) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!CheckRunning("SetAffiliation")) return;
    const std::string member = MemberJid(accountName);
    const std::string room = GroupChatRoomJid(roomName);
    // The local record changes only once the server has agreed. RoleInvalid and 2 mean "not
    // known", so role and subscription of a known member stay as they are.
    RoomOperations::MUCSetAffiliation(*session_, member, affiliation, room,
                                      [this, roomName, room, member, affiliation](const std::string&, bool ok) {
                                          if (!ok) return;
                                          std::lock_guard<std::recursive_mutex> g(lock_);
                                          // The session may have been detached while the answer
                                          // was on its way.
                                          if (!session_) return;
                                          HandleOccupantInternal(GetRoomRecord(roomName, room), room, member, 200,
                                                                 affiliation, gloox::RoleInvalid, 2);
                                      });
}

void XmppGroupChatRoom::DestroyRoom(const std::string& roomName) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!CheckRunning("DestroyRoom")) return;
    if (IsVisitChatRoom(roomName)) {
        zumiLog("XmppGroupChatRoom: Destroying an in visit chat room is not allowed.", 0);
        return;
    }
    RoomOperations::MUCDestroy(*session_, GroupChatRoomJid(roomName));
}

void XmppGroupChatRoom::QuitRoom(const std::string& roomName) {
    const std::string room = GroupChatRoomJid(roomName);
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (!CheckRunning("QuitRoom")) return;
        // The chat of the running meeting cannot be quit; visit chats of other meetings can.
        if (IsVisitChatRoom(roomName) && IsVisitChatOfCurrentMeeting(roomName)) {
            zumiLog("XmppGroupChatRoom::QuitRoom(): Leaving visit chat for current meeting is not allowed.", 0);
            return;
        }
        // Visit chats are left with MUCLeave and all other rooms are given up with MUCQuit.
        if (IsVisitChatRoom(roomName))
            RoomOperations::MUCLeave(*session_, room);
        else
            RoomOperations::MUCQuit(*session_, room);
    }
    NotifyLocalPrograms("group_chat_left", room);
}

void XmppGroupChatRoom::LeaveAllRooms() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!CheckRunning("LeaveAllRooms")) return;
    zumiLog("XmppGroupChatRoom::LeaveAllRooms(): leaving every room", 2);
    RoomOperations::MUCLeaveAll(*session_);
}

void XmppGroupChatRoom::ResetRoomState() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Everything of the signed-in account: the next account starts from nothing.
    affiliationRequests_.clear();
    records_.clear();
    subscribedRooms_.clear();
    newlyAttachedRooms_.clear();
    pendingRooms_.clear();
    excludedFromDeletion_.clear();
    roomsBeingQuit_.clear();
    subscribeIfMember_.clear();
    allMemberListsComplete_ = false;
    roomListReceived_ = false;
    excessCheckStarted_ = false;
    limitWarningShown_ = false;
    // Switching this off does not outlast the account: the next one starts with it on.
    autoAttachPendingRooms_ = true;
    rememberedDisplayedRoom_.clear();
    displayedRoom_.clear();
    zumiLog("XmppGroupChatRoom::ResetRoomState(): the account's rooms are forgotten", 2);
}

// ---- Display ----

std::string XmppGroupChatRoom::DisplayableRoom(const std::string& roomName) const {
    // An empty result tells both display methods that the room is not subscribed and that there is
    // nothing to join or leave. The caller holds lock_.
    const std::string room = GroupChatRoomJid(roomName);
    if (subscribedRooms_.count(room)) return room;
    zumiLog((ZumiFormat("XmppGroupChatRoom::OnDisplayRoom: displayed group chat %1% not enabled -- skipping") % roomName)
                .str(),
            2);
    return {};
}

void XmppGroupChatRoom::OnDisplayRoom(const std::string& roomName) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!CheckRunning("OnDisplayRoom")) return;
    // Kept even when the room is not subscribed yet: DoHandleChatRoomList enters it as soon as the
    // server lists it.
    displayedRoom_ = roomName;
    if (!roomListReceived_) {
        // Until the full list is here, a room missing from subscribedRooms_ may simply not have
        // been listed yet. MucSubRoomsSynced calls again with this name.
        rememberedDisplayedRoom_ = roomName;
        return;
    }
    const std::string room = DisplayableRoom(roomName);
    if (room.empty()) return;
    zumiLog((ZumiFormat("XmppGroupChatRoom::OnDisplayRoom: setting displayed group chat to = %1%") % roomName).str(), 2);
    // The member lists are fetched on the first display only; the request entry goes when the user
    // leaves the room, so a later return fetches them anew.
    if (!affiliationRequests_.count(room)) RequestAffiliationLists(gloox::JID(room));
    // The queued function runs on the sender thread without lock_, so it gets copies and touches
    // no member of this class.
    State* session = session_;
    const std::string nick = gloox::JID(SignedInUser()).username();
    session_->PushRequest(FunctionReq{
        [session, room, roomName, nick] {
            MucRoom* r = RoomToVisit(session, room, roomName, "XmppGroupChatRoom::OnDisplayRoom", "join");
            // The mark comes from MUCSetSubscribed, requested when the room was listed; an
            // unmarked room is not joined.
            if (!r || !r->subscribed()) return;
            zumiLog((ZumiFormat("XmppGroupChatRoom::OnDisplayRoom: join chat room name = %1% nick = %2%") % roomName %
                     nick)
                        .str(),
                    2);
            // Must precede the join, because a room is entered under a nickname.
            r->setNick(nick);
            r->requestSubscribers();
            r->join(gloox::Presence::Available, {});
        },
        "OnDisplayRoom"});
}

void XmppGroupChatRoom::OnRoomNotDisplayed(const std::string& roomName) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!CheckRunning("OnRoomNotDisplayed")) return;
    // If another chat was opened before this call arrives, that newer one stays the displayed
    // room.
    if (displayedRoom_ == roomName) displayedRoom_.clear();
    if (!roomListReceived_) {
        // Nothing has been joined before the full list, so forgetting the name is enough and no
        // leave is sent.
        if (rememberedDisplayedRoom_ == roomName) rememberedDisplayedRoom_.clear();
        return;
    }
    const std::string room = DisplayableRoom(roomName);
    if (room.empty()) return;
    zumiLog((ZumiFormat("XmppGroupChatRoom::OnRoomNotDisplayed: group chat to %1% no longer displayed") % roomName)
                .str(),
            2);
    State* session = session_;
    session_->PushRequest(FunctionReq{
        [session, room, roomName] {
            MucRoom* r = RoomToVisit(session, room, roomName, "XmppGroupChatRoom::OnRoomNotDisplayed", "leave");
            if (!r) return;
            zumiLog((ZumiFormat("XmppGroupChatRoom::OnRoomNotDisplayed: leave chat room name = %1%") % roomName).str(),
                    2);
            // Ends only the presence in the room; subscribedRooms_ is not touched, so the chat can
            // be displayed again.
            r->leave();
        },
        "OnRoomNotDisplayed"});
}

// ---- Sending ----

void XmppGroupChatRoom::SendMessage(const std::string& roomName, const std::string& body,
                                    const std::string& messageId, const ChatMessageMarkup& markup) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!CheckRunning("SendMessage")) return;
    // This and the four senders below share a pattern: lock, test the session, hand over to
    // RoomOperations. Without a session the message is logged as aborted and not kept for later.
    RoomOperations::MUCSendChat(*session_, {}, body, GroupChatRoomJid(roomName), messageId, MarkupToParts(markup));
}

void XmppGroupChatRoom::SendImage(const std::string& roomName, const std::string& imageLink, const std::string& alt,
                                  const std::string& messageId) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!CheckRunning("SendImage")) return;
    RoomOperations::MUCSendImage(*session_, {}, imageLink, alt, messageId, GroupChatRoomJid(roomName));
}

void XmppGroupChatRoom::SendFile(const std::string& roomName, const std::string& fileLink, const std::string& fileName,
                                 const std::string& fileType, int32_t fileSize, const std::string& messageId) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!CheckRunning("SendFile")) return;
    RoomOperations::MUCSendFile(*session_, {}, fileLink, fileName, fileType, fileSize, messageId,
                                GroupChatRoomJid(roomName));
}

void XmppGroupChatRoom::SendChatMarker(const std::string& roomName, const std::string& markerType,
                                       const std::string& markedId, const std::string& subject) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!CheckRunning("SendChatMarker")) return;
    RoomOperations::MUCSendChatMarker(*session_, GroupChatRoomJid(roomName), markerType, markedId, subject);
}

void XmppGroupChatRoom::SendReactions(const std::string& roomName, std::vector<std::string> reactions,
                                      const std::string& messageId, const std::string& subject) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!CheckRunning("SendReactions")) return;
    // The list was taken by value and is moved on, so it must not be used after this call.
    RoomOperations::MUCSendReactions(*session_, GroupChatRoomJid(roomName), std::move(reactions), messageId, subject);
}

// ---- Membership and limits ----

XmppGroupChatRoom::RoomRecord& XmppGroupChatRoom::GetRoomRecord(const std::string& roomName, const std::string& room) {
    // Creates the record on first use and fills in the name once. Being recorded matters: a full
    // room list that lacks this room will count it as left.
    RoomRecord& record = records_[room];
    if (record.roomName.empty()) record.roomName = roomName;
    return record;
}

void XmppGroupChatRoom::RequestAffiliationLists(const gloox::JID& roomJid) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!CheckRunning("RequestAffiliationLists")) return;
    const std::string room = roomJid.bare();
    const std::string roomName = GroupChatRoomName(roomJid.username());
    GetRoomRecord(roomName, room);
    const uint64_t now = GetTickMs();
    // Has to be worked out before the next line, which inserts a missing entry.
    const bool created = !affiliationRequests_.count(room);
    AffiliationRequest& request = affiliationRequests_[room];
    // Repeated requests within the interval are dropped; a first request is never held back, even
    // when the tick count is still small.
    if (!created && now - request.lastRequest <= kListRequestIntervalMs) return;
    request.lastRequest = now;
    // Answers of an earlier, unfinished round are thrown away, so that the three lists add up from
    // one round.
    request.received.clear();
    request.list.items.clear();
    request.list.roomName = roomName;
    request.list.room = room;
    // Each query covers one affiliation; ReceivedAffiliationList puts the three answers together.
    for (auto affiliation : {gloox::AffiliationMember, gloox::AffiliationAdmin, gloox::AffiliationOwner})
        RoomOperations::MUCRequestAffiliationList(*session_, room, affiliation);
}

void XmppGroupChatRoom::ReceivedAffiliationList(const RoomAffiliationList& list) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!CheckRunning("ReceivedAffiliationList")) return;
    // "-fix_muc_sub": a list naming the user is the proof of membership.
    if (subscribeIfMember_.count(list.room)) {
        const std::string self = SignedInUser();
        for (const auto& item : list.items)
            if (item.user == self && (item.affiliation == gloox::AffiliationMember ||
                                      item.affiliation == gloox::AffiliationAdmin ||
                                      item.affiliation == gloox::AffiliationOwner)) {
                // Erased before attaching, and the loop stops at the first hit, so the room is
                // attached once even if other lists name the user too.
                subscribeIfMember_.erase(list.room);
                AttachToRoom(list.roomName);
                break;
            }
    }
    AffiliationRequest& request = affiliationRequests_[list.room];
    // A set, so a list that comes twice does not stand in for a missing one. The three may arrive
    // in whatever order.
    request.received.insert(list.listAffiliation);
    request.list.roomName = list.roomName;
    request.list.room = list.room;
    request.list.items.insert(request.list.items.end(), list.items.begin(), list.items.end());
    if (request.received.count(gloox::AffiliationMember) && request.received.count(gloox::AffiliationAdmin) &&
        request.received.count(gloox::AffiliationOwner)) {
        request.list.complete = true;
        // Zero ends the waiting interval early: with the round finished, a new request need not be
        // held back.
        request.lastRequest = 0;
        request.received.clear();
        // A copy: an item removing the user erases this request (and its list) on the way.
        const RoomAffiliationList complete = request.list;
        HandleAffiliationList(complete);
    }
}

void XmppGroupChatRoom::HandleAffiliationList(const RoomAffiliationList& list) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!CheckRunning("HandleAffiliationList")) return;
    // Makes sure the record exists before the loop, where a missing record means that the user has
    // left.
    GetRoomRecord(list.roomName, list.room);
    for (const auto& item : list.items) {
        // The user's own removal drops the record: the rest of the list is of a room left.
        const auto record = records_.find(list.room);
        if (record == records_.end()) return;
        // Status 200 stands for "not given" and keeps a known occupant's status. The last argument
        // is 2 if the item says nothing of a subscription, 1 if the list is of unsubscribed users
        // and 0 otherwise.
        HandleOccupantInternal(record->second, list.room, item.user, 200, item.affiliation, item.role,
                               !item.hasSubscription ? 2 : (list.unsubscribed ? 1 : 0));
    }
    // Looked up again because the last item may have removed the record.
    const auto at = records_.find(list.room);
    if (at == records_.end()) return;
    // From units of 100 ns to milliseconds: 10,000 of them make one.
    at->second.lastAffiliationUpdate = zplat::UnixTime100ns() / 10000;
    // The hook hears of completion once per record; later complete lists only refresh the time and
    // the occupants.
    if (list.complete && !at->second.occupantsComplete) {
        if (const auto complete = GroupChatHooks::Get().occupantsComplete) complete(list.roomName, list.room);
        at->second.occupantsComplete = true;
        bool all = true;
        // One recorded room still waiting for its lists holds the flag back. Later rooms do not
        // clear it again; ResetRoomState does.
        for (const auto& [room, r] : records_) all = all && r.occupantsComplete;
        if (all) allMemberListsComplete_ = true;
    }
}

void XmppGroupChatRoom::HandlePresence(const GroupChatRoomRecvPresence& presence, int32_t status) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!CheckRunning("HandlePresence")) return;
    const std::string room = GroupChatRoomJid(presence.room);
    // A presence says nothing about the subscription, hence 2.
    HandleOccupantInternal(GetRoomRecord(presence.room, room), room, presence.occupant, status,
                           static_cast<gloox::MUCRoomAffiliation>(presence.affiliation),
                           static_cast<gloox::MUCRoomRole>(presence.role), 2);
}

// Merges one piece of news about one occupant. `subscriptionChange` is 0 for subscribed, 1 for
// unsubscribed and 2 for unknown. The kind of change is decided against the old values first, then
// the new ones are stored, the hook is told, and a removal is carried out last. The caller holds
// lock_, and `record` may no longer exist on return.
void XmppGroupChatRoom::HandleOccupantInternal(RoomRecord& record, const std::string& room,
                                               const std::string& occupant, int32_t status,
                                               gloox::MUCRoomAffiliation affiliation, gloox::MUCRoomRole role,
                                               int subscriptionChange) {
    // The device part is dropped, so two devices of one person are one occupant.
    const std::string key = gloox::JID(occupant).bare();
    if (key.empty()) return;
    // Must come before the lookup below, which inserts a missing entry.
    const bool isNew = !record.occupants.count(key);
    const bool isUser = key == SignedInUser();
    GroupChatRoomOccupant& o = record.occupants[key];
    const GroupChatRoomOccupant before = o;
    OccupantChange change;
    if (isNew) {
        o.user = key;
        // While the member lists are still loading, a first sighting is someone who was already
        // there; once they are complete it is a newcomer.
        change = record.occupantsComplete ? OccupantChange::New : OccupantChange::Existing;
    } else if (IsVisitChatRoom(record.roomName) && !isUser && o.subscribed && subscriptionChange != 0) {
        // In a visit chat a subscribed participant is reported again even if nothing differs. A
        // change of 1 is turned into a removal further down.
        change = OccupantChange::Existing;
    } else {
        // Values that mean "not given" never count as a change: a status of 200 or more, an
        // invalid affiliation or role, and subscription 2. So a member list that repeats known
        // facts produces no update.
        const bool changed = (status < 200 && status != o.status) ||
                             (affiliation != gloox::AffiliationInvalid && affiliation != o.affiliation) ||
                             (role != gloox::RoleInvalid && role != o.role) ||
                             (subscriptionChange != 2 && o.subscribed != (subscriptionChange == 0));
        change = changed ? OccupantChange::Update : OccupantChange::None;
    }
    if (isNew) {
        // A new occupant takes the values as they come, even "not given", as there is nothing
        // older to keep.
        o.status = status;
        o.affiliation = affiliation;
        o.role = role;
    } else {
        if (status < 200) o.status = status;
        if (affiliation != gloox::AffiliationInvalid) o.affiliation = affiliation;
        if (role != gloox::RoleInvalid) o.role = role;
    }
    // Skipped only for a known occupant without subscription news, whose flag stays. A new one
    // with change 2 starts unsubscribed, except the user, for whom a valid role or a place in
    // subscribedRooms_ is proof enough.
    if (!(!isNew && subscriptionChange == 2)) {
        if (subscriptionChange == 0)
            o.subscribed = true;
        else if (!isUser)
            o.subscribed = false;
        else
            o.subscribed = (o.role != gloox::RoleInvalid && subscriptionChange == 2) || subscribedRooms_.count(room) != 0;
    }
    // Invited means neither subscribed nor present as participant or moderator.
    o.invited = !o.subscribed && o.role != gloox::RoleParticipant && o.role != gloox::RoleModerator;
    if (affiliation == gloox::AffiliationNone || subscriptionChange == 1) {
        // Either sign is enough, and it overrides the kind chosen above, so a removal is reported
        // even when the stored values already matched.
        change = OccupantChange::Remove;
        o.subscribed = false;
    } else if (change == OccupantChange::None) {
        return;
    }
    // Unsubscribed others in a visit chat stay in the record but are not reported, except when
    // they are removed.
    if (IsVisitChatRoom(record.roomName) && !isUser && !o.subscribed && change != OccupantChange::Remove) {
        zumiLog((ZumiFormat("HandleOccupantInternal: ignoring zid:%1% (%2%) visit room=%3% sub=false") % key % key %
                 record.roomName)
                    .str(),
                2);
    } else {
        zumiLog((ZumiFormat("HandleOccupantInternal: sending: zid:%1% isNew:%2% reason=%3% room=%4% sub=%5%->%6% "
                            "aff=%7%->%8% role=%9%->%10%") %
                 key % (isNew ? "true" : "false") % ChangeWord(change) % record.roomName % before.subscribed %
                 o.subscribed % AffiliationName(before.affiliation) % AffiliationName(o.affiliation) %
                 RoleName(before.role) % RoleName(o.role))
                    .str(),
                2);
        // Has to run before the erase below, since `o` refers to the entry in the record.
        if (const auto update = GroupChatHooks::Get().updateOccupant) update(record.roomName, room, o, change);
    }
    if (change == OccupantChange::Remove) {
        // `o` is invalid from here on; the log line and the hook above were its last use.
        record.occupants.erase(key);
        if (!isUser) return;
        // The user has left the room: everything of it goes.
        if (const auto forget = GroupChatHooks::Get().forgetRoomSync) forget(record.roomName);
        // Without this entry the next OnDisplayRoom of the room requests its member lists afresh.
        affiliationRequests_.erase(room);
        subscribedRooms_.erase(room);
        // A caller that goes on with the room has to look its record up again, as
        // HandleAffiliationList does for each item.
        records_.erase(room);  // `record` is gone from here on
        if (session_) session_->DeleteMUCRoom(room);
        zumiLog((ZumiFormat("XmppGroupChatRoom::HandleOccupantInternal: subscribed rooms count=%1%") %
                 subscribedRooms_.size())
                    .str(),
                2);
        // The place just freed can go to a waiting invitation. This needs affiliation and role
        // both none; a mere unsubscription does not trigger it.
        if (autoAttachPendingRooms_ && affiliation == gloox::AffiliationNone && role == gloox::RoleNone)
            AttachPendingRooms();
        return;
    }
    // Each room where the user newly appears can exceed the limit. The flag keeps this quiet until
    // QuitExcessRooms has once got past its own checks.
    if ((change == OccupantChange::New || change == OccupantChange::Existing) && isUser && excessCheckStarted_)
        QuitExcessRooms();
}

void XmppGroupChatRoom::QuitExcessRooms() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!session_) {
        zumiLog("QuitExcessRooms(): Skipping because a service is null", 2);
        return;
    }
    const auto hooks = GroupChatHooks::Get();
    // Ranking needs every room's history, synchronised with the server: without the archive
    // nothing is quit.
    if (!hooks.newestMessageMs || !session_->IsChatSyncDone()) {
        zumiLog("QuitExcessRooms(): Skipping because recent messages not yet synced", 2);
        return;
    }
    excessCheckStarted_ = true;
    const size_t max = static_cast<size_t>(MaxRooms());
    zumiLog((ZumiFormat("QuitExcessRooms(): num rooms=%1% num deleting=%2% max rooms=%3% num excluded=%4%") %
             subscribedRooms_.size() % roomsBeingQuit_.size() % max % excludedFromDeletion_.size())
                .str(),
            2);
    std::set<std::string> candidates;
    // A separate set, because the loop below erases from subscribedRooms_ while it works.
    for (const std::string& room : subscribedRooms_)
        if (!excludedFromDeletion_.count(room)) candidates.insert(room);
    // Quits one room per turn: 32 rooms with a limit of 30 take two turns. A turn either shrinks
    // subscribedRooms_ or returns, so the loop ends.
    while (subscribedRooms_.size() > max) {
        // The room whose last activity is the oldest; a room without any stored activity is
        // never taken for an old one (its history may simply not be here).
        std::string chosen;
        uint64_t chosenTime = 0;
        for (const std::string& room : candidates) {
            if (excludedFromDeletion_.count(room)) continue;
            const auto newest = hooks.newestMessageMs(GroupChatRoomName(gloox::JID(room).username()));
            if (!newest) continue;
            // Strictly older, so of two rooms with the same time the first in the set's order is
            // chosen.
            if (chosen.empty() || *newest < chosenTime) {
                chosen = room;
                chosenTime = *newest;
            }
        }
        if (chosen.empty()) {
            zumiLog("QuitExcessRooms(): Giving up on quitting rooms because we aren't allowed to quit any remaining "
                    "room.",
                    1);
            return;
        }
        zumiLog((ZumiFormat("QuitExcessRooms(): Quitting chat room %1% because user belongs to %2% rooms >= max of "
                            "%3%") %
                 GroupChatRoomName(gloox::JID(chosen).username()) % subscribedRooms_.size() % max)
                    .str(),
                2);
        // Keeps a later run from choosing the room again, also when the quit fails and QuitResult
        // puts it back.
        excludedFromDeletion_.insert(chosen);
        roomsBeingQuit_.insert(chosen);
        // Counted as gone at once, without waiting for the server; otherwise the loop condition
        // would not change.
        subscribedRooms_.erase(chosen);
        candidates.erase(chosen);
        RoomOperations::MUCQuit(*session_, chosen);
    }
}

void XmppGroupChatRoom::ExcludeRoomFromAutomaticDeletion(const std::string& room) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Takes the room's address, not its name, since the candidates are compared by address.
    excludedFromDeletion_.insert(room);
}

void XmppGroupChatRoom::MarkRoomQuit(const std::string& room) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // The bookkeeping for a quit started elsewhere. QuitResult needs the entry to recognise the
    // answer.
    roomsBeingQuit_.insert(room);
    subscribedRooms_.erase(room);
}

void XmppGroupChatRoom::ForgetRoom(const std::string& room) { MarkRoomQuit(room); }

bool XmppGroupChatRoom::QuitResult(const std::string& room, bool success) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // False means that no quit of this room was open, so a second answer changes nothing.
    if (!roomsBeingQuit_.erase(room)) return false;
    // Undoes the early removal: after a failed quit the room counts towards the limit again.
    if (!success) subscribedRooms_.insert(room);
    return true;
}

void XmppGroupChatRoom::SetAutoAttachPendingRooms(bool on) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    autoAttachPendingRooms_ = on;
}

void XmppGroupChatRoom::SubscribeIfMember(const std::string& room) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Waits here until an affiliation list names the user as member, admin or owner, or until the
    // account's state is reset.
    subscribeIfMember_.insert(room);
}

// ---- Reading ----

std::set<std::string> XmppGroupChatRoom::SubscribedRooms() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Returned as a copy, like the lists below, so the caller can walk through it without the
    // lock.
    return subscribedRooms_;
}

std::list<std::string> XmppGroupChatRoom::PendingRooms() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return pendingRooms_;
}

std::set<std::string> XmppGroupChatRoom::NewlyAttachedRooms() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Plain names, unlike the addresses in SubscribedRooms and RoomsBeingQuit.
    return newlyAttachedRooms_;
}

std::set<std::string> XmppGroupChatRoom::RoomsBeingQuit() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return roomsBeingQuit_;
}

bool XmppGroupChatRoom::IsSubscribed(const std::string& room) const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // The device or nickname part is dropped, so an occupant's full address in the room works as
    // well.
    return subscribedRooms_.count(gloox::JID(room).bare()) != 0;
}

std::optional<GroupChatRoomOccupant> XmppGroupChatRoom::Occupant(const std::string& room,
                                                                 const std::string& user) const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    const auto r = records_.find(room);
    if (r == records_.end()) return std::nullopt;
    // Looked up as given: `user` has to be a bare address, as the keys are, and a full one finds
    // nothing. The result is a copy that later changes do not reach.
    const auto o = r->second.occupants.find(user);
    if (o == r->second.occupants.end()) return std::nullopt;
    return o->second;
}

}  // namespace XMPP
