#include "ApplicationLayer/webapi/ZumiWebApi.h"

#include <json/writer.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <atomic>
#include <optional>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "ApplicationLayer/Config/Local/zumiConfigApi.h"
#include "ApplicationLayer/Config/zumiAppFolders.h"
#include "ApplicationLayer/Config/preLoginParameters.h"
#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/zumiBuiltInSecrets.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/Login/LoginSettingsStore.h"
#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiParser.h"
#include "ApplicationLayer/Startup/ZumiRestart.h"
#include "ApplicationLayer/Startup/ZumiSession.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/TCPAPI/ZumiApiServices.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/webapi/ZumiApiBackup.h"
#include "ApplicationLayer/webapi/ZumiQueryReply.h"
#include "ApplicationLayer/webapi/ZumiWebLinks.h"
#include "ApplicationLayer/webapi/ZumiWebApiSwitches.h"
#include "ApplicationLayer/webapi/ZumiWebSignIn.h"
#include "Platform/Json.h"
#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/json_GETer.h"
#include "Tools/Windows/ZumiMessageBox.h"
#include "Tools/Windows/ZumiOpenLink.h"
#include "Tools/Windows/zumiProcessUtils.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/zumiUILockGate.h"
#include "UIAbstraction/zumiUISettings.h"
#include "UIAbstraction/zumiUIStatics.h"

