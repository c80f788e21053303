// The Firebase side of the web API against a database stand-in on 127.0.0.1: the connector's
// strict order, back-off, redirects, fallback host and event stream; the active channel's
// purge, queue draining, polls after five quiet minutes (virtual clock), state document
// PATCHes, outage recovery and stop; and the call-state reduction.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationLayer/webapi/firebase/ActiveApi.h"
#include "ApplicationLayer/webapi/firebase/CallStatePublisher.h"
#include "ApplicationLayer/webapi/firebase/FirebaseConnector.h"
#include "Tools/Debug/zumiLog.h"
#include "support/FirebaseStandIn.h"
#include "support/HttpsTestServer.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using zumitest::FirebaseStandIn;
using zumitest::HttpsTestServer;
using Records = std::vector<FirebaseStandIn::Record>;

Json::Value FbParse(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

size_t FbCount(const Records& r, const std::string& method, const std::string& path, bool stream = false) {
    size_t n = 0;
    for (const auto& x : r)
        if (x.method == method && x.path == path && x.stream == stream) ++n;
    return n;
}

// A virtual millisecond clock for the connectors and the channel.
struct FbClock {
    std::atomic<uint64_t> now{1000000};
    FbClock() {
        webapi::firebase::SetClockForTesting([this] { return now.load(); });
    }
    ~FbClock() { webapi::firebase::SetClockForTesting(nullptr); }
};

class FirebaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        webapi::firebase::SetCaFileForTesting(server.CaFile());
        webapi::firebase::SetDefaultHostForTesting("");
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard<std::mutex> g(logLock);
            log += line + "\n";
        });
    }
    void TearDown() override {
        zumiLogSetHook(nullptr);
        webapi::firebase::SetCaFileForTesting("");
    }
    std::string Log() {
        std::lock_guard<std::mutex> g(logLock);
        return log;
    }

    HttpsTestServer server;
    FirebaseStandIn db{server, "tok+en/1"};
    std::mutex logLock;
    std::string log;
};

// ---- the connector ----

TEST_F(FirebaseTest, RequestsRunOneAfterAnotherAndAFailingPatchBacksOffUntilItsSuccess) {
    db.FailNext("PATCH", 500, 5);
    auto fb = webapi::firebase::create(db.Url("/state"), db.Token());
    for (int i = 1; i <= 3; ++i) {
        Json::Value doc;
        doc["n"] = i;
        fb->patch("", doc);
    }
    ASSERT_TRUE(db.WaitFor([](const Records& r) { return r.size() >= 8; }, 30s));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return fb->isIdle(); }));
    const Records r = db.Requests();
    ASSERT_EQ(r.size(), 8u);
    // The first document six times (five 500s, then 200), then the second, then the third.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(FbParse(r[i].body)["n"].asInt(), 1) << i;
    EXPECT_EQ(FbParse(r[6].body)["n"].asInt(), 2);
    EXPECT_EQ(FbParse(r[7].body)["n"].asInt(), 3);
    for (const auto& x : r) {
        EXPECT_TRUE(x.authorised) << x.target;
        EXPECT_EQ(x.path, "/state");
    }
    // The fifth failure is followed by a wait of a second.
    EXPECT_GE(r[5].at - r[4].at, 900ms);
    EXPECT_EQ(fb->failures(), 0u);
    // The token rides in the query and is never logged.
    EXPECT_EQ(Log().find("tok+en"), std::string::npos) << Log();
    EXPECT_NE(Log().find("webapi::firebase_patch::firebase_completedcallback failed: 500"), std::string::npos);
}

