#pragma once
// What both external sign-ins (Google, an organisation's OpenID Connect provider) share: the
// random state and PKCE verifier (RFC 7636, S256), percent-encoding, and the request that
// posts a form to a token or userinfo endpoint and reads its JSON reply. No state; any thread.
#include <string>

#include "Tools/URL/json_GETer.h"

namespace zumi::oauth {

// 32 random bytes, Base64url without padding: 43 characters of A-Z a-z 0-9 - _.
std::string RandomUrlSafeString();
// The 32 raw bytes of the SHA-256 digest of the input.
std::string Sha256Digest(std::string input);
// Standard Base64 with "+" → "-", "/" → "_" and no "=".
std::string Base64UrlEncode(const std::string& bytes);
// Every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex); empty when libcurl fails.
std::string UrlEncode(const std::string& text);
// name=UrlEncode(value); the name is not encoded.
std::string QueryParam(const char* name, const std::string& value);
// The member when it is an https address, else empty: an endpoint in clear text would carry
// the code or the token where anyone on the path can read it.
std::string HttpsEndpoint(const Json::Value& document, const char* name);
// The S256 challenge of a verifier.
std::string CodeChallengeS256(const std::string& verifier);

// A POST of a form-encoded body (possibly empty) whose reply is read as JSON.
class URL_token_json_GETer : public zmt::URL_json_GETer {
public:
    explicit URL_token_json_GETer(std::string body);
    void SetDefaultHeaders() override;

    std::string body;
};

}  // namespace zumi::oauth
