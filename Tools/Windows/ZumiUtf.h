#pragma once
// UTF-8 <-> UTF-16 at the edges where a UTF-16 form is needed. Texts are UTF-8 inside the
// client. The UTF-16 forms are char16_t (wchar_t is 32-bit on Linux), so limits counted
// in UTF-16 units stay so.
#include <string>

// malloc'ed UTF-16 copy, freed by the caller with free(); null for a null text. Malformed
// sequences become U+FFFD, one per maximal ill-formed part, as the system converter does.
char16_t* Utf8ToWide(const char* text);
// The reverse, same ownership; an unpaired surrogate becomes U+FFFD.
char* WideToUtf8(const char16_t* text);
// Strict forms: malformed input throws std::range_error.
std::u16string Utf8ToWString(const std::string& text);
std::string WStringToUtf8(const std::u16string& text);
// Case-insensitive comparison of the UTF-16 forms: negative, 0 or positive; 0 when either
// text is null.
int Utf8ICompare(const char* a, const char* b);
// Lower-cases text (a buffer of at least 1024 bytes) in place. Returns the new length, 0
// for a null text, -1 when the lower-cased text would not fit in 1024 bytes with its
// terminator (text is then left unchanged).
int Utf8ToLowerInPlace(char* text);
