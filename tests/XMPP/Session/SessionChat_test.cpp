// One-to-one chat between two real sessions through Prosody: rich parts, the body limit,
// markers, reactions, chat states, message events and the server's acknowledgements; the
// copies of the account's other resource; what a hostile contact cannot make the session do;
// and a log that holds no secret of all that.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "Network/ZumiTurnService.h"
#include "Tools/Text/TextEscape.h"
#include "Tools/Text/zumiTimeConvert.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "support/TestFolders.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;
using XMPP::ChatReq;
using XMPP::MessageRecv;

const char kAlicePassword[] = "Alice-Secret-77";

// A Prosody with carbons, the archive, stream management and sign-in tokens; alice, bob and
// mallory have each other in their rosters.
// `archive`: whether the server keeps the message archive (which stamps every live message).
std::vector<std::string> ChatModules(bool archive) {
    std::vector<std::string> modules = {"private", "carbons", "smacks", "test_rosters", "test_login_tokens"};
    if (archive) modules.push_back("mam");
    return modules;
}

struct ChatSetup {
    explicit ChatSetup(bool archive = true)
        : server({.accounts = {{"alice", kAlicePassword}, {"bob", "bob-pw"}, {"mallory", "mallory-pw"}},
                  .modules = ChatModules(archive),
                  .hostConfig = {"test_rosters = { alice = { bob = \"both\"; mallory = \"both\" }; "
                                 "bob = { alice = \"both\" }; mallory = { alice = \"both\" } }"}}),
          settings(server) {
        ZumiTurnService::Reset();
    }
    ~ChatSetup() {
        XMPP::SessionHooks::Set({});
        ZumiTurnService::Reset();
    }

    // A session of `user` whose roster has arrived.
    std::unique_ptr<XMPP::State> Session(const std::string& user, const std::string& password) {
        auto session = StartedSession(user, password);
        EXPECT_TRUE(NextOf<XMPP::RosterRecv>(*session)) << user;
        return session;
    }

    xmpprig::ProsodyServer server;
    SessionSettings settings;
};

UID User(const std::string& name) { return UID(name, "localhost"); }

// Until `user`'s available presence reached the session (the messages to their bare address
// are then delivered).
bool SeesAvailable(XMPP::State& session, const std::string& user) {
    return NextOf<XMPP::RosterPresenceRecv>(
               session, [&](const XMPP::RosterPresenceRecv& p) { return p.user == user && p.presence == 0; })
        .has_value();
}

template <class T>
size_t CountOf(const std::vector<XMPP::Event>& events) {
    size_t n = 0;
    for (const auto& e : events) n += std::holds_alternative<T>(e);
    return n;
}

