// The clinic page of a clinician's zumi on the test's own X server: signed in to two stand-in
// platforms, it lists both waiting rooms under their titles, a patient whose name looks like
// markup shows as typed, and typing in the search box narrows the list to the matching
// patients and back; a chosen visit's page of the platform's web site loads in the embedded
// browser signed in with the platform's token, and a landing on the sign-in page reloads it
// three times in a row at most; the visit page's actions (Checkout with its question, Chat,
// Call) send their requests to the platform. The Clinic entry is reached with real pointer and
// key events; the screen's pictures are kept.
#include <gtest/gtest.h>
#include <json/json.h>
#include <QUrl>
#include <QUrlQuery>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/ClinicPageClicks.h"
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
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

constexpr char kLoginToken[] = "ptok";
constexpr char kLoginSeries[] = "pser";

xmpprig::ProsodyServer ClinicPageServer() {
    return xmpprig::ProsodyServer(
        {.accounts = {{"doc", "Doc-Pw-9"}, {"pa+ann", "Pat-Pw-9"}, {"pa+tag", "Pat-Pw-9"}, {"pb+bob", "Pat-Pw-9"}},
         .modules = {"private", "carbons", "test_rosters", "test_iq_replies"},
         // Ann is the clinician's contact, so a call from her visit's page rings her zumi.
         .hostConfig = {"test_rosters = { doc = { [\"pa+ann\"] = \"both\" }; [\"pa+ann\"] = { doc = \"both\" } }",
                        std::string("test_iq_replies = { [\"zumi:login-token\"] = \"<query xmlns='zumi:login-token'><token>") +
                        kLoginToken + "</token><series>" + kLoginSeries + "</series></query>\" }"},
         // The visits' own chat rooms, each keeping its archive.
         .components = {"Component \"conference.localhost\" \"muc\"",
                        "  modules_enabled = { \"test_mucsub\"; \"muc_mam\" }", "  test_mucsub_create_rooms = true",
                        "  muc_room_locking = false", "  muc_log_all_rooms = true"}});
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

// Two stand-in platforms named in the clinician's parameters, the presence server, and the
// clinician's zumi on this test's X server.
class ClinicPageProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(desktop.Ready());
        for (auto* platform : {&pa, &pb}) platform->password = std::string(kLoginToken) + " " + kLoginSeries;
        Json::Value parameters;
        parameters["gdpr_accepted"] = true;
        const auto module = [](const zumitest::ClinicPlatformStandIn& p, const char* key, const char* title) {
            Json::Value m;
            m["type"] = "clinic_dashboard";
            m["version"] = 1;
            m["api_endpoint"] = p.BaseUrl();
            m["api_key"] = key;
            m["title"] = title;
            m["webroot"] = "app/";
            return m;
        };
        parameters["modules"]["pa"].append(module(pa, "key-a", "Clinic A"));
        parameters["modules"]["pb"].append(module(pb, "key-b", "Clinic B"));
        service.web.Route("GET", "/api/settings",
                          zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, Json::FastWriter().write(parameters)});
        bundle = zumitest::WriteTempFile(zumi_test::ReadFile(service.web.CaFile()) + zumi_test::ReadFile(prosody.caFile()) +
                                             zumi_test::ReadFile(presence.CaFile()),
                                         "zumi-clinic-page-bundle");
        home.Write("config/zumi/registry.json",
                   R"({"Software\\Zumi\\Client": {"ClinicPresenceHost": {"type": "string", "data": "127.0.0.1:)" +
                       std::to_string(presence.Port()) + R"("}}})");
        // "https://127.0.0.1:<port>/...": the visits' account domain is the stand-in's own host.
        const std::string base = pa.BaseUrl();
        host = base.substr(8, base.find('/', 8) - 8);
    }
    void TearDown() override { ::unlink(bundle.c_str()); }
    Json::Value At(Json::Value visit) const {
        visit["account"]["domain"] = host;
        return visit;
    }
    std::unique_ptr<Child> Start() {
        // The page makes the embedded browser when first shown; Qt WebEngine's own code frees
        // one of its objects through a base of another size, which AddressSanitizer would report.
        std::vector<std::string> env = desktop.Environment(
            service, 49, {"ZUMI_CA_BUNDLE=" + bundle, "ZUMI_TEST_CLINIC=1", "ASAN_OPTIONS=new_delete_type_mismatch=0"});
        return std::make_unique<Child>(home, service.Arguments("doc", "Doc-Pw-9"), env);
    }
    std::string Log() { return ReadLog(home.Log()); }
    bool Press(Child& zumi, const std::string& marker, const std::function<bool()>& done) {
        return ClinicPageClicks(display, zumi, home.Log()).Press(marker, done);
    }
    // The take requests of a visit, as "<action>/<call type>".
    std::vector<std::string> Takes(zumitest::ClinicPlatformStandIn& platform, const std::string& visit) {
        std::vector<std::string> takes;
        for (const auto& r : platform.Requests("visits/" + visit + "/take"))
            takes.push_back(r.body["action"].asString() + "/" + r.body["call_type"].asString());
        return takes;
    }
    std::string Page() { return NewestLineWith(Log(), "Clinic page:"); }
    // Opens the Clinic page with the pointer until its search box shows.
    void OpenPage(Child& zumi) { ASSERT_TRUE(ClinicPageClicks(display, zumi, home.Log()).Open()) << Page() << "\n" << Log(); }

    SignedInDesktop desktop;
    const std::string display = desktop.x.display();
    xmpprig::ProsodyServer prosody = ClinicPageServer();
    XmppSignInService service{prosody};
    zumitest::ClinicPlatformStandIn pa{service.web, "/pa/api/", "key-a"};
    zumitest::ClinicPlatformStandIn pb{service.web, "/pb/api/", "key-b"};
    zumitest::ClinicPresenceStandIn presence;
    std::string bundle, host;
    Home home;
};

