/*
 * Turns start at login on or off by writing or deleting one desktop entry file. Both directions
 * get the file's place from AutostartEntryPath, so they act on the same entry as long as the
 * environment stays the same. The executable path passes through two layers of escaping before it
 * is written.
 */
#include "Platform/Autostart.h"

#include "Platform/Files.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace zplat {
namespace {

// Characters that force an argument into double quotes in an Exec key.
bool NeedsQuoting(const std::string& text) {
    return text.find_first_of(" \t\"'\\><~|&;$*?#()`") != std::string::npos;
}

std::string QuoteArgument(const std::string& text) {
    if (!NeedsQuoting(text)) return text;
    std::string out = "\"";
    for (char c : text) {
        // These four keep a special meaning inside double quotes, so each needs a backslash.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

std::string AutostartEntryPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty value is passed over just like an unset one, and HOME is tried next.
    if (config && config[0] == '/') return std::string(config) + "/autostart/zumi.desktop";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config/autostart/zumi.desktop";
    return std::string();
}

std::string DesktopExecLine(const std::string& executablePath, const std::string& argument) {
    if (executablePath.empty() || executablePath[0] != '/') return std::string();
    // A newline in the path would end the Exec line and start another key. Unsigned, so that UTF-8
    // bytes from 0x80 up do not compare as negative and get refused.
    for (unsigned char c : executablePath) {
        if (c < 0x20 || c == 0x7f) return std::string();
    }
    // The argument goes in unquoted and unchecked, so callers must pass a plain switch.
    std::string line = QuoteArgument(executablePath) + " " + argument;
    // The Exec value is itself a desktop-entry string: '%' starts a field code and '\'
    // an escape, so both are doubled once more after the argument quoting.
    std::string escaped;
    // For /opt/a$b the quoting gives "/opt/a\$b" and this loop "/opt/a\\$b"; a path with 5% in it
    // ends up with 5%%.
    for (char c : line) {
        if (c == '%') escaped += '%';
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

AutostartStatus SetAutoLaunchOn(const std::string& executablePath) {
    const std::string path = AutostartEntryPath();
    if (path.empty()) return AutostartStatus::NoLocation;
    const std::string exec = DesktopExecLine(executablePath, "-quiet_start");
    if (exec.empty()) return AutostartStatus::BadPath;
    const std::string content =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Zumi\n"
        "Exec=" + exec + "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    if (!WriteFileAtomically(path, content, 0644, nullptr)) return AutostartStatus::WriteFailed;
    return AutostartStatus::Ok;
}

AutostartStatus SetAutoLaunchOff() {
    const std::string path = AutostartEntryPath();
    if (path.empty()) return AutostartStatus::NoLocation;
    if (::unlink(path.c_str()) != 0) {
        // ENOTDIR means a parent in the path is no folder, so the entry cannot exist either.
        return (errno == ENOENT || errno == ENOTDIR) ? AutostartStatus::NotPresent : AutostartStatus::RemoveFailed;
    }
    return AutostartStatus::Ok;
}

}  // namespace zplat
