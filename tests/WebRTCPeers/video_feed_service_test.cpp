// The local camera feeds over test-pattern cameras: a camera captures exactly while its
// feed has consumers (and is closed once it has none), which camera a feed takes, moving
// feeds between cameras, the coalesced frame-rate change, a running camera taking each new
// rate and quality, the call's local window following the mirror setting, and what stopping
// the service leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "MediaService/zumiCameraSelectionService.h"
#include <atomic>
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "TestPatternCameras.h"
#include "support/LogCapture.h"
#include "ApplicationLayer/Media/zumiCallLocalMedia.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "support/RecordingVideoWindows.h"
#include <map>
#include "Platform/V4L2.h"
#include "Platform/Clock.h"
#include <mutex>
#include "MediaService/Inputs/zumiCameraInput.h"
#include "MediaService/Inputs/Linux/zumiV4L2CameraInput.h"

using testcams::FrameCounter;
using testcams::WaitFor;

namespace {

class VideoFeedTest : public ::testing::Test {
protected:
    static void Cameras(const std::map<std::string, std::string>& patterns) { testcams::InstallPatternCameras(patterns); }
    static std::shared_ptr<ZumiVideoFeedService> Feeds() { return ZumiVideoFeedService::Instance(); }
    static std::shared_ptr<ZumiVideoDeviceService> Devices() { return ZumiVideoDeviceService::Instance(); }
    static void Configure(unsigned char feed, const std::string& device) { testcams::CameraRig::Configure(feed, device); }

    testcams::CameraRig rig_;
};

TEST_F(VideoFeedTest, ACameraCapturesExactlyWhileItsFeedHasConsumers) {
    Cameras({{"cam-a", "white"}});
    Configure(0, "cam-a");
    FrameCounter one, two;
    EXPECT_FALSE(Devices()->IsCapturing("cam-a"));
    Feeds()->AddSink(0, &one);
    ASSERT_TRUE(Devices()->IsCapturing("cam-a"));
    ASSERT_TRUE(WaitFor([&] { return one.frames >= 3; }));
    EXPECT_EQ(one.Colour(), 'w');
    Feeds()->AddSink(0, &one);
    Feeds()->AddSink(0, &two);
    ASSERT_TRUE(WaitFor([&] { return two.frames >= 3; })) << "a second consumer joins the running camera";
    Feeds()->RemoveSink(0, &one);
    EXPECT_TRUE(Devices()->IsCapturing("cam-a")) << "one consumer is left";
    const int before = one.frames;
    ASSERT_TRUE(WaitFor([&] { return two.frames >= 6; }));
    EXPECT_EQ(one.frames, before) << "added twice, removed once: gone";
    Feeds()->RemoveSink(0, &two);
    EXPECT_FALSE(Devices()->IsCapturing("cam-a"));
    EXPECT_FALSE(Devices()->GetCameraInput("cam-a")->HasSinks());
    // The camera is closed, not left open and idle (a pipeline in READY holds the device).
    auto* camera = dynamic_cast<ZumiV4L2CameraInput*>(Devices()->GetCameraInput("cam-a").get());
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->PipelineForTesting(), nullptr);
    // And opens again for the next consumer.
    Feeds()->AddSink(0, &one);
    const int again = one.frames;
    EXPECT_TRUE(WaitFor([&] { return one.frames >= again + 3; }));
    Feeds()->RemoveSink(0, &one);
}

TEST_F(VideoFeedTest, TheMainFeedTakesTheFirstCameraNoAuxFeedHolds) {
    struct Case {
        const char* name;
        std::vector<std::pair<unsigned char, std::string>> configured;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"nothing stored", {}, "cam-a"},
        {"stored and connected", {{0, "cam-b"}}, "cam-b"},
        {"stored in other case", {{0, "CAM-B"}}, "CAM-B"},
        {"stored but gone", {{0, "cam-x"}}, "cam-a"},
        {"first held by an aux feed", {{1, "Cam-A"}}, "cam-b"},
        {"all held", {{1, "cam-a"}, {2, "cam-b"}}, ""},
    };
    for (const Case& c : cases) {
        for (unsigned char f = 0; f < 3; ++f) RemoveVideoDevice(f);
        Feeds()->Reset();
        Cameras({{"cam-a", "white"}, {"cam-b", "black"}});
        for (const auto& [feed, device] : c.configured) Configure(feed, device);
        EXPECT_EQ(Feeds()->GetDefaultCamera(0), c.want) << c.name;
    }
}