TEST_F(ClinicPageProcess, ListsBothWaitingRoomsShowsNamesAsTypedAndSearches) {
    pa.AddVisit(Visit("v1", "pa+ann", "Ann", "Smith", "Room 1"));
    pa.AddVisit(Visit("v2", "pa+tag", "<b>x</b>", "", "<i>Room 2</i>"));
    pb.AddVisit(Visit("v3", "pb+bob", "Bob", "Jones", "Room 3"));
    auto zumiOwner = Start();
    Child& zumi = *zumiOwner;
    const auto log = [&] { return Log(); };
    const auto page = [&] { return Page(); };
    OpenPage(zumi);
    // Open the page with the pointer until both rooms' patients are painted.
    const auto listed = [&] {
        const std::string line = page();
        return line.find("{Clinic A}") != std::string::npos && line.find("{Clinic B}") != std::string::npos &&
               line.find("[Bob Jones|") != std::string::npos && line.find("[Ann Smith|") != std::string::npos &&
               line.find("[<b>x</b>|") != std::string::npos;
    };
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
}

// Choosing a visit opens its page of the platform's web site in the embedded browser, signed in
// with the platform's token (the site sends a refused token to "/login", and that landing loads
// the page again, three times in a row at most).
TEST_F(ClinicPageProcess, AChosenVisitsPageLoadsInTheEmbeddedBrowserSignedInWithTheToken) {
    ASSERT_TRUE(TrustInBrowser(home.dir, zumi_test::ReadFile(bundle)));
    pa.AddVisit(At(Visit("v1", "pa+ann", "Ann", "Smith", "Room 1")));
    pa.AddVisit(At(Visit("v&2", "pa+tag", "Tag", "Refused", "Room 2")));
    std::mutex lock;
    std::vector<std::string> pages;  // "<visit id>|<token>" of each visit page asked for
    int refusals = 1;                 // the first asking of v1 is sent to sign in
    service.web.Route("GET", "/app/auth", [&](const zumitest::TestRequest& r) {
        const QUrlQuery query(QUrl(QString::fromStdString("https://x" + r.target)));
        const std::string next = query.queryItemValue("next", QUrl::FullyDecoded).toStdString();
        const std::string token = query.queryItemValue("sso_token", QUrl::FullyDecoded).toStdString();
        bool accepted = false;
        {
            std::lock_guard<std::mutex> g(lock);
            pages.push_back(next + "|" + token);
            accepted = next == "/visits/view/v1" && token == pa.Token() && refusals-- <= 0;
        }
        if (!accepted) return zumitest::HttpsTestServer::Redirect(302, "/login?next=" + next);
        return zumitest::TestResponse{200, {{"Content-Type", "text/html"}},
                                      "<html><body style='background:#2477BD'><h1>Visit v1</h1></body></html>"};
    });
    service.web.Route("GET", "/login", zumitest::TestResponse{200, {{"Content-Type", "text/html"}},
                                                               "<html><body><h1>Sign in</h1></body></html>"});
    const auto asked = [&](const std::string& prefix) {
        std::lock_guard<std::mutex> g(lock);
        return static_cast<int>(std::count_if(pages.begin(), pages.end(),
                                               [&](const std::string& p) { return p.rfind(prefix, 0) == 0; }));
    };
    auto zumiOwner = Start();
    Child& zumi = *zumiOwner;
    OpenPage(zumi);
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Page().find("[Tag Refused|") != std::string::npos; }, 120s)) << Page();
    if (Page().find(" browser no") != std::string::npos) GTEST_SKIP() << "no embedded browser here: " << Page();
    // One opened visit's part of the page's line: "[name|tab N|reloads R|loads L]".
    const auto tab = [&](const std::string& name) {
        const std::string line = Page();
        const size_t at = line.find(" tabs ");
        const size_t from = at == std::string::npos ? at : line.find("[" + name + "|tab ", at);
        return from == std::string::npos ? std::string() : line.substr(from, line.find(']', from) - from + 1);
    };

    // Ann's page: refused once, then shown signed in with the platform's token.
    ASSERT_TRUE(ClickWhere(display, Page(), "[Ann Smith|seen|Room: Room 1|Wait Time:|at "));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return !tab("Ann Smith").empty(); }, 60s)) << Page();
    const auto asks = [&] {
        std::lock_guard<std::mutex> g(lock);
        std::string all;
        for (const auto& p : pages) all += " " + p.substr(0, p.find('|'));
        return all;
    };
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return asked("/visits/view/v1|") >= 2; }, 180s))
        << "asked:" << asks() << "\n" << Page() << "\n" << LastLinesOf(Log(), 40) << zumi.Stderr();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return tab("Ann Smith").find("|reloads 0|loads 2]") != std::string::npos; }, 60s))
        << Page();
    EXPECT_EQ(tab("Ann Smith").find("|tab -"), std::string::npos) << Page();
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(pages[1], "/visits/view/v1|" + pa.Token());
    }
    KeepScreenshot(display, "clinic-page-visit.png");

    // Tag's page is always sent to sign in: loaded once and again three times, then left.
    ASSERT_TRUE(ClickWhere(display, Page(), "[Tag Refused|seen|Room: Room 2|Wait Time:|at "));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return tab("Tag Refused").find("|reloads 3|loads 4]") != std::string::npos; }, 180s))
        << Page();
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return asked("/visits/view/v&2|") >= 4; }, 60s))
        << "the visit id travels percent-encoded and arrives whole";
    EXPECT_EQ(4, asked("/visits/view/v&2|"));
    KeepScreenshot(display, "clinic-page-refused.png");
    // The page addresses hold the token: none reaches the log.
    const std::string all = Log();
    EXPECT_EQ(all.find(pa.Token()), std::string::npos);
    EXPECT_EQ(all.find("sso_token"), std::string::npos);
    zumi.Signal(SIGTERM);
    zumi.Wait(60s);
}

