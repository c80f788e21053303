#pragma once
// The bridge from the capture pipeline to a WebRTC video track: each sample becomes an I420
// frame in one of ten reusable buffers, handed to the track's sinks without another copy.
// For screen sharing a frame identical to the one before is marked as unchanged.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "MediaService/zumiVideoSample.h"
#include "Platform/WebRTC/Media.h"

class FrameBufferPool;

class FrameBuffer : public std::enable_shared_from_this<FrameBuffer> {
public:
    std::vector<uint8_t> data;  // only grows
    std::weak_ptr<FrameBufferPool> pool;
    bool inUse = false;
    int32_t position = 0;
    int32_t next = -1;
    // Back to the pool's free list; a buffer whose pool is gone is freed with its last owner.
    void Release();
};

class FrameBufferPool : public std::enable_shared_from_this<FrameBufferPool> {
public:
    static constexpr int kSize = 10;
    // Empty when all ten are in flight.
    std::shared_ptr<FrameBuffer> GetBuffer();
    int32_t ExhaustedCount() const;

private:
    friend class FrameBuffer;
    mutable std::mutex lock_;
    std::shared_ptr<FrameBuffer> buffers_[kSize];
    int32_t nextFree_ = 0;
    int32_t exhaustedCount_ = 0;
};

// An I420 picture over a pool buffer; a bottom-up picture is read upwards through negative
// strides. Gives the buffer back when the last frame holding it goes.
class ZumiWebrtcVideoFrameBuffer : public zrtc::I420BufferInterface {
public:
    // `keeper` holds planes that are not the pool buffer's (the pool buffer then only counts
    // the frame as in flight).
    ZumiWebrtcVideoFrameBuffer(int width, int height, std::vector<const uint8_t*> data, std::vector<int> strides,
                               std::vector<int> sizes, std::shared_ptr<FrameBuffer> buffer,
                               std::shared_ptr<const void> keeper = nullptr)
        : width_(width), height_(height), data_(std::move(data)), strides_(std::move(strides)),
          sizes_(std::move(sizes)), buffer_(std::move(buffer)), keeper_(std::move(keeper)) {}
    int width() const override { return width_; }
    int height() const override { return height_; }
    const uint8_t* DataY() const override { return data_[0]; }
    const uint8_t* DataU() const override { return data_[1]; }
    const uint8_t* DataV() const override { return data_[2]; }
    int StrideY() const override { return strides_[0]; }
    int StrideU() const override { return strides_[1]; }
    int StrideV() const override { return strides_[2]; }

protected:
    ~ZumiWebrtcVideoFrameBuffer() override {
        if (buffer_) buffer_->Release();
    }

private:
    int width_, height_;
    std::vector<const uint8_t*> data_;
    std::vector<int> strides_, sizes_;
    std::shared_ptr<FrameBuffer> buffer_;
    std::shared_ptr<const void> keeper_;
};

// Null when the sample has no video format.
zrtc::scoped_refptr<zrtc::I420BufferInterface> CreateI420Buffer(const ZumiVideoSample& sample,
                                                                  const std::shared_ptr<FrameBuffer>& buffer);
// An empty update rectangle when the two pictures are the same, nothing otherwise.
std::optional<zrtc::VideoFrame::UpdateRect> DetectUnchangedFrame(const ZumiVideoSample& previous,
                                                                  const ZumiVideoSample& sample);

class ZumiWebRTCVideoCapturer : public zrtc::AdaptedVideoTrackSource {
public:
    explicit ZumiWebRTCVideoCapturer(bool isScreencast) : m_isScreencast(isScreencast) {}
    bool is_screencast() const override { return m_isScreencast; }
    bool remote() const override { return false; }
    SourceState state() const override { return kLive; }
    std::optional<bool> needs_denoising() const { return false; }

    // One sample from the sender's thread, one call at a time.
    void PushSample(const ZumiVideoSample& sample);
    // A still screen costs the encoder nothing when its repeats are left out; one a second
    // still goes, so that a receiver that lost a frame or joined late gets the picture.
    void SetSkipUnchanged(bool skip) { m_skipUnchanged = skip; }
    static constexpr int64_t kUnchangedKeepMs = 1000;
    // Milliseconds of a steady clock; tests drive it by hand.
    std::function<int64_t()> clockMs;
    const std::shared_ptr<FrameBufferPool>& Pool() const { return m_bufferPool; }

protected:
    ~ZumiWebRTCVideoCapturer() override = default;

private:
    std::shared_ptr<FrameBufferPool> m_bufferPool = std::make_shared<FrameBufferPool>();
    std::unique_ptr<ZumiVideoSample> m_lastSample;
    std::vector<uint8_t> m_lastSampleData;
    bool m_isScreencast;
    bool m_skipUnchanged = false;
    int64_t m_lastDeliveredMs = 0;
    bool m_delivered = false;
    uint16_t m_nextFrameId = 0;
};
