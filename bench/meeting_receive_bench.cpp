// A real zumi (the test build's program, for its call hook) in a meeting on the conference rig's
// bridge with N = 1, 2, 4 and 6 bots that each send 640x360 30 fps VP8 of a moving pattern and
// Opus, beside a bare receiver of the same meeting in the same run: a bot in --receive mode,
// whose webrtcbin receives and decodes every stream (vp8dec, opusdec) and draws nothing. Once
// zumi has a track of every bot and the bare receiver decodes them all, a fixed window measures
// both processes' CPU (/proc/<pid>/stat, user plus system) and resident memory
// (/proc/<pid>/statm). Reported for each N, then the slope over N (least squares): the CPU (share
// of a core) and the memory (MB) each added stream costs zumi and the bare receiver, and their
// ratios (the target: zumi at most 1.5x the receiver's CPU and 2x its memory).
//
// The meeting starts as a real one does: alice's zumi calls bob's (both with "-use_media_server
// always"), the focus opens the conference and the bots join its room. bob, Prosody, the
// stand-in bridge and the sending bots (which drop what they receive undecoded) run on the
// rest of the CPUs the bench is given, zumi and the bare receiver on the first two of them, so
// the load of the rest does not take the measured processes' time; the bare receiver's frame rate
// of the bots' streams is reported beside, to show they came at their full rate. Both measured processes also
// receive bob's camera and voice, the receiver alice's too; the slope leaves those out.
//
// Run it in a private network namespace, pinned, e.g.
//   unshare -rn sh -c 'ip link set lo up && taskset -c 8-14 ./meeting_receive_bench'
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "conference-rig/ConferenceRig.h"
#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "support/ProcStat.h"
#include "support/PulseRig.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kSettle = 5s;    // after every stream flows, before the window
constexpr auto kWindow = 15s;   // the measured window
const std::vector<int> kSizes = {1, 2, 4, 6};
const char* const kBots[] = {"carol", "dave", "erin", "frank", "grace", "heidi"};

double CpuSeconds(pid_t pid) {
    const auto stat = zumi_test::ReadProcStat(pid);
    const long long ticks = stat ? stat->Number(14) + stat->Number(15) : 0;
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ResidentMb(pid_t pid) {
    long pages = 0, resident = 0;
    std::ifstream("/proc/" + std::to_string(pid) + "/statm") >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The CPUs this process may use, split in two: the measured processes' and the rest's. Children
// take the affinity of the thread that forks them.
struct CpuHalves {
    cpu_set_t measured{}, rest{}, all{};
    bool split = false;
    CpuHalves() {
        CPU_ZERO(&measured);
        CPU_ZERO(&rest);
        sched_getaffinity(0, sizeof all, &all);
        const int count = CPU_COUNT(&all);
        int seen = 0;
        // Two for the measured processes (they need about one core between them at N = 6); the
        // six sending encoders, the bridge and bob need all the rest can give.
        const int mine = count >= 4 ? 2 : count / 2;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &all)) continue;
            CPU_SET(cpu, seen++ < mine ? &measured : &rest);
        }
        split = count >= 2;
        if (!split) measured = rest = all;
    }
    void ForMeasured() { sched_setaffinity(0, sizeof measured, &measured); }
    void ForRest() { sched_setaffinity(0, sizeof rest, &rest); }
    void Restore() { sched_setaffinity(0, sizeof all, &all); }
};

// Least-squares slope of y over x.
double Slope(const std::vector<double>& x, const std::vector<double>& y) {
    double mx = 0, my = 0;
    for (size_t i = 0; i < x.size(); ++i) mx += x[i], my += y[i];
    mx /= double(x.size());
    my /= double(y.size());
    double num = 0, den = 0;
    for (size_t i = 0; i < x.size(); ++i) num += (x[i] - mx) * (y[i] - my), den += (x[i] - mx) * (x[i] - mx);
    return den > 0 ? num / den : 0;
}

std::string Attribute(const std::string& xml, const std::string& name) {
    const size_t at = xml.find(" " + name + "=");
    if (at == std::string::npos) return {};
    const char quote = xml[at + name.size() + 2];
    const size_t start = at + name.size() + 3;
    return xml.substr(start, xml.find(quote, start) - start);
}

