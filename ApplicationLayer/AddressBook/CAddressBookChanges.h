/*
 * Defines the messages by which the address-book model tells its views what happened to contacts,
 * groups, statuses and contact requests. Small base types hold the identifying fields, and the
 * final records add what their change needs. A view registers a handler for one record type and
 * reads the public fields, as the watcher in AddressBookWatch.cpp does. The records only carry
 * values and check none of them.
 */
#pragma once
// The change records of the address-book model. Views register their handlers under a
// record's class name, which GetName returns. A Local record carries a change that came from
// the server's roster and never travels back; the plain records carry the user's edits, which
// the network view sends to the server.
#include <cstdint>
#include <string>

#include "Tools/DesignPatterns/MVC.h"

// Stringizing the argument gives the handler key, so it must be spelled exactly like the class.
// The macro is undefined at the end of the header to keep it from reaching the files that include
// it.
#define ZUMI_ADDRESS_BOOK_CHANGE(Name) \
    const char* GetName() const override { return #Name; }

// Records that name one contact.
struct CAddressBookContactChange : DesignPatterns::MVC::CChange {
    // The texts are taken by value and moved in, so the record owns them and does not depend on
    // the caller's strings.
    CAddressBookContactChange(std::string account, std::string host)
        : accountName(std::move(account)), server(std::move(host)) {}
    std::string accountName;
    // Part of the contact's identity: the same account name can exist on two domains.
    std::string server;
};

// Records that name one contact and one group.
struct CAddressBookContactGroupChange : CAddressBookContactChange {
    CAddressBookContactGroupChange(std::string account, std::string host, std::string groupName)
        : CAddressBookContactChange(std::move(account), std::move(host)), group(std::move(groupName)) {}
    std::string group;
};

// Records that name one group.
struct CAddressBookGroupChange : DesignPatterns::MVC::CChange {
    // Explicit, so that a plain string does not silently turn into a group record.
    explicit CAddressBookGroupChange(std::string name) : group(std::move(name)) {}
    std::string group;
};

// The user adds a contact: group is where it goes, message the text sent with the contact request.
// The records are final because a derived one would inherit GetName and be delivered under its
// parent's name.
struct CAddressBookChangeAddContact final : CAddressBookContactChange {
    CAddressBookChangeAddContact(std::string account, std::string host, std::string groupName, std::string text)
        : CAddressBookContactChange(std::move(account), std::move(host)),
          group(std::move(groupName)),
          message(std::move(text)) {}
    ZUMI_ADDRESS_BOOK_CHANGE(CAddressBookChangeAddContact)
    std::string group;
    std::string message;
};

// Carries the contact's names but no group; a roster contact's group comes with
// CAddressBookChangeAddContactToGroupLocal. The watcher in AddressBookWatch.cpp reports a new
// contact on that record, not on this one.
struct CAddressBookChangeAddContactLocal final : CAddressBookContactChange {
    CAddressBookChangeAddContactLocal(std::string account, std::string host, std::string first, std::string last)
        : CAddressBookContactChange(std::move(account), std::move(host)),
          firstName(std::move(first)),
          lastName(std::move(last)) {}
    ZUMI_ADDRESS_BOOK_CHANGE(CAddressBookChangeAddContactLocal)
    std::string firstName;
    std::string lastName;
    std::string extra;  // always empty
};

// Holds the first and the last name together, so a handler can replace both without asking the
// model.
struct CAddressBookChangeModifyContact final : CAddressBookContactChange {
    CAddressBookChangeModifyContact(std::string account, std::string host, std::string first, std::string last)
        : CAddressBookContactChange(std::move(account), std::move(host)),
          firstName(std::move(first)),
          lastName(std::move(last)) {}
    ZUMI_ADDRESS_BOOK_CHANGE(CAddressBookChangeModifyContact)
    std::string firstName;
    std::string lastName;
};

// Names no group because it concerns the contact as a whole; leaving a single group has records of
// its own.
struct CAddressBookChangeRemoveContact final : CAddressBookContactChange {
    using CAddressBookContactChange::CAddressBookContactChange;
    ZUMI_ADDRESS_BOOK_CHANGE(CAddressBookChangeRemoveContact)
};

// Has the same fields as the record above. Only the type tells a view that the server already
// knows of the removal.
struct CAddressBookChangeRemoveContactLocal final : CAddressBookContactChange {
    using CAddressBookContactChange::CAddressBookContactChange;
    ZUMI_ADDRESS_BOOK_CHANGE(CAddressBookChangeRemoveContactLocal)
};

struct CAddressBookChangeAddGroup final : CAddressBookGroupChange {
    using CAddressBookGroupChange::CAddressBookGroupChange;
    ZUMI_ADDRESS_BOOK_CHANGE(CAddressBookChangeAddGroup)
};

// The separate type keeps a group learned from the roster from being sent back as if the user had
// made it.
struct CAddressBookChangeAddGroupLocal final : CAddressBookGroupChange {
    using CAddressBookGroupChange::CAddressBookGroupChange;
    ZUMI_ADDRESS_BOOK_CHANGE(CAddressBookChangeAddGroupLocal)
};

struct CAddressBookChangeRemoveGroup final : CAddressBookGroupChange {
    using CAddressBookGroupChange::CAddressBookGroupChange;
    ZUMI_ADDRESS_BOOK_CHANGE(CAddressBookChangeRemoveGroup)
};

struct CAddressBookChangeAddContactToGroup final : CAddressBookContactGroupChange {
    using CAddressBookContactGroupChange::CAddressBookContactGroupChange;
    ZUMI_ADDRESS_BOOK_CHANGE(CAddressBookChangeAddContactToGroup)
};

// The inherited constructor takes account, server and group, all strings, so a wrong order
// compiles without complaint.
struct CAddressBookChangeAddContactToGroupLocal final : CAddressBookContactGroupChange {
    using CAddressBookContactGroupChange::CAddressBookContactGroupChange;
    ZUMI_ADDRESS_BOOK_CHANGE(CAddressBookChangeAddContactToGroupLocal)
};

// For display only; the network view sends the Network record.
struct CAddressBookChangeRemoveContactFromGroup final : CAddressBookContactGroupChange {
    using CAddressBookContactGroupChange::CAddressBookContactGroupChange;
    ZUMI_ADDRESS_BOOK_CHANGE(CAddressBookChangeRemoveContactFromGroup)
};

// Has the same fields as the display record, but its own name: a handler registered for one is not
// called for the other.
struct CAddressBookChangeRemoveContactFromGroupNetwork final : CAddressBookContactGroupChange {
    using CAddressBookContactGroupChange::CAddressBookContactGroupChange;
    ZUMI_ADDRESS_BOOK_CHANGE(CAddressBookChangeRemoveContactFromGroupNetwork)
};

// Source and target travel in one record, so a view can treat the move as one step instead of a
// removal and an addition.
struct CAddressBookChangeMoveContact final : CAddressBookContactChange {
    CAddressBookChangeMoveContact(std::string account, std::string host, std::string source, std::string target)
        : CAddressBookContactChange(std::move(account), std::move(host)),
          sourceGroup(std::move(source)),
          targetGroup(std::move(target)) {}
    ZUMI_ADDRESS_BOOK_CHANGE(CAddressBookChangeMoveContact)
    std::string sourceGroup;
    std::string targetGroup;
};

// The constructor takes the new status before the old one. Both are int32_t, so swapped arguments
// would compile and reverse the change.
struct CAddressBookChangeStatus final : CAddressBookContactChange {
    CAddressBookChangeStatus(std::string account, std::string host, int32_t newStatus, int32_t oldStatus)
        : CAddressBookContactChange(std::move(account), std::move(host)), status(newStatus), previousStatus(oldStatus) {}
    ZUMI_ADDRESS_BOOK_CHANGE(CAddressBookChangeStatus)
    int32_t status;
    int32_t previousStatus;
};

// Names no contact, so a handler cannot limit its work to one account.
struct CAddressBookChangeResetStatus final : DesignPatterns::MVC::CChange {
    ZUMI_ADDRESS_BOOK_CHANGE(CAddressBookChangeResetStatus)
};

struct CAddressBookChangeReload final : DesignPatterns::MVC::CChange {
    ZUMI_ADDRESS_BOOK_CHANGE(CAddressBookChangeReload)
};

// Without fields, like the two records above: the type alone is the message.
struct CAddressBookChangeClearEverything final : DesignPatterns::MVC::CChange {
    ZUMI_ADDRESS_BOOK_CHANGE(CAddressBookChangeClearEverything)
};

struct CAddressBookChangeAddSubRequest final : CAddressBookContactChange {
    CAddressBookChangeAddSubRequest(std::string account, std::string host, std::string text)
        : CAddressBookContactChange(std::move(account), std::move(host)), message(std::move(text)) {}
    ZUMI_ADDRESS_BOOK_CHANGE(CAddressBookChangeAddSubRequest)
    std::string message;
};

// The reply is kept as the number given, so test it against zero; comparing it with 1 would miss
// other nonzero values.
struct CAddressBookChangeReplySubRequest final : CAddressBookContactChange {
    CAddressBookChangeReplySubRequest(std::string account, std::string host, int32_t reply)
        : CAddressBookContactChange(std::move(account), std::move(host)), accepted(reply) {}
    ZUMI_ADDRESS_BOOK_CHANGE(CAddressBookChangeReplySubRequest)
    int32_t accepted;  // nonzero: accepted
};

#undef ZUMI_ADDRESS_BOOK_CHANGE
