#pragma once
// A decoded GStreamer picture seen as an I420 frame without copying it: the frame holds
// the sample (and its mapping) until the last holder lets go. And the other way, a frame
// to be encoded seen as a GStreamer buffer: the buffer holds the frame.
#include "Platform/WebRTC/Media.h"

typedef struct _GstSample GstSample;
typedef struct _GstBuffer GstBuffer;

namespace zrtc::gstmedia {

// Null unless the sample carries an I420 picture that can be mapped for reading.
scoped_refptr<I420BufferInterface> WrapI420Sample(GstSample* sample);

// A buffer over the frame's own planes, one memory each, described by a video meta; each
// memory holds a reference of the frame until it goes. Null when a plane runs upwards (a
// negative stride), which a buffer cannot describe, or the frame has no picture.
GstBuffer* WrapI420Frame(const scoped_refptr<I420BufferInterface>& frame);

}  // namespace zrtc::gstmedia
