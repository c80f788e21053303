#include "ApplicationLayer/AddressBook/CreateAddressBook.h"

#include "ApplicationLayer/AddressBook/CAddressBookControllerGUI.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/AddressBook/CAddressBookNetwork.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "Tools/Debug/zumiLog.h"

void CreateAddressBook() {
    auto model = std::make_shared<CAddressBookModel>();
    CAddressBookModel::SetInstance(model);
    CAddressBookControllerNetwork::SetInstance(std::make_shared<CAddressBookControllerNetwork>(model));
    auto network = std::make_shared<CAddressBookViewNetwork>();
    network->SetModel(model);
    CAddressBookViewNetwork::SetInstance(network);
    CAddressBookControllerGUI::SetInstance(std::make_shared<CAddressBookControllerGUI>(model));
    zumiLog("CreateAddressBook: address book model created", 2);
    // The views that the chat UI adds.
    ZumiHookPresent(false, "CreateAddressBook: CChatAddressBookView");
}

void RegisterAddressBookLifecycle() {
    ZumiHooks().createAddressBook = CreateAddressBook;
    LoginCollaborators login = LoginCollaborators::Get();
    login.clearAddressBook = [] {
        if (auto model = CAddressBookModel::Instance()) model->ClearEverything();
    };
    LoginCollaborators::Set(login);
}
