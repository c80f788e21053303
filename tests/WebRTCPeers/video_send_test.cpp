// Local video out to a loopback peer: a test-pattern camera's feed goes through its send
// feed and WebRTC sender to the other transport, which decodes it at the camera's size;
// switching the camera changes what the peer sees; muting and removing the peer stop its
// frames while the camera runs on, and undoing them resumes the frames.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/Media/zumiVideoSend.h"
#include "ApplicationLayer/Media/zumiVideoSendFeed.h"
#include "PeerHarness.h"
#include "PeerVideo.h"
#include "TestPatternCameras.h"
#include "TransportPair.h"

namespace {

using namespace transportpair;
using testcams::FrameCounter;
using testcams::PeerFrames;
using testcams::PeerStreams;

constexpr int kChannel = 2;

class VideoSendPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testcams::InstallPatternCameras({{"cam-k", "black"}, {"cam-w", "white"}});
        testcams::CameraRig::Configure(0, "cam-w", 30);
        pair = std::make_unique<Pair>();
        ZumiTransportWebRTC* a = pair->a;
        ZumiWebrtcVideoSend::SetLinks({[this] { return pair->stack.factory; },
                                       [this, a](const UID& user) {
                                           return ZumiAutoRef<ZumiTransportWebRTC>(user.id() == peer.id() ? a : nullptr);
                                       }});
        pair->b->SetReceiveStreamObserver(streams);
        pair->b->SetInitiator(false);
        pair->b->Connect();
        pair->a->Connect();
        ASSERT_TRUE(pair->BothConnected());

        feed = std::make_shared<ZumiCameraSendFeed>(0);
        sender = std::make_shared<ZumiWebrtcVideoSend>(0, kFeedTypeMainCamera);
        ASSERT_TRUE(sender->Track());
        feed->AddChannel(kChannel, sender);
        feed->SetTargetFPS(-1, 30);
        feed->Start();
        feed->MoveRecipientToChannel(peer, kChannel);
        // Another consumer of the same camera: the clock of these tests.
        ZumiVideoFeedService::Instance()->AddSink(0, &local);
    }
    void TearDown() override {
        if (auto feeds = ZumiVideoFeedService::Instance()) feeds->RemoveSink(0, &local);
        if (feed) feed->Stop();
        feed.reset();
        streams->Detach();
        sender.reset();
        pair.reset();
        ZumiWebrtcVideoSend::SetLinks({});
    }
    // Waits until the local consumer has seen `frames` more frames (a second at 30 fps).
    bool LocalFrames(int frames) {
        const int until = local.frames + frames;
        return Wait([&] { return local.frames >= until; }, 30s);
    }

    testcams::CameraRig rig;
    UID peer = UID("peer-b", "zumi.com");
    std::unique_ptr<Pair> pair;
    PeerFrames frames;
    std::shared_ptr<PeerStreams> streams = std::make_shared<PeerStreams>(&frames);
    FrameCounter local;
    std::shared_ptr<ZumiCameraSendFeed> feed;
    std::shared_ptr<ZumiWebrtcVideoSend> sender;
};

TEST_F(VideoSendPeerTest, ThePatternReachesThePeerAtTheCamerasSizeAndFollowsACameraSwitch) {
    ASSERT_TRUE(Wait([&] { return frames.Frames() >= 10; }, 30s)) << "no frames decoded at the peer";
    EXPECT_GT(frames.Luma(), 200) << "white";
    {
        std::lock_guard g(local.lock);
        std::lock_guard h(frames.lock);
        EXPECT_EQ(frames.width, local.width);
        EXPECT_EQ(frames.height, local.height);
    }
    EXPECT_EQ(sender->Track()->id().substr(0, 3), "0_m");
    ZumiVideoFeedService::Instance()->SelectCamera(0, "cam-k");
    EXPECT_TRUE(Wait([&] { return frames.Luma() < 40; }, 30s)) << "the peer sees the new camera's black";
    EXPECT_TRUE(ZumiVideoDeviceService::Instance()->IsCapturing("cam-k"));
    EXPECT_FALSE(ZumiVideoDeviceService::Instance()->IsCapturing("cam-w")) << "the old camera has no consumer left";
}

