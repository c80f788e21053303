// A real zumi reading and writing the bridge channel of the rig's bridge: alice's zumi calls
// bob's on the bridge with two bots. The bots' tones, switched on and off in turn, make the
// bridge name each as the speaker and only the speaker's window is outlined; a speaker named
// before its presence takes effect when that bot joins; pings are answered only with integer
// ids; statistics go out every 3 s; a sender limit of the bridge brings alice's frames at the
// bridge down to it and back; last-N of one reaches the windows and a forwarded-source swap
// makes two status calls, the newcomer's first; the windows' heights reach the bridge as receive
// constraints; bob, on the test's X server, drags an edge of his window of carol three times
// within the second and the bridge gets one message with the last height, a second after the
// first change; a closed window's constraint leaves them; a bot that leaves has its windows
// closed at alice and at bob, who go on: alice speaks (a tone played into her microphone),
// bob's window of her is outlined on his screen and bob hears her, then carol speaks and the
// outline moves to her window (screenshots kept); hostile bridge messages are dropped while the
// queue goes on; the channel reopened on a new transport carries the constraints again.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <json/json.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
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
#include "support/PulseRig.h"

namespace conference_bridge_test {

using namespace std::chrono_literals;

// A user's own sound server: a speaker, and a microphone that stays silent until something is
// played into its "voice" sink, as the user speaking.
bool QuietMicrophone(zumi_test::PulseRig& sound) {
    return sound.Start(false) && sound.AddNullSink("speaker") >= 0 && sound.AddNullSink("voice") >= 0 &&
           sound.AddRemapSource("mic", "voice.monitor") >= 0 && sound.SetDefaultSink("speaker") &&
           sound.SetDefaultSource("mic");
}

std::vector<std::string> SoundEnvironment(const zumi_test::PulseRig& sound) {
    return {"PULSE_SERVER=" + sound.Server(), "PULSE_SINK=speaker", "PULSE_SOURCE=mic"};
}

std::string Attribute(const std::string& xml, const std::string& name) {
    const size_t at = xml.find(" " + name + "=");
    if (at == std::string::npos) return {};
    const char quote = xml[at + name.size() + 2];
    const size_t start = at + name.size() + 3;
    return xml.substr(start, xml.find(quote, start) - start);
}

std::string UidPattern(const std::string& account) { return "UID\\([0-9a-f]+\\):" + account + "/\\S+"; }

std::string OneLine(const Json::Value& v) {
    std::string text = Json::FastWriter().write(v);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

Json::Value ParseJson(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    Json::parseFromStream(builder, in, &v, &errors);
    return v;
}

// The log's lines that hold any of the words.
std::string LinesWith(const std::string& log, const std::vector<std::string>& words) {
    std::string out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        for (const auto& w : words)
            if (line.find(w) != std::string::npos) {
                out += line.substr(0, 400) + "\n";
                break;
            }
    return out;
}

// The last outline state alice's zumi gave the bot's window; empty while none.
std::string LastOutline(const std::string& log, const std::string& bot) {
    const std::regex line("\\[Jitsi Meet\\] window [0-9]+ of " + UidPattern(bot) + " outlined (\\w+)");
    std::string last;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        last = (*it)[1].str();
    return last;
}
bool Outlined(const std::string& log, const std::string& bot) {
    const std::string s = LastOutline(log, bot);
    return s == "1" || s == "true";
}
bool NotOutlined(const std::string& log, const std::string& bot) {
    const std::string s = LastOutline(log, bot);
    return s == "0" || s == "false";
}

// The colour of the speaker's outline, the 1-pixel edge of a participant's picture.
const QColor kBridgeOutline(0x53, 0xB5, 0x6B);

// The share (0 to 1) of the pixels along the left and right edges of a window's picture on
// the screen that are in the outline's colour, the window raised over its program's others
// first; -1 while the entry names no picture or the screen cannot be read. The picture's middle
// rows only: the window's bars lie over its top and bottom edges.
double OutlineShare(const std::string& display, long pid, const std::string& entry) {
    int x = 0, y = 0, w = 0, h = 0;
    if (!zumiproc::CallWindowPicture(entry, x, y, w, h) || w < 40 || h < 40) return -1;
    zumiproc::RaiseWindowsOf(display, pid, x, y, w, h);
    const QImage shot = zumiproc::GrabScreen(display, x, y, w, h);
    if (shot.isNull()) return -1;
    int edge = 0, lit = 0;
    for (int py = h * 3 / 10; py < h * 7 / 10; ++py)
        for (int px : {0, w - 1}) {
            const QColor c = shot.pixelColor(px, py);
            ++edge;
            lit += std::abs(c.red() - kBridgeOutline.red()) <= 16 &&
                   std::abs(c.green() - kBridgeOutline.green()) <= 16 && std::abs(c.blue() - kBridgeOutline.blue()) <= 16;
        }
    return edge ? static_cast<double>(lit) / edge : -1;
}

// The lines of a log holding `marker` and matching `pattern`, each with its first group (the
// whole match without one) and its time on the monotonic clock in milliseconds, as the log's
// initial tick and the line's elapsed seconds give it.
struct TimedLine {
    uint32_t ms;
    std::string value;
};
std::vector<TimedLine> TimedLines(const std::string& log, const std::string& marker, const std::regex& pattern) {
    std::vector<TimedLine> out;
    std::smatch start;
    if (!std::regex_search(log, start, std::regex("Initial tick count: ([0-9A-F]{8})"))) return out;
    const auto initial = static_cast<uint32_t>(std::strtoul(start[1].str().c_str(), nullptr, 16));
    static const std::regex elapsed("\\{(\\d+)\\.(\\d{3}) ");
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find(marker) == std::string::npos) continue;
        std::smatch m, e;
        if (!std::regex_search(line, m, pattern) || !std::regex_search(line, e, elapsed)) continue;
        const auto ms = static_cast<uint32_t>(std::stoul(e[1].str()) * 1000 + std::stoul(e[2].str()));
        out.push_back({initial + ms, m.size() > 1 ? m[1].str() : m[0].str()});
    }
    return out;
}

// What a window of the given height asks the bridge for.
int AskedHeight(int window) { return static_cast<int>(static_cast<float>(window) * 1.2f); }

struct HostileText {
    const char* name;
    std::string json;             // sent as it stands
    const char* logged = nullptr;  // when given, the text goes out unparsed and alice logs this
};

