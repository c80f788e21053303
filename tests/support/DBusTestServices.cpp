/*
 * Plays desktop services on a D-Bus connection and flattens D-Bus values so that a test can
 * compare them. A host opens its own named connection and runs a thread; objects handed to it move
 * to that thread, where their handleMessage answers clients. The servers record what they are
 * asked under a mutex, and the test reads copies from its own thread. The file-local helpers walk
 * nested arguments recursively, for the text list and for menu layouts fetched through the host's
 * blocking call.
 */
#include "support/DBusTestServices.h"

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>
#include <atomic>
#include <thread>

namespace zumi_test {
namespace {

// Declared ahead because the two overloads call each other: a variant may hold an undecoded
// argument, and an argument's elements come back as variants.
void AddTexts(const QDBusArgument& arg, QStringList& out);

void AddTexts(const QVariant& value, QStringList& out) {
    // Structures, and containers QtDBus has no plain type for, arrive still marshalled, so they go
    // to the overload that walks them.
    if (value.canConvert<QDBusArgument>()) {
        AddTexts(value.value<QDBusArgument>(), out);
    } else if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        AddTexts(value.value<QDBusVariant>().variant(), out);
    } else if (value.userType() == QMetaType::QByteArray) {
        // pictures
    } else if (value.userType() == QMetaType::QStringList) {
        out << value.toStringList();
    } else if (value.userType() == QMetaType::QVariantList) {
        for (const QVariant& v : value.toList()) AddTexts(v, out);
    } else if (value.userType() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            // The key goes out before its value: {"a": 1} adds "a", then "1".
            out << it.key();
            AddTexts(it.value(), out);
        }
    } else {
        // Numbers and booleans become text here too, so a uint 5 is added as "5".
        out << value.toString();
    }
}

// Reading moves the argument's cursor. Every case must consume exactly the one element it stands
// on, or the atEnd() loops of the enclosing call would not finish.
void AddTexts(const QDBusArgument& arg, QStringList& out) {
    switch (arg.currentType()) {
    case QDBusArgument::StructureType:
        arg.beginStructure();
        while (!arg.atEnd()) AddTexts(arg, out);
        arg.endStructure();
        break;
    case QDBusArgument::ArrayType:
        if (arg.currentSignature() == "ay") {
            QByteArray bytes;
            // The bytes are read only to move the cursor past them; nothing is added to the list.
            arg >> bytes;
            break;
        }
        arg.beginArray();
        while (!arg.atEnd()) AddTexts(arg, out);
        arg.endArray();
        break;
    case QDBusArgument::MapType:
        arg.beginMap();
        while (!arg.atEnd()) {
            arg.beginMapEntry();
            // The first call consumes the entry's key, the second its value.
            AddTexts(arg, out);
            AddTexts(arg, out);
            arg.endMapEntry();
        }
        arg.endMap();
        break;
    default:
        // asVariant() takes one basic value or variant off the cursor, and the other overload
        // unwraps it.
        AddTexts(arg.asVariant(), out);
        break;
    }
}

// One dbusmenu node (ia{sv}av): its id and label, then its children.
void AddMenuItems(const QDBusArgument& arg, std::vector<std::pair<int, QString>>& out) {
    // Fields must be read in signature order: id, property map, children. A node without a label
    // keeps an empty string, so it still appears in the result.
    int id = 0;
    QString label;
    arg.beginStructure();
    arg >> id;
    arg.beginMap();
    while (!arg.atEnd()) {
        QString key;
        QDBusVariant value;
        arg.beginMapEntry();
        arg >> key >> value;
        arg.endMapEntry();
        if (key == "label") label = value.variant().toString();
    }
    arg.endMap();
    // Added before the children are visited, so parents come first: node 0 with children 1 and 2,
    // where 1 holds 3, gives 0, 1, 3, 2.
    out.emplace_back(id, label);
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        AddMenuItems(child.variant().value<QDBusArgument>(), out);
    }
    arg.endArray();
    arg.endStructure();
}

// Makes each host's connection name unique in the process; connectToBus with a name already in use
// would hand back the existing connection.
std::atomic<int> gHostCounter{0};

}  // namespace

