/*
 * Finds the user's folders from the environment, the password database and user-dirs.dirs, taking
 * the first source that yields an absolute path. HomeFolder underlies most of the lookups: it
 * helps locate user-dirs.dirs, expands "$HOME" in its entries and serves as the last fallback. An
 * unknown folder is reported as an empty string, which callers have to test before joining a name
 * to it. DesktopFolder alone keeps its answer; the other lookups read their sources again on each
 * call.
 */
#include "Platform/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace zplat {
namespace {

// An unset variable and an empty one look the same to callers.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// One value of user-dirs.dirs: "$HOME/..." or an absolute path, in double quotes.
std::string UserDirsValue(const std::string& line, const std::string& home) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) return {};
    std::string value = line.substr(eq + 1);
    // The size test matters for a single quote character, which is both front and back and would
    // make size() - 2 wrap around. Text after the closing quote, even a space, makes the entry
    // unusable.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return {};
    value = value.substr(1, value.size() - 2);
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash is dropped and the character after it kept, so \" becomes a plain quote. A
        // lone backslash at the end stays.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        unescaped += value[i];
    }
    if (unescaped.rfind("$HOME", 0) == 0) {
        if (home.empty()) return {};
        const std::string rest = unescaped.substr(5);
        // Only "$HOME" alone or followed by a slash is expanded: with home "/home/u", "$HOME/Desk"
        // gives "/home/u/Desk", while "$HOMEDesk" is refused.
        if (!rest.empty() && rest[0] != '/') return {};
        return home + rest;
    }
    return IsAbsolute(unescaped) ? unescaped : std::string();
}

// The root survives: "/a//" becomes "/a", but "///" becomes "/".
std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
    // An empty part adds no slash, so an empty folder turns the result into the bare, relative
    // name.
    if (folder.empty()) return name;
    if (name.empty()) return folder;
    const bool folderSlash = folder.back() == '/';
    const bool nameSlash = name.front() == '/';
    if (folderSlash && nameSlash) return folder + name.substr(1);
    if (folderSlash || nameSlash) return folder + name;
    return folder + "/" + name;
}

bool ReadLinkTarget(const std::string& link, std::string* target, int* error) {
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
        if (n < 0) {
            if (error) *error = errno;
            return false;
        }
        // readlink cuts a long target without an error and adds no terminator. A result that fills
        // the buffer may be cut, so it is read again at twice the size: 256 bytes returned into
        // 256 leads to a try with 512.
        if (static_cast<size_t>(n) < buf.size()) {
            target->assign(buf.data(), static_cast<size_t>(n));
            return true;
        }
        if (buf.size() >= 65536) {  // no real path is this long
            if (error) *error = ENAMETOOLONG;
            return false;
        }
        buf.resize(buf.size() * 2);
    }
}

std::string ExecutablePath() {
    std::string path;
    int error = 0;
    if (!ReadLinkTarget("/proc/self/exe", &path, &error)) {
        // Set again from the saved copy, since work done after the failed readlink could have
        // changed errno.
        errno = error;
        return {};
    }
    return path;
}

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (IsAbsolute(home)) return StripTrailingSlashes(home);
    // Holds the strings that pw points into, so it has to live until pw_dir has been copied.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    // A user without an entry gives return value 0 and a null result, hence both tests.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && IsAbsolute(pw.pw_dir))
        return StripTrailingSlashes(pw.pw_dir);
    return {};
}

// One entry of $XDG_CONFIG_HOME/user-dirs.dirs ("XDG_DESKTOP_DIR", "XDG_DOWNLOAD_DIR");
// empty when the file or the entry is missing or unusable.
std::string UserDirsEntry(const std::string& key) {
    const std::string home = HomeFolder();
    std::string configHome = Env("XDG_CONFIG_HOME");
    if (!IsAbsolute(configHome)) configHome = home.empty() ? std::string() : JoinPath(home, ".config");
    if (configHome.empty()) return {};
    std::ifstream dirs(JoinPath(configHome, "user-dirs.dirs"));
    std::string line, found;
    // The "=" keeps a key from matching a longer one that begins with it.
    const std::string prefix = key + "=";
    while (std::getline(dirs, line)) {
        // The last matching line wins, even when its value is unusable: it then clears an earlier
        // good one. A file that cannot be opened simply yields no lines.
        if (line.rfind(prefix, 0) == 0) found = UserDirsValue(line, home);
    }
    return found.empty() ? found : StripTrailingSlashes(found);
}

std::string ResolveDesktopFolder() {
    const std::string found = UserDirsEntry("XDG_DESKTOP_DIR");
    if (!found.empty()) return found;
    const std::string env = Env("XDG_DESKTOP_DIR");
    if (IsAbsolute(env)) return StripTrailingSlashes(env);
    return HomeFolder();
}

std::string ResolveDownloadFolder() {
    const std::string found = UserDirsEntry("XDG_DOWNLOAD_DIR");
    if (!found.empty()) return found;
    const std::string env = Env("XDG_DOWNLOAD_DIR");
    if (IsAbsolute(env)) return StripTrailingSlashes(env);
    const std::string home = HomeFolder();
    return home.empty() ? home : JoinPath(home, "Downloads");
}

const std::string& DesktopFolder() {
    // Set up on first use, which C++ makes safe between threads. Later changes to the environment
    // or to user-dirs.dirs have no effect on it.
    static const std::string folder = ResolveDesktopFolder();
    return folder;
}

std::string UserStateFolder() {
    const std::string state = Env("XDG_STATE_HOME");
    if (IsAbsolute(state)) return JoinPath(StripTrailingSlashes(state), "zumi");
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    return JoinPath(home, ".local/state/zumi");
}

bool MakePrivateFolders(const std::string& path) {
    if (path.empty()) return false;
    struct stat st{};
    // Starting at 1 skips the leading slash: "/a/b" makes "/a" and then "/a/b".
    for (size_t pos = 1;; ++pos) {
        pos = path.find('/', pos);
        const std::string part = path.substr(0, pos);
        // Folders that already exist keep their mode. EEXIST is also reported for a plain file,
        // which the final stat sorts out.
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (pos == std::string::npos) break;
    }
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace zplat
