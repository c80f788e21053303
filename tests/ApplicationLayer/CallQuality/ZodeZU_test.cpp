#include <json/json.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "ApplicationLayer/CallQuality/AnalyticsFixture.h"
#include "ApplicationLayer/Startup/ZumiUiSupport.h"
#include "Platform/Clock.h"
#include "support/WaitUntil.h"

using namespace std::chrono_literals;

namespace {

using ZodeZUClient = AnalyticsFixture;

struct HostCase {
    const char* name;
    int primary, fallback;
    int requests;       // requests that reach the stand-in
    size_t failLines;   // "ZodeZU::post_helper" lines
    bool delivered;
};

const HostCase kHostCases[] = {
    {"primary takes it", 201, 201, 1, 0, true},
    {"primary 404, fallback 201", 404, 201, 2, 1, true},
    {"both fail", 500, 503, 2, 2, false},
};

}  // namespace

TEST_F(ZodeZUClient, APostTriesThePrimaryHostThenTheFallbackAndLogsEachFailure) {
    for (const HostCase& c : kHostCases) {
        SCOPED_TRACE(c.name);
        const int before = stand.QueueRequests();
        log.Clear();
        stand.primaryStatus = c.primary;
        stand.fallbackStatus = c.fallback;
        EXPECT_EQ(VavaPostSync("logfunnel", "{\"line\": \"a \\\"quoted\\\"\\nline\"}"), c.delivered);
        EXPECT_EQ(stand.QueueRequests() - before, c.requests);
        EXPECT_EQ(log.Count("ZodeZU::post_helper"), c.failLines) << log.Text();
    }
    // What arrived went to the right host and carried the text as one escaped JSON string.
    const auto records = stand.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].host, "zodezu." + stand.Domain());
    EXPECT_EQ(records[1].host, "zodezu2." + stand.Domain());
    EXPECT_EQ(records[1].record["line"].asString(), "a \"quoted\"\nline");
    EXPECT_NE(log.Text().find("ZodeZU::post_helper fallback zodezu2." + stand.Domain() + ". code: 503"), std::string::npos)
        << log.Text();
}

// The queue's answer counts by its status: one of megabytes is read no further than a bound,
// and the post succeeds as one with a short answer does.
TEST_F(ZodeZUClient, TheQueuesAnswerIsReadNoFurtherThanABound) {
    const std::string queue = "zumi_test_bound";
    const std::string path = std::string("/3/projects/") + zumitest::AnalyticsStandIn::kProjectId + "/queues/" + queue +
                             "/messages";
    for (const bool huge : {false, true}) {
        SCOPED_TRACE(huge ? "8 MiB" : "short");
        zumitest::TestResponse answer;
        answer.status = 201;
        if (huge)
            answer.stream = [](const std::function<bool(const std::string&)>& write,
                               const std::function<bool()>& stopping) {
                const std::string chunk(16 * 1024, ' ');
                for (int i = 0; i < 512 && !stopping(); ++i)
                    if (!write(chunk)) return;
            };
        else
            answer.body = R"({"ids":["1"]})";
        server.Route("POST", path, answer);
        VavaPOSTer poster;
        poster.queue = queue;
        poster.bodyText = "{}";
        poster.post();
        EXPECT_TRUE(poster.success);
        EXPECT_LE(poster.body.str().size(), size_t{16} * 1024);
    }
}

