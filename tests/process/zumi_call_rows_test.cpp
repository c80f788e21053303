// What the caller's dialing window shows of a placed call, in the real program on a desktop of
// the test's own: the row goes once the callee answers, and a press on the video button during
// the call lists nobody; the ways a call ends before it is
// answered: the callee declines, the callee is not signed in (and has a name with markup,
// shown as typed), or the caller cancels two calls at once. Each callee runs his own zumi; the caller's dialing window and every call
// window are read from the watchers' lines, and pointer clicks (XTEST) press the buttons.
// Pictures of each state go to TEST_ARTEFACT_DIR.
#include <gloox/tag.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "process/CallWindowsRig.h"
#include "support/DBusTestServices.h"
#include "support/PrivateDesktop.h"
#include "support/PulseRig.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

xmpprig::ProsodyOptions CallRowsServer() {
    return {.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "Bob-Pw-9"}, {"carol", "Carol-Pw-9"}},
            .modules = {"private", "carbons", "test_rosters"},
            // carol's name for alice is markup, which must show as typed.
            .hostConfig = {R"(test_rosters = { alice = { bob = "both"; carol = { "both", name = [[{"fn":"<b>x</b>"}]] } }; )"
                           R"(bob = { alice = "both" }; carol = { alice = "both" } })"}};
}

// The dialing window's entry for `account` on a "Call windows:" line, up to the next entry.
std::string CallRowsRow(const std::string& line, const std::string& account) {
    const size_t at = line.find("; row " + account + " ");
    if (at == std::string::npos) return {};
    const size_t end = line.find("; ", at + 2);
    return line.substr(at, end == std::string::npos ? end : end - at);
}

// alice's zumi presses the video button of the chat the watcher has open with `callee`.
bool CallRowsPlaceCall(const std::string& display, const std::function<std::string()>& calls,
                       const std::string& callee) {
    const std::string button = "Call windows: chat " + callee + " call button at ";
    if (!zumi_test::WaitUntil([&] { return calls().find(button) != std::string::npos; }, 180s)) return false;
    return ClickWhere(display, calls(), " call button at ");
}

TEST(ZumiCallRows, TheCallersRowGoesOnceTheCalleeAnswersAndPressingCallAgainListsNobody) {
    AnsweredCallWindows call(41, 590, 660);
    call.Answered();
    if (HasFatalFailure()) return;
    const auto calls = [&] { return call.AliceCalls(); };
    // The call is up: media flows both ways.
    std::string levels;
    EXPECT_TRUE(call.BothHearEachOther(60s, levels)) << levels;
    // Her only row went, so the dialing window went with it.
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return calls().find("; dialing none") != std::string::npos; }, 30s))
        << calls() << "\n" << call.AliceLog();
    EXPECT_EQ(calls().find("Connecting..."), std::string::npos) << calls();
    KeepScreenshot(call.display, "call-rows-answered.png");

    // Pressing the video button again during the call calls nobody, and lists nobody: no row
    // says "Connecting..." for a call that is up. What the press would have listed is shown
    // before a later click of hers is taken (her microphone box), so her log then holds it.
    const size_t pressedAt = call.AliceLog().size();
    RaiseWindowsOf(call.display, call.aliceZumi->Pid());
    ASSERT_TRUE(ClickWhere(call.display, calls(), " call button at ")) << calls();
    // bob takes part in her running meeting (the call) already: the press stops there.
    ASSERT_TRUE(WaitForText(call.aliceHome.Log(), "is in the running meeting already, not called", 30s))
        << call.AliceLog();
    const auto aliceWindows = [&] { return call.AliceWindows(); };
    ASSERT_TRUE(CallWindowsPress(call.display, *call.aliceZumi, aliceWindows, " local alice feed 0", " mic unchecked at ",
                                 [&] {
                                     return call.AliceLog().find("Local video window: microphone muted", pressedAt) !=
                                            std::string::npos;
                                 }))
        << call.AliceWindows();
    EXPECT_EQ(call.AliceLog().find("Dialing window: bob status", pressedAt), std::string::npos)
        << call.AliceLog().substr(pressedAt);
    EXPECT_NE(calls().find("; dialing none"), std::string::npos) << calls();
    KeepScreenshot(call.display, "call-rows-pressed-again.png");

    // End call closes both sides' windows, and still no row came. Her own window lies over
    // part of her window of bob (where depends on when each was placed): the press raises the
    // window it clicks into first.
    EXPECT_TRUE(CallWindowsPress(call.display, *call.aliceZumi, aliceWindows, call.aliceSeesBob, " end call at ", [&] {
        return call.AliceWindows().find(" none") != std::string::npos &&
               call.BobWindows().find(" none") != std::string::npos;
    })) << call.AliceWindows() << "\n" << call.BobWindows();
    EXPECT_EQ(call.AliceLog().find("; row bob", pressedAt), std::string::npos) << call.AliceLog().substr(pressedAt);
    KeepScreenshot(call.display, "call-rows-pressed-again-ended.png");
    call.Quit();
}

