#include "Windows/Chat/ChatLinkScanner.h"

#include <QChar>
#include <algorithm>

// How the pattern reads, and how the scanner gets the same answer without backtracking:
//
//   \b ( prefix  body+  last )
//   prefix: a scheme "name:" with "/", "//", "///" or a letter, digit or "%" after it;
//           "www" with up to three digits and a dot; or a host name ending in ".tld/"
//   body:   a run of characters that are no white space, parenthesis or angle bracket, or a
//           parenthesis group (one inner level, whose groups are not empty)
//   last:   a parenthesis group, or one body character that is no trailing punctuation
//
// White space and angle brackets end every address. From a start, the characters the body
// can take form one region (runs and whole groups, up to the first character nothing takes);
// the backtracking tries the places where `last` could go from the region's end backwards, so
// the address ends after the last group or non-punctuation character of the region, provided
// that character comes after the shortest prefix. The regions' last ends are known for every
// position from one pass from the right; the prefixes are checked in constant time from runs
// counted the same way. Positions are code points, mapped back to UTF-16 at the end.

namespace {

bool IsSpace(char32_t c) {  // the pattern's \s with Unicode properties
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x180E ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}
// Nothing of an address: white space, angle brackets, and a lone surrogate.
bool IsHardStop(char32_t c) { return IsSpace(c) || c == '<' || c == '>' || (c >= 0xD800 && c <= 0xDFFF); }
bool IsBodyChar(char32_t c) { return !IsHardStop(c) && c != '(' && c != ')'; }
bool IsTrailingPunctuation(char32_t c) {
    switch (c) {
        case '`': case '!': case '[': case ']': case '{': case '}': case ';': case ':': case '\'': case '"':
        case '.': case ',': case '?': case 0xAB: case 0xBB: case 0x201C: case 0x201D: case 0x2018: case 0x2019:
            return true;
        default:
            return false;
    }
}
bool IsLastChar(char32_t c) { return IsBodyChar(c) && !IsTrailingPunctuation(c); }
bool IsWordChar(char32_t c) {  // \w: letters, numbers and the underscore
    if (c == '_') return true;
    switch (QChar::category(c)) {
        case QChar::Letter_Uppercase: case QChar::Letter_Lowercase: case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier: case QChar::Letter_Other: case QChar::Number_DecimalDigit:
        case QChar::Number_Letter: case QChar::Number_Other:
            return true;
        default:
            return false;
    }
}
// [a-z] ignoring case: also the Kelvin sign and the long s, whose other cases are k and s.
bool IsLatinLetter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == 0x212A || c == 0x17F;
}
bool IsAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool IsSchemeNameChar(char32_t c) { return IsWordChar(c) || c == '-'; }
bool IsHostChar(char32_t c) { return IsLatinLetter(c) || IsAsciiDigit(c) || c == '.' || c == '-'; }

class Scan {
public:
    explicit Scan(QStringView text) {
        points_.reserve(static_cast<size_t>(text.size()));
        offsets_.reserve(static_cast<size_t>(text.size()) + 1);
        for (qsizetype i = 0; i < text.size(); ++i) {
            offsets_.push_back(i);
            const QChar c = text[i];
            if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                points_.push_back(QChar::surrogateToUcs4(c, text[i + 1]));
                ++i;
            } else {
                points_.push_back(c.unicode());
            }
        }
        offsets_.push_back(text.size());
        n_ = static_cast<int>(points_.size());
        CountRuns();
        FindLastEnds();
    }

    std::vector<WebAddressSpan> Addresses(int unfinishedFrom) const {
        std::vector<WebAddressSpan> found;
        int s = 0;
        while (s < n_) {
            const int end = MatchAt(s);
            if (end < 0 || s >= unfinishedFrom) {
                ++s;
                continue;
            }
            found.push_back({offsets_[static_cast<size_t>(s)], offsets_[static_cast<size_t>(end)]});
            s = end;
        }
        return found;
    }
    int LastHardStop() const {
        for (int i = n_ - 1; i >= 0; --i)
            if (IsHardStop(At(i))) return i;
        return -1;
    }

