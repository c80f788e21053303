// Pan, tilt and zoom of the local camera feeds: a feed's camera with a table of PTZ controls
// in place of a driver, the mounting switches' signs, the setting that keeps other users off,
// and the peers' camera commands reaching the control through the video processors' target.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiVideoDeviceService.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiMediaReliablePacketSender.h"
#include "ApplicationLayer/Media/zumiVideoNetProcessor.h"
#include "ApplicationLayer/Media/zumiVideoSendFeed.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "MediaService/zumiVideoSample.h"
#include "MediaService/Inputs/zumiCameraControl.h"
#include "Platform/V4L2CameraControl.h"
#include "TestPatternCameras.h"
#include "support/FakeCameraControls.h"
#include "support/RecordingVideoWindows.h"
#include "support/WaitUntil.h"

namespace {

using zumi_test::FakeControl;
using zumi_test::FakeControlDevice;

// The table seen from the control's own thread: every read and write under the rig's lock,
// each write announced to the waiting test.
class LockedControlDevice final : public zplat::v4l2::ControlDevice {
public:
    LockedControlDevice(std::unique_ptr<zplat::v4l2::ControlDevice> inner, std::mutex& lock,
                        std::condition_variable& changed)
        : inner_(std::move(inner)), lock_(lock), changed_(changed) {}
    std::optional<zplat::v4l2::ControlRange> Query(uint32_t id) override {
        std::lock_guard g(lock_);
        return inner_->Query(id);
    }
    std::optional<int32_t> Get(uint32_t id) override {
        std::lock_guard g(lock_);
        return inner_->Get(id);
    }
    bool Set(uint32_t id, int32_t value) override {
        bool ok;
        {
            std::lock_guard g(lock_);
            ok = inner_->Set(id, value);
        }
        changed_.notify_all();
        return ok;
    }

private:
    std::unique_ptr<zplat::v4l2::ControlDevice> inner_;
    std::mutex& lock_;
    std::condition_variable& changed_;
};

struct FeedPtzRig {
    testcams::CameraRig cameras;
    testcams::FrameCounter consumer;
    std::map<uint32_t, FakeControl> controls{{V4L2_CID_PAN_ABSOLUTE, {{-100, 100, 1, 0}, 0}},
                                             {V4L2_CID_TILT_ABSOLUTE, {{-100, 100, 1, 0}, 0}},
                                             {V4L2_CID_PAN_SPEED, {{-10, 10, 1, 0}, 0}},
                                             {V4L2_CID_ZOOM_ABSOLUTE, {{0, 100, 1, 0}, 0}},
                                             {V4L2_CID_ZOOM_CONTINUOUS, {{-10, 10, 1, 0}, 0}}};
    std::vector<std::pair<uint32_t, int32_t>> sets;
    std::mutex lock;
    std::condition_variable changed;

