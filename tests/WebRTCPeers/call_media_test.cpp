// The media of an established call between two loopback transports of one process, through
// the real services: the media manager sends the local cameras and microphone to bob over
// "webrtc_p2p" on transport a; on transport b, the call with alice, the stream observer turns
// what arrives into feeds of alice's media user and her audio into the speaker. One process
// has one camera track per feed, and the media stack sends a local video track on one peer
// connection only, so video goes one way here; the reverse way needs two processes. Hang-up
// stops frames and sound and removes every feed but 0.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSdp.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiPeerCallMedia.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoSendFeed.h"
#include "ApplicationLayer/Media/zumiWebrtcVideoReceiver.h"
#include "MediaService/Audio/zumiAudioService.h"
#include "MediaService/zumiVideoSample.h"
#include "JingleWire.h"
#include "LoopbackCallFixture.h"
#include "TestPatternCameras.h"
#include "support/LogCapture.h"

namespace {

using namespace transportpair;

// The seven top bars of the SMPTE pattern, left to right, as which of R, G, B are lit.
constexpr std::array<const char*, 7> kSmpteBars = {"RGB", "RG", "GB", "G", "RB", "R", "B"};

// Reads each bar's mean colour from the I420 samples of a feed's receiver center.
class BarProbe : public ZumiMediaSinkInterface<ZumiVideoSample> {
public:
    void OnSample(ZumiMediaSourceInterface<ZumiVideoSample>*, ZumiVideoSample& s) override {
        const ZumiVideoFormat* f = s.VideoFormat();
        ++calls;
        if (!f || s.Planes.size() < 3 || f->Width < 28 || f->Height < 8) return;
        std::array<std::string, 7> bars;
        for (int k = 0; k < 7; ++k) {
            // A block in the middle of the bar, a third of the way down.
            const int cx = (2 * k + 1) * f->Width / 14 / 2, cy = f->Height / 3 / 2;
            double y = 0, u = 0, v = 0;
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx, ++n) {
                    const int px = cx + dx, py = cy + dy;
                    y += s.Planes[0].Data[(2 * py) * s.Planes[0].Stride + 2 * px];
                    u += s.Planes[1].Data[py * s.Planes[1].Stride + px];
                    v += s.Planes[2].Data[py * s.Planes[2].Stride + px];
                }
            y = 1.164 * (y / n - 16), u = u / n - 128, v = v / n - 128;
            const double r = y + 1.596 * v, g = y - 0.392 * u - 0.813 * v, b = y + 2.017 * u;
            std::string lit;
            if (r > 110) lit += 'R';
            if (g > 110) lit += 'G';
            if (b > 110) lit += 'B';
            bars[k] = lit;
        }
        std::lock_guard g(lock);
        last = bars;
        ++frames;
    }
    bool ShowsSmpte() {
        std::lock_guard g(lock);
        for (int k = 0; k < 7; ++k)
            if (last[k] != kSmpteBars[k]) return false;
        return frames > 0;
    }
    std::string Describe() {
        std::lock_guard g(lock);
        std::string out = std::to_string(calls.load()) + " samples, " + std::to_string(frames) + " frames:";
        for (auto& b : last) out += " [" + b + "]";
        return out;
    }
    int Frames() {
        std::lock_guard g(lock);
        return frames;
    }
    std::mutex lock;
    std::array<std::string, 7> last;
    int frames = 0;
    std::atomic<int> calls{0};
};

bool Drained(const std::shared_ptr<zmt::dispatch::sequential_queue>& q) {
    auto done = std::make_shared<std::promise<void>>();
    auto ready = done->get_future();
    q->submit([done] { done->set_value(); });
    return ready.wait_for(20s) == std::future_status::ready;
}

