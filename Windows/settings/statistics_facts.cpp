/*
 * Turns the state of the running conference and of the meeting room into text for display. Both
 * halves work alike: Read gathers values from the services into a plain input structure, and
 * Compose formats that structure without asking the services. When a service is absent or there is
 * no room, Read still goes through Compose, so the result has the same form. Conference
 * participants come out as plain text lines, meeting participants as HTML tables.
 */
#include "Windows/settings/statistics_facts.h"

#include <QString>

#include <algorithm>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingChat.h"
#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

// Makes a name fit for HTML: "<b>" becomes "&lt;b&gt;" and is shown as typed, not taken for a tag.
std::string FactEscaped(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped().toStdString();
}

}  // namespace

// With focus "F" and room "R" the identification reads "Id (F):R", and with two bridges and octo
// on, "Id (F):R Server(s): 2". Without a room, the focus is left out too.
StatisticsConferenceFacts StatisticsConferenceFacts::Compose(const StatisticsConferenceInput& input) {
    StatisticsConferenceFacts out;
    out.identification = input.roomJid.empty() ? std::string("Id: ")
                                               : "Id (" + input.focusResource + "):" + input.roomJid;
    if (input.octo) out.identification += " Server(s): " + std::to_string(input.bridgeCount);
    out.bridgeRegion = input.bridgeRegion;
    out.connection = input.connection;
    out.peerConnection = input.peerConnection;
    out.bridgeChannel = input.bridgeChannel;
    int number = 0;
    for (const StatisticsParticipant& p : input.participants) {
        // Each entry already ends in a line break, so this one leaves an empty line between two
        // people. Numbers start at 1, since the counter is raised before it is printed.
        if (number > 0) out.participants += "\n";
        out.participants += (ZumiFormat("%1%. %2% (role: %3%, affiliation: %4%)\n") % ++number % p.name %
                             ZumiMeetingRoleName(p.role) % ZumiMeetingAffiliationName(p.affiliation))
                                .str();
    }
    return out;
}

StatisticsConferenceFacts StatisticsConferenceFacts::Read() {
    StatisticsConferenceInput input;
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    if (!conference) return Compose(input);
    input.connection = conference->GetConnectionText();
    input.peerConnection = conference->GetPeerConnectionText();
    input.bridgeRegion = conference->GetBridgeRegion();
    input.roomJid = conference->GetMeetingJid();
    input.focusResource = conference->GetFocusResource();
    input.bridgeChannel = conference->GetBridgeChannelType();
    input.octo = conference->IsOctoEnabled();
    input.bridgeCount = conference->GetBridgeCount();
    // A session a web page started shows people by their names: the account names behind
    // them are the service's, not the user's.
    const bool byName = ZumiRuntimeSettings::Instance().linkSession;
    const UID own = UID::myself();
    for (const UID& uid : conference->GetParticipants()) {
        if (!uid.jid()) continue;  // no address to name it by
        // With names wanted, the second argument tells whether this participant is the user; a
        // null own UID matches nobody. Otherwise the participant is listed by the UID's user and
        // resource.
        const std::string name =
            byName ? GetUserDisplayName(uid, !own.IsNull() && own.IsSameUser(uid), "") : uid.user_with_resource();
        input.participants.push_back({name, conference->GetUserRole(uid), conference->GetUserAffiliation(uid)});
    }
    return Compose(input);
}

// Outside a room nothing but inRoom is set. The text direction decides the alignment of both the
// tables and their cells.
StatisticsMeetingFacts StatisticsMeetingFacts::Compose(const StatisticsMeetingInput& input, bool rightToLeft) {
    StatisticsMeetingFacts out;
    out.inRoom = input.inRoom;
    if (!input.inRoom) return out;
    out.status = input.roomKnown ? "Room: " + input.roomJid : std::string("Room: XmppMeeting NULL");
    const std::string align = rightToLeft ? "right" : "left";
    const std::string cell = "<td align=\"" + align + "\">";
    int number = 0;
    for (const StatisticsParticipant& p : input.participants) {
        out.participants += "<table align =\"" + align + "\"><tr>";
        // Numbering starts at [0] here, unlike the conference list, because the counter is raised
        // after it is printed.
        out.participants += cell + (ZumiFormat("[%1%]") % number++).str() + "</td>";
        out.participants += cell + (ZumiFormat(" %1%") % FactEscaped(p.name)).str() + "</td>";
        out.participants += cell +
                            (ZumiFormat(" (role: %1%, affiliation: %2%)") % ZumiMeetingRoleName(p.role) %
                             ZumiMeetingAffiliationName(p.affiliation))
                                .str() +
                            "</td>";
        out.participants += "</tr></table>";
    }
    return out;
}

StatisticsMeetingFacts StatisticsMeetingFacts::Read(bool rightToLeft, const std::string& unnamed) {
    StatisticsMeetingInput input;
    auto chat = ZumiService<ZumiMeetingChat>::Instance();
    input.inRoom = chat && chat->IsInRoom();
    if (!input.inRoom) return Compose(input, rightToLeft);
    // Gives up this reference first, so that the lookup below reflects whether the service still
    // exists.
    chat.reset();
    // The room is read again: the chat service may have gone away meanwhile.
    if (auto again = ZumiService<ZumiMeetingChat>::Instance())
        input.roomJid = again->GetRoomJid();
    else
        input.roomKnown = false;
    std::vector<UID> users;
    if (auto meeting = ZumiService<ZumiMeeting>::Instance())
        for (const auto& user : meeting->GetMeetingUsers())
            if (user) users.push_back(user->GetUid());
    // Sorting by UID makes the numbering independent of the order in which the meeting returns its
    // users.
    std::sort(users.begin(), users.end());
    // May be null even though the room was found before; each person is then listed with role 0
    // and affiliation 0.
    auto roles = ZumiService<ZumiMeetingChat>::Instance();
    for (const UID& uid : users) {
        std::string name = GetContactName(uid.account_name());
        // A person without a contact name gets the caller's replacement text, so the row isn't
        // left blank.
        if (name.empty()) name = unnamed;
        input.participants.push_back(
            {name, roles ? roles->GetUserRole(uid) : 0, roles ? roles->GetUserAffiliation(uid) : 0});
    }
    return Compose(input, rightToLeft);
}
