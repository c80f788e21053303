#pragma once
// What a remote video receiver offers its feed: the format of its last frame, the active
// flag, statistics, the time of its last frame and its channel. A feed's receiver center
// implements it too, forwarding to whichever receiver currently feeds it.
#include <cstdint>

#include "ApplicationLayer/Media/zumiVideoChannelType.h"

class ZumiVideoFormat;

struct ZumiVideoReceiveStats {
    int32_t values[7] = {0, -1, -1, 0, 0, 0, 0};
};

class ZumiVideoReceiverInterface {
public:
    virtual ~ZumiVideoReceiverInterface() = default;
    // Null before the first frame; the caller gets a copy it owns.
    virtual ZumiVideoFormat* GetFormat() = 0;
    virtual bool IsActive() = 0;
    virtual void SetActive(bool active) = 0;
    virtual ZumiVideoReceiveStats GetReceiveStats() = 0;
    virtual void RequestKeyFrame() = 0;
    // MonotonicMs32 of the last frame, 0 before any.
    virtual uint32_t GetLastFrameTime() = 0;
    virtual EVideoChannelType GetChannelType() = 0;
};