class CallMediaTest : public LoopbackCallFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartAudio());
        testcams::InstallPatternCameras({patterns.begin(), patterns.end()});
        for (size_t i = 0; i < patterns.size(); ++i) testcams::CameraRig::Configure(int(i), patterns[i].first, 30);
        ASSERT_NO_FATAL_FAILURE(ConnectCall(aliceSends));

        ZumiMediaConnectionManager::StartService();
        ZumiMediaManager::StartService();
        manager = ZumiMediaManager::Instance();
        ASSERT_TRUE(manager);
        manager->CreateVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
        spk = std::make_unique<zumi_test::PulseRig::Recorder>(pulse, "spk.monitor");
        ASSERT_TRUE(spk->Ok());
    }
    void TearDown() override {
        EndCallMedia();
        Drained(zmt::dispatch::global_sequential_queue());
        Drained(MediaUserQueue());
        for (auto& [probe, feed] : probes)
            if (auto center = feed->Center()) center->RemoveSink(probe.get());
        probes.clear();
        manager.reset();
        if (auto m = ZumiMediaManager::Instance()) m->StopService();
        if (auto m = ZumiMediaConnectionManager::Instance()) m->StopService();
        spk.reset();
        StopCall();
    }
    // A probe on the receiver center of the user's feed, once the feed exists.
    std::shared_ptr<BarProbe> Probe(const UID& user, uint8_t feedId) {
        std::shared_ptr<ZumiMediaUser::VideoFeed> feed;
        Wait([&] {
            auto u = ZumiMediaConnectionManager::Instance()->FindUser(user);
            feed = u ? u->FindFeed(feedId) : nullptr;
            return feed && !feed->Receivers().empty();
        }, 30s);
        if (!feed || !feed->Center()) return nullptr;
        auto probe = std::make_shared<BarProbe>();
        feed->Center()->AddSink(probe.get());
        probes.emplace_back(probe, feed);
        return probe;
    }
    double Tone(int ms) {
        auto last = spk->Last(static_cast<size_t>(48 * ms));
        return last.size() < static_cast<size_t>(48 * ms) ? -120.0 : zumi_test::GoertzelDbfs(last, 440);
    }

    // The cameras (name, pattern) and what becomes of alice's descriptions on their way to
    // bob, as a fixture sets them before SetUp.
    std::vector<std::pair<std::string, std::string>> patterns = {{"cam-s", "smpte"}, {"cam-r", "red"}};
    std::function<std::string(ZumiTransportWebrtcNegotiationHandlerInterface::SDP_TYPE, const std::string&)>
        aliceSends;
    testcams::CameraRig cameras;
    std::shared_ptr<ZumiMediaManager> manager;
    std::unique_ptr<zumi_test::PulseRig::Recorder> spk;
    std::vector<std::pair<std::shared_ptr<BarProbe>, std::shared_ptr<ZumiMediaUser::VideoFeed>>> probes;
};

TEST_F(CallMediaTest, BobSeesAlicesPatternAndHearsHerToneUntilHangUp) {
    ASSERT_TRUE(Wait([&] { return manager->FeedIds() == std::vector<uint8_t>{0, 1}; }, 20s))
        << "a send feed per camera";
    EXPECT_LT(Tone(300), -60.0) << "nothing is heard before the call";
    // Bob's side of the call with alice: her tracks are watched, and she has a voice channel
    // (bob's own media manager makes it when it starts sending to her).
    pair->b->SetReceiveStreamObserver(ZumiPeerCallStreamObserver(alice));
    ZumiAudioService::Instance()->CreateChannelForUser(alice.id(), AUDIO_CHANNEL_WEBRTC);
    ZumiPeerCallMediaEstablished(bob, pair->a);

    // Each feed goes to bob over the call's WebRTC connection.
    for (uint8_t id : {0, 1})
        EXPECT_TRUE(Wait([&] { return manager->ChannelRecipients(id, "webrtc_p2p") == std::set<UID>{bob}; }, 20s))
            << int(id);

    auto atBob = Probe(alice, 0);  // what b receives is alice's
    ASSERT_TRUE(atBob) << "alice's main track became a receiver of her feed 0";
    EXPECT_TRUE(Wait([&] { return atBob->ShowsSmpte(); }, 30s)) << atBob->Describe();
    auto aux = ZumiMediaConnectionManager::Instance()->FindUser(alice)->FindFeed(1);
    ASSERT_TRUE(aux) << "the aux camera's track became feed 1";
    EXPECT_EQ((*aux->Receivers().begin())->GetFeedType(), kFeedTypeAuxCamera);
    // Heard, not loud: noise suppression takes a steady tone for noise, and the echo canceller
    // may take it for the echo of the same tone the speaker plays, so the level wanders from
    // -12 to -35 dBFS on a busy machine, and -20 was missed for 30 s. Silence is below -60.
    EXPECT_TRUE(Wait([&] { return Tone(500) >= -40.0; }, 30s)) << "440 Hz at the speaker: " << Tone(500) << " dBFS";

    for (const UID& u : {bob, alice}) ZumiPeerCallMediaEnded(u);
    ASSERT_TRUE(Wait([&] { return manager->Recipients().empty(); }, 20s));
    for (uint8_t id : {0, 1}) EXPECT_TRUE(manager->ChannelRecipients(id, "webrtc_p2p").empty()) << int(id);
    ASSERT_TRUE(Drained(zmt::dispatch::global_sequential_queue()));
    ASSERT_TRUE(Drained(MediaUserQueue()));
    auto user = ZumiMediaConnectionManager::Instance()->FindUser(alice);
    ASSERT_TRUE(user);
    EXPECT_FALSE(user->FindFeed(1)) << "every feed but 0 is removed";
    ASSERT_TRUE(user->FindFeed(0));
    EXPECT_TRUE(user->FindFeed(0)->Receivers().empty());
    // Frames already converting may still land; then none while the cameras run on.
    const int seen = atBob->Frames();
    ASSERT_TRUE(Wait([&] { return Tone(300) < -60.0; }, 20s)) << "silent after hang-up: " << Tone(300) << " dBFS";
    EXPECT_LE(atBob->Frames(), seen + 1);
    EXPECT_TRUE(ZumiVideoDeviceService::Instance()->IsCapturing("cam-s")) << "the send feeds still hold the camera";
}