QStringList DBusTexts(const QVariant& value) {
    QStringList out;
    AddTexts(value, out);
    return out;
}

// The connection is opened under name_, which therefore has to stay declared before connection_ in
// the class.
DBusTestHost::DBusTestHost(const std::string& address)
    : name_(QString("zumi-test-host-%1").arg(gHostCounter.fetch_add(1))),
      connection_(QDBusConnection::connectToBus(QString::fromStdString(address), name_)) {
    thread_.start();
}

// Paths are unregistered and the bus left first, so no new calls reach the objects. They are
// deleted only after wait() returns, when their thread can no longer be running them.
DBusTestHost::~DBusTestHost() {
    for (auto& [path, object] : served_) connection_.unregisterObject(path);
    QDBusConnection::disconnectFromBus(name_);
    thread_.quit();
    thread_.wait();
    for (auto& entry : served_) delete entry.second;
}

// Takes ownership of the object, which must have no parent and belong to the calling thread, as
// moveToThread requires. It is listed before registration, so the destructor deletes it even when
// this returns false.
bool DBusTestHost::Serve(const QString& service, const QString& path, QDBusVirtualObject* object) {
    object->moveToThread(&thread_);
    served_.emplace_back(path, object);
    return connection_.registerService(service) && connection_.registerVirtualObject(path, object);
}

// Blocks the calling thread. An error or a timeout gives an empty list, the same as a reply
// without arguments.
QVariantList DBusTestHost::Call(const QString& service, const QString& path, const QString& interface,
                                const QString& member, const QVariantList& args) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, member);
    call.setArguments(args);
    const QDBusMessage reply = connection_.call(call, QDBus::Block, 10000);
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments() : QVariantList{};
}

TestNotificationServer::TestNotificationServer(QStringList capabilities) : capabilities_(std::move(capabilities)) {}

// Only describes the interface; handleMessage does the dispatching by itself, so a change to one
// needs the matching change in the other.
QString TestNotificationServer::introspect(const QString&) const {
    return "<interface name=\"org.freedesktop.Notifications\">"
           "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
           "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/>"
           "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
           "<arg type=\"as\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/>"
           "<arg type=\"u\" direction=\"out\"/></method>"
           "<method name=\"CloseNotification\"><arg type=\"u\" direction=\"in\"/></method>"
           "<signal name=\"ActionInvoked\"><arg type=\"u\"/><arg type=\"s\"/></signal>"
           "<signal name=\"NotificationClosed\"><arg type=\"u\"/><arg type=\"u\"/></signal>"
           "</interface>";
}

// Returning false leaves the message to QtDBus to answer. Once the interface matches, every branch
// replies itself and the result is true.
bool TestNotificationServer::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.interface() != "org.freedesktop.Notifications") return false;
    const QVariantList args = message.arguments();
    std::lock_guard<std::mutex> g(lock_);
    if (message.member() == "GetCapabilities") {
        ++capabilityCalls_;
        connection.send(message.createReply(QVariant(capabilities_)));
    } else if (message.member() == "Notify" && args.size() == 8) {
        NotifyCall call;
        call.app = args[0].toString();
        call.replaces = args[1].toUInt();
        call.summary = args[3].toString();
        call.body = args[4].toString();
        call.actions = args[5].toStringList();
        // The a{sv} hints arrive marshalled, so they are streamed out into the map.
        args[6].value<QDBusArgument>() >> call.hints;
        call.timeout = args[7].toInt();
        // The first new notification gets 100, the next 101. One that replaces 100 keeps 100 and
        // uses up no number; a refused one stays at 0.
        if (!refusing_) call.id = call.replaces != 0 ? call.replaces : nextId_++;
        // Recorded before the reply is sent, so a client that has its answer can already be found
        // in Calls(), refused or not.
        calls_.push_back(call);
        if (refusing_)
            connection.send(message.createErrorReply("org.freedesktop.Notifications.Refused", "refused"));
        else
            connection.send(message.createReply(QVariant::fromValue(call.id)));
    } else if (message.member() == "CloseNotification" && args.size() == 1) {
        closeCalls_.push_back(args[0].toUInt());
        connection.send(message.createReply());
        QDBusMessage closed = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                         "org.freedesktop.Notifications", "NotificationClosed");
        // The u suffix matters: the signal is declared with two unsigned arguments, and a plain 3
        // would be sent as a signed integer.
        closed << args[0].toUInt() << 3u;
        connection.send(closed);
    } else {
        // A known method with the wrong number of arguments ends here as well, for example Notify
        // with seven.
        connection.send(message.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod", message.member()));
    }
    return true;
}

