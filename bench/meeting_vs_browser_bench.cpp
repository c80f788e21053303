// zumi beside the client users would pick instead: the open-source conference client library
// (lib-jitsi-meet from npm, the interop tests' page) in Debian's Chromium, headless with
// software compositing, both in one meeting on the conference stand-in and both receiving the
// same N = 1, 2, 4, 9 and 16 bots (each 640x360 30 fps VP8 of a moving ball, and Opus). zumi is
// the program users build (Release, no test hooks), its meeting window on a private X server;
// it comes into the meeting as a user does, answering a call from a second zumi that has no
// camera (a voice both clients receive). The library joins the same room with its microphone
// alone, as zumi has no camera here either, and sizes its <video> elements to zumi's tiles.
//
// Both run on the same two CPUs (the first two this process is given) with the X server zumi
// draws through, everything else (Prosody, the stand-in bridge, the bots' encoders, the second
// zumi) on the rest. For each N,
// once every bot's picture moves in both, 10 s of warm-up and then a 30 s window:
//  - CPU of each client's whole process tree (zumi and its children; Chromium and its renderer,
//    GPU and utility processes, not the Node.js driver that started it), in cores;
//  - unique pages (USS: Private_Clean + Private_Dirty of /proc/<pid>/smaps_rollup), summed over the
//    tree, MB, and their dirty part alone (`private_dirty_MB`): a clean page is a mapped file's, and
//    it stops being unique whenever another process on the machine maps the same file (another
//    Chromium's 150 MB of program, another Qt program's libraries), so the USS of either moves
//    between runs with what else runs; the dirty pages (heap, stacks, written data) do not;
//  - frames shown per second of each tile: for zumi the X server's damage reports of each tile's
//    rectangle (a tile is a rectangle the window repaints whole, again and again, and not the union
//    of two such), for the library each element's requestVideoFrameCallback count;
//  - and beside them the X server's CPU: zumi's pictures reach the screen through it, while
//    headless Chromium composites in its own processes (`zumi_with_x_cpu`);
//  - what the clients could show at most: the video packets a second each bot brought the
//    bridge (`bridge_video_pps_*`, one a frame at these sizes but for a large frame), and the
//    CPU of the rig's Python processes (the bridge and the bots' encoders, `rig_python_cpu`)
//    on the rest of the CPUs (`rest_cpus`).
// Then the slope per added stream (least squares over N = 1..16 and over 4..16) and the ratios
// zumi/Chromium. The send row (BM_SendCameraAndMicrophone): each client alone with a bare
// receiver (a rig bot in --receive mode that decodes everything), sending its test camera
// (zumi's "ball" pattern camera, Chromium's fake camera) and microphone.
//
// Needs root for its private network namespace (the browser gathers no candidates on lo), node
// and npm at configure time (the interop page), chromium on PATH:
//   taskset -c 8-14 build/rel/bench/meeting_vs_browser_bench
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/select.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "conference-rig/ConferenceRig.h"
#include "process/BrowserPeer.h"
#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "support/ProcStat.h"
#include "support/PulseRig.h"

// Last: Xlib's macros (Status, Bool, None) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWarmUp = 10s;
constexpr auto kWindow = 30s;
const std::vector<int> kSizes = {1, 2, 4, 9, 16};
constexpr int kMaxBots = 16;

std::string BotName(int i) { return "bot" + std::to_string(i + 1); }

// --- processes -----------------------------------------------------------------------------

std::map<pid_t, pid_t> ParentsOfAll() {
    std::map<pid_t, pid_t> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        if (const auto stat = zumi_test::ReadProcStat(pid)) out[pid] = static_cast<pid_t>(stat->Number(4));
    }
    closedir(d);
    return out;
}

// `root` and everything below it (without `root` when `withRoot` is false).
std::vector<pid_t> Tree(pid_t root, bool withRoot = true) {
    const auto parents = ParentsOfAll();
    std::vector<pid_t> out;
    if (withRoot) out.push_back(root);
    std::vector<pid_t> todo = {root};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        for (const auto& [pid, parent] : parents)
            if (parent == p) out.push_back(pid), todo.push_back(pid);
    }
    return out;
}

std::string Comm(pid_t pid) {
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return name;
}

// CPU ticks (user + system) of each process.
std::map<pid_t, long long> Ticks(const std::vector<pid_t>& pids) {
    std::map<pid_t, long long> out;
    for (const pid_t p : pids)
        if (const auto stat = zumi_test::ReadProcStat(p)) out[p] = stat->Number(14) + stat->Number(15);
    return out;
}

// Cores used between two readings of one tree: a process that came meanwhile counts whole.
double Cores(const std::map<pid_t, long long>& before, const std::map<pid_t, long long>& after, double seconds) {
    long long ticks = 0;
    for (const auto& [pid, t] : after) {
        const auto was = before.find(pid);
        ticks += t - (was == before.end() ? 0 : was->second);
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
}

// Unique pages of the tree, MB; with "Private_Dirty" their dirty part alone.
double UssMb(const std::vector<pid_t>& pids, const std::string& field = "Private_") {
    double kb = 0;
    for (const pid_t p : pids) {
        std::ifstream in("/proc/" + std::to_string(p) + "/smaps_rollup");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(field, 0) == 0) {
                std::istringstream words(line.substr(line.find(':') + 1));
                double v = 0;
                words >> v;
                kb += v;
            }
    }
    return kb / 1024.0;
}

