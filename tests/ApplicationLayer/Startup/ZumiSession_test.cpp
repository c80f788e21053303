// Stale temporary files, the dump name, the restart's arguments and its private file, and
// the web start-up gate.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationLayer/Config/Local/zumiConfigApi.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiRestart.h"
#include "ApplicationLayer/Startup/ZumiSession.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "UIAbstraction/zumiUIStatics.h"
#include "support/TestFolders.h"

namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(DeleteStaleTempFiles, DeletesInRoundsUntilNoneIsLeftOrTimeIsUp) {
    struct Row {
        std::chrono::milliseconds limit;
        size_t deleted;
    };
    // With no time at all the first round of 250 still runs.
    const Row rows[] = {{5000ms, 600}, {0ms, 250}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.limit.count());
        zumi_test::TempFolder folder("stale-temp");
        for (int i = 0; i < 600; ++i) std::ofstream(folder.path() + "/wmv" + std::to_string(i) + ".tmp") << "x";
        for (const char* kept : {"keep.tmp", "wmv1.txt"}) std::ofstream(folder.path() + "/" + kept) << "x";
        ASSERT_EQ(0, mkdir((folder.path() + "/wmvdir.tmp").c_str(), 0700));
        EXPECT_EQ(row.deleted, DeleteStaleTempFilesIn(folder.path(), row.limit));
        EXPECT_TRUE(Exists(folder.path() + "/keep.tmp"));
        EXPECT_TRUE(Exists(folder.path() + "/wmv1.txt"));
        EXPECT_TRUE(Exists(folder.path() + "/wmvdir.tmp"));
    }
}

TEST(ZumiDumpNameFor, KeepsLettersAndDigitsOnly) {
    EXPECT_EQ("ann_lee_x_y_z_org", ZumiDumpNameFor("ann.lee+x@y-z.org"));
    EXPECT_EQ(std::string(127, 'a'), ZumiDumpNameFor(std::string(200, 'a')));
    EXPECT_EQ("", ZumiDumpNameFor(""));
}

TEST(ZumiTakeRestartValues, CrashRestartValuesLeaveTheArguments) {
    struct Row {
        Args args, left;
        bool taken;
    };
    const Row rows[] = {
        {{"-quiet_start", "-restart_after_crash", "u", "t", "s", "-debug_verbose"}, {"-quiet_start", "-debug_verbose"}, true},
        {{"-quiet_start", "-restart_after_crash", "u"}, {"-quiet_start"}, false},
        {{"-quiet_start", "-restore_last_login"}, {"-quiet_start", "-restore_last_login"}, false},
    };
    for (const Row& row : rows) {
        Args args = row.args;
        ZumiRestartData data;
        EXPECT_EQ(row.taken, ZumiTakeRestartValues(args, &data));
        EXPECT_EQ(row.left, args);
        if (row.taken) {
            EXPECT_EQ("u", data.user);
            EXPECT_EQ("t", data.token);
            EXPECT_EQ("s", data.series);
        }
    }
}

// A private runtime folder, the restart's launcher and exit path recorded instead of run.
class Restart : public ::testing::Test {
protected:
    void SetUp() override {
        env_.Set("XDG_RUNTIME_DIR", runtime_.path());
        saved_ = ZumiHooks();
        ZumiHooks().exitApplication = [this] { ++exits_; };
        ZumiHooks().welcomeExitForRestart = [this] { ++welcomeExits_; };
        ZumiSetRestartLauncherForTesting([this](const std::string& program, const Args& args) {
            program_ = program;
            launched_.push_back(args);
            return true;
        });
    }
    void TearDown() override {
        ZumiSetRestartLauncherForTesting(nullptr);
        ZumiHooks() = saved_;
        ZumiTakeRestartData();
    }
    zumi_test::TempFolder runtime_{"restart-runtime"};
    zumi_test::EnvScope env_;
    std::string program_;
    std::vector<Args> launched_;
    int exits_ = 0, welcomeExits_ = 0;
    ZumiLifecycleHooks saved_;
};

