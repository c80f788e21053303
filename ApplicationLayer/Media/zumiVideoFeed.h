#pragma once
// A remote user's video feeds: each feed funnels the samples of the receivers that carry it
// through one receiver center, which lets one receiver through at a time, and fans them out
// to the on-screen renderer and, for the main feed, the shared-memory output.
//
// ZumiMediaUser here holds only the video side of a media user: its feeds and the calls the
// track observers make.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/Media/zumiVideoReceiverInterface.h"
#include "ApplicationLayer/UID/UID.h"
#include "MediaService/Inputs/zumiMediaInput.h"
#include "Network/zumiFeedType.h"
#include "Tools/Events/EventSignal.h"
#include "Tools/Service/ZumiService.h"
#include "Tools/dispatch/dispatch.h"

class ZumiWebrtcVideoReceiver;
class ZumiVideoSHM;
class ZumiMediaChannelSwitch;
class ZumiMessage;
class ZumiTransportInterface;
class PackBuffer;

// Per-feed frame statistics the in-call messages read to tell a frozen or lost feed.
class FeedVideoActivity {
public:
    struct Record {
        uint32_t framesDrawn = 0;
        uint32_t lastFrameTime = 0;
        uint32_t onTime = 0;
        uint32_t offTime = 0;
    };
    uint32_t GetLastFrameTime(uint8_t feedId);
    uint32_t GetOffTime(uint8_t feedId);
    void MarkFeedState(uint8_t feedId, bool on);
    void RecordFrame(uint8_t feedId, uint32_t framesDrawn);
    Record Get(uint8_t feedId);

private:
    std::mutex lock_;
    std::map<uint8_t, Record> feeds_;
};

// Draws a feed's samples into the feed's window.
class ZumiVideoRenderer : public ZumiMediaSinkInterface<ZumiVideoSample> {
public:
    // A local feed's renderer follows the feed's mirror setting from then on.
    ZumiVideoRenderer(bool isLocal, uint8_t feedId, FeedType_t feedType, const UID& uid, bool mirror,
                      std::weak_ptr<FeedVideoActivity> activity);
    ~ZumiVideoRenderer() override;
    void OnSample(ZumiMediaSourceInterface<ZumiVideoSample>* source, ZumiVideoSample& sample) override;

    FeedType_t GetFeedType() const { return feedType_; }
    int GetWindow() const { return window_; }
    void SetWindow(int window) { window_ = window; }
    // Both -1 until the first frame.
    void GetLastSize(int* width, int* height) const;
    uint32_t FramesDrawn() const { return framesDrawn_; }

private:
    const uint8_t feedId_;
    const FeedType_t feedType_;
    const UID uid_;
    const bool isLocal_;
    std::atomic<bool> mirror_;
    EventConnection mirrorWatch_;
    std::atomic<uint32_t> framesDrawn_{0};
    std::atomic<int> lastWidth_{-1};
    std::atomic<int> lastHeight_{-1};
    std::atomic<int> window_{-1};
    // A missing window is told once until one appears, not once per frame.
    std::atomic<bool> missingWindowLogged_{false};
    std::weak_ptr<FeedVideoActivity> activity_;
};

class ZumiMediaUser : public std::enable_shared_from_this<ZumiMediaUser> {
public:
    class VideoFeed;

