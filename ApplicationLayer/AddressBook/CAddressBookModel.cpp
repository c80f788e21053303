/*
 * Holds the address book in memory: contacts keyed by account name and server, groups keyed by
 * name, and the links between them, which both sides record as raw pointers. An edit takes a
 * ContactsGuard, changes the maps and queues change records; when the outermost guard ends, it
 * releases the contacts lock and then hands the records to the views, so views do not run under
 * the lock that guard took. Queries take the same recursive lock directly and publish nothing.
 * Subscription requests have a separate lock, and users the model does not know are looked up
 * through a registered directory whose answer may arrive later on another thread.
 */
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"

#include <gloox/jid.h>

#include <exception>

#include "ApplicationLayer/AddressBook/CAddressBookChanges.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/UID/zumiEquipmentResource.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/zumiStringUtils.h"
#include "Tools/Windows/ZumiClock.h"

using DesignPatterns::MVC::CChange;

namespace {

// An unanswered request is dropped once more than this has elapsed. Asked at tick 1000, it is
// still waited for at tick 6000 (5000 elapsed is not above 5000) and dropped at the next poll,
// about tick 6040.
constexpr uint64_t kRequestPatienceMs = 5000;
constexpr uint32_t kRequestPollMs = 40;

// Guards the pointer gInstance, not the model behind it, which has its own locks.
std::mutex gModelInstanceLock;
std::shared_ptr<CAddressBookModel> gInstance;

// The demo account is treated like the user's own in the status code: its presence is stored and
// shown without a subscription or a place in the roster.
bool IsDemoAccount(const std::string& accountName) { return accountName == zumi::constants::kEchoDemoAccountName; }

// The signed-in user's identifier names this contact.
bool IsOwnAccount(const std::string& accountName, const std::string& server) {
    // Before an identifier is set, self is null and no contact counts as the user's own.
    const UID self = UID::myself();
    return !self.IsNull() && self.Equals(accountName, server);
}

bool ModelIsWebSession() { return ZumiRuntimeSettings::Instance().webSession; }

// Case-insensitive "text begins with prefix".
bool BeginsWith(const std::string& text, const std::string& prefix) {
    // StrIStr gives the first occurrence, which equals the start of the text only for a match at
    // index 0. "Hannah" with prefix "ann" matches at index 1, so the answer is false.
    return StrIStr(text.c_str(), prefix.c_str()) == text.c_str();
}

// The two sets mirror each other, and removal code walks either one to find the other side. Change
// them together, through this pair of helpers, or a set keeps a pointer to an object that has been
// destroyed. Both calls are set insertions, so linking twice has no further effect.
void Link(CAddressBookContact& contact, CAddressBookGroup& group) {
    contact.groups.insert(&group);
    group.members.insert(&contact);
}

// Both objects must still exist here. A caller that loops over contact.groups or group.members has
// to loop over a copy, because this erases from both.
void Unlink(CAddressBookContact& contact, CAddressBookGroup& group) {
    contact.groups.erase(&group);
    group.members.erase(&contact);
}

// Builds the concrete change and returns it as the base pointer that p_Publish takes.
template <class Change, class... Args>
std::unique_ptr<CChange> Make(Args&&... args) {
    return std::make_unique<Change>(std::forward<Args>(args)...);
}

}  // namespace

// Compares through the pointers, so a container ordered by this needs its contacts alive, with
// account name and server unchanged, for as long as they are in it. That is why new contacts get
// both strings before they are linked and are unlinked before they are destroyed.
bool CAddressBookContactOrder::operator()(const CAddressBookContact* a, const CAddressBookContact* b) const {
    if (a->accountName != b->accountName) return a->accountName < b->accountName;
    return a->server < b->server;
}

// The same rule holds for groups: the name is set before the first link and stays fixed while a
// contact refers to the group.
bool CAddressBookGroupOrder::operator()(const CAddressBookGroup* a, const CAddressBookGroup* b) const {
    return a->name < b->name;
}

// The request time is left out of the comparison, so a second request for the same user counts as
// a duplicate. A set then keeps the first one with its original time, and asking again does not
// lengthen the wait.
bool CAddressBookRequest::compare::operator()(const CAddressBookRequest& a, const CAddressBookRequest& b) const {
    if (a.accountName != b.accountName) return a.accountName < b.accountName;
    return a.server < b.server;
}

// Uses the real tick counter and sleep; the other constructor accepts any pair of functions, which
// lets the waiting loop run on a different clock.
CAddressBookModel::CAddressBookModel() : CAddressBookModel(Clock{GetTickMs, SleepMs}) {}

CAddressBookModel::CAddressBookModel(Clock clock) : clock_(std::move(clock)) {}

CAddressBookModel::~CAddressBookModel() = default;

std::shared_ptr<CAddressBookModel> CAddressBookModel::Instance() {
    std::lock_guard<std::mutex> guard(gModelInstanceLock);
    return gInstance;
}

void CAddressBookModel::SetInstance(std::shared_ptr<CAddressBookModel> model) {
    // Declared before the guard so that it is destroyed after it. If this was the last reference,
    // the old model's destructor then runs with the lock already released; under the lock, a call
    // to Instance from that teardown would block on a mutex its own thread holds.
    std::shared_ptr<CAddressBookModel> previous;
    std::lock_guard<std::mutex> guard(gModelInstanceLock);
    previous = std::exchange(gInstance, std::move(model));
}

