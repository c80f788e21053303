#include "Platform/Thread.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace zplat {
namespace {
std::mutex g_namesLock;
// Never destroyed: pool threads may still name themselves while the process exits.
std::map<uint32_t, std::string>& Names() {
    static auto* names = new std::map<uint32_t, std::string>;
    return *names;
}

// The kernel keeps 15 bytes; cut on a UTF-8 character boundary so tools show valid text.
std::string KernelName(const std::string& name) {
    std::string cut = name.substr(0, name.find('\0'));
    if (cut.size() <= 15) return cut;
    size_t n = 15;
    while (n > 0 && (static_cast<unsigned char>(cut[n]) & 0xC0) == 0x80) --n;
    return cut.substr(0, n);
}

void Remember(uint32_t threadId, const std::string& name) {
    std::lock_guard<std::mutex> g(g_namesLock);
    Names()[threadId] = name;
}
}  // namespace

uint32_t CurrentThreadId() {
    thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

bool SetThreadName(const std::string& name) {
    Remember(CurrentThreadId(), name);
    return pthread_setname_np(pthread_self(), KernelName(name).c_str()) == 0;
}

bool SetThreadName(const std::string& name, uint32_t threadId) {
    if (threadId == CurrentThreadId()) return SetThreadName(name);
    // Another thread of this process: its comm file takes the name.
    const std::string path = "/proc/self/task/" + std::to_string(threadId) + "/comm";
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    Remember(threadId, name);
    const std::string kernelName = KernelName(name);
    ssize_t written = ::write(fd, kernelName.data(), kernelName.size());
    ::close(fd);
    return written == static_cast<ssize_t>(kernelName.size());
}

std::string ThreadName(uint32_t threadId) {
    std::lock_guard<std::mutex> g(g_namesLock);
    auto it = Names().find(threadId);
    return it == Names().end() ? std::string() : it->second;
}

bool SetCurrentThreadIdlePriority() {
    sched_param param{};
    param.sched_priority = 0;
    return pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0;
}

}  // namespace zplat
