#include "ApplicationLayer/Config/Local/zumiConfigApi.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform/SecretBox.h"

namespace fs = std::filesystem;

namespace {

class ZumiConfigApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "zumi-config-api-test.XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
        dir_ = tmpl;
        zplat::SetSecretKeyFileForTesting((dir_ / "keys" / "secretbox.key").string());
    }
    void TearDown() override {
        zplat::SetSecretKeyFileForTesting("");
        fs::remove_all(dir_);
    }
    std::string Text() const {
        std::ifstream in(dir_ / "configA.json");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir_;
};

TEST_F(ZumiConfigApiTest, RoundTripSealsTheRestoredSignIn) {
    {
        ZumiConfigApi api((dir_ / "configA.json").string());
        EXPECT_EQ(0, api.saveDelayMs);
        api.SetRestoredUsername("Alice@Example.COM");
        api.SetRestoredAuthToken("tok-secret");
        api.SetRestoredAuthSeries("series-secret");
        api.SetWebApiState("state");
        ASSERT_TRUE(api.Flush());
    }
    const std::string text = Text();
    for (const char* key : {"\"restoredUsername\"", "\"restoredAuthToken\"", "\"restoredAuthSeries\"",
                            "\"webapiStateBoost170\"", "\"version\" : 6"})
        EXPECT_NE(std::string::npos, text.find(key)) << key;
    EXPECT_EQ(std::string::npos, text.find("-secret"));

    ZumiConfigApi back((dir_ / "configA.json").string());
    ASSERT_TRUE(back.Load());
    EXPECT_EQ("alice@example.com", back.restoredUsername);
    EXPECT_EQ("tok-secret", back.restoredAuthToken);
    EXPECT_EQ("series-secret", back.restoredAuthSeries);
    EXPECT_EQ("state", back.webapiStateBoost170);
}

TEST_F(ZumiConfigApiTest, PlainOlderValuesAndAbsentMembers) {
    std::ofstream(dir_ / "configA.json") << R"({"restoredAuthToken": "plain-old"})";
    ZumiConfigApi api((dir_ / "configA.json").string());
    api.restoredUsername = "stale";
    ASSERT_TRUE(api.Load());
    EXPECT_EQ("plain-old", api.restoredAuthToken);
    EXPECT_EQ("", api.restoredUsername);
    EXPECT_EQ("", api.restoredAuthSeries);
}

}  // namespace
