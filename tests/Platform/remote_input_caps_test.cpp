// The replay of a viewer's typed characters on the sharer's X desktop: whatever the sharer's
// own Caps Lock state, each character arrives as the viewer typed it (Shift is pressed or
// lifted around the key as Caps Lock needs), Caps Lock itself is left as the sharer set it and
// no Shift stays down. A real X server, the replay's XTEST path and a Qt program receiving.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/RemoteInput.h"
#include "support/PrivateDesktop.h"
#include "support/TestFolders.h"
// Last: Xlib's macros (Status, Bool, None) break other headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

template <class F>
bool WaitUntil(F done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

class RemoteInputCaps : public ::testing::Test {
protected:
    void SetUp() override {
        const zumi_test::PrivateXServer& x = Desktop();
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        setenv("DISPLAY", x.display().c_str(), 1);
        dpy = XOpenDisplay(x.display().c_str());
        ASSERT_TRUE(dpy);
        log = folder.path() + "/probe.log";
        probe = fork();
        if (probe == 0) {
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            execl(ZUMI_INPUT_PROBE, ZUMI_INPUT_PROBE, log.c_str(), "Caps Probe", "100", "100", "300", "200", nullptr);
            _exit(127);
        }
        ASSERT_TRUE(WaitUntil([&] { return !Lines(log).empty() && Lines(log).front() == "shown"; }, 30s));
        ASSERT_TRUE(zplat::RemoteInput::Instance().Available());
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n);
        for (unsigned i = 0; i < n && !window; ++i) {
            char* name = nullptr;
            if (XFetchName(dpy, children[i], &name) && name) {
                if (std::string(name) == "Caps Probe") window = children[i];
                XFree(name);
            }
        }
        if (children) XFree(children);
        ASSERT_NE(window, 0u);
        XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
        XSync(dpy, False);
        ASSERT_TRUE(WaitUntil([&] { return !Lines(log).empty() && Lines(log).back() == "focus in"; }, 20s));
    }
    void TearDown() override {
        if (probe > 0) {
            kill(probe, SIGTERM);
            waitpid(probe, nullptr, 0);
        }
        // The server outlives the case: nothing the case set stays on it for the next.
        zplat::RemoteInput::Instance().ReleaseAll();
        zplat::RemoteInput::Instance().RestoreSpareKeys();
        if (dpy) {
            SetCapsLock(false);
            XCloseDisplay(dpy);
        }
    }
    // The probe's last "text" line: everything typed so far.
    std::string LastText() {
        std::string last;
        for (const std::string& l : Lines(log))
            if (l.rfind("text ", 0) == 0) last = l;
        return last;
    }
    // The sharer's own Caps Lock, set as his keyboard would lock it.
    void SetCapsLock(bool on) {
        XkbLockModifiers(dpy, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
        XSync(dpy, False);
    }
    bool CapsLocked() {
        XkbStateRec st{};
        XkbGetState(dpy, XkbUseCoreKbd, &st);
        return (st.locked_mods & LockMask) != 0;
    }
    unsigned HeldModifiers() {
        Window r = 0, c = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(dpy, DefaultRootWindow(dpy), &r, &c, &rx, &ry, &wx, &wy, &mask);
        return mask & (ShiftMask | ControlMask | Mod1Mask);
    }

    // The replay keeps one connection to the display for the whole process, as the client does
    // for its session's: one X server for every case and every repeat of this program, ended at
    // its exit, where a server ended with a case would leave the replay a dead connection.
    static const zumi_test::PrivateXServer& Desktop() {
        static const zumi_test::PrivateXServer x = zumi_test::KeptForTheProcess<zumi_test::PrivateXServer>();
        return x;
    }
    zumi_test::TempFolder folder{"remote-input-caps"};
    Display* dpy = nullptr;
    std::string log;
    pid_t probe = -1;
    unsigned long window = 0;
};

TEST_F(RemoteInputCaps, EachCharacterArrivesAsTypedWhateverTheSharersCapsLockAndCapsLockStaysAsHeSetIt) {
    struct Case {
        bool sharerCaps;
        std::u32string typed;
    } const cases[] = {
        {false, U"aA1!zZ"},
        {true, U"aA1!zZ"},
        {true, U"Hello World"},
        {false, U"q\u00e9\u00df"},  // é and ß: not on a US key, typed on a spare key
        {true, U"Q\u00e9\u00c9"},  // É too: a spare key is no letter's key, Caps Lock leaves it
    };
    std::u32string all;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("sharer's Caps Lock ") + (c.sharerCaps ? "on" : "off"));
        SetCapsLock(c.sharerCaps);
        ASSERT_TRUE(WaitUntil([&] { return CapsLocked() == c.sharerCaps; }, 5s));
        for (const char32_t ch : c.typed) ASSERT_TRUE(zplat::RemoteInput::Instance().TypeCharacter(uint32_t(ch)));
        all += c.typed;
        std::string expected;
        for (const char32_t ch : all) {
            if (ch < 0x80) expected += char(ch);
            else {
                expected += char(0xC0 | (ch >> 6));
                expected += char(0x80 | (ch & 0x3F));
            }
        }
        EXPECT_TRUE(WaitUntil([&] { return LastText() == "text " + expected; }, 20s))
            << LastText() << "\nwanted: text " << expected;
        EXPECT_EQ(CapsLocked(), c.sharerCaps) << "the sharer's Caps Lock is his";
        EXPECT_EQ(HeldModifiers(), 0u) << "no modifier stays down";
    }
    zplat::RemoteInput::Instance().RestoreSpareKeys();
}

}  // namespace
