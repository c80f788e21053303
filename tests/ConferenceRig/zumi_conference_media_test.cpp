// A real zumi in a conference of the rig's bridge: two zumi in a call on the bridge ("-use_media_server
// always") with two bots. alice's zumi has a sound server of its own (a 440 Hz microphone and a
// speaker the test records). The focus's session is answered once with session-accept and
// afterwards only with source changes; the bots' video tracks reach alice's participants and
// their tones her speaker; her own voice reaches the bridge under the SSRC she announced, and
// her (test-pattern) camera under its own, where a bot decodes her blue picture; a
// session-initiate from anyone but the focus gets no answer and makes no endpoint. bob runs the
// program users run: he reaches the bridge on the namespace's own address and his voice arrives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/ProcessHarness.h"
#include "process/RelayServer.h"
#include "process/XmppSignInService.h"
#include "support/PulseRig.h"
#include "xmpp-rig/XmlText.h"

namespace conference_media_test {

using namespace std::chrono_literals;

std::string Attribute(const std::string& xml, const std::string& name) {
    const size_t at = xml.find(" " + name + "=");
    if (at == std::string::npos) return {};
    const char quote = xml[at + name.size() + 2];
    const size_t start = at + name.size() + 3;
    return xml.substr(start, xml.find(quote, start) - start);
}

bool FromAccount(const Json::Value& e, const std::string& account) {
    return e["sender"].asString().rfind(account + "@", 0) == 0;
}

// The Jingle actions the stand-in received from one occupant, in order.
std::vector<std::string> JingleActionsFrom(const std::vector<Json::Value>& events, const std::string& occupant) {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e["kind"] == "jingle" && e["sender"].asString() == occupant) out.push_back(e["action"].asString());
    return out;
}

// The SSRCs of the sources of one media an element announces.
std::set<std::string> SsrcsOf(const std::string& xml, const std::string& media) {
    std::set<std::string> out;
    const auto jingle = xmpprig::ParseXml(xml);
    if (!jingle) return out;
    const gloox::Tag* j = jingle->name() == "jingle" ? jingle.get() : jingle->findChild("jingle");
    if (!j) return out;
    for (const gloox::Tag* content : j->findChildren("content")) {
        if (content->findAttribute("name") != media) continue;
        const gloox::Tag* d = content->findChild("description");
        if (!d) continue;
        for (const gloox::Tag* s : d->findChildren("source")) out.insert(s->findAttribute("ssrc"));
    }
    return out;
}
std::set<std::string> AudioSsrcs(const std::string& xml) { return SsrcsOf(xml, "audio"); }

// The log's lines that hold any of the words.
std::string LinesWith(const std::string& log, const std::vector<std::string>& words) {
    std::string out;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        for (const auto& w : words)
            if (line.find(w) != std::string::npos) {
                out += line.substr(0, 400) + "\n";
                break;
            }
        at = end + 1;
    }
    return out;
}

// How the log writes a participant's UID: "UID(<hex>):<account>/<resource>".
std::string UidPattern(const std::string& account, const std::string&) {
    return "UID\\([0-9a-f]+\\):" + account + "/\\S+";
}

// The bridge channel over the endpoint's data channel, or over the WebSocket the focus names;
// the third run, over the data channel, takes the focus's transport-replace and a flood of
// source-adds in place of the media checks (each run within its case's bound); the fourth is
// the first with the account's "forceTURNVideoBridge": the bridge is reached by the relay only.
enum class MediaRun { kDataChannel, kWebSocket, kReplaceAndFlood, kRelayed };
class ZumiConferenceMedia : public ::testing::TestWithParam<MediaRun> {};

