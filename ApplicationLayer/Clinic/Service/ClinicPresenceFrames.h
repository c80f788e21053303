#pragma once
// The frames of the patients' presence channel (the realtime-database protocol, version 5):
// what the client sends, and the user and status read from a received data frame.
#include <cstdint>
#include <string>

namespace ClinicPresence {

inline constexpr char kConnectFrame[] = R"({"t":"d","d":{"r":1,"a":"s","b":{"c":{"sdk.js.5-5-3":1}}}})";
inline constexpr char kKeepAliveFrame[] = "0";

// The database key of a user: URL-escaped, ".", "/" and "$" escaped as well, lower case.
std::string DatabaseKey(const std::string& userName);
std::string PresencePath(const std::string& userName);
std::string ListenFrame(uint64_t request, const std::string& path);
std::string UnlistenFrame(uint64_t request, const std::string& path);

// A data frame of a user's presence: false for anything else (acknowledgements, handshake,
// control frames, text that is no JSON).
bool ParseFrame(const std::string& text, std::string& userName, int& status);

}  // namespace ClinicPresence
