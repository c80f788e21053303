/*
 * Turns account names and presence statuses into the text the user reads. GetContactName chooses
 * between the signed-in user's display name, the model's full name and the bare account name.
 * GetUserDisplayName builds on it and replaces a name that would expose the account with "Me", the
 * caller's fallback or a placeholder. Settings and model are looked up anew on each call, so the
 * same account can yield another text later.
 */
#include "ApplicationLayer/AddressBook/AddressBookNames.h"

#include <gloox/jid.h>

#include <cctype>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/TextEscape.h"
#include "Tools/Text/zumiStringUtils.h"

namespace {

bool IsWebSession() { return ZumiRuntimeSettings::Instance().webSession; }

// The cast to unsigned char is needed because std::isspace is undefined for negative values, which
// UTF-8 bytes have where char is signed. Text of blanks alone gives an empty string, as end moves
// down to begin.
std::string TrimSpace(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// The signed-in name is kept as it was given ("-login Mia"); account names come from
// addresses, whose user part is prepared (lower case): both are compared as prepared.
bool IsSignedInAccount(const std::string& accountName, const std::string& own) {
    // Two empty names are equal as well, so equality counts only when there is an own name.
    if (accountName == own) return !own.empty();
    if (accountName.empty() || own.empty()) return false;
    gloox::JID a, b;
    // With "Mia" given at sign-in and "mia" taken from an address, the plain comparison fails but
    // the prepared forms agree. A name that setUsername refuses matches nothing here.
    return a.setUsername(EscapeJidNode(accountName)) && b.setUsername(EscapeJidNode(own)) && a.username() == b.username();
}

}  // namespace

std::string GetStatusName(int32_t status, bool showAll) {
    switch (status) {
        case CONTACT_STATUS_OFFLINE: return tr("Offline", "[offline] Offline");
        case CONTACT_STATUS_ONLINE: return tr("Online", "[online] Online");
        case CONTACT_STATUS_IDLE: return tr("Idle", "[idle] Idle");
        case CONTACT_STATUS_MOBILE:
            return tr("Mobile", "[mobile] descriptor for a user that is inactive but last logged in only on a mobile device");
        case CONTACT_STATUS_IN_CALL: return tr("In call", "[in_call] In call");
        case CONTACT_STATUS_INVISIBLE:
            return showAll ? tr("Invisible", "[invisible] Invisible") : tr("Offline", "[offline] Offline");
        case CONTACT_STATUS_AWAY: return showAll ? tr("Away", "[away] Away") : tr("Idle", "[idle] Idle");
        case CONTACT_STATUS_BUSY: return showAll ? tr("Busy", "[busy] Busy") : tr("In call", "[in_call] In call");
        case CONTACT_STATUS_INVITED: return tr("Invited", "[invited] Invited");
        default: return tr("Unknown", "[unknown] Unknown");
    }
}

std::string GetContactName(const std::string& accountName) {
    ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
    if (IsSignedInAccount(accountName, settings.userName.get())) return settings.userDisplayName.get();
    if (auto model = CAddressBookModel::Instance()) {
        std::string name = model->GetFullName(accountName, GetDefaultUserDomain());
        // An empty result makes GetUserDisplayName go on to its fallbacks.
        if (IsWebSession() && name == accountName) name.clear();
        return name;
    }
    return IsWebSession() ? std::string() : accountName;
}

std::string GetContactName(const UIDBase& user) { return GetContactName(user.account_name()); }

std::string GetUserDisplayName(const std::string& accountName, bool isLocalUser, const std::string& fallbackName) {
    const std::string name = GetContactName(accountName);
    const std::string trimmed = TrimSpace(name);
    if (!trimmed.empty()) {
        // Trimming serves only the tests: the name itself is returned as it came. A name equal to
        // the account name passes only outside a web session and when the model reports no user
        // type, which is also the outcome without a model.
        if (trimmed != accountName) return name;
        auto model = CAddressBookModel::Instance();
        const bool hasUserType = model && model->HasUserType(accountName, GetDefaultUserDomain());
        if (!hasUserType && !IsWebSession()) return name;
    }
    if (isLocalUser) return tr("Me", "[me] Me");
    if (!fallbackName.empty()) return fallbackName;
    return tr("Zumi User", "[userOfUnknownName] Placeholder for unknown user name");
}

std::string GetUserDisplayName(const UIDBase& user, bool isLocalUser, const std::string& fallbackName) {
    const std::string account = user.account_name();
    const std::string server = user.server();
    if (server.empty() || server == GetDefaultUserDomain()) return GetUserDisplayName(account, isLocalUser, fallbackName);
    if (auto model = CAddressBookModel::Instance()) {
        const std::string name = model->GetFullName(account, server);
        // A full name equal to the account name counts as no name, so that the domain is shown
        // with it.
        if (!TrimSpace(name).empty() && name != account) return name;
    }
    return account + "@" + server;
}

std::string GetSearchResultName(const std::string& firstName, const std::string& lastName,
                                const std::string& fallbackName, const std::string& userName) {
    // With one part missing the joining blank is left at an edge, " Lee" for an empty first name,
    // and TrimBlanks takes it off. With both missing only the blank remains.
    std::string name = firstName + " " + lastName;
    TrimBlanks(name);
    if (name.empty() && !IsWebSession()) {
        name = userName;
        TrimBlanks(name);
    }
    return name.empty() ? fallbackName : name;
}
