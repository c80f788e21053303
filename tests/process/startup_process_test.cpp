// The real zumi program from start to the main window against the web service: the run's
// language in the service's requests, the screen size the network announces, the splash while
// the service cannot be reached, and the account's parameters fetched until the service answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/HttpsTestServer.h"
#include "support/PrivateDesktop.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;

const std::string kPreSettings = R"({"winMinVersion":1})";

zumitest::TestResponse Json(int status, const std::string& body) {
    return zumitest::TestResponse{status, {{"Content-Type", "application/json"}}, body};
}

void Quit(Child& zumi) {
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// The first request the server received for `path`, waiting for it (bounded).
bool FirstRequest(const zumitest::HttpsTestServer& server, const std::string& path, zumitest::TestRequest& out) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& r : server.Requests())
            if (r.Path() == path) {
                out = r;
                return true;
            }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// "-lang" sets the language of the run, the settings' "language" does without it, and the web
// API hears it in every request; English otherwise.
TEST(ZumiStartupProcess, TheRunsLanguageIsTheLanguageOfTheWebApiRequests) {
    struct Row { std::vector<std::string> args; std::string settings; std::string language; };
    const Row rows[] = {
        {{"-lang", "de"}, "", "de"},
        {{}, R"({"language":"de"})", "de"},
        {{}, "", "en-US"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.language + " " + row.settings);
        zumitest::HttpsTestServer server;
        server.Route("GET", "/api/pre_settings", Json(200, kPreSettings));
        Home home;
        if (!row.settings.empty()) {
            ASSERT_TRUE(home.Write("data/Zumi/config.json", row.settings));
        }
        std::vector<std::string> args = {"-webapiBaseUrl", server.Url("")};
        args.insert(args.end(), row.args.begin(), row.args.end());
        Child zumi(home, args, {PortEnv(PortBase(0)), "ZUMI_CA_BUNDLE=" + server.CaFile(), kNoLeakCheck});
        zumitest::TestRequest request;
        ASSERT_TRUE(FirstRequest(server, "/api/pre_settings", request)) << ReadLog(home.Log());
        EXPECT_EQ(row.language, request.Header("X-Language"));
        Quit(zumi);
    }
}

