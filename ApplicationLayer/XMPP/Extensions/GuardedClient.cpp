#include "ApplicationLayer/XMPP/Extensions/GuardedClient.h"

#include "Platform/Clock.h"

namespace XMPP {

GuardedClient::GuardedClient(const gloox::JID& jid, const std::string& password, InboundStanzaGuard::Limits limits)
    : gloox::Client(jid, password), plain_(limits), secure_(limits), compressed_(limits) {}

template <class Deliver>
void GuardedClient::Guarded(InboundStanzaGuard& guard, const std::string& data, Deliver&& deliver) {
    const auto start = zplat::ThreadCpuTime();
    const std::string passed = guard.Filter(data);
    if (!passed.empty()) deliver(passed);
    OnChunkHandled(zplat::ThreadCpuTime() - start);
}

void GuardedClient::handleReceivedData(const gloox::ConnectionBase* connection, const std::string& data) {
    if ((m_encryption && m_encryptionActive) || (m_compression && m_compressionActive)) {
        gloox::Client::handleReceivedData(connection, data);  // comes back decrypted or decompressed
        return;
    }
    Guarded(plain_, data, [&](const std::string& d) { gloox::Client::handleReceivedData(connection, d); });
}

void GuardedClient::handleDecryptedData(const gloox::TLSBase* base, const std::string& data) {
    if (m_compression && m_compressionActive) {
        gloox::Client::handleDecryptedData(base, data);
        return;
    }
    Guarded(secure_, data, [&](const std::string& d) { gloox::Client::handleDecryptedData(base, d); });
}

void GuardedClient::handleDecompressedData(const std::string& data) {
    Guarded(compressed_, data, [&](const std::string& d) { gloox::Client::handleDecompressedData(d); });
}

size_t GuardedClient::ReducedStanzas() const {
    return plain_.ReducedStanzas() + secure_.ReducedStanzas() + compressed_.ReducedStanzas();
}

}  // namespace XMPP
