/*
 * Exercises the client's updater from finding a package to starting the program that replaces it.
 * Packages are built and signed in the test, put into the data folder, and then searched for,
 * installed or downloaded from a local HTTPS server. A package must pass its signature, version
 * and archive checks before it is used, and a refused one is normally deleted with a reason in the
 * log. The tests read the outcome from return values, the file system and the captured log. The
 * data folder, the registry values and several globals are shared with the code under test, so
 * each test sets them up and resets them.
 */
#include "Windows/update/ZumiUpdater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "ApplicationLayer/Config/zumiAppFolders.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiRestart.h"
#include "ApplicationLayer/webapi/ZumiWebLinks.h"
#include "Platform/Registry.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/URL/zumiVersion.h"
#include "Tools/Windows/zumiRegEdit.h"
#include "support/HttpsTestServer.h"
#include "support/TestFolders.h"
#include "support/UpdatePackages.h"
#include "support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;

// The data folder is computed once per process: it is made to lie in a folder of this suite.
const std::string& SuiteDataHome() {
    // The static initialiser runs once, so later calls get the same folder. It has to run before
    // the first GetDataFolder call in the process, or the variable comes too late to have an
    // effect.
    static const std::string home = [] {
        char tmpl[] = "/tmp/zumi-updater-data-XXXXXX";
        const std::string dir = mkdtemp(tmpl);
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
        return dir;
    }();
    return home;
}

// Gives each test an empty data folder, a signing key registered with the client and an install
// path inside a scratch folder. Build numbers are formed relative to running_, so the tests hold
// for whichever build they are compiled into.
class Updater : public ::testing::Test {
protected:
    void SetUp() override {
        SuiteDataHome();
        data_ = GetDataFolder();
        // The folder is shared by the tests of this process, and a package left by an earlier one
        // would be found by the search.
        for (const auto& e : fs::directory_iterator(data_)) fs::remove_all(e.path());
        // Registers the public half of signer_, so packages from this signer pass and those of any
        // other signer do not.
        SetValue("UpdateSigningKey", signer_.PublicKeyBase64());
        SetValue("InstallDir", install_);
        // The hook captures the fixture and is therefore removed first in TearDown. The lock
        // covers lines logged from other threads.
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard<std::mutex> g(logLock_);
            log_ += line;
        });
        running_ = static_cast<unsigned>(GetAppBuildNumber());
    }
    void TearDown() override {
        zumiLogSetHook(nullptr);
        // These settings outlive the fixture, so values left here would steer the next test's
        // search or download.
        gZumiLatestVersion = 0;
        ZumiRuntimeSettings::Instance().updateBaseUrl = std::string();
        SetDownloadCaFileForTesting("");
    }
    void SetValue(const std::string& name, const std::string& text) {
        zplat::RegValue v;
        v.type = zplat::RegType::String;
        v.text = text;
        ASSERT_EQ(zplat::RegStatus::Ok, zplat::Registry::Write(zplat::Hive::CurrentUser, kClientRegistryKey, name, v));
    }
    // Returns a copy taken under the lock, so the caller can search it while logging goes on.
    std::string Log() {
        std::lock_guard<std::mutex> g(logLock_);
        return log_;
    }
    // An install folder's archive: the program of `build` and one more file.
    std::string GoodTar(unsigned build) {
        // One folder per build, so two archives made in the same test do not mix their files.
        const std::string content = scratch_.path() + "/content" + std::to_string(build);
        fs::create_directories(content + "/lib");
        zumitest::WriteBytes(content + "/zumi", zumitest::StampedProgram(build, scratch_.path() + "/args"), 0755);
        zumitest::WriteBytes(content + "/lib/data.txt", "new data", 0644);
        return zumitest::TarOfFolder(content, scratch_.path());
    }
    // Writes into the data folder and returns the full path, in the form in which the search
    // reports it.
    std::string Put(const std::string& name, const std::string& bytes) {
        const std::string path = data_ + "/" + name;
        zumitest::WriteBytes(path, bytes);
        return path;
    }
    // lstat looks at the entry itself, so a symbolic link counts as present even when its target
    // is gone.
    static bool Exists(const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0;
    }

    zumi_test::RegistrySandbox registry_{"zumi-updater-registry"};
    zumi_test::TempFolder scratch_{"zumi-updater"};
    // Built from scratch_, which therefore has to be declared earlier. The folder above it holds
    // nothing else, which lets tests count its entries to find leftovers.
    const std::string install_ = scratch_.path() + "/prefix/zumi-install";
    zumitest::UpdateSigner signer_;
    std::string data_;
    unsigned running_ = 0;
    std::mutex logLock_;
    std::string log_;
};

