// The buttons of a desktop notification run their work in the real zumi, also after a restart:
// alice calls bob, bob declines, and his notification server shows the missed call with "Call
// Back". Its button, clicked on the desktop (the server's ActionInvoked with the button's key),
// makes bob's zumi call alice: her zumi rings. bob's zumi then ends and starts again; the
// button of the notification the first run showed still calls alice back.
// Pictures of each step go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/PrivateDesktop.h"
#include "support/PulseRig.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

// alice and bob, each other's contacts, on one desktop of the test's own, with a sound server each.
struct TwoOnADesktop {
    SignedInDesktop desktop;
    zumi_test::PulseRig aliceSound, bobSound;
    xmpprig::ProsodyServer prosody{ContactPair("Alice-Pw-8", "Bob-Pw-8")};
    XmppSignInService service{prosody};
    // Fatal failures stop the test.
    void Ready() {
        ASSERT_TRUE(desktop.Ready());
        ASSERT_TRUE(CallWindowsSound(aliceSound, 590)) << aliceSound.Error();
        ASSERT_TRUE(CallWindowsSound(bobSound, 660)) << bobSound.Error();
    }
};

TEST(ZumiNotificationActions, CallBackOnTheDesktopsNotificationCallsAlsoAfterARestart) {
    TwoOnADesktop two;
    ASSERT_NO_FATAL_FAILURE(two.Ready());
    SignedInDesktop& desktop = two.desktop;
    const std::string display = desktop.x.display();
    XmppSignInService& service = two.service;
    zumi_test::PulseRig &aliceSound = two.aliceSound, &bobSound = two.bobSound;
    Home bobHome, aliceHome;
    int bobRun = 1;
    const auto bobLogName = [&] { return bobHome.dir + "/zumi-" + std::to_string(bobRun) + ".log"; };
    const auto startBob = [&] {
        return std::make_unique<Child>(bobHome, CallWindowsArguments(service, "bob", "Bob-Pw-8"),
                                       CallWindowsEnvironment(desktop, service, 83, bobHome, "blue", "0,0", &bobSound),
                                       bobLogName());
    };
    std::unique_ptr<Child> bobZumi = startBob();
    ASSERT_TRUE(WaitForText(bobLogName(), "Main window shown", 180s)) << ReadLog(bobLogName());
    Child aliceZumi(aliceHome, CallWindowsArguments(service, "alice", "Alice-Pw-8"),
                    CallWindowsEnvironment(desktop, service, 84, aliceHome, "smpte", "0,540", &aliceSound,
                                           {"ZUMI_TEST_CALL_WINDOWS=bob"}));
    const auto aliceLog = [&] { return ReadLog(aliceHome.Log()); };
    const auto bobLog = [&] { return ReadLog(bobLogName()); };
    const auto aliceCalls = [&] { return NewestLineWith(aliceLog(), "Call windows:"); };
    const auto aliceWindows = [&] { return NewestLineWith(aliceLog(), "Video windows:"); };
    const auto bobWindows = [&] { return NewestLineWith(bobLog(), "Video windows:"); };
    const std::string bobSeesAlice = " remote alice feed 0";
    const std::string aliceSeesBob = " remote bob feed 0";
    const auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };

    // alice calls from bob's chat, bob declines: a missed call on his desktop. Returns the
    // newest Notify of it.
    int round = 0;
    const auto missedCall = [&]() -> zumi_test::NotifyCall {
        ++round;
        const size_t declinesBefore = count(bobLog(), "Call bar: decline");
        EXPECT_TRUE(zumi_test::WaitUntil([&] { return aliceCalls().find(" call button at ") != std::string::npos; }, 180s))
            << aliceLog();
        RaiseWindowsOf(display, aliceZumi.Pid());
        EXPECT_TRUE(ClickWhere(display, aliceCalls(), " call button at "));
        EXPECT_TRUE(CallWindowsPress(display, *bobZumi, bobWindows, bobSeesAlice, " decline at ",
                                     [&] { return count(bobLog(), "Call bar: decline") > declinesBefore; }))
            << bobWindows() << "\n" << LastLinesOf(bobLog(), 40);
        EXPECT_TRUE(zumi_test::WaitUntil([&] { return bobWindows().find(" none") != std::string::npos; }, 60s));
        zumi_test::NotifyCall missed;
        EXPECT_TRUE(zumi_test::WaitUntil(
            [&] {
                size_t seen = 0;
                for (const auto& call : desktop.notifications->Calls())
                    // alice's zumi raises hers on the same desktop: bob's name alice's calls.
                    if (call.body.contains("Missed call") && call.summary == "alice" && call.id != 0 &&
                        ++seen == static_cast<size_t>(round))
                        missed = call;
                return missed.id != 0;
            },
            30s))
            << LastLinesOf(bobLog(), 40);
        return missed;
    };
    // The key of the button labelled `label`.
    const auto keyOf = [](const zumi_test::NotifyCall& call, const QString& label) {
        for (int i = 0; i + 1 < call.actions.size(); i += 2)
            if (call.actions[i + 1] == label) return call.actions[i];
        return QString();
    };
    // bob's call rings at alice's; she declines it.
    const auto aliceRingsAndDeclines = [&](const std::string& picture) {
        ASSERT_TRUE(zumi_test::WaitUntil(
            [&] { return CallWindowEntry(aliceWindows(), aliceSeesBob).find(" decline at ") != std::string::npos; }, 60s))
            << aliceWindows() << "\n" << LastLinesOf(bobLog(), 40);
        KeepScreenshot(display, picture);
        ASSERT_TRUE(CallWindowsPress(display, aliceZumi, aliceWindows, aliceSeesBob, " decline at ", [&] {
            return aliceWindows().find(aliceSeesBob) == std::string::npos;
        })) << aliceWindows();
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return bobWindows().find(" none") != std::string::npos; }, 60s))
            << bobWindows();
    };

    const zumi_test::NotifyCall first = missedCall();
    ASSERT_NE(first.id, 0u);
    EXPECT_EQ(first.summary.toStdString(), "alice");
    const QString callBack = keyOf(first, "Call Back");
    ASSERT_FALSE(callBack.isEmpty()) << first.actions.join("|").toStdString();
    // Control: a key this client never wrote does nothing.
    desktop.notifications->InvokeAction(desktop.host.Connection(), first.id, "b7");
    desktop.notifications->InvokeAction(desktop.host.Connection(), first.id, callBack);
    const auto noticeLines = [&] {
        std::string lines;
        std::istringstream in(bobLog());
        for (std::string l; std::getline(in, l);)
            if (l.find("otification") != std::string::npos) lines += l + "\n";
        return lines;
    };
    ASSERT_TRUE(WaitForText(bobLogName(), "Notification: calling alice@", 30s)) << noticeLines();
    EXPECT_EQ(count(bobLog(), "Notification: calling alice@"), 1u);
    aliceRingsAndDeclines("notification-call-back.png");

    // A second missed call; bob's zumi ends before he acts on it, and starts again.
    const zumi_test::NotifyCall second = missedCall();
    ASSERT_NE(second.id, 0u);
    const QString secondCallBack = keyOf(second, "Call Back");
    ASSERT_FALSE(secondCallBack.isEmpty());
    StopCallWindowsZumis({bobZumi.get()});
    ++bobRun;
    bobZumi = startBob();
    ASSERT_TRUE(WaitForText(bobLogName(), "Main window shown", 180s)) << LastLinesOf(bobLog(), 60);
    desktop.notifications->InvokeAction(desktop.host.Connection(), second.id, secondCallBack);
    ASSERT_TRUE(WaitForText(bobLogName(), "Notification: a click on a notification of an earlier run", 30s))
        << noticeLines();
    aliceRingsAndDeclines("notification-call-back-after-restart.png");
    // The clicked notification leaves the desktop.
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            for (uint id : desktop.notifications->CloseCalls())
                if (id == second.id) return true;
            return false;
        },
        30s));

    StopCallWindowsZumis({&aliceZumi, bobZumi.get()});
}


