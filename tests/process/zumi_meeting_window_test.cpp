// The main meeting window in the real program, with the meeting-window setting on: a call to a
// contact who is not signed in shows a dialing tile in the meeting window (not the dialing
// window) whose Remove, pressed with the pointer, hangs up and hides the emptied window; an
// answered call docks both feeds into the one window, side by side, and the window's Leave
// ends the call; a mute made through the local API shows on the window's microphone button; a
// call ringing in a feed docked in the meeting window asks for attention through the meeting
// window, the one the taskbar lists. Pictures of each state go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "process/CallWindowsRig.h"
#include "support/ApiStream.h"
#include "support/DBusTestServices.h"
#include "support/PrivateDesktop.h"
#include "xmpp-rig/ProsodyServer.h"

// After everything else: the X headers define short macro names.
#include <X11/Xlib.h>

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

struct ShownRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool Inside(const ShownRect& o) const { return x >= o.x && y >= o.y && x + w <= o.x + o.w && y + h <= o.y + o.h; }
    bool Meets(const ShownRect& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

// What a window manager hears from the programs of one X server: each window for which a
// program asks, through the root window, that _NET_WM_STATE_DEMANDS_ATTENTION be added.
class AttentionRequests {
public:
    explicit AttentionRequests(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
        if (!dpy_) return;
        root_ = DefaultRootWindow(dpy_);
        state_ = XInternAtom(dpy_, "_NET_WM_STATE", False);
        attention_ = XInternAtom(dpy_, "_NET_WM_STATE_DEMANDS_ATTENTION", False);
        XSelectInput(dpy_, root_, StructureNotifyMask | SubstructureNotifyMask);
        XSync(dpy_, False);
        thread_ = std::thread([this] { Listen(); });
    }
    ~AttentionRequests() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool Ok() const { return dpy_ != nullptr; }
    std::vector<Window> Windows() {
        std::lock_guard<std::mutex> g(lock_);
        return windows_;
    }
    // Whether `w` is a window of the desktop in sight: on the root window and mapped, as the
    // windows the taskbar lists are.
    static bool Listed(const std::string& display, Window w) {
        Display* dpy = XOpenDisplay(display.c_str());
        if (!dpy) return false;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        const bool known = XQueryTree(dpy, w, &root, &parent, &children, &count) != 0;
        if (children) XFree(children);
        XWindowAttributes attributes{};
        const bool viewable = known && XGetWindowAttributes(dpy, w, &attributes) && attributes.map_state == IsViewable;
        XCloseDisplay(dpy);
        return known && parent == root && viewable;
    }

private:
    void Listen() {
        pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
        while (!stop_) {
            if (!XPending(dpy_)) {
                ::poll(&fd, 1, 100);
                continue;
            }
            XEvent e;
            XNextEvent(dpy_, &e);
            if (e.type != ClientMessage || e.xclient.message_type != state_ || e.xclient.format != 32) continue;
            const long* l = e.xclient.data.l;
            if (l[0] != 1 || (static_cast<Atom>(l[1]) != attention_ && static_cast<Atom>(l[2]) != attention_)) continue;
            std::lock_guard<std::mutex> g(lock_);
            windows_.push_back(e.xclient.window);
        }
    }
    Display* dpy_ = nullptr;
    Window root_ = 0;
    Atom state_ = 0, attention_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<Window> windows_;
};

bool RectAfter(const std::string& line, const std::string& marker, ShownRect& out) {
    const size_t at = line.find(marker);
    if (at == std::string::npos) return false;
    return std::sscanf(line.c_str() + at + marker.size(), "%d,%d,%d,%d", &out.x, &out.y, &out.w, &out.h) == 4;
}

TEST(ZumiMeetingWindow, AnOfflineCalleeGetsATileWhoseRemoveHangsUpAndHidesTheWindow) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"carol", "Carol-Pw-9"}},
                                    .modules = {"private", "carbons", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { carol = \"both\" }; "
                                                   "carol = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);

    Home aliceHome;
    Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"),
                    CallWindowsEnvironment(desktop, service, 61, aliceHome, "smpte", "0,540", nullptr,
                                           {"ZUMI_TEST_CALL_WINDOWS=carol", "ZUMI_TEST_MEETING_WINDOW=1"}));
    const auto log = [&] { return ReadLog(aliceHome.Log()); };
    const auto calls = [&] { return NewestLineWith(log(), "Call windows:"); };
    const auto meeting = [&] { return NewestLineWith(log(), "Meeting window:"); };

    ASSERT_TRUE(zumi_test::WaitUntil([&] { return calls().find(" call button at ") != std::string::npos; }, 180s))
        << log();
    ASSERT_TRUE(ClickWhere(display, calls(), " call button at ")) << calls();
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::string line = meeting();
            return line.find("; tile carol ") != std::string::npos && line.find(" redial at ") != std::string::npos &&
                   line.find(" remove at ") != std::string::npos;
        },
        60s))
        << meeting() << "\n" << log();
    EXPECT_NE(meeting().find("\"Offline\""), std::string::npos) << meeting();
    EXPECT_EQ(meeting().find(" cancel call at "), std::string::npos) << meeting();
    EXPECT_NE(calls().find("; dialing none"), std::string::npos) << "the tile stands in for the dialing window: " << calls();
    ShownRect area, tile;
    ASSERT_TRUE(RectAfter(meeting(), " area ", area)) << meeting();
    ASSERT_TRUE(RectAfter(meeting(), "\" at ", tile)) << meeting();
    EXPECT_TRUE(tile.Inside(area)) << meeting();
    const ScreenPicture picture = KeepScreenshot(display, "meeting-window-offline-tile.png");
    EXPECT_GT(picture.distinctColours, 1);

    ASSERT_TRUE(ClickWhere(display, meeting(), " remove at ")) << meeting();
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return meeting().find("Meeting window: hidden") != std::string::npos; }, 30s)) << meeting();
    KeepScreenshot(display, "meeting-window-removed.png");

    StopCallWindowsZumis({&aliceZumi});
}

