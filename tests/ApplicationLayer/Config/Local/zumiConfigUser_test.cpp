#include "ApplicationLayer/Config/Local/zumiConfigUser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/SecretBox.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Json::Value ParseText(const std::string& s) {
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    Json::Value v;
    std::string errors;
    EXPECT_TRUE(r->parse(s.data(), s.data() + s.size(), &v, &errors)) << s;
    return v;
}

void WriteUserText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::vector<std::string> Listing(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) names.push_back(fs::relative(e.path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

class ZumiConfigUserTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "zumi-config-user-test.XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
        root_ = tmpl;
        data_ = root_ / "data";
        env_ = data_ / "env";
        fs::create_directories(env_);
        zplat::SetSecretKeyFileForTesting((root_ / "keys" / "secretbox.key").string());
    }
    void TearDown() override {
        zplat::SetSecretKeyFileForTesting("");
        fs::remove_all(root_);
    }
    std::unique_ptr<ZumiConfigUser> Make() {
        auto user = std::make_unique<ZumiConfigUser>(
            runtime_, [this] { return data_.string(); }, [this] { return env_.string(); });
        user->saveDelayMs = 50;
        return user;
    }
    static std::string Image(ZumiConfigUser& user) {
        std::string out;
        user.ToJson(out);
        return out;
    }
    // Gives every member a value other than its default.
    static void FillEverything(ZumiConfigUser& u) {
        std::lock_guard<std::recursive_mutex> g(u.lock);
        u.autoAccept = u.autoAcceptAll = u.hideOfflineContacts = u.muteAlertsInCall = true;
        u.pinAttemptsLeft = 2;
        u.addressbookRect = {1, 2, 3, 4};
        u.videoSettings.setFPS(1, 20);
        u.videoFeedExcluded = {3, 200};
        u.callSurveyLastShown = 133000000000000000ull;
        u.micSettings.modify([](MicrophoneDeviceSettingsMap& m) { m[2].agc = true; });
        u.microphoneFeedExcluded = {5};
        auto token = std::make_shared<Clinic::Token>(Clinic::Token{"clinicA", "tok-secret", 1700000000, "ref-secret", 1800000000});
        u.clinicTokens["clinicA"] = token;
        u.clinicDashboardEnabled = false;
        u.mainWindowRect = {5, 6, 7, 8};
        u.windowLayout["chat"] = {true, false, true, 10, 20, 300, 400, {0.25f, 0.5f}};
        u.savedLayout["p2"] = {{{true, false}, {1, 2}, {3, 4}, {5, 6}, {7, 8}}};
        u.savedLayout["empty"] = {};
        u.PTZWarningShown = true;
        u.group_chat_notification_muted = {"room1"};
        u.recentEmojis = "x";
        u.fileViaChatDownloadDirectory = "/dl";
        u.addressBookGroups = {{"Friends", true}, {"Work", false}};
        u.cameraOnState = true;
        u.Save();
    }

    ZumiRuntimeSettings runtime_;
    fs::path root_, data_, env_;
};

