#include "Platform/Json.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct BadInput {
    const char* name;
    std::string text;
};

class JsonRejects : public ::testing::TestWithParam<BadInput> {};

TEST_P(JsonRejects, WithAnErrorAndNoException) {
    zplat::JsonParseResult r;
    ASSERT_NO_THROW(r = zplat::ParseJson(GetParam().text));
    EXPECT_FALSE(r);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(r.error.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, JsonRejects,
    ::testing::Values(BadInput{"deep", "{\"a\":" + Nested(200000) + "}"}, BadInput{"deepObjects", std::string(5000, '{')},
                      BadInput{"empty", ""}, BadInput{"blank", " \n\t"}, BadInput{"truncated", "{\"a\": [1, 2"},
                      BadInput{"nul", std::string("{\"a\":\0}", 7)}, BadInput{"garbage", "<html>"},
                      BadInput{"nulInString", std::string("{\"a\":\"x\0y\"}", 11)},
                      BadInput{"latin1", "{\"a\":\"caf\xe9\"}"}, BadInput{"overlong", "{\"a\":\"\xc0\xaf\"}"},
                      BadInput{"surrogate", "{\"a\":\"\xed\xa0\x80\"}"},
                      BadInput{"cutSequence", "{\"a\":\"\xe2\x82\"}"},
                      BadInput{"huge", std::string((16u << 20) + 1, ' ')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Json, AcceptsNestingUpToTheLimitAndBracketsInsideStrings) {
    EXPECT_TRUE(zplat::ParseJson(Nested(64)));
    EXPECT_FALSE(zplat::ParseJson(Nested(65)));
    auto r = zplat::ParseJson("{\"a\":\"" + std::string(1000, '[') + "\\\"\"}");
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ((*r.value)["a"].asString().size(), 1001u);
}

TEST(Json, StrictRootWantsOneObject) {
    zplat::JsonLimits strict;
    strict.strictRoot = true;
    EXPECT_TRUE(zplat::ParseJson("{\"a\":1}", strict));
    EXPECT_FALSE(zplat::ParseJson("[1]", strict));
    EXPECT_FALSE(zplat::ParseJson("{\"a\":1} x", strict));
    EXPECT_FALSE(zplat::ParseJson("{\"a\":1,\"a\":2}", strict));
}

TEST(Json, Utf8TextIsKept) {
    auto r = zplat::ParseJson("{\"a\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\",\"b\":\"\\u0000\"}");
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", (*r.value)["a"].asString());
    EXPECT_EQ(std::string(1, '\0'), (*r.value)["b"].asString());  // an escaped NUL is a value like any other
}

TEST(Json, TypedReadsTreatWrongTypesAsAbsent) {
    Json::Value v;
    ASSERT_TRUE(zplat::ParseJson(R"({"s":"x","n":3,"d":2.5,"b":true,"z":null,"o":{},"a":[]})", v));
    EXPECT_EQ(zplat::JsonString(v, "s"), "x");
    EXPECT_FALSE(zplat::JsonString(v, "n"));
    EXPECT_FALSE(zplat::JsonString(v, "z"));
    EXPECT_EQ(zplat::JsonInt(v, "n"), 3);
    EXPECT_FALSE(zplat::JsonInt(v, "d"));
    EXPECT_FALSE(zplat::JsonInt(v, "b"));
    EXPECT_EQ(zplat::JsonNumber(v, "d"), 2.5);
    EXPECT_EQ(zplat::JsonBool(v, "b"), true);
    EXPECT_FALSE(zplat::JsonBool(v, "n"));
    EXPECT_TRUE(zplat::JsonObject(v, "o"));
    EXPECT_FALSE(zplat::JsonObject(v, "a"));
    EXPECT_TRUE(zplat::JsonArray(v, "a"));
    EXPECT_FALSE(zplat::JsonString(Json::Value("top"), "s"));  // not an object
    EXPECT_FALSE(zplat::JsonString(v, "missing"));
}

TEST(Json, FilesAreReadOnlyUpToTheLimit) {
    char dir[] = "/tmp/zumi-json-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string path = std::string(dir) + "/f.json";
    bool missing = false;
    EXPECT_FALSE(zplat::ParseJsonFile(path, {}, &missing));
    EXPECT_TRUE(missing);
    std::ofstream(path) << "{\"a\":" << std::string(100, ' ') << "1}";
    zplat::JsonLimits small;
    small.maxBytes = 50;
    auto r = zplat::ParseJsonFile(path, small, &missing);
    EXPECT_FALSE(r);
    EXPECT_FALSE(missing);
    EXPECT_NE(std::string::npos, r.error.find("limit")) << r.error;
    r = zplat::ParseJsonFile(path);
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(1, (*r.value)["a"].asInt());
    std::remove(path.c_str());
    std::remove(dir);
}

// Settings-file reads: null is the zero value, other wrong types are reported by their path
// and read as absent, and nothing throws whatever the shape.
TEST(Json, MembersReportWrongTypesByKey) {
    Json::Value v;
    ASSERT_TRUE(zplat::ParseJson(R"({"b":true,"i":7,"big":1e12,"d":2.5,"s":"x","n":null,"o":{"in":"t","k":[1]},
                                    "a":[1],"bs":"true","is":"7","ss":5})",
                                 v));
    std::vector<std::string> reported;
    const zplat::JsonMembers m(v, [&](const std::string& key) { reported.push_back(key); });
    EXPECT_EQ(true, m.Bool("b"));
    EXPECT_EQ(7, m.Int("i"));
    EXPECT_EQ(2.5, m.Number("d"));
    EXPECT_EQ(7.0, m.Number("i"));
    EXPECT_EQ("x", m.String("s"));
    EXPECT_EQ(false, m.Bool("n"));
    EXPECT_EQ(0, m.Int("n"));
    EXPECT_EQ("", m.String("n"));
    EXPECT_FALSE(m.Int("missing"));
    EXPECT_TRUE(reported.empty());

    EXPECT_FALSE(m.Int("big"));
    EXPECT_FALSE(m.Int("d"));
    EXPECT_FALSE(m.Bool("bs"));
    EXPECT_FALSE(m.Int("is"));
    EXPECT_FALSE(m.String("ss"));
    EXPECT_FALSE(m.String("o"));
    EXPECT_TRUE(m.Object("a").isNull());
    EXPECT_TRUE(m.Array("o").isNull());
    const zplat::JsonMembers o = m.Child("o");
    EXPECT_EQ("t", o.String("in"));
    EXPECT_FALSE(o.Int("k"));
    EXPECT_FALSE(m.Child("s").String("in"));  // a text is no object: reported, then nothing inside
    EXPECT_EQ((std::vector<std::string>{"big", "d", "bs", "is", "ss", "o", "a", "o", "o.k", "s"}), reported);
}

// A message's limits: a bridge message, an ICE candidate or a web reply of a megabyte, or a
// hundred thousand brackets deep, is refused with its cause; the same message within them reads.
TEST(Json, MessageLimitsRefuseDepthAndSize) {
    const std::string fill(1000000 - 12, 'x');
    const struct {
        const char* name;
        std::string text;
        const char* error;  // empty: the text reads
    } rows[] = {
        {"hundred thousand deep", "{\"a\":" + Nested(100000) + "}", "nesting deeper than 64"},
        {"a million bytes", "{\"a\":\"" + fill + "\"}", "over the limit"},
        {"control: deep within the limit", "{\"a\":" + Nested(60) + "}", ""},
        {"control: half a megabyte less a little", "{\"a\":\"" + std::string(500000, 'x') + "\"}", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        zplat::JsonParseResult r;
        ASSERT_NO_THROW(r = zplat::ParseJson(row.text, zplat::kMessageJsonLimits));
        if (*row.error) {
            EXPECT_FALSE(r);
            EXPECT_NE(r.error.find(row.error), std::string::npos) << r.error;
        } else {
            EXPECT_TRUE(r) << r.error;
        }
    }
}

// What the log may show of a request: members named for secrets read "XXX" at any depth,
// in parsed values and in texts cut anywhere; everything else stays.
TEST(Json, SecretsAreBlankedForTheLog) {
    Json::Value request;
    request["command"] = "login";
    request["password"] = "pa}ss";
    request["inner"]["access_token"] = "t0k";
    request["inner"]["list"][0]["ApiKey"] = 7;
    request["user"] = "alice";
    const Json::Value shown = zplat::JsonBlankSecrets(request);
    EXPECT_EQ(shown["password"], "XXX");
    EXPECT_EQ(shown["inner"]["access_token"], "XXX");
    EXPECT_EQ(shown["inner"]["list"][0]["ApiKey"], "XXX");
    EXPECT_EQ(shown["command"], "login");
    EXPECT_EQ(shown["user"], "alice");
    EXPECT_EQ(request["password"], "pa}ss");  // a copy

    const struct {
        const char* text;
        const char* shown;
    } texts[] = {
        {R"({"command":"login","password":"pa}ss"})", R"({"command":"login","password":"XXX"})"},
        {R"({"command":"login","password":"pa)", R"({"command":"login","password":"XXX")"},
        {R"({"command" : "x", "token" : 12345, "user":"u"})", R"({"command" : "x", "token" : "XXX", "user":"u"})"},
        {R"({"tcpApiKey":{"a":"s}"},"b":"\"key\":1"})", R"({"tcpApiKey":"XXX","b":"\"key\":1"})"},
        {R"({"secret":)", R"({"secret":"XXX")"},
        {R"({"command":"get zumi status"})", R"({"command":"get zumi status"})"},
    };
    for (const auto& row : texts) EXPECT_EQ(zplat::JsonTextBlankSecrets(row.text), row.shown) << row.text;
}

}  // namespace
