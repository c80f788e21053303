// The real zumi program opens the core's road to video windows when its UI starts: the
// window factory is registered after the Qt thread service and before the program is ready.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "process/ProcessHarness.h"

namespace {

using namespace zumiproc;

TEST(ZumiProcessVideoWindows, FactoryRegisteredAtUIStart) {
    Home home;
    Child zumi(home, {}, {PortEnv(PortBase(0))});
    ASSERT_TRUE(zumi.Started());
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadFile(home.Log());
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    ASSERT_TRUE(WIFEXITED(status)) << status << zumi.Stderr();
    const std::string log = ReadFile(home.Log());
    size_t at = 0;
    for (const std::string line : {"ZumiService::StartService - Starting QtGUI",
                                   "RegisterVideoWindowFactory: video windows open for the core", kReady}) {
        const size_t p = log.find(line, at);
        ASSERT_NE(p, std::string::npos) << "missing in order: " << line << "\n" << log;
        at = p;
    }
}

}  // namespace
