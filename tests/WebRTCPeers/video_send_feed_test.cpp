// Send feeds without a wire: channels start once, users move between channels and are told
// the feed's state, and frame rates reach each channel's control clamped to what it can time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <linux/videodev2.h>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiMediaReliablePacketSender.h"
#include "ApplicationLayer/Media/zumiVideoSendFeed.h"
#include "MediaService/Inputs/zumiCameraControl.h"
#include "MediaService/Inputs/zumiCameraControlFactory.h"
#include "TestPatternCameras.h"
#include "support/FakeCameraControls.h"
#include "support/LogCapture.h"

namespace {

// A sender that records what the feed asks of it.
class RecordingSend : public ZumiVideoSend {
public:
    void OnSample(ZumiVideoSample&) override { ++samples; }
    void AddRecipient(const UID& u) override { recipients.insert(u); }
    void RemoveRecipient(const UID& u) override { recipients.erase(u); }
    bool HasRecipient(const UID& u) override { return recipients.count(u) != 0; }
    int RecipientCount() override { return int(recipients.size()); }
    ZumiUIDSet GetRecipients() override { return recipients; }
    // Keeps the number of targets and the muted flag of each announcement, not who was told. The
    // tests read the length of `states` as the number of announcements and `second` as the muted
    // flag.
    void SendVideoFeedStatePacketImpl(const ZumiUIDSet& targets, bool muted) override {
        states.push_back({targets.size(), muted});
    }
    // A count rather than a flag, so that tearing a sender down twice shows as 2.
    void OnUninitialize() override { ++uninitialized; }
    ZumiUIDSet recipients;
    std::vector<std::pair<size_t, bool>> states;
    int samples = 0, uninitialized = 0;
};

// Channels 1 to 3 each get a recorder of their own, also kept in `sends`, so a test acts on the
// feed and reads the effect on the sender. The feed is not started here; a test that needs started
// channels calls Start itself.
class SendFeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int c : {1, 2, 3}) {
            sends[c] = std::make_shared<RecordingSend>();
            feed.AddChannel(c, sends[c]);
        }
    }
    // Members are destroyed in reverse order, so the feed goes while the camera rig it was built
    // under still exists. Keep the rig declared first.
    testcams::CameraRig rig;
    ZumiCameraSendFeed feed{1};
    std::map<int, std::shared_ptr<RecordingSend>> sends;
    UID alice = UID("alice", "zumi.com");
};

// The rows build on one another: each is applied to the rates the rows before it left, so a row
// moved or removed changes what the later ones must expect. Channel -1 sets all three channels and
// the default. Channel 0 is none of the three, and its row changes the default alone.
TEST_F(SendFeedTest, FrameRatesReachTheChannelsControlsClampedToWhatTheyCanTime) {
    struct Case {
        int channel;
        double fps;
        std::vector<int64_t> intervals;  // channels 1, 2, 3 afterwards (0: no control yet)
        // The expected queue lengths fit two seconds of frames with a floor of ten: 30 fps gives
        // 60 and 15 fps gives 30, while 4 fps would give 8 and is raised to 10.
        std::vector<uint32_t> queued;
        double defaultFPS;
    };
    // NaN compares false with every number, so a clamp made of plain comparisons can let it
    // through. Its row expects the default to land on the lowest rate, 1.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Intervals are whole milliseconds, rounded down: 1000 / 30 gives 33, 1000 / 15 gives 66 and
    // 1000 / 4 gives 250. Rates of 0 and -5 both end at 1000 ms, which is 1 fps, and 500 ends at
    // 16 ms, which is the interval of 60 fps.
    const std::vector<Case> cases = {
        {-1, 30, {33, 33, 33}, {60, 60, 60}, 30},
        {3, 4, {33, 33, 250}, {60, 60, 10}, 30},
        {3, 0, {33, 33, 1000}, {60, 60, 10}, 30},
        {2, -5, {33, 1000, 1000}, {60, 10, 10}, 30},
        {1, 500, {16, 1000, 1000}, {120, 10, 10}, 30},
        {0, nan, {16, 1000, 1000}, {120, 10, 10}, 1},
        {-1, 15, {66, 66, 66}, {30, 30, 30}, 15},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        feed.SetTargetFPS(c.channel, c.fps);
        for (int ch = 1; ch <= 3; ++ch) {
            auto control = feed.FPSControl(ch);
            // Fatal on purpose, since the next lines dereference the control. The row index in the
            // output tells which step of the sequence failed.
            ASSERT_TRUE(control) << i;
            EXPECT_EQ(control->FrameIntervalMs(), c.intervals[ch - 1]) << "case " << i << " channel " << ch;
            EXPECT_EQ(control->MaxQueuedFrames(), c.queued[ch - 1]) << "case " << i << " channel " << ch;
        }
        EXPECT_EQ(feed.DefaultTargetFPS(), c.defaultFPS) << i;
    }
    // Channel 3 had its rate set four times by now, twice by its own rows and twice through -1.
    // One filter in its pipe shows that a later rate changes the existing control instead of
    // adding another.
    for (int ch = 1; ch <= 3; ++ch)
        EXPECT_EQ(feed.Channel(ch)->sendPipe->filters.size(), 1u) << "a control joins its pipe once";
}

