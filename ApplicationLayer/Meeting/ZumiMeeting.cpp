// The meeting service: participants from the mesh's calls, their counts, and the observers.
#include "ApplicationLayer/Meeting/ZumiMeeting.h"

#include "ApplicationLayer/Media/zumiMediaManager.h"

#include <chrono>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Meeting/ZumiBreakoutRooms.h"
#include "ApplicationLayer/Meeting/ZumiMeetingChat.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "ApplicationLayer/Meeting/ZumiMeetingMediaInterface.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "ApplicationLayer/Meeting/ZumiUserEquipmentInterface.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Mesh/ZumiMeshEnvironment.h"
#include "ApplicationLayer/Mesh/ZumiMeshUser.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/dispatch/dispatch.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

// The participants' changes made while a join runs on this thread, each with the meeting at
// its change, waiting for the join's end.
struct MeetingJoinChanges {
    int depth = 0;
    std::vector<std::pair<ZumiMeeting::MeetingAtChange, std::function<void(const ZumiMeeting::MeetingAtChange&)>>>
        changes;
};
thread_local MeetingJoinChanges tMeetingJoinChanges;

// The order in which one account's resources decide its state.
int MeetingStatePriority(int state) {
    switch (state) {
    case ZumiMeetingTypes::MEETING_RUNNING: return 7;
    case ZumiMeetingTypes::MEETING_RINGING: return 6;
    case ZumiMeetingTypes::MEETING_CONNECTING: return 5;
    case ZumiMeetingTypes::MEETING_STARTING: return 4;
    case ZumiMeetingTypes::MEETING_ERROR: return 3;
    case ZumiMeetingTypes::MEETING_ENDED: return 2;
    default: return 1;
    }
}

// Every conference event becomes one task on the meeting's queue; the conference's thread is
// never held up.
class MeetingJitsiObserver : public JitsiMeetObserverInterface {
public:
    explicit MeetingJitsiObserver(std::weak_ptr<ZumiMeeting> meeting) : meeting_(std::move(meeting)) {}
    void OnUserJoin(const std::unordered_set<UIDBase>& users) override {
        for (const UIDBase& uid : users) Post([uid](ZumiMeeting& m) { m.p_OnConferenceUserJoin(UID(uid)); });
    }
    void OnUserLeft(const UID& uid) override {
        // Told while the room is still joined, the participant left it; told after the local
        // user left the room (everyone goes then), the end was hers.
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        const int reason = conference && !conference->GetMeetingJid().empty() ? ZumiMeetingTypes::LEFT_NONE
                                                                              : ZumiMeetingTypes::LEFT_LOCAL_HANGUP;
        Post([uid, reason](ZumiMeeting& m) { m.p_OnConferenceUserLeft(uid, reason); });
    }
    void OnUserKicked(const UID& uid) override {
        Post([uid](ZumiMeeting& m) { m.p_OnConferenceUserLeft(uid, ZumiMeetingTypes::LEFT_KICKED); });
    }
    void OnUserAffiliationRoleChanged(const UID& uid, int32_t newAffiliation, int32_t oldAffiliation, int32_t newRole,
                                      int32_t oldRole, const std::string& reason) override {
        Post([=](ZumiMeeting& m) {
            m.p_OnUserAffiliationRoleChanged(uid, newAffiliation, oldAffiliation, newRole, oldRole, reason);
        });
    }
    void OnPhoneBridgeUserUnavailable(const UID& uid) override {
        Post([uid](ZumiMeeting& m) {
            m.p_OnConferenceUserLeft(uid, ZumiMeetingTypes::LEFT_PHONE_BRIDGE_UNAVAILABLE);
        });
    }
    void OnUserMeetingStatusChanged(const UID& uid, ZumiJitsiMeetingStatusType) override {
        Post([uid](ZumiMeeting& m) { m.p_OnConferenceMeetingStatus(uid); });
    }

private:
    void Post(std::function<void(ZumiMeeting&)> work) {
        auto meeting = meeting_.lock();
        if (!meeting) return;
        std::weak_ptr<ZumiMeeting> weak = meeting_;
        meeting->Post([weak, work = std::move(work)] {
            if (auto m = weak.lock()) work(*m);
        });
    }
    std::weak_ptr<ZumiMeeting> meeting_;
};

// The lower of two values where the highest value stands for "not known".
int32_t LowerOf(int32_t a, int32_t b) { return a < b ? a : b; }

class MeetingEquipment : public ZumiUserEquipmentInterface {
public:
    uint32_t GetUserCapabilities(const UID& uid) override { return GetEquipmentRecord(uid).flags; }
};

}  // namespace

