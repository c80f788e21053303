/*
 * Keeps a table of numbered camera feeds, each with one device and a set of sinks, and carries
 * pictures from the device service to those sinks. A feed's first sink attaches the feed's proxy
 * to the device; samples and start, stop and error events come back through that proxy and are
 * handed to the sinks under the feed lock, until the last sink leaves and the proxy is detached.
 * Attaching and detaching follow one pattern: copy what is needed under the feed lock, release it,
 * then call the device service, whose lock ranks first. Choosing a camera also rewrites the stored
 * settings and may push another feed off that camera. Frame rate changes and status texts run
 * later on a queue, guarded by a token that expires at stop.
 */
#include "ApplicationLayer/Media/zumiVideoFeedService.h"

#include <algorithm>
#include <chrono>

#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "MediaService/zumiCameraSelectionService.h"
#include "Platform/Clock.h"
#include "UIAbstraction/zumiUIAVSetup.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"

namespace {

// Folds the letters A to Z only, whatever the locale; other bytes must match exactly. The size
// test comes first, so indexing b by a's length stays in range.
bool SameDeviceIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Serves only for differences, namely the age of a snapshot request, and not as a time of day.
int64_t FeedNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(zplat::SteadyNow().time_since_epoch()).count();
}

bool IsConfigured(unsigned char feedId) { return HasVideoDeviceSettings(feedId); }

}  // namespace

// The proxy adds what the source cannot tell: which feed the event belongs to. The service can
// then handle all feeds with one set of methods.
void VideoFeedProxySink::InputStartHandler(ZumiMediaSourceInterface<ZumiVideoSample>* source) {
    service_->OnFeedInputStarted(feedId_, source);
}
void VideoFeedProxySink::InputStopHandler(ZumiMediaSourceInterface<ZumiVideoSample>* source) {
    service_->OnFeedInputStopped(feedId_, source);
}
void VideoFeedProxySink::InputErrorHandler(ZumiMediaSourceInterface<ZumiVideoSample>* source) {
    service_->OnFeedInputLost(feedId_, source);
}
void VideoFeedProxySink::OnSample(ZumiMediaSourceInterface<ZumiVideoSample>* source, ZumiVideoSample& sample) {
    service_->OnFeedSample(feedId_, source, sample);
}

ZumiVideoFeedService::ZumiVideoFeedService()
    : queue_(std::make_shared<zmt::dispatch::sequential_queue>("ZumiVideoFeedService")) {
    // With at most one entry per bucket and room for eight reserved, requests for up to eight
    // feeds cause no rehash.
    snapshots_.max_load_factor(1.0f);
    snapshots_.reserve(8);
    cameraControlCreated_ = ZumiVideoDeviceService::CameraControlCreated().Connect(
        [this](std::string deviceId) { return OnCameraControlCreated(deviceId); });
}

ZumiVideoFeedService::~ZumiVideoFeedService() {
    // The connected lambda holds a bare this, so the connection is cut first; then the queue
    // stops, before the members its jobs use are destroyed.
    cameraControlCreated_.Disconnect();
    if (queue_) queue_->stop();
}

std::map<std::string, CameraInfo_t> ZumiVideoFeedService::Cameras() {
    auto devices = ZumiVideoDeviceService::Instance();
    // A missing device service looks like a machine without cameras, so callers need no case of
    // their own for it.
    return devices ? devices->Cameras() : std::map<std::string, CameraInfo_t>();
}

std::optional<std::string> ZumiVideoFeedService::FeedDevice(unsigned char feedId) {
    std::lock_guard<std::recursive_mutex> g(feedLock_);
    auto it = feeds_.find(feedId);
    // No entry gives nullopt, while an entry without a camera gives an empty string. Callers that
    // need a real device have to test for both.
    if (it == feeds_.end()) return std::nullopt;
    return it->second.device;
}

void ZumiVideoFeedService::DetachFeedDevice(unsigned char feedId) {
    std::string old;
    std::shared_ptr<VideoFeedProxySink> proxy;
    {
        std::lock_guard<std::recursive_mutex> g(feedLock_);
        auto it = feeds_.find(feedId);
        if (it == feeds_.end()) return;
        // Empties the device but leaves the entry, its sinks and its proxy, so a later
        // SwitchCamera can attach the same proxy to another camera.
        old.swap(it->second.device);
        proxy = it->second.proxy;
    }
    if (!old.empty() && proxy)
        if (auto devices = ZumiVideoDeviceService::Instance()) devices->RemoveSink(old, proxy.get());
}

