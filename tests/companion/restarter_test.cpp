// The restarter with a stand-in client (a script that records its arguments): the command
// line it is given, the crashed process it waits for, its log and the loop guard.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "companion/Restarter.h"

namespace {
// Calls RunRestarter inside the test process with a shell script as the client, and judges it by
// what it leaves on disk: the script's record of its arguments, the log, and whether the saved
// files still exist. The started script runs on its own, so its record is polled for and not read
// at once. All paths in the setup lie in one temporary folder per test, which keeps the stamp and
// log of one test from reaching the next.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls every 20 ms on the steady clock, which a change of the wall clock does not move. It sees
// only that the file exists, not that it is complete, so the writer must put it in place in one
// step.
bool WaitForFile(const std::string& path, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A process that has ended and been reaped: its id names nothing now.
pid_t EndedPid() {
    const pid_t pid = fork();
    // _exit skips the exit handlers and the buffered output the child copied from the test
    // process.
    if (pid == 0) _exit(0);
    // Without this the child would stay a zombie, and its id would still name a process.
    waitpid(pid, nullptr, 0);
    return pid;
}

class Restarter : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this buffer, so it has to be a writable array.
        char tmpl[] = "/tmp/zumi-restarter-XXXXXX";
        dir_ = mkdtemp(tmpl);
        setup_.client = dir_ + "/client";
        // The single quotes end before "$$" so that the shell expands it to its own pid, which
        // gives each started script its own temporary file.
        const std::string tmp = "'" + dir_ + "/started.'\"$$\"";
        // The script creates its file empty first, so a start without arguments still leaves a
        // record. It then appends each argument in brackets, which shows where one ends, and
        // renames the file last, so "started" appears only when complete.
        std::ofstream(setup_.client) << "#!/bin/sh\n: > " << tmp << "\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> " << tmp
                                     << "; done\nmv " << tmp << " '" << dir_ << "/started'\n";
        // The stream creates the script without the execute bit, and it could not be started as a
        // program.
        chmod(setup_.client.c_str(), 0700);
        setup_.logFile = dir_ + "/restart_log.txt";
        setup_.argsFile = dir_ + "/crash-restart.args";
        setup_.stampFile = dir_ + "/restarter.stamp";
        setup_.restartDataFile = dir_ + "/restart.json";
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    // The text for a timeout differs from the empty string, which means the client was started
    // with no arguments.
    std::string Started() {
        if (!WaitForFile(dir_ + "/started", std::chrono::seconds(30))) return "(not started)";
        return ReadAll(dir_ + "/started");
    }
    std::string dir_;
    RestarterSetup setup_;
};

TEST_F(Restarter, EndedProcessIsNotWaitedForAndTheRestGoesToTheClientUnchanged) {
    const std::string pid = std::to_string(EndedPid());
    ASSERT_EQ(RunRestarter({"-crashedpid", pid, "-restart_after_crash", "a", "b", "c", "-quiet_start"}, setup_), 0);
    EXPECT_EQ(Started(), "[-restart_after_crash][a][b][c][-quiet_start]");
    const std::string log = ReadAll(setup_.logFile);
    EXPECT_NE(log.find("Crashed process ID not seen (already exited).\nCalling ShellExecute.\n"), std::string::npos) << log;
}

TEST_F(Restarter, WithoutParametersTheSavedCommandLineIsUsedAndRemoved) {
    {
        std::ofstream out(setup_.argsFile, std::ios::binary);
        // The length is given because the literal holds NUL separators, at the first of which a
        // plain conversion would stop: 12 + 16 + 13 = 41 bytes. The space in "my log.txt"
        // therefore splits nothing.
        out << std::string("-debug_file\0/tmp/my log.txt\0-quiet_start\0", 41);
    }
    chmod(setup_.argsFile.c_str(), 0600);
    ASSERT_EQ(RunRestarter({"-crashedpid", std::to_string(EndedPid())}, setup_), 0);
    EXPECT_EQ(Started(), "[-debug_file][/tmp/my log.txt][-quiet_start]");
    EXPECT_NE(access(setup_.argsFile.c_str(), F_OK), 0);
}

TEST_F(Restarter, ASavedCommandLineOthersCanReadIsNotBelieved) {
    std::ofstream(setup_.argsFile, std::ios::binary) << std::string("-evil\0", 6);
    chmod(setup_.argsFile.c_str(), 0644);
    ASSERT_EQ(RunRestarter({"-crashedpid", std::to_string(EndedPid())}, setup_), 0);
    // Empty and not "(not started)": the client is still started, only without the saved
    // arguments.
    EXPECT_EQ(Started(), "");
}

TEST_F(Restarter, WaitsForTheCrashedProcessToEnd) {
    const pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    // RunRestarter blocks this thread until the child is gone, so a second thread has to end it.
    std::thread ender([&] {
        // Ends the "crashed" process once the restarter says it waits.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ReadAll(setup_.logFile).find("Waiting on crashed process.") == std::string::npos &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(child, SIGKILL);
        // The killed child keeps its id as a zombie until its parent, this process, reaps it.
        waitpid(child, nullptr, 0);
    });
    ASSERT_EQ(RunRestarter({"-crashedpid", std::to_string(child), "-x"}, setup_), 0);
    ender.join();
    // rfind from position 0 tests for a prefix, as the pid that follows differs from run to run.
    EXPECT_EQ(ReadAll(setup_.logFile).rfind(
                  "Waiting on crashed process.\nDone waiting on crashed process.\nCalling ShellExecute.\nStarted client pid ", 0),
              0u);
    EXPECT_EQ(Started(), "[-x]");
}

TEST_F(Restarter, CommandLines) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        bool log;
    };
    const Case cases[] = {
        {{}, -1, false},
        {{"-quiet_start"}, -1, false},
        {{"-crashedpid"}, 0, true},
        {{"-crashedpid", "999999999x"}, 0, true},  // no such process
    };
    for (const Case& c : cases) {
        // A log left from the case before would answer the check below, and a left stamp would
        // make the next start look like a repeated crash.
        unlink(setup_.logFile.c_str());
        unlink(setup_.stampFile.c_str());
        EXPECT_EQ(RunRestarter(c.args, setup_), c.exit);
        EXPECT_EQ(access(setup_.logFile.c_str(), F_OK) == 0, c.log);
    }
    EXPECT_EQ(ParseRestarterArguments({"-crashedpid"}).pid, std::nullopt);
    EXPECT_TRUE(ParseRestarterArguments({"-crashedpid", "42"}).params.empty());
}

