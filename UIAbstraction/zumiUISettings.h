#pragma once
// What the Settings page and the statistics window ask of services that register themselves
// when they start, and the core's ways into the statistics window. A call whose receiver has
// not registered is skipped with one log line.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Tools/DesignPatterns/RegisteredHooks.h"

namespace zumiUI {

struct SettingsCalls : RegisteredHooks<SettingsCalls> {
    // Qt thread: the floating Share button shown on active windows, and taken away.
    std::function<void()> startShareButton;
    std::function<void()> stopShareButton;

    ZUMI_SLOTS(SettingsCalls, startShareButton, stopShareButton)
};

// The statistics window's side, registered when the UI starts.
struct StatisticsWindowUI : RegisteredHooks<StatisticsWindowUI> {
    // Qt thread: opens the window or brings the open one to the front.
    std::function<void()> open;
    // Qt thread: a user's CPU (percent) and delay (ms) figures, each when known.
    std::function<void(uint64_t user, bool hasCpu, int32_t cpu, bool hasDelay, int32_t delay)> samples;

    ZUMI_SLOTS(StatisticsWindowUI, open, samples)
};

// What the statistics window reads of the calls: each user's latest WebRTC statistics
// reports as JSON texts, one per connection. Any thread.
struct StatisticsSources : RegisteredHooks<StatisticsSources> {
    std::function<std::vector<std::string>(uint64_t user)> webrtcReports;

    ZUMI_SLOTS(StatisticsSources, webrtcReports)
};

// Any thread; posts. Opens the statistics window unless the web service has disabled it.
void OpenStatisticsWindow(bool = false);
// The web service's switch for the window ("setStatisticsWindow"); on at start.
void SetStatisticsWindowEnabled(bool enabled);
bool StatisticsWindowEnabled();
// Any thread; posts. A user's figures for the open statistics window's history graphs.
void StatisticsSamples(uint64_t user, bool hasCpu, double cpu, bool hasDelay, double delay);

}  // namespace zumiUI
