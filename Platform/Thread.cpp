#include "Platform/Thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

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
}  // namespace

uint32_t CurrentThreadId() {
    thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

bool SetThreadName(const std::string& name) {
    {
        std::lock_guard<std::mutex> g(g_namesLock);
        Names()[CurrentThreadId()] = name;
    }
    return pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()) == 0;
}

std::string ThreadName(uint32_t threadId) {
    std::lock_guard<std::mutex> g(g_namesLock);
    auto it = Names().find(threadId);
    return it == Names().end() ? std::string() : it->second;
}

}  // namespace zplat