TEST_F(Updater, ANewerSignedPackageIsFoundAndStays) {
    const std::string path = Put("zumi" + std::to_string(running_ + 1) + ".update", signer_.Package(GoodTar(running_ + 1)));
    const UpdatePackage package = ReadUpdatePackage(path);
    EXPECT_EQ(UpdateCheck::Accepted, package.check);
    EXPECT_EQ(running_ + 1, package.version);
    EXPECT_EQ(path, look_for_update());
    EXPECT_TRUE(IsUpdateAvailable());
    // Searching only reports the path; the package is still there to be installed.
    EXPECT_TRUE(Exists(path));
}

// Both packages are valid, so only the order decides. If the running build were 100, the files
// would be 101 and 102: with 102 known as the latest version the search returns 101, and with 0,
// meaning not known, it returns 102.
TEST_F(Updater, TheOrderFollowsTheLatestVersionBeingKnown) {
    const std::string a = Put("zumi" + std::to_string(running_ + 1) + ".update", signer_.Package(GoodTar(running_ + 1)));
    const std::string b = Put("zumi" + std::to_string(running_ + 2) + ".update", signer_.Package(GoodTar(running_ + 2)));
    gZumiLatestVersion = running_ + 2;
    EXPECT_EQ(a, look_for_update());
    gZumiLatestVersion = 0;
    EXPECT_EQ(b, look_for_update());
}

struct RefusedRow {
    const char* what;
    const char* why;  // in the log line of the deletion
};

// Every package that must never run: the search deletes it and says why.
TEST_F(Updater, EveryUnsignedAlteredOrUnsafePackageIsDeletedWithTheReason) {
    const unsigned newer = running_ + 1;
    const std::string good = signer_.Package(GoodTar(newer));
    const std::string program = zumitest::StampedProgram(newer, "/dev/null");
    zumitest::UpdateSigner other;
    std::string flipped = good;
    // Flips a single bit in the middle of the package, enough to break the signature.
    flipped[flipped.size() / 2] ^= 0x01;
    // Puts a valid program in front of the given members and signs the whole with the accepted
    // key. The signature, version and program checks therefore pass, and only the added member can
    // cause the refusal.
    const auto crafted = [&](std::vector<zumitest::TarMember> members) {
        members.insert(members.begin(), zumitest::TarMember{.name = "zumi", .content = program, .mode = 0755});
        return signer_.Package(zumitest::CraftTar(members));
    };
    // Each file is stored under the newer build's name, so the two "not newer" rows show that the
    // version comes from the program inside and not from the file name. In the nested escape,
    // "lib/../../x" enters one folder and leaves two, so it ends above the root. Mode 04755
    // carries the set-user-id bit.
    const std::vector<std::pair<RefusedRow, std::string>> rows = {
        {{"unsigned", "not an update package"}, GoodTar(newer)},
        {{"other key", "the signature does not check"}, other.Package(GoodTar(newer))},
        {{"one flipped byte", "the signature does not check"}, flipped},
        {{"truncated", "the signature does not check"}, good.substr(0, good.size() - 1024)},
        {{"equal version", "not newer"}, signer_.Package(GoodTar(running_))},
        {{"older version", "not newer"}, signer_.Package(GoodTar(running_ - 1))},
        {{"escaping member", "an archive member is refused"}, crafted({{.name = "../escaped", .content = "x"}})},
        {{"absolute member", "an archive member is refused"}, crafted({{.name = "/tmp/zumi-absolute", .content = "x"}})},
        {{"nested escape", "an archive member is refused"}, crafted({{.name = "lib/../../x", .content = "x"}})},
        {{"symbolic link", "an archive member is refused"},
         crafted({{.name = "lib", .type = AE_IFLNK, .link = "/etc"}})},
        {{"hard link", "an archive member is refused"},
         crafted({{.name = "copy", .link = "zumi", .hardlink = true}})},
        {{"device", "an archive member is refused"}, crafted({{.name = "null", .mode = 0666, .type = AE_IFCHR}})},
        {{"set-id", "an archive member is refused"}, crafted({{.name = "tool", .content = "x", .mode = 04755}})},
        {{"no program", "no program with a version"},
         signer_.Package(zumitest::CraftTar({{.name = "other", .content = program, .mode = 0755}}))},
        {{"not a package at all", "not an update package"}, std::string(4096, 'z')},
    };
    for (const auto& [row, bytes] : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = Put("zumi" + std::to_string(newer) + ".update", bytes);
        // Otherwise a line from an earlier row, which uses the same path, could satisfy the check
        // below.
        log_.clear();
        EXPECT_EQ("", look_for_update());
        EXPECT_FALSE(Exists(path));
        EXPECT_NE(Log().find(path + " deleted: " + row.why), std::string::npos) << Log();
        // Refusing is not enough: the search must not have written the escaping members anywhere
        // on the way.
        EXPECT_FALSE(Exists("/tmp/zumi-absolute"));
        EXPECT_FALSE(Exists(scratch_.path() + "/escaped"));
    }
}

