// The meeting chat room: joined, invited into and quit with the meeting; its occupants and
// their affiliations and roles; the one-to-one calls its presences set up.
#include "ApplicationLayer/Meeting/ZumiMeetingChat.h"

#include <gloox/gloox.h>
#include <gloox/jid.h>

#include <algorithm>
#include <climits>

#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/MeetingInviteReason.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Mesh/ZumiMeshUser.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/TextEscape.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"

namespace {

// Letter case is ignored in ASCII only: the locale must not change what a room address is.
std::string AsciiLower(std::string text) {
    // Bytes outside A to Z pass through unchanged, UTF-8 sequences included: "42_Ab@Conf" becomes
    // "42_ab@conf", while an accented capital keeps its case.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// A conference whose join is still on its queue counts: the room's presences can come first.
bool ChatConferenceRunning() {
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    return conference && !conference->GetMeetingOrJoiningJid().empty();
}

// A UID without an address gives an empty string; for "anna@host/pc" the result is "pc".
std::string ChatResource(const UID& uid) {
    const auto jid = uid.jid();
    return jid ? jid->resource() : std::string();
}

}  // namespace

// Mapped case by case rather than cast, because the room's numbers do not follow rank: owner is 3
// and admin is 4. A number above 4 becomes Invalid, so an unexpected value never passes as a real
// rank.
int32_t ToZumiMeetingAffiliation(uint32_t muc) {
    switch (muc) {
    case 0: return ZUMI_AFFILIATION_NONE;
    case 1: return ZUMI_AFFILIATION_OUTCAST;
    case 2: return ZUMI_AFFILIATION_MEMBER;
    case 3: return ZUMI_AFFILIATION_OWNER;
    case 4: return ZUMI_AFFILIATION_ADMIN;
    default: return ZUMI_AFFILIATION_INVALID;
    }
}

// The inverse of ToZumiMeetingAffiliation: Owner gives 3 and 3 gives Owner again. Whatever has no
// counterpart becomes 5, which the other direction reads as Invalid.
uint32_t ToMucAffiliation(int32_t affiliation) {
    switch (affiliation) {
    case ZUMI_AFFILIATION_NONE: return 0;
    case ZUMI_AFFILIATION_OUTCAST: return 1;
    case ZUMI_AFFILIATION_MEMBER: return 2;
    case ZUMI_AFFILIATION_OWNER: return 3;
    case ZUMI_AFFILIATION_ADMIN: return 4;
    default: return 5;
    }
}

// Unlike affiliations, roles keep their number: 0 to 3 are taken over as they are, and 4 or more
// becomes Invalid. GrantModerator relies on the same match when it sends a role constant to the
// room unconverted.
int32_t ToZumiMeetingRole(uint32_t role) { return role <= 3 ? int32_t(role) : ZUMI_ROLE_INVALID; }

// The resource is part of the nick, so two devices of one account enter the room under two
// different names. The joined text is escaped because it contains a "/", which in "room/nick"
// separates the two halves. Without an own address the nick is empty.
std::string ZumiMeetingChat::GenerateNick() {
    const UID me = UID::myself();
    const auto jid = me.jid();
    if (!jid) return {};
    return EscapeJidNode(jid->username() + "/" + jid->resource());
}

// Kept apart from construction because shared_from_this needs an object that a shared_ptr already
// owns. The meeting service must be running by now: without it no callback is registered, and the
// room would not follow the meeting's changes.
void ZumiMeetingChat::Start() {
    auto meeting = ZumiService<ZumiMeeting>::Instance();
    if (!meeting) return;
    // Held weakly, so the callback stored in the meeting does not keep this service alive; a
    // change that arrives after its end does nothing.
    std::weak_ptr<ZumiMeetingChat> weak = std::static_pointer_cast<ZumiMeetingChat>(shared_from_this());
    meetingCallbackId_ = meeting->AddMeetingStateCallback(
        ZumiMeeting::StateCallback([weak](const UID& uid, ZumiMeetingTypes::meetingStateChange_t change) {
            if (auto self = weak.lock()) self->p_OnMeetingStateChanged(uid, change);
        }));
}

void ZumiMeetingChat::OnStop() {
    if (auto meeting = ZumiService<ZumiMeeting>::Instance())
        if (meetingCallbackId_) meeting->RemoveMeetingStateCallback(meetingCallbackId_);
    // Zero stands for "not registered"; the meeting hands out ids from 1, so no real id collides
    // with it.
    meetingCallbackId_ = 0;
}

// Callers hold stateLock_ and use the result under it. The pointer leads into occupants_, so
// adding or erasing an occupant makes it invalid; look it up again after such a change.
const ZumiMeetingChat::Occupant* ZumiMeetingChat::p_Find(const UID& uid) const {
    for (const Occupant& o : occupants_)
        if (o.uid == uid) return &o;
    return nullptr;
}

// Records the new room locally and sends nothing; the join itself is the caller's next step.
// Callers already hold stateLock_ when it is locked again here, so that lock has to stay
// recursive.
void ZumiMeetingChat::p_OnJoinRoom(const std::string& roomJid, const std::string& nick) {
    std::lock_guard g(stateLock_);
    roomJid_ = roomJid;
    nick_ = nick;
    zumiLog((ZumiFormat("[ZumiMeetingChat] on join room: %1%") % roomJid).str(), 2);
    // The room names the meeting in the call reports of its calls.
    auto* named = new CallQualityCommands::SetMeetingName;
    named->name = roomJid;
    CallQuality::Queue(named);
    // The list describes one room. The presences of the new room fill it again, starting from
    // nobody.
    occupants_.clear();
}

void ZumiMeetingChat::JoinMeeting(const std::string& meetingJid) {
    std::lock_guard g(stateLock_);
    if (meetingJid == roomJid_) return;
    // Must come before p_OnJoinRoom: leaving reads the old room's occupants and then clears the
    // room and nick, which would wipe the new entries if it ran second.
    if (!roomJid_.empty()) QuitMeeting();
    const std::string nick = GenerateNick();
    // The room is recorded before the join is sent, since HandleMUCPresence drops presences of a
    // room other than roomJid_.
    p_OnJoinRoom(meetingJid, nick);
    if (auto env = ZumiMeetingChatEnvironment::Get()) {
        env->MUCJoin(meetingJid + "/" + nick);
        // Configuring belongs to this path, where the client enters the room of its own meeting. A
        // room entered through HandleInvite is joined without it.
        env->MUCConfigure(meetingJid);
    }
}

// Enters the same room again under the nick it already had. Forgetting the occupants makes
// everyone a newcomer once more, and clearing selfPresenceSeen_ lets the own presence trigger the
// calls and invitations a second time.
void ZumiMeetingChat::Rejoin() {
    std::lock_guard g(stateLock_);
    occupants_.clear();
    selfPresenceSeen_ = false;
    if (roomJid_.empty()) return;
    zumiLog((ZumiFormat("ZumiMeetingChat: Re-joining old meeting %1%") % roomJid_).str(), 2);
    if (auto env = ZumiMeetingChatEnvironment::Get()) env->MUCJoin(roomJid_ + "/" + nick_);
}

void ZumiMeetingChat::QuitMeeting() {
    auto env = ZumiMeetingChatEnvironment::Get();
    // Asked before this room's lock: the meeting holds its own lock while it moves this room.
    auto meeting = ZumiService<ZumiMeeting>::Instance();
    // Without a meeting service this is false, and the room is then left without a hand-over.
    const bool adHoc = meeting && meeting->IsAdHocMeeting();
    std::lock_guard g(stateLock_);
    const Occupant* mine = p_Find(UID::myself());
    if (mine && mine->affiliation == ZUMI_AFFILIATION_OWNER && adHoc) {
        // Hand the room over before leaving, unless someone else owns the conference.
        const auto copy = occupants_;
        // The conference's ranks decide who inherits the room. With no conference service everyone
        // counts as None there, so the choice falls to the first other occupant.
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        const Occupant* candidate = nullptr;
        const Occupant* firstOther = nullptr;
        bool ownerPresent = false;
        for (const Occupant& o : copy) {
            if (o.uid == UID::myself()) continue;
            const int32_t there = conference ? conference->GetUserAffiliation(o.uid) : ZUMI_AFFILIATION_NONE;
            if (there == ZUMI_AFFILIATION_OWNER) ownerPresent = true;
            if (!candidate && there == ZUMI_AFFILIATION_ADMIN) candidate = &o;
            if (!firstOther) firstOther = &o;
        }
        // With B a member and C an admin in the conference, C is chosen although B comes first in
        // the list; with no admin, B is. If D already owns the conference, nobody is promoted.
        if (!candidate) candidate = firstOther;
        // 3 is the room's number for owner, as in ToMucAffiliation. It is sent before MUCQuit,
        // while this client is still an occupant with the right to hand the room over.
        if (!ownerPresent && candidate && env) env->MUCSetAffiliation(candidate->jid, 3, "");
    }
    if (env) env->MUCQuit();
    // Every occupant is reported as dropping to Invalid, so observers do not keep ranks from a
    // room that was left. This has to precede the clear below, which removes the old values.
    for (const Occupant& o : occupants_)
        p_NotifyAffiliationRoleChange(o.uid, {o.affiliation, ZUMI_AFFILIATION_INVALID, o.role, ZUMI_ROLE_INVALID});
    occupants_.clear();
    roomJid_.clear();
    nick_.clear();
    selfPresenceSeen_ = false;
}

// Joins the room only after a chain of checks: the inviter is an active participant, the
// invitation is meant for this device, the room is on the conference host and it belongs to the
// current meeting. A room of another meeting is kept for later instead of refused.
void ZumiMeetingChat::HandleInvite(const gloox::JID& inviter, const gloox::JID& room, const std::string& reason) {
    const UID from(inviter);
    // Started with meetings off: no invitation turns into a meeting room.
    if (ZumiCommandLine().noMeeting) {
        zumiLog((ZumiFormat("MUC handle invite: ignoring because meetings are off. %1% %2%") % from % room.bare()).str(),
                1);
        return;
    }
    const MeetingInviteReason read = ReadMeetingInviteReason(reason);
    if (!read.unreadable.empty())
        zumiLog("MUC handle invite: the reason is not JSON (" + read.unreadable + "); read as none", 2);
    auto meeting = ZumiService<ZumiMeeting>::Instance();
    auto participant = meeting ? meeting->GetMeetingUser(from) : nullptr;
    // A missing meeting service also ends here, because participant is then null. The code below
    // can therefore use meeting without another check.
    if (!participant || !participant->IsActive()) {
        zumiLog((ZumiFormat("MUC handle invite: ignoring because inviter is not among accepted or outgoing calls. "
                            "%1% %2%") %
                 from % room.bare())
                    .str(),
                1);
        return;
    }
    const std::string myResource = ChatResource(UID::myself());
    // An invitation that names no resource is accepted on any device of the account. One that
    // names "pc2" is ignored by the device whose resource is "pc1".
    if (read.resource && *read.resource != myResource) {
        zumiLog((ZumiFormat("MUC handle invite: ignoring because invite to resource %1%, my resource %2%") %
                 *read.resource % myResource)
                    .str(),
                1);
        return;
    }
    // Only the meeting's own room on the conference host: a participant must not lead this
    // client into a room of another server.
    if (AsciiLower(room.server()) != AsciiLower(ConferenceHostName())) {
        zumiLog((ZumiFormat("MUC handle invite: ignoring because room %1% is not on %2%") % room.bare() %
                 ConferenceHostName())
                    .str(),
                1);
        return;
    }
    // Asked before stateLock_ is taken, the same order as in QuitMeeting, because the meeting may
    // hold its own lock while it calls into this room.
    const std::string meetingName = meeting->GetMeetingName();
    std::lock_guard g(stateLock_);
    // A repeated invitation to the room this client is already in changes nothing, so the occupant
    // list survives it.
    if (AsciiLower(roomJid_) == AsciiLower(room.bare())) return;
    if (AsciiLower(room.username()) != AsciiLower(meetingName)) {
        // The invitation can arrive before the meeting itself has moved: with meeting "42_a"
        // current, one for "42_b" waits here. p_OnMeetingStateChanged replays it once the
        // meeting's name is "42_b". One is held at a time, and a newer one replaces it.
        heldInvite_ = HeldInvite{inviter, room, reason};
        zumiLog((ZumiFormat("MUC handle invite: %1% is not the room of the meeting joined now; held") % room.bare()).str(),
                2);
        return;
    }
    heldInvite_.reset();
    const std::string nick = GenerateNick();
    p_OnJoinRoom(room.bare(), nick);
    if (auto env = ZumiMeetingChatEnvironment::Get()) env->MUCJoin(room.bare() + "/" + nick);
}

// Does nothing for someone already in the room, so callers may repeat it freely. The room is
// copied under the lock and the invitation is sent after the lock is released.
void ZumiMeetingChat::InviteToMeeting(const UID& uid) {
    std::string room;
    {
        std::lock_guard g(stateLock_);
        if (p_Find(uid)) return;
        room = roomJid_;
    }
    const std::string resource = ChatResource(uid);
    // rfind with position 0 tests the prefix alone: "zumiweb-7" is skipped, while "pc-zumiweb-7"
    // is invited.
    if (resource.rfind("zumiweb-", 0) == 0 || resource.rfind("zumimeet-", 0) == 0) return;
    // Named when it is asked for: by the time the request runs, another meeting's room may be
    // the session's call room.
    if (room.empty()) {
        zumiLog((ZumiFormat("ZumiMeetingChat::InviteToMeeting: in no meeting room, %1% not invited") % uid).str(), 1);
        return;
    }
    zumiLog((ZumiFormat("ZumiMeetingChat::InviteToMeeting inviting %1% to meeting") % uid).str(), 2);
    if (auto env = ZumiMeetingChatEnvironment::Get()) env->MUCInvite(uid, room, resource);
}

// The occupant is addressed by the address and nick its latest presence brought; a user not in the
// list is left alone.
void ZumiMeetingChat::RemoveFromMeeting(const UID& uid) {
    std::lock_guard g(stateLock_);
    const Occupant* o = p_Find(uid);
    if (!o) return;
    if (auto env = ZumiMeetingChatEnvironment::Get()) env->MUCKick(o->jid, o->nick, roomJid_);
}

// Decides whether the room should set up a one-to-one call with an occupant, and queues that call.
// Called with stateLock_ held, so the call itself is placed later, outside the lock.
void ZumiMeetingChat::p_CheckShouldEstablishP2PConnection(const UID& uid, bool conferenceRunning) {
    std::lock_guard g(stateLock_);
    // Before the own presence has arrived this client is not yet known to be in the room. Nobody
    // is lost by returning: HandleMUCPresence runs this check for all occupants when that presence
    // comes.
    if (!selfPresenceSeen_) return;
    const ZumiEquipmentRecord peer = GetEquipmentRecord(uid);
    const bool betweenOccupants = (peer.flags & 0x800) != 0;
    // A running conference suppresses only the call between the two room addresses. A peer without
    // the flag is called directly, conference or not.
    if (betweenOccupants && conferenceRunning) return;
    const Occupant* o = p_Find(uid);
    if (!o) return;
    // The peer's address in the room first, then this client's.
    const UID remote{gloox::JID(roomJid_ + "/" + o->nick)};
    const UID own{gloox::JID(roomJid_ + "/" + nick_)};
    std::weak_ptr<ZumiMeetingChat> weak = std::static_pointer_cast<ZumiMeetingChat>(shared_from_this());
    // Everything the task needs is captured by value. The occupant record behind o may be gone by
    // the time the queue reaches it.
    zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "meeting chat call")
        .submit([weak, uid, remote, own, betweenOccupants] {
            auto self = weak.lock();
            // The room can have been left between queuing and running; the call would then belong
            // to no room and is dropped.
            if (!self || !self->IsInRoom()) return;
            auto mesh = ZumiService<ZumiMesh>::Instance();
            if (!mesh) return;
            // A call placed with the room addresses can later be recognised by them:
            // HandleMUCPresence compares the call's resource with "room/nick" to decide whether it
            // ends when the peer leaves.
            if (betweenOccupants)
                mesh->CreateUser(uid)->Call(remote, own);
            else
                mesh->CreateUser(uid)->Call();
        });
}

