// A loopback peer's camera as the client shows it: the remote track's decoded frames go
// through the receiver and the feed's center to the renderer, which draws them into the
// feed's window, and to the shared-memory output. What the window draws is exactly what
// the decoder gave (the checksums of the drawn frames are among the decoded ones).
#include <cstring>
#include <future>
#include <set>
#include <thread>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiWebrtcVideoReceiver.h"
#include "ApplicationLayer/zumiSharedMemoryService.h"
#include "PeerHarness.h"
#include "Platform/SharedMemory.h"
#include "Tools/dispatch/dispatch.h"
#include "support/RecordingVideoWindows.h"

namespace peertest {
namespace {

// The pushed frames and the size the test expects at the far end both come from these two values.
constexpr int kRvWidth = 320, kRvHeight = 240;

// A moving gradient, so consecutive frames differ.
class RemoteVideoSource : public AdaptedVideoTrackSource {
public:
    // Luma is x + y + 7n cut to eight bits: at n = 0 the last pixel (319, 239) gives 558, stored
    // as 46. Each step of n shifts every pixel by 7 modulo 256, so the picture comes round again
    // only after 256 frames.
    void Push(int n, int64_t timeUs) {
        auto frame = I420Buffer::Create(kRvWidth, kRvHeight);
        for (int y = 0; y < kRvHeight; ++y)
            for (int x = 0; x < kRvWidth; ++x)
                frame->MutableDataY()[y * frame->StrideY() + x] = static_cast<uint8_t>(x + y + n * 7);
        // The chroma planes are flat and the same in every frame, so only luma tells frames apart.
        // The fill is stride times chroma height, padding included.
        std::memset(frame->MutableDataU(), 100, static_cast<size_t>(frame->StrideU()) * frame->ChromaHeight());
        std::memset(frame->MutableDataV(), 150, static_cast<size_t>(frame->StrideV()) * frame->ChromaHeight());
        OnFrame(VideoFrame(frame, timeUs));
    }
};

// Every decoded frame's checksum, as the track hands it to any sink.
class DecodedProbe : public VideoSinkInterface<VideoFrame> {
public:
    void OnFrame(const VideoFrame& frame) override {
        const I420BufferInterface* i420 = frame.video_frame_buffer()->GetI420();
        // A buffer with no I420 view is left out of the set, so a drawn frame made from it would
        // count as foreign.
        if (!i420) return;
        const uint64_t sum = zumi_test::LumaChecksum(i420->DataY(), i420->StrideY(), i420->width(), i420->height());
        // The sum is worked out before the lock is taken, so frame delivery holds it only for the
        // insertion.
        std::lock_guard g(lock);
        sums.insert(sum);
    }
    // Returns a copy, so the test can search it while frames keep arriving.
    std::set<uint64_t> Sums() {
        std::lock_guard g(lock);
        return sums;
    }
    std::mutex lock;
    std::set<uint64_t> sums;
};

class RemoteVideoWindowTest : public PeerFixture {
protected:
    void SetUp() override {
        PeerFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function; without this check
        // the code below would go on with peers that may not exist.
        if (HasFatalFailure()) return;
        // The process id keeps the shared objects of test processes running side by side apart.
        // The prefix must be in place before CreateSHM.
        zplat::SetSharedObjectPrefixForTesting("zumi-peer-" + std::to_string(getpid()) + "-");
        ZumiRuntimeSettings::Instance().videoToShm = true;
        ZumiSharedMemoryService::StartService();
        ASSERT_TRUE(ZumiSharedMemoryService::Instance()->CreateSHM(3));
        windows = std::make_shared<zumi_test::RecordingVideoWindows>();
        // The recording windows go in before the window service starts and before any window is
        // made.
        zumiVideoUI::SetVideoWindowUI(windows);
        ZumiMediaConnectionManager::StartService();
        ZumiVideoWindowService::StartService();

        source = scoped_refptr<RemoteVideoSource>(new RefCountedObject<RemoteVideoSource>());
        auto added = a->pc->AddTrack(factory->CreateVideoTrack(source, "0_mCAMERA"), {"stream-a"});
        ASSERT_TRUE(added.ok()) << added.error().message();
        ASSERT_TRUE(Negotiate(*a, *b));
        // The stream list is read on the signaling thread. An ASSERT inside the lambda leaves only
        // the lambda, so the track is checked again after the call.
        signaling->BlockingCall([&] {
            ASSERT_EQ(b->addedStreams.size(), 1u);
            remoteTrack = b->addedStreams[0]->GetVideoTracks()[0];
        });
        ASSERT_TRUE(remoteTrack);
        // The probe is attached before the first push and before the test adds its receiver, so it
        // misses no frame that the receiver gets.
        remoteTrack->AddOrUpdateSink(&probe, VideoSinkWants());
        pusher = std::thread([this] {
            for (int n = 0; !stop; ++n) {
                // Timestamps are in microseconds, about 30 frames a second: frame 30 is stamped
                // 999990.
                source->Push(n, n * 33333);
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
            }
        });
    }
    void TearDown() override {
        // The pusher ends first, since it uses the source that is released at the end.
        stop = true;
        if (pusher.joinable()) pusher.join();
        // The track holds a bare pointer to the probe, a member of this fixture, so it must be
        // taken off before the fixture goes.
        if (remoteTrack) remoteTrack->RemoveSink(&probe);
        // Both are set only in the test body, so they are null when SetUp stopped early.
        if (user && receiver) {
            user->RemoveWebrtcReceiver(receiver, 0);
            user->RemoveFeedIfNoSource(0);
        }
        receiver.reset();
        user.reset();
        // The receiver's unregistration from the track runs on the sequential queue.
        std::promise<void> drained;
        // Tasks here run in order, so once this one has run, those queued before it are done and
        // the services can be stopped.
        zmt::dispatch::global_sequential_queue()->submit([&] { drained.set_value(); });
        drained.get_future().wait_for(std::chrono::seconds(20));
        if (auto s = ZumiVideoWindowService::Instance()) s->StopService();
        if (auto m = ZumiMediaConnectionManager::Instance()) m->StopService();
        if (auto s = ZumiSharedMemoryService::Instance()) s->StopService();
        zumiVideoUI::SetVideoWindowUI(nullptr);
        ZumiRuntimeSettings::Instance().videoToShm = false;
        zplat::SetSharedObjectPrefixForTesting("");
        for (int h = 0; h < 8; ++h) GuiWindowDestroyed(h);
        remoteTrack = nullptr;
        PeerFixture::TearDown();
        source = nullptr;
    }

