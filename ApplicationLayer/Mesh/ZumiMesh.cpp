/*
 * Runs one-to-one calls between this client and the clients (resources) of other users. CallUser
 * opens one call request per bare user, repeats it in rounds until it is answered, withdrawn or
 * timed out, and meanwhile calls the user's resources, each held as a ZumiMeshUser under its full
 * UID. When a resource answers, p_ClaimCall records it as the taker and the others are cancelled.
 * Packs from peers pass IsAllowedCaller and a translation of their call ids before they touch a
 * peer. Most peer work is queued on the executor through Post, while outside observers hear of
 * changes through its Notify. usersLock_ guards the peer table, callRequestLock_ the open requests
 * and the record of who answered.
 */
#include "ApplicationLayer/Mesh/ZumiMesh.h"

#include <gloox/jid.h>

#include <vector>

#include "ApplicationLayer/Clinic/ClinicCallHooks.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Mesh/ZumiMeshIds.h"
#include "ApplicationLayer/Mesh/ZumiMeshUser.h"
#include "ApplicationLayer/Mesh/ZumiPackCli.h"
#include "ApplicationLayer/UID/zumiEquipmentResource.h"
#include "Network/ConnectContextInterface.h"
#include "Network/ZumiNetInstr.h"
#include "Network/ZumiPackFormat.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUILockGate.h"

using namespace ZumiMeshCall;

namespace {
// CallUser and p_PlaceCall both refuse this account name, so neither a user call nor a call to one
// exact resource reaches it.
constexpr const char* kFocusAccount = "focus";
}  // namespace

// The environment may be null here, in which case Env() falls back to the process-wide one. The
// executor has no such fallback and must be given.
ZumiMesh::ZumiMesh(ZumiMeshSetup setup)
    : environment_(std::move(setup.environment)), executor_(std::move(setup.executor)) {}

ZumiMesh::~ZumiMesh() {
    // The queue is stopped before the peers are dropped. Work still queued could not run by now
    // anyway: the weak reference Post took no longer locks once destruction has begun.
    executor_->Stop();
    ClearUsers();
}

// Looked up anew by each caller and possibly null, so a result must be checked before use and is
// not worth caching across queued tasks.
std::shared_ptr<ZumiMeshEnvironment> ZumiMesh::Env() const {
    return environment_ ? environment_ : ZumiMeshEnvironment::Get();
}

// Works only while a shared_ptr owns the mesh, so it must not be called from the constructor:
// shared_from_this would throw there.
std::shared_ptr<ZumiMesh> ZumiMesh::Self() {
    return std::static_pointer_cast<ZumiMesh>(shared_from_this());
}

// Queues work that may use a raw `this`. The mesh is locked for as long as the work runs, so tasks
// posted here can capture `this` without a guard of their own, and work that outlives the mesh is
// dropped silently.
void ZumiMesh::Post(std::function<void()> work, const std::string& name, uint32_t delayMs) {
    std::weak_ptr<ZumiServiceBase> weak = weak_from_this();
    executor_->Post(
        [weak, work = std::move(work)] {
            if (auto self = weak.lock()) work();
        },
        delayMs, name);
}

void ZumiMesh::OnStop() {
    // Calls are ended while the queue still runs, because the hang-ups and the release of the
    // peers are tasks on it. Stopping the queue first would leave them undone.
    EndAllCalls();
    executor_->Stop();
    // The global pointers are cleared only if they still name this mesh, so a successor that
    // registered meanwhile keeps its place. The casts compare the same base type on both sides,
    // since each base may sit at its own address.
    if (ZumiMeshInterface::Get().get() == static_cast<ZumiMeshInterface*>(this)) ZumiMeshInterface::Set(nullptr);
    if (ZumiMeshCallSignals::Get().get() == static_cast<ZumiMeshCallSignals*>(this)) ZumiMeshCallSignals::Set(nullptr);
}

// ---- Peers ----

std::shared_ptr<ZumiMeshUser> ZumiMesh::GetUser(const UID& uid) {
    // The returned shared pointer keeps the peer alive after the lock is released, even if
    // ClearUsers empties the table meanwhile. Null means no peer was created for this exact
    // resource.
    std::lock_guard g(usersLock_);
    auto it = users_.find(uid);
    return it == users_.end() ? nullptr : it->second;
}

