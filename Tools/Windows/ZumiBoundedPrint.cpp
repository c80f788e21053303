#include "Tools/Windows/ZumiBoundedPrint.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "Platform/Thread.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Text/BoundedCopy.h"

namespace {
constexpr int kTruncated = 34;
constexpr int kInvalidArgument = 22;
constexpr size_t kSprintfBufferSize = 256;
}  // namespace

int SafeSnprintf(char* buffer, size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int n = FormatTruncatedV(buffer, size, format, arguments);
    va_end(arguments);
    return n;
}

int Sprintf256(char* buffer, const char* format, ...) {
    const char* problem = nullptr;
    int n = -1;
    if (buffer == nullptr || format == nullptr) {
        problem = "null buffer or format";
    } else {
        va_list arguments;
        va_start(arguments, format);
        n = std::vsnprintf(buffer, kSprintfBufferSize, format, arguments);
        va_end(arguments);
        if (n < 0 || static_cast<size_t>(n) >= kSprintfBufferSize) problem = "result does not fit in 256 bytes";
    }
    if (problem == nullptr) return n;
    if (buffer != nullptr) buffer[0] = '\0';
    const uint32_t thread = zplat::CurrentThreadId();
    char what[160];
    std::snprintf(what, sizeof what, "Invalid parameter passed to secure CRT function: %s, thread = %04X/%u", problem,
                  thread, thread);
    ZumiAssertHandler(what, __FILE__, "Sprintf256", __LINE__);
    errno = ERANGE;
    return -1;
}

int CopyTruncated(char* destination, size_t destinationSize, const char* source, size_t sourceLength) {
    if (destination == nullptr || destinationSize == 0) return kInvalidArgument;
    if (source == nullptr) {
        destination[0] = '\0';
        return kInvalidArgument;
    }
    const size_t length = strnlen(source, sourceLength);
    const size_t copied = length < destinationSize ? length : destinationSize - 1;
    std::memmove(destination, source, copied);
    destination[copied] = '\0';
    return copied < length ? kTruncated : 0;
}

int FilePrintfV(FILE* file, const char* format, va_list arguments) {
    if (file == nullptr || format == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return std::vfprintf(file, format, arguments);
}
