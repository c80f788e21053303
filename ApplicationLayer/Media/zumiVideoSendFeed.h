#pragma once
// Send feeds: one local video source offered to remote users (the main camera, an aux
// camera). The feed's pipe fans its frames out to one send pipe per channel; each channel
// has its own frame-rate control and sender, and a user receives the feed on one channel
// at most.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/Media/zumiVideoSend.h"
#include "MediaService/Filters/zumiVideoFilterFPSControl.h"
#include "Network/zumiFeedType.h"

struct ZumiVideoSendChannel {
    int initialized = 0;
    std::shared_ptr<ZumiVideoSendPipe> sendPipe;
    std::shared_ptr<ZumiVideoSender> sender;
    // The media mode the channel serves ("zumi", "webrtc_p2p", "jitsi_broadcast") and its type.
    std::string name;
    int type = 0;
};

using ZumiVideoSenderFactory = ZumiMediaSenderFactory<ZumiVideoSender>;

class ZumiVideoSendFeed {
public:
    // Rates outside this range cannot be timed by the frame-rate control (and 0 would
    // divide by zero): they are clamped before they reach it.
    static constexpr double kMinFPS = 1.0;
    static constexpr double kMaxFPS = 60.0;

    ZumiVideoSendFeed(int feedId, FeedType_t kind);
    virtual ~ZumiVideoSendFeed();

    // The media manager's part: a channel's send pipe and sender, the pipe fed by this feed.
    void AddChannel(int channel, std::shared_ptr<ZumiVideoSender> sender);
    std::shared_ptr<ZumiVideoSendChannel> Channel(int channel);
    // A new channel numbered one above the highest (0 for the first), with the factory's
    // sender (none without a factory), fed by this feed and started with it. Returns its id.
    int CreateChannel(int type, const std::shared_ptr<ZumiVideoSenderFactory>& factory, const std::string& name);
    // Ids of the channels of that name, ascending.
    std::vector<int> ChannelsNamed(const std::string& name) const;
    // Whether the user is a recipient of any channel.
    bool HasRecipient(const UID& user);

    virtual void Start();
    virtual void Stop();
    virtual void SetMuted(bool muted);
    virtual void ApplyTargetFPS(int channel);
    virtual void MoveRecipientToChannel(const UID& user, int channel);
    // -1: every channel; -1 and 0 also set the default rate.
    virtual void SetTargetFPS(int channel, double fps);
    void RemoveRecipient(const UID& user);
    // The user's peer connection was made anew: every WebRTC channel serving the user puts
    // its track onto the new one (the user stays on its channels, so no move would).
    void OnWebRTCTransportRecreated(const UID& user);

    int FeedId() const { return feedId_; }
    FeedType_t Kind() const { return kind_; }
    bool Muted() const { return muted_; }
    bool Started() const { return started_; }
    double DefaultTargetFPS() const { return defaultFPS_; }
    std::shared_ptr<ZumiVideoFilterFPSControl> FPSControl(int channel);
    const std::shared_ptr<ZumiMediaPipe<ZumiVideoSample>>& Pipe() const { return pipe_; }

protected:
    std::map<int, std::shared_ptr<ZumiVideoSendChannel>> channels_;
    std::shared_ptr<ZumiMediaPipe<ZumiVideoSample>> pipe_ = std::make_shared<ZumiMediaPipe<ZumiVideoSample>>();
    bool muted_ = false;
    bool started_ = false;
    int feedId_;
    FeedType_t kind_;
    double defaultFPS_ = 15.0;
    std::map<int, std::shared_ptr<ZumiVideoFilterFPSControl>> fpsControls_;
};

class ZumiMediaReliablePacketSender;
class ZumiVideoFeedService;
class ZumiVirtualBackgroundFilter;

// A camera's send feed: its pipe is a consumer of the camera feed while started and not muted,
// and its recipients are told the camera's capabilities when they first join.
class ZumiCameraSendFeed : public ZumiVideoSendFeed {
public:
    // Where capability packs go: the media connection manager's reliable sender and packet
    // counter, and the queue the sending runs on. Without a sender the sending is skipped.
    struct CapabilitiesRoute {
        std::shared_ptr<ZumiMediaReliablePacketSender> sender;
        std::shared_ptr<std::atomic<uint32_t>> counter;
        std::function<void(std::function<void()>)> post;
        // Clients that take media messages (equipment flag 0x800) get the capabilities as one;
        // in a conference they read them from the room presence instead. Without these every
        // user gets the pack.
        std::function<uint32_t(const UID&)> equipmentFlags;
        std::function<bool()> inConference;
        // The feed id and capability word to these users, as a media message.
        std::function<void(uint8_t feedId, uint32_t capabilities, const std::vector<UID>& users)> sendMessage;
    };
    static void SetCapabilitiesRoute(CapabilitiesRoute route);
    // A peer acknowledged the capability pack `seq`: it is not sent to him again.
    static void CapabilitiesAcknowledged(const UID& user, uint16_t seq);
    // The user is gone from the media users: no capability pack waits for his answer any more.
    static void ForgetCapabilitiesRecipient(const UID& user);

    explicit ZumiCameraSendFeed(int feedId);
    ~ZumiCameraSendFeed() override;
    void Start() override;
    void Stop() override;
    void SetMuted(bool muted) override;
    void MoveRecipientToChannel(const UID& user, int channel) override;
    // To every recipient but the local user.
    void UpdateVideoCapabilities();
    void SendVideoCapabilities(const UID& user);
    // What the feed's camera offers the other users (the capability pack's bits).
    uint32_t Capabilities() const { return p_Capabilities(); }
    // The sent picture's background: a blur level above 0 or a picture file (empty: none).
    // The first effect puts a background filter into the pipe, where it stays.
    void SetBackgroundBlur(float blur);
    void SetBackgroundImage(const std::string& path);
    std::shared_ptr<ZumiVirtualBackgroundFilter> BackgroundFilter();

private:
    std::shared_ptr<ZumiVirtualBackgroundFilter> p_EnsureBackgroundFilter();
    std::shared_ptr<ZumiVirtualBackgroundFilter> backgroundFilter_;
    void Register(bool on);
    uint32_t p_Capabilities() const;
    void p_SendVideoCapabilities(const ZumiUIDSet& users, uint32_t capabilities);
    std::shared_ptr<std::recursive_mutex> lock_ = std::make_shared<std::recursive_mutex>();
    std::shared_ptr<bool> initialized_ = std::make_shared<bool>(false);
    // The camera service this feed takes frames from. Weak and never looked up again on the
    // way out: a process ending through exit() destroys the services in no useful order, and
    // the feed then only unregisters from a service that still lives.
    std::weak_ptr<ZumiVideoFeedService> feeds_;
};
