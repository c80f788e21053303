// Streaming threads that end with their pipeline.
#pragma once

#include <gst/gst.h>

namespace zrtc {

// GStreamer's default task pool keeps a streaming thread after its task stops, idle in
// GLib's shared pool, for up to seconds: it ends when GLib decides, also while the process
// runs its exit handlers. One that ran DTLS holds OpenSSL's per-thread state, which its end
// frees, and OpenSSL's own exit handler frees it too. This pool gives each streaming task a
// thread of its own that is joined when GStreamer joins the task (when its pad stops), so a
// stopped pipeline has no streaming thread left.
GstTaskPool* GstPcStreamingPool();

// For a pipeline bus's sync handler: a stream-status message of a task being created puts
// that task on the pool above. Any other message is left alone.
void GstPcAdoptStreamingTask(GstMessage* message);

}  // namespace zrtc
