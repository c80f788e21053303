#pragma once
// Where a mute of the user's own camera comes in (the video windows, the meeting, the local
// API, the meeting's mute-before-call rule): it goes to the media, is remembered and shows in
// the windows. Any thread; the media work runs on the media manager's worker and the window
// changes on the Qt thread.
#include <functional>
#include <vector>

#include "Tools/DesignPatterns/RegisteredHooks.h"

// The user's mute of the first camera; it is saved as that camera's "on" flag in the camera
// settings (with one-click mute-all, remembered as the mute of every camera instead).
void zumiSetLocalVideoMute(bool mute);
// Applies a mute to the media and the windows without touching the user's remembered choice.
void zumiApplyLocalVideoMute(bool mute);
// The mute-before-call rule (only while that setting is on): it never unmutes a camera the
// user muted.
void zumiAutoMuteLocalVideo(bool mute);
bool zumiIsLocalVideoMuted();
bool zumiIsLocalMicMuted();

// What the entry points act on; the defaults are the media manager, the video window service
// and the windows' calls. Tests put their own in.
struct LocalVideoMuteTargets : RegisteredHooks<LocalVideoMuteTargets> {
    std::function<void(unsigned char feedId, bool mute)> videoMute;
    std::function<void(bool mute)> videoMuteAll;
    std::function<bool(unsigned char feedId)> isVideoMute;
    std::function<void(bool mute)> updateMuteLocalVideo;
    // The own camera windows (every feed), as window ids.
    std::function<std::vector<int>()> ownCameraWindows;
    std::function<void(int windowId, bool mute)> onVideoFeedMuteChanged;
    static LocalVideoMuteTargets Defaults();

    ZUMI_SLOTS(LocalVideoMuteTargets, videoMute, videoMuteAll, isVideoMute, updateMuteLocalVideo,
               ownCameraWindows, onVideoFeedMuteChanged)
};

// Tests: forgets the one-click mute-all choice and the rule's mute (the first camera's flag
// belongs to the camera settings).
void ResetLocalVideoMuteForTesting();
