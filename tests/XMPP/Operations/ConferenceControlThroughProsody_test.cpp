// The conference-control stanzas of a real session through Prosody, with components on the
// server's component port playing the bridge's breakout-rooms and room-metadata components
// (announced in the server's identities, as a conference deployment does) and its focus:
// - the session finds both components, and each operation's stanza reaches its component (or
//   the server) in its exact form and in call order; without a discovered host nothing is sent;
//   what one sign-in found (or a lookup of it ending late) is not the next sign-in's;
// - what the components send is handed to the meeting hooks, and the same JSON from a user's
//   account changes nothing and is not answered; JSON that is not JSON, large or deep, is
//   logged and the session goes on;
// - the breakout-rooms component's layouts reach the running breakout-rooms service while the
//   conference service holds a room, as the least series of notifications;
// - a mute from the focus reaches the hook once and is answered; an unmute is only answered.
#include <gtest/gtest.h>
#include <gloox/iq.h>
#include <gloox/iqhandler.h>
#include <gloox/message.h>
#include <gloox/messagehandler.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/ZumiBreakoutRooms.h"
#include "ApplicationLayer/UID/zumiEquipmentResource.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingControl.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "Tools/Text/zumiTimeConvert.h"
#include "support/LogCapture.h"
#include "xmpp-rig/TestComponent.h"
#include "xmpp-rig/XmlText.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;
using namespace XMPP;

const std::string kBreakout = "breakout.localhost";
const std::string kMetadata = "metadata.localhost";
const std::string kFocus = "focus.localhost";
// Shared by each component section of the server's configuration and by the components that
// connect, so both sides must use this one constant.
const std::string kSecret = "component-pw";

// A child element kept (or sent) exactly as written: the components read what arrives with
// it rather than with the session's own parsers, and send what the session's extensions would
// never write (an actor on a mute).
class RawChild : public gloox::StanzaExtension {
public:
    // Takes ownership of the tag. The filter matters only for a registered prototype; an extension
    // made just for sending passes an empty one.
    RawChild(int type, std::string filter, gloox::Tag* tag = nullptr)
        : gloox::StanzaExtension(type), filter_(std::move(filter)), tag_(tag) {}
    ~RawChild() override { delete tag_; }
    const std::string& filterString() const override { return filter_; }
    // The parsed tag belongs to the arriving stanza and is freed with it, so the new extension
    // keeps a deep copy.
    gloox::StanzaExtension* newInstance(const gloox::Tag* tag) const override {
        return new RawChild(extensionType(), filter_, tag->clone());
    }
    // The caller owns the result, as gloox expects when it puts the extension into a stanza's
    // tree; handing out the member itself would have it deleted twice.
    gloox::Tag* tag() const override { return tag_ ? tag_->clone() : nullptr; }
    gloox::StanzaExtension* clone() const override {
        return new RawChild(extensionType(), filter_, tag_ ? tag_->clone() : nullptr);
    }

private:
    std::string filter_;
    gloox::Tag* tag_;
};

// gloox finds extensions and chooses IQ handlers by these numbers, so two kinds registered on one
// stream must not share one.
constexpr int kRawCommand = 9501, kRawDial = 9502, kRawMute = 9503, kRawSent = 9504;

// A component that keeps every message and every dial or mute IQ it receives (answering the
// IQs), and the types of the answers to the IQs it sends.
class Component : public xmpprig::TestComponent, public gloox::MessageHandler, public gloox::IqHandler {
public:
    // Handlers and extensions are registered before Start, so that the first stanza to arrive
    // already finds them. An extension that is not registered would be missing from the stanza's
    // rebuilt tag.
    Component(uint16_t port, const std::string& domain) : TestComponent(port, domain, kSecret) {
        component().registerMessageHandler(this);
        component().registerStanzaExtension(new RawChild(kRawCommand, "/message/breakout_rooms"));
        component().registerStanzaExtension(new RawChild(kRawDial, "/iq/dial[@xmlns='urn:xmpp:rayo:1']"));
        component().registerStanzaExtension(new RawChild(kRawMute, "/iq/mute[@xmlns='http://jitsi.org/jitmeet/audio']"));
        component().registerIqHandler(this, kRawDial);
        component().registerIqHandler(this, kRawMute);
        Start();
    }
    // Stopped here rather than left to the base class, whose destructor runs when the members used
    // by the handlers are already gone.
    ~Component() override { Stop(); }

    void handleMessage(const gloox::Message& message, gloox::MessageSession*) override {
        // tag() builds a new tree that the caller must delete, hence the unique_ptr.
        std::unique_ptr<gloox::Tag> t(message.tag());
        Keep(t->xml());
    }
    bool handleIq(const gloox::IQ& iq) override {
        std::unique_ptr<gloox::Tag> t(iq.tag());
        Keep(t->xml());
        // The result repeats the request's id, which is how the sender matches it. Only a set is
        // answered; another subtype would be kept without an answer.
        if (iq.subtype() == gloox::IQ::Set) component().send(gloox::IQ(gloox::IQ::Result, iq.from(), iq.id()));
        // Tells gloox the request was handled; with false it would send an error of its own.
        return true;
    }
    void handleIqID(const gloox::IQ& iq, int) override {
        std::lock_guard g(lock());
        // Anything but a result, such as an error, becomes "other", so a test can compare plain
        // words.
        answers_.push_back(iq.subtype() == gloox::IQ::Result ? "result" : "other");
    }

