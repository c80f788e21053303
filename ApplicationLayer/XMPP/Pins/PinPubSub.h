#pragma once
// The pin requests of one gloox client to the PubSub service: publish an item, retract an item
// (asking the service to notify subscribers), fetch a node's items; and the service's event
// messages. Each request is an IQ of its own id; gloox matches answers by id alone, so an
// answer counts only from the service asked, and an event only from the service itself.
//
//   XMPP::PinPubSub pubsub(client, pins);   // pins: the session's PinnedMessages
//   pubsub.Publish(node, messageId, pin);     // -> pins.OnPublished(node, messageId, error)
//   … catch-all message handler: if (pubsub.HandleEventMessage(message)) return;
//
// Requests run on the session's sender thread; answers and events on its receive thread.
#include <gloox/iqhandler.h>
#include <gloox/jid.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/PinItems.h"

namespace gloox {
class ClientBase;
class Error;
class Message;
}  // namespace gloox

namespace XMPP {

class Pin;

// Where the answers go: the session's pin queries (PinnedMessages).
class PinResults {
public:
    virtual ~PinResults() = default;
    // The PubSub service the session discovered; empty while none is known.
    virtual std::string PubSubHost() const = 0;
    // error is the answer's error, null for a result.
    virtual void OnPublished(const std::string& node, const std::string& itemId, const gloox::Error* error) = 0;
    virtual void OnDeleted(const std::string& node, const std::string& itemId, const gloox::Error* error) = 0;
    virtual void OnItems(const std::string& node, const std::vector<PinItem>& items, const gloox::Error* error) = 0;
    virtual void OnEvent(const PinItems& event) = 0;
};

class PinPubSub : public gloox::IqHandler {
public:
    // Requests waiting for their answer at most: older ones are dropped first.
    static constexpr size_t kMaxPending = 64;
    static constexpr std::chrono::seconds kPendingLifetime{60};
    // Items asked for when the caller gives 0 or less.
    static constexpr int kDefaultMaxItems = 20;

    // Must not outlive the client.
    PinPubSub(gloox::ClientBase& client, PinResults& results);
    ~PinPubSub() override;
    PinPubSub(const PinPubSub&) = delete;
    PinPubSub& operator=(const PinPubSub&) = delete;

    // Each returns the id of the IQ sent; nothing is sent ("") while no service is known.
    std::string Publish(const std::string& node, const std::string& itemId, const Pin& pin);
    std::string Delete(const std::string& node, const std::string& itemId);
    std::string RequestItems(const std::string& node, int maxItems);
    size_t Pending() const;

    // True when the message is a PubSub event of the service (handed to OnEvent when it names
    // a node); false for any other message, a forged one included.
    bool HandleEventMessage(const gloox::Message& message);

    bool handleIq(const gloox::IQ&) override { return false; }
    void handleIqID(const gloox::IQ& iq, int context) override;

private:
    enum Kind : int { kPublish = 0, kDelete = 1, kItems = 2 };
    struct Request {
        Kind kind;
        gloox::JID service;
        std::string node;
        std::string itemId;
        std::chrono::steady_clock::time_point sent;
        size_t maxItems = 0;  // of a fetch: more in its answer are not read
    };
    std::string Send(Kind kind, const std::string& node, const std::string& itemId, gloox::Tag* payload,
                     size_t maxItems = 0);
    void PruneLocked();

    gloox::ClientBase& client_;
    PinResults& results_;
    mutable std::mutex mutex_;
    std::map<std::string, Request> pending_;  // by IQ id
};

}  // namespace XMPP