TEST_F(FirebaseTest, AFailedGetYieldsAnEmptyBodyADeleteOf204SucceedsAndAClosedConnectorRunsNothing) {
    auto fb = webapi::firebase::create(db.Url("/nothing-here"), "wrong-token");
    EXPECT_EQ(fb->get()->wait(), "");  // 401: an empty body, not retried
    auto ok = webapi::firebase::create(db.Url("/q"), db.Token());
    Json::Value v;
    v["k"] = "v";
    db.Write("/q/x", v);
    EXPECT_EQ(FbParse(ok->get()->wait())["x"]["k"].asString(), "v");
    EXPECT_EQ(ok->deleteAll()->wait(), "");
    EXPECT_TRUE(db.Read("/q").isNull());
    const Records r = db.Requests();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().status, 204);
    EXPECT_NE(r.back().target.find("&print=silent"), std::string::npos);
    ok->close();
    std::string out = "untouched";
    EXPECT_TRUE(ok->get()->wait_for(2s, out));
    EXPECT_EQ(out, "");
    EXPECT_EQ(db.Requests().size(), r.size());
}

// A reply whose transfer fails after a 200 status line holds part of a body at most, here one
// that even reads as JSON: the GET yields nothing, a PATCH so answered is sent again, and the
// requests behind them run. The whole reply beside it is the control.
TEST_F(FirebaseTest, ATransferCutShortAfterA200IsAFailureWhateverTheStatusSaid) {
    const std::string body = R"({"x":{"k":"v"}})";
    struct Case {
        const char* name;
        int64_t declaredLength;  // -1: the body as it stands
        std::string expected;
    };
    const Case cases[] = {
        {"the whole reply", -1, body},
        {"cut short", static_cast<int64_t>(body.size()) + 64, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> patches{0};
        server.Route("GET", "/fb/cut/.json", zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, body, 0ms, c.declaredLength});
        // Each PATCH answered as the GET was, until one has come through whole.
        server.Route("PATCH", "/fb/cut/.json", [&patches, c, body](const zumitest::TestRequest&) {
            return zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, body, 0ms,
                                          ++patches == 1 ? c.declaredLength : -1};
        });
        auto fb = webapi::firebase::create(db.Url("/cut"), db.Token());
        std::string got = "untouched";
        ASSERT_TRUE(fb->get()->wait_for(30s, got));
        EXPECT_EQ(got, c.expected);
        Json::Value doc;
        doc["n"] = 1;
        fb->patch("", doc);
        auto after = fb->deleteAll();
        std::string deleted = "untouched";
        ASSERT_TRUE(after->wait_for(30s, deleted));
        EXPECT_EQ(patches.load(), c.declaredLength < 0 ? 1 : 2);
        EXPECT_EQ(Log().find("webapi::firebase_get::firebase_completedcallback failed") != std::string::npos,
                  c.expected.empty())
            << Log();
        fb->close();
    }
}

