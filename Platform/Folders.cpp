#include "Platform/Folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/Paths.h"

namespace zplat::Folders {

namespace {

std::string XdgOrHome(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return value;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : JoinPath(home, fallback);
}

}  // namespace

std::string DataHome() { return XdgOrHome("XDG_DATA_HOME", ".local/share"); }

std::string ConfigHome() { return XdgOrHome("XDG_CONFIG_HOME", ".config"); }

std::string CacheHome() { return XdgOrHome("XDG_CACHE_HOME", ".cache"); }

std::string Desktop() { return ResolveDesktopFolder(); }

std::string Downloads() { return ResolveDownloadFolder(); }

bool IsPrivateFolder(const std::string& path, std::string* why) {
    struct stat st{};
    std::string reason;
    if (::lstat(path.c_str(), &st) != 0)
        reason = std::string("cannot stat: ") + std::strerror(errno);
    else if (S_ISLNK(st.st_mode))
        reason = "is a symbolic link";
    else if (!S_ISDIR(st.st_mode))
        reason = "is not a folder";
    else if (st.st_uid != ::geteuid())
        reason = "belongs to another user";
    else if ((st.st_mode & 077) != 0)
        reason = "is open to group or others";
    if (why) *why = reason;
    return reason.empty();
}

std::string PrivateTemp(std::string* why) {
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        folder = JoinPath(runtime, "zumi");
    else
        folder = "/tmp/zumi-" + std::to_string(::geteuid());
    // mkdir never follows a link that already sits at the path; the check below refuses it.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (why) *why = folder + ": cannot create: " + std::strerror(errno);
        return {};
    }
    std::string reason;
    if (!IsPrivateFolder(folder, &reason)) {
        if (why) *why = folder + ": " + reason;
        return {};
    }
    return folder;
}

std::string SafeName(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    char code[4];
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dotRun = c == '.' && ((i > 0 && text[i - 1] == '.') || (i + 1 < text.size() && text[i + 1] == '.'));
        if (c == '/' || c == '\\' || c == ':' || c == '\0' || c == '%' || dotRun) {
            std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(c));
            out += code;
        } else {
            out += c;
        }
    }
    // A lone "." would name the folder itself.
    if (out == ".") out = "%2E";
    return out;
}

}  // namespace zplat::Folders
