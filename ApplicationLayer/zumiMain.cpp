// Entry point of the client: what the program is made of. Each area registers its hooks
// through one function of its own; start-up, the session loop and shutdown (ZumiMain) then
// reach the areas only through those hooks.
#include <string>

#include "ApplicationLayer/AddressBook/AddressBookRegistration.h"
#include "ApplicationLayer/AutoPerformance/APDirectoryHooks.h"
#include "ApplicationLayer/Clinic/Service/ClinicRegistration.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/TCPAPI/ZumiTcpApiRegistration.h"
#include "ApplicationLayer/TCPAPI/ZumiLauncherInterProcess.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "ApplicationLayer/webapi/ZumiWebApi.h"
#include "ApplicationLayer/webapi/ZumiWebApiSwitches.h"
#include "ApplicationLayer/webapi/ZumiWebLinks.h"
#include "ApplicationLayer/webapi/firebase/ActiveApi.h"
#include "ApplicationLayer/webapi/firebase/LogFunnel.h"
#include "ApplicationLayer/XMPP/Operations/xmppRegistration.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Operations/xmppSessionSignIn.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionSettings.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseSession.h"
#include "ApplicationLayer/zumiMessageArchiveService/ArchiveWiring.h"
#include "ApplicationLayer/zumiVarsService/zumiVarsService.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "MediaService/Audio/zumiAVSetupAudio.h"
#include "ApplicationLayer/Media/zumiAudioRegistration.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "MediaService/Audio/zumiAudioService.h"
#include "MediaService/zumiLocalMediaMute.h"
#include "Network/WebRTC/ZumiWebRTCRegistration.h"
#include "Platform/SystemInfo.h"
#include "Platform/WebRTC/PeerConnection.h"
#include "Tools/Debug/zumiCrashHandler.h"
#include "Tools/Debug/zumiLog.h"
#include "Windows/AppShare/app_share_service.h"
#include "Windows/Chat/ChatsRegistration.h"
#include "Windows/ZumiVarsDialog.h"
#include "Windows/avsetup/AVWizardRegistration.h"
#include "Windows/BreakoutRooms/BreakoutRoomsWidget.h"
#include "Windows/address_book/ContactsRegistration.h"
#include "Windows/clinic/ClinicRegistration.h"
#include "Windows/meeting_history/MeetingHistoryRegistration.h"
#include "Windows/login/Welcome/WelcomeRegistration.h"
#include "Windows/main/CrashConfirmDialog.h"
#include "Windows/main/CrashDumpUploader.h"
#include "Windows/main/MainBackgroundWorker.h"
#include "Windows/main/MainWindowRegistration.h"
#include "Windows/main/ZumiApiUiRegistration.h"
#include "Windows/main/LocalVideoMute.h"
#include "Windows/meeting/VideoFeedWindow.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "Windows/update/ZumiUpdater.h"
#ifdef ZUMI_TEST_HOOKS
#include "zumi-hooks/ZumiTestHooks.h"
#endif

namespace {
// The engine's options from the command line, read when the engine starts (after parsing).
ZumiWebrtcStartupOptions WebrtcOptionsFromCommandLine() {
    const ZumiCommandLineOptions& given = ZumiCommandLine();
    ZumiWebrtcStartupOptions options;
    options.simulateReceiveLoss = given.simulateReceiveLoss;
    options.simulateReceiveBandwidth = given.simulateReceiveBandwidth;
    options.sdpVerbose = given.sdpVerbose;
    return options;
}

// The session's background worker switches the crash handler's restart and lists the dumps
// of earlier runs.
void RegisterCrashHandling() {
    MainBackgroundWorkerHooks hooks = MainBackgroundWorkerHooks::Get();
    hooks.setRestartDialog = [](bool ask, int dialog) { ZumiCrashHandler::SetConfirmDialog(ask, dialog); };
    hooks.allowRestart = [] {
        ZumiCrashHandler::SetRestartEnabled(true);
        zumiLog("Crash handler: a crash from now on restarts the client", 2);
    };
    hooks.listDumpFiles = [] { return ZumiCrashHandler::ListDumps(); };
    // No update is offered while the user is in a meeting.
    hooks.isInMeeting = [] {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        return meeting && meeting->IsInMeeting();
    };
    hooks.uploadCrashDumps = [](const std::vector<std::string>& dumps, const std::atomic<bool>& cancel) {
        CrashDumpUploader::Instance().UploadCrashDumps(dumps, cancel);
    };
    MainBackgroundWorkerHooks::Set(std::move(hooks));
    // A sign-in that keeps its token tells the crash handler how the restarted client signs in.
    LoginCollaborators login = LoginCollaborators::Get();
    login.setRestartInfo = ZumiCrashHandler::SetRestartInfo;
    // The sign-out's steps on the XMPP side.
    login.leaveAllRooms = [] { XMPP::XmppGroupChatRoom::Instance().LeaveAllRooms(); };
    login.resetRooms = [] { XMPP::XmppGroupChatRoom::Instance().ResetRoomState(); };
    login.resetXmppResource = XMPP::ResetXmppResource;
    LoginCollaborators::Set(std::move(login));
}

// "-vars" / "-vars_dialog": the variables window opens once the UI runs.
void RegisterVariablesWindow() {
    ZumiHooks().startUI = [startUI = ZumiHooks().startUI] {
        const bool started = startUI && startUI();
        if (started && ZumiCommandLine().varsDialog) ZumiVarsService::Instance()->Start(OpenZumiVarsDialog);
        return started;
    };
}
}  // namespace

