// Remote video from a track to its window: the receiver converts one frame at a time and
// only while it has sinks, frames that come meanwhile wait in a short line and go on at the
// stream's rate, the feed's center lets one receiver through under the 500 ms
// rule, the renderer draws into the feed's window and tells a missing window once.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "ApplicationLayer/Media/zumiWebrtcVideoReceiver.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "Platform/Clock.h"
#include "Platform/WebRTC/Media.h"
#include "Tools/dispatch/dispatch.h"
#include "support/LogCapture.h"
#include "support/RecordingVideoWindows.h"

namespace {

using namespace std::chrono_literals;

class RemoteTestSource : public zrtc::AdaptedVideoTrackSource {
public:
    void Push(uint8_t luma, int width = 64, int height = 48) {
        auto frame = zrtc::I420Buffer::Create(width, height);
        std::memset(frame->MutableDataY(), luma, static_cast<size_t>(frame->StrideY()) * height);
        std::memset(frame->MutableDataU(), 128, static_cast<size_t>(frame->StrideU()) * frame->ChromaHeight());
        std::memset(frame->MutableDataV(), 128, static_cast<size_t>(frame->StrideV()) * frame->ChromaHeight());
        OnFrame(zrtc::VideoFrame(frame, 0));
    }
    void PushNative() {
        OnFrame(zrtc::VideoFrame(zrtc::scoped_refptr<zrtc::VideoFrameBuffer>(new zrtc::RefCountedObject<Native>()), 0));
    }

private:
    class Native : public zrtc::VideoFrameBuffer {
    public:
        Type type() const override { return Type::kNative; }
        int width() const override { return 8; }
        int height() const override { return 8; }
        zrtc::scoped_refptr<zrtc::I420BufferInterface> ToI420() override { return nullptr; }
    };
};

// A sink that can hold the delivering thread, to keep a conversion in flight.
class GateSink : public ZumiMediaSinkInterface<ZumiVideoSample> {
public:
    void OnSample(ZumiMediaSourceInterface<ZumiVideoSample>*, ZumiVideoSample& sample) override {
        std::unique_lock<std::mutex> g(lock);
        ++samples;
        lastLuma = sample.Planes[0].Data[0];
        lumas.push_back(lastLuma);
        times.push_back(std::chrono::steady_clock::now());
        lastWidth = sample.VideoFormat()->Width;
        cv.notify_all();
        cv.wait_for(g, 20s, [&] { return open; });
    }
    bool WaitSamples(int n, std::chrono::milliseconds limit = 20s) {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, limit, [&] { return samples >= n; });
    }
    int Samples() {
        std::lock_guard<std::mutex> g(lock);
        return samples;
    }
    void SetOpen(bool value) {
        std::lock_guard<std::mutex> g(lock);
        open = value;
        cv.notify_all();
    }
    std::mutex lock;
    std::condition_variable cv;
    int samples = 0;
    int lastLuma = 0;
    std::vector<int> lumas;
    std::vector<std::chrono::steady_clock::time_point> times;
    int lastWidth = 0;
    bool open = true;
};

// Everything posted to the global sequential queue before this call has run.
void DrainSequentialQueue() {
    std::promise<void> done;
    auto f = done.get_future();
    zmt::dispatch::global_sequential_queue()->submit([&done] { done.set_value(); });
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
}

class RemoteVideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        source = zrtc::scoped_refptr<RemoteTestSource>(new zrtc::RefCountedObject<RemoteTestSource>());
        track = zrtc::CreateVideoTrack("1_a0000", source);
        receiver = std::make_shared<ZumiWebrtcVideoReceiver>(track, kFeedTypeAuxCamera, ZUMI_WEBRTC_VIDEO_CHANNEL);
    }
    void TearDown() override {
        sink.SetOpen(true);
        receiver->RemoveSink(&sink);
        DrainSequentialQueue();
    }
    zrtc::scoped_refptr<RemoteTestSource> source;
    zrtc::scoped_refptr<zrtc::VideoTrackInterface> track;
    std::shared_ptr<ZumiWebrtcVideoReceiver> receiver;
    GateSink sink;
};

TEST_F(RemoteVideoTest, WithoutSinksFramesAreIgnoredAndTheFrameTimeStays) {
    receiver->OnFrame(zrtc::VideoFrame(zrtc::I420Buffer::Create(16, 16), 0));
    EXPECT_EQ(receiver->GetLastFrameTime(), 0u);
    EXPECT_EQ(receiver->GetFormat(), nullptr);
}

