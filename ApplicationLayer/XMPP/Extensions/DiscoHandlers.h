#pragma once
// The three process-wide service-discovery handlers behind XMPP::Processor's queries: the
// features of a user's client, the identities of the XMPP server, and the address of the
// server's publish-subscribe service. Each instance lives from static initialisation to exit
// and outlives XMPP sessions.
//
// gloox hands a handler the context number of the request an answer belongs to, not the IQ's
// id, so every request gets a context of its own; the ids ("reqUserFeat" and the request
// counter, ...) name the IQs sent. gloox matches answers by id alone: an answer counts only from
// the address that was asked.
#include <gloox/disco.h>
#include <gloox/discohandler.h>
#include <gloox/jid.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace XMPP {

class GuardedClient;

// The request counter and the contexts of one handler. The counter starts at a random value
// below 65535 and is incremented before each use.
class DiscoRequestNumbers {
public:
    explicit DiscoRequestNumbers(uint32_t counterStart);
    static uint32_t RandomStart();
    // The next request's id: prefix and the incremented counter in decimal.
    std::string NextId(const std::string& prefix);
    int NextContext() { return ++context_; }

private:
    uint32_t counter_;
    int context_ = 0;
};

// Requests for one entity's disco#info, each waiting under its own context for the answer
// of the address it asked. Traits give the id prefix and how a callback hears the answer.
template <class Traits>
class DiscoInfoRequests : public gloox::DiscoHandler {
public:
    using Callback = typename Traits::Callback;

    explicit DiscoInfoRequests(uint32_t counterStart = DiscoRequestNumbers::RandomStart()) : numbers_(counterStart) {}

    // Keeps the callback for the answer of `target`.
    void registerResultCallback(const gloox::JID& target, Callback callback, int& context, std::string& requestId);
    // registerResultCallback, then asks `target` for disco#info through the client's Disco.
    // With the client's guard, an answer from anyone but `target` never reaches gloox, so a
    // forged answer leaves the request waiting for the real one.
    void Request(gloox::Disco& disco, const gloox::JID& target, Callback callback, GuardedClient* guard = nullptr);
    size_t Pending() const;

    // The callback is called once, with the answer or the failure; an answer from another
    // address than asked fails the request without an error.
    void handleDiscoInfo(const gloox::JID& from, const gloox::Disco::Info& info, int context) override;
    void handleDiscoItems(const gloox::JID&, const gloox::Disco::Items&, int) override {}
    void handleDiscoError(const gloox::JID& from, const gloox::Error* error, int context) override;

private:
    struct Waiting {
        gloox::JID target;
        Callback callback;
    };
    // The request of `context`, taken out of the table; false when there is none.
    bool p_Take(int context, Waiting& waiting);

    mutable std::mutex mutex_;
    DiscoRequestNumbers numbers_;
    std::map<int, Waiting> callbacks_;
};

struct UserFeaturesTraits {
    static constexpr const char* kPrefix = "reqUserFeat";
    using Callback = std::function<void(bool success, const std::set<std::string>& features, const gloox::Error* error)>;
    static void Answer(const Callback& callback, const gloox::Disco::Info& info);
    static void Fail(const Callback& callback, const gloox::Error* error);
};

struct ServerIdentitiesTraits {
    static constexpr const char* kPrefix = "reqServerIden";
    // The identities belong to the answer and live only during the call.
    using Callback = std::function<void(bool success, const gloox::Disco::IdentityList& identities)>;
    static void Answer(const Callback& callback, const gloox::Disco::Info& info);
    static void Fail(const Callback& callback, const gloox::Error* error);
};

