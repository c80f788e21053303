#include "Platform/WebRTC/Gst/GstSampleBuffer.h"

#include <gst/gst.h>
#include <gst/video/video.h>

namespace zrtc::gstmedia {
namespace {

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

}  // namespace

scoped_refptr<I420BufferInterface> WrapI420Sample(GstSample* sample) {
    if (!sample) return nullptr;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!buffer || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return nullptr;
    if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420) return nullptr;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return nullptr;
    return scoped_refptr<I420BufferInterface>(new RefCountedObject<GstSampleI420Buffer>(sample, frame));
}

}  // namespace zrtc::gstmedia
