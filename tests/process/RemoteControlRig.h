#pragma once
// The remote-control rig of the process tests and benches: alice and bob in a call, each zumi
// on an X server of its own (alice's the call rig's, bob's a second Xvfb), programs started on
// either screen, direct XTEST input on each, and the test build's lines that say where the
// share windows, frames and the input probe's events are.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/TypeKeys.h"
#include "support/PrivateDesktop.h"
// Last: Xlib's macros (Status, Bool, None) break other headers.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>

namespace remoterig {

using namespace zumiproc;
using namespace std::chrono_literals;

// A program of the test on an X server, stopped with the test.
class Program {
public:
    Program(const std::string& display, std::vector<std::string> argv) {
        pid_ = fork();
        if (pid_ == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            std::vector<char*> a;
            for (auto& s : argv) a.push_back(s.data());
            a.push_back(nullptr);
            execvp(a[0], a.data());
            _exit(127);
        }
    }
    ~Program() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Direct XTEST input on one X server.
class Desk {
public:
    explicit Desk(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
    ~Desk() {
        if (!dpy_) return;
        RestoreSpares();
        XCloseDisplay(dpy_);
    }
    bool Ok() const { return dpy_ != nullptr; }
    void Move(int x, int y) {
        XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
        XSync(dpy_, False);
    }
    void Button(int b, bool down) {
        XTestFakeButtonEvent(dpy_, unsigned(b), down ? True : False, CurrentTime);
        XSync(dpy_, False);
    }
    void Click(int x, int y, int b = 1) {
        Move(x, y);
        Button(b, true);
        Button(b, false);
    }
    void Key(KeySym sym, bool down) {
        XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, sym), down ? True : False, CurrentTime);
        XSync(dpy_, False);
    }
    void Stroke(KeySym sym) {
        Key(sym, true);
        Key(sym, false);
    }
    // Types UTF-8 text the way a keyboard would: Shift for the upper level, and characters
    // the keymap lacks on spare keycodes mapped for them (kept until the desk goes away, so
    // the receiving program reads the keymap they were typed with).
    void Type(const std::string& utf8) {
        const std::u32string text = Utf32(utf8);
        for (const char32_t c : text) {
            const KeySym sym = c < 0x100 ? KeySym(c) : KeySym(0x01000000 | c);
            KeyCode kc = XKeysymToKeycode(dpy_, sym);
            if (kc == 0) kc = Spare(sym);
            const bool shift = XkbKeycodeToKeysym(dpy_, kc, 0, 0) != sym && XkbKeycodeToKeysym(dpy_, kc, 0, 1) == sym;
            if (shift) Key(XK_Shift_L, true);
            XTestFakeKeyEvent(dpy_, kc, True, CurrentTime);
            XTestFakeKeyEvent(dpy_, kc, False, CurrentTime);
            XSync(dpy_, False);
            if (shift) Key(XK_Shift_L, false);
        }
    }
    void Focus(unsigned long window) {
        XSetInputFocus(dpy_, window, RevertToParent, CurrentTime);
        XSync(dpy_, False);
    }
    // The top-level window named `title`; 0 without one.
    unsigned long Named(const std::string& title) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        unsigned long found = 0;
        if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &n)) return 0;
        for (unsigned i = 0; i < n && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(dpy_, children[i], &name) && name) {
                if (title == name) found = children[i];
                XFree(name);
            }
        }
        if (children) XFree(children);
        return found;
    }
    // The top-level window named `title` once it is mapped; 0 before. A window that exists but
    // is not mapped yet covers nothing, and giving it the keyboard is an X error (BadMatch),
    // which ends the test program.
    unsigned long Shown(const std::string& title) {
        const unsigned long window = Named(title);
        XWindowAttributes a{};
        return window != 0 && XGetWindowAttributes(dpy_, window, &a) && a.map_state == IsViewable ? window : 0;
    }
    // Where the window's own area (inside its border) lies on the screen.
    bool Area(unsigned long window, int& x, int& y, int& w, int& h) {
        XWindowAttributes a{};
        Window child = 0;
        if (!XGetWindowAttributes(dpy_, window, &a) ||
            !XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child))
            return false;
        w = a.width;
        h = a.height;
        return true;
    }
    // What a window manager does to maximise a window: the new area, and _NET_WM_STATE saying
    // it is maximised both ways (or, with `on` false, neither).
    void Maximise(unsigned long window, bool on, int x, int y, unsigned w, unsigned h) {
        const Atom state = XInternAtom(dpy_, "_NET_WM_STATE", False);
        const Atom both[] = {XInternAtom(dpy_, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                             XInternAtom(dpy_, "_NET_WM_STATE_MAXIMIZED_HORZ", False)};
        XChangeProperty(dpy_, window, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(both),
                        on ? 2 : 0);
        XMoveResizeWindow(dpy_, window, x, y, w, h);
        XSync(dpy_, False);
    }
    // What a window manager does to minimise a window: WM_STATE says iconic (3), and the
    // window is unmapped.
    void Minimise(unsigned long window) {
        const Atom wmState = XInternAtom(dpy_, "WM_STATE", False);
        const long words[2] = {3, 0};
        XChangeProperty(dpy_, window, wmState, wmState, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(words),
                        2);
        XUnmapWindow(dpy_, window);
        XSync(dpy_, False);
    }
    // Gives the window an X border of `width` pixels (its own area moves inside it).
    void Border(unsigned long window, unsigned width) {
        XSetWindowBorderWidth(dpy_, window, width);
        XSync(dpy_, False);
    }
    // Whether the top-level window titled `title` lies above `window` in the root's stacking
    // order (its children, bottom first).
    bool StackedAbove(const std::string& title, unsigned long window) {
        const unsigned long over = Named(title);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!over || !XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &n)) return false;
        int at = -1, under = -1;
        for (unsigned i = 0; i < n; ++i) {
            if (children[i] == over) at = int(i);
            if (children[i] == window) under = int(i);
        }
        if (children) XFree(children);
        return at >= 0 && under >= 0 && at > under;
    }
    // Milliseconds since the last input on this X server, as its screen saver counts them.
    unsigned long IdleMs() {
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        unsigned long idle = 0;
        if (info && XScreenSaverQueryInfo(dpy_, DefaultRootWindow(dpy_), info)) idle = info->idle;
        if (info) XFree(info);
        return idle;
    }
    // The keyboard map's symbols, to compare before and after.
    std::vector<KeySym> Keymap() {
        int low = 0, high = 0, per = 0;
        XDisplayKeycodes(dpy_, &low, &high);
        KeySym* map = XGetKeyboardMapping(dpy_, KeyCode(low), high - low + 1, &per);
        std::vector<KeySym> out(map, map + (high - low + 1) * per);
        XFree(map);
        return out;
    }

