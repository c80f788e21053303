/*
 * Computes the difference between two texts, packs it into patches with surrounding context,
 * writes and reads these as text, and applies them to a text that may have changed since. Making a
 * patch runs from UTF-16 to code points, through the diff and its cleanups, to grouping and
 * printing. Applying parses the patches, pads and splits them, finds each place by exact or fuzzy
 * search and edits the text there. Positions and lengths count code points throughout, and the
 * diff steps share a single deadline.
 */
#include "Tools/Text/TextPatch.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cwctype>
#include <limits>
#include <locale.h>
#include <map>
#include <unordered_map>

namespace zumi::text {

namespace {

using U = std::u32string;
// The finders translate the unsigned U::npos into this signed value, so that positions can be
// subtracted and compared as long.
constexpr long npos = -1;

// The kit's slicing: negative bounds count from the end, bounds past the ends are clamped.
long Norm(long i, long n) {
    // With n = 5, -2 becomes 3, -7 becomes -2 and is then clamped to 0, and 9 is clamped to 5.
    if (i < 0) i += n;
    return std::clamp(i, 0L, n);
}
// Bounds that meet or cross after normalizing give an empty text, so callers need not check them.
// Beware of computed bounds: one that drops below zero is read as an offset from the end.
U Sl(const U& s, long a, long b) {
    const long n = long(s.size());
    a = Norm(a, n);
    b = Norm(b, n);
    return a < b ? s.substr(size_t(a), size_t(b - a)) : U();
}
U Sl(const U& s, long a) { return Sl(s, a, long(s.size())); }

// A negative start counts as 0 here, unlike in Sl. An empty pattern is found at the start position
// itself, up to and including the end of the text.
long Find(const U& s, const U& p, long from = 0) {
    if (from > long(s.size())) return npos;
    const auto r = s.find(p, size_t(std::max(0L, from)));
    return r == U::npos ? npos : long(r);
}
// Here `from` is the lowest index accepted, not the place where the backward search begins: the
// last occurrence in the whole text is taken and then rejected if it lies before `from`.
long RFind(const U& s, const U& p, long from = 0) {
    if (from > long(s.size())) return npos;
    const auto r = s.rfind(p);
    return r == U::npos || long(r) < from ? npos : long(r);
}
// An empty ending matches any text. CleanupMerge relies on this to drop an empty equality in front
// of an edit.
bool EndsWith(const U& s, const U& e) { return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0; }
bool StartsWith(const U& s, const U& e) { return s.compare(0, e.size(), e) == 0; }

// The steady clock keeps a change of the system time from shortening or stretching the diff
// deadline.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Unicode letters, digits and spaces as the C library's UTF-8 locale classifies them.
locale_t Utf8Locale() {
    // Created once on first use and kept for the life of the process. When the UTF-8 locale is not
    // installed, the plain "C" locale takes its place, and letters outside ASCII may then be
    // classified differently.
    static locale_t l = [] {
        locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        return made ? made : newlocale(LC_CTYPE_MASK, "C", locale_t(0));
    }();
    return l;
}
bool IsAlnum(char32_t c) { return iswalnum_l(wint_t(c), Utf8Locale()) != 0; }
bool IsSpace(char32_t c) {
    // These separators and no-break spaces are listed by hand so that they count as spaces
    // whatever the locale says about them.
    if ((c >= U'\x1c' && c <= U'\x1f') || c == U'\x85' || c == U'\xa0' || c == U'\u2007' || c == U'\u202f') return true;
    return iswspace_l(wint_t(c), Utf8Locale()) != 0;
}

bool BlankLineEnd(const U& s) {
    // \n\r?\n$
    const size_t n = s.size();
    if (n >= 2 && s[n - 1] == U'\n' && s[n - 2] == U'\n') return true;
    return n >= 3 && s[n - 1] == U'\n' && s[n - 2] == U'\r' && s[n - 3] == U'\n';
}
bool BlankLineStart(const U& s) {
    // ^\r?\n\r?\n
    size_t i = 0;
    if (i < s.size() && s[i] == U'\r') ++i;
    if (i >= s.size() || s[i] != U'\n') return false;
    ++i;
    if (i < s.size() && s[i] == U'\r') ++i;
    return i < s.size() && s[i] == U'\n';
}

int SemanticScore(const U& one, const U& two) {
    if (one.empty() || two.empty()) return 6;
    const char32_t c1 = one.back(), c2 = two.front();
    const bool nonAlnum1 = !IsAlnum(c1), nonAlnum2 = !IsAlnum(c2);
    const bool ws1 = nonAlnum1 && IsSpace(c1), ws2 = nonAlnum2 && IsSpace(c2);
    const bool lb1 = ws1 && (c1 == U'\r' || c1 == U'\n'), lb2 = ws2 && (c2 == U'\r' || c2 == U'\n');
    const bool blank1 = lb1 && BlankLineEnd(one), blank2 = lb2 && BlankLineStart(two);
    if (blank1 || blank2) return 5;
    if (lb1 || lb2) return 4;
    if (nonAlnum1 && !ws1 && ws2) return 3;
    if (ws1 || ws2) return 2;
    if (nonAlnum1 || nonAlnum2) return 1;
    return 0;
}

// The lead byte carries the top bits and each following byte six more: U+20AC becomes E2 82 AC.
// The value is not checked, so surrogates would be encoded like any other three-byte code point.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The kit's escaping: UTF-8 bytes, all but letters, digits and " !#$&'()*+,-./:;=?@_~" as %XX.
void AppendEscaped(std::string& out, const U& text) {
    static constexpr std::string_view kSafe = "_.-~!*'();/?:@&=+$,# ";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string bytes;
    for (char32_t c : text) AppendUtf8(bytes, c);
    // A line break is not in the kept set and becomes %0A, which keeps each diff on one line of
    // the patch text. The percent sign becomes %25, so the reader cannot mistake it for an escape.
    for (unsigned char b : bytes) {
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            kSafe.find(char(b)) != std::string_view::npos) {
            out += char(b);
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Collects all bytes before decoding, because one character may be spread over several escapes:
// "%E2%82%AC" is a single code point. A "%" without two hex digits after it stays as it is. The
// result is empty when the bytes are not valid UTF-8.
std::optional<U> Unescape(std::string_view s) {
    std::string bytes;
    bytes.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int h = HexValue(s[i + 1]), l = HexValue(s[i + 2]);
            if (h >= 0 && l >= 0) {
                bytes += char(h * 16 + l);
                i += 2;
                continue;
            }
        }
        bytes += s[i];
    }
    return CodePointsFromUtf8(bytes);
}

// "@@ -a[,b] +c[,d] @@"
bool ParseHeader(std::string_view line, long v[4], bool present[4]) {
    auto number = [&](size_t& i, long& out) {
        if (i >= line.size() || line[i] < '0' || line[i] > '9') return false;
        long n = 0;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
            // Tested before the multiplication, so the number stays far from overflowing. When it
            // fails here, `i` still points at a digit and `out` is unchanged.
            if (n > std::numeric_limits<int32_t>::max() / 10) return false;
            n = n * 10 + (line[i++] - '0');
        }
        out = n;
        return true;
    };
    auto lit = [&](size_t& i, std::string_view s) {
        if (line.substr(i, s.size()) != s) return false;
        i += s.size();
        return true;
    };
    size_t i = 0;
    if (!lit(i, "@@ -") || !number(i, v[0])) return false;
    present[1] = false;
    if (i < line.size() && line[i] == ',') {
        ++i;
        // A comma without digits after it is accepted and treated like a missing length, which
        // PatchFromText reads as 1.
        present[1] = i < line.size() && line[i] >= '0' && line[i] <= '9';
        // The result can be ignored: a number that is too large leaves a digit at `i`, so the
        // literal expected next does not match and the header is refused after all.
        if (present[1]) number(i, v[1]);
    }
    if (!lit(i, " +") || !number(i, v[2])) return false;
    present[3] = false;
    if (i < line.size() && line[i] == ',') {
        ++i;
        present[3] = i < line.size() && line[i] >= '0' && line[i] <= '9';
        if (present[3]) number(i, v[3]);
    }
    // The header has to end right here, so trailing characters, a carriage return included, make
    // it invalid.
    return lit(i, " @@") && i == line.size();
}

}  // namespace

