// The conference service's state: the room joined, its participants under three lookups,
// its recorder, and the weakly held observers.
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "MediaService/zumiLocalMediaMute.h"
#include "ApplicationLayer/Media/zumiRecordingService.h"

#include <gloox/jid.h>

#include "Tools/Text/zumiStringUtils.h"

#include <chrono>
#include <future>
#include <optional>

#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Meeting/ZumiMeetingChat.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUIVideoWindows.h"

namespace {

constexpr char kHiddenDomainTarget[] = "ZumiJitsiMeetService.hiddenDomain";

// In the form the XMPP library reads every address's domain into (lower case): it is compared
// as text with the domains of occupants' addresses, and the server's "Recorder.Example.com"
// would otherwise hide no recorder at all.
std::string HiddenDomainNow() {
    const Json::Value delivered = ServerParameters::DeliveredValue(kHiddenDomainTarget);
    // A value that is missing, not a string or empty falls back to the built-in domain, so the
    // result is empty only if that constant is.
    std::string domain = delivered.isString() && !delivered.asString().empty() ? delivered.asString()
                                                                               : zumi::constants::kBuiltInHiddenDomain;
    for (char& c : domain)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return domain;
}

std::string FullJidText(const UID& uid) {
    const auto jid = uid.jid();
    return jid ? jid->full() : std::string();
}

}  // namespace

std::string ZumiJitsiMeetService::GetHiddenDomain() const { return HiddenDomainNow(); }

// One recent stamp of the two is enough, and the limit itself is already too old: at 20000, stamps
// of 10001 and 0 give 9999 and count as active, while 10000 and 0 give 10000 and do not. Without
// check the stamps are not looked at.
bool ZumiJitsiParticipant::IsBridgeChannelActive(bool check, int64_t nowSeconds) const {
    if (!check) return true;
    return nowSeconds - lastActivitySeconds[0] < 10000 || nowSeconds - lastActivitySeconds[1] < 10000;
}

ZumiJitsiMeetService::ZumiJitsiMeetService()
    : queue_(std::make_shared<zmt::dispatch::sequential_queue>("jitsi_meet")) {
    // Captures a bare this because no shared_ptr owns the object while its constructor runs, so
    // shared_from_this cannot be used yet. The hooks that need a weak pointer wait for
    // RegisterMeetingHooks for the same reason.
    selectiveMode_.SetChangeHandler([this](const UID& oldUser, const UID& newUser) { OnInteractUserChanged(oldUser, newUser); });
}

ZumiJitsiMeetService::~ZumiJitsiMeetService() = default;

bool ZumiJitsiMeetService::IsJitsiRoom(const std::string& roomJid) {
    const std::string node = roomJid.substr(0, roomJid.find('@'));
    static const std::string suffix = "_jitsi";
    // The suffix has six characters and the node must be longer, so "a_jitsi@host" passes and
    // "_jitsi@host" does not. The length test comes first because the subtraction after it would
    // wrap around on a shorter node. An address without '@' is taken as a node whole.
    return node.size() > 6 && node.compare(node.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void ZumiJitsiMeetService::Dispatch(std::function<void()> closure) {
    zmt::dispatch::mouth(*queue_, "ZumiJitsiMeetService").submit(std::move(closure));
}

void ZumiJitsiMeetService::OnStop() {
    // The stop work runs after whatever the queue holds; nothing of the conference outlives it.
    std::weak_ptr<ZumiJitsiMeetService> weak =
        std::static_pointer_cast<ZumiJitsiMeetService>(shared_from_this());
    // Shared, because a std::function must be copyable and a promise can only be moved.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    Dispatch([weak, done] {
        if (auto self = weak.lock()) {
            if (self->hooksRegistered_) {
                // Works on a copy of the whole hook table and clears just the entries
                // RegisterMeetingHooks filled, so hooks set by others, such as
                // breakoutMainRoomJid, survive the Set.
                XMPP::MeetingHooks hooks = XMPP::MeetingHooks::Get();
                hooks.meetingJid = nullptr;
                hooks.userByNick = nullptr;
                hooks.hiddenDomain = nullptr;
                hooks.owners = nullptr;
                hooks.setOwners = nullptr;
                hooks.audioMuteByFocus = nullptr;
                hooks.setRoomMetaData = nullptr;
                hooks.keepsTranscript = nullptr;
                hooks.carryRoomInfo = nullptr;
                XMPP::MeetingHooks::Set(hooks);
                self->hooksRegistered_ = false;
            }
            // Held over both calls so that no query sees a conference half left. p_StoreConference
            // takes the same lock again on this thread, so the lock has to stay recursive.
            std::lock_guard g(self->stateLock_);
            self->p_LeaveMeeting(true);
            self->p_StoreConference("", "");
        }
        // Outside the if on purpose: the waiting thread must be released even when the service
        // could no longer be locked.
        done->set_value();
    });
    // Must not be reached on the queue's own thread, since the closure waited for could then never
    // start.
    future.wait();
    feedLabelFollowing_.Disconnect();
    // Stopped here, on the stopping thread: the last reference may later go on the queue's
    // own thread, where a stop would wait for itself.
    queue_->stop();
}

