/*
 * Keeps the two map properties of rtprtxsend elements equal to a shared pair of structures, even
 * when other code sets them. Replace only stores a new pair; GstPcApplyRtxMaps then finds the
 * elements in a bin and ApplyTo writes the pair to them. A change made elsewhere only marks the
 * maps stale, and a probe on the element's sink pad writes them back before the next buffer or
 * downstream event is handled. One lock guards the stored structures, another orders payload map
 * writes against the count kept by WebrtcbinWorking.
 */
#include "Platform/WebRTC/Gst/GstRtxMaps.h"

namespace zrtc {
namespace {

// Compares the factory's name, so an instance with a custom element name still matches. The
// factory is borrowed and needs no unref.
bool IsRtxSender(GstElement* element) {
    GstElementFactory* factory = element ? gst_element_get_factory(element) : nullptr;
    return factory && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "rtprtxsend") == 0;
}

// The payload type map when nothing is to be retransmitted: one entry for a payload type no
// RTP packet carries (theirs are 0 to 127), never an empty map. An empty one makes rtprtxsend
// stop its task, which waits for the task's stream lock (on a streaming thread, holding the
// locks of the stream before it); a map that never empties only ever starts the task, which
// waits for nothing.
constexpr char kNoPayload[] = "256";

}  // namespace

// Notify handlers normally run on the thread that sets the property, so a per-thread flag hides
// our own change while a change from another thread is still noticed.
thread_local bool GstPcRtxMaps::t_setting = false;

GstPcRtxMaps::~GstPcRtxMaps() {
    if (ssrcs_) gst_structure_free(ssrcs_);
    if (payloads_) gst_structure_free(payloads_);
}

// Takes ownership of both structures. A null one means that SetSsrcs or SetPayloads leaves its
// property alone, while an empty payload map becomes the single entry 256 = 0.
void GstPcRtxMaps::Replace(GstStructure* ssrcs, GstStructure* payloads) {
    if (payloads && gst_structure_n_fields(payloads) == 0) gst_structure_set(payloads, kNoPayload, G_TYPE_UINT, 0u, nullptr);
    std::lock_guard g(lock_);
    if (ssrcs_) gst_structure_free(ssrcs_);
    if (payloads_) gst_structure_free(payloads_);
    ssrcs_ = ssrcs;
    payloads_ = payloads;
}

void GstPcRtxMaps::ApplyTo(GstElement* rtxsend, const std::shared_ptr<GstPcRtxMaps>& maps) {
    // The mark makes handlers and probe go in once per element, however often this is called. Each
    // closure owns its own shared_ptr, which keeps the maps alive until it is disconnected or the
    // element goes.
    if (!g_object_get_data(G_OBJECT(rtxsend), "zumi-rtx-maps")) {
        g_object_set_data(G_OBJECT(rtxsend), "zumi-rtx-maps", maps.get());
        for (const char* signal : {"notify::ssrc-map", "notify::payload-type-map"})
            g_signal_connect_data(
                rtxsend, signal, G_CALLBACK(OnMapSet), new std::shared_ptr<GstPcRtxMaps>(maps),
                [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<GstPcRtxMaps>*>(data); },
                G_CONNECT_DEFAULT);
        if (GstPad* sink = gst_element_get_static_pad(rtxsend, "sink")) {
            gst_pad_add_probe(sink,
                              GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                              GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                              OnPassing, new std::shared_ptr<GstPcRtxMaps>(maps),
                              [](gpointer data) { delete static_cast<std::shared_ptr<GstPcRtxMaps>*>(data); });
            gst_object_unref(sink);
        }
    }
    maps->SetSsrcs(rtxsend);
    std::lock_guard g(maps->setLock_);
    maps->SetPayloads(rtxsend);
}

// Hands out a copy the caller must free, so the property is set without holding lock_ and Replace
// may free the original meanwhile.
GstStructure* GstPcRtxMaps::Copy(GstStructure* GstPcRtxMaps::*which) {
    std::lock_guard g(lock_);
    return this->*which ? gst_structure_copy(this->*which) : nullptr;
}