void ZumiVideoFeedService::AddSink(unsigned char feedId, ZumiMediaSinkInterface<ZumiVideoSample>* sink) {
    if (!sink) return;
    std::string device;
    std::shared_ptr<VideoFeedProxySink> proxy;
    bool wasEmpty;
    bool needsCamera;
    {
        std::lock_guard<std::recursive_mutex> g(feedLock_);
        // The subscript creates the entry of a feed not seen before. From then on FeedDevice and
        // SwitchCamera know the feed too.
        needsCamera = feeds_[feedId].device.empty();
    }
    // Asked without the feed lock: the device service's lock is taken before the feed lock
    // when a camera reports its start.
    const std::string defaultCamera = needsCamera ? GetDefaultCamera(feedId) : std::string();
    {
        std::lock_guard<std::recursive_mutex> g(feedLock_);
        CameraFeed& feed = feeds_[feedId];
        // Tested again because the lock was released while the default was looked up, and another
        // thread may have given the feed a camera in that time.
        if (feed.device.empty()) feed.device = defaultCamera;
        // Has to be read before the insert; afterwards the set holds at least this sink and the
        // first one could not be told from the rest.
        wasEmpty = feed.sinks.empty();
        feed.sinks.insert(sink);
        if (!feed.proxy) feed.proxy = std::make_shared<VideoFeedProxySink>(this, feedId);
        proxy = feed.proxy;
        device = feed.device;
    }
    // Later sinks share the proxy the first one attached, so the device must not be given it
    // again.
    if (!wasEmpty) return;
    // Quality and frame rate are set before the proxy is attached, so the device has them when it
    // gains its sink.
    InitFeedDevice(feedId);
    if (auto devices = ZumiVideoDeviceService::Instance()) devices->AddSink(device, proxy.get());
    UpdatePTZState(feedId);
}

void ZumiVideoFeedService::RemoveSink(unsigned char feedId, ZumiMediaSinkInterface<ZumiVideoSample>* sink) {
    std::string device;
    std::shared_ptr<VideoFeedProxySink> proxy;
    bool last;
    {
        std::lock_guard<std::recursive_mutex> g(feedLock_);
        CameraFeed& feed = feeds_[feedId];
        // Removing a sink the feed does not hold must not count as removing the last one;
        // otherwise an empty feed would be detached and its tracker stopped a second time.
        const bool had = feed.sinks.erase(sink) > 0;
        last = had && feed.sinks.empty();
        proxy = feed.proxy;
        device = feed.device;
        // Nobody watches the picture any more: nothing to keep in frame.
        if (last) StopCameraTracker(feedId);
    }
    if (!last || !proxy) return;
    if (auto devices = ZumiVideoDeviceService::Instance()) devices->RemoveSink(device, proxy.get());
}

void ZumiVideoFeedService::InitFeedDevice(unsigned char feedId) {
    const auto found = FeedDevice(feedId);
    if (!found) return;
    const std::string& device = *found;
    if (auto devices = ZumiVideoDeviceService::Instance())
        devices->InitDevice(device, AppliedQuality(feedId), double(GetVideoDeviceFPS(feedId)));
}

// The ceiling lowers the main feed's quality and never raises it: stored 3 under ceiling 1 gives
// 1, stored 1 under ceiling 3 stays 1. A negative ceiling means none, and other feeds use their
// stored value.
int ZumiVideoFeedService::AppliedQuality(unsigned char feedId) {
    const int stored = GetVideoDeviceResolutionQuality(feedId);
    const int ceiling = mainQualityCeiling_.load();
    return feedId == kMainFeed && ceiling >= 0 ? std::min(stored, ceiling) : stored;
}

void ZumiVideoFeedService::SetMainCameraQualityCeiling(std::optional<int> ceiling) {
    // The stored setting is not touched, so lifting the ceiling brings the stored quality back.
    // The value -1 stands for no ceiling.
    mainQualityCeiling_.store(ceiling ? *ceiling : -1);
    const auto found = FeedDevice(kMainFeed);
    if (!found) return;
    if (auto devices = ZumiVideoDeviceService::Instance()) devices->SetResolutionQuality(*found, AppliedQuality(kMainFeed));
}

std::string ZumiVideoFeedService::GetCameraDevice(unsigned char feedId) {
    {
        std::lock_guard<std::recursive_mutex> g(feedLock_);
        auto it = feeds_.find(feedId);
        // The entry decides even when its device is empty; the stored path is used only for a feed
        // without an entry.
        if (it != feeds_.end()) return it->second.device;
    }
    return GetVideoDevicePath(feedId);
}