// ---- Observers ----

void ZumiJitsiMeetService::AddObserver(const std::shared_ptr<JitsiMeetObserverInterface>& observer) {
    std::lock_guard g(observersLock_);
    observers_.push_back(observer);
}

void ZumiJitsiMeetService::RemoveObserver(const JitsiMeetObserverInterface* observer) {
    std::lock_guard g(observersLock_);
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
        // An expired entry reads as null, so removing null takes the first expired one.
        if (it->lock().get() == observer) {
            observers_.erase(it);
            return;
        }
    }
}

void ZumiJitsiMeetService::AddDisplayNickObserver(const std::shared_ptr<JitsiMeetDisplayNickObserverInterface>& observer) {
    std::lock_guard g(displayNickObserversLock_);
    displayNickObservers_.push_back(observer);
}

void ZumiJitsiMeetService::RemoveDisplayNickObserver(const JitsiMeetDisplayNickObserverInterface* observer) {
    std::lock_guard g(displayNickObserversLock_);
    for (auto it = displayNickObservers_.begin(); it != displayNickObservers_.end(); ++it) {
        if (it->lock().get() == observer) {
            displayNickObservers_.erase(it);
            return;
        }
    }
}

// The state lock comes first: the service raises inside its own critical sections too (leaving
// a conference), and its observers ask the queries, which take the state lock; taken the other
// way round here, a raise outside such a section would invert the order.
void ZumiJitsiMeetService::RaiseObservers(const std::function<void(JitsiMeetObserverInterface&)>& raise) {
    std::lock_guard s(stateLock_);
    std::lock_guard g(observersLock_);
    // The loop walks a copy, so a callback that changes the list cannot invalidate its iterators.
    // Locking each weak pointer skips observers that have died and keeps the others alive for the
    // length of their call.
    const auto copy = observers_;
    for (const auto& weak : copy)
        if (auto observer = weak.lock()) raise(*observer);
}

void ZumiJitsiMeetService::RaiseDisplayNickObservers(
    const std::function<void(JitsiMeetDisplayNickObserverInterface&)>& raise) {
    std::lock_guard s(stateLock_);
    std::lock_guard g(displayNickObserversLock_);
    const auto copy = displayNickObservers_;
    for (const auto& weak : copy)
        if (auto observer = weak.lock()) raise(*observer);
}

// ---- Queries ----

std::string ZumiJitsiMeetService::GetMeetingJid() {
    std::lock_guard g(stateLock_);
    return meetingJid_;
}

std::string ZumiJitsiMeetService::GetMeetingOrJoiningJid() {
    std::lock_guard g(stateLock_);
    // The conference joined wins over the one being joined. joiningLock_ is taken inside
    // stateLock_, and code that needs both must keep this order.
    if (!meetingJid_.empty()) return meetingJid_;
    std::lock_guard j(joiningLock_);
    return joiningJid_;
}

bool ZumiJitsiMeetService::HasUser(const UID& uid) {
    std::lock_guard g(stateLock_);
    return byUid_.count(uid) > 0;
}

std::string ZumiJitsiMeetService::GetUserNick(const UID& uid) {
    std::lock_guard g(stateLock_);
    auto it = byUid_.find(uid);
    return it == byUid_.end() ? std::string() : it->second->nick;
}