private:
    static std::u32string Utf32(const std::string& s) {
        std::u32string out;
        for (size_t i = 0; i < s.size();) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
            for (int k = 1; k < n && i + size_t(k) < s.size(); ++k) cp = (cp << 6) | (s[i + size_t(k)] & 0x3F);
            out.push_back(cp);
            i += size_t(n);
        }
        return out;
    }
    KeyCode Spare(KeySym sym) {
        int low = 0, high = 0, per = 0;
        XDisplayKeycodes(dpy_, &low, &high);
        KeySym* map = XGetKeyboardMapping(dpy_, KeyCode(low), high - low + 1, &per);
        KeyCode kc = 0;
        for (int k = high; k >= low && kc == 0; --k) {
            bool empty = true;
            for (int i = 0; i < per; ++i) empty = empty && map[(k - low) * per + i] == NoSymbol;
            bool used = false;
            for (const KeyCode s : spares_) used = used || s == k;
            if (empty && !used) kc = KeyCode(k);
        }
        XFree(map);
        KeySym both[2] = {sym, sym};
        XChangeKeyboardMapping(dpy_, kc, 2, both, 1);
        XSync(dpy_, False);
        spares_.push_back(kc);
        return kc;
    }
    void RestoreSpares() {
        for (const KeyCode kc : spares_) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(dpy_, kc, 2, none, 1);
        }
        XSync(dpy_, False);
        spares_.clear();
    }
    Display* dpy_;
    std::vector<KeyCode> spares_;
};

struct Entry {
    std::string text;
    int x = 0, y = 0, w = 0, h = 0;
};

