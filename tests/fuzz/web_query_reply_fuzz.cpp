// The web API's answer to a link's query, as any server (or a party in its path) may send it:
// read into a batch that is whole and bounded, or refused.
#include <json/json.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "ApplicationLayer/webapi/ZumiQueryReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* begin = reinterpret_cast<const char*>(data);
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value reply;
    std::string errors;
    if (!reader->parse(begin, begin + size, &reply, &errors)) return 0;
    const webapi::QueryBatch batch = webapi::ReadQueryReply(reply, "key", "id", true, 8);
    using Result = webapi::QueryBatch::Result;
    if (batch.result != Result::Ok && !batch.commands.empty()) std::abort();
    if (batch.commands.size() > 8) std::abort();
    for (const Json::Value& cmd : batch.commands) {
        if (!cmd.isObject() || cmd.size() != 1) std::abort();
        const Json::Value& args = cmd[cmd.getMemberNames().front()];
        if (!args.isArray() && (!args.isObject() || args["_apikey"] != "key" || args["_from_cmdline"] != true))
            std::abort();
    }
    return 0;
}
