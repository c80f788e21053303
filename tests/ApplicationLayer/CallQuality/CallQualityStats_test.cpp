#include <gtest/gtest.h>

#include "ApplicationLayer/CallQuality/CallQualityStats.h"

namespace {

struct SummaryCase {
    const char* name;
    std::vector<float> series;
    bool dropZeros;
    StatsSummary expected;
};

const SummaryCase kSummaries[] = {
    {"empty", {}, false, {0, 0, 0, 0, 0, 0}},
    {"odd count, unsorted", {9, 1, 5}, false, {1, 9, 5, 5, 3.2659863f, 3}},
    {"even count: the middle two averaged", {4, 1, 3, 2}, false, {1, 4, 2.5f, 2.5f, 1.118034f, 4}},
    {"zeros kept", {0, 0, 6}, false, {0, 6, 2, 0, 2.828427f, 3}},
    {"zeros dropped", {0, 0, 6, 2}, true, {2, 6, 4, 4, 2, 2}},
    {"only zeros dropped: all zero", {0, 0}, true, {0, 0, 0, 0, 0, 0}},
};

}  // namespace

TEST(CallQualityStats, SummariesArePopulationFormWithTheMedianOfEvenAndOddCounts) {
    for (const SummaryCase& c : kSummaries) {
        SCOPED_TRACE(c.name);
        const StatsSummary s = c.dropZeros ? SummarizeNonZero(c.series) : Summarize(c.series);
        EXPECT_FLOAT_EQ(s.min, c.expected.min);
        EXPECT_FLOAT_EQ(s.max, c.expected.max);
        EXPECT_FLOAT_EQ(s.mean, c.expected.mean);
        EXPECT_FLOAT_EQ(s.median, c.expected.median);
        EXPECT_NEAR(s.stdDev, c.expected.stdDev, 1e-5);
        EXPECT_EQ(s.count, c.expected.count);
    }
    const Json::Value json = Summarize(std::vector<int>{1, 2}).ToJson();
    EXPECT_EQ(json.getMemberNames(), (std::vector<std::string>{"avg", "max", "mdn", "min", "n", "std"}));
}

TEST(CallQualityStats, HistogramBucketsStartAtTheirLowerBounds) {
    EXPECT_EQ(LossHistogram({0.0, 0.029, 0.03, 0.099, 0.1, 0.2, 0.9}), (std::vector<int>{2, 2, 1, 2}));
    EXPECT_EQ(JitterBufferHistogram({0, 59, 60, 119, 120, 199, 200}), (std::vector<int>{2, 2, 2, 1}));
    EXPECT_EQ(ScoreHistogram({0, 6, 6, 3, 7, -1}), (std::vector<int>{1, 0, 0, 1, 0, 0, 2}));
    EXPECT_EQ(LossHistogram({}), (std::vector<int>{0, 0, 0, 0}));
}

TEST(CallQualityStats, ALatePeerIsComparedWithTheLocalValuesOfItsOwnPeriod) {
    const std::vector<int> local{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(LastValues(local, 2), (std::vector<int>{5, 6}));
    EXPECT_EQ(LastValues(local, 10), local);
    EXPECT_EQ(LastValues(local, 0), std::vector<int>{});
    EXPECT_EQ(ValuesFrom(local, 4), (std::vector<int>{5, 6}));
    EXPECT_EQ(ValuesFrom(local, 6), std::vector<int>{});
}

TEST(CallQualityStats, ResolutionsAndNamesAreListedInAscendingOrder) {
    const Json::Value r = ResolutionListJson({{1280, 720}, {640, 480}, {640, 360}});
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].asString(), "(640 x 360)");
    EXPECT_EQ(r[2].asString(), "(1280 x 720)");
    EXPECT_EQ(NameListJson({"b", "a"})[0].asString(), "a");
}
