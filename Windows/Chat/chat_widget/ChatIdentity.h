#pragma once
// Small identity and time helpers of the chat widgets.
#include <QDateTime>
#include <string>

#include "ApplicationLayer/UID/UID.h"

// The server-synchronised clock as a UTC time.
QDateTime GetCurrentUtcTime();

// The account name of an identifier cut before its first "_chat"; the whole name without one.
std::string GetAccountNameWithoutChatSuffix(const UID& uid);

// 4 for a visit chat room, else 2 (a group chat room).
int GetGroupChatRoomKind(const UID& room);

// The signed-in account, bare; null while nobody is signed in.
UIDBare GetMyUIDBare();
// Whether the identifier (full or bare) is the signed-in account; false while nobody is.
bool IsMyUID(const UIDBase& uid);