// The call's connection goes and a new one takes its place while alice's cameras and
// microphone keep sending to bob, who stays a recipient throughout: once the call is
// established on the new connection, her tracks are put onto it, and bob sees and hears her
// again within 5 s.
TEST_F(CallMediaTest, AReplacedConnectionCarriesTheCallsTracks) {
    ASSERT_TRUE(Wait([&] { return manager->FeedIds() == std::vector<uint8_t>{0, 1}; }, 20s));
    pair->b->SetReceiveStreamObserver(ZumiPeerCallStreamObserver(alice));
    ZumiAudioService::Instance()->CreateChannelForUser(alice.id(), AUDIO_CHANNEL_WEBRTC);
    ZumiPeerCallMediaEstablished(bob, pair->a);
    auto atBob = Probe(alice, 0);
    ASSERT_TRUE(atBob);
    ASSERT_TRUE(Wait([&] { return atBob->ShowsSmpte(); }, 30s)) << atBob->Describe();
    ASSERT_TRUE(Wait([&] { return Tone(500) >= -40.0; }, 30s)) << Tone(500) << " dBFS";

    // The old connection is gone: nothing more arrives over it.
    pair->b->SetReceiveStreamObserver(nullptr);
    pair.reset();
    ASSERT_TRUE(Wait([&] { return Tone(300) < -60.0; }, 20s)) << "silent without a connection: " << Tone(300);
    ASSERT_NO_FATAL_FAILURE(ConnectCall(aliceSends));
    const int seen = atBob->Frames();
    pair->b->SetReceiveStreamObserver(ZumiPeerCallStreamObserver(alice));
    ZumiPeerCallMediaEstablished(bob, pair->a);
    EXPECT_TRUE(Wait([&] { return atBob->Frames() > seen + 3 && atBob->ShowsSmpte(); }, 5s))
        << "video on the new connection: " << atBob->Describe();
    EXPECT_TRUE(Wait([&] { return Tone(300) >= -40.0; }, 5s)) << "440 Hz on the new connection: " << Tone(300);
    for (uint8_t id : {0, 1}) EXPECT_EQ(manager->ChannelRecipients(id, "webrtc_p2p"), std::set<UID>{bob}) << int(id);
}

