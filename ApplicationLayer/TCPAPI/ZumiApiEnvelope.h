#pragma once
// The "encrypted command" envelope: Base64 of a 12-byte IV, the AES-256-GCM ciphertext of the
// inner command and its 16-byte tag. The key is the install value "TcpApiKey" (Base64 of
// 32 bytes); while it is unset or malformed no envelope opens.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Standard Base64 with "=" padding; empty optional on a character outside the alphabet.
std::optional<std::vector<uint8_t>> ZumiApiBase64Decode(const std::string& text);

// False (and `plaintext` empty) unless the key is 32 bytes, the input at least 28 bytes and
// the tag matches.
bool DecryptApiPayload(const std::vector<uint8_t>& input, const std::vector<uint8_t>& additionalData,
                       std::vector<uint8_t>& plaintext);

// The key every envelope is opened with; set once before the listener opens.
void ZumiApiSetKey(std::vector<uint8_t> key);
// Reads "TcpApiKey"; a value that is not Base64 of 32 bytes leaves the key empty with a log line.
void ZumiApiLoadKey();