    explicit FeedPtzRig(bool attach = true) {
        testcams::InstallPatternCameras({{"cam-ptz", "white"}, {"cam-plain", "black"}});
        testcams::CameraRig::Configure(0, "cam-ptz");
        testcams::CameraRig::Configure(1, "cam-plain");
        InstallOpener();
        if (attach) Attach();
    }
    // Only cam-ptz has the controls; the opener is asked by device.
    void InstallOpener() {
        Feeds()->SetCameraControlOpener([this](const std::string& device) -> std::unique_ptr<zplat::v4l2::ControlDevice> {
            if (device != "cam-ptz") return nullptr;
            return std::make_unique<LockedControlDevice>(std::make_unique<FakeControlDevice>(controls, sets), lock,
                                                         changed);
        });
    }
    void Attach() {
        Feeds()->AddSink(0, &consumer);
        Feeds()->AddSink(1, &consumer);
    }
    ~FeedPtzRig() {
        Feeds()->SetCameraControlOpener(nullptr);  // the controls stop before the table goes
        Feeds()->RemoveSink(0, &consumer);
        Feeds()->RemoveSink(1, &consumer);
        Mounting(false, false);
    }
    static std::shared_ptr<ZumiVideoFeedService> Feeds() { return ZumiVideoFeedService::Instance(); }
    static void Mounting(bool inverted, bool flipped) {
        ZumiRuntimeSettings::Instance().ptzInverted = inverted;
        ZumiRuntimeSettings::Instance().flipCamera = flipped;
    }
    int32_t At(uint32_t id) {
        std::lock_guard g(lock);
        return controls.at(id).value;
    }
    // The control moves the camera on its own thread: waits, bounded, until `ok` holds.
    bool WaitFor(const std::function<bool()>& ok) {
        std::unique_lock g(lock);
        return changed.wait_for(g, std::chrono::seconds(20), ok);
    }
    bool WaitAt(uint32_t id, int32_t value) {
        return WaitFor([&] { return controls.at(id).value == value; });
    }
    size_t Sets() {
        std::lock_guard g(lock);
        return sets.size();
    }
    // Every axis back to 0 through the control, so that its estimate agrees with the table.
    // Waits until each of the home writes has landed, so that none arrives later.
    void Home() {
        const size_t before = Sets();
        Feeds()->ResetCameraPosition(0);
        EXPECT_TRUE(WaitFor([&] {
            int landed = 0;
            for (size_t i = before; i < sets.size(); ++i)
                for (const uint32_t id : {V4L2_CID_PAN_ABSOLUTE, V4L2_CID_TILT_ABSOLUTE, V4L2_CID_ZOOM_ABSOLUTE})
                    if (sets[i] == std::pair{id, 0}) landed |= 1 << (id & 0xf);
            return landed == (1 << (V4L2_CID_PAN_ABSOLUTE & 0xf) | 1 << (V4L2_CID_TILT_ABSOLUTE & 0xf) |
                              1 << (V4L2_CID_ZOOM_ABSOLUTE & 0xf)) &&
                   controls.at(V4L2_CID_PAN_ABSOLUTE).value == 0 && controls.at(V4L2_CID_TILT_ABSOLUTE).value == 0 &&
                   controls.at(V4L2_CID_ZOOM_ABSOLUTE).value == 0;
        }));
    }
};

TEST(VideoFeedPTZ, OnlyAFeedWhoseCameraHasControlsOffersPTZAndTheSettingKeepsOthersOff) {
    FeedPtzRig rig;
    auto feeds = FeedPtzRig::Feeds();
    EXPECT_TRUE(feeds->GetCameraControl(0));
    EXPECT_FALSE(feeds->GetCameraControl(1));
    EXPECT_FALSE(feeds->GetCameraControl(7)) << "no such feed";
    struct Case {
        bool disabled, local, feed0, feed1;
    };
    for (const Case c : {Case{false, true, true, false}, Case{false, false, true, false},
                         Case{true, true, true, false}, Case{true, false, false, false}}) {
        {
            ZumiConfig& config = ZumiConfig::Instance();
            std::lock_guard g(config.lock);
            config.PTZDisableRemoteControl = c.disabled;
        }
        EXPECT_EQ(feeds->IsPTZAvailable(0, c.local), c.feed0) << c.disabled << c.local;
        EXPECT_EQ(feeds->IsPTZAvailable(1, c.local), c.feed1) << c.disabled << c.local;
    }
    ZumiConfig& config = ZumiConfig::Instance();
    std::lock_guard g(config.lock);
    config.PTZDisableRemoteControl = false;
}

// What the own video settings menu and window ask: the own user has a PTZ camera exactly when a
// camera in use has the controls; another user's answer stays with the flags that user sent.
TEST(VideoFeedPTZ, TheOwnUserHasAPtzCameraWhenACameraInUseHasControls) {
    for (const bool withControls : {true, false}) {
        FeedPtzRig rig(false);
        auto feeds = FeedPtzRig::Feeds();
        if (!withControls)
            feeds->SetCameraControlOpener(
                [](const std::string&) { return std::unique_ptr<zplat::v4l2::ControlDevice>(); });
        rig.Attach();
        ZumiMediaUser own(UID::myself());
        ZumiMediaUser other(UID("peer", "example.test", "zumi"));
        zumi_test::WaitUntil([&] { return own.HasPTZCamera() == withControls; }, std::chrono::seconds(20));
        EXPECT_EQ(own.HasPTZCamera(), withControls) << withControls;
        EXPECT_EQ(bool(feeds->GetCameraControl(0)), withControls);
        EXPECT_FALSE(other.HasPTZCamera()) << "a peer that sent no PTZ flag has none";
        other.SetPTZCameraConnected(0, true);
        EXPECT_TRUE(other.HasPTZCamera());
    }
}

TEST(VideoFeedPTZ, StepsAndSpeedsTurnTheirSignsForTheMounting) {
    FeedPtzRig rig;
    auto feeds = FeedPtzRig::Feeds();
    struct Case {
        const char* name;
        bool inverted, flipped;
        std::optional<float> pan, tilt;
        int32_t panTo, tiltTo;
    };
    // A step of 0.5 is half of one side of the range (50 of 100).
    const Case cases[] = {
        {"as mounted", false, false, 0.5f, 0.3f, 50, 30},
        {"upside down", true, false, 0.5f, 0.3f, -50, -30},
        {"flipped", false, true, 0.5f, 0.3f, 50, -30},
        {"both", true, true, 0.5f, 0.3f, -50, 30},
        {"a missing tilt stays missing", true, false, 0.5f, std::nullopt, -50, 0},
    };
    for (const Case& c : cases) {
        rig.Home();
        FeedPtzRig::Mounting(c.inverted, c.flipped);
        feeds->StepCamera(0, c.pan.value_or(0), c.pan.has_value(), c.tilt.value_or(0), c.tilt.has_value());
        EXPECT_TRUE(rig.WaitFor([&] {
            return rig.controls.at(V4L2_CID_PAN_ABSOLUTE).value == c.panTo &&
                   rig.controls.at(V4L2_CID_TILT_ABSOLUTE).value == c.tiltTo;
        })) << c.name << ": pan " << rig.At(V4L2_CID_PAN_ABSOLUTE) << " tilt " << rig.At(V4L2_CID_TILT_ABSOLUTE);
    }
    // Speeds: the same signs for pan; an axis not named keeps its speed; positions stepped
    // by the control's own thread until the speed is taken back.
    rig.Home();
    FeedPtzRig::Mounting(true, false);
    feeds->SetCameraVelocity(0, 0.5f, true, 0, false, 0, false);
    EXPECT_TRUE(rig.WaitFor([&] { return rig.controls.at(V4L2_CID_PAN_ABSOLUTE).value <= -20; }));
    feeds->SetCameraVelocity(0, 0, true, 0, false, 0, false);
    feeds->SetCameraVelocity(0, 0, false, 0, false, 0.3f, true);
    EXPECT_TRUE(rig.WaitFor([&] { return rig.controls.at(V4L2_CID_ZOOM_ABSOLUTE).value >= 10; }));
    feeds->SetCameraVelocity(0, 0, false, 0, false, 0, true);
    // Home only once both moves have stopped: a stop arriving after home would count as a
    // press too short to move and step once.
    const auto control = feeds->GetCameraControl(0);
    ASSERT_TRUE(control);
    for (int i = 0; i < 2000 && (control->pan.commandedDirection != 0 || control->zoom.commandedDirection != 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(control->pan.commandedDirection, 0);
    EXPECT_EQ(control->zoom.commandedDirection, 0);

    rig.Home();
    feeds->StepZoom(0, 0.2f);
    EXPECT_TRUE(rig.WaitAt(V4L2_CID_ZOOM_ABSOLUTE, 20));

    // The camera without controls: nothing is set anywhere.
    rig.Home();
    {
        std::lock_guard g(rig.lock);
        rig.sets.clear();
    }
    feeds->StepCamera(1, 1, true, 1, true);
    feeds->SetCameraVelocity(1, 1, true, 1, true, 1, true);
    feeds->StepZoom(1, 1);
    feeds->ResetCameraPosition(1);
    // A step on feed 0 after them: once it lands, nothing else has.
    FeedPtzRig::Mounting(false, false);
    feeds->StepCamera(0, 0.1f, true, 0, false);
    EXPECT_TRUE(rig.WaitAt(V4L2_CID_PAN_ABSOLUTE, 10));
    std::lock_guard g(rig.lock);
    EXPECT_EQ(rig.sets, (std::vector<std::pair<uint32_t, int32_t>>{{V4L2_CID_PAN_ABSOLUTE, 10}}));
}

TEST(VideoFeedPTZ, PeersCommandsReachTheFeedsCameraThroughTheProcessorsTarget) {
    FeedPtzRig rig;
    ASSERT_TRUE(ZumiVideoNetTargets::Defaults().cameras);
    auto target = ZumiVideoNetTargets::Defaults().cameras();
    ASSERT_TRUE(target) << "the feed service moves the local cameras";
    rig.Home();
    FeedPtzRig::Mounting(true, false);
    target->StepCamera(0, 0.5f, std::nullopt);
    EXPECT_TRUE(rig.WaitAt(V4L2_CID_PAN_ABSOLUTE, -50)) << "a screen step turns for the mounting";
    rig.Home();
    target->AddCameraPosition(0, 0.5f, std::nullopt);
    EXPECT_TRUE(rig.WaitAt(V4L2_CID_PAN_ABSOLUTE, 50)) << "a position step goes to the control as it is";
    target->SetCameraPosition(0, std::nullopt, 1.0f, 0.5f);
    EXPECT_TRUE(rig.WaitAt(V4L2_CID_TILT_ABSOLUTE, 100));
    EXPECT_TRUE(rig.WaitAt(V4L2_CID_ZOOM_ABSOLUTE, 50));
    target->MoveCameraContinuous(0, {{1, -1.0f}, {3, 1.0f}});
    EXPECT_TRUE(rig.WaitFor([&] { return rig.controls.at(V4L2_CID_ZOOM_ABSOLUTE).value < 50; }));
    target->MoveCameraContinuous(0, {{1, 0}});
    target->ResetCameraPosition(0);
    EXPECT_TRUE(rig.WaitAt(V4L2_CID_TILT_ABSOLUTE, 0));
    rig.Home();
    {
        std::lock_guard g(rig.lock);
        rig.sets.clear();
    }
    target->AddCameraPosition(1, 1.0f, 1.0f);
    target->StepZoom(1, 1.0f);
    target->AddCameraPosition(0, 0.1f, std::nullopt);
    EXPECT_TRUE(rig.WaitAt(V4L2_CID_PAN_ABSOLUTE, 10));
    std::lock_guard g(rig.lock);
    EXPECT_EQ(rig.sets, (std::vector<std::pair<uint32_t, int32_t>>{{V4L2_CID_PAN_ABSOLUTE, 10}}))
        << "feed 1's camera has no controls";
}

// Peers are told a feed's camera can be steered only when it can and they may.
TEST(VideoFeedPTZ, TheFeedsCapabilitiesTellPeersOfPTZOnlyWhenTheyMaySteerIt) {
    FeedPtzRig rig;
    std::vector<int> told;  // the capability bits, by send
    ZumiMediaReliablePacketSender::Seams seams{[&](const UID&, const std::shared_ptr<PackBuffer>& pack) {
                                                   const auto bytes = *pack->ToBytes();
                                                   // feed, then the 32-bit capabilities
                                                   told.push_back(bytes.size() >= 5 ? bytes[1] + bytes[2] + bytes[3] + bytes[4] : -1);
                                                   return 0;
                                               },
                                               [] { return uint32_t(1000); }, [] { return UID("self", "zumi.com"); }};
    auto reliable = std::make_shared<ZumiMediaReliablePacketSender>(seams, false);
    ZumiCameraSendFeed::SetCapabilitiesRoute(
        {reliable, std::make_shared<std::atomic<uint32_t>>(1), [](std::function<void()> task) { task(); }});
    const UID bob("bob", "zumi.com");
    ZumiCameraSendFeed steerable{0}, plain{1};
    steerable.SendVideoCapabilities(bob);
    plain.SendVideoCapabilities(bob);
    {
        ZumiConfig& config = ZumiConfig::Instance();
        std::lock_guard g(config.lock);
        config.PTZDisableRemoteControl = true;
    }
    steerable.SendVideoCapabilities(bob);
    {
        ZumiConfig& config = ZumiConfig::Instance();
        std::lock_guard g(config.lock);
        config.PTZDisableRemoteControl = false;
    }
    EXPECT_EQ(told, (std::vector<int>{1, 0, 0}));
    ZumiCameraSendFeed::SetCapabilitiesRoute({});
}

// The own windows of the feeds learn, when their camera opens, whether it can be steered.
class PtzMarkingWindows : public zumi_test::RecordingVideoWindows {
public:
    void SetPTZCameraConnected(int handle, const UID&, bool ptz) override {
        std::lock_guard<std::mutex> g(lock);
        marks.emplace_back(handle, ptz);
    }
    std::mutex lock;
    std::vector<std::pair<int, bool>> marks;
};

// The user's own feed windows, marked as the video window service tells them whether they can be
// steered; the user is alice while they live.
struct OwnFeedWindows {
    OwnFeedWindows() {
        UID::SetMyself(UID("alice", "example.org"));
        zumiVideoUI::SetVideoWindowUI(windows);
        ZumiVideoWindowService::StartService();
    }
    ~OwnFeedWindows() {
        if (auto s = ZumiVideoWindowService::Instance()) s->StopService();
        zumiVideoUI::SetVideoWindowUI(nullptr);
        UID::SetMyself(before);
    }
    const UID before = UID::myself();
    std::shared_ptr<PtzMarkingWindows> windows = std::make_shared<PtzMarkingWindows>();
};

TEST(VideoFeedPTZ, EachFeedsOwnWindowLearnsWhenItsCameraOpensWhetherItCanBeSteered) {
    OwnFeedWindows own;
    const auto& windows = own.windows;
    {
        FeedPtzRig rig(false);
        const UID self = UID::myself();
        auto service = ZumiVideoWindowService::Instance();
        ASSERT_TRUE(service);
        const int main = service->CreateVideoWindow(self, self.account_name(), 0, kFeedTypeMainCamera, 320, 240);
        const int aux = service->CreateVideoWindow(self, self.account_name(), 1, kFeedTypeAuxCamera, 320, 240);
        EXPECT_GE(main, 0);
        EXPECT_GE(aux, 0);
        {
            // A new window starts without PTZ.
            std::lock_guard<std::mutex> g(windows->lock);
            windows->marks.clear();
        }
        rig.Attach();
        std::lock_guard<std::mutex> g(windows->lock);
        // The main window is told when the started camera's control is made, and again for
        // the feed's first consumer.
        EXPECT_EQ(windows->marks, (std::vector<std::pair<int, bool>>{{main, true}, {main, true}, {aux, false}}));
    }
}

// A window made once its camera is known shows at once whether it can be steered: the own feed
// by its camera's controls, another user's by what that user announced for that very feed.
TEST(VideoFeedPTZ, AWindowMadeAfterItsCameraIsKnownShowsAtOnceWhetherItCanBeSteered) {
    OwnFeedWindows own;
    const auto& windows = own.windows;
    {
        FeedPtzRig rig;
        auto feeds = FeedPtzRig::Feeds();
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return feeds->GetCameraControl(0) != nullptr; },
                                         std::chrono::seconds(20)));
        ZumiMediaConnectionManager::StartService();
        struct StopUsers {
            ~StopUsers() {
                if (auto m = ZumiMediaConnectionManager::Instance()) m->StopService();
            }
        } stopUsers;
        const UID bob("bob", "example.org", "zumi");
        const UID carol("carol", "example.org", "zumi");
        ZumiMediaConnectionManager::Instance()->GetOrCreateUser(bob)->SetPTZCameraConnected(0, true);
        ZumiMediaConnectionManager::Instance()->GetOrCreateUser(bob)->SetPTZCameraConnected(1, false);
        {
            std::lock_guard<std::mutex> g(windows->lock);
            windows->marks.clear();
        }
        auto service = ZumiVideoWindowService::Instance();
        ASSERT_TRUE(service);
        const UID self = UID::myself();
        struct Case {
            UID uid;
            unsigned char feedId;
            FeedType_t type;
            bool steerable;
        };
        const Case cases[] = {
            {self, 0, kFeedTypeMainCamera, true},  {self, 1, kFeedTypeAuxCamera, false},
            {bob, 0, kFeedTypeMainCamera, true},   {bob, 1, kFeedTypeAuxCamera, false},
            {carol, 0, kFeedTypeMainCamera, false},
        };
        for (const Case& c : cases) {
            const int handle = service->CreateVideoWindow(c.uid, c.uid.account_name(), c.feedId, c.type, 320, 240);
            ASSERT_GE(handle, 0) << c.uid.account_name() << int(c.feedId);
            std::lock_guard<std::mutex> g(windows->lock);
            EXPECT_EQ(windows->marks, (std::vector<std::pair<int, bool>>{{handle, c.steerable}}))
                << c.uid.account_name() << " feed " << int(c.feedId);
            windows->marks.clear();
        }
    }
}

