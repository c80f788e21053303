// A clinician's zumi works a stand-in clinic platform named in the account's parameters: it
// signs in with its XMPP login token, lists the platform's visits, watches the waiting
// patient's presence over the presence channel, and calls the patient's own zumi through the
// taken visit; a platform user without a visit is not called at all. A visit with a meeting is
// taken to join that meeting, which the clinician's zumi joins; the patient's status from the
// presence channel shows on the clinician's Contacts page.
#include <QImage>
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "process/CallRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/XmppSignInService.h"
#include "Tools/Debug/zumiLog.h"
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
        {.accounts = {{"doc", "Doc-Pw-9"}, {"pa+pat1", "Pat-Pw-9"}, {"pa+pat2", "Pat-Pw-9"}, {"pa+ghost", "Ghost-Pw-9"}},
         .modules = {"private", "test_rosters", "test_iq_replies"},
         .hostConfig = {"test_rosters = { doc = { [\"pa+pat1\"] = \"both\"; [\"pa+pat2\"] = \"both\"; [\"pa+ghost\"] = \"both\" }; "
                        "[\"pa+pat1\"] = { doc = \"both\" }; [\"pa+pat2\"] = { doc = \"both\" }; "
                        "[\"pa+ghost\"] = { doc = \"both\" } }",
                        std::string("test_iq_replies = { [\"zumi:login-token\"] = \"<query xmlns='zumi:login-token'><token>") +
                            kLoginToken + "</token><series>" + kLoginSeries + "</series></query>\" }"}});
}

// The stand-in platform "pa" named in the clinician's parameters, its presence server, and the
// clinician's zumi calling `calls` once `waitFor` shows a resource.
class ClinicProcess : public ::testing::Test {
protected:
    void SetUp() override {
        platform.password = std::string(kLoginToken) + " " + kLoginSeries;
        const Json::Value parameters = platform.AccountParameters("pa", "Clinic A");
        service.web.Route("GET", "/api/settings",
                          zumitest::TestResponse{200, {{"Content-Type", "application/json"}},
                                                 Json::FastWriter().write(parameters)});
        bundle = zumitest::WriteTempFile(zumi_test::ReadFile(service.web.CaFile()) +
                                             zumi_test::ReadFile(prosody.caFile()) +
                                             zumi_test::ReadFile(presence.CaFile()),
                                         "zumi-clinic-bundle");
        docHome.Write("config/zumi/registry.json",
                      R"({"Software\\Zumi\\Client": {"ClinicPresenceHost": {"type": "string", "data": "127.0.0.1:)" +
                          std::to_string(presence.Port()) + R"("}}})");
    }
    void TearDown() override { ::unlink(bundle.c_str()); }

    static Json::Value Visit(const std::string& id, const std::string& patient, const std::string& meetingId = {}) {
        Json::Value visit;
        visit["id"] = id;
        visit["member_id"] = "m-" + id;
        visit["account_code"] = "acct";
        visit["member"]["zumiid"] = patient;
        visit["member"]["first_name"] = "Pat";
        visit["member"]["last_name"] = "One";
        if (!meetingId.empty()) visit["meeting"]["meeting_id"] = meetingId;
        return visit;
    }
    std::unique_ptr<Child> StartClinician(const std::vector<std::string>& calls, const std::string& waitFor) {
        std::vector<std::string> env = service.Environment(41);
        std::string list;
        for (const auto& c : calls) list += (list.empty() ? "" : ",") + c + "@" + domain;
        env.insert(env.end(), {"ZUMI_CA_BUNDLE=" + bundle, "ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState",
                               "ZUMI_TEST_CALLS=" + list, "ZUMI_TEST_CALLS_WAIT=" + waitFor + "@" + domain + "=1"});
        return std::make_unique<Child>(docHome, service.Arguments("doc", "Doc-Pw-9"), env);
    }
    std::unique_ptr<Child> StartPatient(Home& home, const std::string& account) {
        auto args = service.Arguments(account, "Pat-Pw-9");
        args.push_back("-auto_accept");
        return std::make_unique<Child>(home, args, service.Environment(42));
    }
    std::string DocLog() { return ReadLog(docHome.Log()); }

    xmpprig::ProsodyServer prosody = ClinicServer();
    const std::string domain = prosody.domain();
    XmppSignInService service{prosody};
    zumitest::ClinicPlatformStandIn platform{service.web, "/pa/api/", "key-a"};
    zumitest::ClinicPresenceStandIn presence;
    std::string bundle;
    Home docHome;
};

