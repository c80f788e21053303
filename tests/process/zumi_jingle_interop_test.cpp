// Calls between zumi and an independent standard peer: Debian's Chromium, headless, with its
// fake camera (a green picture with a turning pie) and a microphone playing 660 Hz, running
// StanzaJS from npm, which signs in through the test Prosody's WebSocket and speaks XEP-0166
// Jingle RTP sessions (XEP-0167, ICE-UDP, DTLS-SRTP, grouping, source-specific media) over
// the browser's own RTCPeerConnection. The coturn of the test is handed out by Prosody
// (XEP-0215) to both. zumi runs on the test's X server with the SMPTE bars as its camera and
// 590 Hz on its microphone; everything shares one private network namespace.
//
// Both ways: the browser calls zumi, zumi rings and a pointer click on Accept answers; zumi
// calls the browser from its chat and the page answers by itself. Each time ICE connects, the
// browser decodes zumi's bars and hears its tone, zumi's window shows the browser's moving
// green picture and its speaker carries the browser's tone, and one side hangs up: the other
// sees the session end. A failure prints the Jingle stanzas the browser sent and received,
// its console and StanzaJS's log, and zumi's own log; the whole logs and the screenshots go to
// TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "process/BrowserPeer.h"
#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/RelayServer.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/PulseRig.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

// Neither is a tone of the ring or ringback, whose leakage would pass for the peer's.
constexpr int kZumiTone = 590;
constexpr int kBrowserTone = 660;
const std::string kZumiSeesPeer = " remote peer feed 0";

// The SMPTE bars at 75 % as the page read them off zumi's picture (seven [r, g, b]): grey,
// yellow, cyan, green, magenta, red, blue, each channel clearly on or off.
bool InteropBarsAreSmpte(const QJsonArray& bars) {
    static const int kOn[7][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}};
    if (bars.size() != 7) return false;
    for (int i = 0; i < 7; ++i)
        for (int ch = 0; ch < 3; ++ch) {
            const int v = bars[i].toArray().at(ch).toInt();
            if (kOn[i][ch] ? v < 120 : v > 90) return false;
        }
    return true;
}

// zumi (alice) and the browser (peer), contacts of each other, on a Prosody with WebSocket
// and a coturn on the private network; zumi on the test's desktop with its own sound server.
struct InteropRig {
    explicit InteropRig(std::string name) : name(std::move(name)) {}
    ~InteropRig() {
        if (::testing::Test::HasFailure()) Report();
        KeepLogs();
    }

    const std::string name;
    std::string isolated = EnterPrivateNetwork();
    SignedInDesktop desktop;
    std::string display;
    zumi_test::PulseRig sound;
    std::unique_ptr<zumi_test::PulseRig::Recorder> speaker;
    std::unique_ptr<RelayServer> relay;
    std::unique_ptr<xmpprig::ProsodyServer> prosody;
    std::unique_ptr<XmppSignInService> service;
    uint16_t httpPort = 0;
    Home home;
    std::unique_ptr<Child> zumi;
    std::unique_ptr<BrowserPeer> peer;
    // The page's Jingle names no source of its video and no header extension naming sections.
    bool withholdVideoSources = false;
    bool preferVp9 = false;
    // The page's answers take no retransmission codec and no generic NACK feedback.
    bool refuseRetransmission = false;

    std::string Log() const { return ReadLog(home.Log()); }
    // zumi's own word that the server closed its XMPP session (a stanza it could not take
    // ends the stream); empty while it stays signed in.
    std::string LostSession() const {
        std::string line = NewestLineWith(Log(), "XMPP: disconnected from server with error");
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        return line;
    }
    std::string Windows() const { return NewestLineWith(Log(), "Video windows:"); }
    std::string Calls() const { return NewestLineWith(Log(), "Call windows:"); }

