/*
 * Carries each received video sample from a webrtc receiver through its feed's receiver center to
 * the window renderer and the shared-memory output. A connection manager finds users by UID and a
 * user finds feeds by number, and both hand out shared pointers, so work goes on after their locks
 * are released. StartFeedReceiverGUI has to make the feed before AddWebrtcReceiver can connect a
 * receiver to it. Manager, user, feed and center each have their own lock, and window creation,
 * snapshot writing and sample delivery happen outside them. Sinks are registered as raw pointers,
 * so they are taken off their source before they are freed.
 */
#include "ApplicationLayer/Media/zumiVideoFeed.h"

#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoSHM.h"
#include "ApplicationLayer/Media/zumiVideoSendFeed.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "ApplicationLayer/Media/zumiWebrtcVideoReceiver.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "MediaService/zumiVideoSample.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiClock.h"

bool ZumiVideoGuiEnabled() { return !ZumiCommandLine().noGui; }

namespace {

// A different receiver is let in only when more than this has passed since the last accepted
// sample. With the last one at 1000 ms, a sample from another receiver at 1500 is dropped and one
// at 1501 takes over.
constexpr uint32_t kCenterSourceSilenceMs = 500;
// A snapshot request must be younger than this when the next sample is accepted. Asked for at tick
// 10000, it is served at 12999 and given up at 13000.
constexpr uint64_t kSnapshotLifetimeMs = 3000;

std::mutex& SnapshotWriterLock() {
    static std::mutex lock;
    return lock;
}

ZumiMediaUser::ZumiVideoReceiverCenter::SnapshotWriter& SnapshotWriterSlot() {
    static ZumiMediaUser::ZumiVideoReceiverCenter::SnapshotWriter writer;
    return writer;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// FeedVideoActivity

uint32_t FeedVideoActivity::GetLastFrameTime(uint8_t feedId) { return Get(feedId).lastFrameTime; }

uint32_t FeedVideoActivity::GetOffTime(uint8_t feedId) { return Get(feedId).offTime; }

// Gives a copy, so the caller reads it without the lock. A feed nobody has reported on answers all
// zeros and gets no entry in the map.
FeedVideoActivity::Record FeedVideoActivity::Get(uint8_t feedId) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = feeds_.find(feedId);
    return it == feeds_.end() ? Record{} : it->second;
}

// Keeps the time of a change, not of each report. On at 100 and on again at 250 leaves onTime at
// 100; off at 400 then sets offTime to 400. On a new record both times are 0, so the first report
// is stored whichever state it tells.
void FeedVideoActivity::MarkFeedState(uint8_t feedId, bool on) {
    std::lock_guard<std::mutex> g(lock_);
    Record& r = feeds_[feedId];
    const uint32_t now = zplat::MonotonicMs32();
    if (on) {
        if (r.onTime > r.offTime) return;
        r.onTime = now;
    } else {
        if (r.offTime > r.onTime) return;
        r.offTime = now;
    }
}

void FeedVideoActivity::RecordFrame(uint8_t feedId, uint32_t framesDrawn) {
    std::lock_guard<std::mutex> g(lock_);
    Record& r = feeds_[feedId];
    r.lastFrameTime = zplat::MonotonicMs32();
    // The count is the renderer's own running total and replaces the stored one, so it starts
    // again from 1 when the feed gets a new renderer.
    r.framesDrawn = framesDrawn;
}

// ---------------------------------------------------------------------------------------
// Renderer

ZumiVideoRenderer::ZumiVideoRenderer(bool isLocal, uint8_t feedId, FeedType_t feedType, const UID& uid, bool mirror,
                                     std::weak_ptr<FeedVideoActivity> activity)
    : feedId_(feedId), feedType_(feedType), uid_(uid), isLocal_(isLocal), mirror_(mirror),
      activity_(std::move(activity)) {
    if (auto service = ZumiVideoWindowService::Instance()) window_ = service->FindVideoWindow(uid_, feedId_);
    if (!isLocal_) return;
    // The handler captures this renderer by raw pointer, which is why the destructor disconnects
    // it before anything else. It reads the setting anew for its own feed and ignores changes of
    // other feeds.
    if (auto feeds = ZumiVideoFeedService::Instance())
        mirrorWatch_ = feeds->CameraFeedMirrorChanged.Connect([this](unsigned char feed, int) {
            if (feed == feedId_) mirror_ = IsVideoDeviceMirrored(feedId_);
            return true;
        });
}

ZumiVideoRenderer::~ZumiVideoRenderer() {
    // Returns once no change of the setting is being applied to this renderer.
    mirrorWatch_.Disconnect();
    // The main camera's window outlives its renderer. For every other feed type the window goes
    // with the renderer, so replacing a renderer also closes its window.
    if (feedType_ == kFeedTypeMainCamera) return;
    if (auto service = ZumiVideoWindowService::Instance()) service->CloseVideoWindowByHandle(window_);
}

void ZumiVideoRenderer::GetLastSize(int* width, int* height) const {
    if (width) *width = lastWidth_;
    if (height) *height = lastHeight_;
}

// Looks the window up again for each sample, because it can be closed or made anew between two
// frames. With the GUI on, a sample without a window is neither drawn nor counted. With the GUI
// off it goes on without one, so the frame count and the feed's activity still advance.
void ZumiVideoRenderer::OnSample(ZumiMediaSourceInterface<ZumiVideoSample>*, ZumiVideoSample& sample) {
    const ZumiVideoFormat* format = sample.VideoFormat();
    if (!format) return;
    auto service = ZumiVideoWindowService::Instance();
    const int window = service ? service->FindVideoWindow(uid_, feedId_) : -1;
    window_ = window;
    if (window < 0 && ZumiVideoGuiEnabled()) {
        if (!missingWindowLogged_.exchange(true)) {
            zumiLog((ZumiFormat("ZumiVideoReceiverGUI::OnSample: No window for video feed %d from user %s") %
                     static_cast<int>(feedId_) % uid_.ToString())
                        .str(),
                    1);
        }
        return;
    }
    missingWindowLogged_ = false;
    // The stored size starts at -1 by -1, so the first drawn frame always sizes the window; after
    // that only a change does, such as 640x480 turning into 1280x720.
    if (format->Width != lastWidth_ || format->Height != lastHeight_) {
        zumiVideoUI::SizeWindowFromVideo(window, feedType_, format->Width, format->Height);
        lastWidth_ = format->Width;
        lastHeight_ = format->Height;
    }
    zumiVideoUI::DrawVideoSample(window, sample, mirror_);
    const uint32_t drawn = ++framesDrawn_;
    // The activity record belongs to the media user and is held weakly here: a renderer that
    // outlives the user still draws but reports nothing.
    if (auto activity = activity_.lock()) activity->RecordFrame(feedId_, drawn);
}

// ---------------------------------------------------------------------------------------
// Receiver center

void ZumiMediaUser::ZumiVideoReceiverCenter::SetSnapshotWriter(SnapshotWriter writer) {
    // OnSample holds this same lock while it writes, so the call waits for a running write and the
    // old writer is not in use once it returns. A writer must not call this itself, as the lock is
    // not recursive.
    std::lock_guard<std::mutex> g(SnapshotWriterLock());
    SnapshotWriterSlot() = std::move(writer);
}

void ZumiMediaUser::ZumiVideoReceiverCenter::OnSample(ZumiMediaSourceInterface<ZumiVideoSample>* source,
                                                      ZumiVideoSample& sample) {
    {
        // Covers only the choice of the source and the bookkeeping. It is released before the
        // snapshot and the delivery, so a sink may ask the center for its current receiver without
        // blocking on itself.
        std::lock_guard<std::mutex> g(lock_);
        const uint32_t now = zplat::MonotonicMs32();
        if (source != current_) {
            // Another receiver takes over only once the current one has been silent a while,
            // so two receivers of one feed never flicker between their pictures.
            if (anyAccepted_ && zplat::ElapsedMs32(lastAccepted_, now) <= kCenterSourceSilenceMs) return;
            // This pointer is only compared, never called through. CurrentReceiver turns it back
            // into an owning pointer by looking for it among the feed's receivers.
            current_ = source;
        }
        if (const ZumiVideoFormat* f = sample.VideoFormat()) {
            width_ = f->Width;
            height_ = f->Height;
            colorSpace_ = f->ColorSpace;
        }
        lastAccepted_ = now;
        anyAccepted_ = true;
    }
    std::string path;
    {
        std::lock_guard<std::recursive_mutex> g(snapshotLock_);
        // The first accepted sample uses up the request even when it has grown too old. Samples
        // dropped above, from a receiver that is not the current one, leave it waiting.
        if (snapshotRequested_) {
            snapshotRequested_ = false;
            if (ElapsedTickMs(snapshotTime_, GetTickMs()) < kSnapshotLifetimeMs) path = snapshotPath_;
        }
    }
    if (!path.empty()) {
        // The write runs on the thread that brought the sample and before the sinks get it, so a
        // slow writer delays the picture. The lock is shared by all centers, so snapshots of
        // different feeds are written one after another.
        std::lock_guard<std::mutex> g(SnapshotWriterLock());
        if (SnapshotWriterSlot()) SnapshotWriterSlot()(sample, path);
    }
    DeliverSample(sample);
}

// There is room for one request: a second one before the next accepted sample replaces the path
// and restarts the lifetime. An empty path uses up the request without writing anything.
void ZumiMediaUser::ZumiVideoReceiverCenter::RequestSnapshot(const std::string& path) {
    std::lock_guard<std::recursive_mutex> g(snapshotLock_);
    snapshotRequested_ = true;
    snapshotTime_ = GetTickMs();
    snapshotPath_ = path;
}

// Resetting anyAccepted_ as well lets the next receiver in with its first sample, without waiting
// out the silence of the one that left. A receiver that is not the current one changes nothing.
void ZumiMediaUser::ZumiVideoReceiverCenter::ClearSourceIf(ZumiMediaSourceInterface<ZumiVideoSample>* source) {
    std::lock_guard<std::mutex> g(lock_);
    if (current_ == source) {
        current_ = nullptr;
        anyAccepted_ = false;
    }
}

// Copies the pointer under the center's lock, then searches a copy of the feed's receivers, so the
// center's and the feed's locks are never held together here. Empty when the feed is gone, when no
// source has been accepted, or when the source is no longer among the receivers.
std::shared_ptr<ZumiWebrtcVideoReceiver> ZumiMediaUser::ZumiVideoReceiverCenter::CurrentReceiver() {
    auto feed = feed_.lock();
    if (!feed) return nullptr;
    ZumiMediaSourceInterface<ZumiVideoSample>* current;
    {
        std::lock_guard<std::mutex> g(lock_);
        current = current_;
    }
    // The cast to the source base is needed for the comparison, since a base part of an object can
    // have another address than the object itself.
    for (const auto& r : feed->Receivers())
        if (static_cast<ZumiMediaSourceInterface<ZumiVideoSample>*>(r.get()) == current) return r;
    return nullptr;
}

ZumiVideoFormat* ZumiMediaUser::ZumiVideoReceiverCenter::GetFormat() {
    auto r = CurrentReceiver();
    return r ? r->GetFormat() : nullptr;
}

void ZumiMediaUser::ZumiVideoReceiverCenter::SetActive(bool active) {
    // Stored as well as passed on, because AddReceiver gives this state to receivers that join
    // later.
    active_ = active;
    if (auto feed = feed_.lock())
        for (const auto& r : feed->Receivers()) r->SetActive(active);
}

ZumiVideoReceiveStats ZumiMediaUser::ZumiVideoReceiverCenter::GetReceiveStats() {
    auto r = CurrentReceiver();
    return r ? r->GetReceiveStats() : ZumiVideoReceiveStats{};
}

void ZumiMediaUser::ZumiVideoReceiverCenter::RequestKeyFrame() {
    if (auto r = CurrentReceiver()) r->RequestKeyFrame();
}

EVideoChannelType ZumiMediaUser::ZumiVideoReceiverCenter::GetChannelType() {
    auto r = CurrentReceiver();
    return r ? r->GetChannelType() : VIDEO_CHANNEL_NONE;
}

// ---------------------------------------------------------------------------------------
// Feed

ZumiMediaUser::VideoFeed::~VideoFeed() {
    // The center and the receivers keep raw sink pointers and may be held by others beyond this
    // feed, so every link is cut before the members are released.
    if (m_videoReceiverCenter) {
        if (renderer) m_videoReceiverCenter->RemoveSink(renderer.get());
        if (shm) m_videoReceiverCenter->RemoveSink(shm.get());
        for (const auto& r : receivers) r->RemoveSink(m_videoReceiverCenter.get());
    }
    if (shm) shm->Uninitialize();
}

// Not part of the constructor, because weak_from_this is empty until a shared_ptr owns the feed.
// The center holds the feed weakly, so the two do not keep each other alive.
void ZumiMediaUser::VideoFeed::CreateReceiverCenter() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    m_videoReceiverCenter = std::make_shared<ZumiVideoReceiverCenter>(weak_from_this());
}

