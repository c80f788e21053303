#pragma once
// Media as the call code sees it: frames, tracks, sources, streams and the RTP sender,
// receiver and transceiver interfaces. No GStreamer type appears here; the peer
// connection (zumi_webrtc) backs the RTP objects.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/WebRTC/PeerConnectionError.h"
#include "Platform/WebRTC/RefCount.h"
#include "Platform/WebRTC/SessionDescription.h"

namespace zrtc {

// ---------------------------------------------------------------------------------------
// Video frames

class I420BufferInterface;

class VideoFrameBuffer : public RefCountInterface {
public:
    enum class Type { kNative, kI420 };
    virtual Type type() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // The frame as I420, converted when it is held otherwise; null when it cannot be.
    virtual scoped_refptr<I420BufferInterface> ToI420() = 0;
    virtual const I420BufferInterface* GetI420() const { return nullptr; }

protected:
    ~VideoFrameBuffer() override = default;
};

class I420BufferInterface : public VideoFrameBuffer {
public:
    Type type() const final { return Type::kI420; }
    virtual const uint8_t* DataY() const = 0;
    virtual const uint8_t* DataU() const = 0;
    virtual const uint8_t* DataV() const = 0;
    virtual int StrideY() const = 0;
    virtual int StrideU() const = 0;
    virtual int StrideV() const = 0;
    int ChromaWidth() const { return (width() + 1) / 2; }
    int ChromaHeight() const { return (height() + 1) / 2; }
    scoped_refptr<I420BufferInterface> ToI420() override { return scoped_refptr<I420BufferInterface>(this); }
    const I420BufferInterface* GetI420() const override { return this; }

protected:
    ~I420BufferInterface() override = default;
};

// A frame in memory of its own, planes 32-byte aligned.
class I420Buffer : public I420BufferInterface {
public:
    // Null for a size that is not positive.
    static scoped_refptr<I420Buffer> Create(int width, int height);
    static scoped_refptr<I420Buffer> Create(int width, int height, int strideY, int strideU, int strideV);
    static scoped_refptr<I420Buffer> Copy(const I420BufferInterface& source);
    static scoped_refptr<I420Buffer> Copy(int width, int height, const uint8_t* dataY, int strideY,
                                          const uint8_t* dataU, int strideU, const uint8_t* dataV, int strideV);
    // Black.
    static void SetBlack(I420Buffer* buffer);
    // Scales the source into this buffer's size (the whole picture, no cropping).
    void ScaleFrom(const I420BufferInterface& source);

    int width() const override { return width_; }
    int height() const override { return height_; }
    const uint8_t* DataY() const override { return data_; }
    const uint8_t* DataU() const override { return data_ + strideY_ * height_; }
    const uint8_t* DataV() const override { return DataU() + strideU_ * ChromaHeight(); }
    int StrideY() const override { return strideY_; }
    int StrideU() const override { return strideU_; }
    int StrideV() const override { return strideV_; }
    uint8_t* MutableDataY() { return data_; }
    uint8_t* MutableDataU() { return data_ + strideY_ * height_; }
    uint8_t* MutableDataV() { return MutableDataU() + strideU_ * ChromaHeight(); }

protected:
    I420Buffer(int width, int height, int strideY, int strideU, int strideV);
    ~I420Buffer() override;

private:
    template <class T>
    friend class RefCountedObject;
    int width_, height_, strideY_, strideU_, strideV_;
    uint8_t* data_;
};

enum VideoRotation { kVideoRotation_0 = 0, kVideoRotation_90 = 90, kVideoRotation_180 = 180, kVideoRotation_270 = 270 };

class VideoFrame {
public:
    VideoFrame(scoped_refptr<VideoFrameBuffer> buffer, int64_t timestampUs, VideoRotation rotation = kVideoRotation_0)
        : buffer_(std::move(buffer)), timestampUs_(timestampUs), rotation_(rotation) {}
    int width() const { return buffer_ ? buffer_->width() : 0; }
    int height() const { return buffer_ ? buffer_->height() : 0; }
    uint32_t size() const { return static_cast<uint32_t>(width()) * static_cast<uint32_t>(height()); }
    const scoped_refptr<VideoFrameBuffer>& video_frame_buffer() const { return buffer_; }
    int64_t timestamp_us() const { return timestampUs_; }
    VideoRotation rotation() const { return rotation_; }
    uint32_t timestamp() const { return rtpTimestamp_; }
    void set_timestamp(uint32_t rtpTimestamp) { rtpTimestamp_ = rtpTimestamp; }

