#pragma once
// The clinic service: runs while the provider is signed in to the clinic platforms. It keeps
// the platforms' visit lists, one keep-alive loop per platform, the pending requests to move a
// patient into the provider's meeting (each with its 60-second time-out) and the visit call in
// progress, and takes the provider's calls to a visit's patient over from the peer calls.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ApplicationLayer/Clinic/Service/ClinicAPI.h"
#include "ApplicationLayer/Media/zumiJitsiMeetObserver.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "Tools/Service/ZumiService.h"

namespace zmt::dispatch::internal {
class sequential_queue;
class concurrent_queue;
}

// The conference steps of a visit call, for services this build may lack. An empty entry is
// skipped with one log line naming the step.
struct ClinicConferenceHooks : RegisteredHooks<ClinicConferenceHooks> {
    std::function<bool()> meetingRuns;
    std::function<bool()> isInMeeting;
    std::function<std::string()> meetingJid;
    // Whether the meeting the user is in was started from a call rather than joined by its id.
    std::function<bool()> isAdHocMeeting;
    std::function<std::set<std::string>()> participantAccounts;
    std::function<void(const std::string& meetingId)> joinMeetingByRoomJid;
    std::function<void(const std::string& jid, bool member, const std::string& roomJid)> setAffiliation;
    std::function<void(const UIDBare& callee, const std::string& roomJid)> moveUserToRoom;
    std::function<void()> leaveMeeting;
    // What the conference shows for joining the visit's meeting (room JID, the visit's chat
    // room, another address to show, whether the join information stays hidden).
    std::function<void(const std::string& roomJid, const std::string& chatRoom, const std::string& overrideUrl,
                       bool hideJoinInfo)>
        setVisitMeetingInfo;
    // The patient's client, to tell whether it can follow a move: the resources the address
    // book knows of (account name, server), a presence query for each resource that answers
    // (false: none was sent), and a chat with a subject.
    std::function<std::vector<std::string>(const std::string& account, const std::string& server)> contactResources;
    std::function<bool(const UIDBare& who, std::function<void(const std::string& resource, int status)> answer)>
        presenceQuery;
    std::function<void(const UIDBare& to, const std::string& subject, const std::string& body)> sendChat;
    // A message box for the provider (title, text), shown off the UI thread and brought to the
    // front; system-modal: it stays above every window until answered.
    std::function<void(const std::string& title, const std::string& text, bool systemModal)> showMessage;

    ZUMI_SLOTS(ClinicConferenceHooks, meetingRuns, isInMeeting, meetingJid, isAdHocMeeting, participantAccounts,
               joinMeetingByRoomJid, setAffiliation, moveUserToRoom, leaveMeeting, setVisitMeetingInfo,
               contactResources, presenceQuery, sendChat, showMessage)
};

// Whether a visit's patient may be called now: always outside a meeting (or without meetings
// in the program) and for a visit that is not exclusive; an exclusive visit only from its own
// meeting, or, when it names no meeting, from a meeting started from a call. UI thread.
bool CanCallVisitNow(const std::shared_ptr<Clinic::Meeting>& meeting, bool isExclusive);
// Whether calling the visit's patient would add them to a meeting they are not in yet, and
// the visit asks to be warned of that. UI thread.
bool ShouldWarnGroupCall(const Clinic::Visit& visit);

class ClinicAPIService : public ZumiService<ClinicAPIService> {
    friend class ZumiService<ClinicAPIService>;

public:
    struct moveRequestInfo_t {
        std::string platformName;
        std::string visitId;
        std::string jid;
        std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    };

    class ClinicAPIServiceJitsiMeetObserver : public JitsiMeetObserverInterface {
    public:
        explicit ClinicAPIServiceJitsiMeetObserver(std::weak_ptr<ClinicAPIService> service)
            : service_(std::move(service)) {}
        void OnUserJoin(const std::unordered_set<UIDBase>& users) override;
        void OnUserLeft(const UID& uid) override;

    private:
        std::weak_ptr<ClinicAPIService> service_;
    };

    ~ClinicAPIService() override;
    void OnStop() override;

    ClinicAPI::PlatformPtr waitingRoomPlatform() const { return m_waitingRoomPlatform; }
    // Adds the conference observer to the conference service, once for this service.
    void registerConferenceObserver();

