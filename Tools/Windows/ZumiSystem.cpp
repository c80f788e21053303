#include "Tools/Windows/ZumiSystem.h"

#include <csignal>
#include <mutex>

#include "Platform/Debugger.h"
#include "Platform/Idle.h"
#include "Platform/Thread.h"
#include "Tools/Debug/zumiLog.h"

bool SetThreadName(const std::string& name, uint32_t threadId) {
    if (threadId == kCurrentThread) return zplat::SetThreadName(name);
    return zplat::SetThreadName(name, threadId);
}

bool UnlockAndReturnTrue(std::recursive_mutex& lock) {
    lock.unlock();
    return true;
}

bool ComInit() {
    static std::once_flag once;
    std::call_once(once, [] { zumiLog("ComInit: COM is not used on Linux; nothing to initialise", 2); });
    return true;
}

void ComUninit(bool /*initialised*/) {}

void NetworkChangeWatch() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Keep a handler someone else installed; only the default (terminate) is replaced.
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            sigaction(SIGPIPE, &ignore, nullptr);
        }
        // Address changes are watched by the reachability monitor (rtnetlink), not here.
        zumiLog("NetworkChangeWatch: sockets need no start-up on Linux; SIGPIPE ignored", 2);
    });
}

uint32_t GetIdleMilliseconds() {
    InstallPlatformLogHook();
    return zplat::IdleMs();
}

void InstallPlatformLogHook() {
    // Whenever none is in place, not just the first time: a hook set for a while in its stead
    // (a capture of this layer's lines) and then removed would otherwise leave the layer's
    // lines out of the client's log for the rest of the process.
    static std::mutex installing;
    std::lock_guard<std::mutex> g(installing);
    if (!zplat::LogHookInstalled())
        zplat::SetLogHook([](const std::string& text, int level) { zumiLog(text, level); });
}
