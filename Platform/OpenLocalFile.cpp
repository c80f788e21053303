/*
 * Judges a path by file kind and MIME type, then starts xdg-open or asks the file manager over
 * D-Bus. OpenLocalFile acts on the verdict of DecideLocalFileOpen and turns to ShowInFolder for
 * runnable types; that function tries D-Bus first and xdg-open on the folder second. Both start
 * programs through OpenFileLaunch, where an installed launcher takes the place of Spawn. That
 * launcher is the state kept between calls, and a mutex guards it.
 */
#include "Platform/OpenLocalFile.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QMimeDatabase>
#include <QMimeType>
#include <QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <array>
#include <mutex>
#include <thread>

#include "Platform/Debugger.h"
#include "Platform/Spawn.h"

namespace zplat {
namespace {

// Types that run code when the desktop "opens" them; a type counts when it is one of these
// or a sub-class of one (most script languages are sub-classes of x-executable).
constexpr std::array<const char*, 24> kOpenFileRunnableTypes = {
    "application/x-executable",
    "application/x-pie-executable",
    "application/x-sharedlib",
    "application/x-object",
    "application/x-shellscript",
    "application/x-desktop",
    "application/x-java-archive",
    "application/x-java-jnlp-file",
    "application/x-appimage",
    "application/vnd.appimage",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.snap",
    "application/x-msi",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-ms-ne-executable",
    "application/x-ms-shortcut",
    "application/x-bat",
    "text/x-python",
    "text/x-python3",
    "application/x-perl",
};

std::mutex gOpenFileLock;
std::function<bool(const std::vector<std::string>&)> gOpenFileLauncher;

// inherits() holds for the type itself and for its ancestors, so the table needs only the base
// types. An invalid type counts as not runnable.
bool OpenFileIsRunnable(const QMimeType& type) {
    if (!type.isValid()) return false;
    for (const char* name : kOpenFileRunnableTypes)
        if (type.inherits(QString::fromLatin1(name))) return true;
    return false;
}

bool OpenFileLaunch(const std::vector<std::string>& argv) {
    std::function<bool(const std::vector<std::string>&)> launcher;
    {
        std::lock_guard<std::mutex> g(gOpenFileLock);
        // Copied under the lock and called after it is released, so a launcher may replace itself
        // without a deadlock and a slow one holds nobody up.
        launcher = gOpenFileLauncher;
    }
    if (launcher) return launcher(argv);
    // An installed launcher has already been given the list as it is; only the real start needs a
    // first element.
    if (argv.empty()) return false;
    pid_t pid = 0;
    if (!Spawn(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()), &pid)) return false;
    // xdg-open hands the file to the program and ends; reap it so no zombie stays behind.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    // True means the opener was started. Its exit status is discarded, so a failure inside
    // xdg-open does not show here.
    return true;
}

bool OpenFileIsRegular(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, so a symbolic link fails the test even when it points to a
    // regular file.
    return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool OpenFileAskFileManager(const std::string& path) {
    // QtDBus needs the application object; without it there is no bus to ask.
    if (!QCoreApplication::instance()) return false;
    // A connection per request: the session bus is the one the environment names now.
    const QString name = QStringLiteral("zumi-show-in-folder");
    bool shown = false;
    {
        // libdbus remembers the session address it saw first, so the address is passed on.
        const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        QDBusConnection bus = address.isEmpty()
                                  ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                                  : QDBusConnection::connectToBus(address, name);
        if (bus.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
            const QString uri = QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded);
            call.setArguments({QStringList{uri}, QString()});
            // Blocks the calling thread for up to three seconds. A timeout arrives as an error
            // message, so it counts as not shown and ShowInFolder goes on to xdg-open.
            const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
            shown = reply.type() == QDBusMessage::ReplyMessage;
            if (!shown) Log("Show in folder: no file manager: " + reply.errorMessage().toStdString(), 2);
        }
    }
    // Qt keeps a named connection until it is disconnected by name, and would hand the same one to
    // the next request. The block above has ended, so no QDBusConnection object still holds it.
    QDBusConnection::disconnectFromBus(name);
    return shown;
}

}  // namespace

LocalFileVerdict DecideLocalFileOpen(const std::string& path, std::string* type) {
    // Returns before any type is looked up, so *type keeps its old value for a missing file.
    if (!OpenFileIsRegular(path)) return LocalFileVerdict::Missing;
    const QMimeDatabase db;
    const QString file = QString::fromStdString(path);
    const QMimeType byContent = db.mimeTypeForFile(file, QMimeDatabase::MatchContent);
    const QMimeType byName = db.mimeTypeForFile(file, QMimeDatabase::MatchExtension);
    // The content type comes first, then the name's: a shell script named "x.pdf" gives
    // "application/x-shellscript application/pdf".
    if (type) *type = byContent.name().toStdString() + " " + byName.name().toStdString();
    if (OpenFileIsRunnable(byContent) || OpenFileIsRunnable(byName)) return LocalFileVerdict::ShowFolder;
    return LocalFileVerdict::Open;
}

bool OpenLocalFile(const std::string& path) {
    std::string type;
    switch (DecideLocalFileOpen(path, &type)) {
        case LocalFileVerdict::Missing:
            Log("Open file: not a regular file", 1);
            return false;
        case LocalFileVerdict::ShowFolder:
            Log("Open file: runnable type (" + type + "), showing its folder instead", 1);
            // The result is that of showing the folder, so true does not mean the file itself was
            // opened. A relative path is refused there too.
            return ShowInFolder(path);
        case LocalFileVerdict::Open:
            break;
    }
    // "--" is not understood by xdg-open; a path that starts with "/" cannot be read as an option.
    const std::string absolute = path.front() == '/' ? path : std::string();
    // Reading path.front() above needs a non-empty path, which holds because an empty one got the
    // verdict Missing. A path such as "docs/a.pdf" leaves `absolute` empty and ends here.
    if (absolute.empty()) {
        Log("Open file: refused a relative path", 0);
        return false;
    }
    if (!OpenFileLaunch({"/usr/bin/xdg-open", absolute})) {
        Log("Open file: the desktop's opener could not be started", 0);
        return false;
    }
    return true;
}

bool ShowInFolder(const std::string& path) {
    // The leading slash also ensures that the search for the last slash below finds one.
    if (path.empty() || path.front() != '/') return false;
    if (OpenFileAskFileManager(path)) return true;
    // "/home/u/a.sh" gives "/home/u"; "/a.sh" gives an empty string, which the next line turns
    // into the root folder.
    std::string folder = path.substr(0, path.find_last_of('/'));
    if (folder.empty()) folder = "/";
    return OpenFileLaunch({"/usr/bin/xdg-open", folder});
}

void SetDesktopLauncherForTesting(std::function<bool(const std::vector<std::string>&)> launcher) {
    std::lock_guard<std::mutex> g(gOpenFileLock);
    // Stays in force for the whole process until set again; an empty function brings back the
    // route through Spawn.
    gOpenFileLauncher = std::move(launcher);
}

}  // namespace zplat
