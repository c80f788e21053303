#include "Platform/Thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ThreadName, KernelKeepsFifteenBytesCutOnACharacter) {
    struct Case {
        std::string name;
        std::string kernel;
    } cases[] = {
        {"pollCpu", "pollCpu"},
        {"sequential_queue_normal_priority", "sequential_queu"},
        {"Аочередь", "Аочеред"},  // 16 bytes of 2-byte letters: 14 kept, never half a letter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread([&] {
            ASSERT_TRUE(zplat::SetThreadName(c.name));
            char kernel[16] = {};
            ASSERT_EQ(pthread_getname_np(pthread_self(), kernel, sizeof kernel), 0);
            EXPECT_EQ(std::string(kernel), c.kernel);
            EXPECT_EQ(zplat::ThreadName(zplat::CurrentThreadId()), c.name);
        }).join();
    }
}

// A process starts and ends threads all its life: a name goes with its thread (the kernel gives
// an ended thread's id to a new one), while the threads that still run keep theirs.
TEST(ThreadName, AnEndedThreadsNameGoesWithItAndALiveOneKeepsIt) {
    // Controls: a thread that named itself and one named by its id, both running throughout.
    std::promise<void> finish;
    std::shared_future<void> finished = finish.get_future().share();
    std::promise<uint32_t> selfId, otherId;
    std::thread keeper([&] {
        zplat::SetThreadName("keeper");
        selfId.set_value(zplat::CurrentThreadId());
        finished.wait();
    });
    std::thread watched([&] {
        otherId.set_value(zplat::CurrentThreadId());
        finished.wait();
    });
    const uint32_t keeperId = selfId.get_future().get(), watchedId = otherId.get_future().get();
    ASSERT_TRUE(zplat::SetThreadName("watched", watchedId));

    constexpr int kThreads = 1200;
    std::vector<uint32_t> namedItself, namedById;
    for (int i = 0; i < kThreads; ++i) {
        const bool self = i % 2 == 0;
        const std::string name = (self ? "own " : "given ") + std::to_string(i);
        std::promise<uint32_t> id;
        std::promise<void> named;
        std::thread t([&] {
            if (self) zplat::SetThreadName(name);
            id.set_value(zplat::CurrentThreadId());
            named.get_future().wait();
        });
        const uint32_t tid = id.get_future().get();
        if (!self) EXPECT_TRUE(zplat::SetThreadName(name, tid));
        EXPECT_EQ(zplat::ThreadName(tid), name);
        named.set_value();
        t.join();
        (self ? namedItself : namedById).push_back(tid);
    }
    // A thread that named itself takes its name with it at once.
    int left = 0;
    for (uint32_t tid : namedItself)
        if (tid != keeperId && tid != watchedId && !zplat::ThreadName(tid).empty()) ++left;
    EXPECT_EQ(left, 0);
    // Names given by id are dropped as the table grows: far fewer than were given stay.
    left = 0;
    for (uint32_t tid : namedById)
        if (tid != keeperId && tid != watchedId && !zplat::ThreadName(tid).empty()) ++left;
    EXPECT_LT(left, kThreads / 4);
    EXPECT_EQ(zplat::ThreadName(keeperId), "keeper");
    EXPECT_EQ(zplat::ThreadName(watchedId), "watched");
    finish.set_value();
    keeper.join();
    watched.join();
}

}  // namespace
