#pragma once
// The core's calls for placing and answering calls that are not a video window's: the
// dialing rows. The call windows register what carries them out; while nothing is
// registered a call is skipped with one log line. Any thread may call; the entry runs on
// the Qt thread.
#include <functional>
#include <string>

#include "Tools/DesignPatterns/RegisteredHooks.h"

namespace zumiUI {

struct DialingCalls : RegisteredHooks<DialingCalls> {
    // Qt thread. Code 1 removes the account's dialing row; any other code adds or updates
    // it with the name and text, code 4 marking it as connecting.
    std::function<void(const std::string& account, int code, const std::string& displayName,
                       const std::string& text)>
        dialingStatus;
    // Qt thread. The CPU and delay figures a video window plots.
    std::function<void(int windowId, bool hasCpu, double cpu, bool hasDelay, double delay, bool cpuWarning)>
        drawCpuDelayIndicators;

    ZUMI_SLOTS(DialingCalls, dialingStatus, drawCpuDelayIndicators)
};

void DialingStatus(const std::string& account, int code, const std::string& displayName, const std::string& text);
void DrawCPUDelayIndicators(int windowId, bool hasCpu, double cpu, bool hasDelay, double delay, bool cpuWarning);

}  // namespace zumiUI
