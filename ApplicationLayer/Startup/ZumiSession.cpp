#include "ApplicationLayer/Startup/ZumiSession.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ApplicationLayer/AutoPerformance/APSystem.h"
#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/postLoginParameters.h"
#include "ApplicationLayer/Config/zumiAppFolders.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "ApplicationLayer/Mesh/ZumiCallTargets.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/zumiDebugInit.h"
#include "ApplicationLayer/Startup/ZumiRestart.h"
#include "ApplicationLayer/Startup/ZumiStartTable.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/UID/UID.h"
#include "Platform/Clock.h"
#include "Platform/Files.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUILockGate.h"
#include "UIAbstraction/zumiUIVideoWindows.h"

namespace {
constexpr size_t kDeleteBatch = 250;

// Calls the hook, or logs once that its subsystem is not in this build.
void CallHook(const std::function<void()>& hook, const std::string& what) {
    if (ZumiHookPresent(static_cast<bool>(hook), what)) hook();
}

// The account the XMPP session signed in (it records itself on connect), else the name the
// sign-in was asked for.
std::string SignedInAccount() {
    const UID self = UID::myself();
    return self.IsNull() ? ZumiRuntimeSettings::Instance().userName.get() : self.account_name();
}

// "-auto_accept": automatic acceptance in the account's settings, for everyone while no
// list of users was ever stored, else for the listed users (an emptied list: nobody).
void ApplyAutoAcceptSwitch(bool noListStored) {
    if (!ZumiCommandLine().autoAccept) return;
    ZumiConfigUser& user = ZumiConfigUser::Instance();
    std::lock_guard<std::recursive_mutex> g(user.lock);
    user.autoAccept = true;
    user.Save();
    user.autoAcceptAll = noListStored;
    user.Save();
}

// One round: deletes up to kDeleteBatch matches; *found counts the matches met.
size_t DeleteRound(const std::string& folder, size_t* found) {
    *found = 0;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    size_t deleted = 0;
    while (deleted < kDeleteBatch) {
        const dirent* entry = ::readdir(dir);
        if (!entry) break;
        const std::string name = entry->d_name;
        if (!zplat::WildcardMatch("wmv*.tmp", name)) continue;
        ++*found;
        zumiLog((ZumiFormat("Deleting temp file %s") % name).str(), 2);
        // unlinkat removes a link itself, never what it points at; a folder is refused.
        if (::unlinkat(::dirfd(dir), name.c_str(), 0) == 0)
            ++deleted;
        else
            zumiLog((ZumiFormat("DeleteStaleTempFiles: %1% not deleted: %2%") % name % std::strerror(errno)).str(), 1);
    }
    ::closedir(dir);
    return deleted;
}
}  // namespace

zplat::ManualResetEvent& ZumiWebCommandGate() {
    static zplat::ManualResetEvent gate;
    return gate;
}

