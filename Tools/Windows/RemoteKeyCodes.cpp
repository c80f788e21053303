#include "Tools/Windows/RemoteKeyCodes.h"

namespace {

struct KeyPair {
    uint32_t code;
    uint32_t virtualKey;
};

// Entries that hold in both directions.
constexpr KeyPair kPairs[] = {
    {32, 32},       {39, 222},      {44, 188},      {45, 189},      {46, 190},      {47, 191},
    {59, 186},      {61, 187},      {91, 219},      {92, 220},      {93, 221},      {126, 192},
    {138, 111},     {139, 106},     {140, 109},     {141, 107},     {142, 110},
    {0x1000, 27},   {0x1001, 9},    {0x1003, 8},    {0x1004, 13},   {0x1006, 45},   {0x1007, 46},
    {0x1008, 19},   {0x1009, 42},   {0x100B, 12},   {0x1010, 36},   {0x1011, 35},   {0x1012, 37},
    {0x1013, 38},   {0x1014, 39},   {0x1015, 40},   {0x1016, 33},   {0x1017, 34},   {0x1020, 16},
    {0x1021, 17},   {0x1022, 91},   {0x1023, 18},   {0x1024, 20},   {0x1025, 144},  {0x1026, 145},
    {0x1058, 47},
};
// Code to virtual key only: keypad Enter and the Menu key share the keys of Return and Alt.
constexpr KeyPair kCodeOnly[] = {{0x1005, 13}, {0x1055, 18}};
// Virtual key to code only: the right Windows key sends the same code as the left one.
constexpr KeyPair kVirtualKeyOnly[] = {{0x1022, 92}};

constexpr uint32_t kKeypadDigitCode = 128, kKeypadDigitKey = 96;
constexpr uint32_t kFunctionCode = 0x1030, kFunctionKey = 112, kFunctionCount = 24;

}  // namespace

uint32_t RemoteKeyCodeToVirtualKey(uint32_t code) {
    if (code >= kKeypadDigitCode && code < kKeypadDigitCode + 10) return kKeypadDigitKey + (code - kKeypadDigitCode);
    if (code >= kFunctionCode && code < kFunctionCode + kFunctionCount) return kFunctionKey + (code - kFunctionCode);
    for (const KeyPair& p : kPairs)
        if (p.code == code) return p.virtualKey;
    for (const KeyPair& p : kCodeOnly)
        if (p.code == code) return p.virtualKey;
    return code;
}

uint32_t VirtualKeyToRemoteKeyCode(uint32_t virtualKey) {
    if (virtualKey >= kKeypadDigitKey && virtualKey < kKeypadDigitKey + 10)
        return kKeypadDigitCode + (virtualKey - kKeypadDigitKey);
    if (virtualKey >= kFunctionKey && virtualKey < kFunctionKey + kFunctionCount)
        return kFunctionCode + (virtualKey - kFunctionKey);
    for (const KeyPair& p : kPairs)
        if (p.virtualKey == virtualKey) return p.code;
    for (const KeyPair& p : kVirtualKeyOnly)
        if (p.virtualKey == virtualKey) return p.code;
    return virtualKey;
}
