#include "Platform/SystemInfo.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <sstream>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace zplat {
namespace {

std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return std::string();
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// Value of an os-release assignment: double quotes take \" \\ \$ \` escapes, single quotes
// nothing; outside quotes a backslash escapes the next character.
std::string Unquote(const std::string& raw) {
    std::string out;
    char quote = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (quote == '\'') {
            if (c == '\'') quote = 0; else out += c;
        } else if (quote == '"') {
            if (c == '"') {
                quote = 0;
            } else if (c == '\\' && i + 1 < raw.size() && std::string("\"\\$`").find(raw[i + 1]) != std::string::npos) {
                out += raw[++i];
            } else {
                out += c;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '\\' && i + 1 < raw.size()) {
            out += raw[++i];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

bool ReadSmallFile(const std::string& path, std::string& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) { ok = false; break; }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
        if (out.size() > (1u << 20)) { ok = false; break; }  // none of these files is that large
    }
    ::close(fd);
    return ok;
}

bool ParseProcStat(const std::string& text, CpuTimes& out) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("cpu ", 0) != 0) continue;
        std::istringstream fields(line.substr(4));
        uint64_t column[8] = {};
        int count = 0;
        while (count < 8 && fields >> column[count]) ++count;
        // user nice system idle at least; iowait, irq, softirq, steal where the kernel has them.
        if (count < 4) return false;
        out.idle = column[3] + column[4];
        out.total = 0;
        for (int i = 0; i < count; ++i) out.total += column[i];
        return true;
    }
    return false;
}

bool ReadCpuTimes(CpuTimes& out, const std::string& path) {
    std::string text;
    return ReadSmallFile(path, text) && ParseProcStat(text, out);
}

bool ReadDmiField(const std::string& field, std::string& out, const std::string& folder) {
    std::string text;
    if (!ReadSmallFile(folder + "/" + field, text)) return false;
    out = Trim(text);
    return !out.empty();
}

std::map<std::string, std::string> ParseOsRelease(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        values[line.substr(0, eq)] = Unquote(line.substr(eq + 1));
    }
    return values;
}

bool ReadOsRelease(std::map<std::string, std::string>& out, const std::string& root) {
    std::string text;
    if (!ReadSmallFile(root + "/etc/os-release", text) && !ReadSmallFile(root + "/usr/lib/os-release", text)) {
        return false;
    }
    out = ParseOsRelease(text);
    return true;
}

bool ReadKernelInfo(KernelInfo& out) {
    struct utsname name {};
    if (::uname(&name) != 0) return false;
    out.sysname = name.sysname;
    out.release = name.release;
    out.machine = name.machine;
    return true;
}

void ReleaseFreedMemory() { ::malloc_trim(0); }

void LimitAllocatorArenas(int arenas) {
    if (::getenv("MALLOC_ARENA_MAX")) return;
    ::mallopt(M_ARENA_MAX, arenas);
}

void MapLargeBlocks(size_t bytes) {
    if (::getenv("MALLOC_MMAP_THRESHOLD_")) return;
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes));
    // As glibc's own rule would have it: the heap's top is given back past twice the size.
    if (!::getenv("MALLOC_TRIM_THRESHOLD_")) ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * bytes));
}

uint64_t TotalMemoryBytes() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return 0;
    return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

}  // namespace zplat
