// The clinic platforms' web API against stand-in platforms: sign-in and tokens, the one
// re-login after a 401, the error codes, the platform look-ups and the visit fetch.
#include <sched.h>
#include <cmath>
#include <limits>
#include <sys/wait.h>
#include <unistd.h>

#include "ApplicationLayer/Clinic/Service/ClinicAPI.h"
#include "ApplicationLayer/Clinic/Service/ClinicPresenceService.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ClinicTestSupport.h"
#include "ApplicationLayer/Network/ZumiReachability.h"
#include "Platform/Reachability.h"
#include "Tools/URL/json_GETer.h"

namespace clinictest {
namespace {

using ClinicAPI::ErrorPtr;

class ClinicSignIn : public ClinicFixture {};

TEST_F(ClinicSignIn, AValidStoredTokenSignsInWithoutARequest) {
    // Expiries are absolute Unix seconds: the access token has 600 s left and its refresh token
    // 6000 s, so the client can judge the token valid from the stored record alone.
    Store(MakeToken("pa", "kept", NowSeconds() + 600, "r", NowSeconds() + 6000));
    auto [error, token] = ClinicAPI::login("pa");
    EXPECT_FALSE(error);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->token, "kept");
    EXPECT_TRUE(pa.Requests().empty());
    // A sign-in answered from the stored token is still reported, in the same form as one that
    // went to the platform.
    EXPECT_EQ(Logins(), std::vector<std::string>{"pa:ok"});
}

TEST_F(ClinicSignIn, AFullSignInSendsTheAccountAndItsXmppTokenAndStoresTheToken) {
    auto [error, token] = ClinicAPI::login("pa");
    // The streamed text dereferences error, which works because gtest evaluates it only when the
    // assertion has failed, that is, when error is set.
    ASSERT_FALSE(error) << error->code << " " << error->message;
    const auto logins = pa.Requests("users/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].body["username"].asString(), "doc");
    // Both halves of the XMPP token pair travel as one password, joined by a space.
    EXPECT_EQ(logins[0].body["password"].asString(), "xt xs");
    // Read back through getToken rather than from the returned token, which shows that the answer
    // was stored.
    EXPECT_EQ(ClinicAPI::getToken("pa")->token, pa.Token());
    EXPECT_EQ(Logins(), std::vector<std::string>{"pa:ok"});
}

// The account signs out, and another in, while the platform answers its sign-in: the answer is
// neither kept as a token (the next account's settings hold it otherwise) nor reported to the
// dashboard, which is the next account's now. The case above is the control.
TEST_F(ClinicSignIn, AnAnswerArrivingAfterItsAccountSignedOutIsDropped) {
    // Copying the current hooks and changing one keeps the fixture's other hooks in place.
    ClinicAPI::ClinicCollaborators hooks = ClinicAPI::ClinicCollaborators::Get();
    // The account name depends on what the platform has received: "doc" until the login request
    // arrives, "next" from then on. The switch therefore falls between request and answer without
    // any thread or sleep.
    hooks.accountName = [this] { return std::string(pa.Count("users/login") == 0 ? "doc" : "next"); };
    ClinicAPI::ClinicCollaborators::Set(hooks);
    auto [error, token] = ClinicAPI::login("pa");
    EXPECT_TRUE(error);
    EXPECT_FALSE(token);
    // One login did go out, in the first account's name, so the drop happened on the answer and
    // not before the request.
    ASSERT_EQ(pa.Count("users/login"), 1u);
    EXPECT_EQ(pa.Requests("users/login")[0].body["username"].asString(), "doc");
    EXPECT_FALSE(ClinicAPI::getToken("pa"));
    EXPECT_TRUE(Logins().empty());
}

// The same for a renewed token: the refresh that the account's sign-out overtakes keeps the
// old token stored and hands no new one out. AnExpiredTokenIsRefreshed below is the control.
TEST_F(ClinicSignIn, ARefreshAnsweredAfterItsAccountSignedOutIsDropped) {
    pa.Accept("old", "ref-old");
    // The access token ran out 10 s ago while the refresh token has 600 s left, the state in which
    // a refresh is possible.
    Store(MakeToken("pa", "old", NowSeconds() - 10, "ref-old", NowSeconds() + 600));
    ClinicAPI::ClinicCollaborators hooks = ClinicAPI::ClinicCollaborators::Get();
    hooks.accountName = [this] { return std::string(pa.Count("tokens/refresh") == 0 ? "doc" : "next"); };
    ClinicAPI::ClinicCollaborators::Set(hooks);
    // Called directly and not through login, which goes on to a full sign-in after a refused
    // refresh and could then replace the stored token.
    auto [error, token] = ClinicAPI::refreshToken("pa");
    EXPECT_TRUE(error);
    EXPECT_FALSE(token);
    ASSERT_EQ(pa.Count("tokens/refresh"), 1u);
    // An assertion that ends the test, because the next line dereferences the stored token.
    ASSERT_TRUE(ClinicAPI::getToken("pa"));
    EXPECT_EQ(ClinicAPI::getToken("pa")->token, "old");
}

// login itself picks the refresh here. The login count of 0 shows that the account's password was
// not sent again.
TEST_F(ClinicSignIn, AnExpiredTokenIsRefreshed) {
    pa.Accept("old", "ref-old");
    Store(MakeToken("pa", "old", NowSeconds() - 10, "ref-old", NowSeconds() + 600));
    auto [error, token] = ClinicAPI::login("pa");
    ASSERT_FALSE(error);
    EXPECT_EQ(pa.Count("tokens/refresh"), 1u);
    EXPECT_EQ(pa.Count("users/login"), 0u);
    EXPECT_EQ(pa.Requests("tokens/refresh")[0].body["refresh_token"].asString(), "ref-old");
    EXPECT_EQ(ClinicAPI::getToken("pa")->token, pa.Token());
}

// Whether an expired token is refreshed or replaced by a full sign-in follows its refresh
// expiry, however far off or however odd the platform made it.
TEST_F(ClinicSignIn, TheRefreshExpiryAloneDecidesBetweenARefreshAndAFullSignIn) {
    const struct {
        const char* name;
        // Unix seconds. For 1 << 62 the value in milliseconds is 2^62 * 1000 = 2^65 * 125, which
        // wraps to exactly 0 in 64 bits. Arithmetic that wrapped would take that expiry for 1970
        // and choose the full sign-in, so the row expects 1 refresh and 0 logins.
        int64_t refreshExpiry;
        size_t refreshes, logins;
    } cases[] = {
        {"in ten minutes", NowSeconds() + 600, 1, 0},
        {"far off (its milliseconds beyond 64 bits)", int64_t(1) << 62, 1, 0},
        {"passed", NowSeconds() - 10, 0, 1},
        {"before 1970", -1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pa.Accept("old", "ref-old");
        // Put back in each round, since the round before left a new, valid token in the store and
        // login would answer from that without a request.
        Store(MakeToken("pa", "old", NowSeconds() - 10, "ref-old", c.refreshExpiry));
        // The platform's counts add up over the whole loop, so each round compares the difference
        // it made itself.
        const size_t refreshesBefore = pa.Count("tokens/refresh"), loginsBefore = pa.Count("users/login");
        auto [error, token] = ClinicAPI::login("pa");
        ASSERT_FALSE(error) << error->code << " " << error->message;
        EXPECT_EQ(pa.Count("tokens/refresh") - refreshesBefore, c.refreshes);
        EXPECT_EQ(pa.Count("users/login") - loginsBefore, c.logins);
    }
}

// The refresh token is still within its expiry, so login tries it first and falls back only after
// the platform's refusal. The caller sees no error, just the token of the full sign-in, at the
// cost of two requests.
TEST_F(ClinicSignIn, ARefusedRefreshSignsInAnew) {
    pa.refuseRefresh = true;
    Store(MakeToken("pa", "old", NowSeconds() - 10, "ref-old", NowSeconds() + 600));
    auto [error, token] = ClinicAPI::login("pa");
    ASSERT_FALSE(error);
    EXPECT_EQ(pa.Count("tokens/refresh"), 1u);
    EXPECT_EQ(pa.Count("users/login"), 1u);
    EXPECT_EQ(token->token, pa.Token());
}

TEST_F(ClinicSignIn, ThePlaceholderAndMissingCredentialsAreRefused) {
    // The waiting room's name is a placeholder and no platform to sign in to. Its refusal carries
    // code 400 but is not reported as a sign-in result, unlike the missing password further down,
    // which is recorded as "pa:400".
    auto [placeholder, none] = ClinicAPI::login(ClinicAPI::kWaitingRoomName);
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->code, "400");
    EXPECT_TRUE(Logins().empty());
    ClinicAPI::ClinicCollaborators hooks = ClinicAPI::ClinicCollaborators::Get();
    // One empty half is enough to refuse the sign-in, although the other half is present.
    hooks.xmppTokenPair = [] { return std::make_pair(std::string("xt"), std::string()); };
    ClinicAPI::ClinicCollaborators::Set(hooks);
    auto [noPassword, none2] = ClinicAPI::login("pa");
    ASSERT_TRUE(noPassword);
    EXPECT_EQ(noPassword->code, "400");
    // The refusal comes before anything is sent: the platform sees no login with half a password.
    EXPECT_EQ(pa.Count("users/login"), 0u);
    EXPECT_EQ(Logins(), std::vector<std::string>{"pa:400"});
}

TEST_F(ClinicSignIn, A401SignsInOnceAndRetries) {
    // By its expiry this token is good for another 600 s, so the client sends it. Only the
    // platform's 401 reveals that it is not accepted.
    Store(MakeToken("pa", "stale", NowSeconds() + 600, "r", NowSeconds() + 6000));
    ClinicAPI::sendKeepAlive("pa");
    const auto alive = pa.Requests("users/alive");
    // Two requests are the refused one and its repeat. The tokens checked below show that the
    // repeat carries the new token and not the stale one again.
    ASSERT_EQ(alive.size(), 2u);
    EXPECT_EQ(alive[0].token, "stale");
    EXPECT_EQ(alive[1].token, pa.Token());
    EXPECT_EQ(pa.Count("users/login"), 1u);
}

// The refusal reaches the client after its account signed out (and the next one in): the
// token stored then is not the refused one, so it is neither dropped nor replaced by a sign-in
// made in the next account's name. The case above is the control.
TEST_F(ClinicSignIn, A401AnsweredAfterItsAccountSignedOutSignsNobodyIn) {
    Store(MakeToken("pa", "stale", NowSeconds() + 600, "r", NowSeconds() + 6000));
    ClinicAPI::ClinicCollaborators hooks = ClinicAPI::ClinicCollaborators::Get();
    // The name changes as soon as the keep-alive has reached the platform, so the client handles
    // the 401 when "next" is already the current account.
    hooks.accountName = [this] { return std::string(pa.Count("users/alive") == 0 ? "doc" : "next"); };
    ClinicAPI::ClinicCollaborators::Set(hooks);
    ClinicAPI::sendKeepAlive("pa");
    EXPECT_EQ(pa.Count("users/alive"), 1u);
    EXPECT_EQ(pa.Count("users/login"), 0u);
    ASSERT_TRUE(ClinicAPI::getToken("pa"));
    EXPECT_EQ(ClinicAPI::getToken("pa")->token, "stale");
}

TEST_F(ClinicSignIn, ASecond401IsTheAnswerWithoutAThirdAttempt) {
    // A fixed reply for this one path, whatever token comes with it, so the request made with the
    // fresh token is refused as well.
    server.Route("POST", "/pa/api/visits/v9/close", zumitest::TestResponse{401, {{"Content-Type", "application/json"}},
                                                                          R"({"code":401,"message":"no"})"});
    Store(MakeToken("pa", "stale", NowSeconds() + 600, "r", NowSeconds() + 6000));
    // closeVisit returns an error pointer that is null on success. Here it hands the caller the
    // second 401 as the final result.
    ErrorPtr e = ClinicAPI::closeVisit("pa", "v9");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, "401");
    EXPECT_EQ(pa.Count("users/login"), 1u);
    size_t closes = 0;
    // The comparison adds 1 for each request to this path and 0 for others, such as the sign-in
    // between the two attempts.
    for (const auto& r : server.Requests()) closes += r.Path() == "/pa/api/visits/v9/close";
    EXPECT_EQ(closes, 2u);
}

TEST_F(ClinicSignIn, SignOutOfAllPlatformsSendsBothTokensAndKeepsThem) {
    Store(MakeToken("pa", "ta", NowSeconds() + 600, "ra", NowSeconds() + 6000));
    // A second stored token under another platform name. The logout for pa has to go out with pa's
    // own two tokens all the same.
    Store(MakeToken("gone", "tg", NowSeconds() + 600, "rg", NowSeconds() + 6000));
    ClinicAPI::logoutAllPlatformsAsync();
    // The logout runs in the background, so the test polls every 10 ms for up to 20 s. It must
    // stop here on a timeout, because the next line takes the first recorded request.
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return pa.Count("users/logout") == 1; }, 20s, 10ms));
    const auto out = pa.Requests("users/logout")[0];
    // The body lists the access token first and the refresh token second, and the request itself
    // is authorised with the access token.
    EXPECT_EQ(out.body["tokens"][0].asString(), "ta");
    EXPECT_EQ(out.body["tokens"][1].asString(), "ra");
    EXPECT_EQ(out.token, "ta");
    EXPECT_TRUE(ClinicAPI::getToken("pa"));
}

