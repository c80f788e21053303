/*
 * Carries a provider's call to a patient's visit from the first lookup to the patient's arrival,
 * and sends each platform periodic keep-alives. handleCallVisit picks between a direct call,
 * joining the visit's meeting, and asking the patient to move into the meeting the provider is
 * already in. The steps that talk to the platform run on m_callQueue and rely on its order;
 * timers, keep-alives and requests have queues of their own. Visit lists, pending moves and the
 * tracked call are shared between threads under m_mutex. The conference observer reports joins and
 * departures, which settle or end the tracked call.
 */
#include "ApplicationLayer/Clinic/Service/ClinicAPIService.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <future>
#include <locale>

#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/Mesh/ZumiMeshTypes.h"
#include "ApplicationLayer/XMPP/Session/EquipmentResource.h"
#include "ApplicationLayer/webapi/ZumiWebApi.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/zumiUIStatus.h"

namespace {
using namespace std::chrono_literals;
using ClinicAPI::VisitPtr;

constexpr auto kKeepAlivePeriod = 300s;
// The move command is repeated about once a second while a request is pending, so one request
// gives the patient's client roughly sixty chances before it is reported as timed out.
constexpr auto kMoveTimeout = 60s;

// Returns the hooks by value, so a caller works with one set of them for its whole run. A hook may
// be unset: test it before calling it.
ClinicConferenceHooks Conference() { return ClinicConferenceHooks::Get(); }

void Missing(const std::string& what) { zumiLog("ClinicAPIService: " + what + " not in this build, skipped", 2); }

std::string CallFailedTitle() { return tr("Call Failed", "[call_failed]"); }

std::string UnknownName() { return tr("Zumi User", "[userOfUnknownName] Placeholder for unknown user name"); }

// A client that follows a move into another meeting carries this bit of its first capability
// mask (bit 13 of the mask's upper half); every client of this version does.
constexpr uint32_t kFollowsRoomMoves = 1u << 29;

// A client of ours ("zumi-" and its equipment record) too old to follow a move.
bool CannotFollowMoves(const std::string& resource) {
    // False means "no reason to warn", not "able to follow": foreign resources and records that
    // cannot be parsed end here too. For a parsed record, a mask of 0x20000000 gives false, while
    // 0x1FFFFFFF, which has the lower bits but not bit 29, gives true.
    if (resource.rfind("zumi-", 0) != 0) return false;
    const EquipmentRecord record = EquipmentResource::Parse(resource);
    if (record.kind() == EquipmentRecord::kKindNotParsed) return false;
    return (record.description().capabilities1 & kFollowsRoomMoves) == 0;
}

// Brings a meeting id to one comparable form. "Ab12_Jitsi" is lower-cased first, so the suffix
// test needs one spelling, then loses its last 6 characters and becomes "ab12". An id without the
// suffix is merely lower-cased. A domain is not removed, so a JID has to be cut at '@' beforehand.
std::string RoomJidOf(const std::string& meetingId) {
    std::string id = boost::algorithm::to_lower_copy(meetingId);
    if (boost::algorithm::ends_with(id, "_jitsi")) id.resize(id.size() - 6);
    return id;
}
}  // namespace

namespace {
// An account name is the node of a JID, which XMPP compares without regard to case (ours
// carry it lower-cased), while a platform may list its patients with capitals: both are
// compared in the JID's own form.
std::string AccountForm(const std::string& name) { return boost::algorithm::to_lower_copy(name, std::locale::classic()); }

// Whether the local user is in a meeting; false without a meeting in the program.
bool LocalUserInMeeting(bool* meetingsExist) {
    const ClinicConferenceHooks conference = Conference();
    // The hook, where set, outranks ZumiMeeting and by itself counts as proof that meetings exist.
    // handleCallVisit needs both answers, to tell "not in a meeting" from "no meeting object at
    // all".
    if (conference.isInMeeting) {
        *meetingsExist = true;
        return conference.isInMeeting();
    }
    auto meeting = ZumiMeeting::Instance();
    *meetingsExist = meeting != nullptr;
    return meeting && meeting->IsInMeeting();
}

bool CurrentMeetingIsAdHoc() {
    const ClinicConferenceHooks conference = Conference();
    if (conference.isAdHocMeeting) return conference.isAdHocMeeting();
    // Without a meeting object the answer is false, which CanCallVisitNow turns into a refusal for
    // a visit that has no meeting id.
    auto meeting = ZumiMeeting::Instance();
    return meeting && meeting->IsAdHocMeeting();
}

std::string CurrentMeetingRoom() {
    const ClinicConferenceHooks conference = Conference();
    std::string room;
    if (conference.meetingJid)
        room = conference.meetingJid();
    else if (auto meeting = ZumiMeeting::Instance())
        room = meeting->GetCurrentMeetingId();
    // "Room7@host" gives "room7". Without an '@', find returns npos and substr keeps the whole
    // string; with no known room the result is empty.
    return boost::algorithm::to_lower_copy(room.substr(0, room.find('@')));
}
}  // namespace

