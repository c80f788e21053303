#pragma once
// What the meeting service needs of the XMPP side: the synchronised clock that meeting ids
// are made from, the equipment that a peer's resource describes, the meeting notices and
// chat notes to a participant.
// The XMPP operations register the program's implementation; the tests give their own.
#include <cstdint>
#include <string>

#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/Network/ZumiHookSlot.h"
#include "ApplicationLayer/UID/UID.h"

class ZumiMeetingEnvironment : public ZumiHookSlot<ZumiMeetingEnvironment> {
public:
    virtual ~ZumiMeetingEnvironment() = default;
    // Milliseconds since 1970 as the server counts them.
    virtual uint64_t SynchronizedTimeMs() = 0;
    // The record the peer's resource carries; all zero when it carries none.
    virtual ZumiEquipmentRecord PeerEquipment(const UID& peer) = 0;
    // Tells the meeting's other clients that this session has left it.
    virtual void SendMeetingLeave(const std::string& meetingJid, const std::string& sessionId) = 0;
    // An invitation into (or, with change, a move to) a meeting, to another client's full
    // address, and the answer to one received.
    virtual void SendMeetingRequest(const UID& /*to*/, const std::string& /*meetingJid*/,
                                    const std::string& /*sessionId*/, const std::string& /*requestId*/,
                                    bool /*change*/, bool /*useMediaRelay*/) {}
    virtual void SendMeetingResponse(const UID& /*to*/, const std::string& /*meetingJid*/,
                                     const std::string& /*requesterSessionId*/, const std::string& /*requestId*/,
                                     const std::string& /*responderMeetingJid*/,
                                     const std::string& /*responderSessionId*/, bool /*accepted*/,
                                     bool /*useMediaRelay*/) {}
    // Byte 20 of the record the peer's resource carries (the client's kind); 255 when it
    // carries none.
    virtual uint8_t PeerEquipmentKind(const UID& /*peer*/) { return 255; }
    // A one-to-one chat message of this kind (its subject) to the peer's account.
    virtual void SendChatMessage(const UID& /*to*/, const std::string& /*subject*/, const std::string& /*body*/) {}
};
