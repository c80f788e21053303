// Relayed candidates through a coturn on 127.0.0.1, started by the test in the suite's
// private network namespace.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "Platform/Debugger.h"
#include "Platform/WebRTC/Logging.h"
#include "Network/WebRTC/ZumiWebRTCStats.h"
#include "PeerHarness.h"

// Runs two peers through a local coturn process and checks that nothing but relayed candidates
// carries their data channel. The fixture first hooks logging, then spawns the server and blocks
// until it reports ready, and only then lets the base fixture set up. Configuration hands the
// peers a relay-only policy with the credentials the server was started with. Log text from set-up
// onward collects in one probe, which the test searches at the end for the TURN password.
extern char** environ;

namespace peertest {
namespace {

constexpr char kTurnUser[] = "zumi";
constexpr char kTurnPassword[] = "tUrN-s3cret-9f1c";

// Every line the layer and the media stack log, for the credential check.
class TurnLogProbe : public LogSink {
public:
    void OnLogMessage(const std::string& m, LoggingSeverity) override { Add(m); }
    void OnLogMessage(const std::string& m) override { Add(m); }
    void Add(const std::string& m) {
        std::lock_guard g(lock);
        text += m + "\n";
    }
    std::mutex lock;
    std::string text;
};

class TurnFixture : public PeerFixture {
protected:
    void SetUp() override {
        zplat::SetLogHook([this](const std::string& text, int) { logs.Add(text); });
        LogMessage::AddLogToStream(&logs, LS_VERBOSE);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout and stderr share one pipe, so the readiness loop also sees start-up
        // errors and can print them when it fails.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string user = std::string("--user=") + kTurnUser + ":" + kTurnPassword;
        // The process id in the database and pid file names keeps concurrent runs apart.
        const std::string db = "--userdb=" + std::string(std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "/tmp") +
                               "/turndb-" + std::to_string(getpid());
        const std::string pidFile = "--pidfile=/tmp/zumi-turn-" + std::to_string(getpid()) + ".pid";
        std::vector<std::string> args = {"turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
                                         "--listening-port=3478", "--allow-loopback-peers", "--lt-cred-mech", user,
                                         "--realm=zumi.test", "--no-tls", "--no-dtls", "--no-cli", "--log-file=stdout",
                                         "--simple-log", "--min-port=49152", "--max-port=49300", db, pidFile};
        std::vector<char*> argv;
        // The pointers refer into the strings of args, so args must stay unchanged until the spawn
        // returns.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawnp(&turn_, "turnserver", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's write end closed, read returns 0 once the server exits, so a failed
        // start ends the loop below instead of hanging it.
        close(out[1]);
        ASSERT_EQ(spawned, 0) << "coturn (turnserver) is not installed";
        // Ready once its relay servers exist.
        std::string seen;
        char buf[4096];
        // Searching the accumulated text finds the marker even when it is split across two reads.
        while (seen.find("Total General servers") == std::string::npos) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            ASSERT_GT(n, 0) << seen;
            seen.append(buf, static_cast<size_t>(n));
        }
        // The read end stays open until the server has been reaped; closing it earlier would make
        // the server's next log write hit a broken pipe.
        turnOut_ = out[0];
        PeerFixture::SetUp();
    }
    void TearDown() override {
        PeerFixture::TearDown();
        // The guard matters because kill with -1 would signal every process the user may signal.
        if (turn_ > 0) {
            kill(turn_, SIGTERM);
            int status = 0;
            waitpid(turn_, &status, 0);
        }
        if (turnOut_ >= 0) close(turnOut_);
        LogMessage::RemoveLogToStream(&logs);
        // The hook's lambda captures this, so it must be gone before the fixture is destroyed.
        zplat::SetLogHook(nullptr);
    }
    PeerConnectionInterface::RTCConfiguration Configuration() override {
        PeerConnectionInterface::RTCConfiguration config;
        config.loopback_only = true;
        config.type = PeerConnectionInterface::kRelay;
        PeerConnectionInterface::IceServer server;
        server.urls = {"turn:127.0.0.1:3478?transport=udp"};
        server.username = kTurnUser;
        server.password = kTurnPassword;
        config.servers = {server};
        return config;
    }

    TurnLogProbe logs;
    pid_t turn_ = -1;
    int turnOut_ = -1;
};

TEST_F(TurnFixture, ForcedRelayGathersOnlyRelayCandidatesAndConnects) {
    auto channel = a->pc->CreateDataChannelOrError("relayed", nullptr);
    ASSERT_TRUE(channel.ok());
    ASSERT_TRUE(Negotiate(*a, *b));
    ASSERT_TRUE(w.WaitFor([&] { return channel.value()->state() == DataChannelInterface::kOpen; }))
        << "relayed connection did not open";
    // The channel opening on one side does not mean the other side has recorded its end yet, so
    // this waits separately, reading the list under the harness lock.
    ASSERT_TRUE(w.WaitFor([&] {
        std::lock_guard g(w.lock());
        return !b->remoteChannels.empty();
    }));
    ChannelProbe probe(&w);
    signaling->BlockingCall([&] { probe.Watch(b->remoteChannels[0]); });
    ASSERT_TRUE(channel.value()->Send(DataBuffer("through the relay")));
    ASSERT_TRUE(w.WaitFor([&] { return probe.Count() == 1; }));
    probe.Unwatch();
    signaling->BlockingCall([&] {
        // An empty list would let the loop below pass without checking anything. A failed ASSERT
        // here leaves only the lambda, not the test.
        ASSERT_FALSE(a->candidates.empty());
        ASSERT_FALSE(b->candidates.empty());
        for (auto* peer : {a.get(), b.get()})
            for (auto& c : peer->candidates) EXPECT_EQ(c.type, "relay") << c.ToString();
    });
    EXPECT_EQ(probe.messages[0], "through the relay");
    // The report's candidate types are the ones gathered, not the stack's own guess.
    auto report = StatsOf(a->pc.get());
    ASSERT_TRUE(report);
    auto local = report->GetStatsOfType<RTCLocalIceCandidateStats>();
    ASSERT_FALSE(local.empty());
    for (auto* c : local) EXPECT_EQ(c->candidateType, "relay");
    auto remote = report->GetStatsOfType<RTCRemoteIceCandidateStats>();
    ASSERT_FALSE(remote.empty());
    for (auto* c : remote) EXPECT_EQ(c->candidateType, "relay");
    // The connection's digest names the relayed path as the selected pair.
    ZumiWebRTCStats digest;
    // The digest is fed the same report as the checks above, so a mismatch here points to the
    // digest and not to a later change of path.
    digest.ProcessReportStats(ZumiStatsReportLists::From(*report));
    EXPECT_EQ(digest.GetLocalIceCandidateType(), "relay");
    EXPECT_EQ(digest.GetRemoteIceCandidateType(), "relay");
    EXPECT_EQ(digest.GetLocalIceCandidateIP(), "127.0.0.1");
    // Logging is still hooked at this point, so the text is searched under the probe's lock.
    std::lock_guard g(logs.lock);
    EXPECT_EQ(logs.text.find(kTurnPassword), std::string::npos) << logs.text;
}

}  // namespace
}  // namespace peertest
