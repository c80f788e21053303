#pragma once
// The meeting's states, connection kinds, roles and affiliations, the records its observers
// get, and the small shared functions around them (texts, ids, equipment of participants).
// Everything here is free of state and may be used from any thread.
#include <cstdint>
#include <string>

#include "ApplicationLayer/UID/UID.h"

namespace Json {
class Value;
}

enum ZumiMeetingRole : int32_t {
    ZUMI_ROLE_NONE = 0,
    ZUMI_ROLE_VISITOR = 1,
    ZUMI_ROLE_PARTICIPANT = 2,
    ZUMI_ROLE_MODERATOR = 3,
    ZUMI_ROLE_INVALID = 4,
};

enum ZumiMeetingAffiliation : int32_t {
    ZUMI_AFFILIATION_NONE = 0,
    ZUMI_AFFILIATION_OUTCAST = 1,
    ZUMI_AFFILIATION_MEMBER = 2,
    ZUMI_AFFILIATION_ADMIN = 3,
    ZUMI_AFFILIATION_OWNER = 4,
    ZUMI_AFFILIATION_INVALID = 5,
};

// What affiliation/role observers are told; passed by reference.
struct affiliationRoleChange_t {
    int32_t oldAffiliation = 0;
    int32_t newAffiliation = 0;
    int32_t oldRole = 0;
    int32_t newRole = 0;
    friend bool operator==(const affiliationRoleChange_t&, const affiliationRoleChange_t&) = default;
};

// The meeting service (ZumiMeeting) and its participants take these names as their own.
struct ZumiMeetingTypes {
    enum UserMeetingState : int32_t {
        MEETING_STARTING = 0,
        MEETING_CONNECTING = 1,
        MEETING_RINGING = 2,
        MEETING_RUNNING = 3,
        MEETING_ERROR = 4,
        MEETING_ENDED = 5,
        MEETING_UNKNOWN = 6,
    };

    enum ConnectionType : int32_t {
        CONNECTION_MESH = 0,
        CONNECTION_BRIDGE = 1,
    };

    // The end causes of a one-to-one call (1-9) and one of the bridge's own.
    enum LeftMeetingReason : int32_t {
        LEFT_NONE = 0,
        LEFT_LOCAL_HANGUP = 1,
        LEFT_LOCAL_REJECT = 2,
        LEFT_LOCAL_MISSED = 3,
        LEFT_LOCAL_CANCEL = 4,
        LEFT_REMOTE_HANGUP = 5,
        LEFT_REMOTE_CANCEL = 6,
        LEFT_REMOTE_REJECT = 7,
        LEFT_REMOTE_MISSED = 8,
        LEFT_KICKED = 9,
        LEFT_PHONE_BRIDGE_UNAVAILABLE = 11,
    };

    // One change of a participant's (or an account's) state; passed by value.
    struct meetingStateChange_t {
        int32_t newState = MEETING_UNKNOWN;
        int32_t oldState = MEETING_UNKNOWN;
        int32_t reason = 0;
        int32_t detail = 0;  // the call's error code when newState is MEETING_ERROR
        friend bool operator==(const meetingStateChange_t&, const meetingStateChange_t&) = default;
    };

    struct MeetingUserCounts {
        int running = 0;
        int connecting = 0;
        int calling = 0;
        int ended = 0;
        friend bool operator==(const MeetingUserCounts&, const MeetingUserCounts&) = default;
    };

    // "MEETING_STARTING" … "MEETING_ENDED"; empty for error, unknown and any other value.
    static std::string UserMeetingStateName(int32_t state);
    // A new random UUID (kernel random source), 36 lower-case characters with hyphens.
    static std::string NewRequestId();
    // Eight hexadecimal digits, each from one random value.
    static std::string MakeMeetingNick();
};

std::string ZumiMeetingRoleName(int32_t role);
std::string ZumiMeetingAffiliationName(int32_t affiliation);

// The decimal text of a meeting id's time part.
std::string MeetingIdTimePart(uint64_t ms);
// The bridge room of a meeting: the id without one trailing "_jitsi", lower-cased, then
// "_jitsi@" and the conference host.
std::string ConferenceRoomJidForMeeting(const std::string& meetingId);

// A meeting's address in the one form kept and compared: letters in lower case. The form is
// digits, a lower-case UUID and our own (lower-case) conference host, so a peer writing the
// host or the UUID in capitals names the same meeting, and must not read as another one.
std::string FoldedMeetingJid(const std::string& meetingJid);
// Ids begin with their creation time: the smaller leading number is older; with equal
// numbers the smaller text, compared without regard to ASCII case.
bool IsOlderMeetingId(const std::string& a, const std::string& b);
bool CanChangeAffiliation(int32_t acting, int32_t target, int32_t newAffiliation);

// What a participant's client can do (the description part of its resource).
struct ZumiEquipmentRecord {
    int16_t screenWidth = 0;
    int16_t screenHeight = 0;
    uint32_t capabilities = 0;
    uint32_t capabilities2 = 0;
    uint16_t flags = 0;
    friend bool operator==(const ZumiEquipmentRecord&, const ZumiEquipmentRecord&) = default;
};
constexpr uint32_t kZumiLocalCapabilities = 0xE004003B;
constexpr uint32_t kZumiLocalCapabilities2 = 0x00FC001F;
constexpr uint16_t kZumiLocalEquipmentFlags = 0x0C00;
// Set for a client that can take part in bridge conferences.
constexpr uint32_t kZumiCapabilityBridge = 1u << 30;

ZumiEquipmentRecord LocalEquipmentRecord();
// The local record for the own user, else the one the peer's resource describes (all zero
// when the resource describes nothing).
ZumiEquipmentRecord GetEquipmentRecord(const UID& uid);

// "0_main", "1_aux", "2_appshare", "3_unknown".
std::string FeedLabel(int feedNumber, int feedType);
const char* AudioChannelKindName(int kind);
bool IsAcceptCommand(const Json::Value& value);
