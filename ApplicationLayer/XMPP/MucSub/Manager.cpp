/*
 * Asks the group-chat service by IQ whether it supports MUC subscription and which rooms the user
 * is subscribed to, and remembers both answers. Ask files each request in pending_ under its IQ
 * id, and handleIqID takes it out again and passes the answer to AnswerSupport or
 * AnswerSubscriptions. mutex_ guards the flags, the feature name, the waiting requests and the
 * room set, and it is released before an IQ is sent or a handler is called. A list answer replaces
 * the room set whole, while NoteSubscribed changes it one room at a time.
 */
#include "ApplicationLayer/XMPP/MucSub/Manager.h"

#include <gloox/clientbase.h>
#include <gloox/iq.h>

#include <optional>

#include "ApplicationLayer/XMPP/Extensions/ServerFeatures.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP::MucSub {

namespace {
const char* YesNo(bool value) { return value ? "YES" : "NO"; }
}  // namespace

Manager::Manager(gloox::ClientBase& client, ExtensionRegistry& registry, const gloox::JID& service)
    : client_(client), service_(service), feature_(XMLNS_MUC_SUBSCRIPTION) {
    registry.Register<Subscribe>();
    registry.Register<Subscriptions>();
    registry.Register<EventItems>();
}

// The client holds a plain pointer to this object for every tracked IQ id, so a later answer would
// reach a destroyed object without this.
Manager::~Manager() { client_.removeIDHandler(this); }

void Manager::setEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
}

void Manager::setFeature(const std::string& feature) {
    std::lock_guard lock(mutex_);
    feature_ = feature;
}

bool Manager::enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

bool Manager::supported() const {
    std::lock_guard lock(mutex_);
    return supported_;
}

// The caller holds mutex_, which is not recursive, so this must not lock it. It runs only when a
// request is added, so Pending() can still count requests past their lifetime. Dropping a request
// does not call its handler.
void Manager::PruneLocked() {
    const auto now = zplat::SteadyNow();
    for (auto it = pending_.begin(); it != pending_.end();) {
        // The limit itself counts as expired: a request is kept at 119 seconds and dropped at 120.
        if (now - it->second.sent >= kPendingLifetime) {
            zumiLog((ZumiFormat("XMPP::MucSub::Manager: request %1% expired unanswered") % it->first).str(), 1);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    // Stops one below the cap to leave room for the request Ask is about to add: 32 waiting become
    // 31, then 32 again.
    while (pending_.size() >= kMaxPending) {
        // The map is ordered by IQ id, not by time, so finding the oldest takes a full scan.
        auto oldest = pending_.begin();
        for (auto it = pending_.begin(); it != pending_.end(); ++it)
            if (it->second.sent < oldest->second.sent) oldest = it;
        zumiLog((ZumiFormat("XMPP::MucSub::Manager: too many requests waiting, %1% dropped") % oldest->first).str(),
                1);
        pending_.erase(oldest);
    }
}

std::string Manager::Ask(Context context, gloox::StanzaExtension* payload, ResultHandler* handler) {
    auto iq = NewIq(client_, gloox::IQ::Get, service_, payload);
    {
        std::lock_guard lock(mutex_);
        PruneLocked();
        // Filed before sending, because the answer may arrive on the receive thread before send
        // returns, and handleIqID drops ids it does not find.
        pending_[iq->id()] = Request{context, handler, zplat::SteadyNow()};
    }
    // The context travels with the id and comes back as the second argument of handleIqID.
    client_.send(*iq, this, context);
    return iq->id();
}

std::string Manager::requestMucSubSupport(ResultHandler* handler) {
    return handler ? Ask(kSupport, new DiscoInfoQuery(), handler) : std::string();
}

std::string Manager::requestSubscriptions(ResultHandler* handler) {
    return handler ? Ask(kSubscriptions, new Subscriptions(), handler) : std::string();
}

// Compares pointers only, so one call removes all of a handler's waiting requests. Their answers
// then find no entry in handleIqID and are dropped.
void Manager::Forget(ResultHandler* handler) {
    std::lock_guard lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end();)
        it = it->second.handler == handler ? pending_.erase(it) : std::next(it);
}

size_t Manager::Pending() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

// Reads only service_, which never changes, so it needs no lock. An occupant's JID fails because
// of its resource, the service's own JID because it has no username.
bool Manager::IsRoomOnService(const gloox::JID& room) const {
    return !room.username().empty() && room.resource().empty() && room.server() == service_.server();
}

void Manager::NoteSubscribed(const gloox::JID& room, bool subscribed) {
    if (!IsRoomOnService(room)) return;
    std::lock_guard lock(mutex_);
    if (subscribed)
        subscribedRooms_.insert(room.bare());
    else
        subscribedRooms_.erase(room.bare());
}

bool Manager::IsSubscribed(const gloox::JID& room) const {
    if (!IsRoomOnService(room)) return false;
    std::lock_guard lock(mutex_);
    return subscribedRooms_.count(room.bare()) != 0;
}

// Finding and erasing happen under one lock, so a request is answered at most once and a repeated
// answer finds nothing. A context that differs leaves the request waiting.
void Manager::handleIqID(const gloox::IQ& iq, int context) {
    if (iq.subtype() != gloox::IQ::Result && iq.subtype() != gloox::IQ::Error) return;
    std::optional<Request> request;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(iq.id());
        if (it == pending_.end() || it->second.context != context) return;
        // Copied out because erase destroys the entry, and the handler is needed after the lock is
        // gone.
        request = it->second;
        pending_.erase(it);
    }
    if (request->context == kSupport)
        AnswerSupport(iq, request->handler);
    else
        AnswerSubscriptions(iq, request->handler);
}

