// The web command engine without a server: the queue and its one executor, the command map's
// shapes and names, the idle watch on a virtual clock, the end-of-call events, the links a
// session starts from, and the saved commands with their replay after a crash.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <optional>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationLayer/Config/Local/zumiConfigApi.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Login/LoginSettingsStore.h"
#include "ApplicationLayer/Startup/ZumiSession.h"
#include "ApplicationLayer/TCPAPI/ZumiApiServices.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/webapi/ZumiApiBackup.h"
#include "ApplicationLayer/webapi/ZumiWebApi.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Windows/ZumiOpenLink.h"
#include "UIAbstraction/zumiUISettings.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"
#include "Tools/Debug/zumiNotInBuild.h"

namespace {

using namespace std::chrono_literals;
namespace impl = webapi::impl;

// Left out, the arguments are null, which gives the shape a page uses for a command without any,
// such as {"hangup": null}.
Json::Value Command(const std::string& name, const Json::Value& args = Json::Value()) {
    Json::Value c;
    c[name] = args;
    return c;
}

// As the parser's result is dropped, the texts passed in must be valid JSON.
Json::Value Parse(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// Records what runs; a log hook collects the lines.
class WebApiTest : public ::testing::Test {
protected:
    // The hooks go in before the session is reset, so lines written by the reset are already
    // collected. The reset itself gives each test an empty queue and no armed events.
    void SetUp() override {
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard<std::mutex> g(lock);
            log += line + "\n";
        });
        impl::SetErrorBoxForTesting([this](const std::string& text) {
            std::lock_guard<std::mutex> g(lock);
            errors.push_back(text);
        });
        webapi::reset_session();
    }
    void TearDown() override {
        // The functions set for testing often refer to local variables of the test that has just
        // ended. They are taken out before the session is reset, so nothing that still runs can
        // call into them.
        impl::SetCommandRunnerForTesting(nullptr);
        impl::SetClockForTesting(nullptr);
        impl::SetMeetingCountForTesting(nullptr);
        impl::SetOwnUidForTesting(nullptr);
        impl::SetErrorBoxForTesting(nullptr);
        webapi::reset_session();
        // A link session's error report restarts (here: quits) the client; the next test is none.
        ZumiRuntimeSettings::Instance().linkHandOff = false;
        // Last, so that what the reset logs still goes to this fixture and not to the process's
        // own output.
        zumiLogSetHook(nullptr);
    }
    std::string Log() {
        std::lock_guard<std::mutex> g(lock);
        return log;
    }
    std::vector<std::string> Errors() {
        std::lock_guard<std::mutex> g(lock);
        return errors;
    }
    // Works on a copy of the log, so lines added meanwhile do not disturb the search. It moves on
    // by one character after each hit and would also count overlapping ones.
    size_t Count(const std::string& text) {
        const std::string all = Log();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

    // Guards the log and the error texts, which are written by whatever thread reports: the test's
    // own, an executor or a pool thread.
    std::mutex lock;
    std::string log;
    std::vector<std::string> errors;
};

// Adding or removing a command means changing the number here. The set drops duplicates, so two
// entries of the same name would make the sizes differ, and the first and last names pin down the
// order of the map.
TEST_F(WebApiTest, TheMapHoldsSixtyFourDistinctNames) {
    const std::vector<std::string> names = impl::command_map::names();
    EXPECT_EQ(names.size(), 64u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    EXPECT_EQ(names.front(), "setUser");
    EXPECT_EQ(names.back(), "confirmationDialogs");
}

struct ShapeCase {
    const char* name;
    const char* command;
    bool invalid;       // "Invalid commands" reported
    const char* logged;  // a line the map writes, or ""
};

// A command is an object with exactly one member. Objects with two or none are reported to the
// user, while an array or a bare text is passed over without an error box. Names are matched by
// case, so "Call" is unknown.
TEST_F(WebApiTest, CommandShapesAreRunRefusedOrIgnored) {
    const std::vector<ShapeCase> cases = {
        {"two members", R"({"hangup": null, "exit": null})", true, ""},
        {"an empty object", R"({})", true, ""},
        {"an empty array", R"([])", false, ""},
        {"a bare string", R"("call")", false, ""},
        {"a capital letter", R"({"Call": {}})", false, "command_map::execute Unknown command: Call"},
        {"a command whose service is not in this build", R"({"setRecording": null})", false,
         "recording service (setRecording): not in this build"},
        {"a built command", R"({"wait": {"delay": 0}})", false, "command_map::execute executing command: wait"},
    };
    // The missing service's line is said once for the process: a case before this one (or an
    // earlier round of a repeated run) that reached the command has said it already.
    const std::vector<std::string> toldBefore = ZumiNamesNotInBuild();
    const bool saidBefore =
        std::find(toldBefore.begin(), toldBefore.end(), "recording service (setRecording)") != toldBefore.end();
    const std::string missing = "recording service (setRecording): not in this build";
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The errors are counted for each case and start from none. The log is left to grow,
        // because the count after the loop needs the lines of all cases.
        errors.clear();
        impl::command_map::execute(Parse(c.command));
        EXPECT_EQ(Errors().size(), c.invalid ? 1u : 0u);
        if (c.invalid) EXPECT_EQ(Errors().front(), "Invalid commands");
        // The comparison with missing is by text, as one side is a std::string. The line is not
        // asked for when an earlier case has already used up its single appearance.
        if (*c.logged && !(saidBefore && c.logged == missing)) EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    }
    // A second run of the same command, which must not add a second line.
    impl::command_map::execute(Parse(R"({"setRecording": null})"));
    EXPECT_EQ(Count(missing), saidBefore ? 0u : 1u) << "said once";
}

// The commands that act as the user would, over stand-ins of the services they drive.
TEST_F(WebApiTest, CallChatPresenceShareAndSetUpCommandsReachTheirServices) {
    // Needed because the screen share reports from a pool thread while the test reads the list.
    std::mutex callsLock;
    std::vector<std::string> calls;
    auto record = [&](const std::string& line) {
        std::lock_guard<std::mutex> g(callsLock);
        calls.push_back(line);
    };
    const ZumiApiServices saved = ZumiApiServices::Get();
    // Starts from an empty table and not from the saved one, so no real service can be reached by
    // a command under test.
    ZumiApiServices s;
    s.callUser = [&](const std::string& a) { record("call " + a); };
    s.callTargets = [&](const std::string& t) { record("targets " + t); };
    s.dialOut = [&](const std::string& n) { record("dial " + n); };
    s.openChat = [&](const std::string& a) { record("chat " + a); };
    s.setStatus = [&](int code) { record("status " + std::to_string(code)); };
    s.startDesktopShare = [&] { record("share desktop"); return std::string(); };
    s.shareWindow = [&](uint64_t w) { record("share window " + std::to_string(w)); };
    s.openAvSetup = [&] { record("av setup"); };
    s.openAvSettings = [&] { record("av settings"); };
    std::atomic<bool> signInShowsAvSetup{false};
    s.signInShowsAvSetup = [&] { return signInShowsAvSetup.load(); };
    // The visit data arrives as text. Reading it back and taking one nested value out shows that
    // it is still valid JSON and kept its structure.
    s.setVisitMetaData = [&](const std::string& text) {
        Json::Value parsed;
        Json::CharReaderBuilder reader;
        std::istringstream in(text);
        std::string errors;
        record(Json::parseFromStream(reader, in, &parsed, &errors) ? "visit " + parsed["target"]["id"].asString()
                                                                    : "visit unreadable");
    };
    // Puts every argument into the line, so the case below also checks the interval of 60, which
    // its command does not give, and the 9 taken from "tag_timeout".
    s.sendSystemMessage = [&](const std::string& a, const std::string& text, bool priority, int32_t interval,
                              uint64_t expiry) {
        record("system " + a + " " + text + (priority ? " priority " : " ") + std::to_string(interval) + " " +
               std::to_string(expiry));
    };
    ZumiApiServices::Set(s);
    struct Case {
        const char* command;
        // What must reach the services, in order. An empty list means that the command must not
        // reach any of them.
        std::vector<std::string> calls;
        bool signInSetUp = false;  // the sign-in's own set-up wizard is up
    };
    // The presence cases show that names are matched by case: "busy" gives 7, while "Busy" gives
    // 1, the same status as no argument at all. The "tel:" prefix sends a call to the dialling
    // service and is cut off on the way.
    const std::vector<Case> cases = {
        {R"({"call": {"username": "bob", "tag": "t1", "timeout": 5}})", {"call bob"}},
        {R"({"call": {"username": "tel:+4930123"}})", {"dial +4930123"}},
        // The number is dialled as the page wrote it: an "&" calls no account behind it.
        {R"({"call": {"username": "tel:+4930123&mallory"}})", {"dial +4930123&mallory"}},
        {R"({"call": {}})", {}},
        {R"({"chat": {"username": "bob"}})", {"chat bob"}},
        {R"({"chat": {}})", {}},
        {R"({"setPresence": {"status": "busy"}})", {"status 7"}},
        {R"({"setPresence": {"status": "Busy"}})", {"status 1"}},
        {R"({"setPresence": {"status": "invisible"}})", {"status 5"}},
        {R"({"setPresence": null})", {"status 1"}},
        {R"({"sendSystemMsg": {"username": "bob", "message": "hi", "priority": true, "tag_timeout": 9}})",
         {"system bob hi priority 60 9"}},
        {R"({"sendSystemMsg": {"message": "hi"}})", {}},
        {R"({"showAVSetup": {"wizard": false}})", {"av settings"}},
        {R"({"showAVSetup": {}})", {"av setup"}},
        // While the sign-in shows its own set-up, neither opens.
        {R"({"showAVSetup": {}})", {}, true},
        {R"({"showAVSetup": {"wizard": false}})", {}, true},
        {R"({"setClinicInfo": {"meta": {"target": {"id": "m-7"}}}})", {"visit m-7"}},
        {R"({"setClinicInfo": {}})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        {
            std::lock_guard<std::mutex> g(callsLock);
            calls.clear();
        }
        // Raised around the one command and lowered again, so a case does not inherit it from the
        // one before.
        signInShowsAvSetup = c.signInSetUp;
        impl::command_map::execute(Parse(c.command));
        signInShowsAvSetup = false;
        if (c.signInSetUp) EXPECT_NE(Log().find("webapi showAVSetup ignored since AVSetupShown"), std::string::npos);
        std::lock_guard<std::mutex> g(callsLock);
        EXPECT_EQ(calls, c.calls);
    }
    // Set by the first case above, whose "tag" goes with the user it calls.
    EXPECT_EQ(webapi::getUsernameTag("bob"), "t1");
    const std::vector<std::string> reported = Errors();
    // Comes from the case of "call" without a user name, which calls nobody but does tell the
    // user.
    EXPECT_NE(std::find(reported.begin(), reported.end(), "Invalid call arguments"), reported.end());
    // The share runs on a pool thread: a handle in hexadecimal, the desktop, or only a log line.
    for (const auto& [window, expected] : std::vector<std::pair<std::string, std::string>>{
             {"1a2B", "share window 6699"}, {"0x10", "share window 16"}, {"_desktop_", "share desktop"}}) {
        // The prefix "0x" may be there or not and letters may be of either case: 1a2B is 4096 +
        // 2560 + 32 + 11 = 6699, and 0x10 is 16.
        SCOPED_TRACE(window);
        {
            std::lock_guard<std::mutex> g(callsLock);
            calls.clear();
        }
        Json::Value args;
        args["window"] = window;
        impl::command_map::execute(Command("startScreenShare", args));
        // Waits, because the command returns before its pool thread has done the share. The name
        // is captured with an initializer, as C++17 does not let a lambda capture a structured
        // binding directly.
        EXPECT_TRUE(zumi_test::WaitUntil(
            [&, &expected = expected] {
                std::lock_guard<std::mutex> g(callsLock);
                return calls == std::vector<std::string>{expected};
            },
            10s));
    }
    Json::Value bad;
    bad["window"] = "zz";
    impl::command_map::execute(Command("startScreenShare", bad));
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] { return Log().find(" webApiCommand startScreenShare string is not a valid hex value") != std::string::npos; },
        10s));
    ZumiApiServices::Set(saved);
}