// Brings the occupant list up to date under stateLock_, and along the way starts, accepts or ends
// calls. Invitations and role callbacks come after the lock is released, since they reach into the
// meeting and into observers.
void ZumiMeetingChat::HandleMUCPresence(const XMPP::MUCPresence& p) {
    const UID u{gloox::JID(p.occupant)};
    // These starting values serve both ends. A newcomer has them as its old rank, and someone who
    // leaves has them as the new one: a departing admin is reported as going from Admin to None,
    // with an Invalid role.
    affiliationRoleChange_t change{ZUMI_AFFILIATION_NONE, ZUMI_AFFILIATION_NONE, ZUMI_ROLE_INVALID, ZUMI_ROLE_INVALID};
    // Read once before the lock, so all call checks for this presence decide on the same answer.
    const bool conferenceRunning = ChatConferenceRunning();
    bool inviteAll = false;
    std::vector<std::function<void()>> later;
    {
        std::unique_lock g(stateLock_);
        // Presences of a room already left can still be on their way; they must not enter the new
        // room's list.
        if (roomJid_.empty() || AsciiLower(p.room) != AsciiLower(roomJid_)) return;
        // A room that hides its occupants' real addresses from this client (one this meeting
        // did not configure) names nobody it could call, invite or ask about: every such
        // occupant would become one nameless record, and a call would be placed to nobody.
        const auto real = u.jid();
        if (u.IsNull() || !real || real->username().empty()) {
            zumiLog((ZumiFormat("[ZumiMeetingChat] presence of %1% without a real address ignored") % p.nick).str(), 1);
            return;
        }
        const UID me = UID::myself();
        // The old rank has to be copied now, because the record is overwritten further down.
        if (const Occupant* o = p_Find(u)) {
            change.oldAffiliation = o->affiliation;
            change.oldRole = o->role;
        }
        // 0 to 4 add the occupant or refresh its record. 5 and 7 to 9, in the other branch, treat
        // it as gone.
        if (p.presence >= 0 && p.presence <= 4) {
            // Taken before the record is created, as the lookup would succeed for everyone
            // afterwards.
            const bool had = p_Find(u) != nullptr;
            Occupant* record = nullptr;
            for (Occupant& o : occupants_)
                if (o.uid == u) {
                    record = &o;
                    break;
                }
            if (!record) {
                occupants_.push_back(Occupant{});
                record = &occupants_.back();
                record->uid = u;
            }
            record->affiliation = ToZumiMeetingAffiliation(p.affiliation);
            record->role = ToZumiMeetingRole(p.role);
            record->nick = p.nick;
            record->jid = p.occupant;
            change.newAffiliation = record->affiliation;
            change.newRole = record->role;
            if (!had) {
                // Covers people who enter after this client. Those who were there first are
                // handled together when the own presence arrives, so no one is checked twice on
                // entry.
                if (selfPresenceSeen_ && u != me) p_CheckShouldEstablishP2PConnection(u, conferenceRunning);
                // Entering the room accepts the call with that user. GetUser is used rather than
                // CreateUser, so an occupant without a mesh record gets none from this.
                zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "meeting chat accept").submit([u] {
                    if (auto mesh = ZumiService<ZumiMesh>::Instance())
                        if (auto user = mesh->GetUser(u)) user->AcceptCall();
                });
            }
            // A room announces the occupants already present before it confirms the newcomer. If B
            // and C were reported first, both are checked for a call here; D, who enters later,
            // goes through the newcomer branch above.
            if (u == me && !selfPresenceSeen_) {
                selfPresenceSeen_ = true;
                const auto copy = occupants_;
                for (const Occupant& o : copy)
                    if (o.uid != me) p_CheckShouldEstablishP2PConnection(o.uid, conferenceRunning);
                // Only noted here; the invitations need the meeting's user list, which is read
                // after stateLock_ is released.
                inviteAll = true;
            }
            const Occupant* mine = p_Find(me);
            // A moderator raises other occupants from role 2 to role 3. The presence that confirms
            // it carries role 3, so the request is not repeated.
            if (u != me && mine && mine->role == ZUMI_ROLE_MODERATOR && p.role == 2)
                if (auto env = ZumiMeetingChatEnvironment::Get()) env->MUCSetRole(p.nick, 3, roomJid_);
        } else if (p.presence == 5 || (p.presence >= 7 && p.presence <= 9)) {
            const bool kicked = (p.flags & gloox::UserKicked) != 0;
            // A call signalled through the room between the two occupant addresses has no way
            // left once the peer is out of the room: it ends here rather than waiting for its
            // media to time out. A kicked peer's call ends as kicked, below.
            if (u != me && !kicked && p_Find(u))
                if (auto mesh = ZumiService<ZumiMesh>::Instance())
                    if (auto user = mesh->GetUser(u)) {
                        const auto state = user->GetCallState();
                        // A call to the peer's real address does not match and goes on without the
                        // room. This has to run while the occupant is still listed, before the
                        // erase below.
                        if (user->GetCallResourceUid() == UID(gloox::JID(roomJid_ + "/" + p.nick)) &&
                            state != ZumiMeshCallTypes::CALL_STATE_STARTING &&
                            state != ZumiMeshCallTypes::CALL_STATE_ENDED) {
                            zumiLog((ZumiFormat("[ZumiMeetingChat] %1% left the room: its call through the room ends") %
                                     u)
                                        .str(),
                                    2);
                            user->HangUp();
                        }
                    }
            // Someone who leaves with affiliation 0 or 1 is removed, as is anyone kicked. One who
            // goes with affiliation 2, 3 or 4 keeps its record.
            if ((p.affiliation == 0 || p.affiliation == 1 || kicked) && p_Find(u)) {
                std::erase_if(occupants_, [&](const Occupant& o) { return o.uid == u; });
                if (kicked) {
                    // The call is ended on the meeting's queue and looked up again there, because
                    // its state may have changed by then.
                    if (auto meeting = ZumiService<ZumiMeeting>::Instance())
                        meeting->Post([u] {
                            auto mesh = ZumiService<ZumiMesh>::Instance();
                            auto user = mesh ? mesh->GetUser(u) : nullptr;
                            if (!user) return;
                            const auto state = user->GetCallState();
                            if (state != ZumiMeshCallTypes::CALL_STATE_STARTING &&
                                state != ZumiMeshCallTypes::CALL_STATE_ENDED)
                                user->EndAsKicked();
                        });
                    if (u == me) {
                        // The room names the actor by its address when it names one at all.
                        zumiLog((ZumiFormat("You have been kicked from meeting chat %1% by %2%") % roomJid_ %
                                 (p.actor.empty() ? std::string("?") : p.actor))
                                    .str(),
                                2);
                        // The own record is already erased, so there is no rank left to hand over
                        // and the room is quit directly. The return also skips the invitations and
                        // the role callbacks.
                        if (auto env = ZumiMeetingChatEnvironment::Get()) env->MUCQuit();
                        occupants_.clear();
                        roomJid_.clear();
                        selfPresenceSeen_ = false;
                        return;
                    }
                } else {
                    // When C leaves a room of three, this client and B remain, and a direct call
                    // between the two is considered again. With three or more still listed nothing
                    // is started.
                    if (occupants_.size() == 2)
                        for (const Occupant& o : std::vector<Occupant>(occupants_))
                            if (o.uid != me) p_CheckShouldEstablishP2PConnection(o.uid, conferenceRunning);
                    if (auto mesh = ZumiService<ZumiMesh>::Instance())
                        if (auto user = mesh->GetUser(u)) {
                            // Ends a call that was still being set up. One that is established or
                            // already accepted outlives the peer's departure, unless it ran
                            // through the room address and was ended above.
                            const auto state = user->GetCallState();
                            if (state != ZumiMeshCallTypes::CALL_STATE_STARTING &&
                                state != ZumiMeshCallTypes::CALL_STATE_ENDED &&
                                state != ZumiMeshCallTypes::CALL_STATE_ESTABLISHED && !user->IsCallAccepted())
                                user->HangUp();
                        }
                }
            }
        }
    }
    // Runs without stateLock_: the meeting may hold its lock while waiting for this room's, and
    // taking the two in the opposite order could block both for good. Users already in the room
    // are skipped by InviteToMeeting.
    if (inviteAll)
        if (auto meeting = ZumiService<ZumiMeeting>::Instance())
            for (const auto& user : meeting->GetMeetingUsers())
                if (user->GetState() == ZumiMeetingTypes::MEETING_RUNNING) InviteToMeeting(user->GetUid());
    // Also reached by a plain status change, with old and new values equal, so a callback that
    // cares about real changes has to compare them.
    p_NotifyAffiliationRoleChange(u, change);
}

