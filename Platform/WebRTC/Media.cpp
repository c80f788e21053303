/*
 * Stores I420 pictures and carries video frames and audio samples from sources to sinks, with
 * tracks and streams as reference-counted handles above them. A track only forwards sink
 * registration to its source; the source then calls the sinks directly, so media does not pass
 * through the track object. Sinks are plain pointers that are not owned. Sources call them while
 * holding a non-recursive lock, so a sink must not add or remove sinks on the same source from its
 * callback.
 */
#include "Platform/WebRTC/Media.h"

#include <libyuv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace zrtc {

// ---------------------------------------------------------------------------------------
// I420Buffer

I420Buffer::I420Buffer(int width, int height, int strideY, int strideU, int strideV)
    : width_(width), height_(height), strideY_(strideY), strideU_(strideU), strideV_(strideV) {
    // Rounds up for odd heights: 5 luma rows need 3 chroma rows.
    const size_t chromaHeight = static_cast<size_t>((height + 1) / 2);
    // The casts make the products size_t rather than int. A tightly packed 1280x720 picture takes
    // 921600 + (640 + 640) * 360 = 1382400 bytes.
    const size_t bytes = static_cast<size_t>(strideY) * height + (static_cast<size_t>(strideU) + strideV) * chromaHeight;
    // The size is rounded up to a multiple of the alignment, as aligned_alloc asks: a 5x5 picture
    // needs 25 + 18 = 43 bytes and gets 64. The memory is not initialized, so write all planes
    // before reading them.
    data_ = static_cast<uint8_t*>(std::aligned_alloc(32, (bytes + 31) / 32 * 32));
}

I420Buffer::~I420Buffer() { std::free(data_); }

scoped_refptr<I420Buffer> I420Buffer::Create(int width, int height) {
    // Tightly packed rows, chroma rounded up: width 5 gives strides 5, 3 and 3.
    return Create(width, height, width, (width + 1) / 2, (width + 1) / 2);
}

scoped_refptr<I420Buffer> I420Buffer::Create(int width, int height, int strideY, int strideU, int strideV) {
    const int chromaWidth = (width + 1) / 2;
    // A stride shorter than its row would make rows overlap. The size cap also bounds the int
    // offsets in the Data methods: with tight strides, 16384 by 16384 puts the U plane at
    // 268435456, well within int.
    if (width <= 0 || height <= 0 || strideY < width || strideU < chromaWidth || strideV < chromaWidth ||
        width > 16384 || height > 16384)
        return nullptr;
    return scoped_refptr<I420Buffer>(new RefCountedObject<I420Buffer>(width, height, strideY, strideU, strideV));
}

scoped_refptr<I420Buffer> I420Buffer::Copy(const I420BufferInterface& s) {
    return Copy(s.width(), s.height(), s.DataY(), s.StrideY(), s.DataU(), s.StrideU(), s.DataV(), s.StrideV());
}

scoped_refptr<I420Buffer> I420Buffer::Copy(int width, int height, const uint8_t* dataY, int strideY,
                                           const uint8_t* dataU, int strideU, const uint8_t* dataV, int strideV) {
    // The copy is tightly packed whatever strides the source has. Create also does the size check,
    // so a bad size gives null before any plane is read.
    auto buffer = Create(width, height);
    if (!buffer) return nullptr;
    libyuv::I420Copy(dataY, strideY, dataU, strideU, dataV, strideV, buffer->MutableDataY(), buffer->StrideY(),
                     buffer->MutableDataU(), buffer->StrideU(), buffer->MutableDataV(), buffer->StrideV(), width,
                     height);
    return buffer;
}

void I420Buffer::SetBlack(I420Buffer* b) {
    // Luma 0 is darkest, and 128 is the chroma midpoint, meaning no colour; zeros in the chroma
    // planes would tint the picture green.
    libyuv::I420Rect(b->MutableDataY(), b->StrideY(), b->MutableDataU(), b->StrideU(), b->MutableDataV(),
                     b->StrideV(), 0, 0, b->width(), b->height(), 0, 128, 128);
}

