// What a room's member lists and subscriber events do to the user's own room, through Prosody
// with a MUC component that speaks room subscription: an event that names nobody acts on
// no one, and a list that drops the user ends the room cleanly.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Rooms/RoomTable.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;
using XMPP::XmppGroupChatRoom;

// Alice and bob; the room component takes `componentConfig` beside its usual lines.
xmpprig::ProsodyOptions ListsServer(const std::vector<std::string>& componentConfig) {
    xmpprig::ProsodyOptions options{.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}},
                                    .modules = {"private"},
                                    .components = {"Component \"conference.localhost\" \"muc\"",
                                                   "  modules_enabled = { \"test_mucsub\" }",
                                                   "  test_mucsub_create_rooms = true", "  muc_room_locking = false"}};
    options.components.insert(options.components.end(), componentConfig.begin(), componentConfig.end());
    return options;
}

struct ListsSetup {
    explicit ListsSetup(const std::vector<std::string>& componentConfig)
        : server(ListsServer(componentConfig)), settings(server) {
        XmppGroupChatRoom::Instance().ResetRoomState();
        session = StartedSession("alice", "alice-pw");
        pump = std::make_unique<Pump>(*session);
        EXPECT_TRUE(log.WaitFor("XmppGroupChatRoom::DoHandleChatRoomList: subscribed rooms count=")) << log.Text();
    }
    ~ListsSetup() {
        pump.reset();
        session.reset();
        XmppGroupChatRoom::Instance().ResetRoomState();
    }
    // A persistent room of alice's, subscribed and configured; "" (a failure recorded) when it
    // did not come up.
    std::string Room(const std::string& title) {
        auto& rooms = XmppGroupChatRoom::Instance();
        name = rooms.CreatePersistentRoom(title);
        const std::string room = GroupChatRoomJid(name);
        if (!WaitUntil([&] { return rooms.IsSubscribed(room); }) ||
            !log.WaitFor("handleMUCConfigResult: Room: " + name + " success: 1 operation: 4")) {
            ADD_FAILURE() << "room " << title << " did not come up\n" << log.Text();
            return {};
        }
        return room;
    }

    zumi_test::LogCapture log;
    xmpprig::ProsodyServer server;
    SessionSettings settings;
    std::unique_ptr<XMPP::State> session;
    std::unique_ptr<Pump> pump;  // ends before the session
    std::string name;
};

TEST(SessionRoomLists, ASubscriberEventWithoutAnAddressActsOnNoOne) {
    // The service tells this subscriber the nick only.
    ListsSetup s({"  test_mucsub_subscriber_jids = false"});
    const std::string room = s.Room("Nicks");
    ASSERT_FALSE(room.empty());
    auto& rooms = XmppGroupChatRoom::Instance();

    xmpprig::XmppTestClient bob(s.server, "bob");
    bob.SendXml("<iq type='set' id='sub' to='" + room + "'><subscribe xmlns='urn:xmpp:mucsub:0' nick='bob'>"
                "<event node='urn:xmpp:mucsub:nodes:messages'/></subscribe></iq>");
    ASSERT_TRUE(bob.WaitForAnswer("sub"));
    bob.SendXml("<iq type='set' id='unsub' to='" + room + "'><unsubscribe xmlns='urn:xmpp:mucsub:0'/></iq>");
    ASSERT_TRUE(bob.WaitForAnswer("unsub"));

    // Bob's leaving is not alice's: her room, its record and its room object stay.
    const std::string ignored = " nick=bob: no subscriber address, ignored";  // the log hides room names
    ASSERT_TRUE(WaitUntil([&] { return s.log.Count(ignored) == 2; })) << s.log.Text();
    EXPECT_TRUE(rooms.IsSubscribed(room));
    EXPECT_FALSE(s.log.Has("HandleOccupantInternal: subscribed rooms count=0")) << s.log.Text();
    bool kept = false;
    s.session->WithClient([&](XMPP::ZumiClient*) {
        XMPP::RoomTable* table = s.session->Rooms();
        kept = table && table->Find(room);
    });
    EXPECT_TRUE(kept);
}

TEST(SessionRoomLists, AMemberListThatDropsTheUserEndsTheRoomCleanly) {
    // The member list names alice with no affiliation, before another member; the admin and
    // owner lists are Prosody's own (alice the owner).
    ListsSetup s({"  test_mucsub_admin_lists = { member = \"<item affiliation='none' jid='alice@localhost'/>"
                  "<item affiliation='member' jid='bob@localhost'/>\" }"});
    std::mutex lock;
    std::vector<std::string> forgotten;
    XMPP::GroupChatHooks hooks;
    hooks.forgetRoomSync = [&](const std::string& roomName) {
        std::lock_guard<std::mutex> g(lock);
        forgotten.push_back(roomName);
    };
    XMPP::GroupChatHooks::Set(hooks);
    struct ClearHooks {
        ~ClearHooks() { XMPP::GroupChatHooks::Set({}); }
    } clear;
    const std::string room = s.Room("Dropped");
    ASSERT_FALSE(room.empty());
    auto& rooms = XmppGroupChatRoom::Instance();
    // A granted membership has the room's three lists asked; the first item removes the room.
    rooms.InviteToRoom(s.name, "bob");
    ASSERT_TRUE(WaitUntil([&] { return !rooms.IsSubscribed(room); })) << s.log.Text();
    ASSERT_TRUE(s.log.WaitFor("HandleOccupantInternal: subscribed rooms count=0")) << s.log.Text();
    // Bob's item after it is of a room left: not handled.
    const std::string text = s.log.Text();
    EXPECT_EQ(text.find("zid:bob@localhost", text.find("HandleOccupantInternal: subscribed rooms count=0")),
              std::string::npos)
        << text;
    // The room's synchronisation record goes with it, once.
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(forgotten, std::vector<std::string>{s.name});
}

}  // namespace