TEST(ZumiCallRows, ADeclinedCallShowsItsFinalStatusWithCloseAndLeavesNoCallWindow) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    xmpprig::ProsodyServer prosody(CallRowsServer());
    XmppSignInService service(prosody);

    Home bobHome;
    Child bobZumi(bobHome, service.Arguments("bob", "Bob-Pw-9"),
                  CallWindowsEnvironment(desktop, service, 51, bobHome, "blue", "0,0"));
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadLog(bobHome.Log());
    Home aliceHome;
    Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"),
                    CallWindowsEnvironment(desktop, service, 52, aliceHome, "smpte", "0,540", nullptr,
                                           {"ZUMI_TEST_CALL_WINDOWS=bob"}));
    const auto aliceLog = [&] { return ReadLog(aliceHome.Log()); };
    const auto bobLog = [&] { return ReadLog(bobHome.Log()); };
    const auto calls = [&] { return NewestLineWith(aliceLog(), "Call windows:"); };
    const auto bobWindows = [&] { return NewestLineWith(bobLog(), "Video windows:"); };
    const auto aliceWindows = [&] { return NewestLineWith(aliceLog(), "Video windows:"); };

    ASSERT_TRUE(CallRowsPlaceCall(display, calls, "bob")) << aliceLog();
    const std::string ringing = " remote alice feed 0";
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return CallWindowEntry(bobWindows(), ringing).find(" decline at ") != std::string::npos; }, 120s))
        << bobWindows() << "\n" << bobLog();
    KeepScreenshot(display, "call-rows-decline-ringing.png");
    ASSERT_TRUE(ClickWhere(display, CallWindowEntry(bobWindows(), ringing), " decline at ")) << bobWindows();
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Call bar: decline", 30s)) << bobLog();

    // bob's window goes; alice's row turns to its final status with Close and no cancel.
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return bobWindows().find(" none") != std::string::npos; }, 60s))
        << bobWindows();
    const std::string declined = "; row bob \"bob\" \"Unable to take your call\"";
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return calls().find(declined) != std::string::npos && calls().find("; close at ") != std::string::npos; },
        60s))
        << calls();
    EXPECT_EQ(calls().find("; cancel calls at "), std::string::npos) << calls();
    EXPECT_EQ(aliceWindows().find(" remote "), std::string::npos) << aliceWindows();
    KeepScreenshot(display, "call-rows-declined.png");

    // Close takes the dialing window away, and no call window shows on either side.
    ASSERT_TRUE(ClickWhere(display, calls(), "; close at ")) << calls();
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return calls().find("; dialing none") != std::string::npos; }, 30s))
        << calls();
    EXPECT_NE(bobWindows().find(" none"), std::string::npos) << bobWindows();
    EXPECT_EQ(aliceWindows().find(" remote "), std::string::npos) << aliceWindows();
    KeepScreenshot(display, "call-rows-declined-closed.png");

    StopCallWindowsZumis({&aliceZumi, &bobZumi});
}

TEST(ZumiCallRows, CallingAUserWhoIsNotSignedInShowsOfflineWithCloseAndTheirMarkupNameAsTyped) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    xmpprig::ProsodyServer prosody(CallRowsServer());
    XmppSignInService service(prosody);

    Home aliceHome;
    Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"),
                    CallWindowsEnvironment(desktop, service, 53, aliceHome, "smpte", "0,540", nullptr,
                                           {"ZUMI_TEST_CALL_WINDOWS=carol"}));
    const auto aliceLog = [&] { return ReadLog(aliceHome.Log()); };
    const auto calls = [&] { return NewestLineWith(aliceLog(), "Call windows:"); };

    ASSERT_TRUE(CallRowsPlaceCall(display, calls, "carol")) << aliceLog();
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            return calls().find("; row carol \"<b>x</b>\" \"Offline\"") != std::string::npos &&
                   calls().find("; close at ") != std::string::npos;
        },
        60s))
        << calls() << "\n" << aliceLog();
    EXPECT_EQ(calls().find("; cancel calls at "), std::string::npos) << calls();
    EXPECT_EQ(CallRowsRow(calls(), "carol").find(" live "), std::string::npos) << calls();
    KeepScreenshot(display, "call-rows-offline.png");

    ASSERT_TRUE(ClickWhere(display, calls(), "; close at ")) << calls();
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return calls().find("; dialing none") != std::string::npos; }, 30s))
        << calls();

    StopCallWindowsZumis({&aliceZumi});
}

