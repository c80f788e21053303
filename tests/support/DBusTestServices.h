#pragma once
// Desktop services the client talks to, played by the test on its private session bus: a
// notification server and a tray host's watcher. They answer on a thread of their own, so
// a client that waits for them on another thread is served. A QCoreApplication must exist.
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusVirtualObject>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/WaitUntil.h"

namespace zumi_test {

// The texts and numbers inside a D-Bus value, depth first (byte arrays left out).
QStringList DBusTexts(const QVariant& value);

class DBusTestHost {
public:
    explicit DBusTestHost(const std::string& address);
    ~DBusTestHost();
    DBusTestHost(const DBusTestHost&) = delete;
    DBusTestHost& operator=(const DBusTestHost&) = delete;

    bool Connected() const { return connection_.isConnected(); }
    QDBusConnection& Connection() { return connection_; }
    // Owns the service name and serves `object` (moved to the host's thread) at `path`.
    bool Serve(const QString& service, const QString& path, QDBusVirtualObject* object);
    // A call from the host's connection, waiting at most 10 s.
    QVariantList Call(const QString& service, const QString& path, const QString& interface, const QString& member,
                      const QVariantList& args = {});

private:
    QThread thread_;
    QString name_;
    QDBusConnection connection_;
    std::vector<std::pair<QString, QDBusVirtualObject*>> served_;
};

struct NotifyCall {
    QString app;
    uint replaces = 0;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
    uint id = 0;  // what the server answered (0: refused)
};

// org.freedesktop.Notifications, recording what it is asked.
class TestNotificationServer : public QDBusVirtualObject {
public:
    explicit TestNotificationServer(QStringList capabilities = {"actions", "body", "body-markup"});
    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    // Notify answers with an error while set.
    void SetRefusing(bool refusing);
    std::vector<NotifyCall> Calls();
    std::vector<uint> CloseCalls();
    int CapabilityCalls();
    // Signals, sent from the connection that owns the server's name.
    void InvokeAction(QDBusConnection& connection, uint id, const QString& key);
    void EmitClosed(QDBusConnection& connection, uint id, uint reason);

private:
    std::mutex lock_;
    QStringList capabilities_;
    bool refusing_ = false;
    uint nextId_ = 100;
    std::vector<NotifyCall> calls_;
    std::vector<uint> closeCalls_;
    int capabilityCalls_ = 0;
};

// org.kde.StatusNotifierWatcher with a host registered: items register with it.
class TestStatusNotifierWatcher : public QDBusVirtualObject {
public:
    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    // The bus names of the registered items.
    QStringList Items();

private:
    std::mutex lock_;
    QStringList items_;
};

// The (id, label) pairs of a dbusmenu layout, depth first.
std::vector<std::pair<int, QString>> DBusMenuItems(DBusTestHost& host, const QString& service);

}  // namespace zumi_test
