// Faults a meeting on the bridge lives through, as its participants live them: two real zumi,
// each with a sound server of its own (a tone of its own at its microphone) and an X server of
// its own, and a bot. alice's zumi runs in a network of its own (NetworkCut.h), which the walk
// cuts for a few seconds and for half a minute and then gives back; beside them the same
// meeting with no cut, and the bridge restarting under everyone. After each, alice's voice plays
// again at bob's speaker, her picture moves again in his window and the bot decodes her streams
// anew; and she hears and sees the others again. The time from the end of the fault until her
// media is back at the others, and theirs at her, is printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/NetworkCut.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/XmppSignInService.h"
#include "support/PrivateDesktop.h"
#include "support/PulseRig.h"

namespace meeting_faults_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A meeting id of the client's own form; the room is that id with "_jitsi".
constexpr char kMeetingId[] = "1767398400000_7d44c2a1-3b0e-4f6a-9c51-2e8b0d6f4a93";
const std::string kRoom = std::string(kMeetingId) + "_jitsi@conference.localhost";

constexpr double kHeard = -40, kSilent = -60;

struct Person {
    std::string user;
    int tone;
};
const Person kAlice{"alice", 500}, kBob{"bob", 700}, kBot{"dave", 1500};
constexpr char kBotColour[] = "ff00ff";

struct Member {
    Person who;
    zumi_test::PulseRig sound;
    std::unique_ptr<zumi_test::PulseRig::Recorder> speaker;
    zumi_test::PrivateXServer x;
    std::unique_ptr<zumiproc::Home> home;
    std::unique_ptr<zumiproc::Child> child;
    std::string Log() const { return home ? zumiproc::ReadLog(home->Log()) : std::string(); }
};

// What a speaker played of `tone` in one 100 ms window, in dBFS, Hann-windowed, and only where
// it stands 10 dB clear of the frequencies 40 and 80 Hz either side (a playout gap's click
// spreads over all of them); -120 where it does not.
constexpr size_t kWindow = 4800, kWindows = 5;
constexpr auto kWindowTime = 100ms;
double WindowLevel(const int16_t* window, double frequency) {
    static const std::vector<double> hann = [] {
        std::vector<double> w(kWindow);
        for (size_t i = 0; i < kWindow; ++i) w[i] = 0.5 * (1 - std::cos(2 * M_PI * i / (kWindow - 1)));
        return w;
    }();
    std::vector<int16_t> windowed(kWindow);
    for (size_t i = 0; i < kWindow; ++i) windowed[i] = static_cast<int16_t>(window[i] * hann[i]);
    return zumi_test::GoertzelDbfs(windowed, frequency) + 6.02;
}
double ClearLevel(const int16_t* window, int tone) {
    const double level = WindowLevel(window, tone);
    for (const int off : {-80, -40, 40, 80})
        if (level < WindowLevel(window, tone + off) + 10) return -120;
    return level;
}
double Middle(std::vector<double> five) {
    std::nth_element(five.begin(), five.begin() + kWindows / 2, five.end());
    return five[kWindows / 2];
}
std::vector<double> Levels(const std::vector<int16_t>& samples, int tone, bool clear) {
    std::vector<double> levels;
    for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow)
        levels.push_back(clear ? ClearLevel(samples.data() + at, tone) : WindowLevel(samples.data() + at, tone));
    return levels;
}
// `tone` at the member's speaker over its last half second (the middle of five windows).
double At(Member& m, int tone, bool clear = false) {
    const std::vector<double> levels = Levels(m.speaker->Last(kWindow * kWindows), tone, clear);
    return levels.size() < kWindows ? -120 : Middle(levels);
}
// How long after sample `from` of the member's speaker `tone` came to be heard (or silent):
// the first window that says so and whose five from it on say so too. Read from the record
// after the fact, so that the polling adds nothing to the time.
std::optional<std::chrono::milliseconds> CameAfter(Member& m, size_t from, int tone, bool heard) {
    const size_t count = m.speaker->Count();
    const std::vector<double> levels = Levels(m.speaker->Last(count > from ? count - from : 0), tone, !heard);
    const auto says = [&](double level) { return heard ? level > kHeard : level < kSilent; };
    for (size_t w = 0; w + kWindows <= levels.size(); ++w)
        if (says(levels[w]) && says(Middle({levels.begin() + w, levels.begin() + w + kWindows})))
            return std::chrono::duration_cast<std::chrono::milliseconds>(kWindowTime * w);
    return std::nullopt;
}