void CAddressBookModel::SetDirectory(std::shared_ptr<CAddressBookDirectory> directory) {
    std::lock_guard<std::mutex> guard(directoryLock_);
    directory_ = std::move(directory);
}

std::shared_ptr<CAddressBookDirectory> CAddressBookModel::p_Directory() const {
    std::lock_guard<std::mutex> guard(directoryLock_);
    // The returned copy keeps the directory alive through the caller's request even if
    // SetDirectory replaces it meanwhile, and the request itself runs without this lock.
    return directory_;
}

// --- Lock and publication ---

CAddressBookModel::ContactsGuard::ContactsGuard(const CAddressBookModel& model) : model_(model) {
    // The lock is recursive, so an edit may call another edit on the same thread. The depth is
    // read and written only while the lock is held; the first level records the owning thread,
    // which p_Publish uses to choose between queueing and delivering.
    model_.contactsLock_.lock();
    if (model_.contactsDepth_++ == 0) model_.contactsOwner_.store(std::this_thread::get_id());
}

CAddressBookModel::ContactsGuard::~ContactsGuard() {
    // Stays empty for an inner guard, so the delivery below does nothing until the outermost guard
    // ends.
    std::vector<std::unique_ptr<CChange>> ready;
    if (--model_.contactsDepth_ == 0) {
        // A default id matches no running thread, so a later p_Publish on this thread delivers at
        // once instead of queueing with no guard left to flush the queue.
        model_.contactsOwner_.store(std::thread::id());
        // Must happen before the unlock: pending_ is protected by the contacts lock, and another
        // thread could start adding its own records right after.
        ready.swap(model_.pending_);
    }
    // Unlocking comes before delivery. A view may call back into the model or wait for another
    // thread that needs it, and holding the lock during that could deadlock.
    model_.contactsLock_.unlock();
    model_.p_Deliver(ready);
}

// Inside a ContactsGuard the change waits for the guard's end, so views see the finished edit and
// receive its changes in the order they were published. Without a guard on this thread the views
// are called before this returns.
void CAddressBookModel::p_Publish(std::unique_ptr<CChange> change) const {
    // Only the holder of the contacts lock can find its own id here.
    if (contactsOwner_.load() == std::this_thread::get_id()) {
        // Needs no extra lock, since reaching this line proves that this thread holds the contacts
        // lock.
        pending_.push_back(std::move(change));
        return;
    }
    std::vector<std::unique_ptr<CChange>> one;
    one.push_back(std::move(change));
    p_Deliver(one);
}

void CAddressBookModel::p_Deliver(const std::vector<std::unique_ptr<CChange>>& changes) const {
    // NotifyViews is not const: views are a list the model owns, not part of its data.
    auto* self = const_cast<CAddressBookModel*>(this);
    for (const auto& change : changes) {
        // The try block sits inside the loop, so a fault while handling one change does not drop
        // the changes queued after it.
        try {
            self->NotifyViews(change.get());
        } catch (const std::exception& e) {
            // A record is delivered from a lock guard's end: a view's fault must not end the program.
            ReportNotFatalException(std::string("CAddressBookModel: view handling ") + change->GetName(), e);
        }
    }
}

// The caller must hold contactsLock_ and may use the returned pointer only while it does: the map
// owns the contact, and RemoveContact or ClearEverything destroys it.
CAddressBookContact* CAddressBookModel::p_Find(const std::string& accountName, const std::string& server) const {
    auto it = contacts_.find(ContactKey(accountName, server));
    return it == contacts_.end() ? nullptr : it->second.get();
}

// The same terms as p_Find: lock held by the caller, and the pointer valid until the group is
// removed.
CAddressBookGroup* CAddressBookModel::p_FindGroup(const std::string& group) const {
    auto it = groups_.find(group);
    return it == groups_.end() ? nullptr : it->second.get();
}

// Reduces the statuses of all of a contact's resources to the one to show, the status with the
// highest priority. With no resources the result is Offline. Only a strictly higher priority
// replaces the current choice, so on a tie the first entry met stays.
EContactStatus CAddressBookModel::ContactStatus(const CAddressBookContact& contact) {
    EContactStatus shown = CONTACT_STATUS_OFFLINE;
    int priority = ContactStatusPriority(shown);
    bool invited = false;
    for (const auto& [resource, status] : contact.resourceStatus) {
        if (status == CONTACT_STATUS_INVITED) invited = true;
        if (ContactStatusPriority(status) > priority) {
            shown = status;
            priority = ContactStatusPriority(status);
        }
    }
    // The service marks a user who has not registered yet with one resourceless Invited entry.
    // Invited ranks below every real presence, but it must still beat plain Offline: otherwise
    // the contact reads as Offline and the pane offers chat and calls to a user who cannot answer.
    if (invited && shown == CONTACT_STATUS_OFFLINE) return CONTACT_STATUS_INVITED;
    return shown;
}

// --- Edits ---