// Checkout asks first: "No, keep patient waiting" sends nothing; a close the platform refuses
// shows "Clinic checkout error" with the platform's words and the button comes back; a close
// it accepts leaves the button "CHECKED OUT" and the visit leaves the list.
TEST_F(ClinicPageProcess, CheckoutAsksThenClosesTheVisitAtThePlatformAndARefusedCloseGivesTheButtonBack) {
    pa.AddVisit(Visit("v1", "pa+ann", "Ann", "Smith", "Room 1"));
    pa.AddVisit(Visit("v2", "pa+tag", "Tag", "Other", "Room 2"));
    auto zumiOwner = Start();
    Child& zumi = *zumiOwner;
    OpenPage(zumi);
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Page().find("[Ann Smith|seen|Room: Room 1|") != std::string::npos; }, 120s))
        << Page();
    const auto has = [&](const std::string& part) { return [this, part] { return Page().find(part) != std::string::npos; }; };
    const auto lacks = [&](const std::string& part) { return [this, part] { return Page().find(part) == std::string::npos; }; };
    const std::string checkout = " checkout \"CHECKOUT\" on at ";
    ASSERT_TRUE(Press(zumi, "[Ann Smith|seen|Room: Room 1|Wait Time:|at ", has(" shown [Ann Smith] call "))) << Page();
    ASSERT_TRUE(zumi_test::WaitUntil(has(checkout), 30s)) << Page();
    // The visit page's buttons: no visit chat room, so the one-to-one Chat shows.
    EXPECT_NE(Page().find(" visitchat hidden dropdown hidden checkout"), std::string::npos) << Page();
    EXPECT_NE(Page().find(" call \"\" on at "), std::string::npos) << Page();

    const std::string question = " box {Patient Ann Smith is currently in the waiting room|Is the patient done with the visit?|";
    ASSERT_TRUE(Press(zumi, checkout, has(question))) << Page();
    EXPECT_NE(Page().find("|[No, keep patient waiting at "), std::string::npos) << Page();
    KeepScreenshot(display, "clinic-page-checkout-question.png");
    ASSERT_TRUE(Press(zumi, "|[No, keep patient waiting at ", lacks(" box {"))) << Page();
    EXPECT_NE(Page().find(checkout), std::string::npos) << Page();
    EXPECT_EQ(0u, pa.Count("visits/v1/close"));

    // The platform refuses the close: its words in the error box, the button back as it was.
    pa.RefuseClose("This visit is locked by the platform");
    ASSERT_TRUE(Press(zumi, checkout, has(question))) << Page();
    ASSERT_TRUE(Press(zumi, "|[Yes, check out patient at ", has(" box {Clinic checkout error|This visit is locked by the platform")))
        << Page();
    EXPECT_EQ(1u, pa.Count("visits/v1/close"));
    ASSERT_TRUE(zumi_test::WaitUntil(has(checkout), 30s)) << Page();
    KeepScreenshot(display, "clinic-page-checkout-error.png");
    ASSERT_TRUE(Press(zumi, "|[OK at ", lacks(" box {"))) << Page();
    EXPECT_NE(Page().find("[Ann Smith|seen|"), std::string::npos) << "a refused close keeps the visit: " << Page();

    // Accepted: the visit is closed at the platform and leaves the list; Tag's stays.
    pa.RefuseClose("");
    ASSERT_TRUE(Press(zumi, checkout, has(question))) << Page();
    ASSERT_TRUE(Press(zumi, "|[Yes, check out patient at ", has(" checkout \"CHECKED OUT\" off at "))) << Page();
    EXPECT_EQ(2u, pa.Count("visits/v1/close"));
    ASSERT_TRUE(zumi_test::WaitUntil(lacks("[Ann Smith|seen|"), 60s)) << Page();
    EXPECT_NE(Page().find("[Tag Other|seen|"), std::string::npos) << Page();
    EXPECT_EQ(0u, pa.Count("visits/v2/close"));
    KeepScreenshot(display, "clinic-page-checked-out.png");
    zumi.Signal(SIGTERM);
    zumi.Wait(60s);
}

