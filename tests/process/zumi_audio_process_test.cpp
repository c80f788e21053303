// The real zumi program and the voice engine: with a private sound server named by
// PULSE_SERVER the audio service starts from the service table, the device modules are
// clients of that server while the program runs and are gone after shutdown; with no server
// the program starts all the same, its audio off, said in one line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "process/ProcessHarness.h"
#include "support/PulseRig.h"

namespace {

using namespace zumiproc;

size_t ZumiAudioClients(const zumi_test::PulseRig& rig) {
    auto clients = rig.Clients();
    return static_cast<size_t>(std::count(clients.begin(), clients.end(), "zumi"));
}

TEST(ZumiAudioProcess, TheAudioServiceStartsWithTheProgramOnTheSoundServerAndLeavesItAtShutdown) {
    zumi_test::PulseRig rig;
    ASSERT_TRUE(rig.Start(false)) << rig.Error();
    ASSERT_GE(rig.AddNullSink("spkA"), 0);
    ASSERT_GE(rig.AddSineSource("mic440", 440), 0);
    Home home;
    Child zumi(home, {}, {PortEnv(PortBase(7)), "PULSE_SERVER=" + rig.Server()});
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadFile(home.Log());
    // The main module and the alert engine's playout-only one.
    EXPECT_TRUE(zumi_test::PulseEventually([&] { return ZumiAudioClients(rig) == 2; })) << ZumiAudioClients(rig);
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    EXPECT_TRUE(zumi_test::PulseEventually([&] { return ZumiAudioClients(rig) == 0; })) << ZumiAudioClients(rig);
    const std::string log = ReadFile(home.Log());
    const std::vector<std::string> order = {"InitWebrtc: WebRTC engine started",
                                            "ZumiService::StartService - Starting ZumiAudioService",
                                            kReady,
                                            // The network's shutdown takes the engine and its devices down first.
                                            "Cleaning up webrtc audio module and threads",
                                            "Shutdown - stopping services",
                                            "ZumiService::StopService - Stopping ZumiAudioService",
                                            "ZumiAudioService::OnStop stopping mic and speaker",
                                            "ZumiAudioService::~ZumiAudioService()"};
    size_t at = 0;
    for (const auto& line : order) {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << log;
        at = found;
    }
    EXPECT_EQ(log.find("no sound server answered"), std::string::npos);
}

TEST(ZumiAudioProcess, WithoutASoundServerTheProgramStartsAndSaysAudioIsOffOnce) {
    Home home;
    Child zumi(home, {}, {PortEnv(PortBase(8)), "PULSE_SERVER=unix:" + home.dir + "/no-sound-server"});
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadFile(home.Log());
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    const std::string log = ReadFile(home.Log());
    EXPECT_NE(log.find("ZumiService::StartService - Starting ZumiAudioService"), std::string::npos) << log;
    // Both modules fail; the program says it once.
    size_t count = 0;
    for (size_t p = log.find("no sound server answered"); p != std::string::npos;
         p = log.find("no sound server answered", p + 1))
        ++count;
    EXPECT_EQ(count, 1u) << log;
}

}  // namespace
