#include <curl/curl.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/Login/LoginSettingsStore.h"
#include "ApplicationLayer/Startup/zumiDebugInit.h"
#include "support/MemoryLoginStore.h"
#include "ApplicationLayer/webapi/ZumiWebSignIn.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/URL/URL_GETer.h"
#include "support/HttpsTestServer.h"

namespace {
using Key = LoginSettingsStore::Key;

using MemoryStore = zumitest::MemoryLoginStore;

class LoginServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* n : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "no_proxy"}) unsetenv(n);
        LoginSettingsStore::Register(store);
        ZumiWebSignIn::SetIdentityHost("127.0.0.1:" + std::to_string(server.Port()));
        ZumiWebSignIn::SetGetterPreparer([this](zmt::URL_GETer& g) {
            curl_easy_setopt(g.handle, CURLOPT_CAINFO, server.CaFile().c_str());
        });
        zumiLogSetHook([this](const std::string& line) { std::lock_guard<std::mutex> g(logM); logs += line; });
        LoginService::StartService();
        service = LoginService::Instance();
        service->events.Subscribe(LoginEvents::kLoginFailed, this, [this](ZumiCallbackEvent* e) {
            auto* f = static_cast<LoginEvents::LoginFailedEvent*>(e);
            std::lock_guard<std::mutex> g(failM);
            failures.emplace_back(f->reason, f->message);
            failCv.notify_all();
        });
    }
    void TearDown() override {
        service->events.Unsubscribe(this);
        service->StopService();
        service.reset();
        zumiLogSetHook(nullptr);
        ZumiWebSignIn::SetGetterPreparer(nullptr);
        ZumiWebSignIn::SetIdentityHost("");
        ZumiWebSignIn::ResetForTesting();
        LoginSettingsStore::Register(nullptr);
    }
    void RouteSignIn(const std::string& body) {
        server.Route("POST", "/google/signin/token", zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, body});
    }
    // The sign-in ends in a failure event whichever of the directory task and BeginLogin comes last.
    LoginEvents::FailedReason WaitFailure() {
        std::unique_lock<std::mutex> g(failM);
        failCv.wait(g, [this] { return !failures.empty(); });
        return failures.back().first;
    }
    std::string Logs() { std::lock_guard<std::mutex> g(logM); return logs; }

    zumitest::HttpsTestServer server;
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    std::shared_ptr<LoginService> service;
    std::vector<std::pair<LoginEvents::FailedReason, std::string>> failures;
    std::mutex logM, failM;
    std::condition_variable failCv;
    std::string logs;
};

TEST_F(LoginServiceTest, IdentityExchangeTable) {
    struct Row { std::string reply; bool ok; bool newUser; std::string user; };
    const Row rows[] = {
        {R"({"status":200,"email":"Ann@X.org","xmpp_token":"tok-secret","xmpp_serial":"ser-secret","new_user":true})", true, true, "ann@x.org"},
        {R"({"status":200,"email":"b@x.org","xmpp_token":"t","xmpp_serial":"s"})", true, false, "b@x.org"},
        {R"({"status":"200","email":"c@x.org"})", false, false, ""},
        {R"({"email":"d@x.org"})", false, false, ""},
    };
    ZumiWebSignIn::SetGoogleClientId("client-1");
    for (const Row& row : rows) {
        store->values.clear();
        RouteSignIn(row.reply);
        bool newUser = true;
        EXPECT_EQ(row.ok, ZumiWebSignIn::SignInWithToken("google-secret", newUser)) << row.reply;
        EXPECT_EQ(row.newUser, newUser) << row.reply;
        EXPECT_EQ(row.user, store->values[Key::RememberedUsername]) << row.reply;
    }
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(R"({"client_id":"client-1","token":"google-secret"})", requests[0].body);
    for (const char* secret : {"google-secret", "tok-secret", "ser-secret"}) EXPECT_EQ(std::string::npos, Logs().find(secret));
}

TEST_F(LoginServiceTest, FailedRequestLeavesNewUserFlagAndRefusesHttp) {
    bool newUser = true;
    EXPECT_FALSE(ZumiWebSignIn::AuthenticateWith(server.Url("/missing"), Json::Value(), newUser));
    EXPECT_TRUE(newUser);
    EXPECT_FALSE(ZumiWebSignIn::AuthenticateWith("http://127.0.0.1:1/x", Json::Value(), newUser));
    ZumiWebSignIn::SetIdentityHost("http://127.0.0.1:1");
    EXPECT_TRUE(ZumiWebSignIn::IdentityBaseUrl().empty());
}

