// The Processor's room side on a signed-in session against Prosody: the chat on screen enters
// its room and leaves it for another chat, everything sent to a room reaches another occupant
// with its parts, the unread counters the session asks for reach the recent chats, and the
// archive's chat markers reach the chat storage.
#include <gtest/gtest.h>

#include <gloox/tag.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/XMPP/Extensions/MessageArchiveExtensions.h"
#include "ApplicationLayer/XMPP/Extensions/UnreadCount.h"
#include "ApplicationLayer/XMPP/Extensions/UnreadCountDebounce.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Operations/xmppWorker.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "Tools/Text/zumiTimeConvert.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;
using namespace XMPP;

// Rooms that speak room subscription and keep archives, the accounts' archives, and the
// server's answer to the unread-counter question.
xmpprig::ProsodyOptions RoomServer() {
    return {.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}},
            .modules = {"private", "test_rosters", "mam", "test_iq_replies"},
            .globalConfig = {"modules_disabled = { \"s2s\"; \"admin_shell\"; \"offline\" }"},
            .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }",
                           "test_iq_replies = { [\"zumi:unread-counter\"] = \"<query xmlns='zumi:unread-counter'>"
                           "<type>all</type><chat count='3' peer='bob@localhost' recent='1765845005123' "
                           "mention_count='1'/></query>\" }"},
            .components = {"Component \"conference.localhost\" \"muc\"",
                           "  modules_enabled = { \"test_mucsub\"; \"muc_mam\" }", "  test_mucsub_create_rooms = true",
                           "  muc_room_locking = false", "  muc_log_all_rooms = true"}};
}