// Chat takes the visit for "chat" and opens the one-to-one chat with the patient; Call takes
// it for a direct call (the clinic service takes the visit before anything rings).
TEST_F(ClinicPageProcess, ChatAndCallTakeTheVisitAtThePlatform) {
    pa.AddVisit(Visit("v1", "pa+ann", "Ann", "Smith", "Room 1"));
    auto zumiOwner = Start();
    Child& zumi = *zumiOwner;
    OpenPage(zumi);
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Page().find("[Ann Smith|seen|Room: Room 1|") != std::string::npos; }, 120s))
        << Page();
    const auto has = [&](const std::string& part) { return [this, part] { return Page().find(part) != std::string::npos; }; };
    ASSERT_TRUE(Press(zumi, "[Ann Smith|seen|Room: Room 1|Wait Time:|at ", has(" shown [Ann Smith] call "))) << Page();

    ASSERT_TRUE(Press(zumi, " chat \"\" on at ", [&] { return !Takes(pa, "v1").empty(); })) << Page();
    EXPECT_EQ(Takes(pa, "v1"), std::vector<std::string>{"chat/"});
    ASSERT_TRUE(zumi_test::WaitUntil(has(" chat with the patient of v1 type 1"), 60s)) << Page() << "\n" << LastLinesOf(Log(), 30);
    KeepScreenshot(display, "clinic-page-chat.png");

    // Back to the clinic page, where the visit is still shown: Call.
    OpenPage(zumi);
    ASSERT_TRUE(zumi_test::WaitUntil(has(" shown [Ann Smith] call "), 60s)) << Page();
    ASSERT_TRUE(Press(zumi, " call \"\" on at ", [&] { return Takes(pa, "v1").size() >= 2; })) << Page();
    EXPECT_EQ(Takes(pa, "v1"), (std::vector<std::string>{"chat/", "call/direct"}));
    zumi.Signal(SIGTERM);
    zumi.Wait(60s);
}

