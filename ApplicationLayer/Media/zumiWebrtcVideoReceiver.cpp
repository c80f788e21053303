/*
 * Takes decoded frames from a WebRTC track and hands them to the sinks as samples, paced and one
 * at a time. OnFrame queues a frame and starts a delivery if none is pending; DeliverNext converts
 * the oldest frame, then schedules itself until the line is empty. lineLock_ guards the line, its
 * timing and delivering_, while sinkStepLock_ guards changes to the sink set. AddSink and
 * RemoveSink post the track registration to a sequential queue.
 */
#include "ApplicationLayer/Media/zumiWebrtcVideoReceiver.h"

#include <algorithm>
#include <optional>

#include "MediaService/zumiVideoSample.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"

ZumiWebrtcVideoReceiver::ZumiWebrtcVideoReceiver(zrtc::scoped_refptr<zrtc::VideoTrackInterface> track,
                                                 FeedType_t feedType, EVideoChannelType channelType)
    : track_(std::move(track)), feedType_(feedType), format_(new ZumiVideoFormat()), channelType_(channelType) {}

// The last sink must have been removed before destruction; format_ is owned here through a raw
// pointer.
ZumiWebrtcVideoReceiver::~ZumiWebrtcVideoReceiver() {
    ZUMI_ASSERT(!m_bAddedAsWebrtcSink);
    delete format_;
    track_ = nullptr;
}

void ZumiWebrtcVideoReceiver::OnFrame(const zrtc::VideoFrame& frame) {
    // Not the source lock: a delivery holds it while its sinks run, and the decoder's
    // thread must never wait for a sink.
    if (sinkCount_ == 0) return;
    lastFrameTime_ = zplat::MonotonicMs32();
    const auto& buffer = frame.video_frame_buffer();
    // Only I420 buffers go on, because Convert reads three separate planes; another type asserts
    // and the frame is dropped.
    if (!buffer || buffer->type() != zrtc::VideoFrameBuffer::Type::kI420) {
        ZUMI_ASSERT_MSG(false, "frameBuffer->type() == webrtc::VideoFrameBuffer::Type::kI420 || frameBuffer->type() == "
                               "webrtc::VideoFrameBuffer::Type::kI444");
        return;
    }
    if (!buffer->GetI420()) return;
    // Fails once the last owner is gone. Otherwise the task's copy keeps the receiver alive until
    // the delivery has run.
    std::shared_ptr<ZumiWebrtcVideoReceiver> self = weak_from_this().lock();
    if (!self) return;
    const auto now = zplat::SteadyNow();
    {
        std::lock_guard<std::mutex> g(lineLock_);
        // At least two arrivals are kept, however old, so a spacing can be worked out after a
        // pause: two frames 3 s apart give 3 s, which DeliverNext cuts to 100 ms.
        arrivals_.push_back(now);
        while (arrivals_.size() > 2 && now - arrivals_.front() > std::chrono::seconds(1)) arrivals_.pop_front();
        // The copy keeps the frame's buffer, and with it the planes, alive while it waits.
        waiting_.push_back(frame);
        while (waiting_.size() > kMaxWaitingFrames) waiting_.pop_front();
        // A running or planned delivery will find this frame. The flag is cleared only under this
        // lock with the line empty, so no frame is left behind without a delivery.
        if (delivering_) return;
        delivering_ = true;
    }
    zmt::dispatch::global_queue(1)->submit([self] { self->DeliverNext(); });
}

void ZumiWebrtcVideoReceiver::DeliverNext() {
    std::optional<zrtc::VideoFrame> frame;
    {
        std::lock_guard<std::mutex> g(lineLock_);
        if (waiting_.empty()) {
            delivering_ = false;
            return;
        }
        frame.emplace(std::move(waiting_.front()));
        waiting_.pop_front();
        // Taken before the conversion, so the time spent in the sinks counts towards the spacing
        // and is not added to it.
        lastDelivery_ = zplat::SteadyNow();
    }
    // Checked again because the last sink may have left while the frame waited; the line still
    // drains.
    if (sinkCount_ != 0) Convert(*frame, frame->video_frame_buffer()->GetI420(), IYUV);
    // Gives the decoder's buffer back now rather than at the end of the function.
    frame.reset();
    std::chrono::steady_clock::time_point due;
    {
        std::lock_guard<std::mutex> g(lineLock_);
        if (waiting_.empty()) {
            delivering_ = false;
            return;
        }
        // The next frame follows sooner than the stream's mean spacing over its last second,
        // the sooner the more wait: a line drained only at the rate frames come stays full,
        // and the next burst then pushed its oldest out. Never sooner than kMinSpacing, which
        // the window paints between two frames.
        std::chrono::steady_clock::duration spacing{0};
        // Mean interval: n arrivals enclose n - 1 gaps. With a single arrival the spacing stays 0
        // and the next frame is due at once.
        if (arrivals_.size() > 1)
            spacing = (arrivals_.back() - arrivals_.front()) / static_cast<int64_t>(arrivals_.size() - 1);
        spacing = std::min<std::chrono::steady_clock::duration>(spacing, kMaxSpacing);
        // A stream faster than the minimum is not slowed down: at a mean of 5 ms the floor is 5
        // ms, not 10.
        const std::chrono::steady_clock::duration floor = std::min<std::chrono::steady_clock::duration>(spacing, kMinSpacing);
        // At a mean of 33 ms, two waiting frames give 33 / 3 = 11 ms; four would give 6.6 ms,
        // which is raised to 10.
        spacing = std::max(floor, spacing / static_cast<int64_t>(waiting_.size() + 1));
        due = lastDelivery_ + spacing;
    }
    std::shared_ptr<ZumiWebrtcVideoReceiver> self = shared_from_this();
    // A new task instead of a loop gives the queue's thread back between frames. delivering_ stays
    // true meanwhile, so OnFrame starts no second chain.
    if (due <= zplat::SteadyNow())
        zmt::dispatch::global_queue(1)->submit([self] { self->DeliverNext(); });
    else
        zmt::dispatch::global_queue(1)->make_scheduler_mouth(due).submit([self] { self->DeliverNext(); });
}