    // Keep-alive.
    void repeatSendKeepAlive(const std::string& platformName);

    // Visit lists.
    void setVisits(const std::string& platformName, std::vector<ClinicAPI::VisitPtr> visits);
    void clearVisits();
    std::set<std::string> getVisitUserIds(const std::string& platformName);
    ClinicAPI::VisitPtr findVisitByMember(const std::string& userName);
    ClinicAPI::VisitPtr findVisitById(const std::string& visitId);
    // Every platform's visits as last fetched.
    std::vector<ClinicAPI::VisitPtr> allVisits();
    ClinicAPI::VisitPtr findVisitByMeetingRoom(const std::string& roomName);
    // The visit whose room the provider is in now (the room's name, without its domain), or null.
    ClinicAPI::VisitPtr findVisitOfCurrentMeeting();

    // Move requests, keyed by (user name, meeting JID).
    void setMoveRequestInitiated(const std::string& platformName, const std::string& visitId,
                                 const std::string& meetingJid, const std::string& userName, const std::string& jid,
                                 std::function<void()> onTimeout);
    ClinicAPI::ErrorPtr setMoveRequestCompleted(const std::string& userName, const std::string& meetingJid);
    ClinicAPI::ErrorPtr setMoveRequestFailed(const std::string& userName, const std::string& meetingJid,
                                             const std::string& reason);
    bool hasPendingMoveRequest(const std::string& userName, const std::string& meetingJid);
    void clearMoveRequests();

    // The tracked call.
    std::string getTrackedUser();
    std::string getTrackedVisitId();
    void clearTrackedCall();

    // Visit calls.
    bool handleCallVisit(const UIDBare& callee, const std::string& visitId);
    void onUserJoinMeeting(const UID& participant);
    void onLocalUserJoinMeeting();
    void onLocalUserLeftMeeting();

    // Waits until every step queued on the call queue so far has run (tests and the stop).
    void drainCallQueue();

private:
    ClinicAPIService();

    ClinicAPI::ErrorPtr p_endMoveRequest(const std::string& userName, const std::string& meetingJid, bool completed,
                                         const std::string& reason);
    void p_onTrackedUserNotInMeeting(const std::string& user, const std::string& visitId);
    void p_moveUserToRoom(const UIDBare& callee, const std::string& roomJid);
    void p_directStep(const UIDBare& callee, const ClinicAPI::VisitPtr& visit);
    void p_joinStep(const UIDBare& callee, const ClinicAPI::VisitPtr& visit);
    // Warns the provider (and tells the patient's client) when none of the patient's clients
    // can follow the move.
    void p_checkPatientClient(const UIDBare& callee, const ClinicAPI::VisitPtr& visit);
    void p_notifyUpdateNeeded(const UIDBare& callee, const ClinicAPI::VisitPtr& visit);
    void p_showMessage(const std::string& title, const std::string& text, bool systemModal = false);

    std::recursive_mutex m_mutex;
    std::map<std::string, std::vector<ClinicAPI::VisitPtr>> m_visits;
    std::set<std::string> m_keepAlivePlatforms;
    std::shared_ptr<zmt::dispatch::internal::sequential_queue> m_keepAliveQueue;
    std::shared_ptr<zmt::dispatch::internal::sequential_queue> m_callQueue;
    // Carries the move time-outs: its scheduled steps follow the steady clock.
    std::shared_ptr<zmt::dispatch::internal::sequential_queue> m_timersQueue;
    // Runs the keep-alive requests. The stop ends the requests under way (m_requestsStop) and
    // waits for them, so none outlives the service or the process.
    std::shared_ptr<zmt::dispatch::internal::concurrent_queue> m_requestQueue;
    std::shared_ptr<std::atomic<bool>> m_requestsStop = std::make_shared<std::atomic<bool>>(false);
    ClinicAPI::PlatformPtr m_waitingRoomPlatform;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<moveRequestInfo_t>> m_moveRequests;
    std::string m_trackedUser, m_trackedVisitId, m_trackedPlatform, m_notReadyNoticeUser;
    std::shared_ptr<ClinicAPIServiceJitsiMeetObserver> m_jitsiObserver;
    std::atomic<bool> m_observerRegistered{false};
    std::atomic<bool> m_stopped{false};
};
