// Local tracks of two loopback transports over the real media stack: the SSRCs a track is
// given stay on the wire through renegotiations and a new peer connection, and muting and
// removing stop the packets at once, unmuting resumes them at once and adding again once its
// exchange has named the track's sources anew, with one exchange for each real change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "PeerHarness.h"
#include "TransportPair.h"
#include "TransportTracks.h"

namespace {

using namespace transportpair;
using namespace transporttracks;

class TracksStreams : public ZumiTransportWebRTC::ReceiveStreamObserverInterface {
public:
    void OnAddStream(ZumiTransportWebRTC*, zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) override {
        std::lock_guard g(lock);
        if (!first) first = stream;
        ++added;
    }
    void OnRemoveStream(ZumiTransportWebRTC*, zrtc::scoped_refptr<zrtc::MediaStreamInterface>) override { ++removed; }
    // What each reported change left in its stream: "<id> <audio tracks> <video tracks>".
    void OnStreamChanged(ZumiTransportWebRTC*, zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) override {
        std::lock_guard g(lock);
        changes.push_back(stream->id() + " " + std::to_string(stream->GetAudioTracks().size()) + " " +
                          std::to_string(stream->GetVideoTracks().size()));
    }
    zrtc::scoped_refptr<zrtc::MediaStreamInterface> First() {
        std::lock_guard g(lock);
        return first;
    }
    bool Saw(const std::string& change) {
        std::lock_guard g(lock);
        return std::find(changes.begin(), changes.end(), change) != changes.end();
    }
    std::string Changes() {
        std::lock_guard g(lock);
        std::string out;
        for (const auto& c : changes) out += "[" + c + "] ";
        return out;
    }
    std::atomic<int> added{0}, removed{0};

private:
    std::mutex lock;
    zrtc::scoped_refptr<zrtc::MediaStreamInterface> first;
    std::vector<std::string> changes;
};

struct TracksInbound {
    uint32_t ssrc = 0;
    uint64_t packets = 0;
};

class TransportTracksFixture : public ::testing::Test {
public:
    void SetUp() override {
        pair = std::make_unique<Pair>();
        auto& factory = pair->stack.factory;
        source = zrtc::scoped_refptr<TracksFrameSource>(new zrtc::RefCountedObject<TracksFrameSource>());
        video = factory->CreateVideoTrack(source, "cam-a");
        audio = factory->CreateAudioTrack("mic-a", factory->CreateAudioSource(zrtc::AudioOptions()).get());
        pair->b->SetReceiveStreamObserver(streams);
        pair->a->SetReuseIdleTransceivers(ReuseIdle());
        pair->a->AddAudioTrack(audio);
        VideoTrackParams params;
        params.width = kTracksWidth;
        params.height = kTracksHeight;
        params.framerate = 30;
        pair->a->AddVideoTrack(video, false, params);
        ticker = std::make_unique<TracksTicker>(factory->audio_state()->audio_transport(),
                                                std::vector<TracksFrameSource*>{source.get()});
        pair->b->SetInitiator(false);
        pair->b->Connect();
        pair->a->Connect();
        ASSERT_TRUE(pair->BothConnected());
        // The tracks join after the first exchange, in an exchange of their own.
        ASSERT_TRUE(Wait([&] { return Inbound("audio").packets > 0 && Inbound("video").packets > 0; }, 30s))
            << "no media reached b";
        ASSERT_TRUE(pair->OffersStop());
        if (!BothWays()) return;
        // b's track joins later and b offers it: a answers with its own tracks in the answer.
        audioB = factory->CreateAudioTrack("mic-b", factory->CreateAudioSource(zrtc::AudioOptions()).get());
        pair->b->AddAudioTrack(audioB);
        ASSERT_TRUE(Wait([&] { return Inbound("audio", "a").packets > 0; }, 30s)) << "no audio reached a";
        ASSERT_TRUE(pair->OffersStop());
    }
    void TearDown() override {
        ticker.reset();
        if (pair) pair->b->RemoveReceiveStreamObserver(streams);
        pair.reset();
    }
    virtual bool BothWays() const { return false; }
    virtual bool ReuseIdle() const { return false; }
    // A side's inbound stream of a kind, from a fresh report of its current peer connection.
    TracksInbound Inbound(const std::string& kind, const std::string& side = "b") {
        TracksInbound out;
        auto pc = pair->stack.LastMade(side);
        auto report = pc ? peertest::StatsOf(pc.get()) : nullptr;
        if (!report) return out;
        for (const auto* s : report->GetStatsOfType<zrtc::RTCInboundRtpStreamStats>()) {
            if (!s->kind || *s->kind != kind) continue;
            out.ssrc = s->ssrc.value_or(0);
            out.packets += s->packetsReceived.value_or(0);
        }
        return out;
    }
    // The SSRC a side's applied local description gives the first stream of a kind.
    uint32_t LocalSsrc(zrtc::MediaType type, const std::string& side = "a") {
        auto pc = pair->stack.LastMade(side);
        uint32_t ssrc = 0;
        pair->stack.signaling->BlockingCall([&] {
            const auto* local = pc ? pc->local_description() : nullptr;
            if (!local) return;
            for (const auto& c : local->description()->contents) {
                const auto* m = c.media_description();
                if (m && m->type == type && !m->streams.empty()) ssrc = m->streams.front().first_ssrc();
            }
        });
        return ssrc;
    }
    int Offers() { return pair->signalA->offers + pair->signalB->offers; }

