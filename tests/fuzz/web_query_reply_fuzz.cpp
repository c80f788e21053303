// The web API's answer to a link's query, as any server (or a party in its path) may send it:
// read into a batch that is whole and bounded, or refused.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ApplicationLayer/webapi/ZumiQueryReply.h"
#include "Platform/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Read as the web API's getter reads every reply.
    const zplat::JsonParseResult parsed = zplat::ParseJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    const Json::Value& reply = *parsed.value;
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
