// Roster, settings and subscription records.
#include <gloox/rosteritem.h>
#include <gtest/gtest.h>

#include <regex>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "DatabaseTestPeer.h"
#include "DatabaseTestSupport.h"

namespace {

using namespace dbtest;

// A roster map that owns its items, as the roster manager's does.
struct OwnedRoster {
    gloox::Roster map;
    ~OwnedRoster() { Clear(); }
    void Clear() {
        for (auto& [jid, item] : map) delete item;
        map.clear();
    }
    void Add(const std::string& jid, const std::string& name, const gloox::StringList& groups, const char* sub,
             const char* ask = "") {
        auto* item = new gloox::RosterItem(jid, name);
        item->setGroups(groups);
        item->setSubscription(sub, ask);
        delete map[jid];
        map[jid] = item;
    }
};

std::string Describe(const gloox::RosterItem& item) {
    std::string text = item.jidJID().bare() + "|" + item.name() + "|" + std::to_string(item.subscription());
    for (const std::string& group : item.groups()) text += "|" + group;
    return text;
}

std::vector<std::string> Describe(const gloox::Roster& roster) {
    std::vector<std::string> items;
    for (const auto& [jid, item] : roster) items.push_back(Describe(*item));
    return items;
}

const char kRosterRows[] = "SELECT JID, Name, Subscription, Groups FROM XMPPRoster ORDER BY JID";

TEST(DatabaseRoster, VersionedRosterRoundTrip) {
    Sandbox box;
    auto service = StartOpen();
    OwnedRoster roster;
    roster.Add("bob@example.test", "Bob", {"Friends", "Work"}, "both");
    roster.Add("carol@example.test", "", {}, "to", "subscribe");
    roster.Add("dave@example.test", "Dave", {"Ω"}, "from");

    // Without versioning on the server nothing is stored.
    auto log = CaptureLog([&] { service->SaveRoster("", roster.map); });
    EXPECT_TRUE(Logged(log, "Roster versioning support disabled on the XMPP server!"));
    EXPECT_EQ(service->RosterVersion(), "");

    service->SaveRoster("v1", roster.map);
    EXPECT_EQ(service->RosterVersion(), "v1");
    Stop();
    service.reset();
    EXPECT_EQ(Rows(*Connect(box.DatabasePath()), kRosterRows),
              (std::vector<std::string>{"bob@example.test|Bob|8|[\n\t\"Friends\",\n\t\"Work\"\n]",
                                        "carol@example.test||5|null", "dave@example.test|Dave|6|[\n\t\"\\u03a9\"\n]"}));

    service = StartOpen();
    OwnedRoster loaded;
    std::string version;
    ASSERT_TRUE(service->LoadRoster(version, loaded.map));
    EXPECT_EQ(version, "v1");
    EXPECT_EQ(Describe(loaded.map), Describe(roster.map));

    // Pushed items join the stored roster, a removed one leaves it; an address already in
    // the map keeps its item.
    OwnedRoster pushed;
    pushed.Add("erin@example.test", "Erin", {}, "none", "subscribe");
    service->SaveRoster("v2", roster.map, *pushed.map.begin()->second);
    service->RemoveRosterItem("v3", roster.map, "carol@example.test");
    EXPECT_EQ(service->RosterVersion(), "v3");
    OwnedRoster again;
    again.Add("bob@example.test", "Kept", {}, "none");
    ASSERT_TRUE(service->LoadRoster(version, again.map));
    EXPECT_EQ(version, "v3");
    EXPECT_EQ(Describe(again.map),
              (std::vector<std::string>{"bob@example.test|Kept|0", "dave@example.test|Dave|6|Ω",
                                        "erin@example.test|Erin|1"}));
}

TEST(DatabaseRoster, WholeRosterReplacesTheStoredOneSoRemovedContactsGo) {
    OwnedRoster roster;
    roster.Add("bob@example.test", "Bob", {}, "both");
    {
        Sandbox box;
        auto service = StartOpen();
        OwnedRoster before;
        before.Add("bob@example.test", "Bob", {}, "both");
        before.Add("carol@example.test", "Carol", {}, "both");
        service->SaveRoster("v1", before.map);
        // Carol was removed while the client was offline: the server's next roster lacks her.
        service->SaveRoster("v7", roster.map);
        Stop();
        service.reset();
        EXPECT_EQ(Rows(*Connect(box.DatabasePath()), "SELECT JID FROM XMPPRoster"),
                  std::vector<std::string>{"bob@example.test"});
    }
    // A removal (or a pushed item) while no versioned roster is stored saves the whole map.
    Sandbox box;
    auto service = StartOpen();
    service->RemoveRosterItem("v1", roster.map, "nobody@example.test");
    OwnedRoster loaded;
    std::string version;
    ASSERT_TRUE(service->LoadRoster(version, loaded.map));
    EXPECT_EQ(version, "v1");
    EXPECT_EQ(Describe(loaded.map), std::vector<std::string>{"bob@example.test|Bob|8"});
}

TEST(DatabaseRoster, StoredItemThatDoesNotReadAsksForTheWholeRoster) {
    Sandbox box;
    auto service = StartOpen();
    OwnedRoster roster;
    roster.Add("a@example.test", "A", {"g"}, "both");
    roster.Add("b@example.test", "B", {"g"}, "both");
    service->SaveRoster("v9", roster.map);
    Stop();
    service.reset();
    Connect(box.DatabasePath())->exec("UPDATE XMPPRoster SET Groups = '[\"g\",' WHERE JID = 'b@example.test'");

    service = StartOpen();
    OwnedRoster loaded;
    loaded.Add("keep@example.test", "Keep", {}, "both");
    std::string version = "stale";
    EXPECT_FALSE(service->LoadRoster(version, loaded.map));
    // No stale version for the server, and no half roster beside the caller's own items.
    EXPECT_EQ(version, "");
    EXPECT_EQ(Describe(loaded.map), std::vector<std::string>{"keep@example.test|Keep|8"});
    // Nothing stored under an empty version: the map stays as it is.
    Connect(box.DatabasePath())->exec("UPDATE XMPPRosterVersion SET Version = ''");
    EXPECT_FALSE(service->LoadRoster(version, loaded.map));
    EXPECT_EQ(loaded.map.size(), 1u);
}

TEST(DatabaseSettings, PinIsKeptOnlyAsASlowSaltedHash) {
    Sandbox box;
    auto& settings = ZumiRuntimeSettings::Instance();
    auto service = StartOpen();
    EXPECT_FALSE(service->RetrievePIN());
    EXPECT_FALSE(settings.pinIsSet);

    EXPECT_TRUE(service->StorePIN("4711"));
    EXPECT_TRUE(settings.pinIsSet);
    EXPECT_TRUE(service->CheckPIN("4711"));
    for (const char* wrong : {"", "4712", "47110", "471"}) EXPECT_FALSE(service->CheckPIN(wrong)) << wrong;
    const auto stored = Rows(*Connect(box.DatabasePath()), "SELECT PIN FROM ConfigParameters2");
    ASSERT_EQ(stored.size(), 1u);
    // The scheme, its rounds, a 16-byte salt and the 32-byte hash, both in hex, and nothing
    // else: no room for the PIN itself. (Looking for "4711" in the text found it in the random
    // hex now and then.)
    EXPECT_TRUE(std::regex_match(stored[0], std::regex("pbkdf2-sha256\\$100000\\$[0-9a-f]{32}\\$[0-9a-f]{64}")))
        << stored[0];
    // The same PIN stored again gets a new salt.
    EXPECT_TRUE(service->StorePIN("4711"));
    EXPECT_NE(Rows(*Connect(box.DatabasePath()), "SELECT PIN FROM ConfigParameters2"), stored);

    EXPECT_TRUE(service->StorePIN(""));
    EXPECT_FALSE(settings.pinIsSet);
    EXPECT_FALSE(service->CheckPIN(""));

    // A PIN that an older client stored in the clear still unlocks and is hashed at open.
    Stop();
    service.reset();
    Connect(box.DatabasePath())->exec("UPDATE ConfigParameters2 SET PIN = '2468'");
    service = StartOpen();
    EXPECT_TRUE(settings.pinIsSet);
    EXPECT_TRUE(service->CheckPIN("2468"));
    EXPECT_EQ(Rows(*Connect(box.DatabasePath()), "SELECT PIN FROM ConfigParameters2")[0].rfind("pbkdf2-sha256$", 0),
              0u);

    // Without the settings row nothing is stored.
    Connect(box.DatabasePath())->exec("DELETE FROM ConfigParameters2");
    EXPECT_FALSE(service->StorePIN("1357"));
    EXPECT_FALSE(service->StoreEnablePINLock(true));
}

TEST(DatabaseSettings, PinLockAutoAcceptListAndRoomSubscriptions) {
    Sandbox box;
    auto& settings = ZumiRuntimeSettings::Instance();
    settings.pinLockEnabled = true;
    auto service = StartOpen();
    // A fresh file has the lock off and says so to the flag.
    EXPECT_FALSE(settings.pinLockEnabled);
    EXPECT_TRUE(service->StoreEnablePINLock(true));
    EXPECT_TRUE(settings.pinLockEnabled);
    EXPECT_TRUE(service->RetrieveEnablePINLock());
    EXPECT_TRUE(service->StoreEnablePINLock(false));
    EXPECT_FALSE(settings.pinLockEnabled);

    EXPECT_EQ(service->RetrieveAutoAcceptList(), "");
    service->StoreAutoAcceptList("bob,Bob;o'hara,O'Hara \"x\";");
    EXPECT_EQ(service->RetrieveAutoAcceptList(), "bob,Bob;o'hara,O'Hara \"x\";");

    // The first answer about room subscriptions, and each change, empties the sync records.
    const auto syncRows = [&] { return DatabaseServiceTestPeer::CountRows(*service, "SyncMessage5"); };
    const auto seedSync = [&] {
        service->Run("Seed", [](SQLite::Database& db) {
            db.exec("INSERT OR REPLACE INTO SyncMessage5 VALUES('room@conf', 1, 'a', 2, 0, 1)");
        });
    };
    seedSync();
    service->UpdateMucSubEnabled(false);
    EXPECT_EQ(syncRows(), 0);
    seedSync();
    service->UpdateMucSubEnabled(false);
    EXPECT_EQ(syncRows(), 1);
    service->UpdateMucSubEnabled(true);
    EXPECT_EQ(syncRows(), 0);
    EXPECT_EQ(service->Run("Read", 0, [](SQLite::Database& db) {
        return db.execAndGet("SELECT MucSubEnabled FROM ConfigParameters2").getInt();
    }), 1);
}

TEST(DatabaseSettings, DeclinedRequestsCompareWithoutAsciiCase) {
    Sandbox box;
    auto service = StartOpen();
    EXPECT_FALSE(service->IsSubscriptionRejectUser("mallory"));
    service->AddSubscriptionRejectUser("Mallory.Ünïcode");
    EXPECT_TRUE(service->IsSubscriptionRejectUser("MALLORY.Ünïcode"));
    EXPECT_TRUE(service->IsSubscriptionRejectUser("mallory.Ünïcode"));
    EXPECT_FALSE(service->IsSubscriptionRejectUser("mallory.ünïcode"));
    // Values are bound, never part of the statement.
    service->AddSubscriptionRejectUser("x'); DROP TABLE SubscriptionReject; --");
    EXPECT_TRUE(service->IsSubscriptionRejectUser("X'); drop table subscriptionreject; --"));
    service->RemoveSubscriptionRejectUser("mALLORY.Ünïcode");
    EXPECT_FALSE(service->IsSubscriptionRejectUser("mallory.Ünïcode"));

    // With no database open every operation returns its default and touches nothing.
    Stop();
    DatabaseService::StartService(std::string(kAccount));
    auto closed = DatabaseService::Instance();
    closed->AddSubscriptionRejectUser("x");
    EXPECT_FALSE(closed->IsSubscriptionRejectUser("x"));
    EXPECT_FALSE(closed->StorePIN("1"));
    EXPECT_EQ(closed->RosterVersion(), "");
    EXPECT_FALSE(closed->RetrieveEnablePINLock());
}

}  // namespace
