// Switching between the main and the auxiliary microphone feeds: the recording device
// follows the active feed, a device moves from one feed to another, and removing the active
// feed falls back to the main microphone.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "MediaService/Audio/zumiMicFeedSwitch.h"
#include "MediaService/ScriptedAudioModule.h"

namespace {

// Wires ZumiAudioDevices, ZumiAudioProcessingControl and ZumiMicFeedSwitch to a scripted audio
// module and to settings held in feedIds. The devices and the feed switch get the same task list,
// run by hand, so a check before Run() sees a call's direct effects and a check after it the
// queued ones. Both also raise their events into one list, which makes the order across the two
// comparable.
class MicFeeds : public ::testing::Test {
protected:
    MicFeeds() {
        module.sources = {{"Microphone", "alsa_input.pci-main"}, {"Desk", "alsa_input.usb-desk"}};
        module.defaultSource = "alsa_input.pci-main";
    }
    // A task is moved out and popped before it runs, as it may append further tasks; the loop goes
    // on until those have run too.
    void Run() {
        while (!tasks.empty()) {
            auto t = std::move(tasks.front());
            tasks.pop_front();
            t();
        }
    }
    std::vector<std::pair<int, int>> Events(int event) const {
        std::vector<std::pair<int, int>> out;
        for (const auto& e : events)
            if (e.first == event) out.push_back(e);
        return out;
    }

    audio_test::ScriptedModule module;
    std::deque<std::function<void()>> tasks;
    bool running = true;
    std::map<uint8_t, std::string> feedIds = {{0, "alsa_input.pci-main"}, {2, "alsa_input.usb-desk"}};
    std::vector<std::pair<int, int>> events;
    std::vector<std::string> stores;
    int infoSends = 0, processingApplied = 0;
    // Declared before devices and feeds, whose initializers copy it: members are built in
    // declaration order, so further down they would copy an unbuilt function.
    std::function<void(std::function<void()>)> queue = [this](std::function<void()> t) { tasks.push_back(std::move(t)); };

    ZumiAudioDevices devices{[this] {
        ZumiAudioDevices::Environment env;
        env.module = &module;
        env.queueTask = queue;
        env.voiceEngineRunning = [this] { return running; };
        // The count() check keeps operator[] from inserting an empty entry for an unknown feed,
        // which feedDeviceIds would then hand out too.
        env.rememberedMicrophone = [this](uint8_t f) { return feedIds.count(f) ? feedIds[f] : std::string(); };
        // feeds is declared further down, so this may be called only once the whole fixture is
        // built.
        env.activeMicFeed = [this] { return feeds.ActiveMicFeedId(); };
        env.raiseEvent = [this](int e, int v, const std::string&) { events.push_back({e, v}); };
        return env;
    }()};
    ZumiAudioProcessingControl processing{[this] {
        ZumiAudioProcessingControl::Environment env;
        env.getConfig = [] { return ZumiAudioProcessingConfig{}; };
        env.applyConfig = [this](const ZumiAudioProcessingConfig&) { ++processingApplied; };
        return env;
    }()};
    ZumiMicFeedSwitch feeds{[this] {
        ZumiMicFeedSwitch::Environment env;
        env.queueTask = queue;
        env.devices = [this] { return &devices; };
        env.processing = &processing;
        env.voiceEngineRunning = [this] { return running; };
        env.raiseEvent = [this](int e, int f) { events.push_back({e, f}); };
        env.sendMicrophoneInfo = [this] { ++infoSends; };
        env.feedDeviceIds = [this] { return feedIds; };
        // Writes back into feedIds, so later rememberedMicrophone and feedDeviceIds calls see the
        // new device.
        env.storeFeedDevice = [this](uint8_t f, const std::string& id, const std::string& name) {
            feedIds[f] = id;
            stores.push_back(std::to_string(f) + "=" + id + "/" + name);
        };
        return env;
    }()};
};

TEST_F(MicFeeds, TheRecordingDeviceFollowsTheActiveFeedEvenWhenItDoesNotChange) {
    feeds.SwitchActiveMicFeedId(2);
    Run();
    EXPECT_EQ(feeds.ActiveMicFeedId(), 2);
    EXPECT_EQ(devices.RecordingDeviceId(), "alsa_input.usb-desk");
    EXPECT_EQ(processingApplied, 3) << "noise, echo and gain of the new feed";
    // Cleared so that the comparison below covers the repeated switch alone; Desk is entry 1 of
    // module.sources, hence SetRecordingDevice(1).
    module.calls.clear();
    feeds.SwitchActiveMicFeedId(2);
    Run();
    EXPECT_EQ(module.calls, std::vector<std::string>{"SetRecordingDevice(1)"});
    EXPECT_EQ(Events(ZumiMicFeedSwitch::ActiveMicFeedChange), (std::vector<std::pair<int, int>>{{13, 2}, {13, 2}}));
    EXPECT_EQ(infoSends, 2);

    feeds.RemoveMicFeed(5);  // not the active one
    Run();
    EXPECT_EQ(feeds.ActiveMicFeedId(), 2);
    feeds.RemoveMicFeed(2);
    EXPECT_EQ(Events(ZumiMicFeedSwitch::RemoveMicFeedEvent), (std::vector<std::pair<int, int>>{{15, 5}, {15, 2}}))
        << "each removal is announced with its feed, active or not, before the queue runs";
    Run();
    EXPECT_EQ(feeds.ActiveMicFeedId(), 0);
    EXPECT_EQ(devices.RecordingDeviceId(), "alsa_input.pci-main");
}

TEST_F(MicFeeds, TheMainMicrophoneTakingAnAuxiliaryFeedsDeviceClearsThatFeed) {
    EXPECT_TRUE(feeds.IsAnyAuxMicrophoneConfigured());
    feeds.SetMicrophoneDevice(0, "alsa_input.usb-desk", "Desk");
    // Both writes happen before Run(): feed 0 takes the device, then feed 2 is stored with an
    // empty id and name, which reads as 2=/. Its key stays in feedIds, so an empty id has to count
    // as not configured.
    EXPECT_EQ(stores, (std::vector<std::string>{"0=alsa_input.usb-desk/Desk", "2=/"}));
    EXPECT_FALSE(feeds.IsAnyAuxMicrophoneConfigured());
    Run();
    EXPECT_EQ(devices.RecordingDeviceId(), "alsa_input.usb-desk");
    EXPECT_EQ(Events(ZumiMicFeedSwitch::MicFeedDeviceChange),
              (std::vector<std::pair<int, int>>{{16, 0}, {16, 2}, {16, 0}}))
        << "the recording switch, then the feed that lost the device and the one that got it";

    running = false;  // with the engine stopped only the settings change
    module.calls.clear();
    feeds.SetMicrophoneDevice(0, "alsa_input.pci-main", "Microphone");
    feeds.SwitchActiveMicFeedId(2);
    // Queued work runs with the engine reported as stopped, so the empty call list shows that no
    // device was touched.
    Run();
    EXPECT_TRUE(module.calls.empty());
    EXPECT_EQ(feeds.ActiveMicFeedId(), 2) << "the feed id is still stored";
}

}  // namespace
