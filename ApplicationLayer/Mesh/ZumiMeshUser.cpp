#include "ApplicationLayer/Mesh/ZumiMeshUser.h"

#include <chrono>

#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Mesh/ZumiMeshApiHooks.h"
#include "ApplicationLayer/Mesh/ZumiMeshIds.h"
#include "ApplicationLayer/Media/zumiVideoPacks.h"
#include "ApplicationLayer/Mesh/ZumiPackCli.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"

using namespace ZumiMeshCall;

namespace {
constexpr int kConnected = 100;
constexpr int kClosed = 10;
constexpr int kDropped = 40;
constexpr int kCloseReasonLost = 1;
}  // namespace

ZumiMeshUser::ZumiMeshUser(const UID& uid, std::shared_ptr<ZumiMesh> mesh)
    : m_uid(uid), m_mesh(mesh), m_nextMyCallId(GenerateCallId()) {
    m_bXmppFeaturesDiscovered = m_uid.IsEchoDemo();
}

ZumiMeshUser::~ZumiMeshUser() = default;

uint32_t ZumiMeshUser::Now() const {
    if (auto mesh = m_mesh.lock()) return mesh->Exec().NowMs();
    return 0;
}

bool ZumiMeshUser::IsOwnUid() const {
    auto mesh = m_mesh.lock();
    auto env = mesh ? mesh->Env() : nullptr;
    return env && env->OwnUid() == m_uid;
}

void ZumiMeshUser::Dispatch(std::function<void()> fn, const std::string& name, uint32_t delayMs) {
    auto mesh = m_mesh.lock();
    if (!mesh) return;
    std::weak_ptr<ZumiMeshUser> weak = weak_from_this();
    mesh->Exec().Post(
        [weak, fn = std::move(fn), name] {
            auto self = weak.lock();
            if (!self) return;
            const auto start = std::chrono::steady_clock::now();
            fn();
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            if (took >= 100) zumiLog((ZumiFormat("ZumiMeshUser::Dispatch: %1% took %2%ms") % name % took).str(), 1);
        },
        delayMs, name);
}

// ---- Reading ----

bool ZumiMeshUser::IsCallIdle() const {
    const CallState_t s = m_state;
    return s == CALL_STATE_STARTING || s == CALL_STATE_ENDED;
}

bool ZumiMeshUser::IsCallAccepted() const {
    if (IsOwnUid()) return m_direction == 0 || m_bAcceptedLocally;
    if (m_bAcceptedLocally) return true;
    if (m_direction != 1) return false;
    if (m_bWasEstablished) return true;
    // A call placed from here is accepted once its link is up: the link connects only after the
    // peer answered, and the peer speaks over it at once (its microphones, its cameras). Those
    // messages can be read before the call queue's turn makes the call established, so the
    // link is asked, not the call's state.
    if (!IsActiveCallState(m_state)) return false;
    auto mesh = m_mesh.lock();
    auto env = mesh ? mesh->Env() : nullptr;
    return env && env->WebrtcStatus(m_uid) == kConnected;
}

UID ZumiMeshUser::GetCallResourceUid() const {
    std::lock_guard g(m_roomLock);
    return m_callResource.IsNull() ? m_uid : m_callResource;
}

void ZumiMeshUser::SetCallResources(const UID& remote, const UID& own) {
    std::lock_guard g(m_roomLock);
    m_callResource = remote;
    m_callOwnResource = own;
}

UID ZumiMeshUser::GetCallOwnResourceUid() const {
    std::lock_guard g(m_roomLock);
    return m_callOwnResource;
}

std::string ZumiMeshUser::GetRoomName() const {
    std::lock_guard g(m_roomLock);
    return m_roomName;
}

std::string ZumiMeshUser::GetPreviousRoomName() const {
    std::lock_guard g(m_roomLock);
    return m_prevRoomName;
}

int ZumiMeshUser::AddObserver(std::function<void(const callStateChange_t&)> observer) {
    std::lock_guard g(m_observerLock);
    m_observers.emplace(m_nextObserverKey, std::move(observer));
    return m_nextObserverKey++;
}

void ZumiMeshUser::RemoveObserver(int key) {
    std::lock_guard g(m_observerLock);
    m_observers.erase(key);
}

int ZumiMeshUser::AddSettledHook(std::function<void()> hook) {
    std::lock_guard g(m_settledLock);
    m_settledHooks.emplace(m_nextSettledKey, std::move(hook));
    return m_nextSettledKey++;
}

// ---- Public operations ----

void ZumiMeshUser::Call(std::function<bool()> wanted) {
    Dispatch(
        [this, wanted = std::move(wanted)] {
            if (wanted && !wanted()) {
                zumiLog((ZumiFormat("ZumiMeshUser::Call: the call of %1% is no longer asked for, not placed") %
                         m_uid.ToString())
                            .str(),
                        2);
                return;
            }
            if (IsCallIdle()) {
                std::lock_guard g(m_roomLock);
                m_callResource = UID();
                m_callOwnResource = UID();
            }
            p_Call();
        },
        "ZumiMeshUser::Call");
}