// Keeps the room in step with the meeting. It runs later than the change it is told about, so the
// counts read here describe the meeting now and not at the moment of the change.
void ZumiMeetingChat::p_OnMeetingStateChanged(const UID& uid, ZumiMeetingTypes::meetingStateChange_t change) {
    auto meeting = ZumiService<ZumiMeeting>::Instance();
    if (!meeting) return;
    const auto counts = meeting->GetMeetingUserCounts();
    // With nobody left to talk to, a held invitation has lost its purpose. The room is left only
    // for an ad hoc meeting; any other meeting keeps it while waiting for people.
    if (counts.running == 0 && counts.connecting == 0 && counts.calling == 0) {
        {
            std::lock_guard g(stateLock_);
            heldInvite_.reset();
        }
        if (IsInRoom() && meeting->IsAdHocMeeting()) {
            zumiLog("[ZumiMeetingChat] leaving meeting because no more active calls", 2);
            QuitMeeting();
        }
        return;
    }
    std::optional<HeldInvite> held;
    const std::string meetingName = meeting->GetMeetingName();
    {
        std::lock_guard g(stateLock_);
        // The swap empties heldInvite_, so an invitation is replayed once. HandleInvite repeats
        // all its checks, since the inviter may no longer be an active participant.
        if (heldInvite_ && AsciiLower(heldInvite_->room.username()) == AsciiLower(meetingName))
            held.swap(heldInvite_);
    }
    if (held) {
        zumiLog("MUC handle invite: the held invitation names the meeting joined now", 2);
        HandleInvite(held->inviter, held->room, held->reason);
    }
    if (change.newState == ZumiMeetingTypes::MEETING_RUNNING) {
        // With one running participant no room is needed; from the second on, the room is joined.
        if (counts.running > 1 && !IsInRoom()) {
            const std::string id = meeting->GetCurrentMeetingId();
            if (!id.empty()) {
                // No invitation is sent yet. Once the own presence arrives from the new room,
                // HandleMUCPresence invites every running participant, including this one.
                JoinMeeting(id);
                return;
            }
        }
        if (IsInRoom()) InviteToMeeting(uid);
        return;
    }
    // Someone who refused the call but already sits in the room is removed from it.
    if (change.newState == ZumiMeetingTypes::MEETING_ENDED && change.reason == ZumiMeetingTypes::LEFT_REMOTE_REJECT &&
        IsUserInRoom(uid))
        RemoveFromMeeting(uid);
}

