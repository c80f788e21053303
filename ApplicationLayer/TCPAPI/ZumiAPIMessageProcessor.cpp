#include "ApplicationLayer/TCPAPI/ZumiAPIMessageProcessor.h"


#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <json/writer.h>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/TCPAPI/ZumiAPIConnection.h"
#include "ApplicationLayer/TCPAPI/ZumiApiEnvelope.h"
#include "ApplicationLayer/TCPAPI/ZumiApiManager.h"
#include "ApplicationLayer/TCPAPI/ZumiApiServices.h"
#include "ApplicationLayer/TCPAPI/ZumiJSONMessageHandler.h"
#include "ApplicationLayer/webapi/ZumiWebLinks.h"
#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/zumiNumericCast.h"
#include "Tools/URL/zumiVersion.h"
#include "UIAbstraction/zumiUISettings.h"

namespace {

bool IsText(const Json::Value& value, const char* text) { return value.isString() && value.asString() == text; }

bool IsOneOf(const Json::Value& value, std::initializer_list<const char*> texts) {
    for (const char* text : texts)
        if (IsText(value, text)) return true;
    return false;
}

// Absent, null, or an array or object without members.
bool IsMissing(const Json::Value& value) {
    return value.isNull() || ((value.isArray() || value.isObject()) && value.empty());
}
// Missing, or the empty text.
bool IsMissingOrEmpty(const Json::Value& value) {
    return IsMissing(value) || (value.isString() && value.asString().empty());
}

bool SignedIn() { return !ZumiRuntimeSettings::Instance().userName.empty(); }
std::string OwnAccount() { return ZumiRuntimeSettings::Instance().userName.get(); }

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

const Json::Value kNoData;


// The user-status lookup's one slot: the directory's answer lands here from the XMPP side.
struct LookupSlot {
    std::mutex lock;
    std::condition_variable signalled;
    bool answered = false;
    std::string userId;
    int status = 200;
};
LookupSlot& Lookup() {
    static LookupSlot slot;
    return slot;
}
void LookupAnswer(const std::string& user, int status) {
    LookupSlot& slot = Lookup();
    {
        std::lock_guard g(slot.lock);
        slot.userId = user;
        slot.status = status;
        slot.answered = true;
    }
    slot.signalled.notify_all();
}

std::mutex gPrintFolderLock;
std::string gPrintFolder;
std::mutex gPrintCounterLock;
int32_t gPrintCounter = 0;

// The last link "use URI" handed over; touched only by the one client's worker.
std::mutex gLastUriLock;
bool gLastUriSet = false;
std::string gLastUri;

}  // namespace

int32_t GetIntParam(const Json::Value& message, const char* name) {
    const Json::Value& value = message[name];
    if (value.isInt()) return value.asInt();
    if (value.isString()) return static_cast<int32_t>(std::atoi(value.asCString()));
    return -1;
}

std::vector<std::string> GetStringListParam(const Json::Value& value) {
    std::vector<std::string> list;
    if (value.isArray())
        for (const Json::Value& entry : value) list.push_back(entry.asString());
    else if (value.isString())
        list.push_back(value.asString());
    return list;
}

std::string LookupUserStatus(const std::string& user) {
    LookupSlot& slot = Lookup();
    {
        std::lock_guard g(slot.lock);
        slot.answered = false;
    }
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!services.getVCard) {
        static std::once_flag logged;
        std::call_once(logged, [] { zumiLog("LookupUserStatus: the directory is not in this build", 1); });
        return {};
    }
    const ZumiApiServices::PresenceAnswer onPresence = [](const std::string& id, int code) { LookupAnswer(id, code); };
    services.getVCard(user, [presenceQuery = services.presenceQuery, onPresence](
                                bool exists, const std::string& asked, const std::string& userType) {
        if (exists && presenceQuery) {
            presenceQuery(asked, onPresence);
            return;
        }
        LookupAnswer(exists || !userType.empty() ? std::string() : asked, 202);
    });
    std::unique_lock g(slot.lock);
    // One-second steps: a quit ends the wait within one of them.
    for (int step = 0; step < 60 && !slot.answered && !gApplicationQuitting; ++step)
        slot.signalled.wait_for(g, std::chrono::seconds(1),
                                [&] { return slot.answered || gApplicationQuitting.load(); });
    if (!slot.answered) return {};
    const std::string id = slot.userId;
    const int status = slot.status;
    slot.userId.clear();
    slot.status = 200;
    slot.answered = false;
    return id == user ? ZumiAPIMessageProcessor::PresenceStatusName(status) : std::string();
}

void ZumiApiSetPrintFolder(const std::string& folder) {
    std::lock_guard g(gPrintFolderLock);
    gPrintFolder = folder;
}

bool IsPrintDocument(const std::string& path, const std::string& folder) {
    if (path.empty() || folder.empty()) return false;
    // The real paths: a link anywhere on the way, or "..", cannot lead out of the folder.
    char* realFolder = realpath(folder.c_str(), nullptr);
    char* realFile = realpath(path.c_str(), nullptr);
    std::string base = realFolder ? realFolder : "", file = realFile ? realFile : "";
    std::free(realFolder);
    std::free(realFile);
    if (base.empty() || file.empty()) return false;
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0 || !S_ISREG(link.st_mode)) return false;  // the name itself is no link
    if (base.back() != '/') base += '/';
    return file.size() > base.size() && file.compare(0, base.size(), base) == 0;
}

