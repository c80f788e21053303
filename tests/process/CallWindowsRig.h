#pragma once
// What the call-window tests through the real program share: reading the call-request
// stanzas, pressing a control a watcher line names, a user's camera pattern and sound server,
// a call alice places and bob answers, and stopping the programs cleanly.
#include <gloox/tag.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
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

namespace zumiproc {

inline constexpr const char* kCallRequestNs = "zumi:call-request:2";

// The text of `parent`'s child `name`, "<missing>" without it.
inline std::string CallChild(const gloox::Tag& parent, const std::string& name) {
    const gloox::Tag* c = parent.findChild(name);
    return c ? c->cdata() : std::string("<missing>");
}

// The entry of a "Video windows:" line that starts with `who` (" remote bob feed 0").
inline std::string CallWindowEntry(const std::string& line, const std::string& who) {
    const size_t at = line.find(who);
    if (at == std::string::npos) return {};
    const size_t end = line.find(';', at);
    return line.substr(at, end == std::string::npos ? end : end - at);
}

// The screen rectangle of an entry's picture (" picture x,y,w,h"); false without one.
inline bool CallWindowPicture(const std::string& entry, int& x, int& y, int& w, int& h) {
    const size_t at = entry.find(" picture ");
    return at != std::string::npos && std::sscanf(entry.c_str() + at + 9, "%d,%d,%d,%d", &x, &y, &w, &h) == 4;
}

// The others the meeting window's chat button weighs, from its "Meeting window:" line
// ("; others N"); -1 when the line does not say.
inline int MeetingOthers(const std::string& line) {
    const size_t at = line.find("; others ");
    int n = -1;
    return at != std::string::npos && std::sscanf(line.c_str() + at + 9, "%d", &n) == 1 ? n : -1;
}

// Moves the pointer to the point after `marker` in `line` and clicks there. The pointer comes
// from a pixel beside the point, so that it moves even when it rests there already: a video
// window's bar shows on the move, and a bar hidden since would let the click reach the video.
inline bool ClickWhere(const std::string& display, const std::string& line, const std::string& marker) {
    int x = 0, y = 0;
    return PointAfter(line, marker, x, y) && MovePointerTo(display, x + 1, y) && MovePointerTo(display, x, y) &&
           ClickPointer(display);
}

// Clicks the control after `marker` in the window `who` of a program, its windows raised first
// (both programs' windows share the one screen), until `done` holds. A click that lands while
// the other program's window is still on top changes nothing: it is tried again, three times
// at most. A control gone after a click has taken it: then only `done` is waited for.
inline bool CallWindowsPress(const std::string& display, const Child& owner,
                             const std::function<std::string()>& windows, const std::string& who,
                             const std::string& marker, const std::function<bool()>& done) {
    // The window may still be on its way (a call just answered): its button is waited for, or
    // the press would find nothing to click and the case fail at once.
    if (!zumi_test::WaitUntil([&] { return CallWindowEntry(windows(), who).find(marker) != std::string::npos; },
                              std::chrono::seconds(60)))
        return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The window's own picture decides which of the program's windows goes on top: the
        // own window lies over the program's window of the peer.
        const std::string entry = CallWindowEntry(windows(), who);
        int px = 0, py = 0, pw = 0, ph = 0;
        if (CallWindowPicture(entry, px, py, pw, ph))
            RaiseWindowsOf(display, owner.Pid(), px, py, pw, ph);
        else
            RaiseWindowsOf(display, owner.Pid());
        // The window's bars come with the pointer: it goes onto the control first and the click
        // waits (bounded) for the window to say a bar shows, or on a loaded machine it lands on
        // the picture before the bar is up. A window without bars is clicked after the bound.
        int x = 0, y = 0;
        if (!PointAfter(entry, marker, x, y))
            return attempt > 0 && zumi_test::WaitUntil(done, std::chrono::seconds(30));
        if (!MovePointerTo(display, x + 1, y) || !MovePointerTo(display, x, y)) return false;
        zumi_test::WaitUntil(
            [&] {
                const std::string now = CallWindowEntry(windows(), who);
                return now.find(" bar shown") != std::string::npos || now.find(" bar pinned") != std::string::npos;
            },
            std::chrono::seconds(5));
        if (!ClickWhere(display, CallWindowEntry(windows(), who), marker))
            return attempt > 0 && zumi_test::WaitUntil(done, std::chrono::seconds(30));
        if (zumi_test::WaitUntil(done, std::chrono::seconds(10))) return true;
    }
    return false;
}

