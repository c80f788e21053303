// Start table, port search, first-instance lock, restart data and the crash report block.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiRestartData.h"
#include "ApplicationLayer/Startup/ZumiStartTable.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/Startup/zumiDebugInit.h"
#include "Platform/InstanceLock.h"
#include "Platform/Paths.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Service/ZumiService.h"
#include "Tools/Windows/zumiSystemInfo.h"

namespace {

class CountingService : public ZumiService<CountingService> {
    friend class ZumiService<CountingService>;
    CountingService() { ++made; }

public:
    static inline int made = 0;
};

std::vector<std::string> CaptureLog(const std::function<void()>& run) {
    std::vector<std::string> lines;
    zumiLogSetHook([&lines](const std::string& line) { lines.push_back(line); });
    run();
    zumiLogSetHook(nullptr);
    return lines;
}

int Count(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
}

TEST(ZumiStartTable, RowWithoutServiceLogsOnceAndFillsNoSlot) {
    // The line is said once for the process for each name: a name of its own for each run of
    // this case in one process.
    static int runs = 0;
    const std::string name = "TestOnlyAbsentService" + std::to_string(++runs);
    const auto lines = CaptureLog([&] {
        ZumiRunStartRows({{name.c_str(), nullptr}});
        ZumiRunStartRows({{name.c_str(), nullptr}});
    });
    EXPECT_EQ(Count(lines, name + ": not in this build"), 1);
}

TEST(ZumiStartTable, SecondStartKeepsFirstInstance) {
    CountingService::made = 0;
    const ZumiStartRow row = ZumiServiceRow<CountingService>("CountingService");
    std::shared_ptr<CountingService> first;
    const auto lines = CaptureLog([&] {
        ZumiRunStartRows({row});
        first = CountingService::Instance();
        ZumiRunStartRows({row});
    });
    ASSERT_TRUE(first);
    EXPECT_EQ(CountingService::Instance(), first);
    EXPECT_EQ(CountingService::made, 1);
    EXPECT_EQ(Count(lines, "CountingService already runs, the first instance is kept"), 1);
    first.reset();
    CountingService::Instance()->StopService();
    EXPECT_FALSE(CountingService::Instance());
}

int Listener(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A free block of `n` ports on loopback, held while the test uses it. Every block from below the
// ephemeral range up is tried: on a busy machine the other tests' connections hold ports all
// over that range.
uint16_t FreeBlock(int n, std::vector<int>* held) {
    for (int base = 10000 + (getpid() % 100) * n; base + n < 65535; base += n) {
        std::vector<int> fds;
        for (int i = 0; i < n; ++i) {
            const int fd = Listener(static_cast<uint16_t>(base + i));
            if (fd < 0) break;
            fds.push_back(fd);
        }
        if (static_cast<int>(fds.size()) == n) {
            *held = fds;
            return base;
        }
        for (int fd : fds) close(fd);
    }
    return 0;
}

TEST(ZumiBindApiPort, SkipsTakenPortsAndGivesUpAfterAHundred) {
    struct Case {
        int taken;
        int expectOffset;  // -1: none
    } cases[] = {{0, 0}, {3, 3}, {100, -1}};
    for (const Case& c : cases) {
        std::vector<int> held;
        const uint16_t base = FreeBlock(101, &held);
        ASSERT_NE(base, 0);
        // Free what the case leaves open.
        for (int i = c.taken; i < 101; ++i) close(held[i]);
        held.resize(c.taken);
        uint16_t port = 0;
        const int fd = ZumiBindApiPort(base, false, &port);
        if (c.expectOffset < 0) {
            EXPECT_EQ(fd, -1) << c.taken;
        } else {
            ASSERT_GE(fd, 0) << c.taken;
            EXPECT_EQ(port, base + c.expectOffset);
            close(fd);
        }
        for (int h : held) close(h);
    }
}

class RuntimeFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zumi-startup-XXXXXX";
        dir_ = mkdtemp(tmpl);
        old_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (old_.empty()) unsetenv("XDG_RUNTIME_DIR");
        else setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string dir_, old_;
};

TEST_F(RuntimeFolder, InstanceLockHasOneOwnerUntilReleased) {
    zplat::InstanceLock first("ZumiClientExe");
    zplat::InstanceLock second("ZumiClientExe");
    EXPECT_TRUE(first.IsOwner());
    EXPECT_FALSE(second.IsOwner());
    first.Release();
    zplat::InstanceLock third("ZumiClientExe");
    EXPECT_TRUE(third.IsOwner());
    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/zumi").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RuntimeFolder, RestartDataIsPrivateReadOnceAndDeleted) {
    ASSERT_TRUE(ZumiSaveRestartData({"bob", "tok-1", "ser-2"}));
    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/zumi/restart.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto data = ZumiTakeRestartData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->user, "bob");
    EXPECT_EQ(data->token, "tok-1");
    EXPECT_EQ(data->series, "ser-2");
    EXPECT_NE(stat((dir_ + "/zumi/restart.json").c_str(), &st), 0);
    EXPECT_FALSE(ZumiTakeRestartData());
}

