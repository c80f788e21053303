// The callee's controls in a real call between two zumi on one desktop of the test's own:
// alice calls bob from his chat, bob answers with a pointer click on Accept, and then his
// window of alice shows End call inside its picture, and every call window on both sides
// its pin, and his window's traffic gauge is drawn from the call's statistics; a click on End
// call hangs up, and both sides close their call windows. Pictures go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/CallWindowsRig.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

// Whether the entry's point after `marker` lies inside the entry's picture.
bool CallControlsInPicture(const std::string& entry, const std::string& marker) {
    int x = 0, y = 0, px = 0, py = 0, pw = 0, ph = 0;
    if (!PointAfter(entry, marker, x, y) || !CallWindowPicture(entry, px, py, pw, ph)) return false;
    return x >= px && x < px + pw && y >= py && y < py + ph;
}

TEST(ZumiCallControls, TheCalleeSeesEndCallInHisWindowAfterAcceptAndHangsUpWithIt) {
    AnsweredCallWindows call(34, 440, 440);
    call.Answered();
    if (HasFatalFailure()) return;
    const auto bobWindows = [&] { return call.BobWindows(); };
    const auto aliceWindows = [&] { return call.AliceWindows(); };
    // His window of alice shows End call inside its picture.
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::string entry = CallWindowEntry(bobWindows(), call.bobSeesAlice);
            return entry.find(" accept at ") == std::string::npos && CallControlsInPicture(entry, " end call at ");
        },
        60s))
        << bobWindows();
    // Every call window of both sides, the own ones too, has its pin inside its picture.
    const auto pinsInPicture = [](const std::string& line, const std::vector<std::string>& windows) {
        for (const std::string& who : windows)
            if (!CallControlsInPicture(CallWindowEntry(line, who), " pin at ")) return false;
        return true;
    };
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            return pinsInPicture(bobWindows(), {call.bobSeesAlice, " local bob feed 0"}) &&
                   pinsInPicture(aliceWindows(), {" remote bob feed 0", " local alice feed 0"});
        },
        60s))
        << bobWindows() << "\n" << aliceWindows();
    // alice's client announces that it takes desktop-sharing requests: his window of her
    // shows its "more" button, inside the picture, also outside the meeting-window mode.
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] { return CallControlsInPicture(CallWindowEntry(bobWindows(), call.bobSeesAlice), " more at "); }, 60s))
        << bobWindows();
    // The window's traffic gauge is drawn from the call's own statistics.
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] { return CallWindowEntry(bobWindows(), call.bobSeesAlice).find(" traffic ") != std::string::npos; },
        60s))
        << bobWindows();
    KeepScreenshot(call.display, "call-controls-callee-in-call.png");

    // bob hangs up with it: both sides close their call windows. The press raises his windows
    // first, as every window of both programs shares the one screen.
    EXPECT_TRUE(CallWindowsPress(call.display, *call.bobZumi, bobWindows, call.bobSeesAlice, " end call at ", [&] {
        return bobWindows().find(" none") != std::string::npos && aliceWindows().find(" none") != std::string::npos;
    })) << bobWindows() << "\n" << aliceWindows();
    KeepScreenshot(call.display, "call-controls-ended.png");
    call.Quit();
}

}  // namespace
