#pragma once
// A decoded GStreamer picture seen as an I420 frame without copying it: the frame holds
// the sample (and its mapping) until the last holder lets go.
#include "Platform/WebRTC/Media.h"

typedef struct _GstSample GstSample;

namespace zrtc::gstmedia {

// Null unless the sample carries an I420 picture that can be mapped for reading.
scoped_refptr<I420BufferInterface> WrapI420Sample(GstSample* sample);

}  // namespace zrtc::gstmedia
