// The call sounds on a real speaker: the client's own ring and ring-back sounds, played by
// the audio service on the sound server's default sink while the meeting counts say a call
// rings, and gone from the sink's monitor once the call leaves that state. (How soon is a
// question of speed, which a busy machine decides here: the test waits for the silence.)
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "ApplicationLayer/Mesh/ZumiCallAlertService.h"
#include "ApplicationLayer/Media/zumiAudioRegistration.h"
#include "MediaService/Audio/zumiAudioService.h"
#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "Platform/WebRTC/AudioDevice.h"
#include "support/LogCapture.h"
#include "support/PulseRig.h"
#include "tests/ApplicationLayer/Mesh/CallUIRig.h"

namespace {

using namespace callui;
using Clock = std::chrono::steady_clock;

// Loud: the last 60 ms (longer than any rest inside the sounds) above -40 dBFS.
bool RingHeard(zumi_test::PulseRig::Recorder& recorder) {
    const auto last = recorder.Last(2880);
    return last.size() == 2880 && zumi_test::RmsDbfs(last.data(), last.size()) > -40;
}

class CallRingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.Start()) << rig.Error();
        ASSERT_GE(rig.AddNullSink("speaker"), 0);
        ASSERT_GE(rig.AddNullSink("quiet_mic"), 0);
        ASSERT_GE(rig.AddRemapSource("mic", "quiet_mic.monitor"), 0);
        ASSERT_TRUE(rig.SetDefaultSink("speaker"));
        ASSERT_TRUE(rig.SetDefaultSource("mic"));
        InitWebrtc();
        ASSERT_TRUE(g_audioDeviceModule && g_audioDeviceModule->Initialized());
        ZumiAudioService::SetAlertSoundFolder(ZUMI_ALERT_SOUND_DIR);
        RegisterAudioServiceHooks();
        ZumiAudioService::StartService();
        audio = ZumiAudioService::Instance();
        ASSERT_TRUE(audio);
    }
    void TearDown() override {
        if (audio) audio->StopService();
        audio.reset();
        ZumiAudioService::SetAlertSoundFolder("");
        CleanupWebrtc();
    }
    zumi_test::LogCapture log;
    zumi_test::PulseRig rig;
    std::shared_ptr<ZumiAudioService> audio;
};

TEST_F(CallRingTest, RingAndRingBackSoundWhileTheCallRingsAndStopWhenItRingsNoMore) {
    struct Row {
        const char* name;
        std::function<void(CallUIRig&)> start;  // brings the count to ringing
        std::function<void(CallUIRig&)> end;    // and back to zero
    };
    const Row rows[] = {
        {"incoming ring", [](CallUIRig& r) { r.Ring(r.bobDesk); },
         [](CallUIRig& r) { r.Set(r.bobDesk, CT::CALL_STATE_ENDED); }},
        {"outgoing ring-back", [](CallUIRig& r) {
             r.Dial(r.bobDesk);
             r.Set(r.bobDesk, CT::CALL_STATE_RINGING);
         },
         [](CallUIRig& r) { r.Set(r.bobDesk, CT::CALL_STATE_ESTABLISHED); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CallUIRig calls(false);
        ZumiService<ZumiCallAlertService>::StartService(ZumiCallAlertSetup{calls.mesh, calls.meeting, calls.queue});
        auto alerts = ZumiService<ZumiCallAlertService>::Instance();
        zumi_test::PulseRig::Recorder speaker(rig, "speaker.monitor");
        ASSERT_TRUE(speaker.Ok());
        // Quiet before the call.
        ASSERT_TRUE(zumi_test::PulseEventually([&] { return speaker.Count() >= 4800; }));
        EXPECT_FALSE(RingHeard(speaker));
        row.start(calls);
        // The call's virtual time runs on while the ring is awaited: its re-checks ask again.
        EXPECT_TRUE(zumi_test::PulseEventually([&] {
            calls.queue->RunFor(50);
            return RingHeard(speaker);
        })) << "monitor at " << zumi_test::RmsDbfs(speaker.Last(2880).data(), speaker.Last(2880).size()) << " dBFS";
        // It goes on sounding while the call rings (the ring is asked for again, the ring-back
        // loops); a ring's own rests and the time to its next request are short.
        const auto until = Clock::now() + std::chrono::milliseconds(1500);
        int polls = 0, heard = 0;
        while (Clock::now() < until) {
            calls.queue->RunFor(50);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++polls;
            heard += RingHeard(speaker) ? 1 : 0;
        }
        EXPECT_GE(heard * 2, polls) << heard << " of " << polls << " polls heard it";
        row.end(calls);
        // The call's queue runs while the silence is awaited, as it does below: the stop is one
        // of its tasks, and a ring's own rest must not pass for the silence before the stop ran.
        ASSERT_TRUE(zumi_test::PulseEventually([&] {
            calls.queue->RunFor(50);
            return !RingHeard(speaker);
        }));
        // And it stays quiet: nothing asks for it again.
        const auto later = Clock::now() + std::chrono::milliseconds(1500);
        while (Clock::now() < later) {
            calls.queue->RunFor(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_FALSE(RingHeard(speaker));
        }
        alerts->StopService();
    }
    EXPECT_FALSE(log.Has("failed to play audio file"));
}

}  // namespace
