/*
 * Converts byte strings to and from text-safe forms, one byte or one group of bits at a time,
 * without shared state. The two digit lookups return -1 for foreign characters, which the decoders
 * use either to copy the input literally or to stop. Both escaping functions build on the same
 * lowercase hex helper.
 */
#include "Tools/Text/TextEscape.h"

#include <cstring>

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kJidEscaped[] = " \"&'/:<>@\\";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string HexByte(unsigned char byte) {
    return {kHexDigits[byte >> 4], kHexDigits[byte & 0x0f]};
}

std::string EscapeJidNode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // strchr also finds the terminator of the list, so a NUL byte has to be excluded or it
        // would be escaped.
        if (c != '\0' && std::strchr(kJidEscaped, c)) {
            out += '\\';
            out += HexByte(static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out;
}

std::string UnescapeJidNode(const std::string& text, size_t length) {
    // A length past the end is cut to the text, so an oversized value decodes everything.
    const size_t end = (length == 0 || length > text.size()) ? text.size() : length;
    std::string out;
    out.reserve(end);
    for (size_t i = 0; i < end; ++i) {
        // Both digits must lie inside the decoded range.
        if (text[i] == '\\' && i + 2 < end) {
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string Base64Encode(const void* bytes, size_t count) {
    const auto* in = static_cast<const unsigned char*>(bytes);
    std::string out;
    // Rounds up to whole groups: 4 bytes make (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((count + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    // One leftover byte fills two digits, the second padded with zero bits: "M" becomes "TQ==".
    // Two leftover bytes fill three digits: "Ma" becomes "TWE=".
    if (count - i == 1) {
        const uint32_t v = in[i] << 16;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (count - i == 2) {
        const uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::vector<uint8_t> Base64Decode(const std::string& text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t group = 0;
    int filled = 0;
    for (char c : text) {
        const int v = Base64Value(c);
        if (v < 0) break;  // "=" and foreign characters end the input
        // Each digit adds six bits at the low end, so four digits make the 24 bits that are split
        // into three bytes.
        group = (group << 6) | static_cast<uint32_t>(v);
        if (++filled == 4) {
            out.push_back(static_cast<uint8_t>(group >> 16));
            out.push_back(static_cast<uint8_t>(group >> 8));
            out.push_back(static_cast<uint8_t>(group));
            group = 0;
            filled = 0;
        }
    }
    // Three digits hold 18 bits, of which the lowest 2 are padding; two digits hold 12 bits with 4
    // of padding. A single leftover digit has too few bits for a byte and is dropped.
    if (filled == 3) {
        out.push_back(static_cast<uint8_t>(group >> 10));
        out.push_back(static_cast<uint8_t>(group >> 2));
    } else if (filled == 2) {
        out.push_back(static_cast<uint8_t>(group >> 4));
    }
    return out;
}

std::string UrlEncode(const std::string& text) {
    std::string out;
    // Three output characters per byte is the worst case, so the string does not grow in the loop.
    out.reserve(text.size() * 3);
    for (char c : text) {
        // The unsigned value is needed for bytes from 0x80 up, which a signed char would make
        // negative. "a-b c" becomes "a%2db%20c".
        const auto b = static_cast<unsigned char>(c);
        const bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                          b == '~' || b == '!' || b == '*' || b == '(' || b == ')' || b == '\'';
        if (keep) {
            out += c;
        } else {
            out += '%';
            out += HexByte(b);
        }
    }
    return out;
}