void ZumiMeshUser::Call(const UID& remote, const UID& own) {
    Dispatch(
        [this, remote, own] {
            // Asked for while the user was in a meeting: one left while the call waited its
            // turn has no occupants to call (its leave hung up what was under way by then).
            auto mesh = m_mesh.lock();
            auto env = mesh ? mesh->Env() : nullptr;
            if (!env || !env->IsInMeeting()) {
                zumiLog((ZumiFormat("ZumiMeshUser::Call: not in a meeting, the call of %1% as %2% is not placed") %
                         remote.ToString() % own.ToString())
                            .str(),
                        2);
                return;
            }
            // An established call goes on where it was signalled; one still coming up (an
            // incoming one from that occupant, say) is taken as the call between the two.
            if (m_state != CALL_STATE_ESTABLISHED) {
                std::lock_guard g(m_roomLock);
                m_callResource = remote;
                m_callOwnResource = own;
            }
            p_Call();
        },
        "ZumiMeshUser::Call");
}

void ZumiMeshUser::AcceptCall() {
    Dispatch(
        [this] {
            // Only the callee accepts: marked accepted here, a call this side placed would pass
            // for one the peer took (its peer an active participant) before the peer said a word.
            if (IsActiveCallState(m_state) && m_direction != 1) p_Accept();
        },
        "ZumiMeshUser::AcceptCall");
}

void ZumiMeshUser::RejectCall() {
    if (m_direction == 1) return;
    m_bAcceptedLocally = false;
    Dispatch(
        [this] {
            if (!IsActiveCallState(m_state)) return;
            p_FixRemoteCallId();
            p_EndWith(END_CAUSE_LOCAL_REJECTED);
        },
        "ZumiMeshUser::RejectCall");
}

void ZumiMeshUser::HangUp() {
    if (IsCallIdle()) return;
    Dispatch(
        [this] {
            if (!IsActiveCallState(m_state)) return;
            p_FixRemoteCallId();
            p_EndWith(END_CAUSE_LOCAL_HANGUP);
        },
        "ZumiMeshUser::HangUp");
}

void ZumiMeshUser::EndAsKicked() {
    Dispatch(
        [this] {
            if (!IsActiveCallState(m_state)) return;
            p_FixRemoteCallId();
            p_EndWith(END_CAUSE_KICKED);
        },
        "ZumiMeshUser::EndAsKicked");
}

void ZumiMeshUser::CancelCall() {
    Dispatch(
        [this] {
            if (!IsActiveCallState(m_state)) return;
            p_FixRemoteCallId();
            if (!m_uid.IsEchoDemo() && (m_state == CALL_STATE_ESTABLISHED || m_direction == 1)) p_SendCallCancel();
            p_EndWith(END_CAUSE_LOCAL_CANCEL);
        },
        "ZumiMeshUser::CancelCall");
}

void ZumiMeshUser::OnConnectionStatusChange(int status, int closeReason) {
    Dispatch([this, status, closeReason] { p_OnConnectionStatusChange(status, closeReason); },
             "ZumiMeshUser::p_OnConnectionStatusChange");
}

void ZumiMeshUser::OnSignalledOffer() {
    Dispatch(
        [this] {
            auto mesh = m_mesh.lock();
            auto env = mesh ? mesh->Env() : nullptr;
            if (IsCallIdle()) {
                m_direction = 0;
                m_myCallId = m_nextMyCallId;
                m_nextMyCallId = GenerateCallId();
                p_SetCallState(CALL_STATE_RINGING);
                p_AskApiClient();
            }
            // Two who meet call each other as they see each other in the meeting's room or
            // conference: the peer's offer that reaches the call placed here before its own
            // offer went out is the one session there is, and is answered at once (as the
            // crossing rule does when both offers went out). Left for an acceptance only an
            // incoming call gets, it waited while the peer waited for the answer.
            if (m_direction == 1 && env && !IsOwnUid() &&
                (env->IsMeetingOccupant(m_uid) || env->IsConferenceParticipant(m_uid))) {
                env->AcceptCallLink(m_uid);
                return;
            }
            // Otherwise only an incoming call is taken here: an outgoing one is accepted by the
            // callee's answer.
            if (m_direction == 0 && !IsCallAccepted() && p_QueryCallAcceptance()) {
                p_Accept();
                return;
            }
            if (IsCallAccepted() && env) env->AcceptCallLink(m_uid);
        },
        "ZumiMeshUser::OnSignalledOffer");
}

void ZumiMeshUser::OnSignalledEnd(CallEndCause_t cause) {
    Dispatch(
        [this, cause] {
            if (IsActiveCallState(m_state)) p_EndWith(cause);
        },
        "ZumiMeshUser::OnSignalledEnd");
}

