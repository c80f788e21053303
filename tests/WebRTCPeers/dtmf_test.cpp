// Touch tones of an audio sender, heard by a receiver that is not ours: a bare webrtcbin
// answers the layer's offer and the test reads the RFC 4733 packets it decrypts. The digit,
// the end flag and the duration are checked; an answer without telephone events leaves the
// sender unable to insert tones.
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <dlfcn.h>

#include <map>
#include <string>
#include <vector>

#include "PeerHarness.h"
#include "support/PulseRig.h"

namespace peertest {
namespace {

// One RFC 4733 packet as it reached the receiver.
struct ToneEvent {
    int event = -1;
    bool end = false;
    int duration = 0;  // in the event's clock units
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
};

// A webrtcbin in its own pipeline, answering an offer. Its transceiver takes Opus and,
// when told, telephone events at 8 kHz; every decrypted RTP packet of the telephone-event
// payload type is read before its jitter buffer.
class BareAnswerer {
public:
    explicit BareAnswerer(bool withEvents) : withEvents_(withEvents) {
        pipeline_ = gst_pipeline_new(nullptr);
        webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
        g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
        gst_bin_add(GST_BIN(pipeline_), webrtc_);
        g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(OnCandidate), this);
        g_signal_connect(webrtc_, "pad-added", G_CALLBACK(OnPad), this);
        g_signal_connect(webrtc_, "deep-element-added", G_CALLBACK(OnDeepElement), this);
        std::string caps = "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=111";
        if (withEvents) caps += ";application/x-rtp,media=audio,encoding-name=TELEPHONE-EVENT,clock-rate=8000,payload=126";
        GstCaps* c = gst_caps_from_string(caps.c_str());
        GstWebRTCRTPTransceiver* t = nullptr;
        g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, c, &t);
        gst_caps_unref(c);
        if (t) gst_object_unref(t);
        AllowLoopback();
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    ~BareAnswerer() {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }

