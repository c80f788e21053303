#pragma once
// A gloox::Client whose received bytes pass an InboundStanzaGuard before gloox parses them
// (plain, inside TLS and after decompression alike), so no stanza from anyone costs more than
// its bounded size and depth. Derive the session's client from it; the test rig's clients are.
#include <gloox/client.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "ApplicationLayer/XMPP/Extensions/InboundStanzaGuard.h"

namespace XMPP {

class GuardedClient : public gloox::Client {
public:
    GuardedClient(const gloox::JID& jid, const std::string& password,
                  InboundStanzaGuard::Limits limits = InboundStanzaGuard::Limits());

    void handleReceivedData(const gloox::ConnectionBase* connection, const std::string& data) override;
    void handleDecryptedData(const gloox::TLSBase* base, const std::string& data) override;
    void handleDecompressedData(const std::string& data) override;

    size_t ReducedStanzas() const;

protected:
    // Each received chunk of plain data once gloox has parsed and dispatched it, with the
    // thread CPU time that took (guard included).
    virtual void OnChunkHandled(std::chrono::microseconds spent) {}

private:
    template <class Deliver>
    void Guarded(InboundStanzaGuard& guard, const std::string& data, Deliver&& deliver);

    InboundStanzaGuard plain_;       // the first stream, before STARTTLS
    InboundStanzaGuard secure_;      // the streams inside TLS
    InboundStanzaGuard compressed_;  // the streams after decompression
};

}  // namespace XMPP