void ZumiMeshUser::OnSignalledError(CallError_t error) {
    Dispatch(
        [this, error] {
            if (IsCallIdle()) return;
            m_error = error;
            p_SetCallState(CALL_STATE_ERROR);
        },
        "ZumiMeshJingleSessionHandler::handleSessionActionError");
}

// ---- The state machine ----

void ZumiMeshUser::p_FixRemoteCallId() {
    if (m_remoteCallId == 0) m_remoteCallId = m_requestCallId;
}

void ZumiMeshUser::p_EndWith(CallEndCause_t cause) {
    m_endCause = cause;
    p_SetCallState(CALL_STATE_ENDED);
}

void ZumiMeshUser::p_SetCallState(CallState_t newState) {
    if (newState == m_state) return;
    const CallState_t previous = m_state;
    m_state = newState;
    auto mesh = m_mesh.lock();
    auto env = mesh ? mesh->Env() : nullptr;

    if (newState == CALL_STATE_ENDED) {
        {
            std::lock_guard g(m_workerLock);
            m_bWorkerStopRequested = true;
        }
        m_prevDirection = m_direction.load();
        m_direction = 0;
        m_bAcceptedLocally = false;
        m_bWasEstablished = false;
        m_autoAcceptStartMs = 0;
        m_connectStartMs = m_establishedMs = m_ringStartMs = 0;
        m_incomingErrorRetries = 0;
        m_bImmediateRetryUsed = false;
        m_answeredWaitMs = 0;
        if (m_remoteCallId == 0) m_remoteCallId = m_requestCallId;
        std::lock_guard g(m_roomLock);
        m_prevRoomName = m_roomName;
        m_roomName.clear();
        p_NotifyCallSettled();
    } else {
        m_endCause = END_CAUSE_NONE;
        bool start = false;
        {
            std::lock_guard g(m_workerLock);
            m_bWorkerStopRequested = false;
            if (!m_bWorkerRunning) start = m_bWorkerRunning = true;
        }
        if (start) Dispatch([this] { p_WorkerTask(); }, "ZumiMeshUser::p_StartWorker");
        const uint32_t now = Now();
        // The connect time-out runs from the first moment the call is connecting. A failed
        // attempt may fall back into the error state within one worker period, so the worker
        // alone could miss every connecting moment of a call whose retries all fail, and such
        // a call would retry for ever.
        if (newState == CALL_STATE_CONNECTING && m_connectStartMs == 0) m_connectStartMs = now ? now : 1;
        if (newState == CALL_STATE_RINGING) {
            m_connectStartMs = 0;
            m_ringStartMs = now;
        } else if (newState == CALL_STATE_ESTABLISHED) {
            m_connectStartMs = 0;
            m_establishedMs = now;
            m_bWasEstablished = true;
        }
        if (newState == CALL_STATE_ESTABLISHED) {
            m_answeredWaitMs = 0;
            if (!IsOwnUid() && !m_uid.IsEchoDemo()) {
                // The peer's list of the videos it sends is asked for once the call is up.
                zumiLog((ZumiFormat("SendRequestVideoList: %1%") % m_uid.ToString()).str(), 2);
                ZumiPackVideoRequestList request;
                if (env) env->SendPack(m_uid, request);
                p_QueryClientSoftwareVersion();
            }
        }
        else if (m_direction == 0 && m_bAcceptedLocally && m_answeredWaitMs == 0)
            m_answeredWaitMs = now ? now : 1;  // an answered call lost its connection
    }

    if (!IsOwnUid() && (newState == CALL_STATE_ENDED || newState == CALL_STATE_ERROR)) {
        p_ResetClientFeatures();
        if (env) env->EndCallLink(m_uid, newState == CALL_STATE_ENDED ? m_endCause : END_CAUSE_NONE);
        if (env) env->DisconnectUser(m_uid);
        // The link is let go: what it reported last says nothing of the next call's link.
        m_lastConnectionStatus = 0;
    }

    if (newState != CALL_STATE_ERROR) {
        m_error = ERROR_NONE;
        m_bErrorRetryPending = false;
    } else if (!m_bErrorRetryPending) {
        m_bErrorRetryPending = true;
        // An answered incoming call is bounded by time, as an outgoing one.
        if (m_direction == 0 && !m_bAcceptedLocally && ++m_incomingErrorRetries > kMaxIncomingErrorRetries) {
            // An incoming call has no connect time-out to end its retries: it gives up here.
            Dispatch(
                [this] {
                    m_bErrorRetryPending = false;
                    if (m_state == CALL_STATE_ERROR) p_EndWith(END_CAUSE_LOCAL_MISSED);
                },
                "ZumiMeshUser::p_RetryAfterError");
        } else {
            // A phone or tablet that is offline is often only asleep and wakes to the call's
            // push: the first retry of a call that never came up goes at once.
            uint32_t delay = kErrorRetryDelayMs;
            if (!m_bImmediateRetryUsed && !m_bWasEstablished && m_error == ERROR_USER_OFFLINE && env) {
                const uint8_t kind = env->PeerEquipmentKind(m_uid);
                if (kind == 2 || kind == 3) {
                    m_bImmediateRetryUsed = true;
                    delay = 0;
                }
            }
            Dispatch([this] { p_RetryAfterError(); }, "ZumiMeshUser::p_RetryAfterError", delay);
        }
    }

    std::string line = (ZumiFormat("%1% change callstate from %2% to %3%") % m_uid.ToString() %
                        CallStateName(previous) % CallStateName(newState))
                           .str();
    if (newState == CALL_STATE_ERROR) line += (ZumiFormat(" error %1%") % CallErrorName(m_error)).str();
    if (newState == CALL_STATE_ENDED) line += (ZumiFormat(" end cause %1%") % EndCauseName(m_endCause)).str();
    zumiLog(line, 2);

    const callStateChange_t change{newState, previous, m_endCause, m_error};
    std::lock_guard g(m_observerLock);
    for (auto& [key, observer] : m_observers) observer(change);
}

