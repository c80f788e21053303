// The local try-out (scripts/try-local.sh): its stand-in service, started as the script starts
// it, gives a full sign-in on one machine: zumi signs in with the demo account it prints, over
// the trust bundle it writes, to the Prosody it names, and the main window opens. The stand-in
// ends its Prosody when it is stopped, and each run has a password of its own. The same account
// typed into the welcome window (name, organisation look-up, password) signs in as well. The
// demo account meets a contact, "echo", that answers what it is sent, and its first
// synchronisation ends with the chats pane's loading animation stopped. A call to echo
// connects, and the caller sees her own picture and hears her own microphone come back.
#include <QColor>
#include <QImage>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "process/CallWindowsRig.h"
#include "process/LocalService.h"
#include "process/ProcessHarness.h"
#include "support/WaitUntil.h"
#include "process/Screenshot.h"
#include "process/SmpteBars.h"
#include "process/TypeKeys.h"
#include "support/PrivateDesktop.h"
#include "support/PulseRig.h"
#include "support/TestFolders.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// The sign-in reaches the account's database and the main window; zumi quits on SIGTERM and its
// log never holds the password.
void ExpectSignedInThenQuit(Home& home, Child& zumi, const std::string& password) {
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP: the account's database is ready, the sign-in succeeded", 60s))
        << ReadLog(home.Log());
    EXPECT_TRUE(WaitForText(home.Log(), "Main window shown")) << ReadLog(home.Log());
    zumi.Signal(SIGTERM);
    EXPECT_NE(zumi.Wait(20s), -1);
    EXPECT_EQ(ReadLog(home.Log()).find(password), std::string::npos);
}

TEST(LocalTryOut, TheDemoAccountSignsInToTheMainWindowAndTheStandInEndsItsServer) {
    zumi_test::TempFolder folder("zumi-tryout");
    LocalService service(folder.path());
    ASSERT_TRUE(service.Ready()) << ReadFile(folder.path() + "/service.err");
    const std::string url = service.Line("ready"), xmpp = service.Line("xmpp"), account = service.Line("account");
    ASSERT_TRUE(std::regex_match(xmpp, std::regex(R"(127\.0\.0\.1:\d+)"))) << xmpp;
    std::smatch demo;
    ASSERT_TRUE(std::regex_match(account, demo, std::regex(R"((demo) (\S{16,}))"))) << "a name and a long password";
    const std::string password = demo[2].str();

    Home home;
    Child zumi(home, {"-webapiBaseUrl", url, "-xmpp_server_address", xmpp, "-login", "demo", password},
               {PortEnv(PortBase(4)), "ZUMI_CA_BUNDLE=" + service.bundle(), kNoLeakCheck});
    ExpectSignedInThenQuit(home, zumi, password);

    const int status = service.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(Accepts(std::stoi(xmpp.substr(xmpp.find(':') + 1)))) << "Prosody ended with the stand-in";

    // Another run has a password of its own: none is built in.
    zumi_test::TempFolder otherFolder("zumi-tryout");
    LocalService other(otherFolder.path());
    ASSERT_TRUE(other.Ready());
    EXPECT_NE(other.Line("account"), account);
}

// What a request to the stand-in answered.
struct TryOutAnswer {
    long status = 0;
    std::string body, type;
};

size_t TryOutCollect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// A GET, or with `part` a form post of it as "upload[]" (file name, type, bytes) the way the
// client uploads, over the stand-in's trust bundle; with `user`, HTTP basic credentials.
TryOutAnswer TryOutRequest(const std::string& url, const std::string& bundle, const std::string& user,
                           const std::string& password, const std::string* part = nullptr) {
    TryOutAnswer answer;
    CURL* h = curl_easy_init();
    if (!h) return answer;
    curl_mime* form = nullptr;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, bundle.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &TryOutCollect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
    if (!user.empty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    }
    if (part) {
        form = curl_mime_init(h);
        curl_mimepart* p = curl_mime_addpart(form);
        curl_mime_name(p, "upload[]");
        curl_mime_filename(p, "imagefile");
        curl_mime_type(p, "image/png");
        curl_mime_data(p, part->data(), part->size());
        curl_mimepart* users = curl_mime_addpart(form);
        curl_mime_name(users, "users");
        curl_mime_data(users, "[ \"echo\" ]", CURL_ZERO_TERMINATED);
        curl_easy_setopt(h, CURLOPT_MIMEPOST, form);
    }
    if (curl_easy_perform(h) == CURLE_OK) {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
        char* type = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) answer.type = type;
    }
    curl_mime_free(form);
    curl_easy_cleanup(h);
    return answer;
}

// The try-out's service names an asset store of its own, at its own address: the signed-in
// client takes it, and a signed-in account's upload there (the form the client sends) is
// given back under the id it answers. Without credentials nothing is taken.
TEST(LocalTryOut, PicturesAndFilesGoToTheStandInsOwnAssetStore) {
    zumi_test::TempFolder folder("zumi-tryout");
    LocalService service(folder.path());
    ASSERT_TRUE(service.Ready()) << ReadFile(folder.path() + "/service.err");
    const std::string url = service.Line("ready"), xmpp = service.Line("xmpp");
    std::smatch demo;
    const std::string account = service.Line("account");
    ASSERT_TRUE(std::regex_match(account, demo, std::regex(R"(demo (\S+))")));
    const std::string password = demo[1].str();
    std::string store = url;
    while (!store.empty() && store.back() == '/') store.pop_back();
    store += "/v1/assets";

    Home home;
    Child zumi(home, {"-webapiBaseUrl", url, "-xmpp_server_address", xmpp, "-login", "demo", password},
               {PortEnv(PortBase(7)), "ZUMI_CA_BUNDLE=" + service.bundle(), kNoLeakCheck});
    ASSERT_TRUE(WaitForText(home.Log(), "Main window shown", 60s)) << ReadLog(home.Log());
    EXPECT_NE(ReadLog(home.Log()).find("Assets URL: " + store), std::string::npos) << ReadLog(home.Log());
    zumi.Signal(SIGTERM);
    EXPECT_NE(zumi.Wait(20s), -1);

    const std::string picture = "\x89PNG\r\n\x1a\n not really a picture";
    EXPECT_EQ(401, TryOutRequest(store, service.bundle(), "", "", &picture).status);
    const TryOutAnswer uploaded = TryOutRequest(store, service.bundle(), "demo", password, &picture);
    ASSERT_EQ(200, uploaded.status) << uploaded.body;
    std::smatch id;
    ASSERT_TRUE(std::regex_match(uploaded.body, id, std::regex(R"re(\s*\{\s*"asset_id"\s*:\s*"([A-Za-z0-9_-]+)"\s*\}\s*)re")))
        << uploaded.body;
    const TryOutAnswer fetched = TryOutRequest(store + "/" + id[1].str(), service.bundle(), "", "");
    EXPECT_EQ(200, fetched.status);
    EXPECT_EQ("image/png", fetched.type);
    EXPECT_EQ(picture, fetched.body);
    EXPECT_EQ(404, TryOutRequest(store + "/unknown", service.bundle(), "", "").status);
}

