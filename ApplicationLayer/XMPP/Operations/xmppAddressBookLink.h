#pragma once
// How the XMPP side and the address book reach each other: the session's roster and presence
// events go to XmppAddressBook through the event visitor, the session asks it for the own
// presence and to forget presences on a new stream, and its requests go to the session.

#include <memory>

class XmppAccountDirectory;

namespace XMPP {

// Once per process, before the first sign-in.
void RegisterAddressBookLink();
// With the first session: starts XmppAddressBook, which queues on the current session.
// Also gives the model the account look-ups of the current session.
void StartAddressBookService();
// The vCard look-ups of the current session (the contact directory's).
std::shared_ptr<XmppAccountDirectory> AccountDirectory();

}  // namespace XMPP