ZumiMeeting::ZumiMeeting(ZumiMeetingSetup setup) : mesh_(setup.mesh) {
    if (!setup.mesh) return;
    std::weak_ptr<ZumiMeeting> weak = std::static_pointer_cast<ZumiMeeting>(shared_from_this());
    meshObserverId_ = setup.mesh->AddCallStateObserver(
        "", [weak](const UID& uid, const ZumiMeshCallTypes::callStateChange_t& change) {
            if (auto self = weak.lock())
                self->Post([weak, uid, change] {
                    if (auto s = weak.lock()) s->p_OnMeshCallStateChanged(uid, change);
                });
        });
    // Invitations and answers reach the service while it runs.
    class Sink : public ZumiMeetingNotices {
    public:
        explicit Sink(std::weak_ptr<ZumiMeeting> meeting) : meeting_(std::move(meeting)) {}
        // Decided on the meeting's queue, behind the call request the same peer sent first:
        // the call it belongs to is known by then.
        void OnMeetingRequest(const ZumiMeetingRequestRecord& r) override {
            if (auto m = meeting_.lock())
                m->Post([weak = meeting_, r] {
                    if (auto again = weak.lock()) again->OnMeetingRequest(r);
                });
        }
        void OnMeetingResponse(const ZumiMeetingResponseRecord& r) override {
            if (auto m = meeting_.lock()) m->OnMeetingResponse(r);
        }

    private:
        std::weak_ptr<ZumiMeeting> meeting_;
    };
    noticeSink_ = std::make_shared<Sink>(weak);
    ZumiMeetingNotices::Set(noticeSink_);
    conferenceObserver_ = std::make_shared<MeetingJitsiObserver>(weak);
    if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->AddObserver(conferenceObserver_);
}

ZumiMeeting::~ZumiMeeting() = default;

void ZumiMeeting::OnStop() {
    // No call change may reach the service once it is stopped.
    if (auto mesh = mesh_.lock()) mesh->RemoveCallStateObserver(meshObserverId_);
    meshObserverId_ = 0;
    if (noticeSink_ && ZumiMeetingNotices::Get() == noticeSink_) ZumiMeetingNotices::Set(nullptr);
    noticeSink_.reset();
    if (conferenceObserver_)
        if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance())
            conference->RemoveObserver(conferenceObserver_.get());
    conferenceObserver_.reset();
}

void ZumiMeeting::Post(std::function<void()> work) {
    if (auto mesh = mesh_.lock()) mesh->Exec().Post(std::move(work), 0, "ZumiMeeting");
}

void ZumiMeeting::Notify(std::function<void()> work) {
    if (auto mesh = mesh_.lock()) mesh->Exec().Notify(std::move(work));
}

UID ZumiMeeting::OwnUid() const {
    auto mesh = mesh_.lock();
    auto env = mesh ? mesh->Env() : nullptr;
    return env ? env->OwnUid() : UID::myself();
}

// ---- Queries ----

bool ZumiMeeting::IsInMeeting() {
    std::lock_guard g(stateLock_);
    return inMeeting_;
}

bool ZumiMeeting::IsInMeetingNow() { return p_MeetingAtChange().inMeeting; }

std::string ZumiMeeting::GetCurrentMeetingId() {
    std::lock_guard g(stateLock_);
    return meetingJid_;
}

std::string ZumiMeeting::GetMeetingName() {
    std::lock_guard g(stateLock_);
    return meetingJid_.substr(0, meetingJid_.find('@'));
}

bool ZumiMeeting::IsAdHocMeeting() {
    std::lock_guard g(stateLock_);
    return adHoc_;
}

std::shared_ptr<ZumiMeetingUser> ZumiMeeting::GetMeetingUser(const UID& uid) {
    std::lock_guard g(usersLock_);
    auto it = users_.find(uid);
    return it == users_.end() ? nullptr : it->second;
}

ZumiMeeting::UserSet ZumiMeeting::GetMeetingUsers() {
    std::lock_guard g(usersLock_);
    UserSet out;
    for (const auto& [uid, user] : users_) out.insert(user);
    return out;
}

ZumiMeeting::UserSet ZumiMeeting::GetMeetingUsersOfAccount(const std::string& accountName) {
    std::lock_guard g(usersLock_);
    UserSet out;
    for (const auto& [uid, user] : users_)
        if (uid.account_name() == accountName) out.insert(user);
    return out;
}

std::shared_ptr<ZumiMeetingUser> ZumiMeeting::FindMeetingUserByAccount(const std::string& accountName) {
    std::lock_guard g(usersLock_);
    std::shared_ptr<ZumiMeetingUser> last;
    for (const auto& [uid, user] : users_) {
        if (uid.account_name() != accountName) continue;
        if (!user->HasNoConnection()) return user;
        last = user;
    }
    return last;
}

int ZumiMeeting::GetMeetingUserCount() {
    std::lock_guard g(usersLock_);
    return int(users_.size());
}

ZumiMeeting::MeetingUserCounts ZumiMeeting::GetMeetingUserCounts() {
    std::map<UID, std::shared_ptr<ZumiMeetingUser>> copy;
    {
        std::lock_guard g(usersLock_);
        copy = users_;
    }
    const UID own = OwnUid();
    auto mesh = mesh_.lock();
    MeetingUserCounts counts;
    std::set<std::string> calling;
    for (const auto& [uid, user] : copy) {
        if (uid == own) continue;
        switch (user->GetState()) {
        case MEETING_RUNNING: ++counts.running; break;
        case MEETING_ENDED: ++counts.ended; break;
        case MEETING_STARTING:
        case MEETING_CONNECTING:
        case MEETING_RINGING: {
            auto peer = mesh ? mesh->GetUser(uid) : nullptr;
            if (!peer) break;
            if (peer->GetDirection() != 1) {
                if (peer->IsCallAccepted())
                    ++counts.running;
                else
                    ++counts.connecting;
            } else if (peer->IsCallAccepted()) {
                ++counts.running;
            } else {
                calling.insert(uid.account_name());
            }
            break;
        }
        default: break;
        }
    }
    counts.calling = int(calling.size());
    return counts;
}

int ZumiMeeting::GetMeetingUserTotal() {
    const MeetingUserCounts c = GetMeetingUserCounts();
    return c.running + c.connecting + c.calling + c.ended;
}