// Both calls are doubled to show that they are idempotent. A second Stop that ran the teardown
// again would bring `uninitialized` to 2.
TEST_F(SendFeedTest, StartInitialisesEachChannelOnceAndStopUndoesIt) {
    feed.Start();
    feed.Start();
    for (int c : {1, 2, 3}) EXPECT_EQ(feed.Channel(c)->initialized, 1);
    feed.Stop();
    feed.Stop();
    for (int c : {1, 2, 3}) {
        EXPECT_EQ(feed.Channel(c)->initialized, 0);
        EXPECT_EQ(sends[c]->uninitialized, 1) << c;
    }
}

// A move is a removal from the old channel, an addition to the new one and a state announcement
// there. Moving alice from 1 to 2 therefore leaves channel 1 without her and gives channel 2 its
// first entry in `states`.
TEST_F(SendFeedTest, AUserIsOnOneChannelAndLearnsTheFeedsStateWhenMoved) {
    feed.MoveRecipientToChannel(alice, 1);
    EXPECT_TRUE(sends[1]->HasRecipient(alice));
    ASSERT_EQ(sends[1]->states.size(), 1u);
    feed.MoveRecipientToChannel(alice, 1);
    EXPECT_EQ(sends[1]->states.size(), 1u) << "already there: nothing sent";
    feed.MoveRecipientToChannel(alice, 2);
    EXPECT_FALSE(sends[1]->HasRecipient(alice));
    EXPECT_TRUE(sends[2]->HasRecipient(alice));
    EXPECT_EQ(sends[2]->states.size(), 1u);
    feed.MoveRecipientToChannel(UID(), 3);
    EXPECT_EQ(sends[3]->RecipientCount(), 0) << "a null user is ignored";

    // Channel 2 already holds one entry from alice's arrival. The first call adds the second entry
    // and the repeated call adds none, hence 2 and not 3.
    feed.SetMuted(true);
    feed.SetMuted(true);
    // Must stop the test on failure, because back() on an empty vector is undefined.
    ASSERT_EQ(sends[2]->states.size(), 2u) << "muting a muted feed says nothing";
    EXPECT_TRUE(sends[2]->states.back().second);
    // The caller names no channel, so the feed has to find the user itself; all three channels are
    // checked afterwards.
    feed.RemoveRecipient(alice);
    for (int c : {1, 2, 3}) EXPECT_FALSE(sends[c]->HasRecipient(alice));
}

