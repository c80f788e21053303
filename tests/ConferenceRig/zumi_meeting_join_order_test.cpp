// Three real zumi and a bot in one meeting on the rig's bridge, in the orders people come: a
// zumi first, one in the middle, one last behind three others, and one that leaves and comes
// back. Each zumi has a sound server of its own whose microphone plays a tone of its own and a
// private X server, and checks from its own side: the others' tones at its own speaker and
// their pictures (each camera a colour of its own) in its own windows. The bot checks the
// zumi's tones and pictures from its side. A mute silences: by the local API, by a real click
// on the Mic box and by a moderator through the focus, each measured at another zumi's speaker
// and at the bot (a click timed from the click to that speaker and to that zumi's window
// marking the microphone off), and the unmute brings the voice back; a zumi that was muted when the media
// started is heard once it unmutes; the camera's mute takes the picture from the other zumi's
// window and from the bot, and the unmute brings it back. A forged removal of another's sources (a participant
// asking the focus to remove what it does not own) takes nothing from view; the owner's own
// removal, beside it, does. One that leaves, by the local API with her program running on, holds
// no capture stream on her sound server, no camera capture and sends the bridge nothing within a
// bound (control: all three while she is in), and her Recent Calls show the meeting she joined
// by its id, with its length. The moderator removes a participant through the local API; one who
// does not moderate may not. carol runs the program users run (no test hooks, no loopback
// setting: she reaches the bridge on the rig namespace's address), joins by a link as a user
// does, and checks from her own side by her speaker and what her screen shows. Beside them, the
// handover from two zumi's direct call to the bridge when a third comes in, in both orders of
// the bridge's track and the call's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ConferenceRig/RecentCallsView.h"
#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/XmppSignInService.h"
#include "support/ApiStream.h"
#include "support/PrivateDesktop.h"
#include "support/PulseRig.h"
#include "support/Sha512Hex.h"
#include "support/ThreadNames.h"

namespace meeting_leave_media_test {
bool BridgeCountsOver(confrig::ConferenceRig& rig, const std::string& nick, int ticks, int64_t& first, int64_t& last);
}  // namespace meeting_leave_media_test

namespace meeting_join_order_test {

using namespace std::chrono_literals;

// A meeting id of the client's own form; the room is that id with "_jitsi".
constexpr char kMeetingId[] = "1767312000000_0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kRoom = std::string(kMeetingId) + "_jitsi@conference.localhost";

constexpr double kHeard = -40, kSilent = -60;

struct Person {
    std::string user;
    int tone;
    std::string pattern;  // the camera's colour
    QRgb rgb;
};
const std::vector<Person> kZumi = {{"alice", 500, "red", qRgb(255, 0, 0)},
                                   {"bob", 700, "green", qRgb(0, 255, 0)},
                                   {"carol", 1100, "blue", qRgb(0, 0, 255)}};
const Person kBot = {"dave", 1500, "ff00ff", qRgb(255, 0, 255)};

// One zumi with its own sound server and X server.
struct Member {
    Person who;
    // Runs the program users run (no test hooks): its windows are read from its screen alone.
    bool plain = false;
    zumi_test::PulseRig sound;
    std::unique_ptr<zumi_test::PulseRig::Recorder> speaker;
    zumi_test::PrivateXServer x;
    std::unique_ptr<zumiproc::Home> home;
    std::unique_ptr<zumiproc::Child> child;
    // The local API's one connection, open while the program runs.
    std::unique_ptr<zumi_test::ApiStream> api;
    std::string Log() const { return zumiproc::ReadLog(home->Log()); }
    // A failed case keeps the program's log in the run's folder for such files
    // (TEST_ARTEFACT_DIR), when it names one, before the home goes.
    void KeepLogOnFailure(const std::string& name) const {
        const char* folder = std::getenv("TEST_ARTEFACT_DIR");
        if (home && folder && *folder && ::testing::Test::HasFailure())
            std::ofstream(std::string(folder) + "/join-order-" + name + "-" + who.user + ".log") << Log();
    }
};

// The colour a picture shows is `want`'s when each channel is on the same side of the middle.
bool LooksLike(const QColor& mean, QRgb want) {
    const int got[] = {mean.red(), mean.green(), mean.blue()};
    const int wanted[] = {qRed(want), qGreen(want), qBlue(want)};
    for (int i = 0; i < 3; ++i)
        if ((wanted[i] > 127) != (got[i] > 127) || std::abs(got[i] - wanted[i]) > 100) return false;
    return true;
}

// The picture rectangle of `account`'s remote window in the newest "Video windows:" line. The
// patch looked at is low and right in it, clear of the own window that the test build places
// over the top of the first remote windows.
bool RemotePicture(const std::string& log, const std::string& account, int& x, int& y, int& w, int& h) {
    const std::string line = zumiproc::NewestLineWith(log, "Video windows:");
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(" remote " + account + " feed 0 picture (-?\\d+),(-?\\d+),(\\d+),(\\d+)")))
        return false;
    x = std::stoi(m[1]), y = std::stoi(m[2]), w = std::stoi(m[3]), h = std::stoi(m[4]);
    return w > 20 && h > 20;
}

// The mean colour of that patch of `account`'s picture on the member's own screen; invalid while
// the member shows no window of it.
QColor PictureOf(const Member& m, const std::string& account) {
    int x, y, w, h;
    if (!RemotePicture(m.Log(), account, x, y, w, h)) return QColor();
    const QImage patch = zumiproc::GrabScreen(m.x.display(), x + w * 5 / 8, y + h * 5 / 8, w / 4, h / 4);
    return patch.isNull() ? QColor() : zumiproc::MeanColour(patch);
}

// Whether the member's own screen shows `want` over a good part of a video window (a 320 x 240
// window is 76,800 pixels; the bar's red buttons and the like stay far below).
bool ScreenShows(const Member& m, QRgb want) {
    const QImage screen = zumiproc::GrabScreen(m.x.display());
    if (screen.isNull()) return false;
    const QImage rgb = screen.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < rgb.height(); y += 2) {
        const QRgb* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); x += 2)
            if (LooksLike(QColor(line[x]), want)) ++count;
    }
    return count * 4 >= 8000;
}

// Whether the member sees `p`'s picture: in its window of p (the test build says where that
// is), or anywhere on its screen (the user's program).
bool Sees(const Member& m, const Person& p) {
    return m.plain ? ScreenShows(m, p.rgb) : LooksLike(PictureOf(m, p.user), p.rgb);
}


