#pragma once
// Copies of std::string into fixed character arrays. A text that does not fit with
// its terminator is an error, never silently cut: callers pass these arrays to code
// that would act on a truncated path or host name.
#include <cstdarg>
#include <cstddef>
#include <string>

// Throws std::overflow_error "The string operation tried to stuff <length> elements
// where only <capacity> would fit."
[[noreturn]] void ThrowStringOverflow(size_t capacity, size_t length);

// Copies text and its terminator into buffer of bufferSize bytes (capacity bufferSize - 1).
// The buffer is left untouched when the text does not fit.
void CopyToFixed(const std::string& text, char* buffer, size_t bufferSize);

template <size_t N>
void CopyToFixed(const std::string& text, char (&buffer)[N]) {
    static_assert(N > 0, "a fixed string needs room for its terminator");
    CopyToFixed(text, buffer, N);
}

// The 128-byte form used by crash-report fields and registry texts.
void CopyToFixedString(const std::string& text, char (&buffer)[128]);

// printf-style formatting that cuts instead of failing, for the crash and debug paths
// where nothing may allocate or throw. Returns the characters written, capacity when
// the text was cut, or -1 when buffer or format is missing or capacity is 0.
int FormatTruncated(char* buffer, size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int FormatTruncatedV(char* buffer, size_t capacity, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));
