#pragma once
// What the bridge meeting walks that share windows have in common: plain windows to share,
// rectangles read from the programs' lines, and sharing a window from the main window's More
// menu.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"

namespace meeting_share {

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    bool Inside(const Box& o) const { return x >= o.x && y >= o.y && x + w <= o.x + o.w && y + h <= o.y + o.h; }
    bool Meets(const Box& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

// A window of one colour on `display` (x11-apps' logo drawn in its own background's colour),
// titled `title`; ended when the object goes.
struct MergedSolidWindow {
    pid_t pid = -1;
    MergedSolidWindow(const std::string& display, const std::string& colour, const std::string& title,
                      const std::string& geometry) {
        // xlogo quits on "q" and Escape, and the walks strike Escape to close menus: with no
        // window manager the key goes to the window under the pointer, which may be this one.
        // Only a close request ends it (and End's signal).
        const std::vector<std::string> args = {
            "xlogo", "-display", display, "-geometry", geometry, "-bg", colour, "-fg", colour, "-title", title,
            "-xrm",  "XLogo*baseTranslations: <Message>WM_PROTOCOLS: quit()"};
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, "xlogo", nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
    }
    void End() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~MergedSolidWindow() { End(); }
};

// The rectangle after `marker` ("<marker>x,y,w,h") in `line`.
inline bool MergedRectAfter(const std::string& line, const std::string& marker, Box& out) {
    const size_t at = line.find(marker);
    if (at == std::string::npos) return false;
    std::smatch m;
    const std::string rest = line.substr(at + marker.size());
    if (!std::regex_search(rest, m, std::regex(R"re(^(-?\d+),(-?\d+),(\d+),(\d+))re"))) return false;
    out = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
    return out.w > 0 && out.h > 0;
}

// Clicks the entry of the newest "Menus:" line whose text holds `containing`; false when none
// shows within 10 s.
inline bool ClickMenuEntryContaining(const std::string& display, const std::function<std::string()>& menus,
                                     const std::string& containing) {
    static const std::regex entry(R"re("([^"]*)" at (-?\d+),(-?\d+),(\d+),(\d+))re");
    bool clicked = false;
    callrig::WaitUntil(
        [&] {
            const std::string line = menus();
            for (std::sregex_iterator it(line.begin(), line.end(), entry), end; it != end; ++it)
                if ((*it)[1].str().find(containing) != std::string::npos) {
                    clicked = zumiproc::MovePointerTo(display, std::stoi((*it)[2]) + std::stoi((*it)[4]) / 3,
                                                      std::stoi((*it)[3]) + std::stoi((*it)[5]) / 2) &&
                              zumiproc::ClickPointer(display);
                    return true;
                }
            return false;
        },
        std::chrono::seconds(10));
    return clicked;
}

// The program `pid` logging to `log` shares the window titled `title` from its main window's
// More → Call / Meeting → Share Application, until `sharing` holds. A busy program may close
// its menu before a click lands: the menus are closed and the path taken again, three times
// at most.
inline bool ShareFromMoreMenu(const std::string& display, long pid, const std::function<std::string()>& log,
                              const std::string& title, const std::function<bool()>& sharing) {
    const auto mainWindow = [&] { return zumiproc::NewestLineWith(log(), "Main window: page"); };
    const auto menus = [&] { return zumiproc::NewestLineWith(log(), "Menus:"); };
    if (!callrig::WaitUntil([&] { return mainWindow().find(" more at ") != std::string::npos; },
                            std::chrono::seconds(120)))
        return false;
    for (int attempt = 0; attempt < 3 && !sharing(); ++attempt) {
        zumiproc::RaiseWindowsOf(display, pid);
        const bool clicked = zumiproc::ClickWhere(display, mainWindow(), " more at ") &&
                             ClickMenuEntryContaining(display, menus, "Call / Meeting") &&
                             ClickMenuEntryContaining(display, menus, "Share Application") &&
                             ClickMenuEntryContaining(display, menus, title);
        if (clicked && callrig::WaitUntil(sharing, std::chrono::seconds(30))) break;
        zumiproc::PressKey(display, "Escape", 3);
    }
    return sharing();
}

// The command line of `user`'s program in a bridge meeting: signed in, media through the
// bridge only.
inline std::vector<std::string> BridgeMeetingArguments(zumiproc::XmppSignInService& service, const std::string& user) {
    std::vector<std::string> args = service.Arguments(user, user + "pw");
    args.insert(args.end(), {"-use_media_server", "always"});
    return args;
}

// The environment of a program on an X server of its own (`display`) that joins `room` as it
// starts and logs its menus and shares, with `extra` besides.
inline std::vector<std::string> JoiningEnvironment(zumiproc::XmppSignInService& service, int slot,
                                                   const std::string& display, const std::string& room,
                                                   const std::vector<std::string>& extra) {
    std::vector<std::string> env = service.Environment(slot);
    env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display, "ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_MENUS=1",
                           "ZUMI_TEST_SHARES=1", "ZUMI_TEST_ACTION=join_meeting@WelcomeDisplayInfoState",
                           "ZUMI_TEST_MEETING=" + room});
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

}  // namespace meeting_share
