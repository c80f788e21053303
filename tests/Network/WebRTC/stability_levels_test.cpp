// The stability test's arithmetic: probe receipts, evaluation periods, the MOS, the levels
// and the verdict of a run.
#include <gtest/gtest.h>

#include <list>
#include <vector>

#include "Network/WebRTC/ZumiStabilityTestService.h"

namespace {

// Feeds hand-written probe lists and plain numbers to the stability functions and compares the
// results with literal tables. A probe starts unanswered, a receipt stamps its arrival tick, and
// an evaluation turns the judged probes into loss, round trip and jitter. Those give a MOS, the
// MOS a level from 1 to 5, and a history of levels the verdict. Records are numbered from 1 in the
// order given, and a received tick of 0 stands for no answer. Receipts and evaluation meet at the
// same one-second limit: a probe old enough to be judged can no longer be answered.
std::list<TestMessageRecord> Probes(std::initializer_list<std::pair<uint32_t, uint32_t>> sentAndReceived) {
    std::list<TestMessageRecord> records;
    uint32_t seq = 1;
    for (auto [sent, received] : sentAndReceived) records.push_back({seq++, "p", sent, received});
    return records;
}

TEST(StabilityReceipt, AProbeBackWithinOneSecondCountsAndOneAtTheSecondIsLost) {
    // The age is an unsigned difference, so the wrap needs no special case: 0xFFFFFF00 to 0x2E6 is
    // 256 + 742 = 998 ms and in time, while 0x2E8 makes it 1000 and the probe is lost.
    struct Case {
        uint32_t sent, now;
        bool received;
    };
    // The tick wraps: a probe sent just before the wrap and back just after is still in time.
    for (const Case& c : {Case{5000, 5999, true}, Case{5000, 6000, false}, Case{5000, 5000, true},
                          Case{0xFFFFFF00u, 0x000002E6u, true}, Case{0xFFFFFF00u, 0x000002E8u, false}}) {
        auto records = Probes({{c.sent, 0}});
        EXPECT_EQ(StabilityMarkReceived(records, 1, c.now), c.received) << c.sent << " -> " << c.now;
        EXPECT_EQ(records.front().receivedTick != 0, c.received);
    }
}

TEST(StabilityReceipt, UnknownSequenceNumbersChangeNothing) {
    auto records = Probes({{100, 0}, {600, 0}});
    records.back().sequence = 5;  // 1 and 5: a receipt for 3 stops at 5
    EXPECT_FALSE(StabilityMarkReceived(records, 3, 700));
    // 9 lies past the last record, so here the search runs off the end of the list instead of
    // stopping at a higher number.
    EXPECT_FALSE(StabilityMarkReceived(records, 9, 700));
    for (auto& r : records) EXPECT_EQ(r.receivedTick, 0u);
}

// Sequence 0 is the answer for refused text, which is why a probe numbered 0 cannot be told from a
// bad one. Empty parts between colons are skipped, so "7::abc" still has two parts, while
// "7:abc:def" has three and is refused. A number too large for 32 bits is refused, not cut down.
TEST(StabilityMessages, OnlyANumberAndAPayloadMakeAProbe) {
    struct Case {
        const char* text;
        uint32_t sequence;
        const char* payload;
    };
    for (const Case& c : {Case{"7:abc", 7, "abc"}, Case{"7::abc", 7, "abc"}, Case{"7:abc:def", 0, ""},
                          Case{"7abc", 0, ""}, Case{"x:abc", 0, ""}, Case{"0:abc", 0, ""}, Case{"", 0, ""},
                          Case{"99999999999:abc", 0, ""}, Case{"-3:abc", 0, ""}}) {
        const auto [sequence, payload] = ParseTestMessage(c.text);
        EXPECT_EQ(sequence, c.sequence) << c.text;
        if (c.sequence) EXPECT_EQ(payload, c.payload) << c.text;
    }
}

TEST(StabilityMessages, PayloadsAreLettersOfAllowedLengths) {
    for (int i = 0; i < 200; ++i) {
        const std::string p = MakeTestPayload();
        ASSERT_GE(p.size(), 128u);
        ASSERT_LE(p.size(), 512u);
        // Letters alone also keep the colon out of a payload; one colon inside it would make a
        // third part, and ParseTestMessage would refuse the probe.
        for (char c : p) ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) << p;
    }
}

TEST(StabilityMos, TheEModelTable) {
    struct Case {
        double loss, rtt, jitter, mos;
        NetworkCondition level;
    };
    // Traced for the second row: the latency is 100 + 2 * 10 + 10 = 130, the penalty 130 / 40 =
    // 3.25, R = 93.2 - 3.25 = 89.95, and the MOS 4.338, just under the 4.35 that level 1 needs.
    for (const Case& c : {Case{0, 0, 0, 4.404, 1}, Case{0, 100, 10, 4.338, 2}, Case{50, 0, 0, 1, 5}}) {
        const double mos = StabilityMos(c.loss, c.rtt, c.jitter);
        EXPECT_NEAR(mos, c.mos, 0.0005) << c.loss << "/" << c.rtt << "/" << c.jitter;
        EXPECT_EQ(StabilityLevelOfMos(mos), c.level);
    }
}

TEST(StabilityMos, TheLatencyPenaltyChangesFormAt160) {
    // L = rtt + 2 jitter + 10: 159 uses L / 40, 160 uses (L - 120) / 10.
    auto r = [](double mos) { return mos; };
    const double at159 = StabilityMos(0, 149, 0), at160 = StabilityMos(0, 150, 0);
    // Both forms give 4 at 160, so the score does not jump there; beyond it each further
    // millisecond costs four times as much.
    const double expect159 = 93.2 - 159.0 / 40, expect160 = 93.2 - 4.0;
    auto mosOf = [](double R) { return 1 + 0.035 * R + 0.000007 * R * (R - 60) * (100 - R); };
    EXPECT_DOUBLE_EQ(r(at159), mosOf(expect159));
    EXPECT_DOUBLE_EQ(r(at160), mosOf(expect160));
}

