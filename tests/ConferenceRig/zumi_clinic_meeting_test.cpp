// A clinician already in a meeting calls a waiting patient of a stand-in clinic platform: the
// patient's zumi is not rung but moved into the clinician's meeting. The clinician's zumi takes
// the visit as "request_to_join" for its own room, grants the patient membership there and sends
// the move through the rig's breakout-rooms component until the patient shows in the room; then
// it tells the platform the move completed. The patient's zumi (on a private X server, its
// window's picture kept) follows the move: it asks the focus for the clinician's room and joins
// it, and both see each other there.
#include <gtest/gtest.h>
#include <json/json.h>
#include <QByteArray>

#include <regex>
#include <string>
#include <vector>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/XmppSignInService.h"
#include "support/ClinicPlatformStandIn.h"
#include "support/ClinicPresenceStandIn.h"
#include "support/TestPki.h"

namespace clinic_meeting_test {

using namespace std::chrono_literals;
using namespace zumiproc;

constexpr char kLoginToken[] = "mtok";
constexpr char kLoginSeries[] = "mser";

std::string RoomOf(const Json::Value& request) {
    const std::string xml = request["xml"].asString();
    const size_t at = xml.find("room=");
    if (at == std::string::npos) return {};
    const char quote = xml[at + 5];
    return xml.substr(at + 6, xml.find(quote, at + 6) - at - 6);
}

TEST(ZumiClinicMeeting, AClinicianInAMeetingCallsAWaitingPatientWhoIsMovedIntoIt) {
    confrig::ConferenceRig rig(
        {.accounts = {"doc", "pa+pat1"},
         .prosodyModules = {"private", "test_rosters", "test_identities", "test_iq_replies"},
         .hostConfig = {"test_rosters = { doc = { [\"pa+pat1\"] = \"both\" }; [\"pa+pat1\"] = { doc = \"both\" } }",
                        "test_identities = { { \"component\", \"breakout_rooms\", \"breakout.localhost\" } }",
                        std::string("test_iq_replies = { [\"zumi:login-token\"] = \"<query xmlns='zumi:login-token'><token>") +
                            kLoginToken + "</token><series>" + kLoginSeries + "</series></query>\" }"}});
    XmppSignInService service(rig.prosody());
    const std::string domain = rig.prosody().domain();
    zumitest::ClinicPlatformStandIn platform{service.web, "/pa/api/", "key-a"};
    platform.password = std::string(kLoginToken) + " " + kLoginSeries;
    zumitest::ClinicPresenceStandIn presence;
    const Json::Value parameters = platform.AccountParameters("pa", "Clinic A");
    // Only doc works for the clinic: the patient's own parameters name no platform.
    const std::string docCredentials = "Basic " + QByteArray("doc:docpw").toBase64().toStdString();
    service.web.Route("GET", "/api/settings", [parameters, docCredentials](const zumitest::TestRequest& request) {
        Json::Value answer = parameters;
        if (request.Header("Authorization") != docCredentials) answer.removeMember("modules");
        return zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, Json::FastWriter().write(answer)};
    });
    const std::string bundle = zumitest::WriteTempFile(zumi_test::ReadFile(service.web.CaFile()) +
                                                           zumi_test::ReadFile(rig.prosody().caFile()) +
                                                           zumi_test::ReadFile(presence.CaFile()),
                                                       "zumi-clinic-meeting-bundle");
    Json::Value visit;
    visit["id"] = "v1";
    visit["member_id"] = "m-v1";
    visit["account_code"] = "acct";
    visit["member"]["zumiid"] = "pa+pat1";
    visit["member"]["first_name"] = "Pat";
    visit["member"]["last_name"] = "One";
    visit["meeting"]["meeting_id"] = "VisitRoom_jitsi";
    platform.AddVisit(visit);