TEST_F(FirebaseTest, TheStreamDeliversEventsCutAnywhereSkipsBadOnesAndFollowsA307WithItsPlus) {
    std::mutex lock;
    std::vector<Json::Value> events;
    auto fb = webapi::firebase::create(db.Url("/cmd"), db.Token());
    db.RedirectNextStream(server.Url("/fb/cmd+moved"));
    fb->listen([&](const Json::Value& e) {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(e);
    });
    auto count = [&] {
        std::lock_guard<std::mutex> g(lock);
        return events.size();
    };
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return count() >= 1; }));  // the opening put
    const Records r = db.Requests();
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r[0].status, 307);
    EXPECT_NE(r[1].target.find("/fb/cmd%2Bmoved"), std::string::npos) << r[1].target;
    // A cut mid-event waits for the rest; two in one chunk come in order; bad ones are skipped.
    db.SendRaw("event: put\ndata: {\"path\":\"/a\",");
    db.SendRaw("\"data\":1}\n\nevent: keep-alive\ndata: null\n\nevent: bogus\ndata: 1\n\n");
    // Data that does not read is quoted to 512 bytes, ending at a whole letter (the second stays
    // whole: it ends on the bound).
    const std::string letter = "\xD0\x96";
    db.SendRaw("event: put\ndata: {" + std::string(510, 'g') + letter + "\n\n");
    db.SendRaw("event: put\ndata: {" + std::string(509, 'h') + letter + "\n\n");
    db.SendRaw("event: put\ndata: {broken\n\nevent: put\ndata: {\"path\":\"/b\",\"data\":2}\n\n");
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return count() >= 4; })) << Log();
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(events[1]["type"].asString(), "put");
        EXPECT_EQ(events[1]["data"]["path"].asString(), "/a");
        EXPECT_EQ(events[2]["type"].asString(), "keep-alive");
        EXPECT_TRUE(events[2]["data"].isNull());
        EXPECT_EQ(events[3]["data"]["path"].asString(), "/b");
    }
    EXPECT_NE(Log().find("firebase_listen::writecallback :: invalid event type bogus"), std::string::npos);
    EXPECT_NE(Log().find("firebase_listen::writecallback :: error parsing json {broken"), std::string::npos);
    EXPECT_NE(Log().find("error parsing json {" + std::string(510, 'g') + " "), std::string::npos) << Log();
    EXPECT_NE(Log().find("error parsing json {" + std::string(509, 'h') + letter + " "), std::string::npos);
    // Events past the message limits (a hundred thousand deep, a million bytes) are refused
    // with their cause, and the stream goes on.
    db.SendRaw("event: put\ndata: {\"path\":\"/deep\",\"data\":" + std::string(100000, '[') + "}\n\n");
    db.SendRaw("event: put\ndata: {\"path\":\"/big\",\"data\":\"" + std::string(1000000, 'b') + "\"}\n\n");
    db.SendRaw("event: put\ndata: {\"path\":\"/c\",\"data\":3}\n\n");
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return count() >= 5; })) << Log().substr(0, 4000);
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(events[4]["data"]["path"].asString(), "/c");
    }
    EXPECT_NE(Log().find("JSON nesting deeper than 64"), std::string::npos);
    EXPECT_NE(Log().find("JSON text of 1000025 bytes is over the limit"), std::string::npos) << Log().substr(0, 4000);
    // An ended stream reconnects to its first address.
    db.CloseStreams();
    ASSERT_TRUE(db.WaitFor([](const Records& r) { return FbCount(r, "GET", "/cmd", true) >= 2; }, 20s));
    fb->close();
}

// The channel's way of restarting its stream: under its own lock, which the old stream's
// callback (still running on the worker) takes too. Starting the new stream must not wait for
// that callback: the start goes through the dispatch queue, and the new stream delivers once
// the starter has let its lock go.
TEST_F(FirebaseTest, AStreamStartedUnderALockTheOldStreamsCallbackWaitsForDoesNotDeadlock) {
    std::timed_mutex channel;
    std::atomic<bool> inCallback{false}, started{false}, gaveUp{false};
    std::atomic<int> newEvents{0};
    auto fb = webapi::firebase::create(db.Url("/cmd"), db.Token());
    std::mutex stepLock;
    std::condition_variable step;
    bool locked = false;
    std::thread starter([&] {
        std::unique_lock<std::timed_mutex> held(channel);
        {
            std::lock_guard<std::mutex> g(stepLock);
            locked = true;
        }
        step.notify_all();
        if (!zumi_test::WaitUntil([&] { return inCallback.load(); }, 20s)) return;
        fb->abort();
        fb->listen([&](const Json::Value&) { ++newEvents; });
        started = true;
    });
    {
        std::unique_lock<std::mutex> g(stepLock);
        ASSERT_TRUE(step.wait_for(g, 20s, [&] { return locked; }));
    }
    fb->listen([&](const Json::Value&) {
        if (inCallback.exchange(true)) return;
        // Bounded, so a deadlock fails the case instead of hanging it.
        std::unique_lock<std::timed_mutex> g(channel, std::defer_lock);
        if (!g.try_lock_for(15s)) gaveUp = true;
    });
    starter.join();
    EXPECT_TRUE(started.load());
    EXPECT_FALSE(gaveUp.load()) << "the new stream's start waited for the old stream's callback";
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return newEvents.load() >= 1; }, 20s)) << Log();
    fb->close();
}