std::shared_ptr<ZumiJitsiParticipant> ZumiJitsiMeetService::p_FindByJid(const std::string& realJid) {
    auto it = byJid_.find(realJid);
    return it == byJid_.end() ? nullptr : it->second;
}

int32_t ZumiJitsiMeetService::GetUserAffiliation(const UID& uid) {
    std::lock_guard g(stateLock_);
    // Looked up by full address, not by UID as in GetUserNick. A UID without an address becomes
    // "", a key p_StoreParticipant does not store, and so ends as no affiliation.
    auto p = p_FindByJid(FullJidText(uid));
    return p ? p->affiliation : ZUMI_AFFILIATION_NONE;
}

int32_t ZumiJitsiMeetService::GetUserRole(const UID& uid) {
    std::lock_guard g(stateLock_);
    auto p = p_FindByJid(FullJidText(uid));
    return p ? p->role : ZUMI_ROLE_NONE;
}

bool ZumiJitsiMeetService::IsUserModerator(const UID& uid) { return GetUserRole(uid) == ZUMI_ROLE_MODERATOR; }

std::set<UID> ZumiJitsiMeetService::GetUserIds() {
    std::lock_guard g(stateLock_);
    std::set<UID> out;
    for (const auto& [uid, p] : byUid_) out.insert(uid);
    return out;
}

UID ZumiJitsiMeetService::GetRecorderUser() {
    std::lock_guard g(stateLock_);
    return recorderPresent_ ? recorder_.uid : UID();
}

std::string ZumiJitsiMeetService::GetEndpointNick(const UID& uid) {
    std::lock_guard g(stateLock_);
    auto it = byUid_.find(uid);
    if (it != byUid_.end()) return it->second->nick;
    // The recorder is kept apart from the participants' maps, so HasUser and GetUserNick do not
    // know it; here it still gets its nick.
    if (recorderPresent_ && !uid.IsNull() && uid == recorder_.uid) return recorder_.nick;
    return {};
}

UID ZumiJitsiMeetService::GetUserIdByNick(const std::string& nick) {
    std::lock_guard g(stateLock_);
    auto it = byNick_.find(nick);
    if (it != byNick_.end()) return it->second->uid;
    // Participants come first, so one who shares the recorder's nick hides it. The empty test
    // keeps an empty nick from matching the blank recorder left after a conference.
    if (!recorder_.nick.empty() && nick == recorder_.nick) return recorder_.uid;
    return UID();
}

UID ZumiJitsiMeetService::ParticipantBehindOccupant(const gloox::JID& occupant) {
    auto service = ZumiService<ZumiJitsiMeetService>::Instance();
    if (!service || occupant.resource().empty()) return UID();
    std::lock_guard g(service->stateLock_);
    // The room is compared without regard to ASCII case, the nick after the slash exactly as
    // stored. The null UID comes back for another room, an unknown nick and the local user alike,
    // so a caller cannot tell these apart.
    if (service->meetingJid_.empty() || AsciiLower(occupant.bare()) != AsciiLower(service->meetingJid_)) return UID();
    auto it = service->byNick_.find(occupant.resource());
    if (it == service->byNick_.end() || it->second->uid == UID::myself()) return UID();
    return it->second->uid;
}

std::string ZumiJitsiMeetService::GetMyOccupantJid() {
    std::lock_guard g(stateLock_);
    // Outside a conference both parts are empty and the result is "/", not an empty string.
    return meetingJid_ + "/" + nick_;
}

std::string ZumiJitsiMeetService::GetMyDisplayName() {
    {
        // The lock ends with this block, so the settings are read without holding the conference's
        // state. A name set for this conference goes before the general one.
        std::lock_guard g(stateLock_);
        if (!displayName_.empty()) return displayName_;
    }
    return ZumiRuntimeSettings::Instance().ownDisplayName.get();
}

std::string ZumiJitsiMeetService::GetDisplayName(const UID& uid) {
    if (uid == UID::myself()) return GetMyDisplayName();
    std::lock_guard g(stateLock_);
    auto it = byUid_.find(uid);
    return it == byUid_.end() ? std::string() : it->second->displayNick;
}