TEST_F(Updater, WithoutAKeyNothingIsAcceptedAndNothingDeleted) {
    const std::string path = Put("zumi" + std::to_string(running_ + 1) + ".update", signer_.Package(GoodTar(running_ + 1)));
    // Takes away the key that SetUp registered, after the package was signed with it. The package
    // can no longer be verified, and unlike a bad signature this leaves the file in place for the
    // search and the installer alike.
    SetValue("UpdateSigningKey", "");
    EXPECT_EQ("", look_for_update());
    EXPECT_TRUE(Exists(path));
    EXPECT_FALSE(InstallUpdate(path));
    EXPECT_FALSE(Exists(install_));
}

// The link leads to a package that would be accepted if it lay in the folder itself. The other
// file holds the running build and would be deleted as not newer if it belonged to this user.
TEST_F(Updater, LinksAndForeignFilesAreNeverReadNorDeleted) {
    const std::string target = scratch_.path() + "/elsewhere.update";
    zumitest::WriteBytes(target, signer_.Package(GoodTar(running_ + 1)));
    const std::string link = data_ + "/zumi" + std::to_string(running_ + 1) + ".update";
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    const std::string stale = Put("zumi1.update", signer_.Package(GoodTar(running_)));
    // Giving a file to another owner needs root rights; for an ordinary user the call fails and
    // the test stops here.
    ASSERT_EQ(0, chown(stale.c_str(), 12345, 12345));
    EXPECT_EQ("", look_for_update());
    EXPECT_TRUE(Exists(link));
    EXPECT_TRUE(Exists(target));
    EXPECT_TRUE(Exists(stale));
}

TEST_F(Updater, InstallingSwapsTheInstallFolderForThePackagesContent) {
    fs::create_directories(install_);
    zumitest::WriteBytes(install_ + "/zumi", "old program", 0755);
    // A file the new package does not contain: it vanishes only if the folder is replaced, not if
    // the archive is unpacked over it.
    zumitest::WriteBytes(install_ + "/old-only.txt", "old", 0644);
    const std::string path = Put("zumi" + std::to_string(running_ + 1) + ".update", signer_.Package(GoodTar(running_ + 1)));
    ASSERT_TRUE(InstallUpdate(path));
    EXPECT_EQ("new data", zumitest::ReadBytes(install_ + "/lib/data.txt"));
    EXPECT_FALSE(Exists(install_ + "/old-only.txt"));
    // The execute permission has to survive packing and unpacking, or the new program could not be
    // started.
    EXPECT_EQ(0, access((install_ + "/zumi").c_str(), X_OK));
    // An installed package is removed, so the next search does not offer it again.
    EXPECT_FALSE(Exists(path));
    // Neither the unpacked folder nor the old install stays beside it.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(fs::path(install_).parent_path()), fs::directory_iterator()));
}

TEST_F(Updater, ARefusedPackageLeavesTheInstallAsItWas) {
    fs::create_directories(install_);
    zumitest::WriteBytes(install_ + "/zumi", "old program", 0755);
    std::string bytes = signer_.Package(GoodTar(running_ + 1));
    // Changes one bit 2000 bytes before the end, so the damage lies late in the file and the check
    // has to cover it before the old install is touched.
    bytes[bytes.size() - 2000] ^= 0x40;
    const std::string path = Put("zumi" + std::to_string(running_ + 1) + ".update", bytes);
    EXPECT_FALSE(InstallUpdate(path));
    EXPECT_EQ("old program", zumitest::ReadBytes(install_ + "/zumi"));
    EXPECT_FALSE(Exists(path));
    // One entry means that no half-unpacked folder was left beside the install.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(fs::path(install_).parent_path()), fs::directory_iterator()));
}

