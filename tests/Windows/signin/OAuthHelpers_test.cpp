/*
 * Checks the OAuth helpers against published vectors, small tables of inputs and outputs, and
 * properties that random values must keep. The encoders are pure string checks. The endpoint
 * lookup reads a JSON object built in place. The last test sends a real token request to a local
 * HTTPS server and then inspects the request as the server recorded it.
 */
#include "Windows/login/OAuthHelpers.h"

#include <gtest/gtest.h>

#include <set>

#include "support/HttpsTestServer.h"

namespace {


// True when no character falls outside the URL-safe Base64 alphabet, so '=', '+' and '/' fail. An
// empty text also passes, which is why the caller checks the length separately.
bool UrlSafe(const std::string& text) {
    return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
}

TEST(OAuthHelpers, TheChallengeOfRfc7636sVerifierIsTheRfcsChallenge) {
    // RFC 7636, Appendix B.
    EXPECT_EQ("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
              zumi::oauth::CodeChallengeS256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"));
    // The digest is the raw 32 bytes, not 64 hex digits.
    EXPECT_EQ(32u, zumi::oauth::Sha256Digest("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk").size());
}

TEST(OAuthHelpers, RandomValuesAre43UrlSafeCharactersAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string value = zumi::oauth::RandomUrlSafeString();
        // 43 is the unpadded Base64 length of 32 bytes: 256 bits at 6 bits a character need 42
        // full characters and one partial one.
        EXPECT_EQ(43u, value.size()) << value;
        EXPECT_TRUE(UrlSafe(value)) << value;
        seen.insert(value);
    }
    // The set drops duplicates, so a size of 50 means no value came twice.
    EXPECT_EQ(50u, seen.size());
    EXPECT_EQ(43u, zumi::oauth::CodeChallengeS256(zumi::oauth::RandomUrlSafeString()).size());
}

TEST(OAuthHelpers, Base64UrlUsesTheUrlAlphabetWithoutPadding) {
    // The fifth row hits both characters that differ from plain Base64: its bits split into 62,
    // 63, 62, 63. In the last row 42 characters use up 252 bits, and the remaining 1111 is filled
    // to 111100, which is 60 or '8'.
    const struct {
        std::string in, out;
    } cases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff\xbf", "-_-_"},
                 {std::string(32, '\xff'), "__________________________________________8"}};
    for (const auto& c : cases) EXPECT_EQ(c.out, zumi::oauth::Base64UrlEncode(c.in)) << c.in;
}

TEST(OAuthHelpers, UrlEncodeKeepsTheUnreservedSetAndEncodesEverythingElse) {
    // The explicit length 5 keeps the zero byte and the x after it in the string. The two-byte
    // UTF-8 letter shows that encoding goes byte by byte.
    const struct {
        std::string in, out;
    } cases[] = {{"openid email", "openid%20email"},
                 {"code", "code"},
                 {"https://localhost/callback", "https%3A%2F%2Flocalhost%2Fcallback"},
                 {"a-b.c_d~e", "a-b.c_d~e"},
                 {"a+b=c&d", "a%2Bb%3Dc%26d"},
                 {std::string("nul\0x", 5), "nul%00x"},
                 {"\xc3\xa9", "%C3%A9"},
                 {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(c.out, zumi::oauth::UrlEncode(c.in)) << c.in;
    EXPECT_EQ("scope=openid%20email", zumi::oauth::QueryParam("scope", "openid email"));
    // An empty value still yields the name and the equals sign.
    EXPECT_EQ("login_hint=", zumi::oauth::QueryParam("login_hint", ""));
}

TEST(OAuthHelpers, HttpsEndpointTakesOnlyHttpsAddresses) {
    Json::Value d;
    d["a"] = "https://idp.example/token";
    d["b"] = "http://idp.example/token";
    d["c"] = 5;
    EXPECT_EQ("https://idp.example/token", zumi::oauth::HttpsEndpoint(d, "a"));
    EXPECT_EQ("", zumi::oauth::HttpsEndpoint(d, "b"));
    // A value that is not a string gives an empty result, like an absent one, instead of an
    // exception.
    EXPECT_EQ("", zumi::oauth::HttpsEndpoint(d, "c"));
    EXPECT_EQ("", zumi::oauth::HttpsEndpoint(d, "missing"));
}

TEST(OAuthHelpers, ATokenRequestWithAnEmptyBodyIsStillAFormPost) {
    zumitest::HttpsTestServer server;
    server.Route("POST", "/token", zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, R"({"ok":1})"});
    zumi::oauth::URL_token_json_GETer request{std::string()};
    // The server's certificate authority has to be set on the handle before Run, or the TLS check
    // fails.
    curl_easy_setopt(request.handle, CURLOPT_CAINFO, server.CaFile().c_str());
    request.SetHeader("Authorization: Bearer abc");
    ASSERT_TRUE(request.Run(server.Url("/token")));
    EXPECT_TRUE(request.parse_error.empty());
    EXPECT_EQ(1, request.json_value["ok"].asInt());
    const auto requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_EQ("", requests[0].body);
    EXPECT_EQ("application/x-www-form-urlencoded", requests[0].Header("Content-Type"));
    EXPECT_EQ("Bearer abc", requests[0].Header("Authorization"));
    // The empty body is announced as zero bytes, so the request stays a complete POST and does not
    // turn into a GET.
    EXPECT_EQ("0", requests[0].Header("Content-Length"));
}

}  // namespace
