// "-vars" opens the variables window of the real client once its UI runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "process/ProcessHarness.h"

namespace {
using namespace zumiproc;

TEST(VarsWindowProcess, TheSwitchOpensTheWindow) {
    Home home;
    Child zumi(home, {"-vars"}, {PortEnv(PortBase(3))});
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadLog(home.Log());
    EXPECT_TRUE(WaitForText(home.Log(), "ZumiVarsService::Start: opening the variables window", 30s));
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(30s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}
}  // namespace
