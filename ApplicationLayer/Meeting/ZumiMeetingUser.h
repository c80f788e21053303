#pragma once
// One participant of the current meeting (the local user too): the connections it is reached
// over, the one state derived from them, and the observers of that state.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <string>

#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"

class ZumiMesh;
class ZumiMeshUser;

// A clinic's waiting-room messages of a patient who is being called, or is in the call, have
// been seen to: the message archive marks them acknowledged (the program registers it; it
// must not block, the participant's locks may be held).
struct ZumiMeetingClinicMessages : RegisteredHooks<ZumiMeetingClinicMessages> {
    std::function<void(const std::string& accountName)> acknowledgePriorityMessages;

    ZUMI_SLOTS(ZumiMeetingClinicMessages, acknowledgePriorityMessages)
};

// Per-participant holders that the video and media code fill; only handed out here.
struct ZumiMeetingUserStatistics {
    struct Feed {
        uint32_t values[4] = {0, 0, 0, 0};
    };
    std::recursive_mutex lock;
    std::map<uint8_t, Feed> feeds;
    uint32_t counters[2] = {0, 0};
};
struct ZumiMeetingUserUI {
    uint8_t flag = 0;
};

class ZumiMeetingUser : public ZumiMeetingTypes {
public:
    using StateCallback = std::function<void(meetingStateChange_t)>;
    // `mesh` answers for the participant's one-to-one call; `nowMs` is the clock of "running
    // since".
    ZumiMeetingUser(const UID& uid, std::weak_ptr<ZumiMesh> mesh, std::function<uint64_t()> nowMs);

    const UID& GetUid() const { return m_uid; }
    int GetState() const;
    // When the state last became running; 0 in any other state.
    uint64_t GetRunningSince() const;

    void AddConnection(ConnectionType type);
    void RemoveConnection(ConnectionType type, int reason);
    bool HasConnection(ConnectionType type) const;
    bool HasBridgeConnection() const { return HasConnection(CONNECTION_BRIDGE); }
    bool HasNoConnection() const;
    // Reached over the bridge, or over a one-to-one call that has been accepted.
    bool IsActive() const;
    void HangUpAll();
    // Whether the feed of this participant is muted; without media information, false.
    bool IsVideoMuted(int feed) const;

    std::shared_ptr<ZumiMeetingUserStatistics> GetStatistics() const { return m_statistics; }
    std::shared_ptr<ZumiMeetingUserUI> GetUI() const { return m_ui; }

    // The affiliation and role last computed for the meeting; none before the first.
    bool GetAffiliationRole(int32_t* affiliation, int32_t* role) const;
    void SetAffiliationRole(int32_t affiliation, int32_t role);

    int AddCallback(StateCallback callback);
    void RemoveCallback(int id);

    // Derives the state again from the connections; announces a change once.
    void p_UpdateState(int reason);

private:
    std::shared_ptr<ZumiMeshUser> MeshUser() const;

    const UID m_uid;
    const std::weak_ptr<ZumiMesh> m_mesh;
    const std::function<uint64_t()> m_nowMs;
    int m_state = MEETING_STARTING;
    mutable std::recursive_mutex m_stateLock;
    std::set<int> m_connections;
    std::recursive_mutex m_callbacksLock;
    int m_nextCallbackId = 0;
    std::map<int, StateCallback> m_callbacks;
    std::shared_ptr<ZumiMeetingUserStatistics> m_statistics = std::make_shared<ZumiMeetingUserStatistics>();
    std::shared_ptr<ZumiMeetingUserUI> m_ui = std::make_shared<ZumiMeetingUserUI>();
    uint64_t m_runningSince = 0;
    bool m_roleComputed = false;
    int32_t m_affiliation = ZUMI_AFFILIATION_INVALID;
    int32_t m_role = ZUMI_ROLE_INVALID;
};
