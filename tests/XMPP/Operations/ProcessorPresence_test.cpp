// The Processor's own presence, unread-count question and open-chat fields: a contact sees
// each settable presence kind by its name, kinds that cannot be set send nothing, an unread
// counter question reaches the server only with a kind, and the open chat changes only with
// another chat id.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;
using namespace XMPP;

bool FromAlice(const gloox::Tag& t) { return t.name() == "presence" && t.findAttribute("from").rfind("alice@", 0) == 0; }

std::string ShowOf(const gloox::Tag& presence) {
    if (presence.findAttribute("type") == "unavailable") return "unavailable";
    const gloox::Tag* show = presence.findChild("show");
    return show ? show->cdata() : "";
}

TEST(ProcessorPresence, ContactsSeeEachKindByNameAndKindsThatCannotBeSetSendNothing) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}},
                                   .modules = {"private", "test_rosters", "test_iq_record"},
                                   .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"}});
    SessionSettings settings(server);
    xmpprig::XmppTestClient bob(server, "bob");
    zumi_test::LogCapture log;
    std::shared_ptr<State> alice(StartedSession("alice", "alice-pw").release());
    ASSERT_TRUE(WaitSignInSequence(log)) << log.Text();
    ASSERT_TRUE(bob.WaitFor(FromAlice, std::chrono::seconds(5)));
    // Let the presences of the sign-in pass before counting ours.
    for (int i = 0; i < 20 && bob.WaitFor(FromAlice, std::chrono::milliseconds(700)); ++i) {
    }
    Processor processor(alice);

    const struct {
        PresenceKind kind;
        const char* seen;  // null: nothing goes out
    } cases[] = {
        {PresenceKind::Away, "away"}, {PresenceKind::Dnd, "dnd"},   {PresenceKind::Error, nullptr},
        {PresenceKind::Xa, "xa"},     {PresenceKind::Chat, "chat"}, {PresenceKind::Invalid, nullptr},
        {PresenceKind::Available, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        processor.SetPresence(c.kind);
        if (!c.seen) {
            EXPECT_TRUE(log.WaitFor("XMPP: Cannot set presence to PresenceRecvType " +
                                        std::to_string(static_cast<int>(c.kind)),
                                    std::chrono::seconds(2)));
            EXPECT_FALSE(bob.WaitFor(FromAlice, std::chrono::milliseconds(300)));
            continue;
        }
        const auto presence = bob.WaitFor(FromAlice);
        ASSERT_TRUE(presence);
        EXPECT_EQ(ShowOf(*presence), c.seen);
    }

    // An unread counter question goes to the server only with a kind.
    processor.SendUnreadCountRequest(UnreadCount::UNSET, "carol@localhost");
    processor.SendUnreadCountRequest(UnreadCount::PEER, "dave@localhost");
    ASSERT_TRUE(WaitUntil([&] { return server.Log().find("dave@localhost") != std::string::npos; }, 5s))
        << server.Log();
    EXPECT_EQ(server.Log().find("carol@localhost"), std::string::npos);
}

TEST(ProcessorPresence, TheOpenChatChangesOnlyWithAnotherIdAndIsSafeFromManyThreads) {
    Processor processor(nullptr);
    zumi_test::LogCapture log;
    processor.SetCurrentChat("bob@localhost", false);
    processor.SetCurrentChat("bob@localhost", true);  // same id: the flag stays
    EXPECT_EQ(processor.GetCurrentChat().id, "bob@localhost");
    EXPECT_FALSE(processor.GetCurrentChat().isGroup);
    // No session attaches the group chat service here: no room can be shown, and that is said
    // once, for the one change.
    EXPECT_EQ(log.Count("Group chat service unavailable"), 1u);
    processor.SetCurrentChatVisible(true);
    processor.SetCurrentChatVisible(true);
    EXPECT_TRUE(processor.GetCurrentChat().visible);
    EXPECT_EQ(log.Count("SetCurrentChatVisible(): Message archive service unavailble"), 1u);
    // The chats pane tells the open chat at every key typed: the log says only the changes.
    for (int key = 0; key < 20; ++key) {
        processor.SetCurrentChat("bob@localhost", false);
        processor.SetCurrentChatVisible(true);
    }
    EXPECT_EQ(log.Count("Processor::SetCurrentChat(): new="), 1u);
    EXPECT_EQ(log.Count("Processor::SetCurrentChatVisisble(): new="), 1u);

    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                processor.SetCurrentChat("chat" + std::to_string(t), t % 2 == 1);
                processor.SetCurrentChatVisible(i % 2 == 0);
                (void)processor.GetCurrentChat();
            }
        });
    for (auto& thread : threads) thread.join();
    const auto last = processor.GetCurrentChat();
    EXPECT_EQ(last.isGroup, last.id == "chat1");
}

}  // namespace
