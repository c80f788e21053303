// The program a user builds, signed in on the local stand-in service: the self-check after
// start-up names no empty slot and nothing logs "not in this build", but for the calls whose
// filling is still under way, each named below with who fills it.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "process/LocalService.h"
#include "process/ProcessHarness.h"
#include "support/TestFolders.h"

namespace {
using namespace std::chrono_literals;

// Each entry leaves this list as its filling lands.
const std::map<std::string, std::string> kStillOpen = {
    {"zumiUI::UpdateMuteLocalVideo", "confmedia: the meeting media's mute state"},
    {"ZumiApiManager", "nobody yet: the local API's notifications"},
    {"ZumiLayoutManager", "nobody yet: the video windows' layout service"},
    {"call quality sign-in time", "nobody yet: the call-quality report's sign-in time"},
};

// The names of the log's "<name>: not in this build" lines and of its self-check's empty slots.
std::set<std::string> EmptyNames(const std::string& log) {
    std::set<std::string> names;
    static const std::regex missing(R"(\} (.+): not in this build$)");
    static const std::regex selfCheck(R"(ZumiStartup: self-check: empty slots: (.+)$)");
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // the log ends its lines with CR LF
        std::smatch m;
        if (std::regex_search(line, m, missing)) {
            names.insert(m[1].str());
        } else if (std::regex_search(line, m, selfCheck)) {
            std::istringstream list(m[1].str());
            for (std::string name; std::getline(list, name, ',');) names.insert(name.substr(name.find_first_not_of(' ')));
        }
    }
    return names;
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
    zumi.Signal(SIGTERM);
    EXPECT_NE(zumi.Wait(30s), -1);

    for (const std::string& name : EmptyNames(ReadLog(home.Log())))
        EXPECT_TRUE(kStillOpen.count(name)) << "\"" << name << "\" is empty in the program a user builds";
}
}  // namespace
