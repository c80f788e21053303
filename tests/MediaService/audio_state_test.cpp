// The microphone's mute state as the peers learn it and as its user is reminded of it, through
// the audio service over the real engine and a private sound server: every peer with an audio
// record is told at once and again at each change (only clients that take media messages, and
// none while a bridge conference carries the mute itself); a microphone that hears a voice while
// it is muted brings up the talk-while-muted alert. Sign-out, through the calls' seam, leaves no
// user's channel. The speaker's volume is the sound server's volume of the speaker device.
// Each mute change is counted once for the call report. Audio that cannot come back after
// being suppressed stays off, and the windows are told so.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/Media/zumiCallAudio.h"
#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Media/zumiAudioRegistration.h"
#include "MediaService/Audio/zumiAudioDevices.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "MediaService/Audio/zumiAudioService.h"
#include "MediaService/Audio/zumiAudioServiceHooks.h"
#include "MediaService/zumiLocalMediaMute.h"
#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "Network/ZumiProtoBufTransport.h"
#include "Network/proto/ZumiMediaMessage.pb.h"
#include "Platform/WebRTC/AudioDevice.h"
#include "UIAbstraction/zumiUI.h"
#include "UIAbstraction/zumiUIVideoWindows.h"
#include "support/LogCapture.h"
#include "support/PulseRig.h"

namespace {

using namespace std::chrono_literals;

UID AudioStateOwn() { return UID("alice", "zumi.test", "desk"); }
UID AudioStatePeer() { return UID("bob", "zumi.test", "desk"); }
UID AudioStateOldClient() { return UID("carol", "zumi.test", "desk"); }

struct AudioStateSent {
    std::vector<ZumiNetUID> recipients;
    bool muted = false;
    bool operator==(const AudioStateSent&) const = default;
};

class AudioStateTransport : public ZumiProtoBufTransportInterface {
public:
    void SendMessage(int type, const google::protobuf::MessageLite& message, const std::vector<ZumiNetUID>& recipients,
                     bool direct) override {
        zumi::media::proto::MediaMessage copy;
        if (type != kZumiProtobufMedia || !direct || !copy.ParseFromString(message.SerializeAsString()) ||
            !copy.has_audio_state())
            return;
        std::lock_guard g(lock_);
        sent_.push_back({recipients, copy.audio_state().muted()});
        changed_.notify_all();
    }
    // Waits (bounded) for `count` messages in all, then hands over and forgets them.
    std::vector<AudioStateSent> Take(size_t count) {
        std::unique_lock l(lock_);
        changed_.wait_for(l, 20s, [&] { return sent_.size() >= count; });
        return std::exchange(sent_, {});
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<AudioStateSent> sent_;
};

class AudioStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The user's mute choice outlives the audio service on purpose (the program keeps it
        // from call to call): each case starts unmuted, whatever a case before it chose.
        ZumiLocalMediaMute::Instance().SetMuted(ZumiLocalMediaMute::Medium::kMicrophone, false);
        ASSERT_TRUE(rig.Start()) << rig.Error();
        ASSERT_GE(rig.AddNullSink("spk"), 0);
        // A voice close to the microphone: a steady tone well above any room's noise.
        ASSERT_GE(rig.AddSineSource("voice", 300), 0);
        ASSERT_TRUE(rig.SetDefaultSink("spk"));
        ASSERT_TRUE(rig.SetDefaultSource("voice"));
        ZumiAudioService::MeetingPeers peers;
        peers.participants = [] { return std::vector<std::pair<ZumiNetUID, int>>{}; };
        peers.participantRole = [](ZumiNetUID) -> std::optional<int> { return std::nullopt; };
        peers.transport = [this] { return std::shared_ptr<ZumiProtoBufTransportInterface>(&transport, [](auto*) {}); };
        peers.takesMediaMessages = [](ZumiNetUID uid) { return uid != AudioStateOldClient().id(); };
        peers.bridgeConnected = [this] { return bridge.load(); };
        ZumiAudioService::SetMeetingPeersForTesting(peers);
        UID::SetMyself(AudioStateOwn());
        InitWebrtc();
        ASSERT_TRUE(g_audioDeviceModule && g_audioDeviceModule->Initialized());
        RegisterAudioServiceHooks();
        ZumiAudioService::StartService();
        service = ZumiAudioService::Instance();
        ASSERT_TRUE(service);
        service->StartVoiceEngine(ZumiAudioService::PurposeMeeting);
        ASSERT_TRUE(service->FlushForTesting());
    }
    void TearDown() override {
        if (service) {
            service->StopVoiceEngine(ZumiAudioService::PurposeMeeting);
            EXPECT_TRUE(service->FlushForTesting());
            service->StopService();
            service.reset();
        }
        ZumiAudioService::SetMeetingPeersForTesting(std::nullopt);
        CleanupWebrtc();
        UID::SetMyself(UID());
        ZumiCallAudioInterface::Set(nullptr);
        ZumiLocalMediaMute::Instance().SetMuted(ZumiLocalMediaMute::Medium::kMicrophone, false);
    }
    zumi_test::LogCapture log;
    zumi_test::PulseRig rig;
    AudioStateTransport transport;
    std::atomic<bool> bridge{false};
    std::shared_ptr<ZumiAudioService> service;
};

