#pragma once
// The command side of the local API: the gates (signed in, API enabled), the dispatch by
// "command", the reply builders and the "encrypted command" envelope. One per connection.
#include <cstdint>
#include <memory>
#include <string>

#include <json/value.h>

class ZumiAPIConnection;

class ZumiAPIMessageProcessor {
public:
    explicit ZumiAPIMessageProcessor(std::shared_ptr<ZumiAPIConnection> connection);

    // The one entry for a message; `fromEncrypted` only for the command an envelope carried.
    // Throws what a handler's parameter conversion throws (the receive loop answers it).
    int32_t ProcessCommand(Json::Value message, bool fromEncrypted);

    int32_t SendSuccessResponse(const std::string& command);
    int32_t SendResponse(Json::Value reply);
    int32_t SendErrorResponse(const Json::Value& command, const std::string& error, const Json::Value& errorData);
    int32_t SendNotification(Json::Value notification);

    int32_t NotifyZumiStatus();
    int32_t NotifyAlreadyConnected();

    // Every message leaves in this form: the JSON library's default stream writer.
    static std::string Serialise(const Json::Value& value);

private:
    int32_t DispatchCommand(const Json::Value& message);
    int32_t ProcessApiMessage(const Json::Value& message);
    int32_t NotAvailable(const Json::Value& message);

    std::shared_ptr<ZumiAPIConnection> connection;
};

// Integer parameters: a JSON integer as given, a text read like atoi, anything else -1.
int32_t GetIntParam(const Json::Value& message, const char* name);
