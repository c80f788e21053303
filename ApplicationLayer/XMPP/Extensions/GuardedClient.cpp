/*
 * Filters received bytes before gloox parses them and checks who sent an answer before gloox
 * dispatches it. Bytes enter at handleReceivedData; while TLS or compression is active they pass
 * through the base class and return through handleDecryptedData or handleDecompressedData, so that
 * one guard, at the innermost layer, sees them as plain XML. Parsed stanzas then reach handleTag,
 * which consults the table filled by ExpectAnswer under expectedLock_.
 */
#include "ApplicationLayer/XMPP/Extensions/GuardedClient.h"

#include <vector>

#include <gloox/tag.h>

#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

GuardedClient::GuardedClient(const gloox::JID& jid, const std::string& password, InboundStanzaGuard::Limits limits)
    : gloox::Client(jid, password), plain_(limits), secure_(limits), compressed_(limits) {}

// The guard returns nothing while a stanza is still incomplete; gloox is then not called, but the
// time spent is reported all the same.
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

void GuardedClient::handleConnect(const gloox::ConnectionBase* connection) {
    // The guards are cleared before the base class handles the connection, or half a stanza from
    // the old stream would be joined to the new stream's first bytes.
    plain_.Reset();
    secure_.Reset();
    compressed_.Reset();
    gloox::Client::handleConnect(connection);
}

void GuardedClient::ExpectAnswer(const std::string& id, AnswerFrom from) {
    if (id.empty() || !from) return;
    std::lock_guard<std::mutex> g(expectedLock_);
    expected_[id] = std::move(from);
    // Numbers start at 1 and only grow, so begin() is the oldest registration; the 4097th pushes
    // out number 1. An answered id keeps its number here until then, and erasing it from expected_
    // again does nothing.
    expectedOrder_[++expectedCount_] = id;
    while (expectedOrder_.size() > kMaxExpected) {
        expected_.erase(expectedOrder_.begin()->second);
        expectedOrder_.erase(expectedOrder_.begin());
    }
}

namespace {
// gloox keeps one application-specific condition of a stanza error and loses (never frees)
// every earlier one; a stanza carries at most one, so the last is all that is kept here too.
void KeepOneApplicationCondition(gloox::Tag* stanza) {
    for (gloox::Tag* error : stanza->findChildren("error")) {
        std::vector<gloox::Tag*> extra;
        // Collected first and removed afterwards, because removing a child changes the list being
        // walked. Of conditions a, b and c, a and b are freed and c stays.
        for (gloox::Tag* child : error->children())
            if (child->name() != "text" && child->xmlns() != "urn:ietf:params:xml:ns:xmpp-stanzas")
                extra.push_back(child);
        if (!extra.empty()) extra.pop_back();
        for (gloox::Tag* child : extra) {
            error->removeChild(child);  // unlinks only
            delete child;
        }
    }
}
}  // namespace

void GuardedClient::handleTag(gloox::Tag* tag) {
    if (tag) KeepOneApplicationCondition(tag);
    if (tag && tag->name() == "iq") {
        const std::string& type = tag->findAttribute("type");
        if (type == "result" || type == "error") {
            const std::string& id = tag->findAttribute("id");
            const gloox::JID from(tag->findAttribute("from"));
            std::unique_lock<std::mutex> g(expectedLock_);
            auto it = expected_.find(id);
            if (it != expected_.end()) {
                // The check runs with expectedLock_ held, so it must not call ExpectAnswer, which
                // would deadlock.
                if (!it->second(from)) {
                    g.unlock();
                    zumiLog((ZumiFormat("XMPP: answer to %1% from %2% dropped, not from the address asked") % id %
                             from.full())
                                .str(),
                            1);
                    // The entry stays, so the real answer can still arrive under this id.
                    return;
                }
                // The lock ends with this block, before gloox dispatches the stanza, so a handler
                // run from there may call ExpectAnswer.
                expected_.erase(it);
            }
        }
    }
    gloox::Client::handleTag(tag);
}

// Reset leaves the guards' counts alone, so the sum covers all connections of this client.
size_t GuardedClient::ReducedStanzas() const {
    return plain_.ReducedStanzas() + secure_.ReducedStanzas() + compressed_.ReducedStanzas();
}

}  // namespace XMPP
