/*
 * Checks FindWebAddresses in two ways: span by span against a regular expression built from
 * GetLinkRegex on ordinary texts, and against fixed offsets around the limit kMaxWebAddressScan.
 * Long and repetitive texts go through ConvertToHtml and findLinks instead, under a time limit and
 * without the pattern, which is too slow on them. Spans are begin and end offsets into the QString
 * searched, so results compare directly.
 */
#include "Windows/Chat/ChatLinkScanner.h"

#include <QRegularExpression>
#include <QString>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Windows/Chat/ChatContentText.h"
#include "Windows/Chat/chat_display/ChatTextFormat.h"
#include "Windows/Chat/chat_widget/ChatLinks.h"

namespace {

// What the link pattern finds with a global match: the reference for ordinary texts.
std::vector<WebAddressSpan> PatternAddresses(const QString& text) {
    // Static, so the pattern is compiled once for all texts. Unicode properties let classes such
    // as \w match beyond ASCII, and the multiline option lets ^ and $ match at line breaks inside
    // a text.
    static const QRegularExpression pattern(GetLinkRegex(), QRegularExpression::UseUnicodePropertiesOption |
                                                                QRegularExpression::MultilineOption);
    std::vector<WebAddressSpan> found;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Group 1 is the address; whatever else a match consumes stays out of the span. The end
        // offset is one past the last character.
        found.push_back({m.capturedStart(1), m.capturedEnd(1)});
    }
    return found;
}

// Spans {0, 3} and {4, 7} of "abc def" give "[abc][def]"; no spans give an empty string.
std::string Show(const QString& text, const std::vector<WebAddressSpan>& spans) {
    std::string out;
    for (const auto& s : spans) out += "[" + text.mid(s.begin, s.end - s.begin).toStdString() + "]";
    return out;
}

TEST(ChatLinkScanner, FindsWhatTheLinkPatternFindsInOrdinaryTexts) {
    // An entry says only that both sides must agree, not that it links. U+212A and U+017F equal k
    // and s under Unicode case folding but not under ASCII folding.
    const char* const texts[] = {
        "see https://example.com/a.", "(http://example.com/x_(y))", "www.example.com, ok", "example.com/path?q=1!",
        "HTTP://EXAMPLE.COM/", "\u201chttp://example.com/q\u201d", "plain words only", "",
        "two: http://a.example/x and https://b.example/y?z=1&amp;w=2.", "mailto:someone@example.com",
        "ftp://files.example.org/pub/", "file:///etc/passwd", "javascript:alert(1)", "smb://host/share",
        "www2.example.co.uk/a/b/c#frag", "www1234.example.com", "sub.domain.example.museum/index.html",
        "http://example.com/wiki/Foo_(bar)_(baz)", "http://example.com/a((b))c", "http://example.com/a(b(c)d)e)",
        "http://example.com/()", "http://example.com/(", "http://example.com/)", "http://", "http://x",
        "http:/x", "http:x", "h:x", "x.y/", "a.bc/", "a.b/", ".example.com/x", "-a.example.com/x",
        "é.example.com/x", "word.example.com/x", "_x.example.com/a", "1.example.com/", "example.c0m/x",
        "http://exa mple.com", "<http://example.com/>", "&lt;http://example.com/&gt;",
        "http://example.com/&quot;q&quot;", "http://\u00e9xample.com/\u00fc\u00f1\u00ee", "http://example.com/\U0001F600",
        "\U0001F600 www.example.com \U0001F600", "\u212Attp://example.com/", "\u017Fome.example.com/x",
        "http://example.com/!!!", "http://!!!!", "http://!!!!x", "http://example.com/.,;:?", "x http://a.b/c) y",
        "line one\nhttp://example.com/a\nline three", "http://a.example/x\u2028https://b.example/y",
        "www.example.com/\u00abq\u00bb", "http://example.com/[x]", "http://example.com/{x}", "http://example.com/`x`",
        "http://example.com/'x'", "abc:def http://x.y/z", "zumi:0123?q=abc", "WWW.EXAMPLE.COM", "wwwexample.com/",
        "www..example.com", "http://1.2.3.4:8080/path", "http://[::1]:80/", "https://example.com/path/to/page.html#top",
        "\u0660\u0661 www\u0661.example.com", "ab_cd:ef", "x-y:z//", "see(http://a.b/c)and", "http://a.b/c\u00a0d",
        "http://example.com/a\u3000b", "http://example.com/\u180Ex",
    };
    for (const char* raw : texts) {
        // Offsets count UTF-16 units: U+1F600 takes two, so in the text that starts with it and a
        // space, "www" begins at 3.
        const QString text = QString::fromUtf8(raw);
        // The streamed texts are evaluated only when the comparison fails.
        EXPECT_EQ(FindWebAddresses(text), PatternAddresses(text))
            << raw << "\n scanner: " << Show(text, FindWebAddresses(text))
            << "\n pattern: " << Show(text, PatternAddresses(text));
    }
}

