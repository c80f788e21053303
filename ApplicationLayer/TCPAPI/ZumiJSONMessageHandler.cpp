#include "ApplicationLayer/TCPAPI/ZumiJSONMessageHandler.h"

#include "ApplicationLayer/TCPAPI/ZumiAPIMessageProcessor.h"
#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"

std::string ZumiJSONMessageHandler::CutMessage(std::string& pending) {
    // A "}" inside a string (a password's, say) is text, not the message's end.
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
    const std::string message = CutMessage(pending);
    if (message.empty()) return Json::Value();
    Json::Value value;
    std::string error;
    if (!Parse(message, value, &error)) {
        zumiLog("ZumiJSONMessageHandler error parsing json " + zplat::JsonTextBlankSecrets(message) + " (" + error + ")",
                0);
        throw ZumiJSONParseError(message);
    }
    return value;
}

namespace {
constexpr const char* kJsonWhiteSpace = " \t\r\n";
}

bool ZumiApiReceiver::Foreign(const std::string& text) {
    const size_t start = text.find_first_not_of(kJsonWhiteSpace);
    return start != std::string::npos && text[start] != '{';
}

std::string ZumiApiReceiver::LogSample(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string sample;
    for (size_t i = 0; i < text.size() && i < 40; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            sample += static_cast<char>(c);
        } else {
            sample += "\\x";
            sample += kHex[c >> 4];
            sample += kHex[c & 15];
        }
    }
    return text.size() > 40 ? sample + "..." : sample;
}

bool ZumiApiReceiver::Refuse(std::string why) {
    refusal_ = std::move(why);
    pending_.clear();
    return false;
}

bool ZumiApiReceiver::Feed(const std::string& text, ZumiAPIMessageProcessor& processor) {
    if (!refusal_.empty()) return false;
    pending_ += text;
    for (;;) {
        // What lies between two messages is white space; anything else was never meant for
        // this API (a browser's request line and headers, say) and is not searched for a
        // message further on: that is how a command hidden behind them would have run.
        const size_t start = pending_.find_first_not_of(kJsonWhiteSpace);
        if (start == std::string::npos) {
            pending_.clear();
            break;
        }
        if (pending_[start] != '{')
            return Refuse("not a message of the local API: \"" + LogSample(pending_.substr(start)) + "\"");
        Json::Value message;
        try {
            message = handler_.ProcessMessage(pending_);
        } catch (const ZumiJSONParseError& error) {
            // Where the next message would begin is unknown: the conversation ends here.
            processor.SendErrorResponse(Json::Value(""), "Unable to parse JSON", Json::Value(error.what()));
            return Refuse("a message that is not JSON");
        }
        // An empty message is consumed without a reply; the rest waits for the next read.
        if (message.isNull() || message.empty()) break;
        try {
            processor.ProcessCommand(message, false);
        } catch (const std::exception& error) {
            // A handler's failure on a message that was read whole: the stream is still in step.
            processor.SendErrorResponse(Json::Value(""), "Unable to parse JSON", Json::Value(error.what()));
        }
    }
    if (pending_.size() > kMaxPending) {
        zumiLog("ZumiApiManager::receiveAndProcessMessages. Too much data accumulated. clearing.", 0);
        return Refuse("more than " + std::to_string(kMaxPending) + " bytes without the end of a message");
    }
    return true;
}