TEST(SessionChat, RichPartsCutsMarkersReactionsAndStatesTravelBetweenTwoClientsWithNoSecretInTheLog) {
    ChatSetup setup;
    ZumiCommandLine().xmppVerbose = true;
    zumi_test::LogCapture log;
    auto alice = setup.Session("alice", kAlicePassword);
    auto bob = setup.Session("bob", "bob-pw");
    ASSERT_TRUE(SeesAvailable(*alice, "bob"));
    ASSERT_TRUE(SeesAvailable(*bob, "alice"));

    const std::string euro = "\xE2\x82\xAC";  // three bytes
    const std::string secret = "Secret-Text-4711 ";
    auto chat = [&](std::string body) {
        ChatReq r;
        r.to = User("bob");
        r.body = std::move(body);
        return r;
    };
    struct Case {
        const char* what;
        ChatReq request;
        std::function<void(const MessageRecv&)> check;
    };
    std::vector<Case> cases;
    cases.push_back({"plain", chat(secret + "hello"), [&](const MessageRecv& m) {
                         EXPECT_EQ(m.body, secret + "hello");
                         EXPECT_EQ(m.type, XMPP::kMessageChat);
                         EXPECT_FALSE(m.carbon);
                         EXPECT_EQ(m.peer, UID(gloox::JID("alice@localhost")));
                         EXPECT_TRUE(std::holds_alternative<std::monostate>(m.content));
                         EXPECT_EQ(m.thread.rfind("gloox", 0), 0u) << m.thread;
                     }});
    {
        ChatReq r = chat(secret + "image");
        r.parts = {XMPP::ChatImagePart{"https://files.test/p.png", secret + "a photo"},
                   XMPP::ChatFilePart{"https://x", "x", "", 1}};
        r.markable = 1;
        cases.push_back({"image (wins over a file), markable", r, [&](const MessageRecv& m) {
                             const auto* image = std::get_if<XMPP::ReceivedImage>(&m.content);
                             ASSERT_TRUE(image);
                             EXPECT_EQ(image->src, "https://files.test/p.png");
                             EXPECT_EQ(image->alt, secret + "a photo");
                             EXPECT_TRUE(m.markable);
                         }});
    }
    {
        ChatReq r = chat(secret + "file");
        r.parts = {XMPP::ChatFilePart{"https://files.test/r.pdf", "report.pdf", "application/pdf", 0}};
        r.thread = "thread-7";
        cases.push_back({"file of size 0, own thread", r, [](const MessageRecv& m) {
                             const auto* file = std::get_if<XMPP::ReceivedFile>(&m.content);
                             ASSERT_TRUE(file);
                             EXPECT_EQ(file->href, "https://files.test/r.pdf");
                             EXPECT_EQ(file->download, "report.pdf");
                             EXPECT_EQ(file->type, "application/pdf");
                             EXPECT_EQ(file->size, 0);
                             EXPECT_EQ(m.thread, "thread-7");
                         }});
    }
    {
        ChatReq r = chat(secret + "@bob see above");
        r.parts = {XMPP::ChatReferencePart{"bob@localhost", 0, 4, "", "mention"},
                   XMPP::ChatReferencePart{"", 5, 8, "data:x", "data"},
                   XMPP::ChatReplyPart{"m-1", "bob@localhost", "Bob", "text", "", "thumb"}};
        r.priority = 1;
        r.alertIntervalSec = 20;
        r.expiry = "2030-01-01T00:00:00Z";
        r.waitingRoomCallId = "call-9";
        cases.push_back({"mention, data reference, reply, priority, waiting room", r, [](const MessageRecv& m) {
                             const auto* refs = std::get_if<XMPP::ReceivedReferences>(&m.content);
                             ASSERT_TRUE(refs);
                             ASSERT_EQ(refs->mentions.size(), 1u);
                             EXPECT_EQ(refs->mentions[0].jid, "bob@localhost");
                             EXPECT_EQ(refs->mentions[0].end, 4);
                             ASSERT_EQ(refs->replies.size(), 1u);
                             EXPECT_EQ(refs->replies[0].id, "m-1");
                             EXPECT_EQ(refs->replies[0].to, "bob@localhost");
                             EXPECT_EQ(refs->replies[0].originalMessagePreview, "");
                             EXPECT_EQ(refs->replies[0].originalMessageThumbnail, "thumb");
                             EXPECT_TRUE(m.priority.present);
                             EXPECT_EQ(m.priority.alertIntervalSec, 20);
                             EXPECT_EQ(m.priority.expiryMs, 1893456000000);
                             EXPECT_EQ(m.waitingRoom.callUuid, "call-9");
                         }});
    }
    // The body limit: 2048 bytes, cut only where a character begins.
    const std::string fill = secret + std::string(2045 - secret.size(), 'x');  // 2045 bytes
    for (const auto& [body, kept] : std::vector<std::pair<std::string, size_t>>{
             {fill + "ab", 2047},              // 2047: whole
             {fill + "abc", 2048},             // 2048: whole
             {fill + "abcd", 2048},            // 2049: one byte goes
             {fill + euro, 2048},              // 2048, ending in a whole character
             {fill + "ab" + euro, 2047},       // bytes 2047-2049 are one character: it goes
             {fill + "abc" + euro, 2048}}) {   // the character starting at byte 2048 goes
        cases.push_back({"body limit", chat(body), [body = body, kept = kept](const MessageRecv& m) {
                             EXPECT_EQ(m.body.size(), kept);
                             EXPECT_EQ(m.body, body.substr(0, kept));
                         }});
    }
    // Characters XML does not allow are replaced before the cut: three bytes each, so the
    // body is cut again where it would outgrow the limit, and the archive keeps the same.
    cases.push_back({"body limit after replacing illegal characters", chat(fill + "\x01\x02\x0B"),
                     [fill](const MessageRecv& m) { EXPECT_EQ(m.body, fill + "\xEF\xBF\xBD"); }});
    cases.push_back({"illegal characters within the limit", chat("a\x01" "b"),
                     [](const MessageRecv& m) { EXPECT_EQ(m.body, "a\xEF\xBF\xBD" "b"); }});
    // What alice's own archive keeps of each message: the body bob was given, cut or not.
    std::mutex archivedLock;
    std::map<std::string, std::string> archived;
    XMPP::SessionHooks hooks;
    hooks.archiveOutgoing = [&](const ChatReq& r) {
        std::lock_guard<std::mutex> g(archivedLock);
        archived[r.messageId] = r.body;
    };
    XMPP::SessionHooks::Set(hooks);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string id = "m" + std::to_string(i);
        cases[i].request.messageId = id;
        alice->PushRequest(cases[i].request);
        auto got = NextOf<MessageRecv>(*bob, [&](const MessageRecv& m) { return m.messageId == id; });
        ASSERT_TRUE(got);
        cases[i].check(*got);
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> g(archivedLock);
            return archived.count(id) != 0;
        }));
        std::lock_guard<std::mutex> g(archivedLock);
        EXPECT_EQ(archived[id], got->body);
    }
    // The server acknowledged what alice sent (stream management).
    EXPECT_TRUE(NextOf<XMPP::MessageEventRecv>(*alice, [](const XMPP::MessageEventRecv& e) {
        return e.kind == XMPP::kEventServerAck && e.messageId == "m0";
    }));

    // Marker-only and reactions-only messages, and bob's "displayed" event for m0.
    alice->QueueChatMarker(User("bob"), "displayed", "m0");
    auto marker = NextOf<XMPP::ChatMarkerRecv>(*bob);
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->marker, "displayed");
    EXPECT_EQ(marker->markedId, "m0");
    alice->QueueReactions(User("bob"), "m0", {"b", "a", "b"});
    auto reactions = NextOf<XMPP::ReactionsRecv>(*bob);
    ASSERT_TRUE(reactions);
    EXPECT_EQ(reactions->reactedId, "m0");
    EXPECT_EQ(reactions->reactions, (std::vector<std::string>{"a", "b"}));
    // Addressed to the sender as it arrived (with its resource): one conversation per bare address.
    bob->PushRequest(XMPP::MessageEventReq{UID("alice", "localhost", XMPP::GetXmppResource()), "m0", XMPP::kEventDisplayed});
    EXPECT_TRUE(NextOf<XMPP::MessageEventRecv>(*alice, [](const XMPP::MessageEventRecv& e) {
        return e.kind == XMPP::kEventDisplayed && e.messageId == "m0";
    }));

    // A repeated chat state sends nothing, nor does a value that is no chat state.
    alice->PushRequest(XMPP::ChatStateReq{User("bob"), XMPP::kChatComposing});
    alice->PushRequest(XMPP::ChatStateReq{User("bob"), XMPP::kChatComposing});
    alice->PushRequest(XMPP::ChatStateReq{User("bob"), 3});
    ChatReq after = chat(secret + "after the states");
    after.messageId = "after";
    alice->PushRequest(after);
    const auto events = EventsUntil(*bob, [](const XMPP::Event& e) {
        const auto* m = std::get_if<MessageRecv>(&e);
        return m && m->messageId == "after";
    });
    ASSERT_TRUE(!events.empty() && std::holds_alternative<MessageRecv>(events.back()));
    EXPECT_EQ(CountOf<XMPP::ChatStateRecv>(events), 1u);
    EXPECT_EQ(log.Count("Unknown XMPP::ChatState 3"), 1u);

    // A sign-in token pair arrives (its secrets go through the session too).
    alice->PushRequest(XMPP::LoginTokenReq{});
    ASSERT_TRUE(WaitUntil([] { return !ZumiRuntimeSettings::Instance().loginTokenSeries.get().empty(); }));
    const std::string token = ZumiRuntimeSettings::Instance().loginToken.get();
    const std::string series = ZumiRuntimeSettings::Instance().loginTokenSeries.get();
    // The pair is the session's password now, and the web requests' too.
    EXPECT_TRUE(WaitUntil([&] { return ZumiRuntimeSettings::Instance().GetWebApiPassword() == token + " " + series; }));
    auto database = DatabaseService::Instance();
    ASSERT_TRUE(database);
    const std::string key = database->KeyText();
    alice.reset();
    bob.reset();
    XMPP::SessionHooks::Set({});
    const std::string plain = Base64Encode(std::string("\0alice\0", 7) + kAlicePassword);
    for (const std::string& secretText : {std::string(kAlicePassword), plain, token, series, key, secret})
        EXPECT_FALSE(log.Has(secretText)) << secretText;
    EXPECT_TRUE(log.Has("Exceed max message body length: 2049 > 2048"));
}

