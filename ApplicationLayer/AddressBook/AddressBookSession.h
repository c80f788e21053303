#pragma once
// The address book's part of a signed-in session: the automatic-acceptance list and the
// own-status idle worker start with the session and stop at sign-out; the own status reaches
// the XMPP address book and the auto-accept list the session's contact check.

// Registers the session start and sign-out calls and the hooks above. Called by the program
// before start-up.
void RegisterAddressBookSession();

// Session start: starts the auto-accept service (the list from the account's database).
// True when no list was stored.
bool StartAutoAccept();
// Sign-out: the idle worker stops, the own status goes back to Online, the auto-accept
// service stops.
void StopAddressBookSession();