// Trailing punctuation after an address start: the runs that made the pattern backtrack for
// seconds, and texts of 256 KB. Each is read once; the controls beside them still link.
TEST(ChatLinkScanner, HostileTextsAreReadInOnePass) {
    // Appends whole pieces, so the result may exceed size: 28-character pieces up to 19700 give
    // 704 pieces, 19712 characters. An empty piece would loop forever.
    auto repeat = [](const QString& piece, qsizetype size) {
        QString out;
        while (out.size() < size) out += piece;
        return out;
    };
    const QString run20 = QString(20, QChar(u'!')), run21 = QString(21, QChar(u'.'));
    struct Case {
        QString text;
        // True when the HTML must hold at least one anchor; the number is not checked.
        bool linked;
    } cases[] = {
        {"http://" + run20 + " ", false},
        {"http://" + run21 + " ", false},
        {"http://example.com/" + run21 + " ", true},
        {repeat("http://" + run20 + " ", 19700), false},
        {repeat("http://" + run21 + " ", 256 * 1024), false},
        {repeat("(http://" + QString(20, QChar(u'(')) + " ", 256 * 1024), false},
        {repeat("http://x" + QString(40, QChar(u',')), 256 * 1024), false},
        {repeat("a", 256 * 1024), false},
        {repeat("http://example.com/page ", 256 * 1024), true},
    };
    for (const auto& c : cases) {
        // The measured time covers ConvertToHtml and the conversion to std::string, but not
        // findLinks below.
        const auto started = std::chrono::steady_clock::now();
        const std::string html = ConvertToHtml(c.text.toStdString(), {}, true, false);
        const auto took = std::chrono::steady_clock::now() - started;
        // Generous for a loaded sanitizer build; the pattern took minutes over these.
        EXPECT_LT(took, std::chrono::seconds(5)) << c.text.left(40).toStdString() << " of " << c.text.size();
        EXPECT_EQ(html.find("<a href=") != std::string::npos, c.linked) << c.text.left(40).toStdString();
        // The last case holds 10923 addresses (262144 / 24, rounded up), so one entry for each
        // stays below 65536.
        EXPECT_LT(findLinks(c.text.toStdString()).size(), 64u * 1024) << c.text.left(40).toStdString();
    }
}

// The address has 19 characters. In the first text its second copy starts at the limit + 21, out
// of reach. In the second it starts 5 before the limit, leaving just "http:" inside. In the third
// it ends 21 before the limit and is found whole. The limit must be at least 40 for these offsets
// to hold.
TEST(ChatLinkScanner, OnlyTheFirstPartOfALongTextIsSearched) {
    const QString address = QStringLiteral("http://example.com/");
    const QString filler(kMaxWebAddressScan, QChar(u'a'));
    struct Case {
        QString text;
        std::vector<WebAddressSpan> found;
    } cases[] = {
        {address + " " + filler + " " + address, {{0, address.size()}}},
        // An address that runs past the end of the searched part is not made from its first part.
        {QString(kMaxWebAddressScan - 5, QChar(u' ')) + address, {}},
        {QString(kMaxWebAddressScan - 40, QChar(u' ')) + address + " " + filler,
         {{kMaxWebAddressScan - 40, kMaxWebAddressScan - 40 + address.size()}}},
    };
    for (const auto& c : cases) EXPECT_EQ(FindWebAddresses(c.text), c.found) << Show(c.text, FindWebAddresses(c.text));
}

}  // namespace
