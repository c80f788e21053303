// The real program and its updates: a signed package in the data folder is installed at
// start-up into the install folder and its program starts with the same arguments; a package
// that is unsigned, altered or unsafe is deleted before anything of it is unpacked or run. On
// a private X server: the required-update dialog, the update notice of a signed-in session
// (Install Now installs and restarts), and the box a peer's need-to-update message brings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include <QImage>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "Tools/URL/zumiVersion.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/HttpsTestServer.h"
#include "support/PrivateDesktop.h"
#include "support/UpdatePackages.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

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

    // `moreValues`: further install values, each `"Name": {…}, ` as in the hive's file.
    explicit InstalledHome(const std::string& moreValues = {}) {
        fs::create_directories(install);
        if (link(ZUMI_BINARY, program.c_str()) != 0) fs::copy_file(ZUMI_BINARY, program);
        const std::string hive = "{\"Software\\\\Zumi\\\\Client\": {" + moreValues +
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

// The centre "x,y" that follows `label + " at "` in a log line.
bool PointOf(const std::string& line, const std::string& label, int& x, int& y) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(label + " at (-?\\d+),(-?\\d+)"))) return false;
    x = std::stoi(m[1]);
    y = std::stoi(m[2]);
    return true;
}

std::string CompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// A signed-in session whose server parameters carry an update notice: the window shows on the
// user's screen with the release notes, and a real click on Install Now downloads the offered
// package from the service, installs it as the client ends and starts the new program.
TEST(ZumiUpdates, TheNoticeOfASignedInSessionInstallsTheOfferedVersionAndRestarts) {
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    zumi_test::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    InstalledHome h;
    const unsigned offered = h.running + 1;
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-4"}}, .modules = {"private"}});
    XmppSignInService service(prosody);
    Json::Value pre = service.analytics.PreLoginParameters();
    pre["winMinVersion"] = 1;
    pre["xmppServer"] = prosody.domain();
    // Where updates come from, with the version the service offers.
    pre["updateBaseUrl"] = service.web.Url("/updates");
    pre["winUpdateVersion"] = offered;
    service.web.Route("GET", "/api/pre_settings",
                      zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, CompactJson(pre)});
    Json::Value post = service.analytics.PostLoginParameters();
    post["gdpr_accepted"] = true;
    post["updateRequired"]["mandatory"] = false;
    post["updateRequired"]["latestVersion"] = "9.9.9";
    post["updateRequired"]["latestVersionNumber"] = offered;
    post["updateRequired"]["releaseNotes"] = "<b>Faster calls</b>";
    service.web.Route("GET", "/api/settings",
                      zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, CompactJson(post)});
    const std::string name = "zumi" + std::to_string(offered) + ".update";
    // Slow enough for the button's dots to be seen.
    zumitest::TestResponse package{200, {}, h.signer.Package(h.Tar(offered))};
    package.delay = 1500ms;
    service.web.Route("GET", "/updates/" + name, package);

    std::vector<std::string> env = service.Environment(3);
    env.insert(env.end(),
               {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    Child zumi(h.home, service.Arguments("alice", "Alice-Pw-4"), env, {}, Arguments::LogAndLoopbackWebApi,
               h.program.c_str());
    ASSERT_TRUE(zumi.Started());
    const std::string shown = "UpdateWarningWindow: shown";
    ASSERT_TRUE(WaitForText(h.home.Log(), shown, 90s)) << LastLinesOf(ReadLog(h.home.Log()), 30);
    std::string log = ReadLog(h.home.Log());
    const std::string line = NewestLineWith(log, shown);
    // An optional notice: Remind Me Later, no Exit.
    int cx = 0, cy = 0, rx = 0, ry = 0;
    ASSERT_TRUE(PointOf(line, "btnInstallNow", cx, cy)) << line;
    EXPECT_TRUE(PointOf(line, "btnRemindLater", rx, ry)) << line;
    EXPECT_EQ(line.find("btnExit"), std::string::npos) << line;
    EXPECT_NE(log.find("handleUpdateAvailableNotificationParams: mandatory: 0 latestVersion: 9.9.9 (" +
                       std::to_string(offered) + ")"),
              std::string::npos);
    // The main window comes up beside it; with no window manager here to keep the notice above
    // its parent, the test brings it forward as a click into it would.
    ASSERT_TRUE(WaitForText(h.home.Log(), "Main window shown", 60s)) << LastLinesOf(ReadLog(h.home.Log()), 30);
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            RaiseWindowsOf(x.display(), zumi.Pid(), cx - 5, cy - 5, 10, 10);
            return TopmostTitleAt(x.display(), cx, cy) == "Update Available";
        },
        30s))
        << TopmostTitleAt(x.display(), cx, cy);
    KeepScreenshot(x.display(), "update-notice-available.png");
    // The main window can still come forward over the notice after that check (it is shown and
    // activated on its own turn of the event loop): a click that landed on it is tried again,
    // the notice raised first, until the notice took it.
    const std::string downloading = "UpdateWarningWindow: Install Now, downloading";
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            RaiseWindowsOf(x.display(), zumi.Pid(), cx - 5, cy - 5, 10, 10);
            if (TopmostTitleAt(x.display(), cx, cy) == "Update Available") ClickAtScreen(x.display(), cx, cy);
            return WaitForText(h.home.Log(), downloading, 3s);
        },
        60s))
        << line << "\n" << TopmostTitleAt(x.display(), cx, cy) << "\n" << LastLinesOf(ReadLog(h.home.Log()), 30);
    // The button's words move ("Installing" and one to three dots) while the package comes.
    const QImage pressed = GrabScreen(x.display(), cx - 50, cy - 12, 100, 24);
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return GrabScreen(x.display(), cx - 50, cy - 12, 100, 24) != pressed; }, 20s));
    KeepScreenshot(x.display(), "update-notice-installing.png");
    const std::string ready = "UpdateWarningWindow: the update is ready, installing as the client ends";
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::string now = ReadLog(h.home.Log());
            return now.find(ready) != std::string::npos || now.find("UpdateWarningWindow: the download failed") != std::string::npos;
        },
        90s));
    ASSERT_NE(ReadLog(h.home.Log()).find(ready), std::string::npos) << LastLinesOf(ReadLog(h.home.Log()), 30);
    ASSERT_TRUE(WaitForText(h.argsFile, "\n", 90s)) << LastLinesOf(ReadLog(h.home.Log()), 30);
    EXPECT_NE(-1, zumi.Wait(60s));
    EXPECT_NE(ReadFile(h.argsFile).find("-webapiBaseUrl\n" + service.web.Url("") + "\n"), std::string::npos)
        << ReadFile(h.argsFile);
    EXPECT_NE(ReadFile(h.program).find("ZumiProductVersion=9.9.9." + std::to_string(offered)), std::string::npos);
    EXPECT_FALSE(fs::exists(h.home.Data(name)));
    log = ReadLog(h.home.Log());
    EXPECT_NE(log.find("installed into " + h.install), std::string::npos);
    EXPECT_EQ(log.find("UpdateWarningWindow: the download failed"), std::string::npos);
}

