#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"

#include <mutex>

#include "ApplicationLayer/XMPP/xmppRoomNames.h"

namespace XMPP {

namespace {
std::mutex gMeetingHooksLock;
MeetingHooks gMeetingHooks;
}  // namespace

MeetingHooks MeetingHooks::Get() {
    std::lock_guard<std::mutex> g(gMeetingHooksLock);
    return gMeetingHooks;
}

void MeetingHooks::Set(MeetingHooks hooks) {
    std::lock_guard<std::mutex> g(gMeetingHooksLock);
    gMeetingHooks = std::move(hooks);
}

bool IsVisitChatOfCurrentMeeting(const std::string& roomName) {
    const auto meetingJid = MeetingHooks::Get().meetingJid;
    if (!meetingJid) return false;
    const std::string meeting = MeetingJidFromVisitChatRoomName(roomName);
    return !meeting.empty() && meeting == meetingJid();
}

}  // namespace XMPP
