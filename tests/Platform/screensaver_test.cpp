#include "Platform/ScreenSaver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVirtualObject>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestFolders.h"

extern char** environ;

namespace {
using namespace std::chrono_literals;

// A session bus of the test's own on a socket in a private folder; "timeout" ends it
// after a minute even when the test cannot.
class PrivateBus {
public:
    PrivateBus() : folder("zumi-bus") {
        const std::string config = folder.path() + "/bus.conf";
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << folder.path()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>";
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string configArg = "--config-file=" + config;
        std::vector<std::string> args = {"timeout", "60", "dbus-daemon", configArg, "--nofork", "--print-address=1"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, "timeout", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        char c;
        while (pid > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') address += c;
        ::close(out[0]);
    }
    ~PrivateBus() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    zumi_test::TempFolder folder;
    pid_t pid = -1;
    std::string address;
};

// The desktop's screen saver as the bus shows it: it records the calls and hands out
// cookie 42.
class ScreenSaverListener : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        std::string call = message.member().toStdString();
        for (const QVariant& arg : message.arguments()) call += " " + arg.toString().toStdString();
        {
            std::lock_guard<std::mutex> g(lock);
            calls.push_back(call);
        }
        if (message.member() == "Inhibit")
            connection.send(message.createReply(QVariant::fromValue(uint32_t(42))));
        else
            connection.send(message.createReply());
        return true;
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }
    std::mutex lock;
    std::vector<std::string> calls;
};

TEST(ScreenSaverTest, OneInhibitForTwoRequestsThenTheReleaseWithItsCookie) {
    int argc = 1;
    char name[] = "screensaver_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    PrivateBus bus;
    ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
    zumi_test::EnvScope env;
    env.Set("DBUS_SESSION_BUS_ADDRESS", bus.address);

    QThread serving;
    serving.start();
    ScreenSaverListener listener;
    listener.moveToThread(&serving);
    QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(bus.address), "screensaver");
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerService("org.freedesktop.ScreenSaver"));
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/ScreenSaver", &listener));

    EXPECT_TRUE(zplat::KeepDisplayAwake(true));
    EXPECT_TRUE(zplat::KeepDisplayAwake(true));
    EXPECT_EQ(42u, zplat::DisplayInhibitCookie());
    EXPECT_TRUE(zplat::KeepDisplayAwake(false));
    EXPECT_TRUE(zplat::KeepDisplayAwake(false));
    EXPECT_EQ(0u, zplat::DisplayInhibitCookie());
    EXPECT_EQ((std::vector<std::string>{"Inhibit Zumi A call is in progress", "UnInhibit 42"}), listener.Calls());

    service.unregisterObject("/org/freedesktop/ScreenSaver");
    QDBusConnection::disconnectFromBus("screensaver");
    serving.quit();
    serving.wait();
}

}  // namespace