// A queue service that takes the request and never answers: each attempt ends at its bound,
// the fallback host is tried, and the post fails (it held the pool's thread, and the caller of
// a synchronous post, for as long as the service kept silent). The answering service is the
// control.
TEST_F(ZodeZUClient, AnAttemptTheServiceNeverAnswersEndsAtItsBoundAndTheFallbackIsTried) {
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent service" : "answering service");
        log.Clear();
        const int before = stand.QueueRequests();
        if (silent) stand.Stall();
        auto result = std::async(std::launch::async, [] {
            VavaPOSTer poster;
            poster.queue = "logfunnel";
            poster.bodyText = "{}";
            poster.attempt_limit_ms = 300;
            poster.post();
            return poster.success;
        });
        const bool ended = result.wait_for(30s) == std::future_status::ready;
        stand.Release();
        ASSERT_TRUE(ended) << "the post still waits for the silent service";
        EXPECT_EQ(result.get(), !silent);
        EXPECT_TRUE(zumi_test::WaitUntil([&] { return stand.QueueRequests() - before == (silent ? 2 : 1); }, 30s))
            << stand.QueueRequests() - before;
        EXPECT_EQ(log.Count("ZodeZU::post_helper code:"), silent ? 1u : 0u) << log.Text();
        EXPECT_EQ(log.Count("ZodeZU::post_helper fallback zodezu2."), silent ? 1u : 0u) << log.Text();
    }
}

// The token comes from the server's parameters: one with a line break would add header lines
// of the server's choosing (here one that passes for the right token). It goes out with no
// token at all, and the queue refuses the post; the plain token is the control.
TEST_F(ZodeZUClient, ATokenWithALineBreakAddsNoHeaderLine) {
    auto& token = ZumiRuntimeSettings::Instance().zodeZUAuthToken;
    for (const std::string& injected : {std::string(zumitest::AnalyticsStandIn::kToken) + "\r\nX-Zumi-Injected: 1",
                                        std::string(zumitest::AnalyticsStandIn::kToken) + "\nX-Zumi-Injected: 1"}) {
        log.Clear();
        token = injected;
        EXPECT_FALSE(VavaPostSync("logfunnel", "{}"));
        EXPECT_EQ(log.Count("the analytics token holds a line break"), 1u) << log.Text();
        EXPECT_EQ(log.Text().find("X-Zumi-Injected"), std::string::npos) << "the token is never logged";
    }
    EXPECT_TRUE(stand.Records().empty());
    token = zumitest::AnalyticsStandIn::kToken;
    EXPECT_TRUE(VavaPostSync("logfunnel", "{}"));
    EXPECT_EQ(stand.Records().size(), 1u);
}

TEST_F(ZodeZUClient, TheServerSwitchStopsEveryRequest) {
    SetZodeZUDisabled(true);
    EXPECT_FALSE(VavaPostSync("logfunnel", "{}"));
    Json::Value extra(Json::objectValue);
    extra["k"] = 1;
    VavaSendEvent(extra, "zodezu_event_dial_out");
    EXPECT_TRUE(zumi_test::WaitUntil([] { return ZodeZUPendingCount() == 0; }, 10s));
    EXPECT_EQ(stand.QueueRequests(), 0);
}

