#pragma once
// The only places where account names and statuses become texts for the user.
#include <string>

#include "ApplicationLayer/AddressBook/EContactStatus.h"

class UIDBase;

// The translated name of a status. Without showAll, Invisible reads "Offline", Away "Idle"
// and Busy "In call".
std::string GetStatusName(int32_t status, bool showAll);

// The signed-in user's vCard name for the own account; else the model's full name (empty in
// a web session where that would be the account name).
std::string GetContactName(const std::string& accountName);
std::string GetContactName(const UIDBase& user);

// The name to show: the contact name unless it is empty or would show the account name of a
// user who must not be shown by account name (a user type, or any user of a web session);
// then "Me" for the local user, the fallback, or "Zumi User".
std::string GetUserDisplayName(const std::string& accountName, bool isLocalUser, const std::string& fallbackName);
// The same for a user who may belong to another domain. The account name alone would lend
// a stranger the name of the own domain's user of that name: a user of another domain is
// named by the book's entry of that very address, else by the address itself.
std::string GetUserDisplayName(const UIDBase& user, bool isLocalUser, const std::string& fallbackName);

// A directory search result: "first last", else (outside a web session) the user name, else
// the fallback.
std::string GetSearchResultName(const std::string& firstName, const std::string& lastName,
                                const std::string& fallbackName, const std::string& userName);