TEST(SessionChat, CopiesOfTheOtherResourcesChatsArriveWithThePeerAndTheCarbonFlag) {
    ChatSetup setup;
    zumi_test::LogCapture log;
    auto alice = setup.Session("alice", kAlicePassword);
    ASSERT_TRUE(log.WaitFor("XMPP: message carbons enabled"));
    xmpprig::XmppTestClient phone(setup.server, "alice", "phone");
    xmpprig::XmppTestClient bob(setup.server, "bob");
    phone.SendXml("<message type='chat' to='bob@localhost' id='c1'><body>from the phone</body></message>");
    auto sent = NextOf<MessageRecv>(*alice, [](const MessageRecv& m) { return m.messageId == "c1"; });
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->carbon);
    EXPECT_EQ(sent->peer, User("bob"));
    EXPECT_EQ(sent->body, "from the phone");

    bob.SendXml("<message type='chat' to='alice@localhost/phone' id='c2'><body>to the phone</body></message>");
    auto received = NextOf<MessageRecv>(*alice, [](const MessageRecv& m) { return m.messageId == "c2"; });
    ASSERT_TRUE(received);
    EXPECT_FALSE(received->carbon);
    EXPECT_EQ(received->peer, User("bob"));
    EXPECT_EQ(received->sender, UID(gloox::JID("bob@localhost/rig")));
}

