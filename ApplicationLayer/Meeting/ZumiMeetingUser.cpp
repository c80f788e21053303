// A participant's state from its connections: the bridge's word first, then the state of its
// one-to-one call, matched by name.
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"

#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Mesh/ZumiMeshUser.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

ZumiMeetingUser::ZumiMeetingUser(const UID& uid, std::weak_ptr<ZumiMesh> mesh, std::function<uint64_t()> nowMs)
    : m_uid(uid), m_mesh(std::move(mesh)), m_nowMs(std::move(nowMs)) {}

int ZumiMeetingUser::GetState() const {
    std::lock_guard g(m_stateLock);
    return m_state;
}

uint64_t ZumiMeetingUser::GetRunningSince() const {
    std::lock_guard g(m_stateLock);
    return m_runningSince;
}

std::shared_ptr<ZumiMeshUser> ZumiMeetingUser::MeshUser() const {
    auto mesh = m_mesh.lock();
    return mesh ? mesh->GetUser(m_uid) : nullptr;
}

void ZumiMeetingUser::AddConnection(ConnectionType type) {
    std::lock_guard g(m_stateLock);
    m_connections.insert(type);
    p_UpdateState(0);
}

void ZumiMeetingUser::RemoveConnection(ConnectionType type, int reason) {
    std::lock_guard g(m_stateLock);
    m_connections.erase(type);
    p_UpdateState(reason);
}

bool ZumiMeetingUser::HasConnection(ConnectionType type) const {
    std::lock_guard g(m_stateLock);
    return m_connections.count(type) > 0;
}

bool ZumiMeetingUser::HasNoConnection() const {
    std::lock_guard g(m_stateLock);
    return m_connections.empty();
}

bool ZumiMeetingUser::IsActive() const {
    if (HasBridgeConnection()) return true;
    if (!HasConnection(CONNECTION_MESH)) return false;
    auto peer = MeshUser();
    return peer && peer->IsCallAccepted();
}

void ZumiMeetingUser::HangUpAll() {
    if (HasConnection(CONNECTION_MESH))
        if (auto peer = MeshUser()) peer->HangUp();
    if (HasConnection(CONNECTION_BRIDGE))
        if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->KickUser(m_uid);
}

bool ZumiMeetingUser::IsVideoMuted(int feed) const {
    if (m_uid == UID::myself()) {
        auto media = ZumiService<ZumiMediaManager>::Instance();
        return media && media->IsVideoMute(uint8_t(feed));
    }
    if (HasConnection(CONNECTION_BRIDGE))
        if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance())
            if (conference->IsRemoteVideoMuted(m_uid, feed)) return true;
    if (HasConnection(CONNECTION_MESH))
        if (auto manager = ZumiService<ZumiMediaConnectionManager>::Instance())
            if (auto user = manager->FindUser(m_uid))
                if (auto f = user->FindFeed(uint8_t(feed))) return f->remoteMuted.load();
    return false;
}

bool ZumiMeetingUser::GetAffiliationRole(int32_t* affiliation, int32_t* role) const {
    std::lock_guard g(m_stateLock);
    *affiliation = m_affiliation;
    *role = m_role;
    return m_roleComputed;
}

void ZumiMeetingUser::SetAffiliationRole(int32_t affiliation, int32_t role) {
    std::lock_guard g(m_stateLock);
    m_affiliation = affiliation;
    m_role = role;
    m_roleComputed = true;
}

int ZumiMeetingUser::AddCallback(StateCallback callback) {
    std::lock_guard g(m_callbacksLock);
    m_callbacks.emplace(m_nextCallbackId, std::move(callback));
    return m_nextCallbackId++;
}

void ZumiMeetingUser::RemoveCallback(int id) {
    std::lock_guard g(m_callbacksLock);
    m_callbacks.erase(id);
}

void ZumiMeetingUser::p_UpdateState(int reasonIn) {
    std::unique_lock g(m_stateLock);
    int derived = MEETING_UNKNOWN, detail = 0, reason = reasonIn;
    const int old = m_state;
    bool bridgeRuns = false;
    if (m_connections.count(CONNECTION_BRIDGE)) {
        // The conference's word: the own alone flag, another's status; 0 means running.
        int status = 1;
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        if (conference && conference->GetBridgeStatus(m_uid, &status) && status == 0)
            bridgeRuns = true;
        derived = bridgeRuns ? MEETING_RUNNING : MEETING_CONNECTING;
    }
    if (!bridgeRuns && m_connections.count(CONNECTION_MESH)) {
        if (auto peer = MeshUser()) {
            using T = ZumiMeshCallTypes;
            switch (peer->GetCallState()) {
            case T::CALL_STATE_STARTING: derived = MEETING_STARTING; break;
            case T::CALL_STATE_CONNECTING: derived = MEETING_CONNECTING; break;
            case T::CALL_STATE_RINGING: derived = MEETING_RINGING; break;
            case T::CALL_STATE_ESTABLISHED: derived = MEETING_RUNNING; break;
            case T::CALL_STATE_ENDED:
                derived = MEETING_ENDED;
                reason = peer->GetEndCause();
                break;
            case T::CALL_STATE_ERROR:
                if (derived == MEETING_UNKNOWN) {
                    derived = MEETING_ERROR;
                    detail = peer->GetError();
                }
                break;
            default: derived = MEETING_ENDED; break;
            }
        }
    }
    if (m_connections.empty()) {
        derived = MEETING_ENDED;
        if (reason == 0) reason = LEFT_REMOTE_HANGUP;
    }
    m_state = derived;
    const bool changed = derived != old;
    if (changed) m_runningSince = derived == MEETING_RUNNING ? m_nowMs() : 0;
    g.unlock();
    // A patient the clinician is calling or talking to needs no more waiting-room alerts.
    if (derived == MEETING_STARTING || derived == MEETING_CONNECTING || derived == MEETING_RUNNING)
        if (const auto acknowledge = ZumiMeetingClinicMessages::Get().acknowledgePriorityMessages)
            acknowledge(m_uid.account_name());
    if (!changed) return;
    zumiLog((ZumiFormat("%1% change meeting state from %2% to %3%") % m_uid % old % derived).str(), 2);
    std::lock_guard cg(m_callbacksLock);
    const auto copy = m_callbacks;
    for (const auto& [id, callback] : copy) callback(meetingStateChange_t{derived, old, reason, detail});
}