void TestNotificationServer::SetRefusing(bool refusing) {
    std::lock_guard<std::mutex> g(lock_);
    refusing_ = refusing;
}

// Returns a copy made under the lock, so the caller can go through it while the host's thread
// records more calls.
std::vector<NotifyCall> TestNotificationServer::Calls() {
    std::lock_guard<std::mutex> g(lock_);
    return calls_;
}

std::vector<uint> TestNotificationServer::CloseCalls() {
    std::lock_guard<std::mutex> g(lock_);
    return closeCalls_;
}

int TestNotificationServer::CapabilityCalls() {
    std::lock_guard<std::mutex> g(lock_);
    return capabilityCalls_;
}

// Touches none of the recorded state, hence no lock; the id is sent as given, whether or not
// Notify ever issued it.
void TestNotificationServer::InvokeAction(QDBusConnection& connection, uint id, const QString& key) {
    QDBusMessage signal =
        QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked");
    signal << id << key;
    connection.send(signal);
}

// Unlike a CloseNotification call, this adds nothing to CloseCalls(), and the test picks the
// reason.
void TestNotificationServer::EmitClosed(QDBusConnection& connection, uint id, uint reason) {
    QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "NotificationClosed");
    signal << id << reason;
    connection.send(signal);
}

QString TestStatusNotifierWatcher::introspect(const QString&) const {
    return "<interface name=\"org.kde.StatusNotifierWatcher\">"
           "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
           "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
           "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
           "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
           "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
           "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
           "</interface>";
}

bool TestStatusNotifierWatcher::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    const QVariantList args = message.arguments();
    std::lock_guard<std::mutex> g(lock_);
    if (message.interface() == "org.freedesktop.DBus.Properties") {
        // Built anew for each request, so it reflects the items registered so far. Get wraps its
        // one value in a QDBusVariant because the reply must have type v, while GetAll sends the
        // whole map.
        const QVariantMap all = {{"RegisteredStatusNotifierItems", items_},
                                 {"IsStatusNotifierHostRegistered", true},
                                 {"ProtocolVersion", 0}};
        if (message.member() == "Get" && args.size() == 2)
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(all.value(args[1].toString())))));
        else if (message.member() == "GetAll")
            connection.send(message.createReply(all));
        else
            return false;
        return true;
    }
    if (message.interface() != "org.kde.StatusNotifierWatcher") return false;
    if (message.member() == "RegisterStatusNotifierItem" && args.size() == 1) {
        // An item may name itself by its path only; then its bus name is the sender's.
        const QString service = args[0].toString();
        // An argument "/Item" sent by ":1.7" is stored as ":1.7", while "org.example.Item" is
        // stored unchanged. Registering twice lists the name twice.
        items_ << (service.startsWith('/') ? message.service() : service);
    }
    // Other methods of this interface, such as RegisterStatusNotifierHost, also get this empty
    // reply, but nothing is stored for them.
    connection.send(message.createReply());
    return true;
}

QStringList TestStatusNotifierWatcher::Items() {
    std::lock_guard<std::mutex> g(lock_);
    return items_;
}

// Asks for the layout from the root, node 0, at unlimited depth (-1). The reply holds a revision
// and the root node, so only the second value is walked; a failed call gives an empty result.
std::vector<std::pair<int, QString>> DBusMenuItems(DBusTestHost& host, const QString& service) {
    const QVariantList reply = host.Call(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                         {0, -1, QStringList()});
    std::vector<std::pair<int, QString>> items;
    if (reply.size() == 2) AddMenuItems(reply[1].value<QDBusArgument>(), items);
    return items;
}

}  // namespace zumi_test