// A patient called through the clinic's dashboard is called once the dashboard lists them, a
// second between looks and ten looks at most; one it never lists is not called. A call that
// does not go through a dashboard is placed at once.
TEST_F(WebApiTest, AClinicCallWaitsForThePatientInTheDashboard) {
    struct Case {
        const char* what;
        int listedAtLook;  // 0: no dashboard for the user, -1: never listed
        bool called;
        // How often the dashboard is asked. The user without a dashboard also costs one look, the
        // one that says so.
        int looks;
    };
    const std::vector<Case> cases = {
        {"no dashboard: at once", 0, true, 1},
        {"listed at once", 1, true, 1},
        {"listed at the third look", 3, true, 3},
        {"never listed", -1, false, 10},
    };
    const ZumiApiServices saved = ZumiApiServices::Get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> looks{0}, calls{0};
        ZumiApiServices s;
        s.callUser = [&](const std::string& a) {
            EXPECT_EQ(a, "clinic+pat");
            ++calls;
        };
        // The answer has three values: none when no dashboard is in play, false for not listed
        // yet, and true for listed. For a user listed at the third look it says false, false and
        // true, and the call follows the third.
        s.clinicUserInDashboard = [&](const std::string& user) -> std::optional<bool> {
            EXPECT_EQ(user, "clinic+pat");
            ++looks;
            if (c.listedAtLook == 0) return std::nullopt;
            return c.listedAtLook > 0 && looks >= c.listedAtLook;
        };
        ZumiApiServices::Set(s);
        const auto start = std::chrono::steady_clock::now();
        // The command does its waiting on the calling thread, so the time around this call covers
        // the pauses and the counts are final when it returns.
        impl::command_map::execute(Parse(R"({"call": {"username": "clinic+pat"}})"));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(calls.load(), c.called ? 1 : 0);
        EXPECT_EQ(looks.load(), c.looks);
        // A second at least between two looks.
        EXPECT_GE(took, std::chrono::seconds(c.looks - 1));
        // The log hides the user's name.
        EXPECT_EQ(Count("failed as user never appeared in dashboard"), c.called ? 0u : 1u);
        EXPECT_EQ(Count("webapi - Clinic call to "), c.called ? 0u : 1u);
        {
            // The counts above are per case, so the lines of this one must not be seen by the
            // next.
            std::lock_guard<std::mutex> g(lock);
            log.clear();
        }
    }
    ZumiApiServices::Set(saved);
}