// What a speaker played of `tone` in one 100 ms window, in dBFS, Hann-windowed: the others'
// tones, loud beside a silenced one, would otherwise leak into its bin from far off.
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
    return zumi_test::GoertzelDbfs(windowed, frequency) + 6.02;  // the window's gain of one half
}
// The same, but only where the tone stands clear of the sound around it, 10 dB above each of
// the frequencies 40 and 80 Hz either side (no one's tone is that near another's); else -120.
// A playout gap's click on a busy machine, a loud voice starting, or the ringing tone of a
// joining program going on and off, spreads over every frequency near by and says nothing of
// this one.
double ClearLevel(const int16_t* window, int tone) {
    const double level = WindowLevel(window, tone);
    for (const int off : {-80, -40, 40, 80})
        if (level < WindowLevel(window, tone + off) + 10) return -120;
    return level;
}
// The middle one of five windows' levels: the click of one gap fills a window or two.
double Middle(std::vector<double> five) {
    std::nth_element(five.begin(), five.begin() + kWindows / 2, five.end());
    return five[kWindows / 2];
}
// The levels of `tone` in each whole window of `samples`, `clear` or not.
std::vector<double> Levels(const std::vector<int16_t>& samples, int tone, bool clear) {
    std::vector<double> levels;
    for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow)
        levels.push_back(clear ? ClearLevel(samples.data() + at, tone) : WindowLevel(samples.data() + at, tone));
    return levels;
}

// What one zumi's speaker played of `tone` in its last half second; `clear`: only where it
// stood clear of the sound around it (for telling it silent).
double At(Member& m, int tone, bool clear = false) {
    const std::vector<double> levels = Levels(m.speaker->Last(kWindow * kWindows), tone, clear);
    return levels.size() < kWindows ? -120 : Middle(levels);
}
double QuietAt(Member& m, int tone) { return At(m, tone, true); }

// The loudest that `tone` stood clear in any half second the speaker played so far.
double LoudestEver(Member& m, int tone) {
    const std::vector<double> levels = Levels(m.speaker->All(), tone, true);
    double loudest = -120;
    for (size_t w = 0; w + kWindows <= levels.size(); ++w)
        loudest = std::max(loudest, Middle({levels.begin() + w, levels.begin() + w + kWindows}));
    return loudest;
}

// How long after sample `from` of a zumi's speaker `tone` came to be heard (or silent): the
// first window that says so and whose five from it on say so too; none while none has. Read
// from the record after the fact, so that the time five windows take to tell adds nothing.
std::optional<std::chrono::milliseconds> CameAfter(Member& m, size_t from, int tone, bool heard) {
    const size_t count = m.speaker->Count();
    const std::vector<double> levels = Levels(m.speaker->Last(count > from ? count - from : 0), tone, !heard);
    const auto says = [&](double level) { return heard ? level > kHeard : level < kSilent; };
    for (size_t w = 0; w + kWindows <= levels.size(); ++w)
        if (says(levels[w]) && says(Middle({levels.begin() + w, levels.begin() + w + kWindows})))
            return std::chrono::duration_cast<std::chrono::milliseconds>(kWindowTime * w);
    return std::nullopt;
}

// The bot's decoded audio stream whose tone is `tone`, by SSRC ("" when none).
std::string BotStreamOf(confrig::ConferenceRig& rig, int tone) {
    const Json::Value streams = rig.Decoded(kBot.user);
    for (const auto& ssrc : streams.getMemberNames()) {
        const Json::Value& s = streams[ssrc];
        if (s["media"] == "audio" && std::abs(s["hz"].asInt() - tone) < 25 && s["dbfs"].asDouble() > kHeard) return ssrc;
    }
    return {};
}
// Whether the bot gets nothing under the SSRC: its voice decodes below the silent level, or no
// packet of it came between the bot's last two reports (a muted voice sends silence, which the
// encoder leaves out; a muted camera sends no frame).
bool BotHearsSilence(confrig::ConferenceRig& rig, const std::string& ssrc) {
    const auto& events = rig.BotEvents(kBot.user);
    std::vector<const Json::Value*> last;
    for (auto it = events.rbegin(); it != events.rend() && last.size() < 2; ++it)
        if ((*it)["event"] == "decoded") last.push_back(&(*it)["streams"][ssrc]);
    if (last.size() < 2 || !last[0]->isObject()) return false;
    return (*last[0])["dbfs"].asDouble() < kSilent || (*last[0])["frames"] == (*last[1])["frames"];
}

// Whether the member's program records on its own sound server: a capture stream there other
// than the test's recorder of its speaker.
bool ProgramRecords(const zumi_test::PulseRig& sound) {
    for (const std::string& client : sound.StreamClients(false))
        if (client != "zumi-test-recorder") return true;
    return false;
}

// One command to a zumi's local API, whose reply is waited for (bounded).
bool ApiCommand(Member& m, const std::string& json) {
    return zumi_test::ApiCommandOnPort(m.api, std::atoi(zumiproc::ReadFile(m.home->Data(".app_port")).c_str()), json);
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

// What every zumi of these walks runs with: its own screen and sound server.
std::vector<std::string> MemberEnvironment(const Member& m, zumiproc::XmppSignInService& service, int slot) {
    std::vector<std::string> env = service.Environment(slot);
    env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + m.x.display(), "PULSE_SERVER=" + m.sound.Server(),
                           "PULSE_SINK=speaker", "PULSE_SOURCE=mic"});
    return env;
}

// The test build's settings that join the meeting by its id once signed in, with the camera's
// colour, windows placed from the screen's corner and the bridge on loopback.
void JoinByTheMeetingsId(Member& m, std::vector<std::string>& env) {
    m.home->Write("config/zumi/registry.json", R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": ")" +
                                                   m.who.pattern + R"("}}})");
    env.insert(env.end(), {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_ACTION=join_meeting@WelcomeDisplayInfoState",
                           std::string("ZUMI_TEST_MEETING=") + kMeetingId, "ZUMI_TEST_VIDEO_WINDOWS=0,0"});
}

// Who comes in which order; `rejoin` leaves once everyone is in and comes back.
struct JoinOrder {
    const char* name;
    std::vector<std::string> order;
    std::string rejoin;
};

class ZumiMeetingJoinOrder : public ::testing::TestWithParam<JoinOrder> {};

