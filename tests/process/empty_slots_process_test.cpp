// The program a user builds, signed in on the local stand-in service: the self-check after
// start-up names no empty slot and nothing logs "not in this build", but for the calls whose
// filling is still under way (process/EmptySlots.h). The same program in a meeting:
// tests/ConferenceRig/zumi_meeting_slots_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>

#include "process/EmptySlots.h"
#include "process/LocalService.h"
#include "process/ProcessHarness.h"
#include "support/TestFolders.h"

namespace {
using namespace std::chrono_literals;

using zumi_slots_test::EmptyNames;
using zumi_slots_test::kStillOpen;

TEST(ZumiEmptySlots, TheProgramAUserBuildsSignedInLeavesNoSlotEmpty) {
    zumi_test::TempFolder folder("zumi-slots");
    LocalService service(folder.path());
    ASSERT_TRUE(service.Ready()) << ReadFile(folder.path() + "/service.err");
    std::smatch demo;
    const std::string account = service.Line("account");
    ASSERT_TRUE(std::regex_match(account, demo, std::regex(R"(demo (\S+))"))) << account;

    Home home;
    Child zumi(home,
               {"-webapiBaseUrl", service.Line("ready"), "-xmpp_server_address", service.Line("xmpp"), "-login", "demo",
                demo[1].str()},
               {PortEnv(PortBase(4)), "ZUMI_CA_BUNDLE=" + service.bundle(), kNoLeakCheck}, {},
               Arguments::LogAndLoopbackWebApi, ZUMI_PLAIN_BINARY);
    ASSERT_TRUE(WaitForText(home.Log(), "ZumiStartup: self-check: ", 90s)) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP: the account's database is ready, the sign-in succeeded", 90s))
        << ReadLog(home.Log());
    // An account's first sign-in opens the audio/video set-up before the main window.
    ASSERT_TRUE(WaitForText(home.Log(), "Welcome: first camera selection: the audio/video set-up wizard opens") ||
                WaitForText(home.Log(), "Main window shown", 5s))
        << ReadLog(home.Log());
    zumi.Signal(SIGTERM);
    EXPECT_NE(zumi.Wait(30s), -1);

    for (const std::string& name : EmptyNames(ReadLog(home.Log())))
        EXPECT_TRUE(kStillOpen.count(name)) << "\"" << name << "\" is empty in the program a user builds";
}
}  // namespace
