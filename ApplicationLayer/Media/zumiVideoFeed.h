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

#include "ApplicationLayer/Media/zumiVideoReceiverInterface.h"
#include "ApplicationLayer/UID/UID.h"
#include "MediaService/Inputs/zumiMediaInput.h"
#include "MediaService/zumiFeedType.h"
#include "Tools/Service/ZumiService.h"

class ZumiWebrtcVideoReceiver;
class ZumiVideoSHM;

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
    const bool mirror_;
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

    const UID& GetUID() const { return uid_; }
    std::shared_ptr<VideoFeed> FindFeed(uint8_t feedId);
    bool HasFeed(uint8_t feedId);
    // The size of the feed's last accepted sample; false when there is none.
    bool GetFeedVideoSize(uint8_t feedId, int* width, int* height);

    void StartFeedReceiverGUI(uint8_t feedId, FeedType_t feedType);
    void AddWebrtcReceiver(const std::shared_ptr<ZumiWebrtcVideoReceiver>& receiver, uint8_t feedId);
    void RemoveWebrtcReceiver(const std::shared_ptr<ZumiWebrtcVideoReceiver>& receiver, uint8_t feedId);
    void RemoveFeedIfNoSource(uint8_t feedId);
    void TakeSnapshot(uint8_t feedId, const std::string& path);
    std::shared_ptr<FeedVideoActivity> Activity() const { return activity_; }

private:
    std::shared_ptr<VideoFeed> GetOrCreateFeed(uint8_t feedId);

    const UID uid_;
    std::shared_ptr<FeedVideoActivity> activity_;
    std::mutex lock_;
    std::map<uint8_t, std::shared_ptr<VideoFeed>> feeds_;
};

// The media users of the remote users, one per UID.
class ZumiMediaConnectionManager : public ZumiService<ZumiMediaConnectionManager> {
public:
    std::shared_ptr<ZumiMediaUser> GetOrCreateUser(const UID& uid);
    std::shared_ptr<ZumiMediaUser> FindUser(const UID& uid);
    void RemoveUser(const UID& uid);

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
