#pragma once
// Remote video tracks of a conference and of the echo test become receivers attached to
// the remote users' feeds. The conference's reports run one at a time on the meeting user
// UI queue, the echo test's on the global sequential queue, so neither table needs a lock.
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "ApplicationLayer/Media/zumiJitsiMeetObserver.h"
#include "ApplicationLayer/UID/UID.h"
#include "Network/zumiFeedType.h"
#include "Platform/WebRTC/Media.h"
#include "Tools/dispatch/dispatch.h"

class ZumiVideoWindowService;
class ZumiWebrtcVideoReceiver;
class ZumiMediaUser;

// What the echo-test transport tells its observers about the tracks that come back.
class ZumiTransportWebRTCEchoObserverInterface {
public:
    virtual ~ZumiTransportWebRTCEchoObserverInterface() = default;
    virtual void OnAudioTrackAdded(const UID& uid, zrtc::scoped_refptr<zrtc::AudioTrackInterface> track) = 0;
    virtual void OnAudioTrackRemoved(const UID& uid, zrtc::scoped_refptr<zrtc::AudioTrackInterface> track) = 0;
    virtual void OnVideoTrackAdded(const UID& uid, zrtc::scoped_refptr<zrtc::VideoTrackInterface> track) = 0;
    virtual void OnVideoTrackRemoved(const UID& uid, zrtc::scoped_refptr<zrtc::VideoTrackInterface> track) = 0;
};

// "<number>_<m|a|s>...": the number's low 8 bits are the feed id, the letter the type.
// Otherwise the outputs keep what the caller put there and the result is false.
bool ParseTrackFeedId(const std::string& trackId, unsigned char* feedId, FeedType_t* feedType);

// The queue of the meeting user UI service, which orders the conference's reports; while
// none is set the reports are dropped.
void SetMeetingUserUIQueue(std::shared_ptr<zmt::dispatch::sequential_queue> queue);

class VideoWindowServiceJitsiMeetObserver : public JitsiMeetObserverInterface,
                                            public std::enable_shared_from_this<VideoWindowServiceJitsiMeetObserver> {
public:
    explicit VideoWindowServiceJitsiMeetObserver(std::weak_ptr<ZumiVideoWindowService> service)
        : Service(std::move(service)) {}
    ~VideoWindowServiceJitsiMeetObserver() override;

    void OnUserJoin(const std::unordered_set<UIDBase>& users) override;
    void OnVideoTrackAdded(const UID& uid, zrtc::scoped_refptr<zrtc::VideoTrackInterface> track, unsigned char feedId,
                           FeedType_t feedType) override;
    void OnVideoTrackRemoved(const UID& uid, zrtc::scoped_refptr<zrtc::VideoTrackInterface> track,
                             unsigned char feedId, FeedType_t feedType) override;
    void OnUserDisplayNickChanged(const UID& uid, const std::string& nick) override;

    struct TrackEntry {
        std::shared_ptr<ZumiWebrtcVideoReceiver> receiver;
        UID uid;
        unsigned char feedId = 0;
        FeedType_t feedType = kFeedTypeMainCamera;
        // Whether the receiver sits on the participant's feed: a track reported before the
        // participant had a media user waits here until the participant's join makes one.
        bool attached = false;
    };

private:
    void Attach(TrackEntry& entry, const std::shared_ptr<ZumiMediaUser>& user);
    void TrackAdded(const UID& uid, const zrtc::scoped_refptr<zrtc::VideoTrackInterface>& track,
                    unsigned char feedId, FeedType_t feedType);
    void TrackRemoved(const UID& uid, const zrtc::scoped_refptr<zrtc::VideoTrackInterface>& track,
                      unsigned char feedId);

    std::weak_ptr<ZumiVideoWindowService> Service;
    std::map<zrtc::VideoTrackInterface*, TrackEntry> Tracks;
};

class ZumiEchoTrackObserver;
class VideoWindowServiceTransportWebRTCEchoObserver;
// What the echo transport reports, handed to `observer` (weakly held) with the peer's UID.
std::shared_ptr<ZumiEchoTrackObserver> MakeEchoTrackBridge(
    std::weak_ptr<VideoWindowServiceTransportWebRTCEchoObserver> observer);

class VideoWindowServiceTransportWebRTCEchoObserver
    : public ZumiTransportWebRTCEchoObserverInterface,
      public std::enable_shared_from_this<VideoWindowServiceTransportWebRTCEchoObserver> {
public:
    explicit VideoWindowServiceTransportWebRTCEchoObserver(std::weak_ptr<ZumiVideoWindowService> service)
        : Service(std::move(service)) {}
    ~VideoWindowServiceTransportWebRTCEchoObserver() override;

    // The echoed sound plays through the audio service, as a peer's would.
    void OnAudioTrackAdded(const UID& uid, zrtc::scoped_refptr<zrtc::AudioTrackInterface> track) override;
    void OnAudioTrackRemoved(const UID& uid, zrtc::scoped_refptr<zrtc::AudioTrackInterface> track) override;
    void OnVideoTrackAdded(const UID& uid, zrtc::scoped_refptr<zrtc::VideoTrackInterface> track) override;
    void OnVideoTrackRemoved(const UID& uid, zrtc::scoped_refptr<zrtc::VideoTrackInterface> track) override;

private:
    std::weak_ptr<ZumiVideoWindowService> Service;
    std::map<zrtc::VideoTrackInterface*, std::shared_ptr<ZumiWebrtcVideoReceiver>> Receivers;
};