TEST(StabilityMos, LevelBoundaries) {
    struct Case {
        double mos;
        NetworkCondition level;
    };
    // Each limit belongs to the better level: 4.35 is still level 1 and 4.349 is level 2.
    for (const Case& c : {Case{4.5, 1}, Case{4.35, 1}, Case{4.349, 2}, Case{3.9, 2}, Case{3.899, 3}, Case{2.9, 3},
                          Case{2.899, 4}, Case{1.9, 4}, Case{1.899, 5}, Case{1, 5}})
        EXPECT_EQ(StabilityLevelOfMos(c.mos), c.level) << c.mos;
}

TEST(StabilityEvaluation, OnlyProbesOlderThanOneSecondAreJudgedAndRemoved) {
    // now 10000: probes sent at 8000 (back in 100), 8500 (lost), 9000 (back in 300), 9500 (too young).
    auto records = Probes({{8000, 8100}, {8500, 0}, {9000, 9300}, {9500, 9550}});
    // The probe sent at 9000 is exactly 1000 ms old and is judged. The one from 9500 has its
    // answer already but stays in the list for a later period, so no probe is counted twice.
    const StabilityEvaluation e = StabilityEvaluate(records, 10000);
    EXPECT_EQ(e.sent, 3u);
    EXPECT_EQ(e.acked, 2u);
    EXPECT_EQ(e.lost, 1u);
    // Only answered probes enter the average: (100 + 300) / 2 = 200. The lost one shows in the
    // loss rate alone.
    EXPECT_EQ(e.averageRoundTrip, 200u);
    EXPECT_EQ(e.jitter, 100u);  // |100 - 200| + |300 - 200|, over 2
    EXPECT_NEAR(e.lossRate, 100.0 / 3, 1e-9);
    ASSERT_TRUE(e.level);
    EXPECT_EQ(*e.level, StabilityLevelOfMos(StabilityMos(100.0 / 3, 200, 100)));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().sentTick, 9500u);
}

TEST(StabilityEvaluation, APeriodWithNothingOldEnoughFilesNoLevel) {
    auto records = Probes({{9500, 0}});
    const StabilityEvaluation e = StabilityEvaluate(records, 10000);
    EXPECT_EQ(e.sent, 0u);
    // No level is not a bad level: a period that judged nothing must not enter the history as an
    // outage.
    EXPECT_FALSE(e.level);
    EXPECT_EQ(records.size(), 1u);
}

TEST(StabilityEvaluation, AllLostIsBad) {
    auto records = Probes({{1000, 0}, {1500, 0}});
    const StabilityEvaluation e = StabilityEvaluate(records, 5000);
    // With no answers there is nothing to divide by, and both averages come out as 0. The loss
    // alone has to bring the level down to 5.
    EXPECT_EQ(e.averageRoundTrip, 0u);
    EXPECT_EQ(e.jitter, 0u);
    ASSERT_TRUE(e.level);
    EXPECT_EQ(*e.level, 5);
}

// The extra levels go at the end and count towards n, so n must be at least their number;
// otherwise the unsigned subtraction wraps to a huge size.
std::vector<NetworkCondition> History(size_t n, NetworkCondition fill, std::vector<NetworkCondition> extra = {}) {
    std::vector<NetworkCondition> h(n - extra.size(), fill);
    h.insert(h.end(), extra.begin(), extra.end());
    return h;
}

TEST(StabilityVerdict, TheVerdictTable) {
    struct Case {
        std::vector<NetworkCondition> history;
        int64_t elapsed;
        std::string error, verdict;
    };
    // One bad level is judged by its share of the history: 1 in 30 is about 0.033 and 1 in 90
    // about 0.011, and both change the verdict. With no history the elapsed time decides, 39
    // against 40, and an error text is handed back word for word.
    const std::vector<Case> cases = {
        {History(30, 1, {4}), 600, "", "Unstable network condition are affecting your call."},
        {History(90, 1, {5}), 1800, "", "Temporary network glitches are affecting your call."},
        {History(100, 1), 2000, "", "Excellent network condition."},
        {History(100, 1, {2}), 2000, "", "Good network condition."},
        {History(100, 2, {3}), 2000, "", "Fair network condition."},
        {History(200, 1, {4}), 4000, "", "Excellent network condition."},  // share 0.005: not above it
        {{}, 39, "", "Test duration too short."},
        {{}, 40, "", "Test failed."},
        {{}, 100, "Unable to perform stability test, firewall might be blocking connection.",
         "Unable to perform stability test, firewall might be blocking connection."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StabilityVerdict(c.history, c.elapsed, c.error), c.verdict) << c.history.size() << " " << c.elapsed;
}

TEST(StabilityNames, ConditionNames) {
    struct Case {
        NetworkCondition level;
        const char* name;
    };
    // Numbers outside the table, on either side, share the name of 0.
    for (const Case& c : {Case{0, "Unknown"}, Case{1, "Excellent"}, Case{2, "Good"}, Case{3, "Fair"}, Case{4, "Poor"},
                          Case{5, "Bad"}, Case{6, "Pending"}, Case{7, "Unknown"}, Case{-1, "Unknown"}})
        EXPECT_EQ(ZumiStabilityTestService::ConditionName(c.level), c.name);
}

}  // namespace
