// The launcher hand-off queue, with a launcher played by the test: it asks for the link and reads
// the answer on its own queue.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/interprocess/ipc/message_queue.hpp>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "ApplicationLayer/TCPAPI/ZumiLauncherInterProcess.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"

namespace {

namespace bip = boost::interprocess;
using zumi_test::WaitUntil;

std::string Prefix() {
    static int n = 0;
    return "zumiTestLauncherQueue" + std::to_string(getpid()) + "_" + std::to_string(++n) + "_";
}

bool QueueExists(const std::string& name) {
    struct stat info {};
    return ::stat(("/dev/shm/" + name).c_str(), &info) == 0;
}

std::string Ask(ZumiLauncherInterProcess& launcher) {
    char message[8];
    const uint32_t type = ZumiLauncherInterProcess::kAskUri, pid = static_cast<uint32_t>(getpid());
    std::memcpy(message, &type, 4);
    std::memcpy(message + 4, &pid, 4);
    bip::message_queue receive(bip::open_only, launcher.ReceiveQueueName().c_str());
    receive.send(message, sizeof message, 0);
    bip::message_queue answers(bip::open_only, launcher.AnswerQueueName().c_str());
    char buffer[2048];
    size_t size = 0;
    unsigned priority = 0;
    const auto until = boost::posix_time::microsec_clock::universal_time() + boost::posix_time::seconds(20);
    if (!answers.timed_receive(buffer, sizeof buffer, size, priority, until)) return "(none)";
    return std::string(buffer, size);
}

class LauncherQueue : public ::testing::Test {
protected:
    void SetUp() override {
        launcher = std::make_unique<ZumiLauncherInterProcess>(Prefix());
        answers = launcher->AnswerQueueName();
        bip::message_queue::remove(answers.c_str());
    }
    void TearDown() override {
        launcher.reset();
        bip::message_queue::remove(answers.c_str());
    }
    void MakeAnswerQueue() {
        bip::message_queue(bip::create_only, launcher->AnswerQueueName().c_str(), 10, 2048, bip::permissions(0600));
    }
    std::unique_ptr<ZumiLauncherInterProcess> launcher;
    std::string answers;
};

TEST_F(LauncherQueue, TheLauncherGetsTheLengthAndTheLink) {
    MakeAnswerQueue();
    launcher->Start("zumi://call?user=first");
    launcher->Start("zumi://call?user=bob");
    ASSERT_TRUE(WaitUntil([&] { return QueueExists(launcher->ReceiveQueueName()); }));
    struct stat info {};
    ASSERT_EQ(::stat(("/dev/shm/" + launcher->ReceiveQueueName()).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string uri = "zumi://call?user=bob";
    const std::string answer = Ask(*launcher);
    ASSERT_EQ(answer.size(), 4 + uri.size());
    uint32_t length = 0;
    std::memcpy(&length, answer.data(), 4);
    EXPECT_EQ(length, uri.size());
    EXPECT_EQ(answer.substr(4), uri);
}

TEST_F(LauncherQueue, ALinkOf512BytesIsAnsweredByItsLengthOnly) {
    MakeAnswerQueue();
    zumi_test::LogCapture log;
    launcher->Start("zumi://" + std::string(505, 'x'));
    ASSERT_TRUE(WaitUntil([&] { return QueueExists(launcher->ReceiveQueueName()); }));
    const std::string answer = Ask(*launcher);
    ASSERT_EQ(answer.size(), 4u);
    uint32_t length = 0;
    std::memcpy(&length, answer.data(), 4);
    EXPECT_EQ(length, 512u);
    EXPECT_TRUE(log.Has("uri is abnormally long"));
}

TEST_F(LauncherQueue, StopWakesTheLoopWithoutAnError) {
    zumi_test::LogCapture log;
    launcher->Stop();  // before any start: nothing happens
    launcher->Start("zumi://x");
    ASSERT_TRUE(WaitUntil([&] { return QueueExists(launcher->ReceiveQueueName()); }));
    launcher->Stop();
    const std::string name = launcher->ReceiveQueueName();
    ASSERT_TRUE(WaitUntil([&] { return !QueueExists(name); }));
    EXPECT_FALSE(log.Has("Error"));
    // And it starts again.
    launcher->Start("zumi://y");
    ASSERT_TRUE(WaitUntil([&] { return QueueExists(name); }));
}

// Sign-out stops the loop and a link handed over at once starts it again, before the stopped
// loop has woken: one loop serves the queue afterwards, and one stop ends it for good.
TEST_F(LauncherQueue, AStartRightAfterAStopLeavesOneLoop) {
    MakeAnswerQueue();
    const std::string name = launcher->ReceiveQueueName();
    launcher->Start("zumi://first");
    ASSERT_TRUE(WaitUntil([&] { return QueueExists(name); }));
    for (int round = 0; round < 5; ++round) {
        const std::string uri = "zumi://round" + std::to_string(round);
        launcher->Stop();
        launcher->Start(uri);
        ASSERT_TRUE(WaitUntil([&] { return QueueExists(name); })) << round;
        const std::string answer = Ask(*launcher);
        ASSERT_GE(answer.size(), 4u) << round;
        EXPECT_EQ(answer.substr(4), uri) << round;
    }
    launcher->Stop();
    ASSERT_TRUE(WaitUntil([&] { return !QueueExists(name); }));
    // Destroying it waits for every loop it ran: a loop left behind never ends.
    auto gone = std::make_shared<std::promise<void>>();
    std::future<void> destroyed = gone->get_future();
    std::thread([owned = std::shared_ptr<ZumiLauncherInterProcess>(std::move(launcher)), gone]() mutable {
        owned.reset();
        gone->set_value();
    }).detach();
    EXPECT_EQ(destroyed.wait_for(zumi_test::kWaitLimit), std::future_status::ready) << "a receive loop never ended";
}

TEST_F(LauncherQueue, AnotherUsersAnswerQueueGetsNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "handing the queue to another user needs root";
    MakeAnswerQueue();
    ASSERT_EQ(::chown(("/dev/shm/" + launcher->AnswerQueueName()).c_str(), 65534, 65534), 0);
    zumi_test::LogCapture log;
    launcher->Start("zumi://secret");
    ASSERT_TRUE(WaitUntil([&] { return QueueExists(launcher->ReceiveQueueName()); }));
    char message[8];
    const uint32_t type = ZumiLauncherInterProcess::kAskUri, pid = 1;
    std::memcpy(message, &type, 4);
    std::memcpy(message + 4, &pid, 4);
    bip::message_queue(bip::open_only, launcher->ReceiveQueueName().c_str()).send(message, sizeof message, 0);
    ASSERT_TRUE(log.WaitFor("the launcher queue belongs to another user"));
    EXPECT_EQ(bip::message_queue(bip::open_only, launcher->AnswerQueueName().c_str()).get_num_msg(), 0u);
}

TEST_F(LauncherQueue, AStaleQueueOfOursIsReplaced) {
    const std::string name = launcher->ReceiveQueueName();
    bip::message_queue(bip::create_only, name.c_str(), 1, 16, bip::permissions(0600));
    zumi_test::LogCapture log;
    launcher->Start("zumi://x");
    MakeAnswerQueue();
    ASSERT_TRUE(WaitUntil([&] {
        try {
            return bip::message_queue(bip::open_only, name.c_str()).get_max_msg_size() == 1024u;
        } catch (const bip::interprocess_exception&) {
            return false;
        }
    }));
    EXPECT_FALSE(log.Has("Error creating launcher interprocess queue."));
}

}  // namespace
