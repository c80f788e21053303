#pragma once
// Whether a test program is built with AddressSanitizer, whichever compiler builds it: GCC
// defines __SANITIZE_ADDRESS__, clang answers through __has_feature. ZUMI_TEST_ASAN is defined
// (to 1) only in such builds.
#if defined(__SANITIZE_ADDRESS__)
#define ZUMI_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUMI_TEST_ASAN 1
#endif
#endif