TEST_F(AudioStateTest, PeersAreToldTheMuteStateWhenTheyComeAndAtEachChange) {
    const std::vector<ZumiNetUID> peer{AudioStatePeer().id()};
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<AudioStateSent> sent;
    };
    const Step steps[] = {
        {"a peer's audio comes up", [&] { service->CreateChannelForUser(AudioStatePeer().id(), AUDIO_CHANNEL_ZUMI); },
         {{peer, false}}},
        {"muted", [&] { service->MuteLocal(true); }, {{peer, true}}},
        // A client without media messages has a record too, but is never sent one.
        {"an older client comes, muted",
         [&] { service->CreateChannelForUser(AudioStateOldClient().id(), AUDIO_CHANNEL_ZUMI); }, {{peer, true}}},
        {"unmuted", [&] { service->MuteLocal(false); }, {{peer, false}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        ASSERT_TRUE(service->FlushForTesting());
        EXPECT_EQ(transport.Take(step.sent.size()), step.sent);
    }
    // In a bridge conference its own signalling carries the mute: nothing more goes out; the
    // next change outside one is sent again.
    bridge = true;
    service->MuteLocal(true);
    ASSERT_TRUE(service->FlushForTesting());
    bridge = false;
    service->MuteLocal(false);
    ASSERT_TRUE(service->FlushForTesting());
    EXPECT_EQ(transport.Take(1), (std::vector<AudioStateSent>{{peer, false}}));
}

// The alert comes once the check has watched the microphone for its whole window after the
// mute's quiet period: 3 s and about 3 s more.
TEST_F(AudioStateTest, AVoiceOnTheMutedMicrophoneBringsUpTheTalkWhileMutedAlert) {
    service->CreateChannelForUser(AudioStatePeer().id(), AUDIO_CHANNEL_ZUMI);
    ASSERT_TRUE(service->FlushForTesting());
    service->MuteLocal(true);
    ASSERT_TRUE(service->FlushForTesting());
    const auto mutedAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(zumi_test::PulseEventually(
        [&] { return log.Has("ZumiAudioService: speech on the muted microphone, the talk-while-muted alert shows"); },
        30s));
    // Not before the quiet period and the window have passed: a first look would be a guess.
    EXPECT_GT(std::chrono::steady_clock::now() - mutedAt, 5s);
}

// What a local program is told of the audio channels, by notice and user.
class AudioStateLocalProgram {
public:
    AudioStateLocalProgram() {
        ZumiAudioServiceHooks hooks = ZumiAudioServiceHooks::Get();
        hooks.notifyLocalPrograms = [this](const std::string& notice, ZumiNetUID uid, int) {
            std::lock_guard g(lock_);
            notices_.emplace_back(notice, uid);
        };
        ZumiAudioServiceHooks::Set(hooks);
    }
    ~AudioStateLocalProgram() {
        ZumiAudioServiceHooks hooks = ZumiAudioServiceHooks::Get();
        hooks.notifyLocalPrograms = nullptr;
        ZumiAudioServiceHooks::Set(hooks);
    }
    long Stops(ZumiNetUID uid) {
        std::lock_guard g(lock_);
        return std::count(notices_.begin(), notices_.end(), std::make_pair(std::string("audio sending stop"), uid));
    }

private:
    std::mutex lock_;
    std::vector<std::pair<std::string, ZumiNetUID>> notices_;
};

// The sign-out resets the audio through the seam the calls' media use: a call's channels and
// the users' records are gone once it returns, and the next call starts a fresh record. A local
// program that heard each channel open hears each one stop, and of no user who had none.
TEST_F(AudioStateTest, SignOutWithACallUpLeavesNoAudioChannel) {
    RegisterCallAudio();
    AudioStateLocalProgram program;
    const auto stopsFor = [&](ZumiNetUID uid) { return program.Stops(uid); };
    auto calls = ZumiCallAudioInterface::Get();
    ASSERT_TRUE(calls);
    calls->CreateChannelForUser(AudioStatePeer(), AUDIO_CHANNEL_ZUMI);
    calls->CreateChannelForUser(AudioStateOwn(), AUDIO_CHANNEL_ZUMI);
    // Carol's channel closed before the sign-out: her record stays, with nothing left to stop.
    service->CreateChannelForUser(AudioStateOldClient().id(), AUDIO_CHANNEL_ZUMI);
    service->StopSendingAudioToUser(AudioStateOldClient().id());
    ASSERT_TRUE(service->FlushForTesting());
    ASSERT_EQ(stopsFor(AudioStateOldClient().id()), 1);
    ASSERT_FALSE(service->UsersWithChannel().empty());
    calls->Reset();
    EXPECT_TRUE(service->UsersWithChannel().empty());
    EXPECT_TRUE(service->UsersForTesting().empty());
    EXPECT_TRUE(log.Has("ZumiAudioService::DeleteAllChannels() stopping for"));
    ASSERT_TRUE(service->FlushForTesting());
    EXPECT_EQ(stopsFor(AudioStatePeer().id()), 1);
    EXPECT_EQ(stopsFor(AudioStateOwn().id()), 1);
    EXPECT_EQ(stopsFor(AudioStateOldClient().id()), 1);
    calls->CreateChannelForUser(AudioStatePeer(), AUDIO_CHANNEL_ZUMI);
    ASSERT_TRUE(service->FlushForTesting());
    const auto users = service->UsersForTesting();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].second.SavedVolume, -1);
    ZumiCallAudioInterface::Set(nullptr);
}