// alice signed in (her first room list taken in) with a Processor on her session.
struct SignedInAlice {
    SignedInAlice() : server(RoomServer()), settings(server) {
        XmppGroupChatRoom::Instance().ResetRoomState();
        session.reset(StartedSession("alice", "alice-pw").release());
        pump = std::make_unique<Pump>(*session);
        EXPECT_TRUE(log.WaitFor("XmppGroupChatRoom::DoHandleChatRoomList: subscribed rooms count=")) << log.Text();
        processor = std::make_shared<Processor>(session);
    }
    ~SignedInAlice() {
        pump.reset();
        processor.reset();
        session.reset();
        GroupChatHooks::Set({});
        XmppGroupChatRoom::Instance().ResetRoomState();
        ZumiRuntimeSettings::Instance().disableGroupChat = false;
    }
    // A members-only room of alice's that bob is a member of; its name, "" (a failure recorded)
    // when it did not come up. `shown` puts it on screen at once, before the server has listed it.
    std::string RoomWithBob(bool shown = false) {
        auto& rooms = XmppGroupChatRoom::Instance();
        const std::string name = rooms.CreatePersistentRoom("Team");
        if (shown) processor->SetCurrentChat(name, true);
        if (!WaitUntil([&] { return rooms.IsSubscribed(GroupChatRoomJid(name)); }) ||
            !log.WaitFor("handleMUCConfigResult: Room: " + name + " success: 1 operation: 4")) {
            ADD_FAILURE() << "the room did not come up\n" << log.Text();
            return {};
        }
        rooms.InviteToRoom(name, "bob");
        return name;
    }
    // bob enters the room (once his invitation has made him a member).
    bool BobJoins(xmpprig::XmppTestClient& bob, const std::string& room) {
        return WaitUntil(
            [&] {
                bob.SendXml("<presence to='" + room + "/bob'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
                auto answer = bob.WaitFor([&](const gloox::Tag& t) {
                    return t.name() == "presence" && t.findAttribute("from") == room + "/bob";
                });
                return answer && answer->findAttribute("type").empty();
            },
            15s);
    }

    zumi_test::LogCapture log;
    xmpprig::ProsodyServer server;
    SessionSettings settings;
    std::shared_ptr<State> session;
    std::unique_ptr<Pump> pump;  // ends before the session
    std::shared_ptr<Processor> processor;
};

// The next presence of alice in the room that bob receives: "available", "unavailable" or
// "none". A presence goes through alice's session and the room before bob has it; under the
// race checker on a busy machine that took more than the client's usual 5 s, and once, in a
// full run, more than 15 s.
std::string AlicePresence(xmpprig::XmppTestClient& bob, const std::string& room) {
    auto presence = bob.WaitFor(
        [&](const gloox::Tag& t) { return t.name() == "presence" && t.findAttribute("from") == room + "/alice"; },
        60s);
    if (!presence) return "none";
    return presence->findAttribute("type").empty() ? "available" : presence->findAttribute("type");
}

TEST(ProcessorRooms, TheChatOnScreenEntersItsRoomAndAnotherChatLeavesIt) {
    SignedInAlice s;
    // Shown while the server has not yet listed the room: it is entered once listed.
    const std::string name = s.RoomWithBob(true);
    ASSERT_FALSE(name.empty());
    const std::string room = GroupChatRoomJid(name);
    xmpprig::XmppTestClient bob(s.server, "bob");
    ASSERT_TRUE(s.BobJoins(bob, room)) << s.log.Text();
    EXPECT_EQ(AlicePresence(bob, room), "available") << s.log.Text();

    const struct {
        std::string chat;
        bool group;
        const char* seen;
    } steps[] = {{"bob@localhost", false, "unavailable"}, {name, true, "available"}, {"", false, "unavailable"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.chat);
        s.processor->SetCurrentChat(step.chat, step.group);
        EXPECT_EQ(AlicePresence(bob, room), step.seen) << s.log.Text();
    }
    EXPECT_FALSE(s.log.Has("Group chat service unavailable"));
}

// A message bob received from alice in the room, by its id.
std::unique_ptr<gloox::Tag> FromAliceInRoom(xmpprig::XmppTestClient& bob, const std::string& room,
                                            const std::function<bool(const gloox::Tag&)>& match) {
    return bob.WaitFor([&](const gloox::Tag& t) {
        return t.name() == "message" && t.findAttribute("from") == room + "/alice" &&
               t.findAttribute("type") == "groupchat" && match(t);
    });
}

std::unique_ptr<gloox::Tag> ById(xmpprig::XmppTestClient& bob, const std::string& room, const std::string& id) {
    return FromAliceInRoom(bob, room, [&](const gloox::Tag& t) { return t.findAttribute("id") == id; });
}

const gloox::Tag* Child(const gloox::Tag& message, const std::string& name, const std::string& xmlns) {
    return message.findChild(name, "xmlns", xmlns);
}

// The XHTML-IM body's children as "name attribute=value …" texts, attributes sorted.
std::vector<std::string> RichParts(const gloox::Tag& message) {
    std::vector<std::string> parts;
    const gloox::Tag* html = Child(message, "html", "http://jabber.org/protocol/xhtml-im");
    const gloox::Tag* body = html ? html->findChild("body") : nullptr;
    if (!body) return parts;
    for (const gloox::Tag* child : body->children()) {
        std::vector<std::string> attributes;  // the server may reorder them
        for (const gloox::Tag::Attribute* a : child->attributes())
            if (a->name() != "xmlns") attributes.push_back(a->name() + "=" + a->value());
        std::sort(attributes.begin(), attributes.end());
        std::string text = child->name();
        for (const std::string& a : attributes) text += " " + a;
        parts.push_back(text);
    }
    return parts;
}

TEST(ProcessorRooms, EveryKindOfRoomMessageReachesAnotherOccupant) {
    SignedInAlice s;
    const std::string name = s.RoomWithBob();
    ASSERT_FALSE(name.empty());
    const std::string room = GroupChatRoomJid(name);
    xmpprig::XmppTestClient bob(s.server, "bob");
    ASSERT_TRUE(s.BobJoins(bob, room)) << s.log.Text();
    s.processor->SetCurrentChat(name, true);
    ASSERT_EQ(AlicePresence(bob, room), "available") << s.log.Text();
    auto& rooms = XmppGroupChatRoom::Instance();

    // Text with its markup, subject and marker; the parts in reading order.
    ChatMessageMarkup markup;
    markup.replies.push_back({"m0", "bob@localhost", "Bob", "text", "earlier", ""});
    markup.mentions.push_back({"bob@localhost", 3, 7});
    markup.dataReferences.push_back({10, 20, "https://example.com/"});
    s.processor->MUCSendChat("topic", "hi @bob see link", room, "m1", markup);
    auto text = ById(bob, room, "m1");
    ASSERT_TRUE(text) << s.log.Text();
    EXPECT_EQ(text->findChild("body")->cdata(), "hi @bob see link");
    EXPECT_EQ(text->findChild("subject")->cdata(), "topic");
    EXPECT_TRUE(Child(*text, "markable", "urn:xmpp:chat-markers:0")) << text->xml();
    EXPECT_EQ(RichParts(*text), (std::vector<std::string>{
                                    "reference begin=10 end=20 type=data uri=https://example.com/",
                                    "reference begin=3 end=7 jid=bob@localhost type=mention",
                                    "reply id=m0 originalMessagePreview=earlier originalMessageType=text "
                                    "originalSenderName=Bob to=bob@localhost"}))
        << text->xml();

    // The service's own operations: a long text is cut, a photo, a file, a marker, reactions.
    rooms.SendMessage(name, std::string(2100, 'x'), "m2");
    // XML-illegal characters are replaced (three bytes each) before the cut, not after it.
    rooms.SendMessage(name, std::string(2046, 'x') + "\x01\x02", "m3");
    rooms.SendImage(name, "https://x/p.png", "a cat", "i1");
    rooms.SendFile(name, "https://x/f.pdf", "f.pdf", "application/pdf", 1234, "f1");
    rooms.SendChatMarker(name, "displayed", "m1", "");
    rooms.SendReactions(name, {"\xF0\x9F\x91\x8D"}, "m1", "");
    auto longText = ById(bob, room, "m2");
    ASSERT_TRUE(longText);
    EXPECT_EQ(longText->findChild("body")->cdata(), std::string(2048, 'x'));
    EXPECT_TRUE(Child(*longText, "markable", "urn:xmpp:chat-markers:0"));
    auto cleaned = ById(bob, room, "m3");
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(cleaned->findChild("body")->cdata(), std::string(2046, 'x'));
    auto image = ById(bob, room, "i1");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->findChild("body")->cdata(), "Photo message");
    EXPECT_EQ(RichParts(*image), std::vector<std::string>{"img alt=a cat src=https://x/p.png"});
    auto file = ById(bob, room, "f1");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->findChild("body")->cdata(), "f.pdf");
    EXPECT_EQ(RichParts(*file),
              std::vector<std::string>{"a download=f.pdf href=https://x/f.pdf size=1234 type=application/pdf"});
    auto marker = FromAliceInRoom(bob, room, [](const gloox::Tag& t) {
        const gloox::Tag* m = Child(t, "displayed", "urn:xmpp:chat-markers:0");
        return m && m->findAttribute("id") == "m1";
    });
    ASSERT_TRUE(marker) << s.log.Text();
    EXPECT_EQ(marker->findAttribute("id").size(), 36u) << "a fresh UUID as the marker's own id";
    EXPECT_FALSE(marker->findChild("body"));
    EXPECT_TRUE(Child(*marker, "store", "urn:xmpp:hints"));
    auto reactions = FromAliceInRoom(bob, room, [](const gloox::Tag& t) {
        const gloox::Tag* r = Child(t, "reactions", "urn:xmpp:reactions:0");
        return r && r->findAttribute("id") == "m1";
    });
    ASSERT_TRUE(reactions) << s.log.Text();
    EXPECT_EQ(Child(*reactions, "reactions", "urn:xmpp:reactions:0")->findChild("reaction")->cdata(),
              "\xF0\x9F\x91\x8D");
    EXPECT_TRUE(Child(*reactions, "store", "urn:xmpp:hints"));

    // Refused: an empty text, and the three message kinds while group chat is off (silently).
    // Markers and reactions still go; the next thing bob hears is the Processor's marker.
    s.processor->MUCSendChat("", "", room, "empty");
    EXPECT_TRUE(s.log.Has("with empty message ignored.")) << "(the log hides the room's address)";
    // No room named and no meeting going on: the message has nowhere to go.
    s.processor->MUCSendChat("", "to the meeting", "", "meeting-1");
    EXPECT_TRUE(s.log.WaitFor("XMPP: a meeting message without a meeting room, not sent")) << s.log.Text();
    ZumiRuntimeSettings::Instance().disableGroupChat = true;
    const size_t logged = s.log.Count("XMPP: MUCSend");
    s.processor->MUCSendChat("", "off", room, "off-1");
    s.processor->MUCSendImage("", "https://x/q.png", "", "off-2", room);
    s.processor->MUCSendFile("", "https://x/g.pdf", "g.pdf", "application/pdf", 1, "off-3", room);
    EXPECT_EQ(s.log.Count("XMPP: MUCSend"), logged) << "no log line while group chat is off";
    EXPECT_TRUE(s.processor->MUCSendChatMarker(room, "received", "m2", ""));
    EXPECT_TRUE(s.processor->MUCSendReactions(room, {"x"}, "m2", ""));
    auto next = FromAliceInRoom(bob, room, [](const gloox::Tag&) { return true; });
    ASSERT_TRUE(next);
    const gloox::Tag* received = Child(*next, "received", "urn:xmpp:chat-markers:0");
    ASSERT_TRUE(received) << next->xml();
    EXPECT_EQ(received->findAttribute("id"), "m2");
    next = FromAliceInRoom(bob, room, [](const gloox::Tag&) { return true; });
    ASSERT_TRUE(next);
    EXPECT_TRUE(Child(*next, "reactions", "urn:xmpp:reactions:0")) << next->xml();
}

