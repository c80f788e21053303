/*
 * Lists chat rooms through service discovery on a gloox client without a server: the test takes
 * the query the client sent, copies its id into a made-up answer and checks what the callback
 * receives. The id ties an answer to its query, but the handler also compares the sender with the
 * service it asked. A request stays pending until an answer or an error removes it. The last test
 * calls the handler directly to show how its context numbers are chosen.
 */
#include "ApplicationLayer/XMPP/Extensions/ChatRoomDiscoHandler.h"

#include <gloox/disco.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "xmpp-rig/OfflineHarness.h"

namespace {

using XMPP::ChatRoomDiscoHandler;

class RoomDisco : public ::testing::Test {
protected:
    // Asks the service and returns the id of the query the client sent.
    std::string Ask(std::optional<std::vector<std::string>>& into) {
        // The callback writes through a reference, so the caller's optional must outlive the
        // query. Filling it even for no rooms keeps an empty list apart from a callback that has
        // not run.
        handler.ListRooms(*harness.client().disco(), service, [&into](const std::vector<gloox::JID>& rooms) {
            into.emplace();
            for (const auto& r : rooms) into->push_back(r.full());
        });
        auto sent = harness.TakeSentTags();
        EXPECT_EQ(sent.size(), 1u);
        // The checks below read the first stanza, so the helper stops here when nothing was sent.
        if (sent.empty()) return {};
        EXPECT_EQ(sent[0]->findAttribute("to"), "conference.zumi.test");
        EXPECT_TRUE(sent[0]->findChild("query", "xmlns", "http://jabber.org/protocol/disco#items"));
        return sent[0]->findAttribute("id");
    }

    xmpprig::OfflineHarness harness;
    ChatRoomDiscoHandler handler;
    const gloox::JID service{"conference.zumi.test"};
};

TEST_F(RoomDisco, TheServicesAnswerListsItsRoomsOnce) {
    std::optional<std::vector<std::string>> rooms;
    const std::string id = Ask(rooms);
    EXPECT_EQ(handler.Pending(), 1u);
    harness.Feed("<iq type='result' id='" + id +
                 "' from='conference.zumi.test'><query xmlns='http://jabber.org/protocol/disco#items'>"
                 "<item jid='team_chat@conference.zumi.test'/><item jid='room2@conference.zumi.test'/></query></iq>");
    ASSERT_TRUE(rooms);
    EXPECT_EQ(*rooms, (std::vector<std::string>{"team_chat@conference.zumi.test", "room2@conference.zumi.test"}));
    EXPECT_EQ(handler.Pending(), 0u);
}

TEST_F(RoomDisco, AnErrorOrAForeignAnswerGivesAnEmptyList) {
    zumi_test::LogCapture log;
    std::optional<std::vector<std::string>> first, second;
    // Both queries are open at the same time, so each answer has to find its own request by id.
    const std::string id1 = Ask(first);
    const std::string id2 = Ask(second);
    harness.Feed("<iq type='error' id='" + id1 +
                 "' from='conference.zumi.test'><error type='cancel'><item-not-found "
                 "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->empty());
    // The same id from someone else: gloox hands it over, the handler refuses its rooms.
    harness.Feed("<iq type='result' id='" + id2 +
                 "' from='mallory@zumi.test/x'><query xmlns='http://jabber.org/protocol/disco#items'>"
                 "<item jid='trap@conference.zumi.test'/></query></iq>");
    ASSERT_TRUE(second);
    // The request is finished with an empty list, not left open for a later answer from the real
    // service.
    EXPECT_TRUE(second->empty());
    EXPECT_TRUE(log.Has("instead of conference.zumi.test ignored"));
    EXPECT_EQ(handler.Pending(), 0u);
}

// A new context is one above the highest still held, so freed numbers below it are not reused:
// with 0 released and 1 held the next is 2. Once nothing is held, counting starts again at 0. The
// requests here have no callback and the errors are null, and the handler must cope with both.
TEST_F(RoomDisco, ContextsStartAtZeroAndFollowTheHighestHeld) {
    EXPECT_EQ(handler.Add(service, nullptr), 0);
    EXPECT_EQ(handler.Add(service, nullptr), 1);
    handler.handleDiscoError(service, nullptr, 0);
    EXPECT_EQ(handler.Add(service, nullptr), 2);
    handler.handleDiscoError(service, nullptr, 1);
    handler.handleDiscoError(service, nullptr, 2);
    EXPECT_EQ(handler.Add(service, nullptr), 0);
    EXPECT_EQ(ChatRoomDiscoHandler::Instance(), ChatRoomDiscoHandler::Instance());
    EXPECT_TRUE(ChatRoomDiscoHandler::Instance());
}

}  // namespace
