/*
 * Turns decimal text into integers without exceptions or locale. The readers share one scan, which
 * gathers a sign, a magnitude bounded by the caller's limit and the position where it stopped.
 * Each reader then applies its own policy to that result: whether leading space is skipped,
 * whether the scan must reach the end of the text, and what becomes of a minus or an overflow.
 */
#include "ApplicationLayer/XMPP/Extensions/XMPPNumbers.h"

#include <limits>

namespace XMPP {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct Scan {
    bool negative = false;
    bool anyDigit = false;
    bool overflow = false;  // the magnitude passed `limit`
    uint64_t magnitude = 0;
    size_t end = 0;  // first character not read
};

// Optional sign, then digits; the magnitude stops growing once it passes `limit`.
Scan ScanDigits(std::string_view text, size_t pos, uint64_t limit) {
    Scan s;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        s.negative = text[pos] == '-';
        ++pos;
    }
    for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
        s.anyDigit = true;
        // Later digits are still consumed, so `end` lies past the whole number when a strict
        // reader compares it with the text's size.
        if (s.overflow) continue;
        const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
        // Tested before multiplying, so the magnitude cannot wrap even when the limit is the
        // largest uint64_t. With limit 2147483648 and magnitude 214748364, digit 8 gives
        // 2147483640 / 10 = 214748364 and is taken; digit 9 gives 214748363 and overflows. The
        // limit must be at least 9, or the subtraction itself would wrap.
        if (s.magnitude > (limit - digit) / 10) {
            s.overflow = true;
            continue;
        }
        s.magnitude = s.magnitude * 10 + digit;
    }
    s.end = pos;
    return s;
}

size_t SkipSpace(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    return pos;
}

constexpr uint64_t kInt32Max = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

// The signed value of a scan limited to |INT32_MIN|, or none when it does not fit.
std::optional<int32_t> SignedValue(const Scan& s) {
    if (!s.anyDigit || s.overflow) return std::nullopt;
    if (s.negative) {
        if (s.magnitude > kInt32Max + 1) return std::nullopt;
        // Negated in 64 bits, because 2147483648 has no positive int32_t form; the result is then
        // exactly INT32_MIN.
        return static_cast<int32_t>(-static_cast<int64_t>(s.magnitude));
    }
    if (s.magnitude > kInt32Max) return std::nullopt;
    return static_cast<int32_t>(s.magnitude);
}

}  // namespace

std::optional<int32_t> ReadLenientInt32(std::string_view text) {
    return SignedValue(ScanDigits(text, SkipSpace(text), kInt32Max + 1));
}

std::optional<int32_t> ReadStrictInt32(std::string_view text) {
    Scan s = ScanDigits(text, 0, kInt32Max + 1);
    if (s.end != text.size()) return std::nullopt;
    return SignedValue(s);
}

std::optional<int64_t> ReadStrictInt64(std::string_view text) {
    constexpr uint64_t max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    const Scan s = ScanDigits(text, 0, max + 1);
    if (s.end != text.size() || !s.anyDigit || s.overflow) return std::nullopt;
    if (s.negative) {
        // Handled apart: 2^63 does not fit int64_t, so it could not be cast first and negated
        // afterwards.
        if (s.magnitude == max + 1) return std::numeric_limits<int64_t>::min();
        return -static_cast<int64_t>(s.magnitude);
    }
    if (s.magnitude > max) return std::nullopt;
    return static_cast<int64_t>(s.magnitude);
}

std::optional<uint32_t> ReadUnsigned32(std::string_view text) {
    Scan s = ScanDigits(text, 0, std::numeric_limits<uint32_t>::max());
    if (s.end != text.size() || !s.anyDigit || s.overflow) return std::nullopt;
    const auto value = static_cast<uint32_t>(s.magnitude);
    // The unsigned subtraction wraps, so "-4294967295" gives 1.
    return s.negative ? static_cast<uint32_t>(0u - value) : value;
}

int32_t ReadSaturatingInt32(std::string_view text) {
    Scan s = ScanDigits(text, SkipSpace(text), kInt32Max + 1);
    if (!s.anyDigit) return 0;
    if (s.negative)
        return s.overflow ? std::numeric_limits<int32_t>::min()
                          : static_cast<int32_t>(-static_cast<int64_t>(s.magnitude));
    // 2147483648 passes the scan, whose limit leaves room for INT32_MIN, so a positive value needs
    // the second test.
    if (s.overflow || s.magnitude > kInt32Max) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(s.magnitude);
}

uint64_t ReadUnsigned64(std::string_view text) {
    Scan s = ScanDigits(text, SkipSpace(text), std::numeric_limits<uint64_t>::max());
    if (!s.anyDigit) return 0;
    if (s.overflow) return std::numeric_limits<uint64_t>::max();
    return s.negative ? 0 - s.magnitude : s.magnitude;
}

std::optional<uint32_t> ReadLenientUnsigned32(std::string_view text) {
    Scan s = ScanDigits(text, SkipSpace(text), std::numeric_limits<uint32_t>::max());
    // "-0" is still accepted, as 0.
    if (!s.anyDigit || s.overflow || (s.negative && s.magnitude != 0)) return std::nullopt;
    return static_cast<uint32_t>(s.magnitude);
}

}  // namespace XMPP