std::shared_ptr<ZumiMeshUser> ZumiMesh::CreateUser(const UID& uid) {
    std::shared_ptr<ZumiMeshUser> user;
    {
        std::lock_guard g(usersLock_);
        // A second creation for the same UID returns the existing peer, so its observers are
        // attached once and the listeners get the new-peer record once.
        if (auto it = users_.find(uid); it != users_.end()) return it->second;
        user = std::make_shared<ZumiMeshUser>(uid, Self());
        users_.emplace(uid, user);
    }
    // The peer's observer lock is taken outside the users' lock: a state change runs its
    // observers under that lock, and the mesh's observer looks peers up under the users' lock.
    std::weak_ptr<ZumiServiceBase> weak = weak_from_this();
    // The observers run on the process's serial queue, never on the call queue.
    const auto notify = [this, weak](std::function<void(ZumiMesh&)> call) {
        executor_->Notify([weak, call] {
            if (auto service = weak.lock()) call(*static_cast<ZumiMesh*>(service.get()));
        });
    };
    // The mesh acts on the change first, on the thread that made it: it settles who took the call.
    // Only then is the change queued for the outside observers, who therefore hear of it after
    // that decision.
    const int observerId = user->AddObserver([this, weak, uid, notify](const callStateChange_t& change) {
        if (!weak.lock()) return;
        p_OnUserCallStateChange(uid, change);
        notify([uid, change](ZumiMesh& mesh) { mesh.callStateObservers_.CallAll(uid, change); });
    });
    {
        std::lock_guard g(usersLock_);
        userObserverIds_[uid] = observerId;
    }
    // The settled notice takes the same road as the state changes, through Notify, so its
    // observers do not run inside the peer's hook either.
    user->AddSettledHook([weak, uid, notify] {
        if (weak.lock()) notify([uid](ZumiMesh& mesh) { mesh.settledObservers_.CallAll(uid); });
    });
    // Listeners learn of the new peer with a record of all zeros.
    notify([uid](ZumiMesh& mesh) { mesh.callStateObservers_.CallAll(uid, callStateChange_t{}); });
    return user;
}

std::map<UID, std::shared_ptr<ZumiMeshUser>> ZumiMesh::GetUsers() {
    // Returns a copy, so callers can loop over the peers and hang them up without holding the
    // users' lock. Peers created after the copy are missed.
    std::lock_guard g(usersLock_);
    return users_;
}

void ZumiMesh::ClearUsers() {
    std::map<UID, std::shared_ptr<ZumiMeshUser>> gone;
    {
        std::lock_guard g(usersLock_);
        gone.swap(users_);
        userObserverIds_.clear();
    }
    // The peers go outside the lock: their tasks hold only weak references.
}

// No value means the peer is unknown, which is different from a known peer whose call has ended.
std::optional<int> ZumiMesh::GetUserCallState(const UID& uid) {
    if (auto user = GetUser(uid)) return int(user->GetCallState());
    return std::nullopt;
}

// ---- Observers ----

int ZumiMesh::AddCallStateObserver(const std::string& name, CallStateObserver observer) {
    return callStateObservers_.Add(name, std::move(observer));
}

void ZumiMesh::RemoveCallStateObserver(int id) { callStateObservers_.Remove(id); }

int ZumiMesh::AddCallSettledObserver(const std::string& name, SettledObserver observer) {
    return settledObservers_.Add(name, std::move(observer));
}

void ZumiMesh::RemoveCallSettledObserver(int id) { settledObservers_.Remove(id); }

// Gate for whatever arrives from others: requests, responses, legacy calls and packs. It refuses
// when there is no environment or no sender, and refuses the signed-in user's own account. While
// signed out the self check is skipped and the environment alone decides.
bool ZumiMesh::IsAllowedCaller(const UID& sender) {
    auto env = Env();
    if (!env || sender.IsNull()) return false;
    const UID own = env->OwnUid();
    if (!own.IsNull() && own.IsSameUser(sender)) return false;
    return env->IsCallAllowedFrom(sender);
}

// ---- Placing a call ----

int ZumiMesh::CallUser(const UID& uid, const std::string& visitId) {
    // Returns 0 on every path, refusals included, so the result does not tell whether a call was
    // placed. The checks run before StartDialing, so a refused call leaves no dialing state and no
    // request behind.
    auto env = Env();
    if (!env || uid.IsNull()) {
        zumiLog("ZumiMesh::CallUser: no call environment or no user, nothing called", 1);
        return 0;
    }
    const UID own = env->OwnUid();
    if (own.IsNull()) return 0;  // signed out
    if (!zumiUI::LockGateAllows("a call to " + uid.account_name())) return 0;
    if (own.IsSameUser(uid)) return 0;
    if (uid.account_name() == kFocusAccount) return 0;
    if (ZumiRuntimeSettings::Instance().enableEchoDemo && uid.IsEchoDemo()) {
        // The echo demo is called directly as one resource. No call request is opened, so nothing
        // repeats or times out through the request rounds.
        CallResource(UID::EchoDemo());
        return 0;
    }
    // Without the echo demo the service's test responder names the user who takes the test
    // call; a signed-in demo account calling itself goes on as any call.
    if (ZumiRuntimeSettings::Instance().oldDemo && uid.IsEchoDemo() && !own.IsEchoDemo()) {
        zumiLog("[Zumi Mesh] CallUser: the demo contact, asking the service's test responder", 2);
        env->RequestTestResponder(own.account_name());
        return 0;
    }
    const UIDBare user(uid);
    // A clinic visit's patient is called the clinic's way (or not at all).
    if (const auto clinic = ClinicCallHooks::Get().handleCallVisit; clinic && !clinic(user, visitId)) return 0;
    if (env->IsInRunningMeeting(user)) {
        zumiLog((ZumiFormat("[Zumi Mesh] CallUser: %1% is in the running meeting already, not called") %
                 user.ToString())
                    .str(),
                2);
        return 0;
    }
    if (!env->IsContact(user)) {
        // Only the user's own contacts are called; a stranger never hears of the call.
        zumiLog((ZumiFormat("[Zumi Mesh] CallUser: %1% is no contact, not called") % user.ToString()).str(), 1);
        return 0;
    }
    // A call that already runs with the user is the call asked for: pressing Call again must
    // neither ask the user's clients again nor ring the resources that were cancelled.
    for (const auto& [peer, call] : GetUsers())
        if (UIDBare(peer) == user && call->GetCallState() == CALL_STATE_ESTABLISHED) {
            zumiLog((ZumiFormat("[Zumi Mesh] CallUser: already in a call with %1%, nothing called") % user.ToString())
                        .str(),
                    2);
            return 0;
        }
    env->StartDialing(user);
    {
        std::lock_guard g(callRequestLock_);
        // An open request keeps its record when Call is pressed again: same session id, same start
        // time, so pressing again does not extend the timeout. It only brings the next round
        // forward, under the next request number.
        if (!callRequests_.count(user))
            callRequests_.emplace(user, CallRequestRecord{NewCallSessionId(), 1, executor_->NowMs()});
    }
    p_ResolveAndCallUserResources(user);
    return 0;
}