bool CanCallVisitNow(const std::shared_ptr<Clinic::Meeting>& meeting, bool isExclusive) {
    bool meetingsExist = false;
    // A refusal needs both a running meeting and an exclusive visit; in the other cases the call
    // is allowed before any room is compared.
    if (!LocalUserInMeeting(&meetingsExist) || !meetingsExist || !isExclusive) return true;
    const std::string visitRoom = meeting ? RoomJidOf(meeting->meeting_id) : std::string();
    // A visit without a meeting of its own is called into the one the user is in only when that
    // one was started from a call: a scheduled meeting is not the visit's to take over.
    if (visitRoom.empty()) return CurrentMeetingIsAdHoc();
    const std::string currentRoom = CurrentMeetingRoom();
    // An unknown current room counts as a different one. For a visit with meeting id "Ab12_jitsi",
    // the current room "ab12" allows the call and "cd34" refuses it.
    return !currentRoom.empty() && visitRoom == currentRoom;
}

bool ShouldWarnGroupCall(const Clinic::Visit& visit) {
    bool meetingsExist = false;
    if (!visit.show_warning_for_group_call || !LocalUserInMeeting(&meetingsExist)) return false;
    const ClinicConferenceHooks conference = Conference();
    // When it cannot be checked who is in the meeting, or the visit names no patient, the answer
    // leans towards warning.
    if (!conference.participantAccounts || !visit.member) return true;
    // The platform may list the patient with capitals; the meeting knows the account from its
    // JID: compared in one form, a patient already in the meeting is no group call.
    const std::string patient = AccountForm(visit.member->zumiid);
    for (const std::string& account : conference.participantAccounts())
        if (AccountForm(account) == patient) return false;
    return true;
}

// ---- Life cycle ----

ClinicAPIService::ClinicAPIService()
    : m_keepAliveQueue(std::make_shared<zmt::dispatch::sequential_queue>()),
      m_callQueue(std::make_shared<zmt::dispatch::sequential_queue>()),
      m_timersQueue(std::make_shared<zmt::dispatch::sequential_queue>("ClinicAPIService Timers Thread", 1)),
      m_requestQueue(std::make_shared<zmt::dispatch::concurrent_queue>("ClinicAPIService Requests")) {
    std::weak_ptr<ClinicAPIService> self = std::static_pointer_cast<ClinicAPIService>(shared_from_this());
    m_jitsiObserver = std::make_shared<ClinicAPIServiceJitsiMeetObserver>(self);
    m_waitingRoomPlatform = std::make_shared<Clinic::Platform>();
    m_waitingRoomPlatform->name = ClinicAPI::kWaitingRoomName;
    m_waitingRoomPlatform->type = "waiting_room";
    m_waitingRoomPlatform->title = "Waiting Room";
    m_waitingRoomPlatform->version = 1;
    m_waitingRoomPlatform->session_expired_url_pattern.clear();
    m_waitingRoomPlatform->polling_interval = std::make_shared<Clinic::PollingInterval>(Clinic::PollingInterval{0, 0});
}

ClinicAPIService::~ClinicAPIService() = default;

void ClinicAPIService::OnStop() {
    // Set before anything is torn down, so steps that still run see it and return without queueing
    // more work.
    m_stopped = true;
    clearMoveRequests();
    // exchange lets one caller alone do the removal, so a repeated stop does not remove the
    // observer twice.
    if (m_observerRegistered.exchange(false))
        if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance())
            conference->RemoveObserver(m_jitsiObserver.get());
    // Timed-out moves are handed from the timers queue to m_callQueue, and keep-alives from
    // m_keepAliveQueue to m_requestQueue, so the feeding queues are stopped before the ones they
    // feed.
    m_timersQueue->stop();
    m_keepAliveQueue->stop();
    // No new keep-alive is queued now; the ones under way end at their next progress report.
    *m_requestsStop = true;
    m_requestQueue->stop();
    m_callQueue->stop();
}

void ClinicAPIService::registerConferenceObserver() {
    if (m_observerRegistered) return;
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    // The flag is still false on this path, so a later call can try again once the conference
    // service exists.
    if (!conference) {
        Missing("the conference service (observer)");
        return;
    }
    // The test at the top is a shortcut; this exchange decides. Of two threads that both got past
    // the test, one sees false and adds the observer.
    if (!m_observerRegistered.exchange(true)) conference->AddObserver(m_jitsiObserver);
}

// Waits until the steps queued before this call have run, by queueing a marker behind them, or
// gives up after 30 seconds. Do not call it from a step on m_callQueue: the marker would sit
// behind that very step and the wait would last the full 30 seconds.
void ClinicAPIService::drainCallQueue() {
    // Shared with the marker step because the wait may end first; the promise must still exist
    // when the marker runs late.
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    zmt::dispatch::mouth(*m_callQueue, "ClinicAPIService drain").submit([done] { done->set_value(); });
    f.wait_for(30s);
}

// ---- Keep-alive ----

