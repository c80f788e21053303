// The OIDC sign-in against the stand-in provider, with the browser's part played by the test:
// the authorization page is fetched as the browser would, and its button's answer handed to the
// flow as the sign-in window hands over the caught redirect.
#include "Windows/login/OIDCLoginFlow.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/Login/LoginSettingsStore.h"
#include "ApplicationLayer/webapi/ZumiWebSignIn.h"
#include "Tools/URL/URL_GETer.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/login/OAuthHelpers.h"
#include "support/HttpsTestServer.h"
#include "support/MemoryLoginStore.h"
#include "support/OidcProviderStandIn.h"

namespace {


using namespace std::chrono_literals;

class OIDCFlowTest : public ::testing::Test {
public:
    void SetUp() override {
        // libcurl reads these variables, and a proxy set in the environment would take the
        // requests away from the local server.
        for (const char* n : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "no_proxy"}) unsetenv(n);
        LoginSettingsStore::Register(store);
        // Makes the requests prepared by this hook accept the test server's certificate. The
        // lambda captures the fixture, so TearDown has to clear it before the fixture is
        // destroyed.
        ZumiWebSignIn::SetGetterPreparer(
            [this](zmt::URL_GETer& g) { curl_easy_setopt(g.handle, CURLOPT_CAINFO, server.CaFile().c_str()); });
        LoginService::StartService();
    }
    void TearDown() override {
        // The flow goes first because its callbacks use this fixture's mutex and vectors.
        flow.reset();
        if (auto service = LoginService::Instance()) service->StopService();
        ZumiWebSignIn::SetGetterPreparer(nullptr);
        LoginSettingsStore::Register(nullptr);
    }

    // Replaces the flow; the new one is built before the old one is destroyed. The first callback
    // takes the place of opening a window and stores the run, the second counts requests to close,
    // and the third runs a handed-over task at once on the calling thread, so no event loop is
    // needed.
    void MakeFlow() {
        flow = std::make_unique<OIDCLoginFlow>(
            [this](OIDCLoginFlow&, const OIDCRun& run) {
                std::lock_guard<std::mutex> g(m);
                runs.push_back(run);
                cv.notify_all();
            },
            [this] {
                // No notify here: no test waits for a close.
                std::lock_guard<std::mutex> g(m);
                ++closes;
            },
            [](std::function<void()> task) { task(); });
    }

    LoginService::OrgInfo Organisation(zumitest::OidcProviderStandIn& provider, const std::string& name) {
        LoginService::OrgInfo org;
        org.type = "OIDC";
        org.provider = name;
        org.name = "Example";
        org.clientId = "client-" + name;
        org.configuration = provider.ConfigurationUrl();
        org.loginUrl = provider.LoginUrl();
        if (name == "auth0") {
            org.domain = "127.0.0.1:9";
            org.orgId = "org_1";
            org.connection = "corp";
        }
        return org;
    }

    // Both callbacks lock m, which is not recursive, so a test must not hold m while it calls into
    // the flow: a task run inline could call back on the same thread.
    void Start(const LoginService::OrgInfo& org, const std::string& connection = {}) {
        flow->Start(
            "olivia@oidc.example", org, connection,
            [this] {
                std::lock_guard<std::mutex> g(m);
                ++successes;
                cv.notify_all();
            },
            [this](const std::string& error) {
                std::lock_guard<std::mutex> g(m);
                errors.push_back(error);
                cv.notify_all();
            });
    }

    // The condition is evaluated with m held, so it may read the records directly but must not
    // lock m itself. The result is false when the condition still fails after 30 seconds.
    bool WaitFor(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, 30s, done);
    }

    // The browser: the authorization page, then its button's answer to the flow.
    void SignInAtProvider(zumitest::OidcProviderStandIn& provider, const OIDCRun& run) {
        // A failed ASSERT in this helper leaves only the helper; the calling test goes on and then
        // fails at its next wait or check.
        zmt::URL_GETer page;
        curl_easy_setopt(page.handle, CURLOPT_CAINFO, server.CaFile().c_str());
        ASSERT_TRUE(page.Run(run.url));
        const auto authorizations = provider.Authorizations();
        ASSERT_FALSE(authorizations.empty());
        // The newest entry belongs to the page just fetched. Earlier ones stay in the list when a
        // test signs in more than once.
        const std::string answer = provider.Approve(authorizations.size() - 1);
        // rfind with position 0 can match only at the start, so this is a prefix test: the
        // provider has to answer to the address the run announced.
        ASSERT_EQ(0u, answer.rfind(run.redirectUri, 0)) << answer;
        flow->OnRedirect(run, LoginWebBrowserWidget::ParseRedirect(answer));
    }

    zumitest::HttpsTestServer server;
    zumitest::OidcProviderStandIn auth0{server, "/oidc/auth0"};
    zumitest::OidcProviderStandIn okta{server, "/oidc/okta"};
    std::shared_ptr<zumitest::MemoryLoginStore> store = std::make_shared<zumitest::MemoryLoginStore>();
    std::unique_ptr<OIDCLoginFlow> flow;
    std::mutex m;
    std::condition_variable cv;
    std::vector<OIDCRun> runs;
    std::vector<std::string> errors;
    int successes = 0;
    int closes = 0;
};

