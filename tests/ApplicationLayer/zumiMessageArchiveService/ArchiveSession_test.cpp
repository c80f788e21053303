// The archive fed by a real session through Prosody: the user's other client's messages
// (carbons) stored as sent, forged copies and forged times refused, the server's
// acknowledgement recorded, received markers and reactions stored once.
#include <gtest/gtest.h>

#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseSession.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseTestSupport.h"
#include "ApplicationLayer/zumiMessageArchiveService/ArchiveWiring.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;

struct ArchiveSessionSetup {
    ArchiveSessionSetup()
        : server({.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}, {"mallory", "mallory-pw"}},
                  .modules = {"private", "carbons", "smacks", "test_rosters"},
                  .hostConfig = {"test_rosters = { alice = { bob = \"both\"; mallory = \"both\" }; "
                                 "bob = { alice = \"both\" }; mallory = { alice = \"both\" } }"}}),
          settings(server) {
        RegisterMessageArchive();
    }
    ~ArchiveSessionSetup() {
        SessionSettings::StopDatabase();
        XMPP::SessionHooks::Set({});
        XMPP::GroupChatHooks::Set({});
        SetDatabaseCompanionRows({});
        DatabaseService::SetClock(nullptr);
        MessageArchiveService::SetClock(nullptr);
    }
    // Every row of the query in the session's database, committed first.
    std::vector<std::string> Rows(const std::string& sql) {
        const auto db = DatabaseService::Instance();
        if (!db) return {};
        DatabaseServiceTestPeer::CommitBatch(*db);
        auto connection = dbtest::Connect(db->DatabasePath(), db->KeyText());
        return dbtest::Rows(*connection, sql);
    }
    bool RowsBecome(const std::string& sql, const std::vector<std::string>& want) {
        return WaitUntil([&] { return Rows(sql) == want; });
    }
    xmpprig::ProsodyServer server;
    SessionSettings settings;
};

TEST(ArchiveSession, EveryKindOfTrafficIsStoredOnceAndOnlyWhatTheAccountSentCountsAsSent) {
    ArchiveSessionSetup setup;
    zumi_test::LogCapture log;
    auto alice = StartedSession("alice", "alice-pw");
    ASSERT_TRUE(WaitSignInSequence(log));
    ASSERT_TRUE(WaitUntil([] { return MessageArchiveService::Instance() != nullptr; })) << log.Text();
    ASSERT_TRUE(log.WaitFor("XMPP: message carbons enabled"));
    const int64_t start = NowMilliseconds(0);
    xmpprig::XmppTestClient phone(setup.server, "alice", "phone");
    xmpprig::XmppTestClient bob(setup.server, "bob");
    xmpprig::XmppTestClient mallory(setup.server, "mallory");

    // The user's other client: a carbon, stored as sent, under the peer.
    phone.SendXml("<message type='chat' to='bob@localhost' id='c1'><body>from the phone</body></message>");
    // A copy forged by a contact: nothing.
    const std::string self = "alice@localhost/" + XMPP::GetXmppResource();
    mallory.SendXml("<message type='chat' to='alice@localhost'><sent xmlns='urn:xmpp:carbons:2'><forwarded "
                    "xmlns='urn:xmpp:forward:0'><message type='chat' from='" + self +
                    "' to='bob@localhost' id='f1'><body>forged carbon</body></message></forwarded></sent></message>");
    // Times from a contact's own delay stamp are not believed; a stamp that names the server is
    // believed only up to now.
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-evil'><body>evil stamp</body><delay "
                "xmlns='urn:xmpp:delay' from='evil.example' stamp='2001-01-01T00:00:00Z'/></message>");
    mallory.SendXml("<message type='chat' to='alice@localhost' id='m-future'><body>future</body><delay "
                    "xmlns='urn:xmpp:delay' from='localhost' stamp='2100-01-01T00:00:00Z'/></message>");
    // A marker and a reaction from the peer.
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-mark'><displayed xmlns='urn:xmpp:chat-markers:0' "
                "id='c1'/></message>");
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-react'><reactions xmlns='urn:xmpp:reactions:0' "
                "id='c1'><reaction>+1</reaction></reactions></message>");

    ASSERT_TRUE(setup.RowsBecome(
        "SELECT ZumiId, SenderMessageId, Direction, ServerAcked FROM SingleChatMessages6 ORDER BY SenderMessageId",
        {"bob|b-evil|1|1", "bob|c1|0|1", "mallory|m-future|1|1"}))
        << log.Text();
    ASSERT_TRUE(setup.RowsBecome("SELECT ZumiId, SenderMessageId, MARKER, Direction, MarkMessageId FROM ChatMarker3",
                                 {"bob|b-mark|displayed|1|c1"}));
    ASSERT_TRUE(setup.RowsBecome("SELECT ZumiId, SenderMessageId, Direction, ReactedMessageId FROM SingleChatReactions",
                                 {"bob|b-react|1|c1"}));
    const int64_t after = NowMilliseconds(0);
    for (const std::string& row : setup.Rows("SELECT SenderMessageId, UTCTime FROM SingleChatMessages6")) {
        const int64_t t = std::stoll(row.substr(row.find('|') + 1));
        EXPECT_GE(t, start) << row;
        EXPECT_LE(t, after + MessageArchiveService::kFutureSkewMs) << row;
    }

    // What the user sends is stored unacknowledged until the server acknowledges it (the
    // chat's request for acknowledgement covers the marker sent before it).
    alice->QueueChatMarker(UID("bob", "localhost"), "displayed", "b-evil");
    XMPP::ChatReq request;
    request.to = UID("bob", "localhost");
    request.body = "from zumi";
    request.messageId = "z1";
    alice->PushRequest(request);
    ASSERT_TRUE(NextOf<XMPP::MessageEventRecv>(*alice, [](const XMPP::MessageEventRecv& e) {
        return e.kind == XMPP::kEventServerAck && e.messageId == "z1";
    }));
    EXPECT_EQ(setup.Rows("SELECT Direction, ServerAcked FROM SingleChatMessages6 WHERE SenderMessageId = 'z1'"),
              (std::vector<std::string>{"0|1"}));
    ASSERT_TRUE(setup.RowsBecome("SELECT Direction, ServerAcked FROM ChatMarker3 WHERE Direction = 0", {"0|1"}));
    // A message sent without an id of the caller's is stored under the id the session gave it.
    XMPP::ChatReq unnamed;
    unnamed.to = UID("bob", "localhost");
    unnamed.body = "no id given";
    alice->PushRequest(unnamed);
    EXPECT_TRUE(setup.RowsBecome(
        "SELECT SenderMessageId <> '', ServerAcked FROM SingleChatMessages6 WHERE Body = 'no id given'", {"1|1"}));
    EXPECT_EQ(setup.Rows("SELECT Jid FROM RecentChats4 ORDER BY Jid"), (std::vector<std::string>{"bob", "mallory"}));
    alice.reset();
}

}  // namespace