// Packs and joins are written to one shared list, because two separate records could not show
// which came first.
TEST_F(SendFeedTest, AUsersFirstMoveIntoACameraFeedTellsTheCapabilitiesFirst) {
    std::vector<std::string> events;
    // The first function stands in for the wire and logs the pack's first byte, which is expected
    // to be the feed number, with the user it goes to. The other two return fixed values, so the
    // run does not depend on the machine.
    ZumiMediaReliablePacketSender::Seams seams{[&](const UID& u, const std::shared_ptr<PackBuffer>& pack) {
                                                   const auto bytes = *pack->ToBytes();
                                                   events.push_back("caps feed " + std::to_string(bytes[0]) + " to " +
                                                                    u.ToString());
                                                   return 0;
                                               },
                                               [] { return uint32_t(1000); }, [] { return UID("self", "zumi.com"); }};
    auto reliable = std::make_shared<ZumiMediaReliablePacketSender>(seams, false);
    // The counter starts at 65535 so that the next number wraps past 16 bits to 0, which is
    // skipped, and the pack becomes number 1. The task runner calls the task in place; a deferred
    // one could log the pack after the join and spoil the order under test.
    ZumiCameraSendFeed::SetCapabilitiesRoute(
        {reliable, std::make_shared<std::atomic<uint32_t>>(65535), [](std::function<void()> task) { task(); }});
    // Logs the join and then hands it to the base class, so that HasRecipient still answers
    // correctly when the feed looks for the user's present channel.
    class OrderedSend : public RecordingSend {
    public:
        explicit OrderedSend(std::vector<std::string>& e) : events(e) {}
        void AddRecipient(const UID& u) override {
            events.push_back("add " + u.ToString());
            RecordingSend::AddRecipient(u);
        }
        // A reference to the test's list, which is declared before the feed and so outlives the
        // senders in it.
        std::vector<std::string>& events;
    };
    ZumiCameraSendFeed camera{2};
    camera.AddChannel(1, std::make_shared<OrderedSend>(events));
    camera.AddChannel(2, std::make_shared<OrderedSend>(events));
    camera.MoveRecipientToChannel(alice, 1);
    camera.MoveRecipientToChannel(alice, 2);
    // The first move yields the pack and a join, the second a join alone: three entries, with the
    // pack in front.
    const std::vector<std::string> want = {"caps feed 2 to " + alice.ToString(), "add " + alice.ToString(),
                                           "add " + alice.ToString()};
    EXPECT_EQ(events, want) << "told once, before joining; not again on a move between channels";
    EXPECT_TRUE(reliable->IsPending(1)) << "numbered from the counter, skipping 0, and kept until acknowledged";
    // The route is static and its send function refers to the local `events`, so it is cleared
    // before that list goes out of scope.
    ZumiCameraSendFeed::SetCapabilitiesRoute({});
}

// Capability packs go to clients of ours only: another client (a browser's conference library
// with a resource of its own making) never acknowledges one, and a pack kept for it would be
// resent until the sender gave up.
TEST(CameraCapabilities, OnlyClientsOfOursAreSentThePackAndKeptUntilTheyAcknowledge) {
    struct Case {
        const char* resource;
        bool sent;
    };
    // The rows mark the edges of the rule. Text after the prefix need not be a long code, as the
    // desktop row shows; an empty resource counts as ours; the bare prefix with nothing behind it
    // does not.
    const std::vector<Case> cases = {
        {"zumi-AAAABcADAgAEAAcAHAABACIEI/oA", true},
        {"zumi-desktop", true},
        {"zumimeet-AAAABcADAgAEAAcAHAABACIEI/oA", true},
        {"", true},
        {"djPAG-HnpFYX", false},
        {"zumi-", false},
    };
    for (const Case& c : cases) {
        // Adds the resource to every failure message inside this pass of the loop.
        SCOPED_TRACE(std::string("resource '") + c.resource + "'");
        int sends = 0;
        // The comma counts the call and then returns 0, the same result the other test's send
        // function gives.
        ZumiMediaReliablePacketSender::Seams seams{[&](const UID&, const std::shared_ptr<PackBuffer>&) { return ++sends, 0; },
                                                   [] { return uint32_t(1000); }, [] { return UID("self", "zumi.com"); }};
        auto reliable = std::make_shared<ZumiMediaReliablePacketSender>(seams, false);
        ZumiCameraSendFeed::SetCapabilitiesRoute(
            {reliable, std::make_shared<std::atomic<uint32_t>>(0), [](std::function<void()> task) { task(); }});
        ZumiCameraSendFeed camera{0};
        // Called directly, without a channel or a move, so that the choice by resource is tested
        // by itself.
        camera.SendVideoCapabilities(UID("lib", "localhost", c.resource));
        // Both numbers are needed: the first shows whether the pack went out, the second whether
        // it is held for resending. Nothing acknowledges it here, so a pack that was sent must
        // still be pending.
        EXPECT_EQ(sends, c.sent ? 1 : 0);
        EXPECT_EQ(reliable->PendingCount(), c.sent ? 1u : 0u);
        // Cleared in every pass, since the send function refers to `sends`, which ends with the
        // pass.
        ZumiCameraSendFeed::SetCapabilitiesRoute({});
    }
}