void ClinicAPIService::repeatSendKeepAlive(const std::string& platformName) {
    if (!ClinicAPI::clinicDashboardEnabled() || m_stopped) return;
    std::weak_ptr<ClinicAPIService> weak = std::static_pointer_cast<ClinicAPIService>(shared_from_this());
    // m_keepAlivePlatforms is touched on this sequential queue alone, which is why it needs no
    // lock. Keep it that way when adding code that uses it. A platform in the set already has its
    // cycle running, so asking again within the 300 seconds changes nothing.
    zmt::dispatch::mouth(*m_keepAliveQueue, "sendKeepAlive").submit([weak, platformName] {
        auto self = weak.lock();
        if (!self || self->m_stopped || self->m_keepAlivePlatforms.count(platformName)) return;
        self->m_keepAlivePlatforms.insert(platformName);
        // The next period is counted from now, before the request may take its time.
        zmt::dispatch::mouth(*self->m_keepAliveQueue, "sendKeepAlive")
            .after(kKeepAlivePeriod)
            .submit([weak, platformName] {
                auto again = weak.lock();
                if (!again || again->m_stopped) return;
                // The platform must leave the set before the next call, or that call would take it
                // for a running cycle and stop. If the dashboard has been switched off meanwhile,
                // the cycle ends here and can be started afresh later.
                again->m_keepAlivePlatforms.erase(platformName);
                again->repeatSendKeepAlive(platformName);
            });
        // The request itself goes to the concurrent queue, so one platform's slow answer does not
        // hold up the cycles of the others. The stop flag is captured rather than the service, so
        // a request under way does not keep the service alive.
        zmt::dispatch::mouth(*self->m_requestQueue, "ClinicAPIService::repeatSendKeepAlive::<lambda_1>::operator ()")
            .submit([stop = self->m_requestsStop, platformName] {
                ClinicAPI::RequestStopScope scope(stop);
                if (!*stop) ClinicAPI::sendKeepAlive(platformName);
            });
    });
}

// ---- Visit lists ----

void ClinicAPIService::setVisits(const std::string& platformName, std::vector<VisitPtr> visits) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    // Replaces the platform's whole list; nothing is merged. The lookups below dereference each
    // visit and its member without a test, so neither may be null in a stored list.
    m_visits[platformName] = std::move(visits);
}

void ClinicAPIService::clearVisits() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    m_visits.clear();
}

// Account names come back lower-cased and without duplicates: "PA+Kim" and "pa+kim" become the
// single entry "pa+kim". An unknown platform gives an empty set, and visits without an account
// name are left out.
std::set<std::string> ClinicAPIService::getVisitUserIds(const std::string& platformName) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    std::set<std::string> ids;
    const auto it = m_visits.find(platformName);
    if (it == m_visits.end()) return ids;
    for (const auto& v : it->second)
        if (!v->member->zumiid.empty()) ids.insert(AccountForm(v->member->zumiid));
    return ids;
}

// Searches all platforms and ignores case. Each list is read from its end, so of two visits by the
// same patient in one list, the later entry is returned. Null if the patient has no visit.
VisitPtr ClinicAPIService::findVisitByMember(const std::string& userName) {
    const std::string account = AccountForm(userName);
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    for (const auto& [platform, visits] : m_visits)
        for (auto it = visits.rbegin(); it != visits.rend(); ++it)
            if (AccountForm((*it)->member->zumiid) == account) return *it;
    return nullptr;
}

std::vector<VisitPtr> ClinicAPIService::allVisits() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    // The vector is the caller's own copy, so it can be walked without the lock while setVisits
    // replaces a list.
    std::vector<VisitPtr> all;
    for (const auto& [platform, visits] : m_visits) all.insert(all.end(), visits.begin(), visits.end());
    return all;
}

// Unlike the search by member, ids are compared exactly, capitals included.
VisitPtr ClinicAPIService::findVisitById(const std::string& visitId) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    for (const auto& [platform, visits] : m_visits)
        for (auto it = visits.rbegin(); it != visits.rend(); ++it)
            if ((*it)->id == visitId) return *it;
    return nullptr;
}

VisitPtr ClinicAPIService::findVisitByMeetingRoom(const std::string& roomName) {
    std::string room = roomName;
    // The suffix is recognised in any case but then compared exactly: "ab12" is looked up as
    // "ab12_jitsi", whereas "ab12_JITSI" stays as it is and does not match that id.
    if (!boost::algorithm::iends_with(room, "_jitsi")) room += "_jitsi";
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    for (const auto& [platform, visits] : m_visits)
        for (const auto& v : visits)
            if (v->meeting && v->meeting->meeting_id == room) return v;
    return nullptr;
}

VisitPtr ClinicAPIService::findVisitOfCurrentMeeting() {
    // The meeting is known by its room's JID; visits name the room alone. The meeting the user
    // joined first; while it has none, the conference's room.
    std::string jid;
    if (auto meeting = ZumiMeeting::Instance()) jid = meeting->GetCurrentMeetingId();
    const std::string room =
        jid.empty() ? CurrentMeetingRoom() : boost::algorithm::to_lower_copy(jid.substr(0, jid.find('@')));
    if (room.empty()) return nullptr;
    // The exact match is tried first and wins over the looser one below. With the room "ab12", a
    // visit with id "ab12_jitsi" is found here, while "Ab12_jitsi" is left to the second search,
    // which reduces both sides to "ab12".
    if (VisitPtr visit = findVisitByMeetingRoom(room)) return visit;
    // A room's JID holds its meeting id lower-cased: the visit whose meeting id has capitals
    // is found by that form.
    const std::string node = RoomJidOf(room);
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    for (const auto& [platform, visits] : m_visits)
        for (const auto& v : visits)
            if (v->meeting && !v->meeting->meeting_id.empty() && RoomJidOf(v->meeting->meeting_id) == node) return v;
    return nullptr;
}

// ---- Move requests ----

