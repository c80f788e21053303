// Desktop-share requests between two real zumi in a call, each side read from its own popups:
// alice asks bob from his window's menu and waits with Cancel while bob sees Accept and
// Decline; her Cancel turns bob's request into the cancellation, which leaves by itself; bob's
// Decline tells alice so; bob's Accept tells alice and starts his share, which her zumi shows.
// A participant who hangs up takes the notices about him along on both sides.
// Pictures of each step go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>

#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

// The screen point of a "Menus:" entry with this text.
bool MenuEntryAt(const std::string& line, const std::string& text, int& x, int& y) {
    static const std::regex entry(R"re("([^"]*)" at (-?\d+),(-?\d+),(\d+),(\d+))re");
    for (std::sregex_iterator it(line.begin(), line.end(), entry), end; it != end; ++it)
        if ((*it)[1].str() == text) {
            x = std::stoi((*it)[2].str()) + std::stoi((*it)[4].str()) / 3;
            y = std::stoi((*it)[3].str()) + std::stoi((*it)[5].str()) / 2;
            return true;
        }
    return false;
}

// Two zumi in a call, alice's "Request Desktop Sharing" in the menu of her window of bob, and
// each side's popups.
struct ShareRequestCall {
    explicit ShareRequestCall(int slot) : call(slot, 590, 660) {
        call.aliceExtra = {"ZUMI_TEST_MENUS=1", "ZUMI_TEST_POPUPS=1", "ZUMI_TEST_SHARES=1"};
        call.bobExtra = {"ZUMI_TEST_POPUPS=1", "ZUMI_TEST_SHARES=1"};
    }
    AnsweredCallWindows call;
    const std::string waiting = "to accept desktop sharing request...\" button \"Cancel\" at ";
    const std::string asked = "has requested that you share your desktop.";

    std::string AlicePopups() const { return NewestLineWith(call.AliceLog(), "Popups:"); }
    std::string BobPopups() const { return NewestLineWith(call.BobLog(), "Popups:"); }
    std::string AliceMenus() const { return NewestLineWith(call.AliceLog(), "Menus:"); }
    std::string AliceShares() const { return NewestLineWith(call.AliceLog(), "Share windows:"); }

    // Up to alice's window of bob with its menu button.
    void Answered() {
        ASSERT_NO_FATAL_FAILURE(call.Answered());
        ASSERT_TRUE(zumi_test::WaitUntil(
            [&] { return CallWindowEntry(call.AliceWindows(), call.aliceSeesBob).find(" more at ") != std::string::npos; },
            120s))
            << call.AliceWindows();
    }
    // alice asks; her waiting popup shows, and bob's request.
    void Ask() {
        const std::string& display = call.display;
        bool waits = false;
        for (int attempt = 0; attempt < 3 && !waits; ++attempt) {
            RaiseWindowsOf(display, call.aliceZumi->Pid());
            ASSERT_TRUE(ClickWhere(display, CallWindowEntry(call.AliceWindows(), call.aliceSeesBob), " more at "));
            int x = 0, y = 0;
            if (!zumi_test::WaitUntil([&] { return MenuEntryAt(AliceMenus(), "Request Desktop Sharing", x, y); }, 10s))
                continue;
            ASSERT_TRUE(MovePointerTo(display, x, y) && ClickPointer(display));
            waits = zumi_test::WaitUntil([&] { return AlicePopups().find(waiting) != std::string::npos; }, 20s);
        }
        ASSERT_TRUE(waits) << AliceMenus() << "\n" << AlicePopups() << "\n" << LastLinesOf(call.AliceLog(), 30);
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return BobPopups().find(asked) != std::string::npos; }, 30s))
            << BobPopups() << "\n" << LastLinesOf(call.BobLog(), 30);
    }
    // Clicks a place of one program's popup (its windows raised first) until `done` holds.
    bool Press(const Child& zumi, const std::function<std::string()>& popups, const std::string& marker,
               const std::function<bool()>& done) const {
        for (int attempt = 0; attempt < 3; ++attempt) {
            RaiseWindowsOf(call.display, zumi.Pid());
            if (!ClickWhere(call.display, popups(), marker)) return false;
            if (zumi_test::WaitUntil(done, 10s)) return true;
        }
        return false;
    }
};

