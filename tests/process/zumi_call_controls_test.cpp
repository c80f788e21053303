// The callee's controls in a real call between two zumi on one desktop of the test's own:
// alice calls bob from his chat, bob answers with a pointer click on Accept, and then his
// window of alice shows End call inside its picture, and every call window on both sides
// its pin; a click on End call hangs up, and both sides close their call windows. Pictures
// go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/DBusTestServices.h"
#include "support/PrivateDesktop.h"
#include "support/PulseRig.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

// The entry of a "Video windows:" line for one window (" remote alice feed 0 ...").
std::string CallControlsEntry(const std::string& line, const std::string& who) {
    const size_t at = line.find(who);
    if (at == std::string::npos) return {};
    const size_t end = line.find(';', at);
    return line.substr(at, end == std::string::npos ? end : end - at);
}

// Whether the entry's point after `marker` lies inside the entry's picture.
bool CallControlsInPicture(const std::string& entry, const std::string& marker) {
    int x = 0, y = 0, px = 0, py = 0, pw = 0, ph = 0;
    const size_t picture = entry.find(" picture ");
    if (!PointAfter(entry, marker, x, y) || picture == std::string::npos ||
        std::sscanf(entry.c_str() + picture + 9, "%d,%d,%d,%d", &px, &py, &pw, &ph) != 4)
        return false;
    return x >= px && x < px + pw && y >= py && y < py + ph;
}

// A user's camera pattern, own sound server (a speaker and a microphone) and test switches.
std::vector<std::string> CallControlsEnvironment(SignedInDesktop& desktop, XmppSignInService& service, int slot,
                                                 const Home& home, const std::string& pattern,
                                                 const zumi_test::PulseRig& rig, const std::string& windowsAt,
                                                 std::vector<std::string> extra) {
    home.Write("config/zumi/registry.json", R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": ")" +
                                                pattern + R"("}}})");
    extra.insert(extra.end(), {"PULSE_SERVER=" + rig.Server(), "PULSE_SINK=speaker", "PULSE_SOURCE=mic",
                               "ZUMI_TEST_VIDEO_WINDOWS=" + windowsAt});
    return desktop.Environment(service, slot, extra);
}

TEST(ZumiCallControls, TheCalleeSeesEndCallInHisWindowAfterAcceptAndHangsUpWithIt) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    zumi_test::PulseRig aliceSound, bobSound;
    for (auto* rig : {&aliceSound, &bobSound})
        ASSERT_TRUE(rig->Start(false) && rig->AddNullSink("speaker") >= 0 && rig->AddSineSource("mic", 440) >= 0 &&
                    rig->SetDefaultSink("speaker") && rig->SetDefaultSource("mic"))
            << rig->Error();

    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "Bob-Pw-9"}},
                                    .modules = {"private", "carbons", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    Home bobHome;
    Child bobZumi(bobHome, service.Arguments("bob", "Bob-Pw-9"),
                  CallControlsEnvironment(desktop, service, 34, bobHome, "blue", bobSound, "0,0", {}));
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadFile(bobHome.Log());
    Home aliceHome;
    Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"),
                    CallControlsEnvironment(desktop, service, 35, aliceHome, "smpte", aliceSound, "0,540",
                                            {"ZUMI_TEST_CALL_WINDOWS=bob"}));
    const auto aliceLog = [&] { return ReadFile(aliceHome.Log()); };
    const auto bobLog = [&] { return ReadFile(bobHome.Log()); };
    const auto aliceWindows = [&] { return NewestLineWith(aliceLog(), "Video windows:"); };
    const auto bobWindows = [&] { return NewestLineWith(bobLog(), "Video windows:"); };
    const std::string bobSeesAlice = " remote alice feed 0";

    // alice presses the video button of bob's chat; bob's window of alice rings.
    const auto calls = [&] { return NewestLineWith(aliceLog(), "Call windows:"); };
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return calls().find(" call button at ") != std::string::npos; }, 180s))
        << aliceLog();
    int px = 0, py = 0;
    ASSERT_TRUE(PointAfter(calls(), " call button at ", px, py)) << calls();
    ASSERT_TRUE(MovePointerTo(display, px, py));
    ASSERT_TRUE(ClickPointer(display));
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return CallControlsEntry(bobWindows(), bobSeesAlice).find(" accept at ") != std::string::npos; }, 120s))
        << bobWindows() << "\n" << bobLog();

    // Accept with a click: his window of alice then shows End call inside its picture.
    ASSERT_TRUE(PointAfter(CallControlsEntry(bobWindows(), bobSeesAlice), " accept at ", px, py)) << bobWindows();
    ASSERT_TRUE(MovePointerTo(display, px, py));
    ASSERT_TRUE(ClickPointer(display));
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Call bar: accept", 30s)) << bobLog();
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::string entry = CallControlsEntry(bobWindows(), bobSeesAlice);
            return entry.find(" accept at ") == std::string::npos && CallControlsInPicture(entry, " end call at ");
        },
        60s))
        << bobWindows();
    // Every call window of both sides, the own ones too, has its pin inside its picture.
    const auto pinsInPicture = [](const std::string& line, const std::vector<std::string>& windows) {
        for (const std::string& who : windows)
            if (!CallControlsInPicture(CallControlsEntry(line, who), " pin at ")) return false;
        return true;
    };
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            return pinsInPicture(bobWindows(), {bobSeesAlice, " local bob feed 0"}) &&
                   pinsInPicture(aliceWindows(), {" remote bob feed 0", " local alice feed 0"});
        },
        60s))
        << bobWindows() << "\n" << aliceWindows();
    KeepScreenshot(display, "call-controls-callee-in-call.png");

    // bob hangs up with it: both sides close their call windows.
    ASSERT_TRUE(PointAfter(CallControlsEntry(bobWindows(), bobSeesAlice), " end call at ", px, py)) << bobWindows();
    ASSERT_TRUE(MovePointerTo(display, px, py));
    ASSERT_TRUE(ClickPointer(display));
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            return bobWindows().find(" none") != std::string::npos && aliceWindows().find(" none") != std::string::npos;
        },
        60s))
        << bobWindows() << "\n" << aliceWindows();
    KeepScreenshot(display, "call-controls-ended.png");

    for (Child* zumi : {&aliceZumi, &bobZumi}) {
        zumi->Signal(SIGTERM);
        const int status = zumi->Wait(60s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi->Stderr();
    }
}

}  // namespace