// The picture rectangle of `account`'s remote window in the newest "Video windows:" line.
bool RemotePicture(const std::string& log, const std::string& account, QRect& at) {
    const std::string line = zumiproc::NewestLineWith(log, "Video windows:");
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(" remote " + account + " feed 0 picture (-?\\d+),(-?\\d+),(\\d+),(\\d+)")))
        return false;
    at = QRect(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]));
    return at.width() > 20 && at.height() > 20;
}
// Whether the member's window of `account` shows a moving picture: the middle of it changed at
// three looks in a row while the window stayed where it was. The zumi's cameras draw
// videotestsrc's "ball", which moves in every frame; a picture left over from a stream that
// stopped stands still.
struct Motion {
    QRect at;
    QImage last;
    int changes = 0;
};
bool Moves(const Member& m, const std::string& account, Motion& motion) {
    QRect picture;
    if (!RemotePicture(m.Log(), account, picture)) return false;
    const QRect at(picture.x() + picture.width() / 8, picture.y() + picture.height() / 6, picture.width() * 3 / 4,
                   picture.height() * 2 / 3);
    const QImage now = zumiproc::GrabScreen(m.x.display(), at.x(), at.y(), at.width(), at.height());
    if (now.isNull()) return false;
    const QImage rgb = now.convertToFormat(QImage::Format_RGB32);
    motion.changes = at == motion.at && !motion.last.isNull() && rgb != motion.last ? motion.changes + 1 : 0;
    motion.at = at;
    motion.last = rgb;
    return motion.changes >= 3;
}
// Whether the member's window of the bot shows the bot's colour.
bool SeesBot(const Member& m) {
    QRect at;
    if (!RemotePicture(m.Log(), kBot.user, at)) return false;
    const QImage patch = zumiproc::GrabScreen(m.x.display(), at.x() + at.width() * 5 / 8, at.y() + at.height() * 5 / 8,
                                              at.width() / 4, at.height() / 4);
    if (patch.isNull()) return false;
    const QColor mean = zumiproc::MeanColour(patch);
    return mean.red() > 160 && mean.green() < 90 && mean.blue() > 160;
}

// The frames the bot decoded so far, by SSRC.
std::map<std::string, int64_t> BotFrames(confrig::ConferenceRig& rig) {
    std::map<std::string, int64_t> frames;
    const Json::Value streams = rig.Decoded(kBot.user);
    for (const auto& ssrc : streams.getMemberNames()) frames[ssrc] = streams[ssrc]["frames"].asInt64();
    return frames;
}
// Whether the bot decodes, since `before`, `tone` among its audio streams and at least `videos`
// video streams: new frames under each (a stream's SSRC may be new after a rejoin).
bool BotGetsAnew(confrig::ConferenceRig& rig, const std::map<std::string, int64_t>& before, int tone, int videos) {
    const Json::Value streams = rig.Decoded(kBot.user);
    bool heard = false;
    int moving = 0;
    for (const auto& ssrc : streams.getMemberNames()) {
        const Json::Value& s = streams[ssrc];
        const auto was = before.find(ssrc);
        if (s["frames"].asInt64() <= (was == before.end() ? 0 : was->second) + 5) continue;
        if (s["media"] == "video") ++moving;
        if (s["media"] == "audio" && std::abs(s["hz"].asInt() - tone) < 25 && s["dbfs"].asDouble() > kHeard) heard = true;
    }
    return heard && moving >= videos;
}

