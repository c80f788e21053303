#include "ApplicationLayer/Config/zumiRegion.h"

#include <json/reader.h>

#include <atomic>
#include <memory>

#include "ServerParametersFixture.h"
#include "support/WaitUntil.h"

namespace {

using ZumiRegionTest = ServerParametersTest;

// "alice:secret-pw" in Base64.
const char kBasic[] = "Basic YWxpY2U6c2VjcmV0LXB3";

TEST_F(ZumiRegionTest, LookupStoresRegionAndReportsIt) {
    server.Route("GET", "/region", [](const zumitest::TestRequest& req) {
        return req.Header("Authorization") == kBasic ? Reply(200, R"({"region":"eu-west"})") : Reply(401, "{}");
    });
    Json::Value event;
    ServerParameters::RegisterTarget("VavaSendEvent", [&](const Json::Value& v) { event = v; });
    const std::string url = server.Url("/region");
    settings().SetRegionUrl(url.data(), url.size());
    EXPECT_TRUE(LookUpRegion(url));
    EXPECT_EQ("eu-west", settings().GetRegion());
    EXPECT_EQ("zodezu_event_fetch_region", event["name"].asString());
    EXPECT_EQ(url, event["data"]["regionUrl"].asString());
    EXPECT_EQ("", event["data"]["ip"].asString());
    EXPECT_TRUE(event["data"]["elapsedMS"].isUInt64());
}

// The user signs out while the lookup waits for its answer: the answer belongs to the session
// that ended and is neither stored for the next one nor reported (the control: the case above,
// where the same answer is stored and reported).
TEST_F(ZumiRegionTest, AnAnswerArrivingAfterSignOutIsDropped) {
    const std::string url = server.Url("/region");
    server.Route("GET", "/region", [](const zumitest::TestRequest&) {
        ZumiRuntimeSettings::Instance().ResetToDefaults();
        return Reply(200, R"({"region":"eu-west","ip":"203.0.113.9"})");
    });
    bool reported = false;
    ServerParameters::RegisterTarget("VavaSendEvent", [&](const Json::Value&) { reported = true; });
    settings().SetRegionUrl(url.data(), url.size());
    EXPECT_FALSE(LookUpRegion(url));
    EXPECT_EQ("", settings().GetRegion());
    EXPECT_EQ("", settings().GetRegionIp());
    EXPECT_FALSE(reported);
    EXPECT_EQ(1u, server.Requests().size());
}

TEST_F(ZumiRegionTest, AnswerWithoutRegionChangesNothingAfterTwoAttempts) {
    server.Route("GET", "/region", Reply(200, R"({"ip":"1.2.3.4"})"));
    EXPECT_FALSE(LookUpRegion(server.Url("/region")));
    server.Route("GET", "/region", Reply(500, "{}"));
    server.ClearRequests();
    EXPECT_FALSE(LookUpRegion(server.Url("/region")));
    EXPECT_EQ(2u, server.Requests().size());
    EXPECT_EQ("", settings().GetRegion());
}

TEST_F(ZumiRegionTest, CredentialsOnlyToTheWebApiOverHttps) {
    server.Route("GET", "/region", Reply(200, R"({"region":"x"})"));
    EXPECT_TRUE(LookUpRegion(server.LocalhostUrl("/region")));  // another origin
    ASSERT_EQ(1u, server.Requests().size());
    EXPECT_FALSE(server.Requests()[0].HasHeader("Authorization"));
    EXPECT_TRUE(MayCarryWebApiCredentials(server.Url("/api/x")));
    EXPECT_FALSE(MayCarryWebApiCredentials(server.LocalhostUrl("/api/x")));
    settings().webApiBaseUrl = "http://127.0.0.1:1";
    EXPECT_FALSE(MayCarryWebApiCredentials("http://127.0.0.1:1/api"));
}

TEST_F(ZumiRegionTest, ComplianceAcceptancePostsJsonWithCredentials) {
    server.Route("POST", "/api/compliance/update", [](const zumitest::TestRequest& req) {
        Json::Value body;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        const bool parsed = reader->parse(req.body.data(), req.body.data() + req.body.size(), &body, &errors);
        const bool good = parsed && body == [] { Json::Value v; v["type"] = "gdpr"; return v; }() &&
                          req.Header("Authorization") == kBasic && req.Header("Content-Type") == "application/json";
        return Reply(good ? 200 : 400, "{}");
    });
    EXPECT_TRUE(PostGDPRAccepted());
    EXPECT_EQ(1u, server.Requests().size());
    EXPECT_NE(std::string::npos, Logs().find("ZumiRuntimeSettings::setGDPRAccepted Succeed"));
}

// The acceptance needs only the answer's status: a server whose body never ends neither holds
// the post nor fills the client's memory. The server stops on its own after far more than the
// client may take, so a client that reads everything still ends.
TEST_F(ZumiRegionTest, AnEndlessAnswerToTheAcceptanceIsReadNoFurtherThanNeeded) {
    constexpr size_t kPiece = 64 * 1024;
    constexpr size_t kServerGivesUp = 96u << 20;
    // Shared with the server's thread, which may still be writing when the post returns.
    auto written = std::make_shared<std::atomic<size_t>>(0);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    zumitest::TestResponse endless;
    endless.status = 200;
    endless.stream = [written, ended](const std::function<bool(const std::string&)>& write,
                                      const std::function<bool()>& stopping) {
        const std::string piece(kPiece, 'x');
        while (!stopping() && written->load() < kServerGivesUp && write(piece)) *written += kPiece;
        *ended = true;
    };
    server.Route("POST", "/api/compliance/update", endless);
    EXPECT_TRUE(PostGDPRAccepted());
    EXPECT_EQ(1u, server.Requests().size());
    // The client went away: the server's writes fail long before it would give up by itself,
    // having put out what the sockets' buffers took, not the whole stream.
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return ended->load(); }));
    EXPECT_LT(written->load(), size_t(24u << 20));
}

TEST_F(ZumiRegionTest, ThreeFailedPostsLogFailureOnce) {
    server.Route("POST", "/api/compliance/update", Reply(500, "{}"));
    settings().gdprAccepted = true;
    EXPECT_FALSE(PostGDPRAccepted());
    EXPECT_EQ(3u, server.Requests().size());
    const std::string logs = Logs();
    const size_t first = logs.find("setGDPRAccepted Failed");
    ASSERT_NE(std::string::npos, first);
    EXPECT_EQ(std::string::npos, logs.find("setGDPRAccepted Failed", first + 1));
    EXPECT_TRUE(settings().gdprAccepted);
}

}  // namespace
