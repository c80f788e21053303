#include "ApplicationLayer/XMPP/Session/ZumiClient.h"

#include <gloox/connectionbase.h>
#include <gloox/tag.h>

#include <cstdlib>

#include "Tools/Debug/zumiLog.h"

namespace XMPP {

ZumiClient::ZumiClient(const gloox::JID& jid, const std::string& password, int port)
    : gloox::Client(jid, password, port) {
    // Compressed bytes would hide the stream's shape from the bounds check.
    setCompression(false);
}

ZumiClient::~ZumiClient() = default;

bool ZumiClient::Guard(const std::string& data) {
    if (bounds_.Feed(data)) return true;
    zumiLog("XMPP: closing the stream: " + bounds_.Reason(), 0);
    disconnect(gloox::ConnParseError);
    return false;
}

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
        gloox::Client::handleTag(tag);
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
    gloox::Client::handleTag(tag);
    if (name == "a" && xmlns == gloox::XMLNS_STREAM_MANAGEMENT && onAck_)
        onAck_(std::atoi(tag->findAttribute("h").c_str()));
    // gloox resumes only from the enabled state: a resumed stream must be resumable again.
    if (m_smContext == CtxSMResumed) m_smContext = CtxSMEnabled;
}

void ZumiClient::handleReceivedData(const gloox::ConnectionBase* connection, const std::string& data) {
    // Encrypted bytes are checked once decrypted.
    if (!(m_encryption && m_encryptionActive) && !Guard(data)) return;
    gloox::Client::handleReceivedData(connection, data);
}

void ZumiClient::handleDecryptedData(const gloox::TLSBase* base, const std::string& data) {
    if (!Guard(data)) return;
    gloox::Client::handleDecryptedData(base, data);
}

void ZumiClient::disconnect(gloox::ConnectionError reason) {
    // What gloox's own Client::disconnect(reason) does; the rest is reset by its cleanup.
    m_resourceBound = false;
    m_authed = false;
    closing_ = true;
    gloox::ClientBase::disconnect(reason);
    closing_ = false;
}

void ZumiClient::handleDisconnect(const gloox::ConnectionBase* connection, gloox::ConnectionError reason) {
    if (closing_) return;
    gloox::Client::handleDisconnect(connection, reason);
}

void ZumiClient::handleConnect(const gloox::ConnectionBase* connection) {
    bounds_.Reset();
    gloox::Client::handleConnect(connection);
}

}  // namespace XMPP
