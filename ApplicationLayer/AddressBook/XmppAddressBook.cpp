/*
 * Translates in both directions between the XMPP session and the contact-list model. Roster
 * downloads, roster pushes and presence events are filtered by subscription state and written into
 * the model, while the user's edits and chosen status become requests on an outbox. The outbox
 * looks up the session anew for each request, and drops the request with a log line when there is
 * none. lock_ guards the outbox pointer and the chosen status: the roster handlers copy the
 * pointer out before use, whereas the edit methods queue while holding the lock. After OnStop a
 * status choice is still kept and published, but nothing is sent.
 */
#include "ApplicationLayer/AddressBook/XmppAddressBook.h"

#include <gloox/jid.h>

#include <vector>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/AddressBook/CAddressBookNetwork.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/UID/zumiEquipmentResource.h"
#include "ApplicationLayer/XMPP/Session/xmppAPI.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

// The library's subscription states.
constexpr int kNone = 0, kNoneIn = 2, kTo = 4, kToIn = 5, kFrom = 6, kBoth = 8;

// True for the states in which the user sees the contact: 4, 5 and 8. State 7 gives false, yet the
// roster handlers filter out just 0, 2 and 6, so such a contact is kept in the list with
// subscribedTo false.
bool SubscribedTo(int subscription) { return subscription == kTo || subscription == kToIn || subscription == kBoth; }

// The account of the signed-in JID; before there is one, or while its JID is empty, the user name
// from the settings stands in.
std::string LocalAccountName() {
    const UID self = UID::myself();
    if (!self.IsNull() && self.jid() && *self.jid()) return self.account_name();
    return ZumiRuntimeSettings::Instance().userName.get();
}

// Falls back to the default user domain under the same conditions as LocalAccountName, so that the
// two always describe the same state of sign-in.
std::string LocalServer() {
    const UID self = UID::myself();
    if (!self.IsNull() && self.jid() && *self.jid()) return self.server();
    return GetDefaultUserDomain();
}

// Byte-wise comparison without regard to case. The equal sizes are what lets one index run over
// both strings, and the casts are needed because tolower is undefined for negative char values.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Both parts have to match: an account of the same name on another server is a different person.
bool IsLocalUser(const std::string& user, const std::string& server) {
    return SameText(user, LocalAccountName()) && SameText(server, LocalServer());
}

// A contact who sees the user is asked back only where the user keeps contacts: not with
// contact security off, nor in a session without an address book (web-driven and kiosk
// sessions), which must never send requests the user did not make.
bool AsksBackOneWayContacts() {
    const ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    return !rs.disableContactSecurity && !rs.noLaunchAddressBook;
}

// A leading brace marks a name that holds JSON name fields; callers then try ParseRosterName. An
// empty name counts as plain.
bool BeginsWithBrace(const std::string& name) { return !name.empty() && name[0] == '{'; }

std::string AutoContactsGroup() { return tr("Auto Contacts", "[autoContactGroup] Automatically added contact group name"); }

// The requests of a signed-in session, queued on its sender thread.
class SessionOutboxImpl : public XmppAddressBook::Outbox {
public:
    // Keeps a function rather than a session, so one outbox goes on working when a new sign-in
    // replaces the session.
    explicit SessionOutboxImpl(std::function<std::shared_ptr<XMPP::State>()> session) : session_(std::move(session)) {}

