// The meeting's small shared functions: state, role and affiliation texts, ids, the order of
// meeting ids, the affiliation rule, equipment records and feed labels.
#include <gtest/gtest.h>

#include <json/value.h>

#include <regex>
#include <set>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "support/RestoresXmppDomain.h"

namespace {

// State 4 lies between running and ended yet has no name, so a gap gives the same empty text as a
// number outside the range, such as 7 or -1.
TEST(MeetingTexts, NamesOfStatesRolesAndAffiliations) {
    const std::vector<std::pair<int, std::string>> states = {
        {0, "MEETING_STARTING"}, {1, "MEETING_CONNECTING"}, {2, "MEETING_RINGING"}, {3, "MEETING_RUNNING"},
        {4, ""}, {5, "MEETING_ENDED"}, {6, ""}, {7, ""}, {-1, ""}};
    for (const auto& [value, text] : states) EXPECT_EQ(ZumiMeetingTypes::UserMeetingStateName(value), text) << value;
    // Roles and affiliations differ from states here: a number outside the range gives a text of
    // its own. Role 4 is a listed value named "Invalid", while 5 and -1 give "Invalid Role Value";
    // for affiliations the listed one is 5.
    const std::vector<std::pair<int, std::string>> roles = {
        {0, "None"}, {1, "Visitor"}, {2, "Participant"}, {3, "Moderator"}, {4, "Invalid"},
        {5, "Invalid Role Value"}, {-1, "Invalid Role Value"}};
    for (const auto& [value, text] : roles) EXPECT_EQ(ZumiMeetingRoleName(value), text) << value;
    const std::vector<std::pair<int, std::string>> affiliations = {
        {0, "None"}, {1, "Outcast"}, {2, "Member"}, {3, "Admin"}, {4, "Owner"}, {5, "Invalid"},
        {6, "Invalid Affiliation Value"}, {-1, "Invalid Affiliation Value"}};
    for (const auto& [value, text] : affiliations) EXPECT_EQ(ZumiMeetingAffiliationName(value), text) << value;
}

TEST(MeetingIds, RequestIdsAreRandomVersionFourUuidsAndNicksEightHexDigits) {
    // The fixed 4 opening the third group is the UUID version, and [89ab] opening the fourth is
    // the variant, whose top two bits are 10.
    const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen, nicks;
    for (int i = 0; i < 64; ++i) {
        const std::string id = ZumiMeetingTypes::NewRequestId();
        EXPECT_TRUE(std::regex_match(id, uuid)) << id;
        seen.insert(id);
        const std::string nick = ZumiMeetingTypes::MakeMeetingNick();
        EXPECT_TRUE(std::regex_match(nick, std::regex("^[0-9a-f]{8}$"))) << nick;
        nicks.insert(nick);
    }
    EXPECT_EQ(seen.size(), 64u);
    // Eight hex digits hold only 32 bits, so a repeated nick is possible: at least 61 different
    // ones out of 64 pass, which leaves room for three repeats. The request ids above must all
    // differ.
    EXPECT_GT(nicks.size(), 60u);
    EXPECT_EQ(MeetingIdTimePart(1766185200123ull), "1766185200123");
}

TEST(MeetingIds, ConferenceRoomIgnoresCaseAndOneBridgeSuffix) {
    // The domain is shared by the whole process and ends up in the room address, so the guard
    // stands before the change and puts the domain back when the test ends.
    const zumi_test::RestoresXmppDomain restoresDomain;
    SetCurrentXmppDomain("zumi.example");
    const std::string id = "1766185200123_0f1e2d3c-aaaa-4bbb-8ccc-123456789abc";
    EXPECT_EQ(ConferenceRoomJidForMeeting(id), id + "_jitsi@conference.zumi.example");
    std::string upper = id;
    // The cast matters because toupper is undefined for a negative char other than EOF.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // The left side is in upper case and already carries the suffix, the right side has neither,
    // and both must name one room: the suffix is not added twice.
    EXPECT_EQ(ConferenceRoomJidForMeeting(upper + "_jitsi"), ConferenceRoomJidForMeeting(id));
}

TEST(MeetingIds, OlderMeetingIdTable) {
    struct Case {
        const char* a;
        const char* b;
        bool older;
    };
    // The number in front decides, then the text without case. As texts "10" would sort before
    // "9", but 10 is greater than 9, so that row is false. In the last two rows the byte C3 is 195
    // unsigned and -61 signed; only the unsigned reading puts it after the letter a, which is 97.
    const Case cases[] = {
        {"1766185200122_z", "1766185200123_a", true},  // the time decides first
        {"1766185200123_a", "1766185200122_z", false},
        {"10_x", "9_x", false},                        // numbers, not texts
        {"5_B", "5_c", true},                          // case is ignored
        {"5_c", "5_B", false},
        {"5_b", "5_B", false},                         // equal without case: neither is older
        {"5_ab", "5_abc", true},                       // a prefix is smaller
        {"x", "1_a", true},                            // no digits reads as 0
        // A number past 64 bits reads as the highest: a peer's overlong id never wins as oldest.
        {"99999999999999999999_a", "1766185200123_a", false},
        {"1766185200123_a", "99999999999999999999_a", true},
        {"18446744073709551615_a", "99999999999999999999_a", true},  // the highest itself still reads
        // Bytes above 127 sort after ASCII on every client, whatever the sign of char.
        {"5_A", "5_\xC3\xA9", true},
        {"5_\xC3\xA9", "5_A", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsOlderMeetingId(c.a, c.b), c.older) << c.a << " vs " << c.b;
}

// An admin may lower a member to none or outcast, but may neither appoint another admin nor touch
// an owner. An owner may appoint an owner, yet even an owner is refused a wanted value that is no
// real affiliation, such as 9. A plain member may change nobody.
TEST(MeetingAffiliations, ChangeRuleTable) {
    struct Case {
        int acting, target, wanted;
        bool allowed;
    };
    const Case cases[] = {
        {ZUMI_AFFILIATION_ADMIN, ZUMI_AFFILIATION_MEMBER, ZUMI_AFFILIATION_NONE, true},
        {ZUMI_AFFILIATION_ADMIN, ZUMI_AFFILIATION_MEMBER, ZUMI_AFFILIATION_OUTCAST, true},
        {ZUMI_AFFILIATION_ADMIN, ZUMI_AFFILIATION_MEMBER, ZUMI_AFFILIATION_ADMIN, false},
        {ZUMI_AFFILIATION_ADMIN, ZUMI_AFFILIATION_OWNER, ZUMI_AFFILIATION_NONE, false},
        {ZUMI_AFFILIATION_OWNER, ZUMI_AFFILIATION_ADMIN, ZUMI_AFFILIATION_OWNER, true},
        {ZUMI_AFFILIATION_OWNER, ZUMI_AFFILIATION_MEMBER, ZUMI_AFFILIATION_INVALID, false},
        {ZUMI_AFFILIATION_OWNER, ZUMI_AFFILIATION_MEMBER, 9, false},
        {ZUMI_AFFILIATION_MEMBER, ZUMI_AFFILIATION_NONE, ZUMI_AFFILIATION_MEMBER, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanChangeAffiliation(c.acting, c.target, c.wanted), c.allowed)
            << c.acting << " " << c.target << " " << c.wanted;
}

TEST(MeetingEquipment, LocalRecordAndPeersFromTheirResource) {
    // The masks are compared whole, so a change to a single bit of the local record fails here.
    const ZumiEquipmentRecord local = LocalEquipmentRecord();
    EXPECT_EQ(local.capabilities, 0xE004003Bu);
    EXPECT_EQ(local.capabilities2, 0x00FC001Fu);
    EXPECT_EQ(local.flags, 0x0C00);
    EXPECT_TRUE(local.capabilities & kZumiCapabilityBridge);

    // This environment notes whom it was asked about. Its flags, 0x0800, differ from the local
    // 0x0C00 and from an empty record, so the answer shows where it came from.
    struct Env : ZumiMeetingEnvironment {
        uint64_t SynchronizedTimeMs() override { return 0; }
        ZumiEquipmentRecord PeerEquipment(const UID& peer) override {
            asked.push_back(peer);
            return ZumiEquipmentRecord{1, 2, 3, 4, 0x0800};
        }
        void SendMeetingLeave(const std::string&, const std::string&) override {}
        std::vector<UID> asked;
    };
    // Both share domain and resource and differ in the account alone, so a matching resource is
    // not enough to count as oneself.
    const UID self("alice", "zumi.example", "desk"), peer("bob", "zumi.example", "desk");
    UID::SetMyself(self);
    // This has to run before the environment is set: without one, a peer's record comes back
    // empty.
    EXPECT_EQ(GetEquipmentRecord(peer), ZumiEquipmentRecord{});  // nobody to ask
    auto env = std::make_shared<Env>();
    ZumiMeetingEnvironment::Set(env);
    EXPECT_EQ(GetEquipmentRecord(self), LocalEquipmentRecord());
    EXPECT_EQ(GetEquipmentRecord(peer).flags, 0x0800);
    // Just one question was recorded: the user's own record was answered without asking the
    // environment.
    EXPECT_EQ(env->asked, std::vector<UID>{peer});
    // The environment is shared too; left in place, it would answer the peer lookup that expects
    // nobody to ask if the test ran again.
    ZumiMeetingEnvironment::Set(nullptr);
}

TEST(MeetingTexts, FeedLabelsChannelKindsAndAcceptCommand) {
    EXPECT_EQ(FeedLabel(0, 1), "0_main");
    EXPECT_EQ(FeedLabel(1, 2), "1_aux");
    EXPECT_EQ(FeedLabel(2, 4), "2_appshare");
    // Kind 3 has no name although 4 does, so the label falls back to "unknown" and keeps the index
    // in front.
    EXPECT_EQ(FeedLabel(12, 3), "12_unknown");
    // These names are C strings; EXPECT_STREQ compares their characters, where EXPECT_EQ would
    // compare pointers.
    EXPECT_STREQ(AudioChannelKindName(2), "webrtc");
    EXPECT_STREQ(AudioChannelKindName(3), "jtisi_broadcast");
    EXPECT_STREQ(AudioChannelKindName(0), "unknown");
    EXPECT_TRUE(IsAcceptCommand(Json::Value("accept")));
    EXPECT_FALSE(IsAcceptCommand(Json::Value("Accept")));
    // A JSON value that is not a string, here a number and then null, counts as no accept and
    // raises no error.
    EXPECT_FALSE(IsAcceptCommand(Json::Value(1)));
    EXPECT_FALSE(IsAcceptCommand(Json::Value()));
}

}  // namespace