void CAddressBookModel::Reload(const std::vector<RosterContactEntry>& entries) {
    // Held over the whole loop, so other threads see the roster either before or after the reload,
    // and views get one Reload change instead of one per contact. The reload merges: contacts,
    // groups and links that the entries do not mention stay as they are.
    ContactsGuard guard(*this);
    for (const RosterContactEntry& entry : entries) {
        // Indexing creates an empty slot for a new key, which the next line fills at once; code
        // that finds a key in the map relies on its pointer not being null.
        auto& slot = contacts_[ContactKey(entry.accountName, entry.server)];
        if (!slot) slot = std::make_unique<CAddressBookContact>();
        CAddressBookContact& contact = *slot;
        contact.accountName = entry.accountName;
        contact.server = entry.server;
        // A line without a name leaves the names the contact has (its vCard's, or an earlier
        // line's): a known name never goes back to a placeholder.
        if (!entry.firstName.empty() || !entry.lastName.empty()) {
            contact.firstName = entry.firstName;
            contact.lastName = entry.lastName;
        }
        contact.userType = entry.userType;
        contact.subscribedTo = entry.subscribedTo;
        // An entry turns a user known so far only as temporary or pending into a full roster
        // contact, keeping the same object and so its links and statuses.
        contact.temporary = false;
        contact.pending = false;
        for (const std::string& name : entry.groups) {
            auto& group = groups_[name];
            if (!group) {
                group = std::make_unique<CAddressBookGroup>();
                group->name = name;
            }
            // A contact listed in several groups, or repeated on several lines, gathers the links
            // of all of them.
            Link(contact, *group);
        }
    }
    rosterApplied_ = true;
    p_Publish(Make<CAddressBookChangeReload>());
}

void CAddressBookModel::AddContact(const std::string& accountName, const std::string& givenServer,
                                   const std::string& givenGroup, const std::string& message) {
    // An empty group means the localized "New Contacts" group. It must already exist, like any
    // other target: this method creates contacts but not groups.
    const std::string group = givenGroup.empty() ? tr("New Contacts", "") : givenGroup;
    const std::string server = givenServer.empty() ? GetDefaultUserDomain() : givenServer;
    {
        // This scope ends before the follow-up steps, so the views hear that the contact was added
        // before they hear its status or the answer to its request.
        ContactsGuard guard(*this);
        CAddressBookGroup* target = p_FindGroup(group);
        if (!target) return;
        CAddressBookContact* contact = p_Find(accountName, server);
        if (!contact) {
            auto created = std::make_unique<CAddressBookContact>();
            created->accountName = accountName;
            created->server = server;
            created->subscribedTo = false;
            // While pending is set, IsContact answers false. Reload or AddContactLocal clears it
            // once the contact arrives through them.
            created->pending = true;
            // Taken before the move; moving a unique_ptr hands over the object without relocating
            // it, so the pointer stays valid.
            contact = created.get();
            contacts_[ContactKey(accountName, server)] = std::move(created);
        } else if (contact->temporary) {
            // The user was known, for instance as a message's sender, but not in the roster. The
            // existing record is promoted, so its names and statuses are kept.
            contact->temporary = false;
            contact->pending = true;
        } else if (contact->groups.count(target)) {
            return;
        }
        Link(*contact, *target);
        p_Publish(Make<CAddressBookChangeAddContact>(accountName, server, group, message));
    }
    // The key the contact was stored under, also when the caller left the server empty.
    if (IsDemoAccount(accountName))
        SetContactStatus(accountName, server, CONTACT_STATUS_ONLINE, EquipmentResource::FixedDesktop(), false);
    // Adding a user who had asked to be added answers the request.
    ReplySubRequest(accountName, server, true);
    // Adding the user withdraws an earlier rejection of their subscription requests. Without a
    // database this step is skipped.
    if (auto database = DatabaseService::Instance()) {
        if (const auto jid = UIDBare(accountName, server).jid()) database->RemoveSubscriptionRejectUser(jid->bare());
        // For the default domain an entry may also be stored under the account name alone, so both
        // forms are removed.
        if (server == GetDefaultUserDomain()) database->RemoveSubscriptionRejectUser(accountName);
    }
}

void CAddressBookModel::AddContactLocal(const std::string& accountName, const std::string& server,
                                        const std::string& firstName, const std::string& lastName,
                                        const std::string& userType, bool subscribedTo) {
    {
        ContactsGuard guard(*this);
        // Creates or overwrites the contact and clears both provisional flags. It links no group,
        // so IsContact without confirmedOnly stays false for a new contact until AddContactToGroup
        // or Reload links one.
        auto& slot = contacts_[ContactKey(accountName, server)];
        if (!slot) {
            slot = std::make_unique<CAddressBookContact>();
            slot->accountName = accountName;
            slot->server = server;
        }
        slot->firstName = firstName;
        slot->lastName = lastName;
        slot->userType = userType;
        slot->subscribedTo = subscribedTo;
        slot->temporary = false;
        slot->pending = false;
        p_Publish(Make<CAddressBookChangeAddContactLocal>(accountName, server, firstName, lastName));
    }
    // Called after the guard has ended, so the answer to the request follows the contact's own
    // change. It does nothing if the user had no open request.
    ReplySubRequest(accountName, server, true);
}

void CAddressBookModel::UpdateTemporaryContact(const std::string& accountName, const std::string& server,
                                               const std::string& firstName, const std::string& lastName,
                                               const std::string& userType, bool pending) {
    // A nameless user of a web session shows no name rather than its account name.
    const std::string storedFirst =
        ModelIsWebSession() && firstName.empty() && lastName.empty() && !pending ? std::string(" ") : firstName;
    // The single space chosen above makes GetFullName return " ": the first name is not empty, so
    // it does not fall back to the account name. A pending record keeps its empty name, because
    // its real names may still arrive.
    ContactsGuard guard(*this);
    if (CAddressBookContact* contact = p_Find(accountName, server)) {
        // A roster contact keeps its roster names; a pending request never overwrites a known contact.
        if (pending || !contact->temporary) return;
        contact->firstName = storedFirst;
        contact->lastName = lastName;
        contact->userType = userType;
        // The user is now confirmed. IsContact with confirmedOnly turns true, which lets
        // WaitForAllRequests drop its entry for this user.
        contact->pending = false;
    } else {
        auto created = std::make_unique<CAddressBookContact>();
        created->accountName = accountName;
        created->server = server;
        created->firstName = storedFirst;
        created->lastName = lastName;
        created->userType = userType;
        // A pending record already counts as found, so RequestContactInfoIfUnknown does not ask
        // for the same user twice, while IsContact still answers false for it.
        created->pending = pending;
        created->subscribedTo = false;
        created->temporary = true;
        contacts_[ContactKey(accountName, server)] = std::move(created);
    }
    p_Publish(Make<CAddressBookChangeModifyContact>(accountName, server, firstName, lastName));
}

