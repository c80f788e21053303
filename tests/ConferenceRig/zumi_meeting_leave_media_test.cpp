// What leaving a bridge meeting does to the local camera and microphone, checked from outside
// the program: alice (a real zumi on a private X server and a sound server of her own, her
// camera a red test pattern) meets a bot on the rig's bridge. While she is in, her sound
// server has her capture stream, her process runs the camera's capture thread and the bridge
// counts her RTP. Then she leaves, by the remote window's "Leave call", by the local API's
// "leave meeting", or the bot (the room's moderator) removes her or ends the meeting for all
// (destroys the room): within a bound her capture
// stream is gone, her camera's thread has ended, the bridge counts no more packets of hers and
// her own window has closed.
//
// Beside it, a meeting joined with the camera off: the bot gets no picture of her and her own
// window shows the camera off with its Cam box checked; her first click on the box sends the
// picture to the bot and shows it in her window.
#include <gtest/gtest.h>

#include <json/json.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/MenuClicks.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/ApiStream.h"
#include "support/PrivateDesktop.h"
#include "support/PulseRig.h"
#include "support/ThreadNames.h"

namespace meeting_leave_media_test {

using namespace std::chrono_literals;

constexpr char kMeetingId[] = "1767484800000_7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kRoom = std::string(kMeetingId) + "_jitsi@conference.localhost";
constexpr char kBot[] = "dave";
constexpr int kAliceTone = 500;

// Every record stream of alice's sound server: only her program records there.
bool MicrophoneCaptured(const zumi_test::PulseRig& sound) { return !sound.StreamClients(false).empty(); }

struct Alice {
    zumi_test::PulseRig sound;
    zumi_test::PrivateXServer x;
    zumiproc::Home home;
    std::unique_ptr<zumiproc::Child> child;
    std::unique_ptr<zumi_test::ApiStream> api;
    std::string Log() const { return zumiproc::ReadLog(home.Log()); }
    std::string Windows() const { return zumiproc::NewestLineWith(Log(), "Video windows:"); }
    std::string Menus() const { return zumiproc::NewestLineWith(Log(), "Menus:"); }
    std::string OwnWindow() const { return zumiproc::CallWindowEntry(Windows(), " local alice feed 0"); }
    bool Api(const std::string& json) {
        return zumi_test::ApiCommandOnPort(api, std::atoi(zumiproc::ReadFile(home.Data(".app_port")).c_str()), json);
    }
    void KeepLogOnFailure(const std::string& name) const {
        const char* folder = std::getenv("TEST_ARTEFACT_DIR");
        if (folder && *folder && ::testing::Test::HasFailure())
            std::ofstream(std::string(folder) + "/leave-media-" + name + ".log") << Log();
    }
};

// The bot in the room first (so that it moderates), then alice joining it by its id.
void StartMeeting(confrig::ConferenceRig& rig, zumiproc::XmppSignInService& service, Alice& alice,
                  const std::vector<std::string>& switches) {
    rig.AddBot({.user = kBot, .colour = "00ff00", .tone = 1500, .silent = true, .room = kRoom});
    ASSERT_TRUE(rig.WaitForBot(kBot, [](const Json::Value& e) {
        return e["event"] == "presence" && e["sender"].asString() == kRoom + "/" + kBot;
    })) << rig.Logs();
    ASSERT_TRUE(alice.sound.Start(false) && alice.sound.AddNullSink("speaker") >= 0 &&
                alice.sound.AddSineSource("mic", kAliceTone) >= 0 && alice.sound.SetDefaultSink("speaker") &&
                alice.sound.SetDefaultSource("mic"))
        << alice.sound.Error();
    ASSERT_FALSE(alice.x.display().empty());
    alice.home.Write("config/zumi/registry.json",
                     R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "red"}}})");
    std::vector<std::string> args = service.Arguments("alice", "alicepw");
    args.insert(args.end(), {"-use_media_server", "always", "-tcp_api"});
    args.insert(args.end(), switches.begin(), switches.end());
    std::vector<std::string> env = service.Environment(93);
    env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + alice.x.display(), "PULSE_SERVER=" + alice.sound.Server(),
                           "PULSE_SINK=speaker", "PULSE_SOURCE=mic", "ZUMI_TEST_LOOPBACK_ICE=1",
                           "ZUMI_TEST_ACTION=join_meeting@WelcomeDisplayInfoState",
                           std::string("ZUMI_TEST_MEETING=") + kMeetingId, "ZUMI_TEST_VIDEO_WINDOWS=0,0",
                           "ZUMI_TEST_MENUS=1"});
    alice.child = std::make_unique<zumiproc::Child>(alice.home, args, env);
}