TEST_F(LoginServiceTest, OrgInfoTable) {
    struct Row { std::string reply; std::string name; bool ephemeral; std::string loginUrl; };
    const Row rows[] = {
        {R"({"providers":[],"orgName":"Top","ephemeral":1})", "Top", true, ""},
        {R"({"providers":[{"orgName":"P","name":"N","ephemeral":"true"}]})", "N", false, ""},
        {R"({"orgName":"O","data":{"login_url":"https://id.example/login"}})", "O", false, "https://id.example/login"},
        {R"({"orgName":"O","data":{"login_url":"http://id.example/login"}})", "O", false, ""},
    };
    for (const Row& row : rows) {
        server.ClearRequests();
        server.Route("GET", "/api/settings", zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, row.reply});
        const auto info = LoginService::OrgInfoForUser("a b+c");
        EXPECT_EQ(row.name, info.name) << row.reply;
        EXPECT_EQ(row.ephemeral, info.ephemeral) << row.reply;
        EXPECT_EQ(row.loginUrl, info.loginUrl) << row.reply;
        ASSERT_EQ(1u, server.Requests().size());
        EXPECT_EQ("/api/settings?username=a%20b%2Bc", server.Requests()[0].target);
    }
    EXPECT_NE(std::string::npos, Logs().find("OrgInfoForUser: ephemeral value is not convertible to a bool"));
}

TEST_F(LoginServiceTest, CredentialDecisionTable) {
    struct Row { std::string user, password, token, series; LoginEvents::FailedReason reason; };
    // Every valid case still ends at the directory step, which this build does not have.
    const Row rows[] = {
        {"u@x.org", "", "tok", "ser", LoginEvents::FailedReason::DirectoryUnavailable},
        {"u@x.org", "pw-secret", "", "", LoginEvents::FailedReason::DirectoryUnavailable},
        {"u@x.org", "", "", "", LoginEvents::FailedReason::InvalidLoginData},
        {"", "pw-secret", "", "", LoginEvents::FailedReason::InvalidLoginData},
    };
    service->ContactDirectory();
    for (const Row& row : rows) {
        {
            std::lock_guard<std::mutex> g(failM);
            failures.clear();
        }
        LoginService::Credentials c{row.user, row.password, row.token, row.series};
        store->values.clear();
        service->BeginLogin(&c);
        EXPECT_EQ(row.reason, WaitFailure()) << row.user << "/" << row.token;
    }
    EXPECT_EQ(std::string::npos, Logs().find("pw-secret"));
    // A name typed without a password is the user's slip, not a broken invariant.
    EXPECT_EQ(std::string::npos, Logs().find("ASSERT"));
    EXPECT_NE(std::string::npos, Logs().find("no password and no kept sign-in"));
}

TEST_F(LoginServiceTest, FailureReasonsAndMessages) {
    struct Row { LoginEvents::FailedReason reason; std::string message; };
    const Row rows[] = {
        {LoginEvents::FailedReason::InvalidLoginData, "Invalid login data"},
        {LoginEvents::FailedReason::IncorrectCredentials, "Incorrect username or password"},
        {LoginEvents::FailedReason::BadAuthenticationTokens, "Please relogin"},
        {LoginEvents::FailedReason::RootedDevice, ""},
        {LoginEvents::FailedReason::LoginCancelled, "Login cancelled"},
    };
    for (const Row& row : rows) {
        failures.clear();
        store->values[Key::AuthToken] = "tok";
        service->OnFailed(row.reason);
        service->DrainForTesting();
        ASSERT_EQ(1u, failures.size());
        EXPECT_EQ(row.message, failures[0].second);
        if (row.reason == LoginEvents::FailedReason::BadAuthenticationTokens) {
            EXPECT_EQ("", store->values[Key::AuthToken]);
            EXPECT_FALSE(zumiDeleteLocalDataRequested());
        }
    }
}

// After the sign-out a crash report names no account; before it, the signed-in one.
TEST_F(LoginServiceTest, TheSignOutClearsTheCrashReportsLoginId) {
    ZumiSetCrashInfoClockForTesting(1, nullptr);
    const auto report = [] {
        char buffer[1024] = "";
        GetCrashAppInfo(buffer, sizeof buffer);
        return std::string(buffer);
    };
    ZumiSetCrashLoginId("erin");
    EXPECT_NE(report().find("\nLogin ID: erin\n"), std::string::npos) << report();
    service->Logout();
    EXPECT_NE(report().find("\nLogin ID: \n"), std::string::npos) << report();
    ZumiSetCrashInfoClockForTesting(0, nullptr);
}

TEST_F(LoginServiceTest, UriSetupLoginWhileIdleRunsImmediate) {
    bool immediate = false, deferred = false;
    EXPECT_TRUE(service->UriSetupLogin([&] { deferred = true; }, [&] { immediate = true; }));
    EXPECT_TRUE(immediate);
    EXPECT_FALSE(deferred);
}
}  // namespace

// Work that reaches a stopped service is never run and must not keep the service (and its
// queue) alive: the last owner's release frees it.
TEST(LoginServiceStop, WorkQueuedAfterTheStopFreesTheService) {
    LoginService::StartService();
    std::shared_ptr<LoginService> service = LoginService::Instance();
    ASSERT_TRUE(service);
    service->StopService();
    service->OnFailed(LoginEvents::FailedReason::IncorrectCredentials);
    service->OnSuccess();
    service->Logout();
    std::weak_ptr<LoginService> watch = service;
    service.reset();
    EXPECT_TRUE(watch.expired());
}