int ZumiApiFrameRate(const std::string& text) {
    if (text == "low") return 1;
    if (text == "adaptive") return 15;
    // A decimal number from 1 to 29, without sign or leading zeros.
    if (text.empty() || text.size() > 2 || text[0] == '0' ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    const int rate = std::atoi(text.c_str());
    return rate <= 29 ? rate : 0;
}

int ZumiApiResolutionQuality(const std::string& text) {
    static const char* const names[] = {"low", "default", "high", "hd", "fullhd"};
    for (int i = 0; i < 5; ++i)
        if (text == names[i]) return i;
    return -1;
}

std::string PrintDocumentFileName(const std::string& targetId, const std::tm& local, int32_t number,
                                  const std::string& extension) {
    std::string id;
    for (char c : targetId) {
        if (c == '/' || c == '\\') continue;
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        id += kept ? c : '_';
    }
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M", &local);
    return id + "_" + stamp + "_" + std::to_string(number) + extension;
}

std::string RenamePrintDocument(const std::string& path, const std::string& targetId) {
    int32_t number;
    {
        std::lock_guard g(gPrintCounterLock);
        number = ++gPrintCounter;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::filesystem::path old(path);
    const std::filesystem::path renamed =
        old.parent_path() / PrintDocumentFileName(targetId, local, number, old.extension().string());
    // Never over another document: a name already taken fails the rename.
    if (renameat2(AT_FDCWD, old.c_str(), AT_FDCWD, renamed.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        zumiLog("New Print Document. Failed to rename file: " + renamed.string() + " " + std::strerror(error), 0);
        return {};
    }
    zumiLog("New Print Document. File renamed to: " + renamed.string(), 2);
    return renamed.string();
}

ZumiAPIMessageProcessor::ZumiAPIMessageProcessor(std::shared_ptr<ZumiAPIConnection> connection)
    : connection(std::move(connection)) {}

std::string ZumiAPIMessageProcessor::Serialise(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, value);
}

std::string ZumiAPIMessageProcessor::GetStatusText(int code) {
    static const char* const names[] = {"Offline", "Available", "Away", "Mobile", "In call", "Hide", "", "Busy",
                                        "Unregistered"};
    return code >= 0 && code <= 8 ? names[code] : "";
}

int32_t ZumiAPIMessageProcessor::GetStatusCode(const std::string& text) {
    static const std::pair<const char*, int32_t> codes[] = {{"Offline", 0}, {"Available", 1}, {"Away", 2},
                                                            {"Mobile", 3},  {"In call", 4},   {"Busy", 7},
                                                            {"Hide", 5},    {"Unregistered", 8}};
    for (const auto& [name, code] : codes)
        if (text == name) return code;
    return 200;
}

std::string ZumiAPIMessageProcessor::PresenceStatusName(int code) {
    static const std::map<int, const char*> names = {
        {0, "Offline"}, {1, "Available"},    {2, "Idle"},         {3, "Mobile"},         {4, "In a call"},
        {5, "Hide"},    {6, "Away"},         {7, "Busy"},         {8, "Broadcast"},      {9, "App Sharing"},
        {10, "Unregistered"}, {200, "Invalid"}, {201, "Expired"}, {202, "Not registered"}};
    const auto found = names.find(code);
    return found == names.end() ? "Not defined" : found->second;
}

std::string ZumiAPIMessageProcessor::CallEndReason(int endCause) {
    switch (endCause) {
        case 1: return "local hung up";
        case 2: return "local reject";
        case 3:
        case 8: return "missed call";
        case 4: return "local cancel";
        case 6: return "Other party canceled call";
        case 9: return "kicked";
        case 5:
        case 7: return "Other party hung up";
        // An answered call whose connection failed, or did not come back within its window:
        // without a word the local program could not tell it from a call that never ended.
        case 10: return "connection failed";
        default: return "";
    }
}

int32_t ZumiAPIMessageProcessor::SendSuccessResponse(const std::string& command) {
    Json::Value reply(Json::objectValue);
    reply["command"] = command;
    return SendResponse(std::move(reply));
}

int32_t ZumiAPIMessageProcessor::SendResponse(Json::Value reply) {
    reply["type"] = "response";
    reply["success"] = true;
    return connection ? connection->Send(Serialise(reply)) : -1;
}

int32_t ZumiAPIMessageProcessor::SendErrorResponse(const Json::Value& command, const std::string& error,
                                                   const Json::Value& errorData) {
    Json::Value reply(Json::objectValue);
    reply["command"] = command;
    reply["error"] = error;
    reply["success"] = false;
    reply["type"] = "response";
    if (!errorData.isNull()) reply["errorData"] = errorData;
    return connection ? connection->Send(Serialise(reply)) : -1;
}

int32_t ZumiAPIMessageProcessor::SendNotification(Json::Value notification) {
    notification["type"] = "notification";
    return connection ? connection->Send(Serialise(notification)) : -1;
}

int32_t ZumiAPIMessageProcessor::Named(const char* name, Json::Value members) {
    if (!members.isObject()) members = Json::Value(Json::objectValue);
    members["notification"] = name;
    return SendNotification(std::move(members));
}

int32_t ZumiAPIMessageProcessor::NotifyZumiStatus(const std::function<bool()>& abandon) {
    ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
    bool ready = false;
    // Until someone is signed in or the sign-in window can take a sign-in; a shutdown ends it.
    while (settings.userName.empty() && !gApplicationQuitting && !(connection && !connection->IsValid())) {
        if (abandon && abandon()) return -1;
        const ZumiApiServices services = ZumiApiServices::Get();
        const bool running = services.welcomeRunning && services.welcomeRunning();
        ready = running && services.readyForLogin && services.readyForLogin();
        if (running && (settings.webLogin || ready)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ready) {
        const ZumiApiServices services = ZumiApiServices::Get();
        ready = services.welcomeRunning && services.welcomeRunning() && services.readyForLogin &&
                services.readyForLogin();
    }
    if (abandon && abandon()) return -1;
    const std::string userName = settings.userName.get();
    Json::Value status(Json::objectValue);
    status["version"] = GetAppVersion();
    status["shm enabled"] = static_cast<bool>(settings.videoToShm);
    status["logged in"] = !userName.empty();
    status["username"] = userName;
    status["identifier"] = "Zumi";
    status["api call control"] = ZumiCommandLine().apiCallControl;
    status["ready for login"] = ready;
    return Named("zumi status", std::move(status));
}

int32_t ZumiAPIMessageProcessor::NotifyAlreadyConnected() {
    Json::Value notification(Json::objectValue);
    notification["version"] = GetAppVersion();
    notification["error"] = "Already connected with API Client.";
    return Named("already connected", std::move(notification));
}

int32_t ZumiAPIMessageProcessor::NotifyLoginSuccessful(const std::string& userName) {
    Json::Value members(Json::objectValue);
    members["username"] = userName;
    return Named("login successful", std::move(members));
}

int32_t ZumiAPIMessageProcessor::NotifyLoginFailed(const std::string& message) {
    Json::Value members(Json::objectValue);
    members["errorMsg"] = message;
    return Named("login failed", std::move(members));
}

int32_t ZumiAPIMessageProcessor::NotifyLocalStatusChange(int status) {
    Json::Value members(Json::objectValue);
    members["status"] = GetStatusText(status);
    return Named("local status change", std::move(members));
}

int32_t ZumiAPIMessageProcessor::NotifyCallPending(const std::string& caller) {
    Json::Value members(Json::objectValue);
    members["target"] = caller;
    return Named("call pending", std::move(members));
}

int32_t ZumiAPIMessageProcessor::NotifyCallPendingTicket(const std::string& caller, int32_t ticket) {
    Json::Value members(Json::objectValue);
    members["target"] = caller;
    members["ticket"] = std::to_string(ticket);
    return Named("call pending", std::move(members));
}

int32_t ZumiAPIMessageProcessor::NotifyCallAutoAccepted(const std::string& account) {
    Json::Value members(Json::objectValue);
    members["target"] = account;
    return Named("call auto-accepted", std::move(members));
}

int32_t ZumiAPIMessageProcessor::NotifyCallAccepted(const std::string& account) {
    Json::Value members(Json::objectValue);
    members["target"] = account;
    return Named("call accepted", std::move(members));
}

int32_t ZumiAPIMessageProcessor::NotifyCallDeclined(const std::string& account) {
    Json::Value members(Json::objectValue);
    members["target"] = account;
    members["reason"] = "Target user declined the call.";
    return Named("call declined", std::move(members));
}

int32_t ZumiAPIMessageProcessor::NotifyCallNotAnswered(const std::string& account) {
    Json::Value members(Json::objectValue);
    members["target"] = account;
    members["reason"] = "Target user did not answer the call.";
    return Named("call declined", std::move(members));
}

int32_t ZumiAPIMessageProcessor::NotifyCallEnded(const std::string& account, const std::string& reason) {
    Json::Value members(Json::objectValue);
    members["target"] = account;
    members["reason"] = reason;
    return Named("call ended", std::move(members));
}

int32_t ZumiAPIMessageProcessor::NotifyTextReceived(const std::string& from, const std::string& text) {
    Json::Value members(Json::objectValue);
    members["from"] = from;
    members["text"] = text;
    return Named("text received", std::move(members));
}

int32_t ZumiAPIMessageProcessor::NotifyWindowReady(const std::string& account) {
    Json::Value members(Json::objectValue);
    members["target"] = account;
    return Named("window ready", std::move(members));
}

int32_t ZumiAPIMessageProcessor::NotifyVideoSending(const std::string& name, const std::string& account,
                                                    const std::string& feed, const std::string& method) {
    Json::Value members(Json::objectValue);
    members["user"] = account;
    members["feed"] = feed;
    if (name != "video sending stop") members["send method"] = method;
    return Named(name.c_str(), std::move(members));
}

int32_t ZumiAPIMessageProcessor::NotifyAudioSending(const std::string& name, const std::string& account,
                                                    int channelType) {
    Json::Value members(Json::objectValue);
    members["user"] = account;
    if (name != "audio sending stop")
        members["send method"] = channelType == 2 ? "webrtc" : channelType == 3 ? "jtisi_broadcast" : "unknown";
    return Named(name.c_str(), std::move(members));
}

int32_t ZumiAPIMessageProcessor::NotifyGroupChat(const std::string& name, const std::string& room) {
    Json::Value members(Json::objectValue);
    members["groupJid"] = room;
    return Named(name.c_str(), std::move(members));
}

int32_t ZumiAPIMessageProcessor::NotifyPlain(const std::string& name) { return Named(name.c_str(), Json::Value()); }

int32_t ZumiAPIMessageProcessor::NotifyAppshareStarted(const std::string& caller, uint8_t session) {
    Json::Value members(Json::objectValue);
    members["caller"] = caller;
    members["session"] = session;
    return Named("appshare started", std::move(members));
}

int32_t ZumiAPIMessageProcessor::NotifyAppshareEnded(const std::string& caller, uint8_t session) {
    Json::Value members(Json::objectValue);
    members["caller"] = caller;
    members["session"] = session;
    return Named("appshare ended", std::move(members));
}

int32_t ZumiAPIMessageProcessor::ProcessCommand(Json::Value message, bool fromEncrypted) {
    // Only the envelope may mark a command as having come encrypted.
    if (!fromEncrypted && message.isObject()) message.removeMember("from_encrypted");
    if (!message.isObject()) throw std::runtime_error("Message is not a JSON object");
    const Json::Value& command = message["command"];
    ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
    const bool signedIn = !settings.userName.empty();
    if (!signedIn &&
        !IsOneOf(command, {"login", "get zumi status", "exit", "start window", "use URI", "get statistics"}))
        return SendErrorResponse(command, "Invalid command while not logged in (only login command available).",
                                 Json::Value());
    if (signedIn && !settings.enableTcpApi) {
        const bool passes = IsText(message["type"], "command") &&
                            (IsOneOf(command, {"use URI", "start window", "encrypted command"}) ||
                             (message["from_encrypted"].isBool() && message["from_encrypted"].asBool()));
        if (!passes) return SendErrorResponse(command, "TCP API not enabled.", Json::Value());
    }
    if (IsText(message["type"], "command")) return DispatchCommand(message);
    return SendErrorResponse(message["type"].asString(), "Message type not recognized.", Json::Value());
}

int32_t ZumiAPIMessageProcessor::DispatchCommand(const Json::Value& message) {
    static const std::map<std::string, Handler> handlers = {
        {"encrypted command", &ZumiAPIMessageProcessor::ProcessApiMessage},
        {"login", &ZumiAPIMessageProcessor::ProcessLogin},
        {"logout", &ZumiAPIMessageProcessor::ProcessLogout},
        {"exit", &ZumiAPIMessageProcessor::ProcessExit},
        {"get zumi status", &ZumiAPIMessageProcessor::ProcessGetZumiStatus},
        {"start window", &ZumiAPIMessageProcessor::ProcessStartWindow},
        {"call", &ZumiAPIMessageProcessor::ProcessCall},
        {"hangup", &ZumiAPIMessageProcessor::ProcessHangup},
        {"accept", &ZumiAPIMessageProcessor::ProcessAccept},
        {"decline", &ZumiAPIMessageProcessor::ProcessDecline},
        {"leave meeting", &ZumiAPIMessageProcessor::ProcessLeaveMeeting},
        {"add user to meeting", &ZumiAPIMessageProcessor::ProcessAddUserToMeeting},
        {"remove user from meeting", &ZumiAPIMessageProcessor::ProcessRemoveUserFromMeeting},
        {"send text", &ZumiAPIMessageProcessor::ProcessSendText},
        {"open chat", &ZumiAPIMessageProcessor::ProcessOpenChatCommand},
        {"start group chat", &ZumiAPIMessageProcessor::ProcessStartGroupChat},
        {"leave group chat", &ZumiAPIMessageProcessor::ProcessLeaveGroupChat},
        {"archive group chat", &ZumiAPIMessageProcessor::ProcessArchiveGroupChat},
        {"get user status", &ZumiAPIMessageProcessor::ProcessGetUserStatus},
        {"get network status", &ZumiAPIMessageProcessor::ProcessNetworkStatus},
        {"get statistics", &ZumiAPIMessageProcessor::ProcessStatistics},
        {"get stats", &ZumiAPIMessageProcessor::ProcessGetStats},
        {"add user to ab", &ZumiAPIMessageProcessor::ProcessAddUserToAb},
        {"remove user from ab", &ZumiAPIMessageProcessor::ProcessRemoveUserFromAb},
        {"add group to ab", &ZumiAPIMessageProcessor::ProcessAddGroupToAb},
        {"remove group from ab", &ZumiAPIMessageProcessor::ProcessRemoveGroupFromAb},
        {"change status", &ZumiAPIMessageProcessor::ProcessChangeStatus},
        {"show dialog", &ZumiAPIMessageProcessor::ProcessShowDialog},
        {"set audio", &ZumiAPIMessageProcessor::ProcessSetAudio},
        {"set video", &ZumiAPIMessageProcessor::ProcessSetVideo},
        {"list cameras", &ZumiAPIMessageProcessor::ProcessListCameras},
        {"share desktop", &ZumiAPIMessageProcessor::ProcessShareDesktop},
        {"start record", &ZumiAPIMessageProcessor::ProcessStartRecord},
        {"stop record", &ZumiAPIMessageProcessor::ProcessStopRecord},
        {"use URI", &ZumiAPIMessageProcessor::ProcessUseURICmd},
        {"new print document", &ZumiAPIMessageProcessor::ProcessNewPrintDocument},
        {"display window", &ZumiAPIMessageProcessor::ProcessDisplayWindow},
        {"force crash", &ZumiAPIMessageProcessor::ProcessForceCrash},
    };
    const Json::Value& command = message["command"];
    if (command.isString()) {
        const std::string name = command.asString();
        if (auto found = handlers.find(name); found != handlers.end()) return (this->*found->second)(message);
        if (name == "send group text" || name == "release camera" || name == "select camera")
            return SendErrorResponse(command, "This command hasn't been implemented yet.", kNoData);
        if (name == "send file") return SendErrorResponse(command, "This command hasn't been removed.", kNoData);
        if (name == "show stats") {
            zumiUI::OpenStatisticsWindow();
            return SendSuccessResponse("show stats");
        }
    }
    zumiLog("Unrecognized message received from API client: " + zplat::JsonBlankSecrets(message).toStyledString(), 0);
    return SendErrorResponse(command, "Message command not recognized.", kNoData);
}

int32_t ZumiAPIMessageProcessor::NotAvailable(const Json::Value& message) {
    static std::mutex lock;
    static std::set<std::string> logged;
    const std::string name = message["command"].asString();
    bool first;
    {
        std::lock_guard g(lock);
        first = logged.insert(name).second;
    }
    if (first) zumiLog("ZumiAPIMessageProcessor: \"" + name + "\" is not available in this build", 1);
    return SendErrorResponse(message["command"], "This command is not available at this point.", kNoData);
}

// ---- Session, calls, meetings, chats ----

int32_t ZumiAPIMessageProcessor::ProcessLogin(const Json::Value& message) {
    const Json::Value& command = message["command"];
    if (SignedIn()) return SendErrorResponse(command, "Client already logged in.", kNoData);
    const Json::Value& user = message["username"];
    if (IsMissing(user) || user.asString().empty())
        return SendErrorResponse(command, "No Username specified, please specify an username.", kNoData);
    const Json::Value& password = message["password"];
    if (IsMissing(password) || password.asString().empty())
        return SendErrorResponse(command, "No Password specified, please specify a password.", kNoData);
    if (!message["affiliation"].asString().empty())
        return SendErrorResponse(
            command, "SSO login via API has been removed. Please contact support@zumi.example for more information.",
            kNoData);
    const bool staySignedIn = message["staysignedin"].asBool();
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!services.welcomeRunning || !services.welcomeRunning() || !services.readyForLogin ||
        !services.readyForLogin() || !services.startLogin)
        return SendErrorResponse(command, "Unable to login: Not ready yet.", kNoData);
    services.startLogin(user.asString(), password.asString(), staySignedIn);
    return SendSuccessResponse("login");
}

int32_t ZumiAPIMessageProcessor::ProcessLogout(const Json::Value& message) {
    if (!SignedIn()) return SendErrorResponse(message["command"], "Local Client not logged in.", kNoData);
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!services.logout) return NotAvailable(message);
    services.logout();
    return SendSuccessResponse("logout");
}

int32_t ZumiAPIMessageProcessor::ProcessExit(const Json::Value& message) {
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!services.exitApplication) return NotAvailable(message);
    const int32_t result = SendSuccessResponse("exit");
    services.exitApplication();
    return result;
}