    void Subscribe(const UID& contact, const std::string& group, const std::string& message) override {
        Push(XMPP::SubscribeReq{contact, group, message});
    }
    void Unsubscribe(const UID& contact, const std::string& group) override {
        Push(XMPP::UnsubscribeReq{contact, group});
    }
    void Move(const UID& contact, const std::string& sourceGroup, const std::string& targetGroup) override {
        // The target group goes in before the source, the reverse of this method's parameters.
        // Both are strings, so a swap would still compile and would move the contact backwards.
        Push(XMPP::MoveReq{contact, targetGroup, sourceGroup});
    }
    void AckSubscription(const UID& contact, bool accepted) override {
        const auto jid = contact.jid();
        if (!jid || !*jid) {
            zumiLog("XmppAddressBook::ReplySubscriptionRequest: no address for the requester", 1);
            return;
        }
        // The answer goes to the bare JID, since a subscription belongs to the account and not to
        // one of its resources.
        Push(XMPP::SubscriptionAckReq{gloox::JID(jid->bare()), accepted});
    }
    void SetPresence(XMPP::PresenceKind kind) override {
        // Presence goes to the session's own method and not through PushRequest as the other
        // requests do.
        if (auto session = Session()) session->SetOwnPresence(kind);
    }

private:
    // An empty function and a function that returns null are treated alike: one log line, and the
    // caller gets null and does nothing.
    std::shared_ptr<XMPP::State> Session() const {
        auto session = session_ ? session_() : nullptr;
        if (!session) zumiLog("XmppAddressBook: no XMPP session; the request is dropped", 1);
        return session;
    }
    void Push(XMPP::Request request) {
        if (auto session = Session()) session->PushRequest(std::move(request));
    }

    std::function<std::shared_ptr<XMPP::State>()> session_;
};

}  // namespace

std::shared_ptr<XmppAddressBook::Outbox> XmppAddressBook::SessionOutbox(
    std::function<std::shared_ptr<XMPP::State>()> session) {
    return std::make_shared<SessionOutboxImpl>(std::move(session));
}

XmppAddressBook::XmppAddressBook(std::shared_ptr<Outbox> outbox) : outbox_(std::move(outbox)) {}

// A handler that copied the pointer through OutboxRef earlier keeps the outbox alive until it is
// done; calls that test outbox_ from now on send nothing.
void XmppAddressBook::OnStop() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    outbox_.reset();
}

// Returns a counted copy, so the caller can use the outbox without lock_ while OnStop runs on
// another thread.
std::shared_ptr<XmppAddressBook::Outbox> XmppAddressBook::OutboxRef() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return outbox_;
}

EContactStatus XmppAddressBook::MyStatus() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return myStatus_;
}

// ---- Translations ----

EContactStatus XmppAddressBook::PresenceToStatus(int kind, const std::string& resource, const std::string& idleSince) {
    // The session's table: its events carry the same kinds.
    return static_cast<EContactStatus>(XMPP::PresenceToStatus(kind, resource, idleSince));
}

// Several statuses share a presence, so the mapping cannot be reversed: Idle, Mobile and Away all
// give Away. A status without a case gives Invalid, which SetMyStatus takes as a refusal.
XMPP::PresenceKind XmppAddressBook::StatusToPresence(int status) {
    using XMPP::PresenceKind;
    switch (status) {
        case CONTACT_STATUS_OFFLINE:
        case CONTACT_STATUS_INVISIBLE: return PresenceKind::Xa;
        case CONTACT_STATUS_ONLINE: return PresenceKind::Available;
        case CONTACT_STATUS_IDLE:
        case CONTACT_STATUS_MOBILE:
        case CONTACT_STATUS_AWAY: return PresenceKind::Away;
        case CONTACT_STATUS_IN_CALL: return PresenceKind::Chat;
        case CONTACT_STATUS_BUSY: return PresenceKind::Dnd;
        default: break;
    }
    zumiLog((ZumiFormat("Unmapped zumi status %d") % status).str(), 1);
    return PresenceKind::Invalid;
}

// ---- Roster ----

void XmppAddressBook::SetDemoContactOnline(CAddressBookModel& model, const std::string& server) {
    model.SetContactStatus(zumi::constants::kEchoDemoAccountName, server, CONTACT_STATUS_ONLINE,
                           EquipmentResource::FixedDesktop(), false);
}