TEST_F(OIDCFlowTest, Auth0SendsTheVerifierOfItsChallengeAndSignsInWithTheAccessToken) {
    MakeFlow();
    Start(Organisation(auth0, "auth0"));
    ASSERT_TRUE(WaitFor([&] { return !runs.empty() || !errors.empty(); }));
    ASSERT_TRUE(errors.empty()) << errors[0];
    // A copy, so that a later push into runs cannot invalidate it.
    const OIDCRun run = runs[0];
    EXPECT_EQ("https://127.0.0.1:9/callback", run.redirectUri);
    EXPECT_EQ(43u, run.state.size());
    EXPECT_EQ(43u, run.verifier.size());
    // Fixes both the content and the order of the closing parameters. The challenge is recomputed
    // from the run's own verifier, so the test fails if the flow sends the challenge of one
    // verifier and keeps another.
    const std::string tail = "&redirect_uri=https%3A%2F%2F127.0.0.1%3A9%2Fcallback&code_challenge=" +
                             zumi::oauth::CodeChallengeS256(run.verifier) +
                             "&code_challenge_method=S256&organization=org_1&connection=corp";
    EXPECT_EQ(tail, run.url.substr(run.url.size() - tail.size())) << run.url;
    SignInAtProvider(auth0, run);
    ASSERT_TRUE(WaitFor([&] { return successes > 0 || !errors.empty(); }));
    ASSERT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(std::vector<std::string>{"ok"}, auth0.TokenVerdicts());
    const auto logins = auth0.LoginBodies();
    ASSERT_EQ(1u, logins.size());
    EXPECT_EQ("client-auth0", logins[0]["clientId"].asString());
    EXPECT_TRUE(logins[0]["accessToken"].isString());
    // With Auth0 the client exchanges the code itself, so the service receives the access token
    // and not the code.
    EXPECT_FALSE(logins[0].isMember("code"));
    EXPECT_EQ("olivia@oidc.example", store->Get(LoginSettingsStore::Key::RememberedUsername));
    EXPECT_EQ("oidc-token", store->Get(LoginSettingsStore::Key::AuthToken));
    // Read without a further wait, so the close has to be requested before success is reported.
    EXPECT_EQ(1, closes);
}

// The opposite path to Auth0: no verifier, no challenge and no exchange by the client. The service
// gets the code in the login body, and the redirect address is a fixed local one that does not
// depend on the organisation.
TEST_F(OIDCFlowTest, OktaSendsTheBareCodeToTheServiceAndAsksTheProviderForNoToken) {
    MakeFlow();
    Start(Organisation(okta, "okta"));
    ASSERT_TRUE(WaitFor([&] { return !runs.empty() || !errors.empty(); }));
    ASSERT_TRUE(errors.empty()) << errors[0];
    const OIDCRun run = runs[0];
    EXPECT_EQ("http://localhost:8080/callback", run.redirectUri);
    EXPECT_TRUE(run.verifier.empty());
    EXPECT_EQ(std::string::npos, run.url.find("code_challenge"));
    EXPECT_NE(std::string::npos, run.url.find("&redirect_uri=http%3A%2F%2Flocalhost%3A8080%2Fcallback"));
    SignInAtProvider(okta, run);
    ASSERT_TRUE(WaitFor([&] { return successes > 0 || !errors.empty(); }));
    ASSERT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(0, okta.TokenRequests());
    const auto logins = okta.LoginBodies();
    ASSERT_EQ(1u, logins.size());
    EXPECT_TRUE(logins[0]["code"].isString());
    EXPECT_FALSE(logins[0].isMember("accessToken"));
}

TEST_F(OIDCFlowTest, TheConnectionSSOIsNeverSentAndAnEmptyOneFallsBackToTheOrganisations) {
    // A connection given to Start wins over the organisation's. The fourth row shows that a given
    // "SSO" suppresses the parameter altogether and does not fall back to "corp".
    const struct {
        std::string organisation, given, expected;
    } cases[] = {{"corp", "", "&connection=corp"}, {"corp", "google-oauth2", "&connection=google-oauth2"},
                 {"SSO", "", ""}, {"corp", "SSO", ""}, {"", "", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.organisation + "/" + c.given);
        // Emptied so that runs[0] below is this row's run and the wait cannot end on an older one.
        runs.clear();
        MakeFlow();
        LoginService::OrgInfo org = Organisation(auth0, "auth0");
        org.connection = c.organisation;
        Start(org, c.given);
        ASSERT_TRUE(WaitFor([&] { return !runs.empty(); }));
        const std::string& url = runs[0].url;
        // With nothing expected, the parameter must not occur at all. Otherwise it must be the
        // very end of the address: for a 300-character URL and the 16 characters of
        // "&connection=corp", rfind has to return 284.
        EXPECT_EQ(c.expected.empty() ? std::string::npos : url.size() - c.expected.size(),
                  c.expected.empty() ? url.find("&connection=") : url.rfind(c.expected))
            << url;
    }
}

