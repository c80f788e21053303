#pragma once
// The session's gloox client: a GuardedClient (no stanza too deep or too large reaches gloox's
// parser) with what gloox has no hooks for, on its public virtual operations:
// - SASL: SCRAM always, PLAIN only on an encrypted link, never the legacy plaintext login;
//   a SASL failure's condition is kept (gloox knows no "credentials-expired");
// - stream management: the server's acknowledgements are reported, and a resumed stream can
//   be resumed again;
// - closing without the closing stream tag, so that the server keeps the stream for resumption.

#include <gloox/eventhandler.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "ApplicationLayer/XMPP/Extensions/GuardedClient.h"

namespace XMPP {

class ZumiClient : public GuardedClient {
public:
    ZumiClient(const gloox::JID& jid, const std::string& password, int port = -1);
    ~ZumiClient() override;

    // BOSH runs over HTTPS: the link is encrypted although gloox's own TLS is off.
    void SetTransportEncrypted(bool encrypted) { transportEncrypted_ = encrypted; }
    bool EncryptedLink() const { return transportEncrypted_ || m_encryptionActive; }

    // The condition element of the last SASL failure ("not-authorized", "credentials-expired"…).
    const std::string& SaslFailureCondition() const { return saslFailure_; }

    // Called with the number of stanzas the server has handled (modulo 2^32), at each
    // acknowledgement.
    void SetAckHandler(std::function<void(uint32_t handled)> handler) { onAck_ = std::move(handler); }

    // Closes the transport without "</stream:stream>" (and, for BOSH, without terminating the
    // HTTP session): the listeners see a TLS-failure disconnect, which the session reads as its
    // own close. The stream-management state stays for a later resumption.
    void CloseKeepingStream();

    // The number of stanzas sent on this stream-management session (the last one's number).
    int StanzasSent() const { return stanzasSent(); }

    // Whether a stream-management session exists that the server may resume.
    bool CanResume() const { return m_smContext >= CtxSMEnabled; }

    // A nonza (client state indication) as raw text: not a stanza, so not counted.
    void SendNonza(const std::string& xml) { send(xml); }

    // gloox's plain disconnect (drops the stream-management state, user-disconnected reason).
    void disconnect() { gloox::Client::disconnect(); }

    // The stamp the own server put on the message being handled: offline storage appends its
    // delay after everything the sender wrote and after the archive's stanza-id, so only a
    // delay from the server that is the message's last child is its; "" for none. A sender can
    // write any delay, with any `from`, anywhere else.
    // Only while offline storage hands over (see AwaitOfflineMessages): a server without an
    // archive adds nothing to a live message, so a delay a sender puts last would pass as its.
    const std::string& ServerDelayStamp() const { return serverDelayStamp_; }

    // Offline storage hands over what it kept while it takes the stream's first available
    // presence, before it reads anything sent after it. Called before that presence goes (its
    // first kept message may come at once); then, once it went, AwaitOfflineMessages sends a
    // ping, answered after the last kept message, which ends the time of offline stamps.
    // CancelOfflineMessages: the presence did not go.
    void ExpectOfflineMessages() { offlineHandover_ = true; }
    void AwaitOfflineMessages();
    void CancelOfflineMessages() { offlineHandover_ = false; }

    void handleTag(gloox::Tag* tag) override;
    void handleDisconnect(const gloox::ConnectionBase* connection, gloox::ConnectionError reason) override;

private:
    // Every close goes through here: while it runs, the transport's own report of the close
    // (BOSH reports a user disconnect) is not passed on, so the listeners hear one reason.
    void disconnect(gloox::ConnectionError reason) override;
    void OnFeatures(gloox::Tag* tag);

    bool transportEncrypted_ = false;
    std::string saslFailure_;
    std::string serverDelayStamp_;
    // Between the first available presence's ping and its answer (written on the sending
    // thread, read on the receiving one).
    std::atomic<bool> offlineHandover_{false};
    struct OfflineHandoverEnd : gloox::EventHandler {
        explicit OfflineHandoverEnd(std::atomic<bool>& open) : open(open) {}
        void handleEvent(const gloox::Event&) override { open = false; }
        std::atomic<bool>& open;
    } offlineHandoverEnd_{offlineHandover_};
    std::function<void(uint32_t)> onAck_;
    bool closing_ = false;
};

}  // namespace XMPP
