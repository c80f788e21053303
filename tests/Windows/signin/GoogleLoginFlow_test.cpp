// The Google sign-in against a stand-in issuer (the OIDC provider stand-in plays Google), with
// the browser's part played by the test.
#include "Windows/login/GoogleLoginFlow.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/Login/LoginSettingsStore.h"
#include "ApplicationLayer/webapi/ZumiWebSignIn.h"
#include "Tools/URL/URL_GETer.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/login/OIDCLoginFlow.h"
#include "support/HttpsTestServer.h"
#include "support/MemoryLoginStore.h"
#include "support/OidcProviderStandIn.h"

namespace {

using namespace std::chrono_literals;

// One local HTTPS server plays Google, the organisation's portal and the web service. The flow's
// window and message callbacks only record what they are asked, under m, because they and the
// server's handlers can run on other threads than the test.
class GoogleFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // libcurl reads these variables, and a proxy set on the machine would divert the requests
        // meant for the local server.
        for (const char* n : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "no_proxy"}) unsetenv(n);
        LoginSettingsStore::Register(store);
        ZumiWebSignIn::SetIdentityHost("127.0.0.1:" + std::to_string(server.Port()));
        ZumiWebSignIn::SetGoogleClientId("client-google");
        // The server's certificate is signed by its own authority, so each request must be told to
        // accept that one or the TLS handshake fails.
        ZumiWebSignIn::SetGetterPreparer(
            [this](zmt::URL_GETer& g) { curl_easy_setopt(g.handle, CURLOPT_CAINFO, server.CaFile().c_str()); });
        google.clientSecret = "google-secret";
        google.email = "gina@example.com";
        // Keeps the token it is sent and answers with a fixed account, whose email and token the
        // first test later looks for in the store. It does not notify cv, so tests wait for
        // idTokens with Drain and not with WaitFor.
        server.Route("POST", "/google/signin/token", [this](const zumitest::TestRequest& request) {
            Json::Value body;
            Json::Reader().parse(request.body, body);
            std::lock_guard<std::mutex> g(m);
            idTokens.push_back(body["token"].asString());
            return zumitest::TestResponse{
                200, {{"Content-Type", "application/json"}},
                R"({"status":200,"email":"gina@example.com","xmpp_token":"g-token","xmpp_serial":"g-serial"})"};
        });
        // Decides which way the flow goes: "password" lets Google's token sign in, "OIDC" hands
        // the user to the portal. A test sets oidcOrganisation before it calls Start.
        server.Route("GET", "/api/settings", [this](const zumitest::TestRequest&) {
            Json::Value org(Json::objectValue);
            if (oidcOrganisation) {
                org["type"] = "OIDC";
                org["orgName"] = "Portal Corp";
                org["provider"] = "auth0";
                org["data"]["client_id"] = "client-auth0";
                org["data"]["configuration"] = portal.ConfigurationUrl();
                org["data"]["login_url"] = portal.LoginUrl();
                org["data"]["domain"] = "127.0.0.1:9";
            } else {
                org["type"] = "password";
            }
            Json::StreamWriterBuilder w;
            return zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, Json::writeString(w, org)};
        });
        LoginService::StartService();
        oidc = std::make_unique<OIDCLoginFlow>(
            [this](OIDCLoginFlow&, const OIDCRun& run) {
                std::lock_guard<std::mutex> g(m);
                oidcRuns.push_back(run);
                cv.notify_all();
            },
            nullptr, [](std::function<void()> task) { task(); });
        flow = std::make_unique<GoogleLoginFlow>(
            [this] {
                return GoogleSettings{google.Issuer(), "client-google", "google-secret"};
            },
            *oidc,
            [this](GoogleLoginFlow&, const GoogleRun& run) {
                std::lock_guard<std::mutex> g(m);
                runs.push_back(run);
                windowOpen = true;
                cv.notify_all();
            },
            [this] {
                // The returned value tells the flow whether a window is open to be brought
                // forward. Only a successful raise is counted.
                std::lock_guard<std::mutex> g(m);
                if (windowOpen) ++raises;
                return windowOpen;
            },
            [this] {
                std::lock_guard<std::mutex> g(m);
                windowOpen = false;
            },
            [](std::function<void()> task) { task(); },
            [this](const std::string& text, const std::string& caption) {
                std::lock_guard<std::mutex> g(m);
                boxes.push_back(caption + ": " + text);
                cv.notify_all();
            });
    }
    void TearDown() override {
        // flow was built with a reference to *oidc, so it is destroyed first, and both go before
        // the service and the global settings they work with are reset.
        flow.reset();
        oidc.reset();
        if (auto service = LoginService::Instance()) service->StopService();
        ZumiWebSignIn::SetGetterPreparer(nullptr);
        ZumiWebSignIn::SetIdentityHost("");
        ZumiWebSignIn::ResetForTesting();
        LoginSettingsStore::Register(nullptr);
    }
    // The condition is evaluated with m held, so it must read the fields directly; locking m again
    // inside it would deadlock.
    bool WaitFor(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, 30s, done);
    }
    // Queues a marker behind the work already on the flow's queue and waits until it runs. That is
    // what lets a test check that something did not happen.
    void Drain() {
        std::promise<void> drained;
        zmt::dispatch::mouth(flow->Queue(), "test drain").submit([&] { drained.set_value(); });
        ASSERT_EQ(std::future_status::ready, drained.get_future().wait_for(30s));
    }
    void SignInAtGoogle(const GoogleRun& run) {
        zmt::URL_GETer page;
        curl_easy_setopt(page.handle, CURLOPT_CAINFO, server.CaFile().c_str());
        ASSERT_TRUE(page.Run(run.url));
        const std::string answer = google.Approve(google.Authorizations().size() - 1);
        ASSERT_EQ(0u, answer.rfind(GoogleLoginFlow::kRedirectUri, 0)) << answer;
        flow->OnRedirect(run, LoginWebBrowserWidget::ParseRedirect(answer));
        Drain();
    }

    zumitest::HttpsTestServer server;
    zumitest::OidcProviderStandIn google{server, "/google-issuer"};
    zumitest::OidcProviderStandIn portal{server, "/portal"};
    std::shared_ptr<zumitest::MemoryLoginStore> store = std::make_shared<zumitest::MemoryLoginStore>();
    std::unique_ptr<OIDCLoginFlow> oidc;
    std::unique_ptr<GoogleLoginFlow> flow;
    std::mutex m;
    std::condition_variable cv;
    std::vector<GoogleRun> runs;
    std::vector<OIDCRun> oidcRuns;
    std::vector<std::string> idTokens, boxes;
    bool windowOpen = false;
    bool oidcOrganisation = false;
    int raises = 0;
};

