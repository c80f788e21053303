#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"

#include "Tools/Debug/zumiNotInBuild.h"

ZumiLifecycleHooks& ZumiHooks() {
    // Filled on the first thread before and during start-up; the self-check reads it after.
    static ZumiLifecycleHooks& hooks = [] () -> ZumiLifecycleHooks& {
        static ZumiLifecycleHooks table;
        ZumiRegisterSlotTable([] { return ZumiLifecycleHooks::EmptySlots(table); });
        return table;
    }();
    return hooks;
}

bool ZumiHookPresent(bool present, const std::string& what) { return ZumiPresentOrLogOnce(present, what); }
