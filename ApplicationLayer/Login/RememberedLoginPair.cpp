#include "ApplicationLayer/Login/RememberedLoginPair.h"

#include <mutex>

namespace {
std::mutex gLock;
RememberedLoginPair gPair;
}  // namespace

RememberedLoginPair RememberedLoginPair::Get() {
    std::lock_guard<std::mutex> g(gLock);
    return gPair;
}

void RememberedLoginPair::Set(const std::string& token, const std::string& series) {
    std::lock_guard<std::mutex> g(gLock);
    gPair.token = token;
    gPair.series = series;
}
