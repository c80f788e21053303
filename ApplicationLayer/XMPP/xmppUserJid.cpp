#include "ApplicationLayer/XMPP/xmppUserJid.h"

#include <gloox/jid.h>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "Tools/Text/TextEscape.h"

std::string MakeUserJid(const std::string& accountName, const std::string& domain) {
    return EscapeJidNode(accountName) + "@" + (domain.empty() ? CurrentXmppDomain() : domain);
}

std::string AccountNameFromJid(const std::string& jidText) {
    if (jidText.find('@') == std::string::npos) return UnescapeJidNode(jidText);
    // The library's parser decides where node, domain and resource are: a look for "@domain"
    // in the text would take "bob@domain.evil.org" or "bob@evil.org/x@domain" for local users.
    const gloox::JID jid(jidText);
    if (!jid || jid.username().empty()) return jidText;
    const std::string account = UnescapeJidNode(jid.username());
    // Compared in the form the parser gives both (lower case, normalised).
    if (jid.server() == gloox::JID(CurrentXmppDomain()).server()) return account;
    return account + "@" + jid.server();
}

std::pair<std::string, std::string> SplitAtFirstSlash(const std::string& text) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return {text, std::string()};
    return {text.substr(0, slash), text.substr(slash + 1)};
}