void ZumiWebrtcVideoReceiver::Convert(const zrtc::VideoFrame& frame, const zrtc::I420BufferInterface* planes,
                                      int32_t colorFormat) {
    const int width = frame.width();
    const int height = frame.height();
    const int chromaRows = planes->ChromaHeight();
    ZumiVideoSample sample;
    ZumiVideoFormat* format = sample.VideoFormat();
    format->Width = width;
    format->Height = height;
    format->ColorSpace = colorFormat;
    sample.BottomUp = false;
    sample.Timestamp = static_cast<uint32_t>(frame.timestamp_us() / 1000);
    // Plane sizes come from strides, as rows may be padded: 640x360 with strides 640 and 320 gives
    // 230400 bytes of luma and 57600 for each chroma plane. The casts only satisfy the parameter
    // types.
    sample.SetData({const_cast<uint8_t*>(planes->DataY()), const_cast<uint8_t*>(planes->DataU()),
                    const_cast<uint8_t*>(planes->DataV())},
                   {planes->StrideY() * height, planes->StrideU() * chromaRows, planes->StrideV() * chromaRows},
                   {planes->StrideY(), planes->StrideU(), planes->StrideV()});
    {
        // Released before the sinks run, so a slow sink does not hold up GetFormat on another
        // thread.
        std::lock_guard<std::recursive_mutex> g(formatLock_);
        if (format_->Width != width || format_->Height != height || format_->ColorSpace != colorFormat) {
            format_->Width = width;
            format_->Height = height;
            format_->ColorSpace = colorFormat;
        }
    }
    DeliverSample(sample);
}

// The receiver must already be owned by a shared_ptr, because the posted task needs to share that
// ownership.
void ZumiWebrtcVideoReceiver::AddSink(ZumiMediaSinkInterface<ZumiVideoSample>* sink) {
    std::shared_ptr<ZumiWebrtcVideoReceiver> self = weak_from_this().lock();
    ZUMI_ASSERT(self);
    if (!self) return;
    {
        std::lock_guard<std::mutex> g(sinkStepLock_);
        ZumiMediaSourceImpl<ZumiVideoSample>::AddSink(sink);
        sinkCount_ = HasSinks() ? 1 : 0;
        m_bAddedAsWebrtcSink = true;
    }
    // WebRTC is never called under our locks: its delivery thread may be waiting for them.
    zmt::dispatch::global_sequential_queue()->submit([self] {
        if (!self->track_) return;
        zumiLog((ZumiFormat("ZumiWebrtcVideoReceiver::AddOrUpdateSink: %1%") % self->track_->id()).str(), 2);
        // The track gets a raw pointer. Repeating the call for a further sink only updates the
        // existing registration.
        self->track_->AddOrUpdateSink(self.get(), zrtc::VideoSinkWants());
    });
}

void ZumiWebrtcVideoReceiver::RemoveSink(ZumiMediaSinkInterface<ZumiVideoSample>* sink) {
    std::shared_ptr<ZumiWebrtcVideoReceiver> self = weak_from_this().lock();
    bool unregister = false;
    {
        std::lock_guard<std::mutex> g(sinkStepLock_);
        ZumiMediaSourceImpl<ZumiVideoSample>::RemoveSink(sink);
        sinkCount_ = HasSinks() ? 1 : 0;
        // Only the removal that empties the set unregisters, and clearing the flag keeps a
        // repeated call from posting a second time.
        if (sinkCount_ == 0 && m_bAddedAsWebrtcSink) {
            m_bAddedAsWebrtcSink = false;
            unregister = static_cast<bool>(track_);
        }
    }
    if (!unregister || !self) return;
    // The captured pointer keeps the receiver alive until the track has let go of it.
    zmt::dispatch::global_sequential_queue()->submit([self] {
        zumiLog((ZumiFormat("ZumiWebrtcVideoReceiver::RemoveSink: %1%") % self->track_->id()).str(), 2);
        self->track_->RemoveSink(self.get());
    });
}

// Hands out a clone, since Convert may change format_ at any time; null while no positive width is
// known.
ZumiVideoFormat* ZumiWebrtcVideoReceiver::GetFormat() {
    std::lock_guard<std::recursive_mutex> g(formatLock_);
    return format_->Width > 0 ? format_->Clone() : nullptr;
}

void ZumiWebrtcVideoReceiver::SetActive(bool active) {
    active_ = active;
    if (!track_)
        zumiLog("zumiWebrtcVideoReceiver::SetActive(): No VideoTrack!  Can't get decoder without it!  Bailing...", 0);
}
