/*
 * Keeps the account's roster in step with the server and passes changes on to the database and the
 * session's event queue. RosterManager faces gloox: it fetches the roster, applies the server's
 * pushes, remembers the presence kind of each resource and calls its listener. XmppRosterListener
 * reads the items and the version back from the manager, saves them and queues events. The manager
 * therefore updates its own maps before it calls the listener, except that a resource going
 * offline is dropped after the call.
 */
#include "ApplicationLayer/Startup/ZumiConnectionStats.h"
#include "ApplicationLayer/XMPP/Session/xmppRoster.h"

#include <gloox/clientbase.h>
#include <gloox/iq.h>
#include <gloox/presence.h>
#include <gloox/subscription.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Extensions/RosterQuery.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"
#include "ApplicationLayer/XMPP/Session/xmppAPI.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiClock.h"

namespace XMPP {
namespace {

bool Verbose() { return ZumiCommandLine().xmppVerbose; }

// The answer to a roster fetch, and to a roster set of ours.
constexpr int kContextFetch = 0;
constexpr int kContextSet = 1;

// Joins the group names for a log line: "Work" and "Home" give "Work,Home", no groups give an
// empty text.
std::string Groups(const gloox::StringList& groups) {
    std::string text;
    for (const std::string& g : groups) text += (text.empty() ? "" : ",") + g;
    return text;
}

}  // namespace

// True when we receive the contact's presence or have asked for it (the states with "Out"). States
// that come from the other side alone, such as S10nFrom or S10nNoneIn, give false, so nobody gains
// trust just by sending us a request.
bool SubscriptionTrusts(int subscription) {
    switch (subscription) {
        case gloox::S10nNoneOut:
        case gloox::S10nNoneOutIn:
        case gloox::S10nTo:
        case gloox::S10nToIn:
        case gloox::S10nFromOut:
        case gloox::S10nBoth: return true;
        default: return false;
    }
}

// ---- RosterManager ----

RosterManager::RosterManager(gloox::ClientBase& client, RosterListener& listener)
    : client_(client), listener_(listener), self_(std::make_unique<gloox::RosterItem>(client.jid().bare())) {
    // gloox can call this object from here on, and the destructor has to take back each of these
    // registrations. The self item above is built from the client's JID as it stands now, so the
    // JID must be set before the manager is made.
    client_.registerIqHandler(this, kExtRosterQuery);
    client_.registerPresenceHandler(this);
    client_.registerSubscriptionHandler(this);
}

// The handlers go first and the items last, so gloox cannot reach a manager whose items are
// already freed. removeIDHandler covers a fetch or a set still waiting for its answer. The client
// must still exist here.
RosterManager::~RosterManager() {
    client_.removeIDHandler(this);
    client_.removeIqHandler(this, kExtRosterQuery);
    client_.removePresenceHandler(this);
    client_.removeSubscriptionHandler(this);
    Clear();
}

// Takes over the stored items by swapping maps: this manager now owns the RosterItem pointers and,
// because Clear ran first, the caller gets an empty map back. The version is what the next Request
// tells the server we have.
void RosterManager::Fill(const std::string& version, gloox::Roster& stored) {
    Clear();
    roster_.swap(stored);
    version_ = version;
}

// The map holds owning raw pointers, so the items are deleted before it is emptied. A pointer
// obtained from Item must not be used after this.
void RosterManager::Clear() {
    changed_.clear();
    for (auto& [jid, item] : roster_) delete item;
    roster_.clear();
    resources_.clear();
    version_.clear();
}

// An unknown address yields one shared empty map, so callers need no null test. A reference to a
// real entry lasts only until the contact's last resource goes offline, a push removes the
// contact, or Clear runs.
const RosterManager::Resources& RosterManager::ResourcesOf(const gloox::JID& jid) const {
    static const Resources kNone;
    auto it = resources_.find(jid.bare());
    return it == resources_.end() ? kNone : it->second;
}

// Names the version we hold, so the server can answer without a roster when nothing changed. The
// answer reaches handleIqID with kContextFetch.
void RosterManager::Request() {
    auto iq = NewIq(client_, gloox::IQ::Get, gloox::JID(), new RosterQuery(version_, true));
    client_.send(*iq, this, kContextFetch);
}

gloox::RosterItem* RosterManager::Item(const gloox::JID& jid) const {
    auto it = roster_.find(jid.bare());
    return it == roster_.end() ? nullptr : it->second;
}

// Subscriptions belong to the account and not to one device, so the resource is cut off:
// "ann@host/phone" is answered as "ann@host".
void RosterManager::AckSubscriptionRequest(const gloox::JID& to, bool ack) {
    client_.send(gloox::Subscription(ack ? gloox::Subscription::Subscribed : gloox::Subscription::Unsubscribed,
                                     to.bareJID()));
}

void RosterManager::Subscribe(const gloox::JID& to, const std::string& message) {
    client_.send(gloox::Subscription(gloox::Subscription::Subscribe, to.bareJID(), message));
}

// Sends one item and leaves the local roster alone. The change arrives with the server's push,
// through ApplyPush; the answer to the set only tells whether it was refused.
void RosterManager::SendSet(RosterQuery::Item item) {
    auto iq = NewIq(client_, gloox::IQ::Set, gloox::JID(), new RosterQuery(std::move(item)));
    client_.send(*iq, this, kContextSet);
}

void RosterManager::Add(const gloox::JID& jid, const gloox::StringList& groups) {
    SendSet({jid.bare(), "", "", "", std::vector<std::string>(groups.begin(), groups.end())});
}

void RosterManager::Remove(const gloox::JID& jid) {
    // A local change still waiting would add the item back.
    changed_.erase(jid.bare());
    SendSet({jid.bare(), "", "remove", "", {}});
}

// Changes the local item and marks its address, but sends nothing until Synchronize. Several calls
// for one contact therefore end in a single set with the last groups given. An unknown contact is
// ignored.
void RosterManager::SetGroups(const gloox::JID& jid, const gloox::StringList& groups) {
    gloox::RosterItem* item = Item(jid);
    if (!item) return;
    item->setGroups(groups);
    changed_.insert(jid.bare());
}

void RosterManager::Synchronize() {
    const std::set<std::string> changed = std::move(changed_);
    // A moved-from set has unspecified content, so it is emptied explicitly; otherwise the same
    // changes might be sent again next time.
    changed_.clear();
    for (const std::string& bare : changed) {
        const gloox::RosterItem* item = Item(gloox::JID(bare));
        // A push may have removed the contact since SetGroups marked it; sending the set would
        // create it anew.
        if (!item) continue;
        const gloox::StringList groups = item->groups();
        SendSet({bare, item->name(), "", "", std::vector<std::string>(groups.begin(), groups.end())});
    }
}

// Creates the item or updates it in place, so a pointer from Item survives an update. The result
// is true only for a new item, and ApplyPush uses it to choose between the added and the updated
// call.
bool RosterManager::Apply(const gloox::JID& jid, const std::string& name, const std::string& subscription,
                          const std::string& ask, const std::vector<std::string>& groups) {
    auto it = roster_.find(jid.bare());
    const bool added = it == roster_.end();
    gloox::RosterItem* item = added ? new gloox::RosterItem(jid.bare(), name) : it->second;
    if (added) roster_.emplace(jid.bare(), item);
    item->setName(name);
    item->setSubscription(subscription, ask);
    item->setGroups(gloox::StringList(groups.begin(), groups.end()));
    return added;
}

void RosterManager::ApplyPush(const RosterQuery& query) {
    // Taken over before the items, because the listener saves Version() to the database during the
    // calls below.
    if (query.hasVersion()) version_ = query.version();
    for (const RosterQuery::Item& pushed : query.items()) {
        const gloox::JID jid(pushed.jid);
        // An address that does not parse is skipped; the other items of the push still apply.
        if (!jid) continue;
        if (pushed.subscription == "remove") {
            auto it = roster_.find(jid.bare());
            // Removing a contact we do not have is no change, so the listener is not called.
            if (it == roster_.end()) continue;
            delete it->second;
            roster_.erase(it);
            // Without this, a contact added again later would appear with the resources it had
            // before. The erasures come before the listener call, so the roster it saves no longer
            // holds the contact.
            resources_.erase(jid.bare());
            listener_.handleItemRemoved(jid);
            continue;
        }
        if (Apply(jid, pushed.name, pushed.subscription, pushed.ask, pushed.groups))
            listener_.handleItemAdded(jid);
        else
            listener_.handleItemUpdated(jid);
    }
}

bool RosterManager::handleIq(const gloox::IQ& iq) {
    // Only sets are handled below. A get is reported as not handled, a result or an error as
    // handled.
    if (iq.subtype() != gloox::IQ::Set) return iq.subtype() != gloox::IQ::Get;
    return HandleGuarded("XMPP::RosterManager::handleIq", [&] {
        // A push names the account's own roster: only its server may send one.
        const std::string& from = iq.from().full();
        // No sender means the own server. A full address does not match, not even one of this
        // account: "ann@host" passes, "ann@host/phone" is refused.
        if (!from.empty() && from != client_.jid().bare()) {
            zumiLog((ZumiFormat("XMPP: roster push from %1% refused") % from).str(), 1);
            AnswerForbidden(client_, iq);
            return true;
        }
        if (const auto* query = iq.findExtension<RosterQuery>(kExtRosterQuery)) ApplyPush(*query);
        // Sent after the push has been applied. A set without a readable roster query changes
        // nothing but is acknowledged too.
        AnswerResult(client_, iq);
        return true;
    });
}

void RosterManager::handleIqID(const gloox::IQ& iq, int context) {
    HandleGuarded("XMPP::RosterManager::handleIqID", [&] {
        const std::string& from = iq.from().full();
        // The same test as for a push, except that nothing is sent back: an IQ answer is not
        // itself answered.
        if (!from.empty() && from != client_.jid().bare()) {
            zumiLog((ZumiFormat("XMPP: roster answer from %1% dropped") % from).str(), 1);
            return true;
        }
        if (context == kContextSet) {
            // The server's push that follows a set carries the change.
            if (iq.subtype() != gloox::IQ::Result) zumiLog("XMPP: a roster change was refused by the server", 1);
            return true;
        }
        // A failed fetch returns before Clear, so the items put in by Fill stay usable.
        if (iq.subtype() != gloox::IQ::Result) {
            listener_.handleRosterError(iq);
            return true;
        }
        // Without a query the stored roster is current (roster versioning).
        if (const auto* query = iq.findExtension<RosterQuery>(kExtRosterQuery)) {
            // A query in the answer is the complete roster, not a difference. Everything held so
            // far goes first, so contacts missing from the answer disappear.
            Clear();
            for (const RosterQuery::Item& item : query->items()) {
                const gloox::JID jid(item.jid);
                if (jid) Apply(jid, item.name, item.subscription, item.ask, item.groups);
            }
            version_ = query->version();
        }
        // Called for a new roster and for an unchanged one alike; the listener tells them apart by
        // comparing versions.
        listener_.handleRoster(roster_);
        return true;
    });
}

void RosterManager::handlePresence(const gloox::Presence& presence) {
    const gloox::JID& from = presence.from();
    const PresenceKind kind = KindOf(presence);
    const std::string status = presence.status();
    const std::string resource = from.resource();
    // An error presence counts as the resource having left, just like unavailable.
    const bool gone = kind == PresenceKind::Unavailable || kind == PresenceKind::Error;
    const bool self = from.bare() == client_.jid().bare();
    // The own address uses the separate self item, even if the roster lists it too, so presences
    // of our other devices are never taken for those of a contact or a stranger.
    gloox::RosterItem* item = self ? self_.get() : Item(from);
    if (!item) {
        listener_.handleNonrosterPresence(presence);
        return;
    }
    // Recorded before the listener is called, so Entries already sees the new resource during the
    // call.
    if (!gone) resources_[from.bare()][resource] = kind;
    if (self) {
        listener_.handleSelfPresence(*item, resource, kind, status);
    } else {
        const auto* more = presence.findExtension<PresenceAdditions>(kExtPresenceAdditions);
        listener_.handleRosterPresence(*item, resource, kind, status, more ? more->idleSince() : std::string());
    }
    // Dropped only after the listener was told. With "phone" and "laptop" online, the phone
    // leaving keeps the entry with "laptop"; when the laptop leaves too, the whole entry goes, and
    // ResourcesOf returns the empty map again.
    if (gone) {
        auto it = resources_.find(from.bare());
        if (it != resources_.end() && it->second.erase(resource) && it->second.empty()) resources_.erase(it);
    }
}

// The listener's bool results are not used here: where a request needs an answer at once, the
// listener sends it itself through AckSubscriptionRequest.
void RosterManager::handleSubscription(const gloox::Subscription& subscription) {
    const gloox::JID& from = subscription.from();
    switch (subscription.subtype()) {
        case gloox::Subscription::Subscribe: listener_.handleSubscriptionRequest(from, subscription.status()); break;
        case gloox::Subscription::Subscribed: listener_.handleItemSubscribed(from); break;
        case gloox::Subscription::Unsubscribe: listener_.handleUnsubscriptionRequest(from, subscription.status()); break;
        case gloox::Subscription::Unsubscribed: listener_.handleItemUnsubscribed(from); break;
        default: break;
    }
}

// ---- XmppRosterListener ----

XmppRosterListener::XmppRosterListener(State& session, gloox::ClientBase& client) : session_(session), client_(client) {}

// Counts incoming roster traffic as the answer to an open ping and notes the time, since it shows
// that the stream still works.
void XmppRosterListener::MarkAlive() {
    session_.pingUnanswered_ = false;
    session_.lastPing_ = GetTickMs();
}

// Gives one entry per known resource, each with the same name, subscription and groups: two
// devices online make two entries. With no resource known, or no manager, it gives a single entry
// marked unavailable, so the result is never empty. A null item leaves name, subscription and
// groups at their defaults.
std::vector<RosterEntry> XmppRosterListener::Entries(const gloox::RosterItem* item, const gloox::JID& jid,
                                                     const std::string& user) const {
    RosterEntry base;
    base.user = user;
    base.server = jid.server();
    if (item) {
        base.name = item->name();
        base.subscription = item->subscription();
        const gloox::StringList groups = item->groups();
        base.groups.assign(groups.begin(), groups.end());
    }
    std::vector<RosterEntry> entries;
    const RosterManager::Resources* resources = manager_ ? &manager_->ResourcesOf(jid) : nullptr;
    if (resources && !resources->empty()) {
        for (const auto& [resource, kind] : *resources) {
            RosterEntry e = base;
            e.resource = resource;
            e.presence = ConvertPresenceType(kind);
            entries.push_back(std::move(e));
        }
        return entries;
    }
    base.presence = kPresenceUnavailable;
    entries.push_back(std::move(base));
    return entries;
}

void XmppRosterListener::handleRoster(const gloox::Roster& roster) {
    zumiLog("XmppRosterListener::handleRoster: Roster arriving", 2);
    StampConnectionMilestone(ConnectionMilestone::RosterStart);
    MarkAlive();
    // Read before the branches below set the flag: it tells whether this session has already shown
    // a roster.
    const bool shown = session_.rosterShown_;
    // The own presence may go out from here on.
    session_.rosterDownloaded_ = true;
    const std::shared_ptr<DatabaseService> database = session_.AccountDatabase();
    const std::string stored = database ? database->RosterVersion() : std::string();
    const std::string current = manager_ ? manager_->Version() : std::string();
    // The version in the database decides. If it equals the manager's, the stored items are
    // current and are not written again; if they differ, the whole roster is saved and pushed.
    // Without a database the stored version counts as empty.
    if (stored != current) {
        zumiLog((ZumiFormat("Roster version changed from:(%1%) to (%2%)") % stored % current).str(), 2);
        if (database) database->SaveRoster(current, roster);
        rosterReceived_ = true;
        ConvertAndPushRoster(roster);
        session_.rosterShown_ = true;
    } else {
        rosterReceived_ = true;
        if (shown) {
            // An unchanged roster after a reconnection is not pushed again.
            const SessionHooks hooks = SessionHooks::Get();
            // ConvertAndPushRoster would announce the own presence; as it is skipped here, this
            // has to be done separately.
            if (hooks.reannounceStatus)
                hooks.reannounceStatus();
            else
                session_.SetOwnPresence(session_.ChosenPresence());
        } else {
            ConvertAndPushRoster(roster);
            session_.rosterShown_ = true;
        }
    }
    if (const auto setDownloaded = SessionHooks::Get().setRosterDownloaded) setDownloaded(true);
    StampConnectionMilestone(ConnectionMilestone::RosterDone);
    // A reconnection whose chats were already synchronised reports now; else the end of the
    // synchronisation does.
    if (ConnectionMilestoneMs(ConnectionMilestone::ChatSyncDone) != 0) FormatConnectionStats();
}

// Puts the whole roster into one event, then announces the own presence. The order matters: a
// server sends the contacts' presences once it has ours, and by then the contacts are already
// queued.
void XmppRosterListener::ConvertAndPushRoster(const gloox::Roster& roster) {
    RosterRecv event;
    for (const auto& [bare, item] : roster) {
        const gloox::JID jid(bare);
        for (RosterEntry& e : Entries(item, jid, GetAccountName(bare))) {
            // A roster just fetched in full has no resources, because the manager cleared them;
            // the line is logged when a presence was recorded before the conversion.
            if (!e.resource.empty())
                zumiLog((ZumiFormat("XmppRosterListener::ConvertAndPushRoster: Warning roster item with resource: %s @ %s / %s") %
                         e.user % e.server % e.resource)
                            .str(),
                        2);
            event.roster.push_back(std::move(e));
        }
    }
    session_.events_.Push(std::move(event));
    rosterReceived_ = true;
    // The roster is known: the own presence goes out now.
    const SessionHooks hooks = SessionHooks::Get();
    // The hook, when set, takes the place of SetOwnPresence; exactly one of the two runs.
    if (hooks.reannounceStatus)
        hooks.reannounceStatus();
    else
        session_.SetOwnPresence(session_.ChosenPresence());
}

void XmppRosterListener::handleItemAdded(const gloox::JID& jid) {
    if (Verbose()) zumiLog((ZumiFormat("Roster item added %s") % jid.bare()).str(), 2);
    PushRosterItem(jid);
}

// Queues one event per resource, then saves this item together with the roster's version, so that
// the stored version and items stay in step. If the item is not found, a single unavailable entry
// is still queued but nothing is saved.
void XmppRosterListener::PushRosterItem(const gloox::JID& jid) {
    const gloox::RosterItem* item = manager_ ? manager_->Item(jid) : nullptr;
    for (RosterEntry& e : Entries(item, jid, JidAccountName(jid)))
        session_.events_.Push(RosterItemRecv{true, std::move(e)});
    if (item && manager_)
        if (auto database = session_.AccountDatabase()) database->SaveRoster(manager_->Version(), manager_->Roster(), *item);
}

void XmppRosterListener::handleItemUpdated(const gloox::JID& jid) {
    const gloox::RosterItem* item = manager_ ? manager_->Item(jid) : nullptr;
    // A missing item counts as 0 and has no groups, so it does not qualify as trusted below.
    const int subscription = item ? item->subscription() : 0;
    const gloox::StringList groups = item ? item->groups() : gloox::StringList();
    zumiLog((ZumiFormat("Roster item updated for %1% subscription: %2% groups: %3%") % jid.bare() % subscription %
             Groups(groups))
                .str(),
            2);
    const UID uid(jid.bareJID());
    const auto isContact = SessionHooks::Get().isContact;
    // Without the hook no address counts as listed, and only a roster group can make the item
    // shown.
    const bool listed = isContact && isContact(uid.account_name(), jid.server());
    const bool own = jid.bare() == client_.jid().bare();
    const bool qualifies = SubscriptionTrusts(subscription) || own;
    // Two conditions must hold: trust (or the own address), and a place in the contact list or in
    // a group. S10nBoth in group "Work" is shown; S10nFrom in "Work" is only stored, and so is
    // S10nTo with no group and no listing.
    if (qualifies && (listed || !groups.empty())) {
        PushRosterItem(jid);
        return;
    }
    // Not shown, but stored all the same: the next change stored carries the roster's version,
    // which counts this change too, and a sign-in the server answers with "unchanged" then
    // starts from the stored items.
    if (item && manager_)
        if (auto database = session_.AccountDatabase()) database->SaveRoster(manager_->Version(), manager_->Roster(), *item);
}

void XmppRosterListener::handleItemSubscribed(const gloox::JID& jid) {
    const gloox::RosterItem* item = manager_ ? manager_->Item(jid) : nullptr;
    // The approval that makes the item "to". A server keeping to RFC 6121 hands the approval
    // over before the roster push that records it, so the item may still show the request.
    const int subscription = item ? item->subscription() : gloox::S10nNone;
    // S10nNoneOut is the state before the push, S10nTo the one after it. In other states, such as
    // S10nBoth, no notice is posted; the hook below is called all the same.
    if (subscription == gloox::S10nTo || subscription == gloox::S10nNoneOut)
        PostContactNotice(jid, tr("Your contact request has been accepted.", "[userSubscribed] Contact request accepted"));
    zumiLog((ZumiFormat("Roster item subscribed %s") % jid.bare()).str(), 2);
    const UID uid(jid.bareJID());
    if (const auto accepted = SessionHooks::Get().setContactAccepted) accepted(uid.account_name(), jid.server());
}

void XmppRosterListener::handleItemUnsubscribed(const gloox::JID& jid) {
    zumiLog((ZumiFormat("Roster item unsubscribed %s") % jid.bare()).str(), 2);
    const SessionHooks hooks = SessionHooks::Get();
    const UID uid(jid.bareJID());
    const std::string account = uid.account_name();
    // No notice for an address that is not a contact, nor when the hook that would tell is
    // missing.
    if (!hooks.isContact || !hooks.isContact(account, jid.server())) return;
    // Asked before removeContact runs below, since the answer concerns the contact as it was. It
    // picks the wording: an accepted contact has removed us, one not yet accepted has declined.
    const bool accepted = hooks.isContactAccepted && hooks.isContactAccepted(account, jid.server());
    PostContactNotice(jid, accepted ? tr("You have been removed from this user's contacts.", "[userSubscribeRemoved] Contact removed")
                                    : tr("Your contact request has been declined.", "[userSubscribeDeclined] Contact request declined"));
    if (hooks.removeContact) hooks.removeContact(account, jid.server());
}

// The manager has already deleted the item, so the entry is built from the address alone, and the
// roster handed to the database no longer contains the contact.
void XmppRosterListener::handleItemRemoved(const gloox::JID& jid) {
    zumiLog((ZumiFormat("Roster item removed %s") % jid.full()).str(), 2);
    RosterEntry entry;
    entry.user = JidAccountName(jid);
    entry.server = jid.server();
    session_.events_.Push(RosterItemRecv{false, std::move(entry)});
    if (manager_)
        if (auto database = session_.AccountDatabase())
            database->RemoveRosterItem(manager_->Version(), manager_->Roster(), jid.bare());
}

// Makes a local chat message that appears to come from the contact, with a random id of its own;
// nothing is sent to the server.
void XmppRosterListener::PostContactNotice(const gloox::JID& jid, const std::string& text) {
    const uint64_t now = session_.SynchronizedTimeMs();
    MessageRecv notice;
    notice.type = kMessageChat;
    notice.peer = UID(jid.bareJID());
    notice.sender = notice.peer;
    notice.body = text;
    notice.messageId = boost::uuids::to_string(boost::uuids::random_generator()());
    notice.time = TimeRecordFromMs(now);
    const SessionHooks hooks = SessionHooks::Get();
    // The chat moves into the recent list only if the notice was really stored. The event is
    // queued either way, and last, because it moves the notice away.
    if (hooks.storeNotice && hooks.storeNotice(notice) && hooks.addRecentChat)
        hooks.addRecentChat(GetAccountName(jid.bare()), now);
    session_.events_.Push(std::move(notice));
}

void XmppRosterListener::handleRosterPresence(const gloox::RosterItem& item, const std::string& resource,
                                              PresenceKind presence, const std::string& message,
                                              const std::string& idleSince) {
    const gloox::JID jid = item.jidJID();
    if (Verbose())
        zumiLog((ZumiFormat("XmppRosterListener::handleRosterPresence: Roster presence received: %s/%s -- %d idle since: %s") %
                 jid.bare() % resource % static_cast<int>(presence) % idleSince)
                    .str(),
                2);
    MarkAlive();
    // Done before the "ack" test, so a presence that is itself a probe still completes a query
    // waiting for this contact.
    session_.finishPresenceQuery(jid.bare(), resource, presence);
    // A probe asks for our presence and does not report a change, so it queues no event. Only a
    // trusted contact gets an answer; others are passed over silently.
    if (message == "ack") {
        if (session_.IsTrustedContact(jid)) session_.AnswerPresenceProbe(jid);
        return;
    }
    RosterPresenceRecv event;
    event.user = GetAccountName(jid.bare());
    event.server = jid.server();
    event.idleSince = idleSince;
    if (message == "unregistered") {
        zumiLog((ZumiFormat("XmppRosterListener::handleRosterPresence: unregistered roster presence for %s") % jid.bare())
                    .str(),
                2);
        // The status text overrides the presence kind here, and the resource stays empty: this
        // concerns the account and not one device.
        event.presence = kPresenceUnregistered;
    } else {
        event.presence = ConvertPresenceType(presence);
        event.resource = resource;
    }
    session_.events_.Push(std::move(event));
}

// The status text is ignored, so an "ack" from another device of this account is not answered as a
// probe.
void XmppRosterListener::handleSelfPresence(const gloox::RosterItem& item, const std::string& resource,
                                            PresenceKind presence, const std::string&) {
    const gloox::JID jid = item.jidJID();
    if (Verbose())
        zumiLog((ZumiFormat("XmppRosterListener::handleSelfPresence: Roster self presence received: %s/%s -- %d") %
                 jid.bare() % resource % static_cast<int>(presence))
                    .str(),
                2);
    session_.finishPresenceQuery(jid.bare(), resource, presence);
    RosterPresenceRecv event;
    event.presence = ConvertPresenceType(presence);
    event.resource = resource;
    event.user = GetAccountName(jid.bare());
    event.server = jid.server();
    session_.events_.Push(std::move(event));
}

void XmppRosterListener::handleNonrosterPresence(const gloox::Presence& presence) {
    const PresenceKind kind = KindOf(presence);
    const std::string status = presence.status();
    zumiLog((ZumiFormat("XmppRosterListener::handleNonrosterPresence: Non-roster presence received from %s (type: %d, status: %s)") %
             presence.from().full() % static_cast<int>(kind) % status)
                .str(),
            2);
    // These two kinds do not complete a waiting query when the sender is outside the roster.
    if (kind != PresenceKind::Xa && kind != PresenceKind::Unavailable) {
        zumiLog("XmppRosterListener::handleNonrosterPresence: finishPresenceQuery", 2);
        session_.finishPresenceQuery(presence.from().bare(), presence.from().resource(), kind);
    }
    const PresenceKind own = session_.OwnPresence();
    // While our own presence is Xa or Unavailable, a probe from outside the roster gets neither an
    // answer nor the rejection line.
    if (status == "ack" && own != PresenceKind::Xa && own != PresenceKind::Unavailable) {
        if (session_.IsTrustedContact(presence.from()))
            session_.AnswerPresenceProbe(presence.from());
        else
            zumiLog((ZumiFormat("Contact Security: Rejected non-roster presence from %s") % presence.from().bare()).str(), 1);
    }
}

bool XmppRosterListener::handleSubscriptionRequest(const gloox::JID& jid, const std::string& message) {
    const gloox::RosterItem* item = manager_ ? manager_->Item(jid) : nullptr;
    // We already receive this contact's presence or have asked for it, so the user need not be
    // bothered: S10nTo is approved at once, while S10nNoneIn goes on to the checks below.
    if (item && SubscriptionTrusts(item->subscription())) {
        zumiLog((ZumiFormat("XmppRosterListener::handleSubscriptionRequest: Auto approved subscription request from %s") %
                 jid.bare())
                    .str(),
                2);
        if (manager_) manager_->AckSubscriptionRequest(jid, true);
        return true;
    }
    const auto database = session_.AccountDatabase();
    // The reject list can hold a bare address or just a user name. The name alone counts only on
    // the XMPP domain; otherwise rejecting "bob" here would also refuse a "bob" on a foreign
    // server.
    if (database && (database->IsSubscriptionRejectUser(jid.bare()) ||
                     (IsOnXmppDomain(jid.server()) && database->IsSubscriptionRejectUser(jid.username())))) {
        if (manager_) manager_->AckSubscriptionRequest(jid, false);
        return false;
    }
    zumiLog((ZumiFormat("XmppRosterListener::handleSubscriptionRequest: Queing subscription request from %s") % jid.bare())
                .str(),
            2);
    // The requester gets no answer at this point; the false returned here means undecided, not
    // declined.
    session_.events_.Push(SubscriptionRequestRecv{jid.bare(), message});
    return false;
}

// Only logged; a roster change that follows arrives as a push and is handled there.
bool XmppRosterListener::handleUnsubscriptionRequest(const gloox::JID& jid, const std::string&) {
    zumiLog((ZumiFormat("XmppRosterListener::handleUnsubscriptionRequest: Roster unsubscription request: %s") % jid.bare())
                .str(),
            2);
    return true;
}

void XmppRosterListener::handleRosterError(const gloox::IQ&) {
    zumiLog("XmppRosterListener::handleRosterError: Roster error occured", 0);
}

}  // namespace XMPP
