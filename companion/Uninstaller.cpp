#include "companion/Uninstaller.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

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
const char* const kAskOtherFolder = "Are you sure you want to delete the Zumi install in this folder?\r\n";
const char* const kDoneMissing =
    "Zumi uninstall could not locate all original files, folders or shortcuts. Please delete them manually.";
const char* const kDoneOk = "Zumi uninstall successful.";
const char* const kClientStillRunning =
    "Zumi could not be closed, so nothing was uninstalled. Please close Zumi and run the uninstall again.";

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

// 0 to go on, else the exit code.
int ConfirmUninstall(const UninstallOptions& options, const UninstallEnvironment& env, const std::string& install,
                     std::unique_ptr<zplat::InstanceLock>& lock) {
    // The client holds this lock while it runs; held here, a client started meanwhile sees
    // itself as a second instance.
    lock = std::make_unique<zplat::InstanceLock>("ZumiClientExe");
    const bool running = !lock->IsOwner();
    if (!running) {
        if (options.confirm && env.ask(kQuestion, kAskUninstall) != zplat::kAnswerYes) return kUninstallDeclined;
    } else {
        if (env.ask(kQuestion, kAskRunning) != zplat::kAnswerYes) return kUninstallDeclined;
        const bool ended = env.endClient(install + "/zumi");
        lock = std::make_unique<zplat::InstanceLock>("ZumiClientExe");
        // A client that did not end (or runs from elsewhere) still holds the lock: its
        // settings and messages are in use, and removing them under it would lose them.
        if (!lock->IsOwner()) {
            env.error(std::string("zumiUninstall: the running client ") +
                      (ended ? "was ended but still holds its lock" : "could not be ended") + ". Nothing was removed.");
            env.ask(zplat::kBoxIconWarning, kClientStillRunning);
            return kUninstallClientRunning;
        }
    }
    const std::string data = zplat::Folders::DataHome();
    if (!data.empty() && install == zplat::JoinPath(data, "ZumiInstall")) return 0;
    // The question says "the same folder as this uninstaller" only when it is.
    const std::string self = zplat::ExecutablePath();
    const bool own = !self.empty() && self.substr(0, self.find_last_of('/')) == install;
    return env.ask(kQuestion, std::string(own ? kAskFolder : kAskOtherFolder) + install) == zplat::kAnswerYes
               ? 0
               : kUninstallDeclined;
}

// What an install puts into its folder: the three programs, the alert sounds, the background
// pictures and the embedded browser's module and pages (companion/CMakeLists.txt and the
// install rules it names).
constexpr const char* kProgramFiles[] = {"zumi", "zumiRestarter", "zumiUninstall"};
// The client program carries this stamp (Tools/URL/zumiVersion.cpp): a file named "zumi"
// without it is some other program.
constexpr char kVersionStamp[] = "ZumiProductVersion=";
constexpr const char* kClientProgram = "zumi";

std::set<std::string> SplitList(const std::string& list) {  // ","-separated, from the build
    std::set<std::string> out;
    for (size_t start = 0; start < list.size();) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) out.insert(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The install's own files other than the programs, as paths inside its folder.
const std::set<std::string>& InstalledFiles() {
    static const std::set<std::string> paths = [] {
        std::set<std::string> out = SplitList(ZUMI_INSTALLED_FILES);
        for (const std::string& sound : SplitList(ZUMI_INSTALLED_SOUNDS)) out.insert("sounds/" + sound + ".pcm");
        return out;
    }();
    return paths;
}

// The folders those files lie in, inside the install's folder.
const std::set<std::string>& InstalledFolders() {
    static const std::set<std::string> paths = [] {
        std::set<std::string> out;
        for (const std::string& file : InstalledFiles())
            for (size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1))
                out.insert(file.substr(0, slash));
        return out;
    }();
    return paths;
}

