#include "Platform/WebRTC/Gst/GstDecodedPool.h"

#include <gst/video/video.h>

namespace {

// Free buffers kept beyond those in use: one, so that a stream that decodes a frame while the
// last is still converted takes it back without a new allocation.
constexpr gint kKeptFree = 1;

struct ZumiDecodedPool {
    GstVideoBufferPool parent;
    gint free;  // buffers waiting in the pool's queue
    guint made;
};

struct ZumiDecodedPoolClass {
    GstVideoBufferPoolClass parent;
};

G_DEFINE_TYPE(ZumiDecodedPool, zumi_decoded_pool, GST_TYPE_VIDEO_BUFFER_POOL)

ZumiDecodedPool* Self(GstBufferPool* pool) { return reinterpret_cast<ZumiDecodedPool*>(pool); }
GstBufferPoolClass* Parent() { return GST_BUFFER_POOL_CLASS(zumi_decoded_pool_parent_class); }

GstFlowReturn AllocBuffer(GstBufferPool* pool, GstBuffer** buffer, GstBufferPoolAcquireParams* params) {
    const GstFlowReturn ret = Parent()->alloc_buffer(pool, buffer, params);
    if (ret == GST_FLOW_OK) g_atomic_int_inc(reinterpret_cast<gint*>(&Self(pool)->made));
    return ret;
}

GstFlowReturn AcquireBuffer(GstBufferPool* pool, GstBuffer** buffer, GstBufferPoolAcquireParams* params) {
    // One fewer waiting, if one did: the base class takes a waiting buffer before it makes one.
    ZumiDecodedPool* self = Self(pool);
    for (gint n = g_atomic_int_get(&self->free); n > 0; n = g_atomic_int_get(&self->free))
        if (g_atomic_int_compare_and_exchange(&self->free, n, n - 1)) break;
    return Parent()->acquire_buffer(pool, buffer, params);
}

void ReleaseBuffer(GstBufferPool* pool, GstBuffer* buffer) {
    ZumiDecodedPool* self = Self(pool);
    // The base class frees a buffer whose memory is marked as changed instead of queueing it.
    if (g_atomic_int_get(&self->free) >= kKeptFree)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_TAG_MEMORY);
    else
        g_atomic_int_inc(&self->free);
    Parent()->release_buffer(pool, buffer);
}

gboolean Stop(GstBufferPool* pool) {
    // Stopping frees every waiting buffer.
    g_atomic_int_set(&Self(pool)->free, 0);
    return Parent()->stop(pool);
}

void zumi_decoded_pool_class_init(ZumiDecodedPoolClass* klass) {
    GstBufferPoolClass* pool = GST_BUFFER_POOL_CLASS(klass);
    pool->alloc_buffer = AllocBuffer;
    pool->acquire_buffer = AcquireBuffer;
    pool->release_buffer = ReleaseBuffer;
    pool->stop = Stop;
}

void zumi_decoded_pool_init(ZumiDecodedPool* self) {
    self->free = 0;
    self->made = 0;
}

GstPadProbeReturn OnQuery(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION || gst_query_get_n_allocation_pools(query) > 0)
        return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gboolean needPool = FALSE;
    gst_query_parse_allocation(query, &caps, &needPool);
    GstVideoInfo video;
    if (!caps || !gst_video_info_from_caps(&video, caps)) return GST_PAD_PROBE_OK;
    // The decoder sets the pool's caps, size and allocator; unlimited, as its own would be.
    GstBufferPool* pool = zrtc::gstmedia::NewDecodedPool();
    gst_query_add_allocation_pool(query, pool, static_cast<guint>(video.size), 0, 0);
    gst_object_unref(pool);
    return GST_PAD_PROBE_OK;
}

}  // namespace

namespace zrtc::gstmedia {

GstBufferPool* NewDecodedPool() { return GST_BUFFER_POOL(g_object_new(zumi_decoded_pool_get_type(), nullptr)); }

bool IsDecodedPool(GstBufferPool* pool) {
    return pool && G_TYPE_CHECK_INSTANCE_TYPE(pool, zumi_decoded_pool_get_type());
}

unsigned DecodedPoolBuffersMade(GstBufferPool* pool) {
    return g_atomic_int_get(reinterpret_cast<gint*>(&Self(pool)->made));
}

void OfferDecodedPool(GstElement* sink) {
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    if (!pad) return;
    // Before the sink answers: it adds what it supports and leaves the pool in place.
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | GST_PAD_PROBE_TYPE_PUSH), OnQuery,
                      nullptr, nullptr);
    gst_object_unref(pad);
}

}  // namespace zrtc::gstmedia