// A filter that drops every sample while `drop` is set, and counts what it is asked.
class GateFilter : public ZumiVideoFilter {
public:
    // Counts the attempt even when it is set to fail; the value after the comma is the result.
    bool Initialize() override { return ++initialized, ok; }
    void Uninitialize() override { ++uninitialized; }
    void OnStart() override { ++started; }
    void OnStop() override { ++stopped; }
    // A nonzero result drops the sample. Counting comes before the answer, so dropped samples are
    // in `seen` too: the dropping case expects 2 seen and 0 sent.
    int Process(ZumiVideoSample*&) override { return ++seen, drop ? 1 : 0; }
    bool ok = true, drop = false;
    int initialized = 0, uninitialized = 0, started = 0, stopped = 0, seen = 0;
};

}  // namespace

// Each case builds a new source, pipe and sender and delivers two samples, the first of which may
// also have to start the pipe. The expected counts show the order inside the pipe: stamp, then
// filters, then the check for a recipient.
TEST(SendPipe, ASampleReachesTheSenderOnlyPastTheFiltersAndWithARecipient) {
    struct Case {
        const char* name;
        bool filterOk, drop, recipient, sourceStarts;
        // Serves twice: as the expected result of Initialize and as the expected running state
        // after the first sample.
        bool initialized;
        int samples;     // what the sender got of two samples
        int filterSeen;  // what the filter saw of them
    };
    // Without a recipient the filter still sees both samples, so filters run whether or not
    // anybody receives. When a filter fails to initialise, nothing passes at all, even with a
    // recipient present.
    const std::vector<Case> cases = {
        {"a recipient, the source never said it started", true, false, true, false, true, 2, 2},
        {"a recipient, the source started", true, false, true, true, true, 2, 2},
        {"the filter drops", true, true, true, false, true, 0, 2},
        {"no recipient", true, false, false, false, true, 0, 2},
        {"a filter fails to initialise", false, false, true, false, false, 0, 0},
    };
    const UID peer("peer", "zumi.com");
    for (const Case& c : cases) {
        auto source = std::make_shared<ZumiMediaSourceImpl<ZumiVideoSample>>();
        auto sender = std::make_shared<RecordingSend>();
        auto filter = std::make_shared<GateFilter>();
        filter->ok = c.filterOk;
        filter->drop = c.drop;
        auto pipe = std::make_shared<ZumiVideoSendPipe>(sender);
        pipe->AddFilter(filter);
        pipe->SetSource(source);
        EXPECT_EQ(pipe->Initialize() != 0, c.initialized) << c.name;
        if (c.recipient) sender->AddRecipient(peer);
        // Sent in one case only. In the others the first sample has to do the starting, and the
        // filter must count a single start either way.
        if (c.sourceStarts) source->NotifyStart();
        ZumiVideoSample sample;
        source->DeliverSample(sample);
        EXPECT_EQ(pipe->running, c.initialized) << c.name << ": the first sample starts an initialised pipe";
        EXPECT_EQ(filter->started, c.initialized ? 1 : 0) << c.name << ": started once";
        source->DeliverSample(sample);
        EXPECT_EQ(sender->samples, c.samples) << c.name;
        EXPECT_EQ(filter->seen, c.filterSeen) << c.name;
        // Holds for the pipe that failed to initialise as well, so the stamp does not depend on
        // the pipe running.
        EXPECT_NE(sample.Timestamp, 0u) << c.name << ": stamped before anything else";
        // A stop, whatever the state, stops filters and sender and clears the start.
        source->NotifyStop();
        EXPECT_FALSE(pipe->running) << c.name;
        // Expected in the failed case too, where `started` is 0: a filter can get OnStop without
        // an OnStart before it and has to cope with that.
        EXPECT_EQ(filter->stopped, 1) << c.name;
        // Detaching is explicit, and the source must then have no sink left from this pipe.
        pipe->SetSource(nullptr);
        EXPECT_FALSE(source->HasSinks()) << c.name;
    }
}