// A conference environment whose room commands do nothing, so the conference service can run in
// the test without acting on a room.
struct QuietConference : ZumiJitsiMeetEnvironment {
    void MUCKick(const std::string&, const std::string&, const std::string&) override {}
    void MUCSetAffiliation(const std::string&, int32_t, const std::string&) override {}
    void MUCSetRoleInRoom(int32_t, const std::string&, const std::string&) override {}
};

// Each XMPP connection signs in to the platforms again; the conference hears of the clinic
// service once, so a join is handled once.
TEST_F(ClinicSignIn, EverySignInKeepsOneConferenceObserver) {
    // Set before the service starts, so that the service finds this environment from its first
    // use.
    ZumiJitsiMeetEnvironment::Set(std::make_shared<QuietConference>());
    ZumiStartJitsiMeetService();
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    ASSERT_TRUE(conference);
    // A presence service of its own that never connects: this test has no presence server.
    ClinicPresenceService::StartService();
    // Three sign-ins in a row: if each one registered its own observer, the count below would be
    // 3.
    for (int run = 0; run < 3; ++run) ClinicAPI::loginAllPlatforms();
    int observers = 0;
    // RaiseObservers calls the lambda once for each registered observer, which turns the call into
    // a way of counting them.
    conference->RaiseObservers([&](JitsiMeetObserverInterface&) { ++observers; });
    EXPECT_EQ(observers, 1);
    if (auto presence = ClinicPresenceService::Instance()) presence->StopService();
    if (auto service = ClinicAPIService::Instance()) service->StopService();
    observers = 0;
    conference->RaiseObservers([&](JitsiMeetObserverInterface&) { ++observers; });
    EXPECT_EQ(observers, 0) << "the stopped service leaves the conference";
    conference->StopService();
    // The environment is shared by the whole process. It is cleared after the service has stopped,
    // so no later test inherits the quiet one.
    ZumiJitsiMeetEnvironment::Set(nullptr);
}