void BM_MeetingReceive(benchmark::State& state) {
    for (auto _ : state) {
        CpuHalves cpus;
        cpus.ForRest();
        confrig::ConferenceRig rig({.accounts = {"alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi",
                                                 "rx"},
                                    .prosodyModules = {"private", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = "
                                                   "\"both\" } }"}});
        zumi_test::PulseRig sound;
        if (!(sound.Start(false) && sound.AddNullSink("speaker") >= 0 && sound.AddSineSource("mic", 440) >= 0 &&
              sound.SetDefaultSink("speaker") && sound.SetDefaultSource("mic"))) {
            state.SkipWithError(("no sound server: " + sound.Error()).c_str());
            return;
        }
        zumiproc::XmppSignInService service(rig.prosody());
        const std::string domain = rig.prosody().domain();
        zumiproc::Home bobHome, aliceHome;
        std::vector<std::string> bobArgs = service.Arguments("bob", "bobpw");
        bobArgs.insert(bobArgs.end(), {"-auto_accept", "-use_media_server", "always"});
        std::vector<std::string> bobEnv = service.Environment(43);
        bobEnv.push_back("ZUMI_TEST_LOOPBACK_ICE=1");
        zumiproc::Child bob(bobHome, bobArgs, bobEnv);
        if (!zumiproc::WaitForText(bobHome.Log(), "Main window shown", 180s)) {
            state.SkipWithError("bob's zumi did not start");
            return;
        }
        std::vector<std::string> aliceArgs = service.Arguments("alice", "alicepw");
        aliceArgs.insert(aliceArgs.end(), {"-use_media_server", "always"});
        std::vector<std::string> aliceEnv = service.Environment(44);
        aliceEnv.insert(aliceEnv.end(),
                        {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState",
                         "ZUMI_TEST_CALLS=bob@" + domain, "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1",
                         "PULSE_SERVER=" + sound.Server(), "PULSE_SINK=speaker", "PULSE_SOURCE=mic"});
        cpus.ForMeasured();
        zumiproc::Child alice(aliceHome, aliceArgs, aliceEnv);
        cpus.ForRest();
        auto aliceLog = [&] { return zumiproc::ReadLog(aliceHome.Log()); };

        Json::Value request;
        if (!rig.WaitForStandIn(
                [](const Json::Value& e) {
                    return e["kind"] == "conference-request" && e["sender"].asString().rfind("alice@", 0) == 0;
                },
                240s, &request)) {
            state.SkipWithError("alice's zumi asked for no conference");
            return;
        }
        const std::string room = Attribute(request["xml"].asString(), "room");
        const std::vector<std::string> video = {"--video", "640x360@30", "--video-pattern", "ball"};
        cpus.ForMeasured();
        rig.AddBot({.user = "rx", .room = room, .extraArgs = {"--receive"}});
        cpus.ForRest();

        std::vector<double> n, zumiCpu, zumiMb, rxCpu, rxMb;
        int bots = 0;
        for (const int size : kSizes) {
            for (; bots < size; ++bots) {
                std::vector<std::string> args = video;
                args.push_back("--discard");
                rig.AddBot({.user = kBots[bots], .tone = 500 + 100 * bots, .room = room, .extraArgs = args});
            }
            // Every bot's video track reaches zumi, and the bare receiver decodes every bot's video.
            bool flowing = zumi_test::WaitUntil(
                [&] {
                    const std::string log = aliceLog();
                    for (int b = 0; b < bots; ++b)
                        if (!std::regex_search(log, std::regex(std::string("\\[Jitsi Meet\\] video track \\S+ UID\\([0-9a-f]+\\):") +
                                                               kBots[b] + "/\\S+ feed 0 type 1 added")))
                            return false;
                    const Json::Value decoded = rig.Decoded("rx");
                    for (int b = 0; b < bots; ++b) {
                        std::string ssrc;
                        for (const auto& e : rig.BotEvents(kBots[b]))
                            if (e["event"] == "answered") ssrc = e["video_ssrc"].asString();
                        if (ssrc.empty() || !decoded.isMember(ssrc) || decoded[ssrc]["frames"].asInt() < 30) return false;
                    }
                    return true;
                },
                std::chrono::milliseconds(180s), std::chrono::milliseconds(250));
            if (!flowing) {
                state.SkipWithError(("the streams of " + std::to_string(size) + " bots did not flow").c_str());
                return;
            }
            // The bare receiver's decoded frames of the bots' video: the rate the streams came at
            // (senders starved of CPU would send fewer, to both).
            auto botFrames = [&] {
                const Json::Value decoded = rig.Decoded("rx");
                double frames = 0;
                for (int b = 0; b < bots; ++b)
                    for (const auto& e : rig.BotEvents(kBots[b]))
                        if (e["event"] == "answered") frames = frames + decoded[e["video_ssrc"].asString()]["frames"].asDouble();
                return frames;
            };
            std::this_thread::sleep_for(kSettle);
            const double f0 = botFrames();
            const double z0 = CpuSeconds(alice.Pid()), r0 = CpuSeconds(rig.BotPid("rx"));
            const auto t0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(kWindow);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const double zc = (CpuSeconds(alice.Pid()) - z0) / seconds, rc = (CpuSeconds(rig.BotPid("rx")) - r0) / seconds;
            const double zm = ResidentMb(alice.Pid()), rm = ResidentMb(rig.BotPid("rx"));
            const double fps = (botFrames() - f0) / seconds / size;
            n.push_back(size);
            zumiCpu.push_back(zc);
            zumiMb.push_back(zm);
            rxCpu.push_back(rc);
            rxMb.push_back(rm);
            const std::string at = "n" + std::to_string(size) + "_";
            state.counters[at + "zumi_cpu"] = zc;
            state.counters[at + "bare_cpu"] = rc;
            state.counters[at + "zumi_MB"] = zm;
            state.counters[at + "bare_MB"] = rm;
            state.counters[at + "fps_per_stream"] = fps;
        }
        const double zs = Slope(n, zumiCpu), rs = Slope(n, rxCpu), zms = Slope(n, zumiMb), rms = Slope(n, rxMb);
        state.counters["zumi_cpu_per_stream"] = zs;
        state.counters["bare_cpu_per_stream"] = rs;
        state.counters["zumi_MB_per_stream"] = zms;
        state.counters["bare_MB_per_stream"] = rms;
        state.counters["cpu_ratio"] = rs > 0 ? zs / rs : 0;
        state.counters["MB_ratio"] = rms > 0 ? zms / rms : 0;
        state.counters["cpus_split"] = cpus.split;

        cpus.Restore();
        alice.Signal(SIGTERM);
        alice.Wait(60s);
        bob.Signal(SIGTERM);
        bob.Wait(60s);
    }
}
BENCHMARK(BM_MeetingReceive)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
