/*
 * Encodes and decodes account ids so that decoding an encoded text gives the original back.
 */
#include "ApplicationLayer/UID/zumiJidNode.h"

#include <cstring>

namespace zumi::uid_detail {

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string EscapeJidNode(const std::string& text) {
    static constexpr char kEscaped[] = " \"&'/:<>@\\";
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // strchr also matches the string's terminating zero, so a zero byte is excluded first and
        // copied as it is. "@" is 0x40 and becomes "\40".
        if (c != '\0' && std::strchr(kEscaped, c) != nullptr) {
            const auto byte = static_cast<unsigned char>(c);
            out += '\\';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

std::string UnescapeJidNode(const std::string& text, size_t length) {
    const size_t end = (length == 0 || length > text.size()) ? text.size() : length;
    std::string out;
    out.reserve(end);
    for (size_t i = 0; i < end; ++i) {
        int high = -1;
        int low = -1;
        // Both digits must lie before end. Decoded bytes are not scanned again, so "\5c20" gives
        // "\20" and not a space.
        if (text[i] == '\\' && i + 2 < end) {
            high = HexValue(text[i + 1]);
            low = HexValue(text[i + 2]);
        }
        if (high >= 0 && low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace zumi::uid_detail