TEST_F(RemoteVideoTest, FramesDuringAConversionWaitInAShortLineTheOldestGivingWay) {
    receiver->AddSink(&sink);
    DrainSequentialQueue();
    ASSERT_TRUE(receiver->AddedAsWebrtcSink());
    sink.SetOpen(false);
    source->Push(10);
    ASSERT_TRUE(sink.WaitSamples(1));
    // The first sample is held in its sink: the decoder's thread (here the test's) goes on
    // at once, and the frames wait.
    const auto pushed = std::chrono::steady_clock::now();
    const int line = static_cast<int>(ZumiWebrtcVideoReceiver::kMaxWaitingFrames);
    for (int i = 0; i < line + 2; ++i) source->Push(static_cast<uint8_t>(20 + i));
    EXPECT_LT(std::chrono::steady_clock::now() - pushed, 5s);
    EXPECT_NE(receiver->GetLastFrameTime(), 0u);
    EXPECT_EQ(sink.Samples(), 1);
    sink.SetOpen(true);
    // The newest that fit in the line follow, in their order; the two oldest gave way.
    const int lined = 1 + line;
    ASSERT_TRUE(sink.WaitSamples(lined));
    // Control: the line is empty again, the next frame is the next sample.
    source->Push(99);
    ASSERT_TRUE(sink.WaitSamples(lined + 1));
    std::vector<int> expected = {10};
    for (int i = 2; i < line + 2; ++i) expected.push_back(20 + i);
    expected.push_back(99);
    std::lock_guard<std::mutex> g(sink.lock);
    EXPECT_EQ(sink.lumas, expected);
    std::unique_ptr<ZumiVideoFormat> format(receiver->GetFormat());
    ASSERT_TRUE(format);
    EXPECT_EQ(format->Width, 64);
    EXPECT_EQ(format->ColorSpace, IYUV);
}

TEST_F(RemoteVideoTest, ABurstOfFramesIsShownAtTheStreamsRateNotAtOnce) {
    receiver->AddSink(&sink);
    DrainSequentialQueue();
    // A second of a steady stream, a frame every 40 ms, each shown before the next comes.
    constexpr auto kSpacing = 40ms;
    auto next = std::chrono::steady_clock::now();
    for (int i = 1; i <= 25; ++i) {
        source->Push(1);
        ASSERT_TRUE(sink.WaitSamples(i));
        next += kSpacing;
        std::this_thread::sleep_until(next);
    }
    // Then three at once, as a network that held them back lets them go: the first is held in
    // its sink until the other two have come, whatever the machine's load does to the threads.
    sink.SetOpen(false);
    source->Push(50);
    ASSERT_TRUE(sink.WaitSamples(26));
    source->Push(51);
    source->Push(52);
    sink.SetOpen(true);
    ASSERT_TRUE(sink.WaitSamples(28));
    std::lock_guard<std::mutex> g(sink.lock);
    EXPECT_EQ(std::vector<int>(sink.lumas.end() - 3, sink.lumas.end()), (std::vector<int>{50, 51, 52}));
    // The last follows the one before by about half the stream's spacing (its mean over the
    // second includes the burst; a frame that waits alone goes at half of it, so that the line
    // empties before the next burst), however late a loaded machine runs the deliveries.
    EXPECT_GE(sink.times[27] - sink.times[26], 8ms);
}

TEST_F(RemoteVideoTest, BurstsAfterPausesAreShownWholeAtTheStreamsRate) {
    receiver->AddSink(&sink);
    DrainSequentialQueue();
    // A stream of 30 frames a second that a loaded network lets through in clumps: every
    // 200 ms the six frames of those 200 ms at once (the first held in its sink until the rest
    // have come, whatever the machine's load does to the threads). Each burst is shown whole
    // before the next comes, and the stream's rate is kept.
    int shown = 0, pushed = 0;
    auto next = std::chrono::steady_clock::now();
    for (int burst = 0; burst < 8; ++burst) {
        sink.SetOpen(false);
        source->Push(static_cast<uint8_t>(pushed++));
        ASSERT_TRUE(sink.WaitSamples(shown + 1));
        for (int i = 1; i < 6; ++i) source->Push(static_cast<uint8_t>(pushed++));
        sink.SetOpen(true);
        ASSERT_TRUE(sink.WaitSamples(shown + 6)) << "burst " << burst << " showed " << sink.Samples() - shown;
        shown += 6;
        next += 200ms;
        std::this_thread::sleep_until(next);
    }
    std::lock_guard<std::mutex> g(sink.lock);
    std::vector<int> all(static_cast<size_t>(pushed));
    for (int i = 0; i < pushed; ++i) all[static_cast<size_t>(i)] = i;
    EXPECT_EQ(sink.lumas, all);
}