    // Up to both signed in and seeing each other online; fatal failures stop the test.
    void SignedIn() {
        ASSERT_TRUE(isolated.empty()) << isolated;
        ASSERT_TRUE(desktop.Ready());
        display = desktop.x.display();
        ASSERT_TRUE(CallWindowsSound(sound, kZumiTone)) << sound.Error();
        speaker = std::make_unique<zumi_test::PulseRig::Recorder>(sound, "speaker.monitor");
        ASSERT_TRUE(speaker->Ok());
        relay = std::make_unique<RelayServer>(3478, kPrivateNetworkAddress);
        ASSERT_TRUE(relay->Ready()) << relay->Output();
        // The WebSocket's port is free when chosen, but another case's server may take it before
        // Prosody binds it (the browser then meets that server): the port must answer as Prosody's.
        for (int attempt = 0; attempt < 3; ++attempt) {
            httpPort = xmpprig::ProsodyServer::FreePort();
            prosody = std::make_unique<xmpprig::ProsodyServer>(xmpprig::ProsodyOptions{
                .accounts = {{"alice", "Alice-Pw-9"}, {"peer", "Peer-Pw-9"}},
                .modules = {"private", "carbons", "test_rosters", "external_services", "websocket"},
                // The WebSocket on plain HTTP, on loopback: the connection counts as secure, and
                // the page's origin is not the server's.
                .globalConfig = {"http_ports = { " + std::to_string(httpPort) + " }",
                                 "http_interfaces = { \"127.0.0.1\" }", "consider_websocket_secure = true",
                                 "cross_domain_websocket = true"},
                .hostConfig = {"test_rosters = { alice = { peer = \"both\" }; peer = { alice = \"both\" } }",
                               relay->ExternalServices()}});
            if (xmpprig::ProsodyServer::AnswersHttpOn(httpPort, "/xmpp-websocket", "connect to Prosody")) break;
            prosody.reset();
        }
        ASSERT_TRUE(prosody) << "no port of three served Prosody's WebSocket";
        service = std::make_unique<XmppSignInService>(*prosody);
        zumi = std::make_unique<Child>(home, CallWindowsArguments(*service, "alice", "Alice-Pw-9"),
                                       CallWindowsEnvironment(desktop, *service, 30, home, "smpte", "0,0", &sound,
                                                              {"ZUMI_TEST_CALL_WINDOWS=peer"}));
        peer = std::make_unique<BrowserPeer>(
            QJsonObject{{"jid", "peer@localhost"},
                        {"password", "Peer-Pw-9"},
                        {"resource", "browser"},
                        {"websocket", QString::fromStdString("ws://127.0.0.1:" + std::to_string(httpPort) + "/xmpp-websocket")},
                        {"iceServers", QJsonArray()},
                        {"remoteTone", kZumiTone},
                        {"withholdVideoSources", withholdVideoSources},
                        {"preferVp9", preferVp9},
                        {"refuseRetransmission", refuseRetransmission}},
            kBrowserTone);
        ASSERT_TRUE(peer->Started());
        ASSERT_TRUE(peer->WaitFor("ready", 90s)) << peer->Diagnostics();
        ASSERT_TRUE(WaitForText(home.Log(), "Main window shown", 180s)) << LastLinesOf(Log(), 100);
        // Each sees the other online.
        ASSERT_TRUE(peer->WaitFor("presence", [](const BrowserEvent& e) {
            return e.data.toString().startsWith("alice@localhost/");
        }, 60s)) << peer->Diagnostics();
    }

