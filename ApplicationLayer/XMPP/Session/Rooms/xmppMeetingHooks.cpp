#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"

#include "ApplicationLayer/XMPP/xmppRoomNames.h"

namespace XMPP {

bool IsVisitChatOfCurrentMeeting(const std::string& roomName) {
    const auto meetingJid = MeetingHooks::Get().meetingJid;
    if (!meetingJid) return false;
    const std::string meeting = MeetingJidFromVisitChatRoomName(roomName);
    return !meeting.empty() && meeting == meetingJid();
}

}  // namespace XMPP
