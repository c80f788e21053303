#include "ApplicationLayer/Config/Local/zumiConfigLoginStore.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/Local/zumiConfigApi.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/SecretBox.h"
#include "support/TestFolders.h"

namespace fs = std::filesystem;

namespace {
using Key = LoginSettingsStore::Key;
using zumi_test::ReadFile;

class ZumiConfigLoginStoreTest : public ::testing::Test {
protected:
    void SetUp() override { zplat::SetSecretKeyFileForTesting((dir_ / "keys" / "secretbox.key").string()); }
    void TearDown() override { zplat::SetSecretKeyFileForTesting(""); }
    zumi_test::TempFolder folder_{"zumi-login-store"};
    fs::path dir_{folder_.path()};
    ZumiRuntimeSettings runtime_;
};

// Every key lands in its own file and field, survives a reload, and no token is written
// in the clear.
TEST_F(ZumiConfigLoginStoreTest, KeysReachTheirFilesSealedAndSurviveAReload) {
    const struct {
        Key key;
        std::string value, expected;
    } rows[] = {
        {Key::RememberedUsername, "Ann@Example.ORG", "ann@example.org"},
        {Key::AuthToken, "token-secret-1", "token-secret-1"},
        {Key::AuthSeries, "series-secret-2", "series-secret-2"},
        {Key::LoginUuid, "login-uuid", "login-uuid"},
        {Key::DeviceUuid, "device-uuid", "device-uuid"},
        {Key::RestoredUsername, "Bob@Example.org", "bob@example.org"},
        {Key::RestoredAuthToken, "token-secret-3", "token-secret-3"},
        {Key::RestoredAuthSeries, "series-secret-4", "series-secret-4"},
    };
    {
        ZumiConfig config((dir_ / "config.json").string(), runtime_);
        ZumiConfigApi api((dir_ / "configA.json").string());
        ZumiConfigLoginStore store(config, api);
        for (const auto& row : rows) store.Set(row.key, row.value);
        ASSERT_TRUE(config.Flush());
        ASSERT_TRUE(api.Flush());
    }
    ZumiConfig config((dir_ / "config.json").string(), runtime_);
    ZumiConfigApi api((dir_ / "configA.json").string());
    config.Load();
    api.Load();
    ZumiConfigLoginStore store(config, api);
    for (const auto& row : rows) EXPECT_EQ(row.expected, store.Get(row.key)) << static_cast<int>(row.key);
    const std::string files = ReadFile(dir_ / "config.json") + ReadFile(dir_ / "configA.json");
    for (const char* secret : {"token-secret-1", "series-secret-2", "token-secret-3", "series-secret-4"})
        EXPECT_EQ(std::string::npos, files.find(secret)) << secret;
}

TEST_F(ZumiConfigLoginStoreTest, StaySignedInFollowsConfig) {
    ZumiConfig config((dir_ / "config.json").string(), runtime_);
    ZumiConfigApi api((dir_ / "configA.json").string());
    ZumiConfigLoginStore store(config, api);
    EXPECT_TRUE(store.StaySignedIn());
    config.staySignedin = false;
    EXPECT_FALSE(store.StaySignedIn());
}
}  // namespace
