// The set-up wizard's lists select the device the settings keep; the audio layer's hooks are
// where the wizard reads that choice.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "MediaService/Audio/zumiAVSetupAudio.h"
#include "Platform/SecretBox.h"
#include "UIAbstraction/zumiUIAVSetup.h"

namespace {

namespace fs = std::filesystem;

// Feed settings of the test's own; the speaker lives in the process's desktop configuration.
class AVSetupStoredChoice : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "zumi-avsetup-audio.XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
        dir_ = tmpl;
        zplat::SetSecretKeyFileForTesting((dir_ / "keys" / "secretbox.key").string());
        global_ = std::make_unique<ZumiConfig>((dir_ / "config.json").string(), runtime_);
        user_ = std::make_unique<ZumiConfigUser>(
            runtime_, [this] { return dir_.string(); }, [this] { return (dir_ / "env").string(); });
        sources_ = {&runtime_.runtimeVideoSettings, &runtime_.runtimeMicrophoneSettings, user_.get(), global_.get()};
        SetDeviceSettingsSourcesForTesting(&sources_);
        RegisterAVSetupAudio();
    }
    void TearDown() override {
        zumiUI::AVSetupAudio::Set({});
        StoreSpeaker("");
        SetDeviceSettingsSourcesForTesting(nullptr);
        user_.reset();
        global_.reset();
        zplat::SetSecretKeyFileForTesting("");
        fs::remove_all(dir_);
    }
    static void StoreSpeaker(const std::string& id) {
        ZumiConfig& config = ZumiConfig::Instance();
        std::lock_guard<std::recursive_mutex> g(config.lock);
        config.audioOutDevice = id;
    }

    fs::path dir_;
    ZumiRuntimeSettings runtime_;
    std::unique_ptr<ZumiConfig> global_;
    std::unique_ptr<ZumiConfigUser> user_;
    DeviceSettingsSources sources_{};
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
        for (MicrophoneDeviceSettingsTable* t : {&user_->micSettings, &global_->globalMicrophoneSettings})
            t->modify([](MicrophoneDeviceSettingsMap& m) { m.clear(); });
        if (r.feed >= 0) SetMicrophoneDevicePath(static_cast<uint8_t>(r.feed), r.microphone);

        const zumiUI::AVSetupAudio hooks = zumiUI::AVSetupAudio::Get();
        ASSERT_TRUE(hooks.storedChoice) << "the audio layer gives the wizard the stored choice";
        EXPECT_EQ(r.wantSpeaker, hooks.storedChoice(zumiUI::AVSetupAudio::kSpeakers));
        EXPECT_EQ(r.wantMicrophone, hooks.storedChoice(zumiUI::AVSetupAudio::kMicrophones));
    }
}

}  // namespace
