// The program a user builds, signed in on the local stand-in service: the self-check after
// start-up names no empty slot and nothing logs "not in this build", but for the calls whose
// filling is still under way (process/EmptySlots.h). The same program in a meeting:
// tests/ConferenceRig/zumi_meeting_slots_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <set>
#include <string>

#include "process/EmptySlots.h"
#include "process/LocalService.h"
#include "process/ProcessHarness.h"
#include "support/TestFolders.h"

namespace {
using namespace zumiproc;
using namespace std::chrono_literals;

using zumi_slots_test::EmptyNames;
using zumi_slots_test::kStillOpen;

// The reader finds every wording of a missing part, each under a name of its own, and leaves
// lines that only mention a build alone.
TEST(ZumiEmptySlots, TheReaderFindsEveryWordingOfAMissingPart) {
    const std::string log =
        "06:01:02.003 {1234 2} InitializeGlobalAddressBook: not in this build\r\n"
        "06:01:02.004 {1234 2} ServerParameters: XMPP.archivePreferences not in this build; notice dropped\n"
        "06:01:02.005 {1234 2} XMPP::State::ReportConnection: ok, 12 ms, method 1 (analytics not in this build)\n"
        "06:01:02.006 {1234 2} XMPP: the clinic services are not in this build\n"
        "06:01:02.007 {1234 1} Statistics window: connection and conference facts: not in this build\n"
        "06:01:02.008 {1234 2} Welcome: welcome window: not in this build, the sign-in pass runs without one\n"
        "06:01:02.009 {1234 2} ZumiStartup: self-check: empty slots: a.b, c.d\n"
        // Controls: a build's number, a slot that is filled.
        "06:01:02.010 {1234 2} ZumiStartup: this build 1.2.3 (debug)\n"
        "06:01:02.011 {1234 2} ZumiStartup: self-check: every slot is filled\n";
    const std::set<std::string> expected = {
        "InitializeGlobalAddressBook",
        "ServerParameters: XMPP.archivePreferences not in this build; notice dropped",
        "XMPP::State::ReportConnection: ok, 12 ms, method 1 (analytics not in this build)",
        "XMPP: the clinic services are not in this build",
        "Statistics window: connection and conference facts",
        "Welcome: welcome window: not in this build, the sign-in pass runs without one",
        "a.b",
        "c.d"};
    EXPECT_EQ(EmptyNames(log), expected);
}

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
    // The archive preferences of the account's parameters reach the server, which answers them.
    EXPECT_TRUE(WaitForText(home.Log(), "XMPP: Request message archive set default policy to always", 60s))
        << ReadLog(home.Log());
    EXPECT_TRUE(WaitForText(home.Log(), "XMPP: archive preferences, default always", 60s)) << ReadLog(home.Log());
    zumi.Signal(SIGTERM);
    EXPECT_NE(zumi.Wait(30s), -1);

    for (const std::string& name : EmptyNames(ReadLog(home.Log())))
        EXPECT_TRUE(kStillOpen.count(name)) << "\"" << name << "\" is empty in the program a user builds";
}
}  // namespace
