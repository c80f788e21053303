// The clinic page of a clinician's zumi on the test's own X server: signed in to two stand-in
// platforms, it lists both waiting rooms under their titles, a patient whose name looks like
// markup shows as typed, and typing in the search box narrows the list to the matching
// patients and back. The Clinic entry is reached with real pointer and key events; the
// screen's pictures are kept.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/ClinicPlatformStandIn.h"
#include "support/ClinicPresenceStandIn.h"
#include "support/PrivateDesktop.h"
#include "support/TestFolders.h"
#include "support/TestPki.h"
#include "support/WaitUntil.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

constexpr char kLoginToken[] = "ptok";
constexpr char kLoginSeries[] = "pser";

xmpprig::ProsodyServer ClinicPageServer() {
    return xmpprig::ProsodyServer(
        {.accounts = {{"doc", "Doc-Pw-9"}, {"pa+ann", "Pat-Pw-9"}, {"pa+tag", "Pat-Pw-9"}, {"pb+bob", "Pat-Pw-9"}},
         .modules = {"private", "test_iq_replies"},
         .hostConfig = {std::string("test_iq_replies = { [\"zumi:login-token\"] = \"<query xmlns='zumi:login-token'><token>") +
                        kLoginToken + "</token><series>" + kLoginSeries + "</series></query>\" }"}});
}

Json::Value Visit(const std::string& id, const std::string& patient, const std::string& first, const std::string& last,
                  const std::string& room) {
    Json::Value visit;
    visit["id"] = id;
    visit["member_id"] = "m-" + id;
    visit["account_code"] = "acct";
    visit["member"]["zumiid"] = patient;
    visit["member"]["first_name"] = first;
    visit["member"]["last_name"] = last;
    visit["member"]["full_name"] = last.empty() ? first : first + " " + last;
    visit["room"]["name"] = room;
    visit["start"] = static_cast<Json::Int64>(::time(nullptr) - 3725);
    return visit;
}

TEST(ClinicPageProcess, ListsBothWaitingRoomsShowsNamesAsTypedAndSearches) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    xmpprig::ProsodyServer prosody = ClinicPageServer();
    XmppSignInService service(prosody);
    zumitest::ClinicPlatformStandIn pa(service.web, "/pa/api/", "key-a");
    zumitest::ClinicPlatformStandIn pb(service.web, "/pb/api/", "key-b");
    zumitest::ClinicPresenceStandIn presence;
    for (auto* platform : {&pa, &pb}) platform->password = std::string(kLoginToken) + " " + kLoginSeries;
    pa.AddVisit(Visit("v1", "pa+ann", "Ann", "Smith", "Room 1"));
    pa.AddVisit(Visit("v2", "pa+tag", "<b>x</b>", "", "<i>Room 2</i>"));
    pb.AddVisit(Visit("v3", "pb+bob", "Bob", "Jones", "Room 3"));

    Json::Value parameters;
    parameters["gdpr_accepted"] = true;
    const auto module = [](const zumitest::ClinicPlatformStandIn& p, const char* key, const char* title) {
        Json::Value m;
        m["type"] = "clinic_dashboard";
        m["version"] = 1;
        m["api_endpoint"] = p.BaseUrl();
        m["api_key"] = key;
        m["title"] = title;
        return m;
    };
    parameters["modules"]["pa"].append(module(pa, "key-a", "Clinic A"));
    parameters["modules"]["pb"].append(module(pb, "key-b", "Clinic B"));
    service.web.Route("GET", "/api/settings",
                      zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, Json::FastWriter().write(parameters)});
    const std::string bundle = zumitest::WriteTempFile(zumi_test::ReadFile(service.web.CaFile()) +
                                                           zumi_test::ReadFile(prosody.caFile()) +
                                                           zumi_test::ReadFile(presence.CaFile()),
                                                       "zumi-clinic-page-bundle");
    Home home;
    home.Write("config/zumi/registry.json",
               R"({"Software\\Zumi\\Client": {"ClinicPresenceHost": {"type": "string", "data": "127.0.0.1:)" +
                   std::to_string(presence.Port()) + R"("}}})");
    std::vector<std::string> env = desktop.Environment(service, 49, {"ZUMI_CA_BUNDLE=" + bundle, "ZUMI_TEST_CLINIC=1"});
    Child zumi(home, service.Arguments("doc", "Doc-Pw-9"), env);
    const auto log = [&] { return ReadLog(home.Log()); };
    const auto page = [&] { return NewestLineWith(log(), "Clinic page:"); };

    ASSERT_TRUE(zumi_test::WaitUntil([&] { return page().find(" entry at ") != std::string::npos; }, 240s)) << log();
    // Open the page with the pointer until both rooms' patients are painted.
    const auto listed = [&] {
        const std::string line = page();
        return line.find("{Clinic A}") != std::string::npos && line.find("{Clinic B}") != std::string::npos &&
               line.find("[Bob Jones|") != std::string::npos && line.find("[Ann Smith|") != std::string::npos &&
               line.find("[<b>x</b>|") != std::string::npos;
    };
    for (int attempt = 0; attempt < 3 && page().find(" search at ") == std::string::npos; ++attempt) {
        RaiseWindowsOf(display, zumi.Pid());
        ASSERT_TRUE(ClickWhere(display, page(), " entry at "));
        zumi_test::WaitUntil([&] { return page().find(" search at ") != std::string::npos; }, 10s);
    }
    ASSERT_TRUE(zumi_test::WaitUntil(listed, 120s)) << page() << "\n" << LastLinesOf(log(), 60);
    std::string line = page();
    // The markup-like name and room show as typed; the waiting patients show how long they waited.
    EXPECT_NE(line.find("[<b>x</b>|seen|Room: <i>Room 2</i>|Wait Time:"), std::string::npos) << line;
    EXPECT_NE(line.find("[Ann Smith|seen|Room: Room 1|Wait Time:"), std::string::npos) << line;
    EXPECT_EQ(line.find("error \""), std::string::npos) << line;
    // Both platforms signed in with the account's login token, and each listed its visits.
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return pa.Count("visits.json") >= 1 && pb.Count("visits.json") >= 1; }, 60s));
    KeepScreenshot(display, "clinic-page-both-rooms.png");

    // Real keys into the search box: only Ann is left, then everyone again.
    ASSERT_TRUE(ClickWhere(display, line, " search at "));
    ASSERT_TRUE(TypeKeys(display, "aNn"));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return page().find(" filter \"aNn\"") != std::string::npos; }, 30s)) << page();
    ASSERT_TRUE(zumi_test::WaitUntil([&] {
        const std::string l = page();
        return l.find("[Ann Smith|") != std::string::npos && l.find("[Bob Jones|") == std::string::npos &&
               l.find("[<b>x</b>|") == std::string::npos;
    }, 30s)) << page();
    KeepScreenshot(display, "clinic-page-search.png");
    ASSERT_TRUE(TypeKeys(display, "zz"));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return page().find(" no match") != std::string::npos; }, 30s)) << page();
    ASSERT_TRUE(StrikeKey(display, "BackSpace", 5));
    ASSERT_TRUE(zumi_test::WaitUntil(listed, 30s)) << page();
    // No platform token reaches the log.
    const std::string all = log();
    for (auto* platform : {&pa, &pb}) EXPECT_EQ(all.find(platform->Token()), std::string::npos);

    zumi.Signal(SIGTERM);
    zumi.Wait(60s);
    ::unlink(bundle.c_str());
}

}  // namespace
