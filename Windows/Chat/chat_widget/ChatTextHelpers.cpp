/*
 * Makes short random names and creates group chats. The three-argument CreateGroupChat holds the
 * whole sequence and reaches the chat service only through the callbacks it is given; the
 * two-argument form fills these with the live room service and calls it.
 */
#include "Windows/Chat/chat_widget/ChatTextHelpers.h"

#include <QRandomGenerator>

#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/Chat/group_chats/GroupChatListModel.h"

std::string GenerateRandomLetters() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string letters;
    // The alphabet has 26 + 26 = 52 letters, so the remainder runs from 0 to 51 and never picks
    // the terminating null at index 52.
    for (int i = 0; i < 6; ++i) letters += kLetters[QRandomGenerator::system()->generate() % 52];
    return letters;
}

UIDBare CreateGroupChat(const std::vector<UIDBare>& members, const std::string& name, const GroupChatCreation& with) {
    if (members.empty()) return {};
    // A missing running callback counts as not running. findExisting and createRoom may also be
    // left out, but invite, ownAccount and roomId are called unchecked and must be set.
    if (!with.running || !with.running()) return {};
    if (with.findExisting) {
        const UIDBare existing = with.findExisting(members);
        // A group that already has these members is returned as it is: no room is made, nobody is
        // invited and the name is not used.
        if (!existing.IsNull()) return existing;
    }
    const std::string room = with.createRoom ? with.createRoom(name) : std::string();
    // Nobody is invited to a room that was never made.
    if (room.empty()) {
        zumiLog((ZumiFormat("Group chat %1% was not created; nobody is invited") % name).str(), 0);
        return {};
    }
    // By address: the account name alone would invite the own domain's namesake.
    for (const UIDBare& member : members) with.invite(room, BareAddressOf(member));
    with.invite(room, with.ownAccount());
    return with.roomId(room);
}

UIDBare CreateGroupChat(const std::vector<UIDBare>& members, const std::string& name) {
    GroupChatCreation with;
    with.running = [] { return XMPP::XmppGroupChatRoom::Instance().Running(); };
    with.findExisting = [](const std::vector<UIDBare>& members) {
        return GroupChatListModel::FindAvailableGroupByMembers(members);
    };
    with.createRoom = [](const std::string& displayName) {
        return XMPP::XmppGroupChatRoom::Instance().CreatePersistentRoom(displayName);
    };
    with.invite = [](const std::string& room, const std::string& account) {
        XMPP::XmppGroupChatRoom::Instance().InviteToRoom(room, account);
    };
    with.ownAccount = [] { return GetMyUIDBare().account_name(); };
    with.roomId = [](const std::string& room) { return UIDBare(gloox::JID(GroupChatRoomJid(room))); };
    return CreateGroupChat(members, name, with);
}
