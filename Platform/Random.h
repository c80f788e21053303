#pragma once
// Random numbers from the kernel's generator, for identifiers that must not repeat across
// runs or be guessed (track ids, tokens).
#include <cstdint>

namespace zplat {

// One 32-bit value from getrandom; false (and out unchanged) when the kernel gave none.
bool RandS(uint32_t& out);

}  // namespace zplat