TEST(SendPipe, ANewChannelIsNumberedAboveTheHighestAndAZumiChannelHasNoSender) {
    testcams::CameraRig rig;
    ZumiCameraSendFeed feed{0};
    feed.AddChannel(0, std::make_shared<RecordingSend>());
    feed.AddChannel(2, std::make_shared<RecordingSend>());
    struct Factory : ZumiVideoSenderFactory {
        std::shared_ptr<ZumiVideoSender> Create() override { return std::make_shared<RecordingSend>(); }
    };
    // Channels 0 and 2 exist, so the new number is 2 + 1 = 3. The gap at 1 is not filled.
    EXPECT_EQ(feed.CreateChannel(2, std::make_shared<Factory>(), "webrtc_p2p"), 3);
    feed.Start();
    // A null factory is allowed for this name and gives a channel without a sender. It is made
    // after Start on purpose, to see whether a late channel is initialised at once.
    const int zumi = feed.CreateChannel(1, nullptr, "zumi");
    EXPECT_EQ(zumi, 4);
    auto channel = feed.Channel(zumi);
    ASSERT_TRUE(channel);
    EXPECT_FALSE(channel->sender) << "the pack transport's channel carries no sender";
    EXPECT_EQ(channel->initialized, 1) << "a channel added to a started feed starts with it";
    // No rate was set in this test, so the control must come from the feed's own default.
    EXPECT_TRUE(feed.FPSControl(zumi)) << "the feed's rate reaches the new channel";
    // Channels put in through AddChannel were given no name and do not turn up in the search; an
    // unknown name gives an empty list.
    EXPECT_EQ(feed.ChannelsNamed("webrtc_p2p"), std::vector<int>{3});
    EXPECT_TRUE(feed.ChannelsNamed("jitsi_broadcast").empty());
    feed.Stop();
}

namespace {

// A camera that another program holds for its first `busyStarts` opens, then opens.
class BusyCamera : public ZumiCameraInput {
public:
    // The countdown belongs to the object, and each failed Initialize uses up one. With 2, the
    // first two opens report ErrorInUse and the third succeeds, provided the service keeps the
    // same input across its restarts.
    explicit BusyCamera(int busyStarts) : busy_(busyStarts) {}
    Error Initialize() override {
        if (busy_ > 0) {
            --busy_;
            return ErrorInUse;
        }
        return ErrorNone;
    }
    void Uninitialize() override {}
    void OpenCameraSettingsDialog() override {}
    float GetMeasuredFPS() override { return 0; }

protected:
    // Starts without producing frames, so tests with this camera can check the running state and
    // the start count but cannot wait for pictures.
    Error StartImpl() override { return ErrorNone; }
    void StopImpl() override {}

private:
    int busy_;
};

}  // namespace

TEST(VideoDevices, AFailedCameraIsOpenedAgainOnASettingsChangeThatChangesNothingAndAWorkingOneIsLeftAlone) {
    testcams::CameraRig rig;
    auto devices = ZumiVideoDeviceService::Instance();
    ASSERT_TRUE(devices);
    devices->SetBackend(
        [](const std::string& id) -> std::shared_ptr<ZumiCameraInput> {
            return std::make_shared<BusyCamera>(id == "cam-busy" ? 2 : 0);
        },
        [] {
            return std::map<std::string, CameraInfo_t>{{"cam-busy", {"Busy camera", "cam-busy"}},
                                                       {"cam-free", {"Free camera", "cam-free"}}};
        });
    testcams::FrameCounter busySink, freeSink;
    // Adding the first sink starts the camera. For the busy one this is start 1 of the three
    // followed here: it fails, the change to 24 fps fails as start 2, and the repeated 24 opens it
    // as start 3.
    devices->AddSink("cam-busy", &busySink);
    devices->AddSink("cam-free", &freeSink);
    ASSERT_FALSE(devices->IsDeviceRunning("cam-busy")) << "held by another program";
    ASSERT_TRUE(devices->IsDeviceRunning("cam-free"));

    // A real change rebuilds both; the busy camera is still held.
    devices->SetFPS("cam-busy", 24);
    devices->SetFPS("cam-free", 24);
    EXPECT_EQ(devices->Starts("cam-busy"), 2);
    EXPECT_EQ(devices->Starts("cam-free"), 2);
    EXPECT_FALSE(devices->IsDeviceRunning("cam-busy"));

    // The same rate again: the working camera is not rebuilt for nothing...
    devices->SetFPS("cam-free", 24);
    EXPECT_EQ(devices->Starts("cam-free"), 2);
    EXPECT_TRUE(devices->IsDeviceRunning("cam-free"));
    // ...but the failed one is tried again, and now opens.
    devices->SetFPS("cam-busy", 24);
    EXPECT_EQ(devices->Starts("cam-busy"), 3);
    EXPECT_TRUE(devices->IsDeviceRunning("cam-busy"));
    ASSERT_TRUE(devices->GetCameraInput("cam-busy"));
    // The earlier ErrorInUse must not linger once the camera has opened.
    EXPECT_EQ(devices->GetCameraInput("cam-busy")->GetLastError(), ZumiMediaInput::ErrorNone);
    // Open, it is left alone like the other.
    devices->SetFPS("cam-busy", 24);
    EXPECT_EQ(devices->Starts("cam-busy"), 3);

    // The service was given plain pointers to these local sinks, so they are taken out before they
    // are destroyed.
    devices->RemoveSink("cam-busy", &busySink);
    devices->RemoveSink("cam-free", &freeSink);
}