    class ZumiVideoReceiverCenter : public ZumiVideoReceiverInterface,
                                    public ZumiMediaSourceImpl<ZumiVideoSample>,
                                    public ZumiMediaSinkInterface<ZumiVideoSample> {
    public:
        explicit ZumiVideoReceiverCenter(std::weak_ptr<VideoFeed> feed) : feed_(std::move(feed)) {}

        // From each receiver's conversion task.
        void OnSample(ZumiMediaSourceInterface<ZumiVideoSample>* source, ZumiVideoSample& sample) override;

        ZumiVideoFormat* GetFormat() override;
        bool IsActive() override { return active_; }
        void SetActive(bool active) override;
        ZumiVideoReceiveStats GetReceiveStats() override;
        void RequestKeyFrame() override;
        uint32_t GetLastFrameTime() override { return lastAccepted_; }
        EVideoChannelType GetChannelType() override;

        void RequestSnapshot(const std::string& path);
        // The receiver whose samples pass; cleared when it is removed.
        void ClearSourceIf(ZumiMediaSourceInterface<ZumiVideoSample>* source);

        // Saves a sample to a path; the media layer's writer, a test's recorder.
        using SnapshotWriter = std::function<void(const ZumiVideoSample&, const std::string&)>;
        static void SetSnapshotWriter(SnapshotWriter writer);

    private:
        std::shared_ptr<ZumiWebrtcVideoReceiver> CurrentReceiver();

        std::mutex lock_;
        ZumiMediaSourceInterface<ZumiVideoSample>* current_ = nullptr;
        std::atomic<uint32_t> lastAccepted_{0};
        bool anyAccepted_ = false;
        std::atomic<bool> active_{true};
        int32_t width_ = 0, height_ = 0, colorSpace_ = 0;
        std::weak_ptr<VideoFeed> feed_;
        std::recursive_mutex snapshotLock_;
        bool snapshotRequested_ = false;
        uint64_t snapshotTime_ = 0;
        std::string snapshotPath_;
    };

    class VideoFeed : public std::enable_shared_from_this<VideoFeed> {
    public:
        VideoFeed(const UID& uid, uint8_t feedId, std::weak_ptr<FeedVideoActivity> activity)
            : uid(uid), feedId(feedId), activity_(std::move(activity)) {}
        ~VideoFeed();

        void CreateReceiverCenter();
        // True when a new renderer was made.
        bool StartReceiverGUI(FeedType_t type);
        void AttachSinks();
        void CreateSHMSink();
        void AddReceiver(const std::shared_ptr<ZumiWebrtcVideoReceiver>& receiver);
        void RemoveReceiver(const std::shared_ptr<ZumiWebrtcVideoReceiver>& receiver);
        void Stop();
        // The remote side muted or unmuted its video.
        void DeferredHandleVideoStateMsg(bool muted);

        std::set<std::shared_ptr<ZumiWebrtcVideoReceiver>> Receivers();
        std::shared_ptr<ZumiVideoRenderer> Renderer();
        std::shared_ptr<ZumiVideoReceiverCenter> Center() const { return m_videoReceiverCenter; }
        std::shared_ptr<ZumiVideoSHM> SHM();
        bool Stopped() const { return stopped; }

        const UID uid;
        const uint8_t feedId;
        std::atomic<uint64_t> receivedBytes{0};
        // The peer's last word on whether he muted this feed.
        std::atomic<bool> remoteMuted{false};
        // The video control protocol's last sequences; written on the net processors' queues
        // only, one pack at a time.
        uint32_t lastControlSeq = 0;
        uint32_t lastVideoStateSeq = 0;
        uint32_t lastCameraCapsSeq = 0;

    private:
        friend class ZumiVideoReceiverCenter;
        std::recursive_mutex lock_;
        std::atomic<bool> stopped{false};
        std::shared_ptr<ZumiVideoRenderer> renderer;
        std::set<std::shared_ptr<ZumiWebrtcVideoReceiver>> receivers;
        std::shared_ptr<ZumiVideoReceiverCenter> m_videoReceiverCenter;
        std::shared_ptr<ZumiVideoSHM> shm;
        std::weak_ptr<FeedVideoActivity> activity_;
    };

    explicit ZumiMediaUser(const UID& uid) : uid_(uid), activity_(std::make_shared<FeedVideoActivity>()) {}
    ~ZumiMediaUser();

