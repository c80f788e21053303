// The rig's breakout-rooms and room-metadata components, as the client meets them: found by
// service discovery, obeying moderators only, and telling every occupant what changed.
#include <gtest/gtest.h>

#include <string>

#include "conference-rig/ConferenceRig.h"

namespace {

using namespace std::chrono_literals;
using confrig::ConferenceRig;

// Drives bots through a real room and checks what the server's components send back. A test issues
// a command as one bot with BotCommand, then WaitForBot scans a bot's recorded events for one that
// satisfies a predicate. Where an older event could satisfy the predicate too, the test notes the
// event count before the command and passes it as the mark. The fixture's SetUp must have settled
// alice as moderator and bob as participant first, because the tests rely on those roles to show
// who is obeyed and who is refused.
const std::string kRoom = "meeting@conference.localhost";

// Gives null for an event that is not a message. Looking up a member of a null value gives null
// again, so the predicates can chain lookups without testing the event's kind: the comparison with
// a string is then just false.
Json::Value JsonMessage(const Json::Value& e) { return e["event"] == "message" ? e["json"] : Json::Value(); }

class ServerComponentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No focus: the first to join creates the room and moderates it.
        rig.AddBot({.user = "alice", .extraArgs = {"--no-focus-request"}});
        // Waited for before bob is added: if both joined at once, bob could be the one to create
        // the room and the roles would be swapped.
        ASSERT_TRUE(rig.WaitForBot("alice", [](const Json::Value& e) {
            return e["event"] == "presence" && e["sender"] == kRoom + "/alice" && e["role"] == "moderator";
        })) << rig.Logs();
        rig.AddBot({.user = "bob", .extraArgs = {"--no-focus-request"}});
        // Seen from alice's side, so both are occupants before a test body sends anything. A
        // failed assertion here keeps the body from running.
        ASSERT_TRUE(rig.WaitForBot("alice", [](const Json::Value& e) {
            return e["event"] == "presence" && e["sender"] == kRoom + "/bob" && e["role"] == "participant";
        }));
    }
    // Built anew for each test, as gtest makes a fresh fixture object, so rooms and metadata do
    // not carry over. carol has an account but does not join here; the metadata test brings her in
    // late.
    ConferenceRig rig{{.accounts = {"alice", "bob", "carol"}, .standIn = false}};
};

TEST_F(ServerComponentsTest, DiscoveryNamesBothComponentsByTheirIdentity) {
    struct Row {
        const char* jid;
        const char* identity;
        const char* name;  // as the server's item list names it
    };
    for (const Row& row : {Row{"breakout.localhost", "breakout_rooms", "breakout_rooms"},
                           Row{"metadata.localhost", "room_metadata", "Jitsi Room Meta Data Component"}}) {
        const size_t mark = rig.BotEvents("alice").size();
        ASSERT_TRUE(rig.BotCommand("alice", std::string("iq ") + row.jid + " <query xmlns='http://jabber.org/protocol/disco#info'/>"));
        Json::Value e;
        // Replies are told apart by the address the query went to, so the second row cannot take
        // the first row's answer.
        ASSERT_TRUE(rig.WaitForBot("alice", [&](const Json::Value& v) { return v["event"] == "iq-reply" && v["to"] == row.jid; },
                                   confrig::kRigWait, &e, mark));
        EXPECT_EQ(e["type"], "result") << row.jid;
        EXPECT_NE(e["xml"].asString().find(std::string("type=\"") + row.identity + "\""), std::string::npos) << e["xml"];
    }
    const size_t mark = rig.BotEvents("alice").size();
    ASSERT_TRUE(rig.BotCommand("alice", "iq localhost <query xmlns='http://jabber.org/protocol/disco#items'/>"));
    Json::Value items;
    ASSERT_TRUE(rig.WaitForBot("alice", [](const Json::Value& v) { return v["event"] == "iq-reply" && v["to"] == "localhost"; },
                               confrig::kRigWait, &items, mark));
    const std::string xml = items["xml"].asString();
    EXPECT_NE(xml.find("jid=\"breakout.localhost\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("name=\"breakout_rooms\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("name=\"Jitsi Room Meta Data Component\""), std::string::npos) << xml;
}