void CAddressBookModel::UpdateContactNames(const std::string& accountName, const std::string& server,
                                           const std::string& firstName, const std::string& lastName) {
    // Changes names only, on temporary and roster contacts alike, and leaves the flags, groups and
    // statuses alone. An unknown user is ignored without a change.
    ContactsGuard guard(*this);
    CAddressBookContact* contact = p_Find(accountName, server);
    if (!contact) return;
    contact->firstName = firstName;
    contact->lastName = lastName;
    p_Publish(Make<CAddressBookChangeModifyContact>(accountName, server, firstName, lastName));
}

void CAddressBookModel::RemoveContact(const std::string& accountName, const std::string& server, bool fromServer) {
    ContactsGuard guard(*this);
    auto it = contacts_.find(ContactKey(accountName, server));
    if (it == contacts_.end()) return;
    CAddressBookContact& contact = *it->second;
    // Read before the contact is destroyed, since the status change published at the end reports
    // it as the previous status.
    const EContactStatus previous = ContactStatus(contact);
    // Loops over a copy because Unlink erases from contact.groups, which would invalidate the
    // iterator of a loop over the set itself.
    for (CAddressBookGroup* group : std::vector<CAddressBookGroup*>(contact.groups.begin(), contact.groups.end()))
        Unlink(contact, *group);
    // Comes after the unlinking, as the groups hold raw pointers to this contact. The name
    // arguments are used again below, so a caller must not pass references to the contact's own
    // strings.
    contacts_.erase(it);
    if (fromServer)
        p_Publish(Make<CAddressBookChangeRemoveContactLocal>(accountName, server));
    else
        p_Publish(Make<CAddressBookChangeRemoveContact>(accountName, server));
    // Views that only follow statuses learn from this second change that the contact no longer has
    // one.
    p_Publish(Make<CAddressBookChangeStatus>(accountName, server, CONTACT_STATUS_UNKNOWN, previous));
}

void CAddressBookModel::AddGroup(const std::string& group, bool fromServer) {
    ContactsGuard guard(*this);
    // A new name yields an empty slot that is filled below; a filled slot means the group exists,
    // and the call ends without a change.
    auto& slot = groups_[group];
    if (slot) return;
    slot = std::make_unique<CAddressBookGroup>();
    slot->name = group;
    // The Local change marks a group reported by the server, the other one a group made on this
    // side, so views can tell them apart.
    if (fromServer)
        p_Publish(Make<CAddressBookChangeAddGroupLocal>(group));
    else
        p_Publish(Make<CAddressBookChangeAddGroup>(group));
}

void CAddressBookModel::RemoveGroup(const std::string& name) {
    ContactsGuard guard(*this);
    auto it = groups_.find(name);
    if (it == groups_.end()) return;
    CAddressBookGroup& group = *it->second;
    // Only the members' own sets are changed here, not group.members, so this loop needs no copy.
    for (CAddressBookContact* member : group.members) {
        member->groups.erase(&group);
        // A contact that loses its last group is kept as a temporary one: its names can still be
        // looked up, but GetContacts no longer lists it.
        if (member->groups.empty()) member->temporary = true;
    }
    groups_.erase(it);
    p_Publish(Make<CAddressBookChangeRemoveGroup>(name));
}

void CAddressBookModel::AddContactToGroup(const std::string& accountName, const std::string& server,
                                          const std::string& groupName, bool fromServer) {
    ContactsGuard guard(*this);
    CAddressBookContact* contact = p_Find(accountName, server);
    CAddressBookGroup* group = p_FindGroup(groupName);
    // The contact and the group must both exist already. A repeated add publishes nothing.
    if (!contact || !group || contact->groups.count(group)) return;
    Link(*contact, *group);
    if (fromServer)
        p_Publish(Make<CAddressBookChangeAddContactToGroupLocal>(accountName, server, groupName));
    else
        p_Publish(Make<CAddressBookChangeAddContactToGroup>(accountName, server, groupName));
}

void CAddressBookModel::RemoveContactFromGroup(const std::string& accountName, const std::string& server,
                                               const std::string& groupName) {
    ContactsGuard guard(*this);
    CAddressBookContact* contact = p_Find(accountName, server);
    CAddressBookGroup* group = p_FindGroup(groupName);
    if (!contact || !group) return;
    Unlink(*contact, *group);
    // The same rule as in RemoveGroup: without any group the contact stays known but becomes
    // temporary.
    if (contact->groups.empty()) contact->temporary = true;
    // The network view sends the first; the second is for display.
    p_Publish(Make<CAddressBookChangeRemoveContactFromGroupNetwork>(accountName, server, groupName));
    p_Publish(Make<CAddressBookChangeRemoveContactFromGroup>(accountName, server, groupName));
}

