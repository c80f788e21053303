// The embedded browser module through the program's host, as the controls endpoint sees it:
// the reports the window gives for its tabs, the requests it takes, the caught answer that
// never reaches the network, and what new windows and certificate errors become.
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Windows/ZumiOpenLink.h"
#include "Windows/web_view_host/ZumiWebView.h"
#include "support/HttpsTestServer.h"
#include "support/QtWaitUntil.h"
#include "support/TestFolders.h"

// Chromium inside the module frees some of its own objects through a base type of another
// size; that is its code, not ours. Our own sources keep every other check.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

namespace {

using namespace std::chrono_literals;

// Built on the first call, which BrowserEnvironment makes to get its CA file, and then shared by
// the tests. Routes and recorded requests therefore outlast a test: use paths of your own, and
// call ClearRequests() before judging what was asked for.
zumitest::HttpsTestServer& TrustedServer() {
    static zumitest::HttpsTestServer server;
    return server;
}

// Runs once around all the tests. The order in SetUp matters: HOME must point to the temporary
// folder and hold the certificate database before the application and its browser start, as they
// would otherwise use the real user's files and refuse the test server.
class BrowserEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The browser reads its trusted authorities from the NSS database in HOME.
        home = std::make_unique<zumi_test::TempFolder>("zumi-webview-home");
        setenv("HOME", home->path().c_str(), 1);
        setenv("XDG_DATA_HOME", (home->path() + "/data").c_str(), 1);
        const std::string db = home->path() + "/.pki/nssdb";
        // Makes an empty database without a password, so nothing prompts for one. This needs
        // certutil on the machine; if it fails, the assertion stops the setup here.
        ASSERT_EQ(0, std::system(("mkdir -p '" + db + "' && certutil -N -d sql:'" + db + "' --empty-password").c_str()));
        // "C,," trusts the authority for issuing TLS server certificates and for nothing else: the
        // fields for mail and code signing stay empty.
        ASSERT_EQ(0, std::system(("certutil -A -d sql:'" + db + "' -n zumi-test -t C,, -i '" + TrustedServer().CaFile() +
                                  "'")
                                     .c_str()));
        // Chromium does not start its sandbox as root, which is the usual user in a container, so
        // the sandbox is switched off for that case alone.
        if (::geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        static int argc = 1;
        static char name[] = "webview_tests";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override {
        // The application goes before the folder, since the browser may still be using files in
        // it.
        app.reset();
        home.reset();
    }
    std::unique_ptr<zumi_test::TempFolder> home;
    std::unique_ptr<QApplication> app;
};

// Runs during static initialisation, ahead of the tests. The framework owns and deletes the
// environment; the variable exists just to make the call happen.
[[maybe_unused]] auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new BrowserEnvironment);

// Keeps the address of each request reported to a tab's client, as UTF-8 so that it compares
// directly with the server's Url().
struct Resources : OnWebResourceRequestedCallback {
    void OnWebResourceRequested(std::wstring uri) override { seen.push_back(QString::fromStdWString(uri).toStdString()); }
    std::vector<std::string> seen;
};

// Keeps the addresses of the completed navigations in their order; tests rely on both the count
// and the last entry.
struct Navigations : OnNavigationCompletedCallback {
    void OnNavigationCompleted(std::wstring uri) override { done.push_back(QString::fromStdWString(uri).toStdString()); }
    std::vector<std::string> done;
};

