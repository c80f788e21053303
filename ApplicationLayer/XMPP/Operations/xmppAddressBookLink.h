#pragma once
// How the XMPP side and the address book reach each other: the session's roster and presence
// events go to XmppAddressBook through the event visitor, the session asks it for the own
// presence and to forget presences on a new stream, and its requests go to the session.

namespace XMPP {

// Once per process, before the first sign-in.
void RegisterAddressBookLink();
// With the first session: starts XmppAddressBook, which queues on the current session.
void StartAddressBookService();

}  // namespace XMPP