    // Sends the IQ set with `child` to `to`, tracking its answer.
    void SendTrackedSet(const std::string& to, const std::string& child) {
        std::lock_guard g(lock());
        gloox::IQ iq(gloox::IQ::Set, gloox::JID(to), component().getID());
        // Ownership moves twice: the parsed tree goes to the extension, and the extension to the
        // IQ, which deletes it.
        iq.addExtension(new RawChild(kRawSent, "", xmpprig::ParseXml(child).release()));
        // Passing this object makes gloox call handleIqID when the answer with the same id
        // arrives. The context number is not looked at there.
        component().send(iq, this, 1);
    }
    std::vector<std::string> Received() {
        std::lock_guard g(lock());
        return received_;
    }
    std::vector<std::string> Answers() {
        std::lock_guard g(lock());
        return answers_;
    }
    bool WaitForCount(size_t n) {
        // Satisfied by more than n as well, so a test that needs an exact number must compare the
        // size or the content afterwards.
        return WaitUntil([&] { return Received().size() >= n; }, 20s);
    }

private:
    void Keep(const std::string& xml) {
        std::lock_guard<std::mutex> g(keep_);
        received_.push_back(xml);
    }
    std::mutex keep_;
    std::vector<std::string> received_, answers_;
};

// An element with its attributes in name order: Prosody passes a stanza on with its
// attributes in any order (the written order is the offline tables' business).
std::string Canonical(const gloox::Tag& tag) {
    // The map sorts by name, so <a y='2' x='1'/> and <a x='1' y='2'></a> both become <a x='1'
    // y='2'></a>.
    std::map<std::string, std::string> attributes;
    for (const gloox::Tag::Attribute* a : tag.attributes()) attributes[a->name()] = a->value();
    std::string out = "<" + tag.name();
    for (const auto& [name, value] : attributes) out += " " + name + "='" + value + "'";
    out += ">";
    for (const gloox::Tag* child : tag.children()) out += Canonical(*child);
    // Text is put after all children, so its place between them is lost. That is enough for
    // comparing, since both sides go through the same function; the result is not meant to be
    // sent.
    return out + tag.cdata() + "</" + tag.name() + ">";
}
std::string Canonical(const std::string& xml) {
    auto tag = xmpprig::ParseXml(xml);
    // Text that doesn't parse is returned with a mark, so a comparison fails showing the input
    // instead of dereferencing null.
    return tag ? Canonical(*tag) : "unparsed " + xml;
}

// The breakout_rooms element of a received message, or what else it was.
std::string Command(const std::string& messageXml) {
    auto message = xmpprig::ParseXml(messageXml);
    if (!message) return "unparsed";
    // Checked before the command is looked for: a breakout command that also has a body or is of
    // type chat must not pass as a correct one.
    if (message->findChild("body") || message->findAttribute("type") == "chat") return "with a body or chat";
    const gloox::Tag* command = message->findChild("breakout_rooms");
    return command ? Canonical(*command) : "other";
}

// Member order carries the rig: the server must run before the settings and components that use
// it, and the components are destroyed before the server is. The three components are connected
// before alice signs in, so that what she sends finds its receiver.
struct BridgeRig {
    // With false the components still connect, but the server's identities don't name them, so the
    // session has nothing to discover.
    explicit BridgeRig(bool announce)
        : server({.accounts = {{"alice", "alice-pw"}, {"mallory", "mallory-pw"}},
                  .modules = {"private", "test_identities", "test_iq_record"},
                  .hostConfig = {announce ? "test_identities = { { \"component\", \"breakout_rooms\", \"" + kBreakout +
                                                "\" }, { \"component\", \"room_metadata\", \"" + kMetadata + "\" } }"
                                          : "test_identities = { }"},
                  .components = {"Component \"" + kBreakout + "\"", "  component_secret = \"" + kSecret + "\"",
                                 "Component \"" + kMetadata + "\"", "  component_secret = \"" + kSecret + "\"",
                                 "Component \"" + kFocus + "\"", "  component_secret = \"" + kSecret + "\""},
                  .componentPort = true}),
          settings(server),
          breakout(server.componentPort(), kBreakout),
          metadata(server.componentPort(), kMetadata),
          focus(server.componentPort(), kFocus) {
        EXPECT_TRUE(breakout.WaitConnected() && metadata.WaitConnected() && focus.WaitConnected()) << server.Log();
        alice.reset(StartedSession("alice", "alice-pw").release());
        pump = std::make_unique<Pump>(*alice);
        // Only the fixed part of the line is awaited, because it is also logged with an empty host
        // when nothing is announced. Seeing it means that this discovery has ended in either case.
        EXPECT_TRUE(log.WaitFor("XMPP: breakout rooms host is: ")) << log.Text();
        aliceJid = ClientFullJid(*alice);
    }
    ~BridgeRig() {
        // The hooks are process-wide. They are cleared first, so that the pump and the session end
        // without calling into a test's objects, and the next test starts with none.
        MeetingHooks::Set({});
        // The pump was built on a reference to the session, so it has to go first.
        pump.reset();
        alice.reset();
    }

    // First member, so it captures from before the server starts until after everything else is
    // destroyed.
    zumi_test::LogCapture log;
    xmpprig::ProsodyServer server;
    SessionSettings settings;
    Component breakout, metadata, focus;
    std::shared_ptr<State> alice;
    std::unique_ptr<Pump> pump;
    std::string aliceJid;
};