// A visit with a chat room of its own offers Visit Chat instead of Chat: it takes the visit for
// "chat" and subscribes the clinician to the room on the XMPP server. The patient wrote more
// than a page before: the visit chat shows the archive's newest page, and the page before it
// once the wheel scrolls to the top; then both sides write in the room.
TEST_F(ClinicPageProcess, VisitChatTakesTheVisitAndSubscribesToItsRoom) {
    const std::string room = "pa+v1_visit_chat@conference.localhost";
    // The patient's side makes the room by subscribing to it, as the platform's patient page does.
    xmpprig::XmppTestClient patient(prosody, "pa+ann", "web");
    patient.SendXml("<iq type='set' id='make' to='" + room +
                    "'><subscribe xmlns='urn:xmpp:mucsub:0' nick='ann'><event node='urn:xmpp:mucsub:nodes:messages'/>"
                    "</subscribe></iq>");
    auto made = patient.WaitForAnswer("make");
    ASSERT_TRUE(made && made->findAttribute("type") == "result") << prosody.Log();
    // The platform makes the visit's clinician a member of the room.
    patient.SendXml("<iq type='set' id='member' to='" + room +
                    "'><query xmlns='http://jabber.org/protocol/muc#admin'><item affiliation='member' "
                    "jid='doc@localhost'/></query></iq>");
    auto member = patient.WaitForAnswer("member");
    ASSERT_TRUE(member && member->findAttribute("type") == "result") << prosody.Log();
    Json::Value visit = Visit("v1", "pa+ann", "Ann", "Smith", "Room 1");
    visit["meeting"]["meeting_id"] = "";
    visit["meeting"]["visit_chat_room"] = room;
    pa.AddVisit(visit);
    int asked = 0;
    const auto subscribers = [&] {
        const std::string id = "subs-" + std::to_string(++asked);
        patient.SendXml("<iq type='get' id='" + id + "' to='" + room + "'><subscriptions xmlns='urn:xmpp:mucsub:0'/></iq>");
        auto answer = patient.WaitForAnswer(id);
        std::string jids;
        if (auto* list = answer ? answer->findChild("subscriptions") : nullptr)
            for (const gloox::Tag* t : list->findChildren("subscription")) jids += " " + t->findAttribute("jid");
        return jids;
    };
    ASSERT_EQ(subscribers().find("doc@"), std::string::npos);
    // The patient waited and wrote more than a page of the room's archive before the clinician
    // came.
    // A page of a room's history is 30 messages.
    constexpr int kPage = 30, kWritten = kPage + 5, kFirstShown = kWritten - kPage + 1;
    patient.SendXml("<presence to='" + room + "/ann'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
    for (int n = 1; n <= kWritten; ++n)
        patient.SendXml("<message type='groupchat' id='old-" + std::to_string(n) + "' to='" + room + "'><body>old " +
                        std::to_string(n) + "</body></message>");
    ASSERT_TRUE(patient.WaitFor(
        [&](const gloox::Tag& tag) {
            const gloox::Tag* body = tag.findChild("body");
            return tag.name() == "message" && body && body->cdata() == "old " + std::to_string(kWritten);
        },
        60s))
        << prosody.Log();

    auto zumiOwner = Start();
    Child& zumi = *zumiOwner;
    OpenPage(zumi);
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Page().find("[Ann Smith|seen|Room: Room 1|") != std::string::npos; }, 120s))
        << Page();
    const auto has = [&](const std::string& part) { return [this, part] { return Page().find(part) != std::string::npos; }; };
    const std::string visitChat = " visitchat \"Visit Chat\" on at ";
    ASSERT_TRUE(Press(zumi, "[Ann Smith|seen|Room: Room 1|Wait Time:|at ", has(visitChat))) << Page();
    EXPECT_NE(Page().find(" chat hidden visitchat "), std::string::npos) << Page();
    KeepScreenshot(display, "clinic-page-visit-chat-button.png");
    ASSERT_TRUE(Press(zumi, visitChat, [&] { return !Takes(pa, "v1").empty(); })) << Page();
    EXPECT_EQ(Takes(pa, "v1"), std::vector<std::string>{"chat/"});
    std::string subscribed;
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return (subscribed = subscribers()).find("doc@localhost") != std::string::npos; }, 60s))
        << subscribed << "\n" << LastLinesOf(Log(), 40);

    // The visit's own chat window opens, and both sides write in the room.
    const auto chatLine = [&] { return NewestLineWith(Log(), "Visit chat: "); };
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return chatLine().find(" state 1 ") != std::string::npos; }, 60s))
        << chatLine() << "\n" << LastLinesOf(Log(), 40);
    EXPECT_NE(chatLine().find(" menu Notifications|Media|Files|Links|Leave Group "), std::string::npos) << chatLine();
    // The archive's newest page shows first; turning the wheel up to the top brings the page
    // before it, above.
    const auto shows = [&](int n) { return chatLine().find(" old " + std::to_string(n) + ";") != std::string::npos; };
    // (On a slow machine the view can stand at its top for a moment while the first page goes
    // in, which asks for the page before it at once; the wheel below then finds it there.)
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return shows(kWritten) && shows(kFirstShown); }, 60s)) << chatLine();
    KeepScreenshot(display, "clinic-page-visit-chat-newest-page.png");
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            if (shows(1)) return true;
            int x = 0, y = 0;
            if (PointAfter(chatLine(), " list on screen at ", x, y)) {
                RaiseWindowsOf(display, zumi.Pid());
                RollWheel(display, x, y, -10);
            }
            return false;
        },
        90s))
        << chatLine() << "\n" << LastLinesOf(Log(), 40);
    {
        const std::string line = chatLine();
        const auto at = [&](int n) { return line.find(" old " + std::to_string(n) + ";"); };
        EXPECT_LT(at(1), at(kFirstShown - 1)) << line;
        EXPECT_LT(at(kFirstShown - 1), at(kFirstShown)) << line;
        EXPECT_LT(at(kFirstShown), at(kWritten)) << line;
    }
    KeepScreenshot(display, "clinic-page-visit-chat-older-page.png");
    patient.SendXml("<message type='groupchat' id='ann-1' to='" + room + "'><body>hi doctor</body></message>");
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return chatLine().find(" hi doctor;") != std::string::npos; }, 60s))
        << chatLine();
    RaiseWindowsOf(display, zumi.Pid());
    ASSERT_TRUE(ClickWhere(display, chatLine(), " input on screen at ")) << chatLine();
    ASSERT_TRUE(TypeKeysTo(display, "Zumi", "hello ann\n"));
    auto reply = patient.WaitFor(
        [&](const gloox::Tag& tag) {
            const gloox::Tag* body = tag.findChild("body");
            return tag.name() == "message" && tag.findAttribute("type") == "groupchat" && body &&
                   body->cdata() == "hello ann";
        },
        60s);
    EXPECT_TRUE(reply) << chatLine() << "\n" << LastLinesOf(Log(), 40);
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return chatLine().find(" hello ann;") != std::string::npos; }, 30s))
        << chatLine();
    KeepScreenshot(display, "clinic-page-visit-chat.png");
    zumi.Signal(SIGTERM);
    zumi.Wait(60s);
}

