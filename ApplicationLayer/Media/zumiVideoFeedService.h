#pragma once
// The local user's camera feeds (0 the main camera, 1 to 15 aux cameras): which camera
// serves each, who consumes its frames, and the per-feed settings. Each feed sits behind
// one proxy sink on its camera's input, so that the feed can move to another camera
// without its consumers noticing, and its camera is open exactly while it has consumers.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ApplicationLayer/Media/zumiVideoDeviceService.h"
#include "MediaService/Inputs/zumiCameraInput.h"
#include "MediaService/Inputs/zumiCameraTracker.h"
#include "Tools/Events/EventSignal.h"
#include "Tools/Service/ZumiService.h"

namespace zmt::dispatch::internal {
class sequential_queue;
}

class ZumiVideoFeedService;
namespace zplat::v4l2 {
class ControlDevice;
}
class ZumiCameraControl;

// Pan and tilt steps turned for how the camera hangs: upside down ("-ptz_inverted") both
// change sign, a picture flipped top to bottom ("-flip_camera") turns tilt once more. A
// missing step stays missing.
struct ZumiPTZPanTilt {
    std::optional<float> pan, tilt;
};
ZumiPTZPanTilt ZumiMountedPanTilt(ZumiPTZPanTilt steps, bool inverted, bool flipped);

class VideoFeedProxySink : public ZumiMediaSinkInterface<ZumiVideoSample> {
public:
    VideoFeedProxySink(ZumiVideoFeedService* service, unsigned char feedId) : service_(service), feedId_(feedId) {}
    void InputStartHandler(ZumiMediaSourceInterface<ZumiVideoSample>* source) override;
    void InputStopHandler(ZumiMediaSourceInterface<ZumiVideoSample>* source) override;
    void InputErrorHandler(ZumiMediaSourceInterface<ZumiVideoSample>* source) override;
    void OnSample(ZumiMediaSourceInterface<ZumiVideoSample>* source, ZumiVideoSample& sample) override;

private:
    ZumiVideoFeedService* service_;
    unsigned char feedId_;
};

class ZumiVideoFeedService : public ZumiService<ZumiVideoFeedService> {
public:
    static constexpr unsigned char kMainFeed = 0;
    static constexpr unsigned char kMaxAuxFeed = 15;
    static constexpr int64_t kSnapshotMaxAgeMs = 3000;

    EventSignal<unsigned char, int> CameraFeedSettingsChanged;
    EventSignal<unsigned char, int> CameraFeedFPSChanged;
    EventSignal<unsigned char, int> CameraFeedMirrorChanged;
    EventSignal<unsigned char, int> CameraFeedLabelChanged;
    EventSignal<unsigned char, int> CameraFeedRemoteControlChanged;
    EventSignal<unsigned char, std::string, int> CameraFeedCameraChanged;
    EventSignal<unsigned char> AuxCameraFeedAdded;
    EventSignal<unsigned char> AuxCameraFeedRemoved;
    EventSignal<unsigned char> CameraFeedDeactivated;
    EventSignal<unsigned char> CameraFeedActivated;
    EventSignal<unsigned char> CameraFeedDeviceArrived;
    EventSignal<unsigned char> CameraFeedDeviceRemoved;
    EventSignal<unsigned char, float> CameraFeedBackgroundBlurChanged;
    EventSignal<unsigned char, std::string> CameraFeedBackgroundImageChanged;

    ZumiVideoFeedService();
    ~ZumiVideoFeedService() override;

    // Consumers of a feed's frames.
    void AddSink(unsigned char feedId, ZumiMediaSinkInterface<ZumiVideoSample>* sink);
    void RemoveSink(unsigned char feedId, ZumiMediaSinkInterface<ZumiVideoSample>* sink);