// ---- Error codes ----

class ClinicErrors : public ClinicFixture {};

// A usable code in a JSON body wins over the HTTP status, so 418 with "E42" gives "E42" and the
// number 7 becomes "7". A code that is an object gives "500" even though the status is 400.
// Without JSON the status itself is the code, and that holds for 2xx too: closeVisit counts a 200
// with plain text as an error.
TEST_F(ClinicErrors, ReplyBodiesAndTransportFailuresGiveTheirCodes) {
    struct Case {
        const char* name;
        zumitest::TestResponse reply;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"json code", {418, {{"Content-Type", "application/json"}}, R"({"code":"E42","message":"no visit"})"}, "E42"},
        {"numeric code", {400, {{"Content-Type", "application/json"}}, R"({"code":7,"message":"x"})"}, "7"},
        {"object code", {400, {{"Content-Type", "application/json"}}, R"({"code":{"a":1},"message":"x"})"}, "500"},
        {"no json", {502, {{"Content-Type", "text/html"}}, "<h1>bad gateway</h1>"}, "502"},
        {"2xx without json", {200, {{"Content-Type", "text/plain"}}, "fine"}, "200"},
        {"2xx empty", {204, {}, ""}, "204"},
    };
    // The token is valid by its expiry and known to the platform, so each closeVisit goes straight
    // out and no sign-in mixes its own error into the result.
    Store(MakeToken("pa", "t", NowSeconds() + 600, "r", NowSeconds() + 6000));
    pa.Accept("t", "r");
    for (const Case& c : cases) {
        server.Route("POST", "/pa/api/visits/v1/close", c.reply);
        ErrorPtr e = ClinicAPI::closeVisit("pa", "v1");
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->code, c.code) << c.name;
        // Some text is present even where the reply brought none, as with the empty 204.
        EXPECT_FALSE(e->message.empty()) << c.name;
    }
}

