#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/Local/zumiConfigApi.h"
#include "ApplicationLayer/Config/Local/zumiConfigLoginStore.h"
#include "ApplicationLayer/Config/Local/zumiInstallSettings.h"
#include "ApplicationLayer/Config/Local/zumiSessionSettings.h"
#include "ApplicationLayer/webapi/ZumiWebSignIn.h"
#include "ApplicationLayer/Config/ServerParameters.h"
#include "ApplicationLayer/Config/postLoginParameters.h"
#include "ApplicationLayer/Config/preLoginParameters.h"
#include "ApplicationLayer/Config/zumiAppFolders.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/Media/zumiAppShareFeed.h"
#include "ApplicationLayer/Media/zumiCallTesterService.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiRemoteVideoControlService.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoDeviceService.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoDeviceMonitor.h"
#include "ApplicationLayer/Media/zumiVideoPreview.h"
#include "ApplicationLayer/Media/zumiVirtualBackgroundService.h"
#include "ApplicationLayer/Media/zumiVolumeAndTrafficService.h"
#include "ApplicationLayer/Meeting/ZumiBreakoutRooms.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Mesh/DialingStatusService.h"
#include "ApplicationLayer/Mesh/ZumiCallAlertService.h"
#include "ApplicationLayer/Mesh/ZumiMeetingUserUIService.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Media/zumiRecordingService.h"
#include "ApplicationLayer/Network/ZumiNetworkStart.h"
#include "ApplicationLayer/Network/ZumiReachability.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/AppShare/AppShareManager.h"
#include "ApplicationLayer/zumiSharedMemoryService.h"
#include "MediaService/zumiCameraSelectionService.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <json/json.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiParser.h"
#include "ApplicationLayer/Startup/ZumiRestart.h"
#include "ApplicationLayer/Startup/ZumiRestartData.h"
#include "ApplicationLayer/Startup/ZumiSession.h"
#include "ApplicationLayer/Startup/ZumiStartTable.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/Startup/zumiDebugInit.h"
#include "ApplicationLayer/zumiVarsService/zumiVarsService.h"
#include "Network/ZumiConnectionContext.h"
#include "Platform/Debugger.h"
#include "Platform/Events.h"
#include "Platform/InstanceLock.h"
#include "Tools/Windows/ZumiSystem.h"
#include "Platform/MessageBox.h"
#include "UIAbstraction/zumiUIAlerts.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "Platform/Registry.h"
#include "Platform/Thread.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiCrashHandler.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/DesignPatterns/ZumiSlots.h"
#include "Tools/Debug/zumiWatchdog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Service/ZumiServiceManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/zumiVersion.h"
#include "Tools/Windows/zumiRegEdit.h"
#include "Tools/Windows/zumiSystemInfo.h"

std::atomic<bool> gApplicationQuitting{false};
int gApiListenSocket = -1;
uint16_t gApiPort = 5500;