TEST(VideoDevices, ARunningCameraRestartsOnlyWhenForcedAndASlowListingCostsThreeSecondsAtMost) {
    zumi_test::LogCapture log;
    testcams::CameraRig rig;
    testcams::InstallPatternCameras({{"cam-w", "white"}});
    auto devices = ZumiVideoDeviceService::Instance();
    testcams::FrameCounter frames;
    devices->AddSink("cam-w", &frames);
    ASSERT_TRUE(devices->IsDeviceRunning("cam-w"));
    EXPECT_EQ(devices->Starts("cam-w"), 1);
    devices->AttemptRestartDevice("cam-w", false);
    EXPECT_EQ(devices->Starts("cam-w"), 1) << "a running camera is left alone";
    devices->AttemptRestartDevice("cam-w", true);
    EXPECT_EQ(devices->Starts("cam-w"), 2);
    // Read after the restart, so that frames counted earlier cannot satisfy the wait; four new
    // ones are needed.
    const int before = frames.frames;
    EXPECT_TRUE(testcams::WaitFor([&] { return frames.frames > before + 3; })) << "frames again after the restart";
    devices->AttemptRestartDevice("cam-x", true);
    EXPECT_EQ(devices->Starts("cam-x"), 0) << "a device without an input is not made by a restart";

    devices->VideoDeviceSettingsOpen("cam-w");
    EXPECT_EQ(log.Count("VideoDeviceSettingsOpen"), 1u);
    devices->RemoveSink("cam-w", &frames);
    EXPECT_FALSE(devices->IsDeviceRunning("cam-w"));

    // Holds the listing back until the test lets it go. The future is shared because the function
    // that captures it must be copyable to fit in a std::function, which a plain std::future would
    // prevent.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    devices->SetBackend(nullptr, [released] {
        released.wait();
        return std::map<std::string, CameraInfo_t>{{"late", {"Late camera", "late"}}};
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(devices->Cameras().empty());
    // The bound is looser than three seconds to allow for a loaded machine. The log line checked
    // next shows that the time limit, and not a quick empty answer, ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(log.Count("CamerasWin() took longer than 3 seconds"), 1u);
    // Released after the checks, so the listing could not have finished before Cameras() gave up
    // on it.
    release->set_value();
}

