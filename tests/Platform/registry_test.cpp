/*
 * Exercises the JSON-backed registry and the autostart entry on real files, comparing returned
 * statuses with what ends up on disk. RegistryTest gives a test its own machine hive, user hive
 * and configuration folder through the sandbox, while the helpers write hive files directly, read
 * permission bits and build text values. The plain TEST cases cover string conversion and the
 * program's own path, and need no sandbox. Several cases change environment variables, which are
 * shared by the whole process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "Platform/Autostart.h"
#include "Platform/Paths.h"
#include "Platform/Registry.h"
#include "support/TestFolders.h"

namespace fs = std::filesystem;
using zplat::Hive;
using zplat::RegStatus;
using zplat::RegType;
using zplat::RegValue;
using zplat::Registry;

namespace {

using zumi_test::ReadFile;

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // read right after it sees the whole text.
    std::ofstream(path) << text;
}

unsigned Mode(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // The mask drops the file type bits, so a regular file with mode 0600 compares equal to 0600.
    return st.st_mode & 0777;
}

// Every test gets its own hives and configuration folder under a temporary folder.
class RegistryTest : public ::testing::Test {
protected:
    zumi_test::RegistrySandbox sandbox_{"zumi-registry-test"};
    // These references point into sandbox_, which therefore has to be declared before them:
    // members are initialised in order of declaration.
    const fs::path& root_ = sandbox_.root;
    const fs::path& machine_ = sandbox_.machine;
    const fs::path& user_ = sandbox_.user;
};

RegValue Text(RegType type, const std::string& text) {
    RegValue v;
    v.type = type;
    v.text = text;
    return v;
}

TEST_F(RegistryTest, ValuesRoundTripWithTypesAndCaseInsensitiveNames) {
    RegValue dword;
    dword.type = RegType::Dword;
    dword.dword = 11001;
    ASSERT_EQ(RegStatus::Ok, Registry::Write(Hive::CurrentUser, "Software\\Zumi\\Client", "LogPath", Text(RegType::String, "/var/log/zümi")));
    ASSERT_EQ(RegStatus::Ok, Registry::Write(Hive::CurrentUser, "Software\\Zumi\\Client\\", "UserSettingsPath", Text(RegType::ExpandString, "%HOME%/z")));
    ASSERT_EQ(RegStatus::Ok, Registry::Write(Hive::CurrentUser, "Software\\Emulation\\", "zumi.exe", dword));
    // Writing through another spelling replaces the value instead of adding a second key.
    ASSERT_EQ(RegStatus::Ok, Registry::Write(Hive::CurrentUser, "SOFTWARE\\zumi\\CLIENT", "logpath", Text(RegType::String, "/tmp/log")));

    struct Case { const char* key; const char* name; RegType type; std::string text; uint32_t dword; };
    // The lookups differ from the writes in letter case and in leading or trailing backslashes,
    // and must still reach the same value. LOGPATH yields /tmp/log, the second write, not the
    // first.
    const Case cases[] = {
        {"software\\zumi\\client", "LOGPATH", RegType::String, "/tmp/log", 0},
        {"\\Software\\Zumi\\Client\\", "UserSettingsPath", RegType::ExpandString, "%HOME%/z", 0},  // stored unexpanded
        {"Software\\Emulation", "ZUMI.EXE", RegType::Dword, "", 11001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.name);
        // A fresh value per case means the unused member must still hold its default: dword 0 for
        // text, an empty text for a Dword.
        RegValue v;
        ASSERT_EQ(RegStatus::Ok, Registry::Read(Hive::CurrentUser, c.key, c.name, v));
        EXPECT_EQ(c.type, v.type);
        EXPECT_EQ(c.text, v.text);
        EXPECT_EQ(c.dword, v.dword);
    }
    RegValue v;
    // A value belongs to its exact key: the parent key does not see it, and neither does the other
    // hive below.
    EXPECT_EQ(RegStatus::NotFound, Registry::Read(Hive::CurrentUser, "Software\\Zumi", "LogPath", v));
    EXPECT_EQ(RegStatus::NotFound, Registry::Read(Hive::CurrentUser, "Software\\Zumi\\Client", "Missing", v));
    EXPECT_EQ(RegStatus::NotFound, Registry::Read(Hive::LocalMachine, "Software\\Zumi\\Client", "LogPath", v));
    // The file keeps the spelling of the first write, although a later one used
    // SOFTWARE\zumi\CLIENT. JSON doubles each backslash, and the C++ literal doubles them once
    // more.
    EXPECT_NE(std::string::npos, ReadFile(user_).find("\"Software\\\\Zumi\\\\Client\""));
}

TEST_F(RegistryTest, UserHiveIsPrivateAndWrittenWithoutLeftovers) {
    ASSERT_EQ(RegStatus::Ok, Registry::Write(Hive::CurrentUser, "K", "a", Text(RegType::String, "1")));
    EXPECT_EQ(0600u, Mode(user_));
    EXPECT_EQ(0700u, Mode(user_.parent_path()));
    ASSERT_EQ(RegStatus::Ok, Registry::Delete(Hive::CurrentUser, "k", "A"));
    // The second delete finds nothing, which shows that the first one, made with other letter
    // case, really removed the value.
    EXPECT_EQ(RegStatus::NotFound, Registry::Delete(Hive::CurrentUser, "k", "A"));
    int entries = 0;
    for (const auto& e : fs::directory_iterator(user_.parent_path())) { (void)e; ++entries; }
    EXPECT_EQ(1, entries);  // no temporary file left behind
}

TEST_F(RegistryTest, MachineHiveIsReadOnly) {
    // The file is written directly because the registry refuses writes to this hive.
    WriteFile(machine_, R"({"Software\\Zumi\\Client": {"XMPPServer": {"type": "string", "data": "xmpp.example"}}})");
    const std::string before = ReadFile(machine_);
    EXPECT_EQ(RegStatus::ReadOnly, Registry::Write(Hive::LocalMachine, "Software\\Zumi\\Client", "XMPPServer", Text(RegType::String, "x")));
    EXPECT_EQ(RegStatus::ReadOnly, Registry::Delete(Hive::LocalMachine, "Software\\Zumi\\Client", "XMPPServer"));
    EXPECT_EQ(before, ReadFile(machine_));
    RegValue v;
    ASSERT_EQ(RegStatus::Ok, Registry::Read(Hive::LocalMachine, "Software\\Zumi\\Client", "XMPPServer", v));
    EXPECT_EQ("xmpp.example", v.text);
}

TEST_F(RegistryTest, CorruptHiveReadsAsUnreadableAndIsNeverOverwritten) {
    // In the first text one closing brace is missing although the value K\a is complete, so a hive
    // is rejected as a whole and not read up to the damage.
    const std::string corrupt[] = {
        "{\"K\": {\"a\": {\"type\": \"string\", \"data\": \"1\"}}",  // cut short
        "[1, 2]",                                                   // not an object
        "{\"K\": {}} trailing",
        "{\"K\": {}, \"K\": {}}",                                   // duplicate keys
    };
    for (const std::string& text : corrupt) {
        SCOPED_TRACE(text);
        WriteFile(user_, text);
        RegValue v;
        EXPECT_EQ(RegStatus::HiveCorrupt, Registry::Read(Hive::CurrentUser, "K", "a", v));
        EXPECT_FALSE(Registry::LastError().empty());
        EXPECT_EQ(RegStatus::HiveCorrupt, Registry::Write(Hive::CurrentUser, "K", "b", Text(RegType::String, "2")));
        EXPECT_EQ(RegStatus::HiveCorrupt, Registry::Delete(Hive::CurrentUser, "K", "a"));
        // Write and Delete must leave the bytes as they were; saving over a hive that could not be
        // parsed would lose whatever might still be recovered from it.
        EXPECT_EQ(text, ReadFile(user_));
    }
    // An entry of an unknown type or shape is a value of type none, not a broken hive.
    WriteFile(user_, R"({"K": {"a": {"type": "binary", "data": "AA=="}, "b": {"type": "dword", "data": -1}}})");
    RegValue v;
    // Ok says only that the entry exists, so a caller has to check the type too. The dword -1
    // below ends up as None as well, being outside the range of an unsigned 32-bit number.
    EXPECT_EQ(RegStatus::Ok, Registry::Read(Hive::CurrentUser, "K", "a", v));
    EXPECT_EQ(RegType::None, v.type);
    EXPECT_EQ(RegStatus::Ok, Registry::Read(Hive::CurrentUser, "K", "b", v));
    EXPECT_EQ(RegType::None, v.type);
}

TEST_F(RegistryTest, DefaultHiveLocations) {
    // This drops the sandbox's hive paths, so that HivePath works them out from the environment.
    Registry::SetHivePathsForTesting("", "");
    EXPECT_EQ("/etc/xdg/zumi/registry.json", Registry::HivePath(Hive::LocalMachine));
    EXPECT_EQ((root_ / "config/zumi/registry.json").string(), Registry::HivePath(Hive::CurrentUser));
    ::setenv("XDG_CONFIG_HOME", "relative/path", 1);  // not absolute: XDG ignores relative base folders
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", root_.c_str(), 1);
    EXPECT_EQ((root_ / ".config/zumi/registry.json").string(), Registry::HivePath(Hive::CurrentUser));
    ::setenv("HOME", home.c_str(), 1);
}

TEST(RegistryExpand, EnvironmentReferences) {
    ::setenv("ZUMI_TEST_DIR", "/home/u/.config", 1);
    ::unsetenv("ZUMI_TEST_UNDEFINED");
    // An unknown name stays as written, and its closing percent sign may open the next reference.
    // In %ZUMI_TEST_UNDEFINED%ZUMI_TEST_DIR% the first name is kept with its leading percent sign,
    // then %ZUMI_TEST_DIR% is replaced, giving %ZUMI_TEST_UNDEFINED/home/u/.config. A percent sign
    // without a partner and an empty pair are plain text.
    const std::pair<const char*, const char*> cases[] = {
        {"%ZUMI_TEST_DIR%/Zumi", "/home/u/.config/Zumi"},
        {"a%ZUMI_TEST_DIR%b%ZUMI_TEST_DIR%", "a/home/u/.configb/home/u/.config"},
        {"%ZUMI_TEST_UNDEFINED%/x", "%ZUMI_TEST_UNDEFINED%/x"},
        {"%ZUMI_TEST_UNDEFINED%ZUMI_TEST_DIR%", "%ZUMI_TEST_UNDEFINED/home/u/.config"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"plain", "plain"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(out, Registry::ExpandEnvironment(in)) << in;
}

TEST(AutostartExec, QuotesAsDesktopEntriesRequire) {
    // Two layers of escaping apply inside quotes. A dollar sign first becomes \$ for the quoted
    // argument, then the backslash is doubled for the entry's string value, giving \\$; a single
    // backslash thus grows to four. A percent sign is doubled because it would otherwise start a
    // field code, and that alone needs no quotes. A relative path gives no line, and neither does
    // one with a line break, which would start a new key in the entry.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/zumi", "/usr/bin/zumi -quiet_start"},
        {"/opt/Zumi Client/zumi", "\"/opt/Zumi Client/zumi\" -quiet_start"},
        {"/opt/a$b/zumi", "\"/opt/a\\\\$b/zumi\" -quiet_start"},
        {"/opt/a\\b/zumi", "\"/opt/a\\\\\\\\b/zumi\" -quiet_start"},
        {"/opt/100%/zumi", "/opt/100%%/zumi -quiet_start"},
        {"/opt/\"q\"/zumi", "\"/opt/\\\\\"q\\\\\"/zumi\" -quiet_start"},
        {"relative/zumi", ""},
        {"", ""},
        {"/opt/a\nExec=evil", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(out, zplat::DesktopExecLine(in, "-quiet_start")) << in;
}

TEST_F(RegistryTest, AutostartEntryOnAndOff) {
    const fs::path entry = root_ / "config/autostart/zumi.desktop";
    EXPECT_EQ(entry.string(), zplat::AutostartEntryPath());
    ASSERT_EQ(zplat::AutostartStatus::Ok, zplat::SetAutoLaunchOn("/opt/Zumi Client/zumi"));
    EXPECT_EQ("[Desktop Entry]\nType=Application\nName=Zumi\nExec=\"/opt/Zumi Client/zumi\" -quiet_start\n"
              "Terminal=false\nX-GNOME-Autostart-enabled=true\n",
              ReadFile(entry));
    EXPECT_EQ(zplat::AutostartStatus::BadPath, zplat::SetAutoLaunchOn("zumi"));
    EXPECT_TRUE(fs::exists(entry));  // a refused path leaves the previous entry alone
    EXPECT_EQ(zplat::AutostartStatus::Ok, zplat::SetAutoLaunchOff());
    EXPECT_FALSE(fs::exists(entry));
    // Turning it off twice is told apart from a failure: the second call reports that there was no
    // entry.
    EXPECT_EQ(zplat::AutostartStatus::NotPresent, zplat::SetAutoLaunchOff());
}

TEST(AutostartExec, RunningExecutableIsAbsolute) {
    const std::string path = zplat::ExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ('/', path[0]);
    // equivalent compares the files themselves and not the spelling of their paths, so it follows
    // the /proc link to the running program.
    EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
}

}  // namespace