int ZumiMeeting::CountActiveUsers() {
    int n = 0;
    for (const auto& user : GetMeetingUsers()) n += user->IsActive() ? 1 : 0;
    return n;
}

std::map<UIDBare, ZumiMeeting::BareUserEntry> ZumiMeeting::GetBareMeetingUsers() {
    std::lock_guard g(accountLock_);
    return accounts_;
}

// ---- Observers ----

int ZumiMeeting::AddMeetingStateCallback(StateCallback callback) {
    return AddMeetingStateCallback(StateAtChangeCallback(
        [callback = std::move(callback)](const UID& uid, meetingStateChange_t change, const MeetingAtChange&) {
            if (callback) callback(uid, change);
        }));
}

int ZumiMeeting::AddMeetingStateCallback(StateAtChangeCallback callback) {
    std::lock_guard g(callbacksLock_);
    stateCallbacks_.emplace(nextCallbackId_, std::move(callback));
    return nextCallbackId_++;
}

int ZumiMeeting::AddMeetingStateCallback(BareStateCallback callback) {
    std::lock_guard g(callbacksLock_);
    bareStateCallbacks_.emplace(nextCallbackId_, std::move(callback));
    return nextCallbackId_++;
}

void ZumiMeeting::RemoveMeetingStateCallback(int id) {
    std::lock_guard g(callbacksLock_);
    stateCallbacks_.erase(id);
    bareStateCallbacks_.erase(id);
}

int ZumiMeeting::AddAffiliationRoleCallback(RoleCallback callback) {
    std::lock_guard g(roleCallbacksLock_);
    roleCallbacks_.emplace(nextRoleCallbackId_, std::move(callback));
    return nextRoleCallbackId_++;
}

int ZumiMeeting::AddAffiliationRoleCallback(BareRoleCallback callback) {
    std::lock_guard g(roleCallbacksLock_);
    bareRoleCallbacks_.emplace(nextRoleCallbackId_, std::move(callback));
    return nextRoleCallbackId_++;
}

void ZumiMeeting::RemoveAffiliationRoleCallback(int id) {
    std::lock_guard g(roleCallbacksLock_);
    roleCallbacks_.erase(id);
    bareRoleCallbacks_.erase(id);
}

bool ZumiMeeting::IsUserOwner(const UID& uid) {
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    if (conference && !conference->GetMeetingJid().empty())
        return conference->GetUserAffiliation(uid) == ZUMI_AFFILIATION_OWNER;
    auto chat = ZumiService<ZumiMeetingChat>::Instance();
    return chat && chat->GetUserAffiliation(uid) == ZUMI_AFFILIATION_OWNER;
}

void ZumiMeeting::p_ReComputeUserAffiliationRole(const UID& uid) {
    auto user = GetMeetingUser(uid);
    if (!user) return;
    int32_t role = ZUMI_ROLE_INVALID, affiliation = ZUMI_AFFILIATION_INVALID;
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    if (conference && user->HasBridgeConnection() && conference->HasUser(uid)) {
        role = conference->GetUserRole(uid);
        affiliation = conference->GetUserAffiliation(uid);
    }
    auto chat = ZumiService<ZumiMeetingChat>::Instance();
    role = LowerOf(role, chat ? chat->GetUserRole(uid) : int32_t(ZUMI_ROLE_INVALID));
    affiliation = LowerOf(affiliation, chat ? chat->GetUserAffiliation(uid) : int32_t(ZUMI_AFFILIATION_INVALID));
    int32_t oldAffiliation = 0, oldRole = 0;
    const bool computed = user->GetAffiliationRole(&oldAffiliation, &oldRole);
    if (computed && oldAffiliation == affiliation && oldRole == role) return;
    user->SetAffiliationRole(affiliation, role);
    const affiliationRoleChange_t change{oldAffiliation, affiliation, oldRole, role};
    const UIDBare bare(uid);
    bool accountChanged = false;
    {
        std::lock_guard g(accountLock_);
        auto it = accounts_.find(bare);
        if (it != accounts_.end()) {
            BareUserEntry& entry = it->second;
            entry.resources[uid].affiliation = affiliation;
            entry.resources[uid].role = role;
            int bestAffiliation = 0, bestRole = 0;
            for (const auto& [id, r] : entry.resources)
                if (r.affiliation != 0 && r.affiliation > bestAffiliation) bestAffiliation = r.affiliation;
            for (const auto& [id, r] : entry.resources)
                if (r.affiliation == bestAffiliation && r.role > bestRole) bestRole = r.role;
            if (bestAffiliation != entry.affiliation || bestRole != entry.role) {
                entry.affiliation = bestAffiliation;
                entry.role = bestRole;
                accountChanged = true;
            }
        }
    }
    std::weak_ptr<ZumiMeeting> weak = std::static_pointer_cast<ZumiMeeting>(shared_from_this());
    if (accountChanged)
        Notify([weak, bare, change] {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard g(self->roleCallbacksLock_);
            const auto copy = self->bareRoleCallbacks_;
            for (const auto& [id, callback] : copy) callback(bare, change);
        });
    Notify([weak, uid, change] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard g(self->roleCallbacksLock_);
        const auto copy = self->roleCallbacks_;
        for (const auto& [id, callback] : copy) callback(uid, change);
    });
}

