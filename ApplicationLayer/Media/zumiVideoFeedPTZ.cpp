// The pan, tilt and zoom commands of the local camera feeds, on each feed's camera control.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiCameraPTZSend.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoNetProcessor.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "ApplicationLayer/UID/UID.h"
#include "MediaService/Inputs/zumiCameraControlFactory.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "Platform/V4L2CameraControl.h"
#include "UIAbstraction/zumiUIVideoWindows.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

// Inversion changes the sign of both axes and the flip that of the tilt alone, so with both on the
// tilt's two changes cancel: pan 0.5 and tilt 0.2 become pan -0.5 and tilt 0.2. An axis without a
// value stays without one.
ZumiPTZPanTilt ZumiMountedPanTilt(ZumiPTZPanTilt steps, bool inverted, bool flipped) {
    if (inverted) {
        if (steps.pan) steps.pan = -*steps.pan;
        if (steps.tilt) steps.tilt = -*steps.tilt;
    }
    if (flipped && steps.tilt) steps.tilt = -*steps.tilt;
    return steps;
}

namespace {
ZumiPTZPanTilt FeedPtzMounted(std::optional<float> pan, std::optional<float> tilt) {
    // Both settings are read anew for each command, so a change takes effect with the next step or
    // speed.
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    return ZumiMountedPanTilt({pan, tilt}, rs.ptzInverted.load(), rs.flipCamera.load());
}
}  // namespace

void ZumiVideoFeedService::SetCameraControlOpener(CameraControlOpener opener) {
    // An empty opener takes the maker away; wrapped in the lambda below it would look like a maker
    // that is set.
    if (!opener) {
        ZumiVideoDeviceService::SetCameraControlMaker(nullptr);
        return;
    }
    ZumiVideoDeviceService::SetCameraControlMaker(
        [opener = std::move(opener)](const std::string& device) { return CreateCameraControl(device, opener); });
}

void ZumiVideoFeedService::ForgetCameraControl(const std::string& deviceId) {
    if (auto devices = ZumiVideoDeviceService::Instance()) devices->ForgetCameraControl(deviceId);
}

std::shared_ptr<ZumiCameraControl> ZumiVideoFeedService::GetCameraControl(unsigned char feedId) {
    const auto device = FeedDevice(feedId);
    // A feed that is unknown and a feed that has no camera give the same null, so callers need to
    // test just the pointer.
    if (!device || device->empty()) return nullptr;
    auto devices = ZumiVideoDeviceService::Instance();
    return devices ? devices->GetCameraControl(*device) : nullptr;
}

bool ZumiVideoFeedService::OnCameraControlCreated(const std::string& deviceId) {
    std::optional<unsigned char> feedId;
    {
        // The lock covers the search alone. The calls further down reach the device service, whose
        // own lock ranks before the feed lock.
        std::lock_guard<std::recursive_mutex> g(feedLock_);
        for (const auto& [id, feed] : feeds_)
            if (feed.device == deviceId) {
                feedId = id;
                break;
            }
    }
    if (!feedId) return true;
    zumiLog((ZumiFormat("ZumiVideoFeedService: feed %1%'s camera %2% can be steered") % int(*feedId) % deviceId).str(),
            2);
    if (auto manager = ZumiMediaManager::Instance()) manager->UpdateVideoCapabilities();
    NotifyPTZConnected(*feedId, GetCameraControl(*feedId) != nullptr);
    return true;
}

bool ZumiVideoFeedService::IsPTZAvailable(unsigned char feedId, bool local) {
    // A feed without a control is unavailable to everybody. The configuration switch is asked for
    // remote callers only, so the local user can still steer while it is set.
    if (!GetCameraControl(feedId)) return false;
    if (local) return true;
    ZumiConfig& config = ZumiConfig::Instance();
    std::lock_guard g(config.lock);
    return !config.PTZDisableRemoteControl;
}

