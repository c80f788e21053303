#include "Platform/WebRTC/Gst/GstDtmf.h"

#include <cctype>

#include "Platform/WebRTC/Gst/GstMedia.h"
#include "Platform/WebRTC/Logging.h"

namespace zrtc::gstmedia {

namespace {
// The bounds WebRTC gives tones: shorter ones are not heard as a digit by every gateway.
constexpr int kMinDurationMs = 40, kMaxDurationMs = 6000, kMinGapMs = 30;
// A comma in the tones waits this long, as a telephone's pause key does.
constexpr int kCommaPauseMs = 2000;
// rtpdtmfsrc's volume, in dBm0 below the maximum: a normal keypad's level.
constexpr int kVolume = 10;
}  // namespace

int GstDtmfSender::EventOf(char tone) {
    if (tone >= '0' && tone <= '9') return tone - '0';
    if (tone == '*') return 10;
    if (tone == '#') return 11;
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(tone)));
    if (upper >= 'A' && upper <= 'D') return 12 + (upper - 'A');
    return -1;
}

GstDtmfSender::~GstDtmfSender() { Detach(); }

bool GstDtmfSender::CanInsertDtmf() {
    std::lock_guard g(lock_);
    return CanInsertLocked();
}

bool GstDtmfSender::InsertDtmf(const std::string& tones, int duration, int interToneGap) {
    if (duration < kMinDurationMs || duration > kMaxDurationMs || interToneGap < kMinGapMs) return false;
    for (char c : tones)
        if (c != ',' && EventOf(c) < 0) return false;
    std::lock_guard g(lock_);
    if (!CanInsertLocked() || stopping_) return false;
    tones_ += tones;
    duration_ = duration;
    gap_ = interToneGap;
    if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
    wake_.notify_all();
    return true;
}

std::string GstDtmfSender::tones() const {
    std::lock_guard g(lock_);
    return tones_;
}

int GstDtmfSender::duration() const {
    std::lock_guard g(lock_);
    return duration_;
}

int GstDtmfSender::inter_tone_gap() const {
    std::lock_guard g(lock_);
    return gap_;
}

// The muxer answers its inputs' caps queries with the voice's clock rate only, as it would
// have every input share one, and refuses other caps: the telephone event keeps the rate the
// descriptions gave it.
GstPadProbeReturn GstDtmfSender::AnswerCaps(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<GstDtmfSender*>(data);
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    if (query && GST_QUERY_TYPE(query) == GST_QUERY_ACCEPT_CAPS) {
        GstCaps* caps = nullptr;
        gst_query_parse_accept_caps(query, &caps);
        const GstStructure* s = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
        const gchar* name = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
        gst_query_set_accept_caps_result(query, name && g_ascii_strcasecmp(name, "TELEPHONE-EVENT") == 0);
        return GST_PAD_PROBE_HANDLED;
    }
    if (!query || GST_QUERY_TYPE(query) != GST_QUERY_CAPS) return GST_PAD_PROBE_OK;
    int payload, rate;
    {
        std::lock_guard g(self->lock_);
        payload = self->payload_ >= 0 ? self->payload_ : kTelephoneEventPayload;
        rate = self->clockRate_;
    }
    GstCaps* caps = gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "encoding-name",
                                        G_TYPE_STRING, "TELEPHONE-EVENT", "payload", G_TYPE_INT, payload,
                                        "clock-rate", G_TYPE_INT, rate, nullptr);
    GstCaps* filter = nullptr;
    gst_query_parse_caps(query, &filter);
    if (filter) {
        GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    gst_query_set_caps_result(query, caps);
    gst_caps_unref(caps);
    return GST_PAD_PROBE_HANDLED;
}

void GstDtmfSender::SetSource(GstElement* source) {
    GstElement* old = nullptr;
    {
        std::lock_guard g(lock_);
        old = source_;
        source_ = source ? GST_ELEMENT(gst_object_ref(source)) : nullptr;
        if (source_) g_object_set(source_, "pt", static_cast<guint>(payload_ >= 0 ? payload_ : kTelephoneEventPayload),
                                  "ssrc", ssrc_, "clock-rate", static_cast<guint>(clockRate_), nullptr);
    }
    if (source) {
        // On the muxer's input the source is linked to; the probe holds a reference of its
        // own and lives as long as that pad.
        GstPad* out = gst_element_get_static_pad(source, "src");
        GstPad* in = out ? gst_pad_get_peer(out) : nullptr;
        if (in) {
            AddRef();
            gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, AnswerCaps, this,
                              [](gpointer data) { static_cast<GstDtmfSender*>(data)->Release(); });
            gst_object_unref(in);
        }
        if (out) gst_object_unref(out);
    }
    if (old) gst_object_unref(old);
}