// An aux feed gets its stored path as it is. The main feed keeps its stored camera if that is
// connected, and otherwise takes the first connected one that no configured aux feed holds. With
// cameras A and B connected, A held by feed 1 and the main feed's own camera absent, the answer is
// B; if all are held it is an empty string.
std::string ZumiVideoFeedService::GetDefaultCamera(unsigned char feedId) {
    if (feedId != kMainFeed) return GetVideoDevicePath(feedId);
    const std::string stored = GetVideoDevicePath(kMainFeed);
    const auto cameras = Cameras();
    if (!stored.empty())
        for (const auto& [id, info] : cameras)
            if (SameDeviceIgnoringCase(id, stored)) return stored;
    for (const auto& [id, info] : cameras) {
        bool held = false;
        for (unsigned char aux = 1; aux <= kMaxAuxFeed && !held; ++aux)
            held = IsConfigured(aux) && SameDeviceIgnoringCase(GetVideoDevicePath(aux), id);
        if (!held) return id;
    }
    return std::string();
}

void ZumiVideoFeedService::EnsureMainCamera() {
    const std::string camera = GetDefaultCamera(kMainFeed);
    // When no camera can be offered, the main feed keeps the device it has instead of being
    // emptied.
    if (!camera.empty()) SwitchCamera(kMainFeed, camera);
}

void ZumiVideoFeedService::SwitchCamera(unsigned char feedId, const std::string& deviceId) {
    std::string old;
    std::shared_ptr<VideoFeedProxySink> proxy;
    bool hasSinks;
    {
        std::lock_guard<std::recursive_mutex> g(feedLock_);
        auto it = feeds_.find(feedId);
        // Asking for the device the feed already has does nothing, which lets EnsureMainCamera be
        // called after changes that may not concern the main feed.
        if (it == feeds_.end() || it->second.device == deviceId) return;
        hasSinks = !it->second.sinks.empty();
        old = it->second.device;
        // Set before the proxy moves, because InitFeedDevice below asks FeedDevice again and has
        // to get the new device.
        it->second.device = deviceId;
        proxy = it->second.proxy;
    }
    zumiLog((ZumiFormat("ZumiVideoFeedService: feed %1% moves from '%2%' to '%3%'") % int(feedId) % old % deviceId).str(),
            2);
    CameraFeedCameraChanged.Emit(feedId, deviceId, 0);
    auto devices = ZumiVideoDeviceService::Instance();
    if (feedId == kMainFeed) {
        // The open audio and video set-up windows show the change; a camera already capturing
        // announces no start and no first frame, so they hear at once that it delivers.
        zumiUI::AVSetup_OnStartChanging();
        zumiUI::AVSetupWizard_OnStartChanging();
        if (devices && !deviceId.empty() && devices->IsCapturing(deviceId))
            if (auto selection = ZumiCameraSelectionService::Instance()) selection->OnReceiveFrame();
    }
    // A feed without a proxy has had no sink yet, so recording the device is enough. AddSink
    // attaches it and updates the PTZ state later.
    if (!devices || !proxy) return;
    if (!old.empty()) devices->RemoveSink(old, proxy.get());
    // With no sink left, the feed merely remembers the new device; it is set up and attached when
    // the next sink arrives.
    if (hasSinks) {
        InitFeedDevice(feedId);
        devices->AddSink(deviceId, proxy.get());
    }
    // The new camera may or may not steer.
    UpdatePTZState(feedId);
}