namespace {
std::unique_ptr<zplat::InstanceLock> g_firstInstance;
std::mutex g_firstInstanceLock;
// Set by the first zumiQuitApp call, which then signals g_quitRequested once it has done
// its part; the session loop waits on that (also while no welcome machine exists).
std::atomic<bool> g_quitClaimed{false};
std::atomic<bool> g_quitSignedIn{false};
zplat::ManualResetEvent g_quitRequested;
// Signalled at the end of post-start-up; web commands that need the audio service wait on it.
zplat::ManualResetEvent g_servicesStarted;
std::atomic<long long> g_guardMs{7000};
char g_versionText[32] = {};

// "config.json" belongs to ZumiConfig: the port goes through it so the file has one writer.
// Written at once: a second launch reads the port from the file.
void SaveApiPort(uint16_t port) {
    ZumiConfig& config = ZumiConfig::Instance();
    {
        std::lock_guard<std::recursive_mutex> g(config.lock);
        config.localTcp = static_cast<int16_t>(port);
        config.Save();
    }
    if (!config.Flush()) zumiLog("ZumiStartupInstanceAndPort: config.json not written; the port is not published", 0);
}

uint16_t SavedApiPort() {
    ZumiConfig& config = ZumiConfig::Instance();
    std::lock_guard<std::recursive_mutex> g(config.lock);
    return static_cast<uint16_t>(config.localTcp);
}

// ".app_port" goes to the install value "PrintDir"; without it, beside "config.json".
void WriteAppPortFile(uint16_t port) {
    char printDir[1024] = {};
    ReadClientRegistryString("PrintDir", printDir, sizeof printDir);
    const std::string folder = printDir[0] ? std::string(printDir) : GetDataFolder();
    if (folder.empty()) return;
    std::string error;
    if (!zplat::WriteFileAtomically(zplat::JoinPath(folder, ".app_port"), std::to_string(port), 0600, &error))
        zumiLog("WriteAppPortFile: " + error, 1);
}

void CloseApiSocket() {
    if (gApiListenSocket < 0) return;
    close(gApiListenSocket);
    gApiListenSocket = -1;
}

// The shutdown guard ends a shutdown that hangs. It is disarmed once shutdown is done:
// afterwards the process's exit destroys what the guard's log line would use.
struct ShutdownGuard {
    std::mutex lock;
    std::condition_variable disarmed;
    bool done = false;
};
std::shared_ptr<ShutdownGuard> g_shutdownGuard;

void ZumiShutdownExitGuard(const std::shared_ptr<ShutdownGuard>& guard, std::chrono::milliseconds delay) {
    {
        std::unique_lock<std::mutex> l(guard->lock);
        if (guard->disarmed.wait_for(l, delay, [&] { return guard->done; })) return;
    }
    ZUMI_ASSERT(false && "zumi took longer than 7 second to exit killing process forcefully.");
    std::abort();
}

void DisarmShutdownGuard() {
    if (!g_shutdownGuard) return;
    std::lock_guard<std::mutex> l(g_shutdownGuard->lock);
    g_shutdownGuard->done = true;
    g_shutdownGuard->disarmed.notify_all();
}

// SIGINT and SIGTERM become a quit request on a thread of their own: nothing runs in a
// signal handler. SIGUSR1 from the first thread ends the waiter at exit.
class QuitSignalThread {
public:
    // Call before any other thread exists, so every thread inherits the blocked set.
    static void BlockSignals() {
        sigset_t set = Set();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }
    void Start() {
        thread_ = std::thread([] {
            zplat::SetThreadName("quitSignals");
            const sigset_t set = Set();
            for (;;) {
                int sig = 0;
                if (sigwait(&set, &sig) != 0) continue;
                if (sig == SIGUSR1) return;
                zumiLog((ZumiFormat("Quit signal %1% received") % sig).str(), 2);
                zumiQuitApp();
            }
        });
    }
    void Stop() {
        if (!thread_.joinable()) return;
        pthread_kill(thread_.native_handle(), SIGUSR1);
        thread_.join();
    }

private:
    static sigset_t Set() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGUSR1);
        return set;
    }
    std::thread thread_;
};

bool IsInstalledPath(const std::string& exe) {
    return exe.rfind("/usr/", 0) == 0 || exe.rfind("/opt/", 0) == 0;
}
}  // namespace

uint16_t ZumiSavedApiPort() { return SavedApiPort(); }

zplat::ManualResetEvent& ZumiServicesStartedEvent() { return g_servicesStarted; }

bool ZumiIsFirstInstance() {
    std::lock_guard<std::mutex> g(g_firstInstanceLock);
    return g_firstInstance && g_firstInstance->IsOwner();
}

void ZumiReleaseFirstInstance() {
    std::lock_guard<std::mutex> g(g_firstInstanceLock);
    g_firstInstance.reset();
}

void ZumiSetShutdownGuard(std::chrono::milliseconds delay) { g_guardMs = delay.count(); }
void ZumiSetApiPortBase(uint16_t port) { gApiPort = port; }

bool WriteMiniDumpOfProcess(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "-dmp") continue;
        if (args.size() - i - 1 < 3) return true;
        // "-dmp <pid> <file> <message> [<crash record address>]": written from outside.
        char* end = nullptr;
        const long pid = std::strtol(args[i + 1].c_str(), &end, 10);
        if (!end || *end || pid <= 0) return true;
        const uint64_t record =
            args.size() - i - 1 >= 4 ? std::strtoull(args[i + 4].c_str(), nullptr, 16) : 0;
        std::string error;
        if (!ZumiWriteDumpOfProcess(static_cast<pid_t>(pid), args[i + 2], args[i + 3], record, &error))
            zplat::DebuggerWrite("WriteMiniDumpOfProcess: " + error + "\n");
        return true;
    }
    return false;
}

