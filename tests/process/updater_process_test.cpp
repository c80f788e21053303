// The real program and its updates: a signed package in the data folder is installed at
// start-up into the install folder and its program starts with the same arguments; a package
// that is unsigned, altered or unsafe is deleted before anything of it is unpacked or run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Tools/URL/zumiVersion.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "support/HttpsTestServer.h"
#include "support/PrivateDesktop.h"
#include "support/UpdatePackages.h"

namespace {

using namespace zumiproc;
namespace fs = std::filesystem;

// One home with an install folder holding the test build's zumi itself (a hard link, so the
// running program is the installed one) and the install values naming it and the key.
struct InstalledHome {
    Home home;
    std::string install = home.dir + "/opt/zumi";
    std::string program = install + "/zumi";
    std::string argsFile = home.dir + "/new-program-args.txt";
    zumitest::UpdateSigner signer;
    unsigned running = static_cast<unsigned>(GetAppBuildNumber());

    InstalledHome() {
        fs::create_directories(install);
        if (link(ZUMI_BINARY, program.c_str()) != 0) fs::copy_file(ZUMI_BINARY, program);
        const std::string hive = "{\"Software\\\\Zumi\\\\Client\": {"
                                 "\"InstallDir\": {\"type\": \"string\", \"data\": \"" + install + "\"}, "
                                 "\"UpdateSigningKey\": {\"type\": \"string\", \"data\": \"" + signer.PublicKeyBase64() +
                                 "\"}}}";
        home.Write("config/zumi/registry.json", hive);
        fs::create_directories(home.dir + "/data/Zumi");
    }
    // The archive of an install folder: the program of `build` and a file beside it.
    std::string Tar(unsigned build) const {
        const std::string content = home.dir + "/content" + std::to_string(build);
        fs::create_directories(content + "/share");
        zumitest::WriteBytes(content + "/zumi", zumitest::StampedProgram(build, argsFile), 0755);
        zumitest::WriteBytes(content + "/share/readme.txt", "the new version", 0644);
        return zumitest::TarOfFolder(content, home.dir);
    }
    std::string PutPackage(unsigned build, const std::string& bytes) const {
        const std::string path = home.Data("zumi" + std::to_string(build) + ".update");
        zumitest::WriteBytes(path, bytes);
        return path;
    }
    bool StillTheTestBuild() const {
        struct stat a {}, b {};
        return stat(program.c_str(), &a) == 0 && stat(ZUMI_BINARY, &b) == 0 && a.st_ino == b.st_ino;
    }
};

TEST(ZumiUpdates, ASignedPackageInstallsAtStartAndItsProgramStartsWithTheSameArguments) {
    InstalledHome h;
    const std::string package = h.PutPackage(h.running + 1, h.signer.Package(h.Tar(h.running + 1)));
    Child zumi(h.home, {"-quiet_start", "-lang", "en"}, {}, {}, Arguments::LogAndLoopbackWebApi,
               h.program.c_str());
    ASSERT_TRUE(zumi.Started());
    ASSERT_TRUE(WaitForText(h.argsFile, "\n", 60s)) << LastLinesOf(ReadLog(h.home.Log()), 30) << zumi.Stderr();
    // The old client ends of itself once the new program runs.
    const int status = zumi.Wait(60s);
    ASSERT_NE(-1, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    // The same arguments, the one-time switch dropped.
    EXPECT_EQ("-debug_file\n" + h.home.Log() + "\n-webapiBaseUrl\nhttps://127.0.0.1:9\n-xmpp_server\n127.0.0.1\n"
              "-lang\nen\n",
              ReadFile(h.argsFile));
    EXPECT_NE(ReadFile(h.program).find("ZumiProductVersion=9.9.9." + std::to_string(h.running + 1)), std::string::npos);
    EXPECT_EQ("the new version", ReadFile(h.install + "/share/readme.txt"));
    EXPECT_FALSE(fs::exists(package));
    const std::string log = ReadLog(h.home.Log());
    EXPECT_NE(log.find("check_install_update: in running_from_installed"), std::string::npos);
    EXPECT_NE(log.find("installed into " + h.install), std::string::npos);
    // Only the install folder is left in its parent: nothing unpacked stays beside it.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(h.home.dir + "/opt"), fs::directory_iterator()));
}

// Nothing of a refused package runs: the client starts as it is, the package is gone and the
// log says why.
TEST(ZumiUpdates, AnUnsignedAlteredOrUnsafePackageIsDeletedAndNothingOfItRuns) {
    struct Row {
        const char* what;
        const char* why;
    };
    const std::vector<Row> rows = {{"other key", "the signature does not check"},
                                   {"flipped byte", "the signature does not check"},
                                   {"escaping member", "an archive member is refused"},
                                   {"older version", "not newer than the running client"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        InstalledHome h;
        const unsigned newer = h.running + 1;
        std::string bytes;
        const std::string what = row.what;
        if (what == "other key") {
            zumitest::UpdateSigner other;
            bytes = other.Package(h.Tar(newer));
        } else if (what == "flipped byte") {
            bytes = h.signer.Package(h.Tar(newer));
            bytes[bytes.size() - 3000] ^= 0x20;
        } else if (what == "escaping member") {
            bytes = h.signer.Package(zumitest::CraftTar(
                {{.name = "zumi", .content = zumitest::StampedProgram(newer, h.argsFile), .mode = 0755},
                 {.name = "../../escaped", .content = "escaped"}}));
        } else {
            bytes = h.signer.Package(h.Tar(h.running - 1));
        }
        const std::string package = h.PutPackage(newer, bytes);
        Child zumi(h.home, {}, {}, {}, Arguments::LogAndLoopbackWebApi, h.program.c_str());
        ASSERT_TRUE(zumi.Started());
        ASSERT_TRUE(WaitForText(h.home.Log(), package + " deleted: " + row.why, 60s))
            << LastLinesOf(ReadLog(h.home.Log()), 30);
        ASSERT_TRUE(WaitForText(h.home.Log(), kReady, 60s)) << LastLinesOf(ReadLog(h.home.Log()), 30);
        EXPECT_FALSE(fs::exists(package));
        EXPECT_FALSE(fs::exists(h.argsFile));
        EXPECT_FALSE(fs::exists(h.home.dir + "/escaped"));
        EXPECT_TRUE(h.StillTheTestBuild());
        zumi.Signal(SIGTERM);
        EXPECT_NE(-1, zumi.Wait(60s));
    }
}

// A server that requires a newer client: the required-update dialog downloads the package from
// the service, enables Update after its five seconds, and a real click installs the package as
// the client ends; the new program starts with the client's arguments.
TEST(ZumiUpdates, TheRequiredUpdateDialogDownloadsAndUpdateInstallsAndRestarts) {
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    zumi_test::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    InstalledHome h;
    const unsigned required = h.running + 1;
    zumitest::HttpsTestServer server;
    server.Route("GET", "/api/pre_settings",
                 zumitest::TestResponse{200, {{"Content-Type", "application/json"}},
                                        "{\"winMinVersion\":" + std::to_string(required) + ",\"updateBaseUrl\":\"" +
                                            server.Url("/updates") + "\"}"});
    const std::string name = "zumi" + std::to_string(required) + ".update";
    server.Route("GET", "/updates/" + name, zumitest::TestResponse{200, {}, h.signer.Package(h.Tar(required))});
    Child zumi(h.home, {"-webapiBaseUrl", server.Url("")},
               {PortEnv(PortBase(1)), "ZUMI_CA_BUNDLE=" + server.CaFile(), "QT_QPA_PLATFORM=xcb",
                "DISPLAY=" + x.display(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address(), kNoLeakCheck},
               {}, Arguments::LogAndLoopbackWebApi, h.program.c_str());
    ASSERT_TRUE(zumi.Started());
    const std::string ready = "UpdateUI: the update is ready, Update enabled at ";
    ASSERT_TRUE(WaitForText(h.home.Log(), ready, 90s)) << LastLinesOf(ReadLog(h.home.Log()), 30);
    const std::string log = ReadLog(h.home.Log());
    // Not before its five seconds: the download from loopback takes far less.
    EXPECT_NE(log.find("UpdateUI: downloading version " + std::to_string(required)), std::string::npos);
    EXPECT_TRUE(fs::exists(h.home.Data(name)));
    int cx = 0, cy = 0;
    ASSERT_TRUE(PointAfter(NewestLineWith(log, ready), ready, cx, cy)) << NewestLineWith(log, ready);
    // The dialog raised itself over the welcome window once Update was ready.
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return TopmostTitleAt(x.display(), cx, cy) == "Update Progress"; }, 30s))
        << TopmostTitleAt(x.display(), cx, cy);
    KeepScreenshot(x.display(), "required-update-ready.png");
    ASSERT_TRUE(ClickAtScreen(x.display(), cx, cy));
    ASSERT_TRUE(WaitForText(h.argsFile, "\n", 90s)) << LastLinesOf(ReadLog(h.home.Log()), 30);
    EXPECT_NE(-1, zumi.Wait(60s));
    EXPECT_NE(ReadFile(h.argsFile).find("-webapiBaseUrl\n" + server.Url("") + "\n"), std::string::npos)
        << ReadFile(h.argsFile);
    EXPECT_NE(ReadFile(h.program).find("ZumiProductVersion=9.9.9." + std::to_string(required)), std::string::npos);
    EXPECT_FALSE(fs::exists(h.home.Data(name)));
    EXPECT_NE(ReadLog(h.home.Log()).find("UpdateUI: ended with 1"), std::string::npos);
}

}  // namespace
