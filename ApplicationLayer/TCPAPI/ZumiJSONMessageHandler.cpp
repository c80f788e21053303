#include "ApplicationLayer/TCPAPI/ZumiJSONMessageHandler.h"

#include "ApplicationLayer/TCPAPI/ZumiAPIMessageProcessor.h"
#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"

std::string ZumiJSONMessageHandler::CutMessage(std::string& pending, bool stringsKnown) {
    // A "}" inside a string (a password's, say) is text, not the message's end; after bytes
    // were thrown away, where strings begin is unknown and the first "}" ends the message.
    if (!stringsKnown) {
        const size_t end = pending.find('}');
        if (end == std::string::npos) return {};
        std::string message = pending.substr(0, end + 1);
        pending.erase(0, end + 1);
        return message;
    }
    size_t end = std::string::npos;
    bool inString = false;
    for (size_t i = 0; i < pending.size() && end == std::string::npos; ++i) {
        const char c = pending[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '}') {
            end = i;
        }
    }
    if (end == std::string::npos) return {};
    std::string message = pending.substr(0, end + 1);
    pending.erase(0, end + 1);
    return message;
}

bool ZumiJSONMessageHandler::Parse(const std::string& text, Json::Value& value, std::string* errors) {
    return zplat::ParseJson(text, value, errors, zplat::kMessageJsonLimits);
}

Json::Value ZumiJSONMessageHandler::ProcessMessage(std::string& pending) {
    const std::string message = CutMessage(pending, !resync_);
    if (message.empty()) return Json::Value();
    resync_ = false;
    Json::Value value;
    std::string error;
    if (!Parse(message, value, &error)) {
        zumiLog("ZumiJSONMessageHandler error parsing json " + zplat::JsonTextBlankSecrets(message) + " (" + error + ")",
                0);
        throw ZumiJSONParseError(message);
    }
    return value;
}

void ZumiApiReceiver::Feed(const std::string& text, ZumiAPIMessageProcessor& processor) {
    pending_ += text;
    while (!pending_.empty()) {
        try {
            const Json::Value message = handler_.ProcessMessage(pending_);
            // An empty message is consumed without a reply; the rest waits for the next read.
            if (message.isNull() || ((message.isObject() || message.isArray()) && message.empty())) break;
            processor.ProcessCommand(message, false);
        } catch (const std::exception& error) {
            // A cut text that is not JSON, a value that is not an object, or a handler's failure.
            processor.SendErrorResponse(Json::Value(""), "Unable to parse JSON", Json::Value(error.what()));
        }
    }
    if (pending_.size() > kMaxPending) {
        pending_.clear();
        handler_.Resync();
        zumiLog("ZumiApiManager::receiveAndProcessMessages. Too much data accumulated. clearing.", 0);
    }
}
