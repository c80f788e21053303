#include "ApplicationLayer/webapi/firebase/CallStatePublisher.h"

#include <future>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/webapi/firebase/ActiveApi.h"
#include "Tools/dispatch/dispatch.h"

namespace webapi::callstate {

namespace {

struct CsEntry {
    states_t state = terminated;
    details_t detail = none;
    bool active = false;
};

std::shared_mutex csTableLock;
std::map<uint64_t, CsEntry> csTable;  // guarded by csTableLock

std::mutex csHooksLock;
std::function<void(uint64_t, const std::string&, const std::string&)> csPublisher;
std::function<uint64_t()> csOwnUid;
int csRegistration = -1;

// Publications run one after another in the order of their changes: on a concurrent queue a
// "calling" could land after the "terminated" that followed it.
std::shared_ptr<zmt::dispatch::sequential_queue>& CsQueue() {
    static auto* q = new std::shared_ptr<zmt::dispatch::sequential_queue>(
        std::make_shared<zmt::dispatch::sequential_queue>("webapi::callstate"));
    return *q;
}

uint64_t CsOwnId() {
    {
        std::lock_guard<std::mutex> g(csHooksLock);
        if (csOwnUid) return csOwnUid();
    }
    return UID::myself().id();
}

void publishCallState(uint64_t uid, states_t state, details_t detail) {
    std::function<void(uint64_t, const std::string&, const std::string&)> publisher;
    {
        std::lock_guard<std::mutex> g(csHooksLock);
        publisher = csPublisher;
    }
    if (publisher) {
        publisher(uid, StateText(state), DetailText(detail));
        return;
    }
    activeApi::instance()->updateCallState(UID::FromId(uid).account_name(), StateText(state), DetailText(detail));
}

}  // namespace

std::string StateText(int32_t state) {
    switch (state) {
        case calling: return "calling";
        case established: return "established";
        case terminated: return "terminated";
        default: return "invalid";
    }
}

std::string DetailText(int32_t detail) {
    static const char* const kNames[] = {"none",          "reconnecting",         "remote_hangup",      "remote_cancel",
                                         "local_cancel",  "remote_reject",        "remote_miss",        "local_miss",
                                         "connection_timeout", "kicked_from_meeting", "no_other_participant",
                                         "remote offline", "error",               "connection_error"};
    if (detail < 0 || detail > 13) return "invalid";
    return kNames[detail];
}

Candidate mapMeetingState(int32_t meetingState, int32_t endCause, int32_t failureKind) {
    Candidate c;
    switch (meetingState) {
        case 0:
        case 1:
        case 2:
            c = {calling, none, true};
            break;
        case 3:
            c = {established, none, true};
            break;
        case 4:
            c = {terminated,
                 failureKind == 1   ? connection_timeout
                 : failureKind == 2 ? remote_offline
                 : failureKind == 3 ? connection_error
                                    : error,
                 true};
            break;
        case 5: {
            details_t d = none;
            switch (endCause) {
                case 1: d = local_cancel; break;
                case 2:
                case 5: d = remote_hangup; break;
                case 3: d = local_miss; break;
                case 7: d = remote_reject; break;
                case 8: d = remote_miss; break;
                case 9: d = kicked_from_meeting; break;
                case 10: d = no_other_participant; break;
                default: d = none; break;
            }
            c = {terminated, d, true};
            break;
        }
        default:
            break;
    }
    return c;
}

void change_uid_state(const UID& uid, int32_t meetingState, int32_t endCause, int32_t failureKind) {
    const auto [state, detail, accepted] = CallState::changeState(uid, meetingState, endCause, failureKind);
    if (!accepted) return;
    const uint64_t id = uid.id();
    zmt::dispatch::mouth(*CsQueue(), "webapi::callstate::change_uid_state").submit([id, state = state, detail = detail] {
        publishCallState(id, state, detail);
    });
}

void setup_callback(const UID& uid, ZumiMeetingTypes::meetingStateChange_t change) {
    if (uid.id() == CsOwnId() && change.newState == ZumiMeetingTypes::MEETING_ENDED) {
        std::vector<uint64_t> ids;
        {
            std::shared_lock<std::shared_mutex> g(csTableLock);
            for (const auto& [id, entry] : csTable) ids.push_back(id);
        }
        for (uint64_t id : ids) change_uid_state(UID::FromId(id), 5, change.reason, change.detail);
        std::unique_lock<std::shared_mutex> g(csTableLock);
        csTable.clear();
        return;
    }
    change_uid_state(uid, change.newState, change.reason, change.detail);
}

void install_observer() {
    const auto meeting = ZumiMeeting::Instance();
    if (!meeting) return;
    std::lock_guard<std::mutex> g(csHooksLock);
    if (csRegistration != -1) meeting->RemoveMeetingStateCallback(csRegistration);
    csRegistration = meeting->AddMeetingStateCallback(
        ZumiMeeting::StateCallback([](const UID& uid, ZumiMeetingTypes::meetingStateChange_t c) { setup_callback(uid, c); }));
}

void SetPublisherForTesting(std::function<void(uint64_t, const std::string&, const std::string&)> publisher) {
    std::lock_guard<std::mutex> g(csHooksLock);
    csPublisher = std::move(publisher);
}
void SetOwnUidForTesting(std::function<uint64_t()> own) {
    std::lock_guard<std::mutex> g(csHooksLock);
    csOwnUid = std::move(own);
}
size_t TrackedForTesting() {
    std::shared_lock<std::shared_mutex> g(csTableLock);
    return csTable.size();
}
void ClearForTesting() {
    std::unique_lock<std::shared_mutex> g(csTableLock);
    csTable.clear();
}
void DrainForTesting() {
    std::promise<void> done;
    auto f = done.get_future();
    zmt::dispatch::mouth(*CsQueue(), "webapi::callstate::drain").submit([&done] { done.set_value(); });
    f.wait();
}

}  // namespace webapi::callstate

namespace CallState {
using namespace webapi::callstate;

std::tuple<states_t, details_t, bool> changeState(const UID& uid, int32_t meetingState, int32_t endCause,
                                                  int32_t failureKind) {
    const Candidate c = mapMeetingState(meetingState, endCause, failureKind);
    // One writer at a time decides, so two changes of one user never both pass the check.
    std::unique_lock<std::shared_mutex> g(csTableLock);
    const auto found = csTable.find(uid.id());
    CsEntry entry = found != csTable.end() ? found->second : CsEntry{};
    bool published = false;
    if (!entry.active) {
        if (c.valid && c.state == calling) {
            entry = {calling, c.detail, true};
            published = true;
        }
    } else if (c.valid && c.state != entry.state && (entry.state == calling || entry.state == established)) {
        entry.state = c.state;
        entry.detail = c.detail;
        published = true;
    }
    if (published && entry.state == terminated) {
        csTable.erase(uid.id());
    } else if (entry.active) {
        csTable[uid.id()] = entry;
    }
    return {entry.state, entry.detail, published};
}

}  // namespace CallState