// A copy, so callers can loop over it and call the receivers without holding the feed's lock.
std::set<std::shared_ptr<ZumiWebrtcVideoReceiver>> ZumiMediaUser::VideoFeed::Receivers() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return receivers;
}

std::shared_ptr<ZumiVideoRenderer> ZumiMediaUser::VideoFeed::Renderer() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return renderer;
}

std::shared_ptr<ZumiVideoSHM> ZumiMediaUser::VideoFeed::SHM() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return shm;
}

bool ZumiMediaUser::VideoFeed::StartReceiverGUI(FeedType_t type) {
    std::shared_ptr<ZumiVideoRenderer> current;
    std::shared_ptr<ZumiVideoRenderer> old;
    bool made = false;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        // A renderer's type is fixed when it is made, so another type needs a new renderer. A call
        // with the same type keeps the renderer and its last size.
        if (!renderer || renderer->GetFeedType() != type) {
            old = renderer;
            if (old && m_videoReceiverCenter) m_videoReceiverCenter->RemoveSink(old.get());
            const bool isLocal = uid.IsSameUser(UID::myself()) && uid.id() == UID::myself().id();
            renderer = std::make_shared<ZumiVideoRenderer>(isLocal, feedId, type, uid,
                                                           isLocal && IsVideoDeviceMirrored(feedId), activity_);
            made = true;
            // Takes the feed's lock again on the same thread, as does CreateSHMSink inside it;
            // this is why the lock is recursive.
            AttachSinks();
        }
        // This reference keeps the renderer alive through the unlocked part below, even if another
        // call replaces it meanwhile.
        current = renderer;
    }
    // The old renderer goes outside the lock: its destruction closes its window.
    old.reset();
    // The size for a renderer that has not drawn yet. One that last drew 1280x720 asks for a
    // window of that size instead.
    int width = 320, height = 240;
    int lastWidth, lastHeight;
    current->GetLastSize(&lastWidth, &lastHeight);
    if (lastWidth > 0 && lastHeight > 0) {
        width = lastWidth;
        height = lastHeight;
    }
    // Matches the renderer's destructor: a main camera window is neither made here nor closed
    // there.
    if (ZumiVideoGuiEnabled() && !uid.IsNull() && type != kFeedTypeMainCamera) {
        if (auto service = ZumiVideoWindowService::Instance()) {
            // Blocks until the UI has made the window: never under the feed's lock.
            const int handle = service->CreateVideoWindow(uid, uid.account_name(), feedId, type, width, height);
            current->SetWindow(handle);
            zumiVideoUI::ShowVideoWindow(handle, false);
        }
    }
    // Tells only whether the renderer is new; the window is asked for in both cases.
    return made;
}

