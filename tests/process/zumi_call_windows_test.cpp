// Placing a call from the chat window in the real program: alice's zumi on a desktop of the
// test's own, bob signed in with his own zumi and with a watching resource. A pointer press on
// the video button of bob's chat sends bob the call request and lists him in alice's dialing
// window as connecting; a press on the row's cancel button withdraws the request, which both
// of bob's resources hear. Pictures of each state go to TEST_ARTEFACT_DIR.
#include <gloox/tag.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "process/CallWindowsRig.h"
#include "support/DBusTestServices.h"
#include "support/PrivateDesktop.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

TEST(ZumiCallWindows, TheVideoButtonListsTheCallWithCancelAndCancelWithdrawsIt) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer& x = desktop.x;

    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "Bob-Pw-9"}},
                                    .modules = {"private", "carbons", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"}});
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);

    Home bobHome;
    Child bobZumi(bobHome, service.Arguments("bob", "Bob-Pw-9"), service.Environment(24));
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadLog(bobHome.Log());
    xmpprig::XmppTestClient watcher(prosody, "bob", "watch");
    watcher.SendXml("<presence/>");

    Home aliceHome;
    Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"),
                    desktop.Environment(service, 25, {"ZUMI_TEST_CALL_WINDOWS=bob"}));
    const auto log = [&] { return ReadLog(aliceHome.Log()); };
    const auto calls = [&] { return NewestLineWith(log(), "Call windows:"); };

    // bob's chat is open with its video button; nothing dials yet.
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return calls().find(" call button at ") != std::string::npos; }, 180s))
        << log();
    EXPECT_NE(calls().find("; dialing none"), std::string::npos) << calls();
    int px = 0, py = 0;
    ASSERT_TRUE(PointAfter(calls(), " call button at ", px, py)) << calls();
    ASSERT_TRUE(MovePointerTo(x.display(), px, py));
    ASSERT_TRUE(ClickPointer(x.display()));

    // The request reaches bob's bare address; his zumi answers it.
    auto request = watcher.WaitFor(
        [](const gloox::Tag& t) { return t.name() == "message" && t.findChild("call-request", "xmlns", kCallRequestNs); },
        60s);
    ASSERT_TRUE(request) << log();
    EXPECT_EQ("bob@" + domain, request->findAttribute("to"));
    const std::string sessionId = CallChild(*request->findChild("call-request"), "session-id");
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Sending call response to ", 60s)) << ReadLog(bobHome.Log());

    // Alice's dialing window lists bob, connecting, with "Cancel Calls".
    const std::string row = "; row bob \"bob\" \"Connecting...\" cancel cell at ";
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return calls().find(row) != std::string::npos && calls().find("; cancel calls at ") != std::string::npos; },
        30s))
        << calls();
    EXPECT_NE(calls().find("; dialing \"Video Calling...\""), std::string::npos) << calls();
    const ScreenPicture dialing = KeepScreenshot(x.display(), "call-windows-dialing.png");
    EXPECT_GT(dialing.distinctColours, 1);

    // The pointer over the row's cancel cell brings its live button; a press on it cancels.
    ASSERT_TRUE(PointAfter(calls(), row, px, py)) << calls();
    ASSERT_TRUE(MovePointerTo(x.display(), px, py));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return calls().find(" live bob at ") != std::string::npos; }, 30s))
        << calls();
    KeepScreenshot(x.display(), "call-windows-dialing-cancel-hovered.png");
    ASSERT_TRUE(PointAfter(calls(), " live bob at ", px, py)) << calls();
    ASSERT_TRUE(MovePointerTo(x.display(), px, py));
    ASSERT_TRUE(ClickPointer(x.display()));
    ASSERT_TRUE(WaitForText(aliceHome.Log(), "Dialing window: cancel bob", 30s)) << log();

    // The request is withdrawn (reason 1) to bob's bare address, and alice hangs up her call to
    // his zumi.
    auto end = watcher.WaitFor(
        [&](const gloox::Tag& t) {
            const gloox::Tag* e = t.findChild("call-request-end", "xmlns", kCallRequestNs);
            return t.name() == "message" && e && CallChild(*e, "session-id") == sessionId;
        },
        60s);
    ASSERT_TRUE(end) << log();
    EXPECT_EQ("1", CallChild(*end->findChild("call-request-end"), "end-reason"));
    EXPECT_EQ("bob@" + domain, end->findAttribute("to"));
    const auto bobZumiHungUp = [&] {
        const std::string text = log();
        const std::string ended = "CALL_STATE_CONNECTING to CALL_STATE_ENDED end cause END_CAUSE_LOCAL_HANGUP";
        for (size_t at = text.find(ended); at != std::string::npos; at = text.find(ended, at + 1)) {
            const size_t start = text.rfind('\n', at);
            if (text.substr(start + 1, at - start).find("bob/zumi-") != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(zumi_test::WaitUntil(bobZumiHungUp, 60s)) << log();
    KeepScreenshot(x.display(), "call-windows-cancelled.png");

    StopCallWindowsZumis({&aliceZumi, &bobZumi});
}

}  // namespace
