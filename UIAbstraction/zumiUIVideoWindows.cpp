/*
 * Carries the core's video window calls over to the UI through integer window ids and registered
 * slots. Creation waits for the Qt thread because it has to return an id; most other calls post a
 * lambda that looks the window up again when it runs. Lookups by user, the merged-window slots for
 * remote microphones and cameras, and frame drawing run on the caller's thread instead. Slots are
 * copied and tested before use, so an unregistered neighbour drops its own step and the rest goes
 * on.
 */
#include "UIAbstraction/zumiUIVideoWindows.h"

#include <array>
#include <utility>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiWatchdog.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUI.h"
#include "UIAbstraction/zumiUIParticipantsPanel.h"
#include "UIAbstraction/zumiUIWindowSnapshot.h"

namespace zumiUI {
namespace {
constexpr int kDefaultVideoWidth = 320;
constexpr int kDefaultVideoHeight = 240;
constexpr int kVolumeLevelCount = 13;

// The window's interface of type T, on the Qt thread; null when the window is gone.
template <class T>
T* VideoWindowInterface(int windowId) {
    // Without a bridge there is no UI to ask, so the answer is the same null as for a window that
    // is gone.
    auto bridge = GetUIThreadBridge();
    if (!bridge) return nullptr;
    IUIQueryInterface* window = bridge->FindWindow(windowId);
    return window ? window->Query<T>() : nullptr;
}

// Posts one call of the video window's interface.
template <class F>
void PostToVideoWindow(int windowId, F call) {
    // The id travels, not a window pointer: the window may close before the post runs, and the
    // lookup then finds nothing to call.
    PostToUI([windowId, call = std::move(call)] {
        if (IUIVideoWindow* window = GetVideoWindow(windowId)) call(*window);
    });
}

// Runs the lookup on the caller's thread and gives -1 when no lookup is registered.
int FindFeedWindow(const UID& user, unsigned char feedId) {
    const auto find = VideoWindowNeighbours::Get().findVideoWindow;
    return find ? find(user, feedId) : -1;
}

// Takes a pointer to the slot rather than the function in it, so the slot is read when the post
// runs, on the Qt thread.
void RunOnMeetingWindow(std::function<void()> VideoWindowNeighbours::* member) {
    PostToUI([member] {
        if (const auto call = VideoWindowNeighbours::Get().*member) call();
    });
}
}  // namespace

int CreateVideoWindow(const UID& user, unsigned char feedId, int /*x*/, int /*y*/, int width, int height,
                      FeedType_t type, bool topMost) {
    // Stays -1 for other feed types, and when the slot that should build the window is absent.
    int result = -1;
    if (type == kFeedTypeMainCamera || type == kFeedTypeAuxCamera) {
        // One zero side replaces both: 640 x 0 becomes 320 x 240, not 640 x 240.
        const int w = width == 0 || height == 0 ? kDefaultVideoWidth : width;
        const int h = width == 0 || height == 0 ? kDefaultVideoHeight : height;
        // The send waits for the Qt thread, so the caller's participant outlives the call.
        SendToUI([&result, &user, feedId, type, w, h] {
            if (const auto create = VideoWindowFactory::Get().create) result = create(user, feedId, type, w, h);
        });
        // Needs a real id, so it is skipped when no camera window was built.
        if (result != -1) SetTopMost(result, topMost);
    } else if (type == kFeedTypeScreenShare) {
        // Called on the caller's thread with the sizes as given; the camera defaults don't apply
        // to shares.
        if (const auto create = VideoWindowNeighbours::Get().createAppShareWindow) result = create(user, feedId, width, height);
    }
    // The layout side gets the caller's width and height, not the 320 x 240 put in for zeros.
    if (const auto init = VideoWindowNeighbours::Get().initVideoWindowSize) init(result, width, height);
    return result;
}

void ShowVideoWindow(int windowId, bool bringToFront) {
    const auto native = VideoWindowFactory::Get().nativeWindow;
    // The snapshot names windows by native handle, so the id is translated first; 0 means there is
    // no native window to record.
    const uint64_t handle = native ? native(windowId) : 0;
    // True means the client is locked and the wish is recorded; showing the window now would put
    // it on a locked screen.
    if (handle && UpdateWindowStateToSnapshot(handle, true)) return;
    ShowWindow(windowId, bringToFront);
}

void DrawVideoFrame(int windowId, const VideoFramePlanes& frame) {
    // Called directly, not posted: the frame holds bare pointers to its planes, which a queued
    // copy could outlive.
    if (const auto draw = VideoFrameSink::Get().draw) draw(windowId, frame);
}

void SizeWindowFromVideo(const UID& /*user*/, int windowId, FeedType_t type, int width, int height) {
    WatchdogScope watchdog("zumiUI::SizeWindowFromVideo", 0);
    const auto registered = VideoWindowFactory::Get().isRegistered;
    // Leaves before anything is posted when there is no UI or the id names no live window.
    if (!GetUIThreadBridge() || !registered || !registered(windowId)) return;
    if (type == kFeedTypeMainCamera || type == kFeedTypeAuxCamera) {
        if (const auto init = VideoWindowNeighbours::Get().initVideoWindowSize) init(windowId, width, height);
        // The window learns the video size before the relayout is posted.
        PostToVideoWindow(windowId, [width, height](IUIVideoWindow& w) { w.SetVideoSize(width, height); });
        RunOnMeetingWindow(&VideoWindowNeighbours::relayoutVideos);
    } else if (type == 3 || type == kFeedTypeScreenShare) {
        RunOnMeetingWindow(&VideoWindowNeighbours::relayoutAppShareVideos);
        // A 1280 x 720 video gives a window of 1282 x 722 for type 3 and 1282 x 751 for
        // kFeedTypeScreenShare.
        ResizeWindow(windowId, width + 2, height + (type == 3 ? 2 : 31));
    }
}

void ShowCameraStatus(int windowId, const std::string& text, int /*value*/, bool flag) {
    // The text is captured by copy, since the caller's string may be gone when the post runs.
    PostToUI([windowId, text, flag] {
        // A window without the local-video interface gives null here and is left alone.
        if (auto* local = VideoWindowInterface<IUILocalVideoWindow>(windowId)) local->ShowCameraStatus(text, flag);
    });
}

void SetPTZCameraConnected(int windowId, const UID& /*user*/, bool connected) {
    PostToVideoWindow(windowId, [connected](IUIVideoWindow& w) { w.SetPTZCameraConnected(connected); });
}

void CameraTrackerRegionChanged(const UID& user, unsigned char feedId, tagRectF region) {
    // The service is asked on the caller's thread, before the post.
    const int windowId = FindFeedWindow(user, feedId);
    PostToVideoWindow(windowId, [region](IUIVideoWindow& w) { w.CameraTrackerRegionChanged(region); });
}

void OnVideoFeedMuteChanged(int windowId, bool muted) {
    PostToVideoWindow(windowId, [muted](IUIVideoWindow& w) { w.SetVideoMuted(muted); });
}

void OnAudioMuteChanged(const UID& user, int windowId, bool muted) {
    PostToVideoWindow(windowId, [muted](IUIVideoWindow& w) { w.SetAudioMuted(muted); });
    // The participants panel is told on the caller's thread and by user, so it hears of the change
    // even when the window is gone.
    if (const auto call = ParticipantsPanelHooks::Get().participantAudioMuted) call(user, muted);
}

void UpdateMuteLocalVideo(bool muted) {
    const auto findOwn = VideoWindowNeighbours::Get().findOwnVideoWindow;
    // Looks up the own window of feed 0; without the lookup the id is -1, and the two
    // meeting-window steps below still run.
    const int windowId = findOwn ? findOwn(0) : -1;
    PostToVideoWindow(windowId, [muted](IUIVideoWindow& w) { w.SetVideoMuted(muted); });
    RunOnMeetingWindow(&VideoWindowNeighbours::refreshLocalVideoState);
    // The merged meeting windows carry a camera button of their own.
    PostToUI([muted] {
        if (const auto merged = VideoWindowNeighbours::Get().mergedLocalVideoMuted) merged(muted);
    });
}

// The refresh slot takes no arguments, so neither the new state nor the feed is passed on.
void SetMicLocal(bool /*on*/, unsigned char /*feedId*/) { RunOnMeetingWindow(&VideoWindowNeighbours::refreshLocalMic); }

void SetMicInfo(const UID& user, const MicState& state) {
    // Microphone state goes to the user's feed 0 window alone, whereas SetCameraInfo reaches each
    // window listed for the user.
    const int windowId = FindFeedWindow(user, 0);
    PostToVideoWindow(windowId, [state](IUIVideoWindow& w) { w.UpdateRemoteMicUI(state); });
    if (const auto merged = VideoWindowNeighbours::Get().mergedMicState) merged(user, state);
}

void SetCameraInfo(const UID& user, const CameraState& state) {
    // Comes before the userWindows test, so the merged windows are told even when that lookup is
    // absent.
    if (const auto merged = VideoWindowNeighbours::Get().mergedCameraState) merged(user, state);
    const auto windows = VideoWindowNeighbours::Get().userWindows;
    if (!windows) return;
    // The list is fetched on the caller's thread; a window that closes before its post runs is
    // skipped there.
    for (int windowId : windows(user))
        PostToVideoWindow(windowId, [state](IUIVideoWindow& w) { w.UpdateRemoteCameraUI(state); });
}

void SetWindowHostStatus(int windowId, bool host) {
    PostToUI([windowId, host] {
        // The slot is read inside the post because setHostStatus belongs to the Qt thread.
        if (const auto set = VideoWindowFactory::Get().setHostStatus) set(windowId, host);
    });
}

void SetWindowJitsiStatus(int windowId, bool /*connected*/, bool dominant, bool /*inLastN*/) {
    // The layout is asked to run again on each call, whether or not the dominant speaker changed.
    RunOnMeetingWindow(&VideoWindowNeighbours::relayoutVideos);
    // The window's outline marks the dominant speaker.
    PostToVideoWindow(windowId, [dominant](IUIVideoWindow& w) { w.SetWindowJitsiStatus(dominant); });
}

void DisplayAcceptReject(int windowId, bool show) {
    PostToVideoWindow(windowId, [show](IUIVideoWindow& w) { w.DisplayAcceptReject(show); });
}

void OnAudioSuppressedChanged(bool suppressed) {
    PostToUI([suppressed] {
        if (const auto call = VideoWindowNeighbours::Get().audioSuppressed) call(suppressed);
    });
}

void UpdateTranscriptionStatus(bool on) {
    zumiLog((ZumiFormat("zumiUI::UpdateTranscriptionStatus: %1%") % on).str(), 2);
    PostToUI([on] {
        if (const auto call = VideoWindowNeighbours::Get().transcriberIndicator) call(on);
    });
}

void SetCloudRecordingActive(bool active) {
    zumiLog(std::string("zumiUI::SetCloudRecordingActive: ") + (active ? "on" : "off"), 2);
    PostToUI([active] {
        if (const auto call = VideoWindowNeighbours::Get().cloudRecording) call(active);
    });
}

void DrawVolumeIndicator(int windowId, bool /*unused*/, const float* levels, bool red) {
    // Null levels leave the indicator as it was. Otherwise the pointer must lead to at least 13
    // floats, because that many are read.
    if (!levels) return;
    std::array<float, kVolumeLevelCount> copy;
    std::copy(levels, levels + kVolumeLevelCount, copy.begin());
    // The array is captured by value, so the levels travel with the post and the caller may reuse
    // its buffer at once.
    PostToUI([windowId, copy, red] {
        if (auto* indicator = VideoWindowInterface<IUIAudioVolumeIndicator>(windowId))
            indicator->SetVolumeLevels(copy.data(), kVolumeLevelCount, red);
    });
}

void DrawNetworkTrafficIndicator(int windowId, bool /*unused*/, int level) {
    PostToUI([windowId, level] {
        if (auto* indicator = VideoWindowInterface<IUINetworkTrafficIndicator>(windowId))
            indicator->SetTrafficLevel(level);
    });
}

}  // namespace zumiUI