void ZumiMeshUser::p_RetryAfterError() {
    const bool pending = m_bErrorRetryPending;
    m_bErrorRetryPending = false;
    if (!pending || m_state != CALL_STATE_ERROR) return;
    // The connect time-out bounds the retries of an outgoing call and of an answered one.
    if (p_EndIfConnectTimedOut(Now())) return;
    p_SetCallState(CALL_STATE_CONNECTING);
    p_Connect();
}

bool ZumiMeshUser::p_ConnectTimedOut(uint32_t now) const {
    uint32_t since = 0;
    if (m_direction == 1)
        since = m_connectStartMs;
    else if (m_bAcceptedLocally)
        since = m_answeredWaitMs;
    if (since == 0) return false;
    // A call that had been established gets half as long again to come back.
    const uint32_t timeout = ConnectTimeoutMs();
    const uint32_t limit = m_bWasEstablished ? uint32_t(double(timeout) * 1.5) : timeout;
    return now - since > limit;
}

bool ZumiMeshUser::p_EndIfConnectTimedOut(uint32_t now) {
    if (!p_ConnectTimedOut(now)) return false;
    // A callee still in the meeting's room is still in the meeting: the call keeps trying.
    if (m_direction == 1)
        if (auto mesh = m_mesh.lock())
            if (auto env = mesh->Env(); env && env->IsMeetingOccupant(m_uid)) return false;
    // The caller side's cause says the callee never came; an answered call failed instead.
    p_EndWith(m_direction == 1 ? END_CAUSE_REMOTE_MISSED : END_CAUSE_CONNECT_FAILED);
    return true;
}

void ZumiMeshUser::p_Call() {
    if (IsOwnUid()) {
        p_SetCallState(CALL_STATE_ESTABLISHED);
        return;
    }
    switch (m_state.load()) {
        case CALL_STATE_CONNECTING:
        case CALL_STATE_ERROR:
        case CALL_STATE_RINGING:
            // An outgoing call already placed is not placed twice, and only the callee's
            // answer makes it accepted (the callee's client answers the call request at once,
            // long before its user does). An incoming one is taken.
            if (m_direction != 1) p_Accept();
            return;
        case CALL_STATE_ESTABLISHED:
            return;
        default:
            m_direction = 1;
            p_Connect();
    }
}

void ZumiMeshUser::p_Accept() {
    if (!m_bAcceptedLocally) {
        m_bAcceptedLocally = true;
        if (m_direction == 0 && IsActiveCallState(m_state) && m_state != CALL_STATE_ESTABLISHED &&
            m_answeredWaitMs == 0) {
            const uint32_t now = Now();
            m_answeredWaitMs = now ? now : 1;
        }
        p_NotifyCallSettled();
    }
    auto mesh = m_mesh.lock();
    auto env = mesh ? mesh->Env() : nullptr;
    if (env && !IsOwnUid() && IsActiveCallState(m_state)) env->AcceptCallLink(m_uid);
    if (IsActiveCallState(m_state) && env && env->WebrtcStatus(m_uid) == kConnected)
        p_SetCallState(CALL_STATE_ESTABLISHED);
}

void ZumiMeshUser::p_NotifyCallSettled() {
    std::lock_guard g(m_settledLock);
    for (auto& [key, hook] : m_settledHooks) hook();
}

