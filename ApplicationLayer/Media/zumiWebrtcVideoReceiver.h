#pragma once
// The decoded frames of one remote video track as samples for its sinks. The receiver is
// registered with the track only while it has sinks and converts one frame at a time off the
// decoder's thread. Frames that arrive meanwhile wait in a short line and go on spaced a
// little closer than the stream's own rate, the closer the more wait, so that the line is
// empty again before the next burst: decoded frames come in bursts wherever the network held
// packets back (on a loaded machine a dozen within a millisecond after a pause), and keeping
// only the first of each burst showed a picture that moved a few times a second. The line
// holds a few frames at most and the oldest gives way: a slow sink costs frames, never a queue.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "ApplicationLayer/Media/zumiVideoReceiverInterface.h"
#include "MediaService/Inputs/zumiMediaInput.h"
#include "Network/zumiFeedType.h"
#include "Platform/WebRTC/Media.h"

class ZumiWebrtcVideoReceiver : public zrtc::VideoSinkInterface<zrtc::VideoFrame>,
                                public ZumiVideoReceiverInterface,
                                public ZumiMediaSourceImpl<ZumiVideoSample>,
                                public std::enable_shared_from_this<ZumiWebrtcVideoReceiver> {
public:
    ZumiWebrtcVideoReceiver(zrtc::scoped_refptr<zrtc::VideoTrackInterface> track, FeedType_t feedType,
                            EVideoChannelType channelType);
    ~ZumiWebrtcVideoReceiver() override;

    // WebRTC's decoding thread.
    void OnFrame(const zrtc::VideoFrame& frame) override;

    void AddSink(ZumiMediaSinkInterface<ZumiVideoSample>* sink) override;
    void RemoveSink(ZumiMediaSinkInterface<ZumiVideoSample>* sink) override;

    ZumiVideoFormat* GetFormat() override;
    bool IsActive() override { return active_; }
    void SetActive(bool active) override;
    ZumiVideoReceiveStats GetReceiveStats() override { return {}; }
    void RequestKeyFrame() override {}
    uint32_t GetLastFrameTime() override { return lastFrameTime_; }
    EVideoChannelType GetChannelType() override { return channelType_; }

    FeedType_t GetFeedType() const { return feedType_; }
    const zrtc::scoped_refptr<zrtc::VideoTrackInterface>& Track() const { return track_; }
    // Whether the receiver is registered with its track (or about to be).
    bool AddedAsWebrtcSink() const { return m_bAddedAsWebrtcSink; }

    // Frames that may wait behind the one being converted (each keeps a decoded picture of
    // the decoder's), and the longest and shortest spacing between two deliveries of frames
    // that waited, whatever the stream's rate.
    static constexpr size_t kMaxWaitingFrames = 5;
    static constexpr std::chrono::milliseconds kMaxSpacing{100};
    static constexpr std::chrono::milliseconds kMinSpacing{10};

private:
    // Converts the oldest waiting frame and plans the next delivery.
    void DeliverNext();
    void Convert(const zrtc::VideoFrame& frame, const zrtc::I420BufferInterface* planes, int32_t colorFormat);

    zrtc::scoped_refptr<zrtc::VideoTrackInterface> track_;
    std::recursive_mutex formatLock_;
    std::atomic<bool> active_{false};
    const FeedType_t feedType_;
    ZumiVideoFormat* format_;
    std::atomic<uint32_t> lastFrameTime_{0};
    // The line of frames, the decoder's arrivals of the last second (the stream's rate) and
    // whether a delivery is running or planned.
    std::mutex lineLock_;
    std::deque<zrtc::VideoFrame> waiting_;
    std::deque<std::chrono::steady_clock::time_point> arrivals_;
    std::chrono::steady_clock::time_point lastDelivery_{};
    bool delivering_ = false;
    std::atomic<bool> m_bAddedAsWebrtcSink{false};
    // Whether the sink set is empty (0) or not (1), readable without the source lock.
    std::atomic<int> sinkCount_{0};
    const EVideoChannelType channelType_;
    // Taken around the sink set and the registration flag, as one step.
    std::mutex sinkStepLock_;
};
