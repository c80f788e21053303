#include "ApplicationLayer/XMPP/xmppRoomNames.h"

#include "ApplicationLayer/Config/zumiXmppDomain.h"

namespace {

const std::string kChat = "_chat";
const std::string kVisit = "_visit";
const std::string kJitsi = "__jitsi";

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Splits "<a><separator><b><tail>" with a and b not empty (the first separator counts).
bool SplitAround(const std::string& text, char separator, const std::string& tail, std::string& a, std::string& b) {
    if (!EndsWith(text, tail)) return false;
    const size_t at = text.find(separator);
    const size_t end = text.size() - tail.size();
    if (at == std::string::npos || at == 0 || at + 1 >= end) return false;
    a = text.substr(0, at);
    b = text.substr(at + 1, end - at - 1);
    return true;
}

}  // namespace

std::string GroupChatRoomJid(const std::string& roomName) { return roomName + kChat + "@" + ConferenceHostName(); }

std::string GroupChatRoomName(const std::string& text) {
    const size_t at = text.rfind(kChat);
    return at == std::string::npos ? text : text.substr(0, at);
}

bool IsVisitChatRoom(const std::string& roomName) { return EndsWith(roomName, kVisit); }

std::string VisitChatRoomNameFromMeetingJid(const std::string& meetingJid) {
    // The node as written: the library's parser would fold its case.
    const size_t at = meetingJid.find('@');
    const std::string node = at == std::string::npos ? std::string() : meetingJid.substr(0, at);
    std::string a, b;
    if (!SplitAround(node, '_', kJitsi, a, b)) return std::string();
    return a + "+" + b + kVisit;
}

std::string MeetingJidFromVisitChatRoomName(const std::string& roomName) {
    std::string a, b;
    if (!SplitAround(roomName, '+', kVisit, a, b)) return std::string();
    return a + "_" + b + kJitsi + "@" + ConferenceHostName();
}
