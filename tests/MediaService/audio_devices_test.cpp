// Device lists, selection and restarts over a scripted device module on a virtual clock:
// the selection table, one restart for a burst of changes and none for a volume move, an
// unplugged headset giving way to the default, and the retries of a failing start.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "MediaService/Audio/zumiAudioDevices.h"
#include "MediaService/Audio/zumiAudioModuleCalls.h"
#include "Platform/WebRTC/Gst/PulseAudio.h"
#include "MediaService/AudioVirtualTimeline.h"
#include "MediaService/ScriptedAudioModule.h"

namespace {

using namespace std::chrono_literals;

using audio_test::ScriptedModule;

// Fixture that runs ZumiAudioDevices on the test's own thread. The scripted module records the
// calls made on it, the virtual clock moves only when told, and queued tasks wait until RunTasks.
// What the device code asks and reports passes through the lambdas of Env, so a test steers it by
// setting members and checks it by reading them.
class AudioDeviceSelection : public ::testing::Test {
protected:
    AudioDeviceSelection() {
        // Position matters: the tests pick the headset as index 1, both here and among the
        // sources. HDMI has no id on purpose, so one case can check that such a device goes by its
        // name.
        module.sinks = {{"Speakers", "alsa_output.pci-0000_00_1f.3.analog-stereo"},
                        {"Headset", "bluez_sink.AA_BB_CC.a2dp_sink"},
                        {"HDMI", ""}};
        module.defaultSink = "alsa_output.pci-0000_00_1f.3.analog-stereo";
        module.sources = {{"Microphone", "alsa_input.pci-0000_00_1f.3.analog-stereo"},
                          {"Headset mic", "bluez_source.AA_BB_CC"}};
        module.defaultSource = "alsa_input.pci-0000_00_1f.3.analog-stereo";
    }
    // The lambdas capture the fixture and read its members when called, so a test can change
    // running, inCall or rememberedSpeaker after the devices object is built. The environment also
    // holds a plain pointer to the module, so it must not outlive the fixture; the tests keep
    // their devices object local for that reason.
    ZumiAudioDevices::Environment Env() {
        ZumiAudioDevices::Environment env;
        env.module = &module;
        env.timing = clock.Timing();
        // Tasks are only stored here. A check made before RunTasks or Advance does not yet see
        // their effect.
        env.queueTask = [this](std::function<void()> t) { tasks.push_back(std::move(t)); };
        env.voiceEngineRunning = [this] { return running; };
        env.hasPurposes = [this] { return purposes; };
        env.anyUserHasChannel = [this] { return inCall; };
        env.audioSuppressed = [this] { return suppressed; };
        env.activeMicFeed = [this] { return activeFeed; };
        env.rememberedSpeaker = [this] { return rememberedSpeaker; };
        // Feed 0 reads rememberedMic and any other feed reads auxMic, so the auxiliary feeds share
        // one stored id.
        env.rememberedMicrophone = [this](uint8_t feed) { return feed == 0 ? rememberedMic : auxMic; };
        env.storeSpeaker = [this](const std::string& id) { stored.push_back("speaker=" + id); };
        env.setMicrophoneDevice = [this](uint8_t feed, const std::string& id, const std::string&) {
            stored.push_back("mic" + std::to_string(feed) + "=" + id);
        };
        env.raiseEvent = [this](int e, int v, const std::string& d) { events.push_back({e, v, d}); };
        // A restart is counted by its request to send the microphone info; the restarts checks
        // rest on this callback.
        env.sendMicrophoneInfo = [this] { ++restarts; };
        env.switchActiveMicFeed = [this](uint8_t f) { switchedTo.push_back(f); };
        return env;
    }
    // Each task is moved out and removed before it runs, so it may queue further tasks. Those run
    // in the same call, since the loop ends only when the queue is empty.
    void RunTasks() {
        while (!tasks.empty()) {
            auto t = std::move(tasks.front());
            tasks.pop_front();
            t();
        }
    }
    // Tasks run after the whole step and see the clock at its end. A test that needs finer timing
    // has to advance in small steps.
    void Advance(std::chrono::milliseconds by) {
        clock.Advance(by);
        RunTasks();
    }
    // Uses a device id as the one in use, as a switch to it would.
    void InUse(ZumiAudioDevices& d, const std::string& id) {
        // The list has a single made-up entry, so the id need not be among the module's sinks.
        // This lets a test put in use an id that differs in case or is unknown.
        AudioDeviceList l;
        l.Devices = {{"x", id}};
        l.Selected = 0;
        d.SetPlayoutDevice(l);
        // The switch itself leaves calls and events behind; clearing them leaves only what the
        // test does next.
        module.calls.clear();
        events.clear();
    }
    struct Raised {
        int event, value;
        std::string device;
        // Compares event, value and device, which lets whole event lists be checked with
        // EXPECT_EQ, order included.
        bool operator==(const Raised&) const = default;
    };