void CAddressBookModel::DetachFromAllGroups(const std::string& accountName, const std::string& server) {
    ContactsGuard guard(*this);
    CAddressBookContact* contact = p_Find(accountName, server);
    if (!contact) return;
    // A copy, because each Unlink shrinks contact->groups.
    const std::vector<CAddressBookGroup*> groups(contact->groups.begin(), contact->groups.end());
    for (CAddressBookGroup* group : groups) {
        Unlink(*contact, *group);
        // Unlike RemoveContactFromGroup, this publishes only the display change, not the network
        // one, and leaves the temporary flag as it was.
        p_Publish(Make<CAddressBookChangeRemoveContactFromGroup>(accountName, server, group->name));
    }
}

void CAddressBookModel::MoveContact(const std::string& accountName, const std::string& server,
                                    const std::string& sourceGroup, const std::string& targetGroup) {
    // Moving into the group it came from would only take the contact out of it.
    if (sourceGroup == targetGroup) return;
    ContactsGuard guard(*this);
    CAddressBookContact* contact = p_Find(accountName, server);
    CAddressBookGroup* target = p_FindGroup(targetGroup);
    if (!contact || !target) return;
    // The contact ends up in the target group, so the check for a contact without groups is not
    // needed here. If the source group does not exist, the move amounts to adding the contact to
    // the target.
    Link(*contact, *target);
    if (CAddressBookGroup* source = p_FindGroup(sourceGroup)) Unlink(*contact, *source);
    p_Publish(Make<CAddressBookChangeMoveContact>(accountName, server, sourceGroup, targetGroup));
}

void CAddressBookModel::ClearEverything() {
    ContactsGuard guard(*this);
    // Groups and contacts go together under one guard, so no other thread holding the lock can
    // follow a pointer from one map into the other half-cleared one.
    groups_.clear();
    contacts_.clear();
    {
        // The lock order is contacts first, then requests. The other users of requestsLock_
        // release it before they touch the contacts; taking the two in the opposite order could
        // deadlock with this method.
        std::lock_guard<std::recursive_mutex> requests(requestsLock_);
        subscriptionRequests_.clear();
    }
    p_Publish(Make<CAddressBookChangeClearEverything>());
}

void CAddressBookModel::SetContactStatus(const std::string& accountName, const std::string& server,
                                         EContactStatus status, const std::string& resource,
                                         bool fromClinicPresence) {
    // Records one resource's status and announces the combined result. Offline is expressed by the
    // absence of an entry, so it erases rather than stores. A user who is not in the address book
    // is ignored.
    ContactsGuard guard(*this);
    const bool self = IsOwnAccount(accountName, server);
    CAddressBookContact* contact = p_Find(accountName, server);
    if (!contact) return;
    if (fromClinicPresence) contact->clinicPresence = true;
    // A patient the clinic's channel watches may be offline on XMPP throughout: a roster pass's
    // "no presence" for the contact (which drops every resource) leaves the channel's status
    // standing, or the page would show the patient offline until the channel's next change.
    if (!fromClinicPresence && contact->clinicPresence && resource.empty() && status == CONTACT_STATUS_OFFLINE) return;
    // A status without a resource speaks for the whole contact and replaces the entries of all its
    // resources. For the signed-in user the entry of this program's own resource is spared, since
    // word about the account's other sessions says nothing about this one.
    if (resource.empty()) {
        std::string localResource;
        if (self) {
            auto jid = UID::myself().jid();
            if (jid) localResource = jid->resource();
        }
        for (auto it = contact->resourceStatus.begin(); it != contact->resourceStatus.end();) {
            if (self && it->first == localResource)
                ++it;
            else
                it = contact->resourceStatus.erase(it);
        }
    }
    // The service's resourceless Invited entry stands for a user who has not registered yet. A
    // presence from one of the user's own resources proves it has: the entry goes, or it would
    // resurface as Invited when that resource leaves. An offline word from a resource proves
    // nothing, so it leaves the entry alone.
    bool invitationDropped = false;
    if (!resource.empty() && status != CONTACT_STATUS_OFFLINE && status != CONTACT_STATUS_INVITED) {
        auto invited = contact->resourceStatus.find(std::string());
        if (invited != contact->resourceStatus.end() && invited->second == CONTACT_STATUS_INVITED) {
            // Example: the map holds only the resourceless Invited entry, and Online arrives from
            // "desk". The invitation goes and "desk" is stored. When "desk" later goes Offline the
            // map is empty and the contact shows Offline, not Invited.
            contact->resourceStatus.erase(invited);
            invitationDropped = true;
        }
    }
    // Unknown stands for "this resource had no entry".
    EContactStatus previous = CONTACT_STATUS_UNKNOWN;
    auto entry = contact->resourceStatus.find(resource);
    if (entry != contact->resourceStatus.end()) {
        previous = entry->second;
        if (status == CONTACT_STATUS_OFFLINE) {
            // Logged before the erase, so the count still includes this entry; the account name is
            // pseudonymized.
            zumiLog((ZumiFormat("Erasing status map entry for %s @ %s /%s (1 out of %d)") %
                     zumiLogPseudonymize(accountName) % server % resource % contact->resourceStatus.size())
                        .str(),
                    2);
            contact->resourceStatus.erase(entry);
        }
    }
    // A repeated presence that dropped the invitation still changes what the contact shows.
    if (status == previous && !invitationDropped) return;
    // A temporary contact's presence is stored only if it comes from the clinic's channel or the
    // account is the user's own or the demo one.
    const bool own = self || IsDemoAccount(accountName);
    if (status != CONTACT_STATUS_OFFLINE && (!contact->temporary || fromClinicPresence || own))
        contact->resourceStatus[resource] = status;
    // An unsubscribed roster contact's status is stored but not announced; OnUserSubscribed
    // announces it once the subscription is there. An unsubscribed temporary contact is shown only
    // for the clinic's channel.
    const bool visible = own || (contact->subscribedTo && (!contact->temporary || fromClinicPresence)) ||
                         (!contact->subscribedTo && contact->temporary && fromClinicPresence);
    // The new status is the combined one, the previous one that of this resource. If "desk" goes
    // from Online to Offline while "phone" stays Online, the change still carries Online as the
    // new status.
    if (visible) p_Publish(Make<CAddressBookChangeStatus>(accountName, server, ContactStatus(*contact), previous));
}

