#pragma once
// The web API's answer to a link's query, read into the batch the command queue takes.
#include <json/json.h>

#include <cstddef>
#include <string>
#include <vector>

namespace webapi {

struct QueryBatch {
    enum class Result { Ok, NoCommands, Invalid } result = Result::NoCommands;
    std::vector<Json::Value> commands;  // decorated, in the reply's order
    bool hasNotifyStartup = false;      // the page starts the client itself
};

// Each command must be an object of one member and there may be at most `maxCommands` of
// them; arguments that are not an array get "_apikey", "_queryid", "_newuri" (the reply's
// "newuri") and "_from_cmdline" (arguments that are no object become one first).
QueryBatch ReadQueryReply(const Json::Value& reply, const std::string& apiKey, const std::string& queryId,
                          bool fromCmdline, size_t maxCommands);

}  // namespace webapi
