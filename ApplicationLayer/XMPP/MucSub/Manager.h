#pragma once
// The client's side of MUC subscription towards the group-chat service: whether the service
// supports it (its disco#info lists the feature, compared whole), the list of rooms the user
// is subscribed to, and the set of those rooms that the event router trusts.
//
//   XMPP::MucSub::Manager mucsub(client, registry, gloox::JID("conference." + domain));
//   … connected:
//   mucsub.setEnabled(true);
//   mucsub.setFeature(XMPP::XMLNS_ZUMI_MUC_SUBSCRIPTION);
//   mucsub.requestMucSubSupport(&groupChat);      // -> handleMucSubSupport
//   mucsub.requestSubscriptions(&groupChat);      // -> handleMucSubSubscriptions
//
// Each request has an IQ id of its own; an answer counts only from the service asked. At most
// kMaxPending requests wait, each for kPendingLifetime. Handlers are called on the receive
// thread with no lock of the manager held, so they may start further requests.
#include <gloox/iqhandler.h>
#include <gloox/jid.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "ApplicationLayer/XMPP/MucSub/Subscribe.h"

namespace gloox {
class ClientBase;
class Error;
class StanzaExtension;
}  // namespace gloox

namespace XMPP {
class ExtensionRegistry;
}

namespace XMPP::MucSub {

// Implemented by the group-chat service.
class ResultHandler {
public:
    virtual ~ResultHandler() = default;
    // usable is supported and enabled together: the value to act on.
    virtual void handleMucSubSupport(bool supported, bool enabled, bool usable) = 0;
    // The rooms the user is subscribed to (one entry per room, the room in jid); error is the
    // answer's error when it is one.
    virtual void handleMucSubSubscriptions(const std::string& id, const gloox::JID& from,
                                           const std::list<Subscribe>& subscriptions, const gloox::Error* error) = 0;
};

class Manager : public gloox::IqHandler {
public:
    static constexpr size_t kMaxPending = 32;
    static constexpr std::chrono::seconds kPendingLifetime{120};

    // Registers the Subscribe, Subscriptions and EventItems prototypes through `registry`.
    // Must not outlive the client.
    Manager(gloox::ClientBase& client, ExtensionRegistry& registry, const gloox::JID& service);
    ~Manager() override;
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    void setEnabled(bool enabled);
    // The disco feature that proves support; XMLNS_MUC_SUBSCRIPTION until set.
    void setFeature(const std::string& feature);
    bool enabled() const;
    bool supported() const;
    const gloox::JID& service() const { return service_; }

    // Both return the id of the IQ sent; nothing is sent without a handler ("").
    std::string requestMucSubSupport(ResultHandler* handler);
    std::string requestSubscriptions(ResultHandler* handler);
    // Drops the waiting requests of a handler that goes away.
    void Forget(ResultHandler* handler);
    size_t Pending() const;

    // The rooms we are subscribed to: filled by the list answer, kept by the rooms'
    // subscribe and unsubscribe. Only bare room JIDs on the service count.
    void NoteSubscribed(const gloox::JID& room, bool subscribed);
    bool IsSubscribed(const gloox::JID& room) const;

    bool handleIq(const gloox::IQ&) override { return false; }
    void handleIqID(const gloox::IQ& iq, int context) override;

private:
    enum Context : int { kSupport = 0, kSubscriptions = 1 };
    struct Request {
        Context context;
        ResultHandler* handler;
        std::chrono::steady_clock::time_point sent;
    };

    // Sends an IQ get with `payload` to the service and keeps the request under its id.
    std::string Ask(Context context, gloox::StanzaExtension* payload, ResultHandler* handler);
    bool IsRoomOnService(const gloox::JID& room) const;
    // Under the lock: drops expired requests, and the oldest beyond the cap.
    void PruneLocked();
    void AnswerSupport(const gloox::IQ& iq, ResultHandler* handler);
    void AnswerSubscriptions(const gloox::IQ& iq, ResultHandler* handler);

    gloox::ClientBase& client_;
    const gloox::JID service_;
    mutable std::mutex mutex_;
    bool supported_ = false;
    bool enabled_ = false;
    std::string feature_;
    std::map<std::string, Request> pending_;  // by IQ id
    std::set<std::string> subscribedRooms_;   // bare JIDs
};

}  // namespace XMPP::MucSub