// Alice's descriptions as a browser's Jingle library writes them on their way to bob: through
// Jingle, every source without its "msid" parameter and the description's msid in a <stream/>
// element of its own, with stream and track ids of the browser's making (none of our
// "<feed>_<kind>" form). No header extension names an m-line either: the layer tells the
// sections' media apart by the SSRCs of the remote description alone.
class AsABrowserWritesThem {
public:
    std::string operator()(ZumiTransportWebrtcNegotiationHandlerInterface::SDP_TYPE type, const std::string& sdp) {
        const auto sdpType = type == ZumiTransportWebrtcNegotiationHandlerInterface::kOffer ? zrtc::SdpType::kOffer
                                                                                            : zrtc::SdpType::kAnswer;
        auto d = zrtc::CreateSessionDescription(sdpType, sdp, nullptr);
        if (!d) return sdp;
        XMPP::Jingle::Session::Jingle sent(XMPP::Jingle::SessionInitiate, gloox::JID("alice@zumi.com/desk"),
                                           gloox::JID("bob@zumi.com/desk"),
                                           SessionDescriptionToJingle(*d, JingleRole::kInitiator), "sid-1");
        std::unique_ptr<gloox::Tag> tag(sent.tag());
        if (!tag) return sdp;

        // Each description's first msid moves into its own element; its sources keep the cname.
        static const std::regex msidParameter("<parameter name='msid' value='([^']*)'/>");
        const std::string xml = tag->xml();
        std::string out;
        bool named = false;
        size_t from = 0;
        const std::string close = "</description>";
        for (size_t end; (end = xml.find(close, from)) != std::string::npos; from = end + close.size()) {
            std::string description = xml.substr(from, end - from);
            std::smatch m;
            std::string own;
            if (std::regex_search(description, m, msidParameter)) {
                const auto [stream, track] = SplitJingleMsid(m[1].str());
                own = "<stream xmlns='urn:xmpp:jingle:apps:rtp:msid:0' id='" + Renamed(stream, "stream") + "' track='" +
                      Renamed(track, "track") + "'/>";
                named = true;
            }
            out += std::regex_replace(description, msidParameter, "") + own + close;
        }
        out += xml.substr(from);
        auto element = xmpprig::ParseXml(out);
        if (!element) return sdp;
        auto received = jinglewire::Received(*element);
        auto back = JingleToSessionDescription(d->type(), *received, JingleRole::kInitiator);
        std::string text;
        if (!back || !back->ToString(&text)) return sdp;
        // The origin line stays the sender's: the transports match an answer to their offer by it.
        const auto line = [](const std::string& t) {
            const size_t at = t.find("\r\no=");
            return at == std::string::npos ? std::string() : t.substr(at, t.find("\r\n", at + 2) - at);
        };
        const std::string theirs = line(text);
        if (!theirs.empty()) text.replace(text.find(theirs), theirs.size(), line(sdp));
        if (named) ++rewritten;
        return text;
    }
    std::atomic<int> rewritten{0};  // descriptions that named a stream

private:
    // The same id the same new name each time: a track renamed would be another track.
    std::string Renamed(const std::string& id, const char* kind) {
        std::lock_guard g(lock_);
        auto& name = own_[id];
        if (name.empty()) name = std::string("browser-") + kind + "-" + std::to_string(own_.size());
        return name;
    }
    std::mutex lock_;
    std::map<std::string, std::string> own_;
};

class StandardPeerCallMediaTest : public CallMediaTest {
protected:
    StandardPeerCallMediaTest() {
        // Any track of a peer whose ids are none of ours is its main feed: one camera here.
        patterns = {{"cam-s", "smpte"}};
        aliceSends = [form = browser](auto type, const std::string& sdp) { return (*form)(type, sdp); };
    }
    std::shared_ptr<AsABrowserWritesThem> browser = std::make_shared<AsABrowserWritesThem>();
};

TEST_F(StandardPeerCallMediaTest, BobSeesAlicesCameraAsHerMainFeedAndHearsHerTone) {
    zumi_test::LogCapture log;
    ASSERT_TRUE(Wait([&] { return manager->FeedIds() == std::vector<uint8_t>{0}; }, 20s));
    pair->b->SetReceiveStreamObserver(ZumiPeerCallStreamObserver(alice));
    ZumiAudioService::Instance()->CreateChannelForUser(alice.id(), AUDIO_CHANNEL_WEBRTC);
    ZumiPeerCallMediaEstablished(bob, pair->a);

    auto atBob = Probe(alice, 0);
    ASSERT_TRUE(atBob) << "alice's camera track became a receiver of her feed 0";
    EXPECT_TRUE(Wait([&] { return atBob->ShowsSmpte(); }, 30s)) << atBob->Describe();
    EXPECT_TRUE(Wait([&] { return Tone(500) >= -40.0; }, 30s)) << "440 Hz at the speaker: " << Tone(500) << " dBFS";
    EXPECT_GT(browser->rewritten.load(), 0) << "no description of alice's named a stream";
    EXPECT_TRUE(log.Has("[Zumi Mesh] add video track feedid:0 feedtype:1 streamid:browser-stream-")) << log.Text();
    EXPECT_FALSE(log.Has("streamid:default")) << "a track of the default stream: the msid was lost";
}

}  // namespace