std::string ZumiDumpNameFor(const std::string& account) {
    std::string name = account.substr(0, 127);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

void ZumiStartSession() {
    // Until the PIN rules below have run, nothing acts for the user: the lock comes first.
    zumiUI::SetLockUndecided(true);
    // The web commands too wait for this session's decision: the gate an earlier session of
    // the process opened (a sign-out and a sign-in again) is closed until it is made.
    ZumiWebCommandGate().Reset();
    // The session this start belongs to: a sign-out while the steps below run ends it.
    const uint64_t session = PostLoginSession();
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    const ZumiLifecycleHooks& hooks = ZumiHooks();
    // A session the web API restored (link or crash recovery) keeps the web API's saved
    // state, and its device choices stay out of the desktop user's settings.
    const bool linkSession = rs.linkSession;
    if (!linkSession && ZumiHookPresent(static_cast<bool>(hooks.clearWebApiBackup), "webapi::clear_backup"))
        hooks.clearWebApiBackup();
    ZumiConfig::Instance().copyDeviceSettingsToGlobal = !linkSession;

    ZumiConfigUser::Instance().Load();
    bool noListStored = true;
    if (ZumiHookPresent(static_cast<bool>(hooks.startAutoAccept), "CAutoAcceptService"))
        noListStored = hooks.startAutoAccept();
    ApplyAutoAcceptSwitch(noListStored);

    if (ZumiHookPresent(static_cast<bool>(hooks.setDumpName), "ZumiCrashHandler::SetDumpName"))
        hooks.setDumpName(ZumiDumpNameFor(SignedInAccount()));
    // A crash report from here on names the account it happened in.
    ZumiSetCrashLoginId(SignedInAccount());
    CallHook(hooks.startMainBackgroundWorker, "main background worker");
    if (rs.autoIdleStatus) CallHook(hooks.startIdleStatusWorker, "idleStatusWorker");
    CallHook(hooks.welcomeSessionStarted, "WelcomeStateMachine session start");
    ZumiRunStartRows({{"APSystem", ZumiStartAPSystem}});

    zumiLog("ZumiStartSession(): Waiting for post login params to be initialized...", 2);
    if (!WaitForPostLoginParameters(session)) {
        // Released by a sign-out or shutdown: the session is already over.
        zumiLog("ZumiStartSession(): the session ended before its post login params arrived", 2);
        zumiUI::SetLockUndecided(false);
        return;
    }
    zumiLog("ZumiStartSession(): post login params initialized", 2);
    // Once the account's parameters are in: the description then goes to the account's
    // analytics project and carries the time its parameters took.
    CallQuality::PostToService([](CallQuality& quality) { quality.SendSystemInfo(); });
    if (const auto notify = LoginCollaborators::Get().notifyLocalPrograms)
        notify("zumi ready", "");
    else
        ZumiHookPresent(false, "ZumiApiManager::NotifyZumiReady");

    // Locked, the web commands wait for the unlock, which opens their gate.
    const bool locked = ZumiHookPresent(static_cast<bool>(hooks.pinSessionStart), "PIN lock") && hooks.pinSessionStart();
    zumiUI::SetLockUndecided(false);
    if (!locked) ZumiWebCommandGate().Set();
    // Without the automatic idle status the worker did not start; a PIN the organisation
    // requires still locks an idle client, so it runs for that alone.
    if (!rs.autoIdleStatus && rs.requiredPinTimeoutGiven) CallHook(hooks.startIdleStatusWorker, "idleStatusWorker");
    // The command line's calls after the lock's decision: a locked client places none.
    if (!ZumiPendingCommandText().empty()) {
        CallTargets(ZumiPendingCommandText());
        ZumiSetPendingCommandText(std::string());
    }
    // The windows show whether the own video starts muted. With one-click mute-all every camera
    // follows the user's last mute of all of them, whatever each camera's own setting says;
    // otherwise muted when the first camera is switched off in the settings, else as the media
    // manager has its feed. A start muted is the media's too, so that the windows never show a
    // mute while the picture goes out.
    const auto media = ZumiService<ZumiMediaManager>::Instance();
    if (rs.oneClickMuteAll) {
        const bool allMuted = rs.allVideosMuted;
        zumiLog((ZumiFormat("ZumiStartSession(): one click mute all: local video mute at start %1%") % allMuted).str(), 2);
        if (allMuted && media) media->VideoMute(0, true);
        zumiUI::UpdateMuteLocalVideo(allMuted);
        return;
    }
    const bool firstCameraOff = !IsVideoDeviceEnabled(0);
    if (firstCameraOff) {
        zumiLog("ZumiStartSession(): the first camera is switched off in the settings: the own video starts muted", 2);
        if (media) media->VideoMute(0, true);
    }
    const bool videoMuted = firstCameraOff || (media && media->IsVideoMute(0));
    zumiUI::UpdateMuteLocalVideo(videoMuted);
}

void QuitAfterSession() {
    zumiLog("QuitAfterSession: signing out before shutdown", 2);
    gApplicationQuitting = true;
    CallHook(ZumiHooks().stopMainBackgroundWorker, "main background worker");
    const LoginCollaborators login = LoginCollaborators::Get();
    CallHook(login.networkLogout, "ZumiNetworkManager::Logout");
    CallHook(login.resetWebApiSession, "webapi::reset_session");
}

size_t DeleteStaleTempFilesIn(const std::string& folder, std::chrono::milliseconds limit) {
    const auto start = zplat::SteadyNow();
    size_t total = 0;
    for (;;) {
        size_t found = 0;
        const size_t deleted = DeleteRound(folder, &found);
        total += deleted;
        // A round that deleted nothing would find the same files again.
        if (found == 0 || deleted == 0) break;
        if (zplat::SteadyNow() - start >= limit) break;
    }
    return total;
}

void DeleteStaleTempFiles() {
    // The whole path, never cut to a length: a cut ending on a slash names the folder above
    // the client's own, whose files are not the client's to delete.
    std::string folder = GetTempFolder();
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    if (!folder.empty()) DeleteStaleTempFilesIn(folder);
}

void ZumiRegisterSessionCollaborators() {
    LoginCollaborators login = LoginCollaborators::Get();
    login.startSession = ZumiStartSession;
    login.waitForWebStartupGate = [] { WaitForWebStartupGate(); };
    login.closeWebStartupGate = CloseWebStartupGate;
    login.signedInAccountName = SignedInAccount;
    LoginCollaborators::Set(login);
}