// The sign-in token pair the stand-in hands every account is what its Prosody takes in place of
// the password, as the service's server does: a client whose stream cannot be resumed signs in
// again with it. A pair it never handed out is refused; the password still works.
TEST(LocalTryOut, TheLoginTokenPairTheStandInHandsOutSignsInToItsProsody) {
    zumi_test::TempFolder folder("zumi-tryout");
    LocalService service(folder.path());
    ASSERT_TRUE(service.Ready()) << ReadFile(folder.path() + "/service.err");
    const std::string xmpp = service.Line("xmpp"), account = service.Line("account");
    const std::string password = account.substr(account.find(' ') + 1);
    const xmpprig::XmppEndpoint endpoint{"localhost", static_cast<uint16_t>(std::stoi(xmpp.substr(xmpp.find(':') + 1))),
                                         service.bundle()};
    struct Case {
        const char* what;
        std::string secret;
        bool signsIn;
    };
    for (const Case& c : {Case{"the password", password, true},
                          Case{"the pair the stand-in hands out", "local-login-token local-login-series", true},
                          Case{"a pair it never handed out", "local-login-token other-series", false}}) {
        SCOPED_TRACE(c.what);
        bool signedIn = false;
        try {
            xmpprig::XmppTestClient device(endpoint, "demo", c.secret, "device", 10s);
            signedIn = true;
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(signedIn, c.signsIn);
    }
    EXPECT_EQ(service.Stop(), 0);
}

// demo works for the stand-in's clinic platform: signed in to it with the XMPP login token, its
// waiting patient is listed and, with the install value naming the stand-in's presence server,
// shows as available.
TEST(LocalTryOut, TheDemoAccountListsItsClinicsWaitingPatientAndSeesThePatientsPresence) {
    zumi_test::TempFolder folder("zumi-tryout");
    LocalService service(folder.path());
    ASSERT_TRUE(service.Ready()) << ReadFile(folder.path() + "/service.err");
    const std::string url = service.Line("ready"), xmpp = service.Line("xmpp"), account = service.Line("account");
    const std::string presence = service.Line("clinic-presence");
    ASSERT_TRUE(std::regex_match(presence, std::regex(R"(127\.0\.0\.1:\d+)"))) << presence;
    EXPECT_EQ(service.Line("clinic-patient").rfind("clinic+pat1 ", 0), 0u);
    const std::string password = account.substr(account.find(' ') + 1);
    Home home;
    home.Write("config/zumi/registry.json",
               R"({"Software\\Zumi\\Client": {"ClinicPresenceHost": {"type": "string", "data": ")" + presence + R"("}}})");
    Child zumi(home, {"-webapiBaseUrl", url, "-xmpp_server_address", xmpp, "-login", "demo", password},
               {PortEnv(PortBase(4)), "ZUMI_CA_BUNDLE=" + service.bundle(), kNoLeakCheck,
                "ZUMI_TEST_ACTION=show_contacts@WelcomeDisplayInfoState"});
    EXPECT_TRUE(WaitForText(home.Log(), "ClinicAPI: 1 visits of clinic, 1 patients watched", 120s)) << ReadLog(home.Log());
    EXPECT_TRUE(WaitForText(home.Log(), "ClinicPresenceService: status 1 for", 60s)) << ReadLog(home.Log());
    // The contacts page shows the patient (never signed in to the XMPP server) as available,
    // beside the echo contact.
    const auto bothAvailable = [&] {
        const std::string log = ReadLog(home.Log());
        for (size_t at = log.find("Contacts page (badge"); at != std::string::npos; at = log.find("Contacts page (badge", at + 1)) {
            const std::string line = log.substr(at, log.find('\n', at) - at);
            // The log names the patient by a pseudonym ("c[ZID:...]").
            if (line.find("echo/1") != std::string::npos &&
                (line.find("]/1 ") != std::string::npos || line.find("clinic+pat1/1") != std::string::npos))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(zumi_test::WaitUntil(bothAvailable, 60s, 50ms)) << ReadLog(home.Log());
    zumi.Signal(SIGTERM);
    EXPECT_NE(zumi.Wait(20s), -1);
}

// "try-local.sh --meeting": the server names its breakout-rooms and room-metadata components
// in its service discovery, so the signed-in client finds both (and takes their messages).
TEST(LocalTryOut, WithMeetingsTheClientFindsTheBreakoutRoomsAndRoomMetadataComponents) {
    zumi_test::TempFolder folder("zumi-tryout");
    LocalService service(folder.path(), {}, true);
    ASSERT_TRUE(service.Ready()) << ReadFile(folder.path() + "/service.err");
    const std::string account = service.Line("account");
    Home home;
    Child zumi(home, {"-webapiBaseUrl", service.Line("ready"), "-xmpp_server_address", service.Line("xmpp"), "-login",
                      "demo", account.substr(account.find(' ') + 1), "-use_media_server", "always"},
               {PortEnv(PortBase(95)), "ZUMI_CA_BUNDLE=" + service.bundle(), kNoLeakCheck});
    EXPECT_TRUE(WaitForText(home.Log(), "XMPP: breakout rooms host is: breakout.localhost", 120s)) << ReadLog(home.Log());
    EXPECT_TRUE(WaitForText(home.Log(), "Jitsi Room Meta Data Component", 30s)) << ReadLog(home.Log());
    zumi.Signal(SIGTERM);
    EXPECT_NE(zumi.Wait(20s), -1);
}

// The clinician (demo) and its waiting patient signed in at once, as the try-out offers: only
// demo works for the clinic, and demo's call takes the visit and rings the patient's zumi, which
// answers; neither client's platform token is knocked out by the other's sign-in.
TEST(LocalTryOut, TheCliniciansAndThePatientsClientsSignedInAtOnceBothKeepWorking) {
    zumi_test::TempFolder folder("zumi-tryout");
    LocalService service(folder.path());
    ASSERT_TRUE(service.Ready()) << ReadFile(folder.path() + "/service.err");
    const std::string url = service.Line("ready"), xmpp = service.Line("xmpp"), account = service.Line("account");
    std::smatch patient;
    const std::string patientLine = service.Line("clinic-patient");
    ASSERT_TRUE(std::regex_match(patientLine, patient, std::regex(R"((\S+) (\S+))"))) << patientLine;
    Home docHome, patHome;
    docHome.Write("config/zumi/registry.json", R"({"Software\\Zumi\\Client": {"ClinicPresenceHost": {"type": "string", "data": ")" +
                                                   service.Line("clinic-presence") + R"("}}})");
    Child doc(docHome, {"-webapiBaseUrl", url, "-xmpp_server_address", xmpp, "-login", "demo", account.substr(account.find(' ') + 1)},
              {PortEnv(PortBase(96)), "ZUMI_CA_BUNDLE=" + service.bundle(), kNoLeakCheck,
               "ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=" + patient[1].str() + "@localhost",
               "ZUMI_TEST_CALLS_WAIT=" + patient[1].str() + "@localhost=1"});
    ASSERT_TRUE(WaitForText(docHome.Log(), "ClinicAPI: 1 visits of clinic, 1 patients watched", 120s)) << ReadLog(docHome.Log());
    Child pat(patHome, {"-webapiBaseUrl", url, "-xmpp_server_address", xmpp, "-login", patient[1].str(), patient[2].str(),
                        "-auto_accept"},
              {PortEnv(PortBase(97)), "ZUMI_CA_BUNDLE=" + service.bundle(), kNoLeakCheck});
    EXPECT_TRUE(WaitForText(patHome.Log(), "change callstate from CALL_STATE_RINGING to CALL_STATE_ESTABLISHED", 240s))
        << ReadLog(patHome.Log());
    EXPECT_TRUE(WaitForText(patHome.Log(), "Postlogin parameters loaded notified", 30s)) << ReadLog(patHome.Log());
    const std::string docLog = ReadLog(docHome.Log()), patLog = ReadLog(patHome.Log());
    EXPECT_EQ(patLog.find("visits of clinic"), std::string::npos) << "the patient is no clinician\n" << patLog;
    EXPECT_EQ(docLog.find("Clinic API Error: code: 401"), std::string::npos) << docLog;
    EXPECT_EQ(patLog.find("Clinic API Error"), std::string::npos) << patLog;
    doc.Signal(SIGTERM);
    pat.Signal(SIGTERM);
    EXPECT_NE(doc.Wait(20s), -1);
    EXPECT_NE(pat.Wait(20s), -1);
}

