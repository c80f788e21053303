#include "Platform/WebRTC/Gst/GstMedia.h"
#include "Platform/WebRTC/Gst/GstClockHold.h"
#include "Platform/WebRTC/Gst/GstDecodedPool.h"
#include "Platform/WebRTC/Gst/GstSampleBuffer.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>
#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>

#include "Platform/WebRTC/Logging.h"
#include "Platform/WebRTC/PeerConnection.h"

namespace zrtc::gstmedia {

namespace {

GstElement* GstMediaMake(const char* factory, GstElement* bin, std::vector<GstElement*>& made) {
    GstElement* e = gst_element_factory_make(factory, nullptr);
    if (!e) {
        Notice(0, std::string("media element missing: ") + factory);
        return nullptr;
    }
    gst_bin_add(GST_BIN(bin), e);
    made.push_back(e);
    return e;
}

uint32_t GstMediaRandomSsrc() {
    static std::mutex lock;
    static std::mt19937 engine{std::random_device{}()};
    std::lock_guard g(lock);
    std::uniform_int_distribution<uint32_t> d(1, 0xfffffffe);
    return d(engine);
}

std::string GstMediaRandomId() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string id;
    uint32_t r = GstMediaRandomSsrc();
    uint32_t s = GstMediaRandomSsrc();
    for (int i = 0; i < 12; ++i) {
        id += kChars[(i < 6 ? r : s) % 62];
        (i < 6 ? r : s) /= 62;
    }
    return id;
}

}  // namespace

void SetVp8SendSettings(GstElement* encoder) {
    // Real time at a fixed speed: with a positive cpu-used libvpx picks its own speed so that
    // encoding fills most of each frame's interval, and a 720p30 camera took half as much
    // CPU again as at this speed, the one WebRTC's own VP8 encoder runs at on desktops.
    g_object_set(encoder, "deadline", static_cast<gint64>(1), "cpu-used", -6, "lag-in-frames", 0,
                 "keyframe-max-dist", 60, nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder), "end-usage", "cbr");
}

GstWebRTCRTPTransceiverDirection ToGstDirection(RtpTransceiverDirection d) {
    switch (d) {
        case RtpTransceiverDirection::kSendRecv: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
        case RtpTransceiverDirection::kSendOnly: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
        case RtpTransceiverDirection::kRecvOnly: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY;
        default: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
    }
}

namespace {

RtpTransceiverDirection GstMediaDirectionBack(GstWebRTCRTPTransceiverDirection d) {
    switch (d) {
        case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV: return RtpTransceiverDirection::kSendRecv;
        case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY: return RtpTransceiverDirection::kSendOnly;
        case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY: return RtpTransceiverDirection::kRecvOnly;
        default: return RtpTransceiverDirection::kInactive;
    }
}

// Reads the SSRC of each RTP packet in a buffer or list and counts it.
template <class F>
void GstMediaEachRtp(GstPadProbeInfo* info, F&& count) {
    auto one = [&](GstBuffer* buffer) {
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
        count(gst_rtp_buffer_get_ssrc(&rtp), gst_rtp_buffer_get_payload_len(&rtp), gst_rtp_buffer_get_marker(&rtp) != FALSE);
        gst_rtp_buffer_unmap(&rtp);
    };
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        one(GST_PAD_PROBE_INFO_BUFFER(info));
    } else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i) one(gst_buffer_list_get(list, i));
    }
}

}  // namespace

namespace {

// The audio codecs Debian's GStreamer encodes, in order of preference. Opus is built into
// the chain from the start; the others replace its encoder and payloader once negotiated.
struct GstMediaAudioCodec {
    const char* name;
    int payload;  // offered payload type
    const char* caps;
    const char* send;  // raw 48 kHz mono in, RTP out
    const char* depayloader;
    const char* decoder;  // null: the depayloader gives raw audio
    bool decodesToSink;   // the decoder gives the sink's 48 kHz mono itself
};

constexpr GstMediaAudioCodec kGstMediaAudioCodecs[] = {
    // RFC 7587: Opus is "opus/48000/2" in SDP, whatever is sent; the two channels are the rtpmap's.
    {"OPUS", kOpusPayload, "encoding-name=OPUS,clock-rate=48000,encoding-params=(string)2", nullptr, "rtpopusdepay",
     "opusdec", true},
    {"PCMU", 0, "encoding-name=PCMU,clock-rate=8000",
     "audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=8000,channels=1 ! mulawenc ! rtppcmupay name=pay",
     "rtppcmudepay", "mulawdec", false},
    {"PCMA", 8, "encoding-name=PCMA,clock-rate=8000",
     "audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=8000,channels=1 ! alawenc ! rtppcmapay name=pay",
     "rtppcmadepay", "alawdec", false},
    {"L16", 112, "encoding-name=L16,clock-rate=48000,encoding-params=(string)1,channels=(int)1",
     "audioconvert ! audio/x-raw,format=S16BE,layout=interleaved,rate=48000,channels=1 ! rtpL16pay name=pay",
     "rtpL16depay", nullptr, false},
};

// Opus for speech as WebRTC's own voice engine sets it on desktops: the voice mode, 20 ms
// frames and complexity 9. The top complexity costs about a tenth more encoding time for no
// audible difference at call bit rates.
constexpr int kGstMediaOpusFrameMs = 20;
void GstMediaSetOpusVoice(GstElement* encoder, int expectedLossPercent = kOpusLossStartPercent) {
    gst_util_set_object_arg(G_OBJECT(encoder), "audio-type", "voice");
    gst_util_set_object_arg(G_OBJECT(encoder), "frame-size", std::to_string(kGstMediaOpusFrameMs).c_str());
    g_object_set(encoder, "complexity", 9, nullptr);
    // The packets' stamps count the samples encoded, so each is one frame after the one
    // before: the capture is stamped as it is pushed (its thread's scheduling shows in those
    // stamps), and a receiver places what it plays, and a tone its events, by the RTP clock.
    // A real gap in the capture (over the encoder's tolerance) still shows as one.
    g_object_set(encoder, "perfect-timestamp", TRUE, nullptr);
    // Each packet also carries a coarser copy of the one before it (in-band FEC), which the
    // other side's decoder rebuilds a lost packet from: a path that drops a packet in thirty
    // then loses no voice. The encoder adds the copy only when told to expect loss, and sizes
    // it by the loss it expects (OpusExpectedLossPercent).
    g_object_set(encoder, "inband-fec", TRUE, "packet-loss-percentage", expectedLossPercent, nullptr);
}

// A lost packet is rebuilt from the copy the next one carries (Opus's in-band FEC, which
// every WebRTC sender adds once its receivers report loss), or else concealed: the jitter
// buffer tells the decoder of each packet it gave up on, and without concealment the decoder
// handed on nothing for it, so the speaker played silence where the voice went on. The
// decoder holds one packet back to find the copy: 20 ms more of delay.
void GstMediaSetOpusReceive(GstElement* decoder) {
    GObjectClass* type = G_OBJECT_GET_CLASS(decoder);
    if (g_object_class_find_property(type, "plc")) g_object_set(decoder, "plc", TRUE, nullptr);
    if (g_object_class_find_property(type, "use-inband-fec")) g_object_set(decoder, "use-inband-fec", TRUE, nullptr);
}

// webrtcbin's event that asks its network sink to mark a sending pad's packets: dropped.
static GstPadProbeReturn DropMarkingEvent(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CUSTOM_DOWNSTREAM_STICKY) return GST_PAD_PROBE_OK;
    const GstStructure* s = gst_event_get_structure(event);
    return s && gst_structure_has_name(s, "GstWebRtcBinUpdateTos") ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

const GstMediaAudioCodec* GstMediaFindAudioCodec(const std::string& name) {
    for (const auto& c : kGstMediaAudioCodecs)
        if (g_ascii_strcasecmp(c.name, name.c_str()) == 0) return &c;
    return nullptr;
}

std::mutex g_gstMediaSimulationLock;
std::optional<double> g_gstMediaSimulatedLoss;
std::optional<double> g_gstMediaSimulatedKbps;
// Read for every received packet: a plain atomic, in parts per million.
std::atomic<uint32_t> g_gstMediaWireLossPpm{0};

}  // namespace

void SetOpusSendSettings(GstElement* encoder) { GstMediaSetOpusVoice(encoder); }

int OpusExpectedLossPercent(int current, unsigned fractionLost) {
    // The report's share in whole percent, rounded up: one packet lost in the 50 a second of
    // voice reads 2 %, not 1 %.
    const int reported = static_cast<int>((std::min(fractionLost, 255u) * 100 + 255) / 256);
    const int from = std::clamp(current, kOpusLossMinPercent, kOpusLossMaxPercent);
    const int next = reported >= from ? reported : from - (from - reported + 1) / 2;
    return std::clamp(next, kOpusLossMinPercent, kOpusLossMaxPercent);
}

void SetReceiveNetworkSimulationImpl(std::optional<double> loss, std::optional<double> kbps) {
    std::lock_guard g(g_gstMediaSimulationLock);
    g_gstMediaSimulatedLoss = loss;
    g_gstMediaSimulatedKbps = kbps;
}

double ReceiveWireLoss() { return g_gstMediaWireLossPpm.load(std::memory_order_relaxed) / 1e6; }

