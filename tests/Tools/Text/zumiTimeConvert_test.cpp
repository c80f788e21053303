/*
 * Checks conversions between ISO text, milliseconds since 1970 in UTC and ZumiSystemTime. A table
 * of known instants is run in every direction, then a sweep of growing values checks that round
 * trips lose nothing. The rest fixes the edges: which texts parse, what a failed call returns and
 * leaves in its output, and that the machine's time zone has no influence.
 */
#include "Tools/Text/zumiTimeConvert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "Platform/Clock.h"

namespace {

// One instant in three forms that must agree. The fields of st run year, month, day of week, day,
// then the time; the day of week counts from Sunday as 0, so 1 January 1970, a Thursday, has 4.
struct KnownTime {
    const char* iso;   // as written by IsoTimeToString
    uint64_t ms;
    ZumiSystemTime st;
};

// Leap days, the 2^31-second boundary, a century that is not a leap year, the calendar's end.
const KnownTime kKnownTimes[] = {
    {"1970-01-01T00:00:00.000000Z", 0, {1970, 1, 4, 1, 0, 0, 0, 0}},
    {"1972-12-31T23:59:59.999000Z", 94694399999, {1972, 12, 0, 31, 23, 59, 59, 999}},
    {"2000-02-29T00:00:00.000000Z", 951782400000, {2000, 2, 2, 29, 0, 0, 0, 0}},
    {"2024-02-29T12:00:00.000000Z", 1709208000000, {2024, 2, 4, 29, 12, 0, 0, 0}},
    {"2024-03-05T07:08:09.250000Z", 1709622489250, {2024, 3, 2, 5, 7, 8, 9, 250}},
    {"2038-01-19T03:14:08.000000Z", 2147483648000, {2038, 1, 2, 19, 3, 14, 8, 0}},
    {"2100-03-01T00:00:00.000000Z", 4107542400000, {2100, 3, 1, 1, 0, 0, 0, 0}},
    {"9999-12-31T23:59:59.999000Z", 253402300799999, {9999, 12, 5, 31, 23, 59, 59, 999}},
};

// Comparing field by field lets a failure name the field that differs.
void ExpectSameFields(const ZumiSystemTime& expected, const ZumiSystemTime& actual) {
    EXPECT_EQ(expected.year, actual.year);
    EXPECT_EQ(expected.month, actual.month);
    EXPECT_EQ(expected.dayOfWeek, actual.dayOfWeek);
    EXPECT_EQ(expected.day, actual.day);
    EXPECT_EQ(expected.hour, actual.hour);
    EXPECT_EQ(expected.minute, actual.minute);
    EXPECT_EQ(expected.second, actual.second);
    EXPECT_EQ(expected.milliseconds, actual.milliseconds);
}

TEST(TimeConvert, KnownTimesConvertEveryWay) {
    for (const KnownTime& k : kKnownTimes) {
        SCOPED_TRACE(k.iso);
        EXPECT_EQ(k.iso, IsoTimeToString(k.ms));
        EXPECT_EQ(k.ms, IsoTimeToMilliseconds(k.iso));
        // Seconds are cut, not rounded: 94694399999 ms gives 94694399 s.
        EXPECT_EQ(k.ms / 1000, IsoTimeToSeconds(k.iso));

        ZumiSystemTime st{};
        EXPECT_TRUE(MillisecondsToSystemTime(&st, k.ms));
        ExpectSameFields(k.st, st);
        EXPECT_EQ(k.ms, SystemTimeToMilliseconds(&st));

        ZumiSystemTime fromText{};
        EXPECT_TRUE(IsoTimeToSystemTime(k.iso, &fromText));
        ExpectSameFields(k.st, fromText);
    }
}

TEST(TimeConvert, RoundTripsThroughTextAndSystemTime) {
    // Steps through 1, 130, 1033 and so on, so that sizes and millisecond parts vary. The limit is
    // the first millisecond of the year 10000, and the last product stays far below the range of
    // uint64_t.
    for (uint64_t ms = 1; ms < 253402300800000ull; ms = ms * 7 + 123) {
        SCOPED_TRACE(ms);
        // ASSERT stops at the first bad value instead of repeating the failure for the larger
        // ones.
        ASSERT_EQ(ms, IsoTimeToMilliseconds(IsoTimeToString(ms)));
        ZumiSystemTime st{};
        ASSERT_TRUE(MillisecondsToSystemTime(&st, ms));
        ASSERT_EQ(ms, SystemTimeToMilliseconds(&st));
    }
}

TEST(TimeConvert, AcceptedTextForms) {
    // The offset is subtracted to reach UTC: 10:26:33+01:00 is 09:26:33, and 00:26:33+15:00 on the
    // 18th is 09:26:33 on the 17th. Digits below a millisecond are dropped, so .000001 adds
    // nothing.
    struct Case {
        const char* text;
        uint64_t ms;
    } cases[] = {
        {"2026-12-17T09:26:33Z", 1797499593000},  // no fraction, as XMPP stamps come
        {"2026-12-17T09:26:33.5Z", 1797499593500},
        {"2026-12-17T09:26:33.000001Z", 1797499593000},
        {"2026-12-17T09:26:33.9999999Z", 1797499593999},  // cut after six digits, not rounded
        {"2026-12-17T10:26:33+01:00", 1797499593000},
        {"2026-12-17T03:56:33.250-05:30", 1797499593250},
        {"2026-12-18T00:26:33+15:00", 1797499593000},  // offset crossing midnight
        {"2026-12-17T09:26:33+00:00", 1797499593000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.ms, IsoTimeToMilliseconds(c.text));
        EXPECT_EQ(c.ms / 1000, IsoTimeToSeconds(c.text));
    }

    const auto t = ParseIsoTime("2024-03-05T07:08:09.1234567Z");
    ASSERT_FALSE(t.is_special());
    // The parsed time keeps microseconds, finer than the millisecond functions show; the seventh
    // digit is cut.
    EXPECT_EQ(123456, t.time_of_day().fractional_seconds());
}

TEST(TimeConvert, TextsThatDoNotParseGiveNoTime) {
    // Besides malformed text, the list holds well-formed dates that do not exist or lie outside
    // the years 1400 to 9999. The row ending in -02:00 is valid until the offset is applied: 23:00
    // plus two hours falls in the year 10000.
    const char* invalid[] = {
        "garbage",
        "2024-03-05",
        "2024-03-05T07:08:09",          // no zone
        "2024-03-05T07:08:09.Z",        // dot without digits
        "2024-03-05T07:08:09.25",       // fraction without zone
        "2024-3-05T07:08:09Z",          // one-digit month
        "2024-03-05 07:08:09Z",
        " 2024-03-05T07:08:09Z",
        "2024-03-05T07:08:09Z ",
        "2024-03-05T07:08:09Zjunk",
        "2024-03-05T07:08:09+01",
        "2024-03-05T07:08:09+0100",
        "2024-03-05T07:08:09+24:00",
        "2024-03-05T07:08:09+01:60",
        "2024-13-01T00:00:00Z",
        "2024-00-10T00:00:00Z",
        "2024-03-00T00:00:00Z",
        "2024-04-31T00:00:00Z",
        "2023-02-29T00:00:00Z",         // common year
        "1900-02-29T00:00:00Z",         // century, not a leap year
        "2024-03-05T24:00:00Z",
        "2024-03-05T07:60:00Z",
        "2024-03-05T07:08:60Z",
        "1399-12-31T23:59:59Z",
        "0000-01-01T00:00:00Z",
        "9999-12-31T23:00:00-02:00",    // offset carries past the calendar's end
        "2024-03-05T07:08:-9Z",
    };
    for (const char* text : invalid) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(ParseIsoTime(text).is_not_a_date_time());
        EXPECT_EQ(0u, IsoTimeToMilliseconds(text));
        EXPECT_EQ(0u, IsoTimeToSeconds(text));
        // The output starts with unrelated values, so the check below proves that a failed call
        // resets it to the epoch rather than leaving it alone.
        ZumiSystemTime st{2000, 1, 6, 1, 1, 1, 1, 1};
        EXPECT_FALSE(IsoTimeToSystemTime(text, &st));
        ExpectSameFields({1970, 1, 4, 1, 0, 0, 0, 0}, st);
    }
}