// One round of a call request: take the next number, arm the repeat, send the request and call the
// known resources. It runs from CallUser and then from its own delayed task until the record is
// gone or too old.
void ZumiMesh::p_ResolveAndCallUserResources(const UIDBare& user) {
    {
        std::lock_guard g(callRequestLock_);
        // If two threads start a round for the same user at once, the one that finds the mark
        // leaves the round to the other.
        if (resolving_.count(user)) return;
        resolving_.insert(user);
    }
    // The contact is known (CallUser checked): the resolution answers at once.
    std::string sessionId;
    int32_t requestId = 0;
    bool expired = false;
    bool repeat = false;
    {
        std::lock_guard g(callRequestLock_);
        resolving_.erase(user);
        auto it = callRequests_.find(user);
        // The request was answered or withdrawn since the last round. Returning before a new
        // repeat is armed is what ends the loop.
        if (it == callRequests_.end()) return;
        // The age counts from the first press, not from the last round, and an age exactly equal
        // to the timeout still gets its round. The outcome is only noted here and acted on after
        // the lock is released, because p_EndCallRequest takes the same lock itself.
        if (executor_->NowMs() - it->second.startMs > ConnectTimeoutMs()) {
            expired = true;
        } else {
            sessionId = it->second.sessionId;
            requestId = it->second.requestId++;
            // At most one repeat is pending per user. Example: the first press sends request 1 and
            // arms the timer. A second press before it fires sends request 2 and arms nothing. The
            // timer then sends request 3 and arms the next one.
            repeat = !it->second.repeatPending;
            it->second.repeatPending = true;
        }
    }
    auto env = Env();
    if (!env) return;
    if (expired) {
        // Nobody answered for as long as a call may take to connect: the request is withdrawn.
        zumiLog((ZumiFormat("[Zumi Mesh] CallUser: call request to %1% unanswered, withdrawn") % user.ToString()).str(),
                2);
        env->SetDialingStatus(user, kDialingUnable);
        p_StopCall(user, kRequestWithdrawn, UID());
        return;
    }
    env->SetDialingStatus(user, kDialingConnecting);
    if (repeat)
        Post(
            [this, user] {
                {
                    std::lock_guard g(callRequestLock_);
                    auto it = callRequests_.find(user);
                    if (it == callRequests_.end()) return;
                    // Cleared before the next round so that this round can arm its successor. Left
                    // set, the rounds would stop here and the request would never reach its
                    // timeout check.
                    it->second.repeatPending = false;
                }
                p_ResolveAndCallUserResources(user);
            },
            "ZumiMesh::p_ResolveAndCallUserResources", kCallRequestRepeatMs);
    env->SendCallRequest(user, sessionId, requestId);
    p_CallKnownResources(user);
}

// Calls the resources already known, those in a call first. With no known resource it asks for the
// user's presence instead and lets p_OnPresence place the call.
void ZumiMesh::p_CallKnownResources(const UIDBare& user) {
    auto env = Env();
    if (!env) return;
    const std::string account = user.account_name();
    const auto resources = env->Resources(user);
    if (resources.empty()) {
        zumiLog("[Zumi Mesh] CallUser: No known resources, looking up user", 2);
        std::weak_ptr<ZumiServiceBase> weak = weak_from_this();
        env->QueryPresence(user, [this, weak, user](const std::string& resource, int status) {
            if (weak.lock()) p_OnPresence(user, resource, status);
        });
        return;
    }
    zumiLog((ZumiFormat("[Zumi Mesh] CallUser: User %s has %d resources") % account % resources.size()).str(), 2);
    bool someoneInACall = false;
    for (const auto& r : resources) {
        zumiLog((ZumiFormat("[Zumi Mesh] User %s has status %s @ %s") % account % StatusText(r.status) % r.resource)
                    .str(),
                2);
        // The flag is set only if a resource in a call was accepted for calling. A web client in a
        // call is refused by p_PlaceCall and so does not narrow the second pass.
        if (r.status == kStatusInACall && p_CallRequestedResource(UID(account, user.server(), r.resource)))
            someoneInACall = true;
    }
    // The ones in a call had their turn in the first pass.
    for (const auto& r : resources) {
        // Example: with one desktop in a call, one idle and one in some other status, the first
        // pass takes the one in a call, this pass adds the idle one and skips the third. If
        // nothing in a call was accepted, the third is called as well.
        if (r.status == kStatusInACall || (someoneInACall && r.status != kStatusAvailable && r.status != kStatusIdle))
            continue;
        p_CallRequestedResource(UID(account, user.server(), r.resource));
    }
}