TEST(ConferenceControlThroughProsody, EachOperationsStanzaReachesItsComponentInCallOrder) {
    BridgeRig s(true);
    EXPECT_EQ(s.alice->BreakoutRoomsHost(), kBreakout);
    EXPECT_EQ(s.alice->RoomMetadataHost(), kMetadata);
    MeetingHooks hooks;
    hooks.breakoutMainRoomJid = [] { return std::string("main@conference.localhost"); };
    // Only b1 has people in it, so removing that room has to produce one move for each of the
    // three before the removal itself.
    hooks.breakoutRoomParticipants = [](const std::string& room) {
        return room == "b1@breakout.localhost"
                   ? std::vector<std::string>{"p1@localhost/a", "p2@localhost/b", "p3@localhost/c"}
                   : std::vector<std::string>{};
    };
    MeetingHooks::Set(hooks);
    Processor processor(s.alice);
    processor.AddBreakoutRoom("Room 2");
    processor.RemoveBreakoutRoom("b1@breakout.localhost");
    // The bare id drops the resource, so the command names carol@localhost, while the moves caused
    // by removing a room keep full JIDs and carry no subject.
    processor.MoveUserToRoom(UIDBare(gloox::JID("carol@localhost/pc")), "t__jitsi@conference.localhost");
    // The empty reason is expected to leave the attribute out, not to send it empty. The empty
    // subject of the next call is treated likewise.
    processor.RejectMoveToRoom("doc@localhost/pc", "t__jitsi@conference.localhost", "");
    processor.AddBreakoutRoom("", "main@conference.localhost");
    // Five calls make eight messages: one add, three moves and one remove for b1, one move for
    // carol, one rejection and one more add.
    ASSERT_TRUE(s.breakout.WaitForCount(8)) << s.log.Text();
    std::vector<std::string> commands;
    for (const std::string& xml : s.breakout.Received()) commands.push_back(Command(xml));
    const std::string move = "<breakout_rooms type='features/breakout-rooms/move-to-room' participantJid='";
    std::vector<std::string> expected = {
                            "<breakout_rooms type='features/breakout-rooms/add' subject='Room 2' "
                            "mainroom='main@conference.localhost'/>",
                            move + "p1@localhost/a' roomJid='main@conference.localhost'/>",
                            move + "p2@localhost/b' roomJid='main@conference.localhost'/>",
                            move + "p3@localhost/c' roomJid='main@conference.localhost'/>",
                            "<breakout_rooms type='features/breakout-rooms/remove' breakoutRoomJid='b1@breakout.localhost'/>",
                            "<breakout_rooms type='features/breakout-rooms/move-to-room' subject='zumi/ad-hoc-move' "
                            "participantJid='carol@localhost' roomJid='t__jitsi@conference.localhost'/>",
                            "<breakout_rooms type='features/breakout-rooms/reject-move' requesterJid='doc@localhost/pc' "
                            "roomJid='t__jitsi@conference.localhost'/>",
                            "<breakout_rooms type='features/breakout-rooms/add' mainroom='main@conference.localhost'/>",
                        };
    // The expected text is brought into the same form as the received one, since its attributes
    // are written in another order and its elements are self-closing.
    for (std::string& e : expected) e = Canonical(e);
    EXPECT_EQ(commands, expected);
    for (const std::string& xml : s.breakout.Received()) {
        auto message = xmpprig::ParseXml(xml);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->findAttribute("type"), "normal") << xml;
        // The sender's address is the one the server stamped on the message, so this shows it came
        // from alice's own session.
        EXPECT_EQ(gloox::JID(message->findAttribute("from")).full(), s.aliceJid);
    }

    // Outside a breakout session, while a conference is joined, a new room's main room is the
    // conference room.
    hooks.breakoutMainRoomJid = [] { return std::string(); };
    hooks.meetingJid = [] { return std::string("m__jitsi@conference.localhost"); };
    MeetingHooks::Set(hooks);
    processor.AddBreakoutRoom("Room 3");
    // The eight messages from before are still counted, so the ninth is the new one, and it is the
    // last in the list.
    ASSERT_TRUE(s.breakout.WaitForCount(9)) << s.log.Text();
    EXPECT_EQ(Command(s.breakout.Received().back()),
              Canonical("<breakout_rooms type='features/breakout-rooms/add' subject='Room 3' "
                        "mainroom='m__jitsi@conference.localhost'/>"));

    // The IQs to the focus and to the server.
    processor.SendDialOut(gloox::JID(kFocus), "+4930123", "m__jitsi@conference.localhost");
    // Without a conference room the dial is expected to have no header child at all.
    processor.SendDialOut(gloox::JID(kFocus), "+4930999", "");
    processor.SendJitsiMuteRemoteUserAudio(gloox::JID(kFocus), gloox::JID("m__jitsi@conference.localhost/bob"), true);
    // An empty JID leaves the attribute out, and the flag becomes the element's text, here false.
    processor.SendJitsiMuteRemoteUserAudio(gloox::JID(kFocus), gloox::JID(), false);
    processor.RecordingStart("m__jitsi@conference.localhost");
    processor.RecordingStop("m__jitsi@conference.localhost");
    // Two dials and two mutes. The recording requests go to the server itself and are looked for
    // in its log further down.
    ASSERT_TRUE(s.focus.WaitForCount(4)) << s.log.Text();
    std::vector<std::string> children;
    for (const std::string& xml : s.focus.Received()) {
        auto iq = xmpprig::ParseXml(xml);
        ASSERT_TRUE(iq);
        EXPECT_EQ(iq->findAttribute("type"), "set");
        EXPECT_FALSE(iq->findAttribute("id").empty());
        // Fatal, because the next line takes the first child and would be undefined on an empty
        // list.
        ASSERT_EQ(iq->children().size(), 1u) << xml;
        children.push_back(Canonical(*iq->children().front()));
    }
    std::vector<std::string> sent = {
                            "<dial xmlns='urn:xmpp:rayo:1' to='+4930123' from='fromnumber'><header name='JvbRoomName' "
                            "value='m__jitsi@conference.localhost'/></dial>",
                            "<dial xmlns='urn:xmpp:rayo:1' to='+4930999' from='fromnumber'/>",
                            "<mute xmlns='http://jitsi.org/jitmeet/audio' jid='m__jitsi@conference.localhost/bob'>true</mute>",
                            "<mute xmlns='http://jitsi.org/jitmeet/audio'>false</mute>",
                        };
    for (std::string& e : sent) e = Canonical(e);
    EXPECT_EQ(children, sent);
    ASSERT_TRUE(WaitUntil([&] {
        const std::string log = s.server.Log();
        // Waiting for the stop is enough: the start was sent before it on the same stream, so the
        // server has handled it already.
        return log.find("zumirecording:stop") != std::string::npos;
    })) << s.server.Log();
    const std::string serverLog = s.server.Log();
    EXPECT_NE(serverLog.find("<query xmlns='urn:xmpp:zumirecording:start'><room>m__jitsi@conference.localhost</room></query>"),
              std::string::npos)
        << serverLog;
    EXPECT_NE(serverLog.find("<query xmlns='urn:xmpp:zumirecording:stop'><room>m__jitsi@conference.localhost</room></query>"),
              std::string::npos);
    // Compares positions in one copy of the log. The searches before it show that both texts are
    // there, without which npos could make this comparison meaningless.
    EXPECT_LT(serverLog.find("zumirecording:start"), serverLog.find("zumirecording:stop"));
}