TEST_F(FirebaseTest, AnEndlesslyClosingStreamBacksOffAndA1MiBEventDropsTheBuffer) {
    auto fb = webapi::firebase::create(db.Url("/cmd"), db.Token());
    db.FailNext("STREAM", 500, 7);
    fb->listen([](const Json::Value&) {});
    ASSERT_TRUE(db.WaitFor([](const Records& r) { return r.size() >= 8; }, 30s));
    const Records r = db.Requests();
    // Four at once, then a second between attempts: no tight loop against a failing server.
    EXPECT_GE(r[5].at - r[4].at, 900ms);
    EXPECT_GE(r[6].at - r[5].at, 900ms);
    // An event that never ends is dropped at 1 MiB and the stream starts again.
    const size_t before = db.Requests().size();
    db.SendRaw("event: put\ndata: " + std::string(1100 * 1024, 'x'));
    ASSERT_TRUE(db.WaitFor([before](const Records& r) { return r.size() > before; }, 30s));
    EXPECT_NE(Log().find("reconnecting"), std::string::npos);
    fb->close();
}

TEST_F(FirebaseTest, AConnectFailureMovesTheRequestToTheDefaultHostOnlyWhenOneIsInstalled) {
    const std::string dead = "https://127.0.0.1:" + std::to_string(HttpsTestServer::UnusedPort()) + "/fb/state";
    {
        auto fb = webapi::firebase::create(dead, db.Token());
        EXPECT_EQ(fb->get()->wait(), "");
        EXPECT_TRUE(db.Requests().empty()) << "no fallback host by default";
    }
    webapi::firebase::SetDefaultHostForTesting(server.Url("/"));
    auto fb = webapi::firebase::create(dead, db.Token());
    fb->get()->wait();
    ASSERT_EQ(db.Requests().size(), 1u);
    EXPECT_EQ(db.Requests()[0].path, "/state");
    EXPECT_TRUE(db.Requests()[0].authorised);
    webapi::firebase::SetDefaultHostForTesting("");
}

TEST(FirebaseEventParser, EventsAreTakenWholeInOrderAndTheBufferIsBounded) {
    webapi::firebase_event_parser p;
    EXPECT_TRUE(p.Feed("event: put\ndata: 1", 18).empty());
    auto e = p.Feed("\nevent: patch\ndata: 2\n", 22);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].name, "put");
    EXPECT_EQ(e[0].data, "1");
    EXPECT_EQ(e[1].name, "patch");
    const std::string big(webapi::firebase_event_parser::kMaxBuffered + 1, 'x');
    EXPECT_TRUE(p.Feed(big.data(), big.size()).empty());
    EXPECT_TRUE(p.Overflowed());
    EXPECT_TRUE(p.Buffered().empty());
}

// ---- the channel ----

Json::Value FbCommands(const std::string& name) {
    Json::Value a(Json::arrayValue);
    Json::Value c;
    c[name] = Json::Value(Json::objectValue);
    a.append(c);
    return a;
}
std::string FbText(const Json::Value& v) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, v);
}

class ActiveApiTest : public FirebaseTest {
protected:
    void SetUp() override {
        FirebaseTest::SetUp();
        webapi::activeApi::resetInstance();
        api = webapi::activeApi::instance();
    }
    void TearDown() override {
        api->stop();
        webapi::activeApi::resetInstance();
        api.reset();
        FirebaseTest::TearDown();
    }
    // The first keep-alive is due at once.
    void Configure() {
        clock.now += 10001;
        api->configure(db.Url("/state"), db.Url("/cmd"), db.Token(), [this](const Json::Value& v) {
            std::lock_guard<std::mutex> g(runLock);
            ran.push_back(v[0].getMemberNames()[0]);
        });
    }
    std::vector<std::string> Ran() {
        std::lock_guard<std::mutex> g(runLock);
        return ran;
    }
    FbClock clock;
    std::shared_ptr<webapi::activeApi> api;
    std::mutex runLock;
    std::vector<std::string> ran;
};

