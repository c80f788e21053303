#pragma once
// A remote-control model for window tests: a fixed clock, no timers or resend thread, every
// confirmation taken and every peer able to be controlled. A test adds what it watches (the
// packs sent) to what this returns.
#include "ApplicationLayer/AppShare/RemoteControlModel.h"
#include "ApplicationLayer/UID/UID.h"

inline zmt::appshare::remote::RemoteControlModel::Hooks QuietRemoteControlHooks(const UID& self) {
    using namespace zmt::appshare::remote;
    RemoteControlModel::Hooks h;
    h.self = [self] { return self; };
    h.nowMs = [] { return uint64_t(1000); };
    h.after = [](uint64_t, std::function<void()>) {};
    h.confirm = [](const std::string&, const std::string&, unsigned, const std::function<void*()>&) { return true; };
    h.net.resendThread = false;
    h.net.now = [] { return NetworkModel::Clock::time_point{}; };
    h.net.capable = [](const UID&) { return true; };
    return h;
}
