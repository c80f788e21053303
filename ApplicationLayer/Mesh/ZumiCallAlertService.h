#pragma once
// The two call sounds: the ring of an incoming call and the ring-back tone a caller hears
// while the call connects. Decided from the meeting's counts of its users by state, which
// cover one-to-one calls too, on every meeting-state change and settled call.
#include <memory>
#include <mutex>

#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/Service/ZumiService.h"

class ZumiMesh;
class ZumiMeeting;
class ZumiMeshExecutor;

struct ZumiCallAlertSetup {
    std::shared_ptr<ZumiMesh> mesh;
    std::shared_ptr<ZumiMeeting> meeting;
    // Where the callbacks' ring re-check runs (the process's serial queue), and when.
    std::shared_ptr<ZumiMeshExecutor> executor;
};

class ZumiCallAlertService : public ZumiService<ZumiCallAlertService> {
    friend class ZumiService<ZumiCallAlertService>;

public:
    ~ZumiCallAlertService() override;

    // The meeting's callback and the mesh's settled notice (also called by the tests).
    void OnMeetingStateChange(const UID& uid, const ZumiMeetingTypes::meetingStateChange_t& change);
    void OnCallSettled(const UID& uid);

protected:
    // Withdraws both registrations, so neither can reach a stopped service.
    void OnStop() override;

private:
    explicit ZumiCallAlertService(ZumiCallAlertSetup setup);

    void p_CheckShouldPlayRing();
    void p_PlayRingbackIfNeeded();
    void p_StopRingbackIfNeeded();
    void p_StopRingIfNeeded();
    ZumiMeetingTypes::MeetingUserCounts Counts();

    std::weak_ptr<ZumiMesh> m_mesh;
    std::weak_ptr<ZumiMeeting> m_meeting;
    std::shared_ptr<ZumiMeshExecutor> m_executor;
    int m_settledObserverId = 0;
    int m_meetingCallbackId = 0;
    std::recursive_mutex m_lock;
    bool m_ringCheckScheduled = false;
};

// The start row: the service on the running mesh and meeting; also tells the alerts whether
// a meeting runs and what the settings say.
void ZumiStartCallAlertService();
