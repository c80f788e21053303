#pragma once
// Small byte-string helpers shared by the identifier, XMPP, log, transport and sign-in
// code: XMPP node escaping, Base64 and URL percent-encoding. Texts are UTF-8 bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Two lowercase hexadecimal digits of a byte ("3a" for ':').
std::string HexByte(unsigned char byte);

// Escapes the ten characters that an XMPP node may not hold as "\" + HexByte.
// Every backslash is escaped, whatever follows it.
std::string EscapeJidNode(const std::string& text);
// Decodes "\" + two hex digits over the first `length` bytes (all of them when 0);
// anything else is copied as it stands.
std::string UnescapeJidNode(const std::string& text, size_t length = 0);

// Standard alphabet, "=" padding, no line breaks.
std::string Base64Encode(const void* bytes, size_t count);
inline std::string Base64Encode(const std::string& bytes) { return Base64Encode(bytes.data(), bytes.size()); }
// Stops at the first "=" or character outside the alphabet; never reports an error.
std::vector<uint8_t> Base64Decode(const std::string& text);

// Keeps ASCII letters, digits and ~!*()'; every other byte becomes "%" + HexByte.
std::string UrlEncode(const std::string& text);