// A required notice on the user's screen: Escape leaves it there (the user's only way on is
// Exit or the update), and Exit, clicked for real, ends the client without installing.
TEST(ZumiUpdates, ARequiredNoticeStaysThroughEscapeAndItsExitEndsTheClient) {
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    zumi_test::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    InstalledHome h;
    const unsigned offered = h.running + 1;
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-4"}}, .modules = {"private"}});
    XmppSignInService service(prosody);
    Json::Value pre = service.analytics.PreLoginParameters();
    pre["winMinVersion"] = 1;
    pre["xmppServer"] = prosody.domain();
    pre["updateBaseUrl"] = service.web.Url("/updates");
    service.web.Route("GET", "/api/pre_settings",
                      zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, CompactJson(pre)});
    Json::Value post = service.analytics.PostLoginParameters();
    post["gdpr_accepted"] = true;
    post["updateRequired"]["mandatory"] = true;
    post["updateRequired"]["latestVersion"] = "9.9.9";
    post["updateRequired"]["latestVersionNumber"] = offered;
    post["updateRequired"]["releaseNotes"] = "Needed now";
    service.web.Route("GET", "/api/settings",
                      zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, CompactJson(post)});

    std::vector<std::string> env = service.Environment(3);
    env.insert(env.end(),
               {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    Child zumi(h.home, service.Arguments("alice", "Alice-Pw-4"), env, {}, Arguments::LogAndLoopbackWebApi,
               h.program.c_str());
    ASSERT_TRUE(zumi.Started());
    const std::string shown = "UpdateWarningWindow: shown";
    ASSERT_TRUE(WaitForText(h.home.Log(), shown, 90s)) << LastLinesOf(ReadLog(h.home.Log()), 30);
    const std::string line = NewestLineWith(ReadLog(h.home.Log()), shown);
    int ex = 0, ey = 0;
    ASSERT_TRUE(PointOf(line, "btnExit", ex, ey)) << line;
    EXPECT_EQ(line.find("btnRemindLater"), std::string::npos) << line;
    ASSERT_TRUE(WaitForText(h.home.Log(), "Main window shown", 60s)) << LastLinesOf(ReadLog(h.home.Log()), 30);

    const std::string stays = "UpdateWarningWindow: Escape, the required notice stays";
    // The keyboard goes to the notice as it does for a user who clicks into it: on its release
    // notes, above its buttons, where a click changes nothing.
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            RaiseWindowsOf(x.display(), zumi.Pid(), ex - 5, ey - 60, 10, 10);
            if (TopmostTitleAt(x.display(), ex, ey - 60) == "Update Required") ClickAtScreen(x.display(), ex, ey - 60);
            if (!WaitForKeyboardFocus(x.display(), "Update Required", 2000)) return false;
            StrikeKey(x.display(), "Escape");
            return WaitForText(h.home.Log(), stays, 2s);
        },
        60s))
        << TopmostTitleAt(x.display(), ex, ey - 60) << "\n" << LastLinesOf(ReadLog(h.home.Log()), 30);
    const auto titles = ViewableWindowTitles(x.display());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Update Required"), titles.end());
    KeepScreenshot(x.display(), "update-required-after-escape.png");

    // The control: Exit, clicked where the notice drew it, ends the client and installs nothing.
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            RaiseWindowsOf(x.display(), zumi.Pid(), ex - 5, ey - 5, 10, 10);
            if (TopmostTitleAt(x.display(), ex, ey) == "Update Required") ClickAtScreen(x.display(), ex, ey);
            return zumi.Wait(3s) != -1;
        },
        60s))
        << TopmostTitleAt(x.display(), ex, ey) << "\n" << LastLinesOf(ReadLog(h.home.Log()), 30);
    EXPECT_TRUE(h.StillTheTestBuild());
    EXPECT_EQ(ReadLog(h.home.Log()).find("UpdateWarningWindow: Install Now"), std::string::npos);
}