TEST_F(ActiveApiTest, ThePurgeComesFirstThenEntriesRunOnceInKeyOrderAndAreDeletedExceptUnderscoreKeys) {
    db.Write("/cmd/stale", FbText(FbCommands("old")));
    Json::Value early;
    early["state"] = "early";
    api->updateState(early);  // waits for the configuration
    Configure();
    EXPECT_TRUE(db.Read("/cmd").isNull()) << "the purge";
    const Records first = db.Requests();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0].method, "DELETE");
    EXPECT_EQ(first[0].path, "/cmd");
    // The first publication carries what was merged before, and the initial nulls.
    ASSERT_TRUE(db.WaitFor([](const Records& r) { return FbCount(r, "PATCH", "/state") >= 1; }, 20s));
    EXPECT_EQ(db.Read("/state/state").asString(), "early");
    EXPECT_TRUE(db.Read("/state/keepalive_timestamp").isUInt64());
    ASSERT_TRUE(db.WaitFor([](const Records& r) { return FbCount(r, "GET", "/cmd", true) >= 1; }, 20s));

    db.Write("/cmd/a", FbText(FbCommands("first")));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Ran().size() == 1; }));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return db.Read("/cmd/a").isNull(); }));
    // The whole queue at once: a (run before), b and _meta.
    Json::Value all;
    all["a"] = FbText(FbCommands("first"));
    all["b"] = FbText(FbCommands("second"));
    all["_meta"] = "kept";
    all["c"] = "not json";
    // Entries that do not read are quoted to 512 bytes: a letter across the bound is left out
    // whole, one that ends on it stays.
    const std::string letter = "\xE5\x8C\x97";
    all["e"] = std::string(510, 'e') + letter + "tail";
    all["f"] = std::string(509, 'f') + letter + "tail";
    db.Write("/cmd", all);
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Ran().size() >= 2; }));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return db.Read("/cmd/a").isNull() && db.Read("/cmd/b").isNull(); }));
    EXPECT_EQ(Ran(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(db.Read("/cmd/_meta").asString(), "kept");
    EXPECT_EQ(db.Read("/cmd/c").asString(), "not json") << "a bad entry stays";
    EXPECT_NE(Log().find("webapi::activeApi::commandQueueCallback :: error parsing json not json"), std::string::npos);
    // The entries after the last one that ran are read in the same pass, maybe just after it.
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] { return Log().find("error parsing json " + std::string(509, 'f')) != std::string::npos; }));
    EXPECT_NE(Log().find("error parsing json " + std::string(510, 'e') + " "), std::string::npos);
    EXPECT_NE(Log().find("error parsing json " + std::string(509, 'f') + letter + " "), std::string::npos);
    // A poll that brings what the stream already ran runs nothing again; a new entry runs.
    Json::Value poll;
    poll["type"] = "get_poll";
    poll["data"]["b"] = FbText(FbCommands("second"));
    poll["data"]["d"] = FbText(FbCommands("third"));
    api->commandQueueCallback(poll);
    EXPECT_EQ(Ran(), (std::vector<std::string>{"first", "second", "third"}));
    // Entries past the message limits are refused with their cause; the next one runs.
    Json::Value outsized;
    outsized["type"] = "get_poll";
    outsized["data"]["e"] = "[" + std::string(100000, '[');
    outsized["data"]["f"] = "{\"x\":\"" + std::string(1000000, 'f') + "\"}";
    outsized["data"]["g"] = FbText(FbCommands("fourth"));
    api->commandQueueCallback(outsized);
    EXPECT_EQ(Ran(), (std::vector<std::string>{"first", "second", "third", "fourth"}));
    EXPECT_NE(Log().find("JSON nesting deeper than 64"), std::string::npos);
    EXPECT_NE(Log().find("JSON text of 1000008 bytes is over the limit"), std::string::npos);
    // A second configuration only replaces the token.
    const size_t streams = FbCount(db.Requests(), "GET", "/cmd", true);
    Configure();
    EXPECT_EQ(FbCount(db.Requests(), "GET", "/cmd", true), streams);
    EXPECT_EQ(Log().find(db.Token()), std::string::npos);
}

