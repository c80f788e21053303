// A peer killed during an established call between two real zumi on a desktop of the test's
// own, all in a private network namespace: alice presses the video button in bob's chat, bob
// answers automatically, then bob's zumi gets SIGKILL and says no goodbye. Only the silence of
// his side tells alice: her connection fails, her call ends by the call's own rules and her
// call windows close. Once directly, once with both limited to relayed candidates through
// the test's coturn, which Prosody hands out (XEP-0215). And the ends of such a call that are
// not bob's: the X server under both dies, or both quit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "process/ProcessHarness.h"
#include "process/RelayServer.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/DBusTestServices.h"
#include "support/PrivateDesktop.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

// alice's connect time-out when a case follows her call to its end.
constexpr unsigned kShortConnectTimeoutMs = 15000;

// How far a case follows alice's call after bob is gone.
enum class LivenessUntil {
    kConnectionFails,  // her connection fails and the call leaves the established state
    kCallEnds,         // and then it ends and her call windows close
    kDisplayDies,      // not bob: the X server under both dies, and both end without a report
    kQuitInCall,       // not bob: both quit (SIGTERM) during the call, and end cleanly
};

// True once `marker` shows in the log at `path` after its first `from` characters (bounded).
bool WaitForCallLog(const std::string& path, size_t from, const std::string& marker, std::chrono::milliseconds limit) {
    return zumi_test::WaitUntil([&] { return ReadFile(path).find(marker, from) != std::string::npos; }, limit);
}

// True once a line of the log at `path` after its first `from` characters holds both the
// peer's address ("bob/") and `marker` (bounded): each side also logs a call of its own
// address, which is established at once.
bool WaitForPeerCallLog(const std::string& path, size_t from, const std::string& peer, const std::string& marker,
                        std::chrono::milliseconds limit) {
    return zumi_test::WaitUntil(
        [&] {
            const std::string log = ReadFile(path);
            for (size_t at = log.find(marker, from); at != std::string::npos; at = log.find(marker, at + 1)) {
                const size_t start = log.rfind('\n', at) + 1;
                if (log.substr(start, at - start).find(peer) != std::string::npos)
                    return true;
            }
            return false;
        },
        limit);
}

// The lines of `log` from `from` on that hold `marker`, for the report of a failure.
std::string LivenessLines(const std::string& log, size_t from, const std::string& marker) {
    std::string out;
    for (size_t at = log.find(marker, from); at != std::string::npos; at = log.find(marker, at + 1)) {
        const size_t start = log.rfind('\n', at) + 1, end = log.find('\n', at);
        out += log.substr(start, end - start) + "\n";
        if (end == std::string::npos) break;
    }
    return out;
}

// What a sanitizer or the crash handler said in a process's error output, empty when nothing.
std::string SanitizerReports(const std::string& stderrText) {
    std::string out;
    for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        for (size_t at = stderrText.find(marker); at != std::string::npos; at = stderrText.find(marker, at + 1))
            out += stderrText.substr(at, stderrText.find('\n', at) - at) + "\n";
    return out;
}