// The command map lets the library's exception pass on to its caller. It does not turn it into an
// error box, and the executor is the place that catches and logs it.
TEST_F(WebApiTest, ArgumentsOfTheWrongTypeEndTheCommandWithTheLibrarysError) {
    EXPECT_THROW(impl::command_map::execute(Parse(R"({"onCrash": "not an object"})")), std::exception);
    EXPECT_THROW(impl::command_map::execute(Parse(R"({"onEndCall": {"repeat": "yes"}})")), std::exception);
    EXPECT_THROW(impl::command_map::execute(Parse(R"({"wait": {"delay": "x"}})")), std::exception);
}

// Every case that leaves out the argument or the arguments follows one that switches the window
// off, so the default has to turn it on again and cannot pass by doing nothing.
TEST_F(WebApiTest, TheStatisticsWindowSwitchFollowsEnabledWhichIsOnWhenAbsent) {
    const struct {
        const char* command;
        bool enabled;
    } cases[] = {
        {R"({"setStatisticsWindow": {"enabled": false}})", false},
        {R"({"setStatisticsWindow": {"enabled": true}})", true},
        {R"({"setStatisticsWindow": {"enabled": false}})", false},
        {R"({"setStatisticsWindow": {}})", true},
        {R"({"setStatisticsWindow": {"enabled": false}})", false},
        {R"({"setStatisticsWindow": null})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        impl::command_map::execute(Parse(c.command));
        EXPECT_EQ(zumiUI::StatisticsWindowEnabled(), c.enabled);
    }
    EXPECT_EQ(Log().find("web command setStatisticsWindow: not in this build"), std::string::npos) << Log();
    // The switch belongs to the process and outlives the test, so it is left on.
    zumiUI::SetStatisticsWindowEnabled(true);
}

// The second delay is the smallest 32-bit integer. It has no positive counterpart in that type,
// and read as unsigned it would be a wait of more than two thousand million, so negative values
// must be sorted out before any such conversion.
TEST_F(WebApiTest, WaitIsBoundedAndANegativeDelayDoesNotWait) {
    const auto start = std::chrono::steady_clock::now();
    impl::command_map::execute(Parse(R"({"wait": {"delay": -5}})"));
    impl::command_map::execute(Parse(R"({"wait": {"delay": -2147483648}})"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Three executors compete for one queue: the one the event posts and the two threads below.
// Commands must still run singly and in the order of the batch.
TEST_F(WebApiTest, TwoExecutorsAtOnceRunEveryCommandOnceInOrder) {
    std::mutex m;
    std::vector<int> ran;
    std::atomic<int> inside{0}, most{0};
    impl::SetCommandRunnerForTesting([&](const Json::Value& c) {
        // Counts how many runners are active at this moment, and most keeps the highest count
        // seen. A value of two would mean that two commands overlapped.
        const int now = ++inside;
        most = std::max(most.load(), now);
        // Keeps the runner busy long enough for another executor to get in, if it were allowed to.
        std::this_thread::sleep_for(1ms);
        {
            std::lock_guard<std::mutex> g(m);
            ran.push_back(c["n"].asInt());
        }
        --inside;
    });
    Json::Value batch(Json::arrayValue);
    for (int i = 0; i < 40; ++i) {
        Json::Value c;
        c["n"] = i;
        batch.append(c);
    }
    impl::idle_event event;  // any event queues its commands at the front
    event.commands = batch;
    event.execute();
    std::thread a(impl::execute_commands), b(impl::execute_commands);
    a.join();
    b.join();
    // The two threads may return at once when another executor holds the queue, so joining them
    // does not show that the work is done.
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return impl::QueuedForTesting() == 0; }, 20s));
    // The queue is already empty while its last command still runs, so the results are waited for
    // as well.
    ASSERT_TRUE(zumi_test::WaitUntil([&] {
        std::lock_guard<std::mutex> g(m);
        return ran.size() == 40u;
    }, 20s));
    EXPECT_EQ(most.load(), 1) << "one executor at a time";
    for (int i = 0; i < 40; ++i) EXPECT_EQ(ran[i], i);
}

// A page that asks for the set-up and then for more: what follows runs once the user has
// closed the set-up window, not while it is up; a wait given up (the client quits) lets the
// queue go on as well.
TEST_F(WebApiTest, ThePagesCommandsAfterTheSetUpRunOnceItsWindowHasClosed) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> calls;
    bool waiting = false, closed = false, closes = true;
    const ZumiApiServices saved = ZumiApiServices::Get();
    ZumiApiServices s;
    s.openAvSetup = [&] {
        std::lock_guard<std::mutex> g(m);
        calls.push_back("av setup");
    };
    s.openAvSettings = [&] {
        std::lock_guard<std::mutex> g(m);
        calls.push_back("av settings");
    };
    // Holds the executor just as an open window would, until the test raises closed. Waiting on
    // the condition releases the lock, so the test can look at the calls in the meantime.
    s.waitAvSetupClosed = [&](bool wizard) {
        std::unique_lock<std::mutex> g(m);
        calls.push_back(wizard ? "wait wizard" : "wait settings");
        waiting = true;
        cv.notify_all();
        cv.wait(g, [&] { return closed; });
        return closes;
    };
    s.openChat = [&](const std::string& a) {
        std::lock_guard<std::mutex> g(m);
        calls.push_back("chat " + a);
        cv.notify_all();
    };
    ZumiApiServices::Set(s);
    // Opens the gate for web commands, so the executor posted by the event is not held back.
    ZumiWebCommandGate().Set();
    for (const bool wizard : {true, false}) {
        SCOPED_TRACE(wizard ? "wizard" : "settings window");
        {
            // Done under the lock and before the event is queued, so the executor of this round
            // cannot see flags from the last one.
            std::lock_guard<std::mutex> g(m);
            calls.clear();
            waiting = closed = false;
            closes = wizard;  // the settings window's wait is given up instead
        }
        impl::idle_event event;
        event.commands = Parse(wizard ? R"([{"showAVSetup": {}}, {"chat": {"username": "bob"}}])"
                                      : R"([{"showAVSetup": {"wizard": false}}, {"chat": {"username": "bob"}}])");
        event.execute();
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, 20s, [&] { return waiting; })) << Log();
        // The set-up window is up and the page's next command has not run.
        EXPECT_EQ(calls, (std::vector<std::string>{wizard ? "av setup" : "av settings", wizard ? "wait wizard" : "wait settings"}));
        closed = true;
        cv.notify_all();
        // The third call can only be the chat, and it must come in both rounds, whether the window
        // closed or the wait was given up.
        ASSERT_TRUE(cv.wait_for(g, 20s, [&] { return calls.size() == 3u; })) << Log();
        EXPECT_EQ(calls.back(), "chat bob");
    }
    EXPECT_NE(Log().find("webapi showAVSetup: the set-up window is not waited for any longer"), std::string::npos);
    ZumiApiServices::Set(saved);
}