long DiffCommonPrefix(std::u32string_view a, std::u32string_view b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return long(i);
}

// Counts from the back without regard to a common prefix. For "ab" and "abab" both the prefix and
// the suffix are 2 long, so a caller that wants both must cut the first one off before asking for
// the second.
long DiffCommonSuffix(std::u32string_view a, std::u32string_view b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
    return long(i);
}

// Finds the longest end of t1 that is also a beginning of t2. Both are first cut to the shorter
// length, since a longer overlap is impossible.
long DiffCommonOverlap(std::u32string_view t1, std::u32string_view t2) {
    const long l1 = long(t1.size()), l2 = long(t2.size());
    if (l1 == 0 || l2 == 0) return 0;
    U text1(t1), text2(t2);
    if (l1 > l2)
        text1 = Sl(text1, -l2);
    else if (l1 < l2)
        text2 = Sl(text2, 0, l1);
    const long textLength = std::min(l1, l2);
    if (text1 == text2) return textLength;
    long best = 0, length = 1;
    for (;;) {
        // Looks for the last `length` characters of text1 inside text2. A hit at `found` means
        // that no overlap shorter than length + found is left to try. With "fgabcd" and "abcdxx",
        // "d" is found at 3, length becomes 4, "abcd" fits, and "gabcd" is not found, so the
        // result is 4.
        const U pattern = Sl(text1, textLength - length);
        const long found = Find(text2, pattern);
        if (found == npos) return best;
        length += found;
        if (found == 0 || Sl(text1, textLength - length) == Sl(text2, 0, length)) {
            best = length;
            ++length;
        }
    }
}

// Translates a position in the source text into the matching position in the result text.
// Deletions advance the source count, insertions the result count, equalities both. For delete
// "a", insert "1234", equal "xyz", position 2 lies one character into the equality and maps to 4 +
// 1 = 5.
long DiffXIndex(const Diffs& diffs, long loc) {
    long chars1 = 0, chars2 = 0, last1 = 0, last2 = 0;
    size_t x = 0;
    for (; x < diffs.size(); ++x) {
        if (diffs[x].op != DiffOp::Insert) chars1 += long(diffs[x].text.size());
        if (diffs[x].op != DiffOp::Delete) chars2 += long(diffs[x].text.size());
        if (chars1 > loc) break;
        last1 = chars1;
        last2 = chars2;
    }
    // The kit's loop variable stays on the last diff when the loop runs out.
    if (x == diffs.size() && x > 0) x = diffs.size() - 1;
    // A position inside deleted text has no counterpart, so it collapses to the point where the
    // deletion took place.
    if (!diffs.empty() && diffs.size() != x && diffs[x].op == DiffOp::Delete) return last2;
    return last2 + (loc - last1);
}

// Equalities and deletions together are the source text; DiffText2 joins equalities and insertions
// into the result. Every cleanup below must leave both of these texts unchanged.
U DiffText1(const Diffs& diffs) {
    U t;
    for (const auto& d : diffs)
        if (d.op != DiffOp::Insert) t += d.text;
    return t;
}

U DiffText2(const Diffs& diffs) {
    U t;
    for (const auto& d : diffs)
        if (d.op != DiffOp::Delete) t += d.text;
    return t;
}

// Deletions and insertions between two equalities count as substitutions, so the larger total is
// taken: 3 deleted and 5 inserted characters cost 5. The last run has no equality after it and is
// added at the return.
long DiffLevenshtein(const Diffs& diffs) {
    long lev = 0, ins = 0, del = 0;
    for (const auto& d : diffs) {
        if (d.op == DiffOp::Insert)
            ins += long(d.text.size());
        else if (d.op == DiffOp::Delete)
            del += long(d.text.size());
        else {
            lev += std::max(ins, del);
            ins = del = 0;
        }
    }
    return lev + std::max(ins, del);
}

Diffs TextPatcher::DiffMain(const U& text1, const U& text2, bool checkLines) {
    // The deadline is fixed once and handed down, so all recursive calls draw on the same time
    // budget. A timeout of zero or less means no limit and also switches off the shortcut in
    // DiffHalfMatch.
    const double deadline = diffTimeout <= 0 ? std::numeric_limits<double>::infinity() : Now() + diffTimeout;
    return DiffMainUntil(text1, text2, checkLines, deadline);
}

// Cuts off what both texts share at the ends, diffs the middle and puts the ends back as
// equalities. Afterwards the two middles differ in their first and last characters, or one of them
// is empty; DiffCompute depends on that.
Diffs TextPatcher::DiffMainUntil(U text1, U text2, bool checkLines, double deadline) {
    if (text1 == text2) {
        if (!text1.empty()) return {{DiffOp::Equal, text1}};
        return {};
    }
    long common = DiffCommonPrefix(text1, text2);
    const U prefix = Sl(text1, 0, common);
    text1 = Sl(text1, common);
    text2 = Sl(text2, common);
    common = DiffCommonSuffix(text1, text2);
    U suffix;
    if (common != 0) {
        suffix = Sl(text1, long(text1.size()) - common);
        text1 = Sl(text1, 0, long(text1.size()) - common);
        text2 = Sl(text2, 0, long(text2.size()) - common);
    }
    Diffs diffs = DiffCompute(text1, text2, checkLines, deadline);
    if (!prefix.empty()) diffs.insert(diffs.begin(), {DiffOp::Equal, prefix});
    if (!suffix.empty()) diffs.push_back({DiffOp::Equal, suffix});
    // The middle may come from several recursive calls whose results meet at the seams, so
    // neighbouring diffs of the same kind have to be joined here.
    CleanupMerge(diffs);
    return diffs;
}

