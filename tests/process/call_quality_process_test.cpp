// The call-end reports of two real zumi on a desktop of the test's own, in a private network
// namespace, sent to the web service's analytics stand-in: alice presses the video button in
// bob's chat, bob answers automatically, each side reports its connection attempt; then bob's
// zumi is killed, alice's call ends by its own rules, her report of the call arrives with the
// attempt's identifier, and her survey opens.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/AnalyticsStandIn.h"
#include "support/PrivateDesktop.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

// What the web service was asked, for a failure's report.
std::string Asked(const zumitest::HttpsTestServer& web) {
    std::string out;
    for (const zumitest::TestRequest& r : web.Requests()) out += r.method + " " + r.Header("Host") + r.Path() + "\n";
    return out;
}

std::vector<Json::Value> From(const std::vector<Json::Value>& records, const char* member, const std::string& value) {
    std::vector<Json::Value> out;
    for (const Json::Value& r : records)
        if (r[member].asString() == value) out.push_back(r);
    return out;
}

TEST(ZumiCallQuality, AConnectedCallIsReportedByBothSidesAndItsEndByTheCaller) {
    const std::string isolated = EnterPrivateNetwork();
    ASSERT_TRUE(isolated.empty()) << isolated;
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();

    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "Bob-Pw-9"}},
                                    .modules = {"private", "carbons", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    // The internal survey follows every call.
    Json::Value parameters = service.analytics.PostLoginParameters();
    parameters["gdpr_accepted"] = true;
    parameters["internalCallSurvey"] = true;
    // The survey's log goes to the log bucket: the stand-in plays it.
    parameters["S3LogURL"] = service.web.Url("/s3-log");
    service.web.Route("POST", "/s3-log", zumitest::TestResponse{204, {}, ""});
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    service.web.Route("GET", "/api/settings",
                      zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, Json::writeString(compact, parameters)});
    const zumitest::AnalyticsStandIn& stand = service.analytics;

    Home bobHome;
    std::vector<std::string> bobArgs = service.Arguments("bob", "Bob-Pw-9");
    bobArgs.push_back("-auto_accept");
    Child bobZumi(bobHome, bobArgs, desktop.Environment(service, 40, {}));
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadLog(bobHome.Log());
    Home aliceHome;
    Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"),
                    desktop.Environment(service, 41,
                                        {"ZUMI_TEST_CALL_WINDOWS=bob", "ZUMI_TEST_VIDEO_WINDOWS=0,0",
                                         "ZUMI_TEST_CONNECT_TIMEOUT_MS=15000", "ZUMI_TEST_WINDOWS=1"}));
    const auto aliceLog = [&] { return ReadLog(aliceHome.Log()); };
    // Each sign-in describes its system.
    ASSERT_TRUE(stand.WaitFor([](const auto& r) {
        int n = 0;
        for (const auto& rec : r) n += rec.queue == "cq_sys_info";
        return n >= 2;
    }, 180s)) << Asked(service.web) << aliceLog();

    // Each sign-in reports its connection: connected, with the time it took, by password. The
    // report goes out at the connect, before the account's parameters name the project it is
    // filed under, so it is read from the requests, whatever the stand-in answered.
    const auto logins = [&] {
        std::vector<Json::Value> out;
        for (const zumitest::TestRequest& r : service.web.Requests()) {
            if (r.method != "POST" || !r.Path().ends_with("/queues/analytics/messages")) continue;
            Json::Value envelope, record;
            Json::CharReaderBuilder reader;
            std::string errors;
            std::istringstream in(r.body);
            if (!Json::parseFromStream(reader, in, &envelope, &errors)) continue;
            std::istringstream body(envelope["messages"][0]["body"].asString());
            if (Json::parseFromStream(reader, body, &record, &errors) && record["event type"] == "login")
                out.push_back(record);
        }
        return out;
    };
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return logins().size() >= 2; }, 60s)) << Asked(service.web);
    for (const Json::Value& login : logins()) {
        const Json::Value& data = login["event data"];
        EXPECT_EQ(data["result"].asString(), "ok") << login.toStyledString();
        EXPECT_GE(data["connectms"].asInt(), 0) << login.toStyledString();
        EXPECT_EQ(data["authtoken"].asInt(), 0) << login.toStyledString();
        EXPECT_EQ(data["proxy_host"].asString(), "") << login.toStyledString();
        EXPECT_FALSE(data["os"].asString().empty()) << login.toStyledString();
        EXPECT_TRUE(data.isMember("connectionmethod") && data.isMember("device_uuid")) << login.toStyledString();
    }

    int px = 0, py = 0;
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return PointAfter(NewestLineWith(aliceLog(), "Call windows:"), " call button at ", px, py); }, 180s))
        << aliceLog();
    ASSERT_TRUE(MovePointerTo(display, px, py) && ClickPointer(display));
    ASSERT_TRUE(WaitForText(aliceHome.Log(), "to CALL_STATE_ESTABLISHED", 180s)) << aliceLog();

    // alice's attempt (bob's call never passed through connecting): a success with its time
    // to connect.
    ASSERT_TRUE(stand.WaitFor([](const auto& r) {
        for (const auto& rec : r)
            if (rec.queue == "cq_cxn_start") return true;
        return false;
    }, 120s)) << Asked(service.web) << aliceLog();
    const auto aliceAttempts = From(stand.RecordsOf("cq_cxn_start"), "LocalUsr", "alice");
    ASSERT_EQ(aliceAttempts.size(), 1u);
    for (const Json::Value& a : aliceAttempts) {
        EXPECT_TRUE(a["Success"].asBool());
        EXPECT_GT(a["Time3"].asDouble(), 0.0);
        EXPECT_LT(a["Time3"].asDouble(), 240.0);
        EXPECT_EQ(a["UUID"].asString().size(), 36u);
        EXPECT_EQ(a["platform"].asString(), "Win");
        EXPECT_FALSE(a["CxnType"].asString().empty()) << a.toStyledString();
    }
    EXPECT_EQ(aliceAttempts[0]["RemoteUsr"].asString(), "bob");
    KeepScreenshot(display, "call-quality-in-call.png");

    // bob is gone without a goodbye; alice's call ends and she reports it.
    EXPECT_TRUE(bobZumi.KillAndReap());
    ASSERT_TRUE(stand.WaitFor([](const auto& r) {
        for (const auto& rec : r)
            if (rec.queue == "cq_call_info") return true;
        return false;
    }, 180s)) << Asked(service.web) << aliceLog();
    const Json::Value report = stand.RecordsOf("cq_call_info").at(0);
    // The call started the voice engine: the system record sent at its end says how long that took.
    EXPECT_TRUE(stand.WaitFor([](const auto& r) {
        for (const auto& rec : r)
            if (rec.queue == "cq_sys_info" && rec.record["AudioStartupT"].asInt() >= 0) return true;
        return false;
    }, 60s)) << Asked(service.web);
    EXPECT_EQ(report["Ver"].asInt(), 4);
    EXPECT_EQ(report["Local"]["Usr"].asString(), "alice");
    EXPECT_EQ(report["Remote"]["Usr"].asString(), "bob");
    EXPECT_TRUE(report["C"].asBool());  // placed by alice
    EXPECT_TRUE(report["PU"].asBool());
    EXPECT_EQ(report["UUID"].asString(), aliceAttempts[0]["UUID"].asString());
    EXPECT_EQ(report["MediaTransport"]["MediaTransportType"].asString(), "ZUMI_WEBRTC_VIDEO_CHANNEL");
    for (const char* key : {"Local", "Remote", "WebRTC", "MediaTransport", "DA", "DB", "CT", "R", "SynchedTime", "UTC offset"})
        EXPECT_TRUE(report.isMember(key)) << key;
    // Every request carried the project's token and one message (the stand-in refuses others);
    // one still on its way (a later event of the session) is counted before its record.
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return stand.QueueRequests() == int(stand.Records().size()); }, 30s))
        << stand.QueueRequests() << " requests, " << stand.Records().size() << " records";

    // The internal survey opens after the call: alice gives four stars and a comment and
    // sends them; the service hears the rating, the text and the call's attempt identifier.
    ASSERT_TRUE(WaitForText(aliceHome.Log(), "Call survey window shown", 120s)) << aliceLog();
    const auto survey = [&] { return NewestLineWith(aliceLog(), "Top windows:"); };
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return survey().find(" survey send off at ") != std::string::npos; }, 30s))
        << survey();
    KeepScreenshot(display, "call-quality-survey.png");
    RaiseWindowsOf(display, aliceZumi.Pid());
    ASSERT_TRUE(ClickWhere(display, survey(), " survey star3 at ")) << survey();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return survey().find(" survey send on at ") != std::string::npos; }, 30s))
        << survey();
    ASSERT_TRUE(TypeKeysTo(display, "Call Quality Survey", "Clear sound"));
    ASSERT_TRUE(ClickWhere(display, survey(), " survey log unticked at ")) << survey();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return survey().find(" survey log ticked at ") != std::string::npos; }, 30s))
        << survey();
    ASSERT_TRUE(ClickWhere(display, survey(), " survey send on at ")) << survey();
    ASSERT_TRUE(stand.WaitFor([](const auto& r) {
        for (const auto& rec : r)
            if (rec.queue == "client_survey_feedback") return true;
        return false;
    }, 60s)) << Asked(service.web) << survey();
    const Json::Value feedback = stand.RecordsOf("client_survey_feedback").at(0);
    EXPECT_EQ(feedback["rating"].asInt(), 4) << feedback.toStyledString();
    EXPECT_EQ(feedback["text"].asString(), "Clear sound") << feedback.toStyledString();
    ASSERT_EQ(feedback["UUIDs"].size(), 1u) << feedback.toStyledString();
    EXPECT_EQ(feedback["UUIDs"][0]["username"].asString(), "bob");
    EXPECT_EQ(feedback["UUIDs"][0]["UUID"].asString(), aliceAttempts[0]["UUID"].asString());
    // The log went to the bucket under the key the answer names: "<session>_alice_<time>.log".
    const std::string key = feedback["log"].asString();
    EXPECT_NE(key.find("_alice_"), std::string::npos) << key;
    EXPECT_TRUE(key.ends_with(".log")) << key;
    std::string upload;
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            for (const zumitest::TestRequest& r : service.web.Requests())
                if (r.method == "POST" && r.Path() == "/s3-log") upload = r.body;
            return !upload.empty();
        },
        60s))
        << Asked(service.web);
    EXPECT_NE(upload.find("name=\"key\"\r\n\r\n" + key), std::string::npos) << upload.substr(0, 2000);
    EXPECT_NE(upload.find("name=\"file\"; filename=\"" + key + "\""), std::string::npos) << upload.substr(0, 2000);
    EXPECT_NE(upload.find("Call survey window shown"), std::string::npos);  // the log itself
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return survey().find(" survey thanks;") != std::string::npos; }, 10s) ||
                survey().find(" survey ") == std::string::npos)
        << survey();
    KeepScreenshot(display, "call-quality-survey-sent.png");
    // The thanks stand a moment, then the window closes by itself.
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return survey().find(" survey ") == std::string::npos; }, 30s)) << survey();

    aliceZumi.Signal(SIGTERM);
    const int status = aliceZumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << aliceZumi.Stderr();
}

}  // namespace
