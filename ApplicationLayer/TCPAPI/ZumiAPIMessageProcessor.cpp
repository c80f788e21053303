#include "ApplicationLayer/TCPAPI/ZumiAPIMessageProcessor.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include <json/writer.h>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/TCPAPI/ZumiAPIConnection.h"
#include "ApplicationLayer/TCPAPI/ZumiApiEnvelope.h"
#include "ApplicationLayer/TCPAPI/ZumiJSONMessageHandler.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/URL/zumiVersion.h"

namespace {

bool IsText(const Json::Value& value, const char* text) { return value.isString() && value.asString() == text; }

bool IsOneOf(const Json::Value& value, std::initializer_list<const char*> texts) {
    for (const char* text : texts)
        if (IsText(value, text)) return true;
    return false;
}

// The commands whose services this build does not carry yet: each answers that it cannot be
// carried out, never success, and logs that once.
const std::set<std::string>& UnavailableCommands() {
    static const std::set<std::string> names = {
        "login", "logout", "exit", "display window", "start window", "call", "hangup", "accept", "decline",
        "leave meeting", "add user to meeting", "remove user from meeting", "send text", "open chat",
        "start group chat", "leave group chat", "archive group chat", "get user status", "get network status",
        "get statistics", "get stats", "show stats", "add user to ab", "remove user from ab", "add group to ab",
        "remove group from ab", "change status", "show dialog", "set audio", "set video", "list cameras",
        "start record", "stop record", "share desktop", "use URI", "new print document", "force crash"};
    return names;
}

}  // namespace

int32_t GetIntParam(const Json::Value& message, const char* name) {
    const Json::Value& value = message[name];
    if (value.isInt()) return value.asInt();
    if (value.isString()) return static_cast<int32_t>(std::atoi(value.asCString()));
    return -1;
}

ZumiAPIMessageProcessor::ZumiAPIMessageProcessor(std::shared_ptr<ZumiAPIConnection> connection)
    : connection(std::move(connection)) {}

std::string ZumiAPIMessageProcessor::Serialise(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, value);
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

int32_t ZumiAPIMessageProcessor::NotifyZumiStatus() {
    ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
    const std::string userName = settings.userName.get();
    Json::Value status(Json::objectValue);
    status["notification"] = "zumi status";
    status["version"] = GetAppVersion();
    status["shm enabled"] = static_cast<bool>(settings.videoToShm);
    status["logged in"] = !userName.empty();
    status["username"] = userName;
    status["identifier"] = "Zumi";
    status["api call control"] = ZumiCommandLine().apiCallControl;
    status["ready for login"] = false;
    return SendNotification(std::move(status));
}

int32_t ZumiAPIMessageProcessor::NotifyAlreadyConnected() {
    Json::Value notification(Json::objectValue);
    notification["notification"] = "already connected";
    notification["version"] = GetAppVersion();
    notification["error"] = "Already connected with API Client.";
    return SendNotification(std::move(notification));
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
    using Handler = int32_t (ZumiAPIMessageProcessor::*)(const Json::Value&);
    static const std::map<std::string, Handler> handlers = {
        {"encrypted command", &ZumiAPIMessageProcessor::ProcessApiMessage},
    };
    const Json::Value& command = message["command"];
    if (command.isString()) {
        const std::string name = command.asString();
        if (name == "get zumi status") {
            const int32_t result = SendSuccessResponse(name);
            NotifyZumiStatus();
            return result;
        }
        if (auto found = handlers.find(name); found != handlers.end()) return (this->*found->second)(message);
        if (name == "send group text" || name == "release camera" || name == "select camera")
            return SendErrorResponse(command, "This command hasn't been implemented yet.", Json::Value());
        if (name == "send file") return SendErrorResponse(command, "This command hasn't been removed.", Json::Value());
        if (UnavailableCommands().count(name)) return NotAvailable(message);
    }
    zumiLog("Unrecognized message received from API client: " + message.toStyledString(), 0);
    return SendErrorResponse(command, "Message command not recognized.", Json::Value());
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
    return SendErrorResponse(message["command"], "This command is not available at this point.", Json::Value());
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