int32_t ZumiAPIMessageProcessor::ProcessGetZumiStatus(const Json::Value&) {
    const int32_t result = SendSuccessResponse("get zumi status");
    NotifyZumiStatus();
    return result;
}

int32_t ZumiAPIMessageProcessor::ProcessStartWindow(const Json::Value& message) {
    const Json::Value& command = message["command"];
    const Json::Value& target = message["target"];
    if (IsMissing(target)) return SendErrorResponse(command, "Missing parameter 'target'.", kNoData);
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!SignedIn()) {
        if (services.restoreWelcome) services.restoreWelcome();
        return SendErrorResponse(command, "Local client not logged in.", kNoData);
    }
    const bool noAddressBook = message["no addressbook"].asBool();
    const std::string targets = target.asString();
    if (!services.showMainWindow) return NotAvailable(message);
    // In a call, the call's own video comes forward first.
    if (services.countActiveUsers && services.countActiveUsers() > 1 && services.restoreLocalVideoWindow)
        services.restoreLocalVideoWindow();
    services.showMainWindow(noAddressBook);
    if (!targets.empty() && targets != OwnAccount()) {
        if (!services.callTargets) return NotAvailable(message);
        services.callTargets(targets);
    }
    return SendSuccessResponse("start window");
}

int32_t ZumiAPIMessageProcessor::ProcessCall(const Json::Value& message) {
    const Json::Value& command = message["command"];
    const Json::Value& target = message["target"];
    if (IsMissingOrEmpty(target)) return SendErrorResponse(command, "Missing parameter 'target'.", kNoData);
    if (!SignedIn()) return SendErrorResponse(command, "Local Client not logged in.", kNoData);
    const std::string account = target.asString();
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!services.callUser) return NotAvailable(message);
    services.callUser(account);
    return SendSuccessResponse("call");
}

