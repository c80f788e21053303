// The capture input protocol on a fake device: start and stop, failures and what they
// release, the tick chain across a quick restart, and delivery to sinks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "MediaService/Inputs/zumiMediaInput.h"

namespace {

class FakeInput : public ZumiVideoInput {
public:
    Error initResult = ErrorNone, startResult = ErrorNone;
    int inits = 0, uninits = 0, starts = 0, stops = 0;
    std::atomic<int> ticks{0};
    std::vector<std::chrono::steady_clock::time_point> tickTimes;
    std::mutex timesLock;

    Error Initialize() override {
        ++inits;
        return initResult;
    }
    void Uninitialize() override { ++uninits; }
    void OnTick() override {
        std::lock_guard g(timesLock);
        tickTimes.push_back(std::chrono::steady_clock::now());
        ++ticks;
    }

protected:
    Error StartImpl() override {
        ++starts;
        return startResult;
    }
    void StopImpl() override { ++stops; }
};

TEST(MediaInput, StartStopAndFailures) {
    auto input = std::make_shared<FakeInput>();
    input->Stop();
    EXPECT_EQ(input->stops, 0) << "never started: nothing";

    EXPECT_EQ(input->Start(), ZumiMediaInput::ErrorNone);
    EXPECT_EQ(input->Start(), ZumiMediaInput::ErrorNone);
    EXPECT_EQ(input->inits, 1);
    EXPECT_EQ(input->starts, 1) << "a running input starts nothing";
    input->Stop();
    EXPECT_EQ(input->stops, 1);
    EXPECT_EQ(input->Start(), ZumiMediaInput::ErrorNone);
    EXPECT_EQ(input->inits, 1) << "a stopped input stays initialised";
    input->Stop();

    auto busy = std::make_shared<FakeInput>();
    busy->startResult = ZumiMediaInput::ErrorInUse;
    EXPECT_EQ(busy->Start(), ZumiMediaInput::ErrorInUse);
    EXPECT_EQ(busy->GetLastError(), ZumiMediaInput::ErrorInUse);
    EXPECT_EQ(busy->uninits, 1) << "a failed start releases what it built";
    EXPECT_EQ(busy->Start(), ZumiMediaInput::ErrorInUse);
    EXPECT_EQ(busy->inits, 2) << "the next start opens the device again";
    busy->Stop();
    EXPECT_EQ(busy->stops, 1) << "a half-started device is still stopped";
    EXPECT_EQ(busy->GetLastError(), ZumiMediaInput::ErrorNone);

    auto missing = std::make_shared<FakeInput>();
    missing->initResult = ZumiMediaInput::ErrorDeviceNotFound;
    EXPECT_EQ(missing->Start(), ZumiMediaInput::ErrorDeviceNotFound);
    EXPECT_EQ(missing->starts, 0);
    EXPECT_EQ(missing->uninits, 1);
    std::this_thread::yield();
    EXPECT_EQ(missing->ticks, 0);
}

TEST(MediaInput, AQuickStopAndStartLeavesOneTickChain) {
    auto input = std::make_shared<FakeInput>();
    ASSERT_EQ(input->Start(), ZumiMediaInput::ErrorNone);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (input->ticks < 1 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(input->ticks, 1);
    input->Stop();
    ASSERT_EQ(input->Start(), ZumiMediaInput::ErrorNone);
    // One chain ticks once a second at most; two would tick about twice as often. A busy
    // machine only makes ticks later, so four more ticks take at least about three seconds.
    const int from = input->ticks;
    while (input->ticks < from + 4 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(input->ticks, from + 4);
    input->Stop();
    std::lock_guard g(input->timesLock);
    const auto& t = input->tickTimes;
    const auto span = t[static_cast<size_t>(from) + 3] - t[static_cast<size_t>(from) - 0];
    EXPECT_GE(span, std::chrono::milliseconds(2900));
}

TEST(MediaInput, SinksGetEachSampleOnceInTheOrderOfTheirAddresses) {
    struct Sink : ZumiMediaSinkInterface<ZumiVideoSample> {
        std::vector<int>* order = nullptr;
        int id = 0;
        void OnSample(ZumiMediaSourceInterface<ZumiVideoSample>*, ZumiVideoSample&) override { order->push_back(id); }
    };
    Sink sinks[3];
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) {
        sinks[i].order = &order;
        sinks[i].id = i;
    }
    ZumiMediaSourceImpl<ZumiVideoSample> source;
    EXPECT_FALSE(source.HasSinks());
    source.AddSink(nullptr);
    EXPECT_FALSE(source.HasSinks());
    source.AddSink(&sinks[2]);
    source.AddSink(&sinks[0]);
    source.AddSink(&sinks[1]);
    source.AddSink(&sinks[0]);
    ZumiVideoSample sample;
    source.DeliverSample(sample);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    source.RemoveSink(&sinks[1]);
    order.clear();
    source.DeliverSample(sample);
    EXPECT_EQ(order, (std::vector<int>{0, 2}));
}

}  // namespace