// The patient's side comes online (the row follows) and tells the waiting room the patient
// arrived (a priority notice over XMPP): the patient's row turns new, the sidebar counts it, the alert bar shows and the alert repeats
// at the notice's interval, and one notification "... has entered your waiting room Clinic A"
// shows; a click on it shows the patient's visit.
TEST_F(ClinicPageProcess, APatientsWaitingRoomNoticeRaisesTheCountTheAlertAndANotificationThatShowsTheVisit) {
    pa.AddVisit(Visit("v1", "pa+ann", "Ann", "Smith", "Room 1"));
    pa.AddVisit(Visit("v2", "pa+tag", "Tag", "Other", "Room 2"));
    auto zumiOwner = Start();
    Child& zumi = *zumiOwner;
    OpenPage(zumi);
    const auto has = [&](const std::string& part) { return [this, part] { return Page().find(part) != std::string::npos; }; };
    ASSERT_TRUE(zumi_test::WaitUntil(has("[Ann Smith|seen|Room: Room 1|"), 120s)) << Page();
    EXPECT_NE(Page().find(" bar hidden"), std::string::npos) << Page();
    EXPECT_EQ(Page().find(" popup {"), std::string::npos) << Page();
    EXPECT_EQ(Page().find(" [Ann Smith:1]"), std::string::npos) << "Ann is not online yet: " << Page();

    // Ann's side, as the platform's patient page sends it: alert every 5 s for ten minutes.
    const time_t expiry = ::time(nullptr) + 600;
    char iso[32];
    std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&expiry));
    xmpprig::XmppTestClient patient(prosody, "pa+ann", "web");
    patient.SendXml("<presence/>");
    // Her row follows her presence as the address book learns it.
    ASSERT_TRUE(zumi_test::WaitUntil(has(" [Ann Smith:1]"), 120s)) << Page();
    patient.SendXml(std::string("<message to='doc@localhost' type='chat' id='wr-ann-1'><subject>systemmessage</subject>"
                                "<thread>waitingRoom</thread><body>Ann Smith is waiting</body>"
                                "<priority xmlns='zumi:message-priority' alert_interval_sec='5' expire_at='") +
                    iso + "'/></message>");
    const std::string notice = " has entered your waiting room Clinic A at ";
    ASSERT_TRUE(zumi_test::WaitUntil(has(notice), 120s)) << Page() << "\n" << LastLinesOf(Log(), 40);
    std::string line = Page();
    EXPECT_NE(line.find("[Ann Smith|new|"), std::string::npos) << line;
    EXPECT_NE(line.find("[Tag Other|seen|"), std::string::npos) << line;
    EXPECT_NE(line.find(" badge 1 "), std::string::npos) << line;
    EXPECT_NE(line.find(" bar shown"), std::string::npos) << line;
    ASSERT_TRUE(zumi_test::WaitUntil(has(" alert 5000 "), 60s)) << Page();
    EXPECT_TRUE(callrig::WaitForCount(home.Log(), "ClinicDashboardWidget: waiting-room alert, next in 5000 ms", 2, 60s))
        << "the alert repeats at the notice's interval\n" << LastLinesOf(Log(), 30);
    EXPECT_EQ(1u, callrig::Count(Log(), "ClinicDashboardWidget: waiting-room notification for a patient of pa"));
    KeepScreenshot(display, "clinic-page-waiting-room-notice.png");

    // The notification shows Ann's visit.
    ASSERT_TRUE(Press(zumi, notice, has(" shown [Ann Smith] "))) << Page();
    KeepScreenshot(display, "clinic-page-waiting-room-visit.png");
    zumi.Signal(SIGTERM);
    zumi.Wait(60s);
}

