// The audio service's parts joined over the real engine and a private sound server: the
// devices of a start, a headset unplugged mid-call moving the call to the default, a volume
// move that changes no device, the mute through the service's queue with the detector and
// watchdog following the start and stop, and a UI alert heard on the speaker.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "MediaService/Audio/zumiAudioDevices.h"
#include "MediaService/Audio/zumiAudioService.h"
#include "MediaService/Audio/zumiMicWatchdog.h"
#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "Tools/Events/ZumiCallbackEvent.h"
#include "UIAbstraction/zumiUIAlerts.h"
#include "support/LogCapture.h"
#include "support/PulseRig.h"

namespace {

using Purpose = ZumiAudioService::Purpose;

size_t WiringStreams(const zumi_test::PulseRig& rig, bool playback) {
    auto clients = rig.StreamClients(playback);
    return static_cast<size_t>(std::count(clients.begin(), clients.end(), "zumi"));
}

class AudioServiceWiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.Start()) << rig.Error();
        ASSERT_GE(rig.AddNullSink("spkA"), 0);
        ASSERT_GE(rig.AddSineSource("mic440", 440), 0);
        ASSERT_TRUE(rig.SetDefaultSink("spkA"));
        ASSERT_TRUE(rig.SetDefaultSource("mic440"));
    }
    void StartAll() {
        InitWebrtc();
        ASSERT_TRUE(g_audioDeviceModule && g_audioDeviceModule->Initialized());
        ZumiAudioService::StartService();
        service = ZumiAudioService::Instance();
        ASSERT_TRUE(service);
        for (int e : {2, 8, 9, 10, 11, 12})
            service->GetEvents()->Subscribe(e, this, [this, e](ZumiCallbackEvent*) {
                ++events[e];
                if (e >= 8) ++deviceEvents;
            });
    }
    void TearDown() override {
        if (service) {
            service->GetEvents()->Unsubscribe(this);
            service->StopService();
        }
        service.reset();
        CleanupWebrtc();
        ZumiAudioService::SetAlertSoundFolder("");
    }
    zumi_test::LogCapture log;
    zumi_test::PulseRig rig;
    std::shared_ptr<ZumiAudioService> service;
    std::atomic<int> events[13] = {};
    std::atomic<int> deviceEvents{0};
};

TEST_F(AudioServiceWiringTest, AnUnpluggedHeadsetMovesTheCallToTheDefaultAndAVolumeMoveChangesNothing) {
    const int headset = rig.AddNullSink("headset");
    ASSERT_GE(headset, 0);
    ASSERT_TRUE(rig.SetDefaultSink("headset"));
    StartAll();
    service->StartVoiceEngine(Purpose::PurposeMeeting);
    ASSERT_TRUE(service->FlushForTesting());
    ASSERT_TRUE(service->Devices());
    EXPECT_EQ(service->Devices()->PlayoutDeviceId(), "headset");
    EXPECT_EQ(service->Devices()->RecordingDeviceId(), "mic440");
    EXPECT_TRUE(log.Has("ZumiAudioService::GetAudioDeviceLayer() using kLinuxPulseAudio Audio Layer"));

    // A volume move, then a device that comes: the server reports in order, so once the
    // device's report is here the volume's would have been too.
    ASSERT_TRUE(rig.Pactl({"set-sink-volume", "spkA", "30%"}));
    ASSERT_TRUE(rig.Pactl({"set-source-volume", "mic440", "40%"}));
    ASSERT_GE(rig.AddNullSink("spkC"), 0);
    ASSERT_TRUE(zumi_test::PulseEventually([&] { return events[8] >= 1; }));
    EXPECT_EQ(deviceEvents.load(), 1);
    ASSERT_TRUE(zumi_test::PulseEventually([&] { return log.Has("ZumiAudioService::RestartDevices()"); }));
    ASSERT_TRUE(zumi_test::PulseEventually([&] { return !service->Devices()->RestartPending(); }));
    EXPECT_EQ(log.Count("ZumiAudioService::RestartDevices()"), 1u);
    EXPECT_EQ(service->Devices()->PlayoutDeviceId(), "headset");

    // Unplugged: the server's default becomes spkA and the call follows it.
    ASSERT_TRUE(rig.Unload(headset));
    ASSERT_TRUE(rig.SetDefaultSink("spkA"));
    EXPECT_TRUE(zumi_test::PulseEventually([&] { return service->Devices()->PlayoutDeviceId() == "spkA"; }))
        << service->Devices()->PlayoutDeviceId();
    EXPECT_GE(events[9].load(), 1);
    EXPECT_TRUE(zumi_test::PulseEventually([&] {
        return WiringStreams(rig, true) == 1 && WiringStreams(rig, false) == 1;
    }));
    service->StopVoiceEngine(Purpose::PurposeMeeting);
    ASSERT_TRUE(service->FlushForTesting());
}

