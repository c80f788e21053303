/*
 * Keeps one token pair for the whole process behind a mutex, so a reader gets both halves from the
 * same Set.
 */
#include "ApplicationLayer/Login/RememberedLoginPair.h"

#include <mutex>

namespace {
std::mutex gRememberedLock;
RememberedLoginPair gPair;
}  // namespace

RememberedLoginPair RememberedLoginPair::Get() {
    std::lock_guard<std::mutex> g(gRememberedLock);
    return gPair;
}

void RememberedLoginPair::Set(const std::string& token, const std::string& series) {
    std::lock_guard<std::mutex> g(gRememberedLock);
    gPair.token = token;
    gPair.series = series;
}