// An exception must end its own command and nothing more. If it left the executor, the rest of the
// page's batch would stay in the queue.
TEST_F(WebApiTest, ACommandThatThrowsIsLoggedAndTheNextRuns) {
    std::vector<std::string> ran;
    impl::SetCommandRunnerForTesting([&](const Json::Value& c) {
        // Noted before the throw, so the list shows that the bad command did start.
        ran.push_back(c.getMemberNames().front());
        if (c.isMember("bad")) throw std::runtime_error("broken");
    });
    impl::endcall_event event;
    event.commands = Parse(R"([{"bad": 1}, {"good": 1}])");
    {
        // Queued by hand: the event also posts an executor; this thread runs one first.
        event.execute();
    }
    impl::execute_commands();
    // Two executors take part, the posted one and this thread. Two end lines mean that both are
    // through, and the list is read only after that.
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Count("webapi::execute_commands end") >= 2; }, 20s)) << Log();
    EXPECT_EQ(ran, (std::vector<std::string>{"bad", "good"}));
    EXPECT_NE(Log().find("webapi::execute_commands - Error executing API command"), std::string::npos);
}

// Resets the session while a command is in the middle of its work. The queue must be emptied at
// once, the running command may finish, and the gate must stay open until its executor has left.
TEST_F(WebApiTest, ResetWhileAnExecutorRunsOpensTheGateUntilTheQueueDrains) {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    std::vector<std::string> ran;
    // Blocks inside the first command until the test releases it, which makes sure the reset below
    // meets a running executor.
    impl::SetCommandRunnerForTesting([&](const Json::Value& c) {
        std::unique_lock<std::mutex> g(m);
        ran.push_back(c.getMemberNames().front());
        entered = true;
        cv.notify_all();
        cv.wait(g, [&] { return release; });
    });
    // Closed to begin with, so the gate found open further down was opened by the reset.
    ZumiWebCommandGate().Reset();
    impl::crash_event event;
    event.commands = Parse(R"([{"first": 1}, {"dropped": 1}])");
    event.execute();
    std::thread executor(impl::execute_commands);
    {
        std::unique_lock<std::mutex> g(m);
        // Without this wait the reset could come before the first command was taken, and both
        // commands would be dropped.
        ASSERT_TRUE(cv.wait_for(g, 20s, [&] { return entered; }));
    }
    webapi::reset_session();
    EXPECT_EQ(impl::QueuedForTesting(), 0u);
    EXPECT_TRUE(ZumiWebCommandGate().IsSet()) << "a running executor is not held up";
    {
        std::lock_guard<std::mutex> g(m);
        release = true;
    }
    cv.notify_all();
    // The test's own thread may not be the one that drained the queue, so the closing of the gate
    // is waited for separately.
    executor.join();
    ASSERT_TRUE(zumi_test::WaitUntil([] { return !ZumiWebCommandGate().IsSet(); }, 20s)) << "closed once drained";
    // The second command was still queued when the reset came and must never run.
    EXPECT_EQ(ran, std::vector<std::string>{"first"});
}