// What the debounced unread-count requests asked for.
struct RecordingUnreadSender : UnreadCountRequestSender {
    void SendUnreadCountRequest(UnreadCount::UnreadType kind, const std::string& jid) override {
        std::lock_guard<std::mutex> g(lock);
        asked.emplace_back(kind, jid);
    }
    std::vector<std::pair<UnreadCount::UnreadType, std::string>> Asked() {
        std::lock_guard<std::mutex> g(lock);
        return asked;
    }
    std::mutex lock;
    std::vector<std::pair<UnreadCount::UnreadType, std::string>> asked;
};

TEST(ProcessorRooms, ListedVisitRoomsAskForTheirUnreadCountAndRoomSubscriptionSupportIsStored) {
    auto sender = std::make_shared<RecordingUnreadSender>();
    UnreadCountRequestSender::Set(sender);
    SignedInAlice s;
    const std::string visit = "a1+b2_visit";
    XmppGroupChatRoom::Instance().DoHandleChatRoomList({{visit, true}, {"plain", true}}, false);
    EXPECT_TRUE(WaitUntil([&] { return !sender->Asked().empty(); })) << s.log.Text();
    EXPECT_EQ(sender->Asked(), (std::vector<std::pair<UnreadCount::UnreadType, std::string>>{
                                   {UnreadCount::PEER, GroupChatRoomJid(visit)}}))
        << "the visit room only";
    UnreadCountRequestSender::Set(nullptr);

    // The server's room subscription support went to the account's database at sign-in.
    EXPECT_TRUE(s.log.Has("XMPP::handleMucSubSupport: MucSub is enabled")) << s.log.Text();
    const auto database = s.session->AccountDatabase();
    ASSERT_TRUE(database);
    EXPECT_EQ(database->Run("Read", -2, [](SQLite::Database& db) {
        return db.execAndGet("SELECT MucSubEnabled FROM ConfigParameters2").getInt();
    }), 1);
}

