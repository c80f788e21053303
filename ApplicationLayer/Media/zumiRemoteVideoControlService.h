#pragma once
// Meeting peers' extra cameras: the lists of auxiliary cameras other participants offer us,
// and the switching of our own offered auxiliary cameras on a participant's request. A
// camera is offered only when its settings open it to remote use for the asker's role and
// its device is plugged in; the main camera (feed 0) never is.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettings.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/Service/ZumiService.h"

class ZumiRemoteVideoControlService : public ZumiService<ZumiRemoteVideoControlService> {
    friend class ZumiService<ZumiRemoteVideoControlService>;

public:
    using CameraMap = std::map<uint8_t, std::string>;

    // What the service reads and drives; tests replace it.
    struct Seams {
        // The meeting role of a participant; empty for somebody outside the meeting.
        std::function<std::optional<int>(const UID&)> participantRole;
        std::function<VideoDeviceSettingsMap()> cameraSettings;
        // Device ids of the cameras plugged in now.
        std::function<std::set<std::string>()> knownCameras;
        std::function<std::string(uint8_t)> cameraLabel;
        std::function<void(uint8_t, bool)> setCameraFeedEnabled;
        // Shows a participant's offered cameras on his windows.
        std::function<void(const UID&, const CameraMap&)> showRemoteCameras;
    };
    static Seams DefaultSeams();
    // Takes effect for services started afterwards; empty goes back to the defaults.
    static void SetSeamsForTesting(std::optional<Seams> seams);

    // A participant's offered cameras, replacing what he offered before.
    void OnRemoteCameraList(const UID& uid, const CameraMap& cameras);
    // Empty for an unknown user.
    CameraMap GetRemoteCameras(const UID& uid);
    // A participant asks to switch one of our cameras; refused unless it is offered to him.
    void OnRemoteCameraSelect(uint8_t feedId, bool enable, const UID& from);
    // Our cameras offered to a recipient of that role: feed id -> label.
    CameraMap OfferedCameras(int role);

protected:
    void OnStop() override;

private:
    ZumiRemoteVideoControlService();
    void ForgetUser(const UID& uid);

    Seams seams_;
    // A participant whose meeting ends takes his offers with him.
    int meetingCallbackId_ = 0;
    std::recursive_mutex lock_;
    std::map<UID, CameraMap> remoteCameras_;
};