// Gives each test a host and browser window of its own, so tab ids start again from 1. Reports to
// the controls are gathered in `reports` and links meant for the user's browser in `opened`.
class BrowserWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(IsWebViewRuntimeAvailable()) << "module: " << WebViewModulePath();
        parent = std::make_unique<QWidget>();
        parent->resize(500, 600);
        host = std::make_unique<ZumiWebView>(parent.get());
        ASSERT_NE(nullptr, host->browserWindow());
        // Text that is not a JSON object is kept as an empty one, whose code reads as 0, so it
        // still counts in reports.size().
        host->browserWindow()->SetControlsListener([this](const std::string& json) {
            reports.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(json)).object());
        });
        parent->show();
        // Keeps links from starting a real browser.
        SetOpenLinkHandlerForTesting([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
    }
    void TearDown() override {
        SetOpenLinkHandlerForTesting(nullptr);
        // The host goes first because it was built on the parent. Both must be gone here and not
        // left to the destructor: `reports` is declared after them and would be destroyed earlier,
        // while the listener could still write to it.
        host.reset();
        parent.reset();
    }
    // Posts a request as the controls would. Send(13, {{"tabId", 1}}) becomes
    // {"args":{"tabId":1},"message":13}. Requests without a tabId, such as 1, 3, 4 and 7 below,
    // are expected to act on the active tab.
    void Send(int code, const QJsonObject& args) {
        QJsonObject message{{"message", code}, {"args", args}};
        host->browserWindow()->PostControlsRequest(QJsonDocument(message).toJson(QJsonDocument::Compact).toStdString());
    }
    // The index of the first report of `code` for `tabId` from `from` on; -1 when none.
    int Find(int code, int tabId, size_t from = 0) const {
        // A missing tabId reads as 0, and since ids start at 1 such a report matches no real tab.
        for (size_t i = from; i < reports.size(); ++i)
            if (reports[i]["message"].toInt() == code && reports[i]["args"].toObject()["tabId"].toInt() == tabId)
                return static_cast<int>(i);
        return -1;
    }
    // The index must come from a Find() that succeeded: -1 would turn into a huge position outside
    // the vector.
    QJsonObject Args(int index) const { return reports[static_cast<size_t>(index)]["args"].toObject(); }
    // Handles events until the report is there or 60 s have passed. A matching report that already
    // came satisfies it at once, so to wait for a new one pass the earlier reports.size() as
    // `from`.
    bool WaitFor(int code, int tabId, size_t from = 0) {
        return zumi_test::PumpUntil([&] { return Find(code, tabId, from) >= 0; }, 60s);
    }

    std::unique_ptr<QWidget> parent;
    std::unique_ptr<ZumiWebView> host;
    std::vector<QJsonObject> reports;
    std::vector<std::string> opened;
};

zumitest::TestResponse Html(const std::string& body) {
    return zumitest::TestResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, body};
}

TEST_F(BrowserWindowTest, TabIdsGrowFromOneAndAreNeverReused) {
    // Message 10 opens a tab, and its report is looked for without handling events in between:
    // these requests are answered before Send() returns.
    Send(10, {{"active", true}});
    Send(10, {{"active", false}});
    ASSERT_GE(Find(10, 1), 0);
    ASSERT_GE(Find(10, 2), 0);
    EXPECT_TRUE(Args(Find(10, 1))["active"].toBool());
    EXPECT_FALSE(Args(Find(10, 2))["active"].toBool());
    EXPECT_GE(Find(12, 1), 0) << "the active tab is switched to";
    // Message 13 closes tab 1. A count of open tabs would now give the next one id 2, which is
    // taken; the ids come from a counter that does not go back, hence 3.
    Send(13, {{"tabId", 1}});
    EXPECT_GE(Find(13, 1), 0);
    Send(10, {{"active", true}});
    EXPECT_GE(Find(10, 3), 0) << "the closed tab's id is not given again";
    // A request of the wrong shape is ignored; one without args only logged.
    const size_t before = reports.size();
    // A string where a boolean belongs, then no args, then no JSON at all: none of them may add a
    // report.
    Send(10, {{"active", "yes"}});
    host->browserWindow()->PostControlsRequest(R"({"message":3})");
    host->browserWindow()->PostControlsRequest("not json");
    EXPECT_EQ(before, reports.size());
}