TEST_F(ServerComponentsTest, BreakoutRoomsAddMoveRemoveGiveUpdates) {
    // The returned predicate holds its own copy of the function, so it stays valid after the
    // lambda passed in is gone. That function runs only once type and event match.
    auto update = [](const std::function<bool(const Json::Value& rooms)>& rooms) {
        return [rooms](const Json::Value& e) {
            const Json::Value j = JsonMessage(e);
            return j["type"] == "breakout_rooms" && j["event"] == "features/breakout-rooms/update" && rooms(j["rooms"]);
        };
    };
    // Finds the first room not flagged as main, a missing flag counting as not main. With no such
    // room it gives null, whose name never equals "Room A", so the wait goes on.
    auto breakout = [](const Json::Value& rooms) -> Json::Value {
        for (const auto& name : rooms.getMemberNames())
            if (!rooms[name]["isMainRoom"].asBool()) return rooms[name];
        return Json::Value();
    };
    // A participant may not add a room; the moderator may, and both occupants hear of it.
    ASSERT_TRUE(rig.BotCommand("bob", "raw <message xmlns='jabber:client' to='breakout.localhost'><breakout_rooms "
                                      "type='features/breakout-rooms/add' subject='Denied' mainroom='" + kRoom + "'/></message>"));
    // This type is the event's own, not the one inside the JSON payload that update checks.
    EXPECT_TRUE(rig.WaitForBot("bob", [](const Json::Value& e) { return e["event"] == "message" && e["type"] == "error"; }));
    ASSERT_TRUE(rig.BotCommand("alice", "raw <message xmlns='jabber:client' to='breakout.localhost'><breakout_rooms "
                                        "type='features/breakout-rooms/add' subject='Room A' mainroom='" + kRoom + "'/></message>"));
    Json::Value added;
    for (const char* who : {"alice", "bob"})
        ASSERT_TRUE(rig.WaitForBot(who, update([&](const Json::Value& rooms) {
                                       return rooms[kRoom]["isMainRoom"].asBool() &&
                                              rooms[kRoom]["participants"][kRoom + "/bob"]["jid"] == "bob@localhost/bot" &&
                                              breakout(rooms)["name"] == "Room A";
                                   }),
                                   confrig::kRigWait, &added))
            << who;
    // The main room and Room A make two; a room made from bob's refused request would make three.
    // added holds bob's copy here, as the loop's last pass overwrote alice's.
    EXPECT_EQ(JsonMessage(added)["rooms"].size(), 2u);
    EXPECT_EQ(JsonMessage(added)["rooms"][kRoom]["participants"][kRoom + "/alice"]["role"], "moderator");
    // The room's address is taken from the update because the request gave only a subject; the
    // move and the removal below both need it.
    const std::string roomA = breakout(JsonMessage(added)["rooms"])["jid"].asString();
    ASSERT_FALSE(roomA.empty());

    // Moving bob: he is told where and by whom; his refusal reaches the moderator.
    ASSERT_TRUE(rig.BotCommand("alice", "raw <message xmlns='jabber:client' to='breakout.localhost'><breakout_rooms "
                                        "type='features/breakout-rooms/move-to-room' participantJid='bob@localhost' roomJid='" +
                                            roomA + "'/></message>"));
    // alice's request names bob without a resource and carries no requester, so requesterJid is
    // filled in by the server.
    EXPECT_TRUE(rig.WaitForBot("bob", [&](const Json::Value& e) {
        const Json::Value j = JsonMessage(e);
        return j["event"] == "features/breakout-rooms/move-to-room" && j["roomJid"] == roomA &&
               j["requesterJid"] == "alice@localhost/bot";
    }));
    ASSERT_TRUE(rig.BotCommand("bob", "raw <message xmlns='jabber:client' to='breakout.localhost'><breakout_rooms "
                                      "type='features/breakout-rooms/reject-move' requesterJid='alice@localhost/bot' roomJid='" +
                                          roomA + "' reason='user_in_a_call'/></message>"));
    // Likewise participantJid was not in bob's message; it tells the moderator who refused.
    EXPECT_TRUE(rig.WaitForBot("alice", [&](const Json::Value& e) {
        const Json::Value j = JsonMessage(e);
        return j["event"] == "features/breakout-rooms/reject-move" && j["participantJid"] == "bob@localhost/bot" &&
               j["reason"] == "user_in_a_call";
    }));

    // Removed: the next update lists the main room only.
    const size_t mark = rig.BotEvents("bob").size();
    ASSERT_TRUE(rig.BotCommand("alice", "raw <message xmlns='jabber:client' to='breakout.localhost'><breakout_rooms "
                                        "type='features/breakout-rooms/remove' breakoutRoomJid='" + roomA + "'/></message>"));
    // The mark matters: an update from before Room A was added would also list the main room
    // alone.
    EXPECT_TRUE(rig.WaitForBot("bob", update([&](const Json::Value& rooms) { return rooms.size() == 1 && rooms.isMember(kRoom); }),
                               confrig::kRigWait, nullptr, mark));
}