// The real pre-start-up path: the switch and the restart file give the same crash-restart
// sign-in, and a crash restart never starts quietly, whatever order the switches came in. The
// file is taken only by the start that becomes the first instance: until then it stays for
// the start it was kept for.
TEST_F(RuntimeFolder, PreStartupPutsCrashRestartAndQuietStartIntoTheSettings) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool restartFile;
        bool quiet, restart;
        const char* user;
    } cases[] = {
        {"quiet start", {"-quiet_start"}, false, true, false, ""},
        {"restart file", {"-quiet_start"}, true, false, true, "file-user"},
        {"switch first", {"-restart_after_crash", "cmd-user", "t", "s", "-quiet_start"}, false, false, true, "cmd-user"},
        {"switch last", {"-quiet_start", "-restart_after_crash", "cmd-user", "t", "s"}, false, false, true, "cmd-user"},
    };
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rs.ResetToStartValues();
        ZumiResetCommandLineForTesting();
        if (c.restartFile) {
            ASSERT_TRUE(ZumiSaveRestartData({"file-user", "file-token", "file-series"}));
        }
        std::vector<std::string> args = {"zumi"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(ZumiPreStartupMain(args));
        StopPollCpuThread();
        struct stat st {};
        EXPECT_EQ(c.restartFile, stat((dir_ + "/zumi/restart.json").c_str(), &st) == 0);
        ZumiTakeKeptRestart();
        EXPECT_EQ(c.quiet, rs.quietStart.load());
        EXPECT_EQ(c.restart, rs.restartAfterCrash.load());
        EXPECT_EQ(c.user, rs.restartUserName.get());
        if (c.restartFile) {
            EXPECT_EQ("file-token", rs.restartToken.get());
            EXPECT_EQ("file-series", rs.restartSeries.get());
        }
        EXPECT_FALSE(ZumiTakeRestartData());
    }
    rs.ResetToStartValues();
    ZumiResetCommandLineForTesting();
}

unsigned g_fakeNow = 0;

TEST(GetCrashAppInfo, RunningTimeAndCut) {
    struct Case {
        unsigned startTick, now;
        const char* expect;  // empty: nothing appended
    } cases[] = {{1000, 1000 + 3725000, "Zumi was running for: 1 hours, 2 minutes, 5 seconds\n"},
                 {0, 5000, ""}};
    for (const Case& c : cases) {
        g_fakeNow = c.now;
        ZumiSetCrashInfoClockForTesting(c.startTick, [] { return g_fakeNow; });
        char buffer[512] = "head\n";
        GetCrashAppInfo(buffer, sizeof buffer);
        const std::string text(buffer);
        if (*c.expect == '\0') {
            EXPECT_EQ(text, "head\n");
        } else {
            EXPECT_EQ(text.rfind("head\nApp name: zumi\nApp version: ", 0), 0u) << text;
            EXPECT_NE(text.find(c.expect), std::string::npos) << text;
        }
    }
    char small[16] = "";
    ZumiSetCrashInfoClockForTesting(1, nullptr);
    GetCrashAppInfo(small, sizeof small);
    EXPECT_EQ(std::string(small), "App name: zumi\n");
    ZumiSetCrashInfoClockForTesting(0, nullptr);
}

// The report names the account the crash happened in: the signed-in account, nobody after the
// sign-out; a name too long for its buffer is cut, never spilled.
TEST(GetCrashAppInfo, NamesTheSignedInAccount) {
    ZumiSetCrashInfoClockForTesting(1, [] { return 2u; });
    const auto loginLine = [] {
        char buffer[1024] = "";
        GetCrashAppInfo(buffer, sizeof buffer);
        const std::string text(buffer);
        const size_t at = text.find("Login ID: ");
        if (at == std::string::npos) return std::string("none in ") + text;
        return text.substr(at, text.find('\n', at) - at);
    };
    const std::string longName(300, 'x');
    struct Step {
        const char* what;
        std::optional<std::string> set;
        std::string line;
    };
    for (const Step& step : {Step{"signed in", std::string("alice.smith"), "Login ID: alice.smith"},
                             Step{"another account", std::string("bob"), "Login ID: bob"},
                             Step{"a name longer than the buffer", longName, "Login ID: " + longName.substr(0, 127)},
                             Step{"signed out", std::string(), "Login ID: "},
                             Step{"nothing set since", std::nullopt, "Login ID: "}}) {
        SCOPED_TRACE(step.what);
        if (step.set) ZumiSetCrashLoginId(*step.set);
        EXPECT_EQ(loginLine(), step.line);
    }
    ZumiSetCrashInfoClockForTesting(0, nullptr);
}

}  // namespace

#include "ApplicationLayer/Startup/ZumiUiSupport.h"

TEST(ReportUiClick, SendsBothFieldsEvenWhenExtraIsEmpty) {
    std::string event, json;
    ZumiUiSupport().sendAsyncAnalytics = [&](const std::string& e, const std::string& j) { event = e, json = j; };
    ReportUiClick("mute", "");
    ZumiUiSupport().sendAsyncAnalytics = nullptr;
    EXPECT_EQ(event, "client_ui_click");
    EXPECT_EQ(json, "{\"button\":\"mute\",\"extra\":\"\"}");
}
