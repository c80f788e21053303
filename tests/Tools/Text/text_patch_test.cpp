/*
 * Builds patches between pairs of texts and checks them against Python's diff_match_patch: both
 * sides must write the same bytes, and each must be able to apply the other's patch. The corpus
 * goes through the script in one run, hex-coded with one line per pair, and the answers are read
 * back in the same order. The remaining tests need no Python and pin down which input is refused
 * and which merely changes nothing.
 */
#include "Tools/Text/TextPatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace zumi::text;

namespace {

// Hex keeps tabs and line breaks inside a text from splitting the tab-separated lines of the
// script. An empty text becomes "-", which the script's u() turns back into no bytes. The loop
// variable is unsigned so that a byte such as 0xC3 indexes d at 12 and 3, giving "c3".
std::string Hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out.empty() ? "-" : out;
}

// Reverses Hex, including "-" for empty. A last digit without a partner is ignored, and std::stoi
// throws if a pair does not start with a hex digit.
std::string Unhex(const std::string& s) {
    if (s == "-") return {};
    std::string out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out += char(std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
}

// W and N dereference the conversion result unchecked, so pass them well-formed text only.
std::u16string W(const std::string& utf8) { return Utf16FromCodePoints(*CodePointsFromUtf8(utf8)); }
std::string N(const std::u16string& w) { return Utf8FromCodePoints(*CodePointsFromUtf16(w)); }

struct Pair {
    std::string name, before, after;
};

std::vector<Pair> Corpus() {
    std::string longBefore, longAfter;
    for (int i = 0; i < 400; ++i) longBefore += "line " + std::to_string(i) + (i % 7 ? " " : "\n");
    longAfter = longBefore;
    // The edit lies well inside the 3490 characters, and the tail adds a character outside the
    // BMP, so one pair has changes far apart. Both texts exceed the 100 characters above which
    // diff_match_patch first compares by lines.
    longAfter.replace(1000, 30, "inserted in the middle, \xC3\xA9t\xC3\xA9\n");
    longAfter += "tail \xF0\x9F\x98\x80";
    std::string units4000(4000, 'a');
    // Every 37th unit gets a letter from b to u, which gives the long run of a's some landmarks.
    for (size_t i = 0; i < units4000.size(); i += 37) units4000[i] = char('b' + (i % 20));
    std::string units4000b = units4000;
    // The later position is edited first, so the erase at 100 cannot disturb the offset 2000;
    // afterwards XYZ stands at 1960.
    units4000b.replace(2000, 3, "XYZ");
    units4000b.erase(100, 40);
    std::string lines, lines2;
    for (int i = 0; i < 30; ++i) lines += "row " + std::to_string(i % 9) + " of a table\n";
    lines2 = lines;
    lines2.replace(200, 20, "changed row\n\nwith a blank line\n");
    return {
        {"ascii", "The quick brown fox jumps over the lazy dog.", "The quick red fox leaps over the lazy cat!"},
        {"typed", "Hello", "Hello, world"},
        {"erased", "Hello, world", "Hello"},
        {"accents", "caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e", "caf\xC3\xA9s cr\xC3\xA8me fra\xC3\xAE" "che"},
        {"emoji", "smile \xF0\x9F\x98\x80 now", "smile \xF0\x9F\x98\x81\xF0\x9F\x98\x82 now \xF0\x9F\x8E\x89"},
        {"emoji only", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x80"},
        {"from empty", "", "new text % with + signs & ~"},
        {"to empty", "all of this goes", ""},
        {"same", "unchanged", "unchanged"},
        {"escapes", "a%b\tc\"d<e>", "a%%b\tc\"'d<e>\\{}|^`"},
        {"line mode", longBefore, longAfter},
        {"blank lines", lines, lines2},
        {"4000 units", units4000, units4000b},
    };
}

std::string Python(const std::string& script, const std::string& input) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char dir[] = "/tmp/text-patch-XXXXXX";
    if (!mkdtemp(dir)) return {};
    const std::string in = std::string(dir) + "/in", py = std::string(dir) + "/t.py";
    // Both streams are temporaries that close at the end of their statement, so the files are
    // complete before the shell starts.
    std::ofstream(in) << input;
    std::ofstream(py) << script;
    std::string out;
    if (FILE* p = popen(("/usr/bin/python3 " + py + " < " + in).c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        // The exit status is not used: a script that fails before printing shows up as empty
        // output, which the caller asserts on.
        pclose(p);
    }
    unlink(in.c_str());
    unlink(py.c_str());
    // rmdir removes only an empty directory, so it has to follow both unlinks.
    rmdir(dir);
    return out;
}

// Per line in: old, new, our patch, a prefix; per line out: the kit's patch, our patch applied
// by the kit to old and to prefix + old, and the kit's patch.
const char* kScript = R"PY(
import sys
from diff_match_patch import diff_match_patch
def u(h): return b"" if h == "-" else bytes.fromhex(h)
def h(b): return b.hex() or "-"
d = diff_match_patch()
for line in sys.stdin.read().splitlines():
    old, new, ours, prefix = [u(x).decode("utf-8") for x in line.split("\t")]
    theirs = d.patch_toText(d.patch_make(old, new))
    p = d.patch_fromText(ours)
    applied = d.patch_apply(p, old)[0]
    shifted = d.patch_apply(p, prefix + old)[0]
    print("\t".join(h(x.encode("utf-8")) for x in (theirs, applied, shifted)))
)PY";

TEST(TextPatch, AgreesWithTheReferenceKitByteForByte) {
    ASSERT_EQ(0, access("/usr/bin/python3", X_OK));
    const auto corpus = Corpus();
    const std::string prefix = "shifted \xC3\xA9 ";
    std::string input;
    std::vector<std::string> ours;
    for (const auto& c : corpus) {
        auto patch = MakeTextPatch(W(c.before), W(c.after));
        ASSERT_TRUE(patch) << c.name;
        ours.push_back(*patch);
        input += Hex(c.before) + "\t" + Hex(c.after) + "\t" + Hex(*patch) + "\t" + Hex(prefix) + "\n";
    }
    const std::string out = Python(kScript, input);
    ASSERT_FALSE(out.empty()) << "python3-diff-match-patch is needed (scripts/setup-deps.sh)";
    std::istringstream lines(out);
    std::string line;
    for (size_t i = 0; i < corpus.size(); ++i) {
        ASSERT_TRUE(std::getline(lines, line)) << corpus[i].name;
        std::istringstream fields(line);
        std::string theirs, applied, shifted;
        std::getline(fields, theirs, '\t');
        std::getline(fields, applied, '\t');
        std::getline(fields, shifted, '\t');
        const auto& c = corpus[i];
        // Equality covers the @@ headers too. Python strings count code points, so the emoji rows
        // agree only if our lengths count a surrogate pair as one.
        EXPECT_EQ(Unhex(theirs), ours[i]) << c.name;
        EXPECT_EQ(Unhex(applied), c.after) << c.name;
        // A patch made from the empty text has no context to find its place by.
        if (!c.before.empty()) EXPECT_EQ(Unhex(shifted), prefix + c.after) << c.name;
        // And the kit's patch on our side.
        const auto mine = ApplyTextPatch(W(c.before), Unhex(theirs));
        ASSERT_TRUE(mine) << c.name;
        EXPECT_EQ(N(*mine), c.after) << c.name;
        // Everything now sits 10 characters later than the header says, so the hunk has to be
        // found by its context.
        const auto mineShifted = ApplyTextPatch(W(prefix + c.before), Unhex(theirs));
        ASSERT_TRUE(mineShifted) << c.name;
        if (!c.before.empty()) EXPECT_EQ(N(*mineShifted), prefix + c.after) << c.name;
    }
}

TEST(TextPatch, EqualTextsMakeAnEmptyPatchThatChangesNothing) {
    EXPECT_EQ("", MakeTextPatch(u"same", u"same").value());
    EXPECT_EQ(u"same", ApplyTextPatch(u"same", "").value());
}

TEST(TextPatch, UnreadablePatchesAreRefused) {
    struct Case {
        const char* name;
        std::string patch;
    };
    // Each row breaks one rule. %ED%A0%80 would decode to the surrogate U+D800 and %C0%AF is a
    // two-byte form of "/"; UTF-8 forbids both.
    const Case cases[] = {
        {"no header", "+abc\n"},
        {"bad header", "@@ -1,2 +1 @\n abc\n"},
        {"bad sign", "@@ -1,3 +1,3 @@\n*abc\n"},
        {"escaped bytes not UTF-8", "@@ -0,0 +1 @@\n+%FF\n"},
        {"raw bytes not UTF-8", "@@ -0,0 +1 @@\n+\xC3\n"},
        {"escaped surrogate", "@@ -0,0 +1 @@\n+%ED%A0%80\n"},
        {"overlong", "@@ -0,0 +1 @@\n+%C0%AF\n"},
    };
    for (const auto& c : cases) EXPECT_FALSE(ApplyTextPatch(u"abc", c.patch)) << c.name;
    EXPECT_FALSE(MakeTextPatch(std::u16string{0xD800}, u"x")) << "unpaired surrogate";
}

TEST(TextPatch, HostileCountsStayBounded) {
    // Coordinates far past the text and a huge deletion length only fail to match.
    const auto r = ApplyTextPatch(u"short text", "@@ -2000000000,2000000000 +1,1 @@\n-zzzz\n+y\n");
    // Unlike an unreadable patch, one that parses but finds no place still gives a result: the
    // text as it was.
    ASSERT_TRUE(r);
    EXPECT_EQ(u"short text", *r);
}

}  // namespace