// Stopping the service (the program's quit) ends the channels as the sign-out does: a local
// program hears each open one stop, and none is left in the service's table.
TEST_F(AudioStateTest, StoppingTheServiceEndsEveryOpenChannel) {
    AudioStateLocalProgram program;
    service->CreateChannelForUser(AudioStatePeer().id(), AUDIO_CHANNEL_ZUMI);
    ASSERT_TRUE(service->FlushForTesting());
    ASSERT_FALSE(service->UsersWithChannel().empty());
    service->StopVoiceEngine(ZumiAudioService::PurposeMeeting);
    ASSERT_TRUE(service->FlushForTesting());
    service->StopService();
    EXPECT_TRUE(log.Has("ZumiAudioService::DeleteAllChannels() stopping for"));
    EXPECT_TRUE(service->UsersForTesting().empty());
    EXPECT_EQ(program.Stops(AudioStatePeer().id()), 1);
    EXPECT_FALSE(ZumiAudioService::Instance());
    service.reset();
}

// The percentage the sound server shows for the sink's first channel; -1 when unread.
int AudioStateSinkPercent(const zumi_test::PulseRig& rig, const std::string& sink) {
    const auto text = rig.Pactl({"get-sink-volume", sink});
    if (!text) return -1;
    const size_t slash = text->find('/');
    int percent = -1;
    return slash != std::string::npos && std::sscanf(text->c_str() + slash + 1, " %d%%", &percent) == 1 ? percent : -1;
}

