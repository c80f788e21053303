/*
 * Sends service-discovery queries and pairs each answer with its waiting callback through the
 * context number given to gloox. Feature and identity requests take one step: register, ask, then
 * take the entry out when the answer comes. A PubSub lookup takes two, the server's items and then
 * the identities of each item asked, with a timer that ends it if neither step does. Each handler
 * keeps its tables under one mutex, registers before it sends, and sends and calls back with the
 * mutex released, so a callback may start a new request.
 */
#include "ApplicationLayer/XMPP/Extensions/DiscoHandlers.h"

#include <random>
#include <utility>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/GuardedClient.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"
#include "Tools/dispatch/scheduler.h"

namespace XMPP {

// --- Numbers ---

DiscoRequestNumbers::DiscoRequestNumbers(uint32_t counterStart) : counter_(counterStart) {}

// The remainder lies in 0 to 65534, so the first number used is 1 to 65535.
uint32_t DiscoRequestNumbers::RandomStart() { return std::random_device()() % 65535; }

// With the counter at 41, the prefix "reqUserFeat" gives "reqUserFeat42". The counter and the
// contexts have no lock of their own: the handlers use them with their mutex held.
std::string DiscoRequestNumbers::NextId(const std::string& prefix) { return prefix + std::to_string(++counter_); }

// --- Features and identities ---

template <class Traits>
void DiscoInfoRequests<Traits>::registerResultCallback(const gloox::JID& target, Callback callback, int& context,
                                                       std::string& requestId) {
    // The id, the context and the table entry are made under one lock, so concurrent requests
    // cannot share a number.
    std::lock_guard<std::mutex> guard(mutex_);
    requestId = numbers_.NextId(Traits::kPrefix);
    context = numbers_.NextContext();
    callbacks_[context] = Waiting{target, std::move(callback)};
}

template <class Traits>
void DiscoInfoRequests<Traits>::Request(gloox::Disco& disco, const gloox::JID& target, Callback callback,
                                        GuardedClient* guard) {
    int context = 0;
    std::string requestId;
    registerResultCallback(target, std::move(callback), context, requestId);
    // The guard must know the id and the expected sender before the query leaves, or a quick
    // answer could arrive first. The lambda keeps its own copy of the address, since target is
    // only a reference.
    if (guard) guard->ExpectAnswer(requestId, [full = target.full()](const gloox::JID& from) { return from.full() == full; });
    disco.getDiscoInfo(target, gloox::EmptyString, this, context, requestId);
}

template <class Traits>
size_t DiscoInfoRequests<Traits>::Pending() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return callbacks_.size();
}

// Finding and erasing under one lock lets only one answer claim a request: a second one with the
// same context gets false. The callback is moved out so that it can run after the lock is
// released.
template <class Traits>
bool DiscoInfoRequests<Traits>::p_Take(int context, Waiting& waiting) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = callbacks_.find(context);
    if (it == callbacks_.end()) return false;
    waiting = std::move(it->second);
    callbacks_.erase(it);
    return true;
}

template <class Traits>
void DiscoInfoRequests<Traits>::handleDiscoInfo(const gloox::JID& from, const gloox::Disco::Info& info, int context) {
    Waiting waiting;
    if (!p_Take(context, waiting) || !waiting.callback) return;
    if (from.full() != waiting.target.full()) {
        zumiLog((ZumiFormat("%1%: answer from %2% instead of %3% refused") % Traits::kPrefix % from.full() %
                 waiting.target.full())
                    .str(),
                1);
        // The entry is already out of the table, so a later answer from the real target finds
        // nothing and is dropped.
        Traits::Fail(waiting.callback, nullptr);
        return;
    }
    Traits::Answer(waiting.callback, info);
}

template <class Traits>
void DiscoInfoRequests<Traits>::handleDiscoError(const gloox::JID& from, const gloox::Error* error, int context) {
    Waiting waiting;
    if (!p_Take(context, waiting) || !waiting.callback) return;
    // An error from another address still fails the request, but its error object is withheld from
    // the callback.
    Traits::Fail(waiting.callback, from.full() == waiting.target.full() ? error : nullptr);
}

// The template's members are defined in this source file and the header declares these
// instantiations extern, so a new traits type needs its own line here.
template class DiscoInfoRequests<UserFeaturesTraits>;
template class DiscoInfoRequests<ServerIdentitiesTraits>;

void UserFeaturesTraits::Answer(const Callback& callback, const gloox::Disco::Info& info) {
    // Copying into a set sorts the names and drops duplicates: "b", "a", "b" becomes {"a", "b"}.
    // The set lives only during the callback.
    const std::set<std::string> features(info.features().begin(), info.features().end());
    callback(true, features, nullptr);
}

void UserFeaturesTraits::Fail(const Callback& callback, const gloox::Error* error) { callback(false, {}, error); }

void ServerIdentitiesTraits::Answer(const Callback& callback, const gloox::Disco::Info& info) {
    callback(true, info.identities());
}

void ServerIdentitiesTraits::Fail(const Callback& callback, const gloox::Error*) { callback(false, {}); }