Diffs TextPatcher::DiffCompute(const U& text1, const U& text2, bool checkLines, double deadline) {
    if (text1.empty()) return {{DiffOp::Insert, text2}};
    if (text2.empty()) return {{DiffOp::Delete, text1}};
    const bool firstLonger = text1.size() > text2.size();
    const U& longText = firstLonger ? text1 : text2;
    const U& shortText = firstLonger ? text2 : text1;
    // If the shorter text lies whole inside the longer one, the rest is two edits around it: "ab"
    // and "xaby" give insert "x", equal "ab", insert "y". Neither outer piece is empty, because
    // the common ends were cut off before.
    const long i = Find(longText, shortText);
    if (i != npos) {
        const DiffOp op = firstLonger ? DiffOp::Delete : DiffOp::Insert;
        return {{op, Sl(longText, 0, i)}, {DiffOp::Equal, shortText}, {op, Sl(longText, i + long(shortText.size()))}};
    }
    // A single character that was not found in the longer text means that nothing is shared.
    if (shortText.size() == 1) return {{DiffOp::Delete, text1}, {DiffOp::Insert, text2}};
    // Filled as text1 before the match, text1 after it, text2 before it, text2 after it, and the
    // shared middle. The parts on each side are diffed on their own.
    U hm[5];
    if (DiffHalfMatch(text1, text2, hm)) {
        Diffs a = DiffMainUntil(hm[0], hm[2], checkLines, deadline);
        Diffs b = DiffMainUntil(hm[1], hm[3], checkLines, deadline);
        a.push_back({DiffOp::Equal, hm[4]});
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    if (checkLines && text1.size() > 100 && text2.size() > 100) return DiffLineMode(text1, text2, deadline);
    return DiffBisect(text1, text2, deadline);
}

// Speeds up long texts by diffing whole lines first: each distinct line gets a number, which
// stands for it as one code point. "a\nb\na\n" becomes the three code points 1, 2, 1. Replaced
// blocks are then diffed again character by character.
Diffs TextPatcher::DiffLineMode(const U& text1, const U& text2, double deadline) {
    // Entry 0 is a placeholder, so the first real line gets number 1.
    std::vector<U> lines{U()};
    std::map<U, long> hash;
    long maxLines = 666666;
    auto munge = [&](const U& text) {
        U chars;
        long lineStart = 0, lineEnd = -1;
        while (lineEnd < long(text.size()) - 1) {
            lineEnd = Find(text, U(1, U'\n'), lineStart);
            if (lineEnd == npos) lineEnd = long(text.size()) - 1;
            U line = Sl(text, lineStart, lineEnd + 1);
            auto it = hash.find(line);
            if (it != hash.end()) {
                chars += char32_t(it->second);
            } else {
                // When the table has reached its limit, all the remaining text is taken as one
                // line and the loop ends. The limit is raised before the second text, which leaves
                // that text entries of its own.
                if (long(lines.size()) == maxLines) {
                    line = Sl(text, lineStart);
                    lineEnd = long(text.size());
                }
                lines.push_back(line);
                hash[line] = long(lines.size()) - 1;
                chars += char32_t(lines.size() - 1);
            }
            lineStart = lineEnd + 1;
        }
        return chars;
    };
    const U chars1 = munge(text1);
    maxLines = 1114111;
    const U chars2 = munge(text2);
    // Line mode has to be off here, since these texts are already line numbers and would otherwise
    // be munged again.
    Diffs diffs = DiffMainUntil(chars1, chars2, false, deadline);
    for (auto& d : diffs) {
        U t;
        for (char32_t c : d.text) t += lines[size_t(c)];
        d.text = std::move(t);
    }
    // Dissolves short chance matches, such as a lone blank line between two changed blocks, so
    // that the second diff sees the whole block.
    CleanupSemantic(diffs);
    // The empty equality at the end makes the loop handle a run of edits that reaches the end of
    // the list. It stays last and is popped afterwards.
    diffs.push_back({DiffOp::Equal, U()});
    long pointer = 0, countDelete = 0, countInsert = 0;
    U textDelete, textInsert;
    while (pointer < long(diffs.size())) {
        const DiffOp op = diffs[size_t(pointer)].op;
        if (op == DiffOp::Insert) {
            ++countInsert;
            textInsert += diffs[size_t(pointer)].text;
        } else if (op == DiffOp::Delete) {
            ++countDelete;
            textDelete += diffs[size_t(pointer)].text;
        } else {
            if (countDelete >= 1 && countInsert >= 1) {
                Diffs sub = DiffMainUntil(textDelete, textInsert, false, deadline);
                // The counts restart at each equality, so the run of edits fills exactly the
                // entries just before `pointer`. After the replacement, `pointer` is set back on
                // the equality that follows the run.
                const long from = pointer - countDelete - countInsert;
                diffs.erase(diffs.begin() + from, diffs.begin() + pointer);
                diffs.insert(diffs.begin() + from, sub.begin(), sub.end());
                pointer = from + long(sub.size());
            }
            countInsert = countDelete = 0;
            textDelete.clear();
            textInsert.clear();
        }
        ++pointer;
    }
    diffs.pop_back();
    return diffs;
}

// Looks for a point in the middle of a shortest edit path by walking from both ends until the
// walks meet, then splits the problem there. v1 and v2 hold, for each diagonal k = x - y, the
// furthest x reached so far; v2 counts from the end of the texts. An entry of -1 means not
// reached.
Diffs TextPatcher::DiffBisect(const U& text1, const U& text2, double deadline) {
    const long l1 = long(text1.size()), l2 = long(text2.size());
    const long maxD = (l1 + l2 + 1) / 2;
    const long vOffset = maxD, vLength = 2 * maxD;
    std::vector<long> v1(size_t(vLength), -1), v2;
    // Seeds the first round, in which diagonal 0 takes its x from diagonal 1. The index fits
    // because DiffCompute has handled texts of fewer than 2 characters, so maxD is at least 2.
    v1[size_t(vOffset + 1)] = 0;
    v2 = v1;
    const long delta = l1 - l2;
    // With an odd length difference the two walks can first meet during a forward step, with an
    // even one during a backward step, so each loop makes the test in its own case.
    const bool front = (delta % 2) != 0;
    long k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    for (long d = 0; d < maxD; ++d) {
        if (Now() > deadline) break;
        // After d edits a path is on a diagonal of the same parity as d, hence the step of 2. The
        // start and end offsets leave out diagonals that have already run past an edge of the
        // texts.
        for (long k1 = -d + k1start; k1 < d + 1 - k1end; k1 += 2) {
            const long k1o = vOffset + k1;
            long x1;
            // The path comes either from diagonal k1 + 1 by an insertion, which keeps x, or from
            // k1 - 1 by a deletion, which adds 1 to x. The one that gets further is taken, and
            // equal characters are then followed at no cost.
            if (k1 == -d || (k1 != d && v1[size_t(k1o - 1)] < v1[size_t(k1o + 1)]))
                x1 = v1[size_t(k1o + 1)];
            else
                x1 = v1[size_t(k1o - 1)] + 1;
            long y1 = x1 - k1;
            while (x1 < l1 && y1 < l2 && text1[size_t(x1)] == text2[size_t(y1)]) {
                ++x1;
                ++y1;
            }
            v1[size_t(k1o)] = x1;
            if (x1 > l1) {
                k1end += 2;
            } else if (y1 > l2) {
                k1start += 2;
            } else if (front) {
                const long k2o = vOffset + delta - k1;
                if (k2o >= 0 && k2o < vLength && v2[size_t(k2o)] != -1) {
                    // The backward walk stores distances from the end, so l1 minus its value is a
                    // forward position. When the forward x has reached it, the walks have met on
                    // this diagonal.
                    const long x2 = l1 - v2[size_t(k2o)];
                    if (x1 >= x2) return DiffBisectSplit(text1, text2, x1, y1, deadline);
                }
            }
        }
        // The same step mirrored: characters are compared from the ends of both texts, and the
        // meeting test reads the forward walk's entries.
        for (long k2 = -d + k2start; k2 < d + 1 - k2end; k2 += 2) {
            const long k2o = vOffset + k2;
            long x2;
            if (k2 == -d || (k2 != d && v2[size_t(k2o - 1)] < v2[size_t(k2o + 1)]))
                x2 = v2[size_t(k2o + 1)];
            else
                x2 = v2[size_t(k2o - 1)] + 1;
            long y2 = x2 - k2;
            while (x2 < l1 && y2 < l2 && text1[size_t(l1 - x2 - 1)] == text2[size_t(l2 - y2 - 1)]) {
                ++x2;
                ++y2;
            }
            v2[size_t(k2o)] = x2;
            if (x2 > l1) {
                k2end += 2;
            } else if (y2 > l2) {
                k2start += 2;
            } else if (!front) {
                const long k1o = vOffset + delta - k2;
                if (k1o >= 0 && k1o < vLength && v1[size_t(k1o)] != -1) {
                    const long x1 = v1[size_t(k1o)];
                    const long y1 = vOffset + x1 - k1o;
                    if (x1 >= l1 - x2) return DiffBisectSplit(text1, text2, x1, y1, deadline);
                }
            }
        }
    }
    // Reached when the time is up or when the texts share nothing. Replacing everything is still a
    // correct diff, just a long one.
    return {{DiffOp::Delete, text1}, {DiffOp::Insert, text2}};
}

Diffs TextPatcher::DiffBisectSplit(const U& text1, const U& text2, long x, long y, double deadline) {
    // Both halves go through the full procedure again, so their own common ends and shortcuts are
    // used too.
    Diffs a = DiffMainUntil(Sl(text1, 0, x), Sl(text2, 0, y), false, deadline);
    Diffs b = DiffMainUntil(Sl(text1, x), Sl(text2, y), false, deadline);
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Looks for a shared piece at least half as long as the longer text, which allows the problem to
// be split early. The split may miss the shortest diff, so it is not used when there is no time
// limit.
bool TextPatcher::DiffHalfMatch(const U& text1, const U& text2, U out[5]) {
    if (diffTimeout <= 0) return false;
    const bool firstLonger = text1.size() > text2.size();
    const U& longText = firstLonger ? text1 : text2;
    const U& shortText = firstLonger ? text2 : text1;
    // A shorter text below half the longer one's length cannot contain such a piece.
    if (longText.size() < 4 || shortText.size() * 2 < longText.size()) return false;
    auto halfMatchI = [&](long i, U hm[5]) {
        const long ll = long(longText.size());
        // A quarter of the longer text starting at i, looked for in the shorter one.
        const U quarter = Sl(longText, i, i + ll / 4);
        U bestCommon, la, lb, sa, sb;
        long j = Find(shortText, quarter);
        // Tries each place where the quarter occurs and grows it in both directions, keeping the
        // longest result.
        while (j != npos) {
            const long prefixLength = DiffCommonPrefix(Sl(longText, i), Sl(shortText, j));
            const long suffixLength = DiffCommonSuffix(Sl(longText, 0, i), Sl(shortText, 0, j));
            if (long(bestCommon.size()) < suffixLength + prefixLength) {
                bestCommon = Sl(shortText, j - suffixLength, j) + Sl(shortText, j, j + prefixLength);
                la = Sl(longText, 0, i - suffixLength);
                lb = Sl(longText, i + prefixLength);
                sa = Sl(shortText, 0, j - suffixLength);
                sb = Sl(shortText, j + prefixLength);
            }
            j = Find(shortText, quarter, j + 1);
        }
        if (long(bestCommon.size()) * 2 >= ll) {
            hm[0] = la;
            hm[1] = lb;
            hm[2] = sa;
            hm[3] = sb;
            hm[4] = bestCommon;
            return true;
        }
        return false;
    };
    U hm1[5], hm2[5];
    // Two seeds are enough: for 16 characters they cover 4 to 7 and 8 to 11, and any run of 8
    // contains one of them completely.
    const bool has1 = halfMatchI((long(longText.size()) + 3) / 4, hm1);
    const bool has2 = halfMatchI((long(longText.size()) + 1) / 2, hm2);
    if (!has1 && !has2) return false;
    U* hm = !has2 ? hm1 : !has1 ? hm2 : (hm1[4].size() > hm2[4].size() ? hm1 : hm2);
    // The helper orders its parts as longer text, then shorter text; when text2 is the longer one,
    // the pairs are swapped back to the order of the arguments.
    if (firstLonger) {
        for (int k = 0; k < 5; ++k) out[k] = hm[k];
    } else {
        out[0] = hm[2];
        out[1] = hm[3];
        out[2] = hm[0];
        out[3] = hm[1];
        out[4] = hm[4];
    }
    return true;
}

// Makes a diff easier to read by removing equalities that are no longer than the edits on both
// sides of them. Delete "ab", equal "c", delete "de" ends up as delete "abcde", insert "c". ins1
// and del1 count the edits before the last equality, ins2 and del2 those after it.
void TextPatcher::CleanupSemantic(Diffs& diffs) {
    bool changes = false;
    std::vector<long> equalities;
    bool haveLast = false;
    U lastEquality;
    long pointer = 0;
    long ins1 = 0, del1 = 0, ins2 = 0, del2 = 0;
    while (pointer < long(diffs.size())) {
        auto& d = diffs[size_t(pointer)];
        if (d.op == DiffOp::Equal) {
            equalities.push_back(pointer);
            ins1 = ins2;
            ins2 = 0;
            del1 = del2;
            del2 = 0;
            lastEquality = d.text;
            haveLast = true;
        } else {
            if (d.op == DiffOp::Insert)
                ins2 += long(d.text.size());
            else
                del2 += long(d.text.size());
            if (haveLast && !lastEquality.empty() && long(lastEquality.size()) <= std::max(ins1, del1) &&
                long(lastEquality.size()) <= std::max(ins2, del2)) {
                const long e = equalities.back();
                // Deleting the equality's text and inserting it again leaves both texts as they
                // were; the merge below joins the two halves with their neighbours.
                diffs.insert(diffs.begin() + e, {DiffOp::Delete, lastEquality});
                diffs[size_t(e + 1)].op = DiffOp::Insert;
                equalities.pop_back();
                // The equality before this one now borders on a larger edit and may have to go
                // too, so the walk steps back behind it, or to the start with -1.
                if (!equalities.empty()) equalities.pop_back();
                pointer = equalities.empty() ? -1 : equalities.back();
                ins1 = del1 = ins2 = del2 = 0;
                haveLast = false;
                lastEquality.clear();
                changes = true;
            }
        }
        ++pointer;
    }
    // The merge has to come first: it joins the split edits and puts each deletion before its
    // insertion, the order the overlap pass below looks for.
    if (changes) CleanupMerge(diffs);
    CleanupSemanticLossless(diffs);
    pointer = 1;
    while (pointer < long(diffs.size())) {
        if (diffs[size_t(pointer - 1)].op == DiffOp::Delete && diffs[size_t(pointer)].op == DiffOp::Insert) {
            const U deletion = diffs[size_t(pointer - 1)].text;
            const U insertion = diffs[size_t(pointer)].text;
            const long o1 = DiffCommonOverlap(deletion, insertion);
            const long o2 = DiffCommonOverlap(insertion, deletion);
            const double halfDel = double(deletion.size()) / 2.0, halfIns = double(insertion.size()) / 2.0;
            // An overlap is split out when it covers at least half of either edit. Delete
            // "abcxxx", insert "xxxdef" becomes delete "abc", equal "xxx", insert "def".
            if (o1 >= o2) {
                if (o1 >= halfDel || o1 >= halfIns) {
                    diffs.insert(diffs.begin() + pointer, {DiffOp::Equal, Sl(insertion, 0, o1)});
                    diffs[size_t(pointer - 1)] = {DiffOp::Delete, Sl(deletion, 0, long(deletion.size()) - o1)};
                    diffs[size_t(pointer + 1)] = {DiffOp::Insert, Sl(insertion, o1)};
                    ++pointer;
                }
            } else if (o2 >= halfDel || o2 >= halfIns) {
                // The overlap lies the other way round, so the insertion has to come first: delete
                // "xxxabc", insert "defxxx" becomes insert "def", equal "xxx", delete "abc".
                diffs.insert(diffs.begin() + pointer, {DiffOp::Equal, Sl(deletion, 0, o2)});
                diffs[size_t(pointer - 1)] = {DiffOp::Insert, Sl(insertion, 0, long(insertion.size()) - o2)};
                diffs[size_t(pointer + 1)] = {DiffOp::Delete, Sl(deletion, o2)};
                ++pointer;
            }
            ++pointer;
        }
        ++pointer;
    }
}

// Slides an edit that stands between two equalities to the position with the best seams, without
// changing either text. Equal "The c", insert "at c", equal "ame." becomes "The ", "cat ",
// "came.".
void TextPatcher::CleanupSemanticLossless(Diffs& diffs) {
    long pointer = 1;
    while (pointer < long(diffs.size()) - 1) {
        if (diffs[size_t(pointer - 1)].op == DiffOp::Equal && diffs[size_t(pointer + 1)].op == DiffOp::Equal) {
            U equality1 = diffs[size_t(pointer - 1)].text;
            U edit = diffs[size_t(pointer)].text;
            U equality2 = diffs[size_t(pointer + 1)].text;
            // First moves the edit as far left as it will go; the loop below then tries each
            // position while stepping right.
            const long commonOffset = DiffCommonSuffix(equality1, edit);
            if (commonOffset) {
                const U commonString = Sl(edit, long(edit.size()) - commonOffset);
                equality1 = Sl(equality1, 0, long(equality1.size()) - commonOffset);
                edit = commonString + Sl(edit, 0, long(edit.size()) - commonOffset);
                equality2 = commonString + equality2;
            }
            U bestEquality1 = equality1, bestEdit = edit, bestEquality2 = equality2;
            int bestScore = SemanticScore(equality1, edit) + SemanticScore(edit, equality2);
            while (!edit.empty() && !equality2.empty() && edit[0] == equality2[0]) {
                equality1 += edit[0];
                edit = Sl(edit, 1) + equality2[0];
                equality2 = Sl(equality2, 1);
                const int score = SemanticScore(equality1, edit) + SemanticScore(edit, equality2);
                // On a tie the later position wins, which leaves a space at the end of the edit
                // rather than at its beginning.
                if (score >= bestScore) {
                    bestScore = score;
                    bestEquality1 = equality1;
                    bestEdit = edit;
                    bestEquality2 = equality2;
                }
            }
            if (diffs[size_t(pointer - 1)].text != bestEquality1) {
                if (!bestEquality1.empty()) {
                    diffs[size_t(pointer - 1)].text = bestEquality1;
                } else {
                    // An equality used up by the slide is removed, and the index steps back to
                    // stay on the edit.
                    diffs.erase(diffs.begin() + (pointer - 1));
                    --pointer;
                }
                diffs[size_t(pointer)].text = bestEdit;
                if (!bestEquality2.empty()) {
                    diffs[size_t(pointer + 1)].text = bestEquality2;
                } else {
                    diffs.erase(diffs.begin() + (pointer + 1));
                    --pointer;
                }
            }
        }
        ++pointer;
    }
}

// Removes short equalities that would make the patch longer than folding them into the edits
// around them. The pre flags record which kinds of edit stand before the candidate equality, the
// post flags those after it.
void TextPatcher::CleanupEfficiency(Diffs& diffs) {
    bool changes = false;
    std::vector<long> equalities;
    bool haveLast = false;
    U lastEquality;
    long pointer = 0;
    bool preIns = false, preDel = false, postIns = false, postDel = false;
    while (pointer < long(diffs.size())) {
        const auto& d = diffs[size_t(pointer)];
        if (d.op == DiffOp::Equal) {
            // A candidate must be shorter than diffEditCost and have an edit in front of it; any
            // other equality is a barrier, and everything before it is settled.
            if (long(d.text.size()) < diffEditCost && (postIns || postDel)) {
                equalities.push_back(pointer);
                preIns = postIns;
                preDel = postDel;
                lastEquality = d.text;
                haveLast = true;
            } else {
                equalities.clear();
                haveLast = false;
                lastEquality.clear();
            }
            postIns = postDel = false;
        } else {
            if (d.op == DiffOp::Delete)
                postDel = true;
            else
                postIns = true;
            // With a cost of 4, an equality of 3 characters goes if an insertion and a deletion
            // stand on both sides; one of 1 character goes with three of these four.
            const int sum = int(preIns) + int(preDel) + int(postIns) + int(postDel);
            if (haveLast && !lastEquality.empty() &&
                ((preIns && preDel && postIns && postDel) ||
                 (double(lastEquality.size()) < double(diffEditCost) / 2 && sum == 3))) {
                const long e = equalities.back();
                diffs.insert(diffs.begin() + e, {DiffOp::Delete, lastEquality});
                diffs[size_t(e + 1)].op = DiffOp::Insert;
                equalities.pop_back();
                haveLast = false;
                lastEquality.clear();
                // With both kinds already in front, earlier equalities cannot be affected, so the
                // walk goes on. Otherwise it steps back to examine the previous candidate again.
                if (preIns && preDel) {
                    postIns = postDel = true;
                    equalities.clear();
                } else {
                    if (!equalities.empty()) equalities.pop_back();
                    pointer = equalities.empty() ? -1 : equalities.back();
                    postIns = postDel = false;
                }
                changes = true;
            }
        }
        ++pointer;
    }
    if (changes) CleanupMerge(diffs);
}

// Brings a list into normal form: each run of edits becomes at most one deletion followed by one
// insertion, with shared ends moved into the neighbouring equalities. The other passes count on
// this order.
void TextPatcher::CleanupMerge(Diffs& diffs) {
    // The empty equality closes a run at the end of the list and can take up its common suffix; if
    // it is still empty, it is removed below.
    diffs.push_back({DiffOp::Equal, U()});
    long pointer = 0, countDelete = 0, countInsert = 0;
    U textDelete, textInsert;
    while (pointer < long(diffs.size())) {
        const DiffOp op = diffs[size_t(pointer)].op;
        if (op == DiffOp::Insert) {
            ++countInsert;
            textInsert += diffs[size_t(pointer)].text;
            ++pointer;
        } else if (op == DiffOp::Delete) {
            ++countDelete;
            textDelete += diffs[size_t(pointer)].text;
            ++pointer;
        } else {
            if (countDelete + countInsert > 1) {
                if (countDelete != 0 && countInsert != 0) {
                    long common = DiffCommonPrefix(textInsert, textDelete);
                    if (common != 0) {
                        // The entry just before the run. It is missing when the run begins the
                        // list; the common prefix then becomes a new first equality, and every
                        // index moves by one.
                        const long x = pointer - countDelete - countInsert - 1;
                        if (x >= 0 && diffs[size_t(x)].op == DiffOp::Equal) {
                            diffs[size_t(x)].text += Sl(textInsert, 0, common);
                        } else {
                            diffs.insert(diffs.begin(), {DiffOp::Equal, Sl(textInsert, 0, common)});
                            ++pointer;
                        }
                        textInsert = Sl(textInsert, common);
                        textDelete = Sl(textDelete, common);
                    }
                    common = DiffCommonSuffix(textInsert, textDelete);
                    if (common != 0) {
                        // The common suffix goes to the front of the equality that ended the run,
                        // which is the entry at `pointer`.
                        diffs[size_t(pointer)].text =
                            Sl(textInsert, long(textInsert.size()) - common) + diffs[size_t(pointer)].text;
                        textInsert = Sl(textInsert, 0, long(textInsert.size()) - common);
                        textDelete = Sl(textDelete, 0, long(textDelete.size()) - common);
                    }
                }
                Diffs newOps;
                if (!textDelete.empty()) newOps.push_back({DiffOp::Delete, textDelete});
                if (!textInsert.empty()) newOps.push_back({DiffOp::Insert, textInsert});
                pointer -= countDelete + countInsert;
                diffs.erase(diffs.begin() + pointer, diffs.begin() + pointer + countDelete + countInsert);
                diffs.insert(diffs.begin() + pointer, newOps.begin(), newOps.end());
                // Steps over the new edits and the equality behind them.
                pointer += long(newOps.size()) + 1;
            } else if (pointer != 0 && diffs[size_t(pointer - 1)].op == DiffOp::Equal) {
                // Two neighbouring equalities are joined; `pointer` stays, as the erase has moved
                // the next entry under it.
                diffs[size_t(pointer - 1)].text += diffs[size_t(pointer)].text;
                diffs.erase(diffs.begin() + pointer);
            } else {
                ++pointer;
            }
            countInsert = countDelete = 0;
            textDelete.clear();
            textInsert.clear();
        }
    }
    if (diffs.back().text.empty()) diffs.pop_back();
    bool changes = false;
    pointer = 1;
    while (pointer < long(diffs.size()) - 1) {
        auto& prev = diffs[size_t(pointer - 1)];
        auto& cur = diffs[size_t(pointer)];
        auto& next = diffs[size_t(pointer + 1)];
        if (prev.op == DiffOp::Equal && next.op == DiffOp::Equal) {
            // Slides a lone edit over a whole equality to get rid of it. Equal "A", insert "BA",
            // equal "C" becomes insert "AB", equal "AC". In the other direction, equal "A", insert
            // "CB", equal "C" becomes equal "AC", insert "BC".
            if (EndsWith(cur.text, prev.text)) {
                if (!prev.text.empty()) {
                    cur.text = prev.text + Sl(cur.text, 0, long(cur.text.size()) - long(prev.text.size()));
                    next.text = prev.text + next.text;
                }
                diffs.erase(diffs.begin() + (pointer - 1));
                changes = true;
            } else if (StartsWith(cur.text, next.text)) {
                prev.text += next.text;
                cur.text = Sl(cur.text, long(next.text.size())) + next.text;
                diffs.erase(diffs.begin() + (pointer + 1));
                changes = true;
            }
        }
        ++pointer;
    }
    // A slide can bring edits next to each other, so the list is merged again. The recursion ends
    // because each slide shortens the list.
    if (changes) CleanupMerge(diffs);
}

// Returns the best position of the pattern near `loc`, or -1. The cheap exact tests come first,
// and the fuzzy search runs only when the pattern is not right at `loc`.
long TextPatcher::MatchMain(const U& text, const U& pattern, long loc) {
    loc = std::max(0L, std::min(loc, long(text.size())));
    if (text == pattern) return 0;
    if (text.empty()) return -1;
    if (Sl(text, loc, loc + long(pattern.size())) == pattern) return loc;
    return MatchBitap(text, pattern, loc);
}

long TextPatcher::MatchBitap(const U& text, const U& pattern, long loc) {
    // Patterns never exceed the bit limit (32), so 64 bits hold every mask the search reads.
    std::unordered_map<char32_t, uint64_t> s;
    const long pl = long(pattern.size());
    // The pattern needs one bit per character, and the masks are shifted left, so anything longer
    // than 63 is refused.
    if (pl == 0 || pl > 63) return -1;
    // The first character gets the highest bit: in "abc", a is 4, b is 2 and c is 1. The scan runs
    // from right to left, so a match is complete when the first character's bit is set. Repeated
    // characters collect several bits.
    for (long i = 0; i < pl; ++i) s[pattern[size_t(i)]] |= uint64_t(1) << (pl - i - 1);
    // Lower is better: the share of wrong characters plus the distance from the expected place.
    // One error in a pattern of 4, found 100 away with a matchDistance of 1000, scores 0.25 + 0.1
    // = 0.35. A matchDistance of 0 gives any other place the score 1.0.
    auto score = [&](long e, long x) {
        const double accuracy = double(e) / double(pl);
        const long proximity = std::labs(loc - x);
        if (!matchDistance) return proximity ? 1.0 : accuracy;
        return accuracy + double(proximity) / double(matchDistance);
    };
    double threshold = matchThreshold;
    long bestLoc = Find(text, pattern, loc);
    if (bestLoc != npos) {
        // An exact hit tightens the threshold in advance, so the scan skips places that could not
        // beat it.
        threshold = std::min(score(0, bestLoc), threshold);
        bestLoc = RFind(text, pattern, loc + pl);
        if (bestLoc != npos) threshold = std::min(score(0, bestLoc), threshold);
    }
    const uint64_t matchmask = uint64_t(1) << (pl - 1);
    bestLoc = -1;
    long binMax = pl + long(text.size());
    std::vector<uint64_t> lastRd;
    for (long d = 0; d < pl; ++d) {
        long binMin = 0, binMid = binMax;
        // Binary search for the greatest distance from `loc` at which a match with d errors could
        // still pass. It starts from the previous round's result, because more errors allow less
        // distance.
        while (binMin < binMid) {
            if (score(d, loc + binMid) <= threshold)
                binMin = binMid;
            else
                binMax = binMid;
            binMid = (binMax - binMin) / 2 + binMin;
        }
        binMax = binMid;
        long start = std::max(1L, loc - binMid + 1);
        const long finish = std::min(loc + binMid, long(text.size())) + pl;
        std::vector<uint64_t> rd(size_t(finish + 2), 0);
        // The d lowest bits stand for the last d pattern characters; setting them lets these be
        // missing at the end of the window.
        rd[size_t(finish + 1)] = (uint64_t(1) << d) - 1;
        for (long j = finish; j >= start; --j) {
            uint64_t charMatch = 0;
            if (long(text.size()) > j - 1) {
                auto it = s.find(text[size_t(j - 1)]);
                if (it != s.end()) charMatch = it->second;
            }
            // Without errors a bit moves on only where the character matches. With errors it may
            // also come from the previous round, which had one error fewer, as a wrong, extra or
            // missing character. lastRd is long enough because the window does not grow from round
            // to round.
            if (d == 0)
                rd[size_t(j)] = ((rd[size_t(j + 1)] << 1) | 1) & charMatch;
            else
                rd[size_t(j)] = (((rd[size_t(j + 1)] << 1) | 1) & charMatch) |
                                (((lastRd[size_t(j + 1)] | lastRd[size_t(j)]) << 1) | 1) | lastRd[size_t(j + 1)];
            if (rd[size_t(j)] & matchmask) {
                const double sc = score(d, j - 1);
                if (sc <= threshold) {
                    threshold = sc;
                    bestLoc = j - 1;
                    // After a hit to the right of `loc`, places to the left are worth a look up to
                    // the same distance: with loc 50 and a hit at 60, the scan goes down to 40.
                    // After a hit at or left of `loc`, going further left only adds distance.
                    if (bestLoc > loc)
                        start = std::max(1L, 2 * loc - bestLoc);
                    else
                        break;
                }
            }
        }
        // If one more error would fail even at the expected place, further rounds cannot succeed.
        if (score(d + 1, loc) > threshold) break;
        lastRd = std::move(rd);
    }
    return bestLoc;
}

// Adds unchanged text around a patch so that its place can be found again. The text passed in
// already has the earlier patches applied, which is why start2 is the offset used to cut from it.
void TextPatcher::PatchAddContext(Patch& patch, const U& text) {
    if (text.empty()) return;
    U pattern = Sl(text, patch.start2, patch.start2 + patch.length1);
    long padding = 0;
    // Widens the context until the piece occurs once in the text, or until it nears the search
    // limit: with 32 bits and a margin of 4 it stops growing at 24 characters.
    while (Find(text, pattern) != RFind(text, pattern) &&
           (matchMaxBits == 0 || long(pattern.size()) < matchMaxBits - patchMargin - patchMargin)) {
        padding += patchMargin;
        pattern = Sl(text, std::max(0L, patch.start2 - padding), patch.start2 + patch.length1 + padding);
    }
    // One more margin is added beyond what uniqueness needs.
    padding += patchMargin;
    const U prefix = Sl(text, std::max(0L, patch.start2 - padding), patch.start2);
    if (!prefix.empty()) patch.diffs.insert(patch.diffs.begin(), {DiffOp::Equal, prefix});
    const U suffix = Sl(text, patch.start2 + patch.length1, patch.start2 + patch.length1 + padding);
    if (!suffix.empty()) patch.diffs.push_back({DiffOp::Equal, suffix});
    // Context is the same before and after the patch, so both starts move back and both lengths
    // grow by equal amounts.
    patch.start1 -= long(prefix.size());
    patch.start2 -= long(prefix.size());
    patch.length1 += long(prefix.size() + suffix.size());
    patch.length2 += long(prefix.size() + suffix.size());
}

// Groups nearby edits into patches. prepatch is the text before the current patch and postpatch
// the text with all edits so far, so each patch is described against the result of those before
// it.
Patches TextPatcher::PatchMake(const U& text1, const Diffs& diffs) {
    Patches patches;
    if (diffs.empty()) return patches;
    Patch patch;
    long count1 = 0, count2 = 0;
    U prepatch = text1, postpatch = text1;
    for (size_t x = 0; x < diffs.size(); ++x) {
        const auto& d = diffs[x];
        const long len = long(d.text.size());
        if (patch.diffs.empty() && d.op != DiffOp::Equal) {
            patch.start1 = count1;
            patch.start2 = count2;
        }
        if (d.op == DiffOp::Insert) {
            patch.diffs.push_back(d);
            patch.length2 += len;
            postpatch = Sl(postpatch, 0, count2) + d.text + Sl(postpatch, count2);
        } else if (d.op == DiffOp::Delete) {
            patch.length1 += len;
            patch.diffs.push_back(d);
            postpatch = Sl(postpatch, 0, count2) + Sl(postpatch, count2 + len);
        } else if (len <= 2 * patchMargin && !patch.diffs.empty() && diffs.size() != x + 1) {
            // A short equality between edits stays inside the patch; one at the very end is left
            // out, since PatchAddContext supplies the trailing context.
            patch.diffs.push_back(d);
            patch.length1 += len;
            patch.length2 += len;
        }
        // A long equality closes the patch. The counters are set equal before this equality's
        // length is added, because the next patch starts from the already patched text.
        if (d.op == DiffOp::Equal && len >= 2 * patchMargin && !patch.diffs.empty()) {
            PatchAddContext(patch, prepatch);
            patches.push_back(std::move(patch));
            patch = Patch();
            prepatch = postpatch;
            count1 = count2;
        }
        if (d.op != DiffOp::Insert) count1 += len;
        if (d.op != DiffOp::Delete) count2 += len;
    }
    if (!patch.diffs.empty()) {
        PatchAddContext(patch, prepatch);
        patches.push_back(std::move(patch));
    }
    return patches;
}

std::string TextPatcher::PatchToText(const Patches& patches) {
    std::string out;
    // Positions are printed from 1, except for an empty range, which keeps its start: start 4
    // prints as "4,0" for length 0, "5" for length 1 and "5,3" for length 3. PatchFromText undoes
    // exactly this.
    auto coords = [](long start, long length) {
        if (length == 0) return std::to_string(start) + ",0";
        if (length == 1) return std::to_string(start + 1);
        return std::to_string(start + 1) + "," + std::to_string(length);
    };
    for (const auto& p : patches) {
        out += "@@ -" + coords(p.start1, p.length1) + " +" + coords(p.start2, p.length2) + " @@\n";
        for (const auto& d : p.diffs) {
            out += d.op == DiffOp::Insert ? '+' : d.op == DiffOp::Delete ? '-' : ' ';
            AppendEscaped(out, d.text);
            out += '\n';
        }
    }
    return out;
}

// Reads what PatchToText writes. An empty text is a valid empty list, while a bad header, an
// unknown sign or invalid UTF-8 rejects the whole input.
std::optional<Patches> TextPatcher::PatchFromText(std::string_view text) {
    Patches patches;
    if (text.empty()) return patches;
    std::vector<std::string_view> lines;
    size_t from = 0;
    for (;;) {
        const size_t nl = text.find('\n', from);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(from));
            break;
        }
        lines.push_back(text.substr(from, nl - from));
        from = nl + 1;
    }
    size_t i = 0;
    while (i < lines.size()) {
        long v[4] = {0, 0, 0, 0};
        bool present[4] = {true, false, true, false};
        if (!ParseHeader(lines[i], v, present)) return std::nullopt;
        Patch p;
        p.start1 = v[0];
        // No length means 1, and the printed start is one too high unless the length is 0.
        if (!present[1]) {
            p.start1 -= 1;
            p.length1 = 1;
        } else if (v[1] == 0) {
            p.length1 = 0;
        } else {
            p.start1 -= 1;
            p.length1 = v[1];
        }
        p.start2 = v[2];
        if (!present[3]) {
            p.start2 -= 1;
            p.length2 = 1;
        } else if (v[3] == 0) {
            p.length2 = 0;
        } else {
            p.start2 -= 1;
            p.length2 = v[3];
        }
        ++i;
        while (i < lines.size()) {
            const std::string_view line = lines[i];
            // Skips empty lines, such as the one after the final line break. A kept empty diff
            // still has its sign, so it is not lost here.
            if (line.empty()) {
                ++i;
                continue;
            }
            const char sign = line[0];
            // A body line begins with its sign, so "@" in the first column can only be the next
            // header.
            if (sign == '@') break;
            auto body = Unescape(line.substr(1));
            if (!body) return std::nullopt;
            if (sign == '+')
                p.diffs.push_back({DiffOp::Insert, *body});
            else if (sign == '-')
                p.diffs.push_back({DiffOp::Delete, *body});
            else if (sign == ' ')
                p.diffs.push_back({DiffOp::Equal, *body});
            else
                return std::nullopt;
            ++i;
        }
        patches.push_back(std::move(p));
    }
    return patches;
}