    std::unique_ptr<Pair> pair;
    zrtc::scoped_refptr<TracksFrameSource> source;
    zrtc::scoped_refptr<zrtc::VideoTrackInterface> video;
    zrtc::scoped_refptr<zrtc::AudioTrackInterface> audio, audioB;
    std::shared_ptr<TracksStreams> streams = std::make_shared<TracksStreams>();
    std::unique_ptr<TracksTicker> ticker;
};

// With b sending audio too, offered by b: a's answers carry a's SSRCs as its offers do, and
// b's SSRC stays through a's renegotiations.
class TransportTracksSsrcTest : public TransportTracksFixture, public ::testing::WithParamInterface<bool> {
public:
    bool BothWays() const override { return GetParam(); }
};

TEST_P(TransportTracksSsrcTest, InboundSsrcStaysTheNegotiatedOneThroughRenegotiationsAndAReset) {
    const uint32_t videoSsrc = pair->a->VideoSendParams("cam-a").ssrcs.empty()
                                   ? 0
                                   : pair->a->VideoSendParams("cam-a").ssrcs.front();
    const uint32_t audioSsrc = LocalSsrc(zrtc::MEDIA_TYPE_AUDIO);
    ASSERT_NE(videoSsrc, 0u);
    ASSERT_NE(audioSsrc, 0u);
    EXPECT_EQ(LocalSsrc(zrtc::MEDIA_TYPE_VIDEO), videoSsrc);
    const uint32_t backSsrc = BothWays() ? LocalSsrc(zrtc::MEDIA_TYPE_AUDIO, "b") : 0;
    if (BothWays()) {
        ASSERT_NE(backSsrc, 0u);
    }
    bool checkBack = BothWays();
    auto onWire = [&] {
        const TracksInbound v = Inbound("video"), s = Inbound("audio");
        if (checkBack) {
            const TracksInbound back = Inbound("audio", "a");
            if (back.ssrc != backSsrc || back.packets == 0) return false;
        }
        return v.ssrc == videoSsrc && s.ssrc == audioSsrc && v.packets > 0 && s.packets > 0;
    };
    EXPECT_TRUE(onWire());
    EXPECT_EQ(streams->added, 1);
    for (int round = 0; round < 3; ++round) {
        const int offers = Offers();
        pair->a->OnRenegotiationNeeded();
        ASSERT_TRUE(Wait([&] { return Offers() > offers; })) << "round " << round;
        ASSERT_TRUE(pair->OffersStop());
        EXPECT_EQ(LocalSsrc(zrtc::MEDIA_TYPE_VIDEO), videoSsrc) << "round " << round;
        EXPECT_EQ(LocalSsrc(zrtc::MEDIA_TYPE_AUDIO), audioSsrc) << "round " << round;
        const uint64_t before = Inbound("video").packets;
        EXPECT_TRUE(Wait([&] { return onWire() && Inbound("video").packets > before; })) << "round " << round;
    }
    // A new peer connection on both sides: the tracks come back on the same SSRCs. Both
    // sides then offer their tracks at once, and the side that yields answers with its own
    // in a section of the other's offer: its first packets may reach the other before the
    // answer is applied there, which the media stack cannot place yet, so only a's sending
    // is followed on the wire from here.
    checkBack = false;
    const size_t madeA = pair->stack.MadeCount("a"), madeB = pair->stack.MadeCount("b");
    pair->stack.LastMade("a")->Close();
    ASSERT_TRUE(Wait([&] { return pair->stack.MadeCount("a") > madeA && pair->stack.MadeCount("b") > madeB; }, 30s));
    ASSERT_TRUE(pair->BothConnected(30s));
    EXPECT_TRUE(Wait(onWire, 30s)) << "video " << Inbound("video").ssrc << " audio " << Inbound("audio").ssrc;
    EXPECT_EQ(LocalSsrc(zrtc::MEDIA_TYPE_VIDEO), videoSsrc);
    EXPECT_EQ(LocalSsrc(zrtc::MEDIA_TYPE_AUDIO), audioSsrc);
    if (BothWays()) {
        EXPECT_EQ(LocalSsrc(zrtc::MEDIA_TYPE_AUDIO, "b"), backSsrc);
    }
    // b's observer heard the old stream go and the new one come.
    EXPECT_TRUE(Wait([&] { return streams->removed >= 1 && streams->added >= 2; }));
}

INSTANTIATE_TEST_SUITE_P(Senders, TransportTracksSsrcTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "both_send" : "one_sends"; });