// Peers size what they send by the screen the client announces: the X server's, 0x0 without one.
TEST(ZumiStartupProcess, TheNetworkAnnouncesTheScreenSize) {
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    // Without a session bus of its own the desktop's bus library would start one for the display.
    zumi_test::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    struct Row { std::vector<std::string> env; std::string screen; };
    const Row rows[] = {
        {{"DISPLAY=" + x.display(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address()}, "screen 1280x1024"},
        {{}, "screen 0x0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.screen);
        Home home;
        std::vector<std::string> env = row.env;
        env.push_back(PortEnv(PortBase(1)));
        Child zumi(home, {}, env);
        ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadLog(home.Log());
        const std::string log = ReadLog(home.Log());
        const size_t started = log.find("ZumiNetworkManager: started:");
        ASSERT_NE(started, std::string::npos) << log;
        EXPECT_NE(log.substr(started, log.find('\n', started) - started).find(row.screen), std::string::npos) << log;
        Quit(zumi);
    }
}

// A desktop of the test's own and a service whose settings fetch fails until `up`.
struct ServiceDown {
    zumi_test::PrivateXServer x;
    zumi_test::PrivateSessionBus bus;
    std::atomic<bool> up{false};  // outlives the server, whose thread reads it
    zumitest::HttpsTestServer server;

    ServiceDown() {
        server.Route("GET", "/api/pre_settings", [this](const zumitest::TestRequest&) {
            return up ? Json(200, kPreSettings) : Json(503, "{}");
        });
    }
    bool Ready() const {
        EXPECT_FALSE(x.display().empty()) << "Xvfb did not start";
        return !x.display().empty();
    }
    std::vector<std::string> Environment(int slot) const {
        return {PortEnv(PortBase(slot)), "ZUMI_CA_BUNDLE=" + server.CaFile(), "QT_QPA_PLATFORM=xcb",
                "DISPLAY=" + x.display(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address(), kNoLeakCheck};
    }
};

// The screen, kept as `name`, once something is painted on it (bounded): the splash's log line
// comes before its paint.
ScreenPicture PaintedScreen(const std::string& display, const std::string& name) {
    ScreenPicture picture;
    const auto painted = std::chrono::steady_clock::now() + 30s;
    while ((picture = KeepScreenshot(display, name)).distinctColours <= 10 && std::chrono::steady_clock::now() < painted)
        std::this_thread::sleep_for(100ms);
    return picture;
}

// How long after `started` the screen of `display` first shows anything but its blank
// background (bounded): a cheap look every 50 ms, no picture kept.
std::optional<std::chrono::milliseconds> FirstPaint(const std::string& display,
                                                    std::chrono::steady_clock::time_point started) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        const QImage screen = GrabScreen(display);
        if (!screen.isNull()) {
            const QRgb blank = screen.pixel(0, 0);
            for (int y = 0; y < screen.height(); y += 4)
                for (int x = 0; x < screen.width(); x += 4)
                    if (screen.pixel(x, y) != blank)
                        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                     started);
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// A restart after a crash signs in again by itself; with the service down it must not leave the
// user without a window while it keeps trying. Beside a plain start (the control, whose splash
// is up at once), the restart's splash is on the screen within 5 s of its start, before the
// third failed attempt to reach the service (the old restart waited for that), then says the
// service cannot be reached. A start by hand meanwhile says in a box that the running one is
// still starting and, its box read, ends with status 0, as does one that hands over once the
// running one answers. Every process is the program a user builds.
TEST(ZumiStartupProcess, ACrashRestartThatCannotReachTheServiceShowsTheSplash) {
    const struct {
        const char* name;
        std::vector<std::string> args;
    } starts[] = {
        {"plain start", {}},
        {"restart after a crash", {"-restart_after_crash", "erin@example.org", "tok-Crash-4", "ser-Crash-4"}},
    };
    std::chrono::milliseconds plainPaint{0};
    for (const auto& start : starts) {
        SCOPED_TRACE(start.name);
        const bool restart = !start.args.empty();
        ServiceDown down;
        ASSERT_TRUE(down.Ready());
        Home home;
        std::vector<std::string> args = {"-webapiBaseUrl", down.server.Url("")};
        args.insert(args.end(), start.args.begin(), start.args.end());
        const auto started = std::chrono::steady_clock::now();
        // The program a user builds: nothing here needs the test build's hooks.
        Child zumi(home, args, down.Environment(48), {}, Arguments::LogAndLoopbackWebApi, ZUMI_PLAIN_BINARY);
        const auto painted = FirstPaint(down.x.display(), started);
        ASSERT_TRUE(painted.has_value()) << "no window within 60 s" << LastLinesOf(ReadLog(home.Log()), 60);
        if (!restart) {
            plainPaint = *painted;
        } else {
            // 5 s, or on a machine so loaded that the plain start itself took about that long
            // to show its splash, half as long again as it took.
            const auto bound = std::max<std::chrono::milliseconds>(5s, plainPaint * 3 / 2);
            EXPECT_LE(painted->count(), bound.count()) << "plain start " << plainPaint.count() << " ms";
            ASSERT_TRUE(
                WaitForText(home.Log(), "Welcome: the restart after a crash shows the splash while it signs in again", 30s))
                << LastLinesOf(ReadLog(home.Log()), 60);
            // Up before the service could have been found unreachable (three attempts three
            // seconds apart), which is when the old restart first showed a window.
            const std::string log = ReadLog(home.Log());
            size_t third = 0;
            for (int i = 0; i < 3 && third != std::string::npos; ++i)
                third = log.find("PreLoginParameters: attempt with a", third + (i ? 1 : 0));
            EXPECT_LT(log.find("Welcome: the restart after a crash shows the splash"), third) << log;
        }
        ASSERT_TRUE(WaitForText(home.Log(), "Welcome: the splash says the service cannot be reached", 60s))
            << LastLinesOf(ReadLog(home.Log()), 60);
        const ScreenPicture picture =
            PaintedScreen(down.x.display(), std::string("splash-unreachable-") + (restart ? "crash" : "plain") + ".png");
        EXPECT_GT(picture.distinctColours, 10) << "a window is on the screen";
        // A start by hand meanwhile finds the running instance not answering yet and says so in
        // a box; once the user has read it, it ends as a start that did what it could: with
        // status 0, and nothing left behind that the leak check would report (it sets its own).
        std::vector<std::string> byHandEnv = down.Environment(48);
        std::erase(byHandEnv, std::string(kNoLeakCheck));
        const auto zumiWindows = [&] {
            const auto titles = ViewableWindowTitles(down.x.display());
            return std::count(titles.begin(), titles.end(), std::string("Zumi"));
        };
        const auto windowsBefore = zumiWindows();
        Child byHand(home, {"-webapiBaseUrl", down.server.Url("")}, byHandEnv, home.dir + "/by-hand.log",
                     Arguments::LogAndLoopbackWebApi, ZUMI_PLAIN_BINARY);
        EXPECT_TRUE(WaitForText(home.dir + "/by-hand.log",
                                "SendCommandLineToFirstInstance: the running instance does not answer yet", 60s))
            << LastLinesOf(ReadLog(home.dir + "/by-hand.log"), 30) << byHand.Stderr();
        // Its box is up beside the running one's splash; the user reads it and presses Return.
        EXPECT_TRUE(zumi_test::WaitUntil([&] { return zumiWindows() > windowsBefore; }, 30s));
        KeepScreenshot(down.x.display(), std::string("still-starting-") + (restart ? "crash" : "plain") + ".png");
        int status = -1;
        EXPECT_TRUE(zumi_test::WaitUntil([&] {
            TypeKeysTo(down.x.display(), "Zumi", "\n");
            return (status = byHand.Wait(1s)) != -1;
        }, 60s));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        down.up = true;
        EXPECT_TRUE(WaitForText(home.Log(), "Welcome: the splash no longer says the service cannot be reached"))
            << LastLinesOf(ReadLog(home.Log()), 60);
        // The control: once the running one answers (the plain start asks for a sign-in; the
        // restart's kept one keeps trying a server that is not here), a start by hand hands
        // over to it and ends with status 0.
        if (!restart) {
            ASSERT_TRUE(WaitForText(home.Log(), "ZumiStateMachine: Entering state WelcomeAskLoginState"))
                << LastLinesOf(ReadLog(home.Log()), 60);
            Child handOver(home, {"-webapiBaseUrl", down.server.Url("")}, byHandEnv, home.dir + "/hand-over.log",
                           Arguments::LogAndLoopbackWebApi, ZUMI_PLAIN_BINARY);
            const int handedOver = handOver.Wait(60s);
            EXPECT_TRUE(WIFEXITED(handedOver) && WEXITSTATUS(handedOver) == 0) << handedOver;
            const std::string handOverLog = ReadLog(home.dir + "/hand-over.log");
            EXPECT_NE(handOverLog.find("\"command\":\"start window\""), std::string::npos)
                << LastLinesOf(handOverLog, 30);
            EXPECT_EQ(handOver.Stderr().find("still starting up"), std::string::npos) << handOver.Stderr();
        }
        Quit(zumi);
    }
}

// A start by hand while a crash restart waits for a service that is down: its box is on top of
// the running one's welcome window and centred over it, and stays on top while the splash
// goes on retrying; SIGTERM to the start by hand, its box unanswered, ends it within the time a
// shutdown may take, with status 0, as a quit does. Both are the program a user builds.
TEST(ZumiStartupProcess, AStartByHandsBoxIsOverTheWelcomeWindowAndSigtermEndsIt) {
    ServiceDown down;
    ASSERT_TRUE(down.Ready());
    Home home;
    Child zumi(home,
               {"-webapiBaseUrl", down.server.Url(""), "-restart_after_crash", "erin@example.org", "tok-Crash-5",
                "ser-Crash-5"},
               down.Environment(47), {}, Arguments::LogAndLoopbackWebApi, ZUMI_PLAIN_BINARY);
    ASSERT_TRUE(WaitForText(home.Log(), "Welcome: the splash says the service cannot be reached", 60s))
        << LastLinesOf(ReadLog(home.Log()), 60);
    const auto WindowsOf = [&](pid_t pid) {
        std::vector<ViewableWindow> mine;
        for (const ViewableWindow& w : ViewableWindowsInStackingOrder(down.x.display()))
            if (w.pid == pid) mine.push_back(w);
        return mine;
    };
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return !WindowsOf(zumi.Pid()).empty(); }, 30s));
    std::vector<std::string> byHandEnv = down.Environment(47);
    std::erase(byHandEnv, std::string(kNoLeakCheck));
    Child byHand(home, {"-webapiBaseUrl", down.server.Url("")}, byHandEnv, home.dir + "/by-hand.log",
                 Arguments::LogAndLoopbackWebApi, ZUMI_PLAIN_BINARY);
    ASSERT_TRUE(WaitForText(home.dir + "/by-hand.log",
                            "SendCommandLineToFirstInstance: the running instance does not answer yet", 60s))
        << LastLinesOf(ReadLog(home.dir + "/by-hand.log"), 30) << byHand.Stderr();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return !WindowsOf(byHand.Pid()).empty(); }, 30s));
    // Looked at for a while: the running one's splash keeps retrying the service meanwhile.
    const auto watchEnd = std::chrono::steady_clock::now() + 8s;
    int looks = 0;
    do {
        const std::vector<ViewableWindow> all = ViewableWindowsInStackingOrder(down.x.display());
        const std::vector<ViewableWindow> welcome = WindowsOf(zumi.Pid());
        const std::vector<ViewableWindow> box = WindowsOf(byHand.Pid());
        if (welcome.empty() || box.empty()) break;
        SCOPED_TRACE(looks);
        // The welcome window is the running one's largest.
        const ViewableWindow w = *std::max_element(welcome.begin(), welcome.end(), [](const auto& a, const auto& b) {
            return long(a.width) * a.height < long(b.width) * b.height;
        });
        const ViewableWindow& b = box.front();
        EXPECT_NEAR(b.x + b.width / 2, w.x + w.width / 2, 2) << "box " << b.x << "," << b.y << " " << b.width << "x"
                                                              << b.height << ", welcome " << w.x << "," << w.y << " "
                                                              << w.width << "x" << w.height;
        EXPECT_NEAR(b.y + b.height / 2, w.y + w.height / 2, 2);
        EXPECT_EQ(all.back().pid, byHand.Pid()) << "the box is the topmost window";
        ++looks;
        std::this_thread::sleep_for(250ms);
    } while (std::chrono::steady_clock::now() < watchEnd && !::testing::Test::HasFailure());
    KeepScreenshot(down.x.display(), "by-hand-box-over-welcome.png");
    EXPECT_GT(looks, 0);
    // Nobody answers the box: SIGTERM ends the start by hand all the same.
    const auto signalled = std::chrono::steady_clock::now();
    byHand.Signal(SIGTERM);
    const int status = byHand.Wait(20s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << status << " after " << took.count() << " ms" << LastLinesOf(ReadLog(home.dir + "/by-hand.log"), 30);
    if (status == -1) {
        byHand.Signal(SIGKILL);
        byHand.Wait(20s);
    }
    // The control: the running one ends on SIGTERM as ever.
    Quit(zumi);
}

