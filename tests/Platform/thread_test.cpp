#include "Platform/Thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <thread>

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

}  // namespace
