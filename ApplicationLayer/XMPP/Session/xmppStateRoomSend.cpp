// What the user sends to a room: text, photo and file messages with their rich parts, chat
// markers and reactions. The room's archive keeps them; this client neither archives nor
// echoes them itself.
#include <gloox/message.h>
#include <gloox/xhtmlim.h>

#include <memory>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/ChatMarkers.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "ApplicationLayer/XMPP/Rooms/MucRoom.h"
#include "ApplicationLayer/XMPP/Rooms/RoomTable.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "ApplicationLayer/XMPP/Session/xmppChatContent.h"
#include "ApplicationLayer/XMPP/Session/xmppClientObjects.h"
#include "ApplicationLayer/XMPP/Session/xmppOutgoingChat.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

namespace {

using RoomSendExtensions = std::vector<std::unique_ptr<gloox::StanzaExtension>>;

// The room a message without a room goes to: the current meeting's chat room, else its
// conference room, else the call's room; null (logged) when there is none.
MucRoom* RoomSendMeetingRoom(RoomTable& rooms) {
    const MeetingHooks hooks = MeetingHooks::Get();
    const std::string chat = hooks.meetingChatRoomJid ? gloox::JID(hooks.meetingChatRoomJid()).bare() : std::string();
    if (MucRoom* r = chat.empty() ? nullptr : rooms.Find(chat)) {
        zumiLog("Sending Visit MUC chat", 2);
        return r;
    }
    const std::string meeting = hooks.meetingJid ? gloox::JID(hooks.meetingJid()).bare() : std::string();
    if (MucRoom* r = meeting.empty() ? nullptr : rooms.Find(meeting)) {
        zumiLog("Sending Jitsi MUC chat", 2);
        return r;
    }
    if (MucRoom* r = rooms.CallRoom()) {
        zumiLog("Sending Meeting MUC chat", 2);
        return r;
    }
    zumiLog("XMPP: a meeting message without a meeting room, not sent", 1);
    return nullptr;
}

// Sends when the room takes messages; a room that does not is logged.
void RoomSendDeliver(MucRoom& room, const std::string& body, const std::string& subject, const std::string& id,
                     RoomSendExtensions extensions) {
    if (room.sendGroupChat(body, subject, id, std::move(extensions)).empty())
        zumiLog((ZumiFormat("XMPP: room %1% is neither joined nor subscribed, message %2% not sent") %
                 room.jid().bare() % id)
                    .str(),
                1);
}

}  // namespace

int State::SendRoomChat(MUCSendChatReq& request) {
    RoomTable* rooms = objects_ ? objects_->rooms.get() : nullptr;
    if (!rooms) return 0;
    MucRoom* room = nullptr;
    if (!request.room.empty()) {
        zumiLog("Sending MUC chat", 2);
        room = rooms->Find(request.room);
        if (!room) {
            zumiLog((ZumiFormat("XMPP: no room %1% to send message %2% to") % request.room % request.messageId).str(), 1);
            return 0;
        }
    } else if (!(room = RoomSendMeetingRoom(*rooms))) {
        return 0;
    }
    RoomSendExtensions extensions;
    if (auto html = BuildXhtmlContent(request.parts)) extensions.push_back(std::make_unique<gloox::XHtmlIM>(html.get()));
    if (request.markable) extensions.push_back(std::make_unique<ChatMarker>("markable", ""));
    // Cut after the cleaning, which may lengthen the text (a replacement character is three
    // bytes): what the room is sent stays within the limit.
    RoomSendDeliver(*room, BodyWithinLimit(SanitizeOutgoingText(request.body, "a room message")), request.subject,
                    request.messageId, std::move(extensions));
    return 0;
}

int State::SendRoomMarker(MUCChatMarkerReq& request) {
    RoomTable* rooms = objects_ ? objects_->rooms.get() : nullptr;
    MucRoom* room = rooms && !request.room.empty() ? rooms->Find(request.room) : nullptr;
    if (!room) return 0;
    zumiLog("Send MUC Chat Marker", 2);
    RoomSendExtensions extensions;
    extensions.push_back(std::make_unique<ChatMarker>(request.markerType, request.markedId));
    extensions.push_back(std::make_unique<MessageHints>("store"));
    RoomSendDeliver(*room, "", request.subject, request.messageId, std::move(extensions));
    return 0;
}

int State::SendRoomReactions(MUCReactionsReq& request) {
    RoomTable* rooms = objects_ ? objects_->rooms.get() : nullptr;
    MucRoom* room = rooms && !request.room.empty() ? rooms->Find(request.room) : nullptr;
    if (!room) return 0;
    zumiLog("Send MUC Reactions", 2);
    std::vector<std::string> clean;
    for (const std::string& r : request.reactions) clean.push_back(SanitizeOutgoingText(r, "reaction"));
    RoomSendExtensions extensions;
    extensions.push_back(std::make_unique<Reactions>(request.reactedId, std::move(clean)));
    extensions.push_back(std::make_unique<MessageHints>("store"));
    RoomSendDeliver(*room, "", request.subject, request.messageId, std::move(extensions));
    return 0;
}

}  // namespace XMPP
