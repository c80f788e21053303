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
    {"ConferenceMenuHooks.fillConferenceState", "nobody yet: the conference's part of the meeting menus' state"},
    {"MainWindowCollaborators.accountPageUrl", "nobody yet: the signed address of the account's web pages"},
    {"MeetingHooks.carryRoomInfo", "nobody yet: a meeting room's information carried into the meeting"},
    {"MeetingHooks.failMoveRequest", "nobody yet: a refused breakout-room move"},
    {"MeetingHooks.hasMoveRequest", "nobody yet: a pending breakout-room move"},
    {"MeetingHooks.keepsTranscript", "nobody yet: the transcript kept in the meeting history"},
    {"MeetingHooks.showBreakoutRoomsNotification", "nobody yet: the breakout rooms' notification"},
    {"MeetingHooks.showCallFailedBox", "nobody yet: the box of a failed meeting call"},
    {"MeetingHooks.trackedUserName", "nobody yet: the tracked participant's name"},
    {"MeetingHooks.userInCall", "nobody yet: whether the own status is in a call"},
    {"MeetingMenuServices.populateLocalVideoSettings", "nobody yet: the meeting menu's own-video settings"},
    {"MeetingMenuServices.screenShareBandwidthScale", "nobody yet: the screen share's bandwidth setting"},
    {"MeetingMenuServices.screenShareFrameRate", "nobody yet: the screen share's frame-rate setting"},
    {"MeetingMenuServices.screenShareSettingsEnabled", "nobody yet: whether the screen share's settings show"},
    {"MeetingMenuServices.selfViewHideable", "nobody yet: whether the self view may be hidden"},
    {"MeetingMenuServices.selfViewVisible", "nobody yet: whether the self view shows"},
    {"MeetingMenuServices.setHideSelfView", "nobody yet: hiding the self view"},
    {"MeetingMenuServices.setScreenShareBandwidthScale", "nobody yet: the screen share's bandwidth setting"},
    {"MeetingMenuServices.setScreenShareFrameRate", "nobody yet: the screen share's frame-rate setting"},
    {"SessionHooks.isCurrentCallPeer", "nobody yet: the peer of the current one-to-one call"},
    {"VideoWindowBaseHooks.installSharedActions", "nobody yet: the shell's shortcuts on each video window"},
    {"VideoWindowBaseHooks.openCameraSettings", "nobody yet: the main camera's settings page from a video window"},
    {"VideoWindowBaseHooks.windowDestroyed", "nobody yet: a video window's end told to the window service"},
    {"VideoWindowBaseHooks.windowStateSnapshot", "nobody yet: a video window's state for the layout"},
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
