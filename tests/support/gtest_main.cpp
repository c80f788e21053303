#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/HangWatch.h"
#include "support/LeakCheckAtEnd.h"

namespace {

// ctest runs every case as a process of its own, many at once: each gets its own XDG folders
// (below the scratch folder the test script gave, or the system's temporary folder), so two
// cases that sign in one account never read or delete each other's files.
class PrivateFolders {
public:
    PrivateFolders() {
        std::error_code ec;
        const char* given = std::getenv("XDG_RUNTIME_DIR");
        std::filesystem::path base = given && given[0] == '/' ? std::filesystem::path(given).parent_path()
                                                              : std::filesystem::temp_directory_path(ec);
        std::string pattern = (base / "zumi-case.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            pattern = (std::filesystem::temp_directory_path(ec) / "zumi-case.XXXXXX").string();
            if (!::mkdtemp(pattern.data())) return;  // the given folders are still better than none
        }
        root_ = pattern;
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                 "XDG_CACHE_HOME"}) {
            std::string folder = root_ + "/" + name;
            ::mkdir(folder.c_str(), 0700);
            ::setenv(name, folder.c_str(), 1);
        }
    }
    ~PrivateFolders() {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }

private:
    std::string root_;
};

}  // namespace

int main(int argc, char** argv) {
    // Line by line: ctest ends a case that overran its time with a kill, and what a full
    // buffer still held would be missing from its output, which would then seem to stop
    // a page earlier than the case did.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Qt code under test never needs a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Desktop settings (the proxy settings among them) live in memory: no test reads or
    // changes the user's own, nor does a program started with the test's environment. (The
    // process tests' zumi gets folders of its own and names its backend where it matters.)
    setenv("GSETTINGS_BACKEND", "memory", 1);
    ::testing::InitGoogleTest(&argc, argv);
    if (!::testing::GTEST_FLAG(list_tests)) zumi_test::InstallHangWatch();
    PrivateFolders folders;
    const int result = RUN_ALL_TESTS();
    zumi_test::CheckLeaksAtMainEnd();
    return result;
}
