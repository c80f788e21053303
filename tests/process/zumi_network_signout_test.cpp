// The real zumi program: the network manager starts from the start table with the command
// line's network switches and stops in its place of the shutdown order; the settings files
// are written by shutdown; the deployment's keys come from the install values.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "process/ProcessHarness.h"

namespace {

using namespace zumiproc;

// Each line after the one before it; the log on failure.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& lines) {
    // The search for each entry begins where the previous match starts, not where it ends. Two
    // entries may therefore lie on one log line, but an entry repeated in a row would match the
    // same place twice, so neighbours in a list must differ.
    size_t at = 0;
    for (const auto& line : lines) {
        const size_t found = log.find(line, at);
        // A miss ends only this helper, since ASSERT returns from the function it stands in; the
        // caller goes on to its next check.
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << log;
        at = found;
    }
}

// Starts zumi, waits for the welcome pass, ends it with SIGTERM; the whole log.
std::string RunAndQuit(const Home& home, const std::vector<std::string>& args, int slot) {
    Child zumi(home, args, {PortEnv(PortBase(slot))});
    // Not fatal: a zumi that never gets ready is still signalled and waited for, and its log still
    // goes back to the caller.
    EXPECT_TRUE(WaitForText(home.Log(), kReady)) << ReadLog(home.Log());
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    // WIFEXITED is false for a process that a signal killed, so this passes only if zumi handles
    // SIGTERM itself and leaves with code 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    // Read only after the wait, so that the lines written during shutdown are in it.
    return ReadLog(home.Log());
}

TEST(ZumiNetworkProcess, ManagerStartsWithTheSwitchesGivenAndStopsInShutdownOrder) {
    struct Case {
        std::vector<std::string> args;
        std::string started;
        bool forcedTurnServer;
    };
    // The relay mode is 0 without a switch, 1 with -no_turn and 2 with -force_turn. -force_https
    // turns on TURN over TLS, -force_tcp TURN over TCP.
    const Case cases[] = {
        {{}, "relay mode 0, TURN over TCP off, TURN over TLS off, WebRTC peer to peer on, TURN towards the video bridge off",
         false},
        {{"-no_turn", "-force_https", "-disable_p2p_webrtc", "-force_turn_video_bridge", "-coturn_server",
          "127.0.0.1:3478"},
         "relay mode 1, TURN over TCP off, TURN over TLS on, WebRTC peer to peer off, TURN towards the video bridge on",
         true},
        {{"-force_turn", "-force_tcp"},
         "relay mode 2, TURN over TCP on, TURN over TLS off, WebRTC peer to peer on, TURN towards the video bridge off",
         false},
    };
    // Each row gets a port slot of its own, 0 to 2.
    int slot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.started);
        Home home;
        const std::string log = RunAndQuit(home, c.args, slot++);
        ExpectInOrder(log, {"ZumiService::StartService - Starting LoginService",
                            "PrefetchHosts: warming the resolver cache for 127.0.0.1",
                            "ZumiNetworkManager: started: " + c.started,
                            "ZumiService::StartService - Starting CLocalizedStringManager",
                            kReady,
                            "Shutdown - shutting down net processors...",
                            "ZumiNetworkManager::Shutdown",
                            "ZumiNetworkManager: stopped",
                            "Shutdown - stopping services",
                            "Shutdown - settings written",
                            "Shutdown - Watchdog"});
        // Compared as two booleans, so the line must also be absent from the rows without
        // -coturn_server. The text searched for holds the host but not the port.
        EXPECT_EQ(log.find("ZumiTurnService::SetForcedTURNServer: 127.0.0.1") != std::string::npos,
                  c.forcedTurnServer);
    }
}

TEST(ZumiNetworkProcess, WebrtcEngineStartsWithTheNetworkAndIsCleanedUpAtShutdown) {
    Home home;
    // The switch takes a fraction and the field trial a percentage: 0.05 has to show up as
    // loss_percent:5.
    const std::string log = RunAndQuit(home, {"-simulate_receive_loss", "0.05", "-sdp_verbose"}, 3);
    ExpectInOrder(log, {"WebRTC: field trials without an equivalent in this media stack: ",
                        "WebRTC-Audio-Red-For-Opus/Enabled-2/WebRTC-FakeNetworkReceiveConfig/Enabled,loss_percent:5/"
                        "WebRTC-Audio-OpusAvoidNoisePumpingDuringDtx/Enabled/",
                        "InitWebrtc: WebRTC engine started", "ZumiNetworkManager: started: ", kReady,
                        "ZumiNetworkManager::Shutdown", "Cleaning up webrtc audio module and threads",
                        "Finish cleaning up webrtc audio module and threads", "ZumiNetworkManager: stopped"});
    EXPECT_EQ(log.find("WebRTC engine not in this build"), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed to create peer connection factory"), std::string::npos) << log;
}

TEST(ZumiNetworkProcess, DeploymentKeysComeFromTheInstallValuesAndMissingOnesAreRefused) {
    // Runs of one letter are easy to tell from ordinary log text when the log is searched for them
    // below.
    const std::string key(64, 'k'), token(400, 't');
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed);
        Home home;
        if (installed) {
            mkdir((home.dir + "/config/zumi").c_str(), 0700);
            // The stream is a temporary, closed at the end of this statement, so the file is
            // complete before zumi starts. In the raw string the doubled backslashes reach the
            // file as they are, and JSON reads each pair as one.
            std::ofstream(home.dir + "/config/zumi/registry.json")
                << R"({"Software\\Zumi\\Client": {"WebServiceKey": {"type": "string", "data": ")" << key
                << R"("}, "SiteToken": {"type": "string", "data": ")" << token << R"("}}})";
        }
        const std::string log = RunAndQuit(home, {}, installed ? 0 : 1);
        for (const auto& [name, value] :
             {std::pair<std::string, std::string>{"web-service key", "WebServiceKey"}, {"site token", "SiteToken"}}) {
            const std::string line =
                installed ? "BuiltInSecrets: " + name + " read from the install value \"" + value + "\""
                          : "BuiltInSecrets: " + name + " is not configured (install value \"" + value +
                                "\"); the features that need it are refused";
            // Each name is searched from the top of the log, which leaves the order of the two
            // open; both must come between pre-startup and ready.
            ExpectInOrder(log, {"In ZumiPreStartupMain", line, kReady});
        }
        // Half of the key is enough to match, so a value logged cut short to 32 characters or more
        // is found too.
        EXPECT_EQ(log.find(key.substr(0, 32)), std::string::npos) << "a key in the log";
        EXPECT_EQ(log.find(token.substr(0, 32)), std::string::npos) << "a token in the log";
    }
}

}  // namespace
