// A clinician already in a meeting calls a waiting patient of a stand-in clinic platform from
// the visit's page, with a click on its Call: the patient's zumi is not rung but moved into the
// clinician's meeting. The clinician's zumi takes the visit as "request_to_join" for its own room,
// grants the patient membership there and sends the move through the rig's breakout-rooms
// component until the patient shows in the room; then it tells the platform the move completed.
// The patient's zumi follows the move: it asks the focus for the clinician's room and joins it,
// and each sees the other there (each on its own X server, the pictures kept): the patient's
// window shows the clinician's blue camera, and the clinician's window of the patient her green.
// A patient's zumi that describes itself as too old to follow a move is moved all the same, but
// the clinician's page warns of it and the patient's zumi shows why the call may fail; a current
// one gets neither. A patient's zumi that takes no calls by itself refuses the move, and the
// clinician's box names the patient and says why the call failed.
#include <gtest/gtest.h>
#include <json/json.h>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/BrowserPeer.h"
#include "process/CallWindowsRig.h"
#include "process/ClinicPageClicks.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/XmppSignInService.h"
#include "support/ClinicPlatformStandIn.h"
#include "support/ClinicPresenceStandIn.h"
#include "support/PrivateDesktop.h"
#include "support/TestPki.h"
#include "support/WaitUntil.h"