void ZumiMesh::p_OnPresence(const UIDBare& user, const std::string& resource, int status) {
    {
        std::lock_guard g(callRequestLock_);
        // Presence can arrive after the call was answered or withdrawn. Without an open request it
        // must not start a new call.
        if (!callRequests_.count(user)) return;
    }
    zumiLog((ZumiFormat("[Zumi Mesh] Got Presence %s for ZumiId %s/%s") % StatusText(status) % user.account_name() %
             resource)
                .str(),
            2);
    auto env = Env();
    // An offline status or an empty resource name means there is nobody to call. The whole request
    // is then ended below, which also stops its repeats.
    if (!resource.empty() && status != kStatusOffline) {
        if (env) {
            env->RecordResource(user, resource, status);
            env->RequestAccountInfo(user);
        }
        p_CallRequestedResource(UID(user.account_name(), user.server(), resource));
        return;
    }
    if (env) {
        env->RequestAccountInfo(user);
        env->SetDialingStatus(user, kDialingOffline);
    }
    p_EndCallRequest(user, kRequestWithdrawn, UID());
}

// Calls exactly this resource without a call request behind it. The desktop-client filter is
// skipped too, but p_PlaceCall's own refusals still apply.
void ZumiMesh::CallResource(const UID& resource) { p_PlaceCall(resource, false); }

bool ZumiMesh::p_CallRequestedResource(const UID& resource) {
    // Of this product's own clients only the desktop ones take a peer call: the meeting
    // client or a malformed "zumi-" resource is never rung (the web client is refused below,
    // with its own line). Another program's resource is asked as before: a standard Jingle
    // client answers the feature query and takes the call like a desktop client.
    const auto jid = resource.jid();
    // A UID without a valid jid gives an empty name, which passes this filter. The rfind calls
    // with position 0 test for a prefix: "zumiweb1" gets through here and is refused in
    // p_PlaceCall.
    const std::string name = jid ? jid->resource() : std::string();
    if (name.rfind("zumi", 0) == 0 && name.rfind("zumiweb", 0) != 0 && !EquipmentResource::IsDesktop(name)) {
        zumiLog((ZumiFormat("[Zumi Mesh] CallUser: %1% is no desktop client, not rung") % resource.ToString()).str(),
                2);
        return false;
    }
    return p_PlaceCall(resource, true);
}

bool ZumiMesh::p_HasCallRequest(const UIDBare& user) {
    std::lock_guard g(callRequestLock_);
    return callRequests_.count(user) > 0;
}

// Returns true once the call is queued, which does not mean that the peer is ringing yet. With
// requested set, the call lives only as long as the user's call request.
bool ZumiMesh::p_PlaceCall(const UID& resource, bool requested) {
    const auto jid = resource.jid();
    if (jid && jid->resource().rfind("zumiweb", 0) == 0) {
        zumiLog((ZumiFormat("Not doing mesh call to UID: %1% because web does not support p2p call currently") %
                 resource.ToString())
                    .str(),
                2);
        return false;
    }
    auto env = Env();
    if (!env || resource.account_name() == kFocusAccount) return false;
    const UID own = env->OwnUid();
    if (!own.IsNull() && own.IsSameUser(resource)) return false;
    Post(
        [this, resource, requested] {
            const UIDBare bare(resource);
            // The request may have been answered or withdrawn while this task waited in the queue.
            // Without this second look, a resource would ring after the call was taken elsewhere.
            if (requested && !p_HasCallRequest(bare)) return;
            auto user = GetUser(resource);
            if (!user) user = CreateUser(resource);
            CallPreCheck(resource);
            if (!requested) {
                user->Call();
                return;
            }
            std::weak_ptr<ZumiServiceBase> weak = weak_from_this();
            // The test handed to Call looks the request up each time it is asked, so it turns
            // false once the request ends. It holds the mesh weakly and also answers false when
            // the mesh is gone.
            user->Call([this, weak, bare] { return weak.lock() && p_HasCallRequest(bare); });
        },
        "ZumiMesh::CallResource");
    return true;
}

// In echo demo mode, a call with somebody else ends a running demo call after one second.
void ZumiMesh::CallPreCheck(const UID& resource) {
    if (!ZumiRuntimeSettings::Instance().enableEchoDemo || resource.IsEchoDemo()) return;
    const UID demo = UID::EchoDemo();
    auto peer = GetUser(demo);
    if (!peer) return;
    // The ids are taken now, not when the hang-up runs. If the demo peer's own id is 7 now and
    // another one a second later, the hang-up no longer matches and the newer call survives. An
    // own id of 0 matches nothing.
    const ZumiCallId ids(peer->GetRemoteCallId(), peer->GetMyCallId());
    Post([this, demo, ids] { RemoteHangup(demo, ids); }, "ZumiMesh::CallPreCheck", 1000);
}