std::string CodecCaps(MediaType type, const std::string& codec, int payload, uint32_t ssrc) {
    std::string caps;
    if (type == MEDIA_TYPE_AUDIO) {
        const GstMediaAudioCodec* c = GstMediaFindAudioCodec(codec);
        if (!c) c = &kGstMediaAudioCodecs[0];
        caps = std::string("application/x-rtp,media=audio,") + c->caps + ",payload=";
    } else {
        caps = std::string("application/x-rtp,media=video,encoding-name=") +
               (g_ascii_strcasecmp(codec.c_str(), "VP9") == 0 ? "VP9" : "VP8") + ",clock-rate=90000,payload=";
    }
    caps += std::to_string(payload);
    if (ssrc) caps += ",ssrc=(uint)" + std::to_string(ssrc);
    return caps;
}

std::string PreferredCodecCaps(MediaType type, uint32_t ssrc) {
    if (type != MEDIA_TYPE_AUDIO) {
        if (!ssrc) return VideoCodecPrefs(kVp8Payload);
        return CodecCaps(type, "VP8", kVp8Payload, ssrc) + "; " + CodecCaps(type, "VP9", kVp9Payload, ssrc);
    }
    std::string caps;
    for (const auto& c : kGstMediaAudioCodecs) {
        if (!caps.empty()) caps += "; ";
        caps += CodecCaps(type, c.name, c.payload, ssrc);
    }
    // Touch tones, at the rate every gateway takes (the conference bridges offer only it).
    caps += "; application/x-rtp,media=audio,encoding-name=TELEPHONE-EVENT,clock-rate=8000,payload=" +
            std::to_string(kTelephoneEventPayload);
    if (ssrc) caps += ",ssrc=(uint)" + std::to_string(ssrc);
    return caps;
}

std::string VideoCodecPrefs(int vp8Payload, int vp9Payload, bool vp9First) {
    const std::string vp8 = CodecCaps(MEDIA_TYPE_VIDEO, "VP8", vp8Payload, 0);
    if (vp9Payload < 0 || vp9Payload == vp8Payload) return vp8;
    const std::string vp9 = CodecCaps(MEDIA_TYPE_VIDEO, "VP9", vp9Payload, 0);
    return vp9First ? vp9 + "; " + vp8 : vp8 + "; " + vp9;
}

bool IsOurCodec(MediaType type, const std::string& codec) {
    if (type == MEDIA_TYPE_AUDIO) return GstMediaFindAudioCodec(codec) != nullptr;
    return g_ascii_strcasecmp(codec.c_str(), "VP8") == 0 || g_ascii_strcasecmp(codec.c_str(), "VP9") == 0;
}

namespace {

// The encoder and payloader of a video codec.
const char* GstMediaVideoEncoder(const std::string& codec) {
    return g_ascii_strcasecmp(codec.c_str(), "VP9") == 0 ? "vp9enc" : "vp8enc";
}
const char* GstMediaVideoPayloader(const std::string& codec) {
    return g_ascii_strcasecmp(codec.c_str(), "VP9") == 0 ? "rtpvp9pay" : "rtpvp8pay";
}

// The codec preferences of a sending video transceiver whose chain sends `codec` under
// `payload`: the other video codec stays offered, so that a description can move the chain
// to it.
std::string GstMediaSendingVideoPrefs(const std::string& codec, int payload) {
    if (g_ascii_strcasecmp(codec.c_str(), "VP9") == 0)
        return payload == kVp8Payload ? CodecCaps(MEDIA_TYPE_VIDEO, "VP9", payload, 0)
                                      : CodecCaps(MEDIA_TYPE_VIDEO, "VP8", kVp8Payload, 0) + "; " +
                                            CodecCaps(MEDIA_TYPE_VIDEO, "VP9", payload, 0);
    return VideoCodecPrefs(payload);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Transceiver

GstRtpTransceiver::GstRtpTransceiver(TransceiverHost* host, GstWebRTCRTPTransceiver* transceiver, MediaType type,
                                     std::vector<std::string> streamIds)
    : host_(host),
      transceiver_(GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(transceiver))),
      names_(host ? host->SectionNames() : nullptr),
      type_(type) {
    sender_ = scoped_refptr<GstRtpSender>(new GstRtpSender(this, type, std::move(streamIds), {}));
    receiver_ = scoped_refptr<GstRtpReceiver>(new GstRtpReceiver(type, host ? host->Audio() : nullptr));
}

GstRtpTransceiver::GstRtpTransceiver(TransceiverHost* host, GstWebRTCRTPTransceiver* transceiver, MediaType type,
                                     scoped_refptr<GstRtpSender> sender)
    : host_(host),
      transceiver_(GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(transceiver))),
      names_(host ? host->SectionNames() : nullptr),
      type_(type) {
    sender_ = std::move(sender);
    {
        std::lock_guard g(sender_->lock_);
        sender_->owner_ = this;
    }
    receiver_ = scoped_refptr<GstRtpReceiver>(new GstRtpReceiver(type, host ? host->Audio() : nullptr));
}

scoped_refptr<GstRtpTransceiver> GstRtpTransceiver::CreateSending(TransceiverHost* host, MediaType type,
                                                                  scoped_refptr<MediaStreamTrackInterface> track,
                                                                  const RtpTransceiverInit& init) {
    scoped_refptr<GstRtpSender> sender(new GstRtpSender(nullptr, type, init.stream_ids, init.send_encodings));
    GstWebRTCRTPTransceiver* made = sender->BuildChain(host, nullptr);
    if (!made) return nullptr;
    // No SSRC here: webrtcbin takes it from the chain's caps, which follow the applied
    // description (a stale one here would intersect to nothing).
    // A video chain that took the number of the pad's transceiver offers its codec under it:
    // webrtcbin refuses an offer whose pad caps and preferences disagree.
    int payload = kVp8Payload;
    std::string codec;
    {
        std::lock_guard g(sender->lock_);
        payload = sender->payload_;
        codec = sender->codec_;
    }
    GstCaps* caps = gst_caps_from_string(
        (type == MEDIA_TYPE_VIDEO ? GstMediaSendingVideoPrefs(codec, payload) : PreferredCodecCaps(type)).c_str());
    g_object_set(made, "codec-preferences", caps, "direction", ToGstDirection(init.direction), nullptr);
    gst_caps_unref(caps);
    scoped_refptr<GstRtpTransceiver> t(new GstRtpTransceiver(host, made, type, sender));
    {
        std::lock_guard g(sender->lock_);
        sender->track_ = track;
    }
    sender->ConnectTrack(track.get());
    t->UpdateGate();
    return t;
}

GstRtpTransceiver::~GstRtpTransceiver() {
    {
        std::lock_guard g(sender_->lock_);
        sender_->owner_ = nullptr;
    }
    // Its transport stream keeps the DTLS elements alive once webrtcbin has gone.
    GstPcUnrefHoldingClockThread(transceiver_);
}

void GstRtpTransceiver::AddRef() const { count_.fetch_add(1); }
RefCountReleaseStatus GstRtpTransceiver::Release() const {
    if (count_.fetch_sub(1) == 1) {
        delete this;
        return RefCountReleaseStatus::kDroppedLastRef;
    }
    return RefCountReleaseStatus::kOtherRefsRemained;
}

std::optional<std::string> GstRtpTransceiver::mid() const {
    std::optional<std::string> out;
    const auto read = [&] {
        gchar* mid = nullptr;
        g_object_get(transceiver_, "mid", &mid, nullptr);
        if (mid && *mid) out = mid;
        g_free(mid);
    };
    if (!names_) {
        read();
        return out;
    }
    std::lock_guard g(midLock_);
    if (names_->ReadOutsideRewrites(read)) lastMid_ = out;
    return lastMid_;
}

int GstRtpTransceiver::mline() const {
    guint m = G_MAXUINT;
    g_object_get(transceiver_, "mlineindex", &m, nullptr);
    return m == G_MAXUINT ? -1 : static_cast<int>(m);
}

scoped_refptr<RtpSenderInterface> GstRtpTransceiver::sender() const { return sender_; }
scoped_refptr<RtpReceiverInterface> GstRtpTransceiver::receiver() const { return receiver_; }

bool GstRtpTransceiver::stopped() const {
    std::lock_guard g(lock_);
    return stopped_;
}

RtpTransceiverDirection GstRtpTransceiver::direction() const {
    {
        std::lock_guard g(lock_);
        if (stopped_) return RtpTransceiverDirection::kStopped;
        if (asked_) return *asked_;
    }
    return OfferedDirection();
}

RtpTransceiverDirection GstRtpTransceiver::OfferedDirection() const {
    if (stopped()) return RtpTransceiverDirection::kInactive;
    GstWebRTCRTPTransceiverDirection d = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
    g_object_get(transceiver_, "direction", &d, nullptr);
    return GstMediaDirectionBack(d);
}

RTCError GstRtpTransceiver::SetDirectionWithError(RtpTransceiverDirection newDirection) {
    TransceiverHost* host = nullptr;
    {
        std::lock_guard g(lock_);
        if (stopped_) return RTCError(RTCErrorType::INVALID_STATE, "the transceiver is stopped");
        if (newDirection == RtpTransceiverDirection::kStopped)
            return RTCError(RTCErrorType::INVALID_PARAMETER, "stopping is done with StopStandard");
        host = host_;
    }
    if (direction() == newDirection) return RTCError::OK();
    bool negotiated = false;
    {
        std::lock_guard g(lock_);
        negotiated = current_.has_value();
        asked_ = newDirection;
    }
    if (!negotiated) g_object_set(transceiver_, "direction", ToGstDirection(newDirection), nullptr);
    UpdateGate();
    if (host) host->TransceiverChanged();
    return RTCError::OK();
}