// The recent-chats list: what the unread counters set.
struct RecentChats : UnreadCountSink {
    void SetChatUnread(const gloox::JID& peer, bool group, int32_t count, uint64_t recent) override {
        Add("unread " + peer.bare() + " " + std::to_string(group) + " " + std::to_string(count) + " " +
            std::to_string(recent));
    }
    void ResyncPriorityChat(const gloox::JID&, int32_t) override {}
    void UpdateMentionCount(const std::string& account, int32_t count) override {
        Add("mentions " + account + " " + std::to_string(count));
    }
    void AddRecentChat(const std::string& name, uint64_t recent, bool group) override {
        Add("recent " + name + " " + std::to_string(recent) + " " + std::to_string(group));
    }
    void Add(std::string line) {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> g(lock);
        return lines;
    }
    std::mutex lock;
    std::vector<std::string> lines;
};

TEST(ProcessorRooms, TheUnreadCountersTheSessionAsksForReachTheRecentChats) {
    SignedInAlice s;
    auto recent = std::make_shared<RecentChats>();
    UnreadCountSink::Set(recent);
    // Every chat's counters (no chat named), then one peer's; a peer question without a peer
    // is not asked.
    s.processor->SendUnreadCountRequest(UnreadCount::ALL, "");
    const std::vector<std::string> expected = {"unread bob@localhost 0 3 1765845005", "mentions bob 1",
                                               "recent bob 1765845005 0"};
    EXPECT_TRUE(WaitUntil([&] { return recent->Lines().size() >= expected.size(); })) << s.log.Text();
    EXPECT_EQ(recent->Lines(), expected);
    s.processor->SendUnreadCountRequest(UnreadCount::PEER, "");
    s.processor->SendUnreadCountRequest(UnreadCount::PEER, "bob@localhost");
    EXPECT_TRUE(WaitUntil([&] { return recent->Lines().size() >= 2 * expected.size(); })) << s.log.Text();
    EXPECT_EQ(recent->Lines().size(), 2 * expected.size());
    const std::string serverLog = s.server.Log();
    size_t asked = 0;
    for (size_t at = serverLog.find("test_iq_replies: get zumi:unread-counter"); at != std::string::npos;
         at = serverLog.find("test_iq_replies: get zumi:unread-counter", at + 1))
        ++asked;
    EXPECT_EQ(asked, 2u) << serverLog;
    EXPECT_FALSE(s.log.Has("answer to no pending request")) << s.log.Text();
    UnreadCountSink::Set(nullptr);
}