    // zumi calls the browser from its chat and the page answers.
    void ZumiCallsAndTheBrowserAnswers() {
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return Calls().find(" call button at ") != std::string::npos; }, 60s))
            << Calls();
        ASSERT_TRUE(ClickWhere(display, Calls(), " call button at "));
        // The page answers once StanzaJS took the offer; a refused one ends the wait at once.
        zumi_test::WaitUntil([&] { return peer->Has("incoming") || peer->Has("error"); }, 60s, 100ms);
        ASSERT_TRUE(peer->Has("incoming")) << "the browser took no session-initiate of zumi's";
        ASSERT_TRUE(peer->WaitFor("accepted-by-me", 10s));
    }

    // Until the browser's page holds the call up: ICE and DTLS connected, zumi's bars
    // decoded with frames still coming, zumi's tone heard; then zumi's window of the peer
    // shows the browser's moving green picture and its speaker the browser's tone.
    void MediaBothWays(const std::string& picture) {
        // The call's media are negotiated in its one session: StanzaJS, as many peers, takes
        // no content-add (XEP-0166 lets it refuse one) and no second session.
        const auto SecondSession = [&] {
            auto e = peer->Last("second-session");
            return e ? QJsonDocument(e->data.toObject()).toJson(QJsonDocument::Compact).toStdString() : std::string();
        };
        bool framesAdvance = false;
        int firstFrames = -1;
        const bool seen = zumi_test::WaitUntil(
            [&] {
                const QJsonObject s = peer->LastStats();
                if (s["connection"].toString() != "connected" || s["videoWidth"].toInt() <= 0) return false;
                const int frames = s["frames"].toInt();
                if (firstFrames < 0) firstFrames = frames;
                framesAdvance = frames >= firstFrames + 10;
                return framesAdvance && InteropBarsAreSmpte(s["bars"].toArray());
            },
            90s, 200ms);
        EXPECT_TRUE(seen) << "the browser does not show zumi's bars on a connected call";
        const bool heard = zumi_test::WaitUntil(
            [&] {
                const QJsonObject s = peer->LastStats();
                return s["toneDbfs"].toDouble(-120) > -50 && s["audioIn"].toObject()["energy"].toDouble() > 0;
            },
            seen ? 30s : 1s, 200ms);
        EXPECT_TRUE(heard) << "the browser does not hear zumi's " << kZumiTone << " Hz";

        // zumi's window of the peer: the fake camera's green, moving.
        FakeCameraPicture green;
        double changed = 0;
        QImage last;
        const bool shown = zumi_test::WaitUntil(
            [&] {
                int x = 0, y = 0, w = 0, h = 0;
                if (!CallWindowPicture(CallWindowEntry(Windows(), kZumiSeesPeer), x, y, w, h) || w < 40 || h < 40)
                    return false;
                RaiseWindowsOf(display, zumi->Pid(), x, y, w, h);
                const QImage now = GrabScreen(display, x, y, w, h);
                green = ReadFakeCamera(now);
                changed = std::max(changed, ChangedShare(last, now));
                last = now;
                return green.Matches() && changed > 0.002;
            },
            seen ? 60s : 5s, 300ms);
        EXPECT_TRUE(shown) << "zumi's window of the browser: " << green.Text() << ", changed "
                           << changed * 100 << " %\n" << Windows();
        KeepScreenshot(display, picture);
        EXPECT_EQ(SecondSession(), "") << "zumi opened a second Jingle session during the call";
        EXPECT_EQ(peer->RefusedRequests(), "") << "Jingle requests the other side refused";

        double hears = -120, level = -120;
        const bool zumiHears = zumi_test::PulseEventually([&] {
            hears = zumi_test::RecentToneDbfs(*speaker, kBrowserTone);
            level = zumi_test::RecentLevelDbfs(*speaker);
            return hears > -45 && hears > level - 3;
        }, seen ? 60s : 2s);
        EXPECT_TRUE(zumiHears) << "zumi's speaker: " << kBrowserTone << " Hz at " << hears << " dBFS of " << level
                               << " dBFS";
    }

    // Stops both programs; zumi must exit cleanly, and must have stayed signed in all along.
    void Quit() {
        EXPECT_EQ(LostSession(), "");
        EXPECT_TRUE(peer->Quit(30s)) << peer->Diagnostics();
        zumi->Signal(SIGTERM);
        const int status = zumi->Wait(60s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi->Stderr();
    }

    // What each side saw of the call, for the failure's message.
    void Report() const {
        if (!peer) return;
        std::fprintf(stderr,
                     "===== %s: Jingle stanzas of the browser (-> sent, <- received) =====\n%s"
                     "===== Jingle requests refused (<- zumi's by the browser, -> the browser's by zumi) =====\n%s"
                     "===== the browser's events, console and StanzaJS log =====\n%s"
                     "===== zumi's call lines =====\n%s"
                     "===== zumi's last lines =====\n%s\n",
                     name.c_str(), peer->JingleStanzas().c_str(), peer->RefusedRequests().c_str(),
                     peer->Diagnostics().c_str(),
                     InteropLinesWith(Log(), {"Jingle", "jingle", "Zumi Mesh", "ZumiTransportWebRTC", "Disconnected",
                                              "disconnect", "error", "Error"})
                         .c_str(),
                     LastLinesOf(Log(), 60).c_str());
        if (zumi) std::fprintf(stderr, "===== zumi's error output =====\n%s\n", LastLinesOf(zumi->Stderr(), 40).c_str());
        if (prosody)
            std::fprintf(stderr, "===== Prosody =====\n%s\n",
                         InteropLinesWith(prosody->Log(), {"error", "warn", "restricted", "closed"}).c_str());
    }
    void KeepLogs() const {
        if (peer) InteropKeepText(name + "-browser.log", peer->Output());
        InteropKeepText(name + "-zumi.log", Log());
        if (prosody) InteropKeepText(name + "-prosody.log", prosody->Log());
    }
};

