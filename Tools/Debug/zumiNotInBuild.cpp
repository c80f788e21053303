#include "Tools/Debug/zumiNotInBuild.h"

#include <mutex>
#include <set>

#include "Tools/Debug/zumiLog.h"

namespace {
std::mutex gToldLock;
std::set<std::string>& Told() {
    static auto* told = new std::set<std::string>;  // never destroyed: callers may run at exit
    return *told;
}
}  // namespace

bool ZumiPresentOrLogOnce(bool present, const std::string& what) {
    if (present) return true;
    bool first;
    {
        std::lock_guard<std::mutex> g(gToldLock);
        first = Told().insert(what).second;
    }
    if (first) zumiLog(what + ": not in this build", 1);
    return false;
}

std::vector<std::string> ZumiNamesNotInBuild() {
    std::lock_guard<std::mutex> g(gToldLock);
    return {Told().begin(), Told().end()};
}
