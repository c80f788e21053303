// The sign-out sequence of the network manager: back to the signed-out state, with nothing of
// the account left for the next sign-in.
#include <atomic>

#include "ApplicationLayer/AutoPerformance/APSystem.h"
#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/Local/zumiSessionSettings.h"
#include "ApplicationLayer/Config/postLoginParameters.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/Login/LoginSettingsStore.h"
#include "ApplicationLayer/Media/zumiCallAudio.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiRecordingService.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Mesh/DialingStatusService.h"
#include "ApplicationLayer/Mesh/ZumiMeshInterface.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/webapi/ZumiWebSignIn.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/TextEscape.h"
#include "UIAbstraction/zumiUIStatus.h"

namespace {
std::atomic<bool> gLoggingOut{false};
}  // namespace

bool ZumiNetworkManager::IsLoggingOut() { return gLoggingOut; }

int ZumiNetworkManager::Logout() {
    // Taken before the settings are reset: the account whose local data may be deleted, and
    // the name its database was opened under (the XMPP session's account name, the escaped
    // user name when it never connected).
    const std::string account = ZumiRuntimeSettings::Instance().userName.get();
    std::string databaseAccount = ZumiRuntimeSettings::Instance().signedInAccount.get();
    if (databaseAccount.empty()) databaseAccount = EscapeJidNode(account);
    gLoggingOut = true;
    zumiLog("ZumiNetworkManager::Logout", 2);
    // The meeting is left and the calls end while the session can still tell the server and
    // the peers: a leave sent once the session is stopping is lost.
    zumiLeaveMeeting();
    if (auto mesh = ZumiMeshInterface::Get()) mesh->EndAllCalls();
    if (auto dialing = DialingStatusService::Instance()) dialing->Reset();
    // Nothing records and no cloud recording counts as running into the next account's session.
    if (auto recording = ZumiRecordingService::Instance()) recording->TurnCloudRecordingOff();
    ZumiWebSignIn::LogoutDirectory(true);
    if (const auto stop = LoginCollaborators::Get().stopSessionWorkers) stop();
    if (const auto clinic = LoginCollaborators::Get().clinicSignOut) clinic();
    if (auto service = LoginService::Instance()) service->Logout();
    if (const auto reset = LoginCollaborators::Get().resetWebApiSession)
        reset();
    else
        zumiLog("ZumiNetworkManager::Logout: web API session not in this build, skipped", 2);
    // The rooms are left while the session can still say so; the leave goes out on its queue.
    if (const auto leave = LoginCollaborators::Get().leaveAllRooms) leave();
    // The own windows go with the account (the self view and its local feeds).
    if (auto windows = ZumiVideoWindowService::Instance()) windows->CloseUserWindows(UID::myself());
    // The performance sampler belongs to the session.
    if (auto sampler = APSystem::Instance()) sampler->StopService();
    // No audio channel outlives the session: the next account starts without any.
    if (auto audio = ZumiCallAudioInterface::Get()) audio->Reset();
    // The camera feeds' consumers register again after the next sign-in.
    if (auto feeds = ZumiVideoFeedService::Instance()) feeds->Reset();
    // The send feeds go too; the next session's purposes make them again.
    if (auto media = ZumiMediaManager::Instance()) media->Reset();
    if (const auto clear = LoginCollaborators::Get().clearAddressBook)
        clear();
    else
        zumiLog("ZumiNetworkManager::Logout: address book not in this build, skipped", 2);
    if (const auto clear = LoginCollaborators::Get().clearChatPastes) clear();
    if (const auto clear = LoginCollaborators::Get().clearSharedFiles) clear();
    if (const auto clear = LoginCollaborators::Get().clearChatModels) clear();
    if (const auto reset = LoginCollaborators::Get().resetRooms) reset();
    // Call records of this account are not counted into the next one's calls.
    CallQuality::PostToService([](CallQuality& quality) { quality.ResetSession(); });
    PostStopProcessing();
    // The fetch of the account's parameters ends before the settings go back to their defaults,
    // so no late answer lands in the next account's session.
    CancelPostLoginParameters();
    ResetSessionSettings();
    if (!gApplicationQuitting) {
        using Key = LoginSettingsStore::Key;
        for (Key key : {Key::RememberedUsername, Key::AuthToken, Key::AuthSeries, Key::LoginUuid})
            LoginSettingsStore::Write(key, "");
    }
    const LoginCollaborators hooks = LoginCollaborators::Get();
    if (hooks.stopDatabase)
        hooks.stopDatabase();
    else
        zumiLog("ZumiNetworkManager::Logout: chat database not in this build, skipped", 2);
    ZumiNetSetOwnUID(0);
    if (zumiDeleteLocalDataRequested()) {
        // An empty name would match every account's files.
        if (!databaseAccount.empty() && hooks.deleteAccountDatabase) hooks.deleteAccountDatabase(databaseAccount);
        if (!account.empty()) {
            ZumiConfigUser::Instance().DeleteUserConfigFiles(account);
            zumiUI::LogoutCleanup(account);  // the chat and address caches
        }
        zumiClearDeleteLocalDataRequest();
    }
    gLoggingOut = false;
    zumiLog("ZumiNetworkManager::Logout done", 2);
    return 0;
}