std::optional<RtpTransceiverDirection> GstRtpTransceiver::current_direction() const {
    std::lock_guard g(lock_);
    if (stopped_) return RtpTransceiverDirection::kStopped;
    return current_;
}

void GstRtpTransceiver::SetCurrentDirection(std::optional<RtpTransceiverDirection> direction) {
    std::lock_guard g(lock_);
    current_ = direction;
}

RTCError GstRtpTransceiver::StopStandard() {
    TransceiverHost* host = nullptr;
    {
        std::lock_guard g(lock_);
        if (stopped_) return RTCError::OK();
        stopped_ = true;
        host = host_;
    }
    // webrtcbin cannot remove a section: it is offered inactive from now on, and nothing
    // is sent on it.
    g_object_set(transceiver_, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE, nullptr);
    UpdateGate();
    if (host) host->TransceiverChanged();
    return RTCError::OK();
}

void GstRtpTransceiver::UpdateGate() {
    const RtpTransceiverDirection d = direction();
    sender_->SetSending(RtpTransceiverDirectionHasSend(d));
}

bool GstRtpTransceiver::AttachSendChain() {
    TransceiverHost* host = nullptr;
    {
        std::lock_guard g(lock_);
        host = host_;
        if (!host || stopped_) return false;
        // webrtcbin 1.22 cannot turn a section negotiated without sending to sending: a
        // track put there would never go out, so the sender refuses it.
        if (current_ && !RtpTransceiverDirectionHasSend(*current_)) {
            NoticeOnce(1, "send-on-receive-only", "a section negotiated without sending cannot take a track here");
            return false;
        }
    }
    if (sender_->HasChain()) return true;
    const int m = mline();
    if (m < 0) {
        // A transceiver made without a track has no pad, and a new pad of 1.22 would get a
        // transceiver of its own.
        Notice(1, "a track is put on an unnegotiated transceiver only when it is created with it");
        return false;
    }
    // webrtcbin gives a section's pad only to a transceiver that sends; the direction is
    // restored at once (the pad waits for the next exchange anyway).
    GstWebRTCRTPTransceiverDirection before = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
    g_object_get(transceiver_, "direction", &before, nullptr);
    const bool sends = before == GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV ||
                       before == GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
    if (!sends)
        g_object_set(transceiver_, "direction",
                     before == GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV
                                                                             : GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                     nullptr);
    // A section negotiated before its track came carries the number the other side gave the
    // codec (a video bridge numbers VP8 100, not our 96): the chain's caps take it, or they
    // meet the section's and intersect to nothing, and the pad does not link.
    if (GstCaps* prefs = nullptr; (g_object_get(transceiver_, "codec-preferences", &prefs, nullptr), prefs)) {
        std::lock_guard g(sender_->lock_);
        for (guint i = 0; i < gst_caps_get_size(prefs); ++i) {
            const GstStructure* st = gst_caps_get_structure(prefs, i);
            const char* codec = gst_structure_get_string(st, "encoding-name");
            int pt = -1;
            if (codec && g_ascii_strcasecmp(codec, sender_->codec_.c_str()) == 0 && gst_structure_get_int(st, "payload", &pt) &&
                pt >= 0 && pt < 128) {
                sender_->payload_ = pt;
                break;
            }
        }
        gst_caps_unref(prefs);
    }
    const std::string name = "sink_" + std::to_string(m);
    GstWebRTCRTPTransceiver* got = sender_->BuildChain(host, name.c_str(), transceiver_);
    if (!sends) g_object_set(transceiver_, "direction", before, nullptr);
    if (got) {
        // From now on webrtcbin takes the SSRC from the chain's caps, which follow the applied
        // description; one left in the preferences would meet them and intersect to nothing
        // once a description moves the stream. A video chain offers its codec under the number
        // it took from the pad, as a chain made with its transceiver does: preferences under
        // our own number made every later offer fail ("caps negotiation on pad failed against
        // codec preferences"), and a camera put on a conference's section was never announced.
        int payload = kVp8Payload;
        std::string codec;
        {
            std::lock_guard g(sender_->lock_);
            payload = sender_->payload_;
            codec = sender_->codec_;
        }
        GstCaps* caps = gst_caps_from_string(
            (type_ == MEDIA_TYPE_VIDEO ? GstMediaSendingVideoPrefs(codec, payload) : PreferredCodecCaps(type_)).c_str());
        g_object_set(transceiver_, "codec-preferences", caps, nullptr);
        gst_caps_unref(caps);
    }
    if (got && got != transceiver_) Notice(0, "the media stack put a sender on another section");
    UpdateGate();
    return got != nullptr;
}

void GstRtpTransceiver::DescribeSenderWithoutTrack() {
    GstCaps* caps = gst_caps_from_string(PreferredCodecCaps(type_, sender_->ssrc()).c_str());
    g_object_set(transceiver_, "codec-preferences", caps, nullptr);
    gst_caps_unref(caps);
}

void GstRtpTransceiver::LinkReceive(GstPad* pad) {
    GstElement* pipeline = nullptr;
    {
        std::lock_guard g(lock_);
        if (!host_) return;
        pipeline = host_->Pipeline();
    }
    receiver_->Link(pipeline, pad);
}

void GstRtpTransceiver::Detach() {
    {
        std::lock_guard g(lock_);
        host_ = nullptr;
    }
    sender_->Teardown();
    receiver_->Teardown();
}

// ---------------------------------------------------------------------------------------
// Sender

GstRtpSender::GstRtpSender(GstRtpTransceiver* owner, MediaType type, std::vector<std::string> streamIds,
                           std::vector<RtpEncodingParameters> encodings)
    : owner_(owner),
      type_(type),
      id_(GstMediaRandomId()),
      streamIds_(std::move(streamIds)),
      encodings_(std::move(encodings)),
      ssrc_(GstMediaRandomSsrc()),
      payload_(type == MEDIA_TYPE_AUDIO ? kOpusPayload : kVp8Payload),
      codec_(type == MEDIA_TYPE_AUDIO ? "OPUS" : "VP8") {
    if (encodings_.empty()) encodings_.emplace_back();
    if (type == MEDIA_TYPE_AUDIO) dtmf_ = make_ref_counted<GstDtmfSender>();
    stats_.ssrc = ssrc_;
}

GstRtpSender::~GstRtpSender() { Teardown(); }

void GstRtpSender::AddRef() const { count_.fetch_add(1); }
RefCountReleaseStatus GstRtpSender::Release() const {
    if (count_.fetch_sub(1) == 1) {
        delete this;
        return RefCountReleaseStatus::kDroppedLastRef;
    }
    return RefCountReleaseStatus::kOtherRefsRemained;
}

bool GstRtpSender::SetTrack(MediaStreamTrackInterface* track) {
    if (track && track->kind() != (type_ == MEDIA_TYPE_AUDIO ? MediaStreamTrackInterface::kAudioKind
                                                            : MediaStreamTrackInterface::kVideoKind))
        return false;
    GstRtpTransceiver* owner = nullptr;
    {
        std::lock_guard g(lock_);
        owner = owner_;
        if (owner && owner->stopped()) return false;
    }
    DisconnectTrack();
    {
        std::lock_guard g(lock_);
        track_ = track;
    }
    if (!track) return true;
    if (!HasChain() && (!owner || !owner->AttachSendChain())) {
        std::lock_guard g(lock_);
        track_ = nullptr;
        return false;
    }
    ConnectTrack(track);
    return true;
}

void GstRtpSender::ConnectTrack(MediaStreamTrackInterface* track) {
    if (type_ == MEDIA_TYPE_VIDEO) {
        static_cast<VideoTrackInterface*>(track)->AddOrUpdateSink(this, VideoSinkWants());
    } else {
        AudioState* audio = nullptr;
        {
            std::lock_guard g(lock_);
            audio = audio_;
        }
        if (audio) audio->AddSendingStream(this);
    }
}

void GstRtpSender::DisconnectTrack() {
    scoped_refptr<MediaStreamTrackInterface> track;
    AudioState* audio = nullptr;
    {
        std::lock_guard g(lock_);
        track = track_;
        audio = audio_;
    }
    if (!track) return;
    if (type_ == MEDIA_TYPE_VIDEO)
        static_cast<VideoTrackInterface*>(track.get())->RemoveSink(this);
    else if (audio)
        audio->RemoveSendingStream(this);
}

scoped_refptr<MediaStreamTrackInterface> GstRtpSender::track() const {
    std::lock_guard g(lock_);
    return track_;
}

uint32_t GstRtpSender::ssrc() const {
    std::lock_guard g(lock_);
    return ssrc_;
}

std::vector<std::string> GstRtpSender::stream_ids() const {
    std::lock_guard g(lock_);
    return streamIds_;
}

void GstRtpSender::SetStreams(const std::vector<std::string>& streamIds) {
    {
        std::lock_guard g(lock_);
        if (streamIds_ == streamIds) return;
        streamIds_ = streamIds;
    }
    if (TransceiverHost* host = OwnerHost()) host->TransceiverChanged();
}

TransceiverHost* GstRtpSender::OwnerHost() const {
    GstRtpTransceiver* owner = nullptr;
    {
        std::lock_guard g(lock_);
        owner = owner_;
    }
    if (!owner) return nullptr;
    std::lock_guard g(owner->lock_);
    return owner->host_;
}

RtpParameters GstRtpSender::GetParameters() const {
    std::lock_guard g(lock_);
    RtpParameters p;
    p.encodings = encodings_;
    p.encodings.front().ssrc = ssrc_;
    return p;
}

