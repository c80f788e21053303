#pragma once
// UTF-8 <-> UTF-16 conversions for file names and system texts. Texts are UTF-8
// everywhere inside the client; UTF-16 (char16_t, so limits stay in UTF-16 units)
// only where an interface counts in those units.
#include <cstddef>
#include <string>
#include <string_view>

// length -1: up to the terminating zero. Malformed input never fails: code points
// above U+10FFFF and sequences cut short by the end of the input become U+FFFD.
std::u16string StdWideFromUtf8(const char* text, std::ptrdiff_t length = -1);
inline std::u16string StdWideFromUtf8(std::string_view text) {
    return StdWideFromUtf8(text.data(), static_cast<std::ptrdiff_t>(text.size()));
}

// length -1: up to the terminating zero. Unpaired surrogates become U+FFFD.
std::string Utf8ToStdString(const char16_t* text, std::ptrdiff_t length = -1);
inline std::string Utf8ToStdString(std::u16string_view text) {
    return Utf8ToStdString(text.data(), static_cast<std::ptrdiff_t>(text.size()));
}

// Cuts a UTF-8 text to its longest prefix of at most maxBytes that does not end inside a
// character.
void Utf8CutAtCharacter(std::string& text, size_t maxBytes);
// Copies text into out, a buffer of size bytes, as its longest prefix that fits with its
// terminator and does not end inside a character; nothing when out is null or size is 0.
void CopyCutAtCharacter(const std::string& text, char* out, size_t size);

// The longest message body the client sends, in bytes.
inline constexpr size_t kMaxMessageBodyBytes = 2048;
// A message body cut to at most kMaxMessageBodyBytes at a character boundary; shorter texts
// (and the empty text) are returned whole.
std::string TruncateUtf8(std::string text);