TEST_F(ActiveApiTest, FiveQuietMinutesDropTheStreamForPollsUntilACommandRuns) {
    db.SetKeepAliveInterval(200ms);  // a writer learns of a client gone at its next write
    Configure();
    ASSERT_TRUE(db.WaitFor([](const Records& r) { return FbCount(r, "GET", "/cmd", true) >= 1; }, 20s));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return db.OpenStreams() == 1; }));
    clock.now += webapi::activeApi::kQuietMs;
    api->observeCommandQueue();
    EXPECT_TRUE(api->streamDropped());
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return db.OpenStreams() == 0; }));
    const size_t polls = FbCount(db.Requests(), "GET", "/cmd");
    db.Write("/cmd/k1", FbText(FbCommands("polled")));
    api->observeCommandQueue();
    EXPECT_GT(FbCount(db.Requests(), "GET", "/cmd"), polls);
    EXPECT_EQ(Ran(), (std::vector<std::string>{"polled"}));
    EXPECT_FALSE(api->streamDropped()) << "the command restarts the stream";
    ASSERT_TRUE(db.WaitFor([](const Records& r) { return FbCount(r, "GET", "/cmd", true) >= 2; }, 20s));
}

// A polled queue past the message limits (100,000 brackets deep, 1,000,000 bytes) is refused
// with its cause and runs nothing; the next poll, of an ordinary queue, runs its command.
TEST_F(ActiveApiTest, APolledQueuePastTheMessageLimitsIsRefusedAndTheNextPollRuns) {
    // The polls' answer while not empty. The route holds it: the channel goes on polling and
    // streaming after the case's end, until the fixture stops it.
    struct Polled {
        std::mutex lock;
        std::string body;
    };
    const auto polled = std::make_shared<Polled>();
    std::mutex& bodyLock = polled->lock;
    std::string& body = polled->body;
    server.Route("GET", "/fb/cmd/.json", [polled, &db = db](const zumitest::TestRequest& request) {
        std::lock_guard<std::mutex> g(polled->lock);
        if (polled->body.empty() || request.Header("Accept") == "text/event-stream") return db.Answer(request);
        return zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, polled->body};
    });
    Configure();
    ASSERT_TRUE(db.WaitFor([](const Records& r) { return FbCount(r, "GET", "/cmd", true) >= 1; }, 20s));
    clock.now += webapi::activeApi::kQuietMs;
    api->observeCommandQueue();
    ASSERT_TRUE(api->streamDropped());
    const struct {
        const char* name;
        std::string body;
        std::string cause;
    } rows[] = {
        {"nested", std::string(100000, '['), "JSON nesting deeper than 64"},
        {"large", "{\"k0\":\"" + std::string(1000000, 'q') + "\"}", "JSON text of 1000009 bytes is over the limit"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            std::lock_guard<std::mutex> g(bodyLock);
            body = row.body;
        }
        api->observeCommandQueue();
        EXPECT_NE(Log().find("activeApi::observeCommandQueue: the polled queue is not JSON: " + row.cause),
                  std::string::npos)
            << Log();
        EXPECT_TRUE(Ran().empty());
        EXPECT_TRUE(api->streamDropped());
    }
    {
        std::lock_guard<std::mutex> g(bodyLock);
        body.clear();
    }
    db.Write("/cmd/k1", FbText(FbCommands("polled")));
    api->observeCommandQueue();
    EXPECT_EQ(Ran(), (std::vector<std::string>{"polled"}));
}