// Builds the complete list of entries first and hands it to the model in one Reload. The view is
// optional, the model is not: without it the event is ignored.
void XmppAddressBook::OnReceiveRoster(const XMPP::RosterRecv& event) {
    auto model = CAddressBookModel::Instance();
    if (!model) return;
    auto view = CAddressBookViewNetwork::Instance();
    // Fetched before the contacts guard below, which keeps the order of the two locks.
    const auto outbox = OutboxRef();
    zumiLog("OnReceiveRoster: StartBuddyList()", 2);
    const std::string local = LocalAccountName();
    const bool askBack = AsksBackOneWayContacts();
    size_t merged = 0;
    {
        CAddressBookModel::ContactsGuard contacts(*model);
        // Paired with EndMerge after the block. The loop leaves a record with continue and never
        // returns; a return added in between would leave the view in its merge.
        if (view) view->BeginMerge();
        std::vector<RosterContactEntry> entries;
        for (const XMPP::RosterEntry& record : event.roster) {
            // The user's own line skips the subscription filter, because with state 0 it would
            // otherwise be dropped.
            if (record.user != local) {
                if (record.subscription == kNone || record.subscription == kNoneIn) continue;
                if (record.subscription == kFrom) {
                    // The contact sees the user but not the other way round: ask back.
                    if (askBack) {
                        zumiLog((ZumiFormat("OnReceiveRoster: adding zumiId: %s to address book because contact has "
                                            "1-way subscription") %
                                 zumiLogPseudonymize(record.user))
                                    .str(),
                                2);
                        if (outbox) outbox->Subscribe(UID(record.user, record.server), AutoContactsGroup(), "");
                    }
                    // Asked back or not, the contact is left out of this reload; a later roster
                    // line with another state can bring it in.
                    continue;
                }
            }
            if (record.groups.empty()) {
                const std::string group = tr("New Contacts", "");
                zumiLog((ZumiFormat("OnReceiveRoster: zumiId: %1%/%2% received with no groups. Adding to %3%.") %
                         zumiLogPseudonymize(record.user) % record.server % group)
                            .str(),
                        2);
                // Only the request names the group; the entry given to the reload keeps its empty
                // group list.
                if (outbox) outbox->Subscribe(UID(record.user, record.server), group, "");
            }
            RosterContactEntry entry;
            entry.accountName = record.user;
            entry.server = record.server;
            // JSON that does not parse leaves the four name fields empty, but the entry is still
            // added, so a bad name does not cost the user the contact.
            if (BeginsWithBrace(record.name)) {
                RosterName names;
                std::string error;
                if (ParseRosterName(record.name, names, error)) {
                    entry.firstName = names.firstName;
                    entry.lastName = names.lastName;
                    entry.nickname = names.nickname;
                    entry.userType = names.userType;
                } else {
                    zumiLog((ZumiFormat("Addressbook roster Json parsing error: %s") % error).str(), 0);
                }
            } else {
                // A plain name is the contact's name here as in a roster push (AddRosterItem):
                // a download after a sign-in again must not lose what the push brought.
                entry.firstName = record.name;
            }
            entry.subscribedTo = SubscribedTo(record.subscription);
            entry.groups = record.groups;
            entries.push_back(std::move(entry));
        }
        model->Reload(entries);
        SetDemoContactOnline(*model, GetDefaultUserDomain());
        // The entries end with this block, so their count is saved for the log line after it.
        merged = entries.size();
    }
    // The user's removals made during the merge go out now.
    if (view) view->EndMerge();
    zumiLog((ZumiFormat("OnReceiveRoster: %1% roster line(s) merged") % merged).str(), 2);
    zumiLog("OnReceiveRoster: exit", 2);
}

