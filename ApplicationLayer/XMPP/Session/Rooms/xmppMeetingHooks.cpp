#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"

#include <mutex>
#include <set>

#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "Tools/Debug/zumiLog.h"

namespace XMPP {

bool IsVisitChatOfCurrentMeeting(const std::string& roomName) {
    const auto meetingJid = MeetingHooks::Get().meetingJid;
    if (!meetingJid) return false;
    const std::string meeting = MeetingJidFromVisitChatRoomName(roomName);
    return !meeting.empty() && meeting == meetingJid();
}

void LogMeetingHookMissingOnce(const char* step) {
    static std::mutex lock;
    static std::set<std::string> logged;
    {
        std::lock_guard<std::mutex> g(lock);
        if (!logged.insert(step).second) return;
    }
    zumiLog(std::string("XMPP: ") + step + ": no service registered, dropped", 1);
}

}  // namespace XMPP
