#include "Tools/Windows/ZumiUtf.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <stdexcept>
#include <string_view>
#include <wctype.h>

#include "Tools/Text/UtfAppend.h"

namespace {

using utf_detail::AppendUtf16;
using utf_detail::AppendUtf8;
using utf_detail::kReplacement;
constexpr size_t kLowerBufferSize = 1024;

// Decodes UTF-8. A malformed part (the lead byte and the continuation bytes that were still
// valid) is one U+FFFD, or ends the decoding with false when strict.
template <class Emit>
bool DecodeUtf8(std::string_view in, bool strict, Emit emit) {
    size_t i = 0;
    const size_t n = in.size();
    while (i < n) {
        const unsigned char b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            emit(char32_t{b});
            ++i;
            continue;
        }
        int length = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        char32_t cp = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;         // overlong
            if (b == 0xED) hi = 0x9F;         // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;         // overlong
            if (b == 0xF4) hi = 0x8F;         // above U+10FFFF
        }
        size_t j = i + 1;
        bool valid = length != 0;
        for (int k = 1; valid && k < length; ++k, ++j) {
            if (j >= n) {
                valid = false;
                break;
            }
            const unsigned char c = static_cast<unsigned char>(in[j]);
            if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!valid) {
            if (strict) return false;
            emit(kReplacement);
            i = j;
            continue;
        }
        emit(cp);
        i = j;
    }
    return true;
}

template <class Emit>
bool DecodeUtf16(std::u16string_view in, bool strict, Emit emit) {
    for (size_t i = 0; i < in.size(); ++i) {
        const char16_t u = in[i];
        if (u < 0xD800 || u > 0xDFFF) {
            emit(char32_t{u});
        } else if (u <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            emit(0x10000 + ((char32_t{u} - 0xD800) << 10) + (in[i + 1] - 0xDC00));
            ++i;
        } else {
            if (strict) return false;
            emit(kReplacement);
        }
    }
    return true;
}

// Unicode lower-casing independent of the process locale.
char32_t ToLower(char32_t cp) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 != static_cast<locale_t>(0)) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
    return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
}

std::u16string LowerUtf16(const char* text) {
    std::u16string out;
    DecodeUtf8(text, false, [&](char32_t cp) { AppendUtf16(out, ToLower(cp)); });
    return out;
}

}  // namespace

char16_t* Utf8ToWide(const char* text) {
    if (text == nullptr) return nullptr;
    std::u16string wide;
    DecodeUtf8(text, false, [&](char32_t cp) { AppendUtf16(wide, cp); });
    auto* copy = static_cast<char16_t*>(std::malloc((wide.size() + 1) * sizeof(char16_t)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return copy;
}

char* WideToUtf8(const char16_t* text) {
    if (text == nullptr) return nullptr;
    std::string utf8;
    DecodeUtf16(text, false, [&](char32_t cp) { AppendUtf8(utf8, cp); });
    auto* copy = static_cast<char*>(std::malloc(utf8.size() + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, utf8.c_str(), utf8.size() + 1);
    return copy;
}

std::u16string Utf8ToWString(const std::string& text) {
    std::u16string wide;
    if (!DecodeUtf8(text, true, [&](char32_t cp) { AppendUtf16(wide, cp); }))
        throw std::range_error("Utf8ToWString: malformed UTF-8");
    return wide;
}

std::string WStringToUtf8(const std::u16string& text) {
    std::string utf8;
    if (!DecodeUtf16(text, true, [&](char32_t cp) { AppendUtf8(utf8, cp); }))
        throw std::range_error("WStringToUtf8: malformed UTF-16");
    return utf8;
}

int Utf8ICompare(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return 0;
    const std::u16string la = LowerUtf16(a), lb = LowerUtf16(b);
    return la.compare(lb) < 0 ? -1 : (la == lb ? 0 : 1);
}

int Utf8ToLowerInPlace(char* text) {
    if (text == nullptr) return 0;
    std::string lower;
    DecodeUtf8(text, false, [&](char32_t cp) { AppendUtf8(lower, ToLower(cp)); });
    if (lower.size() + 1 > kLowerBufferSize) return -1;
    std::memcpy(text, lower.c_str(), lower.size() + 1);
    return static_cast<int>(lower.size());
}