TEST_P(ZumiMeetingJoinOrder, EveryoneSeesAndHearsEveryOtherAndAMuteSilencesTheVoiceAtEveryOther) {
    const JoinOrder& order = GetParam();
    confrig::ConferenceRig rig({.accounts = {"alice", "bob", "carol", "dave"}, .room = kRoom});
    zumiproc::XmppSignInService service(rig.prosody());
    std::map<std::string, Member> zumi;
    for (const Person& p : kZumi) ASSERT_NO_FATAL_FAILURE(StartSoundAndScreen(zumi[p.user], p));
    // A failed walk keeps every program's log, an assertion's early return too.
    struct KeepLogs {
        std::map<std::string, Member>& zumi;
        const char* name;
        ~KeepLogs() {
            for (const auto& [who, m] : zumi) m.KeepLogOnFailure(name);
        }
    } keepLogs{zumi, order.name};
    // carol runs the program users run. She joins by a link, as a user does: its look-up on the
    // web service (signed by the service key of her installation) answers the meeting's join.
    Member& plain = zumi.at("carol");
    plain.plain = true;
    const std::string serviceKey = "join-order-service-key";
    const std::string linkKey(64, 'k');
    const std::string joinQuery = "join-order-meeting";
    service.web.Route("GET", "/uri/get", [&](const zumitest::TestRequest& r) {
        const auto value = [&](const std::string& name) {
            const std::string target = r.target;
            const size_t at = target.find(name + "=");
            if (at == std::string::npos) return std::string();
            const size_t end = target.find('&', at);
            return target.substr(at + name.size() + 1, end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
        };
        if (value("a") != linkKey || value("q") != zumitest::Sha512Hex(joinQuery + serviceKey + linkKey))
            return zumitest::TestResponse{403, {{"Content-Type", "text/plain"}}, "wrong signature"};
        return zumitest::TestResponse{200,
                                      {{"Content-Type", "application/json"}},
                                      std::string(R"({"commands":[{"joinMeeting":{"meetingId":")") + kMeetingId + R"("}}]})"};
    });
    int slot = 70;
    const auto start = [&](Member& m) {
        m.api.reset();
        m.child.reset();
        m.KeepLogOnFailure(std::string(order.name) + "-before-rejoin");
        m.home = std::make_unique<zumiproc::Home>();
        std::vector<std::string> args = service.Arguments(m.who.user, m.who.user + "pw");
        args.insert(args.end(), {"-use_media_server", "always", "-tcp_api"});
        std::vector<std::string> env = MemberEnvironment(m, service, ++slot);
        const std::string camera = R"("TestCameraPattern": {"type": "string", "data": ")" + m.who.pattern + R"("})";
        if (m.plain) {
            // No loopback setting: she reaches the bridge on the namespace's address. She has
            // signed in before (a first sign-in opens the audio/video set-up first).
            m.home->Write("config/zumi/registry.json", R"({"Software\\Zumi\\Client": {)" + camera +
                                                           R"(, "WebServiceKey": {"type": "string", "data": ")" +
                                                           serviceKey + R"("}}})");
            m.home->Write("data/Zumi/config.json", R"({"showFirstTimeUX": false})");
            // The link is looked up on the web service's API host.
            std::string host = service.web.Url("");
            host = host.substr(host.find("//") + 2);
            host = host.substr(0, host.find('/'));
            args.insert(args.end(), {"-api_server", host, "-uri", "zumi:" + linkKey + "?q=" + joinQuery});
            m.child = std::make_unique<zumiproc::Child>(*m.home, args, env, std::string(),
                                                        zumiproc::Arguments::LogAndLoopbackWebApi, ZUMI_PLAIN_BINARY);
            return;
        }
        // The meeting is named by its id, as carol's link names it. (Named by the room's address
        // it is held under another name than hers, and her meeting requests then move the
        // zumi out of the room and back under a new nick.)
        JoinByTheMeetingsId(m, env);
        env.push_back("ZUMI_TEST_RECENT_CALLS=1");
        m.child = std::make_unique<zumiproc::Child>(*m.home, args, env);
    };
    const auto logs = [&] {
        std::string out;
        for (auto& [name, m] : zumi) out += "--- " + name + "\n" + zumiproc::LastLinesOf(m.Log(), 60);
        return out + rig.Logs();
    };
    // The room occupant of an account, from the stand-in's record of its presence.
    const auto occupantOf = [&](const std::string& user, size_t from = 0) {
        Json::Value presence;
        rig.WaitForStandIn(
            [&](const Json::Value& e) {
                return e["kind"] == "presence" && e["sender"].asString().rfind(kRoom + "/", 0) == 0 &&
                       e["xml"].asString().find(user + "@") != std::string::npos &&
                       e["xml"].asString().find("unavailable") == std::string::npos;
            },
            120s, &presence, from);
        return presence["sender"].asString();
    };
    std::map<std::string, std::string> occupant;
    // When each came into the room, by the test's clock: the stand-in's record of its presence.
    std::map<std::string, std::chrono::steady_clock::time_point> cameIn;
    const auto arrive = [&](const std::string& user) {
        const size_t from = rig.StandInEvents().size();
        if (user == kBot.user)
            rig.AddBot({.user = kBot.user, .colour = kBot.pattern, .tone = kBot.tone});
        else
            start(zumi.at(user));
        occupant[user] = occupantOf(user, from);
        cameIn[user] = std::chrono::steady_clock::now();
        ASSERT_FALSE(occupant[user].empty()) << user << "\n" << logs();
        // A zumi in the meeting with others sends: its answer carries its sources, or a
        // source-add of its own follows.
        if (user != kBot.user && occupant.size() > 1)
            ASSERT_TRUE(rig.WaitForStandIn(
                [&](const Json::Value& e) {
                    return e["kind"] == "jingle" && e["sender"] == occupant[user] &&
                           (e["action"] == "session-accept" || e["action"] == "source-add") &&
                           e["xml"].asString().find("ssrc=") != std::string::npos;
                },
                120s, nullptr, from))
                << user << " sent no source\n" << logs();
    };

    for (const std::string& user : order.order) {
        SCOPED_TRACE("arriving: " + user);
        ASSERT_NO_FATAL_FAILURE(arrive(user));
        // The first zumi mutes before anyone else is there: its media start muted.
        if (user == "alice" && occupant.size() == 1)
            ASSERT_TRUE(ApiCommand(zumi.at("alice"), R"({"type":"command","command":"set audio","mute":true})"));
    }
    const bool aliceJoinedMuted = order.order.front() == "alice";

    // Every zumi hears and sees every other participant, from its own side; the bot likewise.
    const auto everyoneMeets = [&](const std::string& stage) {
        SCOPED_TRACE(stage);
        for (auto& entry : zumi) {
            const std::string& name = entry.first;
            Member& m = entry.second;
            SCOPED_TRACE("at " + name);
            std::vector<Person> others = {kBot};
            for (const Person& p : kZumi)
                if (p.user != name && !(aliceJoinedMuted && p.user == "alice")) others.push_back(p);
            for (const Person& p : others) {
                double level = -120;
                EXPECT_TRUE(zumi_test::PulseEventually([&] { return (level = At(m, p.tone)) > kHeard; }, 60s))
                    << p.user << "'s tone " << level << " dBFS\n" << logs();
            }
            for (const Person& p : {kZumi[0], kZumi[1], kZumi[2], kBot}) {
                if (p.user == name) continue;
                EXPECT_TRUE(callrig::WaitUntil([&] { return Sees(m, p); }, 60s))
                    << p.user << "'s picture " << (m.plain ? std::string("on the screen") : PictureOf(m, p.user).name().toStdString())
                    << "\n" << zumiproc::NewestLineWith(m.Log(), "Video windows:");
            }
            zumiproc::KeepScreenshot(m.x.display(),
                                     std::string("join-order-") + order.name + "-" + stage + "-" + name + ".png");
        }
        for (const Person& p : kZumi) {
            if (aliceJoinedMuted && p.user == "alice") continue;
            EXPECT_TRUE(callrig::WaitUntil([&] { return !BotStreamOf(rig, p.tone).empty(); }, 120s))
                << "the bot does not hear " << p.user << "\n" << rig.Decoded(kBot.user);
        }
    };
    everyoneMeets("all-in");

    Member& alice = zumi.at("alice");
    Member& bob = zumi.at("bob");
    // A change of alice's voice, seen at bob's speaker and at the bot within a second of the
    // change reaching her conference audio. What bob's speaker played is waited for until it
    // holds; then the record since the change says when it came.
    const auto aliceIs = [&](bool heard, const std::string& how) {
        SCOPED_TRACE(how);
        const std::string said = std::string("[Jitsi Meet] local audio to the bridge ") + (heard ? "on" : "off");
        const auto lastSaid = [&] { return zumiproc::NewestLineWith(alice.Log(), "local audio to the bridge"); };
        ASSERT_TRUE(callrig::WaitUntil([&] { return lastSaid().find(said) != std::string::npos; }, 20s))
            << zumiproc::LastLinesOf(alice.Log(), 40);
        const size_t changed = bob.speaker->Count();
        std::optional<std::chrono::milliseconds> came;
        EXPECT_TRUE(zumi_test::PulseEventually([&] { return (came = CameAfter(bob, changed, alice.who.tone, heard)).has_value(); }, 10s))
            << "at bob's speaker " << (heard ? At(bob, alice.who.tone) : QuietAt(bob, alice.who.tone)) << " dBFS";
        EXPECT_TRUE(!came || *came <= 1s) << "at bob's speaker after " << came->count() << " ms";
        if (heard) {
            EXPECT_TRUE(callrig::WaitUntil([&] { return !BotStreamOf(rig, alice.who.tone).empty(); }, 1s))
                << rig.Decoded(kBot.user);
        }
    };
    if (aliceJoinedMuted) {
        // Joined muted: nobody hears her, not for a moment since bob's speaker began to play;
        // and now that the others' voices have started at his speaker, hers is silent there.
        // (Half a second read just after the last voice came in holds that voice's start, or the
        // joining program's ringing, whose spread reaches her frequency: her tone counts where it
        // stands clear of that.) Unmuted, everyone hears her.
        EXPECT_LT(LoudestEver(bob, alice.who.tone), kHeard) << "alice's tone at bob's speaker while she was muted";
        double level = 0;
        EXPECT_TRUE(zumi_test::PulseEventually([&] { return (level = QuietAt(bob, alice.who.tone)) < kSilent; }, 10s))
            << "alice's tone at bob's speaker " << level << " dBFS\n"
            << rig.Decoded(kBot.user) << zumiproc::LastLinesOf(alice.Log(), 40) << "\n--- bob\n"
            << zumiproc::LastLinesOf(bob.Log(), 40);
        ASSERT_TRUE(ApiCommand(alice, R"({"type":"command","command":"set audio","mute":false})"));
        aliceIs(true, "unmuted by the local API after joining muted");
    }
    // Her stream at the bot, by its last report's level: a report that fell in a gap of her
    // sound server's playing reads quiet, so the next ones are waited for.
    std::string aliceAtBot;
    ASSERT_TRUE(callrig::WaitUntil([&] { return !(aliceAtBot = BotStreamOf(rig, alice.who.tone)).empty(); }, 20s))
        << rig.Decoded(kBot.user);
    const auto silentAtBot = [&] {
        EXPECT_TRUE(callrig::WaitUntil([&] { return BotHearsSilence(rig, aliceAtBot); }, 3s))
            << rig.Decoded(kBot.user)[aliceAtBot];
    };

    // Muted by the local API: her own window's Mic box shows it, and the unmute.
    const auto aliceWindows = [&] { return zumiproc::NewestLineWith(alice.Log(), "Video windows:"); };
    const auto aliceBoxSays = [&](const std::string& box) {
        return callrig::WaitUntil(
            [&] {
                const std::string line = aliceWindows();
                const size_t own = line.find(" local alice");
                return own != std::string::npos && line.find(box, own) != std::string::npos;
            },
            30s);
    };
    ASSERT_TRUE(ApiCommand(alice, R"({"type":"command","command":"set audio","mute":true})"));
    aliceIs(false, "muted by the local API");
    silentAtBot();
    EXPECT_TRUE(aliceBoxSays(" mic checked at ")) << aliceWindows();
    ASSERT_TRUE(ApiCommand(alice, R"({"type":"command","command":"set audio","mute":false})"));
    aliceIs(true, "unmuted by the local API");
    EXPECT_TRUE(aliceBoxSays(" mic unchecked at ")) << aliceWindows();

    // Muted by a real click on her own window's Mic box, and unmuted by the next, each timed
    // from the click to what bob lives: his speaker falls silent (or plays her again) and his
    // window of her marks her microphone off (or no longer).
    const auto bobsWindowOfAlice = [&] {
        return zumiproc::CallWindowEntry(zumiproc::NewestLineWith(bob.Log(), "Video windows:"), " remote alice feed 0");
    };
    for (const bool mute : {true, false}) {
        SCOPED_TRACE(mute ? "muted by the Mic box" : "unmuted by the Mic box");
        const std::string box = mute ? " mic unchecked at " : " mic checked at ";
        const auto windows = [&] { return zumiproc::NewestLineWith(alice.Log(), "Video windows:"); };
        ASSERT_TRUE(callrig::WaitUntil([&] { return windows().find(box) != std::string::npos; }, 30s)) << windows();
        ASSERT_TRUE(callrig::WaitUntil([&] { return (bobsWindowOfAlice().find(" mic off mark") != std::string::npos) != mute; },
                                       30s))
            << bobsWindowOfAlice();
        const std::string line = windows();
        // bob's speaker's record so far: the change is looked for in what it plays from here on.
        const size_t clicked = bob.speaker->Count();
        const auto clickedAt = std::chrono::steady_clock::now();
        ASSERT_TRUE(zumiproc::ClickWhere(alice.x.display(), line.substr(line.find(" local alice")), box)) << line;
        std::optional<std::chrono::milliseconds> came;
        EXPECT_TRUE(zumi_test::PulseEventually(
            [&] { return (came = CameAfter(bob, clicked, alice.who.tone, !mute)).has_value(); }, 20s))
            << "at bob's speaker " << (mute ? QuietAt(bob, alice.who.tone) : At(bob, alice.who.tone)) << " dBFS\n"
            << zumiproc::LastLinesOf(alice.Log(), 40);
        // A second on a quiet machine from her click to his speaker; the bound leaves room for
        // two busy cores.
        EXPECT_TRUE(!came || *came <= 2s) << "at bob's speaker " << came->count() << " ms after the click";
        std::chrono::milliseconds marked{-1};
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                if ((bobsWindowOfAlice().find(" mic off mark") != std::string::npos) != mute) return false;
                marked = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clickedAt);
                return true;
            },
            20s))
            << bobsWindowOfAlice();
        EXPECT_LE(marked, 3s) << "bob's window of her marked " << marked.count() << " ms after the click";
        // The times read off the run's output, for the bounds above.
        std::printf("%s click to bob's speaker %lld ms, to his window's mark %lld ms\n", mute ? "mute" : "unmute",
                    came ? static_cast<long long>(came->count()) : -1LL, static_cast<long long>(marked.count()));
        if (mute) silentAtBot();
        zumiproc::KeepScreenshot(bob.x.display(), std::string("join-order-") + order.name + (mute ? "-clicked-mute" : "-clicked-unmute") +
                                                      "-bob.png");
    }

    // Muted by the moderator (the first to come) through the focus; her unmute asks the focus
    // to lift its mute and brings her voice back.
    const std::string moderator = order.order.front();
    if (moderator == kBot.user) {
        const size_t from = rig.StandInEvents().size();
        ASSERT_TRUE(rig.BotCommand(kBot.user, "mute " + occupant["alice"].substr(kRoom.size() + 1)));
        aliceIs(false, "muted by the moderator");
        silentAtBot();
        ASSERT_TRUE(ApiCommand(alice, R"({"type":"command","command":"set audio","mute":false})"));
        aliceIs(true, "unmuted after the moderator's mute");
        EXPECT_TRUE(rig.WaitForStandIn(
            [&](const Json::Value& e) {
                return e["kind"] == "mute" &&
                       (e["sender"] == occupant["alice"] || e["sender"].asString().rfind("alice@", 0) == 0) &&
                       e["xml"].asString().find(">false<") != std::string::npos;
            },
            20s, nullptr, from))
            << "no unmute request to the focus";
    }

    // The camera's mute, by picture: bob's window of alice loses her colour and the bot
    // decodes no new frame of hers; unmuted, both come back.
    {
        const auto aliceAtBob = [&] { return PictureOf(bob, "alice"); };
        std::string aliceVideoAtBot;
        const Json::Value streams = rig.Decoded(kBot.user);
        for (const auto& ssrc : streams.getMemberNames())
            if (const Json::Value& rgb = streams[ssrc]["rgb"];
                streams[ssrc]["media"] == "video" && rgb.isArray() &&
                LooksLike(QColor(rgb[0].asInt(), rgb[1].asInt(), rgb[2].asInt()), alice.who.rgb))
                aliceVideoAtBot = ssrc;
        ASSERT_FALSE(aliceVideoAtBot.empty()) << streams;
        ASSERT_TRUE(ApiCommand(alice, R"({"type":"command","command":"set video","mute":true})"));
        EXPECT_TRUE(callrig::WaitUntil([&] { return !LooksLike(aliceAtBob(), alice.who.rgb); }, 10s))
            << aliceAtBob().name().toStdString();
        EXPECT_TRUE(callrig::WaitUntil([&] { return BotHearsSilence(rig, aliceVideoAtBot); }, 10s))
            << rig.Decoded(kBot.user)[aliceVideoAtBot];
        zumiproc::KeepScreenshot(bob.x.display(), std::string("join-order-") + order.name + "-camera-muted-bob.png");
        ASSERT_TRUE(ApiCommand(alice, R"({"type":"command","command":"set video","mute":false})"));
        EXPECT_TRUE(callrig::WaitUntil([&] { return LooksLike(aliceAtBob(), alice.who.rgb); }, 20s))
            << aliceAtBob().name().toStdString();
        EXPECT_TRUE(callrig::WaitUntil([&] { return !BotHearsSilence(rig, aliceVideoAtBot); }, 20s))
            << rig.Decoded(kBot.user)[aliceVideoAtBot];
    }

    // One that leaves and comes back is seen and heard again, and sees and hears everyone.
    if (!order.rejoin.empty()) {
        Member& back = zumi.at(order.rejoin);
        SCOPED_TRACE(order.rejoin + " leaves");
        // She leaves by the local API, her program running on. Seen from outside it, what it
        // holds while she is in (the control): a capture stream on her sound server, her
        // camera's capture thread and her packets at the bridge; and within a bound of the
        // leave none of them.
        const pid_t pid = back.child->Pid();
        const std::string nick = occupant[order.rejoin].substr(kRoom.size() + 1);
        EXPECT_TRUE(zumi_test::PulseEventually([&] { return ProgramRecords(back.sound); }, 30s))
            << back.sound.Pactl({"list", "source-outputs"}).value_or("");
        EXPECT_TRUE(callrig::WaitUntil([&] { return zumi_test::CameraCaptureRuns(pid); }, 30s));
        int64_t first = 0, last = 0;
        ASSERT_TRUE(meeting_leave_media_test::BridgeCountsOver(rig, nick, 2, first, last)) << logs();
        EXPECT_GT(last - first, 20) << "her packets at the bridge over two seconds in the meeting";
        const size_t logBefore = back.Log().size();
        ASSERT_TRUE(ApiCommand(back, R"({"type":"command","command":"leave meeting"})")) << logs();
        const double inIt = std::chrono::duration<double>(std::chrono::steady_clock::now() - cameIn[order.rejoin]).count();
        ASSERT_TRUE(callrig::WaitUntil(
            [&] { return back.Log().find("[ZumiMeeting] leave meeting", logBefore) != std::string::npos; }, 60s))
            << logs();
        const auto left = std::chrono::steady_clock::now();
        EXPECT_TRUE(zumi_test::PulseEventually([&] { return !ProgramRecords(back.sound); }, 20s))
            << back.sound.Pactl({"list", "source-outputs"}).value_or("");
        const auto micGone = std::chrono::steady_clock::now() - left;
        EXPECT_TRUE(callrig::WaitUntil([&] { return !zumi_test::CameraCaptureRuns(pid); }, 20s));
        const auto cameraGone = std::chrono::steady_clock::now() - left;
        EXPECT_LE(micGone, 3s) << "microphone released after "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(micGone).count() << " ms";
        EXPECT_LE(cameraGone, 3s) << "camera released after "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(cameraGone).count() << " ms";
        ASSERT_TRUE(meeting_leave_media_test::BridgeCountsOver(rig, nick, 2, first, last)) << logs();
        // Counted while her last packets were still on their way: the next two seconds.
        if (last != first) {
            ASSERT_TRUE(meeting_leave_media_test::BridgeCountsOver(rig, nick, 2, first, last)) << logs();
        }
        EXPECT_EQ(last - first, 0) << "her packets at the bridge after she left";
        EXPECT_FALSE(ProgramRecords(back.sound)) << back.sound.Pactl({"list", "source-outputs"}).value_or("");
        EXPECT_FALSE(zumi_test::CameraCaptureRuns(pid));
        // Her Recent Calls, in her main window: the meeting she joined by its id, not missed,
        // with the length she was in it by the test's clock.
        const recent_calls_view::RecentCallsView recent = recent_calls_view::OpenNewestRecentCall(
            back.x.display(), pid, [&] { return zumiproc::NewestLineWith(back.Log(), "Recent calls:"); });
        EXPECT_TRUE(recent.failure.empty()) << recent.failure;
        EXPECT_EQ(recent.firstRow.find("MISSED"), std::string::npos) << recent.line;
        EXPECT_EQ(recent.firstRow.find("|red|"), std::string::npos) << recent.line;
        EXPECT_NEAR(recent.seconds, inIt, 5 + inIt * 0.1) << recent.line;
        recent_calls_view::RaiseRecentCalls(back.x.display(), pid, recent.line);
        zumiproc::KeepScreenshot(back.x.display(), std::string("join-order-") + order.name + "-left-recent-calls-" +
                                                       order.rejoin + ".png");
        back.api.reset();
        back.child.reset();
        occupant.erase(order.rejoin);
        ASSERT_NO_FATAL_FAILURE(arrive(order.rejoin));
        everyoneMeets("rejoined");
    }

    // The bot asks the focus to remove alice's sources as if they were its own: the focus passes
    // the removal on in the bot's name. Then, beside it, the bot removes its own audio. Once
    // the bot's voice is gone at bob's speaker, the removal before it has been taken too, and
    // alice's voice and picture are still there.
    {
        Json::Value state;
        Json::CharReaderBuilder reader;
        std::istringstream in(rig.Control(R"({"cmd":"state"})"));
        std::string errors;
        ASSERT_TRUE(Json::parseFromStream(reader, in, &state, &errors)) << errors;
        const Json::Value& people = state["rooms"][kRoom];
        const auto nickOf = [&](const std::string& user) { return occupant[user].substr(kRoom.size() + 1); };
        const auto removal = [&](const std::string& owner, bool videoToo) {
            std::string contents;
            for (const char* media : {"audio", "video"}) {
                if (!videoToo && std::string(media) == "video") continue;
                contents += std::string("<content name='") + media + "'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='" +
                            media + "'>";
                for (const auto& ssrc : people[nickOf(owner)]["sources"][media])
                    contents += "<source xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' ssrc='" + ssrc.asString() + "'/>";
                contents += "</description></content>";
            }
            return "raw <iq type='set' id='rm-" + owner + "' to='" + kRoom + "/focus'><jingle xmlns='urn:xmpp:jingle:1' action='source-remove' sid='x'>" +
                   contents + "</jingle></iq>";
        };
        ASSERT_FALSE(people[nickOf("alice")]["sources"]["audio"].empty()) << state;
        ASSERT_TRUE(rig.BotCommand(kBot.user, removal("alice", true)));
        ASSERT_TRUE(rig.BotCommand(kBot.user, removal(kBot.user, false)));
        double level = 0;
        EXPECT_TRUE(zumi_test::PulseEventually([&] { return (level = QuietAt(bob, kBot.tone)) < kSilent; }, 60s))
            << "the bot's own removal: its tone at bob's " << level << " dBFS\n" << logs();
        EXPECT_TRUE(zumi_test::PulseEventually([&] { return (level = At(bob, alice.who.tone)) > kHeard; }, 10s))
            << "alice's voice went with a removal in another's name: " << level << " dBFS";
        EXPECT_TRUE(LooksLike(PictureOf(bob, "alice"), alice.who.rgb)) << zumiproc::NewestLineWith(bob.Log(), "Video windows:");
        EXPECT_NE(bob.Log().find("refused: it names " + nickOf(kBot.user) + " as its owner"), std::string::npos);
    }

    // The local API removes a participant from the meeting for the moderator (the first to come,
    // when a zumi): carol leaves the room. A zumi that does not moderate is refused (control).
    if (const std::string moderator = order.order.front(); zumi.count(moderator)) {
        const std::string bystander = moderator == "alice" ? "bob" : "alice";
        const std::string remove = R"({"type":"command","command":"remove user from meeting","target":"carol"})";
        const size_t from = rig.StandInEvents().size();
        EXPECT_FALSE(ApiCommand(zumi.at(bystander), remove));
        EXPECT_TRUE(ApiCommand(zumi.at(moderator), remove));
        EXPECT_TRUE(rig.WaitForStandIn(
            [&](const Json::Value& e) {
                return e["kind"] == "presence" && e["sender"] == occupant["carol"] &&
                       e["xml"].asString().find("unavailable") != std::string::npos;
            },
            30s, nullptr, from))
            << zumiproc::LastLinesOf(zumi.at(moderator).Log(), 40);
    }
}

