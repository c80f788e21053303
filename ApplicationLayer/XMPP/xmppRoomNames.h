#pragma once
// Room names and the addresses derived from them. A group chat room named "team" lives at
// "team_chat@conference.<domain>"; a visit chat room is a group chat room whose name ends
// with "_visit" and belongs to the meeting room "<a>_<b>__jitsi@conference.<domain>" when
// it is named "<a>+<b>_visit". Pure text rules; any thread may call them.
#include <string>

// Room name, "_chat@" and the conference host.
std::string GroupChatRoomJid(const std::string& roomName);
// The text up to the last "_chat"; the whole text when it holds none. On the node of a room
// address it gives the room name back.
std::string GroupChatRoomName(const std::string& text);
bool IsVisitChatRoom(const std::string& roomName);
// "<a>_<b>__jitsi" (the node of the address) gives "<a>+<b>_visit"; anything else "".
std::string VisitChatRoomNameFromMeetingJid(const std::string& meetingJid);
// "<a>+<b>_visit" gives "<a>_<b>__jitsi@" and the conference host; anything else "".
std::string MeetingJidFromVisitChatRoomName(const std::string& roomName);