TEST_F(ZodeZUClient, AnEventCarriesTheCommonMembersAndTheUtcClockBeforeTheServerTime) {
    const auto utcMs = [] {
        return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
    };
    const uint64_t before = utcMs();
    Json::Value extra(Json::objectValue);
    extra["meetingJid"] = "room@conference.localhost";
    VavaSendEvent(extra, "zodezu_event_dial_out");
    ASSERT_TRUE(stand.WaitFor([](const auto& r) { return r.size() == 1; }, 20s));
    const Json::Value r = stand.RecordsOf("zodezu_events").at(0);
    EXPECT_EQ(r["event_name"].asString(), "zodezu_event_dial_out");
    EXPECT_EQ(r["extra"]["meetingJid"].asString(), "room@conference.localhost");
    EXPECT_EQ(r["platform"].asString(), "Win");
    EXPECT_FALSE(r["appID"].asString().empty());
    EXPECT_EQ(r["uuid"].asString(), ZumiRuntimeSettings::Instance().sessionUuid.get());
    EXPECT_TRUE(std::regex_match(r["time"].asString(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
    EXPECT_FALSE(r.isMember("JitsiMeetingName"));
    // The reports' clock is the UTC one, not the machine's uptime.
    EXPECT_GE(r["SynchedTime"].asUInt64(), before);
    EXPECT_LE(r["SynchedTime"].asUInt64(), utcMs());
    // The text is the styled writer's: members sorted, one per line, a tab per level.
    const std::string text = stand.Records().at(0).text;
    EXPECT_LT(text.find("\"SynchedTime\""), text.find("\"UTC offset\""));
    EXPECT_LT(text.find("\"UTC offset\""), text.find("\"appID\""));
    EXPECT_NE(text.find("\n\t\"event_name\""), std::string::npos) << text;

    // Once the server's time arrives, the clock runs on from it.
    auto* command = new CallQualityCommands::ServerTimeReceived;
    command->timestamp = 1700000000000;
    command->tick = zplat::MonotonicMs32();
    CallQuality::Queue(command);
    ZumiService<CallQuality>::Instance()->PostCommandAndWait([] {});
    SetZodeZUMeetingName("room@conference.localhost");
    VavaSendEvent(extra, "zodezu_event_dial_out");
    ASSERT_TRUE(stand.WaitFor([](const auto& r) { return r.size() == 2; }, 20s));
    const Json::Value later = stand.RecordsOf("zodezu_events").at(1);
    EXPECT_GE(later["SynchedTime"].asUInt64(), 1700000000000u);
    EXPECT_LT(later["SynchedTime"].asUInt64(), 1700000000000u + 60000);
    EXPECT_EQ(later["JitsiMeetingName"].asString(), "room@conference.localhost");
    SetZodeZUMeetingName("");
}

TEST_F(ZodeZUClient, RecordsAreDroppedSilentlyWhileTheCallQualityServiceIsNotRunning) {
    ZumiService<CallQuality>::Instance()->StopService();
    VavaSendEvent(Json::Value(Json::objectValue), "zodezu_event_dial_out");
    VavaSendUpdatePromptEvent(0);
    EXPECT_EQ(ZodeZUPendingCount(), 0u);
    EXPECT_EQ(stand.QueueRequests(), 0);
    EXPECT_FALSE(log.Has("ZodeZU")) << log.Text();
}

// The interface's records come as JSON text: one past the message limits (a hundred thousand
// deep, a million bytes) is dropped with its cause, and the next one goes out.
TEST_F(ZodeZUClient, RecordsOfTheInterfacePastTheMessageLimitsAreDroppedWithTheirCause) {
    ZodeZURegisterSenders();
    const struct {
        std::string json;
        const char* cause;
    } rows[] = {{"{\"a\":" + std::string(100000, '[') + "}", "JSON nesting deeper than 64"},
                {"{\"a\":\"" + std::string(1000000, 'a') + "\"}", "JSON text of 1000008 bytes is over the limit"}};
    for (const auto& row : rows) {
        ZumiUiSupport().sendAsyncAnalytics("zodezu_event_dial_out", row.json);
        EXPECT_TRUE(log.Has(std::string("ZodeZU: the record for zodezu_event_dial_out is not JSON (") + row.cause))
            << log.Text().substr(0, 2000);
    }
    EXPECT_EQ(stand.QueueRequests(), 0);
    ZumiUiSupport().sendAsyncAnalytics("zodezu_event_dial_out", "{\"a\":1}");
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return stand.QueueRequests() == 1; }, 60s)) << log.Text().substr(0, 2000);
    ZumiUiSupport().sendAsyncAnalytics = nullptr;
}

// The rate window and the count are the process's: these cases run in processes of their own.
using ZodeZURateWatch = AnalyticsFixture;
using ZodeZUBound = AnalyticsFixture;