// "Invite or Import Contacts" in the try-out: with the site token the script installs,
// the user's browser gets the page that leads to the stand-in's portal signed in as demo, and the
// portal shows its invitation page (a link with one character of its signature changed is
// refused). Without a site token the user is told why nothing opens.
TEST(LocalTryOut, InviteOrImportContactsOpensThePortalSignedInAndSaysWhyWithoutASiteToken) {
    zumi_test::TempFolder folder("zumi-tryout");
    LocalService service(folder.path());
    ASSERT_TRUE(service.Ready()) << ReadFile(folder.path() + "/service.err");
    const std::string siteToken = service.Line("site-token");
    std::string portal = service.Line("ready");
    if (portal.empty() || portal.back() != '/') portal += '/';
    ASSERT_GE(siteToken.size(), 32u) << siteToken;
    const std::string account = service.Line("account");
    // xdg-open hands a page to a desktop entry only where there is a display.
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "portal and site token installed" : "no site token");
        Home home;
        if (installed)
            home.Write("config/zumi/registry.json",
                       R"({"Software\\Zumi\\Client": {"SiteToken": {"type": "string", "data": ")" + siteToken + R"("}}})");
        // The user's browser: the page it is handed is copied for the test to read.
        const std::string opened = InstallCopyingBrowser(home);
        Child zumi(home, {"-webapiBaseUrl", service.Line("ready"), "-xmpp_server_address", service.Line("xmpp"), "-login",
                          "demo", account.substr(account.find(' ') + 1)},
                   {PortEnv(PortBase(98)), "ZUMI_CA_BUNDLE=" + service.bundle(), kNoLeakCheck,
                    "DISPLAY=" + x.display(), "ZUMI_TEST_ACTION=invite_contacts@WelcomeDisplayInfoState"});
        const std::string refusal = "Invite or Import Contacts: Contacts cannot be invited or imported here";
        if (!installed) {
            EXPECT_TRUE(WaitForText(home.Log(), refusal, 120s)) << ReadLog(home.Log());
            EXPECT_TRUE(WaitForText(home.Log(), "BuiltInSecrets: site token is not configured", 5s));
        } else {
            ASSERT_TRUE(zumi_test::WaitUntil([&] { return !RefreshTarget(ReadFile(opened)).empty(); }, 120s, 50ms))
                << ReadLog(home.Log());
            const std::string link = RefreshTarget(ReadFile(opened));
            ASSERT_EQ(link.rfind(portal + "auth/demo/", 0), 0u) << portal << "\n" << link;
            for (const auto& [url, expected] :
                 {std::pair<std::string, std::string>{link, "Invite or import contacts"},
                  {WithSignatureChanged(link), "This link's signature is not valid."}}) {
                const std::string answer = service.PortalAnswer(url, home.dir);
                EXPECT_NE(answer.find(expected), std::string::npos) << url << "\n" << answer;
            }
            EXPECT_EQ(ReadLog(home.Log()).find(refusal), std::string::npos);
        }
        zumi.Signal(SIGTERM);
        EXPECT_NE(zumi.Wait(20s), -1);
    }
}