void ZumiMediaUser::VideoFeed::AttachSinks() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (renderer && m_videoReceiverCenter) m_videoReceiverCenter->AddSink(renderer.get());
    CreateSHMSink();
}

void ZumiMediaUser::VideoFeed::CreateSHMSink() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // The setting counts only while the feed has no output yet. One made earlier is attached again
    // even if the setting has been turned off since.
    if (feedId == 0 && ZumiRuntimeSettings::Instance().videoToShm && !shm) {
        shm = std::make_shared<ZumiVideoSHM>(uid.id() == UID::myself().id());
        shm->SetUsername(uid.account_name());
    }
    if (shm && m_videoReceiverCenter) m_videoReceiverCenter->AddSink(shm.get());
}

// The new receiver first takes over the state of one already in the set, or active when it is the
// first. Once it is connected, the center's own state has the last word.
void ZumiMediaUser::VideoFeed::AddReceiver(const std::shared_ptr<ZumiWebrtcVideoReceiver>& receiver) {
    if (!receiver) return;
    bool firstActive = true;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (!receivers.empty()) firstActive = (*receivers.begin())->IsActive();
        receivers.insert(receiver);
    }
    receiver->SetActive(firstActive);
    // Comes before the receiver is connected to the center, so that its first sample already finds
    // the renderer attached.
    StartReceiverGUI(receiver->GetFeedType());
    if (m_videoReceiverCenter) {
        receiver->AddSink(m_videoReceiverCenter.get());
        receiver->SetActive(m_videoReceiverCenter->IsActive());
    }
}

