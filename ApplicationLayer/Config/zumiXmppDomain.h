#pragma once
// The current XMPP domain: starts as the built-in domain and is replaced at run time
// (install value, command line, server parameters). Any thread may read it.
#include <string>

std::string CurrentXmppDomain();
// Only the storage: the XMPP layer's domain setter calls this and does its own
// bookkeeping (log scrub exception, debug variables). Keeps the domain in lower case.
void SetCurrentXmppDomain(const std::string& domain);

// "conference." followed by the current XMPP domain.
std::string ConferenceHostName();