TEST(ZumiConferenceBridge, SpeakerPingsStatisticsConstraintsAndHostileMessages) {
    confrig::ConferenceRig rig({.accounts = {"alice", "bob", "carol", "dave", "erin"},
                                .standInArgs = {},
                                .prosodyModules = {"private", "test_rosters"},
                                .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                               "bob = { alice = \"both\" } }"}});
    // bob's windows on the test's own X server, where the speaker's outline is looked at and
    // his window of carol is resized by its edge.
    zumiproc::SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    zumiproc::XmppSignInService service(rig.prosody());
    const std::string domain = rig.prosody().domain();
    zumiproc::Home bobHome, aliceHome;
    // Each on a sound server of their own, silent until alice speaks: the bots' tones decide
    // the speaker until then.
    zumi_test::PulseRig aliceSound, bobSound;
    ASSERT_TRUE(QuietMicrophone(aliceSound)) << aliceSound.Error();
    ASSERT_TRUE(QuietMicrophone(bobSound)) << bobSound.Error();
    std::vector<std::string> bobArgs = service.Arguments("bob", "bobpw");
    bobArgs.insert(bobArgs.end(), {"-auto_accept", "-use_media_server", "always"});
    std::vector<std::string> bobEnv =
        desktop.Environment(service, 45, {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_VIDEO_WINDOWS=0,0"});
    for (const std::string& v : SoundEnvironment(bobSound)) bobEnv.push_back(v);
    zumiproc::Child bob(bobHome, bobArgs, bobEnv);
    ASSERT_TRUE(zumiproc::WaitForText(bobHome.Log(), "Main window shown", 180s)) << zumiproc::ReadLog(bobHome.Log());
    std::vector<std::string> aliceArgs = service.Arguments("alice", "alicepw");
    aliceArgs.insert(aliceArgs.end(), {"-use_media_server", "always"});
    std::vector<std::string> aliceEnv = service.Environment(46);
    aliceEnv.insert(aliceEnv.end(), {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState",
                                     "ZUMI_TEST_CALLS=bob@" + domain, "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1"});
    for (const std::string& v : SoundEnvironment(aliceSound)) aliceEnv.push_back(v);
    // Her camera: a test pattern, whose frames the bridge measures.
    aliceHome.Write("config/zumi/registry.json",
                    R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "blue"}}})");
    zumiproc::Child alice(aliceHome, aliceArgs, aliceEnv);
    auto aliceLog = [&] { return zumiproc::ReadLog(aliceHome.Log()); };
    auto bobLog = [&] { return zumiproc::ReadLog(bobHome.Log()); };
    auto bobWindows = [&] { return zumiproc::NewestLineWith(bobLog(), "Video windows:"); };

    Json::Value request;
    ASSERT_TRUE(rig.WaitForStandIn(
        [](const Json::Value& e) {
            return e["kind"] == "conference-request" && e["sender"].asString().rfind("alice@", 0) == 0;
        },
        240s, &request))
        << zumiproc::LastLinesOf(aliceLog(), 80) << rig.Logs();
    const std::string room = Attribute(request["xml"].asString(), "room");
    ASSERT_FALSE(room.empty()) << request;
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 600, .silent = true, .room = room});
    rig.AddBot({.user = "dave", .colour = "0000ff", .tone = 900, .silent = true, .room = room});

    Json::Value presence;
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) {
            return e["kind"] == "presence" && e["sender"].asString().rfind(room + "/", 0) == 0 &&
                   e["xml"].asString().find("alice@" + domain) != std::string::npos;
        },
        180s, &presence))
        << rig.Logs();
    const std::string aliceNick = presence["sender"].asString().substr(room.size() + 1);
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) { return e["kind"] == "channel-open" && e["participant"] == aliceNick; }, 180s))
        << zumiproc::LastLinesOf(aliceLog(), 120) << rig.Logs();
    for (const std::string bot : {"carol", "dave"}) {
        SCOPED_TRACE(bot);
        ASSERT_TRUE(callrig::WaitUntil(
            [&] {
                return std::regex_search(aliceLog(), std::regex("\\[Jitsi Meet\\] video track \\S+ " + UidPattern(bot) +
                                                                " feed 0 type 1 added"));
            },
            120s))
            << zumiproc::LastLinesOf(aliceLog(), 120);
    }
    // On bob's screen the speaker's window carries the outline along its picture's edges and
    // the other's window does not; the screen is kept with the speaker's window on top.
    auto outlineOnScreen = [&](const std::string& speaker, const std::string& other, const std::string& picture) {
        const std::string speakerWindow = " remote " + speaker + " feed 0", otherWindow = " remote " + other + " feed 0";
        double lit = -1, unlit = -1;
        // The pointer off the windows (a hovered window may show more over its picture).
        zumiproc::MovePointerTo(display, 2, 1020);
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                const std::string windows = bobWindows();
                unlit = OutlineShare(display, bob.Pid(), zumiproc::CallWindowEntry(windows, otherWindow));
                lit = OutlineShare(display, bob.Pid(), zumiproc::CallWindowEntry(windows, speakerWindow));
                return lit > 0.9 && unlit >= 0 && unlit < 0.05;
            },
            30s))
            << speaker << "'s picture edge " << lit << " in the outline's colour, " << other << "'s " << unlit << "\n"
            << bobWindows();
        std::cout << speaker << "'s picture edge at bob " << lit << " in the outline's colour, " << other << "'s "
                  << unlit << "\n";
        EXPECT_GT(zumiproc::KeepScreenshot(display, picture).width, 0);
        // And the speaker's picture with its edge, three times as large, where the 1-pixel
        // outline shows to the eye.
        int x = 0, y = 0, w = 0, h = 0;
        if (zumiproc::CallWindowPicture(zumiproc::CallWindowEntry(bobWindows(), speakerWindow), x, y, w, h)) {
            const QImage close = zumiproc::GrabScreen(display, x - 4, y - 4, std::min(w, 320) + 8, std::min(h, 240) + 8);
            if (!close.isNull()) {
                EXPECT_TRUE(zumiproc::KeepPicture(close.scaled(close.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation),
                                                  picture.substr(0, picture.size() - 4) + "-close.png"));
            }
        }
    };
    auto sendToAlice = [&](const std::string& json) {
        return rig.Control(R"({"cmd":"json","nick":")" + aliceNick + R"(","message":)" + json + "}");
    };
    // What alice's zumi sent on the channel, in order.
    auto aliceSent = [&](const std::function<bool(const Json::Value&)>& match, size_t from = 0) {
        std::vector<Json::Value> out;
        const auto& events = rig.StandInEvents();
        for (size_t i = from; i < events.size(); ++i)
            if (events[i]["kind"] == "bridge-in" && events[i]["sender"] == aliceNick && match(events[i]["message"]))
                out.push_back(events[i]);
        return out;
    };

    // ---- The speaker follows the tones; only the speaker's window is outlined ----
    ASSERT_TRUE(rig.BotCommand("carol", "tone on"));
    EXPECT_TRUE(callrig::WaitUntil([&] { return Outlined(aliceLog(), "carol"); }, 60s))
        << zumiproc::LastLinesOf(aliceLog(), 80);
    ASSERT_TRUE(rig.BotCommand("carol", "tone off"));
    ASSERT_TRUE(rig.BotCommand("dave", "tone on"));
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            const std::string log = aliceLog();
            return Outlined(log, "dave") && NotOutlined(log, "carol");
        },
        60s))
        << zumiproc::LastLinesOf(aliceLog(), 80);
    ASSERT_TRUE(rig.BotCommand("dave", "tone off"));
    // The same speaker named again changes no window. Named once first, each time with a ping
    // behind it that shows it was read: a change of the bridge's own still on its way when the
    // tones stopped is behind the first.
    {
        const auto nameDave = [&](int ping) {
            if (sendToAlice(R"({"colibriClass":"DominantSpeakerEndpointChangeEvent","dominantSpeakerEndpoint":"dave"})") == "")
                return false;
            const size_t mark = rig.StandInEvents().size();
            if (sendToAlice(R"({"colibriClass":"EndpointMessage","from":"carol","msgPayload":{"type":"e2e-ping-request","id":)" +
                            std::to_string(ping) + "}}") == "")
                return false;
            return rig.WaitForStandIn(
                [&](const Json::Value& e) {
                    return e["kind"] == "bridge-in" && e["sender"] == aliceNick &&
                           e["message"]["msgPayload"]["type"] == "e2e-ping-response" &&
                           e["message"]["msgPayload"]["id"] == ping;
                },
                60s, nullptr, mark);
        };
        // The statuses alice's zumi gives the bots' windows. Each is decided, and logged, as the
        // bridge message behind it is read, in the channel's order, so a ping's answer shows that
        // every status the messages before it brought is in the log; the windows' " outlined "
        // lines are drawn later on another queue and cannot be cut by a ping. (bob's window is
        // left out: its status follows his endpoint's connectivity, which the bridge reports on
        // its own.)
        const auto BotStatuses = [](const std::string& log) {
            const std::regex line("\\[Jitsi Meet\\] window status of UID\\([0-9a-f]+\\):(carol|dave)/\\S+: ");
            return static_cast<size_t>(std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator()));
        };
        // Besides the test's namings, the bridge tells alice of its own what gives her windows a
        // new status: a speaker it hears (a tone's last packets, late on a busy machine), and the
        // sources it forwards, which it answers every constraint of hers with (her window of bob
        // often opens last and its height goes out a second later, while the pair is named). One
        // of those between the two namings makes real changes, and the pair is named again (at
        // most five times: three were not always enough on two busy cores).
        const auto bridgeChangedWindows = [&](size_t from) {
            const std::vector<Json::Value> events = rig.StandInEvents();
            for (size_t i = from; i < events.size(); ++i) {
                if (events[i]["kind"] != "bridge-out" || events[i]["to"] != aliceNick) continue;
                const Json::Value& m = events[i]["message"];
                if (m["colibriClass"] == "ForwardedSources" || m["colibriClass"] == "LastNEndpointsChangeEvent" ||
                    (m["colibriClass"] == "DominantSpeakerEndpointChangeEvent" && m["dominantSpeakerEndpoint"] != "dave"))
                    return true;
            }
            return false;
        };
        // Where in the record the bridge passed the ping on to alice: what it tells her after that
        // she reads after the ping's answer.
        const auto pingPassedOn = [&](int ping, size_t from) {
            const std::vector<Json::Value> events = rig.StandInEvents();
            for (size_t i = from; i < events.size(); ++i)
                if (events[i]["kind"] == "bridge-out" && events[i]["to"] == aliceNick &&
                    events[i]["message"]["msgPayload"]["type"] == "e2e-ping-request" &&
                    events[i]["message"]["msgPayload"]["id"] == ping)
                    return i;
            return from;
        };
        for (int attempt = 0; attempt < 5; ++attempt) {
            const size_t mark = rig.StandInEvents().size();
            ASSERT_TRUE(nameDave(499 + 2 * attempt));
            // The ping is answered as the message is read; the windows redraw their outlines
            // after that, late on a busy machine: the first naming's are waited for.
            const bool settled = callrig::WaitUntil(
                [&] {
                    const std::string log = aliceLog();
                    return Outlined(log, "dave") && NotOutlined(log, "carol");
                },
                30s);
            if (!settled && attempt < 4 && bridgeChangedWindows(mark)) continue;
            ASSERT_TRUE(settled) << zumiproc::LastLinesOf(aliceLog(), 80);
            const std::string before = aliceLog();
            const size_t statuses = BotStatuses(before);
            ASSERT_TRUE(nameDave(500 + 2 * attempt));
            const std::string after = aliceLog();
            if (attempt < 4 && bridgeChangedWindows(pingPassedOn(499 + 2 * attempt, mark))) {
                std::cout << "the speaker named again: the bridge changed alice's windows between the two\n";
                continue;
            }
            EXPECT_EQ(BotStatuses(after), statuses)
                << LinesWith(after.substr(before.size()), {"window status of", " outlined ", "ForwardedSources", "LastNEndpoints"});
            break;
        }
    }

    // ---- A speaker named before its presence takes effect when it joins ----
    ASSERT_NE(sendToAlice(R"({"colibriClass":"DominantSpeakerEndpointChangeEvent","dominantSpeakerEndpoint":"erin"})"), "");
    rig.AddBot({.user = "erin", .colour = "ffff00", .tone = 700, .silent = true, .room = room});
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            const std::string log = aliceLog();
            return std::regex_search(log, std::regex("window status of " + UidPattern("erin") +
                                                     ": connected \\w+ dominant (1|true)")) &&
                   NotOutlined(log, "dave");
        },
        120s))
        << zumiproc::LastLinesOf(aliceLog(), 80);

    // ---- Pings: an integer id is answered to its sender, a text id is not ----
    {
        const size_t mark = rig.StandInEvents().size();
        ASSERT_NE(sendToAlice(R"({"colibriClass":"EndpointMessage","from":"carol","msgPayload":{"type":"e2e-ping-request","id":"8"}})"), "");
        ASSERT_NE(sendToAlice(R"({"colibriClass":"EndpointMessage","from":"carol","msgPayload":{"type":"e2e-ping-request","id":7}})"), "");
        Json::Value answer;
        ASSERT_TRUE(rig.WaitForStandIn(
            [&](const Json::Value& e) {
                return e["kind"] == "bridge-in" && e["sender"] == aliceNick &&
                       e["message"]["msgPayload"]["type"] == "e2e-ping-response" && e["message"]["msgPayload"]["id"] == 7;
            },
            60s, &answer, mark))
            << zumiproc::LastLinesOf(aliceLog(), 40);
        EXPECT_EQ(answer["message"]["to"], "carol");
        EXPECT_TRUE(aliceSent(
                        [](const Json::Value& m) {
                            return m["msgPayload"]["type"] == "e2e-ping-response" && m["msgPayload"]["id"] == "8";
                        },
                        mark)
                        .empty());
    }

    // ---- Statistics every 3 s, with the loss members ----
    {
        const size_t mark = rig.StandInEvents().size();
        ASSERT_TRUE(callrig::WaitUntil(
            [&] {
                return aliceSent([](const Json::Value& m) { return m["colibriClass"] == "EndpointStats"; }, mark).size() >= 3;
            },
            60s));
        const auto stats = aliceSent([](const Json::Value& m) { return m["colibriClass"] == "EndpointStats"; }, mark);
        for (size_t i = 0; i < stats.size(); ++i) {
            const Json::Value& m = stats[i]["message"];
            EXPECT_TRUE(m["packetLoss"]["download"].isInt()) << m;
            EXPECT_TRUE(m["packetLoss"]["upload"].isInt()) << m;
            EXPECT_GE(m["packetLoss"]["upload"].asInt(), 0);
            EXPECT_LE(m["packetLoss"]["upload"].asInt(), 100);
            EXPECT_TRUE(m["bitrate"]["download"].isInt()) << m;
            // The machine's load in percent and the network's condition go with the figures.
            EXPECT_TRUE(m["cpuLoad"].isUInt() && m["cpuLoad"].asUInt() <= 100) << m;
            EXPECT_TRUE(m["networkCondition"].isInt()) << m;
            EXPECT_FALSE(m.isMember("to"));
            // Never sooner than the loop's period (a busy machine only makes it later).
            if (i) {
                EXPECT_GE(stats[i]["t"].asDouble() - stats[i - 1]["t"].asDouble(), 2.5);
            }
        }
    }

    // ---- Send constraints: the bridge's limit reaches alice's frames at the bridge, and back ----
    {
        // alice's video SSRCs as the bridge has them.
        std::set<std::string> video;
        ASSERT_TRUE(callrig::WaitUntil(
            [&] {
                const Json::Value state = ParseJson(rig.Control(R"({"cmd":"state"})"));
                video.clear();
                for (const auto& s : state["rooms"][room][aliceNick]["sources"]["video"])
                    video.insert(s.isString() ? s.asString() : std::to_string(s.asUInt64()));
                return !video.empty();
            },
            120s))
            << [&] {
                   std::string jingle;
                   for (const auto& e : rig.StandInEvents())
                       if ((e["kind"] == "jingle" || e["kind"] == "jingle-out") &&
                           (e["sender"].asString() == room + "/" + aliceNick || e["to"].asString() == room + "/" + aliceNick))
                           jingle += e["kind"].asString() + " " + e["action"].asString() + " at " + e["t"].asString() + "\n";
                   return jingle;
               }()
            << LinesWith(aliceLog(), {"ejoin", "Endpoint", "ession", "source-add", "ICE", "ice ", "outgoing feed"})
            << rig.Logs();
        // The rows of alice's last key frame in a per-second record; 0 when none.
        auto rows = [&](const Json::Value& e) {
            for (const auto& ssrc : video)
                if (e["sizes"].isMember(ssrc) && e["sizes"][ssrc].size() == 2) return e["sizes"][ssrc][1].asInt();
            return 0;
        };
        const std::string source = aliceNick + "-v0";
        // bob's zumi asks the bridge for alice's video at its window's height too, which the
        // bridge passes on to alice: the limit is sent again when such a word came after it.
        auto limit = [&](int maxHeight, const std::function<bool(int)>& reached) {
            for (int attempt = 0; attempt < 5; ++attempt) {
                const size_t mark = rig.StandInEvents().size();
                const auto sent = std::chrono::steady_clock::now();
                if (sendToAlice(R"({"colibriClass":"SenderSourceConstraints","sourceName":")" + source +
                                R"(","maxHeight":)" + std::to_string(maxHeight) + "}") == "")
                    return false;
                Json::Value hit;
                if (!rig.WaitForStandIn(
                        [&](const Json::Value& e) {
                            if (e["kind"] == "bridge-out" && e["to"] == aliceNick &&
                                e["message"]["colibriClass"] == "SenderSourceConstraints" &&
                                e["message"]["maxHeight"] != maxHeight)
                                return true;
                            return e["kind"] == "rtp" && reached(rows(e));
                        },
                        60s, &hit, mark))
                    return false;
                if (hit["kind"] == "rtp") {
                    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
                    std::cout << "alice's frames " << rows(hit) << " rows high " << took << " s after the limit "
                              << maxHeight << "\n";
                    return true;
                }
            }
            return false;
        };
        EXPECT_TRUE(limit(180, [](int r) { return r > 0 && r <= 180; }))
            << LinesWith(aliceLog(), {"SetVideoSenderMaxHeight", "at most", "outgoing feed"});
        EXPECT_TRUE(limit(2160, [](int r) { return r > 180; }))
            << LinesWith(aliceLog(), {"SetVideoSenderMaxHeight", "at most", "outgoing feed"});
    }

    // ---- Last-N: the bridge's set reaches the windows; a swap makes two calls, newcomer first ----
    {
        const size_t mark = rig.StandInEvents().size();
        ASSERT_NE(rig.Control(R"({"cmd":"last-n","n":1})"), "");
        Json::Value lastN;
        ASSERT_TRUE(rig.WaitForStandIn(
            [&](const Json::Value& e) {
                return e["kind"] == "bridge-out" && e["to"] == aliceNick &&
                       e["message"]["colibriClass"] == "LastNEndpointsChangeEvent";
            },
            60s, &lastN, mark));
        EXPECT_EQ(lastN["message"]["lastNEndpoints"].size(), 1u) << lastN;
        ASSERT_NE(rig.Control(R"({"cmd":"last-n","n":-1})"), "");
        // The window-status lines of carol and dave in a stretch of the log.
        auto statuses = [&](const std::string& text) {
            std::vector<std::pair<std::string, std::string>> out;  // bot, in-last-N flag
            const std::regex line("window status of UID\\([0-9a-f]+\\):(carol|dave)/\\S+: connected \\w+ dominant \\w+ "
                                  "last-n (\\w+)");
            for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
                out.emplace_back((*it)[1].str(), (*it)[2].str());
            return out;
        };
        auto forwarded = [&](const std::string& sources) {
            return sendToAlice(R"({"colibriClass":"ForwardedSources","forwardedSources":[)" + sources + "]}");
        };
        ASSERT_NE(forwarded(R"("carol-v0")"), "");
        ASSERT_NE(forwarded(R"("dave-v0")"), "");
        // The same set again changes nothing and marks where the swap's calls end.
        ASSERT_NE(forwarded(R"("dave-v0")"), "");
        const std::string swapped = "ForwardedSources changed from [1] carol-v0 -> [1] dave-v0";
        const std::string fence = "ForwardedSources changed from [1] dave-v0 -> [1] dave-v0";
        ASSERT_TRUE(callrig::WaitUntil([&] { return aliceLog().find(fence) != std::string::npos; }, 60s))
            << LinesWith(aliceLog(), {"ForwardedSources", "window status"});
        const std::string log = aliceLog();
        const size_t from = log.find(swapped);
        ASSERT_NE(from, std::string::npos);
        const auto calls = statuses(log.substr(from, log.find(fence) - from));
        ASSERT_EQ(calls.size(), 2u) << LinesWith(log.substr(from), {"ForwardedSources", "window status"});
        EXPECT_EQ(calls[0].first, "dave");
        EXPECT_TRUE(calls[0].second == "1" || calls[0].second == "true") << calls[0].second;
        EXPECT_EQ(calls[1].first, "carol");
    }

    // ---- Receive constraints: the windows' heights, and a closed window leaves them ----
    Json::Value constraints;
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) {
            const Json::Value& m = e["message"];
            return e["kind"] == "bridge-in" && e["sender"] == aliceNick && m["colibriClass"] == "ReceiverVideoConstraints" &&
                   m["constraints"].isMember("carol-v0") && m["constraints"].isMember("dave-v0");
        },
        120s, &constraints))
        << [&] {
               std::string out;
               std::istringstream in(aliceLog());
               for (std::string line; std::getline(in, line);)
                   if (line.find("Constraints") != std::string::npos || line.find(" high") != std::string::npos)
                       out += line.substr(0, 400) + "\n";
               return out;
           }();
    EXPECT_GT(constraints["message"]["constraints"]["carol-v0"]["maxHeight"].asInt(), 0) << constraints;
    EXPECT_EQ(constraints["message"]["lastN"], -1);
    // The height asked for is a fifth more than the window's latest, once the window settles.
    {
        auto latestHeight = [&] {
            const std::regex line("\\[Jitsi Meet\\] window [0-9]+ of " + UidPattern("carol") + " feed 0 is ([0-9]+) high");
            const std::string log = aliceLog();
            int last = -1;
            for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
                last = std::stoi((*it)[1].str());
            return last;
        };
        int height = -1, asked = -1;
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                height = latestHeight();
                asked = -1;
                for (const auto& e : aliceSent([](const Json::Value& m) {
                         return m["colibriClass"] == "ReceiverVideoConstraints" && m["constraints"].isMember("carol-v0");
                     }))
                    asked = e["message"]["constraints"]["carol-v0"]["maxHeight"].asInt();
                return height > 0 && asked == static_cast<int>(static_cast<float>(height) * 1.2f);
            },
            60s))
            << "window " << height << " asked " << asked;
    }
    // ---- Receive constraints once a second: bob drags the bottom edge of his window of carol
    // in three steps; the bridge gets one message, with the last height, a second after the first ----
    {
        std::string bobNick;
        for (const auto& e : rig.StandInEvents())
            if (e["kind"] == "presence" && e["sender"].asString().rfind(room + "/", 0) == 0 &&
                e["xml"].asString().find("bob@" + domain) != std::string::npos)
                bobNick = e["sender"].asString().substr(room.size() + 1);
        ASSERT_FALSE(bobNick.empty());
        const std::regex sendLine("SendReceiverVideoConstraints (.*)");
        bool once = false, fitted = false;
        int delay = -1;
        std::string story;
        // A busy machine may spread a burst over more than the second, which rightly makes two
        // messages: the burst is tried again then, five times at most. A burst that took the
        // second whole says only that nothing went out sooner than a second after a change.
        for (int attempt = 0; attempt < 5 && !once; ++attempt) {
            // bob's window of carol, as it is now.
            const std::string bot = "carol";
            std::string seenWindows;
            int fx = 0, fy = 0, fw = 0, fh = 0;
            ASSERT_TRUE(callrig::WaitUntil(
                [&] {
                    seenWindows = bobWindows();
                    const std::string entry = zumiproc::CallWindowEntry(seenWindows, " remote " + bot + " feed 0");
                    const size_t at = entry.find(" frame ");
                    return at != std::string::npos &&
                           std::sscanf(entry.c_str() + at + 7, "%d,%d,%d,%d", &fx, &fy, &fw, &fh) == 4 && fh >= 100;
                },
                60s))
                << seenWindows;
            const std::string source = bot + "-v0";
            const std::regex heightLine("\\[Jitsi Meet\\] window [0-9]+ of " + UidPattern(bot) + " feed 0 is ([0-9]+) high");
            // The window's heights in bob's log after the first `skip`.
            auto heightsAfter = [&](const std::string& log, size_t skip) {
                std::vector<TimedLine> lines = TimedLines(log, " high", heightLine);
                lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(skip, lines.size())));
                return lines;
            };
            zumiproc::RaiseWindowsOf(display, bob.Pid(), fx, fy, fw, fh);
            const std::string before = bobLog();
            const size_t heightsBefore = TimedLines(before, " high", heightLine).size();
            const size_t sendsBefore = TimedLines(before, "SendReceiverVideoConstraints", sendLine).size();
            const size_t mark = rig.StandInEvents().size();
            // Over the window its edges take the pointer; the press on the bottom edge holds
            // while the pointer goes 40 pixels up (a small window: down) at a time, each step
            // waited for in bob's log.
            const int px = fx + fw / 3, py = fy + fh - 2, way = fh > 200 ? -40 : 40;
            zumiproc::MovePointerTo(display, px, fy + fh / 2);
            zumiproc::MovePointerTo(display, px, py);
            zumiproc::SetPointerButton(display, true);
            std::vector<TimedLine> heights;
            for (int step = 1; step <= 3; ++step) {
                zumiproc::MovePointerTo(display, px, py + way * step);
                if (!callrig::WaitUntil(
                        [&] {
                            heights = heightsAfter(bobLog(), heightsBefore);
                            return heights.size() >= static_cast<size_t>(step);
                        },
                        10s))
                    break;
            }
            zumiproc::SetPointerButton(display, false);
            if (heights.size() < 3) {
                story += "the window took " + std::to_string(heights.size()) + " of three steps\n";
                continue;
            }
            const int last = std::stoi(heights.back().value);
            // What bob's zumi sent the bridge up to the message with the last height.
            std::vector<Json::Value> asks;
            const bool arrived = callrig::WaitUntil(
                [&] {
                    asks.clear();
                    const auto& events = rig.StandInEvents();
                    for (size_t i = mark; i < events.size(); ++i) {
                        const Json::Value& m = events[i]["message"];
                        if (events[i]["kind"] != "bridge-in" || events[i]["sender"] != bobNick ||
                            m["colibriClass"] != "ReceiverVideoConstraints")
                            continue;
                        asks.push_back(m);
                        if (m["constraints"][source]["maxHeight"] == AskedHeight(last)) return true;
                    }
                    return false;
                },
                30s);
            EXPECT_TRUE(arrived) << "no receive constraints asking for " << AskedHeight(last) << "\n"
                                 << LinesWith(bobLog().substr(before.size()), {"Constraints", " high"});
            if (!arrived) break;
            // The program's own send lines: the first after the first change went out a second
            // after it.
            std::vector<TimedLine> sends = TimedLines(bobLog(), "SendReceiverVideoConstraints", sendLine);
            sends.erase(sends.begin(), sends.begin() + static_cast<std::ptrdiff_t>(std::min(sendsBefore, sends.size())));
            delay = -1;
            for (const TimedLine& send : sends)
                if (static_cast<int32_t>(send.ms - heights.front().ms) >= 0) {
                    delay = static_cast<int32_t>(send.ms - heights.front().ms);
                    break;
                }
            std::string seen;
            for (const TimedLine& h : heights) seen += " " + h.value;
            const int32_t spread = static_cast<int32_t>(heights.back().ms - heights.front().ms);
            story += "heights" + seen + " over " + std::to_string(spread) + " ms; " + std::to_string(asks.size()) +
                     " message(s) at the bridge, the program's first " + std::to_string(delay) +
                     " ms after the first change\n";
            EXPECT_GE(delay, 995) << story;
            once = asks.size() == 1;
            // Within the second with room to spare, the burst must make one message.
            if (spread < 900) fitted = true;
        }
        std::cout << story;
        if (fitted)
            EXPECT_TRUE(once) << story;
        else if (!once)
            std::cout << "no burst fitted in a second on this machine: one message per burst not seen\n";
    }
    {
        const size_t mark = rig.StandInEvents().size();
        rig.StopBot("dave");
        EXPECT_TRUE(rig.WaitForStandIn(
            [&](const Json::Value& e) {
                const Json::Value& m = e["message"];
                return e["kind"] == "bridge-in" && e["sender"] == aliceNick &&
                       m["colibriClass"] == "ReceiverVideoConstraints" && m["constraints"].isMember("carol-v0") &&
                       !m["constraints"].isMember("dave-v0");
            },
            120s, nullptr, mark))
            << zumiproc::LastLinesOf(aliceLog(), 80);
    }

    // ---- The bot that left: its windows close at alice and at bob; the two go on ----
    for (const auto& [who, read] :
         {std::pair<std::string, std::function<std::string()>>{"alice", aliceLog}, {"bob", bobLog}}) {
        SCOPED_TRACE(who);
        EXPECT_TRUE(callrig::WaitUntil(
            [&, &read = read] {
                return std::regex_search(read(), std::regex("ZumiVideoWindowService: closing the [0-9]+ window\\(s\\) "
                                                            "of " + UidPattern("dave")));
            },
            120s))
            << LinesWith(read(), {"ZumiVideoWindowService", "leave", "left"});
    }
    // alice speaks: the bridge names her the speaker, bob's window of her is outlined and her
    // voice reaches his speaker.
    {
        zumi_test::PulseRig::Recorder bobHears(bobSound, "speaker.monitor");
        ASSERT_TRUE(bobHears.Ok());
        const int voice = aliceSound.Load("module-sine", "sink=voice frequency=440");
        ASSERT_GE(voice, 0) << aliceSound.Error();
        // The speaker before her, erin, loses her outline.
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                const std::string log = bobLog();
                return Outlined(log, "alice") && !Outlined(log, "erin");
            },
            60s))
            << LinesWith(bobLog(), {" outlined ", "window status of"});
        outlineOnScreen("alice", "erin", "conference-speaker-outline-alice.png");
        double heard = -120;
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                heard = zumi_test::RecentToneDbfs(bobHears, 440);
                return heard > -50;
            },
            60s))
            << "bob heard alice's tone at " << heard << " dBFS";
        std::cout << "bob hears alice's tone at " << heard << " dBFS\n";
        EXPECT_TRUE(aliceSound.Unload(voice));
    }
    // carol speaks next: on bob's screen the outline moves from alice's window to carol's.
    ASSERT_TRUE(rig.BotCommand("carol", "tone on"));
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            const std::string log = bobLog();
            return Outlined(log, "carol") && NotOutlined(log, "alice");
        },
        60s))
        << LinesWith(bobLog(), {" outlined ", "window status of"});
    outlineOnScreen("carol", "alice", "conference-speaker-outline-moved-to-carol.png");
    ASSERT_TRUE(rig.BotCommand("carol", "tone off"));

    // ---- Hostile bridge messages: each is dropped, the next ping is still answered ----
    // Sizes past the client's bounds that still fit one data-channel message (the unit tests
    // of the operator take the larger ones).
    std::string overBound, huge(60000, 'x');
    for (int i = 0; i < 2000; ++i) overBound += std::string(i ? "," : "") + "\"c\"";
    const std::vector<HostileText> hostile = {
        {"WrongMemberTypes", R"({"colibriClass":"LastNEndpointsChangeEvent","lastNEndpoints":{"carol":1}})"},
        {"SpeakerAsObject", R"({"colibriClass":"DominantSpeakerEndpointChangeEvent","dominantSpeakerEndpoint":{"a":[1]}})"},
        {"ArrayOverTheBound", R"({"colibriClass":"LastNEndpointsChangeEvent","lastNEndpoints":[)" + overBound + "]}"},
        {"MapOverTheBound", R"({"colibriClass":"VideoSourcesMap","mappedSources":[)" + overBound + "]}"},
        {"NameOfSixtyKiB", R"({"colibriClass":"DominantSpeakerEndpointChangeEvent","dominantSpeakerEndpoint":")" + huge + "\"}"},
        {"NoClass", R"({"dominantSpeakerEndpoint":"carol"})"},
        {"UnknownClass", R"({"colibriClass":"NoSuchThing"})"},
        {"ClassAsArray", R"({"colibriClass":[1,2]})"},
        {"BeyondThirtyTwoBits", R"({"colibriClass":"SenderVideoConstraints","videoConstraints":{"idealHeight":99999999999}})"},
        {"PingIdBeyondThirtyTwoBits", R"({"colibriClass":"EndpointMessage","from":"carol","msgPayload":{"type":"e2e-ping-request","id":4294967303}})"},
        {"StatsOfHugeNumbers", R"({"colibriClass":"EndpointStats","from":"carol","jvbRTT":1e300,"timestamp":-1,"bitrate":[]})"},
        {"NestedPastTheBound", R"({"colibriClass":"LastNEndpointsChangeEvent","lastNEndpoints":)" + std::string(30000, '[') + "}",
         "[Jitsi Meet] unreadable bridge message JSON nesting deeper than 64"},
    };
    int id = 1000;
    for (const auto& h : hostile) {
        SCOPED_TRACE(h.name);
        const size_t mark = rig.StandInEvents().size();
        if (h.logged) {
            Json::Value text;
            text["cmd"] = "text";
            text["nick"] = aliceNick;
            text["text"] = h.json;
            Json::StreamWriterBuilder oneLine;
            oneLine["indentation"] = "";
            ASSERT_NE(rig.Control(Json::writeString(oneLine, text)), "");
        } else {
            ASSERT_NE(sendToAlice(h.json), "");
        }
        ++id;
        ASSERT_NE(sendToAlice(R"({"colibriClass":"EndpointMessage","from":"carol","msgPayload":{"type":"e2e-ping-request","id":)" +
                              std::to_string(id) + "}}"),
                  "");
        EXPECT_TRUE(rig.WaitForStandIn(
            [&](const Json::Value& e) {
                return e["kind"] == "bridge-in" && e["sender"] == aliceNick &&
                       e["message"]["msgPayload"]["type"] == "e2e-ping-response" && e["message"]["msgPayload"]["id"] == id;
            },
            60s, nullptr, mark))
            << zumiproc::LastLinesOf(aliceLog(), 40);
        if (h.logged) {
            EXPECT_NE(aliceLog().find(h.logged), std::string::npos) << zumiproc::LastLinesOf(aliceLog(), 40);
        }
        // Nothing else came of it: no pong for the oversized id.
        EXPECT_TRUE(aliceSent(
                        [](const Json::Value& m) {
                            return m["msgPayload"]["type"] == "e2e-ping-response" && m["msgPayload"]["id"].isUInt64() &&
                                   m["msgPayload"]["id"].asUInt64() == 4294967303u;
                        },
                        mark)
                        .empty());
    }
    // ---- The channel reopens on a new transport: the receive constraints go out again ----
    {
        const auto before = aliceSent([](const Json::Value& m) { return m["colibriClass"] == "ReceiverVideoConstraints"; });
        ASSERT_FALSE(before.empty());
        const Json::Value last = before.back()["message"];
        const size_t mark = rig.StandInEvents().size();
        ASSERT_NE(rig.Control(R"({"cmd":"transport-replace","nick":")" + aliceNick + R"("})"), "");
        ASSERT_TRUE(rig.WaitForStandIn(
            [&](const Json::Value& e) { return e["kind"] == "channel-open" && e["participant"] == aliceNick; }, 120s,
            nullptr, mark))
            << zumiproc::LastLinesOf(aliceLog(), 80);
        Json::Value again;
        EXPECT_TRUE(rig.WaitForStandIn(
            [&](const Json::Value& e) {
                return e["kind"] == "bridge-in" && e["sender"] == aliceNick &&
                       e["message"]["colibriClass"] == "ReceiverVideoConstraints";
            },
            60s, &again, mark))
            << LinesWith(aliceLog(), {"Constraints", "hannel", "transport-replace", "ndpoint"});
        // Nothing changed in between: the same wishes.
        EXPECT_EQ(again["message"]["constraints"], last["constraints"]) << again << last;
    }

    EXPECT_EQ(::kill(alice.Pid(), 0), 0);
    EXPECT_EQ(alice.Stderr().find("AddressSanitizer"), std::string::npos);
    EXPECT_EQ(alice.Stderr().find("runtime error"), std::string::npos);

    alice.Signal(SIGTERM);
    const int status = alice.Wait(180s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << alice.Stderr();
    callrig::Quit(bob);
}

}  // namespace conference_bridge_test