// The member's own sound server, whose microphone plays its tone into a speaker it records,
// and its own X server.
void StartSoundAndScreen(Member& m, const Person& p) {
    m.who = p;
    ASSERT_TRUE(m.sound.StartWithSpeakerAndTone(p.tone))
        << m.sound.Error();
    m.speaker = std::make_unique<zumi_test::PulseRig::Recorder>(m.sound, "speaker.monitor");
    ASSERT_TRUE(m.speaker->Ok());
    ASSERT_FALSE(m.x.display().empty());
}

double SecondsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count() / 1000.0;
}

enum class Fault {
    kNone,           // the control: the same meeting, nothing done to it
    kCut,            // alice's network cut for `seconds`, then given back
    kBridgeRestart,  // the bridge's side of every participant gone for `seconds`, then a new one
    kBridgeLost,     // the same, but the focus invites no one anew: the participants must see it
};
struct FaultCase {
    const char* name;
    Fault fault;
    int seconds;
};

class ZumiMeetingFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ZumiMeetingFaults, EachHearsAndSeesTheOthersAgainOnceTheFaultIsOver) {
    const FaultCase& c = GetParam();
    zumiproc::NetworkCut network;
    ASSERT_TRUE(network.Error().empty()) << network.Error();
    confrig::ConferenceRig rig({.accounts = {"alice", "bob", "dave"}, .room = kRoom});
    zumiproc::XmppSignInService service(rig.prosody());
    ASSERT_TRUE(network.Relay(rig.prosody().c2sPort()) && network.Relay(service.web.Port()));

