#pragma once
// The XMPP domains of user identifiers and of conference rooms: each follows the current XMPP
// domain until a user is signed in, then stays as the first call under that user read it,
// until another user (or the same account on another server) signs in.
#include <string>

std::string GetDefaultUserDomain();
std::string GetDefaultConferenceDomain();
