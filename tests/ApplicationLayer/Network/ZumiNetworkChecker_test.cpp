// The firewall check: the advice appears when the public site answers, once until the
// session connects again, and the check never holds up its caller.
#include "ApplicationLayer/Network/ZumiNetworkChecker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ApplicationLayer/Config/Local/zumiInstallSettings.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "Tools/Debug/zumiLog.h"
#include "UIAbstraction/zumiUIStatus.h"
#include "support/HttpsTestServer.h"
#include "support/RestoresXmppDomain.h"

namespace {

// The checker reports through the status calls and the log hook, so the fixture swaps both for
// recorders. A check may report from a thread of its own, which is why both recorders and the two
// readers take lock_.
class NetworkCheckerTest : public ::testing::Test {
protected:
    // Put back when the case ends (declared first, so it goes last).
    zumi_test::RestoresXmppDomain restoresDomain_;
    void SetUp() override {
        // A proxy named in the environment could take the loopback requests away from the test
        // server, so neither spelling of these variables may remain.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        zumiUI::StatusCalls calls;
        calls.setFirewallMessage = [this](const std::string& text) {
            std::lock_guard g(lock_);
            messages_.push_back(text);
        };
        zumiUI::StatusCalls::Set(calls);
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard g(lock_);
            log_ += line + "\n";
        });
        // The own-server check goes where nothing answers; its result is only logged.
        SetCurrentXmppDomain("127.0.0.1:" + std::to_string(zumitest::HttpsTestServer::UnusedPort()));
        NetworkChecker::ClearFirewallAdvice();
        // The clear above can itself send a message through the recorder, so the list is emptied
        // after it and each case counts from zero.
        std::lock_guard g(lock_);
        messages_.clear();
    }
    // The clear runs while the recorder is still installed. Both hooks capture this fixture, so
    // they are dropped here, before its members are destroyed.
    void TearDown() override {
        NetworkChecker::ClearFirewallAdvice();
        zumiUI::StatusCalls::Set({});
        zumiLogSetHook(nullptr);
        GetInstallSettings().networkCheckUrl[0] = '\0';
    }
    // strncpy fills the rest of its range with zeros, so a shorter address leaves no tail of a
    // longer one set before it.
    static void CheckAddress(const std::string& url) {
        std::strncpy(GetInstallSettings().networkCheckUrl, url.c_str(), sizeof GetInstallSettings().networkCheckUrl - 1);
    }
    // Hands out a copy made under the lock, so a test can compare it while a check is still adding
    // messages.
    std::vector<std::string> Messages() {
        std::lock_guard g(lock_);
        return messages_;
    }
    std::string Log() {
        std::lock_guard g(lock_);
        return log_;
    }
    // Polls every 20 ms. The condition is tested before the clock, so it runs at least once even
    // with a zero limit, and false means that the limit passed.
    template <class P>
    static bool WaitFor(P done, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    std::mutex lock_;
    std::vector<std::string> messages_;
    std::string log_;
};

zumitest::HttpsTestServer::Options PlainHttp() {
    zumitest::HttpsTestServer::Options o;
    o.tls = false;
    return o;
}

TEST_F(NetworkCheckerTest, ThePublicSiteAnsweringShowsTheAdviceOnceUntilTheSessionConnects) {
    zumitest::HttpsTestServer site(PlainHttp());
    zumitest::TestResponse ok;
    ok.body = "<html></html>";
    site.Route("GET", "/", ok);
    CheckAddress(site.Url("/"));
    // FirewallAdvice does its work in the calling thread, so the results below are read without
    // waiting. The second call must find the advice already shown.
    NetworkChecker::FirewallAdvice();
    NetworkChecker::FirewallAdvice();
    const std::string advice =
        "You appear to be behind a firewall. Please check with a network administrator to ensure Zumi is "
        "accessible.\n\n";
    EXPECT_EQ(Messages(), std::vector<std::string>{advice});
    EXPECT_TRUE(NetworkChecker::FirewallAdviceShown());
    EXPECT_EQ(site.Requests().size(), 1u) << "a shown advice asks nothing more";
    const std::string log = Log();
    EXPECT_NE(log.find("NetworkChecker: web check 200"), std::string::npos) << log;
    // The own server's address is a port where nothing listens, hence -1. The advice needs this
    // check only in the log.
    EXPECT_NE(log.find("NetworkChecker: zumi check -1"), std::string::npos) << log;
    EXPECT_NE(log.find("NetworkChecker: Behind a firewall"), std::string::npos) << log;
    // Connected again: the message goes, and the next loss may show it again.
    NetworkChecker::ClearFirewallAdvice();
    // Clearing sends an empty text to the UI. Counted with the advice before and after it, that
    // makes the three messages expected below.
    EXPECT_EQ(Messages().back(), "");
    EXPECT_FALSE(NetworkChecker::FirewallAdviceShown());
    NetworkChecker::FirewallAdvice();
    EXPECT_EQ(Messages().size(), 3u);
    EXPECT_EQ(Messages().back(), advice);
}

