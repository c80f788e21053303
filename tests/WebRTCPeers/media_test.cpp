// Media between loopback peers: VP8 frames from a track source and a 440 Hz tone handed to
// the audio transport arrive decoded; frames of any plane layout show the peer the same
// picture; the wire follows the applied SSRC; stopping sending
// stops the frames; the statistics name each stream by its SSRC with its own kind.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "Network/WebRTC/ZumiWebRTCStats.h"
#include "PeerHarness.h"
#include "LayerLog.h"
#include "MessageScale.h"

namespace peertest {
namespace {

constexpr int kWidth = 320, kHeight = 240;
constexpr uint8_t kLuma = 180;
constexpr double kTone = 440.0;
constexpr uint32_t kPinnedSsrc = 11111111;

class MediaTestSource : public AdaptedVideoTrackSource {
public:
    // Frames of another make; grey ones of kLuma without. A case sets it while the pump runs.
    void SetMake(std::function<scoped_refptr<I420BufferInterface>()> make) {
        std::lock_guard g(makeLock_);
        make_ = std::move(make);
    }
    void Push(int64_t timeUs) {
        {
            std::lock_guard g(makeLock_);
            if (make_) {
                OnFrame(VideoFrame(make_(), timeUs));
                return;
            }
        }
        auto frame = I420Buffer::Create(kWidth, kHeight);
        std::memset(frame->MutableDataY(), kLuma, static_cast<size_t>(frame->StrideY()) * kHeight);
        std::memset(frame->MutableDataU(), 128, static_cast<size_t>(frame->StrideU()) * frame->ChromaHeight());
        std::memset(frame->MutableDataV(), 128, static_cast<size_t>(frame->StrideV()) * frame->ChromaHeight());
        OnFrame(VideoFrame(frame, timeUs));
    }

private:
    std::mutex makeLock_;
    std::function<scoped_refptr<I420BufferInterface>()> make_;
};

// Counts decoded frames and keeps the size and mean luma of the last.
class MediaFrameCounter : public VideoSinkInterface<VideoFrame> {
public:
    void OnFrame(const VideoFrame& frame) override {
        auto i420 = frame.video_frame_buffer()->ToI420();
        const int w = i420->width(), h = i420->height();
        auto rows = [&](int from, int to) {
            uint64_t sum = 0;
            for (int y = from; y < to; ++y)
                for (int x = 0; x < w; ++x) sum += i420->DataY()[y * i420->StrideY() + x];
            return static_cast<double>(sum) / (static_cast<double>(w) * std::max(1, to - from));
        };
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard g(lock);
        if (frames > 0 && now - last > std::chrono::milliseconds(200)) ++freezes;
        last = now;
        ++frames;
        width = frame.width();
        height = frame.height();
        meanLuma = rows(0, h);
        aboveMiddle = rows(std::max(0, h / 2 - 12), std::max(0, h / 2 - 4));
        belowMiddle = rows(std::min(h, h / 2 + 4), std::min(h, h / 2 + 12));
    }
    int Frames() {
        std::lock_guard g(lock);
        return frames;
    }
    int Freezes() {
        std::lock_guard g(lock);
        return freezes;
    }
    std::mutex lock;
    // Pauses of more than 200 ms between two decoded frames (at about 33 frames a second).
    int freezes = 0;
    std::chrono::steady_clock::time_point last;
    int frames = 0, width = 0, height = 0;
    double meanLuma = 0;
    double aboveMiddle = 0, belowMiddle = 0;  // of the eight rows four above and below the middle
};

// Plays the device module's part: 10 ms of tone captured, 10 ms asked for playout, and a
// frame of video every third round, paced by the clock until stopped.
class MediaPump {
public:
    // Without a transport only video is pushed.
    MediaPump(AudioTransport* transport, MediaTestSource* video) : transport_(transport), video_(video) {
        thread_ = std::thread([this] { Run(); });
    }
    ~MediaPump() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Played samples that were not silence.
    size_t Heard() {
        std::lock_guard g(lock_);
        return played_.size();
    }
    std::vector<int16_t> Played() {
        std::lock_guard g(lock_);
        return played_;
    }
    std::atomic<int> videoPushed{0};
    // Pauses of more than 200 ms between two pushed frames: this thread starved by a loaded
    // machine, which the receiver then shows as a pause of its own that no wire caused.
    std::atomic<int> videoStalls{0};
    std::atomic<bool> sendVideo{true};

private:
    void Run() {
        auto next = std::chrono::steady_clock::now();
        int16_t capture[480];
        int16_t playout[480];
        uint64_t sample = 0;
        for (int round = 0; !stop_; ++round) {
            if (transport_) Audio(capture, playout, sample);
            if (round % 3 == 0 && sendVideo) {
                const auto now = std::chrono::steady_clock::now();
                if (videoPushed > 0 && now - lastPush_ > std::chrono::milliseconds(200)) ++videoStalls;
                lastPush_ = now;
                video_->Push(std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count());
                ++videoPushed;
            }
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    }
    std::chrono::steady_clock::time_point lastPush_;
    void Audio(int16_t* capture, int16_t* playout, uint64_t& sample) {
        {
            for (int i = 0; i < 480; ++i, ++sample)
                capture[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * kTone * sample / 48000.0));
            uint32_t level = 0;
            transport_->RecordedDataIsAvailable(capture, 480, 2, 1, 48000, 0, 0, 0, false, level);
            size_t got = 0;
            int64_t elapsed = 0, ntp = 0;
            if (transport_->NeedMorePlayData(480, 2, 1, 48000, playout, got, &elapsed, &ntp) == 0 && got == 480) {
                bool silent = true;
                for (int i = 0; i < 480; ++i) silent = silent && playout[i] == 0;
                if (!silent) {
                    std::lock_guard g(lock_);
                    played_.insert(played_.end(), playout, playout + 480);
                }
            }
        }
    }
    AudioTransport* transport_;
    MediaTestSource* video_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<int16_t> played_;
};

// Rising zero crossings per second over the last half second heard.
double MediaToneFrequency(const std::vector<int16_t>& samples) {
    const size_t n = std::min<size_t>(samples.size(), 24000);
    const size_t start = samples.size() - n;
    int crossings = 0;
    for (size_t i = start + 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
    return crossings * 48000.0 / static_cast<double>(n);
}

template <class T>
std::vector<const T*> MediaStatsOf(const scoped_refptr<const RTCStatsReport>& report, const std::string& kind) {
    std::vector<const T*> out;
    for (const T* s : report->GetStatsOfType<T>())
        if (s->kind && *s->kind == kind) out.push_back(s);
    return out;
}

// The packets a connection's one sent stream of a kind has sent; 0 before there is one.
uint64_t MediaPacketsSent(PeerConnectionInterface* pc, const std::string& kind) {
    auto report = StatsOf(pc);
    auto out = report ? MediaStatsOf<RTCOutboundRtpStreamStats>(report, kind)
                      : std::vector<const RTCOutboundRtpStreamStats*>{};
    return out.size() == 1 ? out[0]->packetsSent.value_or(0) : 0;
}

class MediaFixture : public PeerFixture {
protected:
    // b's stream "share-b" reaches a, and frames pushed into `source` arrive decoded there.
    void ExpectShareFramesAtA(MediaTestSource* source) {
        scoped_refptr<MediaStreamInterface> back;
        signaling->BlockingCall([&] {
            for (auto& stream : a->addedStreams)
                if (stream->id() == "share-b") back = stream;
        });
        ASSERT_TRUE(back) << "a never hears of b's share";
        ASSERT_EQ(back->GetVideoTracks().size(), 1u);
        MediaFrameCounter framesA;
        back->GetVideoTracks()[0]->AddOrUpdateSink(&framesA, VideoSinkWants());
        {
            MediaPump pumpShare(nullptr, source);
            EXPECT_TRUE(w.WaitFor([&] { return framesA.Frames() >= 10; }, std::chrono::seconds(30)));
        }
        back->GetVideoTracks()[0]->RemoveSink(&framesA);
    }
    void SetUp() override {
        PeerFixture::SetUp();
        if (HasFatalFailure()) return;
        source = scoped_refptr<MediaTestSource>(new RefCountedObject<MediaTestSource>());
        videoTrack = factory->CreateVideoTrack(source, "camera-a");
        audioTrack = factory->CreateAudioTrack("mic-a", factory->CreateAudioSource(AudioOptions()).get());
        if (Processing()) {
            // Capture processing in the send chain; it must leave the tone a tone.
            AudioProcessing::Config config;
            config.noise_suppression.enabled = true;
            config.high_pass_filter.enabled = true;
            config.gain_controller1.enabled = true;
            factory->audio_state()->audio_processing()->ApplyConfig(config);
        }
        auto v = a->pc->AddTrack(videoTrack, {"stream-a"});
        auto s = a->pc->AddTrack(audioTrack, {"stream-a"});
        ASSERT_TRUE(v.ok()) << v.error().message();
        ASSERT_TRUE(s.ok()) << s.error().message();
        videoSender = v.value();
        audioSender = s.value();
        // The offer's video SSRC is replaced before it is applied, as the call code does.
        auto offer = Create(*a, true);
        ASSERT_FALSE(offer->failed) << offer->error.message();
        for (auto& c : offer->result->description()->contents) {
            auto* m = c.media_description();
            if (m && m->type == MEDIA_TYPE_AUDIO && !OnlyAudioCodec().empty())
                std::erase_if(m->codecs, [&](const auto& codec) { return codec.name != OnlyAudioCodec(); });
            if (!m || m->type != MEDIA_TYPE_VIDEO) continue;
            ASSERT_FALSE(m->streams.empty());
            EXPECT_EQ(m->streams[0].id, "camera-a");
            EXPECT_EQ(m->streams[0].stream_ids, std::vector<std::string>{"stream-a"});
            EditVideoOffer(*m);
        }
        auto remoteOffer = Copy(*offer->result);
        for (auto& c : remoteOffer->description()->contents)
            if (auto* m = c.media_description(); m && m->type == MEDIA_TYPE_VIDEO) EditRemoteVideoOffer(*m);
        ASSERT_FALSE(Apply(*a, true, std::move(offer->result))->failed);
        ASSERT_FALSE(Apply(*b, false, std::move(remoteOffer))->failed);
        BeforeAnswer();
        signaling->BlockingCall([&] { a->FlushCandidates(); });
        auto answer = Create(*b, false);
        ASSERT_FALSE(answer->failed) << answer->error.message();
        auto remoteAnswer = Copy(*answer->result);
        ASSERT_FALSE(Apply(*b, true, std::move(answer->result))->failed);
        ASSERT_FALSE(Apply(*a, false, std::move(remoteAnswer))->failed);
        signaling->BlockingCall([&] { b->FlushCandidates(); });

        // b hears of one stream with both tracks, under a's ids.
        signaling->BlockingCall([&] {
            ASSERT_EQ(b->addedStreams.size(), 1u);
            remote = b->addedStreams[0];
            EXPECT_EQ(b->addedTracks.size(), 2u);
        });
        ASSERT_TRUE(remote);
        EXPECT_EQ(remote->id(), "stream-a");
        ASSERT_EQ(remote->GetVideoTracks().size(), 1u);
        ASSERT_EQ(remote->GetAudioTracks().size(), 1u);
        EXPECT_EQ(remote->GetVideoTracks()[0]->id(), "camera-a");
        EXPECT_EQ(remote->GetAudioTracks()[0]->id(), "mic-a");
        remote->GetVideoTracks()[0]->AddOrUpdateSink(&frames, VideoSinkWants());
        pump = std::make_unique<MediaPump>(factory->audio_state()->audio_transport(), source.get());
    }
    void TearDown() override {
        if (pump) pump->Stop();
        if (remote && !remote->GetVideoTracks().empty()) remote->GetVideoTracks()[0]->RemoveSink(&frames);
        remote = nullptr;
        videoSender = audioSender = nullptr;
        videoTrack = nullptr;
        audioTrack = nullptr;
        PeerFixture::TearDown();
        source = nullptr;
    }
    virtual bool Processing() const { return false; }
    // Non-empty: the offer lists only this audio codec.
    virtual std::string OnlyAudioCodec() const { return {}; }
    virtual void BeforeAnswer() {}
    virtual void EditVideoOffer(MediaContentDescription& m) {
        m.streams[0].ssrcs = {kPinnedSsrc};
        m.streams[0].ssrc_groups.clear();
    }
    // The offer's video as the receiver alone is given it (after EditVideoOffer).
    virtual void EditRemoteVideoOffer(MediaContentDescription&) {}
    scoped_refptr<RtpTransceiverInterface> VideoTransceiver(Peer& p) {
        for (auto& t : p.pc->GetTransceivers())
            if (t->media_type() == MEDIA_TYPE_VIDEO) return t;
        return nullptr;
    }

    scoped_refptr<MediaTestSource> source;
    scoped_refptr<VideoTrackInterface> videoTrack;
    scoped_refptr<AudioTrackInterface> audioTrack;
    scoped_refptr<RtpSenderInterface> videoSender, audioSender;
    scoped_refptr<MediaStreamInterface> remote;
    MediaFrameCounter frames;
    std::unique_ptr<MediaPump> pump;
    // From before the pipelines are made.
    peertest::LayerLog log;
};

class MediaFlowTest : public MediaFixture, public ::testing::WithParamInterface<bool> {
protected:
    bool Processing() const override { return GetParam(); }
};

TEST_P(MediaFlowTest, FramesAndToneArriveDecodedOnTheAppliedSsrcs) {
    ASSERT_TRUE(w.WaitFor([&] { return frames.Frames() >= 20 && pump->Heard() >= 48000; }, std::chrono::seconds(30)))
        << "frames " << frames.Frames() << ", samples heard " << pump->Heard();
    {
        std::lock_guard g(frames.lock);
        EXPECT_EQ(frames.width, kWidth);
        EXPECT_EQ(frames.height, kHeight);
        EXPECT_NEAR(frames.meanLuma, kLuma, 8.0);
    }
    EXPECT_NEAR(MediaToneFrequency(pump->Played()), kTone, 10.0);
    // The send chains declare what they can hold: the branches' latencies join into a range.
    EXPECT_EQ(log.Text().find("minimum latency bigger than maximum latency"), std::string::npos);
    EXPECT_EQ(videoSender->ssrc(), kPinnedSsrc);

    // Both sides keep each stream under its SSRC with its own kind, on one bundled transport.
    auto inbound = StatsOf(b->pc.get());
    auto outbound = StatsOf(a->pc.get());
    ASSERT_TRUE(inbound && outbound);
    auto inVideo = MediaStatsOf<RTCInboundRtpStreamStats>(inbound, "video");
    auto inAudio = MediaStatsOf<RTCInboundRtpStreamStats>(inbound, "audio");
    ASSERT_EQ(inVideo.size(), 1u);
    ASSERT_EQ(inAudio.size(), 1u);
    EXPECT_EQ(inVideo[0]->ssrc, kPinnedSsrc);
    EXPECT_EQ(inAudio[0]->ssrc, audioSender->ssrc());
    EXPECT_GT(inVideo[0]->packetsReceived.value_or(0), 0u);
    EXPECT_GE(inVideo[0]->framesDecoded.value_or(0), 20u);
    EXPECT_EQ(inVideo[0]->trackIdentifier, std::optional<std::string>("camera-a"));
    EXPECT_GT(inAudio[0]->totalSamplesReceived.value_or(0), 0u);
    auto outVideo = MediaStatsOf<RTCOutboundRtpStreamStats>(outbound, "video");
    auto outAudio = MediaStatsOf<RTCOutboundRtpStreamStats>(outbound, "audio");
    ASSERT_EQ(outVideo.size(), 1u);
    ASSERT_EQ(outAudio.size(), 1u);
    EXPECT_EQ(outVideo[0]->ssrc, kPinnedSsrc);
    EXPECT_EQ(outAudio[0]->ssrc, audioSender->ssrc());
    EXPECT_GT(outVideo[0]->packetsSent.value_or(0), 0u);
    EXPECT_EQ(outVideo[0]->mid, inVideo[0]->mid);
    EXPECT_TRUE(MediaStatsOf<RTCInboundRtpStreamStats>(outbound, "video").empty());
    EXPECT_FALSE(a->wrongThread || b->wrongThread);
}

// The answerer that only received adds a track and offers: the media stack cannot turn
// its receive-only section to sending, so the track gets a section of its own, and the
// first side gets the stream.
TEST_F(MediaFixture, AnswererThatOnlyReceivedSendsBackOnANewSection) {
    auto sourceB = scoped_refptr<MediaTestSource>(new RefCountedObject<MediaTestSource>());
    const size_t before = b->pc->GetTransceivers().size();
    auto added = b->pc->AddTrack(factory->CreateVideoTrack(sourceB, "camera-b"), {"stream-b"});
    ASSERT_TRUE(added.ok()) << added.error().message();
    EXPECT_EQ(b->pc->GetTransceivers().size(), before + 1);
    ASSERT_TRUE(w.WaitFor([&] { return b->renegotiationNeeded > 0; }));
    ASSERT_TRUE(Negotiate(*b, *a));
    scoped_refptr<MediaStreamInterface> back;
    signaling->BlockingCall([&] {
        ASSERT_EQ(a->addedStreams.size(), 1u);
        back = a->addedStreams[0];
    });
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id(), "stream-b");
    ASSERT_EQ(back->GetVideoTracks().size(), 1u);
    EXPECT_EQ(back->GetVideoTracks()[0]->id(), "camera-b");
    MediaFrameCounter framesA;
    back->GetVideoTracks()[0]->AddOrUpdateSink(&framesA, VideoSinkWants());
    {
        MediaPump pumpB(nullptr, sourceB.get());
        EXPECT_TRUE(w.WaitFor([&] { return framesA.Frames() >= 10; }, std::chrono::seconds(30)));
        // a's own frames still reach b.
        const int atB = frames.Frames();
        EXPECT_TRUE(w.WaitFor([&] { return frames.Frames() >= atB + 10; }));
    }
    back->GetVideoTracks()[0]->RemoveSink(&framesA);
}

// A track b adds by AddTransceiver while a's next offer is coming: b's own offer for it is made
// and lost to a's, which brings a new section a only sends on (a conference's focus announcing
// another participant's camera while our offer for a shared screen is out). That section goes
// to a receiving transceiver of its own, never to the track's, which waits for its own section
// in b's next offer and goes out there: taken by a's section, answered receiving only, it
// could never send.
TEST_F(MediaFixture, ATrackWhoseOfferLostToTheOthersGetsASectionOfItsOwnAndGoesOut) {
    auto shareSource = scoped_refptr<MediaTestSource>(new RefCountedObject<MediaTestSource>());
    RtpTransceiverInit shareInit;
    shareInit.direction = RtpTransceiverDirection::kSendRecv;
    shareInit.stream_ids = {"share-b"};
    auto added = b->pc->AddTransceiver(factory->CreateVideoTrack(shareSource, "share-b"), shareInit);
    ASSERT_TRUE(added.ok()) << added.error().message();
    const scoped_refptr<RtpTransceiverInterface> share = added.value();
    // b's offer for it, never applied.
    auto lost = Create(*b, true);
    ASSERT_FALSE(lost->failed) << lost->error.message();

    auto secondSource = scoped_refptr<MediaTestSource>(new RefCountedObject<MediaTestSource>());
    RtpTransceiverInit onlySent;
    onlySent.direction = RtpTransceiverDirection::kSendOnly;
    onlySent.stream_ids = {"stream-a2"};
    ASSERT_TRUE(a->pc->AddTransceiver(factory->CreateVideoTrack(secondSource, "camera-a2"), onlySent).ok());
    ASSERT_TRUE(Negotiate(*a, *b));
    signaling->BlockingCall([&] {
        EXPECT_FALSE(share->mid()) << "the share's transceiver took section " << share->mid().value_or("");
        const SessionDescriptionInterface* answered = b->pc->local_description();
        ASSERT_TRUE(answered && answered->description());
        for (const auto& c : answered->description()->contents) {
            const auto* m = c.media_description();
            if (!m || m->type != MEDIA_TYPE_VIDEO) continue;
            for (const auto& stream : m->streams) EXPECT_NE(stream.id, "share-b") << "section " << c.name;
        }
        bool second = false;
        for (auto& stream : b->addedStreams) second = second || stream->id() == "stream-a2";
        EXPECT_TRUE(second) << "b does not receive a's second camera";
    });

    // b's next offer gives the share its own section, and its frames reach a.
    ASSERT_TRUE(Negotiate(*b, *a));
    ASSERT_TRUE(share->mid());
    ASSERT_TRUE(share->current_direction());
    EXPECT_TRUE(RtpTransceiverDirectionHasSend(*share->current_direction()));
    ExpectShareFramesAtA(shareSource.get());
}

// An answer made and never applied leaves behind what the media stack made for it: here b
// answers a's offer of a second camera, is offered an audio section in its place (as a peer
// that lays its sections out anew does) before it applies that answer, and applies only the
// second answer. b's next offer, for a share of its own, must still be made and the share
// reach a: the media stack once aborted the program making it.
TEST_F(MediaFixture, AnOfferAfterAnAnswerThatWasNeverAppliedIsMadeAndItsTrackGoesOut) {
    auto secondSource = scoped_refptr<MediaTestSource>(new RefCountedObject<MediaTestSource>());
    RtpTransceiverInit onlySent;
    onlySent.direction = RtpTransceiverDirection::kSendOnly;
    onlySent.stream_ids = {"stream-a2"};
    ASSERT_TRUE(a->pc->AddTransceiver(factory->CreateVideoTrack(secondSource, "camera-a2"), onlySent).ok());
    auto first = Create(*a, true);
    ASSERT_FALSE(first->failed) << first->error.message();
    std::string text;
    first->result->ToString(&text);
    // Its sections' lines; the second offer has the audio section again in place of the new
    // camera's, under a media id of its own and without a stream.
    std::vector<std::vector<std::string>> sections(1);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("m=", 0) == 0) sections.emplace_back();
        sections.back().push_back(line);
    }
    ASSERT_EQ(sections.size(), 4u);
    ASSERT_EQ(sections[2][0].rfind("m=audio", 0), 0u) << sections[2][0];
    std::string mid;
    for (const auto& line : sections[3])
        if (line.rfind("a=mid:", 0) == 0) mid = line.substr(6);
    ASSERT_FALSE(mid.empty());
    sections[3].clear();
    for (const auto& line : sections[2]) {
        if (line.rfind("a=ssrc", 0) == 0 || line.rfind("a=msid", 0) == 0) continue;
        sections[3].push_back(line.rfind("a=mid:", 0) == 0 ? "a=mid:late" : line);
    }
    std::string renamed;
    for (auto& section : sections)
        for (auto& line : section) {
            if (line.rfind("a=group:BUNDLE", 0) == 0) {
                std::istringstream words(line);
                std::string out;
                for (std::string word; words >> word;) out += (out.empty() ? "" : " ") + (word == mid ? "late" : word);
                line = out;
            }
            renamed += line + "\r\n";
        }
    ASSERT_FALSE(Apply(*b, false, Copy(*first->result))->failed);
    auto dropped = Create(*b, false);
    ASSERT_FALSE(dropped->failed) << dropped->error.message();
    SdpParseError error;
    auto second = CreateSessionDescription(SdpType::kOffer, renamed, &error);
    ASSERT_TRUE(second) << error.description;
    ASSERT_FALSE(Apply(*b, false, std::move(second))->failed);
    auto answer = Create(*b, false);
    ASSERT_FALSE(answer->failed) << answer->error.message();
    ASSERT_FALSE(Apply(*b, true, std::move(answer->result))->failed);