TEST(ProcessorRooms, TheArchivesChatMarkersOfAChatAndOfARoomReachTheChatStorage) {
    SignedInAlice s;
    std::mutex lock;
    std::vector<std::string> stored;  // "<query id> <marker>"
    auto markerOf = [](const gloox::Tag* message) {
        if (message)
            for (const gloox::Tag* child : message->children())
                if (child->xmlns() == "urn:xmpp:chat-markers:0") return child->name() + "=" + child->findAttribute("id");
        return std::string("none");
    };
    struct RestoreHooks {
        SessionHooks saved = SessionHooks::Get();
        ~RestoreHooks() { SessionHooks::Set(saved); }
    } restore;
    SessionHooks hooks = restore.saved;
    hooks.archivedMessage = [&](const std::string& queryId, const MsgArchiveMessageResult& result) {
        std::lock_guard<std::mutex> g(lock);
        stored.push_back(queryId + " " + markerOf(result.message()));
    };
    SessionHooks::Set(hooks);
    GroupChatHooks roomHooks;
    roomHooks.archivedRoomMessage = [&](const ArchivedRoomMessage& m) {
        std::lock_guard<std::mutex> g(lock);
        stored.push_back(m.queryId + " " + markerOf(m.result.message()));
    };
    GroupChatHooks::Set(roomHooks);
    auto has = [&](const std::string& line) {
        std::lock_guard<std::mutex> g(lock);
        return std::find(stored.begin(), stored.end(), line) != stored.end();
    };

    // bob marks alice's message as displayed: the server's archive keeps it for both.
    xmpprig::XmppTestClient bob(s.server, "bob");
    bob.SendXml("<message type='chat' to='alice@localhost' id='bm1'><displayed xmlns='urn:xmpp:chat-markers:0' "
                "id='a-1'/><store xmlns='urn:xmpp:hints'/></message>");
    ASSERT_TRUE(s.pump->WaitFor<ChatMarkerRecv>([](const ChatMarkerRecv& m) { return m.markedId == "a-1"; }))
        << s.log.Text();
    EXPECT_TRUE(s.processor->RequestChatMarkers("bob@localhost", "markers-1", 10));
    EXPECT_TRUE(WaitUntil([&] { return has("markers-1 displayed=a-1"); })) << s.log.Text();

    // The room's archive keeps alice's own marker; asked by the room's name.
    const std::string name = s.RoomWithBob();
    ASSERT_FALSE(name.empty());
    const std::string room = GroupChatRoomJid(name);
    ASSERT_TRUE(s.BobJoins(bob, room)) << s.log.Text();
    s.processor->SetCurrentChat(name, true);
    ASSERT_EQ(AlicePresence(bob, room), "available");
    XmppGroupChatRoom::Instance().SendChatMarker(name, "received", "b-7", "");
    ASSERT_TRUE(FromAliceInRoom(bob, room, [](const gloox::Tag& t) {
        return Child(t, "received", "urn:xmpp:chat-markers:0") != nullptr;
    }));
    EXPECT_TRUE(s.processor->RequestMUCChatMarkers(name, "markers-2", 10));
    EXPECT_TRUE(WaitUntil([&] { return has("markers-2 received=b-7"); })) << s.log.Text();
    EXPECT_TRUE(s.log.Has("XMPP: requesting chat marker for chat room ")) << s.log.Text();
    EXPECT_FALSE(s.log.Has("rooms not in this build"));
}