// A camera that is running when its control comes (here: when the controls' source changes)
// gets it from the video device service, whose announcement reaches the feed's own window.
TEST(VideoFeedPTZ, AControlMadeForARunningCameraReachesTheFeedAndItsOwnWindow) {
    OwnFeedWindows own;
    const auto& windows = own.windows;
    {
        FeedPtzRig rig(false);
        auto feeds = FeedPtzRig::Feeds();
        // No camera has controls when the feeds start.
        feeds->SetCameraControlOpener([](const std::string&) { return std::unique_ptr<zplat::v4l2::ControlDevice>(); });
        const UID self = UID::myself();
        auto service = ZumiVideoWindowService::Instance();
        ASSERT_TRUE(service);
        const int main = service->CreateVideoWindow(self, self.account_name(), 0, kFeedTypeMainCamera, 320, 240);
        rig.Attach();
        EXPECT_FALSE(feeds->GetCameraControl(0));
        {
            std::lock_guard<std::mutex> g(windows->lock);
            windows->marks.clear();
        }
        std::vector<std::string> announced;
        std::mutex announcedLock;
        EventConnection listening = ZumiVideoDeviceService::CameraControlCreated().Connect([&](std::string device) {
            std::lock_guard<std::mutex> g(announcedLock);
            announced.push_back(device);
            return true;
        });
        rig.InstallOpener();
        EXPECT_TRUE(feeds->GetCameraControl(0));
        EXPECT_FALSE(feeds->GetCameraControl(1));
        {
            std::lock_guard<std::mutex> g(announcedLock);
            EXPECT_EQ(announced, std::vector<std::string>{"cam-ptz"});
        }
        std::lock_guard<std::mutex> g(windows->lock);
        EXPECT_EQ(windows->marks, (std::vector<std::pair<int, bool>>{{main, true}}));
    }
}

