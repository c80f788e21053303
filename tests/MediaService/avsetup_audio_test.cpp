// The set-up wizard's lists select the device the settings keep; the audio layer's hooks are
// where the wizard reads that choice.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Media/zumiAudioRegistration.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "MediaService/Audio/zumiAVSetupAudio.h"
#include "UIAbstraction/zumiUIAVSetup.h"
#include "support/PrivateDeviceSettings.h"

namespace {

// Feed settings of the test's own; the speaker lives in the process's desktop configuration.
class AVSetupStoredChoice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(settings.Ok());
        // The stored choices reach the audio layer through the table the application fills.
        RegisterAudioServiceHooks();
        RegisterAVSetupAudio();
    }
    void TearDown() override {
        zumiUI::AVSetupAudio::Set({});
        StoreSpeaker("");
    }
    static void StoreSpeaker(const std::string& id) {
        ZumiConfig& config = ZumiConfig::Instance();
        std::lock_guard<std::recursive_mutex> g(config.lock);
        config.audioOutDevice = id;
    }

    zumi_test::PrivateDeviceSettings settings;
};

TEST_F(AVSetupStoredChoice, ListsReadTheSpeakerAndTheMainMicrophoneTheSettingsKeep) {
    const struct {
        const char* speaker;
        int feed;  // the feed whose microphone is stored, -1 none
        const char* microphone;
        const char* wantSpeaker;
        const char* wantMicrophone;
    } rows[] = {
        {"", -1, "", "", ""},
        {"bluez_sink.AA_BB.a2dp_sink", 0, "alsa_input.usb-mic", "bluez_sink.AA_BB.a2dp_sink", "alsa_input.usb-mic"},
        // An auxiliary feed's microphone is not the wizard's: its list keeps "Default Device".
        {"", 1, "alsa_input.aux", "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.speaker) + " / " + r.microphone);
        StoreSpeaker(r.speaker);
        for (MicrophoneDeviceSettingsTable* t : {&settings.user->micSettings, &settings.global->globalMicrophoneSettings})
            t->modify([](MicrophoneDeviceSettingsMap& m) { m.clear(); });
        if (r.feed >= 0) SetMicrophoneDevicePath(static_cast<uint8_t>(r.feed), r.microphone);

        const zumiUI::AVSetupAudio hooks = zumiUI::AVSetupAudio::Get();
        ASSERT_TRUE(hooks.storedChoice) << "the audio layer gives the wizard the stored choice";
        EXPECT_EQ(r.wantSpeaker, hooks.storedChoice(zumiUI::AVSetupAudio::kSpeakers));
        EXPECT_EQ(r.wantMicrophone, hooks.storedChoice(zumiUI::AVSetupAudio::kMicrophones));
    }
}

}  // namespace
