#pragma once
// The breakout-rooms component's room layout, as its update message gives it: every room of
// the conference with its participants. The component's own recorder and transcriber accounts
// (on the hidden domain) are left out.
#include <json/value.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

struct BreakoutRoomsParticipantInfo_t {
    std::string uid;  // the occupant address the component names the participant by
    std::string jid;  // the participant's full account address
    std::string displayName;
    std::string role;  // a room role text ("moderator", "participant")
};

struct BreakoutRoomsRoomInfo_t {
    std::string id;
    std::string jid;  // bare
    std::string name;
    bool isMainRoom = false;
    std::map<std::string, std::shared_ptr<BreakoutRoomsParticipantInfo_t>> participants;  // by jid
};

using BreakoutRoomsMap = std::map<std::string, std::shared_ptr<BreakoutRoomsRoomInfo_t>>;

struct BreakoutRoomsUpdate_t {
    // At most this many participants in one room; a larger room is no layout a meeting has.
    static constexpr size_t kMaxParticipantsPerRoom = 1000;

    // A member of the wrong type reads as absent (empty, 0, false).
    BreakoutRoomsUpdate_t(const Json::Value& update, const std::string& hiddenDomain);

    // The update, or none (with the reason in `why`) when it holds more than maxRooms + 1
    // rooms (the breakout rooms and the main room) or a room of more than
    // kMaxParticipantsPerRoom participants: such an update is dropped whole.
    static std::optional<BreakoutRoomsUpdate_t> Parse(const Json::Value& update, const std::string& hiddenDomain,
                                                      int maxRooms, std::string* why = nullptr);

    std::string type;
    std::string event;
    int roomCounter = 0;
    BreakoutRoomsMap rooms;
};