TEST_F(ZumiConfigUserTest, RoundTripWritesEveryKeyAndSealsClinicTokens) {
    runtime_.userName = "alice";
    {
        auto u = Make();
        u->Load();
        FillEverything(*u);
        ASSERT_TRUE(u->Flush());
    }
    const fs::path file = env_ / "config.alice.json";
    const std::string text = ReadText(file);
    EXPECT_EQ(std::string::npos, text.find("tok-secret"));
    EXPECT_EQ(std::string::npos, text.find("ref-secret"));
    const Json::Value json = ParseText(text);
    const std::vector<std::string> expected = {
        "PTZWarningShown", "addressBookGroups", "addressbookRect", "autoAccept", "autoAcceptAll", "callSurveyLastShown",
        "clinicDashboardEnabled", "clinicTokens", "fileViaChatDownloadDirectory", "group_chat_notification_muted",
        "hideOfflineContacts", "mainWindowRect", "micSettings", "microphoneFeedExcluded", "muteAlertsInCall",
        "pinAttemptsLeft", "recentEmojis", "savedLayout", "version", "videoFeedExcluded", "videoSettings", "windowLayout"};
    EXPECT_EQ(expected, json.getMemberNames());
    const Json::Value& token = json["clinicTokens"]["clinicA"];
    const std::vector<std::string> tokenKeys = {"platform", "refreshToken", "refreshTokenExpiry", "token", "tokenExpiry"};
    EXPECT_EQ(tokenKeys, token.getMemberNames());
    EXPECT_EQ(1700000000u, token["tokenExpiry"].asUInt64());
    EXPECT_EQ("Friends", json["addressBookGroups"]["opened"][0].asString());
    EXPECT_EQ("Work", json["addressBookGroups"]["closed"][0].asString());
    EXPECT_EQ(3, json["addressbookRect"]["right"].asInt());
    EXPECT_TRUE(json["savedLayout"][0]["layout"].isNull());  // "empty" sorts first
    EXPECT_EQ("chat", json["windowLayout"][0]["windowName"].asString());
    EXPECT_EQ(200, json["videoFeedExcluded"][1].asInt());
    EXPECT_EQ(2, json["pinAttemptsLeft"].asInt());

    // Sealing is randomised: tokens are compared as values, the rest as JSON.
    auto back = Make();
    ASSERT_TRUE(back->Load());
    auto expectedObject = Make();
    FillEverything(*expectedObject);
    Json::Value got = ParseText(Image(*back)), want = ParseText(Image(*expectedObject));
    got.removeMember("clinicTokens");
    want.removeMember("clinicTokens");
    EXPECT_EQ(want, got);
    const auto tokens = back->GetClinicTokens();
    ASSERT_EQ(1u, tokens.size());
    const Clinic::Token& t = *tokens.at("clinicA");
    EXPECT_EQ("clinicA", t.platform);
    EXPECT_EQ("tok-secret", t.token);
    EXPECT_EQ(1700000000, t.expiry);
    EXPECT_EQ("ref-secret", t.refresh_token);
    EXPECT_EQ(1800000000, t.refresh_expiry);
    back->Reset();
}

TEST_F(ZumiConfigUserTest, ReadRulesOfOlderAndOddMembers) {
    runtime_.userName = "bob";
    WriteUserText(env_ / "config.bob.json", R"({
        "addressbookX": 10, "addressbookW": 100, "addressbookRect": {"left": 1, "top": 1, "right": 1, "bottom": 1},
        "videoFeedExcluded": [1, 300],
        "clinicTokens": {"c": {"platform": "c", "token": "plain-old", "tokenExpiry": 5}},
        "savedLayout": [{"pattern": "p", "layout": [{"pin": [true], "x": [1, 2]}]}],
        "pinAttemptsLeft": 99
    })");
    auto u = Make();
    ASSERT_TRUE(u->Load());
    // A count of tries left beyond the five allowed reads as five.
    EXPECT_EQ(5, u->pinAttemptsLeft);
    EXPECT_EQ((ZumiConfigUser::Rect{10, 0, 110, 0}), u->addressbookRect);
    EXPECT_EQ((DeviceIndexSet{1, 44}), u->videoFeedExcluded);
    const auto token = u->GetClinicTokens().at("c");
    EXPECT_EQ("plain-old", token->token);
    EXPECT_EQ("", token->refresh_token);
    EXPECT_EQ(5, token->expiry);
    EXPECT_EQ(0, token->refresh_expiry);
    const auto& entry = u->savedLayout.at("p").at(0);
    EXPECT_EQ(std::vector<bool>{true}, entry.pin);
    EXPECT_EQ((std::vector<int>{1, 2}), entry.x);
    EXPECT_TRUE(entry.width.empty());
    u->Reset();
}

TEST_F(ZumiConfigUserTest, FileNamesOfUnsafeAccountNamesStayInTheEnvironmentFolder) {
    const std::vector<std::string> names = {"../evil", "a/b", "a\\b", "c:x", std::string("a\0b", 3), "..", "x/../../y"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        fs::remove_all(data_);
        fs::create_directories(env_);
        runtime_.userName = name;
        auto u = Make();
        u->Load();
        u->SetAddressBookGroupOpened("g", true);
        ASSERT_TRUE(u->Flush());
        const auto files = Listing(root_ / "data");
        ASSERT_EQ(1u, files.size());
        const std::string leaf = files[0].substr(std::string("env/").size());
        EXPECT_EQ("env/", files[0].substr(0, 4));
        EXPECT_EQ(std::string::npos, leaf.find_first_of(std::string("/\\:\0", 4)));
        EXPECT_EQ(std::string::npos, leaf.find(".."));
        EXPECT_EQ(0u, leaf.rfind("config.", 0));
        u->DeleteUserConfigFiles(name);
        EXPECT_TRUE(Listing(root_ / "data").empty());
        u->Reset();
    }
}