std::string ZumiJitsiMeetService::GetWindowDisplayName(const UID& uid) {
    // Takes the name table's own lock and not stateLock_, so a window can ask for its title while
    // a long state change is running. p_RemoveParticipant leaves the entry in place, so the name
    // can still be read after a participant's record is gone.
    std::lock_guard d(displayNickTableLock_);
    auto it = displayNicks_.find(uid);
    return it == displayNicks_.end() ? std::string() : it->second;
}

std::vector<ZumiJitsiParticipant::Feed> ZumiJitsiMeetService::GetUserFeedTable(const UID& uid) {
    std::lock_guard g(stateLock_);
    auto it = byUid_.find(uid);
    return it == byUid_.end() ? std::vector<ZumiJitsiParticipant::Feed>() : it->second->feeds;
}

std::map<UID, XMPP::MUCPresence> ZumiJitsiMeetService::GetUsers() {
    std::lock_guard g(stateLock_);
    return presences_;
}

std::set<std::string> ZumiJitsiMeetService::GetOwners() {
    std::lock_guard g(stateLock_);
    return owners_;
}

void ZumiJitsiMeetService::SetOwners(const std::set<std::string>& owners) {
    std::lock_guard g(stateLock_);
    owners_ = owners;
}

// On false *status is left untouched, so callers must test the result first. For the local user
// the answer is alone_, which p_StoreConference sets back to 1 when the conference is cleared; for
// the others it is the status in their record.
bool ZumiJitsiMeetService::GetBridgeStatus(const UID& uid, int* status) {
    std::lock_guard g(stateLock_);
    if (uid == UID::myself()) {
        if (meetingJid_.empty()) return false;
        *status = alone_;
        return true;
    }
    auto it = byUid_.find(uid);
    if (it == byUid_.end()) return false;
    *status = it->second->status;
    return true;
}

bool ZumiJitsiMeetService::IsRemoteVideoMuted(const UID& uid, int feed) {
    std::lock_guard g(stateLock_);
    auto it = byUid_.find(uid);
    if (it == byUid_.end()) return false;
    for (const auto& f : it->second->feeds)
        if (f.feedId == feed) return f.muted;
    // An unknown feed counts as not muted, as an unknown user does above.
    return false;
}

// ---- Room administration ----

void ZumiJitsiMeetService::KickUser(const UID& uid) {
    std::lock_guard g(stateLock_);
    auto it = byUid_.find(uid);
    if (it == byUid_.end()) return;
    if (auto env = ZumiJitsiMeetEnvironment::Get()) env->MUCKick(it->second->realJid, it->second->nick, meetingJid_);
}

bool ZumiJitsiMeetService::SetUserAffiliation(const UID& uid, int32_t affiliation) {
    std::lock_guard g(stateLock_);
    auto me = byUid_.find(UID::myself());
    auto target = byUid_.find(uid);
    if (me == byUid_.end() || target == byUid_.end()) return false;
    // Judged from three values: the own affiliation, the target's present one and the one wanted.
    // Both users therefore need a record, and before the own one is stored each request is
    // refused.
    if (!CanChangeAffiliation(me->second->affiliation, target->second->affiliation, affiliation)) return false;
    auto env = ZumiJitsiMeetEnvironment::Get();
    if (!env) return false;
    env->MUCSetAffiliation(target->second->realJid, int32_t(ToMucAffiliation(affiliation)), meetingJid_);
    // True means the request went out. The server may still refuse it, and the stored affiliation
    // is not changed here.
    return true;
}

bool ZumiJitsiMeetService::GrantModerator(const UID& uid) {
    std::lock_guard g(stateLock_);
    auto me = byUid_.find(UID::myself());
    auto target = byUid_.find(uid);
    if (me == byUid_.end() || target == byUid_.end()) return false;
    const int32_t mine = me->second->affiliation;
    if (mine != ZUMI_AFFILIATION_ADMIN && mine != ZUMI_AFFILIATION_OWNER) return false;
    // Compares the affiliation constants as numbers, so their order matters. An equal rank passes:
    // an owner may make another owner moderator, but an admin may not do so for an owner.
    if (mine < target->second->affiliation) return false;
    auto env = ZumiJitsiMeetEnvironment::Get();
    if (!env) return false;
    // Addressed by nick where SetUserAffiliation uses the real address: in a multi-user chat a
    // role belongs to the occupant in the room, an affiliation to the account.
    env->MUCSetRoleInRoom(ZUMI_ROLE_MODERATOR, meetingJid_, target->second->nick);
    return true;
}

