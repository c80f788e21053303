// A clinician's zumi works a stand-in clinic platform named in the account's parameters: it
// signs in with its XMPP login token, lists the platform's visits, watches the waiting
// patient's presence over the presence channel, and calls the patient's own zumi through the
// taken visit; a platform user without a visit is not called at all.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <string>
#include <vector>

#include "process/CallRig.h"
#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "support/ClinicPlatformStandIn.h"
#include "support/ClinicPresenceStandIn.h"
#include "support/TestPki.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

constexpr char kLoginToken[] = "ctok";
constexpr char kLoginSeries[] = "cser";

xmpprig::ProsodyServer ClinicServer() {
    return xmpprig::ProsodyServer(
        {.accounts = {{"doc", "Doc-Pw-9"}, {"pa+pat1", "Pat-Pw-9"}, {"pa+ghost", "Ghost-Pw-9"}},
         .modules = {"private", "test_rosters", "test_iq_replies"},
         .hostConfig = {"test_rosters = { doc = { [\"pa+pat1\"] = \"both\"; [\"pa+ghost\"] = \"both\" }; "
                        "[\"pa+pat1\"] = { doc = \"both\" }; [\"pa+ghost\"] = { doc = \"both\" } }",
                        std::string("test_iq_replies = { [\"zumi:login-token\"] = \"<query xmlns='zumi:login-token'><token>") +
                            kLoginToken + "</token><series>" + kLoginSeries + "</series></query>\" }"}});
}

TEST(ClinicProcess, AClinicianSignsInListsVisitsSeesThePatientAndCallsThroughATakenVisit) {
    xmpprig::ProsodyServer prosody = ClinicServer();
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);
    zumitest::ClinicPlatformStandIn platform(service.web, "/pa/api/", "key-a");
    platform.password = std::string(kLoginToken) + " " + kLoginSeries;
    Json::Value visit;
    visit["id"] = "v1";
    visit["member_id"] = "m-1";
    visit["account_code"] = "acct";
    visit["member"]["zumiid"] = "pa+pat1";
    visit["member"]["first_name"] = "Pat";
    visit["member"]["last_name"] = "One";
    platform.AddVisit(visit);
    // The account's parameters name the platform.
    Json::Value parameters;
    parameters["gdpr_accepted"] = true;
    Json::Value module;
    module["type"] = "clinic_dashboard";
    module["version"] = 1;
    module["api_endpoint"] = platform.BaseUrl();
    module["api_key"] = "key-a";
    module["title"] = "Clinic A";
    parameters["modules"]["pa"].append(module);
    service.web.Route("GET", "/api/settings",
                      zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, Json::FastWriter().write(parameters)});
    zumitest::ClinicPresenceStandIn presence;
    presence.SetPresence("pa%2bpat1", [] {
        Json::Value e;
        e["desk"]["state"] = "available";
        return e;
    }());
    const std::string bundle = zumitest::WriteTempFile(zumi_test::ReadFile(service.web.CaFile()) +
                                                           zumi_test::ReadFile(prosody.caFile()) +
                                                           zumi_test::ReadFile(presence.CaFile()),
                                                       "zumi-clinic-bundle");

    Home docHome;
    docHome.Write("config/zumi/registry.json",
                  R"({"Software\\Zumi\\Client": {"ClinicPresenceHost": {"type": "string", "data": "127.0.0.1:)" +
                      std::to_string(presence.Port()) + R"("}}})");
    std::vector<std::string> env = service.Environment(41);
    env.insert(env.end(), {"ZUMI_CA_BUNDLE=" + bundle, "ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState",
                           "ZUMI_TEST_CALLS=pa+ghost@" + domain + ",pa+pat1@" + domain,
                           "ZUMI_TEST_CALLS_WAIT=pa+pat1@" + domain + "=1"});
    Child docZumi(docHome, service.Arguments("doc", "Doc-Pw-9"), env);
    const auto docLog = [&] { return ReadLog(docHome.Log()); };

    // Signed in with the XMPP login token; the visit is listed and its patient watched.
    ASSERT_TRUE(WaitForText(docHome.Log(), "ClinicAPI: 1 visits of pa, 1 patients watched", 240s)) << docLog();
    const auto logins = platform.Requests("users/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].body["username"].asString(), "doc");
    EXPECT_TRUE(callrig::WaitUntil([&] { return platform.Count("users/alive") >= 1; }, 60s));
    ASSERT_TRUE(callrig::WaitUntil([&] {
        for (const auto& f : presence.Received())
            if (f.find("/presence/pa%2bpat1") != std::string::npos) return true;
        return false;
    }, 60s)) << docLog();
    EXPECT_TRUE(WaitForText(docHome.Log(), "ClinicPresenceService: status 1 for", 60s)) << docLog();
    // No token or password ever reaches the log.
    EXPECT_EQ(docLog().find(platform.Token()), std::string::npos);
    EXPECT_EQ(docLog().find(std::string(kLoginToken) + " " + kLoginSeries), std::string::npos);

    // The patient signs in; the clinician's calls go out once the patient shows.
    Home patHome;
    Child patZumi(patHome, [&] {
        auto args = service.Arguments("pa+pat1", "Pat-Pw-9");
        args.push_back("-auto_accept");
        return args;
    }(), service.Environment(42));
    ASSERT_TRUE(WaitForText(docHome.Log(), "Trying to call a user with platform but no valid visit", 300s)) << docLog();
    EXPECT_TRUE(WaitForText(docHome.Log(), "Call Failed: This visit is no longer valid.", 60s)) << docLog();
    ASSERT_TRUE(callrig::WaitUntil([&] { return platform.Count("visits/v1/take") == 1; }, 60s)) << docLog();
    const auto take = platform.Requests("visits/v1/take")[0];
    EXPECT_EQ(take.body["call_type"].asString(), "direct");
    EXPECT_EQ(take.body["action"].asString(), "call");
    EXPECT_EQ(take.body["zumiid"].asString(), "pa+pat1");
    // The call rings at the patient's zumi and connects (the logs name users by pseudonyms).
    EXPECT_TRUE(callrig::WaitForCount(patHome.Log(), "change callstate from CALL_STATE_RINGING to CALL_STATE_ESTABLISHED",
                                      1, 240s))
        << ReadLog(patHome.Log());
    EXPECT_TRUE(callrig::WaitForCount(docHome.Log(), "change callstate from CALL_STATE_CONNECTING to CALL_STATE_ESTABLISHED",
                                      1, 240s))
        << docLog();
    // The platform user without a visit (called first) heard nothing.
    const std::string log = docLog();
    const std::string calling = "Test action: calling ";
    const size_t first = log.find(calling);
    ASSERT_NE(first, std::string::npos);
    const std::string ghost = log.substr(first + calling.size(), log.find('\n', first) - first - calling.size());
    EXPECT_EQ(log.find("Sending call request to " + ghost), std::string::npos) << log;
    EXPECT_NE(log.find("Sending call request to "), std::string::npos) << log;

    callrig::Quit(docZumi);
    callrig::Quit(patZumi);
    ::unlink(bundle.c_str());
}

}  // namespace