TEST_F(ClinicProcess, AClinicianSignsInListsVisitsSeesThePatientAndCallsThroughATakenVisit) {
    platform.AddVisit(Visit("v1", "pa+pat1"));
    presence.SetPresence("pa%2bpat1", [] {
        Json::Value e;
        e["desk"]["state"] = "available";
        return e;
    }());
    auto docZumiOwner = StartClinician({"pa+ghost", "pa+pat1"}, "pa+pat1");
    Child& docZumi = *docZumiOwner;
    const auto docLog = [&] { return DocLog(); };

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
    auto patZumiOwner = StartPatient(patHome, "pa+pat1");
    Child& patZumi = *patZumiOwner;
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
}

// A visit with a meeting: the clinician's call takes it to join that meeting, and the program's
// meeting joins the visit's room; no peer call goes to the patient.
TEST_F(ClinicProcess, CallingThePatientOfAVisitWithAMeetingTakesItAndJoinsTheMeeting) {
    platform.AddVisit(Visit("v2", "pa+pat2", "MeetX_jitsi"));
    auto docZumi = StartClinician({"pa+pat2"}, "pa+pat2");
    ASSERT_TRUE(WaitForText(docHome.Log(), "ClinicAPI: 1 visits of pa, 1 patients watched", 240s)) << DocLog();
    Home patHome;
    auto patZumi = StartPatient(patHome, "pa+pat2");
    ASSERT_TRUE(callrig::WaitUntil([&] { return platform.Count("visits/v2/take") >= 1; }, 300s)) << DocLog();
    // The log names the meeting by a pseudonym; this test's clinician joins no other meeting.
    EXPECT_TRUE(WaitForText(docHome.Log(), "[ZumiMeeting] Joined meeting [meeting_id] ", 60s)) << DocLog();
    for (const auto& take : platform.Requests("visits/v2/take")) {
        EXPECT_EQ(take.body["call_type"].asString(), "join_meeting");
        EXPECT_EQ(take.body["meeting_id"].asString(), "MeetX_jitsi");
        EXPECT_EQ(take.body["zumiid"].asString(), "pa+pat2");
    }
    const std::string log = DocLog();
    EXPECT_EQ(log.find("Sending call request to "), std::string::npos) << log;
    EXPECT_EQ(log.find("ClinicAPIService: the conference join"), std::string::npos) << log;
    callrig::Quit(*docZumi);
    callrig::Quit(*patZumi);
}

}  // namespace

namespace {

// The patient's zumi does not run: the status on the clinician's Contacts page is the one the
// presence channel reports, and it follows the channel's changes.
TEST_F(ClinicProcess, ThePatientsPresenceFromTheChannelShowsOnTheContactsPage) {
    platform.AddVisit(Visit("v1", "pa+pat1"));
    const auto entry = [](const char* state) {
        Json::Value e;
        e["desk"]["state"] = state;
        return e;
    };
    presence.SetPresence("pa%2bpat1", entry("idle"));
    const std::string grab = docHome.dir + "/clinic-contacts-page.png";
    std::vector<std::string> env = service.Environment(43);
    env.insert(env.end(), {"ZUMI_CA_BUNDLE=" + bundle, "ZUMI_TEST_ACTION=show_contacts@WelcomeDisplayInfoState",
                           "ZUMI_TEST_CONTACTS_GRAB=" + grab});
    Child docZumi(docHome, service.Arguments("doc", "Doc-Pw-9"), env);
    ASSERT_TRUE(WaitForText(docHome.Log(), "ClinicAPI: 1 visits of pa, 1 patients watched", 240s)) << DocLog();
    // The page's lines name the patient by the log's pseudonym. On the XMPP side the patient is
    // offline throughout.
    const std::string patient = " " + zumiLogPseudonymize("pa+pat1") + "/";
    size_t seen = 0;
    const auto shows = [&](int status) {
        const bool found = callrig::WaitUntil([&] {
            const std::string log = DocLog();
            const size_t at = log.find(patient + std::to_string(status) + " ", seen);
            const size_t atEnd = log.find(patient + std::to_string(status) + "\n", seen);
            const size_t first = std::min(at, atEnd);
            if (first == std::string::npos) return false;
            seen = first + 1;
            return true;
        }, 120s);
        return found;
    };
    EXPECT_TRUE(shows(2)) << "idle alone is away\n" << DocLog();
    const auto shown = std::chrono::steady_clock::now() + 20s;
    QImage picture;
    while (std::chrono::steady_clock::now() < shown && (picture = QImage(QString::fromStdString(grab))).isNull())
        std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(picture.isNull()) << grab;
    EXPECT_TRUE(KeepPicture(picture, "clinic-contacts-page.png"));
    presence.SetPresence("pa%2bpat1", entry("available"));
    EXPECT_TRUE(shows(1)) << DocLog();
    // The channel says the patient left: the page shows the patient offline again.
    presence.SetPresence("pa%2bpat1", Json::Value());
    EXPECT_TRUE(shows(0)) << DocLog();
    callrig::Quit(docZumi);
}

}  // namespace