// ---- The in-call chat ----

ZumiMeetingChat::ChatRoute ZumiMeetingChat::p_ChatRoute(const std::string& label) {
    // Picks the first route that exists: the conference's room, then the meeting chat room, then
    // the running participants one by one. If none exists, both room and direct stay empty and
    // p_Send logs that.
    ChatRoute route;
    if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) {
        const std::string joined = conference->GetMeetingJid();
        if (!joined.empty()) {
            // A room's subject is its topic to the conference's other clients: none here.
            route.room = gloox::JID(joined).bare();
            return route;
        }
    }
    route.subject = "chat from " + label;
    {
        // Locked just for the copy; the meeting is asked below without this lock.
        std::lock_guard g(stateLock_);
        route.room = roomJid_;
    }
    if (!route.room.empty()) return route;
    auto meeting = ZumiService<ZumiMeeting>::Instance();
    if (!meeting) return route;
    const UIDBare own(UID::myself());
    for (const auto& user : meeting->GetMeetingUsers()) {
        if (user->GetState() != ZumiMeetingTypes::MEETING_RUNNING) continue;
        const UIDBare bare(user->GetUid());
        if (bare == own) continue;
        // Messages go to accounts and not to devices: "anna/pc" and "anna/phone" running together
        // yield one entry, so she gets the text once. The own account is left out with all its
        // devices.
        if (std::find(route.direct.begin(), route.direct.end(), bare) == route.direct.end()) route.direct.push_back(bare);
    }
    return route;
}

