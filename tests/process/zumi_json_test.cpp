// JSON from outside never ends the program: a web service answering the pre-login request
// with a text nested too deep, and a user registry hive holding one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <thread>

#include "process/ProcessHarness.h"
#include "support/HttpsTestServer.h"

namespace {

using namespace zumiproc;

const std::string kDeep = "{\"a\":" + std::string(200000, '[');

void ExpectCleanExit(Child& zumi) {
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    ASSERT_TRUE(WIFEXITED(status)) << status << zumi.Stderr();
    EXPECT_EQ(0, WEXITSTATUS(status)) << zumi.Stderr();
}

TEST(ZumiJson, DeepPreLoginAnswerIsRetriedWhileTheProgramRuns) {
    zumitest::HttpsTestServer server;
    server.Route("GET", "/api/pre_settings",
                 zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, kDeep});
    Home home;
    Child zumi(home, {"-webapiBaseUrl", server.Url("")},
               {PortEnv(PortBase(2)), "ZUMI_CA_BUNDLE=" + server.CaFile(), kNoLeakCheck});
    // The second answer comes 3 s after the first, with a longer limit.
    // Bounds for a busy machine, where the start-up alone has taken over 15 s.
    ASSERT_TRUE(WaitForText(home.Log(), "PreLoginParameters: attempt with a 7 s limit", 120s)) << ReadLog(home.Log());
    for (int i = 0; i < 600 && server.Requests().size() < 2; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(2u, server.Requests().size());
    const std::string log = ReadLog(home.Log());
    EXPECT_NE(std::string::npos, log.find("PreLoginParameters: the answer is not usable JSON: JSON nesting deeper"));
    EXPECT_NE(std::string::npos, log.find("PreLoginParameters Error invalid prelogin parameters"));
    EXPECT_EQ(std::string::npos, log.find("Prelogin parameters loaded notified"));
    EXPECT_EQ(-1, zumi.Wait(0ms)) << "the program ended: " << zumi.Stderr();
    ExpectCleanExit(zumi);
}

TEST(ZumiJson, DeepRegistryHiveIsReadAsEmptyAndStartUpGoesOn) {
    Home home;
    mkdir((home.dir + "/config/zumi").c_str(), 0700);
    std::ofstream(home.dir + "/config/zumi/registry.json") << kDeep;
    Child zumi(home, {}, {PortEnv(PortBase(3))});
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadLog(home.Log()) << zumi.Stderr();
    const std::string log = ReadLog(home.Log());
    EXPECT_NE(std::string::npos, log.find("Registry hive HKCU unreadable, read as empty: " + home.dir +
                                          "/config/zumi/registry.json: JSON nesting deeper"))
        << log;
    ExpectCleanExit(zumi);
    EXPECT_EQ(kDeep, ReadFile(home.dir + "/config/zumi/registry.json")) << "the hive was changed";
}

}  // namespace