// alice's packets as the bridge counted them in its newest counts that come at or after event
// `from`, with the SSRCs her session announced; -1 while there are no such counts.
int64_t AlicePacketsAtBridge(confrig::ConferenceRig& rig, const std::string& nick, size_t from = 0) {
    std::set<std::string> hers;
    const std::vector<Json::Value>& events = rig.StandInEvents();
    for (const Json::Value& e : events)
        if (e["kind"] == "session-active" && e["participant"] == nick)
            for (const std::string& medium : e["sources"].getMemberNames())
                for (const Json::Value& ssrc : e["sources"][medium]) hers.insert(ssrc.asString());
    for (size_t i = events.size(); i-- > from;) {
        if (events[i]["kind"] != "rtp") continue;
        int64_t n = 0;
        for (const std::string& ssrc : events[i]["counts"].getMemberNames())
            if (hers.count(ssrc)) n += events[i]["counts"][ssrc].asInt64();
        return n;
    }
    return -1;
}

// Counts the bridge writes from now on (one a second): the first and the `ticks`-th after it.
bool BridgeCountsOver(confrig::ConferenceRig& rig, const std::string& nick, int ticks, int64_t& first, int64_t& last) {
    const auto rtpEvents = [&] {
        std::vector<size_t> at;
        const auto& events = rig.StandInEvents();
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i]["kind"] == "rtp") at.push_back(i);
        return at;
    };
    const size_t before = rtpEvents().size();
    if (!callrig::WaitUntil([&] { return rtpEvents().size() >= before + 1; }, 30s)) return false;
    const size_t firstAt = rtpEvents()[before];
    first = AlicePacketsAtBridge(rig, nick, firstAt);
    if (!callrig::WaitUntil([&] { return rtpEvents().size() >= before + 1 + size_t(ticks); }, 30s)) return false;
    last = AlicePacketsAtBridge(rig, nick, rtpEvents()[before + size_t(ticks)]);
    return true;
}

enum class Leave { LeaveCallInWindow, ApiLeaveMeeting, MinimisedThenApiLeaveMeeting, RemovedByModerator, MeetingEndedByModerator };

struct LeaveCase {
    const char* name;
    Leave how;
};
void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }

class ZumiMeetingLeaveMedia : public ::testing::TestWithParam<LeaveCase> {};