// Beside the notice above, notices whose alert period is none or negative (a patient's page
// sends what it likes): the bar shows with one alert, which does not repeat; the notices
// still raise their notifications.
TEST_F(ClinicPageProcess, WaitingRoomNoticesWithoutAnAlertPeriodAlertOnceAndDoNotRepeat) {
    pa.AddVisit(Visit("v1", "pa+ann", "Ann", "Smith", "Room 1"));
    pa.AddVisit(Visit("v2", "pa+tag", "Tag", "Other", "Room 2"));
    auto zumiOwner = Start();
    Child& zumi = *zumiOwner;
    OpenPage(zumi);
    const auto has = [&](const std::string& part) { return [this, part] { return Page().find(part) != std::string::npos; }; };
    ASSERT_TRUE(zumi_test::WaitUntil(has("[Ann Smith|seen|Room: Room 1|"), 120s)) << Page();
    const time_t expiry = ::time(nullptr) + 600;
    char iso[32];
    std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&expiry));
    const std::string notified = "ClinicDashboardWidget: waiting-room notification for a patient of pa";
    struct Notice {
        std::string patient, name, period;
    };
    for (const Notice& n : {Notice{"pa+ann", "Ann Smith", "0"}, Notice{"pa+tag", "Tag Other", "-5"}}) {
        const std::string& patientId = n.patient;
        SCOPED_TRACE(patientId + " alert_interval_sec " + n.period);
        xmpprig::XmppTestClient patient(prosody, patientId, "web");
        patient.SendXml("<presence/>");
        patient.SendXml("<message to='doc@localhost' type='chat' id='wr-" + patientId +
                        "'><subject>systemmessage</subject><thread>waitingRoom</thread><body>waiting</body>"
                        "<priority xmlns='zumi:message-priority' alert_interval_sec='" + n.period + "' expire_at='" +
                        iso + "'/></message>");
        // The patient's row turns new; the first notice raises the notification and the bar.
        ASSERT_TRUE(zumi_test::WaitUntil(has("[" + n.name + "|new|"), 120s)) << Page();
        ASSERT_TRUE(callrig::WaitForCount(home.Log(), notified, 1, 120s)) << Page() << "\n" << LastLinesOf(Log(), 40);
    }
    const std::string line = Page();
    EXPECT_NE(line.find(" bar shown"), std::string::npos) << line;
    // Time has passed since the bar showed (a second notice went through the server): a repeat
    // without a period would have sounded on every pass of the event loop.
    EXPECT_LE(callrig::Count(Log(), "ClinicDashboardWidget: waiting-room alert, next in "), 1u) << LastLinesOf(Log(), 30);
    EXPECT_TRUE(zumi_test::WaitUntil(has(" alert -1 "), 30s)) << "the alert timer is idle: " << Page();
    KeepScreenshot(display, "clinic-page-waiting-room-notice-no-period.png");
    zumi.Signal(SIGTERM);
    zumi.Wait(60s);
}

// The clinician acknowledges Ann's waiting-room notice on another device: the server's copy of
// that marker marks her visits seen here too. A marker from Ann herself marks nothing.
TEST_F(ClinicPageProcess, TheClinicianMarkingAWaitingRoomNoticeElsewhereMarksThePatientsVisitsSeen) {
    pa.AddVisit(Visit("v1", "pa+ann", "Ann", "Smith", "Room 1"));
    pa.AddVisit(Visit("v3", "pa+ann", "Ann", "Smith", "Room 3"));
    pa.AddVisit(Visit("v2", "pa+tag", "Tag", "Other", "Room 2"));
    auto zumiOwner = Start();
    Child& zumi = *zumiOwner;
    OpenPage(zumi);
    const auto has = [&](const std::string& part) { return [this, part] { return Page().find(part) != std::string::npos; }; };
    const auto count = [](const std::string& line, const std::string& part) {
        size_t n = 0;
        for (size_t at = line.find(part); at != std::string::npos; at = line.find(part, at + 1)) ++n;
        return n;
    };
    ASSERT_TRUE(zumi_test::WaitUntil(has("[Tag Other|seen|"), 120s)) << Page();
    // A platform slow to answer the list the message has fetched anew, as a loaded one is.
    pa.visitsDelay = std::chrono::milliseconds(1500);
    xmpprig::XmppTestClient patient(prosody, "pa+ann", "web");
    patient.SendXml("<message to='doc@localhost' type='chat' id='wr-ann-1'><subject>systemmessage</subject>"
                    "<thread>waitingRoom</thread><body>Ann Smith is waiting</body></message>");
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return count(Page(), "[Ann Smith|new|") == 2; }, 120s))
        << Page() << "\n" << LastLinesOf(Log(), 40);
    // The rows turn new with the message; the count follows the list fetched anew after it.
    ASSERT_TRUE(zumi_test::WaitUntil(has(" badge 2 "), 120s)) << Page() << "\n" << LastLinesOf(Log(), 40);

    // Ann's own marker of the notice, as a forger would send it.
    patient.SendXml("<message to='doc@localhost' type='chat' id='ann-ack'><thread>waitingRoom</thread>"
                    "<acknowledged xmlns='urn:xmpp:chat-markers:0' id='wr-ann-1'/></message>");
    ASSERT_TRUE(callrig::WaitForCount(home.Log(), "left alone, not the user's own", 1, 60s))
        << LastLinesOf(Log(), 40);
    EXPECT_EQ(2u, count(Page(), "[Ann Smith|new|")) << Page();
    EXPECT_NE(Page().find(" badge 2 "), std::string::npos) << Page();

    // The clinician's phone acknowledges it; the server copies the marker to this zumi.
    xmpprig::XmppTestClient phone(prosody, "doc", "phone");
    phone.SendXml("<message to='pa+ann@localhost' type='chat' id='doc-ack'><thread>waitingRoom</thread>"
                  "<acknowledged xmlns='urn:xmpp:chat-markers:0' id='wr-ann-1'/></message>");
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return count(Page(), "[Ann Smith|seen|") == 2; }, 120s))
        << Page() << "\n" << LastLinesOf(Log(), 40);
    EXPECT_TRUE(zumi_test::WaitUntil(has(" badge none "), 60s)) << Page();
    EXPECT_NE(Page().find("[Tag Other|seen|"), std::string::npos) << Page();
    KeepScreenshot(display, "clinic-page-acknowledged-elsewhere.png");
    zumi.Signal(SIGTERM);
    zumi.Wait(60s);
}