// A user's zumi on the desktop: a test-pattern camera, his call windows in a row of their own
// from `windowsAt`, and with `sound` his own sound server's speaker and microphone.
inline std::vector<std::string> CallWindowsEnvironment(SignedInDesktop& desktop, XmppSignInService& service, int slot,
                                                       const Home& home, const std::string& pattern,
                                                       const std::string& windowsAt,
                                                       const zumi_test::PulseRig* sound = nullptr,
                                                       std::vector<std::string> extra = {}) {
    home.Write("config/zumi/registry.json",
               R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": ")" + pattern +
                   R"("}}})");
    extra.push_back("ZUMI_TEST_VIDEO_WINDOWS=" + windowsAt);
    if (sound)
        extra.insert(extra.end(), {"PULSE_SERVER=" + sound->Server(), "PULSE_SINK=speaker", "PULSE_SOURCE=mic"});
    return desktop.Environment(service, slot, extra);
}

// The sign-in arguments with the resource a user's program generates for itself: the test
// build's fixed one describes a client that takes no media messages (mute states and the like).
inline std::vector<std::string> CallWindowsArguments(XmppSignInService& service, const std::string& user,
                                                     const std::string& password) {
    std::vector<std::string> arguments = service.Arguments(user, password);
    std::erase(arguments, std::string("-fixed_resource"));
    return arguments;
}