// The web API's engine, with the session's resource for its query and the launcher hand-off
// that gives a waiting launcher the link.
static void RegisterWebCommands() {
    RegisterWebApi();
    RegisterActiveApi();
    LogFunnel::SetResourceSource(XMPP::GetXmppResource);
    webapi::SetResourceSource(XMPP::GetXmppResource);
    webapi::SetServerClock(XMPP::GetSynchronizedTimeMs);
    webapi::LauncherHooks& launcher = webapi::Launcher();
    launcher.start = [](const std::string& uri) { ZumiLauncherInterProcess::Instance()->Start(uri); };
    launcher.stop = [] { ZumiLauncherInterProcess::Instance()->Stop(); };
    webapi::WebServices().audioServiceRunning = [] { return ZumiAudioService::Instance() != nullptr; };
    webapi::RegisterRecordingCommands();
}

// The own camera window's microphone box mutes through the audio service, its camera box
// through the local video mute.
static void RegisterLocalMediaMutes() {
    LocalMediaMuteHooks hooks;
    hooks.isLocalMicMuted = [] {
        auto audio = ZumiAudioService::Instance();
        return audio && audio->IsInputMuted();
    };
    hooks.setLocalMicMute = [](bool mute) {
        if (auto audio = ZumiAudioService::Instance()) audio->MuteLocal(mute);
    };
    hooks.setLocalVideoMute = zumiSetLocalVideoMute;
    hooks.isLocalVideoMuted = [] {
        auto media = ZumiService<ZumiMediaManager>::Instance();
        return media && media->IsVideoMute(0);
    };
    hooks.followLocalMicMute = [](std::function<void(bool)> follower) -> std::shared_ptr<void> {
        return ZumiLocalMediaMute::Instance().Follow(ZumiLocalMediaMute::Medium::kMicrophone, std::move(follower));
    };
    hooks.followLocalVideoMute = [](unsigned char feedId, std::function<void(bool)> follower) -> std::shared_ptr<void> {
        return ZumiLocalMediaMute::Instance().Follow(ZumiLocalMediaMute::Medium::kCamera, std::move(follower), feedId);
    };
    ZumiConferenceMicrophone microphone;
    microphone.isMuted = hooks.isLocalMicMuted;
    microphone.mute = [] { if (auto audio = ZumiAudioService::Instance()) audio->MuteLocal(true); };
    microphone.isAudioSuppressed = [] {
        auto audio = ZumiAudioService::Instance();
        return audio && audio->IsAudioSuppressed();
    };
    ZumiConferenceMicrophone::Set(std::move(microphone));
    LocalMediaMuteHooks::Set(std::move(hooks));
    ZumiMeetingLocalVideo video;
    video.setLocalVideoMute = zumiSetLocalVideoMute;
    video.autoMuteLocalVideo = zumiAutoMuteLocalVideo;
    ZumiMeetingLocalVideo::Set(std::move(video));
}

// The statistics show the directory (XMPP) connection: whether it is up and where it goes,
// the server and port of the transport the session uses.
static void RegisterStatisticsDirectory() {
    APDirectoryHooks hooks;
    hooks.connected = [] {
        const auto session = XMPP::Session();
        return session && session->IsConnected();
    };
    hooks.address = []() -> std::string {
        const auto session = XMPP::Session();
        if (!session) return {};
        int port = 0;
        if (session->Method() == XMPP::kMethodBosh) {
            port = XMPP::BoshPort();
        } else {
            const XMPP::ServerAddress override = XMPP::ServerAddressOverride();
            port = override.port > 0 ? override.port : 5222;
        }
        return XMPP::ConnectHost() + ":" + std::to_string(port);
    };
    APDirectoryHooks::Set(std::move(hooks));
}

int main(int argc, char** argv) {
    // Before any thread: a meeting's many streaming threads would otherwise each come to an
    // arena of their own (measured at 16 received streams in bench/meeting_vs_browser_bench).
    zplat::LimitAllocatorArenas(4);
    // A decoded 640x360 picture is 0.35 MB: the ones a burst of frames needed go back.
    zplat::MapLargeBlocks(256 * 1024);
    zrtc::PrepareProcessForMediaStack();
    if (argc == 2 && std::string(argv[1]) == kZumiCrashConfirmSwitch) return AskToRestartAfterCrash(argc, argv);
    XMPP::RegisterXmpp();
    RegisterWebRTC(WebrtcOptionsFromCommandLine);
    RegisterAudioService();
    RegisterAVSetupAudio();
    RegisterAVSetupWizard();
    RegisterMainWindow();
    RegisterWelcomeWindow();
    RegisterDatabaseSignOut();
    RegisterMessageArchive();
    RegisterAddressBook();
    RegisterTcpApi();
    RegisterTcpApiUi();
    RegisterClinic();
    RegisterWebLinks();
    RegisterWebCommands();
    RegisterChatsPage();
    RegisterContactsPage();
    RegisterClinicPage();
    RegisterMeetingHistory();
    RegisterBreakoutRoomsPanel();
    RegisterAppShareService();
    RegisterCrashHandling();
    RegisterVariablesWindow();
    RegisterLocalMediaMutes();
    RegisterStatisticsDirectory();
    RegisterUpdater();
#ifdef ZUMI_TEST_HOOKS
    int result = 0;
    {
        // Last: it wraps what the areas registered. Its scripted action ends before main returns.
        const ZumiTestHooks testHooks;
        result = ZumiMain(argc, argv);
    }
    ZumiTestHooks::CheckLeaksAtMainEnd();
    return result;
#else
    return ZumiMain(argc, argv);
#endif
}