int ZumiBindApiPort(uint16_t first, bool bindAll, uint16_t* port) {
    NetworkChangeWatch();
    for (unsigned p = first; p < static_cast<unsigned>(first) + 100 && p <= 65535; ++p) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(p));
        addr.sin_addr.s_addr = htonl(bindAll ? INADDR_ANY : INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, SOMAXCONN) == 0) {
            if (port) *port = static_cast<uint16_t>(p);
            return fd;
        }
        close(fd);
    }
    return -1;
}

bool ZumiPreStartupMain(const std::vector<std::string>& args) {
    zumiLog("In ZumiPreStartupMain", 2);
    // Before any socket: a write to a connection the peer closed must fail with EPIPE, not
    // end the process (gloox writes without MSG_NOSIGNAL).
    NetworkChangeWatch();
    ZumiConfig::Instance().LoadFromRegistry();
    LoadInstallSecrets();
    ZumiConfig::Instance().Load();
    ZumiConfigApi::Instance().Load();
    ZumiConfigLoginStore::RegisterProcessStore();
    ZumiWebSignIn::RegisterSettings();

    const std::string exe = zplat::ExecutablePath();
    const std::string folder = exe.substr(0, exe.find_last_of('/') + 1);
    if (folder.empty() || chdir(folder.c_str()) != 0)
        zumiLog((ZumiFormat("Unable to chdir to %s.\n") % folder).str(), 0);

    ZumiInstallValues install;
    char text[1024] = {};
    if (ReadClientRegistryString("XMPPServer", text, sizeof text) && text[0]) install.xmppServer = std::string(text);
    if (ReadClientRegistryString("UDPPort", text, sizeof text) && text[0])
        install.udpPort = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    if (ReadClientRegistryString("URLHelp", text, sizeof text)) install.urlHelp = text;
    ZumiApplyInstallValues(install);

    zumiLog("About to call InitializeGlobalAddressBook()", 2);
    if (ZumiHookPresent(static_cast<bool>(ZumiHooks().createAddressBook), "InitializeGlobalAddressBook"))
        ZumiHooks().createAddressBook();

    if (!ZumiParser().Parse(args)) return false;
    // "-lang" wins over the settings' "language"; the string service settles the language
    // later, and the web API's requests name the one it settled on.
    if (!ZumiCommandLine().language.empty()) SetPreferredLanguage(ZumiCommandLine().language);
    ServerParameters::SetLanguageSource(GetPreferredLanguage);

    ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
    // A restarted client's sign-in values come through the restart file, never the command
    // line; the file is taken once this start is the first instance (ZumiTakeKeptRestart).
    // The web API's saved commands are replayed or forgotten once this start is known to be
    // the first instance (ZumiTakeKeptRestart): a second launch leaves the running one's alone.
    if (settings.restartAfterCrash) settings.quietStart = false;

    std::string version = GetAppVersionText();
    if (settings.testUpdateVersion) version += " (Test)";
    std::snprintf(g_versionText, sizeof g_versionText, "%s", version.c_str());

    // "-vars": registrations count from here on; the window opens once the UI runs.
    if (ZumiCommandLine().varsDialog) ZumiVarsService::Instance()->Start(nullptr);
    ZumiInstallCaptureDebugVars();
    StartPollCpuThread();
    return true;
}

// Set once a crash restart queued the web API's saved commands again.
static std::atomic<bool> g_webCommandsRecovered{false};

static void ZumiRecoverWebApi() {
    const auto recover = ZumiHooks().recoverFromCrash;
    if (ZumiHookPresent(static_cast<bool>(recover), "webapi::recover_from_crash") && recover())
        g_webCommandsRecovered = true;
}