void ZumiMeeting::p_OnConferenceUserJoin(const UID& uid) {
    // The conference's events come on this queue after the fact: the local user's own join,
    // heard before the meeting was left, is of a room she is no longer in. Taken, it would start
    // her camera and microphone again for nobody, and the room never reports her leaving.
    if (uid == OwnUid()) {
        std::lock_guard g(stateLock_);
        if (!inMeeting_) {
            zumiLog("[ZumiMeeting] conference join of " + uid.ToString() + " after the meeting was left: ignored", 2);
            return;
        }
    }
    p_OnUserJoin(uid, CONNECTION_BRIDGE);
}

void ZumiMeeting::p_OnConferenceUserLeft(const UID& uid, int reason) {
    p_OnUserLeave(uid, CONNECTION_BRIDGE, reason);
}

void ZumiMeeting::p_OnConferenceMeetingStatus(const UID& uid) {
    if (auto user = GetMeetingUser(uid)) user->p_UpdateState(0);
}

void ZumiMeeting::p_OnParticipantStateChanged(const UID& uid, meetingStateChange_t change) {
    // Someone else runs: the camera the meeting kept off for them comes back.
    if (change.newState == MEETING_RUNNING && uid != OwnUid()) p_AutoMuteLocalVideo(false);
    if (change.newState == MEETING_ENDED && uid != OwnUid()) p_ReleaseParticipantMedia(uid);
    p_NotifyUserMeetingStateChange(uid, change);
}

// A participant who has left takes his media user (its receivers, its channel switch, the
// windows of his extra feeds) and the local media sent to him along; otherwise both stayed
// for the rest of the process and a rejoin found the old ones. Done on the meeting's queue,
// after the change that ended him (this runs inside the participant's own locks): a rejoin
// that came first keeps them, and so does a conference that still holds him.
void ZumiMeeting::p_ReleaseParticipantMedia(const UID& uid) {
    std::weak_ptr<ZumiMeeting> weak = std::static_pointer_cast<ZumiMeeting>(shared_from_this());
    Post([weak, uid] {
        auto self = weak.lock();
        if (!self) return;
        if (auto back = self->GetMeetingUser(uid); back && back->GetState() != MEETING_ENDED) return;
        // Still in the conference (only a call of his ended, or failed: a bot or a client that
        // takes no direct calls is asked again and again): what goes to the bridge for him stays,
        // whatever he sends himself.
        if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance(); conference && conference->HasUser(uid))
            return;
        zumiLog("[ZumiMeeting] " + uid.ToString() + " has left: his media go", 2);
        if (auto users = ZumiMediaConnectionManager::Instance()) users->DeleteUser(uid);
        if (auto media = ZumiService<ZumiMediaManager>::Instance()) media->StopMediaSending(uid);
    });
}

int ZumiMeeting::p_AggregateBareState(const BareUserEntry& entry) {
    int best = MEETING_UNKNOWN;
    for (const auto& [uid, resource] : entry.resources)
        if (MeetingStatePriority(resource.state) > MeetingStatePriority(best)) best = resource.state;
    return best;
}

void ZumiMeeting::p_NotifyUserMeetingStateChange(const UID& uid, meetingStateChange_t change) {
    const UIDBare bare(uid);
    bool changed = false;
    bool accountEnded = true;
    meetingStateChange_t aggregate;
    {
        std::lock_guard g(accountLock_);
        BareUserEntry& entry = accounts_[bare];
        entry.resources[uid].state = change.newState;
        for (const auto& [id, resource] : entry.resources)
            if (resource.state != MEETING_ENDED) accountEnded = false;
        const int old = entry.state;
        entry.state = p_AggregateBareState(entry);
        if (entry.state != old) {
            changed = true;
            aggregate = {entry.state, old, change.reason, change.detail};
            if (entry.state == MEETING_ENDED) accounts_.erase(bare);
        }
    }
    std::weak_ptr<ZumiMeeting> weak = std::static_pointer_cast<ZumiMeeting>(shared_from_this());
    auto report = [this, weak, uid, change, changed, bare, aggregate](const MeetingAtChange& meeting) {
        Notify([weak, uid, change, meeting] {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard g(self->callbacksLock_);
            const auto copy = self->stateCallbacks_;
            for (const auto& [id, callback] : copy) callback(uid, change, meeting);
        });
        if (!changed) return;
        Notify([weak, bare, aggregate] {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard g(self->callbacksLock_);
            const auto copy = self->bareStateCallbacks_;
            for (const auto& [id, callback] : copy) callback(bare, aggregate);
        });
    };
    // The meeting is taken now: the leave this change may bring about runs before the
    // callbacks do. Within a join it is reported when the join is decided (p_ReportJoinChanges).
    MeetingAtChange meeting = p_MeetingAtChange();
    meeting.accountEnded = accountEnded;
    if (tMeetingJoinChanges.depth > 0)
        tMeetingJoinChanges.changes.emplace_back(meeting, std::move(report));
    else
        report(meeting);
}

ZumiMeeting::MeetingAtChange ZumiMeeting::p_MeetingAtChange() {
    std::lock_guard g(meetingAtChangeLock_);
    return meetingAtChange_;
}

void ZumiMeeting::p_ReportJoinChanges() {
    if (--tMeetingJoinChanges.depth > 0) return;
    auto changes = std::move(tMeetingJoinChanges.changes);
    tMeetingJoinChanges.changes.clear();
    // A change made before the meeting this join started belongs to that meeting: a placed
    // call's first change, and a taken call's change to running, come before it.
    const MeetingAtChange now = p_MeetingAtChange();
    for (auto& [at, report] : changes) {
        MeetingAtChange meeting = at.inMeeting ? at : now;
        meeting.accountEnded = at.accountEnded;
        report(meeting);
    }
}

