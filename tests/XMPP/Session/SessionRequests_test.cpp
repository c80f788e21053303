// The request kinds beyond chat, executed by a real session through Prosody and judged by
// what the server and the peers receive: roster groups and subscriptions, the own presence
// with its idle time, IQs to a peer and to the server, the archive's page sizes and a stanza
// given as text.
#include <gtest/gtest.h>

#include <gloox/client.h>
#include <gloox/iqhandler.h>
#include <gloox/tag.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/MeetingNotices.h"
#include "ApplicationLayer/XMPP/Session/xmppPresenceKey.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "Network/ZumiTurnService.h"
#include "Platform/Idle.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmlText.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;

const char kAlicePassword[] = "Alice-Secret-77";

// alice has bob ("both") and dave ("to") in her roster; carol and erin are strangers. The server logs
// every IQ addressed to itself or to the account.
struct RequestSetup {
    // Each contact is entered from both sides: bob's "both" is mirrored by "both", dave's "to" by
    // alice's "from" in his own roster. A one-sided entry would leave the two accounts disagreeing
    // about who is subscribed.
    RequestSetup()
        : server({.accounts = {{"alice", kAlicePassword}, {"bob", "bob-pw"}, {"carol", "carol-pw"}, {"dave", "dave-pw"}, {"erin", "erin-pw"}},
                  .modules = {"private", "mam", "test_rosters", "test_iq_record"},
                  .hostConfig = {"test_rosters = { alice = { bob = \"both\"; dave = \"to\" }; "
                                 "bob = { alice = \"both\" }; dave = { alice = \"from\" } }"}}),
          settings(server) {
        ZumiTurnService::Reset();
    }
    // The hooks, the TURN service state and the idle source are shared by the whole process, so
    // they are put back here, or the next test in the same run would inherit them. Sessions are
    // declared after the setup in each test and are therefore gone before this runs.
    ~RequestSetup() {
        XMPP::SessionHooks::Set({});
        ZumiTurnService::Reset();
        zplat::SetIdleForTesting(nullptr);
    }

    // alice's session once its sign-in sequence has ended.
    std::unique_ptr<XMPP::State> Alice(zumi_test::LogCapture& log) {
        // The log capture has to exist before this call, because the line waited for below is
        // written during sign-in. The refusal comes about because the server is set up without
        // message carbons; adding that module would leave this wait without its marker.
        auto session = StartedSession("alice", kAlicePassword);
        EXPECT_TRUE(log.WaitFor("XMPP: message carbons refused by the server")) << log.Text();
        return session;
    }

    // Declared before the settings, which are constructed from it; members are initialised in
    // declaration order.
    xmpprig::ProsodyServer server;
    SessionSettings settings;
};

UID Bare(const std::string& name) { return UID(name, "localhost"); }

// The server's roster of `client`'s account: bare JID -> (subscription, groups).
struct Item {
    std::string subscription;
    std::vector<std::string> groups;
    // Compares the groups as ordered vectors, so both sides have to be sorted alphabetically:
    // {"Team", "Work"} is not equal to {"Work", "Team"}.
    bool operator==(const Item&) const = default;
};
// Asks the server directly over a plain test client, so the result doesn't depend on what the
// session under test believes. A missing answer, or one without a query, gives an empty map.
std::map<std::string, Item> ServerRoster(xmpprig::XmppTestClient& client) {
    // The counter gives each call its own id, so a late or earlier roster answer can't be taken
    // for this one.
    static int n = 0;
    const std::string id = "roster-" + std::to_string(++n);
    client.SendXml("<iq type='get' id='" + id + "'><query xmlns='jabber:iq:roster'/></iq>");
    std::map<std::string, Item> roster;
    auto answer = client.WaitForAnswer(id);
    if (!answer) return roster;
    // Points into the answer's own tree, so it may be used only while the answer is alive.
    const gloox::Tag* query = answer->findChild("query");
    if (!query) return roster;
    for (const gloox::Tag* item : query->findChildren("item")) {
        Item entry{item->findAttribute("subscription"), {}};
        for (const gloox::Tag* group : item->findChildren("group")) entry.groups.push_back(group->cdata());
        // XMPP gives the groups of an item no order, so they are sorted before anyone compares
        // them.
        std::sort(entry.groups.begin(), entry.groups.end());
        roster[item->findAttribute("jid")] = entry;
    }
    return roster;
}

