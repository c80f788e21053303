// Desktop-share requests between two real zumi in a call, each side read from its own popups:
// alice asks bob from his window's menu and waits with Cancel while bob sees Accept and
// Decline; her Cancel turns bob's request into the cancellation, which leaves by itself; bob's
// Decline tells alice so; bob's Accept tells alice and starts his share, which her zumi shows.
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

TEST(ZumiShareRequests, AskCancelDeclineAndAcceptBetweenTwoZumiInACall) {
    AnsweredCallWindows call(85, 590, 660);
    call.aliceExtra = {"ZUMI_TEST_MENUS=1", "ZUMI_TEST_POPUPS=1", "ZUMI_TEST_SHARES=1"};
    call.bobExtra = {"ZUMI_TEST_POPUPS=1", "ZUMI_TEST_SHARES=1"};
    ASSERT_NO_FATAL_FAILURE(call.Answered());
    const std::string display = call.display;
    const auto alicePopups = [&] { return NewestLineWith(call.AliceLog(), "Popups:"); };
    const auto bobPopups = [&] { return NewestLineWith(call.BobLog(), "Popups:"); };
    const auto aliceMenus = [&] { return NewestLineWith(call.AliceLog(), "Menus:"); };
    const auto aliceShares = [&] { return NewestLineWith(call.AliceLog(), "Share windows:"); };
    const std::string waiting = "to accept desktop sharing request...\" button \"Cancel\" at ";
    const std::string asked = "has requested that you share your desktop.";

    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return CallWindowEntry(call.AliceWindows(), call.aliceSeesBob).find(" more at ") != std::string::npos; },
        120s))
        << call.AliceWindows();
    // alice's "Request Desktop Sharing" in the menu of bob's window.
    const auto ask = [&] {
        for (int attempt = 0; attempt < 3; ++attempt) {
            RaiseWindowsOf(display, call.aliceZumi->Pid());
            ASSERT_TRUE(ClickWhere(display, CallWindowEntry(call.AliceWindows(), call.aliceSeesBob), " more at "));
            int x = 0, y = 0;
            if (!zumi_test::WaitUntil([&] { return MenuEntryAt(aliceMenus(), "Request Desktop Sharing", x, y); }, 10s))
                continue;
            ASSERT_TRUE(MovePointerTo(display, x, y) && ClickPointer(display));
            if (zumi_test::WaitUntil([&] { return alicePopups().find(waiting) != std::string::npos; }, 20s)) return;
        }
        FAIL() << aliceMenus() << "\n" << alicePopups() << "\n" << LastLinesOf(call.AliceLog(), 30);
    };
    // Clicks a popup's button of one program (its windows raised first) until `done` holds.
    const auto press = [&](const Child& zumi, const std::function<std::string()>& popups, const std::string& button,
                           const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            RaiseWindowsOf(display, zumi.Pid());
            if (!ClickWhere(display, popups(), "button \"" + button + "\" at ")) return false;
            if (zumi_test::WaitUntil(done, 10s)) return true;
        }
        return false;
    };

    // The ask: alice waits, bob is asked.
    ASSERT_NO_FATAL_FAILURE(ask());
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return bobPopups().find(asked) != std::string::npos; }, 30s))
        << bobPopups() << "\n" << LastLinesOf(call.BobLog(), 30);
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
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return bobPopups().find(asked) != std::string::npos; }, 30s)) << bobPopups();
    ASSERT_TRUE(press(*call.bobZumi, bobPopups, "Decline", [&] {
        return alicePopups().find("has rejected your desktop sharing request.") != std::string::npos;
    })) << bobPopups() << "\n" << alicePopups();
    EXPECT_EQ(bobPopups().find(asked), std::string::npos) << bobPopups();
    KeepScreenshot(display, "share-request-declined.png");
    EXPECT_EQ(aliceShares().find(" window bob"), std::string::npos) << aliceShares();

    // bob accepts: his desktop is shared, and alice's zumi shows it.
    ASSERT_NO_FATAL_FAILURE(ask());
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return bobPopups().find(asked) != std::string::npos; }, 30s)) << bobPopups();
    ASSERT_TRUE(press(*call.bobZumi, bobPopups, "Accept", [&] {
        return alicePopups().find("has accepted your desktop sharing request.") != std::string::npos;
    })) << bobPopups() << "\n" << alicePopups();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return aliceShares().find(" window bob") != std::string::npos; }, 60s))
        << aliceShares() << "\n" << LastLinesOf(call.BobLog(), 40);
    KeepScreenshot(display, "share-request-accepted.png");
    call.Quit();
}

}  // namespace
