// Two transports made by the registered factory with relay forced, through a coturn on
// 127.0.0.1 that the test starts in the suite's private network namespace.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Network/WebRTC/ZumiWebRTCTransportFactory.h"
#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "Network/ZumiNetwork.h"
#include "Network/ZumiTurnService.h"
#include "Platform/Debugger.h"
#include "Platform/WebRTC/Logging.h"
#include "Tools/Debug/zumiLog.h"
#include "TransportPair.h"

// Runs a real TURN server as a child process and checks that two transports reach each other
// through it and nothing else. The fixture collects log text from its first step, starts the
// server, publishes it as the one ICE server, and only then makes the networks the transports
// belong to. Each transport talks to the other through a signal object, which also records the
// candidates that the tests inspect. What the transports did is judged from those candidates, the
// payloads carried and the collected log; teardown undoes the setup, removing the log hooks last.
extern char** environ;

namespace {

using namespace transportpair;

// Both strings go to the server's command line and to the client's ICE settings, so they must
// match there; the log check then searches for these same strings.
constexpr char kRelayUser[] = "relay-user";
constexpr char kRelaySecret[] = "r3lay-Secr3t-77e2";

// Every line the program, the layer and the media stack log, for the credential check.
class RelayLogProbe : public zrtc::LogSink {
public:
    void OnLogMessage(const std::string& m, zrtc::LoggingSeverity) override { Add(m); }
    void OnLogMessage(const std::string& m) override { Add(m); }
    void Add(const std::string& m) {
        std::lock_guard g(lock);
        // The newline keeps two neighbouring messages from joining into a match that neither
        // contains.
        text += m + "\n";
    }
    // Guards text. The mutex is not recursive, so code holding it must not log through the hooks:
    // Add would wait for its own thread.
    std::mutex lock;
    std::string text;
};

class TransportRelayFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The hooks capture this and write to a member, so TearDown must clear them before the
        // fixture is destroyed.
        zumiLogSetHook([this](const std::string& line) { logs.Add(line); });
        zplat::SetLogHook([this](const std::string& line, int) { logs.Add(line); });
        zrtc::LogMessage::AddLogToStream(&logs, zrtc::LS_VERBOSE);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // The listening port must equal turn.port below. Both relayed ends are on loopback, hence
        // the loopback peers option. The process id keeps parallel runs off each other's files:
        // process 412 without XDG_RUNTIME_DIR uses /tmp/relaydb-412.
        std::vector<std::string> args = {
            "turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1", "--listening-port=3479",
            "--allow-loopback-peers", "--lt-cred-mech", std::string("--user=") + kRelayUser + ":" + kRelaySecret,
            "--realm=zumi.test", "--no-tls", "--no-dtls", "--no-cli", "--log-file=stdout", "--simple-log",
            "--min-port=49400", "--max-port=49500",
            "--userdb=" + std::string(runtime ? runtime : "/tmp") + "/relaydb-" + std::to_string(getpid()),
            "--pidfile=/tmp/zumi-relay-" + std::to_string(getpid()) + ".pid"};
        // These pointers lead into the strings of args, which must stay unchanged until the spawn
        // call returns.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawnp(&turn_, "turnserver", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's copy of the write end closed, read returns 0 once the server has
        // exited, so a failed start ends the loop below instead of blocking it.
        close(out[1]);
        ASSERT_EQ(spawned, 0) << "coturn (turnserver) is not installed";
        std::string seen;
        char buf[4096];
        // Searches everything read so far, because the marker may be split: one read can end in
        // "Total Gen" and the next begin with "eral servers".
        while (seen.find("Total General servers") == std::string::npos) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            ASSERT_GT(n, 0) << seen;
            seen.append(buf, static_cast<size_t>(n));
        }
        // Kept open while the server runs, since writing to a pipe that has no reader fails.
        turnOut_ = out[0];

        ZumiIceServer turn;
        turn.type = "turn";
        turn.host = "127.0.0.1";
        turn.port = 3479;
        turn.transport = "udp";
        turn.username = kRelayUser;
        turn.password = kRelaySecret;
        ZumiTurnService::SetIceServers({turn});
        RegisterWebRTCTransportFactory();
        zmt::dispatch::internal::scheduler_set_max_wait(std::chrono::milliseconds(5));
        networkA = std::make_unique<ZumiNetwork>(ZumiNetworkSettings{});
        networkB = std::make_unique<ZumiNetwork>(ZumiNetworkSettings{});
        InitWebrtc();
    }
    void TearDown() override {
        // Unlinked first, so that neither signal still points at a transport being retired.
        signalA->other = nullptr;
        signalB->other = nullptr;
        Retire(a);
        Retire(b);
        networkA.reset();
        networkB.reset();
        CleanupWebrtc();
        zmt::dispatch::internal::scheduler_set_max_wait(std::chrono::milliseconds(0xFFFFFFFEll));
        ZumiTurnService::Reset();
        ZumiWebRTCTransportFactory::Set(nullptr);
        // The guard matters: kill with -1 would signal every process it may reach. Waiting for the
        // exit also frees the port before the next test starts its own server.
        if (turn_ > 0) {
            kill(turn_, SIGTERM);
            int status = 0;
            waitpid(turn_, &status, 0);
        }
        if (turnOut_ >= 0) close(turnOut_);
        zrtc::LogMessage::RemoveLogToStream(&logs);
        zplat::SetLogHook(nullptr);
        zumiLogSetHook(nullptr);
    }
    ZumiTransportWebRTC* FromFactory(ZumiNetwork* network, const std::shared_ptr<Signal>& signal, Owner* owner) {
        auto* made = ZumiWebRTCTransportFactory::Get()->CreateTransport(network, true, true);
        auto* t = dynamic_cast<ZumiTransportWebRTC*>(made);
        if (!t) return nullptr;
        // The namespace has only lo, where the media stack gathers nothing unless told.
        t->SetLoopbackOnly(true);
        t->SetNegotiationHandler(signal);
        t->SetOwner(owner);
        return t;
    }

    // a and b, made from the factory, signal to each other and b answers: true once both
    // transports read connected.
    bool ConnectFromFactory() {
        a = FromFactory(networkA.get(), signalA, &ownerA);
        b = FromFactory(networkB.get(), signalB, &ownerB);
        if (!a || !b) return false;
        signalA->other = b;
        signalB->other = a;
        b->SetInitiator(false);
        b->Connect();
        a->Connect();
        return Wait([&] {
            return a->GetStatus() == kConnectionStatusConnected && b->GetStatus() == kConnectionStatusConnected;
        }, 30s);
    }

    RelayLogProbe logs;
    // TearDown runs even when an ASSERT ended SetUp early; -1 in this and the next field means
    // there is nothing to stop or close.
    pid_t turn_ = -1;
    int turnOut_ = -1;
    std::unique_ptr<ZumiNetwork> networkA, networkB;
    std::shared_ptr<Signal> signalA = std::make_shared<Signal>();
    std::shared_ptr<Signal> signalB = std::make_shared<Signal>();
    Owner ownerA, ownerB;
    ZumiTransportWebRTC* a = nullptr;
    ZumiTransportWebRTC* b = nullptr;
};