void CAddressBookModel::ResetClinicStatus(const std::string& accountName, const std::string& server) {
    ContactsGuard guard(*this);
    CAddressBookContact* contact = p_Find(accountName, server);
    // Without the clinic mark there is nothing of the channel's to undo, so a repeated call
    // publishes nothing.
    if (!contact || !contact->clinicPresence) return;
    const EContactStatus previous = ContactStatus(*contact);
    // A roster contact keeps what XMPP reports; only the channel's entry goes.
    if (contact->temporary)
        contact->resourceStatus.clear();
    else
        contact->resourceStatus.erase(std::string());
    // With the mark gone, later resourceless Offline words from XMPP take effect again, and
    // GetStatus stops showing a temporary contact's status on the channel's account.
    contact->clinicPresence = false;
    p_Publish(Make<CAddressBookChangeStatus>(accountName, server,
                                             contact->temporary ? CONTACT_STATUS_UNKNOWN : ContactStatus(*contact), previous));
}

void CAddressBookModel::OnUserSubscribed(const std::string& accountName, const std::string& server) {
    ContactsGuard guard(*this);
    CAddressBookContact* contact = p_Find(accountName, server);
    if (!contact) return;
    // Statuses received before the subscription were stored without being announced, so the
    // current one is published now. A temporary contact is reported as Unknown unless it is the
    // user's own or the demo account.
    contact->subscribedTo = true;
    const bool shown = !contact->temporary || IsOwnAccount(accountName, server) || IsDemoAccount(accountName);
    p_Publish(Make<CAddressBookChangeStatus>(accountName, server, shown ? ContactStatus(*contact) : CONTACT_STATUS_UNKNOWN,
                                             CONTACT_STATUS_UNKNOWN));
}

void CAddressBookModel::PublishStatus(const std::string& accountName, const std::string& server,
                                      EContactStatus status, EContactStatus previousStatus) {
    // Only announces: the stored statuses stay untouched, and the contact does not have to exist.
    p_Publish(Make<CAddressBookChangeStatus>(accountName, server, status, previousStatus));
}

void CAddressBookModel::ResetAllStatuses() {
    ContactsGuard guard(*this);
    for (auto& [key, contact] : contacts_) {
        // Temporary contacts watched through the clinic's channel keep their statuses, which do
        // not come from XMPP. One change covers all contacts, so views have to read the statuses
        // again.
        if (!(contact->temporary && contact->clinicPresence)) contact->resourceStatus.clear();
    }
    p_Publish(Make<CAddressBookChangeResetStatus>());
}

void CAddressBookModel::AddSubscriptionRequest(const std::string& accountName, const std::string& server,
                                               const std::string& message) {
    {
        std::lock_guard<std::recursive_mutex> guard(requestsLock_);
        // A second request from the same user replaces the message of the first. The entry is
        // stored before the lookup, so an answer given meanwhile finds it.
        subscriptionRequests_[ContactKey(accountName, server)] = message;
    }
    // Announced once the requester is known to the model.
    std::weak_ptr<DesignPatterns::MVC::CModel> weak = weak_from_this();
    // The callback may run long after this returns, so it holds a weak reference and does nothing
    // if the model is gone. This needs a model owned by a shared_ptr; otherwise the weak reference
    // is empty from the start. The lookup's result is ignored, so a requester who could not be
    // resolved is announced too.
    ResolveContact(accountName, server, [weak, accountName, server, message](bool) {
        if (auto model = weak.lock())
            static_cast<CAddressBookModel*>(model.get())
                ->p_Publish(Make<CAddressBookChangeAddSubRequest>(accountName, server, message));
    });
}

void CAddressBookModel::ReplySubRequest(const std::string& accountName, const std::string& server, bool accepted) {
    {
        std::lock_guard<std::recursive_mutex> guard(requestsLock_);
        // Erasing doubles as the check: of several answers to one request, only the first finds
        // the entry and publishes. The scope then releases the lock before the views are called.
        if (subscriptionRequests_.erase(ContactKey(accountName, server)) == 0) return;
    }
    p_Publish(Make<CAddressBookChangeReplySubRequest>(accountName, server, accepted ? 1 : 0));
}

// --- Resolution of unknown users ---