int32_t ZumiAPIMessageProcessor::ProcessHangup(const Json::Value& message) {
    const Json::Value& command = message["command"];
    const Json::Value& target = message["target"];
    if (IsMissing(target)) return SendErrorResponse(command, "Missing parameter 'target'.", kNoData);
    const std::string wanted = Upper(target.asString());
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!services.meetingAccounts || !services.leaveMeeting || !services.hangUpUser) return NotAvailable(message);
    const std::vector<std::string> users = services.meetingAccounts();
    const auto found =
        std::find_if(users.begin(), users.end(), [&](const std::string& a) { return Upper(a) == wanted; });
    if (found == users.end()) return SendErrorResponse(command, "Not in a call with this user.", kNoData);
    if (users.size() == 2)
        services.leaveMeeting();
    else
        services.hangUpUser(*found);
    return SendSuccessResponse("hangup");
}

int32_t ZumiAPIMessageProcessor::ProcessAccept(const Json::Value& message) {
    const Json::Value& command = message["command"];
    const int32_t ticket = GetIntParam(message, "ticket");
    if (ticket == -1) return SendErrorResponse(command, "No (valid) ticket supplied.", kNoData);
    if (IsMissing(message["target"])) return SendErrorResponse(command, "Missing parameter 'target'.", kNoData);
    // A negative ticket ends here with the conversion's error (the receive loop answers it).
    const uint32_t number = checked_numeric_cast<uint32_t>(ticket);
    if (!ZumiApiManager::DeliverTicketAnswer(static_cast<int32_t>(number), message))
        return SendErrorResponse(command, "Invalid ticket.", kNoData);
    return SendSuccessResponse("accept");
}