TEST(ConferenceControlThroughProsody, WithoutADiscoveredHostNoBreakoutCommandIsSent) {
    BridgeRig s(false);
    EXPECT_EQ(s.alice->BreakoutRoomsHost(), "");
    Processor processor(s.alice);
    processor.AddBreakoutRoom("Room", "main@conference.localhost");
    processor.MoveParticipantToBreakoutRoom("p@localhost/a", "r@breakout.localhost");
    processor.RejectMoveToRoom("q@localhost/a", "r@conference.localhost", "timed_out");
    // A dial-out queued after them has been sent when it arrives: the commands before it were
    // dropped, not delayed.
    processor.SendDialOut(gloox::JID(kFocus), "1", "");
    ASSERT_TRUE(s.focus.WaitForCount(1));
    // The commands and the dial-out came from one session in call order, so once the dial-out is
    // at the focus nothing earlier is still under way.
    EXPECT_TRUE(s.breakout.Received().empty());
    // Three commands were refused, yet the message is expected once, so it isn't repeated for each
    // command.
    EXPECT_EQ(s.log.Count("no breakout rooms host known, breakout rooms commands are not sent"), 1u);
    // A message without an address would be delivered to the sender's own account, where no
    // component sees it, so the server's log is searched too.
    EXPECT_EQ(s.server.Log().find("breakout_rooms"), std::string::npos) << "nothing to the own account either";
}

// What the hooks were asked, one line each.
struct HookRecorder {
    std::mutex lock;
    std::vector<std::string> calls;
    bool inMeeting = true;
    void Add(std::string line) {
        std::lock_guard g(lock);
        calls.push_back(std::move(line));
    }
    std::vector<std::string> Calls() {
        std::lock_guard g(lock);
        return calls;
    }
    HookRecorder() {
        MeetingHooks hooks;
        hooks.isInMeeting = [this] { return inMeeting; };
        hooks.meetingJid = [] { return std::string("m__jitsi@conference.localhost"); };
        hooks.moveToRoom = [this](const std::string& room) { Add("move " + room); };
        // Makes owner@localhost an owner of the meeting, the role in which the late ad-hoc move is
        // requested.
        hooks.owners = [] { return std::set<std::string>{"owner@localhost"}; };
        hooks.isBreakoutModerator = [](const std::string&) { return false; };
        hooks.userInCall = [] { return false; };
        hooks.isCallAutoAccepted = [](const std::string&) { return false; };
        // Only the number of rooms is recorded, so a layout with one room reads "update 1".
        hooks.breakoutRoomsUpdate = [this](const BreakoutRoomsMap& rooms) { Add("update " + std::to_string(rooms.size())); };
        hooks.setRoomMetaData = [this](const Json::Value& v) { Add("metadata " + v["metadata"]["k"].asString()); };
        hooks.audioMuteByFocus = [this](const gloox::JID& from, const gloox::JID& actor) {
            Add("muted by " + from.full() + " for " + actor.full());
        };
        MeetingHooks::Set(hooks);
    }
};

// The JSON must already be escaped, as it is pasted into the element's text. The extra XML becomes
// a sibling before the JSON element, which is where a delay stamp belongs.
std::string JsonMessage(const std::string& to, const std::string& json, const std::string& extra = "") {
    return "<message to='" + to + "'>" + extra + "<json-message xmlns='http://jitsi.org/jitmeet'>" + json +
           "</json-message></message>";
}

std::string Escaped(const std::string& json) {
    std::string out;
    // Replaces the double quote only: {"a":1} becomes {&quot;a&quot;:1}. JSON containing an
    // ampersand or a less-than sign would break the XML around it, so the tests must not put one
    // in.
    for (char c : json) out += c == '"' ? std::string("&quot;") : std::string(1, c);
    return out;
}

