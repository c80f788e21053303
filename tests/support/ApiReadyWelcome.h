#pragma once
#include "ApplicationLayer/TCPAPI/ZumiApiServices.h"

namespace zumi_test {

// A sign-in window that is ready for a sign-in, so "zumi status" goes out at once.
struct ReadyWelcome {
    ReadyWelcome() : saved(ZumiApiServices::Get()) {
        ZumiApiServices services = saved;
        services.welcomeRunning = [] { return true; };
        services.readyForLogin = [] { return true; };
        ZumiApiServices::Set(std::move(services));
    }
    ~ReadyWelcome() { ZumiApiServices::Set(saved); }
    ZumiApiServices saved;
};

}  // namespace zumi_test