TriggerIfUnhandledCallback::~TriggerIfUnhandledCallback() {
    if (handled_ || !callback_) return;
    // Destructors are noexcept by default, so an exception leaving the callback would terminate
    // the process.
    try {
        callback_(false, {}, nullptr);
    } catch (const std::exception& e) {
        zumiLog((ZumiFormat("Processor::TriggerIfUnhandledCallback, exception caught in destructor: %1%") % e.what()).str(),
                0);
    } catch (...) {
        zumiLog("Processor::TriggerIfUnhandledCallback, unknown exception caught in destructor", 0);
    }
}

// --- PubSub service ---

PubSubServiceDiscoHandler::PubSubServiceDiscoHandler(uint32_t counterStart) : numbers_(counterStart) {}

// Without a Disco the callback runs on the caller's thread before this returns, and no lookup or
// timer is created.
std::string PubSubServiceDiscoHandler::Request(gloox::Disco* disco, const gloox::JID& server, Callback callback,
                                              GuardedClient* answerGuard) {
    if (!disco) {
        if (callback) callback(false, std::string(), nullptr);
        return std::string();
    }
    std::string requestId;
    int itemsContext = 0;
    uint32_t token = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        requestId = numbers_.NextId("reqPubSubHost");
        itemsContext = numbers_.NextContext();
        // The token ties the timer to this very lookup; the time-out ends a lookup only if both id
        // and token match.
        token = std::random_device()();
        Lookup& lookup = lookups_[requestId];
        lookup.callback = std::move(callback);
        lookup.server = server;
        lookup.disco = disco;
        lookup.guard = answerGuard;
        lookup.itemsContext = itemsContext;
        lookup.token = token;
        itemsContexts_[itemsContext] = requestId;
    }
    // The timer holds only a weak reference, so it does not keep the handler alive. This needs a
    // handler owned by a shared_ptr: otherwise the reference is empty and the time-out does
    // nothing. The timer is not cancelled when a lookup ends early; it then finds no entry.
    std::weak_ptr<PubSubServiceDiscoHandler> weak = weak_from_this();
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "PubSubServiceDiscoHandler::TimeOut")
        .after(std::chrono::milliseconds(kTimeoutMs))
        .submit([weak, requestId, token] {
            if (auto self = weak.lock()) self->p_TimeOut(requestId, token);
        });
    std::string itemsId;
    if (answerGuard) {
        itemsId = answerGuard->getID();
        // Items count from any resource of the server, hence the bare address here, while the item
        // queries compare full addresses.
        answerGuard->ExpectAnswer(itemsId, [bare = server.bare()](const gloox::JID& from) { return from.bare() == bare; });
    }
    disco->getDiscoItems(server, gloox::EmptyString, this, itemsContext, itemsId);
    return requestId;
}

size_t PubSubServiceDiscoHandler::Pending() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lookups_.size();
}

// Removes the lookup from all three tables together, so a context found under the lock always
// leads to an existing lookup, and late answers find no context. The result is empty if the lookup
// is gone or had no callback, so callers test it before calling.
PubSubServiceDiscoHandler::Callback PubSubServiceDiscoHandler::p_End(const std::string& requestId) {
    auto it = lookups_.find(requestId);
    if (it == lookups_.end()) return nullptr;
    Callback callback = std::move(it->second.callback);
    for (int context : it->second.pendingInfo) infoQueries_.erase(context);
    // requestId may refer to the string erased here, as it does when handleDiscoError passes
    // items->second; from this point on only the iterator is used.
    itemsContexts_.erase(it->second.itemsContext);
    lookups_.erase(it);
    return callback;
}

void PubSubServiceDiscoHandler::p_TimeOut(const std::string& requestId, uint32_t token) {
    Callback callback;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = lookups_.find(requestId);
        if (it == lookups_.end() || it->second.token != token) return;
        zumiLog("PubSubServiceDiscoHandler: no PubSub service found in time", 1);
        callback = p_End(requestId);
    }
    if (callback) callback(false, std::string(), nullptr);
}

