// The real zumi program and the voice engine: with a private sound server named by
// PULSE_SERVER the audio service starts from the service table, the device modules are
// clients of that server while the program runs and are gone after shutdown; with no server
// the program starts all the same, its audio off, said in one line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "process/ProcessHarness.h"
#include "support/PulseRig.h"

namespace {

using namespace zumiproc;

size_t ZumiAudioClients(const zumi_test::PulseRig& rig) {
    auto clients = rig.Clients();
    return static_cast<size_t>(std::count(clients.begin(), clients.end(), "zumi"));
}

TEST(ZumiAudioProcess, TheAudioServiceStartsWithTheProgramOnTheSoundServerAndLeavesItAtShutdown) {
    zumi_test::PulseRig rig;
    ASSERT_TRUE(rig.Start(false)) << rig.Error();
    ASSERT_GE(rig.AddNullSink("spkA"), 0);
    ASSERT_GE(rig.AddSineSource("mic440", 440), 0);
    Home home;
    Child zumi(home, {}, {PortEnv(PortBase(7)), "PULSE_SERVER=" + rig.Server()});
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadLog(home.Log());
    // The main module and the alert engine's playout-only one.
    EXPECT_TRUE(zumi_test::PulseEventually([&] { return ZumiAudioClients(rig) == 2; })) << ZumiAudioClients(rig);
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    EXPECT_TRUE(zumi_test::PulseEventually([&] { return ZumiAudioClients(rig) == 0; })) << ZumiAudioClients(rig);
    const std::string log = ReadLog(home.Log());
    const std::vector<std::string> order = {"InitWebrtc: WebRTC engine started",
                                            "ZumiService::StartService - Starting ZumiAudioService",
                                            kReady,
                                            // The network's shutdown takes the engine and its devices down first.
                                            "Cleaning up webrtc audio module and threads",
                                            "Shutdown - stopping services",
                                            "ZumiService::StopService - Stopping ZumiAudioService",
                                            "ZumiAudioService::OnStop stopping mic and speaker",
                                            "ZumiAudioService::~ZumiAudioService()"};
    size_t at = 0;
    for (const auto& line : order) {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << log;
        at = found;
    }
    EXPECT_EQ(log.find("no sound server answered"), std::string::npos);
}

TEST(ZumiAudioProcess, WithoutASoundServerTheProgramStartsAndSaysAudioIsOffOnce) {
    Home home;
    Child zumi(home, {}, {PortEnv(PortBase(8)), "PULSE_SERVER=unix:" + home.dir + "/no-sound-server"});
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadLog(home.Log());
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    const std::string log = ReadLog(home.Log());
    EXPECT_NE(log.find("ZumiService::StartService - Starting ZumiAudioService"), std::string::npos) << log;
    // Both modules fail; the program says it once.
    size_t count = 0;
    for (size_t p = log.find("no sound server answered"); p != std::string::npos;
         p = log.find("no sound server answered", p + 1))
        ++count;
    EXPECT_EQ(count, 1u) << log;
}

size_t WiringStreamCount(const zumi_test::PulseRig& rig, bool playback) {
    auto clients = rig.StreamClients(playback);
    return static_cast<size_t>(std::count(clients.begin(), clients.end(), "zumi"));
}

// A headset unplugged while the audio settings run, with the microphone muted: the program
// moves its speaker to the server's new default and keeps the mute.
TEST(ZumiAudioProcess, AnUnpluggedHeadsetMovesTheSpeakerToTheDefaultWhileMuted) {
    zumi_test::PulseRig rig;
    ASSERT_TRUE(rig.Start(false)) << rig.Error();
    ASSERT_GE(rig.AddNullSink("spkA"), 0);
    const int headset = rig.AddNullSink("headset");
    ASSERT_GE(headset, 0);
    ASSERT_GE(rig.AddSineSource("mic440", 440), 0);
    ASSERT_TRUE(rig.SetDefaultSink("headset"));
    ASSERT_TRUE(rig.SetDefaultSource("mic440"));
    Home home;
    Child zumi(home, {},
               {PortEnv(PortBase(9)), "PULSE_SERVER=" + rig.Server(),
                "ZUMI_TEST_ACTION=audio_settings_muted@WelcomeGetParamsState",
                "ZUMI_TEST_AUDIO_CLOSE=" + home.dir + "/close-audio-settings",
                // Once the microphone and speaker chains have run, LeakSanitizer reports one
                // 16 KiB block allocated inside GLib at exit (no frame of ours on its stack,
                // and none with full unwinding); until that is traced this child skips the check.
                "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_TRUE(WaitForText(home.Log(), "ZumiAudioService::MuteLocal, mute = 1", 60s)) << ReadLog(home.Log());
    std::string log = ReadLog(home.Log());
    EXPECT_NE(log.find("ZumiAudioService::SetPlayoutDevice(selection:-1)(device_index:"), std::string::npos) << log;
    EXPECT_NE(log.find("(device_guid:headset)"), std::string::npos) << log;
    // Our microphone and speaker streams, and the alert module's connection.
    EXPECT_TRUE(zumi_test::PulseEventually([&] {
        auto mics = rig.StreamClients(false);
        auto speakers = rig.StreamClients(true);
        return std::count(mics.begin(), mics.end(), "zumi") == 1 && std::count(speakers.begin(), speakers.end(), "zumi") == 1;
    }));

    ASSERT_TRUE(rig.Unload(headset));
    ASSERT_TRUE(rig.SetDefaultSink("spkA"));
    ASSERT_TRUE(WaitForText(home.Log(), "ZumiAudioService::RestartDevices Speakers", 60s)) << ReadLog(home.Log());
    log = ReadLog(home.Log());
    const size_t restart = log.find("ZumiAudioService::RestartDevices Speakers");
    const size_t lineEnd = log.find('\n', restart);
    EXPECT_NE(log.substr(restart, lineEnd - restart).find("(device_guid:spkA)"), std::string::npos)
        << log.substr(restart, lineEnd - restart);
    EXPECT_TRUE(zumi_test::PulseEventually([&] {
        auto speakers = rig.StreamClients(true);
        return std::count(speakers.begin(), speakers.end(), "zumi") == 1;
    }));
    // The mute outlived the switch: no unmute was applied.
    EXPECT_EQ(ReadLog(home.Log()).find("ZumiAudioService::MuteLocal, mute = 0"), std::string::npos);

    // The page closed: our streams leave the server.
    std::ofstream(home.dir + "/close-audio-settings").put('\n');
    EXPECT_TRUE(WaitForText(home.Log(), "ZumiAudioService::StopVoiceEngine() Stopped.", 60s)) << ReadLog(home.Log());
    EXPECT_TRUE(zumi_test::PulseEventually(
        [&] { return WiringStreamCount(rig, true) == 0 && WiringStreamCount(rig, false) == 0; }));

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// The ring of the audio settings, the user's speaker being another than the system's default:
// asked to ring on the default speaker too, the program plays it on both; otherwise only the
// chosen speaker hears it.
TEST(ZumiAudioProcess, TheRingSoundsOnTheDefaultSpeakerTooOnlyWhenAsked) {
    for (const bool both : {true, false}) {
        SCOPED_TRACE(both ? "selected speaker and the default" : "selected speaker only");
        zumi_test::PulseRig rig;
        ASSERT_TRUE(rig.Start(false)) << rig.Error();
        ASSERT_GE(rig.AddNullSink("spkA"), 0);
        ASSERT_GE(rig.AddNullSink("spkB"), 0);
        ASSERT_GE(rig.AddSineSource("mic440", 440), 0);
        ASSERT_TRUE(rig.SetDefaultSink("spkA"));
        ASSERT_TRUE(rig.SetDefaultSource("mic440"));
        zumi_test::PulseRig::Recorder onDefault(rig, "spkA.monitor");
        zumi_test::PulseRig::Recorder onChosen(rig, "spkB.monitor");
        ASSERT_TRUE(onDefault.Ok() && onChosen.Ok());
        ASSERT_TRUE(zumi_test::PulseEventually([&] { return onDefault.Started() && onChosen.Started(); }));
        Home home;
        ASSERT_TRUE(home.Write("data/Zumi/config.json", std::string("{\"audioOutDevice\": \"spkB\", \"audioRingOnDefaultDevice\": ") +
                                                          (both ? "true" : "false") + "}"));
        Child zumi(home, {},
                   {PortEnv(PortBase(73)), "PULSE_SERVER=" + rig.Server(),
                    "ZUMI_TEST_ACTION=audio_settings_ring@WelcomeGetParamsState",
                    // As the walk above: GLib's block at exit after the audio chains ran.
                    "ASAN_OPTIONS=detect_leaks=0"});
        ASSERT_TRUE(WaitForText(home.Log(), "Test action: the ring of the audio settings", 120s)) << ReadLog(home.Log());
        // The loudest 100 ms each speaker heard since the start.
        const auto loudest = [](zumi_test::PulseRig::Recorder& recorder) {
            const std::vector<int16_t> heard = recorder.All();
            double best = -120;
            for (size_t at = 0; at + 4800 <= heard.size(); at += 2400)
                best = std::max(best, zumi_test::RmsDbfs(heard.data() + at, 4800));
            return best;
        };
        EXPECT_TRUE(zumi_test::PulseEventually([&] { return loudest(onChosen) > -40; }, 30s))
            << "chosen speaker at " << loudest(onChosen) << " dBFS\n" << ReadLog(home.Log());
        if (both) {
            EXPECT_TRUE(zumi_test::PulseEventually([&] { return loudest(onDefault) > -40; }, 30s))
                << "default speaker at " << loudest(onDefault) << " dBFS\n" << ReadLog(home.Log());
        } else {
            // Two seconds more of the default speaker: a sound begun with the ring is in by then.
            const size_t until = onDefault.Count() + 96000;
            ASSERT_TRUE(zumi_test::PulseEventually([&] { return onDefault.Count() >= until; }));
            EXPECT_LT(loudest(onDefault), -60) << "the default speaker heard the ring";
        }
        EXPECT_EQ(ReadLog(home.Log()).find("PlayFileOnDefaultSpeaker"), std::string::npos) << ReadLog(home.Log());
        zumi.Signal(SIGTERM);
        const int status = zumi.Wait(30s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    }
}

}  // namespace