TEST_F(AudioStateTest, TheSpeakerVolumeIsTheSoundServersVolumeOfTheSpeaker) {
    ASSERT_TRUE(service->Devices());
    ASSERT_EQ(service->Devices()->PlayoutDeviceId(), "spk");
    struct Row {
        int level, percent;
    };
    for (const Row row : {Row{128, 50}, Row{64, 25}, Row{255, 100}, Row{0, 0}}) {
        SCOPED_TRACE(row.level);
        service->Devices()->SetSpeakerVolume(row.level);
        ASSERT_TRUE(service->FlushForTesting());
        int shown = -1;
        EXPECT_TRUE(zumi_test::PulseEventually([&] {
            shown = AudioStateSinkPercent(rig, "spk");
            return shown == row.percent;
        })) << shown;
    }
}

// What the Audio tab's speaker slider shows: the speaker's own volume as the sound server has
// it, also after another program moved it.
TEST_F(AudioStateTest, TheSpeakerVolumeReadIsTheSoundServersVolumeOfTheSpeaker) {
    ASSERT_TRUE(service->Devices());
    ASSERT_EQ(service->Devices()->PlayoutDeviceId(), "spk");
    struct Row {
        const char* percent;
        int level;
    };
    for (const Row row : {Row{"50%", 128}, Row{"25%", 64}, Row{"100%", 255}, Row{"0%", 0}}) {
        SCOPED_TRACE(row.percent);
        ASSERT_TRUE(rig.Pactl({"set-sink-volume", "spk", row.percent}));
        int read = -1;
        EXPECT_TRUE(zumi_test::PulseEventually([&] {
            read = service->Devices()->SpeakerVolume(-1);
            return std::abs(read - row.level) <= 1;
        })) << read;
    }
    EXPECT_EQ(service->Devices()->SpeakerVolume(99), -1) << "no such speaker";
}

// The percentage the sound server shows for the source's first channel; -1 when unread.
int AudioStateSourcePercent(const zumi_test::PulseRig& rig, const std::string& source) {
    const auto text = rig.Pactl({"get-source-volume", source});
    if (!text) return -1;
    const size_t slash = text->find('/');
    int percent = -1;
    return slash != std::string::npos && std::sscanf(text->c_str() + slash + 1, " %d%%", &percent) == 1 ? percent : -1;
}

TEST_F(AudioStateTest, TheMicrophoneVolumeIsTheSoundServersVolumeOfTheMicrophone) {
    struct Row {
        int level, percent;
    };
    for (const Row row : {Row{128, 50}, Row{64, 25}, Row{255, 100}, Row{0, 0}}) {
        SCOPED_TRACE(row.level);
        service->SetMicVolume(row.level);
        ASSERT_TRUE(service->FlushForTesting());
        // Kept for the next run too, in the settings file.
        EXPECT_EQ(service->GetLocalMicState().MicVolume, row.level);
        {
            ZumiConfig& config = ZumiConfig::Instance();
            std::lock_guard<std::recursive_mutex> g(config.lock);
            EXPECT_EQ(config.audioMicLevel, row.level);
        }
        int shown = -1;
        EXPECT_TRUE(zumi_test::PulseEventually([&] {
            shown = AudioStateSourcePercent(rig, "voice");
            return shown == row.percent;
        })) << shown;
    }
}

// The audio settings' echo and gain switches are kept for the main microphone and reach the
// running capture's processing; turned back on, both run again.
TEST_F(AudioStateTest, EchoAndGainSwitchesReachTheRunningCapture) {
    ASSERT_TRUE(g_audioProcessing);
    auto engine = [] { return g_audioProcessing->GetConfig(); };
    struct Row {
        bool aec, agc;
    };
    for (const Row row : {Row{false, true}, Row{false, false}, Row{true, false}, Row{true, true}}) {
        SCOPED_TRACE(::testing::Message() << "aec " << row.aec << " agc " << row.agc);
        service->EnableAEC(row.aec);
        service->EnableAGC(row.agc);
        ASSERT_TRUE(service->FlushForTesting());
        EXPECT_EQ(engine().echo_canceller.enabled, row.aec);
        EXPECT_EQ(engine().gain_controller1.enabled, row.agc);
        const auto kept = GetEffectiveMicrophoneSettings();
        ASSERT_EQ(kept.count(0), 1u);
        EXPECT_EQ(kept.at(0).echoCancellation, std::optional<bool>(row.aec));
        EXPECT_EQ(kept.at(0).agc, std::optional<bool>(row.agc));
    }
}

}  // namespace