RTCError GstRtpSender::SetParameters(const RtpParameters& parameters) {
    RTCError result = StoreParameters(parameters);
    if (!result.ok()) return result;
    // A new rate of this sender changes the others' shares of a connection ceiling.
    if (TransceiverHost* host = OwnerHost()) host->SenderRateChanged();
    return result;
}

RTCError GstRtpSender::StoreParameters(const RtpParameters& parameters) {
    std::lock_guard g(lock_);
    if (parameters.encodings.size() != encodings_.size())
        return RTCError(RTCErrorType::INVALID_MODIFICATION, "the number of encodings cannot change");
    for (auto& e : parameters.encodings) {
        if (e.max_bitrate_bps && *e.max_bitrate_bps <= 0)
            return RTCError(RTCErrorType::INVALID_RANGE, "a maximum bit rate must be positive");
        // Written so that NaN fails too: it would reach integer casts of the frame pacing
        // and scaling.
        if (e.max_framerate && !(*e.max_framerate >= 0 && *e.max_framerate <= 1000))
            return RTCError(RTCErrorType::INVALID_RANGE, "a maximum frame rate must be between 0 and 1000");
        if (e.scale_resolution_down_by && !(*e.scale_resolution_down_by >= 1.0 && *e.scale_resolution_down_by <= 1e4))
            return RTCError(RTCErrorType::INVALID_RANGE, "scaling down must be by 1 to 10000");
        if (!(e.bitrate_priority > 0 && e.bitrate_priority <= 1e3))
            return RTCError(RTCErrorType::INVALID_RANGE, "a bit-rate priority must be positive");
    }
    if (parameters.encodings.size() > 1)
        NoticeOnce(1, "simulcast-send", "simulcast is not sent here: only the first encoding goes out");
    // Only the first encoding is sent (no simulcast here); the others are kept as given.
    encodings_ = parameters.encodings;
    for (auto& e : encodings_) e.ssrc.reset();
    ApplyEncodingLocked();
    return RTCError::OK();
}

static int WantedBitrateOf(MediaType type, const RtpEncodingParameters& e) {
    if (type == MEDIA_TYPE_VIDEO) return e.max_bitrate_bps ? *e.max_bitrate_bps : 1000000;
    return std::clamp(e.max_bitrate_bps ? *e.max_bitrate_bps : 32000, 4000, 650000);
}

int GstRtpSender::WantedBitrate() const {
    std::lock_guard g(lock_);
    return WantedBitrateOf(type_, encodings_.front());
}

void GstRtpSender::SetBitrateCeiling(int bps) {
    std::lock_guard g(lock_);
    if (ceilingBps_ == bps) return;
    ceilingBps_ = bps;
    ApplyEncodingLocked();
}

void GstRtpSender::ApplyEncodingLocked() {
    const RtpEncodingParameters& e = encodings_.front();
    if (encoder_) {
        int bitrate = WantedBitrateOf(type_, e);
        if (ceilingBps_ > 0) bitrate = std::min(bitrate, ceilingBps_);
        if (type_ == MEDIA_TYPE_VIDEO) {
            g_object_set(encoder_, "target-bitrate", bitrate, nullptr);
        } else {
            bitrate = std::max(bitrate, 4000);
            g_object_set(encoder_, "bitrate", bitrate, nullptr);
        }
        stats_.targetBitrate = bitrate;
    }
    if (valve_) g_object_set(valve_, "drop", (sending_ && e.active && negotiated_) ? FALSE : TRUE, nullptr);
}

void GstRtpSender::SetSending(bool sending) {
    std::lock_guard g(lock_);
    sending_ = sending;
    ApplyEncodingLocked();
    if (dtmf_) dtmf_->SetSending(sending);
}

scoped_refptr<DtmfSenderInterface> GstRtpSender::GetDtmfSender() const { return dtmf_; }

void GstRtpSender::ApplyTelephoneEvent(int payload, int clockRate) {
    uint32_t ssrc;
    {
        std::lock_guard g(lock_);
        ssrc = ssrc_;
    }
    if (dtmf_) dtmf_->SetNegotiated(payload, clockRate, ssrc);
}

bool GstRtpSender::HasChain() const {
    std::lock_guard g(lock_);
    return appsrc_ != nullptr;
}

