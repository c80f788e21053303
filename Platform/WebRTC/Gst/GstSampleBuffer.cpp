/*
 * Passes I420 pictures between GStreamer and the frame interface without copying pixels, by having
 * each side's object keep the other's memory alive. Towards the frame interface, a sample is
 * checked, mapped for reading and handed to a reference-counted frame that unmaps it at the end.
 * Towards GStreamer, the three planes become three read-only memories in one buffer.
 */
#include "Platform/WebRTC/Gst/GstSampleBuffer.h"

#include <gst/gst.h>
#include <gst/video/video.h>

namespace zrtc::gstmedia {
namespace {

// Owns the mapping as well as a sample reference: the plane pointers lead into the mapped buffer,
// so they are valid just as long as this object lives.
class GstSampleI420Buffer : public I420BufferInterface {
public:
    // Takes a reference of the sample; the frame must be mapped already.
    GstSampleI420Buffer(GstSample* sample, const GstVideoFrame& frame) : sample_(gst_sample_ref(sample)), frame_(frame) {}

    int width() const override { return GST_VIDEO_FRAME_WIDTH(&frame_); }
    int height() const override { return GST_VIDEO_FRAME_HEIGHT(&frame_); }
    const uint8_t* DataY() const override { return Plane(0); }
    const uint8_t* DataU() const override { return Plane(1); }
    const uint8_t* DataV() const override { return Plane(2); }
    int StrideY() const override { return GST_VIDEO_FRAME_PLANE_STRIDE(&frame_, 0); }
    int StrideU() const override { return GST_VIDEO_FRAME_PLANE_STRIDE(&frame_, 1); }
    int StrideV() const override { return GST_VIDEO_FRAME_PLANE_STRIDE(&frame_, 2); }

protected:
    ~GstSampleI420Buffer() override {
        gst_video_frame_unmap(&frame_);
        gst_sample_unref(sample_);
    }

private:
    const uint8_t* Plane(int i) const { return static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame_, i)); }

    GstSample* sample_;
    GstVideoFrame frame_;
};

void GstSampleBufferReleaseFrame(gpointer frame) { static_cast<const I420BufferInterface*>(frame)->Release(); }

}  // namespace

scoped_refptr<I420BufferInterface> WrapI420Sample(GstSample* sample) {
    if (!sample) return nullptr;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!buffer || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return nullptr;
    if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420) return nullptr;
    GstVideoFrame frame;
    // The checks before this one leave nothing to undo; once the mapping succeeds, the new frame
    // object has to unmap it.
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return nullptr;
    return scoped_refptr<I420BufferInterface>(new RefCountedObject<GstSampleI420Buffer>(sample, frame));
}

GstBuffer* WrapI420Frame(const scoped_refptr<I420BufferInterface>& frame) {
    if (!frame || frame->width() <= 0 || frame->height() <= 0) return nullptr;
    // Chroma width rounds up, so an odd picture keeps its last column: w = 5 gives cw = 3.
    const int w = frame->width(), h = frame->height(), cw = (w + 1) / 2, ch = frame->ChromaHeight();
    const uint8_t* data[3] = {frame->DataY(), frame->DataU(), frame->DataV()};
    const int strides[3] = {frame->StrideY(), frame->StrideU(), frame->StrideV()};
    const int rowBytes[3] = {w, cw, cw};
    const int rows[3] = {h, ch, ch};
    for (int p = 0; p < 3; ++p)
        if (!data[p] || strides[p] < rowBytes[p]) return nullptr;
    GstBuffer* buffer = gst_buffer_new();
    gsize offsets[GST_VIDEO_MAX_PLANES] = {};
    gint planeStrides[GST_VIDEO_MAX_PLANES] = {};
    gsize at = 0;
    for (int p = 0; p < 3; ++p) {
        // The last row ends at its picture: a frame cut out of a larger one owns no more.
        const gsize size = static_cast<gsize>(strides[p]) * static_cast<gsize>(rows[p] - 1) + static_cast<gsize>(rowBytes[p]);
        // One reference per memory, since the three may be freed at different times and each gives
        // back one.
        frame->AddRef();
        gst_buffer_append_memory(buffer, gst_memory_new_wrapped(GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(data[p]),
                                                                size, 0, size, frame.get(), GstSampleBufferReleaseFrame));
        // Offsets count through the memories laid end to end. With 640 by 480 and a luma stride of
        // 704, Y takes 704 * 479 + 640 = 337856 bytes, so U starts at 337856.
        offsets[p] = at;
        planeStrides[p] = strides[p];
        at += size;
    }
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420, static_cast<guint>(w),
                                   static_cast<guint>(h), 3, offsets, planeStrides);
    return buffer;
}

}  // namespace zrtc::gstmedia