TEST_F(GoogleFlowTest, TheIdTokenSignsInToTheServiceWithTheVerifierOfTheChallenge) {
    flow->Start();
    ASSERT_TRUE(WaitFor([&] { return !runs.empty(); }));
    const GoogleRun run = runs[0];
    EXPECT_NE(std::string::npos,
              run.url.find("?response_type=code&scope=openid%20profile%20email&redirect_uri=https%3A%2F%2Flocalhost%2F"
                           "callback&client_id=client-google&state=" + run.state))
        << run.url;
    SignInAtGoogle(run);
    EXPECT_EQ(std::vector<std::string>{"ok"}, google.TokenVerdicts());
    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(1u, idTokens.size());
    EXPECT_EQ(0u, idTokens[0].rfind("id-code-", 0));
    EXPECT_EQ("gina@example.com", store->Get(LoginSettingsStore::Key::RememberedUsername));
    EXPECT_EQ("g-token", store->Get(LoginSettingsStore::Key::AuthToken));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(GoogleFlowTest, AUserOfAnOidcOrganisationIsHandedOverWithTheConnectionGoogleOauth2) {
    oidcOrganisation = true;
    flow->Start();
    ASSERT_TRUE(WaitFor([&] { return !runs.empty(); }));
    SignInAtGoogle(runs[0]);
    // Waits for the portal's run and the message together, so the test does not depend on which
    // comes first.
    ASSERT_TRUE(WaitFor([&] { return !oidcRuns.empty() && !boxes.empty(); }));
    std::lock_guard<std::mutex> g(m);
    EXPECT_TRUE(idTokens.empty()) << "signed in with Google's token";
    // The address learnt from Google travels on as the login hint, with its @ encoded as %40.
    EXPECT_NE(std::string::npos, oidcRuns[0].url.find("&login_hint=gina%40example.com")) << oidcRuns[0].url;
    EXPECT_NE(std::string::npos, oidcRuns[0].url.find("&connection=google-oauth2")) << oidcRuns[0].url;
    EXPECT_EQ(0u, boxes[0].rfind("Portal Corp Login: This organization's security requirements"));
}

TEST_F(GoogleFlowTest, ASecondPressWhileTheWindowIsOpenKeepsItsRunAndItsAnswerStillSignsIn) {
    flow->Start();
    ASSERT_TRUE(WaitFor([&] { return !runs.empty(); }));
    flow->Start();
    // Without this wait the counts below could be read before the second press has been handled,
    // and a wrongly opened second run would go unnoticed.
    Drain();
    {
        // The inner block releases m before SignInAtGoogle, whose callbacks need it.
        std::lock_guard<std::mutex> g(m);
        EXPECT_EQ(1u, runs.size());
        EXPECT_EQ(1, raises);
    }
    SignInAtGoogle(runs[0]);
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(1u, idTokens.size()) << "the first page's answer failed";
}

TEST_F(GoogleFlowTest, AForgedStateNeverReachesTheTokenEndpoint) {
    google.returnedState = "forged";
    flow->Start();
    ASSERT_TRUE(WaitFor([&] { return !runs.empty(); }));
    SignInAtGoogle(runs[0]);
    // SignInAtGoogle has drained the queue, so zero means the code was never exchanged, not that
    // the request is still on its way.
    EXPECT_EQ(0, google.TokenRequests());
    std::lock_guard<std::mutex> g(m);
    EXPECT_TRUE(idTokens.empty());
}

}  // namespace
