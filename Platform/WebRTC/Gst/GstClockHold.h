// Dropping the last reference to DTLS elements without racing GStreamer's clock thread.
#pragma once

#include <gst/gst.h>

#include <functional>

namespace zrtc {

// Runs `fn` on the calling thread while the system clock's thread of asynchronous waits is
// parked in a callback of ours.
//
// A DTLS connection of GStreamer 1.22 keeps a reference in each retransmit timeout it
// schedules on that clock, so once its elements have let go it dies on that thread when the
// timeout fires. Dying takes its signal handlers away; an element of it disposed on another
// thread at that moment finds its handler half gone and GLib aborts the process. With the
// clock thread parked, a connection dies before the hold or after it, never during `fn`.
// Should the clock thread not come within a few seconds (one of its callbacks stuck), `fn`
// runs anyway.
void GstPcWithClockThreadHeld(const std::function<void()>& fn);

// gst_object_unref of what may hold the last reference to DTLS elements (a pipeline, a
// transceiver), inside the hold above.
void GstPcUnrefHoldingClockThread(gpointer object);

}  // namespace zrtc
