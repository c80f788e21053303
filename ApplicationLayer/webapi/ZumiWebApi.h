#pragma once
// The web API's command engine: links that start a web-driven session, the query that
// fetches the page's commands, one queue that runs them one at a time through the command
// map, the events that queue more commands later, and the reset at sign-out.
#include <json/json.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class UID;

namespace webapi {

// What the active API (the service's command queue and state) offers; empty in a build
// without it, each empty entry logged once as missing.
struct ActiveApiHooks {
    std::function<void(const std::string& stateUrl, const std::string& cmdUrl, const std::string& token,
                       std::function<void(const Json::Value&)> commands, const std::string& user)>
        configure;
    std::function<void(const Json::Value& state)> publish;
    std::function<void()> stop;
    std::function<void(const std::string& user)> startLogFunnel;
    std::function<void()> stopLogFunnel;
};
ActiveApiHooks& ActiveApi();

// The launcher hand-off of a second program asking for the link; empty without it.
struct LauncherHooks {
    std::function<void(const std::string& uri)> start;  // keep the link, answer its asks
    std::function<void()> stop;
};
LauncherHooks& Launcher();

// The XMPP resource the query names (set by the program; "zumi-desktop" without it).
void SetResourceSource(std::function<std::string()> source);
// The server's time in milliseconds since 1970, 0 while unknown (set by the program from the XMPP
// session; the local clock stands in without it or while it answers 0).
void SetServerClock(std::function<uint64_t()> nowMs);

// Links.
bool accept_startup_uri(const std::string& text);
bool handle_incoming_uri(const std::string& text);
bool recover_from_crash();

// An API key goes into the query as it is: only 64 letters, digits, "-" and "_" are taken.
bool IsAcceptableApiKey(const std::string& key);

// The query of a link's commands.
std::string QuerySignature(const std::string& queryId, const std::string& serviceKey, const std::string& apiKey);
std::string EscapeResource(const std::string& resource);
Json::Value query_uri(const std::string& apiKey, const std::string& queryId, int attempts, std::string& error);

// Reports, client state and session.
void report_error(const std::string& text);
void publish_client_state(int state, const std::string& detail);
void publish_setup_wizard_panel(int panel);
void reset_session();
void clear_backup();

// The call-state watch, automatic acceptance and user-name tags.
void on_call_ended();
bool auto_accept_call(const std::string& caller);
void setUsernameTag(const std::string& user, const std::string& tag, int64_t expiry);
void clearUsernameTag(const std::string& user);
std::string getUsernameTag(const std::string& user);

// Most commands a reply may carry, and most commands queued at once.
inline constexpr size_t kMaxBatch = 256;
inline constexpr size_t kMaxQueued = 1024;

namespace impl {

void execute_commands();
void notify_startup(bool waitForGate);
// intoHandSession: the link came to a session the user signed in to by hand; the link's flags
// are set only once its commands are accepted.
void new_command(const std::string& apiKey, const std::string& queryId, int attempts, bool fromCmdline,
                 bool intoHandSession = false);
void new_activeapi_command(const Json::Value& commandArray);
Json::Value redact_for_log(const Json::Value& reply);

struct command_map {
    static void execute(const Json::Value& command);
    static std::vector<std::string> names();
};

// One pass of the event driver (the idle watch).
void event_driver_pass();
void OnCallFunction(const UID& uid, int newState, int oldState);

class json_event {
public:
    virtual ~json_event() = default;
    void execute();
    virtual void reset() = 0;
    Json::Value commands;
};
class idle_event : public json_event {
public:
    void reset() override;
    uint32_t lastActivityMs = 0;
    uint32_t timeoutSeconds = 0;
};
class endcall_event : public json_event {
public:
    void reset() override;
    bool peerRinging = false, peerConnected = false, repeat = false;
};
class callwait_abort_event : public json_event {
public:
    void reset() override {}
};
class crash_event : public json_event {
public:
    void reset() override {}
};

idle_event& IdleEvent();
endcall_event& EndCallEvent();
endcall_event& EndCallAbnormalEvent();
callwait_abort_event& CallWaitAbortEvent();
crash_event& CrashEvent();

// Tests: the millisecond clock, the meeting's user count, the own user, the message box.
void SetClockForTesting(std::function<uint32_t()> clock);
void SetMeetingCountForTesting(std::function<int()> count);
void SetOwnUidForTesting(std::function<UID()> own);
void SetErrorBoxForTesting(std::function<void(const std::string&)> box);
// Runs each command instead of the map (null restores the map).
void SetCommandRunnerForTesting(std::function<void(const Json::Value&)> runner);
size_t QueuedForTesting();
bool CrashRecovered();

}  // namespace impl
}  // namespace webapi

// Registers the engine with start-up, the parser, the sign-out and the login service.
void RegisterWebApi();