void ClinicAPIService::setMoveRequestInitiated(const std::string& platformName, const std::string& visitId,
                                               const std::string& meetingJid, const std::string& userName,
                                               const std::string& jid, std::function<void()> onTimeout) {
    zumiLog((ZumiFormat("Clinic API move request initiated for zumiId: %1%, meetingId: %2%") %
             zumiLogPseudonymize(userName) % meetingJid)
                .str(),
            2);
    // The event is sent before the check for a pending request, so a repeated request is reported
    // to analytics as well, although it starts no second timer.
    Json::Value data;
    data["visitId"] = visitId;
    data["meetingId"] = meetingJid;
    data["zumiId"] = userName;
    data["jid"] = jid;
    if (const auto send = ClinicAPI::ClinicCollaborators::Get().sendEvent)
        send("zodezu_event_visit_move", data);
    else
        zumiLog("ClinicAPI: analytics not in this build, event zodezu_event_visit_move not sent", 2);
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    // The pair must be the exact strings later passed to hasPendingMoveRequest and to the two
    // methods that end the request; no case folding is done here.
    const auto key = std::make_pair(userName, meetingJid);
    // The first request stays in force, with its own deadline and its own onTimeout; the onTimeout
    // of a repeated one is dropped.
    if (m_moveRequests.count(key)) {
        zumiLog((ZumiFormat("Clinic API, Ignoring move request initiated as there was already a pending move request "
                            "for zumiId: %1%, meetingId: %2%.") %
                 zumiLogPseudonymize(userName) % meetingJid)
                    .str(),
                2);
        return;
    }
    auto info = std::make_shared<moveRequestInfo_t>();
    info->platformName = platformName;
    info->visitId = visitId;
    info->jid = jid;
    m_moveRequests[key] = info;
    std::weak_ptr<ClinicAPIService> weak = std::static_pointer_cast<ClinicAPIService>(shared_from_this());
    // The timer holds the service weakly, so a pending move does not keep it alive for a minute.
    // It also captures this request's cancelled flag, which tells it that the move ended early
    // even though the map entry is gone by then.
    zmt::dispatch::mouth(*m_timersQueue, "ClinicAPIService move time-out")
        .after(kMoveTimeout)
        .submit([weak, cancelled = info->cancelled, userName, meetingJid, onTimeout] {
            if (*cancelled) return;
            auto self = weak.lock();
            if (!self || self->m_stopped) return;
            // Reporting the failure returns the platform's result, so it is done on the call queue
            // and the single timers thread stays free for other deadlines.
            zmt::dispatch::mouth(*self->m_callQueue, "ClinicAPIService move timed out")
                .submit([weak, userName, meetingJid, onTimeout] {
                    auto again = weak.lock();
                    if (!again) return;
                    again->setMoveRequestFailed(userName, meetingJid, "timed_out");
                    if (onTimeout) onTimeout();
                });
        });
}

// Ends a pending move and reports the outcome to the platform. Finding and erasing the entry
// happen under one lock, so when success and time-out compete, the first to arrive reports and the
// other finds nothing.
ClinicAPI::ErrorPtr ClinicAPIService::p_endMoveRequest(const std::string& userName, const std::string& meetingJid,
                                                       bool completed, const std::string& reason) {
    std::shared_ptr<moveRequestInfo_t> info;
    {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        const auto it = m_moveRequests.find({userName, meetingJid});
        // With nothing pending the caller gets an empty but non-null error, and the platform is
        // told nothing.
        if (it == m_moveRequests.end()) return std::make_shared<Clinic::Error>();
        info = it->second;
        *info->cancelled = true;
        m_moveRequests.erase(it);
    }
    // The lock has been released by now, so the visit lists and the tracked call stay usable while
    // the platform is being told. The info object outlives its map entry through the local
    // pointer.
    if (completed)
        return ClinicAPI::sendMoveRoomCompleted(info->platformName, info->visitId, meetingJid, userName, info->jid);
    return ClinicAPI::sendMoveRoomFailed(info->platformName, info->visitId, meetingJid, userName, info->jid, reason);
}

ClinicAPI::ErrorPtr ClinicAPIService::setMoveRequestCompleted(const std::string& userName,
                                                              const std::string& meetingJid) {
    return p_endMoveRequest(userName, meetingJid, true, {});
}

ClinicAPI::ErrorPtr ClinicAPIService::setMoveRequestFailed(const std::string& userName, const std::string& meetingJid,
                                                           const std::string& reason) {
    return p_endMoveRequest(userName, meetingJid, false, reason);
}

bool ClinicAPIService::hasPendingMoveRequest(const std::string& userName, const std::string& meetingJid) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    return m_moveRequests.count({userName, meetingJid}) != 0;
}

void ClinicAPIService::clearMoveRequests() {
    {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        // Pending moves are dropped without a report to the platform; their timers find the flag
        // set and return.
        for (auto& [key, info] : m_moveRequests) *info->cancelled = true;
        m_moveRequests.clear();
    }
    clearTrackedCall();
}

// ---- Tracked call ----

std::string ClinicAPIService::getTrackedUser() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    return m_trackedUser;
}

std::string ClinicAPIService::getTrackedVisitId() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    return m_trackedVisitId;
}

// The three fields are cleared together under one lock, so a reader holding it does not see a user
// paired with another call's visit. Queued steps that compare the tracked visit id with their own
// then give up.
void ClinicAPIService::clearTrackedCall() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    m_trackedUser.clear();
    m_trackedVisitId.clear();
    m_trackedPlatform.clear();
}

// ---- Visit calls ----

void ClinicAPIService::p_showMessage(const std::string& title, const std::string& text, bool systemModal) {
    // The hook is fetched now but called later on a global queue, so the caller does not wait for
    // the box, even if it holds m_mutex as the tracked user check does.
    const auto show = Conference().showMessage;
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "ClinicAPIService message").submit([show, title, text, systemModal] {
        zumiLog("ClinicAPIService: tells the provider: " + title, 2);
        if (show)
            show(title, text, systemModal);
        else
            Missing("the message box");
    });
}

