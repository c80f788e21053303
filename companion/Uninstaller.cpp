#include "companion/Uninstaller.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Platform/Autostart.h"
#include "Platform/Folders.h"
#include "Platform/InstanceLock.h"
#include "Platform/MessageBox.h"
#include "Platform/Paths.h"
#include "Platform/Registry.h"
#include "Platform/Spawn.h"
#include "Tools/Windows/zumiProcessUtils.h"

const char* const kUninstallCaption = "Zumi uninstall";
const char* const kAskUninstall = "Are you sure you want to uninstall Zumi?";
const char* const kAskRunning = "Zumi is currently running. Continue with uninstall?";
const char* const kAskFolder = "Are you sure you want to delete everything in the same folder as this uninstaller?\r\n";
const char* const kDoneMissing =
    "Zumi uninstall could not locate all original files, folders or shortcuts. Please delete them manually.";
const char* const kDoneOk = "Zumi uninstall successful.";

namespace {
constexpr const char* kPrinter = "Zumi_Clinic_Data_Hub";
constexpr unsigned kQuestion = zplat::kBoxYesNo | zplat::kBoxIconWarning | zplat::kBoxDefaultButton2;

// Lexically clean and absolute: no "." or ".." part, no empty part, no trailing "/".
bool IsCleanAbsolute(const std::string& path) {
    if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string Parent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

int RemoveEntry(const char* path, const struct stat*, int type, FTW*) {
    // Depth first and physical: folders come after their contents, links are never followed.
    // Whatever one entry gives, the walk goes on; the caller checks what is left.
    (void)(type == FTW_DP ? rmdir(path) : unlink(path));
    return 0;
}

std::string ReadValue(zplat::Hive hive, const char* name) {
    zplat::RegValue value;
    if (zplat::Registry::Read(hive, "Software\\Zumi\\Client", name, value) != zplat::RegStatus::Ok) return {};
    if (value.type != zplat::RegType::String && value.type != zplat::RegType::ExpandString) return {};
    return value.type == zplat::RegType::ExpandString ? zplat::Registry::ExpandEnvironment(value.text) : value.text;
}

std::string InstallValue(const char* name) {
    const std::string user = ReadValue(zplat::Hive::CurrentUser, name);
    return user.empty() ? ReadValue(zplat::Hive::LocalMachine, name) : user;
}

int RunQuiet(const std::string& program, const std::vector<std::string>& args) {
    pid_t pid = -1;
    if (!zplat::Spawn(program, args, &pid)) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string FindTool(const char* name) {
    for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        const std::string path = std::string(folder) + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

void RemoveVirtualPrinter(const UninstallEnvironment& env) {
    if (env.lpstat.empty() || env.lpadmin.empty()) {
        env.debugLog("CUPS is not installed: no virtual printer to remove.");
        return;
    }
    if (RunQuiet(env.lpstat, {"-p", kPrinter}) != 0) {
        env.debugLog("Virtual printer is not installed. skip uninstallation.");
        return;
    }
    if (RunQuiet(env.lpadmin, {"-x", kPrinter}) != 0) env.debugLog("Failed to delete virtual printer");
}

bool ConfirmUninstall(const UninstallOptions& options, const UninstallEnvironment& env, const std::string& install,
                      std::unique_ptr<zplat::InstanceLock>& lock) {
    // The client holds this lock while it runs; held here, a client started meanwhile sees
    // itself as a second instance.
    lock = std::make_unique<zplat::InstanceLock>("ZumiClientExe");
    const bool running = !lock->IsOwner();
    if (!running) {
        if (options.confirm && env.ask(kQuestion, kAskUninstall) != zplat::kAnswerYes) return false;
    } else {
        if (env.ask(kQuestion, kAskRunning) != zplat::kAnswerYes) return false;
        if (!install.empty()) env.endClient(install + "/zumi");
        lock = std::make_unique<zplat::InstanceLock>("ZumiClientExe");
    }
    const std::string data = zplat::Folders::DataHome();
    if (!install.empty() && !data.empty() && install == zplat::JoinPath(data, "ZumiInstall")) return true;
    if (install.empty()) return true;
    return env.ask(kQuestion, std::string(kAskFolder) + install) == zplat::kAnswerYes;
}

// An install folder that may go as a whole: clean, absolute, at least two levels deep, and
// none of the user's or the system's own folders.
bool RemovableInstallFolder(const std::string& folder) {
    if (!IsCleanAbsolute(folder) || folder.find('/', 1) == std::string::npos) return false;
    for (const std::string& kept : {zplat::HomeFolder(), zplat::Folders::DataHome(), zplat::Folders::ConfigHome(),
                                    zplat::Folders::CacheHome(), std::string("/usr/local"), std::string("/usr/bin"),
                                    std::string("/usr/local/bin"), std::string("/opt")})
        if (!kept.empty() && folder == kept) return false;
    return true;
}
}  // namespace

UninstallOptions ParseUninstallArguments(const std::vector<std::string>& args) {
    UninstallOptions options;
    for (const std::string& a : args) {
        if (a == "-no_confirm") options.confirm = false;
        if (a.rfind("-location=", 0) == 0) options.location = a.substr(10);
    }
    return options;
}

UninstallEnvironment DefaultUninstallEnvironment(UninstallAsk ask) {
    UninstallEnvironment env;
    env.ask = std::move(ask);
    env.debugLog = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    env.endClient = [](const std::string& exe) { return zmt::kill_process(exe); };
    env.openUrl = [](const std::string& url) {
        if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return;
        pid_t pid = -1;
        if (zplat::Spawn("/usr/bin/xdg-open", {url}, &pid)) waitpid(pid, nullptr, 0);
    };
    env.lpstat = FindTool("lpstat");
    env.lpadmin = FindTool("lpadmin");
    return env;
}

std::vector<UninstallTarget> ClientTargets(bool* someRootMissing) {
    std::vector<UninstallTarget> out;
    bool missing = false;
    auto add = [&](const std::string& root, const std::string& name) {
        if (root.empty()) {
            missing = true;
            return;
        }
        out.push_back({root, zplat::JoinPath(root, name)});
    };
    const std::string config = zplat::Folders::ConfigHome();
    const std::string data = zplat::Folders::DataHome();
    // The data folder may have been moved by the install value "UserSettingsPath".
    const std::string settings = InstallValue("UserSettingsPath");
    add(settings.empty() ? data : settings, "Zumi");
    if (!settings.empty()) add(data, "Zumi");
    add(config, "zumi");  // the stored registry hive and the other settings
    add(config, "autostart/zumi.desktop");
    add(data, "applications/zumi.desktop");
    add(zplat::Folders::CacheHome(), "zumi");
    const std::string state = zplat::UserStateFolder();
    add(state.empty() ? std::string() : Parent(state), "zumi");
    const std::string runtime = zplat::PrivateRuntimeFolder();
    add(runtime.empty() ? std::string() : Parent(runtime), runtime.substr(runtime.find_last_of('/') + 1));
    const std::string desktop = zplat::Folders::Desktop();
    add(desktop, "Zumi.desktop");
    if (someRootMissing) *someRootMissing = missing;
    return out;
}

bool DeleteInside(const std::string& root, const std::string& path) {
    if (!IsCleanAbsolute(root) && root != "/") return false;
    if (!IsCleanAbsolute(path) || path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
        path[root.size()] != '/')
        return false;
    // Every folder between root and the target must be a real folder, not a link out.
    for (size_t slash = path.find('/', root.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        struct stat st {};
        if (lstat(path.substr(0, slash).c_str(), &st) != 0) return errno == ENOENT;
        if (!S_ISDIR(st.st_mode)) return false;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
    nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    return lstat(path.c_str(), &st) != 0;
}

int RunUninstall(const UninstallOptions& given, const UninstallEnvironment& env) {
    UninstallOptions options = given;
    if (options.location.empty()) {
        // No copy to a temporary folder is needed here: a running program's file can be removed.
        options.location = zplat::ExecutablePath();
        if (options.location.empty()) return 4;
    }
    const size_t slash = options.location.find_last_of('/');
    const std::string install = slash == std::string::npos || slash == 0 ? std::string() : options.location.substr(0, slash);
    std::unique_ptr<zplat::InstanceLock> lock;
    if (!ConfirmUninstall(options, env, install, lock)) return 1;

    std::string survey = ReadValue(zplat::Hive::LocalMachine, "UninstallSurveyURL");
    if (survey.empty()) survey = ReadValue(zplat::Hive::CurrentUser, "UninstallSurveyURL");
    bool missing = false;
    const std::vector<UninstallTarget> targets = ClientTargets(&missing);

    zplat::SetAutoLaunchOff();
    RemoveVirtualPrinter(env);
    for (const UninstallTarget& t : targets) {
        if (!DeleteInside(t.root, t.path)) env.debugLog("Could not remove " + t.path);
    }
    if (!install.empty()) {
        if (RemovableInstallFolder(install)) {
            DeleteInside(install, install + "/zumi");
            DeleteInside(Parent(install).empty() ? "/" : Parent(install), install);
        } else {
            env.debugLog("Not removing the install folder " + install + ": it is not the client's own folder");
            missing = true;
        }
    }
    if (options.confirm) env.ask(zplat::kBoxIconInformation, missing ? kDoneMissing : kDoneOk);
    if (!survey.empty()) env.openUrl(survey);
    return 0;
}
