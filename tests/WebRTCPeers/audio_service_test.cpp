// The audio service over the real engine and a private sound server: purposes started and
// stopped in any interleaving keep one microphone stream and one speaker stream of ours on
// the server while any purpose is left and none after; the layer in use is named; every
// local id is one entry of the users and a remote user another; the audio channel's packs
// are read and dropped. Joined to the device selection, mute and alerts: a headset
// unplugged mid-call moves the call to the default, a volume move changes no device, the
// mute goes through the queue with the detector and watchdog following start and stop, and
// a UI alert is heard on the speaker.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/Media/zumiAudioRegistration.h"
#include "MediaService/Audio/zumiAudioDevices.h"
#include "MediaService/Audio/zumiAudioNetProcessor.h"
#include "MediaService/Audio/zumiAudioPacks.h"
#include "MediaService/Audio/zumiAudioService.h"
#include "MediaService/Audio/zumiMicWatchdog.h"
#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "Network/ZumiNetInstr.h"
#include "Network/ZumiPackReader.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Events/ZumiCallbackEvent.h"
#include "UIAbstraction/zumiUIAlerts.h"
#include "support/CaptureProcessingLog.h"
#include "support/LogCapture.h"
#include "support/PulseRig.h"

namespace {

using Purpose = ZumiAudioService::Purpose;

size_t AudioServiceStreams(const zumi_test::PulseRig& rig, bool playback) {
    auto clients = rig.StreamClients(playback);
    return static_cast<size_t>(std::count(clients.begin(), clients.end(), "zumi"));
}

class AudioServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.Start()) << rig.Error();
        ASSERT_GE(rig.AddNullSink("spkA"), 0);
        ASSERT_GE(rig.AddSineSource("mic440", 440), 0);
        ASSERT_TRUE(rig.SetDefaultSink("spkA"));
        ASSERT_TRUE(rig.SetDefaultSource("mic440"));
        InitWebrtc();
        ASSERT_TRUE(g_audioDeviceModule && g_audioDeviceModule->Initialized());
        RegisterAudioServiceHooks();
        ZumiAudioService::StartService();
        service = ZumiAudioService::Instance();
        ASSERT_TRUE(service);
    }
    void TearDown() override {
        if (service) service->StopService();
        service.reset();
        CleanupWebrtc();
    }
    zumi_test::LogCapture log;
    zumi_test::PulseRig rig;
    std::shared_ptr<ZumiAudioService> service;
};

TEST_F(AudioServiceTest, InterleavedPurposesKeepOneStreamEachWayWhileAnyIsLeft) {
    struct Step {
        bool start;
        Purpose purpose;
    };
    const std::vector<std::vector<Step>> tables = {
        {{true, Purpose::PurposeMeeting}, {false, Purpose::PurposeMeeting}},
        {{true, Purpose::PurposeAudioSettings}, {true, Purpose::PurposeMeeting}, {false, Purpose::PurposeAudioSettings},
         {false, Purpose::PurposeMeeting}},
        {{true, Purpose::PurposeLocalVideo}, {true, Purpose::PurposeSetupWizard}, {false, Purpose::PurposeLocalVideo},
         {true, Purpose::PurposeLocalVideo}, {false, Purpose::PurposeSetupWizard}, {false, Purpose::PurposeLocalVideo}},
        // A purpose never started, stopped: the engine stays stopped.
        {{false, Purpose::PurposeMeeting}},
    };
    for (size_t t = 0; t < tables.size(); ++t) {
        std::set<int> held;
        for (size_t s = 0; s < tables[t].size(); ++s) {
            SCOPED_TRACE(testing::Message() << "table " << t << " step " << s);
            const Step& step = tables[t][s];
            if (step.start) {
                held.insert(step.purpose);
                service->StartVoiceEngine(step.purpose);
            } else {
                held.erase(step.purpose);
                service->StopVoiceEngine(step.purpose);
            }
            ASSERT_TRUE(service->FlushForTesting());
            const size_t want = held.empty() ? 0 : 1;
            EXPECT_EQ(service->VoiceEngineIsRunning(), !held.empty());
            EXPECT_EQ(service->HasPurposes(), !held.empty());
            EXPECT_TRUE(zumi_test::PulseEventually([&] {
                return AudioServiceStreams(rig, false) == want && AudioServiceStreams(rig, true) == want;
            })) << "microphone streams " << AudioServiceStreams(rig, false) << ", speaker streams "
                << AudioServiceStreams(rig, true) << ", wanted " << want;
        }
    }
    EXPECT_TRUE(log.Has("ZumiAudioService::StopVoiceEngine() - VoiceEngine has already been stopped."));
    EXPECT_TRUE(log.Has("ZumiAudioService::StartVoiceEngine() VoiceEngine is already running."));
    // Our layer is reported by its name, never as unknown.
    EXPECT_TRUE(log.Has("ZumiAudioService::GetAudioDeviceLayer() using kLinuxPulseAudio Audio Layer"));
    EXPECT_FALSE(log.Has("unknown Audio Layer"));
    EXPECT_EQ(service->GetLocalMicState().AudioLayer, zrtc::AudioDeviceModule::kLinuxPulseAudio);
}