// A newcomer's first look: the Chats page after the first synchronisation, which succeeds
// (the stand-in keeps an archive) and stops the loading animation; the contact "echo" answers
// a message from the demo account, and the answer reaches the signed-in client.
TEST(LocalTryOut, TheDemoAccountsFirstSyncEndsAndItsEchoContactAnswers) {
    zumi_test::TempFolder folder("zumi-tryout");
    LocalService service(folder.path());
    ASSERT_TRUE(service.Ready()) << ReadFile(folder.path() + "/service.err");
    EXPECT_EQ(service.Line("contact"), "echo");
    std::smatch demo;
    const std::string account = service.Line("account"), xmpp = service.Line("xmpp");
    ASSERT_TRUE(std::regex_match(account, demo, std::regex(R"(demo (\S+))")));
    const std::string password = demo[1].str();

    Home home;
    const std::string grab = home.dir + "/tryout-chats.png";
    Child zumi(home, {"-webapiBaseUrl", service.Line("ready"), "-xmpp_server_address", xmpp, "-login", "demo", password},
               {PortEnv(PortBase(4)), "ZUMI_CA_BUNDLE=" + service.bundle(), kNoLeakCheck,
                "ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState", "ZUMI_TEST_CHATS_GRAB=" + grab});
    ASSERT_TRUE(WaitForText(home.Log(), "ChatWindowManager: One To One Sync Done", 60s)) << ReadLog(home.Log());
    EXPECT_TRUE(WaitForLastState(home.Log(), "Chats page loading ", "off")) << ReadLog(home.Log());
    // The service's unread counters are answered (none unread).
    EXPECT_TRUE(WaitForText(home.Log(), "XMPP: unread counters received for ", 30s)) << ReadLog(home.Log());
    const std::string log = ReadLog(home.Log());
    EXPECT_EQ(log.find("One To One Sync Done (failed)"), std::string::npos) << log;
    EXPECT_EQ(log.find("Received error for MAM request"), std::string::npos) << log;
    EXPECT_EQ(log.find("unread-counter request failed"), std::string::npos) << log;
    // The picture saved as the animation stopped, kept for a person to look at.
    const QImage picture(QString::fromStdString(grab));
    EXPECT_FALSE(picture.isNull());
    EXPECT_TRUE(KeepPicture(picture, "tryout-chats-synced.png"));

    // The demo account from a second device: echo answers it, and the client shows the answer.
    const xmpprig::XmppEndpoint endpoint{"localhost", static_cast<uint16_t>(std::stoi(xmpp.substr(xmpp.find(':') + 1))),
                                         service.bundle()};
    xmpprig::XmppTestClient phone(endpoint, "demo", password, "phone");
    phone.SendXml("<message type='chat' to='echo@localhost' id='hi-1'><body>hello echo</body></message>");
    const auto answer = phone.WaitFor([](const gloox::Tag& t) {
        return t.name() == "message" && t.findAttribute("from").rfind("echo@localhost", 0) == 0 &&
               t.findChild("body") && t.findChild("body")->cdata() == "hello echo";
    });
    EXPECT_TRUE(answer) << "echo answers with the same text";
    // The chat is listed (read or not: the copy of the demo account's own message may open it).
    EXPECT_TRUE(WaitForText(home.Log(), "Chats page: echo unread ")) << ReadLog(home.Log());
    // Its pins are asked once: nobody has pinned there yet, which is an answer, not a failure.
    EXPECT_TRUE(WaitForText(home.Log(), "(no pins yet)", 30s)) << ReadLog(home.Log());
    EXPECT_EQ(ReadLog(home.Log()).find("send Pin requestItems query again"), std::string::npos);
    zumi.Signal(SIGTERM);
    EXPECT_NE(zumi.Wait(20s), -1);
}

// As scripts/try-local.sh runs it: the stand-in keeps its state, so a second run has the same
// password and addresses, the client signs in again with the password printed the first time,
// and the chat of the first run is there (the client keeps its data per service address).
TEST(LocalTryOut, ASecondRunSignsInWithTheSamePasswordAndKeepsTheChats) {
    zumi_test::TempFolder folder("zumi-tryout");
    const std::string state = folder.path() + "/service";
    Home home;
    std::string account, url, xmpp;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        LocalService service(folder.path(), state);
        ASSERT_TRUE(service.Ready()) << ReadFile(folder.path() + "/service.err");
        if (run == 0) {
            account = service.Line("account");
            url = service.Line("ready");
            xmpp = service.Line("xmpp");
        } else {
            EXPECT_EQ(service.Line("account"), account);
            EXPECT_EQ(service.Line("ready"), url);
            EXPECT_EQ(service.Line("xmpp"), xmpp);
        }
        std::smatch demo;
        ASSERT_TRUE(std::regex_match(account, demo, std::regex(R"(demo (\S+))")));
        const std::string password = demo[1].str();
        const size_t logged = ReadLog(home.Log()).size();
        Child zumi(home, {"-webapiBaseUrl", service.Line("ready"), "-xmpp_server_address", service.Line("xmpp"),
                          "-login", "demo", password},
                   {PortEnv(PortBase(7)), "ZUMI_CA_BUNDLE=" + service.bundle(), kNoLeakCheck,
                    "ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState"});
        const auto since = [&] { return ReadLog(home.Log()).substr(std::min(logged, ReadLog(home.Log()).size())); };
        const auto waitFor = [&](const std::string& text) {
            const auto until = std::chrono::steady_clock::now() + 60s;
            while (since().find(text) == std::string::npos && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(100ms);
            return since().find(text) != std::string::npos;
        };
        ASSERT_TRUE(waitFor("XMPP: the account's database is ready, the sign-in succeeded")) << since();
        if (run == 0) {
            const xmpprig::XmppEndpoint endpoint{
                "localhost", static_cast<uint16_t>(std::stoi(xmpp.substr(xmpp.find(':') + 1))), service.bundle()};
            xmpprig::XmppTestClient phone(endpoint, "demo", password, "phone");
            phone.SendXml("<message type='chat' to='echo@localhost' id='first-run'><body>kept</body></message>");
        }
        // The second run writes nothing: echo's chat is there from the first.
        EXPECT_TRUE(waitFor("Chats page row echo at ")) << since();
        zumi.Signal(SIGTERM);
        EXPECT_NE(zumi.Wait(20s), -1);
        EXPECT_EQ(service.Stop(), 0);
    }
}

