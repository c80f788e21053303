#include "Network/MurmurHash3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t LittleEndian32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void AppendLittleEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// The reference verification: hash keys {}, {0}, {0,1}, ... {0..254} with seed 256-i,
// hash the concatenated results with seed 0 and read the first four bytes.
TEST(MurmurHash3Test, PassesTheReferenceVerification) {
    std::vector<uint8_t> key;
    std::vector<uint8_t> wide;
    std::vector<uint8_t> narrow;
    for (int i = 0; i < 256; ++i) {
        const auto halves = MurmurHash3_x64_128(key.data(), key.size(), 256 - i);
        AppendLittleEndian(wide, halves[0], 8);
        AppendLittleEndian(wide, halves[1], 8);
        AppendLittleEndian(narrow, MurmurHash3_x86_32(key.data(), key.size(), 256 - i), 4);
        key.push_back(uint8_t(i));
    }
    const auto final = MurmurHash3_x64_128(wide.data(), wide.size(), 0);
    uint8_t first[8];
    for (int i = 0; i < 8; ++i) first[i] = uint8_t(final[0] >> (8 * i));
    EXPECT_EQ(LittleEndian32(first), 0x6384BA69u);
    EXPECT_EQ(MurmurHash3_x86_32(narrow.data(), narrow.size(), 0), 0xB0F57EE3u);
}

TEST(MurmurHash3Test, MatchesFixedVectors) {
    struct Case {
        std::string key;
        uint64_t seed;
        uint64_t h1, h2;
        uint32_t narrow;  // x86_32 with the seed's low word
    };
    const Case cases[] = {
        {"", 0, 0, 0, 0},
        {"", 1, 0x4610abe56eff5cb5ULL, 0x51622daa78f83583ULL, 0x514e28b7u},
        {"hello", 0, 0xcbd8a7b341bd9b02ULL, 0x5b1e906a48ae1d19ULL, 0x248bfa47u},
        {"The quick brown fox jumps over the lazy dog", 0, 0xe34bbc7bbc071b6cULL, 0x7a433ca9c49a9347ULL,
         0x2e4ff723u},
        // One full block and a three-byte tail.
        {"0123456789abcdefXYZ", 42, 0x3fa90146b0ef7bc6ULL, 0x71a710817d54ea00ULL, 0xf8d22ff9u},
        {"alice\\40zumi.com@zumi.com/zumi-desktop", 7, 0x9ce757f086ba28f2ULL, 0x7073fe8b3cabb0c9ULL, 0x5650a5aau},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const auto halves = MurmurHash3_x64_128(c.key.data(), c.key.size(), c.seed);
        EXPECT_EQ(halves[0], c.h1);
        EXPECT_EQ(halves[1], c.h2);
        EXPECT_EQ(MurmurHash3_x86_32(c.key.data(), c.key.size(), uint32_t(c.seed)), c.narrow);
    }
}

TEST(MurmurHash3Test, SeedAbove32BitsStartsBothLanes) {
    const auto halves = MurmurHash3_x64_128("x", 1, 0x100000001ULL);
    EXPECT_EQ(halves[0], 0x14e03f9abadb01f6ULL);
    EXPECT_EQ(halves[1], 0x88bc546fe4c9aec4ULL);
}

TEST(MurmurHash3Test, ResultDoesNotDependOnAlignment) {
    const std::string text = "an unaligned key of more than two blocks!";
    std::vector<char> shifted(text.size() + 1);
    std::memcpy(shifted.data() + 1, text.data(), text.size());
    EXPECT_EQ(MurmurHash3_x64_128(shifted.data() + 1, text.size(), 3), MurmurHash3_x64_128(text.data(), text.size(), 3));
    EXPECT_EQ(MurmurHash3_x86_32(shifted.data() + 1, text.size(), 3), MurmurHash3_x86_32(text.data(), text.size(), 3));
}

}  // namespace
