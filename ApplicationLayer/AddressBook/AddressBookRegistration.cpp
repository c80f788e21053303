#include "ApplicationLayer/AddressBook/AddressBookRegistration.h"

#include "ApplicationLayer/AddressBook/AddressBookSession.h"
#include "ApplicationLayer/AddressBook/CreateAddressBook.h"

void RegisterAddressBook() {
    RegisterAddressBookLifecycle();
    RegisterAddressBookSession();
}