// Settles what one resource's change means for the user's other resources. It runs inside that
// peer's state change, so the work on other peers is posted rather than done here.
void ZumiMesh::p_OnUserCallStateChange(const UID& resource, const callStateChange_t& change) {
    const UIDBare user(resource);
    if (change.state == CALL_STATE_ESTABLISHED) {
        // The first resource called that comes up takes the call. Another that comes up before
        // its cancel took effect (both clients answered at once) is the one cancelled, not the
        // first. An incoming call that comes up is the caller's newest: it takes the others' place.
        UID first;
        auto self = GetUser(resource);
        // Direction 1 is a call this side placed. Only such calls compete for the claim; for an
        // incoming one, first stays null and the code goes on to cancel the others.
        if (self && self->GetDirection() == 1) first = p_ClaimCall(resource, true);
        if (!first.IsNull()) {
            p_LogLateAnswer(resource, first);
            if (auto peer = GetUser(resource)) peer->CancelCall();
            return;
        }
        // Usually OnCallAnswered has ended the request already, and this finds no record and sends
        // nothing. It matters when a call comes up without that step, such as an incoming one.
        p_EndCallRequest(user, kRequestAnswered, resource);
        Post([this, resource] { HangUpOtherResources(resource); }, "ZumiMesh::HangUpOtherResources");
        return;
    }
    if (change.state == CALL_STATE_ENDED) {
        std::lock_guard g(callRequestLock_);
        auto it = answeredBy_.find(user);
        // Only the resource that holds the claim releases it. The end of a cancelled loser must
        // not free the place of the one that took the call.
        if (it != answeredBy_.end() && it->second == resource) answeredBy_.erase(it);
    }
    if (change.state == CALL_STATE_ENDED && change.endCause == END_CAUSE_REMOTE_REJECTED) {
        // A rejection on one client stops the calls to all of the user's clients, and a missed
        // call does the same as a withdrawal. Other end causes leave an open request running.
        p_StopCall(user, kRequestRejected, resource);
    } else if (change.state == CALL_STATE_ENDED && change.endCause == END_CAUSE_REMOTE_MISSED) {
        p_StopCall(user, kRequestWithdrawn, UID());
    }
}

// Returns a null UID when the resource now holds the call, otherwise the resource that holds it
// already. Check and write happen under one lock, so two answers at the same moment cannot both
// win.
UID ZumiMesh::p_ClaimCall(const UID& resource, bool establishedOnly) {
    std::lock_guard g(callRequestLock_);
    const UIDBare user(resource);
    auto it = answeredBy_.find(user);
    if (it != answeredBy_.end() && it->second != resource) {
        auto peer = GetUser(it->second);
        const CallState_t s = peer ? peer->GetCallState() : CALL_STATE_ENDED;
        // Example: A has answered but is still connecting. B's answer passes establishedOnly false
        // and is refused, since A is active. If B's call nevertheless comes up, it passes true and
        // takes the claim, since A is not established. A holder that ended or is unknown loses its
        // claim either way.
        if (establishedOnly ? s == CALL_STATE_ESTABLISHED : IsActiveCallState(s)) return it->second;
    }
    answeredBy_[user] = resource;
    return UID();
}

void ZumiMesh::p_LogLateAnswer(const UID& resource, const UID& first) {
    zumiLog((ZumiFormat("[Zumi Mesh] %1% answered after %2% took the call: cancelled") % resource.ToString() %
             first.ToString())
                .str(),
            2);
}

// Tells the caller whether this resource's answer counts: false means another one took the call
// first. An unknown peer or an incoming call gets true and changes no claim.
bool ZumiMesh::OnCallAnswered(const UID& resource) {
    auto self = GetUser(resource);
    // An incoming call's answer is not this side's to choose between.
    if (!self || self->GetDirection() != 1) return true;
    const UIDBare user(resource);
    const UID first = p_ClaimCall(resource, false);
    if (!first.IsNull()) {
        p_LogLateAnswer(resource, first);
        // The cancel is queued, not run inside the handling of the answer, and the peer is looked
        // up again by then because it may be gone.
        Post(
            [this, resource] {
                if (auto peer = GetUser(resource)) peer->CancelCall();
            },
            "ZumiMesh::CancelLateAnswer");
        return false;
    }
    // The other clients stop ringing now, not once this one's media is up.
    p_EndCallRequest(user, kRequestAnswered, resource);
    Post([this, resource] { HangUpOtherResources(resource); }, "ZumiMesh::HangUpOtherResources");
    return true;
}

void ZumiMesh::HangUpOtherResources(const UID& resource) {
    bool answeredFirst = false;
    {
        std::lock_guard g(callRequestLock_);
        auto it = answeredBy_.find(UIDBare(resource));
        // Remembers whether this resource is the recorded taker, which allows it to cancel the
        // others while its own call is still connecting.
        answeredFirst = it != answeredBy_.end() && it->second == resource;
    }
    std::lock_guard g(usersLock_);
    const std::string account = resource.account_name();
    // The call was cancelled meanwhile (another resource took it first): it cancels nothing.
    auto self = users_.find(resource);
    if (self == users_.end()) return;
    const CallState_t own = self->second->GetCallState();
    // This runs later than it was posted, so the right to cancel is checked again. Without the
    // claim only an established call may cancel the others; with it, any active state is enough.
    if (own != CALL_STATE_ESTABLISHED && !(answeredFirst && IsActiveCallState(own))) return;
    for (const auto& [uid, user] : users_) {
        if (uid == resource || uid.account_name() != account) continue;
        const CallState_t s = user->GetCallState();
        // A peer still in the starting state is passed over. If it was called for a request, the
        // test p_PlaceCall gave it already answers false, since both callers end the request
        // before they post this.
        if (s != CALL_STATE_ENDED && s != CALL_STATE_STARTING) user->CancelCall();
    }
}