// A contact (mallory is in alice's roster) sends what only the server, the own account or a
// call peer may send: nothing of it reaches the session's events, state or calls.
// A message kept while the user was offline keeps the time the server stored it at, not one its
// sender wrote before it; a live message keeps its arrival time, whatever delay its sender wrote
// last in it ("from" the own server), also on a server without an archive, which adds nothing
// after it.
// A contact whose link broke resends on a new stream what its old socket may have delivered
// already: the same id from the same sender is taken in once; the same id from someone else,
// and the sender's next message, still arrive.
TEST(SessionChat, AMessageIdAlreadyTakenInFromThatSenderIsNotDeliveredAgain) {
    ChatSetup setup;
    zumi_test::LogCapture log;
    auto alice = setup.Session("alice", kAlicePassword);
    std::vector<std::string> archived;
    XMPP::SessionHooks hooks;
    hooks.archiveIncoming = [&](const MessageRecv& m) { archived.push_back(m.messageId); };
    XMPP::SessionHooks::Set(hooks);
    {
        xmpprig::XmppTestClient oldStream(setup.server, "bob", "old");
        oldStream.SendXml("<message type='chat' to='alice@localhost' id='d1'><body>once</body></message>");
        ASSERT_TRUE(NextOf<MessageRecv>(*alice, [](const MessageRecv& m) { return m.messageId == "d1"; }));
    }
    xmpprig::XmppTestClient newStream(setup.server, "bob", "new");
    xmpprig::XmppTestClient mallory(setup.server, "mallory");
    newStream.SendXml("<message type='chat' to='alice@localhost' id='d1'><body>once</body></message>");
    mallory.SendXml("<message type='chat' to='alice@localhost' id='d1'><body>mallory's own</body></message>");
    newStream.SendXml("<message type='chat' to='alice@localhost' id='d2'><body>next</body></message>");
    newStream.SendXml("<message type='chat' to='alice@localhost' id='end'><body>end</body></message>");
    const auto events = EventsUntil(*alice, [](const XMPP::Event& e) {
        const auto* m = std::get_if<MessageRecv>(&e);
        return m && m->messageId == "end";
    });
    ASSERT_TRUE(!events.empty() && std::holds_alternative<MessageRecv>(events.back()));
    std::vector<std::string> got;
    for (const auto& e : events)
        if (const auto* m = std::get_if<MessageRecv>(&e)) got.push_back(m->peer.ToString() + " " + m->messageId);
    EXPECT_EQ(got, (std::vector<std::string>{User("mallory").ToString() + " d1", User("bob").ToString() + " d2",
                                             User("bob").ToString() + " end"}));
    EXPECT_EQ(archived, (std::vector<std::string>{"d1", "d1", "d2", "end"}));
    EXPECT_TRUE(log.Has("XMPP: message d1 from bob@localhost taken in before, not delivered again"));
}

