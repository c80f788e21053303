/*
 * Answers a client's whole sign-in over HTTP routes registered in the constructor, each handler
 * working on the object's own state. Opening the authorization page stores the request and mints a
 * code at the same index; the page's button leads to the approve route, which sends that code back
 * to the redirect address. The token route looks the code up and checks it against the stored
 * request, and the login route accepts either the code itself or the access token derived from it.
 * One non-recursive mutex guards the recorded vectors, so code that holds it must not call the
 * methods that take it.
 */
#include "support/OidcProviderStandIn.h"

#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cctype>

namespace zumitest {

namespace {

// A "%" is decoded only when two hex digits follow it; otherwise it is kept as it stands. So
// "a%2Fb" gives "a/b", while "100%" and "%4" come out unchanged.
std::string Decode(const std::string& text, bool plusIsBlank) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else if (plusIsBlank && text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Names are compared undecoded, the first match wins, and a pair without "=" is passed over. In
// "a=1&b=x%20y", "b" gives "x y". An empty value and an absent name both return an empty string.
std::string ValueOf(const std::string& pairs, const std::string& name, bool plusIsBlank) {
    size_t start = 0;
    while (start <= pairs.size()) {
        size_t end = pairs.find('&', start);
        if (end == std::string::npos) end = pairs.size();
        const std::string pair = pairs.substr(start, end - start);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == name) return Decode(pair.substr(eq + 1), plusIsBlank);
        // For the last pair end is pairs.size(), so this step puts start one past it and ends the
        // loop.
        start = end + 1;
    }
    return {};
}

std::string Escape(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned char: a byte above 127 taken as a negative char would give a negative index
    // into hex below.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // High four bits first, then the low four: "/" is 0x2F and becomes "%2F".
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string HtmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else
            out.push_back(c);
    }
    return out;
}

// The PKCE challenge is base64url without padding, while EVP_EncodeBlock writes plain base64. The
// 32 digest bytes encode to 44 characters, the last a "=", so the result has 43. The buffer also
// has room for the closing NUL that the call adds.
std::string S256(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    unsigned char b64[64] = {};
    const int n = EVP_EncodeBlock(b64, digest, sizeof digest);
    std::string out;
    for (int i = 0; i < n; ++i) {
        const char c = static_cast<char>(b64[i]);
        if (c == '+')
            out.push_back('-');
        else if (c == '/')
            out.push_back('_');
        else if (c != '=')
            out.push_back(c);
    }
    return out;
}

TestResponse JsonAnswer(int status, const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return TestResponse{status, {{"Content-Type", "application/json"}}, Json::writeString(builder, value)};
}

// The parser's success flag and error text are dropped, so a caller has to check the type of each
// member before using it.
Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    return value;
}

std::string QueryOf(const std::string& target) {
    const size_t q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

}  // namespace

std::string QueryValueOf(const std::string& target, const std::string& name) {
    return ValueOf(QueryOf(target), name, false);
}

std::string FormValueOf(const std::string& body, const std::string& name) { return ValueOf(body, name, true); }

