// The microphone's watchers on a virtual clock: the talk-while-muted detector's windows,
// its first three seconds, its interval and stale runs, and the capture watchdog's reports.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <vector>

#include "MediaService/Audio/zumiMicWatchdog.h"
#include "MediaService/AudioVirtualTimeline.h"
#include "Tools/Debug/zumiAssert.h"
#include "support/LogCapture.h"

namespace {

using namespace std::chrono_literals;

// Drives the talk-while-muted detector and the capture watchdog through hand-made environments on
// a virtual clock, so seconds of checks pass at once and at exact times. The environments read the
// fixtures' flags when called, which lets a test change the call, mute or engine state between two
// advances. Pending() tells how many timers are still scheduled, and so whether a run has really
// ended. For the watchdog, a tracker and the environment share one packet counter: the tracker
// counts buffers up, the watchdog's tick reads and clears it.
class TalkWhileMuted : public ::testing::Test {
protected:
    ZumiTalkWhenMutedDetector::Environment Env() {
        ZumiTalkWhenMutedDetector::Environment env;
        env.timing = clock.Timing();
        env.serviceExists = [this] { return serviceExists; };
        env.mutedAtMs = [this] { return mutedAt; };
        env.speechProbability = [this]() -> std::optional<float> {
            // Counted before speaking() is asked, so the first check is number 1, as the sets of
            // speaking checks assume.
            ++checks;
            return speaking(checks) ? 0.9f : 0.1f;
        };
        env.inputMuted = [this] { return muted; };
        env.anyUserHasChannel = [this] { return inCall; };
        env.showAlert = [this] { alerts.push_back(clock.Now()); };
        return env;
    }
    // The flag and the time are set before OnMuted(), so a detector that reads them through Env()
    // during the call gets the new values.
    void Mute(ZumiTalkWhenMutedDetector& d) {
        muted = true;
        mutedAt = clock.Now();
        d.OnMuted();
    }

    audio_test::VirtualTimeline clock;
    bool serviceExists = true, muted = false, inCall = true;
    uint64_t mutedAt = 0;
    int checks = 0;  // checks past the first three seconds, counted from 1
    std::function<bool(int)> speaking = [](int) { return true; };
    std::vector<uint64_t> alerts;
};

TEST_F(TalkWhileMuted, ThreeSpeakingChecksOfAWindowRaiseNothingFourRaiseTheAlert) {
    struct Case {
        std::set<int> speakingChecks;  // within the first window of fifteen checks
        // Check n runs 3000 + n * 200 ms after muting, so the fifteenth falls at 6000 ms, where
        // the advance below stops. A fourth speaking check at 15 still counts; in the last case 16
        // and 17 are not reached, which leaves two.
        size_t alerts;
    } cases[] = {{{1, 5, 9}, 0}, {{1, 5, 9, 13}, 1}, {{1, 2, 3, 15}, 1}, {{1, 15, 16, 17}, 0}};
    for (const auto& c : cases) {
        alerts.clear();
        checks = 0;
        speaking = [&](int n) { return c.speakingChecks.count(n) != 0; };
        ZumiTalkWhenMutedDetector detector(Env());
        Mute(detector);
        clock.Advance(3000ms + 15 * 200ms);
        EXPECT_EQ(alerts.size(), c.alerts) << c.speakingChecks.size() << " speaking";
        detector.OnUnmuted();
        // Lets the check still scheduled lapse while its detector exists, before the next case
        // builds a new one.
        clock.Advance(1s);
    }
}

TEST_F(TalkWhileMuted, TheFirstThreeSecondsAfterMutingAreNotObserved) {
    ZumiTalkWhenMutedDetector detector(Env());
    Mute(detector);
    clock.Advance(3000ms);
    EXPECT_EQ(checks, 0) << "no speech is even asked for";
    EXPECT_EQ(detector.SampleCount, 0u);
    clock.Advance(15 * 200ms);
    ASSERT_EQ(alerts.size(), 1u);
    // 3000 ms unobserved plus fifteen checks of 200 ms: although all of them are speaking, the
    // alert waits for the end of the window and does not come at the fourth.
    EXPECT_EQ(alerts[0] - mutedAt, 6000u);
}

TEST_F(TalkWhileMuted, AlertsAreThirtySecondsApartAndNeedSomebodyInTheCall) {
    ZumiTalkWhenMutedDetector detector(Env());
    Mute(detector);
    clock.Advance(70s);
    ASSERT_EQ(alerts.size(), 2u);
    // The first alert is at 6000 ms and a window lasts 15 * 200 = 3000 ms, so the next one comes
    // after 36000 ms and at the latest at 39000 ms.
    EXPECT_GT(alerts[1] - alerts[0], 30000u);
    EXPECT_LE(alerts[1] - alerts[0], 33000u);

    inCall = false;
    clock.Advance(70s);
    EXPECT_EQ(alerts.size(), 2u);
    // Somebody is in the call again, so that only Disable() can account for the missing alerts.
    inCall = true;
    detector.Disable();  // the meeting ended: checks go on, alerts do not
    clock.Advance(70s);
    EXPECT_EQ(alerts.size(), 2u);
    EXPECT_EQ(clock.Pending(), 1u) << "still checking while muted";
}

TEST_F(TalkWhileMuted, AStaleRunStopsItselfAndUnmutingEndsTheChecks) {
    ZumiTalkWhenMutedDetector detector(Env());
    Mute(detector);
    clock.Advance(100ms);
    muted = false;
    detector.OnUnmuted();
    Mute(detector);  // a new run within the old run's 200 ms
    EXPECT_EQ(detector.Generation, 2);
    // The old run's check is due in 100 ms and the new run's in 200 ms. muted is true again by
    // then, so the flag cannot tell the old run that it is over; the generation can.
    EXPECT_EQ(clock.Pending(), 2u);
    clock.Advance(100ms);  // the old run's check: stale, it schedules nothing
    EXPECT_EQ(clock.Pending(), 1u);
    clock.Advance(20s);
    EXPECT_EQ(clock.Pending(), 1u);
    ASSERT_FALSE(alerts.empty());
    EXPECT_GE(alerts[0] - mutedAt, 6000u) << "counted from the second mute";

    muted = false;
    detector.OnUnmuted();
    // Longer than one interval, so the last scheduled check comes due and must not schedule
    // another.
    clock.Advance(1s);
    EXPECT_EQ(clock.Pending(), 0u);
    serviceExists = false;
    Mute(detector);
    clock.Advance(10s);
    EXPECT_EQ(clock.Pending(), 0u) << "checks end with the service";
}

// Stands behind the tracker as the engine's transport. It keeps the key flags it is handed, and
// its 7 and the copied sample count let a test see that a playout call passes through with its
// results.
struct CapturingTransport : zrtc::AudioTransport {
    int32_t RecordedDataIsAvailable(const void*, size_t n, size_t, size_t, uint32_t, uint32_t, int32_t, uint32_t,
                                    bool keyPressed, uint32_t&) override {
        keys.push_back(keyPressed);
        return static_cast<int32_t>(n);
    }
    int32_t NeedMorePlayData(size_t n, size_t, size_t, uint32_t, void*, size_t& out, int64_t*, int64_t*) override {
        out = n;
        return 7;
    }
    std::vector<bool> keys;
};

class CaptureWatchdog : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept so that TearDown() can give the mode back to the tests that run later in the same
        // process.
        mode_ = ZumiGetAssertMode();
        ZumiSetAssertMode(0);  // the assertion is logged, no dialog
    }
    void TearDown() override { ZumiSetAssertMode(mode_); }
    ZumiCaptureWatchdog::Environment Env() {
        ZumiCaptureWatchdog::Environment env;
        env.timing = clock.Timing();
        env.voiceEngineRunning = [this] { return running; };
        env.recording = [] { return true; };
        env.recordingInitialized = [] { return true; };
        env.microphoneMuted = [] { return false; };
        // No volume can be read; the report is expected to show 9999 in its place.
        env.microphoneVolume = []() -> std::optional<uint32_t> { return std::nullopt; };
        env.inputMuted = [this] { return muted; };
        env.audioSuppressed = [] { return false; };
        env.packetsCaptured = &packets;
        return env;
    }
    void Capture(ZumiMicAudioTracker& tracker, int buffers) {
        int16_t samples[160] = {};
        uint32_t level = 0;
        // One buffer is 160 mono 16-bit samples at 16000 Hz, that is 10 ms. The key flag is true
        // on purpose, so that a false at the engine proves the tracker dropped it.
        for (int i = 0; i < buffers; ++i) tracker.RecordedDataIsAvailable(samples, 160, 2, 1, 16000, 0, 0, 0, true, level);
    }

    audio_test::VirtualTimeline clock;
    std::atomic<int> packets{0};
    bool running = true, muted = false;
    int mode_ = 0;
};