// Gives the first and last patch full context even at the edges of the text, using the code points
// 1 to patchMargin as filler. The list must not be empty. The caller has to put the same filler
// around the text.
U TextPatcher::PatchAddPadding(Patches& patches) {
    const long pad = patchMargin;
    U nullPadding;
    for (long x = 1; x <= pad; ++x) nullPadding += char32_t(x);
    for (auto& p : patches) {
        // The filler in front of the text moves every position to the right by its length.
        p.start1 += pad;
        p.start2 += pad;
    }
    {
        Patch& p = patches.front();
        Diffs& diffs = p.diffs;
        if (diffs.empty() || diffs.front().op != DiffOp::Equal) {
            diffs.insert(diffs.begin(), {DiffOp::Equal, nullPadding});
            p.start1 -= pad;
            p.start2 -= pad;
            p.length1 += pad;
            p.length2 += pad;
        } else if (pad > long(diffs.front().text.size())) {
            const long extra = pad - long(diffs.front().text.size());
            // Missing context is taken from the end of the filler, the part that touches the text:
            // with a margin of 4 and 2 characters of context, code points 3 and 4 are added and
            // the start moves back by 2.
            diffs.front().text = Sl(nullPadding, long(diffs.front().text.size())) + diffs.front().text;
            p.start1 -= extra;
            p.start2 -= extra;
            p.length1 += extra;
            p.length2 += extra;
        }
    }
    {
        Patch& p = patches.back();
        Diffs& diffs = p.diffs;
        if (diffs.empty() || diffs.back().op != DiffOp::Equal) {
            diffs.push_back({DiffOp::Equal, nullPadding});
            p.length1 += pad;
            p.length2 += pad;
        } else if (pad > long(diffs.back().text.size())) {
            const long extra = pad - long(diffs.back().text.size());
            // At the end of the text the beginning of the filler touches it, so that part is
            // taken, and the starts stay as they are.
            diffs.back().text += Sl(nullPadding, 0, extra);
            p.length1 += extra;
            p.length2 += extra;
        }
    }
    return nullPadding;
}