void ZumiVideoFeedService::NotifyPTZConnected(unsigned char feedId, bool present) {
    const UID self = UID::myself();
    auto windows = ZumiVideoWindowService::Instance();
    // Without a window service, or without a window showing the feed, the index is -1 and nothing
    // is announced.
    const int window = windows ? windows->FindVideoWindow(self, feedId) : -1;
    if (window >= 0) zumiVideoUI::SetPTZCameraConnected(window, self, present);
}

void ZumiVideoFeedService::UpdatePTZState(unsigned char feedId) {
    NotifyPTZConnected(feedId, GetCameraControl(feedId) != nullptr);
    // Peers learn it with the feeds' capabilities.
    if (auto manager = ZumiMediaManager::Instance()) manager->UpdateVideoCapabilities();
}

namespace {
// Callers write targets and directions; the control's own thread moves the camera.
void AddToTargets(ZumiCameraControl& c, std::optional<float> pan, std::optional<float> tilt) {
    // Each axis is judged alone: a pan that is absent, not finite or unsupported is dropped while
    // a good tilt still counts.
    if (pan && std::isfinite(*pan) && c.pan.available) c.pan.AddToTarget(*pan);
    if (tilt && std::isfinite(*tilt) && c.tilt.available) c.tilt.AddToTarget(*tilt);
}

void RequestSpeeds(ZumiCameraControl& c, std::optional<float> pan, std::optional<float> tilt,
                   std::optional<float> zoom) {
    // Only named axes get an entry. An entry of 0 is a request for speed 0, which is different
    // from no entry at all; ResetCameraPosition relies on that.
    PTZVelocityMap velocities;
    if (pan) velocities[EPTZMotion::Pan] = *pan;
    if (tilt) velocities[EPTZMotion::Tilt] = *tilt;
    if (zoom) velocities[EPTZMotion::Zoom] = *zoom;
    c.RequestVelocity(velocities);
}
}  // namespace

// The flags tell a step of 0 from no step: a value whose flag is false becomes nullopt and is
// ignored. The steps take the mounting signs before they are added to the control's targets.
void ZumiVideoFeedService::StepCamera(unsigned char feedId, float pan, bool hasPan, float tilt, bool hasTilt) {
    const auto control = GetCameraControl(feedId);
    if (!control) return;
    const ZumiPTZPanTilt steps =
        FeedPtzMounted(hasPan ? std::optional(pan) : std::nullopt, hasTilt ? std::optional(tilt) : std::nullopt);
    AddToTargets(*control, steps.pan, steps.tilt);
}

void ZumiVideoFeedService::SetCameraVelocity(unsigned char feedId, float pan, bool hasPan, float tilt, bool hasTilt,
                                             float zoom, bool hasZoom) {
    const auto control = GetCameraControl(feedId);
    if (!control) return;
    // Speeds take the same signs as the steps in StepCamera, so both kinds of command move the
    // picture the same way. Zoom goes past the mounting, since neither setting concerns it.
    const ZumiPTZPanTilt speeds =
        FeedPtzMounted(hasPan ? std::optional(pan) : std::nullopt, hasTilt ? std::optional(tilt) : std::nullopt);
    // Axes not named keep their speed.
    RequestSpeeds(*control, speeds.pan, speeds.tilt, hasZoom ? std::optional(zoom) : std::nullopt);
}

void ZumiVideoFeedService::StepZoom(unsigned char feedId, float step) {
    const auto control = GetCameraControl(feedId);
    if (control && std::isfinite(step) && control->zoom.available) control->zoom.AddToTarget(step);
}

void ZumiVideoFeedService::ResetCameraPosition(unsigned char feedId) {
    const auto control = GetCameraControl(feedId);
    if (!control) return;
    // Speed 0 is requested on all three axes first, so a continuous move under way is told to end
    // before the camera is sent home.
    RequestSpeeds(*control, 0.0f, 0.0f, 0.0f);
    control->HomeImpl();
}

