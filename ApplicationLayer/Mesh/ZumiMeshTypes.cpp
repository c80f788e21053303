/*
 * Turns call states, end causes, errors and resource statuses into fixed texts, and holds the
 * connect time-out in force. Each lookup checks the range before it indexes its table, so an
 * unknown number gets a fallback text. The texts are string literals: they stay valid for the
 * whole run and are not the caller's to free.
 */
#include "ApplicationLayer/Mesh/ZumiMeshTypes.h"

#include <atomic>

namespace ZumiMeshCall {

namespace {
std::atomic<uint32_t> gConnectTimeoutMs{kConnectTimeoutMs};
}  // namespace

// ZumiMeshUser reads this at each check, so a change also reaches calls already waiting.
uint32_t ConnectTimeoutMs() { return gConnectTimeoutMs.load(std::memory_order_relaxed); }
void SetConnectTimeoutMs(uint32_t ms) {
    // Zero restores the default of 300000 ms.
    gConnectTimeoutMs.store(ms ? ms : kConnectTimeoutMs, std::memory_order_relaxed);
}

const char* CallStateName(int32_t state) {
    // Indexed by CallState_t, so the order must follow its values (3 gives "CALL_STATE_RINGING");
    // a new state also needs the bound below raised.
    static const char* const names[] = {"CALL_STATE_STARTING", "CALL_STATE_CONNECTING", "CALL_STATE_ERROR",
                                        "CALL_STATE_RINGING",  "CALL_STATE_ESTABLISHED", "CALL_STATE_ENDED"};
    return state >= 0 && state < 6 ? names[state] : "unknown_state";
}

const char* EndCauseName(int32_t cause) {
    static const char* const names[] = {"END_CAUSE_NONE",          "END_CAUSE_LOCAL_HANGUP",
                                        "END_CAUSE_LOCAL_REJECTED", "END_CAUSE_LOCAL_MISSED",
                                        "END_CAUSE_LOCAL_CANCEL",   "END_CAUSE_REMOTE_HANGUP",
                                        "END_CAUSE_REMOTE_CANCEL",  "END_CAUSE_REMOTE_REJECTED",
                                        "END_CAUSE_REMOTE_MISSED",  "END_CAUSE_KICKED",
                                        "END_CAUSE_CONNECT_FAILED"};
    return cause >= 0 && cause < 11 ? names[cause] : "unknown_end_cause";
}

const char* CallErrorName(int32_t error) {
    static const char* const names[] = {"ERROR_NONE", "ERROR_CONNECTION_TIMEOUT", "ERROR_USER_OFFLINE",
                                        "ERROR_QUERY_XMPP_FEATURES_FAILED", "ERROR_CALL_REFUSED"};
    return error >= 0 && error < 5 ? names[error] : "unknown_call_error";
}

const char* StatusText(int status) {
    static const char* const names[] = {"Offline", "Available", "Idle",      "Mobile",     "In a call",   "Hide",
                                        "Away",    "Busy",      "Broadcast", "App Sharing", "Unregistered"};
    if (status >= 0 && status <= 10) return names[status];
    // Takes 11 to 99; a negative status passes both checks and ends in the switch's default.
    if (status >= 0 && status < 100) return "Not defined";
    switch (status) {
        case 200: return "Invalid";
        case 201: return "Expired";
        case 202: return "Not registered";
        default: return "Not defined";
    }
}

}  // namespace ZumiMeshCall
