#pragma once
// The dialing rows of the contacts being called: the mesh's progress per called resource and
// per account, and the callee's meeting state, folded into one code per account that the UI
// shows as "Connecting...", "Offline", "Unable to take your call" or no row.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "Tools/Service/ZumiService.h"

class ZumiMesh;
class ZumiMeeting;

enum EDialingStatus : int32_t {
    DIALING_STATUS_NONE = 0,
    DIALING_STATUS_DONE = 1,
    DIALING_STATUS_OFFLINE = 2,
    DIALING_STATUS_DID_NOT_ANSWER = 3,
    DIALING_STATUS_CONNECTING = 4,
};

// Names the call UI shows for an account or a user; the address book registers them.
// Without them, the account name.
struct ZumiCallUINames : RegisteredHooks<ZumiCallUINames> {
    std::function<std::string(const std::string& account)> contactName;

    ZUMI_SLOTS(ZumiCallUINames, contactName)
};
std::string CallUIContactName(const std::string& account);

struct DialingStatusSetup {
    std::shared_ptr<ZumiMesh> mesh;
    std::shared_ptr<ZumiMeeting> meeting;
    // Runs a display task in order on the in-call alert queue; empty: that service's Dispatch.
    std::function<void(std::function<void()>)> dispatch;
    // True when the account has a main-camera video window; empty: the video window service.
    std::function<bool(const std::string& account)> hasVideoWindow;
    // Shows the row (code 1: removes it); empty: zumiUI::DialingStatus.
    std::function<void(const std::string& account, int code, const std::string& name, const std::string& text)> display;
};

class DialingStatusService : public ZumiService<DialingStatusService> {
    friend class ZumiService<DialingStatusService>;

public:
    ~DialingStatusService() override;

    // Registers the meeting-state callback once.
    void InitObservers();
    // A new call to the user begins: what its resources and account reported is forgotten.
    void StartDialing(const UIDBase& user);
    void SetDialingStatus(const UID& resource, EDialingStatus code);
    void SetDialingStatus(const std::string& account, EDialingStatus code);
    // Sign-out: every row goes, both tables are emptied.
    void Reset();

    void OnMeetingStateChange(const UID& uid, const ZumiMeetingTypes::meetingStateChange_t& change);

    // Account names are compared without regard to ASCII case: this is the one key form.
    static std::string AccountKey(const std::string& account);

protected:
    void OnStop() override;

private:
    explicit DialingStatusService(DialingStatusSetup setup);

    EDialingStatus p_RecomputeAccount(const std::string& key);
    void p_RemoveResourcesOf(const std::string& key);
    void DisplayDialingStatus(const std::string& account, EDialingStatus code);

    // Held weakly: the mesh and the meeting stop before this service.
    std::shared_ptr<ZumiMesh> Mesh() const { return m_mesh.lock(); }
    std::shared_ptr<ZumiMeeting> Meeting() const { return m_meeting.lock(); }
    std::weak_ptr<ZumiMesh> m_mesh;
    std::weak_ptr<ZumiMeeting> m_meeting;
    DialingStatusSetup m_setup;
    std::recursive_mutex m_lock;
    // Sorted by the resource's 64-bit id.
    std::vector<std::pair<UID, EDialingStatus>> m_resourceStatus;
    std::map<std::string, EDialingStatus> m_accountStatus;
    // Accounts whose callee answered this dialing: a later "connecting" (the call request the
    // mesh repeats, a resource still on its way) brings no row back until the next dialing.
    std::set<std::string> m_answered;
    int m_meetingCallbackId = 0;
};

// The start row: the service; start-up registers its observers (InitObservers) once every
// service runs.
void ZumiStartDialingStatusService();