namespace {
// Peers' camera commands on the feed service: steps and speeds with the mounting signs, the
// positions and continuous moves straight on the feed's control.
class FeedCameraControlTarget final : public ZumiCameraControlTarget {
public:
    // Shares ownership of the feed service, so the methods below can use feeds_ without a check as
    // long as it was built from a non-null pointer; ZumiFeedCameraControlTarget sees to that.
    explicit FeedCameraControlTarget(std::shared_ptr<ZumiVideoFeedService> feeds) : feeds_(std::move(feeds)) {}

    void StepCamera(uint8_t feedId, std::optional<float> pan, std::optional<float> tilt) override {
        // The 0 is mere filler for an absent axis; the flag beside it makes StepCamera turn it
        // back into "no value".
        feeds_->StepCamera(feedId, pan.value_or(0), pan.has_value(), tilt.value_or(0), tilt.has_value());
    }
    void StepZoom(uint8_t feedId, float zoom) override { feeds_->StepZoom(feedId, zoom); }
    void ResetCameraPosition(uint8_t feedId) override { feeds_->ResetCameraPosition(feedId); }
    void SetCameraVelocity(uint8_t feedId, std::optional<float> pan, std::optional<float> tilt,
                           std::optional<float> zoom) override {
        feeds_->SetCameraVelocity(feedId, pan.value_or(0), pan.has_value(), tilt.value_or(0), tilt.has_value(),
                                  zoom.value_or(0), zoom.has_value());
    }
    void StartCameraTracker(uint8_t feedId, const tagRectF& region) override {
        feeds_->StartCameraTracker(feedId, region);
    }
    void StopCameraTracker(uint8_t feedId) override { feeds_->StopCameraTracker(feedId); }
    void AddCameraPosition(uint8_t feedId, std::optional<float> pan, std::optional<float> tilt) override {
        // The mounting signs are left out here: a pan of 0.1 is added as 0.1 even while inversion
        // is on, whereas StepCamera would add -0.1.
        if (const auto control = feeds_->GetCameraControl(feedId)) AddToTargets(*control, pan, tilt);
    }
    void SetCameraPosition(uint8_t feedId, std::optional<float> pan, std::optional<float> tilt,
                           std::optional<float> zoom) override {
        const auto control = feeds_->GetCameraControl(feedId);
        if (!control) return;
        // Positions replace the target instead of adding to it and are held to -1 to 1, so 1.5
        // becomes 1. The finite test has to come before the clamp, because NaN compares false with
        // both bounds and would pass through it.
        for (auto [axis, at] : {std::pair{&control->pan, pan}, std::pair{&control->tilt, tilt}, std::pair{&control->zoom, zoom}})
            if (at && std::isfinite(*at) && axis->available) axis->target = std::clamp(*at, -1.0f, 1.0f);
    }
    void MoveCameraContinuous(uint8_t feedId, const std::map<int, float>& axisSpeeds) override {
        const auto control = feeds_->GetCameraControl(feedId);
        if (!control) return;
        PTZVelocityMap velocities;
        // Keys other than 1, 2 and 4 are skipped before the cast, so {1: 0.5, 3: 0.2} requests a
        // speed for the first alone.
        for (const auto& [axis, speed] : axisSpeeds)
            if (axis == 1 || axis == 2 || axis == 4) velocities[EPTZMotion(axis)] = speed;
        control->RequestVelocity(velocities);
    }

private:
    std::shared_ptr<ZumiVideoFeedService> feeds_;
};
}  // namespace

std::shared_ptr<ZumiCameraControlTarget> ZumiFeedCameraControlTarget() {
    auto feeds = ZumiVideoFeedService::Instance();
    // The result is null when there is no feed service, so the caller has to check it before
    // passing commands on.
    return feeds ? std::make_shared<FeedCameraControlTarget>(std::move(feeds)) : nullptr;
}

