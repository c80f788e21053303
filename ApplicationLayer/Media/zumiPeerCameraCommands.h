#pragma once
// Pan-tilt-zoom commands for a peer's camera, as the envelope message the peer's video
// processors take (type 4), sent over the peer's connection. The peer decides whether this
// user may steer it.
#include <cstdint>
#include <optional>
#include <string>

#include "ApplicationLayer/UID/UID.h"
#include "UIAbstraction/IUIQueryInterface.h"

struct ZumiPeerCameraCommand {
    enum class Kind { Home, Step, StopAxes, StepScreen, SetTo, TrackRegion };
    Kind kind = Kind::Home;
    uint8_t feedId = 0;
    // Step and SetTo: the axes given; StopAxes: the axes whose speed goes to 0; StepScreen:
    // pan is x and tilt is y of the picture.
    std::optional<float> pan, tilt, zoom;
    // TrackRegion: the region to keep in frame; an empty one stops tracking.
    RectF region;
};

// The message's bytes.
std::string ZumiEncodePeerCameraCommand(const ZumiPeerCameraCommand& command);
// Sends it to `peer`; nothing without a network manager.
void ZumiSendPeerCameraCommand(const UID& peer, const ZumiPeerCameraCommand& command);
