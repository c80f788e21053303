#include "Tools/Windows/ZumiSystem.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "Platform/Idle.h"
#include "Platform/Thread.h"

namespace {

std::string KernelThreadName(uint32_t id) {
    std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Waits, bounded, until the kernel has dropped the task entry of an ended thread.
bool TaskEntryGone(uint32_t id) {
    const std::string entry = "/proc/self/task/" + std::to_string(id);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (access(entry.c_str(), F_OK) == 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(SetThreadName, NamesThisOrAnotherThread) {
    std::promise<uint32_t> idPromise;
    std::promise<void> done;
    std::thread other([&] {
        idPromise.set_value(zplat::CurrentThreadId());
        done.get_future().wait();
    });
    const uint32_t id = idPromise.get_future().get();
    EXPECT_TRUE(SetThreadName("global_queue_priority_1", id));
    EXPECT_EQ(KernelThreadName(id), "global_queue_pr");
    EXPECT_EQ(zplat::ThreadName(id), "global_queue_priority_1");
    done.set_value();
    other.join();
    // join returns when the thread has left its code, a moment before the kernel drops its task
    // entry; until then its comm file still takes a name.
    EXPECT_TRUE(TaskEntryGone(id));
    EXPECT_FALSE(SetThreadName("gone", id));

    std::thread self([] {
        EXPECT_TRUE(SetThreadName("varsService", kCurrentThread));
        EXPECT_EQ(KernelThreadName(zplat::CurrentThreadId()), "varsService");
    });
    self.join();
}

TEST(SystemStartUp, ComAndSockets) {
    EXPECT_TRUE(ComInit());
    ComUninit(true);
    NetworkChangeWatch();
    NetworkChangeWatch();
    struct sigaction current {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
}

TEST(SystemStartUp, UnlockAndReturnTrueLeavesTheLock) {
    std::recursive_mutex lock;
    lock.lock();
    EXPECT_TRUE(UnlockAndReturnTrue(lock));
    std::thread([&] {
        EXPECT_TRUE(lock.try_lock());
        lock.unlock();
    }).join();
}

TEST(IdleTime, UnknownWithoutDisplayOrSessionBus) {
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0') GTEST_SKIP() << "a display is present";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr ||
        (runtime != nullptr && std::ifstream(std::string(runtime) + "/bus").good()))
        GTEST_SKIP() << "a session bus is present";
    EXPECT_EQ(GetIdleMilliseconds(), zplat::kIdleUnknown);
}

}  // namespace