// The route is worked out anew for each message, so one chat can move from direct messages to a
// room as the meeting grows. Both callables run before this returns, which is why the callers may
// capture their arguments by reference.
void ZumiMeetingChat::p_Send(const std::string& label, const std::string& msgId, const RoomSend& toRoom,
                             const UserSend& toUser) {
    auto env = ZumiMeetingChatEnvironment::Get();
    if (!env) return;
    const ChatRoute route = p_ChatRoute(label);
    if (!route.room.empty()) {
        toRoom(*env, route.room, route.subject);
        return;
    }
    if (route.direct.empty()) zumiLog("[ZumiMeetingChat] in-call message " + msgId + " has nobody to go to", 1);
    for (const UIDBare& to : route.direct) toUser(*env, to, route.subject);
}

void ZumiMeetingChat::SendMessage(const std::string& label, const std::string& text, const std::string& msgId,
                                  const XMPP::ChatMessageMarkup& markup) {
    p_Send(
        label, msgId,
        [&](ZumiMeetingChatEnvironment& env, const std::string& room, const std::string& subject) {
            env.RoomChat(room, subject, text, msgId, markup);
        },
        [&](ZumiMeetingChatEnvironment& env, const UIDBare& to, const std::string& subject) {
            env.DirectChat(to, subject, text, msgId, markup);
        });
}

