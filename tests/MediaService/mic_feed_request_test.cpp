// A meeting peer asks us to record from another of our microphones: the request reaches the
// audio service through the media message processors' hook, the engine then records from the
// feed's device and tells so; a feed the settings give no device is refused. The peers are
// told which feeds they are offered and which one we record from, and the capture processing
// follows the feed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/Media/zumiJitsiMeetObserver.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiVideoNetProcessor.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "MediaService/Audio/zumiAudioDevices.h"
#include "ApplicationLayer/Media/zumiAudioRegistration.h"
#include "MediaService/Audio/zumiAudioService.h"
#include "MediaService/Audio/zumiAudioServiceHooks.h"
#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "Network/proto/ZumiMediaMessage.pb.h"
#include "Platform/WebRTC/Audio.h"
#include "Platform/WebRTC/AudioDevice.h"
#include "Tools/Events/ZumiCallbackEvent.h"
#include "Tools/dispatch/dispatch.h"
#include "support/PrivateDeviceSettings.h"
#include "support/PulseRig.h"

namespace {

constexpr int kActiveMicFeedChangeEvent = 13;
UID MicPeerParticipant() { return UID("carol", "zumi.test", "desk"); }
UID MicPeerModerator() { return UID("dave", "zumi.test", "desk"); }

// What the peers were sent: per recipient list, the offered feed ids and the active feed.
struct MicInfoSent {
    std::vector<ZumiNetUID> recipients;
    std::vector<uint32_t> feeds;
    uint32_t active = 0;
    bool operator==(const MicInfoSent&) const = default;
};

class MicInfoTransport : public ZumiProtoBufTransportInterface {
public:
    void SendMessage(int type, const google::protobuf::MessageLite& message, const std::vector<ZumiNetUID>& recipients,
                     bool) override {
        zumi::media::proto::MediaMessage copy;
        if (type != kZumiProtobufMedia || !copy.ParseFromString(message.SerializeAsString()) ||
            !copy.has_microphone_state())
            return;
        MicInfoSent sent{recipients, {}, 0};
        for (const auto& d : copy.microphone_state().devices()) sent.feeds.push_back(d.id());
        if (copy.microphone_state().active_feed_id_size()) sent.active = copy.microphone_state().active_feed_id(0);
        std::lock_guard g(lock_);
        sent_.push_back(std::move(sent));
        changed_.notify_all();
    }
    // The first `count` messages sent since the last call, waited for with a bound.
    std::vector<MicInfoSent> Take(size_t count) {
        std::unique_lock l(lock_);
        changed_.wait_for(l, std::chrono::seconds(20), [&] { return sent_.size() >= count; });
        std::vector<MicInfoSent> out = std::exchange(sent_, {});
        return out;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<MicInfoSent> sent_;
};

class MicFeedRequest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(settings.Ok());
        ASSERT_TRUE(rig.Start()) << rig.Error();
        ASSERT_GE(rig.AddNullSink("spk"), 0);
        ASSERT_GE(rig.AddSineSource("micMain", 440), 0);
        ASSERT_GE(rig.AddSineSource("micDesk", 660), 0);
        ASSERT_TRUE(rig.SetDefaultSink("spk"));
        ASSERT_TRUE(rig.SetDefaultSource("micMain"));
        ASSERT_GE(rig.AddSineSource("micSteth", 880), 0);
        SetMicrophoneDevicePath(2, "micDesk");
        SetMicrophoneRemotePermission(2, Everyone);
        SetMicrophoneAudioProcessing(2, false);
        SetMicrophoneDevicePath(3, "micSteth");
        SetMicrophoneRemotePermission(3, ModeratorsOnly);
        SetMicrophoneDevicePath(4, "micUnplugged");
        SetMicrophoneRemotePermission(4, Everyone);
        ZumiAudioService::MeetingPeers peers;
        peers.participants = [this] {
            if (beforeParticipants) beforeParticipants();
            return std::vector<std::pair<ZumiNetUID, int>>{{MicPeerParticipant().id(), 2}, {MicPeerModerator().id(), 3}};
        };
        peers.participantRole = [](ZumiNetUID uid) -> std::optional<int> {
            if (uid == MicPeerParticipant().id()) return 2;
            if (uid == MicPeerModerator().id()) return 3;
            return std::nullopt;
        };
        peers.transport = [this] { return std::shared_ptr<ZumiProtoBufTransportInterface>(&transport, [](auto*) {}); };
        ZumiAudioService::SetMeetingPeersForTesting(peers);
        InitWebrtc();
        ASSERT_TRUE(g_audioDeviceModule && g_audioDeviceModule->Initialized());
        RegisterRemoteParticipantAudio();
        RegisterAudioServiceHooks();
        ZumiAudioService::StartService();
        service = ZumiAudioService::Instance();
        ASSERT_TRUE(service);
        service->GetEvents()->Subscribe(kActiveMicFeedChangeEvent, this, [this](ZumiCallbackEvent* e) {
            std::lock_guard g(lock);
            feedEvents.push_back(ZumiAudioService::EventValue(e));
        });
        service->StartVoiceEngine(ZumiAudioService::PurposeSetupWizard);
        ASSERT_TRUE(service->FlushForTesting());
        ASSERT_TRUE(service->Devices());
        ASSERT_EQ(service->Devices()->RecordingDeviceId(), "micMain");
    }
    void TearDown() override {
        if (service) {
            service->StopVoiceEngine(ZumiAudioService::PurposeSetupWizard);
            EXPECT_TRUE(service->FlushForTesting());
            service->StopService();
            service.reset();
        }
        ZumiSetVideoNetMicrophoneHooks({});
        ZumiAudioService::SetMeetingPeersForTesting(std::nullopt);
        CleanupWebrtc();
    }
    std::vector<int> TakeFeedEvents() {
        std::lock_guard g(lock);
        return std::exchange(feedEvents, {});
    }

    zumi_test::PrivateDeviceSettings settings;
    zumi_test::PulseRig rig;
    MicInfoTransport transport;
    std::shared_ptr<ZumiAudioService> service;
    std::mutex lock;
    std::vector<int> feedEvents;
    // Runs inside a notice to the peers, as it reads who they are.
    std::function<void()> beforeParticipants;
};

TEST_F(MicFeedRequest, APeersRequestSwitchesToAConfiguredFeedAndRefusesAnUnconfiguredOne) {
    const ZumiVideoNetTargets processors = ZumiVideoNetTargets::Defaults();
    ASSERT_TRUE(processors.switchActiveMicFeed);
    const struct {
        uint8_t requested;
        uint8_t wantFeed;
        const char* wantDevice;
        std::vector<int> wantEvents;
    } rows[] = {
        {2, 2, "micDesk", {2}},
        {5, 2, "micDesk", {}},  // no device for feed 5: nothing changes
        {0, 0, "micMain", {0}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("feed " + std::to_string(r.requested));
        processors.switchActiveMicFeed(r.requested);
        ASSERT_TRUE(service->FlushForTesting());
        EXPECT_EQ(service->ActiveMicFeedId(), r.wantFeed);
        EXPECT_EQ(service->Devices()->RecordingDeviceId(), r.wantDevice);
        EXPECT_EQ(TakeFeedEvents(), r.wantEvents);
    }
}

// A peer's request goes through the media message processor, which takes it only for a feed
// offered to that peer: shared with his role, its device plugged in.
TEST_F(MicFeedRequest, APeersRequestIsTakenForTheFeedsItsRoleIsOffered) {
    ZumiVideoNetTargets targets = ZumiVideoNetTargets::Defaults();
    targets.isParticipant = [](const UID& uid) { return uid == MicPeerParticipant() || uid == MicPeerModerator(); };
    CZumiMediaMessageProcessor processor(std::make_shared<const ZumiVideoNetTargets>(std::move(targets)));
    const struct {
        const char* name;
        UID from;
        uint32_t feed;
        uint8_t wantActive;
    } rows[] = {
        {"moderators-only feed asked by a participant", MicPeerParticipant(), 3, 0},
        {"shared feed asked by a participant", MicPeerParticipant(), 2, 2},
        {"moderators-only feed asked by a moderator", MicPeerModerator(), 3, 3},
        {"a feed whose device is not plugged in", MicPeerModerator(), 4, 3},
        {"back to the main microphone", MicPeerParticipant(), 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        zumi::media::proto::MediaMessage message;
        message.mutable_microphone_select()->set_id(r.feed);
        processor.ProcessBytes(r.from, message.SerializeAsString());
        ASSERT_TRUE(service->FlushForTesting());
        EXPECT_EQ(service->ActiveMicFeedId(), r.wantActive);
    }
}

TEST_F(MicFeedRequest, PeersAreToldTheActiveFeedAfterASwitchADeviceChoiceAndARestart) {
    const MicInfoSent toParticipant{{MicPeerParticipant().id()}, {2}, 0};
    const MicInfoSent toModerator{{MicPeerModerator().id()}, {2, 3}, 0};
    auto active = [](MicInfoSent sent, uint32_t feed) {
        sent.active = feed;
        return sent;
    };
    const struct {
        const char* name;
        std::function<void()> act;
        uint32_t wantActive;
    } rows[] = {
        {"a peer's switch to feed 2", [this] { service->SwitchActiveMicFeedId(2); }, 2},
        {"back to the main microphone", [this] { service->SwitchActiveMicFeedId(0); }, 0},
        // The settings page's choice of the main microphone (entry 0 is the system default).
        {"a device chosen on the settings page",
         [this] { service->Devices()->SetDevice(-1, ZumiAudioDevices::Microphone); }, 0},
        {"a device restart", [this] { service->Devices()->RestartDevices(); }, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        r.act();
        const std::vector<MicInfoSent> sent = transport.Take(2);
        ASSERT_GE(sent.size(), 2u);
        // Moderators first, then the others; a later send may follow, with the same content.
        EXPECT_EQ(sent[0], active(toModerator, r.wantActive));
        EXPECT_EQ(sent[1], active(toParticipant, r.wantActive));
    }
}

TEST_F(MicFeedRequest, AParticipantWhoseRoleChangesIsToldTheFeedsOfHisNewRole) {
    // The meeting's role-change notices, as the registration hands them on.
    std::function<void(ZumiNetUID)> roleChanged;
    const UID me("erin", "zumi.test", "desk");
    ZumiAudioServiceHooks hooks = ZumiAudioServiceHooks::Get();
    hooks.watchRoleChanges = [&roleChanged](std::function<void(ZumiNetUID)> changed) {
        roleChanged = std::move(changed);
        return 7;
    };
    hooks.stopWatchingRoleChanges = [](int) {};
    hooks.ownUid = [me] { return me.id(); };
    ZumiAudioServiceHooks::Set(hooks);
    service->InitObservers();
    ASSERT_TRUE(roleChanged) << "the service watches the participants' roles";
    // What start-up sent is out of the way: the notices go out on one queue, in order.
    std::promise<void> drained;
    zmt::dispatch::global_sequential_queue()->submit([&drained] { drained.set_value(); });
    drained.get_future().wait();
    transport.Take(0);

    const struct {
        const char* name;
        UID who;
        MicInfoSent want;
    } rows[] = {
        {"a moderator now: the moderators-only feed too", MicPeerModerator(), {{MicPeerModerator().id()}, {2, 3}, 0}},
        {"a participant now: the shared feed alone", MicPeerParticipant(), {{MicPeerParticipant().id()}, {2}, 0}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        roleChanged(me.id());  // the own role: nobody is told
        roleChanged(r.who.id());
        // What else the peers may be told meanwhile (a device notice) is left aside.
        std::vector<MicInfoSent> sent;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::find(sent.begin(), sent.end(), r.want) == sent.end() && std::chrono::steady_clock::now() < until)
            for (MicInfoSent& m : transport.Take(1)) sent.push_back(std::move(m));
        EXPECT_NE(std::find(sent.begin(), sent.end(), r.want), sent.end());
        for (const MicInfoSent& m : sent)
            EXPECT_EQ(std::count(m.recipients.begin(), m.recipients.end(), me.id()), 0) << "the own role told";
    }
    RegisterAudioServiceHooks();
}

TEST_F(MicFeedRequest, ConferenceParticipantsAreToldOnceTheBridgeCarriesTheirMessages) {
    ZumiStartJitsiMeetService();
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    ASSERT_TRUE(conference);
    service->InitObservers();
    std::promise<void> drained;
    zmt::dispatch::global_sequential_queue()->submit([&drained] { drained.set_value(); });
    drained.get_future().wait();
    transport.Take(0);
    // Waits (bounded) until every one of `want` was sent; what else was sent is left aside.
    const auto sentAll = [&](const std::vector<MicInfoSent>& want) {
        std::vector<MicInfoSent> sent;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto all = [&] {
            for (const MicInfoSent& w : want)
                if (std::find(sent.begin(), sent.end(), w) == sent.end()) return false;
            return true;
        };
        while (!all() && std::chrono::steady_clock::now() < until)
            for (MicInfoSent& m : transport.Take(1)) sent.push_back(std::move(m));
        return all();
    };
    const MicInfoSent toParticipant{{MicPeerParticipant().id()}, {2}, 0};
    const MicInfoSent toModerator{{MicPeerModerator().id()}, {2, 3}, 0};
    // One participant's bridge channel up: he alone is told.
    const UID moderator = MicPeerModerator();
    conference->RaiseObservers([&](JitsiMeetObserverInterface& o) { o.OnJitsiBridgeConnectionChanged(moderator, true); });
    EXPECT_TRUE(sentAll({toModerator}));
    // The connection settled: everyone, by role.
    conference->RaiseObservers([](JitsiMeetObserverInterface& o) { o.OnJitsiBridgeConnectionStabilized(); });
    EXPECT_TRUE(sentAll({toModerator, toParticipant}));
    conference->StopService();
}

TEST_F(MicFeedRequest, TheCaptureProcessingFollowsTheActiveFeed) {
    ASSERT_TRUE(g_audioProcessing);
    const struct {
        uint8_t feed;
        bool want;  // feed 2 has its processing switched off; feed 0 keeps the defaults (all on)
    } rows[] = {{0, true}, {2, false}, {0, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE("feed " + std::to_string(r.feed));
        if (r.feed != service->ActiveMicFeedId()) service->SwitchActiveMicFeedId(r.feed);
        ASSERT_TRUE(service->FlushForTesting());
        const zrtc::AudioProcessing::Config config = g_audioProcessing->GetConfig();
        EXPECT_EQ(config.echo_canceller.enabled, r.want);
        EXPECT_EQ(config.noise_suppression.enabled, r.want);
        EXPECT_EQ(config.gain_controller1.enabled, r.want);
    }
}

// A notice to the peers that runs as the service goes reads the service's device parts: the
// service waits for it before they go (it read freed memory before).
TEST_F(MicFeedRequest, TheServiceWaitsForARunningNoticeBeforeItsPartsGo) {
    std::promise<void> entered, release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> once{false};
    beforeParticipants = [&entered, gate, &once] {
        if (once.exchange(true)) return;
        entered.set_value();
        gate.wait();
    };
    service->SendMicrophoneDeviceInfo();
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto gone = std::async(std::launch::async, [this] {
        service->StopService();
        service.reset();
    });
    // The notice holds the service up; a service that went meanwhile left it its freed parts.
    EXPECT_EQ(gone.wait_for(std::chrono::seconds(2)), std::future_status::timeout);
    release.set_value();
    ASSERT_EQ(gone.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    beforeParticipants = nullptr;
}

}  // namespace