// The CPUs this process may use: the first two for the measured clients, the rest for the rig.
// Children take the affinity of the thread that starts them.
struct CpuSplit {
    cpu_set_t measured{}, rest{}, all{};
    bool split = false;
    CpuSplit() {
        CPU_ZERO(&measured);
        CPU_ZERO(&rest);
        sched_getaffinity(0, sizeof all, &all);
        const int count = CPU_COUNT(&all);
        int seen = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &all)) continue;
            CPU_SET(cpu, seen++ < 2 ? &measured : &rest);
        }
        split = count >= 4;
        if (!split) measured = rest = all;
    }
    void ForMeasured() { sched_setaffinity(0, sizeof measured, &measured); }
    void ForRest() { sched_setaffinity(0, sizeof rest, &rest); }
    void Restore() { sched_setaffinity(0, sizeof all, &all); }
};

double Slope(const std::vector<double>& x, const std::vector<double>& y) {
    double mx = 0, my = 0;
    for (size_t i = 0; i < x.size(); ++i) mx += x[i], my += y[i];
    mx /= double(x.size());
    my /= double(y.size());
    double num = 0, den = 0;
    for (size_t i = 0; i < x.size(); ++i) num += (x[i] - mx) * (y[i] - my), den += (x[i] - mx) * (x[i] - mx);
    return den > 0 ? num / den : 0;
}