    // The clinician starts a meeting alone on the bridge, then calls the patient once the
    // patient's zumi shows.
    Home docHome, patHome;
    docHome.Write("config/zumi/registry.json",
                  R"({"Software\\Zumi\\Client": {"ClinicPresenceHost": {"type": "string", "data": "127.0.0.1:)" +
                      std::to_string(presence.Port()) + R"("}}})");
    std::vector<std::string> docArgs = service.Arguments("doc", "docpw");
    docArgs.insert(docArgs.end(), {"-use_media_server", "always"});
    std::vector<std::string> docEnv = service.Environment(83);
    docEnv.insert(docEnv.end(), {"ZUMI_CA_BUNDLE=" + bundle, "ZUMI_TEST_LOOPBACK_ICE=1",
                                 "ZUMI_TEST_ACTION=start_meeting@WelcomeDisplayInfoState",
                                 "ZUMI_TEST_MEETING_LEAVE=" + docHome.dir + "/leave", "ZUMI_TEST_CALLS=pa+pat1@" + domain,
                                 "ZUMI_TEST_CALLS_WAIT=pa+pat1@" + domain + "=1"});
    zumiproc::Child doc(docHome, docArgs, docEnv);
    const auto docLog = [&] { return ReadLog(docHome.Log()); };
    const std::string room = rig.WaitForConferenceRoom("doc", 240s);
    ASSERT_FALSE(room.empty()) << LastLinesOf(docLog(), 80) << rig.Logs();
    ASSERT_TRUE(WaitForText(docHome.Log(), "ClinicAPI: 1 visits of pa, 1 patients watched", 240s)) << docLog();

    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    std::vector<std::string> patArgs = service.Arguments("pa+pat1", "pa+pat1pw");
    patArgs.insert(patArgs.end(), {"-auto_accept", "-use_media_server", "always"});
    zumiproc::Child pat(patHome, patArgs,
              desktop.Environment(service, 89, {"ZUMI_CA_BUNDLE=" + bundle, "ZUMI_TEST_LOOPBACK_ICE=1"}));
    const auto patLog = [&] { return ReadLog(patHome.Log()); };

    // The clinician's side: the visit is taken to bring the patient into its own room.
    ASSERT_TRUE(callrig::WaitUntil([&] { return platform.Count("visits/v1/take") >= 1; }, 300s)) << docLog();
    const auto take = platform.Requests("visits/v1/take")[0];
    EXPECT_EQ(take.body["call_type"].asString(), "request_to_join");
    EXPECT_EQ(take.body["meeting_id"].asString(), room);
    EXPECT_EQ(take.body["zumiid"].asString(), "pa+pat1");

    // The patient's side: its zumi asks the focus for the clinician's room, not a room of its own.
    Json::Value patRequest;
    ASSERT_TRUE(rig.WaitForStandIn(
        [](const Json::Value& e) {
            return e["kind"] == "conference-request" && e["sender"].asString().rfind("pa+pat1@", 0) == 0;
        },
        120s, &patRequest))
        << LastLinesOf(patLog(), 80) << LastLinesOf(docLog(), 80) << rig.Logs();
    EXPECT_EQ(RoomOf(patRequest), room);
    EXPECT_TRUE(WaitForText(patHome.Log(), "Received move-to-room msg for room: ", 60s)) << patLog();
    EXPECT_TRUE(WaitForText(patHome.Log(), "[ZumiMeeting] Joined meeting", 120s)) << LastLinesOf(patLog(), 80);

    // The clinician sees the patient in its room and reports the move done; no time-out comes.
    ASSERT_TRUE(callrig::WaitUntil([&] {
        for (const auto& event : platform.Requests("visits/v1/events"))
            if (Json::FastWriter().write(event.body).find("move_room_completed") != std::string::npos) return true;
        return false;
    }, 120s)) << LastLinesOf(docLog(), 80);
    EXPECT_GT(KeepScreenshot(desktop.x.display(), "clinic-patient-moved-into-meeting.png").width, 0);
    const std::string log = docLog();
    EXPECT_EQ(log.find("can not accept your call"), std::string::npos) << log;
    EXPECT_EQ(log.find("ClinicAPIService: the room"), std::string::npos) << log;
    // Each piece of the move is there: no clinic step found its slot empty.
    EXPECT_FALSE(std::regex_search(log, std::regex("ClinicAPIService: [^\n]*not in this build"))) << log;
    EXPECT_EQ(ReadLog(patHome.Log()).find("move-to-room: auto-accepted calls: no service"), std::string::npos);
    EXPECT_EQ(log.find("Sending call request to "), std::string::npos) << "the patient is moved, not rung\n" << log;

    callrig::Quit(pat);
    callrig::Quit(doc);
    ::unlink(bundle.c_str());
}

}  // namespace clinic_meeting_test
