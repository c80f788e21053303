#pragma once
// The XMPP domains of user identifiers and of conference rooms: each is taken from the
// current XMPP domain by the first call that finds it set, and never changes afterwards.
#include <string>

std::string GetDefaultUserDomain();
std::string GetDefaultConferenceDomain();