TEST_F(RemoteVideoTest, ANativeFrameIsDroppedAndDoesNotBlockTheNext) {
    zumi_test::LogCapture log;
    receiver->AddSink(&sink);
    DrainSequentialQueue();
    source->PushNative();
    EXPECT_TRUE(log.Has("frameBuffer->type() == webrtc::VideoFrameBuffer::Type::kI420"));
    source->Push(42);
    ASSERT_TRUE(sink.WaitSamples(1));
    EXPECT_EQ(sink.lastLuma, 42);
}

TEST_F(RemoteVideoTest, RegisteredWithTheTrackUntilTheLastSinkLeaves) {
    GateSink second;
    receiver->AddSink(&sink);
    receiver->AddSink(&second);
    receiver->RemoveSink(&second);
    DrainSequentialQueue();
    EXPECT_TRUE(receiver->AddedAsWebrtcSink());
    source->Push(7);
    ASSERT_TRUE(sink.WaitSamples(1));
    receiver->RemoveSink(&sink);
    EXPECT_FALSE(receiver->AddedAsWebrtcSink());
    DrainSequentialQueue();
    const uint32_t before = receiver->GetLastFrameTime();
    source->Push(8);
    EXPECT_EQ(receiver->GetLastFrameTime(), before);
}

TEST(RemoteVideoReceiver, SetActiveWithoutTrackKeepsTheFlagAndSaysSo) {
    zumi_test::LogCapture log;
    auto r = std::make_shared<ZumiWebrtcVideoReceiver>(nullptr, kFeedTypeMainCamera, ZUMI_WEBRTC_VIDEO_CHANNEL);
    r->SetActive(true);
    EXPECT_TRUE(r->IsActive());
    EXPECT_TRUE(log.Has("zumiWebrtcVideoReceiver::SetActive(): No VideoTrack!  Can't get decoder without it!  Bailing..."));
}

// ---------------------------------------------------------------------------------------
// The center's choice of source, in virtual time.

class CenterSourceRuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
        zplat::SetSteadyClockForTesting([this] { return now.load(); });
        center = std::make_shared<ZumiMediaUser::ZumiVideoReceiverCenter>(std::weak_ptr<ZumiMediaUser::VideoFeed>());
        center->AddSink(&out);
    }
    void TearDown() override { zplat::SetSteadyClockForTesting(nullptr); }
    void Send(ZumiMediaSourceInterface<ZumiVideoSample>* from, uint8_t luma) {
        uint8_t y[16 * 16], u[64], v[64];
        std::memset(y, luma, sizeof(y));
        ZumiVideoSample s;
        s.VideoFormat()->Width = 16;
        s.VideoFormat()->Height = 16;
        s.VideoFormat()->ColorSpace = IYUV;
        s.SetData({y, u, v}, {256, 64, 64}, {16, 8, 8});
        center->OnSample(from, s);
    }
    std::atomic<std::chrono::steady_clock::time_point> now;
    std::shared_ptr<ZumiMediaUser::ZumiVideoReceiverCenter> center;
    GateSink out;
    ZumiMediaSourceImpl<ZumiVideoSample> first, second;
};

TEST_F(CenterSourceRuleTest, ASecondReceiverPassesOnlyAfterMoreThan500msOfSilence) {
    struct Step {
        int advanceMs;
        bool fromFirst;
        uint8_t luma;
        int expectSamples;
    };
    const Step steps[] = {
        {0, true, 1, 1},     // the first sample takes the feed
        {10, false, 2, 1},   // the other receiver is dropped
        {490, false, 3, 1},  // exactly 500 ms of silence is not enough
        {1, false, 4, 2},    // 501 ms: it takes over
        {10, true, 5, 2},    // and now the first one is dropped in turn
        {0, false, 6, 3},
    };
    for (const Step& s : steps) {
        now = now.load() + std::chrono::milliseconds(s.advanceMs);
        Send(s.fromFirst ? &first : &second, s.luma);
        EXPECT_EQ(out.Samples(), s.expectSamples) << "luma " << int(s.luma);
    }
    EXPECT_EQ(out.lastLuma, 6);
}

TEST_F(CenterSourceRuleTest, RemovingTheCurrentReceiverLetsTheOtherThroughAtOnce) {
    Send(&first, 1);
    center->ClearSourceIf(&first);
    Send(&second, 2);
    EXPECT_EQ(out.Samples(), 2);
}

TEST_F(CenterSourceRuleTest, ASnapshotIsSavedWithinThreeSecondsOfTheRequestOnly) {
    std::vector<std::string> saved;
    ZumiMediaUser::ZumiVideoReceiverCenter::SetSnapshotWriter(
        [&](const ZumiVideoSample&, const std::string& path) { saved.push_back(path); });
    center->RequestSnapshot("/tmp/a.jpg");
    now = now.load() + 2900ms;
    Send(&first, 1);
    center->RequestSnapshot("/tmp/b.jpg");
    now = now.load() + 3000ms;
    Send(&first, 1);
    ZumiMediaUser::ZumiVideoReceiverCenter::SetSnapshotWriter(nullptr);
    EXPECT_EQ(saved, std::vector<std::string>{"/tmp/a.jpg"});
}

