#pragma once
// MurmurHash3 as Austin Appleby published it. Peers derive identifiers from these
// results, so the output must stay bit-identical to the reference on every machine.
#include <array>
#include <cstddef>
#include <cstdint>

// The two 64-bit halves h1, h2 of the x64 128-bit variant; the seed starts both lanes.
std::array<uint64_t, 2> MurmurHash3_x64_128(const void* key, size_t length, uint64_t seed);

// The x86 32-bit variant.
uint32_t MurmurHash3_x86_32(const void* key, size_t length, uint32_t seed);
