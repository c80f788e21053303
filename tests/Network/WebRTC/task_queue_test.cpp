// The layer's own queue and the dispatch-backed one pass the same cases.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "Network/WebRTC/ZumiTaskQueue.h"
#include "Platform/Thread.h"
#include "Platform/WebRTC/TaskQueue.h"

namespace {

// Runs one set of typed cases against two task queue factories, then checks two pieces on their
// own: the adapter over a std::function queue and the choice of thread pool by priority. An empty
// tag type selects the factory, the fixture builds it and each case makes its queue from it. The
// cases pin down what callers lean on: tasks in order and one at a time, delayed tasks by due
// time, and a delete that waits for the running task and drops the rest. Promises, not sleeps,
// establish that a task has started before a case goes on.
template <class T>
std::unique_ptr<zrtc::TaskQueueFactory> MakeQueueFactory();
// The tags carry no data; they only pick a specialization of MakeQueueFactory. The general
// template has no body, so a new tag without its own specialization fails at link time.
struct LayerQueues {};
struct DispatchQueues {};
template <>
std::unique_ptr<zrtc::TaskQueueFactory> MakeQueueFactory<LayerQueues>() {
    return zrtc::CreateDefaultTaskQueueFactory();
}
template <>
std::unique_ptr<zrtc::TaskQueueFactory> MakeQueueFactory<DispatchQueues>() {
    return std::make_unique<ZumiTaskQueueFactory>();
}

template <class T>
class TaskQueueSuite : public ::testing::Test {
protected:
    // As a member of the fixture, the factory outlives the queues, which are locals of the test
    // bodies.
    std::unique_ptr<zrtc::TaskQueueFactory> factory = MakeQueueFactory<T>();
    // The deleter makes resetting the pointer the way to end a queue, and the delete cases below
    // rely on that.
    std::unique_ptr<zrtc::TaskQueueBase, zrtc::TaskQueueDeleter> Make(const char* name = "test queue") {
        return factory->CreateTaskQueue(name, zrtc::TaskQueueFactory::Priority::NORMAL);
    }
};

using QueueKinds = ::testing::Types<LayerQueues, DispatchQueues>;
TYPED_TEST_SUITE(TaskQueueSuite, QueueKinds);

TYPED_TEST(TaskQueueSuite, TasksRunInOrderOneAtATimeWithTheQueueCurrent) {
    auto queue = this->Make();
    // A plain vector is enough: the tasks do not overlap, and the test reads it only after the
    // promise set by the last task.
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false}, wrongCurrent{false};
    std::promise<void> done;
    for (int i = 0; i < 200; ++i)
        queue->PostTask([&, i, q = queue.get()] {
            // A count other than 0 before the add means another task is still between its add and
            // its subtract.
            if (inside.fetch_add(1) != 0) overlap = true;
            if (zrtc::TaskQueueBase::Current() != q) wrongCurrent = true;
            order.push_back(i);
            inside.fetch_sub(1);
            if (i == 199) done.set_value();
        });
    done.get_future().wait();
    EXPECT_FALSE(overlap);
    EXPECT_FALSE(wrongCurrent);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(zrtc::TaskQueueBase::Current(), nullptr);
}