// ---- Participants ----

std::shared_ptr<ZumiMeetingUser> ZumiMeeting::p_CreateUser(const UID& uid, bool& created) {
    std::lock_guard g(usersLock_);
    created = false;
    auto it = users_.find(uid);
    if (it != users_.end()) return it->second;
    std::weak_ptr<ZumiMesh> mesh = mesh_;
    auto user = std::make_shared<ZumiMeetingUser>(uid, mesh, [mesh]() -> uint64_t {
        auto m = mesh.lock();
        return m ? m->Exec().NowMs() : 0;
    });
    users_.emplace(uid, user);
    created = true;
    std::weak_ptr<ZumiMeeting> weak = std::static_pointer_cast<ZumiMeeting>(shared_from_this());
    Post([weak, uid] {
        if (auto self = weak.lock()) self->p_ReComputeUserAffiliationRole(uid);
    });
    return user;
}

void ZumiMeeting::p_OnUserJoin(const UID& uid, ConnectionType type) {
    // The participant's changes made by this join are reported at its end, with the meeting
    // it may start.
    ++tMeetingJoinChanges.depth;
    struct ReportAtEnd {
        ZumiMeeting& meeting;
        ~ReportAtEnd() { meeting.p_ReportJoinChanges(); }
    } reportAtEnd{*this};
    // A participant on the bridge gets the local media, unless the meeting's selective mode
    // keeps them from it (then nothing of the user's is kept for it either); which channel
    // carries them is the media manager's choice. Nothing is sent to the user's own entry.
    if (type == CONNECTION_BRIDGE && uid != OwnUid()) {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        const bool send = !conference || conference->GetParticipantMediaFlags(uid).send1;
        auto media = ZumiService<ZumiMediaManager>::Instance();
        if (send) {
            if (media) media->StartMediaSending(uid);
        } else {
            zumiLog("[ZumiMeeting] selective mode: no media to " + uid.ToString(), 2);
            if (auto users = ZumiMediaConnectionManager::Instance()) users->DeleteUser(uid);
            if (media) media->StopMediaSending(uid);
        }
    }
    std::shared_ptr<ZumiMeetingUser> user;
    {
        std::lock_guard g(usersLock_);
        bool created = false;
        user = p_CreateUser(uid, created);
        if (created) {
            std::weak_ptr<ZumiMeeting> weak = std::static_pointer_cast<ZumiMeeting>(shared_from_this());
            userCallbackIds_[uid] = user->AddCallback([weak, uid](meetingStateChange_t change) {
                if (auto self = weak.lock()) self->p_OnParticipantStateChanged(uid, change);
            });
        }
        user->AddConnection(type);
    }
    const UID own = OwnUid();
    // Camera and microphone follow the local side: it joins once a call is placed or taken,
    // never while a call only rings here.
    if (uid == own) p_StartLocalMedia();
    // With "muteBeforeCall" the camera stays off until another participant runs.
    if (GetMeetingUserCounts().running == 0) p_AutoMuteLocalVideo(true);
    std::lock_guard g(stateLock_);
    if (uid == own || inMeeting_) return;
    auto mesh = mesh_.lock();
    auto peer = mesh ? mesh->GetUser(uid) : nullptr;
    if (peer && peer->GetDirection() != 1) {
        // An incoming call makes a meeting only once it runs.
        if (user->GetState() != MEETING_RUNNING && !user->IsActive()) return;
        const std::string room = peer->GetRoomName();
        std::string invited;
        if (!room.empty() && IsPeerMeetingJid(room + "@" + ConferenceHostName()))
            p_OnJoinMeeting(room + "@" + ConferenceHostName(), false, true);
        else if (p_HasPendingRequest(uid, &invited))
            p_OnJoinMeeting(invited, false, true);  // the caller's meeting, not one of our own
        else
            p_StartAdHocMeeting();
        return;
    }
    p_StartAdHocMeeting();
}

bool ZumiMeeting::p_DropConnection(const UID& uid, ConnectionType type, int reason) {
    std::lock_guard g(usersLock_);
    auto it = users_.find(uid);
    if (it == users_.end()) return false;
    auto user = it->second;
    user->RemoveConnection(type, reason);
    if (!user->HasNoConnection()) return false;
    auto id = userCallbackIds_.find(uid);
    if (id != userCallbackIds_.end()) {
        user->RemoveCallback(id->second);
        userCallbackIds_.erase(id);
    }
    users_.erase(it);
    return true;
}

// Under a lock of its own, taken last and held only to queue the change: a leave runs on its
// caller's thread (the conference's among them, inside the conference's lock), where no lock
// the participants' changes hold may be waited for. The changes reach the media in the order
// they were decided.
void ZumiMeeting::p_StartLocalMedia() {
    std::lock_guard g(mediaLock_);
    if (mediaStarted_) return;
    mediaStarted_ = true;
    Notify([] {
        if (auto media = ZumiMeetingMediaInterface::Get()) media->StartMeetingMedia();
    });
}

void ZumiMeeting::p_ReleaseLocalMedia() {
    std::lock_guard g(mediaLock_);
    if (!mediaStarted_) return;
    mediaStarted_ = false;
    Notify([] {
        if (auto media = ZumiMeetingMediaInterface::Get()) media->StopMeetingMedia();
    });
}