TEST_F(AudioServiceWiringTest, MuteGoesThroughTheQueueAndTheStartAndStopDriveTheDetectorAndWatchdog) {
    StartAll();
    // Muted before the engine runs: remembered, applied by the start.
    service->MuteLocal(true);
    ASSERT_TRUE(service->FlushForTesting());
    EXPECT_TRUE(service->IsInputMuted());
    EXPECT_FALSE(service->TalkDetectorForTesting()->Checking);
    EXPECT_EQ(events[2].load(), 0);

    service->StartVoiceEngine(Purpose::PurposeMeeting);
    ASSERT_TRUE(service->FlushForTesting());
    EXPECT_TRUE(service->GetLocalMicState().Muted);
    EXPECT_TRUE(service->TalkDetectorForTesting()->Checking);
    EXPECT_TRUE(service->TalkDetectorForTesting()->Enabled);
    EXPECT_EQ(events[2].load(), 1);
    EXPECT_TRUE(log.Has("AudioPacketsCapturedWatchdog()"));
    EXPECT_FALSE(log.Has("0 mics, don't run watchdog."));

    service->MuteLocal(false);
    ASSERT_TRUE(service->FlushForTesting());
    EXPECT_FALSE(service->IsInputMuted());
    EXPECT_FALSE(service->TalkDetectorForTesting()->Checking);
    EXPECT_EQ(events[2].load(), 2);

    // The meeting over: the detector may no longer alert.
    service->StopVoiceEngine(Purpose::PurposeMeeting);
    ASSERT_TRUE(service->FlushForTesting());
    EXPECT_FALSE(service->TalkDetectorForTesting()->Enabled);
    EXPECT_FALSE(service->VoiceEngineIsRunning());
}

TEST_F(AudioServiceWiringTest, AUiAlertIsHeardOnTheSpeakerAndItsStreamEndsAfterwards) {
    const std::filesystem::path folder = rig.Folder() + "/sounds";
    std::filesystem::create_directories(folder);
    {
        // One second of 1 kHz at half scale, raw 16 kHz mono.
        std::ofstream out(folder / "chat_message.pcm", std::ios::binary);
        for (int i = 0; i < 16000; ++i) {
            const int16_t v = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * i / 16000.0));
            out.write(reinterpret_cast<const char*>(&v), sizeof v);
        }
    }
    ZumiAudioService::SetAlertSoundFolder(folder.string());
    StartAll();
    zumi_test::PulseRig::Recorder speaker(rig, "spkA.monitor");
    ASSERT_TRUE(speaker.Ok());
    zumiUI::PlayAlert(3, -1);
    double best = -120;
    EXPECT_TRUE(zumi_test::PulseEventually([&] {
        auto last = speaker.Last(4800);
        if (last.size() == 4800) best = std::max(best, zumi_test::GoertzelDbfs(last, 1000));
        return best > -20;
    })) << "1 kHz at " << best << " dBFS";
    // The file ends; the alert device's stream goes 2 s after.
    EXPECT_TRUE(zumi_test::PulseEventually([&] { return WiringStreams(rig, true) == 0; }));
    EXPECT_FALSE(log.Has("failed to play audio file"));
}

}  // namespace