void ZumiMeetingChat::SendImage(const std::string& label, const std::string& url, const std::string& thumbnail,
                                const std::string& msgId) {
    p_Send(
        label, msgId,
        [&](ZumiMeetingChatEnvironment& env, const std::string& room, const std::string& subject) {
            env.RoomImage(room, subject, url, thumbnail, msgId);
        },
        [&](ZumiMeetingChatEnvironment& env, const UIDBare& to, const std::string& subject) {
            env.DirectImage(to, subject, url, thumbnail, msgId);
        });
}

void ZumiMeetingChat::SendFile(const std::string& label, const std::string& url, const std::string& name,
                               const std::string& type, int64_t size, const std::string& msgId) {
    // The message's size field is 32 bits: a larger file says so with the largest it can hold.
    const int32_t shown = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(std::max<int64_t>(size, 0));
    p_Send(
        label, msgId,
        [&](ZumiMeetingChatEnvironment& env, const std::string& room, const std::string& subject) {
            env.RoomFile(room, subject, url, name, type, shown, msgId);
        },
        [&](ZumiMeetingChatEnvironment& env, const UIDBare& to, const std::string& subject) {
            env.DirectFile(to, subject, url, name, type, shown, msgId);
        });
}

// ---- Queries and moderation ----

std::string ZumiMeetingChat::GetRoomJid() {
    std::lock_guard g(stateLock_);
    return roomJid_;
}

