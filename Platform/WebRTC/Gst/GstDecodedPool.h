#pragma once
// The pool a received stream's decoder takes its pictures from. A decoder's own pool keeps
// every buffer it ever made: each frame a burst left waiting in the hand-over line to the tiles
// grew it by a picture (0.35 MB at 640x360; 31 pictures for 9 streams in one meeting), kept
// for the rest of the call though one or two are in use between bursts. This pool frees a
// returned picture while another already waits free, so it shrinks back after a burst; a
// steady stream reuses its buffers as before.
#include <gst/gst.h>

namespace zrtc::gstmedia {

// Offers the pool to the decoder upstream of `sink` (its allocation query), for every
// negotiation of the stream.
void OfferDecodedPool(GstElement* sink);

// A pool of its own (tests), whether a pool is one, and the buffers it made so far.
GstBufferPool* NewDecodedPool();
bool IsDecodedPool(GstBufferPool* pool);
unsigned DecodedPoolBuffersMade(GstBufferPool* pool);

}  // namespace zrtc::gstmedia
