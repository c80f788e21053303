/*
 * Builds the address book around one shared model and hooks its creation and its clearing into the
 * program's life. CreateAddressBook publishes the model, then the network controller, network view
 * and GUI controller that work on it, and last runs the chat UI's attach function. That function
 * must be set beforehand, since it is looked up once per creation.
 */
#include "ApplicationLayer/AddressBook/CreateAddressBook.h"

#include "ApplicationLayer/AddressBook/CAddressBookControllerGUI.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/AddressBook/CAddressBookNetwork.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "Tools/Debug/zumiLog.h"

#include <mutex>

namespace {
std::mutex gChatAddressBookAttachLock;
std::function<void(const std::shared_ptr<CAddressBookModel>&)> gChatAddressBookAttach;
}  // namespace

void SetChatAddressBookAttach(std::function<void(const std::shared_ptr<CAddressBookModel>&)> attach) {
    std::lock_guard<std::mutex> g(gChatAddressBookAttachLock);
    gChatAddressBookAttach = std::move(attach);
}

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
    std::function<void(const std::shared_ptr<CAddressBookModel>&)> attach;
    {
        // The function is copied under the lock and called after it is released, so it may itself
        // call SetChatAddressBookAttach without a deadlock.
        std::lock_guard<std::mutex> g(gChatAddressBookAttachLock);
        attach = gChatAddressBookAttach;
    }
    if (ZumiHookPresent(static_cast<bool>(attach), "CreateAddressBook: CChatAddressBookView")) attach(model);
}

void RegisterAddressBookLifecycle() {
    ZumiHooks().createAddressBook = CreateAddressBook;
    // Changing a copy of the current collaborators and setting it back keeps the entries that
    // others registered.
    LoginCollaborators login = LoginCollaborators::Get();
    // The model is looked up at sign-out rather than captured, as it need not exist yet when this
    // is registered.
    login.clearAddressBook = [] {
        if (auto model = CAddressBookModel::Instance()) model->ClearEverything();
    };
    LoginCollaborators::Set(login);
}