    auto shareSource = scoped_refptr<MediaTestSource>(new RefCountedObject<MediaTestSource>());
    RtpTransceiverInit shareInit;
    shareInit.stream_ids = {"share-b"};
    auto added = b->pc->AddTransceiver(factory->CreateVideoTrack(shareSource, "share-b"), shareInit);
    ASSERT_TRUE(added.ok()) << added.error().message();
    ASSERT_TRUE(Negotiate(*b, *a));
    const scoped_refptr<RtpTransceiverInterface> share = added.value();
    ASSERT_TRUE(share->mid());
    ExpectShareFramesAtA(shareSource.get());
}

// What the meters read of received media, through the connection's digest: the tone's level
// and energy over the seconds decoded, and the frames that arrived, were decoded and dropped
// at the rate the camera sends (a frame every 30 ms). No bandwidth estimator runs, so the
// available bit rates stay absent rather than made up.
TEST_F(MediaFixture, TheDigestReadsTheLevelSamplesAndFramesOfWhatArrives) {
    ASSERT_TRUE(w.WaitFor([&] { return frames.Frames() >= 30 && pump->Heard() >= 96000; }, std::chrono::seconds(30)))
        << "frames " << frames.Frames() << ", samples heard " << pump->Heard();
    auto digest = make_ref_counted<ZumiRTCStatsCollectorCallback>();
    int asked = 0;
    auto answered = [&] { return digest->DeliveredCount() == asked; };
    b->pc->GetStats(digest.get());
    ++asked;
    ASSERT_TRUE(w.WaitFor(answered, std::chrono::seconds(20)));
    const ZumiWebRTCStats stats(*digest->GetStats());
    ASSERT_EQ(stats.audioRecvStats.count("mic-a"), 1u) << stats.ToString();
    const AudioRecvStats& heard = stats.audioRecvStats.at("mic-a");
    // 8000 of 32767 is 0.24 of full scale; the codec may shave or add a little.
    EXPECT_GT(heard.audioLevel, 0.12) << stats.ToString();
    EXPECT_LT(heard.audioLevel, 0.5) << stats.ToString();
    EXPECT_NEAR(heard.totalSamplesDuration, heard.totalSamplesReceived / 48000.0, 0.02) << stats.ToString();
    EXPECT_GT(heard.totalSamplesDuration, 1.0);
    // A steady tone: its energy is its level squared for every second of it.
    const double meanSquare = heard.totalAudioEnergy / heard.totalSamplesDuration;
    EXPECT_GT(meanSquare, 0.12 * 0.12 * 0.5) << stats.ToString();
    EXPECT_LT(meanSquare, 0.5 * 0.5) << stats.ToString();
    EXPECT_LE(heard.concealedSamples, heard.totalSamplesReceived);

    ASSERT_EQ(stats.videoRecvStats.count("camera-a"), 1u) << stats.ToString();
    const auto& seen = stats.videoRecvStats.at("camera-a");
    ASSERT_EQ(seen.layers.size(), 1u);
    const VideoLayerStats& layer = seen.layers.begin()->second;
    EXPECT_GE(layer.framesDecoded, 30u) << stats.ToString();
    EXPECT_GE(uint32_t(layer.framesReceived), layer.framesDecoded) << stats.ToString();
    // The dropped count is not bounded here: frames that came and are not decoded yet count as
    // dropped, and on a loaded machine the decoder runs seconds behind (56 at a load of 80).
    // 33 a second are sent; a busy machine may decode them late, never many more (under
    // ThreadSanitizer the whole path runs several times slower, and the rate with it).
    EXPECT_GE(layer.framesPerSecond, 10.0 / peerscale::kInFlightScale) << stats.ToString();
    EXPECT_LE(layer.framesPerSecond, 45.0) << stats.ToString();

    // Present in the report itself (the digest reads an absent member as 0).
    auto report = stats.GetLatestReport();
    ASSERT_TRUE(report);
    auto inAudio = MediaStatsOf<RTCInboundRtpStreamStats>(report, "audio");
    auto inVideo = MediaStatsOf<RTCInboundRtpStreamStats>(report, "video");
    ASSERT_EQ(inAudio.size(), 1u);
    ASSERT_EQ(inVideo.size(), 1u);
    EXPECT_TRUE(inAudio[0]->concealedSamples && inAudio[0]->concealmentEvents);
    EXPECT_TRUE(inVideo[0]->framesDropped && inVideo[0]->framesReceived && inVideo[0]->framesPerSecond);
    // The control beside the lossy wire's count: on loopback nothing (or next to nothing) is
    // lost, and the path's jitter and what came too late are read for both streams.
    for (const auto* in : {inAudio[0], inVideo[0]}) {
        ASSERT_TRUE(in->packetsLost && in->packetsReceived) << *in->kind;
        EXPECT_LE(*in->packetsLost, static_cast<int32_t>(*in->packetsReceived / 20)) << *in->kind;
        ASSERT_TRUE(in->jitter) << *in->kind;
        EXPECT_GE(*in->jitter, 0.0);
        EXPECT_LT(*in->jitter, 1.0) << *in->kind;
        EXPECT_TRUE(in->packetsDiscarded) << *in->kind;
    }
    for (const auto* pair : report->GetStatsOfType<RTCIceCandidatePairStats>()) {
        EXPECT_FALSE(pair->availableOutgoingBitrate) << "no estimator runs to know it";
        EXPECT_FALSE(pair->availableIncomingBitrate);
    }
}