// A meeting of selective modes, as the watched participant lives it: alice, a zumi joined as a
// watched participant (mode 1), and two observer bots, dave and erin. alice hears and sees an
// observer only while its presence names her as the one it talks to; both bots hear her all
// along. dave names her first while erin names nobody (beside him, the control): alice hears
// and sees dave and neither hears nor sees erin; then the two swap, and alice's side follows.
TEST(ZumiSelectiveMeeting, AWatchedParticipantHearsAndSeesOnlyTheObserverThatNamesHer) {
    confrig::ConferenceRig rig({.accounts = {"alice", "dave", "erin"}, .room = kRoom});
    zumiproc::XmppSignInService service(rig.prosody());
    const Person erin = {"erin", 900, "ffff00", qRgb(255, 255, 0)};
    Member alice;
    alice.who = kZumi[0];
    ASSERT_TRUE(alice.sound.Start(false) && alice.sound.AddNullSink("speaker") >= 0 &&
                alice.sound.AddSineSource("mic", alice.who.tone) >= 0 && alice.sound.SetDefaultSink("speaker") &&
                alice.sound.SetDefaultSource("mic"))
        << alice.sound.Error();
    alice.speaker = std::make_unique<zumi_test::PulseRig::Recorder>(alice.sound, "speaker.monitor");
    ASSERT_TRUE(alice.speaker->Ok());
    ASSERT_FALSE(alice.x.display().empty());
    alice.home = std::make_unique<zumiproc::Home>();
    alice.home->Write("config/zumi/registry.json",
                      R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "red"}}})");
    std::vector<std::string> args = service.Arguments("alice", "alicepw");
    args.insert(args.end(), {"-use_media_server", "always"});
    std::vector<std::string> env = service.Environment(78);
    env.insert(env.end(), {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_ACTION=join_meeting@WelcomeDisplayInfoState",
                           "ZUMI_TEST_MEETING=" + kRoom, "ZUMI_TEST_MEETING_MODE=1", "ZUMI_TEST_VIDEO_WINDOWS=0,0",
                           "QT_QPA_PLATFORM=xcb", "DISPLAY=" + alice.x.display(), "PULSE_SERVER=" + alice.sound.Server(),
                           "PULSE_SINK=speaker", "PULSE_SOURCE=mic"});
    alice.child = std::make_unique<zumiproc::Child>(*alice.home, args, env);
    const auto logs = [&] { return zumiproc::LastLinesOf(alice.Log(), 60) + rig.Logs(); };
    struct KeepLog {
        Member& m;
        ~KeepLog() { m.KeepLogOnFailure("selective"); }
    } keepLog{alice};

    for (const Person& bot : {kBot, erin})
        rig.AddBot({.user = bot.user, .colour = bot.pattern, .tone = bot.tone, .extraArgs = {"--mode", "observer"}});
    // alice's full address, as the room shows it to the bots.
    std::string aliceJid;
    ASSERT_TRUE(rig.WaitForBot(kBot.user, [&](const Json::Value& e) {
        if (e["event"] != "presence" || e["jid"].asString().rfind("alice@", 0) != 0) return false;
        aliceJid = e["jid"].asString();
        return true;
    }, 240s)) << logs();
    // Both bots hear her: a watched participant sends to everyone.
    for (const Person& bot : {kBot, erin})
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                const Json::Value streams = rig.Decoded(bot.user);
                for (const auto& ssrc : streams.getMemberNames())
                    if (streams[ssrc]["media"] == "audio" && std::abs(streams[ssrc]["hz"].asInt() - alice.who.tone) < 25 &&
                        streams[ssrc]["dbfs"].asDouble() > kHeard)
                        return true;
                return false;
            },
            120s))
            << bot.user << " does not hear alice\n" << rig.Decoded(bot.user);

    // Whom alice hears and sees, each checked from her speaker and her screen: the one named
    // until it is heard and seen, then the other, beside it, until it is neither.
    const auto namedOnly = [&](const Person& named, const Person& other, const std::string& stage) {
        SCOPED_TRACE(stage);
        double level = -120;
        EXPECT_TRUE(zumi_test::PulseEventually([&] { return (level = At(alice, named.tone)) > kHeard; }, 60s))
            << named.user << "'s tone " << level << " dBFS\n" << logs();
        QColor mean;
        EXPECT_TRUE(callrig::WaitUntil([&] { return LooksLike(mean = PictureOf(alice, named.user), named.rgb); }, 60s))
            << named.user << "'s picture " << mean.name().toStdString() << "\n"
            << zumiproc::NewestLineWith(alice.Log(), "Video windows:");
        EXPECT_TRUE(zumi_test::PulseEventually([&] { return (level = QuietAt(alice, other.tone)) < kSilent; }, 60s))
            << other.user << "'s tone " << level << " dBFS\n" << logs();
        // A feed no longer received shows the window's lost-feed notice over what it last had.
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                const std::string entry = zumiproc::CallWindowEntry(zumiproc::NewestLineWith(alice.Log(), "Video windows:"),
                                                                    " remote " + other.user + " feed 0");
                return entry.find("status \"Lost video feed\"") != std::string::npos ||
                       !LooksLike(PictureOf(alice, other.user), other.rgb);
            },
            60s))
            << zumiproc::NewestLineWith(alice.Log(), "Video windows:");
        zumiproc::KeepScreenshot(alice.x.display(), "selective-meeting-" + stage + "-alice.png");
    };
    // Her connection to the bridge is reported to the analytics service with the meeting and
    // what the focus said of cascaded bridges.
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            for (const zumitest::TestRequest& r : service.web.Requests())
                if (r.method == "POST" && r.body.find("zodezu_event_video_bridge_connected") != std::string::npos &&
                    r.body.find("octoEnabled") != std::string::npos && r.body.find("bridgeCount") != std::string::npos &&
                    r.body.find("meetingJid") != std::string::npos)
                    return true;
            return false;
        },
        60s));
    ASSERT_TRUE(rig.BotCommand(kBot.user, "mode observer " + aliceJid));
    namedOnly(kBot, erin, "dave-names-alice");
    ASSERT_TRUE(rig.BotCommand(kBot.user, "mode observer"));
    ASSERT_TRUE(rig.BotCommand(erin.user, "mode observer " + aliceJid));
    namedOnly(erin, kBot, "erin-names-alice");
    callrig::Quit(*alice.child);
}