// Erasing the record under the lock makes ending a request happen once: a second caller finds
// nothing and sends nothing. It also ends the repeats, because the next round finds no record. The
// session id is copied first, as the notice goes out after the record is gone.
void ZumiMesh::p_EndCallRequest(const UIDBare& user, int32_t reason, const UID& exclude) {
    std::string sessionId;
    {
        std::lock_guard g(callRequestLock_);
        auto it = callRequests_.find(user);
        if (it == callRequests_.end()) return;
        sessionId = it->second.sessionId;
        callRequests_.erase(it);
    }
    if (auto env = Env()) env->SendCallRequestEnd(user, sessionId, reason, exclude);
}

// Ends the request at once and cancels the user's calls on the queue. An established call is
// spared, so withdrawing a request cannot cut a conversation; HangUpUser is the one that ends
// those too.
void ZumiMesh::p_StopCall(const UIDBare& user, int32_t reason, const UID& exclude) {
    p_EndCallRequest(user, reason, exclude);
    Post(
        [this, user] {
            for (const auto& [uid, peer] : GetUsers())
                if (UIDBare(uid) == user && peer->GetCallState() != CALL_STATE_ESTABLISHED) peer->CancelCall();
        },
        "ZumiMesh::p_StopCall");
}

void ZumiMesh::StopCall(const UIDBare& user) { p_StopCall(user, kRequestWithdrawn, UID()); }

// Ends the request before the hang-ups so that no further round calls the user again. The hang-ups
// run on the caller's thread over a copy of the peers and include established calls.
void ZumiMesh::HangUpUser(const UIDBare& user) {
    p_EndCallRequest(user, kRequestWithdrawn, UID());
    for (const auto& [uid, peer] : GetUsers())
        if (UIDBare(uid) == user) peer->HangUp();
    if (auto env = Env()) env->SetDialingStatus(user, kDialingHungUp);
}

void ZumiMesh::HangUpAll() {
    std::vector<UIDBare> open;
    {
        std::lock_guard g(callRequestLock_);
        // The users are collected first because p_EndCallRequest takes this lock itself and erases
        // from the map being walked.
        for (const auto& [user, record] : callRequests_) open.push_back(user);
    }
    auto env = Env();
    for (const auto& user : open) p_EndCallRequest(user, kRequestWithdrawn, UID());
    if (env)
        for (const auto& user : open) env->SetDialingStatus(user, kDialingHungUp);
    // Without an environment this is a null UID, so the peer that carries the own UID is not left
    // out and the rest are still hung up.
    const UID own = env ? env->OwnUid() : UID();
    for (const auto& [uid, peer] : GetUsers())
        if (uid != own) peer->HangUp();
}

void ZumiMesh::HangUp(const UID& uid) {
    Post(
        [this, uid] {
            if (auto user = GetUser(uid)) user->HangUp();
        },
        "ZumiMesh::HangUp");
}

// The order matters: hang up, queue the release of the peers, wait for the queue, then flush the
// links. The queue itself is left running, and OnStop stops it afterwards.
void ZumiMesh::EndAllCalls() {
    HangUpAll();
    // The hang-ups run on the call queue before the peers are let go.
    Post([this] { ClearUsers(); }, "ZumiMesh::ClearUsers");
    // Each hang-up hands its link's end to the links' own queue, which hands the peer's
    // notice to the session: both are waited for, or the session, stopped right after a
    // sign-out or at shutdown, would close before the peer is told.
    executor_->Drain();
    if (auto env = Env()) env->FlushCallLinks();
}

void ZumiMesh::LostNetworkAccess() {
    Post(
        [this] {
            auto env = Env();
            const UID own = env ? env->OwnUid() : UID();
            std::lock_guard g(usersLock_);
            for (const auto& [uid, user] : users_)
                if (uid != own) user->OnLostNetworkAccess();
        },
        "ZumiMesh::LostNetworkAccess");
}

void ZumiMesh::OnXmppNewStream() {
    Post(
        [this] {
            auto env = Env();
            const UID own = env ? env->OwnUid() : UID();
            std::lock_guard g(usersLock_);
            // Ended calls have no connection worth resetting and are skipped, unlike in
            // LostNetworkAccess, which tells every peer but the own one.
            for (const auto& [uid, user] : users_)
                if (uid != own && user->GetCallState() != CALL_STATE_ENDED) user->p_ResetWebrtc();
        },
        "ZumiMesh::OnXmppNewStream");
}

// ---- Call requests from others and their answers ----