    // Camera choice.
    std::string GetCameraDevice(unsigned char feedId);
    std::string GetDefaultCamera(unsigned char feedId);
    void SelectCamera(unsigned char feedId, const std::string& deviceId);
    void SwitchCamera(unsigned char feedId, const std::string& deviceId);
    void ClearCamera(unsigned char feedId);
    void EnsureMainCamera();
    std::vector<std::string> GetFeedDevices();
    std::shared_ptr<ZumiCameraInput> GetCameraInput(unsigned char feedId);

    // The next frame of the feed within three seconds goes to the writer with the path.
    void RequestSnapshot(unsigned char feedId, const std::string& path);
    using SnapshotWriter = std::function<void(const ZumiVideoSample&, const std::string&)>;
    void SetSnapshotWriter(SnapshotWriter writer);

    // Aux feeds and feed settings.
    void CreateAuxCameraFeed(const std::string& deviceId);
    void RemoveAuxCameraFeed(unsigned char feedId);
    void SetAuxCameraFeedEnabled(unsigned char feedId, bool enabled, int originator);
    bool IsCameraFeedActive(unsigned char feedId);
    std::vector<unsigned char> GetActiveCameraFeeds();
    // Coalesced: the last request within a second is applied a second after the first.
    void SetCameraFeedFPS(unsigned char feedId, int fps, int originator);
    void SetCameraFeedResolutionQuality(unsigned char feedId, int quality, int originator);
    void SetMainCameraResolutionQuality(int quality);
    // A ceiling on the main camera's quality while a call asks for one (the test call), applied
    // to the camera but never stored: the user's own choice stays in the settings, whatever
    // ends the call. Null lifts it.
    void SetMainCameraQualityCeiling(std::optional<int> ceiling);
    void SetCameraFeedMirror(unsigned char feedId, bool mirror, int originator);
    void SetCameraFeedLabel(unsigned char feedId, const std::string& label);
    void RestartFeedCamera(unsigned char feedId);
    void OnCameraArrived(const std::string& deviceId);
    void OnCameraRemoved(const std::string& deviceId);
    void UseAllCameras();
    void ListCameras(std::vector<CameraInfo_t>& list, int& selectedIndex);
    // The same, after the cameras chosen on the command line ("-cam", "-auxcam") are given to
    // their feeds, each choice once: the list the AV windows open with.
    void GetCameras(std::vector<CameraInfo_t>& list, int& selectedIndex);

    // Pan, tilt and zoom of a feed's camera. Every command does nothing when the camera has
    // no control; the pan and tilt commands turn their signs for the camera's mounting.
    std::shared_ptr<ZumiCameraControl> GetCameraControl(unsigned char feedId);
    // `local`: whether the camera has PTZ at all; otherwise whether other users may use it.
    bool IsPTZAvailable(unsigned char feedId, bool local);
    void StepCamera(unsigned char feedId, float pan, bool hasPan, float tilt, bool hasTilt);
    void SetCameraVelocity(unsigned char feedId, float pan, bool hasPan, float tilt, bool hasTilt, float zoom,
                           bool hasZoom);
    void StepZoom(unsigned char feedId, float step);
    void ResetCameraPosition(unsigned char feedId);
    // A tracker keeps `region` (fractions of the picture as shown) in frame by steering the
    // feed's camera; nothing without a control. It is followed frame by frame and shown to
    // the peers and the UI; more than 10 failed frames stop it.
    void StartCameraTracker(unsigned char feedId, const tagRectF& region);
    // Stops the feed's tracker (its speeds to 0) and clears the region at the peers and in
    // the UI, also when there was none.
    void StopCameraTracker(unsigned char feedId);
    bool IsCameraTracking(unsigned char feedId);
    // The region turned for the mounting switches: "-ptz_inverted" turns it by 180 degrees,
    // "-flip_camera" mirrors it top to bottom.
    static tagRectF MirrorRegion(const tagRectF& region);
    // Where the tracker's regions go: every peer (throttled), the UI. Tests record instead.
    struct TrackerRegionLinks {
        std::function<void(unsigned char feedId, const tagRectF& region, bool throttle)> broadcast;
        std::function<void(unsigned char feedId, const tagRectF& region)> shown;
    };
    void SetTrackerRegionLinks(TrackerRegionLinks links);
    // Tells the feed's own window whether its camera can be steered and the peers the feeds'
    // capabilities; run when the feed's camera opens for its first consumer.
    void UpdatePTZState(unsigned char feedId);
    // The video device service made a camera's control: the first feed on that camera (by
    // feed id) announces its capabilities again and its own window learns it can be steered.
    // Always true: the subscription stays.
    bool OnCameraControlCreated(const std::string& deviceId);
    // Opens a device's controls (null: none) for the camera control factory of the video
    // device service; the V4L2 device by default, tests put a table of cameras in its place.
    using CameraControlOpener = std::function<std::unique_ptr<zplat::v4l2::ControlDevice>(const std::string&)>;
    static void SetCameraControlOpener(CameraControlOpener opener);

