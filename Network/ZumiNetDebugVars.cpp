#include "Network/ZumiNetDebugVars.h"

#include <mutex>

namespace {
std::mutex gVarsMutex;
ZumiNetDebugVars gVars;
}  // namespace

ZumiNetDebugVars ZumiNetDebugVars::Get() {
    std::lock_guard lock(gVarsMutex);
    return gVars;
}

void ZumiNetDebugVars::Set(ZumiNetDebugVars vars) {
    std::lock_guard lock(gVarsMutex);
    gVars = std::move(vars);
}