// The browser calls zumi; zumi rings, a click on Accept answers; the browser hangs up.
// zumi's tracks join its answer's sections after the answer, while the browser's media starts
// arriving and its receive chains join zumi's pipeline: the case that, on a loaded machine,
// once lost zumi's picture or tone for the whole call.
TEST(JingleInterop, BrowserCallsZumiClickAcceptThenBrowserHangsUp) {
    const std::string missing = BrowserPeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    InteropRig rig("interop-browser-calls");
    ASSERT_NO_FATAL_FAILURE(rig.SignedIn());

    ASSERT_TRUE(rig.peer->Send("call alice@localhost"));
    ASSERT_TRUE(rig.peer->WaitFor("calling", 30s)) << rig.peer->Diagnostics();
    // zumi's window of the peer rings with Accept (or the browser's session ends first).
    zumi_test::WaitUntil(
        [&] {
            return CallWindowEntry(rig.Windows(), kZumiSeesPeer).find(" accept at ") != std::string::npos ||
                   rig.peer->Has("terminated") || !rig.LostSession().empty();
        },
        60s, 100ms);
    ASSERT_EQ(rig.LostSession(), "") << "the browser's session-initiate ended zumi's XMPP session";
    ASSERT_NE(CallWindowEntry(rig.Windows(), kZumiSeesPeer).find(" accept at "), std::string::npos)
        << "zumi does not ring\n" << rig.Windows();
    KeepScreenshot(rig.display, "interop-browser-calls-ringing.png");
    ASSERT_TRUE(CallWindowsPress(rig.display, *rig.zumi, [&] { return rig.Windows(); }, kZumiSeesPeer, " accept at ",
                                 [&] { return rig.Log().find("Call bar: accept") != std::string::npos; }))
        << rig.Windows();

    rig.MediaBothWays("interop-browser-calls-in-call.png");

    // The browser hangs up: zumi's call windows close.
    ASSERT_TRUE(rig.peer->Send("hangup"));
    EXPECT_TRUE(rig.peer->WaitFor("terminated", 10s)) << rig.peer->Diagnostics();
    EXPECT_TRUE(WaitForLastState(rig.home.Log(), "Video windows:", " none", 30s)) << rig.Windows();
    EXPECT_TRUE(WaitForText(rig.home.Log(), "Call local media: camera feeds and the local window stopped", 30s));
    KeepScreenshot(rig.display, "interop-browser-calls-ended.png");
    rig.Quit();
}

// A browser that prefers VP9 calls zumi: zumi answers with VP9, both send it (the browser
// decodes VP9 from zumi) and each shows the other's picture.
TEST(JingleInterop, BrowserPreferringVp9CallsZumiAndBothSendVp9) {
    const std::string missing = BrowserPeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    InteropRig rig("interop-browser-vp9");
    rig.preferVp9 = true;
    ASSERT_NO_FATAL_FAILURE(rig.SignedIn());

    ASSERT_TRUE(rig.peer->Send("call alice@localhost"));
    ASSERT_TRUE(rig.peer->WaitFor("calling", 30s)) << rig.peer->Diagnostics();
    zumi_test::WaitUntil(
        [&] {
            return CallWindowEntry(rig.Windows(), kZumiSeesPeer).find(" accept at ") != std::string::npos ||
                   rig.peer->Has("terminated");
        },
        60s, 100ms);
    ASSERT_TRUE(CallWindowsPress(rig.display, *rig.zumi, [&] { return rig.Windows(); }, kZumiSeesPeer, " accept at ",
                                 [&] { return rig.Log().find("Call bar: accept") != std::string::npos; }))
        << rig.Windows();

    rig.MediaBothWays("interop-browser-vp9-in-call.png");
    const bool vp9 = zumi_test::WaitUntil(
        [&] { return rig.peer->LastStats()["videoIn"].toObject()["codec"].toString() == "video/VP9"; }, 10s, 200ms);
    EXPECT_TRUE(vp9) << "the browser decodes "
                     << rig.peer->LastStats()["videoIn"].toObject()["codec"].toString().toStdString() << " from zumi\n"
                     << rig.peer->JingleStanzas();

    ASSERT_TRUE(rig.peer->Send("hangup"));
    EXPECT_TRUE(rig.peer->WaitFor("terminated", 10s)) << rig.peer->Diagnostics();
    rig.Quit();
}

