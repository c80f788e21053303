// The sign-out as the client runs it (zumiDoLogout): the account's settings are written and
// forgotten, the parameter fetch ends, and the next account starts from the defaults.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/postLoginParameters.h"
#include "ApplicationLayer/Config/zumiAppFolders.h"
#include "ApplicationLayer/Config/zumiBuiltInSecrets.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/Login/LoginSettingsStore.h"
#include "ApplicationLayer/Media/zumiRecordingService.h"
#include "support/MemoryLoginStore.h"
#include "support/TestFolders.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "UIAbstraction/zumiUIStatus.h"

namespace {

using Key = LoginSettingsStore::Key;
using Secret = BuiltInSecrets::Secret;

using MemoryStore = zumitest::MemoryLoginStore;

// The account's settings as a later sign-in of that account reads them from its file.
bool StoredAutoAccept(const std::string& account, bool& autoAccept) {
    ZumiRuntimeSettings runtime;
    runtime.userName = account;
    ZumiConfigUser reader(runtime, GetDataFolder, GetEnvironmentFolder);
    if (!reader.Load()) return false;
    autoAccept = reader.autoAccept;
    return true;
}

class SignOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPostLoginParametersForTesting();
        store = std::make_shared<MemoryStore>();
        LoginSettingsStore::Register(store);
        BuiltInSecrets::SetDefault(Secret::SiteToken, "deployment-token");
    }
    void TearDown() override {
        {
            std::lock_guard<std::recursive_mutex> g(user().lock);
            user().Reset();
        }
        runtime().ResetToDefaults();
        LoginSettingsStore::Register(nullptr);
        BuiltInSecrets::SetDefault(Secret::SiteToken, "");
        gApplicationQuitting = false;
        ResetPostLoginParametersForTesting();
    }
    static ZumiRuntimeSettings& runtime() { return ZumiRuntimeSettings::Instance(); }
    static ZumiConfigUser& user() { return ZumiConfigUser::Instance(); }

    // An account signed in with a session's worth of state.
    void SignIn(const std::string& account) {
        runtime().userName = account;
        user().Load();
        {
            std::lock_guard<std::recursive_mutex> g(user().lock);
            user().autoAccept = true;
            user().recentEmojis = "smile";
            user().group_chat_notification_muted.insert("room");
            user().Save();  // written later, unless the sign-out writes it
        }
        runtime().loginToken = "xmpp-token";
        runtime().disableChatSend = true;  // a policy of the account's parameters
        BuiltInSecrets::Set(Secret::SiteToken, "server-token");
        for (Key key : {Key::RememberedUsername, Key::AuthToken, Key::AuthSeries, Key::LoginUuid})
            store->Set(key, "saved");
    }

    std::shared_ptr<MemoryStore> store;
};

TEST_F(SignOutTest, NothingOfTheAccountReachesTheNextSignIn) {
    SignIn("alice@zumi.example");
    auto waiter = std::async(std::launch::async, [] { return WaitForPostLoginParameters(); });
    struct ReleaseWaiter {
        ~ReleaseWaiter() { CancelPostLoginParameters(); }  // a failed check never leaves it waiting
    } release;
    ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    zumiDoLogout(false);

    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(waiter.get()) << "the session's wait for its parameters ends as cancelled";
    bool autoAccept = false;
    ASSERT_TRUE(StoredAutoAccept("alice@zumi.example", autoAccept)) << "the pending change was written";
    EXPECT_TRUE(autoAccept);
    EXPECT_EQ(runtime().userName.get(), "");
    EXPECT_EQ(runtime().loginToken.get(), "");
    EXPECT_FALSE(runtime().disableChatSend);
    EXPECT_EQ(BuiltInSecrets::Get(Secret::SiteToken), "deployment-token");
    for (Key key : {Key::RememberedUsername, Key::AuthToken, Key::AuthSeries, Key::LoginUuid})
        EXPECT_EQ(store->Get(key), "") << int(key);
    EXPECT_FALSE(ZumiNetworkManager::IsLoggingOut());

    runtime().userName = "bob@zumi.example";
    user().Load();
    std::lock_guard<std::recursive_mutex> g(user().lock);
    EXPECT_EQ(user().userName, "bob@zumi.example");
    EXPECT_FALSE(user().autoAccept);
    EXPECT_EQ(user().recentEmojis, "");
    EXPECT_TRUE(user().group_chat_notification_muted.empty());
}

