#include "Windows/login/Welcome/WelcomeCollaborators.h"

#include <mutex>

#include "Tools/Debug/zumiLog.h"

namespace {
std::mutex gLock;
WelcomeCollaborators gHooks;
}  // namespace

WelcomeCollaborators WelcomeCollaborators::Get() {
    std::lock_guard<std::mutex> g(gLock);
    return gHooks;
}

void WelcomeCollaborators::Set(WelcomeCollaborators hooks) {
    std::lock_guard<std::mutex> g(gLock);
    gHooks = std::move(hooks);
}

void WelcomeLogSkipped(const char* what) { zumiLog(std::string("Welcome: ") + what + ": not in this build, skipped", 2); }