TEST_F(AudioServiceTest, NullOwnAndPseudoIdsAreOneLocalEntryARemoteUserAnother) {
    const UID own("alice", "localhost");
    const UID remote("bob", "localhost");
    UID::SetMyself(own);
    const std::vector<UID> ids = {UID(), own, ZumiLocalPseudoUID(), remote};
    for (const UID& uid : ids) service->CreateChannelForUser(uid.id(), AUDIO_CHANNEL_ZUMI);
    ASSERT_TRUE(service->FlushForTesting());
    auto users = service->UsersForTesting();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_TRUE(users[0].first.Local);
    EXPECT_FALSE(users[1].first.Local);
    EXPECT_EQ(users[1].first.Uid, remote.id());
    for (const UID& uid : ids) EXPECT_TRUE(service->HasChannel(uid.id())) << uid.id();
    EXPECT_EQ(users[0].first.ToString().substr(users[0].first.ToString().find(':')), ":<Local User>");
    // The local entry stands for the signed-in user.
    std::vector<ZumiNetUID> expected{own.id(), remote.id()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(service->UsersWithChannel(), expected);
    // Stopping keeps the entry with no channel.
    service->StopSendingAudioToUser(remote.id());
    ASSERT_TRUE(service->FlushForTesting());
    EXPECT_FALSE(service->HasChannel(remote.id()));
    EXPECT_EQ(service->UsersForTesting().size(), 2u);
    UID::SetMyself(UID());
}

// The microphones a user announced go when the audio to that user stops, also when no channel
// was left; another user's stay.
TEST_F(AudioServiceTest, StoppingAUsersAudioForgetsTheMicrophonesTheyAnnounced) {
    const UID bob("bob", "localhost", "desk");
    const UID carol("carol", "localhost", "desk");
    UID::SetMyself(UID("alice", "localhost", "desk"));
    MicState offered;
    offered.mics = {{3, "Stethoscope"}, {2, "Desk mic"}};
    offered.activeMic = 3;
    for (const UID& u : {bob, carol}) {
        service->CreateChannelForUser(u.id(), AUDIO_CHANNEL_ZUMI);
        service->RemoteMicStateUpdate(u.id(), offered);
    }
    service->StopSendingAudioToUser(bob.id());
    ASSERT_TRUE(service->FlushForTesting());
    EXPECT_TRUE(service->GetRemoteMicState(bob.id()).mics.empty());
    EXPECT_EQ(service->GetRemoteMicState(bob.id()).activeMic, 0);
    EXPECT_EQ(service->GetRemoteMicState(carol.id()).mics, offered.mics) << "control: carol's call goes on";
    EXPECT_EQ(service->GetRemoteMicState(carol.id()).activeMic, 3);
    // Announced again while no channel is left, and stopped again: forgotten all the same.
    service->RemoteMicStateUpdate(bob.id(), offered);
    ASSERT_TRUE(service->FlushForTesting());
    ASSERT_EQ(service->GetRemoteMicState(bob.id()).mics, offered.mics);
    service->StopSendingAudioToUser(bob.id());
    ASSERT_TRUE(service->FlushForTesting());
    EXPECT_TRUE(service->GetRemoteMicState(bob.id()).mics.empty());
    EXPECT_FALSE(service->HasChannel(bob.id()));
    UID::SetMyself(UID());
}

// The service's events of devices and mute, counted.
class AudioServiceWiringTest : public AudioServiceTest {
protected:
    void SetUp() override {
        AudioServiceTest::SetUp();
        if (HasFatalFailure()) return;
        for (int e : {2, 8, 9, 10, 11, 12})
            service->GetEvents()->Subscribe(e, this, [this, e](ZumiCallbackEvent*) {
                ++events[e];
                if (e >= 8) ++deviceEvents;
            });
    }
    void TearDown() override {
        if (service) service->GetEvents()->Unsubscribe(this);
        AudioServiceTest::TearDown();
        ZumiAudioService::SetAlertSoundFolder("");
    }
    std::atomic<int> events[13] = {};
    std::atomic<int> deviceEvents{0};
};

TEST_F(AudioServiceWiringTest, AnUnpluggedHeadsetMovesTheCallToTheDefaultAndAVolumeMoveChangesNothing) {
    // The headset's becoming the default reaches the device layer late on a slow machine; had
    // it come after the start below it would be counted as a change made during the call.
    auto headsetIsDefault = std::make_shared<std::atomic<bool>>(false);
    g_audioDeviceModule->SetDeviceChangeCallback([headsetIsDefault](const zrtc::AudioDeviceChange& c) {
        if (c.kind == zrtc::AudioDeviceChange::kDefaultChanged && c.playout && c.guid == "headset")
            *headsetIsDefault = true;
    });
    const int headset = rig.AddNullSink("headset");
    ASSERT_GE(headset, 0);
    ASSERT_TRUE(rig.SetDefaultSink("headset"));
    ASSERT_TRUE(zumi_test::PulseEventually([&] { return headsetIsDefault->load(); }));
    const size_t restartsBefore = log.Count("ZumiAudioService::RestartDevices()");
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
    ASSERT_TRUE(zumi_test::PulseEventually(
        [&] { return log.Count("ZumiAudioService::RestartDevices()") > restartsBefore; }));
    ASSERT_TRUE(zumi_test::PulseEventually([&] { return !service->Devices()->RestartPending(); }));
    EXPECT_EQ(log.Count("ZumiAudioService::RestartDevices()"), restartsBefore + 1);
    EXPECT_EQ(service->Devices()->PlayoutDeviceId(), "headset");

    // Unplugged: the server's default becomes spkA and the call follows it.
    ASSERT_TRUE(rig.Unload(headset));
    ASSERT_TRUE(rig.SetDefaultSink("spkA"));
    EXPECT_TRUE(zumi_test::PulseEventually([&] { return service->Devices()->PlayoutDeviceId() == "spkA"; }))
        << service->Devices()->PlayoutDeviceId();
    // The removal is reported on its own, not necessarily before the new default moved the call.
    EXPECT_TRUE(zumi_test::PulseEventually([&] { return events[9] >= 1; }));
    EXPECT_TRUE(zumi_test::PulseEventually([&] {
        return AudioServiceStreams(rig, true) == 1 && AudioServiceStreams(rig, false) == 1;
    }));
    service->StopVoiceEngine(Purpose::PurposeMeeting);
    ASSERT_TRUE(service->FlushForTesting());
}

// The processing configured for the microphone (all of it, by default) is applied by the
// engine's start after the microphone was chosen, and reaches the microphone's running capture
// chain: the chain reports it, and the microphone's stream on the server is still the one the
// start opened, with no device event (no peer hears of a new microphone).
TEST_F(AudioServiceWiringTest, TheProcessingTheStartAppliesReachesTheRunningMicrophone) {
    service->StartVoiceEngine(Purpose::PurposeMeeting);
    ASSERT_TRUE(service->FlushForTesting());
    ASSERT_TRUE(zumi_test::PulseEventually([&] { return AudioServiceStreams(rig, false) == 1; }));
    const auto streams = rig.Pactl({"list", "short", "source-outputs"});
    ASSERT_TRUE(streams);
    const std::string wanted = "echo cancellation on, noise suppression on, gain control on, high-pass filter off";
    EXPECT_TRUE(zumi_test::PulseEventually([&] { return zumi_test::LastCaptureReport(log.Text()) == wanted; }))
        << zumi_test::LastCaptureReport(log.Text());
    EXPECT_EQ(rig.Pactl({"list", "short", "source-outputs"}), streams);
    EXPECT_EQ(deviceEvents.load(), 0);
    service->StopVoiceEngine(Purpose::PurposeMeeting);
    ASSERT_TRUE(service->FlushForTesting());
}

// The engine's start reports how long it took to the call-quality service, which sends it with
// the system description; until then the description says -1.
TEST_F(AudioServiceWiringTest, TheEngineStartTimeReachesTheCallQualityService) {
    ZumiService<CallQuality>::StartService();
    auto quality = ZumiService<CallQuality>::Instance();
    ASSERT_TRUE(quality);
    int seen = -2;
    quality->PostCommandAndWait([&] { seen = quality->audioStartupTime; });
    EXPECT_EQ(seen, -1);
    service->StartVoiceEngine(Purpose::PurposeMeeting);
    ASSERT_TRUE(service->FlushForTesting());
    EXPECT_TRUE(log.Has("ZumiAudioService():StartVoiceEngine() took"));
    quality->PostCommandAndWait([&] { seen = quality->audioStartupTime; });
    EXPECT_GE(seen, 0);
    service->StopVoiceEngine(Purpose::PurposeMeeting);
    ASSERT_TRUE(service->FlushForTesting());
    quality->StopService();
}

// A remote user's playback volume reaches the call report as the percent of the received sound
// it plays at (the slider's middle, 15 of 60, is half of it), only while the engine runs.
TEST_F(AudioServiceWiringTest, AUsersVolumeReachesTheCallReportInPercent) {
    ZumiService<CallQuality>::StartService();
    auto quality = ZumiService<CallQuality>::Instance();
    ASSERT_TRUE(quality);
    const UID bob("bob", "localhost", "desk");
    auto levelOf = [&] {
        int level = -1;
        quality->PostCommandAndWait([&] {
            auto it = quality->users.find(bob);
            level = it == quality->users.end() ? -1 : it->second.volumeLevel;
        });
        return level;
    };
    // Control: with the engine stopped, nothing is set and nothing reported.
    service->SetVolume(bob.id(), 15);
    ASSERT_TRUE(service->FlushForTesting());
    EXPECT_EQ(levelOf(), -1);
    service->StartVoiceEngine(Purpose::PurposeMeeting);
    service->CreateChannelForUser(bob.id(), AUDIO_CHANNEL_ZUMI);
    const std::vector<std::pair<int, int>> cases = {{15, 50}, {0, 0}, {60, 999}, {30, 105}};
    for (const auto& [volume, percent] : cases) {
        service->SetVolume(bob.id(), volume);
        ASSERT_TRUE(service->FlushForTesting());
        EXPECT_EQ(levelOf(), percent) << "volume " << volume;
        EXPECT_EQ(service->GetUserVolume(bob.id()), volume);
    }
    // The next call with bob (a report of its own) starts at the volume he was given last.
    service->StopSendingAudioToUser(bob.id());
    ASSERT_TRUE(service->FlushForTesting());
    quality->StopService();
    ZumiService<CallQuality>::StartService();
    quality = ZumiService<CallQuality>::Instance();
    ASSERT_TRUE(quality);
    ASSERT_EQ(levelOf(), -1);
    service->CreateChannelForUser(bob.id(), AUDIO_CHANNEL_ZUMI);
    // Twice: the channel's task queues the volume's own.
    ASSERT_TRUE(service->FlushForTesting());
    ASSERT_TRUE(service->FlushForTesting());
    EXPECT_EQ(levelOf(), 105);
    EXPECT_EQ(service->GetUserVolume(bob.id()), 30);
    service->StopVoiceEngine(Purpose::PurposeMeeting);
    ASSERT_TRUE(service->FlushForTesting());
    quality->StopService();
}

TEST_F(AudioServiceWiringTest, MuteGoesThroughTheQueueAndTheStartAndStopDriveTheDetectorAndWatchdog) {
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
        std::ofstream out(folder / "chat-a.pcm", std::ios::binary);
        for (int i = 0; i < 16000; ++i) {
            const int16_t v = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * i / 16000.0));
            out.write(reinterpret_cast<const char*>(&v), sizeof v);
        }
    }
    ZumiAudioService::SetAlertSoundFolder(folder.string());
    zumi_test::PulseRig::Recorder speaker(rig, "spkA.monitor");
    ASSERT_TRUE(speaker.Ok());
    // The recorder hears the speaker once its stream runs (the monitor's silence arrives
    // then): a second's alert played before that, on a slow start, is heard by nobody.
    ASSERT_TRUE(zumi_test::PulseEventually([&] { return speaker.Started().has_value(); }));
    const size_t before = speaker.Count();
    zumiUI::PlayAlert(3, -1);
    // Every 100 ms heard since, not only the latest: a recorder held back on a busy machine
    // hands over the second of the alert and the silence after it at once.
    double best = -120;
    size_t scanned = before;
    EXPECT_TRUE(zumi_test::PulseEventually([&] {
        const std::vector<int16_t> heard = speaker.All();
        for (; scanned + 4800 <= heard.size(); scanned += 2400)
            best = std::max(best, zumi_test::GoertzelDbfs(heard.data() + scanned, 4800, 1000, 48000));
        return best > -20;
    })) << "1 kHz at " << best << " dBFS";
    // The file ends; the alert device's stream goes 2 s after.
    EXPECT_TRUE(zumi_test::PulseEventually([&] { return AudioServiceStreams(rig, true) == 0; }));
    EXPECT_FALSE(log.Has("failed to play audio file"));
}