bool ZumiJitsiMeetService::CanMakeHost(const UID& uid) {
    std::lock_guard g(stateLock_);
    auto me = byUid_.find(UID::myself());
    // Asks for the moderator role alone. The affiliation is tested later by GrantModerator and
    // SetUserAffiliation, so a yes here does not promise that either request will be sent.
    if (me == byUid_.end() || me->second->role != ZUMI_ROLE_MODERATOR) return false;
    auto target = byUid_.find(uid);
    // The phone bridge carries callers' audio; it never runs the meeting.
    return target != byUid_.end() && target->second->role != ZUMI_ROLE_MODERATOR &&
           uid.account_name() != "phonebridge";
}

void ZumiJitsiMeetService::MakeHost(const UID& uid) {
    Post([uid](ZumiJitsiMeetService& s) {
        // Checked inside the posted work, against the participants as they are then: the target
        // may have left or become moderator since the call.
        if (!s.CanMakeHost(uid)) {
            zumiLog("ZumiJitsiMeetService::MakeHost: not allowed for " + uid.ToString(), 2);
            return;
        }
        // The role first: an admin may hand out moderation though not ownership.
        const bool role = s.GrantModerator(uid);
        const bool owner = s.SetUserAffiliation(uid, ZUMI_AFFILIATION_OWNER);
        zumiLog((ZumiFormat("ZumiJitsiMeetService::MakeHost %1% moderator role requested %2% owner requested %3%") %
                 uid.ToString() % role % owner)
                    .str(),
                2);
    });
}

void ZumiJitsiMeetService::SetVisitChatRoom(const std::string& roomJid) {
    std::weak_ptr<ZumiJitsiMeetService> weak =
        std::static_pointer_cast<ZumiJitsiMeetService>(shared_from_this());
    Dispatch([weak, roomJid] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard g(self->stateLock_);
            if (self->visitChatRoom_.empty() == roomJid.empty()) return;
            self->visitChatRoom_ = roomJid;
        }
        const bool known = !roomJid.empty();
        self->RaiseObservers([known](JitsiMeetObserverInterface& o) { o.OnVisitChatChanged(known); });
    });
}

// ---- Storing ----

void ZumiJitsiMeetService::p_StoreConference(const std::string& roomJid, const std::string& nick) {
    std::lock_guard g(stateLock_);
    meetingJid_ = roomJid;
    nick_ = nick;
    // A non-empty room ends here with just the address and the nick replaced. An empty one means
    // the conference is over, and all that follows resets what belonged to it.
    if (!roomJid.empty()) return;
    region_.clear();
    visitChatRoom_.clear();
    displayName_.clear();
    byUid_.clear();
    byJid_.clear();
    byNick_.clear();
    presences_.clear();
    sendingTo_.clear();
    pendingLeaves_.clear();
    // The local user left the conference: whatever the recorder does, it no longer records us.
    if (recorderPresent_)
        if (auto recording = ZumiRecordingService::Instance()) recording->SetCloudRecordingActive(false);
    // The recorder and the flags are reset after the tests that read them; cleared earlier,
    // neither the recording state nor the windows' transcription mark would be switched off.
    recorder_ = Recorder{};
    // Nor is the meeting transcribed for us any longer: the windows drop their mark.
    if (transcriberJoined_ && transcriptionRequested_) zumiUI::UpdateTranscriptionStatus(false);
    recorderPresent_ = transcriberJoined_ = transcriptionRequested_ = false;
    owners_.clear();
    alone_ = 1;
    broadcast_ = false;
    broadcasting_ = false;
    if (auto changed = ZumiConferenceMediaHooks::Get().broadcastChanged) changed(false);
    // Taken inside stateLock_, as in p_StoreParticipant. Code that holds the name table's lock
    // must not ask for stateLock_, or two threads could wait for each other.
    std::lock_guard d(displayNickTableLock_);
    displayNicks_.clear();
}