    // The answer's text, empty on failure.
    std::string Answer(const std::string& offer) {
        GstSDPMessage* sdp = nullptr;
        if (gst_sdp_message_new_from_text(offer.c_str(), &sdp) != GST_SDP_OK) return {};
        GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
        GstPromise* p = gst_promise_new();
        g_signal_emit_by_name(webrtc_, "set-remote-description", desc, p);
        gst_promise_wait(p);
        gst_promise_unref(p);
        gst_webrtc_session_description_free(desc);
        p = gst_promise_new();
        g_signal_emit_by_name(webrtc_, "create-answer", nullptr, p);
        if (gst_promise_wait(p) != GST_PROMISE_RESULT_REPLIED) {
            gst_promise_unref(p);
            return {};
        }
        GstWebRTCSessionDescription* answer = nullptr;
        gst_structure_get(gst_promise_get_reply(p), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
        gst_promise_unref(p);
        if (!answer) return {};
        // webrtcbin 1.22 answers with the first codec it shares only; a receiver of tones
        // names the telephone event beside it.
        if (withEvents_ && gst_sdp_message_medias_len(answer->sdp) > 0) {
            auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(answer->sdp, 0));
            gst_sdp_media_add_format(media, "126");
            gst_sdp_media_add_attribute(media, "rtpmap", "126 telephone-event/8000");
        }
        p = gst_promise_new();
        g_signal_emit_by_name(webrtc_, "set-local-description", answer, p);
        gst_promise_wait(p);
        gst_promise_unref(p);
        gchar* text = gst_sdp_message_as_text(answer->sdp);
        std::string out = text;
        g_free(text);
        gst_webrtc_session_description_free(answer);
        return out;
    }
    void AddCandidate(int mline, const std::string& candidate) {
        g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(mline), candidate.c_str());
    }
    std::vector<std::pair<int, std::string>> TakeCandidates() {
        std::lock_guard g(lock_);
        return std::exchange(candidates_, {});
    }
    std::vector<ToneEvent> Events() {
        std::lock_guard g(lock_);
        return events_;
    }
    std::vector<std::pair<uint16_t, uint32_t>> VoiceStamps() {
        std::lock_guard g(lock_);
        return voiceStamps_;
    }
    int VoicePackets() {
        std::lock_guard g(lock_);
        return voice_;
    }

private:
    // libnice gathers nothing on lo by itself: the address is given to webrtcbin's agent (the
    // libnice it loaded; the test does not link one).
    void AllowLoopback() {
        GObject* ice = nullptr;
        g_object_get(webrtc_, "ice-agent", &ice, nullptr);
        GObject* agent = nullptr;
        if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
        if (ice) g_object_unref(ice);
        if (!agent) return;
        void* nice = dlopen("libnice.so.10", RTLD_NOW | RTLD_NOLOAD);
        auto addLocal = nice ? reinterpret_cast<gboolean (*)(GObject*, void*)>(dlsym(nice, "nice_agent_add_local_address"))
                             : nullptr;
        auto fromString = nice ? reinterpret_cast<gboolean (*)(void*, const gchar*)>(
                                     dlsym(nice, "nice_address_set_from_string"))
                               : nullptr;
        alignas(16) unsigned char address[256] = {};  // a NiceAddress, larger than libnice's
        if (addLocal && fromString && fromString(address, "127.0.0.1")) addLocal(agent, address);
        if (nice) dlclose(nice);
        g_object_unref(agent);
    }
    static void OnCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
        auto* self = static_cast<BareAnswerer*>(data);
        std::lock_guard g(self->lock_);
        self->candidates_.emplace_back(static_cast<int>(mline), candidate);
    }
    // Decoded streams go nowhere: only the packets before them are read.
    static void OnPad(GstElement*, GstPad* pad, gpointer data) {
        auto* self = static_cast<BareAnswerer*>(data);
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "async", FALSE, "sync", FALSE, nullptr);
        gst_bin_add(GST_BIN(self->pipeline_), sink);
        gst_element_sync_state_with_parent(sink);
        GstPad* in = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(pad, in);
        gst_object_unref(in);
    }
    // The SRTP decoder's output is the RTP as the sender wrote it.
    static void OnDeepElement(GstBin*, GstBin*, GstElement* element, gpointer data) {
        GstElementFactory* f = gst_element_get_factory(element);
        if (!f || g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)), "srtpdec") != 0) return;
        GstPad* out = gst_element_get_static_pad(element, "rtp_src");
        if (!out) return;
        gst_pad_add_probe(out, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), OnRtp, data,
                          nullptr);
        gst_object_unref(out);
    }
    static GstPadProbeReturn OnRtp(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* self = static_cast<BareAnswerer*>(data);
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) self->Read(GST_PAD_PROBE_INFO_BUFFER(info));
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
            GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
            for (guint i = 0; i < gst_buffer_list_length(list); ++i) self->Read(gst_buffer_list_get(list, i));
        }
        return GST_PAD_PROBE_OK;
    }
    // RFC 3550 header, then RFC 4733's event, E bit and duration.
    void Read(GstBuffer* buffer) {
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
        const uint8_t* d = map.data;
        const size_t n = map.size;
        if (n >= 12 && (d[0] >> 6) == 2) {
            const int pt = d[1] & 0x7f;
            size_t at = 12 + 4u * (d[0] & 0x0f);
            if ((d[0] & 0x10) && at + 4 <= n) at += 4 + 4u * ((d[at + 2] << 8) | d[at + 3]);
            std::lock_guard g(lock_);
            if (pt == 126 && at + 4 <= n) {
                ToneEvent e;
                e.event = d[at];
                e.end = (d[at + 1] & 0x80) != 0;
                e.duration = (d[at + 2] << 8) | d[at + 3];
                e.timestamp = (uint32_t(d[4]) << 24) | (uint32_t(d[5]) << 16) | (uint32_t(d[6]) << 8) | d[7];
                e.ssrc = (uint32_t(d[8]) << 24) | (uint32_t(d[9]) << 16) | (uint32_t(d[10]) << 8) | d[11];
                events_.push_back(e);
            } else if (pt == 111) {
                ++voice_;
                const uint16_t seq = uint16_t((d[2] << 8) | d[3]);
                const uint32_t ts = (uint32_t(d[4]) << 24) | (uint32_t(d[5]) << 16) | (uint32_t(d[6]) << 8) | d[7];
                voiceStamps_.emplace_back(seq, ts);
            }
        }
        gst_buffer_unmap(buffer, &map);
    }

    bool withEvents_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    std::mutex lock_;
    std::vector<std::pair<int, std::string>> candidates_;
    std::vector<ToneEvent> events_;
    int voice_ = 0;
    std::vector<std::pair<uint16_t, uint32_t>> voiceStamps_;  // sequence number, RTP timestamp
};