namespace conference_direct_call_test {

using namespace std::chrono_literals;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The mean colour of a patch in the middle of the left half of the picture of window `who`
// (" remote bob feed 0"), clear of the marks and buttons along its edges, as the program's
// newest "Video windows:" line places it on `display`; its windows raised first. Invalid while
// the window shows no picture.
QColor DirectCallPictureColour(const std::string& display, const zumiproc::Child& owner, const std::string& log,
                               const std::string& who) {
    const std::string entry = zumiproc::CallWindowEntry(zumiproc::NewestLineWith(log, "Video windows:"), who);
    int x = 0, y = 0, w = 0, h = 0;
    if (!zumiproc::CallWindowPicture(entry, x, y, w, h) || w < 40 || h < 40) return {};
    zumiproc::RaiseWindowsOf(display, owner.Pid(), x, y, w, h);
    const QImage patch = zumiproc::GrabScreen(display, x + w / 8, y + h / 3, w / 4, h / 3);
    if (patch.isNull() || patch.width() == 0 || patch.height() == 0) return {};
    return zumiproc::MeanColour(patch);
}

// Whether `c` is plainly the one colour channel `channel` (0 red, 1 green, 2 blue).
bool DirectCallPlainly(const QColor& c, int channel) {
    if (!c.isValid()) return false;
    const int v[3] = {c.red(), c.green(), c.blue()};
    return v[channel] > 160 && v[(channel + 1) % 3] < 90 && v[(channel + 2) % 3] < 90;
}

// Two zumi alone in a meeting's conference room (alice started it, bob followed its link, the
// bridge used as "-use_media_server on" has it) go on in a direct call and the bridge stops
// getting their media: the conference's switch calls (the nick rule decides who, and a peer
// taken for an older client is called in any case); switched off, it places no call, and the
// meeting chat's own call between the two carries them. Once a third participant is in the
// room no further call is placed, a call placed through the room ends, both stay in the room
// and broadcast to the bridge again. Before that, the conference's transcriber comes into the
// room while the two are in their direct call: it hears the room through the bridge only, so
// both send their media there again (sound too) until it leaves; so do the conference's
// recorder, which alice asks for, and alice's own recording (hers only). The three meet: each zumi shows the other two in their
// colours (alice blue, bob red, carol green) and hears them, and the speaker's window is
// outlined at the others, carol's, then alice's, then bob's; no one hears their own voice.
// carol leaves: her windows close at both, and the two go on seeing and hearing each other,
// by a new direct call, or with it switched off on the bridge. There, bob's second camera, which
// his settings offer to moderators, is switched on and off by alice from her windows of him.
class ZumiConferenceDirectCall : public ::testing::TestWithParam<bool> {};

// bob's second camera and its walk, at the end of this file.
void OfferBobsExtraCamera(zumiproc::Home& bobHome);
struct ExtraCameraWalk {
    std::string aliceDisplay;
    zumiproc::Child* alice;
    std::function<std::string()> aliceLog, bobLog;
    confrig::ConferenceRig* rig;
    std::string room;
};
void WalkBobsExtraCamera(const ExtraCameraWalk& walk);

TEST_P(ZumiConferenceDirectCall, CallsOnlyWhileTheTwoAreAlone) {
    const bool disabled = GetParam();
    confrig::ConferenceRig rig({.accounts = {"alice", "bob", "carol"},
                                .standInArgs = {},
                                .prosodyModules = {"private", "test_rosters", "test_recording"},
                                .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                               "bob = { alice = \"both\" } }"}});
    zumiproc::XmppSignInService service(rig.prosody());
    // The transcriber's and the recorder's accounts lie there: they are no participants.
    service.NameHiddenDomain("hidden.localhost");
    const std::string domain = rig.prosody().domain();
    zumiproc::Home bobHome, aliceHome;
    // The bridge as a user's meeting takes it ("on"): a meeting goes onto it, yet two alone
    // may leave it for their direct call ("always" would keep broadcasting to it whatever).
    std::vector<std::string> extra = {"-use_media_server", "on"};
    if (disabled) extra.push_back("-disable_p2p_jitsi");
    // Both send a test camera's picture, so the bridge sees whether their media reach it, and
    // each tells the other's window by its colour: alice blue, bob red.
    // Staying on the bridge, bob has a second camera, blue, offered to moderators only.
    for (const auto& [home, pattern] : {std::pair{&aliceHome, "blue"}, std::pair{&bobHome, disabled ? "red,blue" : "red"}})
        home->Write("config/zumi/registry.json",
                    std::string(R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": ")") +
                        pattern + R"("}}})");
    if (disabled) OfferBobsExtraCamera(bobHome);
    // Each shows its windows on an X server of its own (alice's desktop, bob's second server),
    // and has a sound server whose microphone is silent until the test speaks into it.
    zumiproc::SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer bobScreen;
    ASSERT_FALSE(bobScreen.display().empty());
    zumi_test::PulseRig aliceSound, bobSound;
    ASSERT_TRUE(conference_bridge_test::QuietMicrophone(aliceSound)) << aliceSound.Error();
    ASSERT_TRUE(conference_bridge_test::QuietMicrophone(bobSound)) << bobSound.Error();
    auto environment = [&](int slot, const zumi_test::PulseRig& sound, std::vector<std::string> more) {
        more.insert(more.end(), {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_VIDEO_WINDOWS=0,0"});
        if (disabled) more.push_back("ZUMI_TEST_MENUS=1");
        for (const std::string& v : conference_bridge_test::SoundEnvironment(sound)) more.push_back(v);
        return desktop.Environment(service, slot, more);
    };
    // Each with the resource a user's program makes for itself: the test build's fixed one
    // describes an older client, which both would then call at once.
    auto arguments = [&](const std::string& user) {
        std::vector<std::string> args = service.Arguments(user, user + "pw");
        std::erase(args, std::string("-fixed_resource"));
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    std::vector<std::string> aliceArgs = arguments("alice");
    // alice, the room's owner, asks for the conference's recording and makes one of her own
    // when the files these name appear.
    const std::string aliceCloud = aliceHome.dir + "/cloud", aliceLocal = aliceHome.dir + "/meeting";
    zumiproc::Child alice(aliceHome, aliceArgs,
                          environment(48, aliceSound,
                                      {"ZUMI_TEST_ACTION=start_meeting@WelcomeDisplayInfoState",
                                       "ZUMI_TEST_CLOUD_RECORDING=" + aliceCloud, "ZUMI_TEST_LOCAL_RECORDING=" + aliceLocal}));
    const std::function<std::string()> aliceLog = [&] { return zumiproc::ReadLog(aliceHome.Log()); };
    const std::function<std::string()> bobLog = [&] { return zumiproc::ReadLog(bobHome.Log()); };

    // alice starts a meeting alone; bob joins it by its room's link, with no call between them.
    Json::Value request;
    ASSERT_TRUE(rig.WaitForStandIn(
        [](const Json::Value& e) {
            return e["kind"] == "conference-request" && e["sender"].asString().rfind("alice@", 0) == 0;
        },
        240s, &request))
        << zumiproc::LastLinesOf(aliceLog(), 80) << rig.Logs();
    const std::string xml = request["xml"].asString();
    const size_t at = xml.find("room=");
    ASSERT_NE(at, std::string::npos);
    const std::string room = xml.substr(at + 6, xml.find(xml[at + 5], at + 6) - at - 6);
    std::vector<std::string> bobArgs = arguments("bob");
    zumiproc::Child bob(bobHome, bobArgs,
                        environment(47, bobSound,
                                    {"DISPLAY=" + bobScreen.display(), "ZUMI_TEST_ACTION=join_meeting@WelcomeDisplayInfoState",
                                     "ZUMI_TEST_MEETING=https://meet." + domain + "/" + room.substr(0, room.find('@'))}));

    // Both are in the room: two occupant presences besides the focus.
    std::map<std::string, std::string> nicks;  // account -> nick
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) {
            if (e["kind"] != "presence") return false;
            const std::string sender = e["sender"].asString(), xml = e["xml"].asString();
            const size_t slash = sender.find('/');
            if (slash == std::string::npos || sender.substr(0, slash) != room) return false;
            for (const std::string account : {"alice", "bob"})
                if (xml.find(account + "@" + domain) != std::string::npos) nicks[account] = sender.substr(slash + 1);
            return nicks.size() == 2;
        },
        240s))
        << zumiproc::LastLinesOf(bobLog(), 80) << rig.Logs();
    const std::string marker = "[Jitsi Meet] direct call to ";
    auto placed = [&] { return Count(aliceLog(), marker) + Count(bobLog(), marker); };
    // The bridge's packet counts of the SSRCs alice and bob announced to the focus; of one
    // medium's only when `medium` is given (each description's sources, up to the next one).
    auto theirSsrcs = [&](const std::string& medium = {}) {
        std::set<std::string> out;
        const std::regex ssrc("\\bssrc=['\"](\\d+)['\"]");
        const std::regex description("\\bmedia=['\"](\\w+)['\"]");
        for (const auto& e : rig.StandInEvents()) {
            if (e["kind"] != "jingle") continue;
            const std::string sender = e["sender"].asString();
            if (sender != room + "/" + nicks["alice"] && sender != room + "/" + nicks["bob"]) continue;
            const std::string xml = e["xml"].asString();
            std::vector<std::pair<size_t, std::string>> media;  // where each description starts, its medium
            for (auto it = std::sregex_iterator(xml.begin(), xml.end(), description); it != std::sregex_iterator(); ++it)
                media.emplace_back(size_t(it->position(0)), (*it)[1].str());
            for (auto it = std::sregex_iterator(xml.begin(), xml.end(), ssrc); it != std::sregex_iterator(); ++it) {
                std::string of;
                for (const auto& [at, name] : media)
                    if (at < size_t(it->position(0))) of = name;
                if (medium.empty() || of == medium) out.insert((*it)[1]);
            }
        }
        return out;
    };
    auto theirPackets = [&](const std::string& medium = {}) {
        const std::set<std::string> theirs = theirSsrcs(medium);
        const std::vector<Json::Value> events = rig.StandInEvents();
        int64_t n = 0;
        for (auto e = events.rbegin(); e != events.rend(); ++e) {
            if ((*e)["kind"] != "rtp") continue;
            for (const std::string& ssrc : (*e)["counts"].getMemberNames())
                if (theirs.count(ssrc)) n += (*e)["counts"][ssrc].asInt64();
            break;
        }
        return n;
    };
    auto rtpTicks = [&](size_t from) {
        const std::vector<Json::Value> events = rig.StandInEvents();
        size_t n = 0;
        for (size_t i = from; i < events.size(); ++i) n += events[i]["kind"] == "rtp";
        return n;
    };
    auto lastBroadcast = [](const std::string& text) {
        const size_t last = text.rfind("ZumiMediaManager::StartWebrtcMediaBroadcast ");
        return last == std::string::npos || last + 44 >= text.size() ? -1 : text[last + 44] - '0';
    };
    // What the last word on the local audio to the bridge said: "on", "off" or "" (none yet).
    auto lastAudio = [](const std::string& text) {
        const std::string said = "[Jitsi Meet] local audio to the bridge ";
        const size_t last = text.rfind(said);
        if (last == std::string::npos) return std::string();
        return std::string(text.compare(last + said.size(), 2, "on") == 0 ? "on" : "off");
    };
    const std::vector<std::string> callWords = {"StartWebrtcMediaBroadcast", "local audio", "direct call", "Zumi Mesh", "Jingle",
                                                "ZumiMeshUser", "Joined meeting", "Call establishment"};
    auto calls = [&] {
        return "alice:\n" + conference_bridge_test::LinesWith(aliceLog(), callWords) + "bob:\n" +
               conference_bridge_test::LinesWith(bobLog(), callWords);
    };
    if (!disabled) {
        // Only the smaller nick's side calls.
        EXPECT_TRUE(callrig::WaitUntil([&] { return placed() > 0; }, 120s)) << calls();
        const bool aliceCalls = nicks["alice"] < nicks["bob"];
        EXPECT_EQ(Count((aliceCalls ? bobLog : aliceLog)(), marker), 0u) << nicks["alice"] << " " << nicks["bob"];
    } else {
        // Both saw each other's presence and decided.
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                return aliceLog().find("[Jitsi Meet] participant") != std::string::npos &&
                       bobLog().find("[Jitsi Meet] participant") != std::string::npos;
            },
            120s));
    }
    if (!disabled) {
        // Alone in the room, the two go on in a direct call: one comes up, neither sends its
        // pictures to the bridge, whose counts of their video SSRCs stand still over five
        // records (after two that let packets on the way in). Their sound goes to the bridge
        // as silence meanwhile: the voice is the direct call's.
        for (auto* log : {&aliceLog, &bobLog}) {
            ASSERT_TRUE(callrig::WaitUntil([&] { return lastBroadcast((*log)()) == 0; }, 60s)) << calls();
            EXPECT_TRUE(callrig::WaitUntil([&] { return lastAudio((*log)()) == "off"; }, 30s)) << calls();
        }
        // On a busy machine packets already on their way can trickle in for a while: the counts
        // must come to stand still over five records (a sender that goes on never lets them).
        const size_t stopped = rig.StandInEvents().size();
        ASSERT_TRUE(callrig::WaitUntil([&] { return rtpTicks(stopped) >= 2; }, 30s));
        int64_t still = theirPackets("video");
        bool stood = false;
        for (int round = 0; round < 6 && !stood; ++round) {
            const size_t settled = rig.StandInEvents().size();
            ASSERT_TRUE(callrig::WaitUntil([&] { return rtpTicks(settled) >= 5; }, 60s));
            const int64_t now = theirPackets("video");
            stood = now == still;
            still = now;
        }
        EXPECT_TRUE(stood) << "the bridge still gets their pictures\n" << calls() << [&] {
            // Each of their SSRCs' count at the last record.
            std::string out;
            const std::vector<Json::Value> events = rig.StandInEvents();
            for (auto e = events.rbegin(); e != events.rend(); ++e) {
                if ((*e)["kind"] != "rtp") continue;
                for (const std::string& ssrc : theirSsrcs()) out += ssrc + " " + (*e)["counts"][ssrc].toStyledString();
                break;
            }
            return out;
        }();
        // The transcriber joins the room while their direct call goes on: their pictures and
        // sound go to the bridge again, the call staying, and its leave takes them off again.
        const int64_t beforeTranscriber = theirPackets("video");
        const size_t aliceAtTranscriber = aliceLog().size(), bobAtTranscriber = bobLog().size();
        rig.AddBot({.user = "transcriber", .room = room, .extraArgs = {"--domain", "hidden.localhost", "--transcriber"}});
        for (auto* log : {&aliceLog, &bobLog}) {
            ASSERT_TRUE(callrig::WaitUntil([&] { return lastBroadcast((*log)()) == 1; }, 60s)) << calls();
            EXPECT_TRUE(callrig::WaitUntil([&] { return lastAudio((*log)()) == "on"; }, 30s)) << calls();
        }
        EXPECT_TRUE(callrig::WaitUntil([&] { return theirPackets("video") > beforeTranscriber + 100; }, 60s))
            << beforeTranscriber << " " << theirPackets("video") << "\n" << calls();
        rig.StopBot("transcriber");
        for (auto* log : {&aliceLog, &bobLog}) {
            EXPECT_TRUE(callrig::WaitUntil([&] { return lastBroadcast((*log)()) == 0; }, 120s)) << calls();
            EXPECT_TRUE(callrig::WaitUntil([&] { return lastAudio((*log)()) == "off"; }, 30s)) << calls();
        }
        EXPECT_EQ(aliceLog().find("hung up: a third participant joined", aliceAtTranscriber), std::string::npos) << calls();
        EXPECT_EQ(bobLog().find("hung up: a third participant joined", bobAtTranscriber), std::string::npos) << calls();
        // The conference's recorder, which alice asks for, also takes the room from the bridge
        // only: while it is in the room both send there again, and its leave ends it.
        const int64_t beforeRecorder = theirPackets("video");
        const size_t aliceAtRecorder = aliceLog().size(), bobAtRecorder = bobLog().size();
        const auto recorderPresence = [&](const std::string& type) {
            return [&, type](const Json::Value& e) {
                return e["kind"] == "presence" && e["sender"] == room + "/recorder" && e["type"] == type;
            };
        };
        std::ofstream(aliceCloud + ".start") << "start";
        ASSERT_TRUE(rig.WaitForStandIn(recorderPresence("available"), 60s))
            << zumiproc::LastLinesOf(aliceLog(), 40) << rig.prosody().Log();
        for (auto* log : {&aliceLog, &bobLog}) {
            ASSERT_TRUE(callrig::WaitUntil([&] { return lastBroadcast((*log)()) == 1; }, 60s)) << calls();
            EXPECT_TRUE(callrig::WaitUntil([&] { return lastAudio((*log)()) == "on"; }, 30s)) << calls();
        }
        EXPECT_TRUE(callrig::WaitUntil([&] { return theirPackets("video") > beforeRecorder + 100; }, 60s))
            << beforeRecorder << " " << theirPackets("video") << "\n" << calls();
        std::ofstream(aliceCloud + ".stop") << "stop";
        EXPECT_TRUE(rig.WaitForStandIn(recorderPresence("unavailable"), 60s)) << rig.prosody().Log();
        for (auto* log : {&aliceLog, &bobLog}) {
            EXPECT_TRUE(callrig::WaitUntil([&] { return lastBroadcast((*log)()) == 0; }, 120s)) << calls();
            EXPECT_TRUE(callrig::WaitUntil([&] { return lastAudio((*log)()) == "off"; }, 30s)) << calls();
        }
        EXPECT_EQ(aliceLog().find("hung up: a third participant joined", aliceAtRecorder), std::string::npos) << calls();
        EXPECT_EQ(bobLog().find("hung up: a third participant joined", bobAtRecorder), std::string::npos) << calls();
        // alice's own recording keeps her media on the bridge while it runs; bob's stay off.
        const size_t bobAtLocal = bobLog().size();
        std::ofstream(aliceLocal + ".start") << "start";
        ASSERT_TRUE(callrig::WaitUntil([&] { return lastBroadcast(aliceLog()) == 1; }, 60s)) << calls();
        EXPECT_TRUE(callrig::WaitUntil([&] { return lastAudio(aliceLog()) == "on"; }, 30s)) << calls();
        std::ofstream(aliceLocal + ".stop") << "stop";
        EXPECT_TRUE(zumiproc::WaitForText(aliceHome.Log(), "Test action: recording stopped", 60s));
        EXPECT_TRUE(callrig::WaitUntil([&] { return lastBroadcast(aliceLog()) == 0; }, 120s)) << calls();
        EXPECT_TRUE(callrig::WaitUntil([&] { return lastAudio(aliceLog()) == "off"; }, 30s)) << calls();
        EXPECT_EQ(bobLog().find("ZumiMediaManager::StartWebrtcMediaBroadcast 1", bobAtLocal), std::string::npos)
            << calls();
    } else {
        // No call: both send to the bridge.
        EXPECT_TRUE(callrig::WaitUntil([&] { return theirPackets() > 100; }, 120s)) << calls();
        for (auto* log : {&aliceLog, &bobLog}) {
            EXPECT_EQ(lastBroadcast((*log)()), 1) << calls();
            EXPECT_EQ(lastAudio((*log)()), "on") << calls();
        }
    }
    const int64_t beforeThird = theirPackets("video");
    const size_t beforeCarol = rig.StandInEvents().size();
    const size_t aliceBefore = aliceLog().size(), bobBefore = bobLog().size();
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 600, .silent = true, .room = room});
    // Once carol's presence is in a client's room, the three go on together in that room: no
    // further direct call, neither zumi starts or joins another meeting, and a direct call
    // placed through the room ends.
    const std::pair<std::function<std::string()>, size_t> sides[] = {{aliceLog, aliceBefore}, {bobLog, bobBefore}};
    for (const auto& [log, before] : sides) {
        std::smatch joined;
        std::string text;
        ASSERT_TRUE(callrig::WaitUntil(
            [&, &before = before, &log = log] {
                text = log().substr(before);
                return std::regex_search(text, joined, std::regex("\\[Jitsi Meet\\] participant \\S*carol"));
            },
            120s))
            << zumiproc::LastLinesOf(text, 60);
        const size_t from = size_t(joined.position(0));
        EXPECT_EQ(text.find(marker, from), std::string::npos) << text.substr(from);
        if (!disabled && log().substr(0, before + from).find("runs between the room addresses") != std::string::npos) {
            // A direct call runs through the room: it ends now.
            EXPECT_TRUE(callrig::WaitUntil(
                [&, &before = before, &log = log] {
                    return log().substr(before).find("[Jitsi Meet] direct call with ", from) != std::string::npos;
                },
                120s))
                << zumiproc::LastLinesOf(log(), 80);
        }
    }
    // The media go to the bridge: each zumi broadcasts into the conference of three (what the
    // bots decode is the media test's to show).
    for (const auto& [log, before] : sides) {
        EXPECT_TRUE(callrig::WaitUntil(
            [&, &log = log] {
                const std::string text = log();
                const size_t last = text.rfind("ZumiMediaManager::StartWebrtcMediaBroadcast ");
                return last != std::string::npos &&
                       text.compare(last, 46, "ZumiMediaManager::StartWebrtcMediaBroadcast 1 ") == 0;
            },
            60s))
            << zumiproc::LastLinesOf(log(), 80);
        EXPECT_EQ(log().find("ZumiMediaManager::StartWebrtcMediaBroadcast 0 ", before), std::string::npos)
            << zumiproc::LastLinesOf(log(), 80);
        EXPECT_TRUE(callrig::WaitUntil([&, &log = log] { return lastAudio(log()) == "on"; }, 30s)) << calls();
    }
    // Their pictures reach the bridge again.
    EXPECT_TRUE(callrig::WaitUntil([&] { return theirPackets("video") > beforeThird + 100; }, 60s))
        << beforeThird << " " << theirPackets("video") << " of " << theirSsrcs("video").size() << " SSRCs\n" << calls();
    // Neither zumi left the conference room, nor started or joined another meeting.
    const std::vector<Json::Value> events = rig.StandInEvents();
    for (size_t i = beforeCarol; i < events.size(); ++i) {
        if (events[i]["kind"] != "presence" || events[i]["type"] != "unavailable") continue;
        for (const std::string account : {"alice", "bob"}) {
            EXPECT_NE(events[i]["sender"].asString(), room + "/" + nicks[account]) << account << " left the room";
        }
    }
    for (const auto& [log, before] : sides) {
        const std::string text = log().substr(before);
        EXPECT_EQ(text.find("[ZumiMeeting] Joined meeting"), std::string::npos) << zumiproc::LastLinesOf(text, 120);
        EXPECT_EQ(text.find("[ZumiMeeting] leave meeting"), std::string::npos) << zumiproc::LastLinesOf(text, 120);
    }
    if (disabled) {
        EXPECT_EQ(placed(), 0u);
    }

    // ---- The three meet: each zumi shows and hears the other two ----
    struct Side {
        const char* name;
        std::string display;
        zumiproc::Child* zumi;
        std::function<std::string()> log;
        zumi_test::PulseRig* sound;
    };
    const Side aliceSide{"alice", desktop.x.display(), &alice, aliceLog, &aliceSound};
    const Side bobSide{"bob", bobScreen.display(), &bob, bobLog, &bobSound};
    struct Picture {
        const Side* at;
        const char* window;
        int channel;  // 0 red, 1 green, 2 blue
    };
    auto pictures = [&](const std::vector<Picture>& rows, const std::string& shot) {
        for (const Picture& p : rows) {
            SCOPED_TRACE(std::string(p.at->name) + " sees" + p.window);
            QColor seen;
            EXPECT_TRUE(callrig::WaitUntil(
                [&] {
                    seen = DirectCallPictureColour(p.at->display, *p.at->zumi, p.at->log(), p.window);
                    return DirectCallPlainly(seen, p.channel);
                },
                120s))
                << seen.name().toStdString() << "\n"
                << zumiproc::NewestLineWith(p.at->log(), "Video windows:") << "\n"
                << conference_bridge_test::LinesWith(p.at->log(), {"video track", "ZumiVideoWindowService", "source-add",
                                                                   "source-remove", "Lost video feed"});
        }
        for (const Side* side : {&aliceSide, &bobSide})
            zumiproc::KeepScreenshot(side->display, std::string("direct-call-") + (disabled ? "disabled-" : "enabled-") +
                                                        shot + "-" + side->name + ".png");
    };
    pictures({{&aliceSide, " remote bob feed 0", 0},
              {&aliceSide, " remote carol feed 0", 1},
              {&bobSide, " remote alice feed 0", 2},
              {&bobSide, " remote carol feed 0", 1}},
             "three");
    zumi_test::PulseRig::Recorder aliceHears(aliceSound, "speaker.monitor"), bobHears(bobSound, "speaker.monitor");
    ASSERT_TRUE(aliceHears.Ok() && bobHears.Ok());
    auto hears = [&](zumi_test::PulseRig::Recorder& speaker, double hz) {
        double level = -120;
        const bool heard = zumi_test::PulseEventually(
            [&] {
                level = zumi_test::RecentToneDbfs(speaker, hz);
                return level > -50;
            },
            60s);
        std::cout << hz << " Hz at " << level << " dBFS\n";
        return heard;
    };
    // A speaker's own voice is not played back to it: its tone stays near silence at its own
    // speaker. Looked at until it holds (a window can hold the click of a playout gap, which
    // spreads over every frequency); a voice played back never lets it hold.
    auto notOwn = [&](zumi_test::PulseRig::Recorder& speaker, double own) {
        double level = 0;
        const bool quiet = zumi_test::PulseEventually(
            [&] {
                level = zumi_test::RecentToneDbfs(speaker, own);
                return level < -60;
            },
            30s);
        if (!quiet) std::cout << "own " << own << " Hz at " << level << " dBFS\n";
        return quiet;
    };
    // carol speaks: both outline her window and hear her.
    ASSERT_TRUE(rig.BotCommand("carol", "tone on"));
    for (const Side* side : {&aliceSide, &bobSide}) {
        SCOPED_TRACE(side->name);
        EXPECT_TRUE(callrig::WaitUntil([&] { return conference_bridge_test::Outlined(side->log(), "carol"); }, 60s))
            << conference_bridge_test::LinesWith(side->log(), {" outlined ", "window status of"});
    }
    EXPECT_TRUE(hears(aliceHears, 600));
    EXPECT_TRUE(hears(bobHears, 600));
    ASSERT_TRUE(rig.BotCommand("carol", "tone off"));
    // alice speaks, then bob: the other outlines the speaker's window and hears the voice,
    // the speaker does not hear it back.
    struct Turn {
        const Side* speaker;
        const Side* listener;
        zumi_test::PulseRig::Recorder* own;
        zumi_test::PulseRig::Recorder* other;
        int hz;
    };
    auto speak = [&](const Turn& t) {
        SCOPED_TRACE(std::string(t.speaker->name) + " speaks");
        const int voice = t.speaker->sound->Load("module-sine", "sink=voice frequency=" + std::to_string(t.hz));
        EXPECT_GE(voice, 0) << t.speaker->sound->Error();
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                const std::string log = t.listener->log();
                return conference_bridge_test::Outlined(log, t.speaker->name) &&
                       !conference_bridge_test::Outlined(log, "carol");
            },
            60s))
            << conference_bridge_test::LinesWith(t.listener->log(), {" outlined ", "window status of"});
        EXPECT_TRUE(hears(*t.other, t.hz));
        EXPECT_TRUE(notOwn(*t.own, t.hz));
        return voice;
    };
    EXPECT_TRUE(aliceSound.Unload(speak({&aliceSide, &bobSide, &aliceHears, &bobHears, 440})));
    const int bobVoice = speak({&bobSide, &aliceSide, &bobHears, &aliceHears, 880});

    // ---- carol leaves: her windows close at both, who go on seeing and hearing each other ----
    const size_t placedBeforeLeave = placed();
    const size_t aliceAtLeave = aliceLog().size(), bobAtLeave = bobLog().size();
    rig.StopBot("carol");
    for (const Side* side : {&aliceSide, &bobSide}) {
        SCOPED_TRACE(side->name);
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                return std::regex_search(side->log(),
                                         std::regex("ZumiVideoWindowService: closing the [0-9]+ window\\(s\\) of " +
                                                    conference_bridge_test::UidPattern("carol")));
            },
            120s))
            << conference_bridge_test::LinesWith(side->log(), {"ZumiVideoWindowService", "leave", "left"});
    }
    if (!disabled) {
        // The two left alone go on in a direct call again.
        EXPECT_TRUE(callrig::WaitUntil([&] { return placed() > placedBeforeLeave; }, 120s)) << calls();
    } else {
        // Still on the bridge: no call, their media keep reaching it.
        const int64_t atLeave = theirPackets("video");
        EXPECT_TRUE(callrig::WaitUntil([&] { return theirPackets("video") > atLeave + 100; }, 60s)) << calls();
        EXPECT_EQ(placed(), 0u);
        for (const auto& [log, at] : {std::pair{&aliceLog, aliceAtLeave}, std::pair{&bobLog, bobAtLeave}})
            EXPECT_EQ((*log)().find("ZumiMediaManager::StartWebrtcMediaBroadcast 0 ", at), std::string::npos) << calls();
    }
    // Heard and seen after the leave: bob's voice still reaches alice (heard anew, from a
    // recorder started now), then alice's reaches bob.
    {
        zumi_test::PulseRig::Recorder aliceHearsNow(aliceSound, "speaker.monitor");
        ASSERT_TRUE(aliceHearsNow.Ok());
        EXPECT_TRUE(hears(aliceHearsNow, 880)) << calls();
    }
    EXPECT_TRUE(bobSound.Unload(bobVoice));
    {
        zumi_test::PulseRig::Recorder bobHearsNow(bobSound, "speaker.monitor");
        ASSERT_TRUE(bobHearsNow.Ok());
        const int voice = aliceSound.Load("module-sine", "sink=voice frequency=440");
        EXPECT_GE(voice, 0) << aliceSound.Error();
        EXPECT_TRUE(hears(bobHearsNow, 440)) << calls();
        EXPECT_TRUE(aliceSound.Unload(voice));
    }
    pictures({{&aliceSide, " remote bob feed 0", 0}, {&bobSide, " remote alice feed 0", 2}}, "two");
    if (disabled) WalkBobsExtraCamera({aliceSide.display, &alice, aliceLog, bobLog, &rig, room});

    callrig::Quit(alice);
    callrig::Quit(bob);
}

