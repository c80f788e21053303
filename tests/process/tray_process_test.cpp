// The real zumi program on a desktop of the test's own (Xvfb and a private session bus with
// a tray host's watcher): its notification-area icon registers from start-up, its tooltip
// follows the sign-in and its Exit ends the client cleanly; the notification service asks
// the desktop's notification server from start-up.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QtDBus/QDBusVariant>

#include <QRegularExpression>
#include <memory>

#include "process/ProcessHarness.h"
#include "support/HttpsTestServer.h"
#include "support/DBusTestServices.h"
#include "support/PrivateDesktop.h"

namespace {

using namespace zumiproc;

// An X server and a session bus whose tray host's watcher the test plays.
class TrayDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
        host = std::make_unique<zumi_test::DBusTestHost>(bus.address());
        watcher = new zumi_test::TestStatusNotifierWatcher;
        ASSERT_TRUE(host->Serve("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", watcher));
    }
    std::vector<std::string> DesktopEnv() const {
        return {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
    }
    // The registered item's bus name, once there is one.
    QString Item() {
        return zumi_test::WaitUntil([&] { return !watcher->Items().isEmpty(); }, 60s) ? watcher->Items().first()
                                                                                        : QString();
    }
    QStringList ToolTip(const QString& item) {
        const QVariantList tip = host->Call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                            {"org.kde.StatusNotifierItem", "ToolTip"});
        return tip.isEmpty() ? QStringList() : zumi_test::DBusTexts(tip[0]);
    }

    int argc = 1;
    char name[14] = "process_tests";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    zumi_test::PrivateXServer x;
    zumi_test::PrivateSessionBus bus;
    std::unique_ptr<zumi_test::DBusTestHost> host;
    zumi_test::TestStatusNotifierWatcher* watcher = nullptr;  // owned by the host
};

TEST_F(TrayDesktop, TheIconRegistersFromStartUpAndItsExitQuitsCleanly) {
    auto* notifications = new zumi_test::TestNotificationServer;
    ASSERT_TRUE(host->Serve("org.freedesktop.Notifications", "/org/freedesktop/Notifications", notifications));
    Home home;
    std::vector<std::string> env = DesktopEnv();
    env.push_back(PortEnv(PortBase(0)));
    Child zumi(home, {}, env);
    ASSERT_TRUE(zumi.Started());
    const QString item = Item();
    ASSERT_FALSE(item.isEmpty()) << ReadLog(home.Log()) << zumi.Stderr();
    EXPECT_TRUE(ToolTip(item).contains("Zumi: Not connected"));
    EXPECT_EQ(notifications->CapabilityCalls(), 1) << "the notification service asks the server at start-up";

    int exitId = -1;
    for (const auto& [id, label] : zumi_test::DBusMenuItems(*host, item))
        if (label == "Exit") exitId = id;
    ASSERT_NE(exitId, -1);
    host->Call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
               {exitId, "clicked", QVariant::fromValue(QDBusVariant(0)), 0u});
    const int status = zumi.Wait(60s);
    ASSERT_TRUE(WIFEXITED(status)) << status << zumi.Stderr();
    EXPECT_EQ(WEXITSTATUS(status), 0) << zumi.Stderr();
    const std::string log = ReadLog(home.Log());
    EXPECT_NE(log.find("ZumiSystemTray done creating system tray window"), std::string::npos);
    EXPECT_NE(log.find("zumiCloseAllVideoCalls - starting"), std::string::npos) << "the quit path ran";
    EXPECT_NE(log.find("ZumiService::StopService2 - Stopping ZumiSystemTray"), std::string::npos);
    // The layout manager starts after the tray and stops with the other services.
    const size_t trayStarted = log.find("ZumiSystemTray done creating system tray window");
    const size_t layoutStarted = log.find("ZumiService::StartService - Starting ZumiLayoutManager");
    EXPECT_NE(layoutStarted, std::string::npos);
    EXPECT_LT(trayStarted, layoutStarted);
    // ... and is handed the video windows.
    const size_t windowsHanded = log.find("RegisterVideoWindowLayout: video windows are placed by the layout manager");
    EXPECT_NE(windowsHanded, std::string::npos);
    EXPECT_LT(layoutStarted, windowsHanded);
    EXPECT_NE(log.find("ZumiService::StopService2 - Stopping ZumiLayoutManager"), std::string::npos);
    EXPECT_EQ(log.find("using custom UI for notification"), std::string::npos);
}

// A sign-in that fails puts its reason into the tooltip.
TEST_F(TrayDesktop, TheTooltipFollowsTheSignIn) {
    zumitest::HttpsTestServer server;
    server.Route("GET", "/api/pre_settings",
                 zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, R"({"winMinVersion":1})"});
    Home home;
    std::vector<std::string> env = DesktopEnv();
    // OpenSSL's per-thread state outlives the client's exit on a queue worker (as in the
    // session tests).
    env.insert(env.end(), {PortEnv(PortBase(1)), "ZUMI_CA_BUNDLE=" + server.CaFile(), "ASAN_OPTIONS=detect_leaks=0",
                           "ZUMI_TEST_ACTION=open_web_startup_gate@WelcomeAskLoginState"});
    Child zumi(home, {"-webapiBaseUrl", server.Url("")}, env);
    const QString item = Item();
    ASSERT_FALSE(item.isEmpty()) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "OpenWebStartupGate: the welcome pass has finished")) << ReadLog(home.Log());
    QStringList tip;
    EXPECT_TRUE(zumi_test::WaitUntil([&] {
        tip = ToolTip(item);
        return !tip.filter(QRegularExpression("^Zumi: Login Error")).isEmpty();
    })) << tip.join("|").toStdString();
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(30s);
    ASSERT_TRUE(WIFEXITED(status)) << status << zumi.Stderr();
    EXPECT_EQ(0, WEXITSTATUS(status)) << zumi.Stderr();
    // No notification server on this desktop: the client's own popups serve.
    EXPECT_NE(ReadLog(home.Log()).find("System does not support toast notification, using custom UI for notification"),
              std::string::npos);
}

}  // namespace
