#pragma once
// Bounded formatting into caller buffers.
#include <cstdarg>
#include <cstddef>
#include <cstdio>

// Formats with truncation; the result is always terminated. Returns the length written,
// size when the text was cut, -1 when buffer or format is null, size is 0 or formatting fails.
int SafeSnprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Formats into a 256-byte buffer. A result that does not fit is an invalid parameter: it is
// reported as an assertion, the buffer is left empty and the result is -1.
int Sprintf256(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Copies at most sourceLength bytes of source (up to its terminator), cut to
// destinationSize - 1 and terminated. Returns 0, 34 when the text was cut, or 22 for a null
// pointer or a zero destination size (the destination then holds the empty text if it can).
int CopyTruncated(char* destination, size_t destinationSize, const char* source, size_t sourceLength);
// vfprintf; -1 for a null file or format.
int FilePrintfV(FILE* file, const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));
