#pragma once
// The signed-in user's contact list: contacts keyed by (account name, server), contact groups,
// the presence status of every resource of every contact, and the contact requests other
// users sent. Every change is published as a change record (CAddressBookChanges.h) to the
// attached views, synchronously on the thread that made it, after the model's locks are
// released: a view may call back into the model or take its own locks without dead-locking
// against another writer.
//
// Many threads write it (the XMPP worker, the UI, dispatch queues, the TCP API). Contacts and
// groups are guarded by the recursive contacts lock, the contact requests by the recursive
// requests lock; when both are held the contacts lock comes first.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ApplicationLayer/AddressBook/CAddressBookDirectory.h"
#include "ApplicationLayer/AddressBook/EContactStatus.h"
#include "ApplicationLayer/AddressBook/RosterContactEntry.h"
#include "Tools/DesignPatterns/MVC.h"

struct CAddressBookGroup;
struct CAddressBookContact;

// Contacts by key (account name, then server), groups by name; both byte-wise.
struct CAddressBookContactOrder {
    bool operator()(const CAddressBookContact* a, const CAddressBookContact* b) const;
};
struct CAddressBookGroupOrder {
    bool operator()(const CAddressBookGroup* a, const CAddressBookGroup* b) const;
};

struct CAddressBookContact {
    std::string accountName;
    std::string server;
    // From the roster (where a nickname takes the place of both) or from account information.
    std::string firstName;
    std::string lastName;
    // "no_api" and the empty text both mean: no user type.
    std::string userType;
    // The user receives this contact's presence.
    bool subscribedTo = true;
    // Known but in no roster group: met through account information, a clinic visitor, or a
    // contact whose last group was taken away.
    bool temporary = false;
    // A temporary contact whose status the clinic presence service set.
    bool clinicPresence = false;
    // Added by the user or requested from the directory, not yet confirmed.
    bool pending = false;
    // Never holds Offline: setting Offline erases the entry.
    std::map<std::string, EContactStatus> resourceStatus;
    std::set<CAddressBookGroup*, CAddressBookGroupOrder> groups;
};

struct CAddressBookGroup {
    std::string name;
    std::set<CAddressBookContact*, CAddressBookContactOrder> members;
};

// One outstanding resolution of an unknown user, kept by its caller in a set.
struct CAddressBookRequest {
    std::string accountName;
    std::string server;
    uint64_t requestTime = 0;  // GetTickMs when first added

    // Account name, then server, byte-wise.
    struct compare {
        bool operator()(const CAddressBookRequest& a, const CAddressBookRequest& b) const;
    };
};
using CAddressBookRequestSet = std::set<CAddressBookRequest, CAddressBookRequest::compare>;

class CAddressBookModel : public DesignPatterns::MVC::CModel {
public:
    // Time is a parameter: the tick (GetTickMs) and the sleep of WaitForAllRequests.
    struct Clock {
        std::function<uint64_t()> tickMs;
        std::function<void(uint32_t ms)> sleepMs;
    };
    using SubscriptionRequests = std::map<std::pair<std::string, std::string>, std::string>;

    CAddressBookModel();
    explicit CAddressBookModel(Clock clock);
    ~CAddressBookModel() override;

    // The process-wide model made by CreateAddressBook; null before.
    static std::shared_ptr<CAddressBookModel> Instance();
    static void SetInstance(std::shared_ptr<CAddressBookModel> model);

    // The contact directory of the signed-in session; null takes it away.
    void SetDirectory(std::shared_ptr<CAddressBookDirectory> directory);

    // Holds the contacts lock (recursively) for a caller that must keep the model still across
    // several operations, as the XMPP address book across a roster merge. Records published
    // meanwhile by the holding thread are delivered, in order, when its outermost guard ends.
    class ContactsGuard {
    public:
        explicit ContactsGuard(const CAddressBookModel& model);
        ~ContactsGuard();
        ContactsGuard(const ContactsGuard&) = delete;
        ContactsGuard& operator=(const ContactsGuard&) = delete;

    private:
        const CAddressBookModel& model_;
    };

