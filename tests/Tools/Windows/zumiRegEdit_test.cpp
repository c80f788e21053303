#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "Platform/Autostart.h"
#include "Platform/Paths.h"
#include "support/TestFolders.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Windows/zumiRegEdit.h"

namespace fs = std::filesystem;

namespace {

using zumi_test::ReadFile;

// A hive file holding the client key with the given values ({"name": {"type":..,"data":..}}).
void WriteHive(const fs::path& path, const std::string& values) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "{\"Software\\\\Zumi\\\\Client\": {" << values << "}}";
}

std::string Str(const std::string& name, const std::string& data, const char* type = "string") {
    return "\"" + name + "\": {\"type\": \"" + type + "\", \"data\": \"" + data + "\"}";
}

class RegEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard<std::mutex> g(lock_);
            lines_.push_back(line);
        });
    }
    void TearDown() override {
        zumiLogSetHook(nullptr);
    }
    bool Logged(const std::string& text) {
        std::lock_guard<std::mutex> g(lock_);
        for (const auto& l : lines_) if (l.find(text) != std::string::npos) return true;
        return false;
    }

    zumi_test::RegistrySandbox sandbox_{"zumi-regedit-test"};
    const fs::path& root_ = sandbox_.root;
    const fs::path& machine_ = sandbox_.machine;
    const fs::path& user_ = sandbox_.user;
    std::mutex lock_;
    std::vector<std::string> lines_;
};

TEST_F(RegEditTest, HiveOrderTypesAndExpansion) {
    ::setenv("ZUMI_TEST_APPDATA", "/home/u/.config", 1);
    const std::string longDir(300, 'd');
    ::setenv("ZUMI_TEST_LONG", longDir.c_str(), 1);
    WriteHive(machine_, Str("XMPPServer", "machine.example") + ", \"UDPPort\": {\"type\": \"dword\", \"data\": 5222}, " +
                            Str("UserSettingsPath", "%ZUMI_TEST_APPDATA%/Zumi", "expand-string") + ", " +
                            Str("LogPath", "%ZUMI_TEST_LONG%", "expand-string"));
    WriteHive(user_, Str("XMPPServer", "user.example") + ", " + Str("UDPPort", "5223") + ", " +
                         Str("URLHelp", "https://help.example") + ", " + Str("LogPath", "/user/log"));

    struct Case { const char* name; bool found; const char* text; const char* log; };
    const Case cases[] = {
        {"XMPPServer", true, "machine.example", "Found value machine.example for registry key XMPPServer in HKLM."},
        {"UDPPort", true, "5223", "Error retrieving value for registry entry UDPPort due to incorrect type: 4"},
        {"URLHelp", true, "https://help.example", "Found value https://help.example for registry key URLHelp in HKCU."},
        {"UserSettingsPath", true, "/home/u/.config/Zumi", nullptr},
        // Expansion past 259 units: found with an empty text, the user's value is not consulted.
        {"LogPath", true, "", "Error expanding REG_EXPAND_SZ for registry entry LogPath"},
        {"InstallDir", false, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char out[260];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(c.found, ReadClientRegistryString(c.name, out, sizeof out));
        EXPECT_STREQ(c.text, out);
        EXPECT_EQ(std::string(sizeof out - std::strlen(c.text), '\0'),
                  std::string(out + std::strlen(c.text), sizeof out - std::strlen(c.text)));  // zero-filled
        if (c.log) {
            EXPECT_TRUE(Logged(c.log));
        }
    }
}

TEST_F(RegEditTest, SizeLimitsOfTheReader) {
    const std::string cjk = [] { std::string s; for (int i = 0; i < 100; ++i) s += "\xE4\xB8\xAD"; return s; }();
    WriteHive(machine_, Str("A129", std::string(129, 'a')) + ", " + Str("A130", std::string(130, 'a')) + ", " +
                            Str("A259", std::string(259, 'a')) + ", " + Str("A260", std::string(260, 'a')) + ", " +
                            Str("Cjk", cjk));
    struct Case { const char* name; int size; bool found; };
    const Case cases[] = {
        {"A129", 260, true}, {"A130", 260, false}, {"A259", 1024, true}, {"A260", 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> out(c.size);
        EXPECT_EQ(c.found, ReadClientRegistryString(c.name, out.data(), c.size));
    }
    // 200 bytes as UTF-16 pass the query, 300 bytes of UTF-8 do not fit 260.
    std::vector<char> out(260);
    EXPECT_THROW(ReadClientRegistryString("Cjk", out.data(), 260), std::overflow_error);
    std::vector<char> big(1024);
    EXPECT_TRUE(ReadClientRegistryString("Cjk", big.data(), 1024));
    EXPECT_EQ(cjk, big.data());
}

TEST_F(RegEditTest, BadArgumentsThrowBeforeTheRegistryIsRead) {
    std::ofstream((fs::create_directories(machine_.parent_path()), machine_)) << "{broken";
    try {
        ReadClientRegistryString("LogPath", nullptr, 260);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ("Parameter out_value is null.", e.what());
    }
    char out[8];
    EXPECT_THROW(ReadClientRegistryString(nullptr, out, 8), std::invalid_argument);
    EXPECT_THROW(ReadClientRegistryString("LogPath", out, 0), std::invalid_argument);
    EXPECT_FALSE(Logged("unreadable"));
}

TEST_F(RegEditTest, CorruptMachineHiveIsLoggedAndTheUserHiveAnswers) {
    fs::create_directories(machine_.parent_path());
    std::ofstream(machine_) << "{\"Software\\\\Zumi\\\\Client\": ";
    WriteHive(user_, Str("PrintDir", "/home/u/print"));
    char out[1024];
    EXPECT_TRUE(ReadClientRegistryString("PrintDir", out, sizeof out));
    EXPECT_STREQ("/home/u/print", out);
    EXPECT_TRUE(Logged("Registry hive HKLM unreadable, read as empty"));
}

TEST_F(RegEditTest, AutoLaunchEntryRunsThisProgramQuietly) {
    const fs::path entry = root_ / "config/autostart/zumi.desktop";
    SetAutoLaunchOn("/ignored/folder");
    const std::string exec = "Exec=" + zplat::DesktopExecLine(zplat::ExecutablePath(), "-quiet_start") + "\n";
    EXPECT_NE(std::string::npos, ReadFile(entry).find(exec));
    EXPECT_NE(std::string::npos, exec.find(" -quiet_start"));
    SetAutoLaunchOff();
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(Logged("AutoLaunch del key failed"));
    SetAutoLaunchOff();
    EXPECT_TRUE(Logged("AutoLaunch del key failed"));
}

TEST_F(RegEditTest, BrowserEmulationWritesNothing) {
    EXPECT_TRUE(WriteRegistryValue(kBrowserEmulationKey));
    EXPECT_FALSE(fs::exists(user_));
}

}  // namespace
