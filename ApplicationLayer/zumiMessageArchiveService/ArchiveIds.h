#pragma once
// The small rules every archiving path shares: the user id of an XMPP address, the order
// number of a message id and the time text of log lines.
#include <cstdint>
#include <functional>
#include <string>

namespace gloox {
class JID;
}

// The user id of an address: its unescaped node when the server is the default user domain or
// a subdomain of it (the domain after a "."); the domain is the session's XMPP domain; otherwise node "@" server. "alice@evilzumi.com"
// is not the user "alice" of "zumi.com".
std::string JidToUserId(const gloox::JID& jid);
std::string JidToUserIdIn(const gloox::JID& jid, const std::string& defaultDomain);

// The user id of a chat id as the session names a peer: an address gives its user id, an
// account name (possibly still escaped) its unescaped form.
std::string ChatIdToUserId(const std::string& chatId);

// Whether a room's occupant is the signed-in user: the room names occupants by their address
// node, escaped (an e-mail account's "@" is "\\40" there), while the own account name is not.
bool IsOwnAccount(const std::string& occupant);

// The decimal digits of a text, in order.
std::string DigitsOf(const std::string& text);

// The digits of an id read as a signed 32-bit number ("msg-0042" -> 42); an id without digits
// or with too many gives the millisecond tick count.
int32_t MessageOrderFrom(const std::string& id);
// Tests: the tick count in place of the system's (empty restores it).
void SetOrderTickForTesting(std::function<uint32_t()> tick);

// "<DATE ZERO>", "<MAX DATE>", or "<ms> [<ISO time>]".
std::string TimeText(int64_t ms);