// Returns true when the callee has no visit and no platform key stands against the call, or when
// the visit has no meeting and the direct step was queued. It returns false when the call is
// refused here or goes on as a join or a move.
bool ClinicAPIService::handleCallVisit(const UIDBare& callee, const std::string& visitId) {
    const std::string name = callee.account_name();
    // An id that is no longer listed is not an error: the search falls back to the patient's
    // account, so a visit listed again under a new id is still found.
    VisitPtr visit = visitId.empty() ? nullptr : findVisitById(visitId);
    if (!visit) visit = findVisitByMember(name);
    if (!visit) {
        const auto platform = ClinicAPI::FindPlatform(name);
        // A callee who belongs to a platform with a key but has no visit is refused; a callee
        // without such a platform is an ordinary contact and passes.
        if (platform && !platform->api_key.empty()) {
            zumiLog("[Zumi Mesh] Trying to call a user with platform but no valid visit, ignoring call request", 2);
            p_showMessage(CallFailedTitle(), tr("This visit is no longer valid.", ""), true);
            return false;
        }
        return true;
    }
    {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        // The join, request and move steps queued below compare this id with their visit's before
        // acting. A call to another visit overwrites it, and the older call's waiting steps then
        // do nothing. The tracked user is set later, in p_joinStep, since only that path waits for
        // the patient in a meeting.
        m_trackedVisitId = visit->id;
        m_trackedPlatform = visit->platform ? visit->platform->name : std::string();
    }
    // Calls to the patient carry the visit's tag, in the web API's answers and in the call
    // statistics, for as long as the platform said.
    if (visit->zm) {
        webapi::setUsernameTag(name, visit->zm->tag, visit->zm->tag_timeout);
        auto* custom = new CallQualityCommands::SetCustomCallUUID;
        custom->account = name;
        custom->uuid = visit->zm->tag;
        custom->expiry = visit->zm->tag_timeout;
        CallQuality::Queue(custom);
        const bool showsOtherJoinInfo = !visit->zm->meeting_override_url.empty() || visit->zm->meeting_hide_join_info;
        if (visit->meeting && showsOtherJoinInfo) {
            bool meetingsExist = false;
            // The join information is set just when a meeting object exists and the user is not in
            // a meeting, so this visit's values are not applied while another conversation is
            // going on.
            if (!LocalUserInMeeting(&meetingsExist) && meetingsExist) {
                if (const auto set = Conference().setVisitMeetingInfo)
                    set(ConferenceRoomJidForMeeting(visit->meeting->meeting_id), visit->meeting->visit_chat_room,
                        visit->zm->meeting_override_url, visit->zm->meeting_hide_join_info);
                else
                    Missing("the visit meeting's join information");
            }
        }
    } else {
        // A tag left from an earlier visit would otherwise go on marking calls to this patient
        // until it expired.
        webapi::clearUsernameTag(name);
        auto* custom = new CallQualityCommands::ClearCustomCallUUID;
        custom->account = name;
        CallQuality::Queue(custom);
    }
    auto self = std::static_pointer_cast<ClinicAPIService>(shared_from_this());
    if (!visit->meeting || visit->meeting->meeting_id.empty()) {
        zmt::dispatch::mouth(*m_callQueue, "ClinicAPIService direct call").submit([self, callee, visit] {
            self->p_directStep(callee, visit);
        });
        return true;
    }
    const ClinicConferenceHooks conference = Conference();
    if (!ZumiMeeting::Instance() && !conference.meetingRuns) return false;
    if (conference.meetingRuns && !conference.meetingRuns()) return false;
    if (const auto ack = ClinicAPI::ClinicCollaborators::Get().acknowledgePatientPriorityMessages) ack(name);
    bool inMeeting = false;
    if (conference.isInMeeting)
        inMeeting = conference.isInMeeting();
    else if (auto meeting = ZumiMeeting::Instance())
        inMeeting = meeting->IsInMeeting();
    if (!inMeeting) {
        zmt::dispatch::mouth(*m_callQueue, "ClinicAPIService join visit meeting").submit([self, callee, visit] {
            self->p_joinStep(callee, visit);
        });
        return false;
    }
    // The room is read once, at the time of the call. The later steps all use this value, so they
    // keep to one room, and one pending-move key, even if the provider changes meetings before
    // they run.
    const std::string roomJid = conference.meetingJid ? conference.meetingJid() : std::string();
    // Queued ahead of the move request so that the platform hears of the request to join before
    // the 60 seconds start. The result is not looked at: the move goes on either way.
    zmt::dispatch::mouth(*m_callQueue, "ClinicAPIService request to join").submit([self, callee, visit, roomJid] {
        if (self->getTrackedVisitId() != visit->id) return;
        ClinicAPI::tryTakeVisitCall(visit, callee, "request_to_join", roomJid);
    });
    zmt::dispatch::mouth(*m_callQueue, "ClinicAPIService move request").submit([self, callee, visit, roomJid, name] {
        if (self->getTrackedVisitId() != visit->id) return;
        const std::string calleeJid = callee.ToString();
        std::weak_ptr<ClinicAPIService> weak = self;
        // Runs if the patient has not come in time: it sets the affiliation back to false and
        // tells the provider. The visit is looked up anew because the lists may have changed
        // during the minute; if it is gone, the message uses the placeholder name.
        self->setMoveRequestInitiated(visit->platform ? visit->platform->name : std::string(), visit->id, roomJid,
                                      name, calleeJid, [weak, calleeJid, name] {
                                          const auto c = Conference();
                                          if (c.setAffiliation)
                                              c.setAffiliation(calleeJid, false, c.meetingJid ? c.meetingJid() : "");
                                          else
                                              Missing("the room affiliation");
                                          auto s = weak.lock();
                                          if (!s) return;
                                          const auto v = s->findVisitByMember(name);
                                          const std::string who = v ? v->member->full_name : UnknownName();
                                          s->p_showMessage(CallFailedTitle(),
                                                           (ZumiFormat(tr("User %1% can not accept your call. %2%", "")) %
                                                            who % ClinicAPI::moveRoomErrorText("timed_out"))
                                                               .str());
                                      });
    });
    // Done before p_moveUserToRoom queues its first step, so the patient's affiliation with the
    // room is requested before any move command goes out.
    if (conference.setAffiliation)
        conference.setAffiliation(callee.ToString(), true, roomJid);
    else
        Missing("the room affiliation");
    // Has to come after the move request step was queued: its own step returns at once if the
    // request is not yet pending, and no move command would be sent.
    p_moveUserToRoom(callee, roomJid);
    p_checkPatientClient(callee, visit);
    return false;
}