void CAddressBookModel::ResolveContact(const std::string& accountName, const std::string& server,
                                       std::function<void(bool)> callback) {
    // The callback runs exactly once from here, before this returns, when the user is already
    // known or no directory is registered; otherwise it is handed to the directory. Callers must
    // cope with both timings.
    if (!callback) {
        zumiLog("CAddressBookModel::ResolveContact: called without a callback", 0);
        return;
    }
    if (IsContact(accountName, server, true)) {
        callback(true);
        return;
    }
    if (auto directory = p_Directory()) {
        directory->RequestAccountInfo(accountName, server, std::move(callback));
        return;
    }
    // The caller goes on (a message from an unknown sender is still delivered).
    zumiLog("CAddressBookModel::ResolveContact: no contact directory; the user stays unresolved", 1);
    callback(false);
}

void CAddressBookModel::RequestContactInfoIfUnknown(const std::string& accountName, const std::string& server) {
    {
        // Held for the lookup alone. The directory is called without it, since a request may add
        // the user to this model or be answered on another thread.
        std::lock_guard<std::recursive_mutex> guard(contactsLock_);
        if (p_Find(accountName, server)) return;
    }
    if (auto directory = p_Directory())
        directory->RequestAccountInfo(accountName, server, nullptr);
    else
        zumiLog("CAddressBookModel::RequestContactInfoIfUnknown: no contact directory", 1);
}

bool CAddressBookModel::AddRequest(CAddressBookRequestSet& requests, const std::string& accountName,
                                   const std::string& server) {
    // False tells the caller to stop collecting users, because the session or the program is
    // ending. True does not mean a request was queued: a confirmed user needs none and is not
    // inserted.
    if (ZumiNetworkManager::IsLoggingOut() || gApplicationQuitting) return false;
    if (IsContact(accountName, server, true)) return true;
    RequestContactInfoIfUnknown(accountName, server);
    // The time is taken per user, so each request has its own deadline.
    requests.insert(CAddressBookRequest{accountName, server, clock_.tickMs()});
    return true;
}

void CAddressBookModel::WaitForAllRequests(CAddressBookRequestSet& requests) {
    // Blocks the calling thread and empties the caller's set. Entries leave when the user is
    // confirmed or the patience runs out, so an empty set does not mean that all users were found.
    // The caller must not hold the contacts lock, or an answer on another thread could not be
    // stored.
    while (!requests.empty()) {
        // One reading serves the whole pass, so all entries are measured against the same moment.
        const uint64_t now = clock_.tickMs();
        for (auto it = requests.begin(); it != requests.end();) {
            if (IsContact(it->accountName, it->server, true) ||
                ElapsedTickMs(it->requestTime, now) > kRequestPatienceMs)
                it = requests.erase(it);
            else
                ++it;
        }
        // No sleep once the set is empty, so the wait ends in the pass that removes the last
        // entry.
        if (!requests.empty()) clock_.sleepMs(kRequestPollMs);
    }
}

// --- Queries ---

bool CAddressBookModel::IsContact(const std::string& accountName, const std::string& server,
                                  bool confirmedOnly) const {
    std::lock_guard<std::recursive_mutex> guard(contactsLock_);
    const CAddressBookContact* contact = p_Find(accountName, server);
    if (!contact || contact->pending) return false;
    // With confirmedOnly a temporary user counts as well, as long as the record is not pending.
    // Without it the test is stricter: a roster contact in at least one group.
    return confirmedOnly || (!contact->temporary && !contact->groups.empty());
}

bool CAddressBookModel::IsContactAccepted(const std::string& accountName, const std::string& server) const {
    std::lock_guard<std::recursive_mutex> guard(contactsLock_);
    const CAddressBookContact* contact = p_Find(accountName, server);
    return contact && contact->subscribedTo;
}

EContactStatus CAddressBookModel::GetStatus(const std::string& accountName, const std::string& server,
                                            const std::string& resource) const {
    std::lock_guard<std::recursive_mutex> guard(contactsLock_);
    const CAddressBookContact* contact = p_Find(accountName, server);
    // Kept apart from Unknown, which means the contact exists but its status may not be shown to
    // this user.
    if (!contact) return CONTACT_STATUS_NOT_IN_ADDRESS_BOOK;
    const bool own = IsOwnAccount(accountName, server) || IsDemoAccount(accountName);
    const bool clinicShown = contact->temporary && contact->clinicPresence;
    // Own and demo accounts, and temporary contacts watched by the clinic's channel, skip the
    // subscription test.
    if ((!contact->subscribedTo || contact->temporary) && !own && !clinicShown) return CONTACT_STATUS_UNKNOWN;
    if (resource.empty()) return ContactStatus(*contact);
    auto entry = contact->resourceStatus.find(resource);
    // Offline resources have no entry, so a missing one reads as Offline.
    return entry == contact->resourceStatus.end() ? CONTACT_STATUS_OFFLINE : entry->second;
}

std::string CAddressBookModel::GetFullName(const std::string& accountName, const std::string& server) const {
    std::lock_guard<std::recursive_mutex> guard(contactsLock_);
    const CAddressBookContact* contact = p_Find(accountName, server);
    if (!contact) return accountName;
    // "Ann" and "Lee" give "Ann Lee", one name alone is returned without a space, and two empty
    // names give the account name.
    if (contact->firstName.empty() && contact->lastName.empty()) return contact->accountName;
    if (contact->firstName.empty()) return contact->lastName;
    if (contact->lastName.empty()) return contact->firstName;
    return contact->firstName + " " + contact->lastName;
}

std::string CAddressBookModel::GetFirstName(const std::string& accountName, const std::string& server) const {
    std::lock_guard<std::recursive_mutex> guard(contactsLock_);
    const CAddressBookContact* contact = p_Find(accountName, server);
    return contact ? contact->firstName : std::string();
}

