#pragma once
// Message-id letters and group chat creation for the chat widgets.
#include <functional>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"

// Six letters from A-Z and a-z, drawn from the system's random source.
std::string GenerateRandomLetters();

// What creating a group chat needs of the room service and the chat list.
struct GroupChatCreation {
    std::function<bool()> running;
    // An available group whose members are exactly these plus the signed-in user; null if none.
    std::function<UIDBare(const std::vector<UIDBare>&)> findExisting;
    // The new room's name; empty when it could not be created.
    std::function<std::string(const std::string& displayName)> createRoom;
    // The invitee's bare address ("account@server"); the own account by its name.
    std::function<void(const std::string& room, const std::string& invitee)> invite;
    std::function<std::string()> ownAccount;
    std::function<UIDBare(const std::string& room)> roomId;
};

// The group of these members with this name: an existing one when available, else a new
// room with every member invited. Null when there are no members, the room service is not
// running, or no room was made.
UIDBare CreateGroupChat(const std::vector<UIDBare>& members, const std::string& name);
UIDBare CreateGroupChat(const std::vector<UIDBare>& members, const std::string& name, const GroupChatCreation& with);
