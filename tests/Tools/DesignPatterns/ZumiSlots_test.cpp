// A slot table names the members still empty, as the start-up self-check reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "Tools/DesignPatterns/ZumiSlots.h"

namespace {
struct SlotsUnderTest : RegisteredHooks<SlotsUnderTest> {
    std::function<void()> start;
    std::function<int(const std::string& name, int count)> count;
    int limit = 0;  // no slot: never empty
    std::function<bool()> ready;

    ZUMI_SLOTS(SlotsUnderTest, start, count, limit, ready)
};

bool Listed(const std::string& name) {
    const std::vector<std::string> empty = ZumiEmptySlots();
    return std::find(empty.begin(), empty.end(), name) != empty.end();
}

TEST(ZumiSlots, ATableNamesItsEmptyMembersAndTheSelfCheckListsThemUntilTheyAreFilled) {
    EXPECT_EQ(SlotsUnderTest::EmptySlots(SlotsUnderTest()),
              (std::vector<std::string>{"SlotsUnderTest.start", "SlotsUnderTest.count", "SlotsUnderTest.ready"}));

    SlotsUnderTest filled;
    filled.count = [](const std::string&, int n) { return n; };
    SlotsUnderTest::Set(filled);
    EXPECT_TRUE(Listed("SlotsUnderTest.start"));
    EXPECT_FALSE(Listed("SlotsUnderTest.count"));
    EXPECT_TRUE(Listed("SlotsUnderTest.ready"));
    EXPECT_FALSE(Listed("SlotsUnderTest.limit"));

    filled.start = [] {};
    filled.ready = [] { return true; };
    SlotsUnderTest::Set(filled);
    EXPECT_FALSE(Listed("SlotsUnderTest.start"));
    EXPECT_FALSE(Listed("SlotsUnderTest.ready"));
    SlotsUnderTest::Set({});
    EXPECT_TRUE(Listed("SlotsUnderTest.count"));
}
}  // namespace
