#pragma once
// The renewable sign-in token pair: the client asks its server for a new token and series
// (zumi:login-token), keeps the new pair wherever a later sign-in reads it, and asks the
// server to drop the pair it replaced (zumi:invalidate-token). Neither a token nor a series
// is ever logged: log lines carry TokenFingerprint.
#include <string>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"

namespace XMPP {

class AccountServicesSession;

// "(empty)" for an empty text, else the first 8 lower-case hex digits of its MD5 digest.
std::string TokenFingerprint(const std::string& text);

// <query xmlns='zumi:login-token'><token/><series/></query>: the request, and the server's
// answer (a new pair, or <error>why</error>).
class LoginToken : public Extension<LoginToken, kExtLoginToken> {
public:
    static constexpr const char* kName = "XMPP::LoginToken";
    static std::string BuildFilter();

    explicit LoginToken(const gloox::Tag* tag = nullptr);
    LoginToken(std::string token, std::string series);

    gloox::Tag* tag() const override;

    const std::string& token() const { return token_; }
    const std::string& series() const { return series_; }
    const std::string& error() const { return error_; }

private:
    std::string token_;
    std::string series_;
    std::string error_;
};

// <query xmlns='zumi:invalidate-token'><token/><series/></query>; only ever sent. A received
// one is never read.
class InvalidateToken : public Extension<InvalidateToken, kExtInvalidateToken> {
public:
    static constexpr const char* kName = "XMPP::InvalidateToken";
    static std::string BuildFilter();

    explicit InvalidateToken(const gloox::Tag* tag = nullptr);
    InvalidateToken(std::string token, std::string series);

    gloox::Tag* tag() const override;

    const std::string& token() const { return token_; }
    const std::string& series() const { return series_; }

private:
    std::string token_;
    std::string series_;
};

struct TokenPair {
    std::string token;
    std::string series;
    bool Complete() const { return !token.empty() && !series.empty(); }
    friend bool operator==(const TokenPair&, const TokenPair&) = default;
};

// Where the pair lives between sign-ins (ZumiTokenStore: the configuration, the runtime
// settings and the crash-restart record).
class TokenStore {
public:
    virtual ~TokenStore() = default;
    // The configuration's stored pair.
    virtual TokenPair Stored() = 0;
    // Into the configuration (saved), then the runtime settings.
    virtual void Store(const TokenPair& pair) = 0;
    // Into the crash-restart record, unless the session belongs to the local API or a web login.
    virtual void KeepForCrashRestart(const TokenPair& pair) = 0;
};

// Applies the server's answer to a token request, or its push of a new pair, when the
// account's own server sent it.
class LoginTokenIqHandler : public ExtensionIqHandler {
public:
    LoginTokenIqHandler(gloox::ClientBase& client, AccountServicesSession& session, TokenStore& store);
    bool handleIq(const gloox::IQ& iq) override;
    void handleIqID(const gloox::IQ& iq, int context) override;

private:
    void Apply(const TokenPair& received);

    AccountServicesSession& session_;
    TokenStore& store_;
};

// The requests, run on the session's sender thread: IQ get (resp. set) to the account's
// server, with a fresh id; the answer reaches LoginTokenIqHandler through its type.
void SendLoginTokenRequest(gloox::ClientBase& client, const TokenPair& current);
void SendInvalidateToken(gloox::ClientBase& client, const TokenPair& old);

}  // namespace XMPP
