#include "Platform/Thread.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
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

// Names given to other threads by their id are dropped once their threads have ended, each
// time the table has doubled: the process starts and ends threads all its life, and an ended
// thread's id may come back for a thread of another name.
size_t g_pruneAt = 256;

void Remember(uint32_t threadId, const std::string& name) {
    std::lock_guard<std::mutex> g(g_namesLock);
    auto& names = Names();
    names[threadId] = name;
    if (names.size() < g_pruneAt) return;
    for (auto it = names.begin(); it != names.end();) {
        const std::string task = "/proc/self/task/" + std::to_string(it->first);
        it = ::access(task.c_str(), F_OK) == 0 ? std::next(it) : names.erase(it);
    }
    g_pruneAt = std::max<size_t>(256, 2 * names.size());
}

void Forget(uint32_t threadId) {
    std::lock_guard<std::mutex> g(g_namesLock);
    Names().erase(threadId);
}

// A thread that named itself takes its name with it when it ends.
struct OwnName {
    uint32_t id = 0;
    ~OwnName() {
        if (id) Forget(id);
    }
};
}  // namespace

uint32_t CurrentThreadId() {
    thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

bool SetThreadName(const std::string& name) {
    thread_local OwnName own;
    own.id = CurrentThreadId();
    Remember(own.id, name);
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