// Frames already on their way when the peer is stopped may still land, however long a busy
// machine takes: each case switches the camera to the other picture as it stops the peer, so
// a frame of that picture at the peer is one taken after the stop.
TEST_F(VideoSendPeerTest, MutingOrRemovingThePeerStopsItsFramesAndUndoingResumesThem) {
    struct Case {
        const char* name;
        std::function<void()> stop, resume;
        const char* camera;
        char colour;
        int (PeerFrames::*seen)();
    };
    const std::vector<Case> cases = {
        {"mute", [&] { feed->SetMuted(true); }, [&] { feed->SetMuted(false); }, "cam-k", 'k', &PeerFrames::Dark},
        {"remove", [&] { feed->RemoveRecipient(peer); }, [&] { feed->MoveRecipientToChannel(peer, kChannel); }, "cam-w",
         'w', &PeerFrames::Bright},
    };
    ASSERT_TRUE(Wait([&] { return frames.Frames() >= 5; }, 30s));
    for (const Case& c : cases) {
        const int before = (frames.*c.seen)();
        c.stop();
        ZumiVideoFeedService::Instance()->SelectCamera(0, c.camera);
        ASSERT_TRUE(Wait([&] { return local.Colour() == c.colour; }, 30s)) << c.name << ": the camera switched";
        ASSERT_TRUE(LocalFrames(30)) << c.name << ": the camera runs on for its other consumer";
        EXPECT_EQ((frames.*c.seen)(), before) << c.name << ": a frame taken after the stop reached the peer";
        c.resume();
        EXPECT_TRUE(Wait([&] { return (frames.*c.seen)() >= before + 5; }, 30s)) << c.name << ": resumed";
    }
}

TEST_F(VideoSendPeerTest, StoppingTheFeedReleasesTheCameraOnceItsLastConsumerGoes) {
    ASSERT_TRUE(Wait([&] { return frames.Frames() >= 3; }, 30s));
    feed->Stop();
    EXPECT_TRUE(ZumiVideoDeviceService::Instance()->IsCapturing("cam-w")) << "the local consumer keeps it";
    ZumiVideoFeedService::Instance()->RemoveSink(0, &local);
    EXPECT_FALSE(ZumiVideoDeviceService::Instance()->IsCapturing("cam-w"));
    feed->Start();
    EXPECT_TRUE(ZumiVideoDeviceService::Instance()->IsCapturing("cam-w"));
    const int before = frames.Frames();
    EXPECT_TRUE(Wait([&] { return frames.Frames() >= before + 5; }, 30s));
}

// A frame sink that keeps the thread delivering to it until let go, as a renderer that waits
// for a thread busy closing the call would.
class HoldingSink : public zrtc::VideoSinkInterface<zrtc::VideoFrame> {
public:
    void OnFrame(const zrtc::VideoFrame&) override {
        std::unique_lock g(lock_);
        if (released_) return;
        entered_ = true;
        changed_.notify_all();
        // Bounded, so a fault ends the case instead of hanging the process.
        changed_.wait_for(g, std::chrono::minutes(3), [&] { return released_; });
    }
    bool WaitEntered(std::chrono::seconds limit) {
        std::unique_lock g(lock_);
        return changed_.wait_for(g, limit, [&] { return entered_; });
    }
    void Release() {
        {
            std::lock_guard g(lock_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool entered_ = false, released_ = false;
};

// Closing a peer connection while one of its streaming threads is held in a frame sink
// still ends: the close does not wait for the held thread for good, and that thread goes on
// once let go.
TEST_F(VideoSendPeerTest, ClosingEndsWhileAFrameSinkHoldsTheThreadThatDeliversToIt) {
    ASSERT_TRUE(Wait([&] { return frames.Frames() >= 3; }, 30s));
    HoldingSink holding;
    zrtc::scoped_refptr<zrtc::VideoTrackInterface> track;
    {
        std::lock_guard g(streams->lock);
        ASSERT_FALSE(streams->tracks.empty());
        track = streams->tracks.front();
    }
    track->AddOrUpdateSink(&holding, zrtc::VideoSinkWants());
    ASSERT_TRUE(holding.WaitEntered(30s)) << "no frame reached the sink";
    auto pc = pair->stack.LastMade("b");
    ASSERT_TRUE(pc);
    auto closed = std::async(std::launch::async, [pc] { pc->Close(); });
    const bool ended = closed.wait_for(60s) == std::future_status::ready;
    holding.Release();
    closed.wait();
    track->RemoveSink(&holding);
    EXPECT_TRUE(ended) << "the close waited for the held streaming thread";
}

}  // namespace
