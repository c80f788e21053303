#include "Platform/MessageLoop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Thread.h"

namespace {

TEST(MessageLoop, RunsTasksFromSeveralThreadsInPostingOrder) {
    zplat::MessageLoop loop;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::vector<int>> seen(kThreads);  // touched only on the loop thread
    std::vector<int> order;
    std::atomic<int> running{0};
    bool overlapped = false;

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                ASSERT_FALSE(loop.Post([&, t, i] {
                    if (running.fetch_add(1) != 0) overlapped = true;
                    seen[t].push_back(i);
                    running.fetch_sub(1);
                }));
            }
        });
    }
    for (auto& p : posters) p.join();
    // Posted from one thread after all the others: runs strictly after them.
    for (int i = 0; i < 5; ++i) ASSERT_FALSE(loop.Post([&, i] { order.push_back(i); }));
    // A task posted from the loop thread runs after the current one, never inline.
    ASSERT_FALSE(loop.Post([&] {
        loop.Post([&] {
            order.push_back(100);
            loop.Quit();
        });
        order.push_back(99);
    }));

    loop.Run();

    EXPECT_FALSE(overlapped);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(kPerThread));
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 99, 100}));
}

TEST(MessageLoop, WakesForTasksPostedWhileBlocked) {
    zplat::MessageLoop loop;
    uint32_t loopThread = 0;
    std::thread runner([&] {
        loopThread = zplat::CurrentThreadId();
        loop.Run();
    });
    std::atomic<int> ran{0};
    std::atomic<uint32_t> ranOn{0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(loop.Post([&] {
            ranOn = zplat::CurrentThreadId();
            ++ran;
        }));
        while (ran.load() != i + 1) std::this_thread::yield();
    }
    loop.Quit();
    runner.join();
    EXPECT_EQ(ranOn.load(), loopThread);
}

class MessageLoopFd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::pipe(pipe_), 0); }
    void TearDown() override {
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    int pipe_[2] = {-1, -1};
};

TEST_F(MessageLoopFd, ServesAWatchedDescriptorBetweenTasks) {
    zplat::MessageLoop loop;
    std::string received;
    ASSERT_TRUE(loop.Watch(pipe_[0], POLLIN, [&](short revents) {
        ASSERT_TRUE(revents & POLLIN);
        char buf[16];
        const ssize_t n = ::read(pipe_[0], buf, sizeof buf);
        ASSERT_GT(n, 0);
        received.append(buf, size_t(n));
        if (received == "ab") {
            // Unwatched from its own callback: no further call even with data waiting.
            loop.Unwatch(pipe_[0]);
            ASSERT_EQ(::write(pipe_[1], "c", 1), 1);
            loop.Post([&] { loop.Quit(); });
        }
    }));
    std::thread writer([&] {
        ASSERT_EQ(::write(pipe_[1], "a", 1), 1);
        // The loop writes "b" itself after serving "a", so "b" is an event of its own.
        ASSERT_FALSE(loop.Post([&] { ASSERT_EQ(::write(pipe_[1], "b", 1), 1); }));
    });
    loop.Run();
    writer.join();
    EXPECT_EQ(received, "ab");
    EXPECT_FALSE(loop.Watch(-1, POLLIN, [](short) {}));
}

TEST_F(MessageLoopFd, WatchFromAnotherThreadWakesABlockedLoop) {
    zplat::MessageLoop loop;
    std::thread runner([&] { loop.Run(); });
    std::atomic<bool> served{false};
    ASSERT_TRUE(loop.Watch(pipe_[0], POLLIN, [&](short) {
        char c;
        ASSERT_EQ(::read(pipe_[0], &c, 1), 1);
        served = true;
        loop.Quit();
    }));
    ASSERT_EQ(::write(pipe_[1], "x", 1), 1);
    runner.join();
    EXPECT_TRUE(served);
}

TEST(MessageLoop, QuitDropsWaitingTasksAndRefusesLaterPosts) {
    zplat::MessageLoop loop;
    auto capture = std::make_shared<int>(0);
    std::vector<int> ran;
    ASSERT_FALSE(loop.Post([&] {
        ran.push_back(1);
        loop.Quit();
    }));
    ASSERT_FALSE(loop.Post([&, capture] { ran.push_back(2); }));
    EXPECT_EQ(capture.use_count(), 2);

    loop.Run();

    EXPECT_EQ(ran, std::vector<int>{1});
    EXPECT_EQ(capture.use_count(), 1) << "a dropped task is destroyed at quit";
    const std::error_code late = loop.Post([&] { ran.push_back(3); });
    EXPECT_EQ(late.value(), ESHUTDOWN);
    loop.Run();  // returns at once after a quit
    EXPECT_EQ(ran, std::vector<int>{1});
}

TEST(MessageLoop, QuitFromAnotherThreadLetsTheCurrentTaskFinish) {
    zplat::MessageLoop loop;
    std::atomic<bool> started{false}, release{false}, finished{false}, second{false};
    ASSERT_FALSE(loop.Post([&] {
        started = true;
        while (!release) std::this_thread::yield();
        finished = true;
    }));
    ASSERT_FALSE(loop.Post([&] { second = true; }));
    std::thread runner([&] { loop.Run(); });
    while (!started) std::this_thread::yield();
    loop.Quit();
    release = true;
    runner.join();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(second);
}

}  // namespace
