#include "Tools/Windows/RemoteKeyCodes.h"

#include <gtest/gtest.h>

namespace {

struct KeyCase {
    uint32_t code;
    uint32_t virtualKey;
};

// Entries that hold both ways.
constexpr KeyCase kBothWays[] = {
    {32, 32},     {39, 222},    {44, 188},    {45, 189},    {46, 190},    {47, 191},    {59, 186},
    {61, 187},    {91, 219},    {92, 220},    {93, 221},    {126, 192},   {128, 96},    {133, 101},
    {137, 105},   {138, 111},   {139, 106},   {140, 109},   {141, 107},   {142, 110},   {0x1000, 27},
    {0x1001, 9},  {0x1003, 8},  {0x1004, 13}, {0x1006, 45}, {0x1007, 46}, {0x1008, 19}, {0x1009, 42},
    {0x100B, 12}, {0x1010, 36}, {0x1011, 35}, {0x1012, 37}, {0x1013, 38}, {0x1014, 39}, {0x1015, 40},
    {0x1016, 33}, {0x1017, 34}, {0x1020, 16}, {0x1021, 17}, {0x1022, 91}, {0x1023, 18}, {0x1024, 20},
    {0x1025, 144}, {0x1026, 145}, {0x1030, 112}, {0x1030 + 11, 123}, {0x1030 + 23, 135}, {0x1058, 47},
    {65, 65},     {90, 90},     {48, 48},     {57, 57},
};

TEST(RemoteKeyCodes, BothWays) {
    for (const KeyCase& k : kBothWays) {
        SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << k.code << " vk " << std::dec << k.virtualKey);
        EXPECT_EQ(RemoteKeyCodeToVirtualKey(k.code), k.virtualKey);
        EXPECT_EQ(VirtualKeyToRemoteKeyCode(k.virtualKey), k.code);
    }
}

TEST(RemoteKeyCodes, OneWayEntriesAndPassThrough) {
    EXPECT_EQ(RemoteKeyCodeToVirtualKey(0x1005), 13u);   // keypad Enter
    EXPECT_EQ(VirtualKeyToRemoteKeyCode(13), 0x1004u);   // Return
    EXPECT_EQ(RemoteKeyCodeToVirtualKey(0x1055), 18u);   // Menu key
    EXPECT_EQ(VirtualKeyToRemoteKeyCode(18), 0x1023u);   // Alt
    EXPECT_EQ(VirtualKeyToRemoteKeyCode(92), 0x1022u);   // right Windows key
    EXPECT_EQ(RemoteKeyCodeToVirtualKey(0x1022), 91u);
    // The application key has no entry: 93 goes out as 93 and comes back as 221.
    EXPECT_EQ(VirtualKeyToRemoteKeyCode(93), 93u);
    EXPECT_EQ(RemoteKeyCodeToVirtualKey(93), 221u);
    // Just outside the ranges.
    EXPECT_EQ(RemoteKeyCodeToVirtualKey(143), 143u);
    EXPECT_EQ(RemoteKeyCodeToVirtualKey(0x1030 + 24), 0x1030u + 24);
    EXPECT_EQ(VirtualKeyToRemoteKeyCode(136), 136u);
    EXPECT_EQ(RemoteKeyCodeToVirtualKey(0x1002), 0x1002u);
}

}  // namespace
