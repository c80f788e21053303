// The real zumi program makes its address book in pre-start-up, before the welcome machine starts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "process/ProcessHarness.h"

namespace {

using namespace zumiproc;

// Runs zumi until its log shows the ready text, ends it with SIGTERM, and then checks the order of
// start-up steps by comparing where their lines first occur in the log. Both offsets are asserted
// against npos before the comparisons, because npos is the largest size_t and a missing "model
// created" line would otherwise pass as coming after the request.
TEST(AddressBookProcess, PreStartUpMakesTheAddressBookModel) {
    Home home;
    Child zumi(home, {}, {PortEnv(PortBase(0))});
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadLog(home.Log());
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    const std::string log = ReadLog(home.Log());
    const size_t asked = log.find("About to call InitializeGlobalAddressBook()");
    const size_t made = log.find("CreateAddressBook: address book model created");
    ASSERT_NE(asked, std::string::npos) << log;
    ASSERT_NE(made, std::string::npos) << log;
    EXPECT_LT(asked, made);
    EXPECT_LT(made, log.find(kReady));
    EXPECT_EQ(log.find("InitializeGlobalAddressBook: not in this build"), std::string::npos);
}

}  // namespace
