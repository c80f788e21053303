// What a zumi's start-up switches do to its cameras as it enters a bridge meeting, seen from
// the other participant's side: a bot in the room, decoding every stream it gets. alice's
// machine has two test cameras, red and blue (the red one her main camera). Without a switch
// the bot gets her red picture and no blue one; with "-auto_use_all_cameras" it gets both;
// with "-join_meeting_with_video_muted" it hears her voice but gets no picture of her, her room
// presence says her video is muted, and once she unmutes through her local API the red
// picture comes and the presence says so.
#include <gtest/gtest.h>

#include <json/json.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "support/ApiStream.h"
#include "support/PulseRig.h"

namespace meeting_entry_settings_test {

using namespace std::chrono_literals;

constexpr char kEntryMeetingId[] = "1767398400000_5b1e0a7c-3f2d-4c8e-9a61-2d7f4e8b90c3";
const std::string kEntryRoom = std::string(kEntryMeetingId) + "_jitsi@conference.localhost";
constexpr int kAliceTone = 500;
constexpr char kBot[] = "dave";

enum class Colour { Red, Blue };

bool Shows(const Json::Value& rgb, Colour c) {
    if (!rgb.isArray() || rgb.size() < 3) return false;
    const int r = rgb[0].asInt(), g = rgb[1].asInt(), b = rgb[2].asInt();
    return c == Colour::Red ? r > 160 && g < 90 && b < 90 : b > 160 && r < 90 && g < 90;
}

// The bot's video stream of colour `c` whose frame count grew between its last two reports
// ("" when none): a picture that is arriving now.
std::string ArrivingPicture(confrig::ConferenceRig& rig, Colour c) {
    const auto& events = rig.BotEvents(kBot);
    std::vector<const Json::Value*> last;
    for (auto it = events.rbegin(); it != events.rend() && last.size() < 2; ++it)
        if ((*it)["event"] == "decoded") last.push_back(&(*it)["streams"]);
    if (last.size() < 2) return {};
    for (const auto& ssrc : last[0]->getMemberNames()) {
        const Json::Value& now = (*last[0])[ssrc];
        if (now["media"] == "video" && Shows(now["rgb"], c) &&
            now["frames"].asInt() > (*last[1])[ssrc]["frames"].asInt())
            return ssrc;
    }
    return {};
}

// Whether any report of the bot, from event `from` on, holds a decoded picture of colour `c`.
bool EverDecoded(confrig::ConferenceRig& rig, Colour c, size_t from = 0) {
    const auto& events = rig.BotEvents(kBot);
    for (size_t i = from; i < events.size(); ++i) {
        if (events[i]["event"] != "decoded") continue;
        const Json::Value& streams = events[i]["streams"];
        for (const auto& ssrc : streams.getMemberNames())
            if (streams[ssrc]["media"] == "video" && Shows(streams[ssrc]["rgb"], c)) return true;
    }
    return false;
}

// Waits until the bot has written `n` more reports of what it decodes, so that a stream that
// was going to come had that long to.
bool BotReportsMore(confrig::ConferenceRig& rig, int n) {
    const auto count = [&] {
        int reports = 0;
        for (const auto& e : rig.BotEvents(kBot)) reports += e["event"] == "decoded";
        return reports;
    };
    const int until = count() + n;
    return callrig::WaitUntil([&] { return count() >= until; }, 120s);
}

// Her voice reaches the bot: her tone, plainly above silence (the level is not the point).
bool BotHearsAlice(confrig::ConferenceRig& rig) {
    const Json::Value streams = rig.Decoded(kBot);
    for (const auto& ssrc : streams.getMemberNames())
        if (streams[ssrc]["media"] == "audio" && std::abs(streams[ssrc]["hz"].asInt() - kAliceTone) < 60 &&
            streams[ssrc]["dbfs"].asDouble() > -55)
            return true;
    return false;
}


struct EntryCase {
    const char* name;
    std::vector<std::string> switches;
    bool entersMuted;
    bool allCameras;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class ZumiMeetingEntrySettings : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ZumiMeetingEntrySettings, TheOtherSideGetsTheCamerasTheSwitchesAskFor) {
    const EntryCase& c = GetParam();
    confrig::ConferenceRig rig({.accounts = {"alice", kBot}, .room = kEntryRoom});
    zumiproc::XmppSignInService service(rig.prosody());
    zumi_test::PulseRig sound;
    ASSERT_TRUE(sound.StartWithSpeakerAndTone(kAliceTone))
        << sound.Error();

    // The bot listens without a word: a steady tone of its own on alice's speaker is the far end
    // her echo canceller weighs her own steady tone against, and it then holds her tone some
    // 70 dB down for a minute or more before letting it through (two pure tones, as no two
    // voices are).
    rig.AddBot({.user = kBot, .colour = "ff00ff", .tone = 1500, .silent = true});
    zumiproc::Home home;
    home.Write("config/zumi/registry.json",
               R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "red,blue"}}})");
    home.Write("data/Zumi/config.json",
               R"j({"globalVideoSettings": {"0": {"DevicePath": "test-pattern:red", "DeviceName": "Test Pattern (red)"}}})j");
    std::vector<std::string> args = service.Arguments("alice", "alicepw");
    args.insert(args.end(), {"-use_media_server", "always", "-tcp_api"});
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    std::vector<std::string> env = service.Environment(91);
    env.insert(env.end(), {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_ACTION=join_meeting@WelcomeDisplayInfoState",
                           "ZUMI_TEST_MEETING=" + kEntryRoom, "PULSE_SERVER=" + sound.Server(), "PULSE_SINK=speaker",
                           "PULSE_SOURCE=mic"});
    zumiproc::Child alice(home, args, env);
    std::unique_ptr<zumi_test::ApiStream> api;
    const auto logs = [&] { return zumiproc::LastLinesOf(zumiproc::ReadLog(home.Log()), 80) + rig.Logs(); };
    // A failed case keeps the program's log in the run's folder for such files.
    struct KeepLog {
        zumiproc::Home& home;
        const char* name;
        ~KeepLog() {
            const char* folder = std::getenv("TEST_ARTEFACT_DIR");
            if (folder && *folder && ::testing::Test::HasFailure())
                std::ofstream(std::string(folder) + "/entry-settings-" + name + ".log") << zumiproc::ReadLog(home.Log());
        }
    } keepLog{home, c.name};

    // alice's presence in the room, as the stand-in passes it to the others.
    const auto alicePresence = [&](size_t from) {
        std::string xml;
        for (size_t i = from; i < rig.StandInEvents().size(); ++i) {
            const Json::Value& e = rig.StandInEvents()[i];
            if (e["kind"] == "presence" && e["sender"].asString().rfind(kEntryRoom + "/", 0) == 0 &&
                e["xml"].asString().find("alice@") != std::string::npos)
                xml = e["xml"].asString();
        }
        return xml;
    };
    const std::regex videoMuted(R"(videomuted[^>]*>true<)"), videoUnmuted(R"(videomuted[^>]*>false<)");

    // She is in and heard: her voice reaches the bot whatever her camera does.
    ASSERT_TRUE(callrig::WaitUntil([&] { return BotHearsAlice(rig); }, 150s)) << rig.Decoded(kBot) << logs();

    if (c.entersMuted) {
        // The others see her video muted, and get no picture of her while it is.
        EXPECT_TRUE(callrig::WaitUntil([&] { return std::regex_search(alicePresence(0), videoMuted); }, 30s))
            << alicePresence(0);
        ASSERT_TRUE(BotReportsMore(rig, 10)) << logs();
        EXPECT_FALSE(EverDecoded(rig, Colour::Red)) << rig.Decoded(kBot);
        EXPECT_TRUE(std::regex_search(alicePresence(0), videoMuted)) << alicePresence(0);
        const size_t beforeUnmute = rig.StandInEvents().size();
        const int port = std::atoi(zumiproc::ReadFile(home.Data(".app_port")).c_str());
        ASSERT_TRUE(zumi_test::ApiCommandOnPort(api, port, R"({"type":"command","command":"set video","mute":false})"))
            << logs();
        EXPECT_TRUE(callrig::WaitUntil([&] { return std::regex_search(alicePresence(beforeUnmute), videoUnmuted); }, 30s))
            << alicePresence(beforeUnmute);
    }

    // Her main camera's picture arrives (after the unmute, for the one that entered muted).
    EXPECT_TRUE(callrig::WaitUntil([&] { return !ArrivingPicture(rig, Colour::Red).empty(); }, 120s))
        << rig.Decoded(kBot) << logs();
    if (c.allCameras) {
        // The second camera came with the meeting: nobody switched it on.
        EXPECT_TRUE(callrig::WaitUntil([&] { return !ArrivingPicture(rig, Colour::Blue).empty(); }, 120s))
            << rig.Decoded(kBot) << logs();
        EXPECT_NE(ArrivingPicture(rig, Colour::Red), "") << rig.Decoded(kBot);
    } else {
        // Only the main camera goes into the meeting.
        ASSERT_TRUE(BotReportsMore(rig, 10)) << logs();
        EXPECT_FALSE(EverDecoded(rig, Colour::Blue)) << rig.Decoded(kBot);
    }

    EXPECT_EQ(alice.Stderr().find("AddressSanitizer"), std::string::npos);
    EXPECT_EQ(alice.Stderr().find("runtime error"), std::string::npos);
    callrig::Quit(alice);
}

INSTANTIATE_TEST_SUITE_P(Switches, ZumiMeetingEntrySettings,
                         ::testing::Values(EntryCase{"NoSwitch", {}, false, false},
                                           EntryCase{"JoinWithVideoMuted", {"-join_meeting_with_video_muted"}, true, false},
                                           EntryCase{"AutoUseAllCameras", {"-auto_use_all_cameras"}, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace meeting_entry_settings_test