// The settings button's switch turns the dashboard off on this computer (the page says so and
// the count goes) and on again (the list is fetched anew), with real pointer clicks.
TEST_F(ClinicPageProcess, TheSettingsSwitchTurnsTheDashboardOffAndOnAgain) {
    pa.AddVisit(Visit("v1", "pa+ann", "Ann", "Smith", "Room 1"));
    auto zumiOwner = Start();
    Child& zumi = *zumiOwner;
    OpenPage(zumi);
    const auto has = [&](const std::string& part) { return [this, part] { return Page().find(part) != std::string::npos; }; };
    ASSERT_TRUE(zumi_test::WaitUntil(has("[Ann Smith|seen|Room: Room 1|"), 120s)) << Page();
    EXPECT_NE(Page().find(" enabled"), std::string::npos) << Page();
    const auto switchTo = [&](const char* from, const char* to) {
        if (Page().find(std::string(" switch ") + from + " at ") == std::string::npos) {
            EXPECT_TRUE(Press(zumi, " settings at ", has(std::string(" switch ") + from + " at "))) << Page();
        }
        return Press(zumi, std::string(" switch ") + from + " at ", has(to));
    };
    ASSERT_TRUE(switchTo("on", " disabled")) << Page();
    KeepScreenshot(display, "clinic-page-settings-off.png");
    const size_t fetched = pa.Count("visits.json");
    ASSERT_TRUE(switchTo("off", " enabled")) << Page();
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return pa.Count("visits.json") > fetched; }, 60s)) << "switched on, the list is fetched";
    EXPECT_TRUE(zumi_test::WaitUntil(has("[Ann Smith|seen|Room: Room 1|"), 60s)) << Page();
    zumi.Signal(SIGTERM);
    zumi.Wait(60s);
}

// Call on the visit page of a waiting patient who runs zumi: the clinic takes the visit for a
// direct call and the patient's zumi rings and answers.
TEST_F(ClinicPageProcess, CallFromTheVisitPageTakesTheVisitAndRingsThePatientsZumi) {
    pa.AddVisit(Visit("v1", "pa+ann", "Ann", "Smith", "Room 1"));
    Home patientHome;
    auto patientArgs = service.Arguments("pa+ann", "Pat-Pw-9");
    patientArgs.push_back("-auto_accept");
    auto patientOwner = std::make_unique<Child>(patientHome, patientArgs, service.Environment(42));
    auto zumiOwner = Start();
    Child& zumi = *zumiOwner;
    OpenPage(zumi);
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Page().find("[Ann Smith|seen|Room: Room 1|") != std::string::npos; }, 120s))
        << Page();
    const auto has = [&](const std::string& part) { return [this, part] { return Page().find(part) != std::string::npos; }; };
    ASSERT_TRUE(Press(zumi, "[Ann Smith|seen|Room: Room 1|Wait Time:|at ", has(" shown [Ann Smith] call "))) << Page();
    // The patient's zumi is signed in before the call goes out.
    ASSERT_TRUE(callrig::WaitForCount(patientHome.Log(), "XMPP: the account's database is ready, the sign-in succeeded",
                                      1, 240s))
        << ReadLog(patientHome.Log());
    ASSERT_TRUE(Press(zumi, " call \"\" on at ", [&] { return !Takes(pa, "v1").empty(); })) << Page();
    EXPECT_EQ(Takes(pa, "v1"), std::vector<std::string>{"call/direct"});
    EXPECT_TRUE(callrig::WaitForCount(patientHome.Log(), "change callstate from CALL_STATE_RINGING to CALL_STATE_ESTABLISHED",
                                      1, 240s))
        << ReadLog(patientHome.Log()) << "\n" << LastLinesOf(Log(), 40);
    KeepScreenshot(display, "clinic-page-call.png");
    callrig::Quit(*patientOwner);
    zumi.Signal(SIGTERM);
    zumi.Wait(60s);
}

}  // namespace
