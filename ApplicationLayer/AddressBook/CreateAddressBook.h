#pragma once
#include <functional>
#include <memory>

class CAddressBookModel;
// The address book's place in the program's life: made once in pre-start-up, before the
// services start; emptied by every sign-out.

// Makes the process-wide model (CAddressBookModel::Instance) with the controllers and views
// that are in this build.
void CreateAddressBook();

// Registers CreateAddressBook with pre-start-up and the model's ClearEverything with the
// sign-out. Called by the program before start-up.
void RegisterAddressBookLifecycle();


// How the chat UI attaches its view to a model made here (the chats pane's address-book view);
// unset while the chat UI is not in the build.
void SetChatAddressBookAttach(std::function<void(const std::shared_ptr<CAddressBookModel>&)> attach);