namespace webapi {
namespace {

using namespace std::chrono_literals;

// ---- process-wide state ----

std::mutex commandQueueLock;
std::deque<Json::Value> commandQueue;  // guarded by commandQueueLock
bool executing = false;                // guarded by commandQueueLock
bool closeGateWhenDrained = false;     // guarded by commandQueueLock
std::atomic<bool> eventDriverRunning{false};
// Which session's event driver may run: a chain from an ended session has its next pass already
// posted, and would otherwise run beside the next session's chain.
std::atomic<uint64_t> eventDriverSession{0};
std::atomic<bool> exitMark{false};
std::atomic<bool> crashRecovered{false};

std::mutex stateLock;  // the texts below
std::string lastLinkText;
UriRecord lastLink;
std::string apiKeyStored, webUserName, cachedResource;
std::function<std::string()> resourceSource;

std::mutex eventsLock;  // replacing the event objects
// The event driver's pass runs on a shared queue's worker, which may still be in one while the
// process exits: the event objects' holders are never destroyed, so such a pass reads live
// memory rather than objects the exit handlers freed. (Slot tells two holders of one type apart.)
template <class T, int Slot = 0>
T& NeverFreed() {
    static T* const object = new T();
    return *object;
}
std::unique_ptr<impl::idle_event>& idleEvent = NeverFreed<std::unique_ptr<impl::idle_event>>();
std::unique_ptr<impl::endcall_event>& endCallEvent = NeverFreed<std::unique_ptr<impl::endcall_event>>();
std::unique_ptr<impl::endcall_event>& endCallAbnormalEvent = NeverFreed<std::unique_ptr<impl::endcall_event>, 1>();
std::unique_ptr<impl::callwait_abort_event>& callWaitAbortEvent =
    NeverFreed<std::unique_ptr<impl::callwait_abort_event>>();
std::unique_ptr<impl::crash_event>& crashEvent = NeverFreed<std::unique_ptr<impl::crash_event>>();
std::atomic<int> callObserverId{0};

std::mutex tagsLock;
struct Tag {
    std::string tag;
    int64_t expiry = 0;
};
std::map<std::string, Tag> usernameTags;
// The server's time in milliseconds (0 while it is not known): tag expiries come from the server,
// so a client clock that runs wrong must not keep a tag alive or end it early.
std::function<uint64_t()> serverClock;

std::mutex testLock;
std::function<uint32_t()> clockOverride;
std::function<int()> meetingCountOverride;
std::function<UID()> ownUidOverride;
std::function<void(const std::string&)> errorBoxOverride;

// The "Web API Error" box on screen, if one is: at most one at a time.
std::mutex errorBoxLock;
bool errorBoxOpen = false;
bool errorBoxRestart = false;
int errorBoxJoined = 0;
std::function<void(const Json::Value&)> runnerOverride;

uint32_t NowMs() {
    {
        std::lock_guard<std::mutex> g(testLock);
        if (clockOverride) return clockOverride();
    }
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

int MeetingUserCount() {
    {
        std::lock_guard<std::mutex> g(testLock);
        if (meetingCountOverride) return meetingCountOverride();
    }
    const auto meeting = ZumiMeeting::Instance();
    if (!meeting) return 0;
    const auto counts = meeting->GetMeetingUserCounts();
    return counts.running + counts.connecting + counts.calling + counts.ended;
}

UID OwnUid() {
    {
        std::lock_guard<std::mutex> g(testLock);
        if (ownUidOverride) return ownUidOverride();
    }
    return UID::myself();
}

void EnsureEvents() {
    std::lock_guard<std::mutex> g(eventsLock);
    if (idleEvent) return;
    idleEvent = std::make_unique<impl::idle_event>();
    idleEvent->lastActivityMs = NowMs();
    endCallEvent = std::make_unique<impl::endcall_event>();
    endCallAbnormalEvent = std::make_unique<impl::endcall_event>();
    callWaitAbortEvent = std::make_unique<impl::callwait_abort_event>();
    crashEvent = std::make_unique<impl::crash_event>();
}

void PostOnQueue1(const std::string& name, std::function<void()> work) {
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), name).submit(std::move(work));
}

// Waits for `event` without a time limit; a quitting client ends the wait.
bool WaitUnlessQuitting(zplat::ManualResetEvent& event) {
    while (!event.WaitFor(200ms))
        if (gApplicationQuitting) return false;
    return true;
}

std::string LowerText(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "*" stands for any run of characters; everything else for itself, letter case ignored.
bool StarMatch(const std::string& pattern, const std::string& text) {
    const std::string p = LowerText(pattern), t = LowerText(text);
    size_t pi = 0, ti = 0, star = std::string::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ti;
        } else if (pi < p.size() && p[pi] == t[ti]) {
            ++pi;
            ++ti;
        } else if (star != std::string::npos) {
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

// The host the server's pre-login "apiServer" names; empty until it does.
std::string deliveredApiHost;  // guarded by stateLock

std::string ApiHost() {
    const std::string given = ZumiCommandLine().apiServer;
    if (!given.empty()) return given;
    {
        std::lock_guard<std::mutex> g(stateLock);
        if (!deliveredApiHost.empty()) return deliveredApiHost;
    }
    return zumi::constants::kBuiltInWebServiceHost;
}

void SetDeliveredApiHost(const Json::Value& value) {
    if (!value.isString()) return;
    std::lock_guard<std::mutex> g(stateLock);
    deliveredApiHost = value.asString();
}

std::string Resource() {
    std::lock_guard<std::mutex> g(stateLock);
    if (cachedResource.empty()) cachedResource = EscapeResource(resourceSource ? resourceSource() : "zumi-desktop");
    return cachedResource;
}

std::string SignedInAccountName();

void SetLinkFlags() {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    rs.linkSession = true;
    rs.linkHandOff = true;
    rs.webSession = true;
    rs.disableAccountOperations = true;
}

// The user signed in by hand and a link came to that session: the session is the user's, and
// no failure of a link or of its commands may end it (a restart has no sign-in to restore
// and would quit, hanging up a call). Cleared with the session.
std::atomic<bool> handSession{false};

bool SignedInByHand() {
    return !ZumiRuntimeSettings::Instance().linkHandOff && !SignedInAccountName().empty();
}

// "is_installed": the page's way back, opened only as a web page.
void OpenRedirect(const UriRecord& record) {
    const auto redirect = record.parameters.find("redirect");
    if (redirect != record.parameters.end()) OpenLink(redirect->second);
    ZumiHookPresent(false, "webapi::defocus_foreground_window");
}

std::string Styled(const Json::Value& value) { return value.toStyledString(); }

// ---- argument reading (the command map's convention) ----

const Json::Value& ArgMember(const Json::Value& args, const char* name) {
    static const Json::Value kNull;
    if (args.isNull()) return kNull;
    return args[name];  // a value that is no object throws the library's type error here
}
bool ArgHas(const Json::Value& args, const char* name) { return !args.isNull() && args.isMember(name); }
std::string ArgText(const Json::Value& args, const char* name, const std::string& d = {}) {
    return ArgHas(args, name) ? ArgMember(args, name).asString() : d;
}
bool ArgBool(const Json::Value& args, const char* name, bool d) {
    return ArgHas(args, name) ? ArgMember(args, name).asBool() : d;
}
int ArgInt(const Json::Value& args, const char* name, int d) { return ArgHas(args, name) ? ArgMember(args, name).asInt() : d; }
Json::Value ArgAny(const Json::Value& args, const char* name) {
    return ArgHas(args, name) ? ArgMember(args, name) : Json::Value();
}

// ---- session commands ----

struct CredentialsRecord {
    std::string apiKey, userName, password, token, serial;
};

void ApplyRecord(const CredentialsRecord& record) {
    {
        std::lock_guard<std::mutex> g(stateLock);
        apiKeyStored = record.apiKey;
        webUserName = record.userName;
    }
    LoginSettingsStore::Write(LoginSettingsStore::Key::AuthToken, "");
    LoginSettingsStore::Write(LoginSettingsStore::Key::AuthSeries, "");
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    rs.userName = record.userName;
    rs.SetWebApiPassword(record.password);
    rs.loginToken = record.token;
    rs.loginTokenSeries = record.serial;
}

std::string SignedInAccountName() {
    const UID own = OwnUid();
    return own.IsNull() ? std::string() : ZumiRuntimeSettings::Instance().signedInAccount.get();
}

void SetUser(const Json::Value& args) {
    const std::string userName = ArgText(args, "username"), password = ArgText(args, "password"),
                      apiKey = ArgText(args, "_apikey"), newUri = ArgText(args, "_newuri"), token = ArgText(args, "token"),
                      serial = ArgText(args, "serial");
    const bool saveOld = ArgBool(args, "saveoldcreds", true);
    const bool fromCmdline = ArgBool(args, "_from_cmdline", false);
    if (userName.empty() || apiKey.empty() || newUri.empty()) {
        report_error("Invalid login arguments");
        return;
    }
    // Behind the PIN lock no link signs in to any account (this one's or another).
    if (!fromCmdline && !zumiUI::LockGateAllows("a sign-in from a link")) return;
    const CredentialsRecord record{apiKey, userName, password, token, serial};
    if (fromCmdline) {
        ApplyRecord(record);
        return;
    }
    std::string stored;
    {
        std::lock_guard<std::mutex> g(stateLock);
        stored = apiKeyStored;
    }
    const std::string account = SignedInAccountName();
    if (stored == apiKey && account == userName) {
        ApplyRecord(record);
        return;
    }
    if (stored.empty() && !account.empty() && saveOld) {
        ZumiConfigApi& api = ZumiConfigApi::Instance();
        api.SetRestoredUsername(account);
        const ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
        const std::string t = rs.loginToken.get(), s = rs.loginTokenSeries.get();
        if (!t.empty() && !s.empty()) {
            api.SetRestoredAuthToken(t);
            api.SetRestoredAuthSeries(s);
        } else if (LoginSettingsStore::ReadStaySignedIn()) {
            api.SetRestoredAuthToken(LoginSettingsStore::Read(LoginSettingsStore::Key::AuthToken));
            api.SetRestoredAuthSeries(LoginSettingsStore::Read(LoginSettingsStore::Key::AuthSeries));
        } else {
            // This sign-in kept no pair: one left from an earlier save is another sign-in's, and
            // the restart would offer it under this account's name.
            api.SetRestoredAuthToken("");
            api.SetRestoredAuthSeries("");
        }
    }
    const auto login = LoginService::Instance();
    if (!login) {
        ApplyRecord(record);
        return;
    }
    const std::string link = "zumi:" + apiKey + "?q=" + newUri;
    const bool applied = login->UriSetupLogin([link] { handle_incoming_uri(link); }, [record] { ApplyRecord(record); });
    if (!applied) ApplyRecord(record);
}

void Exit(const Json::Value& args) {
    const bool restore = ArgBool(args, "restorecreds", true);
    if (ZumiNetworkManager::IsLoggingOut() || gApplicationQuitting || exitMark.exchange(true)) return;
    if (restore) {
        RestartRestoringLastLogin();
    } else if (ZumiHookPresent(static_cast<bool>(ZumiHooks().exitApplication), "zumiUI::ExitApplication")) {
        ZumiHooks().exitApplication();
    } else {
        zumiQuitApp();
    }
}

void OpenUri(const Json::Value& args) {
    const std::string uri = ArgText(args, "uri");
    (void)ArgBool(args, "exit_and_open", false);
    // Text from the page never starts a program or opens a file: web pages only.
    OpenLink(uri);
}

void PublishState(const Json::Value& state) {
    const auto publish = ActiveApi().publish;
    if (ZumiHookPresent(static_cast<bool>(publish), "activeApi state")) publish(state);
}

void ActiveApiCommand(const Json::Value& args) {
    const std::string stateUrl = ArgText(args, "state_url"), cmdUrl = ArgText(args, "cmd_url"), token = ArgText(args, "token");
    if (stateUrl.empty() || cmdUrl.empty() || token.empty()) return;
    const auto configure = ActiveApi().configure;
    if (!ZumiHookPresent(static_cast<bool>(configure), "activeApi::configure")) return;
    std::string user;
    {
        std::lock_guard<std::mutex> g(stateLock);
        user = webUserName;
    }
    configure(stateUrl, cmdUrl, token, impl::new_activeapi_command, user);
}

void SetTag(const Json::Value& args) {
    Json::Value state;
    state["tag"] = ArgText(args, "tag");
    PublishState(state);
}

void Checkpoint(const Json::Value& args) {
    Json::Value state;
    state["checkpoint"] = ArgText(args, "label");
    PublishState(state);
}

void SetLogFunnel(const Json::Value& args) {
    const bool enabled = ArgBool(args, "enabled", true);
    const ActiveApiHooks hooks = ActiveApi();
    if (!enabled) {
        if (ZumiHookPresent(static_cast<bool>(hooks.stopLogFunnel), "StopLogFunnel")) hooks.stopLogFunnel();
        return;
    }
    std::string user;
    {
        std::lock_guard<std::mutex> g(stateLock);
        user = webUserName;
    }
    if (user.empty()) user = ZumiRuntimeSettings::Instance().signedInAccount.get();
    if (ZumiHookPresent(static_cast<bool>(hooks.startLogFunnel), "StartLogFunnel")) hooks.startLogFunnel(user);
}

void ApiBindAll(const Json::Value&) {
    // Other machines never reach the local API: it serves this user's programs only.
    static std::once_flag logged;
    std::call_once(logged, [] {
        zumiLog("api_bind_all: the local TCP API stays on 127.0.0.1; other machines are not let in", 1);
    });
}

void Wait(const Json::Value& args) {
    int delay = ArgInt(args, "delay", 0);
    // Never a negative or an endless pause: the queue behind it must go on.
    delay = std::clamp(delay, 0, 300);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(delay);
    while (std::chrono::steady_clock::now() < end && !gApplicationQuitting)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(100ms, end - std::chrono::steady_clock::now()));
}

// ---- event commands ----

void RegisterCallObserver() {
    const auto meeting = ZumiMeeting::Instance();
    if (!meeting) {
        zumiLog("web API: no meeting service, the end of a call is not watched", 1);
        return;
    }
    const int old = callObserverId.exchange(0);
    if (old) meeting->RemoveMeetingStateCallback(old);
    callObserverId = meeting->AddMeetingStateCallback(ZumiMeeting::StateCallback(
        [](const UID& uid, ZumiMeetingTypes::meetingStateChange_t change) {
            impl::OnCallFunction(uid, change.newState, change.oldState);
        }));
}

void OnIdle(const Json::Value& args) {
    const int timeout = ArgInt(args, "timeout", 0);
    const Json::Value commands = ArgAny(args, "commands");
    ZUMI_ASSERT(commands.isArray() && "cmdarray.isArray()");
    impl::idle_event& idle = impl::IdleEvent();
    if (timeout <= 0 || commands.isNull()) {  // a negative time-out turns it off too
        idle.timeoutSeconds = 0;
        return;
    }
    idle.lastActivityMs = NowMs();
    idle.timeoutSeconds = static_cast<uint32_t>(timeout);
    idle.commands = commands;
}

void OnEndCall(const Json::Value& args, bool abnormal) {
    const Json::Value commands = ArgAny(args, "commands");
    const bool repeat = ArgBool(args, "repeat", false);
    ZUMI_ASSERT(commands.isArray() && "cmdarray.isArray()");
    RegisterCallObserver();
    impl::endcall_event& target = abnormal ? impl::EndCallAbnormalEvent() : impl::EndCallEvent();
    target.commands = commands;
    target.repeat = repeat;
    impl::EndCallEvent().peerRinging = false;
    impl::EndCallEvent().peerConnected = false;
}

void OnCrash(const Json::Value& args) {
    const Json::Value commands = ArgAny(args, "commands");
    const bool replay = ArgBool(args, "replay", false);
    APIBackup& backup = APIBackup::Instance();
    if (replay) {
        SetBackupSaving(true);
        backup.Save();
    } else if (!commands.isNull()) {
        backup.Clear();
        for (const Json::Value& c : commands) {
            backup.Add(c);
            const bool was = BackupSaving();
            SetBackupSaving(true);
            backup.Save();
            SetBackupSaving(was);
        }
    }
    impl::CrashEvent().commands = commands;
}

void ShowCallWait(const Json::Value& args) { impl::CallWaitAbortEvent().commands = ArgAny(args, "onAbort"); }

// ---- call, meeting and chat commands: each acts as the user would, reporting nothing back ----

uint64_t ArgUInt64(const Json::Value& args, const char* name, uint64_t d) {
    return ArgHas(args, name) ? ArgMember(args, name).asUInt64() : d;
}

void CallCommand(const Json::Value& args) {
    const std::string user = ArgText(args, "username");
    (void)ArgUInt64(args, "timeout", 0);  // taken for no action; only its conversion can stop the command
    const std::string tag = ArgText(args, "tag");
    if (user.empty()) {
        report_error("Invalid call arguments");
        return;
    }
    const ZumiApiServices services = ZumiApiServices::Get();
    // A phone number is dialled out of the current conference, all of the rest of the text: the
    // local API's target list would split it at "&" and call whatever account follows.
    if (user.rfind("tel:", 0) == 0) {
        if (services.dialOut) services.dialOut(user.substr(4));
        return;
    }
    // A patient called through the clinic's dashboard is called once the dashboard lists them:
    // ten looks, a second apart.
    std::optional<bool> listed = services.clinicUserInDashboard ? services.clinicUserInDashboard(user) : std::nullopt;
    if (listed) {
        bool present = *listed;
        for (int attempt = 1; !present && attempt < 10 && !gApplicationQuitting; ++attempt) {
            std::this_thread::sleep_for(1000ms);
            // A dashboard switched off meanwhile no longer holds the call back.
            present = services.clinicUserInDashboard(user).value_or(true);
        }
        if (!present) {
            zumiLog((ZumiFormat("webapi - Clinic call to %1% failed as user never appeared in dashboard") % user).str(), 1);
            return;
        }
    }
    setUsernameTag(user, tag, 0);
    auto* custom = new CallQualityCommands::SetCustomCallUUID;
    custom->account = user;
    custom->uuid = tag;
    CallQuality::Queue(custom);
    if (services.callUser) services.callUser(user);
}

void HangupCommand(const Json::Value&) {
    if (const auto meeting = ZumiMeeting::Instance()) meeting->LeaveMeeting();
}

void JoinMeetingCommand(const Json::Value& args) {
    const std::string meetingId = ArgText(args, "meetingId"), displayName = ArgText(args, "displayName"),
                      overrideUrl = ArgText(args, "overrideUrl");
    const bool hideJoinInfo = ArgBool(args, "hideJoinInfo", false);
    const std::string modeText = ArgText(args, "meetingMode");
    const int mode = modeText == "remoteObserver" ? 2 : modeText == "localUser" ? 1 : modeText == "screenshareOnly" ? 3 : 0;
    if (meetingId.empty()) return;
    const auto meeting = ZumiMeeting::Instance();
    if (!meeting) return;
    if (!overrideUrl.empty() || hideJoinInfo) meeting->SetJoinOptions(meetingId, overrideUrl, hideJoinInfo);
    meeting->JoinMeetingById(meetingId, mode);
    if (ArgHas(args, "displayName"))
        if (const auto conference = ZumiJitsiMeetService::Instance()) conference->SetMyDisplayName(displayName);
}

void ChatCommand(const Json::Value& args) {
    const std::string user = ArgText(args, "username");
    if (user.empty()) return;
    if (const auto open = ZumiApiServices::Get().openChat) open(user);
}

void SendSystemMsgCommand(const Json::Value& args) {
    const std::string user = ArgText(args, "username"), message = ArgText(args, "message"), tag = ArgText(args, "tag");
    const bool priority = ArgBool(args, "priority", false);
    const uint64_t interval = ArgHas(args, "priority_interval") ? ArgMember(args, "priority_interval").asUInt() : 60;
    const uint64_t tagTimeout = ArgUInt64(args, "tag_timeout", 0);
    if (user.empty()) return;
    if (!tag.empty()) setUsernameTag(user, tag, static_cast<int64_t>(std::min<uint64_t>(tagTimeout, INT64_MAX)));
    const auto send = ZumiApiServices::Get().sendSystemMessage;
    if (!send) {
        zumiLog("webapi sendSystemMsg: no chat service to send it to " + user, 1);
        return;
    }
    send(user, message, priority, static_cast<int32_t>(std::min<uint64_t>(interval, INT32_MAX)), tagTimeout);
}

void SetPresenceCommand(const Json::Value& args) {
    const std::string status = ArgText(args, "status");
    const int code = status == "busy" ? 7 : status == "invisible" ? 5 : 1;
    if (const auto set = ZumiApiServices::Get().setStatus) set(code);
}

void StartScreenShareCommand(const Json::Value& args) {
    const std::string window = ArgText(args, "window");
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "webApiCommand startScreenShare").submit([window] {
        const ZumiApiServices services = ZumiApiServices::Get();
        if (window == "_desktop_") {
            if (services.startDesktopShare) services.startDesktopShare();
            return;
        }
        const char* text = window.c_str();
        char* end = nullptr;
        errno = 0;
        const unsigned long long handle = std::strtoull(text, &end, 16);
        // strtoull also takes a sign, which no handle has.
        const bool signedText = window.find_first_of("+-") != std::string::npos &&
                                window.find_first_of("+-") < static_cast<size_t>(end - text);
        if (end == text || errno == ERANGE || signedText) {
            zumiLog(" webApiCommand startScreenShare string is not a valid hex value", 0);
            return;
        }
        if (services.shareWindow) services.shareWindow(handle);
    });
}

void ShowAVSetupCommand(const Json::Value& args) {
    const bool wizard = ArgBool(args, "wizard", true);
    const ZumiApiServices services = ZumiApiServices::Get();
    // The sign-in's own set-up is on the screen: a second window over it would leave the user
    // two to close before the sign-in goes on.
    if (services.signInShowsAvSetup && services.signInShowsAvSetup()) {
        zumiLog("webapi showAVSetup ignored since AVSetupShown", 1);
        return;
    }
    const auto& open = wizard ? services.openAvSetup : services.openAvSettings;
    if (!open) {
        zumiLog("webapi showAVSetup called before ZumiCameraSelectionService ready", 0);
        return;
    }
    zumiLog(wizard ? "webapi showAVSetup starting with wizard option" : "webapi showAVSetup starting ", 2);
    open();
    // The page's next commands follow the user's set-up: they run once the window is closed.
    if (services.waitAvSetupClosed && !services.waitAvSetupClosed(wizard))
        zumiLog("webapi showAVSetup: the set-up window is not waited for any longer", 1);
}

void ShowLocalVideoCommand(const Json::Value&) {
    const ZumiApiServices services = ZumiApiServices::Get();
    ZumiApiServices::WindowPlacement front;
    front.show = 1;
    const std::string own = ZumiRuntimeSettings::Instance().userName.get();
    if (services.placeVideoWindows && !own.empty()) services.placeVideoWindows(own, front);
}

// Off: the statistics window opens by no road (shortcut, menu, local API) until switched on.
void SetStatisticsWindow(const Json::Value& args) { zumiUI::SetStatisticsWindowEnabled(ArgBool(args, "enabled", true)); }

// The clinic parses the text again (and logs what it cannot parse).
void SetClinicInfo(const Json::Value& args) {
    if (!ArgHas(args, "meta")) return;
    Json::StreamWriterBuilder writer;
    const std::string text = Json::writeString(writer, args["meta"]);
    if (const auto set = ZumiApiServices::Get().setVisitMetaData)
        set(text);
    else
        ZumiHookPresent(false, "web command setClinicInfo");
}

// ---- the map ----

struct Map {
    std::vector<std::pair<std::string, Handler>> entries;
    std::map<std::string, Handler> byName;
    Map() {
        const char* const kNames[] = {"setUser",
                                      "call",
                                      "hangup",
                                      "exit",
                                      "callAutoAccept",
                                      "openUri",
                                      "setVideoWindow",
                                      "setChatWindow",
                                      "setLocalVideo",
                                      "setMergeVideoWindows",
                                      "setContactSecurity",
                                      "set1To1ChatSecurity",
                                      "setAddressBook",
                                      "setAddButton",
                                      "setCallButton",
                                      "setChatButton",
                                      "setStatisticsWindow",
                                      "setFirstTutorial",
                                      "setFirstAVSetup",
                                      "setOutlookImport",
                                      "setCallSurvey",
                                      "setPhoneBridge",
                                      "setHistory",
                                      "setUserSettings",
                                      "setVideoLogo",
                                      "setScreenShare",
                                      "setChat",
                                      "setAudio",
                                      "setRecording",
                                      "setManualRecording",
                                      "setTag",
                                      "setPresence",
                                      "setPresenceSettings",
                                      "setLogFunnel",
                                      "showAVSetup",
                                      "showCallWait",
                                      "showLocalVideo",
                                      "startScreenShare",
                                      "chat",
                                      "sendSystemMsg",
                                      "setAutoLaunch",
                                      "putBackground",
                                      "setPTZ",
                                      "tileWindows",
                                      "setNetworkConditionsWarning",
                                      "audioRecorder",
                                      "useMediaRelay",
                                      "setRTCStats",
                                      "notify_startup",
                                      "wait",
                                      "checkpoint",
                                      "onIdle",
                                      "onEndCall",
                                      "onEndCallAbnormal",
                                      "onCrash",
                                      "api_bind_all",
                                      "activeapi",
                                      "joinMeeting",
                                      "fullScreenVideo",
                                      "setFileTransferRestrictions",
                                      "setClinicInfo",
                                      "videoSnapshot",
                                      "notifications",
                                      "confirmationDialogs"};
        std::map<std::string, Handler> built = {
            {"setUser", SetUser},
            {"exit", Exit},
            {"openUri", OpenUri},
            {"notify_startup", [](const Json::Value&) { impl::notify_startup(true); }},
            {"activeapi", ActiveApiCommand},
            {"setTag", SetTag},
            {"checkpoint", Checkpoint},
            {"setLogFunnel", SetLogFunnel},
            {"api_bind_all", ApiBindAll},
            {"wait", Wait},
            {"onIdle", OnIdle},
            {"onEndCall", [](const Json::Value& a) { OnEndCall(a, false); }},
            {"onEndCallAbnormal", [](const Json::Value& a) { OnEndCall(a, true); }},
            {"onCrash", OnCrash},
            {"showCallWait", ShowCallWait},
            {"call", CallCommand},
            {"hangup", HangupCommand},
            {"joinMeeting", JoinMeetingCommand},
            {"chat", ChatCommand},
            {"sendSystemMsg", SendSystemMsgCommand},
            {"setPresence", SetPresenceCommand},
            {"startScreenShare", StartScreenShareCommand},
            {"showAVSetup", ShowAVSetupCommand},
            {"showLocalVideo", ShowLocalVideoCommand},
            {"setStatisticsWindow", SetStatisticsWindow},
            {"setClinicInfo", SetClinicInfo},
        };
        AddSwitchCommands(built);
        for (const char* name : kNames) {
            const auto found = built.find(name);
            Handler handler = found != built.end()
                                  ? found->second
                                  : Handler([n = std::string(name)](const Json::Value&) {
                                        ZumiHookPresent(false, "web command " + n);
                                    });
            entries.emplace_back(name, handler);
            byName.emplace(name, handler);
        }
    }
};

const Map& TheMap() {
    static const Map* map = new Map;  // read by executors until the process ends
    return *map;
}
// Filled among the static initialisers, before the program's main runs.
[[maybe_unused]] const Map& gMapAtStart = TheMap();

// Takes the batch whole or not at all.
bool RoomFor(size_t more) { return commandQueue.size() + more <= kMaxQueued; }

}  // namespace

