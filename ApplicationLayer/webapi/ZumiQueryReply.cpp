#include "ApplicationLayer/webapi/ZumiQueryReply.h"

namespace webapi {

QueryBatch ReadQueryReply(const Json::Value& reply, const std::string& apiKey, const std::string& queryId,
                          bool fromCmdline, size_t maxCommands) {
    QueryBatch batch;
    if (!reply.isObject()) return batch;
    const Json::Value& commands = reply["commands"];
    const std::string newUri = reply["newuri"].isString() ? reply["newuri"].asString() : std::string();
    if (!commands.isArray() || commands.empty()) return batch;
    if (commands.size() > maxCommands) {
        batch.result = QueryBatch::Result::Invalid;
        return batch;
    }
    for (Json::Value cmd : commands) {
        if (!cmd.isObject() || cmd.size() != 1) {
            batch.commands.clear();
            batch.result = QueryBatch::Result::Invalid;
            return batch;
        }
        const std::string name = cmd.getMemberNames().front();
        Json::Value& args = cmd[name];
        if (!args.isArray()) {
            if (!args.isObject()) args = Json::Value(Json::objectValue);
            args["_apikey"] = apiKey;
            args["_queryid"] = queryId;
            args["_newuri"] = newUri;
            args["_from_cmdline"] = fromCmdline;
        }
        if (name == "notify_startup") batch.hasNotifyStartup = true;
        batch.commands.push_back(std::move(cmd));
    }
    batch.result = QueryBatch::Result::Ok;
    return batch;
}

}  // namespace webapi