void ZumiJitsiMeetService::p_StoreParticipant(const ZumiJitsiParticipant& participant) {
    std::lock_guard g(stateLock_);
    // Only the records are replaced: the presence that brought this record was stored by the
    // caller a moment ago and stays (lost, a room of two would pass for one alone).
    std::optional<XMPP::MUCPresence> presence;
    if (auto p = presences_.find(participant.uid); p != presences_.end()) presence = std::move(p->second);
    // Taking the old record out first clears its old keys. When "ann" becomes "anna", byNick_
    // loses "ann" before "anna" is added; otherwise the old nick would go on finding the replaced
    // record.
    p_RemoveParticipant(participant.uid);
    // Has to follow the removal, which erases the presence along with the record.
    if (presence) presences_[participant.uid] = std::move(*presence);
    // One record is shared by the three maps, so a change made through one lookup shows in the
    // others.
    auto record = std::make_shared<ZumiJitsiParticipant>(participant);
    byUid_[record->uid] = record;
    // Empty addresses and nicks get no key: two participants without an address would otherwise
    // overwrite each other under "".
    if (!record->realJid.empty()) byJid_[record->realJid] = record;
    if (!record->nick.empty()) byNick_[record->nick] = record;
    std::lock_guard d(displayNickTableLock_);
    displayNicks_[record->uid] = record->displayNick;
}

void ZumiJitsiMeetService::p_RemoveParticipant(const UID& uid) {
    std::lock_guard g(stateLock_);
    auto it = byUid_.find(uid);
    if (it == byUid_.end()) return;
    // Keeps the record alive after the erase below, since its address and nick are still needed to
    // find the other two entries.
    auto record = it->second;
    byUid_.erase(it);
    auto j = byJid_.find(record->realJid);
    // Erases the entry only if it still points to this very record. Should another participant
    // have been stored under the same address or nick meanwhile, the key is theirs and stays.
    if (j != byJid_.end() && j->second == record) byJid_.erase(j);
    auto n = byNick_.find(record->nick);
    if (n != byNick_.end() && n->second == record) byNick_.erase(n);
    presences_.erase(uid);
}

void ZumiJitsiMeetService::p_StorePresence(const UID& uid, const XMPP::MUCPresence& presence) {
    std::lock_guard g(stateLock_);
    presences_[uid] = presence;
}

void ZumiJitsiMeetService::p_StoreRecorder(const UID& uid, const std::string& address, const std::string& nick) {
    std::lock_guard g(stateLock_);
    recorder_ = Recorder{uid, address, nick};
    // Storing the null UID is how a recorder is marked as gone, so recorderPresent_ being true
    // implies a UID that is not null.
    recorderPresent_ = !uid.IsNull();
}

void ZumiJitsiMeetService::p_SetAlone(int alone) {
    std::lock_guard g(stateLock_);
    alone_ = alone;
}

