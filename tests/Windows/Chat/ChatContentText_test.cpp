/*
 * Table tests for two text helpers: FormatFileSize turns a byte count into the text shown, and
 * GetLinkRegex supplies the pattern text that finds addresses in messages. Each table row is one
 * input with its expected output, and a failure prints that input.
 */
#include "Windows/Chat/ChatContentText.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

TEST(ChatContentTextTest, FileSizesFromBytesToTerabytes) {
    struct Case {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0B"},
        {1023, "1023B"},
        {1024, "1KB"},
        {1536, "2KB"},  // KB are whole numbers
        {1048576, "1MB"},
        {1572864, "1.5MB"},
        {int64_t{1} << 30, "1GB"},
        {(int64_t{1} << 30) * 5 / 2, "2.5GB"},
        // Beyond 32 bits: a 5 GB file is no negative or wrapped size.
        {int64_t{5} << 30, "5GB"},
        {int64_t{1} << 40, "1TB"},
        {int64_t{1} << 50, "1024TB"},  // TB is the last unit
    };
    // KB are rounded but larger units keep a decimal: 1536 is 1.5 KB and reads "2KB", while
    // 1572864 reads "1.5MB".
    for (const auto& c : cases) EXPECT_EQ(FormatFileSize(c.bytes), c.text) << c.bytes;
}

TEST(ChatContentTextTest, LinkPatternFindsAddressesAndStopsBeforePunctuation) {
    // Pins the pattern's length, so an edit that changes it fails here first.
    ASSERT_EQ(GetLinkRegex().size(), 245);
    const QRegularExpression pattern(GetLinkRegex(), QRegularExpression::UseUnicodePropertiesOption);
    ASSERT_TRUE(pattern.isValid());
    struct Case {
        const char* text;
        const char* address;  // empty: no match
    } cases[] = {
        {"see https://example.com/a.", "https://example.com/a"},
        {"(http://example.com/x_(y))", "http://example.com/x_(y)"},
        {"www.example.com, ok", "www.example.com"},
        {"example.com/path?q=1!", "example.com/path?q=1"},
        {"HTTP://EXAMPLE.COM/", "HTTP://EXAMPLE.COM/"},
        {"\u201chttp://example.com/q\u201d", "http://example.com/q"},
        {"plain words only", ""},
    };
    for (const auto& c : cases) {
        const auto match = pattern.match(QString::fromUtf8(c.text));
        // The address is capture group 1, so renumbering the groups breaks this check.
        EXPECT_EQ(match.hasMatch() ? match.captured(1).toStdString() : std::string(), c.address) << c.text;
    }
}

}  // namespace
