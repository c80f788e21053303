#pragma once
// What the WebRTC transport reads of the program's settings, which the application fills at
// start-up. The transport asks each time it needs a value, so a change counts from then on.
#include <functional>
#include <optional>

#include "Tools/DesignPatterns/RegisteredHooks.h"

struct ZumiTransportSettings : RegisteredHooks<ZumiTransportSettings> {
    // The user's screen-sharing bandwidth scale; empty or nothing set: a scale of 1.
    std::function<std::optional<float>()> screenShareBandwidthScale;

    ZUMI_SLOTS(ZumiTransportSettings, screenShareBandwidthScale)
};