// The handlers capture this, so the object must live for as long as the server may still call its
// routes.
OidcProviderStandIn::OidcProviderStandIn(HttpsTestServer& server, std::string prefix)
    : server_(server), prefix_(std::move(prefix)) {
    server_.Route("GET", prefix_ + "/.well-known/openid-configuration", [this](const TestRequest&) {
        std::lock_guard<std::mutex> g(lock_);
        if (!discoveryOverride.empty())
            return TestResponse{200, {{"Content-Type", "application/json"}}, discoveryOverride};
        Json::Value d;
        d["issuer"] = Issuer();
        d["authorization_endpoint"] = server_.Url(prefix_ + "/authorize");
        std::string token = server_.Url(prefix_ + "/token");
        if (httpTokenEndpoint) token.replace(0, 5, "http");
        d["token_endpoint"] = token;
        d["userinfo_endpoint"] = server_.Url(prefix_ + "/userinfo");
        d["code_challenge_methods_supported"].append("S256");
        return JsonAnswer(200, d);
    });
    server_.Route("GET", prefix_ + "/authorize", [this](const TestRequest& request) {
        Authorization a;
        a.clientId = QueryValueOf(request.target, "client_id");
        a.redirectUri = QueryValueOf(request.target, "redirect_uri");
        a.state = QueryValueOf(request.target, "state");
        a.challenge = QueryValueOf(request.target, "code_challenge");
        a.method = QueryValueOf(request.target, "code_challenge_method");
        a.loginHint = QueryValueOf(request.target, "login_hint");
        a.connection = QueryValueOf(request.target, "connection");
        a.organization = QueryValueOf(request.target, "organization");
        size_t ticket;
        {
            std::lock_guard<std::mutex> g(lock_);
            // The ticket is the index both vectors are about to get. Taking it and appending to
            // both under one lock keeps code n with authorization n when pages are opened at the
            // same time. Ticket 2 with state "abcdefgh" gets "code-2-abcdef"; a shorter state is
            // used whole.
            ticket = authorizations_.size();
            authorizations_.push_back(a);
            codes_.push_back("code-" + std::to_string(ticket) + "-" + a.state.substr(0, 6));
        }
        // One big button: a pointer click anywhere in its middle signs in.
        const std::string page =
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Provider sign-in</title></head>"
            "<body style=\"margin:0\"><form method=\"GET\" action=\"" +
            HtmlEscape(server_.Url(prefix_ + "/approve")) + "\"><input type=\"hidden\" name=\"ticket\" value=\"" +
            std::to_string(ticket) + "\"><p>Signing in as " + HtmlEscape(a.loginHint) +
            "</p><button id=\"signin\" type=\"submit\" style=\"position:absolute;left:0;top:0;width:100%;height:100%;"
            "font-size:40px;background:#2477BD;color:white\">Sign in</button></form></body></html>";
        return TestResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, page};
    });
    server_.Route("GET", prefix_ + "/approve", [this](const TestRequest& request) {
        const std::string ticketText = QueryValueOf(request.target, "ticket");
        // Digits are checked first because std::stoul throws on text that is no number. The lock
        // is not held here, since Approve takes it itself.
        const std::string location =
            ticketText.empty() || ticketText.find_first_not_of("0123456789") != std::string::npos
                ? std::string()
                : Approve(std::stoul(ticketText));
        if (location.empty()) return TestResponse{400, {}, "unknown ticket"};
        return HttpsTestServer::Redirect(302, location);
    });
    server_.Route("POST", prefix_ + "/token", [this](const TestRequest& request) {
        std::lock_guard<std::mutex> g(lock_);
        ++tokenRequests_;
        const std::string code = FormValueOf(request.body, "code");
        // One past the last index stands for "no such code". The chain below tests for it before
        // any branch indexes authorizations_ with ticket.
        size_t ticket = codes_.size();
        for (size_t i = 0; i < codes_.size(); ++i)
            if (codes_[i] == code) ticket = i;
        std::string verdict;
        // The first check that fails names the verdict, so a request with several mistakes reports
        // only the earliest in this order.
        if (FormValueOf(request.body, "grant_type") != "authorization_code")
            verdict = "grant_type";
        else if (request.Header("Content-Type") != "application/x-www-form-urlencoded")
            verdict = "content type";
        else if (ticket == codes_.size())
            verdict = "unknown code";
        else if (FormValueOf(request.body, "redirect_uri") != authorizations_[ticket].redirectUri)
            verdict = "redirect_uri";
        else if (FormValueOf(request.body, "client_id") != authorizations_[ticket].clientId)
            verdict = "client_id";
        else if (!clientSecret.empty() && FormValueOf(request.body, "client_secret") != clientSecret)
            verdict = "client_secret";
        else if (authorizations_[ticket].method != "S256" ||
                 S256(FormValueOf(request.body, "code_verifier")) != authorizations_[ticket].challenge)
            verdict = "verifier";
        else
            verdict = "ok";
        verdicts_.push_back(verdict);
        // Called with lock_ held: a callback that used Approve or one of the recording getters
        // would wait for itself. The verdict is already recorded by then.
        if (onEvent) onEvent("token " + verdict);
        if (verdict != "ok") {
            Json::Value e;
            // The error code is the same for every refusal; only the description tells which check
            // failed.
            e["error"] = "invalid_grant";
            e["error_description"] = verdict;
            return JsonAnswer(400, e);
        }
        Json::Value t;
        // The token carries its code, "access-code-0-abcdef" for "code-0-abcdef", so the login
        // route can recognise it from codes_ without a list of tokens.
        if (!omitAccessToken) t["access_token"] = "access-" + code;
        t["id_token"] = "id-" + code;
        t["token_type"] = "Bearer";
        t["expires_in"] = 3600;
        return JsonAnswer(200, t);
    });
    server_.Route("POST", prefix_ + "/userinfo", [this](const TestRequest& request) {
        std::lock_guard<std::mutex> g(lock_);
        // rfind with position 0 matches only at the start of the header, so this is a prefix test.
        if (request.Header("Authorization").rfind("Bearer access-", 0) != 0) return TestResponse{401, {}, ""};
        Json::Value u;
        u["email"] = email;
        u["email_verified"] = true;
        return JsonAnswer(200, u);
    });
    // The service's side: what the provider gave becomes the service's credentials.
    server_.Route("POST", prefix_ + "/login", [this](const TestRequest& request) {
        std::lock_guard<std::mutex> g(lock_);
        // Const, so looking up a missing member yields a null value and does not add it to the
        // body just recorded.
        const Json::Value body = ParseJson(request.body);
        logins_.push_back(body);
        bool known = false;
        const std::string accessToken = body["accessToken"].isString() ? body["accessToken"].asString() : "";
        const std::string code = body["code"].isString() ? body["code"].asString() : "";
        // Either credential is enough. Codes stay in the list after the token exchange, so an
        // access token made from one is still found here.
        for (const std::string& issued : codes_)
            if ((!accessToken.empty() && accessToken == "access-" + issued) || (!code.empty() && code == issued))
                known = true;
        // A refusal comes before what was carried, and a body with both credentials is reported as
        // "login code".
        if (onEvent) onEvent(refuseLogin || !known ? "login refused" : !code.empty() ? "login code" : "login accessToken");
        if (refuseLogin || !known) {
            Json::Value e;
            e["status"] = 401;
            e["message"] = "sign-in refused";
            // The refusal travels in the JSON status; the HTTP status stays 200, as for a
            // successful sign-in.
            return JsonAnswer(200, e);
        }
        Json::Value r;
        r["status"] = 200;
        r["email"] = email;
        r["xmpp_token"] = xmppToken;
        r["xmpp_serial"] = xmppSerial;
        return JsonAnswer(200, r);
    });
}

