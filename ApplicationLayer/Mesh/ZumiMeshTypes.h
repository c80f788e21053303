#pragma once
// The call states, end causes and errors of a one-to-one call, the record observers get, and
// the time limits of a call. Shared by the call peers, the mesh and whoever observes them.
#include <cstdint>

// The call peer (ZumiMeshUser) and the mesh take these names as their own members.
struct ZumiMeshCallTypes {
enum CallState_t : int32_t {
    CALL_STATE_STARTING = 0,
    CALL_STATE_CONNECTING = 1,
    CALL_STATE_ERROR = 2,
    CALL_STATE_RINGING = 3,
    CALL_STATE_ESTABLISHED = 4,
    CALL_STATE_ENDED = 5,
};

enum CallEndCause_t : int32_t {
    END_CAUSE_NONE = 0,
    END_CAUSE_LOCAL_HANGUP = 1,
    END_CAUSE_LOCAL_REJECTED = 2,
    END_CAUSE_LOCAL_MISSED = 3,
    END_CAUSE_LOCAL_CANCEL = 4,
    END_CAUSE_REMOTE_HANGUP = 5,
    END_CAUSE_REMOTE_CANCEL = 6,
    END_CAUSE_REMOTE_REJECTED = 7,
    END_CAUSE_REMOTE_MISSED = 8,
    END_CAUSE_KICKED = 9,
    // The user answered an incoming call, but its connection did not come up within the
    // connect time-out.
    END_CAUSE_CONNECT_FAILED = 10,
};

enum CallError_t : int32_t {
    ERROR_NONE = 0,
    ERROR_CONNECTION_TIMEOUT = 1,
    ERROR_USER_OFFLINE = 2,
    ERROR_QUERY_XMPP_FEATURES_FAILED = 3,
    // This side ended the call's session: the peer sent past a bound of what a call takes.
    ERROR_CALL_REFUSED = 4,
};

// What an observer is told of one transition.
struct callStateChange_t {
    CallState_t state = CALL_STATE_STARTING;
    CallState_t previousState = CALL_STATE_STARTING;
    CallEndCause_t endCause = END_CAUSE_NONE;
    CallError_t error = ERROR_NONE;
    friend bool operator==(const callStateChange_t&, const callStateChange_t&) = default;
};
};

namespace ZumiMeshCall {

const char* CallStateName(int32_t state);
const char* EndCauseName(int32_t cause);
const char* CallErrorName(int32_t error);

inline bool IsActiveCallState(int32_t state) { return state >= 1 && state <= 4; }

// Time limits, in ms of the 32-bit monotonic clock; every comparison is "more than".
constexpr uint32_t kWorkerPeriodMs = 200;
constexpr uint32_t kEchoConnectTimeoutMs = 35000;
constexpr uint32_t kAutoAcceptDelayMs = 3000;
constexpr uint32_t kRingTimeoutMs = 60000;
constexpr uint32_t kConnectTimeoutMs = 300000;
// The connect time-out in force: kConnectTimeoutMs unless the process set another (the test
// build does, so a call's whole reconnect window fits a test).
uint32_t ConnectTimeoutMs();
void SetConnectTimeoutMs(uint32_t ms);
constexpr uint32_t kErrorRetryDelayMs = 5000;
// An incoming call (which has no connect time-out) retries at most this often after errors.
constexpr int kMaxIncomingErrorRetries = 3;
// An open call request is repeated this often, and no longer than the connect time-out.
constexpr uint32_t kCallRequestRepeatMs = 5000;
constexpr uint32_t kFeatureQueryRepeatMs = 5000;

// Call-request end reasons.
constexpr int32_t kRequestWithdrawn = 1;
constexpr int32_t kRequestAnswered = 2;
constexpr int32_t kRequestRejected = 3;

// Dialing status codes.
constexpr int kDialingHungUp = 1;
constexpr int kDialingOffline = 2;
constexpr int kDialingUnable = 3;
constexpr int kDialingConnecting = 4;

// The status of a resource as the contact list keeps it.
constexpr int kStatusOffline = 0;
constexpr int kStatusAvailable = 1;
constexpr int kStatusIdle = 2;
constexpr int kStatusInACall = 4;
const char* StatusText(int status);

// XMPP error condition "service-unavailable" as the XMPP library numbers it.
constexpr int kConditionServiceUnavailable = 19;

}  // namespace ZumiMeshCall