// The session has taken the server's push of `user`'s item (groups sorted; none: removed).
bool SessionSees(XMPP::State& session, const std::string& user, std::vector<std::string> groups) {
    std::sort(groups.begin(), groups.end());
    // Pushes for other users, and pushes for this user with other groups, are turned down. A
    // change that reaches the session in several pushes thus matches at its final state only.
    return NextOf<XMPP::RosterItemRecv>(session, [&](const XMPP::RosterItemRecv& r) {
               if (r.entry.user != user) return false;
               if (groups.empty()) return !r.present;
               std::vector<std::string> got = r.entry.groups;
               std::sort(got.begin(), got.end());
               return r.present && got == groups;
           }).has_value();
}

// One line of the server's log holds every fragment.
bool ServerSaw(const xmpprig::ProsodyServer& server, const std::vector<std::string>& fragments) {
    std::istringstream lines(server.Log());
    for (std::string line; std::getline(lines, line);)
        if (std::all_of(fragments.begin(), fragments.end(),
                        [&](const std::string& f) { return line.find(f) != std::string::npos; }))
            return true;
    return false;
}

// An element with its attributes in name order, so that two writers compare equal.
std::string Canonical(const gloox::Tag& tag) {
    std::vector<std::string> attributes;
    for (const gloox::Tag::Attribute* a : tag.attributes()) attributes.push_back(a->name() + "=" + a->value());
    std::sort(attributes.begin(), attributes.end());
    std::string text = "<" + tag.name();
    for (const std::string& a : attributes) text += " " + a;
    text += ">" + tag.cdata();
    for (const gloox::Tag* child : tag.children()) text += Canonical(*child);
    return text + "</" + tag.name() + ">";
}

// A missing attribute reads as an empty string, so plain available presence, which has no type,
// does not match "subscribe".
bool IsPresenceOfType(const gloox::Tag& t, const std::string& type) {
    return t.name() == "presence" && t.findAttribute("type") == type;
}

