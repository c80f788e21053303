// A peer's session description in the JSON form the connections exchange, as any peer may send
// it: a description whose SDP writes back and reads again as the same, or one fault named;
// never a throw.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/WebRTC/Jsep.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const zrtc::NegotiationMessage read = zrtc::ReadNegotiationMessage(text);
    using Fault = zrtc::NegotiationMessage::Fault;
    if ((read.fault == Fault::None) != static_cast<bool>(read.description)) std::abort();
    if (read.fault == Fault::NoSdp && !read.sdp.empty()) std::abort();
    if (!read.description) return 0;
    std::string written;
    if (!read.description->ToString(&written)) std::abort();
    zrtc::SdpParseError error;
    const auto again = zrtc::CreateSessionDescription(read.description->GetType(), written, &error);
    if (!again) std::abort();
    std::string rewritten;
    if (!again->ToString(&rewritten) || rewritten != written) std::abort();
    return 0;
}