void ZumiVideoFeedService::SelectCamera(unsigned char feedId, const std::string& deviceId) {
    {
        std::lock_guard<std::recursive_mutex> g(feedLock_);
        // Feeds without an entry are ignored here and not created, unlike in AddSink.
        if (!feeds_.count(feedId)) return;
    }
    // An empty id means no choice. An aux feed is left without a camera, while the main feed falls
    // back to whatever GetDefaultCamera finds.
    if (deviceId.empty()) {
        ClearCamera(feedId);
        EnsureMainCamera();
        return;
    }
    // Read before the settings change and compared afterwards, so CameraFeedActivated goes out
    // only if this choice made a difference.
    const bool wasActive = IsCameraFeedActive(feedId);
    // The value 255 marks that no other feed holds the camera; it lies outside the range of feed
    // ids searched.
    unsigned char holder = 255;
    // A stored choice may spell a camera's id in another letter case than the camera list
    // does: it names the same camera, which serves one feed only.
    for (unsigned id = 0; id <= kMaxAuxFeed; ++id)
        if (id != feedId && IsConfigured(uint8_t(id)) && SameDeviceIgnoringCase(GetVideoDevicePath(uint8_t(id)), deviceId)) {
            holder = uint8_t(id);
            break;
        }
    // Kept because the path is overwritten below, and the end of the method needs to know which
    // camera an aux feed gave up.
    const std::string oldStored = GetVideoDevicePath(feedId);
    const auto cameras = Cameras();
    std::string name;
    for (const auto& [id, info] : cameras)
        if (SameDeviceIgnoringCase(id, deviceId)) {
            name = info.name;
            break;
        }
    // Stored before the previous holder is cleared. If that holder is the main feed, ClearCamera
    // seeks a replacement through GetDefaultCamera, which must already see this camera as held by
    // the configured aux feed, or it could choose it again.
    SetVideoDevicePath(feedId, deviceId);
    SetVideoDeviceName(feedId, name);
    SwitchCamera(feedId, deviceId);
    // A camera serves one feed at most.
    if (holder != 255) ClearCamera(holder);
    if (IsCameraFeedActive(feedId) != wasActive) CameraFeedActivated.Emit(feedId);
    CameraFeedSettingsChanged.Emit(feedId, 0);
    if (feedId != kMainFeed) {
        // An aux feed's change can matter to the main feed in two ways: the camera given up may
        // now be free for it, or it may still show the camera just taken. In both cases its choice
        // is made again.
        bool oldStillConnected = false;
        for (const auto& [id, info] : cameras) oldStillConnected |= !oldStored.empty() && SameDeviceIgnoringCase(id, oldStored);
        if (oldStillConnected || SameDeviceIgnoringCase(GetCameraDevice(kMainFeed), deviceId)) EnsureMainCamera();
    }
    // The call report names the camera the user chose (ids compared as the system spells
    // them in any case), or says it is not connected.
    std::string reported = "Camera not found";
    for (const auto& [id, info] : cameras)
        if (SameDeviceIgnoringCase(id, deviceId)) {
            reported = info.name;
            break;
        }
    auto* used = new CallQualityCommands::DeviceName;
    used->name = reported;
    used->deviceType = 0;
    CallQuality::Queue(used);
}

void ZumiVideoFeedService::ClearCamera(unsigned char feedId) {
    SetVideoDevicePath(feedId, std::string());
    SetVideoDeviceName(feedId, std::string());
    // Leaves the device empty, so when EnsureMainCamera then settles on the very same camera,
    // SwitchCamera still sees a change and attaches it anew.
    DetachFeedDevice(feedId);
    if (feedId != kMainFeed)
        CameraFeedDeactivated.Emit(feedId);
    else
        EnsureMainCamera();
    CameraFeedSettingsChanged.Emit(feedId, 0);
    // A feed left without a camera can no longer be steered: its window and the peers hear it.
    UpdatePTZState(feedId);
}

std::vector<std::string> ZumiVideoFeedService::GetFeedDevices() {
    std::lock_guard<std::recursive_mutex> g(feedLock_);
    std::vector<std::string> out;
    // A feed without a camera contributes an empty string, so the list is as long as the table.
    for (const auto& [id, feed] : feeds_) out.push_back(feed.device);
    return out;
}

std::shared_ptr<ZumiCameraInput> ZumiVideoFeedService::GetCameraInput(unsigned char feedId) {
    const auto device = FeedDevice(feedId);
    auto devices = ZumiVideoDeviceService::Instance();
    return device && devices ? devices->GetCameraInput(*device) : nullptr;
}

void ZumiVideoFeedService::RequestSnapshot(unsigned char feedId, const std::string& path) {
    std::lock_guard<std::recursive_mutex> g(feedLock_);
    // One request is held per feed: a second one before the next frame replaces the first, path
    // and time alike. The time lets OnFeedSample drop a request that has waited too long.
    snapshots_[feedId] = {FeedNowMs(), path};
}

void ZumiVideoFeedService::SetSnapshotWriter(SnapshotWriter writer) {
    std::lock_guard<std::recursive_mutex> g(feedLock_);
    snapshotWriter_ = std::move(writer);
}