void ZumiMeshUser::p_Connect() {
    if (IsCallIdle() || m_state == CALL_STATE_ERROR) {
        m_myCallId = m_nextMyCallId;
        m_remoteCallId = 0;
        m_nextMyCallId = GenerateCallId();
        p_SetCallState(CALL_STATE_CONNECTING);
    }
    if (!m_bXmppFeaturesDiscovered) {
        p_QueryClientFeatures([this](bool ok, int condition) {
            if (m_state == CALL_STATE_ENDED) return;
            if (ok) {
                p_Connect();
                return;
            }
            m_error = condition == kConditionServiceUnavailable ? ERROR_USER_OFFLINE : ERROR_QUERY_XMPP_FEATURES_FAILED;
            p_SetCallState(CALL_STATE_ERROR);
        });
        return;
    }
    // The media connection itself is set up by the call's signalling; until it reports, the
    // call stays connecting and the worker's time limits apply.
    zumiLog((ZumiFormat("ZumiMeshUser::p_Connect %1% initating call: myCallId = %2% remoteCallId") % m_uid.ToString() %
             m_myCallId.load())
                .str(),
            2);
    if (m_direction == 1)
        if (auto mesh = m_mesh.lock())
            if (auto env = mesh->Env()) env->OpenCallLink(m_uid, true);
}

void ZumiMeshUser::p_OnTransportConnected() {
    auto mesh = m_mesh.lock();
    auto env = mesh ? mesh->Env() : nullptr;
    if (!env) return;
    if (IsActiveCallState(m_state) && env->WebrtcStatus(m_uid) == kConnected) {
        if (m_direction == 1)
            p_SetCallState(CALL_STATE_ESTABLISHED);
        else
            p_Accept();
    } else if (m_state == CALL_STATE_CONNECTING) {
        p_SetCallState(m_uid.IsEchoDemo() ? CALL_STATE_ESTABLISHED : CALL_STATE_RINGING);
    }
}

void ZumiMeshUser::p_OnConnectionStatusChange(int status, int closeReason) {
    {
        const UID uid = m_uid;
        const uint32_t tick = zplat::MonotonicMs32();
        CallQuality::PostToService(
            [uid, status, tick](CallQuality& quality) { quality.OnConnectionStatusChange(uid, status, tick); });
    }
    const int previous = m_lastConnectionStatus;
    m_lastConnectionStatus = status;
    switch (status) {
        case kClosed:
            if (closeReason == kCloseReasonLost) p_OnConnectionLost();
            break;
        case kDropped:
            // 40 is a drop only after a connected link; otherwise it is a new link coming up,
            // perhaps for the next call of a resource whose last call just ended.
            if (previous != kConnected) break;
            if (m_state == CALL_STATE_ENDED) {
                if (auto mesh = m_mesh.lock())
                    if (auto env = mesh->Env()) env->DisconnectUser(m_uid);
            } else {
                OnLostNetworkAccess();
            }
            break;
        case 0:
        case 1:
        case 11:
            break;
        case kConnected:
            if (!IsOwnUid()) p_OnTransportConnected();
            break;
        default:
            zumiLog((ZumiFormat("ZumiMeshUser::p_OnConnectionStatusChange Unknown case: %1% %2%") % status % closeReason)
                        .str(),
                    1);
    }
}

void ZumiMeshUser::p_OnConnectionLost() {
    if (IsCallIdle()) return;
    if (m_direction == 1 || m_bAcceptedLocally) {
        m_error = ERROR_CONNECTION_TIMEOUT;
        p_SetCallState(CALL_STATE_ERROR);
    } else {
        p_EndWith(END_CAUSE_REMOTE_HANGUP);
    }
}

void ZumiMeshUser::p_ResetWebrtc() {
    zumiLog((ZumiFormat("[Zumi Mesh] resetting the WebRTC connection of %1% in %2%") % m_uid.ToString() %
             CallStateName(m_state))
                .str(),
            2);
    if (auto mesh = m_mesh.lock())
        if (auto env = mesh->Env()) env->ResetCallLink(m_uid);
}

void ZumiMeshUser::OnLostNetworkAccess() {
    if (!IsActiveCallState(m_state)) return;
    if (m_direction == 1 || m_bAcceptedLocally) {
        p_SetCallState(CALL_STATE_CONNECTING);
        return;
    }
    zumiLog((ZumiFormat("ending call to user %1%, lost connection before call accepted ") % m_uid.ToString()).str(), 2);
    p_EndWith(END_CAUSE_LOCAL_MISSED);
}

// ---- The worker ----

