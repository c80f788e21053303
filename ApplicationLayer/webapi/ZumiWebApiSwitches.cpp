// The web commands that switch features, record where windows go and set the recording modes.
// Each reads its arguments by the command map's rule (a missing member takes its default, a
// null one false, 0 or the empty text; a value of the wrong kind throws the JSON library's
// error, ending the command where it stands) and writes the runtime settings that the rest of
// the client reads where the feature lives. A switch the server's post-login parameters also
// set is written as those parameters write it, so a command and a parameter of the same name
// agree.
#include "ApplicationLayer/webapi/ZumiWebApiSwitches.h"

#include <json/json.h>

#include <chrono>
#include <mutex>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiRecordingService.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/TCPAPI/ZumiApiServices.h"
#include "ApplicationLayer/webapi/ZumiWebApi.h"
#include "Network/WebRTC/ZumiRTCStatsService.h"
#include "Platform/Events.h"
#include "Platform/Paths.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/zumiRegEdit.h"
#include "UIAbstraction/zumiUIAlerts.h"

namespace webapi {

WebServiceHooks& WebServices() {
    static WebServiceHooks* hooks = new WebServiceHooks;
    return *hooks;
}

namespace {

using SwitchSettings = ZumiRuntimeSettings;
constexpr int kWebLevel = ZumiRuntimeSettings::kLevelWebCommand;

SwitchSettings& SwRs() { return ZumiRuntimeSettings::Instance(); }

// ---- argument reading ----

bool SwHas(const Json::Value& args, const char* name) { return !args.isNull() && args.isMember(name); }
const Json::Value& SwMember(const Json::Value& args, const char* name) { return args[name]; }
bool SwBool(const Json::Value& args, const char* name, bool d) { return SwHas(args, name) ? SwMember(args, name).asBool() : d; }
int SwInt(const Json::Value& args, const char* name, int d) { return SwHas(args, name) ? SwMember(args, name).asInt() : d; }
float SwFloat(const Json::Value& args, const char* name, float d) {
    return SwHas(args, name) ? SwMember(args, name).asFloat() : d;
}
std::string SwText(const Json::Value& args, const char* name, const std::string& d = {}) {
    return SwHas(args, name) ? SwMember(args, name).asString() : d;
}

// A switch read with default `d` into one plain flag, in the sense `same` (false: negated).
Handler PlainSwitch(const char* argument, bool d, ZumiRuntimeSettings::Flag SwitchSettings::*flag, bool same) {
    return [argument, d, flag, same](const Json::Value& args) {
        const bool value = SwBool(args, argument, d);
        SwRs().*flag = same ? value : !value;
    };
}

void ApplyWindowRules() {
    if (const auto apply = ZumiApiServices::Get().applyWindowRules) apply();
}

// ---- feature switches ----

void SetAddressBookCommand(const Json::Value& args) {
    const bool enabled = SwBool(args, "enabled", true);
    SwitchSettings& rs = SwRs();
    rs.noLaunchAddressBook = !enabled;
    // Switching the address book on again leaves the account operations as they were.
    if (!enabled) rs.disableAccountOperations = true;
    rs.callButtonHidden = !enabled;
    rs.disableAddressBookEdit = !enabled;
    rs.addressBookEditable = enabled;
    rs.callButtonVisible = enabled;
    rs.chatEnabled = enabled;
    rs.allowStartMeeting = enabled;
    rs.SetDisableCallSurvey(!enabled, kWebLevel);
}

// The add-contact buttons only. Whether the address book may be edited is the policy of
// "setAddressBook" and of the server's "disableAddressBookEdit": showing the buttons again must
// not lift it.
void SetAddButtonCommand(const Json::Value& args) { SwRs().addressBookEditable = SwBool(args, "visible", true); }

// The chat button only. Whether chat may be sent at all is the policy of "setChat" and of the
// server's "disableChatSend": a page that bans sending and then shows the button (to let the
// user read the chat) must not lift the ban.
void SetChatButtonCommand(const Json::Value& args) { SwRs().chatEnabled = SwBool(args, "visible", true); }

void SetCallButtonCommand(const Json::Value& args) {
    const bool visible = SwBool(args, "visible", true);
    const bool hideJoinUrl = SwBool(args, "hideJoinUrl", false);
    SwRs().callButtonVisible = visible;
    SwRs().callButtonHidden = !visible;
    SwRs().hideJoinUrl = hideJoinUrl;
}

// As the post-login key "disableCallSurvey", at the web command's level.
void SetCallSurveyCommand(const Json::Value& args) { SwRs().SetDisableCallSurvey(!SwBool(args, "enabled", true), kWebLevel); }

void SetScreenShareCommand(const Json::Value& args) {
    const bool enabled = SwBool(args, "enabled", true);
    const std::string message = SwText(args, "disabledMsg");
    const bool initialOff = SwBool(args, "initialRemoteControlPermissionDisabled", false);
    const bool senderTake = SwBool(args, "senderAllowTakeControl", true);
    const bool receiverTake = SwBool(args, "receiverAllowTakeControl", true);
    const bool receiverDraw = SwBool(args, "receiverAllowDrawing", true);
    SwitchSettings& rs = SwRs();
    rs.initialRemoteControlPermissionDisabled = initialOff;
    rs.disableReceiverTakeControl = !receiverTake;
    rs.disableScreenShare = !enabled;
    rs.disableReceiverDrawing = !receiverDraw;
    rs.disableSenderTakeControl = !senderTake;
    if (!message.empty()) rs.screenShareDisabledMessage = message;  // cut at 1023 bytes by the setting
}

void SetChatCommand(const Json::Value& args) {
    const bool enabled = SwBool(args, "enabled", true);
    const std::string message = SwText(args, "disabledMsg");
    SwRs().disableChatSend = !enabled;
    if (!enabled) SwRs().chatEnabled = false;
    if (!message.empty()) SwRs().chatDisabledMessage = message;
}

// The sound of a ringtone's name: the alert table's sound of that file name; the kind's own
// sound for any other name.
int RingtoneByName(const std::string& name) {
    for (int resource = zumiUI::kAlertResourceRing; resource <= zumiUI::kAlertResourceTestSpeech; ++resource)
        if (!name.empty() && zumiUI::AlertResourceToFilename(resource) == name) return resource;
    return zumiUI::kAlertResourceDefault;
}

void SetAudioCommand(const Json::Value& args) {
    zplat::ManualResetEvent& started = ZumiServicesStartedEvent();
    // The alert sounds belong to the audio service's start; a quitting client ends the wait.
    while (!started.WaitFor(std::chrono::milliseconds(200)))
        if (gApplicationQuitting) return;
    const auto audio = WebServices().audioServiceRunning;
    if (!audio || !audio()) {
        ZUMI_ASSERT(false && "ZumiAudioService::Instance()");
        return;
    }
    if (SwHas(args, "ringtone")) zumiUI::SetAlertSound(zumiUI::kAlertIncomingRing, RingtoneByName(SwText(args, "ringtone")));
    if (SwHas(args, "waitingRoom")) {
        const int value = SwInt(args, "waitingRoom", 2);
        zumiUI::SetAlertSound(zumiUI::kAlertWaitingRoom, value == 0   ? zumiUI::kAlertResourceOff
                                                         : value == 1 ? zumiUI::kAlertResourceChat
                                                                      : zumiUI::kAlertResourceWaitingRoom);
    }
    if (SwHas(args, "dialOut")) {
        const int value = SwInt(args, "dialOut", 1);
        zumiUI::SetAlertSound(zumiUI::kAlertOutgoingRingback,
                              value != 0 ? zumiUI::kAlertResourceDial : zumiUI::kAlertResourceOff);
    }
}

void SetRtcStatsCommand(const Json::Value& args) {
    const bool disabled = SwBool(args, "disabled", true);
    const auto hook = WebServices().setRtcStats;
    if (ZumiHookPresent(static_cast<bool>(hook), "RTC statistics (setRTCStats)")) hook(!disabled, true);
}

void SetAutoLaunchCommand(const Json::Value& args) {
    const bool enabled = SwBool(args, "enabled", false);
    ZumiConfig& config = ZumiConfig::Instance();
    if (enabled) {
        const std::string program = zplat::ExecutablePath();
        SetAutoLaunchOn(program.substr(0, program.rfind('/')));
        std::string user = SwRs().userName.get();
        for (char& c : user) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::lock_guard<std::recursive_mutex> g(config.lock);
        config.staySignedin = true;
        config.Save();
        config.rememberedUsername = user;
        config.Save();
        return;
    }
    SetAutoLaunchOff();
    std::lock_guard<std::recursive_mutex> g(config.lock);
    config.staySignedin = false;
    config.Save();
    config.rememberedUsername.clear();
    config.Save();
    config.authtoken.clear();
    config.Save();
    config.authseries.clear();
    config.Save();
}

void SetFileTransferRestrictionsCommand(const Json::Value& args) {
    if (SwHas(args, "forbiddenPaths")) SwRs().fileTransferForbiddenPaths = SwText(args, "forbiddenPaths");
    if (SwHas(args, "forbiddenExts")) SwRs().fileTransferForbiddenExts = SwText(args, "forbiddenExts");
}

// Each listed object holding "enabled" sets its setting at the web command's level.
using LevelSetter = void (ZumiRuntimeSettings::*)(const bool&, int);
void LevelledObjects(const Json::Value& args, std::initializer_list<std::pair<const char*, LevelSetter>> settings) {
    for (const auto& [name, setter] : settings) {
        if (!SwHas(args, name)) continue;
        const Json::Value& object = SwMember(args, name);
        if (!SwHas(object, "enabled")) continue;
        (SwRs().*setter)(SwMember(object, "enabled").asBool(), kWebLevel);
    }
}

// ---- window and video layout records ----

void SetVideoWindowCommand(const Json::Value& args) {
    std::string user = SwText(args, "username");
    const int windowId = SwInt(args, "windowid", -1);
    (void)SwBool(args, "visible", true);  // read for its conversion only
    const int x = SwInt(args, "x", -1), y = SwInt(args, "y", -1);
    const int width = SwInt(args, "width", 320), height = SwInt(args, "height", 240);
    const bool pinned = SwBool(args, "pinned", false);
    if (user.empty() == (windowId == -1)) {
        report_error("Invalid window arguments");
        return;
    }
    if (user == zumi::constants::kTestCallAccountName) user = zumi::constants::kTestCallAccountPattern;
    SwitchSettings& rs = SwRs();
    {
        std::lock_guard<std::mutex> g(rs.listsLock);
        rs.videoWindowPlacements[user] = ZumiRuntimeSettings::WindowRect{x, y, width, height};
        rs.videoWindowPinned[user] = pinned;
    }
    rs.videoWindowPlacementsGiven = true;
    zumiLog((ZumiFormat("webapi setVideoWindow: %1% at %2%,%3% size %4%x%5%%6%") % user % x % y % width % height %
             (pinned ? " pinned" : ""))
                .str(),
            2);
    ApplyWindowRules();
}

void SetChatWindowCommand(const Json::Value& args) {
    const int top = SwInt(args, "top", -1), left = SwInt(args, "left", -1), bottom = SwInt(args, "bottom", -1),
              right = SwInt(args, "right", -1), width = SwInt(args, "width", -1), height = SwInt(args, "height", -1);
    (void)SwBool(args, "visible", true);
    SwitchSettings& rs = SwRs();
    rs.chatWindowTop = top;
    rs.chatWindowBottom = bottom;
    rs.chatWindowLeft = left;
    rs.chatWindowRight = right;
    rs.chatWindowWidth = width;
    rs.chatWindowHeight = height;
}

void SetMergeVideoWindowsCommand(const Json::Value& args) {
    const bool enabled = SwBool(args, "enabled", true), force = SwBool(args, "force", false),
               pinned = SwBool(args, "pinned", false);
    const int width = SwInt(args, "width", -1), height = SwInt(args, "height", -1), x = SwInt(args, "x", -1),
              y = SwInt(args, "y", -1);
    SwitchSettings& rs = SwRs();
    rs.mergeVideoWindows = enabled;
    rs.mergeVideoWindowsForce = force;
    rs.mergeVideoWindowsPinned = pinned;
    rs.mergeVideoWindowsWidth = width;
    rs.mergeVideoWindowsHeight = height;
    rs.mergeVideoWindowsX = x;
    rs.mergeVideoWindowsY = y;
    ApplyWindowRules();
}

void SetLocalVideoCommand(const Json::Value& args) {
    SwitchSettings& rs = SwRs();
    if (SwHas(args, "resolution")) {
        const std::string text = SwText(args, "resolution");
        const int level = ResolutionLevelByName(text);
        if (level < 0 && !text.empty()) {
            ZUMI_ASSERT(false && "zumiUI::AVSetVideoResolution() unsupported resolution!");
        } else if (level >= 0) {
            rs.mainCameraResolution = level;
            if (const auto set = ZumiApiServices::Get().setCameraResolution) set(level);
        }
    }
    if (SwHas(args, "enabled")) rs.localVideoOff = !SwBool(args, "enabled", true);
    if (SwHas(args, "muteBeforeCall")) rs.muteBeforeCall = SwBool(args, "muteBeforeCall", false);
    if (SwHas(args, "oneClickMuteAll")) rs.oneClickMuteAll = SwBool(args, "oneClickMuteAll", false);
    if (SwHas(args, "autoUseAllCameras")) rs.autoUseAllCameras = SwBool(args, "autoUseAllCameras", false);
    if (SwHas(args, "joinMeetingWithVideoMuted"))
        rs.joinMeetingWithVideoMuted = SwBool(args, "joinMeetingWithVideoMuted", false);
}

void TileWindowsCommand(const Json::Value& args) {
    const int mode = SwBool(args, "vertical", false) ? 1 : 0;
    if (const auto retile = ZumiApiServices::Get().retileWindows) retile(mode);
}

void FullScreenVideoCommand(const Json::Value& args) {
    SwRs().SetShowFullScreenVideo(SwBool(args, "enabled", false), kWebLevel);
}

void SetPtzCommand(const Json::Value& args) {
    const float panMin = SwFloat(args, "panMin", -100.0f), panMax = SwFloat(args, "panMax", 100.0f),
                tiltMin = SwFloat(args, "tiltMin", -25.0f), tiltMax = SwFloat(args, "tiltMax", 25.0f);
    SwitchSettings& rs = SwRs();
    rs.ptzPanMin = panMin;
    rs.ptzPanMax = panMax;
    rs.ptzPanGiven = true;
    rs.ptzTiltMin = tiltMin;
    rs.ptzTiltMax = tiltMax;
    rs.ptzTiltGiven = true;
    zumiLog((ZumiFormat("PTZParams: P[%1%, %2%], T[%3%, %4%]") % panMin % panMax % tiltMin % tiltMax).str(), 2);
}

// ---- recording, through the recording service's hooks ----

void SetRecordingCommand(const Json::Value& args) {
    const bool showIcon = SwBool(args, "showIcon", true);
    const bool audioOnly = SwBool(args, "audioOnly", false);
    const auto hook = WebServices().setRecording;
    if (ZumiHookPresent(static_cast<bool>(hook), "recording service (setRecording)")) hook(showIcon, audioOnly);
}

void AudioRecorderCommand(const Json::Value&) {
    const auto hook = WebServices().audioRecorder;
    if (ZumiHookPresent(static_cast<bool>(hook), "recording service (audioRecorder)")) hook();
}

// ---- automatic acceptance ----

void CallAutoAcceptCommand(const Json::Value& args) {
    const bool enabled = SwBool(args, "enabled", false);
    const std::string names = SwText(args, "username");
    std::vector<std::string> patterns;
    for (size_t from = 0; !names.empty();) {
        const size_t cut = names.find(';', from);
        patterns.push_back(names.substr(from, cut == std::string::npos ? std::string::npos : cut - from));
        if (cut == std::string::npos) break;
        from = cut + 1;
    }
    SwitchSettings& rs = SwRs();
    std::lock_guard<std::mutex> g(rs.listsLock);
    rs.callAutoAccept = enabled;
    rs.callAutoAcceptPatterns = std::move(patterns);
}

}  // namespace

int ResolutionLevelByName(const std::string& text) {
    const char* const kNames[] = {"low", "default", "high", "hd", "fullhd"};
    for (int level = 0; level < 5; ++level)
        if (text == kNames[level]) return level;
    return -1;
}

void AddSwitchCommands(std::map<std::string, Handler>& table) {
    using S = SwitchSettings;
    const std::pair<const char*, Handler> entries[] = {
        {"callAutoAccept", CallAutoAcceptCommand},
        {"setVideoWindow", SetVideoWindowCommand},
        {"setChatWindow", SetChatWindowCommand},
        {"setLocalVideo", SetLocalVideoCommand},
        {"setMergeVideoWindows", SetMergeVideoWindowsCommand},
        {"setContactSecurity", PlainSwitch("enabled", true, &S::disableContactSecurity, false)},
        {"set1To1ChatSecurity", PlainSwitch("enabled", true, &S::disable1To1ChatSecurity, false)},
        {"setAddressBook", SetAddressBookCommand},
        {"setAddButton", SetAddButtonCommand},
        {"setCallButton", SetCallButtonCommand},
        {"setChatButton", SetChatButtonCommand},
        {"setFirstTutorial", PlainSwitch("enabled", true, &S::showFirstTimeUXGuide, true)},
        {"setFirstAVSetup", PlainSwitch("enabled", true, &S::firstAVSetup, true)},
        {"setOutlookImport", PlainSwitch("enabled", true, &S::disableOutlookImport, false)},
        {"setCallSurvey", SetCallSurveyCommand},
        {"setPhoneBridge", PlainSwitch("enabled", true, &S::enablePhoneBridge, true)},
        {"setHistory", PlainSwitch("enabled", true, &S::disableHistory, false)},
        {"setUserSettings", PlainSwitch("persistent", true, &S::notPersistent, false)},
        // The flag hides the logo over video while set.
        {"setVideoLogo", PlainSwitch("enabled", true, &S::videoLogo, false)},
        {"setScreenShare", SetScreenShareCommand},
        {"setChat", SetChatCommand},
        {"setAudio", SetAudioCommand},
        {"setRecording", SetRecordingCommand},
        {"setManualRecording", PlainSwitch("enabled", true, &S::disableRecording, false)},
        {"setPresenceSettings",
         [](const Json::Value& args) {
             if (SwHas(args, "autoIdleStatus")) SwRs().SetAutoIdleStatus(SwBool(args, "autoIdleStatus", true), kWebLevel);
         }},
        {"setAutoLaunch", SetAutoLaunchCommand},
        {"putBackground", [](const Json::Value&) {}},
        {"setPTZ", SetPtzCommand},
        {"tileWindows", TileWindowsCommand},
        {"setNetworkConditionsWarning", PlainSwitch("enabled", true, &S::suppressNetworkConditionsWarning, false)},
        {"audioRecorder", AudioRecorderCommand},
        {"useMediaRelay", PlainSwitch("enabled", true, &S::useMediaRelay, true)},
        {"setRTCStats", SetRtcStatsCommand},
        {"fullScreenVideo", FullScreenVideoCommand},
        {"setFileTransferRestrictions", SetFileTransferRestrictionsCommand},
        {"videoSnapshot",
         [](const Json::Value& args) {
             // Stored as its negation, like the post-login key "enableVideoSnapshot".
             if (SwHas(args, "enabled")) SwRs().SetDisableSnapshot(!SwBool(args, "enabled", true), kWebLevel);
         }},
        {"notifications",
         [](const Json::Value& args) {
             LevelledObjects(args, {{"showCameraNetworkLostWarningModal", &S::SetShowCameraNetworkLostWarningModal},
                                    {"showCameraDeviceLostWarningModal", &S::SetShowCameraDeviceLostWarningModal}});
         }},
        {"confirmationDialogs",
         [](const Json::Value& args) {
             LevelledObjects(args, {{"showTakeRemoteControlConfirmation", &S::SetShowTakeRemoteControlConfirmation},
                                    {"showDisallowRemoteControlConfirmation", &S::SetShowDisallowRemoteControlConfirmation}});
         }},
    };
    for (const auto& [name, handler] : entries) table.emplace(name, handler);
}

void RegisterRecordingCommands() {
    WebServices().setRecording = [](bool showIcon, bool audioOnly) {
        const auto recording = ZumiRecordingService::Instance();
        if (!recording) return;
        // The new options apply to the next recording, not to one half made under the old.
        if (recording->IsRecording()) recording->StopRecording();
        recording->SetAudioOnly(audioOnly);
        recording->SetRecordingIconShown(showIcon);
        zumiLog((ZumiFormat("setRecording: audio only %1%, recording icon %2%") % (audioOnly ? "on" : "off") %
                 (showIcon ? "on" : "off"))
                    .str(),
                2);
    };
    WebServices().audioRecorder = [] {
        if (const auto recording = ZumiRecordingService::Instance()) recording->UseAudioRecorder();
    };
    // A page's choice holds over the server's parameter that comes later.
    WebServices().setRtcStats = [](bool enabled, bool fromUriCommand) {
        ZumiRTCStatsService::SetEnabled(enabled, fromUriCommand);
    };
}

}  // namespace webapi
