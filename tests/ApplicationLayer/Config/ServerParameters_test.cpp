/*
 * Checks how loosely typed JSON values become numbers and bools, and which headers a parameters
 * request carries. The conversion tests are tables: each text is parsed, converted and turned into
 * a string by Outcome, so results and exceptions are compared in the same way. The request tests
 * fetch once from a local HTTPS server and then inspect what that server received.
 */
#include "ApplicationLayer/Config/ServerParameters.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "Tools/URL/zumiVersion.h"
#include "Tools/Windows/zumiSystemInfo.h"
#include "support/HttpsTestServer.h"

#include "support/JsonText.h"

namespace {

// A conversion's outcome as text: the number, or "throws: <message>".
template <class F>
std::string Outcome(F convert, const Json::Value& value) {
    // Only std::runtime_error becomes text; an exception of another kind escapes and fails the
    // test. A bool is promoted to int by to_string, so it reads "1" or "0".
    try {
        return std::to_string(convert(value));
    } catch (const std::runtime_error& e) {
        return std::string("throws: ") + e.what();
    }
}

struct Row {
    const char* json;  // a JSON document holding the value
    const char* expected;
};

TEST(JsonValueConversionTest, AsInt) {
    // Numbers must fit exactly: 3.0 gives 3, while 3.5 and 2147483648 throw. Strings are lenient:
    // leading digits count ("12abc" is 12), no digits give 0, and values out of range stop at the
    // nearest limit.
    const char* error = "throws: Input JSON value is neither an int nor a string";
    const Row rows[] = {
        {"42", "42"},          {"-7", "-7"},        {"3.0", "3"},          {"3.5", error},
        {"true", error},       {"null", error},     {"[1]", error},        {"\"12abc\"", "12"},
        {"\"abc\"", "0"},      {"\" -5\"", "-5"},   {"2147483648", error}, {"\"99999999999\"", "2147483647"},
        {"\"-99999999999\"", "-2147483648"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.expected, Outcome(JsonValueAsInt, Parse(row.json))) << row.json;
}

TEST(JsonValueConversionTest, AsUInt) {
    // The number -1 throws, but the string "-1" wraps to 4294967295 and "-2" to 4294967294. A
    // string that is too large stops at the maximum.
    const char* error = "throws: Input JSON value is neither an uint nor a string";
    const Row rows[] = {
        {"42", "42"},         {"4294967295", "4294967295"}, {"-1", error},           {"2.0", "2"},
        {"false", error},     {"\"17x\"", "17"},            {"\"x\"", "0"},          {"\"-1\"", "4294967295"},
        {"\"-2\"", "4294967294"}, {"\"99999999999\"", "4294967295"}, {"{}", error},
    };
    for (const Row& row : rows) EXPECT_EQ(row.expected, Outcome(JsonValueAsUInt, Parse(row.json))) << row.json;
}

TEST(JsonValueConversionTest, AsUInt64) {
    // 18446744073709551615 is 2^64 - 1, the largest value that fits; the double 2^64 is the first
    // one past it and must throw.
    const char* error = "throws: Input JSON value is neither an uint64_t nor a string";
    const Row rows[] = {
        {"18446744073709551615", "18446744073709551615"},
        {"5", "5"},
        {"-1", error},
        {"2.0", "2"},
        {"2.5", error},
        {"-2.0", error},
        {"1.8446744073709552e19", error},  // 2^64
        {"\"18446744073709551615\"", "18446744073709551615"},
        {"\"12 apples\"", "12"},
        {"null", error},
        {"true", error},
    };
    for (const Row& row : rows) EXPECT_EQ(row.expected, Outcome(JsonValueAsUInt64, Parse(row.json))) << row.json;
}

TEST(JsonValueConversionTest, AsBool) {
    // A number is true unless it is 0, and null is false. Strings are accepted only as "true" or
    // "false" in any case, so "1" throws although the number 2 is true.
    const char* error = "throws: Input JSON is a string and not convertible to a bool";
    const Row rows[] = {
        {"true", "1"},      {"false", "0"},    {"0", "0"},       {"2", "1"},         {"null", "0"},
        {"\"TRUE\"", "1"},  {"\"False\"", "0"}, {"\"yes\"", error}, {"\"1\"", error}, {"\"\"", error},
    };
    for (const Row& row : rows) EXPECT_EQ(row.expected, Outcome(JsonValueAsBool, Parse(row.json))) << row.json;
}

class ParametersRequestTest : public ::testing::Test {
protected:
    // The language source is a process-wide setting and would otherwise reach later tests.
    void TearDown() override { ServerParameters::SetLanguageSource(nullptr); }

    // Expects exactly one recorded request, so a test that fetches repeatedly must call
    // ClearRequests in between.
    zumitest::TestRequest Fetch() {
        server.Route("GET", "/api/settings", zumitest::TestResponse{200, {{"Content-Type", "application/json"}},
                                                                    R"({"disableInvite":"true"})"});
        ServerParameters::parameters_GETer getter;
        // The test server's certificate comes from its own CA, which the handle must know before
        // Run connects.
        EXPECT_EQ(CURLE_OK, curl_easy_setopt(getter.handle, CURLOPT_CAINFO, server.CaFile().c_str()));
        EXPECT_TRUE(getter.Run(server.Url("/api/settings"))) << getter.error.message();
        EXPECT_EQ("true", getter.json()["disableInvite"].asString());
        const auto requests = server.Requests();
        EXPECT_EQ(1u, requests.size());
        // A failed EXPECT does not stop the function, so an empty list must not reach back().
        return requests.empty() ? zumitest::TestRequest{} : requests.back();
    }

    zumitest::HttpsTestServer server;
};

TEST_F(ParametersRequestTest, DescribesTheClientInItsHeaders) {
    ServerParameters::SetLanguageSource([] { return std::string("de-DE"); });
    const zumitest::TestRequest request = Fetch();
    char os[256] = {};
    GetWindowsVersionText(os, sizeof os);
    EXPECT_EQ(os, request.Header("OS"));
    EXPECT_EQ(GetAppVersion(), request.Header("Ver"));
    EXPECT_EQ("de-DE", request.Header("X-Language"));
    EXPECT_EQ(IsMsiInstall() ? "true" : "false", request.Header("X-MSI"));
    EXPECT_EQ("application/json", request.Header("Content-Type"));
    EXPECT_EQ("application/json", request.Header("Accept"));
    EXPECT_EQ("no-cache", request.Header("Pragma"));
    EXPECT_EQ(GetAppVersion(), request.Header("X-Zumi-Version"));
}

TEST_F(ParametersRequestTest, LanguageDefaultsToEnUs) {
    // Two ways of having no language, no source at all and a source that returns an empty string,
    // must both end in the default.
    for (const std::function<std::string()>& source :
         {std::function<std::string()>(), std::function<std::string()>([] { return std::string(); })}) {
        ServerParameters::SetLanguageSource(source);
        EXPECT_EQ("en-US", Fetch().Header("X-Language"));
        server.ClearRequests();
    }
}

}  // namespace
