#include "Tools/Text/ProgramPaths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "support/TestFolders.h"

namespace {

class ProgramPathsTest : public ::testing::Test {
protected:
    // A link whose target is a path of the given text; the target need not exist.
    std::string LinkTo(const std::string& target) {
        const std::string link = dir_ + "/link" + std::to_string(n_++);
        EXPECT_EQ(0, ::symlink(target.c_str(), link.c_str()));
        return link;
    }
    zumi_test::TempFolder temp_{"zumi-paths-test"};
    const std::string& dir_ = temp_.path();
    int n_ = 0;
};

TEST_F(ProgramPathsTest, ThisFilenameIsTheRunningExecutable) {
    const std::string path = zumiGetThisFilename();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ('/', path[0]);
    EXPECT_EQ(0, ::access(path.c_str(), X_OK));
    EXPECT_NE(std::string::npos, path.find("tools_text_tests"));
}

TEST_F(ProgramPathsTest, PathsOf260UnitsOrMoreThrow) {
    const std::string base = "/" + std::string(200, 'd') + "/";
    struct Case { std::string target; bool fits; };
    const std::string e = "\xC3\xA9";  // two bytes, one UTF-16 unit
    std::string accents;
    for (int i = 0; i < 258; ++i) accents += e;
    const Case cases[] = {
        {base + std::string(259 - base.size(), 'x'), true},
        {base + std::string(260 - base.size(), 'x'), false},
        {"/" + accents, true},  // 259 units in 517 bytes
        {"/" + accents + "x", false},
    };
    for (const auto& c : cases) {
        const std::string link = LinkTo(c.target);
        if (c.fits) {
            EXPECT_EQ(c.target, zumiGetFilenameOfLink(link));
        } else {
            try {
                zumiGetFilenameOfLink(link);
                ADD_FAILURE() << c.target.size();
            } catch (const std::runtime_error& err) {
                EXPECT_STREQ("zumiGetThisFilename", err.what());
            }
        }
    }
}

TEST_F(ProgramPathsTest, UnreadablePathThrowsSystemError) {
    try {
        zumiGetFilenameOfLink(dir_ + "/missing");
        FAIL();
    } catch (const boost::system::system_error& err) {
        EXPECT_EQ(ENOENT, err.code().value());
        EXPECT_EQ(0u, std::string(err.what()).find("zumiGetThisFilename"));
    }
}

TEST_F(ProgramPathsTest, DesktopFolderFormsAgree) {
    const std::string& utf8 = GetDesktopFolder();
    EXPECT_EQ(&utf8, &GetDesktopFolder());  // read once
    EXPECT_EQ(utf8.size(), GetDesktopFolderW().size()) << "test folders are ASCII";
}

}  // namespace
