#include "Platform/Json.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(Json, InvalidUtf8IsNotAnException) {
    EXPECT_NO_THROW(zplat::ParseJson("{\"a\":\"\xff\xfe\xc3\"}"));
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

}  // namespace
