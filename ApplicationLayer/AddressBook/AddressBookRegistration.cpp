#include "ApplicationLayer/AddressBook/AddressBookRegistration.h"

#include "ApplicationLayer/AddressBook/AddressBookSession.h"
#include "ApplicationLayer/AddressBook/CreateAddressBook.h"

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/Mesh/DialingStatusService.h"

void RegisterAddressBook() {
    RegisterAddressBookLifecycle();
    RegisterAddressBookSession();
    // The call rows and windows name a contact as the address book does.
    ZumiCallUINames names;
    names.contactName = [](const std::string& account) { return GetContactName(account); };
    ZumiCallUINames::Set(std::move(names));
}
