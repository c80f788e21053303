// A speaker and a microphone picked on the settings page or in the wizard are the devices of
// the next start: the audio service stores the choice, and a new service made over the same
// settings selects the same devices again (and the system default once the choice is reset).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "ApplicationLayer/Media/zumiAudioRegistration.h"
#include "MediaService/Audio/zumiAVSetupAudio.h"
#include "MediaService/Audio/zumiAudioDevices.h"
#include "MediaService/Audio/zumiAudioService.h"
#include "Network/WebRTC/ZumiRTCStatsService.h"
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


// The statistics stream's socket: what the stream sends, kept.
class StatsSocket : public ZumiRTCStatsService::Socket {
public:
    void Connect(const std::string&, const std::string&, const std::string&, Events e, const std::string&,
                 const std::string&) override {
        std::lock_guard g(lock);
        events = std::move(e);
        changed.notify_all();
    }
    void Send(const std::string& text) override {
        std::lock_guard g(lock);
        sent.push_back(text);
        changed.notify_all();
    }
    void Close() override {}
    template <class P>
    bool Wait(P done) {
        std::unique_lock g(lock);
        return changed.wait_for(g, std::chrono::seconds(20), done);
    }
    // The (method, value) of every stats entry sent so far.
    std::vector<std::pair<std::string, Json::Value>> Entries() {
        std::lock_guard g(lock);
        return EntriesLocked();
    }
    // The same, with the lock held (inside Wait's predicate).
    std::vector<std::pair<std::string, Json::Value>> EntriesLocked() const {
        std::vector<std::pair<std::string, Json::Value>> out;
        for (const std::string& text : sent) {
            Json::Value message, entry;
            Json::Reader reader;
            if (!reader.parse(text, message) || message["type"].asString() != "stats-entry") continue;
            if (!reader.parse(message["data"].asString(), entry)) continue;
            out.emplace_back(entry[0].asString(), entry[2]);
        }
        return out;
    }
    std::mutex lock;
    std::condition_variable changed;
    Events events;
    std::vector<std::string> sent;
};

// While a meeting's statistics stream runs, the audio service reports the speakers and
// microphones it lists, each once per stream however often they are listed, and each device
// it chooses.
TEST_F(AudioDeviceChoice, TheStatisticsStreamLearnsTheListedDevicesOnceAndEveryChoice) {
    auto socket = std::make_shared<StatsSocket>();
    ZumiRTCStatsService::SetSocketMaker([socket] { return socket; });
    ZumiRTCStatsService::SetEnabled(true, true);
    ZumiRTCStatsService::SetServer("stats.test");
    ZumiRTCStatsService::SetDefaultOrigin("meet.test");
    ZumiRTCStatsService::Start("room42@conference.meet.test", "eu", "");
    ASSERT_TRUE(socket->Wait([&] { return static_cast<bool>(socket->events.onConnected); }));
    socket->events.onConnected();

    // Two devices of their own names beside the fixture's, which all share one name.
    ASSERT_GE(rig.AddNullSink("spkDesk", "Desk_Speaker"), 0);
    ASSERT_GE(rig.AddSineSource("micDesk", 550, "Desk_Microphone"), 0);
    StartAudio();
    if (HasFatalFailure()) return;
    ZumiAudioDevices* devices = service->Devices();
    for (int listing = 0; listing < 2; ++listing) {
        devices->AudioDevices(ZumiAudioDevices::Speaker);
        devices->AudioDevices(ZumiAudioDevices::Microphone);
    }
    Pick(ZumiAudioDevices::Speaker, "spkB");
    Pick(ZumiAudioDevices::Microphone, "micB");
    if (HasFatalFailure()) return;
    // Inside Wait's predicate: the socket's lock is held.
    const auto chosen = [&](const std::string& id, const std::string& type) {
        for (const auto& [method, value] : socket->EntriesLocked())
            if (method == "setDevice" && value["deviceId"].asString() == id && value["deviceType"].asString() == type)
                return true;
        return false;
    };
    EXPECT_TRUE(socket->Wait([&] { return chosen("spkB", "audiooutput") && chosen("micB", "audioinput"); }));
    // A device is known by its name and type: listed twice, each goes once; devices that share
    // a name (the fixture's null outputs) go as one.
    std::multiset<std::pair<std::string, std::string>> listed;  // (device name, type)
    std::set<std::string> ids;
    for (const auto& [method, value] : socket->Entries())
        if (method == "addDevice") {
            listed.emplace(value["deviceName"].asString(), value["deviceType"].asString());
            ids.insert(value["deviceId"].asString());
        }
    for (const auto& device : {std::pair<std::string, std::string>{"Desk_Speaker", "audiooutput"},
                               {"Desk_Microphone", "audioinput"}, {"Null Output", "audiooutput"},
                               {"Remapped Monitor of Null Output", "audioinput"}})
        EXPECT_EQ(listed.count(device), 1u) << device.first << " " << device.second;
    EXPECT_EQ(listed.size(), 4u);
    EXPECT_EQ(ids.count("spkDesk"), 1u);
    EXPECT_EQ(ids.count("micDesk"), 1u);
    // A speaker is never listed as a microphone, nor the other way round.
    EXPECT_EQ(listed.count({"Desk_Speaker", "audioinput"}), 0u);
    EXPECT_EQ(listed.count({"Desk_Microphone", "audiooutput"}), 0u);

    StopAudio();
    ZumiRTCStatsService::Stop();
    ZumiRTCStatsService::SetEnabled(false, true);
    ZumiRTCStatsService::SetSocketMaker(nullptr);
}

}  // namespace
