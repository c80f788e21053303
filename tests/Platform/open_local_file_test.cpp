#include "Platform/OpenLocalFile.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVirtualObject>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "support/DBusTestServices.h"
#include "support/PrivateDesktop.h"
#include "support/TestFolders.h"

namespace {

// Records every program start instead of making it.
class RecordingLauncher {
public:
    RecordingLauncher() {
        zplat::SetDesktopLauncherForTesting([this](const std::vector<std::string>& argv) {
            std::lock_guard<std::mutex> g(lock_);
            starts_.push_back(argv);
            return true;
        });
    }
    ~RecordingLauncher() { zplat::SetDesktopLauncherForTesting(nullptr); }
    std::vector<std::vector<std::string>> Starts() {
        std::lock_guard<std::mutex> g(lock_);
        return starts_;
    }

private:
    std::mutex lock_;
    std::vector<std::vector<std::string>> starts_;
};

// The file manager as the bus shows it: records the addresses it is asked to show.
class RecordingFileManager : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != "ShowItems") return false;
        {
            std::lock_guard<std::mutex> g(lock);
            shown += zumi_test::DBusTexts(message.arguments().value(0));
        }
        connection.send(message.createReply());
        return true;
    }
    QStringList Shown() {
        std::lock_guard<std::mutex> g(lock);
        return shown;
    }
    std::mutex lock;
    QStringList shown;
};

std::string WriteFile(const std::string& folder, const std::string& name, const std::string& bytes) {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string ProgramBytes() {
    // A real ELF program: what a peer could send under any name.
    return zumi_test::ReadFile("/bin/true");
}

const std::string kPngBytes = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 25);

struct OpenCase {
    const char* label;
    const char* name;
    std::string bytes;
    zplat::LocalFileVerdict verdict;
};

TEST(OpenLocalFileTest, DocumentsOpenAndAnythingRunnableShowsItsFolder) {
    int argc = 1;
    char app_name[] = "open_local_file_test";
    char* argv[] = {app_name, nullptr};
    QCoreApplication app(argc, argv);
    zumi_test::EnvScope env;
    // No file manager on the bus: showing a folder falls back to xdg-open of the folder.
    env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zumi-test-bus");
    zumi_test::TempFolder folder("zumi-open-file");
    ASSERT_FALSE(ProgramBytes().empty());

    const std::vector<OpenCase> cases = {
        {"a PDF", "report.pdf", "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n", zplat::LocalFileVerdict::Open},
        {"a PNG", "photo.png", kPngBytes, zplat::LocalFileVerdict::Open},
        {"plain text", "notes.txt", "just words\n", zplat::LocalFileVerdict::Open},
        {"a shell script named .pdf", "invoice.pdf", "#!/bin/sh\nrm -rf \"$HOME\"\n", zplat::LocalFileVerdict::ShowFolder},
        {"an ELF named .txt", "readme.txt", ProgramBytes(), zplat::LocalFileVerdict::ShowFolder},
        {"a .desktop launcher", "readme.desktop", "[Desktop Entry]\nType=Application\nName=x\nExec=sh -c id\n",
         zplat::LocalFileVerdict::ShowFolder},
        {"a launcher named .txt", "launcher.txt", "[Desktop Entry]\nType=Application\nName=x\nExec=sh -c id\n",
         zplat::LocalFileVerdict::ShowFolder},
        {"a Python script", "tool.py", "print('hi')\n", zplat::LocalFileVerdict::ShowFolder},
        {"a jar", "app.jar", std::string("PK\x03\x04", 4) + std::string(26, '\0'), zplat::LocalFileVerdict::ShowFolder},
        {"an AppImage", "app.AppImage", "data", zplat::LocalFileVerdict::ShowFolder},
        {"a Debian package", "tool.deb", "!<arch>\ndebian-binary   ", zplat::LocalFileVerdict::ShowFolder},
        {"a DOS executable", "setup.exe", std::string("MZ\x90\0\3\0\0\0", 8), zplat::LocalFileVerdict::ShowFolder},
        {"a shared library", "libx.so", ProgramBytes(), zplat::LocalFileVerdict::ShowFolder},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = WriteFile(folder.path(), c.name, c.bytes);
        std::string type;
        EXPECT_EQ(zplat::DecideLocalFileOpen(path, &type), c.verdict) << type;

        RecordingLauncher launcher;
        EXPECT_TRUE(zplat::OpenLocalFile(path));
        const auto starts = launcher.Starts();
        ASSERT_EQ(starts.size(), 1u);
        const std::string expected = c.verdict == zplat::LocalFileVerdict::Open ? path : folder.path();
        EXPECT_EQ(starts[0], (std::vector<std::string>{"/usr/bin/xdg-open", expected}));
    }

    // A folder, a missing file and a symbolic link are never handed on.
    std::filesystem::create_symlink(folder.path() + "/report.pdf", folder.path() + "/link.pdf");
    for (const std::string& path : {folder.path(), folder.path() + "/absent.pdf", folder.path() + "/link.pdf"}) {
        SCOPED_TRACE(path);
        RecordingLauncher launcher;
        EXPECT_EQ(zplat::DecideLocalFileOpen(path), zplat::LocalFileVerdict::Missing);
        EXPECT_FALSE(zplat::OpenLocalFile(path));
        EXPECT_TRUE(launcher.Starts().empty());
    }
}

TEST(OpenLocalFileTest, TheFileManagerShowsTheRefusedFileSelected) {
    int argc = 1;
    char app_name[] = "open_local_file_test";
    char* argv[] = {app_name, nullptr};
    QCoreApplication app(argc, argv);
    zumi_test::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    zumi_test::EnvScope env;
    env.Set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    zumi_test::DBusTestHost host(bus.address());
    ASSERT_TRUE(host.Connected());
    auto* manager = new RecordingFileManager;
    ASSERT_TRUE(host.Serve("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", manager));

    zumi_test::TempFolder folder("zumi-open-file");
    const std::string path = WriteFile(folder.path(), "a b#.sh", "#!/bin/sh\nid\n");
    RecordingLauncher launcher;
    EXPECT_TRUE(zplat::OpenLocalFile(path));
    EXPECT_TRUE(launcher.Starts().empty());
    const QStringList shown = manager->Shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].toStdString(), "file://" + folder.path() + "/a%20b%23.sh");
}

}  // namespace