// --- the camera tracker ------------------------------------------------------------------

namespace {
// More failed frames than this since the tracker was initialised stop it.
constexpr int kFeedTrackerMaxFailures = 10;

// The edges trade places as well as being mirrored, which keeps left below right: left 0.1 and
// right 0.3 become left 0.7 and right 0.9.
tagRectF FeedTrackerMirrorLeftRight(const tagRectF& r) { return {1 - r.right, r.top, 1 - r.left, r.bottom}; }
}  // namespace

// Mirrors regions by the rule ZumiMountedPanTilt uses for signs: inversion acts on both
// directions, the flip on the vertical one, and both together cancel vertically. With both on,
// {0.1, 0.2, 0.3, 0.4} becomes {0.7, 0.2, 0.9, 0.4}. Applying it twice gives the region back, so
// the same method serves for the way in, in StartCameraTracker, and the way out, in TrackingStep.
tagRectF ZumiVideoFeedService::MirrorRegion(const tagRectF& region) {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    const bool inverted = rs.ptzInverted.load(), flipped = rs.flipCamera.load();
    tagRectF r = region;
    if (inverted) r = FeedTrackerMirrorLeftRight(r);
    if (inverted != flipped) r = {r.left, 1 - r.bottom, r.right, 1 - r.top};
    return r;
}

void ZumiVideoFeedService::SetTrackerRegionLinks(TrackerRegionLinks links) {
    std::lock_guard g(trackerLinksLock_);
    trackerLinks_ = std::move(links);
}

// Hands out a copy, so the links are called without trackerLinksLock_ held. Defaults fill the
// empty links in the copy only; the stored ones stay as they were set.
ZumiVideoFeedService::TrackerRegionLinks ZumiVideoFeedService::TrackerLinks() {
    TrackerRegionLinks links;
    {
        std::lock_guard g(trackerLinksLock_);
        links = trackerLinks_;
    }
    if (!links.broadcast)
        links.broadcast = [](unsigned char feedId, const tagRectF& region, bool throttle) {
            BroadcastPTZTrackingRegion(feedId, region, throttle);
        };
    if (!links.shown)
        links.shown = [](unsigned char feedId, const tagRectF& region) {
            zumiUI::CameraTrackerRegionChanged(UID::myself(), feedId, region);
        };
    return links;
}

// Swaps in a new tracker for the feed; the actual start happens on the next sample, in
// TrackingStep. The tracker reads zoom as 0 to 1 from a position of -1 to 1, so -0.5 becomes 0.25,
// and as 0 when the camera has no zoom.
void ZumiVideoFeedService::StartCameraTracker(unsigned char feedId, const tagRectF& region) {
    const auto control = GetCameraControl(feedId);
    if (!control) return;
    // One edge that is not finite rejects the whole region, before any state has changed, so a
    // tracker already running goes on.
    for (const float edge : {region.left, region.top, region.right, region.bottom})
        if (!std::isfinite(edge)) return;
    // The callbacks hold the control, so it outlives a tracker that steers it.
    auto tracker = std::make_shared<ZumiCameraTracker>(
        [control](const ZumiCameraTracker::Command& speeds) { control->RequestVelocity(speeds); },
        [control](const ZumiCameraTracker::Command& speeds) { return !control->IsAtLimit(speeds); },
        [control] { return control->zoom.available ? (control->zoom.position.load() + 1) / 2 : 0.0f; });
    std::lock_guard<std::recursive_mutex> g(feedLock_);
    auto it = feeds_.find(feedId);
    if (it == feeds_.end()) {
        it = feeds_.emplace(feedId, CameraFeed{}).first;
        it->second.device = GetDefaultCamera(feedId);
    }
    CameraFeed& feed = it->second;
    feed.tracker = std::move(tracker);
    // Makes the next sample initialise the new tracker on the region stored below; trackerFailures
    // is set back to 0 at that point.
    feed.trackerInitialized = false;
    feed.trackingRegion = MirrorRegion(region);
    feed.trackingEnabled = true;
}