namespace {

// The audio settings' processing switch of the main microphone turns the running capture's
// gain control, echo cancellation and noise suppression off together and is kept, while their own
// switches stay as they were; turned back on, each runs again as its own switch says.
TEST_F(AudioStateTest, TheProcessingSwitchReachesTheRunningCapture) {
    ASSERT_TRUE(g_audioProcessing);
    auto engine = [] { return g_audioProcessing->GetConfig(); };
    service->EnableAEC(true);
    service->EnableAGC(false);
    ASSERT_TRUE(service->FlushForTesting());
    ASSERT_TRUE(engine().echo_canceller.enabled);
    ASSERT_TRUE(engine().noise_suppression.enabled);
    service->EnableAudioProcessing(0, false);
    ASSERT_TRUE(service->FlushForTesting());
    EXPECT_FALSE(engine().echo_canceller.enabled);
    EXPECT_FALSE(engine().gain_controller1.enabled);
    EXPECT_FALSE(engine().noise_suppression.enabled);
    auto kept = GetEffectiveMicrophoneSettings();
    ASSERT_EQ(kept.count(0), 1u);
    EXPECT_EQ(kept.at(0).audioProcessing, std::optional<bool>(false));
    EXPECT_EQ(kept.at(0).echoCancellation, std::optional<bool>(true));
    // Back on: the echo canceller's own switch is on, the gain control's is off.
    service->EnableAudioProcessing(0, true);
    ASSERT_TRUE(service->FlushForTesting());
    EXPECT_TRUE(engine().echo_canceller.enabled);
    EXPECT_FALSE(engine().gain_controller1.enabled);
    EXPECT_TRUE(engine().noise_suppression.enabled);
    kept = GetEffectiveMicrophoneSettings();
    EXPECT_EQ(kept.at(0).audioProcessing, std::optional<bool>(true));
}

}  // namespace