// relayed: both zumi with "-force_turn" and the rig's coturn, which Prosody hands out.
// signal: SIGKILL ends bob's zumi, and Prosody soon tells alice he went offline; SIGSTOP
// freezes it, his sign-in stays and only the media path can tell.
void RunKilledPeerCall(bool relayed, int signal, LivenessUntil until) {
    // Both zumi and every server in one namespace of the test's own.
    const std::string isolated = EnterPrivateNetwork();
    ASSERT_TRUE(isolated.empty()) << isolated;
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();

    RelayServer relay(3478, kPrivateNetworkAddress);
    std::vector<std::string> hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"};
    std::vector<std::string> modules = {"private", "carbons", "test_rosters"};
    if (relayed) {
        ASSERT_TRUE(relay.Ready()) << relay.Output();
        modules.push_back("external_services");
        hostConfig.push_back(relay.ExternalServices());
    }
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "Bob-Pw-9"}},
                                    .modules = modules,
                                    .hostConfig = hostConfig});
    XmppSignInService service(prosody);
    auto arguments = [&](const char* user, const char* password, bool autoAccept) {
        std::vector<std::string> args = service.Arguments(user, password);
        if (autoAccept) args.push_back("-auto_accept");
        if (relayed) args.push_back("-force_turn");
        return args;
    };

    // With a camera each, so the call's video is sent when the display dies or both quit.
    const auto camera = [&](const Home& home, const char* pattern) {
        if (until == LivenessUntil::kDisplayDies || until == LivenessUntil::kQuitInCall)
            home.Write("config/zumi/registry.json",
                       std::string(R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": ")") +
                           pattern + R"("}}})");
    };
    Home bobHome;
    camera(bobHome, "red");
    Child bobZumi(bobHome, arguments("bob", "Bob-Pw-9", true), desktop.Environment(service, 28, {}));
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadLog(bobHome.Log());
    Home aliceHome;
    camera(aliceHome, "blue");
    std::vector<std::string> aliceEnvironment = {"ZUMI_TEST_CALL_WINDOWS=bob", "ZUMI_TEST_VIDEO_WINDOWS=0,0"};
    // The call's whole reconnect window (one and a half connect time-outs; 450 s by default)
    // has to fit the desktop's life: 15 s for connecting (ample for a call request to ring on a
    // busy machine), 22.5 s to come back.
    if (until == LivenessUntil::kCallEnds)
        aliceEnvironment.push_back("ZUMI_TEST_CONNECT_TIMEOUT_MS=" + std::to_string(kShortConnectTimeoutMs));
    Child aliceZumi(aliceHome, arguments("alice", "Alice-Pw-9", false),
                    desktop.Environment(service, 29, aliceEnvironment));
    const auto aliceLog = [&] { return ReadLog(aliceHome.Log()); };
    const auto windows = [&] { return NewestLineWith(aliceLog(), "Video windows:"); };

    // alice presses the video button of bob's chat once it shows; bob's zumi answers by itself.
    int px = 0, py = 0;
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return PointAfter(NewestLineWith(aliceLog(), "Call windows:"), " call button at ", px, py); }, 180s))
        << aliceLog();
    ASSERT_TRUE(MovePointerTo(display, px, py) && ClickPointer(display));
    ASSERT_TRUE(WaitForPeerCallLog(aliceHome.Log(), 0, "bob/", "to CALL_STATE_ESTABLISHED", 180s))
        << aliceLog() << ReadLog(bobHome.Log()) << relay.Output();
    // Until the two sides' follow-up offers stop crossing, bob may connect only at the next try.
    ASSERT_TRUE(WaitForPeerCallLog(bobHome.Log(), 0, "alice/", "to CALL_STATE_ESTABLISHED", 240s))
        << ReadLog(bobHome.Log()) << LivenessLines(aliceLog(), 0, "ice_conn_state") << relay.Output();
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return windows().find(" remote bob feed ") != std::string::npos; }, 60s))
        << windows();
    if (relayed) {
        // Only relayed candidates, through the rig's relay.
        const std::string log = aliceLog();
        EXPECT_NE(log.find("WebrtcConnection Add turnServer turn:" + relay.Address() + ":" + std::to_string(relay.Port())),
                  std::string::npos)
            << log;
        EXPECT_NE(relay.Output().find("ALLOCATE processed, success"), std::string::npos) << relay.Output();
    }

    if (until == LivenessUntil::kQuitInCall) {
        for (Child* zumi : {&aliceZumi, &bobZumi}) zumi->Signal(SIGTERM);
        for (Child* zumi : {&aliceZumi, &bobZumi}) {
            const int status = zumi->Wait(60s);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi->Stderr();
            EXPECT_EQ(SanitizerReports(zumi->Stderr()), "") << zumi->Stderr();
        }
        return;
    }
    if (until == LivenessUntil::kDisplayDies) {
        // The toolkit ends each process through exit() from its own thread, with the call's
        // media, cameras and services still running: they are stopped, not torn down under
        // each other.
        desktop.x.Kill();
        for (auto [zumi, home] : {std::pair{&aliceZumi, &aliceHome}, std::pair{&bobZumi, &bobHome}}) {
            const int status = zumi->Wait(120s);
            EXPECT_TRUE(WIFEXITED(status)) << status << zumi->Stderr();
            EXPECT_EQ(SanitizerReports(zumi->Stderr()), "") << zumi->Stderr();
            EXPECT_NE(zumi->Stderr().find("X11 connection broke"), std::string::npos) << zumi->Stderr();
            // Everything from the display's loss on: what held the services' stop up.
            const std::string log = ReadLog(home->Log());
            const size_t lost = log.find("The display connection is gone");
            EXPECT_NE(log.find("Services stopped without a display, ending"), std::string::npos)
                << (lost == std::string::npos ? log : log.substr(log.rfind('\n', lost) + 1));
        }
        return;
    }

    const size_t killedAt = aliceLog().size();
    const auto killed = std::chrono::steady_clock::now();
    std::printf("bob's zumi gets signal %d\n", signal);
    if (signal == SIGKILL)
        EXPECT_TRUE(bobZumi.KillAndReap());
    else
        bobZumi.Signal(signal);
    const auto after = [&](const std::string& marker) {
        return WaitForCallLog(aliceHome.Log(), killedAt, marker, 120s);
    };
    if (signal == SIGSTOP) {
        // Only the silence tells: failed once he leaves the keepalives unanswered (one every
        // 25 s; about 50 s after); disconnected before that only when his media reached her
        // (20 s after it stopped).
        EXPECT_TRUE(after("new_ice_conn_state: failed")) << LivenessLines(aliceLog(), killedAt, "ice_conn_state");
        std::printf("alice's connection failed %lld s after bob froze; on the way: %s\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - killed).count()),
                    LivenessLines(aliceLog(), killedAt, "ice_conn_state").c_str());
    }
    // Her call leaves the established state.
    EXPECT_TRUE(WaitForPeerCallLog(aliceHome.Log(), killedAt, "bob/", "CALL_STATE_ESTABLISHED to CALL_STATE_", 120s))
        << LivenessLines(aliceLog(), killedAt, "change callstate");
    if (until == LivenessUntil::kCallEnds) {
        // The call ends by its own rules: an established call is tried again for one and a
        // half connect time-outs from when it first tried to come back (22.5 s here), then given
        // up as missed by the peer, however quickly each attempt fails. The bound is that
        // window with room for a loaded machine, short of a second window.
        EXPECT_TRUE(WaitForPeerCallLog(aliceHome.Log(), killedAt, "bob/",
                                       "to CALL_STATE_ENDED end cause END_CAUSE_REMOTE_MISSED", 40s))
            << LivenessLines(aliceLog(), killedAt, "change callstate");
        EXPECT_TRUE(WaitForLastState(aliceHome.Log(), "Video windows:", " none", 60s)) << windows();
    }

    aliceZumi.Signal(SIGTERM);
    const int status = aliceZumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << aliceZumi.Stderr();
    EXPECT_EQ(SanitizerReports(aliceZumi.Stderr()), "") << "an ordinary quit during a call";
}