void ZumiTakeKeptRestart() {
    auto saved = ZumiTakeRestartData();
    if (!saved) {
        if (ZumiRuntimeSettings::Instance().restartAfterCrash) {
            ZumiRecoverWebApi();
        } else {
            const auto clear = ZumiHooks().clearWebApiBackup;
            if (ZumiHookPresent(static_cast<bool>(clear), "webapi::clear_backup")) clear();
        }
        return;
    }
    ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
    settings.SetCrashRestart(saved->user, saved->token, saved->series);
    settings.quietStart = false;
    zumiLog("ZumiStartupInstanceAndPort: a crash restart, signing in with the kept values", 2);
    ZumiRecoverWebApi();
}

bool ZumiStartupInstanceAndPort() {
    // The lock comes first: the installer check acts only in the first instance, and hands
    // the lock over to the program it starts.
    {
        std::lock_guard<std::mutex> g(g_firstInstanceLock);
        g_firstInstance = std::make_unique<zplat::InstanceLock>("ZumiClientExe");
        if (!g_firstInstance->IsOwner()) g_firstInstance.reset();
    }
    if (ZumiHookPresent(static_cast<bool>(ZumiHooks().checkInstallUpdate), "check_install_update") &&
        !ZumiHooks().checkInstallUpdate())
        return false;
    const bool first = ZumiIsFirstInstance();
    if (first) ZumiTakeKeptRestart();
    const ZumiCommandLineOptions& options = ZumiCommandLine();
    if (!first && !options.forceServer) {
        zumiLog("ZumiStartupInstanceAndPort: another instance runs", 2);
        if (ZumiHookPresent(static_cast<bool>(ZumiHooks().sendToFirstInstance), "SendCommandLineToFirstInstance"))
            ZumiHooks().sendToFirstInstance(ZumiPendingCommandText(), SavedApiPort());
        return false;
    }

    uint16_t port = 0;
    gApiListenSocket = ZumiBindApiPort(gApiPort, false, &port);
    if (gApiListenSocket < 0) {
        zplat::MessageBox(zplat::kBoxSystemModal,
                          (ZumiFormat("TCP ports %d - %d are all not available\n\nZumi needs one available port") %
                           gApiPort % (gApiPort + 99))
                              .str(),
                          "Zumi status");
    } else {
        gApiPort = port;
        zumiLog((ZumiFormat("ZumiStartupInstanceAndPort: local TCP API port %1%") % port).str(), 2);
        // A forced second server never overwrites what the first instance published.
        if (first) {
            SaveApiPort(port);
            WriteAppPortFile(port);
        }
    }
    ZumiRunStartRows({{"ZumiSystemTray", ZumiHooks().startTray}, {"ZumiLayoutManager", ZumiHooks().startLayoutManager}});
    return true;
}

namespace {

// The shared-memory output exists only when the command line asks for it; a mapping that
// cannot be made is reported and the program runs on without it.
void ZumiStartSharedMemoryService() {
    if (!ZumiSharedMemoryService::Instance()) ZumiSharedMemoryService::StartService();
    if (!ZumiRuntimeSettings::Instance().videoToShm) return;
    auto service = ZumiSharedMemoryService::Instance();
    const bool success = service && service->CreateSHM(ZumiCommandLine().shmBuffers.value_or(3));
    ZUMI_ASSERT(success);
}

// The background filters of the sent picture and of local previews learn the settings' switches
// and where the program keeps its segmentation model before the service offers pictures.
void ZumiStartVirtualBackgroundService() {
    ZumiVirtualBackgroundService::ConfigureFilters();
    ZumiServiceRow<ZumiVirtualBackgroundService>("ZumiVirtualBackgroundService").start();
}

// Start-up is done: every slot a layer declared for a higher one is filled by now, or is named
// here in one line, with the calls start-up already found missing ("not in this build").
void LogEmptySlots() {
    std::vector<std::string> empty = ZumiEmptySlots();
    for (std::string& name : ZumiNamesNotInBuild()) empty.push_back(std::move(name));
    if (empty.empty()) {
        zumiLog("ZumiStartup: self-check: every slot is filled", 2);
        return;
    }
    std::string names;
    for (const std::string& name : empty) names += (names.empty() ? "" : ", ") + name;
    zumiLog("ZumiStartup: self-check: empty slots: " + names, 1);
}
}  // namespace