namespace {

// The call report counts the user's mute changes: each mute and each unmute of the running
// microphone is counted once, whether the user pressed it or the active feed's settings made
// it; the echo and gain switches keep being counted as what they are.
TEST_F(AudioStateTest, EachMuteChangeIsCountedOnceForTheCallReport) {
    constexpr int kMuteToggle = 4, kEcho = 1;
    std::mutex lock;
    std::vector<std::pair<int, int>> counted;
    ZumiAudioServiceHooks hooks = ZumiAudioServiceHooks::Get();
    hooks.countSetting = [&](int setting, int value) {
        std::lock_guard g(lock);
        counted.emplace_back(setting, value);
    };
    ZumiAudioServiceHooks::Set(hooks);
    const struct {
        const char* what;
        std::function<void()> act;
        std::vector<int> mutes;      // the mute changes counted, in order
        std::optional<int> echo;     // the echo switch counted, when the step sets it
    } rows[] = {
        {"muted", [&] { service->MuteLocal(true); }, {1}, std::nullopt},
        {"unmuted", [&] { service->MuteLocal(false); }, {0}, std::nullopt},
        {"muted again", [&] { service->MuteLocal(true); }, {1}, std::nullopt},
        // The feed's settings are applied again, its mute among them: once, not twice.
        {"the active feed applied again", [&] { service->SwitchActiveMicFeedId(0); }, {1}, std::nullopt},
        {"echo switch off (no mute change)", [&] { service->EnableAEC(false); }, {}, 0},
        {"unmuted at last", [&] { service->MuteLocal(false); }, {0}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        {
            std::lock_guard g(lock);
            counted.clear();
        }
        row.act();
        ASSERT_TRUE(service->FlushForTesting());
        std::vector<int> mutes;
        std::optional<int> echo;
        {
            std::lock_guard g(lock);
            for (const auto& [setting, value] : counted) {
                if (setting == kMuteToggle) mutes.push_back(value);
                if (setting == kEcho) echo = value;
            }
        }
        EXPECT_EQ(mutes, row.mutes);
        if (row.echo) {
            EXPECT_EQ(echo, row.echo);
        }
    }
    RegisterAudioServiceHooks();
}

// A stand-in for the Qt thread: each posted closure runs at once on the poster's thread.
class AudioStateInlineUI : public zumiUI::IUIThreadBridge {
public:
    void Post(zumiUI::Closure closure) override { closure(); }
    bool Send(const zumiUI::Closure& closure) override {
        closure();
        return true;
    }
    bool IsUIThread() override { return true; }
    void ShowWindow(int, bool) override {}
    void ResizeWindow(int, int, int) override {}
    void MoveWindow(int, int, int) override {}
    void SetTopMost(int, bool) override {}
    void RestoreWindow(int) override {}
    void CloseWindow(int) override {}
    void SetWindowTitle(int, const std::string&) override {}
    IUIQueryInterface* FindWindow(int) override { return nullptr; }
    std::vector<uint64_t> TopLevelWindowsBottomUp() override { return {}; }
    bool IsWindowShown(uint64_t) override { return false; }
    void HideWindowByHandle(uint64_t) override {}
    void ShowWindowByHandle(uint64_t, bool) override {}
};

// The user joins the computer's audio again after dialling in by phone: the windows show it
// back on as soon as asked. When every speaker went away meanwhile, the audio stays off and
// the windows are told so; while it is there (the control, first), the audio is back and the
// service has nothing to correct.
TEST_F(AudioStateTest, AudioThatCannotComeBackIsShownOff) {
    std::mutex lock;
    std::vector<bool> shown;
    zumiUI::VideoWindowNeighbours neighbours;
    neighbours.audioSuppressed = [&](bool suppressed) {
        std::lock_guard g(lock);
        shown.push_back(suppressed);
    };
    zumiUI::VideoWindowNeighbours::Set(neighbours);
    zumiUI::SetUIThreadBridge(std::make_shared<AudioStateInlineUI>());
    const auto told = [&] {
        std::lock_guard g(lock);
        return std::exchange(shown, {});
    };
    service->CreateChannelForUser(AudioStatePeer().id(), AUDIO_CHANNEL_JITSI_BROADCAST);
    ASSERT_TRUE(service->FlushForTesting());
    ASSERT_FALSE(service->UsersWithChannel().empty());
    const struct {
        const char* what;
        bool speakerLeft;
        bool suppressedAfter;
        std::vector<bool> windowsTold;
    } rows[] = {
        {"the speaker is still there", true, false, {}},
        {"every speaker was unplugged meanwhile", false, true, {true}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        service->SetSuppressAudio(true);
        ASSERT_TRUE(service->FlushForTesting());
        ASSERT_TRUE(service->IsAudioSuppressed());
        if (!row.speakerLeft) {
            // Every sink goes (the tone's own as well): nothing is left to fall back to.
            ASSERT_TRUE(rig.Pactl({"unload-module", "module-null-sink"}));
            ASSERT_TRUE(zumi_test::PulseEventually([] { return g_audioDeviceModule->PlayoutDevices() == 0; }));
            // The lost speaker's stream is closed, as the engine's device restart leaves it.
            ASSERT_EQ(g_audioDeviceModule->StopPlayout(), 0);
        }
        told();
        service->SetSuppressAudio(false);
        ASSERT_TRUE(service->FlushForTesting());
        EXPECT_EQ(service->IsAudioSuppressed(), row.suppressedAfter);
        EXPECT_EQ(told(), row.windowsTold);
    }
    zumiUI::SetUIThreadBridge(nullptr);
    zumiUI::VideoWindowNeighbours::Set({});
}

}  // namespace
