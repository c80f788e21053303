// The automatic-acceptance list: kept in the account's database as a JSON array of bare
// addresses, one entry per address whatever its letter case, hostile or oversized texts
// refused with a log line, the older "id,name;" text still read.
#include "ApplicationLayer/AddressBook/CAutoAcceptService.h"

#include <gtest/gtest.h>

#include <string>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseTestSupport.h"
#include "support/LogCapture.h"

namespace {

class AutoAcceptTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetCurrentXmppDomain("zumi.test");
        dbtest::StartOpen();
    }
    void TearDown() override {
        if (auto service = CAutoAcceptService::Instance()) service->StopService();
        dbtest::Stop();
    }
    // The service as a new session starts it: the list read from the database.
    std::shared_ptr<CAutoAcceptService> Restart() {
        if (auto service = CAutoAcceptService::Instance()) service->StopService();
        CAutoAcceptService::StartService();
        return CAutoAcceptService::Instance();
    }
    std::string Stored() { return DatabaseService::Instance()->RetrieveAutoAcceptList(); }

    dbtest::Sandbox box_;
};

TEST_F(AutoAcceptTest, ListRoundTripsThroughTheDatabaseAsBareAddresses) {
    auto service = Restart();
    EXPECT_TRUE(service->ListEmpty()) << "nothing stored yet";
    EXPECT_FALSE(service->IsAutoAccept("bob")) << "an empty list accepts nobody";
    EXPECT_TRUE(service->AddEntry("bob", "Bob Smith"));
    EXPECT_TRUE(service->AddEntry("carol@other.test/desk", ""));
    EXPECT_EQ(Stored(), R"(["bob@zumi.test","carol@other.test"])");

    service = Restart();
    EXPECT_FALSE(service->ListEmpty());
    const CAutoAcceptService::List list = service->GetList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.at("bob@zumi.test").userId, "bob@zumi.test");
    EXPECT_EQ(list.at("carol@other.test").displayName, "carol@other.test");
    // The session's contact check asks by account name, or by address for another domain.
    EXPECT_TRUE(service->IsAutoAccept("bob"));
    EXPECT_TRUE(service->IsAutoAccept("carol@other.test"));
    EXPECT_FALSE(service->IsAutoAccept("carol"));

    // Emptied by the user: stored as an empty array, which still accepts nobody.
    EXPECT_TRUE(service->RemoveEntry("bob@zumi.test"));
    EXPECT_TRUE(service->RemoveEntry("carol@other.test"));
    service = Restart();
    EXPECT_EQ(Stored(), "[]");
    EXPECT_FALSE(service->ListEmpty());
    EXPECT_FALSE(service->IsAutoAccept("bob"));
}

TEST_F(AutoAcceptTest, LetterCaseMakesNoSecondEntryAndTheFirstSpellingStays) {
    auto service = Restart();
    EXPECT_TRUE(service->AddEntry("BOB", "Bob"));
    EXPECT_FALSE(service->AddEntry("bob", "other"));
    EXPECT_FALSE(service->AddEntry("Bob@Zumi.Test", ""));
    const CAutoAcceptService::List list = service->GetList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.begin()->second.userId, "BOB@zumi.test");
    EXPECT_EQ(list.begin()->second.displayName, "Bob");
    EXPECT_TRUE(service->IsAutoAccept("bob"));
}

TEST_F(AutoAcceptTest, HostileAndOversizedTextsAddNothingAndThrowNothing) {
    auto service = Restart();
    zumi_test::LogCapture log;
    const std::string longText(300, 'a');
    struct Case {
        std::string id, name;
        bool added;
    };
    const Case cases[] = {
        {"bob", "Smith, Bob;mallory,Mallory;", true},  // only bob, whatever the name holds
        {"dave", "x;eve,Eve", true},
        {longText, "Long", false},
        {"frank", longText, false},
        {"", "Nobody", false},
        {"@zumi.test", "No node", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.substr(0, 20) + " / " + c.name.substr(0, 20));
        bool added = false;
        EXPECT_NO_THROW(added = service->AddEntry(c.id, c.name));
        EXPECT_EQ(added, c.added);
    }
    EXPECT_EQ(log.Count("CAutoAcceptService: "), 4u) << log.Text();
    service = Restart();
    const CAutoAcceptService::List list = service->GetList();
    ASSERT_EQ(list.size(), 2u) << Stored();
    EXPECT_TRUE(list.count("bob@zumi.test"));
    EXPECT_TRUE(list.count("dave@zumi.test"));
    EXPECT_FALSE(service->IsAutoAccept("mallory"));
    EXPECT_FALSE(service->IsAutoAccept("eve"));
    EXPECT_FALSE(service->IsAutoAccept(longText));
}

