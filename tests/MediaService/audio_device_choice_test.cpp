// A speaker and a microphone picked on the settings page or in the wizard are the devices of
// the next start: the audio service stores the choice, and a new service made over the same
// settings selects the same devices again (and the system default once the choice is reset).
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "ApplicationLayer/Media/zumiAudioRegistration.h"
#include "MediaService/Audio/zumiAVSetupAudio.h"
#include "MediaService/Audio/zumiAudioDevices.h"
#include "MediaService/Audio/zumiAudioService.h"
#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "Platform/WebRTC/AudioDevice.h"
#include "support/PrivateDeviceSettings.h"
#include "support/PulseRig.h"

namespace {

int IndexOf(const AudioDeviceList& list, const std::string& id) {
    for (size_t i = 0; i < list.Devices.size(); ++i)
        if (list.Devices[i].Guid == id) return static_cast<int>(i);
    return -1;
}

std::string SpeakerInTheFile() {
    if (!ZumiConfig::Instance().Flush()) return "(not written)";
    ZumiRuntimeSettings runtime;
    ZumiConfig reread(ZumiConfig::Instance().filename, runtime);
    if (!reread.Load()) return "(unreadable)";
    std::lock_guard<std::recursive_mutex> g(reread.lock);
    return reread.audioOutDevice;
}

void StoreSpeakerInMemory(const std::string& id) {
    ZumiConfig& config = ZumiConfig::Instance();
    std::lock_guard<std::recursive_mutex> g(config.lock);
    config.audioOutDevice = id;
}

class AudioDeviceChoice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(settings.Ok());
        StoreSpeakerInMemory("");
        ASSERT_TRUE(rig.Start()) << rig.Error();
        ASSERT_GE(rig.AddNullSink("spkA"), 0);
        ASSERT_GE(rig.AddNullSink("spkB"), 0);
        ASSERT_GE(rig.AddSineSource("micA", 440), 0);
        ASSERT_GE(rig.AddSineSource("micB", 660), 0);
        ASSERT_TRUE(rig.SetDefaultSink("spkA"));
        ASSERT_TRUE(rig.SetDefaultSource("micA"));
        InitWebrtc();
        ASSERT_TRUE(g_audioDeviceModule && g_audioDeviceModule->Initialized());
    }
    void TearDown() override {
        StopAudio();
        CleanupWebrtc();
        StoreSpeakerInMemory("");
    }
    // A service as a start of the program makes it, with the wizard's voice engine running.
    void StartAudio() {
        RegisterAudioServiceHooks();
        ZumiAudioService::StartService();
        service = ZumiAudioService::Instance();
        ASSERT_TRUE(service);
        service->StartVoiceEngine(ZumiAudioService::PurposeSetupWizard);
        ASSERT_TRUE(service->FlushForTesting());
        ASSERT_TRUE(service->Devices());
    }
    void StopAudio() {
        if (!service) return;
        service->StopVoiceEngine(ZumiAudioService::PurposeSetupWizard);
        EXPECT_TRUE(service->FlushForTesting());
        service->StopService();
        service.reset();
    }
    // The user's pick by device id; an empty id picks "Default Device".
    void Pick(ZumiAudioDevices::DeviceType type, const std::string& id) {
        ZumiAudioDevices* devices = service->Devices();
        const int index = id.empty() ? -1 : IndexOf(devices->AudioDevices(type), id);
        ASSERT_TRUE(id.empty() || index >= 0) << id;
        devices->SetDevice(index, type);
        ASSERT_TRUE(service->FlushForTesting());
    }

    zumi_test::PrivateDeviceSettings settings;
    zumi_test::PulseRig rig;
    std::shared_ptr<ZumiAudioService> service;
};

TEST_F(AudioDeviceChoice, APickedDeviceIsSelectedAgainByTheNextServiceAndTheDefaultOnceReset) {
    // Another microphone feed named micB before: a device belongs to one feed only.
    SetMicrophoneDevicePath(1, "micB");
    const struct {
        const char* speaker;     // picked; "" is the default
        const char* microphone;  // picked; "" is the default
        const char* wantSpeaker;
        const char* wantMicrophone;
    } rows[] = {
        {"spkB", "micB", "spkB", "micB"},
        {"", "", "spkA", "micA"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string("picked ") + r.speaker + " / " + r.microphone);
        StartAudio();
        if (HasFatalFailure()) return;
        Pick(ZumiAudioDevices::Speaker, r.speaker);
        Pick(ZumiAudioDevices::Microphone, r.microphone);
        if (HasFatalFailure()) return;
        EXPECT_EQ(service->Devices()->PlayoutDeviceId(), r.wantSpeaker);
        EXPECT_EQ(service->Devices()->RecordingDeviceId(), r.wantMicrophone);
        EXPECT_EQ(ZumiStoredSpeaker(), r.speaker);
        EXPECT_EQ(ZumiStoredMicrophone(0), r.microphone);
        EXPECT_EQ(ZumiStoredMicrophone(1), "");
        EXPECT_EQ(SpeakerInTheFile(), r.speaker) << "the speaker's choice is in the desktop user's file";
        StopAudio();

        // The next start: a new service over the same settings.
        StartAudio();
        if (HasFatalFailure()) return;
        ZumiAudioDevices* devices = service->Devices();
        EXPECT_EQ(devices->PlayoutDeviceId(), r.wantSpeaker);
        EXPECT_EQ(devices->RecordingDeviceId(), r.wantMicrophone);
        const AudioDeviceList speakers = devices->AudioDevices(ZumiAudioDevices::Speaker);
        const AudioDeviceList microphones = devices->AudioDevices(ZumiAudioDevices::Microphone);
        // The lists select the device in use.
        EXPECT_EQ(speakers.Selected, IndexOf(speakers, r.wantSpeaker));
        EXPECT_EQ(microphones.Selected, IndexOf(microphones, r.wantMicrophone));
        StopAudio();
    }
}

}  // namespace