// The body of a missed-call notification opens Recent Calls at the call's record, but not for
// a user whose address book is switched off ("-no_launch_addressbook", the switch of the web
// command "setAddressBook"): nothing at all opens for him. Each row: alice calls and gives up
// while bob's zumi rings; his desktop's notification server shows the missed call and hands back
// its body's click.
TEST(ZumiNotificationActions, AMissedCallsClickOpensTheCallHistoryOnlyWhileTheAddressBookIsOn) {
    struct Row {
        const char* name;
        std::vector<std::string> bobArguments;
        bool opens;
        int slot;
    };
    for (const Row& row : {Row{"address book on", {}, true, 160}, Row{"address book off", {"-no_launch_addressbook"}, false, 162}}) {
        SCOPED_TRACE(row.name);
        TwoOnADesktop two;
        ASSERT_NO_FATAL_FAILURE(two.Ready());
        zumi_test::TestNotificationServer& notifications = *two.desktop.notifications;
        const std::string display = two.desktop.x.display();
        Home bobHome, aliceHome;
        std::vector<std::string> bobArgs = CallWindowsArguments(two.service, "bob", "Bob-Pw-8");
        bobArgs.insert(bobArgs.end(), row.bobArguments.begin(), row.bobArguments.end());
        Child bobZumi(bobHome, bobArgs,
                      CallWindowsEnvironment(two.desktop, two.service, row.slot, bobHome, "blue", "0,0", &two.bobSound,
                                             {"ZUMI_TEST_RECENT_CALLS=1"}));
        const auto bobLog = [&] { return ReadLog(bobHome.Log()); };
        ASSERT_TRUE(WaitForText(bobHome.Log(), "XMPP: the account's database is ready, the sign-in succeeded", 180s))
            << LastLinesOf(bobLog(), 60);
        Child aliceZumi(aliceHome, CallWindowsArguments(two.service, "alice", "Alice-Pw-8"),
                        CallWindowsEnvironment(two.desktop, two.service, row.slot + 1, aliceHome, "smpte", "0,540",
                                               &two.aliceSound, {"ZUMI_TEST_CALL_WINDOWS=bob"}));
        const auto aliceCalls = [&] { return NewestLineWith(ReadLog(aliceHome.Log()), "Call windows:"); };
        const auto bobRecent = [&] { return NewestLineWith(bobLog(), "Recent calls:"); };

        ASSERT_TRUE(zumi_test::WaitUntil([&] { return aliceCalls().find(" call button at ") != std::string::npos; }, 180s))
            << LastLinesOf(ReadLog(aliceHome.Log()), 40);
        RaiseWindowsOf(display, aliceZumi.Pid());
        ASSERT_TRUE(ClickWhere(display, aliceCalls(), " call button at "));
        // bob's zumi rings; alice gives up before he answers (bob's own windows are watched only
        // beside a main window, which he lacks with the address book off).
        ASSERT_TRUE(WaitForText(bobHome.Log(), "Waiting for call accept", 60s)) << LastLinesOf(bobLog(), 40);
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return aliceCalls().find("; cancel calls at ") != std::string::npos; }, 60s))
            << aliceCalls();
        for (int attempt = 0; attempt < 3 && aliceCalls().find("; dialing none") == std::string::npos; ++attempt) {
            RaiseWindowsOf(display, aliceZumi.Pid());
            ClickWhere(display, aliceCalls(), "; cancel calls at ");
            zumi_test::WaitUntil([&] { return aliceCalls().find("; dialing none") != std::string::npos; }, 10s);
        }
        ASSERT_NE(aliceCalls().find("; dialing none"), std::string::npos) << aliceCalls();
        zumi_test::NotifyCall missed;
        ASSERT_TRUE(zumi_test::WaitUntil(
            [&] {
                for (const auto& call : notifications.Calls())
                    if (call.body.contains("Missed call") && call.summary == "alice" && call.id != 0) missed = call;
                return missed.id != 0;
            },
            30s))
            << LastLinesOf(bobLog(), 40);
        const std::vector<std::string> bobsWindowsBefore = WindowsOf(display, bobZumi.Pid());

        notifications.InvokeAction(two.desktop.host.Connection(), missed.id, "default");
        if (row.opens) {
            EXPECT_TRUE(zumi_test::WaitUntil(
                [&] {
                    const std::string line = bobRecent();
                    return line.find("|INCOMING_CALL_MISSED_EVENT|") != std::string::npos &&
                           line.find("|selected]") != std::string::npos;
                },
                30s))
                << bobRecent() << "\n" << LastLinesOf(bobLog(), 40);
        } else {
            EXPECT_TRUE(WaitForText(bobHome.Log(), "the address book is switched off, the call history stays closed", 30s))
                << LastLinesOf(bobLog(), 40);
            // What the click could have opened would be on its way by now: nothing came.
            EXPECT_EQ(bobLog().find("Notification launch main window"), std::string::npos) << LastLinesOf(bobLog(), 40);
            EXPECT_EQ(bobRecent(), "");
            EXPECT_EQ(WindowsOf(display, bobZumi.Pid()), bobsWindowsBefore);
        }
        KeepScreenshot(display, std::string("notification-missed-call-") + (row.opens ? "on" : "off") + ".png");
        StopCallWindowsZumis({&aliceZumi, &bobZumi});
    }
}

}  // namespace