void I420Buffer::ScaleFrom(const I420BufferInterface& s) {
    // The target size is this buffer's own, so create it in the wanted size first. Width and
    // height scale independently, so a different aspect ratio stretches the picture.
    libyuv::I420Scale(s.DataY(), s.StrideY(), s.DataU(), s.StrideU(), s.DataV(), s.StrideV(), s.width(), s.height(),
                      MutableDataY(), StrideY(), MutableDataU(), StrideU(), MutableDataV(), StrideV(), width(),
                      height(), libyuv::kFilterBox);
}

// ---------------------------------------------------------------------------------------
// Sources and sinks

void VideoBroadcaster::AddOrUpdateSink(VideoSinkInterface<VideoFrame>* sink, const VideoSinkWants&) {
    std::lock_guard g(lock_);
    // A sink already in the list stays there once and gets each frame once. The wants are ignored,
    // so an update has nothing to change.
    if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
}

void VideoBroadcaster::RemoveSink(VideoSinkInterface<VideoFrame>* sink) {
    std::lock_guard g(lock_);
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

void VideoBroadcaster::OnFrame(const VideoFrame& frame) {
    // Held through the whole delivery, which is what makes RemoveSink wait for a running frame. A
    // slow sink therefore holds up registration as well as the sinks after it.
    std::lock_guard g(lock_);
    for (auto* sink : sinks_) sink->OnFrame(frame);
}

bool VideoBroadcaster::frame_wanted() const {
    std::lock_guard g(lock_);
    return !sinks_.empty();
}

// Keeps size and crop as they came and ignores the time. The outputs are written even when the
// result is false, so all six pointers must be valid.
bool AdaptedVideoTrackSource::AdaptFrame(int width, int height, int64_t, int* outWidth, int* outHeight,
                                         int* cropWidth, int* cropHeight, int* cropX, int* cropY) {
    *outWidth = *cropWidth = width;
    *outHeight = *cropHeight = height;
    *cropX = *cropY = 0;
    return width > 0 && height > 0;
}

void AudioSource::AddSink(AudioTrackSinkInterface* sink) {
    std::lock_guard g(lock_);
    if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
}

void AudioSource::RemoveSink(AudioTrackSinkInterface* sink) {
    std::lock_guard g(lock_);
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

void AudioSource::Deliver(const int16_t* samples, int sampleRate, size_t channels, size_t frames) {
    // As with video, RemoveSink cannot return during a delivery, so once it has returned this
    // source no longer calls the sink.
    std::lock_guard g(lock_);
    // 16 is the width in bits of the int16_t samples and must change along with that type.
    for (auto* sink : sinks_) sink->OnData(samples, 16, sampleRate, channels, frames);
}

// ---------------------------------------------------------------------------------------
// Tracks and streams

namespace {

// Shares id and enabled flag between the two track kinds. Base must be an interface derived from
// MediaStreamTrackInterface, as the overrides below belong to it.
template <class Base>
class MediaTrackCommon : public Base {
public:
    explicit MediaTrackCommon(std::string id) : id_(std::move(id)) {}
    std::string id() const override { return id_; }
    bool enabled() const override { return enabled_; }
    bool set_enabled(bool enable) override {
        // The exchange reads and writes in one step, so of two threads setting the same new value
        // only one is told it changed. Only the flag is stored: the source keeps delivering to its
        // sinks, and code that should respect a disabled track has to ask enabled().
        const bool was = enabled_.exchange(enable);
        return was != enable;
    }
    // Does not follow the source: a track reports live even when its source has ended.
    MediaStreamTrackInterface::TrackState state() const override { return MediaStreamTrackInterface::kLive; }

private:
    std::string id_;
    std::atomic<bool> enabled_{true};
};

class MediaVideoTrack : public MediaTrackCommon<VideoTrackInterface> {
public:
    MediaVideoTrack(std::string id, scoped_refptr<VideoTrackSourceInterface> source)
        : MediaTrackCommon(std::move(id)), source_(std::move(source)) {}
    std::string kind() const override { return kVideoKind; }
    // A borrowed pointer: the track keeps the source alive, so hold the track while using it, and
    // expect null for a track made without a source.
    VideoTrackSourceInterface* GetSource() const override { return source_.get(); }
    void AddOrUpdateSink(VideoSinkInterface<VideoFrame>* sink, const VideoSinkWants& wants) override {
        // Without a source the registration is dropped silently and is not kept for later.
        if (source_) source_->AddOrUpdateSink(sink, wants);
    }
    void RemoveSink(VideoSinkInterface<VideoFrame>* sink) override {
        if (source_) source_->RemoveSink(sink);
    }

private:
    scoped_refptr<VideoTrackSourceInterface> source_;
};

class MediaAudioTrack : public MediaTrackCommon<AudioTrackInterface> {
public:
    MediaAudioTrack(std::string id, scoped_refptr<AudioSourceInterface> source)
        : MediaTrackCommon(std::move(id)), source_(std::move(source)) {}
    std::string kind() const override { return kAudioKind; }
    AudioSourceInterface* GetSource() const override { return source_.get(); }
    void AddSink(AudioTrackSinkInterface* sink) override {
        if (source_) source_->AddSink(sink);
    }
    void RemoveSink(AudioTrackSinkInterface* sink) override {
        if (source_) source_->RemoveSink(sink);
    }

private:
    scoped_refptr<AudioSourceInterface> source_;
};

// One lock guards both lists, while the id is fixed at construction and read without it. Audio and
// video are looked up separately, so a track of each kind may share an id.
class MediaStreamImpl : public MediaStreamInterface {
public:
    explicit MediaStreamImpl(std::string id) : id_(std::move(id)) {}
    std::string id() const override { return id_; }
    AudioTrackVector GetAudioTracks() override {
        std::lock_guard g(lock_);
        // Returns a copy holding its own references, so callers can walk it without the lock while
        // tracks come and go.
        return audio_;
    }
    VideoTrackVector GetVideoTracks() override {
        std::lock_guard g(lock_);
        return video_;
    }
    scoped_refptr<AudioTrackInterface> FindAudioTrack(const std::string& trackId) override { return Find(audio_, trackId); }
    scoped_refptr<VideoTrackInterface> FindVideoTrack(const std::string& trackId) override { return Find(video_, trackId); }
    bool AddTrack(scoped_refptr<AudioTrackInterface> track) override { return Add(audio_, std::move(track)); }
    bool AddTrack(scoped_refptr<VideoTrackInterface> track) override { return Add(video_, std::move(track)); }
    bool RemoveTrack(scoped_refptr<AudioTrackInterface> track) override { return Remove(audio_, track); }
    bool RemoveTrack(scoped_refptr<VideoTrackInterface> track) override { return Remove(video_, track); }

private:
    template <class V>
    typename V::value_type Find(V& tracks, const std::string& trackId) {
        std::lock_guard g(lock_);
        for (auto& t : tracks)
            if (t->id() == trackId) return t;
        return nullptr;
    }
    template <class V>
    bool Add(V& tracks, typename V::value_type track) {
        std::lock_guard g(lock_);
        // Null is refused here, which lets the loops call id() on the entries unchecked.
        if (!track) return false;
        for (auto& t : tracks)
            if (t->id() == track->id()) return false;
        tracks.push_back(std::move(track));
        return true;
    }
    template <class V>
    bool Remove(V& tracks, const typename V::value_type& track) {
        std::lock_guard g(lock_);
        // Removal goes by object, whereas Add compares ids: a different track with the same id
        // removes nothing. Add keeps out repeats, so the first match is the only one, and
        // returning at once avoids the iterator that erase invalidates.
        for (auto it = tracks.begin(); it != tracks.end(); ++it)
            if (*it == track) {
                tracks.erase(it);
                return true;
            }
        return false;
    }

    std::string id_;
    std::mutex lock_;
    AudioTrackVector audio_;
    VideoTrackVector video_;
};

}  // namespace

scoped_refptr<VideoTrackInterface> CreateVideoTrack(const std::string& id, scoped_refptr<VideoTrackSourceInterface> source) {
    return scoped_refptr<VideoTrackInterface>(new RefCountedObject<MediaVideoTrack>(id, std::move(source)));
}

scoped_refptr<AudioTrackInterface> CreateAudioTrack(const std::string& id, scoped_refptr<AudioSourceInterface> source) {
    return scoped_refptr<AudioTrackInterface>(new RefCountedObject<MediaAudioTrack>(id, std::move(source)));
}

// Starts with no tracks. Ids are not registered anywhere, so two calls with the same id give two
// separate streams.
scoped_refptr<MediaStreamInterface> CreateMediaStream(const std::string& id) {
    return scoped_refptr<MediaStreamInterface>(new RefCountedObject<MediaStreamImpl>(id));
}

}  // namespace zrtc
