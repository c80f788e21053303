#include "Tools/URL/json_GETer.h"

#include <json/writer.h>

#include <optional>

#include "Tools/URL/UrlTestFixture.h"
#include "Tools/URL/zumiVersion.h"

using zumitest::HeaderList;

class URL_json_GETerTest : public UrlTestFixture {};

TEST_F(URL_json_GETerTest, EveryRowOfTheReplyDecision) {
    const HeaderList json = {{"Content-Type", "application/json; charset=utf-8"}};
    const HeaderList html = {{"Content-Type", "text/html"}};
    const HeaderList none = {};
    struct Row {
        const char* name;
        int status;
        HeaderList type;
        const char* body;
        bool result;
        int storedError;                  // 0: none
        std::optional<int> httpError;     // the request's error when it is in the HTTP category
        const char* parseError;           // nullptr: must be empty; "*": any non-empty text
        const char* json;                 // the value as jsoncpp writes it
    };
    const Row rows[] = {
        {"2xx json parses", 200, json, R"({"a":1})", true, 0, {}, nullptr, R"({"a":1})"},
        {"2xx untyped parses", 200, none, "[1,2]", true, 0, {}, nullptr, "[1,2]"},
        {"2xx json broken", 200, json, "{\"a\":", true, 1001, {}, "*", nullptr},
        {"2xx untyped empty", 200, none, "", true, 1001, {}, "*", nullptr},
        {"2xx html parses", 200, html, "[3]", true, 0, {}, nullptr, "[3]"},
        {"2xx html broken", 200, html, "<html></html>", true, 1002, {},
         "Content-type text/html is not application/json", nullptr},
        {"error json empty", 500, json, "", false, 0, 500, nullptr, "null"},
        {"error json parses", 404, json, R"({"error":"missing"})", false, 0, 404, nullptr, R"({"error":"missing"})"},
        {"error untyped broken", 502, none, "bad gateway", false, 1001, {}, "*", nullptr},
        {"error html", 500, html, "<html>{}</html>", false, 0, 500, nullptr, "null"},
    };
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.Route("GET", "/api/row", Reply(row.status, row.body, row.type));
        zmt::URL_json_GETer g;
        Trust(g);
        EXPECT_EQ(row.result, g.Run(server.Url("/api/row")));
        EXPECT_EQ(row.result, g.ok);
        if (row.storedError) {
            EXPECT_EQ(row.storedError, g.stored_error.value());
            EXPECT_EQ(zmt::URL_GETer::error_category(), g.stored_error.category());
        } else {
            EXPECT_FALSE(g.stored_error.failed());
        }
        if (row.httpError) {
            EXPECT_EQ(*row.httpError, g.error.value());
            EXPECT_EQ(zmt::http_error_category(), g.error.category());
        } else if (!row.result) {
            EXPECT_EQ(g.stored_error, g.error);  // the parse failure wins over the status
        } else {
            EXPECT_FALSE(g.error.failed());
        }
        if (!row.parseError)
            EXPECT_EQ("", g.parse_error);
        else if (std::string(row.parseError) == "*")
            EXPECT_NE("", g.parse_error);
        else
            EXPECT_EQ(row.parseError, g.parse_error);
        if (row.json) {
            EXPECT_EQ(row.json, Json::writeString(writer, g.json_value));
        }
    }
}

TEST_F(URL_json_GETerTest, SendsJsonHeadersBeforeTheCommonOnes) {
    server.Route("POST", "/api/post", Reply(200, "{}", {{"Content-Type", "application/json"}}));
    zmt::URL_json_GETer g;
    Trust(g);
    g.SetHeader("Accept: text/plain");
    g.SetHeader("X-Extra: 1");
    g.SetPostData(R"({"q":"x"})");
    ASSERT_TRUE(g.Run(server.Url("/api/post")));
    const auto request = server.Requests().at(0);
    std::vector<std::string> lines;
    for (const auto& h : request.headers)
        if (h.first != "Host" && h.first != "User-Agent" && h.first != "Content-Length")
            lines.push_back(h.first + ": " + h.second);
    EXPECT_EQ((std::vector<std::string>{"Content-Type: application/json", "Pragma: no-cache",
                                        std::string("X-Zumi-Version: ") + GetAppVersion(), "Accept: text/plain",
                                        "X-Extra: 1"}),
              lines);
    EXPECT_EQ(R"({"q":"x"})", request.body);
}

TEST_F(URL_json_GETerTest, ReadingAFailedParseAssertsAndLogsWithoutTheBody) {
    server.Route("GET", "/api/html", Reply(200, "<html>secret page</html>", {{"Content-Type", "text/html"}}));
    server.Route("GET", "/api/missing", Reply(404, R"({"error":"gone"})", {{"Content-Type", "application/json"}}));
    zmt::URL_json_GETer g;
    Trust(g);
    g.label = "getPreLoginParameters";

    ASSERT_TRUE(g.Run(server.Url("/api/html")));
    const size_t before = Logs().size();
    g.json();
    const std::string log = Logs().substr(before);
    EXPECT_NE(std::string::npos, log.find("ASSERT")) << log;
    EXPECT_NE(std::string::npos,
              log.find("class zmt::URL_json_GETer{getPreLoginParameters} json parse error:Content-type text/html is "
                       "not application/json"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("secret page"));

    // An error reply in JSON is the caller's to read, without an assertion.
    EXPECT_FALSE(g.Run(server.Url("/api/missing")));
    const size_t quiet = Logs().size();
    EXPECT_EQ("gone", g.json()["error"].asString());
    EXPECT_EQ(quiet, Logs().size());
}

TEST_F(URL_json_GETerTest, ResetEmptiesTheValueKeepingObjectsAndArrays) {
    server.Route("GET", "/number", Reply(200, "42"));
    server.Route("GET", "/object", Reply(200, R"({"k":1})"));
    server.Route("GET", "/fail", Reply(503, ""));
    zmt::URL_json_GETer g;
    Trust(g);
    ASSERT_TRUE(g.Run(server.Url("/number")));
    EXPECT_EQ(42, g.json().asInt());
    EXPECT_FALSE(g.Run(server.Url("/fail")));
    EXPECT_TRUE(g.json_value.isNull());

    ASSERT_TRUE(g.Run(server.Url("/object")));
    EXPECT_FALSE(g.Run(server.Url("/fail")));
    EXPECT_TRUE(g.json_value.isObject());
    EXPECT_EQ(0u, g.json_value.size());
}
