#pragma once
// The user's roster (RFC 6121) in place of gloox's roster manager, which knows no roster
// version and takes pushes from anyone: the roster is requested with the stored version,
// pushes count only without a from or from the own bare JID, presences and subscriptions of
// the roster's contacts are kept per resource, and everything reaches a RosterListener.
// XmppRosterListener turns that into the session's events and keeps the stored roster.
//
// All of it runs on the session's receive thread (requests on its sender thread), under the
// session mutex.
#include <gloox/iqhandler.h>
#include <gloox/presencehandler.h>
#include <gloox/rosteritem.h>
#include <gloox/rosterlistener.h>
#include <gloox/subscriptionhandler.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/PresenceAdditions.h"
#include "ApplicationLayer/XMPP/Extensions/RosterQuery.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"

namespace gloox {
class ClientBase;
}

namespace XMPP {

class State;

// The slots of the library's roster listener, in its order, with the idle time of a
// contact's presence (XEP-0319) added.
class RosterListener {
public:
    virtual ~RosterListener() = default;
    virtual void handleItemAdded(const gloox::JID& jid) = 0;
    virtual void handleItemSubscribed(const gloox::JID& jid) = 0;
    virtual void handleItemRemoved(const gloox::JID& jid) = 0;
    virtual void handleItemUpdated(const gloox::JID& jid) = 0;
    virtual void handleItemUnsubscribed(const gloox::JID& jid) = 0;
    virtual void handleRoster(const gloox::Roster& roster) = 0;
    virtual void handleRosterPresence(const gloox::RosterItem& item, const std::string& resource, PresenceKind presence,
                                      const std::string& message, const std::string& idleSince) = 0;
    virtual void handleSelfPresence(const gloox::RosterItem& item, const std::string& resource, PresenceKind presence,
                                    const std::string& message) = 0;
    virtual bool handleSubscriptionRequest(const gloox::JID& jid, const std::string& message) = 0;
    virtual bool handleUnsubscriptionRequest(const gloox::JID& jid, const std::string& message) = 0;
    virtual void handleNonrosterPresence(const gloox::Presence& presence) = 0;
    virtual void handleRosterError(const gloox::IQ& iq) = 0;
};

class RosterManager : public gloox::IqHandler, public gloox::PresenceHandler, public gloox::SubscriptionHandler {
public:
    // Registers itself for roster IQs, presences and subscriptions; must not outlive the client.
    RosterManager(gloox::ClientBase& client, RosterListener& listener);
    ~RosterManager() override;
    RosterManager(const RosterManager&) = delete;
    RosterManager& operator=(const RosterManager&) = delete;

    // The stored roster and its version (the items become the manager's).
    void Fill(const std::string& version, gloox::Roster& stored);
    void Clear();
    // Asks the server for the roster, or for the changes since the version held.
    void Request();
    const std::string& Version() const { return version_; }
    const gloox::Roster& Roster() const { return roster_; }
    // Null when the roster does not hold the bare JID.
    gloox::RosterItem* Item(const gloox::JID& jid) const;
    // The resources of a contact (or of the own account) that announced a presence, by name.
    using Resources = std::map<std::string, PresenceKind>;
    const Resources& ResourcesOf(const gloox::JID& jid) const;

    // Answers a subscription request: subscribed, or unsubscribed.
    void AckSubscriptionRequest(const gloox::JID& to, bool ack);
    // Asks to see the contact's presence (the server adds the contact to the roster).
    void Subscribe(const gloox::JID& to, const std::string& message = {});
    // Changes the groups of the roster's item locally (nothing when it has none) and marks it
    // for the next Synchronize.
    void SetGroups(const gloox::JID& jid, const gloox::StringList& groups);
    // Roster sets (each with an id; the answer counts only from the own account): the item
    // with these groups and no name; the item's removal; every item changed by SetGroups
    // (name and groups). The server's pushes change nothing that Synchronize sends.
    void Add(const gloox::JID& jid, const gloox::StringList& groups);
    void Remove(const gloox::JID& jid);
    void Synchronize();

    bool handleIq(const gloox::IQ& iq) override;
    void handleIqID(const gloox::IQ& iq, int context) override;
    void handlePresence(const gloox::Presence& presence) override;
    void handleSubscription(const gloox::Subscription& subscription) override;

private:
    // True when the item is new.
    bool Apply(const gloox::JID& jid, const std::string& name, const std::string& subscription, const std::string& ask,
               const std::vector<std::string>& groups);
    void ApplyPush(const RosterQuery& query);
    void SendSet(RosterQuery::Item item);

    gloox::ClientBase& client_;
    RosterListener& listener_;
    gloox::Roster roster_;
    std::unique_ptr<gloox::RosterItem> self_;
    std::map<std::string, Resources> resources_;  // by bare JID
    std::set<std::string> changed_;                // bare JIDs changed by SetGroups
    std::string version_;
};

// The roster as the session reports it: events for the client worker, the stored copy in
// the account's database, the fixed answers to subscription requests and presence probes,
// and notices in the conversation when a contact request is accepted, declined or withdrawn.
class XmppRosterListener : public RosterListener {
public:
    XmppRosterListener(State& session, gloox::ClientBase& client);
    void SetManager(RosterManager* manager) { manager_ = manager; }
    bool RosterReceived() const { return rosterReceived_; }

    void handleItemAdded(const gloox::JID& jid) override;
    void handleItemSubscribed(const gloox::JID& jid) override;
    void handleItemRemoved(const gloox::JID& jid) override;
    void handleItemUpdated(const gloox::JID& jid) override;
    void handleItemUnsubscribed(const gloox::JID& jid) override;
    void handleRoster(const gloox::Roster& roster) override;
    void handleRosterPresence(const gloox::RosterItem& item, const std::string& resource, PresenceKind presence,
                              const std::string& message, const std::string& idleSince) override;
    void handleSelfPresence(const gloox::RosterItem& item, const std::string& resource, PresenceKind presence,
                            const std::string& message) override;
    bool handleSubscriptionRequest(const gloox::JID& jid, const std::string& message) override;
    bool handleUnsubscriptionRequest(const gloox::JID& jid, const std::string& message) override;
    void handleNonrosterPresence(const gloox::Presence& presence) override;
    void handleRosterError(const gloox::IQ& iq) override;

private:
    void ConvertAndPushRoster(const gloox::Roster& roster);
    void PushRosterItem(const gloox::JID& jid);
    void PostContactNotice(const gloox::JID& jid, const std::string& text);
    void MarkAlive();
    // One entry per resource (in name order), or one without resource and presence 5.
    std::vector<RosterEntry> Entries(const gloox::RosterItem* item, const gloox::JID& jid, const std::string& user) const;

    State& session_;
    gloox::ClientBase& client_;
    RosterManager* manager_ = nullptr;
    bool rosterReceived_ = false;
};

// Subscriptions in which the user is subscribed to the contact or has asked to be
// (none-out, none-out-in, to, to-in, from-out, both).
bool SubscriptionTrusts(int subscription);

}  // namespace XMPP