void GstDtmfSender::SetNegotiated(int payload, int clockRate, uint32_t ssrc) {
    std::lock_guard g(lock_);
    payload_ = payload;
    if (clockRate > 0) clockRate_ = clockRate;
    ssrc_ = ssrc;
    if (source_ && payload_ >= 0)
        g_object_set(source_, "pt", static_cast<guint>(payload_), "ssrc", ssrc_, "clock-rate",
                     static_cast<guint>(clockRate_), nullptr);
    if (!CanInsertLocked()) tones_.clear();
}

void GstDtmfSender::SetSending(bool sending) {
    std::lock_guard g(lock_);
    sending_ = sending;
    if (!sending) tones_.clear();
}

void GstDtmfSender::Detach() {
    std::thread worker;
    {
        std::lock_guard g(lock_);
        stopping_ = true;
        tones_.clear();
        worker = std::move(worker_);
        wake_.notify_all();
    }
    if (worker.joinable()) worker.join();
    GstElement* source = nullptr;
    {
        std::lock_guard g(lock_);
        if (source_) source = GST_ELEMENT(gst_object_ref(source_));
    }
    // Held apart from the pipeline's state, it stops only when told.
    if (source) {
        gst_element_set_state(source, GST_STATE_NULL);
        gst_object_unref(source);
    }
    SetSource(nullptr);
}

bool GstDtmfSender::Rest(std::unique_lock<std::mutex>& lock, int ms) {
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
    return !stopping_;
}

bool GstDtmfSender::SendEvent(int event, bool start) {
    GstElement* source = nullptr;
    bool first = false;
    {
        std::lock_guard g(lock_);
        if (!source_) return false;
        source = GST_ELEMENT(gst_object_ref(source_));
        first = !running_;
        running_ = true;
    }
    // Its first tone starts the source (held apart from the pipeline's state until then).
    if (first) gst_element_set_state(source, GST_STATE_PLAYING);
    GstStructure* s = gst_structure_new("dtmf-event", "type", G_TYPE_INT, 1, "number", G_TYPE_INT, event, "volume",
                                        G_TYPE_INT, kVolume, "start", G_TYPE_BOOLEAN, start ? TRUE : FALSE, nullptr);
    // Into its pad, as from the element downstream: the source takes it there only.
    GstPad* out = gst_element_get_static_pad(source, "src");
    const bool sent = out && gst_pad_send_event(out, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, s));
    if (out) gst_object_unref(out);
    gst_object_unref(source);
    return sent;
}

void GstDtmfSender::Run() {
    std::unique_lock lock(lock_);
    while (!stopping_) {
        if (tones_.empty()) {
            wake_.wait(lock, [this] { return stopping_ || !tones_.empty(); });
            continue;
        }
        const char tone = tones_.front();
        tones_.erase(0, 1);
        if (tone == ',') {
            Rest(lock, kCommaPauseMs);
            continue;
        }
        const int event = EventOf(tone), duration = duration_, gap = gap_;
        lock.unlock();
        const bool started = SendEvent(event, true);
        lock.lock();
        if (!started) {
            GstState state = GST_STATE_VOID_PENDING;
            GstStateChangeReturn ret = GST_STATE_CHANGE_FAILURE;
            if (source_) ret = gst_element_get_state(source_, &state, nullptr, 0);
            Notice(0, std::string("the tone ") + tone + " could not be started (" + gst_element_state_get_name(state) +
                          ", " + gst_element_state_change_return_get_name(ret) + ")");
            continue;
        }
        // The tone lasts until its end is sent (the source's last packets give the duration).
        Rest(lock, duration);
        lock.unlock();
        SendEvent(event, false);
        lock.lock();
        Rest(lock, gap);
    }
}

}  // namespace zrtc::gstmedia