// The description of one medium in a Jingle stanza, from its <description> to its end; empty
// when the stanza has none of that medium.
std::string InteropDescriptionOf(const std::string& stanza, const std::string& media) {
    size_t at = stanza.find("media=\"" + media + "\"");
    if (at == std::string::npos) at = stanza.find("media='" + media + "'");
    if (at == std::string::npos) return "";
    const size_t open = stanza.rfind("<description", at);
    const size_t close = stanza.find("</description>", at);
    return open == std::string::npos || close == std::string::npos ? "" : stanza.substr(open, close - open);
}

// zumi calls the browser from its chat and the page answers; zumi hangs up.
TEST(JingleInterop, ZumiCallsBrowserWhichAnswersThenZumiHangsUp) {
    const std::string missing = BrowserPeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    InteropRig rig("interop-zumi-calls");
    ASSERT_NO_FATAL_FAILURE(rig.SignedIn());

    ASSERT_NO_FATAL_FAILURE(rig.ZumiCallsAndTheBrowserAnswers());

    // Retransmission is negotiated both ways: zumi's offer and the browser's answer each give
    // their video a retransmission codec tied to a video codec and pair the video source with
    // its retransmission source.
    std::string initiate, accept;
    rig.peer->WaitFor("xml-in", [&](const BrowserEvent& e) {
        if (!e.data.toString().contains("session-initiate")) return false;
        initiate = e.data.toString().toStdString();
        return true;
    }, 30s);
    rig.peer->WaitFor("xml-out", [&](const BrowserEvent& e) {
        if (!e.data.toString().contains("session-accept")) return false;
        accept = e.data.toString().toStdString();
        return true;
    }, 30s);
    for (const auto& [who, stanza] : {std::pair{"zumi's offer", initiate}, std::pair{"the browser's answer", accept}}) {
        const std::string video = InteropDescriptionOf(stanza, "video");
        ASSERT_NE(video, "") << who << ": " << stanza;
        auto has = [&](const std::string& attribute, const std::string& value) {
            return video.find(attribute + "=\"" + value + "\"") != std::string::npos ||
                   video.find(attribute + "='" + value + "'") != std::string::npos;
        };
        EXPECT_TRUE(has("name", "rtx")) << who << ": " << video;
        EXPECT_TRUE(has("name", "apt")) << who << ": " << video;
        EXPECT_TRUE(has("semantics", "FID")) << who << ": " << video;
        EXPECT_TRUE(has("type", "nack")) << who << ": " << video;
    }

    rig.MediaBothWays("interop-zumi-calls-in-call.png");

    // zumi hangs up in its window of the peer: the browser's session ends.
    EXPECT_TRUE(CallWindowsPress(rig.display, *rig.zumi, [&] { return rig.Windows(); }, kZumiSeesPeer, " end call at ",
                                 [&] { return rig.Windows().find(" none") != std::string::npos; }))
        << rig.Windows();
    EXPECT_TRUE(rig.peer->WaitFor("terminated", 30s)) << rig.peer->Diagnostics();
    EXPECT_TRUE(WaitForText(rig.home.Log(), "Call local media: camera feeds and the local window stopped", 30s));
    KeepScreenshot(rig.display, "interop-zumi-calls-ended.png");
    rig.Quit();
}