// The camera the user chooses is named in the call report: by its display name when it is
// connected (its id in any letter case), else as not found.
TEST_F(VideoFeedTest, TheChosenCameraIsNamedInTheCallReport) {
    Cameras({{"cam-a", "white"}, {"cam-b", "black"}});
    Configure(0, "cam-a");
    FrameCounter main;
    Feeds()->AddSink(0, &main);
    std::vector<CameraInfo_t> listed;
    int selected = -1;
    Feeds()->ListCameras(listed, selected);
    std::string nameB;
    for (const auto& camera : listed)
        if (camera.deviceId == "cam-b") nameB = camera.name;
    ASSERT_FALSE(nameB.empty());
    ZumiService<CallQuality>::StartService();
    auto quality = ZumiService<CallQuality>::Instance();
    ASSERT_TRUE(quality);
    const auto current = [&] {
        std::string name = "unset";
        quality->PostCommandAndWait([&] { name = quality->currentCamera; });
        return name;
    };
    EXPECT_EQ(current(), "");
    const std::pair<const char*, std::string> cases[] = {
        {"cam-b", nameB}, {"CAM-B", nameB}, {"cam-gone", "Camera not found"}};
    for (const auto& [device, want] : cases) {
        Feeds()->SelectCamera(0, device);
        EXPECT_EQ(current(), want) << device;
    }
    Feeds()->RemoveSink(0, &main);
    quality->StopService();
}

TEST_F(VideoFeedTest, SelectCameraMovesFeedsSoThatACameraServesOneFeed) {
    Cameras({{"cam-a", "white"}, {"cam-b", "black"}, {"cam-c", "red"}});
    Configure(0, "cam-a");
    Configure(1, "cam-b");
    Configure(2, "cam-c");
    FrameCounter main, aux1, aux2;
    Feeds()->AddSink(0, &main);
    Feeds()->AddSink(1, &aux1);
    Feeds()->AddSink(2, &aux2);
    std::vector<unsigned char> deactivated;
    auto connection = Feeds()->CameraFeedDeactivated.Connect([&](unsigned char f) {
        deactivated.push_back(f);
        return true;
    });

    struct Step {
        const char* name;
        unsigned char feed;
        std::string device;
        std::vector<std::string> devices;  // feeds 0, 1, 2 afterwards
    };
    const std::vector<Step> steps = {
        {"feed 2 takes feed 1's camera", 2, "cam-b", {"cam-a", "", "cam-b"}},
        {"an aux feed takes the main camera: the main moves to a free one", 1, "cam-a", {"cam-c", "cam-a", "cam-b"}},
        {"the same camera again changes nothing", 1, "cam-a", {"cam-c", "cam-a", "cam-b"}},
    };
    for (const Step& s : steps) {
        Feeds()->SelectCamera(s.feed, s.device);
        EXPECT_EQ(Feeds()->GetFeedDevices(), s.devices) << s.name;
    }
    EXPECT_EQ(deactivated, std::vector<unsigned char>{1});
    EXPECT_EQ(GetVideoDevicePath(1), "cam-a");
    // Capturing follows the consumers: each camera now serves one feed, none idles open.
    EXPECT_TRUE(Devices()->IsCapturing("cam-a"));
    EXPECT_TRUE(Devices()->IsCapturing("cam-b"));
    EXPECT_TRUE(Devices()->IsCapturing("cam-c"));
    for (auto* s : {&main, &aux1, &aux2}) s->frames = 0;
    ASSERT_TRUE(WaitFor([&] { return main.frames >= 3 && aux1.frames >= 3 && aux2.frames >= 3; }));
    EXPECT_EQ(main.Colour(), 'r') << "the main feed shows cam-c's pattern";
    EXPECT_EQ(aux1.Colour(), 'w');
    EXPECT_EQ(aux2.Colour(), 'k');
    for (unsigned char f = 0; f < 3; ++f) Feeds()->RemoveSink(f, f == 0 ? &main : f == 1 ? &aux1 : &aux2);
    for (const char* d : {"cam-a", "cam-b", "cam-c"}) EXPECT_FALSE(Devices()->IsCapturing(d)) << d;
}