TEST_F(BrowserWindowTest, ACompletedNavigationReportsCode6ThenTheTitleFallbackAndTheAbsoluteFavicon) {
    auto& server = TrustedServer();
    server.Route("GET", "/a/b.html",
                 Html("<html><head><link rel=\"icon\" href=\"fav.png\"></head><body>no title here</body></html>"));
    auto navigations = std::make_shared<Navigations>();
    auto resources = std::make_shared<Resources>();
    // The id is 1 because the fixture made a new window for this test.
    const int tab = host->OpenTab(QString::fromStdString(server.Url("/a/b.html")).toStdWString(), navigations, resources);
    ASSERT_EQ(1, tab);
    ASSERT_TRUE(WaitFor(11, tab));
    ASSERT_TRUE(WaitFor(20, tab));
    // The loading page's own completion is not passed on: one code 6, for the address.
    const int completed = Find(6, tab);
    ASSERT_GE(completed, 0);
    // Searching on from just behind the first completion shows that no second one followed.
    EXPECT_EQ(-1, Find(6, tab, static_cast<size_t>(completed) + 1));
    EXPECT_FALSE(Args(completed)["isError"].toBool());
    EXPECT_LT(completed, Find(11, tab));
    EXPECT_LT(completed, Find(20, tab));
    EXPECT_GE(Find(5, tab), 0);
    // The page has no title, so the last part of its path serves as one.
    EXPECT_EQ("b.html", Args(Find(11, tab))["title"].toString().toStdString());
    // The relative "fav.png" is resolved against /a/b.html. The server has no route for it; what
    // counts here is the reported address.
    EXPECT_EQ(server.Url("/a/fav.png"), Args(Find(20, tab))["uri"].toString().toStdString());
    ASSERT_TRUE(WaitFor(19, tab));
    EXPECT_EQ("secure", Args(Find(19, tab))["state"].toString().toStdString());
    ASSERT_EQ(1u, navigations->done.size());
    EXPECT_EQ(server.Url("/a/b.html"), navigations->done[0]);
    EXPECT_NE(std::find(resources->seen.begin(), resources->seen.end(), server.Url("/a/b.html")), resources->seen.end())
        << "the document request is reported";
    // Pictures and scripts are no document requests.
    EXPECT_EQ(std::find(resources->seen.begin(), resources->seen.end(), server.Url("/a/fav.png")), resources->seen.end());
}

TEST_F(BrowserWindowTest, APageWithACertificateErrorIsRefusedAndReportedInsecure) {
    // The setup imported the authority of TrustedServer() and not this server's, so its
    // certificate does not verify.
    zumitest::HttpsTestServer untrusted;
    untrusted.Route("GET", "/", Html("<title>should not show</title>"));
    const int tab = host->OpenTab(QString::fromStdString(untrusted.Url("/")).toStdWString(), {}, {});
    ASSERT_TRUE(WaitFor(6, tab));
    EXPECT_TRUE(Args(Find(6, tab))["isError"].toBool());
    ASSERT_TRUE(WaitFor(19, tab));
    EXPECT_EQ("insecure", Args(Find(19, tab))["state"].toString().toStdString());
    // An error report alone could also follow a page that was loaded and then hidden. The server's
    // own list shows that the page was not asked for.
    for (const auto& request : untrusted.Requests()) EXPECT_NE("/", request.Path()) << "the page was fetched";
}

TEST_F(BrowserWindowTest, TheCaughtAnswerIsReportedAndNeverReachesItsAddress) {
    auto& server = TrustedServer();
    zumitest::HttpsTestServer listener;
    // Answers any path, so that a browser that did get here would leave a request behind and the
    // empty list below means something.
    listener.SetFallback([](const zumitest::TestRequest&) { return Html("reached"); });
    const std::string answer = listener.Url("/callback?code=c1&state=s1");
    server.Route("GET", "/provider", zumitest::HttpsTestServer::Redirect(302, answer));
    auto resources = std::make_shared<Resources>();
    // The last argument is the address to catch. It has no query, while the redirect leads to the
    // same address with code and state added; it must be caught all the same and reported with its
    // query.
    const int tab = host->OpenTab(QString::fromStdString(server.Url("/provider")).toStdWString(), {}, resources,
                                  listener.Url("/callback"));
    ASSERT_TRUE(zumi_test::PumpUntil(
        [&] { return std::find(resources->seen.begin(), resources->seen.end(), answer) != resources->seen.end(); }, 60s));
    ASSERT_TRUE(WaitFor(6, tab));
    // The text behind << is evaluated only when the check fails, so the first element is not read
    // from an empty list.
    EXPECT_TRUE(listener.Requests().empty()) << listener.Requests()[0].target;
}