TEST_P(ZumiConferenceMedia, ZumiSeesAndHearsTwoBotsAndItsPictureAndVoiceReachTheBridge) {
    const bool webSocket = GetParam() == MediaRun::kWebSocket;
    const bool flood = GetParam() == MediaRun::kReplaceAndFlood;
    const bool relayed = GetParam() == MediaRun::kRelayed;
    // The test's coturn, handed out by Prosody as the service's relay. With ICE on loopback
    // (the bridge's one interface here) the relay sits there too.
    std::unique_ptr<zumiproc::RelayServer> relay;
    std::vector<std::string> modules = {"private", "test_rosters"};
    std::vector<std::string> hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"};
    if (relayed) {
        relay = std::make_unique<zumiproc::RelayServer>(3478);
        ASSERT_TRUE(relay->Ready()) << relay->Output();
        modules.push_back("external_services");
        hostConfig.push_back(relay->ExternalServices());
    }
    confrig::ConferenceRig rig({.accounts = {"alice", "bob", "carol", "dave", "mallory"},
                                .standInArgs = {},
                                .prosodyModules = modules,
                                .hostConfig = hostConfig,
                                .webSocket = webSocket});
    zumi_test::PulseRig sound;
    ASSERT_TRUE(sound.StartWithSpeakerAndTone(440))
        << sound.Error();
    zumi_test::PulseRig::Recorder speaker(sound, "speaker.monitor");
    ASSERT_TRUE(speaker.Ok());

    zumiproc::XmppSignInService service(rig.prosody());
    // The service lets the client take the bridge's WebSocket (the client's default is the
    // data channel).
    if (webSocket)
        service.web.Route("GET", "/api/settings",
                          zumitest::TestResponse{200,
                                                 {{"Content-Type", "application/json"}},
                                                 R"({"gdpr_accepted":true,"disableBridgeWebSocket":false})"});
    if (relayed)
        service.web.Route("GET", "/api/settings",
                          zumitest::TestResponse{200,
                                                 {{"Content-Type", "application/json"}},
                                                 R"({"gdpr_accepted":true,"forceTURNVideoBridge":true})"});
    const std::string domain = rig.prosody().domain();
    zumiproc::Home bobHome, aliceHome;

    std::vector<std::string> bobArgs = service.Arguments("bob", "bobpw");
    bobArgs.insert(bobArgs.end(), {"-auto_accept", "-use_media_server", "always"});
    // bob runs the program users run, which gathers no candidates on loopback: he reaches the
    // bridge on the address the rig's namespace gives it, as a real bridge's host has one.
    // His microphone plays a tone of its own.
    zumi_test::PulseRig bobSound;
    ASSERT_TRUE(bobSound.StartWithSpeakerAndTone(660))
        << bobSound.Error();
    std::vector<std::string> bobEnv = service.Environment(43);
    bobEnv.insert(bobEnv.end(), {"PULSE_SERVER=" + bobSound.Server(), "PULSE_SINK=speaker", "PULSE_SOURCE=mic"});
    // bob has signed in before: an account's first sign-in would open the audio/video set-up first.
    ASSERT_TRUE(bobHome.Write("data/Zumi/config.json", R"({"showFirstTimeUX": false})"));
    zumiproc::Child bob(bobHome, bobArgs, bobEnv, {}, zumiproc::Arguments::LogAndLoopbackWebApi, ZUMI_PLAIN_BINARY);
    ASSERT_TRUE(zumiproc::WaitForText(bobHome.Log(), "Main window shown", 180s)) << zumiproc::ReadLog(bobHome.Log());
    std::vector<std::string> aliceArgs = service.Arguments("alice", "alicepw");
    aliceArgs.insert(aliceArgs.end(), {"-use_media_server", "always"});
    // On the WebSocket alice writes the channel's texts into her log, as the switch asks.
    if (webSocket) aliceArgs.push_back("-bridge_channel_verbose");
    std::vector<std::string> aliceEnv = service.Environment(44);
    if (webSocket)
        // alice trusts the bridge's own test authority beside the service's.
        for (auto& entry : aliceEnv)
            if (entry.rfind("ZUMI_CA_BUNDLE=", 0) == 0) {
                const std::string bundle = rig.folder() + "/alice-bundle.pem";
                std::ofstream(bundle) << zumi_test::ReadFile(entry.substr(15))
                                      << zumi_test::ReadFile(rig.folder() + "/bridge-ca.pem");
                entry = "ZUMI_CA_BUNDLE=" + bundle;
            }
    aliceEnv.insert(aliceEnv.end(),
                    {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=bob@" + domain,
                     "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1", "PULSE_SERVER=" + sound.Server(),
                     "PULSE_SINK=speaker", "PULSE_SOURCE=mic"});
    // Held to the loopback only where the relay carries the call: bob, on the program users run,
    // offers the namespace's own address alone, and the call between them must connect before
    // he goes to the meeting (a loopback alice left him ringing until the call's two-minute
    // timeout).
    if (relayed) aliceEnv.push_back("ZUMI_TEST_LOOPBACK_ICE=1");
    // Her camera: a plain blue picture, which the bots decode from the bridge.
    aliceHome.Write("config/zumi/registry.json",
                    R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "blue"}}})");
    zumiproc::Child alice(aliceHome, aliceArgs, aliceEnv);
    auto aliceLog = [&] { return zumiproc::ReadLog(aliceHome.Log()); };

    Json::Value request;
    ASSERT_TRUE(rig.WaitForStandIn(
        [](const Json::Value& e) { return e["kind"] == "conference-request" && FromAccount(e, "alice"); }, 240s,
        &request))
        << zumiproc::LastLinesOf(aliceLog(), 80) << rig.Logs();
    const std::string room = Attribute(request["xml"].asString(), "room");
    ASSERT_FALSE(room.empty()) << request;
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 600, .room = room});
    rig.AddBot({.user = "dave", .colour = "0000ff", .tone = 900, .room = room});

    // alice's occupant in the room, from her presence.
    Json::Value presence;
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) {
            return e["kind"] == "presence" && e["sender"].asString().rfind(room + "/", 0) == 0 &&
                   e["xml"].asString().find("alice@" + domain) != std::string::npos;
        },
        180s, &presence))
        << rig.Logs();
    const std::string aliceOccupant = presence["sender"].asString();

    // Her answer to the focus's session, with her audio source or followed by a source-add of it.
    Json::Value accept, added;
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) {
            return e["kind"] == "jingle" && e["sender"] == aliceOccupant && e["action"] == "session-accept";
        },
        180s, &accept))
        << zumiproc::LastLinesOf(aliceLog(), 120) << rig.Logs();
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) {
            return e["kind"] == "jingle" && e["sender"] == aliceOccupant &&
                   (e["action"] == "source-add" || e["action"] == "session-accept") &&
                   !AudioSsrcs(e["xml"].asString()).empty();
        },
        120s, &added))
        << zumiproc::LastLinesOf(aliceLog(), 120) << rig.Logs();

    // The bridge gets packets under the audio SSRCs she announced last: her microphone reaches
    // it. A session she joins again (her endpoint reconnected) comes with SSRCs of its own.
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            std::set<std::string> ssrcs;
            for (const Json::Value& e : rig.StandInEvents()) {
                if (e["kind"] == "jingle" && e["sender"] == aliceOccupant) {
                    if (e["action"] == "session-accept") ssrcs.clear();
                    if (e["action"] == "session-accept" || e["action"] == "source-add")
                        for (const auto& ssrc : AudioSsrcs(e["xml"].asString())) ssrcs.insert(ssrc);
                } else if (e["kind"] == "rtp") {
                    for (const auto& ssrc : ssrcs)
                        if (e["counts"].get(ssrc, 0).asInt() > 50) return true;
                }
            }
            return false;
        },
        120s))
        << LinesWith(aliceLog(), {"ejoin", "Endpoint", "ession", "source-add", "ZumiAudioService", "ICE", "ice "})
        << rig.Logs();
    if (!relayed) {
        // bob, on the program users run, sends too: over a pair of the namespace's own address,
        // his voice reaches a bot, which decodes his tone under the SSRC he announced.
        Json::Value bobPresence, bobAdded;
        ASSERT_TRUE(rig.WaitForStandIn(
            [&](const Json::Value& e) {
                return e["kind"] == "presence" && e["sender"].asString().rfind(room + "/", 0) == 0 &&
                       e["xml"].asString().find("bob@" + domain) != std::string::npos;
            },
            180s, &bobPresence))
            << rig.Logs();
        ASSERT_TRUE(rig.WaitForStandIn(
            [&](const Json::Value& e) {
                return e["kind"] == "jingle" && e["sender"] == bobPresence["sender"] &&
                       (e["action"] == "source-add" || e["action"] == "session-accept") &&
                       !AudioSsrcs(e["xml"].asString()).empty();
            },
            180s, &bobAdded))
            << zumiproc::LastLinesOf(zumiproc::ReadLog(bobHome.Log()), 120) << rig.Logs();
        const char* address = std::getenv("ZUMI_RIG_BRIDGE_ADDRESS");
        ASSERT_TRUE(address);
        EXPECT_TRUE(rig.WaitForStandIn(
            [&](const Json::Value& e) {
                return e["kind"] == "jingle" && e["sender"] == bobPresence["sender"] &&
                       e["xml"].asString().find(address) != std::string::npos;
            },
            60s))
            << "no candidate of bob's on " << address;
        const std::set<std::string> bobSsrcs = AudioSsrcs(bobAdded["xml"].asString());
        EXPECT_TRUE(rig.WaitForBot(
            "carol",
            [&](const Json::Value& e) {
                if (e["event"] != "decoded") return false;
                for (const auto& ssrc : bobSsrcs) {
                    const Json::Value& st = e["streams"][ssrc];
                    if (st.isObject() && std::abs(st["hz"].asInt() - 660) < 25 && st["dbfs"].asDouble() > -40) return true;
                }
                return false;
            },
            120s))
            << LinesWith(zumiproc::ReadLog(bobHome.Log()), {"ICE", "ice ", "candidate", "Endpoint"}) << rig.Logs();
    }
    if (relayed) {
        // Her endpoint gathers relay candidates only: the packets above came through the
        // test's relay, which allocated for her and let the bridge's address in.
        const std::string out = relay->Output();
        EXPECT_NE(out.find("ALLOCATE processed, success"), std::string::npos) << out;
        EXPECT_TRUE(out.find("CREATE_PERMISSION processed, success") != std::string::npos ||
                    out.find("CHANNEL_BIND processed, success") != std::string::npos)
            << out;
        // And she offered the bridge no other way to her: every candidate of hers is a relay's.
        std::vector<std::string> types;
        const std::regex candidate("<(?:\\w+:)?candidate\\b[^>]*\\btype=['\"](\\w+)['\"]");
        for (const auto& e : rig.StandInEvents()) {
            if (e["kind"] != "jingle" || e["sender"] != aliceOccupant) continue;
            const std::string xml = e["xml"].asString();
            for (auto it = std::sregex_iterator(xml.begin(), xml.end(), candidate); it != std::sregex_iterator(); ++it)
                types.push_back((*it)[1]);
        }
        EXPECT_FALSE(types.empty()) << [&] {
            std::string all;
            for (const auto& e : rig.StandInEvents())
                if (e["kind"] == "jingle" && e["sender"] == aliceOccupant) all += e["xml"].asString().substr(0, 1500) + "\n";
            return all;
        }();
        for (const auto& type : types) EXPECT_EQ(type, "relay");
    }

    // The bridge channel opens over the chosen transport and the bridge's hello arrives.
    EXPECT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) {
            return e["kind"] == "channel-open" && aliceOccupant.size() > room.size() + 1 &&
                   e["participant"] == aliceOccupant.substr(room.size() + 1) &&
                   e["via"] == (webSocket ? "websocket" : "data-channel");
        },
        120s))
        << rig.Logs();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            return aliceLog().find(std::string("[Jitsi Meet] bridge message ServerHello over the ") +
                                   (webSocket ? "WebSocket" : "data channel")) != std::string::npos;
        },
        60s))
        << zumiproc::LastLinesOf(aliceLog(), 120);
    if (webSocket) {
        // What came and what went on the WebSocket, text by text.
        EXPECT_NE(aliceLog().find("JitsiWebSocketObserver::onMessage {"), std::string::npos)
            << zumiproc::LastLinesOf(aliceLog(), 120);
        EXPECT_TRUE(callrig::WaitUntil(
            [&] { return aliceLog().find("JitsiWebSocketObserver::p_SendMessageToBridge: {") != std::string::npos; }, 60s))
            << zumiproc::LastLinesOf(aliceLog(), 120);
    } else {
        EXPECT_EQ(aliceLog().find("JitsiWebSocketObserver::onMessage"), std::string::npos) << "no switch, no texts";
    }

    if (!flood) {
        // Her camera reaches the bridge: announced by a source-add under her video source's
        // name, its packets under that SSRC are decoded by a bot as her blue picture.
        Json::Value videoAdded;
        ASSERT_TRUE(rig.WaitForStandIn(
            [&](const Json::Value& e) {
                return e["kind"] == "jingle" && e["sender"] == aliceOccupant &&
                       (e["action"] == "source-add" || e["action"] == "session-accept") &&
                       !SsrcsOf(e["xml"].asString(), "video").empty();
            },
            120s, &videoAdded))
            << LinesWith(aliceLog(), {"itsi", "roadcast", "video track", "ZumiTransportWebRTC", "WebrtcConnection", "offer", "answer"})
            << [&] {
                   std::string out;
                   for (const auto& e : rig.StandInEvents())
                       if (e["kind"] == "jingle" && e["sender"] == aliceOccupant && e["action"] != "transport-info")
                           out += e["xml"].asString().substr(0, 3000) + "\n";
                   return out;
               }()
            << rig.Logs();
        const std::string aliceNick = aliceOccupant.substr(room.size() + 1);
        EXPECT_NE(videoAdded["xml"].asString().find(aliceNick + "-v0"), std::string::npos) << videoAdded["xml"];
        const std::set<std::string> videoSsrcs = SsrcsOf(videoAdded["xml"].asString(), "video");
        Json::Value decoded;
        EXPECT_TRUE(rig.WaitForBot(
            "carol",
            [&](const Json::Value& e) {
                if (e["event"] != "decoded") return false;
                for (const auto& ssrc : videoSsrcs) {
                    const Json::Value& st = e["streams"][ssrc];
                    if (st.isObject() && st["rgb"].isArray() && st["frames"].asInt() >= 5 &&
                        st["rgb"][2].asInt() > 200 && st["rgb"][0].asInt() < 60 && st["rgb"][1].asInt() < 60)
                        return true;
                }
                return false;
            },
            120s, &decoded))
            << zumiproc::LastLinesOf(aliceLog(), 160) << rig.Logs();

        // Both bots' video reaches their participants in alice's zumi, and their tones her speaker.
        for (const std::string bot : {"carol", "dave"}) {
            SCOPED_TRACE(bot);
            EXPECT_TRUE(callrig::WaitUntil(
                [&] {
                    return std::regex_search(aliceLog(), std::regex("\\[Jitsi Meet\\] video track \\S+ " +
                                                                    UidPattern(bot, domain) + " feed 0 type 1 added"));
                },
                120s))
                << zumiproc::LastLinesOf(aliceLog(), 120);
            EXPECT_TRUE(callrig::WaitUntil(
                [&] {
                    return std::regex_search(aliceLog(),
                                             std::regex("\\[Jitsi Meet\\] audio track \\S+ of " + UidPattern(bot, domain) + " added"));
                },
                120s))
                << zumiproc::LastLinesOf(aliceLog(), 120);
        }
        double at600 = -120, at900 = -120, at440 = -120;
        const bool heard = zumi_test::PulseEventually([&] {
            at600 = zumi_test::RecentToneDbfs(speaker, 600);
            at900 = zumi_test::RecentToneDbfs(speaker, 900);
            at440 = zumi_test::RecentToneDbfs(speaker, 440);
            return at600 > -40 && at900 > -40;
        }, 120s);
        EXPECT_TRUE(heard) << "600 Hz " << at600 << " dBFS, 900 Hz " << at900 << " dBFS";
        // Her own tone is not played back to her: it stays well below the bots' once they
        // play. Looked at until it holds, not at the first window the tones pass: that window
        // can hold a tone's onset, or the click of a playout gap on a busy machine, and both
        // spread over every frequency. A tone of hers played back never lets it hold.
        EXPECT_TRUE(zumi_test::PulseEventually([&] {
            at600 = zumi_test::RecentToneDbfs(speaker, 600);
            at440 = zumi_test::RecentToneDbfs(speaker, 440);
            return at600 > -40 && at440 < at600 - 20;
        }, 30s))
            << "440 Hz " << at440 << " dBFS, 600 Hz " << at600 << " dBFS";
        // The bot she called directly while the two were alone in the room stays in the
        // conference when that call is hung up: its media go by the bridge again (they had no
        // channel left, and its bridge tone stayed silent when it came after the hang-up).
        for (const std::string bot : {"carol", "dave"}) {
            if (aliceLog().find("[Jitsi Meet] direct call with " + bot + " hung up") == std::string::npos) continue;
            EXPECT_TRUE(callrig::WaitUntil(
                    [&] {
                        return std::regex_search(aliceLog(), std::regex("ZumiMediaManager::PeerCallEnded: " +
                                                                        UidPattern(bot, domain) +
                                                                        " stays in the conference"));
                    },
                    30s))
                    << bot << "\n" << LinesWith(aliceLog(), {"direct call", "PeerCallEnded", "StopSendingAudioToUser", "remote audio"});
        }

        // Only one session-accept; afterwards only source changes and candidates.
        const auto actions = JingleActionsFrom(rig.StandInEvents(), aliceOccupant);
        ASSERT_FALSE(actions.empty());
        EXPECT_EQ(std::count(actions.begin(), actions.end(), "session-accept"), 1);
        for (const auto& a : actions)
            EXPECT_TRUE(a == "session-accept" || a == "source-add" || a == "source-remove" || a == "transport-info") << a;

        // The bridge channel stabilizes (everybody heard from, or 5 s after it opened). A bot
        // frozen whole sends no media: the bridge reports it inactive and alice marks it
        // disconnected from the video bridge; thawed, it is connected again.
        EXPECT_TRUE(callrig::WaitUntil(
            [&] { return aliceLog().find("[Jitsi Meet] Bridge channel stabilized") != std::string::npos; }, 60s))
            << LinesWith(aliceLog(), {"Bridge channel", "BridgeChannel", "bridge message", "DataChannel", "marked"});
        const std::string carolUid = UidPattern("carol", domain);
        const std::regex carolGone("\\[Jitsi Meet\\] the bridge reports uid=" + carolUid +
                                   " disconnected from the video bridge");
        const std::regex carolBack("\\[Jitsi Meet\\] (the bridge reports uid=" + carolUid +
                                   " connected to the video bridge|user heard from again, connected to video bridge: "
                                   "uid=" +
                                   carolUid + ")");
        ASSERT_TRUE(rig.SignalBot("carol", SIGSTOP));
        const bool gone = callrig::WaitUntil([&] { return std::regex_search(aliceLog(), carolGone); }, 60s);
        const size_t goneAt = aliceLog().size();
        ASSERT_TRUE(rig.SignalBot("carol", SIGCONT));
        EXPECT_TRUE(gone) << zumiproc::LastLinesOf(aliceLog(), 120);
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                const std::string log = aliceLog();
                return log.size() > goneAt && std::regex_search(log.substr(goneAt), carolBack);
            },
            60s))
            << zumiproc::LastLinesOf(aliceLog(), 120);

        // What carol's presence says of her video moves her track: muted, it leaves her feed
        // and comes back unmuted; a desktop announced on feed 0 is her feed 100, a screen share.
        struct Step {
            const char* command;
            std::string line;
        };
        const std::string track = "\\[Jitsi Meet\\] video track \\S+ " + carolUid;
        const Step steps[] = {
            {"video-mute on", track + " feed 0 type 1 removed"},
            {"video-mute off", track + " feed 0 type 1 added"},
            {"video-type desktop", track + " feed 100 type 4 added"},
            {"video-type camera", track + " feed 0 type 1 added"},
            // The older single video type element is read too: beside source information it
            // names the type a direct call with her would show, and moves no feed.
            {"video-type-element desktop", "\\[Jitsi Meet\\] " + carolUid + " video type 4"},
            {"video-type-element camera", "\\[Jitsi Meet\\] " + carolUid + " video type 1"},
        };
        size_t elementMark = 0;
        for (const auto& step : steps) {
            SCOPED_TRACE(step.command);
            const size_t mark = aliceLog().size();
            if (!elementMark && std::string(step.command).rfind("video-type-element", 0) == 0) elementMark = mark;
            ASSERT_TRUE(rig.BotCommand("carol", step.command));
            EXPECT_TRUE(callrig::WaitUntil(
                [&] {
                    const std::string log = aliceLog();
                    return log.size() > mark && std::regex_search(log.substr(mark), std::regex(step.line));
                },
                60s))
                << LinesWith(aliceLog().substr(mark), {"video track", "source info", "video type"});
        }
        // Source information decided carol's feeds throughout: the element moved none of them.
        EXPECT_FALSE(std::regex_search(aliceLog().substr(elementMark), std::regex(track + " feed 100")))
            << LinesWith(aliceLog().substr(elementMark), {"video track", "video type"});
        EXPECT_TRUE(rig.BotCommand("carol", "video-type-element off"));

        // A bot that leaves: its tracks leave alice's participants and its window closes.
        rig.StopBot("dave");
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                return std::regex_search(aliceLog(), std::regex("\\[Jitsi Meet\\] video track \\S+ " +
                                                                UidPattern("dave", domain) + " feed 0 type 1 removed"));
            },
            120s))
            << zumiproc::LastLinesOf(aliceLog(), 120);
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                return std::regex_search(aliceLog(), std::regex("ZumiVideoWindowService: closing the 1 window\\(s\\) of " +
                                                                UidPattern("dave", domain)));
            },
            60s))
            << LinesWith(aliceLog(), {"ZumiVideoWindowService", "leave", "left"});

        // A session-initiate from a bot's room address, and one sent straight from the bot's own
        // address, are refused before anything is kept of them: the sender hears an error, no
        // endpoint is made and nothing is answered. The sender has left the meeting first: a
        // participant of the meeting may place a direct call, a stranger may not.
        ASSERT_TRUE(rig.BotCommand("carol", "leave"));
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                return std::regex_search(aliceLog(), std::regex("ZumiVideoWindowService: closing the \\d+ window\\(s\\) of " +
                                                                UidPattern("carol", domain)));
            },
            60s))
            << LinesWith(aliceLog(), {"ZumiVideoWindowService", "leave", "left"});
        Json::Value offer;
        ASSERT_TRUE(rig.WaitForStandIn(
            [&](const Json::Value& e) {
                return e["kind"] == "jingle-out" && e["to"] == aliceOccupant && e["action"] == "session-initiate";
            },
            10s, &offer));
        std::smatch full;
        const std::string presenceXml = presence["xml"].asString();
        ASSERT_TRUE(std::regex_search(presenceXml, full, std::regex("alice@" + domain + "/[^'\"]+")));
        const size_t endpointsLogged = [&] {
            const std::string log = aliceLog();
            size_t n = 0;
            for (size_t at = log.find("Endpoint is null."); at != std::string::npos; at = log.find("Endpoint is null.", at + 1))
                ++n;
            return n;
        }();
        int forged = 0;
        for (const std::string& to : {aliceOccupant, full.str()}) {
            SCOPED_TRACE(to);
            std::string xml = std::regex_replace(offer["xml"].asString(), std::regex("sid=\"[^\"]*\"|sid='[^']*'"),
                                                 "sid='forged" + std::to_string(++forged) + "'");
            std::replace(xml.begin(), xml.end(), '\n', ' ');
            const size_t seen = rig.BotEvents("carol").size();
            ASSERT_TRUE(rig.BotCommand("carol", "iq " + to + " " + xml));
            Json::Value reply;
            ASSERT_TRUE(rig.WaitForBot("carol", [](const Json::Value& e) { return e["event"] == "iq-reply"; }, 60s, &reply,
                                       seen));
            EXPECT_EQ(reply["type"], "error") << reply;
        }
        // Sent straight to her, the offer is a direct call's, which only a contact or a
        // participant of her meeting may place: carol is neither any more.
        EXPECT_TRUE(callrig::WaitUntil(
            [&] { return aliceLog().find("Contact Security: Ignore P2P Jingle session from") != std::string::npos; },
            30s));
        {
            const std::string log = aliceLog();
            size_t n = 0;
            for (size_t at = log.find("Endpoint is null."); at != std::string::npos; at = log.find("Endpoint is null.", at + 1))
                ++n;
            EXPECT_EQ(n, endpointsLogged);
        }
        const auto after = JingleActionsFrom(rig.StandInEvents(), aliceOccupant);
        EXPECT_EQ(std::count(after.begin(), after.end(), "session-accept"), 1);

        if (webSocket) {
            // The bridge closes her open WebSocket and then refuses every upgrade: she reopens
            // after a wait that doubles (1 s, 2 s, 4 s), and after the third close of a socket
            // that never opened she reports the failure once and stops trying.
            const std::string aliceNick = aliceOccupant.substr(room.size() + 1);
            const size_t logBefore = aliceLog().size();
            ASSERT_NE(rig.Control(R"({"cmd":"websocket-refuse","on":true})"), "");
            ASSERT_EQ(rig.Control(R"({"cmd":"websocket-close","nick":")" + aliceNick + R"("})"), R"({"ok": true})");
            const std::string failed = "[Jitsi Meet] the bridge's WebSocket closed three times without opening";
            EXPECT_TRUE(callrig::WaitUntil([&] { return aliceLog().find(failed, logBefore) != std::string::npos; }, 120s))
                << zumiproc::LastLinesOf(aliceLog(), 80);
            auto refusals = [&] {
                size_t n = 0;
                for (const auto& e : rig.StandInEvents())
                    if (e["kind"] == "websocket-refused" && e["participant"] == aliceNick) ++n;
                return n;
            };
            EXPECT_EQ(refusals(), 3u);
            const std::string log = aliceLog().substr(logBefore);
            std::vector<int> waits;
            const std::regex reopened("bridge WebSocket reopened in (\\d+) ms");
            for (auto it = std::sregex_iterator(log.begin(), log.end(), reopened); it != std::sregex_iterator(); ++it)
                waits.push_back(std::stoi((*it)[1]));
            EXPECT_EQ(waits, (std::vector<int>{1000, 2000, 4000})) << LinesWith(log, {"WebSocket", "web socket"});
            // No fourth try: a retry would come 8 s on; the bridge's once-a-second record runs
            // for twelve more.
            const size_t seen = rig.StandInEvents().size();
            EXPECT_TRUE(callrig::WaitUntil(
                [&] {
                    const auto& events = rig.StandInEvents();
                    size_t ticks = 0;
                    for (size_t i = seen; i < events.size(); ++i) ticks += events[i]["kind"] == "rtp";
                    return ticks >= 12;
                },
                90s));
            EXPECT_EQ(refusals(), 3u);
        }
    }

    if (flood) {
        // transport-replace: a new endpoint, whose answer reaches the focus as source changes,
        // then a transport-accept that carries transports.
        const std::string aliceNick = aliceOccupant.substr(room.size() + 1);
        const size_t beforeReplace = rig.StandInEvents().size();
        ASSERT_NE(rig.Control(R"({"cmd":"transport-replace","nick":")" + aliceNick + R"("})"), "");
        Json::Value transportAccept;
        EXPECT_TRUE(rig.WaitForStandIn(
            [&](const Json::Value& e) {
                return e["kind"] == "jingle" && e["sender"] == aliceOccupant && e["action"] == "transport-accept";
            },
            120s, &transportAccept, beforeReplace))
            << zumiproc::LastLinesOf(aliceLog(), 120);
        EXPECT_NE(transportAccept["xml"].asString().find("transport"), std::string::npos);
        const auto replaced = JingleActionsFrom(rig.StandInEvents(), aliceOccupant);
        EXPECT_EQ(std::count(replaced.begin(), replaced.end(), "session-accept"), 1);

        // A new session-initiate after her answer: a new endpoint, whose answer is the new
        // session's session-accept.
        const size_t beforeNewSession = rig.StandInEvents().size();
        ASSERT_NE(rig.Control(R"({"cmd":"session-initiate","nick":")" + aliceNick + R"("})"), "");
        Json::Value secondAccept;
        EXPECT_TRUE(rig.WaitForStandIn(
            [&](const Json::Value& e) {
                return e["kind"] == "jingle" && e["sender"] == aliceOccupant && e["action"] == "session-accept";
            },
            120s, &secondAccept, beforeNewSession))
            << zumiproc::LastLinesOf(aliceLog(), 120);
        EXPECT_NE(Attribute(secondAccept["xml"].asString(), "sid"), Attribute(accept["xml"].asString(), "sid"));

        // A focus that floods source-adds: what waits for the running exchange is bounded, and the
        // client joins the conference again instead of keeping them all.
        Json::Value lastOffer;
        ASSERT_TRUE(rig.WaitForStandIn(
            [&](const Json::Value& e) {
                return e["kind"] == "jingle-out" && e["to"] == aliceOccupant && e["action"] == "session-initiate";
            },
            10s, &lastOffer, beforeNewSession));
        const std::string sid = Attribute(lastOffer["xml"].asString(), "sid");
        auto sourceAdd = [&](const std::string& name, uint32_t ssrc) {
            return "<jingle xmlns='urn:xmpp:jingle:1' action='source-add' sid='" + sid +
                   "'><content name='audio' creator='initiator'><description xmlns='urn:xmpp:jingle:apps:rtp:1' "
                   "media='audio'><source xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' ssrc='" +
                   std::to_string(ssrc) + "'><parameter name='msid' value='" + name + " a" + name +
                   "'/></source></description></content></jingle>";
        };
        auto control = [&](const Json::Value& cmd) {
            std::string text = Json::FastWriter().write(cmd);
            text.pop_back();  // its newline
            return rig.Control(text);
        };

        // Three source-adds at once: the first may go to the endpoint alone, the ones that
        // come while its exchange runs wait and then go together, as one offer.
        {
            const size_t mark = aliceLog().size();
            Json::Value cmd;
            cmd["cmd"] = "jingle";
            cmd["nick"] = aliceNick;
            for (uint32_t i = 0; i < 3; ++i) cmd["xmls"].append(sourceAdd("burst" + std::to_string(i), 690000 + i));
            ASSERT_NE(control(cmd), "");
            // On a busy machine the exchange of the step before may still run, and what it queued
            // is applied first, alone: the burst's own application is the one of two or more.
            const std::regex applied("\\[Zumi Mesh\\] applying queued source add/remove (\\d+)");
            const auto appliedTogether = [&](const std::string& log) {
                for (auto it = std::sregex_iterator(log.begin(), log.end(), applied); it != std::sregex_iterator(); ++it)
                    if (std::stoi((*it)[1]) >= 2) return true;
                return false;
            };
            EXPECT_TRUE(callrig::WaitUntil([&] { return appliedTogether(aliceLog().substr(mark)); }, 60s))
                << LinesWith(aliceLog().substr(mark), {"Zumi Mesh", "offer to the endpoint"});
        }

        for (int i = 0; i < 5000; ++i) {
            Json::Value cmd;
            cmd["cmd"] = "jingle";
            cmd["nick"] = aliceNick;
            const std::string n = std::to_string(i);
            cmd["xml"] = sourceAdd("flood" + n, 700000 + i);
            if (control(cmd).empty()) break;
        }
        EXPECT_TRUE(callrig::WaitUntil(
            [&] { return aliceLog().find("more source changes waiting than are kept") != std::string::npos; }, 120s))
            << zumiproc::LastLinesOf(aliceLog(), 60);

        EXPECT_EQ(::kill(alice.Pid(), 0), 0);
        EXPECT_EQ(alice.Stderr().find("AddressSanitizer"), std::string::npos);
    }

    // She may still be reading the flood: her quit has a longer bound.
    alice.Signal(SIGTERM);
    const int status = alice.Wait(300s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << alice.Stderr();
    callrig::Quit(bob);
}

INSTANTIATE_TEST_SUITE_P(BridgeChannel, ZumiConferenceMedia,
                         ::testing::Values(MediaRun::kDataChannel, MediaRun::kWebSocket, MediaRun::kReplaceAndFlood,
                                           MediaRun::kRelayed),
                         [](const ::testing::TestParamInfo<MediaRun>& info) {
                             return info.param == MediaRun::kWebSocket       ? "WebSocket"
                                    : info.param == MediaRun::kDataChannel ? "DataChannel"
                                    : info.param == MediaRun::kRelayed     ? "Relayed"
                                                                           : "ReplaceAndFlood";
                         });

}  // namespace conference_media_test