// An event's list arrives inside one command of a batch, so the reply's bound never covered it:
// it fits the queue's 1024 and a batch's 256 whole, or none of it is queued.
TEST_F(WebApiTest, AnEventsCommandsAreQueuedWholeOnlyWithinTheQueuesBounds) {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    size_t ran = 0;
    // Blocks every command until release is raised. While the first one is held nothing leaves the
    // queue, so its length can be checked after each event.
    impl::SetCommandRunnerForTesting([&](const Json::Value&) {
        std::unique_lock<std::mutex> g(m);
        ++ran;
        entered = true;
        cv.notify_all();
        cv.wait(g, [&] { return release; });
    });
    const auto List = [](size_t n) {
        Json::Value list(Json::arrayValue);
        for (size_t i = 0; i < n; ++i) list.append(Command("c"));
        return list;
    };
    // The executor holds the first command, so everything after it stays queued.
    impl::idle_event first;
    first.commands = List(1);
    first.execute();
    {
        std::unique_lock<std::mutex> g(m);
        // The held command must have left the queue before counting starts, as it would otherwise
        // take up one of the 1024 places.
        ASSERT_TRUE(cv.wait_for(g, 20s, [&] { return entered; }));
    }
    struct FillCase {
        size_t commands;
        size_t queuedAfter;
    };
    // The first two lists are over the 256 of a batch and leave the queue empty. Then 256 + 256 +
    // 256 + 255 gives 1023. Two more would make 1025 and are both refused, one more fills the
    // queue to 1024, and the last finds no room.
    const std::vector<FillCase> cases = {
        {1025, 0}, {257, 0}, {256, 256}, {256, 512}, {256, 768}, {255, 1023}, {2, 1023}, {1, 1024}, {1, 1024},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.commands);
        impl::endcall_event event;
        event.commands = List(c.commands);
        event.execute();
        EXPECT_EQ(impl::QueuedForTesting(), c.queuedAfter);
    }
    // The lists of 1025, 257 and 2, and the last single command.
    EXPECT_EQ(Count("the event's commands are dropped"), 4u) << Log();
    {
        std::lock_guard<std::mutex> g(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(zumi_test::WaitUntil([&] {
        std::lock_guard<std::mutex> g(m);
        // The one held at the start and the 1024 queued behind it. Commands of a refused list
        // would push the number past this.
        return ran == 1025u;
    }, 60s));
    EXPECT_TRUE(zumi_test::WaitUntil([] { return impl::QueuedForTesting() == 0; }, 20s));
}

struct OpenCase {
    const char* name;
    std::string text;
    bool opened;
};

// "openUri" and the "redirect" of an "is_installed" link open web pages only: a page's text
// never starts a program, opens a local file or hands a link back to this client.
TEST_F(WebApiTest, OpenUriAndTheInstalledRedirectOpenOnlyWebPages) {
    std::mutex m;
    std::vector<std::string> opened;
    // Takes the place of the system's opener, so nothing is really opened. Returning true tells
    // the caller that the link was dealt with.
    SetOpenLinkHandlerForTesting([&](const std::string& url) {
        std::lock_guard<std::mutex> g(m);
        opened.push_back(url);
        return true;
    });
    // The scheme is matched without regard to case, and an address with a line break is refused
    // even when its scheme is allowed.
    const std::vector<OpenCase> cases = {
        {"https", "https://example.org/a?b=c", true},
        {"http in capitals", "HTTP://example.org/", true},
        {"a local file", "file:///etc/passwd", false},
        {"a script", "javascript:alert(1)", false},
        {"our own scheme", "zumi:" + std::string(64, 'k') + "?q=1", false},
        {"a program's scheme", "ssh://example.org", false},
        {"a line break inside", "https://example.org/\n-x", false},
        {"empty", "", false},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs each text through both ways in, the command and the link, because the same rule
        // must hold for both.
        for (const bool asRedirect : {false, true}) {
            {
                std::lock_guard<std::mutex> g(m);
                opened.clear();
            }
            if (asRedirect) {
                std::string encoded;
                // Encodes every byte, so characters that have a meaning in a link, such as "?",
                // "=" or a line break, arrive as part of the value. A colon, 0x3A, becomes "%3A".
                // The byte is taken as unsigned because a negative one would index outside the
                // digits.
                for (unsigned char ch : c.text) {
                    static const char kHex[] = "0123456789ABCDEF";
                    encoded += '%';
                    encoded += kHex[ch >> 4];
                    encoded += kHex[ch & 15];
                }
                webapi::handle_incoming_uri("zumi:is_installed?redirect=" + encoded);
            } else {
                Json::Value args;
                args["uri"] = c.text;
                impl::command_map::execute(Command("openUri", args));
            }
            std::lock_guard<std::mutex> g(m);
            // An allowed address must reach the opener once and unchanged, and a refused one must
            // not reach it in any form.
            if (c.opened)
                EXPECT_EQ(opened, std::vector<std::string>{c.text}) << (asRedirect ? "redirect" : "openUri");
            else
                EXPECT_TRUE(opened.empty()) << (asRedirect ? "redirect" : "openUri");
        }
    }
    SetOpenLinkHandlerForTesting(nullptr);
}

TEST_F(WebApiTest, IdleCommandsFireOnceBetweenThirtyAndThirtyOneSecondsAndNeverDuringACall) {
    for (const bool inCall : {false, true}) {
        SCOPED_TRACE(inCall);
        // The clock in milliseconds, moved by the loop alone, so the test covers fifty seconds
        // without waiting for them.
        std::atomic<uint32_t> now{1000000};
        impl::SetClockForTesting([&] { return now.load(); });
        impl::SetMeetingCountForTesting([inCall] { return inCall ? 1 : 0; });
        std::vector<uint32_t> firedAt;
        // Notes the virtual time of each firing, from which both the number and the delay are
        // checked.
        impl::SetCommandRunnerForTesting([&](const Json::Value&) { firedAt.push_back(now.load()); });
        impl::command_map::execute(Parse(R"({"onIdle": {"timeout": 30, "commands": [{"hangup": null}]}})"));
        // Nothing moves the clock between the command and this line, so this is the time the idle
        // watch started from.
        const uint32_t armed = now;
        // Two hundred passes of 250 ms make fifty seconds. That leaves almost twenty after the
        // commands are due, in which a second firing would show.
        for (int pass = 0; pass < 200; ++pass) {
            now += 250;
            impl::event_driver_pass();
            impl::execute_commands();
        }
        if (inCall) {
            // The reported meeting alone holds the commands back, as time and commands are the
            // same in both rounds.
            EXPECT_TRUE(firedAt.empty());
        } else {
            ASSERT_EQ(firedAt.size(), 1u);
            // The time-out must be over and not just reached, and the commands must follow within
            // a second of it.
            EXPECT_GT(firedAt[0] - armed, 30000u);
            EXPECT_LE(firedAt[0] - armed, 31000u);
        }
        // Ends the watch, so the next round starts unarmed with its own clock.
        webapi::reset_session();
    }
}

// A time-out of 0 is the state of a watch that is off. Without commands there would be nothing to
// run, and a negative number must not become a huge unsigned one.
TEST_F(WebApiTest, OnIdleWithoutCommandsOrANegativeTimeOutStaysOff) {
    impl::command_map::execute(Parse(R"({"onIdle": {"timeout": 60}})"));
    EXPECT_EQ(impl::IdleEvent().timeoutSeconds, 0u);
    impl::command_map::execute(Parse(R"({"onIdle": {"timeout": -1, "commands": [{"hangup": null}]}})"));
    EXPECT_EQ(impl::IdleEvent().timeoutSeconds, 0u);
}

// A page may ask for a time-out of 50 days or more: its milliseconds no longer fit in 32 bits,
// and a wrapped product (4294968 s to 704 ms, 4295000 s to 32.7 s) would run the page's
// commands within a minute. The 20 s case beside them fires.
TEST_F(WebApiTest, AnIdleTimeOutOfFiftyDaysOrMoreDoesNotFireWithinAMinute) {
    struct Case {
        // The command reads a signed 32-bit number, so the third case is the largest a page can
        // give.
        int timeoutSeconds;
        bool firesWithinAMinute;
    };
    for (const Case c : {Case{4294968, false}, Case{4295000, false}, Case{2147483647, false}, Case{20, true}}) {
        SCOPED_TRACE(c.timeoutSeconds);
        std::atomic<uint32_t> now{5000};
        impl::SetClockForTesting([&] { return now.load(); });
        impl::SetMeetingCountForTesting([] { return 0; });
        std::vector<uint32_t> firedAt;
        impl::SetCommandRunnerForTesting([&](const Json::Value&) { firedAt.push_back(now.load()); });
        Json::Value args;
        args["timeout"] = c.timeoutSeconds;
        args["commands"] = Parse(R"([{"hangup": null}])");
        impl::command_map::execute(Command("onIdle", args));
        // Sixty steps of one second, which the 20 s control needs about a third of.
        for (int pass = 0; pass < 60; ++pass) {
            now += 1000;
            impl::event_driver_pass();
            impl::execute_commands();
        }
        EXPECT_EQ(firedAt.size(), c.firesWithinAMinute ? 1u : 0u);
        if (!c.firesWithinAMinute) {
            // The time-out is kept as the page gave it and is neither cut down to a smaller one
            // nor switched off.
            EXPECT_EQ(impl::IdleEvent().timeoutSeconds, uint32_t(c.timeoutSeconds));
        }
        webapi::reset_session();
    }
}

struct EndCallCase {
    const char* name;
    std::vector<int> peerStates;  // the peer's states before the own user's call ends
    bool repeat;
    // An empty list says that this call must not run anything.
    std::vector<std::string> firstCall, secondCall;  // what runs when each call ends
};

// Two sets of commands are armed, and the state the other side reached decides which of them runs.
// The cases that expect A and B contain the peer state 3, and the one that expects X stops at 2.
TEST_F(WebApiTest, TheEndOfACallRunsTheNormalOrTheAbnormalCommandsAtTheFront) {
    const UID own("alice", "example.org", "desk"), peer("bob", "example.org", "phone");
    impl::SetOwnUidForTesting([own] { return own; });
    const std::vector<EndCallCase> cases = {
        {"connected", {0, 2, 3}, false, {"A", "B"}, {}},
        {"only rang", {0, 2}, false, {"X"}, {}},
        {"connected, repeat", {0, 3}, true, {"A", "B"}, {"A", "B"}},
    };
    for (const EndCallCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops events that the case before armed and did not use up.
        webapi::reset_session();
        std::mutex m;
        std::vector<std::string> ran;
        Json::Value normal, abnormal;
        normal["commands"] = Parse(R"([{"A": 1}, {"B": 1}])");
        normal["repeat"] = c.repeat;
        abnormal["commands"] = Parse(R"([{"X": 1}])");
        impl::command_map::execute(Command("onEndCall", normal));
        impl::command_map::execute(Command("onEndCallAbnormal", abnormal));
        impl::SetCommandRunnerForTesting([&](const Json::Value& cmd) {
            std::lock_guard<std::mutex> g(m);
            ran.push_back(cmd.getMemberNames().front());
        });
        // Plays the same call twice. Without "repeat" the second end runs neither set, so the
        // events are used up by the first. With it, A and B run again.
        for (const auto& expected : {c.firstCall, c.secondCall}) {
            {
                std::lock_guard<std::mutex> g(m);
                ran.clear();
            }
            // The peer's states are reported before the own user's, because the choice between the
            // two sets is made when the own call ends.
            for (int s : c.peerStates) impl::OnCallFunction(peer, s, -1);
            impl::OnCallFunction(own, 3, 2);
            impl::OnCallFunction(own, 5, 3);
            // Runs the queue on this thread as well, beside the executor that the event posts.
            // Either may get the commands, so the wait below does not depend on which.
            impl::execute_commands();
            ASSERT_TRUE(zumi_test::WaitUntil([&] {
                std::lock_guard<std::mutex> g(m);
                // At least as many, not exactly, so that a surplus command gets to the comparison
                // and fails there with a readable list.
                return ran.size() >= expected.size() && impl::QueuedForTesting() == 0;
            }, 20s));
            std::lock_guard<std::mutex> g(m);
            EXPECT_EQ(ran, expected);
        }
        impl::SetCommandRunnerForTesting(nullptr);
    }
}

struct IntakeCase {
    const char* name;
    std::string link;
    bool accepted;
};

// Every link here must be refused before a session begins, with an error for the user and a log
// line that does not give the key away.
TEST_F(WebApiTest, OnlyALinkWithAPlainSixtyFourCharacterKeyAndAQueryIdStartsASession) {
    const std::string key(64, 'k');
    // The two keys with encoded characters have the right length once decoded: 60 + 4 with "&a=b"
    // and 61 + 3 with a blank and "ab". They fail because of their characters, which shows that
    // the check is made on the decoded text.
    const std::vector<IntakeCase> cases = {
        {"63 characters", "zumi:" + std::string(63, 'k') + "?q=1", false},
        {"no query id", "zumi:" + key, false},
        {"an empty query id", "zumi:" + key + "?q=", false},
        {"a key with an encoded &", "zumi:" + std::string(60, 'k') + "%26a=b?q=1", false},
        {"a key with a blank", "zumi:" + std::string(61, 'k') + "%20ab?q=1", false},
        {"a parse error", "zumi:" + key + "?q=1&x", false},
        {"a path", "zumi:/etc/" + key + "?q=1", false},
        {"100 KB", "zumi:" + std::string(100000, 'k') + "?q=1", false},
    };
    for (const IntakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(webapi::handle_incoming_uri(c.link), c.accepted);
    }
    // Seven links fail the check of key and query id, and the eighth already fails to parse and
    // has a line of its own.
    EXPECT_EQ(Count("webapi::handle_incoming_uri error"), 7u) << Log();
    EXPECT_EQ(Count("webapi::handle_incoming_uri parseError true, cannot proceed"), 1u);
    // Each says why, as a refused link does; the log names no key.
    EXPECT_EQ(Errors(), std::vector<std::string>(cases.size(), "Error in retrieving API URI. The link cannot be read."));
    // Sixty is the shortest run of that letter in the table, so this one search covers the keys of
    // all cases.
    EXPECT_EQ(Log().find(std::string(60, 'k')), std::string::npos) << Log().substr(0, 2000);
    EXPECT_FALSE(ZumiRuntimeSettings::Instance().linkSession) << "no session from a refused link";
    // The counterpart to the refusals: 32 + 16 + 16 characters make 64, and the hyphen and the
    // underscore are allowed beside letters.
    EXPECT_TRUE(webapi::IsAcceptableApiKey(std::string(32, 'a') + std::string(16, '-') + std::string(16, '_')));
}

// Passing the three letters separately pins down the order of the parts and that nothing is put
// between them, because the result must be the hash of the joined text.
TEST(ZumiWebApiQuery, TheSignatureIsTheUpperCaseSha512OfIdKeyAndApiKey) {
    // SHA-512 of "abc", a published test vector.
    EXPECT_EQ(webapi::QuerySignature("a", "b", "c"),
              "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD454D4423643"
              "CE80E2A9AC94FA54CA49F");
    // The plus sign and the slash both carry a meaning in a link and must be encoded in upper-case
    // hexadecimal.
    EXPECT_EQ(webapi::EscapeResource("ab+c/d"), "ab%2Bc%2Fd");
}

// What is hidden depends on the command as well as the member: "username" is masked in "setUser"
// but stays readable in "call", and the serial is left as it is.
TEST(ZumiWebApiQuery, TheLogCopyHidesCredentials) {
    const Json::Value reply = Parse(
        R"({"commands": [{"setUser": {"username": "u", "password": "p", "serial": "s"}},
                         {"activeapi": {"cmd_url": "c", "state_url": "s", "token": "t"}}, {"call": {"username": "u"}}]})");
    const Json::Value shown = impl::redact_for_log(reply);
    EXPECT_EQ(shown["commands"][0]["setUser"]["username"], "XXX");
    EXPECT_EQ(shown["commands"][0]["setUser"]["password"], "XXX");
    EXPECT_EQ(shown["commands"][0]["setUser"]["serial"], "s");
    for (const char* m : {"cmd_url", "state_url", "token"}) EXPECT_EQ(shown["commands"][1]["activeapi"][m], "XXX");
    EXPECT_EQ(shown["commands"][2]["call"]["username"], "u");
}