void ZumiVideoFeedService::OnFeedSample(unsigned char feedId, ZumiMediaSourceInterface<ZumiVideoSample>* source,
                                        ZumiVideoSample& sample) {
    std::unique_lock<std::recursive_mutex> g(feedLock_);
    auto it = feeds_.find(feedId);
    if (it == feeds_.end()) return;
    // Sinks are called under the lock, so once RemoveSink has returned on another thread, its sink
    // gets no further sample from here. A sink must not add or remove sinks during the call: the
    // recursive lock would let it change the set being walked.
    for (auto* sink : it->second.sinks) sink->OnSample(source, sample);
    std::optional<SnapshotRequest> taken;
    SnapshotWriter writer;
    if (!snapshots_.empty()) {
        if (auto request = snapshots_.find(feedId); request != snapshots_.end()) {
            taken = std::move(request->second);
            // Taken out at once, so a request is served by one frame at most, and an outdated one
            // is dropped instead of being tried again.
            snapshots_.erase(request);
            writer = snapshotWriter_;
        }
    }
    // Merely a hint taken under the lock; TrackingStep reads the tracker again and copes if it has
    // gone by then.
    const bool tracking = it->second.tracker != nullptr;
    g.unlock();
    // Writing runs after the unlock, so a slow writer does not block the feeds. A request as old
    // as kSnapshotMaxAgeMs or older is not written.
    if (taken && FeedNowMs() - taken->time < kSnapshotMaxAgeMs && writer) writer(sample, taken->path);
    if (tracking) TrackingStep(feedId, sample);
}

void ZumiVideoFeedService::OnFeedInputStarted(unsigned char feedId, ZumiMediaSourceInterface<ZumiVideoSample>* source) {
    {
        std::lock_guard<std::recursive_mutex> g(feedLock_);
        auto it = feeds_.find(feedId);
        if (it != feeds_.end())
            for (auto* sink : it->second.sinks) sink->InputStartHandler(source);
    }
    // Called after the lock is released, as in the stop and loss handlers, so the feed lock is not
    // held while the camera is asked for its error.
    ShowFeedCameraStatus(feedId, source, false);
}

void ZumiVideoFeedService::OnFeedInputStopped(unsigned char feedId, ZumiMediaSourceInterface<ZumiVideoSample>* source) {
    {
        std::lock_guard<std::recursive_mutex> g(feedLock_);
        auto it = feeds_.find(feedId);
        if (it != feeds_.end())
            for (auto* sink : it->second.sinks) sink->InputStopHandler(source);
    }
    ShowFeedCameraStatus(feedId, source, false);
}

void ZumiVideoFeedService::ShowFeedCameraStatus(unsigned char feedId, ZumiMediaSourceInterface<ZumiVideoSample>* source,
                                                bool failed) {
    auto* camera = dynamic_cast<ZumiCameraInput*>(source);
    // Sources other than cameras have no camera status to show, so they end here.
    if (!camera || !queue_) return;
    // The text is read now, on the camera's thread; the window is looked up on the service's
    // queue, away from the camera's lock (the window service takes feed and camera locks
    // while it opens windows).
    const std::string text = CameraErrorText(camera->GetLastError());
    std::weak_ptr<void> alive = alive_;
    zmt::dispatch::mouth(*queue_, "ZumiVideoFeedService::ShowFeedCameraStatus").submit([alive, feedId, text, failed] {
        // The job may run after OnStop has dropped the token. It captures no this, just the token
        // and copies of its values.
        if (alive.expired()) return;
        auto windows = ZumiVideoWindowService::Instance();
        auto ui = zumiVideoUI::GetVideoWindowUI();
        if (!windows || !ui) return;
        const int window = windows->FindVideoWindow(UID::myself(), feedId);
        if (window < 0) return;
        ui->ShowCameraStatus(window, text, failed);
    });
}

void ZumiVideoFeedService::OnFeedInputLost(unsigned char feedId, ZumiMediaSourceInterface<ZumiVideoSample>* source) {
    {
        std::lock_guard<std::recursive_mutex> g(feedLock_);
        auto it = feeds_.find(feedId);
        // The sinks hear of the loss before the status is queued, and the last argument below
        // marks it as a failure, in contrast to a normal start or stop.
        if (it != feeds_.end())
            for (auto* sink : it->second.sinks) sink->InputErrorHandler(source);
    }
    if (auto* camera = dynamic_cast<ZumiCameraInput*>(source))
        zumiLog((ZumiFormat("ZumiVideoFeedService: feed %1% camera lost: %2%") % int(feedId) %
                 CameraErrorText(camera->GetLastError()))
                    .str(),
                1);
    ShowFeedCameraStatus(feedId, source, true);
}

bool ZumiVideoFeedService::IsCameraFeedActive(unsigned char feedId) {
    // Tells what the settings say and not whether the camera is plugged in: a feed whose stored
    // camera is absent still counts as active.
    return IsConfigured(feedId) && IsVideoDeviceEnabled(feedId) && !GetVideoDevicePath(feedId).empty();
}