// A reply may carry the read marker of the message it answers: the marker counts as one sent
// alone does (archived and delivered, before the text), and the text still arrives. A "markable"
// beside a text only asks for markers: it is no marker of its own. Reactions beside a marker
// count too.
TEST(SessionChat, AMarkerRidingOnAMessageWithTextCountsAsOneSentAlone) {
    ChatSetup setup;
    auto alice = setup.Session("alice", kAlicePassword);
    std::vector<std::string> archived;
    XMPP::SessionHooks hooks;
    hooks.archiveIncoming = [&](const MessageRecv& m) { archived.push_back("message " + m.messageId); };
    hooks.archiveIncomingMarker = [&](const XMPP::ChatMarkerRecv& m, const std::string& stanzaId) {
        archived.push_back("marker " + m.marker + " " + m.markedId + " in " + stanzaId);
    };
    hooks.archiveIncomingReactions = [&](const XMPP::ReactionsRecv& r, const std::string& stanzaId) {
        archived.push_back("reactions " + r.reactedId + " in " + stanzaId);
    };
    XMPP::SessionHooks::Set(hooks);
    xmpprig::XmppTestClient bob(setup.server, "bob");
    bob.SendXml("<message type='chat' to='alice@localhost' id='r1'><body>seen it, thanks</body>"
                "<displayed xmlns='urn:xmpp:chat-markers:0' id='m7'/></message>");
    bob.SendXml("<message type='chat' to='alice@localhost' id='r2'><body>please read</body>"
                "<markable xmlns='urn:xmpp:chat-markers:0'/></message>");
    bob.SendXml("<message type='chat' to='alice@localhost' id='r3'>"
                "<received xmlns='urn:xmpp:chat-markers:0' id='m8'/>"
                "<reactions xmlns='urn:xmpp:reactions:0' id='m8'><reaction>+1</reaction></reactions></message>");
    bob.SendXml("<message type='chat' to='alice@localhost' id='end'><body>end</body></message>");
    const auto events = EventsUntil(*alice, [](const XMPP::Event& e) {
        const auto* m = std::get_if<MessageRecv>(&e);
        return m && m->messageId == "end";
    });
    ASSERT_TRUE(!events.empty() && std::holds_alternative<MessageRecv>(events.back()));
    std::vector<std::string> got;
    for (const auto& e : events) {
        if (const auto* m = std::get_if<MessageRecv>(&e)) got.push_back("message " + m->messageId + " " + m->body);
        if (const auto* m = std::get_if<XMPP::ChatMarkerRecv>(&e))
            got.push_back("marker " + m->marker + " " + m->markedId + " from " + m->peer.ToString());
        if (const auto* r = std::get_if<XMPP::ReactionsRecv>(&e)) got.push_back("reactions " + r->reactedId);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"marker displayed m7 from " + User("bob").ToString(),
                                             "message r1 seen it, thanks", "message r2 please read",
                                             "marker received m8 from " + User("bob").ToString(), "reactions m8",
                                             "message end end"}));
    EXPECT_EQ(archived, (std::vector<std::string>{"marker displayed m7 in r1", "message r1", "message r2",
                                                  "marker received m8 in r3", "reactions m8 in r3", "message end"}));
}