namespace clinic_meeting_test {

using namespace std::chrono_literals;
using namespace zumiproc;

constexpr char kLoginToken[] = "mtok";
constexpr char kLoginSeries[] = "mser";

// The screen rectangle of a docked feed in a "Meeting window:" line ("; feed remote doc at x,y,w,h").
bool FeedAt(const std::string& line, const std::string& who, int& x, int& y, int& w, int& h) {
    const std::string marker = "; feed remote " + who + " at ";
    const size_t at = line.find(marker);
    return at != std::string::npos && std::sscanf(line.c_str() + at + marker.size(), "%d,%d,%d,%d", &x, &y, &w, &h) == 4 &&
           w > 60 && h > 40;
}

std::string RoomOf(const Json::Value& request) {
    const std::string xml = request["xml"].asString();
    const size_t at = xml.find("room=");
    if (at == std::string::npos) return {};
    const char quote = xml[at + 5];
    return xml.substr(at + 6, xml.find(quote, at + 6) - at - 6);
}

// One walk: `olderClient`, the patient's zumi describes itself as a client too old to follow a
// move (the test build's fixed resource); it still follows, but the clinician is warned and the
// patient's zumi told why the call may fail. Without `followsMoves` the patient's zumi does not
// take the clinician's calls by itself: it refuses the move, and the clinician's box says by the
// patient's name that the call failed and why.
void CallAWaitingPatientFromAMeeting(bool olderClient, bool followsMoves = true) {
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
    visit["member"]["full_name"] = "Pat One";
    visit["room"]["name"] = "Room 1";
    visit["start"] = static_cast<Json::Int64>(::time(nullptr) - 600);
    visit["meeting"]["meeting_id"] = "VisitRoom_jitsi";
    platform.AddVisit(visit);

    // The clinician starts a meeting alone on the bridge, on this test's desktop; the patient's
    // zumi runs on an X server of its own.
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer patX;
    ASSERT_FALSE(patX.display().empty()) << "Xvfb did not start";
    Home docHome, patHome;
    docHome.Write("config/zumi/registry.json",
                  R"({"Software\\Zumi\\Client": {"ClinicPresenceHost": {"type": "string", "data": "127.0.0.1:)" +
                      std::to_string(presence.Port()) +
                      R"("}, "TestCameraPattern": {"type": "string", "data": "blue"}}})");
    patHome.Write("config/zumi/registry.json",
                  R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "green"}}})");
    std::vector<std::string> docArgs = service.Arguments("doc", "docpw");
    docArgs.insert(docArgs.end(), {"-use_media_server", "always"});
    std::vector<std::string> docEnv = service.Environment(83);
    // The clinic page makes the embedded browser when first shown; Qt WebEngine's own code frees
    // one of its objects through a base of another size, which AddressSanitizer would report.
    docEnv.insert(docEnv.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + desktop.x.display(),
                                 "DBUS_SESSION_BUS_ADDRESS=" + desktop.bus.address(), "ZUMI_CA_BUNDLE=" + bundle,
                                 "ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_CLINIC=1", "ZUMI_TEST_MENUS=1", "ZUMI_TEST_REAL_BOXES=1",
                                 // The call windows logged (the patient's is the only remote one).
                                 "ZUMI_TEST_VIDEO_WINDOWS=0,0",
                                 "ASAN_OPTIONS=new_delete_type_mismatch=0",
                                 "ZUMI_TEST_ACTION=start_meeting@WelcomeDisplayInfoState",
                                 "ZUMI_TEST_MEETING_LEAVE=" + docHome.dir + "/leave"});
    zumiproc::Child doc(docHome, docArgs, docEnv);
    const auto docLog = [&] { return ReadLog(docHome.Log()); };
    const std::string room = rig.WaitForConferenceRoom("doc", 240s);
    ASSERT_FALSE(room.empty()) << LastLinesOf(docLog(), 80) << rig.Logs();
    ASSERT_TRUE(WaitForText(docHome.Log(), "ClinicAPI: 1 visits of pa, 1 patients watched", 240s)) << docLog();

    // The patient's zumi describes itself as the program does, or with the test build's fixed
    // resource, which describes an older client.
    std::vector<std::string> patArgs = olderClient ? service.Arguments("pa+pat1", "pa+pat1pw")
                                                   : CallWindowsArguments(service, "pa+pat1", "pa+pat1pw");
    if (followsMoves) patArgs.push_back("-auto_accept");
    patArgs.insert(patArgs.end(), {"-use_media_server", "always"});
    std::vector<std::string> patEnv = service.Environment(89);
    patEnv.insert(patEnv.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + patX.display(), "ZUMI_CA_BUNDLE=" + bundle,
                                 "ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_MEETING_WINDOW=1", "ZUMI_TEST_MENUS=1",
                                 "ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState"});
    zumiproc::Child pat(patHome, patArgs, patEnv);
    const auto patLog = [&] { return ReadLog(patHome.Log()); };
    ASSERT_TRUE(callrig::WaitForCount(patHome.Log(), "XMPP: the account's database is ready, the sign-in succeeded", 1,
                                      240s))
        << LastLinesOf(patLog(), 80);

    // The clinician opens the Clinic page, chooses the patient's visit and presses its Call.
    const ClinicPageClicks page(desktop.x.display(), doc, docHome.Log());
    ASSERT_TRUE(page.Open()) << page.Page() << "\n" << LastLinesOf(docLog(), 60);
    ASSERT_TRUE(zumi_test::WaitUntil(page.Shows("[Pat One|seen|Room: Room 1|"), 120s)) << page.Page();
    ASSERT_TRUE(page.Press("[Pat One|seen|Room: Room 1|Wait Time:|at ", page.Shows(" shown [Pat One] call ")))
        << page.Page();
    ASSERT_TRUE(page.Press(" call \"\" on at ", [&] { return platform.Count("visits/v1/take") >= 1; }))
        << page.Page() << "\n" << LastLinesOf(docLog(), 60);
    KeepScreenshot(desktop.x.display(), olderClient ? "clinic-meeting-call-pressed-older.png" : "clinic-meeting-call-pressed.png");

    // The clinician's side: the visit is taken to bring the patient into its own room.
    const auto take = platform.Requests("visits/v1/take")[0];
    EXPECT_EQ(take.body["call_type"].asString(), "request_to_join");
    EXPECT_EQ(take.body["meeting_id"].asString(), room);
    EXPECT_EQ(take.body["zumiid"].asString(), "pa+pat1");

    if (!followsMoves) {
        // The patient's zumi refuses the move; the clinician's box names the patient and the reason.
        const std::string failed = "User Pat One can not accept your call. You do not have permission to move the "
                                   "user into your call.";
        EXPECT_TRUE(WaitForText(patHome.Log(), "Rejecting move-to-room command for room: ", 120s)) << LastLinesOf(patLog(), 60);
        EXPECT_TRUE(zumi_test::WaitUntil(
            [&] { return NewestLineWith(docLog(), "Boxes:").find("text \"" + failed + "\"") != std::string::npos; }, 120s))
            << NewestLineWith(docLog(), "Boxes:") << "\n" << LastLinesOf(docLog(), 60);
        KeepScreenshot(desktop.x.display(), "clinic-meeting-move-refused.png");
        EXPECT_EQ(patLog().find("[ZumiMeeting] Joined meeting"), std::string::npos) << "the patient was not moved";
        callrig::Quit(pat);
        callrig::Quit(doc);
        ::unlink(bundle.c_str());
        return;
    }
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
    // The patient's own window shows the clinician: his feed docked, in his camera's blue.
    QColor mean;
    // When a picture never comes: what each side's media layer did, and the bridge's last counts
    // of what it forwarded, to tell a stream never sent from one never shown.
    const auto mediaTrail = [&] {
        std::string out = "\n--- clinician's media\n" + InteropLinesWith(docLog(), {"[Jitsi Meet]", "source-add", "source-remove"}) +
                          "--- patient's media\n" + InteropLinesWith(patLog(), {"[Jitsi Meet]", "source-add", "source-remove"});
        const auto& events = rig.StandInEvents();
        out += "--- the bridge's sessions and constraints\n";
        for (const auto& e : events) {
            const std::string kind = e["kind"].asString(), cls = e["message"]["colibriClass"].asString();
            if (kind == "bridge-offer") {
                std::istringstream sdp(e["sdp"].asString());
                out += "bridge-offer to " + e["participant"].asString() + ":";
                for (std::string line; std::getline(sdp, line);)
                    if (line.rfind("m=", 0) == 0 || line.rfind("a=send", 0) == 0 || line.rfind("a=recv", 0) == 0 ||
                        line.rfind("a=inactive", 0) == 0 || line.rfind("a=mid", 0) == 0)
                        out += " " + line.substr(0, line.find_last_not_of("\r") + 1);
                out += "\n";
            }
            if (kind == "jingle") {
                const std::string xml = e["xml"].asString();
                out += "jingle " + e["action"].asString() + " from " + e["sender"].asString().substr(0, 60) + ":";
                static const std::regex kSenders("<content[^>]*>");
                for (auto it = std::sregex_iterator(xml.begin(), xml.end(), kSenders); it != std::sregex_iterator(); ++it)
                    out += " " + it->str();
                out += "\n";
            }
            if (kind == "session-active" || kind == "error" || kind == "bridge-offer-retry" ||
                ((kind == "bridge-in" || kind == "bridge-out") &&
                 (cls == "ReceiverVideoConstraints" || cls == "ForwardedSources" || cls == "LastNEndpointsChangeEvent")))
                out += Json::FastWriter().write(e);
        }
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if ((*it)["kind"] == "rtp") {
                out += "--- bridge counts\n" + Json::FastWriter().write(*it);
                break;
            }
        return out;
    };
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            int x = 0, y = 0, w = 0, h = 0;
            if (!FeedAt(NewestLineWith(patLog(), "Meeting window:"), "doc", x, y, w, h)) return false;
            const QImage patch = GrabScreen(patX.display(), x + w / 8, y + h / 3, w / 4, h / 3);
            if (patch.isNull()) return false;
            mean = MeanColour(patch);
            return mean.blue() > 160 && std::max(mean.red(), mean.green()) < 90;
        },
        120s))
        << mean.name().toStdString() << "\n" << NewestLineWith(patLog(), "Meeting window:") << mediaTrail();
    EXPECT_GT(KeepScreenshot(patX.display(), olderClient ? "clinic-older-patient-moved-into-meeting.png" : "clinic-patient-moved-into-meeting.png").width, 0);
    // The clinician's zumi receives the patient's picture in the meeting, and its window of her
    // shows her camera's green.
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            // The only other participant: the log names users by pseudonym only.
            return std::regex_search(docLog(), std::regex("\\[Jitsi Meet\\] video track \\S+ \\S+ feed 0 type 1 added"));
        },
        120s))
        << LastLinesOf(docLog(), 80);
    mean = QColor();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            int x = 0, y = 0, w = 0, h = 0;
            const std::string entry = CallWindowEntry(NewestLineWith(docLog(), "Video windows:"), "remote ");
            if (!CallWindowPicture(entry, x, y, w, h) || w < 60 || h < 40) return false;
            const QImage patch = GrabScreen(desktop.x.display(), x + w / 8, y + h / 3, w / 4, h / 3);
            if (patch.isNull()) return false;
            mean = MeanColour(patch);
            return mean.green() > 160 && std::max(mean.red(), mean.blue()) < 90;
        },
        120s))
        << mean.name().toStdString() << "\n" << NewestLineWith(docLog(), "Video windows:") << mediaTrail();
    EXPECT_GT(KeepScreenshot(desktop.x.display(), olderClient ? "clinic-clinician-warned-of-older-patient.png" : "clinic-clinician-with-moved-patient.png").width, 0);
    const std::string log = docLog();
    EXPECT_EQ(log.find("can not accept your call"), std::string::npos) << log;
    // Each side's own window: the clinician's says whether the patient's zumi is too old, and the
    // patient's why the call may fail; a current client gets neither.
    const std::string warning = "Pat One is running too old of an application version and may not be able to join "
                                "your call.";
    const auto boxes = [](const std::string& log) { return NewestLineWith(log, "Boxes:"); };
    const std::string told = "A provider has attempted to call you. You may not successfully receive the call because "
                             "you are using an old application version.";
    if (olderClient) {
        EXPECT_TRUE(zumi_test::WaitUntil([&] { return boxes(docLog()).find(warning) != std::string::npos; }, 60s))
            << boxes(docLog()) << "\n" << [&] {
                   std::string out, line;
                   std::istringstream in(docLog());
                   while (std::getline(in, line))
                       if (line.find("ClinicAPIService") != std::string::npos || line.find("Zumi Mesh] ") != std::string::npos ||
                           line.find("Box") != std::string::npos)
                           out += line.substr(0, 300) + "\n";
                   return out;
               }();
        EXPECT_TRUE(zumi_test::WaitUntil([&] { return boxes(patLog()).find(told) != std::string::npos; }, 60s))
            << boxes(patLog());
        KeepScreenshot(patX.display(), "clinic-older-patient-told.png");
    } else {
        EXPECT_EQ(docLog().find(warning), std::string::npos) << boxes(docLog());
        EXPECT_EQ(patLog().find("UpdateNeeded Chat Message received"), std::string::npos);
        EXPECT_EQ(patLog().find(told), std::string::npos) << boxes(patLog());
    }
    EXPECT_EQ(log.find("ClinicAPIService: the room"), std::string::npos) << log;
    // Each piece of the move is there: no clinic step found its slot empty.
    EXPECT_FALSE(std::regex_search(log, std::regex("ClinicAPIService: [^\n]*not in this build"))) << log;
    EXPECT_EQ(ReadLog(patHome.Log()).find("move-to-room: auto-accepted calls: no service"), std::string::npos);
    EXPECT_EQ(log.find("Sending call request to "), std::string::npos) << "the patient is moved, not rung\n" << log;

    callrig::Quit(pat);
    callrig::Quit(doc);
    ::unlink(bundle.c_str());
}

TEST(ZumiClinicMeeting, AClinicianInAMeetingCallsAWaitingPatientWhoIsMovedIntoIt) {
    for (const bool olderClient : {false, true}) {
        SCOPED_TRACE(olderClient ? "a client too old to follow moves" : "a current client");
        CallAWaitingPatientFromAMeeting(olderClient);
        if (HasFatalFailure()) return;
    }
}

TEST(ZumiClinicMeeting, APatientWhoseZumiRefusesTheMoveIsNamedInTheCliniciansCallFailedBox) {
    CallAWaitingPatientFromAMeeting(false, false);
}

}  // namespace clinic_meeting_test