// The expiry is in seconds since 1970. Zero means that the tag does not expire, while 1 lies far
// in the past, so that tag is already gone when it is first read.
TEST(ZumiWebApiTags, TagsExpireAndTheAcceptanceListMatchesWholeNames) {
    webapi::setUsernameTag("a", "never", 0);
    webapi::setUsernameTag("b", "past", 1);
    EXPECT_EQ(webapi::getUsernameTag("a"), "never");
    EXPECT_EQ(webapi::getUsernameTag("b"), "");
    webapi::clearUsernameTag("a");
    EXPECT_EQ(webapi::getUsernameTag("a"), "");
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    {
        std::lock_guard<std::mutex> g(rs.listsLock);
        rs.callAutoAccept = true;
        rs.callAutoAcceptPatterns = {"room*"};
    }
    // The pattern ignores case and has to cover the whole name: "Room12" fits "room*", while
    // "myroom" merely contains the word.
    EXPECT_TRUE(webapi::auto_accept_call("Room12"));
    EXPECT_FALSE(webapi::auto_accept_call("myroom"));
    {
        std::lock_guard<std::mutex> g(rs.listsLock);
        rs.callAutoAcceptPatterns.clear();
    }
    EXPECT_TRUE(webapi::auto_accept_call("anyone")) << "an empty list accepts every caller";
    {
        std::lock_guard<std::mutex> g(rs.listsLock);
        // Gives the same result as the empty list before it, this time through a pattern that
        // matches everything.
        rs.callAutoAcceptPatterns = {"*"};
    }
    EXPECT_TRUE(webapi::auto_accept_call("anyone"));
    webapi::reset_session();
    EXPECT_FALSE(webapi::auto_accept_call("anyone")) << "the session reset switches it off";
}

