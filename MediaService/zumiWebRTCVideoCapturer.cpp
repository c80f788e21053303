/*
 * Turns captured samples into I420 frames and hands them to OnFrame. PushSample takes a slot from
 * a fixed-size pool, compares a screen capture with the remembered previous one, may skip it when
 * nothing changed, and otherwise wraps or converts the pixels and stamps the frame. A slot must go
 * back through Release on the paths that deliver nothing, or the pool runs dry. The pool's lock
 * guards its free list, which links slots by index.
 */
#include "MediaService/zumiWebRTCVideoCapturer.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Tools/Debug/zumiLog.h"

// Puts the slot at the head of the free list: with head 3, releasing slot 1 gives 1 -> 3. It must
// be called once per GetBuffer, since a repeated call could link the slot in twice. When the pool
// is already gone there is no list to return to and only the flag changes.
void FrameBuffer::Release() {
    auto owner = pool.lock();
    if (!owner) {
        inUse = false;
        return;
    }
    std::lock_guard<std::mutex> g(owner->lock_);
    inUse = false;
    next = owner->nextFree_;
    owner->nextFree_ = position;
}

// Pops the head of the free list. An empty pointer means there is no free slot; the first two
// refusals are logged and later ones only counted, so a stalled consumer does not flood the log.
std::shared_ptr<FrameBuffer> FrameBufferPool::GetBuffer() {
    std::lock_guard<std::mutex> g(lock_);
    if (nextFree_ < 0) {
        if (++exhaustedCount_ < 3) zumiLog("FrameBufferPool buffer exhausted", 1);
        return {};
    }
    auto& slot = buffers_[nextFree_];
    if (!slot) {
        // Slots are created on first use. The link back to the pool is weak because the pool holds
        // its slots strongly, and a strong one would keep both alive forever. The pool itself must
        // be held by a shared_ptr for weak_from_this to work.
        slot = std::make_shared<FrameBuffer>();
        slot->position = nextFree_;
        slot->pool = weak_from_this();
    }
    std::shared_ptr<FrameBuffer> buffer = slot;
    buffer->inUse = true;
    nextFree_ = buffer->next;
    buffer->next = -1;
    // When the list runs out, a scan finds a slot never created or not in use. The buffer just
    // taken already has inUse set, so it cannot be picked again. If none is found the head stays
    // negative and the next call is refused.
    if (nextFree_ < 0)
        for (int i = 0; i < kSize; ++i)
            if (!buffers_[i] || !buffers_[i]->inUse) {
                nextFree_ = i;
                break;
            }
    return buffer;
}

int32_t FrameBufferPool::ExhaustedCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return exhaustedCount_;
}

