#pragma once
// Small identity and time helpers of the chat widgets.
#include <QDateTime>
#include <string>

#include "ApplicationLayer/UID/UID.h"

// The server-synchronised clock as a UTC time.
QDateTime GetSynchronizedUtcNow();

// The account name of an identifier cut before its first "_chat"; the whole name without one.
std::string GetAccountNameWithoutChatSuffix(const UID& uid);

// 4 for a visit chat room, else 2 (a group chat room).
int GetGroupChatRoomKind(const UID& room);

// The signed-in account, bare; null while nobody is signed in.
UIDBare GetMyUIDBare();
// Whether the identifier (full or bare) is the signed-in account; false while nobody is.
bool IsMyUID(const UIDBase& uid);

// The bare address as the JID spells it ("account@server"); empty for an identifier this
// process does not know. Texts that name a person (notification links, invitations) carry
// this: the account name alone is not the person once two domains have the same one.
std::string BareAddressOf(const UIDBase& uid);
// The user of such an address; a text without "@" is an account name of the own domain.
UIDBare UIDBareFromAddress(const std::string& address);
