#include "ApplicationLayer/XMPP/Session/ZumiClient.h"

#include <gloox/connectionbase.h>
#include <gloox/tag.h>

#include <chrono>
#include <cstdlib>

#include "ApplicationLayer/XMPP/Session/ClosingTcpConnection.h"
#include "Tools/Debug/zumiLog.h"

namespace XMPP {

ZumiClient::ZumiClient(const gloox::JID& jid, const std::string& password, int port) : GuardedClient(jid, password) {
    setPort(port);
    setCompression(false);
}

ZumiClient::~ZumiClient() = default;

void ZumiClient::OnFeatures(gloox::Tag* tag) {
    // The legacy login (XEP-0078) would send the password in the clear: never offer it to gloox.
    tag->removeChild("auth", gloox::XMLNS_STREAM_IQAUTH);
    // SCRAM-SHA-1-PLUS stays allowed even where gloox cannot bind the channel (it then picks
    // SCRAM-SHA-1): without it gloox announces "y" in the GS2 header but proves "n", which
    // every server refuses.
    int mechanisms = gloox::SaslMechScramSha1 | gloox::SaslMechScramSha1Plus;
    if (EncryptedLink()) mechanisms |= gloox::SaslMechPlain;
    setSASLMechanisms(mechanisms);
}

void ZumiClient::CloseKeepingStream() {
    if (m_connection && m_connection->state() >= gloox::StateConnecting) handleDisconnect(m_connection, gloox::ConnTlsFailed);
}

void ZumiClient::handleTag(gloox::Tag* tag) {
    if (!tag) {
        GuardedClient::handleTag(tag);
        return;
    }
    const std::string& name = tag->name();
    const std::string& xmlns = tag->xmlns();
    if (name == "features" && xmlns == gloox::XMLNS_STREAM && !m_authed) {
        OnFeatures(tag);
        const bool startsTls = m_tls > gloox::TLSDisabled && m_encryption && !m_encryptionActive &&
                               tag->hasChild("starttls", "xmlns", gloox::XMLNS_STREAM_TLS);
        if (!startsTls && !tag->hasChild("mechanisms", "xmlns", gloox::XMLNS_STREAM_SASL)) {
            // gloox would fall back to the legacy login here.
            zumiLog("XMPP: the server offers no SASL mechanism, sign-in refused", 0);
            disconnect(gloox::ConnNoSupportedAuth);
            return;
        }
    } else if (name == "failure" && xmlns == gloox::XMLNS_STREAM_SASL) {
        saslFailure_.clear();
        for (const gloox::Tag* child : tag->children())
            if (child->name() != "text") {
                saslFailure_ = child->name();
                break;
            }
    }
    serverDelayStamp_.clear();
    if (name == "message" && offlineHandover_ && !tag->children().empty()) {
        const gloox::Tag* last = tag->children().back();
        if (last->name() == "delay" && last->xmlns() == "urn:xmpp:delay" &&
            last->findAttribute("from") == jid().server())
            serverDelayStamp_ = last->findAttribute("stamp");
    }
    GuardedClient::handleTag(tag);
    serverDelayStamp_.clear();
    // A resumed stream starts with the count the server has handled: an acknowledgement too.
    if ((name == "a" || name == "resumed") && xmlns == gloox::XMLNS_STREAM_MANAGEMENT && onAck_)
        onAck_(static_cast<uint32_t>(std::strtoull(tag->findAttribute("h").c_str(), nullptr, 10)));
    // gloox resumes only from the enabled state: a resumed stream must be resumable again.
    if (m_smContext == CtxSMResumed) m_smContext = CtxSMEnabled;
}

void ZumiClient::disconnect(gloox::ConnectionError reason) {
    // A close of the user's (sign-out, quit, another account) lets the server read everything
    // sent before it; the other closes follow a failure and wait for nothing.
    if (reason == gloox::ConnUserDisconnected)
        if (auto* tcp = dynamic_cast<ClosingTcpConnection*>(m_connection)) tcp->CloseGracefully(std::chrono::seconds(2));
    // What gloox's own Client::disconnect(reason) does; the rest is reset by its cleanup.
    m_resourceBound = false;
    m_authed = false;
    closing_ = true;
    gloox::ClientBase::disconnect(reason);
    closing_ = false;
}

void ZumiClient::AwaitOfflineMessages() { xmppPing(gloox::JID(jid().server()), &offlineHandoverEnd_); }

void ZumiClient::handleDisconnect(const gloox::ConnectionBase* connection, gloox::ConnectionError reason) {
    offlineHandover_ = false;
    if (closing_) return;
    GuardedClient::handleDisconnect(connection, reason);
}

}  // namespace XMPP