void ZumiMeshUser::p_WorkerTask() {
    auto mesh = m_mesh.lock();
    auto env = mesh ? mesh->Env() : nullptr;
    const bool connected = env && env->ConnectionStatus(m_uid) == kConnected;
    const uint32_t now = Now();
    switch (m_state.load()) {
        case CALL_STATE_CONNECTING: {
            if (m_connectStartMs == 0) m_connectStartMs = now;
            const uint32_t elapsed = now - m_connectStartMs;
            if (m_uid.IsEchoDemo() && elapsed > kEchoConnectTimeoutMs) {
                zumiLog((ZumiFormat("ZumiMeshUser::p_WorkerTask Connection timeout after %1%ms") % elapsed).str(), 2);
                if (env) env->EchoConnectTimedOut(elapsed);
                p_EndWith(END_CAUSE_REMOTE_MISSED);
                if (mesh && env)
                    mesh->Exec().Background([env] {
                        env->ShowMessageBox("Unable to perform echo test, firewall might be blocking connection.",
                                            "Error", 1);
                    });
                break;
            }
            if (connected) {
                // The demo contact's connection is the echo test itself: connected, the call is up
                // (nobody rings there, and it has no Jingle transport to wait for).
                p_SetCallState(m_uid.IsEchoDemo() || env->WebrtcStatus(m_uid) == kConnected ? CALL_STATE_ESTABLISHED
                                                                                              : CALL_STATE_RINGING);
                break;
            }
            // A participant of the meeting's room who left it while the call was coming back
            // has ended it: nobody is there to reconnect to.
            if (m_bWasEstablished && env && env->InPeerToPeerMeetingRoom() && !env->IsMeetingOccupant(m_uid)) {
                zumiLog((ZumiFormat("ZumiMeshUser::p_WorkerTask %1% left the meeting's room while the call "
                                    "reconnected: the call ends") %
                         m_uid.ToString())
                            .str(),
                        2);
                p_EndWith(END_CAUSE_REMOTE_HANGUP);
                break;
            }
            p_EndIfConnectTimedOut(now);
            break;
        }
        case CALL_STATE_ERROR:
            // Between two attempts: the time-out does not wait for the next retry to end a
            // call whose time is up.
            p_EndIfConnectTimedOut(now);
            break;
        case CALL_STATE_RINGING:
            if (m_direction == 0 && !m_bAcceptedLocally) {
                if (m_autoAcceptStartMs == 0 && env && env->IsAutoAcceptCaller(m_uid.account_name()))
                    m_autoAcceptStartMs = now ? now : 1;
                if (m_autoAcceptStartMs != 0 && now - m_autoAcceptStartMs > kAutoAcceptDelayMs) {
                    p_Accept();
                    zumiLog((ZumiFormat("Call establishment - Call request from %s: auto accepted") %
                             m_uid.account_name())
                                .str(),
                            2);
                    if (const auto told = ZumiMeshApiHooks::Get().callAutoAccepted) told(m_uid.account_name());
                    break;
                }
                if (now - m_ringStartMs > kRingTimeoutMs) p_EndWith(END_CAUSE_LOCAL_MISSED);
            } else if (m_direction == 0) {
                p_EndIfConnectTimedOut(now);  // answered, its connection not up yet
            } else if (m_direction == 1) {
                // The callee's own ring time-out normally ends an unanswered call; this side
                // gives up too, so a silent callee cannot keep it ringing for ever.
                const uint32_t limit = m_bWasEstablished ? kRingTimeoutMs * 10 : kRingTimeoutMs;
                if (now - m_ringStartMs > limit) p_EndWith(END_CAUSE_REMOTE_MISSED);
            }
            break;
        case CALL_STATE_ESTABLISHED:
            // The demo contact's echo runs for a set time; then it ends as if the contact had
            // hung up, so that a forgotten test call does not hold camera and microphone.
            if (m_uid.IsEchoDemo() && mesh) {
                const uint32_t elapsed = now - m_establishedMs;
                if (int64_t(elapsed) > int64_t(ZumiRuntimeSettings::Instance().echoDemoDurationMs)) {
                    zumiLog((ZumiFormat("Automatically hangup echo demo after %1%ms") % elapsed).str(), 2);
                    mesh->RemoteHangup(m_uid, ZumiCallId(0, m_myCallId));
                }
            }
            break;
        default:
            break;
    }

    {
        std::lock_guard g(m_workerLock);
        if (m_bWorkerStopRequested) {
            m_bWorkerRunning = false;
            return;
        }
    }
    if (!mesh) return;  // the chain ends; the worker stays marked running
    Dispatch([this] { p_WorkerTask(); }, "ZumiMeshUser::p_WorkerTask", kWorkerPeriodMs);
}

// ---- Received call control ----

bool ZumiMeshUser::p_NamesThisCall(uint32_t receiverId) const {
    if (receiverId != 0) return receiverId == m_myCallId;
    return m_remoteCallId == 0;
}

void ZumiMeshUser::p_AnswerEndAgain() {
    // Only a cancel has a message of its own here; the other ends answer through the call's
    // signalling session, which closes with the call.
    if (m_endCause == END_CAUSE_LOCAL_CANCEL) p_SendCallCancel();
}

void ZumiMeshUser::OnRecvCallStart(ZumiCallId ids, const ZumiPackCliAVData* av, const std::string& roomName) {
    const uint32_t theirs = ids.second;
    if (theirs != 0 && theirs == m_remoteCallId && m_state == CALL_STATE_ENDED && m_endCause != END_CAUSE_NONE) {
        p_AnswerEndAgain();
        return;
    }
    if (IsCallIdle()) return;
    {
        std::lock_guard g(m_roomLock);
        m_roomName = roomName;
    }
    m_remoteCallId = theirs;
    if (m_direction == 1) OnRecvCallAccept(ZumiCallId(m_myCallId, theirs), av);
    if (!IsCallAccepted() && p_QueryCallAcceptance()) p_Accept();
    p_TakePeerCamera(av);
}

