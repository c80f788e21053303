#pragma once
// The PubSub node of a conversation's pinned messages. A room's node is "/muc_pins/" and the
// room's node part; a one-to-one chat's is "/user_pins/", then the two parties' account names
// (the unescaped JID node; for a user of another domain node "@" domain), each escaped as an
// XMPP node (XEP-0106), the bytewise smaller first, joined by "&": "an&na" and "bob" give
// "/user_pins/an\26na&bob". Both parties thus name the same node, and an "&" inside a name
// never reads as the separator.
#include <gloox/jid.h>

#include <optional>
#include <string>

namespace XMPP {

struct PinConversation {
    gloox::JID jid;  // the peer's bare JID, or the room's
    bool isRoom = false;
};

std::string pinNodeName(const gloox::JID& own, const gloox::JID& conversation, bool isRoom);

// The conversation of a node, seen by `own`: a room on `conferenceHost`, or the other party of
// a one-to-one node that names `own`'s account (that party is an account of `own`'s domain).
// None for anything else.
std::optional<PinConversation> parsePinNodeName(const std::string& node, const gloox::JID& own,
                                                const std::string& conferenceHost);

}  // namespace XMPP
