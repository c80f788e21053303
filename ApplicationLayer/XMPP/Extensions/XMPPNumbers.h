#pragma once
// The ways received stanza texts are read as numbers (bytes in Base64: Tools/Text/TextEscape.h). Each reader never throws:
// a text that does not fit its rule gives no value (or the rule's fallback), and the
// extension keeps its default. Write numbers back with std::to_string.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace XMPP {

// Like a standard string-to-int: leading white space, one optional sign, then the digits up
// to the first other character. No digit, or a value beyond signed 32 bits: none.
// "12abc" -> 12, " -5" -> -5, "abc" and "99999999999" -> none.
std::optional<int32_t> ReadLenientInt32(std::string_view text);

// The whole text: one optional sign, then decimal digits only, within signed 32 bits.
// "+30" -> 30; " 30", "30s", "" and "2147483648" -> none.
std::optional<int32_t> ReadStrictInt32(std::string_view text);

// ReadStrictInt32's rule within signed 64 bits (sizes of files): "3000000000" -> 3000000000;
// "9223372036854775808" -> none.
std::optional<int64_t> ReadStrictInt64(std::string_view text);

// The whole text: one optional "+" or "-", then decimal digits only, the magnitude within
// unsigned 32 bits; "-" gives the two's complement. "-1" -> 4294967295; " 7", "12abc" -> none.
std::optional<uint32_t> ReadUnsigned32(std::string_view text);

// Leading white space, one optional sign, the leading digits; no digit gives 0 and values
// beyond signed 32 bits stop at its limits. "99999999999" -> 2147483647, "x" -> 0.
int32_t ReadSaturatingInt32(std::string_view text);

// Leading white space, one optional sign, the leading digits; no digit gives 0, overflow the
// largest value, and "-" negates modulo 2^64 (the C library's strtoull rule).
uint64_t ReadUnsigned64(std::string_view text);

// Like a standard string-to-unsigned within 32 bits: leading white space, one optional sign,
// then the digits up to the first other character. No digit, a value beyond 4294967295 or a
// negative value: none. "12abc" -> 12, " 7" -> 7, "-1" and "4294967296" -> none.
std::optional<uint32_t> ReadLenientUnsigned32(std::string_view text);

}  // namespace XMPP