// Reports to the handler in every case: an error or an answer from another sender leaves the
// feature list empty, which counts as not supported.
void Manager::AnswerSupport(const gloox::IQ& iq, ResultHandler* handler) {
    zumiLog("XMPP::MucSub::Manager::handleDiscoInfo()", 2);
    // gloox matches answers by id alone: only the service's own answer tells.
    gloox::StringList features;
    if (iq.from().full() != service_.full())
        zumiLog((ZumiFormat("XMPP::MucSub::Manager::handleDiscoInfo: answer from %1% instead of %2% ignored") %
                 iq.from().full() % service_.full())
                    .str(),
                1);
    else if (iq.subtype() == gloox::IQ::Result)
        features = FeaturesOf(iq);
    // Local copies let the log lines and the handler use one consistent pair of values after the
    // lock is released.
    bool supported, enabled;
    {
        std::lock_guard lock(mutex_);
        supported_ = ListsFeature(features, feature_);
        supported = supported_;
        enabled = enabled_;
    }
    for (const std::string& feature : features)
        zumiLog("XMPP::MucSub::Manager::handleDiscoInfo: feature: " + feature, 2);
    zumiLog(std::string("XMPP::MucSub::Manager::handleDiscoInfo: MUC Sub Support: ") + YesNo(supported), 2);
    zumiLog(std::string("XMPP::MucSub::Manager::handleDiscoInfo: MUC Sub Enabled: ") + YesNo(enabled), 2);
    handler->handleMucSubSupport(supported, enabled, supported && enabled);
}

void Manager::AnswerSubscriptions(const gloox::IQ& iq, ResultHandler* handler) {
    if (iq.from().full() != service_.full()) {
        zumiLog((ZumiFormat("XMPP::MucSub::Manager: subscriptions from %1% instead of %2% ignored") %
                 iq.from().full() % service_.full())
                    .str(),
                1);
        return;
    }
    const auto* list = iq.findExtension<Subscriptions>(kExtMucSubscriptions);
    if (!list) return;
    // An error answer leaves the known rooms as they were and only goes on to the handler.
    if (iq.subtype() == gloox::IQ::Result) {
        // Built aside and moved in under the lock, so IsSubscribed never sees a half-filled set.
        // Entries that are not rooms of this service stay out of the set, though the handler still
        // gets the full list.
        std::set<std::string> rooms;
        for (const Subscribe& s : list->subscriptions()) {
            const gloox::JID room(s.jid());
            if (IsRoomOnService(room)) rooms.insert(room.bare());
        }
        std::lock_guard lock(mutex_);
        subscribedRooms_ = std::move(rooms);
    }
    handler->handleMucSubSubscriptions(iq.id(), iq.from(), list->subscriptions(), iq.error());
}

}  // namespace XMPP::MucSub