TEST_F(CaptureWatchdog, ReportsAFiveSecondStallOnlyWhileRecordingUnmuted) {
    zumi_test::LogCapture log;
    CapturingTransport engine;
    ZumiMicAudioTracker tracker(packets, &engine);
    ZumiCaptureWatchdog watchdog(Env());
    watchdog.Start(2);
    Capture(tracker, 3);
    EXPECT_EQ(engine.keys, std::vector<bool>(3, false)) << "key presses are not passed on";
    clock.Advance(5s);
    EXPECT_EQ(packets, 0) << "read and cleared";
    EXPECT_FALSE(log.Has("Recording_Initialized"));
    clock.Advance(5s);  // nothing captured
    EXPECT_EQ(log.Count("Recording_Initialized: 1 Recording_Started: 1 Microphone_muted: 0 Audio suppressed:0 "
                        "Microphone_vol: 9999"),
              1u);
    EXPECT_TRUE(log.Has("0 packets since last checked!"));

    muted = true;  // muted: the count is kept, not cleared, and nothing is reported
    Capture(tracker, 2);
    clock.Advance(5s);
    clock.Advance(5s);
    EXPECT_EQ(packets, 2);
    EXPECT_EQ(log.Count("Recording_Initialized:"), 1u);
    muted = false;
    // The two packets kept from the muted time are what this tick finds, so it clears them and
    // reports no stall.
    clock.Advance(5s);
    EXPECT_EQ(packets, 0);
    EXPECT_EQ(log.Count("Recording_Initialized:"), 1u);

    running = false;
    // The tick that finds the engine stopped logs it and schedules no further one.
    clock.Advance(5s);
    EXPECT_TRUE(log.Has("AudioPacketsCapturedWatchdog() STOPPING"));
    EXPECT_EQ(clock.Pending(), 0u);
    size_t out = 0;
    EXPECT_EQ(tracker.NeedMorePlayData(480, 2, 1, 48000, nullptr, out, nullptr, nullptr), 7);
    EXPECT_EQ(out, 480u);
}

TEST_F(CaptureWatchdog, WithoutAMicrophoneItNeverTicks) {
    zumi_test::LogCapture log;
    ZumiCaptureWatchdog watchdog(Env());
    watchdog.Start(0);
    EXPECT_EQ(clock.Pending(), 0u);
    EXPECT_TRUE(log.Has("AudioPacketsCapturedWatchdog(): 0 mics, don't run watchdog."));
}

}  // namespace
