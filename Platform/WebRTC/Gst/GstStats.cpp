/*
 * Gathers connection statistics from a webrtcbin reply or the RTP sessions' source lists, from the
 * ICE agent's selected pair, and from pad probes that count bytes as they pass. The readers fill
 * optional fields, so a figure that could not be read stays distinct from zero. Late-packet counts
 * come from jitter buffers adopted beforehand and looked up by SSRC while the session sources are
 * read. The byte counters sit in a shared block of atomics that the signal handler and the probes
 * each hold, so streaming threads can write while others read.
 */
#include "Platform/WebRTC/Gst/GstStats.h"

#include <gst/webrtc/webrtc.h>
#include <dlfcn.h>
#include <nice/agent.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace zrtc::gststats {
namespace {

// Tries a 64-bit field first and then a plain int, because a GstStructure getter fails when the
// stored type differs. The count is held between 0 and the int32 maximum, so -3 reads as 0; a
// missing field gives no value at all.
std::optional<int32_t> gstStatsLoss(const GstStructure* s) {
    gint64 lost = 0;
    if (!gst_structure_get_int64(s, "packets-lost", &lost)) {
        gint small = 0;
        if (!gst_structure_get_int(s, "packets-lost", &small)) return std::nullopt;
        lost = small;
    }
    return static_cast<int32_t>(std::clamp<gint64>(lost, 0, std::numeric_limits<int32_t>::max()));
}

std::optional<double> gstStatsDouble(const GstStructure* s, const char* field) {
    gdouble v = 0;
    if (!gst_structure_get_double(s, field, &v)) return std::nullopt;
    return v;
}

Endpoint gstStatsEndpoint(const GstStructure* s) {
    Endpoint e;
    if (const gchar* a = gst_structure_get_string(s, "address")) e.address = a;
    if (const gchar* p = gst_structure_get_string(s, "protocol")) e.protocol = p;
    guint port = 0;
    if (gst_structure_get_uint(s, "port", &port)) e.port = static_cast<int32_t>(port);
    return e;
}

// Runs on the thread that pushes the data, hence the atomic add. A list is summed buffer by
// buffer; returning OK lets the data go on and keeps the probe in place.
GstPadProbeReturn gstStatsCount(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* counter = static_cast<std::atomic<uint64_t>*>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        counter->fetch_add(gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info)));
    } else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            counter->fetch_add(gst_buffer_get_size(gst_buffer_list_get(list, i)));
    }
    return GST_PAD_PROBE_OK;
}

// Notes the time of a packet that came in, and whether it was RTP or RTCP: their first byte
// is 128 to 191, DTLS's (which carries SCTP) 20 to 63.
void gstStatsHeard(GstPadProbeInfo* info, WireBytes::Counters& counters) {
    GstBuffer* buffer = nullptr;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
        buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST)
        if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info); gst_buffer_list_length(list) > 0)
            buffer = gst_buffer_list_get(list, 0);
    // Any arrival moves the first time, but only a fitting first byte moves the second: 128 does,
    // 22 (a DTLS handshake) does not. A list is judged by its first buffer alone, and an empty
    // buffer has no byte to judge.
    const int64_t now = g_get_monotonic_time();
    counters.lastReceivedUs.store(now);
    guint8 first = 0;
    if (buffer && gst_buffer_extract(buffer, 0, &first, 1) == 1 && first >= 128 && first <= 191)
        counters.lastMediaUs.store(now);
}

}  // namespace

