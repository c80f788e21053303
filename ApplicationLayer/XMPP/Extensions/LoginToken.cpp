#include "ApplicationLayer/XMPP/Extensions/LoginToken.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gloox/clientbase.h>
#include <gloox/iq.h>
#include <gloox/tag.h>


#include "ApplicationLayer/XMPP/Extensions/AccountServices.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

namespace {

const std::string kTokenQuery = "query";
const std::string kToken = "token";
const std::string kSeries = "series";
const std::string kError = "error";

gloox::Tag* PairElement(const std::string& ns, const std::string& token, const std::string& series) {
    auto* t = new gloox::Tag(kTokenQuery);
    t->setXmlns(ns);
    if (!token.empty()) new gloox::Tag(t, kToken, token);
    if (!series.empty()) new gloox::Tag(t, kSeries, series);
    return t;
}

// A version-4 UUID from the system's random source, lower case, as the client's other ids are
// made. The id of a token request is the one thing an answer is matched by; the client's
// counter ids are easy to foresee.
std::string RandomUuidText() { return boost::uuids::to_string(boost::uuids::random_generator()()); }

// To the own server, without a result handler: the answer comes to LoginTokenIqHandler.
void SendToServer(gloox::ClientBase& client, gloox::IQ::IqType type, gloox::StanzaExtension* extension) {
    gloox::IQ iq(type, gloox::JID(client.jid().server()), RandomUuidText());
    iq.addExtension(extension);
    client.send(iq);
}

}  // namespace

std::string TokenFingerprint(const std::string& text) {
    if (text.empty()) return "(empty)";
    std::string hex;
    CryptoPP::Weak::MD5 md5;
    CryptoPP::StringSource source(
        text, true, new CryptoPP::HashFilter(md5, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), false)));
    return hex.substr(0, 8);
}

// ---- LoginToken ----

std::string LoginToken::BuildFilter() { return Filter("iq", kTokenQuery, XMLNS_ZUMI_LOGIN_TOKEN); }

LoginToken::LoginToken(const gloox::Tag* tag) {
    if (!tag) return;
    if (tag->findChild(kError)) {
        error_ = ChildText(*tag, kError);
        if (error_.empty()) error_ = "(no text)";  // an empty <error/> is still an error answer
        return;
    }
    token_ = ChildText(*tag, kToken);
    series_ = ChildText(*tag, kSeries);
}

LoginToken::LoginToken(std::string token, std::string series) : token_(std::move(token)), series_(std::move(series)) {}

gloox::Tag* LoginToken::tag() const { return PairElement(XMLNS_ZUMI_LOGIN_TOKEN, token_, series_); }

// ---- InvalidateToken ----

std::string InvalidateToken::BuildFilter() { return Filter("iq", kTokenQuery, XMLNS_ZUMI_INVALIDATE_TOKEN); }

InvalidateToken::InvalidateToken(const gloox::Tag* tag) {
    if (tag) zumiLog("Should not receive InvalidateToken", 0);
}

InvalidateToken::InvalidateToken(std::string token, std::string series)
    : token_(std::move(token)), series_(std::move(series)) {}

gloox::Tag* InvalidateToken::tag() const { return PairElement(XMLNS_ZUMI_INVALIDATE_TOKEN, token_, series_); }

// ---- LoginTokenIqHandler ----

LoginTokenIqHandler::LoginTokenIqHandler(gloox::ClientBase& client, AccountServicesSession& session,
                                         TokenStore& store)
    : ExtensionIqHandler(client, kExtLoginToken), session_(session), store_(store) {}

bool LoginTokenIqHandler::handleIq(const gloox::IQ& iq) {
    return HandleGuarded("XMPP::LoginTokenIqHandler::handleIq", [&] {
        if (RefusedNotOwnServer(client_, iq, "XMPP::LoginTokenIqHandler::handleIq")) return true;
        const auto* answer = iq.findExtension<LoginToken>(kExtLoginToken);
        if (!answer) {
            zumiLog("XMPP::LoginTokenIqHandler::handleIq: No LoginToken extension found", 1);
            return false;
        }
        if (!answer->error().empty()) {
            zumiLog((ZumiFormat("XMPP::LoginTokenIqHandler: error getting token: %1%") % answer->error()).str(), 0);
        } else if (answer->token().empty() || answer->series().empty()) {
            zumiLog("XMPP::LoginTokenIqHandler::handleIq: Received empty token or series", 1);
        } else {
            Apply({answer->token(), answer->series()});
        }
        AnswerResult(client_, iq);  // a pushed pair (set) is acknowledged
        return true;
    });
}

void LoginTokenIqHandler::Apply(const TokenPair& received) {
    const TokenPair old = store_.Stored();
    zumiLog((ZumiFormat("XMPP::LoginTokenIqHandler: Received new token. Old: %1%/%2%, New: %3%/%4%") %
             TokenFingerprint(old.token) % TokenFingerprint(old.series) % TokenFingerprint(received.token) %
             TokenFingerprint(received.series))
                .str(),
            2);
    store_.Store(received);
    session_.SetTokenPassword(received.token + " " + received.series, true);
    zumiLog((ZumiFormat("XMPP::LoginTokenIqHandler: Updated credentials with token %1%/%2%") %
             TokenFingerprint(received.token) % TokenFingerprint(received.series))
                .str(),
            2);
    if (old.Complete() && old != received) {
        zumiLog((ZumiFormat("XMPP::LoginTokenIqHandler: Invalidating old token %1%/%2%") %
                 TokenFingerprint(old.token) % TokenFingerprint(old.series))
                    .str(),
                2);
        session_.InvalidateLoginToken(old.token, old.series);
    }
    session_.InitClinicPresence();
    store_.KeepForCrashRestart(received);
}

void LoginTokenIqHandler::handleIqID(const gloox::IQ&, int) {
    zumiLog("XMPP::LoginTokenIqHandler::handleIqID: Got LoginToken IqID", 1);
}

// ---- requests ----

void SendLoginTokenRequest(gloox::ClientBase& client, const TokenPair& current) {
    SendToServer(client, gloox::IQ::Get, new LoginToken(current.token, current.series));
}

void SendInvalidateToken(gloox::ClientBase& client, const TokenPair& old) {
    SendToServer(client, gloox::IQ::Set, new InvalidateToken(old.token, old.series));
}

}  // namespace XMPP
