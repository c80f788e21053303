// The layer's thread: blocking calls, order, delayed tasks, stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/WebRTC/Logging.h"
#include "Platform/WebRTC/RefCount.h"
#include "Platform/WebRTC/Thread.h"

namespace zrtc {
namespace {

TEST(WebRtcThread, BlockingCallRunsThereAndInlineOnItself) {
    auto thread = Thread::Create();
    ASSERT_TRUE(thread->SetName("test thread", nullptr));
    ASSERT_TRUE(thread->Start());
    EXPECT_FALSE(thread->SetName("late", nullptr));
    Thread* seen = nullptr;
    const int v = thread->BlockingCall([&] {
        seen = Thread::Current();
        // Nested: inline, or this would wait for itself.
        return thread->BlockingCall([&] { return TaskQueueBase::Current() == thread.get() ? 7 : 0; });
    });
    EXPECT_EQ(v, 7);
    EXPECT_EQ(seen, thread.get());
    EXPECT_EQ(Thread::Current(), nullptr);
    thread->Stop();
    // A stopped thread cannot run it; the caller does rather than wait forever.
    EXPECT_EQ(thread->BlockingCall([] { return 3; }), 3);
}

TEST(WebRtcThread, StopDropsWaitingTasksUnrun) {
    auto thread = Thread::Create();
    thread->Start();
    std::promise<void> entered, release;
    std::atomic<int> ran{0};
    thread->PostTask([&] {
        entered.set_value();
        release.get_future().wait();
    });
    entered.get_future().wait();
    auto owned = std::make_shared<int>(1);
    thread->PostTask([&ran, owned] { ++ran; });
    thread->PostDelayedTask([&ran] { ++ran; }, std::chrono::milliseconds(1));
    // The first task is let go only once Stop has begun: earlier, the thread would run the
    // waiting tasks before it saw the stop. A post dropped at once (its captures gone on
    // return) shows that the stop has begun; bounded, so a fault fails instead of hanging.
    std::thread releaser([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            auto probe = std::make_shared<int>(0);
            thread->PostTask([probe] {});
            if (probe.use_count() == 1 || std::chrono::steady_clock::now() > end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        release.set_value();
    });
    thread->Stop();
    releaser.join();
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(owned.use_count(), 1);  // the dropped task's captures are gone
    thread->PostTask([&ran] { ++ran; });  // after stop: dropped
    EXPECT_EQ(ran.load(), 0);
}

struct RefCountProbe : public RefCountInterface {
    explicit RefCountProbe(bool* deleted) : deleted_(deleted) {}
    ~RefCountProbe() override { *deleted_ = true; }
    bool* deleted_;
};

TEST(WebRtcRefCount, LastReferenceDeletes) {
    bool deleted = false;
    {
        scoped_refptr<RefCountProbe> a = make_ref_counted<RefCountProbe>(&deleted);
        scoped_refptr<RefCountProbe> b = a;
        scoped_refptr<RefCountProbe> c = std::move(a);
        EXPECT_FALSE(a);
        b = nullptr;
        EXPECT_FALSE(deleted);
    }
    EXPECT_TRUE(deleted);
}

struct LogProbe : LogSink {
    std::vector<std::pair<std::string, LoggingSeverity>> got;
    void OnLogMessage(const std::string& m, LoggingSeverity s) override { got.emplace_back(m, s); }
    void OnLogMessage(const std::string& m) override { got.emplace_back(m, LS_NONE); }
};

TEST(WebRtcLogging, SinkTakesItsSeverityAndUp) {
    LogProbe sink;
    LogMessage::AddLogToStream(&sink, LS_WARNING);
    Log(LS_INFO, "info");
    Log(LS_WARNING, "warning");
    Log(LS_ERROR, "error");
    LogMessage::RemoveLogToStream(&sink);
    Log(LS_ERROR, "after");
    ASSERT_EQ(sink.got.size(), 2u);
    EXPECT_EQ(sink.got[0].first, "warning");
    EXPECT_EQ(sink.got[1].second, LS_ERROR);
}

}  // namespace
}  // namespace zrtc