bool ZumiPostStartupMain() {
    ZumiRunStartRows({ZumiServiceRow<LoginService>("LoginService")});
    // Without the network manager nothing can connect: start-up ends with the message.
    if (!ZumiStartNetworkManager()) {
        zplat::MessageBox(zplat::kBoxForeground, "Unable to establish network connection", "Zumi status");
        return false;
    }
    ZumiRunStartRows({{"InitInternetReachabilityWin", InitInternetReachabilityWin},
                      {"VolumeAndTrafficService", ZumiStartVolumeAndTrafficService},
                      ZumiServiceRow<ZumiVideoDeviceService>("ZumiVideoDeviceService"),
                      ZumiServiceRow<ZumiVideoFeedService>("ZumiVideoFeedService"),
                      ZumiServiceRow<ZumiVideoPreviewService>("ZumiVideoPreviewService"),
                      ZumiServiceRow<ZumiMediaConnectionManager>("ZumiMediaConnectionManager"),
                      {"ZumiJitsiMeetService", ZumiStartJitsiMeetService},
                      {"ZumiMesh", ZumiStartMesh},
                      {"ZumiMeeting", ZumiStartMeeting},
                      {"ZumiBreakoutRooms", ZumiStartBreakoutRooms},
                      ZumiServiceRow<ZumiRemoteVideoControlService>("ZumiRemoteVideoControlService"),
                      ZumiServiceRow<ZumiMediaManager>("ZumiMediaManager"),
                      {"ZumiCameraSelectionService",
                       [] {
                           ZumiServiceRow<ZumiCameraSelectionService>("ZumiCameraSelectionService").start();
                           // The camera choice works through the media manager, so it stops
                           // first. Declared here: the media layer cannot see the manager.
                           const auto selection = ZumiCameraSelectionService::Instance();
                           if (const auto manager = ZumiMediaManager::Instance(); selection && manager)
                               selection->AddDependentService(manager);
                       }},
                      {"ZumiVirtualBackgroundService", ZumiStartVirtualBackgroundService}});
    const ZumiCommandLineOptions& options = ZumiCommandLine();
    // A crash restart carries the crashed run's link; its saved commands already stand for it,
    // and fetching the link again would run the page's commands a second time.
    if (options.uriGiven && g_webCommandsRecovered) {
        zumiLog("ZumiStartup: the saved web commands run again; the link is not fetched a second time", 2);
    } else if (options.uriGiven &&
               ZumiHookPresent(static_cast<bool>(ZumiHooks().handleIncomingUri), "webapi::handle_incoming_uri")) {
        ZumiHooks().handleIncomingUri(options.uri);
    }
    // The local API's notifications and its call and meeting observers are the local network
    // manager's (the TCP API, started next).
    ZumiRunStartRows({{"ZumiSharedMemoryService", ZumiStartSharedMemoryService}});
    if (ZumiHookPresent(static_cast<bool>(ZumiHooks().startTcpApi), "ZumiNetworkLocalManager")) {
        ZumiHooks().startTcpApi(gApiListenSocket);
    } else if (gApiListenSocket >= 0) {
        zumiLog("ZumiPostStartupMain: no TCP API accept loop; the port stays reserved, unanswered, until shutdown", 1);
    }
    if (gApplicationQuitting) return true;
    // Every service first, then their observers: an observer may reach any of these services.
    // The meeting users' UI service comes first, its queue carrying the in-call alerts' and
    // the dialing rows' display.
    ZumiRunStartRows({{"ZumiMeetingUserUIService", ZumiStartMeetingUserUIService},
                      // (The history's own meeting observer comes with it.)
                      {"ZumiMeetingHistory", ZumiHooks().startMeetingHistory},
                      {"ZumiCallAlertService", ZumiStartCallAlertService},
                      {"CallQuality", StartCallQuality},
                      // (Its conference and role observers come with it.)
                      {"ZumiAudioService", ZumiHooks().startAudioService},
                      ZumiServiceRow<ZumiVideoWindowService>("ZumiVideoWindowService"),
                      {"DialingStatusService", ZumiStartDialingStatusService},
                      {"zmt::appshare::CAppShareManager", zmt::appshare::ZumiStartAppShareManager},
                      ZumiServiceRow<CLocalizedStringManager>("CLocalizedStringManager"),
                      {"CAppShareService", ZumiHooks().startAppShareService},
                      {"DesktopSharingRequestUIService", ZumiHooks().startDesktopShareRequests},
                      ZumiServiceRow<CVideoDeviceMonitorChangeService>("CVideoDeviceMonitorChangeService"),
                      {"ZumiRecordingService", [] { ZumiService<ZumiRecordingService>::StartService(); }}});
    ZumiRunStartRows({{"ZumiMeetingUserUIService observers",
                       [] {
                           if (auto ui = ZumiMeetingUserUIService::Instance()) ui->InitObserver();
                       }},
                      // The conference and echo-test track observers, once the meeting users'
                      // windows they open have their service.
                      {"ZumiVideoWindowService observers",
                       [] {
                           if (auto windows = ZumiVideoWindowService::Instance()) windows->InitObservers();
                       }},
                      {"ZumiRecordingService observers",
                       [] {
                           if (auto recording = ZumiRecordingService::Instance()) recording->InitObservers();
                       }},
                      {"DialingStatusService observers",
                       [] {
                           if (auto dialing = DialingStatusService::Instance()) dialing->InitObservers();
                       }},
                      // The extra cameras offered to meeting peers follow the meeting, the
                      // conference and the feeds once all three exist.
                      {"ZumiRemoteVideoControlService observers",
                       [] {
                           if (auto control = ZumiRemoteVideoControlService::Instance()) control->InitObservers();
                       }}});
    {
        ZumiConfig& config = ZumiConfig::Instance();
        std::lock_guard g(config.lock);
        zumiUI::SetAlertVolume(config.audioAlertLevel);
    }
    g_servicesStarted.Set();
    GetPreLoginParametersTask();
    LogEmptySlots();
    return true;
}

