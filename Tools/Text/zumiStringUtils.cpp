#include "Tools/Text/zumiStringUtils.h"

#include <boost/regex.hpp>
#include <locale.h>
#include <wctype.h>

#include <cstring>
#include <exception>

#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

constexpr unsigned kMessageBoxSystemModal = 0x2000000;

locale_t Utf8Locale() {
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return locale;
}

// Decodes one UTF-8 sequence at text[pos]; 0 when the bytes there are not a valid sequence.
size_t DecodeUtf8(const std::string& text, size_t pos, char32_t& cp) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    size_t length;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    if (pos + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    static const char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

size_t EncodeUtf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Lower-cases every character whose lower-case form has the same UTF-8 length, so that an
// offset into the copy is the same offset into the original. Bytes that are not valid UTF-8
// are kept as they are.
std::string LowerKeepingOffsets(const char* text) {
    std::string out(text);
    const locale_t locale = Utf8Locale();
    size_t pos = 0;
    while (pos < out.size()) {
        char32_t cp;
        const size_t length = DecodeUtf8(out, pos, cp);
        if (length == 0) {
            ++pos;
            continue;
        }
        char32_t lower = cp;
        if (cp < 0x80) {
            if (cp >= 'A' && cp <= 'Z') lower = cp + ('a' - 'A');
        } else if (locale) {
            lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), locale));
        }
        if (lower != cp) {
            char encoded[4];
            if (EncodeUtf8(lower, encoded) == length) out.replace(pos, length, encoded, length);
        }
        pos += length;
    }
    return out;
}

}  // namespace

const char* StrIStr(const char* text, const char* pattern) {
    if (!text || !pattern) return nullptr;
    const std::string lowerText = LowerKeepingOffsets(text);
    const std::string lowerPattern = LowerKeepingOffsets(pattern);
    const size_t offset = lowerText.find(lowerPattern);
    return offset == std::string::npos ? nullptr : text + offset;
}

std::unique_ptr<char[]> NextCommandLineToken(const char** cursor) {
    if (!cursor || !*cursor) return nullptr;
    const char* p = *cursor;
    while (*p == ' ') ++p;
    if (*p == '\0') {
        *cursor = p;
        return nullptr;
    }

    const char* start;
    const char* end;
    const char* next;
    if (*p == '"') {
        start = p + 1;
        end = std::strchr(start, '"');
        if (!end) {
            zplat::MessageBox(kMessageBoxSystemModal, "Invalid arguments passed. Missing quotes.", "Zumi status");
            return nullptr;
        }
        next = end + 1;
    } else {
        start = p;
        end = std::strchr(start, ' ');
        if (!end) end = start + std::strlen(start);
        next = *end ? end + 1 : end;
    }
    while (*next == ' ') ++next;

    const size_t length = static_cast<size_t>(end - start);
    std::unique_ptr<char[]> token(new char[length + 1]);
    std::memcpy(token.get(), start, length);
    token[length] = '\0';
    *cursor = next;
    return token;
}

void TrimBlanks(std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    const size_t last = text.find_last_not_of(" \t");
    text.assign(text, first, last - first + 1);
}

bool WildcardMatch(const std::string& pattern, const std::string& text, bool caseSensitive) {
    // Every character that means something to a Perl-syntax expression is escaped, so a pattern
    // from outside only ever matches literally apart from its "*" and "?".
    static const char kSpecial[] = "\\^.$|()[]{}+/";
    std::string expression;
    expression.reserve(pattern.size() * 2);
    for (const char c : pattern) {
        if (c == '*') {
            expression += ".*";
        } else if (c == '?') {
            expression += "(.{1,1})";
        } else {
            if (c != '\0' && std::strchr(kSpecial, c)) expression += '\\';
            expression += c;
        }
    }
    try {
        boost::regex::flag_type flags = boost::regex::perl;
        if (!caseSensitive) flags |= boost::regex::icase;
        const boost::regex re(expression, flags);
        return boost::regex_match(text, re);
    } catch (const std::exception& e) {
        // Backtracking limits of long patterns of stars; treated as no match.
        zumiLog((ZumiFormat("WildcardMatch failed: %1%") % e.what()).str(), 1);
        return false;
    }
}

std::ostream& operator<<(std::ostream& out, const ZumiConnectionName& name) { return out << name.Text(); }

std::string ConnectionNameText(const ZumiConnectionName& name) { return (ZumiFormat("%s") % name).str(); }

std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool IsHttpsUrl(const std::string& url) { return AsciiLower(url.substr(0, 8)) == "https://"; }

std::string HttpsBaseUrl(const std::string& hostOrUrl) {
    if (hostOrUrl.empty()) return {};
    std::string base = hostOrUrl;
    if (!IsHttpsUrl(base)) {
        if (base.find("://") != std::string::npos) return {};
        base = "https://" + base;
    }
    while (base.size() > 8 && base.back() == '/') base.pop_back();
    return base;
}
