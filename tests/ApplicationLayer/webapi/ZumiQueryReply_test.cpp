// The answer to a link's query as the command queue takes it: decorated commands in order, a
// bounded batch, and one malformed command refusing the whole batch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApplicationLayer/webapi/ZumiQueryReply.h"

namespace {

using Result = webapi::QueryBatch::Result;

Json::Value ReplyOf(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

struct ReplyCase {
    const char* name;
    std::string reply;
    Result result;
    size_t commands;
    bool notify;
};

TEST(ZumiQueryReply, RepliesGiveAWholeBatchOrNone) {
    std::string many = R"({"commands": [)";
    for (int i = 0; i < 257; ++i) many += std::string(i ? "," : "") + R"({"wait": {"delay": 0}})";
    many += "]}";
    const std::vector<ReplyCase> cases = {
        {"two commands", R"({"commands": [{"setUser": {}}, {"notify_startup": null}], "newuri": "n"})", Result::Ok, 2, true},
        {"no notify", R"({"commands": [{"checkpoint": {"label": "x"}}]})", Result::Ok, 1, false},
        {"a command of two members", R"({"commands": [{"call": {}}, {"a": 1, "b": 2}]})", Result::Invalid, 0, false},
        {"a command that is no object", R"({"commands": [{"call": {}}, "hangup"]})", Result::Invalid, 0, false},
        {"an empty array", R"({"commands": []})", Result::NoCommands, 0, false},
        {"no array", R"({"commands": {"call": {}}})", Result::NoCommands, 0, false},
        {"no object", R"([1, 2])", Result::NoCommands, 0, false},
        {"more than the batch may hold", many, Result::Invalid, 0, false},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const webapi::QueryBatch batch = webapi::ReadQueryReply(ReplyOf(c.reply), "K", "Q", false, 256);
        EXPECT_EQ(batch.result, c.result);
        EXPECT_EQ(batch.commands.size(), c.commands);
        EXPECT_EQ(batch.hasNotifyStartup, c.notify);
    }
}

TEST(ZumiQueryReply, ArgumentsAreDecoratedUnlessTheyAreAnArray) {
    const webapi::QueryBatch batch = webapi::ReadQueryReply(
        ReplyOf(R"({"commands": [{"setUser": {"username": "u"}}, {"tileWindows": [1]}, {"hangup": null}], "newuri": "N"})"),
        "K", "Q", true, 256);
    ASSERT_EQ(batch.commands.size(), 3u);
    const Json::Value& user = batch.commands[0]["setUser"];
    EXPECT_EQ(user["username"], "u");
    EXPECT_EQ(user["_apikey"], "K");
    EXPECT_EQ(user["_queryid"], "Q");
    EXPECT_EQ(user["_newuri"], "N");
    EXPECT_EQ(user["_from_cmdline"], true);
    EXPECT_EQ(batch.commands[1]["tileWindows"], ReplyOf("[1]"));
    EXPECT_EQ(batch.commands[2]["hangup"]["_apikey"], "K") << "a null argument becomes an object";
}

}  // namespace
