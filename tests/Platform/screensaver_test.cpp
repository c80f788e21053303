#include "Platform/ScreenSaver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVirtualObject>
#include <mutex>
#include <string>
#include <vector>

#include "support/DBusTestServices.h"
#include "support/PrivateDesktop.h"
#include "support/TestFolders.h"

namespace {

// The desktop's screen saver as the bus shows it: it records the calls and hands out
// cookie 42.
class ScreenSaverListener : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        std::string call = message.member().toStdString();
        for (const QVariant& arg : message.arguments()) call += " " + arg.toString().toStdString();
        {
            // The call is logged before the reply goes out, so a caller that has its answer will
            // also find the call in the list. The lock is released before sending.
            std::lock_guard<std::mutex> g(lock);
            calls.push_back(call);
        }
        // The cookie must travel as an unsigned 32-bit integer, the type this D-Bus interface
        // defines for it.
        if (message.member() == "Inhibit")
            connection.send(message.createReply(QVariant::fromValue(uint32_t(42))));
        else
            connection.send(message.createReply());
        // True tells QtDBus that the message was handled; with false it would treat the call as
        // unanswered.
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
    zumi_test::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    zumi_test::EnvScope env;
    env.Set("DBUS_SESSION_BUS_ADDRESS", bus.address());

    zumi_test::DBusTestHost host(bus.address());
    ASSERT_TRUE(host.Connected());
    auto* listener = new ScreenSaverListener;
    ASSERT_TRUE(host.Serve("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", listener));

    EXPECT_TRUE(zplat::KeepDisplayAwake(true));
    EXPECT_TRUE(zplat::KeepDisplayAwake(true));
    EXPECT_EQ(42u, zplat::DisplayInhibitCookie());
    EXPECT_TRUE(zplat::KeepDisplayAwake(false));
    EXPECT_TRUE(zplat::KeepDisplayAwake(false));
    EXPECT_EQ(0u, zplat::DisplayInhibitCookie());
    // Four requests shrink to two bus calls, and the release carries the 42 handed out by the
    // listener.
    EXPECT_EQ((std::vector<std::string>{"Inhibit Zumi A call is in progress", "UnInhibit 42"}), listener->Calls());
}

}  // namespace
