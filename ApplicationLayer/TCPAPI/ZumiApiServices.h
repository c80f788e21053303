#pragma once
// What the local API's commands drive: the welcome machine, the UI, the calls and the
// meeting, chats, the address book, the directory and the web API. Each entry is filled by
// the subsystem that provides it when the program starts; a command whose entry is empty
// answers that it is not available and changes nothing. The command processor reaches the
// rest of the program only through this table, so it can be driven over stand-ins.
#include <json/value.h>

#include <functional>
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
    // Signed in: raises the local video window while a call runs, then the address book
    // (or the reduced mode without one).
    std::function<void(bool noAddressBook)> showMainWindow;

    // ---- Calls and the meeting ----
    std::function<void(const std::string& account)> callUser;
    // Every "&"-separated entry of the text is called ("tel:" entries dialled out).
    std::function<void(const std::string& targets)> callTargets;
    std::function<void(const std::string& account)> hangUpUser;
    std::function<bool()> isInMeeting;
    std::function<int()> countActiveUsers;
    // The account names of the meeting's users (one per resource), the local user included.
    std::function<std::vector<std::string>()> meetingAccounts;
    std::function<void()> leaveMeeting;
    // False when the local user may not remove others.
    std::function<bool(const std::string& account)> removeMeetingUser;

    // ---- Chats ----
    std::function<void(const std::string& account, const std::string& text)> sendChat;
    std::function<void(const std::string& account)> openChat;
    // Group chat rooms: the new room's address (empty when none could be made).
    std::function<std::string(const std::string& name)> createPersistentRoom;
    std::function<void(const std::string& room, const std::string& account)> inviteToRoom;
    std::function<void(const std::string& room)> quitRoom;
    // Whether the recent chats hold the group chat; its removal from them.
    std::function<bool(const std::string& room)> isGroupChatInRecentChats;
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

    // ---- Links ----
    std::function<bool(const std::string& uri)> handleIncomingUri;

    // ---- The other way: what the program tells the connected client ----
    // Filled by the API itself: whether a client is connected, and a notification to it by
    // name with its one detail ("ready for login", "login successful" with the user name,
    // "login failed" with the message, "local status change" with the code, ...).
    std::function<bool()> hasClient;
    std::function<void(const std::string& name, const std::string& detail)> notify;
};