void ZumiMediaUser::VideoFeed::RemoveReceiver(const std::shared_ptr<ZumiWebrtcVideoReceiver>& receiver) {
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        // A receiver that is not in the set, or was removed before, ends here, so a repeated
        // removal does nothing.
        if (!receivers.erase(receiver)) return;
    }
    if (m_videoReceiverCenter) {
        // Detached first, then cleared as the source. The other way round, a sample arriving in
        // between could make the removed receiver current again.
        receiver->RemoveSink(m_videoReceiverCenter.get());
        m_videoReceiverCenter->ClearSourceIf(receiver.get());
    }
}

// Cuts only the outputs. The receivers stay connected to the center until RemoveReceiver or the
// destructor, and samples that still arrive find neither renderer nor shared memory.
void ZumiMediaUser::VideoFeed::Stop() {
    std::shared_ptr<ZumiVideoSHM> output;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        stopped = true;
        if (m_videoReceiverCenter) {
            if (renderer) m_videoReceiverCenter->RemoveSink(renderer.get());
            if (shm) m_videoReceiverCenter->RemoveSink(shm.get());
        }
        output = shm;
    }
    // The output is given back when the feed stops, so another feed can have it.
    if (output) output->Uninitialize();
}

void ZumiMediaUser::VideoFeed::DeferredHandleVideoStateMsg(bool muted) {
    // A mute message that comes after Stop no longer touches the window.
    if (stopped) return;
    auto service = ZumiVideoWindowService::Instance();
    if (!service) return;
    zumiVideoUI::OnVideoFeedMuteChanged(service->FindVideoWindow(uid, feedId), muted);
}