TEST(ZumiShareRequests, AskCancelDeclineAndAcceptBetweenTwoZumiInACall) {
    ShareRequestCall share(85);
    ASSERT_NO_FATAL_FAILURE(share.Answered());
    AnsweredCallWindows& call = share.call;
    const std::string display = call.display;
    const auto alicePopups = [&] { return share.AlicePopups(); };
    const auto bobPopups = [&] { return share.BobPopups(); };
    const auto aliceShares = [&] { return share.AliceShares(); };
    const std::string& waiting = share.waiting;
    const std::string& asked = share.asked;
    const auto ask = [&] { share.Ask(); };
    const auto press = [&](const Child& zumi, const std::function<std::string()>& popups, const std::string& button,
                           const std::function<bool()>& done) {
        return share.Press(zumi, popups, "button \"" + button + "\" at ", done);
    };

    // The ask: alice waits, bob is asked.
    ASSERT_NO_FATAL_FAILURE(ask());
    EXPECT_NE(bobPopups().find("button \"Accept\" at "), std::string::npos) << bobPopups();
    EXPECT_NE(bobPopups().find("button \"Decline\" at "), std::string::npos) << bobPopups();
    KeepScreenshot(display, "share-request-asked.png");

    // alice cancels: bob's request becomes the cancellation, without buttons, and leaves.
    ASSERT_TRUE(press(*call.aliceZumi, alicePopups, "Cancel",
                      [&] { return alicePopups().find(waiting) == std::string::npos; }))
        << alicePopups();
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return bobPopups().find("has cancelled desktop sharing request.\";") != std::string::npos; }, 30s))
        << bobPopups();
    KeepScreenshot(display, "share-request-cancelled.png");
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return bobPopups().find("Popups: none") != std::string::npos; }, 30s))
        << bobPopups();

    // bob declines.
    ASSERT_NO_FATAL_FAILURE(ask());
    ASSERT_TRUE(press(*call.bobZumi, bobPopups, "Decline", [&] {
        return alicePopups().find("has rejected your desktop sharing request.") != std::string::npos;
    })) << bobPopups() << "\n" << alicePopups();
    // His answered request leaves his screen (its removal may come a moment after alice hears).
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return bobPopups().find(asked) == std::string::npos; }, 30s))
        << bobPopups();
    KeepScreenshot(display, "share-request-declined.png");
    EXPECT_EQ(aliceShares().find(" window bob"), std::string::npos) << aliceShares();

    // bob accepts: his desktop is shared, and alice's zumi shows it.
    ASSERT_NO_FATAL_FAILURE(ask());
    ASSERT_TRUE(press(*call.bobZumi, bobPopups, "Accept", [&] {
        return alicePopups().find("has accepted your desktop sharing request.") != std::string::npos;
    })) << bobPopups() << "\n" << alicePopups();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return aliceShares().find(" window bob") != std::string::npos; }, 60s))
        << aliceShares() << "\n" << LastLinesOf(call.BobLog(), 40);
    KeepScreenshot(display, "share-request-accepted.png");
    call.Quit();
}


// The notices of a request end with the call of the participant they are about: alice asks, bob
// is asked. bob closes his own video window; a click on the body of his request brings it back
// and leaves the request in place. Then alice hangs up, and neither keeps a notice of the other.
TEST(ZumiShareRequests, ANoticeLeavesWithTheParticipantItIsAbout) {
    ShareRequestCall share(158);
    ASSERT_NO_FATAL_FAILURE(share.Answered());
    AnsweredCallWindows& call = share.call;
    ASSERT_NO_FATAL_FAILURE(share.Ask());

    // bob closes his own window; the click on his request's body brings it back.
    const auto bobWindows = [&] { return call.BobWindows(); };
    const std::string own = " local bob feed 0";
    ASSERT_TRUE(CallWindowsPress(call.display, *call.bobZumi, bobWindows, own, " close window at ",
                                 [&] { return bobWindows().find(own) == std::string::npos; }))
        << bobWindows();
    ASSERT_TRUE(share.Press(*call.bobZumi, [&] { return share.BobPopups(); }, " body at ",
                            [&] { return bobWindows().find(own) != std::string::npos; }))
        << bobWindows() << "\n" << share.BobPopups() << "\n" << LastLinesOf(call.BobLog(), 30);
    // Control: the request stays, and so does alice's waiting notice, while both are in the call.
    EXPECT_NE(share.BobPopups().find(share.asked), std::string::npos) << share.BobPopups();
    EXPECT_NE(share.AlicePopups().find(share.waiting), std::string::npos) << share.AlicePopups();
    KeepScreenshot(call.display, "share-request-body-clicked.png");

    const auto aliceWindows = [&] { return call.AliceWindows(); };
    ASSERT_TRUE(CallWindowsPress(call.display, *call.aliceZumi, aliceWindows, call.aliceSeesBob, " end call at ",
                                 [&] { return aliceWindows().find(" none") != std::string::npos; }))
        << aliceWindows();
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return share.BobPopups().find("Popups: none") != std::string::npos; }, 30s))
        << share.BobPopups() << "\n" << LastLinesOf(call.BobLog(), 30);
    EXPECT_TRUE(
        zumi_test::WaitUntil([&] { return share.AlicePopups().find("Popups: none") != std::string::npos; }, 30s))
        << share.AlicePopups() << "\n" << LastLinesOf(call.AliceLog(), 30);
    KeepScreenshot(call.display, "share-request-participant-left.png");
    call.Quit();
}

}  // namespace