// The user's choice of ringing "on the selected speaker and the system's default one": the
// alert device plays on the chosen speaker, and a one-off sound is heard on the default
// speaker too, unless the chosen one is the default (then it is heard once), the sound loops
// (the speaker test) or the incoming ring is a sound of the user's choosing. Off, the default
// speaker hears nothing of it.
class AlertOnDefaultSpeakerTest : public AudioServiceWiringTest {
protected:
    void SetUp() override {
        AudioServiceWiringTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_GE(rig.AddNullSink("spkB"), 0);
        const std::filesystem::path folder = rig.Folder() + "/sounds";
        std::filesystem::create_directories(folder);
        for (const char* name : {"chat-a", "testSound", "ring", "ring-fc"}) {
            // Half a second of 1 kHz at half scale, raw 16 kHz mono.
            std::ofstream out(folder / (std::string(name) + ".pcm"), std::ios::binary);
            for (int i = 0; i < 8000; ++i) {
                const int16_t v = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * i / 16000.0));
                out.write(reinterpret_cast<const char*>(&v), sizeof v);
            }
        }
        ZumiAudioService::SetAlertSoundFolder(folder.string());
    }
    void TearDown() override {
        zumiUI::AlertConditions::Set({});
        zumiUI::ResetAlertsForTesting();
        AudioServiceWiringTest::TearDown();
    }
    // Our playback streams on one sink, by the sink's name.
    size_t StreamsOn(const std::string& sink) {
        const auto sinks = rig.Pactl({"list", "short", "sinks"});
        const auto inputs = rig.Pactl({"list", "short", "sink-inputs"});
        if (!sinks || !inputs) return 0;
        std::string index;
        std::istringstream s(*sinks);
        for (std::string line; std::getline(s, line);) {
            std::istringstream fields(line);
            std::string i, name;
            fields >> i >> name;
            if (name == sink) index = i;
        }
        size_t count = 0;
        std::istringstream in(*inputs);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string i, on;
            fields >> i >> on;
            if (!index.empty() && on == index) ++count;
        }
        return count;
    }
    void ChooseSpeaker(const std::string& guid) {
        const AudioDeviceList list = service->Devices()->AudioDevices(ZumiAudioDevices::Speaker);
        int index = -2;
        for (int i = 0; i < static_cast<int>(list.Devices.size()); ++i)
            if (list.GuidAt(i) == guid) index = i;
        ASSERT_GE(index, 0) << guid;
        service->Devices()->SetDevice(index, ZumiAudioDevices::Speaker);
        ASSERT_TRUE(service->FlushForTesting());
        ASSERT_TRUE(zumi_test::PulseEventually([&] { return service->Devices()->PlayoutDeviceId() == guid; }));
    }
};