// One features callback, held by a queued request alone. A request dropped before it ran (no
// session, or its queue discarded) takes its last holder with it, and the destructor answers
// (false, no features, no error) on the thread that drops it: every caller hears once. The
// request sets the handled mark first thing when it runs; from then on the handler answers.
class TriggerIfUnhandledCallback {
public:
    explicit TriggerIfUnhandledCallback(UserFeaturesTraits::Callback callback) : callback_(std::move(callback)) {}
    ~TriggerIfUnhandledCallback();
    TriggerIfUnhandledCallback(const TriggerIfUnhandledCallback&) = delete;
    TriggerIfUnhandledCallback& operator=(const TriggerIfUnhandledCallback&) = delete;

    void SetHandled() { handled_ = true; }

private:
    std::atomic<bool> handled_{false};
    UserFeaturesTraits::Callback callback_;
};

// The features of a user's client (a full address reaches that client).
class UserFeaturesDiscoHandler : public DiscoInfoRequests<UserFeaturesTraits> {
public:
    using DiscoInfoRequests::DiscoInfoRequests;
    static const std::shared_ptr<UserFeaturesDiscoHandler>& Instance();
};

// The identities of the XMPP server.
class XMPPServerIdentitiesDiscoHandler : public DiscoInfoRequests<ServerIdentitiesTraits> {
public:
    using DiscoInfoRequests::DiscoInfoRequests;
    static const std::shared_ptr<XMPPServerIdentitiesDiscoHandler>& Instance();
};

extern template class DiscoInfoRequests<UserFeaturesTraits>;
extern template class DiscoInfoRequests<ServerIdentitiesTraits>;

// Finds the server's PubSub service: disco#items of the server, then disco#info of every item;
// the first item with the identity pubsub/service wins. A lookup ends once: found, every item
// asked failed or lacked the identity, or 3000 ms passed (on global queue 1).
class PubSubServiceDiscoHandler : public gloox::DiscoHandler, public std::enable_shared_from_this<PubSubServiceDiscoHandler> {
public:
    using Callback = std::function<void(bool success, const std::string& host, const gloox::Error* error)>;
    static constexpr int kTimeoutMs = 3000;
    // The items asked for their identities, in the server's order: a deployment lists a few
    // components, and a list of thousands would send as many queries at once.
    static constexpr size_t kMaxItemsAsked = 64;

    static const std::shared_ptr<PubSubServiceDiscoHandler>& Instance();
    explicit PubSubServiceDiscoHandler(uint32_t counterStart = DiscoRequestNumbers::RandomStart());

    // Registers a lookup ("reqPubSubHost" and the counter) and asks `server` for its items.
    // Without a Disco the callback gets (false, "", none) at once. Returns the lookup's id.
    // With the client's guard, answers from anyone but the address asked never reach gloox.
    std::string Request(gloox::Disco* disco, const gloox::JID& server, Callback callback,
                        GuardedClient* guard = nullptr);
    size_t Pending() const;

    void handleDiscoInfo(const gloox::JID& from, const gloox::Disco::Info& info, int context) override;
    void handleDiscoItems(const gloox::JID& from, const gloox::Disco::Items& items, int context) override;
    void handleDiscoError(const gloox::JID& from, const gloox::Error* error, int context) override;

private:
    struct Lookup {
        Callback callback;
        gloox::JID server;
        gloox::Disco* disco = nullptr;  // the client's, which delivers this lookup's answers
        GuardedClient* guard = nullptr;
        int itemsContext = 0;
        int infoCounter = 0;
        std::set<int> pendingInfo;  // contexts of the item queries still unanswered
        uint32_t token = 0;
    };
    struct ItemQuery {
        std::string requestId;  // the lookup's
        gloox::JID item;
    };
    // Ends the lookup (the caller holds the lock) and hands back its callback, to be called
    // once the lock is released.
    Callback p_End(const std::string& requestId);
    void p_TimeOut(const std::string& requestId, uint32_t token);

    mutable std::mutex mutex_;
    DiscoRequestNumbers numbers_;
    std::map<std::string, Lookup> lookups_;
    std::map<int, std::string> itemsContexts_;
    std::map<int, ItemQuery> infoQueries_;
};

}  // namespace XMPP