std::string CAddressBookModel::GetLastName(const std::string& accountName, const std::string& server) const {
    std::lock_guard<std::recursive_mutex> guard(contactsLock_);
    const CAddressBookContact* contact = p_Find(accountName, server);
    return contact ? contact->lastName : std::string();
}

bool CAddressBookModel::HasUserType(const std::string& accountName, const std::string& server) const {
    std::lock_guard<std::recursive_mutex> guard(contactsLock_);
    const CAddressBookContact* contact = p_Find(accountName, server);
    // The type "no_api" counts as having no type.
    return contact && !contact->userType.empty() && contact->userType != "no_api";
}

bool CAddressBookModel::IsAccountNameHidden(const std::string& accountName, const std::string& server) const {
    // These answers hold without the contact being known, so they come before the lookup.
    if (ModelIsWebSession() || accountName == "phonebridge") return true;
    std::lock_guard<std::recursive_mutex> guard(contactsLock_);
    const CAddressBookContact* contact = p_Find(accountName, server);
    if (!contact || accountName == ZumiRuntimeSettings::Instance().userName.get() || !contact->temporary) return false;
    // HasUserType takes the contacts lock again, which works because the mutex is recursive.
    return HasUserType(accountName, server);
}

bool CAddressBookModel::IsServiceAccount(const std::string& accountName, const std::string& server) const {
    if (ModelIsWebSession() || accountName == "phonebridge") return true;
    std::lock_guard<std::recursive_mutex> guard(contactsLock_);
    // Unlike IsAccountNameHidden, this also covers roster contacts, not just temporary ones.
    if (!p_Find(accountName, server) || IsOwnAccount(accountName, server)) return false;
    return HasUserType(accountName, server);
}

void CAddressBookModel::GetResources(std::vector<std::string>& resources, const std::string& accountName,
                                     const std::string& server, bool all) const {
    resources.clear();
    std::lock_guard<std::recursive_mutex> guard(contactsLock_);
    const CAddressBookContact* contact = p_Find(accountName, server);
    // Without all, resources are listed only for a subscribed roster contact; otherwise the vector
    // stays empty.
    if (!contact || !(all || (!contact->temporary && contact->subscribedTo))) return;
    // The name may be an empty string, since a status for the whole contact is stored without a
    // resource.
    for (const auto& entry : contact->resourceStatus) resources.push_back(entry.first);
}

void CAddressBookModel::GetContacts(std::vector<std::string>& accountNames, std::vector<std::string>& servers,
                                    std::vector<std::string>& firstNames, std::vector<std::string>& lastNames,
                                    const std::string& filter) const {
    std::string firstPart, lastPart;
    if (!filter.empty()) {
        accountNames.clear();
        servers.clear();
        firstNames.clear();
        lastNames.clear();
        const size_t firstSpace = filter.find(' ');
        // Splits at the first and the last space, so "Ann Mary Lee" gives "Ann" and "Lee". "Ann "
        // gives an empty last part and is searched as one prefix, space included.
        if (firstSpace != std::string::npos) {
            firstPart = filter.substr(0, firstSpace);
            lastPart = filter.substr(filter.rfind(' ') + 1);
        }
    }
    // "Ann Lee" finds first name Ann* with last name Lee*; anything else searches the three names.
    const bool byBothNames = !firstPart.empty() && !lastPart.empty();
    std::lock_guard<std::recursive_mutex> guard(contactsLock_);
    for (const auto& [key, contact] : contacts_) {
        if (contact->temporary) continue;
        if (!filter.empty()) {
            const bool match = byBothNames ? BeginsWith(contact->firstName, firstPart) &&
                                                 BeginsWith(contact->lastName, lastPart)
                                           : BeginsWith(contact->accountName, filter) ||
                                                 BeginsWith(contact->firstName, filter) ||
                                                 BeginsWith(contact->lastName, filter);
            if (!match) continue;
        }
        // The four vectors grow in step: the same index in each describes the same contact.
        accountNames.push_back(contact->accountName);
        servers.push_back(contact->server);
        firstNames.push_back(contact->firstName);
        lastNames.push_back(contact->lastName);
    }
}

void CAddressBookModel::GetGroupNames(std::vector<std::string>& names) const {
    names.clear();
    std::lock_guard<std::recursive_mutex> guard(contactsLock_);
    for (const auto& entry : groups_) names.push_back(entry.first);
}

void CAddressBookModel::GetGroupMembers(const std::string& groupName,
                                        std::vector<std::pair<std::string, std::string>>& members) const {
    std::lock_guard<std::recursive_mutex> guard(contactsLock_);
    const CAddressBookGroup* group = p_FindGroup(groupName);
    // An unknown group leaves the caller's vector as it was, while a known group without members
    // empties it.
    if (!group) return;
    members.clear();
    for (const CAddressBookContact* member : group->members) members.emplace_back(member->accountName, member->server);
}

bool CAddressBookModel::HasGroup(const std::string& group) const {
    std::lock_guard<std::recursive_mutex> guard(contactsLock_);
    return p_FindGroup(group) != nullptr;
}

CAddressBookModel::SubscriptionRequests CAddressBookModel::GetSubscriptionRequests() const {
    std::lock_guard<std::recursive_mutex> guard(requestsLock_);
    // Returns a copy made under the lock, so the caller can walk it while requests are added or
    // answered.
    return subscriptionRequests_;
}