Facts ReadFacts(const GstStructure* reply) {
    Facts facts;
    if (!reply) return facts;
    // Two passes are needed: a candidate pair names its candidates by id, and those may stand
    // later in the reply than the pair. The structure pointers in both containers belong to
    // `reply`; the facts returned hold copies.
    std::map<std::string, const GstStructure*> byId;
    std::vector<const GstStructure*> all;
    const gint n = gst_structure_n_fields(reply);
    for (gint i = 0; i < n; ++i) {
        const GValue* v = gst_structure_get_value(reply, gst_structure_nth_field_name(reply, i));
        if (!v || !GST_VALUE_HOLDS_STRUCTURE(v)) continue;
        const GstStructure* s = gst_value_get_structure(v);
        all.push_back(s);
        if (const gchar* id = gst_structure_get_string(s, "id")) byId[id] = s;
    }
    for (const GstStructure* s : all) {
        GstWebRTCStatsType type{};
        if (!gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr)) continue;
        guint ssrc = 0;
        const bool hasSsrc = gst_structure_get_uint(s, "ssrc", &ssrc);
        if (type == GST_WEBRTC_STATS_INBOUND_RTP && hasSsrc) {
            InboundFacts& f = facts.inbound[ssrc];
            // webrtcbin's own "packets-lost" is what its jitter buffer gave up on, late
            // arrivals included: on a path that only delays packets it counted dozens lost.
            // The RTP session's count beside it is the receiver report's: what never came.
            const GstStructure* source = nullptr;
            if (const GValue* v = gst_structure_get_value(s, "gst-rtpsource-stats"); v && GST_VALUE_HOLDS_STRUCTURE(v))
                source = gst_value_get_structure(v);
            f.packetsLost = source ? gstStatsLoss(source) : std::nullopt;
            // webrtcbin's own count stands in only where the nested source gave no figure.
            if (!f.packetsLost) f.packetsLost = gstStatsLoss(s);
            guint64 late = 0;
            if (gst_structure_get_uint64(s, "packets-discarded", &late)) f.packetsDiscarded = late;
            f.jitter = gstStatsDouble(s, "jitter");
            if (f.jitter && *f.jitter < 0) f.jitter = 0.0;
        } else if (type == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP && hasSsrc) {
            RemoteInboundFacts& f = facts.remoteInbound[ssrc];
            f.packetsLost = gstStatsLoss(s);
            f.fractionLost = gstStatsDouble(s, "fraction-lost");
            f.roundTripTime = gstStatsDouble(s, "round-trip-time");
        } else if (type == GST_WEBRTC_STATS_CANDIDATE_PAIR) {
            // The pair's ids name the right candidates even where the candidates' own type
            // labels are swapped.
            const gchar* local = gst_structure_get_string(s, "local-candidate-id");
            const gchar* remote = gst_structure_get_string(s, "remote-candidate-id");
            // An id that is absent or names nothing becomes end(), and the pair is then left
            // alone. A later pair that resolves replaces an earlier one.
            auto l = local ? byId.find(local) : byId.end();
            auto r = remote ? byId.find(remote) : byId.end();
            if (l != byId.end() && r != byId.end())
                facts.selectedPair = std::make_pair(gstStatsEndpoint(l->second), gstStatsEndpoint(r->second));
        }
    }
    return facts;
}

JitterBuffers::~JitterBuffers() {
    // GLib keeps track of where a weak reference lives, so each is cleared before its memory goes.
    for (auto& e : entries_) g_weak_ref_clear(&e->buffer);
}

void JitterBuffers::Adopt(GstElement* jitterbuffer, guint ssrc) {
    // Each entry has its own allocation because a GWeakRef must stay at one address once
    // initialised, while the vector moves its elements as it grows or erases.
    auto e = std::make_unique<Entry>();
    e->ssrc = ssrc;
    g_weak_ref_init(&e->buffer, jitterbuffer);
    std::lock_guard g(lock_);
    // Buffers of streams that ended go when the next one comes, so the list stays as long
    // as the streams received.
    for (auto it = entries_.begin(); it != entries_.end();) {
        // g_weak_ref_get hands back a strong reference, or null once the object is gone, so a live
        // one has to be let go again.
        auto* alive = static_cast<GObject*>(g_weak_ref_get(&(*it)->buffer));
        if (alive) {
            g_object_unref(alive);
            ++it;
        } else {
            g_weak_ref_clear(&(*it)->buffer);
            it = entries_.erase(it);
        }
    }
    entries_.push_back(std::move(e));
}

std::optional<uint64_t> JitterBuffers::Late(guint ssrc) {
    GObject* buffer = nullptr;
    {
        // The lock covers just the search; the strong reference found there keeps the buffer alive
        // while its property is read afterwards. An entry whose buffer is gone yields null, and
        // the search moves on to an older one.
        std::lock_guard g(lock_);
        // The newest buffer of the SSRC: the RTP bin makes another when a stream comes back.
        for (auto it = entries_.rbegin(); it != entries_.rend() && !buffer; ++it)
            if ((*it)->ssrc == ssrc) buffer = static_cast<GObject*>(g_weak_ref_get(&(*it)->buffer));
    }
    if (!buffer) return std::nullopt;
    std::optional<uint64_t> late;
    GstStructure* stats = nullptr;
    g_object_get(buffer, "stats", &stats, nullptr);
    guint64 n = 0;
    if (stats && gst_structure_get_uint64(stats, "num-late", &n)) late = n;
    if (stats) gst_structure_free(stats);
    g_object_unref(buffer);
    return late;
}

