#include "Windows/main/ZumiSystemTray.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QSystemTrayIcon>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "MainWindowTestSupport.h"
#include "NotificationTestSupport.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "Windows/main/MainBackgroundWorker.h"
#include "Windows/main/UpdaterInterface.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiWatchdog.h"
#include "Windows/login/Welcome/WelcomeEvents.h"

namespace {

// The welcome machine as the tray reaches it: records the events it is sent.
struct RecordingWelcome : WelcomeEventTarget {
    RecordingWelcome() {
        dispatch = [this](int event, ZumiEventData*) {
            std::lock_guard<std::mutex> g(lock);
            events.push_back(event);
        };
        signedIn = [] { return false; };
    }
    std::vector<int> Events() {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }
    std::mutex lock;
    std::vector<int> events;
};

class TrayFixture : public ::testing::Test {
protected:
    TrayFixture() { initWatchdog(); }
    ~TrayFixture() override { shutdownWatchdog(); }
    void StartTray() {
        if (!QtGUI::Instance()) StartQtGUIServiceForTest();
        ASSERT_TRUE(QtGUI::Instance());
        ZumiSystemTray::StartService();
        tray = ZumiSystemTray::Instance();
        ASSERT_TRUE(tray);
        tray->StartWorker();
    }
    void TearDown() override {
        SetWelcomeEventTarget(nullptr);
        zumiUI::SetNotificationUIService({});
        if (tray) tray->StopService();
        tray.reset();
        if (auto qt = QtGUI::Instance()) qt->StopService();
        gUpdateDownloaded = false;
        gTrayLocalStatus = kStatusOnline;
        ZumiRuntimeSettings::Instance().webLogin = false;
    }
    template <class F>
    void OnQt(F&& f) {
        ASSERT_TRUE(QtGUIThread::SendEvent(std::function<void()>(std::forward<F>(f))));
    }

    std::shared_ptr<ZumiSystemTray> tray;
};

// A desktop with a tray host: an X server and a StatusNotifierWatcher on the session bus.
class TrayOnADesktop : public TrayFixture {
protected:
    void SetUp() override {
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
        env.Set("QT_QPA_PLATFORM", "xcb");
        env.Set("DISPLAY", x.display());
        env.Set("DBUS_SESSION_BUS_ADDRESS", bus.address());
        env.Set("XDG_CURRENT_DESKTOP", std::nullopt);
        StartQtGUIServiceForTest();
        host = std::make_unique<zumi_test::DBusTestHost>(bus.address());
        watcher = new zumi_test::TestStatusNotifierWatcher;
        ASSERT_TRUE(host->Serve("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", watcher));
        StartTray();
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return !watcher->Items().isEmpty(); })) << "the item never registered";
        item = watcher->Items().first();
    }
    void TearDown() override {
        TrayFixture::TearDown();
        host.reset();
    }
    QStringList ToolTipTexts() {
        const QVariantList reply = host->Call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                              {"org.kde.StatusNotifierItem", "ToolTip"});
        return reply.isEmpty() ? QStringList() : zumi_test::DBusTexts(reply[0]);
    }
    QStringList MenuLabels() {
        QStringList labels;
        for (const auto& [id, label] : zumi_test::DBusMenuItems(*host, item))
            if (!label.isEmpty()) labels << label;
        return labels;
    }

    // One X server and one session bus for the process, kept for every repeat of the suite: Qt
    // keeps the first session bus (and display) its tray icon used for the process's life.
    static const zumi_test::PrivateXServer& Display() {
        static const zumi_test::PrivateXServer server = zumi_test::KeptForTheProcess<zumi_test::PrivateXServer>();
        return server;
    }
    static const zumi_test::PrivateSessionBus& Bus() {
        static const zumi_test::PrivateSessionBus sessionBus =
            zumi_test::KeptForTheProcess<zumi_test::PrivateSessionBus>();
        return sessionBus;
    }
    const zumi_test::PrivateXServer& x = Display();
    const zumi_test::PrivateSessionBus& bus = Bus();
    zumi_test::EnvScope env;
    std::unique_ptr<zumi_test::DBusTestHost> host;
    zumi_test::TestStatusNotifierWatcher* watcher = nullptr;  // owned by the host
    QString item;
};