TEST_F(ClinicErrors, ARefusedPortGivesOneWhileTheMachineIsOnline) {
    // Without a route the client would report being offline, code "-1", and the refused connection
    // could not be told apart from that.
    if (!zplat::InternetRouteNow()) GTEST_SKIP() << "this machine has no route anywhere";
    // Nothing listens on this port, so the connection is refused and no HTTP reply exists to take
    // a code from.
    SetPlatforms({MakePlatform("pa", "https://127.0.0.1:" + std::to_string(zumitest::HttpsTestServer::UnusedPort()) +
                                         "/api/",
                               "key-a")});
    Store(MakeToken("pa", "t", NowSeconds() + 600, "r", NowSeconds() + 6000));
    ErrorPtr e = ClinicAPI::closeVisit("pa", "v1");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, "1");
}

// In a network namespace of its own the machine has no route anywhere: no reply means
// offline, "-1".
TEST_F(ClinicErrors, NoRouteInAPrivateNetworkNamespaceGivesMinusOne) {
    // The namespace change has to stay out of the test process, so a child makes it. The child
    // starts with a copy of the fixture and a single thread, which unshare requires for a new user
    // namespace.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The user namespace lets an unprivileged process create the network namespace. Where the
        // system forbids it, status 77 tells the parent to skip the test.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(77);
        // The reachability watcher reads the namespace's (empty) routing.
        InitInternetReachabilityWin();
        Store(MakeToken("pa", "t", NowSeconds() + 600, "r", NowSeconds() + 6000));
        ErrorPtr e = ClinicAPI::closeVisit("pa", "v1");
        // A failed gtest assertion in the child would not reach the parent, so the result travels
        // as the exit status: 0 for the expected code, 1 for anything else, including no error.
        // _exit also keeps the child from returning into gtest and running the remaining tests.
        _exit(e && e->code == "-1" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status is meaningful only after a normal exit. A child killed by a signal fails
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no user namespaces here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ClinicErrors, APlainTextPlatformAddressNeverGetsTheToken) {
    zumitest::HttpsTestServer plain(zumitest::HttpsTestServer::Options{.tls = false});
    // The route would answer a login, so a request sent over the unencrypted connection would show
    // up in the recorded list, which has to stay empty.
    plain.Route("POST", "/api/users/login", zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, "{}"});
    SetPlatforms({MakePlatform("pa", plain.Url("/api/"), "key-a")});
    auto [error, token] = ClinicAPI::login("pa");
    ASSERT_TRUE(error);
    EXPECT_TRUE(plain.Requests().empty());
}

