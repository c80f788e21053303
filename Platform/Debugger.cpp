#include "Platform/Debugger.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace zplat {
namespace {
std::mutex g_hookLock;
LogHook g_hook;
}  // namespace

void DebuggerWrite(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

bool DebuggerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    }
    return false;
}

void BreakIfTraced() {
    if (DebuggerAttached()) std::raise(SIGTRAP);
}

void FatalExit(const std::string& text) {
    Log(text, 0);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    _exit(3);
}

void SetLogHook(LogHook hook) {
    std::lock_guard<std::mutex> g(g_hookLock);
    g_hook = std::move(hook);
}

bool LogHookInstalled() {
    std::lock_guard<std::mutex> g(g_hookLock);
    return static_cast<bool>(g_hook);
}

void Log(const std::string& text, int level) {
    LogHook hook;
    {
        std::lock_guard<std::mutex> g(g_hookLock);
        hook = g_hook;
    }
    if (hook) {
        hook(text, level);
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace zplat