void PubSubServiceDiscoHandler::handleDiscoItems(const gloox::JID& from, const gloox::Disco::Items& items, int context) {
    struct Query {
        gloox::JID item;
        int context;
        std::string id;
    };
    std::vector<Query> queries;
    gloox::Disco* disco = nullptr;
    GuardedClient* answerGuard = nullptr;
    Callback failed;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto byContext = itemsContexts_.find(context);
        if (byContext == itemsContexts_.end()) return;
        const std::string requestId = byContext->second;
        Lookup& lookup = lookups_.at(requestId);
        // Someone else's answer to our id: the lookup stays open until its time-out.
        if (from.bare() != lookup.server.bare()) {
            zumiLog((ZumiFormat("PubSubServiceDiscoHandler: items from %1% instead of %2% ignored") % from.full() %
                     lookup.server.full())
                        .str(),
                    1);
            return;
        }
        size_t unasked = 0;
        for (const gloox::Disco::Item* item : items.items()) {
            if (!item || !item->jid()) continue;
            // Of 70 items with an address, 64 are asked and 6 are only counted for the log.
            if (queries.size() == kMaxItemsAsked) {
                ++unasked;
                continue;
            }
            const int infoContext = numbers_.NextContext();
            // The first item of lookup "reqPubSubHost42" gets the id "reqPubSubHost42:info1".
            const std::string id = requestId + ":info" + std::to_string(++lookup.infoCounter);
            // All contexts are pending before the first query is sent. If they were added while
            // sending, an early answer could find the set empty and end the lookup too soon.
            lookup.pendingInfo.insert(infoContext);
            infoQueries_[infoContext] = ItemQuery{requestId, item->jid()};
            queries.push_back(Query{item->jid(), infoContext, id});
        }
        if (unasked != 0)
            zumiLog((ZumiFormat("PubSubServiceDiscoHandler: %1% items past the first %2% not asked") % unasked %
                     kMaxItemsAsked)
                        .str(),
                    1);
        // Copied out because the lookup may end, for example by its time-out, once the lock is
        // released.
        disco = lookup.disco;
        answerGuard = lookup.guard;
        if (queries.empty()) failed = p_End(requestId);
    }
    // With no items and an empty callback this is skipped, and the loop below has nothing to send.
    if (failed) {
        failed(false, std::string(), nullptr);
        return;
    }
    // Sent without our lock: gloox takes its own while it sends.
    for (const Query& query : queries) {
        if (answerGuard)
            answerGuard->ExpectAnswer(query.id, [full = query.item.full()](const gloox::JID& from) { return from.full() == full; });
        disco->getDiscoInfo(query.item, gloox::EmptyString, this, query.context, query.id);
    }
}

void PubSubServiceDiscoHandler::handleDiscoInfo(const gloox::JID& from, const gloox::Disco::Info& info, int context) {
    Callback callback;
    std::string host;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto query = infoQueries_.find(context);
        if (query == infoQueries_.end()) return;
        if (from.full() != query->second.item.full()) {
            zumiLog((ZumiFormat("PubSubServiceDiscoHandler: info from %1% instead of %2% ignored") % from.full() %
                     query->second.item.full())
                        .str(),
                    1);
            return;
        }
        // Copied because the erase on the next line destroys the string it comes from.
        const std::string requestId = query->second.requestId;
        infoQueries_.erase(query);
        Lookup& lookup = lookups_.at(requestId);
        lookup.pendingInfo.erase(context);
        bool found = false;
        for (const gloox::Disco::Identity* identity : info.identities())
            if (identity && identity->category() == "pubsub" && identity->type() == "service") found = true;
        if (found) host = from.bare();
        // The first item to answer with the identity wins, whatever its place in the server's
        // list. With three items asked, if the first lacks it and the second has it, the callback
        // gets the second's bare address and p_End discards the third query. Without a match the
        // lookup ends when the last pending answer is in.
        if (found || lookup.pendingInfo.empty()) callback = p_End(requestId);
    }
    if (callback) callback(!host.empty(), host, nullptr);
}

void PubSubServiceDiscoHandler::handleDiscoError(const gloox::JID& from, const gloox::Error* error, int context) {
    Callback callback;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Both kinds of query draw contexts from one counter, so a context is in at most one of
        // the two tables.
        if (auto query = infoQueries_.find(context); query != infoQueries_.end()) {
            if (from.full() != query->second.item.full()) return;
            const std::string requestId = query->second.requestId;
            infoQueries_.erase(query);
            Lookup& lookup = lookups_.at(requestId);
            lookup.pendingInfo.erase(context);
            // A failed item counts as one without the identity. The callback sees an error only if
            // the last outstanding item failed; an earlier item's error is not kept.
            if (lookup.pendingInfo.empty()) callback = p_End(requestId);
        } else if (auto items = itemsContexts_.find(context); items != itemsContexts_.end()) {
            if (from.bare() != lookups_.at(items->second).server.bare()) return;
            callback = p_End(items->second);
        }
    }
    if (callback) callback(false, std::string(), error);
}

// --- The process-wide instances ---

const std::shared_ptr<UserFeaturesDiscoHandler>& UserFeaturesDiscoHandler::Instance() {
    static const auto instance = std::make_shared<UserFeaturesDiscoHandler>();
    return instance;
}

const std::shared_ptr<XMPPServerIdentitiesDiscoHandler>& XMPPServerIdentitiesDiscoHandler::Instance() {
    static const auto instance = std::make_shared<XMPPServerIdentitiesDiscoHandler>();
    return instance;
}

const std::shared_ptr<PubSubServiceDiscoHandler>& PubSubServiceDiscoHandler::Instance() {
    // make_shared is what lets weak_from_this work for the time-out. Initialising a local static
    // is thread-safe.
    static const auto instance = std::make_shared<PubSubServiceDiscoHandler>();
    return instance;
}

namespace {
// Made before main, in this order; they live until exit.
[[maybe_unused]] const bool s_discoHandlersMade =
    (UserFeaturesDiscoHandler::Instance(), XMPPServerIdentitiesDiscoHandler::Instance(),
     PubSubServiceDiscoHandler::Instance(), true);
}  // namespace

}  // namespace XMPP
