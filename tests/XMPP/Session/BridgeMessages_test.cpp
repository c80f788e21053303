// The bridge components' JSON messages as the session decides on them, with the meeting hooks
// recorded: each move-to-room case gives exactly one move, one refusal or nothing; messages
// from anyone but the discovered component change nothing; the room layout's bounds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ApplicationLayer/Meeting/BreakoutRoomsUpdate.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppBridgeMessages.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "Platform/Json.h"
#include "support/LogCapture.h"

namespace {

using namespace XMPP;

const std::string kBreakout = "breakout.zumi.test";
const std::string kMetadata = "metadata.zumi.test";
const std::string kConference = "conference.zumi.test";
// A full JID with its resource. The case of the user's own request sends exactly this string as
// requesterJid, and it passes with no owner, at any age and during a call.
const std::string kOwn = "me@zumi.test/pc";
// A fixed clock, so that ages are exact. The delay passed to Context is the message's time stamp
// on this clock, not an age: a message 61 s old passes kNow - 61, and 0 stands for a message with
// no stamp, which is not refused as old.
const uint64_t kNow = 1'800'000'000;

// EXPECT rather than ASSERT because the function returns a value, and a fatal check may only stand
// in one that returns void. After bad JSON the case goes on with whatever v holds, and the failure
// prints the text.
Json::Value Parse(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(zplat::ParseJson(text, v)) << text;
    return v;
}

// What the hooks and the session were asked, one line each.
struct Recorded {
    // Hooks and context callbacks append to this one list, so a comparison with the expected
    // vector checks the order too, and catches an extra call as well as a missing one.
    std::vector<std::string> calls;
    bool inMeeting = false;
    bool inCall = false;
    std::string meeting;
    // Bare JIDs without a resource. An empty set means the owners are not known yet: an ad-hoc
    // move into a double-underscore room is then left unanswered, where a known set that lacks the
    // requester gets a permission_denied.
    std::set<std::string> owners;
    std::set<std::string> autoAccepted = {"friend"};
    // Until the contact list arrives nobody is a contact, so nobody is auto-accepted.
    bool contactsKnown = true;
    // The session's work for a second later, run by the case.
    std::vector<std::function<void()>> later;

    // The hooks are registered for the whole process and capture this. Keep one Recorded alive at
    // a time and don't copy or move it: the destructor of a second one would clear the hooks of
    // the first. The lambdas read the fields when called, so a case may set them after
    // construction.
    Recorded() {
        MeetingHooks hooks;
        hooks.isInMeeting = [this] { return inMeeting; };
        hooks.meetingJid = [this] { return meeting; };
        hooks.moveToRoom = [this](const std::string& room) { calls.push_back("move " + room); };
        hooks.owners = [this] { return owners; };
        // Compared with the full JID, resource included, unlike the owners, which are bare.
        hooks.isBreakoutModerator = [](const std::string& jid) { return jid == "mod@zumi.test/pc"; };
        hooks.breakoutRoomDisplayName = [](const std::string& room) { return "name of " + room; };
        hooks.showBreakoutRoomsNotification = [this](const std::string& name) { calls.push_back("notify " + name); };
        // False for everybody until the contacts are known, so a handler that asks too early would
        // see "friend" as a stranger and refuse the move. That makes the waiting visible in the
        // test.
        hooks.isCallAutoAccepted = [this](const std::string& account) {
            return contactsKnown && autoAccepted.count(account) != 0;
        };
        hooks.contactsKnown = [this] { return contactsKnown; };
        hooks.userInCall = [this] { return inCall; };
        hooks.carryRoomInfo = [this](const std::string& room) { calls.push_back("carry " + room); };
        hooks.breakoutRoomsUpdate = [this](const BreakoutRoomsMap& rooms) {
            calls.push_back("update " + std::to_string(rooms.size()));
        };
        hooks.setRoomMetaData = [this](const Json::Value& v) { calls.push_back("metadata " + v["type"].asString()); };
        // The question is recorded even when the answer is no, so a case can tell a lookup that
        // found nothing from a message that was never looked at. Only "doc" has a request waiting.
        hooks.hasMoveRequest = [this](const std::string& account, const std::string& room) {
            calls.push_back("pending? " + account + " " + room);
            return account == "doc";
        };
        // The room is left unnamed and out of the recorded line, so no case checks which room the
        // handler passes here.
        hooks.failMoveRequest = [this](const std::string& account, const std::string&, const std::string& reason) {
            calls.push_back("fail " + account + " " + reason);
        };
        hooks.trackedUserName = [](const std::string& account) -> std::optional<std::string> {
            if (account == "doc") return "Dr. Who";
            return std::nullopt;
        };
        hooks.showCallFailedBox = [this](const std::string& text, const std::string& caption) {
            calls.push_back("box " + caption + ": " + text);
        };
        MeetingHooks::Set(hooks);
    }
    // Clears the hooks before the captured this goes away. Otherwise a later message in the same
    // process would call into a destroyed object.
    ~Recorded() { MeetingHooks::Set({}); }