private:
    char32_t At(int i) const { return i >= 0 && i < n_ ? points_[static_cast<size_t>(i)] : 0; }
    bool Has(int i) const { return i >= 0 && i < n_; }

    void CountRuns() {
        const size_t size = static_cast<size_t>(n_) + 1;
        schemeRunEnd_.assign(size, n_);
        hostRunEnd_.assign(size, n_);
        bodyRunEnd_.assign(size, n_);
        lettersBefore_.assign(size, 0);
        for (int i = n_ - 1; i >= 0; --i) {
            const char32_t c = At(i);
            schemeRunEnd_[i] = IsSchemeNameChar(c) ? schemeRunEnd_[i + 1] : i;
            hostRunEnd_[i] = IsHostChar(c) ? hostRunEnd_[i + 1] : i;
            bodyRunEnd_[i] = IsBodyChar(c) ? bodyRunEnd_[i + 1] : i;
        }
        for (int i = 0; i < n_; ++i) lettersBefore_[i + 1] = IsLatinLetter(At(i)) ? lettersBefore_[i] + 1 : 0;
    }

    // The end of an inner group "(" run ")" at i, or -1.
    int InnerGroupEnd(int i) const {
        if (At(i) != '(') return -1;
        const int k = bodyRunEnd_[i + 1];
        return k > i + 1 && At(k) == ')' ? k + 1 : -1;
    }
    // The end of a group "(" (run | inner group)* ")" at i, or -1. A scan passes over inner
    // groups, whose own scans stop at their ")": each character is read a bounded number of times.
    int GroupEnd(int i) const {
        if (At(i) != '(') return -1;
        int j = i + 1;
        while (true) {
            j = bodyRunEnd_[j];
            if (!Has(j)) return -1;
            if (At(j) == ')') return j + 1;
            const int inner = InnerGroupEnd(j);
            if (inner < 0) return -1;
            j = inner;
        }
    }

    // For each position: where the last piece that may close an address starts and ends in the
    // region that begins there (-1: none).
    void FindLastEnds() {
        const size_t size = static_cast<size_t>(n_) + 1;
        lastStart_.assign(size, -1);
        lastEnd_.assign(size, -1);
        for (int i = n_ - 1; i >= 0; --i) {
            const char32_t c = At(i);
            int next = -1;
            bool closes = false;
            if (IsBodyChar(c)) {
                next = i + 1;
                closes = IsLastChar(c);
            } else if (c == '(') {
                next = GroupEnd(i);
                closes = next > 0;
            }
            if (next < 0) continue;
            if (lastStart_[next] >= 0) {
                lastStart_[i] = lastStart_[next];
                lastEnd_[i] = lastEnd_[next];
            } else if (closes) {
                lastStart_[i] = i;
                lastEnd_[i] = next;
            }
        }
    }

    // The end of the shortest prefix at s over the three forms, or -1.
    int ShortestPrefixEnd(int s) const {
        int best = -1;
        auto take = [&best](int end) {
            if (end >= 0 && (best < 0 || end < best)) best = end;
        };
        // name ":" then "/" or a letter, digit or "%": the name is one letter and at least one
        // more name character, and the colon comes right after the name's run.
        if (IsLatinLetter(At(s)) && Has(s + 1)) {
            const int colon = schemeRunEnd_[s + 1];
            const char32_t after = At(colon + 1);
            if (colon > s + 1 && At(colon) == ':' && Has(colon + 1) &&
                (after == '/' || IsLatinLetter(after) || IsAsciiDigit(after) || after == '%'))
                take(colon + 2);
        }
        // "www", up to three digits, a dot.
        if ((At(s) | 0x20) == 'w' && (At(s + 1) | 0x20) == 'w' && (At(s + 2) | 0x20) == 'w') {
            int digits = 0;
            while (digits < 4 && Has(s + 3 + digits) && QChar::category(At(s + 3 + digits)) == QChar::Number_DecimalDigit)
                ++digits;
            if (digits <= 3 && At(s + 3 + digits) == '.') take(s + 4 + digits);
        }
        // host characters, a dot, 2 to 63 letters, "/": the slash ends the host run, the letters
        // are the run's letter tail and the dot comes right before them.
        if (IsHostChar(At(s))) {
            const int slash = hostRunEnd_[s];
            const int letters = lettersBefore_[slash];
            const int dot = slash - 1 - letters;
            if (At(slash) == '/' && letters >= 2 && letters <= 63 && dot > s && At(dot) == '.') take(slash + 1);
        }
        return best;
    }

    int MatchAt(int s) const {
        const bool wordBefore = s > 0 && IsWordChar(At(s - 1));
        if (wordBefore == IsWordChar(At(s))) return -1;  // \b
        const int prefixEnd = ShortestPrefixEnd(s);
        if (prefixEnd < 0) return -1;
        // At least one body piece between the prefix and the last one.
        return lastStart_[s] > prefixEnd ? lastEnd_[s] : -1;
    }

    std::vector<char32_t> points_;
    std::vector<qsizetype> offsets_;
    int n_ = 0;
    std::vector<int> schemeRunEnd_, hostRunEnd_, bodyRunEnd_, lettersBefore_, lastStart_, lastEnd_;
};

}  // namespace

std::vector<WebAddressSpan> FindWebAddresses(QStringView text, qsizetype limit) {
    limit = std::max<qsizetype>(limit, 0);
    const bool cut = text.size() > limit;
    qsizetype size = cut ? limit : text.size();
    if (cut && size > 0 && text[size - 1].isHighSurrogate() && text[size].isLowSurrogate()) --size;
    const Scan scan(text.left(size));
    // After a cut, an address whose region reaches the cut may go on past it: addresses are
    // taken only up to the last white space or angle bracket before the cut.
    bool openEnd = false;
    if (cut) {
        const QChar next = text[size];
        const bool pair = next.isHighSurrogate() && size + 1 < text.size() && text[size + 1].isLowSurrogate();
        openEnd = !IsHardStop(pair ? QChar::surrogateToUcs4(next, text[size + 1]) : next.unicode());
    }
    return scan.Addresses(openEnd ? scan.LastHardStop() + 1 : static_cast<int>(size) + 1);
}