    // Makes the channel switch and registers it for the user's connection; once.
    void Initialize();
    // The user goes: every feed is taken out, the windows of all but feed 0 closed, and the
    // feeds stopped on the media-user queue.
    void Destroy();
    std::shared_ptr<ZumiMediaChannelSwitch> ChannelSwitch();
    // A local feed about to be sent to this user: the switch's channel, handed to the media
    // manager (nothing for channel 0).
    void AssignVideoSendChannel(uint8_t feedId);
    // Erases the feed; stops it now or on the media-user queue; closes its window unless 0.
    void RemoveFeed(uint8_t feedId, bool stopNow);
    void SetPTZCameraConnected(uint8_t feedId, bool connected);
    // What the user last said of the feed's camera: false while nothing was said.
    bool PTZCameraConnected(uint8_t feedId);
    bool HasPTZCamera();
    // The user's camera flag: false when the call said the user has no camera.
    std::atomic<bool> hasCamera{true};

    // The peer's video control pack (channel 22): acknowledged, sequence-checked, applied.
    void HandleControlMsg(std::unique_ptr<ZumiMessage> message);
    // The peer's camera capabilities (channel 51). Always true.
    bool HandleCameraCapsMsg(const ZumiMessage& message);
    // Where acknowledgements and check requests go: the owning connection of the transport
    // the pack came in on; a test's recorder.
    using PackReply = std::function<void(ZumiTransportInterface*, const std::shared_ptr<PackBuffer>&)>;
    static void SetPackReply(PackReply reply);

    const UID& GetUID() const { return uid_; }
    std::shared_ptr<VideoFeed> FindFeed(uint8_t feedId);
    bool HasFeed(uint8_t feedId);
    // The size of the feed's last accepted sample; false when there is none.
    bool GetFeedVideoSize(uint8_t feedId, int* width, int* height);

    // Both do nothing once the user is destroyed; a receiver goes only to a feed that exists.
    void StartFeedReceiverGUI(uint8_t feedId, FeedType_t feedType);
    void AddWebrtcReceiver(const std::shared_ptr<ZumiWebrtcVideoReceiver>& receiver, uint8_t feedId);
    void RemoveWebrtcReceiver(const std::shared_ptr<ZumiWebrtcVideoReceiver>& receiver, uint8_t feedId);
    void RemoveFeedIfNoSource(uint8_t feedId);
    void TakeSnapshot(uint8_t feedId, const std::string& path);
    std::shared_ptr<FeedVideoActivity> Activity() const { return activity_; }

    std::shared_ptr<VideoFeed> GetOrCreateFeed(uint8_t feedId);

private:
    const UID uid_;
    std::shared_ptr<FeedVideoActivity> activity_;
    std::mutex lock_;
    std::map<uint8_t, std::shared_ptr<VideoFeed>> feeds_;
    // Set by Destroy: work posted for the user before he went (a track's receiver, its
    // window) finds him gone and no longer gives him feeds or windows.
    bool destroyed_ = false;
    std::mutex switchLock_;
    std::shared_ptr<ZumiMediaChannelSwitch> channelSwitch_;
    std::recursive_mutex ptzLock_;
    std::map<uint8_t, bool> ptz_;
};

// The one sequential queue every media user's posted work runs on, in posting order.
std::shared_ptr<zmt::dispatch::sequential_queue>& MediaUserQueue();

// The media users of the remote users, one per UID.
class ZumiMediaConnectionManager : public ZumiService<ZumiMediaConnectionManager> {
public:
    std::shared_ptr<ZumiMediaUser> GetOrCreateUser(const UID& uid);
    std::shared_ptr<ZumiMediaUser> FindUser(const UID& uid);
    void RemoveUser(const UID& uid);
    // Destroys the user (Destroy) and forgets it; its last reference goes on a worker queue.
    void DeleteUser(const UID& uid);
    // The UIDs of all users, in order.
    std::vector<UID> UserIds();

protected:
    void OnStop() override;

private:
    friend class ZumiService<ZumiMediaConnectionManager>;
    ZumiMediaConnectionManager() = default;
    std::mutex lock_;
    std::map<UID, std::shared_ptr<ZumiMediaUser>> users_;
};

// Whether the program shows windows ("-no_gui" turns them off).
bool ZumiVideoGuiEnabled();
