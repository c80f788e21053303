#pragma once
// Puts the main meeting window where the core and the video windows look for it: the
// docking of video windows (outside merged meetings), the dialing tiles, the marks and
// buttons the core keeps in step, the captions and the sign-out. Called once at start-up,
// after the dialing window registered.
#include <mutex>

// The meeting-window record of the web command map: whether feeds gather in the meeting
// window, and its first size, place and pin. Off until a web command turns it on.
struct MeetingWindowSetting {
    bool enabled = false;
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    bool pinned = false;
};
MeetingWindowSetting GetMeetingWindowSetting();
void SetMeetingWindowSetting(const MeetingWindowSetting& setting);

void RegisterVideoMasterWindow();
