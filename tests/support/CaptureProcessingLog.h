#pragma once
// What the running capture's processing is, as the client's log last told it: a capture
// chain logs its processing when it is built and again when a change swaps it.
#include <string>

namespace zumi_test {

// "off", or "echo cancellation on, noise suppression off, gain control on" and the like;
// "<no capture>" when the log has neither.
inline std::string CaptureProcessingOf(const std::string& log) {
    size_t best = std::string::npos, keyLength = 0;
    for (const std::string key : {"the capture processing is now ", " is built, processing "}) {
        const size_t at = log.rfind(key);
        if (at != std::string::npos && (best == std::string::npos || at > best)) best = at, keyLength = key.size();
    }
    if (best == std::string::npos) return "<no capture>";
    const size_t from = best + keyLength, end = log.find_first_of("\r\n", from);
    return log.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace zumi_test
