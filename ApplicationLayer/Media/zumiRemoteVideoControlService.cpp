#include "ApplicationLayer/Media/zumiRemoteVideoControlService.h"

#include <algorithm>
#include <cctype>

#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiVideoDeviceService.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoNetProcessor.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUIVideoWindows.h"

namespace {

std::mutex& RemoteControlSeamsLock() {
    static std::mutex lock;
    return lock;
}
std::optional<ZumiRemoteVideoControlService::Seams>& RemoteControlSeamsSlot() {
    static std::optional<ZumiRemoteVideoControlService::Seams> seams;
    return seams;
}

std::string RvcLowerDeviceId(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

}  // namespace

ZumiRemoteVideoControlService::Seams ZumiRemoteVideoControlService::DefaultSeams() {
    Seams s;
    s.participantRole = [](const UID& uid) { return ZumiMeetingRoleOf(uid); };
    s.cameraSettings = [] { return GetEffectiveVideoSettings(); };
    s.knownCameras = [] {
        std::set<std::string> ids;
        if (auto devices = ZumiVideoDeviceService::Instance())
            for (const auto& [id, camera] : devices->Cameras()) ids.insert(camera.deviceId.empty() ? id : camera.deviceId);
        return ids;
    };
    s.cameraLabel = [](uint8_t feedId) { return GetAuxCameraDisplayName(feedId); };
    s.setCameraFeedEnabled = [](uint8_t feedId, bool enable) {
        if (auto feeds = ZumiVideoFeedService::Instance()) feeds->SetAuxCameraFeedEnabled(feedId, enable, 0);
    };
    s.showRemoteCameras = [](const UID& uid, const CameraMap& cameras) {
        CameraState state;
        state.cameras = cameras;
        zumiUI::SetCameraInfo(uid, state);
    };
    return s;
}

void ZumiRemoteVideoControlService::SetSeamsForTesting(std::optional<Seams> seams) {
    std::lock_guard g(RemoteControlSeamsLock());
    RemoteControlSeamsSlot() = std::move(seams);
}

ZumiRemoteVideoControlService::ZumiRemoteVideoControlService() {
    {
        std::lock_guard g(RemoteControlSeamsLock());
        seams_ = RemoteControlSeamsSlot() ? *RemoteControlSeamsSlot() : DefaultSeams();
    }
    if (auto meeting = ZumiMeeting::Instance())
        meetingCallbackId_ = meeting->AddMeetingStateCallback(
            ZumiMeeting::StateCallback([](const UID& uid, ZumiMeetingTypes::meetingStateChange_t change) {
                if (change.newState != ZumiMeetingTypes::MEETING_ENDED) return;
                if (auto service = Instance()) service->ForgetUser(uid);
            }));
}

void ZumiRemoteVideoControlService::OnStop() {
    if (meetingCallbackId_)
        if (auto meeting = ZumiMeeting::Instance()) meeting->RemoveMeetingStateCallback(meetingCallbackId_);
    meetingCallbackId_ = 0;
    std::lock_guard g(lock_);
    remoteCameras_.clear();
}

void ZumiRemoteVideoControlService::ForgetUser(const UID& uid) {
    std::lock_guard g(lock_);
    remoteCameras_.erase(uid);
}

void ZumiRemoteVideoControlService::OnRemoteCameraList(const UID& uid, const CameraMap& cameras) {
    {
        std::lock_guard g(lock_);
        remoteCameras_[uid] = cameras;
    }
    if (seams_.showRemoteCameras) seams_.showRemoteCameras(uid, cameras);
}

ZumiRemoteVideoControlService::CameraMap ZumiRemoteVideoControlService::GetRemoteCameras(const UID& uid) {
    std::lock_guard g(lock_);
    auto it = remoteCameras_.find(uid);
    return it == remoteCameras_.end() ? CameraMap() : it->second;
}

ZumiRemoteVideoControlService::CameraMap ZumiRemoteVideoControlService::OfferedCameras(int role) {
    CameraMap offered;
    const VideoDeviceSettingsMap settings = seams_.cameraSettings ? seams_.cameraSettings() : VideoDeviceSettingsMap();
    std::set<std::string> known;
    if (seams_.knownCameras)
        for (const std::string& id : seams_.knownCameras()) known.insert(RvcLowerDeviceId(id));
    for (const auto& [feedId, setting] : settings) {
        if (feedId == 0 || feedId > kZumiMaxCameraFeedId) continue;
        if (!setting.devicePath || setting.devicePath->empty()) continue;
        if (!setting.remotePermission || *setting.remotePermission == DisallowRemote) continue;
        if (*setting.remotePermission == ModeratorsOnly && role != ZUMI_ROLE_MODERATOR) continue;
        if (!known.count(RvcLowerDeviceId(*setting.devicePath))) continue;
        offered[feedId] = seams_.cameraLabel ? seams_.cameraLabel(feedId) : std::string();
    }
    return offered;
}

void ZumiRemoteVideoControlService::OnRemoteCameraSelect(uint8_t feedId, bool enable, const UID& from) {
    const std::optional<int> role = seams_.participantRole ? seams_.participantRole(from) : std::nullopt;
    // Only a participant may switch, and only a camera we offer him as he is now.
    if (!role || !OfferedCameras(*role).count(feedId)) {
        zumiLog((ZumiFormat("ZumiRemoteVideoControlService::OnRemoteCameraSelect: feed %1% not offered to %2%, refused") %
                 int(feedId) % from.ToString())
                    .str(),
                1);
        return;
    }
    zumiLog((ZumiFormat("ZumiRemoteVideoControlService::OnRemoteCameraSelect: feed %1% %2% by %3%") % int(feedId) %
             (enable ? "on" : "off") % from.ToString())
                .str(),
            2);
    if (seams_.setCameraFeedEnabled) seams_.setCameraFeedEnabled(feedId, enable);
}