// A newcomer without a reachable service: after the third failed attempt in a row the splash
// says so and that the client keeps trying; once the service answers the line goes and the
// sign-in panel follows.
TEST(ZumiStartupProcess, SplashSaysTheServiceCannotBeReachedUntilItAnswers) {
    ServiceDown down;
    ASSERT_TRUE(down.Ready());
    Home home;
    Child zumi(home, {"-webapiBaseUrl", down.server.Url("")}, down.Environment(2));
    const std::string shown = "Welcome: the splash says the service cannot be reached";
    ASSERT_TRUE(WaitForText(home.Log(), shown, 60s)) << ReadLog(home.Log());
    const ScreenPicture picture = PaintedScreen(down.x.display(), "splash-service-unreachable.png");
    EXPECT_EQ(1280, picture.width);
    EXPECT_GT(picture.distinctColours, 10) << "the splash is on the screen";
    {
        const std::string log = ReadLog(home.Log());
        // Said after the third attempt, not before it.
        size_t third = 0;
        for (int i = 0; i < 3; ++i) {
            third = log.find("PreLoginParameters: attempt with a", third + (i ? 1 : 0));
            ASSERT_NE(third, std::string::npos) << log;
        }
        EXPECT_LT(third, log.find(shown)) << log;
        EXPECT_NE(log.find("3 attempts in a row failed; the service cannot be reached, still trying"),
                  std::string::npos) << log;
    }
    down.up = true;
    EXPECT_TRUE(WaitForText(home.Log(), "Welcome: the splash no longer says the service cannot be reached"))
        << ReadLog(home.Log());
    EXPECT_TRUE(WaitForText(home.Log(), "ZumiStateMachine: Entering state WelcomeAskLoginState")) << ReadLog(home.Log());
    Quit(zumi);
}