// A stored choice that spells a camera's id in another letter case names the same camera:
// choosing that camera for another feed takes it from the feed that holds it, and frees the
// camera it leaves for the main feed. Each case has its control spelt exactly as listed.
TEST_F(VideoFeedTest, ACameraStoredInAnotherLetterCaseIsStillTheSameCamera) {
    struct Case {
        const char* name;
        std::vector<std::pair<unsigned char, std::string>> configured;
        unsigned char feed;
        std::string device;
        std::vector<std::string> devices;  // feeds 0, 1, 2 afterwards
    };
    const std::vector<Case> cases = {
        {"holder spelt as listed", {{0, "cam-a"}, {1, "cam-b"}, {2, "cam-c"}}, 2, "cam-b", {"cam-a", "", "cam-b"}},
        {"holder in other case", {{0, "cam-a"}, {1, "CAM-B"}, {2, "cam-c"}}, 2, "cam-b", {"cam-a", "", "cam-b"}},
        // Every camera held by an aux feed (feed 3 holds cam-c unwatched): the main feed has none
        // until feed 1 leaves its camera.
        {"freed camera spelt as listed", {{1, "cam-a"}, {2, "cam-b"}, {3, "cam-c"}}, 1, "cam-b", {"cam-a", "cam-b", ""}},
        {"freed camera in other case", {{1, "CAM-A"}, {2, "cam-b"}, {3, "cam-c"}}, 1, "cam-b", {"cam-a", "cam-b", ""}},
    };
    for (const Case& c : cases) {
        for (unsigned char f = 0; f < 4; ++f) RemoveVideoDevice(f);
        Feeds()->Reset();
        Cameras({{"cam-a", "white"}, {"cam-b", "black"}, {"cam-c", "red"}});
        for (const auto& [feed, device] : c.configured) Configure(feed, device);
        FrameCounter sinks[3];
        for (unsigned char f = 0; f < 3; ++f) Feeds()->AddSink(f, &sinks[f]);
        Feeds()->SelectCamera(c.feed, c.device);
        EXPECT_EQ(Feeds()->GetFeedDevices(), c.devices) << c.name;
        for (unsigned char f = 0; f < 3; ++f) Feeds()->RemoveSink(f, &sinks[f]);
    }
}

TEST_F(VideoFeedTest, AFrameRateBurstReconfiguresTheCameraOnceToTheLastRate) {
    Cameras({{"cam-a", "white"}});
    Configure(0, "cam-a");
    SetVideoDeviceFPS(0, 15);
    FrameCounter sink;
    Feeds()->AddSink(0, &sink);
    ASSERT_TRUE(WaitFor([&] { return sink.frames >= 3; }));
    int changes = 0;
    auto connection = Feeds()->CameraFeedFPSChanged.Connect([&](unsigned char, int) {
        ++changes;
        return true;
    });
    for (int fps : {5, 10, 20, 30}) Feeds()->SetCameraFeedFPS(0, fps, 7);
    EXPECT_EQ(Devices()->Reconfigurations("cam-a"), 0) << "applied a second after the first request";
    ASSERT_TRUE(WaitFor([&] { return Devices()->Reconfigurations("cam-a") >= 1; }));
    EXPECT_EQ(Devices()->Reconfigurations("cam-a"), 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(GetVideoDeviceFPS(0), 30);
    sink.frames = 0;
    ASSERT_TRUE(WaitFor([&] { return sink.frames >= 61; }));
    const double rate = sink.RecentRate(60);
    EXPECT_GT(rate, 27.0);
    EXPECT_LT(rate, 33.0);
    Feeds()->RemoveSink(0, &sink);
}

// A running camera takes each new rate and quality: the frames its consumers get change
// size and pace, in whatever order the changes come.
TEST_F(VideoFeedTest, ARunningCameraTakesEachNewRateAndQuality) {
    constexpr int RQ_LOW = ZumiVideoInput::RQ_LOW, RQ_HIGH = ZumiVideoInput::RQ_HIGH, RQ_HD = ZumiVideoInput::RQ_HD;
    Cameras({{"cam-a", "white"}});
    Configure(0, "cam-a");
    SetVideoDeviceResolutionQuality(0, RQ_HIGH);
    SetVideoDeviceFPS(0, 15);
    FrameCounter sink;
    Feeds()->AddSink(0, &sink);
    struct Step {
        const char* what;
        int quality, fps;  // -1: unchanged
        int width, height;
        double rate;  // the camera's best at that size when it has no faster one
    };
    // The recorded camera: 640x480 at 30 or 15, 1280x720 at 10 or 5, 160x120 at 30.
    const Step steps[] = {
        {"opened at high quality and 15 fps", -1, -1, 640, 480, 15},
        {"30 fps", -1, 30, 640, 480, 30},
        {"HD", RQ_HD, -1, 1280, 720, 10},
        {"low", RQ_LOW, -1, 160, 120, 30},
        {"15 fps at high quality", RQ_HIGH, 15, 640, 480, 15},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Each change is one reconfiguration of the camera (a rate's a second after it was asked).
        const int reconfigured = Devices()->Reconfigurations("cam-a") + (step.quality >= 0) + (step.fps >= 0);
        if (step.quality >= 0) Feeds()->SetCameraFeedResolutionQuality(0, step.quality, 7);
        if (step.fps >= 0) Feeds()->SetCameraFeedFPS(0, step.fps, 7);
        ASSERT_TRUE(WaitFor([&] { return Devices()->Reconfigurations("cam-a") >= reconfigured; }));
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard g(sink.lock);
            return sink.width == step.width && sink.height == step.height;
        })) << sink.width << "x" << sink.height;
        // The rate of the frames that came after the change had settled.
        const auto measured = [&] {
            const size_t from = [&] {
                std::lock_guard g(sink.lock);
                return sink.times.size();
            }();
            const size_t count = static_cast<size_t>(step.rate * 2);
            if (!WaitFor([&] {
                    std::lock_guard g(sink.lock);
                    return sink.times.size() >= from + count + 1;
                }))
                return 0.0;
            std::lock_guard g(sink.lock);
            const auto span = sink.times[from + count] - sink.times[from];
            return double(count) / std::chrono::duration<double>(span).count();
        };
        const double rate = measured();
        EXPECT_GT(rate, step.rate * 0.85);
        EXPECT_LT(rate, step.rate * 1.15);
    }
    Feeds()->RemoveSink(0, &sink);
}