void ZumiVideoFeedService::StopCameraTracker(unsigned char feedId) {
    const TrackerRegionLinks links = TrackerLinks();
    // RemoveSink calls this method with the lock already held, which works because the mutex is
    // recursive.
    std::lock_guard<std::recursive_mutex> g(feedLock_);
    if (auto it = feeds_.find(feedId); it != feeds_.end()) {
        if (it->second.tracker) it->second.tracker->Stop();
        it->second.tracker.reset();
        it->second.trackerInitialized = false;
    }
    // An empty region tells peers and the local window that tracking is over. It goes out even if
    // the feed had no tracker, and with throttling off.
    links.broadcast(feedId, tagRectF{}, false);
    links.shown(feedId, tagRectF{});
}

bool ZumiVideoFeedService::IsCameraTracking(unsigned char feedId) {
    std::lock_guard<std::recursive_mutex> g(feedLock_);
    const auto it = feeds_.find(feedId);
    // True from StartCameraTracker on, even before the first sample has initialised the tracker.
    return it != feeds_.end() && it->second.tracker && it->second.trackingEnabled;
}

void ZumiVideoFeedService::TrackingStep(unsigned char feedId, const ZumiVideoSample& sample) {
    // The feed's state is copied under the lock and the tracker runs without it, so picture
    // analysis does not hold up other users of the feeds. The shared pointer keeps the tracker
    // alive if it is stopped or replaced meanwhile.
    std::shared_ptr<ZumiCameraTracker> tracker;
    bool initialized = false, enabled = false;
    tagRectF region;
    {
        std::lock_guard<std::recursive_mutex> g(feedLock_);
        const auto it = feeds_.find(feedId);
        if (it == feeds_.end()) return;
        tracker = it->second.tracker;
        initialized = it->second.trackerInitialized;
        enabled = it->second.trackingEnabled;
        region = it->second.trackingRegion;
    }
    if (!tracker || !enabled) return;
    if (!initialized) {
        // The first sample serves for initialising alone. If that fails, the flag stays false and
        // the next sample tries again, without counting towards the failure limit.
        const bool ok = tracker->Initialize(sample, region);
        std::lock_guard<std::recursive_mutex> g(feedLock_);
        const auto it = feeds_.find(feedId);
        // Only for the tracker it was run on: a restart meanwhile begins afresh.
        if (it != feeds_.end() && it->second.tracker == tracker) {
            it->second.trackerInitialized = ok;
            it->second.trackerFailures = 0;
        }
        return;
    }
    // Starts from the tracker's last region, so that one is reported if Update leaves the value
    // alone.
    tagRectF found = tracker->Region;
    const bool ok = tracker->Update(sample, found);
    const TrackerRegionLinks links = TrackerLinks();
    // The tracker works in the camera's picture, so its region is turned back to the mounted view
    // for peers. The local window needs one more left-right mirroring when its feed is shown
    // mirrored.
    const tagRectF mounted = MirrorRegion(found);
    links.broadcast(feedId, mounted, true);
    links.shown(feedId, IsVideoDeviceMirrored(feedId) ? FeedTrackerMirrorLeftRight(mounted) : mounted);
    if (ok) return;
    bool stop = false;
    {
        std::lock_guard<std::recursive_mutex> g(feedLock_);
        const auto it = feeds_.find(feedId);
        // The count goes up before the comparison, so the tenth failure is still tolerated and the
        // eleventh stops the tracker. Failures of a tracker that has been replaced are not charged
        // to its successor.
        if (it != feeds_.end() && it->second.tracker == tracker) stop = ++it->second.trackerFailures > kFeedTrackerMaxFailures;
    }
    if (stop) StopCameraTracker(feedId);
}
