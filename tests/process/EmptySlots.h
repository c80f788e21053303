#pragma once
// What the program a user builds leaves empty, as its own log says: the "<name>: not in this
// build" lines and the names on the start-up self-check's "empty slots" line. Shared by the
// signed-in walk (tests/process) and the meeting walk (tests/ConferenceRig).
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace zumi_slots_test {

// The slots whose filling is still under way, each with who fills it and what it is for. Each
// entry leaves this list as its filling lands; a new name fails both walks.
inline const std::map<std::string, std::string> kStillOpen = {
    {"ClinicCollaborators.accountName", "nobody yet: the clinic API's signed-in account, token and serial"},
    {"ClinicCollaborators.dashboardDidLogin", "nobody yet: the clinic dashboard told of each sign-in"},
    {"ClinicCollaborators.internetConnected", "nobody yet: the clinic API's no-internet check"},
    {"ClinicCollaborators.sendEvent", "nobody yet: the clinic steps' analytics events"},
    {"ClinicCollaborators.setMeetingOrigin", "nobody yet: a clinic meeting's origin for the call statistics"},
    {"ClinicCollaborators.xmppTokenPair", "nobody yet: the clinic API's XMPP token pair"},
    {"GroupChatHooks.historiesSynced", "nobody yet: every room's history synchronised with the server"},
    {"InCallChatServices.meetingChatJid", "nobody yet: the meeting room's own chat, which the in-call chat defers to"},
    {"LoginCollaborators.resetSessionState", "nobody yet: the session reset after a failed link sign-in"},
    {"MainWindowCollaborators.accountPageUrl", "nobody yet: the signed address of the account's web pages"},
    {"SessionHooks.callTestUser", "nobody yet: the echo-demo call to the test user"},
    {"SessionHooks.checkOwnAccount", "nobody yet: the check of the own account at connect"},
    {"SessionHooks.isRoomJoinedOrSubscribed", "nobody yet: the rooms joined or subscribed, for the contact filters"},
    {"SessionHooks.onEvent", "nobody yet: every session event to the XMPP operations"},
    {"SessionHooks.refreshRoomItems", "nobody yet: the rooms' items asked again when the client is active again"},
    {"SettingsCalls.startMeasureTcpBandwidth", "nobody yet: the statistics window's TCP bandwidth measurement"},
    {"TrayCollaborators.revealRequiredUpdate", "nobody yet: the required-update dialog shown from the tray"},
    {"TrayCollaborators.runRequiredUpdateBeforeExit", "nobody yet: the required update run before an exit"},
    {"VisitorServices.roomAffiliations", "nobody yet: group chat rooms' affiliation lists"},
    {"VisitorServices.roomPinPublished", "nobody yet: a group chat room's pinned message published"},
    {"VisitorServices.roomPinRetracted", "nobody yet: a group chat room's pinned message retracted"},
    {"VisitorServices.roomPins", "nobody yet: a group chat room's pinned messages"},
    {"VisitorServices.waitingRoomTag", "nobody yet: the waiting room's call identifier for the call statistics"},
    {"WelcomeCollaborators.callTesterWelcomeFinished", "nobody yet: the call tester's end of its welcome phase"},
    {"WelcomeCollaborators.lostNetworkAccess", "nobody yet: the welcome window told the network is gone"},
    {"ZumiApiServices.isGroupChatInRecentChats", "nobody yet: the local API's look at the recent chats"},
    {"ZumiApiServices.removeRecentChat", "nobody yet: the local API's removal of a recent chat"},
};

// The names of the log's "<name>: not in this build" lines and of its self-check's empty slots.
inline std::set<std::string> EmptyNames(const std::string& log) {
    std::set<std::string> names;
    static const std::regex missing(R"(\} (.+): not in this build$)");
    static const std::regex selfCheck(R"(ZumiStartup: self-check: empty slots: (.+)$)");
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // the log ends its lines with CR LF
        std::smatch m;
        if (std::regex_search(line, m, missing)) {
            names.insert(m[1].str());
        } else if (std::regex_search(line, m, selfCheck)) {
            std::istringstream list(m[1].str());
            for (std::string name; std::getline(list, name, ',');) names.insert(name.substr(name.find_first_not_of(' ')));
        }
    }
    return names;
}

}  // namespace zumi_slots_test