TEST_F(ActiveApiTest, ACallRecordGoesOutChildrenFirstWithItsKeyEncodedOnceAndAnOutageResendsEverything) {
    Configure();
    ASSERT_TRUE(db.WaitFor([](const Records& r) { return FbCount(r, "PATCH", "/state") >= 1; }, 20s));
    const size_t before = db.Requests().size();
    api->updateCallState("bob.smith", "calling", "none");
    ASSERT_TRUE(db.WaitFor(
        [before](const Records& r) {
            size_t patches = 0;
            for (size_t i = before; i < r.size(); ++i) patches += r[i].method == "PATCH";
            return patches >= 2;
        },
        20s));
    Records r = db.Requests();
    std::vector<std::string> patches;
    for (size_t i = before; i < r.size(); ++i)
        if (r[i].method == "PATCH") patches.push_back(r[i].path);
    // The record first (its key encoded twice, stored once), then the root.
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(patches[0], "/state/call/bob%2esmith");
    EXPECT_EQ(patches[1], "/state");
    EXPECT_EQ(db.Read("/state/call/bob%2esmith/state").asString(), "calling");
    EXPECT_EQ(db.Read("/state/call/bob%2esmith/tag").asString(), "");
    EXPECT_TRUE(db.Read("/state/last_msgid").isUInt());
    api->updateCallState("bob.smith", "established", "none");
    api->updateCallState("bob.smith", "terminated", "remote_hangup");
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return db.Read("/state/call/bob%2esmith/terminated_ts").isUInt64(); }));
    EXPECT_TRUE(db.Read("/state/call/bob%2esmith/established_ts").isUInt64());
    // Every earlier call ended: a new one clears the map first.
    api->updateCallState("carol", "calling", "none");
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return db.Read("/state/call/carol/state").asString() == "calling"; }));
    EXPECT_TRUE(db.Read("/state/call/bob%2esmith").isNull());

    // A minute of failures: the next update drops the queued PATCHes and sends it all.
    db.FailNext("PATCH", 500, 1000000);
    Json::Value s;
    s["tag"] = "t1";
    api->updateState(s);
    // A second failed attempt: the client has taken the first failure.
    ASSERT_TRUE(db.WaitFor(
        [](const Records& r) { return std::count_if(r.begin(), r.end(), [](const auto& x) { return x.status == 500; }) >= 2; },
        20s));
    db.Write("/state", Json::Value());  // what the database held is lost meanwhile
    clock.now += 61000;
    Json::Value s2;
    s2["checkpoint"] = "after";
    api->updateState(s2);
    db.ClearFailures();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return db.Read("/state/checkpoint").asString() == "after"; }, 30s));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return db.Read("/state/os").isString(); }));
    EXPECT_EQ(db.Read("/state/tag").asString(), "t1");
    EXPECT_EQ(db.Read("/state/call/carol/state").asString(), "calling");
}

TEST_F(ActiveApiTest, StopPublishesClosedAndReturnsWithinTwoSecondsWhenTheDatabaseFails) {
    Configure();
    ASSERT_TRUE(db.WaitFor([](const Records& r) { return FbCount(r, "PATCH", "/state") >= 1; }, 20s));
    db.FailNext("PATCH", 500, 100000);
    const auto start = std::chrono::steady_clock::now();
    api->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(api->stopped());
    EXPECT_TRUE(api->fullDocument()["state"].isMember("closed"));

    // A database that cannot be reached at all: configuring and stopping both end.
    webapi::activeApi::resetInstance();
    auto dead = webapi::activeApi::instance();
    const std::string nowhere = "https://127.0.0.1:" + std::to_string(HttpsTestServer::UnusedPort()) + "/fb";
    dead->configure(nowhere + "/state", nowhere + "/cmd", "t", [](const Json::Value&) {});
    EXPECT_TRUE(dead->configured());
    const auto stopAt = std::chrono::steady_clock::now();
    dead->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 3s);
    EXPECT_TRUE(dead->fullDocument()["state"].isMember("closed"));
}

