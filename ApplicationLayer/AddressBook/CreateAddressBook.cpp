#include "ApplicationLayer/AddressBook/CreateAddressBook.h"

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/AddressBook/CAddressBookNetwork.h"
#include "ApplicationLayer/AddressBook/XmppAddressBook.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "Tools/Debug/zumiLog.h"

void CreateAddressBook() {
    auto model = std::make_shared<CAddressBookModel>();
    CAddressBookModel::SetInstance(model);
    CAddressBookControllerNetwork::SetInstance(std::make_shared<CAddressBookControllerNetwork>(model));
    auto network = std::make_shared<CAddressBookViewNetwork>();
    network->SetModel(model);
    CAddressBookViewNetwork::SetInstance(network);
    // The roster and presence of every session of the process feed this model.
    XmppAddressBook::StartService(XmppAddressBook::SessionOutbox());
    zumiLog("CreateAddressBook: address book model created", 2);
    // The controllers and views that the later parts of the address book and the chat UI add.
    ZumiHookPresent(false, "CreateAddressBook: CAddressBookControllerGUI");
    ZumiHookPresent(false, "CreateAddressBook: CChatAddressBookView");
}

void RegisterXmppAddressBookHooks() {
    XMPP::SessionHooks hooks = XMPP::SessionHooks::Get();
    hooks.ownPresence = [] {
        auto service = XmppAddressBook::Instance();
        return service ? service->ChosenPresence() : XMPP::PresenceKind::Available;
    };
    hooks.reannounceStatus = [] {
        if (auto service = XmppAddressBook::Instance()) service->SetMyStatus(service->MyStatus());
    };
    hooks.resetStatus = [] {
        if (auto service = XmppAddressBook::Instance()) service->ResetAllStatus();
    };
    hooks.isContact = [](const std::string& account, const std::string& server) {
        auto model = CAddressBookModel::Instance();
        return model && model->IsContact(account, server, true);
    };
    hooks.setContactAccepted = [](const std::string& account, const std::string& server) {
        if (auto model = CAddressBookModel::Instance()) model->OnUserSubscribed(account, server);
    };
    // Until the event visitor takes the session's events, the address book reads its own.
    hooks.onEvent = [](const XMPP::Event& event) {
        if (auto service = XmppAddressBook::Instance()) service->Dispatch(event);
    };
    XMPP::SessionHooks::Set(hooks);
}

void RegisterAddressBookLifecycle() {
    ZumiHooks().createAddressBook = CreateAddressBook;
    RegisterXmppAddressBookHooks();
    LoginCollaborators login = LoginCollaborators::Get();
    login.clearAddressBook = [] {
        if (auto model = CAddressBookModel::Instance()) model->ClearEverything();
    };
    LoginCollaborators::Set(login);
}
