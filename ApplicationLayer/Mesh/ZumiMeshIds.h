#pragma once
// Call ids and call-request session ids. Both come from the kernel's random pool: a call id
// names one call between two peers, and a session id is what a callee quotes back to be
// believed, so neither may be guessable from the time the client started.
#include <cstdint>
#include <functional>
#include <string>

namespace ZumiMeshCall {

// A random 32-bit base, drawn once per process, plus a 16-bit counter that wraps: two ids
// drawn one after the other always differ.
uint32_t GenerateCallId();

// 26 characters of [0-9A-Za-z], each drawn uniformly (bytes of 248 and above are drawn again,
// so no character is likelier than another).
std::string NewCallSessionId();
// The same over a byte source of the caller's (tests).
std::string NewCallSessionId(const std::function<uint8_t()>& randomByte);

}  // namespace ZumiMeshCall