// Gives "room/nick", the form in which the room is joined, or an empty string outside a room. The
// session asks for it through the meetingChatRoomJid hook.
std::string ZumiMeetingChat::GetRoomWithNick() {
    std::lock_guard g(stateLock_);
    return roomJid_.empty() ? std::string() : roomJid_ + "/" + nick_;
}

bool ZumiMeetingChat::IsInRoom() {
    std::lock_guard g(stateLock_);
    return !roomJid_.empty();
}

// True once the own presence was seen and no conference is running or being joined. The lock is
// released before the conference service is asked.
bool ZumiMeetingChat::IsPeerToPeerRoom() {
    {
        std::lock_guard g(stateLock_);
        if (roomJid_.empty() || !selfPresenceSeen_) return false;
    }
    return !ChatConferenceRunning();
}

bool ZumiMeetingChat::IsUserInRoom(const UID& uid) {
    std::lock_guard g(stateLock_);
    return p_Find(uid) != nullptr;
}

// The room part is compared without regard to ASCII case, the nick exactly: for an occupant
// "Anna", "ROOM@host/Anna" matches and "room@host/anna" does not.
bool ZumiMeetingChat::IsOccupant(const gloox::JID& jid) {
    std::lock_guard g(stateLock_);
    if (roomJid_.empty() || AsciiLower(jid.bare()) != AsciiLower(roomJid_)) return false;
    for (const Occupant& o : occupants_)
        if (o.nick == jid.resource()) return true;
    return false;
}

