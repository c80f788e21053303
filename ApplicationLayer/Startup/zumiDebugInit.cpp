#include "ApplicationLayer/Startup/zumiDebugInit.h"

#include "ApplicationLayer/Config/zumiAppFolders.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiParser.h"
#include "ApplicationLayer/Startup/ZumiRestartData.h"
#include "Platform/Clock.h"
#include "Platform/Debugger.h"
#include "Platform/InstanceLock.h"
#include "Platform/Paths.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiCrashHandler.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiWatchdog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/zumiVersion.h"
#include "Tools/Windows/zumiRegEdit.h"

namespace {
std::string g_logFolder;
char g_startTime[128] = {};
char g_version[128] = {};
unsigned g_startTick = 0;
// Written at sign-in and sign-out; a crash while it changes reads a cut name, never past the
// buffer, which always ends with a NUL.
char g_loginId[128] = {};
unsigned (*g_now)() = [] { return static_cast<unsigned>(zplat::MonotonicMs32()); };

// Dumps go to "LogPath" when set, else to the user's private state folder.
void InstallCrashHandler(const std::vector<std::string>& args, const char* logPath) {
    ZumiCrashHandler::InstallOptions options;
    options.dumpFolder = logPath[0] ? std::string(logPath) : zplat::UserStateFolder();
    if (!options.dumpFolder.empty() && !zplat::MakePrivateFolders(options.dumpFolder)) options.dumpFolder.clear();
    options.desktopFolder = zplat::DesktopFolder();
    options.program = zplat::ExecutablePath();
    const std::string folder = options.program.substr(0, options.program.find_last_of('/') + 1);
    if (!folder.empty()) options.restarter = folder + "zumiRestarter";
    const std::string runtime = zplat::PrivateRuntimeFolder();
    if (!runtime.empty()) options.argsFile = zplat::JoinPath(runtime, kZumiCrashArgsFile);
    options.restartDataFile = ZumiRestartDataPath();
    // The restarted client gets this run's arguments without the sign-in ones: it signs in
    // with what the sign-in kept for it in the private restart file, or asks.
    const std::vector<std::string> carried =
        ZumiArgumentsWithoutSignIn(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
    options.restartArgs = carried;
    for (const std::string& a : carried)
        if (a == "-fullDump") options.fullDump = true;
    ZumiCrashHandler::Install(options);
    ZumiCrashHandler::AddReportCallback(GetCrashAppInfo);
    ZumiHooks().setDumpName = ZumiCrashHandler::SetDumpName;
}

bool HasAlnum(const std::string& s) {
    for (unsigned char c : s)
        if (std::isalnum(c)) return true;
    return false;
}
}  // namespace

const std::string& ZumiLogFolder() { return g_logFolder; }

void ZumiSetCrashLoginId(const std::string& loginId) {
    const size_t n = loginId.size() < sizeof g_loginId - 1 ? loginId.size() : sizeof g_loginId - 1;
    g_loginId[n] = '\0';
    std::memcpy(g_loginId, loginId.data(), n);
}

void zumiDebugInit(const std::vector<std::string>& args) {
    char logPath[260] = {};
    // A folder whose UTF-8 form outgrows the buffer (a long name in a non-Latin script) throws:
    // it is not used, the data folder is, and the program starts all the same.
    std::string unusableLogPath;
    try {
        ReadClientRegistryString("LogPath", logPath, sizeof logPath);
    } catch (const std::exception& e) {
        std::memset(logPath, 0, sizeof logPath);
        unusableLogPath = e.what();
    }
    g_logFolder = logPath[0] ? std::string(logPath) : GetDataFolder();

    const std::time_t now = std::time(nullptr);
    char ctimeText[64] = {};
    ctime_r(&now, ctimeText);
    std::snprintf(g_startTime, sizeof g_startTime, "%s", ctimeText);
    g_startTick = g_now();
    std::snprintf(g_version, sizeof g_version, "%s", GetAppVersion());
    zplat::DebuggerWrite("zumiDebugInit\n");

    zumiLogEnsureInit();
    InstallCrashHandler(args, logPath);

    zumiLogSetSinkMask(kZumiLogSinkRing);
    if (!unusableLogPath.empty())
        zumiLog("zumiDebugInit: the install value LogPath is not used, the data folder is: " + unusableLogPath, 0);
    ZumiSetAssertMode(1);
    zumiLog("Initializing Watchdog...", 2);
    initWatchdog();

    // Only a real argument counts: a link or the text of another switch never opens a file.
    const ZumiDebugSwitches switches = ZumiReadDebugSwitches(args);
    if (HasAlnum(switches.debugFile)) {
        std::string name = switches.debugFile;
        zumiLog((ZumiFormat("debug_file: dfn = '%1%'") % name).str(), 2);
        zumiLog((ZumiFormat("debug_file: before copy dfn = '%1%', logPath = '%2%'") % name % logPath).str(), 2);
        if (name.size() > 1023) name.resize(1023);
        std::string path = name.find_first_of("\\/") != std::string::npos ? name : zplat::JoinPath(g_logFolder, name);
        if (path.size() > 1023) path.resize(1023);
        zumiLog((ZumiFormat("debug_file: at end, debugFilename = '%1%'") % path).str(), 2);
        zumiLogSetSinkMask(zumiLogGetSinkMask() | kZumiLogSinkFile);
        zumiLogOpenFile(path);
    }
    if (switches.debugOutString) zumiLogSetSinkMask(zumiLogGetSinkMask() | kZumiLogSinkDebugger);
}

void GetCrashAppInfo(char* buffer, size_t capacity) {
    if (!buffer || capacity == 0 || g_startTick == 0) return;
    const unsigned seconds = (g_now() - g_startTick) / 1000;
    const unsigned minutes = seconds / 60;
    std::string block = (ZumiFormat("App name: zumi\nApp version: %1%\nLogin ID: %2%\nStart time: %3%\n") % g_version %
                         g_loginId % g_startTime)
                            .str();
    block += (ZumiFormat("Zumi was running for: %1% hours, %2% minutes, %3% seconds\n") % (minutes / 60) %
              (minutes % 60) % (seconds - 60 * minutes))
                 .str();
    const size_t used = strnlen(buffer, capacity);
    if (used + 1 >= capacity) return;
    const size_t room = capacity - used - 1;
    const size_t n = block.size() < room ? block.size() : room;
    std::memcpy(buffer + used, block.data(), n);
    buffer[used + n] = '\0';
}

void ZumiSetCrashInfoClockForTesting(unsigned startTick, unsigned (*now)()) {
    g_startTick = startTick;
    if (now) g_now = now;
}
