// Pan, tilt and zoom through the real programs: alice's camera is the written Logitech PTZ
// camera of tests/data/v4l2/ptz (its control table stands in for the driver, the test build
// logs every value set), bob calls her and steers it from his window of her: once her camera
// has started, her video device service makes its control and her feeds announce it, his
// window of her offers the pad, his press on "right" moves her camera's pan and his "home"
// sends the camera's home request through its extension unit. Screenshots go to
// TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

// The pan moves alice's camera control wrote, speed or position, by their values.
std::string PanWrites(const std::string& log) {
    static const std::regex write(R"(Test camera control: set 0x009a09(08|20) to (-?\d+))");
    std::string out;
    for (std::sregex_iterator it(log.begin(), log.end(), write), end; it != end; ++it)
        out += std::string((*it)[1] == "08" ? " position " : " speed ") + (*it)[2].str();
    return out;
}

// The log lines about camera capabilities and controls, for a failure's message.
std::string CapabilityLines(const std::string& log) {
    std::string out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        for (const char* what : {"apabilit", "camera caps", "CameraCaps", "camera control", "PTZ", "ptz", "can be steered",
                                 "continuous move"})
            if (line.find(what) != std::string::npos && line.find("Video windows:") == std::string::npos) {
                out += line.substr(0, 300) + "\n";
                break;
            }
    return out;
}

bool PanMoved(const std::string& log) {
    static const std::regex moved(R"(Test camera control: set 0x009a09(08|20) to -?[1-9])");
    return std::regex_search(log, moved);
}

TEST(ZumiCameraPTZ, APeerSteersTheRecordedPTZCameraThroughTheCall) {
    AnsweredCallWindows call(75, 590, 660);
    call.aliceExtra = {std::string("ZUMI_TEST_CAMERA_CONTROL=") + ZUMI_TEST_DATA_DIR + "/v4l2/ptz/logitech-ptz"};
    call.Answered();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            return callrig::EstablishedWith(call.AliceLog(), "bob") > 0 && callrig::EstablishedWith(call.BobLog(), "alice") > 0;
        },
        120s))
        << LastLinesOf(call.AliceLog(), 60);

    // Her camera started; its control was made by the device service and reached her feed.
    EXPECT_TRUE(WaitForText(call.aliceHome.Log(), "CreateDSCameraControl: Using Logitech camera control.", 60s))
        << LastLinesOf(call.AliceLog(), 60);
    EXPECT_TRUE(WaitForText(call.aliceHome.Log(), "ZumiVideoFeedService: feed 0's camera ", 60s))
        << LastLinesOf(call.AliceLog(), 60);
    // bob's window of her learns, through the call, that her camera can be steered.
    const auto windows = [&] { return call.BobWindows(); };
    const auto entry = [&] { return CallWindowEntry(windows(), call.bobSeesAlice); };
    ASSERT_TRUE(callrig::WaitUntil([&] { return entry().find(" ptz camera") != std::string::npos; }, 60s))
        << windows() << "\n===== alice =====\n" << CapabilityLines(call.AliceLog()) << "\n===== bob =====\n"
        << CapabilityLines(call.BobLog());
    // bob's client takes media messages: he was told in one, not by the resent pack.
    EXPECT_NE(call.AliceLog().find("Sending video capabilities via protobuf"), std::string::npos)
        << CapabilityLines(call.AliceLog());

    // The pad shows while his pointer is over the live picture. A button is held down until
    // `done` holds (a held "right" keeps stepping her camera's pan), then let go.
    const auto pressOnPad = [&](const std::string& marker, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            int x = 0, y = 0, w = 0, h = 0;
            if (!CallWindowPicture(entry(), x, y, w, h)) return false;
            RaiseWindowsOf(call.display, call.bobZumi->Pid(), x, y, w, h);
            // Two moves: the picture sees the pointer arrive and move over it.
            MovePointerTo(call.display, x + w / 3, y + h / 2);
            MovePointerTo(call.display, x + w / 2, y + h / 2);
            if (!callrig::WaitUntil([&] { return entry().find(marker) != std::string::npos; }, 10s)) continue;
            int bx = 0, by = 0;
            if (!PointAfter(entry(), marker, bx, by) || !MovePointerTo(call.display, bx, by)) continue;
            SetPointerButton(call.display, true);
            const bool reached = callrig::WaitUntil(done, 20s);
            SetPointerButton(call.display, false);
            if (reached) return true;
        }
        return false;
    };
    ASSERT_TRUE(pressOnPad(" ptz right at ", [&] { return PanMoved(call.AliceLog()); }))
        << windows() << "\npan writes:" << PanWrites(call.AliceLog()) << "\n" << LastLinesOf(call.AliceLog(), 60);
    // "right" turns her camera's pan the positive way; once he lets go it comes to a stop.
    const std::string firstWrites = PanWrites(call.AliceLog());
    EXPECT_TRUE(std::regex_search(firstWrites, std::regex(R"(^ (speed|position) [1-9])"))) << firstWrites;
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return std::regex_search(PanWrites(call.AliceLog()), std::regex(R"( speed [1-9]\d*.* speed 0)")); }, 30s))
        << PanWrites(call.AliceLog()) << "\n===== alice =====\n" << CapabilityLines(call.AliceLog())
        << "\n===== bob =====\n" << CapabilityLines(call.BobLog());
    KeepScreenshot(call.display, "camera-ptz-pad.png");

    // "home": one request to the camera's home unit (unit 9, selector 2, bytes 3 0 0 0).
    EXPECT_TRUE(pressOnPad(" ptz home at ", [&] {
        return call.AliceLog().find("Test camera control: unit 9 selector 2 set 03 00 00 00") != std::string::npos;
    })) << windows() << "\n" << LastLinesOf(call.AliceLog(), 60);
    KeepScreenshot(call.display, "camera-ptz-home.png");
    call.Quit();
}

}  // namespace