// Returns null when the format, size, planes or buffer do not fit; the pool buffer then remains
// the caller's to release.
zrtc::scoped_refptr<zrtc::I420BufferInterface> CreateI420Buffer(const ZumiVideoSample& sample,
                                                                  const std::shared_ptr<FrameBuffer>& buffer) {
    const auto* f = dynamic_cast<const ZumiVideoFormat*>(sample.Format);
    if (!f || !buffer || f->Width <= 0 || f->Height <= 0) return nullptr;
    const int32_t w = f->Width, h = f->Height;
    // Odd sizes round chroma up, matching GeneratePlaneInfo: 5x3 gives 3x2 chroma and 15 + 2 * 6 =
    // 27 bytes in total.
    const size_t cw = static_cast<size_t>(std::ceil(w * 0.5f)), ch = static_cast<size_t>(std::ceil(h * 0.5f));
    const size_t full = static_cast<size_t>(w) * h + 2 * cw * ch;
    if (f->ColorSpace == IYUV && sample.PlanesKeeper) {
        if (sample.Planes.size() != 3 || !sample.HasPlanesOfItsFormat("CreateI420Buffer")) return nullptr;
        // Planes their producer keeps for us are taken where they are: a 720p picture copied
        // 30 times a second was a megabyte and a half written and read again each time.
        const int rows[3] = {h, static_cast<int>(ch), static_cast<int>(ch)};
        const int widths[3] = {w, static_cast<int>(cw), static_cast<int>(cw)};
        std::vector<const uint8_t*> data;
        std::vector<int> strides, sizes;
        for (size_t p = 0; p < 3; ++p) {
            const PlaneInfo& plane = sample.Planes[p];
            const int stride = plane.Stride != 0 ? plane.Stride : widths[p];
            if (stride < widths[p]) break;  // rows upwards already: gathered as below
            // A bottom-up picture is flipped without moving pixels: the pointer goes to the last
            // row and the stride turns negative. With 480 rows of stride 640 the start is 479 *
            // 640 = 306,560 bytes in.
            const uint8_t* first =
                sample.BottomUp ? plane.Data + static_cast<ptrdiff_t>(rows[p] - 1) * stride : plane.Data;
            data.push_back(first);
            strides.push_back(sample.BottomUp ? -stride : stride);
            sizes.push_back(stride * rows[p]);
        }
        // Taken only if none of the three planes broke off the loop. The keeper travels with the
        // frame buffer, so the borrowed pixels stay alive after this call.
        if (data.size() == 3)
            return zrtc::scoped_refptr<zrtc::I420BufferInterface>(new zrtc::RefCountedObject<ZumiWebrtcVideoFrameBuffer>(
                w, h, data, strides, sizes, buffer, sample.PlanesKeeper));
    }
    if (f->ColorSpace == IYUV) {
        // Copied plane by plane into one buffer, back to back, as the layout below expects.
        if (sample.Planes.size() != 3 || !sample.HasPlanesOfItsFormat("CreateI420Buffer")) return nullptr;
        if (buffer->data.size() < full) buffer->data.resize(full);
        uint8_t* out = buffer->data.data();
        const size_t rows[3] = {static_cast<size_t>(h), ch, ch};
        const size_t widths[3] = {static_cast<size_t>(w), cw, cw};
        for (size_t p = 0; p < 3; ++p) {
            const int32_t stride = sample.Planes[p].Stride != 0 ? sample.Planes[p].Stride
                                                                : static_cast<int32_t>(widths[p]);
            // Rows are copied without their padding. The signed offset lets a negative stride step
            // back through memory, so rows arrive in reading order.
            for (size_t r = 0; r < rows[p]; ++r, out += widths[p])
                std::memcpy(out, sample.Planes[p].Data + static_cast<ptrdiff_t>(r) * stride, widths[p]);
        }
    } else {
        // The I420 picture and no more: the buffer is zeroed when it grows, so any slack
        // would be resident memory of each pooled buffer.
        if (buffer->data.size() < full) buffer->data.resize(full);
        sample.ConvertToIYUV(ZumiVideoSample::GeneratePlaneInfo(buffer->data.data(), static_cast<int32_t>(full), IYUV, w, h));
    }
    auto planes = ZumiVideoSample::GeneratePlaneInfo(buffer->data.data(), static_cast<int32_t>(full), IYUV, w, h);
    planes[0].Stride = w;  // the generated luma plane leaves its stride to the layout
    std::vector<const uint8_t*> data;
    std::vector<int> strides, sizes;
    for (auto& p : planes) {
        if (sample.BottomUp) {
            // Without the luma stride set above, this would point just past the plane. For 4x4
            // luma it gives 16 - 4 = 12, the start of the last row.
            data.push_back(p.Data + p.Size - p.Stride);
            strides.push_back(-p.Stride);
        } else {
            data.push_back(p.Data);
            strides.push_back(p.Stride);
        }
        sizes.push_back(p.Size);
    }
    return zrtc::scoped_refptr<zrtc::I420BufferInterface>(
        new zrtc::RefCountedObject<ZumiWebrtcVideoFrameBuffer>(w, h, data, strides, sizes, buffer));
}

