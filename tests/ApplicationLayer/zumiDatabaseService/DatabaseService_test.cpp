// The database file and its key: where the file lives and how it is protected, what opens
// it, the batch transaction, the session's hand-over and the deletion of an account's files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseFiles.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseSession.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "DatabaseTestPeer.h"
#include "DatabaseTestSupport.h"
#include "Platform/Files.h"

namespace {

using namespace dbtest;
using Peer = DatabaseServiceTestPeer;

// A key is 64 hexadecimal digits, accepted in small letters or capitals and held in capitals. Most
// of the bad texts miss that by little: 63 or 65 digits, a G as the last digit, quotes at the end,
// or spaces that fill the second half up to the right length.
TEST(DatabaseKey, OnlySixtyFourHexDigitsMakeAKey) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {kKeyA, true},
        {"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", true},
        {"", false},
        {std::string(kKeyA).substr(1), false},
        {std::string(kKeyA) + "0", false},
        {std::string(kKeyA).substr(0, 63) + "G", false},
        {std::string(kKeyA).substr(0, 62) + "'\"", false},
        {std::string(kKeyA).substr(0, 32) + std::string(32, ' '), false},
    };
    for (const auto& c : cases) {
        const DatabaseKey key = DatabaseKey::FromText(c.text);
        EXPECT_EQ(key.Valid(), c.valid) << c.text;
        // A rejected text is not kept: Text gives an empty string.
        EXPECT_EQ(key.Text().empty(), !c.valid) << c.text;
    }
    // The same key in small letters gives the same text, so one key has one form to compare.
    EXPECT_EQ(DatabaseKey::FromText("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff").Text(), kKeyA);
    const DatabaseKey a = DatabaseKey::Generate(), b = DatabaseKey::Generate();
    ASSERT_TRUE(a.Valid());
    EXPECT_EQ(a.Text().size(), 64u);
    EXPECT_EQ(a.Text().find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_NE(a.Text(), b.Text());
    DatabaseKey moved = DatabaseKey::FromText(kKeyA), target;
    target = std::move(moved);
    EXPECT_TRUE(target.Valid());
    // Moving takes the key out of the source, so a single object holds it; the moved-from key is
    // read here on purpose.
    EXPECT_FALSE(moved.Valid());
}

// The key has to be checked before the file is touched. An unreadable file is otherwise set aside
// and replaced, and without a usable key even a good file would seem unreadable.
TEST(DatabaseFile, InvalidKeyOpensNothingAndLeavesTheFileAlone) {
    Sandbox box;
    // A file that a valid key would have opened (or replaced) stays as it is.
    ASSERT_TRUE(zplat::WriteFileAtomically(box.DatabasePath(), "not a database", 0600, nullptr));
    for (const char* text : {"", "x", "0011223344556677889900112233445566778899001122334455667788990011zz"}) {
        std::vector<std::string> log;
        log = CaptureLog([&] { StartOpen(text); });
        EXPECT_FALSE(DatabaseService::Instance()->IsOpen()) << text;
        EXPECT_TRUE(Logged(log, "no valid database key")) << text;
        EXPECT_EQ(zumi_test::ReadFile(box.DatabasePath()), "not a database");
    }
}

TEST(DatabaseFile, NewFileIsPrivateEncryptedAndOpensOnce) {
    Sandbox box;
    std::vector<std::string> log = CaptureLog([] { StartOpen(); });
    auto service = DatabaseService::Instance();
    ASSERT_TRUE(service->IsOpen());
    EXPECT_TRUE(Logged(log, "SQLCipher active, version: "));
    EXPECT_TRUE(Logged(log, "Database init success."));
    EXPECT_EQ(service->DatabasePath(), box.DatabasePath());
    EXPECT_EQ(Mode(box.DatabasePath()), 0600u);
    EXPECT_EQ(Mode(box.environment), 0700u);
    EXPECT_TRUE(service->Initial());
    EXPECT_FALSE(service->UpgradeHiddenPrivate());

    // A second Open while open touches nothing.
    Peer::InsertMessage(*service, "bob", 1, "first");
    // The insert has left a batch open. A second Open that connected anew would log again and end
    // the batch, so an empty log and a batch still pending show that it returned without doing
    // either.
    log = CaptureLog([&] { service->Open(); });
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(Peer::BatchPending(*service));

    // A journal takes the database's mode.
    Peer::InsertMessage(*service, "bob", 2, std::string(100000, 'j'));
    // Read before Stop, while the batch is uncommitted and its rollback journal is still on disk.
    EXPECT_EQ(Mode(zdb::JournalPath(box.DatabasePath())), 0600u);
    Stop();
    // After Stop the pages have reached the file, so its real first bytes are examined.
    EXPECT_FALSE(zdb::HasPlainHeader(box.DatabasePath()));
}

