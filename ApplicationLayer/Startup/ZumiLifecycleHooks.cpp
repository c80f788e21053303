#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"

#include "Tools/Debug/zumiNotInBuild.h"

ZumiLifecycleHooks& ZumiHooks() {
    static ZumiLifecycleHooks hooks;
    return hooks;
}

bool ZumiHookPresent(bool present, const std::string& what) { return ZumiPresentOrLogOnce(present, what); }