// Warns both sides if one of the patient's clients is too old to follow a move. It is advice
// alone: the move request runs on whatever is found here.
void ClinicAPIService::p_checkPatientClient(const UIDBare& callee, const VisitPtr& visit) {
    const ClinicConferenceHooks c = Conference();
    const std::string name = callee.account_name();
    const std::vector<std::string> resources =
        c.contactResources ? c.contactResources(name, callee.server()) : std::vector<std::string>{};
    std::weak_ptr<ClinicAPIService> weak = std::static_pointer_cast<ClinicAPIService>(shared_from_this());
    // With no resource known, the patient's presence is asked for and the answers are judged as
    // they come in; otherwise the known resources are checked on the spot.
    if (resources.empty()) {
        if (!c.presenceQuery) {
            Missing("the presence query");
            return;
        }
        // Several resources may answer; the provider is warned once.
        auto warned = std::make_shared<std::atomic<bool>>(false);
        c.presenceQuery(callee, [weak, callee, visit, warned, name](const std::string& resource, int status) {
            zumiLog((ZumiFormat("[Zumi Mesh] Got Presence %s for ZumiId %s/%s") % ZumiMeshCall::StatusText(status) %
                     zumiLogPseudonymize(name) % resource)
                        .str(),
                    2);
            // The exchange must stay last in this condition. Placed earlier, an answer from a
            // client that can follow would use up the one warning, and an old client answering
            // after it would go unnoticed.
            if (resource.empty() || !CannotFollowMoves(resource) || warned->exchange(true)) return;
            if (auto self = weak.lock()) self->p_notifyUpdateNeeded(callee, visit);
        });
        return;
    }
    zumiLog((ZumiFormat("[Zumi Mesh] CallUser(request_to_join): User %s has %d resources") % zumiLogPseudonymize(name) %
             resources.size())
                .str(),
            2);
    // One old client is enough, even beside newer ones, since it may be the one the patient is
    // using. Returning at once keeps it to a single warning.
    for (const std::string& resource : resources)
        if (CannotFollowMoves(resource)) {
            p_notifyUpdateNeeded(callee, visit);
            return;
        }
}

void ClinicAPIService::p_notifyUpdateNeeded(const UIDBare& callee, const VisitPtr& visit) {
    if (const auto send = Conference().sendChat)
        send(callee, "updateneeded",
             "A provider has attempted to call you. You may not successfully receive the call because you are using "
             "an old application version.");
    else
        Missing("the chat to the patient");
    // The visit, its member and the full name may each be absent here; the placeholder name fills
    // in for any of them.
    const std::string who = visit && visit->member && !visit->member->full_name.empty() ? visit->member->full_name
                                                                                        : UnknownName();
    p_showMessage("Warning",
                  (ZumiFormat("%1% is running too old of an application version and may not be able to join your call.") %
                   who)
                      .str());
}

void ClinicAPIService::p_directStep(const UIDBare& callee, const VisitPtr& visit) {
    // There is no comparison with the tracked visit here, unlike in the other steps: a direct call
    // is reported even if another visit has been called since.
    ClinicAPI::tryTakeVisitCall(visit, callee, "direct", "");
}

void ClinicAPIService::p_joinStep(const UIDBare& callee, const VisitPtr& visit) {
    // A newer call or a cleared one has replaced this visit while the step waited; joining now
    // would bring the provider into the wrong meeting.
    if (getTrackedVisitId() != visit->id) return;
    const std::string name = callee.account_name();
    ClinicAPI::ErrorPtr e = ClinicAPI::tryTakeVisitCall(visit, callee, "join_meeting", visit->meeting->meeting_id);
    // Only an exclusive visit that bars several providers can be lost to a colleague. For other
    // visits an error from the platform is ignored and the join goes ahead.
    if (visit->is_exclusive && visit->disallow_multiple_providers_take_visit) {
        if (e) {
            p_showMessage(CallFailedTitle(), e->message);
            return;
        }
        ClinicAPI::fetchVisits(visit->platform ? visit->platform->name : std::string());
        // The visit is read again after the fetch, because the one captured by this step may still
        // show the hosts from before the call. If the patient is no longer listed, there is no
        // owner to compare and the join continues.
        if (const auto taken = findVisitByMember(name)) {
            const std::string own = UID::myself().IsNull() ? std::string() : UID::myself().account_name();
            bool owner = false;
            if (taken->hosts)
                for (const auto& h : *taken->hosts)
                    if (h->role == "owner" && h->zumiid == own) owner = true;
            // Being among the hosts is not enough: the local account must be listed with the role
            // "owner". A visit without a host list counts as taken by someone else.
            if (!owner) {
                clearTrackedCall();
                p_showMessage(CallFailedTitle(), tr("This visit is already taken. Please try another one.", ""));
                return;
            }
        }
    }
    {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        // Must be set before the join: onLocalUserJoinMeeting returns at once while no user is
        // tracked, and the check whether the patient is present would not happen.
        m_trackedUser = name;
    }
    if (const auto join = Conference().joinMeetingByRoomJid)
        join(visit->meeting->meeting_id);
    else
        Missing("the conference join (" + RoomJidOf(visit->meeting->meeting_id) + ")");
}

