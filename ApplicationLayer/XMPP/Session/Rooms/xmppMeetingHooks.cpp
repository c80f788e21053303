#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "Tools/Debug/zumiLog.h"

namespace XMPP {

bool IsVisitChatOfCurrentMeeting(const std::string& roomName) {
    const auto meetingJid = MeetingHooks::Get().meetingJid;
    if (!meetingJid) return false;
    const std::string meeting = MeetingJidFromVisitChatRoomName(roomName);
    if (meeting.empty()) return false;
    // A room's address is compared without regard to case, as the server does: a name written
    // with capitals (a local program's, a platform's) names the same room, and would otherwise
    // let the user out of the chat of the meeting they are in.
    const std::string current = meetingJid();
    return meeting.size() == current.size() &&
           std::equal(meeting.begin(), meeting.end(), current.begin(), [](unsigned char a, unsigned char b) {
               return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (b >= 'A' && b <= 'Z' ? b + 32 : b);
           });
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