// The last "x,y" logged after `prefix`.
bool LastPointAfter(const std::string& log, const std::string& prefix, int& x, int& y) {
    const size_t at = log.rfind(prefix);
    return at != std::string::npos && std::sscanf(log.c_str() + at + prefix.size(), "%d,%d", &x, &y) == 2;
}

// A newcomer's first chat, as a person has it on a desktop: a click on echo's row, then typing
// at once (the compose box has the keyboard), and Return. The server takes each message, so it
// shows as sent though echo's client reports nothing back, and every answer of echo shows,
// though echo's answers carry no id.
TEST(LocalTryOut, ANewcomersMessagesToEchoShowAsSentAndEveryAnswerShows) {
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    zumi_test::TempFolder folder("zumi-tryout");
    LocalService service(folder.path());
    ASSERT_TRUE(service.Ready()) << ReadFile(folder.path() + "/service.err");
    std::smatch demo;
    const std::string account = service.Line("account"), xmpp = service.Line("xmpp");
    ASSERT_TRUE(std::regex_match(account, demo, std::regex(R"(demo (\S+))")));
    const std::string password = demo[1].str();

    Home home;
    Child zumi(home, {"-webapiBaseUrl", service.Line("ready"), "-xmpp_server_address", xmpp, "-login", "demo", password},
               {PortEnv(PortBase(6)), "ZUMI_CA_BUNDLE=" + service.bundle(), kNoLeakCheck, "QT_QPA_PLATFORM=xcb",
                "DISPLAY=" + x.display(), "ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState",
                "ZUMI_TEST_CONVERSATION_IDS=1"});
    ASSERT_TRUE(WaitForText(home.Log(), "ChatWindowManager: One To One Sync Done", 60s)) << ReadLog(home.Log());
    // echo's row, from a first message of the demo account's other device.
    const xmpprig::XmppEndpoint endpoint{"localhost", static_cast<uint16_t>(std::stoi(xmpp.substr(xmpp.find(':') + 1))),
                                         service.bundle()};
    xmpprig::XmppTestClient phone(endpoint, "demo", password, "phone");
    phone.SendXml("<message type='chat' to='echo@localhost' id='hi-1'><body>hello echo</body></message>");
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page row echo at ", 30s)) << ReadLog(home.Log());
    int rowX = 0, rowY = 0;
    ASSERT_TRUE(LastPointAfter(ReadLog(home.Log()), "Chats page row echo at ", rowX, rowY));
    // The chat is open already (the first row opens itself): the click only moves the keyboard.
    // The list may still be refilled under a click that comes at once: then it is clicked again.
    bool opened = false;
    for (int click = 0; click < 6 && !opened; ++click) {
        ASSERT_TRUE(ClickAt(x.display(), rowX, rowY));
        opened = WaitForText(home.Log(), "Chats page: chat opened from the list, keyboard in ", 5s);
    }
    ASSERT_TRUE(opened) << ReadLog(home.Log());
    EXPECT_NE(NewestLineWith(ReadLog(home.Log()), "chat opened from the list").find("in ChatInputBox"),
              std::string::npos);
    ASSERT_TRUE(WaitForText(home.Log(), "Conversation at ", 30s)) << ReadLog(home.Log());

    const std::regex taken(R"(Single chat: message (sc[A-Za-z]{6}\d+) taken by the server)");
    const auto takenIds = [&] {
        std::set<std::string> ids;
        const std::string log = ReadLog(home.Log());
        for (std::sregex_iterator it(log.begin(), log.end(), taken), end; it != end; ++it) ids.insert((*it)[1]);
        return ids;
    };
    for (const char* text : {"first\n", "second\n"}) {
        const size_t before = takenIds().size();
        ASSERT_TRUE(TypeKeys(x.display(), text));
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (takenIds().size() == before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100ms);
        if (takenIds().size() == before) KeepScreenshot(x.display(), "tryout-typed-nowhere.png");
        ASSERT_EQ(takenIds().size(), before + 1) << text << ReadLog(home.Log());
    }
    // Six messages: the device's and echo's answer, then each typed one and its answer.
    EXPECT_TRUE(WaitForText(home.Log(), ", 6 messages)", 60s)) << NewestLineWith(ReadLog(home.Log()), "Conversation at ");
    const ScreenPicture kept = KeepScreenshot(x.display(), "tryout-echo-chat.png");
    EXPECT_GT(kept.distinctColours, 1);
    EXPECT_EQ(ReadLog(home.Log()).find("not confirmed in time"), std::string::npos);
    zumi.Signal(SIGTERM);
    EXPECT_NE(zumi.Wait(20s), -1);
}