TEST_F(TransportRelayFixture, ForcedRelayFromTheFactoryConnectsOnRelayCandidatesOnly) {
    ASSERT_TRUE(ConnectFromFactory()) << (a ? a->GetStatus() : -1) << " " << (b ? b->GetStatus() : -1);
    EXPECT_TRUE(a->ForceRelay());
    ASSERT_TRUE(Pair::Carry(a, ownerB, "through the relay"));
    ASSERT_TRUE(Pair::Carry(b, ownerA, "and back"));
    for (auto* signal : {signalA.get(), signalB.get()}) {
        std::lock_guard g(signal->lock);
        // Without this, the loop below would pass on an empty list.
        ASSERT_FALSE(signal->candidates.empty());
        for (const auto& [sid, line] : signal->candidates) EXPECT_NE(line.find(" typ relay"), std::string::npos) << line;
    }
    // Held to the end of the test body and released before TearDown, so threads that log meanwhile
    // wait.
    std::lock_guard g(logs.lock);
    EXPECT_EQ(logs.text.find(kRelaySecret), std::string::npos) << logs.text;
    EXPECT_EQ(logs.text.find(kRelayUser), std::string::npos) << "the username reaches the log pseudonymised";
    // Also shows that the log was really captured; on an empty log the two absence checks above
    // would pass too.
    EXPECT_NE(logs.text.find("Add turnServer turn:127.0.0.1:3479?transport=udp"), std::string::npos);
}

// The TURN service's transport switch drops the only relay (UDP, where TLS is forced): a
// relay-only transport of a network without the all-TURN switch is given no TURN server, while
// with the switch set both sides take the whole list and connect through the relay.
TEST_F(TransportRelayFixture, TheAllTurnSwitchGivesTheServersTheTransportSwitchesWouldDrop) {
    ZumiTurnService::SetSwitch(ZumiTurnService::kForceTLS, true);
    {
        std::lock_guard g(logs.lock);
        logs.text.clear();
    }
    // Kept in a local, not in a, so TearDown does not know of it and the test must retire it
    // itself.
    ZumiTransportWebRTC* filtered = FromFactory(networkA.get(), signalA, &ownerA);
    ASSERT_TRUE(filtered);
    filtered->Connect();
    // Before a peer connection exists, the absence check below would prove nothing.
    ASSERT_TRUE(Wait([&] { return filtered->HasPeerConnection(); }, 30s));
    {
        std::lock_guard g(logs.lock);
        EXPECT_EQ(logs.text.find("Add turnServer"), std::string::npos) << logs.text;
    }
    ASSERT_TRUE(Retire(filtered));
    {
        std::lock_guard g(signalA->lock);
        // signalA is used again by the next transport, and the candidates checked later must be
        // that one's alone.
        signalA->candidates.clear();
    }

    networkA->SetForceTURNForAllWebRTC(true);
    networkB->SetForceTURNForAllWebRTC(true);
    ASSERT_TRUE(ConnectFromFactory()) << (a ? a->GetStatus() : -1) << " " << (b ? b->GetStatus() : -1);
    ASSERT_TRUE(Pair::Carry(a, ownerB, "through the relay"));
    for (auto* signal : {signalA.get(), signalB.get()}) {
        std::lock_guard g(signal->lock);
        for (const auto& [sid, line] : signal->candidates) EXPECT_NE(line.find(" typ relay"), std::string::npos) << line;
    }
    std::lock_guard g(logs.lock);
    // The same text was absent when checked above, so the line found now was logged after the
    // switch was off for the first transport.
    EXPECT_NE(logs.text.find("Add turnServer turn:127.0.0.1:3479?transport=udp"), std::string::npos);
}

}  // namespace
