// "-vars" opens the variables window of the real client once its UI runs; on a screen, its
// value column shows whole and it leaves the welcome window free (beside it, or under it where
// the screen has no room).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "xmpp-rig/ProsodyServer.h"
#include "support/PrivateDesktop.h"

#include <regex>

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
struct VarsRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool Overlaps(const VarsRect& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

TEST(VarsWindowProcess, TheValueColumnShowsWholeAndTheWelcomeWindowStaysFree) {
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    Home home;
    Child zumi(home, {"-vars"}, {PortEnv(PortBase(3)), "QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(), "ZUMI_TEST_WINDOWS=1"});
    const std::regex both(R"re("Zumi Variables" at (-?\d+),(-?\d+),(\d+),(\d+);.*vars value column (-?\d+) to (\d+) of (\d+))re");
    const std::regex welcome(R"re("Zumi" at (-?\d+),(-?\d+),(\d+),(\d+);)re");
    std::smatch v, w;
    std::string line;
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            line = NewestLineWith(ReadLog(home.Log()), "Top windows:");
            return std::regex_search(line, v, both) && std::regex_search(line, w, welcome);
        },
        60s))
        << line;
    KeepScreenshot(x.display(), "vars-window.png");
    const VarsRect vars{std::stoi(v[1]), std::stoi(v[2]), std::stoi(v[3]), std::stoi(v[4])};
    const VarsRect login{std::stoi(w[1]), std::stoi(w[2]), std::stoi(w[3]), std::stoi(w[4])};
    EXPECT_GE(std::stoi(v[5]), 0) << line;
    EXPECT_LE(std::stoi(v[6]), std::stoi(v[7])) << "the value column runs behind the list's edge\n" << line;
    // Where the screen leaves no room beside the welcome window, the variables window lies
    // under it: the welcome window is what the user meets there.
    if (vars.Overlaps(login)) {
        EXPECT_EQ(TopmostTitleAt(x.display(), login.x + login.w / 2, login.y + login.h / 2), "Zumi")
            << "the variables window lies over the welcome window\n" << line;
        EXPECT_EQ(TopmostTitleAt(x.display(), login.x + 8, login.y + 8), "Zumi") << line;
    }
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(30s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// Signed in, the own user's legacy connection comes up on its loopback; chosen in the
// variables window, it shows its acknowledgement counters. The own user's connection is
// listed there too.
TEST(VarsWindowProcess, TheOwnLegacyConnectionShowsItsAcknowledgementCounters) {
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-5"}}});
    XmppSignInService service(prosody);
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    Home home;
    std::vector<std::string> args = service.Arguments("alice", "Alice-Pw-5");
    args.push_back("-vars");
    std::vector<std::string> env = service.Environment(2);
    for (const char* more : {"QT_QPA_PLATFORM=xcb", "ZUMI_TEST_WINDOWS=1"}) env.push_back(more);
    env.push_back("DISPLAY=" + x.display());
    Child zumi(home, args, env);
    ASSERT_TRUE(WaitForText(home.Log(), "ConnectionStatusLegacy for alice", 90s)) << ReadLog(home.Log());
    const std::regex up(R"(ConnectionStatusLegacy for alice\\?@localhost\S* changed from 40 to 100)");
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return std::regex_search(ReadLog(home.Log()), up); }, 30s))
        << ReadLog(home.Log());
    const std::regex object(R"(vars object ZumiConnectionLegacy/ZumiConnectId at (-?\d+),(-?\d+);)");
    std::smatch at;
    std::string line;
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            line = NewestLineWith(ReadLog(home.Log()), "Top windows:");
            return std::regex_search(line, at, object);
        },
        60s))
        << line;
    ASSERT_TRUE(ClickAtScreen(x.display(), std::stoi(at[1]), std::stoi(at[2])));
    const std::regex acked(R"(vars variable Cert\.Msg acked=\d+;)"), table(R"(vars variable Cert\.Msg table=\d+;)");
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            line = NewestLineWith(ReadLog(home.Log()), "Top windows:");
            return std::regex_search(line, acked) && std::regex_search(line, table);
        },
        30s))
        << line;
    EXPECT_NE(line.find("vars variable connect status=100;"), std::string::npos) << line;
    KeepScreenshot(x.display(), "vars-legacy-connection.png");
    // The connection the legacy one serves as a transport is listed beside it.
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(vars object ZumiConnection/ZumiConnection at -?\d+,-?\d+;)")))
        << line;
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(30s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}
}  // namespace