TEST(SessionRequests, RosterKindsChangeGroupsSubscribeOnlyWhereNeededAndUnsubscribeWithTheLastGroup) {
    RequestSetup setup;
    zumi_test::LogCapture log;
    auto alice = setup.Alice(log);
    // A second resource of alice's own account, used to read her roster from the server beside the
    // session under test.
    xmpprig::XmppTestClient watcher(setup.server, "alice", "watcher");
    xmpprig::XmppTestClient carol(setup.server, "carol"), bob(setup.server, "bob");

    // A stranger: roster item in the group, and a subscription request with the message.
    alice->PushRequest(XMPP::SubscribeReq{Bare("carol"), "Friends", "hello carol"});
    auto request = carol.WaitFor([](const gloox::Tag& t) { return IsPresenceOfType(t, "subscribe"); });
    ASSERT_TRUE(request);
    // An absent status is compared as "", which fails with a readable message instead of
    // dereferencing null.
    EXPECT_EQ(request->findChild("status") ? request->findChild("status")->cdata() : "", "hello carol");

    // bob is subscribed to: the group is added, no new request. dave ("to") likewise.
    alice->PushRequest(XMPP::SubscribeReq{Bare("bob"), "Work", "ignored"});
    alice->PushRequest(XMPP::SubscribeReq{Bare("dave"), "Work", ""});
    // Dave's request is the last of the three, so his push is taken as the sign that the earlier
    // changes are through as well.
    ASSERT_TRUE(SessionSees(*alice, "dave", {"Work"}));
    // Nothing can signal that a request was not sent, so the absence is judged after a fixed 300
    // ms.
    EXPECT_FALSE(bob.WaitFor([](const gloox::Tag& t) { return IsPresenceOfType(t, "subscribe"); }, 300ms));
    auto roster = ServerRoster(watcher);
    EXPECT_EQ(roster["carol@localhost"].groups, std::vector<std::string>{"Friends"});
    EXPECT_EQ(roster["bob@localhost"], (Item{"both", {"Work"}}));
    EXPECT_EQ(roster["dave@localhost"], (Item{"to", {"Work"}}));

    struct Step {
        const char* what;
        XMPP::Request request;
        std::vector<std::string> bobGroups;  // empty: removed from the roster
    };
    // The steps build on each other and can't be reordered. Bob starts in {"Work"}, then has
    // {"Team", "Work"}; the move names the new group before the old one and gives {"Home",
    // "Team"}; leaving Team gives {"Home"}. The last step has an empty UID, which addresses the
    // group as a whole, and bob is its only member.
    const std::vector<Step> steps = {
        {"a second group", XMPP::SubscribeReq{Bare("bob"), "Team", ""}, {"Team", "Work"}},
        {"moved out of one group into a third", XMPP::MoveReq{Bare("bob"), "Home", "Work"}, {"Home", "Team"}},
        {"one of two groups left", XMPP::UnsubscribeReq{Bare("bob"), "Team"}, {"Home"}},
        {"a whole group, with its last member", XMPP::UnsubscribeReq{UID(), "Home"}, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        alice->PushRequest(step.request);
        // The next change starts from the session's roster: wait for the server's push.
        ASSERT_TRUE(SessionSees(*alice, "bob", step.bobGroups));
        const auto now = ServerRoster(watcher);
        if (step.bobGroups.empty())
            EXPECT_EQ(now.count("bob@localhost"), 0u);
        else
            EXPECT_EQ(now.at("bob@localhost").groups, step.bobGroups);
    }
    // Only the last group's removal ends the subscription: one "unsubscribed", then the removal.
    EXPECT_TRUE(WaitUntil([&] { return setup.server.Log().find("type='unsubscribed'") != std::string::npos; }));
    const std::string server = setup.server.Log();
    // The first and the last occurrence are at the same offset, so the text appears once. In the
    // next check a smaller offset means logged earlier.
    EXPECT_EQ(server.find("type='unsubscribed'"), server.rfind("type='unsubscribed'"));
    EXPECT_LT(server.find("type='unsubscribed'"), server.find("subscription='remove'"));
    EXPECT_EQ(server.find("<item jid='bob@localhost'/>"), std::string::npos) << "added back after the removal";

    // A request without a contact is refused.
    alice->PushRequest(XMPP::SubscribeReq{UID(), "x", ""});
    // Pushed second, so once its refusal is in the log the one for the subscription before it can
    // be checked without a wait.
    alice->PushRequest(XMPP::MoveReq{UID(), "x", "y"});
    EXPECT_TRUE(log.WaitFor("RequestVisitor:MoveReq - Invalid UID"));
    EXPECT_TRUE(log.Has("RequestVisitor:SubscribeReq - invalid UID"));

    // Answering a stranger's contact request.
    xmpprig::XmppTestClient erin(setup.server, "erin");
    erin.SendXml("<presence to='alice@localhost' type='subscribe'/>");
    // The answer below makes sense only after the request has reached the session, hence the wait.
    ASSERT_TRUE(NextOf<XMPP::SubscriptionRequestRecv>(*alice));
    alice->PushRequest(XMPP::SubscriptionAckReq{gloox::JID("erin@localhost/rig"), true});
    // The address fragment has no closing quote, so it matches erin's bare address as well as one
    // with a resource.
    EXPECT_TRUE(WaitUntil([&] { return ServerSaw(setup.server, {"type='subscribed'", "to='erin@localhost"}); }))
        << setup.server.Log();
}

TEST(SessionRequests, OwnPresenceCarriesTheIdleTimeOnlyWhenAwayAndKnown) {
    RequestSetup setup;
    zumi_test::LogCapture log;
    auto alice = setup.Alice(log);
    xmpprig::XmppTestClient bob(setup.server, "bob");

    struct Case {
        const char* what;
        XMPP::PresenceKind kind;
        uint32_t idleMs;
        const char* show;
        bool idle;
    };
    const Case cases[] = {
        {"away, idle known", XMPP::PresenceKind::Away, 120000, "away", true},
        {"away, idle unknown", XMPP::PresenceKind::Away, zplat::kIdleUnknown, "away", false},
        {"available", XMPP::PresenceKind::Available, 120000, "", false},
        {"do not disturb", XMPP::PresenceKind::Dnd, 120000, "dnd", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The lambda holds its own copy of the value, as the session may ask for the idle time at
        // any point until the source is replaced. It is set before the push so that the presence
        // being built sees it.
        zplat::SetIdleForTesting([ms = c.idleMs] { return ms; });
        alice->PushRequest(XMPP::SetPresenceReq{c.kind});
        auto presence = bob.WaitFor([&](const gloox::Tag& t) {
            // A search from the end limited to position 0 can match only at the start, so this is
            // a prefix test that accepts any resource of alice's.
            if (t.name() != "presence" || t.findAttribute("from").rfind("alice@", 0) != 0) return false;
            const gloox::Tag* show = t.findChild("show");
            // Available presence carries no show element, which is why a missing one counts as "".
            return (show ? show->cdata() : std::string()) == c.show;
        });
        ASSERT_TRUE(presence);
        const gloox::Tag* idle = presence->findChild("idle", "xmlns", "urn:xmpp:idle:1");
        EXPECT_EQ(idle != nullptr, c.idle) << presence->xml();
        if (idle) {
            // The timestamp depends on the clock at the moment of sending, so only its existence
            // is checked.
            EXPECT_FALSE(idle->findAttribute("since").empty());
        }
    }
}

TEST(SessionRequests, PeerAndServerIqsCarryTheirPayloadsAndAnIdAndOnlyThePeerAskedCanAnswer) {
    RequestSetup setup;
    zumi_test::LogCapture log;
    auto alice = setup.Alice(log);
    // Bob signs in with a fixed resource because an IQ reaches a particular client by its full
    // address; one sent to the bare address would be handled by his server.
    xmpprig::XmppTestClient bob(setup.server, "bob", "desk"), carol(setup.server, "carol");
    const UID bobDesk(gloox::JID("bob@localhost/desk"));
    const auto FromAliceSet = [](const gloox::Tag& t) {
        return t.name() == "iq" && t.findAttribute("type") == "set" && t.findAttribute("from").rfind("alice@", 0) == 0;
    };

    struct Case {
        const char* what;
        XMPP::Request request;
        const char* payload;  // as the peer receives it
    };
    // The name and the key travel in base64: "Alice" becomes QWxpY2U= and "key" becomes a2V5. The
    // numbers 11, 22 and 30 go out as plain text, and the two empty last fields add no element to
    // the expected payload.
    XMPP::CallRequestLegacyReq legacy{bobDesk, "Alice", 11, 22, 30, "key", {}, {}};
    const Case cases[] = {
        {"desktop request", XMPP::ShareDesktopReq{bobDesk, false}, "<sharedesktop xmlns='zumi:sharedesktop-request'/>"},
        {"desktop request withdrawn", XMPP::ShareDesktopReq{bobDesk, true},
         "<sharedesktop cancel='1' xmlns='zumi:sharedesktop-request'/>"},
        {"desktop accepted", XMPP::ShareDesktopResponseReq{bobDesk, true},
         "<sharedesktop accept='1' xmlns='zumi:sharedesktop-response'/>"},
        {"desktop declined", XMPP::ShareDesktopResponseReq{bobDesk, false},
         "<sharedesktop decline='1' xmlns='zumi:sharedesktop-response'/>"},
        {"call reject", XMPP::CallRejectReq{bobDesk, 7, 9},
         "<query xmlns='zumi:call-reject'><my-call-id>7</my-call-id><remote-call-id>9</remote-call-id></query>"},
        {"legacy call request", legacy,
         "<query xmlns='zumi:call-request'><pub-name>QWxpY2U=</pub-name><my-call-id>11</my-call-id>"
         "<remote-call-id>22</remote-call-id><hold-time>30</hold-time><pp-key>a2V5</pp-key></query>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alice->PushRequest(c.request);
        auto iq = bob.WaitFor(FromAliceSet);
        ASSERT_TRUE(iq);
        EXPECT_FALSE(iq->findAttribute("id").empty());
        // Stops the test before front() is called on an empty list.
        ASSERT_FALSE(iq->children().empty());
        EXPECT_EQ(Canonical(*iq->children().front()), Canonical(*xmpprig::ParseXml(c.payload)));
    }

    // A forged result from carol with the id of bob's next request is not taken as the answer
    // (bob's client keeps silent this time).
    struct Silent : gloox::IqHandler {
        // Returning true tells gloox that the IQ was dealt with. Otherwise it would answer with an
        // error of its own, and that genuine reply could settle the request before carol's forged
        // one arrives.
        bool handleIq(const gloox::IQ&) override { return true; }
        void handleIqID(const gloox::IQ&, int) override {}
    } silent;
    // gloox hands an IQ to a handler by its extension type, so the extension has to be registered
    // for the payload to be recognised. The client takes ownership of the extension but not of the
    // handler.
    bob.WithClient([&](gloox::Client& c) {
        c.registerStanzaExtension(new XMPP::ShareDesktopRequest());
        c.registerIqHandler(&silent, XMPP::kExtShareDesktopRequest);
    });
    alice->PushRequest(XMPP::ShareDesktopReq{bobDesk, false});
    auto iq = bob.WaitFor(FromAliceSet);
    ASSERT_TRUE(iq);
    // The full address is needed for carol's result to be routed to this very session. With the
    // right id as well, the sender is the one thing that gives the forgery away.
    const std::string aliceFull = iq->findAttribute("from");
    carol.SendXml("<iq type='result' to='" + aliceFull + "' id='" + iq->findAttribute("id") + "'/>");
    EXPECT_TRUE(log.WaitFor("not from the address asked"));
    EXPECT_FALSE(log.Has("the share desktop request was answered"));
    // The handler is a local object that ends before bob's client does, so it has to be taken out
    // first.
    bob.WithClient([&](gloox::Client& c) { c.removeIqHandler(&silent, XMPP::kExtShareDesktopRequest); });

    // The meeting-ended notice goes to the server; its refusal is the server's own answer.
    alice->PushRequest(XMPP::MeetingLeaveReq{"m-1", "s-2"});
    EXPECT_TRUE(log.WaitFor("the meeting-ended notice was refused"));
    EXPECT_TRUE(ServerSaw(setup.server, {"type='set'", "to='localhost'",
                                         "<query xmlns='zumi:meeting-leave'><meetingid>m-1</meetingid>"
                                         "<sessionid>s-2</sessionid></query>"}))
        << setup.server.Log();
}

TEST(SessionRequests, ArchiveQueriesAskTwiceThePageOfOneChatAndAtLeastTwenty) {
    RequestSetup setup;
    zumi_test::LogCapture log;
    auto alice = setup.Alice(log);
    // With a peer the expected page is twice the maximum, but at least 20: 5 gives 10 and is
    // raised to 20, 0 gives 20, 15 gives 30. Without a peer the maximum goes out as it is, so 5
    // stays 5.
    struct Case {
        const char* id;
        const char* peer;
        int32_t maximum;
        const char* max;
    };
    const Case cases[] = {{"q-small", "bob@localhost", 5, "<max>20</max>"},
                          {"q-zero", "bob@localhost", 0, "<max>20</max>"},
                          {"q-large", "bob@localhost", 15, "<max>30</max>"},
                          {"q-all", "", 5, "<max>5</max>"}};
    for (const Case& c : cases) {
        XMPP::ArchiveChatContentReq r;
        r.queryId = c.id;
        r.address = c.peer;
        r.maximum = c.maximum;
        r.chatsOnly = true;
        alice->PushRequest(r);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::string line;
        ASSERT_TRUE(WaitUntil([&] {
            const std::string server = setup.server.Log();
            const size_t at = server.find("id='" + std::string(c.id) + "'");
            if (at == std::string::npos) return false;
            // Cuts from the id to the end of its line, so the checks below can't be met by another
            // query's entry. If the line is the last and has no newline yet, the length is far too
            // large and substr stops at the end of the text.
            line = server.substr(at, server.find('\n', at) - at);
            return true;
        })) << setup.server.Log();
        EXPECT_NE(line.find(c.max), std::string::npos) << line;
        EXPECT_NE(line.find("queryid='" + std::string(c.id) + "'"), std::string::npos) << line;
        EXPECT_NE(line.find("var='nomarker'"), std::string::npos) << line;
    }
}

TEST(SessionRequests, AStanzaGivenAsTextIsSentAsOneParsedStanzaAndAnythingElseIsRefused) {
    RequestSetup setup;
    zumi_test::LogCapture log;
    auto alice = setup.Alice(log);
    xmpprig::XmppTestClient bob(setup.server, "bob");

    // Each text fails in its own way: two stanzas, the end of the stream, an unclosed element, an
    // element that is no stanza, a foreign namespace, and no XML at all. Written to the stream as
    // they are, some of them would break or close the connection.
    const std::string refused[] = {
        "<message to='bob@localhost'><body>one</body></message><message to='bob@localhost'><body>two</body></message>",
        "</stream:stream>",
        "<message to='bob@localhost'><body>open",
        "<stream:features xmlns:stream='http://etherx.jabber.org/streams'/>",
        "<message xmlns='jabber:server' to='bob@localhost'><body>x</body></message>",
        "plain text",
    };
    // The refused texts go first and the valid one last, so when bob has the valid message the
    // others have already been through the session and their log lines can be counted.
    for (const std::string& text : refused) alice->PushRequest(XMPP::XmlMessageReq{text});
    alice->PushRequest(XMPP::XmlMessageReq{
        "<message to='bob@localhost' from='mallory@localhost' type='chat'><body>as text &amp; more</body></message>"});
    auto message = bob.WaitFor([](const gloox::Tag& t) { return t.name() == "message" && t.findChild("body"); });
    ASSERT_TRUE(message);
    // The entity arrives as a single "&", which shows that the text was parsed and written again
    // without being escaped twice.
    EXPECT_EQ(message->findChild("body")->cdata(), "as text & more");
    // The text claims to be from mallory, yet the receiver has to see the account that sent it.
    EXPECT_EQ(gloox::JID(message->findAttribute("from")).bare(), "alice@localhost");
    EXPECT_EQ(log.Count("is not one message, presence or IQ stanza"), std::size(refused));
    EXPECT_TRUE(alice->IsConnected());
    EXPECT_FALSE(bob.WaitFor([](const gloox::Tag& t) { return t.name() == "message"; }, 300ms));
}

TEST(SessionRequests, PresenceKeysArePercentEncodedWithDotsSlashesAndDollarsAndLowerCase) {
    // Encoding works on bytes, with lower-case hex digits: the two UTF-8 bytes C3 A9 become
    // "%c3%a9". The dot is encoded (%2e) although "-", "_" and "~" are kept. Letters are lowered
    // too, so names that differ only in ASCII case share one key.
    const std::pair<std::string, std::string> cases[] = {
        {"Dr.Who/Room$1", "dr%2ewho%2froom%241"},
        {"a b", "a%20b"},
        {"safe-_~", "safe-_~"},
        {"", ""},
        {"\xC3\xA9", "%c3%a9"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(XMPP::EncodePresenceKey(in), out) << in;
}

}  // namespace