// The local window of a call shows the own camera mirrored unless "Do not mirror local
// video" is chosen, and follows each change of that choice while it runs.
TEST_F(VideoFeedTest, TheCallsLocalWindowFollowsTheMirrorSetting) {
    Cameras({{"cam-a", "white"}});
    Configure(0, "cam-a");
    const UID self{"alice", "example.org", "desk"};
    UID::SetMyself(self);
    auto windows = std::make_shared<zumi_test::RecordingVideoWindows>();
    zumiVideoUI::SetVideoWindowUI(windows);
    ZumiVideoWindowService::StartService();
    // The frames drawn from now on carry `mirror`; the answer is whether enough came.
    const auto drawsFromNowOn = [&](bool mirror) {
        size_t from = 0;
        windows->WaitFor([&](const auto& all) {
            for (const auto& [id, w] : all) from = std::max(from, w.mirrored.size());
            return true;
        }, std::chrono::milliseconds(0));
        return windows->WaitFor([&](const auto& all) {
            for (const auto& [id, w] : all) {
                if (w.mirrored.size() < from + 5) continue;
                // A frame already on its way may still carry the old flag; the last four not.
                return std::all_of(w.mirrored.end() - 4, w.mirrored.end(), [&](bool m) { return m == mirror; });
            }
            return false;
        }, std::chrono::seconds(30));
    };
    struct Step {
        const char* what;
        bool before;  // set before the call's local media start
        std::vector<bool> changes;
    };
    const Step steps[] = {
        {"the default mirrors, then off and on again", true, {false, true}},
        {"stored off before the call", false, {true}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Feeds()->SetCameraFeedMirror(0, step.before, 0);
        ZumiStartCallLocalMedia();
        EXPECT_TRUE(drawsFromNowOn(step.before));
        for (bool mirror : step.changes) {
            Feeds()->SetCameraFeedMirror(0, mirror, 0);
            EXPECT_TRUE(drawsFromNowOn(mirror)) << mirror;
        }
        ZumiStopCallLocalMedia();
        EXPECT_TRUE(WaitFor([&] { return !Devices()->IsCapturing("cam-a"); }));
    }
    ZumiVideoWindowService::Instance()->StopService();
    zumiVideoUI::SetVideoWindowUI(nullptr);
    UID::SetMyself(UID());
}

// The main feed moved onto a camera another feed already captures from: no start and no first
// frame will announce it, so the open settings window hears at once that the camera delivers.
TEST_F(VideoFeedTest, MovingTheMainFeedOntoACapturingCameraTellsTheOpenSettingsWindow) {
    Cameras({{"cam-a", "white"}, {"cam-b", "black"}});
    Configure(0, "cam-a");
    Configure(1, "cam-b");
    FrameCounter main, aux;
    Feeds()->AddSink(0, &main);
    Feeds()->AddSink(1, &aux);
    ASSERT_TRUE(WaitFor([&] { return Devices()->IsCapturing("cam-a") && Devices()->IsCapturing("cam-b"); }));
    ZumiCameraSelectionService::StartService();
    std::atomic<int> told{0};
    ZumiCameraSelectionService::Hooks hooks;
    hooks.getCameras = [](ZumiCameraSelectionService::CameraList& list, int& selected) {
        list = {{"Test camera white", "cam-a"}, {"Test camera black", "cam-b"}};
        selected = 0;
    };
    hooks.createSettingsWindow = [](const ZumiCameraSelectionService::CameraList&, int) { return 7; };
    hooks.settingsReceiveFrame = [&] { ++told; };
    auto selection = ZumiCameraSelectionService::Instance();
    selection->SetHooks(hooks);
    selection->StartAVSetupWindow();
    Feeds()->SelectCamera(0, "cam-b");
    EXPECT_EQ(told.load(), 1) << "the capturing camera was not announced";
    EXPECT_EQ(Feeds()->GetCameraDevice(0), "cam-b");
    Feeds()->RemoveSink(0, &main);
    Feeds()->RemoveSink(1, &aux);
    selection->StopService();
}

// The own window of the call shows the camera's trouble: a main camera that cannot open puts
// its reason on the window, marked as a problem (the window then offers to restart it).
// Each start of a camera says in the log that it began and how it ended, so a report of a
// black local window shows whether the camera ever came up.
TEST_F(VideoFeedTest, EachCameraStartIsLoggedWithItsOutcome) {
    // A camera that starts, then (in a fresh test below) one whose device is gone.
    zumi_test::LogCapture log;
    Cameras({{"cam-a", "white"}});
    Configure(0, "cam-a");
    FrameCounter sink;
    Feeds()->AddSink(0, &sink);
    EXPECT_TRUE(Devices()->IsCapturing("cam-a"));
    EXPECT_TRUE(log.Has("ZumiVideoDeviceService::OnStart(cam-a): Starting input.")) << log.Text().substr(0, 2000);
    EXPECT_TRUE(log.Has("ZumiVideoDeviceService::OnStart(cam-a): Video input started."));
    EXPECT_FALSE(log.Has("ZumiVideoDeviceService::OnStart(cam-a): Failed to start input."));
    Feeds()->RemoveSink(0, &sink);
}

TEST_F(VideoFeedTest, ACameraThatFailsToStartIsLoggedAsFailed) {
    zumi_test::LogCapture log;
    Devices()->SetBackend(
        [](const std::string&) -> std::shared_ptr<ZumiCameraInput> {
            auto input = std::make_shared<ZumiV4L2CameraInput>();
            input->SetDeviceSource(zplat::v4l2::RecordedDevices(std::string(ZUMI_TEST_DATA_DIR) + "/v4l2/uvc"));
            input->SetDevice("/dev/v4l/by-id/usb-Nobody_Gone_Camera-video-index0");
            return input;
        },
        [] { return std::map<std::string, CameraInfo_t>{{"cam-gone", {"Gone camera", "cam-gone"}}}; });
    Configure(0, "cam-gone");
    FrameCounter sink;
    Feeds()->AddSink(0, &sink);
    EXPECT_FALSE(Devices()->IsCapturing("cam-gone"));
    EXPECT_TRUE(log.Has("ZumiVideoDeviceService::OnStart(cam-gone): Starting input.")) << log.Text().substr(0, 2000);
    EXPECT_TRUE(log.Has("ZumiVideoDeviceService::OnStart(cam-gone): Failed to start input."));
    EXPECT_FALSE(log.Has("ZumiVideoDeviceService::OnStart(cam-gone): Video input started."));
    Feeds()->RemoveSink(0, &sink);
}

TEST_F(VideoFeedTest, TheCallsLocalWindowShowsWhyItsCameraFailed) {
    Devices()->SetBackend(
        [](const std::string&) -> std::shared_ptr<ZumiCameraInput> {
            auto input = std::make_shared<ZumiV4L2CameraInput>();
            input->SetDeviceSource(zplat::v4l2::RecordedDevices(std::string(ZUMI_TEST_DATA_DIR) + "/v4l2/uvc"));
            input->SetDevice("/dev/v4l/by-id/usb-Nobody_Gone_Camera-video-index0");
            return input;
        },
        [] { return std::map<std::string, CameraInfo_t>{{"cam-gone", {"Gone camera", "cam-gone"}}}; });
    Configure(0, "cam-gone");
    const UID self{"alice", "example.org", "desk"};
    UID::SetMyself(self);
    auto windows = std::make_shared<zumi_test::RecordingVideoWindows>();
    zumiVideoUI::SetVideoWindowUI(windows);
    ZumiVideoWindowService::StartService();
    ZumiStartCallLocalMedia();
    const std::string reason = CameraErrorText(ZumiMediaInput::ErrorDeviceNotFound);
    EXPECT_TRUE(windows->WaitFor([&](const auto& all) {
        for (const auto& [id, w] : all)
            if (w.uid.IsSameUser(self) && w.feedId == 0)
                for (const auto& [text, problem] : w.cameraStatus)
                    if (text == reason && problem) return true;
        return false;
    }, std::chrono::seconds(30)))
        << "the own window was not told why its camera failed";
    ZumiStopCallLocalMedia();
    ZumiVideoWindowService::Instance()->StopService();
    zumiVideoUI::SetVideoWindowUI(nullptr);
    UID::SetMyself(UID());
}

// Cameras beyond the fifteen aux feeds stay unused rather than making feeds 16 and up,
// which no pack, window or message can name.
TEST_F(VideoFeedTest, UsingAllCamerasStopsAtTheLastAuxFeed) {
    std::map<std::string, std::string> many;
    for (int i = 0; i < 18; ++i) many["cam-" + std::string(1, char('a' + i))] = "white";
    Cameras(many);
    Feeds()->UseAllCameras();
    for (unsigned f = 0; f <= 15; ++f) EXPECT_TRUE(HasVideoDeviceSettings(uint8_t(f))) << f;
    for (unsigned f = 16; f < 20; ++f) EXPECT_FALSE(HasVideoDeviceSettings(uint8_t(f))) << f;
    EXPECT_EQ(GetVideoDevicePath(0), "cam-a");
    EXPECT_EQ(GetVideoDevicePath(15), "cam-p");
    EXPECT_EQ(Feeds()->GetActiveCameraFeeds().size(), 16u);
}

// A snapshot is taken from the feed's next frame when that frame comes within 3 s of the
// request; an older request is dropped unwritten, and a newer request of the feed replaces
// the one before. The clock stands still but for the steps the cases make.
TEST_F(VideoFeedTest, ASnapshotIsTakenFromTheNextFrameOnlyWithinThreeSeconds) {
    Cameras({{"cam-a", "white"}});
    Configure(0, "cam-a");
    std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::now()};
    zplat::SetSteadyClockForTesting([&now] { return now.load(); });
    std::mutex lock;
    // The clock and the writer go back also when a case fails half-way.
    struct Restores {
        ~Restores() {
            if (auto feeds = ZumiVideoFeedService::Instance()) feeds->SetSnapshotWriter(nullptr);
            zplat::SetSteadyClockForTesting(nullptr);
        }
    } restores;
    std::vector<std::string> written;
    Feeds()->SetSnapshotWriter([&](const ZumiVideoSample&, const std::string& path) {
        std::lock_guard g(lock);
        written.push_back(path);
    });
    struct Row {
        const char* name;
        std::vector<std::string> requests;
        std::chrono::milliseconds waited;  // between the last request and the next frame
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"at once", {"/snap/a.png"}, std::chrono::milliseconds(0), {"/snap/a.png"}},
        {"2.9 s later", {"/snap/b.png"}, std::chrono::milliseconds(2900), {"/snap/b.png"}},
        {"3 s later", {"/snap/c.png"}, std::chrono::milliseconds(3000), {}},
        {"a minute later", {"/snap/d.png"}, std::chrono::minutes(1), {}},
        {"the newer of two", {"/snap/e.png", "/snap/f.png"}, std::chrono::milliseconds(100), {"/snap/f.png"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            std::lock_guard g(lock);
            written.clear();
        }
        ASSERT_FALSE(Devices()->IsCapturing("cam-a")) << "no frame comes before the consumer";
        for (const std::string& path : row.requests) Feeds()->RequestSnapshot(0, path);
        now = now.load() + row.waited;
        FrameCounter frames;
        Feeds()->AddSink(0, &frames);
        EXPECT_TRUE(WaitFor([&] { return frames.frames >= 3; }));
        Feeds()->RemoveSink(0, &frames);
        std::lock_guard g(lock);
        EXPECT_EQ(written, row.expected) << "a request is served once, by the first frame";
    }
}