// Handles one changed roster line under the same subscription rules as the download. The order
// matters: removal first, then the filter, then detaching, then adding again.
void XmppAddressBook::OnReceiveRosterItem(const XMPP::RosterItemRecv& event) {
    auto model = CAddressBookModel::Instance();
    auto controller = CAddressBookControllerNetwork::Instance();
    if (!model || !controller) return;
    const XMPP::RosterEntry& record = event.entry;
    // Readers never see the contact between its detachment and its new groups.
    CAddressBookModel::ContactsGuard contacts(*model);
    if (!event.present) {
        // The contact leaves its groups before it is removed, and the subscription state is not
        // consulted for a removal.
        controller->DetachFromAllGroups(record.user, record.server);
        model->RemoveContact(record.user, record.server, true);
        return;
    }
    if (record.user != LocalAccountName()) {
        // A push that ends in these checks changes nothing in the model, because detaching comes
        // only after them.
        if (record.subscription == kNone || record.subscription == kNoneIn) return;
        if (record.subscription == kFrom) {
            if (!AsksBackOneWayContacts()) return;
            zumiLog((ZumiFormat("OnReceiveRosterItem: adding zumiId: %s to address book because contact has 1-way "
                                "subscription") %
                     zumiLogPseudonymize(record.user))
                        .str(),
                    2);
            if (const auto outbox = OutboxRef()) outbox->Subscribe(UID(record.user, record.server), AutoContactsGroup(), "");
            return;
        }
    }
    // The push carries the full group list, so old memberships have to go first. A contact in A
    // and B whose push names B and C leaves both and is then added to B and C; without this step
    // it would stay in A.
    controller->DetachFromAllGroups(record.user, record.server);
    AddRosterItem(record);
}

// Adds the contact once for each group in the record. With no groups the loop does not run and no
// status is set.
void XmppAddressBook::AddRosterItem(const XMPP::RosterEntry& record) {
    auto model = CAddressBookModel::Instance();
    auto controller = CAddressBookControllerNetwork::Instance();
    if (!model || !controller) return;
    const EContactStatus status = PresenceToStatus(record.presence, record.resource, "");
    const bool subscribedTo = SubscribedTo(record.subscription);
    for (const std::string& group : record.groups) {
        RosterName names;
        std::string error;
        // A failed parse falls through to the plain call, which takes the raw text as the name.
        // The error string stays empty for a plain name, so that case is not logged.
        if (BeginsWithBrace(record.name) && ParseRosterName(record.name, names, error)) {
            controller->AddRosterItemWithNames(record, record.server, names, group, subscribedTo);
            continue;
        }
        if (!error.empty()) zumiLog((ZumiFormat("Address book roster Json parsing error: %s") % error).str(), 1);
        controller->AddRosterItem(record, record.server, record.name, group, subscribedTo);
    }
    // Set once after the loop, since the status belongs to the account and not to its place in a
    // group.
    if (!record.groups.empty()) model->SetContactStatus(record.user, record.server, status, record.resource, false);
    if (record.user == zumi::constants::kEchoDemoAccountName) SetDemoContactOnline(*model, record.server);
}

void XmppAddressBook::OnReceivePresence(const XMPP::RosterPresenceRecv& event) {
    auto model = CAddressBookModel::Instance();
    if (!model) return;
    EContactStatus status = PresenceToStatus(event.presence, event.resource, event.idleSince);
    // Presence of strangers is logged and dropped. The user's own account passes even when it is
    // not among the contacts, so that the user's other devices count.
    if (!model->IsContact(event.user, event.server, true) && !IsLocalUser(event.user, event.server)) {
        zumiLog((ZumiFormat("zumiId: %s not yet in addressbook") % zumiLogPseudonymize(event.user)).str(), 1);
        return;
    }
    // A presence without a known status leaves the shown status as it was.
    if (status == CONTACT_STATUS_UNKNOWN) return;
    // This very client's echo shows what the user chose, not what went out.
    const UID self = UID::myself();
    // The resource is compared too: presence from another device of the same account keeps its
    // announced status, and only this client's own echo is replaced by MyStatus.
    const auto selfJid = self.IsNull() ? nullptr : self.jid();
    if (selfJid && *selfJid && self.Equals(event.user, event.server) && selfJid->resource() == event.resource)
        status = MyStatus();
    model->SetContactStatus(event.user, event.server, status, event.resource, false);
    // Read back instead of reusing the value just set: a contact can be signed in on several
    // resources, and the one shown may be another.
    const EContactStatus shown = model->GetStatus(event.user, event.server);
    if (shown != CONTACT_STATUS_NOT_IN_ADDRESS_BOOK)
        zumiLog((ZumiFormat("OnReceivePresence: %1% shows %2%") % zumiLogPseudonymize(event.user) %
                 static_cast<int>(shown))
                    .str(),
                2);
}

