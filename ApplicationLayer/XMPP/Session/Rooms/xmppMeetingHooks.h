#pragma once
// The meeting services the room handlers talk to: the conference (video-bridge) service, the
// meeting chat and the meeting history. They register their side here; while a hook is empty
// the step that needs it is skipped (a meeting service that is not running has nothing to
// say about a room).
//
// Hooks are called on the receive thread with the session mutex held, except those of a
// transcription, which run on the event worker; none may call back into the session and
// wait for it.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gloox/jid.h>
#include <json/value.h>

#include "ApplicationLayer/Meeting/BreakoutRoomsUpdate.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"

namespace XMPP {

// A chat message of a meeting room. The content kind is the index of `content`: 0 text, 1 an
// image, 2 a file, 3 mentions and replies.
struct MeetingChatText {
    std::string room;  // bare address
    UID sender;
    std::string body;
    std::string messageId;
    TimeRecord time{};
    ReceivedContent content;
};

// One transcription result of the conference's transcriber.
struct TranscriptRecv {
    UID participant;
    std::string name;
    std::string avatarUrl;
    std::string text;
    std::string messageId;
    bool interim = false;
    int64_t timestamp = 0;
};

struct MeetingHooks : RegisteredHooks<MeetingHooks> {
    // ---- Conference service ----
    // The conference room joined (its address, "" when none).
    std::function<std::string()> meetingJid;
    // The participant behind an occupant nick of the conference.
    std::function<std::optional<UID>(const std::string& nick)> userByNick;
    // The domain on which only the service's own components (recorder, transcriber) sign in.
    std::function<std::string()> hiddenDomain;
    std::function<void()> rejoinWithDifferentNick;
    // The meeting takes a new nick and rejoins its conference room under it (a new stream, a
    // room whose server was not found).
    std::function<void()> regenerateNick;
    std::function<void(const Json::Value& metadata)> setRoomMetaData;
    // The final result is kept in the meeting history: the user moderates the conference and
    // has transcribing on.
    std::function<bool()> keepsTranscript;
    // ---- Meeting chat ----
    // The meeting chat's room with the nick it joined under ("" when none).
    std::function<std::string()> meetingChatRoomJid;
    // A new stream: the server has forgotten the old one's occupants, so the meeting chat forgets
    // its own and joins its room again.
    std::function<void()> rejoinMeetingChat;
    std::function<void(const MeetingChatText&)> chatMessage;
    std::function<void(const TranscriptRecv&)> receiveTranscription;
    std::function<void(const gloox::JID& inviter, const gloox::JID& room, const std::string& reason)> invitation;
    // ---- Meeting history ----
    std::function<void(const std::string& account, const std::string& name, const std::string& text, int64_t timeMs)>
        logMeetingMessage;

    // ---- What the bridge's components and focus ask (breakout rooms, moves, mute) ----
    // Meeting service.
    std::function<bool()> isInMeeting;
    std::function<void(const std::string& room)> moveToRoom;  // the room's full address
    // Conference service: the bare addresses of the conference room's owners (empty while
    // unknown); the room information (chat room, link, flag) carried over to a room the user
    // moves to; a mute from the focus (the service tests that `from` is the focus).
    std::function<std::set<std::string>()> owners;
    // The owner list the conference room answered with replaces the service's owners.
    std::function<void(const std::set<std::string>& owners)> setOwners;
    std::function<void(const std::string& roomJid)> carryRoomInfo;
    std::function<void(const gloox::JID& from, const gloox::JID& actor)> audioMuteByFocus;
    // Breakout-rooms service; `breakoutRoomsFound` each time discovery lists the host.
    std::function<void()> breakoutRoomsFound;
    std::function<void(const BreakoutRoomsMap& rooms)> breakoutRoomsUpdate;
    std::function<bool(const std::string& jid)> isBreakoutModerator;
    std::function<std::string(const std::string& roomJid)> breakoutRoomDisplayName;
    std::function<std::string()> breakoutMainRoomJid;
    std::function<std::vector<std::string>(const std::string& roomJid)> breakoutRoomParticipants;
    // The user interface and the address book.
    std::function<void(const std::string& roomName)> showBreakoutRoomsNotification;
    std::function<bool(const std::string& account)> isCallAutoAccepted;
    // The contact list arrived since the sign-in (before it, no caller reads as auto-accepted).
    std::function<bool()> contactsKnown;
    std::function<bool()> userInCall;  // the own status is "in a call"
    // Clinic service: a move of the user's into the meeting that the other side refused.
    std::function<bool(const std::string& account, const std::string& room)> hasMoveRequest;
    std::function<void(const std::string& account, const std::string& room, const std::string& reason)>
        failMoveRequest;
    // Clinic service: the user arrived in a room; a move of theirs into it that waits is done.
    std::function<void(const std::string& account, const std::string& room)> completeMoveRequest;
    std::function<std::optional<std::string>(const std::string& account)> trackedUserName;
    std::function<void(const std::string& text, const std::string& caption)> showCallFailedBox;

    ZUMI_SLOTS(MeetingHooks, meetingJid, userByNick, hiddenDomain, rejoinWithDifferentNick, regenerateNick,
               setRoomMetaData, keepsTranscript, meetingChatRoomJid, rejoinMeetingChat, chatMessage, receiveTranscription,
               invitation, logMeetingMessage, isInMeeting, moveToRoom, owners, setOwners, carryRoomInfo,
               audioMuteByFocus, breakoutRoomsFound, breakoutRoomsUpdate, isBreakoutModerator,
               breakoutRoomDisplayName, breakoutMainRoomJid, breakoutRoomParticipants,
               showBreakoutRoomsNotification, isCallAutoAccepted, contactsKnown, userInCall, hasMoveRequest, failMoveRequest,
               completeMoveRequest, trackedUserName, showCallFailedBox)
};

// True when the hook is set; otherwise logs "XMPP: <step>: no service registered, dropped"
// the first time for that step and gives false.
template <class Hook>
bool MeetingHookPresent(const Hook& hook, const char* step);
void LogMeetingHookMissingOnce(const char* step);

template <class Hook>
bool MeetingHookPresent(const Hook& hook, const char* step) {
    if (hook) return true;
    LogMeetingHookMissingOnce(step);
    return false;
}

// The room is the visit chat that belongs to the conference room joined now.
bool IsVisitChatOfCurrentMeeting(const std::string& roomName);

}  // namespace XMPP