std::vector<unsigned char> ZumiVideoFeedService::GetActiveCameraFeeds() {
    std::vector<unsigned char> out;
    for (unsigned id = 0; id <= kMaxAuxFeed; ++id)
        if (IsCameraFeedActive(uint8_t(id))) out.push_back(uint8_t(id));
    // The main feed is listed first even when inactive. The ids were added in rising order, so
    // testing the front is enough: active feeds 2 and 3 give main, 2, 3.
    if (out.empty() || out.front() != kMainFeed) out.insert(out.begin(), kMainFeed);
    return out;
}

void ZumiVideoFeedService::CreateAuxCameraFeed(const std::string& deviceId) {
    // A camera that a feed holds already, the main feed's included, is that feed's: adding it
    // again as another camera would send the same picture twice.
    for (unsigned id = 0; id <= kMaxAuxFeed; ++id)
        if (IsConfigured(uint8_t(id)) && SameDeviceIgnoringCase(GetVideoDevicePath(uint8_t(id)), deviceId)) {
            SetAuxCameraFeedEnabled(uint8_t(id), true, 0);
            return;
        }
    for (unsigned id = 1; id <= kMaxAuxFeed; ++id) {
        const auto feedId = uint8_t(id);
        // A configured feed whose path is empty counts as free, so an aux feed cleared earlier is
        // used again.
        if (IsConfigured(feedId) && !GetVideoDevicePath(feedId).empty()) continue;
        {
            std::lock_guard<std::recursive_mutex> g(feedLock_);
            // Creates the entry, since SwitchCamera ignores feeds the table does not know.
            feeds_[feedId];
        }
        AddVideoDevice(feedId);
        SetVideoDeviceEnabled(feedId, true);
        SetVideoDevicePath(feedId, deviceId);
        SwitchCamera(feedId, deviceId);
        CameraFeedActivated.Emit(feedId);
        return;
    }
    zumiLog("CreateAuxCameraFeed failed. Exceeds maximum num", 0);
}

void ZumiVideoFeedService::RemoveAuxCameraFeed(unsigned char feedId) {
    // The settings go first, so that GetDefaultCamera, asked through EnsureMainCamera at the end,
    // no longer counts this feed's camera as held.
    RemoveVideoDevice(feedId);
    DetachFeedDevice(feedId);
    CameraFeedDeactivated.Emit(feedId);
    AuxCameraFeedRemoved.Emit(feedId);
    EnsureMainCamera();
}

void ZumiVideoFeedService::SetAuxCameraFeedEnabled(unsigned char feedId, bool enabled, int originator) {
    if (!IsConfigured(feedId) || IsVideoDeviceEnabled(feedId) == enabled) return;
    const bool wasActive = IsCameraFeedActive(feedId);
    SetVideoDeviceEnabled(feedId, enabled);
    // A feed without a stored camera can be enabled without becoming active; then only the
    // settings signal goes out.
    if (IsCameraFeedActive(feedId) != wasActive) {
        if (enabled)
            CameraFeedActivated.Emit(feedId);
        else
            CameraFeedDeactivated.Emit(feedId);
    }
    CameraFeedSettingsChanged.Emit(feedId, originator);
}

void ZumiVideoFeedService::SetCameraFeedFPS(unsigned char feedId, int fps, int originator) {
    std::lock_guard<std::recursive_mutex> g(feedLock_);
    if (!feeds_.count(feedId)) return;
    // Gathers quick changes into one. The first request starts a one-second timer and later ones
    // only replace the value: 30 followed 0.4 seconds later by 15 applies 15, once, when the
    // second is up.
    const bool first = !pendingFPS_.count(feedId);
    pendingFPS_[feedId] = {fps, originator};
    if (!first) return;
    std::weak_ptr<void> alive = alive_;
    zmt::dispatch::mouth(*queue_, "ZumiVideoFeedService::ApplyPendingFPS")
        .after(std::chrono::seconds(1))
        .submit([this, alive, feedId] {
            if (!alive.expired()) ApplyPendingFPS(feedId);
        });
}

void ZumiVideoFeedService::ApplyPendingFPS(unsigned char feedId) {
    std::pair<int, int> pending;
    {
        std::lock_guard<std::recursive_mutex> g(feedLock_);
        auto it = pendingFPS_.find(feedId);
        if (it == pendingFPS_.end()) return;
        pending = it->second;
        // Removed before the value is applied, so a request arriving from now on counts as a first
        // one and starts its own timer.
        pendingFPS_.erase(it);
    }
    SetVideoDeviceFPS(feedId, pending.first);
    CameraFeedFPSChanged.Emit(feedId, pending.second);
    CameraFeedSettingsChanged.Emit(feedId, pending.second);
    const auto found = FeedDevice(feedId);
    if (!found) return;
    const std::string& device = *found;
    if (auto devices = ZumiVideoDeviceService::Instance()) devices->SetFPS(device, double(pending.first));
}