TEST_F(AutoAcceptTest, WithoutAnOpenDatabaseTheListIsNotTakenAsEmpty) {
    dbtest::Stop();
    zumi_test::LogCapture log;
    auto service = Restart();
    EXPECT_FALSE(service->ListEmpty()) << "\"-auto_accept\" must not accept everyone";
    EXPECT_TRUE(service->AddEntry("bob", ""));
    EXPECT_TRUE(service->IsAutoAccept("bob"));
    EXPECT_TRUE(log.Has("the list is not stored"));
}

TEST_F(AutoAcceptTest, AStoredListThatDoesNotReadIsNotTakenAsEmptyNorStoredOver) {
    ASSERT_TRUE(Restart()->AddEntry("bob", ""));
    const std::string stored = Stored();
    ASSERT_EQ(stored, R"(["bob@zumi.test"])");
    auto own = dbtest::Connect(box_.DatabasePath());
    const auto rename = [&](const char* from, const char* to) {
        own->exec(std::string("ALTER TABLE ") + from + " RENAME TO " + to + ";");
    };

    // The engine fails the read (here: the table is not there while the list is read).
    rename("ConfigParameters2", "ConfigParametersAway");
    zumi_test::LogCapture log;
    auto service = Restart();
    rename("ConfigParametersAway", "ConfigParameters2");
    EXPECT_TRUE(log.Has("the stored list could not be read")) << log.Text();
    EXPECT_FALSE(service->ListEmpty()) << "\"-auto_accept\" must not accept everyone";
    EXPECT_TRUE(service->AddEntry("carol", ""));
    EXPECT_TRUE(service->IsAutoAccept("carol")) << "kept for this session";
    EXPECT_EQ(Stored(), stored) << "the list not read is not replaced by this session's one entry";

    // Control: read as usual again, the next session has the stored list and saves.
    service = Restart();
    EXPECT_TRUE(service->IsAutoAccept("bob"));
    EXPECT_FALSE(service->IsAutoAccept("carol"));
    EXPECT_TRUE(service->AddEntry("dave", ""));
    EXPECT_EQ(Stored(), R"(["bob@zumi.test","dave@zumi.test"])");
}

TEST(AutoAcceptStoredText, OlderTextAndDamagedArraysRead) {
    SetCurrentXmppDomain("zumi.test");
    using List = CAutoAcceptService::List;
    EXPECT_TRUE(CAutoAcceptService::ReadStoredText("").empty());
    const List older = CAutoAcceptService::ReadStoredText("bob,Bob;;carol,,Carol Ann;BOB,again;");
    ASSERT_EQ(older.size(), 2u);
    EXPECT_EQ(older.at("bob@zumi.test").displayName, "Bob");
    EXPECT_EQ(older.at("carol@zumi.test").displayName, "Carol Ann");
    // Anything but texts in the array is skipped; text that does not read gives nothing.
    EXPECT_EQ(CAutoAcceptService::ReadStoredText(R"(["bob", 7, {"a":1}, null, "dave@x.test"])").size(), 2u);
    EXPECT_TRUE(CAutoAcceptService::ReadStoredText(R"(["bob")").empty());
    EXPECT_TRUE(CAutoAcceptService::ReadStoredText(std::string(100, '[')).empty());

    // A long list loads whole, with a warning for each entry from the 1000th on.
    std::string many = "[";
    for (int i = 0; i < 1200; ++i) many += (i ? ",\"u" : "\"u") + std::to_string(i) + "\"";
    many += "]";
    zumi_test::LogCapture log;
    EXPECT_EQ(CAutoAcceptService::ReadStoredText(many).size(), 1200u);
    EXPECT_EQ(log.Count("auto accept entries read has been exceeded"), 201u);
}

}  // namespace
