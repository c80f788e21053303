// Debug start-up and the install value "LogPath": a folder it names becomes the log folder; one
// whose UTF-8 form does not fit the value's buffer (a long name in a non-Latin script) is not
// used and the program starts with the data folder. Each case runs in a child process, since
// start-up installs the crash handler and starts the watchdog for the whole process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "ApplicationLayer/Config/zumiAppFolders.h"
#include "ApplicationLayer/Startup/zumiDebugInit.h"
#include "support/TestFolders.h"

namespace fs = std::filesystem;

namespace {

void WriteLogPath(const fs::path& hive, const std::string& folder) {
    fs::create_directories(hive.parent_path());
    std::ofstream(hive) << "{\"Software\\\\Zumi\\\\Client\": {\"LogPath\": {\"type\": \"string\", \"data\": \"" << folder
                        << "\"}}}";
}

TEST(DebugInit, ALogPathThatDoesNotFitItsBufferLeavesTheDataFolderAndStartsAllTheSame) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string wide = "/";
    for (int i = 0; i < 100; ++i) wide += "\xE4\xB8\xAD";  // 100 units, 300 bytes
    wide += "/logs";
    struct Case {
        const char* what;
        bool fits;
    };
    for (const Case& c : {Case{"a folder that fits", true}, Case{"a folder too long in UTF-8", false}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                zumi_test::RegistrySandbox sandbox("zumi-debuginit-test");
                const std::string folder = c.fits ? (sandbox.root / "logs").string() : wide;
                WriteLogPath(sandbox.machine, folder);
                zumiDebugInit({"zumi"});
                const std::string expected = c.fits ? folder : GetDataFolder();
                const int result = ZumiLogFolder() == expected && !expected.empty() ? 0 : 3;
                // The child ends without destructors: its folder goes by hand.
                std::error_code ec;
                fs::remove_all(sandbox.root, ec);
                std::_Exit(result);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
