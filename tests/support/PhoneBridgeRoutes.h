#pragma once
// The web service's two lookups for the conference phone bridge, as the test servers answer
// them: the dial-in number list, and the conference PIN of a room, given only for the
// signed-in account's Basic credentials.
#include <functional>
#include <string>

#include "support/HttpsTestServer.h"

namespace zumitest {

inline constexpr char kPhoneBridgeNumbers[] = R"({"numbers":{"GB":["+44 20 7946 0000"],"US":["+1 555 0100"]}})";
inline constexpr char kPhoneBridgePin[] = "12345678";

// "user:password" of an "Authorization: Basic ..." value; empty when it is none.
inline std::string DecodeBasicCredentials(const std::string& header) {
    const std::string prefix = "Basic ";
    if (header.compare(0, prefix.size(), prefix) != 0) return {};
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    std::string out;
    int bits = 0, buffer = 0;
    for (size_t i = prefix.size(); i < header.size() && header[i] != '='; ++i) {
        const int v = value(header[i]);
        if (v < 0) return {};
        buffer = (buffer << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((buffer >> bits) & 0xff);
        }
    }
    return out;
}

// accepts(user, password): whether the account may have its rooms' PINs.
inline void RoutePhoneBridge(HttpsTestServer& server,
                             std::function<bool(const std::string& user, const std::string& password)> accepts) {
    server.Route("GET", "/phonenumber/list",
                 TestResponse{200, {{"Content-Type", "application/json"}}, kPhoneBridgeNumbers});
    server.Route("GET", "/api/mapConference", [accepts](const TestRequest& request) {
        const std::string credentials = DecodeBasicCredentials(request.Header("Authorization"));
        const size_t colon = credentials.find(':');
        if (colon == std::string::npos || !accepts || !accepts(credentials.substr(0, colon), credentials.substr(colon + 1)))
            return TestResponse{401, {{"WWW-Authenticate", "Basic realm=\"zumi\""}}, ""};
        const std::string key = "conference=";
        const size_t at = request.target.find(key);
        if (at == std::string::npos || at + key.size() >= request.target.size())
            return TestResponse{400, {{"Content-Type", "application/json"}}, R"({"error":"no conference"})"};
        return TestResponse{200, {{"Content-Type", "application/json"}},
                            std::string(R"({"id":)") + kPhoneBridgePin + "}"};
    });
}

}  // namespace zumitest
