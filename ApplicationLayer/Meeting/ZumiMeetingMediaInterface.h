#pragma once
// The local media a meeting runs while the local user takes part: camera feeds and the voice
// engine. The media side registers itself here; without it a meeting runs without media.
#include "ApplicationLayer/Network/ZumiHookSlot.h"

class ZumiMeetingMediaInterface : public ZumiHookSlot<ZumiMeetingMediaInterface> {
public:
    virtual ~ZumiMeetingMediaInterface() = default;
    // Called on the process's serial queue, once per meeting that starts the local side and
    // once when its last participant has left.
    virtual void StartMeetingMedia() = 0;
    virtual void StopMeetingMedia() = 0;
};