bool ZumiStartupMainWindows(const std::vector<std::string>& args) {
    if (!ZumiPreStartupMain(args)) return false;
    if (ZumiHookPresent(static_cast<bool>(ZumiHooks().startUI), "StartUIServices") && !ZumiHooks().startUI())
        return false;
    if (!ZumiStartupInstanceAndPort()) return false;
    if (!ZumiPostStartupMain()) return false;
    if (ZumiRuntimeSettings::Instance().callTester) ZumiRunStartRows({ZumiServiceRow<CallTesterService>("CallTesterService")});
    return true;
}

void ZumiSessionLoop() {
    while (!gApplicationQuitting) {
        if (ZumiHookPresent(static_cast<bool>(ZumiHooks().sessionPass), "WelcomeStateMachine")) {
            ZumiHooks().sessionPass();
            continue;
        }
        // Without a welcome machine a pass is only the wait for the quit request.
        g_quitRequested.Wait();
    }
    // Shutdown begins once a quit in progress has done its part (a pass may end while the
    // quit still closes the calls). A quit flag set by other means has no such part.
    if (g_quitClaimed) g_quitRequested.Wait();
}

bool zumiQuitClaimed() { return g_quitClaimed.load(); }

bool zumiQuitWhileSignedIn() { return g_quitSignedIn.load(); }

void zumiQuitApp() {
    WatchdogScope scope("zumiQuitApp", 0);
    if (g_quitClaimed.exchange(true)) return;
    // The own user is known from the session's connect until its sign-out.
    g_quitSignedIn = ZumiNetOwnUID() != 0;
    const bool alreadyEnding = gApplicationQuitting.exchange(true);
    // A box waiting for an answer (the start-up's own, on the first thread) would hold the end
    // for as long as nobody answers it: open ones close, and no new one shows once quitting.
    zplat::CloseOpenMessageBoxes();
    if (alreadyEnding) {
        // Already ending by other means: only the loop's wait is released.
        g_quitRequested.Set();
        return;
    }
    if (ZumiHookPresent(static_cast<bool>(ZumiHooks().endSession), "WelcomeStateMachine session end"))
        ZumiHooks().endSession();
    ZumiCrashHandler::SetRestartEnabled(false);
    zumiLog("zumiCloseAllVideoCalls - starting", 2);
    if (ZumiHookPresent(static_cast<bool>(ZumiService<ZumiMeeting>::Instance()), "ZumiMeeting::LeaveMeeting"))
        zumiLeaveMeeting();
    zumiLog("zumiCloseAllVideoCalls - returning", 2);
    g_quitRequested.Set();
}