// Both send video on one section; one side mutes by direction. webrtcbin cannot change a
// negotiated direction, so the layer keeps offering it and only stops sending: the next
// exchange still succeeds, the muted side's frames stop, the other side's go on.
class MediaBothWaysFixture : public MediaFixture {
protected:
    void BeforeAnswer() override {
        sourceB = scoped_refptr<MediaTestSource>(new RefCountedObject<MediaTestSource>());
        auto added = b->pc->AddTrack(factory->CreateVideoTrack(sourceB, "camera-b"), {"stream-b"});
        ASSERT_TRUE(added.ok()) << added.error().message();
    }
    scoped_refptr<MediaTestSource> sourceB;
};

// Each side's reports folded into the connection's digest as the transport does: rates of
// every track both ways, the selected pair on loopback and a round-trip time from RTCP.
TEST_F(MediaBothWaysFixture, TheDigestShowsLiveRatesBothWaysThePairAndARoundTripTime) {
    MediaPump pumpB(nullptr, sourceB.get());
    auto digestA = make_ref_counted<ZumiRTCStatsCollectorCallback>();
    auto digestB = make_ref_counted<ZumiRTCStatsCollectorCallback>();
    auto statsA = digestA->GetStats(), statsB = digestB->GetStats();
    // The receiver reports give the pair a round-trip time. On loopback it is well under a
    // millisecond when the machine is quiet, which the digest's whole milliseconds show as 0:
    // the report's own value tells that one was measured.
    const auto rttKnown = [](PeerConnectionInterface* pc) {
        auto report = StatsOf(pc);
        if (!report) return false;
        for (const auto* pair : report->GetStatsOfType<RTCIceCandidatePairStats>())
            if (pair->currentRoundTripTime && *pair->currentRoundTripTime > 0) return true;
        return false;
    };
    int asked = 0;
    auto live = [&] {
        // A new request once both answered the last, as a reader asking now and then would.
        if (digestA->DeliveredCount() == asked && digestB->DeliveredCount() == asked) {
            ++asked;
            a->pc->GetStats(digestA.get());
            b->pc->GetStats(digestB.get());
        }
        return statsA->GetAudioSentKbps() > 0 && statsA->GetVideoSentKbps() > 0 && statsA->GetVideoReceivedKbps() > 0 &&
               statsB->GetAudioReceivedKbps() > 0 && statsB->GetVideoReceivedKbps() > 0 &&
               statsB->GetVideoSentKbps() > 0 && rttKnown(a->pc.get()) && rttKnown(b->pc.get());
    };
    EXPECT_TRUE(w.WaitFor(live, std::chrono::seconds(30))) << statsA->ToString() << "\n" << statsB->ToString();
    for (auto* s : {statsA.get(), statsB.get()}) {
        EXPECT_EQ(s->GetLocalIceCandidateIP(), "127.0.0.1");
        EXPECT_EQ(s->GetRemoteIceCandidateIP(), "127.0.0.1");
        EXPECT_NE(s->GetLocalIceCandidatePort(), s->GetRemoteIceCandidatePort());
        // The pair is between loopback addresses (checked above); on a busy machine the ICE
        // agent may have learnt its side of it as a peer-reflexive candidate of that address.
        EXPECT_TRUE(s->GetLocalIceCandidateType() == "host" || s->GetLocalIceCandidateType() == "prflx")
            << s->GetLocalIceCandidateType();
        EXPECT_GT(s->GetTotalSentBytes(), 0u);
        EXPECT_GT(s->GetTotalReceivedBytes(), 0u);
        EXPECT_GE(s->GetCurrentRoundTripTime(), 0);
        EXPECT_LT(s->GetCurrentRoundTripTime(), 1000);
    }
    // The video sent names its layer, and what b sent reads from a's side as received.
    const auto sent = statsA->GetVideoSendTrackStats();
    ASSERT_EQ(sent.count("camera-a"), 1u);
    ASSERT_EQ(sent.at("camera-a").layers.count(kPinnedSsrc), 1u);
    EXPECT_EQ(sent.at("camera-a").layers.at(kPinnedSsrc).codec, "video/VP8");
    EXPECT_GT(statsB->GetTotalReceivedBytes(), 0u);
}

