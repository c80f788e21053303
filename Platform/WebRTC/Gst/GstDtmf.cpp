#include "Platform/WebRTC/Gst/GstDtmf.h"

#include <gst/rtp/gstrtpbuffer.h>

#include <cctype>
#include <cstring>
#include <utility>

#include "Platform/WebRTC/Gst/GstMedia.h"
#include "Platform/WebRTC/Logging.h"

namespace zrtc::gstmedia {

namespace {
// The bounds WebRTC gives tones: shorter ones are not heard as a digit by every gateway.
constexpr int kMinDurationMs = 40, kMaxDurationMs = 6000, kMinGapMs = 30;
// A comma in the tones waits this long, as a telephone's pause key does.
constexpr int kCommaPauseMs = 2000;
// The tones' volume, in dBm0 below the maximum: a normal keypad's level.
constexpr int kVolume = 10;
// How long a tone waits beyond its duration for the stream's packets before it is given up.
constexpr int kDtmfNoPacketsMs = 3000;
// The voice's usual packet length, for a tone's first packet.
constexpr int kDtmfVoiceFrameMs = 20;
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
    if (CanInsertLocked()) return true;
    // Which of the three is missing: a keypad's tone refused here is otherwise lost unexplained.
    Notice(1, std::string("no tones on this sender:") + (pad_ ? "" : " its chain is not built") +
                  (payload_ >= 0 ? "" : " no telephone event negotiated") + (sending_ ? "" : " the section does not send"));
    return false;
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

void GstDtmfSender::Attach(GstPad* out) {
    if (!out) return;
    std::lock_guard g(lock_);
    if (pad_) return;
    // A chain built again after a teardown takes tones again.
    if (!worker_.joinable()) stopping_ = false;
    pad_ = GST_PAD(gst_object_ref(out));
    // The probe holds a reference of its own and lives as long as the pad or until Detach.
    AddRef();
    probe_ = gst_pad_add_probe(out, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                               OnPacket, this, [](gpointer data) { static_cast<GstDtmfSender*>(data)->Release(); });
}

GstPadProbeReturn GstDtmfSender::OnPacket(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<GstDtmfSender*>(data);
    std::lock_guard g(self->lock_);
    if (self->phase_ == Phase::Idle) return GST_PAD_PROBE_OK;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer* voice = GST_PAD_PROBE_INFO_BUFFER(info);
        if (GstBuffer* tone = self->ReplaceLocked(pad, voice)) {
            gst_buffer_unref(voice);
            GST_PAD_PROBE_INFO_DATA(info) = tone;
        }
    } else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
        GST_PAD_PROBE_INFO_DATA(info) = list;
        for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            if (GstBuffer* tone = self->ReplaceLocked(pad, gst_buffer_list_get(list, i))) {
                gst_buffer_list_remove(list, i, 1);
                gst_buffer_list_insert(list, static_cast<gint>(i), tone);
            }
    }
    return GST_PAD_PROBE_OK;
}