// Sources are optional in Jingle: the browser answers zumi's call with a description whose
// video names no source, and no header extension that would name the stream's section, while
// its audio names its own (the page's Jingle is changed, the browser's own description and
// media are not). zumi places the unnamed video by its payload type, the one section that has
// it: its window shows the browser's moving picture and its speaker the browser's tone, as in
// the call beside, where the browser names every source.
TEST(JingleInterop, ZumiShowsTheVideoOfABrowserThatNamesNoVideoSource) {
    const std::string missing = BrowserPeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    InteropRig rig("interop-no-video-source");
    rig.withholdVideoSources = true;
    ASSERT_NO_FATAL_FAILURE(rig.SignedIn());

    ASSERT_NO_FATAL_FAILURE(rig.ZumiCallsAndTheBrowserAnswers());

    // The answer as it went out (the page accepts before StanzaJS has made it): its video names
    // nothing, its audio its source.
    std::string accept;
    rig.peer->WaitFor("xml-out", [&](const BrowserEvent& e) {
        if (!e.data.toString().contains("session-accept")) return false;
        accept = e.data.toString().toStdString();
        return true;
    }, 30s);
    const std::string video = InteropDescriptionOf(accept, "video"), audio = InteropDescriptionOf(accept, "audio");
    ASSERT_NE(video, "") << accept;
    EXPECT_EQ(video.find("<source"), std::string::npos) << video;
    EXPECT_EQ(video.find("sdes:mid"), std::string::npos) << video;
    EXPECT_NE(audio.find("<source"), std::string::npos) << "the page still names its audio source: " << audio;

    rig.MediaBothWays("interop-no-video-source-in-call.png");

    EXPECT_TRUE(CallWindowsPress(rig.display, *rig.zumi, [&] { return rig.Windows(); }, kZumiSeesPeer, " end call at ",
                                 [&] { return rig.Windows().find(" none") != std::string::npos; }))
        << rig.Windows();
    EXPECT_TRUE(rig.peer->WaitFor("terminated", 30s)) << rig.peer->Diagnostics();
    rig.Quit();
}

// What the browser's inbound video counted over the loss window.
struct LossFigures {
    int frames = 0, nacks = 0, plis = 0, lost = 0, freezes = 0, retransmitted = 0;
    double freezeSeconds = 0;
    bool countsRetransmitted = false, countsFreezes = false;
    std::string Text() const {
        return "frames decoded " + std::to_string(frames) + ", freezes " + std::to_string(freezes) + " (" +
               std::to_string(freezeSeconds) + " s), NACKs " + std::to_string(nacks) + ", PLIs " + std::to_string(plis) +
               ", packets lost " + std::to_string(lost) + ", retransmitted received " +
               (countsRetransmitted ? std::to_string(retransmitted) : std::string("not counted"));
    }
};

constexpr int kLossPercent = 10;
constexpr double kLossWindowMs = 20000;