// The "muteBeforeCall" rule, in the order the meeting decides it: a mute while nobody else
// runs, its unmute once someone does or everyone has left. The program's own mute keeps a
// camera the user muted as it is.
void ZumiMeeting::p_AutoMuteLocalVideo(bool mute) {
    if (!ZumiRuntimeSettings::Instance().muteBeforeCall) return;
    std::lock_guard g(mediaLock_);
    if (videoAutoMuted_ == mute) return;
    videoAutoMuted_ = mute;
    zumiLog((ZumiFormat("[ZumiMeeting] mute before call: local video %1%") % (mute ? "muted" : "unmuted")).str(), 2);
    Notify([mute] {
        if (const auto apply = ZumiMeetingLocalVideo::Get().autoMuteLocalVideo) apply(mute);
    });
}

void ZumiMeeting::p_OnUserLeave(const UID& uid, ConnectionType type, int reason) {
    bool erased = false;
    size_t others = 0;
    const UID own = OwnUid();
    bool empty = false;
    {
        std::lock_guard g(usersLock_);
        erased = p_DropConnection(uid, type, reason);
        for (const auto& [id, user] : users_) others += id == own ? 0 : 1;
        empty = users_.empty();
    }
    if (empty) {
        p_AutoMuteLocalVideo(false);
        p_ReleaseLocalMedia();
    }
    if (reason == LEFT_KICKED && uid == own) {
        LeaveMeeting();
        // A message box may block until it is closed: never on the meeting's queue.
        if (auto mesh = mesh_.lock())
            mesh->Exec().Background([weak = mesh_] {
                auto m = weak.lock();
                if (auto env = m ? m->Env() : nullptr)
                    env->ShowMessageBox(tr("You have been removed from current meeting.", "[removedFromMeeting]"),
                                        tr("Removed", "[removed]"), 16385);
            });
        return;
    }
    if (!erased) return;
    // An ad hoc meeting with breakout rooms stays while nobody else is in its conference room:
    // the others may sit in the rooms, and a move into or out of one leaves the old room (and
    // so every participant in it) before the new room's come. Asked outside the state lock:
    // the rooms keep a lock of their own.
    bool roomsHoldIt = false;
    if (auto rooms = ZumiService<ZumiBreakoutRooms>::Instance())
        roomsHoldIt = rooms->HasBreakoutRoomsState() || rooms->IsMoving();
    bool leave = false;
    {
        std::lock_guard g(stateLock_);
        // Without breakout rooms there is no breakout state and no move that could keep an
        // ad hoc meeting open. Only the other participants count: the own entry joins a
        // moment after the call that starts the meeting, and another resource's end in that
        // moment must not end the meeting.
        leave = others == 0 && (!inMeeting_ || (adHoc_ && !roomsHoldIt));
    }
    if (leave) LeaveMeeting();
}

void ZumiMeeting::p_StartOwnMeshEntry() {
    auto mesh = mesh_.lock();
    const UID own = OwnUid();
    if (!mesh || own.IsNull()) return;
    auto me = mesh->GetUser(own);
    if (me && ZumiMeshCall::IsActiveCallState(me->GetCallState())) return;
    mesh->CreateUser(own)->Call();
}

void ZumiMeeting::p_OnMeshCallStateChanged(const UID& uid, const ZumiMeshCallTypes::callStateChange_t& change) {
    using T = ZumiMeshCallTypes;
    if (change.state == T::CALL_STATE_ENDED) {
        const int cause = change.endCause >= 1 && change.endCause <= T::END_CAUSE_CONNECT_FAILED ? change.endCause : 0;
        // The waiting invitation is taken first: leaving may end the meeting, which forgets it.
        PendingMeetingRequest invitation;
        bool invited = false;
        {
            std::lock_guard g(stateLock_);
            auto it = pendingRequests_.find(uid);
            if (it != pendingRequests_.end()) {
                invitation = it->second;
                invited = true;
                pendingRequests_.erase(it);
            }
        }
        p_OnUserLeave(uid, CONNECTION_MESH, cause);
        zumiLog((ZumiFormat("[ZumiMeeting] User %1% left meeting_id:%2%") % uid % GetCurrentMeetingId()).str(), 2);
        if (change.endCause == T::END_CAUSE_REMOTE_REJECTED) p_CancelOtherResources(uid, true);
        if (invited) p_RefusePendingRequest(uid, change.endCause, invitation);
        return;
    }
    if (change.state == T::CALL_STATE_ESTABLISHED) p_CancelOtherResources(uid, false);
    const UID own = OwnUid();
    if (uid == own) {
        p_OnUserJoin(own, CONNECTION_MESH);
        return;
    }
    auto mesh = mesh_.lock();
    auto peer = mesh ? mesh->GetUser(uid) : nullptr;
    if (!peer) return;
    const bool outgoing = peer->GetDirection() == 1;
    // A placed call that (re)connects within a running meeting asks the callee into it; the
    // first connect of the call that starts the meeting is invited as the meeting starts.
    if (outgoing && change.state == T::CALL_STATE_CONNECTING) p_SendMeetingRequest(uid);
    const bool joins = outgoing ? change.state != T::CALL_STATE_STARTING
                                : change.state == T::CALL_STATE_RINGING || change.state == T::CALL_STATE_ESTABLISHED;
    if (joins) {
        // The own entry (and with it camera and microphone) starts when the call is placed
        // or taken, never while it only rings here.
        if (outgoing || change.state == T::CALL_STATE_ESTABLISHED || peer->IsCallAccepted()) p_StartOwnMeshEntry();
        p_OnUserJoin(uid, CONNECTION_MESH);
    } else if (auto user = GetMeetingUser(uid)) {
        // A call that falls back (to connecting or an error) must not leave its participant
        // in the state it had.
        user->p_UpdateState(0);
    }
    if (peer->IsCallAccepted()) p_AnswerPendingRequest(uid);
}

