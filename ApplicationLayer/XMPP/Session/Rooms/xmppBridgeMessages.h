#pragma once
// The JSON messages of the video bridge's components: the breakout-rooms component's room
// layout, its commands to move the user to another room and its news that a user refused a
// move, and the room-metadata component's metadata. Only the component itself is heard: a
// message from anyone else (a user, a room, another component) changes nothing and is not
// answered, since it could move the user into a room of a stranger's choosing.
#include <gloox/jid.h>
#include <json/value.h>

#include <cstdint>
#include <functional>
#include <string>

namespace XMPP {

inline const std::string kRejectPermissionDenied = "permission_denied";
inline const std::string kRejectTimedOut = "timed_out";
inline const std::string kRejectIncompatibleMeeting = "incompatible_meeting";
inline const std::string kRejectUserInACall = "user_in_a_call";

// What the handling needs of the session besides the meeting hooks.
struct BridgeMessageContext {
    gloox::JID from;             // the message's sender
    uint64_t delaySeconds = 0;   // its delayed-delivery stamp, 0 for none
    uint64_t nowSeconds = 0;     // the server-synchronised clock
    std::string ownJid;          // the user's full address
    std::string breakoutHost;    // the discovered components ("" while unknown)
    std::string metadataHost;
    std::string conferenceHost;  // the domain of the conference rooms
    std::string hiddenDomain;    // the service's own accounts, left out of room layouts
    int maxBreakoutRooms = 0;
    // Sends the refusal of a move to the breakout-rooms component.
    std::function<void(const std::string& requester, const std::string& room, const std::string& reason)> rejectMove;
    // Runs the work on the session's own queue.
    std::function<void(std::function<void()>)> post;
    // Runs the work on the session's own queue a second from now.
    std::function<void(std::function<void()>)> postInASecond;
    // Takes the participant's affiliation with the room away.
    std::function<void(const std::string& participantBare, const std::string& room)> dropAffiliation;
};

// The room the user joins for a move to `roomJid`: "_jitsi" taken off the end of the node.
std::string MoveTargetRoom(const std::string& roomJid);

// `json` is the parsed message (null when it was not JSON: nothing happens).
void HandleBridgeJsonMessage(const Json::Value& json, const BridgeMessageContext& context);

// How long a move from a caller not known as a contact waits for the contact list, which the
// server sends a moment after the sign-in: a clinician calling then is not refused for that.
inline constexpr int kMoveWaitsForContactsSeconds = 20;

// "The user did not respond." and the other explanations of a refusal; "" for another reason.
std::string MoveRejectReasonText(const std::string& reason);

}  // namespace XMPP
