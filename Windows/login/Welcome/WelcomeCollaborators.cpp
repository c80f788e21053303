#include "Windows/login/Welcome/WelcomeCollaborators.h"

#include <mutex>

#include "Tools/Debug/zumiLog.h"

namespace {
std::mutex gCollaboratorsLock;
WelcomeCollaborators gHooks;
}  // namespace

WelcomeCollaborators WelcomeCollaborators::Get() {
    std::lock_guard<std::mutex> g(gCollaboratorsLock);
    return gHooks;
}

void WelcomeCollaborators::Set(WelcomeCollaborators hooks) {
    std::lock_guard<std::mutex> g(gCollaboratorsLock);
    gHooks = std::move(hooks);
}

void WelcomeLogSkipped(const char* what) { zumiLog(std::string("Welcome: ") + what + ": not in this build, skipped", 2); }