// ---- Meetings ----

void ZumiMeeting::p_StartAdHocMeeting() {
    std::lock_guard g(stateLock_);
    auto env = ZumiMeetingEnvironment::Get();
    const uint64_t now = env ? env->SynchronizedTimeMs()
                             : uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
    p_OnJoinMeeting(MeetingIdTimePart(now) + "_" + NewRequestId() + "@" + ConferenceHostName(), false, true);
    // Everyone already taking part is asked into the new meeting.
    std::vector<UID> others;
    const UID own = OwnUid();
    {
        std::lock_guard u(usersLock_);
        for (const auto& [uid, user] : users_)
            if (uid != own) others.push_back(uid);
    }
    for (const UID& uid : others) p_SendMeetingRequest(uid);
}

void ZumiMeeting::p_OnJoinMeeting(const std::string& named, bool useMediaServer, bool adHoc) {
    const std::string meetingJid = FoldedMeetingJid(named);
    const ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
    // Every camera of the machine into the meeting, each as a feed of its own.
    if (settings.autoUseAllCameras)
        if (auto feeds = ZumiVideoFeedService::Instance()) feeds->UseAllCameras();
    std::lock_guard g(stateLock_);
    // "-use_media_server always" (or "only") puts every meeting on the bridge at once;
    // "never" keeps every meeting off it, whoever asks.
    useMediaServer = (useMediaServer || bool(ZumiRuntimeSettings::Instance().mediaServerForced)) &&
                     !p_NeverUseMediaServer();
    if (meetingJid == meetingJid_) {
        useMediaServer_ = useMediaServer_ || useMediaServer;
        p_JoinConference();
        return;
    }
    // The user enters with the camera off; its boxes show it. Posted: the mute reaches the
    // windows and the media manager, which must not wait for this lock.
    if (settings.joinMeetingWithVideoMuted)
        if (const auto mute = ZumiMeetingLocalVideo::Get().setLocalVideoMute)
            zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "ZumiMeeting::JoinMeetingWithVideoMuted")
                .submit([mute] { mute(true); });
    const bool switching = inMeeting_;
    meetingJid_ = meetingJid;
    nick_ = MakeMeetingNick();
    zumiLog((ZumiFormat("generate meeting muc nick %1% m_bIsAdHocMeeting %2%") % nick_ % adHoc).str(), 2);
    if (switching) {
        // The old conference room is left before the new one is joined; a move into a
        // breakout room keeps the meeting's media.
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        if (conference && (LocalEquipmentRecord().capabilities & kZumiCapabilityBridge)) {
            auto rooms = ZumiService<ZumiBreakoutRooms>::Instance();
            conference->LeaveMeeting(!(rooms && rooms->IsMoving()));
        }
    } else {
        sessionId_ = NewRequestId();
    }
    adHoc_ = adHoc;
    inMeeting_ = true;
    p_PublishMeeting();
    // A meeting of more than two has its chat room from the start, and a chat room already
    // joined follows the meeting to its new address (a switch, a move into a breakout room).
    if (meetingMode_ == 0)
        if (auto chat = ZumiService<ZumiMeetingChat>::Instance()) {
            size_t participants = 0;
            {
                std::lock_guard u(usersLock_);
                participants = users_.size();
            }
            if (participants > 2 || chat->IsInRoom()) chat->JoinMeeting(meetingJid_);
        }
    zumiLog((ZumiFormat("[ZumiMeeting] Joined meeting [meeting_id] %1% [session_id] %2% [use_media_server] %3%") %
             meetingJid_ % sessionId_ % useMediaServer)
                .str(),
            2);
    useMediaServer_ = useMediaServer_ || useMediaServer;
    p_JoinConference();
}

void ZumiMeeting::p_PublishMeeting() {
    std::lock_guard g(meetingAtChangeLock_);
    meetingAtChange_ = {inMeeting_, meetingJid_};
}

void ZumiMeeting::p_JoinConference() {
    std::lock_guard g(stateLock_);
    if (!useMediaServer_ || !(LocalEquipmentRecord().capabilities & kZumiCapabilityBridge)) return;
    if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance())
        conference->JoinMeeting(ConferenceRoomJidForMeeting(meetingJid_.substr(0, meetingJid_.find('@'))), nick_);
}