TEST_F(ZodeZURateWatch, AHundredRecordsWithinASecondAreAllSentWithOneLogLine) {
    // The watch measures from the first record to the hundredth, then from each hundredth to
    // the next. A loaded machine may take longer than a second over a hundred records: then the
    // watch rightly stays quiet, and the case sends another hundred, up to five times. Each
    // window is bounded from both sides by the case's own clock around the calls that open and
    // close it; the line must come for every window certainly under a second and for none
    // certainly over it.
    using Clock = std::chrono::steady_clock;
    int rounds = 0;
    size_t surelyFast = 0, maybeFast = 0;
    Clock::time_point openedBefore = Clock::now(), openedAfter = openedBefore;
    while (rounds < 5 && surelyFast == 0) {
        Clock::time_point closedBefore{}, closedAfter{};
        for (int i = 0; i < 100; ++i) {
            const bool first = rounds == 0 && i == 0, last = i == 99;
            const auto before = Clock::now();
            VavaSendUpdatePromptEvent(i % 3);
            const auto after = Clock::now();
            if (first) openedBefore = before, openedAfter = after;
            if (last) closedBefore = before, closedAfter = after;
        }
        ++rounds;
        // 10 ms either side for the watch's whole-millisecond ticks.
        if (closedAfter - openedBefore < 990ms) ++surelyFast;
        if (closedBefore - openedAfter < 1010ms) ++maybeFast;
        openedBefore = closedBefore, openedAfter = closedAfter;
    }
    VavaSendUpdatePromptEvent(3);  // no such prompt: nothing
    const size_t lines = log.Count("Too many zodezu messages ");
    EXPECT_GE(lines, surelyFast);
    EXPECT_LE(lines, maybeFast);
    const size_t sent = 100 * static_cast<size_t>(rounds);
    ASSERT_TRUE(stand.WaitFor([sent](const auto& r) { return r.size() == sent; }, 60s)) << stand.Records().size();
    const Json::Value first = stand.RecordsOf("zodezu_events").at(0);
    EXPECT_FALSE(first.isMember("extra"));
    EXPECT_TRUE(zumi_test::WaitUntil([] { return ZodeZUPendingCount() == 0; }, 20s));
    EXPECT_EQ(stand.QueueRequests(), static_cast<int>(sent));
    if (surelyFast == 0) GTEST_SKIP() << "this machine never sent a hundred records within a second";
}

TEST_F(ZodeZUBound, WhileTheServiceStallsAtMostFiveHundredRecordsWaitAndTheRestAreDroppedWithOneLine) {
    stand.Stall();
    for (int i = 0; i < 10000; ++i) {
        Json::Value extra(Json::objectValue);
        extra["n"] = i;
        VavaSendEvent(extra, "zodezu_event_dial_out");
        ASSERT_LE(ZodeZUPendingCount(), kZodeZUMaxPending);
    }
    EXPECT_EQ(ZodeZUPendingCount(), kZodeZUMaxPending);
    EXPECT_EQ(log.Count("further records are dropped"), 1u);
    EXPECT_LE(stand.QueueRequests(), int(kZodeZUMaxPending));
    // Released, the waiting records go out and make room again.
    stand.Release();
    EXPECT_TRUE(zumi_test::WaitUntil([] { return ZodeZUPendingCount() == 0; }, 120s)) << ZodeZUPendingCount();
    EXPECT_EQ(int(stand.Records().size()), int(kZodeZUMaxPending));
}

namespace {
struct OffsetCase {
    const char* tz;
    const char* expected;
};
const OffsetCase kOffsets[] = {{"IST-5:30", "+05:30"}, {"PST8", "-08:00"}, {"UTC0", "+00:00"}, {"NPT-5:45", "+05:45"}};
}  // namespace

TEST(ZodeZUOffset, TheUtcOffsetTextHasASignAndTwoDigitHoursAndMinutes) {
    const char* saved = getenv("TZ");
    const std::string keep = saved ? saved : "";
    for (const OffsetCase& c : kOffsets) {
        setenv("TZ", c.tz, 1);
        tzset();
        EXPECT_EQ(FormatUTCOffset(), c.expected) << c.tz;
    }
    if (saved)
        setenv("TZ", keep.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