void ZumiMeshUser::p_TakePeerCamera(const ZumiPackCliAVData* av) {
    const bool camera = av && av->hasCamera != 0;
    if (auto mesh = m_mesh.lock())
        if (auto env = mesh->Env()) env->SetPeerHasCamera(m_uid, camera);
}

void ZumiMeshUser::OnRecvCallAccept(ZumiCallId ids, const ZumiPackCliAVData* av) {
    if (IsActiveCallState(m_state)) {
        if (ids.first != 0 && ids.first != m_myCallId) {
            zumiLog((ZumiFormat("ignore call accept because call id does not match mine:%1% received:%2%") %
                     m_myCallId.load() % ids.first)
                        .str(),
                    0);
            return;
        }
        if (m_direction == 1 || m_bAcceptedLocally) {
            m_remoteCallId = ids.second;
            p_SetCallState(CALL_STATE_ESTABLISHED);
            p_TakePeerCamera(av);
        }
        return;
    }
    ZumiPackCliCallCancel cancel;
    cancel.callId = ids;
    if (auto mesh = m_mesh.lock())
        if (auto env = mesh->Env()) env->SendPack(m_uid, cancel);
}

void ZumiMeshUser::OnRecvCallMiss(uint32_t callId) {
    if (!IsActiveCallState(m_state) || !p_NamesThisCall(callId)) return;
    p_EndWith(m_direction == 1 ? END_CAUSE_REMOTE_MISSED : END_CAUSE_LOCAL_MISSED);
}

void ZumiMeshUser::OnRecvRepairRequest(ZumiCallId ids, const ZumiPackCliAVData* av, const std::string& roomName) {
    if (ids.second != m_remoteCallId) {
        zumiLog((ZumiFormat("Receive repair request from %1% with different call id. Treating repair as call request.") %
                 m_uid.ToString())
                    .str(),
                2);
        OnRecvCallStart(ids, av, roomName);
        return;
    }
    if (m_state == CALL_STATE_ENDED) {
        if (m_endCause == END_CAUSE_NONE)
            zumiLog((ZumiFormat("Repair request from %1% for a call that ended without a cause, ignored") %
                     m_uid.ToString())
                        .str(),
                    1);
        else
            p_AnswerEndAgain();
        return;
    }
    OnRecvCallStart(ids, av, roomName);
}

bool ZumiMeshUser::p_QueryCallAcceptance() {
    // A call this side placed needs no one's word; one from someone already in the user's
    // meeting joins it. Anyone else rings until the user, the local API client or the
    // automatic acceptance answers.
    if (m_direction == 1) return true;
    auto mesh = m_mesh.lock();
    auto env = mesh ? mesh->Env() : nullptr;
    if (!env || IsOwnUid()) return false;
    // A call-test station answers its callers itself.
    return env->TakesAsTestCall(m_uid) || env->IsMeetingOccupant(m_uid) || env->IsConferenceParticipant(m_uid);
}

void ZumiMeshUser::p_AskApiClient() {
    const ZumiMeshApiHooks hooks = ZumiMeshApiHooks::Get();
    if (!hooks.callPending) return;
    const std::string caller = m_uid.account_name();
    const int32_t ticket = hooks.callPending(caller);
    if (ticket < 0 || !hooks.waitDecision) return;
    const uint32_t callId = m_myCallId.load();
    std::weak_ptr<ZumiMeshUser> weak = weak_from_this();
    // The wait blocks for up to 30 s: never on the call queue.
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "ZumiMeshUser::p_QueryCallAcceptance")
        .submit([weak, wait = hooks.waitDecision, ticket, caller, callId] {
            const bool accept = wait(ticket, caller);
            const auto self = weak.lock();
            if (!self) return;
            self->Dispatch(
                [self, accept, callId] {
                    // Only the call the ticket was for, while it still runs.
                    if (self->m_myCallId.load() != callId || !IsActiveCallState(self->m_state)) return;
                    zumiLog((ZumiFormat("[ZumiMeshUser] the local API client %1% the call of %2%") %
                             (accept ? "accepts" : "rejects") % self->m_uid.ToString())
                                .str(),
                            2);
                    if (accept) {
                        if (!self->IsCallAccepted()) self->p_Accept();
                        return;
                    }
                    self->m_bAcceptedLocally = false;
                    self->p_FixRemoteCallId();
                    self->p_EndWith(END_CAUSE_LOCAL_REJECTED);
                },
                "ZumiMeshUser::p_QueryCallAcceptance::<lambda_1>::operator ()");
        });
}