// A tag's expiry is the server's: a client clock an hour off neither keeps it alive nor ends it
// early; while the server time is unknown (0) the local clock decides.
TEST(ZumiWebApiTags, TagsExpireByTheServersClock) {
    // Read once, so all cases work from the same moment and the offsets between server, tag and
    // local clock stay exact.
    const int64_t local =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::atomic<uint64_t> serverMs{0};
    webapi::SetServerClock([&serverMs] { return serverMs.load(); });
    struct Case {
        const char* name;
        int64_t serverOffset;  // seconds from the local clock; no server time when absent
        bool known;
        int64_t expiryOffset;  // the tag's expiry, seconds from the local clock
        bool kept;
    };
    // In the first case the tag ended a minute ago by the local clock, but the server is an hour
    // behind and sees 3540 seconds left, so the tag is kept. The second case turns this round.
    for (const Case& c : std::vector<Case>{
             {"server behind: a tag past by the local clock is still current", -3600, true, -60, true},
             {"server ahead: a tag current by the local clock has expired", 3600, true, 60, false},
             {"control: server agrees, a future tag is kept", 0, true, 60, true},
             {"control: server agrees, a past tag is gone", 0, true, -60, false},
             {"server time unknown: the local clock keeps a future tag", 0, false, 60, true},
             {"server time unknown: the local clock ends a past tag", 0, false, -60, false},
         }) {
        SCOPED_TRACE(c.name);
        // The server's clock counts milliseconds and the expiry seconds, hence the factor. Zero is
        // the sign that the server's time is not known.
        serverMs = c.known ? static_cast<uint64_t>((local + c.serverOffset) * 1000) : 0;
        webapi::setUsernameTag("carol", "in clinic", local + c.expiryOffset);
        EXPECT_EQ(webapi::getUsernameTag("carol"), c.kept ? "in clinic" : "");
        if (!c.kept) {
            // Gone for good once read expired, even when the clock then goes back.
            serverMs = static_cast<uint64_t>((local - 7200) * 1000);
            // Two hours back the tag would be current again by its expiry, so an empty answer
            // means that the first read removed it.
            EXPECT_EQ(webapi::getUsernameTag("carol"), "");
        }
        webapi::clearUsernameTag("carol");
    }
    // An empty function takes out the clock, which refers to a local variable of this test.
    webapi::SetServerClock({});
}

// ---- the saved commands ----

std::string StoredState() {
    // Reads the stored text under the lock of its owner and returns a copy, so callers can compare
    // states from before and after a save.
    ZumiConfigApi& api = ZumiConfigApi::Instance();
    std::lock_guard<std::recursive_mutex> g(api.lock);
    return api.webapiStateBoost170;
}

TEST(ZumiWebApiBackup, CommandsRoundTripInOrderThroughTheSealedArchive) {
    webapi::APIBackup& backup = webapi::APIBackup::Instance();
    // An empty queue must survive as an empty one, one case has longer values, and one has three
    // commands with null, object and array arguments whose order must hold.
    const std::vector<std::vector<Json::Value>> cases = {
        {},
        {Command("setUser", Parse(R"({"username": "a-rather-long-user-name@example.org", "password": "p4ss-w0rd-long"})"))},
        {Command("first"), Command("second", Parse(R"({"n": 2})")), Command("third", Parse(R"([1, 2, 3])"))},
    };
    for (const auto& commands : cases) {
        SCOPED_TRACE(commands.size());
        backup.Clear();
        for (const auto& c : commands) backup.Add(c);
        webapi::SetBackupSaving(false);
        // Taken after the commands were added, so a difference afterwards could come from Save
        // alone.
        const std::string before = StoredState();
        backup.Save();
        EXPECT_EQ(StoredState(), before) << "nothing written while saving is off";
        webapi::SetBackupSaving(true);
        backup.Save();
        webapi::SetBackupSaving(false);
        const std::string stored = StoredState();
        ASSERT_FALSE(stored.empty());
        // The plain archive carries this marker near its beginning, so finding it in the stored
        // text would mean that the commands lie there readable.
        EXPECT_EQ(stored.find("serialization::archive"), std::string::npos) << "the archive is sealed";
        // Empties the queue in memory, so what is compared below must have come from the stored
        // text.
        backup.Clear();
        ASSERT_TRUE(webapi::loadBackup());
        const auto loaded = backup.Commands();
        ASSERT_EQ(loaded.size(), commands.size());
        for (size_t i = 0; i < commands.size(); ++i) EXPECT_EQ(loaded[i], commands[i]);
    }
    const std::string longText = webapi::EncryptCommand(cases[1][0]);
    EXPECT_NE(longText.find('\n'), longText.size() - 1) << "more than one line";
}

// A stored command past the message limits reads as none, with its cause in the log. (The
// writer that stores a command recurses, so the deep one is 200 deep rather than 100,000.)
TEST(ZumiWebApiBackup, AStoredCommandPastTheMessageLimitsReadsAsNone) {
    Json::Value deep = "x";
    // Wraps the text in 200 arrays, well over the nesting limit of 64 that the log line names.
    for (int i = 0; i < 200; ++i) {
        Json::Value outer(Json::arrayValue);
        outer.append(deep);
        deep = outer;
    }
    Json::Value big;
    // Shallow but a million characters long, so this row meets the limit on size and not the one
    // on depth.
    big["setUser"]["username"] = std::string(1000000, 'u');
    const struct {
        Json::Value command;
        const char* cause;
    } rows[] = {{deep, "JSON nesting deeper than 64"}, {big, "bytes is over the limit"}};
    for (const auto& row : rows) {
        zumi_test::LogCapture log;
        // The writer applies neither limit, so the stored text itself is whole and the refusal
        // comes from reading it.
        EXPECT_TRUE(webapi::DecryptCommand(webapi::EncryptCommand(row.command)).isNull()) << row.cause;
        EXPECT_TRUE(log.Has("APIBackup: a stored command is not JSON")) << log.Text().substr(0, 2000);
        EXPECT_TRUE(log.Has(row.cause)) << log.Text().substr(0, 2000);
    }
    // An ordinary command passes the same two steps unchanged, so the null results above are due
    // to the limits.
    EXPECT_EQ(webapi::DecryptCommand(webapi::EncryptCommand(Command("first"))), Command("first"));
}