namespace {

// Brings an element just added to the connection's pipeline to the state the pipeline is
// headed for, a chain from its far end first. gst_element_sync_state_with_parent reads the
// pipeline's current state, and a receive chain's sink that joins makes a running pipeline lose
// its state for a moment (PAUSED until that sink prerolls, then PLAYING again from the
// pipeline's own thread): a live source synced then could stay PAUSED. And a source brought up
// before the elements after it has its first buffer refused (they are still flushing) and stops.
// Either way that track never went out while the call stood. The target state stays PLAYING
// throughout.
void GstMediaFollowPipeline(GstElement* element) {
    GstElement* parent = GST_ELEMENT(gst_element_get_parent(element));
    if (!parent) return;
    GST_OBJECT_LOCK(parent);
    GstState target = GST_STATE_TARGET(parent);
    GST_OBJECT_UNLOCK(parent);
    gst_object_unref(parent);
    if (target == GST_STATE_VOID_PENDING) target = GST_STATE_NULL;
    gst_element_set_state(element, target);
}

// The payload number the pad takes for `codec`, when it takes that codec under one number
// only; 0 otherwise (no caps yet, or any number).
int GstMediaPadPayloadFor(GstPad* pad, MediaType type, const std::string& codec) {
    GstCaps* accepted = gst_pad_query_caps(pad, nullptr);
    if (!accepted) return 0;
    int found = 0;
    bool several = false;
    const char* media = type == MEDIA_TYPE_AUDIO ? "audio" : "video";
    for (guint i = 0; i < gst_caps_get_size(accepted); ++i) {
        const GstStructure* s = gst_caps_get_structure(accepted, i);
        const gchar* name = gst_structure_get_string(s, "encoding-name");
        const gchar* kind = gst_structure_get_string(s, "media");
        int pt = 0;
        if (!name || g_ascii_strcasecmp(name, codec.c_str()) != 0 || (kind && g_strcmp0(kind, media) != 0)) continue;
        if (!gst_structure_get_int(s, "payload", &pt)) {
            several = true;
            continue;
        }
        if (found && found != pt) several = true;
        found = pt;
    }
    gst_caps_unref(accepted);
    return several ? 0 : found;
}

// The sink pad webrtcbin already holds for a transceiver, unlinked, or null. webrtcbin 1.22
// gives a transceiver made without a track a pad of its own once its section is negotiated
// as sending, and refuses to make a second.
GstPad* GstMediaIdlePadOf(GstElement* webrtc, GstWebRTCRTPTransceiver* owner) {
    if (!owner) return nullptr;
    GstPad* found = nullptr;
    GstIterator* it = gst_element_iterate_sink_pads(webrtc);
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done && !found) {
        switch (gst_iterator_next(it, &item)) {
            case GST_ITERATOR_OK: {
                auto* pad = GST_PAD(g_value_get_object(&item));
                GstWebRTCRTPTransceiver* t = nullptr;
                if (g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "transceiver"))
                    g_object_get(pad, "transceiver", &t, nullptr);
                if (t == owner && !gst_pad_is_linked(pad)) found = GST_PAD(gst_object_ref(pad));
                if (t) gst_object_unref(t);
                g_value_reset(&item);
                break;
            }
            case GST_ITERATOR_RESYNC: gst_iterator_resync(it); break;
            default: done = true; break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

}  // namespace

GstWebRTCRTPTransceiver* GstRtpSender::BuildChain(TransceiverHost* host, const char* padName,
                                                  GstWebRTCRTPTransceiver* owner) {
    GstElement* pipeline = host->Pipeline();
    GstElement* webrtc = host->WebRtcBin();
    std::vector<GstElement*> made;
    const bool video = type_ == MEDIA_TYPE_VIDEO;
    GstElement* src = GstMediaMake("appsrc", pipeline, made);
    GstElement* valve = GstMediaMake("valve", pipeline, made);
    std::vector<GstElement*> chain{src, valve};
    GstElement* encoder = nullptr;
    std::string codec;
    {
        std::lock_guard g(lock_);
        codec = codec_;
    }
    if (video) {
        encoder = GstMediaMake(GstMediaVideoEncoder(codec), pipeline, made);
        chain.push_back(encoder);
        chain.push_back(GstMediaMake(GstMediaVideoPayloader(codec), pipeline, made));
    } else {
        chain.push_back(GstMediaMake("audioconvert", pipeline, made));
        chain.push_back(GstMediaMake("audioresample", pipeline, made));
        GstElement* format = GstMediaMake("capsfilter", pipeline, made);
        chain.push_back(format);
        if (format) {
            GstCaps* c = gst_caps_from_string("audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1");
            g_object_set(format, "caps", c, nullptr);
            gst_caps_unref(c);
        }
        // Capture processing (webrtcdsp) runs in the device module, beside the playout
        // probe that echo cancellation needs; what arrives here is already processed.
        encoder = GstMediaMake("opusenc", pipeline, made);
        chain.push_back(encoder);
        chain.push_back(GstMediaMake("rtpopuspay", pipeline, made));
    }
    // What comes before the encoder: a description that picks another codec swaps the
    // encoder and payloader after it.
    GstElement* preEncoder = video ? valve : chain[chain.size() - 3];
    GstElement* filter = GstMediaMake("capsfilter", pipeline, made);
    chain.push_back(filter);
    auto fail = [&]() -> GstWebRTCRTPTransceiver* {
        for (GstElement* e : made) {
            gst_element_set_state(e, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(pipeline), e);
        }
        return nullptr;
    };
    if (std::find(chain.begin(), chain.end(), nullptr) != chain.end()) return fail();
    GstElement* payloader = chain[chain.size() - 2];

    uint32_t ssrc;
    int payload;
    {
        std::lock_guard g(lock_);
        ssrc = ssrc_;
        payload = payload_;
    }
    constexpr guint64 kQueued = 8;
    // A live source that declares no latency answers 0 for its maximum too, and webrtcbin's
    // funnel then joins the encoder's 20 ms of the audio branch with the video's 0 as a
    // minimum above the maximum: every latency query after it failed with a warning. What
    // can wait here is its queue: 8 packets of audio, or 8 frames taken as up to a fifth of
    // a second apart.
    const gint64 queuedNs = static_cast<gint64>(kQueued) * (video ? GST_SECOND / 5 : kGstMediaOpusFrameMs * GST_MSECOND);
    g_object_set(src, "is-live", TRUE, "do-timestamp", TRUE, "format", GST_FORMAT_TIME, "max-buffers", kQueued,
                 "min-latency", static_cast<gint64>(0), "max-latency", queuedNs, nullptr);
    gst_util_set_object_arg(G_OBJECT(src), "leaky-type", "downstream");
    if (video) {
        SetVp8SendSettings(encoder);
    } else {
        int expected;
        {
            std::lock_guard g(lock_);
            expected = lossPercent_;
        }
        GstMediaSetOpusVoice(encoder, expected);
    }
    g_object_set(payloader, "pt", static_cast<guint>(payload), "ssrc", ssrc, nullptr);
    GstCaps* caps = gst_caps_from_string(CodecCaps(type_, codec_, payload, ssrc).c_str());
    g_object_set(filter, "caps", caps, nullptr);
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        if (!gst_element_link(chain[i], chain[i + 1])) {
            gst_caps_unref(caps);
            Notice(0, "the send chain does not link");
            return fail();
        }
    GstPad* sink = GstMediaIdlePadOf(webrtc, owner);
    const bool requested = sink == nullptr;
    if (requested) {
        GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(webrtc), "sink_%u");
        sink = gst_element_request_pad(webrtc, templ, padName, caps);
    }
    gst_caps_unref(caps);
    if (!sink) {
        Notice(0, "webrtcbin gives no pad to send on");
        return fail();
    }
    // webrtcbin may put a new pad on a transceiver it already holds whose codec the other
    // side numbered itself (a conference bridge's VP8 is 100, ours 96); the pad then takes
    // only that number and the chain would not link: a track added during a conference (a
    // shared screen, a second camera) never went out. The chain takes the pad's number.
    if (const int taken = GstMediaPadPayloadFor(sink, type_, codec_); taken > 0 && taken != payload) {
        payload = taken;
        {
            std::lock_guard g(lock_);
            payload_ = taken;
        }
        g_object_set(payloader, "pt", static_cast<guint>(payload), nullptr);
        GstCaps* renumbered = gst_caps_from_string(CodecCaps(type_, codec_, payload, ssrc).c_str());
        g_object_set(filter, "caps", renumbered, nullptr);
        gst_caps_unref(renumbered);
    }
    {
        std::lock_guard g(lock_);
        if (!streamIds_.empty()) g_object_set(sink, "msid", streamIds_.front().c_str(), nullptr);
    }
    // With a data channel of raised priority, webrtcbin marks each sending pad's packets for
    // the network with a sticky event, which a probe at its network sink matches against the
    // transceivers' mids without its lock, while each description applied frees and copies
    // those mids on its own thread (GStreamer 1.22): a read of a freed mid, seen as a crash.
    // Media packets go unmarked, as WebRTC leaves them unless asked to mark them, so the
    // event goes no further than this pad.
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, DropMarkingEvent, nullptr, nullptr);
    GstPad* out = gst_element_get_static_pad(chain.back(), "src");
    const bool linked = gst_pad_link(out, sink) == GST_PAD_LINK_OK;
    if (linked) gst_pad_add_probe(out, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), CountRtp, this, nullptr);
    // Audio: the tones take the place of voice packets here, after the caps filter, which a
    // codec swap keeps.
    if (linked && dtmf_) dtmf_->Attach(out);
    // webrtcbin offers only what upstream of its pad can give: until a description picks
    // the codec, every codec of ours can be swapped in.
    if (linked) gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_QUERY_UPSTREAM, AnswerCapsQuery, this, nullptr);
    gst_object_unref(out);
    if (linked) {
        GstPad* taken = gst_element_get_static_pad(src, "src");
        gst_pad_add_probe(taken, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          CountTaken, this, nullptr);
        gst_object_unref(taken);
    }
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(sink, "transceiver", &transceiver, nullptr);
    if (!linked || !transceiver) {
        if (requested) gst_element_release_request_pad(webrtc, sink);
        gst_object_unref(sink);
        if (transceiver) gst_object_unref(transceiver);
        return fail();
    }
    gst_object_unref(sink);
    {
        std::lock_guard g(lock_);
        pipeline_ = pipeline;
        appsrc_ = src;
        valve_ = valve;
        encoder_ = encoder;
        payloader_ = payloader;
        filter_ = filter;
        preEncoder_ = preEncoder;
        if (preEncoder) segment_ = {encoder, payloader};
        audio_ = video ? nullptr : host->Audio();
        ApplyEncodingLocked();
    }
    for (auto e = made.rbegin(); e != made.rend(); ++e) GstMediaFollowPipeline(*e);
    // The running pipeline's latency includes the new chain (RTP timing needs it).
    gst_bin_recalculate_latency(GST_BIN(pipeline));
    gst_object_unref(transceiver);  // the pad keeps it
    return transceiver;
}

void GstRtpSender::ApplyNegotiated(uint32_t ssrc, int payload, const std::string& codec) {
    GstPad* swapAt = nullptr;
    {
        std::lock_guard g(lock_);
        if (ssrc == 0) return;
        if (!negotiated_) {
            negotiated_ = true;
            ApplyEncodingLocked();
        }
        const bool codecChanges = g_ascii_strcasecmp(codec.c_str(), codec_.c_str()) != 0;
        if (ssrc == ssrc_ && payload == payload_ && !codecChanges) return;
        ssrc_ = ssrc;
        payload_ = payload;
        stats_.ssrc = ssrc;
        if (!filter_) {
            codec_ = codec;
            return;
        }
        if (!codecChanges || !preEncoder_) {
            // The payloader renegotiates from the filter's caps: the wire follows the description.
            g_object_set(payloader_, "pt", static_cast<guint>(payload), "ssrc", ssrc, nullptr);
            GstCaps* caps = gst_caps_from_string(CodecCaps(type_, codec_, payload, ssrc).c_str());
            g_object_set(filter_, "caps", caps, nullptr);
            gst_caps_unref(caps);
            return;
        }
        swapAt = gst_element_get_static_pad(preEncoder_, "src");
    }
    // Another codec: its encoder and payloader replace the current ones while no buffer is
    // between them (at once when the pad is idle, else from the streaming thread).
    AddRef();
    auto* job = new std::pair<GstRtpSender*, std::string>(this, codec);
    gst_pad_add_probe(swapAt, GST_PAD_PROBE_TYPE_IDLE, SwapWhenIdle, job, [](gpointer data) {
        auto* j = static_cast<std::pair<GstRtpSender*, std::string>*>(data);
        j->first->Release();
        delete j;
    });
    gst_object_unref(swapAt);
}