// Stopping the service takes its proxies away; a camera still holding one would deliver
// into freed memory, so every feed leaves its camera first.
TEST_F(VideoFeedTest, StoppingTheServiceDetachesEveryFeedFromItsCamera) {
    Cameras({{"cam-a", "white"}, {"cam-b", "black"}});
    Configure(0, "cam-a");
    Configure(1, "cam-b");
    FrameCounter main, aux;
    Feeds()->AddSink(0, &main);
    Feeds()->AddSink(1, &aux);
    ASSERT_TRUE(WaitFor([&] { return main.frames >= 2 && aux.frames >= 2; }));
    Feeds()->StopService();
    EXPECT_FALSE(Devices()->IsCapturing("cam-a"));
    EXPECT_FALSE(Devices()->IsCapturing("cam-b"));
    EXPECT_FALSE(Devices()->GetCameraInput("cam-a")->HasSinks());
    EXPECT_FALSE(Devices()->GetCameraInput("cam-b")->HasSinks());
}

TEST_F(VideoFeedTest, CreatingAuxFeedsStopsAtFifteenAndReusesAFeedThatHoldsTheCamera) {
    std::map<std::string, std::string> many;
    for (int i = 0; i < 16; ++i) many["cam-" + std::string(1, char('a' + i))] = "white";
    Cameras(many);
    for (const auto& [id, pattern] : many) Feeds()->CreateAuxCameraFeed(id);
    EXPECT_EQ(GetVideoDevicePath(1), "cam-a");
    EXPECT_EQ(GetVideoDevicePath(15), "cam-o");
    EXPECT_FALSE(HasVideoDeviceSettings(16));
    Feeds()->SetAuxCameraFeedEnabled(3, false, 0);
    EXPECT_FALSE(Feeds()->IsCameraFeedActive(3));
    Feeds()->CreateAuxCameraFeed("cam-c");
    EXPECT_TRUE(Feeds()->IsCameraFeedActive(3)) << "the feed that holds the camera is enabled again";
    Feeds()->RemoveAuxCameraFeed(2);
    EXPECT_FALSE(HasVideoDeviceSettings(2));
}

