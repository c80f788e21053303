/*
 * Checks how the application's folders are chosen, named and created. The functions that take
 * their inputs as arguments are tried in a temporary folder, so their results do not depend on the
 * machine. The cached getters work under the user's data home instead, and their tests are skipped
 * unless XDG_DATA_HOME holds an absolute path.
 */
#include "ApplicationLayer/Config/zumiAppFolders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "Tools/Debug/zumiLog.h"

namespace {

// Gives each test a fresh folder and collects the log lines written meanwhile.
class AppFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array and not a literal pointer, because mkdtemp replaces the X characters in
        // place.
        char pattern[] = "/tmp/zumi-appfolders-test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root_ = pattern;
        // The lambda holds this, and lines may come from other threads, hence the lock. Lines are
        // joined without a separator.
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard<std::mutex> g(mutex_);
            logs_ += line;
        });
    }
    void TearDown() override {
        // Removed first, so that no later line reaches a destroyed fixture.
        zumiLogSetHook(nullptr);
        std::filesystem::remove_all(root_);
    }
    // Returns a copy made under the lock, so a caller can search it while logging goes on.
    std::string Logs() {
        std::lock_guard<std::mutex> g(mutex_);
        return logs_;
    }
    std::string root_;

private:
    std::mutex mutex_;
    std::string logs_;
};

// Three special cases of cutting off the file name: a program directly under the root gives "/",
// not an empty path, and a path without a slash comes back unchanged.
TEST_F(AppFoldersTest, ProgramFolderIsTheExecutablesFolderElseAnInstallFolder) {
    EXPECT_EQ("/opt/zumi/bin", zumi::folders::ProgramFolderFrom("/opt/zumi/bin/zumi", root_));
    EXPECT_EQ("/", zumi::folders::ProgramFolderFrom("/zumi", root_));
    EXPECT_EQ("zumi", zumi::folders::ProgramFolderFrom("zumi", root_));

    // Without an executable path: ZumiInstall under the user settings folder, made here.
    const std::string install = root_ + "/ZumiInstall";
    EXPECT_EQ(install, zumi::folders::ProgramFolderFrom("", root_));
    EXPECT_TRUE(std::filesystem::is_directory(install));

    // ... and when that cannot be made, the system-wide install folder, with the line.
    const std::string blocked = root_ + "/file";
    { std::FILE* f = std::fopen(blocked.c_str(), "w"); if (f) std::fclose(f); }
    // The parent is a plain file, so no folder can be created below it, whatever rights the test
    // runs with.
    EXPECT_EQ("/opt/zumi", zumi::folders::ProgramFolderFrom("", blocked));
    EXPECT_NE(std::string::npos, Logs().find("Invalid path name to Zumi application directory: [" + blocked +
                                             "/ZumiInstall]"));
}

TEST_F(AppFoldersTest, UserSettingsFolderTakesANonEmptyInstallValueElseTheDataHome) {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative value is treated as unset, as the XDG rules demand.
    const std::string dataHome = data && data[0] == '/' ? data : std::string();
    EXPECT_EQ("/srv/settings", zumi::folders::UserSettingsFolderFrom(true, "/srv/settings"));
    // Without a test data home the fallback would depend on the account that runs the test, so it
    // is left unchecked.
    if (!dataHome.empty()) {
        EXPECT_EQ(dataHome, zumi::folders::UserSettingsFolderFrom(true, ""));
        // The flag decides before the text: with false, even a filled value is ignored.
        EXPECT_EQ(dataHome, zumi::folders::UserSettingsFolderFrom(false, "/ignored"));
    }
}

