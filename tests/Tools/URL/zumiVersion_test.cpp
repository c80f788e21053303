#include "Tools/URL/zumiVersion.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Tools/Text/ProgramPaths.h"

namespace {

namespace fs = std::filesystem;

class ZumiFileVersionTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("zumi-version-test-" + std::to_string(getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string Write(const std::string& name, const std::string& bytes) {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    fs::path folder_;
};

TEST_F(ZumiFileVersionTest, StampedVersionOfAFile) {
    // Pieces joined at run time, so this program's own file holds no such stamp.
    const std::string prefix = "ZumiProductVersion=";
    const std::string stamp = std::string("\x7f" "ELF\0junk", 8) + prefix + std::string("\0", 1) + prefix +
                              "4, 12, 3, 5012" + std::string("\0tail", 5);
    struct Case {
        std::string name;
        std::string bytes;
        bool result;
        std::string text;  // "untouched" when the buffer keeps its old content
        int numbers[4];
    };
    const Case cases[] = {
        {"zumi", stamp, true, "4.12.3.5012", {4, 12, 3, 5012}},
        {"ZumiRestarter", stamp, true, "4.12.3.5012", {4, 12, 3, 5012}},
        {"zumi-short", prefix + "7.1" + std::string("\0", 1), true, "7.1", {7, 1, 0, 0}},
        {"zumi-plain", "no version here", false, "0.0.0.0", {0, 0, 0, 0}},
        {"other", stamp, false, "untouched", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.bytes);
        char text[64] = "untouched";
        int n[4] = {9, 9, 9, 9};
        EXPECT_EQ(c.result, GetZumiFileVersion(path, text, sizeof(text), &n[0], &n[1], &n[2], &n[3]));
        EXPECT_EQ(c.text, text);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(c.numbers[i], n[i]);
    }
    // A missing file; null outputs; a small buffer truncates.
    EXPECT_FALSE(GetZumiFileVersion((folder_ / "zumi-missing").string(), nullptr, 0, nullptr, nullptr, nullptr, nullptr));
    char small[4] = "";
    int build = 0;
    EXPECT_TRUE(GetZumiFileVersion(Write("zumi", stamp), small, sizeof(small), nullptr, nullptr, &build, nullptr));
    EXPECT_EQ("4.1", std::string(small));
    EXPECT_EQ(3, build);
}

TEST_F(ZumiFileVersionTest, RunningProgramCarriesItsVersion) {
    // The test program links the stamp; under a client name its file yields the program's version.
    const fs::path link = folder_ / "zumi";
    fs::create_symlink(zumiGetThisFilename(), link);
    char text[256] = "";
    int revision = -1;
    EXPECT_TRUE(GetZumiFileVersion(link.string(), text, sizeof(text), nullptr, nullptr, nullptr, &revision));
    EXPECT_EQ(std::string(GetAppVersion()), NormalizeVersion(text));
    EXPECT_EQ(GetAppBuildNumber(), revision);
}

TEST(VersionTextTest, DottedAndDisplayForms) {
    struct Case {
        const char* raw;
        std::string dotted, display;
    };
    const Case cases[] = {
        {"4, 12, 3, 5012", "4.12.3.5012", "4.12.3 (5012)"},
        {"4.12.0.5012", "4.12.0.5012", "4.12 (5012)"},
        {"1.0.0", "1.0.0.0", "1.0 (0)"},
        {"", "0.0.0.0", "0.0 (0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(c.dotted, NormalizeVersion(c.raw));
        EXPECT_EQ(c.display, VersionDisplayText(c.raw));
    }
    EXPECT_EQ(NormalizeVersion(GetAppVersion()), GetAppVersion());
    EXPECT_EQ(VersionDisplayText(GetAppVersion()), GetAppVersionText());
}

}  // namespace