void ZumiMesh::OnRecvCallRequest(const XMPPCallRequest_t& request) {
    auto env = Env();
    if (!env) return;
    const UIDBare user(request.from);
    // An error is about a request this side sent, so it is matched by session id and not put
    // through the caller check. One from an earlier session changes nothing.
    if (request.isError) {
        // One of ours came back: the callee is not there.
        {
            std::lock_guard g(callRequestLock_);
            auto it = callRequests_.find(user);
            if (it == callRequests_.end() || it->second.sessionId != request.sessionId) return;
        }
        p_EndCallRequest(user, kRequestWithdrawn, UID());
        env->SetDialingStatus(user, kDialingOffline);
        return;
    }
    if (!IsAllowedCaller(request.from)) {
        zumiLog((ZumiFormat("[Zumi Mesh] call request %1% from %2% ignored") % request.sessionId %
                 request.from.ToString())
                    .str(),
                1);
        return;
    }
    // Answers with the caller's own session and request ids and creates no peer. The call itself
    // starts when the caller's call pack arrives in p_HandlePack.
    env->SendCallResponse(request.from, false, request.sessionId, request.requestId);
}

void ZumiMesh::OnRecvCallResponse(const ZumiCallResponseRecord& response) {
    if (response.error || !IsAllowedCaller(response.sender)) return;
    zumiLog((ZumiFormat("[Zumi Mesh] call response from %1%: session %2% reject %3%") % response.sender.ToString() %
             response.sessionId % response.reject)
                .str(),
            2);
    const UIDBare user(response.sender);
    {
        std::lock_guard g(callRequestLock_);
        auto it = callRequests_.find(user);
        // Only a response to the session still open counts. One that arrives after the request
        // ended, or that belongs to an earlier request, must not ring anybody.
        if (it == callRequests_.end() || it->second.sessionId != response.sessionId) return;
    }
    // One client's refusal withdraws the request and cancels the user's other calls that are not
    // established.
    if (response.reject) {
        if (auto env = Env()) env->SetDialingStatus(user, kDialingUnable);
        StopCall(user);
        return;
    }
    // The client that answered is called directly, even if it was not among the resources known
    // when the round ran.
    p_CallRequestedResource(response.sender);
}

void ZumiMesh::OnRecvXMPPCallRequestLegacy(const XMPPCallRequestLegacy_t& request) {
    // The legacy call needs the peer-to-peer connection of older clients, which this client
    // does not make: the caller is told at once, so its call ends instead of ringing out.
    zumiLog((ZumiFormat("[Recv XMPP Call request]: legacy call from %1% refused") % request.caller.ToString()).str(), 1);
    // Statuses 1 to 199 get a reject; 0 and 200, for example, are logged but not answered, and
    // neither is a caller who is not allowed.
    if (request.status < 1 || request.status > 199 || !IsAllowedCaller(request.caller)) return;
    if (auto env = Env()) env->SendCallReject(request.caller, request.mine, request.theirs);
}

// ---- Ends from the peer ----

void ZumiMesh::p_RemoteEnd(const UID& uid, const char* name, std::function<bool(ZumiMeshUser&)> matches,
                           CallEndCause_t cause) {
    // The peer's state and ids are compared when the task runs, not when the pack arrived. A
    // notice for a call that has been replaced meanwhile then fails the match and leaves the new
    // call alone.
    Post(
        [this, uid, matches, cause] {
            auto user = GetUser(uid);
            if (!user) {
                // Nothing to end: the connection the peer ended on goes too.
                if (auto env = Env()) env->DisconnectUser(uid);
                return;
            }
            if (IsActiveCallState(user->GetCallState()) && matches(*user)) user->p_EndWith(cause);
        },
        name);
}

// The second id is this side's. With ids (12, 5) the call whose own id is 5 ends; with (12, 0)
// none does.
void ZumiMesh::RemoteHangup(const UID& uid, const ZumiCallId& ids) {
    // A hang-up names this side's call exactly, never by 0.
    p_RemoteEnd(
        uid, "ZumiMesh::RemoteHangup",
        [ids](ZumiMeshUser& user) { return ids.second != 0 && user.GetMyCallId() == ids.second; },
        END_CAUSE_REMOTE_HANGUP);
}

void ZumiMesh::RemoteCancel(const UID& uid, const ZumiCallId& ids) {
    p_RemoteEnd(
        uid, "ZumiMesh::RemoteCancel", [ids](ZumiMeshUser& user) { return user.p_NamesThisCall(ids.second); },
        END_CAUSE_REMOTE_CANCEL);
}

// Counts only for a call this side placed. Ending it as rejected makes p_OnUserCallStateChange
// stop the calls to the user's other clients as well. An unknown peer is ignored here, and its
// connection is not closed as p_RemoteEnd would do.
void ZumiMesh::CallReject(const UID& uid, const ZumiCallId& ids) {
    Post(
        [this, uid, ids] {
            auto user = GetUser(uid);
            if (user && IsActiveCallState(user->GetCallState()) && user->GetDirection() == 1 &&
                user->p_NamesThisCall(ids.second))
                user->p_EndWith(END_CAUSE_REMOTE_REJECTED);
        },
        "ZumiMesh::CallReject");
}

// ---- Call-control packs ----

