#include "Windows/login/Welcome/WelcomeEvents.h"

#include <mutex>

namespace {
std::mutex gEventsLock;
std::shared_ptr<WelcomeEventTarget> gTarget;

std::shared_ptr<WelcomeEventTarget> Target() {
    std::lock_guard<std::mutex> g(gEventsLock);
    return gTarget;
}
}  // namespace

void SetWelcomeEventTarget(std::shared_ptr<WelcomeEventTarget> target) {
    std::lock_guard<std::mutex> g(gEventsLock);
    gTarget = std::move(target);
}

bool DispatchWelcomeEvent(int event, ZumiEventData* data) {
    // The copy keeps the target alive for the call even if the machine stops meanwhile.
    auto target = Target();
    if (!target || !target->dispatch) return false;
    target->dispatch(event, data);
    return true;
}

bool WelcomeMachineSignedIn() {
    auto target = Target();
    return target && target->signedIn && target->signedIn();
}