// The tones each distinct event timestamp carried: its digit, whether an end packet came and
// the last duration.
std::vector<ToneEvent> Tones(const std::vector<ToneEvent>& packets) {
    std::vector<ToneEvent> tones;
    for (const auto& p : packets) {
        if (tones.empty() || tones.back().timestamp != p.timestamp) tones.push_back(p);
        auto& t = tones.back();
        t.end = t.end || p.end;
        t.duration = std::max(t.duration, p.duration);
    }
    return tones;
}

class DtmfFixture : public PeerFixture {
protected:
    // The tones go out in place of voice packets, as a real microphone sends them: a's device
    // module records a tone of a private sound server.
    void SetUp() override {
        ASSERT_TRUE(pulse.Start()) << pulse.Error();
        ASSERT_GE(pulse.AddSineSource("mic440", 440), 0);
        adm = CreatePulseAudioDeviceModule();
        PeerFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(adm->Initialized());
    }
    scoped_refptr<AudioDeviceModule> DeviceModule(int side) override { return side == 0 ? adm : nullptr; }
    bool StartMicrophone() {
        const int16_t n = adm->RecordingDevices();
        for (int16_t i = 0; i < n; ++i) {
            char name[kAdmMaxDeviceNameSize], guid[kAdmMaxGuidSize];
            if (adm->RecordingDeviceName(i, name, guid) == 0 && std::string(guid) == "mic440")
                return adm->SetRecordingDevice(static_cast<uint16_t>(i)) == 0 && adm->InitRecording() == 0 &&
                       adm->StartRecording() == 0;
        }
        return false;
    }
    // Offers a's microphone track to a bare webrtcbin; true once ICE connected and the
    // microphone records.
    bool Call(bool answerWithEvents) {
        bare = std::make_unique<BareAnswerer>(answerWithEvents);
        a->other = nullptr;  // a's candidates wait in its list for the bare side
        auto track = factory->CreateAudioTrack("mic-a", factory->CreateAudioSource(AudioOptions()).get());
        auto added = a->pc->AddTrack(track, {"stream-a"});
        EXPECT_TRUE(added.ok());
        if (!added.ok()) return false;
        sender = added.value();
        auto offer = Create(*a, true);
        if (offer->failed || !offer->result) return false;
        std::string text;
        offer->result->ToString(&text);
        offerText = text;
        if (Apply(*a, true, std::move(offer->result))->failed) return false;
        const std::string answer = bare->Answer(text);
        EXPECT_FALSE(answer.empty());
        if (answer.empty()) return false;
        answerText = answer;
        if (Apply(*a, false, CreateSessionDescription(SdpType::kAnswer, answer, nullptr))->failed) return false;
        // Candidates both ways until connected (outside the waiter's lock: the signaling
        // thread's callbacks take it).
        int theirs = 0, ours = 0, refused = 0;
        const bool connected = w.WaitForUnlocked([&] {
            for (auto& [mline, c] : bare->TakeCandidates()) {
                SdpParseError error;
                auto candidate = CreateIceCandidate("0", mline, c, &error);
                ++theirs;
                bool taken = false;
                if (candidate) signaling->BlockingCall([&] { taken = a->pc->AddIceCandidate(candidate.get()); });
                refused += taken ? 0 : 1;
            }
            std::vector<JsepIceCandidate> mine;
            signaling->BlockingCall([&] { mine = std::exchange(a->pending, {}); });
            for (auto& c : mine) {
                std::string line;
                c.ToString(&line);
                bare->AddCandidate(c.sdp_mline_index(), line);
                ++ours;
            }
            return a->iceState == PeerConnectionInterface::kIceConnectionConnected ||
                   a->iceState == PeerConnectionInterface::kIceConnectionCompleted;
        }, std::chrono::seconds(30));
        EXPECT_TRUE(connected) << theirs << " candidates of the bare side (" << refused << " refused), " << ours
                               << " of ours; ICE state " << int(a->iceState.load()) << "\n" << answerText;
        const bool recording = connected && StartMicrophone();
        EXPECT_TRUE(!connected || recording);
        return recording;
    }
    void TearDown() override {
        if (adm) adm->Terminate();
        sender = nullptr;
        PeerFixture::TearDown();
        bare.reset();
        adm = nullptr;
    }

