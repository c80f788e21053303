#pragma once
// The own status's way to the XMPP side: a status change goes to XmppAddressBook (which sends
// the presence), and the idle worker asks whether the session is connected.

namespace XMPP {

// Once per process, before the first sign-in.
void RegisterOwnStatusLink();

}  // namespace XMPP
