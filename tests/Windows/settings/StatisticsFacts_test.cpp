// What the statistics window's Network page says of a conference and of a meeting: the room
// with the focus and the bridges, one numbered line a participant, and the meeting's users as
// rich-text tables whose names (the participants' own words) cannot add markup.
#include <gtest/gtest.h>

#include <string>

#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "Windows/settings/statistics_facts.h"

namespace {

TEST(StatisticsFacts, TheConferenceLinesNameTheRoomTheFocusTheBridgesAndEachParticipant) {
    struct Case {
        const char* what;
        StatisticsConferenceInput input;
        std::string identification, participants;
    };
    const Case cases[] = {
        {"no conference", {}, "Id: ", ""},
        {"a room with its focus",
         {.roomJid = "r1@conference.example", .focusResource = "focus7"},
         "Id (focus7):r1@conference.example",
         ""},
        {"cascaded bridges",
         {.roomJid = "r1@conference.example", .focusResource = "focus7", .octo = true, .bridgeCount = 3},
         "Id (focus7):r1@conference.example Server(s): 3",
         ""},
        {"four participants, an empty line apart",
         {.roomJid = "r1@conference.example",
          .focusResource = "f",
          .participants = {{"alice@example/a1", 3, 4}, {"bob@example/b1", 2, 0}, {"carol@example/c", 2, 2},
                           {"dave@example/d", 1, 0}}},
         "Id (f):r1@conference.example",
         "1. alice@example/a1 (role: Moderator, affiliation: Owner)\n\n"
         "2. bob@example/b1 (role: Participant, affiliation: None)\n\n"
         "3. carol@example/c (role: Participant, affiliation: Member)\n\n"
         "4. dave@example/d (role: Visitor, affiliation: None)\n"},
        {"numbers out of range are named so",
         {.roomJid = "r", .participants = {{"x", 9, -1}}},
         "Id ():r",
         "1. x (role: Invalid Role Value, affiliation: Invalid Affiliation Value)\n"},
    };
    for (const Case& c : cases) {
        const StatisticsConferenceFacts facts = StatisticsConferenceFacts::Compose(c.input);
        EXPECT_EQ(facts.identification, c.identification) << c.what;
        EXPECT_EQ(facts.participants, c.participants) << c.what;
    }
    StatisticsConferenceInput connected;
    connected.connection = "Connected 10.0.0.2:5000 udp host";
    connected.peerConnection = "10.0.0.9:10000 udp host";
    connected.bridgeChannel = "Bridge channel: open";
    connected.bridgeRegion = "eu";
    const StatisticsConferenceFacts facts = StatisticsConferenceFacts::Compose(connected);
    EXPECT_EQ(facts.connection, connected.connection);
    EXPECT_EQ(facts.peerConnection, connected.peerConnection);
    EXPECT_EQ(facts.bridgeChannel, connected.bridgeChannel);
    EXPECT_EQ(facts.bridgeRegion, "eu");
}

TEST(StatisticsFacts, TheMeetingTablesNumberTheUsersFromZeroAndEscapeTheirNames) {
    StatisticsMeetingInput input;
    EXPECT_FALSE(StatisticsMeetingFacts::Compose(input, false).inRoom);
    EXPECT_EQ(StatisticsMeetingFacts::Compose(input, false).participants, "");

    input.inRoom = true;
    input.roomJid = "m1@conference.example";
    input.participants = {{"Alice", 3, 4}, {"<b>Bob</b> & co", 2, 2}};
    const StatisticsMeetingFacts left = StatisticsMeetingFacts::Compose(input, false);
    EXPECT_TRUE(left.inRoom);
    EXPECT_EQ(left.status, "Room: m1@conference.example");
    EXPECT_EQ(left.participants,
              "<table align =\"left\"><tr><td align=\"left\">[0]</td><td align=\"left\"> Alice</td>"
              "<td align=\"left\"> (role: Moderator, affiliation: Owner)</td></tr></table>"
              "<table align =\"left\"><tr><td align=\"left\">[1]</td><td align=\"left\"> &lt;b&gt;Bob&lt;/b&gt; &amp; co</td>"
              "<td align=\"left\"> (role: Participant, affiliation: Member)</td></tr></table>");
    const StatisticsMeetingFacts right = StatisticsMeetingFacts::Compose(input, true);
    EXPECT_EQ(right.participants.find("left"), std::string::npos) << right.participants;
    EXPECT_NE(right.participants.find("<table align =\"right\"><tr><td align=\"right\">[0]</td>"), std::string::npos);

    // The chat service went away between the two readings.
    input.roomKnown = false;
    EXPECT_EQ(StatisticsMeetingFacts::Compose(input, false).status, "Room: XmppMeeting NULL");
}

}  // namespace

// What carries the bridge channel, as the window names it: nothing while the endpoint itself is
// not connected (whatever the WebSocket does), then the transport and the WebSocket's host.
TEST(StatisticsFacts, TheBridgeChannelIsNamedByItsTransportOnceTheEndpointIsConnected) {
    struct Case {
        const char* what;
        bool endpointConnected;
        bool channelConnected;
        const char* webSocketUrl;
        const char* text;
    };
    const Case cases[] = {
        {"endpoint not connected, WebSocket open", false, true, "wss://jvb1.example:443/colibri-ws/a", ""},
        {"channel closed", true, false, "wss://jvb1.example:443/colibri-ws/a", "Disconnected"},
        {"data channel", true, true, "", "Data Channel"},
        {"WebSocket", true, true, "wss://jvb1.example:443/colibri-ws/a/b", "WSS:jvb1.example"},
        {"WebSocket URL without a port", true, true, "wss://jvb1.example/colibri-ws/a", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZumiJitsiMeetService::BridgeChannelTypeText(c.endpointConnected, c.channelConnected, c.webSocketUrl),
                  c.text)
            << c.what;
}