TEST_P(ZumiMeetingLeaveMedia, CameraMicrophoneAndRtpStopWhenSheLeaves) {
    const LeaveCase& c = GetParam();
    confrig::ConferenceRig rig({.accounts = {"alice", kBot}, .room = kRoom});
    zumiproc::XmppSignInService service(rig.prosody());
    Alice alice;
    struct KeepLog {
        Alice& a;
        const char* name;
        ~KeepLog() { a.KeepLogOnFailure(name); }
    } keepLog{alice, c.name};
    StartMeeting(rig, service, alice, {});
    if (::testing::Test::HasFatalFailure()) return;
    const auto logs = [&] { return zumiproc::LastLinesOf(alice.Log(), 80) + rig.Logs(); };
    const pid_t pid = alice.child->Pid();

    const std::string occupant = rig.WaitForOccupant(kRoom, "alice@" + rig.prosody().domain(), 180s);
    ASSERT_FALSE(occupant.empty()) << logs();
    const std::string nick = occupant.substr(kRoom.size() + 1);
    // In the meeting (the control): her microphone records, her camera captures, the bridge
    // gets her packets, her own window and the bot's show.
    ASSERT_TRUE(callrig::WaitUntil([&] { return AlicePacketsAtBridge(rig, nick) > 0; }, 120s)) << logs();
    EXPECT_TRUE(zumi_test::PulseEventually([&] { return MicrophoneCaptured(alice.sound); }, 60s))
        << alice.sound.Pactl({"list", "source-outputs"}).value_or("");
    EXPECT_TRUE(callrig::WaitUntil([&] { return zumi_test::CameraCaptureRuns(pid); }, 60s));
    const std::string remote = " remote " + std::string(kBot) + " feed 0";
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            return !alice.OwnWindow().empty() &&
                   zumiproc::CallWindowEntry(alice.Windows(), remote).find(" end call at ") != std::string::npos;
        },
        120s))
        << alice.Windows();
    int64_t first = 0, last = 0;
    ASSERT_TRUE(BridgeCountsOver(rig, nick, 2, first, last)) << logs();
    EXPECT_GT(last - first, 20) << "her packets at the bridge over two seconds in the meeting";
    zumiproc::KeepScreenshot(alice.x.display(), std::string("leave-media-") + c.name + "-in.png");

    const size_t logBefore = alice.Log().size();
    switch (c.how) {
    case Leave::LeaveCallInWindow: {
        // The bot's window's end-call button, then "Leave call" in its menu: real input.
        const std::string entry = zumiproc::CallWindowEntry(alice.Windows(), remote);
        ASSERT_TRUE(zumiproc::ClickWhere(alice.x.display(), entry, " end call at ")) << entry;
        ASSERT_TRUE(callrig::WaitUntil([&] { return alice.Menus().find("\"Leave call\" at ") != std::string::npos; }, 30s))
            << alice.Menus();
        ASSERT_TRUE(zumiproc::ClickMenuEntry(alice.x.display(), [&] { return alice.Menus(); }, "Leave call"))
            << alice.Menus();
        break;
    }
    case Leave::MinimisedThenApiLeaveMeeting: {
        // Her own window minimised as a window manager does it: the meeting still sends her
        // camera and microphone (the control), and nothing of the window out of sight keeps
        // them on once she leaves.
        std::smatch m;
        const std::string own = alice.OwnWindow();
        ASSERT_TRUE(std::regex_search(own, m, std::regex(R"re( picture (-?\d+),(-?\d+),(\d+),(\d+))re"))) << own;
        ASSERT_TRUE(zumiproc::MinimiseWindowOf(alice.x.display(), pid, std::stoi(m[1]), std::stoi(m[2]),
                                               std::stoi(m[3]), std::stoi(m[4])))
            << own;
        const size_t held = alice.Log().rfind("Own video window: local media held");
        ASSERT_NE(held, std::string::npos) << logs();
        ASSERT_TRUE(callrig::WaitUntil(
            [&] { return alice.Log().find("Own video window: local media let go", held) != std::string::npos; }, 30s))
            << logs();
        ASSERT_TRUE(BridgeCountsOver(rig, nick, 2, first, last)) << logs();
        EXPECT_GT(last - first, 20) << "her packets at the bridge over two seconds with her window minimised";
        EXPECT_TRUE(MicrophoneCaptured(alice.sound));
        EXPECT_TRUE(zumi_test::CameraCaptureRuns(pid));
        ASSERT_TRUE(alice.Api(R"({"type":"command","command":"leave meeting"})")) << logs();
        break;
    }
    case Leave::ApiLeaveMeeting:
        ASSERT_TRUE(alice.Api(R"({"type":"command","command":"leave meeting"})")) << logs();
        break;
    case Leave::RemovedByModerator:
        ASSERT_TRUE(rig.BotCommand(kBot, "kick " + nick));
        break;
    case Leave::MeetingEndedByModerator:
        ASSERT_TRUE(rig.BotCommand(kBot, "destroy"));
        break;
    }
    const auto leftSince = [&] {
        const std::string log = alice.Log();
        return log.size() > logBefore && log.find("[ZumiMeeting] leave meeting", logBefore) != std::string::npos;
    };
    ASSERT_TRUE(callrig::WaitUntil(leftSince, 60s)) << logs();
    if (c.how == Leave::RemovedByModerator) {
        EXPECT_NE(alice.Log().find("You have been kicked from Jitsi meet room", logBefore), std::string::npos);
    }
    if (c.how == Leave::MeetingEndedByModerator) {
        EXPECT_NE(alice.Log().find("Jitsi meet room destroyed. Meeting ended", logBefore), std::string::npos);
    }

    // Released: within a bound of the leave (a second on a quiet machine; the bound leaves room
    // for a busy one), seen from outside the program.
    const auto left = std::chrono::steady_clock::now();
    EXPECT_TRUE(zumi_test::PulseEventually([&] { return !MicrophoneCaptured(alice.sound); }, 20s))
        << alice.sound.Pactl({"list", "source-outputs"}).value_or("") << logs();
    const auto micGone = std::chrono::steady_clock::now() - left;
    EXPECT_TRUE(callrig::WaitUntil([&] { return !zumi_test::CameraCaptureRuns(pid); }, 20s)) << logs();
    const auto cameraGone = std::chrono::steady_clock::now() - left;
    EXPECT_LE(micGone, 3s) << "microphone released after "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(micGone).count() << " ms";
    EXPECT_LE(cameraGone, 3s) << "camera released after "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(cameraGone).count() << " ms";
    EXPECT_TRUE(callrig::WaitUntil([&] { return alice.OwnWindow().empty(); }, 10s)) << alice.Windows();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return alice.Log().find("camera feeds and the local window stopped", logBefore) != std::string::npos; },
        10s));
    ASSERT_TRUE(BridgeCountsOver(rig, nick, 2, first, last)) << logs();
    if (last != first) {
        // Counted while the last packets were still on their way: the next two seconds.
        ASSERT_TRUE(BridgeCountsOver(rig, nick, 2, first, last)) << logs();
    }
    EXPECT_EQ(last - first, 0) << "her packets at the bridge after she left";
    // And it stays so: nothing brings them back a moment later.
    ASSERT_TRUE(BridgeCountsOver(rig, nick, 1, first, last)) << logs();
    EXPECT_FALSE(MicrophoneCaptured(alice.sound));
    EXPECT_FALSE(zumi_test::CameraCaptureRuns(pid));
    zumiproc::KeepScreenshot(alice.x.display(), std::string("leave-media-") + c.name + "-left.png");

    EXPECT_EQ(alice.child->Stderr().find("AddressSanitizer"), std::string::npos);
    EXPECT_EQ(alice.child->Stderr().find("runtime error"), std::string::npos);
    callrig::Quit(*alice.child);
}

