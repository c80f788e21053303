// The callee's controls in a real call between two zumi on one desktop of the test's own:
// alice calls bob from his chat, bob answers with a pointer click on Accept, and then his
// window of alice shows End call inside its picture, and every call window on both sides
// its pin, and his window's traffic gauge is drawn from the call's statistics; a click on End
// call hangs up, and both sides close their call windows. Pictures go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <memory>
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

// alice calls bob from his chat and bob answers with a click on Accept: two real zumi on
// the test's desktop, each with its own camera pattern and sound server.
struct ControlsCall {
    SignedInDesktop desktop;
    std::string display;
    zumi_test::PulseRig aliceSound, bobSound;
    std::unique_ptr<xmpprig::ProsodyServer> prosody;
    std::unique_ptr<XmppSignInService> service;
    Home bobHome, aliceHome;
    std::unique_ptr<Child> bobZumi, aliceZumi;
    const std::string bobSeesAlice = " remote alice feed 0";

    std::string AliceLog() { return ReadFile(aliceHome.Log()); }
    std::string BobLog() { return ReadFile(bobHome.Log()); }
    std::string AliceWindows() { return NewestLineWith(AliceLog(), "Video windows:"); }
    std::string BobWindows() { return NewestLineWith(BobLog(), "Video windows:"); }

    // Up to bob's click on Accept.
    void Answered() {
        ASSERT_TRUE(desktop.Ready());
        display = desktop.x.display();
        for (auto* rig : {&aliceSound, &bobSound})
            ASSERT_TRUE(rig->Start(false) && rig->AddNullSink("speaker") >= 0 && rig->AddSineSource("mic", 440) >= 0 &&
                        rig->SetDefaultSink("speaker") && rig->SetDefaultSource("mic"))
                << rig->Error();
        prosody = std::make_unique<xmpprig::ProsodyServer>(xmpprig::ProsodyOptions{
            .accounts = {{"alice", "Alice-Pw-9"}, {"bob", "Bob-Pw-9"}},
            .modules = {"private", "carbons", "test_rosters"},
            .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"}});
        service = std::make_unique<XmppSignInService>(*prosody);
        bobZumi = std::make_unique<Child>(
            bobHome, service->Arguments("bob", "Bob-Pw-9"),
            CallControlsEnvironment(desktop, *service, 34, bobHome, "blue", bobSound, "0,0", {}));
        ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << BobLog();
        aliceZumi = std::make_unique<Child>(
            aliceHome, service->Arguments("alice", "Alice-Pw-9"),
            CallControlsEnvironment(desktop, *service, 35, aliceHome, "smpte", aliceSound, "0,540",
                                    {"ZUMI_TEST_CALL_WINDOWS=bob"}));

        // alice presses the video button of bob's chat; bob's window of alice rings.
        const auto calls = [&] { return NewestLineWith(AliceLog(), "Call windows:"); };
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return calls().find(" call button at ") != std::string::npos; }, 180s))
            << AliceLog();
        ASSERT_TRUE(ClickAfter(calls(), " call button at "));
        ASSERT_TRUE(zumi_test::WaitUntil(
            [&] { return CallControlsEntry(BobWindows(), bobSeesAlice).find(" accept at ") != std::string::npos; },
            120s))
            << BobWindows() << "\n" << BobLog();
        ASSERT_TRUE(ClickAfter(CallControlsEntry(BobWindows(), bobSeesAlice), " accept at ")) << BobWindows();
        ASSERT_TRUE(WaitForText(bobHome.Log(), "Call bar: accept", 30s)) << BobLog();
    }
    // A pointer click at the point after `marker` in `line`.
    bool ClickAfter(const std::string& line, const std::string& marker) {
        int x = 0, y = 0;
        return PointAfter(line, marker, x, y) && MovePointerTo(display, x, y) && ClickPointer(display);
    }
    void Quit() {
        for (Child* zumi : {aliceZumi.get(), bobZumi.get()}) {
            if (!zumi) continue;
            zumi->Signal(SIGTERM);
            const int status = zumi->Wait(60s);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi->Stderr();
        }
    }
};

TEST(ZumiCallControls, TheCalleeSeesEndCallInHisWindowAfterAcceptAndHangsUpWithIt) {
    ControlsCall call;
    call.Answered();
    if (HasFatalFailure()) return;
    const auto bobWindows = [&] { return call.BobWindows(); };
    const auto aliceWindows = [&] { return call.AliceWindows(); };
    // His window of alice shows End call inside its picture.
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::string entry = CallControlsEntry(bobWindows(), call.bobSeesAlice);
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
            return pinsInPicture(bobWindows(), {call.bobSeesAlice, " local bob feed 0"}) &&
                   pinsInPicture(aliceWindows(), {" remote bob feed 0", " local alice feed 0"});
        },
        60s))
        << bobWindows() << "\n" << aliceWindows();
    // The window's traffic gauge is drawn from the call's own statistics.
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] { return CallControlsEntry(bobWindows(), call.bobSeesAlice).find(" traffic ") != std::string::npos; },
        60s))
        << bobWindows();
    KeepScreenshot(call.display, "call-controls-callee-in-call.png");

    // bob hangs up with it: both sides close their call windows.
    ASSERT_TRUE(call.ClickAfter(CallControlsEntry(bobWindows(), call.bobSeesAlice), " end call at ")) << bobWindows();
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            return bobWindows().find(" none") != std::string::npos && aliceWindows().find(" none") != std::string::npos;
        },
        60s))
        << bobWindows() << "\n" << aliceWindows();
    KeepScreenshot(call.display, "call-controls-ended.png");
    call.Quit();
}

}  // namespace
