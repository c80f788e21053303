// The real zumi program with the switches and files that shape start-up and sign-in: each
// reaches the sign-in where it is read, and a link argument sets nothing at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "process/ProcessHarness.h"
#include "support/HttpsTestServer.h"

namespace {

using namespace zumiproc;

// As in zumi_process_test.cpp: the TLS library's per-thread state outlives a worker of the
// global queues at exit.
const char* kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0";
const std::string kAsk = "ZumiStateMachine: Entering state WelcomeAskLoginState";
const std::string kSignIn = "ZumiStateMachine: Entering state WelcomeLoginState";

// The quit waits for the sign-in's thread: with "-restore_last_login" and no saved secret, that
// thread is still writing the dump of its failed check (10 s of a sanitized program on a quiet
// machine, twice that on a busy one).
void Quit(Child& zumi) {
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

struct SignInCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const Home&)> prepare;
    std::string reached;          // the log line that shows the switch was read
    bool signsInAtOnce;           // the sign-in starts without the sign-in panel first
    std::vector<std::string> secrets;  // never in the log
};

// Without these switches and files the pass stops at the sign-in panel (see
// PreLoginFetchTrustsOnlyTheNamedCaBundle); with each the welcome states act on it.
TEST(ZumiSwitches, SignInSwitchesAndRestartFileReachTheWelcomeStates) {
    zumitest::HttpsTestServer server;
    server.Route("GET", "/api/pre_settings",
                 zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, R"({"winMinVersion":1})"});
    const std::vector<SignInCase> cases = {
        {"-login", {"-login", "alice@example.org", "pw-Login-7"}, nullptr, kSignIn, true, {"pw-Login-7"}},
        {"-restart_after_crash",
         {"-restart_after_crash", "erin@example.org", "tok-Switch-3", "ser-Switch-3"},
         nullptr, kSignIn, true, {"tok-Switch-3", "ser-Switch-3"}},
        {"restart file", {},
         [](const Home& h) {
             ASSERT_TRUE(h.Write("run/zumi/restart.json",
                                 R"({"user":"dave@example.org","token":"tok-File-9","series":"ser-File-9"})"));
         },
         kSignIn, true, {"tok-File-9", "ser-File-9"}},
        {"-restore_last_login", {"-restore_last_login"},
         [](const Home& h) { ASSERT_TRUE(h.Write("data/Zumi/configA.json", R"({"restoredUsername":"carol@example.org"})")); },
         kSignIn, true, {}},
        // No window and no prompt: a local program hands over the sign-in.
        {"-api_login", {"-api_login"}, nullptr, "Welcome: local TCP API ready notice", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Home home;
        if (c.prepare) c.prepare(home);
        std::vector<std::string> args = {"-webapiBaseUrl", server.Url("")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child zumi(home, args, {PortEnv(PortBase(0)), "ZUMI_CA_BUNDLE=" + server.CaFile(), kNoLeakCheck});
        ASSERT_TRUE(WaitForText(home.Log(), c.reached)) << ReadLog(home.Log());
        const std::string log = ReadLog(home.Log());
        if (c.signsInAtOnce) {
            EXPECT_LT(log.find(c.reached), log.find(kAsk)) << log;
        }
        for (const auto& secret : c.secrets) EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
        Quit(zumi);
        struct stat st;
        EXPECT_NE(0, stat((home.dir + "/run/zumi/restart.json").c_str(), &st));  // read once, then gone
    }
}

// The desktop hands a link over as one argument. Quotes and blanks inside it must not make
// it several: no switch in it takes effect and no debug file of its choosing is opened.
TEST(ZumiSwitches, LinkArgumentWithQuotesSetsNothing) {
    Home home;
    // Without switches on the command line the install values keep the pre-login fetch on a
    // closed loopback port and the resolver warm-up on loopback.
    ASSERT_TRUE(home.Write("config/zumi/registry.json",
                           R"({"Software\\Zumi\\Client":{"WebApiBaseUrl":{"type":"string","data":"https://127.0.0.1:9"},)"
                           R"("XMPPServer":{"type":"string","data":"127.0.0.1"}}})"));
    const std::string planted = home.dir + "/planted.log";
    const std::string link = "zumi:x\" -debug_file " + planted + " -no_such_switch \"y";
    Child zumi(home, {link}, {PortEnv(PortBase(1))}, {}, Arguments::Only);
    // The port file shows that start-up went past the parser.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (ReadFile(home.Data(".app_port")).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(ReadFile(home.Data(".app_port")).empty()) << zumi.Stderr();
    EXPECT_EQ(std::string::npos, zumi.Stderr().find("unrecognized parameter")) << zumi.Stderr();
    struct stat st;
    EXPECT_NE(0, stat(planted.c_str(), &st));
    Quit(zumi);
}

}  // namespace