    Member alice, bob;
    ASSERT_NO_FATAL_FAILURE(StartSoundAndScreen(alice, kAlice));
    ASSERT_NO_FATAL_FAILURE(StartSoundAndScreen(bob, kBob));
    // A failed walk keeps both programs' logs in the run's folder for such files.
    struct KeepLogs {
        const char* name;
        std::vector<Member*> members;
        ~KeepLogs() {
            const char* folder = std::getenv("TEST_ARTEFACT_DIR");
            if (!folder || !*folder || !::testing::Test::HasFailure()) return;
            for (const Member* m : members)
                std::ofstream(std::string(folder) + "/meeting-faults-" + name + "-" + m->who.user + ".log") << m->Log();
        }
    } keepLogs{c.name, {&alice, &bob}};
    const auto start = [&](Member& m, int slot, bool cutOff) {
        m.home = std::make_unique<zumiproc::Home>();
        m.home->Write("config/zumi/registry.json",
                      R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "ball"}}})");
        std::vector<std::string> args = service.Arguments(m.who.user, m.who.user + "pw");
        args.insert(args.end(), {"-use_media_server", "always"});
        std::vector<std::string> env = service.Environment(slot);
        env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + m.x.display(), "PULSE_SERVER=" + m.sound.Server(),
                               "PULSE_SINK=speaker", "PULSE_SOURCE=mic", "ZUMI_TEST_ACTION=join_meeting@WelcomeDisplayInfoState",
                               std::string("ZUMI_TEST_MEETING=") + kMeetingId, "ZUMI_TEST_VIDEO_WINDOWS=0,0"});
        // The cut-off zumi reaches the bridge over its own link, on the rig's address; the
        // other stays on loopback with the bot.
        if (!cutOff) env.push_back("ZUMI_TEST_LOOPBACK_ICE=1");
        if (cutOff)
            m.child = network.Inside([&] { return std::make_unique<zumiproc::Child>(*m.home, args, env); });
        else
            m.child = std::make_unique<zumiproc::Child>(*m.home, args, env);
    };
    const auto logs = [&] {
        return "--- alice\n" + zumiproc::LastLinesOf(alice.Log(), 80) + "--- bob\n" + zumiproc::LastLinesOf(bob.Log(), 60) +
               rig.Logs();
    };
    start(bob, 81, false);
    start(alice, 82, true);
    rig.AddBot({.user = kBot.user, .colour = kBotColour, .tone = kBot.tone});

    // Everyone meets, each from its own side.
    const auto everyoneMeets = [&](const std::string& stage, std::chrono::seconds bound) {
        SCOPED_TRACE(stage);
        for (Member* m : {&alice, &bob}) {
            for (const Person& p : {kAlice, kBob, kBot}) {
                if (p.user == m->who.user) continue;
                double level = -120;
                EXPECT_TRUE(zumi_test::PulseEventually([&] { return (level = At(*m, p.tone)) > kHeard; }, bound))
                    << p.user << "'s tone at " << m->who.user << "'s speaker " << level << " dBFS\n" << logs();
            }
            const Member& other = m == &alice ? bob : alice;
            Motion motion;
            EXPECT_TRUE(callrig::WaitUntil([&] { return Moves(*m, other.who.user, motion); }, bound))
                << other.who.user << "'s picture at " << m->who.user << "\n"
                << zumiproc::NewestLineWith(m->Log(), "Video windows:");
            EXPECT_TRUE(callrig::WaitUntil([&] { return SeesBot(*m); }, bound))
                << "the bot's picture at " << m->who.user << "\n" << zumiproc::NewestLineWith(m->Log(), "Video windows:");
            zumiproc::KeepScreenshot(m->x.display(), std::string("meeting-faults-") + c.name + "-" + stage + "-" +
                                                         m->who.user + ".png");
        }
        EXPECT_TRUE(callrig::WaitUntil([&] { return BotGetsAnew(rig, {}, kAlice.tone, 2); }, bound))
            << "at the bot\n" << rig.Decoded(kBot.user);
    };
    everyoneMeets("before", 120s);
    ASSERT_FALSE(::testing::Test::HasFailure());

    // The fault, and its end by the test's clock.
    const size_t aliceLogFrom = alice.Log().size(), bobLogFrom = bob.Log().size();
    const size_t bobHeard = bob.speaker->Count();
    Clock::time_point over = Clock::now();
    if (c.fault == Fault::kCut) {
        ASSERT_TRUE(network.Cut());
        const auto cut = Clock::now();
        // The cut takes her voice from bob's speaker: it is a cut.
        EXPECT_TRUE(zumi_test::PulseEventually([&] { return At(bob, kAlice.tone, true) < kSilent; }, 10s))
            << "alice's tone still at bob's speaker during the cut";
        ASSERT_TRUE(callrig::WaitUntil([&] { return SecondsSince(cut) >= c.seconds; }, std::chrono::seconds(c.seconds + 60)));
        ASSERT_TRUE(network.Restore());
        over = Clock::now();
    } else if (c.fault == Fault::kBridgeRestart || c.fault == Fault::kBridgeLost) {
        const std::string reply = rig.Control(R"({"cmd":"bridge-restart","down":)" + std::to_string(c.seconds) +
                                              R"(,"reinvite":)" + (c.fault == Fault::kBridgeRestart ? "true" : "false") + "}");
        ASSERT_NE(reply.find("\"ok\""), std::string::npos) << reply;
        EXPECT_TRUE(zumi_test::PulseEventually([&] { return At(bob, kAlice.tone, true) < kSilent; }, 10s))
            << "alice's tone still at bob's speaker while the bridge is down";
        ASSERT_TRUE(rig.WaitForStandIn([](const Json::Value& e) { return e["kind"] == "bridge-back"; }, 60s)) << logs();
        over = Clock::now();
    }
    const size_t bobFrom = c.fault == Fault::kNone ? bobHeard : bob.speaker->Count();
    const size_t aliceFrom = alice.speaker->Count();
    const std::map<std::string, int64_t> atBot = BotFrames(rig);

    // Her media back at the others: her voice at bob's speaker, her picture moving in his window
    // and her streams at the bot; and theirs at her. Each timed from the fault's end.
    const std::chrono::seconds bound = 120s;
    std::optional<std::chrono::milliseconds> atBob;
    EXPECT_TRUE(zumi_test::PulseEventually([&] { return (atBob = CameAfter(bob, bobFrom, kAlice.tone, true)).has_value(); },
                                           bound))
        << "alice's tone at bob's speaker " << At(bob, kAlice.tone) << " dBFS\n" << logs();
    Motion motion;
    EXPECT_TRUE(callrig::WaitUntil([&] { return Moves(bob, "alice", motion); }, bound))
        << zumiproc::NewestLineWith(bob.Log(), "Video windows:");
    const double pictureAtBob = SecondsSince(over);
    EXPECT_TRUE(callrig::WaitUntil([&] { return BotGetsAnew(rig, atBot, kAlice.tone, 2); }, bound))
        << "at the bot\n" << rig.Decoded(kBot.user) << logs();
    const double atTheBot = SecondsSince(over);
    std::optional<std::chrono::milliseconds> bobAtAlice, botAtAlice;
    EXPECT_TRUE(zumi_test::PulseEventually(
        [&] {
            return (bobAtAlice = CameAfter(alice, aliceFrom, kBob.tone, true)).has_value() &&
                   (botAtAlice = CameAfter(alice, aliceFrom, kBot.tone, true)).has_value();
        },
        bound))
        << "at alice's speaker: bob " << At(alice, kBob.tone) << " dBFS, the bot " << At(alice, kBot.tone) << " dBFS\n"
        << logs();
    Motion bobsPicture;
    EXPECT_TRUE(callrig::WaitUntil([&] { return Moves(alice, "bob", bobsPicture); }, bound))
        << zumiproc::NewestLineWith(alice.Log(), "Video windows:");
    const double pictureAtAlice = SecondsSince(over);
    const auto ms = [](const std::optional<std::chrono::milliseconds>& t) { return t ? t->count() / 1000.0 : -1.0; };
    std::printf("%s: after the fault's end alice's voice at bob's speaker %.1f s, her picture moving in his window by "
                "%.1f s, her streams at the bot by %.1f s; at alice bob's voice %.1f s, the bot's %.1f s, bob's picture "
                "moving by %.1f s\n",
                c.name, ms(atBob), pictureAtBob, atTheBot, ms(bobAtAlice), ms(botAtAlice), pictureAtAlice);
    // How each program went through it, for the reader of the run.
    for (const Member* m : {&alice, &bob}) {
        const std::string log = m->Log();
        std::istringstream lines(log.substr(std::min(log.size(), m == &alice ? aliceLogFrom : bobLogFrom)));
        for (std::string line; std::getline(lines, line);)
            for (const char* marker : {"XMPP: connected!!!", "lack of pong", "p_RejoinJitsiMeetingRoom", "Endpoint disconnect",
                                       "Re-joining", "Session initiation"})
                if (line.find(marker) != std::string::npos) {
                    std::printf("%s: %s\n", m->who.user.c_str(), line.c_str());
                    break;
                }
    }
    everyoneMeets("after", 60s);
}

INSTANTIATE_TEST_SUITE_P(Faults, ZumiMeetingFaults,
                         ::testing::Values(FaultCase{"NoFault", Fault::kNone, 0}, FaultCase{"CutFiveSeconds", Fault::kCut, 5},
                                           FaultCase{"CutThirtySeconds", Fault::kCut, 30},
                                           FaultCase{"CutSeventySeconds", Fault::kCut, 70},
                                           FaultCase{"BridgeRestart", Fault::kBridgeRestart, 3},
                                           FaultCase{"BridgeLost", Fault::kBridgeLost, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace meeting_faults_test