// ---- hooks ----

ActiveApiHooks& ActiveApi() {
    static ActiveApiHooks* hooks = new ActiveApiHooks;
    return *hooks;
}
LauncherHooks& Launcher() {
    static LauncherHooks* hooks = new LauncherHooks;
    return *hooks;
}
void SetResourceSource(std::function<std::string()> source) {
    std::lock_guard<std::mutex> g(stateLock);
    resourceSource = std::move(source);
}
void SetServerClock(std::function<uint64_t()> nowMs) {
    std::lock_guard<std::mutex> g(tagsLock);
    serverClock = std::move(nowMs);
}

// ---- links ----

// What a link the client cannot read says, as a refused one says why.
constexpr char kUnreadableLink[] = "Error in retrieving API URI. The link cannot be read.";

bool IsAcceptableApiKey(const std::string& key) {
    return key.size() == 64 && std::all_of(key.begin(), key.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
           });
}

namespace {
// A page that finds the client hung asks for a fresh one: every other client started from
// this installation's program ends first, and the pause lets the ended one give up its
// instance lock and its local API port before this start looks for them. Any page can open
// such a link, so a running client that still greets on its local API port is not hung and
// is left alone (it may be in a call); the link then goes to it like any other. A build that
// cannot ask ends nothing.
void KillStaleClients() {
    const auto answers = ZumiHooks().firstInstanceAnswers;
    if (!ZumiHookPresent(static_cast<bool>(answers), "FirstInstanceAnswers")) return;
    if (answers(ZumiSavedApiPort())) {
        zumiLog("accept_startup_uri: the running client answers; it is not ended", 1);
        return;
    }
    const std::string program = GetProgramFolder() + "/zumi";
    if (!zmt::kill_process(program)) return;
    zumiLog("accept_startup_uri: stale clients of " + program + " ended", 2);
    std::this_thread::sleep_for(2000ms);
}
}  // namespace