// The user gives an aux feed the steerable camera, then takes every camera away from it: its own
// window hears both, so that no steering controls stay on a feed that has no camera.
TEST(VideoFeedPTZ, AFeedLeftWithoutACameraTellsItsOwnWindowItCanNoLongerBeSteered) {
    OwnFeedWindows own;
    const auto& windows = own.windows;
    {
        FeedPtzRig rig(false);
        auto feeds = FeedPtzRig::Feeds();
        const UID self = UID::myself();
        auto service = ZumiVideoWindowService::Instance();
        ASSERT_TRUE(service);
        const int aux = service->CreateVideoWindow(self, self.account_name(), 1, kFeedTypeAuxCamera, 320, 240);
        ASSERT_GE(aux, 0);
        rig.Attach();
        const auto lastAuxMark = [&]() -> std::optional<bool> {
            std::lock_guard<std::mutex> g(windows->lock);
            std::optional<bool> last;
            for (const auto& [handle, ptz] : windows->marks)
                if (handle == aux) last = ptz;
            windows->marks.clear();
            return last;
        };
        lastAuxMark();
        struct Step {
            const char* device;
            bool steerable;
        };
        // The first row is the control: the window learns that the new camera can be steered.
        for (const Step& step : {Step{"cam-ptz", true}, Step{"", false}}) {
            feeds->SelectCamera(1, step.device);
            EXPECT_EQ(static_cast<bool>(feeds->GetCameraControl(1)), step.steerable) << "'" << step.device << "'";
            EXPECT_EQ(lastAuxMark(), std::optional<bool>(step.steerable)) << "'" << step.device << "'";
        }
    }
}