    // At logout: every feed is detached from its camera and forgotten.
    void Reset();
    void OnStop() override;

    // Called by the proxies.
    void OnFeedSample(unsigned char feedId, ZumiMediaSourceInterface<ZumiVideoSample>* source, ZumiVideoSample& sample);
    void OnFeedInputStarted(unsigned char feedId, ZumiMediaSourceInterface<ZumiVideoSample>* source);
    void OnFeedInputStopped(unsigned char feedId, ZumiMediaSourceInterface<ZumiVideoSample>* source);
    void OnFeedInputLost(unsigned char feedId, ZumiMediaSourceInterface<ZumiVideoSample>* source);
    // The feed's camera status (its error text, empty while it works) on the own window of
    // the feed; failed marks a lost camera, whose window offers to restart it.
    void ShowFeedCameraStatus(unsigned char feedId, ZumiMediaSourceInterface<ZumiVideoSample>* source, bool failed);

private:
    struct CameraFeed {
        std::set<ZumiMediaSinkInterface<ZumiVideoSample>*> sinks;
        std::shared_ptr<VideoFeedProxySink> proxy;
        std::string device;
        std::shared_ptr<ZumiCameraTracker> tracker;
        bool trackerInitialized = false;
        bool trackingEnabled = false;
        int trackerFailures = 0;
        tagRectF trackingRegion;
    };
    // After each frame's fan-out: the feed's tracker follows its region.
    void TrackingStep(unsigned char feedId, const ZumiVideoSample& sample);
    TrackerRegionLinks TrackerLinks();
    std::mutex trackerLinksLock_;
    TrackerRegionLinks trackerLinks_;
    struct SnapshotRequest {
        int64_t time = 0;
        std::string path;
    };

    void InitFeedDevice(unsigned char feedId);
    // The quality the feed's camera runs at: the stored one, under the ceiling for the main feed.
    int AppliedQuality(unsigned char feedId);
    std::atomic<int> mainQualityCeiling_{-1};  // -1: none
    // The feed's device, when the feed has an entry.
    std::optional<std::string> FeedDevice(unsigned char feedId);
    // Empties the feed's device and takes its proxy off that camera.
    void DetachFeedDevice(unsigned char feedId);
    void ApplyPendingFPS(unsigned char feedId);
    // Detaches every feed from its device and empties the table.
    void DetachAll();
    std::map<std::string, CameraInfo_t> Cameras();

    void NotifyPTZConnected(unsigned char feedId, bool present);
    void ForgetCameraControl(const std::string& deviceId);

    std::recursive_mutex cameraChoiceLock_;
    std::recursive_mutex feedLock_;
    std::map<unsigned char, CameraFeed> feeds_;
    std::shared_ptr<zmt::dispatch::internal::sequential_queue> queue_;
    std::unordered_map<unsigned char, SnapshotRequest> snapshots_;
    std::map<unsigned char, std::pair<int, int>> pendingFPS_;
    SnapshotWriter snapshotWriter_;
    std::shared_ptr<void> alive_ = std::make_shared<int>(0);
    // Last: it goes first, so no handler runs on a service being destroyed.
    EventConnection cameraControlCreated_;
};