bool accept_startup_uri(const std::string& text) {
    if (crashRecovered) return true;
    const UriRecord record = parse_uri(text, "zumi");
    if (record.parseError || record.path.empty()) {
        zumiLog("Error parsing URI: " + LinkForLog(text), 0);
        report_error(kUnreadableLink);
        return false;
    }
    if (record.path == "is_installed") {
        OpenRedirect(record);
        return false;
    }
    if (!record.parameters.empty()) {
        {
            std::lock_guard<std::mutex> g(stateLock);
            lastLink = record;
            lastLinkText = text;
        }
        const auto debug = record.parameters.find("debug");
        if (debug != record.parameters.end() && debug->second == "killstale") KillStaleClients();
        return true;
    }
    ZumiSetPendingCommandText(record.path);
    return true;
}

bool handle_incoming_uri(const std::string& text) {
    UriRecord record;
    bool fromCmdline = false;
    {
        std::lock_guard<std::mutex> g(stateLock);
        if (!lastLinkText.empty() && text == lastLinkText) {
            record = lastLink;
            fromCmdline = true;
        }
    }
    if (!fromCmdline) record = parse_uri(text, "zumi");
    if (record.parseError) {
        zumiLog("webapi::handle_incoming_uri parseError true, cannot proceed", 0);
        report_error(kUnreadableLink);
        return false;
    }
    if (record.path == "is_installed") {
        OpenRedirect(record);
        return true;
    }
    if (!record.path.empty() && record.parameters.empty() && ZumiRuntimeSettings::Instance().enableTcpApi) {
        ZumiSetPendingCommandText(record.path);
        return true;
    }
    const std::string apiKey = record.path;
    const auto q = record.parameters.find("q");
    // The key goes into the query unencoded: anything but the key's own characters could
    // add parameters of its own.
    if (q == record.parameters.end() || q->second.empty() || !IsAcceptableApiKey(apiKey)) {
        zumiLog("webapi::handle_incoming_uri error: " + LinkForLog(text), 0);
        report_error(kUnreadableLink);
        return false;
    }
    const std::string queryId = q->second;
    // Into a session signed in by hand, the link's flags come with its accepted commands:
    // a link that fails leaves the session as it was.
    const bool byHand = SignedInByHand();
    if (byHand)
        handSession = true;
    else
        SetLinkFlags();
    const auto start = Launcher().start;
    if (start) start(text);
    PostOnQueue1("webapi::handle_incoming_uri", [apiKey, queryId, fromCmdline, byHand] {
        impl::new_command(apiKey, queryId, 5, fromCmdline, byHand);
    });
    return true;
}