// Null sessions are skipped, and a null `late` leaves the discarded counts empty. One source can
// fill two entries: the stream it sends us, under its own SSRC, and its report on a stream of
// ours, under the SSRC that report names.
Facts ReadSessionFacts(const std::vector<const GstStructure*>& sessionStats, JitterBuffers* late) {
    Facts facts;
    for (const GstStructure* session : sessionStats) {
        const GValue* list = session ? gst_structure_get_value(session, "source-stats") : nullptr;
        if (!list || !G_VALUE_HOLDS_BOXED(list)) continue;
        // The RTP session still hands its sources out as a GValueArray.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        const auto* sources = static_cast<const GValueArray*>(g_value_get_boxed(list));
        const guint count = sources ? sources->n_values : 0;
        const GValue* values = sources ? sources->values : nullptr;
        G_GNUC_END_IGNORE_DEPRECATIONS
        for (guint i = 0; i < count; ++i) {
            const GValue* v = &values[i];
            if (!GST_VALUE_HOLDS_STRUCTURE(v)) continue;
            const GstStructure* source = gst_value_get_structure(v);
            guint ssrc = 0;
            gboolean internal = FALSE, haveRb = FALSE;
            if (!source || !gst_structure_get_uint(source, "ssrc", &ssrc)) continue;
            gst_structure_get_boolean(source, "internal", &internal);
            if (internal) continue;  // ours: what we send is counted by the layer itself
            // A stream received: the session's loss is the receiver report's (what never came).
            InboundFacts& in = facts.inbound[ssrc];
            in.packetsLost = gstStatsLoss(source);
            // Jitter is in RTP clock ticks here, so dividing by the clock rate gives seconds: 900
            // ticks at 90000 Hz are 0.01. A rate of zero or below leaves it empty.
            guint jitter = 0;
            gint clockRate = 0;
            if (gst_structure_get_uint(source, "jitter", &jitter) && gst_structure_get_int(source, "clock-rate", &clockRate) &&
                clockRate > 0)
                in.jitter = static_cast<double>(jitter) / clockRate;
            if (late) in.packetsDiscarded = late->Late(ssrc);
            // The far end's report on one of ours, carried by its source.
            guint about = 0;
            gst_structure_get_boolean(source, "have-rb", &haveRb);
            // Without a report block there is nothing more to read; the inbound facts are already
            // stored by now.
            if (!haveRb || !gst_structure_get_uint(source, "rb-ssrc", &about)) continue;
            RemoteInboundFacts& out = facts.remoteInbound[about];
            gint lost = 0;
            if (gst_structure_get_int(source, "rb-packetslost", &lost)) out.packetsLost = std::max(lost, 0);
            guint fraction = 0, rtt = 0;
            // The fraction is in 256ths: 64 reads as 0.25.
            if (gst_structure_get_uint(source, "rb-fractionlost", &fraction)) out.fractionLost = fraction / 256.0;
            // 16.16 fixed point seconds.
            if (gst_structure_get_uint(source, "rb-round-trip", &rtt)) out.roundTripTime = rtt / 65536.0;
        }
    }
    return facts;
}

// Works down from webrtcbin's ICE object to the NiceAgent inside it, then asks libnice through
// functions looked up at run time. All seven must be found before one is called; otherwise the
// result is empty.
std::optional<std::pair<Endpoint, Endpoint>> SelectedPairFromIce(GstElement* webrtc) {
    if (!webrtc) return std::nullopt;
    GObject* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice) return std::nullopt;
    NiceAgent* agent = nullptr;
    // Asking for a property the class lacks would log a warning, so its presence is tested first.
    // The agent comes with a reference of its own, which is why `ice` can be let go before the
    // agent is used.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
    g_object_unref(ice);
    if (!agent) return std::nullopt;
    // libnice as webrtcbin loaded it (we do not link it ourselves).
    void* nice = dlopen("libnice.so.10", RTLD_NOW | RTLD_NOLOAD);
    using Selected = gboolean (*)(NiceAgent*, guint, guint, NiceCandidate**, NiceCandidate**);
    using ToString = void (*)(const NiceAddress*, gchar*);
    using Port = guint (*)(const NiceAddress*);
    using Candidates = GSList* (*)(NiceAgent*, guint, guint);
    using Equal = gboolean (*)(const NiceAddress*, const NiceAddress*);
    using Free = void (*)(NiceCandidate*);
    auto symbol = [nice](const char* name) { return nice ? dlsym(nice, name) : nullptr; };
    auto selected = reinterpret_cast<Selected>(symbol("nice_agent_get_selected_pair"));
    auto toString = reinterpret_cast<ToString>(symbol("nice_address_to_string"));
    auto port = reinterpret_cast<Port>(symbol("nice_address_get_port"));
    auto locals = reinterpret_cast<Candidates>(symbol("nice_agent_get_local_candidates"));
    auto remotes = reinterpret_cast<Candidates>(symbol("nice_agent_get_remote_candidates"));
    auto equal = reinterpret_cast<Equal>(symbol("nice_address_equal"));
    auto release = reinterpret_cast<Free>(symbol("nice_candidate_free"));
    std::optional<std::pair<Endpoint, Endpoint>> out;
    auto endpoint = [&](const NiceCandidate* c) {
        Endpoint e;
        gchar text[NICE_ADDRESS_STRING_LEN] = {};
        toString(&c->addr, text);
        e.address = text;
        e.port = static_cast<int32_t>(port(&c->addr));
        e.protocol = c->transport == NICE_CANDIDATE_TRANSPORT_UDP ? "udp" : "tcp";
        // Indexed by the candidate type, whose values run from 0: host, server reflexive, peer
        // reflexive, relayed. A value outside that range leaves `type` empty.
        static const char* const kTypes[] = {"host", "srflx", "prflx", "relay"};
        if (c->type >= NICE_CANDIDATE_TYPE_HOST && c->type <= NICE_CANDIDATE_TYPE_RELAYED) e.type = kTypes[c->type];
        return e;
    };
    // The selected pair is the agent's own two candidates, which it goes on changing under its
    // lock once the call returns (a peer-reflexive one takes the type its signalled twin
    // brings): their fields are read from the copies the agent makes under that lock, found by
    // address (which no candidate changes).
    auto copyOf = [&](Candidates list, guint stream, const NiceCandidate* original) {
        std::optional<Endpoint> found;
        GSList* copies = list(agent, stream, 1);
        // The walk goes on after a match, because each copy has to be freed; g_slist_free then
        // frees only the links.
        for (GSList* item = copies; item; item = item->next) {
            auto* copy = static_cast<NiceCandidate*>(item->data);
            if (!found && equal(&copy->addr, &original->addr)) found = endpoint(copy);
            release(copy);
        }
        g_slist_free(copies);
        return found;
    };
    if (selected && toString && port && locals && remotes && equal && release) {
        // Bundled, one stream carries everything; its id is small and not published.
        for (guint stream = 1; stream <= 16 && !out; ++stream) {
            // These two pointers remain the agent's and are not freed here. A stream id without a
            // selected pair is passed over, and the first stream with both ends found in the
            // copied lists ends the loop.
            NiceCandidate *local = nullptr, *remote = nullptr;
            if (!selected(agent, stream, 1, &local, &remote) || !local || !remote) continue;
            auto l = copyOf(locals, stream, local);
            auto r = copyOf(remotes, stream, remote);
            if (l && r) out = std::make_pair(*l, *r);
        }
    }
    // Balances the dlopen, which counts as a use of the library even with RTLD_NOLOAD.
    if (nice) dlclose(nice);
    g_object_unref(agent);
    return out;
}