int32_t ZumiAPIMessageProcessor::ProcessDecline(const Json::Value& message) {
    const Json::Value& command = message["command"];
    const int32_t ticket = GetIntParam(message, "ticket");
    if (ticket == -1) return SendErrorResponse(command, "No (valid) ticket supplied.", kNoData);
    if (IsMissing(message["target"])) return SendErrorResponse(command, "Missing parameter 'target'.", kNoData);
    const uint32_t number = checked_numeric_cast<uint32_t>(ticket);
    ZumiApiManager::DeliverTicketAnswer(static_cast<int32_t>(number), message);
    return SendSuccessResponse("decline");
}

int32_t ZumiAPIMessageProcessor::ProcessLeaveMeeting(const Json::Value& message) {
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!services.isInMeeting || !services.leaveMeeting) return NotAvailable(message);
    if (!services.isInMeeting()) return SendErrorResponse(message["command"], "Not in a meeting.", kNoData);
    services.leaveMeeting();
    return SendSuccessResponse("leave meeting");
}

int32_t ZumiAPIMessageProcessor::ProcessAddUserToMeeting(const Json::Value& message) {
    const Json::Value& command = message["command"];
    const Json::Value& target = message["target"];
    if (IsText(target, "")) return SendErrorResponse(command, "Missing parameter 'target'.", kNoData);
    const std::vector<std::string> accounts = GetStringListParam(target);
    if (accounts.empty()) return SendErrorResponse(command, "Invalid target(s).", target);
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!services.callUser) return NotAvailable(message);
    for (const std::string& account : accounts) services.callUser(account);
    return SendSuccessResponse("add user to meeting");
}

int32_t ZumiAPIMessageProcessor::ProcessRemoveUserFromMeeting(const Json::Value& message) {
    const Json::Value& command = message["command"];
    const Json::Value& target = message["target"];
    if (IsText(target, "")) return SendErrorResponse(command, "Missing parameter 'target'.", kNoData);
    const std::vector<std::string> entries = GetStringListParam(target);
    if (entries.empty()) return SendErrorResponse(command, "Invalid target(s).", target);
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!services.isInMeeting || !services.meetingAccounts || !services.removeMeetingUser) return NotAvailable(message);
    if (!services.isInMeeting()) return SendErrorResponse(command, "Not in a meeting.", target);
    // One answer for the command: the refusal, naming every entry that could not be removed,
    // or success; never an error and then a success.
    std::string refused;
    for (const std::string& entry : entries) {
        const std::string wanted = Upper(entry);
        bool entryRefused = false;
        for (const std::string& account : services.meetingAccounts())
            if (Upper(account) == wanted && !services.removeMeetingUser(account)) entryRefused = true;
        if (entryRefused) refused += (refused.empty() ? "" : ", ") + entry;
    }
    if (!refused.empty()) return SendErrorResponse(command, "No moderator rights to kick user. " + refused, kNoData);
    return SendSuccessResponse("remove user from meeting");
}

int32_t ZumiAPIMessageProcessor::ProcessSendText(const Json::Value& message) {
    const Json::Value& command = message["command"];
    const Json::Value& target = message["target"];
    // Without a target the text would go to an address with an empty account name.
    if (IsMissingOrEmpty(target)) return SendErrorResponse(command, "Missing parameter 'target'.", kNoData);
    const std::string account = target.asString();
    const std::string text = message["text"].asString();
    if (text.size() > 1024) return SendErrorResponse(command, "Message is too long.", kNoData);
    if (account == OwnAccount()) return SendErrorResponse(command, "Cannot send message to self.", kNoData);
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!services.sendChat) return NotAvailable(message);
    services.sendChat(account, text);
    return SendSuccessResponse("send text");
}

