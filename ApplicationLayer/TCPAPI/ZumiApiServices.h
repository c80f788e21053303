#pragma once
// What the local API's commands drive: the welcome machine, the UI, the calls and the
// meeting, chats, the address book, the directory and the web API. Each entry is filled by
// the subsystem that provides it when the program starts; a command whose entry is empty
// answers that it is not available and changes nothing. The command processor reaches the
// rest of the program only through this table, so it can be driven over stand-ins.
#include <json/value.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Tools/DesignPatterns/RegisteredHooks.h"

struct ZumiApiServices : RegisteredHooks<ZumiApiServices> {
    // ---- The performance sampler's figures; each false while it has no sample ----
    // The "network status" notification's members, the "statistics" text, the "get stats" JSON.
    std::function<bool(Json::Value& members)> networkStatus;
    std::function<bool(std::string& text)> statisticsText;
    std::function<bool(Json::Value& stats)> statsJson;
    // ---- Sign-in and the program (welcome machine, UI) ----
    // The welcome machine exists, and whether it has reached its login prompt.
    std::function<bool()> welcomeRunning;
    std::function<bool()> readyForLogin;
    // Hands the credentials to the welcome machine as its login panel would.
    std::function<void(const std::string& user, const std::string& password, bool staySignedIn)> startLogin;
    // Shows the welcome window or brings it to the front.
    std::function<void()> restoreWelcome;
    std::function<void()> logout;
    std::function<void()> exitApplication;
    // Signed in: shows the address book (or the reduced mode without one).
    std::function<void(bool noAddressBook)> showMainWindow;

    // ---- Calls and the meeting ----
    std::function<void(const std::string& account)> callUser;
    // Every "&"-separated entry of the text is called ("tel:" entries dialled out).
    std::function<void(const std::string& targets)> callTargets;
    // Dials one phone number out of the current conference, the text whole.
    std::function<void(const std::string& number)> dialOut;
    std::function<void(const std::string& account)> hangUpUser;
    std::function<bool()> isInMeeting;
    std::function<int()> countActiveUsers;
    // Brings the local user's video windows to the front (a call runs).
    std::function<void()> restoreLocalVideoWindow;
    // The account names of the meeting's users (one per resource), the local user included.
    std::function<std::vector<std::string>()> meetingAccounts;
    std::function<void()> leaveMeeting;
    // False when the local user may not remove others.
    std::function<bool(const std::string& account)> removeMeetingUser;

    // ---- Chats ----
    std::function<void(const std::string& account, const std::string& text)> sendChat;
    std::function<void(const std::string& account)> openChat;
    // A system message of the waiting room to an account: its text, priority with its alert
    // interval (seconds) and expiry.
    std::function<void(const std::string& account, const std::string& text, bool priority, int32_t alertInterval,
                       uint64_t expiry)>
        sendSystemMessage;
    // Group chat rooms: the new room's address (empty when none could be made).
    std::function<std::string(const std::string& name)> createPersistentRoom;
    std::function<void(const std::string& room, const std::string& account)> inviteToRoom;
    std::function<void(const std::string& room)> quitRoom;
    // Whether the recent chats hold the group chat (no answer while the message archive service
    // does not run); its removal from them.
    std::function<std::optional<bool>(const std::string& room)> isGroupChatInRecentChats;
    std::function<void(const std::string& room)> removeRecentChat;

    // ---- Address book and presence ----
    std::function<void(int code)> setStatus;
    std::function<void(const std::string& account, const std::string& group)> addContact;
    std::function<void(const std::string& account)> removeContact;
    std::function<bool(const std::string& account)> hasContact;
    std::function<void(const std::string& group)> addGroup;
    std::function<void(const std::string& group)> removeGroup;
    std::function<bool(const std::string& group)> hasGroup;
    // The directory's answers for the user-status lookup, on the XMPP side's thread: whether
    // a vCard exists (and the user type it names), then the presence code of the user.
    using VCardAnswer = std::function<void(bool exists, const std::string& user, const std::string& userType)>;
    using PresenceAnswer = std::function<void(const std::string& user, int code)>;
    std::function<bool(const std::string& user, VCardAnswer answer)> getVCard;
    std::function<bool(const std::string& user, PresenceAnswer answer)> presenceQuery;