TEST(SessionChat, AnOfflineMessageKeepsTheServersStampAndALiveOneItsArrival) {
    for (const bool archive : {true, false}) {
        SCOPED_TRACE(archive ? "with an archive" : "without an archive");
        ChatSetup setup(archive);
        xmpprig::XmppTestClient bob(setup.server, "bob");
        const std::string forged = "<delay xmlns='urn:xmpp:delay' from='localhost' stamp='2001-01-01T00:00:00Z'/>";
        const int64_t sent = NowMilliseconds(0);
        bob.SendXml("<message type='chat' to='alice@localhost' id='kept'><body>kept</body>" + forged + "</message>");
        bob.SendXml("<message type='chat' to='alice@localhost' id='plain'><body>plain</body></message>");
        auto alice = setup.Session("alice", kAlicePassword);
        const auto offline = EventsUntil(*alice, [](const XMPP::Event& e) {
            const auto* m = std::get_if<MessageRecv>(&e);
            return m && m->messageId == "plain";
        });
        ASSERT_TRUE(!offline.empty() && std::holds_alternative<MessageRecv>(offline.back()));
        const int64_t signedIn = NowMilliseconds(0);
        size_t seen = 0;
        for (const auto& e : offline) {
            const auto* m = std::get_if<MessageRecv>(&e);
            if (!m || (m->messageId != "kept" && m->messageId != "plain")) continue;
            ++seen;
            const int64_t at = static_cast<int64_t>(SystemTimeToMilliseconds(&m->time));
            // The server's stamp has whole seconds and lies between sending and signing in (seen
            // on a busy machine: a stamp a second before the sending's second, which the server's
            // whole-second clock reading allows).
            EXPECT_EQ(at % 1000, 0) << m->messageId;
            EXPECT_GE(at, sent / 1000 * 1000 - 1000) << m->messageId;
            EXPECT_LE(at, signedIn) << m->messageId;
        }
        EXPECT_EQ(seen, 2u);

        // Signed in: the forged stamp would date the message to 2001.
        const int64_t before = NowMilliseconds(0);
        bob.SendXml("<message type='chat' to='alice@localhost' id='live'><body>live</body>" + forged + "</message>");
        auto live = NextOf<MessageRecv>(*alice, [](const MessageRecv& m) { return m.messageId == "live"; });
        ASSERT_TRUE(live);
        const int64_t at = static_cast<int64_t>(SystemTimeToMilliseconds(&live->time));
        EXPECT_GE(at, before - 2000);
        EXPECT_LE(at, NowMilliseconds(0) + 2000);
    }
}