int32_t ZumiAPIMessageProcessor::ProcessOpenChatCommand(const Json::Value& message) {
    const Json::Value& target = message["target"];
    if (!target.isString()) return SendErrorResponse(message["command"], "Missing parameter 'target'.", kNoData);
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!services.openChat) return NotAvailable(message);
    const std::string account = target.asString();
    services.openChat(account);
    return SendSuccessResponse(account);
}

int32_t ZumiAPIMessageProcessor::ProcessStartGroupChat(const Json::Value& message) {
    const Json::Value& command = message["command"];
    std::string name = message["group chat id"].asString();
    if (name.empty()) name = "TCPAPI Test Room";
    const Json::Value& participants = message["participants"];
    if (!(participants.isArray() || participants.isObject()) || participants.empty())
        return SendErrorResponse(command, "participants is empty", kNoData);
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!services.createPersistentRoom || !services.inviteToRoom)
        return SendErrorResponse(command, "XmppGroupChatRoom Service not initialized", kNoData);
    const std::string room = services.createPersistentRoom(name);
    // Object members come in name order, as the JSON library keeps them.
    for (const Json::Value& participant : participants) services.inviteToRoom(room, participant.asString());
    return SendSuccessResponse("start group chat");
}

int32_t ZumiAPIMessageProcessor::ProcessLeaveGroupChat(const Json::Value& message) {
    const std::string room = message["group chat id"].asString();
    const ZumiApiServices services = ZumiApiServices::Get();
    if (services.quitRoom) services.quitRoom(room);
    return SendSuccessResponse("leave group chat");
}

int32_t ZumiAPIMessageProcessor::ProcessArchiveGroupChat(const Json::Value& message) {
    const Json::Value& command = message["command"];
    const ZumiApiServices services = ZumiApiServices::Get();
    const std::string room = message["group chat id"].asString();
    const std::optional<bool> listed =
        services.isGroupChatInRecentChats ? services.isGroupChatInRecentChats(room) : std::nullopt;
    if (!listed || !services.removeRecentChat)
        return SendErrorResponse(command, "Message archive service not started", kNoData);
    if (!*listed) return SendErrorResponse(command, "Group chat does not exist in recent chat.", kNoData);
    services.removeRecentChat(room);
    return SendSuccessResponse("archive group chat");
}

// ---- Address book, status, devices, sharing, links, documents ----

int32_t ZumiAPIMessageProcessor::ProcessGetUserStatus(const Json::Value& message) {
    const Json::Value& command = message["command"];
    if (!SignedIn()) return SendErrorResponse(command, "Not logged in.", kNoData);
    const Json::Value& target = message["target"];
    if (IsMissing(target)) return SendErrorResponse(command, "Missing parameter 'target'.", kNoData);
    const std::string status = LookupUserStatus(target.asString());
    if (status.empty())
        return SendErrorResponse(command, "Could not retrieve user status. Directory unreachable.", target);
    Json::Value reply(Json::objectValue);
    reply["command"] = command;
    reply["target"] = target;
    reply["status"] = status;
    return SendResponse(std::move(reply));
}

int32_t ZumiAPIMessageProcessor::ProcessNetworkStatus(const Json::Value& message) {
    const ZumiApiServices services = ZumiApiServices::Get();
    Json::Value n(Json::objectValue);
    if (!services.networkStatus || !services.networkStatus(n))
        return SendErrorResponse(message["command"], "Network status not available at this point.", kNoData);
    SendSuccessResponse("get network status");
    return Named("network status", std::move(n));
}

int32_t ZumiAPIMessageProcessor::ProcessStatistics(const Json::Value& message) {
    const ZumiApiServices services = ZumiApiServices::Get();
    std::string text;
    if (!services.statisticsText || !services.statisticsText(text))
        return SendErrorResponse(message["command"], "Statistics not available at this point.", kNoData);
    SendSuccessResponse(message["command"].asString());
    Json::Value n(Json::objectValue);
    n["statistics"] = text;
    return Named("statistics", std::move(n));
}

int32_t ZumiAPIMessageProcessor::ProcessGetStats(const Json::Value& message) {
    const ZumiApiServices services = ZumiApiServices::Get();
    Json::Value stats;
    // Outside a signed-in session there is nothing to read: answered as the sibling commands are.
    if (!services.statsJson || !services.statsJson(stats))
        return SendErrorResponse(message["command"], "Statistics not available at this point.", kNoData);
    Json::Value reply(Json::objectValue);
    reply["type"] = "response";
    reply["command"] = "get stats";
    reply["stats"] = std::move(stats);
    return connection ? connection->Send(Serialise(reply)) : -1;
}

int32_t ZumiAPIMessageProcessor::ProcessAddUserToAb(const Json::Value& message) {
    const Json::Value& command = message["command"];
    const Json::Value& target = message["target"];
    if (IsMissingOrEmpty(target)) return SendErrorResponse(command, "Missing parameter 'target'.", kNoData);
    const std::string account = target.asString();
    const Json::Value& groupValue = message["group"];
    const std::string group = IsMissingOrEmpty(groupValue) ? tr("New Contacts", "") : groupValue.asString();
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!services.addContact || !services.hasContact) return NotAvailable(message);
    const std::string status = LookupUserStatus(account);
    services.addContact(account, group);
    if (!services.hasContact(account))
        return SendErrorResponse(command, "User was not added to local addressbook successfully.", target);
    Json::Value reply(Json::objectValue);
    reply["command"] = command;
    reply["status"] = status;
    return SendResponse(std::move(reply));
}

int32_t ZumiAPIMessageProcessor::ProcessRemoveUserFromAb(const Json::Value& message) {
    const Json::Value& command = message["command"];
    const Json::Value& target = message["target"];
    if (IsMissingOrEmpty(target)) return SendErrorResponse(command, "Missing parameter 'target'.", kNoData);
    const std::string account = target.asString();
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!services.removeContact || !services.hasContact) return NotAvailable(message);
    services.removeContact(account);
    if (services.hasContact(account))
        return SendErrorResponse(command, "User was not remove from local addressbook successfully.", target);
    return SendSuccessResponse("remove user from ab");
}

