#pragma once
// What the calls ask of the local TCP API, which registers itself later: a ringing incoming
// call is announced to its connected client, and with call control on the client decides
// whether the call is taken. Empty while the API is not there; the call then just rings.
#include <cstdint>
#include <functional>
#include <string>

#include "Tools/DesignPatterns/RegisteredHooks.h"

struct ZumiMeshApiHooks : RegisteredHooks<ZumiMeshApiHooks> {
    // Announces the caller; a ticket (0 or more) when the client is to decide, else negative.
    std::function<int32_t(const std::string& caller)> callPending;
    // Waits for the client's answer to `ticket` (bounded, blocking: never on the call queue);
    // true when it accepts the call of `caller`.
    std::function<bool(int32_t ticket, const std::string& caller)> waitDecision;
    // An incoming call was taken by the automatic acceptance; the caller's account.
    std::function<void(const std::string& caller)> callAutoAccepted;

    ZUMI_SLOTS(ZumiMeshApiHooks, callPending, waitDecision, callAutoAccepted)
};
