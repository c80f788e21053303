#pragma once
// Account names and XMPP addresses. An account name is any text; its address is the name with
// the XEP-0106 escapes as node, in the XMPP domain. Any thread may call these.
#include <string>
#include <utility>

// The account name escaped as node, "@", then the domain (the XMPP domain when empty).
std::string MakeUserJid(const std::string& accountName, const std::string& domain);

// The account name of an address in the XMPP domain (its node unescaped, resource dropped).
// An address of any other domain keeps it, so it never reads as a local account: its unescaped
// node, "@" and its domain. A text without "@" is returned unescaped; one that is no valid
// address, unchanged.
std::string AccountNameFromJid(const std::string& jidText);

// The text before the first "/" and the text after it (empty when there is none).
std::pair<std::string, std::string> SplitAtFirstSlash(const std::string& text);