GstPadProbeReturn GstRtpSender::AnswerCapsQuery(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<GstRtpSender*>(data);
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    if (!query || GST_QUERY_TYPE(query) != GST_QUERY_CAPS) return GST_PAD_PROBE_OK;
    uint32_t ssrc;
    int payload;
    std::string codec;
    {
        std::lock_guard g(self->lock_);
        if (self->negotiated_) return GST_PAD_PROBE_OK;
        ssrc = self->ssrc_;
        payload = self->payload_;
        codec = self->codec_;
    }
    // With the SSRC, which webrtcbin names in the offer.
    GstCaps* all = gst_caps_from_string(
        (self->type_ == MEDIA_TYPE_VIDEO ? GstMediaSendingVideoPrefs(codec, payload) : PreferredCodecCaps(self->type_, ssrc))
            .c_str());
    if (self->type_ == MEDIA_TYPE_VIDEO)
        for (guint i = 0; i < gst_caps_get_size(all); ++i)
            gst_structure_set(gst_caps_get_structure(all, i), "ssrc", G_TYPE_UINT, ssrc, nullptr);
    GstCaps* filter = nullptr;
    gst_query_parse_caps(query, &filter);
    if (filter) {
        GstCaps* both = gst_caps_intersect_full(filter, all, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(all);
        all = both;
    }
    gst_query_set_caps_result(query, all);
    gst_caps_unref(all);
    return GST_PAD_PROBE_HANDLED;
}

GstPadProbeReturn GstRtpSender::SwapWhenIdle(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* job = static_cast<std::pair<GstRtpSender*, std::string>*>(data);
    job->first->SwapCodec(job->second);
    return GST_PAD_PROBE_REMOVE;
}

void GstRtpSender::SwapCodec(const std::string& codec) {
    GstElement *pipeline, *pre, *filter;
    std::vector<GstElement*> old;
    uint32_t ssrc;
    int payload;
    {
        std::lock_guard g(lock_);
        if (!filter_ || !preEncoder_ || segment_.empty()) return;
        pipeline = pipeline_;
        pre = preEncoder_;
        filter = filter_;
        old = segment_;
        ssrc = ssrc_;
        payload = payload_;
    }
    std::vector<GstElement*> fresh;
    GstElement* encoder = nullptr;
    GstElement* payloader = nullptr;
    if (type_ == MEDIA_TYPE_VIDEO) {
        if (!IsOurCodec(type_, codec)) return;
        encoder = GstMediaMake(GstMediaVideoEncoder(codec), pipeline, fresh);
        payloader = GstMediaMake(GstMediaVideoPayloader(codec), pipeline, fresh);
        if (!encoder || !payloader) {
            for (GstElement* e : fresh) gst_bin_remove(GST_BIN(pipeline), e);
            return;
        }
        SetVp8SendSettings(encoder);
        if (!gst_element_link(encoder, payloader)) Notice(0, "the send chain does not link");
        const std::string name = g_ascii_strcasecmp(codec.c_str(), "VP9") == 0 ? "VP9" : "VP8";
        SwapIn(pipeline, pre, filter, old, fresh, encoder, payloader, name, ssrc, payload);
        return;
    }
    const GstMediaAudioCodec* audioCodec = GstMediaFindAudioCodec(codec);
    if (!audioCodec) return;
    if (audioCodec->send) {
        GError* error = nullptr;
        GstElement* bin = gst_parse_bin_from_description(audioCodec->send, TRUE, &error);
        if (!bin) {
            Notice(0, std::string("no send chain for ") + audioCodec->name + ": " + (error ? error->message : "?"));
            if (error) g_error_free(error);
            return;
        }
        gst_bin_add(GST_BIN(pipeline), bin);
        payloader = gst_bin_get_by_name(GST_BIN(bin), "pay");
        gst_object_unref(payloader);  // the bin keeps it
        fresh = {bin};
    } else {
        encoder = GstMediaMake("opusenc", pipeline, fresh);
        payloader = GstMediaMake("rtpopuspay", pipeline, fresh);
        if (!encoder || !payloader) {
            for (GstElement* e : fresh) gst_bin_remove(GST_BIN(pipeline), e);
            return;
        }
        int expected;
        {
            std::lock_guard g(lock_);
            expected = lossPercent_;
        }
        GstMediaSetOpusVoice(encoder, expected);
        if (!gst_element_link(encoder, payloader)) Notice(0, "the send chain does not link");
    }
    SwapIn(pipeline, pre, filter, old, fresh, encoder, payloader, audioCodec->name, ssrc, payload);
}

void GstRtpSender::SwapIn(GstElement* pipeline, GstElement* pre, GstElement* filter, const std::vector<GstElement*>& old,
                          const std::vector<GstElement*>& fresh, GstElement* encoder, GstElement* payloader,
                          const std::string& name, uint32_t ssrc, int payload) {
    gst_element_unlink(pre, old.front());
    gst_element_unlink(old.back(), filter);
    for (GstElement* e : old) {
        gst_element_set_state(e, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(pipeline), e);
    }
    g_object_set(payloader, "pt", static_cast<guint>(payload), "ssrc", ssrc, nullptr);
    GstCaps* caps = gst_caps_from_string(CodecCaps(type_, name, payload, ssrc).c_str());
    {
        std::lock_guard g(lock_);
        if (filter_) g_object_set(filter_, "caps", caps, nullptr);
    }
    gst_caps_unref(caps);
    if (!gst_element_link(pre, fresh.front()) || !gst_element_link(fresh.back(), filter))
        Notice(0, "the send chain for " + name + " does not link");
    for (auto e = fresh.rbegin(); e != fresh.rend(); ++e) GstMediaFollowPipeline(*e);
    std::lock_guard g(lock_);
    segment_ = fresh;
    encoder_ = encoder;
    payloader_ = payloader;
    codec_ = name;
    ApplyEncodingLocked();
}

void GstRtpSender::OnFrame(const VideoFrame& frame) {
    scoped_refptr<VideoFrameBuffer> buffer = frame.video_frame_buffer();
    if (!buffer) return;
    bool enabled = true;
    {
        std::lock_guard g(lock_);
        if (!appsrc_) return;
        if (track_) enabled = track_->enabled();
        // The frame rate limit of the sent encoding.
        const auto& e = encodings_.front();
        if (!pacer_.Take(frame.timestamp_us(), e.max_framerate ? *e.max_framerate : 0.0)) return;
    }
    scoped_refptr<I420BufferInterface> i420 = buffer->ToI420();
    if (!i420) return;
    if (!enabled) {
        // A disabled track sends black frames of its size.
        auto black = I420Buffer::Create(i420->width(), i420->height());
        if (!black) return;
        I420Buffer::SetBlack(black.get());
        PushVideo(black, frame.timestamp_us());
        return;
    }
    PushVideo(i420, frame.timestamp_us());
}

void GstRtpSender::PushVideo(const scoped_refptr<I420BufferInterface>& frame, int64_t) {
    int width = frame->width(), height = frame->height();
    {
        std::lock_guard g(lock_);
        if (!appsrc_) return;
        // Scaling down by the sent encoding's factor happens before the encoder.
        const auto& e = encodings_.front();
        if (e.scale_resolution_down_by && *e.scale_resolution_down_by > 1.0) {
            width = std::max(2, static_cast<int>(width / *e.scale_resolution_down_by));
            height = std::max(2, static_cast<int>(height / *e.scale_resolution_down_by));
        }
    }
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, width, height);
    // A picture of the sent size goes to the encoder as it is, the buffer holding the frame
    // until it is encoded: a copy of each 720p frame was a megabyte and a half more per
    // stream, written and read again 30 times a second.
    GstBuffer* buffer = width == frame->width() && height == frame->height() ? WrapI420Frame(frame) : nullptr;
    if (!buffer) {
        buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            gst_buffer_unref(buffer);
            return;
        }
        uint8_t* y = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, 0);
        uint8_t* u = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, 1);
        uint8_t* v = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, 2);
        const int sy = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), su = GST_VIDEO_INFO_PLANE_STRIDE(&info, 1),
                  sv = GST_VIDEO_INFO_PLANE_STRIDE(&info, 2);
        if (width == frame->width() && height == frame->height())
            libyuv::I420Copy(frame->DataY(), frame->StrideY(), frame->DataU(), frame->StrideU(), frame->DataV(),
                             frame->StrideV(), y, sy, u, su, v, sv, width, height);
        else
            libyuv::I420Scale(frame->DataY(), frame->StrideY(), frame->DataU(), frame->StrideU(), frame->DataV(),
                              frame->StrideV(), frame->width(), frame->height(), y, sy, u, su, v, sv, width, height,
                              libyuv::kFilterBox);
        gst_buffer_unmap(buffer, &map);
    }
    std::unique_lock g(lock_);
    if (!appsrc_) {
        gst_buffer_unref(buffer);
        return;
    }
    if (width != capsWidth_ || height != capsHeight_) {
        GstCaps* caps = gst_video_info_to_caps(&info);
        gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
        gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
        gst_caps_unref(caps);
        capsWidth_ = width;
        capsHeight_ = height;
    }
    ++stats_.framesEncoded;
    stats_.width = static_cast<uint32_t>(width);
    stats_.height = static_cast<uint32_t>(height);
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
    if (!SourceStalledLocked()) return;
    GstElement* source = GST_ELEMENT(gst_object_ref(appsrc_));
    g.unlock();
    RestartStalledSource(source);
}

void GstRtpSender::OnCapturedAudio(const int16_t* samples, size_t frames, size_t channels, int sampleRate) {
    std::unique_lock g(lock_);
    if (!appsrc_ || frames == 0) return;
    const bool enabled = !track_ || track_->enabled();
    if (sampleRate != capsRate_ || static_cast<int>(channels) != capsChannels_) {
        // What waited was captured in the old format.
        PushPendingAudioLocked();
        GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING,
                                            "interleaved", "rate", G_TYPE_INT, sampleRate, "channels", G_TYPE_INT,
                                            static_cast<int>(channels), nullptr);
        if (channels > 1) gst_caps_set_simple(caps, "channel-mask", GST_TYPE_BITMASK, static_cast<guint64>(0), nullptr);
        gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
        gst_caps_unref(caps);
        capsRate_ = sampleRate;
        capsChannels_ = static_cast<int>(channels);
    }
    // The capture comes in 10 ms frames, the encoder takes 20 ms: the first half would only
    // wait in the encoder, so it waits here and the chain's thread wakes once a packet.
    const size_t count = frames * channels;
    // A disabled track sends silence.
    if (enabled)
        pendingAudio_.insert(pendingAudio_.end(), samples, samples + count);
    else
        pendingAudio_.resize(pendingAudio_.size() + count, 0);
    if (pendingAudio_.size() < static_cast<size_t>(sampleRate) * channels * kGstMediaOpusFrameMs / 1000) return;
    PushPendingAudioLocked();
    if (!SourceStalledLocked()) return;
    GstElement* source = GST_ELEMENT(gst_object_ref(appsrc_));
    g.unlock();
    RestartStalledSource(source);
}

void GstRtpSender::PushPendingAudioLocked() {
    if (pendingAudio_.empty()) return;
    const size_t bytes = pendingAudio_.size() * sizeof(int16_t);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_fill(buffer, 0, pendingAudio_.data(), bytes);
    pendingAudio_.clear();
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
}