TEST(ZumiWebApiBackup, ABrokenArchiveOrAnotherKeyLeavesNothingToReplay) {
    webapi::APIBackup& backup = webapi::APIBackup::Instance();
    backup.Clear();
    backup.Add(Command("first"));
    backup.Add(Command("second"));
    // Kept in a variable so the same text can be loaded whole, cut in half and under another key.
    const std::string archive = backup.ArchiveText();
    backup.Clear();
    // The exception must not leave the commands that were read before the cut in the queue, since
    // a half list would be replayed as if it were all.
    EXPECT_THROW(backup.LoadArchive(archive.substr(0, archive.size() / 2)), std::exception);
    EXPECT_TRUE(backup.Commands().empty());
    // Another backup key: the commands decrypt to no JSON and load as null.
    webapi::SetBackupKey("0123456789abcdef");
    // The archive itself is intact, so loading does not throw and the number of commands stays at
    // two. Only their contents are lost.
    backup.LoadArchive(archive);
    // Comes right after the load, so nothing later is written or read under the other key.
    webapi::SetBackupKey("rt6hq2mz9xw4kb7l");
    const auto loaded = backup.Commands();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_TRUE(loaded[0].isNull() && loaded[1].isNull());
    // A stored text that does not open: false, and the queue stays empty.
    backup.Clear();
    // Planted so that the failed load has something to remove. Were it left, a command that was
    // never stored would be replayed.
    backup.Add(Command("stale"));
    ZumiConfigApi::Instance().SetWebApiState("not sealed at all");
    EXPECT_FALSE(webapi::loadBackup());
    EXPECT_TRUE(backup.Commands().empty());
    ZumiConfigApi::Instance().SetWebApiState("");
    EXPECT_FALSE(webapi::loadBackup());
}

// Plays both sides of a crash in one process: the first part arms the crash commands, which saves
// them, and the second empties the memory and recovers from the stored text.
TEST_F(WebApiTest, OnCrashSavesItsCommandsAndACrashRestartRunsThemAgain) {
    std::vector<std::string> ran;
    impl::SetCommandRunnerForTesting([&](const Json::Value& c) { ran.push_back(c.getMemberNames().front()); });
    // Off at the start, so the check further down can tell whether the command switched saving on
    // and left it so.
    webapi::SetBackupSaving(false);
    impl::SetCommandRunnerForTesting(nullptr);
    impl::command_map::execute(Parse(R"({"onCrash": {"commands": [{"A": 1}, {"B": 2}]}})"));
    EXPECT_EQ(impl::CrashEvent().commands.size(), 2u);
    EXPECT_FALSE(webapi::BackupSaving()) << "on for the writes only";
    // The next process, after the crash.
    webapi::APIBackup::Instance().Clear();
    impl::SetCommandRunnerForTesting([&](const Json::Value& c) { ran.push_back(c.getMemberNames().front()); });
    // Loads the stored commands and hands them to an executor, which may be on another thread, so
    // their run is waited for below.
    ASSERT_TRUE(webapi::recover_from_crash());
    EXPECT_TRUE(impl::CrashRecovered());
    // The recovered process has to behave like one that was started from a link, although no link
    // was given to it.
    EXPECT_TRUE(ZumiRuntimeSettings::Instance().linkSession);
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return ran.size() == 2u; }, 20s));
    EXPECT_EQ(ran, (std::vector<std::string>{"A", "B"}));
    // "replay": the saving stays on for good.
    impl::SetCommandRunnerForTesting(nullptr);
    impl::command_map::execute(Parse(R"({"onCrash": {"replay": true}})"));
    EXPECT_TRUE(webapi::BackupSaving());
    webapi::SetBackupSaving(false);
    // Removes the stored commands, so the last recovery has nothing to work with and later tests
    // do not find them.
    webapi::clear_backup();
    EXPECT_FALSE(webapi::recover_from_crash());
}

}  // namespace

namespace {
// The saved sign-in of "config.json" without the files: stay-signed-in and the token pair.
class MemoryLoginStore : public LoginSettingsStore {
public:
    explicit MemoryLoginStore(bool staySignedIn) : stay_(staySignedIn) {}
    // A key that was never set reads as an empty text, because the index operator adds it with an
    // empty value.
    std::string Get(Key key) override { return values_[key]; }
    void Set(Key key, const std::string& value) override { values_[key] = value; }
    bool StaySignedIn() override { return stay_; }

private:
    bool stay_;
    std::map<Key, std::string> values_;
};

// One sign-in with the places its token pair could come from, and the pair that must be kept for
// restoring it.
struct RestoreCase {
    const char* name;
    bool staySignedIn;
    std::string runtimeToken, runtimeSeries;  // the current sign-in's pair, if any
    std::string savedToken, savedSeries;      // "authtoken"/"authseries" of "config.json"
    std::string restoredToken, restoredSeries;
};
}  // namespace

// A link for another user while one is signed in keeps that sign-in to restore later: its name
// with its own token pair, never with a pair an earlier save left for some other sign-in.
TEST_F(WebApiTest, ALinkForAnotherUserKeepsTheSignInToRestoreWithItsOwnPairOnly) {
    // The name of the signed-in account is the user part of this id, and it differs from the "bob"
    // of the link. That difference is what makes the command keep the sign-in.
    const UID own("alice", "example.org", "desk");
    impl::SetOwnUidForTesting([own] { return own; });
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    ZumiConfigApi& api = ZumiConfigApi::Instance();
    // The session's own pair is kept when there is one. The saved pair counts only while staying
    // signed in, since otherwise it may belong to someone else, and the last case therefore ends
    // with no pair at all.
    const std::vector<RestoreCase> cases = {
        {"the session's own pair", false, "run-tok", "run-ser", "", "", "run-tok", "run-ser"},
        {"stay signed in: the saved pair", true, "", "", "saved-tok", "saved-ser", "saved-tok", "saved-ser"},
        {"no pair of this sign-in", false, "", "", "saved-tok", "saved-ser", "", ""},
    };
    for (const RestoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        webapi::reset_session();
        // A fresh store for each case, so saved tokens do not carry over from the one before.
        auto store = std::make_shared<MemoryLoginStore>(c.staySignedIn);
        store->Set(LoginSettingsStore::Key::AuthToken, c.savedToken);
        store->Set(LoginSettingsStore::Key::AuthSeries, c.savedSeries);
        LoginSettingsStore::Register(store);
        rs.signedInAccount = std::string("alice");
        rs.loginToken = c.runtimeToken;
        rs.loginTokenSeries = c.runtimeSeries;
        // Left by a restore of another account earlier.
        api.SetRestoredUsername("carol");
        api.SetRestoredAuthToken("carol-tok");
        api.SetRestoredAuthSeries("carol-ser");
        impl::command_map::execute(
            Command("setUser", Parse(R"({"username": "bob", "_apikey": "key", "_newuri": "q"})")));
        {
            // The lock is the one that guards the stored fields, and the block ends it before the
            // settings are read.
            std::lock_guard<std::recursive_mutex> g(api.lock);
            EXPECT_EQ(api.restoredUsername, "alice");
            EXPECT_EQ(api.restoredAuthToken, c.restoredToken);
            EXPECT_EQ(api.restoredAuthSeries, c.restoredSeries);
        }
        // The link's user is the one the next sign-in is for.
        EXPECT_EQ(rs.userName.get(), "bob");
        // Takes the store out again, so later code does not ask a store made for this case.
        LoginSettingsStore::Register(nullptr);
    }
    // The settings and the stored fields outlive the fixture, whose TearDown does not clear these,
    // so the test empties each one it wrote.
    rs.signedInAccount = std::string();
    rs.loginToken = std::string();
    rs.loginTokenSeries = std::string();
    rs.userName = std::string();
    api.SetRestoredUsername("");
    api.SetRestoredAuthToken("");
    api.SetRestoredAuthSeries("");
}
