// The PIN lock is the gate of what acts for the user, in the real zumi: a missed call's "Call
// Back" on the desktop's notification server calls back from the unlocked client (the
// control), but from a locked one nothing is placed and the log says what was refused. bob's
// first run has no PIN; alice calls, he declines, and its notice's button calls her back.
// A second missed call's notice stays on the desktop while bob's zumi ends; his account gets a
// PIN (written into its encrypted database, as the PIN windows store it); the next start
// locks, and the earlier run's button calls nobody. alice's call rings on bob's speaker while
// he is unlocked; locked, his speaker stays silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "process/AccountArchive.h"
#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/PulseRig.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ZumiPinLockGate, ALockedClientsNotificationButtonCallsNobodyAnUnlockedOnesCallsBack) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PulseRig aliceSound, bobSound;
    ASSERT_TRUE(CallWindowsSound(aliceSound, 600)) << aliceSound.Error();
    ASSERT_TRUE(CallWindowsSound(bobSound, 670)) << bobSound.Error();
    xmpprig::ProsodyServer prosody(ContactPair("Alice-Pw-12", "Bob-Pw-12"));
    XmppSignInService service(prosody);
    const std::string display = desktop.x.display();
    zumi_test::PulseRig::Recorder bobSpeaker(bobSound, "speaker.monitor");
    ASSERT_TRUE(bobSpeaker.Ok());
    Home bobHome, aliceHome;
    int bobRun = 1;
    const auto bobLogName = [&] { return bobHome.dir + "/zumi-" + std::to_string(bobRun) + ".log"; };
    const auto startBob = [&] {
        return std::make_unique<Child>(bobHome, CallWindowsArguments(service, "bob", "Bob-Pw-12"),
                                       CallWindowsEnvironment(desktop, service, 85, bobHome, "blue", "0,0", &bobSound),
                                       bobLogName());
    };
    std::unique_ptr<Child> bobZumi = startBob();
    ASSERT_TRUE(WaitForText(bobLogName(), "Main window shown", 180s)) << ReadLog(bobLogName());
    Child aliceZumi(aliceHome, CallWindowsArguments(service, "alice", "Alice-Pw-12"),
                    CallWindowsEnvironment(desktop, service, 86, aliceHome, "smpte", "0,540", &aliceSound,
                                           {"ZUMI_TEST_CALL_WINDOWS=bob"}));
    const auto aliceLog = [&] { return ReadLog(aliceHome.Log()); };
    const auto bobLog = [&] { return ReadLog(bobLogName()); };
    const auto aliceCalls = [&] { return NewestLineWith(aliceLog(), "Call windows:"); };
    const auto aliceWindows = [&] { return NewestLineWith(aliceLog(), "Video windows:"); };
    const auto bobWindows = [&] { return NewestLineWith(bobLog(), "Video windows:"); };
    const std::string bobSeesAlice = " remote alice feed 0";
    const std::string aliceSeesBob = " remote bob feed 0";

    // alice calls, bob declines: the newest missed call's Notify on the desktop.
    int round = 0;
    const auto missedCall = [&](bool ringHeard) -> zumi_test::NotifyCall {
        ++round;
        const size_t declinesBefore = Count(bobLog(), "Call bar: decline");
        EXPECT_TRUE(zumi_test::WaitUntil([&] { return aliceCalls().find(" call button at ") != std::string::npos; }, 180s))
            << aliceLog();
        RaiseWindowsOf(display, aliceZumi.Pid());
        EXPECT_TRUE(ClickWhere(display, aliceCalls(), " call button at "));
        if (ringHeard) {
            // Unlocked, the call rings on bob's speaker.
            double level = -120;
            EXPECT_TRUE(zumi_test::PulseEventually([&] {
                level = std::max(level, zumi_test::RecentLevelDbfs(bobSpeaker));
                return level > -40;
            }, 30s)) << level << " dBFS\n" << LastLinesOf(bobLog(), 30);
        }
        EXPECT_TRUE(CallWindowsPress(display, *bobZumi, bobWindows, bobSeesAlice, " decline at ",
                                     [&] { return Count(bobLog(), "Call bar: decline") > declinesBefore; }))
            << bobWindows() << "\n" << LastLinesOf(bobLog(), 40);
        EXPECT_TRUE(zumi_test::WaitUntil([&] { return bobWindows().find(" none") != std::string::npos; }, 60s));
        zumi_test::NotifyCall missed;
        EXPECT_TRUE(zumi_test::WaitUntil(
            [&] {
                size_t seen = 0;
                for (const auto& call : desktop.notifications->Calls())
                    if (call.body.contains("Missed call") && call.summary == "alice" && call.id != 0 &&
                        ++seen == static_cast<size_t>(round))
                        missed = call;
                return missed.id != 0;
            },
            30s))
            << LastLinesOf(bobLog(), 40);
        return missed;
    };
    const auto callBackOf = [](const zumi_test::NotifyCall& call) {
        for (int i = 0; i + 1 < call.actions.size(); i += 2)
            if (call.actions[i + 1] == "Call Back") return call.actions[i];
        return QString();
    };

    // Unlocked (the control): the button calls alice back, her zumi rings; she declines.
    const zumi_test::NotifyCall first = missedCall(true);
    ASSERT_NE(first.id, 0u);
    const QString firstCallBack = callBackOf(first);
    ASSERT_FALSE(firstCallBack.isEmpty()) << first.actions.join("|").toStdString();
    desktop.notifications->InvokeAction(desktop.host.Connection(), first.id, firstCallBack);
    ASSERT_TRUE(WaitForText(bobLogName(), "Sending call request to alice@", 30s)) << LastLinesOf(bobLog(), 40);
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return CallWindowEntry(aliceWindows(), aliceSeesBob).find(" decline at ") != std::string::npos; }, 60s))
        << aliceWindows();
    ASSERT_TRUE(CallWindowsPress(display, aliceZumi, aliceWindows, aliceSeesBob, " decline at ",
                                 [&] { return aliceWindows().find(aliceSeesBob) == std::string::npos; }))
        << aliceWindows();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return bobWindows().find(" none") != std::string::npos; }, 60s));

    // A second missed call stays on the desktop; bob's zumi ends, his account gets a PIN, and
    // the next start locks.
    const zumi_test::NotifyCall second = missedCall(false);
    ASSERT_NE(second.id, 0u);
    const QString secondCallBack = callBackOf(second);
    ASSERT_FALSE(secondCallBack.isEmpty());
    StopCallWindowsZumis({bobZumi.get()});
    ASSERT_TRUE(StoreAccountPin(prosody, bobHome.dir, "bob", "2580"));
    ++bobRun;
    bobZumi = startBob();
    ASSERT_TRUE(WaitForText(bobLogName(), "PIN lock: locking the application", 180s)) << LastLinesOf(bobLog(), 60);
    KeepScreenshot(display, "pin-gate-locked.png");
    const size_t aliceRingsBefore = Count(aliceLog(), aliceSeesBob);
    desktop.notifications->InvokeAction(desktop.host.Connection(), second.id, secondCallBack);
    // Refused, and said; nothing goes out. (A click that comes while the starting session is
    // still locking is refused as undecided, one after as locked: either way the gate's.)
    ASSERT_TRUE(WaitForText(bobLogName(), ", refused: a call to alice", 30s))
        << LastLinesOf(bobLog(), 60);
    // Written just after the refusal, once the actions have run.
    EXPECT_TRUE(WaitForText(bobLogName(), "Notification: a click on a notification of an earlier run", 30s))
        << LastLinesOf(bobLog(), 60);
    EXPECT_EQ(bobLog().find("Sending call request to"), std::string::npos) << LastLinesOf(bobLog(), 60);
    EXPECT_EQ(bobLog().find("Video Calling"), std::string::npos);
    EXPECT_EQ(Count(aliceLog(), aliceSeesBob), aliceRingsBefore);
    KeepScreenshot(display, "pin-gate-refused.png");

    // alice calls the locked client: its ring is asked for, and nothing sounds on bob's speaker
    // (a ring reached it well within this time while he was unlocked).
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return aliceCalls().find(" call button at ") != std::string::npos; }, 60s))
        << aliceCalls();
    RaiseWindowsOf(display, aliceZumi.Pid());
    ASSERT_TRUE(ClickWhere(display, aliceCalls(), " call button at "));
    ASSERT_TRUE(WaitForText(bobLogName(), "zumiUI::PlayAlert: type 0", 60s)) << LastLinesOf(bobLog(), 40);
    double loudest = -120;
    EXPECT_FALSE(zumi_test::PulseEventually([&] {
        loudest = std::max(loudest, zumi_test::RecentLevelDbfs(bobSpeaker));
        return loudest > -60;
    }, 5s)) << loudest << " dBFS";

    StopCallWindowsZumis({&aliceZumi, bobZumi.get()});
}

}  // namespace