GstPadProbeReturn GstRtpSender::CountTaken(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* self = static_cast<GstRtpSender*>(data);
    std::lock_guard g(self->lock_);
    self->pushedUntaken_ = 0;
    return GST_PAD_PROBE_OK;
}

// A live source added to a running connection can be left waiting for a start it has already
// had: under load, now and then, a chain joined while the browser's media began to arrive and
// the pipeline's state moved stood PLAYING from its source to webrtcbin, and the source's
// streaming thread still waited for playing to begin (in GstBaseSrc's live wait). What was
// pushed into it was dropped one buffer after another (its queue leaks), and that track never
// reached the other side for the rest of the call. Its queue filling while nothing leaves is
// the sign; a pause and a new start wake its thread, and the pipeline's clock and base time,
// which the stream's timestamps follow, stay as they were.
bool GstRtpSender::SourceStalledLocked() {
    // A second of audio frames, or of video at 30 frames a second: far beyond any queueing
    // of a chain that runs, and short against a call.
    constexpr uint64_t kStalledPushes = 50;
    if (++pushedUntaken_ < kStalledPushes) return false;
    pushedUntaken_ = 0;
    if (!appsrc_ || sourceRestarts_ >= 5) return false;
    GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    if (gst_element_get_state(appsrc_, &state, &pending, 0) == GST_STATE_CHANGE_FAILURE || state != GST_STATE_PLAYING ||
        pending != GST_STATE_VOID_PENDING)
        return false;
    ++sourceRestarts_;
    return true;
}

void GstRtpSender::RestartStalledSource(GstElement* source) {
    Notice(1, std::string("the ") + (type_ == MEDIA_TYPE_VIDEO ? "video" : "audio") +
                  " send chain's source takes nothing while playing; it is started again");
    gst_element_set_state(source, GST_STATE_PAUSED);
    GstMediaFollowPipeline(source);
    gst_object_unref(source);
}

GstPadProbeReturn GstRtpSender::CountRtp(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<GstRtpSender*>(data);
    GstMediaEachRtp(info, [self](uint32_t ssrc, guint payloadBytes, bool) {
        std::lock_guard g(self->lock_);
        if (ssrc != self->ssrc_) return;
        ++self->stats_.rtp.packets;
        self->stats_.rtp.bytes += payloadBytes;
    });
    return GST_PAD_PROBE_OK;
}

void GstRtpSender::FollowReportedLoss(unsigned fractionLost) {
    if (type_ != MEDIA_TYPE_AUDIO) return;
    std::lock_guard g(lock_);
    const int next = OpusExpectedLossPercent(lossPercent_, fractionLost);
    if (next == lossPercent_) return;
    Notice(2, "sent voice " + std::to_string(ssrc_) + " expects " + std::to_string(next) + " % loss (was " +
                  std::to_string(lossPercent_) + ", the far side reported " +
                  std::to_string((std::min(fractionLost, 255u) * 100 + 255) / 256) + " %)");
    lossPercent_ = next;
    if (!encoder_) return;
    GstElementFactory* factory = gst_element_get_factory(encoder_);
    if (factory && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "opusenc") == 0)
        g_object_set(encoder_, "packet-loss-percentage", next, nullptr);
}

SenderStats GstRtpSender::Stats() const {
    std::lock_guard g(lock_);
    SenderStats out = stats_;
    // What the encoder itself holds, not what was asked of it.
    if (encoder_ && g_object_class_find_property(G_OBJECT_GET_CLASS(encoder_), type_ == MEDIA_TYPE_VIDEO ? "target-bitrate" : "bitrate")) {
        gint bitrate = 0;
        g_object_get(encoder_, type_ == MEDIA_TYPE_VIDEO ? "target-bitrate" : "bitrate", &bitrate, nullptr);
        out.targetBitrate = bitrate;
    }
    return out;
}

void GstRtpSender::Teardown() {
    DisconnectTrack();
    if (dtmf_) dtmf_->Detach();
    std::lock_guard g(lock_);
    audio_ = nullptr;
    appsrc_ = valve_ = encoder_ = payloader_ = filter_ = preEncoder_ = nullptr;
    pendingAudio_.clear();
    segment_.clear();
    pipeline_ = nullptr;
}

// ---------------------------------------------------------------------------------------
// Receiver

GstRtpReceiver::GstRtpReceiver(MediaType type, AudioState* audio)
    : type_(type), id_(GstMediaRandomId()), audio_(audio) {
    if (type == MEDIA_TYPE_VIDEO)
        videoSource_ = scoped_refptr<RemoteVideoSource>(new RefCountedObject<RemoteVideoSource>());
    else
        audioSource_ = scoped_refptr<AudioSource>(new RefCountedObject<AudioSource>(true));
}

GstRtpReceiver::~GstRtpReceiver() { Teardown(); }

void GstRtpReceiver::AddRef() const { count_.fetch_add(1); }
RefCountReleaseStatus GstRtpReceiver::Release() const {
    if (count_.fetch_sub(1) == 1) {
        delete this;
        return RefCountReleaseStatus::kDroppedLastRef;
    }
    return RefCountReleaseStatus::kOtherRefsRemained;
}

scoped_refptr<MediaStreamTrackInterface> GstRtpReceiver::track() const {
    std::lock_guard g(lock_);
    return track_;
}

std::vector<std::string> GstRtpReceiver::stream_ids() const {
    std::lock_guard g(lock_);
    std::vector<std::string> ids;
    for (auto& s : streams_) ids.push_back(s->id());
    return ids;
}

std::vector<scoped_refptr<MediaStreamInterface>> GstRtpReceiver::streams() const {
    std::lock_guard g(lock_);
    return streams_;
}

bool GstRtpReceiver::SetRemoteTrack(const std::string& trackId, std::vector<scoped_refptr<MediaStreamInterface>> streams) {
    std::unique_lock g(lock_);
    const bool fresh = !track_ || track_->id() != trackId;
    if (fresh) {
        if (type_ == MEDIA_TYPE_VIDEO)
            track_ = CreateVideoTrack(trackId, videoSource_);
        else
            track_ = CreateAudioTrack(trackId, audioSource_);
    }
    streams_ = std::move(streams);
    // Added to the mixer outside the lock: mixing takes the mixer's lock, then this one.
    const bool mix = type_ == MEDIA_TYPE_AUDIO && audio_ && !mixing_;
    mixing_ = mixing_ || mix;
    g.unlock();
    if (mix && !audio_->mixer()->AddSource(this)) {
        std::lock_guard again(lock_);
        mixing_ = false;
    }
    return fresh;
}

void GstRtpReceiver::ClearRemoteTrack() {
    bool unmix = false;
    {
        std::lock_guard g(lock_);
        track_ = nullptr;
        streams_.clear();
        unmix = mixing_;
        mixing_ = false;
        fifo_.Clear();
    }
    if (unmix) audio_->mixer()->RemoveSource(this);
}

bool GstRtpReceiver::HasRemoteTrack() const {
    std::lock_guard g(lock_);
    return track_ != nullptr;
}

