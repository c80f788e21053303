#include "Tools/Windows/zumiProcessUtils.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "Platform/Paths.h"
#include "Platform/Processes.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

TEST(ZumiEventTest, ManualResetSemantics) {
    ZumiEvent event;
    EXPECT_EQ(-1, event.Wait(0));
    EXPECT_NE(0, event.Release());
    EXPECT_EQ(0, event.Wait(0));
    EXPECT_EQ(0, event.Wait(kZumiInfinite));  // stays set
    event.Lock();
    EXPECT_EQ(-1, event.Wait(1));

    std::thread waiter([&] { EXPECT_EQ(0, event.Wait(kZumiInfinite)); });
    EXPECT_NE(0, event.ReleaseAfter(5));
    waiter.join();
}

TEST(StopWorkerThreadTest, JoinsAWorkerThatEnds) {
    std::atomic<bool> stop{false};
    ZumiThreadRecord* record = ZumiStartThreadRecord([&] {
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    stop = true;
    StopWorkerThread(&record, std::chrono::milliseconds(50));
    EXPECT_EQ(nullptr, record);
    StopWorkerThread(&record);  // null record: nothing
    StopWorkerThread(nullptr);
}

TEST(StopWorkerThreadTest, DetachesAWorkerThatWillNotStop) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    ZumiThreadRecord* record = ZumiStartThreadRecord([release, done] {
        while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        *done = true;
    });
    StopWorkerThread(&record, std::chrono::milliseconds(1));
    EXPECT_EQ(nullptr, record);
    EXPECT_FALSE(*done);  // it was left running, not killed
    *release = true;
    for (int i = 0; i < 5000 && !*done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(*done);
}

TEST(KillProcessTest, EndsOnlyProcessesOfThatExactPath) {
    char pattern[] = "/tmp/zumi-kill-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    const std::string folder = pattern;
    fs::create_directory(folder + "/a");
    fs::create_directory(folder + "/b");
    const std::string a = folder + "/a/zumi", b = folder + "/b/zumi";
    fs::copy_file("/bin/sleep", a);
    fs::copy_file("/bin/sleep", b);
    auto start = [](const std::string& exe) {
        char arg0[] = "zumi";
        char arg1[] = "60";
        char* argv[] = {arg0, arg1, nullptr};
        pid_t pid = 0;
        EXPECT_EQ(0, ::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ));
        for (int i = 0; i < 500; ++i) {
            std::string target;
            int error;
            if (zplat::ReadLinkTarget("/proc/" + std::to_string(pid) + "/exe", &target, &error) && target == exe) break;
            ::usleep(1000);
        }
        return pid;
    };
    const pid_t pa = start(a), pb = start(b);

    EXPECT_TRUE(zmt::kill_process(a));
    int status = 0;
    EXPECT_EQ(pa, ::waitpid(pa, &status, 0));
    EXPECT_FALSE(zplat::WaitForProcessExit(pb, std::chrono::milliseconds(10)));
    EXPECT_FALSE(zmt::kill_process(a));  // none left

    EXPECT_THROW(zmt::kill_process("zumi"), std::invalid_argument);

    ::kill(pb, SIGKILL);
    ::waitpid(pb, nullptr, 0);
    fs::remove_all(folder);
}

}  // namespace
