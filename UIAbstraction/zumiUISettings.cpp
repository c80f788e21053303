/*
 * Switches the statistics window on or off and forwards open requests and samples to its hooks on
 * the UI thread.
 */
#include "UIAbstraction/zumiUISettings.h"

#include <atomic>
#include <cmath>

#include "Tools/Debug/zumiNotInBuild.h"
#include "UIAbstraction/zumiUI.h"

namespace zumiUI {
namespace {
std::atomic<bool> gStatisticsEnabled{true};

// A figure as the graphs store it: not-a-number is nothing, the rest is cut to 32 bits.
int32_t Figure(double value) {
    // Infinity gives 0 too, not a limit. The range checks come before the cast because casting a
    // double outside the int32_t range is undefined; 3000000000.0 becomes 2147483647.
    if (!std::isfinite(value)) return 0;
    if (value > 2147483647.0) return 2147483647;
    if (value < -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(value);
}
}  // namespace

void SetStatisticsWindowEnabled(bool enabled) { gStatisticsEnabled = enabled; }
bool StatisticsWindowEnabled() { return gStatisticsEnabled.load(); }

void OpenStatisticsWindow(bool) {
    if (!StatisticsWindowEnabled()) return;
    PostToUI([] {
        // Checked again because the setting can change between posting and running.
        if (!StatisticsWindowEnabled()) return;
        const auto open = StatisticsWindowUI::Get().open;
        if (ZumiPresentOrLogOnce(static_cast<bool>(open), "Statistics window")) open();
    });
}

void StatisticsSamples(uint64_t user, bool hasCpu, double cpu, bool hasDelay, double delay) {
    // One figure is enough to send; the flags tell the receiver which of the two numbers counts.
    if (!hasCpu && !hasDelay) return;
    const int32_t c = Figure(cpu), d = Figure(delay);
    PostToUI([=] {
        if (const auto feed = StatisticsWindowUI::Get().samples) feed(user, hasCpu, c, hasDelay, d);
    });
}

}  // namespace zumiUI