void ZumiJitsiMeetService::RegisterMeetingHooks() {
    // The hooks hold the service weakly, so the global table does not keep it alive. Once it is
    // gone, those that return something give an empty value or false and the others do nothing.
    std::weak_ptr<ZumiJitsiMeetService> weak =
        std::static_pointer_cast<ZumiJitsiMeetService>(shared_from_this());
    // Starts from the hooks already set, so that the Set at the end does not drop entries that
    // belong to others.
    XMPP::MeetingHooks hooks = XMPP::MeetingHooks::Get();
    hooks.meetingJid = [weak] {
        auto self = weak.lock();
        return self ? self->GetMeetingJid() : std::string();
    };
    hooks.userByNick = [weak](const std::string& nick) -> std::optional<UID> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        // GetUserIdByNick knows the recorder too, so its nick resolves here as well. The null UID
        // is turned into nullopt, which tells the caller that nobody has this nick.
        const UID uid = self->GetUserIdByNick(nick);
        if (uid.IsNull()) return std::nullopt;
        return uid;
    };
    hooks.hiddenDomain = [weak] {
        auto self = weak.lock();
        return self ? self->GetHiddenDomain() : std::string();
    };
    hooks.owners = [weak] {
        auto self = weak.lock();
        return self ? self->GetOwners() : std::set<std::string>();
    };
    hooks.setOwners = [weak](const std::set<std::string>& owners) {
        if (auto self = weak.lock()) self->SetOwners(owners);
    };
    hooks.audioMuteByFocus = [weak](const gloox::JID& from, const gloox::JID& actor) {
        if (auto self = weak.lock()) self->AudioMuteByFocus(from, actor);
    };
    hooks.setRoomMetaData = [weak](const Json::Value& metadata) {
        if (auto self = weak.lock()) self->SetRoomMetaData(metadata);
    };
    // A transcript goes into the meeting history of the moderator who has transcribing on.
    hooks.keepsTranscript = [weak] {
        auto self = weak.lock();
        const UID own = UID::myself();
        return self && !own.IsNull() && self->IsUserModerator(own) && self->IsTranscribing();
    };
    // A room the user is moved to keeps the join information (chat room, address, whether it
    // shows) of the meeting it leaves: that of the current room, or of the breakout rooms' main room.
    hooks.carryRoomInfo = [weak](const std::string& roomJid) {
        auto self = weak.lock();
        if (!self) return;
        const meetingJoinInfo_t stored = self->GetMeetingJoinInfo();
        const std::string current = self->GetMeetingJid();
        // Read from the table at each call and not captured at registration, because the hook may
        // be set later. It may also be unset, hence the test before the call.
        const auto mainRoom = XMPP::MeetingHooks::Get().breakoutMainRoomJid;
        const std::string main = mainRoom ? mainRoom() : std::string();
        // With the information stored for room A and A the current room, a move to B stores the
        // same chat room, address and hide flag under B. Information that belongs to neither the
        // current nor the main room is left as it is. The tests for empty keep two empty addresses
        // from counting as a match.
        if ((!current.empty() && stored.roomJid == current) || (!main.empty() && main == stored.roomJid))
            self->SetMeetingJoinInfo({roomJid, stored.chatJid, stored.overrideUrl, stored.hideJoinInfo});
    };
    XMPP::MeetingHooks::Set(hooks);
    // Tells OnStop that there are hooks to take back; without it the stop leaves the table alone.
    hooksRegistered_ = true;
    // Whoever mutes the microphone (its button, the local API, a moderator through the focus),
    // the conference's presence and its audio follow the one state that holds it.
    micMuteFollowing_ = ZumiLocalMediaMute::Instance().Follow(ZumiLocalMediaMute::Medium::kMicrophone, [weak](bool muted) {
        if (auto self = weak.lock()) self->SetAudioMuted(muted);
    });
    // A camera renamed during a conference: the others title its window by the new name once
    // the presence carrying it went out again.
    if (auto feeds = ZumiVideoFeedService::Instance())
        feedLabelFollowing_ = feeds->CameraFeedLabelChanged.Connect([weak](unsigned char, int) {
            if (auto self = weak.lock()) self->SendPresence();
            return true;
        });
}

void ZumiStartJitsiMeetService() {
    ZumiService<ZumiJitsiMeetService>::StartService();
    // Registered after the start because RegisterMeetingHooks calls shared_from_this, which needs
    // an instance already owned by a shared_ptr.
    if (auto service = ZumiService<ZumiJitsiMeetService>::Instance()) service->RegisterMeetingHooks();
}

void ZumiJitsiMeetService::SetPreferAudioRedCodec(bool prefer) {
    // The exchange stores the new value and returns the old one in a single step. Setting the same
    // value again stops here, and of two threads making the same change one alone goes on to
    // reapply.
    if (preferAudioRed_.exchange(prefer) == prefer) return;
    zumiLog(prefer ? "[Jitsi Meet] switching to audio red codec" : "[Jitsi Meet] switching to audio opus codec", 2);
    Dispatch([] {
        // The hook is looked up when the closure runs on the queue, so the one in place at that
        // moment is used, and with none set the preference is merely stored.
        if (auto reapply = ZumiConferenceMediaHooks::Get().reapplyRemoteDescription) reapply();
    });
}