    // Fills the context for a message from the given sender. Its callbacks capture this as well,
    // so the context must not outlive the Recorded that made it.
    BridgeMessageContext Context(const std::string& from, uint64_t delay = 0) {
        BridgeMessageContext c;
        c.from = gloox::JID(from);
        c.delaySeconds = delay;
        c.nowSeconds = kNow;
        c.ownJid = kOwn;
        c.breakoutHost = kBreakout;
        c.metadataHost = kMetadata;
        c.conferenceHost = kConference;
        c.hiddenDomain = "hidden.zumi.test";
        // The main room is not counted in this limit: a layout of 3 rooms passes and one of 4 is
        // dropped.
        c.maxBreakoutRooms = 2;
        c.rejectMove = [this](const std::string& requester, const std::string& room, const std::string& reason) {
            calls.push_back("reject " + requester + " " + room + " " + reason);
        };
        // Runs the work on the spot, so all that is posted this way has been recorded by the time
        // HandleBridgeJsonMessage returns.
        c.post = [](std::function<void()> work) { work(); };
        // Only stores the work. No real time passes; the case that waits for the contact list runs
        // it and counts each round as a second.
        c.postInASecond = [this](std::function<void()> work) { later.push_back(std::move(work)); };
        c.dropAffiliation = [this](const std::string& who, const std::string& room) {
            calls.push_back("unaffiliate " + who + " " + room);
        };
        return c;
    }
};

// The arguments are put into the JSON without escaping, so they must hold no quotes or
// backslashes.
std::string Move(const std::string& room, const std::string& requester, const std::string& subject) {
    return "{\"type\":\"breakout_rooms\",\"event\":\"features/breakout-rooms/move-to-room\",\"roomJid\":\"" + room +
           "\",\"requesterJid\":\"" + requester + "\",\"subject\":\"" + subject + "\"}";
}

// In a double-underscore room (m__jitsi) an ad-hoc move is checked for age, kind of target, call
// state and ownership. From plain_jitsi an owner's ad-hoc move passes even when old and in a call.
// Moves by others are preceded by "carry" when the user is in a meeting, the user's own request is
// not, and only the moves without the ad-hoc subject end in a notification.
TEST(BridgeMessages, MoveToRoomDecisions) {
    const std::string adHoc = "zumi/ad-hoc-move";
    const std::string meeting = "m__jitsi@" + kConference;
    const std::string target = "t__jitsi@" + kConference;
    // The room to join differs from the room named in the message: t__jitsi becomes t_, and
    // b_jitsi becomes b. A name without the ending, such as b, stays as it is. Refusals, "carry"
    // and the display name keep the full name.
    const std::string targetJoined = "t_@" + kConference;  // "_jitsi" taken off
    // The rows are filled by position, so a new field needs a value in each row at the same place.
    const struct {
        const char* what;
        bool inMeeting;
        std::string current;
        std::set<std::string> owners;
        bool inCall;
        // The time stamp in seconds, 0 for none. The limit is inclusive: kNow - 60 still moves and
        // kNow - 61 is timed_out. A stamp ahead of the clock, kNow + 5, is timed_out too and does
        // not count as fresh.
        uint64_t delay;
        std::string json;
        // An empty list means the message is dropped without even a refusal to the requester, as
        // for a user who is already in the target room.
        std::vector<std::string> calls;
    } cases[] = {
        {"not in a meeting, ad hoc from an auto-accepted contact", false, "", {}, false, 0,
         Move(target, "friend@zumi.test/pc", adHoc), {"move " + targetJoined}},
        {"not in a meeting, ad hoc from another", false, "", {}, false, 0, Move(target, "other@zumi.test/pc", adHoc),
         {"reject other@zumi.test/pc " + target + " permission_denied"}},
        {"not in a meeting, a normal move", false, "", {}, false, 0, Move(target, "mod@zumi.test/pc", ""), {}},
        {"61 s old", true, meeting, {"owner@zumi.test"}, false, kNow - 61, Move(target, "owner@zumi.test/pc", adHoc),
         {"reject owner@zumi.test/pc " + target + " timed_out"}},
        {"60 s old", true, meeting, {"owner@zumi.test"}, false, kNow - 60, Move(target, "owner@zumi.test/pc", adHoc),
         {"carry " + target, "move " + targetJoined}},
        {"stamped in the future", true, meeting, {"owner@zumi.test"}, false, kNow + 5,
         Move(target, "owner@zumi.test/pc", adHoc), {"reject owner@zumi.test/pc " + target + " timed_out"}},
        {"another kind of target", true, meeting, {"owner@zumi.test"}, false, 0,
         Move("x_jitsi@" + kConference, "owner@zumi.test/pc", adHoc),
         {"reject owner@zumi.test/pc x_jitsi@" + kConference + " incompatible_meeting"}},
        {"in a call", true, meeting, {"owner@zumi.test"}, true, 0, Move(target, "owner@zumi.test/pc", adHoc),
         {"reject owner@zumi.test/pc " + target + " user_in_a_call"}},
        {"already there", true, target, {"owner@zumi.test"}, false, 0, Move(target, "owner@zumi.test/pc", adHoc), {}},
        {"owners unknown", true, meeting, {}, false, 0, Move(target, "owner@zumi.test/pc", adHoc), {}},
        {"not an owner nor moderator", true, meeting, {"owner@zumi.test"}, false, 0,
         Move(target, "other@zumi.test/pc", adHoc), {"reject other@zumi.test/pc " + target + " permission_denied"}},
        {"a room not of this service", true, meeting, {"owner@zumi.test"}, false, 0,
         Move("t__jitsi@conference.elsewhere.test", "owner@zumi.test/pc", adHoc),
         {"reject owner@zumi.test/pc t__jitsi@conference.elsewhere.test incompatible_meeting"}},
        {"the user's own request", true, meeting, {}, true, kNow - 999, Move("b_jitsi@" + kConference, kOwn, ""),
         {"move b@" + kConference, "notify name of b_jitsi@" + kConference}},
        {"a moderator's normal move, any age and status", true, "plain_jitsi@" + kConference, {}, true, kNow - 999,
         Move("b@" + kConference, "mod@zumi.test/pc", ""),
         {"carry b@" + kConference, "move b@" + kConference, "notify name of b@" + kConference}},
        {"an owner's ad-hoc move outside a double-underscore room", true, "plain_jitsi@" + kConference,
         {"owner@zumi.test"}, true, kNow - 999, Move("x_jitsi@" + kConference, "owner@zumi.test/pc", adHoc),
         {"carry x_jitsi@" + kConference, "move x@" + kConference}},
        {"another event", true, meeting, {"owner@zumi.test"}, false, 0,
         "{\"type\":\"breakout_rooms\",\"event\":\"features/breakout-rooms/other\"}", {}},
    };
    // A new Recorded for each row, so neither calls nor meeting state carry over from the row
    // before.
    for (const auto& c : cases) {
        Recorded r;
        r.inMeeting = c.inMeeting;
        r.meeting = c.current;
        r.owners = c.owners;
        r.inCall = c.inCall;
        HandleBridgeJsonMessage(Parse(c.json), r.Context(kBreakout, c.delay));
        EXPECT_EQ(r.calls, c.calls) << c.what;
    }
}

// A clinician's move that comes before the contact list (a moment after the sign-in) waits
// for it, a second at a time, and is decided then: moved for an auto-accepted contact, refused
// for another; a list that never comes refuses it in the end. With the list known, the same
// moves are decided at once.
TEST(BridgeMessages, AnAdHocMoveBeforeTheContactListWaitsForIt) {
    const std::string target = "t__jitsi@" + kConference;
    // No "carry" line is expected before the move, because these cases leave inMeeting false and
    // there is no meeting to carry anything from.
    const std::string moved = "move t_@" + kConference;
    const struct {
        const char* what;
        std::string requester;
        int listAfter;  // seconds; 0: known at once, -1: never
        std::vector<std::string> calls;
        int waited;  // seconds until decided
    } cases[] = {
        {"an auto-accepted contact, the list known", "friend@zumi.test/pc", 0, {moved}, 0},
        {"another, the list known", "other@zumi.test/pc", 0, {"reject other@zumi.test/pc " + target + " permission_denied"}, 0},
        {"an auto-accepted contact, the list 3 s later", "friend@zumi.test/pc", 3, {moved}, 3},
        {"another, the list 3 s later", "other@zumi.test/pc", 3,
         {"reject other@zumi.test/pc " + target + " permission_denied"}, 3},
        {"an auto-accepted contact, no list", "friend@zumi.test/pc", -1,
         {"reject friend@zumi.test/pc " + target + " permission_denied"}, kMoveWaitsForContactsSeconds},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorded r;
        // Only 0 makes the list known before the message. With 3 it becomes known in the loop
        // below, and with -1 never, since seconds starts at 1 there.
        r.contactsKnown = c.listAfter == 0;
        HandleBridgeJsonMessage(Parse(Move(target, c.requester, "zumi/ad-hoc-move")), r.Context(kBreakout));
        int seconds = 0;
        // Each round is one second. For a list after 3 s, rounds 1 and 2 run the work and it puts
        // itself off again; in round 3 the list is known, the move is decided and nothing new is
        // stored, so the loop ends with seconds at 3. The bound of 100 stops a handler that waits
        // forever, and must not be below kMoveWaitsForContactsSeconds.
        while (!r.later.empty() && seconds < 100) {
            EXPECT_TRUE(r.calls.empty()) << "decided while the list is not known";
            ++seconds;
            // Set before the work of the same second runs. Done after it, the decision would come
            // one round later and waited would be off by one.
            if (seconds == c.listAfter) r.contactsKnown = true;
            // The work may store its next try in r.later while it runs. Taking the list out first
            // keeps the loop below from walking a vector that grows under it, and clear() gives
            // the moved-from vector a known empty state.
            auto work = std::move(r.later);
            r.later.clear();
            for (auto& w : work) w();
        }
        EXPECT_EQ(r.calls, c.calls);
        // With no list it is the handler's own limit that ends the wait, so this also checks that
        // it refuses at that second and not earlier or later.
        EXPECT_EQ(seconds, c.waited);
    }
}

// The same JSON from anyone but the component changes nothing and is not answered.
TEST(BridgeMessages, OnlyTheDiscoveredComponentsAreHeard) {
    // The requester is the user's own address, which needs no owner or moderator rights. The
    // sender is therefore the only thing that can stop this move.
    const std::string stranger = Move("t__jitsi@" + kConference, kOwn, "");
    const std::string metadata = "{\"type\":\"room_metadata\",\"metadata\":{}}";
    const std::string update = "{\"type\":\"breakout_rooms\",\"event\":\"features/breakout-rooms/update\",\"rooms\":{}}";
    const struct {
        const char* what;
        std::string from;
        std::string json;
        // Whether anything at all was recorded. A refusal would be recorded too, so false also
        // means that the sender got no answer.
        bool heard;
    } cases[] = {
        {"the component's move", kBreakout, stranger, true},
        {"a move from a user's account naming the own address", "mallory@zumi.test/pc", stranger, false},
        {"a move from the own account", kOwn, stranger, false},
        {"a move from the room", "m__jitsi@" + kConference + "/mallory", stranger, false},
        {"a move from the metadata component", kMetadata, stranger, false},
        {"an update from a user", "mallory@zumi.test/pc", update, false},
        {"the component's update", kBreakout, update, true},
        {"metadata from the component", kMetadata, metadata, true},
        {"metadata from a user", "mallory@zumi.test/pc", metadata, false},
        {"metadata from the breakout component", kBreakout, metadata, false},
    };
    for (const auto& c : cases) {
        Recorded r;
        r.inMeeting = true;
        // Without a meeting a normal move is ignored whoever sends it, and the rows would not show
        // the effect of the sender.
        r.meeting = "m__jitsi@" + kConference;
        HandleBridgeJsonMessage(Parse(c.json), r.Context(c.from));
        EXPECT_EQ(!r.calls.empty(), c.heard) << c.what;
    }
    // Without a discovered component nothing is heard at all.
    Recorded r;
    r.inMeeting = true;
    auto context = r.Context(kBreakout);
    // The sender is still kBreakout and the message is the one heard above. Only the discovered
    // host is missing, so an empty host must not match any sender.
    context.breakoutHost.clear();
    HandleBridgeJsonMessage(Parse(stranger), context);
    EXPECT_TRUE(r.calls.empty());
}

// A refusal is acted on only if a move request to that account is pending for the current room.
// Then the request is failed, the affiliation given for the move is dropped and the box is shown,
// in that order.
TEST(BridgeMessages, ARefusedMoveOfTheUsersShowsTheBox) {
    Recorded r;
    r.meeting = "m__jitsi@" + kConference;
    const auto rejected = [](const std::string& who, const std::string& reason) {
        return Parse("{\"type\":\"breakout_rooms\",\"event\":\"features/breakout-rooms/reject-move\",\"participantJid\":\"" +
                     who + "\",\"reason\":\"" + reason + "\"}");
    };
    // The resource is taken off on the way: the request is looked up by account name, the
    // affiliation is dropped for the bare JID, and the box shows the tracked name.
    HandleBridgeJsonMessage(rejected("doc@zumi.test/pc", "user_in_a_call"), r.Context(kBreakout));
    EXPECT_EQ(r.calls, (std::vector<std::string>{
                           "pending? doc " + r.meeting, "fail doc user_in_a_call",
                           "unaffiliate doc@zumi.test " + r.meeting,
                           "box Call Failed: User Dr. Who can not accept your call. The user is already in a call and "
                           "can not join your meeting."}));
    r.calls.clear();
    // A reason with no text of its own still goes through all four steps. The box then has just
    // the first sentence, with its trailing space.
    HandleBridgeJsonMessage(rejected("doc@zumi.test/pc", "odd"), r.Context(kBreakout));
    // ASSERT, because the next line reads calls[3].
    ASSERT_EQ(r.calls.size(), 4u);
    EXPECT_EQ(r.calls[3], "box Call Failed: User Dr. Who can not accept your call. ");
    r.calls.clear();
    // Nobody has a request pending, so the lookup is the only trace: no affiliation is dropped and
    // no box appears for a refusal nobody waits for.
    HandleBridgeJsonMessage(rejected("nobody@zumi.test/pc", "timed_out"), r.Context(kBreakout));
    EXPECT_EQ(r.calls, std::vector<std::string>{"pending? nobody " + r.meeting});
}

TEST(BridgeMessages, EmptyHooksLogOnceAndDrop) {
    MeetingHooks::Set({});
    zumi_test::LogCapture log;
    // The callbacks are left unset, so the handler has to drop both messages before it reaches for
    // any of them.
    BridgeMessageContext c;
    c.from = gloox::JID(kBreakout);
    c.breakoutHost = kBreakout;
    c.conferenceHost = kConference;
    // Three rounds, so that logging once a message would count 3 where 1 is expected.
    for (int i = 0; i < 3; ++i) {
        HandleBridgeJsonMessage(Parse(Move("t@" + kConference, "x@zumi.test/pc", "")), c);
        HandleBridgeJsonMessage(
            Parse("{\"type\":\"breakout_rooms\",\"event\":\"features/breakout-rooms/update\",\"rooms\":{}}"), c);
    }
    // Logged once for the process, not once a message: a repeat of this case in the same process
    // finds both logged already.
    static bool loggedBefore = false;
    const size_t once = loggedBefore ? 0u : 1u;
    loggedBefore = true;
    EXPECT_EQ(log.Count("move-to-room: meeting state: no service registered, dropped"), once) << log.Text();
    EXPECT_EQ(log.Count("breakout rooms update: no service registered, dropped"), once) << log.Text();
}

// Builds an update with the given number of rooms. Room 0 is the main room and the only one with
// participants, so the two bounds can be tested apart: Layout(4, 1) breaks only the room count and
// Layout(1, 1001) only the participant count.
std::string Layout(int rooms, int participantsInFirst) {
    std::string json = "{\"type\":\"breakout_rooms\",\"event\":\"features/breakout-rooms/update\",\"roomCounter\":3,\"rooms\":{";
    for (int i = 0; i < rooms; ++i) {
        if (i) json += ",";
        json += "\"r" + std::to_string(i) + "\":{\"id\":\"" + std::to_string(i) + "\",\"jid\":\"r" + std::to_string(i) +
                "@breakout.zumi.test\",\"name\":\"Room " + std::to_string(i) + "\"" + (i == 0 ? ",\"isMainRoom\":true" : "") +
                ",\"participants\":{";
        for (int p = 0; p < (i == 0 ? participantsInFirst : 0); ++p) {
            if (p) json += ",";
            // The key is the address in the room and the jid inside is the user's own. Both carry
            // the number p, so no two participants fall together and the count stays exact.
            json += "\"r0@breakout.zumi.test/n" + std::to_string(p) + "\":{\"jid\":\"u" + std::to_string(p) +
                    "@zumi.test/pc\",\"displayName\":\"U\",\"role\":\"participant\"}";
        }
        json += "}}";
    }
    // The two braces close the rooms object and then the message.
    return json + "}}";
}

TEST(BreakoutRoomsUpdate, ParsedWithinItsBounds) {
    // Room b has a number where its participants should be. That costs it only the participants,
    // not the room or the whole update.
    auto update = BreakoutRoomsUpdate_t::Parse(
        Parse("{\"type\":\"breakout_rooms\",\"event\":\"features/breakout-rooms/update\",\"roomCounter\":4,\"rooms\":{"
              "\"a\":{\"id\":\"1\",\"jid\":\"main@conference.zumi.test\",\"name\":\"Main\",\"isMainRoom\":true,"
              "\"participants\":{\"main@conference.zumi.test/bob\":{\"jid\":\"bob@zumi.test/pc\",\"displayName\":\"Bob\","
              "\"role\":\"moderator\"},\"main@conference.zumi.test/rec\":{\"jid\":\"recorder@hidden.zumi.test/r\"}}},"
              "\"b\":{\"id\":\"2\",\"jid\":\"b@breakout.zumi.test\",\"name\":\"B\",\"participants\":7}}}"),
        "hidden.zumi.test", 20);
    // Parse gives an empty result when it drops a layout, so this has to be fatal before update is
    // dereferenced.
    ASSERT_TRUE(update);
    EXPECT_EQ(update->roomCounter, 4);
    ASSERT_EQ(update->rooms.size(), 2u);
    // Rooms are found by their jid, not by the key they had in the JSON ("a" and "b").
    const auto& main = *update->rooms.at("main@conference.zumi.test");
    EXPECT_TRUE(main.isMainRoom);
    ASSERT_EQ(main.participants.size(), 1u) << "the recorder on the hidden domain is left out";
    // Participants are found by their own jid; the JSON key, their address in the room, is kept as
    // uid.
    const auto& bob = *main.participants.at("bob@zumi.test/pc");
    EXPECT_EQ(bob.uid, "main@conference.zumi.test/bob");
    EXPECT_EQ(bob.displayName, "Bob");
    EXPECT_EQ(bob.role, "moderator");
    const auto& b = *update->rooms.at("b@breakout.zumi.test");
    EXPECT_FALSE(b.isMainRoom);
    EXPECT_TRUE(b.participants.empty());
    // A layout with no rooms and no roomCounter is valid and differs from a dropped one: the
    // result is set and its map is empty.
    auto empty = BreakoutRoomsUpdate_t::Parse(Parse("{\"rooms\":{}}"), "", 20);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->rooms.empty());
    // maxRooms + 1 rooms (with the main room) pass; one more, or a room over 1,000, drops it whole.
    EXPECT_TRUE(BreakoutRoomsUpdate_t::Parse(Parse(Layout(3, 1000)), "", 2));
    std::string why;
    // A limit of 2 allows 2 + 1 = 3 rooms. The message names the allowed total, not the limit
    // passed in.
    EXPECT_FALSE(BreakoutRoomsUpdate_t::Parse(Parse(Layout(4, 1)), "", 2, &why));
    EXPECT_EQ(why, "4 rooms, at most 3");
    EXPECT_FALSE(BreakoutRoomsUpdate_t::Parse(Parse(Layout(1, 1001)), "", 2, &why));
    EXPECT_EQ(why, "a room of 1001 participants");
    Recorded r;
    // The same bound through the handler, with maxBreakoutRooms 2 from Context: the hook isn't
    // called at all, so the layout shown before stays. The 3 rooms that follow show that the drop
    // doesn't block later updates.
    HandleBridgeJsonMessage(Parse(Layout(4, 1)), r.Context(kBreakout));
    EXPECT_TRUE(r.calls.empty());
    HandleBridgeJsonMessage(Parse(Layout(3, 2)), r.Context(kBreakout));
    EXPECT_EQ(r.calls, std::vector<std::string>{"update 3"});
}

}  // namespace
