#include "Platform/ScreenSaver.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusError>
#include <cstdlib>
#include <mutex>

#include "Platform/Debugger.h"

namespace zplat {
namespace {
constexpr int kCallLimitMs = 3000;
const char* const kSaverService = "org.freedesktop.ScreenSaver";
const char* const kSaverPath = "/org/freedesktop/ScreenSaver";

std::mutex g_lock;
bool g_held = false;
uint32_t g_cookie = 0;

const char* const kBusName = "zumi-keep-display-awake";

QDBusConnection& Bus(const char* address) {
    // Made on first use, from the address the environment gives then, and kept: the inhibit
    // lives exactly as long as the connection. A connection the bus has dropped (its daemon
    // ended or restarted) took its inhibits with it and would refuse every later call, so the
    // next request connects again, to the bus the environment names now.
    static QDBusConnection* bus = nullptr;
    if (bus && !bus->isConnected()) {
        delete bus;
        bus = nullptr;
        QDBusConnection::disconnectFromBus(kBusName);
    }
    // libdbus remembers the session address it saw first, so the address is passed on.
    if (!bus) bus = new QDBusConnection(QDBusConnection::connectToBus(QString::fromUtf8(address), kBusName));
    return *bus;
}

bool Call(const char* method, const QVariantList& args, QDBusMessage& reply) {
    // Without a session bus address Qt would try to launch a bus of its own through X, which
    // takes seconds and leaves a stray daemon; a session that has a screen saver names its bus.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        Log("Screen saver: no session bus", 1);
        return false;
    }
    QDBusConnection& bus = Bus(address);
    if (!bus.isConnected()) {
        Log("Screen saver: no session bus: " + bus.lastError().message().toStdString(), 1);
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kSaverService, kSaverPath, kSaverService, method);
    call.setArguments(args);
    reply = bus.call(call, QDBus::Block, kCallLimitMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        Log(std::string("Screen saver: ") + method + " failed: " + reply.errorMessage().toStdString(), 1);
        return false;
    }
    return true;
}
}  // namespace

bool KeepDisplayAwake(bool on) {
    std::lock_guard<std::mutex> g(g_lock);
    if (on == g_held) return true;
    QDBusMessage reply;
    if (on) {
        if (!Call("Inhibit", {QStringLiteral("Zumi"), QStringLiteral("A call is in progress")}, reply)) return false;
        const QVariantList out = reply.arguments();
        if (out.isEmpty()) return false;
        g_cookie = out.first().toUInt();
        g_held = true;
        Log("Screen saver: inhibited, cookie " + std::to_string(g_cookie), 2);
        return true;
    }
    const uint32_t cookie = g_cookie;
    g_held = false;
    g_cookie = 0;
    // A failed release is logged; the session drops the inhibit with our connection at the latest.
    if (!Call("UnInhibit", {QVariant::fromValue(cookie)}, reply)) return false;
    Log("Screen saver: released, cookie " + std::to_string(cookie), 2);
    return true;
}

uint32_t DisplayInhibitCookie() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_cookie;
}

}  // namespace zplat