inline std::vector<Entry> Entries(const std::string& line) {
    static const std::regex entry(R"re("([^"]*)" at (-?\d+),(-?\d+),(\d+),(\d+)( highlighted)?;)re");
    std::vector<Entry> out;
    for (std::sregex_iterator it(line.begin(), line.end(), entry), end; it != end; ++it)
        out.push_back({(*it)[1].str(), std::stoi((*it)[2].str()), std::stoi((*it)[3].str()), std::stoi((*it)[4].str()),
                       std::stoi((*it)[5].str())});
    return out;
}

inline std::vector<std::string> LinesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Whether a probe line is `what` (press, release, dblclick, wheel…) at a point within 1 px.
inline bool At(const std::string& line, const std::string& what, int x, int y) {
    static const std::regex at(R"(^(\S+(?: \S+)?) at (-?\d+),(-?\d+)$)");
    std::smatch m;
    if (!std::regex_match(line, m, at) || m[1].str() != what) return false;
    return std::abs(std::stoi(m[2]) - x) <= 1 && std::abs(std::stoi(m[3]) - y) <= 1;
}

struct ControlRig {
    zumi_test::PrivateXServer bobX;
    AnsweredCallWindows call;
    std::string probeLog;
    std::unique_ptr<Program> probe;
    explicit ControlRig(int slot) : call(slot, 590, 660) {}
    std::vector<std::string> aliceMore;  // more of alice's environment
    std::string AliceShares() const { return NewestLineWith(call.AliceLog(), "Share windows:"); }

    std::string AliceScreen() const { return call.display; }
    std::string Menus() const { return NewestLineWith(call.AliceLog(), "Menus:"); }
    std::string AliceFrames() const { return NewestLineWith(call.AliceLog(), "Share frames:"); }
    std::string BobShares() const { return NewestLineWith(call.BobLog(), "Share windows:"); }
    std::vector<std::string> Probe() const { return LinesOf(probeLog); }
    std::string Failure() const {
        std::string probeLines;
        for (const std::string& l : Probe()) probeLines += l + "\n";
        const auto about = [](const std::string& log) {
            std::string out;
            std::istringstream lines(log);
            for (std::string line; std::getline(lines, line);)
                for (const char* what : {"RemoteControl", "AppShareOverlay:", "AppShareFeedWindow:", "NetworkModel", "AppShareToolbar"})
                    if (line.find(what) != std::string::npos) {
                        out += line.substr(0, 300) + "\n";
                        break;
                    }
            return out;
        };
        return "\n===== probe =====\n" + probeLines + "\n===== alice =====\n" + about(call.AliceLog()) +
               "\n===== bob =====\n" + about(call.BobLog()) + "\n===== alice's stderr =====\n" +
               (call.aliceZumi ? LastLinesOf(call.aliceZumi->Stderr(), 40) : std::string());
    }

    void InCall() {
        ASSERT_FALSE(bobX.display().empty()) << "Xvfb did not start";
        call.bobDisplay = bobX.display();
        call.aliceExtra = {"ZUMI_TEST_MENUS=1", "ZUMI_TEST_SHARES=1", "ZUMI_TEST_SHARE_BUTTON=1"};
        call.aliceExtra.insert(call.aliceExtra.end(), aliceMore.begin(), aliceMore.end());
        call.bobExtra = {"ZUMI_TEST_SHARES=1", "ZUMI_TEST_SHARE_BUTTON=1"};
        call.Answered();
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_TRUE(callrig::WaitUntil(
            [&] {
                return callrig::EstablishedWith(call.AliceLog(), "bob") > 0 &&
                       callrig::EstablishedWith(call.BobLog(), "alice") > 0;
            },
            120s))
            << Failure();
    }

    bool Click(const std::string& text) {
        Entry found;
        if (!callrig::WaitUntil(
                [&] {
                    for (const Entry& e : Entries(Menus()))
                        if (e.text == text) {
                            found = e;
                            return true;
                        }
                    return false;
                },
                10s))
            return false;
        return MovePointerTo(AliceScreen(), found.x + found.w / 3, found.y + found.h / 2) && ClickPointer(AliceScreen());
    }

    bool OpenCallMenu() {
        const auto mainWindow = [&] { return NewestLineWith(call.AliceLog(), "Main window: page"); };
        if (!callrig::WaitUntil([&] { return mainWindow().find(" more at ") != std::string::npos; }, 30s)) return false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            RaiseWindowsOf(AliceScreen(), call.aliceZumi->Pid());
            if (!ClickWhere(AliceScreen(), mainWindow(), " more at ")) return false;
            if (Click("Call / Meeting")) return true;
        }
        return false;
    }

    bool Choose(const std::vector<std::string>& path, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            bool clicked = OpenCallMenu();
            for (size_t i = 0; clicked && i < path.size(); ++i) clicked = Click(path[i]);
            if (clicked && callrig::WaitUntil(done, 30s)) return true;
            if (done()) return true;
            PressKey(AliceScreen(), "Escape", 3);
        }
        return false;
    }

    // The input probe on alice's screen as "Input Probe", at (x, y), w × h; false when it does
    // not show within the bound.
    bool StartProbe(int x, int y, int w, int h) {
        probeLog = call.aliceHome.dir + "/probe.log";
        probe = std::make_unique<Program>(AliceScreen(),
                                          std::vector<std::string>{ZUMI_INPUT_PROBE, probeLog, "Input Probe", std::to_string(x),
                                                                   std::to_string(y), std::to_string(w), std::to_string(h)});
        return WaitForText(probeLog, "shown", 30s);
    }

    // bob's Take Remote Control on his share window; true once alice's model has granted it,
    // bob's window sends his input to her and her own input no longer keeps his back. Her grant
    // reaches bob's zumi later than hers shows it: input bob gives before his window captures it
    // stays on his desktop. Her last click or key holds his input back for half a second.
    bool TakeControl() {
        Desk alice(AliceScreen());
        return callrig::WaitUntil([&] { return BobShares().find(" take at ") != std::string::npos; }, 30s) &&
               ClickWhere(bobX.display(), BobShares(), " take at ") &&
               callrig::WaitUntil(
                   [&] { return AliceFrames().find(" remote allowed controller bob") != std::string::npos; }, 30s) &&
               callrig::WaitUntil([&] { return BobShares().find(" controlling") != std::string::npos; }, 30s) &&
               alice.Ok() && callrig::WaitUntil([&] { return alice.IdleMs() >= 600; }, 20s);
    }

    bool BobPicture(int& x, int& y, int& w, int& h, int& vw, int& vh) const {
        static const std::regex picture(R"( window alice feed \d+ .* video (\d+)x(\d+) picture (-?\d+),(-?\d+),(\d+),(\d+))");
        std::smatch m;
        const std::string line = BobShares();
        if (!std::regex_search(line, m, picture)) return false;
        vw = std::stoi(m[1]);
        vh = std::stoi(m[2]);
        x = std::stoi(m[3]);
        y = std::stoi(m[4]);
        w = std::stoi(m[5]);
        h = std::stoi(m[6]);
        return w > 0 && h > 0;
    }

    // alice's Input Probe shared from her call menu: true once her frame reads `target` and
    // bob's window shows its picture (its place on his screen and the video's size).
    bool ShareProbe(const std::string& target, int& x, int& y, int& w, int& h, int& vw, int& vh) {
        return Choose({"Share Application", "Input Probe"},
                      [&] { return AliceFrames().find(target) != std::string::npos; }) &&
               callrig::WaitUntil([&] { return BobPicture(x, y, w, h, vw, vh); }, 120s);
    }

    // alice's click on the control of her share frame that follows `marker` in its line.
    bool ClickAliceFrame(const char* marker) {
        int x = 0, y = 0;
        return PointAfter(AliceFrames(), marker, x, y) && MovePointerTo(AliceScreen(), x, y) &&
               ClickPointer(AliceScreen());
    }
    // Waits, bounded, for alice's share frame to read `what`.
    bool AliceFrameReads(const std::string& what) {
        return callrig::WaitUntil([&] { return AliceFrames().find(what) != std::string::npos; }, 20s);
    }

    // bob's screen point that shows the shared picture's pixel (px, py).
    bool BobPoint(int px, int py, int& sx, int& sy) const {
        int x = 0, y = 0, w = 0, h = 0, vw = 0, vh = 0;
        if (!BobPicture(x, y, w, h, vw, vh)) return false;
        sx = x + int((px + 0.5) * w / vw);
        sy = y + int((py + 0.5) * h / vh);
        return true;
    }

    // Waits for a probe line after `from` that `match` accepts; its index, -1 when none came.
    int WaitProbe(size_t from, const std::function<bool(const std::string&)>& match,
                  std::chrono::seconds limit = 20s) const {
        int found = -1;
        callrig::WaitUntil(
            [&] {
                const auto lines = Probe();
                for (size_t i = from; i < lines.size(); ++i)
                    if (match(lines[i])) {
                        found = int(i);
                        return true;
                    }
                return false;
            },
            limit);
        return found;
    }
};

}  // namespace remoterig