TEST(ZumiCallLiveness, AKilledPeerTakesAlicesCallOutOfEstablished) {
    RunKilledPeerCall(false, SIGKILL, LivenessUntil::kConnectionFails);
}

TEST(ZumiCallLiveness, AFrozenPeerIsNoticedByTheSilenceAndAlicesConnectionFails) {
    RunKilledPeerCall(false, SIGSTOP, LivenessUntil::kConnectionFails);
}

// After the failure alice's call retries every 5 s, each attempt answered at once with
// "ERROR_USER_OFFLINE", until its reconnect window is over; then it ends and its windows close.
TEST(ZumiCallLiveness, AKilledPeerEndsAlicesCallAndClosesItsWindows) {
    RunKilledPeerCall(false, SIGKILL, LivenessUntil::kCallEnds);
}

// The X server under both zumi dies during their call, both sending camera pictures.
TEST(ZumiCallLiveness, BothZumiEndWithoutAReportWhenTheirXServerDiesDuringACall) {
    RunKilledPeerCall(false, 0, LivenessUntil::kDisplayDies);
}

// The ordinary quit of both during such a call.
TEST(ZumiCallLiveness, BothZumiQuitCleanlyDuringACall) { RunKilledPeerCall(false, 0, LivenessUntil::kQuitInCall); }

// Both limited to relayed candidates through the rig's coturn, which Prosody hands out; it
// listens on the private network's address (libnice asks a relay on 127.0.0.1 only from a
// loopback address, and zumi gathers on its other interfaces).
TEST(ZumiCallLiveness, ARelayedCallConnectsThroughTheRigsRelayAndAFrozenPeerFailsIt) {
    RunKilledPeerCall(true, SIGSTOP, LivenessUntil::kConnectionFails);
}

}  // namespace
