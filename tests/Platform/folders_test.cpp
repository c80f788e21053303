/*
 * Checks where the per-user folders are placed, when a private temporary folder is accepted or
 * refused, and how outside text becomes a file name. The folder tests steer the code through
 * environment variables, which are put back when each scope ends. Their files go under a fresh
 * root made for each test, except in the fallback test, which uses the shared /tmp.
 */
#include "Platform/Folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

// Sets (or unsets) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied before the change, since setenv or unsetenv may invalidate the
        // pointer getenv gave.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        // No saved value means the variable was not set at all, which differs from set but empty,
        // so it is removed again.
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive this object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

class FoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zumi-folders-test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    std::string root_;
};

TEST_F(FoldersTest, XdgFoldersFollowTheVariablesAndFallBackToHome) {
    ScopedEnv home("HOME", root_);
    struct Row {
        std::optional<std::string> data, config, cache;
        std::string wantData, wantConfig, wantCache;
    };
    const Row rows[] = {
        {"/x/data", "/x/config", "/x/cache", "/x/data", "/x/config", "/x/cache"},
        {std::nullopt, std::nullopt, std::nullopt, root_ + "/.local/share", root_ + "/.config", root_ + "/.cache"},
        // A relative value is ignored, as the XDG rules require.
        {"relative/data", "", "c", root_ + "/.local/share", root_ + "/.config", root_ + "/.cache"},
    };
    // Each pass restores the three variables before the next row sets its own. In the last row the
    // empty config value falls back to HOME just as the relative ones do.
    for (const Row& row : rows) {
        ScopedEnv data("XDG_DATA_HOME", row.data);
        ScopedEnv config("XDG_CONFIG_HOME", row.config);
        ScopedEnv cache("XDG_CACHE_HOME", row.cache);
        EXPECT_EQ(row.wantData, zplat::Folders::DataHome());
        EXPECT_EQ(row.wantConfig, zplat::Folders::ConfigHome());
        EXPECT_EQ(row.wantCache, zplat::Folders::CacheHome());
    }
}

TEST_F(FoldersTest, PrivateTempIsMadeInTheRuntimeFolderWithMode0700) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", root_);
    std::string why;
    const std::string temp = zplat::Folders::PrivateTemp(&why);
    ASSERT_EQ(root_ + "/zumi", temp) << why;
    struct stat st{};
    ASSERT_EQ(0, stat(temp.c_str(), &st));
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(0700u, st.st_mode & 0777);
    // A second call accepts the folder it made.
    EXPECT_EQ(temp, zplat::Folders::PrivateTemp(&why));
}

TEST_F(FoldersTest, PrivateTempRefusesAnOpenFolderOrALink) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", root_);
    const std::string folder = root_ + "/zumi";
    std::string why;

    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    // chmod sets the mode exactly, whereas the mode given to mkdir is cut by the umask: under 077,
    // asking for 0755 would yield 0700 and nothing to refuse.
    ASSERT_EQ(0, chmod(folder.c_str(), 0755));
    EXPECT_EQ("", zplat::Folders::PrivateTemp(&why));
    EXPECT_NE(std::string::npos, why.find("group or others")) << why;
    ASSERT_EQ(0, rmdir(folder.c_str()));

    const std::string elsewhere = root_ + "/elsewhere";
    // The target itself has mode 0700, so the link is the only reason left to refuse.
    ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
    ASSERT_EQ(0, symlink(elsewhere.c_str(), folder.c_str()));
    EXPECT_EQ("", zplat::Folders::PrivateTemp(&why));
    EXPECT_NE(std::string::npos, why.find("symbolic link")) << why;
}

TEST_F(FoldersTest, PrivateTempFallsBackToAPerUserTmpFolder) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    std::string why;
    // This folder lies outside root_, so TearDown leaves it in place and a later run may find it
    // there.
    const std::string temp = zplat::Folders::PrivateTemp(&why);
    const std::string expected = "/tmp/zumi-" + std::to_string(geteuid());
    // Another user's or an open folder at that name must be refused, never used.
    if (temp.empty()) {
        // What /tmp already holds decides which branch runs. An empty result is right only if the
        // folder fails the privacy check too.
        EXPECT_FALSE(zplat::Folders::IsPrivateFolder(expected, nullptr)) << why;
    } else {
        EXPECT_EQ(expected, temp);
        EXPECT_TRUE(zplat::Folders::IsPrivateFolder(temp, nullptr));
    }
}

TEST(SafeNameTest, OutsideTextCannotLeaveItsFolder) {
    // The input is a std::string so that it can carry a NUL: the length 3 keeps all of "a\0b",
    // where a plain literal would end after the "a".
    struct Row {
        std::string in, out;
    };
    // A lone dot between other characters stays, but a name that is just "." and each dot of a
    // ".." are encoded. The percent sign is encoded as well; otherwise the input "host%3A8443"
    // would come out the same as "host:8443".
    const Row rows[] = {
        {"app.zumi.com", "app.zumi.com"},
        {"host:8443", "host%3A8443"},
        {"host/api/v1", "host%2Fapi%2Fv1"},
        {"a\\b", "a%5Cb"},
        {"..", "%2E%2E"},
        {"../../etc", "%2E%2E%2F%2E%2E%2Fetc"},
        {"a..b", "a%2E%2Eb"},
        {".", "%2E"},
        {std::string("a\0b", 3), "a%00b"},
        {"100%", "100%25"},
        {"", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(row.out, zplat::Folders::SafeName(row.in)) << row.in;
}

}  // namespace