// Each failure is reported once with its text and nothing signs in.
TEST_F(OIDCFlowTest, EveryFailureIsReportedWithItsTextAndNothingSignsIn) {
    const struct {
        const char* name;
        std::function<void(OIDCFlowTest&, LoginService::OrgInfo&)> arrange;
        bool reachesRedirect;
        const char* error;
    } cases[] = {
        {"state mismatch", [](OIDCFlowTest& t, LoginService::OrgInfo&) { t.auth0.returnedState = "forged"; }, true,
         "Security check failed in redirect (state mismatch)."},
        {"discovery not JSON", [](OIDCFlowTest& t, LoginService::OrgInfo&) { t.auth0.discoveryOverride = "<html>"; },
         false, "Failed to load OIDC issuer configuration."},
        {"discovery over http", [](OIDCFlowTest&, LoginService::OrgInfo& o) { o.configuration.replace(0, 5, "http"); },
         false, "Failed to load OIDC issuer configuration."},
        {"http token endpoint", [](OIDCFlowTest& t, LoginService::OrgInfo&) { t.auth0.httpTokenEndpoint = true; },
         false, "Failed to load token endpoint for Auth0 code token exchange."},
        {"no access_token", [](OIDCFlowTest& t, LoginService::OrgInfo&) { t.auth0.omitAccessToken = true; }, true,
         "Failed to get access token."},
        {"the service refuses", [](OIDCFlowTest& t, LoginService::OrgInfo&) { t.auth0.refuseLogin = true; }, true,
         "Failed to sign in with OIDC token"},
        {"not OIDC", [](OIDCFlowTest&, LoginService::OrgInfo& o) { o.type = "oidc"; }, false,
         "Failed to load OIDC type."},
        {"no provider", [](OIDCFlowTest&, LoginService::OrgInfo& o) { o.provider.clear(); }, false,
         "Failed to load OIDC provider."},
        {"a provider without a redirect address", [](OIDCFlowTest&, LoginService::OrgInfo& o) { o.provider = "keycloak"; },
         false, "Failed to load OIDC redirect address."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auth0.returnedState.clear();
        auth0.discoveryOverride.clear();
        auth0.httpTokenEndpoint = auth0.omitAccessToken = auth0.refuseLogin = false;
        store->Set(LoginSettingsStore::Key::AuthToken, "");
        runs.clear();
        errors.clear();
        successes = 0;
        MakeFlow();
        LoginService::OrgInfo org = Organisation(auth0, "auth0");
        // Runs after the organisation is built, so that its change is not overwritten, and before
        // Start, which reads the result.
        c.arrange(*this, org);
        Start(org);
        ASSERT_TRUE(WaitFor([&] { return !runs.empty() || !errors.empty(); }));
        if (c.reachesRedirect) {
            ASSERT_EQ(1u, runs.size());
            SignInAtProvider(auth0, runs[0]);
            ASSERT_TRUE(WaitFor([&] { return successes > 0 || !errors.empty(); }));
        } else {
            EXPECT_TRUE(runs.empty()) << "a window opened";
        }
        // Comparing the whole vector checks the text and also that the error came exactly once.
        ASSERT_EQ(std::vector<std::string>{c.error}, errors);
        EXPECT_EQ(0, successes);
        EXPECT_EQ("", store->Get(LoginSettingsStore::Key::AuthToken));
    }
    // A state mismatch never reaches the token endpoint.
    EXPECT_EQ(2, static_cast<int>(auth0.TokenVerdicts().size()));
}

// The redirect arrives after Stop. The flow may still work through it, but neither callback may
// fire.
TEST_F(OIDCFlowTest, AfterStopARunStillGoingReportsNothing) {
    MakeFlow();
    Start(Organisation(auth0, "auth0"));
    ASSERT_TRUE(WaitFor([&] { return !runs.empty(); }));
    flow->Stop();
    // Makes the sign-in end in an error, so a flow that still reported after Stop would leave an
    // entry in errors.
    auth0.refuseLogin = true;
    SignInAtProvider(auth0, runs[0]);
    // The exchange runs on the flow's queue; a task queued after it marks its end.
    std::promise<void> drained;
    // Relies on the queue running its tasks in order and still taking them after Stop. Without
    // this wait the checks below could pass merely because the exchange had not finished.
    zmt::dispatch::mouth(flow->Queue(), "test drain").submit([&] { drained.set_value(); });
    ASSERT_EQ(std::future_status::ready, drained.get_future().wait_for(30s));
    std::lock_guard<std::mutex> g(m);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(0, successes);
}

}  // namespace
