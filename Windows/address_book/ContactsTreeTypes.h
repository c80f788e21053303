#pragma once
// The records the contacts models hold for a user and a group, the item data roles through
// which views read them, and the small helpers every contacts view shares.
#include <QMetaType>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "ApplicationLayer/UID/UID.h"

struct contactInfo_t {
    std::string account;
    std::string server;
    std::string firstName;
    std::string lastName;
    int status = 0;
    // The groups under which the contact has a row.
    std::set<std::string> groups;
    // Tick at which a change added the contact; meaningful only while addedByChange is set
    // (contacts of a rebuild are never "just added", whatever the tick).
    uint32_t addedTime = 0;
    bool addedByChange = false;
    // False for a user who only asked to become a contact.
    bool isContact = true;
};

struct groupInfo_t {
    std::set<UIDBare> members;
    std::string name;
};

using contactInfoPtr_t = std::shared_ptr<contactInfo_t>;
using groupInfoPtr_t = std::shared_ptr<groupInfo_t>;

class ContactsTreeModel;

enum ContactsItemRole {
    ItemTypeRole = 257,
    ContactInfoRole = 258,
    GroupInfoRole = 259,
    TreeModelRole = 261,
};
enum ContactsItemType { ItemTypeGroup = 4, ItemTypeContact = 5 };

Q_DECLARE_METATYPE(contactInfoPtr_t)
Q_DECLARE_METATYPE(groupInfoPtr_t)

class QModelIndex;
// The records of a row; empty when the row has none.
contactInfoPtr_t ContactInfoOf(const QModelIndex& index);
groupInfoPtr_t GroupInfoOf(const QModelIndex& index);
ContactsTreeModel* TreeModelOf(const QModelIndex& index);
int ItemTypeOf(const QModelIndex& index);

// The localized group names the tree treats specially; looked up once per process.
const std::string& GetContactRequestsGroupName();
const std::string& GetNewContactsGroupName();

// "first last" trimmed of spaces and tabs, else the account name, else "unknown".
std::string GetContactDisplayName(const std::string& firstName, const std::string& lastName,
                                  const std::string& account);

// Online, idle, mobile, in a call, away, busy.
bool IsOnlineStatus(int status);
// The signed-in user.
bool IsMe(const UIDBare& user);

// The resource path of the small status picture of a presence value.
std::string GetStatusIconPath(int status);

// A record converts to its display name, so views that read the display role as text get one.
void RegisterContactRecordText();

// The millisecond tick the contacts models measure "just added" with; a test replaces it.
using ContactsClock = std::function<uint32_t()>;
ContactsClock DefaultContactsClock();