INSTANTIATE_TEST_SUITE_P(Orders, ZumiMeetingJoinOrder,
                         ::testing::Values(JoinOrder{"ZumiFirst", {"alice", "bob", "carol", "dave"}, ""},
                                           JoinOrder{"BotFirstZumiLastBehindThree", {"dave", "alice", "bob", "carol"}, ""},
                                           JoinOrder{"ZumiInTheMiddleLeavesAndComesBack", {"bob", "dave", "alice", "carol"}, "alice"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether the member's window of `account` shows a moving picture, looked at once a poll: the
// middle of the picture (clear of the name and the traffic bars over its edges) changed at three
// looks in a row while the window stayed where it was. A camera of videotestsrc's "ball" pattern
// moves in every frame; a picture left over from a stream that ended stays as it is, and a
// status line drawn over it changes it once.
struct Motion {
    QRect at;
    QImage last;
    int changes = 0;
};
bool Moves(const Member& m, const std::string& account, Motion& motion) {
    int x, y, w, h;
    if (!RemotePicture(m.Log(), account, x, y, w, h)) return false;
    const QRect at(x + w / 8, y + h / 6, w * 3 / 4, h * 2 / 3);
    const QImage now = zumiproc::GrabScreen(m.x.display(), at.x(), at.y(), at.width(), at.height());
    if (now.isNull()) return false;
    const QImage picture = now.convertToFormat(QImage::Format_RGB32);
    motion.changes = at == motion.at && !motion.last.isNull() && picture != motion.last ? motion.changes + 1 : 0;
    motion.at = at;
    motion.last = picture;
    return motion.changes >= 3;
}

// Two zumi alone in a meeting go on in a direct call, which carries their media while the
// bridge gets none; a third comes in, the call ends and the bridge carries their media again.
// Each zumi shows the other's picture and plays the other's voice from its own side: in the
// direct call, and after it whichever came first at that zumi, the bridge's track of the other
// or the call's end; and then the third's. The bridge tells neither of the other's sources
// until the call shows each to the other; in the first row it tells them then, so the bridge's
// track comes while the call owns the window; in the second only once the call has ended at
// both, so the bridge's track comes after. Each camera draws a moving ball: its window moving
// shows the stream live (a picture left over from the call would stand still).
struct Handover {
    const char* name;
    bool bridgeFirst;
};

class ZumiDirectCallHandover : public ::testing::TestWithParam<Handover> {};

TEST_P(ZumiDirectCallHandover, EachShowsAndHearsTheOtherOnceAThirdEndsTheirDirectCall) {
    const bool bridgeFirst = GetParam().bridgeFirst;
    confrig::ConferenceRig rig({.accounts = {"alice", "bob", "dave"}, .room = kRoom});
    zumiproc::XmppSignInService service(rig.prosody());
    // The bridge tells neither of the other's sources until the row lets them go.
    const auto holdSources = [&](bool on) {
        for (const char* who : {"alice@", "bob@"})
            ASSERT_NE(rig.Control(std::string(R"({"cmd":"hold-sources","jid":")") + who + R"(","on":)" + (on ? "true" : "false") +
                                  "}")
                          .find("\"ok\""),
                      std::string::npos);
    };
    ASSERT_NO_FATAL_FAILURE(holdSources(true));
    std::map<std::string, Member> zumi;
    for (Person p : {kZumi[0], kZumi[1]}) {
        p.pattern = "ball";
        ASSERT_NO_FATAL_FAILURE(StartSoundAndScreen(zumi[p.user], p));
    }
    struct KeepLogs {
        std::map<std::string, Member>& zumi;
        const char* name;
        ~KeepLogs() {
            for (const auto& [who, m] : zumi) m.KeepLogOnFailure(name);
        }
    } keepLogs{zumi, GetParam().name};
    const auto live = [](const Member& m, const Person& other) {
        Motion motion;
        return callrig::WaitUntil([&] { return Moves(m, other.user, motion); }, 60s);
    };
    int slot = 60;
    for (auto& [user, m] : zumi) {
        m.home = std::make_unique<zumiproc::Home>();
        // Each with the resource a user's program makes for itself: the test build's fixed one
        // describes an older client, which both would then call at once. The bridge as a
        // user's meeting takes it: the two alone leave it for their direct call ("always" would
        // keep their media on it, and the call would carry none).
        std::vector<std::string> args = service.Arguments(user, user + "pw");
        std::erase(args, std::string("-fixed_resource"));
        args.insert(args.end(), {"-use_media_server", "on"});
        std::vector<std::string> env = MemberEnvironment(m, service, ++slot);
        JoinByTheMeetingsId(m, env);
        m.child = std::make_unique<zumiproc::Child>(*m.home, args, env);
    }
    Member& alice = zumi.at("alice");
    Member& bob = zumi.at("bob");
    const auto logs = [&] {
        std::string out;
        for (auto& [name, m] : zumi) out += "--- " + name + "\n" + zumiproc::LastLinesOf(m.Log(), 80);
        return out + rig.Logs();
    };
    // Where in a member's log the other's peer call changed to `state` (from `from` on), and
    // where the bridge's video track of the other was added (npos while none).
    const auto callAt = [](const Member& m, const Person& other, const std::string& state, size_t from = 0) {
        std::smatch at;
        const std::string log = m.Log();
        if (from >= log.size()) return std::string::npos;
        return std::regex_search(log.begin() + from, log.end(), at,
                                 std::regex("\\):" + other.user + "/\\S+ change callstate from \\S+ to " + state))
                   ? from + size_t(at.position(0))
                   : std::string::npos;
    };
    const auto bridgeTrackAt = [](const Member& m, const Person& other) {
        std::smatch at;
        const std::string log = m.Log();
        return std::regex_search(log, at, std::regex("\\[Jitsi Meet\\] video track \\S+ UID\\([0-9a-f]+\\):" + other.user + "/"))
                   ? size_t(at.position(0))
                   : std::string::npos;
    };
    const std::pair<Member*, Member*> pairs[] = {{&alice, &bob}, {&bob, &alice}};

    // Alone in the room, the two go on in a direct call, and each shows the other in it (the
    // bridge has told neither of the other yet: only the call can have brought the picture).
    for (const auto& [mine, theirs] : pairs) {
        Member *m = mine, *other = theirs;
        SCOPED_TRACE("at " + m->who.user);
        ASSERT_TRUE(callrig::WaitUntil([&] { return callAt(*m, other->who, "CALL_STATE_ESTABLISHED") != std::string::npos; }, 240s))
            << logs();
        EXPECT_TRUE(live(*m, other->who)) << zumiproc::NewestLineWith(m->Log(), "Video windows:");
        double level = -120;
        EXPECT_TRUE(zumi_test::PulseEventually([&] { return (level = At(*m, other->who.tone)) > kHeard; }, 60s))
            << other->who.user << "'s tone " << level << " dBFS\n" << logs();
        ASSERT_EQ(bridgeTrackAt(*m, other->who), std::string::npos);
    }
    // The first row's order: the bridge's track of the other comes while the call shows it.
    if (bridgeFirst) {
        ASSERT_NO_FATAL_FAILURE(holdSources(false));
        for (const auto& [mine, theirs] : pairs) {
            Member *m = mine, *other = theirs;
            ASSERT_TRUE(callrig::WaitUntil([&] { return bridgeTrackAt(*m, other->who) != std::string::npos; }, 60s)) << logs();
        }
    }
    // A third comes in: the call ends at both.
    rig.AddBot({.user = kBot.user, .colour = kBot.pattern, .tone = kBot.tone});
    const auto ended = [&](const Member& m, const Person& other) {
        return callAt(m, other, "CALL_STATE_ENDED", callAt(m, other, "CALL_STATE_ESTABLISHED"));
    };
    for (const auto& [mine, theirs] : pairs) {
        Member *m = mine, *other = theirs;
        SCOPED_TRACE("at " + m->who.user);
        ASSERT_TRUE(callrig::WaitUntil([&] { return ended(*m, other->who) != std::string::npos; }, 120s)) << logs();
    }
    if (!bridgeFirst) ASSERT_NO_FATAL_FAILURE(holdSources(false));

    // Each shows the other live and the third, and plays their voices, from the bridge now.
    for (const auto& [mine, theirs] : pairs) {
        Member *m = mine, *other = theirs;
        SCOPED_TRACE("at " + m->who.user);
        EXPECT_TRUE(live(*m, other->who)) << zumiproc::NewestLineWith(m->Log(), "Video windows:");
        EXPECT_TRUE(callrig::WaitUntil([&] { return Sees(*m, kBot); }, 60s))
            << PictureOf(*m, kBot.user).name().toStdString() << "\n" << zumiproc::NewestLineWith(m->Log(), "Video windows:");
        for (const Person& p : {other->who, kBot}) {
            double level = -120;
            EXPECT_TRUE(zumi_test::PulseEventually([&] { return (level = At(*m, p.tone)) > kHeard; }, 60s))
                << p.user << "'s tone " << level << " dBFS\n" << logs();
        }
        const size_t end = ended(*m, other->who), track = bridgeTrackAt(*m, other->who);
        ASSERT_NE(track, std::string::npos);
        EXPECT_EQ(track < end, bridgeFirst) << "the bridge's track of " << other->who.user << " at " << track
                                            << ", the call's end at " << end;
        zumiproc::KeepScreenshot(m->x.display(), std::string("direct-call-handover-") + GetParam().name + "-" + m->who.user + ".png");
    }
    for (auto& [user, m] : zumi) callrig::Quit(*m.child);
}

INSTANTIATE_TEST_SUITE_P(Orders, ZumiDirectCallHandover,
                         ::testing::Values(Handover{"BridgeTrackFirst", true}, Handover{"CallEndsFirst", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace meeting_join_order_test