TEST(ZumiMeetingWindow, AnAnsweredCallTilesBothFeedsInOneWindowAndLeaveEndsIt) {
    AnsweredCallWindows call(63, 590, 660);
    call.aliceExtra = {"ZUMI_TEST_MEETING_WINDOW=1"};
    call.Answered();
    if (HasFatalFailure()) return;
    const auto meeting = [&] { return NewestLineWith(call.AliceLog(), "Meeting window:"); };
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::string line = meeting();
            return line.find("; feed remote bob at ") != std::string::npos &&
                   line.find("; feed local alice at ") != std::string::npos;
        },
        120s))
        << meeting() << "\n" << call.AliceLog();
    ShownRect area, remote, own;
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::string line = meeting();
            return RectAfter(line, " area ", area) && RectAfter(line, "; feed remote bob at ", remote) &&
                   RectAfter(line, "; feed local alice at ", own) && remote.w > 100 && own.w > 100 &&
                   remote.Inside(area) && own.Inside(area) && !remote.Meets(own);
        },
        60s))
        << meeting();
    const ScreenPicture picture = KeepScreenshot(call.display, "meeting-window-two-feeds.png");
    EXPECT_GT(picture.distinctColours, 4);

    ASSERT_TRUE(ClickWhere(call.display, meeting(), "; leave at ")) << meeting();
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return meeting().find("Meeting window: hidden") != std::string::npos; }, 60s)) << meeting();
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] { return call.BobWindows().find(call.bobSeesAlice) == std::string::npos; }, 60s))
        << "bob's call ended too: " << call.BobWindows();
    KeepScreenshot(call.display, "meeting-window-left.png");
    call.Quit();
}

// bob's window of alice's ringing call stands docked in his meeting window: the ring asks for
// attention for the meeting window, a window of his desktop, not for the feed inside it. The
// ring is left unanswered.
TEST(ZumiMeetingWindow, ARingDockedInTheMeetingWindowAsksForAttentionThroughTheMeetingWindow) {
    zumi_test::PrivateXServer bobX;
    ASSERT_FALSE(bobX.display().empty()) << "Xvfb did not start";
    AttentionRequests attention(bobX.display());
    ASSERT_TRUE(attention.Ok());
    AnsweredCallWindows call(171, 590, 660);
    call.bobDisplay = bobX.display();
    call.bobExtra = {"ZUMI_TEST_MEETING_WINDOW=1"};
    call.untilRing = true;
    call.Answered();
    if (HasFatalFailure()) return;
    const auto meeting = [&] { return NewestLineWith(call.BobLog(), "Meeting window:"); };
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return meeting().find("; feed remote alice at ") != std::string::npos; }, 60s))
        << "docked: " << meeting();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return !attention.Windows().empty(); }, 60s)) << call.BobLog();
    for (Window w : attention.Windows())
        EXPECT_TRUE(AttentionRequests::Listed(bobX.display(), w)) << "window " << w << " is not in sight";
    KeepScreenshot(bobX.display(), "meeting-window-ring-attention.png");
    call.Quit();
}

// A mute made away from the meeting window, by a local program through the local API: the
// meeting window's microphone button follows it, and the unmute clears it.
TEST(ZumiMeetingWindow, AMuteThroughTheLocalApiShowsOnTheMeetingWindowsMicrophoneButton) {
    AnsweredCallWindows call(143, 590, 660);
    call.aliceExtra = {"ZUMI_TEST_MEETING_WINDOW=1"};
    call.aliceArguments = {"-tcp_api"};
    call.Answered();
    if (HasFatalFailure()) return;
    const auto meeting = [&] { return NewestLineWith(call.AliceLog(), "Meeting window:"); };
    // The control: as the call starts the button shows the microphone on.
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::string line = meeting();
            return line.find("; feed local alice at ") != std::string::npos &&
                   line.find("; mic shows on") != std::string::npos;
        },
        120s))
        << meeting() << "\n" << call.AliceLog();
    const int apiPort = std::atoi(ReadFile(call.aliceHome.Data(".app_port")).c_str());
    std::unique_ptr<zumi_test::ApiStream> api;
    const auto command = [&](bool mute) {
        return zumi_test::ApiCommandOnPort(api, apiPort, std::string(R"({"type":"command","command":"set audio","mute":)") +
                                                             (mute ? "true" : "false") + "}");
    };
    for (const bool mute : {true, false}) {
        SCOPED_TRACE(mute ? "muted through the local API" : "unmuted through the local API");
        ASSERT_TRUE(command(mute));
        EXPECT_TRUE(zumi_test::WaitUntil(
            [&] { return meeting().find(mute ? "; mic shows muted" : "; mic shows on") != std::string::npos; }, 30s))
            << meeting();
        KeepScreenshot(call.display, mute ? "meeting-window-api-muted.png" : "meeting-window-api-unmuted.png");
    }
    call.Quit();
}

}  // namespace