    zumi_test::PulseRig pulse;
    scoped_refptr<AudioDeviceModule> adm;

    std::unique_ptr<BareAnswerer> bare;
    scoped_refptr<RtpSenderInterface> sender;
    std::string answerText, offerText;
};

TEST_F(DtmfFixture, TonesReachAnIndependentReceiverAsTelephoneEvents) {
    ASSERT_TRUE(Call(true));
    ASSERT_NE(answerText.find("telephone-event/8000"), std::string::npos) << offerText << answerText;
    auto dtmf = sender->GetDtmfSender();
    ASSERT_TRUE(dtmf);
    ASSERT_TRUE(dtmf->CanInsertDtmf());
    // Not a tone: refused whole, nothing queued.
    EXPECT_FALSE(dtmf->InsertDtmf("1x", 200, 200));
    EXPECT_FALSE(dtmf->InsertDtmf("1", 20, 200));
    EXPECT_EQ(dtmf->tones(), "");
    ASSERT_TRUE(dtmf->InsertDtmf("7#", 200, 200));
    // Each tone ends with its end packet sent three times.
    const auto ends = [&] {
        int n = 0;
        for (const auto& p : bare->Events()) n += p.end ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(w.WaitForUnlocked([&] { return Tones(bare->Events()).size() == 2 && ends() >= 6; },
                                  std::chrono::seconds(20)))
        << bare->Events().size() << " packets";
    const auto tones = Tones(bare->Events());
    EXPECT_EQ(tones[0].event, 7);
    EXPECT_EQ(tones[1].event, 11);
    for (const auto& t : tones) {
        EXPECT_TRUE(t.end);
        EXPECT_EQ(t.ssrc, sender->ssrc());
        // Never shorter than the 200 ms asked (1600 at 8 kHz), measured in the stream's own
        // time. The tone's end is timed by the clock, so a starved machine stretches it (past a
        // second has been seen); one that never ended would run on to the wait's bound.
        EXPECT_GE(t.duration, 1600) << t.duration;
        EXPECT_LE(t.duration, 40000) << t.duration;
    }
    // Each update carries the tone's length so far: it never shrinks, also when the voice
    // packets it rides on come unevenly (a starved machine's capture hands over in bursts).
    const auto packets = bare->Events();
    for (size_t i = 1; i < packets.size(); ++i)
        if (packets[i].timestamp == packets[i - 1].timestamp)
            EXPECT_GE(packets[i].duration, packets[i - 1].duration) << "packet " << i << " of tone " << packets[i].event;
    EXPECT_EQ(dtmf->tones(), "");
    EXPECT_EQ(ends(), 6);
    // The voice goes on after the tones.
    const int voice = bare->VoicePackets();
    EXPECT_TRUE(w.WaitForUnlocked([&] { return bare->VoicePackets() >= voice + 10; }, std::chrono::seconds(10)))
        << bare->VoicePackets() << " voice packets, " << voice << " at the tones' end";
    // The voice's RTP clock counts its samples: each packet after the one before it on the
    // stream is exactly 20 ms (960 at 48 kHz) later, however unevenly the capture handed its
    // blocks over; a receiver places what it plays by these stamps.
    const auto stamps = bare->VoiceStamps();
    int uneven = 0, pairs = 0;
    std::string first;
    for (size_t i = 1; i < stamps.size(); ++i) {
        if (uint16_t(stamps[i].first - stamps[i - 1].first) != 1) continue;
        ++pairs;
        const uint32_t step = stamps[i].second - stamps[i - 1].second;
        if (step != 960) {
            if (!uneven) first = "packet " + std::to_string(i) + ": " + std::to_string(step);
            ++uneven;
        }
    }
    EXPECT_GT(pairs, 10);
    EXPECT_EQ(uneven, 0) << uneven << " of " << pairs << " steps not 960, the first " << first;
}

TEST_F(DtmfFixture, AnAnswerWithoutTelephoneEventsAllowsNoTones) {
    ASSERT_TRUE(Call(false));
    EXPECT_EQ(answerText.find("telephone-event"), std::string::npos) << answerText;
    auto dtmf = sender->GetDtmfSender();
    ASSERT_TRUE(dtmf);
    EXPECT_FALSE(dtmf->CanInsertDtmf());
    EXPECT_FALSE(dtmf->InsertDtmf("1", 200, 200));
}

}  // namespace
}  // namespace peertest