// A 320 x 240 BGR picture: grey noise and a patch of bright and dark blocks at (x, y).
class FeedTrackerFrames {
public:
    static constexpr int kW = 320, kH = 240, kPatchW = 64, kPatchH = 48, kStride = kW * 3;
    FeedTrackerFrames() {
        std::mt19937 random(11);
        backdrop_.resize(size_t(kStride) * kH);
        for (auto& b : backdrop_) b = uint8_t(100 + random() % 40);
        format_.Width = kW;
        format_.Height = kH;
        format_.ColorSpace = RGB24;
        // Blocks of random brightness: a texture without a period.
        for (auto& v : shades_) v = uint8_t(random() % 2 ? 220 : 30);
    }
    ZumiVideoSample& At(int px, int py) {
        frame_ = backdrop_;
        for (int y = 0; y < kPatchH; ++y)
            for (int x = 0; x < kPatchW; ++x)
                for (int c = 0; c < 3; ++c)
                    frame_[size_t(py + y) * kStride + size_t(px + x) * 3 + c] =
                        uint8_t(shades_[size_t((y / 8) * (kPatchW / 8) + x / 8)] - 10 * c);
        sample_.SetPlane(frame_.data(), int32_t(frame_.size()), kStride);
        return sample_;
    }
    static tagRectF Region(int px, int py) {
        return {float(px) / kW, float(py) / kH, float(px + kPatchW) / kW, float(py + kPatchH) / kH};
    }
    // The sample owns its format.
    ZumiVideoSample sample_;
    ZumiVideoFormat& format_ = *sample_.VideoFormat();

private:
    std::vector<uint8_t> backdrop_, frame_;
    std::vector<uint8_t> shades_ = std::vector<uint8_t>(size_t((kPatchW / 8) * (kPatchH / 8)));
};