// ---------------------------------------------------------------------------------------
// Renderer

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        windows = std::make_shared<zumi_test::RecordingVideoWindows>();
        zumiVideoUI::SetVideoWindowUI(windows);
        ZumiVideoWindowService::StartService();
    }
    void TearDown() override {
        if (auto s = ZumiVideoWindowService::Instance()) s->StopService();
        zumiVideoUI::SetVideoWindowUI(nullptr);
        if (ZumiCommandLine().noGui) ZumiCommandLine().noGui = false;
    }
    static void Draw(ZumiVideoRenderer& r, uint8_t luma, int width = 16) {
        std::vector<uint8_t> y(width * 16, luma), u(width * 4, 128), v(width * 4, 128);
        ZumiVideoSample s;
        s.VideoFormat()->Width = width;
        s.VideoFormat()->Height = 16;
        s.VideoFormat()->ColorSpace = IYUV;
        s.SetData({y.data(), u.data(), v.data()}, {width * 16, width * 4, width * 4}, {width, width / 2, width / 2});
        r.OnSample(nullptr, s);
    }
    std::shared_ptr<zumi_test::RecordingVideoWindows> windows;
    UID bob{"bob", "example.org", "desk"};
};

TEST_F(RendererTest, AMissingWindowIsToldOnceNotOnEverySample) {
    zumi_test::LogCapture log;
    auto activity = std::make_shared<FeedVideoActivity>();
    ZumiVideoRenderer r(false, 1, kFeedTypeAuxCamera, bob, false, activity);
    for (int i = 0; i < 5; ++i) Draw(r, 9);
    EXPECT_EQ(log.Count("ZumiVideoReceiverGUI::OnSample: No window for video feed 1 from user"), 1u);
    EXPECT_EQ(r.FramesDrawn(), 0u);
}

TEST_F(RendererTest, DrawsIntoTheFeedsWindowResizingOnlyOnChangeAndCountsTheFrames) {
    auto activity = std::make_shared<FeedVideoActivity>();
    const int handle = ZumiVideoWindowService::Instance()->CreateVideoWindow(bob, "bob", 1, kFeedTypeAuxCamera, -1, -1);
    ASSERT_GE(handle, 0);
    const int sizedAtCreation = windows->Get(handle).sizeCalls;
    {
        ZumiVideoRenderer r(false, 1, kFeedTypeAuxCamera, bob, false, activity);
        Draw(r, 1);
        Draw(r, 2);
        Draw(r, 3, 32);
        EXPECT_EQ(windows->Get(handle).drawn.size(), 3u);
        EXPECT_EQ(windows->Get(handle).sizeCalls - sizedAtCreation, 2);
        EXPECT_EQ(activity->Get(1).framesDrawn, 3u);
        EXPECT_NE(activity->GetLastFrameTime(1), 0u);
    }
    // A renderer of an aux feed takes its window with it.
    EXPECT_TRUE(windows->Get(handle).closed);
    EXPECT_EQ(ZumiVideoWindowService::Instance()->FindVideoWindow(bob, 1), -1);
}

TEST_F(RendererTest, AFeedOfTheMainCameraGetsARendererButNoWindowHere) {
    auto user = std::make_shared<ZumiMediaUser>(bob);
    user->StartFeedReceiverGUI(0, kFeedTypeMainCamera);
    user->StartFeedReceiverGUI(2, kFeedTypeAuxCamera);
    EXPECT_TRUE(user->FindFeed(0)->Renderer());
    EXPECT_EQ(ZumiVideoWindowService::Instance()->FindVideoWindow(bob, 0), -1);
    EXPECT_GE(ZumiVideoWindowService::Instance()->FindVideoWindow(bob, 2), 0);
    // The same type again keeps the renderer; another type replaces it.
    auto renderer = user->FindFeed(2)->Renderer();
    user->StartFeedReceiverGUI(2, kFeedTypeAuxCamera);
    EXPECT_EQ(user->FindFeed(2)->Renderer(), renderer);
    user->StartFeedReceiverGUI(2, kFeedTypeScreenShare);
    EXPECT_NE(user->FindFeed(2)->Renderer(), renderer);
    // The feed keeps its one window: the replaced renderer is still held here.
    EXPECT_EQ(windows->Count(), 1u);
}

}  // namespace
