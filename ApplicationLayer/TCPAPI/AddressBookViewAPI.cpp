#include "ApplicationLayer/TCPAPI/AddressBookViewAPI.h"

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"

AddressBookViewAPI::AddressBookViewAPI(const std::shared_ptr<CAddressBookModel>& model)
    : model_(model.get()), owner_(model) {}

int AddressBookViewAPI::AddContactToGroup(const std::string& accountName, const std::string& group) {
    const std::shared_ptr<CAddressBookModel> held = owner_.lock();
    if (!held) return 0;
    model_->AddGroup(group, false);
    const std::string domain = GetDefaultUserDomain();
    model_->AddContact(accountName, domain, group, "");
    // The model's add has one way to fail, a missing group; the new contact itself stays
    // pending until the server's roster confirms it, so it cannot be asked for here.
    return model_->HasGroup(group) ? 1 : 0;
}

bool AddressBookViewAPI::HasContact(const std::string& accountName, const std::string& server) {
    const std::shared_ptr<CAddressBookModel> held = owner_.lock();
    return held && model_->IsContact(accountName, server, false);
}

bool AddressBookViewAPI::HasGroup(const std::string& group) {
    const std::shared_ptr<CAddressBookModel> held = owner_.lock();
    return held && model_->HasGroup(group);
}