TEST(ZumiCallRows, CancelCallsStopsTheRingOfBothConnectingCalls) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    zumi_test::PulseRig bobSound, carolSound;
    ASSERT_TRUE(CallWindowsSound(bobSound, 440)) << bobSound.Error();
    ASSERT_TRUE(CallWindowsSound(carolSound, 660)) << carolSound.Error();
    zumi_test::PulseRig::Recorder bobSpeaker(bobSound, "speaker.monitor");
    zumi_test::PulseRig::Recorder carolSpeaker(carolSound, "speaker.monitor");
    ASSERT_TRUE(bobSpeaker.Ok() && carolSpeaker.Ok());
    xmpprig::ProsodyServer prosody(CallRowsServer());
    XmppSignInService service(prosody);

    Home bobHome, carolHome;
    Child bobZumi(bobHome, service.Arguments("bob", "Bob-Pw-9"),
                  CallWindowsEnvironment(desktop, service, 54, bobHome, "blue", "0,0", &bobSound));
    Child carolZumi(carolHome, service.Arguments("carol", "Carol-Pw-9"),
                    CallWindowsEnvironment(desktop, service, 55, carolHome, "blue", "680,0", &carolSound));
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadLog(bobHome.Log());
    ASSERT_TRUE(WaitForText(carolHome.Log(), "Main window shown", 180s)) << ReadLog(carolHome.Log());
    Home aliceHome;
    Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"),
                    CallWindowsEnvironment(desktop, service, 56, aliceHome, "smpte", "0,540", nullptr,
                                           {"ZUMI_TEST_CALL_WINDOWS=bob,carol"}));
    const auto aliceLog = [&] { return ReadLog(aliceHome.Log()); };
    const auto calls = [&] { return NewestLineWith(aliceLog(), "Call windows:"); };

    struct Callee {
        std::string name;
        Home& home;
        zumi_test::PulseRig::Recorder& speaker;
        std::string Windows() const { return NewestLineWith(ReadLog(home.Log()), "Video windows:"); }
    };
    const Callee callees[] = {{"bob", bobHome, bobSpeaker}, {"carol", carolHome, carolSpeaker}};

    // alice calls bob, then carol from the next chat; both rows connect and both callees ring.
    for (const Callee& callee : callees) {
        ASSERT_TRUE(CallRowsPlaceCall(display, calls, callee.name)) << aliceLog();
        ASSERT_TRUE(zumi_test::WaitUntil(
            [&] { return CallWindowEntry(callee.Windows(), " remote alice feed 0").find(" accept at ") != std::string::npos; },
            120s))
            << callee.name << ": " << callee.Windows();
    }
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            return CallRowsRow(calls(), "bob").find("\"Connecting...\"") != std::string::npos &&
                   CallRowsRow(calls(), "carol").find("\"Connecting...\"") != std::string::npos &&
                   calls().find("; cancel calls at ") != std::string::npos;
        },
        60s))
        << calls();
    for (const Callee& callee : callees) {
        double ring = -120;
        EXPECT_TRUE(zumi_test::PulseEventually([&] {
            ring = std::max(ring, zumi_test::RecentLevelDbfs(callee.speaker));
            return ring > -40;
        }, 30s)) << callee.name << " rings at " << ring << " dBFS\n" << ReadLog(callee.home.Log());
    }
    KeepScreenshot(display, "call-rows-two-connecting.png");

    // One press on Cancel Calls withdraws both; both rings stop and both windows go.
    ASSERT_TRUE(ClickWhere(display, calls(), "; cancel calls at ")) << calls();
    EXPECT_TRUE(WaitForText(aliceHome.Log(), "Dialing window: cancel calls, bob", 30s)) << aliceLog();
    EXPECT_TRUE(WaitForText(aliceHome.Log(), "Dialing window: cancel calls, carol", 30s)) << aliceLog();
    for (const Callee& callee : callees) {
        EXPECT_TRUE(zumi_test::WaitUntil([&] { return callee.Windows().find(" none") != std::string::npos; }, 60s))
            << callee.name << ": " << callee.Windows();
        double level = 0;
        EXPECT_TRUE(zumi_test::PulseEventually([&] {
            level = zumi_test::RecentLevelDbfs(callee.speaker);
            return level < -70;
        }, 30s)) << callee.name << " still plays at " << level << " dBFS";
    }
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return calls().find("; cancel calls at ") == std::string::npos; }, 30s))
        << calls();
    KeepScreenshot(display, "call-rows-cancelled-both.png");

    StopCallWindowsZumis({&aliceZumi, &bobZumi, &carolZumi});
}

}  // namespace
