/*
 * Folds a byte range into a 128-bit or a 32-bit hash. Both functions take the same path: whole
 * blocks are read little-endian and mixed into the running state one after another, the leftover
 * bytes are mixed in as a short last block, the length is added, and a final scramble spreads the
 * bits. There is no shared state, so a result depends only on the bytes, the length and the seed.
 */
#include "Network/MurmurHash3.h"

namespace {

// Blocks are read as little-endian words byte by byte: no unaligned loads, and the
// same result on any host.
inline uint64_t Load64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

inline uint32_t Load32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The count must stay between 1 and 63, since a shift by 0 on one side means a shift by 64 on the
// other, which the language leaves undefined; the calls here use 27, 31 and 33.
inline uint64_t Rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
inline uint32_t Rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// Each step can be undone (an xor with its own shifted bits, a multiplication by an odd constant),
// so two different states never become one here.
inline uint64_t Fmix64(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

inline uint32_t Fmix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bU;
    h ^= h >> 13;
    h *= 0xc2b2ae35U;
    h ^= h >> 16;
    return h;
}

}  // namespace

std::array<uint64_t, 2> MurmurHash3_x64_128(const void* key, size_t length, uint64_t seed) {
    const auto* data = static_cast<const uint8_t*>(key);
    const size_t nblocks = length / 16;
    uint64_t h1 = seed;
    uint64_t h2 = seed;
    constexpr uint64_t c1 = 0x87c37b91114253d5ULL;
    constexpr uint64_t c2 = 0x4cf5ad432745937fULL;

    for (size_t i = 0; i < nblocks; ++i) {
        uint64_t k1 = Load64(data + i * 16);
        uint64_t k2 = Load64(data + i * 16 + 8);

        k1 *= c1;
        k1 = Rotl64(k1, 31);
        k1 *= c2;
        h1 ^= k1;
        h1 = Rotl64(h1, 27);
        // The lanes feed each other in turn: h1 takes the old h2 here, and h2 later takes the new
        // h1, so the two halves of the loop can't be swapped or run apart.
        h1 += h2;
        h1 = h1 * 5 + 0x52dce729;

        k2 *= c2;
        k2 = Rotl64(k2, 33);
        k2 *= c1;
        h2 ^= k2;
        h2 = Rotl64(h2, 31);
        h2 += h1;
        h2 = h2 * 5 + 0x38495ab5;
    }

    const uint8_t* tail = data + nblocks * 16;
    uint64_t k1 = 0;
    uint64_t k2 = 0;
    // Enters at the number of leftover bytes and falls through to the first. With 27 bytes, one
    // block is done and 11 remain: tail[10] to tail[8] fill k2, then tail[7] to tail[0] fill k1.
    switch (length & 15) {
        case 15: k2 ^= uint64_t(tail[14]) << 48; [[fallthrough]];
        case 14: k2 ^= uint64_t(tail[13]) << 40; [[fallthrough]];
        case 13: k2 ^= uint64_t(tail[12]) << 32; [[fallthrough]];
        case 12: k2 ^= uint64_t(tail[11]) << 24; [[fallthrough]];
        case 11: k2 ^= uint64_t(tail[10]) << 16; [[fallthrough]];
        case 10: k2 ^= uint64_t(tail[9]) << 8; [[fallthrough]];
        case 9:
            k2 ^= uint64_t(tail[8]);
            k2 *= c2;
            k2 = Rotl64(k2, 33);
            k2 *= c1;
            h2 ^= k2;
            [[fallthrough]];
        case 8: k1 ^= uint64_t(tail[7]) << 56; [[fallthrough]];
        case 7: k1 ^= uint64_t(tail[6]) << 48; [[fallthrough]];
        case 6: k1 ^= uint64_t(tail[5]) << 40; [[fallthrough]];
        case 5: k1 ^= uint64_t(tail[4]) << 32; [[fallthrough]];
        case 4: k1 ^= uint64_t(tail[3]) << 24; [[fallthrough]];
        case 3: k1 ^= uint64_t(tail[2]) << 16; [[fallthrough]];
        case 2: k1 ^= uint64_t(tail[1]) << 8; [[fallthrough]];
        case 1:
            k1 ^= uint64_t(tail[0]);
            k1 *= c1;
            k1 = Rotl64(k1, 31);
            k1 *= c2;
            h1 ^= k1;
            break;
        default: break;
    }

    // Trailing zero bytes in the tail change neither k1 nor k2, so only the length tells "a" from
    // "a" followed by a zero byte.
    h1 ^= uint64_t(length);
    h2 ^= uint64_t(length);
    h1 += h2;
    h2 += h1;
    h1 = Fmix64(h1);
    h2 = Fmix64(h2);
    h1 += h2;
    h2 += h1;
    return {h1, h2};
}

uint32_t MurmurHash3_x86_32(const void* key, size_t length, uint32_t seed) {
    const auto* data = static_cast<const uint8_t*>(key);
    const size_t nblocks = length / 4;
    uint32_t h1 = seed;
    constexpr uint32_t c1 = 0xcc9e2d51U;
    constexpr uint32_t c2 = 0x1b873593U;

    for (size_t i = 0; i < nblocks; ++i) {
        uint32_t k1 = Load32(data + i * 4);
        k1 *= c1;
        k1 = Rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = Rotl32(h1, 13);
        h1 = h1 * 5 + 0xe6546b64U;
    }

    const uint8_t* tail = data + nblocks * 4;
    uint32_t k1 = 0;
    // With 7 bytes, one block is done and three remain, so all three cases run; with a multiple of
    // 4 the state is left as it is.
    switch (length & 3) {
        case 3: k1 ^= uint32_t(tail[2]) << 16; [[fallthrough]];
        case 2: k1 ^= uint32_t(tail[1]) << 8; [[fallthrough]];
        case 1:
            k1 ^= tail[0];
            k1 *= c1;
            k1 = Rotl32(k1, 15);
            k1 *= c2;
            h1 ^= k1;
            break;
        default: break;
    }

    // The reference mixes in the length as a 32-bit int.
    h1 ^= uint32_t(length);
    return Fmix32(h1);
}
