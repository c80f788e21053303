#pragma once
// Video senders: the last stage of a send channel. A WebRTC sender owns one video track and
// puts it on the peer connection of each recipient (muted, not removed, when a recipient
// leaves); a bridge sender hands frames to the conference service and keeps only the list.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "ApplicationLayer/UID/UID.h"
#include "Network/zumiFeedType.h"
#include "MediaService/zumiMediaSendPipe.h"
#include "MediaService/zumiWebRTCVideoCapturer.h"
#include "Platform/WebRTC/Media.h"
#include "Platform/WebRTC/PeerConnection.h"

class ZumiTransportWebRTC;

using ZumiVideoSender = ZumiMediaSender<ZumiVideoSample, ZumiUIDSet>;
using ZumiVideoSendPipe = ZumiMediaSendPipe<ZumiVideoSample, ZumiVideoSender>;

class ZumiVideoSend : public ZumiVideoSender {
public:
    // Tells the targets (or, with none, the recipients) whether the feed is muted.
    virtual void SendVideoFeedStatePacketImpl(const ZumiUIDSet& targets, bool muted) = 0;
};

class ZumiWebrtcVideoSend : public ZumiVideoSend {
public:
    // How a sender reaches the peer connections; the process's by default, a test's pair.
    struct Links {
        std::function<zrtc::scoped_refptr<zrtc::PeerConnectionFactoryInterface>()> factory;
        // The user's WebRTC transport, or null. Called without the sender's lock.
        std::function<ZumiAutoRef<ZumiTransportWebRTC>(const UID&)> transport;
        // Feed-state messages: the user's equipment flags (bit 0x800: takes media messages),
        // whether a conference bridge carries the mute states instead, and the envelope
        // transport. A member left empty keeps the process's own.
        std::function<uint16_t(const UID&)> equipmentFlags{};
        std::function<bool()> bridgeConnected{};
        std::function<std::shared_ptr<ZumiProtoBufTransportInterface>()> protobuf{};
    };
    static void SetLinks(Links links);
    static Links DefaultLinks();

    ZumiWebrtcVideoSend(int feedId, FeedType_t kind);
    ~ZumiWebrtcVideoSend() override;

    // feed id, "_", the kind's letter and six random characters of [0-9A-Za-z].
    static std::string MakeTrackId(int feedId, FeedType_t kind);

    void OnSample(ZumiVideoSample& sample) override;
    void AddRecipient(const UID& user) override;
    void RemoveRecipient(const UID& user) override;
    bool HasRecipient(const UID& user) override;
    int RecipientCount() override;
    ZumiUIDSet GetRecipients() override;
    void SendVideoFeedStatePacketImpl(const ZumiUIDSet& targets, bool muted) override;

    void AddTrackToTransport(ZumiTransportWebRTC* transport);
    // The recipient's peer connection was made anew: the track goes onto the user's current one.
    void OnWebRTCTransportRecreated(const UID& user);
    const zrtc::scoped_refptr<zrtc::VideoTrackInterface>& Track() const { return track_; }

private:
    int feedId_;
    FeedType_t kind_;
    // Guards the recipient sets and the last size and rate.
    std::recursive_mutex lock_;
    ZumiUIDSet recipients_;
    ZumiUIDSet removed_;
    int32_t lastWidth_ = -1, lastHeight_ = -1;
    float measuredFrameRate_ = -1.0f;
    uint64_t rateWindowStart_ = 0;
    uint32_t framesInWindow_ = 0;
    float lastReportedFrameRate_ = 0;
    uint64_t lastReportTime_ = 0;
    zrtc::scoped_refptr<ZumiWebRTCVideoCapturer> capturer_;
    zrtc::scoped_refptr<zrtc::VideoTrackInterface> track_;
    bool destroying_ = false;
};

class ZumiWebrtcVideoSendFactory : public ZumiMediaSenderFactory<ZumiVideoSender> {
public:
    ZumiWebrtcVideoSendFactory(int feedId, FeedType_t kind) : feedId_(feedId), kind_(kind) {}
    std::shared_ptr<ZumiVideoSender> Create() override {
        return std::make_shared<ZumiWebrtcVideoSend>(feedId_, kind_);
    }

private:
    int feedId_;
    FeedType_t kind_;
};

// The conference's sender: the conference service holds the feed's one track to the bridge,
// which forwards it to every participant; this sender only keeps the list of recipients.
class ZumiJitsiMeetVideoSend : public ZumiVideoSend {
public:
    ZumiJitsiMeetVideoSend(int feedId, FeedType_t kind);
    ~ZumiJitsiMeetVideoSend() override;

    void OnSample(ZumiVideoSample& sample) override;
    void AddRecipient(const UID& user) override;
    void RemoveRecipient(const UID& user) override;
    bool HasRecipient(const UID& user) override;
    int RecipientCount() override;
    ZumiUIDSet GetRecipients() override;
    // The conference presence carries the feed's mute state.
    void SendVideoFeedStatePacketImpl(const ZumiUIDSet&, bool) override {}

private:
    int feedId_;
    FeedType_t kind_;
    std::recursive_mutex lock_;
    ZumiUIDSet recipients_;
};

class ZumiJitsiMeetVideoSendFactory : public ZumiMediaSenderFactory<ZumiVideoSender> {
public:
    ZumiJitsiMeetVideoSendFactory(int feedId, FeedType_t kind) : feedId_(feedId), kind_(kind) {}
    std::shared_ptr<ZumiVideoSender> Create() override {
        return std::make_shared<ZumiJitsiMeetVideoSend>(feedId_, kind_);
    }

private:
    int feedId_;
    FeedType_t kind_;
};