void ZumiMesh::Process(ZumiMessage* message) {
    // Takes ownership of the message, so it is freed on every return and the caller must not use
    // it afterwards.
    std::unique_ptr<ZumiMessage> owned(message);
    if (!message) return;
    const auto context = message->GetConnectionContext();
    if (!context) {
        const auto command = message->GetCommandAndOpcode();
        if (command && command->second == kPackCliRepairRequest)
            zumiLog("MSGCallRepairRequest: returning NULL: lCli", 1);
        if (command && command->second == kPackCliRepairConfirm)
            zumiLog("MSGCallRepairConfirm: returning NULL: lCli", 1);
        return;
    }
    // The sender is the UID of the connection the message came in on, not anything written in the
    // pack.
    ProcessPack(*message, UID::FromId(context->GetUID()));
}

// Checks the opcode and the sender before it parses the contents, then hands the pack on with its
// call ids seen from this side.
void ZumiMesh::ProcessPack(const ZumiMessage& message, const UID& sender) {
    const auto command = message.GetCommandAndOpcode();
    if (!command) return;
    const auto [channel, opcode] = *command;
    if (channel != kZumiChannelCallControl) zumiLog("WinNetProcessor: Old-formatted message", 1);
    if (!IsKnownCliOpcode(opcode)) return;
    auto env = Env();
    if (!env) return;
    if (opcode == kPackCliCallRequest && env->OwnUid().IsNull()) return;
    if (!IsAllowedCaller(sender)) {
        zumiLog((ZumiFormat("[Zumi Mesh] call-control pack %1% from %2% ignored") % opcode % sender.ToString()).str(),
                1);
        return;
    }
    ZumiPackCliCall call(opcode);
    ZumiPackCliData plain(opcode);
    // Both kinds are read through one reference. For a plain pack the call object stays unread, so
    // av and roomName are passed on with their initial values.
    ZumiPackCliData& pack = IsCallPackOpcode(opcode) ? static_cast<ZumiPackCliData&>(call) : plain;
    size_t length = message.Length();
    // Starts at 1 because Length() already counted the first chunk: chunks of 100 and 40 bytes
    // give 140. The total is stored before ReadFrom runs, so the pack has it while it is being
    // read.
    for (size_t i = 1; i < message.ChainLength(); ++i)
        if (const auto* chunk = message.ChunkMessage(i)) length += chunk->Length();
    call.receivedLength = length;
    if (!ZumiPackData::ReadFrom(pack, message) || pack.cut) {
        zumiLog((ZumiFormat("[Zumi Mesh] call-control pack %1% from %2% cut short, dropped") % opcode %
                 sender.ToString())
                    .str(),
                1);
        return;
    }
    // The peer's view is turned into this side's: the id it holds for our call, then its own.
    const ZumiCallId local(pack.callId.second, pack.callId.first);
    p_HandlePack(opcode, sender, local, call.av, call.roomName);
}

void ZumiMesh::p_HandlePack(uint16_t opcode, const UID& sender, ZumiCallId local, const ZumiPackCliAVData& av,
                            const std::string& roomName) {
    // Swaps the ids back, since the three handlers for a call's end compare the second id with
    // this side's. They post their own tasks, so they are called directly; the other packs are
    // posted below to the same queue.
    const ZumiCallId wire(local.second, local.first);
    switch (opcode) {
        case kPackCliCallHangup:
            RemoteHangup(sender, wire);
            return;
        case kPackCliCallCancel:
            RemoteCancel(sender, wire);
            return;
        case kPackCliCallReject:
            CallReject(sender, wire);
            return;
        default:
            break;
    }
    Post(
        [this, opcode, sender, local, av, roomName] {
            // Looked up on the queue, so a peer created or removed by an earlier task is seen as
            // it is now.
            auto user = GetUser(sender);
            switch (opcode) {
                case kPackCliCallRequest:
                    CallPreCheck(sender);
                    if (!user) user = CreateUser(sender);
                    // The address of av points into this task's own copy and is valid only while
                    // the task runs.
                    user->OnRecvCallStart(local, &av, roomName);
                    break;
                case kPackCliCallAccept:
                    if (user) user->OnRecvCallAccept(local, &av);
                    break;
                case kPackCliCallMiss:
                    // Only this side's id is passed, the first one after the swap.
                    if (user) user->OnRecvCallMiss(local.first);
                    break;
                case kPackCliRepairRequest:
                    if (user) {
                        user->OnRecvRepairRequest(local, &av, roomName);
                        break;
                    }
                    zumiLog((ZumiFormat("Receive repair request from %1% but no valid zumi client object. Treating "
                                        "repair as call request.") %
                             sender.ToString())
                                .str(),
                            2);
                    CallPreCheck(sender);
                    // A repair for a call this side does not know, for instance after its peers
                    // were cleared, is taken as a new incoming call with the same ids, media data
                    // and room.
                    CreateUser(sender)->OnRecvCallStart(local, &av, roomName);
                    break;
                case kPackCliRepairConfirm:
                    if (!user)
                        zumiLog((ZumiFormat("Received repair confirm from someone not in call %1%") % sender.ToString())
                                    .str(),
                                0);
                    break;
                default:
                    break;
            }
        },
        "ZumiMesh::Process");
}
