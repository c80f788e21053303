#pragma once
// Which calls the client is in, for the web side of the active channel: each participant's
// meeting-state changes are reduced to calling / established / terminated with a detail,
// repeated and impossible transitions are dropped, and each accepted change becomes the
// record of that user's account under "call" in the channel's state document.
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>

#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/UID/UID.h"

namespace webapi::callstate {

enum states_t : int32_t { calling = 0, established = 1, terminated = 2 };
enum details_t : int32_t {
    none = 0,
    reconnecting = 1,
    remote_hangup = 2,
    remote_cancel = 3,
    local_cancel = 4,
    remote_reject = 5,
    remote_miss = 6,
    local_miss = 7,
    connection_timeout = 8,
    kicked_from_meeting = 9,
    no_other_participant = 10,
    remote_offline = 11,
    error = 12,
    connection_error = 13,
};

std::string StateText(int32_t state);
std::string DetailText(int32_t detail);

struct Candidate {
    states_t state = terminated;
    details_t detail = none;
    bool valid = false;
};
Candidate mapMeetingState(int32_t meetingState, int32_t endCause, int32_t failureKind);

// The observer the channel registers with the meeting.
void setup_callback(const UID& uid, ZumiMeetingTypes::meetingStateChange_t change);
// Applies one change; an accepted one is published, in the order of the changes.
void change_uid_state(const UID& uid, int32_t meetingState, int32_t endCause, int32_t failureKind);
// Replaces an earlier registration with the meeting, never registering twice.
void install_observer();

// Tests: where publications go in place of the channel (account, state, detail), and the
// own user.
void SetPublisherForTesting(std::function<void(uint64_t uid, const std::string&, const std::string&)> publisher);
void SetOwnUidForTesting(std::function<uint64_t()> own);
size_t TrackedForTesting();
void ClearForTesting();
// Waits until every publication posted so far has run.
void DrainForTesting();

}  // namespace webapi::callstate

namespace CallState {
// The transition: (state, detail, accepted).
std::tuple<webapi::callstate::states_t, webapi::callstate::details_t, bool> changeState(const UID& uid, int32_t meetingState,
                                                                                        int32_t endCause, int32_t failureKind);
}