// The loudest 1 kHz a recorder heard since `from`, in dBFS, once it rose above -20 within the bound.
bool HeardTone(zumi_test::PulseRig::Recorder& recorder, size_t from, double& best) {
    best = -120;
    size_t scanned = from;
    return zumi_test::PulseEventually([&] {
        const std::vector<int16_t> heard = recorder.All();
        for (; scanned + 4800 <= heard.size(); scanned += 2400)
            best = std::max(best, zumi_test::GoertzelDbfs(heard.data() + scanned, 4800, 1000, 48000));
        return best > -20;
    });
}

TEST_F(AlertOnDefaultSpeakerTest, AOneOffSoundIsHeardOnTheDefaultSpeakerTooOnlyWhenAskedAndNotThere) {
    struct Case {
        const char* what;
        bool setting;
        int kind;
        int ringSound;  // kind 0's sound
        const char* chosen;
        bool defaultHears;
    };
    const std::vector<Case> cases = {
        // First, while the default speaker has only the engine's own stream: a second one of
        // ours there would be the sound played twice.
        {"asked, and the chosen speaker is the default: heard once", true, zumiUI::kAlertChatPane, 1, "spkA", false},
        {"asked: the chat sound on the default speaker too", true, zumiUI::kAlertChatPane, 1, "spkB", true},
        {"not asked: the chosen speaker only", false, zumiUI::kAlertChatPane, 1, "spkB", false},
        {"asked: the incoming ring in its own sound", true, zumiUI::kAlertIncomingRing, 1, "spkB", true},
        {"asked, but the ring is a sound of the user's choosing", true, zumiUI::kAlertIncomingRing,
         zumiUI::kAlertResourceRingFc, "spkB", false},
        {"asked, but the test sound loops", true, zumiUI::kAlertTestSound, 1, "spkB", false},
    };
    service->StartVoiceEngine(Purpose::PurposeAudioSettings);
    ASSERT_TRUE(service->FlushForTesting());
    zumi_test::PulseRig::Recorder onDefault(rig, "spkA.monitor");
    zumi_test::PulseRig::Recorder onChosen(rig, "spkB.monitor");
    ASSERT_TRUE(onDefault.Ok() && onChosen.Ok());
    ASSERT_TRUE(zumi_test::PulseEventually([&] { return onDefault.Started() && onChosen.Started(); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool chosenIsDefault = std::string(c.chosen) == "spkA";
        ChooseSpeaker(c.chosen);
        if (HasFatalFailure()) return;
        // The sounds before have ended on both speakers.
        ASSERT_TRUE(zumi_test::PulseEventually([&] {
            return zumi_test::RecentToneDbfs(onDefault, 1000) < -40 && zumi_test::RecentToneDbfs(onChosen, 1000) < -40;
        }));
        zumiUI::AlertConditions conditions;
        conditions.ringOnDefaultDevice = [on = c.setting] { return on; };
        zumiUI::AlertConditions::Set(std::move(conditions));
        zumiUI::SetAlertSound(zumiUI::kAlertIncomingRing, c.ringSound);
        zumi_test::PulseRig::Recorder& chosen = chosenIsDefault ? onDefault : onChosen;
        const size_t before = StreamsOn("spkA");
        const size_t chosenFrom = chosen.Count();
        const size_t defaultFrom = onDefault.Count();
        zumiUI::PlayAlert(c.kind, -1);
        double best = -120;
        EXPECT_TRUE(HeardTone(chosen, chosenFrom, best)) << "chosen speaker: 1 kHz at " << best << " dBFS";
        // Past the service's queue twice: a second stream, had it been wanted, runs by now.
        ASSERT_TRUE(service->FlushForTesting());
        ASSERT_TRUE(service->FlushForTesting());
        if (chosenIsDefault) {
            // The alert device's stream beside the engine's, and no other.
            EXPECT_EQ(StreamsOn("spkA"), before + 1);
        } else if (c.defaultHears) {
            EXPECT_TRUE(HeardTone(onDefault, defaultFrom, best)) << "default speaker: 1 kHz at " << best << " dBFS";
        } else {
            // A second more of the default speaker, long enough for a sound begun by now.
            const size_t until = onDefault.Count() + 48000;
            ASSERT_TRUE(zumi_test::PulseEventually([&] { return onDefault.Count() >= until; }));
            const std::vector<int16_t> heard = onDefault.All();
            best = -120;
            for (size_t at = defaultFrom; at + 4800 <= heard.size(); at += 2400)
                best = std::max(best, zumi_test::GoertzelDbfs(heard.data() + at, 4800, 1000, 48000));
            EXPECT_LT(best, -40) << "the default speaker heard the sound";
        }
        zumiUI::StopAlert(c.kind);
    }
    service->StopVoiceEngine(Purpose::PurposeAudioSettings);
    ASSERT_TRUE(service->FlushForTesting());
}

// A statistics pack whose record is cut short: its length says more bytes than follow.
class AudioPackCutShort : public ZumiPackAudioDataMisc {
public:
    void Write(const ZumiPackWriter& writer) override {
        writer->WriteUInt8(Kind);
        writer->WriteUInt16(3);
        writer->WriteUInt8(1);
    }
};

std::unique_ptr<ZumiMessage> AudioPackMessage(ZumiPackData& pack) {
    auto buffer = MakePackBuffer();
    ZumiPackData::WriteTo(pack, buffer);
    if (buffer->ChunkCount() != 1) return nullptr;
    return ZumiMessage::FromBytes(buffer->ChunkAt(0).bytes.data(), buffer->ChunkAt(0).length);
}

// The audio channel's statistics pack as a peer writes it, read back: records of lengths 0
// and 3 whole, one cut short reported as a broken invariant (logged, nothing stops).
TEST(AudioPacks, StatisticsRecordsReadBackAndACutOneIsReportedNotFatal) {
    ZumiSetAssertMode(0);
    for (const std::vector<uint8_t>& record : {std::vector<uint8_t>{}, std::vector<uint8_t>{1, 2, 3}}) {
        ZumiPackAudioDataMisc out;
        out.Kind = 7;
        out.Length = static_cast<uint16_t>(record.size());
        out.Data = record.empty() ? nullptr : record.data();
        auto message = AudioPackMessage(out);
        ASSERT_TRUE(message);
        const auto command = message->GetCommandAndOpcode();
        ASSERT_TRUE(command);
        EXPECT_EQ(command->first, ZUMI_PACK_AUDIO_CHANNEL);
        EXPECT_EQ(command->second, ZUMI_PACK_AUDIO_OP_STATS);
        ZumiPackAudioDataMisc in;
        EXPECT_TRUE(ZumiPackData::ReadFrom(in, *message));
        EXPECT_EQ(in.Kind, 7);
        ASSERT_EQ(in.Length, record.size());
        if (record.empty())
            EXPECT_EQ(in.Data, nullptr);
        else
            EXPECT_EQ(std::vector<uint8_t>(in.Data, in.Data + in.Length), record);
    }
    zumi_test::LogCapture log;
    AudioPackCutShort cut;
    cut.Kind = 9;
    auto message = AudioPackMessage(cut);
    ASSERT_TRUE(message);
    ZumiPackAudioDataMisc in;
    EXPECT_FALSE(ZumiPackData::ReadFrom(in, *message));
    EXPECT_EQ(in.Kind, 9);
    EXPECT_TRUE(log.Has("ZumiPackAudioData::Read - ReadData exception"));
}

// A processor that was told to discard drops everything unread; another opcode than the
// statistics one is logged (a message without a connection is dropped first).
TEST(AudioPacks, ADiscardingProcessorReadsNothing) {
    ZumiAudioNetProcessor processor;
    ZumiPackAudioDataMisc out;
    auto message = AudioPackMessage(out);
    ASSERT_TRUE(message);
    zumi_test::LogCapture log;
    processor.Discard = true;
    EXPECT_EQ(processor.Process(message.get()), nullptr);
    processor.Discard = false;
    EXPECT_EQ(processor.Process(message.get()), nullptr);
    EXPECT_FALSE(log.Has("ZumiAudioNetProcessor::Process"));
}

}  // namespace
