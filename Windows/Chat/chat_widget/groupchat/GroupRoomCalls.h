#pragma once
// The room requests the group chat windows and panels make. By default they go to the room
// service (which logs and drops them while no session runs); tests put recording ones in place.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"

#include "ApplicationLayer/XMPP/Session/xmppOutgoingChat.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"

struct GroupRoomCalls : RegisteredHooks<GroupRoomCalls> {
    std::function<void(const std::string& room, const std::string& text, const std::string& msgId,
                       const XMPP::ChatMessageMarkup& markup)>
        sendMessage;
    std::function<void(const std::string& room, const std::string& url, const std::string& msgId)> sendImage;
    std::function<void(const std::string& room, const std::string& url, const std::string& name,
                       const std::string& type, int size, const std::string& msgId)>
        sendFile;
    std::function<void(const std::string& room, const std::vector<std::string>& reactions, const std::string& msgId)>
        sendReactions;
    std::function<void(const std::string& room, const std::string& account)> invite;
    std::function<void(const std::string& room, const std::string& account)> remove;
    // affiliation as the XMPP library numbers it: 0 none, 1 outcast, 2 member, 3 owner, 4 admin.
    std::function<void(const std::string& room, const std::string& account, int affiliation)> setAffiliation;
    std::function<void(const std::string& room, const std::string& name)> rename;
    std::function<void(const std::string& room)> quit;
    std::function<void(const std::string& room)> destroy;
    // Subscribes the user to the room; done (on the XMPP side) tells whether the room's
    // information was there. Nothing happens, and done is not called, for an empty name.
    std::function<void(const std::string& room, std::function<void(const std::string& roomJid, bool ok)> done)>
        subscribe;
    // The stored former members of a room (account names).
    std::function<std::set<std::string>(const std::string& room)> archivedMembers;
    // Whether the room is archived (hidden) in the chat lists.
    std::function<bool(const std::string& room)> isHidden;

    // ---- Creating groups ----
    // A persistent room of that name; its room name, empty when none was made.
    std::function<std::string(const std::string& name)> createRoom;
    // The user's group chats and the limit on them.
    std::function<int()> roomCount;
    std::function<int()> maxRooms;
    // Turns the attaching of rooms waiting for a place back on and attaches them.
    std::function<void()> attachPendingRooms;
    // Stops attaching waiting rooms (while the user manages his group chats).
    std::function<void()> stopAttachingPendingRooms;
    // An available group chat whose members are exactly these plus the user; null when none.
    std::function<UIDBare(const std::vector<UIDBare>& members)> findGroupByMembers;
    // The limit warning; continuation runs when the user goes on.
    std::function<void(bool hardLimit, std::function<void()> continuation)> limitWarning;
    // Opens the group chat and selects its row.
    std::function<void(const UIDBare& room)> openGroupChat;

    static GroupRoomCalls Defaults();

    ZUMI_SLOTS(GroupRoomCalls, sendMessage, sendImage, sendFile, sendReactions, invite, remove,
               setAffiliation, rename, quit, destroy, subscribe, archivedMembers, isHidden, createRoom,
               roomCount, maxRooms, attachPendingRooms, stopAttachingPendingRooms, findGroupByMembers,
               limitWarning, openGroupChat)
};