// Repeats the move command about once a second until the patient is in the room or the request
// ends. Each round is a new step on the call queue instead of a sleep, so other calls' steps can
// run in between.
void ClinicAPIService::p_moveUserToRoom(const UIDBare& callee, const std::string& roomJid) {
    std::weak_ptr<ClinicAPIService> weak = std::static_pointer_cast<ClinicAPIService>(shared_from_this());
    zmt::dispatch::mouth(*m_callQueue, "ClinicAPIService move user").submit([weak, callee, roomJid] {
        auto self = weak.lock();
        if (!self || self->m_stopped) return;
        const std::string name = callee.account_name();
        // This is what ends the repetition. Completion, time-out and clearMoveRequests all remove
        // the pending entry, and the next round finds nothing and queues no further one.
        if (!self->hasPendingMoveRequest(name, roomJid)) return;
        const auto c = Conference();
        // The patient counts as arrived only while the provider is still in the room the request
        // was made for; the same patient seen in another meeting does not complete this move.
        if (c.meetingJid && c.meetingJid() == roomJid && c.participantAccounts &&
            c.participantAccounts().count(name)) {
            self->setMoveRequestCompleted(name, roomJid);
            return;
        }
        // The next round is queued before the command is sent, so the repetition, and with it the
        // check for arrival, goes on even without a move hook.
        zmt::dispatch::mouth(*self->m_callQueue, "ClinicAPIService move user").after(1s).submit([weak, callee, roomJid] {
            if (auto again = weak.lock()) again->p_moveUserToRoom(callee, roomJid);
        });
        if (c.moveUserToRoom)
            c.moveUserToRoom(callee, roomJid);
        else
            Missing("the room move command");
    });
}

void ClinicAPIService::onUserJoinMeeting(const UID& participant) {
    // Outside a tracked visit call, joins are ordinary meeting traffic and nothing is queued for
    // them.
    if (getTrackedUser().empty()) return;
    std::weak_ptr<ClinicAPIService> weak = std::static_pointer_cast<ClinicAPIService>(shared_from_this());
    const std::string name = participant.account_name();
    zmt::dispatch::mouth(*m_callQueue, "ClinicAPIService participant joined").submit([weak, name] {
        auto self = weak.lock();
        if (!self) return;
        std::string platform, visitId;
        {
            // Platform and visit are read together when the step runs, not when the participant
            // joined. If the tracked call was cleared in between, both are empty and the test
            // below drops the report.
            std::lock_guard<std::recursive_mutex> g(self->m_mutex);
            platform = self->m_trackedPlatform;
            visitId = self->m_trackedVisitId;
        }
        // The platform's accounts are its name, "+" and the user: "pab+x" is not one of "pa".
        const bool platformsOwn = !platform.empty() && name.size() > platform.size() &&
                                  name.compare(0, platform.size(), platform) == 0 && name[platform.size()] == '+';
        if (!platformsOwn || visitId.empty()) return;
        ClinicAPI::sendCallConnected(visitId, {name}, platform);
    });
}

void ClinicAPIService::onLocalUserJoinMeeting() {
    const std::string user = getTrackedUser();
    if (user.empty()) return;
    const auto c = Conference();
    // The patient was there first, so the call has reached its goal and tracking ends. Otherwise
    // tracking stays on, and the delayed check decides what becomes of the meeting.
    if (c.participantAccounts && c.participantAccounts().count(user)) {
        zumiLog((ZumiFormat("[Jitsi Meet] Tracked user on join: %1%") % zumiLogPseudonymize(user)).str(), 2);
        clearTrackedCall();
        return;
    }
    zumiLog((ZumiFormat("[Jitsi Meet] Tracked user %1% is not on current meeting.") % zumiLogPseudonymize(user)).str(),
            2);
    // The clinic's analytics learn of a provider who joined a visit's meeting without the patient.
    Json::Value data;
    data["meetingJid"] = c.meetingJid ? c.meetingJid() : std::string();
    data["zumiId"] = user;
    if (const auto send = ClinicAPI::ClinicCollaborators::Get().sendEvent)
        send("zodezu_event_tracked_user_not_present_on_join", data);
    else
        zumiLog("ClinicAPI: analytics not in this build, event zodezu_event_tracked_user_not_present_on_join not sent",
                2);
    // m_mutex has to be recursive for this: the call below looks up visits, and those lookups lock
    // it again on the same thread.
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    p_onTrackedUserNotInMeeting(user, m_trackedVisitId);
}