int32_t ZumiAPIMessageProcessor::ProcessAddGroupToAb(const Json::Value& message) {
    const Json::Value& command = message["command"];
    const Json::Value& group = message["group"];
    if (IsMissingOrEmpty(group))
        return SendErrorResponse(command, "Group name not specified for add group command", group);
    const std::string name = group.asString();
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!services.addGroup || !services.hasGroup) return NotAvailable(message);
    services.addGroup(name);
    if (!services.hasGroup(name))
        return SendErrorResponse(command, "Group was not added to local addressbook successfully.", group);
    Json::Value reply(Json::objectValue);
    reply["command"] = command;
    return SendResponse(std::move(reply));
}

int32_t ZumiAPIMessageProcessor::ProcessRemoveGroupFromAb(const Json::Value& message) {
    const Json::Value& command = message["command"];
    const Json::Value& group = message["group"];
    if (IsMissingOrEmpty(group))
        return SendErrorResponse(command, "Group name not specified for remove group command", group);
    const std::string name = group.asString();
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!services.removeGroup || !services.hasGroup) return NotAvailable(message);
    services.removeGroup(name);
    if (services.hasGroup(name))
        return SendErrorResponse(command, "Group was not removed from local addressbook successfully.", group);
    Json::Value reply(Json::objectValue);
    reply["command"] = command;
    return SendResponse(std::move(reply));
}

int32_t ZumiAPIMessageProcessor::ProcessChangeStatus(const Json::Value& message) {
    const Json::Value& command = message["command"];
    const Json::Value& status = message["status"];
    if (IsMissingOrEmpty(status))
        return SendErrorResponse(command, "Status type not specified for change status command", kNoData);
    const std::string text = status.asString();
    if (text != GetStatusText(1) && text != GetStatusText(7) && text != GetStatusText(5))
        return SendErrorResponse(command, "Invalid status type for change status command", status);
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!services.setStatus) return NotAvailable(message);
    services.setStatus(GetStatusCode(text));
    return SendSuccessResponse("change status");
}

int32_t ZumiAPIMessageProcessor::ProcessShowDialog(const Json::Value& message) {
    const Json::Value& dialog = message["dialog"];
    if (IsText(dialog, "")) return SendErrorResponse(message["command"], "Missing parameter 'dialog'.", kNoData);
    if (IsText(dialog, "aux_camera")) return SendSuccessResponse("show dialog");
    const ZumiApiServices services = ZumiApiServices::Get();
    if (IsText(dialog, "video")) {
        if (!services.openCameraSettings) return NotAvailable(message);
        services.openCameraSettings();
        return SendSuccessResponse("show dialog");
    }
    if (IsOneOf(dialog, {"audio", "camera select"})) {
        // The audio and video settings window.
        if (!services.openAvSettings) return NotAvailable(message);
        services.openAvSettings();
        return SendSuccessResponse("show dialog");
    }
    return SendErrorResponse(message["command"], "Parameter 'dialog' has unrecognized value.", kNoData);
}

int32_t ZumiAPIMessageProcessor::ProcessSetAudio(const Json::Value& message) {
    const Json::Value& command = message["command"];
    const Json::Value& quality = message["quality"];
    bool valid = false;
    if (quality.isString()) {
        if (!IsOneOf(quality, {"high", "low"}))
            return SendErrorResponse(command, "Parameter 'quality' has unrecognized value.", quality);
        valid = true;  // no setting follows the quality
    }
    const Json::Value& mute = message["mute"];
    if (mute.isBool()) {
        const ZumiApiServices services = ZumiApiServices::Get();
        if (!services.muteMicrophone) return NotAvailable(message);
        services.muteMicrophone(mute.asBool());
    }
    if (!valid && !mute.isBool()) return SendErrorResponse(command, "Missing parameter 'mute' or 'quality'.", kNoData);
    return SendSuccessResponse("set audio");
}

int32_t ZumiAPIMessageProcessor::ProcessSetVideo(const Json::Value& message) {
    const Json::Value& command = message["command"];
    const ZumiApiServices services = ZumiApiServices::Get();
    // Each parameter on its own: one refused still lets the others apply.
    bool applied = false, unavailable = false;
    auto apply = [&](const std::function<void(int)>& set, int value) {
        if (!set) {
            unavailable = true;
            return;
        }
        set(value);
        applied = true;
    };
    const Json::Value& fps = message["fps"];
    if (fps.isString()) {
        if (const int rate = ZumiApiFrameRate(fps.asString()))
            apply(services.setCameraFps, rate);
        else
            SendErrorResponse(command, "Parameter 'fps' contained unrecognized value.", fps);
    }
    const Json::Value& resolution = message["resolution"];
    if (resolution.isString()) {
        if (const int quality = ZumiApiResolutionQuality(resolution.asString()); quality >= 0)
            apply(services.setCameraResolution, quality);
        else
            SendErrorResponse(command, "Parameter 'resolution' contained unrecognized value.", resolution);
    }
    const Json::Value& mute = message["mute"];
    if (mute.isBool()) {
        if (!services.muteVideo) return NotAvailable(message);
        services.muteVideo(mute.asBool());
        return SendSuccessResponse("set video");
    }
    if (unavailable) return NotAvailable(message);
    if (applied) return SendSuccessResponse("set video");
    return SendErrorResponse(command, "Missing parameter 'mute', 'resolution' or 'fps'.", kNoData);
}

int32_t ZumiAPIMessageProcessor::ProcessListCameras(const Json::Value& message) {
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!services.cameras) return NotAvailable(message);
    Json::Value reply(Json::objectValue);
    reply["command"] = message["command"];
    for (const std::string& camera : services.cameras()) reply["cameras"].append(camera);
    return SendResponse(std::move(reply));
}

int32_t ZumiAPIMessageProcessor::ProcessShareDesktop(const Json::Value& message) {
    const Json::Value& share = message["share"];
    if (!share.isBool()) return SendErrorResponse(message["command"], "Missing parameter 'share'.", kNoData);
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!services.desktopShared || !services.startDesktopShare || !services.stopDesktopShare)
        return NotAvailable(message);
    const bool shared = services.desktopShared();
    if (share.asBool()) {
        if (shared) return SendErrorResponse(message["command"], "Desktop already shared.", kNoData);
        if (const std::string refused = services.startDesktopShare(); !refused.empty())
            return SendErrorResponse(message["command"], refused, kNoData);
    } else if (shared) {
        // false only ever stops: it must not start a share the program was not asked for.
        services.stopDesktopShare();
    }
    return SendSuccessResponse("share desktop");
}