// New send parameters for a size reach the encoder itself: a's outbound video reports the
// encoder's target bit rate, the table's rate for the size and frame rate.
TEST_F(TransportTracksFixture, ResolutionUpdateSetsTheEncodersTargetBitrate) {
    auto target = [&]() -> double {
        auto pc = pair->stack.LastMade("a");
        auto report = pc ? peertest::StatsOf(pc.get()) : nullptr;
        if (!report) return -1;
        for (const auto* s : report->GetStatsOfType<zrtc::RTCOutboundRtpStreamStats>())
            if (s->kind && *s->kind == "video") return s->targetBitrate.value_or(-1);
        return -1;
    };
    // The VP8 encoder keeps whole kbit/s.
    auto kbps = [](double bps) { return std::floor(bps / 1000) * 1000; };
    EXPECT_EQ(target(), kbps(ZumiTransportWebRTC::MaxBitrateForResolution(kTracksWidth, kTracksHeight, 30, false)));
    // A rate above 30 is kept as 30 but sets the rate it was given for now.
    struct {
        int32_t width, height, framerate;
    } sizes[] = {{640, 480, 15}, {1280, 720, 24}, {1280, 720, 60}};
    for (const auto& size : sizes) {
        pair->a->UpdateVideoTrackResolution(video, size.width, size.height, size.framerate);
        const double wanted =
            kbps(ZumiTransportWebRTC::MaxBitrateForResolution(size.width, size.height, size.framerate, false));
        EXPECT_TRUE(Wait([&] { return target() == wanted; })) << size.width << "x" << size.height << ": " << target();
        EXPECT_EQ(pair->a->VideoSendParams("cam-a").framerate, std::min(size.framerate, 30));
    }
    // A receiver's limit on a sender of one encoding is only stored.
    pair->a->SetVideoSenderMaxHeight(video, 90);
    EXPECT_EQ(pair->a->VideoSendParams("cam-a").maxHeight, 90);
    auto transceivers = pair->stack.LastMade("a")->GetTransceivers();
    for (const auto& t : transceivers)
        if (t->media_type() == zrtc::MEDIA_TYPE_VIDEO) {
            const auto encodings = t->sender()->GetParameters().encodings;
            ASSERT_EQ(encodings.size(), 1u);
            EXPECT_TRUE(encodings[0].active);
        }
}

// A new receive observer hears of the stream b already has before the call returns; an
// empty one replays nothing; removing another observer than the current one changes nothing.
TEST_F(TransportTracksFixture, ReceiveObserverIsToldOfTheStreamsThereAre) {
    ASSERT_EQ(pair->b->RemoteStreamCount(), 1u);
    auto second = std::make_shared<TracksStreams>();
    pair->b->SetReceiveStreamObserver(second);
    EXPECT_EQ(second->added, 1);
    pair->b->RemoveReceiveStreamObserver(streams);  // not the current one
    pair->b->SetReceiveStreamObserver(nullptr);
    EXPECT_EQ(second->added, 1);
    pair->b->SetReceiveStreamObserver(second);
    EXPECT_EQ(second->added, 2);
    pair->b->RemoveReceiveStreamObserver(streams);
    // Still the current one: a new stream of a reaches it.
    auto extra = pair->stack.factory->CreateVideoTrack(source, "cam-extra");
    pair->a->AddVideoTrack(extra, true, VideoTrackParams());
    EXPECT_TRUE(Wait([&] { return second->added == 3; }, 30s)) << second->added;
    EXPECT_EQ(pair->b->RemoteStreamCount(), 2u);
    EXPECT_EQ(second->removed, 0);
}

// A track that leaves a stream whose other tracks go on: the receive observer is told the
// stream changed, so that whatever it made for the track (a video receiver in a feed) goes;
// the stream itself stays. Before the removal no change leaves the stream without video.
TEST_F(TransportTracksFixture, ATrackLeavingAStreamThatStaysIsReportedAsItsChange) {
    const auto stream = streams->First();
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->GetAudioTracks().size(), 1u);
    ASSERT_EQ(stream->GetVideoTracks().size(), 1u);
    const std::string withoutVideo = stream->id() + " 1 0";
    EXPECT_FALSE(streams->Saw(withoutVideo)) << streams->Changes();
    pair->a->RemoveVideoTrack(video, false);
    EXPECT_TRUE(Wait([&] { return streams->Saw(withoutVideo); }, 30s)) << streams->Changes();
    EXPECT_TRUE(stream->GetVideoTracks().empty());
    ASSERT_TRUE(pair->OffersStop());
    EXPECT_EQ(streams->removed, 0);
    EXPECT_EQ(stream->GetAudioTracks().size(), 1u);
}

