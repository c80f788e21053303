#include "ApplicationLayer/XMPP/Pins/PinNodes.h"

#include "Tools/Text/TextEscape.h"

namespace XMPP {

namespace {
const std::string kRoomPrefix = "/muc_pins/";
const std::string kUserPrefix = "/user_pins/";

bool StartsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

// A bare JID with a node, given as text; none otherwise.
std::optional<gloox::JID> BareUser(const std::string& text) {
    const gloox::JID jid(text);
    if (!jid || jid.username().empty() || !jid.resource().empty()) return std::nullopt;
    return jid;
}

// The account name of a user seen from `own`: the unescaped node on the own domain, else the
// node, "@" and the domain.
std::string PinAccountName(const gloox::JID& user, const gloox::JID& own) {
    const std::string account = UnescapeJidNode(user.username());
    return user.server() == own.server() ? account : account + "@" + user.server();
}
}  // namespace

std::string pinNodeName(const gloox::JID& own, const gloox::JID& conversation, bool isRoom) {
    if (isRoom) return kRoomPrefix + conversation.username();
    // The account names, escaped: every client of the service names the node this way.
    const std::string a = EscapeJidNode(PinAccountName(own, own));
    const std::string b = EscapeJidNode(PinAccountName(conversation, own));
    return kUserPrefix + (a < b ? a + "&" + b : b + "&" + a);
}

std::optional<PinConversation> parsePinNodeName(const std::string& node, const gloox::JID& own,
                                                const std::string& conferenceHost) {
    if (StartsWith(node, kRoomPrefix)) {
        const std::string room = node.substr(kRoomPrefix.size());
        if (room.empty() || room.find_first_of("@/") != std::string::npos) return std::nullopt;
        auto jid = BareUser(room + "@" + conferenceHost);
        if (!jid) return std::nullopt;
        return PinConversation{*jid, true};
    }
    if (!StartsWith(node, kUserPrefix)) return std::nullopt;
    const std::string rest = node.substr(kUserPrefix.size());
    const size_t amp = rest.find('&');
    if (amp == std::string::npos || amp == 0 || amp + 1 == rest.size()) return std::nullopt;
    const std::string first = UnescapeJidNode(rest.substr(0, amp));
    const std::string second = UnescapeJidNode(rest.substr(amp + 1));
    const std::string self = PinAccountName(own, own);
    std::string other;
    if (first == self)
        other = second;
    else if (second == self)
        other = first;
    else
        return std::nullopt;
    // An account name is a user of the own domain.
    if (other.empty()) return std::nullopt;
    auto jid = BareUser(EscapeJidNode(other) + "@" + own.server());
    if (!jid) return std::nullopt;
    return PinConversation{*jid, false};
}

}  // namespace XMPP
