/*
 * Checks that checked_numeric_cast returns a value the target type holds exactly and throws
 * std::overflow_error for one it does not. Accepted values sit at the limits of each type, and
 * refused ones lie just beyond them or would lose a fraction or low digits. OverflowText turns the
 * exception into a string, so a table can compare whole messages.
 */
#include "Tools/Text/zumiNumericCast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// Runs f and returns the overflow error's text, or "" when nothing was thrown.
std::string OverflowText(const std::function<void()>& f) {
    // Only overflow_error is caught; another exception type leaves the function and fails the
    // test. No expected message is empty, so a cast that wrongly succeeds cannot pass as a match.
    try {
        f();
    } catch (const std::overflow_error& e) {
        return e.what();
    }
    return "";
}

TEST(CheckedNumericCast, ExactValuesPass) {
    EXPECT_EQ(0, checked_numeric_cast<unsigned short>(uint32_t{0}));
    EXPECT_EQ(65535, checked_numeric_cast<unsigned short>(uint32_t{65535}));
    EXPECT_EQ(0u, checked_numeric_cast<unsigned int>(int32_t{0}));
    EXPECT_EQ(2147483647u, checked_numeric_cast<unsigned int>(int32_t{2147483647}));
    // The lowest int is written as -2147483647 - 1 because 2147483648 does not fit int, and the
    // minus sign is applied only after the literal has its type.
    EXPECT_EQ(-2147483647 - 1, checked_numeric_cast<int>(int64_t{-2147483648LL}));
    EXPECT_EQ(2147483647, checked_numeric_cast<int>(int64_t{2147483647}));
    EXPECT_EQ(-2147483647 - 1, checked_numeric_cast<int>(-2147483648.0));
    EXPECT_EQ(2147483647, checked_numeric_cast<int>(2147483647.0));
    EXPECT_EQ(-0, checked_numeric_cast<int>(-0.0));
    // 16777216 is 2^24. A float has 24 significant bits, so this is the end of the range in which
    // it holds every integer.
    EXPECT_EQ(16777216.0f, checked_numeric_cast<float>(int32_t{16777216}));
    EXPECT_EQ(-16777216.0f, checked_numeric_cast<float>(int32_t{-16777216}));
    // Large integers that float holds exactly still pass.
    EXPECT_EQ(1073741824.0f, checked_numeric_cast<float>(int32_t{1073741824}));
    // -2^31 needs a single significant bit, so its size costs no precision.
    EXPECT_EQ(-2147483648.0f, checked_numeric_cast<float>(std::numeric_limits<int32_t>::min()));
}

TEST(CheckedNumericCast, EveryLossThrowsWithValueAndTypeName) {
    // The wording depends on the loss: integer targets report that the value cannot fit, float
    // reports lost integer significance. 16777217 needs 25 bits and would become 16777216. A
    // double source is printed with six significant digits, so 2147483648.0 appears as
    // 2.14748e+09.
    struct Case {
        std::function<void()> cast;
        const char* message;
    } cases[] = {
        {[] { checked_numeric_cast<unsigned short>(uint32_t{70000}); },
         "The value 70000 cannot fit into type unsigned short."},
        {[] { checked_numeric_cast<unsigned short>(uint32_t{65536}); },
         "The value 65536 cannot fit into type unsigned short."},
        {[] { checked_numeric_cast<unsigned short>(std::numeric_limits<uint32_t>::max()); },
         "The value 4294967295 cannot fit into type unsigned short."},
        {[] { checked_numeric_cast<unsigned int>(int32_t{-1}); },
         "The value -1 cannot fit into type unsigned int."},
        {[] { checked_numeric_cast<unsigned int>(std::numeric_limits<int32_t>::min()); },
         "The value -2147483648 cannot fit into type unsigned int."},
        {[] { checked_numeric_cast<int>(int64_t{2147483648LL}); },
         "The value 2147483648 cannot fit into type int."},
        {[] { checked_numeric_cast<int>(int64_t{-2147483649LL}); },
         "The value -2147483649 cannot fit into type int."},
        {[] { checked_numeric_cast<int>(int64_t{3221225472LL}); },  // a 3 GiB file size
         "The value 3221225472 cannot fit into type int."},
        {[] { checked_numeric_cast<int>(2147483648.0); }, "The value 2.14748e+09 cannot fit into type int."},
        {[] { checked_numeric_cast<int>(-2147483649.0); }, "The value -2.14748e+09 cannot fit into type int."},
        {[] { checked_numeric_cast<int>(2.5); }, "The value 2.5 cannot fit into type int."},
        {[] { checked_numeric_cast<float>(int32_t{16777217}); },
         "The value 16777217 cannot fit into type float without losing integer significance."},
        {[] { checked_numeric_cast<float>(int32_t{-16777217}); },
         "The value -16777217 cannot fit into type float without losing integer significance."},
        // Rounds up to 2^31, outside int; the check must not convert it back.
        {[] { checked_numeric_cast<float>(std::numeric_limits<int32_t>::max()); },
         "The value 2147483647 cannot fit into type float without losing integer significance."},
    };
    for (const Case& c : cases) {
        // The rows have no names, so the expected message identifies the failing one.
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.message, OverflowText(c.cast));
    }
}

TEST(CheckedNumericCast, NonFiniteValuesNeverFitAnInteger) {
    // NaN compares false with everything, so a test for "below the minimum or above the maximum"
    // alone would let it through. 1e300 is finite but far out of range, and converting such a
    // double to an integer is undefined behaviour, so the refusal has to come before the
    // conversion.
    const double values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300};
    for (double v : values) {
        SCOPED_TRACE(v);
        EXPECT_THROW(checked_numeric_cast<int>(v), std::overflow_error);
        EXPECT_THROW(checked_numeric_cast<unsigned int>(v), std::overflow_error);
    }
    // -1.0 is finite and whole; only its sign keeps it out of an unsigned type.
    EXPECT_THROW(checked_numeric_cast<unsigned int>(-1.0), std::overflow_error);
}

}  // namespace