INSTANTIATE_TEST_SUITE_P(Ways, ZumiMeetingLeaveMedia,
                         ::testing::Values(LeaveCase{"LeaveCallInWindow", Leave::LeaveCallInWindow},
                                           LeaveCase{"ApiLeaveMeeting", Leave::ApiLeaveMeeting},
                                           LeaveCase{"MinimisedThenApiLeaveMeeting", Leave::MinimisedThenApiLeaveMeeting},
                                           LeaveCase{"RemovedByModerator", Leave::RemovedByModerator},
                                           LeaveCase{"MeetingEndedByModerator", Leave::MeetingEndedByModerator}),
                         [](const auto& info) { return std::string(info.param.name); });

// The bot's decoded picture of red whose frame count grew between its last two reports.
bool BotGetsRed(confrig::ConferenceRig& rig) {
    const auto& events = rig.BotEvents(kBot);
    std::vector<const Json::Value*> lastTwo;
    for (auto it = events.rbegin(); it != events.rend() && lastTwo.size() < 2; ++it)
        if ((*it)["event"] == "decoded") lastTwo.push_back(&(*it)["streams"]);
    if (lastTwo.size() < 2) return false;
    for (const std::string& ssrc : lastTwo[0]->getMemberNames()) {
        const Json::Value& now = (*lastTwo[0])[ssrc];
        const Json::Value& rgb = now["rgb"];
        if (now["media"] == "video" && rgb.isArray() && rgb.size() >= 3 && rgb[0].asInt() > 160 && rgb[1].asInt() < 90 &&
            rgb[2].asInt() < 90 && now["frames"].asInt() > (*lastTwo[1])[ssrc]["frames"].asInt())
            return true;
    }
    return false;
}

bool BotEverGotRed(confrig::ConferenceRig& rig) {
    for (const Json::Value& e : rig.BotEvents(kBot)) {
        if (e["event"] != "decoded") continue;
        for (const std::string& ssrc : e["streams"].getMemberNames()) {
            const Json::Value& s = e["streams"][ssrc];
            if (s["media"] == "video" && s["rgb"].isArray() && s["rgb"].size() >= 3 && s["rgb"][0].asInt() > 160 &&
                s["rgb"][1].asInt() < 90 && s["rgb"][2].asInt() < 90)
                return true;
        }
    }
    return false;
}

