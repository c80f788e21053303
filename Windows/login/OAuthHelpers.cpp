/*
 * Supplies the random values, encodings and form request from which the sign-in flows build their
 * addresses and token calls. The PKCE challenge chains the helpers: a verifier from
 * RandomUrlSafeString goes through Sha256Digest and then Base64UrlEncode. Failures mostly show as
 * empty strings, which callers have to check; only a failing random generator throws.
 */
#include "Windows/login/OAuthHelpers.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/sha.h>
#include <curl/curl.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "Tools/Text/zumiStringUtils.h"

namespace zumi::oauth {

std::string RandomUrlSafeString() {
    std::array<unsigned char, 32> bytes{};
    size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the
        // loop goes on from the bytes already filled.
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Without the kernel's generator there is no state or verifier worth sending.
            throw std::runtime_error("getrandom failed");
        }
        filled += static_cast<size_t>(got);
    }
    return Base64UrlEncode(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string Sha256Digest(std::string input) {
    std::string digest;
    CryptoPP::SHA256 hash;
    // The true argument pumps the whole input inside the constructor, so digest is complete on the
    // next line. The source deletes the filters attached to it.
    CryptoPP::StringSource source(input, true,
                                  new CryptoPP::HashFilter(hash, new CryptoPP::StringSink(digest)));
    return digest;
}

std::string Base64UrlEncode(const std::string& bytes) {
    std::string encoded;
    // The encoder's false argument turns off line breaks, which the loop below would otherwise
    // copy into the result.
    CryptoPP::StringSource source(bytes, true,
                                  new CryptoPP::Base64Encoder(new CryptoPP::StringSink(encoded), false));
    std::string out;
    out.reserve(encoded.size());
    // For example the bytes FB FF encode to "+/8=" and leave here as "-_8".
    for (const char c : encoded) {
        if (c == '+')
            out.push_back('-');
        else if (c == '/')
            out.push_back('_');
        else if (c != '=')
            out.push_back(c);
    }
    return out;
}

std::string UrlEncode(const std::string& text) {
    CURL* handle = curl_easy_init();
    if (!handle) return {};
    std::string out;
    // A length of 0 makes libcurl measure the text itself, which for an empty string still gives
    // an empty result.
    if (char* escaped = curl_easy_escape(handle, text.data(), static_cast<int>(text.size()))) {
        out = escaped;
        curl_free(escaped);
    }
    curl_easy_cleanup(handle);
    return out;
}

std::string QueryParam(const char* name, const std::string& value) { return std::string(name) + "=" + UrlEncode(value); }

std::string HttpsEndpoint(const Json::Value& document, const char* name) {
    // A missing member, or a document that is null because nothing was fetched, reads as null here
    // and so ends as an empty string.
    const Json::Value& value = document[name];
    if (!value.isString()) return {};
    const std::string text = value.asString();
    return IsHttpsUrl(text) ? text : std::string();
}

std::string CodeChallengeS256(const std::string& verifier) { return Base64UrlEncode(Sha256Digest(verifier)); }

URL_token_json_GETer::URL_token_json_GETer(std::string requestBody) : body(std::move(requestBody)) {
    // A POST also when the body is empty (the userinfo request).
    SetPostData(body);
}

// The 15 s cover the whole transfer, including the at most 10 s for connecting. The base class is
// called last, when this class's headers are already in the list.
void URL_token_json_GETer::SetDefaultHeaders() {
    headers = curl_slist_append(headers, "Pragma: no-cache");
    headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    headers = curl_slist_append(headers, "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 15L);
    zmt::URL_GETer::SetDefaultHeaders();
}

}  // namespace zumi::oauth