    // ---- Devices ----
    std::function<void(bool mute)> muteMicrophone;
    std::function<void(bool mute)> muteVideo;
    std::function<std::vector<std::string>()> cameras;
    // The main camera's frame rate (1 to 29) and resolution quality (0 low to 4 full HD),
    // kept in the feed's settings and applied to its device when it has one.
    std::function<void(int fps)> setCameraFps;
    std::function<void(int quality)> setCameraResolution;
    // The audio and video set-up wizard and the audio and video settings window, each opened
    // or brought to the front; the main camera's own settings page (nothing when it has none).
    std::function<void()> openAvSetup;
    std::function<void()> openAvSettings;
    std::function<void()> openCameraSettings;
    // True while the sign-in itself shows the set-up wizard (the first sign-in's camera
    // selection): a web page's request for the set-up is refused then.
    std::function<bool()> signInShowsAvSetup;
    // Blocks until the set-up wizard or settings window just asked for has closed; false when
    // the wait was given up (the client quits, or no such window ever opened).
    std::function<bool(bool wizard)> waitAvSetupClosed;

    // ---- Video windows ----
    // Where the video windows of an account go; -1 leaves that property as it is. For the
    // signed-in account its own video window is made first. False when it has no window.
    struct WindowPlacement {
        int show = -1, x = -1, y = -1, width = -1, height = -1, topmost = -1;
    };
    std::function<bool(const std::string& account, const WindowPlacement& placement)> placeVideoWindows;
    // The layout manager retiles the video windows (0 along the top, 1 along the left); it takes
    // the web API's window records of the runtime settings as its window rules.
    std::function<void(int mode)> retileWindows;
    std::function<void()> applyWindowRules;

    // ---- Sharing the whole desktop ----
    std::function<bool()> desktopShared;
    // Starts it (a policy against sharing shows its own message); stops it.
    // Empty when the share starts, else why it cannot (the user has been told).
    std::function<std::string()> startDesktopShare;
    std::function<void()> stopDesktopShare;
    // Shares one window by its X window id (the policy and the window's owner are checked).
    std::function<void(uint64_t window)> shareWindow;

    // ---- Local recording of the call or meeting ----
    // Whether one runs; nullopt while the recording service is not there. The start takes a
    // file name without extension, or the empty text for the service's default.
    std::function<std::optional<bool>()> isRecording;
    std::function<void(const std::string& fileName)> startRecording;
    std::function<void()> stopRecording;

    // ---- The clinic visit of the current meeting ----
    // Its metadata, false when the meeting serves no visit; a file uploaded to the patient's
    // record, returning when the upload has ended (its failures are the clinic's to report).
    std::function<bool(Json::Value& metadata)> currentVisit;
    std::function<void(const std::string& path, const Json::Value& metadata)> uploadToVisit;
    // Metadata of the visit being served, as JSON text, merged into what the clinic holds.
    std::function<void(const std::string& text)> setVisitMetaData;
    // Whether a user called through a clinic's dashboard is among its waiting patients now;
    // nullopt when the call does not go through a dashboard (no clinic platform for the user,
    // or the dashboard is off).
    std::function<std::optional<bool>(const std::string& user)> clinicUserInDashboard;

    // ---- Testing the crash handling: the process ends through the crash handler ----
    std::function<void()> forceCrash;

    // ---- Links ----
    std::function<bool(const std::string& uri)> handleIncomingUri;

    // ---- The other way: what the program tells the connected client ----
    // Filled by the API itself: whether a client is connected, and a notification to it by
    // name with its one detail ("ready for login", "login successful" with the user name,
    // "login failed" with the message, "local status change" with the code, ...).
    std::function<bool()> hasClient;
    std::function<void(const std::string& name, const std::string& detail)> notify;
    // "appshare started" (true) or "appshare ended": the sharing account and the share's feed.
    std::function<void(bool started, const std::string& caller, int session)> notifyShare;

    ZUMI_SLOTS(ZumiApiServices, networkStatus, statisticsText, statsJson, welcomeRunning, readyForLogin,
               startLogin, restoreWelcome, logout, exitApplication, showMainWindow, callUser, callTargets, dialOut,
               hangUpUser, isInMeeting, countActiveUsers, restoreLocalVideoWindow, meetingAccounts, leaveMeeting,
               removeMeetingUser,
               sendChat, openChat, sendSystemMessage, createPersistentRoom, inviteToRoom, quitRoom,
               isGroupChatInRecentChats, removeRecentChat, setStatus, addContact, removeContact, hasContact,
               addGroup, removeGroup, hasGroup, getVCard, presenceQuery, muteMicrophone, muteVideo, cameras,
               setCameraFps, setCameraResolution, openAvSetup, openAvSettings, openCameraSettings, signInShowsAvSetup, waitAvSetupClosed,
               placeVideoWindows, retileWindows, applyWindowRules, desktopShared, startDesktopShare,
               stopDesktopShare, shareWindow, isRecording, startRecording, stopRecording, currentVisit, uploadToVisit, setVisitMetaData, clinicUserInDashboard, forceCrash,
               handleIncomingUri, hasClient, notify, notifyShare)
};