// ---- Look-ups ----

class ClinicLookups : public ClinicFixture {};

TEST_F(ClinicLookups, FindPlatformMatchesTheNameAndAPlus) {
    // One name is the beginning of the other. "AB+pat" must find AB and not stop at A, so the
    // whole text before the plus has to match.
    SetPlatforms({MakePlatform("A", "https://a.example/", "k"), MakePlatform("AB", "https://ab.example/", "k")});
    // These compare pointers: the look-up returns the very entry of the platform list.
    EXPECT_EQ(ClinicAPI::FindPlatform("A+pat"), ClinicAPI::GetPlatforms()[0]);
    EXPECT_EQ(ClinicAPI::FindPlatform("AB+pat"), ClinicAPI::GetPlatforms()[1]);
    // Without the clinic service there is no placeholder.
    EXPECT_EQ(ClinicAPI::FindPlatform("A+pat@host"), nullptr);
    EXPECT_EQ(ClinicAPI::FindPlatform(""), nullptr);
    // From here on a text that matches no platform gives the waiting room placeholder instead of
    // null. The loop covers an address with a host part, an empty text, a missing plus and a name
    // in the wrong case.
    ClinicAPIService::StartService();
    for (const char* text : {"A+pat@host", "", "Apat", "a+pat"})
        EXPECT_EQ(ClinicAPI::FindPlatform(text)->name, ClinicAPI::kWaitingRoomName) << text;
}