struct FeedTrackerRecord {
    std::mutex lock;
    std::vector<std::pair<tagRectF, bool>> broadcasts;
    std::vector<tagRectF> shown;
    void Install(ZumiVideoFeedService& feeds) {
        feeds.SetTrackerRegionLinks({[this](unsigned char, const tagRectF& r, bool throttle) {
                                         std::lock_guard g(lock);
                                         broadcasts.push_back({r, throttle});
                                     },
                                     [this](unsigned char, const tagRectF& r) {
                                         std::lock_guard g(lock);
                                         shown.push_back(r);
                                     }});
    }
};

// A camera that opens and captures nothing: only a test's own frames reach its feed.
class SilentCamera : public ZumiCameraInput {
public:
    Error Initialize() override { return ErrorNone; }
    void Uninitialize() override {}
    void OpenCameraSettingsDialog() override {}
    float GetMeasuredFPS() override { return 0; }

protected:
    Error StartImpl() override { return ErrorNone; }
    void StopImpl() override {}
};

TEST(VideoFeedPTZ, TheTrackerFollowsAPatchSteersTheCameraAndStopsAfterElevenFailedFrames) {
    FeedPtzRig rig(false);
    auto feeds = FeedPtzRig::Feeds();
    // The feed runs, with its camera control, on cameras that send nothing: only the scripted
    // frames reach it.
    ZumiVideoDeviceService::Instance()->SetBackend(
        [](const std::string&) -> std::shared_ptr<ZumiCameraInput> { return std::make_shared<SilentCamera>(); },
        [] {
            return std::map<std::string, CameraInfo_t>{{"cam-plain", {"Test camera black", "cam-plain"}},
                                                       {"cam-ptz", {"Test camera white", "cam-ptz"}}};
        });
    rig.Attach();
    FeedTrackerRecord record;
    record.Install(*feeds);
    const auto control = feeds->GetCameraControl(0);
    ASSERT_TRUE(control);
    FeedTrackerFrames frames;
    int x = FeedTrackerFrames::kW / 2 - FeedTrackerFrames::kPatchW / 2;
    const int y = FeedTrackerFrames::kH / 2 - FeedTrackerFrames::kPatchH / 2;
    feeds->StartCameraTracker(0, FeedTrackerFrames::Region(x, y));
    EXPECT_TRUE(feeds->IsCameraTracking(0));
    feeds->StartCameraTracker(1, FeedTrackerFrames::Region(x, y));
    EXPECT_FALSE(feeds->IsCameraTracking(1)) << "a camera without controls gets no tracker";

    feeds->OnFeedSample(0, nullptr, frames.At(x, y));  // initialises
    EXPECT_TRUE(record.broadcasts.empty());
    for (int i = 0; i < 24; ++i) {
        x += 2;
        feeds->OnFeedSample(0, nullptr, frames.At(x, y));
        ASSERT_EQ(record.broadcasts.size(), size_t(i + 1));
        const tagRectF found = record.broadcasts.back().first;
        EXPECT_NEAR(found.left, FeedTrackerFrames::Region(x, y).left, 0.05) << i;
        EXPECT_NEAR(found.right, FeedTrackerFrames::Region(x, y).right, 0.05) << i;
        EXPECT_TRUE(record.broadcasts.back().second) << "throttled while tracking";
        // The UI gets it as the feed is shown: mirrored left to right when it is.
        const tagRectF shown = IsVideoDeviceMirrored(0) ? tagRectF{1 - found.right, found.top, 1 - found.left, found.bottom}
                                                        : found;
        EXPECT_EQ(record.shown.back(), shown);
    }
    // 48 pixels right of the centre of 320: the camera is asked to pan right.
    EXPECT_EQ(control->pan.requestedDirection.load(), 1.0f);
    EXPECT_EQ(control->tilt.requestedDirection.load(), 0.0f);

    // Pictures it cannot read: ten failures keep it, the eleventh stops it and clears the
    // region at the peers and in the UI.
    frames.format_.ColorSpace = MJPG;
    for (int i = 0; i < 10; ++i) feeds->OnFeedSample(0, nullptr, frames.At(x, y));
    EXPECT_TRUE(feeds->IsCameraTracking(0));
    EXPECT_EQ(control->pan.requestedDirection.load(), 0.0f) << "a lost object stops the camera";
    feeds->OnFeedSample(0, nullptr, frames.At(x, y));
    EXPECT_FALSE(feeds->IsCameraTracking(0));
    ASSERT_FALSE(record.broadcasts.empty());
    EXPECT_EQ(record.broadcasts.back().first, tagRectF{});
    EXPECT_FALSE(record.broadcasts.back().second) << "the end of tracking is never throttled";
    EXPECT_EQ(record.shown.back(), tagRectF{});
    const size_t sent = record.broadcasts.size();
    frames.format_.ColorSpace = RGB24;
    feeds->OnFeedSample(0, nullptr, frames.At(x, y));
    EXPECT_EQ(record.broadcasts.size(), sent) << "nothing after the stop";
    feeds->SetTrackerRegionLinks({});
}

TEST(VideoFeedPTZ, RegionsTurnForTheMounting) {
    struct Case {
        bool inverted, flipped;
        tagRectF region;
    } cases[] = {
        {false, false, {0.1f, 0.2f, 0.3f, 0.6f}},
        {true, false, {0.7f, 0.4f, 0.9f, 0.8f}},
        {false, true, {0.1f, 0.4f, 0.3f, 0.8f}},
        {true, true, {0.7f, 0.2f, 0.9f, 0.6f}},
    };
    for (const Case& k : cases) {
        FeedPtzRig::Mounting(k.inverted, k.flipped);
        const tagRectF r = ZumiVideoFeedService::MirrorRegion({0.1f, 0.2f, 0.3f, 0.6f});
        EXPECT_NEAR(r.left, k.region.left, 1e-6) << k.inverted << k.flipped;
        EXPECT_NEAR(r.top, k.region.top, 1e-6) << k.inverted << k.flipped;
        EXPECT_NEAR(r.right, k.region.right, 1e-6) << k.inverted << k.flipped;
        EXPECT_NEAR(r.bottom, k.region.bottom, 1e-6) << k.inverted << k.flipped;
    }
    FeedPtzRig::Mounting(false, false);
}

}  // namespace