void ClinicAPIService::onLocalUserLeftMeeting() {
    clearTrackedCall();
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    // Forgetting the name allows the "User Not Ready" box to appear again for the same patient in
    // the next meeting.
    m_notReadyNoticeUser.clear();
}

// Gives the patient a second to appear, then chooses: with two or more accounts present nothing
// happens; if the visit is gone or has moved to another meeting, the provider is taken out and
// told why; if it is still in this meeting, the provider is asked to wait.
void ClinicAPIService::p_onTrackedUserNotInMeeting(const std::string& user, const std::string& visitId) {
    // Prefers the tracked visit and falls back to the patient's account when that id is gone or
    // now belongs to someone else. The lambda holds a bare this, so the delayed step must lock the
    // weak pointer, and keep the result, before calling it.
    auto find = [this, user, visitId] {
        VisitPtr v = findVisitById(visitId);
        if (!v || v->member->zumiid != user) v = findVisitByMember(user);
        return v;
    };
    const VisitPtr visit = find();
    if (!visit) return;
    zumiUI::RefreshClinicDashboard(visit->platform);
    std::weak_ptr<ClinicAPIService> weak = std::static_pointer_cast<ClinicAPIService>(shared_from_this());
    // Copied now because the visit may be gone from the lists a second later, and the message
    // about that still needs the name.
    const std::string fullName = visit->member->full_name;
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "ClinicAPIService tracked user check")
        .after(1s)
        .submit([weak, find, user, fullName] {
            auto self = weak.lock();
            if (!self) return;
            // A provider who has left the visit's meeting meanwhile (or is calling another
            // patient) is done with this call: a leave now would end the meeting he is in next,
            // and a box would speak of a call that is over.
            if (self->getTrackedUser() != user) {
                zumiLog("[ClinicAPIService] tracked user check dropped: the visit call has ended", 2);
                return;
            }
            const auto c = Conference();
            // One account is the provider alone; from two on somebody else is there, and leaving
            // would break off a conversation.
            if (c.participantAccounts && c.participantAccounts().size() >= 2) return;
            // Looked up again on purpose: the dashboard refresh and the waiting time may have
            // brought a new list, and the choices below depend on the current one.
            const VisitPtr v = find();
            const std::string meetingJid = c.meetingJid ? c.meetingJid() : std::string();
            auto leave = [&c] {
                if (c.leaveMeeting)
                    c.leaveMeeting();
                else if (auto meeting = ZumiMeeting::Instance())
                    meeting->LeaveMeeting();
            };
            if (!v) {
                zumiLog((ZumiFormat("[ClinicAPIService] Leave current meeting since tracked user %1% is not longer in "
                                    "Clinic dashboard.") %
                         user)
                            .str(),
                        1);
                leave();
                self->p_showMessage(CallFailedTitle(),
                                    (ZumiFormat(tr("User %1% is no longer in the Clinic dashboard.",
                                                   "[user_no_longer_in_clinic_dashboard]")) %
                                     fullName)
                                        .str());
                return;
            }
            // Both sides are brought to the same form: the visit's "Ab12_Jitsi" and the JID
            // "ab12@host", cut at '@', both become "ab12". A visit that has lost its meeting
            // counts as being elsewhere.
            if (!v->meeting || RoomJidOf(v->meeting->meeting_id) != RoomJidOf(meetingJid.substr(0, meetingJid.find('@')))) {
                zumiLog((ZumiFormat("[ClinicAPIService] Leave current meeting since tracked user %1% is not in the "
                                    "meeting and only local user is present.") %
                         user)
                            .str(),
                        1);
                leave();
                self->p_showMessage(CallFailedTitle(),
                                    (ZumiFormat(tr("User %1% is no longer there.", "[user_no_longer_there]")) % fullName)
                                        .str());
                return;
            }
            std::lock_guard<std::recursive_mutex> g(self->m_mutex);
            // The provider sees the waiting notice once per patient and meeting; without this,
            // each further check for the same patient would open another box.
            if (self->m_notReadyNoticeUser == user) return;
            self->m_notReadyNoticeUser = user;
            self->p_showMessage(tr("User Not Ready", "[user_not_ready]"),
                                (ZumiFormat(tr("%1% is still connecting or away. Please wait.", "[user_still_connecting]")) %
                                 fullName)
                                    .str());
        });
}

// ---- Conference observer ----

void ClinicAPIService::ClinicAPIServiceJitsiMeetObserver::OnUserJoin(const std::unordered_set<UIDBase>& users) {
    // The observer holds the service weakly, so being registered with the conference does not keep
    // the service alive; events that arrive after its end are dropped.
    auto service = service_.lock();
    if (!service) return;
    const UID own = UID::myself();
    for (const UIDBase& user : users) {
        const UID uid(user);
        // While the own identity is null nobody can be recognised as the local user, and everyone
        // in the set is handled as another participant.
        if (!own.IsNull() && uid == own) {
            service->onLocalUserJoinMeeting();
            continue;
        }
        // The meeting's own group chat invites each participant who joins (ZumiMeetingChat);
        // a second invitation from here would only repeat it.
        service->onUserJoinMeeting(uid);
    }
}

void ClinicAPIService::ClinicAPIServiceJitsiMeetObserver::OnUserLeft(const UID& uid) {
    auto service = service_.lock();
    if (!service) return;
    // Other participants' departures are ignored: only the provider's own leaving ends the tracked
    // call.
    if (uid == UID::myself()) service->onLocalUserLeftMeeting();
}
