#pragma once
// What the statistics window's Network page says of the conference and of the meeting, read
// from their services at each refresh. Composing the texts is kept apart from reading the
// services, so that the texts can be checked without a conference.
#include <cstdint>
#include <string>
#include <vector>

// A participant line: the name shown and the role and affiliation numbers of the room.
struct StatisticsParticipant {
    std::string name;
    int32_t role = 0;
    int32_t affiliation = 0;
};

// The conference service's facts as they are read.
struct StatisticsConferenceInput {
    std::string roomJid;  // empty: in no conference
    std::string focusResource;
    bool octo = false;
    int bridgeCount = 0;
    std::string bridgeRegion;
    std::string connection;
    std::string peerConnection;
    std::string bridgeChannel;
    std::vector<StatisticsParticipant> participants;
};

struct StatisticsConferenceFacts {
    std::string identification;  // "Id (<focus resource>):<room>[ Server(s): n]", or "Id: "
    std::string bridgeRegion;
    std::string connection;
    std::string peerConnection;
    std::string bridgeChannel;
    std::string participants;  // "1. name (role: …, affiliation: …)\n", entries an empty line apart

    static StatisticsConferenceFacts Compose(const StatisticsConferenceInput& input);
    // From the running conference service; the texts of no conference without it.
    static StatisticsConferenceFacts Read();
};

// The meeting chat service's facts as they are read.
struct StatisticsMeetingInput {
    bool inRoom = false;
    bool roomKnown = true;  // false: the service went away before its room was read
    std::string roomJid;
    std::vector<StatisticsParticipant> participants;  // the meeting's users, in order
};

struct StatisticsMeetingFacts {
    bool inRoom = false;
    std::string status;        // "Room: <jid>", or "Room: XmppMeeting NULL"
    std::string participants;  // one rich-text table a user

    // rightToLeft: the cells align right. Names are escaped: they are the participants' own
    // words, and the table is rich text.
    static StatisticsMeetingFacts Compose(const StatisticsMeetingInput& input, bool rightToLeft);
    // unnamed: the name of a user without a contact name.
    static StatisticsMeetingFacts Read(bool rightToLeft, const std::string& unnamed);
};