// Taking over idle transceivers: the ones the first exchange negotiated only to receive
// cannot send here, so the tracks get transceivers of their own and still reach b (the
// fixture waits for both).
class TransportTracksIdleTest : public TransportTracksFixture {
public:
    bool ReuseIdle() const override { return true; }
};

TEST_F(TransportTracksIdleTest, TracksReachTheOtherSideWhenIdleTransceiversMayBeTaken) {
    EXPECT_GT(Inbound("audio").packets, 0u);
    EXPECT_GT(Inbound("video").packets, 0u);
    EXPECT_EQ(streams->added, 1);
}

// One step of the sequence below: what the sender does, which of b's counters it concerns,
// whether that counter stops or resumes, and how many exchanges follow.
struct TracksStep {
    const char* name;
    std::function<void(ZumiTransportWebRTC*, TransportTracksFixture*)> act;
    const char* kind;
    bool stops;
    int exchanges;
    // A removed track's sources were withdrawn: the other side takes its packets again
    // once the exchange that names them anew has ended.
    bool resumesAfterExchange = false;
};

class TransportTracksSequence : public TransportTracksFixture {
public:
    static std::vector<TracksStep> Steps();
    void AddVideo() {
        VideoTrackParams params;
        params.width = kTracksWidth;
        params.height = kTracksHeight;
        params.framerate = 30;
        pair->a->AddVideoTrack(video, false, params);
    }
};

std::vector<TracksStep> TransportTracksSequence::Steps() {
    using F = TransportTracksFixture;
    return {
        {"mute", [](ZumiTransportWebRTC* t, F* f) { t->Mute(f->video, true); }, "video", true, 1},
        {"mute_again", [](ZumiTransportWebRTC* t, F* f) { t->Mute(f->video, true); }, "video", true, 0},
        {"unmute", [](ZumiTransportWebRTC* t, F* f) { t->Mute(f->video, false); }, "video", false, 1},
        {"remove_audio", [](ZumiTransportWebRTC* t, F* f) { t->RemoveAudioTrack(f->audio); }, "audio", true, 1},
        {"add_audio", [](ZumiTransportWebRTC* t, F* f) { t->AddAudioTrack(f->audio); }, "audio", false, 1, true},
        {"remove_video", [](ZumiTransportWebRTC* t, F* f) { t->RemoveVideoTrack(f->video, false); }, "video", true, 1},
        {"add_video", [](ZumiTransportWebRTC*, F* f) { static_cast<TransportTracksSequence*>(f)->AddVideo(); }, "video",
         false, 1, true},
    };
}

