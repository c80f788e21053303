#include "Tools/Debug/zumiNotInBuild.h"

#include <mutex>
#include <set>

#include "Tools/Debug/zumiLog.h"

bool ZumiPresentOrLogOnce(bool present, const std::string& what) {
    if (present) return true;
    static std::mutex lock;
    static auto* told = new std::set<std::string>;  // never destroyed: callers may run at exit
    bool first;
    {
        std::lock_guard<std::mutex> g(lock);
        first = told->insert(what).second;
    }
    if (first) zumiLog(what + ": not in this build", 1);
    return false;
}