GstBuffer* GstDtmfSender::ReplaceLocked(GstPad* pad, GstBuffer* voice) {
    if (phase_ == Phase::Idle || payload_ < 0) return nullptr;
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(voice, GST_MAP_READ, &rtp)) return nullptr;
    const uint32_t ts = gst_rtp_buffer_get_timestamp(&rtp);
    const guint header = gst_rtp_buffer_get_header_len(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    bool first = false;
    if (phase_ == Phase::Pending) {
        voiceRate_ = 48000;
        if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
            int rate = 0;
            if (gst_caps_get_size(caps) > 0 && gst_structure_get_int(gst_caps_get_structure(caps, 0), "clock-rate", &rate) &&
                rate > 0)
                voiceRate_ = rate;
            gst_caps_unref(caps);
        }
        startTs_ = ts;
        // The first packet's length is not known yet: the voice's usual frame.
        lastTs_ = ts - static_cast<uint32_t>(voiceRate_ / 1000 * kDtmfVoiceFrameMs);
        phase_ = Phase::Playing;
        lengthUnits_ = 0;
        spanVoice_ = 0;
        first = true;
        // Where the tone starts on the stream: a tone the far end never heard is found by its
        // sequence number there.
        GstRTPBuffer head = GST_RTP_BUFFER_INIT;
        if (gst_rtp_buffer_map(voice, GST_MAP_READ, &head)) {
            Notice(2, "tone event " + std::to_string(event_) + " starts at sequence " +
                          std::to_string(gst_rtp_buffer_get_seq(&head)) + ", timestamp " + std::to_string(ts));
            gst_rtp_buffer_unmap(&head);
        }
    }
    bool end = phase_ == Phase::Ending;
    if (phase_ == Phase::Playing) {
        // From the tone's start to the end of this packet's sound, in the event's clock, summed
        // packet by packet. A packet of another stretch of time (a jump back or far ahead)
        // counts as one frame: measured from the tone's start instead, a packet stamped before it
        // wrapped round to the field's end and cut the tone off at once with the longest duration.
        uint32_t frame = ts - lastTs_;
        if (frame == 0 || frame > static_cast<uint32_t>(voiceRate_)) frame = voiceRate_ / 1000 * kDtmfVoiceFrameMs;
        spanVoice_ += frame;
        uint64_t units = spanVoice_ * static_cast<uint64_t>(clockRate_) / static_cast<uint64_t>(voiceRate_);
        const uint64_t wanted = static_cast<uint64_t>(wantMs_) * static_cast<uint64_t>(clockRate_) / 1000;
        // A duration beyond the field's 16 bits ends the tone there.
        if (units >= 0xffff) units = 0xffff;
        // Each update tells the tone's length so far, which never shrinks: the voice's
        // timestamps follow its capture, and after a long packet a short one would otherwise
        // make the estimated end go back.
        if (units < lengthUnits_) units = lengthUnits_;
        lengthUnits_ = static_cast<uint32_t>(units);
        if (units >= wanted || units == 0xffff) {
            // This packet is the first of the three end packets.
            phase_ = Phase::Ending;
            endsLeft_ = 3;
            end = true;
        }
    }
    lastTs_ = ts;
    // The voice packet's header as it stands (SSRC, sequence number, CSRCs and header
    // extensions), then the event.
    GstMapInfo in;
    if (!gst_buffer_map(voice, &in, GST_MAP_READ)) return nullptr;
    GstBuffer* tone = gst_buffer_new_allocate(nullptr, header + 4, nullptr);
    GstMapInfo out;
    if (!tone || !gst_buffer_map(tone, &out, GST_MAP_WRITE)) {
        gst_buffer_unmap(voice, &in);
        if (tone) gst_buffer_unref(tone);
        return nullptr;
    }
    std::memcpy(out.data, in.data, header);
    gst_buffer_unmap(voice, &in);
    uint8_t* d = out.data;
    d[0] &= ~0x20;  // no padding
    d[1] = static_cast<uint8_t>((first ? 0x80 : 0) | (payload_ & 0x7f));
    d[4] = static_cast<uint8_t>(startTs_ >> 24);
    d[5] = static_cast<uint8_t>(startTs_ >> 16);
    d[6] = static_cast<uint8_t>(startTs_ >> 8);
    d[7] = static_cast<uint8_t>(startTs_);
    uint8_t* e = d + header;
    e[0] = static_cast<uint8_t>(event_);
    e[1] = static_cast<uint8_t>((end ? 0x80 : 0) | (kVolume & 0x3f));
    e[2] = static_cast<uint8_t>(lengthUnits_ >> 8);
    e[3] = static_cast<uint8_t>(lengthUnits_);
    gst_buffer_unmap(tone, &out);
    gst_buffer_copy_into(tone, voice, GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS), 0, -1);
    if (end && --endsLeft_ <= 0) {
        phase_ = Phase::Idle;
        wake_.notify_all();
    }
    return tone;
}

void GstDtmfSender::SetNegotiated(int payload, int clockRate, uint32_t ssrc) {
    std::lock_guard g(lock_);
    payload_ = payload;
    if (clockRate > 0) clockRate_ = clockRate;
    ssrc_ = ssrc;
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
        phase_ = Phase::Idle;
        worker = std::move(worker_);
        wake_.notify_all();
    }
    if (worker.joinable()) worker.join();
    GstPad* pad = nullptr;
    gulong probe = 0;
    {
        std::lock_guard g(lock_);
        pad = std::exchange(pad_, nullptr);
        probe = std::exchange(probe_, 0);
    }
    if (pad) {
        if (probe) gst_pad_remove_probe(pad, probe);
        gst_object_unref(pad);
    }
}

bool GstDtmfSender::Rest(std::unique_lock<std::mutex>& lock, int ms) {
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
    return !stopping_;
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
        event_ = EventOf(tone);
        wantMs_ = duration_;
        phase_ = Phase::Pending;
        // The voice's packets carry the tone; while none flow it waits, but not for ever.
        const auto bound = std::chrono::milliseconds(wantMs_ + kDtmfNoPacketsMs);
        if (!wake_.wait_for(lock, bound, [this] { return stopping_ || phase_ == Phase::Idle; })) {
            Notice(0, std::string("the tone ") + tone + " could not be sent: no packets on the stream");
            phase_ = Phase::Idle;
        }
        Rest(lock, gap_);
    }
}

}  // namespace zrtc::gstmedia