// The components one sign-in found are that server's: after signing out, the next sign-in to
// a server that announces none has none (its breakout commands would go to the old host, and
// that host's messages would be taken as the component's).
TEST(ConferenceControlThroughProsody, TheNextSignInKeepsNoComponentTheOneBeforeFound) {
    // Both servers have the same account and modules and differ only in the identities, so another
    // outcome can come only from the announcement.
    auto serverWith = [](bool announce) {
        return xmpprig::ProsodyOptions{
            .accounts = {{"alice", "alice-pw"}},
            .modules = {"private", "test_identities"},
            .hostConfig = {announce ? "test_identities = { { \"component\", \"breakout_rooms\", \"" + kBreakout +
                                          "\" }, { \"component\", \"room_metadata\", \"" + kMetadata + "\" } }"
                                    : "test_identities = { }"}};
    };
    // Declared outside the inner scope, because the same session object has to outlive the first
    // server and sign in again.
    std::unique_ptr<State> alice;
    {
        xmpprig::ProsodyServer first(serverWith(true));
        SessionSettings settings(first);
        zumi_test::LogCapture log;
        alice = StartedSession("alice", "alice-pw");
        ASSERT_TRUE(log.WaitFor("XMPP: breakout rooms host is: " + kBreakout)) << log.Text();
        EXPECT_EQ(alice->RoomMetadataHost(), kMetadata);
        // Signed out while the first server still runs; leaving the scope then destroys that
        // server with its settings and log.
        alice->logout(true);
    }
    xmpprig::ProsodyServer second(serverWith(false));
    SessionSettings settings(second);
    // A new capture after the first one ended, so a host line found here belongs to the second
    // sign-in.
    zumi_test::LogCapture log;
    alice->Login("alice@" + XMPP::XmppDomain(), "alice-pw");
    ASSERT_TRUE(log.WaitFor("XMPP: breakout rooms host is: ")) << log.Text();
    EXPECT_EQ(alice->BreakoutRoomsHost(), "");
    EXPECT_EQ(alice->RoomMetadataHost(), "");
    EXPECT_FALSE(log.Has("XMPP: breakout rooms host is: " + kBreakout)) << log.Text();
    // The session was declared first and would be destroyed last, so it is ended here while the
    // server, settings and log it uses still exist.
    alice.reset();
}

// A PubSub lookup of a sign-in before that ends by its time-out after the next sign-in found
// its server's service does not replace that service with the fallback name.
TEST(ConferenceControlThroughProsody, ALookupOfTheSignInBeforeEndingLaterLeavesTheNextOnesPubSubService) {
    // One capture spans both sign-ins, since the time-out of the first lookup is logged during the
    // second.
    zumi_test::LogCapture log;
    std::unique_ptr<State> alice;
    {
        // This server never answers the question for its items: the lookup waits for its time-out.
        xmpprig::ProsodyServer first(
            {.accounts = {{"alice", "alice-pw"}},
             .modules = {"private", "test_iq_replies"},
             .hostConfig = {"test_iq_replies = { [\"http://jabber.org/protocol/disco#items\"] = \"drop\" }"}});
        SessionSettings settings(first);
        alice = StartedSession("alice", "alice-pw");
        // Makes sure the question has reached the server before the sign-out, so that a lookup is
        // really pending when the next sign-in begins.
        ASSERT_TRUE(WaitUntil([&] {
            return first.Log().find("test_iq_replies: get http://jabber.org/protocol/disco#items") != std::string::npos;
        })) << first.Log();
        alice->logout(true);
    }
    xmpprig::ProsodyServer second({.accounts = {{"alice", "alice-pw"}},
                                   .modules = {"private"},
                                   .components = {"Component \"ps.localhost\" \"pubsub\""}});
    SessionSettings settings(second);
    alice->Login("alice@" + XMPP::XmppDomain(), "alice-pw");
    ASSERT_TRUE(log.WaitFor("XMPP: PubSub service host discovered: ps.localhost")) << log.Text();
    ASSERT_TRUE(log.WaitFor("PubSubServiceDiscoHandler: no PubSub service found in time")) << log.Text();
    // Lets work already queued for the session run, so that a late change of the host by the ended
    // lookup would be visible to the checks below.
    EXPECT_TRUE(SessionQueueCaughtUp(*alice));
    EXPECT_EQ(alice->PubSubServiceHost(), "ps.localhost");
    EXPECT_FALSE(log.Has("XMPP: Using fallback PubSub host")) << log.Text();
    alice.reset();
}