TEST_F(BrowserWindowTest, NewWebWindowsGoToTheUsersBrowserAndOthersAreRefused) {
    auto& server = TrustedServer();
    // The file address is opened first. Were it passed on, it would stand before the web address
    // in `opened`, so waiting for one entry and comparing the whole list covers both.
    server.Route("GET", "/opener",
                 Html("<title>opener</title><script>window.open('file:///etc/hostname');"
                      "window.open('https://docs.example/help?x=1');</script>"));
    const int tab = host->OpenTab(QString::fromStdString(server.Url("/opener")).toStdWString(), {}, {});
    ASSERT_TRUE(WaitFor(6, tab));
    ASSERT_TRUE(zumi_test::PumpUntil([&] { return !opened.empty(); }, 60s));
    EXPECT_EQ(std::vector<std::string>{"https://docs.example/help?x=1"}, opened);
}

TEST_F(BrowserWindowTest, OnlyTheInstalledSettingsPageReachesTheControlsWithItsRequest) {
    auto& server = TrustedServer();
    // A page from the web doing what the settings page does: it has no channel to do it with.
    server.Route("GET", "/foreign",
                 Html("<title>foreign</title><script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script><script>"
                      "try { new QWebChannel(qt.webChannelTransport, function (c) {"
                      " c.objects.zumiBrowser.postMessage(JSON.stringify({message: 21, args: {}})); }); }"
                      " catch (e) {}</script>"));
    const int foreign = host->OpenTab(QString::fromStdString(server.Url("/foreign")).toStdWString(), {}, {});
    ASSERT_TRUE(WaitFor(6, foreign));
    // The settings page gets a second tab, so that the tabId of a report tells which page it came
    // from: 1 for the foreign page, 2 for the settings.
    Send(10, {{"active", true}});
    ASSERT_TRUE(WaitFor(12, 2));
    Send(1, {{"uri", "browser://settings"}});
    ASSERT_TRUE(zumi_test::PumpUntil([&] {
        for (const auto& r : reports)
            if (r["message"].toInt() == 21) return true;
        return false;
    }, 60s));
    // Had the foreign page got through, its 21 would stand here with tabId 1.
    for (const auto& r : reports)
        if (r["message"].toInt() == 21) EXPECT_EQ(2, r["args"].toObject()["tabId"].toInt());
    const int address = Find(2, 2);
    ASSERT_GE(address, 0);
    bool shown = false;
    for (size_t i = 0; i < reports.size(); ++i)
        if (reports[i]["message"].toInt() == 2 && reports[i]["args"].toObject()["uriToShow"] == "browser://settings")
            shown = true;
    EXPECT_TRUE(shown);
}

TEST_F(BrowserWindowTest, BackAndForwardFollowTheHistoryAndADroppedClientIsNoLongerCalled) {
    auto& server = TrustedServer();
    server.Route("GET", "/one", Html("<title>one</title>"));
    server.Route("GET", "/two", Html("<title>two</title>"));
    auto navigations = std::make_shared<Navigations>();
    const int tab = host->OpenTab(QString::fromStdString(server.Url("/one")).toStdWString(), navigations, {});
    ASSERT_TRUE(WaitFor(6, tab));
    // The titles "one" and "two" come up more than once, so a search from the beginning would find
    // an old report. Each step therefore notes the list's length first and looks only behind it.
    const auto titleAfter = [&](size_t from, const char* title) {
        return zumi_test::PumpUntil([&] {
            for (size_t i = from; i < reports.size(); ++i)
                if (reports[i]["message"].toInt() == 11 && reports[i]["args"].toObject()["title"] == title) return true;
            return false;
        }, 60s);
    };
    size_t mark = reports.size();
    Send(1, {{"uri", QString::fromStdString(server.Url("/two"))}});
    ASSERT_TRUE(titleAfter(mark, "two"));
    mark = reports.size();
    // Message 4 goes back, to "one"; message 3 further down goes forward again, to "two".
    Send(4, QJsonObject{});
    ASSERT_TRUE(titleAfter(mark, "one"));
    mark = reports.size();
    Send(3, QJsonObject{});
    ASSERT_TRUE(titleAfter(mark, "two"));
    // One completion each for /one, /two, the way back and the way forward. A title is reported
    // after its completion, so all four are in by now.
    ASSERT_EQ(4u, navigations->done.size());
    // The widget gave its client up: the next completion still reaches the controls, not it.
    navigations.reset();
    mark = reports.size();
    // Loads the page again. With the test's reference to its client gone, the report to the
    // controls is what shows that the completion was handled.
    Send(7, QJsonObject{});
    ASSERT_TRUE(WaitFor(6, tab, mark));
    // An unknown installed page leaves the tab where it is.
    mark = reports.size();
    Send(1, {{"uri", "browser://nowhere"}});
    // Code 5 comes with a page that does load, so its absence behind the mark means that the tab
    // did not move.
    EXPECT_EQ(-1, Find(5, tab, mark));
}

