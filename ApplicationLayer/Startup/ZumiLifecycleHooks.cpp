#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"

#include <mutex>
#include <set>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

ZumiLifecycleHooks& ZumiHooks() {
    static ZumiLifecycleHooks hooks;
    return hooks;
}

bool ZumiHookPresent(bool present, const std::string& what) {
    if (present) return true;
    static std::mutex lock;
    static std::set<std::string> told;
    bool first;
    {
        std::lock_guard<std::mutex> g(lock);
        first = told.insert(what).second;
    }
    if (first) zumiLog((ZumiFormat("%1%: not in this build") % what).str(), 1);
    return false;
}
