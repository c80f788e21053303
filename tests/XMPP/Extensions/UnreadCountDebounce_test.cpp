// Debounced unread-count requests in virtual time: the steady clock is replaced and the
// scheduler re-reads it every millisecond.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/UnreadCountDebounce.h"
#include "Platform/Clock.h"
#include "Tools/dispatch/dispatch_test_util.h"
#include "Tools/dispatch/scheduler.h"

namespace {

using namespace std::chrono_literals;
using XMPP::UnreadCount;

// Notes each request in the order it was sent. Sending and reading can happen on different
// threads, so both go through the lock, and Sent() returns a copy.
struct RecordingSender : XMPP::UnreadCountRequestSender {
    void SendUnreadCountRequest(UnreadCount::UnreadType kind, const std::string& jid) override {
        std::lock_guard<std::mutex> g(lock);
        sent.emplace_back(kind, jid);
    }
    std::vector<std::pair<UnreadCount::UnreadType, std::string>> Sent() {
        std::lock_guard<std::mutex> g(lock);
        return sent;
    }
    std::mutex lock;
    std::vector<std::pair<UnreadCount::UnreadType, std::string>> sent;
};

class UnreadCountDebounceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Virtual time stands still at this base and moves only by Advance, so a test decides when
        // a request falls due.
        base_ = std::chrono::steady_clock::now();
        zplat::SetSteadyClockForTesting([this] { return base_ + std::chrono::milliseconds(offsetMs_.load()); });
        // Without this short limit the scheduler could sleep on in real time and not notice that
        // the virtual clock has moved.
        zmt::dispatch::internal::scheduler_set_max_wait(1ms);
        XMPP::UnreadCountRequestSender::Set(sender);
    }
    void TearDown() override {
        // Tasks still waiting find nothing to send.
        XMPP::ClearDebouncedUnreadCountRequests();
        // Moves past the due time of waiting tasks while the virtual clock and the sender are
        // still in place; they are taken away after that.
        Advance(1000ms);
        Settle();
        XMPP::UnreadCountRequestSender::Set(nullptr);
        zplat::SetSteadyClockForTesting(nullptr);
        zmt::dispatch::internal::scheduler_set_max_wait(std::chrono::milliseconds(0xFFFFFFFEll));
    }
    void Advance(std::chrono::milliseconds by) { offsetMs_ += by.count(); }
    // Real time for the scheduler and the queue to act on the virtual clock.
    static void Settle() { std::this_thread::sleep_for(50ms); }
    size_t SentCount() { return sender->Sent().size(); }

    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();

private:
    std::chrono::steady_clock::time_point base_;
    // Atomic, because the scheduler reads the clock off the test's thread while Advance changes
    // it.
    std::atomic<int64_t> offsetMs_{0};
};

TEST_F(UnreadCountDebounceTest, ARunOfCallsForOneChatSendsOnceFiveHundredMillisecondsAfterTheLast) {
    // Ann's calls come at 0, 100 and 200 ms, each restarting the wait, and the room's single call
    // at 200 ms. Both are due at 700 ms: nothing may have gone out at 698, and two requests must
    // have at 700.
    for (int i = 0; i < 3; ++i) {
        if (i) Advance(100ms);
        XMPP::SendUnreadCountRequestDebounced(UnreadCount::PEER, "ann@example.org");
        Settle();
    }
    XMPP::SendUnreadCountRequestDebounced(UnreadCount::PEER, "room_chat@conference.example.org");
    Advance(498ms);  // the scheduler fires within a millisecond of the due time
    Settle();
    EXPECT_EQ(SentCount(), 0u);
    Advance(2ms);
    ASSERT_TRUE(dispatch_test::WaitUntil([&] { return SentCount() == 2; }));
    // A further second shows that the two earlier calls for ann send nothing late.
    Advance(1000ms);
    Settle();
    const std::vector<std::pair<UnreadCount::UnreadType, std::string>> expected = {
        {UnreadCount::PEER, "ann@example.org"}, {UnreadCount::PEER, "room_chat@conference.example.org"}};
    auto sent = sender->Sent();
    // Both requests fall due at the same time, so the test does not rely on their order.
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, expected);
}

TEST_F(UnreadCountDebounceTest, ALostConnectionOrAMissingProcessorSendsNothing) {
    XMPP::SendUnreadCountRequestDebounced(UnreadCount::PEER, "ann@example.org");
    // At 300 ms the request is still waiting, so the clearing has something to drop.
    Advance(300ms);
    Settle();
    XMPP::ClearDebouncedUnreadCountRequests();
    Advance(1000ms);
    Settle();
    EXPECT_EQ(SentCount(), 0u);

    // After the drop the next call is the newest again.
    XMPP::SendUnreadCountRequestDebounced(UnreadCount::PEER, "ann@example.org");
    Advance(500ms);
    ASSERT_TRUE(dispatch_test::WaitUntil([&] { return SentCount() == 1; }));

    // Without a sender the request for bob goes nowhere, and the count stays at 1 from ann's.
    XMPP::UnreadCountRequestSender::Set(nullptr);
    XMPP::SendUnreadCountRequestDebounced(UnreadCount::PEER, "bob@example.org");
    Advance(1000ms);
    Settle();
    EXPECT_EQ(SentCount(), 1u);
}

}  // namespace