// Cuts patches whose source text is longer than matchMaxBits into pieces that the fuzzy search can
// take. Each piece carries its own context, made from the neighbouring pieces.
void TextPatcher::PatchSplitMax(Patches& patches) {
    const long size = matchMaxBits;
    if (size == 0) return;
    // The kit walks the indexes of the list as it was when the walk began, while the splits
    // it inserts move the later patches along.
    const long count = long(patches.size());
    for (long xi = 0; xi < count; ++xi) {
        long x = xi;
        if (x >= long(patches.size()) || patches[size_t(x)].length1 <= size) continue;
        Patch big = std::move(patches[size_t(x)]);
        patches.erase(patches.begin() + x);
        // The large patch has been removed, so the index steps back and each piece is inserted
        // after the one before it.
        --x;
        long start1 = big.start1, start2 = big.start2;
        U precontext;
        size_t head = 0;  // big.diffs[head..] are what is left of it
        while (head < big.diffs.size()) {
            Patch p;
            bool empty = true;
            p.start1 = start1 - long(precontext.size());
            p.start2 = start2 - long(precontext.size());
            if (!precontext.empty()) {
                p.length1 = p.length2 = long(precontext.size());
                p.diffs.push_back({DiffOp::Equal, precontext});
            }
            // Leaves patchMargin characters free for the context added at the end of the piece.
            while (head < big.diffs.size() && p.length1 < size - patchMargin) {
                const DiffOp op = big.diffs[head].op;
                U dtext = big.diffs[head].text;
                if (op == DiffOp::Insert) {
                    // An insertion adds nothing to the source length, so it is taken whole
                    // whatever its size.
                    p.length2 += long(dtext.size());
                    start2 += long(dtext.size());
                    p.diffs.push_back(big.diffs[head++]);
                    empty = false;
                } else if (op == DiffOp::Delete && p.diffs.size() == 1 && p.diffs.front().op == DiffOp::Equal &&
                           long(dtext.size()) > 2 * size) {
                    // A very long deletion right after the leading context stays in one piece,
                    // although it is over the limit; PatchApply finds such a patch by its two
                    // ends.
                    p.length1 += long(dtext.size());
                    start1 += long(dtext.size());
                    empty = false;
                    p.diffs.push_back({op, dtext});
                    ++head;
                } else {
                    // Takes as much as still fits; what is left stays at the head of the list for
                    // the next piece.
                    dtext = Sl(dtext, 0, size - p.length1 - patchMargin);
                    p.length1 += long(dtext.size());
                    start1 += long(dtext.size());
                    if (op == DiffOp::Equal) {
                        p.length2 += long(dtext.size());
                        start2 += long(dtext.size());
                    } else {
                        empty = false;
                    }
                    p.diffs.push_back({op, dtext});
                    if (dtext == big.diffs[head].text)
                        ++head;
                    else
                        big.diffs[head].text = Sl(big.diffs[head].text, long(dtext.size()));
                }
            }
            // The next piece is applied after this one, so its leading context has to be this
            // piece's result text.
            precontext = DiffText2(p.diffs);
            precontext = Sl(precontext, long(precontext.size()) - patchMargin);
            Diffs rest(big.diffs.begin() + long(head), big.diffs.end());
            // The edits that follow are not yet applied when this piece is searched for, so its
            // trailing context comes from their source text.
            const U postcontext = Sl(DiffText1(rest), 0, patchMargin);
            if (!postcontext.empty()) {
                p.length1 += long(postcontext.size());
                p.length2 += long(postcontext.size());
                if (!p.diffs.empty() && p.diffs.back().op == DiffOp::Equal)
                    p.diffs.back().text += postcontext;
                else
                    p.diffs.push_back({DiffOp::Equal, postcontext});
            }
            // A piece made of equalities alone would change nothing and is dropped.
            if (!empty) {
                ++x;
                patches.insert(patches.begin() + x, std::move(p));
            }
        }
    }
}