    // --- Edits ---
    // The downloaded roster: adds or updates each line's contact and groups (a line without a
    // name keeps the contact's names); never removes one.
    void Reload(const std::vector<RosterContactEntry>& entries);
    // The server's roster has been applied once: who is a contact is known.
    bool RosterApplied() const { return rosterApplied_; }
    // An empty group means "New Contacts", an empty server the default user domain. Nothing
    // happens when the group does not exist.
    void AddContact(const std::string& accountName, const std::string& server, const std::string& group,
                    const std::string& message);
    void AddContactLocal(const std::string& accountName, const std::string& server, const std::string& firstName,
                         const std::string& lastName, const std::string& userType, bool subscribedTo);
    void UpdateTemporaryContact(const std::string& accountName, const std::string& server,
                                const std::string& firstName, const std::string& lastName,
                                const std::string& userType, bool pending);
    void UpdateContactNames(const std::string& accountName, const std::string& server, const std::string& firstName,
                            const std::string& lastName);
    void RemoveContact(const std::string& accountName, const std::string& server, bool fromServer);
    void AddGroup(const std::string& group, bool fromServer);
    void RemoveGroup(const std::string& group);
    void AddContactToGroup(const std::string& accountName, const std::string& server, const std::string& group,
                           bool fromServer);
    void RemoveContactFromGroup(const std::string& accountName, const std::string& server, const std::string& group);
    void DetachFromAllGroups(const std::string& accountName, const std::string& server);
    void MoveContact(const std::string& accountName, const std::string& server, const std::string& sourceGroup,
                     const std::string& targetGroup);
    // Signing out: every contact, group and contact request goes.
    void ClearEverything();
    // An empty resource drops the statuses of all resources first (the own contact keeps its
    // local resource's).
    void SetContactStatus(const std::string& accountName, const std::string& server, EContactStatus status,
                          const std::string& resource, bool fromClinicPresence);
    void ResetClinicStatus(const std::string& accountName, const std::string& server);
    void OnUserSubscribed(const std::string& accountName, const std::string& server);
    // Publishes a status record without touching the model (the local user's own status).
    void PublishStatus(const std::string& accountName, const std::string& server, EContactStatus status,
                       EContactStatus previousStatus);
    // On every reconnection: erases every resource status except those the clinic set on
    // temporary contacts.
    void ResetAllStatuses();
    void AddSubscriptionRequest(const std::string& accountName, const std::string& server,
                                const std::string& message);
    void ReplySubRequest(const std::string& accountName, const std::string& server, bool accepted);

    // --- Resolution of unknown users ---
    // Calls back with true at once for a confirmed contact; otherwise asks the directory, which
    // calls back with whether the account exists (false, at once, while there is none).
    void ResolveContact(const std::string& accountName, const std::string& server,
                        std::function<void(bool)> callback);
    void RequestContactInfoIfUnknown(const std::string& accountName, const std::string& server);
    // False, adding nothing, while signing out or quitting.
    bool AddRequest(CAddressBookRequestSet& requests, const std::string& accountName, const std::string& server);
    // Blocks until every user of the set is a confirmed contact or was asked for more than
    // 5000 ms ago. Never on a thread that the directory's answers need.
    void WaitForAllRequests(CAddressBookRequestSet& requests);

    // --- Queries ---
    bool IsContact(const std::string& accountName, const std::string& server, bool confirmedOnly) const;
    // The contact granted the user's subscription (the user receives its presence).
    bool IsContactAccepted(const std::string& accountName, const std::string& server) const;
    EContactStatus GetStatus(const std::string& accountName, const std::string& server,
                             const std::string& resource = std::string()) const;
    std::string GetFullName(const std::string& accountName, const std::string& server) const;
    std::string GetFirstName(const std::string& accountName, const std::string& server) const;
    std::string GetLastName(const std::string& accountName, const std::string& server) const;
    bool HasUserType(const std::string& accountName, const std::string& server) const;
    bool IsAccountNameHidden(const std::string& accountName, const std::string& server) const;
    // A service (a bot or bridge) rather than a person: its account name is no address to
    // hand out, so the contacts tree drags no plain-text account name for it.
    bool IsServiceAccount(const std::string& accountName, const std::string& server) const;
    void GetResources(std::vector<std::string>& resources, const std::string& accountName,
                      const std::string& server, bool all) const;
    // Temporary contacts are never listed. An empty filter appends every contact; any other
    // filter replaces the lists with the matching contacts.
    void GetContacts(std::vector<std::string>& accountNames, std::vector<std::string>& servers,
                     std::vector<std::string>& firstNames, std::vector<std::string>& lastNames,
                     const std::string& filter) const;
    void GetGroupNames(std::vector<std::string>& names) const;
    void GetGroupMembers(const std::string& group, std::vector<std::pair<std::string, std::string>>& members) const;
    bool HasGroup(const std::string& group) const;
    SubscriptionRequests GetSubscriptionRequests() const;

    // The status a contact shows: its resources' statuses by priority; Offline when none.
    static EContactStatus ContactStatus(const CAddressBookContact& contact);

private:
    friend struct CAddressBookModelTestPeer;
    using ContactKey = std::pair<std::string, std::string>;

    CAddressBookContact* p_Find(const std::string& accountName, const std::string& server) const;
    CAddressBookGroup* p_FindGroup(const std::string& group) const;
    // Queued while this thread holds the contacts lock, else delivered at once.
    void p_Publish(std::unique_ptr<DesignPatterns::MVC::CChange> change) const;
    void p_Deliver(const std::vector<std::unique_ptr<DesignPatterns::MVC::CChange>>& changes) const;
    std::shared_ptr<CAddressBookDirectory> p_Directory() const;

    Clock clock_;
    std::map<ContactKey, std::unique_ptr<CAddressBookContact>> contacts_;
    std::map<std::string, std::unique_ptr<CAddressBookGroup>> groups_;
    mutable std::recursive_mutex contactsLock_;
    SubscriptionRequests subscriptionRequests_;
    mutable std::recursive_mutex requestsLock_;

    // Owned by the holder of the contacts lock.
    mutable int contactsDepth_ = 0;
    mutable std::vector<std::unique_ptr<DesignPatterns::MVC::CChange>> pending_;
    // Set by the holder of the contacts lock; others only compare it with their own id.
    mutable std::atomic<std::thread::id> contactsOwner_{};

    mutable std::mutex directoryLock_;
    std::shared_ptr<CAddressBookDirectory> directory_;
    std::atomic<bool> rosterApplied_{false};
};