// --- what zumi shows: the X server's damage ------------------------------------------------------

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool Contains(const Rect& o) const { return o.x >= x && o.y >= y && o.x + o.w <= x + w && o.y + o.h <= y + h; }
    bool operator<(const Rect& o) const { return std::tie(x, y, w, h) < std::tie(o.x, o.y, o.w, o.h); }
    bool operator==(const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// Every rectangle the X server reports drawn on its screen, with when, on a connection and a
// thread of its own.
class ScreenDamage {
public:
    explicit ScreenDamage(const std::string& display) {
        dpy_ = XOpenDisplay(display.c_str());
        int error = 0;
        if (!dpy_ || !XDamageQueryExtension(dpy_, &event_, &error)) return;
        XDamageCreate(dpy_, DefaultRootWindow(dpy_), XDamageReportRawRectangles);
        XFlush(dpy_);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScreenDamage() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool Ok() const { return thread_.joinable(); }
    // The rectangles reported since `from`.
    std::vector<Rect> Since(Clock::time_point from) {
        std::lock_guard g(lock_);
        std::vector<Rect> out;
        for (const auto& [t, r] : seen_)
            if (t >= from) out.push_back(r);
        return out;
    }
    void Forget() {
        std::lock_guard g(lock_);
        seen_.clear();
    }

private:
    void Run() {
        const int fd = ConnectionNumber(dpy_);
        while (!stop_) {
            while (XPending(dpy_)) {
                XEvent e;
                XNextEvent(dpy_, &e);
                if (e.type != event_ + XDamageNotify) continue;
                const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(e);
                std::lock_guard g(lock_);
                seen_.emplace_back(Clock::now(), Rect{d.area.x, d.area.y, d.area.width, d.area.height});
            }
            fd_set in;
            FD_ZERO(&in);
            FD_SET(fd, &in);
            timeval tick{0, 100000};  // wakes to see `stop_`
            select(fd + 1, &in, nullptr, nullptr, &tick);
        }
    }
    Display* dpy_ = nullptr;
    int event_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::pair<Clock::time_point, Rect>> seen_;
};

// The tiles among `drawn` over `seconds`: rectangles of a picture's size drawn whole at least 5
// times a second, that are not unions of others (two tiles flushed together) and so hold no
// other such of a quarter of their size or more.
std::vector<Rect> Tiles(const std::vector<Rect>& drawn, double seconds) {
    std::map<Rect, int> count;
    for (const Rect& r : drawn)
        if (r.w >= 80 && r.h >= 45) ++count[r];
    std::vector<Rect> often;
    for (const auto& [r, n] : count)
        if (n >= 5 * seconds) often.push_back(r);
    std::vector<Rect> out;
    for (const Rect& r : often) {
        bool unionOfOthers = false;
        for (const Rect& o : often)
            if (!(o == r) && r.Contains(o) && 4 * o.w * o.h >= r.w * r.h) unionOfOthers = true;
        if (!unionOfOthers) out.push_back(r);
    }
    return out;
}

// Frames each tile was drawn whole (alone or in a larger rectangle), per second.
std::vector<double> TileRates(const std::vector<Rect>& tiles, const std::vector<Rect>& drawn, double seconds) {
    std::vector<double> out;
    for (const Rect& t : tiles) {
        int n = 0;
        for (const Rect& r : drawn)
            if (r.Contains(t)) ++n;
        out.push_back(n / seconds);
    }
    return out;
}

// --- the library's page --------------------------------------------------------------------------

std::unique_ptr<zumiproc::BrowserPeer> StartLibrary(const std::string& user, const std::string& room, uint16_t httpPort,
                                                     bool camera) {
    QJsonObject page{{"jid", QString::fromStdString(user + "@localhost")},
                     {"password", QString::fromStdString(user + "pw")},
                     {"domain", "localhost"},
                     {"muc", "conference.localhost"},
                     {"focus", "focus.localhost"},
                     {"websocket", QString::fromStdString("ws://127.0.0.1:" + std::to_string(httpPort) + "/xmpp-websocket")},
                     {"room", QString::fromStdString(room)},
                     {"displayName", QString::fromStdString(user)},
                     {"p2p", false},
                     {"camera", camera},
                     {"remoteTone", 440},
                     {"bench", true}};
    // Software compositing, as on a machine without a GPU; the window as large as zumi's screen.
    QJsonObject driver{{"chromiumArgs", QJsonArray{"--disable-gpu"}},
                       {"viewport", QJsonObject{{"width", 1280}, {"height", 1024}}}};
    return std::make_unique<zumiproc::BrowserPeer>(
        page, 660, 3600,
        std::vector<std::string>{"node_modules/jquery/dist/jquery.min.js", "conference-shim.js",
                                 "node_modules/@lyno/lib-jitsi-meet/lib-jitsi-meet.min.js", "conference.js"},
        driver);
}

// The browser's processes: all below the driver but the driver.
std::vector<pid_t> BrowserTree(const zumiproc::BrowserPeer& peer) { return Tree(peer.Pid(), false); }

// The library's remote pictures that have a size: participant id -> frames shown so far.
std::map<std::string, int> LibraryFrames(const zumiproc::BrowserPeer& peer) {
    std::map<std::string, int> out;
    const QJsonObject remotes = peer.LastStats()["remotes"].toObject();
    for (auto it = remotes.begin(); it != remotes.end(); ++it) {
        const QJsonObject r = it.value().toObject();
        if (r["videoWidth"].toInt() > 0) out[it.key().toStdString()] = r["frames"].toInt();
    }
    return out;
}

// Each picture's frames per second between two readings (only pictures in both).
std::vector<double> LibraryRates(const std::map<std::string, int>& a, const std::map<std::string, int>& b, double seconds) {
    std::vector<double> out;
    for (const auto& [id, frames] : b)
        if (a.count(id)) out.push_back((frames - a.at(id)) / seconds);
    return out;
}

double MinOf(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double MeanOf(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / double(v.size());
}

// The video packets each of the first `bots` bots has brought the bridge so far, as the stand-in
// counts them (its latest count): what the clients could show at most, from senders that share
// the loaded rest of the machine.
// With `to` (a receiver's nick in the room), the packets of each bot's video the bridge has
// handed that receiver's connection instead: what reached the client's side of the bridge.
std::vector<double> BridgeVideoPackets(confrig::ConferenceRig& rig, int bots, const std::string& to = {}) {
    Json::Value counts;
    const std::vector<Json::Value>& events = rig.StandInEvents();
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if ((*it)["kind"] == "rtp") {
            counts = (*it)[to.empty() ? "counts" : "out"];
            break;
        }
    std::vector<double> out;
    for (int i = 0; i < bots; ++i) {
        std::string ssrc;
        for (const Json::Value& e : rig.BotEvents(BotName(i)))
            if (e["event"] == "answered") ssrc = std::to_string(e["video_ssrc"].asUInt());
        if (!to.empty() && !ssrc.empty()) ssrc = to + ":" + ssrc;
        out.push_back(!ssrc.empty() && counts.isMember(ssrc) ? counts[ssrc].asDouble() : 0.0);
    }
    return out;
}

// The gallery sizes to measure: ZUMI_BENCH_GALLERY_SIZES ("16", "4,9") narrows a run to those
// while a stage is looked into; all of them otherwise.
std::vector<int> GallerySizes() {
    const char* chosen = std::getenv("ZUMI_BENCH_GALLERY_SIZES");
    if (!chosen || !*chosen) return kSizes;
    std::vector<int> out;
    std::istringstream in(chosen);
    for (std::string item; std::getline(in, item, ',');) {
        const int size = std::atoi(item.c_str());
        if (size >= 1 && size <= kMaxBots && (out.empty() || size > out.back())) out.push_back(size);
    }
    return out.empty() ? kSizes : out;
}

// ZUMI_BENCH_ZUMI_ENV ("A=1 B=2") adds to the measured zumi's environment, to try an allocator's
// or library's setting without a build.
std::vector<std::string> ExtraZumiEnvironment() {
    std::vector<std::string> out;
    const char* extra = std::getenv("ZUMI_BENCH_ZUMI_ENV");
    std::istringstream in(extra ? extra : "");
    for (std::string item; in >> item;)
        if (item.find('=') != std::string::npos) out.push_back(item);
    return out;
}

// ZUMI_BENCH_SNAPSHOT_DIR keeps, at each gallery size after its window, the measured zumi's
// mappings (smaps), status and its threads' names, to see where its memory is.
void Snapshot(pid_t pid, const std::string& at) {
    const char* dir = std::getenv("ZUMI_BENCH_SNAPSHOT_DIR");
    if (!dir || !*dir) return;
    const std::string proc = "/proc/" + std::to_string(pid);
    for (const char* name : {"smaps", "status"}) {
        std::ifstream in(proc + "/" + name);
        std::ofstream(std::string(dir) + "/" + at + name) << in.rdbuf();
    }
    std::ofstream threads(std::string(dir) + "/" + at + "threads");
    if (DIR* d = opendir((proc + "/task").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') {
                std::string name;
                std::getline(std::ifstream(proc + "/task/" + e->d_name + "/comm"), name);
                threads << name << "\n";
            }
        closedir(d);
    }
}

std::vector<pid_t> XServers() {
    std::vector<pid_t> out;
    for (const pid_t p : Tree(getpid(), false))
        if (Comm(p) == "Xvfb") out.push_back(p);
    return out;
}

// The rig's Python processes (the stand-in's bridge and the bots that encode the senders'
// streams), which share the rest of the CPUs with the second zumi and the servers.
std::vector<pid_t> RigPython() {
    std::vector<pid_t> out;
    for (const pid_t p : Tree(getpid(), false))
        if (Comm(p).rfind("python3", 0) == 0) out.push_back(p);
    return out;
}

// Both clients' trees and the X server, read at once.
struct Reading {
    std::map<pid_t, long long> zumi, browser, x, rig;
    Clock::time_point at;
};

struct Stage {
    // The X server outlives the whole run (the tests' guard ends it after 11 minutes).
    bool guard = setenv("ZUMI_TEST_DESKTOP_GUARD_S", "3600", 1) == 0;
    // The private network (the browser gathers no candidates on lo), the rig's bridge offering its
    // address as a real bridge offers its host's.
    std::string isolated = zumiproc::EnterPrivateNetwork();
    bool bridgeAddress = setenv("ZUMI_RIG_BRIDGE_ADDRESS", zumiproc::kPrivateNetworkAddress, 1) == 0;
};

// alice's zumi (the test build, no camera) calls bob's, the user's program, which answers by
// itself: both on the stand-in's bridge. `camera` gives bob's its "ball" test camera.
struct ZumiInMeeting {
    ZumiInMeeting(confrig::ConferenceRig& rig, zumiproc::SignedInDesktop& desktop, zumi_test::PulseRig& sound,
                  CpuSplit& cpus, bool camera)
        : service(rig.prosody()) {
        const std::string domain = rig.prosody().domain();
        bobHome.Write("data/Zumi/config.json", R"({"showFirstTimeUX": false})");
        if (camera)
            bobHome.Write("config/zumi/registry.json",
                          R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "ball"}}})");
        std::vector<std::string> bobArgs = service.Arguments("bob", "bobpw");
        // The web service that answers its links is the sign-in service's server.
        const std::string url = service.web.Url("");
        bobArgs.insert(bobArgs.end(), {"-auto_accept", "-use_media_server", "always", "-api_server", url.substr(url.find("://") + 3)});
        std::vector<std::string> bobEnv = desktop.Environment(service, 43, {});
        bobEnv.insert(bobEnv.end(), {"PULSE_SERVER=" + sound.Server(), "PULSE_SINK=speaker", "PULSE_SOURCE=mic"});
        for (const std::string& e : ExtraZumiEnvironment()) bobEnv.push_back(e);
        cpus.ForMeasured();
        bob = std::make_unique<zumiproc::Child>(bobHome, bobArgs, bobEnv, std::string(), zumiproc::Arguments::LogAndLoopbackWebApi,
                                                ZUMI_PLAIN_BINARY);
        cpus.ForRest();
        if (!zumiproc::WaitForText(bobHome.Log(), "Main window shown", 180s)) {
            failed = "bob's zumi did not start";
            return;
        }
        // The meeting window, its tiles docked in it, as a meeting service's link turns it on:
        // the web service's answer to a link handed to the running program.
        Json::Value reply;
        Json::Value& merge = reply["commands"][0]["setMergeVideoWindows"];
        merge["enabled"] = true;
        merge["force"] = true;
        merge["x"] = 0;
        merge["y"] = 0;
        merge["width"] = 1280;
        merge["height"] = 1000;
        service.web.Route("GET", "/uri/get", zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, reply.toStyledString()});
        {
            zumiproc::Child handed(bobHome, {"-uri", "zumi:" + std::string(64, 'a') + "?q=meeting"}, service.Environment(45),
                                   bobHome.dir + "/handed.log", zumiproc::Arguments::LogAndLoopbackWebApi, ZUMI_PLAIN_BINARY);
            handed.Wait(60s);
        }
        if (!zumiproc::WaitForText(bobHome.Log(), "command_map::execute executing command: setMergeVideoWindows", 60s)) {
            failed = "bob's zumi did not take the meeting window's link";
            std::fprintf(stderr, "%s\n---- handed\n%s\n", zumiproc::LastLinesOf(zumiproc::ReadLog(bobHome.Log()), 60).c_str(),
                         zumiproc::LastLinesOf(zumiproc::ReadLog(bobHome.dir + "/handed.log"), 30).c_str());
            return;
        }
        std::vector<std::string> aliceArgs = service.Arguments("alice", "alicepw");
        aliceArgs.insert(aliceArgs.end(), {"-use_media_server", "always"});
        std::vector<std::string> aliceEnv = service.Environment(44);
        // Not held to the loopback, unlike the tests' callers: bob's zumi, the user's program, offers
        // the private network's address alone, and the call between them must connect before bob
        // goes to the meeting (a loopback caller left bob ringing until the call's two-minute
        // timeout, past the gallery's bound in most runs).
        aliceEnv.insert(aliceEnv.end(), {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState",
                                         "ZUMI_TEST_CALLS=bob@" + domain, "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1",
                                         "PULSE_SERVER=" + sound.Server(), "PULSE_SINK=speaker", "PULSE_SOURCE=mic"});
        alice = std::make_unique<zumiproc::Child>(aliceHome, aliceArgs, aliceEnv);
        room = rig.WaitForConferenceRoom("alice", 240s);
        if (room.empty()) failed = "alice's zumi asked for no conference";
    }
    ~ZumiInMeeting() {
        for (auto* c : {alice.get(), bob.get()})
            if (c) {
                c->Signal(SIGTERM);
                c->Wait(30s);
            }
    }
    zumiproc::XmppSignInService service;
    zumiproc::Home bobHome, aliceHome;
    std::unique_ptr<zumiproc::Child> bob, alice;
    std::string room, failed;
};

