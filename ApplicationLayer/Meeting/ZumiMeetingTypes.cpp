// Texts of the meeting's enumerations, meeting and request ids, and equipment records.
#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"

#include <json/value.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <random>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "MediaService/Audio/zumiAudioService.h"
#include "Platform/Random.h"
#include "Platform/Screen.h"
#include "Tools/Debug/zumiLog.h"

namespace {

uint32_t MeetingRandom32() {
    uint32_t value = 0;
    if (zplat::RandS(value)) return value;
    // The kernel pool refusing is not expected; the ids still must not repeat.
    zumiLog("ZumiMeeting: getrandom failed, using the library's random device", 0);
    return std::random_device()();
}

uint64_t LeadingNumber(const std::string& text) {
    uint64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits past 64 bits read as the highest number, as a stream extraction gives them: a
    // peer's overlong id must not read as 0 and so win every conflict as the oldest meeting.
    if (result.ec == std::errc::result_out_of_range) return UINT64_MAX;
    return result.ec == std::errc() ? value : 0;
}

unsigned char AsciiUpper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

}  // namespace

std::string ZumiMeetingTypes::UserMeetingStateName(int32_t state) {
    switch (state) {
    case MEETING_STARTING: return "MEETING_STARTING";
    case MEETING_CONNECTING: return "MEETING_CONNECTING";
    case MEETING_RINGING: return "MEETING_RINGING";
    case MEETING_RUNNING: return "MEETING_RUNNING";
    case MEETING_ENDED: return "MEETING_ENDED";
    default: return "";
    }
}

std::string ZumiMeetingTypes::NewRequestId() {
    std::array<uint8_t, 16> b{};
    for (size_t i = 0; i < b.size(); i += 4) {
        const uint32_t v = MeetingRandom32();
        for (size_t k = 0; k < 4; ++k) b[i + k] = uint8_t(v >> (8 * k));
    }
    b[6] = uint8_t((b[6] & 0x0F) | 0x40);  // version 4: random
    b[8] = uint8_t((b[8] & 0x3F) | 0x80);  // the standard variant
    std::string out;
    out.reserve(36);
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 0x0F];
    }
    return out;
}

std::string ZumiMeetingTypes::MakeMeetingNick() {
    std::string nick;
    for (int i = 0; i < 8; ++i) {
        char digit[4];
        std::snprintf(digit, sizeof digit, "%x", unsigned(MeetingRandom32() & 0x0F));
        nick += digit;
    }
    return nick;
}

std::string ZumiMeetingRoleName(int32_t role) {
    static const char* const kNames[] = {"None", "Visitor", "Participant", "Moderator", "Invalid"};
    return role >= 0 && role <= 4 ? kNames[role] : "Invalid Role Value";
}

std::string ZumiMeetingAffiliationName(int32_t affiliation) {
    static const char* const kNames[] = {"None", "Outcast", "Member", "Admin", "Owner", "Invalid"};
    return affiliation >= 0 && affiliation <= 5 ? kNames[affiliation] : "Invalid Affiliation Value";
}

std::string MeetingIdTimePart(uint64_t ms) { return std::to_string(ms); }

std::string FoldedMeetingJid(const std::string& meetingJid) {
    std::string folded = meetingJid;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return folded;
}

std::string ConferenceRoomJidForMeeting(const std::string& meetingId) {
    static const std::string kSuffix = "_jitsi";
    std::string id = meetingId;
    if (id.size() >= kSuffix.size() && id.compare(id.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
        id.resize(id.size() - kSuffix.size());
    for (char& c : id)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return id + "_jitsi@" + ConferenceHostName();
}

bool IsOlderMeetingId(const std::string& a, const std::string& b) {
    const uint64_t na = LeadingNumber(a), nb = LeadingNumber(b);
    if (na != nb) return na < nb;
    // An ASCII fold over unsigned bytes: the program's locale and the sign of char must not
    // decide which of two clients' meetings wins.
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ca = AsciiUpper(static_cast<unsigned char>(a[i]));
        const unsigned char cb = AsciiUpper(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

bool CanChangeAffiliation(int32_t acting, int32_t target, int32_t newAffiliation) {
    if (target > acting) return false;
    switch (newAffiliation) {
    case ZUMI_AFFILIATION_NONE:
    case ZUMI_AFFILIATION_OUTCAST:
    case ZUMI_AFFILIATION_MEMBER:
        return acting == ZUMI_AFFILIATION_ADMIN || acting == ZUMI_AFFILIATION_OWNER;
    case ZUMI_AFFILIATION_ADMIN:
    case ZUMI_AFFILIATION_OWNER:
        return acting == ZUMI_AFFILIATION_OWNER;
    default:
        return false;
    }
}

ZumiEquipmentRecord LocalEquipmentRecord() {
    ZumiEquipmentRecord r;
    uint16_t w = 0, h = 0;
    if (zplat::VirtualScreenSize(w, h)) {
        r.screenWidth = int16_t(w);
        r.screenHeight = int16_t(h);
    }
    r.capabilities = kZumiLocalCapabilities;
    r.capabilities2 = kZumiLocalCapabilities2;
    r.flags = kZumiLocalEquipmentFlags;
    return r;
}

ZumiEquipmentRecord GetEquipmentRecord(const UID& uid) {
    if (!uid.IsNull() && uid == UID::myself()) return LocalEquipmentRecord();
    auto env = ZumiMeetingEnvironment::Get();
    return env ? env->PeerEquipment(uid) : ZumiEquipmentRecord{};
}

std::string FeedLabel(int feedNumber, int feedType) {
    const char* word = feedType == 1 ? "main" : feedType == 2 ? "aux" : feedType == 4 ? "appshare" : "unknown";
    return std::to_string(feedNumber) + "_" + word;
}

// The audio service owns the kinds of its channels and their names.
const char* AudioChannelKindName(int kind) { return AudioSendMethodText(kind); }

bool IsAcceptCommand(const Json::Value& value) { return value.isString() && value.asString() == "accept"; }