void ZumiMeshUser::p_SendCallCancel() {
    ZumiPackCliCallCancel cancel;
    cancel.callId = ZumiCallId(m_myCallId, m_remoteCallId);
    if (auto mesh = m_mesh.lock())
        if (auto env = mesh->Env()) env->SendPack(m_uid, cancel);
}

// ---- Client features ----

std::optional<std::set<std::string>> ZumiMeshUser::KnownClientFeatures() {
    std::lock_guard g(m_featuresLock);
    if (!m_bXmppFeaturesDiscovered) return std::nullopt;
    return m_features;
}

void ZumiMeshUser::p_QueryClientFeatures(std::function<void(bool ok, int condition)> callback) {
    bool start = false;
    {
        std::lock_guard g(m_featuresLock);
        if (m_bXmppFeaturesDiscovered) {
            Dispatch([callback] { callback(true, 0); }, "ZumiMeshUser::p_QueryClientFeatures");
            return;
        }
        m_pendingFeatureCallbacks.push_back(std::move(callback));
        const uint32_t now = Now();
        if (!m_bFeatureQueryInFlight || now - m_lastFeatureQueryMs >= kFeatureQueryRepeatMs) {
            m_bFeatureQueryInFlight = true;
            m_lastFeatureQueryMs = now;
            start = true;
        }
    }
    // Sent outside the lock: an answer may come back on this very thread (no session).
    if (start) p_StartQueryClientFeatures();
}

void ZumiMeshUser::p_StartQueryClientFeatures() {
    auto mesh = m_mesh.lock();
    auto env = mesh ? mesh->Env() : nullptr;
    if (!env) return;
    std::weak_ptr<ZumiMeshUser> weak = weak_from_this();
    const UID uid = m_uid;
    env->QueryFeatures(uid, [weak, uid](bool ok, const std::set<std::string>& features, int condition) {
        auto self = weak.lock();
        if (!self) {
            zumiLog((ZumiFormat("ZumiMeshUser::p_StartQueryClientFeatures error: !pMeshUser: %1%") % uid.ToString())
                        .str(),
                    1);
            return;
        }
        std::lock_guard g(self->m_featuresLock);
        if (ok && !self->m_pendingFeatureCallbacks.empty()) {
            self->m_features = features;
            self->m_bXmppFeaturesDiscovered = true;
            zumiLog((ZumiFormat("ZumiMeshUser::p_StartQueryClientFeatures succeed: %1%") % uid.ToString()).str(), 2);
        } else if (ok) {
            zumiLog((ZumiFormat("[ZumiMeshUser] xmpp features query succeed but callbacks are cleared. No setting xmpp "
                                "features queried flag to true: %1%") %
                     uid.ToString())
                        .str(),
                    2);
        } else {
            zumiLog((ZumiFormat("ZumiMeshUser::p_StartQueryClientFeatures fail: %1%") % uid.ToString()).str(), 1);
        }
        self->m_bFeatureQueryInFlight = false;
        auto waiting = std::move(self->m_pendingFeatureCallbacks);
        self->m_pendingFeatureCallbacks.clear();
        for (auto& callback : waiting)
            self->Dispatch([callback, ok, condition] { callback(ok, condition); },
                           "ZumiMeshUser::p_StartQueryClientFeatures::<lambda_1>::operator ()");
    });
}

void ZumiMeshUser::p_QueryClientSoftwareVersion() {
    if (m_bSoftwareVersionQueried) return;
    auto mesh = m_mesh.lock();
    auto env = mesh ? mesh->Env() : nullptr;
    if (!env) return;
    std::weak_ptr<ZumiMeshUser> weak = weak_from_this();
    const UID uid = m_uid;
    env->QuerySoftwareVersion(uid, [weak, uid](bool ok, const std::string& os, const std::string& name,
                                               const std::string& version) {
        auto self = weak.lock();
        if (!ok || !self) return;  // a failed answer leaves the next establishment to ask again
        self->m_bSoftwareVersionQueried = true;
        auto mesh = self->m_mesh.lock();
        auto env = mesh ? mesh->Env() : nullptr;
        if (!env) return;
        mesh->Exec().Notify([env, uid, os, name, version] { env->StoreClientSoftware(uid, os, name, version); });
    });
}

void ZumiMeshUser::p_ResetClientFeatures() {
    m_bSoftwareVersionQueried = false;
    m_bXmppFeaturesDiscovered = m_uid.IsEchoDemo();
    std::lock_guard g(m_featuresLock);
    m_features.clear();
    m_pendingFeatureCallbacks.clear();
}

void ZumiMeshUser::SetPreferAudioRedCodec(bool prefer) {
    if (IsOwnUid()) return;
    auto mesh = m_mesh.lock();
    if (auto env = mesh ? mesh->Env() : nullptr) env->SetCallLinkAudioRed(m_uid, prefer);
}