    // The part of the picture that changed since the frame before; none means all of it, an
    // empty one that nothing did (a still screen).
    struct UpdateRect {
        int offset_x = 0, offset_y = 0, width = 0, height = 0;
        bool IsEmpty() const { return width == 0 || height == 0; }
    };
    const std::optional<UpdateRect>& update_rect() const { return updateRect_; }
    void set_update_rect(std::optional<UpdateRect> rect) { updateRect_ = rect; }
    uint16_t id() const { return id_; }
    void set_id(uint16_t id) { id_ = id; }
    int64_t ntp_time_ms() const { return ntpTimeMs_; }
    void set_ntp_time_ms(int64_t ms) { ntpTimeMs_ = ms; }

private:
    scoped_refptr<VideoFrameBuffer> buffer_;
    int64_t timestampUs_;
    VideoRotation rotation_;
    uint32_t rtpTimestamp_ = 0;
    std::optional<UpdateRect> updateRect_;
    uint16_t id_ = 0;
    int64_t ntpTimeMs_ = 0;
};

template <class FrameT>
class VideoSinkInterface {
public:
    virtual ~VideoSinkInterface() = default;
    virtual void OnFrame(const FrameT& frame) = 0;
    virtual void OnDiscardedFrame() {}
};

struct VideoSinkWants {
    bool rotation_applied = false;
    bool black_frames = false;
    int max_pixel_count = 0x7fffffff;
    std::optional<int> target_pixel_count;
    int max_framerate_fps = 0x7fffffff;
};

template <class FrameT>
class VideoSourceInterface {
public:
    virtual ~VideoSourceInterface() = default;
    virtual void AddOrUpdateSink(VideoSinkInterface<FrameT>* sink, const VideoSinkWants& wants) = 0;
    virtual void RemoveSink(VideoSinkInterface<FrameT>* sink) = 0;
};

// Hands each frame to every sink; a sink removed returns only after a delivery to it ends.
class VideoBroadcaster : public VideoSourceInterface<VideoFrame>, public VideoSinkInterface<VideoFrame> {
public:
    void AddOrUpdateSink(VideoSinkInterface<VideoFrame>* sink, const VideoSinkWants& wants) override;
    void RemoveSink(VideoSinkInterface<VideoFrame>* sink) override;
    void OnFrame(const VideoFrame& frame) override;
    bool frame_wanted() const;

private:
    mutable std::mutex lock_;
    std::vector<VideoSinkInterface<VideoFrame>*> sinks_;
};

// ---------------------------------------------------------------------------------------
// Sources and tracks

class MediaSourceInterface : public RefCountInterface {
public:
    enum SourceState { kInitializing, kLive, kEnded, kMuted };
    virtual SourceState state() const = 0;
    virtual bool remote() const = 0;

protected:
    ~MediaSourceInterface() override = default;
};

class VideoTrackSourceInterface : public MediaSourceInterface, public VideoSourceInterface<VideoFrame> {
public:
    virtual bool is_screencast() const = 0;

protected:
    ~VideoTrackSourceInterface() override = default;
};

// A source that hands its frames on to the sinks of its tracks.
class VideoTrackSource : public VideoTrackSourceInterface {
public:
    explicit VideoTrackSource(bool remote) : remote_(remote) {}
    void SetState(SourceState state) { state_ = state; }
    SourceState state() const override { return state_; }
    bool remote() const override { return remote_; }
    bool is_screencast() const override { return false; }
    void AddOrUpdateSink(VideoSinkInterface<VideoFrame>* sink, const VideoSinkWants& wants) override {
        broadcaster_.AddOrUpdateSink(sink, wants);
    }
    void RemoveSink(VideoSinkInterface<VideoFrame>* sink) override { broadcaster_.RemoveSink(sink); }

protected:
    ~VideoTrackSource() override = default;
    void OnFrame(const VideoFrame& frame) { broadcaster_.OnFrame(frame); }

private:
    std::atomic<SourceState> state_{kLive};
    bool remote_;
    VideoBroadcaster broadcaster_;
};

// A source that a capturer feeds: OnFrame hands the frame on as it is (the encoder
// chain scales what the sender's parameters ask for).
class AdaptedVideoTrackSource : public VideoTrackSource {
public:
    AdaptedVideoTrackSource() : VideoTrackSource(false) {}
    // Whether a frame of this size should be delivered, and in which size; the whole frame
    // is kept.
    bool AdaptFrame(int width, int height, int64_t timeUs, int* outWidth, int* outHeight, int* cropWidth,
                    int* cropHeight, int* cropX, int* cropY);
    using VideoTrackSource::OnFrame;

protected:
    ~AdaptedVideoTrackSource() override = default;
};

class MediaStreamTrackInterface : public RefCountInterface {
public:
    enum TrackState { kLive, kEnded };
    static constexpr const char* kAudioKind = "audio";
    static constexpr const char* kVideoKind = "video";
    virtual std::string kind() const = 0;
    virtual std::string id() const = 0;
    virtual bool enabled() const = 0;
    virtual bool set_enabled(bool enable) = 0;
    virtual TrackState state() const = 0;

protected:
    ~MediaStreamTrackInterface() override = default;
};

class VideoTrackInterface : public MediaStreamTrackInterface, public VideoSourceInterface<VideoFrame> {
public:
    virtual VideoTrackSourceInterface* GetSource() const = 0;

protected:
    ~VideoTrackInterface() override = default;
};

class AudioTrackSinkInterface {
public:
    virtual ~AudioTrackSinkInterface() = default;
    virtual void OnData(const void* audioData, int bitsPerSample, int sampleRate, size_t numberOfChannels,
                        size_t numberOfFrames) = 0;
};

class AudioSourceInterface : public MediaSourceInterface {
public:
    virtual void AddSink(AudioTrackSinkInterface* sink) = 0;
    virtual void RemoveSink(AudioTrackSinkInterface* sink) = 0;
    virtual void SetVolume(double volume) {}

protected:
    ~AudioSourceInterface() override = default;
};

class AudioTrackInterface : public MediaStreamTrackInterface {
public:
    virtual AudioSourceInterface* GetSource() const = 0;
    virtual void AddSink(AudioTrackSinkInterface* sink) = 0;
    virtual void RemoveSink(AudioTrackSinkInterface* sink) = 0;

protected:
    ~AudioTrackInterface() override = default;
};

struct AudioOptions {
    std::optional<bool> echo_cancellation, auto_gain_control, noise_suppression, highpass_filter;
};

// The local microphone: its audio comes from the audio state's transport, not from here.
// Sinks of a remote source get the decoded audio.
class AudioSource : public AudioSourceInterface {
public:
    AudioSource(bool remote, AudioOptions options = {}) : remote_(remote), options_(options) {}
    SourceState state() const override { return kLive; }
    bool remote() const override { return remote_; }
    const AudioOptions& options() const { return options_; }
    void AddSink(AudioTrackSinkInterface* sink) override;
    void RemoveSink(AudioTrackSinkInterface* sink) override;
    void SetVolume(double volume) override { volume_ = volume; }
    double volume() const { return volume_; }
    // Hands audio to the sinks (the thread that decoded it).
    void Deliver(const int16_t* samples, int sampleRate, size_t channels, size_t frames);

protected:
    ~AudioSource() override = default;

private:
    bool remote_;
    AudioOptions options_;
    std::atomic<double> volume_{1.0};
    std::mutex lock_;
    std::vector<AudioTrackSinkInterface*> sinks_;
};

scoped_refptr<VideoTrackInterface> CreateVideoTrack(const std::string& id, scoped_refptr<VideoTrackSourceInterface> source);
scoped_refptr<AudioTrackInterface> CreateAudioTrack(const std::string& id, scoped_refptr<AudioSourceInterface> source);

class MediaStreamInterface : public RefCountInterface {
public:
    using AudioTrackVector = std::vector<scoped_refptr<AudioTrackInterface>>;
    using VideoTrackVector = std::vector<scoped_refptr<VideoTrackInterface>>;
    virtual std::string id() const = 0;
    virtual AudioTrackVector GetAudioTracks() = 0;
    virtual VideoTrackVector GetVideoTracks() = 0;
    virtual scoped_refptr<AudioTrackInterface> FindAudioTrack(const std::string& trackId) = 0;
    virtual scoped_refptr<VideoTrackInterface> FindVideoTrack(const std::string& trackId) = 0;
    virtual bool AddTrack(scoped_refptr<AudioTrackInterface> track) = 0;
    virtual bool AddTrack(scoped_refptr<VideoTrackInterface> track) = 0;
    virtual bool RemoveTrack(scoped_refptr<AudioTrackInterface> track) = 0;
    virtual bool RemoveTrack(scoped_refptr<VideoTrackInterface> track) = 0;

protected:
    ~MediaStreamInterface() override = default;
};

scoped_refptr<MediaStreamInterface> CreateMediaStream(const std::string& id);

// ---------------------------------------------------------------------------------------
// RTP senders, receivers, transceivers

struct RtpEncodingParameters {
    std::optional<uint32_t> ssrc;
    double bitrate_priority = 1.0;
    std::optional<int> max_bitrate_bps;
    std::optional<int> min_bitrate_bps;
    std::optional<double> max_framerate;
    std::optional<double> scale_resolution_down_by;
    bool active = true;
    std::string rid;
    bool operator==(const RtpEncodingParameters&) const = default;
};

struct RtpParameters {
    std::string transaction_id;
    std::string mid;
    std::vector<RtpEncodingParameters> encodings;
};

struct RtpTransceiverInit {
    RtpTransceiverDirection direction = RtpTransceiverDirection::kSendRecv;
    std::vector<std::string> stream_ids;
    std::vector<RtpEncodingParameters> send_encodings;
};

// Touch tones (RFC 4733 telephone events) sent on an audio sender's stream: digits 0-9, *,
// #, A-D; a comma is a two-second pause. Tones queue behind those still playing.
class DtmfSenderInterface : public RefCountInterface {
public:
    // Whether the applied descriptions negotiated telephone events on a section that sends.
    virtual bool CanInsertDtmf() = 0;
    // Queues the tones, each lasting duration ms (40..6000) with gap ms (at least 30) before
    // the next. False, and nothing queued, for another character or a value out of range, or
    // when no tone can be sent.
    virtual bool InsertDtmf(const std::string& tones, int duration, int interToneGap) = 0;
    // The tones still to play.
    virtual std::string tones() const = 0;
    virtual int duration() const = 0;
    virtual int inter_tone_gap() const = 0;

protected:
    ~DtmfSenderInterface() override = default;
};

class RtpSenderInterface : public RefCountInterface {
public:
    virtual bool SetTrack(MediaStreamTrackInterface* track) = 0;
    virtual scoped_refptr<MediaStreamTrackInterface> track() const = 0;
    // The SSRC the sender sends on (the applied local description's once there is one).
    virtual uint32_t ssrc() const = 0;
    virtual MediaType media_type() const = 0;
    virtual std::string id() const = 0;
    virtual std::vector<std::string> stream_ids() const = 0;
    virtual void SetStreams(const std::vector<std::string>& streamIds) = 0;
    virtual RtpParameters GetParameters() const = 0;
    virtual RTCError SetParameters(const RtpParameters& parameters) = 0;
    // Audio senders have one; null for video.
    virtual scoped_refptr<DtmfSenderInterface> GetDtmfSender() const { return nullptr; }

protected:
    ~RtpSenderInterface() override = default;
};

class RtpReceiverInterface : public RefCountInterface {
public:
    virtual scoped_refptr<MediaStreamTrackInterface> track() const = 0;
    virtual std::vector<std::string> stream_ids() const = 0;
    virtual std::vector<scoped_refptr<MediaStreamInterface>> streams() const = 0;
    virtual MediaType media_type() const = 0;
    virtual std::string id() const = 0;

protected:
    ~RtpReceiverInterface() override = default;
};

class RtpTransceiverInterface : public RefCountInterface {
public:
    virtual MediaType media_type() const = 0;
    virtual std::optional<std::string> mid() const = 0;
    virtual scoped_refptr<RtpSenderInterface> sender() const = 0;
    virtual scoped_refptr<RtpReceiverInterface> receiver() const = 0;
    virtual bool stopped() const = 0;
    virtual bool stopping() const = 0;
    virtual RtpTransceiverDirection direction() const = 0;
    virtual RTCError SetDirectionWithError(RtpTransceiverDirection newDirection) = 0;
    // The direction of the applied descriptions; none before they are applied.
    virtual std::optional<RtpTransceiverDirection> current_direction() const = 0;
    // Stops sending and receiving: the section is offered inactive from now on.
    virtual RTCError StopStandard() = 0;

protected:
    ~RtpTransceiverInterface() override = default;
};

}  // namespace zrtc