void ZumiVideoFeedService::SetCameraFeedResolutionQuality(unsigned char feedId, int quality, int originator) {
    // The requested quality is stored unreduced, while the device gets the one AppliedQuality
    // allows: for the main feed, 3 under a ceiling of 1 stores 3 and sets 1.
    SetVideoDeviceResolutionQuality(feedId, quality);
    CameraFeedSettingsChanged.Emit(feedId, originator);
    const auto found = FeedDevice(feedId);
    if (!found) return;
    const std::string& device = *found;
    if (auto devices = ZumiVideoDeviceService::Instance()) devices->SetResolutionQuality(device, AppliedQuality(feedId));
}

// Differs from SetCameraFeedResolutionQuality in emitting no settings signal.
void ZumiVideoFeedService::SetMainCameraResolutionQuality(int quality) {
    SetVideoDeviceResolutionQuality(kMainFeed, quality);
    const auto found = FeedDevice(kMainFeed);
    if (!found) return;
    const std::string& device = *found;
    if (auto devices = ZumiVideoDeviceService::Instance()) devices->SetResolutionQuality(device, AppliedQuality(kMainFeed));
}

void ZumiVideoFeedService::SetCameraFeedMirror(unsigned char feedId, bool mirror, int originator) {
    // The device is not told: mirroring is kept as a setting, which TrackingStep, for one, reads
    // to place the tracked region in the local window.
    SetVideoDeviceMirrored(feedId, mirror);
    CameraFeedMirrorChanged.Emit(feedId, originator);
    CameraFeedSettingsChanged.Emit(feedId, originator);
}

void ZumiVideoFeedService::SetCameraFeedLabel(unsigned char feedId, const std::string& label) {
    SetVideoDeviceLabel(feedId, label);
    CameraFeedLabelChanged.Emit(feedId, 0);
}

void ZumiVideoFeedService::RestartFeedCamera(unsigned char feedId) {
    const auto found = FeedDevice(feedId);
    if (!found) return;
    const std::string& device = *found;
    if (auto devices = ZumiVideoDeviceService::Instance()) devices->AttemptRestartDevice(device);
}

void ZumiVideoFeedService::OnCameraArrived(const std::string& deviceId) {
    // Started without video, the client opens no camera, whatever is plugged in.
    if (ZumiCommandLine().noVideo) return;
    for (unsigned id = 0; id <= kMaxAuxFeed; ++id) {
        const auto feedId = uint8_t(id);
        // The first feed whose stored path names the camera gets it back, and the search ends
        // there. A camera no feed has stored is offered to the main feed below.
        if (IsConfigured(feedId) && SameDeviceIgnoringCase(GetVideoDevicePath(feedId), deviceId)) {
            RestartFeedCamera(feedId);
            CameraFeedDeviceArrived.Emit(feedId);
            return;
        }
    }
    EnsureMainCamera();
}

void ZumiVideoFeedService::OnCameraRemoved(const std::string& deviceId) {
    if (ZumiCommandLine().noVideo) return;
    // Dropped before the feeds are looked at, so a PTZ state announced during the switch does not
    // rest on the departed camera's control.
    ForgetCameraControl(deviceId);
    for (unsigned id = 0; id <= kMaxAuxFeed; ++id) {
        const auto feedId = uint8_t(id);
        // Compares the device the feed uses now, which for the main feed can differ from the
        // stored one.
        if (!IsConfigured(feedId) || !SameDeviceIgnoringCase(GetCameraDevice(feedId), deviceId)) continue;
        // The replacement is sought before the signal, so listeners find the main feed already
        // moved if another camera was free.
        if (feedId == kMainFeed) EnsureMainCamera();
        CameraFeedDeviceRemoved.Emit(feedId);
    }
}