// ---------------------------------------------------------------------------------------
// Media user

ZumiMediaUser::~ZumiMediaUser() {
    // A feed can be held elsewhere beyond its user, so each is stopped explicitly here and does
    // not wait for its last reference to go.
    for (auto& [id, feed] : feeds_) feed->Stop();
}

std::shared_ptr<ZumiMediaUser::VideoFeed> ZumiMediaUser::FindFeed(uint8_t feedId) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = feeds_.find(feedId);
    return it == feeds_.end() ? nullptr : it->second;
}

bool ZumiMediaUser::HasFeed(uint8_t feedId) { return static_cast<bool>(FindFeed(feedId)); }

bool ZumiMediaUser::GetFeedVideoSize(uint8_t feedId, int* width, int* height) {
    auto feed = FindFeed(feedId);
    if (!feed || !feed->Center()) return false;
    // The format is handed over to the caller, and the unique_ptr frees it on every way out.
    std::unique_ptr<ZumiVideoFormat> format(feed->Center()->GetFormat());
    if (!format) return false;
    if (width) *width = format->Width;
    if (height) *height = format->Height;
    return true;
}

std::shared_ptr<ZumiMediaUser::VideoFeed> ZumiMediaUser::GetOrCreateFeed(uint8_t feedId) {
    std::lock_guard<std::mutex> g(lock_);
    // The lookup inserts an empty entry that is filled under the same lock, so no other thread
    // finds a feed without its center. The feed's lock is taken inside the user's here; code
    // holding a feed's lock must therefore not call into its user.
    auto& feed = feeds_[feedId];
    if (!feed) {
        feed = std::make_shared<VideoFeed>(uid_, feedId, activity_);
        feed->CreateReceiverCenter();
    }
    return feed;
}

void ZumiMediaUser::StartFeedReceiverGUI(uint8_t feedId, FeedType_t feedType) {
    {
        // A track that came in while the user was being deleted: no window for a user who left.
        std::lock_guard<std::mutex> g(lock_);
        if (destroyed_) return;
    }
    GetOrCreateFeed(feedId)->StartReceiverGUI(feedType);
}

