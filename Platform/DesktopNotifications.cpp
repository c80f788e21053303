#include "Platform/DesktopNotifications.h"

#include <atomic>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include "Platform/Debugger.h"

namespace zplat {
namespace {
const char kNotifyService[] = "org.freedesktop.Notifications";
const char kNotifyPath[] = "/org/freedesktop/Notifications";
const char kNotifyInterface[] = "org.freedesktop.Notifications";

int Millis(std::chrono::milliseconds limit) { return static_cast<int>(limit.count()); }

QString Text(const std::string& text) { return QString::fromStdString(text); }

QDBusConnection Bus(const std::string& name) { return QDBusConnection(QString::fromStdString(name)); }
}  // namespace

// Receives the server's signals. Qt delivers only those sent by the current owner of the
// server's name, so another program on the bus cannot raise clicks here.
class DesktopNotificationClient::Receiver : public QObject {
    Q_OBJECT
public:
    explicit Receiver(Handlers handlers) : handlers_(std::move(handlers)) {}

public slots:
    void OnActionInvoked(uint id, const QString& key) {
        if (handlers_.actionInvoked) handlers_.actionInvoked(id, key.toStdString());
    }
    void OnClosed(uint id, uint reason) {
        if (handlers_.closed) handlers_.closed(id, reason);
    }

private:
    Handlers handlers_;
};

DesktopNotificationClient::DesktopNotificationClient(Handlers handlers)
    : receiver_(std::make_unique<Receiver>(std::move(handlers))) {}

DesktopNotificationClient::~DesktopNotificationClient() {
    if (busName_.empty()) return;
    {
        QDBusConnection bus = Bus(busName_);
        bus.disconnect(kNotifyService, kNotifyPath, kNotifyInterface, "ActionInvoked", receiver_.get(),
                       SLOT(OnActionInvoked(uint, QString)));
        bus.disconnect(kNotifyService, kNotifyPath, kNotifyInterface, "NotificationClosed", receiver_.get(),
                       SLOT(OnClosed(uint, uint)));
    }
    QDBusConnection::disconnectFromBus(QString::fromStdString(busName_));
}

bool DesktopNotificationClient::Connect(std::chrono::milliseconds limit) {
    if (connected_) return true;
    // A connection of this client's own, to the session bus the environment names when it
    // connects: Qt keeps its default session bus, and libdbus the first session address it saw,
    // for the process's life, so a client made after the session's bus was replaced would ask the
    // old one. Gone with the client.
    static std::atomic<int> clients{0};
    const QString name = QStringLiteral("zumi-notifications-%1").arg(++clients);
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!busName_.empty()) QDBusConnection::disconnectFromBus(QString::fromStdString(busName_));
    busName_ = name.toStdString();
    QDBusConnection bus = address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                                            : QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected()) {
        Log("DesktopNotifications: no session bus", 1);
        return false;
    }
    const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kNotifyInterface, "GetCapabilities"),
                                        QDBus::Block, Millis(limit));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        Log("DesktopNotifications: no notification server answers: " + reply.errorName().toStdString(), 1);
        return false;
    }
    for (const QString& capability : reply.arguments().first().toStringList())
        capabilities_.insert(capability.toStdString());
    owner_ = reply.service().toStdString();
    bus.connect(kNotifyService, kNotifyPath, kNotifyInterface, "ActionInvoked", receiver_.get(), SLOT(OnActionInvoked(uint, QString)));
    bus.connect(kNotifyService, kNotifyPath, kNotifyInterface, "NotificationClosed", receiver_.get(), SLOT(OnClosed(uint, uint)));
    connected_ = true;
    return true;
}

bool DesktopNotificationClient::Connected() const { return connected_; }

bool DesktopNotificationClient::HasCapability(const std::string& name) const { return capabilities_.count(name) != 0; }

uint32_t DesktopNotificationClient::Notify(const DesktopNotification& notification, uint32_t replacesId,
                                           std::chrono::milliseconds limit) {
    if (!connected_) return 0;
    QStringList actions;
    if (HasCapability("actions")) {
        for (const auto& [key, label] : notification.actions) actions << Text(key) << Text(label);
    }
    QVariantMap hints;
    hints.insert("urgency", QVariant::fromValue(static_cast<uchar>(notification.urgency)));
    if (notification.suppressSound) hints.insert("suppress-sound", true);
    if (!notification.imagePath.empty())
        hints.insert("image-path", QUrl::fromLocalFile(Text(notification.imagePath)).toString(QUrl::FullyEncoded));
    const QString body =
        HasCapability("body-markup") ? Text(notification.body).toHtmlEscaped() : Text(notification.body);
    QDBusMessage call = QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kNotifyInterface, "Notify");
    call << Text(notification.appName) << QVariant::fromValue(static_cast<uint>(replacesId)) << QString()
         << Text(notification.title) << body << actions << hints
         << QVariant::fromValue(static_cast<int>(notification.expireTimeoutMs));
    const QDBusMessage reply = Bus(busName_).call(call, QDBus::Block, Millis(limit));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        Log("DesktopNotifications: Notify refused: " + reply.errorName().toStdString(), 1);
        return 0;
    }
    return reply.arguments().first().toUInt();
}

void DesktopNotificationClient::Close(uint32_t id) {
    if (!connected_ || id == 0) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kNotifyInterface, "CloseNotification");
    call << QVariant::fromValue(static_cast<uint>(id));
    Bus(busName_).send(call);
}

}  // namespace zplat

#include "DesktopNotifications.moc"