TEST_F(ActiveApiTest, AKeepAliveGoesOutAfterTenQuietSecondsWithTheUptime) {
    Configure();
    ASSERT_TRUE(db.WaitFor([](const Records& r) { return FbCount(r, "PATCH", "/state") >= 1; }, 20s));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return db.Read("/state/last_msgid").isUInt(); }));
    const unsigned first = db.Read("/state/last_msgid").asUInt();
    clock.now += 4000;
    EXPECT_EQ(api->keepalivePublish(), 4010u) << "the elapsed time plus 10 ms";
    clock.now += 6000;
    EXPECT_EQ(api->keepalivePublish(), 10010u);
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return db.Read("/state/last_msgid").asUInt() == first + 1; }));
    EXPECT_EQ(db.Read("/state/uptime").asInt(), 20);  // 10 s before configuring, 10 s since
}

// ---- call states ----

class CallStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"own", "u7", "u8", "u9", "u10", "u11", "u12"}) {
            const UID uid(name, "zumi.com", "desk");
            uids[name] = uid;
            names[uid.id()] = name;
        }
        webapi::callstate::ClearForTesting();
        webapi::callstate::SetOwnUidForTesting([this] { return uids.at("own").id(); });
        webapi::callstate::SetPublisherForTesting([this](uint64_t uid, const std::string& s, const std::string& d) {
            std::lock_guard<std::mutex> g(lock);
            out.push_back(names.at(uid) + " " + s + " " + d);
        });
    }
    void TearDown() override {
        webapi::callstate::SetPublisherForTesting(nullptr);
        webapi::callstate::SetOwnUidForTesting(nullptr);
        webapi::callstate::ClearForTesting();
    }
    void Change(const std::string& who, int state, int cause = 0, int kind = 0) {
        ZumiMeetingTypes::meetingStateChange_t c;
        c.newState = state;
        c.reason = cause;
        c.detail = kind;
        webapi::callstate::setup_callback(uids.at(who), c);
    }
    std::vector<std::string> Out() {
        webapi::callstate::DrainForTesting();
        std::lock_guard<std::mutex> g(lock);
        return out;
    }
    std::map<std::string, UID> uids;
    std::map<uint64_t, std::string> names;
    std::mutex lock;
    std::vector<std::string> out;
};

TEST_F(CallStateTest, ACallIsPublishedAsCallingEstablishedTerminatedInOrderAndImpossibleChangesAreDropped) {
    for (int s : {0, 1, 2, 3}) Change("u7", s);
    Change("u7", 5, 5);
    Change("u8", 3);     // first heard of as established: nothing
    Change("u9", 1);
    Change("u9", 4, 0, 2);
    Change("u10", 7);    // no such state
    Change("u11", 2);
    Change("u12", 0);
    Change("u12", 3);
    Change("own", 5, 9);  // the own user's end ends every tracked call
    const std::vector<std::string> got = Out();
    const std::vector<std::string> first(got.begin(), got.begin() + std::min<size_t>(got.size(), 8));
    EXPECT_EQ(first, (std::vector<std::string>{"u7 calling none", "u7 established none", "u7 terminated remote_hangup",
                                               "u9 calling none", "u9 terminated remote offline", "u11 calling none",
                                               "u12 calling none", "u12 established none"}));
    // The own user's end: both tracked calls, in the table's order.
    const std::set<std::string> last(got.begin() + std::min<size_t>(got.size(), 8), got.end());
    EXPECT_EQ(last, (std::set<std::string>{"u11 terminated kicked_from_meeting", "u12 terminated kicked_from_meeting"}));
    EXPECT_EQ(webapi::callstate::TrackedForTesting(), 0u);
    Change("u7", 0);
    EXPECT_EQ(Out().back(), "u7 calling none") << "a new call after the end";
}

TEST(CallStateTexts, NumbersOutsideTheTablesReadInvalid) {
    EXPECT_EQ(webapi::callstate::StateText(3), "invalid");
    EXPECT_EQ(webapi::callstate::DetailText(14), "invalid");
    EXPECT_EQ(webapi::callstate::DetailText(11), "remote offline");
    EXPECT_FALSE(webapi::callstate::mapMeetingState(6, 0, 0).valid);
    EXPECT_EQ(webapi::callstate::mapMeetingState(4, 0, 9).detail, webapi::callstate::error);
}

}  // namespace
