#pragma once
// The address book's place in the program's life: made once in pre-start-up, before the
// services start; emptied by every sign-out.

// Makes the process-wide model (CAddressBookModel::Instance) with the controllers and views
// that are in this build.
void CreateAddressBook();

// Registers CreateAddressBook with pre-start-up and the model's ClearEverything with the
// sign-out. Called by the program before start-up.
void RegisterAddressBookLifecycle();

