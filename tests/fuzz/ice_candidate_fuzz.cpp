// A peer's ICE candidate in the JSON form the connections hand over, as any peer may send it:
// read into a candidate whose line writes back and reads again as the same candidate, or
// refused; never a throw.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/WebRTC/Jsep.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string message(reinterpret_cast<const char*>(data), size);
    std::string unreadable, line;
    const auto candidate = zrtc::CandidateFromMessage(message, &unreadable, &line);
    if (!candidate) return 0;
    if (!unreadable.empty()) std::abort();
    std::string written;
    if (!candidate->ToString(&written)) std::abort();
    zrtc::SdpParseError error;
    const auto again = zrtc::CreateIceCandidate(candidate->sdp_mid(), candidate->sdp_mline_index(), written, &error);
    if (!again || !(again->candidate() == candidate->candidate())) std::abort();
    return 0;
}
