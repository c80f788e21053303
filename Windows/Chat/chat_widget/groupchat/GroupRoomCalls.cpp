/*
 * Fills the table of room requests with functions that forward to the room service, the message
 * archive, the group list model and the chats hub. The singletons are fetched inside the
 * functions, at the time of the call, so building the table touches none of them. Callers take the
 * table from Get() and go through its slots instead of naming those services.
 */
#include "Windows/Chat/chat_widget/groupchat/GroupRoomCalls.h"

#include <gloox/gloox.h>

#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "Windows/Chat/ChatsHub.h"
#include "Windows/Chat/chat_widget/groupchat/NewGroupWindows.h"
#include "Windows/Chat/group_chats/GroupChatListModel.h"

GroupRoomCalls GroupRoomCalls::Defaults() {
    using XMPP::XmppGroupChatRoom;
    GroupRoomCalls c;
    c.sendMessage = [](const std::string& room, const std::string& text, const std::string& id,
                     const XMPP::ChatMessageMarkup& markup) {
        XmppGroupChatRoom::Instance().SendMessage(room, text, id, markup);
    };
    c.sendImage = [](const std::string& room, const std::string& url, const std::string& id) {
        XmppGroupChatRoom::Instance().SendImage(room, url, std::string(), id);
    };
    c.sendFile = [](const std::string& room, const std::string& url, const std::string& name, const std::string& type,
                  int size, const std::string& id) {
        XmppGroupChatRoom::Instance().SendFile(room, url, name, type, size, id);
    };
    c.sendReactions = [](const std::string& room, const std::vector<std::string>& reactions, const std::string& id) {
        XmppGroupChatRoom::Instance().SendReactions(room, reactions, id, std::string());
    };
    c.invite = [](const std::string& room, const std::string& account) {
        XmppGroupChatRoom::Instance().InviteToRoom(room, account);
    };
    c.remove = [](const std::string& room, const std::string& account) {
        XmppGroupChatRoom::Instance().RemoveFromRoom(room, account);
    };
    c.setAffiliation = [](const std::string& room, const std::string& account, int affiliation) {
        // The slot takes a plain int and gloox's enum appears only at this cast. The number is not
        // checked, so callers have to keep to gloox's own numbering.
        XmppGroupChatRoom::Instance().SetAffiliation(room, account, static_cast<gloox::MUCRoomAffiliation>(affiliation));
    };
    c.rename = [](const std::string& room, const std::string& name) {
        XmppGroupChatRoom::Instance().SetRoomConfig(room, name);
    };
    c.quit = [](const std::string& room) { XmppGroupChatRoom::Instance().QuitRoom(room); };
    c.destroy = [](const std::string& room) { XmppGroupChatRoom::Instance().DestroyRoom(room); };
    c.subscribe = [](const std::string& room, std::function<void(const std::string&, bool)> done) {
        XmppGroupChatRoom::Instance().SubscribeToRoom(room, std::move(done));
    };
    c.archivedMembers = [](const std::string& room) {
        const auto archive = MessageArchiveService::Instance();
        // Without an archive the answer is an empty set, the same as for a room that has no stored
        // former members.
        return archive ? archive->GetAllChatRoomMembers(room) : std::set<std::string>();
    };
    c.isHidden = [](const std::string& room) {
        const auto archive = MessageArchiveService::Instance();
        // The record counts only if its Jid is the room asked for; a record with another Jid means
        // not hidden, and so does a missing archive.
        return archive && archive->GetHiddenChat(room).Jid == room;
    };
    c.createRoom = [](const std::string& name) { return XmppGroupChatRoom::Instance().CreatePersistentRoom(name); };
    c.roomCount = [] { return static_cast<int>(XmppGroupChatRoom::Instance().RoomCount()); };
    c.maxRooms = [] { return XmppGroupChatRoom::Instance().MaxRooms(); };
    c.attachPendingRooms = [] {
        // The flag is switched on before the waiting rooms are attached. The counterpart below
        // only switches it off and leaves rooms already attached alone.
        XmppGroupChatRoom::Instance().SetAutoAttachPendingRooms(true);
        XmppGroupChatRoom::Instance().AttachPendingRooms();
    };
    c.stopAttachingPendingRooms = [] { XmppGroupChatRoom::Instance().SetAutoAttachPendingRooms(false); };
    c.findGroupByMembers = [](const std::vector<UIDBare>& members) {
        return GroupChatListModel::FindAvailableGroupByMembers(members);
    };
    // The chats pane holds the one warning window; without a pane it opens on its own.
    c.limitWarning = [](bool hardLimit, std::function<void()> continuation) {
        ChatsHub& hub = ChatsHub::Instance();
        // The string repeats the name of the signal emitted next. The compiler does not tie the
        // two together, so rename both at once. Only one branch runs, which is why each may move
        // the continuation.
        if (hub.Ready("GroupChatLimitWarning"))
            emit hub.GroupChatLimitWarning(hardLimit, std::move(continuation), false);
        else
            ShowGroupChatLimitWarning(hardLimit, std::move(continuation));
    };
    c.openGroupChat = [](const UIDBare& room) {
        ChatsHub& hub = ChatsHub::Instance();
        // The chat is started first and its row selected second, so the selection comes when the
        // chat has already been asked for.
        emit hub.groupChatStart(room, true);
        emit hub.SetRecentChatSelected(ChatItemId_t{UID(room), ChatTypeGroup});
    };
    return c;
}