// Applies the patches in order and reports success for each one. Both arguments are copies, so
// padding and splitting do not touch the caller's data. The results follow the list after
// splitting and can therefore outnumber the patches passed in.
std::pair<U, std::vector<bool>> TextPatcher::PatchApply(Patches patches, U text) {
    std::vector<bool> results;
    if (patches.empty()) return {text, results};
    // Padding has to come before splitting, so that the pieces are cut with the filler already in
    // place.
    const U nullPadding = PatchAddPadding(patches);
    text = nullPadding + text + nullPadding;
    PatchSplitMax(patches);
    long delta = 0;
    for (const auto& p : patches) {
        // delta is how far the last patch was found from its expected place; later patches are
        // assumed to have moved by the same amount.
        const long expected = p.start2 + delta;
        const U text1 = DiffText1(p.diffs);
        const long l1 = long(text1.size());
        long startLoc, endLoc = -1;
        if (l1 > matchMaxBits) {
            // Too long for one search, so the beginning and the end are looked up separately. Both
            // must be found, and the end has to lie after the beginning.
            startLoc = MatchMain(text, Sl(text1, 0, matchMaxBits), expected);
            if (startLoc != -1) {
                endLoc = MatchMain(text, Sl(text1, l1 - matchMaxBits), expected + l1 - matchMaxBits);
                if (endLoc == -1 || startLoc >= endLoc) startLoc = -1;
            }
        } else {
            startLoc = MatchMain(text, text1, expected);
        }
        if (startLoc == -1) {
            results.push_back(false);
            // Later starts assume that this patch was applied. If it would have added 3
            // characters, they are now expected 3 places earlier.
            delta -= p.length2 - p.length1;
            continue;
        }
        results.push_back(true);
        delta = startLoc - expected;
        const U text2 = endLoc == -1 ? Sl(text, startLoc, startLoc + l1) : Sl(text, startLoc, endLoc + matchMaxBits);
        if (text1 == text2) {
            // The place holds exactly the expected text, so it is replaced in one step.
            text = Sl(text, 0, startLoc) + DiffText2(p.diffs) + Sl(text, startLoc + l1);
            continue;
        }
        // The found text differs from the expected one, so the two are diffed in order to
        // translate each edit's position from the first into the second.
        Diffs diffs = DiffMain(text1, text2, false);
        // A long patch was matched by its ends alone, so its middle may be something else; with
        // too many differences it counts as failed.
        if (l1 > matchMaxBits && double(DiffLevenshtein(diffs)) / double(l1) > patchDeleteThreshold) {
            results.back() = false;
            continue;
        }
        CleanupSemanticLossless(diffs);
        long index1 = 0, index2 = 0;
        for (const auto& d : p.diffs) {
            // index1 counts along the patch, insertions included and deletions not, in step with
            // the text as it is being changed.
            if (d.op != DiffOp::Equal) index2 = DiffXIndex(diffs, index1);
            if (d.op == DiffOp::Insert) {
                text = Sl(text, 0, startLoc + index2) + d.text + Sl(text, startLoc + index2);
            } else if (d.op == DiffOp::Delete) {
                // Both ends of the deletion are translated, so characters that were added inside
                // that range in the meantime are removed with it.
                text = Sl(text, 0, startLoc + index2) +
                       Sl(text, startLoc + DiffXIndex(diffs, index1 + long(d.text.size())));
            }
            if (d.op != DiffOp::Delete) index1 += long(d.text.size());
        }
    }
    // Removes as many characters from each end as the padding added.
    text = Sl(text, long(nullPadding.size()), long(text.size()) - long(nullPadding.size()));
    return {text, results};
}

