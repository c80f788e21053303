#pragma once
// The contacts pages' part of the program: the Contacts page and the chats' contacts list
// over the address book, the user's names in the main window's badge, and the find-people
// dialog that the chats page's "Find this Person" opens. Called once by the program before
// start-up.
void RegisterContactsPage();