// zumi calls the browser; once the browser decodes zumi's picture, a tenth of the UDP zumi
// sends on the call's path (its media socket to the browser's; the signalling is TCP) is
// dropped, and the browser's counts are read over a fixed stretch of its own stats' clock.
LossFigures ZumiCallsTheBrowserOverALossyPath(bool refuseRetransmission) {
    const std::string name = refuseRetransmission ? "interop-loss-no-rtx" : "interop-loss-rtx";
    InteropRig rig(name);
    rig.refuseRetransmission = refuseRetransmission;
    LossFigures out;
    [&] {
        ASSERT_NO_FATAL_FAILURE(rig.SignedIn());
        ASSERT_NO_FATAL_FAILURE(rig.ZumiCallsAndTheBrowserAnswers());
        // The answer as it went out names retransmission exactly when the page takes it.
        std::string accept;
        rig.peer->WaitFor("xml-out", [&](const BrowserEvent& e) {
            if (!e.data.toString().contains("session-accept")) return false;
            accept = e.data.toString().toStdString();
            return true;
        }, 30s);
        const std::string video = InteropDescriptionOf(accept, "video");
        ASSERT_NE(video, "") << accept;
        EXPECT_EQ(video.find("\"rtx\"") == std::string::npos && video.find("'rtx'") == std::string::npos,
                  refuseRetransmission) << video;

        // Connected, zumi's picture decoded and frames coming.
        int firstFrames = -1;
        const bool decoding = zumi_test::WaitUntil(
            [&] {
                const QJsonObject s = rig.peer->LastStats();
                if (s["connection"].toString() != "connected" || s["videoWidth"].toInt() <= 0) return false;
                const int frames = s["videoIn"].toObject()["framesDecoded"].toInt();
                if (firstFrames < 0) firstFrames = frames;
                return frames >= firstFrames + 30;
            },
            90s, 200ms);
        ASSERT_TRUE(decoding) << "the browser decodes no picture of zumi's";

        // The browser's pair: "<type> <address>:<port> -> <type> <address>:<port>", the far
        // end zumi's.
        const std::string pair = rig.peer->LastStats()["pair"].toString().toStdString();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(pair, m, std::regex(R"((\w+) [\d.]+:(\d+) -> (\w+) [\d.]+:(\d+))"))) << pair;
        ASSERT_EQ(m[3].str(), "host") << "zumi's end of the path is no host candidate: " << pair;
        const std::string browserPort = m[2].str(), zumiPort = m[4].str();
        for (const std::vector<std::string>& step :
             {std::vector<std::string>{"nft", "add", "table", "inet", "zumiloss"},
              std::vector<std::string>{"nft", "add", "chain", "inet", "zumiloss", "out", "{", "type", "filter", "hook",
                                       "output", "priority", "0", ";", "}"},
              std::vector<std::string>{"nft", "add", "rule", "inet", "zumiloss", "out", "udp", "sport", zumiPort, "udp",
                                       "dport", browserPort, "numgen", "random", "mod", "100", "<",
                                       std::to_string(kLossPercent), "drop"}})
            ASSERT_TRUE(RunToEnd(step)) << "nft: " << step[1] << " " << step[2] << " " << step[3];

        // The window starts at the browser's first sample taken with the loss in place.
        const QJsonObject before = rig.peer->LastStats()["videoIn"].toObject();
        QJsonObject first, last;
        const bool measured = zumi_test::WaitUntil(
            [&] {
                const QJsonObject now = rig.peer->LastStats()["videoIn"].toObject();
                if (now["at"].toDouble() <= before["at"].toDouble()) return false;
                if (first.isEmpty()) first = now;
                last = now;
                return now["at"].toDouble() - first["at"].toDouble() >= kLossWindowMs;
            },
            90s, 200ms);
        ASSERT_TRUE(measured) << "the browser's stats stopped during the window";
        const auto delta = [&](const char* key) { return last[key].toDouble() - first[key].toDouble(); };
        out.frames = static_cast<int>(delta("framesDecoded"));
        out.nacks = static_cast<int>(delta("nacks"));
        out.plis = static_cast<int>(delta("plis"));
        out.lost = static_cast<int>(delta("lost"));
        out.countsFreezes = first["freezes"].toInt() >= 0;
        out.freezes = static_cast<int>(delta("freezes"));
        out.freezeSeconds = delta("freezeSeconds");
        // The browser counts retransmitted packets from the first one it takes: none yet reads as 0.
        out.countsRetransmitted = last["retransmitted"].toInt() >= 0;
        out.retransmitted = last["retransmitted"].toInt() - std::max(0, first["retransmitted"].toInt());
        std::fprintf(stderr, "%s: over %.0f s with %d %% of zumi's media dropped: %s\n", name.c_str(),
                     kLossWindowMs / 1000, kLossPercent, out.Text().c_str());

        RunToEnd({"nft", "delete", "table", "inet", "zumiloss"});
        EXPECT_TRUE(CallWindowsPress(rig.display, *rig.zumi, [&] { return rig.Windows(); }, kZumiSeesPeer,
                                     " end call at ", [&] { return rig.Windows().find(" none") != std::string::npos; }))
            << rig.Windows();
        EXPECT_TRUE(rig.peer->WaitFor("terminated", 30s)) << rig.peer->Diagnostics();
        rig.Quit();
    }();
    return out;
}

// The browser receives zumi's video over a path that loses a tenth of it, once with the
// retransmission both negotiate and once answering without it: with it the browser asks for
// the lost packets, gets them again, and its picture decodes clearly more frames and stands
// still for less time than without, where only fresh key frames repair it.
TEST(JingleInteropLoss, TheBrowserRepairsZumisVideoWithRetransmission) {
    const std::string missing = BrowserPeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const LossFigures with = ZumiCallsTheBrowserOverALossyPath(false);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const LossFigures without = ZumiCallsTheBrowserOverALossyPath(true);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    EXPECT_GT(with.nacks, 0) << with.Text();
    if (with.countsRetransmitted) EXPECT_GT(with.retransmitted, 0) << with.Text();
    // Without, the loss shows and nothing is asked for or sent again.
    EXPECT_GT(without.lost, 0) << without.Text();
    EXPECT_EQ(without.nacks, 0) << without.Text();
    if (without.countsRetransmitted) EXPECT_EQ(without.retransmitted, 0) << without.Text();
    EXPECT_GT(with.frames, without.frames * 5 / 4) << "with: " << with.Text() << "\nwithout: " << without.Text();
    // A browser that decoded nothing in the window counts no freeze (one lies between two frames):
    // then the frames above are the comparison.
    if (with.countsFreezes && without.countsFreezes && without.frames > 0)
        EXPECT_LT(with.freezeSeconds, without.freezeSeconds) << "with: " << with.Text() << "\nwithout: " << without.Text();
}

}  // namespace