bool recover_from_crash() {
    if (!loadBackup()) return false;
    APIBackup& backup = APIBackup::Instance();
    const std::deque<Json::Value> saved = backup.Commands();
    backup.Clear();
    backup.Save();
    {
        std::lock_guard<std::mutex> g(commandQueueLock);
        commandQueue.clear();
        for (const Json::Value& c : saved) {
            commandQueue.push_back(c);
            backup.Add(c);
        }
    }
    SetLinkFlags();
    crashRecovered = true;
    zumiLog((ZumiFormat("webapi::recover_from_crash: %1% saved commands queued again") % saved.size()).str(), 2);
    PostOnQueue1("webapi::recover_from_crash", impl::execute_commands);
    return true;
}

// ---- the query ----

std::string QuerySignature(const std::string& queryId, const std::string& serviceKey, const std::string& apiKey) {
    const std::string input = queryId + serviceKey + apiKey;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha512(), nullptr);
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

std::string EscapeResource(const std::string& resource) {
    std::string out;
    for (char c : resource) {
        if (c == '+')
            out += "%2B";
        else if (c == '/')
            out += "%2F";
        else
            out += c;
    }
    return out;
}

Json::Value query_uri(const std::string& apiKey, const std::string& queryId, int attempts, std::string& error) {
    const std::string signature =
        QuerySignature(queryId, BuiltInSecrets::Get(BuiltInSecrets::Secret::WebServiceKey), apiKey);
    const std::string url =
        "https://" + ApiHost() + "/uri/get?a=" + apiKey + "&q=" + signature + "&r=" + Resource();
    Json::Value reply;
    for (int i = 0; i < attempts; ++i) {
        zumiLog((ZumiFormat("webapi::query_uri attempt %1%") % i).str(), 2);
        zmt::URL_json_GETer getter;
        getter.label = "webapi::impl::query_uri";
        ZumiWebSignIn::PrepareGetter(getter);
        const bool ok = getter.Run(url) && getter.parse_error.empty();
        if (!ok) {
            error = (ZumiFormat("response code: %1% error msg: %2%") % getter.http_status %
                     (getter.parse_error.empty() ? getter.error.message() : getter.parse_error))
                        .str();
            zumiLog("webapi::query_uri failed. " + error + " " + getter.body.str(), 0);
            continue;
        }
        reply = getter.json_value;
        zumiLog("webapi::query_uri json " + Styled(impl::redact_for_log(reply)), 2);
        break;
    }
    zumiLog("webapi::query_uri attempts complete ", 2);
    return reply;
}

