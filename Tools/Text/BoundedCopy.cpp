/*
 * Puts text into fixed buffers in two ways: the copy functions throw on overflow, the printf-style
 * ones cut.
 */
#include "Tools/Text/BoundedCopy.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "Tools/Text/ZumiFormat.h"

void ThrowStringOverflow(size_t capacity, size_t length) {
    // The numbered placeholders let the message name the length first although the capacity is fed
    // first.
    throw std::overflow_error(
        (ZumiFormat("The string operation tried to stuff %2% elements where only %1% would fit.") % capacity % length)
            .str());
}

void CopyToFixed(const std::string& text, char* buffer, size_t bufferSize) {
    // The zero case keeps the subtraction from wrapping to a huge capacity.
    const size_t capacity = bufferSize == 0 ? 0 : bufferSize - 1;
    if (bufferSize == 0 || text.size() > capacity) ThrowStringOverflow(capacity, text.size());
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
}

void CopyToFixedString(const std::string& text, char (&buffer)[128]) { CopyToFixed(text, buffer, sizeof buffer); }

int FormatTruncated(char* buffer, size_t capacity, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = FormatTruncatedV(buffer, capacity, format, ap);
    va_end(ap);
    return n;
}

int FormatTruncatedV(char* buffer, size_t capacity, const char* format, va_list arguments) {
    if (!buffer || !format || capacity == 0) return -1;
    const int n = std::vsnprintf(buffer, capacity, format, arguments);
    if (n < 0) {
        buffer[0] = '\0';
        return -1;
    }
    // vsnprintf returns the length it needed: 10 characters for capacity 8 return 8, with 7 stored
    // before the terminator.
    if (static_cast<size_t>(n) >= capacity) return static_cast<int>(capacity);
    return n;
}
