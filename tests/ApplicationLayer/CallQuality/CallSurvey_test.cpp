#include <gtest/gtest.h>

#include "ApplicationLayer/CallQuality/CallSurvey.h"
#include <json/json.h>

namespace {

constexpr uint64_t kDay = 864000000000ull;
constexpr uint64_t kNow = 17000000000000000ull;  // 100-ns units since 1970, late 2023

struct DecisionCase {
    const char* name;
    bool disable, internal;
    int32_t period;
    uint64_t lastShown;
    int participants;  // 1: only the test user when testUser is set
    bool testUser;
    bool shown;
    const char* testUserName = "echo-test";  // as the server named it
};

const DecisionCase kCases[] = {
    {"period 7, last 6 days ago", false, false, 7, kNow - 6 * kDay, 2, false, false},
    {"period 7, last exactly 7 days ago", false, false, 7, kNow - 7 * kDay, 2, false, false},
    {"period 7, last 8 days ago", false, false, 7, kNow - 8 * kDay, 2, false, true},
    {"clock set back: last survey after now", false, false, 7, kNow + kDay, 2, false, true},
    // Periods too long for the clock's units: no survey a day after the last one.
    {"period 21350399 days, last a day ago", false, false, 21350399, kNow - kDay, 2, false, false},
    {"period of the largest count, last a day ago", false, false, 2147483647, kNow - kDay, 2, false, false},
    {"period of the largest count, clock set back", false, false, 2147483647, kNow + kDay, 2, false, true},
    {"period 0: never", false, false, 0, 0, 2, false, false},
    {"internal survey: every call", false, true, 0, kNow, 2, false, true},
    {"disabled wins over internal", true, true, 7, 0, 2, false, false},
    {"internal, the only participant is the test user", false, true, 0, 0, 1, true, false},
    {"internal, the test user with someone else", false, true, 0, 0, 2, true, true},
    {"internal, the test user named in capitals", false, true, 0, 0, 1, true, false, "Echo-Test"},
    {"internal, the only participant is another user", false, true, 0, 0, 1, true, true, "echo-test2"},
};

}  // namespace

TEST(CallSurveyDecision, ThePeriodTheSwitchesAndTheTestUserDecide) {
    const UID echo("echo-test", "localhost", "r");
    const UID bob("bob", "localhost", "r");
    for (const DecisionCase& c : kCases) {
        CallSurveyFacts facts;
        facts.disableCallSurvey = c.disable;
        facts.internalCallSurvey = c.internal;
        facts.periodDays = c.period;
        facts.now100ns = kNow;
        facts.lastShown100ns = c.lastShown;
        facts.lastTestUser = c.testUser ? c.testUserName : "";
        facts.participants.push_back({echo, "u1"});
        if (c.participants == 2) facts.participants.push_back({bob, "u2"});
        EXPECT_EQ(CallSurveyDecision(facts), c.shown) << c.name;
    }
}

TEST(CallSurveyComment, TheCommentIsCutToItsFirst2048Bytes) {
    EXPECT_EQ(CallSurveyCommentText(std::string(3000, 'a')).size(), 2048u);
    EXPECT_EQ(CallSurveyCommentText(std::string(2048, 'b')), std::string(2048, 'b'));
    EXPECT_EQ(CallSurveyCommentText(""), "");
}

// A comment in letters of two, three or four bytes is cut before the first letter that does
// not fit whole, so the text the queue gets ends in a letter of the comment; a comment that
// fits, and bytes that are no UTF-8 at all, are cut at 2048 bytes as before.
TEST(CallSurveyComment, TheCutNeverSplitsALetter) {
    auto repeat = [](const std::string& piece, size_t times) {
        std::string text;
        for (size_t i = 0; i < times; ++i) text += piece;
        return text;
    };
    struct Case {
        std::string comment;
        size_t kept;
    };
    const Case cases[] = {
        {repeat("\xE7\x95\x8C", 700), 2046},         // 682 three-byte letters fit
        {"a" + repeat("\xE7\x95\x8C", 700), 2047},   // one byte, then 682 letters
        {repeat("\xC3\xA9", 1100), 2048},             // two-byte letters end on the limit
        {"a" + repeat("\xC3\xA9", 1100), 2047},       // ... or one byte before it
        {"ab" + repeat("\xF0\x9F\x98\x80", 600), 2046},  // four-byte letters
        {repeat("\xE7\x95\x8C", 682), 2046},         // fits whole: unchanged
        {std::string(3000, '\x80'), 2048},             // no letters to keep whole
    };
    for (const Case& c : cases) {
        const std::string cut = CallSurveyCommentText(c.comment);
        EXPECT_EQ(c.kept, cut.size()) << c.comment.size();
        EXPECT_EQ(0u, c.comment.compare(0, cut.size(), cut));
        if (c.comment[0] != '\x80') {
            Json::Value record(Json::objectValue);
            record["text"] = cut;
            const std::string written = Json::writeString(Json::StreamWriterBuilder(), record);
            EXPECT_EQ(std::string::npos, written.find("\\ufffd")) << c.comment.size();
        }
    }
}
