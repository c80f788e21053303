#pragma once
// How the call mesh reaches the XMPP session, the contact list and the network: the mesh's
// environment as the program runs it.
namespace XMPP {

// Once per process, before the first sign-in.
void RegisterMeshLink();

}  // namespace XMPP