// A steerable camera that is busy at its first start, then works; and a working one that is
// unplugged (its control goes) and comes back. Each has its control again once it captures,
// announced to the feeds; a camera that stays failed gets none.
TEST(VideoDevices, ACameraThatOpensOnARestartGetsItsControlAgain) {
    testcams::CameraRig rig;
    auto devices = ZumiVideoDeviceService::Instance();
    ASSERT_TRUE(devices);
    devices->SetBackend(
        [](const std::string& id) -> std::shared_ptr<ZumiCameraInput> {
            // The stuck camera's 100 is far above the three starts it can get here, one each from
            // the sink, the restart and the rate change, so it stays held throughout.
            return std::make_shared<BusyCamera>(id == "cam-busy" ? 1 : id == "cam-stuck" ? 100 : 0);
        },
        [] { return std::map<std::string, CameraInfo_t>{}; });
    std::map<uint32_t, zumi_test::FakeControl> controls{{V4L2_CID_PAN_ABSOLUTE, {{-100, 100, 1, 0}, 0}},
                                                        {V4L2_CID_TILT_ABSOLUTE, {{-100, 100, 1, 0}, 0}}};
    std::vector<std::pair<uint32_t, int32_t>> sets;
    // Only the opening of the device is faked; CreateCameraControl itself still runs. The
    // functions refer to the local `controls` and `sets`, so the maker has to be reset before the
    // test returns.
    ZumiVideoDeviceService::SetCameraControlMaker([&](const std::string& device) {
        return CreateCameraControl(device, [&](const std::string&) -> std::unique_ptr<zplat::v4l2::ControlDevice> {
            return std::make_unique<zumi_test::FakeControlDevice>(controls, sets);
        });
    });
    std::mutex lock;
    std::vector<std::string> announced;
    EventConnection listening = ZumiVideoDeviceService::CameraControlCreated().Connect([&](std::string device) {
        std::lock_guard<std::mutex> g(lock);
        announced.push_back(device);
        return true;
    });
    // Takes the same lock as the listener, so the count stays correct if an announcement arrives
    // on another thread.
    auto announcedFor = [&](const std::string& device) {
        std::lock_guard<std::mutex> g(lock);
        return std::count(announced.begin(), announced.end(), device);
    };

    testcams::FrameCounter busySink, goneSink, stuckSink;
    devices->AddSink("cam-busy", &busySink);
    devices->AddSink("cam-gone", &goneSink);
    devices->AddSink("cam-stuck", &stuckSink);
    ASSERT_FALSE(devices->IsDeviceRunning("cam-busy"));
    ASSERT_TRUE(devices->IsDeviceRunning("cam-gone"));
    EXPECT_FALSE(devices->GetCameraControl("cam-busy")) << "a camera that does not capture has no control";
    ASSERT_TRUE(devices->GetCameraControl("cam-gone")) << "control: the working camera's, made at its start";
    EXPECT_EQ(announcedFor("cam-gone"), 1);

    // The busy camera is free now: the restart opens it, and its control comes with it.
    devices->AttemptRestartDevice("cam-busy", false);
    // The restart was not forced and still went through, because the camera was not running.
    ASSERT_TRUE(devices->IsDeviceRunning("cam-busy"));
    EXPECT_TRUE(devices->GetCameraControl("cam-busy"));
    EXPECT_EQ(announcedFor("cam-busy"), 1);

    // Unplugged, the camera's control goes; plugged in again, the restart makes it anew.
    devices->ForgetCameraControl("CAM-GONE");
    // The control was made for the lower-case name and forgotten by the upper-case one, so the
    // match ignores case.
    EXPECT_FALSE(devices->GetCameraControl("cam-gone"));
    // Forced, because forgetting the control does not stop the camera, and a running camera is
    // left alone otherwise. The second announcement is added to the one from its first start.
    devices->AttemptRestartDevice("cam-gone", true);
    ASSERT_TRUE(devices->IsDeviceRunning("cam-gone"));
    EXPECT_TRUE(devices->GetCameraControl("cam-gone"));
    EXPECT_EQ(announcedFor("cam-gone"), 2);

    // Control case: a camera still held elsewhere stays without one, through a restart and a
    // settings change alike.
    devices->AttemptRestartDevice("cam-stuck", false);
    devices->SetFPS("cam-stuck", 24);
    EXPECT_FALSE(devices->IsDeviceRunning("cam-stuck"));
    EXPECT_FALSE(devices->GetCameraControl("cam-stuck"));
    EXPECT_EQ(announcedFor("cam-stuck"), 0);

    // The listener refers to `lock` and `announced`, so it is disconnected while both still exist.
    listening.Disconnect();
    ZumiVideoDeviceService::SetCameraControlMaker(nullptr);
    devices->RemoveSink("cam-busy", &busySink);
    devices->RemoveSink("cam-gone", &goneSink);
    devices->RemoveSink("cam-stuck", &stuckSink);
}