TEST_F(AppFoldersTest, EnvironmentNameIsTheSafeTextAfterTheSchemeSlashes) {
    struct Row {
        const char* url;
        const char* name;
    };
    // The scheme and its slashes go, and the rest must become a single folder name. A colon turns
    // into %3A and a slash into %2F, so a port or path adds no folder level. The dots of a host
    // name stay, but those of ".." become %2E%2E, so the result cannot climb to a parent folder.
    const Row rows[] = {
        {"https://app.zumi.com", "app.zumi.com"},
        {"app.zumi.com", "app.zumi.com"},
        {"https://app.zumi.com:8443", "app.zumi.com%3A8443"},
        {"https://app.zumi.com/api", "app.zumi.com%2Fapi"},
        {"https://../../etc", "%2E%2E%2F%2E%2E%2Fetc"},
        {"https://", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(row.name, zumi::folders::EnvironmentName(row.url)) << row.url;
}

TEST_F(AppFoldersTest, MakeFolderCreatesPrivateFoldersOrLogsTheGivenLine) {
    // Two levels are missing here, so the parent has to be created too.
    const std::string folder = root_ + "/Settings/Zumi";
    EXPECT_TRUE(zumi::folders::MakeFolder(folder, "Invalid Data Directory location: [%s]"));
    struct stat st{};
    ASSERT_EQ(0, stat(folder.c_str(), &st));
    // Access for the owner alone; the mask removes the file type bits that st_mode also holds.
    EXPECT_EQ(0700u, st.st_mode & 0777);
    // An existing folder is fine and says nothing.
    EXPECT_TRUE(zumi::folders::MakeFolder(folder, "Invalid Data Directory location: [%s]"));
    EXPECT_EQ("", Logs());

    const std::string underFile = root_ + "/plain/Zumi";
    { std::FILE* f = std::fopen((root_ + "/plain").c_str(), "w"); ASSERT_NE(nullptr, f); std::fclose(f); }
    EXPECT_FALSE(zumi::folders::MakeFolder(underFile, "Invalid Data Directory location: [%s]"));
    // The %s in the given line is replaced by the folder that could not be made.
    EXPECT_NE(std::string::npos, Logs().find("Invalid Data Directory location: [" + underFile + "]"));
    // A relative or empty path (no user folder known) is refused too.
    EXPECT_FALSE(zumi::folders::MakeFolder("", "Invalid Environment Directory location: [%s]"));
}

// The cached folders are made under the real data home: only with a test one.
bool ScratchDataHome() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // Tests data before reading its first character, since getenv returns null for an unset
    // variable.
    return data && data[0] == '/';
}

TEST_F(AppFoldersTest, SnapshotsFolderFollowsTheSettingEveryCall) {
    if (!ScratchDataHome()) GTEST_SKIP() << "needs XDG_DATA_HOME (scripts/test.sh sets it)";
    std::string location = "/media/snaps";
    // The source refers to the local string, so a change to it takes effect without setting the
    // source again.
    SetSnapshotLocationSource([&location] { return location; });
    EXPECT_EQ("/media/snaps", GetSnapshotsFolder());
    // An empty location means no choice by the user and leads back to the data folder; a cached
    // result would still give the old path.
    location.clear();
    EXPECT_EQ(GetDataFolder() + "/snapshots", GetSnapshotsFolder());
    // Removes the reference to the local before the test ends; having no source gives the same
    // default.
    SetSnapshotLocationSource(nullptr);
    EXPECT_EQ(GetDataFolder() + "/snapshots", GetSnapshotsFolder());
}

TEST_F(AppFoldersTest, CachedFoldersNestAndExist) {
    if (!ScratchDataHome()) GTEST_SKIP() << "needs XDG_DATA_HOME (scripts/test.sh sets it)";
    const std::string data = GetDataFolder();
    EXPECT_EQ(std::string(GetUserSettingsFolder()) + "/Zumi", data);
    // The environment folder is named after the host and lies inside the data folder.
    EXPECT_EQ(data + "/app.zumi.com", GetEnvironmentFolder());
    EXPECT_TRUE(std::filesystem::is_directory(GetEnvironmentFolder()));
    EXPECT_TRUE(std::filesystem::is_directory(GetTempFolder()));
    EXPECT_FALSE(GetProgramFolder().empty());
}

}  // namespace
