// The audio service's own task queue on the WebRTC worker thread: tasks run one at a time in the
// order they were queued; once the queue is stopped nothing queued before runs, also when the
// worker reaches the queue's drains only after the queue itself is gone (the service destroyed
// at sign-out while the worker was busy).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "MediaService/Audio/zumiAudioService.h"
#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "Platform/WebRTC/Thread.h"

namespace {

using namespace std::chrono_literals;

// The worker thread of the program, made here when no engine made it.
class AudioTaskQueue : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_webrtcWorkerThread) {
            g_webrtcWorkerThread = zrtc::Thread::Create();
            ASSERT_TRUE(g_webrtcWorkerThread->Start());
            made = true;
        }
    }
    void TearDown() override {
        if (made) g_webrtcWorkerThread.reset();
    }
    // Waits (bounded) until the worker has run everything posted to it so far.
    static bool WorkerIdle() {
        auto done = std::make_shared<std::promise<void>>();
        auto ready = done->get_future();
        g_webrtcWorkerThread->PostTask([done] { done->set_value(); });
        return ready.wait_for(20s) == std::future_status::ready;
    }
    // Holds the worker until the returned promise is kept (or 20 s pass).
    static std::shared_ptr<std::promise<void>> HoldWorker() {
        auto release = std::make_shared<std::promise<void>>();
        auto held = std::make_shared<std::promise<void>>();
        auto heldNow = held->get_future();
        g_webrtcWorkerThread->PostTask([future = release->get_future().share(), held] {
            held->set_value();
            future.wait_for(20s);
        });
        heldNow.wait_for(20s);
        return release;
    }
    bool made = false;
};

TEST_F(AudioTaskQueue, TasksQueuedBeforeTheStopNeverRunEvenWhenTheQueueIsGoneFirst) {
    std::mutex lock;
    std::vector<int> ran;
    auto record = [&](int n) {
        return [&, n] {
            std::lock_guard g(lock);
            ran.push_back(n);
        };
    };

    // Control: a live queue runs its tasks, in order, from whichever thread queued them.
    {
        AudioServiceMessageHandler queue;
        const auto release = HoldWorker();
        queue.QueueTask(record(1));
        std::thread([&] { queue.QueueTask(record(2)); }).join();
        queue.QueueTask(record(3));
        release->set_value();
        ASSERT_TRUE(WorkerIdle());
        std::lock_guard g(lock);
        EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
        ran.clear();
    }

    // The worker is busy while the queue is stopped and destroyed: the drains it was given come
    // after, and find nothing to run (before, they ran on the freed queue).
    {
        auto queue = std::make_unique<AudioServiceMessageHandler>();
        const auto release = HoldWorker();
        for (int n = 10; n < 20; ++n) queue->QueueTask(record(n));
        queue->Stop();
        queue.reset();
        // What is allocated now may take the queue's memory, as the service's next parts would.
        std::vector<std::unique_ptr<std::vector<int>>> reuse;
        for (int i = 0; i < 64; ++i) reuse.push_back(std::make_unique<std::vector<int>>(8, 0x5A5A5A5A));
        release->set_value();
        ASSERT_TRUE(WorkerIdle());
        std::lock_guard g(lock);
        EXPECT_TRUE(ran.empty());
    }
}

}  // namespace