TEST_F(TrayOnADesktop, TheItemShowsItsTooltipAndMenuAndItsActivationReachesTheWelcomeMachine) {
    EXPECT_TRUE(ToolTipTexts().contains("Zumi: Not connected")) << ToolTipTexts().join("|").toStdString();
    EXPECT_EQ(MenuLabels(), (QStringList{"Open", "Exit"}));

    gUpdateDownloaded = true;
    tray->SetStatus(kStatusOnline);
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return MenuLabels() == QStringList({"Open", "Exit", "Restart"}); }))
        << MenuLabels().join("|").toStdString();
    EXPECT_TRUE(ToolTipTexts().contains("Zumi: Online\nNew update Available. Restart program to apply."))
        << ToolTipTexts().join("|").toStdString();

    auto welcome = std::make_shared<RecordingWelcome>();
    SetWelcomeEventTarget(welcome);
    host->Call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", {0, 0});
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return !welcome->Events().empty(); }));
    EXPECT_EQ(welcome->Events(), (std::vector<int>{WelcomeEvent::RestoreWindow}));
}

// The service the balloons go to, keeping what it was given.
class RecordingNotifications : public INotificationUIService {
public:
    std::string AddNotificationUI(notificationUIItemInfo_t info) override {
        std::lock_guard<std::mutex> g(lock);
        added.push_back(std::move(info));
        return "zumi" + std::to_string(added.size());
    }
    void UpdateNotificationUI(const std::string&, notificationUIItemInfo_t) override {}
    void RemoveNotificationUI(const std::string&) override {}
    std::mutex lock;
    std::vector<notificationUIItemInfo_t> added;
};

using TrayWithoutHost = TrayFixture;

TEST_F(TrayWithoutHost, TheServiceKeepsTheStatusAndSaysOnceThatNoIconShows) {
    std::mutex lock;
    std::string log;
    zumiLogSetHook([&](const std::string& line) {
        std::lock_guard<std::mutex> g(lock);
        log += line + "\n";
    });
    StartTray();
    zumiLogSetHook(nullptr);
    EXPECT_NE(log.find("ZumiSystemTray: the desktop has no notification area, the icon is not shown"),
              std::string::npos);
    EXPECT_EQ(SystemTray().get(), tray.get());

    struct Case {
        int status;
        bool updateWaiting;
        bool webLogin;
        int icon;
        QString tip;
    };
    const Case cases[] = {
        {kStatusBusy, false, false, kTrayIconBusy, "Zumi: Busy"},
        {3, false, false, kTrayIconBusy, "Zumi: Busy"},  // unknown: icon and tooltip stay
        {kStatusInvisible, false, false, kTrayIconOffline, "Zumi: Invisible"},
        {kStatusOnline, true, true, kTrayIconOnline, "Zumi: Online"},
        {kStatusOnline, false, false, kTrayIconOnline, "Zumi: Online"},
    };
    for (const Case& c : cases) {
        gUpdateDownloaded = c.updateWaiting;
        ZumiRuntimeSettings::Instance().webLogin = c.webLogin;
        tray->SetStatus(c.status);
        EXPECT_EQ(gTrayLocalStatus.load(), c.status);
        OnQt([&] {
            EXPECT_EQ(tray->IconResource(), c.icon) << c.status;
            EXPECT_EQ(tray->ToolTip(), c.tip) << c.status;
            EXPECT_FALSE(tray->Menu()->actions().size() > 3) << "Restart is never offered to a web sign-in";
        });
    }

    // A long tooltip is shortened, never refused.
    EXPECT_TRUE(tray->SetTooltipText(std::string(200, 'x')));
    OnQt([&] {
        EXPECT_EQ(tray->ToolTip().size(), ZumiSystemTray::kMaxTooltip);
        EXPECT_TRUE(tray->ToolTip().endsWith("xxx..."));
    });
    EXPECT_FALSE(tray->SetIcon(12345));
}

