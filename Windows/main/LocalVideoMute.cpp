#include "Windows/main/LocalVideoMute.h"

#include <atomic>
#include <mutex>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUIVideoWindows.h"
#include "Windows/meeting/VideoFeedWindow.h"

namespace {
std::mutex gLocalVideoMuteLock;
// With one-click mute-all, the user's choice for all cameras is the runtime settings'
// all-videos-muted state, where the session's start reads it, saved in "config.json" so that
// it outlives the process. Without it the choice is the
// first camera's "on" flag in the camera settings, saved with them, so that the next session
// starts with the camera as the user left it.
std::atomic<bool> gAutoMuted{false};

bool OneClickMuteAll() { return ZumiRuntimeSettings::Instance().oneClickMuteAll; }
}  // namespace

LocalVideoMuteTargets LocalVideoMuteTargets::Defaults() {
    LocalVideoMuteTargets t;
    t.videoMute = [](unsigned char feedId, bool mute) {
        if (auto media = ZumiMediaManager::Instance()) media->VideoMute(feedId, mute);
    };
    t.videoMuteAll = [](bool mute) {
        if (auto media = ZumiMediaManager::Instance()) media->VideoMuteAll(mute);
    };
    t.isVideoMute = [](unsigned char feedId) {
        auto media = ZumiMediaManager::Instance();
        return media && media->IsVideoMute(feedId);
    };
    t.updateMuteLocalVideo = zumiUI::UpdateMuteLocalVideo;
    t.ownCameraWindows = [] {
        std::vector<int> ids;
        auto windows = ZumiVideoWindowService::Instance();
        if (!windows) return ids;
        for (const auto& [feed, entry] : windows->GetUserWindows(UID::myself()))
            if (entry.feedType == kFeedTypeMainCamera || entry.feedType == kFeedTypeAuxCamera) ids.push_back(entry.handle);
        return ids;
    };
    t.onVideoFeedMuteChanged = zumiUI::OnVideoFeedMuteChanged;
    return t;
}

void zumiApplyLocalVideoMute(bool mute) {
    const LocalVideoMuteTargets t = LocalVideoMuteTargets::Get();
    zumiLog((ZumiFormat("zumiApplyLocalVideoMute %1% (one click mute all %2%)") % mute % OneClickMuteAll()).str(), 2);
    if (!OneClickMuteAll()) {
        if (t.videoMute) t.videoMute(0, mute);
        if (t.updateMuteLocalVideo) t.updateMuteLocalVideo(mute);
        return;
    }
    {
        std::lock_guard<std::mutex> g(gLocalVideoMuteLock);
        ZumiRuntimeSettings::Instance().allVideosMuted = mute;
    }
    SaveAllVideosMuted(mute);
    if (t.videoMuteAll) t.videoMuteAll(mute);
    if (t.ownCameraWindows && t.onVideoFeedMuteChanged)
        for (int window : t.ownCameraWindows()) t.onVideoFeedMuteChanged(window, mute);
}

void zumiSetLocalVideoMute(bool mute) {
    if (!OneClickMuteAll()) SetVideoDeviceEnabled(0, !mute);
    zumiApplyLocalVideoMute(mute);
    if (const auto update = LocalVideoMuteTargets::Get().updateMuteLocalVideo) update(mute);
}

void zumiAutoMuteLocalVideo(bool mute) {
    if (!ZumiRuntimeSettings::Instance().muteBeforeCall) return;
    if (mute) {
        if (zumiIsLocalVideoMuted()) return;
        zumiApplyLocalVideoMute(true);
        gAutoMuted = true;
    } else if (gAutoMuted.exchange(false)) {
        zumiApplyLocalVideoMute(false);
    }
}

bool zumiIsLocalVideoMuted() {
    {
        std::lock_guard<std::mutex> g(gLocalVideoMuteLock);
        if (OneClickMuteAll()) return ZumiRuntimeSettings::Instance().allVideosMuted;
    }
    if (!IsVideoDeviceEnabled(0)) return true;
    const auto isMute = LocalVideoMuteTargets::Get().isVideoMute;
    return isMute && isMute(0);
}

// The audio service's own mute flag, as the program registers it for the own camera window.
bool zumiIsLocalMicMuted() {
    const auto muted = LocalMediaMuteHooks::Get().isLocalMicMuted;
    return muted && muted();
}

void ResetLocalVideoMuteForTesting() {
    std::lock_guard<std::mutex> g(gLocalVideoMuteLock);
    ZumiRuntimeSettings::Instance().allVideosMuted = false;
    gAutoMuted = false;
}