INSTANTIATE_TEST_SUITE_P(Setting, ZumiConferenceDirectCall, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Disabled" : "Enabled"; });

}  // namespace conference_direct_call_test

namespace conference_direct_call_test {

using namespace std::chrono_literals;

// bob's settings name his blue pattern camera as his extra camera 1, switched off, which
// moderators may switch.
void OfferBobsExtraCamera(zumiproc::Home& bobHome) {
    bobHome.Write("data/Zumi/config.json",
                  R"j({"globalVideoSettings": {"1": {"DevicePath": "test-pattern:blue", "DeviceName": "Test Pattern (blue)",)j"
                  R"j( "Label": "Blue Cam", "Enable": false, "RemotePermission": "ModeratorsOnly"}}})j");
}

// alice, who started the meeting and moderates it, sees the extra camera bob offers her: his
// window's cameras button lists it; she turns it on from its menu, bob's zumi switches it on
// and sends it, and alice's window of it opens; its settings menu's "Remove Camera" switches it
// off at bob's and the window closes.
void WalkBobsExtraCamera(const ExtraCameraWalk& walk) {
    SCOPED_TRACE("bob's extra camera");
    const std::string& display = walk.aliceDisplay;
    const auto windows = [&] { return zumiproc::NewestLineWith(walk.aliceLog(), "Video windows:"); };
    const auto menus = [&] { return zumiproc::NewestLineWith(walk.aliceLog(), "Menus:"); };
    const auto bobsWindow = [&] { return zumiproc::CallWindowEntry(windows(), " remote bob feed 0"); };
    const std::vector<std::string> words = {"ZumiRemoteVideoControlService", "UpdateRemoteCameraUI", "Remote video window",
                                            "feed 1", "bridge channel", "camera(s)", "media message", "source-add", "broadcast track", "AddTrack", "RemoveTrack", "source-remove"};
    const auto trail = [&] {
        // The media messages the bridge got, each with its sender and receiver.
        std::string bridge;
        for (const auto& e : walk.rig->StandInEvents())
            if (e["kind"] == "bridge-in" && e["message"]["msgPayload"]["type"] == "zumi_protobuf")
                bridge += e["sender"].asString() + " -> " + e["message"]["to"].asString() + "\n";
            else if (e["kind"] == "jingle")
                bridge += e["sender"].asString() + " jingle " + e["xml"].asString().substr(0, 300) + "\n";

        return "alice:\n" + conference_bridge_test::LinesWith(walk.aliceLog(), words) + "bob:\n" +
               conference_bridge_test::LinesWith(walk.bobLog(), words) + "bridge:\n" + bridge;
    };
    ASSERT_TRUE(callrig::WaitUntil([&] { return bobsWindow().find(" remote cameras at ") != std::string::npos; }, 120s))
        << bobsWindow() << "\n" << trail();
    // A press on the control after `marker` in a window's entry opens a menu holding `entry`.
    const auto openMenu = [&](const std::function<std::string()>& window, const std::string& marker,
                              const std::string& entry) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            int x = 0, y = 0;
            if (!zumiproc::PointAfter(window(), marker, x, y)) return false;
            zumiproc::RaiseWindowsOf(display, walk.alice->Pid(), x - 1, y - 1, 2, 2);
            if (!zumiproc::MovePointerTo(display, x, y) || !zumiproc::ClickPointer(display)) return false;
            if (callrig::WaitUntil([&] { return menus().find("\"" + entry + "\" at ") != std::string::npos; }, 10s))
                return true;
            zumiproc::StrikeKey(display, "Escape");
        }
        return false;
    };
    ASSERT_TRUE(openMenu(bobsWindow, " remote cameras at ", "Blue Cam")) << bobsWindow() << "\n" << menus() << "\n" << trail();
    zumiproc::KeepScreenshot(display, "extra-camera-menu-alice.png");
    ASSERT_TRUE(zumiproc::ClickMenuEntry(display, menus, "Blue Cam")) << menus();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            return std::regex_search(walk.bobLog(),
                                     std::regex("OnRemoteCameraSelect: feed 1 on by " + conference_bridge_test::UidPattern("alice")));
        },
        60s))
        << trail();
    // bob's zumi sends the camera to the bridge, and alice's window of it opens with its
    // picture: the blue camera's.
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return walk.bobLog().find("[Jitsi Meet] video track 1_") != std::string::npos; }, 60s))
        << trail();
    const auto extraWindow = [&] { return zumiproc::CallWindowEntry(windows(), " remote bob feed 1"); };
    EXPECT_TRUE(callrig::WaitUntil([&] { return !extraWindow().empty(); }, 60s)) << windows() << "\n" << trail();
    QColor seen;
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            seen = DirectCallPictureColour(display, *walk.alice, walk.aliceLog(), " remote bob feed 1");
            return DirectCallPlainly(seen, 2);
        },
        90s))
        << seen.name().toStdString() << "\n" << extraWindow() << "\n" << trail();
    zumiproc::KeepScreenshot(display, "extra-camera-on-alice.png");
    // Once bob's offer names the new track's sources (the first offer after the track went out
    // has none yet; the next one does), so that the removal below starts a cycle of its own.
    std::smatch added;
    const std::string bobBefore = walk.bobLog();
    ASSERT_TRUE(std::regex_search(bobBefore, added, std::regex("WebrtcConnection::AddTrack video (1_[A-Za-z0-9]+)")))
        << trail();
    const std::string extraTrack = added[1].str();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return walk.bobLog().find("msid:" + extraTrack + " ") != std::string::npos; }, 60s))
        << trail();

    // That window's settings menu removes the camera: bob's zumi switches it off and alice's
    // window of it closes.
    ASSERT_TRUE(callrig::WaitUntil([&] { return extraWindow().find(" settings at ") != std::string::npos; }, 30s))
        << extraWindow() << "\n" << trail();
    ASSERT_TRUE(openMenu(extraWindow, " settings at ", "Remove Camera")) << extraWindow() << "\n" << menus();
    zumiproc::KeepScreenshot(display, "extra-camera-remove-menu-alice.png");
    ASSERT_TRUE(zumiproc::ClickMenuEntry(display, menus, "Remove Camera")) << menus();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            return std::regex_search(walk.bobLog(),
                                     std::regex("OnRemoteCameraSelect: feed 1 off by " + conference_bridge_test::UidPattern("alice")));
        },
        60s))
        << trail();
    // The camera's sources leave the conference and alice's side drops its track.
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            return walk.aliceLog().find("[Jitsi Meet] video track " + extraTrack + " ") != std::string::npos &&
                   std::regex_search(walk.aliceLog(), std::regex("video track " + extraTrack + " [^\n]* feed 1 type 2 removed"));
        },
        60s))
        << trail();
    // Her window of it closes, and stays closed while bob's zumi goes on negotiating: carol
    // joins and leaves, and each time the focus tells bob of her sources and he describes his
    // side again (each description is compared with the last one, and what changed goes to the
    // focus). None of those may announce the removed camera's sources once more.
    ASSERT_TRUE(callrig::WaitUntil([&] { return extraWindow().empty(); }, 60s)) << windows() << "\n" << trail();
    std::set<std::string> extraSsrcs;
    {
        const std::string log = walk.bobLog();
        const std::regex line("a=ssrc:([0-9]+) msid:(\\S+ )?" + extraTrack + "\\b");
        for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
            extraSsrcs.insert((*it)[1].str());
    }
    ASSERT_FALSE(extraSsrcs.empty()) << trail();
    const size_t eventsBefore = walk.rig->StandInEvents().size();
    const auto bobsOffers = [&] { return Count(walk.bobLog(), "[Jitsi Meet] generated unified sdp "); };
    const size_t offersBefore = bobsOffers();
    bool cameBack = false;
    const auto stillClosed = [&](const std::function<bool()>& until) {
        return callrig::WaitUntil(
            [&] {
                if (!extraWindow().empty()) cameBack = true;
                return cameBack || until();
            },
            60s);
    };
    const auto carolsWindow = [&] { return zumiproc::CallWindowEntry(windows(), " remote carol feed 0"); };
    walk.rig->AddBot({.user = "carol", .colour = "00ff00", .tone = 600, .silent = true, .room = walk.room});
    EXPECT_TRUE(stillClosed([&] { return !carolsWindow().empty() && bobsOffers() > offersBefore; }))
        << windows() << "\n" << trail();
    const size_t offersWithCarol = bobsOffers();
    walk.rig->StopBot("carol");
    EXPECT_TRUE(stillClosed([&] { return carolsWindow().empty() && bobsOffers() > offersWithCarol; }))
        << windows() << "\n" << trail();
    EXPECT_FALSE(cameBack) << "alice's window of bob's removed camera came back: " << windows() << "\n" << trail();
    // What bob told the focus since: no source-add naming the removed camera's sources.
    const std::vector<Json::Value> events = walk.rig->StandInEvents();
    for (size_t i = eventsBefore; i < events.size(); ++i) {
        const Json::Value& e = events[i];
        if (e["kind"] != "jingle") continue;
        const std::string xml = e["xml"].asString();
        if (xml.find("source-add") == std::string::npos) continue;
        for (const std::string& ssrc : extraSsrcs)
            EXPECT_FALSE(std::regex_search(xml, std::regex("\\bssrc=['\"]" + ssrc + "['\"]")))
                << "source " << ssrc << " announced again: " << xml;
    }
    EXPECT_GT(bobsOffers(), offersBefore + 1) << trail();
    zumiproc::KeepScreenshot(display, "extra-camera-removed-alice.png");
    EXPECT_FALSE(bobsWindow().empty()) << "his main camera stays" << windows();
}

}  // namespace conference_direct_call_test
