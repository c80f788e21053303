// The Processor's room operations: each forwards to the room operations of the current
// session (nothing without one).
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppRoomOperations.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "Tools/Debug/zumiLog.h"

namespace XMPP {

namespace {

template <class Work>
void OnSession(const Processor& processor, const char* what, Work&& work) {
    if (auto session = processor.Session()) {
        work(*session);
        return;
    }
    zumiLog(std::string("XMPP::Processor::") + what + ": no session", 1);
}

}  // namespace

void Processor::ListChatRoom(std::function<void(const std::vector<gloox::JID>&)> callback) {
    zumiLog("XMPP: ListChatRoom", 2);
    OnSession(*this, "ListChatRoom",
              [&](State& s) { s.PushRequest(RoomReq{ListChatRoomReq{std::move(callback)}}); });
}

void Processor::MUCRoomListSync() {
    OnSession(*this, "MUCRoomListSync", [](State& s) { RoomOperations::MUCRoomListSync(s); });
}

void Processor::MUCJoin(const gloox::JID& roomWithNick, bool makeCallRoom, RoomCallback callback) {
    OnSession(*this, "MUCJoin",
              [&](State& s) { RoomOperations::MUCJoin(s, roomWithNick, makeCallRoom, std::move(callback)); });
}

void Processor::MUCJoinJitsiMeet(const gloox::JID& roomWithNick, PresenceRecvType kind,
                                 PresenceExtensions extensions) {
    OnSession(*this, "MUCJoinJitsiMeet",
              [&](State& s) { RoomOperations::MUCJoinJitsiMeet(s, roomWithNick, kind, std::move(extensions)); });
}

void Processor::MUCSendPresence(const std::string& to, PresenceRecvType kind, PresenceExtensions extensions) {
    OnSession(*this, "MUCSendPresence",
              [&](State& s) { RoomOperations::MUCSendPresence(s, to, kind, std::move(extensions)); });
}

void Processor::MUCLeave(const std::string& room) {
    OnSession(*this, "MUCLeave", [&](State& s) { RoomOperations::MUCLeave(s, room); });
}

void Processor::MUCQuit(const std::string& room) {
    OnSession(*this, "MUCQuit", [&](State& s) { RoomOperations::MUCQuit(s, room); });
}

void Processor::MUCDestroy(const std::string& room) {
    OnSession(*this, "MUCDestroy", [&](State& s) { RoomOperations::MUCDestroy(s, room); });
}

void Processor::MUCInvite(const UID& invitee, const std::string& room, const std::string& resource) {
    const auto jid = invitee.jid();
    if (!jid) return;
    OnSession(*this, "MUCInvite", [&](State& s) { RoomOperations::MUCInvite(s, jid->bare(), room, resource); });
}

void Processor::MUCRemove(const std::string& member, const std::string& nick, const std::string& room) {
    OnSession(*this, "MUCRemove", [&](State& s) { RoomOperations::MUCRemove(s, member, nick, room); });
}

void Processor::MUCSetAffiliation(const std::string& member, gloox::MUCRoomAffiliation affiliation,
                                  const std::string& room, RoomCallback callback) {
    OnSession(*this, "MUCSetAffiliation", [&](State& s) {
        RoomOperations::MUCSetAffiliation(s, member, affiliation, room, std::move(callback));
    });
}

void Processor::MUCSetRole(gloox::MUCRoomRole role, const std::string& room, std::string nick) {
    OnSession(*this, "MUCSetRole",
              [&](State& s) { s.PushRequest(RoomReq{MUCSetRoleReq{room, std::move(nick), role}}); });
}

void Processor::MUCSetRoleAndAffiliation(std::string nick, gloox::MUCRoomRole role,
                                         gloox::MUCRoomAffiliation affiliation, const std::string& room) {
    OnSession(*this, "MUCSetRoleAndAffiliation",
              [&](State& s) { s.PushRequest(RoomReq{MUCSetRolesReq{std::move(nick), role, affiliation, room}}); });
}

void Processor::MUCRequestAffiliationList(const std::string& room, gloox::MUCRoomAffiliation affiliation) {
    OnSession(*this, "MUCRequestAffiliationList",
              [&](State& s) { RoomOperations::MUCRequestAffiliationList(s, room, affiliation); });
}

void Processor::MUCConfigureGroupChat(const std::string& room, const std::string& displayName) {
    OnSession(*this, "MUCConfigureGroupChat",
              [&](State& s) { RoomOperations::MUCConfigureGroupChat(s, room, displayName); });
}

void Processor::MUCConfigure(const std::string& room) {
    OnSession(*this, "MUCConfigure", [&](State& s) { RoomOperations::MUCConfigure(s, room); });
}

void Processor::MUCGetInfo(const std::string& room, RoomCallback callback) {
    OnSession(*this, "MUCGetInfo", [&](State& s) { RoomOperations::MUCGetInfo(s, room, std::move(callback)); });
}

void Processor::MUCSubscribe(const std::string& room, const std::string& nick, const std::string& subscriber) {
    OnSession(*this, "MUCSubscribe", [&](State& s) { RoomOperations::MUCSubscribe(s, room, nick, subscriber); });
}

void Processor::MUCSetSubscribed(const std::string& room) {
    OnSession(*this, "MUCSetSubscribed", [&](State& s) { RoomOperations::MUCSetSubscribed(s, room); });
}

void Processor::MUCUnsubscribe(const std::string& room, const std::string& member) {
    OnSession(*this, "MUCUnsubscribe", [&](State& s) { RoomOperations::MUCUnsubscribe(s, room, member); });
}

void Processor::MUCSendChat(const std::string& subject, const std::string& body, std::string room,
                            const std::string& messageId, const ChatMessageMarkup& markup) {
    OnSession(*this, "MUCSendChat",
              [&](State& s) { RoomOperations::MUCSendChat(s, subject, body, room, messageId, MarkupToParts(markup)); });
}

void Processor::MUCSendImage(const std::string& subject, const std::string& source, const std::string& alt,
                             const std::string& messageId, std::string room) {
    OnSession(*this, "MUCSendImage",
              [&](State& s) { RoomOperations::MUCSendImage(s, subject, source, alt, messageId, room); });
}

void Processor::MUCSendFile(const std::string& subject, const std::string& link, const std::string& fileName,
                            const std::string& mediaType, int32_t size, const std::string& messageId,
                            std::string room) {
    OnSession(*this, "MUCSendFile", [&](State& s) {
        RoomOperations::MUCSendFile(s, subject, link, fileName, mediaType, size, messageId, room);
    });
}

bool Processor::MUCSendChatMarker(const std::string& room, const std::string& markerType, const std::string& markedId,
                                  const std::string& subject) {
    OnSession(*this, "MUCSendChatMarker",
              [&](State& s) { RoomOperations::MUCSendChatMarker(s, room, markerType, markedId, subject); });
    return true;
}

bool Processor::MUCSendReactions(const std::string& room, std::vector<std::string> reactions,
                                 const std::string& reactedId, const std::string& subject) {
    OnSession(*this, "MUCSendReactions",
              [&](State& s) { RoomOperations::MUCSendReactions(s, room, std::move(reactions), reactedId, subject); });
    return true;
}

void Processor::ConfigureJitsiRoomMetadata(const std::string& room, const std::string& key, const Json::Value& data) {
    Push(RoomReq{RoomMetadataReq{room, key, data}});
}

std::string Processor::SendJitsiConferenceStart(const std::string& room, bool octo, int32_t version,
                                                std::function<void(bool)> onReady, std::function<void()> onFailure) {
    if (!Session()) {
        zumiLog("XMPP::Processor::SendJitsiConferenceStart: no session", 1);
        if (onFailure) onFailure();
        return {};
    }
    const std::string id = boost::uuids::to_string(boost::uuids::random_generator()());
    Push(RoomReq{JitsiConferenceReq{room, id, std::move(onReady), std::move(onFailure), octo, version}});
    return id;
}

void Processor::ForgetJitsiConferenceStart(const std::string& id) {
    PushWithSession([id](State& s) { s.ForgetConferenceRequest(id); }, "ForgetJitsiConferenceStart");
}

void QueueMUCArchiveQuery(ArchiveMUCMessageReq query) {
    if (const auto processor = CurrentProcessor()) processor->Push(RoomReq{std::move(query)});
}

}  // namespace XMPP
