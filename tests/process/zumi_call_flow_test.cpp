// A whole call between two real zumi on one desktop of the test's own, each with its own
// test-pattern camera (alice the SMPTE bars, bob plain blue) and its own microphone and
// speaker on a private sound server (PULSE_SOURCE / PULSE_SINK per process). alice presses the
// video button in bob's chat; bob's remote window rings with Accept and Decline; a pointer
// click on Accept answers. Then bob sees alice's bars the right way round, alice sees blue and
// her own bars mirrored in her local window, and each speaker carries the other's tone. End
// call closes the windows on both sides. Pictures of each step go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <array>
#include <functional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/DBusTestServices.h"
#include "support/PrivateDesktop.h"
#include "support/PulseRig.h"
#include "support/ThreadNames.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

// No alert sound has these: the ring and the ringback still play as the call comes up, and
// the leakage of theirs would pass for the peer's tone.
constexpr int kAliceTone = 590;
constexpr int kBobTone = 660;

struct CallFlowRect {
    int x = 0, y = 0, w = 0, h = 0;
};
bool CallFlowPicture(const std::string& entry, CallFlowRect& r) {
    const size_t at = entry.find(" picture ");
    return at != std::string::npos &&
           std::sscanf(entry.c_str() + at + 9, "%d,%d,%d,%d", &r.x, &r.y, &r.w, &r.h) == 4 && r.w > 20 && r.h > 20;
}

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// What a window's picture shows: the lit span of a row across its middle (the picture
// keeps its shape inside a larger canvas) cut into seven bars, the mean colour of each.
std::array<Rgb, 7> CallFlowBars(const QImage& picture) {
    std::array<Rgb, 7> bars{};
    if (picture.isNull()) return bars;
    const int row = picture.height() * 45 / 100;
    int left = -1, right = -1;
    for (int x = 0; x < picture.width(); ++x) {
        const QColor c = picture.pixelColor(x, row);
        if (std::max({c.red(), c.green(), c.blue()}) > 40) {
            if (left < 0) left = x;
            right = x;
        }
    }
    if (left < 0 || right - left < 14) return bars;
    const int span = right - left + 1;
    for (int bar = 0; bar < 7; ++bar) {
        const int x0 = left + span * bar / 7 + span / 28, x1 = left + span * (bar + 1) / 7 - span / 28;
        long r = 0, g = 0, b = 0, n = 0;
        for (int y = row - 4; y <= row + 4; ++y)
            for (int x = x0; x < x1; ++x) {
                const QColor c = picture.pixelColor(x, y);
                r += c.red(), g += c.green(), b += c.blue(), ++n;
            }
        if (n) bars[bar] = {int(r / n), int(g / n), int(b / n)};
    }
    return bars;
}

// The SMPTE bars at 75 %: grey, yellow, cyan, green, magenta, red, blue; "on" channels are
// bright, "off" ones dark, whatever the codec did to the exact values.
bool CallFlowIsSmpte(const std::array<Rgb, 7>& bars, bool mirrored) {
    static const int kOn[7][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}};
    for (int i = 0; i < 7; ++i) {
        const Rgb& c = bars[mirrored ? 6 - i : i];
        const int got[3] = {c.r, c.g, c.b};
        for (int ch = 0; ch < 3; ++ch)
            if (kOn[i][ch] ? got[ch] < 120 : got[ch] > 90) return false;
    }
    return true;
}

bool CallFlowIsBlue(const std::array<Rgb, 7>& bars) {
    for (const Rgb& c : bars)
        if (c.b < 120 || c.r > 90 || c.g > 90) return false;
    return true;
}

std::string CallFlowText(const std::array<Rgb, 7>& bars) {
    std::string out;
    for (const Rgb& c : bars) out += "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
    return out;
}

