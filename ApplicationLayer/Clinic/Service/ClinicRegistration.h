#pragma once
// The clinic client's place in the program: the XMPP session's sign-ins, the account's
// sign-out, the peer calls' question before a call, the address book for the patients.
void RegisterClinic();