    std::shared_ptr<zumi_test::RecordingVideoWindows> windows;
    scoped_refptr<RemoteVideoSource> source;
    scoped_refptr<VideoTrackInterface> remoteTrack;
    DecodedProbe probe;
    std::shared_ptr<ZumiMediaUser> user;
    std::shared_ptr<ZumiWebrtcVideoReceiver> receiver;
    std::thread pusher;
    std::atomic<bool> stop{false};
    UID alice{"alice", "example.org", "cam"};
};

TEST_F(RemoteVideoWindowTest, TheCameraArrivesInItsOneWindowUnchangedAndInSharedMemory) {
    // The main window is made as the meeting's user interface makes it, before the track.
    const int window = ZumiVideoWindowService::Instance()->CreateVideoWindow(alice, "alice", 0, kFeedTypeMainCamera,
                                                                               -1, -1);
    ASSERT_GE(window, 0);
    user = ZumiMediaConnectionManager::Instance()->GetOrCreateUser(alice);
    receiver = std::make_shared<ZumiWebrtcVideoReceiver>(remoteTrack, kFeedTypeMainCamera, ZUMI_WEBRTC_VIDEO_CHANNEL);
    user->StartFeedReceiverGUI(0, kFeedTypeMainCamera);
    user->AddWebrtcReceiver(receiver, 0);
    ASSERT_TRUE(windows->WaitFor([&](const auto& w) { return w.at(window).drawn.size() >= 20; }, std::chrono::seconds(60)));

    // The drawn list is copied before the decoded set. Frames still flow, and in the other order
    // one decoded and drawn between the two copies would look foreign.
    const auto drawn = windows->Get(window).drawn;
    const auto decoded = probe.Sums();
    int foreign = 0;
    // Video coding is lossy, so drawn frames are compared with the decoder's output and not with
    // the pushed gradient.
    for (uint64_t sum : drawn) foreign += decoded.count(sum) ? 0 : 1;
    EXPECT_EQ(foreign, 0) << "frames drawn that the decoder never gave";
    // The receiver must have used the window made above; a second one would make this 2.
    EXPECT_EQ(windows->Count(), 1u);
    EXPECT_EQ(ZumiVideoWindowService::Instance()->FindVideoWindow(alice, 0), window);
    int w = 0, h = 0;
    ASSERT_TRUE(user->GetFeedVideoSize(0, &w, &h));
    EXPECT_EQ(w, kRvWidth);
    EXPECT_EQ(h, kRvHeight);

    // The reader reads nothing here: the ring holds the first three frames and stays full.
    auto* header = ZumiSharedMemoryService::Instance()->GetVideoOutputHeader(0);
    EXPECT_STREQ(header->username, "alice");
    EXPECT_EQ(header->width, kRvWidth);
    EXPECT_EQ(header->height, kRvHeight);
    EXPECT_EQ(header->writeCount, 2);
}

}  // namespace
}  // namespace peertest