TEST_F(NetworkCheckerTest, NoAnswerFromThePublicSiteShowsNothing) {
    struct Case {
        const char* what;
        int status;  // 0: refused
    };
    for (const Case& c : {Case{"refused", 0}, Case{"server error", 503}, Case{"not found", 404}}) {
        // Each round has its own server, destroyed at the end of the round; a status of 0 starts
        // none and points the check at an unused port.
        std::unique_ptr<zumitest::HttpsTestServer> site;
        if (c.status) {
            site = std::make_unique<zumitest::HttpsTestServer>(PlainHttp());
            zumitest::TestResponse r;
            r.status = c.status;
            site->Route("GET", "/", r);
            CheckAddress(site->Url("/"));
        } else {
            CheckAddress("http://127.0.0.1:" + std::to_string(zumitest::HttpsTestServer::UnusedPort()) + "/");
        }
        NetworkChecker::FirewallAdvice();
        EXPECT_TRUE(Messages().empty()) << c.what;
        EXPECT_FALSE(NetworkChecker::FirewallAdviceShown()) << c.what;
    }
    // The log spans all three rounds: -1 comes from the refused connection, while 503 and 404 are
    // answers that still do not count as the site being reachable.
    EXPECT_NE(Log().find("NetworkChecker: web check -1"), std::string::npos);
    EXPECT_EQ(Log().find("Behind a firewall"), std::string::npos);
}

// A site whose page never ends (more than any page, then the connection held open) answers
// the check all the same: its status is what counts, and the check lets go of it.
TEST_F(NetworkCheckerTest, APageThatNeverEndsStillAnswersTheCheck) {
    zumitest::HttpsTestServer site(PlainHttp());
    zumitest::TestResponse endless;
    // Writes up to 512 chunks of 16 KiB, 8 MiB in all, then keeps the connection open with empty
    // writes until the server stops or a write fails because the client has gone.
    endless.stream = [](const std::function<bool(const std::string&)>& write, const std::function<bool()>& stopping) {
        const std::string chunk(16 * 1024, 'x');
        for (int i = 0; i < 512 && !stopping(); ++i)
            if (!write(chunk)) return;
        while (!stopping() && write("")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    site.Route("GET", "/", endless);
    CheckAddress(site.Url("/"));
    std::atomic<bool> returned{false};
    // The check gets its own thread, so one that never returns fails the test after 60 seconds
    // instead of hanging it.
    std::thread check([&] {
        NetworkChecker::FirewallAdvice();
        returned = true;
    });
    // The result is taken before the server stops; a check that returns only because of the stop
    // counts as a failure.
    const bool done = WaitFor([&] { return returned.load(); }, std::chrono::seconds(60));
    site.Stop();  // lets a check that still reads go
    check.join();
    EXPECT_TRUE(done) << "the check still reads the page";
    EXPECT_EQ(Messages().size(), 1u);
    EXPECT_NE(Log().find("NetworkChecker: web check 200"), std::string::npos) << Log();
}

TEST_F(NetworkCheckerTest, TheCheckRunsElsewhereAndItsCallerGoesOn) {
    zumitest::HttpsTestServer site(PlainHttp());
    std::atomic<bool> release{false}, asked{false};
    // The handler holds its answer until release is set, which keeps the check in flight while the
    // test looks at the caller's side. The 60 second limit ends the wait if the test gives up
    // early.
    site.Route("GET", "/", [&](const zumitest::TestRequest&) {
        asked = true;
        WaitFor([&] { return release.load(); }, std::chrono::seconds(60));
        zumitest::TestResponse ok;
        ok.body = "up";
        return ok;
    });
    CheckAddress(site.Url("/"));
    NetworkChecker::CheckFirewall();
    // Back while the site has not answered yet.
    EXPECT_TRUE(Messages().empty());
    // Waiting for the request proves that the check is under way. Without it, the next expectation
    // would also hold for a check that had not started.
    ASSERT_TRUE(WaitFor([&] { return asked.load(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(NetworkChecker::FirewallAdviceShown());
    release = true;
    ASSERT_TRUE(WaitFor([&] { return !Messages().empty(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(NetworkChecker::FirewallAdviceShown());
}

}  // namespace