// Document requests (the page and its frames) carry the UI language as "Accept-Language". A
// language text with a line break in it never adds a header line of its own; the page still
// loads.
TEST_F(BrowserWindowTest, DocumentRequestsCarryTheUiLanguageAndNoHeaderLineOfTheirOwn) {
    auto& server = TrustedServer();
    server.Route("GET", "/lang/page", Html("<title>page</title><iframe src=\"frame\"></iframe>"));
    server.Route("GET", "/lang/frame", Html("<title>frame</title>"));
    struct Case {
        const char* what;
        std::string language;
        std::string expected;  // the header of both document requests; empty: any but the language
    };
    // Copied as it is, the second text would end the Accept-Language line after "de" and send
    // "X-Injected: 1" as a header of its own.
    const Case cases[] = {{"plain code", "de-DE", "de-DE"}, {"line break", "de\r\nX-Injected: 1", ""}};
    // The language is global to the process. It is saved before the loop changes it and put back
    // by the destructor, also when an assertion leaves the test early.
    struct KeepLanguage {
        ~KeepLanguage() { SetPreferredLanguage(saved); }
        const std::string saved = GetPreferredLanguage();
    } keep;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases load the same paths from the shared server, so requests of the first would
        // otherwise be judged by the second's expectations.
        server.ClearRequests();
        SetPreferredLanguage(c.language);
        auto navigations = std::make_shared<Navigations>();
        const int tab = host->OpenTab(QString::fromStdString(server.Url("/lang/page")).toStdWString(), navigations, {});
        const auto requested = [&](const char* path) {
            for (const auto& request : server.Requests())
                if (request.Path() == path) return true;
            return false;
        };
        // Waits for the frame's request as well as the completion, because both documents are
        // checked below.
        EXPECT_TRUE(zumi_test::PumpUntil([&] { return !navigations->done.empty() && requested("/lang/frame"); }, 60s));
        EXPECT_TRUE(requested("/lang/page"));
        // No mark is needed: each case has a tab of its own, and ids are not reused.
        const int completed = Find(6, tab);
        ASSERT_GE(completed, 0);
        EXPECT_FALSE(Args(completed)["isError"].toBool());
        for (const auto& request : server.Requests()) {
            // Skips whatever else the browser fetches by itself, such as an icon.
            if (request.Path() != "/lang/page" && request.Path() != "/lang/frame") continue;
            SCOPED_TRACE(request.Path());
            EXPECT_FALSE(request.HasHeader("X-Injected"));
            if (!c.expected.empty()) EXPECT_EQ(c.expected, request.Header("Accept-Language"));
            else EXPECT_EQ(std::string::npos, request.Header("Accept-Language").find('\n'));
        }
        host->browserWindow()->CloseTab(static_cast<size_t>(tab));
    }
}

