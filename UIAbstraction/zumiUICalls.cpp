/*
 * Posts dialing-row and CPU or delay updates to the UI thread. The hook is looked up there, so one
 * registered after posting but before the task runs still gets the call.
 */
#include "UIAbstraction/zumiUICalls.h"

#include "Tools/Debug/zumiNotInBuild.h"
#include "UIAbstraction/zumiUI.h"

namespace zumiUI {

void DialingStatus(const std::string& account, int code, const std::string& displayName, const std::string& text) {
    // Captured by value, since the caller's strings may be gone when the task runs.
    PostToUI([account, code, displayName, text] {
        const auto call = DialingCalls::Get().dialingStatus;
        if (ZumiPresentOrLogOnce(static_cast<bool>(call), "zumiUI::DialingStatus")) call(account, code, displayName, text);
    });
}

void DrawCPUDelayIndicators(int windowId, bool hasCpu, double cpu, bool hasDelay, double delay, bool cpuWarning) {
    PostToUI([=] {
        const auto call = DialingCalls::Get().drawCpuDelayIndicators;
        if (ZumiPresentOrLogOnce(static_cast<bool>(call), "zumiUI::DrawCPUDelayIndicators"))
            call(windowId, hasCpu, cpu, hasDelay, delay, cpuWarning);
    });
}

}  // namespace zumiUI
