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
#include "Tools/Events/EventSignal.h"
#include "Tools/Service/ZumiService.h"
#include "Tools/dispatch/dispatch.h"

namespace zumi::media::proto {
class MediaMessage;
}
class JitsiMeetObserverInterface;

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
        // The meeting's other users (never the local one) with their roles.
        std::function<std::vector<std::pair<UID, int>>()> meetingUsers;
        // A user's client feature word (the remote-camera bit is 0x800).
        std::function<uint32_t(const UID&)> capabilities;
        // One media message to the users through the protobuf transport.
        std::function<void(const zumi::media::proto::MediaMessage&, const std::vector<UID>&, bool direct)> send;
        // Whether a message to the user has a way out now (his connection or the bridge
        // channel); none while a conference's channel reconnects.
        std::function<bool(const UID&)> reachable;
        // Milliseconds of a monotonic clock.
        std::function<uint32_t()> nowMs;
    };
    // How long a switch request that found no way out waits for one.
    static constexpr uint32_t kHeldSelectMs = 30000;
    // The most cameras, and the longest label in bytes, a peer's list may carry.
    static constexpr size_t kMaxRemoteCameras = 16, kMaxRemoteCameraLabel = 256;
    // Whether a received list is one to keep: at most 16 cameras, each an auxiliary feed id
    // with a label of valid UTF-8 of at most 256 bytes.
    static bool IsAcceptableCameraList(const std::vector<std::pair<uint32_t, std::string>>& cameras);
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

    // ---- What we offer (sent on the service's queue) ----
    // The meeting's role changes, the conference's bridge connections and the camera feeds'
    // changes send the lists again; called once all services exist.
    void InitObservers();
    // To every other participant: moderators get the list for moderators, the others theirs.
    void SendCameraDeviceInfo();
    // To one participant, for his role (nothing for the local user or one outside the meeting).
    void SendCameraDeviceInfo(const UID& uid);
    // Asks a participant to switch one of the cameras he offers us; sent at once, or, when no
    // message can reach him now (our bridge channel reconnecting), as soon as one can within
    // kHeldSelectMs. A newer request for the same camera replaces a held one.
    void SendCameraRemoteSelect(uint8_t feedId, bool enable, const UID& uid);
    // A way to the participants may be back (our bridge channel or theirs opened): held
    // requests that can go now go.
    void SendHeldCameraSelects();

protected:
    void OnStop() override;

private:
    ZumiRemoteVideoControlService();
    void ForgetUser(const UID& uid);

    void SendList(const std::vector<UID>& to, const CameraMap& cameras);
    void SendSelect(uint8_t feedId, bool enable, const UID& uid);

    Seams seams_;
    std::shared_ptr<zmt::dispatch::sequential_queue> queue_;
    std::shared_ptr<JitsiMeetObserverInterface> conferenceObserver_;
    std::vector<EventConnection> feedConnections_;
    int roleCallbackId_ = 0;
    // A participant whose meeting ends takes his offers with him.
    int meetingCallbackId_ = 0;
    std::recursive_mutex lock_;
    std::map<UID, CameraMap> remoteCameras_;
    struct HeldSelect {
        bool enable = false;
        uint32_t sinceMs = 0;
    };
    std::map<std::pair<UID, uint8_t>, HeldSelect> heldSelects_;
};