TEST(ProcessorRooms, TheEventWorkerSendsAChatWindowsMessageRecordWithItsMarkupAndPriority) {
    SignedInAlice s;
    xmpprig::XmppTestClient bob(s.server, "bob");
    xmppWorker worker(s.processor);
    SendChatRecord record;
    record.to = UIDBare("bob", s.server.domain());
    record.body = "look @bob";
    record.messageId = "w1";
    record.priority = true;
    record.alertInterval = 45;
    record.expiry = 2000000000;
    record.markup.mentions.push_back({"bob@localhost", 5, 9});
    worker.SendChatMessage(record);
    auto message = bob.WaitForId("message", "w1");
    ASSERT_TRUE(message) << s.log.Text();
    EXPECT_EQ(message->findChild("body")->cdata(), "look @bob");
    EXPECT_EQ(RichParts(*message), std::vector<std::string>{"reference begin=5 end=9 jid=bob@localhost type=mention"});
    const gloox::Tag* priority = Child(*message, "priority", "zumi:message-priority");
    ASSERT_TRUE(priority) << message->xml();
    EXPECT_EQ(priority->findAttribute("alert_interval_sec"), "45");
    EXPECT_EQ(IsoTimeToMilliseconds(priority->findAttribute("expire_at")), 2000000000000ull);
    // An empty body is dropped, as every chat message's.
    record.body.clear();
    record.messageId = "w2";
    worker.SendChatMessage(record);
    EXPECT_TRUE(s.log.WaitFor("with empty message ignored."));
}

}  // namespace