// The sign-in kept for a restart stays for the client that is started, and goes with the
// saved command line when none is: the next start by hand is then no crash restart.
TEST_F(Restarter, ASecondCrashSoonAfterARestartIsNotRestarted) {
    auto keepSignIn = [this] {
        std::ofstream(setup_.restartDataFile) << R"({"user":"erin","token":"t","series":"s"})";
        std::ofstream(setup_.argsFile, std::ios::binary) << std::string("-x\0", 3);
        chmod(setup_.argsFile.c_str(), 0600);
    };
    keepSignIn();
    ASSERT_EQ(RunRestarter({"-crashedpid", std::to_string(EndedPid()), "-first"}, setup_), 0);
    EXPECT_EQ(Started(), "[-first]");
    EXPECT_EQ(access(setup_.restartDataFile.c_str(), F_OK), 0);  // the started client takes it
    // The first run's record would otherwise pass for a second start.
    unlink((dir_ + "/started").c_str());
    keepSignIn();
    // A refused restart also returns 0; only the log and the files tell it from a real one.
    ASSERT_EQ(RunRestarter({"-crashedpid", std::to_string(EndedPid()), "-second"}, setup_), 0);
    EXPECT_NE(ReadAll(setup_.logFile).find("Not restarting"), std::string::npos);
    EXPECT_NE(access((dir_ + "/started").c_str(), F_OK), 0);
    EXPECT_NE(access(setup_.restartDataFile.c_str(), F_OK), 0);
    EXPECT_NE(access(setup_.argsFile.c_str(), F_OK), 0);
    // Outside the window it restarts again.
    setup_.loopWindow = std::chrono::milliseconds(0);
    ASSERT_EQ(RunRestarter({"-crashedpid", std::to_string(EndedPid()), "-third"}, setup_), 0);
    EXPECT_EQ(Started(), "[-third]");
}

}  // namespace
