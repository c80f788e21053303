// One statistics request of a two-track call through our layer, folded into the
// connection's digest as the transport does, beside webrtcbin's own get-stats on a call of
// the same shape built from plain GStreamer elements.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <cstring>
#include <future>
#include <thread>

#include "DataChannelLink.h"
#include "Network/WebRTC/ZumiWebRTCStats.h"

namespace {

using namespace zrtc;

// A layer call: a's audio and video tracks go to b, with the channel the client opens;
// 10 ms of tone and every third round a frame, as a call's devices would give them.
struct StatsBenchCall {
    dcbench::DcBenchLink link{nullptr, false, true};
    scoped_refptr<ZumiRTCStatsCollectorCallback> digest = make_ref_counted<ZumiRTCStatsCollectorCallback>();
    std::thread pump;
    StatsBenchCall() {
        if (!link.ok) return;
        pump = std::thread([this] {
            auto frame = I420Buffer::Create(320, 240);
            std::memset(frame->MutableDataY(), 128, static_cast<size_t>(frame->StrideY()) * 240);
            int16_t tone[480] = {};
            AudioTransport* audio = link.factory->audio_state()->audio_transport();
            auto next = std::chrono::steady_clock::now();
            for (int round = 0;; ++round) {
                uint32_t level = 0;
                audio->RecordedDataIsAvailable(tone, 480, 2, 1, 48000, 0, 0, 0, false, level);
                if (round % 3 == 0)
                    link.source->Push(frame, std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::steady_clock::now().time_since_epoch())
                                                 .count());
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
        pump.detach();  // runs to the end of the program, as the call does
    }
};

StatsBenchCall& LayerCall() {
    static StatsBenchCall* call = new StatsBenchCall();  // kept to the end: the media stack has threads
    return *call;
}

// Hands the report to the digest, then says it is done.
class StatsBenchWaiter : public RTCStatsCollectorCallback {
public:
    explicit StatsBenchWaiter(scoped_refptr<ZumiRTCStatsCollectorCallback> digest) : digest_(std::move(digest)) {}
    void OnStatsDelivered(const scoped_refptr<const RTCStatsReport>& report) override {
        digest_->OnStatsDelivered(report);
        done.set_value(report->size());
    }
    std::promise<size_t> done;

private:
    scoped_refptr<ZumiRTCStatsCollectorCallback> digest_;
};

void BM_LayerGetStatsAndDigest(benchmark::State& state) {
    auto& call = LayerCall();
    if (!call.link.ok) {
        state.SkipWithError("the layer call did not connect");
        return;
    }
    size_t objects = 0;
    for (auto _ : state) {
        scoped_refptr<RefCountedObject<StatsBenchWaiter>> waiter(new RefCountedObject<StatsBenchWaiter>(call.digest));
        auto f = waiter->done.get_future();
        call.link.a.pc->GetStats(waiter.get());
        objects = f.get();
    }
    state.counters["objects"] = static_cast<double>(objects);
}
BENCHMARK(BM_LayerGetStatsAndDigest)->UseRealTime()->MinTime(2.0);

// Two webrtcbins in one pipeline, a's VP8 and Opus streams to b, connected on loopback.
struct BareCall {
    GstElement* pipeline = nullptr;
    GstElement* a = nullptr;
    GstElement* b = nullptr;
    std::promise<void> answered;
    bool ok = false;

    static void Candidate(GstElement*, guint mline, gchar* candidate, gpointer other) {
        g_signal_emit_by_name(other, "add-ice-candidate", mline, candidate);
    }
    static void OnAnswer(GstPromise* p, gpointer self) {
        auto* call = static_cast<BareCall*>(self);
        GstWebRTCSessionDescription* answer = nullptr;
        gst_structure_get(gst_promise_get_reply(p), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
        gst_promise_unref(p);
        g_signal_emit_by_name(call->b, "set-local-description", answer, nullptr);
        g_signal_emit_by_name(call->a, "set-remote-description", answer, nullptr);
        gst_webrtc_session_description_free(answer);
        call->answered.set_value();
    }
    static void OnOffer(GstPromise* p, gpointer self) {
        auto* call = static_cast<BareCall*>(self);
        GstWebRTCSessionDescription* offer = nullptr;
        gst_structure_get(gst_promise_get_reply(p), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
        gst_promise_unref(p);
        g_signal_emit_by_name(call->a, "set-local-description", offer, nullptr);
        g_signal_emit_by_name(call->b, "set-remote-description", offer, nullptr);
        gst_webrtc_session_description_free(offer);
        g_signal_emit_by_name(call->b, "create-answer", nullptr, gst_promise_new_with_change_func(OnAnswer, call, nullptr));
    }
    static void Negotiate(GstElement*, gpointer self) {
        auto* call = static_cast<BareCall*>(self);
        g_signal_emit_by_name(call->a, "create-offer", nullptr, gst_promise_new_with_change_func(OnOffer, call, nullptr));
    }
    static void Sink(GstElement*, GstPad* pad, gpointer self) {
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
        auto* call = static_cast<BareCall*>(self);
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        gst_bin_add(GST_BIN(call->pipeline), sink);
        gst_element_sync_state_with_parent(sink);
        GstPad* in = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(pad, in);
        gst_object_unref(in);
    }
    static bool LoopbackOnly(GstElement* webrtc) {
        GObject* ice = nullptr;
        g_object_get(webrtc, "ice-agent", &ice, nullptr);
        GObject* agent = nullptr;
        if (ice) g_object_get(ice, "agent", &agent, nullptr);
        void* nice = dlopen("libnice.so.10", RTLD_NOW | RTLD_NOLOAD);
        auto add = nice ? reinterpret_cast<gboolean (*)(GObject*, void*)>(dlsym(nice, "nice_agent_add_local_address"))
                        : nullptr;
        auto parse = nice ? reinterpret_cast<gboolean (*)(void*, const char*)>(dlsym(nice, "nice_address_set_from_string"))
                          : nullptr;
        char address[128];
        std::memset(address, 0, sizeof address);
        const bool ok = agent && add && parse && parse(address, "127.0.0.1") && add(agent, address);
        if (nice) dlclose(nice);
        if (agent) g_object_unref(agent);
        if (ice) g_object_unref(ice);
        return ok;
    }

    BareCall() {
        GError* error = nullptr;
        pipeline = gst_parse_launch(
            "webrtcbin name=a bundle-policy=max-bundle webrtcbin name=b bundle-policy=max-bundle "
            "videotestsrc is-live=true ! video/x-raw,width=320,height=240 ! vp8enc deadline=1 ! rtpvp8pay ! "
            "application/x-rtp,media=video,encoding-name=VP8,payload=96 ! a. "
            "audiotestsrc is-live=true ! opusenc ! rtpopuspay ! "
            "application/x-rtp,media=audio,encoding-name=OPUS,payload=97 ! a.",
            &error);
        if (!pipeline) {
            if (error) g_error_free(error);
            return;
        }
        a = gst_bin_get_by_name(GST_BIN(pipeline), "a");
        b = gst_bin_get_by_name(GST_BIN(pipeline), "b");
        if (!LoopbackOnly(a) || !LoopbackOnly(b)) return;
        g_signal_connect(a, "on-negotiation-needed", G_CALLBACK(Negotiate), this);
        g_signal_connect(a, "on-ice-candidate", G_CALLBACK(Candidate), b);
        g_signal_connect(b, "on-ice-candidate", G_CALLBACK(Candidate), a);
        g_signal_connect(b, "pad-added", G_CALLBACK(Sink), this);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        ok = answered.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    }
};

BareCall& Bare() {
    static BareCall* call = new BareCall();
    return *call;
}

void BM_WebrtcbinGetStats(benchmark::State& state) {
    auto& call = Bare();
    if (!call.ok) {
        state.SkipWithError("the plain webrtcbin call did not connect");
        return;
    }
    size_t fields = 0;
    for (auto _ : state) {
        GstPromise* p = gst_promise_new();
        g_signal_emit_by_name(call.a, "get-stats", nullptr, p);
        if (gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED) fields = gst_structure_n_fields(gst_promise_get_reply(p));
        gst_promise_unref(p);
    }
    state.counters["objects"] = static_cast<double>(fields);
}
BENCHMARK(BM_WebrtcbinGetStats)->UseRealTime()->MinTime(2.0);

}  // namespace