// ---- reports and state ----

void report_error(const std::string& text) {
    publish_client_state(5, text);
    std::function<void(const std::string&)> box;
    {
        std::lock_guard<std::mutex> g(testLock);
        box = errorBoxOverride;
    }
    zumiLog("webapi::report_error: " + text, 0);
    // The restart of a link-driven session follows the box; a session of the user's own goes on.
    const bool restart = ZumiRuntimeSettings::Instance().linkHandOff && !handSession;
    // One box at a time: links and web commands come from outside, as many as a page likes,
    // and each error of theirs stacked a box of its own (and a thread). While one is open the
    // later errors are in the log only; a restart any of them asked for follows the open box.
    {
        std::lock_guard<std::mutex> g(errorBoxLock);
        if (errorBoxOpen) {
            errorBoxRestart = errorBoxRestart || restart;
            ++errorBoxJoined;
            zumiLog("webapi::report_error: a \"Web API Error\" box is open; this error is not shown in another one", 1);
            return;
        }
        errorBoxOpen = true;
        errorBoxRestart = restart;
        errorBoxJoined = 0;
    }
    const auto show = [text, box] {
        if (box)
            box(text);
        else
            ShowMessageBox(text, "Web API Error", zplat::kBoxSystemModal);
        bool restartNow;
        {
            std::lock_guard<std::mutex> g(errorBoxLock);
            errorBoxOpen = false;
            restartNow = errorBoxRestart;
            if (errorBoxJoined > 0)
                zumiLog((ZumiFormat("webapi::report_error: the box closed; %1% later error(s) were logged only") %
                         errorBoxJoined)
                            .str(),
                        2);
        }
        if (restartNow) RestartRestoringLastLogin();
    };
    if (box) {
        show();
        return;
    }
    // The box waits for the user on a thread of its own: the web commands' thread goes on with
    // later links, and a quit does not wait for the box.
    std::thread(show).detach();
}

void publish_client_state(int state, const std::string& detail) {
    static const char* const kNames[] = {"unknown", "init", "login", "login_error", "ready", "error", "closed"};
    if (state < 0 || state > 6) return;
    zumiLog((ZumiFormat("webapi client state %1%") % kNames[state]).str(), 2);
    Json::Value blank;
    blank["state"] = "";
    PublishState(blank);
    Json::Value named;
    named["state"][kNames[state]] = detail;
    PublishState(named);
}

void publish_setup_wizard_panel(int panel) {
    Json::Value state;
    state["setupwizard"]["panel"] = panel == 0 ? "opened" : "closed";
    PublishState(state);
}

void clear_backup() { ZumiConfigApi::Instance().SetWebApiState(""); }

void reset_session() {
    on_call_ended();
    {
        std::lock_guard<std::mutex> g(stateLock);
        lastLinkText.clear();
        lastLink = UriRecord();
    }
    ZumiCommandLine().uriGiven = false;
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    {
        std::lock_guard<std::mutex> g(rs.listsLock);
        rs.callAutoAccept = false;
        rs.callAutoAcceptPatterns.clear();
    }
    eventDriverRunning = false;
    ++eventDriverSession;
    {
        std::lock_guard<std::mutex> g(eventsLock);
        // The old objects may still be read by a pass under way: they are kept, not freed.
        static auto& retired = NeverFreed<std::vector<std::unique_ptr<impl::json_event>>>();
        auto idle = std::make_unique<impl::idle_event>();
        idle->lastActivityMs = NowMs();
        if (idleEvent) retired.push_back(std::move(idleEvent));
        if (endCallEvent) retired.push_back(std::move(endCallEvent));
        if (endCallAbnormalEvent) retired.push_back(std::move(endCallAbnormalEvent));
        if (callWaitAbortEvent) retired.push_back(std::move(callWaitAbortEvent));
        idleEvent = std::move(idle);
        endCallEvent = std::make_unique<impl::endcall_event>();
        endCallAbnormalEvent = std::make_unique<impl::endcall_event>();
        callWaitAbortEvent = std::make_unique<impl::callwait_abort_event>();
        if (!crashEvent) crashEvent = std::make_unique<impl::crash_event>();
    }
    crashRecovered = false;
    handSession = false;
    rs.linkSession = false;
    const ActiveApiHooks api = ActiveApi();
    if (api.stop) api.stop();
    {
        std::lock_guard<std::mutex> g(commandQueueLock);
        commandQueue.clear();
        if (executing) {
            closeGateWhenDrained = true;
            ZumiWebCommandGate().Set();
        } else {
            ZumiWebCommandGate().Reset();
        }
    }
    if (api.stopLogFunnel) api.stopLogFunnel();
    {
        std::lock_guard<std::mutex> g(tagsLock);
        usernameTags.clear();
    }
    {
        std::lock_guard<std::mutex> g(stateLock);
        apiKeyStored.clear();
        cachedResource.clear();
    }
    const auto stop = Launcher().stop;
    if (stop) stop();
}