TEST_F(Restart, CrashRestartValuesTravelInThePrivateFileNotOnTheCommandLine) {
    RestartWithArguments({"-restart_after_crash", "ann", "tok-1", "ser-2", "-debug_verbose"});
    ASSERT_EQ(1u, launched_.size());
    EXPECT_EQ((Args{"-debug_verbose"}), launched_[0]);
    EXPECT_FALSE(program_.empty());
    EXPECT_EQ(1, welcomeExits_);
    EXPECT_EQ(1, exits_);
    struct stat st {};
    ASSERT_EQ(0, stat((runtime_.path() + "/zumi/restart.json").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    const auto data = ZumiTakeRestartData();
    ASSERT_TRUE(data);
    EXPECT_EQ("tok-1", data->token);
}

// A damaged restart file is dropped (or its odd members ignored), never trusted or thrown on.
TEST_F(Restart, DamagedRestartFileIsDroppedSafely) {
    struct Row {
        std::string text;
        bool read;
    };
    const Row rows[] = {{"{\"user\": {\"a\": 1}, \"token\": 5, \"series\": \"s\"}", true},
                        {"[1, 2", false},
                        {"\"text\"", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        ASSERT_TRUE(ZumiSaveRestartData({"x", "y", "z"}));  // makes the private folder
        const std::string path = runtime_.path() + "/zumi/restart.json";
        std::ofstream(path, std::ios::trunc) << row.text;
        const auto data = ZumiTakeRestartData();
        EXPECT_EQ(row.read, data.has_value());
        if (data) {
            EXPECT_EQ("", data->user);
            EXPECT_EQ("", data->token);
            EXPECT_EQ("s", data->series);
        }
        EXPECT_FALSE(Exists(path));
    }
}

TEST_F(Restart, RestoringTheLastLoginAddsItsSwitchToWhatTheRunCarriesOver) {
    ZumiConfigApi& api = ZumiConfigApi::Instance();
    {
        std::lock_guard<std::recursive_mutex> g(api.lock);
        api.restoredUsername = "ann@x.org";
    }
    ZumiRememberArguments({"-quiet_start", "-uri", "zumi:k?q=1"});
    struct Row {
        bool carries;
        Args expected;
    };
    const Row rows[] = {{true, {"-quiet_start", "-restore_last_login"}}, {false, {"-restore_last_login"}}};
    for (const Row& row : rows) {
        Args given;
        ZumiHooks().restartArguments = nullptr;
        if (row.carries)
            ZumiHooks().restartArguments = [&given](const Args& args, bool keepLink) {
                given = args;
                EXPECT_FALSE(keepLink);
                return Args{"-quiet_start"};
            };
        launched_.clear();
        RestartRestoringLastLogin();
        ASSERT_EQ(1u, launched_.size());
        EXPECT_EQ(row.expected, launched_[0]);
        if (row.carries) {
            EXPECT_EQ((Args{"-quiet_start", "-uri", "zumi:k?q=1"}), given);
        }
    }
    std::lock_guard<std::recursive_mutex> g(api.lock);
    api.restoredUsername.clear();
}

TEST(WebStartupGate, OpenedBeforeAnyWaiterStaysOpenUntilClosed) {
    const LoginCollaborators savedLogin = LoginCollaborators::Get();
    const ZumiLifecycleHooks savedHooks = ZumiHooks();
    std::vector<int> states;
    LoginCollaborators login;
    login.publishClientState = [&](int state, const std::string& detail) {
        EXPECT_EQ("", detail);
        states.push_back(state);
    };
    LoginCollaborators::Set(login);
    std::atomic<int> startLogins{0};
    ZumiHooks().welcomeStartLogin = [&] { ++startLogins; };
    CloseWebStartupGate();
    WelcomeFinishedEvent.Set();  // a pass has finished already: the opener does not wait

    OpenWebStartupGate();
    EXPECT_EQ(1, startLogins.load());
    EXPECT_TRUE(WaitForWebStartupGate());
    EXPECT_EQ(std::vector<int>{1}, states);

    // Closed again (a sign-out): a waiter stays until it is no longer wanted.
    CloseWebStartupGate();
    std::atomic<bool> wanted{true};
    std::thread stop([&] {
        std::this_thread::sleep_for(50ms);
        wanted = false;
    });
    EXPECT_FALSE(WaitForWebStartupGate([&] { return !wanted; }));
    stop.join();

    WelcomeFinishedEvent.Reset();
    ZumiHooks() = savedHooks;
    LoginCollaborators::Set(savedLogin);
}

}  // namespace
