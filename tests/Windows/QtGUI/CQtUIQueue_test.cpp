#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "QtGUITestSupport.h"
#include "Windows/QtGUI/CQtUIQueue.h"

namespace {
// Records whether it ran and whether it was deleted.
struct ProbeTask : zmt::dispatch::func {
    ProbeTask(bool* ran, bool* deleted) : ran(ran), deleted(deleted) {}
    ~ProbeTask() override { *deleted = true; }
    void run() override { *ran = true; }
    bool* ran;
    bool* deleted;
};
}  // namespace

TEST(QtUIQueue, TasksWithoutARunningUIAreDeletedUnrun) {
    bool ran = false, deleted = false;
    GetQtUIQueue()->submit(new ProbeTask(&ran, &deleted));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(deleted);
}

using QtUIQueueRunning = QtGUIFixture;

TEST_F(QtUIQueueRunning, TasksRunOnTheQtThreadInSubmissionOrder) {
    std::vector<int> seen;
    bool allOnQt = true;
    auto queue = GetQtUIQueue();
    for (int i = 0; i < 100; ++i)
        queue->submit([&, i] {
            allOnQt = allOnQt && IsInQtThread();
            seen.push_back(i);
        });
    std::vector<int> copy;
    OnQt([&] { copy = seen; });
    ASSERT_EQ(copy.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(copy[i], i);
    EXPECT_TRUE(allOnQt);
}

TEST_F(QtUIQueueRunning, ATaskSubmittedOnTheQtThreadRunsAfterTheCurrentHandler) {
    bool ran = false, ranInside = true;
    OnQt([&] {
        GetQtUIQueue()->submit([&] { ran = true; });
        ranInside = ran;
    });
    EXPECT_FALSE(ranInside);
    OnQt([] {});
    EXPECT_TRUE(ran);
}

TEST_F(QtUIQueueRunning, ANonFatalTaskThatThrowsIsReportedAndTheQueueGoesOn) {
    auto queue = GetQtUIQueue();
    // An anonymous mouth makes tasks that catch and report their exceptions.
    zmt::dispatch::mouth m(*queue);
    m.submit([] { throw std::runtime_error("task failure"); });
    bool after = false;
    m.submit([&] { after = true; });
    OnQt([] {});
    EXPECT_TRUE(after);
}

TEST_F(QtUIQueueRunning, TasksAfterTheServiceStoppedAreDeletedUnrun) {
    QtGUI::Instance()->StopService();
    bool ran = false, deleted = false;
    GetQtUIQueue()->submit(new ProbeTask(&ran, &deleted));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(deleted);
}

TEST(QtUIQueueDeath, AFatalTaskEndsTheProcessInsteadOfUnwindingThroughQt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            // As in the running client: assertions report, they do not wait on a box nobody answers.
            ZumiSetAssertMode(1);
            StartQtGUIServiceForTest();
            // Submitted straight to the queue, a closure is fatal: its exception ends the process.
            GetQtUIQueue()->submit([] { throw std::runtime_error("fatal task failure"); });
            QtGUIThread::SendEvent([] {});
            std::this_thread::sleep_for(std::chrono::seconds(5));
        },
        "Application terminated");
}