TEST_F(MediaBothWaysFixture, MutingByDirectionKeepsTheExchangeWorking) {
    auto videoA = VideoTransceiver(*a);
    ASSERT_TRUE(videoA);
    ASSERT_EQ(videoA->current_direction(), RtpTransceiverDirection::kSendRecv);
    scoped_refptr<MediaStreamInterface> back;
    signaling->BlockingCall([&] {
        ASSERT_EQ(a->addedStreams.size(), 1u);
        back = a->addedStreams[0];
    });
    ASSERT_TRUE(back && back->GetVideoTracks().size() == 1u);
    MediaFrameCounter framesA;
    back->GetVideoTracks()[0]->AddOrUpdateSink(&framesA, VideoSinkWants());
    {
        MediaPump pumpB(nullptr, sourceB.get());
        ASSERT_TRUE(w.WaitFor([&] { return framesA.Frames() >= 5 && frames.Frames() >= 5; }, std::chrono::seconds(30)));
        ASSERT_TRUE(videoA->SetDirectionWithError(RtpTransceiverDirection::kRecvOnly).ok());
        EXPECT_EQ(videoA->direction(), RtpTransceiverDirection::kRecvOnly);
        EXPECT_TRUE(Negotiate(*a, *b));
        EXPECT_TRUE(Negotiate(*b, *a));
        // Frames a pushed before the mute may still be on their way (a busy machine keeps
        // many in its encoder): within a bounded number of rounds of 30 pushed frames, one
        // round must bring at most one of a's frames, while b's keep arriving.
        const int fromB = framesA.Frames();
        bool rested = false;
        for (int round = 0; round < 20 && !rested; ++round) {
            const int pushed = pump->videoPushed, before = frames.Frames();
            ASSERT_TRUE(w.WaitFor([&] { return pump->videoPushed >= pushed + 30; }));
            rested = frames.Frames() - before <= 1;
        }
        EXPECT_TRUE(rested) << "a's frames still arrive after the mute";
        EXPECT_GE(framesA.Frames() - fromB, 10);
    }
    back->GetVideoTracks()[0]->RemoveSink(&framesA);
}