// With the server's "clearCookiesOnStart", each new tab starts without the cookies an earlier
// page left: its first request to the site carries none. Without it (the control) they stay.
TEST_F(BrowserWindowTest, ClearCookiesOnStartMakesEachNewTabStartWithoutCookies) {
    auto& server = TrustedServer();
    server.Route("GET", "/cookie/set",
                 zumitest::TestResponse{200,
                                        {{"Content-Type", "text/html"},
                                         {"Set-Cookie", "zumi_session=earlier; Path=/; Secure; HttpOnly"}},
                                        "<title>set</title>"});
    server.Route("GET", "/cookie/echo", Html("<title>echo</title>"));
    struct Case {
        const char* what;
        bool clear;
        bool cookieSent;
    };
    const Case cases[] = {{"kept", false, true}, {"cleared", true, false}};
    struct KeepSetting {
        // Back to false even when an assertion ends the test, so that later tests keep their
        // cookies.
        ~KeepSetting() { ZumiRuntimeSettings::Instance().clearCookiesOnStart = false; }
    } keep;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Off while the cookie is being set, so both cases start with the cookie in place and
        // differ just in how the second tab is opened.
        ZumiRuntimeSettings::Instance().clearCookiesOnStart = false;
        auto setter = std::make_shared<Navigations>();
        host->OpenTab(QString::fromStdString(server.Url("/cookie/set")).toStdWString(), setter, {});
        ASSERT_TRUE(zumi_test::PumpUntil([&] { return !setter->done.empty(); }, 60s));
        server.ClearRequests();
        // Set between the two tabs because it takes effect when a tab is opened: "kept" must send
        // the earlier cookie to /cookie/echo, "cleared" must not.
        ZumiRuntimeSettings::Instance().clearCookiesOnStart = c.clear;
        auto echo = std::make_shared<Navigations>();
        host->OpenTab(QString::fromStdString(server.Url("/cookie/echo")).toStdWString(), echo, {});
        ASSERT_TRUE(zumi_test::PumpUntil([&] { return !echo->done.empty(); }, 60s));
        // Without this flag, a list holding no request for /cookie/echo would pass the loop with
        // nothing checked.
        bool seen = false;
        for (const auto& request : server.Requests()) {
            if (request.Path() != "/cookie/echo") continue;
            seen = true;
            EXPECT_EQ(c.cookieSent, request.Header("Cookie").find("zumi_session=earlier") != std::string::npos)
                << request.Header("Cookie");
        }
        EXPECT_TRUE(seen);
    }
}

// A tab asked to go elsewhere while its loading page still shows goes there, and stays there:
// the address it was opened with is not loaded over the later one.
TEST_F(BrowserWindowTest, ANavigationBeforeTheLoadingPageEndedIsNotUndoneByTheFirstAddress) {
    auto& server = TrustedServer();
    server.Route("GET", "/early/first", Html("<title>first</title>"));
    server.Route("GET", "/early/second", Html("<title>second</title>"));
    server.ClearRequests();
    auto navigations = std::make_shared<Navigations>();
    const int tab = host->OpenTab(QString::fromStdString(server.Url("/early/first")).toStdWString(), navigations, {});
    ASSERT_GT(tab, 0);
    // Follows OpenTab() with no events handled in between, so the loading page cannot have ended
    // and the first address is still waiting its turn.
    host->browserWindow()->NavigateTab(static_cast<size_t>(tab),
                                       QString::fromStdString(server.Url("/early/second")).toStdWString());
    // Passes over completions with an error, since a load broken off by the later navigation might
    // report one; the wait is for a page that really arrived.
    const auto completedWell = [&] {
        for (size_t i = 0; i < reports.size(); ++i)
            if (reports[i]["message"].toInt() == 6 && reports[i]["args"].toObject()["tabId"].toInt() == tab &&
                !reports[i]["args"].toObject()["isError"].toBool())
                return true;
        return false;
    };
    ASSERT_TRUE(zumi_test::PumpUntil(completedWell, 60s));
    ASSERT_FALSE(navigations->done.empty());
    // Takes the last entry, so that a completion of the interrupted load before it would do no
    // harm.
    EXPECT_EQ(server.Url("/early/second"), navigations->done.back());
    // The first address must not even be asked for, which the server's list shows better than the
    // page displayed at the end.
    for (const auto& request : server.Requests()) EXPECT_NE("/early/first", request.Path());
}

}  // namespace
