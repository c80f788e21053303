#pragma once
// The stack runs several times slower under ThreadSanitizer: cases that push many messages
// through it push this many times fewer there, checking the same; and what is already on its
// way through the media path (the encoder, the send and receive bins) takes this many times
// longer to come out at the other end, so bounds measured in the capture clock's ticks are
// this many times wider there.
namespace peerscale {
#if defined(__SANITIZE_THREAD__)
inline constexpr int kMessageScale = 5;
inline constexpr int kInFlightScale = 3;
#else
inline constexpr int kMessageScale = 1;
inline constexpr int kInFlightScale = 1;
#endif
}  // namespace peerscale