// The mean colour of the middle of her own window's picture on her screen.
QColor OwnPicture(const Alice& alice) {
    int x = 0, y = 0, w = 0, h = 0;
    if (!zumiproc::CallWindowPicture(alice.OwnWindow(), x, y, w, h) || w < 40 || h < 40) return QColor();
    const QImage patch = zumiproc::GrabScreen(alice.x.display(), x + w * 3 / 8, y + h * 3 / 8, w / 4, h / 4);
    return patch.isNull() ? QColor() : zumiproc::MeanColour(patch);
}
bool LooksRed(const QColor& c) { return c.isValid() && c.red() > 160 && c.green() < 90 && c.blue() < 90; }

TEST(ZumiMeetingJoinedCameraOff, HerWindowShowsWhatTheOthersGetAndOneClickSendsThePicture) {
    confrig::ConferenceRig rig({.accounts = {"alice", kBot}, .room = kRoom});
    zumiproc::XmppSignInService service(rig.prosody());
    Alice alice;
    struct KeepLog {
        Alice& a;
        ~KeepLog() { a.KeepLogOnFailure("joined-camera-off"); }
    } keepLog{alice};
    StartMeeting(rig, service, alice, {"-join_meeting_with_video_muted"});
    if (::testing::Test::HasFatalFailure()) return;
    const auto logs = [&] { return zumiproc::LastLinesOf(alice.Log(), 80) + rig.Logs(); };
    const std::string occupant = rig.WaitForOccupant(kRoom, "alice@" + rig.prosody().domain(), 180s);
    ASSERT_FALSE(occupant.empty()) << logs();
    const std::string nick = occupant.substr(kRoom.size() + 1);
    ASSERT_TRUE(callrig::WaitUntil([&] { return AlicePacketsAtBridge(rig, nick) > 0; }, 120s)) << logs();

    // Her own window: the camera off, its box checked; and the bot gets no picture of her,
    // over ten more of its reports.
    ASSERT_TRUE(callrig::WaitUntil([&] { return alice.OwnWindow().find(" cam ") != std::string::npos; }, 120s))
        << alice.Windows();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            const std::string own = alice.OwnWindow();
            return own.find(" cam checked at ") != std::string::npos && own.find(" camera off") != std::string::npos;
        },
        10s))
        << alice.OwnWindow();
    const auto reports = [&] {
        int n = 0;
        for (const auto& e : rig.BotEvents(kBot)) n += e["event"] == "decoded";
        return n;
    };
    const int until = reports() + 10;
    ASSERT_TRUE(callrig::WaitUntil([&] { return reports() >= until; }, 120s)) << logs();
    EXPECT_FALSE(BotEverGotRed(rig)) << rig.Decoded(kBot);
    EXPECT_NE(alice.OwnWindow().find(" cam checked at "), std::string::npos) << alice.OwnWindow();
    EXPECT_FALSE(LooksRed(OwnPicture(alice))) << OwnPicture(alice).name().toStdString();
    zumiproc::KeepScreenshot(alice.x.display(), "leave-media-joined-camera-off.png");

    // Her first click on the box: the bot gets her red picture, and her window shows it.
    const std::string own = alice.OwnWindow();
    ASSERT_TRUE(zumiproc::ClickWhere(alice.x.display(), own, " cam checked at ")) << own;
    EXPECT_TRUE(callrig::WaitUntil([&] { return BotGetsRed(rig); }, 60s)) << rig.Decoded(kBot) << logs();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            const std::string now = alice.OwnWindow();
            return now.find(" cam unchecked at ") != std::string::npos && now.find(" camera off") == std::string::npos;
        },
        30s))
        << alice.OwnWindow();
    QColor shown;
    EXPECT_TRUE(callrig::WaitUntil([&] { return LooksRed(shown = OwnPicture(alice)); }, 30s))
        << shown.name().toStdString() << "\n"
        << alice.OwnWindow();
    zumiproc::KeepScreenshot(alice.x.display(), "leave-media-camera-on-after-one-click.png");
    callrig::Quit(*alice.child);
}

}  // namespace meeting_leave_media_test