// The program an update starts gets this run's arguments. After a session that was signed in
// the link of this run is not repeated (its commands ran); a session a link drove asks for its
// sign-in back. Before any sign-in (the update at start-up) the link is still to run.
TEST_F(Updater, TheUpdatedProgramRepeatsTheLinkOnlyWhenNoSessionWasSignedIn) {
    const std::string argsFile = scratch_.path() + "/started-with";
    const std::string program = scratch_.path() + "/program";
    // The script writes one argument per line to a side file and renames it when done. The rename
    // makes the final name appear with its full content, so waiting for the file to exist is
    // enough before reading it.
    zumitest::WriteBytes(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argsFile + ".part'\nmv '" + argsFile +
                                      ".part' '" + argsFile + "'\n",
                         0755);
    const std::string link = "zumi:" + std::string(64, 'k') + "?q=1";
    // Three kinds of argument: one that is repeated in each row below, a link whose fate depends
    // on the session, and -quiet_start, which is not repeated in any of them.
    ZumiRememberArguments({"-debug_verbose", "-uri", link, "-quiet_start"});
    // Kept so that it can be put back at the end; the hook is global and would otherwise affect
    // later tests.
    const auto hooks = ZumiHooks().restartArguments;
    RegisterWebLinks();
    const fs::path cwd = fs::current_path();
    // Without a signed-in session the link is repeated whether or not a link drove the run. With
    // one, the link is dropped, and linkDriven decides whether -restore_last_login takes its
    // place.
    struct Row {
        bool signedInSession, linkDriven;
        std::string expected;
    } rows[] = {
        {false, false, "-debug_verbose\n-uri\n" + link + "\n"},
        {false, true, "-debug_verbose\n-uri\n" + link + "\n"},
        {true, false, "-debug_verbose\n"},
        {true, true, "-debug_verbose\n-restore_last_login\n"},
    };
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.signedInSession) + "/" + std::to_string(row.linkDriven));
        // The wait below looks only for the file's existence, so the previous row's file would end
        // it too early.
        fs::remove(argsFile);
        rs.linkHandOff = row.linkDriven;
        ASSERT_TRUE(execute_program(program, row.signedInSession));
        // The program runs as a separate process and may finish after execute_program has
        // returned.
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return Exists(argsFile); }));
        EXPECT_EQ(row.expected, zumitest::ReadBytes(argsFile));
    }
    rs.linkHandOff = false;
    ZumiRememberArguments({});
    ZumiHooks().restartArguments = hooks;
    fs::current_path(cwd);
}

// Adds a local server as the update source. The base class resets the certificate file and the
// address in its TearDown, so none is needed here.
class UpdaterDownload : public Updater {
protected:
    void SetUp() override {
        Updater::SetUp();
        SetDownloadCaFileForTesting(server_.CaFile());
        ZumiRuntimeSettings::Instance().updateBaseUrl = server_.Url("/updates");
    }
    zumitest::HttpsTestServer server_;
};

TEST_F(UpdaterDownload, ASignedPackageIsDownloadedAndKept) {
    const unsigned newer = running_ + 1;
    const std::string name = "zumi" + std::to_string(newer) + ".update";
    zumitest::TestResponse r;
    r.body = signer_.Package(GoodTar(newer));
    // The address asked for is the base address followed by the package's file name, which carries
    // the build number.
    server_.Route("GET", "/updates/" + name, r);
    EXPECT_TRUE(ZumiUpdateDownload(newer));
    EXPECT_EQ(r.body, zumitest::ReadBytes(data_ + "/" + name));
    // A second call finds it and downloads nothing.
    server_.ClearRequests();
    EXPECT_TRUE(ZumiUpdateDownload(newer));
    // The package already in the data folder was checked and accepted, so the server sees no
    // request at all.
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_NE(Log().find("ZumiUpdateDownload: Found existing update candidate: " + data_ + "/" + name), std::string::npos);
}

TEST_F(UpdaterDownload, AFailedOrRefusedDownloadLeavesNoFile) {
    const unsigned newer = running_ + 1;
    const std::string name = "zumi" + std::to_string(newer) + ".update";
    zumitest::UpdateSigner other;
    zumitest::TestResponse cut;
    cut.body = signer_.Package(GoodTar(newer)).substr(0, 2000);
    // Announces 100000 bytes but sends 2000, so the transfer breaks off in the middle.
    cut.declaredLength = 100000;
    zumitest::TestResponse foreign;
    foreign.body = other.Package(GoodTar(newer));
    // The row without a response comes first, while no route is registered yet, and so gets the
    // server's answer for an unknown path. The last row arrives complete and fails only at the
    // signature.
    const std::vector<std::pair<const char*, std::optional<zumitest::TestResponse>>> rows = {
        {"404", std::nullopt}, {"cut short", cut}, {"other key", foreign}};
    for (const auto& [what, response] : rows) {
        SCOPED_TRACE(what);
        if (response) server_.Route("GET", "/updates/" + name, *response);
        log_.clear();
        EXPECT_FALSE(ZumiUpdateDownload(newer));
        // The whole folder must be empty, which also rules out a partial file under a temporary
        // name. The path after it is evaluated only when the check fails, so the iterator is never
        // read on an empty folder.
        EXPECT_TRUE(fs::is_empty(data_)) << fs::directory_iterator(data_)->path();
        EXPECT_NE(Log().find("ZumiUpdateDownload: fileDownloadRes:"), std::string::npos);
    }
}

}  // namespace