TEST_F(TrayWithoutHost, EachBalloonKeepsItsOwnClickTarget) {
    auto notifications = std::make_shared<RecordingNotifications>();
    zumiUI::SetNotificationUIService(notifications);
    StartTray();
    // After "Chat message from " the "é" takes bytes 59 and 60 of the title.
    const std::string longName = std::string(41, 'n') + "\xC3\xA9" + std::string(30, 'm');
    tray->ShowChatBalloon("anna", "Anna");
    tray->ShowBalloon("generic");
    tray->ShowOnlineBalloon("bert");
    tray->ShowChatBalloon("carl", longName);
    ASSERT_EQ(notifications->added.size(), 4u);
    auto target = [&](size_t i) {
        const auto& actions = notifications->added[i].clickActions->actions;
        return actions.empty() ? std::string() : actions[0]->ToJson()["url"].asString();
    };
    EXPECT_EQ(notifications->added[0].title, "Chat message from Anna");
    EXPECT_EQ(notifications->added[0].text, "Click here to view");
    EXPECT_EQ(target(0), "chat/user/anna");
    EXPECT_EQ(notifications->added[1].title, "Zumi message");
    EXPECT_EQ(target(1), "") << "a generic balloon opens nothing";
    EXPECT_EQ(notifications->added[2].title, "bert is now online.");
    EXPECT_EQ(notifications->added[2].text, "Click here to chat with bert");
    EXPECT_EQ(target(2), "chat/user/bert");
    EXPECT_EQ(notifications->added[3].title, "Chat message from " + std::string(41, 'n') + "...")
        << "cut to 60 bytes, never inside a character";
    EXPECT_EQ(target(3), "chat/user/carl");
}

// A tray command that holds the tray longer than its limit is reported by the watchdog under
// the command's name; one still within the limit is not.
TEST_F(TrayWithoutHost, ACommandThatHoldsTheTrayIsReportedByTheWatchdog) {
    std::atomic<uint32_t> now{1000};
    watchdog_set_tick_source_for_testing([&now] { return now.load(); });
    ZumiSetAssertMode(1);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;
    bool entered = false, release = false;
    zumiLogSetHook([&](const std::string& line) {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(line);
    });
    auto count = [&](const std::string& needle) {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (const auto& l : lines) n += l.find(needle) != std::string::npos;
        return n;
    };
    // The welcome machine that Open reaches, held until the test lets it go.
    auto welcome = std::make_shared<RecordingWelcome>();
    welcome->dispatch = [&](int, ZumiEventData*) {
        std::unique_lock<std::mutex> g(lock);
        entered = true;
        changed.notify_all();
        changed.wait(g, [&] { return release; });
    };
    SetWelcomeEventTarget(welcome);
    // However the test ends, nothing outlives it that points into this frame.
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        {
            std::lock_guard<std::mutex> g(lock);
            release = true;
        }
        changed.notify_all();
        if (tray) tray->StopService();
        tray.reset();
        SetWelcomeEventTarget(nullptr);
        zumiLogSetHook(nullptr);
        ZumiSetAssertMode(2);
        watchdog_set_tick_source_for_testing(nullptr);
    }};
    StartTray();
    OnQt([&] { tray->Menu()->actions().first()->trigger(); });
    {
        std::unique_lock<std::mutex> g(lock);
        ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(30), [&] { return entered; }));
    }
    now = 1000 + ZumiSystemTray::kCommandLimitMs - 1000;
    watchdog_check_for_testing();
    EXPECT_EQ(count("*** TIMEOUT: ****"), 0u);
    now = 1000 + ZumiSystemTray::kCommandLimitMs + 1000;
    watchdog_check_for_testing();
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return count("*** TIMEOUT: ****") == 1; }));
    EXPECT_EQ(count("fct TrayIconWndProc(IDM_MAXIMIZE) limit 6000"), 2u) << "the timeout line and the stack dump";
}

