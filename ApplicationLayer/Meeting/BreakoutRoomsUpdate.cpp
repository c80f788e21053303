/*
 * Reads a breakout-rooms update from JSON into rooms and participants, both keyed by jid. Parse
 * checks the size limits on the raw message first and only then runs the constructor, which
 * tolerates malformed members by skipping them or leaving defaults. Calling the constructor
 * directly applies no limits.
 */
#include "ApplicationLayer/Meeting/BreakoutRoomsUpdate.h"

#include <gloox/jid.h>

#include <limits>

#include "Platform/Json.h"

namespace {

std::string MemberText(const Json::Value& object, const char* key) {
    return zplat::JsonString(object, key).value_or("");
}

// Null for a non-object, so Parse can pass each room without checking its type first.
const Json::Value* MemberObject(const Json::Value& object, const char* key) {
    return object.isObject() ? zplat::JsonObject(object, key) : nullptr;
}

}  // namespace

BreakoutRoomsUpdate_t::BreakoutRoomsUpdate_t(const Json::Value& update, const std::string& hiddenDomain) {
    if (!update.isObject()) return;
    type = MemberText(update, "type");
    event = MemberText(update, "event");
    // A counter outside int's range leaves 0 instead of a truncated number: 3000000000 is ignored.
    if (const auto counter = zplat::JsonInt(update, "roomCounter");
        counter && *counter >= std::numeric_limits<int>::min() && *counter <= std::numeric_limits<int>::max())
        roomCounter = static_cast<int>(*counter);
    const Json::Value* roomList = MemberObject(update, "rooms");
    if (!roomList) return;
    // The message's own key serves only for lookup. Rooms are stored by jid, so of two with the
    // same jid the later one stays.
    for (const std::string& key : roomList->getMemberNames()) {
        const Json::Value& room = (*roomList)[key];
        if (!room.isObject()) continue;
        auto info = std::make_shared<BreakoutRoomsRoomInfo_t>();
        info->id = MemberText(room, "id");
        info->jid = MemberText(room, "jid");
        info->name = MemberText(room, "name");
        info->isMainRoom = zplat::JsonBool(room, "isMainRoom").value_or(false);
        if (const Json::Value* participants = MemberObject(room, "participants")) {
            // getMemberNames is in member-name order.
            for (const std::string& uid : participants->getMemberNames()) {
                const Json::Value& p = (*participants)[uid];
                if (!p.isObject()) continue;
                const std::string jid = MemberText(p, "jid");
                // With no hidden domain the filter is off; otherwise a participant without a jid,
                // whose server is empty too, would match it and be dropped.
                if (!hiddenDomain.empty() && gloox::JID(jid).server() == hiddenDomain) continue;
                auto participant = std::make_shared<BreakoutRoomsParticipantInfo_t>();
                participant->uid = uid;
                participant->jid = jid;
                participant->displayName = MemberText(p, "displayName");
                participant->role = MemberText(p, "role");
                info->participants[jid] = std::move(participant);
            }
        }
        // std::move is only a cast, so the key is still read from info before the assignment
        // empties it.
        rooms[info->jid] = std::move(info);
    }
}

std::optional<BreakoutRoomsUpdate_t> BreakoutRoomsUpdate_t::Parse(const Json::Value& update,
                                                                  const std::string& hiddenDomain, int maxRooms,
                                                                  std::string* why) {
    // Writes the reason only on refusal; on success `why` keeps what it held.
    auto refuse = [&](std::string reason) -> std::optional<BreakoutRoomsUpdate_t> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    if (!update.isObject()) return refuse("not an object");
    if (const Json::Value* roomList = MemberObject(update, "rooms")) {
        // Widened before adding one, so the largest int cannot overflow: 8 allows 9 rooms, and a
        // negative maximum allows just 1.
        const size_t limit = maxRooms < 0 ? 1 : static_cast<size_t>(maxRooms) + 1;
        if (roomList->size() > limit)
            return refuse(std::to_string(roomList->size()) + " rooms, at most " + std::to_string(limit));
        // Counts the raw entries, including hidden accounts that the constructor would leave out:
        // 1000 pass, 1001 refuse the whole update.
        for (const Json::Value& room : *roomList)
            if (const Json::Value* participants = MemberObject(room, "participants");
                participants && participants->size() > kMaxParticipantsPerRoom)
                return refuse("a room of " + std::to_string(participants->size()) + " participants");
    }
    return BreakoutRoomsUpdate_t(update, hiddenDomain);
}