// The whole call; with `peerMedia` each side's picture and tone must also reach the other.
void RunCallFlow(bool peerMedia) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();

    zumi_test::PulseRig aliceSound, bobSound;
    ASSERT_TRUE(CallWindowsSound(aliceSound, kAliceTone)) << aliceSound.Error();
    ASSERT_TRUE(CallWindowsSound(bobSound, kBobTone)) << bobSound.Error();
    zumi_test::PulseRig::Recorder aliceSpeaker(aliceSound, "speaker.monitor");
    zumi_test::PulseRig::Recorder bobSpeaker(bobSound, "speaker.monitor");
    ASSERT_TRUE(aliceSpeaker.Ok() && bobSpeaker.Ok());

    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "Bob-Pw-9"}},
                                    .modules = {"private", "carbons", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);

    Home bobHome;
    Child bobZumi(bobHome, service.Arguments("bob", "Bob-Pw-9"),
                  CallWindowsEnvironment(desktop, service, 26, bobHome, "blue", "0,0", &bobSound));
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadLog(bobHome.Log());
    Home aliceHome;
    Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"),
                    CallWindowsEnvironment(desktop, service, 27, aliceHome, "smpte", "0,540", &aliceSound,
                                           {"ZUMI_TEST_CALL_WINDOWS=bob"}));
    const auto aliceLog = [&] { return ReadLog(aliceHome.Log()); };
    const auto bobLog = [&] { return ReadLog(bobHome.Log()); };
    const auto aliceWindows = [&] { return NewestLineWith(aliceLog(), "Video windows:"); };
    const auto bobWindows = [&] { return NewestLineWith(bobLog(), "Video windows:"); };

    // alice presses the video button of bob's chat.
    const auto calls = [&] { return NewestLineWith(aliceLog(), "Call windows:"); };
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return calls().find(" call button at ") != std::string::npos; }, 180s))
        << aliceLog();
    int px = 0, py = 0;
    ASSERT_TRUE(PointAfter(calls(), " call button at ", px, py)) << calls();
    ASSERT_TRUE(MovePointerTo(display, px, py));
    ASSERT_TRUE(ClickPointer(display));

    // bob's remote window of alice rings with Accept and Decline; nothing of his own runs yet.
    const std::string bobSeesAlice = " remote alice feed 0";
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return CallWindowEntry(bobWindows(), bobSeesAlice).find(" accept at ") != std::string::npos; }, 120s))
        << bobWindows() << "\n" << bobLog();
    double ring = -120;
    EXPECT_TRUE(zumi_test::PulseEventually([&] {
        ring = std::max(ring, zumi_test::RecentLevelDbfs(bobSpeaker));
        return ring > -40;
    }, 30s)) << "ring at " << ring << " dBFS";
    EXPECT_EQ(bobWindows().find(" local "), std::string::npos) << bobWindows();
    EXPECT_EQ(bobLog().find("Call local media: camera feeds and the local window started"), std::string::npos);
    KeepScreenshot(display, "call-flow-ringing.png");

    // A click on Accept answers.
    ASSERT_TRUE(CallWindowsPress(display, bobZumi, bobWindows, bobSeesAlice, " accept at ",
                                 [&] { return bobLog().find("Call bar: accept") != std::string::npos; }))
        << bobWindows() << "\n" << bobLog();

    // Each sees himself (alice mirrored) and, with the peer's media, the other.
    // Both programs put their video windows in the same places of the one screen: the
    // program looked at is brought to the front first, as its user would click into it.
    struct Look {
        std::string name;
        std::function<std::string()> windows;
        std::string who;
        std::function<bool(const std::array<Rgb, 7>&)> expected;
        bool fromPeer;
        const Child* owner;
        const Home* home;
    };
    const Look looks[] = {
        {"alice sees herself", aliceWindows, " local alice feed 0", [](const auto& b) { return CallFlowIsSmpte(b, true); }, false, &aliceZumi, &aliceHome},
        {"bob sees himself", bobWindows, " local bob feed 0", CallFlowIsBlue, false, &bobZumi, &bobHome},
        {"bob sees alice", bobWindows, bobSeesAlice, [](const auto& b) { return CallFlowIsSmpte(b, false); }, true, &bobZumi, &bobHome},
        {"alice sees bob", aliceWindows, " remote bob feed 0", CallFlowIsBlue, true, &aliceZumi, &aliceHome},
    };
    for (const Look& look : looks) {
        if (look.fromPeer && !peerMedia) continue;
        std::array<Rgb, 7> bars{};
        const bool seen = zumi_test::WaitUntil(
            [&] {
                CallFlowRect r;
                if (!CallFlowPicture(CallWindowEntry(look.windows(), look.who), r)) return false;
                // The window holding the picture goes on top of the program's others: a click
                // into its main window (the call button) left that one over its own video
                // windows, and raising them all keeps their order.
                RaiseWindowsOf(display, look.owner->Pid(), r.x, r.y, r.w, r.h);
                bars = CallFlowBars(GrabScreen(display, r.x, r.y, r.w, r.h));
                return look.expected(bars);
            },
            60s);
        EXPECT_TRUE(seen) << look.name << ": " << CallFlowText(bars) << "\n"
                          << look.windows() << "\n" << LastLinesOf(ReadLog(look.home->Log()), 150);
    }
    KeepScreenshot(display, peerMedia ? "call-flow-in-call-peer-media.png" : "call-flow-in-call.png");

    // Each speaker carries the other's microphone.
    if (peerMedia) {
        // A speaker carries the peer once the peer's tone is all it plays.
        double bobHears = -120, aliceHears = -120;
        bool bobHeard = false, aliceHeard = false;
        EXPECT_TRUE(zumi_test::PulseEventually([&] {
            bobHears = zumi_test::RecentToneDbfs(bobSpeaker, kAliceTone);
            aliceHears = zumi_test::RecentToneDbfs(aliceSpeaker, kBobTone);
            bobHeard = bobHeard || (bobHears > -45 && bobHears > zumi_test::RecentLevelDbfs(bobSpeaker) - 3);
            aliceHeard = aliceHeard || (aliceHears > -45 && aliceHears > zumi_test::RecentLevelDbfs(aliceSpeaker) - 3);
            return bobHeard && aliceHeard;
        }, 60s)) << "bob hears " << bobHears << " dBFS, alice hears " << aliceHears << " dBFS";
        // Once the call came up each told the other which microphone he records from.
        const std::string told = "ZumiAudioService::SendMicrophoneDeviceInfo() to user ";
        const std::string heard = "ZumiAudioService::RemoteMicStateUpdate: Received from ";
        EXPECT_TRUE(zumi_test::WaitUntil(
            [&] {
                return aliceLog().find(told) != std::string::npos && bobLog().find(told) != std::string::npos &&
                       aliceLog().find(heard) != std::string::npos && bobLog().find(heard) != std::string::npos;
            },
            30s))
            << "alice:\n" << aliceLog() << "\nbob:\n" << bobLog();
        // Pictures that are drawn carry no status line, past the grace a window has (3 s of
        // running, then 5 s from its first check): neither "No camera" nor "Lost video feed".
        std::string status;
        zumi_test::WaitUntil(
            [&] {
                for (const std::string& entry : {CallWindowEntry(bobWindows(), bobSeesAlice),
                                                 CallWindowEntry(aliceWindows(), " remote bob feed 0")})
                    if (entry.find(" status ") != std::string::npos) status = entry;
                return !status.empty();
            },
            10s);
        EXPECT_EQ(status, "") << "a status line over a running picture";
    }

    // In the call, seen from outside each program: its sound server has its capture stream and
    // its camera captures.
    const std::vector<std::pair<zumi_test::PulseRig*, Child*>> sides = {{&aliceSound, &aliceZumi}, {&bobSound, &bobZumi}};
    // The program's record streams: the test's own recorder of the speaker left out.
    const auto records = [](const zumi_test::PulseRig* sound) {
        for (const std::string& client : sound->StreamClients(false))
            if (client != "zumi-test-recorder") return true;
        return false;
    };
    for (const auto& [sound, zumi] : sides) {
        EXPECT_TRUE(zumi_test::PulseEventually([&, sound = sound] { return records(sound); }, 30s));
        EXPECT_TRUE(zumi_test::WaitUntil([&, zumi = zumi] { return zumi_test::CameraCaptureRuns(zumi->Pid()); }, 30s));
    }

    // End call in alice's window of bob: both sides close their call windows.
    // alice's own window lies over part of her window of bob (where it lies depends on when
    // each was placed): the press raises the window it clicks into first.
    // Seen once in a full run: bob's side took the call, alice's stayed without a window of bob
    // and neither made a transport; both logs' ends say where the call stood.
    EXPECT_TRUE(CallWindowsPress(display, aliceZumi, aliceWindows, " remote bob feed 0", " end call at ", [&] {
        return bobWindows().find(" none") != std::string::npos && aliceWindows().find(" none") != std::string::npos;
    })) << bobWindows() << "\n" << aliceWindows() << "\n---- alice\n" << LastLinesOf(aliceLog(), 120) << "\n---- bob\n"
        << LastLinesOf(bobLog(), 120);
    EXPECT_TRUE(WaitForText(aliceHome.Log(), "Call local media: camera feeds and the local window stopped", 30s));
    EXPECT_TRUE(WaitForText(bobHome.Log(), "Call local media: camera feeds and the local window stopped", 30s));
    // Hung up: both release microphone and camera, within a bound (a second on a quiet machine).
    const auto hungUp = std::chrono::steady_clock::now();
    for (const auto& [sound, zumi] : sides) {
        EXPECT_TRUE(zumi_test::PulseEventually([&, sound = sound] { return !records(sound); }, 20s))
            << sound->Pactl({"list", "source-outputs"}).value_or("");
        EXPECT_TRUE(zumi_test::WaitUntil([&, zumi = zumi] { return !zumi_test::CameraCaptureRuns(zumi->Pid()); }, 20s));
    }
    EXPECT_LE(std::chrono::steady_clock::now() - hungUp, 3s) << "camera and microphone released late";
    KeepScreenshot(display, "call-flow-ended.png");
    // The call's transports went with it on both sides: the last release leaves none alive.
    for (Home* home : {&aliceHome, &bobHome}) {
        std::string last;
        EXPECT_TRUE(zumi_test::WaitUntil(
            [&] {
                last = NewestLineWith(ReadLog(home->Log()), "ZumiTransportWebRTC ");
                return last.find(" released, 0 left") != std::string::npos;
            },
            30s))
            << "the last release: " << last;
    }

    for (Child* zumi : {&aliceZumi, &bobZumi}) {
        zumi->Signal(SIGTERM);
        const int status = zumi->Wait(60s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi->Stderr();
    }
}

TEST(ZumiCallFlow, TwoUsersCallAnswerWithAClickSeeThemselvesAndHangUp) { RunCallFlow(false); }

// Both sides add their tracks when the call is established: each side's picture and tone
// reach the other on the one connection.
TEST(ZumiCallFlow, TwoUsersInACallSeeAndHearEachOther) { RunCallFlow(true); }

}  // namespace
