// The share menu's texts and order and the shared rectangle of a chosen desktop region:
// titles of other programs are cut on character boundaries and have their "&" doubled, the
// order folds ASCII only, and a chosen region grows by one pixel before its inset.
#include <gtest/gtest.h>

#include <QRectF>
#include <string>

#include "Windows/AppShare/desktop_selection.h"
#include "Windows/AppShare/share_picker.h"

namespace {

bool ValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct ElideCase {
    std::string text;
    bool pathMode;
    std::string expected;
};

TEST(ShareMenuTitles, AreCutOnCharacterBoundariesKeepingAShortPathTail) {
    const std::string sixty(60, 'a');
    const ElideCase cases[] = {
        {"Short title", true, "Short title"},
        {sixty, true, sixty},
        {sixty + "b", true, sixty + "..."},
        {sixty + "b", false, sixty},
        // The part from the last separator is kept when it is shorter than the limit.
        {Repeat("d", 70) + "/report.txt", true, Repeat("d", 49) + "..." + "/report.txt"},
        {Repeat("d", 70) + "\\report.txt", true, Repeat("d", 49) + "..." + "\\report.txt"},
        // A two-byte character across the cut stays whole: the cut moves before it.
        {Repeat("a", 59) + "\xC3\xA9" + "zzzz", true, Repeat("a", 59) + "..."},
        {Repeat("a", 59) + "\xC3\xA9" + "zzzz", false, Repeat("a", 59)},
        {Repeat("a", 58) + "\xC3\xA9" + "zzzz", true, Repeat("a", 58) + "\xC3\xA9" + "..."},
    };
    for (const ElideCase& c : cases) EXPECT_EQ(ElideWindowTitle(c.text, 60, c.pathMode), c.expected) << c.text;
}

TEST(ShareMenuTitles, ALongTitleOfWideCharactersStaysValidText) {
    // 200 bytes: "ü" is two bytes, "€" three; the cut never splits one.
    for (const std::string& unit : {std::string("\xC3\xBC"), std::string("\xE2\x82\xAC")}) {
        std::string title;
        while (title.size() < 200) title += unit;
        const std::string shown = ElideWindowTitle(title, 60, true);
        EXPECT_TRUE(ValidUtf8(shown)) << shown;
        EXPECT_LE(shown.size(), 63u);
        EXPECT_GE(shown.size(), 60u - unit.size() + 3);
        EXPECT_TRUE(shown.ends_with("..."));
    }
}

TEST(ShareMenuTitles, AmpersandsAreDoubledSoNoLetterBecomesAShortcut) {
    EXPECT_EQ(MenuEntryText("Bars & Squares"), "Bars && Squares");
    EXPECT_EQ(MenuEntryText("&&"), "&&&&");
    EXPECT_EQ(MenuEntryText("plain"), "plain");
}

TEST(ShareMenuOrder, SharedFirstThenProgramNamesFoldedInAsciiThenProcessThenTitle) {
    const auto before = [](ShareableWindowInfo a, ShareableWindowInfo b) { return CompareShareableWindows(a, b); };
    ShareableWindowInfo shared{1, 9, "zeta", "Z", true};
    ShareableWindowInfo alpha{2, 5, "alpha", "A", false};
    EXPECT_TRUE(before(shared, alpha));
    EXPECT_FALSE(before(alpha, shared));
    // "alpha" < "Beta" once folded, though 'B' < 'a' as bytes.
    EXPECT_TRUE(before(alpha, {3, 1, "Beta", "B", false}));
    // One program: the lower process id first, then the title, folded.
    EXPECT_TRUE(before({4, 10, "editor", "zz", false}, {5, 11, "EDITOR", "aa", false}));
    EXPECT_TRUE(before({4, 10, "editor", "apple", false}, {5, 10, "editor", "Banana", false}));
    EXPECT_FALSE(before({5, 10, "editor", "Banana", false}, {4, 10, "editor", "apple", false}));
    // Bytes beyond ASCII are not folded (a locale's toupper would change single bytes of a
    // multi-byte character): "É" (C3 89) sorts before "é" (C3 A9).
    EXPECT_TRUE(before({6, 1, "\xC3\x89t\xC3\xA9", "", false}, {7, 1, "\xC3\xA9t\xC3\xA9", "", false}));
}

TEST(DesktopRegion, GrowsByOnePixelThenTakesTheInsetFromEverySide) {
    const auto is = [](const ZumiAppshareRect& r, int l, int t, int rr, int b) {
        return r.left == l && r.top == t && r.right == rr && r.bottom == b;
    };
    // A monitor of scale 1.5 whose logical geometry is (1920, 0, 1280, 720).
    EXPECT_TRUE(is(DesktopShareRegionFor(QRectF(1920, 0, 1920, 1080), 4), 1924, 4, 3837, 1077));
    EXPECT_TRUE(is(DesktopShareRegionFor(QRectF(200, 150, 400, 300), 3), 203, 153, 598, 448));
    EXPECT_TRUE(is(DesktopShareRegionFor(QRectF(10.7, 20.2, 99.6, 50.5), 0), 10, 20, 111, 71));
}

}  // namespace