TEST_F(ClinicLookups, BaseUrlEndsInOneSlashEitherWay) {
    // The address of pa comes back unchanged, while pb's is configured without the final slash and
    // gets one. Callers can append a path in both cases, and an unknown name gives an empty
    // string.
    EXPECT_EQ(ClinicAPI::baseUrl("pa"), pa.BaseUrl());
    EXPECT_EQ(ClinicAPI::baseUrl("pb"), pb.BaseUrl() + "/");
    EXPECT_EQ(ClinicAPI::baseUrl("nope"), "");
    EXPECT_EQ(ClinicAPI::baseUrl(""), "");
}

// ---- Visits ----

class ClinicVisits : public ClinicFixture {};

TEST_F(ClinicVisits, TheAllPlatformsFetchGivesTheSecondPlatformsVisitsWithTheFirstOnesError) {
    server.Route("GET", "/pa/api/visits.json", zumitest::TestResponse{503, {{"Content-Type", "text/plain"}}, "down"});
    pb.AddVisit(Visit("v1", "pb+pat1"));
    // This visit has no patient account. It still counts among the two visits returned, but it
    // adds nothing to the user ids.
    pb.AddVisit(Visit("v2", ""));
    ClinicAPIService::StartService();
    // For a fetch the placeholder name stands for all platforms, whereas login refuses it. The
    // failure of one platform is reported next to the visits of the other and does not discard
    // them.
    const auto result = ClinicAPI::fetchVisits(ClinicAPI::kWaitingRoomName);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, "503");
    ASSERT_EQ(result.visits.size(), 2u);
    EXPECT_EQ(result.visits[0]->id, "v1");
    EXPECT_EQ(result.visits[0]->platform->name, "pb");
    // The patient with an account joins the address book; the one without does not.
    EXPECT_EQ(patients, std::vector<std::string>{"pb+pat1"});
    auto service = ClinicAPIService::Instance();
    EXPECT_EQ(service->getVisitUserIds("pb"), std::set<std::string>{"pb+pat1"});
    EXPECT_EQ(service->findVisitByMember("pb+pat1")->id, "v1");
    // The list asks for the fields the client reads.
    for (const auto& r : server.Requests())
        if (r.Path() == "/pb/api/visits.json") EXPECT_NE(r.target.find("filter=upcoming"), std::string::npos);
}

// The account signs out (and the next one in) while a platform sends its waiting room: those
// patients reach neither the caller, the address book nor the clinic service's visit list.
// The case above is the control.
TEST_F(ClinicVisits, AVisitListAnsweredAfterItsAccountSignedOutIsDropped) {
    pb.AddVisit(Visit("v1", "pb+pat1"));
    ClinicAPIService::StartService();
    ClinicAPI::ClinicCollaborators hooks = ClinicAPI::ClinicCollaborators::Get();
    // The name changes once pb has received the list request, so the visits arrive when "next" is
    // the current account.
    hooks.accountName = [this] { return std::string(pb.Count("visits.json") == 0 ? "doc" : "next"); };
    ClinicAPI::ClinicCollaborators::Set(hooks);
    const auto result = ClinicAPI::fetchVisits("pb");
    ASSERT_EQ(pb.Count("visits.json"), 1u);
    // A dropped list is an error and not an empty success, so the caller can tell it from a
    // waiting room without patients.
    EXPECT_TRUE(result.error);
    EXPECT_TRUE(result.visits.empty());
    EXPECT_TRUE(patients.empty());
    auto service = ClinicAPIService::Instance();
    ASSERT_TRUE(service);
    EXPECT_TRUE(service->getVisitUserIds("pb").empty());
    EXPECT_FALSE(service->findVisitByMember("pb+pat1"));
}