// ---- call-state watch, acceptance, tags ----

void on_call_ended() {
    impl::endcall_event& normal = impl::EndCallEvent();
    impl::endcall_event& abnormal = impl::EndCallAbnormalEvent();
    if (normal.peerConnected)
        normal.execute();
    else
        abnormal.execute();
    normal.reset();
    abnormal.reset();
    if (crashRecovered) impl::CrashEvent().execute();
}

bool auto_accept_call(const std::string& caller) {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    std::lock_guard<std::mutex> g(rs.listsLock);
    // A page that switches acceptance on without naming anyone accepts every caller; the calls
    // ask besides that the caller is one of the user's contacts.
    if (!rs.callAutoAccept) return false;
    if (rs.callAutoAcceptPatterns.empty()) return true;
    for (const std::string& pattern : rs.callAutoAcceptPatterns)
        if (StarMatch(pattern, caller)) return true;
    return false;
}

void setUsernameTag(const std::string& user, const std::string& tag, int64_t expiry) {
    zumiLog((ZumiFormat("setUsernameTag: %1% -> %2% Exp:%3%") % user % tag % expiry).str(), 2);
    std::lock_guard<std::mutex> g(tagsLock);
    usernameTags[user] = Tag{tag, expiry};
}

void clearUsernameTag(const std::string& user) {
    zumiLog((ZumiFormat("clearUsernameTag: %1%") % user).str(), 2);
    std::lock_guard<std::mutex> g(tagsLock);
    usernameTags.erase(user);
}

std::string getUsernameTag(const std::string& user) {
    std::lock_guard<std::mutex> g(tagsLock);
    const auto found = usernameTags.find(user);
    if (found == usernameTags.end()) return {};
    if (found->second.expiry != 0) {
        const uint64_t serverMs = serverClock ? serverClock() : 0;
        const int64_t now =
            serverMs != 0
                ? static_cast<int64_t>(serverMs / 1000)
                : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                      .count();
        if (now >= found->second.expiry) {
            usernameTags.erase(found);
            return {};
        }
    }
    return found->second.tag;
}

namespace impl {

// ---- events ----

void json_event::execute() {
    if (commands.size() == 0) return;  // null, empty or a scalar
    {
        std::lock_guard<std::mutex> g(commandQueueLock);
        // An event's list came inside one command, so no reply's bound covered it: it obeys the
        // same bounds as a batch, and one that does not fit is dropped whole.
        if (commands.size() > kMaxBatch || !RoomFor(commands.size())) {
            zumiLog((ZumiFormat("json_event::execute: %1% commands do not fit in the queue, the event's commands are dropped") %
                     commands.size())
                        .str(),
                    0);
            return;
        }
        if (commands.isArray()) {
            for (Json::ArrayIndex i = commands.size(); i-- > 0;) commandQueue.push_front(commands[i]);
        } else {
            std::vector<Json::Value> members;
            for (const auto& name : commands.getMemberNames()) {
                Json::Value one;
                one[name] = commands[name];
                members.push_back(one);
            }
            for (auto it = members.rbegin(); it != members.rend(); ++it) commandQueue.push_front(*it);
        }
    }
    PostOnQueue1("json_event::execute", execute_commands);
}

void idle_event::reset() { lastActivityMs = NowMs(); }

void endcall_event::reset() {
    peerRinging = false;
    peerConnected = false;
    if (!repeat) commands = Json::Value();
}

idle_event& IdleEvent() {
    EnsureEvents();
    std::lock_guard<std::mutex> g(eventsLock);
    return *idleEvent;
}
endcall_event& EndCallEvent() {
    EnsureEvents();
    std::lock_guard<std::mutex> g(eventsLock);
    return *endCallEvent;
}
endcall_event& EndCallAbnormalEvent() {
    EnsureEvents();
    std::lock_guard<std::mutex> g(eventsLock);
    return *endCallAbnormalEvent;
}
callwait_abort_event& CallWaitAbortEvent() {
    EnsureEvents();
    std::lock_guard<std::mutex> g(eventsLock);
    return *callWaitAbortEvent;
}
crash_event& CrashEvent() {
    EnsureEvents();
    std::lock_guard<std::mutex> g(eventsLock);
    return *crashEvent;
}

void OnCallFunction(const UID& uid, int newState, int oldState) {
    zumiLog((ZumiFormat("OnCallFunction( newstate = %1%, oldstate = %2%)") % newState % oldState).str(), 2);
    const bool own = uid == OwnUid();
    if (!own) {
        if (newState == 0 || newState == 1 || newState == 2) EndCallEvent().peerRinging = true;
        if (newState == 3) EndCallEvent().peerConnected = true;
    } else if (newState == 5) {
        on_call_ended();
    }
}

// ---- queue ----

void execute_commands() {
    {
        std::lock_guard<std::mutex> g(commandQueueLock);
        if (executing) return;
        executing = true;
    }
    for (;;) {
        Json::Value command;
        {
            std::lock_guard<std::mutex> g(commandQueueLock);
            if (commandQueue.empty()) {
                executing = false;
                if (!BackupSaving()) APIBackup::Instance().Clear();
                if (closeGateWhenDrained) {
                    closeGateWhenDrained = false;
                    ZumiWebCommandGate().Reset();
                }
                exitMark = false;
                return;
            }
            command = commandQueue.front();
            commandQueue.pop_front();
        }
        try {
            std::function<void(const Json::Value&)> runner;
            {
                std::lock_guard<std::mutex> g(testLock);
                runner = runnerOverride;
            }
            if (runner)
                runner(command);
            else
                command_map::execute(command);
        } catch (const std::exception& e) {
            zumiLog(std::string("webapi::execute_commands - Error executing API command: ") + e.what(), 0);
            ZUMI_ASSERT(false && "Error executing API command");
        } catch (...) {
            zumiLog("webapi::execute_commands - Error executing API command", 0);
            ZUMI_ASSERT(false && "Error executing API command");
        }
        zumiLog("webapi::execute_commands end", 2);
        if (gApplicationQuitting) {
            exitMark = false;
            return;  // `executing` stays set: nothing runs any more
        }
    }
}

namespace {
void DriverChain(uint64_t session) {
    if (!eventDriverRunning || eventDriverSession != session) return;
    event_driver_pass();
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "void webapi::unnamed::event_driver - webAPI event driver")
        .after(1s)
        .submit([session] { DriverChain(session); });
}
}  // namespace

void notify_startup(bool waitForGate) {
    OpenWebStartupGate();
    if (waitForGate && !WaitUnlessQuitting(ZumiWebCommandGate())) return;
    if (eventDriverRunning.exchange(true)) return;
    const uint64_t session = ++eventDriverSession;
    PostOnQueue1("webapi::impl::notify_startup", [session] {
        IdleEvent().lastActivityMs = NowMs();
        DriverChain(session);
    });
    publish_client_state(4, "");
}

