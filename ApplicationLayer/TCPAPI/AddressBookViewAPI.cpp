#include "ApplicationLayer/TCPAPI/AddressBookViewAPI.h"

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"

std::string AddressBookAccountName(const std::string& accountName, const std::string& server) {
    // The roster names each contact by its address as the XMPP rules fold it ("Carol" is
    // carol), and the model keys contacts by that text: a name typed to the local API is
    // folded the same way, or it would make a second entry the roster never confirms.
    const UIDBare user(accountName, server);
    if (user.IsNull()) return accountName;
    const std::string folded = user.account_name();
    return folded.empty() ? accountName : folded;
}

AddressBookViewAPI::AddressBookViewAPI(const std::shared_ptr<CAddressBookModel>& model)
    : model_(model.get()), owner_(model) {}

int AddressBookViewAPI::AddContactToGroup(const std::string& accountName, const std::string& group) {
    const std::shared_ptr<CAddressBookModel> held = owner_.lock();
    if (!held) return 0;
    model_->AddGroup(group, false);
    const std::string domain = GetDefaultUserDomain();
    model_->AddContact(AddressBookAccountName(accountName, domain), domain, group, "");
    // The model's add has one way to fail, a missing group; the new contact itself stays
    // pending until the server's roster confirms it, so it cannot be asked for here.
    return model_->HasGroup(group) ? 1 : 0;
}

bool AddressBookViewAPI::HasContact(const std::string& accountName, const std::string& server) {
    const std::shared_ptr<CAddressBookModel> held = owner_.lock();
    return held && model_->IsContact(AddressBookAccountName(accountName, server), server, false);
}

bool AddressBookViewAPI::HasGroup(const std::string& group) {
    const std::shared_ptr<CAddressBookModel> held = owner_.lock();
    return held && model_->HasGroup(group);
}