// The zumi a user builds (the default configuration, without the test build's additions) shows
// its message boxes: trusting the stand-in's web service but not its XMPP server, it signs in and
// says on the desktop that the server's certificate does not match. The test build's zumi
// answers such a box at once without showing it.
TEST(LocalTryOut, TheProgramAUserBuildsShowsItsMessageBoxes) {
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    zumi_test::TempFolder folder("zumi-tryout");
    LocalService service(folder.path());
    ASSERT_TRUE(service.Ready()) << ReadFile(folder.path() + "/service.err");
    std::smatch demo;
    const std::string account = service.Line("account");
    ASSERT_TRUE(std::regex_match(account, demo, std::regex(R"(demo (\S+))")));
    // The bundle holds the web service's authority first: that one alone.
    const std::string bundle = ReadFile(service.bundle());
    const std::string endMark = "-----END CERTIFICATE-----\n";
    const size_t webEnd = bundle.find(endMark);
    ASSERT_NE(webEnd, std::string::npos);
    const std::string webOnly = folder.path() + "/web-only.pem";
    {
        std::ofstream out(webOnly);
        out << bundle.substr(0, webEnd + endMark.size());
    }
    Home home;
    Child zumi(home,
               {"-webapiBaseUrl", service.Line("ready"), "-xmpp_server_address", service.Line("xmpp"), "-login", "demo",
                demo[1].str()},
               {"ZUMI_CA_BUNDLE=" + webOnly, "QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(), kNoLeakCheck}, {},
               Arguments::LogAndLoopbackWebApi, ZUMI_PLAIN_BINARY);
    ASSERT_TRUE(WaitForText(home.Log(), "Failed to match certificate to server", 90s)) << ReadLog(home.Log());
    const auto until = std::chrono::steady_clock::now() + 60s;
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < until) {
        const auto titles = ViewableWindowTitles(x.display());
        shown = std::find(titles.begin(), titles.end(), "Error") != titles.end();
        if (!shown) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(shown) << "no box titled \"Error\" on the desktop\n" << zumi.Stderr();
    if (shown) KeepScreenshot(x.display(), "plain-zumi-message-box.png");
    EXPECT_EQ(ReadLog(home.Log()).find("[message box"), std::string::npos) << "answered without being shown";
    zumi.Signal(SIGTERM);
    EXPECT_NE(zumi.Wait(30s), -1);
}

// The welcome window on a desktop of the test's own: the user types the name, the look-up finds
// a password organisation, the user types the password, and the main window takes over.
TEST(LocalTryOut, TheDemoAccountTypedIntoTheWelcomeWindowSignsIn) {
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    zumi_test::TempFolder folder("zumi-tryout");
    LocalService service(folder.path());
    ASSERT_TRUE(service.Ready()) << ReadFile(folder.path() + "/service.err");
    std::smatch demo;
    const std::string account = service.Line("account");
    ASSERT_TRUE(std::regex_match(account, demo, std::regex(R"(demo (\S+))")));
    const std::string password = demo[1].str();

    Home home;
    Child zumi(home, {"-webapiBaseUrl", service.Line("ready"), "-xmpp_server_address", service.Line("xmpp")},
               {PortEnv(PortBase(5)), "ZUMI_CA_BUNDLE=" + service.bundle(), "QT_QPA_PLATFORM=xcb",
                "DISPLAY=" + x.display(), kNoLeakCheck});
    ASSERT_TRUE(WaitForText(home.Log(), "Entering state WelcomeAskLoginState", 60s)) << ReadLog(home.Log());
    // The state switches the window to its login panel through the Qt thread, after the line
    // above: keys sent before the switch would find no field.
    ASSERT_TRUE(WaitForText(home.Log(), "Welcome window: login panel shown", 30s)) << ReadLog(home.Log());
    const auto shown = std::chrono::steady_clock::now() + 20s;
    while (!TypeKeys(x.display(), "") && std::chrono::steady_clock::now() < shown)
        std::this_thread::sleep_for(100ms);
    // Mapped is not yet ready: the program takes the keyboard focus once it has handled the
    // window's showing. Best effort, as the focus does not always come on a desktop without a
    // window manager; the keys are sent to the window all the same.
    WaitForKeyboardFocus(x.display(), "Zumi", 20000);
    ASSERT_TRUE(TypeKeys(x.display(), "demo\n")) << "no window to type into";
    ASSERT_TRUE(WaitForText(home.Log(), "Found organization 'Local test organisation' with type 'password'"))
        << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Welcome window: password step shown", 30s)) << ReadLog(home.Log());
    ASSERT_TRUE(TypeKeys(x.display(), password + "\n"));
    ExpectSignedInThenQuit(home, zumi, password);
}

// "try-local.sh --meeting": demo presses the video button of demo2's chat and demo2 answers in
// the window that rings; on
// the stand-in's bridge the call is a meeting that the conference stand-in's two bots join, as
// the README says. Each client's own side, each on its own X server with its own speaker and
// microphone: its windows show the other client's camera and each bot's colour, and its speaker
// plays the other client's tone and both bots' (its own tone stays out of it). The stand-ins run
// as the script starts them, in a network of the test's own.
TEST(LocalTryOut, WithMeetingsACallFromDemoToDemo2IsAMeetingWhereEachSeesAndHearsTheOthersAndTheBots) {
    const std::string isolated = EnterPrivateNetwork();
    ASSERT_TRUE(isolated.empty()) << isolated;
    zumi_test::TempFolder folder("zumi-tryout");
    LocalService service(folder.path(), {}, true);
    ASSERT_TRUE(service.Ready()) << ReadFile(folder.path() + "/service.err");
    std::smatch meeting, second;
    const std::string meetingLine = service.Line("meeting"), secondLine = service.Line("account2");
    ASSERT_TRUE(std::regex_match(meetingLine, meeting, std::regex(R"((\S+) (\S+) (\S+))"))) << meetingLine;
    ASSERT_TRUE(std::regex_match(secondLine, second, std::regex(R"((\S+) (\S+))"))) << secondLine;
    std::string bots = service.Line("bots");
    std::replace(bots.begin(), bots.end(), ' ', ',');
    const std::string xmpp = service.Line("xmpp"), account = service.Line("account");
    const std::string record = folder.path() + "/conference.jsonl";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    const pid_t standIn = SpawnInOwnGroup(
        {"/usr/bin/python3", ZUMI_SCRIPTS_DIR "/../tests/conference-rig/conference_standin.py", "--port", meeting[1].str(),
         "--secret", meeting[2].str(), "--bots", bots, "--c2s-port", xmpp.substr(xmpp.rfind(':') + 1), "--ca",
         meeting[3].str(), "--record", record},
        env, folder.path() + "/conference.out");
    ASSERT_GT(standIn, 0);
    struct Stop {
        pid_t pid;
        ~Stop() { StopGroup(pid); }
    } stopStandIn{standIn};

    // Each client: its camera's colour, its microphone's tone, its X server and speaker.
    struct Side {
        Side(std::string u, std::string c, int t) : user(std::move(u)), camera(std::move(c)), tone(t) {}
        std::string user;
        std::string camera;
        int tone;
        zumi_test::PulseRig sound;
        zumi_test::PrivateXServer x;
        Home home;
        std::unique_ptr<Child> zumi;
        std::string Log() const { return ReadLog(home.Log()); }
        std::string Windows() const { return NewestLineWith(Log(), "Video windows:"); }
    };
    Side sides[2] = {{"demo", "blue", 520}, {second[1].str(), "green", 780}};
    const std::string passwords[2] = {account.substr(account.find(' ') + 1), second[2].str()};
    for (int n = 0; n < 2; ++n) {
        Side& side = sides[n];
        ASSERT_FALSE(side.x.display().empty()) << "Xvfb did not start";
        ASSERT_TRUE(CallWindowsSound(side.sound, side.tone)) << side.sound.Error();
        side.home.Write("config/zumi/registry.json",
                        std::string(R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": ")") +
                            side.camera + R"("}}})");
        std::vector<std::string> args = {"-webapiBaseUrl", service.Line("ready"), "-xmpp_server_address", xmpp,
                                         "-use_media_server", "always", "-login", side.user, passwords[n]};
        std::vector<std::string> extra = {PortEnv(PortBase(90 + n)), "ZUMI_CA_BUNDLE=" + service.bundle(), kNoLeakCheck,
                                          "QT_QPA_PLATFORM=xcb", "DISPLAY=" + side.x.display(),
                                          "ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState",
                                          "ZUMI_TEST_VIDEO_WINDOWS=0,0", "PULSE_SERVER=" + side.sound.Server(),
                                          "PULSE_SINK=speaker", "PULSE_SOURCE=mic"};
        if (n == 0) extra.push_back("ZUMI_TEST_CALL_WINDOWS=demo2");
        side.zumi = std::make_unique<Child>(side.home, args, extra);
    }
    Side& demo = sides[0];
    Side& demo2 = sides[1];
    const auto failure = [&](const Side& side) {
        return "\n" + LastLinesOf(side.Log(), 80) + "\n===== the conference stand-in =====\n" +
               LastLinesOf(ReadFile(folder.path() + "/conference.out"), 30);
    };
    ASSERT_TRUE(WaitForText(demo2.home.Log(), "XMPP: the account's database is ready, the sign-in succeeded", 180s))
        << failure(demo2);
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return NewestLineWith(demo.Log(), "Call windows:").find(" call button at ") != std::string::npos; }, 180s))
        << failure(demo);
    ASSERT_TRUE(ClickWhere(demo.x.display(), NewestLineWith(demo.Log(), "Call windows:"), " call button at "));
    // demo2 answers in the window that rings.
    ASSERT_TRUE(CallWindowsPress(demo2.x.display(), *demo2.zumi, [&] { return demo2.Windows(); }, " remote demo feed 0",
                                 " accept at ", [&] { return demo2.Windows().find(" accept at ") == std::string::npos; }))
        << demo2.Windows() << failure(demo2);

    // What each one's windows show: the other client's camera and each bot's colour.
    struct Look {
        std::string who;
        bool (*is)(const QColor&);
    };
    const auto blue = [](const QColor& c) { return c.blue() > 160 && std::max(c.red(), c.green()) < 90; };
    const auto green = [](const QColor& c) { return c.green() > 160 && std::max(c.red(), c.blue()) < 90; };
    const auto orange = [](const QColor& c) { return c.red() > 200 && c.green() > 90 && c.green() < 170 && c.blue() < 70; };
    const auto purple = [](const QColor& c) { return c.blue() > 200 && c.red() > 90 && c.red() < 170 && c.green() < 70; };
    for (Side* side : {&demo, &demo2}) {
        SCOPED_TRACE(side->user);
        const std::vector<Look> looks = {{side == &demo ? "demo2" : "demo", side == &demo ? +green : +blue},
                                         {"bot1", +orange},
                                         {"bot2", +purple}};
        for (const Look& look : looks) {
            QColor mean;
            EXPECT_TRUE(zumi_test::WaitUntil(
                [&] {
                    int x = 0, y = 0, w = 0, h = 0;
                    const std::string entry = CallWindowEntry(side->Windows(), " remote " + look.who + " feed 0");
                    if (!CallWindowPicture(entry, x, y, w, h) || w < 40 || h < 40) return false;
                    RaiseWindowsOf(side->x.display(), side->zumi->Pid(), x, y, w, h);
                    const QImage patch = GrabScreen(side->x.display(), x + w / 8, y + h / 3, w / 4, h / 3);
                    if (patch.isNull()) return false;
                    mean = MeanColour(patch);
                    return look.is(mean);
                },
                180s))
                << look.who << " " << mean.name().toStdString() << "\n" << side->Windows() << failure(*side);
        }
        KeepScreenshot(side->x.display(), "tryout-meeting-" + side->user + ".png");
    }
    // What each one's speaker plays: the other client's tone and both bots' (300 and 450 Hz),
    // its own well below them.
    for (Side* side : {&demo, &demo2}) {
        SCOPED_TRACE(side->user);
        zumi_test::PulseRig::Recorder speaker(side->sound, "speaker.monitor");
        ASSERT_TRUE(speaker.Ok());
        const int other = side == &demo ? demo2.tone : demo.tone;
        double heard[3] = {-120, -120, -120}, own = -120;
        EXPECT_TRUE(zumi_test::PulseEventually(
            [&] {
                const int tones[3] = {other, 300, 450};
                for (int i = 0; i < 3; ++i) heard[i] = zumi_test::RecentToneDbfs(speaker, tones[i]);
                own = zumi_test::RecentToneDbfs(speaker, side->tone);
                return heard[0] > -45 && heard[1] > -45 && heard[2] > -45 && own < std::min({heard[0], heard[1], heard[2]}) - 15;
            },
            120s))
            << other << " Hz " << heard[0] << ", 300 Hz " << heard[1] << ", 450 Hz " << heard[2] << ", own " << side->tone
            << " Hz " << own << " dBFS" << failure(*side);
    }
    for (Side* side : {&demo2, &demo}) {
        side->zumi->Signal(SIGTERM);
        EXPECT_NE(side->zumi->Wait(60s), -1);
    }
}

