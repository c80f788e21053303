/*
 * Resolves who is signed in, compares identifiers with that account and converts between
 * identifiers and bare addresses. Null input gives an empty result, false or the default room kind
 * instead of an error. IsMyUID builds on GetMyUIDBare, so nothing matches while nobody is signed
 * in.
 */
#include "Windows/Chat/chat_widget/ChatIdentity.h"

#include <gloox/jid.h>

#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"

QDateTime GetSynchronizedUtcNow() {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(XMPP::GetSynchronizedTimeMs()), Qt::UTC);
}

std::string GetAccountNameWithoutChatSuffix(const UID& uid) {
    // An id this process does not know has no name: no assert for it.
    if (!uid.jid() || uid.IsNull()) return std::string();
    const std::string name = uid.account_name();
    // Cuts at the first match: "alice_chat_2" gives "alice", and a name that starts with the
    // marker gives an empty string.
    const size_t at = name.find("_chat");
    return at == std::string::npos ? name : name.substr(0, at);
}

int GetGroupChatRoomKind(const UID& room) {
    if (!room.jid() || room.IsNull()) return 2;
    return IsVisitChatRoom(GroupChatRoomName(room.account_name())) ? 4 : 2;
}

UIDBare GetMyUIDBare() {
    const UID self = UID::myself();
    if (self.IsNull()) return UIDBare();
    return UIDBare(self);
}

bool IsMyUID(const UIDBase& uid) {
    if (uid.IsNull()) return false;
    const UIDBare self = GetMyUIDBare();
    if (self.IsNull()) return false;
    if (uid.id() == self.id()) return true;
    // A full identifier of the own account (another resource) is the own account too.
    return uid.jid() && UIDBare(UID(uid)).id() == self.id();
}

std::string BareAddressOf(const UIDBase& uid) {
    const auto jid = uid.IsNull() ? nullptr : uid.jid();
    return jid ? jid->bare() : std::string();
}

UIDBare UIDBareFromAddress(const std::string& address) {
    if (address.empty()) return UIDBare();
    if (address.find('@') == std::string::npos) return UIDBare(address, GetDefaultUserDomain());
    const gloox::JID jid(address);
    // Both parts must be present, so "bob@" gives a null result. Going through bare() drops a
    // resource: "bob@host/pc" ends up as "bob@host".
    if (!jid || jid.username().empty() || jid.server().empty()) return UIDBare();
    return UIDBare(gloox::JID(jid.bare()));
}
