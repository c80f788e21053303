#include "Platform/Paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include "support/TestFolders.h"

namespace {

class PathsTest : public ::testing::Test {
protected:
    void WriteUserDirs(const std::string& text) {
        ::mkdir((dir_ + "/config").c_str(), 0700);
        std::ofstream(dir_ + "/config/user-dirs.dirs") << text;
    }
    zumi_test::TempFolder temp_{"zumi-platform-paths"};
    const std::string& dir_ = temp_.path();
    zumi_test::EnvScope env_;
};

TEST_F(PathsTest, ExecutablePathIsTheRunningProgram) {
    const std::string path = zplat::ExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ('/', path[0]);
    EXPECT_NE(std::string::npos, path.find("platform_tests"));
    struct stat a{}, b{};
    ASSERT_EQ(0, ::stat(path.c_str(), &a));
    ASSERT_EQ(0, ::stat("/proc/self/exe", &b));
    EXPECT_EQ(a.st_ino, b.st_ino);
}

TEST_F(PathsTest, ReadLinkTargetReportsErrno) {
    std::string target;
    int error = 0;
    EXPECT_FALSE(zplat::ReadLinkTarget(dir_ + "/none", &target, &error));
    EXPECT_EQ(ENOENT, error);
    const std::string longTarget = "/" + std::string(1000, 'l');
    ASSERT_EQ(0, ::symlink(longTarget.c_str(), (dir_ + "/l").c_str()));
    EXPECT_TRUE(zplat::ReadLinkTarget(dir_ + "/l", &target, &error));
    EXPECT_EQ(longTarget, target);
}

TEST_F(PathsTest, DesktopComesFromUserDirsThenEnvironmentThenHome) {
    env_.Set("HOME", dir_ + "/home");
    env_.Set("XDG_CONFIG_HOME", dir_ + "/config");
    env_.Set("XDG_DESKTOP_DIR", std::nullopt);

    struct Case { std::string userDirs; std::optional<std::string> envDesktop; std::string expected; };
    const Case cases[] = {
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt,
         dir_ + "/home/Bureau"},
        {"XDG_DESKTOP_DIR=\"/data/desk/\"\n", "/elsewhere", "/data/desk"},
        {"XDG_DESKTOP_DIR=\"relative\"\n", "/from/env", "/from/env"},
        {"", std::nullopt, dir_ + "/home"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userDirs);
        WriteUserDirs(c.userDirs);
        env_.Set("XDG_DESKTOP_DIR", c.envDesktop);
        EXPECT_EQ(c.expected, zplat::ResolveDesktopFolder());
    }
}

TEST_F(PathsTest, DownloadsComeFromUserDirsThenEnvironmentThenHomeDownloads) {
    env_.Set("HOME", dir_ + "/home");
    env_.Set("XDG_CONFIG_HOME", dir_ + "/config");
    struct Case { std::string userDirs; std::optional<std::string> envDownload; std::string expected; };
    const Case cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\"\n", std::nullopt,
         dir_ + "/home/T\u00e9l"},
        {"XDG_DOWNLOAD_DIR=\"/data/dl/\"\n", "/elsewhere", "/data/dl"},
        {"XDG_DOWNLOAD_DIR=\"$HOMEx\"\n", "/from/env", "/from/env"},
        {"XDG_DESKTOP_DIR=\"/d\"\n", "relative", dir_ + "/home/Downloads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userDirs);
        WriteUserDirs(c.userDirs);
        env_.Set("XDG_DOWNLOAD_DIR", c.envDownload);
        EXPECT_EQ(c.expected, zplat::ResolveDownloadFolder());
    }
}

TEST_F(PathsTest, StateFolderFollowsXdgStateHomeElseHome) {
    env_.Set("HOME", dir_ + "/home/");
    env_.Set("XDG_STATE_HOME", dir_ + "/state");
    EXPECT_EQ(dir_ + "/state/zumi", zplat::UserStateFolder());
    env_.Set("XDG_STATE_HOME", "relative/state");  // ignored, as the XDG rules say
    EXPECT_EQ(dir_ + "/home/.local/state/zumi", zplat::UserStateFolder());
    env_.Set("XDG_STATE_HOME", std::nullopt);
    EXPECT_EQ(dir_ + "/home/.local/state/zumi", zplat::UserStateFolder());
}

TEST_F(PathsTest, MakePrivateFoldersCreatesMissingFoldersOwnerOnly) {
    const mode_t oldMask = ::umask(022);
    const std::string deep = dir_ + "/a/b/c";
    EXPECT_TRUE(zplat::MakePrivateFolders(deep));
    EXPECT_TRUE(zplat::MakePrivateFolders(deep));  // existing is fine
    for (const std::string& p : {dir_ + "/a", dir_ + "/a/b", deep}) {
        struct stat st{};
        ASSERT_EQ(0, ::stat(p.c_str(), &st));
        EXPECT_EQ(0700u, st.st_mode & 07777) << p;
    }
    std::ofstream(dir_ + "/file") << "x";
    EXPECT_FALSE(zplat::MakePrivateFolders(dir_ + "/file"));
    EXPECT_FALSE(zplat::MakePrivateFolders(""));
    ::umask(oldMask);
}

TEST(Paths, JoinPathUsesOneSlash) {
    struct Case { std::string a, b, out; };
    const Case cases[] = {{"/x", "y", "/x/y"}, {"/x/", "y", "/x/y"}, {"/x", "/y", "/x/y"},
                          {"/x/", "/y", "/x/y"}, {"", "y", "y"}, {"/x", "", "/x"}};
    for (const auto& c : cases) EXPECT_EQ(c.out, zplat::JoinPath(c.a, c.b)) << c.a << " + " << c.b;
}

}  // namespace