std::string OidcProviderStandIn::Approve(size_t ticket) const {
    std::lock_guard<std::mutex> g(lock_);
    // The empty result is what the approve route turns into its 400 answer.
    if (ticket >= authorizations_.size()) return {};
    const Authorization& a = authorizations_[ticket];
    const std::string state = returnedState.empty() ? a.state : returnedState;
    // An address that already has a query is extended: "/cb?x=1" goes on with "&code=", "/cb" with
    // "?code=".
    return a.redirectUri + (a.redirectUri.find('?') == std::string::npos ? "?" : "&") + "code=" + Escape(codes_[ticket]) +
           "&state=" + Escape(state);
}

// Takes no lock, which lets the discovery handler call it while holding lock_.
std::string OidcProviderStandIn::Issuer() const { return server_.Url(prefix_); }
std::string OidcProviderStandIn::ConfigurationUrl() const { return Issuer() + "/.well-known/openid-configuration"; }
std::string OidcProviderStandIn::LoginUrl() const { return Issuer() + "/login"; }

// The copy is made before the lock is released, so the caller's list does not change as further
// requests arrive. The getters below work the same way.
std::vector<OidcProviderStandIn::Authorization> OidcProviderStandIn::Authorizations() const {
    std::lock_guard<std::mutex> g(lock_);
    return authorizations_;
}

int OidcProviderStandIn::TokenRequests() const {
    std::lock_guard<std::mutex> g(lock_);
    return tokenRequests_;
}

std::vector<std::string> OidcProviderStandIn::TokenVerdicts() const {
    std::lock_guard<std::mutex> g(lock_);
    return verdicts_;
}

std::vector<Json::Value> OidcProviderStandIn::LoginBodies() const {
    std::lock_guard<std::mutex> g(lock_);
    return logins_;
}

}  // namespace zumitest
