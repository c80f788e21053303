/*
 * Runs the post-login fetch against a local test server and checks how it retries, when it gives
 * up and how it releases the threads that wait for it. The usual pattern starts
 * WaitForPostLoginParameters on a second thread and calls getPostLoginParameters on the test's own
 * thread, which returns when the fetch is over. The fixture records the pauses between attempts
 * and calls onPause in them, which gives a test a fixed moment to sign out or shut down. Further
 * tests cover answers that belong to an ended session, the refresh period and the survey link
 * written to the registry.
 */
#include "ApplicationLayer/Config/postLoginParameters.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "Platform/Clock.h"
#include "Platform/Registry.h"
#include "ServerParametersFixture.h"
#include "support/RestoresXmppDomain.h"

namespace {

// Prepares the conditions under which a fetch takes place: a connected directory, fixed jitter and
// a known address. Tests that need another condition replace it after SetUp.
class PostLoginParametersTest : public ServerParametersTest {
protected:
    // The base class goes first, because the server it provides is needed for the address.
    void SetUp() override {
        ServerParametersTest::SetUp();
        SetDirectoryConnectedSource([] { return true; });
        // A random value of 0 takes nothing off a pause, so the pauses can be compared exactly.
        SetPostLoginRandomForTesting([] { return 0u; });
        url = server.Url("/api/settings");
    }
    void TearDown() override {
        // The refresh test installs its own clock. Removing it here also covers a test that
        // stopped early at a failed ASSERT.
        zplat::SetSteadyClockForTesting(nullptr);
        ServerParametersTest::TearDown();
    }
    // Fails `failures` times, then answers `body`.
    void Serve(int failures, const std::string& body) {
        // The handler outlives this call, so failures and body are captured by copy. The counter
        // is reached through this and is shared by the handlers of later Serve calls.
        server.Route("GET", "/api/settings", [this, failures, body](const zumitest::TestRequest& req) {
            EXPECT_TRUE(req.HasHeader("Authorization"));
            // Counts first and compares afterwards: with failures 1, the first request gets 502
            // and the second gets the body.
            return ++calls <= failures ? Reply(502, "{}") : Reply(200, body);
        });
    }
    // Works on one copy of the log, so lines written meanwhile by another thread do not disturb
    // the search. Text that is not found gives 0.
    size_t Count(const std::string& text) {
        const std::string logs = Logs();
        size_t n = 0;
        for (size_t at = logs.find(text); at != std::string::npos; at = logs.find(text, at + 1)) ++n;
        return n;
    }
    std::string url;
    // Atomic, as requests and checks may run on different threads. Serve does not reset it, so a
    // test that serves again must set it to 0, or the new handler would count the old requests as
    // its failures.
    std::atomic<int> calls{0};
};

// Eight failures need eight pauses, and the ninth request brings the settings.
TEST_F(PostLoginParametersTest, RetriesWithGrowingLimitsAndPausesThenApplies) {
    Serve(8, R"({"enableTcpApi":true})");
    auto waiter = std::async(std::launch::async, [] { return WaitForPostLoginParameters(); });
    // With 0 as the last argument the fetch goes on past all eight failures; the limited test
    // below passes 5 and stops after five.
    getPostLoginParameters(url, "alice", 0);
    EXPECT_TRUE(waiter.get());
    EXPECT_TRUE(settings().enableTcpApi);
    // Each pause is half as long again as the last, cut to whole seconds and capped at 30: 3, 4
    // (from 4.5), 6, 9, 13 (from 13.5), 19, 28, then 30 instead of 42.
    EXPECT_EQ((std::vector<long>{3000, 4000, 6000, 9000, 13000, 19000, 28000, 30000}), Pauses());
    const std::string logs = Logs();
    size_t at = 0;
    // The time limit grows the same way with a cap of 120 s: 30, 45, 67 (from 67.5), 100, then 120
    // instead of 150.
    for (int limit : {30, 45, 67, 100, 120, 120}) {
        // Each search starts behind the previous hit, which checks the order and makes the second
        // 120 match a line of its own.
        at = logs.find("PostLoginParameters: attempt with a " + std::to_string(limit) + " s limit", at);
        ASSERT_NE(std::string::npos, at) << limit;
        ++at;
    }
    EXPECT_EQ(std::string::npos, logs.find("secret-pw"));
}

TEST_F(PostLoginParametersTest, JitterShortensPauseByAtMostAFifth) {
    // The last two digits of the random value decide: 0 takes nothing off 3000 ms, 99 takes off
    // 594 and leaves 2406, and 150 counts as 50, takes off 300 and leaves 2700.
    for (uint32_t r : {0u, 99u, 150u}) {
        SetPostLoginRandomForTesting([r] { return r; });
        Serve(1, "{}");
        calls = 0;
        getPostLoginParameters(url, "alice", 0);
    }
    // The recorded pauses add up over the rounds, one for each, since each round fails once.
    EXPECT_EQ((std::vector<long>{3000, 2406, 2700}), Pauses());
    // And with the system's generator, within the same bounds.
    SetPostLoginRandomForTesting(nullptr);
    Serve(1, "{}");
    calls = 0;
    getPostLoginParameters(url, "alice", 0);
    // Guards the index 3 used below.
    ASSERT_EQ(4u, Pauses().size());
    EXPECT_GE(Pauses()[3], 2406);
    EXPECT_LE(Pauses()[3], 3000);
}

TEST_F(PostLoginParametersTest, LimitedRefreshReportsFailureWithoutSignalling) {
    Serve(100, "{}");
    Json::Value event;
    ServerParameters::RegisterTarget("VavaSendEvent", [&](const Json::Value& v) { event = v; });
    // The limit counts attempts, not repeats: 5 gives five requests in all, and the event reports
    // the same number.
    getPostLoginParameters(url, "alice", 5);
    EXPECT_EQ(5, calls.load());
    EXPECT_EQ("zodezu_event_post_login_param_fail", event["name"].asString());
    EXPECT_EQ(5, event["data"]["failedAttempt"].asInt());
    // Giving up does not mark the parameters as loaded.
    EXPECT_FALSE(settings().postLoginParametersLoaded);
}

TEST_F(PostLoginParametersTest, NothingFetchedWithoutUserOrDirectory) {
    Serve(0, "{}");
    getPostLoginParameters(url, "", 0);
    // Without a source the directory counts as not connected, so a valid user name is not enough.
    SetDirectoryConnectedSource(nullptr);
    getPostLoginParameters(url, "alice", 0);
    EXPECT_EQ(0, calls.load());
    EXPECT_FALSE(settings().postLoginParametersLoaded);
    EXPECT_NE(std::string::npos, Logs().find("PostLoginParameters: not connected to the directory"));
}

TEST_F(PostLoginParametersTest, LocallyChosenServerSkipsFetchButReleases) {
    Serve(0, "{}");
    // The current domain outlives a single test, so it is put back when this object goes out of
    // scope. It has to exist before the domain is changed.
    const zumi_test::RestoresXmppDomain restoresDomain;
    SetCurrentXmppDomain("local.example");
    getPostLoginParameters(url, "alice", 0);
    // The wait succeeds although nothing was fetched; otherwise a session with a locally chosen
    // server would stay blocked at this point.
    EXPECT_TRUE(WaitForPostLoginParameters());
    EXPECT_EQ(0, calls.load());
    EXPECT_TRUE(settings().gdprAccepted);
    EXPECT_TRUE(settings().useMediaRelay);
    EXPECT_TRUE(settings().enablePhoneBridge);
}

TEST_F(PostLoginParametersTest, SignOutAndShutdownCancelFetchAndWaiters) {
    Serve(1000, "{}");
    // The log is not cleared between the rounds, so the second round waits for the second waiting
    // line.
    for (bool shutdown : {false, true}) {
        auto waiter = std::async(std::launch::async, [] { return WaitForPostLoginParameters(); });
        // The waiter must be waiting before the session ends.
        while (Count("Waiting for postlogin parameters to be loaded") < (shutdown ? 2u : 1u)) std::this_thread::yield();
        // Runs in the pause after the first failed attempt, which is why exactly one request is
        // counted below.
        onPause = shutdown ? std::function<void()>(StopServerParameters) : std::function<void()>(CancelPostLoginParameters);
        calls = 0;
        getPostLoginParameters(url, "alice", 0);
        EXPECT_FALSE(waiter.get()) << shutdown;
        EXPECT_EQ(1, calls.load()) << shutdown;
        EXPECT_FALSE(settings().postLoginParametersLoaded);
    }
    EXPECT_FALSE(WaitForPreLoginParameters()) << "shutdown releases the pre-login waiters too";
}

// A sign-out returns only once a fetch of the session it ends on another thread has ended:
// the sign-out's shutdown that follows must not meet a fetch still at work. The fetch's pause
// is held until the sign-out either returned or says it waits, so the order is the same on
// any machine.
TEST_F(PostLoginParametersTest, SignOutReturnsAfterTheFetchOfItsSessionEnded) {
    // So many failures that no answer can end the fetch before the sign-out does.
    Serve(1000, "{}");
    std::atomic<bool> paused{false}, signOutReturned{false};
    // Runs on the fetch's thread and keeps the fetch inside its pause. The 20 seconds turn a
    // broken sign-out into a failed test instead of a hang.
    onPause = [&] {
        paused = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!signOutReturned && Count("the sign-out waits for the running fetch to end") == 0 &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
    };
    std::thread fetch([this] { getPostLoginParameters(url, "alice", 0); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!paused && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    ASSERT_TRUE(paused);
    CancelPostLoginParameters();
    // Counted before the flag is set and before the join. A sign-out that returned too early would
    // find the fetch still held in its pause, and the count would be 0.
    const size_t endedAtReturn = Count("PostLoginParameters: session ended before an answer arrived");
    signOutReturned = true;
    fetch.join();
    EXPECT_EQ(1u, endedAtReturn) << Logs();
    // A fetch that ends its own session (from its pause) does not wait for itself.
    onPause = CancelPostLoginParameters;
    calls = 0;
    getPostLoginParameters(url, "alice", 0);
    EXPECT_EQ(1, calls.load());
    // Two, because the line from the first half of the test is still in the log.
    EXPECT_EQ(2u, Count("PostLoginParameters: session ended before an answer arrived"));
}

// A session start that began before a sign-out but reaches its wait after it must not wait
// for the next session's parameters (it hung a quit for good).
TEST_F(PostLoginParametersTest, AWaitOfAnEndedSessionReturnsAtOnce) {
    // Taken before the sign-out, so it names the session that ends; the wait must see that it is
    // no longer the current one.
    const uint64_t session = PostLoginSession();
    CancelPostLoginParameters();
    auto waiter = std::async(std::launch::async, [session] { return WaitForPostLoginParameters(session); });
    // The limit of 10 seconds makes a wait for the next session show up as a failure.
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(std::chrono::seconds(10)));
    EXPECT_FALSE(waiter.get());
}

// A sign-out between the answer's arrival and its use: the answer belongs to the ended
// session and is never applied to the settings the next account starts from.
TEST_F(PostLoginParametersTest, AnAnswerArrivingAfterSignOutIsNotApplied) {
    Serve(0, R"({"enableTcpApi":true})");
    std::string lines;
    // Ends the session from within the logging of the received line, which puts the sign-out
    // exactly between arrival and use without any timing. Lines are collected here because this
    // test sets a hook of its own.
    zumiLogSetHook([&lines](const std::string& line) {
        lines += line + "\n";
        if (line.find("PostLoginParameters: Received json") != std::string::npos) CancelPostLoginParameters();
    });
    getPostLoginParameters(url, "alice", 0);
    // The hook refers to a local string and must be gone before that string is.
    zumiLogSetHook(nullptr);
    EXPECT_FALSE(settings().enableTcpApi);
    EXPECT_FALSE(settings().postLoginParametersLoaded);
    EXPECT_NE(std::string::npos, lines.find("PostLoginParameters: session ended before the answer was applied")) << lines;
}

TEST_F(PostLoginParametersTest, RefreshOnlyAfterTheRefreshPeriod) {
    using namespace std::chrono;
    // Shared ownership, because the clock function keeps its copy and a pool thread may still ask
    // for the time. The value is in milliseconds.
    auto now = std::make_shared<std::atomic<int64_t>>(1000000);
    zplat::SetSteadyClockForTesting([now] { return steady_clock::time_point(milliseconds(now->load())); });
    // refreshPostLoginParams takes no address, so it has to find the test server through this
    // setting.
    settings().webApiBaseUrl = server.Url("");
    Serve(0, "{}");
    refreshPostLoginParams();  // first connection: direct
    EXPECT_EQ(1, calls.load());
    EXPECT_TRUE(WaitForPostLoginParameters());

    *now += 720000;
    // Exactly 720000 ms, twelve minutes, is not enough; one millisecond more is.
    refreshPostLoginParams();
    EXPECT_EQ(1, calls.load());

    std::promise<void> fetched;
    ServerParameters::RegisterTarget("CallQuality.GotPostLoginParamsTime", [&](const Json::Value&) { fetched.set_value(); });
    *now += 1;
    refreshPostLoginParams();
    // Blocks until the refresh has delivered its timing, which happens on another thread.
    fetched.get_future().get();
    // The refresh runs on a pool thread: let it finish before the test's state goes away.
    auto notices = [this] {
        const std::string logs = Logs();
        size_t n = 0;
        for (size_t at = logs.find("Postlogin parameters loaded notified"); at != std::string::npos;
             at = logs.find("Postlogin parameters loaded notified", at + 1))
            ++n;
        return n;
    };
    // Waits at most 500 times 20 ms, ten seconds, for the second notice; the first one came from
    // the direct fetch.
    for (int i = 0; i < 500 && notices() < 2; ++i) std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(2u, notices());
    EXPECT_EQ(2, calls.load());
    // 720001 is counted from the first fetch, so the call that was turned down did not start the
    // period anew.
    EXPECT_NE(std::string::npos, Logs().find("refreshPostLoginParams() time passed since last refresh: 720001"));
}

TEST_F(PostLoginParametersTest, UninstallSurveyLinkWrittenUnlessLinkSession) {
    const std::string dir = ::testing::TempDir() + "/postlogin-registry";
    std::filesystem::create_directories(dir);
    // Both hives become files in the test's folder, so the machine's own settings are not touched.
    zplat::Registry::SetHivePathsForTesting(dir + "/machine.json", dir + "/user.json");
    server.Route("GET", "/api/pre_settings", Reply(200, R"({"winMinVersion":1,"uninstallSurveyUrl":"https://s.example/q"})"));
    // The survey address comes with the pre-login settings, so these must be loaded before the
    // post-login fetch can write the link.
    getPreLoginParameters(server.Url("/api/pre_settings"));
    Serve(0, "{}");
    // The link session goes first: a value written by the ordinary session would stay in the hive
    // and spoil the check that nothing was written.
    for (bool link : {true, false}) {
        settings().linkSession = link;
        getPostLoginParameters(url, "alice", 0);
        zplat::RegValue value;
        const auto status = zplat::Registry::Read(zplat::Hive::CurrentUser, "Software\\Zumi\\Client", "UninstallSurveyURL", value);
        if (link) EXPECT_NE(zplat::RegStatus::Ok, status);
        else EXPECT_EQ("https://s.example/q?user=alice", value.text);
    }
    zplat::Registry::SetHivePathsForTesting("", "");
    std::filesystem::remove_all(dir);
}

}  // namespace
