#pragma once
// The video channel local media take to a remote user, and a remote feed arrives on.
#include <cstdint>
#include <string_view>

enum EVideoChannelType : int32_t {
    VIDEO_CHANNEL_NONE = 0,
    ZUMI_VIDEO_BY_ZUMI_TRANSPORT_CHANNEL = 1,
    ZUMI_WEBRTC_VIDEO_CHANNEL = 2,
    ZUMI_WEBRTC_VIDEO_JITSI_BROADCAST_CHANNEL = 3,
};

constexpr std::string_view VideoChannelName(int channel) {
    switch (channel) {
    case VIDEO_CHANNEL_NONE: return "VIDEO_CHANNEL_NONE";
    case ZUMI_VIDEO_BY_ZUMI_TRANSPORT_CHANNEL: return "ZUMI_VIDEO_BY_ZUMI_TRANSPORT_CHANNEL";
    case ZUMI_WEBRTC_VIDEO_CHANNEL: return "ZUMI_WEBRTC_VIDEO_CHANNEL";
    case ZUMI_WEBRTC_VIDEO_JITSI_BROADCAST_CHANNEL: return "ZUMI_WEBRTC_VIDEO_JITSI_BROADCAST_CHANNEL";
    default: return "VIDEO_CHANNEL_UNKNOWN";
    }
}
