/*
 * Tables pin how each number reader treats signs, blanks, trailing text and digits out of range.
 * Each test feeds its rows to one reader and prints the quoted text on a mismatch, so a failing
 * row can be found. The tests share no state. Where a reader can yield no value, the rows tell
 * that apart from 0; the saturating reader and the 64-bit unsigned one are held to plain numbers
 * and give 0 for empty text.
 */
#include "ApplicationLayer/XMPP/Extensions/XMPPNumbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using namespace XMPP;

constexpr std::nullopt_t none = std::nullopt;

// Blanks and one sign may lead, and reading stops at the first non-digit. In "- 5" no digit
// follows the sign, so there is no value. One step past either limit also yields none, not a
// clamped number.
TEST(XMPPNumbers, LenientInt32) {
    const struct {
        const char* text;
        std::optional<int32_t> value;
    } rows[] = {
        {"12abc", 12},       {" -5", -5},        {"\t+7x", 7},          {"abc", none},  {"", none},
        {"-", none},         {"- 5", none},      {"99999999999", none}, {"2147483647", INT32_MAX},
        {"2147483648", none}, {"-2147483648", INT32_MIN}, {"-2147483649", none}, {"007", 7},
    };
    for (const auto& r : rows) EXPECT_EQ(ReadLenientInt32(r.text), r.value) << '"' << r.text << '"';
}

// The whole text has to be the number: a blank on either side or a trailing unit refuses it, while
// a leading plus is accepted.
TEST(XMPPNumbers, StrictInt32) {
    const struct {
        const char* text;
        std::optional<int32_t> value;
    } rows[] = {
        {"30", 30},    {"+30", 30},          {"-5", -5},          {"30s", none},         {" 30", none},
        {"30 ", none}, {"", none},           {"+", none},         {"2147483648", none},  {"-2147483648", INT32_MIN},
        {"0", 0},      {"99999999999999999999", none},
    };
    for (const auto& r : rows) EXPECT_EQ(ReadStrictInt32(r.text), r.value) << '"' << r.text << '"';
}

// 3000000000 needs more than 32 bits, so that row fails if the value passes through an int32_t.
TEST(XMPPNumbers, StrictInt64) {
    const struct {
        const char* text;
        std::optional<int64_t> value;
    } rows[] = {
        {"3000000000", 3000000000},       {"+7", 7},    {"-5", -5},  {"7 ", std::nullopt}, {"", std::nullopt},
        {"9223372036854775807", INT64_MAX}, {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", INT64_MIN}, {"-9223372036854775809", std::nullopt}, {"-", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(ReadStrictInt64(r.text), r.value) << '"' << r.text << '"';
}

// A minus negates modulo 2^32: "-1" gives 4294967295 and "-4294967295" gives 1.
TEST(XMPPNumbers, Unsigned32) {
    const struct {
        const char* text;
        std::optional<uint32_t> value;
    } rows[] = {
        {"-1", 4294967295u}, {"+7", 7u},  {"4294967295", 4294967295u}, {"4294967296", none},
        {"-4294967295", 1u}, {"", none}, {" 7", none},                {"12abc", none},      {"-", none},
    };
    for (const auto& r : rows) EXPECT_EQ(ReadUnsigned32(r.text), r.value) << '"' << r.text << '"';
}

// Out-of-range text clamps to the nearer limit, and text without digits gives 0.
TEST(XMPPNumbers, SaturatingInt32) {
    const struct {
        const char* text;
        int32_t value;
    } rows[] = {
        {"5060", 5060}, {" -3abc", -3}, {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
        {"x", 0},       {"", 0},        {"2147483648", INT32_MAX},  {"-2147483648", INT32_MIN},
    };
    for (const auto& r : rows) EXPECT_EQ(ReadSaturatingInt32(r.text), r.value) << '"' << r.text << '"';
}

// For "-1", wrapping modulo 2^64 and saturating give the same number, so that row does not tell
// them apart.
TEST(XMPPNumbers, Unsigned64) {
    const struct {
        const char* text;
        uint64_t value;
    } rows[] = {
        {"1700000000123", 1700000000123ull},
        {" 42 ms", 42},
        {"", 0},
        {"ms", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", UINT64_MAX},
        {"99999999999999999999999", UINT64_MAX},
        {"-1", UINT64_MAX},
        {"+9", 9},
    };
    for (const auto& r : rows) EXPECT_EQ(ReadUnsigned64(r.text), r.value) << '"' << r.text << '"';
}

// Unlike ReadUnsigned32, a minus does not wrap: "-1" yields none, and only "-0" passes.
TEST(XMPPNumbers, LenientUnsigned32) {
    const struct {
        const char* text;
        std::optional<uint32_t> value;
    } rows[] = {
        {"12abc", 12u},      {" 7", 7u},         {"+7", 7u},   {"4294967295", 4294967295u}, {"4294967296", none},
        {"-1", none},        {"-0", 0u},         {"", none},   {"abc", none},               {"99999999999", none},
    };
    for (const auto& r : rows) EXPECT_EQ(ReadLenientUnsigned32(r.text), r.value) << '"' << r.text << '"';
}

}  // namespace