    ScriptedModule module;
    audio_test::VirtualTimeline clock;
    std::deque<std::function<void()>> tasks;
    bool running = true, purposes = false, inCall = false, suppressed = false;
    uint8_t activeFeed = 0;
    std::string rememberedSpeaker, rememberedMic, auxMic;
    std::vector<std::string> stored;
    std::vector<Raised> events;
    std::vector<uint8_t> switchedTo;
    int restarts = 0;
};

// A selection of -1 means no listed device matched, and SelectedGuid then gives the default sink's
// id. The remembered id "hdmi" finds the sink without an id by its name at index 2, and its Guid
// becomes "HDMI".
TEST_F(AudioDeviceSelection, StoredIdIgnoresCaseTheIdInUseMatchesExactlyAndNothingMeansTheDefault) {
    struct Case {
        const char* name;
        bool current;  // the list of the device in use, else of the remembered one
        std::string id;
        int selected;
        std::string effectiveGuid;
    } cases[] = {
        {"remembered, other case", false, "BLUEZ_SINK.aa_bb_cc.A2DP_SINK", 1, "bluez_sink.AA_BB_CC.a2dp_sink"},
        {"in use, other case", true, "BLUEZ_SINK.aa_bb_cc.A2DP_SINK", -1, module.defaultSink},
        {"in use, exact", true, "bluez_sink.AA_BB_CC.a2dp_sink", 1, "bluez_sink.AA_BB_CC.a2dp_sink"},
        {"nothing remembered", false, "", -1, module.defaultSink},
        {"remembered device unplugged", false, "alsa_output.usb-gone", -1, module.defaultSink},
        {"a device without an id goes by its name", false, "hdmi", 2, "HDMI"},
    };
    for (const auto& c : cases) {
        ZumiAudioDevices devices(Env());
        // Set in the in-use rows as well. If the in-use list were matched like the remembered one,
        // the row with the other case would give 1 instead of -1.
        rememberedSpeaker = c.id;
        if (c.current) InUse(devices, c.id);
        const AudioDeviceList list =
            c.current ? devices.GetCurrentSpeakerList() : devices.GetSpeakerListWithConfigSelection();
        ASSERT_EQ(list.Devices.size(), 3u) << c.name;
        EXPECT_EQ(list.Selected, c.selected) << c.name;
        EXPECT_EQ(list.SelectedGuid(), c.effectiveGuid) << c.name;
    }
}

// The changes come at 0, 200, 400, 600 and 800 ms, and the loop leaves the clock at 1000 ms. The
// wait counts from the first change; if each change began it anew, the restart would come at 2800
// ms.
TEST_F(AudioDeviceSelection, ABurstOfChangesRestartsOnceTwoSecondsAfterItsFirstAndAVolumeMoveNever) {
    ZumiAudioDevices devices(Env());
    for (int i = 0; i < 5; ++i) {
        devices.OnDeviceChange(i % 2 ? AudioDeviceChange::StateChanged : AudioDeviceChange::DefaultPlayback,
                               "alsa_output.usb-headset");
        Advance(200ms);
    }
    EXPECT_EQ(events.size(), 5u) << "every change has its event";
    Advance(999ms);  // 1999 ms after the first
    EXPECT_EQ(restarts, 0);
    // Reaches exactly 2000 ms after the first change, the moment the restart is due.
    Advance(1ms);
    EXPECT_EQ(restarts, 1);
    // Time enough for a second restart to show if one of the later changes had scheduled its own.
    Advance(10s);
    EXPECT_EQ(restarts, 1);
    EXPECT_FALSE(devices.RestartPending());

    events.clear();
    // A property change, such as a volume move, raises no event either, unlike the other kinds
    // used in this test.
    devices.OnDeviceChange(AudioDeviceChange::PropertyChanged, "alsa_output.pci-0000_00_1f.3.analog-stereo");
    Advance(10s);
    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(events.empty());

    suppressed = true;  // changes while audio is suppressed restart nothing
    devices.OnDeviceChange(AudioDeviceChange::Added, "alsa_output.usb-headset");
    Advance(10s);
    EXPECT_EQ(restarts, 1);
    // Suppression holds back the restart only; the event for the added device still goes out.
    EXPECT_EQ(events, (std::vector<Raised>{{ZumiAudioDevices::DeviceAdded, 0, "alsa_output.usb-headset"}}));
}

TEST_F(AudioDeviceSelection, AnUnpluggedHeadsetGivesTheCallToTheDefaultSpeakerAtTheRestart) {
    inCall = true;
    rememberedSpeaker = "bluez_sink.AA_BB_CC.a2dp_sink";
    ZumiAudioDevices devices(Env());
    // The playout device is taken from the remembered id, so the call starts on the headset.
    devices.SetPlayoutDevice(devices.GetSpeakerListWithConfigSelection());
    ASSERT_EQ(devices.PlayoutDeviceId(), "bluez_sink.AA_BB_CC.a2dp_sink");
    module.calls.clear();
    events.clear();

    // The sink leaves the listing before the change is reported, so a lookup made from then on no
    // longer finds it. The remembered id still names it.
    module.sinks.erase(module.sinks.begin() + 1);
    // The loop below moves in 10 ms steps to find when the restart happens, and its 5000 ms limit
    // ends the test with a failure instead of a hang if none comes.
    const uint64_t unplugged = clock.Now();
    devices.OnDeviceChange(AudioDeviceChange::Removed, "bluez_sink.AA_BB_CC.a2dp_sink");
    devices.OnDeviceChange(AudioDeviceChange::DefaultPlayback, "");
    while (restarts == 0 && clock.Now() - unplugged < 5000) Advance(10ms);
    EXPECT_LE(clock.Now() - unplugged, 2000u);
    EXPECT_EQ(devices.PlayoutDeviceId(), module.defaultSink);
    // Playout stops before the device changes and is initialised and started again because inCall
    // is set. Recording gets its device but is not started, as purposes is false here. Index 0 is
    // the default sink's place in the shortened list.
    const std::vector<std::string> expected = {"StopPlayout",        "SetPlayoutDevice(0)",  "SetRecordingDevice(0)",
                                               "InitPlayout",        "StartPlayout",         "SetSpeakerVolume(255)"};
    EXPECT_EQ(module.calls, expected);
    ASSERT_FALSE(events.empty());
    // The last event tells listeners that the default is now in use: index -1 and no device id.
    EXPECT_EQ(events.back(), (Raised{ZumiAudioDevices::SpeakerDeviceChange, -1, ""}));
}

// Two listings of the sound server, as the device layer compares them, to the events of the
// selection that the settings pages and the call receive: a device that comes or goes, and
// one whose jack is unplugged or plugged in again (it stays listed); a volume or mute move
// is none.
TEST_F(AudioDeviceSelection, ListingsOfTheServerRaiseAnEventForEachDeviceThatCameWentOrTurnedAvailability) {
    using zrtc::pulse::Device;
    // The name also serves as the description. Volume and mute have defaults, so a row spells them
    // out only where they matter.
    const auto dev = [](const std::string& name, bool available, uint32_t volume = 65536, bool muted = false) {
        Device d;
        d.name = name;
        d.description = name;
        d.volume = volume;
        d.muted = muted;
        d.available = available;
        return d;
    };
    // Order in raised counts: for one that comes and one that goes, the added device is expected
    // before the removed one. A device that first appears unavailable raises only its arrival,
    // with no state change beside it.
    struct Case {
        const char* name;
        std::vector<Device> before, after;
        std::vector<Raised> raised;
    } cases[] = {
        {"headphones unplugged", {dev("jack", true), dev("usb", true)}, {dev("jack", false), dev("usb", true)},
         {{ZumiAudioDevices::DeviceStateChange, 0, "jack"}}},
        {"plugged in again", {dev("jack", false)}, {dev("jack", true)}, {{ZumiAudioDevices::DeviceStateChange, 0, "jack"}}},
        {"a volume and a mute move", {dev("jack", true), dev("usb", true)},
         {dev("jack", true, 30000), dev("usb", true, 65536, true)}, {}},
        {"one comes, one goes", {dev("jack", true)}, {dev("usb", true)},
         {{ZumiAudioDevices::DeviceAdded, 0, "usb"}, {ZumiAudioDevices::DeviceRemoved, 0, "jack"}}},
        {"one comes unplugged", {dev("jack", true)}, {dev("jack", true), dev("dock", false)},
         {{ZumiAudioDevices::DeviceAdded, 0, "dock"}}},
    };
    for (const auto& c : cases)
        for (bool playout : {true, false}) {
            ZumiAudioDevices devices(Env());
            events.clear();
            // The same listings are compared once as speakers and once as microphones, and the
            // expected events are the same for both.
            for (const auto& change : zrtc::pulse::DeviceChanges(c.before, c.after, playout)) {
                EXPECT_EQ(change.playout, playout) << c.name;
                // Translates the device layer's change into the kind and id that OnDeviceChange
                // takes.
                const ZumiModuleDeviceChange ours = ZumiFromModuleDeviceChange(change);
                devices.OnDeviceChange(ours.Change, ours.DeviceId);
            }
            // The clock stands still here, so the tasks already queued run without waiting out the
            // restart delay.
            RunTasks();
            EXPECT_EQ(events, c.raised) << c.name << (playout ? ", speakers" : ", microphones");
        }
}

// Outside a call the device is only selected. In a call, one failure is followed by a second try
// and a start; after two failures StartPlayout is left out, yet the volume is still set.
TEST_F(AudioDeviceSelection, PlayoutSwitchRetriesItsInitialisationOnce) {
    struct Case {
        int failures;
        bool inCall;
        std::vector<std::string> calls;
    } cases[] = {
        {0, false, {"SetPlayoutDevice(1)", "SetSpeakerVolume(255)"}},
        {1, true, {"SetPlayoutDevice(1)", "InitPlayout", "InitPlayout", "StartPlayout", "SetSpeakerVolume(255)"}},
        {2, true, {"SetPlayoutDevice(1)", "InitPlayout", "InitPlayout", "SetSpeakerVolume(255)"}},
    };
    for (const auto& c : cases) {
        ZumiAudioDevices devices(Env());
        inCall = c.inCall;
        module.initPlayoutFailures = c.failures;
        // The rows share one module, so what an earlier row left initialised must be cleared for
        // InitPlayout to be expected again.
        module.playoutInit = false;
        module.calls.clear();
        AudioDeviceList list = devices.GetSpeakerListWithConfigSelection();
        // Nothing is remembered, so the list arrives with the default selected; this replaces it
        // with the headset.
        list.Selected = 1;
        devices.SetPlayoutDevice(list);
        EXPECT_EQ(module.calls, c.calls) << c.failures;
    }
}

// Auxiliary feed 2 is active and its stored microphone is not among the module's sources, so the
// restart is expected to switch back to feed 0. Having purposes is what brings StartRecording,
// although no user has a channel.
TEST_F(AudioDeviceSelection, RestartInAMeetingStartsRecordingAndDropsAVanishedAuxiliaryMicrophone) {
    purposes = true;
    activeFeed = 2;
    auxMic = "alsa_input.usb-gone";
    ZumiAudioDevices devices(Env());
    devices.RestartDevices();
    Advance(2s);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(switchedTo, std::vector<uint8_t>{0});
    EXPECT_NE(std::find(module.calls.begin(), module.calls.end(), "StartRecording"), module.calls.end());

    running = false;  // with the engine stopped a scheduled restart only clears its flag
    module.calls.clear();
    devices.RestartDevices();
    // The restart is scheduled even though the engine is stopped; whether the engine runs matters
    // when the time comes.
    EXPECT_TRUE(devices.RestartPending());
    Advance(2s);
    EXPECT_FALSE(devices.RestartPending());
    EXPECT_TRUE(module.calls.empty());
}

TEST_F(AudioDeviceSelection, SettingsChoicesStoreTheirIdAndSwitchOnlyWhenTheDeviceChanges) {
    ZumiAudioDevices devices(Env());
    // Choosing the default stores an empty id, while PlayoutDeviceId reports the real id of the
    // default sink.
    devices.SetDevice(-1, ZumiAudioDevices::Speaker);  // entry 0 of the page: the default
    RunTasks();
    EXPECT_EQ(stored, std::vector<std::string>{"speaker="});
    EXPECT_EQ(devices.PlayoutDeviceId(), module.defaultSink);

    stored.clear();
    module.calls.clear();
    // There are three sinks, so 7 matches none, and the module must not be called at all.
    devices.SetDevice(7, ZumiAudioDevices::Speaker);  // beyond the list: the device in use stays
    RunTasks();
    EXPECT_TRUE(module.calls.empty());

    devices.SetDevice(1, ZumiAudioDevices::Microphone);
    RunTasks();
    EXPECT_EQ(stored.back(), "mic0=bluez_source.AA_BB_CC");
    EXPECT_EQ(devices.RecordingDeviceId(), "bluez_source.AA_BB_CC");

    running = false;
    stored.clear();
    devices.SetDevice(0, ZumiAudioDevices::Speaker);
    RunTasks();
    EXPECT_TRUE(stored.empty()) << "a stopped engine changes nothing";
}

// Both endpoints share a display name, so only the id can tell them apart. The volume range of 0
// to 255 is scaled to 0 to 1 for the endpoint: 51 / 255 = 0.2. The event keeps the unscaled 51.
TEST_F(AudioDeviceSelection, SpeakerVolumeGoesToTheEndpointWithTheIdInUse) {
    std::vector<std::pair<std::string, float>> set;
    ZumiAudioDevices::Environment env = Env();
    env.playbackEndpoints = [] {
        return std::vector<AudioEndpoint>{{"alsa_output.usb-Headset-00", "Headset"},
                                          {"bluez_sink.AA_BB_CC.a2dp_sink", "Headset"}};
    };
    // Holds a reference to set, which is declared before devices and so outlives it.
    env.setEndpointVolume = [&](const std::string& id, float v) { set.push_back({id, v}); };
    ZumiAudioDevices devices(std::move(env));
    InUse(devices, "bluez_sink.AA_BB_CC.a2dp_sink");
    devices.SetSpeakerVolume(51);
    RunTasks();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].first, "bluez_sink.AA_BB_CC.a2dp_sink");
    EXPECT_FLOAT_EQ(set[0].second, 0.2f);
    EXPECT_EQ(events, (std::vector<Raised>{{ZumiAudioDevices::SpeakerVolumeChange, 51, ""}}));

    InUse(devices, "alsa_output.pci-0000_00_1f.3.analog-stereo");  // not a sound-server endpoint
    devices.SetSpeakerVolume(10);
    RunTasks();
    EXPECT_EQ(set.size(), 1u);
    // InUse cleared the earlier event, so the one counted here belongs to the volume of 10, which
    // reached no endpoint.
    EXPECT_EQ(events.size(), 1u) << "the event still goes out";
}