int32_t ZumiAPIMessageProcessor::ProcessStartRecord(const Json::Value& message) {
    const ZumiApiServices services = ZumiApiServices::Get();
    const std::optional<bool> recording = services.isRecording ? services.isRecording() : std::nullopt;
    if (!recording || !services.startRecording) return NotAvailable(message);
    if (*recording) return SendErrorResponse(message["command"], "Already recording.", kNoData);
    // Missing or empty: the service names the files itself.
    const Json::Value& fileName = message["filename"];
    services.startRecording(IsMissing(fileName) ? std::string() : fileName.asString());
    return SendSuccessResponse("start record");
}

int32_t ZumiAPIMessageProcessor::ProcessStopRecord(const Json::Value& message) {
    const ZumiApiServices services = ZumiApiServices::Get();
    const std::optional<bool> recording = services.isRecording ? services.isRecording() : std::nullopt;
    if (!recording || !services.stopRecording) return NotAvailable(message);
    if (!*recording) return SendErrorResponse(message["command"], "Not recording.", kNoData);
    services.stopRecording();
    return SendSuccessResponse("stop record");
}

int32_t ZumiAPIMessageProcessor::ProcessUseURICmd(const Json::Value& message) {
    const std::string uri = message["URI"].asString();
    {
        std::lock_guard g(gLastUriLock);
        if (!gLastUriSet) {
            gLastUri = ZumiCommandLine().uri;
            gLastUriSet = true;
        }
        if (uri == gLastUri) {
            zumiLog("ProcessUseURICmd() ignoring URI: " + webapi::LinkForLog(uri), 1);
            return SendSuccessResponse("use URI");
        }
        gLastUri = uri;
    }
    const ZumiApiServices services = ZumiApiServices::Get();
    if (services.handleIncomingUri && services.handleIncomingUri(uri)) return SendSuccessResponse("use URI");
    return SendErrorResponse(message["command"], "Error handling incoming URI", kNoData);
}

int32_t ZumiAPIMessageProcessor::ProcessNewPrintDocument(const Json::Value& message) {
    const std::string path = message["documentPath"].asString();
    std::string folder;
    {
        std::lock_guard g(gPrintFolderLock);
        folder = gPrintFolder;
    }
    // Only a regular file inside the print folder: any other name would be renamed and uploaded.
    if (!IsPrintDocument(path, folder)) return SendErrorResponse(message["command"], "File does not exist.", kNoData);
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!services.currentVisit || !services.uploadToVisit) return NotAvailable(message);
    Json::Value metadata;
    // No visit served in this meeting: the document stays as it is.
    if (!services.currentVisit(metadata)) return SendSuccessResponse("new print document");
    std::string targetId;
    if (metadata.isObject() && metadata["target"].isObject() && metadata["target"].isMember("id"))
        targetId = metadata["target"]["id"].asString();
    if (targetId.empty()) targetId = "unknown";
    const std::string renamed = RenamePrintDocument(path, targetId);
    if (renamed.empty()) {
        zumiLog("ProcessNewPrintDocument failed to rename file. abort upload", 0);
        return SendErrorResponse(message["command"], "Failed to rename file.", kNoData);
    }
    services.uploadToVisit(renamed, metadata);
    return SendSuccessResponse("new print document");
}

int32_t ZumiAPIMessageProcessor::ProcessDisplayWindow(const Json::Value& message) {
    ZumiApiServices::WindowPlacement placement;
    placement.show = GetIntParam(message, "show");
    placement.x = GetIntParam(message, "xcoord");
    placement.y = GetIntParam(message, "ycoord");
    placement.width = GetIntParam(message, "width");
    placement.height = GetIntParam(message, "height");
    placement.topmost = GetIntParam(message, "topmost");
    const std::string target = message["target"].asString();
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!services.placeVideoWindows) return NotAvailable(message);
    if (!services.placeVideoWindows(target, placement))
        return SendErrorResponse(message["command"], "Couldn't find userID or GUI handle.", kNoData);
    return SendSuccessResponse("display window");
}

int32_t ZumiAPIMessageProcessor::ProcessForceCrash(const Json::Value& message) {
    const ZumiApiServices services = ZumiApiServices::Get();
    if (!services.forceCrash) return NotAvailable(message);
    const int32_t sent = SendSuccessResponse("Crashing now.");
    services.forceCrash();
    return sent;
}

int32_t ZumiAPIMessageProcessor::ProcessApiMessage(const Json::Value& message) {
    const Json::Value& command = message["command"];
    try {
        const std::string content = message.isMember("content") ? message["content"].asString() : std::string();
        std::vector<uint8_t> decoded;
        if (!content.empty()) {
            auto bytes = ZumiApiBase64Decode(content);
            if (!bytes) throw std::runtime_error("Base64 decode failed");
            decoded = std::move(*bytes);
        }
        std::vector<uint8_t> plaintext;
        DecryptApiPayload(decoded, {}, plaintext);
        Json::Value inner;
        if (!plaintext.empty()) {
            std::string text(plaintext.begin(), plaintext.end());
            const std::string cut = ZumiJSONMessageHandler::CutMessage(text);
            // The decrypted text is never logged nor sent back.
            if (!ZumiJSONMessageHandler::Parse(cut, inner)) {
                zumiLog("ZumiJSONMessageHandler error parsing json ", 0);
                return SendErrorResponse(command, "Unable to parse encrypted JSON", Json::Value());
            }
        }
        if (inner.isNull() || ((inner.isObject() || inner.isArray()) && inner.empty()))
            return SendErrorResponse(command, "Unable to process encrypted JSON", Json::Value());
        if (!inner.isObject()) throw std::runtime_error("Decrypted value is not a JSON object");
        inner["from_encrypted"] = true;
        return ProcessCommand(std::move(inner), true);
    } catch (const std::exception& error) {
        return SendErrorResponse(command, "Unable to parse encrypted JSON", Json::Value(error.what()));
    }
}