// ---- The user's own status ----

void XmppAddressBook::SetMyStatus(int status) {
    // Worked out before anything is touched, so a refused status leaves the kept one alone.
    // Choosing Offline gives Xa here and Invisible as the shown status: Xa is sent, while
    // Invisible is stored and published.
    const XMPP::PresenceKind kind = StatusToPresence(status);
    if (kind == XMPP::PresenceKind::Invalid) {
        zumiLog((ZumiFormat("XmppAddressBook::SetMyStatus: status %1% has no presence; nothing changes") % status).str(),
                1);
        return;
    }
    // Contacts read extended away as Invisible: an Offline choice shows as that, and the
    // status menu says so rather than promise Offline.
    const EContactStatus shown =
        status == CONTACT_STATUS_OFFLINE ? CONTACT_STATUS_INVISIBLE : static_cast<EContactStatus>(status);
    if (shown != status)
        zumiLog((ZumiFormat("XmppAddressBook::SetMyStatus: status %1% cannot be shown to contacts; they see %2%") %
                 status % static_cast<int>(shown))
                    .str(),
                1);
    EContactStatus previous;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        // Read under the same lock as the change, so that of two concurrent calls each publishes
        // the status it really replaced.
        previous = myStatus_;
        myStatus_ = shown;
        // Queued under the lock, so the presence last sent is the status last chosen.
        if (outbox_) outbox_->SetPresence(kind);
    }
    // Published after the lock is released, because views told of the change may call back into
    // this class.
    if (auto model = CAddressBookModel::Instance()) model->PublishStatus(LocalAccountName(), LocalServer(), shown, previous);
}

// Cannot give Invalid: myStatus_ starts as Online and otherwise takes only values that SetMyStatus
// has accepted.
XMPP::PresenceKind XmppAddressBook::ChosenPresence() { return StatusToPresence(MyStatus()); }

void XmppAddressBook::ResetAllStatus() {
    auto model = CAddressBookModel::Instance();
    if (!model) return;
    model->ResetAllStatuses();
    // The reset covers every contact, so the demo contact is put back online at once.
    SetDemoContactOnline(*model, GetDefaultUserDomain());
}

// ---- The user's edits ----

bool XmppAddressBook::IsLocalAccount(const std::string& accountName) {
    // Only the local name is lowered, and only A to Z, so accountName has to arrive in lower case:
    // with a local "Ann", "ann" matches and "Ann" does not.
    std::string local = LocalAccountName();
    for (char& c : local)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return accountName == local;
}

void XmppAddressBook::SubscribeContact(const std::string& accountName, const std::string& server,
                                       const std::string& group, const std::string& message) {
    // The own account in the contact list shows the status the user chose.
    if (IsLocalAccount(accountName))
        if (auto model = CAddressBookModel::Instance())
            model->PublishStatus(LocalAccountName(), LocalServer(), MyStatus(), CONTACT_STATUS_UNKNOWN);
    // Taken after the publishing above, so the model and its views are not called with this lock
    // held.
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (outbox_) outbox_->Subscribe(UID(accountName, server), group, message);
}

void XmppAddressBook::UnsubscribeContact(const std::string& accountName, const std::string& server,
                                         const std::string& group) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Both names empty stands for the whole group and gives the null UID; a single empty name
    // still builds an ordinary UID.
    const UID contact = accountName.empty() && server.empty() ? UID() : UID(accountName, server);
    if (outbox_) outbox_->Unsubscribe(contact, group);
}

void XmppAddressBook::MoveContact(const std::string& accountName, const std::string& server,
                                  const std::string& sourceGroup, const std::string& targetGroup) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (outbox_) outbox_->Move(UID(accountName, server), sourceGroup, targetGroup);
}

// Sends the decision only; the model is left to the roster events that follow from it.
void XmppAddressBook::ReplySubscriptionRequest(const std::string& accountName, const std::string& server,
                                               bool accepted) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (outbox_) outbox_->AckSubscription(UID(accountName, server), accepted);
}