TEST_F(ServerComponentsTest, MetadataFromAModeratorReachesOccupantsAndNewcomers) {
    // data is spliced in unquoted, so it must itself be valid JSON: "recording" with
    // {"isTranscribingEnabled":true} gives
    // {"key":"recording","data":{"isTranscribingEnabled":true},"type":"room_metadata"}.
    auto set = [](const std::string& key, const std::string& data) {
        return "raw <message xmlns='jabber:client' to='metadata.localhost'><room_metadata xmlns='http://jitsi.org/jitmeet' room='" +
               kRoom + "'>{\"key\":\"" + key + "\",\"data\":" + data + ",\"type\":\"room_metadata\"}</room_metadata></message>";
    };
    auto metadata = [](const std::function<bool(const Json::Value&)>& m) {
        return [m](const Json::Value& e) {
            const Json::Value j = JsonMessage(e);
            return j["type"] == "room_metadata" && m(j["metadata"]);
        };
    };
    // bob sends false and alice true, so the value alone shows whose entry was taken.
    ASSERT_TRUE(rig.BotCommand("bob", set("recording", "{\"isTranscribingEnabled\":false}")));
    EXPECT_TRUE(rig.WaitForBot("bob", [](const Json::Value& e) { return e["event"] == "message" && e["type"] == "error"; }));
    ASSERT_TRUE(rig.BotCommand("alice", set("recording", "{\"isTranscribingEnabled\":true}")));
    auto transcribing = metadata([](const Json::Value& m) { return m["recording"]["isTranscribingEnabled"] == true; });
    EXPECT_TRUE(rig.WaitForBot("alice", transcribing));
    EXPECT_TRUE(rig.WaitForBot("bob", transcribing));
    rig.AddBot({.user = "carol", .extraArgs = {"--no-focus-request"}});
    // Nothing is set after carol joins, so she can only have been sent the stored value. The
    // lambda collecting her events and the server's log runs only when the wait fails.
    EXPECT_TRUE(rig.WaitForBot("carol", transcribing)) << [&] {
        std::string all;
        for (const auto& e : rig.BotEvents("carol")) all += e.toStyledString();
        all += rig.prosody().Log();
        return all;
    }();
    // bob's refused entry never showed.
    for (const auto& e : rig.BotEvents("alice"))
        EXPECT_NE(JsonMessage(e)["metadata"]["recording"]["isTranscribingEnabled"], false);
}

}  // namespace