// The camera menu offers the main feed's camera too: chosen there, it stays the main feed's.
TEST_F(VideoFeedTest, AddingTheMainFeedsCameraAsAnotherCameraMakesNoSecondFeedOfIt) {
    // The main feed's stored id as the camera list spells it, and in another letter case.
    for (const char* stored : {"cam-a", "CAM-A"}) {
        SCOPED_TRACE(stored);
        for (unsigned char f = 0; f < 3; ++f) RemoveVideoDevice(f);
        Feeds()->Reset();
        Cameras({{"cam-a", "white"}, {"cam-b", "black"}});
        Configure(0, stored);
        Feeds()->CreateAuxCameraFeed("cam-a");
        EXPECT_FALSE(HasVideoDeviceSettings(1)) << "no aux feed on the main feed's camera";
        EXPECT_EQ(Feeds()->GetActiveCameraFeeds(), std::vector<unsigned char>{0});
        // Control: another camera becomes the first aux feed.
        Feeds()->CreateAuxCameraFeed("cam-b");
        EXPECT_EQ(GetVideoDevicePath(1), "cam-b");
        EXPECT_EQ(Feeds()->GetActiveCameraFeeds(), (std::vector<unsigned char>{0, 1}));
    }
}

TEST_F(VideoFeedTest, CamerasComingAndGoingMoveTheMainFeedAndKeepAuxFeedsTheirDevice) {
    Cameras({{"cam-a", "white"}, {"cam-b", "black"}});
    Configure(1, "cam-b");
    FrameCounter main, aux;
    Feeds()->AddSink(0, &main);
    Feeds()->AddSink(1, &aux);
    EXPECT_EQ(Feeds()->GetCameraDevice(0), "cam-a");
    std::vector<unsigned char> removed, arrived;
    auto r = Feeds()->CameraFeedDeviceRemoved.Connect([&](unsigned char f) {
        removed.push_back(f);
        return true;
    });
    auto a = Feeds()->CameraFeedDeviceArrived.Connect([&](unsigned char f) {
        arrived.push_back(f);
        return true;
    });
    // cam-b unplugged: the aux feed keeps it and waits for it.
    Cameras({{"cam-a", "white"}});
    Feeds()->OnCameraRemoved("CAM-B");
    EXPECT_EQ(removed, std::vector<unsigned char>{1});
    EXPECT_EQ(Feeds()->GetCameraDevice(1), "cam-b");
    Cameras({{"cam-a", "white"}, {"cam-b", "black"}});
    Feeds()->OnCameraArrived("cam-b");
    EXPECT_EQ(arrived, std::vector<unsigned char>{1});
    aux.frames = 0;
    EXPECT_TRUE(WaitFor([&] { return aux.frames >= 3; })) << "restarted";

    std::vector<CameraInfo_t> list;
    int selected = -2;
    Feeds()->ListCameras(list, selected);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(selected, 0) << "the main feed's camera";

    int mirrors = 0, labels = 0;
    auto m = Feeds()->CameraFeedMirrorChanged.Connect([&](unsigned char, int) {
        ++mirrors;
        return true;
    });
    auto l = Feeds()->CameraFeedLabelChanged.Connect([&](unsigned char, int) {
        ++labels;
        return true;
    });
    Feeds()->SetCameraFeedMirror(1, true, 3);
    Feeds()->SetCameraFeedLabel(1, "Desk");
    EXPECT_TRUE(IsVideoDeviceMirrored(1));
    EXPECT_EQ(GetVideoDeviceLabel(1), "Desk");
    EXPECT_EQ(mirrors, 1);
    EXPECT_EQ(labels, 1);
    Feeds()->RemoveSink(0, &main);
    Feeds()->RemoveSink(1, &aux);
}