// Translates a room address into the occupant's real one, or a null UID when there is none. An
// address without a nick names the room itself and is refused at once.
UID ZumiMeetingChat::GetOccupantUid(const gloox::JID& jid) {
    std::lock_guard g(stateLock_);
    if (roomJid_.empty() || jid.resource().empty() || AsciiLower(jid.bare()) != AsciiLower(roomJid_)) return UID();
    for (const Occupant& o : occupants_)
        if (o.nick == jid.resource()) return o.uid;
    return UID();
}

// Invalid also stands for "not in the room", so a caller cannot tell the two apart by this value.
int32_t ZumiMeetingChat::GetUserRole(const UID& uid) {
    std::lock_guard g(stateLock_);
    const Occupant* o = p_Find(uid);
    return o ? o->role : ZUMI_ROLE_INVALID;
}

int32_t ZumiMeetingChat::GetUserAffiliation(const UID& uid) {
    std::lock_guard g(stateLock_);
    const Occupant* o = p_Find(uid);
    return o ? o->affiliation : ZUMI_AFFILIATION_INVALID;
}

std::vector<ZumiMeetingChat::Occupant> ZumiMeetingChat::GetOccupants() {
    std::lock_guard g(stateLock_);
    return occupants_;
}

// True means the request was sent, not that the room granted it. The stored affiliation changes
// when the room's next presence for that occupant arrives.
bool ZumiMeetingChat::SetUserAffiliation(const UID& uid, int32_t affiliation) {
    std::lock_guard g(stateLock_);
    const Occupant* mine = p_Find(UID::myself());
    const Occupant* target = p_Find(uid);
    if (!mine || !target || !CanChangeAffiliation(mine->affiliation, target->affiliation, affiliation)) return false;
    auto env = ZumiMeetingChatEnvironment::Get();
    if (!env) return false;
    // Converted on the way out, because the room numbers affiliations differently from this
    // program's constants.
    env->MUCSetAffiliation(target->jid, int32_t(ToMucAffiliation(affiliation)), roomJid_);
    return true;
}

bool ZumiMeetingChat::GrantModerator(const UID& uid) {
    std::lock_guard g(stateLock_);
    const Occupant* mine = p_Find(UID::myself());
    const Occupant* target = p_Find(uid);
    if (!mine || !target) return false;
    if (mine->affiliation != ZUMI_AFFILIATION_ADMIN && mine->affiliation != ZUMI_AFFILIATION_OWNER) return false;
    // Compares the constants by number, so their numeric order has to follow rank. An occupant of
    // equal rank may be made moderator, a higher one may not.
    if (mine->affiliation < target->affiliation) return false;
    auto env = ZumiMeetingChatEnvironment::Get();
    if (!env) return false;
    env->MUCSetRole(target->nick, ZUMI_ROLE_MODERATOR, roomJid_);
    return true;
}

int ZumiMeetingChat::AddAffiliationRoleCallback(RoleCallback callback) {
    std::lock_guard g(callbacksLock_);
    callbacks_.emplace(nextCallbackId_, std::move(callback));
    return nextCallbackId_++;
}

void ZumiMeetingChat::RemoveAffiliationRoleCallback(int id) {
    std::lock_guard g(callbacksLock_);
    callbacks_.erase(id);
}

// The lock stays held while the callbacks run, so a removal from another thread waits for the
// round to finish; once it returns, that callback is not called again.
void ZumiMeetingChat::p_NotifyAffiliationRoleChange(const UID& uid, const affiliationRoleChange_t& change) {
    std::lock_guard g(callbacksLock_);
    const auto copy = callbacks_;
    for (const auto& [id, callback] : copy) callback(uid, change);
}

// Call it after the meeting service has started, because Start registers with that service and
// does not try again later.
void ZumiStartMeetingChat() {
    ZumiService<ZumiMeetingChat>::StartService();
    auto chat = ZumiService<ZumiMeetingChat>::Instance();
    if (!chat) return;
    chat->Start();
    std::weak_ptr<ZumiMeetingChat> weak = chat;
    // The present hooks are read first and written back with three of them replaced, so those set
    // by other parts stay in place.
    XMPP::MeetingHooks hooks = XMPP::MeetingHooks::Get();
    // The hooks can outlast the service. Through the weak pointer they then answer with an empty
    // address or do nothing.
    hooks.meetingChatRoomJid = [weak] {
        auto self = weak.lock();
        return self ? self->GetRoomWithNick() : std::string();
    };
    hooks.rejoinMeetingChat = [weak] {
        if (auto self = weak.lock()) self->Rejoin();
    };
    hooks.invitation = [weak](const gloox::JID& inviter, const gloox::JID& room, const std::string& reason) {
        if (auto self = weak.lock()) self->HandleInvite(inviter, room, reason);
    };
    XMPP::MeetingHooks::Set(hooks);
}