void event_driver_pass() {
    try {
        idle_event& idle = IdleEvent();
        const uint32_t now = NowMs();
        // The time-out is compared in 64 bits: one of 50 days or more (past 32 bits in
        // milliseconds) must not wrap round to a few seconds and fire at once.
        if (idle.timeoutSeconds == 0 || MeetingUserCount() != 0) {
            idle.lastActivityMs = now;
        } else if (uint64_t(now - idle.lastActivityMs) > uint64_t(idle.timeoutSeconds) * 1000u) {
            idle.execute();
            idle.timeoutSeconds = 0;
        }
    } catch (const std::exception& e) {
        zumiLog((ZumiFormat("event_driver exception: %1%") % e.what()).str(), 1);
    }
}

// ---- intake ----

Json::Value redact_for_log(const Json::Value& reply) {
    Json::Value copy = zplat::JsonBlankSecrets(reply);
    if (!copy.isObject() || !copy["commands"].isArray()) return copy;
    for (Json::Value& command : copy["commands"]) {
        if (!command.isObject()) continue;
        auto hide = [&](const char* name, std::initializer_list<const char*> members) {
            if (!command.isMember(name) || !command[name].isObject()) return;
            for (const char* m : members)
                if (command[name].isMember(m)) command[name][m] = "XXX";
        };
        hide("setUser", {"username", "password"});
        hide("activeapi", {"cmd_url", "state_url", "token"});
    }
    return copy;
}

void new_command(const std::string& apiKey, const std::string& queryId, int attempts, bool fromCmdline,
                 bool intoHandSession) {
    // The parameters name the API host.
    if (!WaitForPreLoginParameters()) {
        zumiLog("webapi::new_command: the client quits before its parameters arrived", 1);
        return;
    }
    std::string error;
    const Json::Value reply = query_uri(apiKey, queryId, attempts, error);
    if (reply.isNull()) {
        // A session of the user's own waits for no page: nothing is started for the link.
        if (!intoHandSession) notify_startup(false);
        report_error("Error in retrieving API URI. " + error);
        return;
    }
    ZUMI_ASSERT(reply.isObject() && reply["commands"].isArray() && "commandArray.isArray()");
    QueryBatch read = ReadQueryReply(reply, apiKey, queryId, fromCmdline, kMaxBatch);
    if (read.result == QueryBatch::Result::NoCommands) {
        report_error("Error with retrieved API commands");
        return;
    }
    bool invalid = read.result == QueryBatch::Result::Invalid;
    const bool addNotify = !read.hasNotifyStartup;
    std::vector<Json::Value>& batch = read.commands;
    APIBackup& backup = APIBackup::Instance();
    {
        std::unique_lock<std::mutex> g(commandQueueLock);
        if (!invalid && !RoomFor(batch.size() + (addNotify ? 1 : 0))) invalid = true;
        if (invalid) {
            g.unlock();
            report_error("Invalid commands");
            return;
        }
        if (intoHandSession) SetLinkFlags();
        if (addNotify) {
            Json::Value notify;
            notify["notify_startup"] = Json::Value();
            batch.insert(batch.begin(), notify);
        } else {
            backup.Clear();
        }
        for (const Json::Value& c : batch) {
            commandQueue.push_back(c);
            backup.Add(c);
        }
    }
    backup.Save();
    execute_commands();
}

void new_activeapi_command(const Json::Value& commandArray) {
    ZUMI_ASSERT(commandArray.isArray() && "commandArray.isArray()");
    if (commandArray.isNull()) {
        report_error("new_activeapi_command : Command array error");
        return;
    }
    APIBackup& backup = APIBackup::Instance();
    {
        std::lock_guard<std::mutex> g(commandQueueLock);
        if (!RoomFor(commandArray.size()) || commandArray.size() > kMaxBatch) {
            zumiLog("new_activeapi_command: too many commands, the array is dropped", 0);
            return;
        }
        for (const Json::Value& cmd : commandArray) {
            ZUMI_ASSERT(cmd.isObject() && "cmd.isObject()");
            commandQueue.push_back(cmd);
            backup.Add(cmd);
        }
    }
    backup.Save();
    PostOnQueue1("webapi::impl::new_activeapi_command", execute_commands);
}

void command_map::execute(const Json::Value& command) {
    if (!command.isObject()) return;
    if (command.size() != 1) {
        report_error("Invalid commands");
        return;
    }
    const std::string name = command.getMemberNames().front();
    const Json::Value args = command[name];
    const Map& map = TheMap();
    const auto found = map.byName.find(name);
    if (found == map.byName.end()) {
        zumiLog((ZumiFormat("command_map::execute Unknown command: %1%") % name).str(), 0);
        return;
    }
    zumiLog((ZumiFormat("command_map::execute executing command: %1%") % name).str(), 2);
    found->second(args);
}

std::vector<std::string> command_map::names() {
    std::vector<std::string> out;
    for (const auto& e : TheMap().entries) out.push_back(e.first);
    return out;
}

// ---- tests ----

void SetClockForTesting(std::function<uint32_t()> clock) {
    std::lock_guard<std::mutex> g(testLock);
    clockOverride = std::move(clock);
}
void SetMeetingCountForTesting(std::function<int()> count) {
    std::lock_guard<std::mutex> g(testLock);
    meetingCountOverride = std::move(count);
}
void SetOwnUidForTesting(std::function<UID()> own) {
    std::lock_guard<std::mutex> g(testLock);
    ownUidOverride = std::move(own);
}
void SetErrorBoxForTesting(std::function<void(const std::string&)> box) {
    std::lock_guard<std::mutex> g(testLock);
    errorBoxOverride = std::move(box);
}
void SetCommandRunnerForTesting(std::function<void(const Json::Value&)> runner) {
    std::lock_guard<std::mutex> g(testLock);
    runnerOverride = std::move(runner);
}
size_t QueuedForTesting() {
    std::lock_guard<std::mutex> g(commandQueueLock);
    return commandQueue.size();
}
bool CrashRecovered() { return crashRecovered; }

}  // namespace impl
}  // namespace webapi

void RegisterWebApi() {
    ServerParameters::RegisterTarget("webapi.apiServer", webapi::SetDeliveredApiHost);
    ZumiHooks().handleIncomingUri = [](const std::string& uri) { webapi::handle_incoming_uri(uri); };
    ZumiSetUriIntake(webapi::accept_startup_uri);
    ZumiHooks().recoverFromCrash = [] { return webapi::recover_from_crash(); };
    ZumiHooks().clearWebApiBackup = webapi::clear_backup;
    LoginCollaborators login = LoginCollaborators::Get();
    login.resetWebApiSession = webapi::reset_session;
    login.publishClientState = webapi::publish_client_state;
    LoginCollaborators::Set(login);
}
