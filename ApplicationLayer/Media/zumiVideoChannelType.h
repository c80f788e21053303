#pragma once
// The video channel a remote feed arrives on.
#include <cstdint>

enum EVideoChannelType : int32_t {
    VIDEO_CHANNEL_NONE = 0,
    ZUMI_VIDEO_BY_ZUMI_TRANSPORT_CHANNEL = 1,
    ZUMI_WEBRTC_VIDEO_CHANNEL = 2,
    ZUMI_WEBRTC_VIDEO_JITSI_BROADCAST_CHANNEL = 3,
};