// A cloud recording marked running and a local recording under way end with the session: the
// next account starts idle. A service never recording stays as it was.
TEST_F(SignOutTest, TheRecordingEndsWithTheSessionAndTheNextStartsIdle) {
    zumi_test::TempFolder folder("zumi-signout-recording");
    ZumiRecordingService::Environment environment;
    std::vector<bool> ui;
    environment.uiCloudRecording = [&](bool active) { ui.push_back(active); };
    ZumiRecordingService::SetEnvironmentForTesting(environment);
    ZumiRecordingService::StartService();
    const auto service = ZumiRecordingService::Instance();
    ASSERT_TRUE(service);
    for (const bool recording : {true, false}) {
        SCOPED_TRACE(recording ? "recording" : "idle");
        SignIn("alice@zumi.example");
        ui.clear();
        if (recording) {
            service->SetCloudRecordingActive(true);
            service->StartRecording((folder.path() + "/talk.wav").c_str());
            ASSERT_TRUE(service->IsRecording());
        }
        zumiDoLogout(false);
        EXPECT_FALSE(service->IsRecording());
        EXPECT_FALSE(service->IsCloudRecordingActive());
        EXPECT_EQ(service->CloudRecordingState(), ZumiRecordingService::CloudNone);
        EXPECT_EQ(ui, (recording ? std::vector<bool>{true, false} : std::vector<bool>{})) << "the UI hears the end once";
    }
    service->StopService();
    ZumiRecordingService::SetEnvironmentForTesting(std::nullopt);
}

TEST_F(SignOutTest, QuittingKeepsTheSavedSignInAndDeletingLocalDataRemovesTheFile) {
    gApplicationQuitting = true;
    SignIn("carol@zumi.example");
    zumiDoLogout(false, true);
    EXPECT_EQ(store->Get(Key::AuthToken), "saved");
    EXPECT_EQ(store->Get(Key::RememberedUsername), "saved");
    bool autoAccept = false;
    EXPECT_FALSE(StoredAutoAccept("carol@zumi.example", autoAccept)) << "the account's settings file is gone";
    EXPECT_FALSE(zumiDeleteLocalDataRequested());
}

// The database goes by the name the XMPP session opened it under: its account name, or the
// escaped user name when the session never connected.
TEST_F(SignOutTest, DeletingLocalDataNamesTheDatabaseAsTheSessionOpenedIt) {
    gApplicationQuitting = true;
    const LoginCollaborators saved = LoginCollaborators::Get();
    std::vector<std::string> deleted;
    LoginCollaborators hooks = saved;
    hooks.deleteAccountDatabase = [&deleted](const std::string& account) { deleted.push_back(account); };
    LoginCollaborators::Set(hooks);
    for (const char* signedIn : {"carol", ""}) {
        SignIn("carol@zumi.example");
        runtime().signedInAccount = signedIn;
        zumiDoLogout(false, true);
    }
    LoginCollaborators::Set(saved);
    EXPECT_EQ(deleted, (std::vector<std::string>{"carol", "carol\\40zumi.example"}));
}

// The account's chat and address caches go with its other local data, through the UI's
// cleanup, by the signed-out user's name; a sign-out that keeps the data leaves them.
TEST_F(SignOutTest, DeletingLocalDataAlsoCleansTheAccountsCaches) {
    gApplicationQuitting = true;
    const zumiUI::StatusCalls saved = zumiUI::StatusCalls::Get();
    std::vector<std::string> cleaned;
    zumiUI::StatusCalls calls = saved;
    calls.logoutCleanup = [&cleaned](const std::string& user) { cleaned.push_back(user); };
    zumiUI::StatusCalls::Set(calls);
    for (const bool deleteLocalData : {false, true}) {
        SignIn("dave@zumi.example");
        zumiDoLogout(false, deleteLocalData);
    }
    zumiUI::StatusCalls::Set(saved);
    EXPECT_EQ(cleaned, (std::vector<std::string>{"dave@zumi.example"}));
}

}  // namespace
