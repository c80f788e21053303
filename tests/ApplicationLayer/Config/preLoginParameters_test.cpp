/*
 * Runs the pre-login fetch against a local test server: its retries, the check that an answer is
 * usable, the release of waiting threads and the use of the settings it brings. An answer counts
 * only if it carries winMinVersion; until then the fetch pauses and tries again, unless a shutdown
 * ends it. Other tests cover the forced update, the choice of the update key, the notice that the
 * service cannot be reached and a race over the XMPP domain. Loaded state outlives a fetch, so
 * tests that load repeatedly reset it between rounds.
 */
#include "ApplicationLayer/Config/preLoginParameters.h"

#include <json/reader.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ServerParametersFixture.h"
#include "Platform/MessageBox.h"

namespace {

using PreLoginParametersTest = ServerParametersTest;

// Three kinds of failure come before the valid answer: an error status, a 200 without the version,
// and an error status whose body is not JSON. The eighth request succeeds.
TEST_F(PreLoginParametersTest, RetriesWithGrowingLimitsUntilValidThenReleasesWaiters) {
    std::atomic<int> calls{0};
    server.Route("GET", "/api/pre_settings", [&](const zumitest::TestRequest& req) {
        EXPECT_EQ("application/json", req.Header("Accept"));
        // No user has signed in at this stage, so the request must not carry credentials.
        EXPECT_FALSE(req.HasHeader("Authorization"));
        const int n = ++calls;
        if (n == 1) return Reply(500, "{}");
        if (n == 2) return Reply(200, R"({"assetsURL":"https://assets.example"})");  // no winMinVersion
        if (n < 8) return Reply(503, "oops");
        // Mixes value forms on purpose: numbers and bools as text, a false, a zero and a key that
        // is not delivered, each checked below.
        return Reply(200, R"({"winMinVersion":"1","xmppServer":"chat.example","disableXMPPStatusCheck":false,
            "assetsURL":"https://assets.example","auth0Domain":"d.example","disableAccountOperations":"TRUE",
            "updateWarningPeriod":0,"presenceServer":"p.example","timestamp":1234,
            "updateBaseUrl":"https://upd.example","winUpdateVersion":"77"})");
    });
    auto waiter = std::async(std::launch::async, [] { return WaitForPreLoginParameters(); });
    // Set beforehand to show that the 0 in the answer does not replace a period already there.
    settings().updateWarningPeriod = 5;
    getPreLoginParameters(server.Url("/api/pre_settings"));

    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(8, calls.load());
    // Unlike the time limits, the pauses do not grow: seven of 3000 ms between eight attempts.
    EXPECT_EQ(std::vector<long>(7, 3000), Pauses());
    const std::string logs = Logs();
    size_t at = 0;
    // The limit grows by 2 s for each attempt, from 5 up to 15, and then stays there.
    for (int limit : {5, 7, 9, 11, 13, 15, 15, 15}) {
        at = logs.find("PreLoginParameters: attempt with a " + std::to_string(limit) + " s limit", at);
        ASSERT_NE(std::string::npos, at) << limit;
        // Moves past the hit, so that the three limits of 15 must be three separate lines.
        ++at;
    }
    EXPECT_NE(std::string::npos, logs.find("No min version field"));
    EXPECT_EQ(std::string::npos, logs.find("assets.example\"")) << "no body in the log";
    EXPECT_TRUE(PreLoginParametersLoaded());
    EXPECT_EQ("chat.example", CurrentXmppDomain());
    EXPECT_TRUE(XmppServerFromPreLogin());
    // True although the answer says false: the key does not switch the setting off.
    EXPECT_TRUE(settings().disableXMPPStatusCheck);
    EXPECT_TRUE(settings().disableAccountOperations);
    // The pre-login value is also kept in a setting of its own, next to the general one.
    EXPECT_TRUE(settings().disableAccountOperationsPreLogin);
    EXPECT_EQ(5, settings().updateWarningPeriod.load());
    EXPECT_EQ("p.example", GetPresenceServer());
    EXPECT_EQ("https://assets.example", ServerParameters::DeliveredValue("Chat.assetsURL").asString());
    EXPECT_TRUE(ServerParameters::DeliveredValue("LoginService.auth0Domain").isNull());
    // The answer holds the text "77", but asInt throws on a string, so the value must have been
    // converted to a number before delivery.
    EXPECT_EQ(77, ServerParameters::DeliveredValue("Shell.latestClientVersion").asInt());
    EXPECT_EQ("https://upd.example", settings().updateBaseUrl.get());
}

// winMinVersion is valid here, so the answer is accepted; the bad bool affects its own key and not
// the acceptance of the whole.
TEST_F(PreLoginParametersTest, MalformedBoolStillReleasesWaitersAndLaterKeysApply) {
    server.Route("GET", "/api/pre_settings",
                 Reply(200, R"({"winMinVersion":1,"disableZodeZU":"maybe","zodeZUDomain":"q.example"})"));
    // A service that registers later still receives the value kept for it.
    getPreLoginParameters(server.Url("/api/pre_settings"));
    EXPECT_TRUE(WaitForPreLoginParameters());
    EXPECT_NE(std::string::npos, Logs().find("malformed value of \"disableZodeZU\""));
    std::string got;
    // The kept value is handed over during registration, as the check follows at once and no
    // second fetch takes place.
    ServerParameters::RegisterTarget("Analytics.zodeZUDomain", [&](const Json::Value& v) { got = v.asString(); });
    EXPECT_EQ("q.example", got);
}

TEST_F(PreLoginParametersTest, ShutdownEndsFetchAndReleasesWaiters) {
    server.Route("GET", "/api/pre_settings", Reply(500, "{}"));
    // The first pause comes after the first failed request, so the server sees one request and no
    // more.
    onPause = [] { StopPreLoginParameters(); };
    // The waiter may begin before or after the stop; both must end with false.
    auto waiter = std::async(std::launch::async, [] { return WaitForPreLoginParameters(); });
    getPreLoginParameters(server.Url("/api/pre_settings"));
    EXPECT_FALSE(waiter.get());
    EXPECT_FALSE(PreLoginParametersLoaded());
    EXPECT_EQ(1u, server.Requests().size());
}

TEST_F(PreLoginParametersTest, ForcedUpdateIsShownNotRun) {
    std::promise<std::string> shown;
    // The promise carries the text over, as the box may be shown on another thread. A second box
    // would make set_value throw.
    zplat::SetMessageBoxPresenter([&](unsigned, const std::string& text, const std::string&) {
        shown.set_value(text);
        return int(zplat::kAnswerOk);
    });
    // Fixes the running version at 100, so the result does not depend on the build under test.
    SetRunningVersionForTesting(100);
    Json::Value params;
    params["winMinVersion"] = 200;
    params["updateBaseUrl"] = "https://upd.example/zumi";
    // 100 is below the minimum of 200, which gives false, a message naming the needed version and
    // a log line, but no update run.
    EXPECT_FALSE(ExecuteForcedUpdate(params));
    auto future = shown.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "no message box";
    EXPECT_NE(std::string::npos, future.get().find("200"));
    EXPECT_NE(std::string::npos, Logs().find("update not started"));
    // The presenter refers to the local promise and must not outlive it.
    zplat::SetMessageBoxPresenter(nullptr);

    // The minimum itself is enough: 100 against 100 passes.
    params["winMinVersion"] = 100;
    EXPECT_TRUE(ExecuteForcedUpdate(params));
    params["winMinVersion"] = 200;
    // With this setting a version below the minimum passes too.
    settings().testUpdateVersion = true;
    EXPECT_TRUE(ExecuteForcedUpdate(params));
}

// All three keys are present, so the platform flags alone decide. The first flag wins over the
// others, and without flags the plain key is used.
TEST(UpdateVersionKeyTest, ChoosesByPlatform) {
    Json::Value p;
    p["winUpdateVersion10"] = 1;
    p["winUpdateVersionA"] = 2;
    p["winUpdateVersion"] = 3;
    EXPECT_STREQ("winUpdateVersion10", ChooseUpdateVersionKey(p, {true, true, true}));
    EXPECT_STREQ("winUpdateVersionA", ChooseUpdateVersionKey(p, {false, true, true}));
    EXPECT_STREQ("winUpdateVersion", ChooseUpdateVersionKey(p, {}));
}

// The user hears that the service cannot be reached after the third failed attempt in a row,
// once, and hears again when it answers; fewer failures say nothing.
TEST_F(PreLoginParametersTest, ThreeFailedAttemptsInARowReportTheServiceUnreachableUntilItAnswers) {
    // The expected messages include the number of requests made when each was heard, which fixes
    // the moment as well as the order.
    struct Row { int failures; std::vector<std::string> heard; };
    // With 3 failures the bad news comes at request 3 and the good news at request 4. With 6
    // failures the bad news still comes once, at request 3, and the good news at request 7. Two
    // failures stay below the threshold, so even the recovery is silent.
    const Row rows[] = {
        {0, {}},
        {2, {}},
        {3, {"unreachable after 3", "reachable after 4"}},
        {6, {"unreachable after 3", "reachable after 7"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failures);
        // Forgets the loaded state of the previous row, so that this row starts its fetch and its
        // count of failures anew.
        ResetPreLoginParametersForTesting();
        // Drops the previous row's receiver, which refers to locals of an iteration that has
        // ended.
        ServerParameters::ClearTargetsForTesting();
        std::atomic<int> calls{0};
        server.Route("GET", "/api/pre_settings", [&](const zumitest::TestRequest&) {
            // Both kinds of failure count: an error status and an answer without the version.
            if (++calls <= row.failures) return calls % 2 ? Reply(503, "busy") : Reply(200, "{}");
            return Reply(200, R"({"winMinVersion":1})");
        });
        std::vector<std::string> heard;
        ServerParameters::RegisterTarget(kServiceUnreachableTarget, [&](const Json::Value& unreachable) {
            heard.push_back((unreachable.asBool() ? "unreachable after " : "reachable after ") +
                            std::to_string(calls.load()));
        });
        getPreLoginParameters(server.Url("/api/pre_settings"));
        EXPECT_TRUE(PreLoginParametersLoaded());
        EXPECT_EQ(row.heard, heard);
    }
}

}  // namespace

// The command line's domain is offered by another thread while the service's settings are
// being applied: whenever the offer lands, the service's domain is the one left.
TEST_F(PreLoginParametersTest, TheServicesDomainOutlivesADomainOfferedMeanwhile) {
    Json::Value json;
    json["winMinVersion"] = 1;
    json["xmppServer"] = "chat.example";
    // One round may miss the critical moment, so the race is repeated.
    for (int round = 0; round < 50; ++round) {
        // Must also forget that the domain came from the service; otherwise the offers would be
        // refused from the start and the race would not be tested.
        ResetPreLoginParametersForTesting();
        SetCurrentXmppDomain("built-in.example");
        // Only stores the answer; handlePreLoginParameters, on the other thread, reads and applies
        // it.
        StorePreLoginParameters(json);
        std::atomic<bool> applied{false};
        std::thread service([&] {
            handlePreLoginParameters();
            applied = true;
        });
        // Offers at every moment, before, during and after the service's settings apply.
        do SetXmppDomainUnlessFromPreLogin("127.0.0.1");
        while (!applied);
        // Joined before the check, and ASSERT cannot leave the round with a running thread.
        service.join();
        ASSERT_EQ("chat.example", CurrentXmppDomain()) << "round " << round;
        // An offer made when everything has settled must be refused as well.
        SetXmppDomainUnlessFromPreLogin("127.0.0.1");
        ASSERT_EQ("chat.example", CurrentXmppDomain());
    }
}
