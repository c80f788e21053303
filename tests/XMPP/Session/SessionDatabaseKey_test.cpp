// The account's database key lives in the server's private storage: a fresh account gets one
// made and stored before its database opens, a later sign-in opens the same database with it,
// and a storage that fails makes no key, opens nothing and overwrites nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "support/TestFolders.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;

// The key the server keeps for the client's account, read by that client ("" for none).
std::string StoredKey(xmpprig::XmppTestClient& client, const std::string& id) {
    client.SendXml("<iq type='get' id='" + id +
                   "'><query xmlns='jabber:iq:private'><database xmlns='database:info'/></query></iq>");
    auto answer = client.WaitForAnswer(id);
    if (!answer) return "<no answer>";
    const gloox::Tag* query = answer->findChild("query");
    const gloox::Tag* database = query ? query->findChild("database") : nullptr;
    const gloox::Tag* key = database ? database->findChild("key") : nullptr;
    return key ? key->cdata() : std::string();
}

bool IsUpperHex(const std::string& text) {
    return text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

TEST(SessionDatabaseKey, AFreshAccountStoresAKeyAndTheNextSignInOpensTheSameDatabase) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}}, .modules = {"private"}});
    SessionSettings settings(server);
    xmpprig::XmppTestClient phone(server, "alice", "phone");
    ASSERT_EQ(StoredKey(phone, "k0"), "");

    std::string key;
    {
        zumi_test::LogCapture log;
        auto session = StartedSession("alice", "alice-pw");
        ASSERT_TRUE(WaitUntil([&] { return session->DatabaseReady(); })) << log.Text();
        auto database = DatabaseService::Instance();
        ASSERT_TRUE(database && database->IsOpen() && database->AccountName() == "alice");
        database->AddSubscriptionRejectUser("zed");
        key = StoredKey(phone, "k1");
        EXPECT_EQ(key.size(), 64u);
        EXPECT_TRUE(IsUpperHex(key)) << key;
        EXPECT_EQ(log.Count("generating new database key"), 1u);
        EXPECT_TRUE(log.Has("Private XML data stored successfully on XMPP server"));
        EXPECT_FALSE(log.Has(key));
        // A sign-in typed into the window set no web user: the first connect gives it.
        EXPECT_EQ(ZumiRuntimeSettings::Instance().userName.get(), "alice");
        EXPECT_EQ(ZumiRuntimeSettings::Instance().GetWebApiPassword(), "alice-pw");
    }
    SessionSettings::StopDatabase();

    zumi_test::LogCapture log;
    auto session = StartedSession("alice", "alice-pw");
    ASSERT_TRUE(WaitUntil([&] { return session->DatabaseReady(); })) << log.Text();
    auto database = DatabaseService::Instance();
    ASSERT_TRUE(database && database->IsOpen());
    EXPECT_TRUE(database->IsSubscriptionRejectUser("zed")) << "the same database, opened with the same key";
    EXPECT_FALSE(log.Has("generating new database key"));
    EXPECT_EQ(StoredKey(phone, "k2"), key);
}

// The same session signs in again with another account: that account's own database opens (the
// first one's records are not in it).
TEST(SessionDatabaseKey, ASignInWithAnotherAccountOpensThatAccountsDatabase) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}}, .modules = {"private"}});
    SessionSettings settings(server);
    zumi_test::LogCapture log;
    auto session = StartedSession("alice", "alice-pw");
    ASSERT_TRUE(WaitUntil([&] { return session->DatabaseReady(); })) << log.Text();
    auto alice = DatabaseService::Instance();
    ASSERT_TRUE(alice && alice->IsOpen() && alice->AccountName() == "alice");
    alice->AddSubscriptionRejectUser("zed");
    alice.reset();

    session->Login("bob@" + XMPP::XmppDomain(), "bob-pw");
    const auto bobsOpen = [] {
        auto database = DatabaseService::Instance();
        return database && database->IsOpen() && database->AccountName() == "bob";
    };
    EXPECT_TRUE(WaitUntil([&] { return bobsOpen() && session->DatabaseReady(); }, 20s)) << log.Text();
    auto bob = DatabaseService::Instance();
    ASSERT_TRUE(bob);
    EXPECT_FALSE(bob->IsSubscriptionRejectUser("zed"));
    EXPECT_FALSE(log.Has("runs for another account")) << log.Text();
}

// The storage answers the client under test with an error: after its few attempts the sign-in
// is reported as failed, and neither a key nor a database comes of it; the key the server
// keeps (stored by another client) is still there.
TEST(SessionDatabaseKey, AnErrorAnswerMakesNoKeyOpensNothingAndOverwritesNothing) {
    xmpprig::ProsodyServer server({.accounts = {{"dave", "dave-pw"}}, .modules = {"private", "test_private_errors"}});
    SessionSettings settings(server);
    xmpprig::XmppTestClient phone(server, "dave", "phone");
    const std::string kept(64, 'A');
    phone.SendXml("<iq type='set' id='s1'><query xmlns='jabber:iq:private'><database xmlns='database:info'><key>" +
                  kept + "</key></database></query></iq>");
    ASSERT_TRUE(phone.WaitForAnswer("s1"));

    zumi_test::LogCapture log;
    auto session = StartedSession("dave", "dave-pw");
    ASSERT_TRUE(log.WaitFor("the sign-in failed", 20s)) << log.Text();
    EXPECT_EQ(log.Count("Private XML request response error"), static_cast<size_t>(XMPP::State::kKeyAttempts));
    EXPECT_FALSE(session->DatabaseReady());
    EXPECT_FALSE(DatabaseService::Instance());
    EXPECT_FALSE(log.Has("generating new database key"));
    EXPECT_EQ(server.Log().find("test_private_errors: set refused"), std::string::npos) << "no store was tried";
    EXPECT_EQ(StoredKey(phone, "k1"), kept);
}

}  // namespace
