/*
 * Derives the 32-bit millisecond stamp from the system clock, so it wraps about every 49.7 days
 * and follows clock adjustments.
 */
#include "MediaService/zumiMediaSendPipe.h"

#include <chrono>

uint32_t ZumiSendPipeNtpMs() {
    // NTP counts from 1900, the system clock from 1970.
    constexpr int64_t kNtpOffsetMs = 2208988800000LL;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count() + kNtpOffsetMs;
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}
