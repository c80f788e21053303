// The real zumi program on a desktop of the test's own (Xvfb and a private session bus with
// a tray host's watcher): its notification-area icon registers from start-up and its Exit
// ends the client cleanly.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QtDBus/QDBusVariant>

#include "process/ProcessHarness.h"
#include "support/DBusTestServices.h"
#include "support/PrivateDesktop.h"

namespace {

using namespace zumiproc;

TEST(ZumiTrayProcess, TheIconRegistersFromStartUpAndItsExitQuitsCleanly) {
    int argc = 1;
    char name[] = "process_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    zumi_test::PrivateXServer x;
    zumi_test::PrivateSessionBus bus;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    zumi_test::DBusTestHost host(bus.address());
    auto* watcher = new zumi_test::TestStatusNotifierWatcher;
    ASSERT_TRUE(host.Serve("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", watcher));

    Home home;
    Child zumi(home, {},
               {PortEnv(PortBase(0)), "QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(),
                "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    ASSERT_TRUE(zumi.Started());
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return !watcher->Items().isEmpty(); }, 60s))
        << ReadFile(home.Log()) << zumi.Stderr();
    const QString item = watcher->Items().first();
    const QVariantList tip = host.Call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                       {"org.kde.StatusNotifierItem", "ToolTip"});
    ASSERT_FALSE(tip.isEmpty());
    EXPECT_TRUE(zumi_test::DBusTexts(tip[0]).contains("Zumi: Not connected"));

    int exitId = -1;
    for (const auto& [id, label] : zumi_test::DBusMenuItems(host, item))
        if (label == "Exit") exitId = id;
    ASSERT_NE(exitId, -1);
    host.Call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
              {exitId, "clicked", QVariant::fromValue(QDBusVariant(0)), 0u});
    const int status = zumi.Wait(60s);
    ASSERT_TRUE(WIFEXITED(status)) << status << zumi.Stderr();
    EXPECT_EQ(WEXITSTATUS(status), 0) << zumi.Stderr();
    const std::string log = ReadFile(home.Log());
    EXPECT_NE(log.find("ZumiSystemTray done creating system tray window"), std::string::npos);
    EXPECT_NE(log.find("zumiCloseAllVideoCalls - starting"), std::string::npos) << "the quit path ran";
    EXPECT_NE(log.find("ZumiService::StopService2 - Stopping ZumiSystemTray"), std::string::npos);
}

}  // namespace
