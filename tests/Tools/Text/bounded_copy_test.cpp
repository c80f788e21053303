#include "Tools/Text/BoundedCopy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace {

std::string OverflowText(size_t capacity, size_t length) {
    return "The string operation tried to stuff " + std::to_string(length) + " elements where only " +
           std::to_string(capacity) + " would fit.";
}

TEST(BoundedCopy, CopiesWhatFitsAndRefusesTheRestUntouched) {
    struct Case { size_t length; bool fits; };
    for (const Case& c : {Case{0, true}, Case{1, true}, Case{127, true}, Case{128, false}, Case{1000, false}}) {
        SCOPED_TRACE(c.length);
        char buf[128];
        std::memset(buf, '#', sizeof buf);
        const std::string text(c.length, 'x');
        if (c.fits) {
            CopyToFixedString(text, buf);
            EXPECT_EQ(text, std::string(buf));
        } else {
            try {
                CopyToFixedString(text, buf);
                FAIL() << "no exception";
            } catch (const std::overflow_error& e) {
                EXPECT_EQ(OverflowText(127, c.length), e.what());
            }
            EXPECT_EQ(std::string(128, '#'), std::string(buf, 128));
        }
    }
}

TEST(BoundedCopy, ArraySizesSetTheCapacity) {
    char b256[256], b260[260], b4096[4096];
    CopyToFixed(std::string(255, 'a'), b256);
    CopyToFixed(std::string(259, 'b'), b260);
    CopyToFixed(std::string(4095, 'c'), b4096);
    EXPECT_EQ(255u, std::strlen(b256));
    EXPECT_EQ(259u, std::strlen(b260));
    EXPECT_EQ(4095u, std::strlen(b4096));
    EXPECT_THROW(CopyToFixed(std::string(260, 'b'), b260), std::overflow_error);

    char run[10];
    EXPECT_THROW(CopyToFixed("0123456789", run, sizeof run), std::overflow_error);
    CopyToFixed("012345678", run, sizeof run);
    EXPECT_STREQ("012345678", run);
    EXPECT_THROW(CopyToFixed("", run, 0), std::overflow_error);
}

TEST(BoundedCopy, ThrowStringOverflowSpellsBothNumbers) {
    try {
        ThrowStringOverflow(259, 4000000000u);
        FAIL();
    } catch (const std::overflow_error& e) {
        EXPECT_EQ(OverflowText(259, 4000000000u), e.what());
    }
}

TEST(BoundedCopy, FormatTruncatedCutsAndAlwaysTerminates) {
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(5, FormatTruncated(buf, sizeof buf, "%d-%s", 12, "ab"));
    EXPECT_STREQ("12-ab", buf);
    EXPECT_EQ(7, FormatTruncated(buf, sizeof buf, "%s", "1234567"));
    EXPECT_STREQ("1234567", buf);
    EXPECT_EQ(8, FormatTruncated(buf, sizeof buf, "%s", "123456789"));  // cut: returns the capacity
    EXPECT_STREQ("1234567", buf);
    EXPECT_EQ(-1, FormatTruncated(nullptr, 8, "x"));
    EXPECT_EQ(-1, FormatTruncated(buf, sizeof buf, nullptr));
    EXPECT_EQ(-1, FormatTruncated(buf, 0, "x"));
}

}  // namespace