// A server where alice and bob are each other's contacts.
inline xmpprig::ProsodyOptions ContactPair(const std::string& alicePassword, const std::string& bobPassword) {
    return {.accounts = {{"alice", alicePassword}, {"bob", bobPassword}},
            .modules = {"private", "carbons", "test_rosters"},
            .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"}};
}

// A user's own sound server with a speaker and a microphone playing `tone`.
inline bool CallWindowsSound(zumi_test::PulseRig& rig, int tone) {
    return rig.StartWithSpeakerAndTone(tone);
}

// Stops each program as the desktop session would and expects a clean exit.
inline void StopCallWindowsZumis(std::initializer_list<Child*> zumis) {
    for (Child* zumi : zumis) {
        zumi->Signal(SIGTERM);
        const int status = zumi->Wait(std::chrono::seconds(60));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi->Stderr();
    }
}

// alice calls bob from his chat and bob answers with a pointer click on Accept: two real zumi
// on the test's desktop, alice with the SMPTE bars and her microphone at `aliceTone` Hz, bob
// with plain blue and his at `bobTone` Hz, each on a sound server of his own whose speaker's
// monitor the test records. `slot` and `slot + 1` are the programs' port slots.
struct AnsweredCallWindows {
    AnsweredCallWindows(int slot, int aliceTone, int bobTone) : slot(slot), aliceTone(aliceTone), bobTone(bobTone) {}
    // alice's X server started with these arguments.
    AnsweredCallWindows(int slot, int aliceTone, int bobTone, const std::vector<std::string>& aliceX)
        : slot(slot), aliceTone(aliceTone), bobTone(bobTone), desktop(aliceX) {}

    const int slot, aliceTone, bobTone;
    SignedInDesktop desktop;
    std::string display;
    zumi_test::PulseRig aliceSound, bobSound;
    std::unique_ptr<zumi_test::PulseRig::Recorder> aliceSpeaker, bobSpeaker;
    std::unique_ptr<xmpprig::ProsodyServer> prosody;
    std::unique_ptr<XmppSignInService> service;
    Home bobHome, aliceHome;
    std::unique_ptr<Child> bobZumi, aliceZumi;
    // Added to each program's sign-in arguments.
    std::vector<std::string> aliceArguments, bobArguments;
    // Further environment of alice's program (watchers the test reads), and of bob's.
    std::vector<std::string> aliceExtra, bobExtra;
    // bob's program on an X server of its own when set (":n"); alice's desktop otherwise.
    std::string bobDisplay;
    // More of the server's modules and host lines.
    std::vector<std::string> serverModules, serverLines;
    // Answered() stops once bob's program shows the ring (his window of alice may stand docked
    // where the video windows' line does not list it), without answering.
    bool untilRing = false;
    // Run once the sign-in service exists, before either program starts (routes of its web
    // server, arguments that name it).
    std::function<void(XmppSignInService&)> serviceReady;
    // Starts alice's program from the maker it is given, when set (in a network of her own).
    std::function<std::unique_ptr<Child>(const std::function<std::unique_ptr<Child>()>&)> startAlice;
    const std::string bobSeesAlice = " remote alice feed 0";
    const std::string aliceSeesBob = " remote bob feed 0";

    // The X server bob's program shows on.
    std::string BobScreen() const { return bobDisplay.empty() ? display : bobDisplay; }
    std::string AliceLog() const { return ReadLog(aliceHome.Log()); }
    std::string BobLog() const { return ReadLog(bobHome.Log()); }
    std::string AliceWindows() const { return NewestLineWith(AliceLog(), "Video windows:"); }
    std::string BobWindows() const { return NewestLineWith(BobLog(), "Video windows:"); }
    // alice's chat and dialing window.
    std::string AliceCalls() const { return NewestLineWith(AliceLog(), "Call windows:"); }

    // Up to bob's click on Accept; fatal failures stop the test.
    void Answered() {
        ASSERT_TRUE(desktop.Ready());
        display = desktop.x.display();
        ASSERT_TRUE(CallWindowsSound(aliceSound, aliceTone)) << aliceSound.Error();
        ASSERT_TRUE(CallWindowsSound(bobSound, bobTone)) << bobSound.Error();
        aliceSpeaker = std::make_unique<zumi_test::PulseRig::Recorder>(aliceSound, "speaker.monitor");
        bobSpeaker = std::make_unique<zumi_test::PulseRig::Recorder>(bobSound, "speaker.monitor");
        ASSERT_TRUE(aliceSpeaker->Ok() && bobSpeaker->Ok());
        xmpprig::ProsodyOptions options = ContactPair("Alice-Pw-9", "Bob-Pw-9");
        options.modules.insert(options.modules.end(), serverModules.begin(), serverModules.end());
        options.hostConfig.insert(options.hostConfig.end(), serverLines.begin(), serverLines.end());
        prosody = std::make_unique<xmpprig::ProsodyServer>(options);
        service = std::make_unique<XmppSignInService>(*prosody);
        if (serviceReady) serviceReady(*service);
        std::vector<std::string> bobArgs = CallWindowsArguments(*service, "bob", "Bob-Pw-9");
        bobArgs.insert(bobArgs.end(), bobArguments.begin(), bobArguments.end());
        std::vector<std::string> aliceArgs = CallWindowsArguments(*service, "alice", "Alice-Pw-9");
        aliceArgs.insert(aliceArgs.end(), aliceArguments.begin(), aliceArguments.end());
        std::vector<std::string> bobEnv = bobExtra;
        if (!bobDisplay.empty()) bobEnv.push_back("DISPLAY=" + bobDisplay);
        bobZumi = std::make_unique<Child>(
            bobHome, bobArgs,
            CallWindowsEnvironment(desktop, *service, slot, bobHome, "blue", "0,0", &bobSound, bobEnv));
        ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", std::chrono::seconds(180))) << BobLog();
        const auto makeAlice = [&] {
            return std::make_unique<Child>(
                aliceHome, aliceArgs,
                CallWindowsEnvironment(desktop, *service, slot + 1, aliceHome, "smpte", "0,540", &aliceSound, [&] {
                    std::vector<std::string> extra = aliceExtra;
                    extra.push_back("ZUMI_TEST_CALL_WINDOWS=bob");
                    return extra;
                }()));
        };
        aliceZumi = startAlice ? startAlice(makeAlice) : makeAlice();

        // alice presses the video button of bob's chat; bob's window of alice rings.
        ASSERT_TRUE(zumi_test::WaitUntil(
            [&] { return AliceCalls().find(" call button at ") != std::string::npos; }, std::chrono::seconds(180)))
            << AliceLog();
        ASSERT_TRUE(ClickWhere(display, AliceCalls(), " call button at "));
        if (untilRing) {
            ASSERT_TRUE(WaitForText(bobHome.Log(), ": accept bar shown", std::chrono::seconds(120))) << BobLog();
            return;
        }
        ASSERT_TRUE(zumi_test::WaitUntil(
            [&] { return CallWindowEntry(BobWindows(), bobSeesAlice).find(" accept at ") != std::string::npos; },
            std::chrono::seconds(120)))
            << BobWindows() << "\n" << BobLog();
        ASSERT_TRUE(ClickWhere(BobScreen(), CallWindowEntry(BobWindows(), bobSeesAlice), " accept at ")) << BobWindows();
        ASSERT_TRUE(WaitForText(bobHome.Log(), "Call bar: accept", std::chrono::seconds(30))) << BobLog();
    }
    // Waits until each speaker carries the other's tone, as all it plays (the ring's and the
    // ringback's leakage would pass for a tone otherwise); false (with the levels) after
    // `limit`. Tones no alert sound has (590, 660 Hz) keep the two apart.
    bool BothHearEachOther(std::chrono::seconds limit, std::string& levels) {
        double bobHears = -120, aliceHears = -120;
        bool bobHeard = false, aliceHeard = false;
        const bool heard = zumi_test::PulseEventually([&] {
            bobHears = zumi_test::RecentToneDbfs(*bobSpeaker, aliceTone);
            aliceHears = zumi_test::RecentToneDbfs(*aliceSpeaker, bobTone);
            bobHeard = bobHeard || (bobHears > -45 && bobHears > zumi_test::RecentLevelDbfs(*bobSpeaker) - 3);
            aliceHeard = aliceHeard || (aliceHears > -45 && aliceHears > zumi_test::RecentLevelDbfs(*aliceSpeaker) - 3);
            return bobHeard && aliceHeard;
        }, limit);
        levels = "bob hears " + std::to_string(bobHears) + " dBFS, alice hears " + std::to_string(aliceHears) + " dBFS";
        return heard;
    }
    void Quit() {
        for (Child* zumi : {aliceZumi.get(), bobZumi.get()}) {
            if (!zumi) continue;
            zumi->Signal(SIGTERM);
            const int status = zumi->Wait(std::chrono::seconds(60));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi->Stderr();
        }
    }
};

}  // namespace zumiproc