// The newcomer's first call: demo, with the SMPTE bars as her camera and 590 Hz on her
// microphone, presses the video button of echo's chat. Echo answers over standard Jingle, ICE
// and DTLS connect, and her window of echo shows her own bars (not mirrored: they went through
// echo's decoder and encoder) while her speaker carries her own tone, which nothing but echo
// sends back. The stand-in, zumi and the call's media share a private network namespace.
TEST(LocalTryOut, ACallToEchoConnectsAndTheCallerSeesAndHearsHerself) {
    const std::string isolated = EnterPrivateNetwork();
    ASSERT_TRUE(isolated.empty()) << isolated;
    constexpr int kTone = 590;
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    zumi_test::PulseRig sound;
    ASSERT_TRUE(CallWindowsSound(sound, kTone)) << sound.Error();
    zumi_test::PulseRig::Recorder speaker(sound, "speaker.monitor");
    ASSERT_TRUE(speaker.Ok());

    zumi_test::TempFolder folder("zumi-tryout");
    LocalService service(folder.path());
    ASSERT_TRUE(service.Ready()) << ReadFile(folder.path() + "/service.err");
    std::smatch demo;
    const std::string account = service.Line("account");
    ASSERT_TRUE(std::regex_match(account, demo, std::regex(R"(demo (\S+))"))) << account;

    Home home;
    home.Write("config/zumi/registry.json",
               R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "smpte"}}})");
    Child zumi(home,
               {"-webapiBaseUrl", service.Line("ready"), "-xmpp_server_address", service.Line("xmpp"), "-login", "demo",
                demo[1].str()},
               {PortEnv(PortBase(8)), "ZUMI_CA_BUNDLE=" + service.bundle(), kNoLeakCheck, "QT_QPA_PLATFORM=xcb",
                "DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=" + desktop.bus.address(),
                "ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState", "ZUMI_TEST_VIDEO_WINDOWS=0,0",
                "ZUMI_TEST_CALL_WINDOWS=echo", "PULSE_SERVER=" + sound.Server(), "PULSE_SINK=speaker",
                "PULSE_SOURCE=mic"});
    const auto log = [&] { return ReadLog(home.Log()); };
    const auto windows = [&] { return NewestLineWith(log(), "Video windows:"); };
    const auto failure = [&] {
        return "\n" + LastLinesOf(log(), 80) + "\n===== the stand-in =====\n" +
               LastLinesOf(ReadFile(folder.path() + "/service.err"), 40);
    };
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return NewestLineWith(log(), "Call windows:").find(" call button at ") != std::string::npos; }, 180s))
        << failure();
    ASSERT_TRUE(ClickWhere(display, NewestLineWith(log(), "Call windows:"), " call button at "));

    const std::string echoWindow = " remote echo feed 0";
    std::array<QColor, 7> bars{};
    const bool seen = zumi_test::WaitUntil(
        [&] {
            int x = 0, y = 0, w = 0, h = 0;
            if (!CallWindowPicture(CallWindowEntry(windows(), echoWindow), x, y, w, h) || w < 40 || h < 40) return false;
            RaiseWindowsOf(display, zumi.Pid(), x, y, w, h);
            bars = EchoCallBars(GrabScreen(display, x, y, w, h));
            return EchoCallIsSmpte(bars);
        },
        120s);
    KeepScreenshot(display, "local-echo-call.png");
    EXPECT_TRUE(seen) << "demo's window of echo: " << EchoCallText(bars) << "\n" << windows() << failure();
    EXPECT_EQ(NewestLineWith(log(), "Unable to take your call"), "");

    double hears = -120, level = -120;
    EXPECT_TRUE(zumi_test::PulseEventually(
        [&] {
            hears = zumi_test::RecentToneDbfs(speaker, kTone);
            level = zumi_test::RecentLevelDbfs(speaker);
            return hears > -45 && hears > level - 3;
        },
        seen ? 60s : 2s))
        << "demo's speaker: " << kTone << " Hz at " << hears << " dBFS of " << level << " dBFS" << failure();

    // She hangs up; echo's side of the call ends with it.
    EXPECT_TRUE(CallWindowsPress(display, zumi, windows, echoWindow, " end call at ",
                                 [&] { return windows().find(" none") != std::string::npos; }))
        << windows();
    EXPECT_TRUE(WaitForText(folder.path() + "/service.err", " ended", 30s)) << failure();
    zumi.Signal(SIGTERM);
    EXPECT_NE(zumi.Wait(60s), -1);
    EXPECT_TRUE(WIFEXITED(service.Stop()));
    if (const char* dir = std::getenv("TEST_ARTEFACT_DIR"); dir && *dir) {
        std::ofstream(std::string(dir) + "/local-echo-call-zumi.log") << log();
        std::ofstream(std::string(dir) + "/local-echo-call-stand-in.log") << ReadFile(folder.path() + "/service.err");
    }
}

}  // namespace