// Strict decoder: the first byte gives the length, and each following byte adds six bits, so C3 A9
// becomes 3 * 64 + 0x29 = U+00E9. Stray continuation bytes and the lead bytes C0, C1 and F5 upward
// fall through to the error, as does a sequence cut off at the end.
std::optional<U> CodePointsFromUtf8(std::string_view s) {
    U out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        char32_t c;
        size_t n;
        if (b < 0x80) {
            c = b;
            n = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            c = b & 0x1F;
            n = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            c = b & 0x0F;
            n = 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            c = b & 0x07;
            n = 4;
        } else {
            return std::nullopt;
        }
        if (i + n > s.size()) return std::nullopt;
        for (size_t k = 1; k < n; ++k) {
            const unsigned char cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (cb & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
        out += c;
        i += n;
    }
    return out;
}

// Joins surrogate pairs into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// U+1F600. A half without its partner makes the whole conversion fail.
std::optional<U> CodePointsFromUtf16(std::u16string_view s) {
    U out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return std::nullopt;
            out += char32_t(0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        } else {
            out += char32_t(u);
        }
    }
    return out;
}

std::string Utf8FromCodePoints(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) AppendUtf8(out, c);
    return out;
}

std::u16string Utf16FromCodePoints(std::u32string_view s) {
    std::u16string out;
    for (char32_t c : s) {
        if (c >= 0x10000) {
            // Reverses that sum: U+1F600 minus 0x10000 is F600, whose upper bits give D83D and
            // whose lower ten bits give DE00.
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

// Works on code points, so no edit can cut a surrogate pair in two. Equal texts give an empty
// patch text, which is different from the empty optional returned for malformed UTF-16.
std::optional<std::string> MakeTextPatch(std::u16string_view oldText, std::u16string_view newText, TextPatcher patcher) {
    const auto a = CodePointsFromUtf16(oldText);
    const auto b = CodePointsFromUtf16(newText);
    if (!a || !b) return std::nullopt;
    Diffs diffs = patcher.DiffMain(*a, *b, true);
    // Up to two diffs there is no equality with edits on both sides, so the cleanups would have
    // nothing to remove.
    if (diffs.size() > 2) {
        patcher.CleanupSemantic(diffs);
        patcher.CleanupEfficiency(diffs);
    }
    return patcher.PatchToText(patcher.PatchMake(*a, diffs));
}

std::optional<std::u16string> ApplyTextPatch(std::u16string_view text, std::string_view patch, TextPatcher patcher) {
    auto patches = patcher.PatchFromText(patch);
    const auto current = CodePointsFromUtf16(text);
    if (!patches || !current) return std::nullopt;
    // Keeps the text and drops the list of results: a patch that found no place is skipped, and
    // the caller still gets a text back.
    return Utf16FromCodePoints(patcher.PatchApply(std::move(*patches), *current).first);
}

}  // namespace zumi::text