// The account's parameters after sign-in: the first fetch keeps trying with its growing pauses
// (shortened here) until the service answers, and then the main window opens; a sign-out while
// it keeps trying ends it.
TEST(ZumiStartupProcess, AccountParametersAreFetchedUntilTheServiceAnswersAndSignOutEndsTheRetries) {
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-5"}}, .modules = {"private"}});
    XmppSignInService service(prosody);
    std::atomic<int> calls{0};
    std::atomic<int> failures{0};
    service.web.Route("GET", "/api/settings", [&](const zumitest::TestRequest&) {
        return ++calls <= failures ? Json(503, "{}") : Json(200, R"({"gdpr_accepted":true})");
    });
    {
        SCOPED_TRACE("the service answers after 12 failures");
        calls = 0;
        failures = 12;
        Home home;
        std::vector<std::string> env = service.Environment(3);
        env.push_back("ZUMI_TEST_PAUSE_DIVISOR=100");
        Child zumi(home, service.Arguments("alice", "Alice-Pw-5"), env);
        EXPECT_TRUE(WaitForText(home.Log(), "Main window shown", 60s)) << ReadLog(home.Log());
        EXPECT_EQ(13, calls.load());
        Quit(zumi);
    }
    {
        SCOPED_TRACE("the service never answers; the user quits, which signs out");
        calls = 0;
        failures = 1000000;
        Home home;
        std::vector<std::string> env = service.Environment(3);
        env.push_back("ZUMI_TEST_PAUSE_DIVISOR=100");
        Child zumi(home, service.Arguments("alice", "Alice-Pw-5"), env);
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (calls < 10 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
        ASSERT_GE(calls.load(), 10) << ReadLog(home.Log());
        Quit(zumi);
        const std::string log = ReadLog(home.Log());
        const size_t signOut = log.find("ZumiNetworkManager::Logout");
        ASSERT_NE(signOut, std::string::npos) << log;
        // The retries end on the cancelled session or, when the sign-out's disconnect comes
        // first, on the lost directory: either way before the shutdown.
        const size_t ended =
            std::min(log.find("PostLoginParameters: session ended before an answer arrived", signOut),
                     log.find("PostLoginParameters: not connected to the directory", signOut));
        EXPECT_NE(ended, std::string::npos) << log;
        EXPECT_LT(ended, log.find("Shutdown - stopping all appshare sessions and clients")) << log;
        EXPECT_EQ(log.find("Main window shown"), std::string::npos);
    }
}

}  // namespace