TEST_F(ClinicVisits, WithTheDashboardOffNothingIsFetched) {
    ClinicAPI::setClinicDashboardEnabled(false);
    const auto result = ClinicAPI::fetchVisits("pb");
    // A dashboard that is switched off is no failure: the result is empty and without an error,
    // and not even a sign-in goes out.
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(result.visits.empty());
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ClinicVisits, TakeSendsOnlyTheGivenFieldsAndTheEventAllSix) {
    pa.AddVisit(Visit("v7", "pa+pat"));
    ClinicAPI::login("pa");
    // Null means success. The four empty arguments are left out of the request body, yet the event
    // recorded below still has six entries.
    ASSERT_FALSE(ClinicAPI::takeVisit("pa", "v7", "chat", "", "", "", ""));
    const auto take = pa.Requests("visits/v7/take");
    ASSERT_EQ(take.size(), 1u);
    // jsoncpp returns member names in sorted order, so the expected list is alphabetical, whatever
    // order the client set them in.
    EXPECT_EQ(take[0].body.getMemberNames(), (std::vector<std::string>{"action", "source"}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "zodezu_event_visit_take");
    EXPECT_EQ(events[0].second.size(), 6u);
}

// A visit id from the list goes back as one path segment: one made of slashes, dot segments,
// a query or a fragment reaches no other resource with the user's token.
TEST_F(ClinicVisits, AVisitIdStaysOneSegmentOfThePath) {
    struct Case {
        const char* id;
        // The id as it must appear in the request. Letters, digits, '-', '_' and '~' stay as they
        // are, while a dot becomes %2E so that ".." does not go out as a literal dot segment. A
        // percent sign becomes %25, so "v 7%" is sent as "v%207%25".
        const char* sent;
    } const cases[] = {
        {"v7", "v7"},  // control: an ordinary id goes as it stands
        {"a-B_9~", "a-B_9~"},
        {"../../users/logout", "%2E%2E%2F%2E%2E%2Fusers%2Flogout"},
        {"v7/take?x=1#y", "v7%2Ftake%3Fx%3D1%23y"},
        {"..", "%2E%2E"},
        {"v 7%", "v%207%25"},
    };
    // Signing in first keeps login requests out of the targets recorded in the loop.
    ClinicAPI::login("pa");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Drops the sign-in and the earlier rounds, so that the list below holds just the three
        // calls of this round.
        server.ClearRequests();
        (void)ClinicAPI::closeVisit("pa", c.id);
        (void)ClinicAPI::takeVisit("pa", c.id, "chat", "", "", "", "");
        (void)ClinicAPI::setEvent(ClinicAPI::Event{c.id, "call_status", "call_connected"}, "pa");
        std::vector<std::string> targets;
        // The target is compared as it was sent, still encoded. The results of the calls are
        // ignored, as only the address matters here.
        for (const auto& r : server.Requests()) targets.push_back(r.target);
        const std::string base = std::string("/pa/api/visits/") + c.sent;
        EXPECT_EQ(targets, (std::vector<std::string>{base + "/close", base + "/take", base + "/events"}));
    }
}

TEST_F(ClinicVisits, AnEventsOwnTimeWinsOverTheClock) {
    pa.AddVisit(Visit("v7", "pa+pat"));
    ClinicAPI::login("pa");
    ClinicAPI::Event e{"v7", "call_status", "call_connected"};
    // A time given in the event's data ends up as the "time" at the top of the body, in place of
    // the clock's value.
    e.data["time"] = 5;
    ASSERT_FALSE(ClinicAPI::setEvent(e, "pa"));
    ASSERT_FALSE(ClinicAPI::sendCallConnected("v7", {"pa+pat"}, "pa"));
    const auto sent = pa.Requests("visits/v7/events");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body["time"].asInt64(), 5);
    EXPECT_EQ(sent[1].body["name"].asString(), "call_connected");
    EXPECT_EQ(sent[1].body["data"]["connected_to"][0].asString(), "pa+pat");
    // The helper gave no time, so the clock's is used, in milliseconds. The bound allows 60 s of
    // delay, and a value in seconds would be about a thousand times too small to pass.
    EXPECT_GT(sent[1].body["time"].asInt64(), NowSeconds() * 1000 - 60000);
}

