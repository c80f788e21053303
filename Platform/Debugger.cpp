#include "Platform/Debugger.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace zplat {

void DebuggerWrite(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

bool DebuggerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0) return std::stoi(line.substr(10)) != 0;
    }
    return false;
}

void BreakIfTraced() {
    if (DebuggerAttached()) std::raise(SIGTRAP);
}

void FatalExit(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    _exit(3);
}

}  // namespace zplat