void GstRtpReceiver::Link(GstElement* pipeline, GstPad* pad) {
    std::vector<GstElement*> made;
    std::vector<GstElement*> chain;
    std::optional<double> loss, kbps;
    {
        std::lock_guard g(g_gstMediaSimulationLock);
        loss = g_gstMediaSimulatedLoss;
        kbps = g_gstMediaSimulatedKbps;
    }
    GstElement* netsim = nullptr;
    if (loss || kbps) {
        netsim = GstMediaMake("netsim", pipeline, made);
        if (!netsim) return;
        g_object_set(netsim, "allow-reordering", FALSE, nullptr);
        if (loss) g_object_set(netsim, "drop-probability", static_cast<gfloat>(std::clamp(*loss, 0.0, 1.0)), nullptr);
        if (kbps && *kbps > 0) g_object_set(netsim, "max-kbps", static_cast<gint>(*kbps), nullptr);
        chain.push_back(netsim);
    }
    if (type_ == MEDIA_TYPE_VIDEO) {
        // The decoder follows the codec the stream's payload type maps to. VP8 and VP9's
        // profile 0 decode to I420 only, the format the sink asks for: no converter between
        // them, which would only look at every frame and pass it on.
        bool vp9 = false;
        if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
            const gchar* name = gst_structure_get_string(gst_caps_get_structure(caps, 0), "encoding-name");
            vp9 = name && g_ascii_strcasecmp(name, "VP9") == 0;
            gst_caps_unref(caps);
        }
        GstElement* depayloader = GstMediaMake(vp9 ? "rtpvp9depay" : "rtpvp8depay", pipeline, made);
        GstElement* decoder = GstMediaMake(vp9 ? "vp9dec" : "vp8dec", pipeline, made);
        // A VP8 sender of real-time video puts a frame's tokens in one partition, which libvpx's
        // VP8 decoder decodes on the calling thread alone: the worker threads it starts (up to
        // seven) only waited, each with its stack and row buffers, for every stream received.
        // One thread, as WebRTC's own VP8 decoder runs.
        if (decoder && !vp9) g_object_set(decoder, "threads", 1u, nullptr);
        for (GstElement* e : {depayloader, decoder, GstMediaMake("appsink", pipeline, made)})
            chain.push_back(e);
    } else {
        // The decoder follows the codec the stream's payload type maps to.
        std::string encoding = "OPUS";
        if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
            if (const gchar* name = gst_structure_get_string(gst_caps_get_structure(caps, 0), "encoding-name"))
                encoding = name;
            gst_caps_unref(caps);
        }
        const GstMediaAudioCodec* audioCodec = GstMediaFindAudioCodec(encoding);
        if (!audioCodec) {
            Notice(0, "a received audio stream has a codec we do not decode: " + encoding);
            return;
        }
        chain.push_back(GstMediaMake(audioCodec->depayloader, pipeline, made));
        if (audioCodec->decoder) {
            GstElement* decoder = GstMediaMake(audioCodec->decoder, pipeline, made);
            chain.push_back(decoder);
            if (decoder && g_strcmp0(audioCodec->name, "OPUS") == 0) GstMediaSetOpusReceive(decoder);
        }
        // The Opus decoder decodes into whatever format the element after it takes. Behind a
        // converter it picked two channels whenever the sender's description did not say mono
        // (WebRTC's do not), so every packet was decoded into stereo and mixed down again.
        if (!audioCodec->decodesToSink) {
            chain.push_back(GstMediaMake("audioconvert", pipeline, made));
            chain.push_back(GstMediaMake("audioresample", pipeline, made));
        }
        chain.push_back(GstMediaMake("appsink", pipeline, made));
    }
    auto fail = [&] {
        for (GstElement* e : made) {
            gst_element_set_state(e, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(pipeline), e);
        }
    };
    if (std::find(chain.begin(), chain.end(), nullptr) != chain.end()) return fail();
    GstElement* sink = chain.back();
    GstCaps* caps = gst_caps_from_string(type_ == MEDIA_TYPE_VIDEO
                                             ? "video/x-raw,format=I420"
                                             : "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1");
    g_object_set(sink, "caps", caps, "sync", FALSE, "max-buffers", 4u, "drop", TRUE, nullptr);
    gst_caps_unref(caps);
    // The sink's copy of the last picture would keep one more decoded frame out of the
    // decoder's pool for as long as the stream runs; the frames go on through the callback.
    if (type_ == MEDIA_TYPE_VIDEO) {
        g_object_set(sink, "enable-last-sample", FALSE, nullptr);
        OfferDecodedPool(sink);
    }
    // A callback, not the signal: a signal's emission looks up and type-checks its handlers
    // for every decoded buffer.
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer self) { return OnSample(GST_ELEMENT(appsink), self); };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        if (!gst_element_link(chain[i], chain[i + 1])) {
            Notice(0, "the receive chain does not link");
            return fail();
        }
    GstPad* in = gst_element_get_static_pad(chain.front(), "sink");
    for (auto e = made.rbegin(); e != made.rend(); ++e) GstMediaFollowPipeline(*e);
    const bool linked = gst_pad_link(pad, in) == GST_PAD_LINK_OK;
    gst_object_unref(in);
    if (!linked) {
        Notice(0, "a received stream does not link to its decoder");
        return fail();
    }
    // Counted past the simulated network, as the decoder gets them.
    GstPad* counted = netsim ? gst_element_get_static_pad(netsim, "src") : GST_PAD(gst_object_ref(pad));
    gst_pad_add_probe(counted, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), CountRtp,
                      this, nullptr);
    gst_object_unref(counted);
    // The pipeline's latency with the new chain is worked out on another thread: this is the
    // streaming thread that brings the stream, inside its pad's stream lock, and working it
    // out takes the pipeline's state lock, which a stop holds while it waits for that stream
    // lock (each waited for the other for good, and the connection's guard with them).
    gst_element_call_async(
        pipeline, [](GstElement* e, gpointer) { gst_bin_recalculate_latency(GST_BIN(e)); }, nullptr, nullptr);
    std::lock_guard g(lock_);
    elements_.insert(elements_.end(), made.begin(), made.end());
}

GstPadProbeReturn GstRtpReceiver::CountRtp(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<GstRtpReceiver*>(data);
    GstMediaEachRtp(info, [self](uint32_t ssrc, guint payloadBytes, bool marker) {
        std::lock_guard g(self->lock_);
        auto& c = self->stats_.rtp[ssrc];
        ++c.packets;
        c.bytes += payloadBytes;
        self->stats_.lastSsrc = ssrc;
        // A video frame's last packet carries the marker: one more frame for the decoder.
        if (marker && self->type_ == MEDIA_TYPE_VIDEO) ++self->stats_.framesReceived;
    });
    return GST_PAD_PROBE_OK;
}

GstFlowReturn GstRtpReceiver::OnSample(GstElement* sink, gpointer data) {
    auto* self = static_cast<GstRtpReceiver*>(data);
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample) return GST_FLOW_OK;
    if (self->type_ == MEDIA_TYPE_VIDEO)
        self->OnVideoSample(sample);
    else
        self->OnAudioSample(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void GstRtpReceiver::OnVideoSample(GstSample* sample) {
    // The decoded picture travels on as it is: the frame holds the sample, no copy.
    scoped_refptr<I420BufferInterface> frame = WrapI420Sample(sample);
    if (!frame) return;
    {
        std::lock_guard g(lock_);
        ++stats_.framesDecoded;
        const int64_t now = g_get_monotonic_time();
        decodeTimes_.push_back(now);
        while (!decodeTimes_.empty() && decodeTimes_.front() <= now - G_USEC_PER_SEC) decodeTimes_.pop_front();
        stats_.width = static_cast<uint32_t>(frame->width());
        stats_.height = static_cast<uint32_t>(frame->height());
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const int64_t pts = GST_BUFFER_PTS_IS_VALID(buffer) ? static_cast<int64_t>(GST_BUFFER_PTS(buffer) / 1000) : 0;
    videoSource_->OnFrame(VideoFrame(frame, pts));
}

void GstRtpReceiver::OnAudioSample(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    const auto* samples = reinterpret_cast<const int16_t*>(map.data);
    const size_t count = map.size / sizeof(int16_t);
    // The level of what was decoded, as a fraction of full scale: its loudest sample.
    int peak = 0;
    for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(int(samples[i])));
    const double level = std::min(1.0, peak / 32767.0);
    const double duration = double(count) / 48000.0;
    {
        std::lock_guard g(lock_);
        stats_.samplesReceived += count;
        stats_.audioLevel = level;
        stats_.totalAudioEnergy += level * level * duration;
        stats_.totalSamplesDuration += duration;
        if (mixing_) fifo_.Push(samples, count);
    }
    audioSource_->Deliver(samples, 48000, 1, count);
    gst_buffer_unmap(buffer, &map);
}

AudioMixer::Source::AudioFrameInfo GstRtpReceiver::GetAudioFrameWithInfo(int sampleRateHz, AudioFrame* frame) {
    const size_t frames = static_cast<size_t>(sampleRateHz / 100);
    if (frames == 0 || frames > AudioFrame::kMaxDataSizeSamples) return AudioFrameInfo::kError;
    // 10 ms at 48 kHz, taken to the asked rate by nearest sample.
    constexpr size_t kSource = PlayoutBuffer::kFrameSamples;
    int16_t source[kSource];
    {
        std::lock_guard g(lock_);
        frame->sample_rate_hz_ = sampleRateHz;
        frame->samples_per_channel_ = frames;
        frame->num_channels_ = 1;
        if (!fifo_.Pull(source)) {
            // Once the stream has begun, a frame with nothing decoded for it is played as
            // silence in its place: concealed, and a new event where the last was real.
            if (stats_.samplesReceived > 0) {
                stats_.concealedSamples += kSource;
                if (!concealing_) ++stats_.concealmentEvents;
                concealing_ = true;
            }
            frame->muted_ = true;
            return AudioFrameInfo::kMuted;
        }
        concealing_ = false;
        // A disabled remote track plays silence, as WebRTC's do; what it decodes meanwhile is
        // let go, so it comes back live.
        if (track_ && !track_->enabled()) {
            frame->muted_ = true;
            return AudioFrameInfo::kMuted;
        }
    }
    const double volume = audioSource_->volume();
    int16_t* out = frame->mutable_data();
    for (size_t i = 0; i < frames; ++i) {
        const double v = source[i * kSource / frames] * volume;
        out[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    return AudioFrameInfo::kNormal;
}

int GstRtpReceiver::Ssrc() const {
    std::lock_guard g(lock_);
    return static_cast<int>(stats_.lastSsrc);
}

ReceiverStats GstRtpReceiver::Stats() const {
    std::lock_guard g(lock_);
    ReceiverStats out = stats_;
    if (type_ == MEDIA_TYPE_VIDEO) {
        const int64_t now = g_get_monotonic_time();
        uint32_t recent = 0;
        for (int64_t t : decodeTimes_) recent += t > now - G_USEC_PER_SEC ? 1 : 0;
        out.framesPerSecond = recent;
        // A frame whose last packet has just passed may still be in the decoder; any
        // other that came and was never decoded was dropped.
        const uint32_t pending = out.framesReceived > out.framesDecoded ? out.framesReceived - out.framesDecoded : 0;
        out.framesDropped = pending > 0 ? pending - 1 : 0;
    }
    return out;
}

void GstRtpReceiver::Teardown() { ClearRemoteTrack(); }

}  // namespace zrtc::gstmedia

namespace zrtc {

void SetReceiveNetworkSimulation(std::optional<double> lossFraction, std::optional<double> bandwidthKbps) {
    gstmedia::SetReceiveNetworkSimulationImpl(lossFraction, bandwidthKbps);
}

void SetReceiveWireLoss(std::optional<double> lossFraction) {
    gstmedia::g_gstMediaWireLossPpm = lossFraction ? static_cast<uint32_t>(std::clamp(*lossFraction, 0.0, 1.0) * 1e6) : 0;
}

}  // namespace zrtc