// Missing parts are treated in two ways. The member is always a record, here with an empty id,
// while provider and meeting stay null. An empty zm object still gives a record with timeout 0,
// but a last_action holding nothing except its action gives none. The numeric id 12 is kept as the
// text "12".
TEST(ClinicParse, AVisitWithoutItsOptionalPartsStillHasItsRecords) {
    Json::Value json;
    json["id"] = 12;
    json["last_action"]["action"] = "took";
    json["zm"] = Json::Value(Json::objectValue);
    const auto v = ClinicAPI::parseVisit(nullptr, json);
    EXPECT_EQ(v->id, "12");
    ASSERT_TRUE(v->member);
    EXPECT_TRUE(v->member->zumiid.empty());
    EXPECT_FALSE(v->last_action);
    ASSERT_TRUE(v->zm);
    EXPECT_EQ(v->zm->tag_timeout, 0);
    EXPECT_FALSE(v->provider);
    EXPECT_FALSE(v->meeting);
}

// Reals of a reply beyond every whole number stay at the nearest end; one that is no number reads as 0.
TEST(ClinicParse, RealNumbersOutOfRangeStayAtTheNearestEnd) {
    // Converting a double outside the range of int64_t is undefined in C++, so the parser has to
    // limit the value first: 1e300 becomes INT64_MAX and -1e300 becomes INT64_MIN.
    const struct {
        double value;
        int64_t whole;
        const char* text;
    } cases[] = {
        {12.0, 12, "12"},
        {-5.0, -5, "-5"},
        {1e300, INT64_MAX, "9223372036854775807"},
        {-1e300, INT64_MIN, "-9223372036854775808"},
        {std::numeric_limits<double>::infinity(), INT64_MAX, "9223372036854775807"},
        {std::nan(""), 0, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Json::Value json;
        // The same value goes through the id, which is kept as text, and through two whole-number
        // fields, so all three conversions must agree.
        json["id"] = c.value;
        json["start"] = c.value;
        json["zm"]["tag_timeout"] = c.value;
        const auto v = ClinicAPI::parseVisit(nullptr, json);
        EXPECT_EQ(v->id, c.text);
        EXPECT_EQ(v->start, c.whole);
        ASSERT_TRUE(v->zm);
        EXPECT_EQ(v->zm->tag_timeout, c.whole);
    }
}

// An expiry far off stays in the future and one before 1970 in the past: neither wraps round.
TEST(ClinicTokens, ExpiriesAtTheEndsOfTheRangeDoNotWrapRound) {
    // The clock hook counts in units of 100 ns, so this fixes the time at 1,700,000,000 s. An
    // expiry of 1,700,000,600 is then ten minutes ahead.
    zplat::SetSystemClockForTesting([] { return int64_t(1'700'000'000) * 10'000'000; });
    const struct {
        // INT64_MAX seconds times 1000 would wrap to -1000 ms in 64 bits, just before 1970, and a
        // token that should stay valid would look expired.
        int64_t expiry;
        bool valid;
    } cases[] = {
        {1'700'000'600, true},  {1'699'999'000, false}, {int64_t(1) << 62, true},
        {INT64_MAX, true},      {-1, false},           {INT64_MIN, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expiry);
        // The two checks read different fields of the token. The other expiry is 0, long past, so
        // a check that read the wrong one would fail the rows expected to be valid.
        EXPECT_EQ(ClinicAPI::tokenValid(Clinic::Token{"p", "t", c.expiry, "", 0}), c.valid);
        EXPECT_EQ(ClinicAPI::refreshTokenValid(Clinic::Token{"p", "t", 0, "r", c.expiry}), c.valid);
    }
    // Gives the process its real clock back for later tests. The checks above are EXPECTs, which
    // do not leave the function, so a failing row still gets here.
    zplat::SetSystemClockForTesting(nullptr);
}

// The limit is inclusive: an expiry equal to the current time still counts as valid, and one a
// second earlier does not.
TEST(ClinicTokens, ATokenExpiringThisVeryMillisecondIsStillValid) {
    zplat::SetSystemClockForTesting([] { return int64_t(1'700'000'000) * 10'000'000; });
    EXPECT_TRUE(ClinicAPI::tokenValid(Clinic::Token{"p", "t", 1'700'000'000, "", 0}));
    EXPECT_FALSE(ClinicAPI::tokenValid(Clinic::Token{"p", "t", 1'699'999'999, "", 0}));
    zplat::SetSystemClockForTesting(nullptr);
}

}  // namespace
}  // namespace clinictest
