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
}  // namespace

std::string pinNodeName(const gloox::JID& own, const gloox::JID& conversation, bool isRoom) {
    if (isRoom) return kRoomPrefix + conversation.username();
    const std::string a = EscapeJidNode(own.bare());
    const std::string b = EscapeJidNode(conversation.bare());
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
    const std::string self = own.bare();
    std::string other;
    if (first == self)
        other = second;
    else if (second == self)
        other = first;
    else
        return std::nullopt;
    auto jid = BareUser(other);
    if (!jid) return std::nullopt;
    return PinConversation{*jid, false};
}

}  // namespace XMPP