TEST(DatabaseFile, OlderFileMovesToTheServerFolderOnlyWhenNoneIsThere) {
    Sandbox box;
    // The same file name, but directly in the data folder rather than in the folder where
    // box.DatabasePath() points.
    const std::string older = box.data + "/data.alice.bin";
    // The connection closes when the lambda returns, so the file is complete and unlocked before
    // the service moves it.
    auto seed = [](const std::string& path, const std::string& peer) {
        auto db = Connect(path);
        db->exec("CREATE TABLE Marker(Peer TEXT)");
        SQLite::Statement insert(*db, "INSERT INTO Marker VALUES(?)");
        insert.bind(1, peer);
        insert.exec();
    };
    seed(older, "older");
    StartOpen();
    Stop();
    EXPECT_FALSE(zplat::PathExists(older));
    EXPECT_EQ(Rows(*Connect(box.DatabasePath()), "SELECT Peer FROM Marker"), std::vector<std::string>{"older"});

    // With files in both folders the older one is left untouched.
    seed(older, "stays");
    const std::string before = zumi_test::ReadFile(older);
    StartOpen();
    Stop();
    EXPECT_EQ(zumi_test::ReadFile(older), before);
    // A single row proves that the two files were not merged either.
    EXPECT_EQ(Rows(*Connect(box.DatabasePath()), "SELECT Peer FROM Marker"), std::vector<std::string>{"older"});
}

TEST(DatabaseFile, DisabledHistoryKeepsTheDatabaseInMemory) {
    Sandbox box;
    // Open reads the flag, so it is set just around StartOpen and put back at once, before an
    // assertion could end the test with it still set.
    ZumiRuntimeSettings::Instance().disableHistory = true;
    auto service = StartOpen();
    ZumiRuntimeSettings::Instance().disableHistory = false;
    ASSERT_TRUE(service->IsOpen());
    service->AddSubscriptionRejectUser("carol");
    EXPECT_TRUE(service->IsSubscriptionRejectUser("carol"));
    Stop();
    service.reset();
    EXPECT_FALSE(zplat::PathExists(box.DatabasePath()));
    // With history on again, a new service knows nothing of carol, whose entry went with the
    // memory database.
    EXPECT_FALSE(StartOpen()->IsSubscriptionRejectUser("carol"));
}

TEST(DatabaseBatch, WritesCommitAtStopOrWhenTheWindowEnds) {
    Sandbox box;
    auto service = StartOpen();
    service->AddSubscriptionRejectUser("dave");
    EXPECT_TRUE(Peer::BatchPending(*service));
    // Another connection does not see the batch before it commits.
    EXPECT_TRUE(Rows(*Connect(box.DatabasePath()), "SELECT * FROM SubscriptionReject").empty());
    Stop();
    service.reset();
    EXPECT_EQ(Rows(*Connect(box.DatabasePath()), "SELECT * FROM SubscriptionReject"), std::vector<std::string>{"dave"});

    // A 50 ms window lets the commit come by itself, with no Stop and no further write.
    DatabaseService::SetBatchWindowForTesting(std::chrono::milliseconds(50));
    service = StartOpen();
    service->AddSubscriptionRejectUser("erin");
    // Bounds the wait: if the batch does not commit, the loop ends after ten seconds and the check
    // below fails instead of the test hanging.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Peer::BatchPending(*service) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The window is static and would outlast this test, so it is set to 5000 ms before the checks.
    DatabaseService::SetBatchWindowForTesting(std::chrono::milliseconds(5000));
    EXPECT_FALSE(Peer::BatchPending(*service));
    EXPECT_EQ(Rows(*Connect(box.DatabasePath()), "SELECT * FROM SubscriptionReject ORDER BY ZumiId"),
              (std::vector<std::string>{"dave", "erin"}));
}

TEST(DatabaseSession, KeyHandOverStartsTheServiceFromItsStartRow) {
    Sandbox box;
    std::vector<std::string> log = CaptureLog([] { EXPECT_TRUE(DatabaseSessionStep(kAccount, kKeyA)); });
    EXPECT_TRUE(Logged(log, "ZumiService::StartService - Starting DatabaseService"));
    auto service = DatabaseService::Instance();
    ASSERT_TRUE(service && service->IsOpen());
    EXPECT_EQ(service->KeyText(), kKeyA);

    // A later connection of the session keeps the running, open service.
    log = CaptureLog([] { EXPECT_TRUE(DatabaseSessionStep(kAccount, kKeyA)); });
    EXPECT_TRUE(Logged(log, "DatabaseService already runs, the first instance is kept"));
    // The local reference keeps the first service alive, so a second one could not have its
    // address: equal pointers do mean the same object.
    EXPECT_EQ(DatabaseService::Instance(), service);
    // A service left for another account is not reused.
    EXPECT_FALSE(DatabaseSessionStep("mallory", kKeyA));
    service.reset();
    Stop();

    // The server had no key: a new one is made, handed out for the server and used.
    DatabaseService::StartService(std::string("bob"));
    // The service is started without a key and makes its own; the session step with that same key
    // then succeeds.
    DatabaseService::Instance()->GenerateNewKey();
    const std::string made = DatabaseService::Instance()->KeyText();
    ASSERT_EQ(made.size(), 64u);
    EXPECT_NE(made, kKeyA);
    EXPECT_TRUE(DatabaseSessionStep("bob", made));
    Stop();
    log = CaptureLog([] { EXPECT_FALSE(DatabaseSessionStep("carol", "")); });
    EXPECT_TRUE(Logged(log, "this session stores no chat history"));
}

