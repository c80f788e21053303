/*
 * Works out the client's folders, each from the one before: the user settings folder leads to the
 * data folder, which leads to the environment and default snapshots folders. Most results sit in
 * function-local statics, so the first call computes and creates, threads arriving meanwhile wait
 * for it, and later calls return the same text. Settings a folder depends on must therefore be in
 * place before its first use. The snapshots folder is worked out anew on each call, from a source
 * that can be registered at any time.
 */
#include "ApplicationLayer/Config/zumiAppFolders.h"

#include <unistd.h>

#include <mutex>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/Debugger.h"
#include "Platform/Folders.h"
#include "Platform/Paths.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/zumiRegEdit.h"

namespace {

// Where packages put the program when even the executable path is unknown.
const char kSystemInstallFolder[] = "/opt/zumi";

// The line itself was logged by the caller.
[[noreturn]] void StopProcess(const std::string& line) { zplat::FatalExit(line); }

// Function-local, like the source below, so a registration made during static initialisation finds
// both already built.
std::mutex& SnapshotSourceMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<std::string()>& SnapshotSource() {
    static std::function<std::string()> source;
    return source;
}

}  // namespace

namespace zumi::folders {

// "/opt/app/client" gives "/opt/app". For "/client" the slash is at 0 and the cut would leave an
// empty text, so "/" is returned instead.
std::string ProgramFolderFrom(const std::string& executablePath, const std::string& userSettings) {
    if (!executablePath.empty()) {
        const size_t slash = executablePath.rfind('/');
        if (slash == std::string::npos) return executablePath;
        return slash == 0 ? std::string("/") : executablePath.substr(0, slash);
    }
    if (!userSettings.empty()) {
        const std::string install = zplat::JoinPath(userSettings, "ZumiInstall");
        if (zplat::MakePrivateFolders(install)) return install;
        zumiLog((ZumiFormat("Invalid path name to Zumi application directory: [%s]") % install).str(), 0);
    }
    return kSystemInstallFolder;
}

std::string UserSettingsFolderFrom(bool registryFound, const std::string& registryValue) {
    if (registryFound && !registryValue.empty()) return registryValue;
    return zplat::Folders::DataHome();
}

std::string EnvironmentName(const std::string& webApiBaseUrl) {
    const size_t slashes = webApiBaseUrl.find("//");
    const std::string host = slashes == std::string::npos ? webApiBaseUrl : webApiBaseUrl.substr(slashes + 2);
    return zplat::Folders::SafeName(host);
}

// Empty and relative paths are refused before anything is created, since a relative one would
// depend on the working directory, which ChdirToProgramFolder changes. The format must take
// exactly one argument, the folder.
bool MakeFolder(const std::string& folder, const char* failureFormat) {
    if (!folder.empty() && folder[0] == '/' && zplat::MakePrivateFolders(folder)) return true;
    zumiLog((ZumiFormat(failureFormat) % folder).str(), 0);
    return false;
}

}  // namespace zumi::folders

std::string GetProgramFolder() {
    // The user settings folder is an argument here, so it is resolved on the first call even when
    // the executable path is known.
    static const std::string folder = zumi::folders::ProgramFolderFrom(zplat::ExecutablePath(), GetUserSettingsFolder());
    return folder;
}

bool ChdirToProgramFolder() {
    const std::string folder = GetProgramFolder();
    // The result is not needed: if the folder could not be made, chdir fails and reports it.
    zplat::MakePrivateFolders(folder);
    if (::chdir(folder.c_str()) == 0) return true;
    zumiLog((ZumiFormat("Unable to chdir to %s.\n") % folder).str(), 0);
    return false;
}

const char* GetUserSettingsFolder() {
    static const std::string folder = [] {
        char value[4096] = {};
        bool found = false;
        try {
            // When the read throws, found stays false and the user's data folder is used, just as
            // for a missing or empty value.
            found = ReadClientRegistryString("UserSettingsPath", value, sizeof value);
        } catch (const std::exception& e) {
            zumiLog(std::string("GetUserSettingsFolder: UserSettingsPath unusable: ") + e.what(), 0);
        }
        return zumi::folders::UserSettingsFolderFrom(found, value);
    }();
    // The pointer refers to the static string, so callers may keep it and must not free it.
    return folder.c_str();
}

std::string GetDataFolder() {
    static const std::string folder = [] {
        const std::string userSettings = GetUserSettingsFolder();
        // An empty user settings folder leaves this empty too; MakeFolder refuses it and the
        // process stops.
        const std::string data = userSettings.empty() ? std::string() : zplat::JoinPath(userSettings, "Zumi");
        if (!zumi::folders::MakeFolder(data, "Invalid Data Directory location: [%s]"))
            StopProcess("Invalid Data Directory location: [" + data + "]");
        return data;
    }();
    return folder;
}

std::string GetEnvironmentFolder() {
    static const std::string folder = [] {
        const std::string data = GetDataFolder();
        // The base URL is read once, on the first call. Changing it later does not move the
        // environment folder.
        const std::string name = zumi::folders::EnvironmentName(ZumiRuntimeSettings::Instance().webApiBaseUrl.get());
        const std::string environment = name.empty() ? std::string() : zplat::JoinPath(data, name);
        if (!zumi::folders::MakeFolder(environment, "Invalid Environment Directory location: [%s]"))
            StopProcess("Invalid Environment Directory location: [" + environment + "]");
        return environment;
    }();
    return folder;
}

void SetSnapshotLocationSource(std::function<std::string()> source) {
    std::lock_guard<std::mutex> lock(SnapshotSourceMutex());
    SnapshotSource() = std::move(source);
}

std::string GetSnapshotsFolder() {
    std::string location;
    bool registered = false;
    {
        std::lock_guard<std::mutex> lock(SnapshotSourceMutex());
        if (SnapshotSource()) {
            registered = true;
            // The source runs with the mutex held, so it cannot be replaced halfway through; it
            // must not call GetSnapshotsFolder or SetSnapshotLocationSource, which would lock the
            // same mutex again.
            location = SnapshotSource()();
        }
    }
    if (!registered) {
        static std::once_flag logged;
        std::call_once(logged, [] { zumiLog("GetSnapshotsFolder: no global settings yet, default folder used", 1); });
    }
    if (!location.empty()) return location;
    return zplat::JoinPath(GetDataFolder(), "snapshots");
}

const char* GetTempFolder() {
    static const std::string folder = [] {
        std::string why;
        std::string temp = zplat::Folders::PrivateTemp(&why);
        if (temp.empty()) {
            zumiLog("GetTempFolder: " + why, 0);
            // The message keeps the reason up to its first ": ", so "/tmp/x: denied" gives
            // "/tmp/x". Without a ": " the whole reason is used.
            const std::string line =
                (ZumiFormat("Error: cannot create temp subdirectory \"%s\"") % why.substr(0, why.find(": "))).str();
            zumiLog(line, 0);
            StopProcess(line);
        }
        return temp;
    }();
    return folder.c_str();
}
