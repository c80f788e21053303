#pragma once
// The address book's part of the program: the model made at sign-in and cleared at sign-out,
// and its share of a signed-in session (auto-accept list, own status). Called once by the
// program before start-up.
void RegisterAddressBook();