std::string Inside(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

bool IsProgramFile(const std::string& name) {
    return std::any_of(std::begin(kProgramFiles), std::end(kProgramFiles),
                       [&](const char* p) { return name == p; });
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// Opens the folder one part at a time from "/", never through a symbolic link; *parent gets
// the folder that holds it. -1 with the reason in *why.
int OpenWithoutLinks(const std::string& folder, Fd* parent, std::string* why) {
    Fd at(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    size_t start = 1;
    std::string reached;
    while (at.fd >= 0 && start <= folder.size()) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        const std::string part = folder.substr(start, end - start);
        reached += "/" + part;
        Fd next(openat(at.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0) {
            struct stat st {};
            if (errno == ENOENT)
                *why = "there is no folder " + reached;
            else if (fstatat(at.fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                *why = reached + " is a symbolic link, which is not followed";
            else
                *why = reached + " cannot be opened as a folder: " + std::strerror(errno);
            return -1;
        }
        if (end == folder.size()) {
            *parent = std::move(at);
            const int fd = next.fd;
            next.fd = -1;
            return fd;
        }
        at = std::move(next);
        start = end + 1;
    }
    *why = "cannot open /";
    return -1;
}

// A regular file of this user's (not a link) in the folder.
bool OwnRegularFile(int folder, const char* name, struct stat* st) {
    return fstatat(folder, name, st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st->st_mode) && st->st_uid == geteuid();
}

// The file carries the client's version stamp.
bool CarriesVersionStamp(int folder, const char* name) {
    Fd fd(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.fd < 0 || fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
    void* map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd.fd, 0);
    if (map == MAP_FAILED) return false;
    const bool found = memmem(map, static_cast<size_t>(st.st_size), kVersionStamp, sizeof kVersionStamp - 1) != nullptr;
    munmap(map, static_cast<size_t>(st.st_size));
    return found;
}

// The folders of the system and of the user that no install can be: they are never removed.
std::string ProtectedFolderReason(const std::string& folder) {
    static const std::set<std::string> system = {
        "/bin",      "/boot",     "/dev",           "/etc",           "/home",          "/lib",
        "/lib32",    "/lib64",    "/libx32",        "/media",         "/mnt",           "/opt",
        "/proc",     "/root",     "/run",           "/sbin",          "/srv",           "/sys",
        "/tmp",      "/usr",      "/usr/bin",       "/usr/lib",       "/usr/lib32",     "/usr/lib64",
        "/usr/libexec", "/usr/local", "/usr/local/bin", "/usr/local/lib", "/usr/local/sbin", "/usr/local/share",
        "/usr/sbin", "/usr/share", "/var",          "/var/lib",       "/var/tmp"};
    if (system.count(folder)) return "it is a system folder";
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    const std::string state = zplat::UserStateFolder();
    const std::string own[] = {zplat::HomeFolder(),       zplat::Folders::DataHome(),  zplat::Folders::ConfigHome(),
                               zplat::Folders::CacheHome(), state.empty() ? state : Parent(state), runtime,
                               zplat::Folders::Desktop()};
    for (const std::string& kept : own) {
        if (kept.empty()) continue;
        if (folder == kept) return "it is one of the user's own folders (" + kept + ")";
        if (kept.size() > folder.size() && kept.compare(0, folder.size(), folder) == 0 && kept[folder.size()] == '/')
            return "it holds the user's own folder " + kept;
    }
    return {};
}

// Why the install's folder `path` (inside `parent`) holds more than the install put there, or is
// not the user's own; empty when not.
std::string TreeRefusal(int parent, const std::string& name, const std::string& path) {
    struct stat st {};
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != geteuid())
        return path + " is not a folder of this user's";
    Fd folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    DIR* dir = folder.fd >= 0 ? fdopendir(dup(folder.fd)) : nullptr;
    if (!dir) return path + " cannot be read";
    std::string why;
    while (dirent* e = readdir(dir)) {
        const std::string entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        const std::string inside = Inside(path, entry);
        if (InstalledFolders().count(inside)) {
            why = TreeRefusal(folder.fd, entry, inside);
            if (!why.empty()) break;
        } else if (!InstalledFiles().count(inside) || !OwnRegularFile(folder.fd, entry.c_str(), &st)) {
            why = "it holds " + inside + ", which the install did not put there";
            break;
        }
    }
    closedir(dir);
    return why;
}

// Removes the install's own files and folders below `path` (open as `folder`), deepest first.
void RemoveTree(int folder, const std::string& path, const std::string& shown, const UninstallEnvironment& env) {
    for (const std::string& file : InstalledFiles()) {
        if (file.rfind(Inside(path, ""), 0) != 0 || file.find('/', path.empty() ? 0 : path.size() + 1) != std::string::npos)
            continue;
        const std::string name = file.substr(path.empty() ? 0 : path.size() + 1);
        if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) env.debugLog("Could not remove " + shown + "/" + file);
    }
    for (const std::string& sub : InstalledFolders()) {
        if (sub.rfind(Inside(path, ""), 0) != 0 || sub.find('/', path.empty() ? 0 : path.size() + 1) != std::string::npos)
            continue;
        const std::string name = sub.substr(path.empty() ? 0 : path.size() + 1);
        Fd inner(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (inner.fd < 0) continue;
        RemoveTree(inner.fd, sub, shown, env);
        if (unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) env.debugLog("Could not remove " + shown + "/" + sub);
    }
}

// Why `folder` (open as `fd`) is not an install of the client; empty when it is one.
std::string ContentRefusal(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) return "it belongs to another user";
    DIR* dir = fdopendir(dup(fd));
    if (!dir) return "it cannot be read";
    std::set<std::string> programs;
    std::string why;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (IsProgramFile(name)) {
            if (!OwnRegularFile(fd, name.c_str(), &st) ||
                (name == kClientProgram && !CarriesVersionStamp(fd, name.c_str()))) {
                why = name + " in it is not a program file of Zumi";
                break;
            }
            programs.insert(name);
        } else if (InstalledFolders().count(name)) {
            why = TreeRefusal(fd, name, name);
            if (!why.empty()) break;
        } else if (InstalledFiles().count(name)) {
            if (!OwnRegularFile(fd, name.c_str(), &st)) {
                why = name + " in it is not a file of this user's";
                break;
            }
        } else {
            why = "it holds " + name + ", which an install of Zumi does not put there";
            break;
        }
    }
    closedir(dir);
    if (!why.empty()) return why;
    for (const char* p : kProgramFiles)
        if (!programs.count(p)) return std::string("it has no ") + p + ": it is not an install of Zumi";
    return {};
}

// Removes the install's own files and then the folder; true when the folder is gone.
bool RemoveInstallFolder(const std::string& folder, const UninstallEnvironment& env) {
    Fd parent;
    std::string why;
    Fd fd(OpenWithoutLinks(folder, &parent, &why));
    if (fd.fd < 0) return false;
    for (const char* p : kProgramFiles)
        if (unlinkat(fd.fd, p, 0) != 0 && errno != ENOENT) env.debugLog("Could not remove " + folder + "/" + p);
    RemoveTree(fd.fd, "", folder, env);
    const std::string name = folder.substr(folder.find_last_of('/') + 1);
    return unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) == 0;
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
    env.error = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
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

std::string InstallFolderRefusal(const std::string& folder) {
    if (folder.empty()) return "the location names no folder";
    if (folder == "/") return "it is a system folder";
    if (!IsCleanAbsolute(folder)) return "it is not a full path without \".\" or \"..\"";
    if (std::string why = ProtectedFolderReason(folder); !why.empty()) return why;
    Fd parent;
    std::string why;
    Fd fd(OpenWithoutLinks(folder, &parent, &why));
    if (fd.fd < 0) return why;
    return ContentRefusal(fd.fd);
}

int RunUninstall(const UninstallOptions& given, const UninstallEnvironment& env) {
    UninstallOptions options = given;
    if (options.location.empty()) {
        // No copy to a temporary folder is needed here: a running program's file can be removed.
        options.location = zplat::ExecutablePath();
        if (options.location.empty()) return kUninstallOwnPathUnknown;
    }
    const size_t slash = options.location.find_last_of('/');
    const std::string install = slash == std::string::npos ? std::string() : options.location.substr(0, slash);
    // Nothing is asked and nothing removed unless the folder is an install of the client.
    if (const std::string why = InstallFolderRefusal(install); !why.empty()) {
        env.error("zumiUninstall: not removing " + (install.empty() ? options.location : install) + ": " + why +
                  ". Nothing was removed.");
        return kUninstallNotAnInstall;
    }
    std::unique_ptr<zplat::InstanceLock> lock;
    if (const int stop = ConfirmUninstall(options, env, install, lock); stop != 0) return stop;
    // Checked again: the folder may have changed while the questions were open.
    if (const std::string why = InstallFolderRefusal(install); !why.empty()) {
        env.error("zumiUninstall: not removing " + install + ": " + why + ". Nothing was removed.");
        return kUninstallNotAnInstall;
    }

    std::string survey = ReadValue(zplat::Hive::LocalMachine, "UninstallSurveyURL");
    if (survey.empty()) survey = ReadValue(zplat::Hive::CurrentUser, "UninstallSurveyURL");
    bool missing = false;
    const std::vector<UninstallTarget> targets = ClientTargets(&missing);

    zplat::SetAutoLaunchOff();
    RemoveVirtualPrinter(env);
    for (const UninstallTarget& t : targets) {
        if (!DeleteInside(t.root, t.path)) {
            env.debugLog("Could not remove " + t.path);
            missing = true;
        }
    }
    const bool installGone = RemoveInstallFolder(install, env);
    if (!installGone) {
        env.error("zumiUninstall: the install folder " + install + " could not be removed wholly");
        missing = true;
    }
    if (options.confirm) env.ask(zplat::kBoxIconInformation, missing ? kDoneMissing : kDoneOk);
    if (!survey.empty()) env.openUrl(survey);
    return installGone ? kUninstallDone : kUninstallIncomplete;
}