TEST(TimeConvert, EmptyTextIsTheEpoch) {
    EXPECT_EQ(0u, IsoTimeToMilliseconds(""));
    EXPECT_EQ(0u, IsoTimeToSeconds(""));
    ZumiSystemTime st{2000, 1, 6, 1, 1, 1, 1, 1};
    // Empty text and unreadable text both give 0 milliseconds and the epoch fields. Only this
    // return value tells them apart: true here, false for text that does not parse.
    EXPECT_TRUE(IsoTimeToSystemTime("", &st));
    ExpectSameFields({1970, 1, 4, 1, 0, 0, 0, 0}, st);
}

TEST(TimeConvert, TimesBeforeTheEpochGiveNoTime) {
    const auto t = ParseIsoTime("1969-12-31T23:59:59.999Z");
    // The date itself parses; it is the unsigned result that cannot express it. Such times give 0
    // instead of wrapping round to a huge number.
    EXPECT_FALSE(t.is_special());
    EXPECT_EQ(0u, TimeToMilliseconds(t));
    EXPECT_EQ(0u, IsoTimeToSeconds("1969-12-31T23:59:59.999Z"));
    // The special values of Boost have no calendar date, so they too give 0.
    EXPECT_EQ(0u, TimeToMilliseconds(boost::posix_time::not_a_date_time));
    EXPECT_EQ(0u, TimeToMilliseconds(boost::posix_time::pos_infin));
    ZumiSystemTime st{1969, 12, 3, 31, 0, 0, 0, 0};
    EXPECT_EQ(0u, SystemTimeToMilliseconds(&st));
}

