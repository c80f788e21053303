#pragma once
// The stand-in of the local try-out (scripts/try-local.sh), started as the script starts it:
// the bundle path as argument, its output in files of a test's folder.
#include <QColor>
#include <QImage>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "process/ProcessHarness.h"
#include "process/Screenshot.h"

extern char** environ;

namespace zumiproc {

// Starts `argv` with the environment `env`, its output in `out`, in a process group of its own
// (a script, its stand-in and its zumi); -1 when it cannot start.
inline pid_t SpawnInOwnGroup(std::vector<std::string> argv, std::vector<std::string> env, const std::string& out) {
    std::vector<char*> envp, args;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// Asks the group to stop (the script's trap stops its stand-in), then ends what is left.
inline void StopGroup(pid_t pid) {
    kill(-pid, SIGTERM);
    for (int i = 0; i < 300 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) usleep(50000);
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A network namespace with loopback alone, entered before anything starts. The shared helper's
// veth pair gains its IPv6 link-local addresses a moment later, which Chromium takes for a network
// change and aborts the page it is loading (ERR_NETWORK_CHANGED); nothing here needs more than lo.
inline std::string EnterLoopbackNetwork() {
    if (unshare(CLONE_NEWNET) != 0) return std::string("no private network namespace: ") + std::strerror(errno);
    if (!RunToEnd({"ip", "link", "set", "lo", "up"})) return "lo does not come up";
    return {};
}

// Pixels of the sign-in button (#2477BD) of the stand-in's identity providers' page on the screen.
inline int ProviderButtonPixels(const std::string& display) {
    const QImage screen = GrabScreen(display);
    int count = 0;
    for (int y = 0; y < screen.height(); y += 2)
        for (int x = 0; x < screen.width(); x += 2) {
            const QColor c = screen.pixelColor(x, y);
            if (std::abs(c.red() - 0x24) < 6 && std::abs(c.green() - 0x77) < 6 && std::abs(c.blue() - 0xBD) < 6) ++count;
        }
    return count;
}

// The stand-in as try-local.sh runs it: the bundle path as argument, its output in a file.
class LocalService {
public:
    // `state`: the folder the stand-in keeps its passwords, ports and data in (none: all new).
    // `meeting`: as "try-local.sh --meeting", with the second account "demo2" (demo's contact).
    explicit LocalService(const std::string& folder, const std::string& state = {}, bool meeting = false)
        : bundle_(folder + "/ca.pem"), out_(folder + "/service.out") {
        std::vector<std::string> args = {ZUMI_LOCAL_SERVICE};
        if (meeting) args.push_back("--meeting");
        args.push_back(bundle_);
        if (!state.empty()) args.push_back(state);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, (folder + "/service.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    // Asked to stop first: the stand-in then stops its Prosody and removes its folders and
    // certificate files, which a kill would leave in /tmp after every test.
    ~LocalService() {
        if (pid_ > 0 && Stop() == -1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Ready() { return pid_ > 0 && WaitForText(out_, "ready ", std::chrono::seconds(30)); }
    // The value of the output line "<key> <value>".
    std::string Line(const std::string& key) const {
        std::smatch m;
        const std::string out = ReadFile(out_);
        return std::regex_search(out, m, std::regex("(^|\n)" + key + " ([^\n]*)\n")) ? m[2].str() : std::string();
    }
    const std::string& bundle() const { return bundle_; }
    // The exit status after SIGTERM, -1 when it did not end in time.
    int Stop() {
        kill(pid_, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    // The stand-in portal's answer to `url` (its page, or its refusal), over the stand-in's bundle.
    std::string PortalAnswer(const std::string& url, const std::string& folder) const {
        const std::string answer = folder + "/portal-answer.html";
        std::remove(answer.c_str());
        if (std::system(("curl -s --cacert '" + bundle_ + "' -o '" + answer + "' '" + url + "'").c_str()) != 0) return {};
        return ReadFile(answer);
    }

private:
    std::string bundle_, out_;
    pid_t pid_ = -1;
};

// The user's default browser in `home`: xdg-open hands a page to the desktop entry of
// text/html, which copies the page it is handed (a file:// page the program wrote) to the
// returned path. xdg-open does so only where there is a display.
inline std::string InstallCopyingBrowser(const Home& home) {
    const std::string opened = home.dir + "/opened.html", browser = home.dir + "/browser.sh";
    home.Write("browser.sh", "#!/bin/sh\ncp \"${1#file://}\" '" + opened + "'\n");
    chmod(browser.c_str(), 0700);
    home.Write("data/applications/zumi-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + browser + " %u\nMimeType=text/html;\n");
    home.Write("config/mimeapps.list", "[Default Applications]\ntext/html=zumi-test-browser.desktop\n");
    return opened;
}

// The address a page written for the browser leads on to (its refresh's target), "" without one.
inline std::string RefreshTarget(const std::string& page) {
    const size_t at = page.find("url=");
    if (at == std::string::npos) return {};
    const size_t end = page.find('"', at + 4);
    if (end == std::string::npos) return {};
    std::string link = page.substr(at + 4, end - at - 4);
    for (size_t amp; (amp = link.find("&amp;")) != std::string::npos;) link.replace(amp, 5, "&");
    return link;
}

// `link` with the first digit of its signature (the part after "/auth/<login>/<time>/") changed.
inline std::string WithSignatureChanged(std::string link) {
    const size_t auth = link.find("/auth/");
    if (auth == std::string::npos) return link;
    const size_t login = link.find('/', auth + 6), time = link.find('/', login + 1);
    if (time == std::string::npos || time + 1 >= link.size()) return link;
    link[time + 1] = link[time + 1] == '0' ? '1' : '0';
    return link;
}

}  // namespace zumiproc
