#pragma once
// What the peer calls ask of the clinic service before a call goes out. Empty while the clinic
// subsystem is not in the program (then every call is an ordinary one).
#include <functional>
#include <string>

#include "ApplicationLayer/UID/UID.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"

struct ClinicCallHooks : RegisteredHooks<ClinicCallHooks> {
    // True lets the ordinary call go on; false: the clinic service took the call over (or
    // refused it) and nothing is to be called.
    std::function<bool(const UIDBare& callee, const std::string& visitId)> handleCallVisit;
    // Whether the visit of that meeting room ("<name>_jitsi") lets its provider record it.
    std::function<bool(const std::string& roomName)> visitAllowsRecording;

    ZUMI_SLOTS(ClinicCallHooks, handleCallVisit, visitAllowsRecording)
};