// Known layers log at level 2 and unknown ones at 0. Unknown is not just past the end of the
// range: 3 lies between known layers and has no name either.
TEST(AudioDeviceLayers, NamesOfTheModuleLayers) {
    struct Case {
        int layer;
        const char* name;
        int level;
    } cases[] = {{0, "kAudioPlatformDefault", 2}, {1, "kAudioWindowsCore", 2}, {2, "kWindowsCoreAudio2", 2},
                 {5, "kAndroidJavaAudio", 2},      {9, "kAndroidJavaInputAndAAudioOutputAudio", 2},
                 {3, "unknown layer", 0},          {4, "kLinuxPulseAudio", 2}, {10, "unknown layer", 0}};
    for (const auto& c : cases) {
        const AudioLayerName n = DescribeAudioLayer(c.layer);
        EXPECT_EQ(n.LayerName, c.name) << c.layer;
        EXPECT_EQ(n.LogLevel, c.level) << c.layer;
    }
    EXPECT_EQ(DescribeAudioLayer(10).LogText, "ZumiAudioService::GetAudioDeviceLayer() using unknown Audio Layer (10)");
}

// The first two endpoints share a name and differ by one digit in their ids, so a match by name or
// by part of an id would pick the wrong one. The third has an empty name: a lookup by name would
// return 2 for the empty id, where -1 is expected.
TEST(AudioEndpoints, AnEndpointIsFoundByItsExactIdNeverByName) {
    const std::vector<AudioEndpoint> endpoints = {
        {"alsa_input.usb-Logi_Headset-00.mono-fallback", "Headset"},
        {"alsa_input.usb-Logi_Headset-01.mono-fallback", "Headset"},
        {"alsa_input.platform-snd_aloop.0.analog-stereo", ""},
    };
    struct Case {
        std::string id;
        int expected;
    } cases[] = {
        {"alsa_input.usb-Logi_Headset-01.mono-fallback", 1},
        {"alsa_input.usb-Logi_Headset-00.mono-fallback", 0},
        {"ALSA_INPUT.USB-LOGI_HEADSET-01.MONO-FALLBACK", -1},
        {"alsa_input.usb-Logi_Headset", -1},  // part of an id
        {"Headset", -1},                       // a display name
        {"", -1},                              // the unnamed endpoint is no wildcard
    };
    for (const auto& c : cases) EXPECT_EQ(FindAudioEndpoint(endpoints, c.id), c.expected) << c.id;
}

}  // namespace
