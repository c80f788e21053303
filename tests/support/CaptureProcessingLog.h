#pragma once
// What the capture chain's processing is, as the client's log last told it: the chain reports
// its processing when it is built and again each time a change puts a new element in.
#include <string>

namespace zumi_test {

// "off", or "echo cancellation on, noise suppression off, ..."; empty when the log has no
// report.
inline std::string LastCaptureReport(const std::string& log) {
    size_t best = std::string::npos, length = 0;
    for (const std::string key : {"the capture processing is now ", " is built, processing "}) {
        const size_t at = log.rfind(key);
        if (at != std::string::npos && (best == std::string::npos || at > best)) best = at, length = key.size();
    }
    if (best == std::string::npos) return {};
    const size_t from = best + length, end = log.find_first_of("\r\n", from);
    return log.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace zumi_test