// "-cam 1" and "-auxcam 2 2" name cameras by their place in the camera list: the list the AV
// windows open with gives them to their feeds, once; a place past the list's end is dropped.
// The plain list (the control) leaves the choices alone.
TEST_F(VideoFeedTest, CamerasChosenOnTheCommandLineGoToTheirFeedsOnce) {
    Cameras({{"cam-a", "white"}, {"cam-b", "black"}, {"cam-c", "white"}});
    Configure(0, "cam-a");
    std::vector<int>& slots = ZumiRuntimeSettings::Instance().cameraSlots;
    const std::vector<int> saved = slots;
    slots.assign(16, -1);
    slots[0] = 1;
    slots[2] = 2;
    slots[3] = 7;
    std::vector<CameraInfo_t> list;
    int selected = -2;
    Feeds()->ListCameras(list, selected);
    EXPECT_EQ(GetVideoDevicePath(0), "cam-a") << "the plain list applies nothing";
    EXPECT_EQ(selected, 0);
    Feeds()->GetCameras(list, selected);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(GetVideoDevicePath(0), "cam-b");
    EXPECT_EQ(selected, 1) << "the main feed's new camera is the one selected";
    EXPECT_EQ(GetVideoDevicePath(2), "cam-c");
    EXPECT_TRUE(IsVideoDeviceEnabled(2));
    EXPECT_FALSE(HasVideoDeviceSettings(3)) << "no eighth camera";
    EXPECT_EQ(slots, std::vector<int>(16, -1));
    // Once applied, a later choice of the user's stands.
    SetVideoDeviceOverride(0, std::string("cam-a"), true);
    Feeds()->GetCameras(list, selected);
    EXPECT_EQ(GetVideoDevicePath(0), "cam-a");
    EXPECT_EQ(selected, 0);
    slots = saved;
}

