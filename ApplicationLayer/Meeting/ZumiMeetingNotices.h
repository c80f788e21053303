#pragma once
// Meeting invitations and their answers as the XMPP handlers hand them on: the meeting
// service registers itself in the slot while it runs; with nothing registered the handlers
// drop what arrives.
#include <string>

#include "ApplicationLayer/Network/ZumiHookSlot.h"
#include "ApplicationLayer/UID/UID.h"

// An invitation into the sender's meeting (or, with change, to move there).
struct ZumiMeetingRequestRecord {
    UID sender;
    std::string meetingJid;
    std::string sessionId;
    std::string requestId;
    bool change = false;
    bool useMediaRelay = true;
};

// The answer to one of our invitations.
struct ZumiMeetingResponseRecord {
    UID sender;
    std::string meetingJid;
    std::string requesterSessionId;
    std::string requestId;
    bool accepted = false;
    std::string responderMeetingJid;
    std::string responderSessionId;
    bool useMediaRelay = true;
};

class ZumiMeetingNotices : public ZumiHookSlot<ZumiMeetingNotices> {
public:
    virtual ~ZumiMeetingNotices() = default;
    // Both run on the XMPP thread and return at once.
    virtual void OnMeetingRequest(const ZumiMeetingRequestRecord& request) = 0;
    virtual void OnMeetingResponse(const ZumiMeetingResponseRecord& response) = 0;
};