// The camera and media services run in the program from start-up to quit, and no camera is
// opened while nothing consumes one.
TEST(ZumiStartupProcess, TheCameraServicesRunFromStartUpToQuitWithoutOpeningACamera) {
    Home home;
    Child zumi(home, {}, {PortEnv(PortBase(1))});
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadLog(home.Log());
    for (const char* service : {"ZumiVideoDeviceService", "ZumiVideoFeedService", "ZumiVideoPreviewService",
                                "ZumiCameraSelectionService", "ZumiMediaConnectionManager", "ZumiMediaManager",
                                "ZumiVideoWindowService", "ZumiRemoteVideoControlService",
                                "CVideoDeviceMonitorChangeService"})
        EXPECT_TRUE(WaitForText(home.Log(), std::string("ZumiService::StartService - Starting ") + service))
            << service << "\n" << ReadLog(home.Log());
    // The window service's track observers follow the meeting users' window service.
    EXPECT_TRUE(WaitForText(home.Log(), "ZumiVideoWindowService: the conference and echo-test track observers are registered"))
        << ReadLog(home.Log());
    // What peers send about video reaches the media manager's processors.
    EXPECT_TRUE(WaitForText(home.Log(), "ZumiVideoNetProcessors: peers' video and camera messages are taken on "
                                        "channels 22, 51, 150, 179 and envelope types 4, 5"))
        << ReadLog(home.Log());
    Quit(zumi);
    const std::string log = ReadLog(home.Log());
    EXPECT_NE(log.find("ZumiService::StopService - Stopping ZumiVideoFeedService"), std::string::npos) << log;
    // Cameras plugged in later are heard of: the device monitor's socket opened.
    EXPECT_EQ(log.find("Failed to RegisterDeviceNotification"), std::string::npos) << log;
    // The camera choice windows' service comes after the media services it works with.
    EXPECT_LT(log.find("ZumiService::StartService - Starting ZumiVideoPreviewService"),
              log.find("ZumiService::StartService - Starting ZumiCameraSelectionService"));
    EXPECT_NE(log.find("ZumiService::StopService - Stopping ZumiCameraSelectionService"), std::string::npos) << log;
    // The camera choice works through the media manager: it has stopped before the manager's
    // own stop ends.
    EXPECT_LT(log.find("ZumiService::StopService2 - Stopping ZumiCameraSelectionService"),
              log.find("ZumiService::StopService2 - Stopping ZumiMediaManager"))
        << log;
    // The media manager watches the calls' states: the mesh runs before it, and it stops
    // before the media users it sends to.
    EXPECT_LT(log.find("ZumiService::StartService - Starting ZumiMesh"),
              log.find("ZumiService::StartService - Starting ZumiMediaManager"));
    EXPECT_LT(log.find("ZumiService::StopService - Stopping ZumiMediaManager"),
              log.find("ZumiService::StopService2 - Stopping ZumiMediaConnectionManager"));
    EXPECT_EQ(log.find("ZumiVideoDeviceService::OnStart("), std::string::npos) << "no camera was started";
    EXPECT_LT(log.find("ZumiService::StartService - Starting ZumiMeetingUserUIService"),
              log.find("ZumiVideoWindowService: the conference and echo-test track observers are registered"));
}

