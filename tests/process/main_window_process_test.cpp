// The real zumi program makes its main window when the UI starts, before the first
// sign-in pass, and releases it at shutdown; the core's road to video windows opens with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "process/ProcessHarness.h"

namespace {

using namespace zumiproc;

TEST(ZumiProcessMainWindow, MadeAtUIStartAndReleasedAtShutdown) {
    Home home;
    Child zumi(home, {}, {PortEnv(PortBase(0))});
    ASSERT_TRUE(zumi.Started());
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadLog(home.Log());
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    ASSERT_TRUE(WIFEXITED(status)) << status << zumi.Stderr();
    EXPECT_EQ(0, WEXITSTATUS(status));
    const std::string log = ReadLog(home.Log());
    const std::vector<std::string> order = {
        "ZumiService::StartService - Starting QtGUI",
        "RegisterVideoWindowFactory: video windows open for the core",
        "StartMainWindow: main window created",
        kReady,
        "CloseMainWindow: main window released",
        "Shutdown - stopping services",
    };
    size_t at = 0;
    for (const auto& line : order) {
        const size_t p = log.find(line, at);
        ASSERT_NE(p, std::string::npos) << "missing in order: " << line << "\n" << log;
        at = p;
    }
}

}  // namespace
