// A shared window out to a loopback peer: the window of a private X server goes through its
// screen-share feed and a WebRTC sender to the other transport, which decodes it at the
// window's size and follows what the window shows; stopping the share ends its frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "ApplicationLayer/Media/zumiAppShareFeed.h"
#include "ApplicationLayer/Media/zumiVideoSend.h"
#include "MediaService/Inputs/Linux/zumiX11AppshareInput.h"
#include "PeerHarness.h"
#include "PeerVideo.h"
#include "TransportPair.h"
#include "support/PrivateDesktop.h"
// Last, and outside the unity batches: Xlib's macros (Status, Bool, Success) break other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace transportpair;
using testcams::PeerFrames;
using testcams::PeerStreams;

constexpr int kChannel = 2;

// A sink of a second input on the same window: the test's clock of what the window shows.
class Watch : public ZumiMediaSinkInterface<ZumiVideoSample> {
public:
    void OnSample(ZumiMediaSourceInterface<ZumiVideoSample>*, ZumiVideoSample& s) override {
        std::lock_guard<std::mutex> g(lock);
        ++frames;
        bright = (s.Planes[0].Data[0] > 200);
    }
    int Frames() {
        std::lock_guard<std::mutex> g(lock);
        return frames;
    }
    bool Bright() {
        std::lock_guard<std::mutex> g(lock);
        return bright;
    }
    std::mutex lock;
    int frames = 0;
    bool bright = false;
};

class AppShareSendPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (x.display().empty()) GTEST_SKIP() << "Xvfb did not start";
        setenv("DISPLAY", x.display().c_str(), 1);
        dpy = XOpenDisplay(x.display().c_str());
        ASSERT_NE(dpy, nullptr);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        win = XCreateWindow(dpy, DefaultRootWindow(dpy), 30, 20, 320, 240, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect, &a);
        XMapRaised(dpy, win);
        Fill(0xFFFFFF);

        pair = std::make_unique<Pair>();
        ZumiTransportWebRTC* t = pair->a;
        ZumiWebrtcVideoSend::SetLinks({[this] { return pair->stack.factory; },
                                       [this, t](const UID& user) {
                                           return ZumiAutoRef<ZumiTransportWebRTC>(user.id() == peer.id() ? t : nullptr);
                                       }});
        pair->b->SetReceiveStreamObserver(streams);
        pair->b->SetInitiator(false);
        pair->b->Connect();
        pair->a->Connect();
        ASSERT_TRUE(pair->BothConnected());

        feed = std::make_shared<AppShareFeed>(17, win);
        ASSERT_TRUE(feed->Input());
        sender = std::make_shared<ZumiWebrtcVideoSend>(17, kFeedTypeScreenShare);
        ASSERT_TRUE(sender->Track());
        feed->AddChannel(kChannel, sender);
        feed->SetTargetFPS(-1, 30);
        feed->Start();
        feed->MoveRecipientToChannel(peer, kChannel);

        watch = std::make_shared<ZumiX11AppshareInput>(x.display());
        watch->SetSharedWnd(win);
        watch->SetFps(30);
        watch->AddSink(&seen);
        ASSERT_EQ(watch->Start(), ZumiMediaInput::ErrorNone);
    }
    void TearDown() override {
        if (watch) {
            watch->Stop();
            watch->RemoveSink(&seen);
        }
        if (feed) feed->Stop();
        feed.reset();
        streams->Detach();
        sender.reset();
        pair.reset();
        ZumiWebrtcVideoSend::SetLinks({});
        if (dpy) XCloseDisplay(dpy);
        unsetenv("DISPLAY");
    }
    void Fill(unsigned long colour) {
        XSetForeground(dpy, DefaultGC(dpy, DefaultScreen(dpy)), colour);
        XFillRectangle(dpy, win, DefaultGC(dpy, DefaultScreen(dpy)), 0, 0, 320, 240);
        XSync(dpy, False);
    }

    zumi_test::PrivateXServer x;
    Display* dpy = nullptr;
    Window win = 0;
    UID peer = UID("peer-b", "zumi.com");
    std::unique_ptr<Pair> pair;
    PeerFrames frames;
    std::shared_ptr<PeerStreams> streams = std::make_shared<PeerStreams>(&frames);
    std::shared_ptr<AppShareFeed> feed;
    std::shared_ptr<ZumiWebrtcVideoSend> sender;
    std::shared_ptr<ZumiX11AppshareInput> watch;
    Watch seen;
};

TEST_F(AppShareSendPeerTest, ThePeerDecodesTheWindowAndStoppingTheShareEndsIt) {
    ASSERT_TRUE(Wait([&] { return frames.Frames() >= 5 && frames.Luma() > 200; }, 30s)) << "the white window";
    {
        std::lock_guard g(frames.lock);
        EXPECT_EQ(frames.width, 320);
        EXPECT_EQ(frames.height, 240);
    }
    EXPECT_EQ(sender->Track()->id().substr(0, 4), "17_s");
    Fill(0x000000);
    EXPECT_TRUE(Wait([&] { return frames.Luma() < 40; }, 30s)) << "the peer follows the window to black";

    feed->Stop();
    const int bright = frames.Bright();
    Fill(0xFFFFFF);
    ASSERT_TRUE(Wait([&] { return seen.Bright(); }, 30s));
    // A still window is sent again once a second: two more frames are two seconds of it.
    const int until = seen.Frames() + 2;
    ASSERT_TRUE(Wait([&] { return seen.Frames() >= until; }, 30s)) << "the window is captured on for the watch";
    EXPECT_EQ(frames.Bright(), bright) << "a frame taken after the share stopped reached the peer";
}

}  // namespace
