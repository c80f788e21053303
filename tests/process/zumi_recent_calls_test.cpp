// Recent Calls between two real zumi on one desktop of the test's own: alice calls bob from
// his chat and bob declines with a pointer click; each opens Recent Calls from the sidebar
// (pointer clicks through XTEST) and finds the call there with the kind its end gives: bob a
// missed call in red, alice an unanswered outgoing call. A second unanswered call joins
// alice's row as "(2)". A click on bob's missed-call notification opens his Recent Calls at
// that row; its Call button rings alice and its Chat button opens the chat with her.
// Pictures of each step go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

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

// Clicks the control after `marker` in the newest line of `line`, the program's windows
// raised first, until `done` holds; three tries at most.
bool RecentCallsPress(const std::string& display, const Child& owner, const std::function<std::string()>& line,
                      const std::string& marker, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        RaiseWindowsOf(display, owner.Pid());
        if (!ClickWhere(display, line(), marker)) return false;
        if (zumi_test::WaitUntil(done, 10s)) return true;
    }
    return false;
}

TEST(ZumiRecentCalls, DeclinedCallShowsOnBothSides) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    zumi_test::PulseRig aliceSound, bobSound;
    ASSERT_TRUE(CallWindowsSound(aliceSound, 590)) << aliceSound.Error();
    ASSERT_TRUE(CallWindowsSound(bobSound, 660)) << bobSound.Error();
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "Bob-Pw-9"}},
                                    .modules = {"private", "carbons", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    Home bobHome, aliceHome;
    Child bobZumi(bobHome, CallWindowsArguments(service, "bob", "Bob-Pw-9"),
                  CallWindowsEnvironment(desktop, service, 30, bobHome, "blue", "0,0", &bobSound,
                                         {"ZUMI_TEST_RECENT_CALLS=1"}));
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadLog(bobHome.Log());
    Child aliceZumi(aliceHome, CallWindowsArguments(service, "alice", "Alice-Pw-9"),
                    CallWindowsEnvironment(desktop, service, 31, aliceHome, "smpte", "0,540", &aliceSound,
                                           {"ZUMI_TEST_CALL_WINDOWS=bob", "ZUMI_TEST_RECENT_CALLS=1"}));
    const auto aliceLog = [&] { return ReadLog(aliceHome.Log()); };
    const auto bobLog = [&] { return ReadLog(bobHome.Log()); };
    const auto aliceCalls = [&] { return NewestLineWith(aliceLog(), "Call windows:"); };
    const auto bobWindows = [&] { return NewestLineWith(bobLog(), "Video windows:"); };
    const auto aliceRecent = [&] { return NewestLineWith(aliceLog(), "Recent calls:"); };
    const auto bobRecent = [&] { return NewestLineWith(bobLog(), "Recent calls:"); };
    const std::string bobSeesAlice = " remote alice feed 0";

    // alice calls, bob declines; `round` counts the calls.
    const auto callAndDecline = [&](int round) {
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return aliceCalls().find(" call button at ") != std::string::npos; }, 180s))
            << aliceLog();
        ASSERT_TRUE(RecentCallsPress(display, aliceZumi, aliceCalls, " call button at ", [&] {
            return CallWindowEntry(bobWindows(), bobSeesAlice).find(" decline at ") != std::string::npos;
        })) << bobWindows() << "\n" << bobLog();
        KeepScreenshot(display, "recent-calls-ringing-" + std::to_string(round) + ".png");
        const auto declines = [&] {
            size_t n = 0;
            for (size_t at = bobLog().find("Call bar: decline"); at != std::string::npos;
                 at = bobLog().find("Call bar: decline", at + 1))
                ++n;
            return n;
        };
        ASSERT_TRUE(CallWindowsPress(display, bobZumi, bobWindows, bobSeesAlice, " decline at ",
                                     [&] { return declines() >= static_cast<size_t>(round); }))
            << bobWindows() << "\n" << bobLog();
        // Both sides' call windows close.
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return bobWindows().find(" none") != std::string::npos; }, 60s))
            << bobWindows();
    };
    callAndDecline(1);

    // bob opens Recent Calls: alice's call, missed, in red with the missed-call icon, chosen,
    // with its details beside it (they show once the row is chosen, a moment after it).
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return bobRecent().find(" entry at ") != std::string::npos; }, 60s))
        << bobLog();
    EXPECT_TRUE(RecentCallsPress(display, bobZumi, bobRecent, " entry at ", [&] {
        const std::string line = bobRecent();
        return line.find("|INCOMING_CALL_MISSED_EVENT|red|icon yes|") != std::string::npos &&
               line.find("; header alice") != std::string::npos;
    })) << bobRecent() << "\n" << LastLinesOf(bobLog(), 80);
    KeepScreenshot(display, "recent-calls-bob-missed.png");

    // alice opens hers: an outgoing call nobody answered.
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return aliceRecent().find(" entry at ") != std::string::npos; }, 60s));
    EXPECT_TRUE(RecentCallsPress(display, aliceZumi, aliceRecent, " entry at ", [&] {
        return aliceRecent().find("|OUTGOING_CALL_MISSED_EVENT|plain|icon yes|") != std::string::npos;
    })) << aliceRecent() << "\n" << LastLinesOf(aliceLog(), 80);
    KeepScreenshot(display, "recent-calls-alice-missed.png");

    // A second unanswered call from the chat joins alice's row.
    ASSERT_TRUE(RecentCallsPress(display, aliceZumi, aliceRecent, " chats entry at ",
                                 [&] { return aliceRecent().find(" page none") != std::string::npos; }))
        << aliceRecent();
    callAndDecline(2);
    EXPECT_TRUE(RecentCallsPress(display, aliceZumi, aliceRecent, " entry at ", [&] {
        return aliceRecent().find(" (2)|OUTGOING_CALL_MISSED_EVENT|plain|icon yes|") != std::string::npos;
    })) << aliceRecent() << "\n" << LastLinesOf(aliceLog(), 80);
    KeepScreenshot(display, "recent-calls-alice-second.png");

    // bob leaves Recent Calls, then clicks the newest missed-call notification: the page opens
    // again with alice's row chosen.
    ASSERT_TRUE(RecentCallsPress(display, bobZumi, bobRecent, " chats entry at ",
                                 [&] { return bobRecent().find(" page none") != std::string::npos; }))
        << bobRecent();
    zumi_test::NotifyCall missed;
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            for (const auto& call : desktop.notifications->Calls())
                if (call.body.contains("Missed call") && call.id != 0) missed = call;
            return missed.id != 0;
        },
        30s))
        << LastLinesOf(bobLog(), 40);
    EXPECT_EQ(missed.summary.toStdString(), "alice");
    desktop.notifications->InvokeAction(desktop.host.Connection(), missed.id, "default");
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::string line = bobRecent();
            return line.find("|INCOMING_CALL_MISSED_EVENT|red|icon yes|") != std::string::npos &&
                   line.find("|selected]") != std::string::npos && line.find("; header alice") != std::string::npos;
        },
        30s))
        << bobRecent() << "\n" << LastLinesOf(bobLog(), 60);
    KeepScreenshot(display, "recent-calls-bob-from-notification.png");

    // Call: alice's zumi rings with bob's call; she declines it.
    const auto aliceWindows = [&] { return NewestLineWith(aliceLog(), "Video windows:"); };
    const std::string aliceSeesBob = " remote bob feed 0";
    ASSERT_TRUE(RecentCallsPress(display, bobZumi, bobRecent, "; call at ", [&] {
        return CallWindowEntry(aliceWindows(), aliceSeesBob).find(" decline at ") != std::string::npos;
    })) << aliceWindows() << "\n" << LastLinesOf(bobLog(), 60);
    KeepScreenshot(display, "recent-calls-call-back-ringing.png");
    ASSERT_TRUE(CallWindowsPress(display, aliceZumi, aliceWindows, aliceSeesBob, " decline at ", [&] {
        return aliceWindows().find(aliceSeesBob) == std::string::npos;
    })) << aliceWindows();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return bobWindows().find(" none") != std::string::npos; }, 60s))
        << bobWindows();

    // Chat: the chats page opens on a chat with alice.
    const auto bobChats = [&] { return NewestLineWith(bobLog(), "Chats page: "); };
    EXPECT_EQ(bobChats().find("alice"), std::string::npos) << bobChats();
    ASSERT_TRUE(RecentCallsPress(display, bobZumi, bobRecent, "; chat at ", [&] {
        return bobRecent().find(" page none") != std::string::npos && bobChats().find("alice") != std::string::npos;
    })) << bobRecent() << "\n" << bobChats() << "\n" << LastLinesOf(bobLog(), 60);
    KeepScreenshot(display, "recent-calls-chat.png");

    StopCallWindowsZumis({&aliceZumi, &bobZumi});
}

}  // namespace