TEST(DatabaseFile, DeletingAnAccountsFilesLeavesOtherAccountsAlone) {
    Sandbox box;
    const std::vector<std::string> alice = {"data.alice.bin",           "data.alice.bin-journal",
                                            "data.alice.bin.encrypted", "data.alice.bin.plaintext.bak",
                                            "data.alice.bin_2024_6_5.bak", "data.alice.bin_2024_6_5_2.bak-journal"};
    // Near misses that must survive: data.alicebob.bin shares the beginning,
    // data.alice.bin_2024_6.bak has a date without a day, and data.alice.bin_x.bin is by its form
    // the database of an account named alice.bin_x.
    const std::vector<std::string> others = {"data.alice.bin_x.bin", "data.alicebob.bin", "data.bob.bin",
                                             "data.bob.bin-journal", "config.json", "data.alice.bin.txt",
                                             "data.alice.bin_2024_6.bak"};
    for (const std::string& folder : {box.data, box.environment})
        for (const auto* names : {&alice, &others})
            for (const std::string& name : *names) ASSERT_TRUE(zplat::WriteFileAtomically(folder + "/" + name, "x", 0600, nullptr));
    DatabaseService::DeleteDatabaseFiles("alice");
    for (const std::string& folder : {box.data, box.environment}) {
        for (const std::string& name : alice) EXPECT_FALSE(zplat::PathExists(folder + "/" + name)) << name;
        for (const std::string& name : others) EXPECT_TRUE(zplat::PathExists(folder + "/" + name)) << name;
    }
    // An empty name stands for all accounts, so the database files spared above for bob, alicebob
    // and alice.bin_x now go too.
    DatabaseService::DeleteDatabaseFiles("");
    for (const std::string& folder : {box.data, box.environment}) {
        for (const char* gone : {"data.alice.bin_x.bin", "data.alicebob.bin", "data.bob.bin", "data.bob.bin-journal"})
            EXPECT_FALSE(zplat::PathExists(folder + "/" + gone)) << gone;
        for (const char* kept : {"config.json", "data.alice.bin.txt", "data.alice.bin_2024_6.bak"})
            EXPECT_TRUE(zplat::PathExists(folder + "/" + kept)) << kept;
    }
    // A name that would leave the folder is made safe, never followed.
    EXPECT_EQ(zdb::DatabaseFileName("../bob"), "data.%2E%2E%2Fbob.bin");
}

// The sign-out as the client runs it: the service stops, and only when the local data are to
// go do the signed-out account's database files go with them.
TEST(DatabaseSignOut, StopsTheServiceAndDeletesOnlyThatAccountsFilesWhenAsked) {
    Sandbox box;
    const LoginCollaborators saved = LoginCollaborators::Get();
    RegisterDatabaseSignOut();
    // Fetched after the registration, so the copy includes what that added. Just networkLogout is
    // then replaced; a copy taken earlier would undo the registration when set.
    LoginCollaborators login = LoginCollaborators::Get();
    login.networkLogout = [] { ZumiNetworkManager::Logout(); };
    LoginCollaborators::Set(login);
    ASSERT_TRUE(zplat::WriteFileAtomically(box.DatabasePath("bobby"), "x", 0600, nullptr));

    // False comes first: its file must survive the sign-out, and the second pass then opens that
    // file and deletes it.
    for (const bool deleteLocalData : {false, true}) {
        SCOPED_TRACE(deleteLocalData);
        ASSERT_TRUE(DatabaseSessionStep("bob", kKeyA));
        // Set in both passes, because a sign-out empties the name.
        ZumiRuntimeSettings::Instance().userName = "bob";
        zumiDoLogout(false, deleteLocalData);
        EXPECT_FALSE(DatabaseService::Instance());
        EXPECT_EQ(!deleteLocalData, zplat::PathExists(box.DatabasePath("bob")));
        EXPECT_TRUE(zplat::PathExists(box.DatabasePath("bobby")));
    }
    // Signed out already: the name is empty and nothing is deleted.
    zumiDoLogout(false, true);
    // DeleteDatabaseFiles takes an empty name as all accounts, so a repeated sign-out must not
    // pass it on: bobby's file would be lost.
    EXPECT_TRUE(zplat::PathExists(box.DatabasePath("bobby")));
    LoginCollaborators::Set(saved);
    ZumiRuntimeSettings::Instance().ResetToDefaults();
}

}  // namespace