struct Rig {
    explicit Rig(std::vector<std::string> accounts)
        : httpPort(xmpprig::ProsodyServer::FreePort()),
          rig({.accounts = std::move(accounts),
               .prosodyModules = {"private", "websocket", "test_rosters"},
               .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"},
               .globalConfig = {"http_ports = { " + std::to_string(httpPort) + " }", "http_interfaces = { \"127.0.0.1\" }",
                                "consider_websocket_secure = true", "cross_domain_websocket = true"}}) {}
    uint16_t httpPort;
    confrig::ConferenceRig rig;
};

std::vector<std::string> Accounts() {
    std::vector<std::string> out = {"alice", "bob", "lib", "rx", "rxlib", "libcam"};
    for (int i = 0; i < kMaxBots; ++i) out.push_back(BotName(i));
    return out;
}

bool StartSound(zumi_test::PulseRig& sound) {
    return sound.Start(false) && sound.AddNullSink("speaker") >= 0 && sound.AddSineSource("mic", 440) >= 0 &&
           sound.SetDefaultSink("speaker") && sound.SetDefaultSource("mic");
}

std::string Missing() {
    if (geteuid() != 0) return "needs root for its private network namespace";
    return zumiproc::BrowserPeerMissing();
}

void BM_ReceiveMeeting(benchmark::State& state) {
    for (auto _ : state) {
        if (const std::string missing = Missing(); !missing.empty()) {
            state.SkipWithError(missing.c_str());
            return;
        }
        CpuSplit cpus;
        cpus.ForRest();
        Stage stage;
        if (!stage.isolated.empty()) {
            state.SkipWithError(stage.isolated.c_str());
            return;
        }
        Rig r(Accounts());
        zumi_test::PulseRig sound;
        if (!StartSound(sound)) {
            state.SkipWithError(("no sound server: " + sound.Error()).c_str());
            return;
        }
        // The browser plays what it receives into the same sound server as zumi.
        setenv("PULSE_SERVER", sound.Server().c_str(), 1);
        setenv("PULSE_SINK", "speaker", 1);
        // The X server on the measured CPUs too: zumi's pictures reach the screen through it, as
        // on a desktop where the display server shares the machine with the programs.
        cpus.ForMeasured();
        zumiproc::SignedInDesktop desktop;
        cpus.ForRest();
        if (desktop.x.display().empty()) {
            state.SkipWithError("no X server");
            return;
        }
        ScreenDamage damage(desktop.x.display());
        if (!damage.Ok()) {
            state.SkipWithError("the X server reports no damage");
            return;
        }
        ZumiInMeeting zumi(r.rig, desktop, sound, cpus, false);
        if (!zumi.failed.empty()) {
            state.SkipWithError(zumi.failed.c_str());
            return;
        }
        const std::string roomName = zumi.room.substr(0, zumi.room.find('@'));
        cpus.ForMeasured();
        auto lib = StartLibrary("lib", roomName, r.httpPort, false);
        cpus.ForRest();
        if (!lib->WaitFor("joined", 120s)) {
            state.SkipWithError(("the library did not join: " + lib->Diagnostics()).c_str());
            return;
        }
        const std::vector<pid_t> xServers = XServers();

        std::vector<double> n, zCpu, bCpu, zMb, bMb;
        int bots = 0;
        const std::vector<std::string> video = {"--video", "640x360@30", "--video-pattern", "ball", "--discard"};
        // The stand-in's name for zumi's endpoint, for what the bridge sent it.
        const std::string zumiOccupant = r.rig.WaitForOccupant(zumi.room, "bob@");
        const std::string zumiNick = zumiOccupant.substr(zumiOccupant.find('/') + 1);
        for (const int size : GallerySizes()) {
            for (; bots < size; ++bots)
                r.rig.AddBot({.user = BotName(bots), .tone = 300 + 37 * bots, .room = zumi.room, .extraArgs = video});
            const std::string at = "n" + std::to_string(size) + "_";
            // Until each shows every bot's picture moving (or, past the bound, what it shows then).
            std::vector<Rect> tiles;
            const bool zumiShows = zumi_test::WaitUntil(
                [&] {
                    const auto from = Clock::now() - 2s;
                    tiles = Tiles(damage.Since(from), 2.0);
                    return int(tiles.size()) >= size;
                },
                std::chrono::milliseconds(180s), std::chrono::milliseconds(500));
            std::map<std::string, int> before;
            const bool libraryShows = zumi_test::WaitUntil(
                [&] {
                    const auto now = LibraryFrames(*lib);
                    int moving = 0;
                    for (const auto& [id, frames] : now)
                        if (before.count(id) && frames > before[id] + 5) ++moving;
                    before = now;
                    return moving >= size;
                },
                std::chrono::milliseconds(zumiShows ? 120s : 30s), std::chrono::milliseconds(1000));
            state.counters[at + "all_shown_zumi"] = zumiShows;
            state.counters[at + "all_shown_chromium"] = libraryShows;
            // Warm-up: zumi's tiles read again over 4 s of it, the library's elements sized to them.
            const auto warm = Clock::now();
            std::this_thread::sleep_for(4s);
            tiles = Tiles(damage.Since(warm), std::chrono::duration<double>(Clock::now() - warm).count());
            if (!tiles.empty()) lib->Send("size " + std::to_string(tiles[0].w) + "x" + std::to_string(tiles[0].h));
            std::this_thread::sleep_until(warm + kWarmUp);

            damage.Forget();
            const auto f0 = LibraryFrames(*lib);
            const std::vector<double> p0 = BridgeVideoPackets(r.rig, size);
            const std::vector<double> s0 = BridgeVideoPackets(r.rig, size, zumiNick);
            Reading a{Ticks(Tree(zumi.bob->Pid())), Ticks(BrowserTree(*lib)), Ticks(xServers), Ticks(RigPython()), Clock::now()};
            std::this_thread::sleep_for(kWindow);
            const auto f1 = LibraryFrames(*lib);
            const std::vector<double> p1 = BridgeVideoPackets(r.rig, size);
            const std::vector<double> s1 = BridgeVideoPackets(r.rig, size, zumiNick);
            Reading b{Ticks(Tree(zumi.bob->Pid())), Ticks(BrowserTree(*lib)), Ticks(xServers), Ticks(RigPython()), Clock::now()};
            const double seconds = std::chrono::duration<double>(b.at - a.at).count();
            const double zc = Cores(a.zumi, b.zumi, seconds), bc = Cores(a.browser, b.browser, seconds);
            const double xc = Cores(a.x, b.x, seconds);
            const double rc = Cores(a.rig, b.rig, seconds);
            const double zm = UssMb(Tree(zumi.bob->Pid())), bm = UssMb(BrowserTree(*lib));
            const double zd = UssMb(Tree(zumi.bob->Pid()), "Private_Dirty"),
                         bd = UssMb(BrowserTree(*lib), "Private_Dirty");
            Snapshot(zumi.bob->Pid(), at);
            // The library's readings come every half second: its window is the readings' own.
            const std::vector<double> zr = TileRates(tiles, damage.Since(a.at), seconds);
            const std::vector<double> br = LibraryRates(f0, f1, seconds);
            // The bridge writes its counts once a second: a second either way of the window.
            std::vector<double> pr;
            for (size_t i = 0; i < p1.size() && i < p0.size(); ++i) pr.push_back((p1[i] - p0[i]) / seconds);
            std::vector<double> sr;
            for (size_t i = 0; i < s1.size() && i < s0.size(); ++i) sr.push_back((s1[i] - s0[i]) / seconds);
            n.push_back(size);
            zCpu.push_back(zc);
            bCpu.push_back(bc);
            zMb.push_back(zm);
            bMb.push_back(bm);
            state.counters[at + "zumi_cpu"] = zc;
            state.counters[at + "chromium_cpu"] = bc;
            state.counters[at + "x_server_cpu"] = xc;
            state.counters[at + "cpu_ratio"] = bc > 0 ? zc / bc : 0;
            state.counters[at + "cpu_ratio_with_x"] = bc > 0 ? (zc + xc) / bc : 0;
            state.counters[at + "zumi_uss_MB"] = zm;
            state.counters[at + "chromium_uss_MB"] = bm;
            state.counters[at + "uss_ratio"] = bm > 0 ? zm / bm : 0;
            state.counters[at + "zumi_private_dirty_MB"] = zd;
            state.counters[at + "chromium_private_dirty_MB"] = bd;
            state.counters[at + "private_dirty_ratio"] = bd > 0 ? zd / bd : 0;
            state.counters[at + "zumi_tiles"] = double(zr.size());
            state.counters[at + "zumi_fps_min"] = MinOf(zr);
            state.counters[at + "zumi_fps_mean"] = MeanOf(zr);
            state.counters[at + "chromium_tiles"] = double(br.size());
            state.counters[at + "chromium_fps_min"] = MinOf(br);
            state.counters[at + "chromium_fps_mean"] = MeanOf(br);
            state.counters[at + "rig_python_cpu"] = rc;
            state.counters[at + "bridge_video_pps_min"] = MinOf(pr);
            state.counters[at + "bridge_video_pps_mean"] = MeanOf(pr);
            state.counters[at + "bridge_to_zumi_pps_min"] = MinOf(sr);
            state.counters[at + "bridge_to_zumi_pps_mean"] = MeanOf(sr);
            state.counters[at + "tile_w"] = tiles.empty() ? 0 : tiles[0].w;
            state.counters[at + "tile_h"] = tiles.empty() ? 0 : tiles[0].h;
            std::fprintf(stderr, "N=%d: zumi %.3f (+X %.3f) cores %.0f MB (%.0f dirty), %zu tiles %.1f-%.1f fps; chromium %.3f cores %.0f MB (%.0f dirty), %zu tiles %.1f-%.1f fps; bridge in %.1f-%.1f video packets/s a bot, to zumi %.1f-%.1f, rig %.2f cores of %d\n",
                         size, zc, xc, zm, zd, zr.size(), MinOf(zr), MeanOf(zr), bc, bm, bd, br.size(), MinOf(br), MeanOf(br),
                         MinOf(pr), MeanOf(pr), MinOf(sr), MeanOf(sr), rc, CPU_COUNT(&cpus.rest));
        }
        const auto slope = [&](const std::vector<double>& y, size_t from) {
            if (n.size() < from + 2) return 0.0;  // a narrowed run
            return Slope(std::vector<double>(n.begin() + long(from), n.end()), std::vector<double>(y.begin() + long(from), y.end()));
        };
        const double zs = slope(zCpu, 0), bs = slope(bCpu, 0), zs4 = slope(zCpu, 2), bs4 = slope(bCpu, 2);
        state.counters["zumi_cpu_per_stream"] = zs;
        state.counters["chromium_cpu_per_stream"] = bs;
        state.counters["cpu_per_stream_ratio"] = bs > 0 ? zs / bs : 0;
        state.counters["zumi_cpu_per_stream_4_16"] = zs4;
        state.counters["chromium_cpu_per_stream_4_16"] = bs4;
        state.counters["zumi_MB_per_stream"] = slope(zMb, 0);
        state.counters["chromium_MB_per_stream"] = slope(bMb, 0);
        state.counters["cpus_split"] = cpus.split;
        state.counters["rest_cpus"] = CPU_COUNT(&cpus.rest);
        cpus.Restore();
    }
}
BENCHMARK(BM_ReceiveMeeting)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// zumi's test camera alone, in a process of its own: the same videotestsrc pattern at the size,
// format and rate zumi's log says it opened, into a sink that drops each frame.
struct BareCamera {
    explicit BareCamera(const std::string& zumiLog) {
        // "selecting format index: 3 (YUYV 640x480 at 30 fps)"
        const size_t at = zumiLog.rfind("selecting format index:");
        if (at == std::string::npos) return;
        char fourcc[8] = {};
        int w = 0, h = 0;
        double fps = 0;
        const size_t open = zumiLog.find('(', at);
        if (open == std::string::npos ||
            std::sscanf(zumiLog.c_str() + open, "(%7s %dx%d at %lf fps)", fourcc, &w, &h, &fps) != 4 || w <= 0 || h <= 0 || fps <= 0)
            return;
        const std::string format = std::string(fourcc) == "YUYV" ? "YUY2" : std::string(fourcc) == "I420" ? "I420" : "";
        if (format.empty()) return;
        caps = "video/x-raw,format=" + format + ",width=" + std::to_string(w) + ",height=" + std::to_string(h) +
               ",framerate=" + std::to_string(static_cast<int>(fps + 0.5)) + "/1";
        pid = fork();
        if (pid == 0) {
            // Python's GStreamer, as the rig's bots use it, idle but for its main loop.
            const std::string pipeline = "videotestsrc is-live=true pattern=ball ! " + caps + " ! fakesink sync=false";
            execl("/usr/bin/python3", "python3", "-c",
                  "import sys, gi; gi.require_version('Gst', '1.0'); from gi.repository import Gst, GLib; Gst.init(None); "
                  "p = Gst.parse_launch(sys.argv[1]); p.set_state(Gst.State.PLAYING); GLib.MainLoop().run()",
                  pipeline.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~BareCamera() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
    std::string caps;
};

// Each client alone with a bare receiver, sending its test camera and microphone: zumi in the
// meeting alice's call opened (alice has no camera), the library in a room of its own. Then,
// in the same run, what each one's camera alone costs: zumi's pattern in a process of its own,
// and for the library its page in no room with its camera and microphone open less the same
// page with its microphone alone (the fake camera draws in the browser's own processes);
// `cpu_ratio_over_camera` compares each client's sending less its camera's cost.
void BM_SendCameraAndMicrophone(benchmark::State& state) {
    for (auto _ : state) {
        if (const std::string missing = Missing(); !missing.empty()) {
            state.SkipWithError(missing.c_str());
            return;
        }
        CpuSplit cpus;
        cpus.ForRest();
        Stage stage;
        if (!stage.isolated.empty()) {
            state.SkipWithError(stage.isolated.c_str());
            return;
        }
        Rig r(Accounts());
        zumi_test::PulseRig sound;
        if (!StartSound(sound)) {
            state.SkipWithError(("no sound server: " + sound.Error()).c_str());
            return;
        }
        setenv("PULSE_SERVER", sound.Server().c_str(), 1);
        setenv("PULSE_SINK", "speaker", 1);
        cpus.ForMeasured();
        zumiproc::SignedInDesktop desktop;
        cpus.ForRest();
        if (desktop.x.display().empty()) {
            state.SkipWithError("no X server");
            return;
        }
        ZumiInMeeting zumi(r.rig, desktop, sound, cpus, true);
        if (!zumi.failed.empty()) {
            state.SkipWithError(zumi.failed.c_str());
            return;
        }
        const std::string libRoom = "sending@conference.localhost";
        r.rig.AddBot({.user = "rx", .room = zumi.room, .extraArgs = {"--receive"}});
        r.rig.AddBot({.user = "rxlib", .room = libRoom, .extraArgs = {"--receive"}});
        cpus.ForMeasured();
        auto lib = StartLibrary("lib", "sending", r.httpPort, true);
        cpus.ForRest();
        if (!lib->WaitFor("joined", 120s)) {
            state.SkipWithError(("the library did not join: " + lib->Diagnostics()).c_str());
            return;
        }
        // The receiver's decoded video frames of the sender it is with (its video stream of the
        // most frames), and that picture's width.
        const auto videoFrames = [&](const std::string& rx, int* width = nullptr) {
            double most = 0;
            const Json::Value decoded = r.rig.Decoded(rx);
            for (const auto& ssrc : decoded.getMemberNames())
                if (decoded[ssrc]["media"] == "video" && decoded[ssrc]["frames"].asDouble() > most) {
                    most = decoded[ssrc]["frames"].asDouble();
                    if (width) *width = decoded[ssrc]["size"][0].asInt();
                }
            return most;
        };
        const bool flowing = zumi_test::WaitUntil([&] { return videoFrames("rx") > 30 && videoFrames("rxlib") > 30; },
                                                  std::chrono::milliseconds(180s), std::chrono::milliseconds(500));
        if (!flowing) {
            state.SkipWithError("the receivers decode no video of both clients");
            return;
        }
        std::this_thread::sleep_for(kWarmUp);
        const double zf0 = videoFrames("rx"), bf0 = videoFrames("rxlib");
        Reading a{Ticks(Tree(zumi.bob->Pid())), Ticks(BrowserTree(*lib)), {}, {}, Clock::now()};
        std::this_thread::sleep_for(kWindow);
        Reading b{Ticks(Tree(zumi.bob->Pid())), Ticks(BrowserTree(*lib)), {}, {}, Clock::now()};
        const double seconds = std::chrono::duration<double>(b.at - a.at).count();
        const double zc = Cores(a.zumi, b.zumi, seconds), bc = Cores(a.browser, b.browser, seconds);
        const double zm = UssMb(Tree(zumi.bob->Pid())), bm = UssMb(BrowserTree(*lib));
        state.counters["zumi_cpu"] = zc;
        state.counters["chromium_cpu"] = bc;
        state.counters["cpu_ratio"] = bc > 0 ? zc / bc : 0;
        state.counters["zumi_uss_MB"] = zm;
        state.counters["chromium_uss_MB"] = bm;
        state.counters["uss_ratio"] = bm > 0 ? zm / bm : 0;
        int zw = 0, bw = 0;
        state.counters["zumi_sent_fps"] = (videoFrames("rx", &zw) - zf0) / seconds;
        state.counters["chromium_sent_fps"] = (videoFrames("rxlib", &bw) - bf0) / seconds;
        state.counters["zumi_sent_width"] = zw;
        state.counters["chromium_sent_width"] = bw;
        // The cameras alone, one after the other on the measured CPUs beside the clients.
        constexpr auto kCameraWindow = kWindow;
        cpus.ForMeasured();
        double zs = 0, bs = 0;
        {
            BareCamera camera(zumiproc::ReadLog(zumi.bobHome.Log()));
            cpus.ForRest();
            if (camera.pid > 0) {
                std::this_thread::sleep_for(3s);
                const auto t0 = Ticks({camera.pid});
                const auto at0 = Clock::now();
                std::this_thread::sleep_for(kCameraWindow);
                zs = Cores(t0, Ticks({camera.pid}), std::chrono::duration<double>(Clock::now() - at0).count());
            }
            std::fprintf(stderr, "zumi's camera alone (%s): %.3f cores\n", camera.caps.c_str(), zs);
        }
        // The library's page in no room with its camera and microphone open, then with its
        // microphone alone: the difference is its camera's.
        const auto page = [&](bool camera) {
            cpus.ForMeasured();
            auto alone = StartLibrary("libcam", "", r.httpPort, camera);
            cpus.ForRest();
            double cores = 0;
            if (alone->WaitFor("ready", 120s)) {
                std::this_thread::sleep_for(kWarmUp);
                const auto t0 = Ticks(BrowserTree(*alone));
                const auto at0 = Clock::now();
                std::this_thread::sleep_for(kCameraWindow);
                cores = Cores(t0, Ticks(BrowserTree(*alone)), std::chrono::duration<double>(Clock::now() - at0).count());
            }
            return cores;
        };
        const double withCamera = page(true), withoutCamera = page(false);
        bs = std::max(0.0, withCamera - withoutCamera);
        std::fprintf(stderr, "the library's page in no room: %.3f cores with its camera, %.3f without\n", withCamera,
                     withoutCamera);
        state.counters["zumi_camera_alone_cpu"] = zs;
        state.counters["chromium_camera_alone_cpu"] = bs;
        state.counters["chromium_idle_page_cpu"] = withoutCamera;
        state.counters["cpu_ratio_over_camera"] = bc - bs > 0 && zs > 0 ? (zc - zs) / (bc - bs) : 0;
        std::fprintf(stderr, "send: zumi %.3f cores %.0f MB; chromium %.3f cores %.0f MB; less the cameras alone %.3f / %.3f\n",
                     zc, zm, bc, bm, zc - zs, bc - bs);
        cpus.Restore();
    }
}
BENCHMARK(BM_SendCameraAndMicrophone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