void GstPcRtxMaps::WebrtcbinWorking(bool working) {
    std::lock_guard g(setLock_);
    webrtcbinWorking_ += working ? 1 : -1;
}

void GstPcRtxMaps::SetSsrcs(GstElement* rtxsend) {
    // Cleared before the copy and the write: a change by others during them marks the map stale
    // again and is handled on the next pass.
    ssrcsStale_ = false;
    if (GstStructure* s = Copy(&GstPcRtxMaps::ssrcs_)) {
        t_setting = true;
        g_object_set(rtxsend, "ssrc-map", s, nullptr);
        t_setting = false;
        gst_structure_free(s);
    }
}

void GstPcRtxMaps::SetPayloads(GstElement* rtxsend) {
    payloadsStale_ = false;
    GstStructure* p = Copy(&GstPcRtxMaps::payloads_);
    if (!p) return;
    // Only when it differs: GObject may tell of our own change once an outer telling is
    // over, which must not start another round.
    GstStructure* current = nullptr;
    g_object_get(rtxsend, "payload-type-map", &current, nullptr);
    if (!current || !gst_structure_is_equal(current, p)) {
        t_setting = true;
        g_object_set(rtxsend, "payload-type-map", p, nullptr);
        t_setting = false;
    }
    if (current) gst_structure_free(current);
    gst_structure_free(p);
}

void GstPcRtxMaps::OnMapSet(GObject*, GParamSpec*, gpointer data) {
    if (t_setting) return;
    auto& maps = *static_cast<std::shared_ptr<GstPcRtxMaps>*>(data);
    maps->ssrcsStale_ = true;
    maps->payloadsStale_ = true;
}

GstPadProbeReturn GstPcRtxMaps::OnPassing(GstPad* pad, GstPadProbeInfo*, gpointer data) {
    auto& maps = *static_cast<std::shared_ptr<GstPcRtxMaps>*>(data);
    if (!maps->ssrcsStale_.load() && !maps->payloadsStale_.load()) return GST_PAD_PROBE_OK;
    GstObject* rtxsend = gst_pad_get_parent(pad);
    if (!rtxsend) return GST_PAD_PROBE_OK;
    if (maps->ssrcsStale_.load()) maps->SetSsrcs(GST_ELEMENT(rtxsend));
    if (maps->payloadsStale_.load()) {
        // Held across both check and write, so WebrtcbinWorking(true) waits for a write under way.
        // With two overlapping calls the count goes 1, 2, 1, 0, and only at 0 is the map written;
        // until then the flag stays set and later traffic tries again.
        std::lock_guard g(maps->setLock_);
        if (maps->webrtcbinWorking_ == 0) maps->SetPayloads(GST_ELEMENT(rtxsend));
    }
    gst_object_unref(rtxsend);
    return GST_PAD_PROBE_OK;
}

void GstPcApplyRtxMaps(GstElement* element, const std::shared_ptr<GstPcRtxMaps>& maps) {
    if (IsRtxSender(element)) GstPcRtxMaps::ApplyTo(element, maps);
    if (!GST_IS_BIN(element)) return;
    // The recursive iteration yields only descendants, which is why the element itself is tested
    // first.
    GstIterator* children = gst_bin_iterate_recurse(GST_BIN(element));
    gst_iterator_foreach(
        children,
        [](const GValue* value, gpointer data) {
            GstElement* child = GST_ELEMENT(g_value_get_object(value));
            if (IsRtxSender(child))
                GstPcRtxMaps::ApplyTo(child, *static_cast<const std::shared_ptr<GstPcRtxMaps>*>(data));
        },
        const_cast<std::shared_ptr<GstPcRtxMaps>*>(&maps));
    gst_iterator_free(children);
}

// The data pointer is borrowed: the shared_ptr it points to must outlive the signal connection.
void GstPcOnRtxSenderAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
    GstPcApplyRtxMaps(element, *static_cast<std::shared_ptr<GstPcRtxMaps>*>(data));
}

}  // namespace zrtc