// Restart quits only with a ready installer, which then runs at the end; Exit after a web
// link shows a running required-update dialog instead of quitting.
TEST_F(TrayWithoutHost, RestartAndExitFollowTheUpdateState) {
    StartTray();
    tray->Restart();
    EXPECT_EQ(gRestartMode.load(), 0);
    EXPECT_FALSE(gApplicationQuitting.load());

    int revealed = 0;
    TrayCollaborators hooks;
    hooks.revealRequiredUpdate = [&revealed] { return ++revealed > 0; };
    TrayCollaborators::Set(hooks);
    ZumiRuntimeSettings::Instance().linkHandOff = true;
    tray->Exit();
    ZumiRuntimeSettings::Instance().linkHandOff = false;
    TrayCollaborators::Set({});
    EXPECT_EQ(revealed, 1);
    EXPECT_FALSE(gApplicationQuitting.load());

    UpdaterHooks updater;
    updater.isUpdateAvailable = [] { return true; };
    UpdaterHooks::Set(updater);
    tray->Restart();
    UpdaterHooks::Set({});
    EXPECT_EQ(gRestartMode.load(), 3);
    // A process quits once (zumiQuitApp claims the quit for its life): run again in the same
    // process, this case sees the restart chosen, the quit being the first run's.
    static bool quitClaimed = false;
    if (!quitClaimed) EXPECT_TRUE(gApplicationQuitting.load());
    quitClaimed = true;
    // The tests after this one run no quit and no restart: the Qt thread drops queued calls to
    // windows once a quit began.
    gApplicationQuitting = false;
    gRestartMode = 0;
}

}  // namespace

namespace {

// The real main window behind the tray: hidden, brought back by Open;
// in a meeting with the main window in front, Open brings the local video window instead.
class TrayAndMainWindow : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        rs().gdprAccepted = true;
        ZumiSystemTray::StartService();
        tray = ZumiSystemTray::Instance();
        ASSERT_TRUE(tray);
        tray->StartWorker();
        auto welcome = std::make_shared<RecordingWelcome>();
        welcome->signedIn = [] { return true; };
        SetWelcomeEventTarget(welcome);
        SetMainWindowCreator([]() -> ZumiMainWindowInterface* { return new ZumiMainWindow; });
        StartMainWindow();
    }
    void TearDown() override {
        SetWelcomeEventTarget(nullptr);
        MainBackgroundWorkerHooks::Set({});
        if (tray) tray->StopService();
        tray.reset();
        MainWindowFixture::TearDown();
    }
    std::shared_ptr<ZumiSystemTray> tray;
};

TEST_F(TrayAndMainWindow, OpenBringsBackTheHiddenMainWindowOrInAMeetingTheLocalVideo) {
    for (bool meeting : {false, true}) {
        SCOPED_TRACE(meeting);
        std::atomic<int> videoOpened{0};
        MainWindowCollaborators hooks;
        hooks.openMyVideo = [&videoOpened] { ++videoOpened; };
        MainWindowCollaborators::Set(hooks);
        MainBackgroundWorkerHooks worker;
        worker.isInMeeting = [meeting] { return meeting; };
        MainBackgroundWorkerHooks::Set(worker);
        OnQt([] {
            MainWindow()->ShowAndActivate(false);
            MainWindow()->close();
            // This desktop has no notification area: the close minimises, the tray cannot be
            // clicked. Where it can, the close hides the window.
            EXPECT_TRUE(MainWindow()->isMinimized()) << "closing minimises without a tray icon";
            MainWindow()->hide();
            EXPECT_FALSE(MainWindow()->isVisible());
        });
        if (meeting) OnQt([] { MainWindow()->ShowAndActivate(false); });

        tray->OpenFromTray();
        Flush();
        OnQt([] { EXPECT_TRUE(MainWindow()->isVisible()); });
        EXPECT_EQ(videoOpened.load(), meeting ? 1 : 0);
    }
}

}  // namespace