TYPED_TEST(TaskQueueSuite, DelayedTasksRunByDueTime) {
    auto queue = this->Make();
    std::vector<int> order;
    std::promise<void> done;
    // Posted in the reverse of their due times, so the expected 0, 1, 2 cannot come from posting
    // order. The task due last releases the test.
    queue->PostDelayedTask([&] { order.push_back(2); done.set_value(); }, std::chrono::milliseconds(40));
    queue->PostDelayedTask([&] { order.push_back(1); }, std::chrono::milliseconds(5));
    queue->PostTask([&] { order.push_back(0); });
    done.get_future().wait();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TYPED_TEST(TaskQueueSuite, DeleteWaitsForTheRunningTask) {
    auto queue = this->Make();
    std::promise<void> entered, release;
    std::atomic<bool> finished{false};
    queue->PostTask([&] {
        entered.set_value();
        release.get_future().wait();
        finished = true;
    });
    // Without this wait the delete could begin before the task has started, and a task that has
    // not started is dropped, not waited for.
    entered.get_future().wait();
    std::atomic<bool> deleted{false}, finishedAtDelete{false};
    // The delete blocks until the task ends, and this thread has to let the task go, so the delete
    // needs a thread of its own.
    std::thread deleter([&] {
        queue.reset();
        // Read straight after the reset returns, this shows whether the task had ended by then.
        finishedAtDelete = finished.load();
        deleted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(deleted);  // still waiting for the blocked task
    release.set_value();
    deleter.join();
    EXPECT_TRUE(finishedAtDelete);
}

TYPED_TEST(TaskQueueSuite, NoTaskRunsAfterDelete) {
    // Shared with the tasks by value, so that a task running too late would still count in live
    // memory and show up in the check.
    auto ran = std::make_shared<std::atomic<int>>(0);
    auto queue = this->Make();
    std::promise<void> entered, release;
    queue->PostTask([&] {
        entered.set_value();
        release.get_future().wait();
    });
    entered.get_future().wait();
    // Stuck behind the blocked task, so it is still waiting when the delete begins.
    queue->PostTask([ran] { ++*ran; });
    queue->PostDelayedTask([ran] { ++*ran; }, std::chrono::milliseconds(10));
    // Released once the delete has surely begun (it waits for this task).
    std::thread releaser([&] {
        // The 100 ms hold outlasts the 10 ms delay, so the delayed task comes due while the delete
        // is still waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release.set_value();
    });
    queue.reset();
    releaser.join();
    // Past the delayed task's due time: it must not run on the deleted queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(ran->load(), 0);  // neither the waiting nor the delayed task
}

// Runs posted tasks at once and only notes the delay of delayed ones. The notes go to the caller's
// variables, because they are read after the object has deleted itself.
struct RecordingStdFuncQueue : zrtc::StdFuncTaskQueueInterface {
    std::vector<int32_t>* delays;
    bool* deleted;
    RecordingStdFuncQueue(std::vector<int32_t>* d, bool* del) : delays(d), deleted(del) {}
    void PostTask(std::function<void()> task) override { task(); }
    void PostDelayedTask(std::function<void()>, int32_t ms) override { delays->push_back(ms); }
    void Delete() override {
        *deleted = true;
        // The flag is set before this line, since the pointer to it is a member and is gone
        // afterwards.
        delete this;
    }
};

TEST(StdFuncTaskQueueInterop, DelaysRoundToTheNearestMillisecond) {
    std::vector<int32_t> delays;
    bool deleted = false;
    auto* interop = new zrtc::StdFuncTaskQueueInterop(std::make_unique<RecordingStdFuncQueue>(&delays, &deleted));
    struct {
        int64_t us;
        int32_t ms;
    } cases[] = {{0, 0}, {499, 0}, {500, 1}, {1499, 1}, {1500, 2}, {2500, 3}, {-7, 0}};
    // Delays go in as microseconds and halves round up: 499 gives 0, 500 gives 1, and 2500 gives
    // 3, not the even 2.
    for (auto& c : cases) interop->PostDelayedTask([] {}, zrtc::TimeDelta(c.us));
    // The high-precision call takes the same path and rounding, 1500 to 2, and adds the one extra
    // entry counted below.
    interop->PostDelayedHighPrecisionTask([] {}, zrtc::TimeDelta(1500));
    ASSERT_EQ(delays.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(delays[i], cases[i].ms) << cases[i].us;
    EXPECT_EQ(delays.back(), 2);
    bool current = false;
    // The recording queue runs the task inside this call, so the flag is settled when it returns.
    // The current queue has to be the adapter, not the queue it wraps.
    interop->PostTask([&] { current = zrtc::TaskQueueBase::Current() == interop; });
    EXPECT_TRUE(current);
    interop->Delete();
    EXPECT_TRUE(deleted);
}

TEST(ZumiTaskQueueFactory, PriorityPicksThePool) {
    ZumiTaskQueueFactory factory;
    struct {
        zrtc::TaskQueueFactory::Priority priority;
        const char* pool;
    } cases[] = {{zrtc::TaskQueueFactory::Priority::LOW, "sequential_queue_low_priority"},
                 {zrtc::TaskQueueFactory::Priority::NORMAL, "sequential_queue_normal_priority"},
                 {zrtc::TaskQueueFactory::Priority::HIGH, "sequential_queue_high_priority"}};
    for (auto& c : cases) {
        auto queue = factory.CreateTaskQueue("", c.priority);
        std::promise<std::string> name;
        // The task reads the name of the thread it runs on, which is how the chosen pool can be
        // seen from outside.
        queue->PostTask([&] { name.set_value(zplat::ThreadName(zplat::CurrentThreadId())); });
        EXPECT_EQ(name.get_future().get(), c.pool);
    }
}

}  // namespace
