#pragma once
// The stack runs several times slower under ThreadSanitizer: cases that push many messages
// through it push this many times fewer there, checking the same.
namespace peerscale {
#if defined(__SANITIZE_THREAD__)
inline constexpr int kMessageScale = 5;
#else
inline constexpr int kMessageScale = 1;
#endif
}  // namespace peerscale