// An empty optional means changed or not comparable; an empty rectangle means no change was found.
// Grey conversion ignores the fourth byte of BGRx, so a difference there alone does not count.
std::optional<zrtc::VideoFrame::UpdateRect> DetectUnchangedFrame(const ZumiVideoSample& previous,
                                                                  const ZumiVideoSample& sample) {
    const auto* a = previous.VideoFormat();
    const auto* b = sample.VideoFormat();
    if (!a || !b || a->Width != b->Width || a->Height != b->Height || a->ColorSpace != b->ColorSpace) return {};
    if (previous.Planes.empty() || sample.Planes.empty() || !previous.HasPlanesOfItsFormat("DetectUnchangedFrame") ||
        !sample.HasPlanesOfItsFormat("DetectUnchangedFrame"))
        return {};
    // Screen captures come as BGR rows or, from the X server, as BGRx rows.
    const bool bgrx = b->ColorSpace == BGRA;
    if (!bgrx && b->ColorSpace != RGB24) return {};
    auto stride = [&](const ZumiVideoSample& s) {
        return static_cast<size_t>(s.Planes[0].Stride != 0 ? s.Planes[0].Stride
                                                            : ZumiVideoFormat::ComputeStrides(s.VideoFormat()->Width,
                                                                                              b->ColorSpace)[0]);
    };
    const int type = bgrx ? CV_8UC4 : CV_8UC3;
    const cv::Mat x(b->Height, b->Width, type, previous.Planes[0].Data, stride(previous));
    const cv::Mat y(b->Height, b->Width, type, sample.Planes[0].Data, stride(sample));
    cv::Mat diff, grey;
    cv::absdiff(x, y, diff);
    cv::cvtColor(diff, grey, bgrx ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    if (cv::countNonZero(grey) != 0) return {};
    return zrtc::VideoFrame::UpdateRect{0, 0, 0, 0};
}

// The buffer is taken first, so an exhausted pool drops the sample before any comparing or
// copying, and the remembered picture stays as it was.
void ZumiWebRTCVideoCapturer::PushSample(const ZumiVideoSample& sample) {
    const auto* f = dynamic_cast<const ZumiVideoFormat*>(sample.Format);
    if (!f) return;
    auto buffer = m_bufferPool->GetBuffer();
    if (!buffer) return;
    std::optional<zrtc::VideoFrame::UpdateRect> update;
    if (m_isScreencast && (f->ColorSpace == RGB24 || f->ColorSpace == BGRA) && sample.Planes.size() == 1 &&
        sample.Planes[0].Stride >= 0) {
        // The comparison must run before the remembered picture is overwritten below. If it
        // throws, the sample counts as changed and is sent.
        if (m_lastSample) {
            try {
                update = DetectUnchangedFrame(*m_lastSample, sample);
            } catch (const std::exception&) {
                update.reset();
            }
        } else {
            m_lastSample = std::make_unique<ZumiVideoSample>();
        }
        const int32_t size = sample.ContiguousSize();
        if (m_lastSampleData.size() < static_cast<size_t>(std::max(size, 0))) m_lastSampleData.resize(size);
        auto* last = m_lastSample->VideoFormat();
        last->Width = f->Width;
        last->Height = f->Height;
        last->ColorSpace = f->ColorSpace;
        // The remembered picture lives in a vector of this object, because the sample's memory may
        // be lent only for the call. Its source stride is restored next, as the generated one is 0
        // and the copied bytes keep the source's padding.
        m_lastSample->SetPlanes(ZumiVideoSample::GeneratePlaneInfo(m_lastSampleData.data(), size, f->ColorSpace,
                                                                   f->Width, f->Height));
        if (m_lastSample->Planes.size() == 1) m_lastSample->Planes[0].Stride = sample.Planes[0].Stride;
        if (size > 0) std::memcpy(m_lastSampleData.data(), sample.Planes[0].Data, static_cast<size_t>(size));
    }
    const int64_t nowMs = clockMs ? clockMs()
                                  : std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count();
    // Skipping does not move m_lastDeliveredMs, so an unchanged picture is still sent once
    // kUnchangedKeepMs has passed since the last delivery.
    if (m_skipUnchanged && update && update->IsEmpty() && m_delivered && nowMs - m_lastDeliveredMs < kUnchangedKeepMs) {
        buffer->Release();
        return;
    }
    auto i420 = CreateI420Buffer(sample, buffer);
    if (!i420) {
        buffer->Release();
        return;
    }
    // Recorded only once a frame buffer exists, so a failed conversion does not count as a
    // delivery.
    m_delivered = true;
    m_lastDeliveredMs = nowMs;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The steady clock's milliseconds are multiplied by 1000 to give microseconds, and this time
    // never runs backwards. The NTP field below takes wall-clock time instead, which can be
    // adjusted.
    zrtc::VideoFrame frame(i420,
                           std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                                     .time_since_epoch())
                                   .count() *
                               1000);
    frame.set_ntp_time_ms(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    frame.set_id(m_nextFrameId++);
    frame.set_update_rect(update);
    OnFrame(frame);
}