void ZumiMediaUser::AddWebrtcReceiver(const std::shared_ptr<ZumiWebrtcVideoReceiver>& receiver, uint8_t feedId) {
    // The feed is made by StartFeedReceiverGUI; none here means it was removed or the user
    // deleted, and a feed made now would hold the receiver with nobody to remove it.
    auto feed = FindFeed(feedId);
    if (!feed) {
        zumiLog((ZumiFormat("[ZumiMediaUser] failed to add webrtc receiver. Feed does not exist %1%") % int(feedId))
                    .str(),
                0);
        return;
    }
    feed->AddReceiver(receiver);
}

// Leaves the feed in place even when this was its last receiver; RemoveFeedIfNoSource is the
// separate step that takes it out, and it has to come afterwards.
void ZumiMediaUser::RemoveWebrtcReceiver(const std::shared_ptr<ZumiWebrtcVideoReceiver>& receiver, uint8_t feedId) {
    if (auto feed = FindFeed(feedId)) feed->RemoveReceiver(receiver);
}

void ZumiMediaUser::RemoveFeedIfNoSource(uint8_t feedId) {
    // The main feed stays, with its window, for the next track; so do the local user's.
    if (feedId == 0 || uid_.id() == UID::myself().id()) return;
    auto feed = FindFeed(feedId);
    if (!feed || !feed->Receivers().empty()) return;
    RemoveFeed(feedId, true);
}

// Only leaves a request. The picture is the next sample the center accepts, and nothing is written
// when none comes within the request's lifetime.
void ZumiMediaUser::TakeSnapshot(uint8_t feedId, const std::string& path) {
    auto feed = FindFeed(feedId);
    if (!feed || !feed->Center()) {
        zumiLog("trying to take snapshot when m_videoReceiverCenter is null", 0);
        return;
    }
    feed->Center()->RequestSnapshot(path);
}

// ---------------------------------------------------------------------------------------
// Connection manager

std::shared_ptr<ZumiMediaUser> ZumiMediaConnectionManager::GetOrCreateUser(const UID& uid) {
    if (uid.IsNull()) return nullptr;
    std::lock_guard<std::mutex> g(lock_);
    auto& user = users_[uid];
    if (!user) {
        user = std::make_shared<ZumiMediaUser>(uid);
        // Runs under the manager's lock, so nobody is given a user that is not initialized yet.
        // The lock is not recursive: nothing Initialize calls on this thread may come back to the
        // manager's lookups.
        user->Initialize();
    }
    return user;
}

void ZumiMediaConnectionManager::DeleteUser(const UID& uid) {
    std::shared_ptr<ZumiMediaUser> gone = FindUser(uid);
    if (gone) {
        // Done without the manager's lock and before the erase, so until Destroy returns FindUser
        // can still find the user.
        gone->Destroy();
        std::lock_guard<std::mutex> g(lock_);
        users_.erase(uid);
    }
    // A capability pack still waiting for the user's answer would otherwise be sent again
    // until the connection to him fails; also for a user whose media user is gone already.
    ZumiCameraSendFeed::ForgetCapabilitiesRecipient(uid);
    if (!gone) return;
    // The feeds nobody else holds go with the last reference, off the caller's thread.
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(0), "ZumiMediaConnectionManager::DeleteUser")
        .submit([gone]() mutable { gone.reset(); });
}

std::vector<UID> ZumiMediaConnectionManager::UserIds() {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<UID> ids;
    for (const auto& [uid, user] : users_) ids.push_back(uid);
    return ids;
}

std::shared_ptr<ZumiMediaUser> ZumiMediaConnectionManager::FindUser(const UID& uid) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = users_.find(uid);
    return it == users_.end() ? nullptr : it->second;
}

void ZumiMediaConnectionManager::RemoveUser(const UID& uid) {
    std::shared_ptr<ZumiMediaUser> gone;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = users_.find(uid);
        if (it == users_.end()) return;
        // Moved out so that the user's destructor, which stops his feeds, can run only after the
        // lock is released. Unlike DeleteUser, this does not call Destroy.
        gone = std::move(it->second);
        users_.erase(it);
    }
}

void ZumiMediaConnectionManager::OnStop() {
    std::map<UID, std::shared_ptr<ZumiMediaUser>> users;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Empties the map in one step under the lock; the references are then dropped at the end
        // of the function, with the lock already free.
        users.swap(users_);
    }
}
