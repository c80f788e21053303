#include "Tools/Text/Utf.h"

#include <algorithm>
#include <cstring>

#include "Tools/Text/UtfAppend.h"

namespace {
using utf_detail::AppendUtf16;
using utf_detail::AppendUtf8;
using utf_detail::kReplacement;

template <class Char>
size_t TerminatedLength(const Char* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}
}  // namespace

std::u16string StdWideFromUtf8(const char* text, std::ptrdiff_t length) {
    std::u16string out;
    if (!text) return out;
    const size_t n = length < 0 ? TerminatedLength(text) : static_cast<size_t>(length);
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        const unsigned char lead = in[i++];
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            continue;
        }
        // Trailing bytes are taken as they come, without checking their pattern.
        size_t trail;
        char32_t cp;
        if (!(lead & 0x20)) {
            trail = 1;
            cp = lead & 0x1F;
        } else if (!(lead & 0x10)) {
            trail = 2;
            cp = lead & 0x0F;
        } else {
            trail = 3;
            cp = lead & 0x07;
        }
        if (n - i < trail) {  // cut short by the end of the input
            out += static_cast<char16_t>(kReplacement);
            break;
        }
        for (size_t k = 0; k < trail; ++k) cp = (cp << 6) | (in[i++] & 0x3F);
        AppendUtf16(out, cp);
    }
    return out;
}

std::string Utf8ToStdString(const char16_t* text, std::ptrdiff_t length) {
    std::string out;
    if (!text) return out;
    const size_t n = length < 0 ? TerminatedLength(text) : static_cast<size_t>(length);
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        const char16_t unit = text[i++];
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i == n) {
                AppendUtf8(out, kReplacement);
            } else {
                const char16_t low = text[i++];  // dropped with the high unit when not a low surrogate
                if (low >= 0xDC00 && low <= 0xDFFF)
                    AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
                else
                    AppendUtf8(out, kReplacement);
            }
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

void Utf8CutAtCharacter(std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return;
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

void CopyCutAtCharacter(const std::string& text, char* out, size_t size) {
    if (out == nullptr || size == 0) return;
    size_t n = std::min(text.size(), size - 1);
    while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

std::string TruncateUtf8(std::string text) {
    Utf8CutAtCharacter(text, kMaxMessageBodyBytes);
    return text;
}
