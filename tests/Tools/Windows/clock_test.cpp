#include "Tools/Windows/ZumiClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kWrap = int64_t{1} << 32;

// Installs a steady clock that moves only when the test says so.
class VirtualSteadyClock {
public:
    explicit VirtualSteadyClock(int64_t startMs) : ms_(startMs) {
        zplat::SetSteadyClockForTesting(
            [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms_.load())); });
    }
    ~VirtualSteadyClock() { zplat::SetSteadyClockForTesting(nullptr); }
    void Advance(int64_t ms) { ms_ += ms; }

private:
    std::atomic<int64_t> ms_;
};

// Two independent clocks for the stopwatch: the tick and the coarse timer.
struct TwoClocks {
    uint64_t tick = 0;
    uint32_t timer = 0;
    ZumiStopwatch Make() {
        return ZumiStopwatch([this] { return tick; }, [this] { return timer; });
    }
    void Advance(uint64_t tickMs, uint32_t timerMs) {
        tick = static_cast<uint32_t>(tick + tickMs);  // the tick only ever sets 32 bits
        timer += timerMs;
    }
};

TEST(TickClock, KeepsThirtyTwoBitsAndMeasuresAcrossTheWrap) {
    VirtualSteadyClock clock(kWrap - 5);
    const uint64_t before = GetTickMs();
    EXPECT_EQ(before, uint64_t(kWrap - 5));
    clock.Advance(12);
    const uint64_t after = GetTickMs();
    EXPECT_EQ(after, 7u);
    EXPECT_EQ(ElapsedTickMs(before, after), 12u);
    EXPECT_EQ(TickMsSince(before), 12u);
}

TEST(Stopwatch, DefaultClocksAcrossTheWrap) {
    VirtualSteadyClock clock(kWrap - 3);
    ZumiStopwatch watch;
    clock.Advance(8);
    EXPECT_EQ(watch.ElapsedMs(), 8);
    clock.Advance(1000);
    EXPECT_EQ(watch.ElapsedMs(), 1008);
    watch.Reset();
    EXPECT_EQ(watch.ElapsedMs(), 0);
}

TEST(Stopwatch, TickAgainstTimerRule) {
    struct Case {
        const char* name;
        uint64_t tickStart;
        uint32_t timerStart;
        uint64_t tickStep;
        uint32_t timerStep;
        int64_t expected;
    } cases[] = {
        {"agree", 1000, 500, 250, 250, 250},
        {"tick 10 ahead, tick kept", 1000, 500, 260, 250, 260},
        {"tick 10 behind, tick kept", 1000, 500, 240, 250, 240},
        {"tick 11 ahead, timer wins", 1000, 500, 261, 250, 250},
        {"tick jumped a second, timer wins", 1000, 500, 1250, 250, 250},
        {"tick wraps", uint64_t(kWrap - 100), 500, 300, 300, 300},
        {"timer wraps", 1000, 0xFFFFFF00u, 300, 300, 300},
        {"both wrap", uint64_t(kWrap - 1), 0xFFFFFFFFu, 2, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoClocks clocks{c.tickStart, c.timerStart};
        ZumiStopwatch watch = clocks.Make();
        clocks.Advance(c.tickStep, c.timerStep);
        EXPECT_EQ(watch.ElapsedMs(), c.expected);
    }
}

TEST(Stopwatch, NeverGoesBackAfterTheTickFallsInLine) {
    TwoClocks clocks{5000, 5000};
    ZumiStopwatch watch = clocks.Make();
    clocks.Advance(1100, 100);  // tick ahead by a second: timer's 100
    EXPECT_EQ(watch.ElapsedMs(), 100);
    clocks.Advance(0, 1000);  // back in line at 1100
    EXPECT_EQ(watch.ElapsedMs(), 1100);
    clocks.tick -= 50;  // both clocks step back: the last value holds
    clocks.timer -= 50;
    EXPECT_EQ(watch.ElapsedMs(), 1100);
    clocks.Advance(60, 60);
    EXPECT_EQ(watch.ElapsedMs(), 1110);
}

TEST(Stopwatch, ConcurrentReadersSeeNoDecrease) {
    VirtualSteadyClock clock(kWrap - 200);
    ZumiStopwatch watch;
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<int> failures{0};
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            int64_t previous = 0;
            while (!stop) {
                const int64_t now = watch.ElapsedMs();
                if (now < previous || now > 400) ++failures;
                previous = now;
            }
        });
    }
    for (int i = 0; i < 400; ++i) {
        clock.Advance(1);
        std::this_thread::yield();
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(watch.ElapsedMs(), 400);
}

class WallClock : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        if (hadTz_) oldTz_ = tz;
    }
    void TearDown() override {
        zplat::SetSystemClockForTesting(nullptr);
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void SetTime(int64_t units) {
        zplat::SetSystemClockForTesting([units] { return units; });
    }

private:
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_F(WallClock, UnixTimeAtAndBeforeTheEpoch) {
    uint64_t out = 99;
    SetTime(0);
    EXPECT_TRUE(GetUnixTime100ns(&out));
    EXPECT_EQ(out, 0u);
    EXPECT_FALSE(GetUnixTime100ns(nullptr));
    SetTime(17094567891234567);
    EXPECT_TRUE(GetUnixTime100ns(&out));
    EXPECT_EQ(out, 17094567891234567u);
    EXPECT_EQ(GetUnixTimeSeconds(), 1709456789);
    SetTime(-10000000);
    EXPECT_FALSE(GetUnixTime100ns(&out));
}

TEST_F(WallClock, LocalTimeFieldsInOrder) {
    struct Case {
        const char* tz;
        int64_t units;
        ZumiTimeFields expected;
    } cases[] = {
        // 2024-02-29T13:45:30.250Z, a Thursday.
        {"UTC0", 17092143302500000, {2024, 2, 4, 29, 13, 45, 30, 250}},
        {"JST-9", 17092143302500000, {2024, 2, 4, 29, 22, 45, 30, 250}},
        // 1970-01-01T00:00:00.999Z in New York is still Wednesday the 31st of December.
        {"EST5", 9990000, {1969, 12, 3, 31, 19, 0, 0, 999}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        setenv("TZ", c.tz, 1);
        tzset();
        SetTime(c.units);
        ZumiTimeFields got{};
        GetLocalTimeFields(&got);
        const auto& e = c.expected;
        EXPECT_EQ(std::vector<int>({got.year, got.month, got.dayOfWeek, got.day, got.hour, got.minute, got.second,
                                    got.milliseconds}),
                  std::vector<int>({e.year, e.month, e.dayOfWeek, e.day, e.hour, e.minute, e.second, e.milliseconds}));
    }
    GetLocalTimeFields(nullptr);  // no crash
}

}  // namespace