TEST(SessionChat, AHostileContactsForgeriesChangeNothing) {
    ChatSetup setup;
    std::atomic<int> archived{0}, testCalls{0}, inCall{0};
    XMPP::SessionHooks hooks;
    hooks.archivedMessage = [&](const std::string&, const XMPP::MsgArchiveMessageResult&) { ++archived; };
    hooks.callTestUser = [&](const std::string&) { ++testCalls; };
    hooks.inCallChat = [&](const std::string&, const MessageRecv&) { ++inCall; };
    XMPP::SessionHooks::Set(hooks);
    auto alice = setup.Session("alice", kAlicePassword);
    xmpprig::XmppTestClient mallory(setup.server, "mallory");
    xmpprig::XmppTestClient bob(setup.server, "bob");
    const std::string self = "alice@localhost/" + XMPP::GetXmppResource();
    ASSERT_TRUE(SeesAvailable(*alice, "mallory"));

    // The software version of bob is asked; mallory answers first with the id.
    std::atomic<int> versionAnswers{0};
    std::string versionName;
    std::mutex versionLock;
    const std::string versionId = alice->RequestSoftwareVersion(
        UID(bob.jid()), [&](bool ok, const std::string&, const std::string& name, const std::string&) {
            std::lock_guard<std::mutex> g(versionLock);
            versionName = ok ? name : "(failed)";
            ++versionAnswers;
        });
    ASSERT_FALSE(versionId.empty());

    const std::string forgedMessage = "<message type='chat' from='bob@localhost/x' to='" + self + "'><body>forged";
    const struct {
        const char* what;
        std::string xml;
    } forgeries[] = {
        {"a carbon", "<message type='chat' to='alice@localhost'><received xmlns='urn:xmpp:carbons:2'><forwarded "
                     "xmlns='urn:xmpp:forward:0'>" + forgedMessage + " carbon</body></message></forwarded></received></message>"},
        {"an archive result", "<message to='" + self + "'><result xmlns='urn:xmpp:mam:2' queryid='q1' id='a1'><forwarded "
                              "xmlns='urn:xmpp:forward:0'><delay xmlns='urn:xmpp:delay' stamp='2020-01-01T00:00:00Z'/>" +
                              forgedMessage + " archive</body></message></forwarded></result></message>"},
        {"a roster push to the full JID", "<iq type='set' id='r1' to='" + self + "'><query xmlns='jabber:iq:roster'>"
                                          "<item jid='eve@localhost' subscription='both'/></query></iq>"},
        {"an in-call chat", "<message type='chat' to='alice@localhost' id='call'><subject>chat from mallory</subject>"
                            "<body>forged in-call</body></message>"},
        {"a test responder naming a user", "<iq type='set' id='t1' to='" + self + "'><query xmlns='zumi:test-responder'>"
                                           "<testresponder>eve@localhost</testresponder></query></iq>"},
        {"a test responder answer", "<iq type='result' id='t2' to='" + self + "'><query xmlns='zumi:test-responder'>"
                                    "<testresponder>eve@localhost</testresponder></query></iq>"},
        {"TURN servers", "<iq type='set' id='e1' to='" + self + "'><services xmlns='urn:xmpp:extdisco:2'><service "
                         "host='relay.evil.example' type='turn' port='3478' password='p'/></services></iq>"},
        {"a software version with a guessed id",
         "<iq type='result' id='" + versionId + "' to='" + self +
             "'><query xmlns='jabber:iq:version'><name>evil</name><version>1</version></query></iq>"},
    };
    for (const auto& f : forgeries) mallory.SendXml(f.xml);
    // Stanza ids claimed by someone else, or by the own account next to the server's: the
    // message arrives, at its arrival time.
    for (const std::string by : {"mallory@localhost", "alice@localhost"})
        mallory.SendXml("<message type='chat' to='alice@localhost' id='sid-" + by.substr(0, 5) +
                        "'><body>stamped</body><stanza-id xmlns='urn:xmpp:sid:0' by='" + by +
                        "' id='1700000000000123'/></message>");
    // A delay "from the server" written by the sender.
    mallory.SendXml("<message type='chat' to='alice@localhost' id='sid-delay'><body>stamped</body><delay "
                    "xmlns='urn:xmpp:delay' from='localhost' stamp='2001-01-01T00:00:00Z'/></message>");
    mallory.SendXml("<message type='chat' to='alice@localhost' id='sentinel'><body>sentinel</body></message>");
    const auto events = EventsUntil(*alice, [](const XMPP::Event& e) {
        const auto* m = std::get_if<MessageRecv>(&e);
        return m && m->messageId == "sentinel";
    });
    ASSERT_TRUE(!events.empty() && std::holds_alternative<MessageRecv>(events.back()));
    size_t stamped = 0;
    for (const auto& e : events) {
        EXPECT_FALSE(std::holds_alternative<XMPP::RosterItemRecv>(e));
        EXPECT_FALSE(std::holds_alternative<XMPP::TestResponderRecv>(e));
        if (const auto* m = std::get_if<MessageRecv>(&e)) {
            EXPECT_EQ(m->body.find("forged"), std::string::npos) << m->body;
            if (m->body == "stamped") {
                ++stamped;
                EXPECT_GT(m->time.year, 2023) << "the forged stamp set no time";
            }
        }
    }
    EXPECT_EQ(stamped, 3u);
    EXPECT_EQ(archived, 0);
    EXPECT_EQ(testCalls, 0);
    EXPECT_EQ(inCall, 0);
    EXPECT_TRUE(ZumiTurnService::GetIceServers(true).empty());
    EXPECT_FALSE(alice->IsTrustedContact(gloox::JID("eve@localhost")));
    // The refused requests were answered as refused.
    for (const char* id : {"r1", "t1", "e1"}) {
        auto answer = mallory.WaitForAnswer(id);
        ASSERT_TRUE(answer) << id;
        EXPECT_EQ(answer->findAttribute("type"), "error") << id;
    }
    ASSERT_TRUE(WaitUntil([&] { return versionAnswers > 0; }));
    std::lock_guard<std::mutex> g(versionLock);
    EXPECT_EQ(versionAnswers, 1);
    EXPECT_NE(versionName, "evil");
}

}  // namespace
