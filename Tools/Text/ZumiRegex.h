#pragma once
// <regex>, without GCC 12's false -Wmaybe-uninitialized in libstdc++'s regex compiler (seen with AddressSanitizer).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#else
#include <regex>
#endif
