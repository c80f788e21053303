#pragma once
// The core's calls for video windows: creating one for a feed, handing it decoded frames,
// sizing it from its video, and mirroring call state (mute, status lines, indicators) on
// it. The core keeps only the integer window id. Every call but creation is posted to the
// Qt thread; a window id that is gone makes a call do nothing.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Network/zumiFeedType.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "UIAbstraction/IUIQueryInterface.h"

// A participant, passed through by reference to the slots that the layers above fill.
class UID;

namespace zumiUI {

// One frame as the window's video buffer takes it: buffer format code (0 ARGB, 1 RGB24,
// 2 I420, 3 I444), planes with their strides, and flags (bit 0 flip, bit 1 mirror).
struct VideoFramePlanes {
    std::vector<const uint8_t*> planes;
    std::vector<int> strides;
    int width = 0;
    int height = 0;
    int format = 0;
    int flags = 0;
};

// The UI's side, registered when the UI starts.
struct VideoWindowFactory : RegisteredHooks<VideoWindowFactory> {
    // Qt thread: builds the window for a camera feed (type 1 or 2), -1 when none was built.
    std::function<int(const UID& user, unsigned char feedId, FeedType_t type, int width, int height)> create;
    // Any thread: whether the id names a live window, and its native window (0: none).
    std::function<bool(int windowId)> isRegistered;
    std::function<uint64_t(int windowId)> nativeWindow;
    // Qt thread: shows or hides the host star in the window's title.
    std::function<void(int windowId, bool host)> setHostStatus;

    ZUMI_SLOTS(VideoWindowFactory, create, isRegistered, nativeWindow, setHostStatus)
};

// Renderer's thread: writes the frame into the window's back buffer and asks for the swap;
// false when the window is gone or not visible. Kept apart so that each frame copies one call.
struct VideoFrameSink : RegisteredHooks<VideoFrameSink> {
    std::function<bool(int windowId, const VideoFramePlanes& frame)> draw;

    ZUMI_SLOTS(VideoFrameSink, draw)
};

// Neighbours that are not part of the video windows: the video window service's lookups,
// the layout manager and the main meeting window. An absent entry skips its step.
struct VideoWindowNeighbours : RegisteredHooks<VideoWindowNeighbours> {
    std::function<int(const UID& user, unsigned char feedId)> findVideoWindow;
    std::function<int(unsigned char feedId)> findOwnVideoWindow;
    std::function<std::vector<int>(const UID& user)> userWindows;
    std::function<void(int windowId, int width, int height)> initVideoWindowSize;
    // Type 4: the app-share service builds and tiles the window itself.
    std::function<int(const UID& user, unsigned char feedId, int width, int height)> createAppShareWindow;
    // Qt thread, the main meeting window:
    std::function<void()> relayoutVideos;
    std::function<void()> relayoutAppShareVideos;
    // A share of this client's began or ended: the window's geometry may follow.
    std::function<void()> sharingChanged;
    std::function<void()> refreshLocalVideoState;
    std::function<void()> refreshLocalMic;
    std::function<void(bool suppressed)> audioSuppressed;
    std::function<void(bool on)> transcriberIndicator;
    std::function<void(bool active)> cloudRecording;
    // The caller's thread (the filler posts to the Qt thread), the merged meeting windows: a
    // participant's microphones and cameras.
    std::function<void(const UID& user, const MicState& state)> mergedMicState;
    std::function<void(const UID& user, const CameraState& state)> mergedCameraState;
    // Qt thread, every merged meeting window: the own camera's mute button.
    std::function<void(bool muted)> mergedLocalVideoMuted;

    ZUMI_SLOTS(VideoWindowNeighbours, findVideoWindow, findOwnVideoWindow, userWindows, initVideoWindowSize,
               createAppShareWindow, relayoutVideos, relayoutAppShareVideos, sharingChanged, refreshLocalVideoState,
               refreshLocalMic, audioSuppressed, transcriberIndicator, cloudRecording, mergedMicState,
               mergedCameraState, mergedLocalVideoMuted)
};

// Any thread; waits for the Qt thread. Feed types 1 and 2 build a window (the signed-in
// user's own feed or a remote one), 4 asks the app-share service; others give -1. x and y
// are not used; a width or height of 0 makes the window 320 x 240.
int CreateVideoWindow(const UID& user, unsigned char feedId, int x, int y, int width, int height, FeedType_t type,
                      bool topMost);
// Shows the window, or while the client is locked behind its PIN only records that it
// is wanted shown.
void ShowVideoWindow(int windowId, bool bringToFront);
// The renderer's thread, once per decoded frame; never waits for the Qt thread. A sample is
// drawn through DrawVideoSampleToWindow (MediaService/zumiVideoFramePlanes.h).
void DrawVideoFrame(int windowId, const VideoFramePlanes& frame);
// The video's size is known: camera windows are sized by the layout manager, shared
// screens grow by their frame (2 x 2, or 2 x 31 with the app-share tool bar).
void SizeWindowFromVideo(const UID& user, int windowId, FeedType_t type, int width, int height);

// Posted window state.
void ShowCameraStatus(int windowId, const std::string& text, int value, bool flag);
void SetPTZCameraConnected(int windowId, const UID& user, bool connected);
void CameraTrackerRegionChanged(const UID& user, unsigned char feedId, tagRectF region);
void OnVideoFeedMuteChanged(int windowId, bool muted);
void OnAudioMuteChanged(const UID& user, int windowId, bool muted);
void UpdateMuteLocalVideo(bool muted);
void SetMicLocal(bool on, unsigned char feedId);
void SetMicInfo(const UID& user, const MicState& state);
void SetCameraInfo(const UID& user, const CameraState& state);
void SetWindowHostStatus(int windowId, bool host);
// Connected to the video bridge, the dominant speaker, in the last N; the window shows the second.
void SetWindowJitsiStatus(int windowId, bool connected, bool dominant, bool inLastN);
void DisplayAcceptReject(int windowId, bool show);
void OnAudioSuppressedChanged(bool suppressed);
void UpdateTranscriptionStatus(bool on);
void SetCloudRecordingActive(bool active);
// Indicators: 13 levels, newest first, are copied before the call returns.
void DrawVolumeIndicator(int windowId, bool unused, const float* levels, bool red);
void DrawNetworkTrafficIndicator(int windowId, bool unused, int level);

}  // namespace zumiUI