namespace {

// Judges an element by its factory, since instance names can differ. What enters nicesink's sink
// pad is sent, what leaves nicesrc's src pad was received, and other elements get no probe.
void gstStatsCountElement(GstElement* e, const std::shared_ptr<WireBytes::Counters>& counters) {
    GstElementFactory* f = gst_element_get_factory(e);
    const std::string name = f ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)) : "";
    const bool sink = name == "nicesink";
    if (!sink && name != "nicesrc") return;
    GstPad* pad = gst_element_get_static_pad(e, sink ? "sink" : "src");
    if (!pad) return;
    // The probe holds the counters for as long as it lives.
    auto* hold = new std::shared_ptr<WireBytes::Counters>(counters);
    // The unary plus turns each lambda into a plain function pointer, giving both arms of the
    // conditional one type. The last argument deletes `hold` when the probe goes, so the counters
    // stay valid even if packets still flow after the WireBytes object is gone.
    gst_pad_add_probe(
        pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        sink ? +[](GstPad* p, GstPadProbeInfo* i, gpointer d) {
            return gstStatsCount(p, i, &(*static_cast<std::shared_ptr<WireBytes::Counters>*>(d))->sent);
        }
             : +[](GstPad* p, GstPadProbeInfo* i, gpointer d) {
                   auto& counters = **static_cast<std::shared_ptr<WireBytes::Counters>*>(d);
                   gstStatsHeard(i, counters);
                   return gstStatsCount(p, i, &counters.received);
               },
        hold, [](gpointer d) { delete static_cast<std::shared_ptr<WireBytes::Counters>*>(d); });
    gst_object_unref(pad);
}

void gstStatsElementAdded(GstBin*, GstBin*, GstElement* e, gpointer data) {
    gstStatsCountElement(e, *static_cast<std::shared_ptr<WireBytes::Counters>*>(data));
}

}  // namespace

// The handler gets a shared pointer of its own, freed with its closure, so it does not depend on
// this object's life. Elements present before the call are not seen. A second call would put a
// second probe on each pad, and 1200 bytes sent would read as 2400.
void WireBytes::Watch(GstElement* webrtc) {
    if (!webrtc) return;
    g_signal_connect_data(webrtc, "deep-element-added", G_CALLBACK(gstStatsElementAdded),
                          new std::shared_ptr<Counters>(counters_),
                          [](gpointer d, GClosure*) { delete static_cast<std::shared_ptr<Counters>*>(d); },
                          static_cast<GConnectFlags>(0));
}

}  // namespace zrtc::gststats