TEST_F(TransportTracksSequence, MuteAndRemoveStopPacketsAtOnceAndAddingAgainResumes) {
    for (const TracksStep& step : Steps()) {
        SCOPED_TRACE(step.name);
        // The exchange the step asks for is held back: what happens to the packets happens
        // before it can end.
        pair->signalA->hold = true;
        const int offers = Offers();
        // A side tells its handler an exchange is complete just after it has let go of the
        // exchange, so the last step's completions may still be on their way: each answer
        // ends two (the answering side's and the offering side's).
        auto completed = [&] { return pair->signalA->completions + pair->signalB->completions; };
        auto answered = [&] { return pair->signalA->answers + pair->signalB->answers; };
        ASSERT_TRUE(Wait([&] { return completed() == 2 * answered(); }, 10s))
            << completed() << " completions for " << answered() << " answers";
        const int completions = completed();
        const uint64_t at = Inbound(step.kind).packets;
        const int startTick = ticker->Ticks();
        step.act(pair->a, this);
        if (step.stops) {
            // The counter's last rise comes within 20 ticks (200 ms of captured media: what was
            // past the sender's valve when it closed), and it then stays put for 30 more.
            uint64_t last = Inbound(step.kind).packets;
            int lastRiseTick = startTick;
            const bool settled = Wait([&] {
                const uint64_t now = Inbound(step.kind).packets;
                const int tick = ticker->Ticks();
                if (now != last) {
                    last = now;
                    lastRiseTick = tick;
                }
                return tick - lastRiseTick >= 30;
            }, 30s);
            ASSERT_TRUE(settled) << "packets keep coming: " << last;
            EXPECT_LE(lastRiseTick - startTick, 20 * peerscale::kInFlightScale)
                << "stopped only after " << (lastRiseTick - startTick) << " ticks";
        } else if (!step.resumesAfterExchange) {
            EXPECT_TRUE(Wait([&] { return Inbound(step.kind).packets > at + 10; }, 30s)) << "packets did not resume";
        }
        EXPECT_EQ(completed(), completions) << "an exchange ended before the packets changed";
        pair->signalA->Release();
        if (step.resumesAfterExchange) {
            EXPECT_TRUE(Wait([&] { return Inbound(step.kind).packets > at + 10; }, 30s)) << "packets did not resume";
        }
        ASSERT_TRUE(pair->OffersStop());
        EXPECT_EQ(Offers() - offers, step.exchanges);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Removing a sender's track from the peer connection: the track is cleared and the
// transceiver stops sending; a sender of another connection is refused.
struct TracksRemoveCase {
    const char* name;
    zrtc::RtpTransceiverDirection before, after;
};

class TracksRemoveTest : public peertest::PeerFixture, public ::testing::WithParamInterface<TracksRemoveCase> {};

TEST_P(TracksRemoveTest, ClearsTheTrackAndStopsSending) {
    auto source = zrtc::scoped_refptr<TracksFrameSource>(new zrtc::RefCountedObject<TracksFrameSource>());
    zrtc::RtpTransceiverInit init;
    init.direction = GetParam().before;
    init.stream_ids = {"s"};
    auto made = a->pc->AddTransceiver(factory->CreateVideoTrack(source, "v"), init);
    ASSERT_TRUE(made.ok()) << made.error().message();
    auto transceiver = made.value();
    ASSERT_EQ(transceiver->direction(), GetParam().before);
    EXPECT_TRUE(a->pc->RemoveTrackOrError(transceiver->sender()).ok());
    EXPECT_FALSE(transceiver->sender()->track());
    EXPECT_EQ(transceiver->direction(), GetParam().after);
    // Once more: nothing left to remove.
    EXPECT_TRUE(a->pc->RemoveTrack(transceiver->sender().get()));
    EXPECT_EQ(transceiver->direction(), GetParam().after);
    EXPECT_EQ(b->pc->RemoveTrackOrError(transceiver->sender()).type(), zrtc::RTCErrorType::INVALID_PARAMETER);
}

// The section of a description with this media id; null when it has none.
const zrtc::MediaContentDescription* TracksSection(const zrtc::SessionDescriptionInterface* d, const std::string& mid) {
    const auto* c = d && d->description() ? d->description()->GetContentByName(mid) : nullptr;
    return c && !c->rejected ? c->media_description() : nullptr;
}

// Once the section was negotiated sending, webrtcbin goes on offering and answering it as it
// was, sources and all (its 1.22 refuses a change of a negotiated section's direction): every
// later description of ours must name none of them, or the other side (a conference bridge
// reading sources off the offer) takes the removed track as sent again. The removal asks for
// an exchange of its own, and then they settle: no further one is asked for.
TEST_P(TracksRemoveTest, OnceNegotiatedLaterOffersAndAnswersNameNoSourceOfIt) {
    auto source = zrtc::scoped_refptr<TracksFrameSource>(new zrtc::RefCountedObject<TracksFrameSource>());
    zrtc::RtpTransceiverInit init;
    init.direction = GetParam().before;
    init.stream_ids = {"s"};
    auto made = a->pc->AddTransceiver(factory->CreateVideoTrack(source, "v"), init);
    ASSERT_TRUE(made.ok()) << made.error().message();
    auto transceiver = made.value();
    ASSERT_TRUE(Negotiate(*a, *b));
    ASSERT_TRUE(transceiver->mid());
    const std::string mid = *transceiver->mid();
    {
        const auto* m = TracksSection(a->pc->local_description(), mid);
        ASSERT_TRUE(m);
        ASSERT_TRUE(m->is_sending());
        ASSERT_FALSE(m->streams.empty());
        ASSERT_TRUE(m->streams.front().has_ssrcs());
    }
    signaling->BlockingCall([] {});
    const int askedBefore = a->renegotiationNeeded.load();
    ASSERT_TRUE(a->pc->RemoveTrackOrError(transceiver->sender()).ok());
    signaling->BlockingCall([] {});
    EXPECT_GT(a->renegotiationNeeded.load(), askedBefore);
    auto checkNotSending = [&](const char* step, const zrtc::SessionDescriptionInterface* mine,
                               const zrtc::SessionDescriptionInterface* theirs) {
        SCOPED_TRACE(step);
        for (const auto* d : {mine, theirs}) {
            const auto* m = TracksSection(d, mid);
            ASSERT_TRUE(m);
            EXPECT_TRUE(m->streams.empty()) << m->streams.size() << " sources, the first "
                                            << m->streams.front().first_ssrc();
        }
    };
    // a offers twice (the second time with nothing changed), then answers b's offer.
    ASSERT_TRUE(Negotiate(*a, *b));
    checkNotSending("a's offer", a->pc->local_description(), b->pc->remote_description());
    ASSERT_TRUE(Negotiate(*a, *b));
    checkNotSending("a's next offer", a->pc->local_description(), b->pc->remote_description());
    ASSERT_TRUE(Negotiate(*b, *a));
    checkNotSending("a's answer", a->pc->local_description(), b->pc->remote_description());
    EXPECT_FALSE(transceiver->sender()->track());
    // Settled: one more exchange of a's ends with none asked for.
    signaling->BlockingCall([] {});
    const int asked = a->renegotiationNeeded.load();
    ASSERT_TRUE(Negotiate(*a, *b));
    signaling->BlockingCall([] {});
    EXPECT_EQ(a->renegotiationNeeded.load(), asked);
}

INSTANTIATE_TEST_SUITE_P(
    Directions, TracksRemoveTest,
    ::testing::Values(
        TracksRemoveCase{"send_receive", zrtc::RtpTransceiverDirection::kSendRecv, zrtc::RtpTransceiverDirection::kRecvOnly},
        TracksRemoveCase{"send_only", zrtc::RtpTransceiverDirection::kSendOnly, zrtc::RtpTransceiverDirection::kInactive}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using namespace transportpair;
using namespace transporttracks;

// The SSRC a description announces for its first section of a kind; 0 when none.
uint32_t TracksAnnouncedSsrc(const std::string& sdp, zrtc::MediaType kind) {
    zrtc::SdpParseError error;
    auto d = zrtc::CreateSessionDescription(zrtc::SdpType::kOffer, sdp, &error);
    const auto* c = d && d->description() ? d->description()->FirstContentByType(kind) : nullptr;
    const auto* m = c ? c->media_description() : nullptr;
    return m && !m->streams.empty() ? m->streams.front().first_ssrc() : 0;
}

// With the sections made up front, the first offer and its answer hold an audio and a video
// section that send and receive (each naming the stream its sender will send) and the data
// channel; tracks added once the call is up go out on those streams with no exchange at all.
TEST(TransportTracksUpFront, TheFirstExchangeCarriesEverySectionAndLaterTracksNeedNoOther) {
    Pair pair;
    pair.a->SetMediaSectionsUpFront(true);
    pair.b->SetMediaSectionsUpFront(true);
    std::mutex lock;
    std::vector<std::string> offers, answers;
    auto record = [&](ZumiTransportWebrtcNegotiationHandlerInterface::SDP_TYPE type, const std::string& sdp) {
        std::lock_guard g(lock);
        (type == ZumiTransportWebrtcNegotiationHandlerInterface::kOffer ? offers : answers).push_back(sdp);
        return sdp;
    };
    pair.signalA->rewriteAll = record;
    pair.signalB->rewriteAll = record;
    pair.b->SetInitiator(false);
    pair.b->Connect();
    pair.a->Connect();
    ASSERT_TRUE(pair.BothConnected());
    ASSERT_TRUE(pair.OffersStop());
    std::string offer, answer;
    {
        std::lock_guard g(lock);
        ASSERT_EQ(offers.size(), 1u);
        ASSERT_EQ(answers.size(), 1u);
        offer = offers.front();
        answer = answers.front();
    }
    for (const std::string* sdp : {&offer, &answer}) {
        zrtc::SdpParseError error;
        auto d = zrtc::CreateSessionDescription(sdp == &offer ? zrtc::SdpType::kOffer : zrtc::SdpType::kAnswer, *sdp,
                                                &error);
        ASSERT_TRUE(d && d->description()) << error.description;
        int audio = 0, video = 0, data = 0;
        for (const auto& c : d->description()->contents) {
            const auto* m = c.media_description();
            ASSERT_TRUE(m);
            audio += m->type == zrtc::MEDIA_TYPE_AUDIO;
            video += m->type == zrtc::MEDIA_TYPE_VIDEO;
            data += m->type == zrtc::MEDIA_TYPE_DATA;
            if (m->type == zrtc::MEDIA_TYPE_DATA) continue;
            EXPECT_EQ(m->direction, zrtc::RtpTransceiverDirection::kSendRecv) << c.name << "\n" << *sdp;
            EXPECT_FALSE(m->streams.empty()) << c.name << "\n" << *sdp;
        }
        EXPECT_EQ(audio, 1);
        EXPECT_EQ(video, 1);
        EXPECT_EQ(data, 1);
    }

    auto& factory = pair.stack.factory;
    zrtc::scoped_refptr<TracksFrameSource> sourceA(new zrtc::RefCountedObject<TracksFrameSource>());
    zrtc::scoped_refptr<TracksFrameSource> sourceB(new zrtc::RefCountedObject<TracksFrameSource>());
    TracksTicker ticker(factory->audio_state()->audio_transport(), {sourceA.get(), sourceB.get()});
    VideoTrackParams params;
    params.width = kTracksWidth;
    params.height = kTracksHeight;
    params.framerate = 30;
    pair.a->AddVideoTrack(factory->CreateVideoTrack(sourceA, "cam-a"), false, params);
    pair.a->AddAudioTrack(factory->CreateAudioTrack("mic-a", factory->CreateAudioSource({}).get()));
    pair.b->AddVideoTrack(factory->CreateVideoTrack(sourceB, "cam-b"), false, params);
    pair.b->AddAudioTrack(factory->CreateAudioTrack("mic-b", factory->CreateAudioSource({}).get()));
    // What reached a side, by SSRC.
    auto inbound = [&](const std::string& side, const std::string& kind) {
        std::map<uint32_t, uint64_t> packets;
        auto pc = pair.stack.LastMade(side);
        auto report = pc ? peertest::StatsOf(pc.get()) : nullptr;
        if (report)
            for (const auto* s : report->GetStatsOfType<zrtc::RTCInboundRtpStreamStats>())
                if (s->kind && *s->kind == kind && s->packetsReceived.value_or(0) > 0)
                    packets[s->ssrc.value_or(0)] += *s->packetsReceived;
        return packets;
    };
    ASSERT_TRUE(Wait([&] {
        return !inbound("a", "video").empty() && !inbound("b", "video").empty() && !inbound("a", "audio").empty() &&
               !inbound("b", "audio").empty();
    }, 30s));
    ASSERT_TRUE(pair.OffersStop());
    EXPECT_EQ(pair.signalA->offers + pair.signalB->offers, 1);
    EXPECT_EQ(pair.signalA->answers + pair.signalB->answers, 1);
    // On the streams the first exchange announced.
    EXPECT_EQ(inbound("b", "video").begin()->first, TracksAnnouncedSsrc(offer, zrtc::MEDIA_TYPE_VIDEO));
    EXPECT_EQ(inbound("b", "audio").begin()->first, TracksAnnouncedSsrc(offer, zrtc::MEDIA_TYPE_AUDIO));
    EXPECT_EQ(inbound("a", "video").begin()->first, TracksAnnouncedSsrc(answer, zrtc::MEDIA_TYPE_VIDEO));
    EXPECT_EQ(inbound("a", "audio").begin()->first, TracksAnnouncedSsrc(answer, zrtc::MEDIA_TYPE_AUDIO));
    EXPECT_EQ(pair.stack.MadeCount("a"), 1u);
    EXPECT_EQ(pair.stack.MadeCount("b"), 1u);
}

// A call that tells the other side of a source change by other means (a one-to-one call's
// source-remove) withdraws the offer a removed track made, unapplied. A track added after
// that (a desktop shared again, on a section of its own) still gets the exchange that names
// it, and its packets reach the other side. With or without the sections made up front.
class TransportTracksWithdrawnOffer : public ::testing::TestWithParam<bool> {};

TEST_P(TransportTracksWithdrawnOffer, ATrackAddedAfterTheRemovalsOfferWasWithdrawnIsNegotiatedAndReachesThePeer) {
    Pair pair;
    pair.a->SetMediaSectionsUpFront(GetParam());
    pair.b->SetMediaSectionsUpFront(GetParam());
    std::atomic<bool> withdraw{false};
    std::atomic<int> withdrawn{0}, sent{0};
    ZumiTransportWebRTC* a = pair.a;
    ZumiTransportWebRTC* b = pair.b;
    pair.signalA->sink = [&, a, b](const std::string& kind, const std::string& sessionId, const std::string& text) {
        if (kind != "sdp") {
            b->AddRemoteIceCandidate(sessionId, text);
            return;
        }
        Json::Value v;
        Json::Reader().parse(text, v);
        if (v.get("type", "").asString() == "offer" && withdraw) {
            ++withdrawn;
            EXPECT_TRUE(a->AbandonLocalOffer(v.get("sdp", "").asString()));
            return;
        }
        if (v.get("type", "").asString() == "offer") ++sent;
        b->OnRecvNegotiation(text);
    };
    auto& factory = pair.stack.factory;
    zrtc::scoped_refptr<TracksFrameSource> source(new zrtc::RefCountedObject<TracksFrameSource>());
    TracksTicker ticker(factory->audio_state()->audio_transport(), {source.get()});
    VideoTrackParams params;
    params.width = kTracksWidth;
    params.height = kTracksHeight;
    params.framerate = 30;
    // b's video packets by SSRC.
    auto inbound = [&] {
        std::map<uint32_t, uint64_t> packets;
        auto pc = pair.stack.LastMade("b");
        auto report = pc ? peertest::StatsOf(pc.get()) : nullptr;
        if (report)
            for (const auto* s : report->GetStatsOfType<zrtc::RTCInboundRtpStreamStats>())
                if (s->kind && *s->kind == "video" && s->packetsReceived.value_or(0) > 0)
                    packets[s->ssrc.value_or(0)] += *s->packetsReceived;
        return packets;
    };
    pair.b->SetInitiator(false);
    pair.b->Connect();
    pair.a->Connect();
    ASSERT_TRUE(pair.BothConnected());
    ASSERT_TRUE(pair.OffersStop());

    auto first = factory->CreateVideoTrack(source, "share-1");
    pair.a->AddVideoTrack(first, true, params);
    ASSERT_TRUE(Wait([&] { return !inbound().empty(); }, 30s)) << "the first track never reached b";
    ASSERT_TRUE(pair.OffersStop());
    const auto seen = inbound();

    withdraw = true;
    pair.a->RemoveVideoTrack(first, false);
    ASSERT_TRUE(Wait([&] { return withdrawn.load() > 0; }, 30s)) << "the removal made no offer";
    ASSERT_TRUE(pair.OffersStop());
    // Mostly one offer: the removal asks for one and the media stack asks again, and requests
    // within half a second make one. A run scheduled by the track's addition can fall between
    // the two on a busy machine, and then each makes its own; both are withdrawn alike.
    const int removalOffers = withdrawn.load();
    EXPECT_LE(removalOffers, 2);
    withdraw = false;

    const int sentBefore = sent.load();
    auto second = factory->CreateVideoTrack(source, "share-2");
    pair.a->AddVideoTrack(second, true, params);
    EXPECT_TRUE(Wait([&] { return sent.load() > sentBefore; }, 30s)) << "no exchange for the track added";
    EXPECT_TRUE(Wait(
        [&] {
            for (const auto& [ssrc, packets] : inbound())
                if (!seen.count(ssrc) && packets > 10) return true;
            return false;
        },
        30s))
        << "the track added never reached b";
    ASSERT_TRUE(pair.OffersStop());
    EXPECT_EQ(withdrawn.load(), removalOffers);
}

INSTANTIATE_TEST_SUITE_P(Sections, TransportTracksWithdrawnOffer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "up_front" : "as_tracks_come"; });

// A conference's signalling that cannot answer the endpoint's offer now (an exchange of the
// focus's runs) puts it off: a screen share's track that offer carried still gets an offer
// of its own afterwards, unasked, and its packets reach the other side. (A withdrawn offer,
// above, is made again only for a change that comes after it.)
class TransportTracksPostponedOffer : public ::testing::TestWithParam<bool> {};

TEST_P(TransportTracksPostponedOffer, ATrackWhoseOfferWasPutOffIsOfferedAgainAndReachesThePeer) {
    Pair pair;
    pair.a->SetMediaSectionsUpFront(GetParam());
    pair.b->SetMediaSectionsUpFront(GetParam());
    std::atomic<bool> postpone{false};
    std::atomic<int> postponed{0}, sent{0};
    ZumiTransportWebRTC* a = pair.a;
    ZumiTransportWebRTC* b = pair.b;
    pair.signalA->sink = [&, a, b](const std::string& kind, const std::string& sessionId, const std::string& text) {
        if (kind != "sdp") {
            b->AddRemoteIceCandidate(sessionId, text);
            return;
        }
        Json::Value v;
        Json::Reader().parse(text, v);
        if (v.get("type", "").asString() == "offer" && postpone.exchange(false)) {
            ++postponed;
            EXPECT_TRUE(a->PostponeLocalOffer(v.get("sdp", "").asString()));
            return;
        }
        if (v.get("type", "").asString() == "offer") ++sent;
        b->OnRecvNegotiation(text);
    };
    auto& factory = pair.stack.factory;
    zrtc::scoped_refptr<TracksFrameSource> source(new zrtc::RefCountedObject<TracksFrameSource>());
    TracksTicker ticker(factory->audio_state()->audio_transport(), {source.get()});
    VideoTrackParams params;
    params.width = kTracksWidth;
    params.height = kTracksHeight;
    params.framerate = 30;
    auto inbound = [&] {
        std::map<uint32_t, uint64_t> packets;
        auto pc = pair.stack.LastMade("b");
        auto report = pc ? peertest::StatsOf(pc.get()) : nullptr;
        if (report)
            for (const auto* s : report->GetStatsOfType<zrtc::RTCInboundRtpStreamStats>())
                if (s->kind && *s->kind == "video" && s->packetsReceived.value_or(0) > 0)
                    packets[s->ssrc.value_or(0)] += *s->packetsReceived;
        return packets;
    };
    pair.b->SetInitiator(false);
    pair.b->Connect();
    pair.a->Connect();
    ASSERT_TRUE(pair.BothConnected());
    ASSERT_TRUE(pair.OffersStop());
    const auto seen = inbound();
    const int sentBefore = sent.load();

    // The track's first offer is put off; nothing else changes afterwards.
    postpone = true;
    pair.a->AddVideoTrack(factory->CreateVideoTrack(source, "share-1"), true, params);
    ASSERT_TRUE(Wait([&] { return postponed.load() > 0; }, 30s)) << "the track made no offer";
    EXPECT_TRUE(Wait([&] { return sent.load() > sentBefore; }, 30s)) << "the put-off offer was not made again";
    EXPECT_TRUE(Wait(
        [&] {
            for (const auto& [ssrc, packets] : inbound())
                if (!seen.count(ssrc) && packets > 10) return true;
            return false;
        },
        30s))
        << "the track never reached b";
    ASSERT_TRUE(pair.OffersStop());
    EXPECT_EQ(postponed.load(), 1);
    EXPECT_TRUE(pair.a->IsNegotiationIdle());
}

INSTANTIATE_TEST_SUITE_P(Sections, TransportTracksPostponedOffer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "up_front" : "as_tracks_come"; });

}  // namespace