INSTANTIATE_TEST_SUITE_P(Capture, MediaFlowTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "processed" : "plain"; });

// Each audio codec besides Opus, chosen by an offer that lists only it: the tone arrives
// through it.
class MediaCodecTest : public MediaFixture, public ::testing::WithParamInterface<const char*> {
protected:
    std::string OnlyAudioCodec() const override { return GetParam(); }
};

TEST_P(MediaCodecTest, ToneArrivesThroughTheNegotiatedCodec) {
    ASSERT_TRUE(w.WaitFor([&] { return pump->Heard() >= 48000; }, std::chrono::seconds(30)))
        << "samples heard " << pump->Heard();
    EXPECT_NEAR(MediaToneFrequency(pump->Played()), kTone, 10.0);
    signaling->BlockingCall([&] {
        for (auto& c : b->pc->local_description()->description()->contents) {
            auto* m = c.media_description();
            if (!m || m->type != MEDIA_TYPE_AUDIO) continue;
            ASSERT_FALSE(m->codecs.empty());
            EXPECT_EQ(m->codecs.front().name, GetParam());
        }
    });
    auto inbound = StatsOf(b->pc.get());
    ASSERT_TRUE(inbound);
    auto inAudio = MediaStatsOf<RTCInboundRtpStreamStats>(inbound, "audio");
    ASSERT_EQ(inAudio.size(), 1u);
    EXPECT_EQ(inAudio[0]->ssrc, audioSender->ssrc());
}

INSTANTIATE_TEST_SUITE_P(Codecs, MediaCodecTest, ::testing::Values("PCMU", "PCMA", "L16"),
                         [](const auto& info) { return std::string(info.param); });

// The simulated receive network drops packets before the decoder: about half arrive.
class MediaReceiveLossTest : public MediaFixture {
protected:
    void SetUp() override {
        SetReceiveNetworkSimulation(0.5, std::nullopt);
        MediaFixture::SetUp();
    }
    void TearDown() override {
        MediaFixture::TearDown();
        SetReceiveNetworkSimulation(std::nullopt, std::nullopt);
    }
    uint64_t AudioPacketsSent() { return MediaPacketsSent(a->pc.get(), "audio"); }
};

TEST_F(MediaReceiveLossTest, HalfThePacketsReachTheDecoder) {
    // Audio alone: lost video would keep the encoder busy with key frames.
    pump->sendVideo = false;
    ASSERT_TRUE(w.WaitForUnlocked([&] { return AudioPacketsSent() >= 120; }, 60s))
        << AudioPacketsSent() << " audio packets sent within 60 s";
    auto inbound = StatsOf(b->pc.get());
    const uint64_t sent = AudioPacketsSent();  // read after: never below what arrived
    ASSERT_TRUE(inbound);
    auto inAudio = MediaStatsOf<RTCInboundRtpStreamStats>(inbound, "audio");
    ASSERT_EQ(inAudio.size(), 1u);
    const uint64_t received = inAudio[0]->packetsReceived.value_or(0);
    EXPECT_GT(received, sent / 4) << received << " of " << sent;
    EXPECT_LT(received, sent * 3 / 4) << received << " of " << sent;
}

// Packets dropped where they enter the RTP session, as a lossy path loses them: what never came
// counts as lost, by the session's count of the sequence numbers missing (about a third of
// what was sent), never more than was sent.
class MediaWireLossStatsTest : public MediaFixture {
protected:
    void SetUp() override {
        SetReceiveWireLoss(0.3);
        MediaFixture::SetUp();
    }
    void TearDown() override {
        MediaFixture::TearDown();
        SetReceiveWireLoss(std::nullopt);
    }
};

TEST_F(MediaWireLossStatsTest, TheStatisticsCountWhatNeverCameAsLost) {
    pump->sendVideo = false;
    const auto sentNow = [&] { return MediaPacketsSent(a->pc.get(), "audio"); };
    ASSERT_TRUE(w.WaitForUnlocked([&] { return sentNow() >= 200; }, 60s)) << sentNow() << " audio packets sent within 60 s";
    const uint64_t from = sentNow();
    std::optional<int32_t> lost;
    std::optional<uint32_t> received;
    auto counted = [&] {
        auto report = StatsOf(b->pc.get());
        auto in = report ? MediaStatsOf<RTCInboundRtpStreamStats>(report, "audio")
                         : std::vector<const RTCInboundRtpStreamStats*>{};
        if (in.size() != 1) return false;
        lost = in[0]->packetsLost;
        received = in[0]->packetsReceived;
        return lost && *lost >= static_cast<int32_t>(from / 6);
    };
    EXPECT_TRUE(w.WaitForUnlocked(counted, 30s)) << (lost ? std::to_string(*lost) : "no") << " lost of " << from;
    const uint64_t sent = sentNow();  // read after: never below what was counted
    ASSERT_TRUE(lost && received);
    EXPECT_LE(static_cast<uint64_t>(*lost) + *received, sent + 2) << *lost << " lost, " << *received << " of " << sent;
    EXPECT_LT(*lost, static_cast<int32_t>(sent / 2)) << *lost << " of " << sent;
}

// Half the audio packets lost: the mixer plays silence where nothing was decoded, and the
// statistics count those samples as concealed, in runs.
TEST_F(MediaReceiveLossTest, LostAudioIsCountedAsConcealed) {
    pump->sendVideo = false;
    auto concealed = [&] {
        auto report = StatsOf(b->pc.get());
        auto in = report ? MediaStatsOf<RTCInboundRtpStreamStats>(report, "audio")
                         : std::vector<const RTCInboundRtpStreamStats*>{};
        return in.size() == 1 && in[0]->concealedSamples.value_or(0) >= 4800 &&
               in[0]->concealmentEvents.value_or(0) >= 2 &&
               in[0]->concealedSamples.value_or(0) < in[0]->totalSamplesReceived.value_or(0) * 4;
    };
    EXPECT_TRUE(w.WaitForUnlocked(concealed, 60s));
}

// Video over a lossy wire (packets dropped before the receiver's jitter buffer), with the
// retransmission both sides negotiate by default, without it (the offer stripped of its NACK
// feedback and rtx codecs, as from a peer that offers neither), and to a receiver that is told
// no source (the stream and its retransmissions placed by their payload type). The picture
// moves, so that a frame takes several packets and a lost one damages those after it.
struct MediaLossCase {
    const char* name;
    double loss;
    bool retransmission;
    bool announced;
    friend void PrintTo(const MediaLossCase& c, std::ostream* os) { *os << c.name; }
};

constexpr uint32_t kLossPrimarySsrc = 22222222, kLossRepairSsrc = 33333333;

class MediaLossTest : public MediaFixture, public ::testing::WithParamInterface<MediaLossCase> {
protected:
    void SetUp() override {
        SetReceiveWireLoss(GetParam().loss);
        MediaFixture::SetUp();
        if (HasFatalFailure()) return;
        source->SetMake([n = 0]() mutable {
            auto frame = I420Buffer::Create(kWidth, kHeight);
            ++n;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    frame->MutableDataY()[y * frame->StrideY() + x] = static_cast<uint8_t>((x * 7 + y * 3 + n * 5) ^ (x * y));
            std::memset(frame->MutableDataU(), 128, static_cast<size_t>(frame->StrideU()) * frame->ChromaHeight());
            std::memset(frame->MutableDataV(), 128, static_cast<size_t>(frame->StrideV()) * frame->ChromaHeight());
            return scoped_refptr<I420BufferInterface>(frame);
        });
    }
    void TearDown() override {
        MediaFixture::TearDown();
        SetReceiveWireLoss(std::nullopt);
    }
    void EditVideoOffer(MediaContentDescription& m) override {
        auto& stream = m.streams[0];
        stream.ssrc_groups.clear();
        stream.ssrcs.clear();
        if (GetParam().retransmission) {
            std::set<int> repairs;
            for (auto& c : m.codecs)
                if (c.name == "rtx") repairs.insert(c.id);
            offeredRtx = !repairs.empty();
            offeredNack = std::any_of(m.codecs.begin(), m.codecs.end(),
                                      [](const auto& c) { return c.HasFeedbackParam(FeedbackParam{"nack", ""}); });
        } else {
            std::erase_if(m.codecs, [](const auto& c) { return c.name == "rtx"; });
            for (auto& c : m.codecs)
                std::erase_if(c.feedback_params, [](const auto& f) { return f.id == "nack" && f.param.empty(); });
        }
        stream.ssrcs = {kLossPrimarySsrc};
        if (GetParam().retransmission) {
            stream.ssrcs.push_back(kLossRepairSsrc);
            stream.ssrc_groups.push_back({"FID", {kLossPrimarySsrc, kLossRepairSsrc}});
        }
    }
    // A receiver that is told no source: the sender keeps its own pair (as a peer that names
    // none in its description still sends under SSRCs of its own), the receiver's copy loses
    // them, and no header extension names the packets' section.
    void EditRemoteVideoOffer(MediaContentDescription& m) override {
        if (GetParam().announced) return;
        for (auto& stream : m.streams) {
            stream.ssrcs.clear();
            stream.ssrc_groups.clear();
        }
        std::erase_if(m.rtp_header_extensions,
                      [](const auto& e) { return e.uri == "urn:ietf:params:rtp-hdrext:sdes:mid"; });
    }
    bool offeredRtx = false, offeredNack = false;
};

