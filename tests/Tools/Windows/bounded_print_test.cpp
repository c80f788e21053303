#include "Tools/Windows/ZumiBoundedPrint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(SafeSnprintf, TruncatesAndTerminates) {
    struct Case {
        size_t size;
        int expected;
        const char* text;
    } cases[] = {
        {8, 8, "0123456"},                    // 20 characters into 8: seven and a terminator
        {21, 20, "01234567890123456789"},     // exactly fits
        {20, 20, "0123456789012345678"},      // one short
        {1, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[32];
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(SafeSnprintf(buffer, c.size, "%s%d", "0123456789012345678", 9), c.expected);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(buffer[c.size], 'X');  // nothing written past the buffer
    }
    char buffer[4];
    EXPECT_EQ(SafeSnprintf(nullptr, 4, "x"), -1);
    EXPECT_EQ(SafeSnprintf(buffer, 0, "x"), -1);
    EXPECT_EQ(SafeSnprintf(buffer, 4, nullptr), -1);
}

TEST(CopyTruncated, CutsToTheDestination) {
    struct Case {
        const char* name;
        size_t destinationSize;
        const char* source;
        size_t sourceLength;
        int expected;
        const char* result;
    } cases[] = {
        {"fits", 8, "abc", 3, 0, "abc"},
        {"source length limits", 8, "abcdef", 2, 0, "ab"},
        {"terminator before the length", 8, "ab\0cd", 5, 0, "ab"},
        {"exactly size - 1", 4, "abc", 3, 0, "abc"},
        {"cut", 4, "abcd", 4, 34, "abc"},
        {"cut from a longer source", 4, "abcdefgh", 100, 34, "abc"},
        {"size 1", 1, "abc", 3, 34, ""},
        {"null source", 4, nullptr, 3, 22, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[16];
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(CopyTruncated(buffer, c.destinationSize, c.source, c.sourceLength), c.expected);
        EXPECT_STREQ(buffer, c.result);
    }
    EXPECT_EQ(CopyTruncated(nullptr, 4, "a", 1), 22);
}

TEST(Sprintf256, FitsOrFailsEmpty) {
    char buffer[256];
    EXPECT_EQ(Sprintf256(buffer, "\"%s/%s\" -quiet_start", "/opt/zumi", "zumi"), 29);
    EXPECT_STREQ(buffer, "\"/opt/zumi/zumi\" -quiet_start");
    const std::string exact(255, 'a');
    EXPECT_EQ(Sprintf256(buffer, "%s", exact.c_str()), 255);
    const std::string tooLong(256, 'a');
    EXPECT_EQ(Sprintf256(buffer, "%s", tooLong.c_str()), -1);
    EXPECT_STREQ(buffer, "");
}

TEST(FilePrintfV, WritesOrRefusesNull) {
    auto print = [](FILE* file, const char* format, ...) {
        va_list arguments;
        va_start(arguments, format);
        const int n = FilePrintfV(file, format, arguments);
        va_end(arguments);
        return n;
    };
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(print(file, "%s=%d", "x", 42), 4);
    std::rewind(file);
    char line[16] = {};
    ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
    EXPECT_STREQ(line, "x=42");
    std::fclose(file);
    EXPECT_EQ(print(nullptr, "x"), -1);
}

}  // namespace