TEST(ConferenceControlThroughProsody, WhatTheComponentsSendIsHandedOnAndFromAUserChangesNothing) {
    BridgeRig s(true);
    HookRecorder hooks;
    xmpprig::XmppTestClient mallory(s.server, "mallory");
    const std::string own = s.aliceJid;
    const std::string ownMove = Escaped("{\"type\":\"breakout_rooms\",\"event\":\"features/breakout-rooms/move-to-room\","
                                        "\"roomJid\":\"b_jitsi@conference.localhost\",\"requesterJid\":\"" + own +
                                        "\",\"subject\":\"\"}");
    const std::string adHoc = Escaped("{\"type\":\"breakout_rooms\",\"event\":\"features/breakout-rooms/move-to-room\","
                                      "\"roomJid\":\"t__jitsi@conference.localhost\",\"requesterJid\":"
                                      "\"owner@localhost/pc\",\"subject\":\"zumi/ad-hoc-move\"}");
    const std::string metadata = Escaped("{\"type\":\"room_metadata\",\"metadata\":{\"k\":\"v\"}}");
    const std::string update = Escaped("{\"type\":\"breakout_rooms\",\"event\":\"features/breakout-rooms/update\","
                                       "\"rooms\":{\"a\":{\"jid\":\"m@conference.localhost\",\"isMainRoom\":true}}}");

    // Hostile first: a user's account sends every one of them, and the JSON that is not JSON.
    mallory.SendXml(JsonMessage(own, ownMove));
    mallory.SendXml(JsonMessage(own, metadata));
    mallory.SendXml(JsonMessage(own, update));
    // Cut off after the first key, so it can't be parsed. The quotes are escaped by hand here.
    s.breakout.SendXml(JsonMessage(own, "{&quot;type&quot;:") + "");
    // Complete JSON of a little over 60 KiB that names a type but no event, so it must not lead to
    // any hook call.
    s.breakout.SendXml(JsonMessage(own, Escaped("{\"type\":\"breakout_rooms\",\"pad\":\"" + std::string(60 * 1024, 'x') +
                                                "\"}")));
    // 300 arrays nested in each other, balanced but deep, to try the reader's handling of nesting.
    s.breakout.SendXml(JsonMessage(own, std::string(300, '[') + std::string(300, ']')));
    // Then the components: the user's own move, an owner's ad-hoc move 61 s late, the
    // metadata and the layout.
    s.breakout.SendXml(JsonMessage(own, ownMove));
    // Counted back from the session's synchronized clock rather than the machine's, so a
    // difference between the two can't shift the age of 61 seconds.
    const std::string late = IsoTimeToString(s.alice->SynchronizedTimeMs() - 61'000);
    s.breakout.SendXml(JsonMessage(own, adHoc, "<delay xmlns='urn:xmpp:delay' stamp='" + late + "'/>"));
    s.metadata.SendXml(JsonMessage(own, metadata));
    s.breakout.SendXml(JsonMessage(own, update));
    ASSERT_TRUE(WaitUntil([&] { return hooks.Calls().size() >= 3; }, 20s)) << s.log.Text();
    // The rejection of the late move is the only thing the breakout component should receive, and
    // it arrives independently of the hook calls.
    ASSERT_TRUE(s.breakout.WaitForCount(1)) << s.log.Text();
    // Two components' streams: no order between them.
    auto calls = hooks.Calls();
    std::sort(calls.begin(), calls.end());
    // An exact list: the late move to t__jitsi is absent, and a payload accepted from mallory
    // would show up as a duplicate.
    EXPECT_EQ(calls, (std::vector<std::string>{"metadata v", "move b@conference.localhost", "update 1"}));
    EXPECT_EQ(Command(s.breakout.Received().front()),
              Canonical("<breakout_rooms type='features/breakout-rooms/reject-move' requesterJid='owner@localhost/pc' "
              "roomJid='t__jitsi@conference.localhost' reason='timed_out'/>"));
    EXPECT_EQ(s.breakout.Received().size(), 1u);
    EXPECT_EQ(s.log.Count("XMPP::JitsiJsonMessage: not read as JSON"), 2u) << s.log.Text();
    // mallory's stream is one of its own: nothing orders its stanzas before the components'.
    EXPECT_TRUE(WaitUntil([&] { return s.log.Count("ignored: not the component") >= 3; })) << s.log.Text();
    // One line for each of mallory's three messages. The wait above accepts more than three, so
    // the exact number is checked separately.
    EXPECT_EQ(s.log.Count("ignored: not the component"), 3u) << s.log.Text();
    // Nothing went back to mallory, and the session still works.
    EXPECT_FALSE(mallory.WaitFor([](const gloox::Tag& t) { return t.name() == "message"; }, 300ms));
    s.metadata.SendXml(JsonMessage(own, metadata));
    // The fourth call shows that the session still reads stanzas after the broken, large and deep
    // payloads.
    EXPECT_TRUE(WaitUntil([&] { return hooks.Calls().size() == 4; })) << s.log.Text();
}

// What the breakout-rooms service tells its observers, one line each (on the process's serial
// queue).
struct BreakoutLines : BreakoutRoomsObserverInterface {
    std::mutex lock;
    std::vector<std::string> lines;
    void Add(std::string line) {
        std::lock_guard g(lock);
        lines.push_back(std::move(line));
    }
    // Waits for at least n lines but takes everything there is, so surplus lines make the
    // comparison fail. After a time-out it returns the fewer lines that came, which then show in
    // the failure message.
    std::vector<std::string> Take(size_t n) {
        WaitUntil([&] {
            std::lock_guard g(lock);
            return lines.size() >= n;
        }, 20s);
        // Locked anew, because the predicate releases its own lock each time and the mutex can't
        // be taken twice by one thread.
        std::lock_guard g(lock);
        return std::exchange(lines, {});
    }
    // The bool is left out of the line. The participant callbacks likewise record only who and
    // which room, not the name or the other details.
    void OnAddRoom(const std::string& jid, const std::string& name, bool) override { Add("addRoom " + jid + " " + name); }
    void OnRemoveRoom(const std::string& jid) override { Add("removeRoom " + jid); }
    void OnAddParticipantToRoom(const std::string& p, const std::string&, const BreakoutRoomsParticipantInfo_t&,
                                const std::string&, const std::string& room) override {
        Add("add " + p + " " + room);
    }
    void OnRemoveParticipantFromRoom(const std::string& p, const std::string& room) override {
        Add("remove " + p + " " + room);
    }
    void OnUpdateParticipant(const std::string& p, const std::string&, const BreakoutRoomsParticipantInfo_t&,
                             const std::string&, const std::string& room) override {
        Add("update " + p + " " + room);
    }
    void OnClearEverything() override { Add("clear"); }
};

// The conference and breakout-rooms services of the program, running before the session.
struct MeetingServices {
    MeetingServices() {
        ZumiStartJitsiMeetService();
        ZumiStartBreakoutRooms();
        conference = ZumiService<ZumiJitsiMeetService>::Instance();
        rooms = ZumiService<ZumiBreakoutRooms>::Instance();
    }
    ~MeetingServices() {
        // The breakout-rooms service is stopped before the conference service. Either pointer may
        // be empty if its service didn't start, which the test reports after construction.
        if (rooms) rooms->StopService();
        if (conference) conference->StopService();
    }
    std::shared_ptr<ZumiJitsiMeetService> conference;
    std::shared_ptr<ZumiBreakoutRooms> rooms;
};

TEST(ConferenceControlThroughProsody, BreakoutLayoutsFromTheComponentReachTheServicesObservers) {
    // Declared before the rig, so the services outlive the session that reports to them.
    MeetingServices services;
    ASSERT_TRUE(services.conference && services.rooms);
    BridgeRig s(true);
    ASSERT_TRUE(s.log.WaitFor("BreakoutRooms:: Init")) << s.log.Text();
    auto lines = std::make_shared<BreakoutLines>();
    services.rooms->AddObserver(lines);
    const std::string main = "1766_m_jitsi@conference.localhost";
    auto room = [](int n) { return "1766_m_br" + std::to_string(n) + "_jitsi@conference.localhost"; };
    const std::string a = "alice@localhost/pa", b = "bob@localhost/pb", c = "carol@localhost/pc";
    // The domain is taken from the running service, so the account matches whatever hidden domain
    // is configured.
    const std::string hidden = "rec@" + services.conference->GetHiddenDomain() + "/r";
    auto json = [&](const std::vector<std::pair<std::string, std::vector<std::string>>>& layout) {
        std::string out = "{\"type\":\"breakout_rooms\",\"event\":\"features/breakout-rooms/update\",\"rooms\":{";
        for (size_t i = 0; i < layout.size(); ++i) {
            const auto& [jid, people] = layout[i];
            const bool isMain = jid == main;
            // The prefix 1766_m_br is nine characters long, so index 9 is the room's digit:
            // 1766_m_br5_jitsi gives "5". This works for one-digit rooms only.
            const std::string number = isMain ? "" : jid.substr(9, 1);
            out += std::string(i ? "," : "") + "\"r" + std::to_string(i) + "\":{\"jid\":\"" + jid +
                   "\",\"isMainRoom\":" + (isMain ? "true" : "false") + ",\"name\":\"" +
                   (isMain ? "" : "Breakout room #" + number) + "\",\"participants\":{";
            for (size_t k = 0; k < people.size(); ++k)
                out += std::string(k ? "," : "") + "\"o" + std::to_string(k) + "\":{\"jid\":\"" + people[k] +
                       "\",\"role\":\"participant\",\"displayName\":\"n\"}";
            // Closes the participants and the room; the return below closes the list of rooms and
            // the whole object.
            out += "}}";
        }
        return Escaped(out + "}}");
    };
    const auto first = json({{main, {a, hidden}}, {room(2), {b}}, {room(5), {c}}});
    // The join's storing step.
    services.conference->p_StoreConference(main, "nick-a");
    // One layout sent and what must follow from it. An empty nextName means the next room's name
    // is not asked for in that step.
    struct Step {
        const char* what;
        std::string json;
        std::vector<std::string> expected;
        std::string nextName;
    };
    // The steps build on each other, each expecting only the difference from the layout before.
    // The lines follow the order of the room JIDs (br2, br5, then jitsi), although the layouts
    // name the main room first. When room 5 goes, carol gets no removal of her own, just the
    // room's removal and her addition to the main room.
    const std::vector<Step> steps = {
        {"first layout; the hidden domain's account left out", first,
         {"addRoom " + room(2) + " Breakout room #2", "add " + b + " " + room(2),
          "addRoom " + room(5) + " Breakout room #5", "add " + c + " " + room(5), "addRoom " + main + " ",
          "add " + a + " " + main},
         "Breakout room #6"},
        {"the same again: updates only", first,
         {"update " + b + " " + room(2), "update " + c + " " + room(5), "update " + a + " " + main}, ""},
        {"room 5 gone, carol back in the main room", json({{main, {a, c}}, {room(2), {b}}}),
         {"removeRoom " + room(5), "update " + b + " " + room(2), "update " + a + " " + main, "add " + c + " " + main},
         "Breakout room #7"},
    };
    for (const Step& step : steps) {
        s.breakout.SendXml(JsonMessage(s.aliceJid, step.json));
        EXPECT_EQ(lines->Take(step.expected.size()), step.expected) << step.what << "\n" << s.log.Text();
        // Asking has an effect that later steps depend on: the first step gets #6 after room 5,
        // and the third expects #7, although room 5 is gone by then and no room 6 was ever in a
        // layout.
        if (!step.nextName.empty()) {
            EXPECT_EQ(services.rooms->GetNextRoomName(), step.nextName) << step.what;
        }
    }
    EXPECT_TRUE(services.rooms->HasBreakoutRoomsState());
    EXPECT_EQ(services.rooms->GetMainRoomJid(), main);
    // The same layout from a user's account changes nothing.
    xmpprig::XmppTestClient mallory(s.server, "mallory");
    // A layout with an empty main room alone would remove room 2 and everybody in it, so accepting
    // it could not go unnoticed.
    mallory.SendXml(JsonMessage(s.aliceJid, json({{main, {}}})));
    ASSERT_TRUE(s.log.WaitFor("ignored: not the component", 20s)) << s.log.Text();
    // Repeats the layout of the last step. Three updates and nothing else show that the state was
    // still the one from before mallory's message.
    s.breakout.SendXml(JsonMessage(s.aliceJid, json({{main, {a, c}}, {room(2), {b}}})));
    EXPECT_EQ(lines->Take(3), (std::vector<std::string>{"update " + b + " " + room(2), "update " + a + " " + main,
                                                        "update " + c + " " + main}));
}

TEST(ConferenceControlThroughProsody, AMuteFromTheFocusReachesTheHookOnceAndEachIsAnswered) {
    BridgeRig s(true);
    HookRecorder hooks;
    s.focus.SendTrackedSet(s.aliceJid, "<mute xmlns='http://jitsi.org/jitmeet/audio' actor='m__jitsi@conference."
                                       "localhost/mod'>true</mute>");
    s.focus.SendTrackedSet(s.aliceJid, "<mute xmlns='http://jitsi.org/jitmeet/audio'>false</mute>");
    ASSERT_TRUE(WaitUntil([&] { return s.focus.Answers().size() == 2; }, 20s)) << s.log.Text();
    // Both requests must be answered with a result, the unmute included, even though it reaches no
    // hook.
    EXPECT_EQ(s.focus.Answers(), (std::vector<std::string>{"result", "result"}));
    // Exactly one call for two requests. The first address is the focus that sent the mute, the
    // second the actor named in it.
    EXPECT_EQ(hooks.Calls(), std::vector<std::string>{"muted by " + kFocus + " for m__jitsi@conference.localhost/mod"});
}

// A focus component that answers every conference request with a ready conference and keeps
// the rooms asked for.
class FocusComponent : public xmpprig::TestComponent, public gloox::IqHandler {
public:
    FocusComponent(uint16_t port, const std::string& domain) : TestComponent(port, domain, kSecret) {
        component().registerStanzaExtension(
            new RawChild(kRawConference, "/iq/conference[@xmlns='http://jitsi.org/protocol/focus']"));
        component().registerIqHandler(this, kRawConference);
        Start();
    }
    ~FocusComponent() override { Stop(); }
    bool handleIq(const gloox::IQ& iq) override {
        const auto* asked = iq.findExtension<RawChild>(kRawConference);
        // The extension may be absent, and then the room is recorded as an empty string.
        std::unique_ptr<gloox::Tag> t(asked ? asked->tag() : nullptr);
        const std::string room = t ? t->findAttribute("room") : std::string();
        {
            std::lock_guard<std::mutex> g(keep_);
            // Stored before the answer goes out, so a test that has seen the conference become
            // ready finds its room in the list.
            rooms_.push_back(room);
        }
        gloox::IQ answer(gloox::IQ::Result, iq.from(), iq.id());
        const std::string ready =
            "<conference xmlns='http://jitsi.org/protocol/focus' room='" + room + "' ready='true'/>";
        answer.addExtension(new RawChild(kRawConference, "", xmpprig::ParseXml(ready).release()));
        component().send(answer);
        return true;
    }
    // Required by the interface; this component sends no requests whose answers it would track.
    void handleIqID(const gloox::IQ&, int) override {}
    std::vector<std::string> Rooms() {
        std::lock_guard<std::mutex> g(keep_);
        return rooms_;
    }

private:
    // Differs from the other raw types above, for the same reason they differ from each other.
    static constexpr int kRawConference = 9505;
    std::mutex keep_;
    std::vector<std::string> rooms_;
};

// The conference is asked of the focus named by the deployment's focus user.
TEST(ConferenceControlThroughProsody, TheConferenceIsAskedOfTheFocusUserNamed) {
    const std::string jicofo = "jicofo.localhost";
    const std::string secret = "  component_secret = \"" + kSecret + "\"";
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}},
                                   .modules = {"private"},
                                   .components = {"Component \"" + kFocus + "\"", secret,
                                                  "Component \"" + jicofo + "\"", secret},
                                   .componentPort = true});
    SessionSettings settings(server);
    FocusComponent focus(server.componentPort(), kFocus), other(server.componentPort(), jicofo);
    ASSERT_TRUE(focus.WaitConnected() && other.WaitConnected()) << server.Log();
    std::shared_ptr<State> alice(StartedSession("alice", "alice-pw").release());
    Pump pump(*alice);
    Processor processor(alice);
    // The two rows swap the components, so each of them is once the one asked and once the one
    // that must hear nothing.
    const struct {
        const char* name;
        std::string focusUser;
        FocusComponent& asked;
        FocusComponent& notAsked;
    } rows[] = {
        {"the built-in name", "focus", focus, other},
        {"a name of the deployment", "jicofo", other, focus},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetFocusUser(row.focusUser);
        // The room's name contains the focus user, so each row asks for its own: focus_jitsi, then
        // jicofo_jitsi. The components keep their rooms across rows, and a shared name would make
        // the second row's negative check fail.
        const std::string room = row.focusUser + "_jitsi@conference.localhost";
        // Atomic, since the callbacks may run on another thread than the one waiting here.
        std::atomic<int> ready{0}, failed{0};
        processor.SendJitsiConferenceStart(room, false, 2, [&](bool) { ++ready; }, [&] { ++failed; });
        // Ends on either callback, so a refused conference is reported at once and not after 20
        // seconds.
        EXPECT_TRUE(WaitUntil([&] { return ready + failed > 0; }, 20s));
        EXPECT_EQ(ready.load(), 1);
        EXPECT_EQ(failed.load(), 0);
        const auto asked = row.asked.Rooms();
        EXPECT_NE(std::find(asked.begin(), asked.end(), room), asked.end());
        const auto notAsked = row.notAsked.Rooms();
        EXPECT_EQ(std::find(notAsked.begin(), notAsked.end(), room), notAsked.end());
    }
    // The focus user is a process-wide setting and is put back for the tests that follow. The loop
    // uses only non-fatal checks, so a failed row still gets here; a fatal one would return before
    // it.
    SetFocusUser(zumi::constants::kInitialFocusUserName);
}

}  // namespace