// Works in three passes: feeds whose stored camera is connected keep it, the main feed takes the
// first free one if it has none, and the rest go to unconfigured aux feeds. With cameras A, B and
// C and only feed 1 configured, holding B, the main feed gets A and feed 2 gets C.
void ZumiVideoFeedService::UseAllCameras() {
    const auto cameras = Cameras();
    std::vector<std::string> free;
    for (const auto& [id, info] : cameras) free.push_back(id);
    // Taking a camera removes it from the free list, so a second feed that stores the same one
    // gets false and the camera is handed out once.
    auto takeFree = [&](const std::string& device) {
        for (auto it = free.begin(); it != free.end(); ++it)
            if (SameDeviceIgnoringCase(*it, device)) {
                free.erase(it);
                return true;
            }
        return false;
    };
    bool mainHasCamera = false;
    for (unsigned id = 0; id <= kMaxAuxFeed; ++id) {
        const auto feedId = uint8_t(id);
        if (!IsConfigured(feedId) || !takeFree(GetVideoDevicePath(feedId))) continue;
        SetVideoDeviceOverride(feedId, std::nullopt, true);
        mainHasCamera |= feedId == kMainFeed;
    }
    if (!mainHasCamera && !free.empty()) {
        SetVideoDeviceOverride(kMainFeed, free.front(), true);
        free.erase(free.begin());
    }
    // Feed ids end at 15: cameras beyond that many stay unused.
    unsigned next = 1;
    for (const std::string& device : free) {
        while (next <= kMaxAuxFeed && IsConfigured(uint8_t(next))) ++next;
        if (next > kMaxAuxFeed) {
            zumiLog("ZumiVideoFeedService::UseAllCameras: more cameras than aux feeds, the rest left unused", 1);
            break;
        }
        SetVideoDeviceOverride(uint8_t(next), device, true);
        // Moves on by hand, so the next camera gets another feed whether or not the override makes
        // IsConfigured true.
        ++next;
    }
}

void ZumiVideoFeedService::ListCameras(std::vector<CameraInfo_t>& list, int& selectedIndex) {
    list.clear();
    for (const auto& [id, info] : Cameras()) list.push_back({info.name, id});
    std::string main = GetCameraDevice(kMainFeed);
    if (main.empty()) main = GetVideoDevicePath(kMainFeed);
    // An empty list selects -1. Otherwise the first camera is selected unless the loop below finds
    // the main feed's own.
    selectedIndex = list.empty() ? -1 : 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (SameDeviceIgnoringCase(list[i].deviceId, main)) selectedIndex = int(i);
}

void ZumiVideoFeedService::GetCameras(std::vector<CameraInfo_t>& list, int& selectedIndex) {
    {
        // Held from reading the slots until they are applied, so the choices of two concurrent
        // callers do not mix.
        std::lock_guard<std::recursive_mutex> choice(cameraChoiceLock_);
        std::vector<int> slots;
        {
            ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
            std::lock_guard<std::mutex> g(rs.listsLock);
            slots = rs.cameraSlots;
            // Reading and resetting happen under one lock, so each chosen slot is applied by a
            // single call and later calls find -1.
            std::fill(rs.cameraSlots.begin(), rs.cameraSlots.end(), -1);
        }
        std::vector<std::string> cameras;
        for (const auto& [id, info] : Cameras()) cameras.push_back(id);
        // A slot's position is the feed and its value an index into the camera list in id order:
        // {1, -1, 0} with cameras A and B gives the first feed B and the third A, and leaves the
        // second alone. An index past the end is logged and skipped.
        for (size_t feed = 0; feed < slots.size() && feed <= kMaxAuxFeed; ++feed) {
            const int index = slots[feed];
            if (index < 0) continue;
            if (static_cast<size_t>(index) >= cameras.size()) {
                zumiLog((ZumiFormat("ZumiVideoFeedService::GetCameras: no camera %1% for feed %2%, of %3%") % index %
                         feed % cameras.size())
                            .str(),
                        1);
                continue;
            }
            SetVideoDeviceOverride(uint8_t(feed), cameras[size_t(index)], true);
        }
    }
    ListCameras(list, selectedIndex);
}

void ZumiVideoFeedService::DetachAll() {
    std::vector<std::pair<std::string, std::shared_ptr<VideoFeedProxySink>>> attached;
    {
        std::lock_guard<std::recursive_mutex> g(feedLock_);
        // The shared pointers copied here keep the proxies alive after the table is cleared, until
        // each has been removed from its device.
        for (auto& [id, feed] : feeds_) attached.emplace_back(feed.device, feed.proxy);
        feeds_.clear();
    }
    auto devices = ZumiVideoDeviceService::Instance();
    if (!devices) return;
    for (const auto& [device, proxy] : attached)
        if (!device.empty() && proxy) devices->RemoveSink(device, proxy.get());
}

void ZumiVideoFeedService::Reset() {
    zumiLog("ZumiVideoFeedService::Reset()", 2);
    // The queue and the token stay, so the service can take sinks again afterwards; OnStop ends
    // both.
    DetachAll();
}

void ZumiVideoFeedService::OnStop() {
    // The proxies go with the table: a camera still holding one would deliver into freed
    // memory, so they leave their cameras first, as at logout.
    DetachAll();
    // The token goes before the queue stops, so a job that still gets its turn finds it expired
    // and does nothing.
    alive_.reset();
    if (queue_) queue_->stop();
}
