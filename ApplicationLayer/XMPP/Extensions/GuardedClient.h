#pragma once
// A gloox::Client whose received bytes pass an InboundStanzaGuard before gloox parses them
// (plain, inside TLS and after decompression alike), so no stanza from anyone costs more than
// its bounded size and depth. Derive the session's client from it; the test rig's clients are.
#include <gloox/client.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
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
    // A new connection starts a new stream: nothing held from a cut one carries over.
    void handleConnect(const gloox::ConnectionBase* connection) override;

    size_t ReducedStanzas() const;

    // gloox matches an IQ's answer by its id alone and forgets the id with the first answer, so
    // whoever guesses an id could answer in another's name and spoil the real answer. After
    // ExpectAnswer, a result or error with `id` reaches gloox only when `from` accepts its
    // sender; any other is dropped here, before gloox sees it. Any thread.
    using AnswerFrom = std::function<bool(const gloox::JID& sender)>;
    void ExpectAnswer(const std::string& id, AnswerFrom from);
    void handleTag(gloox::Tag* tag) override;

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

    static constexpr size_t kMaxExpected = 4096;  // unanswered IQs; beyond, the oldest go
    std::mutex expectedLock_;
    std::map<std::string, AnswerFrom> expected_;
    std::map<uint64_t, std::string> expectedOrder_;  // registration number -> id
    uint64_t expectedCount_ = 0;
};

}  // namespace XMPP