TEST(TimeConvert, MillisecondsPastTheCalendarAreRefused) {
    // The first value is one millisecond past the last time of 9999, the second is the largest
    // int64_t, and the third has all bits set and would turn into -1 if read as signed.
    for (uint64_t ms : {253402300800000ull, 9223372036854775807ull, ~0ull}) {
        SCOPED_TRACE(ms);
        EXPECT_EQ("", IsoTimeToString(ms));
        ZumiSystemTime st{2000, 1, 6, 1, 1, 1, 1, 1};
        EXPECT_FALSE(MillisecondsToSystemTime(&st, ms));
        ExpectSameFields({1970, 1, 4, 1, 0, 0, 0, 0}, st);
    }
}

// A null input counts as time 0, and a null output makes the call return false even when the time
// itself is valid.
TEST(TimeConvert, NullSystemTimes) {
    EXPECT_EQ(0u, SystemTimeToMilliseconds(nullptr));
    EXPECT_FALSE(MillisecondsToSystemTime(nullptr, 1000));
    EXPECT_FALSE(IsoTimeToSystemTime("2024-03-05T07:08:09Z", nullptr));
}

TEST(TimeConvert, InvalidSystemTimesThrowTheDateErrorsInOrder) {
    // 30 February lies within 1..31 and fails only once month and year are known, so its message
    // differs from that for day 0. The last two rows break several rules at once to show which is
    // reported first.
    struct Case {
        ZumiSystemTime st;
        const char* message;
    } cases[] = {
        {{2024, 2, 0, 30, 0, 0, 0, 0}, "Day of month is not valid for year"},
        {{2023, 2, 0, 29, 0, 0, 0, 0}, "Day of month is not valid for year"},
        {{2024, 13, 0, 1, 0, 0, 0, 0}, "Month number is out of range 1..12"},
        {{2024, 0, 0, 1, 0, 0, 0, 0}, "Month number is out of range 1..12"},
        {{1399, 1, 0, 1, 0, 0, 0, 0}, "Year is out of valid range: 1400..9999"},
        {{10000, 1, 0, 1, 0, 0, 0, 0}, "Year is out of valid range: 1400..9999"},
        {{2024, 1, 0, 0, 0, 0, 0, 0}, "Day of month value is out of range 1..31"},
        // The day is checked before the month, the month before the year.
        {{1399, 13, 0, 32, 0, 0, 0, 0}, "Day of month value is out of range 1..31"},
        {{1399, 13, 0, 1, 0, 0, 0, 0}, "Month number is out of range 1..12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A plain try block is used because the message matters as well as the type. Returning
        // normally is reported as a failure, since the catch block would then never run.
        try {
            SystemTimeToMilliseconds(&c.st);
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(c.message, e.what());
        }
    }
}

TEST(TimeConvert, SystemTimeIgnoresDayOfWeek) {
    ZumiSystemTime st{2024, 3, 6, 5, 7, 8, 9, 250};  // 5 March 2024 was a Tuesday, not Saturday
    // This is the value that the known times list for the same moment with the correct weekday.
    EXPECT_EQ(1709622489250u, SystemTimeToMilliseconds(&st));
}

TEST(TimeConvert, NowFollowsTheSystemClock) {
    // One millisecond is 10000 units of 100 ns. Reading the clock before and after gives bounds
    // for the values between, so no tolerance is needed, provided the clock is not set back
    // meanwhile.
    const int64_t before = static_cast<int64_t>(zplat::UnixTime100ns() / 10000);
    const int64_t now = NowMilliseconds(0);
    const int64_t past = NowMilliseconds(-60000);
    const int64_t after = static_cast<int64_t>(zplat::UnixTime100ns() / 10000);
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    // The argument is added to the current time, so -60000 means one minute ago and both bounds
    // shift by the same amount.
    EXPECT_LE(before - 60000, past);
    EXPECT_LE(past, after - 60000);
}

TEST(TimeConvert, LocalTimeZoneIsNeverApplied) {
    const char* old = std::getenv("TZ");
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    setenv("TZ", "America/St_Johns", 1);  // -03:30, with daylight saving
    // Makes the C library read TZ again, so that a conversion using local time would show the new
    // zone.
    tzset();
    EXPECT_EQ("2024-07-01T12:00:00.000000Z", IsoTimeToString(1719835200000));
    EXPECT_EQ(1719835200000u, IsoTimeToMilliseconds("2024-07-01T12:00:00Z"));
    ZumiSystemTime st{};
    MillisecondsToSystemTime(&st, 1719835200000);
    // Local time at this instant would be 09:30, so an applied zone would change the hour.
    EXPECT_EQ(12, st.hour);
    // The environment belongs to the whole process, so later tests need it back. A variable that
    // was not set is removed rather than set to an empty string, which is a different state.
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

}  // namespace