// A steerable camera shared by two consumers keeps its control while one of them remains; the
// last one leaving closes the camera and its control with it, so a peer's camera command finds
// nothing to move; a new consumer opens both again.
TEST(VideoDevices, TheLastConsumerLeavingTakesTheCamerasControlWithIt) {
    testcams::CameraRig rig;
    auto devices = ZumiVideoDeviceService::Instance();
    ASSERT_TRUE(devices);
    devices->SetBackend([](const std::string&) -> std::shared_ptr<ZumiCameraInput> { return std::make_shared<BusyCamera>(0); },
                        [] { return std::map<std::string, CameraInfo_t>{}; });
    std::map<uint32_t, zumi_test::FakeControl> controls{{V4L2_CID_PAN_ABSOLUTE, {{-100, 100, 1, 0}, 0}}};
    std::vector<std::pair<uint32_t, int32_t>> sets;
    ZumiVideoDeviceService::SetCameraControlMaker([&](const std::string& device) {
        return CreateCameraControl(device, [&](const std::string&) -> std::unique_ptr<zplat::v4l2::ControlDevice> {
            return std::make_unique<zumi_test::FakeControlDevice>(controls, sets);
        });
    });
    testcams::FrameCounter window, sender;
    devices->AddSink("cam-ptz", &window);
    devices->AddSink("cam-ptz", &sender);
    ASSERT_TRUE(devices->IsDeviceRunning("cam-ptz"));
    ASSERT_TRUE(devices->GetCameraControl("cam-ptz"));
    // The second sink joined a camera that was already running, so there is still one start.
    EXPECT_EQ(devices->Starts("cam-ptz"), 1);

    devices->RemoveSink("cam-ptz", &sender);
    EXPECT_TRUE(devices->IsDeviceRunning("cam-ptz"));
    EXPECT_TRUE(devices->GetCameraControl("cam-ptz")) << "a consumer remains";

    // A weak pointer, because a shared one would itself keep the control alive and `expired()`
    // could not show that the service let go of it.
    std::weak_ptr<ZumiCameraControl> old = devices->GetCameraControl("cam-ptz");
    devices->RemoveSink("cam-ptz", &window);
    EXPECT_FALSE(devices->IsDeviceRunning("cam-ptz"));
    EXPECT_FALSE(devices->GetCameraControl("cam-ptz")) << "a stopped camera is steered by nobody";
    EXPECT_TRUE(old.expired()) << "the control is closed, not only forgotten";

    devices->AddSink("cam-ptz", &window);
    ASSERT_TRUE(devices->IsDeviceRunning("cam-ptz"));
    EXPECT_TRUE(devices->GetCameraControl("cam-ptz"));

    // Future controls stop being made by this function here. The one still in place goes with the
    // sink on the next line, while the local `controls` and `sets` it was made from still exist.
    ZumiVideoDeviceService::SetCameraControlMaker(nullptr);
    devices->RemoveSink("cam-ptz", &window);
}

// The hosting page switching the local video off leaves no camera to offer; switched on again,
// the cameras are listed as before.
TEST(VideoDevices, NoCameraIsListedWhileTheLocalVideoIsSwitchedOff) {
    testcams::CameraRig rig;
    auto devices = ZumiVideoDeviceService::Instance();
    ASSERT_TRUE(devices);
    // Atomic because the listing may run on another thread than the test's.
    std::atomic<int> listings{0};
    devices->SetBackend([](const std::string&) -> std::shared_ptr<ZumiCameraInput> { return nullptr; },
                        [&listings] {
                            ++listings;
                            return std::map<std::string, CameraInfo_t>{{"cam-a", {"Camera A", "cam-a"}}};
                        });
    // One settings object shared by the whole process, taken by reference so that the switch
    // reaches the service. It has to be set back, or later tests would find no camera.
    auto& settings = ZumiRuntimeSettings::Instance();
    ASSERT_EQ(devices->Cameras().size(), 1u) << "control: with the local video on";
    settings.localVideoOff = true;
    EXPECT_TRUE(devices->Cameras().empty());
    // The one listing counted is from the control call above; the switch is looked at before the
    // backend is asked.
    EXPECT_EQ(listings.load(), 1) << "the machine's cameras are not even asked";
    settings.localVideoOff = false;
    EXPECT_EQ(devices->Cameras().size(), 1u);
}