TEST_P(MediaLossTest, LostVideoIsSentAgainWhereNegotiated) {
    const auto& param = GetParam();
    if (param.retransmission) {
        EXPECT_TRUE(offeredRtx) << "the offer has no retransmission codec";
        EXPECT_TRUE(offeredNack) << "the offer asks for no NACK";
    }
    // The answer keeps retransmission exactly where the offer had it.
    signaling->BlockingCall([&] {
        for (auto& c : b->pc->local_description()->description()->contents) {
            auto* m = c.media_description();
            if (!m || m->type != MEDIA_TYPE_VIDEO) continue;
            const bool rtx = std::any_of(m->codecs.begin(), m->codecs.end(), [](const auto& codec) {
                return codec.name == "rtx" && codec.params.count("apt");
            });
            const bool nack = std::any_of(m->codecs.begin(), m->codecs.end(), [](const auto& codec) {
                return codec.HasFeedbackParam(FeedbackParam{"nack", ""});
            });
            EXPECT_EQ(rtx, param.retransmission);
            EXPECT_EQ(nack, param.retransmission);
        }
    });
    ASSERT_TRUE(w.WaitFor([&] { return frames.Frames() >= 10; }, std::chrono::seconds(30))) << frames.Frames();
    const int pushedFrom = pump->videoPushed, decodedFrom = frames.Frames(), freezesFrom = frames.Freezes();
    const int stallsFrom = pump->videoStalls;
    const size_t errorsFrom = log.Count("Failed to decode");
    ASSERT_TRUE(w.WaitFor([&] { return pump->videoPushed >= pushedFrom + 300; }, std::chrono::seconds(60)));
    // What was pushed last may still be on its way; a frame more than two seconds late is as
    // good as lost to the viewer (a plain lossy wire leaves the receiver that far behind).
    const int pushed = pump->videoPushed - pushedFrom;
    w.WaitFor([&] { return frames.Frames() - decodedFrom >= pushed - 2; }, std::chrono::seconds(2));
    const int decoded = frames.Frames() - decodedFrom;
    const int freezes = frames.Freezes() - freezesFrom;
    const int stalls = pump->videoStalls - stallsFrom;
    const size_t errors = log.Count("Failed to decode") - errorsFrom;
    std::cout << "[ loss ] " << param.name << ": " << decoded << " of " << pushed << " frames decoded, " << freezes
              << " frozen (the sender stalled " << stalls << " times), " << errors << " decoder errors" << std::endl;
    RecordProperty("decoded", decoded);
    RecordProperty("pushed", pushed);
    RecordProperty("frozen", freezes);
    RecordProperty("decoderErrors", static_cast<int>(errors));
    if (peerscale::kInFlightScale > 1) {
        // Under ThreadSanitizer the decoder falls seconds behind and the jitter buffer gives up
        // on repairs that come late for that reason alone: the path and its races run here,
        // what retransmission repairs is measured in the AddressSanitizer build.
        return;
    }
    if (param.retransmission) {
        // A repair that comes after the jitter buffer gave up on its packet still costs a frame
        // on a loaded machine; the plain wire at 10 % decodes about four in five (the control).
        EXPECT_GE(decoded, pushed * 90 / 100) << "retransmission repairs the losses";
        EXPECT_LE(freezes, 2 + stalls);
    } else if (param.loss >= 0.1) {
        // The control: the wire does lose what retransmission repairs.
        EXPECT_LT(decoded + static_cast<int>(errors), pushed * 95 / 100 + freezes * 100);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Wire, MediaLossTest,
    ::testing::Values(MediaLossCase{"loss3_retransmitted", 0.03, true, true},
                      MediaLossCase{"loss3_plain", 0.03, false, true},
                      MediaLossCase{"loss10_retransmitted", 0.10, true, true},
                      MediaLossCase{"loss10_plain", 0.10, false, true},
                      // The receiver is told no SSRC: it places the stream by its payload type,
                      // asks for what is lost all the same and takes the retransmissions of a
                      // source it was never told of.
                      MediaLossCase{"loss3_placed_retransmitted", 0.03, true, false},
                      MediaLossCase{"loss10_placed_retransmitted", 0.10, true, false},
                      MediaLossCase{"loss10_placed_plain", 0.10, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// VP9: an offer that puts VP9 (with its retransmission codec) first, as the transport's
// edit does for a track that prefers it, and one that offers nothing else. The camera is
// encoded as VP9, the receiver decodes it, and the answer keeps VP9 first.
struct MediaVp9Case {
    const char* name;
    bool only;
    friend void PrintTo(const MediaVp9Case& c, std::ostream* os) { *os << c.name; }
};

class MediaVp9Test : public MediaFixture, public ::testing::WithParamInterface<MediaVp9Case> {
protected:
    void EditVideoOffer(MediaContentDescription& m) override {
        MediaFixture::EditVideoOffer(m);
        int vp9 = -1;
        for (auto& c : m.codecs)
            if (c.name == "VP9") vp9 = c.id;
        offeredVp9 = vp9 >= 0;
        if (vp9 < 0) return;
        const std::string apt = std::to_string(vp9);
        auto isVp9 = [&](const Codec& c) {
            auto a = c.params.find("apt");
            return c.name == "VP9" || (c.name == "rtx" && a != c.params.end() && a->second == apt);
        };
        if (GetParam().only) {
            std::erase_if(m.codecs, [&](const Codec& c) { return !isVp9(c); });
        } else {
            std::stable_partition(m.codecs.begin(), m.codecs.end(), isVp9);
        }
    }
    bool offeredVp9 = false;
};

TEST_P(MediaVp9Test, CameraArrivesDecodedThroughVp9) {
    ASSERT_TRUE(offeredVp9) << "the offer has no VP9";
    // VP9 keeps its retransmission codec in the answer.
    signaling->BlockingCall([&] {
        for (auto& c : b->pc->local_description()->description()->contents) {
            auto* m = c.media_description();
            if (!m || m->type != MEDIA_TYPE_VIDEO || m->codecs.empty()) continue;
            const std::string apt = std::to_string(m->codecs.front().id);
            EXPECT_TRUE(std::any_of(m->codecs.begin(), m->codecs.end(), [&](const auto& x) {
                auto a = x.params.find("apt");
                return x.name == "rtx" && a != x.params.end() && a->second == apt;
            })) << "no retransmission codec for VP9";
            EXPECT_TRUE(m->codecs.front().HasFeedbackParam(FeedbackParam{"nack", ""}));
        }
    });
    signaling->BlockingCall([&] {
        for (auto& c : b->pc->local_description()->description()->contents) {
            auto* m = c.media_description();
            if (!m || m->type != MEDIA_TYPE_VIDEO) continue;
            ASSERT_FALSE(m->codecs.empty());
            EXPECT_EQ(m->codecs.front().name, "VP9");
            // (webrtcbin answers with one codec: the one the offer prefers.)
            if (GetParam().only) {
                EXPECT_FALSE(std::any_of(m->codecs.begin(), m->codecs.end(), [](const auto& x) { return x.name == "VP8"; }));
            }
        }
    });
    ASSERT_TRUE(w.WaitFor([&] { return frames.Frames() >= 20; }, std::chrono::seconds(30))) << frames.Frames();
    {
        std::lock_guard g(frames.lock);
        EXPECT_EQ(frames.width, kWidth);
        EXPECT_EQ(frames.height, kHeight);
        EXPECT_NEAR(frames.meanLuma, kLuma, 8.0);
    }
    auto inbound = StatsOf(b->pc.get());
    ASSERT_TRUE(inbound);
    bool vp9 = false;
    for (const auto* codec : inbound->GetStatsOfType<RTCCodecStats>())
        vp9 = vp9 || codec->mimeType.value_or("") == "video/VP9";
    EXPECT_TRUE(vp9);
}

INSTANTIATE_TEST_SUITE_P(Codec, MediaVp9Test,
                         ::testing::Values(MediaVp9Case{"preferred", false}, MediaVp9Case{"only", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each way of no longer sending video: the frames stop at the receiver while the source
// keeps producing them.
struct MediaStopCase {
    const char* name;
    bool renegotiates;
    std::function<void(RtpTransceiverInterface&)> stop;
    friend void PrintTo(const MediaStopCase& c, std::ostream* os) { *os << c.name; }
};

class MediaStopTest : public MediaFixture, public ::testing::WithParamInterface<MediaStopCase> {};

TEST_P(MediaStopTest, FramesStop) {
    ASSERT_TRUE(w.WaitFor([&] { return frames.Frames() >= 10; }, std::chrono::seconds(30)));
    auto transceiver = VideoTransceiver(*a);
    ASSERT_TRUE(transceiver);
    const int before = a->renegotiationNeeded;
    GetParam().stop(*transceiver);
    if (GetParam().renegotiates) {
        ASSERT_TRUE(w.WaitFor([&] { return a->renegotiationNeeded > before; }));
        ASSERT_TRUE(Negotiate(*a, *b));
        // b no longer receives the video track; the stream keeps its audio.
        signaling->BlockingCall([&] {
            EXPECT_EQ(b->removedTracks.size(), 1u);
            EXPECT_TRUE(b->removedStreams.empty());
        });
        EXPECT_TRUE(remote->GetVideoTracks().empty());
    }
    // What was encoded before the stop may still arrive, and a loaded machine decodes it late:
    // the count comes to rest (30 frames pushed in a row add none), bounded; after that, the
    // next 30 frames pushed must not arrive either.
    int settled = frames.Frames();
    bool rested = false;
    for (int window = 0; window < 20 && !rested; ++window) {
        const int pushed = pump->videoPushed;
        ASSERT_TRUE(w.WaitFor([&] { return pump->videoPushed >= pushed + 30; }));
        const int now = frames.Frames();
        rested = now == settled;
        settled = now;
    }
    ASSERT_TRUE(rested) << "frames kept arriving while the source produced 600 more";
    const int pushed = pump->videoPushed;
    ASSERT_TRUE(w.WaitFor([&] { return pump->videoPushed >= pushed + 30; }));
    EXPECT_LE(frames.Frames() - settled, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MediaStopTest,
    ::testing::Values(MediaStopCase{"stopped", true, [](RtpTransceiverInterface& t) { EXPECT_TRUE(t.StopStandard().ok()); }},
                      // Negotiated sections keep their direction in the description (the
                      // media stack cannot change it); sending stops at once.
                      MediaStopCase{"receive_only", false,
                                    [](RtpTransceiverInterface& t) {
                                        EXPECT_TRUE(t.SetDirectionWithError(RtpTransceiverDirection::kRecvOnly).ok());
                                    }},
                      MediaStopCase{"encoding_inactive", false,
                                    [](RtpTransceiverInterface& t) {
                                        auto p = t.sender()->GetParameters();
                                        ASSERT_EQ(p.encodings.size(), 1u);
                                        p.encodings[0].active = false;
                                        EXPECT_TRUE(t.sender()->SetParameters(p).ok());
                                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// Sender parameters: the number of encodings is fixed, values out of range are refused and
// change nothing, accepted ones read back; extra encodings are kept though one is sent.
// A ceiling on the whole connection reaches the encoders themselves: voice keeps its rate,
// the video shares what is left, a sender's own lower rate stays its own, a change of the
// voice's rate moves the video's share, and lifting the ceiling gives each its own back.
TEST_F(MediaFixture, AConnectionsBitrateCeilingIsSharedByItsEncoders) {
    auto target = [&](const char* kind) -> double {
        auto report = peertest::StatsOf(a->pc.get());
        if (!report) return -1;
        for (const auto* s : report->GetStatsOfType<RTCOutboundRtpStreamStats>())
            if (s->kind && *s->kind == kind) return s->targetBitrate.value_or(-1);
        return -1;
    };
    auto reads = [&](double video, double audio) {
        return w.WaitForUnlocked([&] { return target("video") == video && target("audio") == audio; },
                                 std::chrono::seconds(30));
    };
    ASSERT_TRUE(reads(1000000, 32000)) << target("video") << " " << target("audio");
    PeerConnectionInterface::BitrateSettings ceiling;
    ceiling.max_bitrate_bps = 800000;
    ASSERT_TRUE(a->pc->SetBitrate(ceiling).ok());
    EXPECT_TRUE(reads(768000, 32000)) << target("video") << " " << target("audio");
    RtpParameters video = videoSender->GetParameters();
    video.encodings[0].max_bitrate_bps = 500000;
    ASSERT_TRUE(videoSender->SetParameters(video).ok());
    EXPECT_TRUE(reads(500000, 32000)) << target("video");
    video.encodings[0].max_bitrate_bps.reset();
    ASSERT_TRUE(videoSender->SetParameters(video).ok());
    RtpParameters audio = audioSender->GetParameters();
    audio.encodings[0].max_bitrate_bps = 64000;
    ASSERT_TRUE(audioSender->SetParameters(audio).ok());
    EXPECT_TRUE(reads(736000, 64000)) << target("video") << " " << target("audio");
    // A minimum above the maximum is refused and changes nothing.
    PeerConnectionInterface::BitrateSettings wrong;
    wrong.min_bitrate_bps = 900000;
    wrong.max_bitrate_bps = 100000;
    EXPECT_EQ(a->pc->SetBitrate(wrong).type(), RTCErrorType::INVALID_RANGE);
    EXPECT_TRUE(reads(736000, 64000));
    ASSERT_TRUE(a->pc->SetBitrate(PeerConnectionInterface::BitrateSettings()).ok());
    EXPECT_TRUE(reads(1000000, 64000)) << target("video");
}

struct MediaParameterCase {
    const char* name;
    std::function<void(RtpParameters&)> edit;
    RTCErrorType result;
    friend void PrintTo(const MediaParameterCase& c, std::ostream* os) { *os << c.name; }
};

class MediaParameterTest : public PeerFixture, public ::testing::WithParamInterface<MediaParameterCase> {};

TEST_P(MediaParameterTest, SetParametersChecksThenKeeps) {
    auto source = scoped_refptr<MediaTestSource>(new RefCountedObject<MediaTestSource>());
    RtpTransceiverInit init;
    init.stream_ids = {"s"};
    init.send_encodings.resize(2);
    init.send_encodings[0].rid = "hi";
    init.send_encodings[1].rid = "lo";
    auto made = a->pc->AddTransceiver(factory->CreateVideoTrack(source, "v"), init);
    ASSERT_TRUE(made.ok()) << made.error().message();
    auto sender = made.value()->sender();
    const RtpParameters before = sender->GetParameters();
    ASSERT_EQ(before.encodings.size(), 2u);
    EXPECT_EQ(before.encodings[0].ssrc, sender->ssrc());
    RtpParameters p = before;
    GetParam().edit(p);
    EXPECT_EQ(sender->SetParameters(p).type(), GetParam().result);
    const RtpParameters after = sender->GetParameters();
    EXPECT_EQ(after.encodings, GetParam().result == RTCErrorType::NONE ? p.encodings : before.encodings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MediaParameterTest,
    ::testing::Values(
        MediaParameterCase{"accepted",
                           [](RtpParameters& p) {
                               p.encodings[0].max_bitrate_bps = 500000;
                               p.encodings[0].max_framerate = 15;
                               p.encodings[0].bitrate_priority = 2.0;
                               p.encodings[1].active = false;
                           },
                           RTCErrorType::NONE},
        MediaParameterCase{"one_encoding_less", [](RtpParameters& p) { p.encodings.pop_back(); },
                           RTCErrorType::INVALID_MODIFICATION},
        MediaParameterCase{"zero_bitrate", [](RtpParameters& p) { p.encodings[0].max_bitrate_bps = 0; },
                           RTCErrorType::INVALID_RANGE},
        MediaParameterCase{"scaled_up", [](RtpParameters& p) { p.encodings[1].scale_resolution_down_by = 0.5; },
                           RTCErrorType::INVALID_RANGE},
        // Values that are no number would reach integer casts of the frame pacing and scaling.
        MediaParameterCase{"nan_framerate", [](RtpParameters& p) { p.encodings[0].max_framerate = std::nan(""); },
                           RTCErrorType::INVALID_RANGE},
        MediaParameterCase{"nan_scale", [](RtpParameters& p) { p.encodings[0].scale_resolution_down_by = std::nan(""); },
                           RTCErrorType::INVALID_RANGE},
        MediaParameterCase{"huge_framerate", [](RtpParameters& p) { p.encodings[0].max_framerate = 1e9; },
                           RTCErrorType::INVALID_RANGE}),
    [](const auto& info) { return std::string(info.param.name); });

// Frames of any layout reach the peer as the picture they show: the sender hands frames laid
// out as the encoder takes them over as they are and copies the others, so a layout taken
// for the encoder's by mistake would show the peer shifted rows or a picture upside down.
struct MediaLayoutCase {
    const char* name;
    int width, height;
    int strideY, strideUV;
    bool bottomUp;  // rows read upwards through negative strides
};

// Shows a buffer upside down: its last row first, read through negative strides.
class MediaBottomUpBuffer : public I420BufferInterface {
public:
    explicit MediaBottomUpBuffer(scoped_refptr<I420Buffer> rows) : rows_(std::move(rows)) {}
    int width() const override { return rows_->width(); }
    int height() const override { return rows_->height(); }
    const uint8_t* DataY() const override { return rows_->DataY() + rows_->StrideY() * (height() - 1); }
    const uint8_t* DataU() const override { return rows_->DataU() + rows_->StrideU() * (rows_->ChromaHeight() - 1); }
    const uint8_t* DataV() const override { return rows_->DataV() + rows_->StrideV() * (rows_->ChromaHeight() - 1); }
    int StrideY() const override { return -rows_->StrideY(); }
    int StrideU() const override { return -rows_->StrideU(); }
    int StrideV() const override { return -rows_->StrideV(); }

private:
    scoped_refptr<I420Buffer> rows_;
};

// A picture whose upper half is white and lower half black, in the case's layout.
scoped_refptr<I420BufferInterface> MediaLayoutFrame(const MediaLayoutCase& c) {
    auto rows = I420Buffer::Create(c.width, c.height, c.strideY, c.strideUV, c.strideUV);
    if (!rows) return nullptr;
    for (int y = 0; y < c.height; ++y) {
        const bool upper = (y < c.height / 2) != c.bottomUp;
        std::memset(rows->MutableDataY() + y * rows->StrideY(), upper ? 235 : 16, static_cast<size_t>(rows->StrideY()));
    }
    std::memset(rows->MutableDataU(), 128, static_cast<size_t>(rows->StrideU()) * rows->ChromaHeight());
    std::memset(rows->MutableDataV(), 128, static_cast<size_t>(rows->StrideV()) * rows->ChromaHeight());
    if (!c.bottomUp) return rows;
    return scoped_refptr<I420BufferInterface>(new RefCountedObject<MediaBottomUpBuffer>(rows));
}

class MediaLayoutTest : public MediaFixture, public ::testing::WithParamInterface<MediaLayoutCase> {
protected:
    void BeforeAnswer() override {
        const MediaLayoutCase c = GetParam();
        source->SetMake([c] { return MediaLayoutFrame(c); });
    }
};

TEST_P(MediaLayoutTest, ThePeerSeesThePictureTheFrameShows) {
    const MediaLayoutCase& c = GetParam();
    ASSERT_TRUE(w.WaitFor([&] { return frames.Frames() >= 10; }, std::chrono::seconds(30))) << frames.Frames();
    std::lock_guard g(frames.lock);
    EXPECT_EQ(frames.width, c.width);
    EXPECT_EQ(frames.height, c.height);
    // Rows read at another stride or in the other direction move the edge or turn it round.
    EXPECT_GT(frames.aboveMiddle, 200) << "white down to the middle";
    EXPECT_LT(frames.belowMiddle, 50) << "black from the middle";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, MediaLayoutTest,
    ::testing::Values(
        // The encoder's own layout: rows of the width, the planes back to back.
        MediaLayoutCase{"encoder_layout", 320, 240, 320, 160, false},
        // Rows longer than the picture.
        MediaLayoutCase{"padded_rows", 320, 240, 352, 192, false},
        // A width whose rows the encoder would pad to a multiple of four.
        MediaLayoutCase{"odd_width", 322, 240, 322, 161, false},
        MediaLayoutCase{"bottom_up", 320, 240, 320, 160, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A peer that announces no sources, as Jingle allows, with audio in the first section: its
// video goes by payload type to the one section that lists it and is shown. Beside it the peer that announces its sources, and one
// whose audio section lists the video's payload type too: that video has no single section
// to go to and is dropped while the audio plays on.
struct MediaUnannouncedCase {
    const char* name;
    bool announced;
    bool typeShared;  // the audio section lists the video's payload type as well
};

class MediaUnannouncedTest : public PeerFixture, public ::testing::WithParamInterface<MediaUnannouncedCase> {
protected:
    uint64_t VideoPacketsSent() { return MediaPacketsSent(a->pc.get(), "video"); }
};

TEST_P(MediaUnannouncedTest, VideoIsShownByItsPayloadTypeWhenOneSectionHasIt) {
    const MediaUnannouncedCase& c = GetParam();
    auto source = scoped_refptr<MediaTestSource>(new RefCountedObject<MediaTestSource>());
    auto audio = a->pc->AddTrack(factory->CreateAudioTrack("mic-a", factory->CreateAudioSource(AudioOptions()).get()),
                                 {"stream-a"});
    auto video = a->pc->AddTrack(factory->CreateVideoTrack(source, "camera-a"), {"stream-a"});
    ASSERT_TRUE(audio.ok() && video.ok());
    auto offer = Create(*a, true);
    ASSERT_FALSE(offer->failed) << offer->error.message();
    auto remoteOffer = Copy(*offer->result);
    auto& contents = remoteOffer->description()->contents;
    ASSERT_EQ(contents.size(), 2u);
    auto* audioSection = contents[0].media_description();
    auto* videoSection = contents[1].media_description();
    ASSERT_TRUE(audioSection && videoSection && audioSection->type == MEDIA_TYPE_AUDIO);
    ASSERT_FALSE(audioSection->codecs.empty() || videoSection->codecs.empty());
    if (!c.announced) videoSection->streams.clear();
    if (c.typeShared) {
        Codec shared = audioSection->codecs.front();
        shared.id = videoSection->codecs.front().id;
        audioSection->codecs.push_back(shared);
    }
    ASSERT_FALSE(Apply(*a, true, std::move(offer->result))->failed);
    ASSERT_FALSE(Apply(*b, false, std::move(remoteOffer))->failed);
    signaling->BlockingCall([&] { a->FlushCandidates(); });
    auto answer = Create(*b, false);
    ASSERT_FALSE(answer->failed) << answer->error.message();
    auto remoteAnswer = Copy(*answer->result);
    ASSERT_FALSE(Apply(*b, true, std::move(answer->result))->failed);
    ASSERT_FALSE(Apply(*a, false, std::move(remoteAnswer))->failed);
    signaling->BlockingCall([&] { b->FlushCandidates(); });

    scoped_refptr<VideoTrackInterface> shown;
    signaling->BlockingCall([&] {
        for (auto& stream : b->addedStreams)
            if (!stream->GetVideoTracks().empty()) shown = stream->GetVideoTracks()[0];
    });
    ASSERT_TRUE(shown) << "b has no track for a's video";
    MediaFrameCounter frames;
    shown->AddOrUpdateSink(&frames, VideoSinkWants());
    MediaPump pump(factory->audio_state()->audio_transport(), source.get());
    if (c.typeShared) {
        ASSERT_TRUE(w.WaitForUnlocked([&] { return pump.Heard() >= 48000 && VideoPacketsSent() >= 60; }, 60s))
            << "samples heard " << pump.Heard() << ", video packets sent " << VideoPacketsSent();
        EXPECT_EQ(frames.Frames(), 0);
        EXPECT_NEAR(MediaToneFrequency(pump.Played()), kTone, 10.0);
    } else {
        ASSERT_TRUE(w.WaitFor([&] { return frames.Frames() >= 20 && pump.Heard() >= 48000; }, 30s))
            << "frames " << frames.Frames() << ", samples heard " << pump.Heard();
        {
            std::lock_guard g(frames.lock);
            EXPECT_EQ(frames.width, kWidth);
            EXPECT_NEAR(frames.meanLuma, kLuma, 8.0);
        }
        EXPECT_NEAR(MediaToneFrequency(pump.Played()), kTone, 10.0);
    }
    pump.Stop();
    shown->RemoveSink(&frames);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, MediaUnannouncedTest,
    ::testing::Values(MediaUnannouncedCase{"announced", true, false}, MediaUnannouncedCase{"unannounced", false, false},
                      MediaUnannouncedCase{"unannounced_type_in_two_sections", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace peertest