// The services of the session start in their fixed order, and only then do they register
// their observers, so that an observer finds every service it may reach running.
TEST(ZumiStartupProcess, TheSessionServicesStartInOrderBeforeTheirObservers) {
    Home home;
    Child zumi(home, {}, {PortEnv(PortBase(1))});
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadLog(home.Log());
    Quit(zumi);
    const std::string log = ReadLog(home.Log());
    size_t at = 0;
    for (const char* service : {"ZumiMeetingUserUIService", "ZumiMeetingHistory", "ZumiCallAlertService", "CallQuality",
                                "ZumiAudioService", "ZumiVideoWindowService", "DialingStatusService",
                                "zmt::appshare::CAppShareManager", "CLocalizedStringManager", "CAppShareService",
                                "DesktopSharingRequestUIService", "CVideoDeviceMonitorChangeService",
                                "ZumiRecordingService"}) {
        const size_t found = log.find(std::string("ZumiService::StartService - Starting ") + service, at);
        ASSERT_NE(found, std::string::npos) << "not started in order: " << service << "\n" << log;
        at = found;
    }
    const size_t observers = log.find("ZumiVideoWindowService: the conference and echo-test track observers are registered");
    ASSERT_NE(observers, std::string::npos) << log;
    EXPECT_GT(observers, at) << "an observer was registered before the last service started\n" << log;
}

// "-video_to_shm" makes the program publish its shared-memory output at start-up, with the
// buffers "-shm_buffers" asks for (three without it), private to the user; quitting removes
// it. Without the switch there is none.
TEST(ZumiStartupProcess, TheSharedMemoryOutputIsMadeAtStartUpWhenTheCommandLineAsksForIt) {
    struct Row {
        std::vector<std::string> args;
        long long size;  // 0: no mapping
    };
    const Row rows[] = {
        {{"-video_to_shm", "-shm_buffers", "2"}, 17356636LL + 2 * 22118400LL},
        {{"-video_to_shm"}, 17356636LL + 3 * 22118400LL},
        {{}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.empty() ? "no switch" : row.args.back());
        Home home;
        const std::string prefix = "zumi-proc-" + std::to_string(getpid()) + "-";
        const std::string path = "/dev/shm/" + prefix + "Zumi Shared Memory";
        Child zumi(home, row.args, {PortEnv(PortBase(2)), "ZUMI_TEST_SHARED_PREFIX=" + prefix});
        ASSERT_TRUE(WaitForText(home.Log(), "ZumiService::StartService - Starting ZumiSharedMemoryService"))
            << ReadLog(home.Log());
        ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadLog(home.Log());
        struct stat st {};
        if (row.size == 0) {
            EXPECT_NE(stat(path.c_str(), &st), 0);
        } else {
            ASSERT_TRUE(WaitForText(home.Log(), "CreateSHM: Shared memory initialized succesfully"))
                << ReadLog(home.Log());
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_size, row.size);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(st.st_uid, geteuid());
        }
        Quit(zumi);
        EXPECT_NE(stat(path.c_str(), &st), 0) << "the mapping outlived the program";
    }
}