void ZumiShutdownMain() {
    const std::chrono::milliseconds delay(g_guardMs.load());
    g_shutdownGuard = std::make_shared<ShutdownGuard>();
    std::thread([guard = g_shutdownGuard, delay] { ZumiShutdownExitGuard(guard, delay); }).detach();
    StopServerParameters();
    if (ZumiHooks().stopTcpApi) ZumiHooks().stopTcpApi();
    CloseApiSocket();
    zumiLog("Shutdown - stopping all appshare sessions and clients...", 2);
    zumiLog("Shutdown - killing threads...", 2);
    zumiLog("Shutdown - shutting down net processors...", 2);
    StopPollCpuThread();
    if (ZumiHookPresent(static_cast<bool>(ZumiHooks().xmppShutdown), "XMPP shutdown")) ZumiHooks().xmppShutdown();
    if (ZumiHookPresent(static_cast<bool>(ZumiHooks().closeMainWindow), "CloseMainWindow"))
        ZumiHooks().closeMainWindow();
    if (ZumiHooks().stopDownloads) ZumiHooks().stopDownloads();
    ZumiStopNetworkManager();
    CleanUpInternetReachabilityWin();
    zumiLog("Shutdown - stopping services", 2);
    if (ZumiServiceManager* services = ZumiServiceManager::Instance()) services->StopAndWaitForAllServices();
    CloseSettingsFiles();
}

int ZumiMain(int argc, char** argv) {
    QuitSignalThread::BlockSignals();
    zplat::SetMessageBoxesRefused([] { return gApplicationQuitting.load(); });
    // The arguments stay apart from here on: joined into one text, an argument could be cut
    // into several and pose as switches.
    const std::vector<std::string> args(argv, argv + argc);
    if (WriteMiniDumpOfProcess({args.begin() + (argc > 0 ? 1 : 0), args.end()})) return 0;
    ZumiRememberArguments({args.begin() + (argc > 0 ? 1 : 0), args.end()});
    ZumiRegisterSessionCollaborators();
    try {
        const CURLcode curl = curl_global_init(CURL_GLOBAL_ALL);
        zplat::DebuggerWrite((curl == CURLE_OK ? std::string("curl_global_init success")
                                               : (ZumiFormat("curl_global_init failed to initialized %1%") %
                                                  static_cast<int>(curl))
                                                     .str()) +
                             "\n");
        zumiDebugInit(args);
        QuitSignalThread signals;
        signals.Start();
        const std::string exe = zplat::ExecutablePath();
        // The arguments are logged by the parser, without passwords and tokens.
        zumiLog((ZumiFormat("Zumi WinMain(): Starting Zumi %s, isMSI = %d cmdline = '%s'") % GetAppVersionText() %
                 (IsInstalledPath(exe) ? 1 : 0) % exe)
                    .str(),
                2);
        { WatchdogScope first("WinMain", 0); }
        if (!ZumiStartupMainWindows(args)) {
            gApplicationQuitting = true;
            if (ZumiServiceManager* services = ZumiServiceManager::Instance()) services->StopAndWaitForAllServices();
            CloseSettingsFiles();
            StopPollCpuThread();
            CloseApiSocket();
            signals.Stop();
            zumiLog("Shutdown - Watchdog", 2);
            shutdownWatchdog();
            ZumiReleaseFirstInstance();
            curl_global_cleanup();
            return 0;
        }
        DeleteStaleTempFiles();
        ZumiSessionLoop();
        ZumiReleaseFirstInstance();
        ZumiShutdownMain();
        signals.Stop();
        zumiLog("Shutdown - Watchdog", 2);
        shutdownWatchdog();
        // Last, once this client has let go of its lock, port and files: a pending update
        // installs and its program starts.
        if (ZumiHookPresent(static_cast<bool>(ZumiHooks().restartWithUpdate), "restart_with_update"))
            ZumiHooks().restartWithUpdate();
        curl_global_cleanup();
        zumiLog("Shutdown - exiting winMain.", 2);
        DisarmShutdownGuard();
    } catch (const std::exception& e) {
        zumiLog((ZumiFormat("WinMain : unexpected exception: %s") % e.what()).str(), 0);
        throw;
    } catch (...) {
        zumiLog("WinMain : unexpected and unknown exception.", 0);
        throw;
    }
    return 0;
}