TEST_F(ZumiConfigUserTest, NoFileWithoutAccountOrPersistence) {
    for (bool notPersistent : {false, true}) {
        runtime_.userName = notPersistent ? "carol" : "";
        runtime_.notPersistent = notPersistent;
        auto u = Make();
        EXPECT_FALSE(u->Load());
        u->SetAddressBookGroupOpened("g", true);
        EXPECT_TRUE(u->Flush());
        EXPECT_TRUE(u->addressBookGroups.at("g"));
        EXPECT_TRUE(Listing(data_).empty());
    }
    runtime_.notPersistent = false;
}

TEST_F(ZumiConfigUserTest, OlderFileMovesToTheEnvironmentFolderUnlessOneIsThere) {
    runtime_.userName = "dave";
    WriteUserText(data_ / "config.dave.json", R"({"recentEmojis": "old"})");
    {
        auto u = Make();
        ASSERT_TRUE(u->Load());
        EXPECT_EQ("old", u->recentEmojis);
        EXPECT_FALSE(fs::exists(data_ / "config.dave.json"));
        EXPECT_TRUE(fs::exists(env_ / "config.dave.json"));
        u->Reset();
    }
    WriteUserText(data_ / "config.dave.json", R"({"recentEmojis": "older"})");
    auto u = Make();
    ASSERT_TRUE(u->Load());
    EXPECT_EQ("old", u->recentEmojis);
    EXPECT_TRUE(fs::exists(data_ / "config.dave.json"));
    u->Reset();
}

TEST_F(ZumiConfigUserTest, DeleteWithoutNameRemovesEveryPerUserFileOnly) {
    for (const char* name : {"config.a.json", "config.b.json", "config.json", "configA.json"}) {
        WriteUserText(data_ / name, "{}");
        WriteUserText(env_ / name, "{}");
    }
    Make()->DeleteUserConfigFiles("");
    EXPECT_EQ((std::vector<std::string>{"config.json", "configA.json", "env/config.json", "env/configA.json"}),
              Listing(data_));
}

TEST_F(ZumiConfigUserTest, MutingFiresOnceWithTheChatSuffix) {
    auto u = Make();
    std::vector<std::pair<std::string, bool>> seen;
    u->EventSource()->Subscribe(0, this, [&](ZumiCallbackEvent* e) {
        auto* m = static_cast<ZumiConfigUser::GroupChatMuteChangedEvent*>(e);
        seen.emplace_back(m->name, m->muted);
    });
    u->SetGroupChatNotificationMuted("room", true);
    u->SetGroupChatNotificationMuted("room", true);
    EXPECT_TRUE(u->IsGroupChatNotificationMuted("room"));
    u->SetGroupChatNotificationMuted("room", false);
    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{"room_chat", true}, {"room_chat", false}}), seen);

    // Reset replaces the source: the old subscription hears nothing more.
    auto old = u->EventSource();
    u->Reset();
    EXPECT_NE(old, u->EventSource());
    u->SetGroupChatNotificationMuted("room", true);
    EXPECT_EQ(2u, seen.size());
}

TEST_F(ZumiConfigUserTest, ResetLeavesNothingOfThePreviousAccount) {
    auto fresh = Make();
    const std::string defaults = Image(*fresh);

    // Sign-out order: Reset while the runtime still names the account, so its pending
    // changes reach its own file.
    runtime_.userName = "alice";
    auto u = Make();
    u->Load();
    FillEverything(*u);
    u->Reset();
    EXPECT_EQ(defaults, Image(*u));
    EXPECT_EQ("", u->userName);
    EXPECT_FALSE(u->cameraOnState);
    EXPECT_TRUE(u->GetClinicTokens().empty());
    EXPECT_NE(std::string::npos, ReadText(env_ / "config.alice.json").find("Friends"));

    // A save before the next account is loaded never writes the reset state into its file.
    runtime_.userName = "bob";
    u->SetAddressBookGroupOpened("BobOnly", true);
    EXPECT_TRUE(u->Flush());
    EXPECT_FALSE(fs::exists(env_ / "config.bob.json"));
    u->Load();
    EXPECT_EQ("bob", u->userName);

    // The runtime already names the next account: alice's pending changes are dropped,
    // never written into bob's file.
    runtime_.userName = "alice";
    u->Load();  // another account's settings were held: reset first
    EXPECT_EQ(0u, u->addressBookGroups.count("BobOnly"));
    EXPECT_TRUE(u->addressBookGroups.at("Friends"));
    u->SetAddressBookGroupOpened("AliceLate", true);
    runtime_.userName = "bob";
    u->Reset();
    EXPECT_FALSE(fs::exists(env_ / "config.bob.json"));
    EXPECT_EQ(defaults, Image(*u));
}

}  // namespace