// Started with "-no_video" the client touches no camera when one comes or goes; the same
// events without it restart and report the aux feed's camera (the control).
TEST_F(VideoFeedTest, StartedWithoutVideoCamerasComingAndGoingChangeNothing) {
    for (const bool noVideo : {false, true}) {
        SCOPED_TRACE(noVideo ? "-no_video" : "with video");
        for (unsigned char f = 0; f < 3; ++f) RemoveVideoDevice(f);
        Feeds()->Reset();
        Cameras({{"cam-a", "white"}, {"cam-b", "black"}});
        Configure(1, "cam-b");
        FrameCounter aux;
        Feeds()->AddSink(1, &aux);
        std::vector<unsigned char> removed, arrived;
        auto r = Feeds()->CameraFeedDeviceRemoved.Connect([&](unsigned char f) {
            removed.push_back(f);
            return true;
        });
        auto a = Feeds()->CameraFeedDeviceArrived.Connect([&](unsigned char f) {
            arrived.push_back(f);
            return true;
        });
        ZumiCommandLine().noVideo = noVideo;
        Cameras({{"cam-a", "white"}});
        Feeds()->OnCameraRemoved("cam-b");
        Cameras({{"cam-a", "white"}, {"cam-b", "black"}});
        Feeds()->OnCameraArrived("cam-b");
        ZumiCommandLine().noVideo = false;
        EXPECT_EQ(removed, noVideo ? std::vector<unsigned char>{} : std::vector<unsigned char>{1});
        EXPECT_EQ(arrived, noVideo ? std::vector<unsigned char>{} : std::vector<unsigned char>{1});
        Feeds()->RemoveSink(1, &aux);
    }
}

}  // namespace
