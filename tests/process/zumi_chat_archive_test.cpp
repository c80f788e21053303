// The real zumi program signed in to a local Prosody stores its chat history: a message, a
// marker and a reaction from a contact, a reply that carries the marker of what it answers
// (its text and its marker), and a message the user sends from a second client (which reaches
// zumi as a carbon), are each in the account's encrypted database exactly once.
// The test reads the key from the server as the account and opens the file with SQLCipher.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "process/AccountArchive.h"
#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;

TEST(ZumiChatArchive, AMessageACarbonAMarkerAndAReactionAreEachStoredOnceEncrypted) {
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-5"}, {"bob", "bob-pw"}},
                                    .modules = {"private", "carbons", "smacks", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    Home home;
    Child zumi(home, service.Arguments("alice", "Alice-Pw-5"), service.Environment(3));
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP: the account's database is ready, the sign-in succeeded"))
        << ReadLog(home.Log()) << prosody.Log();
    ASSERT_TRUE(WaitForText(home.Log(), "Starting MessageArchiveService")) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP: message carbons enabled")) << ReadLog(home.Log());

    xmpprig::XmppTestClient phone(prosody, "alice", "phone");
    xmpprig::XmppTestClient bob(prosody, "bob");
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-msg'><body>hello alice</body></message>");
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-mark'><displayed xmlns='urn:xmpp:chat-markers:0' "
                "id='a-1'/></message>");
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-react'><reactions xmlns='urn:xmpp:reactions:0' "
                "id='a-1'><reaction>+1</reaction></reactions></message>");
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-reply'><body>yes, read it</body>"
                "<displayed xmlns='urn:xmpp:chat-markers:0' id='a-2'/></message>");
    phone.SendXml("<message type='chat' to='bob@localhost' id='p-msg'><body>from my phone</body></message>");

    const std::string key = AccountDatabaseKey(phone);
    ASSERT_EQ(key.size(), 64u) << "the account's key on the server";
    const std::string path = AccountDatabaseFile(home.dir, "alice");
    ASSERT_FALSE(path.empty());
    const struct {
        const char* what;
        const char* sql;
        const char* id;
    } rows[] = {
        {"received message", "SELECT * FROM SingleChatMessages6 WHERE ZumiId = 'bob' AND Direction = 1 AND SenderMessageId = ?", "b-msg"},
        {"carbon", "SELECT * FROM SingleChatMessages6 WHERE ZumiId = 'bob' AND Direction = 0 AND SenderMessageId = ?", "p-msg"},
        {"marker", "SELECT * FROM ChatMarker3 WHERE ZumiId = 'bob' AND MARKER = 'displayed' AND SenderMessageId = ?", "b-mark"},
        {"reaction", "SELECT * FROM SingleChatReactions WHERE ZumiId = 'bob' AND SenderMessageId = ?", "b-react"},
        {"reply's text", "SELECT * FROM SingleChatMessages6 WHERE ZumiId = 'bob' AND Direction = 1 AND SenderMessageId = ?", "b-reply"},
        {"reply's marker", "SELECT * FROM ChatMarker3 WHERE ZumiId = 'bob' AND MARKER = 'displayed' AND MarkMessageId = 'a-2' AND SenderMessageId = ?", "b-reply"},
    };
    // Writes reach the file with the batch commit, a few seconds after they began.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (const auto& row : rows) {
        int found = -1;
        while ((found = AccountDatabaseRows(path, key, row.sql, row.id)) < 1 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(found, 1) << row.what << "\n" << ReadLog(home.Log());
    }
    // Nothing of it is readable without the key.
    EXPECT_EQ(AccountDatabaseRows(path, std::string(64, '0'), rows[0].sql, rows[0].id), -1);
    const std::string log = ReadLog(home.Log());
    EXPECT_EQ(log.find("hello alice"), std::string::npos) << "no message text in the log";
    EXPECT_EQ(log.find(key), std::string::npos);
    zumi.Signal(SIGTERM);
    zumi.Wait(std::chrono::seconds(20));
}

}  // namespace