void ZumiMeeting::LeaveMeeting() {
    // The meeting left is the one current now: the calls hung up below end on the meeting's
    // queue, whose own leave may clear the meeting before this one sends its notice.
    bool was = false;
    std::string leftJid, leftSession;
    {
        std::lock_guard g(stateLock_);
        was = inMeeting_;
        inMeeting_ = false;
        p_PublishMeeting();
        leftJid = meetingJid_;
        leftSession = sessionId_;
    }
    if (auto chat = ZumiService<ZumiMeetingChat>::Instance())
        if (chat->IsInRoom()) chat->QuitMeeting();
    if (auto mesh = mesh_.lock()) {
        mesh->HangUpAll();
        if (auto me = mesh->GetUser(OwnUid())) me->HangUp();
    }
    if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) {
        conference->SelectiveMode().SetInteractUser(UID());
        conference->LeaveMeeting(true);
    }
    // Whoever asked for the leave (a window, the local API, a removal, the meeting's end, the
    // last call ending), the local user takes part no more: her camera and microphone go now,
    // not when the last of the others has been heard leaving.
    p_ReleaseLocalMedia();
    // The conference room tells of the others leaving, never of herself: her own entry is done
    // with the bridge, on the meeting's queue like every participant's change (its state takes
    // the conference's lock, which this caller may hold).
    const UID own = OwnUid();
    std::weak_ptr<ZumiMeeting> weak = std::static_pointer_cast<ZumiMeeting>(shared_from_this());
    if (!own.IsNull())
        Post([weak, own] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard g(self->stateLock_);
                if (self->inMeeting_) return;  // a new meeting came meanwhile: its room counts
            }
            self->p_DropConnection(own, CONNECTION_BRIDGE, LEFT_LOCAL_HANGUP);
        });
    std::lock_guard g(stateLock_);
    if (was)
        if (auto env = ZumiMeetingEnvironment::Get()) env->SendMeetingLeave(leftJid, leftSession);
    zumiLog((ZumiFormat("[ZumiMeeting] leave meeting %1%") % leftJid).str(), 2);
    adHoc_ = true;
    inMeeting_ = false;
    outgoingRequests_.clear();
    pendingRequests_.clear();
    meetingJid_.clear();
    p_PublishMeeting();
    sessionId_.clear();
    nick_.clear();
    useMediaServer_ = false;
    meetingMode_ = 0;
    if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->SelectiveMode().SetMode(0);
}

// ---- Free functions and the start row ----

void zumiLeaveMeeting() {
    if (auto meeting = ZumiService<ZumiMeeting>::Instance()) meeting->LeaveMeeting();
}

bool zumiIsMeetingUser(const UID& uid) {
    auto meeting = ZumiService<ZumiMeeting>::Instance();
    if (!meeting) return false;
    auto user = meeting->GetMeetingUser(uid);
    return user && !user->GetUid().IsNull();
}

void zumiHangUpAccountCalls(const std::string& accountName) {
    if (!ZumiService<ZumiMeeting>::Instance()) return;
    auto mesh = ZumiService<ZumiMesh>::Instance();
    if (!mesh) return;
    const UIDBare user(accountName, CurrentXmppDomain());
    mesh->HangUpUser(user);
}

void ZumiStartMeeting() {
    auto mesh = ZumiService<ZumiMesh>::Instance();
    if (!mesh) {
        zumiLog("ZumiStartMeeting: no call mesh, meetings not started", 1);
        return;
    }
    ZumiService<ZumiMeeting>::StartService(ZumiMeetingSetup{mesh});
    ZumiUserEquipmentInterface::Set(std::make_shared<MeetingEquipment>());
    // The meeting chat follows the meeting; its affiliation and role changes are the
    // meeting's to recompute.
    ZumiStartMeetingChat();
    auto chat = ZumiService<ZumiMeetingChat>::Instance();
    auto meeting = ZumiService<ZumiMeeting>::Instance();
    if (!chat || !meeting) return;
    std::weak_ptr<ZumiMeeting> weak = meeting;
    // A new stream, a nick taken or a room's server not found: the conference room is
    // rejoined under a new nick.
    XMPP::MeetingHooks hooks = XMPP::MeetingHooks::Get();
    hooks.rejoinWithDifferentNick = [weak] {
        if (auto m = weak.lock()) m->RegenerateNick();
    };
    hooks.regenerateNick = hooks.rejoinWithDifferentNick;
    hooks.isInMeeting = [weak] {
        auto m = weak.lock();
        return m && m->IsInMeeting();
    };
    // A breakout-rooms move the session accepted (the user's own join or leave of a room, or a
    // moderator's move): the meeting switches to that room on its own queue, not on the XMPP
    // thread that read the command.
    hooks.moveToRoom = [weak](const std::string& room) {
        if (auto m = weak.lock())
            m->Post([weak, room] {
                if (auto again = weak.lock()) again->MoveToBreakoutRoom(room);
            });
    };
    // An ad-hoc move outside a meeting (a clinician bringing a patient into theirs) is taken from
    // the callers whose calls this user accepts on their own.
    hooks.isCallAutoAccepted = [](const std::string& account) {
        const auto environment = ZumiMeshEnvironment::Get();
        return environment && environment->IsAutoAcceptCaller(account);
    };
    hooks.contactsKnown = [] {
        const auto environment = ZumiMeshEnvironment::Get();
        return environment && environment->ContactsKnown();
    };
    XMPP::MeetingHooks::Set(hooks);
    // The session's contact-only filters let the current meeting's participants through.
    XMPP::SessionHooks session = XMPP::SessionHooks::Get();
    session.isMeetingUser = [](const gloox::JID& user) { return zumiIsMeetingUser(UID(user)); };
    XMPP::SessionHooks::Set(std::move(session));
    chat->AddAffiliationRoleCallback([weak](const UID& uid, const affiliationRoleChange_t&) {
        if (auto m = weak.lock())
            m->Post([weak, uid] {
                if (auto again = weak.lock()) again->p_ReComputeUserAffiliationRole(uid);
            });
    });
}