// A peer's "updateneeded" message: from a stranger nothing shows; from a contact a box on the
// user's screen holds the notice as plain text, and a real click on Check for Updates hands the
// service's update page to the user's browser (a desktop entry of the test's, through xdg-open).
TEST(ZumiUpdates, AContactsNeedToUpdateMessageShowsTheBoxAndOpensTheUpdatePage) {
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    zumi_test::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    InstalledHome h("\"UserServicesHost\": {\"type\": \"string\", \"data\": \"portal.zumi.test\"}, ");
    // The browser: whatever address xdg-open gives it goes into a file.
    const std::string opened = h.home.dir + "/browser-opened.txt";
    const std::string browser = h.home.dir + "/test-browser.sh";
    zumitest::WriteBytes(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n", 0755);
    h.home.Write("data/applications/zumi-test-browser.desktop",
                 "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + browser +
                     " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    h.home.Write("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/https=zumi-test-browser.desktop\n"
                                         "x-scheme-handler/http=zumi-test-browser.desktop\n");
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-5"}, {"bob", "Bob-Pw-5"}, {"mallory", "Mal-Pw-5"}},
                                    .modules = {"private", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    std::vector<std::string> env = service.Environment(4);
    env.insert(env.end(),
               {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    Child zumi(h.home, service.Arguments("alice", "Alice-Pw-5"), env, {}, Arguments::LogAndLoopbackWebApi,
               h.program.c_str());
    ASSERT_TRUE(zumi.Started());
    ASSERT_TRUE(WaitForText(h.home.Log(), "XMPP: the account's database is ready, the sign-in succeeded", 90s))
        << LastLinesOf(ReadLog(h.home.Log()), 30);
    const std::string notice = "<b>Please update</b> to talk to bob";
    auto updateNeeded = [&](const std::string& body) {
        return "<message to='alice@localhost' type='chat' id='upd1'><subject>updateneeded</subject><body>" + body +
               "</body></message>";
    };
    xmpprig::XmppTestClient mallory(prosody, "mallory");
    mallory.SendXml(updateNeeded("from a stranger"));
    ASSERT_TRUE(WaitForText(h.home.Log(), "Contact Security: Ignore Update Needed from mallory@localhost", 30s))
        << LastLinesOf(ReadLog(h.home.Log()), 30);
    xmpprig::XmppTestClient bob(prosody, "bob");
    bob.SendXml(updateNeeded("&lt;b&gt;Please update&lt;/b&gt; to talk to bob"));
    const std::string shown = "ShowNeedToUpdateMessage: shown, ";
    ASSERT_TRUE(WaitForText(h.home.Log(), shown, 30s)) << LastLinesOf(ReadLog(h.home.Log()), 30);
    std::string log = ReadLog(h.home.Log());
    EXPECT_NE(log.find("ShowNeedToUpdateMessage(" + notice + ", 1)"), std::string::npos);
    EXPECT_EQ(log.find("ShowNeedToUpdateMessage(from a stranger"), std::string::npos);
    const std::string line = NewestLineWith(log, shown);
    int dx = 0, dy = 0, cx = 0, cy = 0;
    ASSERT_TRUE(PointOf(line, "Dismiss", dx, dy)) << line;
    ASSERT_TRUE(PointOf(line, "Check for Updates", cx, cy)) << line;
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return TopmostTitleAt(x.display(), cx, cy) == "Update Needed"; }, 30s))
        << TopmostTitleAt(x.display(), cx, cy);
    KeepScreenshot(x.display(), "need-to-update-box.png");
    ASSERT_TRUE(ClickAtScreen(x.display(), cx, cy));
    ASSERT_TRUE(WaitForText(opened, "\n", 30s)) << LastLinesOf(ReadLog(h.home.Log()), 30);
    EXPECT_EQ("https://portal.zumi.test/update\n", ReadFile(opened));
    // The box went with the click.
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return TopmostTitleAt(x.display(), cx, cy) != "Update Needed"; }, 30s));
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace
