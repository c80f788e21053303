// A meeting peer asks us to record from another of our microphones: the request reaches the
// audio service through the media message processors' hook, the engine then records from the
// feed's device and tells so; a feed the settings give no device is refused.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/Media/zumiVideoNetProcessor.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "MediaService/Audio/zumiAudioDevices.h"
#include "MediaService/Audio/zumiAudioRegistration.h"
#include "MediaService/Audio/zumiAudioService.h"
#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "Platform/WebRTC/AudioDevice.h"
#include "Tools/Events/ZumiCallbackEvent.h"
#include "support/PrivateDeviceSettings.h"
#include "support/PulseRig.h"

namespace {

constexpr int kActiveMicFeedChangeEvent = 13;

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
        SetMicrophoneDevicePath(2, "micDesk");
        InitWebrtc();
        ASSERT_TRUE(g_audioDeviceModule && g_audioDeviceModule->Initialized());
        RegisterRemoteParticipantAudio();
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
        CleanupWebrtc();
    }
    std::vector<int> TakeFeedEvents() {
        std::lock_guard g(lock);
        return std::exchange(feedEvents, {});
    }

    zumi_test::PrivateDeviceSettings settings;
    zumi_test::PulseRig rig;
    std::shared_ptr<ZumiAudioService> service;
    std::mutex lock;
    std::vector<int> feedEvents;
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

}  // namespace
